#pragma once
// MeshFilter: the component that names the mesh its game object shows. It pushes its mesh into
// the game object's mesh renderer after loading, whenever a component is added and (as null)
// when it is about to be destroyed, and then sends "OnMeshFilterChanged" to the game object.
// Mesh colliders added at run time take their mesh from it. Stored form, after the Component
// part: "m_Mesh" (PPtr<Mesh>; older files call it "m_LodMesh"). Main thread only; nothing fails.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/PPtr.h"

extern MessageDescriptor kMeshFilterChanged; // "OnMeshFilterChanged"

// The mesh renderers sit in a layer above the filter; that layer fills this slot at class
// registration. The function gives the game object's first mesh renderer the mesh when its
// mesh reference differs (0 clears it); without a mesh renderer it does nothing.
typedef void (*MeshFilterSetRendererMesh)(GameObject& gameObject, int32_t meshInstanceId);
void SetMeshFilterRendererSlot(MeshFilterSetRendererMesh setRendererMesh);

class MeshFilter : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(MeshFilter, Virel::Component)
    VIREL_DECLARE_SERIALIZE(MeshFilter)
    static constexpr int32_t kPersistentTypeID = 33;

    MeshFilter(MemoryLabel label, ObjectCreationMode mode);
    ~MeshFilter() override;

    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void WillDestroyComponent() override;

    int32_t GetMeshInstanceId() const { return m_Mesh.GetInstanceID(); }
    int32_t GetMeshId() const { return m_Mesh.GetInstanceID(); }
    // Stores the mesh and pushes it into the renderer.
    void SetMesh(Mesh* mesh);
    Mesh* GetMesh() const { return m_Mesh.Get(); }

    // With a game object: its mesh renderer takes the mesh, then "OnMeshFilterChanged" is sent.
    void PushMeshToRenderer();
    // With a game object: its mesh renderer drops the mesh, then "OnMeshFilterChanged" is sent.
    void ClearRendererMesh();

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Mesh, "m_Mesh");
    }

private:
    PPtr<Mesh> m_Mesh;
};
