/*
 * Checks two dispatchers that tell registered systems about transforms. The first is polled: a
 * slot keeps one interest bit and one changed bit per system, changed hierarchies wait in a queue,
 * and collecting for a system clears its bits. The second calls a system's function during a
 * structural change, passing the slots concerned. The fixtures add their systems to the
 * process-wide dispatchers, build forests of linked nodes, then mark or move slots and compare the
 * outcome with a plain loop or a list written by hand. The forest is destroyed before the systems
 * are removed.
 */
#include "Runtime/Transform/TransformChangeDispatch.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Transform/Tests/TransformTestTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// Names a transform by its hierarchy and slot. The order follows pointer values and differs
// between runs, so it serves for comparing sets and not for expecting a sequence.
typedef std::pair<const TransformHierarchy*, uint32_t> SlotKey;

// Drops the order, which collection in several jobs does not fix. It also hides duplicates, so
// callers compare the sizes as well.
std::set<SlotKey> ToSet(const dynamic_array<TransformRef>& refs)
{
    std::set<SlotKey> set;
    for (const TransformRef& ref : refs)
        set.insert(SlotKey(ref.hierarchy, ref.index));
    return set;
}

// A system's handle is its bit number in a 64-bit mask, which is where the limit comes from.
// Handles are given out from the lowest free bit.
TEST(TransformChangeDispatchRegistry, SixtyFourSystemsAtMost)
{
    TransformChangeDispatch dispatch;
    for (int i = 0; i < 64; ++i)
        ASSERT_EQ(dispatch.AddSystem(i % 2 == 0 ? kTransformChangeKindPosition : kTransformChangeKindParent), i);
    EXPECT_EQ(dispatch.GetUsedSystems(), ~uint64_t(0));
    {
        // The capture lasts for this block only and takes the error that the 65th system is meant
        // to log.
        ConsoleCapture capture;
        EXPECT_EQ(dispatch.AddSystem(kTransformChangeKindScale), -1);
        EXPECT_TRUE(capture.Contains("Only up to 64 systems are supported in TransformChangeDispatch"));
    }
    int three = 3;
    // RemoveSystem takes the handle by reference and sets it to -1, hence the variable. System 3
    // is odd, so it was registered for parent changes, and its bit must go from that kind's mask
    // too.
    dispatch.RemoveSystem(three);
    EXPECT_EQ(three, -1);
    EXPECT_EQ(dispatch.GetUsedSystems() & (uint64_t(1) << 3), 0u);
    EXPECT_EQ(dispatch.GetInterestedSystemsMask(kTransformChangeKindParent) & (uint64_t(1) << 3), 0u);
    EXPECT_EQ(dispatch.AddSystem(kTransformChangeKindScale), 3);
    // None of the first 64 systems asked for scale, so the mask holds the reused bit alone.
    EXPECT_EQ(dispatch.GetInterestedSystemsMask(kTransformChangeKindScale), uint64_t(1) << 3);
    int none = -1;
    // Removing the handle -1 must change nothing; used as a shift count it would be undefined.
    dispatch.RemoveSystem(none);
    EXPECT_EQ(dispatch.GetUsedSystems(), ~uint64_t(0));
}

TEST(TransformChangeDispatchRegistry, KindMasksNameTheInterestedSystems)
{
    TransformChangeDispatch dispatch;
    const int a = dispatch.AddSystem(kTransformChangeKindPosition | kTransformChangeKindRotation);
    const int b = dispatch.AddSystem(kTransformChangeKindRotation | kTransformChangeKindAnimatePhysics);
    // A system without any kind still takes up a handle, but its bit appears in none of the kind
    // masks.
    const int c = dispatch.AddSystem(0);
    const uint64_t bitA = uint64_t(1) << a;
    const uint64_t bitB = uint64_t(1) << b;
    EXPECT_EQ(dispatch.GetInterestedSystemsMask(kTransformChangeKindPosition), bitA);
    EXPECT_EQ(dispatch.GetInterestedSystemsMask(kTransformChangeKindRotation), bitA | bitB);
    // Asking for several kinds gives the union of their systems. Nobody here wants scale, so only
    // the second system remains.
    EXPECT_EQ(dispatch.GetInterestedSystemsMask(kTransformChangeKindAnimatePhysics | kTransformChangeKindScale), bitB);
    EXPECT_EQ(dispatch.GetInterestedSystemsMask(0x7F) & (uint64_t(1) << c), 0u);
    EXPECT_EQ(dispatch.GetInterestedSystemsMask(1u << 7), 0u) << "only kinds 0 to 6 exist";
}

