#pragma once
// The engine's specialisation of the kit's update manager: HLRTManager makes AtlasedSystems,
// which write their output into shared atlas textures and tell the atlas's texture set when a
// pass has finished writing (dirty and valid flags, atomic: the kit's worker stores them with
// release after the pass, the main thread takes them with acquire); HLRTThreadGroup is the pool
// of "EnlightenWorker" threads the kit's worker splits a pass over, one item per thread per call.
//
// Threads: the runtime manager creates, feeds and releases these on the main thread; the kit's
// worker calls the thread group and the systems' output commit. Memory label GI.

#include "Kits/Enlighten/UpdateManager.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <atomic>

class Semaphore;
class Thread;

// The textures one system atlas's systems write into (SystemTextureSets.h): [0] irradiance,
// [1] directionality, [2] the systems' RGB textures.
struct SystemTextureSet
{
    int32_t textures[3] = {0, 0, 0};
    std::atomic<bool> dirty[3] = {{false}, {false}, {false}};
    std::atomic<bool> valid[3] = {{false}, {false}, {false}};
    std::atomic<int32_t> users{1};
    // Main thread: whether valid output of the texture has been uploaded. Readiness asks this
    // rather than the dirty flag, which a pass raises again every frame the solver updates.
    bool committed[3] = {false, false, false};
};

class AtlasedSystem : public Enlighten::CpuSystem
{
public:
    // Drops the two user references its outputs hold on the texture set.
    ~AtlasedSystem() override;
    // The first solution space's new output raises the set's dirty flags of outputs 0 and 1
    // and sets their valid flags to what the space reports.
    void CommitOutput() override;

    SystemTextureSet* m_TextureSet = nullptr;
};

class HLRTManager : public Enlighten::MultithreadCpuUpdateManager
{
public:
    explicit HLRTManager(const Enlighten::UpdateManagerProperties& properties)
        : Enlighten::MultithreadCpuUpdateManager(properties)
    {
    }
    void Release() override;
    ~HLRTManager() override;

protected:
    Enlighten::CpuSystem* CreateSystem() override;
};

struct GIWorkerRecord
{
    Thread* thread = nullptr;
    std::atomic<Enlighten::TaskItem*> item{nullptr};
    Semaphore* wake = nullptr;
    Semaphore* done = nullptr;
};

class HLRTThreadGroup : public Enlighten::IThreadGroup
{
public:
    explicit HLRTThreadGroup(int32_t count);
    void Release() override;
    ~HLRTThreadGroup() override;
    void Start() override;
    void Stop() override;
    int32_t GetNumThreads() const override { return m_ThreadCount; }
    void Execute(Enlighten::TaskItem* const* items) override;

    // How many threads run right now (for tests).
    int32_t CountRunningThreads() const;

private:
    void CreateThreads();
    void StartThreads();
    void DestroyThreads();
    static void* GIWorkerThreadMain(void* record);

    int32_t m_ThreadCount;
    dynamic_array<Thread*> m_Threads{kMemDynamicArray};
    dynamic_array<GIWorkerRecord*> m_Records{kMemDynamicArray};
};

// The graphics tier's share of the processors for GI: processors x realtimeGICPUUsage / 100
// (clamped to 0..100 %), truncated, at least 1.
int32_t ComputeGIWorkerCount(int32_t processorCount, int32_t cpuUsagePercent);
// The same with the current tier's setting (0 % without graphics settings;
// EnlightenRuntimeManager.cpp).
int32_t ComputeGIWorkerCount(int32_t processorCount);
HLRTThreadGroup* CreateHLRTThreadGroup(int32_t count);
