#pragma once
// MeshRenderer: the renderer of the mesh its game object's MeshFilter names (renderer type 1).
// So far it is the Renderer part alone: what it stores and its materials; drawing comes with the
// cameras and render loops. Stored form: the Renderer part. Main thread.

#include "Runtime/Renderers/Renderer.h"

class MeshRenderer : public Renderer
{
    VIREL_DECLARE_OBJECT_CLASS(MeshRenderer, Renderer)
    VIREL_DECLARE_SERIALIZE(MeshRenderer)
    static constexpr int32_t kPersistentTypeID = 23;
    static constexpr int kRendererType = 1;

    MeshRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~MeshRenderer() override;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};