// The recorders are plain functions without a user pointer, so they reach the running fixture's
// lists through these. Index 0 is for parent calls, 1 for children and 2 for storage and
// destruction; the fixture's SetUp must fill them before a dispatch happens.
std::vector<std::vector<TransformRef>>* s_StructuralCalls[3];
void RecordParent(const TransformRef* refs, uint32_t count)
{
    // A call is stored as a list of its own, which lets tests check how many calls came as well as
    // the slots and their order within one.
    s_StructuralCalls[0]->push_back(std::vector<TransformRef>(refs, refs + count));
}
void RecordChildren(const TransformRef* refs, uint32_t count)
{
    s_StructuralCalls[1]->push_back(std::vector<TransformRef>(refs, refs + count));
}
void RecordStorage(const TransformRef* refs, uint32_t count)
{
    s_StructuralCalls[2]->push_back(std::vector<TransformRef>(refs, refs + count));
}

TEST(TransformHierarchyChangeDispatchRegistry, ThirtyOneSystemsAtMost)
{
    TransformHierarchyChangeDispatch dispatch;
    for (int i = 0; i < 31; ++i)
        ASSERT_EQ(dispatch.AddSystem(kHierarchyChangeChildren, RecordChildren), i);
    ConsoleCapture capture;
    EXPECT_EQ(dispatch.AddSystem(kHierarchyChangeChildren, RecordChildren), -1);
    EXPECT_TRUE(capture.Contains("TransformHierarchyChangeDispatch only supports up to 31 systems"));
    int seven = 7;
    dispatch.RemoveSystem(seven);
    EXPECT_EQ(seven, -1);
    // The 31 systems fill bits 0 to 30; removing system 7 clears that one bit.
    EXPECT_EQ(dispatch.GetUsedSystems(), 0x7FFFFFFFu & ~(1u << 7));
    EXPECT_EQ(dispatch.AddSystem(kHierarchyChangeDestroyed, RecordParent), 7) << "a cleared entry is free again";
    EXPECT_EQ(dispatch.AddSystem(0, RecordParent), -1) << "no interest";
}

