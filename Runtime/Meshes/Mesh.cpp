/*
 * Holds the CPU side of a mesh and carries it between its stored form, edits and the users that
 * draw it. Contents and GPU buffers are reference-counted records, so an edit calls
 * UnshareMeshData first and other holders keep the old geometry. A stored read runs Transfer, the
 * TransferGeometry overload for its kind, then AfterStoredRead, which drops or repairs indices,
 * vertex ranges and skin that do not fit together. AwakeFromLoad then uploads the mesh and may
 * free the CPU copy. Edits set dirty flags and message the linked users; MainThreadCleanup unlinks
 * them and gives the records back.
 */
#include "Runtime/Meshes/Mesh.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/GenerationIndexPool.h"
#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Meshes/CompressedMesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>
#include <cstring>

// Sent to the components in a mesh's user list: after an edit, after SetBounds, and as the first
// step of cleanup.
MessageDescriptor kDidModifyMesh("OnDidModifyMesh", kMessageNoOptions);
MessageDescriptor kDidModifyMeshBounds("OnDidModifyMeshBounds", kMessageNoOptions);
MessageDescriptor kDidModifyMeshDelete("OnDidModifyMeshDelete", kMessageNoOptions);

namespace
{
// Mesh ids: handles that a stale id is told apart from, given out at the first after-load.
GenerationIndexPool& GetMeshIDGenerator()
{
    // A function-local static is built on the first call, so the pool does not depend on the order
    // in which other static objects are initialised.
    static GenerationIndexPool s_Pool(kMemGeometry);
    return s_Pool;
}

// Bit of the position channel in a channel mask. MarkModified tests it to decide whether collision
// meshes and cached geometry are out of date.
const uint32_t kPositionMask = 1u << kShaderChannelVertex;

// The lowest and highest of count indices (count > 0), in one branch-free pass the compiler can
// vectorise: stored meshes check every index at load.
void GetIndexBounds(const uint16_t* indices, uint32_t count, uint32_t& lowest, uint32_t& highest)
{
    // The inverted start range lets the first index set both bounds: indices 7, 3, 9 give 3 and 9.
    // With a count of 0 it would come back as 65535 and 0, which is why the callers test for an
    // empty sub-mesh first.
    uint16_t low = 0xFFFFu, high = 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        low = std::min(low, indices[i]);
        high = std::max(high, indices[i]);
    }
    lowest = low;
    highest = high;
}

// Copies one channel of every vertex, packed in the given format, into the output (converting
// when the stored format differs); false without vertex bytes or without the channel.
bool CopyChannelOut(const VertexData& vertices, int channel, ChannelFormat format, void* out)
{
    const uint32_t count = vertices.GetVertexCount();
    if (vertices.GetDataPtr() == nullptr || !vertices.HasChannel(channel))
        return false;
    const ChannelInfo& stored = vertices.GetChannel(channel);
    const size_t size = GetChannelByteSize(format.format, format.dimension);
    // With the same component format and at least as many stored components, the wanted element is
    // a prefix of the stored one and plain copying is enough. A stored float4 read as float3
    // copies 12 of each 16 bytes; a stored float2 asked for as float3 takes the converting path
    // below.
    if (stored.format == format.format && stored.dimension >= format.dimension)
    {
        uint32_t stride = 0;
        // The input advances by the stride of its stream, which may interleave several channels,
        // while the output advances by the packed element size.
        const uint8_t* in = vertices.GetChannelPointer(channel, 0, stride);
        for (uint32_t i = 0; i < count; ++i)
            std::memcpy(static_cast<uint8_t*>(out) + i * size, in + static_cast<size_t>(i) * stride, size);
        return true;
    }
    // The caller's memory is dressed as vertex data with this one channel, so the general channel
    // copy does the conversion and writes straight into it. It must have room for one packed
    // element per vertex.
    VertexData view;
    view.InitChannelView(static_cast<uint8_t*>(out), count, channel, format);
    CopyVertexChannels(count, 1u << channel, vertices, view);
    return true;
}

// The intrusive lists of users and observers: circular, the mesh holding the sentinel.
template <typename Node> void UnlinkNode(Node& node)
{
    // A null prev marks a node that is in no list, so unlinking twice does nothing. The links are
    // nulled below to keep that rule.
    if (node.prev == nullptr)
        return;
    node.prev->next = node.next;
    node.next->prev = node.prev;
    node.prev = nullptr;
    node.next = nullptr;
}

template <typename Node> void LinkAtHead(Node& sentinel, Node& node)
{
    // A node is in one list at a time: leaving the old one first lets it move between meshes, and
    // linking it again only moves it to the head.
    node.Unlink();
    node.next = sentinel.next;
    node.prev = &sentinel;
    // The old head must be reached through sentinel.next before the next line overwrites it. In an
    // empty list the old head is the sentinel itself, which then has both its links set to the
    // node.
    sentinel.next->prev = &node;
    sentinel.next = &node;
}
} // namespace

// Number of primitives that n indices make; an incomplete remainder counts for nothing and an
// unknown topology gives 0. Since n is unsigned, the strips are tested before subtracting: a
// triangle strip of 1 index would otherwise wrap to over four billion.
uint32_t GetPrimitiveCount(int32_t topology, uint32_t n)
{
    switch (topology)
    {
    case kPrimitiveTriangles:
        return n / 3;
    case kPrimitiveTriangleStrip:
        return n > 2 ? n - 2 : 0;
    case kPrimitiveQuads:
        // A quad counts as two triangles. Dividing first keeps a partial quad out: 11 indices give
        // 11 / 4 * 2 = 4, where multiplying first would give 5.
        return n / 4 * 2;
    case kPrimitiveLines:
        return n / 2;
    case kPrimitiveLineStrip:
        return n > 1 ? n - 1 : 0;
    case kPrimitivePoints:
        return n;
    default:
        return 0;
    }
}

SharedMeshContents::SharedMeshContents(MemoryLabel label)
    : GfxSharedMeshContents(label), indexBuffer(kMemVertexData), subMeshes(label), bindPoses(kMemVertexData),
      skin(kMemVertexData), skin2Cache(kMemVertexData), skin1Cache(kMemVertexData)
{
    vertexData.SetOwnerLabel(label);
}

// Makes the private copy that UnshareMeshData needs: vertex data with the full channel mask of the
// source and every array element by element, so later edits to one record leave the other alone.
SharedMeshContents::SharedMeshContents(MemoryLabel label, const SharedMeshContents& source)
    : GfxSharedMeshContents(label), vertexData(source.vertexData, source.vertexData.GetChannelMask(), label),
      indexBuffer(kMemVertexData), subMeshes(label), bindPoses(kMemVertexData), skin(kMemVertexData),
      skin2Cache(kMemVertexData), skin1Cache(kMemVertexData)
{
    indexBuffer.assign(source.indexBuffer.begin(), source.indexBuffer.end());
    subMeshes.assign(source.subMeshes.begin(), source.subMeshes.end());
    bindPoses.assign(source.bindPoses.begin(), source.bindPoses.end());
    skin.assign(source.skin.begin(), source.skin.end());
    // The narrower skins stay valid in the copy because the skin they are derived from is copied
    // with them.
    skin2Cache.assign(source.skin2Cache.begin(), source.skin2Cache.end());
    skin1Cache.assign(source.skin1Cache.begin(), source.skin1Cache.end());
}

// Takes over the caller's reference. It hands the same record back when nobody else holds it, and
// otherwise releases it and returns a copy, so the caller must store the result and stop using the
// old pointer.
MeshBuffers* MeshBuffers::MakeUnique(MeshBuffers* buffers, MemoryLabel label)
{
    if (buffers->IsUnique())
        return buffers;
    // The copy shares the buffers through their owners: the records still held keep them alive
    // whatever the copy's owner does to its own.
    MeshBuffers* copy = VIREL_NEW(MeshBuffers, label)(label);
    copy->indexBuffer = buffers->indexBuffer;
    copy->indexOwner = buffers->indexOwner;
    if (copy->indexOwner != nullptr)
        copy->indexOwner->AddRef();
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        copy->vertexStreams[s] = buffers->vertexStreams[s];
        copy->streamOwners[s] = buffers->streamOwners[s];
        if (copy->streamOwners[s] != nullptr)
            copy->streamOwners[s]->AddRef();
    }
    copy->vertexFormat = buffers->vertexFormat;
    // Released after the copy has its own references to the owners. Done earlier, another holder
    // letting go at that moment could free the record while it is still being read.
    buffers->Release();
    return copy;
}

