#pragma once
// Mesh: the triangle-mesh asset. Its geometry (vertex data, 16-bit indices cut into sub-meshes,
// bind poses, skin weights) lives in a reference-counted SharedMeshContents that render jobs,
// skinning and the render thread retain while they read it; every change first makes the
// contents unshared (UnshareMeshData), so a retained snapshot never changes. Edits only set
// dirty bits; the device buffers (MeshBuffers) are created or updated lazily: after loading,
// before a dirty mesh is drawn (UploadIfDirty) and when draw buffers are asked for. A mesh that
// is not readable drops its CPU copy after the first upload, unless told to keep its vertices or
// indices or it is skinned.
//
// Users: components that draw or use the mesh link a MeshUserNode into its user list and receive
// "OnDidModifyMesh" after a data change, "OnDidModifyMeshBounds" after a bounds change and
// "OnDidModifyMeshDelete" when the mesh goes; a user may unlink itself while it handles one.
// Transient renderers register an AssetUser instead and hear of deletion and bounds changes.
//
// Every mesh carries a MeshCollisionData: the shared physics meshes made once from its data (or
// from the cooked bytes stored with it) and used by every mesh collider whose scale needs no
// baking. They are made and released through the physics interface; without one they stay empty.
//
// Geometry read from a file or given by a script is checked before anything reads it: sub-mesh
// ranges must lie inside the index buffer and their indices below the vertex count, blend-shape
// vertices must name existing vertices; an invalid sub-mesh or blend shape is dropped with an
// error naming the mesh.
//
// Stored form "Mesh", version 8, after the NamedObject part: "m_SubMeshes" (SubMesh.h), "m_Shapes"
// (BlendShapeData), "m_BindPose", "m_BoneNameHashes", "m_RootBoneNameHash", "m_MeshCompression"
// (UInt8), "m_IsReadable", "m_KeepVertices", "m_KeepIndices" (then aligned), the plain geometry
// "m_IndexBuffer" (bytes of 16-bit indices), "m_Skin" (BoneWeights4) and "m_VertexData", the
// compressed geometry "m_CompressedMesh" (CompressedMesh.h), "m_LocalAABB", "m_MeshUsageFlags" and
// the cooked physics bytes "m_BakedConvexCollisionMesh" and "m_BakedTriangleCollisionMesh". A mesh
// of compression level 0, or written with kTransferPlainMeshFields, holds its geometry in the plain
// fields and an empty record; any other level holds empty plain fields and the record. Colours
// are always stored in their stored order. The cooked bytes are never written; read ones become
// the shared physics meshes (when none is made yet).
// The checked read also takes files of the other byte order (indices and vertex bytes swapped),
// older trees whose vertices are separate arrays ("m_Vertices", "m_UV", "m_UV1", "m_Tangents",
// "m_Normals", "m_Colors"; versions up to 5, which includes this engine's first form, whose
// "m_IndexFormat" 1 marks 32-bit indices, narrowed on read) and sub-meshes of version 1.
// What was read is checked before anything uses it: sub-meshes and blend shapes as above, a skin
// of another count than the vertices or with bone indices outside the bind poses is dropped, a
// sub-mesh vertex range outside the vertices is recomputed, a mesh or sub-mesh box with a negative
// or non-finite extent or centre is recomputed from the vertices, an unknown compression level
// becomes the strongest; each repair is logged.
//
// Threads: main thread, except the threaded after-load, which may prebake the shared physics
// meshes on a loading thread (the physics interface serialises its cooking).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Meshes/SubMesh.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>

class GfxDevice;
class Mesh;
class MeshVertexFormat;
class VertexDeclaration;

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

// Bits of the mesh's flags byte.
enum MeshFlags : uint8_t
{
    kMeshVerticesDirty = 1 << 0,
    kMeshIndicesDirty = 1 << 1,
    kMeshBufferUpdatable = 1 << 2,  // copied into every buffer's update mode
    kMeshBufferSecondFlag = 1 << 3, // copied into every buffer description; set on canvas meshes
    kMeshColorsInDeviceOrder = 1 << 4,
};

