#pragma once
// MeshRenderer: the renderer of the mesh its game object's MeshFilter names (renderer type 1).
// So far it is the Renderer part with its transform updates; its mesh, bounds and drawing come
// with the mesh filter. Stored form: the Renderer part. Main thread.

#include "Runtime/Renderers/Renderer.h"

class MeshRenderer : public Renderer
{
    VIREL_DECLARE_OBJECT_CLASS(MeshRenderer, Renderer)
    VIREL_DECLARE_SERIALIZE(MeshRenderer)
    static constexpr int32_t kPersistentTypeID = 23;
    static constexpr int kRendererType = 1;

    MeshRenderer(MemoryLabel label, ObjectCreationMode mode);
    ~MeshRenderer() override;

    // Registers the mesh renderers' transform updates.
    static void InitializeClass();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};
