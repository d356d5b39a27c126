// The Metal device's pipeline and depth-stencil lookups for 1,000 draws cycling through 32
// states (the 48-byte render-pipeline keys in the device's open-addressing cache, the
// depth-stencil keys in its ordered map), against plain std::unordered_map tables of the same
// keys and states, hashed over their bytes. Every state is made before the runs: the ratio
// says what a draw's lookups cost next to the plain containers.

#include "bench/BenchmarkMain.h"
#include "Kits/Metal/MTLDepthStencilState.h"
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLRenderPipelineState.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/metal/CreateGfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GfxDeviceMetal.h"
#include "Runtime/GfxDevice/metal/GpuProgramMetal.h"
#include "Runtime/GfxDevice/metal/HeadlessMetalProvider.h"
#include "Runtime/GfxDevice/metal/MetalPipelines.h"
#include "Runtime/GfxDevice/metal/MetalStateCaches.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace
{
// 1000 = 31 x 32 + 8, so in each iteration states 0 to 7 are looked up 32 times and the others 31
// times.
const int kDraws = 1000;
const int kStates = 32;

const char kSource[] = "#pragma virel_function vertex positionOnly\n"
                       "layout(location = 0) in vec2 position;\n"
                       "void main() { gl_Position = vec4(position, 0.0, 1.0); }\n"
                       "#pragma virel_function fragment flat\n"
                       "layout(location = 0) out vec4 color;\n"
                       "void main() { color = vec4(1.0); }\n";

// Hashes the raw bytes of the key, padding included, so keys must be built with every byte
// determined. BytesEqual compares the same bytes, which keeps the two consistent: equal keys have
// equal hashes.
template <typename Key> struct BytesHash
{
    size_t operator()(const Key& key) const
    {
        return std::hash<std::string_view>()(std::string_view(reinterpret_cast<const char*>(&key), sizeof(key)));
    }
};
template <typename Key> struct BytesEqual
{
    bool operator()(const Key& a, const Key& b) const { return std::memcmp(&a, &b, sizeof(Key)) == 0; }
};

HeadlessMetalProvider* s_Provider = nullptr;
GfxDeviceMetal* s_Device = nullptr;
GpuProgramMetal* s_Vertex = nullptr;
GpuProgramMetal* s_Fragment = nullptr;
MTLTexture* s_Target = nullptr;
// Entry i of both key lists belongs to state i, and the timed loops index them with draw %
// kStates.
std::vector<MetalRenderPipelineKey> s_PipelineKeys;
std::vector<MetalDepthStencilKey> s_DepthStencilKeys;
// The mapped pointers are the device's own states, borrowed for the comparison, so the tables
// release nothing.
std::unordered_map<MetalRenderPipelineKey, MTLRenderPipelineState*, BytesHash<MetalRenderPipelineKey>,
                   BytesEqual<MetalRenderPipelineKey>>
    s_PlainPipelines;
std::unordered_map<MetalDepthStencilKey, MTLDepthStencilState*, BytesHash<MetalDepthStencilKey>,
                   BytesEqual<MetalDepthStencilKey>>
    s_PlainDepthStencils;

// Two lookups per draw, 2000 per iteration. DoNotOptimize keeps the compiler from dropping lookups
// whose results are not used.
void ThroughDevice(benchmark::State& state)
{
    if (s_Device == nullptr)
    {
        state.SkipWithError("no Metal device");
        return;
    }
    for (auto _ : state)
        for (int draw = 0; draw < kDraws; ++draw)
        {
            benchmark::DoNotOptimize(s_Device->GetRenderPipeline(s_PipelineKeys[draw % kStates]));
            benchmark::DoNotOptimize(s_Device->GetDepthStencilState(s_DepthStencilKeys[draw % kStates]));
        }
    // An item is a draw, not a lookup, here and in the other benchmark alike.
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// Walks the same keys in the same order as ThroughDevice, so only the containers and the code
// around them differ.
void PlainUnorderedMaps(benchmark::State& state)
{
    for (auto _ : state)
        for (int draw = 0; draw < kDraws; ++draw)
        {
            benchmark::DoNotOptimize(s_PlainPipelines.find(s_PipelineKeys[draw % kStates])->second);
            benchmark::DoNotOptimize(s_PlainDepthStencils.find(s_DepthStencilKeys[draw % kStates])->second);
        }
    state.SetItemsProcessed(state.iterations() * kDraws);
}

// Creates every state through the device and files the returned pointers in the plain tables under
// the same keys. The timed loops then find existing states and compile nothing.
void SetUp()
{
    TextureHandleTable::Create();
    s_Provider = new HeadlessMetalProvider(16, 16);
    s_Provider->Install();
    s_Device = static_cast<GfxDeviceMetal*>(CreateGfxDeviceMetal(kGfxRendererMetal));
    if (s_Device == nullptr)
    {
        std::fprintf(stderr, "no Metal device on lavapipe\n");
        return;
    }
    s_Vertex = new GpuProgramMetal();
    s_Fragment = new GpuProgramMetal();
    // The size leaves out the terminating zero that sizeof counts in a string array.
    s_Vertex->CreateFromMetalSource(1, kSource, sizeof(kSource) - 1, "positionOnly");
    s_Fragment->CreateFromMetalSource(2, kSource, sizeof(kSource) - 1, "flat");
    MTLTextureDescriptor target;
    target.pixelFormat = MTLPixelFormatRGBA8Unorm;
    target.usage = MTLTextureUsageRenderTarget;
    s_Target = GetMetalDevice()->NewTexture(&target);
    MetalRenderTargetFormats targets = {};
    targets.colorCount = 1;
    targets.colors[0] = s_Target;
    // The target formats are set before the pass format is looked up, because the resulting number
    // goes into the layout word of every key.
    s_Device->SetRenderTargetFormats(targets);
    const uint32_t format = uint32_t(s_Device->FindRenderPassFormat());

    for (int i = 0; i < kStates; ++i)
    {
        BlendStateDesc blend;
        std::memset(&blend, 0, sizeof(blend));
        // All targets start out the same, and only target 0 is then varied from state to state.
        for (BlendTargetDesc& t : blend.renderTargets)
            t = BlendTargetDesc{15, 1, 0, 1, 0, 0, 0};
        // The write mask i % 16 and the factor i / 16 together identify i. States 4 and 20 share
        // mask 4 but have factors 0 and 1, so all 32 blend states differ.
        blend.renderTargets[0].writeMask = uint8_t(i % 16);
        blend.renderTargets[0].dstBlend = uint8_t(i / 16);
        MetalRenderPipelineKey key =
            MakeMetalRenderPipelineKey(s_Vertex, s_Fragment, nullptr, s_Device->CreateBlendState(blend));
        key.layout = MakeMetalPipelineLayoutWord(false, 1, 0x1, format);
        key.strides[0] = 8;
        s_PipelineKeys.push_back(key);
        // The first request for a key makes the pipeline, so this line also warms the device's
        // cache.
        s_PlainPipelines[key] = s_Device->GetRenderPipeline(key);

        // The depth comparison i % 9 and the stencil value i / 9 together identify i. States 11
        // and 20 both have 2 for the first, but 1 and 2 for the second.
        const CachedDepthState* depth = s_Device->CreateDepthState(DepthStateDesc{uint8_t(i % 2), uint8_t(i % 9)});
        const CachedStencilState* stencil =
            s_Device->CreateStencilState(StencilStateDesc{1, 0xFF, 0xFF, {uint8_t(i / 9), 2, 0, 0}, {8, 0, 0, 0}});
        const MetalDepthStencilKey depthKey = MakeMetalDepthStencilKey(depth, stencil, false, true, true);
        s_DepthStencilKeys.push_back(depthKey);
        s_PlainDepthStencils[depthKey] = s_Device->GetDepthStencilState(depthKey);
    }
    // Two equal keys would share one table entry and leave fewer than 32. That is only reported,
    // and the benchmarks still run.
    if (s_PlainPipelines.size() != kStates || s_PlainDepthStencils.size() != kStates ||
        s_Device->GetRenderPipelineCount() != kStates)
        std::fprintf(stderr, "the 32 states are not all distinct\n");
}

// The programs are made only once the device exists, so they are destroyed under the same check
// and through the device, before it is deleted. The provider goes after the device that was
// created on it.
void TearDown()
{
    if (s_Device != nullptr)
    {
        s_Device->DestroyGpuProgram(s_Vertex);
        s_Device->DestroyGpuProgram(s_Fragment);
        VIREL_DELETE(s_Device, kMemGfxDevice);
    }
    if (s_Target != nullptr)
        s_Target->Release();
    delete s_Provider;
    TextureHandleTable::Destroy();
}
} // namespace

BENCHMARK(PlainUnorderedMaps)->Unit(benchmark::kMicrosecond);
BENCHMARK(ThroughDevice)->Unit(benchmark::kMicrosecond);

// The limit is a ratio of times: where the plain tables take 20 microseconds for the 1,000 draws,
// the device may take 30.
int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"pipeline and depth-stencil lookups of 1,000 draws over 32 states on the Metal device, time relative to "
         "plain std::unordered_map tables of the same keys",
         "ThroughDevice", "PlainUnorderedMaps", kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
