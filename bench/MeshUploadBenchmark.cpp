// A 50 000-vertex mesh (positions, normals and texture coordinates in one interleaved stream,
// 16-bit triangle indices) uploaded through the Mesh (dirty bits, buffer descriptions, the
// vertex format, the device's shared-contents release) against copying the same vertex and
// index bytes into device buffers created directly, on the OpenGL ES device on llvmpipe. Both
// replace the previous buffers each time, as an upload of a static mesh does.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/PlayerStartup.h"

#include <benchmark/benchmark.h>

#include <vector>

namespace
{
const int kColumns = 250;
const int kRows = 200; // 250 x 200 = 50 000 vertices

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
Mesh* s_Mesh = nullptr;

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
    for (int row = 0; row + 1 < kRows; ++row)
        for (int column = 0; column + 1 < kColumns; ++column)
        {
            const uint32_t corner = uint32_t(row * kColumns + column);
            indices.insert(indices.end(), {corner, corner + kColumns, corner + kColumns + 1, corner,
                                           corner + kColumns + 1, corner + 1});
        }
    mesh->SetVertices(positions.data(), positions.size());
    if (!mesh->SetChannelData(kShaderChannelNormal, normals.data(), normals.size()) ||
        !mesh->SetChannelData(kShaderChannelTexCoord0, uvs.data(), positions.size()) ||
        !mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles))
        std::abort();
    return mesh;
}

void MeshUploadThroughTheMesh(benchmark::State& state)
{
    for (auto _ : state)
    {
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
    const VertexData& vertices = s_Mesh->GetVertexData();
    const SharedMeshContents& contents = s_Mesh->GetContents();
    GfxBufferDesc vertexDesc = {};
    vertexDesc.size = vertices.GetDataSize();
    vertexDesc.target = kGfxBufferTargetVertex;
    vertexDesc.stride = vertices.GetStreams()[0].stride;
    GfxBufferDesc indexDesc = {};
    indexDesc.size = contents.indexBuffer.size();
    indexDesc.target = kGfxBufferTargetIndex;
    GfxBuffer* vertexBuffer = nullptr;
    GfxBuffer* indexBuffer = nullptr;
    for (auto _ : state)
    {
        if (vertexBuffer != nullptr)
            s_Device->DeleteBuffer(vertexBuffer);
        if (indexBuffer != nullptr)
            s_Device->DeleteBuffer(indexBuffer);
        vertexBuffer = s_Device->CreateBuffer(vertexDesc, vertices.GetDataPtr(), 0);
        indexBuffer = s_Device->CreateBuffer(indexDesc, contents.indexBuffer.data(), 0);
        s_Device->FinishRendering();
    }
    s_Device->DeleteBuffer(vertexBuffer);
    s_Device->DeleteBuffer(indexBuffer);
}
BENCHMARK(MeshBytesIntoBuffersDirectly)->Unit(benchmark::kMicrosecond);

void SetUp()
{
    InitializeEngine();
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    s_Mesh = MakeGridMesh();
}

void TearDown()
{
    Object::Delete(s_Mesh);
    s_Mesh = nullptr;
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
    CleanupEngine();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a 50 000-vertex mesh uploaded through the Mesh, slowdown against copying its bytes into device buffers "
         "created directly",
         "MeshUploadThroughTheMesh", "MeshBytesIntoBuffersDirectly", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