// The process-wide dispatches with the has-changed system and two collecting systems, and a
// job scheduler so that collection runs on workers.
class TransformChangeDispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // An existing scheduler is used as it is. m_OwnsScheduler makes TearDown destroy only one
        // that was created here.
        if (GetJobScheduler() == nullptr)
        {
            ASSERT_NE(CreateJobScheduler("Virel Job System", "Worker Thread", 3), nullptr);
            m_OwnsScheduler = true;
        }
        m_Dispatch = GetTransformChangeDispatch();
        ASSERT_NE(m_Dispatch, nullptr);
        // The dispatch is shared by the whole process, so a hierarchy left in the queue by other
        // code would spoil the counts and queue positions checked later.
        ASSERT_TRUE(m_Dispatch->GetQueue().empty());
        // Small forests spread over several jobs too, so that the jobs' compaction is tested.
        m_Dispatch->SetMinimumHierarchiesPerJob(1);
        m_HasChanged = m_Dispatch->AddHasChangedSystem();
        m_A = m_Dispatch->AddSystem(kTransformChangeKindPosition);
        m_B = m_Dispatch->AddSystem(kTransformChangeKindRotation | kTransformChangeKindScale);
        // A full dispatch returns -1, which must be caught before the handles are used as shift
        // counts.
        ASSERT_GE(m_HasChanged, 0);
        ASSERT_GE(m_A, 0);
        ASSERT_GE(m_B, 0);
        m_BitA = uint64_t(1) << m_A;
        m_BitB = uint64_t(1) << m_B;
    }
    void TearDown() override
    {
        // The forest goes first, while its hierarchies can still carry bits of these systems.
        // Destroying them also takes them out of the queue, which the check below relies on.
        m_Forest.reset();
        m_Dispatch->RemoveSystem(m_A);
        m_Dispatch->RemoveSystem(m_B);
        m_Dispatch->RemoveHasChangedSystem();
        // This setting stays with the shared dispatch, so the value lowered in SetUp has to be put
        // back.
        m_Dispatch->SetMinimumHierarchiesPerJob(TransformChangeDispatch::kDefaultMinimumHierarchiesPerJob);
        EXPECT_TRUE(m_Dispatch->GetQueue().empty());
        if (m_OwnsScheduler)
            DestroyJobScheduler();
    }

    // `trees` trees of 1..8 transforms each (tree t's root is node t * 8).
    void BuildForest(int trees, unsigned seed)
    {
        // Eight nodes are set aside per tree; those beyond a tree's random size stay unlinked.
        // m_Roots is only added to, so a test that builds a second forest must clear it first.
        m_Forest.reset(new TransformTestForest(trees * 8));
        // The standard fixes the generator's output for a given seed, so the same seed builds the
        // same forest on every run.
        std::mt19937 random(seed);
        for (int t = 0; t < trees; ++t)
        {
            const int size = 1 + static_cast<int>(random() % 8);
            // The father is drawn from the nodes before i, for example 0 to 2 for i = 3. Links
            // thus lead back to the root and cannot form a cycle.
            for (int i = 1; i < size; ++i)
                m_Forest->Link(t * 8 + i, t * 8 + static_cast<int>(random() % i));
            m_Roots.push_back(m_Forest->Build(t * 8));
        }
    }

    // Uses m_Roots for the number of trees only and reads the hierarchy from the tree's root node
    // at the time of the call.
    std::vector<TransformHierarchy*> Hierarchies() const
    {
        std::vector<TransformHierarchy*> result;
        for (int t = 0; t < static_cast<int>(m_Roots.size()); ++t)
            result.push_back((*m_Forest)[t * 8].hierarchy);
        return result;
    }

    // What a plain loop over every slot finds changed for the systems.
    std::map<SlotKey, uint64_t> PlainChanged(uint64_t systems) const
    {
        std::map<SlotKey, uint64_t> changed;
        for (TransformHierarchy* h : Hierarchies())
        {
            // m_Next links the slots in use, starting from the root in slot 0 and ending with -1.
            for (int32_t s = 0; s != -1; s = h->m_Next[s])
            {
                // Bits of other systems, such as the has-changed one that new slots start with,
                // are masked out, so the result can be compared directly with collected masks.
                if (h->m_ChangedSystems[s] & systems)
                    changed[SlotKey(h, static_cast<uint32_t>(s))] = h->m_ChangedSystems[s] & systems;
            }
        }
        return changed;
    }

    // m_QueueIndex must name the hierarchy's own place in the queue, or be -1 when it is not
    // queued. Removal relies on this to find the entry without a search, so it is checked again
    // after collections.
    void ExpectQueueIndicesConsistent()
    {
        const dynamic_array<TransformHierarchy*>& queue = m_Dispatch->GetQueue();
        std::set<const TransformHierarchy*> queued;
        for (size_t i = 0; i < queue.size(); ++i)
        {
            EXPECT_EQ(queue[i]->m_QueueIndex, static_cast<int32_t>(i));
            queued.insert(queue[i]);
        }
        EXPECT_EQ(queued.size(), queue.size()) << "a hierarchy is queued once";
        for (TransformHierarchy* h : Hierarchies())
        {
            if (queued.count(h) == 0)
            {
                EXPECT_EQ(h->m_QueueIndex, -1);
            }
        }
    }

    // Interest for A on even slots, for B on slots divisible by 3; random slots changed for both.
    void MarkRandomChanges(unsigned seed)
    {
        std::mt19937 random(seed);
        for (TransformHierarchy* h : Hierarchies())
        {
            // Interest is set for the whole hierarchy before anything is marked, because marking a
            // slot also reaches its descendants later in the chain.
            for (int32_t s = 0; s != -1; s = h->m_Next[s])
            {
                m_Dispatch->SetSlotInterest(h, s, m_A, s % 2 == 0);
                m_Dispatch->SetSlotInterest(h, s, m_B, s % 3 == 0);
            }
            for (int32_t s = 0; s != -1; s = h->m_Next[s])
            {
                // About a third of the slots are drawn, but more end up changed, since a draw
                // marks the whole subtree below the slot.
                if (random() % 3 == 0)
                    TransformHierarchy::MarkSubtreeChanged(h, s, m_BitA | m_BitB);
            }
            // Marking alone does not queue the hierarchy. It is queued even if no slot was drawn,
            // so collections also meet hierarchies without anything to report.
            m_Dispatch->QueueHierarchy(h);
        }
    }

    TransformChangeDispatch* m_Dispatch = nullptr;
    bool m_OwnsScheduler = false;
    int m_HasChanged = -1;
    int m_A = -1;
    int m_B = -1;
    uint64_t m_BitA = 0;
    uint64_t m_BitB = 0;
    std::unique_ptr<TransformTestForest> m_Forest;
    std::vector<TransformHierarchy*> m_Roots;
};

