// The realtime-GI kit's solve of 32 floor systems (32 x 32 texels each, four lights and an
// environment) split over the "EnlightenWorker" threads of the runtime's thread group, one
// worker per processor, against the same solve run in a plain loop on one thread (the update
// manager without worker thread or group carries the pass out on the caller). With two or
// more processors the threads should take at most 0.8 of the plain time.

#include "bench/BenchmarkMain.h"
#include "Kits/Enlighten/EnlightenDataWriter.h"
#include "Kits/Enlighten/UpdateManager.h"
#include "Runtime/Core/Math/Half.h"
#include "Runtime/Core/Threads/ProcessorCount.h"
#include "Runtime/RealtimeGI/HLRTManager.h"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <vector>

namespace
{
using namespace Enlighten;

// The constructor lays the systems out eight to a row, so 32 of them make four full rows.
constexpr int kSystemCount = 32;
constexpr int kSize = 32;

// Lets the solver write a texture into ordinary memory. The pixels belong to Scene::pixels and are
// not freed here, so that storage must outlive the updater. Lock succeeds at once and the update
// calls do nothing, as there is no GPU copy to make.
class PixelUpdater : public IGpuTextureUpdater
{
public:
    explicit PixelUpdater(uint32_t* pixels) : m_Pixels(pixels) {}
    // The object frees its own memory through the Geo allocator, so it must be created in Geo
    // memory, as the Scene constructor does, and not touched after this call.
    void Release() override { Geo::GeoDelete(this); }
    void* GetDestination() override { return m_Pixels; }
    // A row is 32 texels of one uint32_t each, 128 bytes with no padding, which matches the size
    // of the vectors in Scene::pixels.
    int32_t GetRowPitch() const override { return kSize * 4; }
    int32_t GetSlicePitch() const override { return 0; }
    bool Lock() override { return true; }
    void Unlock() override {}
    void BeginUpdate() override {}
    void EndUpdate() override {}
    void Discard() override {}
    bool IsFormatSupported(int32_t) const override { return true; }
    uint32_t* m_Pixels;
};
class PixelTexture : public IGpuTexture
{
public:
    void Release() override
    {
        // The updater goes first, because m_Updater can't be read once this object has been
        // deleted. The texture therefore owns its updater.
        m_Updater->Release();
        Geo::GeoDelete(this);
    }
    IGpuTextureUpdater* GetUpdater() override { return m_Updater; }
    IGpuTextureUpdater* m_Updater = nullptr;
};

// The systems, their output pixels and albedo, and a manager solving them.
struct Scene
{
    std::vector<SamplePlane> planes;
    std::vector<AlbedoBuffer*> albedo;
    // Two images per system: image k of system i is at i * 2 + k, so system 5 writes to entries 10
    // and 11.
    std::vector<std::vector<uint32_t>> pixels;
    MultithreadCpuUpdateManager* manager = nullptr;

