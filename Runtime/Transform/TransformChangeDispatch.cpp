/*
 * Tracks which transforms changed and hands them to the systems that asked for them. For value
 * changes a system owns one bit: slots hold interested and changed bits, hierarchies with changes
 * wait in a queue, and a visit walks that queue, possibly in several jobs, clears the requested
 * bits and passes the slots on in batches. For structure changes nothing is stored: the second
 * dispatcher calls its systems back at once with the interested slots of a subtree or of a chain
 * of fathers. A system has to be added before slots can be given interest in it, and its index is
 * the key for all later calls.
 */
#include "Runtime/Transform/TransformChangeDispatch.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/BlockRange.h"
#include "Runtime/Core/Jobs/JobRanges.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Transform/TransformLibrary.h"

#include <atomic>
#include <cstring>

namespace
{
// Both pointers are null before start-up and after cleanup, and the getters return them unchecked.
TransformChangeDispatch* s_ChangeDispatch = nullptr;
TransformHierarchyChangeDispatch* s_HierarchyChangeDispatch = nullptr;

void InitializeTransformDispatch(void*)
{
    s_ChangeDispatch = VIREL_NEW(TransformChangeDispatch, kMemDefault)();
    s_HierarchyChangeDispatch = VIREL_NEW(TransformHierarchyChangeDispatch, kMemDefault)();
}

void CleanupTransformDispatch(void*)
{
    VIREL_DELETE(s_HierarchyChangeDispatch, kMemDefault);
    s_HierarchyChangeDispatch = nullptr;
    VIREL_DELETE(s_ChangeDispatch, kMemDefault);
    s_ChangeDispatch = nullptr;
}

// An index out of range, such as the -1 of a system never added or already removed, gives an empty
// mask, so callers can use the result without a check of their own. The shift is done in 64 bits
// because indices may exceed the width of an int.
uint64_t SystemBit(int systemIndex)
{
    return systemIndex >= 0 && systemIndex < TransformChangeDispatch::kMaxSystems ? uint64_t(1) << systemIndex : 0;
}

// Shared by the jobs of one ProcessChanges call; lives in one TempJobAlloc block together with
// the per-job records.
struct ProcessJobData
{
    // The systems asked for, and below it those whose bits neither queue a hierarchy nor are
    // collected here.
    uint64_t mask;
    uint64_t unqueuedMask;
    TransformHierarchy** queue;
    JobRange ranges[kMaxJobRanges];
    // How many hierarchies a job kept at the front of its range; written by that job alone, read
    // after all have finished.
    uint32_t staying[kMaxJobRanges];
    int jobCount;
    void* userData;
    TransformChangeBatchFunc batch;
};

// Visits one range of the queue. A hierarchy is queued only once, so jobs on separate ranges share
// no hierarchy, but they do share userData: the batch function may run on several threads at once
// and has to allow for that, for instance by using jobIndex.
void ProcessChangesJob(void* userData, uint32_t jobIndex)
{
    ProcessJobData& data = *static_cast<ProcessJobData*>(userData);
    const JobRange& range = data.ranges[jobIndex];
    TransformRef refs[TransformChangeDispatch::kBatchSize];
    uint64_t masks[TransformChangeDispatch::kBatchSize];
    uint32_t inBatch = 0;
    // Staying hierarchies are written back into the same range. This cannot overwrite an unread
    // entry, since write moves at most one step per entry read and so never passes q.
    uint32_t write = static_cast<uint32_t>(range.start);

    for (uint64_t q = range.start; q < range.start + range.count; ++q)
    {
        TransformHierarchy* h = data.queue[q];
        // The has-changed bits never queue a hierarchy and are not collected through the queue.
        const uint64_t walked = data.mask & ~data.unqueuedMask;
        // The combined mask covers the whole hierarchy, so one test spares the walk over its slots
        // when none of the requested systems is concerned.
        if (h->m_CombinedChangedMask & walked)
        {
            const uint32_t used = h->GetUsedCount();
            int32_t s = 0;
            // Follows the m_Next links from slot 0 instead of counting indices; the used count
            // ends the walk, so the link read after the last slot is not used as an index.
            for (uint32_t i = 0; i < used; ++i, s = h->m_Next[s])
            {
                const uint64_t bits = h->m_ChangedSystems[s] & walked;
                if (bits == 0)
                    continue;
                // Only the reported bits go; other systems still find theirs. With changed bits
                // 1011 and walked 0011, the batch gets 0011 and 1000 stays in the slot.
                h->m_ChangedSystems[s] &= ~bits;
                refs[inBatch] = TransformRef{h, static_cast<uint32_t>(s)};
                masks[inBatch] = bits;
                if (++inBatch == TransformChangeDispatch::kBatchSize)
                {
                    data.batch(data.userData, jobIndex, refs, masks, inBatch);
                    inBatch = 0;
                }
            }
            h->m_CombinedChangedMask &= ~walked;
        }
        // Changes for other systems keep the hierarchy queued. Bits of the has-changed system
        // alone do not, or it would stay forever, as no visit clears them.
        if ((h->m_CombinedChangedMask & ~data.unqueuedMask) != 0)
        {
            h->m_QueueIndex = -2; // placed by the compaction
            data.queue[write++] = h;
        }
        else
            h->m_QueueIndex = -1;
    }
    // Batches run on across hierarchies, so a partly filled one is left over at the end of the
    // range.
    if (inBatch != 0)
        data.batch(data.userData, jobIndex, refs, masks, inBatch);
    data.staying[jobIndex] = write - static_cast<uint32_t>(range.start);
}

void MoveQueueEntry(void* userData, uint32_t from, uint32_t to)
{
    TransformHierarchy** queue = static_cast<TransformHierarchy**>(userData);
    queue[to] = queue[from];
}

struct CollectState
{
    std::atomic<uint32_t> counter;
    TransformRef* refs;
    uint64_t* masks; // may be null
    uint32_t capacity;
};

// Reserves a stretch of the output with one atomic add, so jobs copy side by side without a lock:
// with the counter at 10 and a count of 4, this call owns entries 10 to 13. Relaxed order is
// enough because the results are read only after the jobs were waited for. The order of batches
// from different jobs is not fixed.
void CollectBatch(void* userData, uint32_t, const TransformRef* refs, const uint64_t* masks, uint32_t count)
{
    CollectState& state = *static_cast<CollectState*>(userData);
    const uint32_t at = state.counter.fetch_add(count, std::memory_order_relaxed);
    // The reservation counts every used slot of every hierarchy visited, so it cannot overflow.
    std::memcpy(state.refs + at, refs, count * sizeof(TransformRef));
    if (state.masks != nullptr)
        std::memcpy(state.masks + at, masks, count * sizeof(uint64_t));
}

void CountBatch(void* userData, uint32_t, const TransformRef*, const uint64_t*, uint32_t)
{
    static_cast<std::atomic<uint32_t>*>(userData)->fetch_add(1, std::memory_order_relaxed);
}
} // namespace