class MeshCollisionData
{
public:
    MeshCollisionData() = default;
    MeshCollisionData(const MeshCollisionData&) = delete;
    MeshCollisionData& operator=(const MeshCollisionData&) = delete;

    // The shared kit meshes, made on first request; null when the mesh cannot be cooked.
    void* GetTriangleMesh(Mesh& mesh);
    void* GetConvexMesh(Mesh& mesh);
    // Already made, or null; never cooks.
    void* PeekTriangleMesh() const { return m_TriangleMesh; }
    void* PeekConvexMesh() const { return m_ConvexMesh; }
    void PrebakeFromUsageFlags(Mesh& mesh);
    // The mesh's data changed after a shared mesh was made: colliders cook their own from now on.
    void MarkStale();
    bool IsStale() const { return m_Stale; }
    // Reads the kit mesh from stored cooked bytes unless one is made already or there are none.
    void CreateFromBakedBytes(const dynamic_array<uint8_t>& bytes, bool convex);
    // The triangle mesh, then the convex one.
    void Release();

private:
    void* m_ConvexMesh = nullptr;
    void* m_TriangleMesh = nullptr;
    bool m_Stale = false;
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

// A transient renderer drawing an asset: told when the asset goes and when its bounds change.
class AssetUser
{
public:
    virtual void OnAssetDeleted() = 0;
    virtual void OnAssetBoundsChanged() = 0;

protected:
    ~AssetUser() = default;
};

struct AssetUserNode
{
    AssetUserNode* prev = nullptr;
    AssetUserNode* next = nullptr;
    AssetUser* user = nullptr;

    bool IsLinked() const { return prev != nullptr; }
    void Unlink();
};

struct BlendShapeVertex
{
    Vector3f vertex;
    Vector3f normal;
    Vector3f tangent;
    uint32_t index;

    static const char* GetTypeString() { return "BlendShapeVertex"; }
    static constexpr bool kStoredAsInMemory = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vertex, "vertex");
        transfer.Transfer(normal, "normal");
        transfer.Transfer(tangent, "tangent");
        transfer.Transfer(index, "index");
    }
};

struct MeshBlendShape
{
    uint32_t firstVertex;
    uint32_t vertexCount;
    bool hasNormals;
    bool hasTangents;

    static const char* GetTypeString() { return "MeshBlendShape"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstVertex, "firstVertex");
        transfer.Transfer(vertexCount, "vertexCount");
        transfer.Transfer(hasNormals, "hasNormals");
        transfer.Transfer(hasTangents, "hasTangents");
        transfer.Align();
    }
};

struct MeshBlendShapeChannel
{
    core::string name;
    uint32_t nameHash;
    int32_t frameIndex;
    int32_t frameCount;

    static const char* GetTypeString() { return "MeshBlendShapeChannel"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(name, "name");
        transfer.Transfer(nameHash, "nameHash");
        transfer.Transfer(frameIndex, "frameIndex");
        transfer.Transfer(frameCount, "frameCount");
    }
};

struct BlendShapeData
{
    BlendShapeData();
    dynamic_array<BlendShapeVertex> vertices;
    dynamic_array<MeshBlendShape> shapes;
    dynamic_array<MeshBlendShapeChannel> channels;
    dynamic_array<float> fullWeights;

    static const char* GetTypeString() { return "BlendShapeData"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(vertices, "vertices");
        transfer.Align();
        transfer.Transfer(shapes, "shapes");
        transfer.Align();
        transfer.Transfer(channels, "channels");
        transfer.Align();
        transfer.Transfer(fullWeights, "fullWeights");
        transfer.Align();
    }
};

// Transfer option: a compressed mesh transfers its plain fields (and an empty record). It is the
// option cloning sets, so a cloned mesh copies its geometry without loss.
constexpr uint32_t kTransferPlainMeshFields = kTransferNoComponentLinks;