    // Builds the whole scene up front, so a benchmark loop times solving alone. A null group
    // selects the single-threaded variant.
    explicit Scene(IThreadGroup* group)
    {
        UpdateManagerProperties properties;
        properties.m_IrradianceOutputFormat = kIrradianceOutputRGB9E5;
        properties.m_SolveType = 1;
        properties.m_ThreadGroup = group;
        manager = CreateUpdateManager<MultithreadCpuUpdateManager>(properties, "Bench");
        // Without a group the pass runs on the caller: the plain loop.
        if (group == nullptr)
            manager->StopWorkerThread();
        // Sized in full before the loop because each updater keeps a raw pointer into one of these
        // vectors. Resizing an inner vector later would leave that pointer dangling.
        pixels.resize(kSystemCount * 2, std::vector<uint32_t>(kSize * kSize));
        for (int i = 0; i < kSystemCount; ++i)
        {
            // Each floor is 10 by 10 units and touches its neighbours. System 10, for example,
            // starts at x = 20, z = 10, and all 32 together cover 80 by 40.
            const float x = float(i % 8) * 10.0f, z = float(i / 8) * 10.0f;
            const float origin[3] = {x, 0, z}, u[3] = {10, 0, 0}, v[3] = {0, 0, 10}, up[3] = {0, 1, 0};
            // The reference taken from planes.back() holds only until the next push_back may move
            // the elements, so it is used within this iteration only.
            planes.push_back(CreateSamplePlane(Geo::GeoGuid{uint64_t(i + 1), 7}, kSize, kSize, origin, u, v, up));
            SamplePlane& plane = planes.back();
            // The buffer's size depends on the plane's workspace, so the plane has to exist first.
            // The memory stays with the scene, and the destructor gives it back with
            // GeoAlignedFree.
            AlbedoBuffer* buffer = CreateAlbedoBuffer(
                Geo::GeoAlignedMalloc(CalcAlbedoBufferSize(plane.m_Workspace), 16, "Albedo"), plane.m_Workspace);
            if (plane.m_Workspace == nullptr || buffer == nullptr)
                std::abort();
            // The albedo values lie directly behind the buffer's header, four bytes per cluster.
            // All get the same grey, so every system has light to bounce.
            memset(buffer + 1, 200, size_t(buffer->m_ClusterCount) * 4);
            albedo.push_back(buffer);
            BaseSystem* system = manager->AllocateSystem(plane.m_Workspace, nullptr, 1);
            manager->AddSystem(system);
            IGpuTexture* textures[2];
            for (int k = 0; k < 2; ++k)
            {
                PixelTexture* texture = Geo::GeoNew<PixelTexture>("PixelTexture");
                // Placed by hand in Geo memory, since Release hands the object to GeoDelete; an
                // ordinary new would not match that.
                void* memory = Geo::GeoAlignedMalloc(sizeof(PixelUpdater), 16, "PixelUpdater");
                texture->m_Updater = new (memory) PixelUpdater(pixels[size_t(i * 2 + k)].data());
                textures[k] = texture;
            }
            system->GiveSolutionSpace(*manager,
                                      manager->AllocateSystemSolutionSpace(plane.m_Core, textures[0], textures[1],
                                                                           nullptr, nullptr, kIrradianceOutputRGB9E5));
            SystemAlbedoData data;
            data.m_AlbedoBuffer = buffer;
            data.m_Changed = true;
            manager->EnqueueCommand(
                SetParameterCommand<BaseSystem, SystemAlbedoData>(system->GetId(), &BaseSystem::SetAlbedoData, data));
            // This id must be the one given to SetEnvironment below, or the system would refer to
            // an environment that was never supplied.
            manager->EnqueueCommand(SetParameterCommand<BaseSystem, Geo::GeoGuid>(
                system->GetId(), &BaseSystem::SetEnvironmentId, Geo::GeoGuid{0, 8}));
        }
        // The lights stand in a row at x = 10, 30, 50 and 70, three units above the floors. With a
        // range of 25 their reaches overlap along the 80 units of the grid.
        for (int l = 0; l < 4; ++l)
        {
            PointLight light;
            light.m_Id = Geo::GeoGuid{100u + uint64_t(l), 1};
            light.m_Position[0] = 10.0f + 20.0f * float(l);
            light.m_Position[1] = 3.0f;
            light.m_Position[2] = 15.0f;
            light.m_Colour[0] = light.m_Colour[1] = light.m_Colour[2] = 1.0f;
            light.m_Range = 25.0f;
            manager->EnqueueCommand(UpdateLightCommandGeneric<PointLight>(light));
        }
        // 6 * 8 * 8 * 4 = 1536 equal floats. The 8 passed to SetEnvironment as its second argument
        // has to change together with the two eights here.
        std::vector<float> sky(size_t(6 * 8 * 8 * 4), 0.3f);
        manager->SetEnvironment(Geo::GeoGuid{0, 8}, 8, sky.data());
        manager->SetUpdateCounter(-1);
        manager->FlushCommands();
    }
    // The manager goes before the albedo buffers and planes, because its systems were given
    // pointers to them. The pixel vectors are members and so last until after this body, which
    // keeps the updaters' destinations valid throughout.
    ~Scene()
    {
        manager->StopWorkerThread();
        manager->Release();
        for (AlbedoBuffer* buffer : albedo)
            Geo::GeoAlignedFree(buffer);
        for (SamplePlane& plane : planes)
            FreeSamplePlane(plane);
    }
    // One timed step. The flush is part of it, so its cost counts in both benchmarks alike, and
    // reading a pixel afterwards keeps the output observable to the optimiser.
    void Solve()
    {
        manager->Update();
        manager->FlushCommands();
        benchmark::DoNotOptimize(pixels[0][0]);
    }
};

void SolveOnWorkerThreads(benchmark::State& state)
{
    // The worker count follows the processor count and is reported as a counter, since the ratio
    // between the benchmarks can't be judged without it.
    const int32_t workers = ComputeGIWorkerCount(GetProcessorCount(), 100);
    Scene scene(CreateHLRTThreadGroup(workers));
    for (auto _ : state)
        scene.Solve();
    state.counters["workers"] = workers;
    state.counters["systems"] = kSystemCount;
}

// The null group makes the Scene constructor stop the manager's worker thread, so Update does the
// solving on this thread. The scene is otherwise the same as in the threaded run.
void SolvePlainLoop(benchmark::State& state)
{
    Scene scene(nullptr);
    for (auto _ : state)
        scene.Solve();
    state.counters["systems"] = kSystemCount;
}
} // namespace

// Wall-clock time is needed here: the main thread's CPU time would leave out work done on the
// workers. UseRealTime also adds "/real_time" to the benchmark's name, which the comparison in
// main relies on.
BENCHMARK(SolveOnWorkerThreads)->Unit(benchmark::kMillisecond)->UseRealTime();
BENCHMARK(SolvePlainLoop)->Unit(benchmark::kMillisecond)->UseRealTime();

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"Realtime-GI solve of 32 systems on the EnlightenWorker threads, time relative to one thread",
         "SolveOnWorkerThreads/real_time", "SolvePlainLoop/real_time", kAtMost, 0.8},
    });
    // The half-float table is built before any benchmark runs. There is no shared state to tear
    // down, as each benchmark owns its Scene.
    return RunBenchmarks(
        argc, argv, [] { BuildFloatToHalfTable(); }, nullptr);
}
