// Writes the seed corpus of fuzz_particleshape: the shape node of the running form (new, and
// with values off their defaults) for the streamed and the checked read, and the node as
// versions 1 to 4 stored it, each followed by a count of ten particles and a mesh: two triangles in a list of float
// positions with normals and colours; then, with the running node, a strip, a sub-mesh of lines beside a list, an index
// past the vertex count, positions of halves, no positions, and a range past the index data.

#include "Runtime/Particles/Testing/ParticleStoredForms.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

#include <cstring>
#include <string>
#include <vector>

namespace
{
template <class Record> std::vector<uint8_t> Node(Record& record)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    record.Transfer(transfer);
    transfer.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

struct SubMeshSeed
{
    uint8_t topology;
    std::vector<uint16_t> indices;
    uint8_t shift;
};

// channels: bits 0-1 position format (float, half, unorm8, float), bits 2-3 dimension - 1,
// 0x10 normals, 0x20 colours, 0x40 colours as floats, 0x80 no positions.
std::vector<uint8_t> MeshBytes(uint8_t vertices, uint8_t channels, const std::vector<SubMeshSeed>& subMeshes,
                               const std::vector<float>& vertexFloats)
{
    std::vector<uint8_t> bytes = {static_cast<uint8_t>(vertices - 1), channels,
                                  static_cast<uint8_t>(subMeshes.size() - 1)};
    for (const SubMeshSeed& s : subMeshes)
    {
        bytes.push_back(s.topology);
        bytes.push_back(static_cast<uint8_t>(s.indices.size()));
        bytes.push_back(s.shift);
        for (uint16_t index : s.indices)
        {
            bytes.push_back(static_cast<uint8_t>(index & 0xFF));
            bytes.push_back(static_cast<uint8_t>(index >> 8));
        }
    }
    const uint8_t* floats = reinterpret_cast<const uint8_t*>(vertexFloats.data());
    bytes.insert(bytes.end(), floats, floats + vertexFloats.size() * sizeof(float));
    return bytes;
}

std::vector<uint8_t> Seed(uint8_t mode, const std::vector<uint8_t>& node, const std::vector<uint8_t>& mesh)
{
    std::vector<uint8_t> bytes = {mode, static_cast<uint8_t>(node.size() & 0xFF),
                                  static_cast<uint8_t>(node.size() >> 8)};
    bytes.insert(bytes.end(), node.begin(), node.end());
    bytes.insert(bytes.end(), mesh.begin(), mesh.end());
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    StartFuzzedEngine(&argc, &argv);
    // Four vertices of float positions and normals, then colour bytes; two triangles.
    const std::vector<float> square = {0, 0, 0, 0, 0, 1, 1, 0, 0, 0, 0, 1, 0, 1, 0, 0, 0, 1, 1, 1, 0, 0, 0, 1};
    const std::vector<uint8_t> list = MeshBytes(4, 0x08 | 0x10 | 0x20, {{0, {0, 1, 2, 2, 1, 3}, 0}}, square);
    bool ok = true;

    ShapeModule plain;
    ShapeModule full;
    full.type = kShapeMesh;
    full.placementMode = kPlacementTriangle;
    full.m_UseMeshMaterialIndex = true;
    full.m_MeshMaterialIndex = 1;
    full.radius.mode = kMultiModePingPong;
    full.arc.speed.Reset(kMinMaxCurveTwoConstants, 2.0f);
    full.m_Scale = Vector3f(2.0f, 3.0f, 4.0f);
    for (uint8_t mode : {uint8_t(0), uint8_t(5)})
    {
        ok = WriteSeed(folder, "plain-" + std::to_string(mode), Seed(mode, Node(plain), list)) && ok;
        ok = WriteSeed(folder, "full-" + std::to_string(mode), Seed(mode, Node(full), list)) && ok;
    }
    for (int version = 1; version <= 4; ++version)
    {
        StoredShapeModuleOld old;
        old.version = version;
        old.type = version == 4 ? kShapeMesh : kShapeSphereShell;
        old.meshScale = 2.0f;
        old.randomDirection = true;
        ok = WriteSeed(folder, "version" + std::to_string(version),
                       Seed(static_cast<uint8_t>(version), Node(old), list)) &&
             ok;
    }

    const std::vector<uint8_t> node = Node(plain);
    const std::vector<std::pair<const char*, std::vector<uint8_t>>> meshes = {
        {"strip", MeshBytes(4, 0x08, {{1, {0, 0, 1, 2, 3}, 0}}, square)},
        {"lines-beside-a-list", MeshBytes(4, 0x08, {{0, {0, 1, 2}, 0}, {3, {0, 1}, 0}}, square)},
        {"index-past-the-vertices", MeshBytes(4, 0x08, {{0, {0, 1, 9}, 0}}, square)},
        {"half-positions", MeshBytes(4, 0x09, {{0, {0, 1, 2}, 0}}, square)},
        {"no-positions", MeshBytes(4, 0x90, {{0, {0, 1, 2}, 0}}, square)},
        {"range-past-the-indices", MeshBytes(4, 0x08, {{0, {0, 1, 2}, 9}}, square)},
    };
    for (const auto& mesh : meshes)
        ok = WriteSeed(folder, mesh.first, Seed(5, node, mesh.second)) && ok;
    return ok ? 0 : 1;
}
