/*
 * Times the round trip of empty jobs from the main thread to the workers and back, through the
 * engine's scheduler and through a small pool built on one mutex and two condition variables.
 * Every iteration submits its whole batch and waits for it before the next begins, so batches
 * don't overlap. The scheduler is created before the benchmarks run and destroyed after them,
 * while the pool lives inside its own benchmark function.
 */
#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Jobs/JobScheduler.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Threads/ProcessorCount.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

// Empty-job dispatch: the cost of getting work onto the workers and back, with nothing to do.
// The reference is a plain std::thread pool with one locked queue and the same worker count.
namespace
{
// One processor is left for the submitting thread: 8 processors give 7 workers, 1 still gives 1,
// and 200 are capped at 128.
int WorkerCount()
{
    return std::max(1, std::min(GetProcessorCount() - 1, 128));
}

void EmptyJob(void*) {}
void EmptyForEachJob(void*, uint32_t) {}

class PlainThreadPool
{
public:
    explicit PlainThreadPool(int workers)
    {
        for (int i = 0; i < workers; ++i)
            m_Threads.emplace_back([this] { Run(); });
    }
    // m_Quit is set under the mutex so that a worker between testing its condition and going to
    // sleep can't miss the wake-up. Tasks still queued are run before the threads end.
    ~PlainThreadPool()
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Quit = true;
        }
        m_WakeUp.notify_all();
        for (std::thread& thread : m_Threads)
            thread.join();
    }
    void Submit(void (*function)(void*), void* data)
    {
        {
            std::lock_guard<std::mutex> lock(m_Mutex);
            m_Tasks.push_back({function, data});
            // Counted under the same lock as the push, so WaitAll can't see zero while a task is
            // still queued.
            ++m_Pending;
        }
        // Notified after the lock is released, so the woken worker doesn't run straight into a
        // held mutex.
        m_WakeUp.notify_one();
    }
    void WaitAll()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        m_Idle.wait(lock, [this] { return m_Pending == 0; });
    }

private:
    struct Task
    {
        void (*function)(void*);
        void* data;
    };
    // The lock is held except while a task runs, so tasks can overlap and may themselves call
    // Submit.
    void Run()
    {
        std::unique_lock<std::mutex> lock(m_Mutex);
        for (;;)
        {
            m_WakeUp.wait(lock, [this] { return m_Quit || !m_Tasks.empty(); });
            // The wait ends on a task or on quit, so an empty queue here means quit.
            if (m_Tasks.empty())
                return;
            // Copied, because pop_front destroys the queue's element before the task is run.
            const Task task = m_Tasks.front();
            m_Tasks.pop_front();
            lock.unlock();
            task.function(task.data);
            lock.lock();
            // Decreased after the task returns, so m_Pending covers queued and running tasks, and
            // zero means finished, not just taken.
            if (--m_Pending == 0)
                m_Idle.notify_all();
        }
    }

    std::mutex m_Mutex;
    std::condition_variable m_WakeUp;
    std::condition_variable m_Idle;
    std::deque<Task> m_Tasks;
    int m_Pending = 0;
    bool m_Quit = false;
    std::vector<std::thread> m_Threads;
};

// One group of n jobs, waited for on the main thread.
void SchedulerForEach(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        JobTicket ticket;
        SubmitJobForEach(ticket, &EmptyForEachJob, nullptr, count, nullptr);
        WaitForJobTicket(ticket);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

// n groups of one job each, all started at once.
void SchedulerSingleJobs(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    std::vector<JobTicket> tickets(count);
    for (auto _ : state)
    {
        // The tickets are reused by the next iteration, which is why each is waited for below
        // first.
        for (JobTicket& ticket : tickets)
            SubmitJob(ticket, &EmptyJob, nullptr, kJobFlagStartImmediately);
        for (JobTicket& ticket : tickets)
            WaitForJobTicket(ticket);
    }
    state.SetItemsProcessed(state.iterations() * count);
}

void PlainPool(benchmark::State& state)
{
    const int count = static_cast<int>(state.range(0));
    // Built outside the timed loop, so starting and joining threads isn't measured.
    PlainThreadPool pool(WorkerCount());
    for (auto _ : state)
    {
        for (int i = 0; i < count; ++i)
            pool.Submit(&EmptyJob, nullptr);
        pool.WaitAll();
    }
    state.SetItemsProcessed(state.iterations() * count);
}
} // namespace

// The main thread sleeps while it waits, so its CPU time would miss the workers' share. Real time
// also adds the "/real_time" suffix that the names in main rely on.
BENCHMARK(SchedulerForEach)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(SchedulerSingleJobs)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();
BENCHMARK(PlainPool)->Arg(1)->Arg(64)->Arg(1024)->UseRealTime();

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"1024 jobs in one group, speed relative to a plain thread pool", "SchedulerForEach/1024/real_time",
         "PlainPool/1024/real_time", kAtLeast, 1.0},
    });
    return RunBenchmarks(
        argc, argv, [] { CreateJobScheduler("Virel Job System", "Worker Thread", -1); }, &DestroyJobScheduler);
}
