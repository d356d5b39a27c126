/*
 * Runs a pass of the solver over a fixed pool of worker threads and publishes each system's
 * finished output to its texture set. Every worker has a record with an item slot and two
 * semaphores: Execute fills the slot and signals wake, the worker runs the item and signals done,
 * and Execute returns once all workers have answered. Start builds the pool and Stop or
 * destruction takes it down, in both cases through DestroyThreads.
 */
#include "Runtime/RealtimeGI/HLRTManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/Semaphore.h"
#include "Runtime/Core/Threads/Thread.h"

#include <algorithm>

AtlasedSystem::~AtlasedSystem()
{
    if (m_TextureSet != nullptr)
    {
        m_TextureSet->users.fetch_sub(1, std::memory_order_acq_rel);
        m_TextureSet->users.fetch_sub(1, std::memory_order_acq_rel);
    }
}

void AtlasedSystem::CommitOutput()
{
    Enlighten::RadSystemSolutionSpace* space = GetSolutionSpace();
    if (space == nullptr || !space->HasNewOutput())
        return;
    // Finalising comes before the texture set check, so a system without a set still has its new
    // output finalised.
    space->FinaliseOutput();
    if (m_TextureSet == nullptr)
        return;
    for (int output = 0; output < 2; ++output)
    {
        // Valid is stored before dirty: a thread that takes the dirty flag with acquire then also
        // sees the validity belonging to this output.
        m_TextureSet->valid[output].store(space->IsOutputValid(output), std::memory_order_release);
        m_TextureSet->dirty[output].store(true, std::memory_order_release);
    }
}

void HLRTManager::Release()
{
    this->~HLRTManager();
    Geo::GeoAlignedFree(this);
}

HLRTManager::~HLRTManager() {}

Enlighten::CpuSystem* HLRTManager::CreateSystem()
{
    return Geo::GeoNew<AtlasedSystem>("AtlasedSystem");
}

HLRTThreadGroup::HLRTThreadGroup(int32_t count) : m_ThreadCount(std::max(count, 1)) {}

void HLRTThreadGroup::Release()
{
    this->~HLRTThreadGroup();
    FreeWithLabel(this, kMemGI);
}

HLRTThreadGroup::~HLRTThreadGroup()
{
    DestroyThreads();
}

void HLRTThreadGroup::Start()
{
    // A second Start replaces the running pool instead of leaking it.
    DestroyThreads();
    m_Threads.resize_initialized(size_t(m_ThreadCount), nullptr);
    m_Records.resize_initialized(size_t(m_ThreadCount), nullptr);
    CreateThreads();
    StartThreads();
}

void HLRTThreadGroup::Stop()
{
    DestroyThreads();
}

void HLRTThreadGroup::CreateThreads()
{
    for (size_t i = 0; i < m_Threads.size(); ++i)
    {
        m_Threads[i] = VIREL_NEW(Thread, kMemGI)();
        GIWorkerRecord* record = VIREL_NEW(GIWorkerRecord, kMemGI)();
        record->wake = VIREL_NEW(Semaphore, kMemGI)();
        record->done = VIREL_NEW(Semaphore, kMemGI)();
        m_Records[i] = record;
    }
}

void HLRTThreadGroup::StartThreads()
{
    PrintConsole("Setting up %d worker threads for Enlighten.\n", m_ThreadCount);
    for (size_t i = 0; i < m_Threads.size(); ++i)
    {
        GIWorkerRecord& record = *m_Records[i];
        // The record is complete before Run, because the new thread reads its thread pointer and
        // waits on its semaphore at once.
        record.item.store(nullptr, std::memory_order_relaxed);
        record.thread = m_Threads[i];
        record.wake->Reset();
        m_Threads[i]->SetName("EnlightenWorker");
        m_Threads[i]->Run(&GIWorkerThreadMain, &record, 0, -1);
    }
}