// Describes the vertices without copying them: data points into the vertex buffer, so the
// description is out of date once the vertices are resized or freed.
VertexDataDescription CopyVertexDataLayout(const VertexData& vertices)
{
    VertexDataDescription description;
    std::memcpy(description.channels, vertices.GetChannels(), sizeof(description.channels));
    for (int s = 0; s < kMaxVertexStreams; ++s)
    {
        description.streamOffsets[s] = vertices.GetStream(s).offset;
        description.streamStrides[s] = vertices.GetStream(s).stride;
    }
    description.data = vertices.GetDataPtr();
    description.vertexCount = vertices.GetVertexCount();
    return description;
}

// Tells whether a mesh is small enough and still has what batching reads. A mesh whose CPU
// vertices or indices AwakeFromLoad has freed is refused.
bool CanDynamicBatchMesh(const SharedMeshContents& mesh, uint32_t channelMask, uint32_t vertexCount)
{
    if (vertexCount > kBatchMaxVertices || mesh.vertexData.GetDataPtr() == nullptr || mesh.indexBuffer.empty())
        return false;
    // The second limit is on vertices times channels: 200 vertices with 3 channels count as 600.
    // The vertex limit tested above bounds this product before it is computed.
    const uint32_t channels = static_cast<uint32_t>(__builtin_popcount(channelMask));
    if (vertexCount * channels > kBatchMaxVertexChannelProduct)
        return false;
    return IsVertexDataDynamicBatchable(mesh.vertexData.GetChannels());
}

BlendShapeData::BlendShapeData()
    : vertices(kMemDynamicArray), shapes(kMemDynamicArray), channels(kMemDynamicArray), fullWeights(kMemDynamicArray)
{
}

// Creates the physics mesh on the first request and keeps it until Release. Without a physics
// module, or when the creation gives null, the result is null and the next call tries again.
void* MeshCollisionData::GetTriangleMesh(Mesh& mesh)
{
    IPhysics* physics = GetPhysicsInterface();
    if (m_TriangleMesh == nullptr && physics != nullptr)
        m_TriangleMesh = physics->CreateKitMeshFromMesh(mesh, false, false, Matrix3x3f::identity, 0, 0.0f);
    return m_TriangleMesh;
}

void* MeshCollisionData::GetConvexMesh(Mesh& mesh)
{
    IPhysics* physics = GetPhysicsInterface();
    // The convex mesh has a slot of its own, so a mesh can hold both kinds at once; the first flag
    // of the call is what asks for convex.
    if (m_ConvexMesh == nullptr && physics != nullptr)
        m_ConvexMesh = physics->CreateKitMeshFromMesh(mesh, true, false, Matrix3x3f::identity, 0, 0.0f);
    return m_ConvexMesh;
}

// Fills one of the two slots from cooked bytes read with the mesh. When there are none the slot
// stays null, and the getters above create the physics mesh on demand.
void MeshCollisionData::CreateFromBakedBytes(const dynamic_array<uint8_t>& bytes, bool convex)
{
    IPhysics* physics = GetPhysicsInterface();
    // A reference to the chosen member, so that the assignment at the end writes the slot itself.
    void*& slot = convex ? m_ConvexMesh : m_TriangleMesh;
    // A filled slot is left alone, since overwriting it would lose a physics mesh that still has
    // to be released. The size is passed on as 32 bits, so larger arrays are refused rather than
    // cut.
    if (physics == nullptr || bytes.empty() || bytes.size() > 0xFFFFFFFFu || slot != nullptr)
        return;
    slot = physics->CreateKitMeshFromData(convex, bytes.data(), static_cast<uint32_t>(bytes.size()));
}

// Calls the getters for their side effect of filling the slots, so the work falls into loading and
// not on the first collision that needs the mesh.
void MeshCollisionData::PrebakeFromUsageFlags(Mesh& mesh)
{
    const int32_t flags = mesh.GetMeshUsageFlags();
    if ((flags & kMeshUsagePrebakeTriangles) != 0)
        GetTriangleMesh(mesh);
    if ((flags & kMeshUsagePrebakeConvex) != 0)
        GetConvexMesh(mesh);
}

// With no physics mesh made yet there is nothing to mark, because the first request will work from
// the current geometry.
void MeshCollisionData::MarkStale()
{
    if (m_ConvexMesh != nullptr || m_TriangleMesh != nullptr)
        m_Stale = true;
}

void MeshCollisionData::Release()
{
    if (IPhysics* physics = GetPhysicsInterface())
    {
        if (m_TriangleMesh != nullptr)
            physics->ReleaseKitTriangleMesh(static_cast<physx::PxTriangleMesh*>(m_TriangleMesh));
        if (m_ConvexMesh != nullptr)
            physics->ReleaseKitConvexMesh(static_cast<physx::PxConvexMesh*>(m_ConvexMesh));
    }
    // Nulling both slots makes a second call harmless: MainThreadCleanup releases them and the
    // destructor calls this again.
    m_ConvexMesh = nullptr;
    m_TriangleMesh = nullptr;
}

void MeshUserNode::Unlink()
{
    UnlinkNode(*this);
}

void AssetUserNode::Unlink()
{
    UnlinkNode(*this);
}

VIREL_IMPLEMENT_OBJECT_CLASS(Mesh, "", Mesh::kPersistentTypeID)
// The stored form. Every kind runs the same frame: the mesh's own contents, colours in stored
// order while the fields pass, the geometry per kind in the middle.
template <typename TransferFunction> void Mesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // Readers use the version to recognise older forms; ReadOlderVertexArrays is chosen for
    // versions up to 5.
    transfer.SetVersion(kSerializedVersion);
    // A read writes into the contents, and the colour reordering below touches the vertex bytes
    // even when writing, so a private copy is needed for every kind of transfer.
    UnshareMeshData();
    // Noted before the order is restored, so that the order the mesh had on entry can be put back
    // once the geometry has passed.
    const bool colorsInDeviceOrder = (m_Flags & kMeshColorsInDeviceOrder) != 0;
    RestoreColorOrder(true);

    // Sub-meshes pass before the geometry because NarrowStoredIndices needs their byte ranges as
    // soon as the index buffer is read. The order of these calls is the order of the binary form,
    // so moving one changes how stored meshes are read.
    transfer.Transfer(m_Contents->subMeshes, "m_SubMeshes");
    transfer.Align();
    transfer.Transfer(m_Shapes, "m_Shapes");
    transfer.Transfer(m_Contents->bindPoses, "m_BindPose");
    transfer.Align();
    transfer.Transfer(m_BoneNameHashes, "m_BoneNameHashes");
    transfer.Align();
    transfer.Transfer(m_RootBoneNameHash, "m_RootBoneNameHash");
    // A level a script set beyond the table is written as the strongest, which the writer uses.
    if (!transfer.IsReading() && m_MeshCompression >= kMeshCompressionLevelCount)
        m_MeshCompression = kMeshCompressionLevelCount - 1;
    // Passes before the geometry, since TransfersPlainGeometry uses the level just read to choose
    // between the plain fields and the compressed record.
    transfer.Transfer(m_MeshCompression, "m_MeshCompression");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_KeepVertices, "m_KeepVertices");
    transfer.Transfer(m_KeepIndices, "m_KeepIndices");
    transfer.Align();

    // The type of the transfer selects one of the five overloads at compile time.
    TransferGeometry(transfer);

    if (colorsInDeviceOrder)
    {
        // Needed after a read as well: colours arrive in stored order, while the flag noted above
        // says this mesh keeps them in device order.
        ApplyDeviceColorOrder(true);
        m_Flags |= kMeshColorsInDeviceOrder;
    }
    transfer.Transfer(m_LocalAABB, "m_LocalAABB");
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags");
    // This engine never writes cooked physics bytes; read ones become the shared physics meshes.
    dynamic_array<uint8_t> bakedConvex(kMemTempAlloc);
    dynamic_array<uint8_t> bakedTriangles(kMemTempAlloc);
    transfer.Transfer(bakedConvex, "m_BakedConvexCollisionMesh");
    transfer.Align();
    transfer.Transfer(bakedTriangles, "m_BakedTriangleCollisionMesh");
    transfer.Align();
    if (transfer.IsReading())
    {
        // Runs before the baked physics meshes are made. It marks existing ones stale, and those
        // made from the bytes just read belong to the new geometry and must not be marked.
        AfterStoredRead();
        m_CollisionData.CreateFromBakedBytes(bakedConvex, true);
        m_CollisionData.CreateFromBakedBytes(bakedTriangles, false);
    }
}

