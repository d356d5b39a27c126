/*
 * Checks how a hierarchy keeps trees in parallel slot arrays: m_Next and m_Previous chain the used
 * slots depth-first, while a separate chain from m_FirstFree holds the free ones. Most tests link
 * nodes by id in a TransformTestForest, build a hierarchy from a root, move subtrees and call
 * Verify to compare the slots with the plain tree. Links come before Build, and slots and
 * hierarchy pointers are read again from the forest after a move or growth, since either may
 * change them. Other tests write single arrays directly to isolate one rule. Refused calls are
 * recognised by their result together with the message caught by a ConsoleCapture opened
 * beforehand.
 */
#include "Runtime/Transform/TransformHierarchy.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Transform/Tests/TransformTestTree.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

namespace
{
// Two trees:  0 (1 (2 3) 4 (5))   and   6 (7 (8))
void LinkTwoTrees(TransformTestForest& forest)
{
    // Link takes the child first, then its father. The ids run from 0 to 8, so the forest needs at
    // least nine nodes, and each tree still has to be built from its own root, 0 or 6.
    forest.Link(1, 0);
    forest.Link(2, 1);
    forest.Link(3, 1);
    forest.Link(4, 0);
    forest.Link(5, 4);
    forest.Link(7, 6);
    forest.Link(8, 7);
}

// Follows m_Next from m_FirstFree until -1, so the result is in chain order, not sorted by slot
// number. That order matters: it is the order in which a move hands out slots. The walk relies on
// the chain ending in -1; a cycle would keep it running forever.
std::vector<int32_t> FreeChain(const TransformHierarchy* h)
{
    std::vector<int32_t> slots;
    for (int32_t s = h->m_FirstFree; s != -1; s = h->m_Next[s])
        slots.push_back(s);
    return slots;
}

TEST(TransformHierarchy, CreateChainsEverySlotAsFree)
{
    TransformHierarchy* h = TransformHierarchy::Create(5, kMemTransform);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m_Capacity, 5u);
    EXPECT_EQ(h->m_QueueIndex, -1);
    EXPECT_EQ(h->m_CombinedChangedMask, 0u);
    EXPECT_EQ(h->m_Label, kMemTransform);
    EXPECT_EQ(FreeChain(h), (std::vector<int32_t>{0, 1, 2, 3, 4}));
    EXPECT_EQ(h->m_Previous[0], -1);
    EXPECT_EQ(h->GetUsedCount(), 0u);
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(h));
    TransformHierarchy::Destroy(h);
    // Destroy has to accept null, so callers may pass on a failed Create without a check.
    TransformHierarchy::Destroy(nullptr);

    ConsoleCapture capture;
    EXPECT_EQ(TransformHierarchy::Create(0, kMemTransform), nullptr);
    EXPECT_TRUE(capture.Contains("invalid capacity"));
}

// A deep child count includes the slot itself, so a lone transform has 1, not 0. With its one slot
// taken, the free chain is empty and both chain ends read -1.
TEST(TransformHierarchy, SingleTransformFillsItsOnlySlot)
{
    TransformTestForest forest(1);
    TransformHierarchy* h = forest.Build(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m_Capacity, 1u);
    EXPECT_EQ(h->m_FirstFree, -1);
    EXPECT_EQ(h->m_DeepChildCount[0], 1u);
    EXPECT_EQ(h->m_Next[0], -1);
    forest.Verify();
}

