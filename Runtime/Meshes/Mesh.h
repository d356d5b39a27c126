#pragma once
// Mesh: the asset that holds a shape's vertex positions and its sub-meshes' indices, as far as
// collision geometry needs them (the rendering side of meshes comes with the meshes subsystem).
// Indices are stored as bytes in the mesh's index format: 16-bit, or 32-bit for meshes of more
// than 65 535 vertices; readers get them widened to 32 bits, never wrapped.
//
// Every mesh carries a MeshCollisionCache: the shared physics meshes cooked once from its data
// and used by every mesh collider whose scale needs no baking. The physics layer installs the
// hooks that cook and release them (SetMeshCollisionHooks); without hooks the cache stays empty.
// Objects that depend on the mesh's data (mesh colliders) link themselves into its user list and
// receive "OnDidModifyMesh" after a data change and "OnDidModifyMeshDelete" when the mesh goes.
//
// Stored form, version 1, after the NamedObject part: "m_SubMeshes" (SubMesh.h),
// "m_IndexFormat" (0 16-bit, 1 32-bit), "m_IndexBuffer" (bytes), "m_Vertices" (Vector3f
// positions), "m_IsReadable", "m_KeepVertices", "m_MeshUsageFlags",
// "m_BakedConvexCollisionMesh" and "m_BakedTriangleCollisionMesh" (cooked physics streams, may
// be empty). A read that finds sub-meshes reaching past the index buffer drops them with an error
// naming the mesh.
//
// Threads: main thread, except the threaded after-load, which may prebake the shared physics
// meshes on a loading thread (the physics hooks serialise their cooking).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Meshes/SubMesh.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>

class Mesh;

enum MeshIndexFormat : int32_t
{
    kMeshIndexFormat16 = 0,
    kMeshIndexFormat32 = 1,
};

// Bits of m_MeshUsageFlags: shared physics meshes to make as soon as the mesh is loaded.
enum MeshUsageFlags : int32_t
{
    kMeshUsagePrebakeConvex = 0x2,
    kMeshUsagePrebakeTriangles = 0x4,
};

// What the physics layer does for the collision cache. Kit meshes are opaque here.
struct MeshCollisionHooks
{
    // Cooks a shared kit mesh from the mesh's data; null when the mesh cannot be cooked.
    void* (*cook)(Mesh& mesh, bool convex);
    // Creates a kit mesh from stored cooked bytes; null when the bytes are refused.
    void* (*createFromData)(const uint8_t* bytes, size_t size, bool convex);
    void (*release)(void* kitMesh, bool convex);
};
// Main thread, at start-up and shutdown; the hooks are kept by pointer. Null removes them.
void SetMeshCollisionHooks(const MeshCollisionHooks* hooks);
const MeshCollisionHooks* GetMeshCollisionHooks();

class MeshCollisionCache
{
public:
    MeshCollisionCache() = default;
    MeshCollisionCache(const MeshCollisionCache&) = delete;
    MeshCollisionCache& operator=(const MeshCollisionCache&) = delete;

    // The shared kit meshes, cooked on first use; null when the mesh cannot be cooked.
    void* GetTriangleMesh(Mesh& mesh);
    void* GetConvexMesh(Mesh& mesh);
    // Already made, or null; never cooks.
    void* PeekTriangleMesh() const { return m_TriangleMesh; }
    void* PeekConvexMesh() const { return m_ConvexMesh; }
    void PrebakeFromUsageFlags(Mesh& mesh);
    // The mesh's data changed after a shared mesh was made: colliders cook their own from now on.
    void MarkModified();
    bool IsModified() const { return m_Modified; }
    // Takes ownership of a kit mesh made from stored bytes, releasing one already held.
    void Adopt(void* kitMesh, bool convex);
    void Release();

private:
    void* m_ConvexMesh = nullptr;
    void* m_TriangleMesh = nullptr;
    bool m_Modified = false;
};

// Membership of an object in a mesh's user list (circular, the mesh holds the sentinel).
struct MeshUserNode
{
    MeshUserNode* prev = nullptr;
    MeshUserNode* next = nullptr;
    Object* owner = nullptr;

    bool IsLinked() const { return prev != nullptr; }
    void Unlink();
};