VIREL_IMPLEMENT_SERIALIZE(Mesh)

Mesh::Mesh(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Contents(nullptr), m_Buffers(nullptr), m_MeshCompression(0), m_IsReadable(true),
      m_KeepVertices(false), m_KeepIndices(false), m_Flags(kMeshVerticesDirty | kMeshIndicesDirty),
      m_LocalAABB(AABB::zero), m_BoneNameHashes(label), m_GeometryCache(label),
      m_RootBoneNameHash(0), m_AuxiliaryBuffers{}, m_MeshUsageFlags(0), m_MeshID(0), m_OwnerInstanceID(0)
{
    // An empty circular list is a sentinel that points at itself, so linking and walking need no
    // null checks.
    m_Users.prev = &m_Users;
    m_Users.next = &m_Users;
    m_Users.owner = this;
    m_Observers.prev = &m_Observers;
    m_Observers.next = &m_Observers;
    m_Contents = VIREL_NEW(SharedMeshContents, label)(label);
    m_Buffers = VIREL_NEW(MeshBuffers, label)(label);
    // A new mesh has one empty sub-mesh, so sub-mesh 0 exists before any indices are set.
    m_Contents->subMeshes.push_back(SubMesh());
}

Mesh::~Mesh()
{
    // After MainThreadCleanup the slots, lists and records are already empty or null, and the
    // steps here find nothing left to do.
    m_CollisionData.Release();
    // Unlinking the first node moves m_Users.next on, so the loop ends at the sentinel. Nodes are
    // only detached here, not deleted.
    while (m_Users.next != &m_Users)
        m_Users.next->Unlink();
    while (m_Observers.next != &m_Observers)
        m_Observers.next->Unlink();
    // A mesh deleted without its cleanup (never registered) still gives its records back.
    if (m_Contents != nullptr)
        m_Contents->Release();
    if (m_Buffers != nullptr)
        m_Buffers->Release();
}

void Mesh::InitializeClass()
{
    // The messages are registered with the class; the id pool is made on first use.
}

void Mesh::CleanupClass() {}

void Mesh::Reset()
{
    Super::Reset();
    Clear(false);
    // What an edit's clear keeps, a reset does not.
    m_Contents->bindPoses.clear();
    m_BoneNameHashes.clear();
    m_RootBoneNameHash = 0;
    m_LocalAABB = AABB::zero;
    m_MeshUsageFlags = 0;
    m_IsReadable = true;
    m_KeepVertices = false;
    m_KeepIndices = false;
    m_MeshCompression = 0;
}

void Mesh::AwakeFromLoadThreaded()
{
    Super::AwakeFromLoadThreaded();
    // Builds the physics meshes from the vertices and indices, so it has to run before
    // AwakeFromLoad frees the CPU copy.
    m_CollisionData.PrebakeFromUsageFlags(*this);
}

void Mesh::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // A mesh read on the main thread had no threaded after-load.
    if ((mode & 2) == 0)
        AwakeFromLoadThreaded();

    ClearDerivedData();
    MakeFormatsDeviceCompatible();
    // The constructor and AfterStoredRead set both flags, so a new or freshly read mesh comes
    // through here. The same flags are tested again below: still dirty means the upload did not go
    // through and the CPU copy is the only one.
    if ((m_Flags & (kMeshVerticesDirty | kMeshIndicesDirty)) != 0)
        UploadMeshData();
    // Only a mesh that reached the device may drop its CPU copy; a skinned one keeps it for
    // skinning on the CPU.
    if (!m_IsReadable && m_Contents->skin.empty() && (m_Flags & (kMeshVerticesDirty | kMeshIndicesDirty)) == 0)
    {
        // Frees only this mesh's hold on the geometry; whoever retained the shared contents keeps
        // the vertices and indices.
        UnshareMeshData();
        if (!m_KeepVertices)
            m_Contents->vertexData.FreeBuffer();
        if (!m_KeepIndices)
            m_Contents->indexBuffer.clear();
    }
    // Zero stands for no id yet, so a mesh that is loaded again keeps the handle it was first
    // given.
    if (m_MeshID == 0)
        m_MeshID = GetMeshIDGenerator().AllocateHandle();
}

void Mesh::MainThreadCleanup()
{
    // Goes out while the list, the contents and the buffers are still in place, so a receiver can
    // read the mesh one last time.
    SendMessageToUsers(kDidModifyMeshDelete);
    while (m_Users.next != &m_Users)
        m_Users.next->Unlink();
    // Taken off the list before it is told, so that it may unlink itself or not.
    while (m_Observers.next != &m_Observers)
    {
        // The head is read anew on each turn and the node is not touched after its callback, so an
        // observer may be destroyed or take others off the list while it is told.
        AssetUserNode* node = m_Observers.next;
        node->Unlink();
        if (node->user != nullptr)
            node->user->OnAssetDeleted();
    }
    m_CollisionData.Release();
    ReleaseGpuBuffers();
    if (m_Contents != nullptr)
        m_Contents->Release();
    // Nulled so that the destructor does not release the same reference a second time.
    m_Contents = nullptr;
    if (m_Buffers != nullptr)
        m_Buffers->Release();
    m_Buffers = nullptr;
    if (m_MeshID != 0)
    {
        GetMeshIDGenerator().FreeHandle(m_MeshID);
        // Zero is what AwakeFromLoad takes as having no id, and it keeps a repeated cleanup from
        // freeing the handle twice.
        m_MeshID = 0;
    }
    Super::MainThreadCleanup();
}

void Mesh::LogMeshError(const char* message) const
{
    ErrorStringObject((core::string("Mesh '", kMemTempAlloc) + GetName() + "': " + message).c_str(), GetInstanceID());
}

// ---------------------------------------------------------------------------------------------
// Sharing

void Mesh::UnshareMeshData()
{
    // Has to come before a write to m_Contents. When a copy is made, references taken into the
    // contents earlier still lead to the record that the other holders see, so take them again
    // afterwards.
    if (m_Contents->IsUnique())
        return;
    // The copy is made before the release, because the reference still held is what keeps the
    // source alive meanwhile.
    SharedMeshContents* copy = VIREL_NEW(SharedMeshContents, GetMemoryLabel())(GetMemoryLabel(), *m_Contents);
    m_Contents->Release();
    m_Contents = copy;
}

// The caller owns the added reference and must release it. While it is held the contents are not
// unique, so the next edit copies them and the holder goes on seeing the geometry as it was.
SharedMeshContents* Mesh::RetainSharedMeshContents() const
{
    m_Contents->AddRef();
    return m_Contents;
}

// The same contract for the GPU side: the caller releases what it gets, and MakeUnique splits the
// record as long as a second reference exists.
MeshBuffers* Mesh::RetainMeshBuffers() const
{
    m_Buffers->AddRef();
    return m_Buffers;
}

// ---------------------------------------------------------------------------------------------
// Users and messages