// New slots start out changed for the has-changed system, yet that alone does not put their
// hierarchy in the queue.
TEST_F(TransformChangeDispatchTest, NewHierarchiesChangedOnlyForHasChangedAreNotQueued)
{
    BuildForest(4, 1);
    for (TransformHierarchy* h : Hierarchies())
    {
        EXPECT_EQ(h->m_QueueIndex, -1);
        EXPECT_EQ(h->m_ChangedSystems[0], m_Dispatch->GetHasChangedMask());
        EXPECT_EQ(h->m_InterestedSystems[0], m_Dispatch->GetHasChangedMask());
        EXPECT_EQ(h->m_CombinedChangedMask, m_Dispatch->GetHasChangedMask());
        // The hierarchy holds its own copy of the mask of systems interested in a kind, and it
        // must agree with the dispatch.
        EXPECT_EQ(h->m_PositionSystems, m_Dispatch->GetInterestedSystemsMask(kTransformChangeKindPosition));
        EXPECT_EQ(h->m_ScaleSystems, m_Dispatch->GetInterestedSystemsMask(kTransformChangeKindScale));
    }
    EXPECT_TRUE(m_Dispatch->GetQueue().empty());
    dynamic_array<TransformRef> refs;
    // The changed bits are set, as checked above, but collection goes through the queue, and that
    // is empty.
    EXPECT_EQ(m_Dispatch->CollectChangedTransforms(m_HasChanged, refs), 0u);
}

// SetUp allows a single hierarchy per job, so the 40 trees are shared out and the jobs' partial
// results have to be joined without gaps or repeats.
TEST_F(TransformChangeDispatchTest, CollectionInJobsMatchesAPlainLoop)
{
    BuildForest(40, 7);
    MarkRandomChanges(11);
    // Taken before collecting, because the collection clears the bits this loop reads.
    const std::map<SlotKey, uint64_t> expectedA = PlainChanged(m_BitA);
    const std::map<SlotKey, uint64_t> expectedB = PlainChanged(m_BitB);
    // Guards against a seed that marks next to nothing, with which the comparisons below would
    // prove little.
    ASSERT_GT(expectedA.size(), 10u);
    ASSERT_GT(expectedB.size(), 10u);
    ExpectQueueIndicesConsistent();

    dynamic_array<TransformRef> refs;
    const uint32_t countA = m_Dispatch->CollectChangedTransforms(m_A, refs);
    EXPECT_EQ(countA, expectedA.size());
    EXPECT_EQ(refs.size(), countA);
    std::set<SlotKey> expectedSetA;
    for (const auto& entry : expectedA)
        expectedSetA.insert(entry.first);
    EXPECT_EQ(ToSet(refs), expectedSetA);
    EXPECT_EQ(ToSet(refs).size(), refs.size()) << "no slot twice";

    // A's bits are gone, B's are untouched; hierarchies with B changes stay queued.
    EXPECT_TRUE(PlainChanged(m_BitA).empty());
    EXPECT_EQ(PlainChanged(m_BitB), expectedB);
    std::set<const TransformHierarchy*> withB;
    for (const auto& entry : expectedB)
        withB.insert(entry.first.first);
    const dynamic_array<TransformHierarchy*>& queue = m_Dispatch->GetQueue();
    // Exactly the hierarchies with changes for B remain. Those with nothing left for either system
    // must have been dropped, even if they had no change for A to report.
    EXPECT_EQ(std::set<const TransformHierarchy*>(queue.begin(), queue.end()), withB);
    ExpectQueueIndicesConsistent();

    // The queue still holds hierarchies with changes for B here, so the count of 0 comes from A's
    // cleared bits and not from an empty queue.
    EXPECT_EQ(m_Dispatch->CollectChangedTransforms(m_A, refs), 0u) << "a second collection finds nothing";
    EXPECT_EQ(m_Dispatch->CollectChangedTransforms(m_B, refs), expectedB.size());
    EXPECT_TRUE(m_Dispatch->GetQueue().empty());
    ExpectQueueIndicesConsistent();
    EXPECT_EQ(m_Dispatch->GetPendingMask() & (m_BitA | m_BitB), 0u);
}