TransformChangeDispatch* GetTransformChangeDispatch()
{
    return s_ChangeDispatch;
}

TransformHierarchyChangeDispatch* GetTransformHierarchyChangeDispatch()
{
    return s_HierarchyChangeDispatch;
}

TransformChangeDispatch::TransformChangeDispatch()
    : m_PendingMask(0), m_Queue(kMemDynamicArray), m_KindMasks(), m_UsedSystems(0), m_UnqueuedSystems(0),
      m_HasChangedSystem(-1)
{
}

TransformChangeDispatch::~TransformChangeDispatch()
{
    // Hierarchies can outlive the dispatcher; resetting the index keeps them from looking queued
    // in a queue that is gone.
    for (TransformHierarchy* h : m_Queue)
        h->m_QueueIndex = -1;
}

// Takes the lowest free bit and enters it in the mask of each kind asked for: kinds 101 sets it in
// masks 0 and 2. Gives -1 when all bits are taken.
int TransformChangeDispatch::AddSystem(uint32_t kinds)
{
    for (int i = 0; i < kMaxSystems; ++i)
    {
        const uint64_t bit = uint64_t(1) << i;
        if (m_UsedSystems & bit)
            continue;
        m_UsedSystems |= bit;
        for (int k = 0; k < kKindCount; ++k)
        {
            if (kinds & (1u << k))
                m_KindMasks[k] |= bit;
        }
        return i;
    }
    ErrorStringMsg("Only up to %d systems are supported in TransformChangeDispatch", static_cast<int>(kMaxSystems));
    return -1;
}