void Mesh::AddUser(MeshUserNode& node)
{
    LinkAtHead(m_Users, node);
}

void Mesh::AddObserver(AssetUserNode& node)
{
    LinkAtHead(m_Observers, node);
}

void Mesh::SendMessageToUsers(const MessageDescriptor& message)
{
    // A receiver may unlink itself, or another user, while it handles the message: walk the
    // users as they were, skipping any that went away or left the list meanwhile.
    struct Entry
    {
        // The id is looked up again just before sending, so an owner destroyed meanwhile is
        // noticed. The node pointer is kept for comparing addresses and is not followed again,
        // since it may dangle by then.
        int32_t instanceID;
        MeshUserNode* node;
    };
    dynamic_array<Entry> users(kMemTempAlloc);
    for (MeshUserNode* node = m_Users.next; node != &m_Users; node = node->next)
        users.push_back(Entry{node->owner != nullptr ? node->owner->GetInstanceID() : 0, node});
    for (size_t i = 0; i < users.size(); ++i)
    {
        Object* object = Object::IDToPointer(users[i].instanceID);
        // Messages go to components only; a user whose owner is another kind of object is passed
        // over.
        if (object == nullptr || !object->IsDerivedFrom(Virel::Component::GetTypeStatic()))
            continue;
        bool stillLinked = false;
        // The live list is searched again for each entry, because an earlier receiver may have
        // changed it. The cost grows with the square of the number of users: 20 users mean up to
        // 400 comparisons.
        for (MeshUserNode* node = m_Users.next; node != &m_Users; node = node->next)
            stillLinked = stillLinked || node == users[i].node;
        if (!stillLinked)
            continue;
        MessageData data(GetTypeStatic(), this);
        SendMessageToComponent(*static_cast<Virel::Component*>(object), message, data);
    }
}

// Call it as the last step of an edit, since receivers are told at once and may read the mesh.
// With an empty mask and unchanged indices, as from SetBindPoses, no flag is set and only the
// message goes out.
void Mesh::MarkModified(uint32_t channelMask, bool indicesChanged)
{
    if (channelMask != 0)
        m_Flags |= kMeshVerticesDirty;
    if (indicesChanged)
        m_Flags |= kMeshIndicesDirty;
    // The physics meshes and the geometry cache are dropped for changed positions or indices only;
    // new colours or normals leave them valid.
    if (indicesChanged || (channelMask & kPositionMask) != 0)
    {
        m_CollisionData.MarkStale();
        m_GeometryCache.clear();
    }
    SendMessageToUsers(kDidModifyMesh);
}

void Mesh::ClearDerivedData()
{
    m_GeometryCache.clear();
    // MainThreadCleanup leaves the contents null. The two narrower skins cleared here are built
    // again by GetSkinInfluence on the next request.
    if (m_Contents != nullptr)
    {
        m_Contents->skin2Cache.clear();
        m_Contents->skin1Cache.clear();
    }
    ReleaseAuxiliaryBuffers();
}

// ---------------------------------------------------------------------------------------------
// Vertex layout

void Mesh::GetStreamsLayout(uint32_t streamMasks[kMaxVertexStreams]) const
{
    // A skin or blend shapes force the fixed split layout, whatever streams the vertices use now.
    // Callers that are about to change either must do so before asking.
    if (!m_Contents->skin.empty() || !m_Shapes.channels.empty())
    {
        std::memcpy(streamMasks, kSplitStreamLayout, sizeof(uint32_t) * kMaxVertexStreams);
        return;
    }
    m_Contents->vertexData.GetStreamMasks(streamMasks);
    // Stream 0 takes every channel the others do not claim, absent ones included, so a channel
    // added later has a stream to go to. If stream 1 holds 0x18 and streams 2 and 3 are empty,
    // stream 0 gets 0xE7.
    streamMasks[0] = 0xFFu & ~(streamMasks[1] | streamMasks[2] | streamMasks[3]);
}

// Makes the channel present in its default format. It neither sets a dirty flag nor tells the
// users, so the edit around it has to call MarkModified.
void Mesh::EnsureDefaultChannel(int channel)
{
    uint32_t layout[kMaxVertexStreams];
    GetStreamsLayout(layout);
    VertexData& vertices = m_Contents->vertexData;
    const ChannelInfo& info = vertices.GetChannel(channel);
    const ChannelFormat& wanted = kDefaultChannelFormats[channel];
    // Presence alone is not enough: a channel kept in another format or dimension is made anew.
    // Returning here also spares a shared mesh the copy.
    if (vertices.HasChannel(channel) && info.format == wanted.format && info.dimension == wanted.dimension)
        return;
    UnshareMeshData();
    m_Contents->vertexData.Resize(vertices.GetVertexCount(), 1u << channel, 0, layout, kDefaultChannelFormats);
}

void Mesh::SetChannelFormat(int channel, uint8_t format, uint8_t dimension)
{
    uint32_t layout[kMaxVertexStreams];
    GetStreamsLayout(layout);
    ChannelFormat formats[kShaderChannelCount];
    // Starts from the formats in use and replaces one entry, so the other channels keep theirs
    // through the resize.
    m_Contents->vertexData.GetChannelFormats(formats);
    formats[channel] = ChannelFormat{format, dimension};
    UnshareMeshData();
    m_Contents->vertexData.Resize(m_Contents->vertexData.GetVertexCount(), 1u << channel, 0, layout, formats);
}

void Mesh::RemoveChannel(int channel)
{
    // Leaves before unsharing, so asking for the removal of an absent channel costs no copy.
    if (!m_Contents->vertexData.HasChannel(channel))
        return;
    uint32_t layout[kMaxVertexStreams];
    GetStreamsLayout(layout);
    ChannelFormat formats[kShaderChannelCount];
    m_Contents->vertexData.GetChannelFormats(formats);
    UnshareMeshData();
    m_Contents->vertexData.Resize(m_Contents->vertexData.GetVertexCount(), 0, 1u << channel, layout, formats);
}

// Brings the vertex count and channel set to what is asked: wanted names the channels the result
// has, forced those remade in the given formats even if they exist. It sets the vertex flag but
// sends no message.
void Mesh::ResizeVertices(uint32_t vertexCount, uint32_t wanted, uint32_t forced,
                          const ChannelFormat formats[kShaderChannelCount],
                          const uint32_t streamLayout[kMaxVertexStreams])
{
    VertexData& current = m_Contents->vertexData;
    const uint32_t channels = current.GetChannelMask();
    if (vertexCount == current.GetVertexCount() && forced == 0 && wanted == channels)
        return;
    UnshareMeshData();
    const uint32_t colorMask = 1u << kShaderChannelColor;
    // Colours held in device order go back to stored order before they are remade in a format
    // other than the packed colour, so that the conversion finds each component in its place.
    if ((channels & forced & colorMask) != 0 && formats[kShaderChannelColor].format != kChannelFormatColor)
        RestoreColorOrder(true);
    // The first mask adds or remakes channels, the second removes them. With channels 0x03, wanted
    // 0x05 and forced 0x01, the masks are 0x01 | 0x04 = 0x05 and 0x02.
    m_Contents->vertexData.Resize(vertexCount, forced | (wanted & ~channels), channels & ~wanted, streamLayout,
                                  formats);
    if (!m_Contents->skin.empty())
    {
        const size_t old = m_Contents->skin.size();
        m_Contents->skin.resize_uninitialized(vertexCount);
        // The skin keeps one entry per vertex, and the resize leaves new entries unset. Growing
        // from 10 to 14 vertices clears entries 10 to 13; when shrinking, the loop does not run.
        for (size_t i = old; i < vertexCount; ++i)
            m_Contents->skin[i] = BoneWeights4{};
    }
    m_Flags |= kMeshVerticesDirty;
}

// ---------------------------------------------------------------------------------------------
// Edits

