// A UI-sized frame on the OpenGL ES device on llvmpipe: 150 elements of 1 to 8 quads each
// (about 2 700 vertices), each written into its own chunk of the device's dynamic VBO, released
// and drawn, against the same vertices and indices written directly into one vertex and one index
// buffer made once, with the same 150 draws of their ranges. The dynamic VBO runs in the OpenGL
// ES device's own mode (a buffer for every chunk) and in the packing mode.
#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"

#include <benchmark/benchmark.h>

#include <cstdint>
#include <vector>

namespace
{
// Laid out by WriteElement as 15 columns by 10 rows; changing the count means changing that grid
// too.
constexpr int kElements = 150;

// SetUp fills these before the benchmarks use them, and both benchmarks draw with the same device,
// program and declaration.
EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
GpuProgram* s_Program = nullptr;
std::unique_ptr<GpuProgramParamLayout> s_Layout;
VertexDeclaration* s_Declaration = nullptr;

int QuadsOf(int element)
{
    // Cycles through 1 to 8. Over 150 elements that is 18 full cycles of 36 quads plus 1 to 6, or
    // 669 quads: 2676 vertices and 4014 indices.
    return element % 8 + 1;
}

// The element's quads in a row of small squares across the screen.
void WriteElement(int element, BenchmarkVertex* vertices, uint16_t* indices, uint16_t firstVertex)
{
    // Columns are about 0.133 apart and rows 0.2. The widest element, 8 quads, spans 7 * 0.015 +
    // 0.01 = 0.115, so neighbours do not overlap. Element 149 starts at about (0.867, 0.8), still
    // on the screen.
    const float x0 = -1.0f + 2.0f * float(element % 15) / 15.0f;
    const float y0 = -1.0f + 2.0f * float(element / 15) / 10.0f;
    // The cast wraps modulo 256, so element 37 gets 259 - 256 = 3.
    const uint8_t shade = static_cast<uint8_t>(element * 7);
    for (int q = 0; q < QuadsOf(element); ++q)
    {
        const float x = x0 + 0.015f * float(q);
        const float corners[4][2] = {{x, y0}, {x, y0 + 0.01f}, {x + 0.01f, y0 + 0.01f}, {x + 0.01f, y0}};
        for (int c = 0; c < 4; ++c)
            vertices[4 * q + c] = {corners[c][0], corners[c][1], 0.0f, {shade, 128, 255, 255}};
        // Indices count from firstVertex. Both callers pass 0 and leave the offset to the chunk or
        // to the range's base vertex, so the largest index written is 31.
        const uint16_t v = static_cast<uint16_t>(firstVertex + 4 * q);
        // Two triangles that share the diagonal from corner 0 to corner 2.
        const uint16_t quad[6] = {v, uint16_t(v + 1), uint16_t(v + 2), v, uint16_t(v + 2), uint16_t(v + 3)};
        for (int i = 0; i < 6; ++i)
            indices[6 * q + i] = quad[i];
    }
}

// Common start of a frame for both benchmarks, so clearing and shader setup cost the same on each
// side. The caller must finish the frame with EndFrame.
void BeginBenchmarkFrame()
{
    static const float kBlack[4] = {0.0f, 0.0f, 0.0f, 1.0f};
    // Only the first stage is given a program; the remaining entries are null, as they are in
    // layouts.
    GpuProgram* programs[kGfxShaderStageCount] = {s_Program};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {s_Layout.get()};
    s_Device->BeginFrame();
    s_Device->Clear(kGfxClearColor | kGfxClearDepth, kBlack, 1.0f, 0);
    s_Device->SetShadersThreadable(programs, layouts, nullptr);
}

// Argument 0: the OpenGL ES device's dynamic VBO (a buffer per chunk); 1: the packing one.
void DynamicVBOChunksOfAUIFrame(benchmark::State& state)
{
    // The mode is set first and the existing dynamic VBO released, so that the one fetched next is
    // made for this mode and not left over from the previous argument.
    GetGraphicsCaps().packsDynamicVBOChunks = state.range(0) != 0;
    s_Device->ReleaseDynamicVBO();
    DynamicVBO* vbo = s_Device->GetDynamicVBO();
    if (vbo == nullptr)
    {
        state.SkipWithError("the device made no dynamic VBO");
        return;
    }
    for (auto _ : state)
    {
        BeginBenchmarkFrame();
        for (int element = 0; element < kElements; ++element)
        {
            const uint32_t quads = static_cast<uint32_t>(QuadsOf(element));
            // Each chunk goes through a fixed order: get it, write through its pointers, release
            // it with the counts written, then draw it. The pointers must not be written after the
            // release.
            DynamicVBOChunkHandle chunk;
            if (!vbo->GetChunk(sizeof(BenchmarkVertex), 4 * quads, 6 * quads, kPrimitiveTriangles, chunk))
            {
                state.SkipWithError("a chunk could not be had");
                return;
            }
            // Indices start at 0 because they are relative to the chunk's own vertices, wherever
            // the chunk lies in a buffer.
            WriteElement(element, static_cast<BenchmarkVertex*>(chunk.vertexWritePointer),
                         static_cast<uint16_t*>(chunk.indexWritePointer), 0);
            vbo->ReleaseChunk(chunk, 4 * quads, 6 * quads);
            vbo->DrawChunk(chunk, 0x5u, 0x5u, s_Declaration, nullptr, 0);
        }
        s_Device->EndFrame();
        // Waiting inside the timed loop makes an iteration include the rendering itself and not
        // just the submission of commands.
        s_Device->FinishRendering();
    }
    // Puts the flag back and drops the VBO made under it, so a later user of the device does not
    // inherit the packing mode.
    GetGraphicsCaps().packsDynamicVBOChunks = false;
    s_Device->ReleaseDynamicVBO();
}
BENCHMARK(DynamicVBOChunksOfAUIFrame)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

// The baseline: the same geometry through two buffers created before timing starts, rewritten in
// full each frame and drawn range by range.
void OneBufferWrittenDirectlyForAUIFrame(benchmark::State& state)
{
    uint32_t vertexCount = 0;
    for (int element = 0; element < kElements; ++element)
        vertexCount += 4 * static_cast<uint32_t>(QuadsOf(element));
    // The vertex count is a multiple of 4, so the division is exact: 2676 / 4 * 6 = 4014.
    const uint32_t indexCount = vertexCount / 4 * 6;
    GfxBufferDesc vertexDesc = {
        vertexCount * sizeof(BenchmarkVertex), kGfxBufferTargetVertex, 1, 1, ComputeBufferHandle(), 0};
    GfxBufferDesc indexDesc = {indexCount * sizeof(uint16_t), kGfxBufferTargetIndex, 1, 1, ComputeBufferHandle(), 0};
    GfxBuffer* vertexBuffer = s_Device->CreateBuffer(vertexDesc, nullptr, 0);
    GfxBuffer* indexBuffer = s_Device->CreateBuffer(indexDesc, nullptr, 0);
    std::vector<GfxDrawRange> ranges(kElements);
    for (auto _ : state)
    {
        BeginBenchmarkFrame();
        BenchmarkVertex* vertices = static_cast<BenchmarkVertex*>(
            s_Device->BeginBufferWrite(vertexBuffer, 0, static_cast<size_t>(vertexDesc.size)));
        uint16_t* indices =
            static_cast<uint16_t*>(s_Device->BeginBufferWrite(indexBuffer, 0, static_cast<size_t>(indexDesc.size)));
        if (vertices == nullptr || indices == nullptr)
        {
            state.SkipWithError("the buffers could not be written");
            return;
        }
        // Running totals of what earlier elements wrote, in vertices and indices; they place both
        // the data and the draw range of the next element.
        uint32_t vertex = 0, index = 0;
        for (int element = 0; element < kElements; ++element)
        {
            const uint32_t quads = static_cast<uint32_t>(QuadsOf(element));
            WriteElement(element, vertices + vertex, indices + index, 0);
            GfxDrawRange& range = ranges[static_cast<size_t>(element)];
            // Resets the fields not assigned below, since the vector's entries are reused every
            // frame.
            range = GfxDrawRange();
            range.topology = kPrimitiveTriangles;
            // In bytes, two per 16-bit index. Element 1 follows one quad, so it starts at byte 12
            // with base vertex 4, and has 12 indices and 8 vertices.
            range.firstIndexByte = index * 2;
            range.indexCount = 6 * quads;
            range.baseVertex = vertex;
            range.vertexCount = 4 * quads;
            vertex += 4 * quads;
            index += 6 * quads;
        }
        // Both writes are ended before the first draw reads the buffers.
        s_Device->EndBufferWrite(vertexBuffer, static_cast<size_t>(vertexDesc.size));
        s_Device->EndBufferWrite(indexBuffer, static_cast<size_t>(indexDesc.size));
        const GfxVertexStream stream = {vertexBuffer, sizeof(BenchmarkVertex)};
        // One call per range, although the call takes an array, keeps the count at 150 draws as on
        // the chunk side.
        for (const GfxDrawRange& range : ranges)
            s_Device->DrawBuffers(indexBuffer, &stream, 1, &range, 1, s_Declaration, 0x5u);
        s_Device->EndFrame();
        s_Device->FinishRendering();
    }
    s_Device->DeleteBuffer(vertexBuffer);
    s_Device->DeleteBuffer(indexBuffer);
}
BENCHMARK(OneBufferWrittenDirectlyForAUIFrame)->Unit(benchmark::kMicrosecond);

void SetUp()
{
    // The device comes first, because the program and the vertex declaration are made from it.
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    s_Program = CompileBenchmarkProgram(*s_Device, kColorProgramES3, s_Layout);
    s_Declaration = BenchmarkVertexDeclaration(*s_Device);
}

void TearDown()
{
    // The program is destroyed through the device, so this must come before the device itself
    // goes.
    s_Device->DestroyGpuProgram(s_Program);
    s_Layout.reset();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
}
} // namespace

int main(int argc, char** argv)
{
    // The names must match the registered ones, with /0 and /1 being the mode argument. The limits
    // are ratios to the baseline: 3.0 allows the buffer-per-chunk mode three times its time.
    DeclareBenchmarkComparisons({
        {"a UI-sized frame of 150 dynamic-VBO chunks with a buffer per chunk (the OpenGL ES device's mode), "
         "slowdown against one buffer written directly",
         "DynamicVBOChunksOfAUIFrame/0", "OneBufferWrittenDirectlyForAUIFrame", kAtMost, 3.0},
        {"a UI-sized frame of 150 dynamic-VBO chunks packed into shared buffers, slowdown against one buffer "
         "written directly",
         "DynamicVBOChunksOfAUIFrame/1", "OneBufferWrittenDirectlyForAUIFrame", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