TEST(TransformHierarchy, BuildStoresTreeDepthFirst)
{
    TransformTestForest forest(9);
    LinkTwoTrees(forest);
    TransformHierarchy* h = forest.Build(0);
    ASSERT_NE(h, nullptr);
    EXPECT_EQ(h->m_Capacity, 6u);
    EXPECT_EQ(h->m_FirstFree, -1);
    // After a build the slot numbers equal the node ids here, because the ids were given in
    // depth-first order. Slot 1 counts itself, 2 and 3, giving 3; slot 4 counts itself and 5,
    // giving 2.
    const uint32_t expectedDeep[] = {6, 3, 1, 1, 2, 1};
    const int32_t expectedParent[] = {-1, 0, 1, 1, 0, 4};
    for (int32_t s = 0; s < 6; ++s)
    {
        EXPECT_EQ(h->m_DeepChildCount[s], expectedDeep[s]) << s;
        EXPECT_EQ(h->m_Parent[s], expectedParent[s]) << s;
        EXPECT_EQ(h->m_ChangeBytes[s], 0u) << s;
        EXPECT_EQ(h->m_HierarchyChangeInterest[s], 0u) << s;
        EXPECT_EQ(h->m_LocalTRS[s].position.w, 0.0f);
    }
    // In a freshly built tree each subtree is contiguous, so the last descendant is slot + deep
    // count - 1: 0 + 6 - 1 = 5 and 1 + 3 - 1 = 3. A leaf is its own last descendant. Moves break
    // this contiguity, so the sum must not be used on a hierarchy that has been changed.
    EXPECT_EQ(TransformHierarchy::GetLastDescendantSlot(h, 0), 5);
    EXPECT_EQ(TransformHierarchy::GetLastDescendantSlot(h, 1), 3);
    EXPECT_EQ(TransformHierarchy::GetLastDescendantSlot(h, 2), 2);
    forest.Verify();
}