void Mesh::UpdateSubMeshVertexRange(SubMesh& subMesh) const
{
    // Cleared first, so an empty sub-mesh ends up with a zero range and box and not with
    // leftovers.
    subMesh.firstVertex = 0;
    subMesh.vertexCount = 0;
    subMesh.localAABB = AABB::zero;
    if (subMesh.indexCount == 0)
        return;
    // firstByte counts bytes and an index takes two, hence the halving. The indices must already
    // be known to lie inside the buffer, which DropInvalidGeometry sees to on a load.
    const uint16_t* indices = m_Contents->GetIndices() + subMesh.firstByte / 2;
    uint32_t lowest = 0, highest = 0;
    GetIndexBounds(indices, subMesh.indexCount, lowest, highest);
    subMesh.firstVertex = lowest;
    // The range spans everything between the extremes, used or not: indices 7, 3, 9 give
    // firstVertex 3 and vertexCount 7.
    subMesh.vertexCount = highest - lowest + 1;
    uint32_t stride = 0;
    const uint8_t* positions = m_Contents->vertexData.GetChannelPointer(kShaderChannelVertex, 0, stride);
    const ChannelInfo& channel = m_Contents->vertexData.GetChannel(kShaderChannelVertex);
    // Positions can be read as Vector3f only when they are floats with at least three components.
    // Otherwise the vertex range stands and the box stays zero.
    if (positions == nullptr || channel.format != kChannelFormatFloat || channel.dimension < 3)
        return;
    MinMaxAABB box;
    // Walks the indices and not the vertex range, so vertices in the range that the sub-mesh does
    // not use cannot enlarge its box.
    for (uint32_t i = 0; i < subMesh.indexCount; ++i)
    {
        Vector3f p;
        std::memcpy(&p, positions + static_cast<size_t>(indices[i]) * stride, sizeof(p));
        box.Encapsulate(p);
    }
    subMesh.localAABB = AABB(box);
}

bool Mesh::SetBoneWeights(const BoneWeights4* weights, size_t count)
{
    // A count of 0 is accepted and removes the skin; any other count must give one entry per
    // vertex, because the skin is read by vertex number.
    if (count != 0 && count != GetVertexCount())
    {
        LogMeshError("the number of bone weights does not match the vertex count");
        return false;
    }
    UnshareMeshData();
    m_Contents->skin.assign(weights, weights + count);
    // GetSkinInfluence rebuilds a cache only when it is empty, so old ones left here would go on
    // being returned for the new skin.
    m_Contents->skin2Cache.clear();
    m_Contents->skin1Cache.clear();
    // Skinned meshes keep the skinned channels in a stream of their own.
    uint32_t layout[kMaxVertexStreams];
    // Asked after the skin is assigned, since a skin that is not empty is what makes
    // GetStreamsLayout choose the split layout.
    GetStreamsLayout(layout);
    ChannelFormat formats[kShaderChannelCount];
    m_Contents->vertexData.GetChannelFormats(formats);
    uint32_t current[kMaxVertexStreams];
    m_Contents->vertexData.GetStreamMasks(current);
    // The resize adds and removes nothing; it only moves the channels to the streams of the new
    // layout. A mesh without channels has nothing to move.
    if (std::memcmp(current, layout, sizeof(current)) != 0 && m_Contents->vertexData.GetChannelMask() != 0)
        m_Contents->vertexData.Resize(static_cast<uint32_t>(GetVertexCount()), 0, 0, layout, formats);
    MarkModified(m_Contents->vertexData.GetChannelMask(), false);
    return true;
}

void Mesh::SetBindPoses(const Matrix4x4f* poses, size_t count)
{
    UnshareMeshData();
    m_Contents->bindPoses.assign(poses, poses + count);
    MarkModified(0, false);
}

void Mesh::SetBlendShapes(const BlendShapeData& shapes)
{
    m_Shapes.vertices.assign(shapes.vertices.begin(), shapes.vertices.end());
    m_Shapes.shapes.assign(shapes.shapes.begin(), shapes.shapes.end());
    m_Shapes.channels.clear();
    for (const MeshBlendShapeChannel& channel : shapes.channels)
        m_Shapes.channels.push_back(channel);
    m_Shapes.fullWeights.assign(shapes.fullWeights.begin(), shapes.fullWeights.end());
    // The shapes are checked against the present vertex count, so vertices must be set before
    // blend shapes. Channels that do not fit are gone before the users hear of the change.
    DropInvalidBlendShapes();
    MarkModified(0, false);
}

void Mesh::SetBounds(const AABB& bounds)
{
    m_LocalAABB = bounds;
    SendMessageToUsers(kDidModifyMeshBounds);
    for (AssetUserNode* node = m_Observers.next; node != &m_Observers;)
    {
        // Read before the callback, because an observer that unlinks itself there has its own
        // links nulled.
        AssetUserNode* next = node->next;
        if (node->user != nullptr)
            node->user->OnAssetBoundsChanged();
        node = next;
    }
}

void Mesh::SwapIndexBytes()
{
    UnshareMeshData();
    uint8_t* bytes = m_Contents->indexBuffer.data();
    // Reverses each pair of bytes, so 12 34 becomes 34 12. Comparing i + 1 with the size leaves an
    // odd last byte alone and also holds for an empty buffer, where size() - 1 would wrap.
    for (size_t i = 0; i + 1 < m_Contents->indexBuffer.size(); i += 2)
        std::swap(bytes[i], bytes[i + 1]);
}

// ---------------------------------------------------------------------------------------------
// Reading

const uint16_t* Mesh::GetSubMeshIndexPointer(size_t subMesh) const
{
    // The start must lie inside the buffer, so an empty sub-mesh placed at its very end gives null
    // too. Whether the index count fits is not tested here.
    if (subMesh >= m_Contents->subMeshes.size() || m_Contents->indexBuffer.empty() ||
        m_Contents->subMeshes[subMesh].firstByte >= m_Contents->indexBuffer.size())
        return nullptr;
    return m_Contents->GetIndices() + m_Contents->subMeshes[subMesh].firstByte / 2;
}

bool Mesh::GetSubMeshIndices(size_t subMesh, dynamic_array<uint32_t>& out) const
{
    // Cleared up front, so the output is empty whenever the result is false, which includes a
    // sub-mesh without indices.
    out.clear();
    const uint16_t* indices = GetSubMeshIndexPointer(subMesh);
    if (indices == nullptr || m_Contents->subMeshes[subMesh].indexCount == 0)
        return false;
    const uint32_t count = m_Contents->subMeshes[subMesh].indexCount;
    out.resize_uninitialized(count);
    for (uint32_t i = 0; i < count; ++i)
        out[i] = indices[i];
    return true;
}

bool Mesh::ExtractPositions(Vector3f* out) const
{
    return CopyChannelOut(m_Contents->vertexData, kShaderChannelVertex, kDefaultChannelFormats[kShaderChannelVertex],
                          out);
}

bool Mesh::GetColors32(uint32_t* out) const
{
    // Four components in the packed colour format fill exactly one uint32_t per vertex, so the
    // output needs vertex-count elements.
    return CopyChannelOut(m_Contents->vertexData, kShaderChannelColor, ChannelFormat{kChannelFormatColor, 4}, out);
}

bool Mesh::CopyChannel(int channel, ChannelFormat format, void* out) const
{
    return CopyChannelOut(m_Contents->vertexData, channel, format, out);
}

uint32_t Mesh::GetPrimitiveCount() const
{
    uint32_t total = 0;
    // Each sub-mesh counts by its own topology: 30 triangle indices and 8 line indices give 10 + 4
    // = 14. The leading :: picks the free function, which the member of the same name would
    // otherwise hide.
    for (const SubMesh& subMesh : m_Contents->subMeshes)
        total += ::GetPrimitiveCount(subMesh.topology, subMesh.indexCount);
    return total;
}