class Mesh : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Mesh, NamedObject)
    VIREL_DECLARE_SERIALIZE(Mesh)
    static constexpr int32_t kPersistentTypeID = 43;
    static constexpr int kSerializedVersion = 1;

    Mesh(MemoryLabel label, ObjectCreationMode mode);
    ~Mesh() override;

    static void InitializeClass();

    void Reset() override;
    void AwakeFromLoadThreaded() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    bool HasAssetClassFlag() const override { return true; }

    // Replaces the positions; the sub-meshes are kept.
    void SetVertices(const Vector3f* positions, size_t count);
    // Replaces the indices of sub-mesh 'index' (added when it is the next one). The index format
    // becomes 32-bit when a value does not fit 16 bits; 16-bit data are widened then.
    void SetIndices(size_t subMesh, const uint32_t* indices, size_t count, MeshTopology topology);
    // Stores the index format, converting the stored indices.
    void SetIndexFormat(MeshIndexFormat format);
    // Drops the CPU copy of the vertex data, as an upload-only mesh does.
    void DiscardVertexData();

    size_t GetVertexCount() const { return m_Vertices.size(); }
    bool HasVertexData() const { return m_KeepVertices; }
    const dynamic_array<Vector3f>& GetVertexPositions() const { return m_Vertices; }
    size_t GetSubMeshCount() const { return m_SubMeshes.size(); }
    const SubMesh& GetSubMesh(size_t index) const { return m_SubMeshes[index]; }
    MeshIndexFormat GetIndexFormat() const { return static_cast<MeshIndexFormat>(m_IndexFormat); }
    // The sub-mesh's indices, widened to 32 bits; false when it has none.
    bool GetSubMeshIndices(size_t subMesh, dynamic_array<uint32_t>& out) const;
    // Primitives over all sub-meshes by their topologies.
    uint32_t GetPrimitiveCount() const;

    bool IsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    int32_t GetMeshUsageFlags() const { return m_MeshUsageFlags; }
    void SetMeshUsageFlags(int32_t flags) { m_MeshUsageFlags = flags; }
    // The object named in messages about this mesh (its hierarchy path); 0 for none.
    int32_t GetOwnerInstanceID() const { return m_OwnerInstanceID; }
    void SetOwnerInstanceID(int32_t id) { m_OwnerInstanceID = id; }

    MeshCollisionCache& GetCollisionCache() { return m_CollisionCache; }
    void* GetSharedTriangleMesh() { return m_CollisionCache.GetTriangleMesh(*this); }
    void* GetSharedConvexMesh() { return m_CollisionCache.GetConvexMesh(*this); }

    // User list: linking moves the node from any other mesh's list to this one's head.
    void AddUser(MeshUserNode& node);
    // Sends the message to every user's game object component (the users are components).
    void SendMessageToUsers(const MessageDescriptor& message);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    void DataChanged();
    void DropBrokenSubMeshes();

    dynamic_array<SubMesh> m_SubMeshes;
    dynamic_array<uint8_t> m_IndexBuffer;
    dynamic_array<Vector3f> m_Vertices;
    dynamic_array<uint8_t> m_BakedConvex;
    dynamic_array<uint8_t> m_BakedTriangles;
    int32_t m_IndexFormat;
    int32_t m_MeshUsageFlags;
    int32_t m_OwnerInstanceID;
    bool m_IsReadable;
    bool m_KeepVertices;
    MeshCollisionCache m_CollisionCache;
    MeshUserNode m_Users;
};

extern MessageDescriptor kDidModifyMesh;       // "OnDidModifyMesh"
extern MessageDescriptor kDidModifyMeshDelete; // "OnDidModifyMeshDelete"

template <typename TransferFunction> void Mesh::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_SubMeshes, "m_SubMeshes");
    transfer.Transfer(m_IndexFormat, "m_IndexFormat");
    transfer.Transfer(m_IndexBuffer, "m_IndexBuffer");
    transfer.Align();
    transfer.Transfer(m_Vertices, "m_Vertices");
    transfer.Transfer(m_IsReadable, "m_IsReadable");
    transfer.Transfer(m_KeepVertices, "m_KeepVertices");
    transfer.Align();
    transfer.Transfer(m_MeshUsageFlags, "m_MeshUsageFlags");
    transfer.Transfer(m_BakedConvex, "m_BakedConvexCollisionMesh");
    transfer.Align();
    transfer.Transfer(m_BakedTriangles, "m_BakedTriangleCollisionMesh");
    transfer.Align();
    if (transfer.IsReading())
        DropBrokenSubMeshes();
}

// Registers Mesh and MeshFilter with their messages.
void RegisterMeshClasses(TypeRegistry& registry);