// Resets the caller's index to -1, so a second call does nothing.
void TransformChangeDispatch::RemoveSystem(int& systemIndex)
{
    const uint64_t bit = SystemBit(systemIndex);
    if (bit == 0)
        return;
    m_UsedSystems &= ~bit;
    for (int k = 0; k < kKindCount; ++k)
        m_KindMasks[k] &= ~bit;
    systemIndex = -1;
}

uint64_t TransformChangeDispatch::GetInterestedSystemsMask(uint32_t kinds) const
{
    uint64_t mask = 0;
    for (int k = 0; k < kKindCount; ++k)
    {
        if (kinds & (1u << k))
            mask |= m_KindMasks[k];
    }
    return mask;
}

// Repeated calls return the same system. If no bit was free the index stays -1, the unqueued mask
// is empty and a later call tries again.
int TransformChangeDispatch::AddHasChangedSystem()
{
    if (m_HasChangedSystem != -1)
        return m_HasChangedSystem;
    m_HasChangedSystem = AddSystem(kTransformChangeKindsTRS);
    m_UnqueuedSystems = SystemBit(m_HasChangedSystem);
    return m_HasChangedSystem;
}

void TransformChangeDispatch::RemoveHasChangedSystem()
{
    RemoveSystem(m_HasChangedSystem);
    m_UnqueuedSystems = 0;
}

void TransformChangeDispatch::SetSlotInterest(TransformHierarchy* hierarchy, int32_t slot, int systemIndex, bool on)
{
    // The hierarchy keeps its own copies of the kind masks, and adding a system does not reach
    // existing hierarchies, so they are refreshed here.
    hierarchy->m_PositionSystems = m_KindMasks[kTransformChangeKindIndexPosition];
    hierarchy->m_RotationSystems = m_KindMasks[kTransformChangeKindIndexRotation];
    hierarchy->m_ScaleSystems = m_KindMasks[kTransformChangeKindIndexScale];
    const uint64_t bit = SystemBit(systemIndex);
    if (on)
        hierarchy->m_InterestedSystems[slot] |= bit;
    else
    {
        // The pending change goes along with the interest, or the slot would still be reported
        // once. The combined mask may keep the bit; a visit for that system then finds no slot and
        // clears it.
        hierarchy->m_InterestedSystems[slot] &= ~bit;
        hierarchy->m_ChangedSystems[slot] &= ~bit;
    }
}

bool TransformChangeDispatch::IsSlotInterested(const TransformHierarchy* hierarchy, int32_t slot, int systemIndex) const
{
    const uint64_t bit = SystemBit(systemIndex);
    return bit != 0 && (hierarchy->m_InterestedSystems[slot] & bit) != 0;
}

// Call after marking slots. The pending mask takes in all changed bits, while the queue takes the
// hierarchy only when it is not queued yet and a system other than has-changed is concerned.
void TransformChangeDispatch::QueueHierarchy(TransformHierarchy* hierarchy)
{
    m_PendingMask |= hierarchy->m_CombinedChangedMask;
    if (hierarchy->m_QueueIndex == -1 && (hierarchy->m_CombinedChangedMask & ~m_UnqueuedSystems) != 0)
    {
        hierarchy->m_QueueIndex = static_cast<int32_t>(m_Queue.size());
        m_Queue.push_back(hierarchy);
    }
}