void* HLRTThreadGroup::GIWorkerThreadMain(void* data)
{
    GIWorkerRecord& record = *static_cast<GIWorkerRecord*>(data);
    Thread& thread = *record.thread;
    thread.SetPriority(kBelowNormalPriority);
    PrintConsole("  Thread -> id: %llx -> priority: %d \n",
                 static_cast<unsigned long long>(Thread::GetCurrentThreadID()), thread.GetPriority());
    while (!thread.IsQuitSignaled())
    {
        record.wake->WaitForSignal();
        // Woken to leave: no item runs.
        if (thread.IsQuitSignaled())
            break;
        if (Enlighten::TaskItem* item = record.item.load(std::memory_order_acquire))
        {
            // The limiter is asked only after a step, so an item gets at least one RunTask call
            // even when the limiter already wants to stop.
            while (Enlighten::RunTask(*item) && (item->m_Limiter == nullptr || !item->m_Limiter->ShouldStop()))
            {
            }
        }
        record.item.store(nullptr, std::memory_order_relaxed);
        // Slot and wake are cleared before done is signalled. Once done is up, Execute may return
        // and be called again, and a later reset could wipe out the next wake and leave both sides
        // waiting.
        record.wake->Reset();
        record.done->Signal();
    }
    return nullptr;
}

// Needs one entry per thread. A null entry is allowed: that worker runs nothing but still signals
// done. Each worker has a single slot, so calls must not overlap.
void HLRTThreadGroup::Execute(Enlighten::TaskItem* const* items)
{
    for (size_t i = 0; i < m_Records.size(); ++i)
    {
        GIWorkerRecord& record = *m_Records[i];
        record.item.store(items[i], std::memory_order_release);
        // Done is reset before the wake; the other way round, a quick worker's finish signal could
        // be lost and the wait below would hang.
        record.done->Reset();
        record.wake->Signal();
    }
    for (size_t i = 0; i < m_Records.size(); ++i)
        m_Records[i]->done->WaitForSignal();
}

void HLRTThreadGroup::DestroyThreads()
{
    for (size_t i = 0; i < m_Threads.size(); ++i)
    {
        Thread* thread = m_Threads[i];
        if (thread == nullptr)
            continue;
        // Quit is raised before the wake, so a worker roused from its wait sees it and leaves. A
        // busy worker that resets this wake still finds the quit flag in its loop condition.
        thread->SignalQuit();
        if (m_Records[i] != nullptr)
            m_Records[i]->wake->Signal();
        thread->WaitForExit(kThreadWaitNone);
    }
    // Records are freed only after the threads have exited, since a worker uses its semaphores to
    // the end. Entries become null, which lets Stop be followed by the destructor.
    for (size_t i = 0; i < m_Threads.size(); ++i)
    {
        VIREL_DELETE(m_Threads[i], kMemGI);
        m_Threads[i] = nullptr;
        if (GIWorkerRecord* record = m_Records[i])
        {
            VIREL_DELETE(record->wake, kMemGI);
            VIREL_DELETE(record->done, kMemGI);
            VIREL_DELETE(record, kMemGI);
            m_Records[i] = nullptr;
        }
    }
}

int32_t HLRTThreadGroup::CountRunningThreads() const
{
    int32_t running = 0;
    for (Thread* thread : m_Threads)
        running += thread != nullptr && thread->IsRunning() ? 1 : 0;
    return running;
}

int32_t ComputeGIWorkerCount(int32_t processorCount, int32_t cpuUsagePercent)
{
    const float share = std::min(1.0f, std::max(0.0f, float(cpuUsagePercent) / 100.0f));
    // Truncation rounds down: 6 processors at 25 % give 1.5, so 1 worker; 8 give 2. At 0 % the
    // last line still gives 1.
    int32_t count = int32_t(float(processorCount) * share);
    count = std::min(count, processorCount);
    return std::max(count, 1);
}

HLRTThreadGroup* CreateHLRTThreadGroup(int32_t count)
{
    return VIREL_NEW(HLRTThreadGroup, kMemGI)(count);
}
