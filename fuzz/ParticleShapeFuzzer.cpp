// Feeds arbitrary bytes as a particle system's shape node, then as a mesh the shape caches.
// Byte 0 picks the read of the node: bits 0 to 2 the stored version (0 the streamed read of the
// running form, 1 to 4 the checked read of that older version's tree, 5 to 7 the checked read of
// the running tree). Bytes 1 and 2 give the node's length (little-endian), then the node. What is
// read must hold the clamps and write, read and write again to the same bytes.
// The next byte gives a count of 1 to 16 particles that the read shape places; the rest makes a
// mesh: a vertex count, a byte of channels (position format and dimension or
// none, normals, colours as floats or bytes), the sub-mesh count, then each sub-mesh's topology, index
// count, a shift of its first index past the ones before and its 16-bit indices; what is left
// fills the vertex bytes. Sub-mesh ranges and indices are taken as given, as a decoder would leave
// them. The read shape caches that mesh as a mesh asset: a usable mesh gives triangles whose
// indices lie below its vertex count, sorted by area, with an area lookup within the triangles
// and a colour per used sub-mesh; an unusable one gives no cached mesh and an empty cache. The
// same count of particles is then placed from the mesh shape, in the placement mode and with the
// sub-mesh choice and colours the node asked for: a usable mesh places them from its cache, an
// unusable one leaves them as they are.
// A read may log; it must not crash, leak, hang or touch memory outside its buffers.

#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/SharedMeshContents.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Particles/Testing/ParticleStoredForms.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
const int kStoredVersions = 5;
// Entry v - 1 describes stored version v.
TypeTree* s_Trees[kStoredVersions] = {};

struct Input
{
    const uint8_t* data;
    size_t size;
    size_t at;
    uint8_t Byte() { return at < size ? data[at++] : 0; }
    size_t Left() const { return size - at; }
};

bool ReadStreamed(const uint8_t* data, size_t size, ShapeModule& shape)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    shape.Transfer(transfer);
    const bool ok = !transfer.HasError();
    return transfer.GetCursor().Close() == size && ok;
}

void ReadChecked(const uint8_t* data, size_t size, const TypeTree& tree, ShapeModule& shape)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, tree);
    if (transfer.BeginTransfer("Base", ShapeModule::GetTypeString(), nullptr, false) != 0)
    {
        shape.Transfer(transfer);
        transfer.EndTransfer();
    }
    transfer.EndRead();
}