// Fills the hole with the last entry, so removal needs no shifting but does not keep the order:
// removing A from A, B, C leaves C, B. The entry is compared with the hierarchy first, so a stale
// index removes nothing.
void TransformChangeDispatch::RemoveFromQueue(TransformHierarchy* hierarchy)
{
    const int32_t index = hierarchy->m_QueueIndex;
    if (index < 0 || static_cast<size_t>(index) >= m_Queue.size() || m_Queue[index] != hierarchy)
        return;
    TransformHierarchy* last = m_Queue.back();
    m_Queue[index] = last;
    last->m_QueueIndex = index;
    m_Queue.pop_back();
    // Has to come last: when the hierarchy was itself the last entry, the lines above have just
    // given it a valid index again.
    hierarchy->m_QueueIndex = -1;
}

void TransformChangeDispatch::ProcessChanges(uint64_t systems, TransformChangeBatchFunc batch, void* userData,
                                             TransformChangeCompletionFunc completion)
{
    VisitChanges(systems, batch, userData, completion, m_MinimumHierarchiesPerJob);
}

void TransformChangeDispatch::VisitChanges(uint64_t systems, TransformChangeBatchFunc batch, void* userData,
                                           TransformChangeCompletionFunc completion, uint64_t minimumPerJob)
{
    // The pending mask may name systems whose changes are gone, which costs only a useless visit.
    // The completion function is called on this path too, and when memory runs out, so callers can
    // rely on it.
    if ((m_PendingMask & systems) == 0 || m_Queue.empty() || batch == nullptr)
    {
        if (completion != nullptr)
            completion(userData);
        return;
    }

    ProcessJobData* data = static_cast<ProcessJobData*>(
        AllocateWithLabel(sizeof(ProcessJobData), alignof(ProcessJobData), kMemTempJobAlloc, 0, __FILE__, __LINE__));
    if (data == nullptr)
    {
        ErrorString("TransformChangeDispatch::ProcessChanges: no memory for the collection jobs.");
        if (completion != nullptr)
            completion(userData);
        return;
    }
    data->mask = systems;
    data->unqueuedMask = m_UnqueuedSystems;
    // Points into m_Queue itself, so nothing may be queued or removed until the jobs are done:
    // growth could move the array under them.
    data->queue = m_Queue.data();
    data->jobCount = BuildJobRanges(data->ranges, m_Queue.size(), minimumPerJob);
    data->userData = userData;
    data->batch = batch;

    if (data->jobCount == 1)
    {
        ProcessChangesJob(data, 0);
    }
    else
    {
        JobTicket ticket;
        SubmitJobForEach(ticket, ProcessChangesJob, data, data->jobCount, nullptr);
        WaitForJobTicket(ticket);
    }

    m_PendingMask &= ~systems;

    // Each job kept its staying hierarchies at the front of its range; close the gaps.
    BlockRange blocks[kMaxJobRanges];
    // For example, ranges starting at 0 and 4 that kept 1 and 2 hierarchies give the blocks {0, 1}
    // and {4, 2}, and the queue shrinks to 3 entries.
    for (int j = 0; j < data->jobCount; ++j)
        blocks[j] = BlockRange{static_cast<uint32_t>(data->ranges[j].start), data->staying[j]};
    const uint32_t kept = CompactBlocks(blocks, static_cast<uint32_t>(data->jobCount), MoveQueueEntry, m_Queue.data());
    m_Queue.resize_uninitialized(kept);
    // Replaces the -2 left by the jobs; without it RemoveFromQueue would not find these
    // hierarchies.
    for (uint32_t i = 0; i < kept; ++i)
        m_Queue[i]->m_QueueIndex = static_cast<int32_t>(i);

    // Runs once the queue is consistent again, on the calling thread.
    if (completion != nullptr)
        completion(userData);
    FreeWithLabel(data, kMemTempJobAlloc);
}