// Gives the skin with 4, 2 or 1 bones per vertex, and null for other counts or without a skin. The
// narrower forms are built on the first request and kept in the contents, so the pointer holds
// until the skin changes or the derived data is cleared.
const void* Mesh::GetSkinInfluence(int bonesPerVertex)
{
    SharedMeshContents& contents = *m_Contents;
    if (contents.skin.empty())
        return nullptr;
    switch (bonesPerVertex)
    {
    case 4:
        return contents.skin.data();
    case 2:
        if (contents.skin2Cache.empty())
        {
            contents.skin2Cache.resize_uninitialized(contents.skin.size());
            for (size_t i = 0; i < contents.skin.size(); ++i)
            {
                const BoneWeights4& in = contents.skin[i];
                BoneWeights2& out = contents.skin2Cache[i];
                // Leaving out bones 2 and 3 can bring the sum below one, so the first two weights
                // are scaled up again: 0.5 and 0.25 sum to 0.75 and become about 0.667 and 0.333.
                // The first two are taken as they stand, without looking for the strongest.
                const float sum = in.weight[0] + in.weight[1];
                // Both weights zero would divide by zero: the first bone takes the vertex.
                out.weight[0] = sum != 0.0f ? in.weight[0] / sum : 1.0f;
                out.weight[1] = sum != 0.0f ? in.weight[1] / sum : 0.0f;
                out.boneIndex[0] = in.boneIndex[0];
                out.boneIndex[1] = in.boneIndex[1];
            }
        }
        return contents.skin2Cache.data();
    case 1:
        if (contents.skin1Cache.empty())
        {
            contents.skin1Cache.resize_uninitialized(contents.skin.size());
            // With one bone the weight is implied to be 1, so just the bone index is stored.
            for (size_t i = 0; i < contents.skin.size(); ++i)
                contents.skin1Cache[i] = contents.skin[i].boneIndex[0];
        }
        return contents.skin1Cache.data();
    default:
        return nullptr;
    }
}

// ---------------------------------------------------------------------------------------------
// Checks of stored and scripted geometry

void Mesh::DropInvalidGeometry()
{
    // Compacts the sub-mesh table in place: kept never runs ahead of s, so no entry is overwritten
    // before it is read. Sub-meshes after a dropped one move down, which changes their numbers.
    SharedMeshContents& own = *m_Contents;
    const uint64_t indexBytes = own.indexBuffer.size();
    const uint32_t vertexCount = own.vertexData.GetVertexCount();
    const uint16_t* indices = own.GetIndices();
    size_t kept = 0;
    for (size_t s = 0; s < own.subMeshes.size(); ++s)
    {
        const SubMesh& entry = own.subMeshes[s];
        // Computed in 64 bits so that a huge count cannot wrap. With firstByte 0 and indexCount
        // 0x80000000, 32-bit arithmetic would give an end of 0 and pass the test.
        const uint64_t end = static_cast<uint64_t>(entry.firstByte) + static_cast<uint64_t>(entry.indexCount) * 2;
        if (entry.indexCount != 0 && (entry.firstByte % 2 != 0 || end > indexBytes))
        {
            LogMeshError(
                core::Format("sub-mesh %u reaches beyond the index buffer; it is dropped", static_cast<unsigned>(s))
                    .c_str());
            continue;
        }
        uint32_t lowest = 0, highest = 0;
        // The indices are read only now that their byte range is known to lie inside the buffer.
        if (entry.indexCount != 0)
            GetIndexBounds(indices + entry.firstByte / 2, entry.indexCount, lowest, highest);
        // Indices count from zero, so with 100 vertices 99 is the highest that passes.
        if (entry.indexCount != 0 && highest >= vertexCount)
        {
            LogMeshError(core::Format("sub-mesh %u has indices beyond the vertex count %u; it is dropped",
                                      static_cast<unsigned>(s), vertexCount)
                             .c_str());
            continue;
        }
        own.subMeshes[kept++] = entry;
    }
    own.subMeshes.resize_uninitialized(kept);
    DropInvalidBlendShapes();
}

void Mesh::DropInvalidBlendShapes()
{
    const uint32_t vertexCount = m_Contents->vertexData.GetVertexCount();
    const uint64_t shapeVertices = m_Shapes.vertices.size();
    dynamic_array<bool> valid(kMemTempAlloc);
    valid.resize_initialized(m_Shapes.shapes.size(), true);
    for (size_t f = 0; f < m_Shapes.shapes.size(); ++f)
    {
        const MeshBlendShape& shape = m_Shapes.shapes[f];
        const uint64_t end = static_cast<uint64_t>(shape.firstVertex) + shape.vertexCount;
        // The range is tested before the walk, which then stays inside the vertex array. The
        // counter is 64 bits wide, so it cannot wrap at the top of the 32-bit range.
        bool ok = end <= shapeVertices;
        for (uint64_t v = shape.firstVertex; ok && v < end; ++v)
            ok = m_Shapes.vertices[v].index < vertexCount;
        valid[f] = ok;
    }
    // A channel goes with any of its frames; the frames of the channels that stay are renumbered.
    BlendShapeData kept;
    for (size_t c = 0; c < m_Shapes.channels.size(); ++c)
    {
        const MeshBlendShapeChannel& channel = m_Shapes.channels[c];
        // The signs are tested before the casts, which would turn a negative frame index into a
        // huge number. Every frame needs both a shape and a full weight, so the range must fit
        // both arrays.
        bool ok = channel.frameIndex >= 0 && channel.frameCount >= 0 &&
                  static_cast<uint64_t>(channel.frameIndex) + channel.frameCount <= m_Shapes.shapes.size() &&
                  static_cast<uint64_t>(channel.frameIndex) + channel.frameCount <= m_Shapes.fullWeights.size();
        for (int32_t f = 0; ok && f < channel.frameCount; ++f)
            ok = valid[channel.frameIndex + f];
        if (!ok)
        {
            LogMeshError(core::Format("blend shape '%s' is invalid (its vertices lie beyond the mesh); it is dropped",
                                      channel.name.c_str())
                             .c_str());
            continue;
        }
        MeshBlendShapeChannel copy = channel;
        // If a first channel with 3 frames is dropped, the next one moves from frame 3 to frame 0.
        copy.frameIndex = static_cast<int32_t>(kept.shapes.size());
        for (int32_t f = 0; f < channel.frameCount; ++f)
        {
            MeshBlendShape shape = m_Shapes.shapes[channel.frameIndex + f];
            const uint32_t first = static_cast<uint32_t>(kept.vertices.size());
            for (uint32_t v = 0; v < shape.vertexCount; ++v)
                kept.vertices.push_back(m_Shapes.vertices[shape.firstVertex + v]);
            // The vertices are packed anew as well, so the frame has to point at where its own
            // were just appended.
            shape.firstVertex = first;
            kept.shapes.push_back(shape);
            kept.fullWeights.push_back(m_Shapes.fullWeights[channel.frameIndex + f]);
        }
        kept.channels.push_back(copy);
    }
    // Equal counts are taken to mean that nothing was dropped, and the arrays stay as they are.
    // Frames that no channel names make the counts differ and are left behind.
    if (kept.channels.size() == m_Shapes.channels.size() && kept.shapes.size() == m_Shapes.shapes.size())
        return;
    m_Shapes = kept;
}

// ---------------------------------------------------------------------------------------------
// Stored geometry

namespace
{
// The stored colour of the older vertex arrays: one "rgba" unsigned int, r in its low byte.
struct StoredColor32
{
    uint32_t rgba = 0;
    static const char* GetTypeString() { return "ColorRGBA32"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { transfer.Transfer(rgba, "rgba"); }
};

// Fields 10-12: the index bytes, the skin and the vertex data.
template <typename TransferFunction>
void TransferGeometryFields(TransferFunction& transfer, dynamic_array<uint8_t>& indexBuffer,
                            dynamic_array<BoneWeights4>& skin, VertexData& vertexData)
{
    // The binary write, the binary read and the type tree all go through this function, which
    // keeps their field order the same.
    transfer.Transfer(indexBuffer, "m_IndexBuffer");
    transfer.Align();
    transfer.Transfer(skin, "m_Skin");
    transfer.Align();
    transfer.Transfer(vertexData, "m_VertexData");
    transfer.Align();
}

// The empty plain fields a compressed mesh stores, and the record a plain one stores.
struct EmptyGeometry
{
    // The stored form has the plain fields and the record in either case; the half not in use
    // passes as these empty members, so the layout does not depend on the compression level.
    dynamic_array<uint8_t> indexBuffer{kMemTempAlloc};
    dynamic_array<BoneWeights4> skin{kMemTempAlloc};
    VertexData vertexData;
    CompressedMesh record;

