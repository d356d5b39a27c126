// A 50 000-vertex mesh (positions, normals and texture coordinates in one interleaved stream,
// 16-bit triangle indices) uploaded through the Mesh (dirty bits, buffer descriptions, the
// vertex format, the device's shared-contents release) against copying the same vertex and
// index bytes into device buffers created directly, on the OpenGL ES device on llvmpipe. Both
// replace the previous buffers each time, as an upload of a static mesh does. The read halves
// read the mesh from its stored bytes, plain and compressed at the finest level, and upload it,
// against the same direct copy. The checked read of the plain bytes (with a skin on every
// vertex) reads its matching arrays in one pass against reading them element by element.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
// The highest vertex index is 250 x 200 - 1 = 49 999, below 65 536, so the indices fit in 16 bits.
// Larger values here would also make the sizes in the comparison texts in main wrong.
const int kColumns = 250;
const int kRows = 200; // 250 x 200 = 50 000 vertices

// SetUp fills these globals once before the benchmarks use them and TearDown releases them. The
// benchmarks share them, so each one must leave s_Mesh with the same geometry it found.
EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
Mesh* s_Mesh = nullptr;
// The mesh the read halves read into.
Mesh* s_ReadMesh = nullptr;
// The three stored forms of the grid, written once in SetUp so that no timed loop includes the
// writing: plain, compressed, and plain with a skin.
std::vector<uint8_t> s_PlainBytes;
std::vector<uint8_t> s_CompressedBytes;
std::vector<uint8_t> s_SkinnedBytes;
// Describes the layout of the stored fields for the checked read. It is generated from s_Mesh
// after its compression is set back to 0.
TypeTree* s_Tree = nullptr;

// Builds the grid in CPU memory only, without uploading it. The caller owns the result and gives
// it back with Object::Delete. The input is fixed, so a refused channel or index list aborts the
// run rather than letting a partial mesh be measured.
Mesh* MakeGridMesh()
{
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetName("BenchmarkGrid");
    std::vector<Vector3f> positions, normals;
    std::vector<float> uvs;
    for (int row = 0; row < kRows; ++row)
        for (int column = 0; column < kColumns; ++column)
        {
            positions.emplace_back(float(column), float(row), 0.0f);
            normals.emplace_back(0.0f, 0.0f, -1.0f);
            uvs.push_back(float(column) / kColumns);
            uvs.push_back(float(row) / kRows);
        }
    std::vector<uint32_t> indices;
    // The last row and column start no cell, so there are 199 x 249 = 49 551 cells of two
    // triangles, 297 306 indices in all.
    for (int row = 0; row + 1 < kRows; ++row)
        for (int column = 0; column + 1 < kColumns; ++column)
        {
            // For row 0, column 0 the corner is 0 and the triangles are 0, 250, 251 and 0, 251, 1.
            // The last cell has corner 198 x 250 + 248 = 49 748 and reaches vertex 49 999, the
            // last one.
            const uint32_t corner = uint32_t(row * kColumns + column);
            indices.insert(indices.end(), {corner, corner + kColumns, corner + kColumns + 1, corner,
                                           corner + kColumns + 1, corner + 1});
        }
    mesh->SetVertices(positions.data(), positions.size());
    // The counts are in vertices, not floats: the texture coordinates hold 100 000 floats but are
    // passed with positions.size(), 50 000.
    if (!mesh->SetChannelData(kShaderChannelNormal, normals.data(), normals.size()) ||
        !mesh->SetChannelData(kShaderChannelTexCoord0, uvs.data(), positions.size()) ||
        !mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles))
        std::abort();
    return mesh;
}

// Serializes the mesh into a block writer and then copies the blocks into one contiguous vector,
// which the readers need because they present the bytes as a single block. An empty vector means
// that the writer did not finish.
std::vector<uint8_t> WriteMesh(Mesh& mesh)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    mesh.VirtualTransferWrite(transfer);
    std::vector<uint8_t> bytes;
    if (!transfer.GetCursor().Finish())
        return bytes;
    bytes.resize(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

// The streamed read; false when it failed or stopped short.
bool ReadMesh(const std::vector<uint8_t>& bytes, Mesh& mesh)
{
    // The cacher takes an array of block pointers. With the block size equal to the whole length,
    // the array has one entry and this local pointer serves as the array, so it has to outlive the
    // transfer.
    const uint8_t* block = bytes.data();
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, bytes.size());
    mesh.VirtualTransferRead(transfer);
    // The error state is taken before the cursor is closed. Close returns the position reached,
    // and comparing it with the size catches a read that raised no error but left bytes over.
    const bool ok = !transfer.HasError();
    return transfer.GetCursor().Close() == bytes.size() && ok;
}