// Replaces the contents of out with the slots changed for one system and clears their bits, so a
// second call without new changes gives none.
uint32_t TransformChangeDispatch::CollectChangedTransforms(int systemIndex, dynamic_array<TransformRef>& out)
{
    dynamic_array<uint64_t> masks(kMemTempAlloc);
    const uint64_t bit = SystemBit(systemIndex);
    if (bit == 0)
    {
        out.resize_uninitialized(0);
        return 0;
    }
    // An upper bound: all used slots of the hierarchies concerned, although perhaps few changed.
    // Three hierarchies of 100 slots with 5 changes reserve 300 entries, and the array is cut to 5
    // afterwards.
    uint32_t reserved = 0;
    for (const TransformHierarchy* h : m_Queue)
    {
        if (h->m_CombinedChangedMask & bit)
            reserved += h->GetUsedCount();
    }
    out.resize_uninitialized(reserved);
    CollectState state;
    state.counter.store(0, std::memory_order_relaxed);
    state.refs = out.data();
    state.masks = nullptr;
    state.capacity = reserved;
    ProcessChanges(bit, CollectBatch, &state, nullptr);
    const uint32_t count = state.counter.load(std::memory_order_relaxed);
    out.resize_uninitialized(count);
    return count;
}

// Like CollectChangedTransforms for several systems at once; masks[i] tells which of them refs[i]
// changed for. A slot appears once, however many systems it concerns.
uint32_t TransformChangeDispatch::CollectChangedTransformsAndMasks(uint64_t systems, dynamic_array<TransformRef>& refs,
                                                                   dynamic_array<uint64_t>& masks)
{
    uint32_t reserved = 0;
    for (const TransformHierarchy* h : m_Queue)
    {
        if (h->m_CombinedChangedMask & systems)
            reserved += h->GetUsedCount();
    }
    refs.resize_uninitialized(reserved);
    masks.resize_uninitialized(reserved);
    CollectState state;
    state.counter.store(0, std::memory_order_relaxed);
    state.refs = refs.data();
    state.masks = masks.data();
    state.capacity = reserved;
    ProcessChanges(systems, CollectBatch, &state, nullptr);
    const uint32_t count = state.counter.load(std::memory_order_relaxed);
    refs.resize_uninitialized(count);
    masks.resize_uninitialized(count);
    return count;
}

bool TransformChangeDispatch::ConsumeChanges(uint64_t systems)
{
    std::atomic<uint32_t> batches(0);
    // Clearing bits is the least a visit does: a job pays for itself only on a far longer queue.
    VisitChanges(systems, CountBatch, &batches, nullptr, uint64_t(m_MinimumHierarchiesPerJob) * kConsumeOnlyFactor);
    // Batches are delivered only when they hold a slot, so one batch already proves a change.
    return batches.load(std::memory_order_relaxed) != 0;
}

TransformHierarchyChangeDispatch::TransformHierarchyChangeDispatch() : m_UsedSystems(0), m_Entries() {}

int TransformHierarchyChangeDispatch::AddSystem(int32_t interest, TransformHierarchyChangeFunc callback)
{
    // Interest 0 marks a free entry, so a system registered with it would be overwritten by the
    // next one.
    if (interest == 0 || callback == nullptr)
    {
        ErrorString("TransformHierarchyChangeDispatch::AddSystem needs an interest and a callback.");
        return -1;
    }
    for (int i = 0; i < kMaxSystems; ++i)
    {
        if (m_Entries[i].interest != 0)
            continue;
        m_Entries[i].interest = interest;
        m_Entries[i].callback = callback;
        m_UsedSystems |= 1u << i;
        return i;
    }
    ErrorString("TransformHierarchyChangeDispatch only supports up to 31 systems");
    return -1;
}

void TransformHierarchyChangeDispatch::RemoveSystem(int& systemIndex)
{
    if (systemIndex < 0 || systemIndex >= kMaxSystems)
        return;
    m_UsedSystems &= ~(1u << systemIndex);
    m_Entries[systemIndex] = Entry();
    systemIndex = -1;
}

void TransformHierarchyChangeDispatch::SetSlotInterest(TransformHierarchy* hierarchy, int32_t slot, int systemIndex,
                                                       bool on)
{
    if (systemIndex < 0 || systemIndex >= kMaxSystems)
        return;
    if (on)
        hierarchy->m_HierarchyChangeInterest[slot] |= 1u << systemIndex;
    else
        hierarchy->m_HierarchyChangeInterest[slot] &= ~(1u << systemIndex);
}