TEST_F(TransformChangeDispatchTest, CollectionWithMasksTellsWhichSystemsChanged)
{
    BuildForest(20, 3);
    MarkRandomChanges(5);
    const std::map<SlotKey, uint64_t> expected = PlainChanged(m_BitA | m_BitB);
    dynamic_array<TransformRef> refs;
    dynamic_array<uint64_t> masks;
    // masks[i] belongs to refs[i] and holds just the systems asked for. Slot 6, being even and
    // divisible by 3, is one that both systems are interested in, while slot 4 can only matter to
    // A.
    const uint32_t count = m_Dispatch->CollectChangedTransformsAndMasks(m_BitA | m_BitB, refs, masks);
    ASSERT_EQ(count, expected.size());
    ASSERT_EQ(masks.size(), count);
    std::map<SlotKey, uint64_t> got;
    // Going through a map makes the order irrelevant. A slot returned twice would still show up,
    // as the count already equals the number expected and another slot would then be missing.
    for (uint32_t i = 0; i < count; ++i)
        got[SlotKey(refs[i].hierarchy, refs[i].index)] = masks[i];
    EXPECT_EQ(got, expected);
    EXPECT_TRUE(m_Dispatch->GetQueue().empty());
}

// Consuming clears the bits without listing the slots and tells whether there were any, so the
// second call for B returns false. A's changes are left alone and still answer true afterwards.
TEST_F(TransformChangeDispatchTest, ConsumeChangesTellsWhetherAnythingChanged)
{
    BuildForest(10, 9);
    MarkRandomChanges(2);
    ASSERT_FALSE(PlainChanged(m_BitB).empty());
    EXPECT_TRUE(m_Dispatch->ConsumeChanges(m_BitB));
    EXPECT_TRUE(PlainChanged(m_BitB).empty());
    EXPECT_FALSE(m_Dispatch->ConsumeChanges(m_BitB));
    EXPECT_TRUE(m_Dispatch->ConsumeChanges(m_BitA));
}

TEST_F(TransformChangeDispatchTest, ClearingInterestDropsThePendingChange)
{
    BuildForest(1, 4);
    TransformHierarchy* h = Hierarchies()[0];
    m_Dispatch->SetSlotInterest(h, 0, m_A, true);
    EXPECT_TRUE(m_Dispatch->IsSlotInterested(h, 0, m_A));
    EXPECT_FALSE(m_Dispatch->IsSlotInterested(h, 0, m_B));
    // A system that was never registered has the handle -1; asking about it must give false.
    EXPECT_FALSE(m_Dispatch->IsSlotInterested(h, 0, -1));
    TransformHierarchy::MarkSubtreeChanged(h, 0, m_BitA);
    m_Dispatch->QueueHierarchy(h);
    EXPECT_EQ(h->m_ChangedSystems[0] & m_BitA, m_BitA);
    // Giving up interest also clears the change already pending for that system, so the system
    // does not hear of a slot it no longer follows. The hierarchy itself stays queued until the
    // next collection.
    m_Dispatch->SetSlotInterest(h, 0, m_A, false);
    EXPECT_EQ(h->m_ChangedSystems[0] & m_BitA, 0u);
    EXPECT_FALSE(m_Dispatch->IsSlotInterested(h, 0, m_A));
    dynamic_array<TransformRef> refs;
    EXPECT_EQ(m_Dispatch->CollectChangedTransforms(m_A, refs), 0u);
    EXPECT_TRUE(m_Dispatch->GetQueue().empty()) << "the collection still takes it out of the queue";
}

TEST_F(TransformChangeDispatchTest, ProcessChangesCallsBatchesOfThirtyTwoAndTheCompletion)
{
    // One tree of 80 transforms, every one changed for A.
    m_Forest.reset(new TransformTestForest(80));
    for (int i = 1; i < 80; ++i)
        m_Forest->Link(i, i - 1);
    TransformHierarchy* h = m_Forest->Build(0);
    // A freshly built tree fills its slots without gaps, so the 80 transforms are slots 0 to 79.
    for (int32_t s = 0; s < 80; ++s)
        m_Dispatch->SetSlotInterest(h, s, m_A, true);
    TransformHierarchy::MarkSubtreeChanged(h, 0, m_BitA);
    m_Dispatch->QueueHierarchy(h);

    struct Record
    {
        std::vector<uint32_t> sizes;
        int completions = 0;
    } record;
    // The lambda captures nothing and so converts to a plain function pointer; its results go into
    // the record passed as user data.
    auto batch = [](void* userData, uint32_t jobIndex, const TransformRef*, const uint64_t*, uint32_t count)
    {
        EXPECT_EQ(jobIndex, 0u) << "one hierarchy makes one job";
        static_cast<Record*>(userData)->sizes.push_back(count);
    };
    auto completion = [](void* userData) { ++static_cast<Record*>(userData)->completions; };
    m_Dispatch->ProcessChanges(m_BitA, batch, &record, completion);
    // A batch holds at most 32 slots: 80 gives two full ones and a rest of 16. With one job the
    // order of the batches is fixed as well.
    EXPECT_EQ(record.sizes, (std::vector<uint32_t>{32, 32, 16}));
    EXPECT_EQ(record.completions, 1);
    // Nothing pending: only the completion runs.
    m_Dispatch->ProcessChanges(m_BitA, batch, &record, completion);
    EXPECT_EQ(record.sizes.size(), 3u);
    EXPECT_EQ(record.completions, 2);
    m_Forest.reset();
    m_Roots.clear();
}