// What a draw needs of a mesh: its index buffer, up to four streams and the declaration.
struct MeshBufferSet
{
    GfxBuffer* indexBuffer = nullptr;
    int streamCount = 0;
    GfxVertexStream streams[kMaxVertexStreams] = {};
    VertexDeclaration* declaration = nullptr;

    void Clear() { *this = MeshBufferSet(); }
};

enum MeshBufferOptions : uint32_t
{
    kMeshBuffersNoDefaultStreams = 1 << 0, // no default-value streams, no declaration
    kMeshBuffersAppend = 1 << 1,           // keep the set's index buffer and streams, append to them
};

class Mesh : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(Mesh, NamedObject)
    VIREL_DECLARE_SERIALIZE(Mesh)
    static constexpr int32_t kPersistentTypeID = 43;
    static constexpr int kSerializedVersion = 8;

    Mesh(MemoryLabel label, ObjectCreationMode mode);
    ~Mesh() override;

    static void InitializeClass();
    static void CleanupClass();

    void Reset() override;
    void AwakeFromLoadThreaded() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;
    bool HasAssetClassFlag() const override { return true; }

    // --- geometry edits (MeshEditing.cpp) ---
    // Each edit works on unshared contents (a held snapshot keeps the old geometry), records what
    // changed in the flags and tells the users. A refused edit logs an error and leaves the mesh
    // as it was.

    // Replaces the positions; the vertex count follows. At most 65535 vertices, and not fewer
    // than an index references. Other channels keep their values for the vertices that stay;
    // added vertices get zeros (white colours). The bounds are recomputed when the count changed.
    // False when refused.
    bool SetVertices(const Vector3f* positions, size_t count);
    // One value per vertex, or null (or a count of 0) to remove the channel; another count than
    // the vertex count is refused. None of them touches the bounds.
    void SetNormals(const Vector3f* normals, size_t count);
    void SetTangents(const Vector4f* tangents, size_t count);
    // Texture-coordinate set 0-3 of 1-4 floats a vertex; another set or dimension is ignored.
    void SetUv(int set, const float* values, int dimension, size_t count);
    void SetColors32(const ColorRGBA32* colors, size_t count);
    void SetColors(const ColorRGBA* colors, size_t count);
    // Tightly packed values in the channel's default format (floats, colour bytes), through the
    // channel's setter; false when refused.
    bool SetChannelData(int channel, const void* data, size_t count);

    enum SetIndicesOptions : uint32_t
    {
        kIndices16Bit = 1 << 0,             // the indices are 16-bit, else 32-bit
        kIndicesKeepSubMeshBounds = 1 << 5, // the sub-mesh's bounds are not recalculated
    };
    // Replaces the indices of an existing sub-mesh; the sub-meshes after it move with the index
    // buffer. Refused: a null array with a count, a sub-mesh out of range, triangles not in
    // threes, an index not below the vertex count.
    bool SetIndices(const void* indices, size_t count, size_t subMesh, MeshTopology topology, uint32_t options);
    // The checks of SetIndices that do not depend on the sub-mesh, logged the same way.
    bool CheckIndexValues(const void* indices, size_t count, MeshTopology topology, uint32_t options) const;
    bool SetTriangles(const uint32_t* indices, size_t count, size_t subMesh, MeshTopology topology,
                      bool recalculateBounds);
    // Engine code building a mesh: 32-bit indices for sub-mesh 'subMesh', which may also be the
    // next one (added, and dropped again when the indices are refused).
    bool SetIndices(size_t subMesh, const uint32_t* indices, size_t count, MeshTopology topology);
    // The sub-mesh's indices widened to 32 bits; out of range: logged, the output stays empty.
    void GetIndices(size_t subMesh, dynamic_array<int32_t>& out) const;
    // More sub-meshes start empty at the end of the index buffer; fewer cut the buffer where the
    // first dropped one starts. No change is recorded.
    void SetSubMeshCount(size_t count, bool recalculateBoundsWhenGrowing = false);
    void RecalculateSubMeshVertexRange(size_t subMesh);
    // Skin weights, one per vertex (or none); bind poses, one per bone.
    bool SetBoneWeights(const BoneWeights4* weights, size_t count);
    void SetBindPoses(const Matrix4x4f* poses, size_t count);
    // Replaces the blend shapes; invalid shapes are dropped (logged), see the file comment.
    void SetBlendShapes(const BlendShapeData& shapes);
    void SetBounds(const AABB& bounds);
    // The bounds of every position and of every blend shape at full weight, then each sub-mesh's
    // bounds; the users and observers hear of it.
    void RecalculateBounds();
    void RecalculateSubMeshBounds(size_t subMesh);
    // Empties the geometry, the sub-meshes (one empty one stays), the blend shapes and the skin;
    // with keepVertexLayout the channels stay (for no vertices). Bounds, bind poses and bone
    // name hashes stay.
    void Clear(bool keepVertexLayout);
    // The vertex count and exactly the channels of the mask (new ones in their default formats).
    void SetVertexCountAndChannels(uint32_t count, uint32_t channelMask);
    // This mesh becomes the source (which may be this mesh) with its positions, normals and
    // tangents transformed by the matrix; the bounds are the source's, untransformed.
    void CopyTransformed(const Mesh& source, const Matrix4x4f& matrix);
    // Reverses the byte order of every 16-bit index.
    void SwapIndexBytes();

    // --- vertex layout ---
    void GetStreamsLayout(uint32_t streamMasks[kMaxVertexStreams]) const;
    void EnsureDefaultChannel(int channel);
    void SetChannelFormat(int channel, uint8_t format, uint8_t dimension);
    void RemoveChannel(int channel);
    void ResizeVertices(uint32_t vertexCount, uint32_t wanted, uint32_t forced,
                        const ChannelFormat formats[kShaderChannelCount],
                        const uint32_t streamLayout[kMaxVertexStreams]);

    // --- reading ---
    size_t GetVertexCount() const { return m_Contents->vertexData.GetVertexCount(); }
    // Whether the CPU vertex bytes are here (a non-readable mesh may have dropped them).
    bool HasVertexData() const { return m_Contents->vertexData.GetDataPtr() != nullptr && GetVertexCount() > 0; }
    const VertexData& GetVertexData() const { return m_Contents->vertexData; }
    const SharedMeshContents& GetContents() const { return *m_Contents; }
    size_t GetSubMeshCount() const { return m_Contents->subMeshes.size(); }
    const SubMesh& GetSubMesh(size_t index) const { return m_Contents->subMeshes[index]; }
    const uint16_t* GetSubMeshIndexPointer(size_t subMesh) const;
    // The sub-mesh's indices, widened to 32 bits; false when it has none.
    bool GetSubMeshIndices(size_t subMesh, dynamic_array<uint32_t>& out) const;
    uint32_t GetIndexCount() const { return m_Contents->GetIndexCount(); }
    // Positions as float x 3 into room for the vertex count; false without vertex bytes.
    bool ExtractPositions(Vector3f* out) const;
    // Colours as 4 bytes per vertex; false without a colour channel.
    bool GetColors32(uint32_t* out) const;
    // One channel of every vertex packed in the given format (converted when stored otherwise) into
    // room for the vertex count; false without vertex bytes or without the channel.
    bool CopyChannel(int channel, ChannelFormat format, void* out) const;
    // Primitives over all sub-meshes by their topologies.
    uint32_t GetPrimitiveCount() const;
    // The skin as 1, 2 or 4 bones a vertex (BoneWeights4*, BoneWeights2* or int*); null when
    // not skinned or for another count.
    const void* GetSkinInfluence(int bonesPerVertex);
    const dynamic_array<BoneWeights4>& GetBoneWeights() const { return m_Contents->skin; }
    const dynamic_array<Matrix4x4f>& GetBindPoses() const { return m_Contents->bindPoses; }
    const BlendShapeData& GetBlendShapes() const { return m_Shapes; }
    const AABB& GetBounds() const { return m_LocalAABB; }
    uint32_t GetRootBoneNameHash() const { return m_RootBoneNameHash; }
    void SetRootBoneNameHash(uint32_t hash) { m_RootBoneNameHash = hash; }
    const dynamic_array<uint32_t>& GetBoneNameHashes() const { return m_BoneNameHashes; }
    void SetBoneNameHashes(const uint32_t* hashes, size_t count) { m_BoneNameHashes.assign(hashes, hashes + count); }

    bool IsReadable() const { return m_IsReadable; }
    bool GetIsReadable() const { return m_IsReadable; }
    void SetIsReadable(bool readable) { m_IsReadable = readable; }
    bool GetKeepVertices() const { return m_KeepVertices; }
    void SetKeepVertices(bool keep) { m_KeepVertices = keep; }
    bool GetKeepIndices() const { return m_KeepIndices; }
    void SetKeepIndices(bool keep) { m_KeepIndices = keep; }
    int32_t GetMeshUsageFlags() const { return m_MeshUsageFlags; }
    void SetMeshUsageFlags(int32_t flags) { m_MeshUsageFlags = flags; }
    uint8_t GetMeshCompression() const { return m_MeshCompression; }
    void SetMeshCompression(uint8_t level) { m_MeshCompression = level; }
    uint8_t GetFlags() const { return m_Flags; }
    void SetFlagBits(uint8_t bits, bool on) { m_Flags = on ? (m_Flags | bits) : (m_Flags & ~bits); }
    uint32_t GetMeshID() const { return m_MeshID; }
    // The object named in messages about this mesh (its hierarchy path); 0 for none.
    int32_t GetOwnerInstanceID() const { return m_OwnerInstanceID; }
    void SetOwnerInstanceID(int32_t id) { m_OwnerInstanceID = id; }

    // --- sharing ---
    // Gives the mesh its own contents when anyone else holds them.
    void UnshareMeshData();
    // The mesh's own contents (unshared first), for a decoder that replaces them whole; the
    // caller marks what it changed.
    SharedMeshContents& GetWritableContents()
    {
        UnshareMeshData();
        return *m_Contents;
    }
    // One more reference each; the caller releases it.
    SharedMeshContents* RetainSharedMeshContents() const;
    MeshBuffers* RetainMeshBuffers() const;
    const MeshBuffers& GetMeshBuffersRecord() const { return *m_Buffers; }

    // --- physics ---
    MeshCollisionData& GetCollisionData() { return m_CollisionData; }
    void* GetTriangleCollisionMesh() { return m_CollisionData.GetTriangleMesh(*this); }
    void* GetConvexCollisionMesh() { return m_CollisionData.GetConvexMesh(*this); }

    // --- users ---
    // Linking moves the node from any other mesh's list to this one's head.
    void AddUser(MeshUserNode& node);
    void AddObserver(AssetUserNode& node);
    // Sends the message, with the mesh as its data, to every user's component.
    void SendMessageToUsers(const MessageDescriptor& message);
    // Records a change of the channels in the mask and/or the indices and tells the users.
    void MarkModified(uint32_t channelMask, bool indicesChanged);
    void ClearDerivedData();

    // --- device side ---
    // Creates or updates the device buffers from the CPU geometry.
    void UploadMeshData();
    // Uploads when the vertices or indices changed since the last upload.
    void UploadIfDirty()
    {
        if ((m_Flags & (kMeshVerticesDirty | kMeshIndicesDirty)) != 0)
            UploadMeshData();
    }
    // Fills the set with the buffers for a draw of the requested channels (with the streams of
    // an extra mesh after this one's); false when the mesh has nothing to draw.
    bool GetMeshBuffers(MeshBufferSet& out, uint32_t channelMask, const Mesh* additionalStreams = nullptr,
                        uint32_t options = 0);
    // The range a draw of the sub-mesh uses; quads (without tessellation) and strips (with it)
    // draw their triangulated range.
    GfxDrawRange GetSubMeshDrawRange(size_t subMesh, bool tessellation) const;
    // Converts channels whose format the device cannot read to floats.
    void MakeFormatsDeviceCompatible();
    void RestoreColorOrder(bool convert);
    void ApplyDeviceColorOrder(bool convert);
    // Deletes the device buffers; the next upload makes them again.
    void ReleaseGpuBuffers();
    void ReleaseAuxiliaryBuffers();

    // The stored form (the file comment); defined with the transfer kinds in Mesh.cpp.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    // Fields 10-13 of the stored form (plain and compressed geometry), per transfer kind.
    void TransferGeometry(BinaryWriteTransfer& transfer);
    void TransferGeometry(BinaryReadTransfer& transfer);
    void TransferGeometry(CheckedReadTransfer& transfer);
    void TransferGeometry(TypeTreeTransfer& transfer);
    void TransferGeometry(RemapTransfer& transfer);
    // Reads the separate vertex arrays of the older stored trees into the vertex data.
    void ReadOlderVertexArrays(CheckedReadTransfer& transfer);
    bool TransfersPlainGeometry(uint32_t transferFlags) const;
    // The 32-bit indices of this engine's first stored form, narrowed to 16 bits.
    void NarrowStoredIndices(bool otherByteOrder);
    // Checks and repairs what a read stored, then marks everything changed (see the file comment).
    void AfterStoredRead();
    void DropInvalidSkin();
    // Recomputes from the vertices, with a warning, a stored mesh or sub-mesh box whose extent is
    // negative or whose numbers are not finite (MeshEditing.cpp).
    void RepairStoredBounds();
    // Drops sub-meshes with ranges past the index buffer or indices at or past the vertex count,
    // and blend shapes naming vertices that do not exist, each with an error.
    void DropInvalidGeometry();
    void DropInvalidBlendShapes();
    void LogMeshError(const char* message) const;
    // The edits' shared steps (MeshEditing.cpp).
    bool SetAttributeChannel(int channel, ChannelFormat format, const void* values, size_t count);
    void ReplaceSubMeshIndices(size_t subMesh, size_t count, const void* indices, MeshTopology topology,
                               uint32_t options);
    void ComputeBounds();
    void UpdateSubMeshVertexRange(SubMesh& subMesh) const;

    SharedMeshContents* m_Contents;
    MeshBuffers* m_Buffers;
    uint8_t m_MeshCompression;
    bool m_IsReadable;
    bool m_KeepVertices;
    bool m_KeepIndices;
    uint8_t m_Flags;
    AABB m_LocalAABB;
    BlendShapeData m_Shapes;
    dynamic_array<uint32_t> m_BoneNameHashes;
    dynamic_array<uint8_t> m_GeometryCache; // emptied by every change of positions or indices
    uint32_t m_RootBoneNameHash;
    GfxBuffer* m_AuxiliaryBuffers[3];
    MeshCollisionData m_CollisionData;
    int32_t m_MeshUsageFlags;
    uint32_t m_MeshID;
    MeshUserNode m_Users;
    AssetUserNode m_Observers;
    int32_t m_OwnerInstanceID;
};

// The channels' names in messages: "vertices", "normals", "colors", "uv" to "uv4", "tangents".
extern const char* const kChannelNames[kShaderChannelCount];

extern MessageDescriptor kDidModifyMesh;       // "OnDidModifyMesh"
extern MessageDescriptor kDidModifyMeshBounds; // "OnDidModifyMeshBounds"
extern MessageDescriptor kDidModifyMeshDelete; // "OnDidModifyMeshDelete"

// The mesh a script's "new Mesh()" makes: registered, reset and given its after-load call.
Mesh* CreateMeshFromScript();

// Registers Mesh and MeshFilter with their messages.
void RegisterMeshClasses(TypeRegistry& registry);