bool TransformHierarchyChangeDispatch::IsSlotInterested(const TransformHierarchy* hierarchy, int32_t slot,
                                                        int systemIndex) const
{
    return systemIndex >= 0 && systemIndex < kMaxSystems &&
           (hierarchy->m_HierarchyChangeInterest[slot] & (1u << systemIndex)) != 0;
}

namespace
{
// Up to kStackEntries entries on the stack, more from TempAlloc for the duration of the call.
class RefList
{
public:
    // The capacity must be an upper bound of what will be added, as Add does not check it.
    explicit RefList(uint32_t capacity) : m_Refs(m_Stack), m_Count(0)
    {
        if (capacity > TransformHierarchyChangeDispatch::kStackEntries)
            m_Refs = static_cast<TransformRef*>(AllocateWithLabel(
                capacity * sizeof(TransformRef), alignof(TransformRef), kMemTempAlloc, 0, __FILE__, __LINE__));
    }
    ~RefList()
    {
        if (m_Refs != m_Stack)
            FreeWithLabel(m_Refs, kMemTempAlloc);
    }
    // A copy would point into the stack array of the original, or free the same block twice.
    RefList(const RefList&) = delete;
    RefList& operator=(const RefList&) = delete;

    void Clear() { m_Count = 0; }
    void Add(const TransformRef& ref) { m_Refs[m_Count++] = ref; }
    const TransformRef* Data() const { return m_Refs; }
    uint32_t Size() const { return m_Count; }

private:
    TransformRef m_Stack[TransformHierarchyChangeDispatch::kStackEntries];
    TransformRef* m_Refs;
    uint32_t m_Count;
};
} // namespace

// Calls each system interested in this kind at most once, with its interested slots from the given
// slot downwards. The list is reused for the next system, so a callback must copy what it wants to
// keep. It must not change the tree either, because the count and the list size are taken only
// once.
void TransformHierarchyChangeDispatch::DispatchSubtree(TransformHierarchy* hierarchy, int32_t slot, int32_t kind)
{
    if (hierarchy == nullptr || slot < 0 || m_UsedSystems == 0)
        return;
    const uint32_t count = hierarchy->m_DeepChildCount[slot];
    RefList list(count);
    for (int i = 0; i < kMaxSystems; ++i)
    {
        if ((m_Entries[i].interest & kind) == 0)
            continue;
        const uint32_t bit = 1u << i;
        list.Clear();
        int32_t s = slot;
        // The walk starts at the slot itself, so the count includes it: a slot with two
        // descendants has 3. It relies on a subtree being contiguous along m_Next.
        for (uint32_t n = 0; n < count; ++n, s = hierarchy->m_Next[s])
        {
            if (hierarchy->m_HierarchyChangeInterest[s] & bit)
                list.Add(TransformRef{hierarchy, static_cast<uint32_t>(s)});
        }
        if (list.Size() != 0)
            m_Entries[i].callback(list.Data(), list.Size());
    }
}

void TransformHierarchyChangeDispatch::DispatchSelfAndAncestors(TransformHierarchy* hierarchy, int32_t slot,
                                                                int32_t kind)
{
    if (hierarchy == nullptr || slot < 0 || m_UsedSystems == 0)
        return;
    // Counts the chain first to size the list; a slot two levels below the root gives 3. The refs
    // are then listed from the slot up to the root.
    uint32_t depth = 0;
    for (int32_t s = slot; s != -1; s = hierarchy->m_Parent[s])
        ++depth;
    RefList list(depth);
    for (int i = 0; i < kMaxSystems; ++i)
    {
        if ((m_Entries[i].interest & kind) == 0)
            continue;
        const uint32_t bit = 1u << i;
        list.Clear();
        for (int32_t s = slot; s != -1; s = hierarchy->m_Parent[s])
        {
            if (hierarchy->m_HierarchyChangeInterest[s] & bit)
                list.Add(TransformRef{hierarchy, static_cast<uint32_t>(s)});
        }
        if (list.Size() != 0)
            m_Entries[i].callback(list.Data(), list.Size());
    }
}

void RegisterTransformChangeDispatchRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InitializeTransformDispatch, CleanupTransformDispatch, -2);
}