TEST_F(TransformChangeDispatchTest, AShortQueueIsVisitedOnTheCallingThreadAndALongOneInJobs)
{
    // SetUp lowered this to 1, which would split even the short queue; the test is about the
    // default threshold.
    m_Dispatch->SetMinimumHierarchiesPerJob(TransformChangeDispatch::kDefaultMinimumHierarchiesPerJob);
    // Batches of a long queue can arrive on several workers at once, so the mutex guards all the
    // fields.
    struct Seen
    {
        std::mutex mutex;
        std::set<uint32_t> jobs;
        std::set<std::thread::id> threads;
        uint32_t slots = 0;
    };
    auto batch = [](void* userData, uint32_t jobIndex, const TransformRef*, const uint64_t*, uint32_t count)
    {
        Seen& seen = *static_cast<Seen*>(userData);
        std::lock_guard<std::mutex> lock(seen.mutex);
        seen.jobs.insert(jobIndex);
        seen.threads.insert(std::this_thread::get_id());
        seen.slots += count;
    };
    // Four times the minimum leaves room for more than one job, whatever the default is. The short
    // queue has to stay below the length at which work is split.
    const int shortQueue = 100, longQueue = 4 * int(TransformChangeDispatch::kDefaultMinimumHierarchiesPerJob);
    for (int trees : {shortQueue, longQueue})
    {
        BuildForest(trees, 5);
        MarkRandomChanges(3);
        const size_t expected = PlainChanged(m_BitA).size();
        Seen seen;
        // Passing no completion is allowed. The call returns only when the batches are done, which
        // is why seen can be read right after it.
        m_Dispatch->ProcessChanges(m_BitA, batch, &seen, nullptr);
        EXPECT_EQ(seen.slots, expected) << trees;
        if (trees == shortQueue)
        {
            EXPECT_EQ(seen.jobs, std::set<uint32_t>{0});
            // A short queue must run as job 0 on this very thread, as waking workers for it would
            // cost more than it saves.
            EXPECT_EQ(seen.threads, std::set<std::thread::id>{std::this_thread::get_id()}) << "no worker woken";
        }
        else
        {
            EXPECT_GT(seen.jobs.size(), 1u) << "a long queue is shared out";
        }
        ExpectQueueIndicesConsistent();
        // Processing cleared A's bits only, so B's changes still hold hierarchies in the queue.
        // Consuming them lets the next round start with an empty one.
        m_Dispatch->ConsumeChanges(m_BitB);
        m_Forest.reset();
        // BuildForest appends to this list; without clearing it, the next round would count trees
        // of the forest just destroyed.
        m_Roots.clear();
    }
}

// Removal fills the gap with the last entry instead of shifting the rest: of three queued
// hierarchies the middle one goes, and the third moves from place 2 to 1 with its index updated.
TEST_F(TransformChangeDispatchTest, DestroyingAQueuedHierarchyMovesTheLastIntoItsPlace)
{
    BuildForest(3, 12);
    std::vector<TransformHierarchy*> hs = Hierarchies();
    for (TransformHierarchy* h : hs)
    {
        m_Dispatch->SetSlotInterest(h, 0, m_A, true);
        TransformHierarchy::MarkSubtreeChanged(h, 0, m_BitA);
        m_Dispatch->QueueHierarchy(h);
        m_Dispatch->QueueHierarchy(h); // queued once only
    }
    ASSERT_EQ(m_Dispatch->GetQueue().size(), 3u);
    ASSERT_EQ(hs[1]->m_QueueIndex, 1);
    // Destroy the middle tree's hierarchy the way its root's cleanup would.
    (*m_Forest)[8].hierarchy = nullptr;
    // The node's pointer, cleared on the line before, belongs to the root of tree 1. Without that
    // the forest would still refer to the destroyed hierarchy when it is torn down.
    TransformHierarchy::Destroy(hs[1]);
    ASSERT_EQ(m_Dispatch->GetQueue().size(), 2u);
    EXPECT_EQ(m_Dispatch->GetQueue()[1], hs[2]);
    EXPECT_EQ(hs[2]->m_QueueIndex, 1);
    EXPECT_EQ(m_Dispatch->GetQueue()[0], hs[0]);
    EXPECT_TRUE(m_Dispatch->ConsumeChanges(m_BitA));
}

