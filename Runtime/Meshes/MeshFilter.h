#pragma once
// MeshFilter: the component that names the mesh its game object shows. Mesh colliders added at
// run time take their mesh from it. Stored form, after the Component part: "m_Mesh"
// (PPtr<Mesh>). Main thread only; nothing fails.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PPtr.h"

class MeshFilter : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(MeshFilter, Virel::Component)
    VIREL_DECLARE_SERIALIZE(MeshFilter)
    static constexpr int32_t kPersistentTypeID = 33;

    MeshFilter(MemoryLabel label, ObjectCreationMode mode);
    ~MeshFilter() override;

    int32_t GetMeshInstanceId() const { return m_Mesh.GetInstanceID(); }
    void SetMesh(Mesh* mesh) { m_Mesh = PPtr<Mesh>(mesh); }
    Mesh* GetMesh() const { return m_Mesh.Get(); }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Mesh, "m_Mesh");
    }

private:
    PPtr<Mesh> m_Mesh;
};
