#pragma once
// The records behind tickets, shared by the scheduler and the ticket functions; nothing outside
// Runtime/Core/Jobs should include this. Groups and job entries are never freed while a
// scheduler exists: they cycle through process-wide lock-free pools, so a stale ticket or a
// thread that lost a race may always read a record's atomic words. The pools come with the
// first scheduler and go with the last one (main thread).
//
// A group's job list {pointer, tag} is its state. With v the version of the group's current
// ticket: tag v - 2 = submitted, the pointer is the group's chain of jobs; tag v - 1 = started,
// the pointer is the list of waiters (sleeping threads and the job chains of groups that depend
// on it); tag v = finished. The tag only grows, by 2 per use of the group.

#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Threads/TaggedPointer.h"

#include <atomic>
#include <cstdint>

class Semaphore;

// Top two bits of a job's index word: how the function is called.
enum : uint32_t
{
    kJobIndexCallSingle = 0x80000000u,
    kJobIndexCallForEach = 0xC0000000u,
    kJobIndexCallMask = 0xC0000000u,
    kJobIndexMask = 0x3FFFFFFFu,
};

struct JobEntry
{
    AtomicNode* link; // first word: the lock-free stacks link through it
    union
    {
        JobFunc single;
        JobForEachFunc forEach;
    } function;     // which one the index word says; unused by a waiter
    void* userData; // a waiter's Semaphore
    uint32_t indexWord;
    JobGroup* group; // null for a waiter entry
    JobEntry* nextAllocated;

    AtomicNode* AsNode() { return reinterpret_cast<AtomicNode*>(this); }
    static JobEntry* FromNode(AtomicNode* node) { return reinterpret_cast<JobEntry*>(node); }
    JobEntry* Next() const { return reinterpret_cast<JobEntry*>(AtomicLoadAcquire(&link)); }
    void SetNext(JobEntry* next) { AtomicStoreRelaxed(&link, reinterpret_cast<AtomicNode*>(next)); }
    AtomicNode** LinkAddress() { return &link; }
};

struct alignas(16) JobGroup
{
    TaggedPointer jobList;
    // Jobs not finished yet, plus one while a completion function has still to run.
    std::atomic<int32_t> jobCount;
    JobEntry* first;
    JobEntry* last;
    JobFunc completion;
    void* completionUserData;
    // The 32-byte node {link, group} by which the group sits in the pending queue or the pool.
    AtomicNode* poolNode;
    JobGroup* dependencyGroup;
    int32_t dependencyVersion;
    int32_t flags;
    // One for the run of the group, one more while the group sits in a pending queue: the group
    // goes back to the pool when both are over, so a queued group is never recycled under the
    // queue.
    std::atomic<int32_t> references;
    int32_t version;
    int32_t entryCount;
    std::atomic<JobScheduler*> scheduler;
    JobGroup* nextAllocated;
};

namespace JobSystemDetail
{
enum TicketState
{
    kTicketNotStarted = 0,
    kTicketRunning = 1,
    kTicketFinished = 2,
};

inline TicketState GetTicketState(uint64_t tag, int32_t version)
{
    const uint32_t distance = static_cast<uint32_t>(tag) - static_cast<uint32_t>(version) + 2u;
    return distance == 0 ? kTicketNotStarted : (distance == 1 ? kTicketRunning : kTicketFinished);
}

// Main thread, once per scheduler construction and destruction.
void AcquirePools();
void ReleasePools();
bool HasPools();
// Keeps a node that left every queue until the pools go (main thread, before ReleasePools).
void RetireQueueNode(AtomicNode* node);

// A group with `count` chained entries (count >= 1), its list set to {first, current tag}.
JobGroup* AcquireGroup(JobScheduler* scheduler, int count);
void ReleaseGroupReference(JobGroup* group);
JobEntry* AcquireEntry();
void FreeEntry(JobEntry* entry);

// The main thread's semaphore for sleeping on a ticket.
Semaphore* GetMainThreadWaitSemaphore();

// True when the group's dependency is a group that has not finished.
bool HasUnfinishedDependency(const JobGroup* group);
// Puts the chain of a group that has just been started where it can run: the ready stack, or
// the waiter list of its running dependency (starting that dependency first when needed).
void PlaceChain(JobGroup* group, JobEntry* first);
// Counts one job of the group as finished; the last one runs the completion function and
// completes the group.
void FinishJobUnit(JobGroup* group);
// Starts a submitted group whose job list was seen as `seen`, unless another thread starts it
// first. With keepFirst, returns the first job for the caller to run at once when the group can
// run now; otherwise every job is placed and null is returned.
JobEntry* StartGroup(JobGroup* group, AtomicWord2 seen, bool keepFirst);
} // namespace JobSystemDetail
