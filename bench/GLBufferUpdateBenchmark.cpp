// Per-frame dynamic vertex buffer updates on Mesa: through the buffer pool (unsynchronised
// mapping, a pooled buffer swapped in while the GPU may still read the old one, fences per
// frame) against a fresh glBufferData of each buffer every frame.
#include "BenchmarkMain.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <vector>

namespace
{
const int kBuffers = 16;
const uint64_t kBytes = 16 * 1024;

EAGLContext* g_Context = nullptr;
GLApi* g_Api = nullptr;

// A failure here leaves g_Api null instead of aborting, and both benchmarks test g_Api first and
// skip with an error. The context is kept even when it could not be made current, so that
// TearDownGL can still destroy it.
void SetUpGL()
{
    g_Context = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    if (g_Context == nullptr || !EAGLContext::SetCurrent(g_Context))
    {
        std::fprintf(stderr, "no OpenGL ES 3 context from EGL\n");
        return;
    }
    g_Api = new GLApi();
    GLContextLevel level = kGLLevelES30;
    // The capabilities as detected on this context: range mapping and fences at this level.
    g_Api->Init(level);
}

void TearDownGL()
{
    // The order matters: GL objects can only be deleted while their context exists, so the pool
    // goes first and the context last.
    DataBufferPoolGLES::Shutdown();
    delete g_Api;
    g_Api = nullptr;
    if (g_Context != nullptr)
        EAGLContext::Destroy(g_Context);
    g_Context = nullptr;
}

std::vector<uint8_t> FrameBytes()
{
    std::vector<uint8_t> bytes(kBytes);
    // The cast keeps the low eight bits, so the pattern wraps: index 19 gives 247, index 20 gives
    // 260 - 256 = 4.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = static_cast<uint8_t>(i * 13);
    return bytes;
}

void PooledDynamicUpdates(benchmark::State& state)
{
    if (g_Api == nullptr)
    {
        state.SkipWithError("no GL context");
        return;
    }
    const std::vector<uint8_t> bytes = FrameBytes();
    GfxBufferDesc desc = {};
    desc.size = kBytes;
    desc.target = kGfxBufferTargetVertex;
    desc.updateMode = 1;
    std::vector<BufferGLES*> buffers;
    // The buffers are made once, outside the timed loop, so a frame pays for updates and not for
    // creating BufferGLES objects.
    for (int i = 0; i < kBuffers; ++i)
        buffers.push_back(new BufferGLES(desc, nullptr));
    for (auto _ : state)
    {
        for (BufferGLES* buffer : buffers)
        {
            void* pointer = buffer->BeginWrite(0, kBytes);
            if (pointer != nullptr)
                std::memcpy(pointer, bytes.data(), kBytes);
            buffer->EndWrite(kBytes);
            // A draw reads it this frame.
            buffer->GetStorage()->MarkUsed();
        }
        // glFlush submits the frame without waiting for it to finish, so earlier updates may still
        // be in flight when the next frame writes. FreshBufferData flushes at the same point,
        // which keeps the two frames comparable.
        g_Api->gl.glFlush();
        DataBufferPoolGLES::Get().AdvanceFrame();
    }
    // The buffers are deleted before the pool is shut down, while it can still take back their
    // storage.
    for (BufferGLES* buffer : buffers)
        delete buffer;
    DataBufferPoolGLES::Shutdown();
}
BENCHMARK(PooledDynamicUpdates);

void FreshBufferData(benchmark::State& state)
{
    if (g_Api == nullptr)
    {
        state.SkipWithError("no GL context");
        return;
    }
    const std::vector<uint8_t> bytes = FrameBytes();
    GLuint names[kBuffers];
    g_Api->gl.glGenBuffers(kBuffers, names);
    for (auto _ : state)
    {
        for (GLuint name : names)
        {
            // The names are reused from frame to frame, but glBufferData replaces the whole data
            // store each time: 16 buffers of 16 KB, 256 KB a frame.
            g_Api->gl.glBindBuffer(GL_ARRAY_BUFFER, name);
            g_Api->gl.glBufferData(GL_ARRAY_BUFFER, kBytes, bytes.data(), GL_DYNAMIC_DRAW);
        }
        g_Api->gl.glFlush();
    }
    g_Api->gl.glBindBuffer(GL_ARRAY_BUFFER, 0);
    g_Api->gl.glDeleteBuffers(kBuffers, names);
}
BENCHMARK(FreshBufferData);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a frame of 16 dynamic 16 KB vertex buffer updates through the buffer pool, slowdown against a fresh "
         "glBufferData of each",
         "PooledDynamicUpdates", "FreshBufferData", kAtMost, 2.5},
    });
    return RunBenchmarks(argc, argv, &SetUpGL, &TearDownGL);
}
