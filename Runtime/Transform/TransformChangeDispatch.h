#pragma once
// Two registries through which engine systems learn about transform changes.
//
// TransformChangeDispatch (value changes): each system owns one of 64 bits and names the kinds
// of change it wants. Setters mark slots changed in per-slot masks and queue their hierarchy;
// a system collects the slots changed since its last collection, in jobs over disjoint ranges
// of the queue, and collecting clears its bits. The has-changed system is registered apart
// (AddHasChangedSystem): its bit only records that a slot changed and never queues a hierarchy.
//
// TransformHierarchyChangeDispatch (structure changes): up to 31 systems with a callback are
// told at once, on the main thread, which of the slots they marked were moved to other storage,
// got another father, had children arrive or leave, or are being destroyed.
//
// Threads: registration, interest, marking and queueing on the main thread. ProcessChanges runs
// its jobs on the workers and waits for them; batch callbacks run on worker threads, or on the
// calling thread when the queue is too short to be worth waking a worker for. Both
// singletons are created and destroyed by start-up records. Failure: registration beyond the
// limits logs an error and returns -1; a system index of -1 is accepted everywhere and does
// nothing.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Transform/TransformHierarchy.h"

#include <cstdint>

// The kinds of value change a system can want, by index k (its mask in the registry).
enum TransformChangeKindIndex : int
{
    kTransformChangeKindIndexPosition = 0,
    kTransformChangeKindIndexRotation,
    kTransformChangeKindIndexScale,
    kTransformChangeKindIndexCustom,
    kTransformChangeKindIndexParent,
    kTransformChangeKindIndexSiblingOrder,
    kTransformChangeKindIndexAnimatePhysics,
    kTransformChangeKindCount,
};

// Bit k of a kinds argument: the system wants kind k.
enum TransformChangeKind : uint32_t
{
    kTransformChangeKindPosition = 1u << kTransformChangeKindIndexPosition,
    kTransformChangeKindRotation = 1u << kTransformChangeKindIndexRotation,
    kTransformChangeKindScale = 1u << kTransformChangeKindIndexScale,
    // Only through the extra masks of non-notifying setters.
    kTransformChangeKindCustom = 1u << kTransformChangeKindIndexCustom,
    kTransformChangeKindParent = 1u << kTransformChangeKindIndexParent,
    kTransformChangeKindSiblingOrder = 1u << kTransformChangeKindIndexSiblingOrder,
    kTransformChangeKindAnimatePhysics = 1u << kTransformChangeKindIndexAnimatePhysics,

    kTransformChangeKindsTRS = kTransformChangeKindPosition | kTransformChangeKindRotation | kTransformChangeKindScale,
    // What a change of each local value is marked for: a rotation or a scale moves the
    // descendants as well, a scale turns them too.
    kTransformChangeKindsOfPosition = kTransformChangeKindPosition,
    kTransformChangeKindsOfRotation = kTransformChangeKindPosition | kTransformChangeKindRotation,
    kTransformChangeKindsOfScale = kTransformChangeKindsTRS,
    // A new father changes all three and the father.
    kTransformChangeKindsOfParent = kTransformChangeKindsTRS | kTransformChangeKindParent,
};

typedef void (*TransformChangeBatchFunc)(void* userData, uint32_t jobIndex, const TransformRef* refs,
                                         const uint64_t* masks, uint32_t count);
typedef void (*TransformChangeCompletionFunc)(void* userData);

class alignas(16) TransformChangeDispatch
{
public:
    enum
    {
        kMaxSystems = 64,
        kKindCount = kTransformChangeKindCount,
        kBatchSize = 32,
    };

    TransformChangeDispatch();
    ~TransformChangeDispatch();
    TransformChangeDispatch(const TransformChangeDispatch&) = delete;
    TransformChangeDispatch& operator=(const TransformChangeDispatch&) = delete;

    // The lowest free system index (0..63), or -1 with an error when all are taken.
    int AddSystem(uint32_t kinds);
    // Clears the system's bits in the registry (per-slot masks keep them); index becomes -1.
    void RemoveSystem(int& systemIndex);
    uint64_t GetInterestedSystemsMask(uint32_t kinds) const;

    // The has-changed system: kinds position, rotation and scale, never queued.
    int AddHasChangedSystem();
    void RemoveHasChangedSystem();
    uint64_t GetHasChangedMask() const { return m_UnqueuedSystems; }

    void SetSlotInterest(TransformHierarchy* hierarchy, int32_t slot, int systemIndex, bool on);
    bool IsSlotInterested(const TransformHierarchy* hierarchy, int32_t slot, int systemIndex) const;

    // Adds the hierarchy's combined mask to the pending mask and queues the hierarchy when it
    // has a change for a system other than the has-changed one.
    void QueueHierarchy(TransformHierarchy* hierarchy);
    // Takes the hierarchy out of the queue (the last entry moves into its place).
    void RemoveFromQueue(TransformHierarchy* hierarchy);

