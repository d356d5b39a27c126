// Feeds arbitrary bytes as the stored form of a compressed mesh record and decodes it. The first
// byte picks the read and the output: bit 0 the checked read (through the tree the record
// describes) instead of the streamed one, bit 1 the split stream layout instead of the single
// one. A decoded mesh must agree with its record (vertex count, index count, skin one per vertex
// or none), and compressing it again must give a record that decodes to the same counts and
// channels. A refused record must leave the output as it was. A read or decode may log; it must
// not crash, touch memory outside its buffers or allocate what the record does not justify.

#include "Runtime/Meshes/CompressedMesh.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

namespace
{
TypeTree* s_RecordTree = nullptr;

void ReadStreamed(const uint8_t* data, size_t size, CompressedMesh& record)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    record.Transfer(transfer);
    transfer.GetCursor().Close();
}

void ReadChecked(const uint8_t* data, size_t size, CompressedMesh& record)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, *s_RecordTree);
    transfer.BeginTransfer("Base", "CompressedMesh", nullptr, false);
    record.Transfer(transfer);
    transfer.EndTransfer();
    transfer.EndRead();
}

// What a decoded mesh must show of the record it came from.
void CheckAgainstRecord(const CompressedMesh& record, const DecompressedMesh& mesh)
{
    const uint32_t vertexCount = record.m_Vertices.m_NumItems / 3;
    FuzzCheck(vertexCount <= 65535);
    FuzzCheck(mesh.vertexData.GetVertexCount() == vertexCount);
    FuzzCheck(mesh.indices.size() == record.m_Triangles.m_NumItems);
    FuzzCheck(mesh.skin.empty() || mesh.skin.size() == vertexCount);
    FuzzCheck(mesh.vertexData.HasChannel(kShaderChannelVertex) == (vertexCount != 0));
    if (vertexCount != 0)
        FuzzCheck(mesh.vertexData.GetDataPtr() != nullptr);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    s_RecordTree = new TypeTree();
    CompressedMesh record;
    TypeTreeTransfer describe(*s_RecordTree, 0);
    describe.TransferRoot(record, "CompressedMesh");
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size == 0)
        return 0;
    const uint8_t mode = data[0];
    CompressedMesh record;
    if (mode & 1)
        ReadChecked(data + 1, size - 1, record);
    else
        ReadStreamed(data + 1, size - 1, record);
    const uint32_t* layout = (mode & 2) ? kSplitStreamLayout : kSingleStreamLayout;

    DecompressedMesh mesh;
    mesh.indices.push_back(0xBEEF);
    if (!record.Decompress(layout, mesh, 0))
    {
        FuzzCheck(mesh.indices.size() == 1 && mesh.indices[0] == 0xBEEF);
        FuzzCheck(mesh.vertexData.GetVertexCount() == 0 && mesh.skin.empty());
        return 0;
    }
    CheckAgainstRecord(record, mesh);

    // What the encoder makes of any mesh, the decoder takes.
    CompressedMeshSource source;
    source.vertexData = &mesh.vertexData;
    source.indices = mesh.indices.data();
    source.indexCount = mesh.indices.size();
    source.skin = mesh.skin.data();
    source.skinCount = mesh.skin.size();
    CompressedMesh again;
    again.Compress(source, kMeshCompressionBits[1 + mode / 4 % 3]);
    FuzzCheck(again.IsConsistent());
    DecompressedMesh decodedAgain;
    FuzzCheck(again.Decompress(layout, decodedAgain, 0));
    CheckAgainstRecord(again, decodedAgain);
    FuzzCheck(decodedAgain.vertexData.GetVertexCount() == mesh.vertexData.GetVertexCount());
    FuzzCheck(decodedAgain.indices.size() == mesh.indices.size());
    FuzzCheck(decodedAgain.skin.size() == mesh.skin.size());
    // The vertex data of no vertices has no channels to compress, and gives none back.
    if (mesh.vertexData.GetVertexCount() != 0)
        FuzzCheck(decodedAgain.vertexData.GetChannelMask() == mesh.vertexData.GetChannelMask());
    for (size_t i = 0; i < mesh.indices.size(); ++i)
        FuzzCheck(decodedAgain.indices[i] == mesh.indices[i]);
    return 0;
}