// Registers three recording systems with the process-wide structural dispatcher. Their calls land
// in m_Calls, and tests compare the lists with what a move, a growth or a direct dispatch should
// report.
class TransformHierarchyChangeDispatchTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Done before the systems are added, so that the recorders have somewhere to write from
        // the first call on.
        for (int i = 0; i < 3; ++i)
            s_StructuralCalls[i] = &m_Calls[i];
        m_Dispatch = GetTransformHierarchyChangeDispatch();
        ASSERT_NE(m_Dispatch, nullptr);
        m_Parent = m_Dispatch->AddSystem(kHierarchyChangeParent, RecordParent);
        m_Children = m_Dispatch->AddSystem(kHierarchyChangeChildren, RecordChildren);
        // One recorder serves two kinds, so a call in list 2 does not tell whether storage changed
        // or transforms were destroyed; tests know it from what they triggered.
        m_Storage = m_Dispatch->AddSystem(kHierarchyChangeStorage | kHierarchyChangeDestroyed, RecordStorage);
        ASSERT_GE(m_Storage, 0);
    }
    void TearDown() override
    {
        m_Forest.reset();
        m_Dispatch->RemoveSystem(m_Parent);
        m_Dispatch->RemoveSystem(m_Children);
        m_Dispatch->RemoveSystem(m_Storage);
    }

    // New slots have no structural interest, so without this call moves would be reported to
    // nobody.
    void InterestEverywhere(TransformHierarchy* h)
    {
        for (int32_t s = 0; s != -1; s = h->m_Next[s])
        {
            for (int system : {m_Parent, m_Children, m_Storage})
                m_Dispatch->SetSlotInterest(h, s, system, true);
        }
    }
    // Turns one recorded call into slot numbers in the order received, and checks on the way that
    // the refs name the expected hierarchy. Assertions that return are not possible in a function
    // with a result, hence EXPECT_EQ.
    std::vector<int32_t> Slots(const std::vector<TransformRef>& refs, const TransformHierarchy* h) const
    {
        std::vector<int32_t> slots;
        for (const TransformRef& ref : refs)
        {
            EXPECT_EQ(ref.hierarchy, h);
            slots.push_back(static_cast<int32_t>(ref.index));
        }
        return slots;
    }
    void Clear()
    {
        for (auto& calls : m_Calls)
            calls.clear();
    }

    TransformHierarchyChangeDispatch* m_Dispatch = nullptr;
    int m_Parent = -1;
    int m_Children = -1;
    int m_Storage = -1;
    // Indexed as s_StructuralCalls is; a list has one inner vector per call.
    std::vector<std::vector<TransformRef>> m_Calls[3];
    std::unique_ptr<TransformTestForest> m_Forest;
};

TEST_F(TransformHierarchyChangeDispatchTest, MoveWithinAHierarchyReportsParentAndBothChains)
{
    // 0 (1 (2 3) 4 (5)): 3 moves under 4.
    m_Forest.reset(new TransformTestForest(6));
    TransformTestForest& forest = *m_Forest;
    forest.Link(1, 0);
    forest.Link(2, 1);
    forest.Link(3, 1);
    forest.Link(4, 0);
    forest.Link(5, 4);
    TransformHierarchy* h = forest.Build(0);
    EXPECT_TRUE(m_Calls[2].empty()) << "new slots have no structural interest yet";
    InterestEverywhere(h);
    // Node 0 is an ancestor of both the old and the new father, so it would appear in both
    // children lists. Taking away its interest shows that uninterested slots are left out.
    m_Dispatch->SetSlotInterest(h, forest[0].slot, m_Children, false);
    EXPECT_FALSE(m_Dispatch->IsSlotInterested(h, forest[0].slot, m_Children));

    forest.Move(3, 4);
    ASSERT_EQ(m_Calls[0].size(), 1u);
    EXPECT_EQ(Slots(m_Calls[0][0], h), (std::vector<int32_t>{forest[3].slot}));
    ASSERT_EQ(m_Calls[1].size(), 2u);
    // The old father's chain is reported first and the new father's second, in two separate calls.
    EXPECT_EQ(Slots(m_Calls[1][0], h), (std::vector<int32_t>{forest[1].slot}));
    EXPECT_EQ(Slots(m_Calls[1][1], h), (std::vector<int32_t>{forest[4].slot}));
    EXPECT_TRUE(m_Calls[2].empty()) << "same storage";
}