std::vector<uint8_t> Write(ShapeModule& shape)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    shape.Transfer(transfer);
    FuzzCheck(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

template <class Record> TypeTree* Describe(Record& record)
{
    TypeTree* tree = new TypeTree();
    TypeTreeTransfer transfer(*tree, 0);
    transfer.TransferRoot(record, Record::GetTypeString());
    return tree;
}

bool WithinOrNaN(float v, float low, float high)
{
    return std::isnan(v) || (v >= low && v <= high);
}

void CheckClamped(const ShapeModule& s)
{
    FuzzCheck(s.type >= 0 && s.type < kShapeTypeCount);
    FuzzCheck(s.placementMode >= kPlacementVertex && s.placementMode <= kPlacementTriangle);
    FuzzCheck(WithinOrNaN(s.angle, 0.0f, 90.0f));
    FuzzCheck(s.radius.value >= 0.01f && s.donutRadius >= 0.01f);
    FuzzCheck(WithinOrNaN(s.arc.value, 0.0f, 360.0f));
    FuzzCheck(WithinOrNaN(s.radius.spread, 0.0f, 1.0f) && WithinOrNaN(s.arc.spread, 0.0f, 1.0f));
    FuzzCheck(s.length >= 0.0f && s.randomPositionAmount >= 0.0f);
    FuzzCheck(s.m_Scale.x >= 0.0f && s.m_Scale.y >= 0.0f && s.m_Scale.z >= 0.0f);
    FuzzCheck(WithinOrNaN(s.randomDirectionAmount, 0.0f, 1.0f));
}

// A mesh as the input describes it, its ranges and indices as given.
Mesh* MakeMesh(Input& in)
{
    const uint32_t vertexCount = static_cast<uint32_t>(in.Byte()) + 1u;
    const uint8_t channels = in.Byte();
    static const uint8_t kPositionFormats[4] = {kChannelFormatFloat, kChannelFormatFloat16, kChannelFormatUNorm8,
                                                kChannelFormatFloat};
    const bool withPositions = (channels & 0x80u) == 0u;
    const uint8_t positionDimension = static_cast<uint8_t>(((channels >> 2) & 3u) + 1u);
    uint32_t mask = 0;
    if (withPositions)
        mask |= 1u << kShaderChannelVertex;
    if ((channels & 0x10u) != 0)
        mask |= 1u << kShaderChannelNormal;
    if ((channels & 0x20u) != 0)
        mask |= 1u << kShaderChannelColor;

    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetName("Fuzzed");
    mesh->SetVertexCountAndChannels(vertexCount, mask);
    if (withPositions)
        mesh->SetChannelFormat(kShaderChannelVertex, kPositionFormats[channels & 3u], positionDimension);
    if ((mask & (1u << kShaderChannelColor)) != 0)
        mesh->SetChannelFormat(kShaderChannelColor, (channels & 0x40u) != 0 ? kChannelFormatFloat : kChannelFormatColor,
                               4);

    SharedMeshContents& contents = mesh->GetWritableContents();
    const size_t subMeshCount = (in.Byte() & 3u) + 1u;
    contents.subMeshes.resize_initialized(subMeshCount);
    contents.indexBuffer.clear();
    for (size_t i = 0; i < subMeshCount; ++i)
    {
        SubMesh& range = contents.subMeshes[i];
        range.topology = in.Byte() & 7u;
        range.indexCount = in.Byte();
        const uint32_t shift = in.Byte() & 0x0Fu;
        range.firstByte = static_cast<uint32_t>(contents.indexBuffer.size()) + shift;
        range.firstVertex = 0;
        range.vertexCount = vertexCount;
        range.localAABB = AABB::zero;
        // Only the indices the input holds are stored: a range may run past the index data.
        for (uint32_t k = 0; k < range.indexCount && in.Left() >= 2; ++k)
        {
            contents.indexBuffer.push_back(in.Byte());
            contents.indexBuffer.push_back(in.Byte());
        }
    }
    VertexData& vertices = contents.vertexData;
    if (vertices.GetDataPtr() != nullptr)
    {
        const size_t bytes = vertices.GetDataSize() < in.Left() ? vertices.GetDataSize() : in.Left();
        std::memcpy(vertices.GetDataPtr(), in.data + in.at, bytes);
        in.at += bytes;
    }
    return mesh;
}

// Places count new particles (the last group padded to four in the storage's room) through the
// shape as the emission does.
void Emit(ShapeModule& shape, size_t count)
{
    ParticleMainSettings main;
    ParticlePlaybackState state;
    ParticleStorage storage;
    storage.Enable3DRotation();
    storage.EnableAxisOfRotation();
    const size_t padded = (count + 3) / 4 * 4;
    storage.Reserve(padded);
    storage.Resize(count);
    for (ParticleFloatTriple* t : {&storage.position, &storage.velocity, &storage.rotation, &storage.axisOfRotation})
        for (ParticleFloatArray* a : {&t->x, &t->y, &t->z})
            std::memset(a->data(), 0, padded * sizeof(float));
    const EmissionTiming timing = {0.25f, 0.5f};
    shape.PlaceNewParticles(main, state, storage, timing, Matrix4x4f::identity, 0, true, count);
    FuzzCheck(storage.GetParticleCount() == count);
}

void CheckCache(const ShapeModule& shape, const Mesh& mesh)
{
    if (shape.m_CachedMesh == nullptr)
    {
        FuzzCheck(shape.m_Triangles.empty() && shape.m_SubMeshColors.empty() && shape.m_AreaLookup.empty());
        FuzzCheck(shape.m_TotalTriangleArea == 0.0f && shape.m_MeshData == nullptr);
        return;
    }
    FuzzCheck(shape.m_CachedMesh == &mesh);
    const size_t vertexCount = mesh.GetVertexCount();
    const size_t triangles = shape.m_Triangles.size();
    for (size_t i = 0; i < triangles; ++i)
    {
        const ShapeTriangle& t = shape.m_Triangles[i];
        FuzzCheck(t.index0 < vertexCount && t.index1 < vertexCount && t.index2 < vertexCount);
        FuzzCheck(t.subMeshOrdinal < shape.m_SubMeshColors.size());
        FuzzCheck(t.area >= 0.0f);
        FuzzCheck(i == 0 || shape.m_Triangles[i - 1].area >= t.area);
    }
    FuzzCheck(shape.m_AreaLookup.size() <= 50 && shape.m_AreaLookup.size() <= triangles);
    for (size_t b = 0; b < shape.m_AreaLookup.size(); ++b)
    {
        FuzzCheck(shape.m_AreaLookup[b].firstTriangle <= triangles);
        FuzzCheck(b == 0 || shape.m_AreaLookup[b - 1].firstTriangle <= shape.m_AreaLookup[b].firstTriangle);
    }
    FuzzCheck(shape.m_TotalTriangleArea >= 0.0f);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv, {&RegisterObjectModelClasses, &RegisterMeshClasses});
    ShapeModule current;
    s_Trees[kStoredVersions - 1] = Describe(current);
    for (int version = 1; version < kStoredVersions; ++version)
    {
        StoredShapeModuleOld old;
        old.version = version;
        s_Trees[version - 1] = Describe(old);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3)
        return 0;
    const int version = data[0] & 7;
    size_t nodeSize = static_cast<size_t>(data[1]) | (static_cast<size_t>(data[2]) << 8);
    nodeSize = nodeSize < size - 3 ? nodeSize : size - 3;
    const uint8_t* node = data + 3;

    ShapeModule shape;
    if (version == 0)
        ReadStreamed(node, nodeSize, shape);
    else
        ReadChecked(node, nodeSize, *s_Trees[version <= kStoredVersions ? version - 1 : kStoredVersions - 1], shape);
    shape.CheckConsistency();
    CheckClamped(shape);

    const std::vector<uint8_t> written = Write(shape);
    ShapeModule again;
    FuzzCheck(ReadStreamed(written.data(), written.size(), again));
    FuzzCheck(Write(again) == written);

    Input in{data, size, 3 + nodeSize};
    const size_t count = (in.Byte() & 15u) + 1u;
    Emit(shape, count);

    Mesh* mesh = MakeMesh(in);
    shape.type = kShapeMesh;
    shape.m_Mesh = PPtr<Mesh>(mesh->GetInstanceID());
    shape.AcquireMeshData(Matrix4x4f::identity);
    CheckCache(shape, *mesh);
    FuzzCheck((shape.m_MeshData != nullptr) == (shape.m_CachedMesh != nullptr));
    Emit(shape, count);
    shape.ReleaseMeshData();
    shape.UnlinkMeshUser();
    Object::Delete(mesh);
    return 0;
}
