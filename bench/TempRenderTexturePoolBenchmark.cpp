// A frame's temporary targets (a 256 x 256 depth texture and two 256 x 256 effect buffers)
// acquired and released through the temporary render-texture pool, aged once a frame, over
// 1 000 frames on the OpenGL ES device, against making the same render textures, creating their
// surfaces and destroying them again every frame. The pool keeps the surfaces across frames; the
// ratio says how much of the frame's target cost it takes away.

#include "bench/BenchmarkMain.h"
#include "bench/GLESBenchmarkDevice.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>

namespace
{
const int kFrames = 1000;
const int kSide = 256;

EAGLContext* s_Context = nullptr;
GfxDeviceGLES* s_Device = nullptr;
bool s_OwnsPool = false;

struct Target
{
    int colorFormat;
    int depthFormat;
};
const Target kTargets[3] = {{kRTFormatDepth, 2}, {kRTFormatARGB32, 0}, {kRTFormatARGB32, 0}};

void ThroughPool(benchmark::State& state)
{
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    for (auto _ : state)
    {
        for (int frame = 0; frame < kFrames; ++frame)
        {
            RenderTexture* textures[3];
            for (int i = 0; i < 3; ++i)
                textures[i] = pool.AcquireSimple(kSide, kSide, kTargets[i].depthFormat, kTargets[i].colorFormat);
            for (RenderTexture* texture : textures)
                pool.Release(texture);
            pool.ReleaseUnused(15);
        }
        s_Device->FinishRendering();
    }
    pool.DestroyAll();
}

void CreatedEachFrame(benchmark::State& state)
{
    for (auto _ : state)
    {
        for (int frame = 0; frame < kFrames; ++frame)
        {
            RenderTexture* textures[3];
            for (int i = 0; i < 3; ++i)
            {
                RenderTexture* texture = Object::Produce<RenderTexture>(0, kMemBaseObject);
                if (texture == nullptr)
                {
                    std::fprintf(stderr, "no render texture class\n");
                    std::abort();
                }
                texture->Reset();
                texture->SetWidth(kSide);
                texture->SetHeight(kSide);
                texture->SetColorFormat(kTargets[i].colorFormat);
                texture->SetDepthFormat(kTargets[i].depthFormat);
                texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
                if (!texture->Create())
                {
                    std::fprintf(stderr, "create failed %d\n", i);
                    std::abort();
                }
                textures[i] = texture;
            }
            for (RenderTexture* texture : textures)
                Object::Delete(texture);
        }
        s_Device->FinishRendering();
    }
}

void SetUp()
{
    InitializeEngine();
    s_Device = CreateBenchmarkDeviceGLES(s_Context);
    s_OwnsPool = GetTempRenderTexturePool() == nullptr;
    if (s_OwnsPool)
        CreateTempRenderTexturePool();
}

void TearDown()
{
    if (s_OwnsPool)
        DestroyTempRenderTexturePool();
    DestroyBenchmarkDeviceGLES(s_Device, s_Context);
}
} // namespace

BENCHMARK(CreatedEachFrame)->Unit(benchmark::kMillisecond);
BENCHMARK(ThroughPool)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"1 000 frames of a depth texture and two effect buffers through the temporary pool, time relative to "
         "creating and destroying them each frame",
         "ThroughPool", "CreatedEachFrame", kAtMost, 0.25},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