// Reads the bytes against s_Tree instead of as a plain stream, so SetUp must have generated the
// tree first. The switch for one-pass arrays is set before SetupRead, and it is the only
// difference between the two checked benchmarks.
bool CheckedReadMesh(const std::vector<uint8_t>& bytes, Mesh& mesh, bool onePass)
{
    const uint8_t* block = bytes.data();
    MemoryCacherReadBlocks reader(&block, bytes.size(), bytes.size());
    CheckedReadTransfer transfer(0);
    transfer.SetReadsMatchingArraysInOnePass(onePass);
    transfer.SetupRead(reader, 0, bytes.size(), *s_Tree);
    TransferObjectCheckedRead(mesh, transfer);
    const bool ok = !transfer.HasError();
    transfer.EndRead();
    return ok;
}

// Reads into the same mesh in every iteration, so each upload replaces the buffers of the one
// before. A failed read ends the benchmark with an error instead of a time.
void ReadAndUpload(benchmark::State& state, const std::vector<uint8_t>& bytes)
{
    for (auto _ : state)
    {
        if (!ReadMesh(bytes, *s_ReadMesh))
        {
            state.SkipWithError("the stored mesh did not read back");
            return;
        }
        s_ReadMesh->UploadMeshData();
        // Finishing inside the loop charges the device's work for this upload to this iteration,
        // as the other upload benchmarks do.
        s_Device->FinishRendering();
    }
    // Checked after the loop, outside the timing: the vertex count shows that the whole mesh came
    // back, and the index buffer that the upload reached the device.
    if (s_ReadMesh->GetVertexCount() != s_Mesh->GetVertexCount() ||
        s_ReadMesh->GetMeshBuffersRecord().indexBuffer == nullptr)
        state.SkipWithError("the mesh read back is not the one stored");
}

void MeshReadPlainAndUpload(benchmark::State& state)
{
    ReadAndUpload(state, s_PlainBytes);
}
BENCHMARK(MeshReadPlainAndUpload)->Unit(benchmark::kMicrosecond);

void MeshReadCompressedAndUpload(benchmark::State& state)
{
    ReadAndUpload(state, s_CompressedBytes);
}
BENCHMARK(MeshReadCompressedAndUpload)->Unit(benchmark::kMicrosecond);

// Times the read alone, with no upload, so that the two array paths are compared without device
// work in either.
void CheckedRead(benchmark::State& state, bool onePass)
{
    for (auto _ : state)
        if (!CheckedReadMesh(s_SkinnedBytes, *s_ReadMesh, onePass))
        {
            state.SkipWithError("the stored mesh did not read back checked");
            return;
        }
    // One skin entry per vertex is expected. Without this check, a read that dropped the skin
    // would look fast and still pass.
    if (s_ReadMesh->GetVertexCount() != s_Mesh->GetVertexCount() ||
        s_ReadMesh->GetContents().skin.size() != s_Mesh->GetVertexCount())
        state.SkipWithError("the mesh read back checked is not the one stored");
}

void MeshCheckedReadInOnePass(benchmark::State& state)
{
    CheckedRead(state, true);
}
BENCHMARK(MeshCheckedReadInOnePass)->Unit(benchmark::kMicrosecond);

void MeshCheckedReadElementByElement(benchmark::State& state)
{
    CheckedRead(state, false);
}
BENCHMARK(MeshCheckedReadElementByElement)->Unit(benchmark::kMicrosecond);

void MeshUploadThroughTheMesh(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The mesh does not change between iterations, so both dirty bits are raised by hand to
        // make UploadMeshData treat vertices and indices as new.
        s_Mesh->SetFlagBits(kMeshVerticesDirty | kMeshIndicesDirty, true);
        s_Mesh->UploadMeshData();
        s_Device->FinishRendering();
    }
    if (s_Mesh->GetMeshBuffersRecord().indexBuffer == nullptr)
        state.SkipWithError("the mesh made no index buffer");
}
BENCHMARK(MeshUploadThroughTheMesh)->Unit(benchmark::kMicrosecond);