    template <typename TransferFunction> void TransferPlainFields(TransferFunction& transfer)
    {
        TransferGeometryFields(transfer, indexBuffer, skin, vertexData);
    }
};

// Copies count packed elements of size bytes into the channel.
void CopyIntoChannel(VertexData& vertices, int channel, const void* data, size_t size, size_t count)
{
    // A channel the vertices do not have gives a null pointer, and the loop below then copies
    // nothing.
    uint32_t stride = 0;
    uint8_t* out = vertices.GetChannelPointer(channel, 0, stride);
    for (size_t i = 0; out != nullptr && i < count; ++i)
        std::memcpy(out + i * stride, static_cast<const uint8_t*>(data) + i * size, size);
}
} // namespace

bool Mesh::TransfersPlainGeometry(uint32_t transferFlags) const
{
    // The flag overrides the level. A binary reader decides by its own flags and the level it has
    // just read, so both sides must use the same flag for the fields to line up.
    return m_MeshCompression == 0 || (transferFlags & kTransferPlainMeshFields) != 0;
}

void Mesh::TransferGeometry(BinaryWriteTransfer& transfer)
{
    EmptyGeometry empty;
    if (TransfersPlainGeometry(transfer.GetFlags()))
    {
        TransferGeometryFields(transfer, m_Contents->indexBuffer, m_Contents->skin, m_Contents->vertexData);
        transfer.Transfer(empty.record, "m_CompressedMesh");
        return;
    }
    empty.TransferPlainFields(transfer);
    CompressedMesh record;
    // The level indexes the table of bit counts; Transfer has already limited it to the last entry
    // when writing.
    record.Compress(*this, kMeshCompressionBits[m_MeshCompression]);
    transfer.Transfer(record, "m_CompressedMesh");
}

void Mesh::TransferGeometry(BinaryReadTransfer& transfer)
{
    // Receives the half that does not carry the geometry. Those bytes still have to be read to
    // reach the fields behind them.
    EmptyGeometry discarded;
    if (TransfersPlainGeometry(transfer.GetFlags()))
    {
        TransferGeometryFields(transfer, m_Contents->indexBuffer, m_Contents->skin, m_Contents->vertexData);
        transfer.Transfer(discarded.record, "m_CompressedMesh");
        return;
    }
    discarded.TransferPlainFields(transfer);
    transfer.Transfer(discarded.record, "m_CompressedMesh");
    // A corrupt record is logged by the decoder and leaves the mesh as it was.
    if (!transfer.HasError())
        discarded.record.Decompress(*this);
}

void Mesh::TransferGeometry(CheckedReadTransfer& transfer)
{
    EmptyGeometry discarded;
    const bool plain = TransfersPlainGeometry(transfer.GetFlags());
    if (plain)
    {
        // Only this engine's first stored form has an index format (1: 32-bit indices).
        int32_t indexFormat = kMeshIndexFormat16;
        // A form without this field leaves the preset 16-bit format in place.
        transfer.Transfer(indexFormat, "m_IndexFormat");
        transfer.Transfer(m_Contents->indexBuffer, "m_IndexBuffer");
        // Conversion applies only to indices that were just read. If the field was absent, the
        // buffer still holds the mesh's own 16-bit indices, which swapping would spoil.
        if (transfer.DidReadLastProperty())
        {
            if (indexFormat == kMeshIndexFormat32)
                NarrowStoredIndices(transfer.HasOtherByteOrder());
            else if (indexFormat != kMeshIndexFormat16)
            {
                LogMeshError("unknown index format; its sub-meshes are dropped");
                m_Contents->subMeshes.clear();
            }
            else if (transfer.HasOtherByteOrder())
                SwapIndexBytes();
        }
        transfer.Transfer(m_Contents->skin, "m_Skin");
        // The vertex data's own read reverses its bytes for the other byte order.
        if (transfer.IsVersionSmallerOrEqual(5))
            ReadOlderVertexArrays(transfer);
        else
            transfer.Transfer(m_Contents->vertexData, "m_VertexData");
    }
    else
        discarded.TransferPlainFields(transfer);
    transfer.Transfer(discarded.record, "m_CompressedMesh");
    // Without a record in the stored form, or after a read error, nothing is decoded and the mesh
    // keeps the geometry it had.
    if (!plain && transfer.DidReadLastProperty() && !transfer.HasError())
        discarded.record.Decompress(*this);
}

void Mesh::TransferGeometry(TypeTreeTransfer& transfer)
{
    // Described through temporaries: the tree never depends on the contents or the compression.
    EmptyGeometry described;
    described.TransferPlainFields(transfer);
    transfer.Transfer(described.record, "m_CompressedMesh");
}

void Mesh::TransferGeometry(RemapTransfer& transfer)
{
    // Geometry holds no object references; visited for completeness of the form.
    EmptyGeometry visited;
    if (TransfersPlainGeometry(transfer.GetFlags()))
        transfer.Transfer(m_Contents->vertexData, "m_VertexData");
    else
        transfer.Transfer(visited.vertexData, "m_VertexData");
    transfer.Transfer(visited.record, "m_CompressedMesh");
}

// Gathers the separate arrays of the older form into the vertex data. The positions alone set the
// vertex count.
void Mesh::ReadOlderVertexArrays(CheckedReadTransfer& transfer)
{
    dynamic_array<Vector3f> positions(kMemTempAlloc);
    dynamic_array<Vector2f> uv0(kMemTempAlloc);
    dynamic_array<Vector2f> uv1(kMemTempAlloc);
    dynamic_array<Vector4f> tangents(kMemTempAlloc);
    dynamic_array<Vector3f> normals(kMemTempAlloc);
    dynamic_array<StoredColor32> colors(kMemTempAlloc);
    transfer.Transfer(positions, "m_Vertices");
    transfer.Transfer(uv0, "m_UV");
    transfer.Transfer(uv1, "m_UV1");
    transfer.Transfer(tangents, "m_Tangents");
    transfer.Transfer(normals, "m_Normals");
    transfer.Transfer(colors, "m_Colors");

    struct Source
    {
        int channel;
        const void* data;
        size_t size;
        size_t count;
    } sources[] = {
        {kShaderChannelVertex, positions.data(), sizeof(Vector3f), positions.size()},
        {kShaderChannelNormal, normals.data(), sizeof(Vector3f), normals.size()},
        {kShaderChannelTangent, tangents.data(), sizeof(Vector4f), tangents.size()},
        {kShaderChannelTexCoord0, uv0.data(), sizeof(Vector2f), uv0.size()},
        {kShaderChannelTexCoord1, uv1.data(), sizeof(Vector2f), uv1.size()},
        {kShaderChannelColor, colors.data(), sizeof(StoredColor32), colors.size()},
    };
    const VertexData& current = m_Contents->vertexData;
    uint32_t wanted = 0;
    uint32_t forced = 0;
    for (const Source& source : sources)
    {
        // An empty array means the stored mesh had no such channel. Left out of wanted, the
        // channel is removed by ResizeVertices if this mesh had it.
        if (source.count == 0)
            continue;
        wanted |= 1u << source.channel;
        // The arrays hold the default formats: a channel kept in another format is made anew.
        const ChannelInfo& info = current.GetChannel(source.channel);
        const ChannelFormat& format = kDefaultChannelFormats[source.channel];
        if (current.HasChannel(source.channel) && (info.format != format.format || info.dimension != format.dimension))
            forced |= 1u << source.channel;
    }
    const uint32_t vertexCount = static_cast<uint32_t>(positions.size());
    if (vertexCount != current.GetVertexCount() || wanted != current.GetChannelMask() || forced != 0)
    {
        uint32_t layout[kMaxVertexStreams];
        GetStreamsLayout(layout);
        ResizeVertices(vertexCount, wanted, forced, kDefaultChannelFormats, layout);
    }
    // Arrays of other lengths than the positions are tolerated: with 100 positions, 120 normals
    // are cut to 100, and 80 normals fill just the first 80 vertices.
    for (const Source& source : sources)
        CopyIntoChannel(m_Contents->vertexData, source.channel, source.data, source.size,
                        std::min<size_t>(source.count, vertexCount));
}

void Mesh::NarrowStoredIndices(bool otherByteOrder)
{
    // Narrowed to the 16 bits the mesh keeps; a sub-mesh whose indices do not fit is dropped.
    SharedMeshContents& own = *m_Contents;
    // Built up sub-mesh by sub-mesh and swapped in at the end, since the reads still come from the
    // old buffer. Bytes that no sub-mesh uses vanish, and a range shared by two sub-meshes is
    // stored twice.
    dynamic_array<uint8_t> narrowed(kMemVertexData);
    size_t kept = 0;
    for (size_t s = 0; s < own.subMeshes.size(); ++s)
    {
        SubMesh entry = own.subMeshes[s];
        const uint64_t end = static_cast<uint64_t>(entry.firstByte) + static_cast<uint64_t>(entry.indexCount) * 4;
        bool fits = entry.firstByte % 4 == 0 && end <= own.indexBuffer.size();
        const size_t first = narrowed.size();
        // The output grows only after the range has passed, so a corrupt count cannot ask for a
        // huge allocation.
        if (fits)
            narrowed.resize_uninitialized(first + static_cast<size_t>(entry.indexCount) * 2);
        for (uint32_t i = 0; fits && i < entry.indexCount; ++i)
        {
            uint32_t value;
            std::memcpy(&value, own.indexBuffer.data() + entry.firstByte + static_cast<size_t>(i) * 4, 4);
            if (otherByteOrder)
                value = __builtin_bswap32(value);
            // Merely cutting to 16 bits would turn index 70000 into 4464 and draw a wrong vertex.
            // The first value that does not fit ends the loop, and what was written is cut off
            // again below.
            fits = value <= 0xFFFFu;
            const uint16_t v16 = static_cast<uint16_t>(value);
            std::memcpy(narrowed.data() + first + static_cast<size_t>(i) * 2, &v16, 2);
        }
        if (!fits)
        {
            narrowed.resize_uninitialized(first);
            LogMeshError(core::Format("sub-mesh %u has indices that do not fit 16 bits or lie beyond the index "
                                      "buffer; it is dropped",
                                      static_cast<unsigned>(s))
                             .c_str());
            continue;
        }
        // Offsets now count in the narrowed buffer: two sub-meshes of 6 indices at bytes 0 and 24
        // move to 0 and 12.
        entry.firstByte = static_cast<uint32_t>(first);
        own.subMeshes[kept++] = entry;
    }
    own.subMeshes.resize_uninitialized(kept);
    own.indexBuffer.swap(narrowed);
}

void Mesh::DropInvalidSkin()
{
    SharedMeshContents& own = *m_Contents;
    if (own.skin.empty())
        return;
    const size_t vertexCount = own.vertexData.GetVertexCount();
    const char* fault = nullptr;
    if (own.skin.size() != vertexCount)
        fault = "its skin does not have one entry per vertex";
    // The empty fault message doubles as the loop condition, so the first bad entry ends both
    // loops and a single message is logged.
    for (size_t i = 0; fault == nullptr && i < own.skin.size(); ++i)
    {
        for (int b = 0; b < 4 && fault == nullptr; ++b)
        {
            const int32_t bone = own.skin[i].boneIndex[b];
            // Without bind poses there is no bone count to compare with, so only negative bones
            // are refused. The poses are already there, because Transfer passes them before the
            // geometry.
            if (bone < 0 || (!own.bindPoses.empty() && static_cast<size_t>(bone) >= own.bindPoses.size()))
                fault = "its skin names bones it has no bind pose for";
        }
    }
    if (fault == nullptr)
        return;
    LogMeshError((core::string(fault, kMemTempAlloc) + "; the skin is dropped").c_str());
    own.skin.clear();
}

// Brings a mesh just read into a consistent state. The order matters: the index buffer gets whole
// indices, the sub-meshes are checked against it, and only then are vertex ranges tested or
// recomputed, which reads through those indices.
void Mesh::AfterStoredRead()
{
    SharedMeshContents& own = *m_Contents;
    if (m_MeshCompression >= kMeshCompressionLevelCount)
    {
        LogMeshError(core::Format("compression level %u is unknown; level %d is used instead",
                                  static_cast<unsigned>(m_MeshCompression), kMeshCompressionLevelCount - 1)
                         .c_str());
        m_MeshCompression = kMeshCompressionLevelCount - 1;
    }
    if (own.indexBuffer.size() % 2 != 0)
    {
        LogMeshError("the index buffer holds an odd number of bytes; the last one is dropped");
        own.indexBuffer.resize_uninitialized(own.indexBuffer.size() - 1);
    }
    for (SubMesh& entry : own.subMeshes)
    {
        // Zeroed whatever the stored form held, because the checks below do not cover this second
        // index range.
        entry.triangulatedFirstByte = 0;
        entry.triangulatedIndexCount = 0;
    }
    DropInvalidGeometry();
    // Draws take their vertex range from the sub-mesh: it must cover its indices and stay
    // inside the vertices.
    const uint32_t vertexCount = own.vertexData.GetVertexCount();
    for (size_t s = 0; s < own.subMeshes.size(); ++s)
    {
        SubMesh& entry = own.subMeshes[s];
        const uint64_t end = static_cast<uint64_t>(entry.firstVertex) + entry.vertexCount;
        // A range with firstVertex 10 and vertexCount 5 ends at 15, so it covers indices 10 to 14.
        // The 64-bit sum keeps a large start from wrapping past the test.
        bool covered = end <= vertexCount;
        // Ranges of indices were checked above; an empty sub-mesh may start anywhere.
        if (covered && entry.indexCount != 0)
        {
            uint32_t lowest = 0, highest = 0;
            GetIndexBounds(own.GetIndices() + entry.firstByte / 2, entry.indexCount, lowest, highest);
            covered = lowest >= entry.firstVertex && highest < end;
        }
        if (covered)
            continue;
        LogMeshError(core::Format("sub-mesh %u has a vertex range that does not match its indices; it is recomputed",
                                  static_cast<unsigned>(s))
                         .c_str());
        // Also recomputes the box of the sub-mesh; an empty one gets a range of 0 and 0.
        UpdateSubMeshVertexRange(entry);
    }
    DropInvalidSkin();
    RepairStoredBounds();
    ClearDerivedData();
    // Makes the next AwakeFromLoad upload the new geometry.
    m_Flags |= kMeshVerticesDirty | kMeshIndicesDirty;
    m_CollisionData.MarkStale();
}

// ---------------------------------------------------------------------------------------------

Mesh* CreateMeshFromScript()
{
    Mesh* mesh = Object::Produce<Mesh>(0, kMemBaseObject);
    if (mesh == nullptr)
        return nullptr;
    // Follows the order of a loaded object: the fields get their values first, and the after-load
    // then uploads the mesh and gives it its id.
    mesh->Reset();
    mesh->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    return mesh;
}

void RegisterMeshClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &Mesh::InitializeClass;
    Mesh::RegisterClassType(registry, callbacks);
    TypeCallbacks filterCallbacks;
    filterCallbacks.initializer = &MeshFilter::InitializeClass;
    MeshFilter::RegisterClassType(registry, filterCallbacks);
    // The messages are registered together with the classes that send them, the mesh filter's own
    // among them.
    RegisterMessage(kMeshFilterChanged);
    RegisterMessage(kDidModifyMesh);
    RegisterMessage(kDidModifyMeshBounds);
    RegisterMessage(kDidModifyMeshDelete);
}
