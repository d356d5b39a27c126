/*
 * Recycles job groups and entries through process-wide pools and carries a group from submitted to
 * finished. AcquireGroup ties a group to its chain of entries. StartGroup takes that chain once
 * and keeps the first job for its caller, pushes the jobs to the scheduler or, through PlaceChain,
 * parks them on a dependency's waiter list. FinishJobUnit counts jobs down, and the last one
 * closes the list and releases what waited there, which lets dependent groups run. AcquirePools
 * has to come before records are handed out or returned, because they live in that shared state.
 */
#include "Runtime/Core/Jobs/JobGroup.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobScheduler.h"
#include "Runtime/Core/Threads/LockFreeStack.h"
#include "Runtime/Core/Threads/Semaphore.h"

#include <atomic>
#include <new>

namespace JobSystemDetail
{
namespace
{
struct JobPools
{
    LockFreeStack* freeGroups;
    LockFreeStack* freeEntries;
    // Every record ever made, so that the last scheduler frees them all, wherever they are.
    std::atomic<JobGroup*> allGroups;
    std::atomic<JobEntry*> allEntries;
    // The last dummy node of each destroyed scheduler's pending queue (main thread only). Group
    // nodes travel between the schedulers' queues, so a worker of a scheduler still running may
    // be reading one of these after losing a race; they go with the pools.
    AtomicNode* retiredQueueNodes;
    Semaphore* mainThreadSemaphore;
    // Counts AcquirePools calls not yet matched by ReleasePools; a plain int is enough because
    // both belong to the main thread.
    int users;
};

std::atomic<JobPools*> s_Pools{nullptr};

JobPools* Pools()
{
    return s_Pools.load(std::memory_order_acquire);
}

JobEntry* AllocateEntry(JobPools* pools)
{
    JobEntry* entry = VIREL_NEW(JobEntry, kMemThread)();
    // The list only grows while the pools exist, so a head cannot be removed and come back between
    // the load and the exchange. A failed exchange reloads head, and the link is then written
    // again.
    JobEntry* head = pools->allEntries.load(std::memory_order_relaxed);
    do
        entry->nextAllocated = head;
    while (!pools->allEntries.compare_exchange_weak(head, entry, std::memory_order_release, std::memory_order_relaxed));
    return entry;
}

JobGroup* AllocateGroup(JobPools* pools)
{
    JobGroup* group = VIREL_NEW(JobGroup, kMemThread)();
    group->poolNode = VIREL_NEW(AtomicNode, kMemThread)();
    JobGroup* head = pools->allGroups.load(std::memory_order_relaxed);
    do
        group->nextAllocated = head;
    while (!pools->allGroups.compare_exchange_weak(head, group, std::memory_order_release, std::memory_order_relaxed));
    return group;
}
} // namespace

void AcquirePools()
{
    JobPools* pools = Pools();
    if (pools != nullptr)
    {
        ++pools->users;
        return;
    }
    pools = VIREL_NEW(JobPools, kMemThread)();
    pools->freeGroups = CreateLockFreeStack();
    pools->freeEntries = CreateLockFreeStack();
    pools->allGroups.store(nullptr, std::memory_order_relaxed);
    pools->allEntries.store(nullptr, std::memory_order_relaxed);
    pools->retiredQueueNodes = nullptr;
    pools->mainThreadSemaphore = nullptr;
    pools->users = 1;
    // Published last, with release order, so that a thread that sees the pointer also sees the
    // finished fields.
    s_Pools.store(pools, std::memory_order_release);
}

void ReleasePools()
{
    JobPools* pools = Pools();
    if (pools == nullptr || --pools->users > 0)
        return;
    // Nothing may use a record from here on. Each loop below reads the next pointer before it
    // deletes the record holding it.
    s_Pools.store(nullptr, std::memory_order_release);
    for (JobGroup* group = pools->allGroups.load(std::memory_order_acquire); group != nullptr;)
    {
        JobGroup* next = group->nextAllocated;
        VIREL_DELETE(group->poolNode, kMemThread);
        VIREL_DELETE(group, kMemThread);
        group = next;
    }
    for (JobEntry* entry = pools->allEntries.load(std::memory_order_acquire); entry != nullptr;)
    {
        JobEntry* next = entry->nextAllocated;
        VIREL_DELETE(entry, kMemThread);
        entry = next;
    }
    for (AtomicNode* node = pools->retiredQueueNodes; node != nullptr;)
    {
        AtomicNode* next = node->Next();
        VIREL_DELETE(node, kMemThread);
        node = next;
    }
    DestroyLockFreeStack(pools->freeGroups);
    DestroyLockFreeStack(pools->freeEntries);
    VIREL_DELETE(pools->mainThreadSemaphore, kMemThread);
    VIREL_DELETE(pools, kMemThread);
}

void RetireQueueNode(AtomicNode* node)
{
    JobPools* pools = Pools();
    node->SetNext(pools->retiredQueueNodes);
    pools->retiredQueueNodes = node;
}

bool HasPools()
{
    return Pools() != nullptr;
}

Semaphore* GetMainThreadWaitSemaphore()
{
    JobPools* pools = Pools();
    if (pools->mainThreadSemaphore == nullptr)
        pools->mainThreadSemaphore = VIREL_NEW(Semaphore, kMemThread)();
    return pools->mainThreadSemaphore;
}

JobEntry* AcquireEntry()
{
    JobPools* pools = Pools();
    AtomicNode* node = pools->freeEntries->Pop();
    return node != nullptr ? JobEntry::FromNode(node) : AllocateEntry(pools);
}

void FreeEntry(JobEntry* entry)
{
    Pools()->freeEntries->Push(entry->AsNode());
}

JobGroup* AcquireGroup(JobScheduler* scheduler, int count)
{
    JobPools* pools = Pools();
    JobGroup* group;
    if (AtomicNode* node = pools->freeGroups->Pop())
    {
        group = static_cast<JobGroup*>(node->GetData(0));
        // The group adopts the node it was popped with, so each group leaves the pool owning one
        // node.
        group->poolNode = node;
    }
    else
    {
        group = AllocateGroup(pools);
    }

    JobEntry* first = AcquireEntry();
    JobEntry* last = first;
    first->group = group;
    for (int i = 1; i < count; ++i)
    {
        JobEntry* entry = AcquireEntry();
        entry->group = group;
        last->SetNext(entry);
        last = entry;
    }
    last->SetNext(nullptr);

    group->first = first;
    group->last = last;
    group->entryCount = count;
    group->jobCount.store(count, std::memory_order_relaxed);
    group->completion = nullptr;
    group->completionUserData = nullptr;
    group->dependencyGroup = nullptr;
    group->dependencyVersion = 0;
    group->flags = 0;
    group->references.store(1, std::memory_order_relaxed);
    // The tag still holds the value left by the previous use. If that is 4, this use gets version
    // 6: tag 4 now reads as not started, 5 as running and 6 as finished.
    group->version = static_cast<int32_t>(group->jobList.LoadTag() + 2);
    group->scheduler.store(scheduler, std::memory_order_relaxed);
    return group;
}

void ReleaseGroupReference(JobGroup* group)
{
    if (group->references.fetch_sub(1, std::memory_order_acq_rel) != 1)
        return;
    AtomicNode* node = group->poolNode;
    // The node must point at its group before the push, because another thread may pop it at once
    // and read slot 0.
    node->SetData(0, group);
    Pools()->freeGroups->Push(node);
}

bool HasUnfinishedDependency(const JobGroup* group)
{
    // Comparing with the stored version also covers a dependency that was recycled: version 6
    // against a tag of 8 gives a distance of 4, which counts as finished.
    const JobGroup* dependency = group->dependencyGroup;
    return dependency != nullptr &&
           GetTicketState(dependency->jobList.LoadTag(), group->dependencyVersion) != kTicketFinished;
}

void PlaceChain(JobGroup* group, JobEntry* first)
{
    JobGroup* dependency = group->dependencyGroup;
    const int32_t dependencyVersion = group->dependencyVersion;
    JobEntry* last = group->last;
    // Each pass reads the dependency's state afresh, because other threads may start or finish it
    // between the steps.
    while (dependency != nullptr)
    {
        const AtomicWord2 seen = dependency->jobList.Load();
        const TicketState state = GetTicketState(seen.tag, dependencyVersion);
        if (state == kTicketFinished || (state == kTicketNotStarted && seen.pointer == nullptr))
            break;
        // StartGroup may call back into this function, so a line of unstarted dependencies is
        // followed recursively. If another thread wins the start, the next pass simply sees the
        // new state.
        if (state == kTicketNotStarted)
        {
            // Nobody has started the dependency yet: start it here so that this chain has a
            // running group to wait behind.
            StartGroup(dependency, seen, false);
            continue;
        }
        // Links the whole chain in through its last entry, but only while the tag is unchanged: a
        // chain added after FinishJobUnit had taken the list would never be released. Once it is
        // in, the jobs may run and the group may be reused, so nothing reads the group afterwards.
        if (dependency->jobList.PushIfTagUnchanged(first, reinterpret_cast<void**>(last->LinkAddress()), seen.tag))
            return;
        // The dependency finished meanwhile: look again.
    }
    group->scheduler.load(std::memory_order_relaxed)->PushReadyChain(first, last, group->entryCount);
}

JobEntry* StartGroup(JobGroup* group, AtomicWord2 seen, bool keepFirst)
{
    // One thread at most takes the chain; the others get null and leave the jobs to the winner.
    if (seen.pointer == nullptr || group->jobList.TakeIfUnchanged(seen.pointer, seen.tag) == nullptr)
        return nullptr;
    JobEntry* first = static_cast<JobEntry*>(seen.pointer);
    if (HasUnfinishedDependency(group))
    {
        PlaceChain(group, first);
        return nullptr;
    }
    JobScheduler* scheduler = group->scheduler.load(std::memory_order_relaxed);
    if (!keepFirst)
    {
        scheduler->PushReadyChain(first, group->last, group->entryCount);
        return nullptr;
    }
    // Of 4 entries, 3 are pushed and the first is returned. That job is still uncounted, so the
    // group cannot finish before the caller has run it.
    if (group->entryCount > 1)
        scheduler->PushReadyChain(first->Next(), group->last, group->entryCount - 1);
    return first;
}

void FinishJobUnit(JobGroup* group)
{
    // Read before the count drops: once another job has taken it to 0 the group may be reused.
    const JobFunc completion = group->completion;
    int32_t left = group->jobCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    // With 3 jobs and a completion function the count starts at 4, so the third job sees 1 left,
    // runs the function and then removes the extra unit. Without a completion function, 1 left
    // just means another job is unfinished.
    if (left == 1 && completion != nullptr)
    {
        completion(group->completionUserData);
        left = group->jobCount.fetch_sub(1, std::memory_order_acq_rel) - 1;
    }
    if (left != 0)
        return;

    // Finished: from here on no waiter can join the list, and every ticket reads as done.
    const uint64_t startedTag = group->jobList.LoadTag();
    JobEntry* waiter = static_cast<JobEntry*>(group->jobList.ExchangeWithTag(startedTag + 1));
    // The waiters are already in a local list, so the group may be reused from here on; the loop
    // below does not touch it.
    ReleaseGroupReference(group);

    while (waiter != nullptr)
    {
        // Read first, because freeing or pushing the entry relinks it.
        JobEntry* next = waiter->Next();
        if (waiter->group == nullptr)
        {
            // Fetched before the entry goes back to the pool, where another thread could take it
            // and overwrite userData.
            Semaphore* semaphore = static_cast<Semaphore*>(waiter->userData);
            FreeEntry(waiter);
            semaphore->Signal();
            waiter = next;
            continue;
        }
        // A dependent group's chain: its entries sit next to each other.
        JobEntry* runLast = waiter;
        int count = 1;
        // Gathers one group's run so that it is pushed in one go: entries A, A, sleeper, B give a
        // push of 2, a signal and a push of 1.
        while (next != nullptr && next->group == waiter->group)
        {
            runLast = next;
            next = next->Next();
            ++count;
        }
        waiter->group->scheduler.load(std::memory_order_relaxed)->PushReadyChain(waiter, runLast, count);
        waiter = next;
    }
}
} // namespace JobSystemDetail
