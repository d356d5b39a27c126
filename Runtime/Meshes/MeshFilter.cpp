/*
 * Keeps a game object's renderer in step with the filter's mesh reference. Loading, an added
 * component and SetMesh all end in PushMeshToRenderer, while destruction ends in
 * ClearRendererMesh. Both reach the renderer through one file-wide function slot and then tell the
 * game object.
 */
#include "Runtime/Meshes/MeshFilter.h"

#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

VIREL_IMPLEMENT_OBJECT_CLASS(MeshFilter, "", MeshFilter::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(MeshFilter)

MeshFilter::MeshFilter(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}

MeshFilter::~MeshFilter() = default;

MessageDescriptor kMeshFilterChanged("OnMeshFilterChanged", kMessageNoOptions);

namespace
{
MeshFilterSetRendererMesh s_SetRendererMesh = nullptr;

// The cast holds because InitializeClass registers this handler for MeshFilter's own type. Which
// component was added is not checked, so a renderer added after the filter still receives its
// mesh.
void OnDidAddComponentHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    static_cast<MeshFilter*>(receiver)->PushMeshToRenderer();
}
} // namespace

void SetMeshFilterRendererSlot(MeshFilterSetRendererMesh setRendererMesh)
{
    s_SetRendererMesh = setRendererMesh;
}

void MeshFilter::InitializeClass()
{
    RegisterFieldRename("MeshFilter", "m_LodMesh", "m_Mesh");
    if (MessageDispatchTable* table = GetMessageDispatchTable())
        table->RegisterHandler(GetTypeStatic(), kDidAddComponent, &OnDidAddComponentHandler);
}

void MeshFilter::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    PushMeshToRenderer();
}

void MeshFilter::WillDestroyComponent()
{
    Super::WillDestroyComponent();
    ClearRendererMesh();
}

void MeshFilter::SetMesh(Mesh* mesh)
{
    m_Mesh = PPtr<Mesh>(mesh);
    PushMeshToRenderer();
}

void MeshFilter::PushMeshToRenderer()
{
    GameObject* gameObject = GetGameObjectPtr();
    // A filter without a game object only stores its mesh, with no push and no message.
    if (gameObject == nullptr)
        return;
    if (s_SetRendererMesh != nullptr)
        s_SetRendererMesh(*gameObject, m_Mesh.GetInstanceID());
    // Sent last, so listeners find the renderer already updated, and sent even when the slot is
    // empty.
    gameObject->SendMessage(kMeshFilterChanged);
}

void MeshFilter::ClearRendererMesh()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    // Only the renderer is given 0; m_Mesh keeps its value.
    if (s_SetRendererMesh != nullptr)
        s_SetRendererMesh(*gameObject, 0);
    gameObject->SendMessage(kMeshFilterChanged);
}