void MeshBytesIntoBuffersDirectly(benchmark::State& state)
{
    // These are references into s_Mesh's own CPU data, so both upload paths start from the same
    // bytes. The mesh must not be changed while the loop runs.
    const VertexData& vertices = s_Mesh->GetVertexData();
    const SharedMeshContents& contents = s_Mesh->GetContents();
    GfxBufferDesc vertexDesc = {};
    vertexDesc.size = vertices.GetDataSize();
    vertexDesc.target = kGfxBufferTargetVertex;
    // All channels are interleaved in stream 0, so its stride describes the whole vertex buffer.
    vertexDesc.stride = vertices.GetStreams()[0].stride;
    GfxBufferDesc indexDesc = {};
    indexDesc.size = contents.indexBuffer.size();
    indexDesc.target = kGfxBufferTargetIndex;
    GfxBuffer* vertexBuffer = nullptr;
    GfxBuffer* indexBuffer = nullptr;
    for (auto _ : state)
    {
        // The previous pair is deleted before the new one is created, inside the timing, because
        // replacing buffers is part of what is compared. In the first iteration both pointers are
        // null and nothing is deleted.
        if (vertexBuffer != nullptr)
            s_Device->DeleteBuffer(vertexBuffer);
        if (indexBuffer != nullptr)
            s_Device->DeleteBuffer(indexBuffer);
        vertexBuffer = s_Device->CreateBuffer(vertexDesc, vertices.GetDataPtr(), 0);
        indexBuffer = s_Device->CreateBuffer(indexDesc, contents.indexBuffer.data(), 0);
        s_Device->FinishRendering();
    }
    // The loop leaves its last pair alive, and it is deleted here.
    s_Device->DeleteBuffer(vertexBuffer);
    s_Device->DeleteBuffer(indexBuffer);
}
BENCHMARK(MeshBytesIntoBuffersDirectly)->Unit(benchmark::kMicrosecond);

// The engine and the device come first because the meshes are made and uploaded with them. The
// compression level is raised only while the compressed bytes are written and then put back to 0.
void SetUp()
{
    InitializeEngine();
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    s_Mesh = MakeGridMesh();
    s_PlainBytes = WriteMesh(*s_Mesh);
    s_Mesh->SetMeshCompression(1);
    s_CompressedBytes = WriteMesh(*s_Mesh);
    s_Mesh->SetMeshCompression(0);
    s_Tree = new TypeTree(kMemTempAlloc);
    GenerateObjectTypeTree(*s_Mesh, *s_Tree, 0);
    // The skinned copy: two bones on every vertex.
    Mesh* skinned = MakeGridMesh();
    // The weights 0.75 and 0.25 add up to 1 and refer to bones 0 and 1, so both indices lie within
    // the two bind poses set below.
    std::vector<BoneWeights4> skin(skinned->GetVertexCount(), BoneWeights4{{0.75f, 0.25f, 0, 0}, {0, 1, 0, 0}});
    const Matrix4x4f poses[2] = {Matrix4x4f::identity, Matrix4x4f::identity};
    skinned->SetBindPoses(poses, 2);
    if (!skinned->SetBoneWeights(skin.data(), skin.size()))
        std::abort();
    s_SkinnedBytes = WriteMesh(*skinned);
    Object::Delete(skinned);
    s_ReadMesh = Object::Produce<Mesh>();
    s_ReadMesh->Reset();
}

// Takes things down in reverse: the meshes go while the device that made their buffers still
// exists, then the device, then the engine.
void TearDown()
{
    Object::Delete(s_Mesh);
    s_Mesh = nullptr;
    Object::Delete(s_ReadMesh);
    s_ReadMesh = nullptr;
    delete s_Tree;
    s_Tree = nullptr;
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    CleanupEngine();
}
} // namespace

// Each comparison names two registered benchmarks, so renaming a function means changing its
// string here too. With a limit of 1.5, an upload through the Mesh may take 300 microseconds where
// the direct copy takes 200. The last entry is a speed-up and therefore has a lower limit.
int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a 50 000-vertex mesh uploaded through the Mesh, slowdown against copying its bytes into device buffers "
         "created directly",
         "MeshUploadThroughTheMesh", "MeshBytesIntoBuffersDirectly", kAtMost, 1.5},
        {"a 50 000-vertex mesh read from its plain stored bytes and uploaded, slowdown against copying its bytes "
         "into device buffers created directly",
         "MeshReadPlainAndUpload", "MeshBytesIntoBuffersDirectly", kAtMost, 5.0},
        {"a 50 000-vertex mesh read from its compressed stored bytes and uploaded, slowdown against copying its "
         "bytes into device buffers created directly",
         "MeshReadCompressedAndUpload", "MeshBytesIntoBuffersDirectly", kAtMost, 50.0},
        {"the checked read of a skinned 50 000-vertex mesh reading its matching arrays in one pass, speed-up over "
         "reading them element by element",
         "MeshCheckedReadInOnePass", "MeshCheckedReadElementByElement", kAtLeast, 50.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