TEST_F(TransformHierarchyChangeDispatchTest, StorageChangesReportTheNewSlots)
{
    m_Forest.reset(new TransformTestForest(6));
    TransformTestForest& forest = *m_Forest;
    forest.Link(1, 0);
    forest.Link(2, 1);
    forest.Link(4, 3);
    forest.Link(5, 3);
    TransformHierarchy* first = forest.Build(0);
    TransformHierarchy* second = forest.Build(3);
    InterestEverywhere(first);
    InterestEverywhere(second);

    forest.Move(1, 5); // 1 (2) into the other hierarchy, which has to grow
    // Growing replaces the hierarchy object, so the pointer has to be read again from a node;
    // second must not be used after the move.
    TransformHierarchy* grown = forest[3].hierarchy;
    ASSERT_NE(grown, second);
    // The growth reports the old slots first, then the move reports the newcomers (kind 5).
    ASSERT_EQ(m_Calls[2].size(), 2u);
    EXPECT_EQ(Slots(m_Calls[2][0], grown), (std::vector<int32_t>{0, 1, 2}));
    EXPECT_EQ(Slots(m_Calls[2][1], grown), (std::vector<int32_t>{forest[1].slot, forest[2].slot}));
    ASSERT_EQ(m_Calls[0].size(), 1u);
    // Nodes 1 and 2 arrive in one call: the whole moved subtree is reported, not just its top.
    EXPECT_EQ(m_Calls[0][0].size(), 2u);
    // Children changed: the old father 0, then the new father 5 and its father 3.
    ASSERT_EQ(m_Calls[1].size(), 2u);
    EXPECT_EQ(Slots(m_Calls[1][0], first), (std::vector<int32_t>{forest[0].slot}));
    // The chain starts at the new father and goes upwards, so 5 comes before the root 3.
    EXPECT_EQ(Slots(m_Calls[1][1], grown), (std::vector<int32_t>{forest[5].slot, forest[3].slot}));
    forest.Verify();
}

// Lists of 200 slots and of 150 ancestors must each arrive whole, in a single call, however long
// they are.
TEST_F(TransformHierarchyChangeDispatchTest, LongListsLeaveTheStack)
{
    m_Forest.reset(new TransformTestForest(200));
    TransformTestForest& forest = *m_Forest;
    for (int i = 1; i < 200; ++i)
        forest.Link(i, i / 2);
    TransformHierarchy* h = forest.Build(0);
    InterestEverywhere(h);
    // This only reports and destroys nothing. The storage system alone asked for this kind, so the
    // parent list must stay empty.
    m_Dispatch->DispatchSubtree(h, 0, kHierarchyChangeDestroyed);
    ASSERT_EQ(m_Calls[2].size(), 1u);
    EXPECT_EQ(m_Calls[2][0].size(), 200u);
    EXPECT_TRUE(m_Calls[0].empty());
    // A chain of 150 ancestors.
    TransformTestForest chain(150);
    for (int i = 1; i < 150; ++i)
        chain.Link(i, i - 1);
    TransformHierarchy* deep = chain.Build(0);
    InterestEverywhere(deep);
    // Drops the calls recorded so far, so that the counts below belong to the chain alone.
    Clear();
    m_Dispatch->DispatchSelfAndAncestors(deep, chain[149].slot, kHierarchyChangeChildren);
    ASSERT_EQ(m_Calls[1].size(), 1u);
    EXPECT_EQ(m_Calls[1][0].size(), 150u);
    // The list runs from the starting slot upwards, which puts the root's slot 0 last.
    EXPECT_EQ(m_Calls[1][0].back().index, 0u) << "up to the root";
    // A slot of -1 stands for no transform, as when a root has no father. No call is made, so the
    // count stays at 1.
    m_Dispatch->DispatchSelfAndAncestors(deep, -1, kHierarchyChangeChildren);
    EXPECT_EQ(m_Calls[1].size(), 1u);
}
} // namespace