TEST(TransformHierarchy, BuildRefusesListsThatAreNotOnePreOrderTree)
{
    const TransformTRS trs = TransformTestForest::TRSOf(1);
    struct Case
    {
        const char* name;
        std::vector<int32_t> parents;
    };
    // Each number is the list index of that entry's father. Entry 0 must have -1, later entries
    // must name an earlier one, and a subtree may not be interrupted. In the last case entry 3
    // belongs to 1, but entry 2, a child of 0, already closed the subtree of 1.
    const Case cases[] = {
        {"root with a father", {0, 0}},
        {"second root", {-1, 0, -1}},
        {"father after its child", {-1, 2, 0}},
        {"subtree not contiguous", {-1, 0, 0, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        std::vector<TransformSlotDesc> descs;
        for (int32_t p : c.parents)
            descs.push_back(TransformSlotDesc{nullptr, p, trs, false});
        ConsoleCapture capture;
        EXPECT_EQ(
            TransformHierarchy::BuildFromPreOrder(descs.data(), static_cast<uint32_t>(descs.size()), kMemTransform),
            nullptr);
        EXPECT_TRUE(capture.Contains("BuildFromPreOrder"));
    }
    ConsoleCapture capture;
    // An empty list is refused as well, with a message of its own, since a hierarchy needs at
    // least a root.
    EXPECT_EQ(TransformHierarchy::BuildFromPreOrder(nullptr, 0, kMemTransform), nullptr);
    EXPECT_TRUE(capture.Contains("no transforms"));
}

TEST(TransformHierarchy, MovesKeepValuesAndParentLinks)
{
    struct Step
    {
        const char* name;
        int id;
        int newParent;
    };
    // The steps build on one another, so their order matters. A moved subtree becomes the last
    // child of its new father: after the first step the tree is 0 (1 (3) 4 (5) 2), after the
    // second 0 (1 (3) 4 2 5). At the end it is 0 (4 (6) 2 5 (7 (8 1)) 3), with both original trees
    // in one hierarchy.
    const Step steps[] = {
        {"within the hierarchy, to the end of the root's children", 2, 0},
        {"grandchild's only child up to the grandparent", 5, 0},
        {"subtree into another hierarchy", 1, 7},
        {"subtree becomes a root", 7, -1},
        {"root joins another tree", 6, 4},
        {"whole tree under a leaf of another", 7, 5},
        {"back out to the root", 3, 0},
    };
    TransformTestForest forest(9);
    LinkTwoTrees(forest);
    forest.Build(0);
    forest.Build(6);
    forest.Verify();
    for (const Step& step : steps)
    {
        SCOPED_TRACE(step.name);
        const TransformRef ref = forest.Move(step.id, step.newParent);
        // A move can change both the hierarchy and the slot of the moved root, so the returned
        // reference must agree with what the forest now records for it.
        EXPECT_EQ(ref.hierarchy, forest[step.id].hierarchy);
        EXPECT_EQ(static_cast<int32_t>(ref.index), forest[step.id].slot);
        forest.Verify();
    }
}

// Before the move, 3 is itself the last descendant of 1, so the usual place to insert, after the
// last descendant, would lie inside the moved subtree. The count of 2 drops from 2 to 1, while
// that of 1 stays at 3 because 3 remains below it.
TEST(TransformHierarchy, OnlyChildMovedToGrandparentFollowsFormerFather)
{
    // 0 (1 (2 (3)))  — 3 moves up to 1: it must come after 2 in the chain, not inside itself.
    TransformTestForest forest(4);
    forest.Link(1, 0);
    forest.Link(2, 1);
    forest.Link(3, 2);
    TransformHierarchy* h = forest.Build(0);
    forest.Move(3, 1);
    forest.Verify();
    EXPECT_EQ(h->m_Next[forest[2].slot], forest[3].slot);
    EXPECT_EQ(h->m_DeepChildCount[forest[2].slot], 1u);
    EXPECT_EQ(h->m_DeepChildCount[forest[1].slot], 3u);
}

TEST(TransformHierarchy, RandomMovesMatchThePlainModel)
{
    const int kCount = 30;
    TransformTestForest forest(kCount);
    // The fixed seed makes every run repeat the same sequence, so the step number in a failure
    // trace is enough to find the move again.
    std::mt19937 random(1234);
    // Three trees of ten, each node under a random earlier node of its tree.
    for (int t = 0; t < 3; ++t)
    {
        for (int i = 1; i < 10; ++i)
            forest.Link(t * 10 + i, t * 10 + static_cast<int>(random() % i));
        forest.Build(t * 10);
    }
    forest.Verify();
    int moves = 0;
    for (int step = 0; step < 300; ++step)
    {
        const int id = static_cast<int>(random() % kCount);
        // The draw runs from -3 to 29. The three negative values all become -1, so about one draw
        // in eleven asks for a root.
        int newParent = static_cast<int>(random() % (kCount + 3)) - 3; // a root now and then
        if (newParent < 0)
            newParent = -1;
        // Moves under the node itself or one of its descendants are refused by design, so they are
        // skipped here and tested separately.
        if (newParent >= 0 && forest.IsAncestorOrSelf(id, newParent))
            continue;
        if (newParent == -1 && forest[id].parent == -1)
            continue;
        SCOPED_TRACE(testing::Message() << "step " << step << ": " << id << " under " << newParent);
        forest.Move(id, newParent);
        ++moves;
        forest.Verify();
        // Stops at the first bad step, because later moves would start from a broken state and
        // bury the real cause under further failures.
        if (HasFatalFailure() || HasFailure())
            return;
    }
    // Guards the test itself: if the two skips above swallowed most of the steps, the run would
    // pass without having tested much.
    EXPECT_GT(moves, 150);
}

// A refused move hands back the reference it was given and leaves the arrays as they were.
// MoveSubtree is called directly, so the forest's links stay as built and the closing Verify shows
// that nothing was changed.
TEST(TransformHierarchy, MoveIntoOwnSubtreeOrFromFreeSlotIsRefused)
{
    TransformTestForest forest(9);
    LinkTwoTrees(forest);
    TransformHierarchy* h = forest.Build(0);
    ConsoleCapture capture;
    const TransformRef ref = TransformHierarchy::MoveSubtree(h, forest[1].slot, h, forest[3].slot);
    EXPECT_EQ(ref.hierarchy, h);
    EXPECT_EQ(static_cast<int32_t>(ref.index), forest[1].slot);
    EXPECT_TRUE(capture.Contains("cannot become a child of itself"));
    // A slot counts as part of its own subtree, so naming it as its own father is refused with the
    // same message, the second one in this capture.
    TransformHierarchy::MoveSubtree(h, forest[1].slot, h, forest[1].slot);
    EXPECT_EQ(capture.Count("cannot become a child of itself"), 2);
    TransformHierarchy::MoveSubtree(h, 17, nullptr, -1);
    EXPECT_TRUE(capture.Contains("slot 17 is not a transform"));
    forest.Verify();
}

TEST(TransformHierarchy, MovingIntoAFullHierarchyDoublesAndCompacts)
{
    // Target: 0 (1 2 3 4), 5 used slots, capacity 5. Source: 5 (6 (7)) under 8.
    TransformTestForest forest(9);
    for (int i = 1; i <= 4; ++i)
        forest.Link(i, 0);
    forest.Link(5, 8);
    forest.Link(6, 5);
    forest.Link(7, 6);
    TransformHierarchy* target = forest.Build(0);
    forest.Build(8);
    // Free a slot in the middle, then fill it again, so the grown copy has to compact.
    forest.Move(2, -1);
    // Taking 2 out frees slot 2, and bringing it back under 4 fills that slot again. The tree is
    // now 0 (1 3 4 (2)), so depth-first order visits the slots as 0, 1, 3, 4, 2 and no longer
    // matches their numbers.
    forest.Move(2, 4);
    ASSERT_EQ(target->m_Capacity, 5u);
    ASSERT_EQ(target->GetUsedCount(), 5u);

    // Three transforms join five in a hierarchy with no free slot. The new capacity is twice the
    // number needed: 2 * (5 + 3) = 16.
    forest.Move(5, 3);
    TransformHierarchy* grown = forest[0].hierarchy;
    EXPECT_NE(grown, target);
    EXPECT_EQ(grown->m_Capacity, 16u);
    // The five old transforms are compacted into slots 0..4 in depth-first order, then the
    // three newcomers take the free slots from 5 on.
    const std::vector<int> order = forest.PreOrder(0);
    int32_t expected = 0;
    // Compacting renumbers in depth-first order, so 3 moves from slot 3 to 2, 4 from slot 4 to 3,
    // and 2 from slot 2 to 4.
    for (int id : {0, 1, 3, 4, 2})
        EXPECT_EQ(forest[id].slot, expected++) << id;
    // The newcomers get slots 5 to 7 although depth-first they follow 3 and come before 4. After a
    // move, the chain and not the slot number gives the order.
    EXPECT_EQ(forest[5].slot, 5);
    EXPECT_EQ(forest[7].slot, 7);
    EXPECT_EQ(order.size(), 8u);
    forest.Verify();

    // Enough room: no reallocation.
    forest.Move(1, 8);
    // Going out and back leaves eight of sixteen slots used, so the pointer has to stay the same.
    forest.Move(1, 0);
    EXPECT_EQ(forest[0].hierarchy, grown);
    forest.Verify();
}

TEST(TransformHierarchy, FreedSlotsHeadTheFreeChainAndAreReusedFirst)
{
    TransformTestForest forest(9);
    LinkTwoTrees(forest);
    TransformHierarchy* h = forest.Build(0);
    forest.Build(6);
    TransformHierarchy::Reallocate(h, 12); // room to spare: slots 6..11 are free
    // Reallocation may return another hierarchy, so the old pointer is replaced before any further
    // use.
    h = forest[0].hierarchy;
    // The slots are saved now because the forest's entries for these nodes change as soon as they
    // leave.
    const int32_t one = forest[1].slot;
    const int32_t two = forest[2].slot;
    const int32_t three = forest[3].slot;

    forest.Move(1, 7); // 1 (2 3) leaves
    // The freed slots go to the head of the chain in depth-first order, ahead of those that were
    // free before.
    const std::vector<int32_t> freeSlots = FreeChain(h);
    ASSERT_GE(freeSlots.size(), 3u);
    EXPECT_EQ(freeSlots[0], one);
    EXPECT_EQ(freeSlots[1], two);
    EXPECT_EQ(freeSlots[2], three);
    forest.Verify();

    forest.Move(7, 5); // 7 (8 1 (2 3)) comes in: five slots, the freed ones first
    // Slots are taken from the head in depth-first order of the incoming subtree: 7, 8 and 1 fill
    // the three freed slots, and 2 and 3 take the next two from the rest of the chain.
    EXPECT_EQ(forest[7].slot, one);
    EXPECT_EQ(forest[8].slot, two);
    EXPECT_EQ(forest[1].slot, three);
    forest.Verify();
}

// Both calls return the hierarchy to use from then on: the same pointer when nothing has to change
// or the request is refused, a new one after growth. Callers must therefore always keep the
// result.
TEST(TransformHierarchy, ReallocateNeverShrinksBelowUse)
{
    TransformTestForest forest(9);
    LinkTwoTrees(forest);
    TransformHierarchy* h = forest.Build(0);
    EXPECT_EQ(TransformHierarchy::Reallocate(h, 6), h) << "same capacity: nothing to do";
    ConsoleCapture capture;
    EXPECT_EQ(TransformHierarchy::Reallocate(h, 3), h);
    EXPECT_TRUE(capture.Contains("cannot hold 6 transforms"));
    // The hierarchy is full, yet asking for zero more slots is no reason to grow.
    EXPECT_EQ(TransformHierarchy::EnsureCapacity(h, 0), h);
    TransformHierarchy* grown = TransformHierarchy::EnsureCapacity(h, 1);
    // One more slot than the six in use, doubled: 2 * (6 + 1) = 14.
    EXPECT_EQ(grown->m_Capacity, 14u);
    forest.Verify();
}

TEST(TransformHierarchy, TransformTypeOfScale)
{
    struct Case
    {
        float x, y, z;
        TransformType expected;
    };
    // The expected type is 0 for unit scale, 1 for uniform, 2 for non-uniform, and 6 when an odd
    // number of axes is negative. Two negative axes cancel, so (-1, -1, 1) is merely non-uniform.
    // A difference of 0.00005 still counts as equal. Negative zero gives 6, so the sign must be
    // read from the sign bit; comparing with zero would miss it.
    const Case cases[] = {
        {1.0f, 1.0f, 1.00005f, 0}, {2.0f, 2.0f, 2.0f, 1},     {1.0f, 2.0f, 1.0f, 2},
        {-1.0f, 1.0f, 1.0f, 6},    {-1.0f, -1.0f, -1.0f, 6},  {-1.0f, -1.0f, 1.0f, 2},
        {-0.0f, 1.0f, 1.0f, 6},    {1.00005f, 1.0f, 1.0f, 0}, {0.5f, 0.5f, 0.50005f, 1},
    };
    TransformHierarchy* h = TransformHierarchy::Create(1, kMemTransform);
    for (const Case& c : cases)
    {
        h->m_LocalTRS[0].scale = Vector4f(c.x, c.y, c.z, 0.0f);
        EXPECT_EQ(TransformHierarchy::ComputeTransformType(h, 0), c.expected) << c.x << " " << c.y << " " << c.z;
    }
    TransformHierarchy::Destroy(h);
}

TEST(TransformHierarchy, WorldTransformTypeCombinesAncestors)
{
    struct Case
    {
        TransformType root, middle, leaf, expected;
    };
    // Along the path to the root, 2 wins over 1, and the part of 6 beyond 2 toggles with each
    // ancestor. Two mirrored levels therefore cancel to 2, while three leave 6. Uniform scale
    // survives only if no level is non-uniform.
    const Case cases[] = {
        {0, 0, 1, 1}, {2, 0, 1, 2}, {0, 6, 6, 2}, {6, 6, 6, 6}, {1, 1, 0, 1}, {0, 0, 0, 0},
    };
    TransformHierarchy* h = TransformHierarchy::Create(3, kMemTransform);
    // Only parent links and types are filled in; the slots are never taken off the free chain. The
    // query climbs through the parents and needs nothing else.
    h->m_Parent[0] = -1;
    h->m_Parent[1] = 0;
    h->m_Parent[2] = 1;
    for (const Case& c : cases)
    {
        h->m_TransformType[0] = c.root;
        h->m_TransformType[1] = c.middle;
        h->m_TransformType[2] = c.leaf;
        EXPECT_EQ(TransformHierarchy::GetWorldTransformType(h, 2), c.expected)
            << c.root << " " << c.middle << " " << c.leaf;
    }
    TransformHierarchy::Destroy(h);
}

TEST(TransformHierarchy, LocalToWorldMatrixComposesFromTheRoot)
{
    TransformTestForest forest(2);
    forest.Link(1, 0);
    TransformHierarchy* h = forest.Build(0);
    // Sine and cosine of half the angle, 45 degrees, are both the square root of 0.5; the
    // quaternion takes x, y, z, then w.
    const float half = std::sqrt(0.5f);
    h->m_LocalTRS[0].position = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
    h->m_LocalTRS[0].rotation = Quaternionf(0.0f, 0.0f, half, half); // 90 degrees about z
    h->m_LocalTRS[0].scale = Vector4f(2.0f, 2.0f, 2.0f, 0.0f);
    h->m_LocalTRS[1].position = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
    h->m_LocalTRS[1].rotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    h->m_LocalTRS[1].scale = Vector4f(1.0f, 1.0f, 1.0f, 0.0f);
    Matrix4x4f world;
    TransformHierarchy::CalculateLocalToWorldMatrix(h, 1, world);
    // The child's (1, 0, 0) is scaled by the root to (2, 0, 0), turned to (0, 2, 0) and then
    // shifted to (1, 2, 0). Any other order of the three steps gives a different point. The x axis
    // takes the same path without the shift.
    const Vector3f p = world.GetPosition();
    EXPECT_NEAR(p.x, 1.0f, 1e-5f);
    EXPECT_NEAR(p.y, 2.0f, 1e-5f);
    EXPECT_NEAR(p.z, 0.0f, 1e-5f);
    const Vector3f axisX = world.GetAxisX();
    EXPECT_NEAR(axisX.x, 0.0f, 1e-5f);
    EXPECT_NEAR(axisX.y, 2.0f, 1e-5f);
}

TEST(TransformHierarchy, ManySlotsAtOnceAgreeWithEachSlotAlone)
{
    // Two trees: a long chain with side branches, turned and scaled at every step, and a small
    // second tree; the list names slots in any order, some twice, some of the other tree.
    const int kChain = 40;
    TransformTestForest forest(kChain + 12);
    for (int n = 1; n < kChain; ++n)
        forest.Link(n, n - 1);
    // Eight branches hang from every fifth chain node: 40 under 0, 41 under 5, up to 47 under 35.
    for (int n = kChain; n < kChain + 8; ++n)
        forest.Link(n, (n - kChain) * 5);
    forest.Link(kChain + 9, kChain + 8);
    forest.Link(kChain + 10, kChain + 9);
    forest.Link(kChain + 11, kChain + 8);
    TransformHierarchy* chain = forest.Build(0);
    TransformHierarchy* other = forest.Build(kChain + 8);
    ASSERT_NE(nullptr, chain);
    ASSERT_NE(nullptr, other);
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> value(-1.0f, 1.0f);
    // Neither hierarchy has seen a move, so its used slots are exactly 0 to GetUsedCount() - 1 and
    // a plain loop reaches each of them.
    for (TransformHierarchy* h : {chain, other})
        for (uint32_t slot = 0; slot < h->GetUsedCount(); ++slot)
        {
            h->m_LocalTRS[slot].position = Vector4f(value(rng), value(rng), value(rng), 0.0f);
            h->m_LocalTRS[slot].rotation =
                Normalize(Quaternionf(value(rng), value(rng), value(rng), 1.0f + value(rng)));
            // Unequal axes under rotation produce shear, which a shortcut through combined scales
            // would get wrong. Factors close to one keep forty products in a range where the
            // tolerance below still means something.
            h->m_LocalTRS[slot].scale = Vector4f(1.0f + 0.05f * value(rng), 1.0f, 0.9f, 0.0f);
        }

    std::vector<int> nodes;
    for (int n = forest.Size() - 1; n >= 0; n -= 3)
        nodes.push_back(n); // children before their fathers, ancestors left out
    for (int n = 0; n < forest.Size(); n += 2)
        nodes.push_back(n); // fathers before children, some named again
    // The chain's end comes last on purpose: out[nodes.size() - 1] is its matrix, which the exact
    // comparisons at the end rely on.
    nodes.push_back(kChain - 1);
    std::vector<TransformRef> slots;
    for (int n : nodes)
        slots.push_back(TransformRef{forest[n].hierarchy, uint32_t(forest[n].slot)});
    // An entry without a hierarchy must be skipped and its output left alone. The zero matrix
    // placed there reveals any write, since a computed matrix has a 1 in its last corner.
    slots.push_back(TransformRef{nullptr, 0});

    Matrix4x4f base;
    base.MakeTRS(Vector3f(3, -1, 2), Normalize(Quaternionf(0.2f, 0.1f, -0.3f, 0.9f)), Vector3f(2, 2, 2));
    std::vector<Matrix4x4f> out(slots.size());
    Matrix4x4f untouched;
    untouched.SetZero();
    out.back() = untouched;
    TransformHierarchy::CalculateLocalToWorldMatrices(base, slots.data(), slots.size(), out.data());
    for (size_t i = 0; i + 1 < slots.size(); ++i)
    {
        Matrix4x4f world, expected;
        TransformHierarchy::CalculateLocalToWorldMatrix(slots[i].hierarchy, int32_t(slots[i].index), world);
        // The batch call applies the base in front of the root, so it has to equal the base times
        // the slot's ordinary world matrix.
        expected = base * world;
        // The two orders of the products differ only by float rounding along the chain.
        for (int e = 0; e < 16; ++e)
            EXPECT_NEAR(expected.m_Data[e], out[i].m_Data[e], 2e-5f * (1.0f + std::fabs(expected.m_Data[e])))
                << "node " << nodes[i] << " element " << e;
    }
    EXPECT_EQ(0, std::memcmp(&untouched, &out.back(), sizeof(untouched))) << "an entry without a hierarchy";

    // The chain's end after a slot of the other tree, whose hierarchy then has the plain array:
    // the chain's forty ancestors outgrow the table sized for two slots, and the matrix comes out
    // as it did among the others. Alone, the chain's end has the plain array itself.
    const TransformRef end{forest[kChain - 1].hierarchy, uint32_t(forest[kChain - 1].slot)};
    const TransformRef pair[2] = {TransformRef{forest[kChain + 10].hierarchy, uint32_t(forest[kChain + 10].slot)}, end};
    Matrix4x4f two[2];
    TransformHierarchy::CalculateLocalToWorldMatrices(base, pair, 2, two);
    // Compared byte for byte, not within a tolerance: a slot's matrix may not depend on which
    // other slots share the call or on how the intermediate results are stored.
    EXPECT_EQ(0, std::memcmp(&out[nodes.size() - 1], &two[1], sizeof(Matrix4x4f)));
    Matrix4x4f alone;
    TransformHierarchy::CalculateLocalToWorldMatrices(base, &end, 1, &alone);
    EXPECT_EQ(0, std::memcmp(&out[nodes.size() - 1], &alone, sizeof(alone)));
}

TEST(TransformHierarchy, ChangeMasksFollowInterestAndSurviveMoves)
{
    TransformTestForest forest(9);
    LinkTwoTrees(forest);
    TransformHierarchy* h = forest.Build(0);
    forest.Build(6);
    const uint64_t a = 1u << 20;
    const uint64_t b = 1u << 21;
    for (int32_t s = 0; s < 6; ++s)
    {
        // Even slots want a, odd slots want a and b. Marking b below node 1 therefore changes
        // slots 1 and 3 but not slot 2, which has no interest in b.
        h->m_InterestedSystems[s] = s % 2 == 0 ? a : a | b;
        h->m_ChangedSystems[s] = 0;
    }
    h->m_CombinedChangedMask = 0;

    TransformHierarchy::MarkSubtreeChanged(h, forest[1].slot, b);
    for (int id : {0, 1, 2, 3, 4, 5})
    {
        const int32_t s = forest[id].slot;
        const bool inSubtree = id >= 1 && id <= 3;
        EXPECT_EQ(h->m_ChangedSystems[s], inSubtree ? (h->m_InterestedSystems[s] & b) : 0u) << id;
    }
    // The combined mask takes in just the bits that some slot really accepted.
    EXPECT_EQ(h->m_CombinedChangedMask, b);

    // Moving into another hierarchy keeps interested and changed masks with the slots.
    const uint64_t interestedOf1 = h->m_InterestedSystems[forest[1].slot];
    const uint64_t changedOf1 = h->m_ChangedSystems[forest[1].slot];
    forest.Move(1, 8);
    TransformHierarchy* other = forest[6].hierarchy;
    EXPECT_EQ(other->m_InterestedSystems[forest[1].slot], interestedOf1);
    EXPECT_EQ(other->m_ChangedSystems[forest[1].slot], changedOf1);
    // The destination's combined mask must gain the changed bits brought along, or it would no
    // longer cover its slots.
    EXPECT_EQ(other->m_CombinedChangedMask & changedOf1, changedOf1);
    forest.Verify();
}

// Slot 1 and its child are copied into slots 0 and 1 of an empty hierarchy, closing the used chain
// there and starting the free chain at 2. A fresh copy takes the given mask as both interested and
// changed, whatever the source held; otherwise the source masks are kept. Change bytes are cleared
// in both modes.
TEST(TransformHierarchy, CopySlotFreshResetsMasks)
{
    TransformTestForest forest(3);
    forest.Link(1, 0);
    forest.Link(2, 1);
    TransformHierarchy* h = forest.Build(0);
    h->m_InterestedSystems[1] = 0xF0;
    h->m_ChangedSystems[1] = 0x30;
    h->m_HierarchyChangeInterest[1] = 7;
    h->m_ChangeBytes[1] = kTransformChangedPosition;
    TransformHierarchy* copy = TransformHierarchy::Create(4, kMemTransform);
    copy->m_CombinedChangedMask = 0;
    TransformHierarchy::CopySubtreeCompact(h, 1, copy, 0x5, true);
    EXPECT_EQ(copy->m_FirstFree, 2);
    EXPECT_EQ(copy->m_Previous[2], -1);
    EXPECT_EQ(copy->m_Next[1], -1);
    EXPECT_EQ(copy->m_InterestedSystems[0], 0x5u);
    EXPECT_EQ(copy->m_ChangedSystems[0], 0x5u);
    EXPECT_EQ(copy->m_HierarchyChangeInterest[0], 0u);
    EXPECT_EQ(copy->m_ChangeBytes[0], 0u);
    EXPECT_EQ(copy->m_CombinedChangedMask, 0u) << "a fresh copy leaves the combined mask alone";
    EXPECT_EQ(copy->m_DeepChildCount[0], 2u);
    EXPECT_EQ(copy->m_Transforms[1], forest.Owner(2));

    TransformHierarchy* kept = TransformHierarchy::Create(4, kMemTransform);
    kept->m_CombinedChangedMask = 0;
    TransformHierarchy::CopySubtreeCompact(h, 1, kept, 0x1C0, false);
    EXPECT_EQ(kept->m_InterestedSystems[0], 0xF0u);
    // Of the extra 0x1C0, only 0xC0 lies within the interest 0xF0; 0x100 is dropped. Together with
    // the kept 0x30 this gives 0xF0.
    EXPECT_EQ(kept->m_ChangedSystems[0], 0x30u | 0xC0u) << "extra bits only where interested";
    EXPECT_EQ(kept->m_HierarchyChangeInterest[0], 7u);
    EXPECT_EQ(kept->m_ChangeBytes[0], 0u);
    EXPECT_NE(kept->m_CombinedChangedMask & 0xF0u, 0u);
    TransformHierarchy::Destroy(copy);
    TransformHierarchy::Destroy(kept);
}

TEST(TransformHierarchy, ReceiverNeedsTheSupportedMessageMaskOption)
{
    struct Case
    {
        int32_t options;
        uint32_t supported;
        bool receives;
    };
    // Two conditions must both hold: the message carries the mask option, and the supported mask
    // has the bit of the message's index, here 1 << 3. A full mask does not help a message without
    // the option.
    const Case cases[] = {
        {kUseSupportedMessageMask, 1u << 3, true}, {kUseSupportedMessageMask, 1u << 4, false},
        {kUseSupportedMessageMask, 0, false},      {1 << 8, 1u << 3, false}, // bit 8 is no option of the mask
        {kSendToScripts, 0xFFFFFFFFu, false},
    };
    for (const Case& c : cases)
    {
        MessageDescriptor message("OnTransformChanged", c.options);
        message.SetIndex(3);
        EXPECT_EQ(IsTransformChangedReceiver(c.supported, message), c.receives) << c.options << " " << c.supported;
    }
}

// Each break is undone before the next, so every failed check has exactly one cause.
TEST(TransformHierarchy, ConsistencyCheckFindsBrokenInvariants)
{
    TransformTestForest forest(3);
    forest.Link(1, 0);
    forest.Link(2, 0);
    TransformHierarchy* h = forest.Build(0);
    ASSERT_TRUE(TransformHierarchy::CheckConsistency(h));
    ConsoleCapture capture;
    // Slot 1 still counts only itself, which contradicts having 2 as a child.
    h->m_Parent[2] = 1;
    EXPECT_FALSE(TransformHierarchy::CheckConsistency(h));
    h->m_Parent[2] = 0;
    h->m_DeepChildCount[0] = 2;
    EXPECT_FALSE(TransformHierarchy::CheckConsistency(h));
    h->m_DeepChildCount[0] = 3;
    // The next link of slot 1 leads to slot 2, so the link back must name 1.
    h->m_Previous[2] = 0;
    EXPECT_FALSE(TransformHierarchy::CheckConsistency(h));
    h->m_Previous[2] = 1;
    EXPECT_TRUE(TransformHierarchy::CheckConsistency(h));
    // One message for each of the three failures; the passing check at the end adds none.
    EXPECT_EQ(capture.Size(), 3u);
}
} // namespace