    // Every slot changed for the system since its last collection; clears the system's bit in
    // them. The order of the entries is not fixed. Returns the count (out's size).
    uint32_t CollectChangedTransforms(int systemIndex, dynamic_array<TransformRef>& out);
    // The same for several systems: masks[i] holds the systems of `systems` that refs[i] changed for.
    uint32_t CollectChangedTransformsAndMasks(uint64_t systems, dynamic_array<TransformRef>& refs,
                                              dynamic_array<uint64_t>& masks);
    // Clears the systems' bits everywhere; true when any slot had changed for them.
    bool ConsumeChanges(uint64_t systems);
    // Visits the changed slots of the queued hierarchies in jobs, in batches of up to 32 per
    // call of batch (on worker threads), clears the systems' bits and compacts the queue;
    // completion (may be null) is called once on this thread at the end. A job takes at least
    // the minimum number of queued hierarchies; a queue that makes one job is visited on this
    // thread.
    void ProcessChanges(uint64_t systems, TransformChangeBatchFunc batch, void* userData,
                        TransformChangeCompletionFunc completion);
    // Debug switch: the fewest queued hierarchies a job of ProcessChanges takes (at least 1).
    void SetMinimumHierarchiesPerJob(uint32_t count) { m_MinimumHierarchiesPerJob = count > 0 ? count : 1; }
    uint32_t GetMinimumHierarchiesPerJob() const { return m_MinimumHierarchiesPerJob; }
    // Visiting a queued hierarchy takes some tens of nanoseconds, and waking a worker takes
    // tens of microseconds on an idle machine and hundreds on a busy one: below this many a
    // job costs less than the wake-up (bench/RendererUpdateBenchmark.cpp: a frame of 1,000
    // moved renderers took 4.4 times the plain loop in two jobs of 500, 2 on this thread).
    static constexpr uint32_t kDefaultMinimumHierarchiesPerJob = 2048;
    // ConsumeChanges, which only clears bits, takes this many times the minimum a job.
    static constexpr uint32_t kConsumeOnlyFactor = 16;

    uint64_t GetPendingMask() const { return m_PendingMask; }
    uint64_t GetUsedSystems() const { return m_UsedSystems; }
    uint64_t GetKindMask(int kind) const { return kind >= 0 && kind < kKindCount ? m_KindMasks[kind] : 0; }
    const dynamic_array<TransformHierarchy*>& GetQueue() const { return m_Queue; }

private:
    void VisitChanges(uint64_t systems, TransformChangeBatchFunc batch, void* userData,
                      TransformChangeCompletionFunc completion, uint64_t minimumPerJob);

    uint64_t m_PendingMask;
    dynamic_array<TransformHierarchy*> m_Queue;
    uint64_t m_KindMasks[kKindCount];
    uint64_t m_UsedSystems;
    uint64_t m_UnqueuedSystems;
    int m_HasChangedSystem;
    uint32_t m_MinimumHierarchiesPerJob = kDefaultMinimumHierarchiesPerJob;
};

// Structural kinds; a system is called when its interest has any bit of the reported kind.
enum TransformHierarchyChangeKind : int32_t
{
    kHierarchyChangeStorage = 1,
    kHierarchyChangeChildren = 2,
    kHierarchyChangeParent = 4,
    kHierarchyChangeParentAndStorage = kHierarchyChangeParent | kHierarchyChangeStorage,
    kHierarchyChangeDestroyed = 8,
};

typedef void (*TransformHierarchyChangeFunc)(const TransformRef* refs, uint32_t count);

class alignas(16) TransformHierarchyChangeDispatch
{
public:
    enum
    {
        kMaxSystems = 31,
        kStackEntries = 124,
    };

    TransformHierarchyChangeDispatch();

    // The first free entry (0..30), or -1 with an error when all are taken or the arguments
    // are empty.
    int AddSystem(int32_t interest, TransformHierarchyChangeFunc callback);
    void RemoveSystem(int& systemIndex);

    void SetSlotInterest(TransformHierarchy* hierarchy, int32_t slot, int systemIndex, bool on);
    bool IsSlotInterested(const TransformHierarchy* hierarchy, int32_t slot, int systemIndex) const;

    // The interested slots of the subtree of slot, per system that wants the kind.
    void DispatchSubtree(TransformHierarchy* hierarchy, int32_t slot, int32_t kind);
    // The interested ones of slot and its ancestors; nothing for slot -1.
    void DispatchSelfAndAncestors(TransformHierarchy* hierarchy, int32_t slot, int32_t kind);

    uint32_t GetUsedSystems() const { return m_UsedSystems; }

private:
    struct Entry
    {
        int32_t interest; // 0: free
        TransformHierarchyChangeFunc callback;
    };

    uint32_t m_UsedSystems;
    Entry m_Entries[kMaxSystems];
};

// The singletons; null before start-up and after shutdown.
TransformChangeDispatch* GetTransformChangeDispatch();
TransformHierarchyChangeDispatch* GetTransformHierarchyChangeDispatch();
