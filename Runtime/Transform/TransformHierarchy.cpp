/*
 * Stores a tree of transforms in one memory block of parallel arrays indexed by slot, and edits,
 * copies and evaluates that tree. Used slots form a doubly linked chain in depth-first order from
 * slot 0, the root, and free slots form a second chain over the same links. With m_DeepChildCount
 * a subtree is therefore a run of the chain, so moving one means relinking its ends or copying its
 * slots. Structural edits fix the chain and the counts first; where slots get a new father or new
 * storage, fathers and owners are rebound next, and then the hierarchy is queued or the change
 * reported. Matrices are made by following m_Parent to the root.
 */
#include "Runtime/Transform/TransformHierarchy.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/PackedBlockLayout.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/MatrixKernels.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <cmath>
#include <cstddef>
#include <cstring>

namespace
{
// Constant-initialised; installed by the component layer at start-up.
TransformSlotBindFunc s_SlotBind = nullptr;

// An absolute tolerance, not a relative one: scales of 1 and 1.00005 count as equal, and so do
// 0.00001 and 0.00009.
const float kScaleTolerance = 1e-4f;

// Free slots carry a deep child count of 0 (used slots count at least themselves), so that a
// slot's use is known without walking a chain.
void UnlinkRange(TransformHierarchy* h, int32_t first, int32_t last)
{
    // first to last must be a run of one chain. The links inside it stay, so a subtree of any size
    // is cut out with four writes: taking 1..2 out of 0, 1, 2, 3 leaves 0, 3 and a detached 1, 2.
    const int32_t before = h->m_Previous[first];
    const int32_t after = h->m_Next[last];
    if (before != -1)
        h->m_Next[before] = after;
    if (after != -1)
        h->m_Previous[after] = before;
    h->m_Previous[first] = -1;
    h->m_Next[last] = -1;
}

// The run must be unlinked already. This clears the deep counts, so callers have to read the
// subtree's size and its last slot beforehand.
void PushRangeOnFreeChain(TransformHierarchy* h, int32_t first, int32_t last)
{
    // The end test sits at the bottom so that last is cleared too.
    for (int32_t s = first;; s = h->m_Next[s])
    {
        h->m_DeepChildCount[s] = 0;
        h->m_Transforms[s] = nullptr;
        h->m_ChangeBytes[s] = 0;
        if (s == last)
            break;
    }
    // The released run goes in front of the old free chain, so the slots freed last are the first
    // to be used again.
    h->m_Next[last] = h->m_FirstFree;
    if (h->m_FirstFree != -1)
        h->m_Previous[h->m_FirstFree] = last;
    h->m_FirstFree = first;
    h->m_Previous[first] = -1;
}

// Counts root itself as inside its subtree, which lets MoveSubtree refuse a transform as its own
// father with the same test. The cost grows with the size of the subtree.
bool IsInSubtree(const TransformHierarchy* h, int32_t root, int32_t slot)
{
    int32_t s = root;
    for (uint32_t i = 0; i < h->m_DeepChildCount[root]; ++i, s = h->m_Next[s])
    {
        if (s == slot)
            return true;
    }
    return false;
}

// Position of slot along the depth-first chain from slot 0 (its slot after compaction).
int32_t ChainPosition(const TransformHierarchy* h, int32_t slot)
{
    int32_t position = 0;
    for (int32_t s = 0; s != -1; s = h->m_Next[s], ++position)
    {
        if (s == slot)
            return position;
    }
    return -1;
}

// Grows the father's hierarchy for `extra` more slots; fatherSlot follows the compaction.
TransformHierarchy* EnsureRoomForFather(TransformHierarchy* h, uint32_t extra, int32_t& fatherSlot)
{
    if (h->m_Capacity >= h->GetUsedCount() + extra)
        return h;
    // Must be read before growing, because a successful reallocation destroys the old block and
    // its chain. For a chain 0, 5, 2 the father in slot 5 has position 1 and is found in slot 1
    // afterwards.
    const int32_t position = ChainPosition(h, fatherSlot);
    TransformHierarchy* grown = TransformHierarchy::EnsureCapacity(h, extra);
    // Growing allocates the new block while the old one still exists, so a different pointer means
    // that the slots were compacted. The same pointer means that the allocation failed, and the
    // caller has to check the capacity again.
    if (grown != h)
        fatherSlot = position;
    return grown;
}

void QueueWithDispatch(TransformHierarchy* h)
{
    // Without a dispatch the marks simply stay in the hierarchy.
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->QueueHierarchy(h);
}

void ReportSubtree(TransformHierarchy* h, int32_t slot, int32_t kind)
{
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
        dispatch->DispatchSubtree(h, slot, kind);
}

void ReportSelfAndAncestors(TransformHierarchy* h, int32_t slot, int32_t kind)
{
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
        dispatch->DispatchSelfAndAncestors(h, slot, kind);
}

// What every slot copy takes over as it is: the values, the type, the subtree size, the owner and
// the receiver bit; the pending change byte starts empty.
void CopySlotState(const TransformHierarchy* source, int32_t s, TransformHierarchy* destination, int32_t d)
{
    // Father and chain links are not copied, since slot numbers differ between the two
    // hierarchies: the copying functions set the links and RebindTransforms the fathers. The deep
    // count can be taken over because whole subtrees are copied.
    destination->m_LocalTRS[d] = source->m_LocalTRS[s];
    destination->m_TransformType[d] = source->m_TransformType[s];
    destination->m_DeepChildCount[d] = source->m_DeepChildCount[s];
    destination->m_Transforms[d] = source->m_Transforms[s];
    TransformHierarchy::SetReceiver(destination, d, TransformHierarchy::IsReceiver(source, s));
    destination->m_ChangeBytes[d] = 0;
}

void MakeSlotMatrix(const TransformTRS& trs, Matrix4x4f& out)
{
    out.MakeTRS(trs.position.xyz(), trs.rotation, trs.scale.xyz());
}
} // namespace

// Returns a hierarchy in which each slot is free, or null after logging an error. The caller has
// to fill slot 0 first, as it is the root.
TransformHierarchy* TransformHierarchy::Create(uint32_t capacity, MemoryLabel label)
{
    // Slots are numbered with int32_t and -1 means none, which sets the upper limit.
    if (capacity == 0 || capacity > 0x7FFFFFFFu)
    {
        ErrorStringMsg("TransformHierarchy::Create: invalid capacity %u.", capacity);
        return nullptr;
    }
    TransformHierarchy* h = nullptr;
    // One bit a slot, rounded up to whole words: 33 slots take 2 words.
    const uint32_t receiverWords = (capacity + 31) / 32;
    PackedBlockLayout layout;
    layout.AddArray(&h, 1);
    auto add = [&](size_t offset, size_t elementSize, size_t count, size_t alignment)
    { layout.AddArray(static_cast<uintptr_t>(offset), 0, elementSize, count, alignment); };
    // Each call names the pointer member that will hold the array. Header and arrays share one
    // allocation, which is why Destroy frees a single address.
    add(offsetof(TransformHierarchy, m_LocalTRS), sizeof(TransformTRS), capacity, 16);
    add(offsetof(TransformHierarchy, m_Parent), sizeof(int32_t), capacity, alignof(int32_t));
    add(offsetof(TransformHierarchy, m_DeepChildCount), sizeof(uint32_t), capacity, alignof(uint32_t));
    add(offsetof(TransformHierarchy, m_Receivers), sizeof(uint32_t), receiverWords, alignof(uint32_t));
    add(offsetof(TransformHierarchy, m_Transforms), sizeof(Transform*), capacity, 8);
    add(offsetof(TransformHierarchy, m_ChangeBytes), sizeof(uint8_t), capacity, 1);
    add(offsetof(TransformHierarchy, m_TransformType), sizeof(TransformType), capacity, alignof(TransformType));
    add(offsetof(TransformHierarchy, m_ChangedSystems), sizeof(uint64_t), capacity, 8);
    add(offsetof(TransformHierarchy, m_InterestedSystems), sizeof(uint64_t), capacity, 8);
    add(offsetof(TransformHierarchy, m_HierarchyChangeInterest), sizeof(uint32_t), capacity, alignof(uint32_t));
    add(offsetof(TransformHierarchy, m_Next), sizeof(int32_t), capacity, alignof(int32_t));
    add(offsetof(TransformHierarchy, m_Previous), sizeof(int32_t), capacity, alignof(int32_t));
    if (layout.Allocate(label) == nullptr || h == nullptr)
    {
        ErrorStringMsg("TransformHierarchy::Create: could not allocate %u slots.", capacity);
        return nullptr;
    }

    h->m_Capacity = capacity;
    // A free chain that starts at 0 also serves as the sign of an empty hierarchy:
    // CopySubtreeCompact demands it and CheckConsistency then expects no used slots.
    h->m_FirstFree = 0;
    h->m_QueueIndex = -1;
    h->m_CombinedChangedMask = 0;
    const TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    // The masks of the three kinds are copied as they stand in the registry at this moment, and
    // are 0 without a dispatch.
    h->m_PositionSystems = dispatch != nullptr ? dispatch->GetKindMask(kTransformChangeKindIndexPosition) : 0;
    h->m_RotationSystems = dispatch != nullptr ? dispatch->GetKindMask(kTransformChangeKindIndexRotation) : 0;
    h->m_ScaleSystems = dispatch != nullptr ? dispatch->GetKindMask(kTransformChangeKindIndexScale) : 0;
    h->m_Label = label;
    std::memset(h->m_Receivers, 0, receiverWords * sizeof(uint32_t));
    // A deep count of 0 marks a slot as free. The local values, fathers, types and system masks
    // are not set here, so they mean nothing until a slot is filled.
    std::memset(h->m_DeepChildCount, 0, capacity * sizeof(uint32_t));
    std::memset(h->m_ChangeBytes, 0, capacity);
    // Chains the slots in rising order: for 3 slots next is 1, 2, -1 and previous is -1, 0, 1.
    // BuildFromPreOrder and CopySubtreeCompact rely on this order and keep the links as they are.
    for (uint32_t i = 0; i < capacity; ++i)
    {
        h->m_Next[i] = static_cast<int32_t>(i) + 1;
        h->m_Previous[i] = static_cast<int32_t>(i) - 1;
        h->m_Transforms[i] = nullptr;
    }
    h->m_Next[capacity - 1] = -1;
    return h;
}

void TransformHierarchy::Destroy(TransformHierarchy* hierarchy)
{
    if (hierarchy == nullptr)
        return;
    // The queue holds plain pointers, so the hierarchy has to leave it before its memory goes.
    // Owners are not told; callers that keep the transforms rebind them to their new slots first.
    if (hierarchy->m_QueueIndex >= 0)
    {
        if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
            dispatch->RemoveFromQueue(hierarchy);
    }
    FreeWithLabel(hierarchy, hierarchy->m_Label);
}

void TransformHierarchy::SetSlotBindCallback(TransformSlotBindFunc callback)
{
    // One callback serves all hierarchies. It is told an owner, its hierarchy and its slot; while
    // it is null, owners are not told.
    s_SlotBind = callback;
}

// Entry i of the list becomes slot i. The list is checked as a whole before anything is allocated,
// so a bad one returns null without having bound an owner.
TransformHierarchy* TransformHierarchy::BuildFromPreOrder(const TransformSlotDesc* slots, uint32_t count,
                                                          MemoryLabel label)
{
    if (slots == nullptr || count == 0)
    {
        ErrorString("TransformHierarchy::BuildFromPreOrder: no transforms given.");
        return nullptr;
    }
    if (slots[0].parent != -1)
    {
        ErrorString("TransformHierarchy::BuildFromPreOrder: the first transform must be the root.");
        return nullptr;
    }
    // Each father must lie on the path from the root to the previous entry, or the list is not
    // a pre-order walk of one tree.
    {
        // The path holds the ancestors of the next entry. With fathers -1, 0, 1, 0 it is 0, 1, 2
        // after the third entry; the fourth pops 2 and 1 and leaves 0, 3. A fifth entry with
        // father 1 would empty the path and fail, as would a second root, since -1 is never on the
        // path.
        dynamic_array<int32_t> path(kMemTempAlloc);
        path.push_back(0);
        for (uint32_t i = 1; i < count; ++i)
        {
            const int32_t parent = slots[i].parent;
            while (!path.empty() && path.back() != parent)
                path.pop_back();
            if (path.empty())
            {
                ErrorStringMsg("TransformHierarchy::BuildFromPreOrder: transform %u has father %d, which is not an "
                               "ancestor in pre-order.",
                               i, parent);
                return nullptr;
            }
            path.push_back(static_cast<int32_t>(i));
        }
    }

    TransformHierarchy* h = Create(count, label);
    if (h == nullptr)
        return nullptr;
    const TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    // The slots start out changed for the has-changed system and for no other; the rest have to
    // register interest in a slot first.
    const uint64_t hasChanged = dispatch != nullptr ? dispatch->GetHasChangedMask() : 0;
    for (uint32_t i = 0; i < count; ++i)
    {
        h->m_LocalTRS[i] = slots[i].trs;
        h->m_LocalTRS[i].position.w = 0.0f;
        h->m_LocalTRS[i].scale.w = 0.0f;
        h->m_Parent[i] = slots[i].parent;
        h->m_DeepChildCount[i] = 1;
        h->m_Transforms[i] = slots[i].owner;
        h->m_ChangeBytes[i] = 0;
        h->m_ChangedSystems[i] = hasChanged;
        h->m_InterestedSystems[i] = hasChanged;
        h->m_HierarchyChangeInterest[i] = 0;
        SetReceiver(h, static_cast<int32_t>(i), slots[i].receiver);
        // Reads the local scale, so it has to come after the values are stored.
        UpdateTransformType(h, static_cast<int32_t>(i));
    }
    // Going backwards, each count is complete before it is added to the father's, since
    // descendants follow their ancestors in the list. Fathers -1, 0, 1, 0 turn counts of 1, 1, 1,
    // 1 into 4, 2, 1, 1.
    for (uint32_t i = count; i-- > 1;)
        h->m_DeepChildCount[slots[i].parent] += h->m_DeepChildCount[i];
    // The capacity equals the count, so no slot is left over, and the links made by Create already
    // are the depth-first chain.
    h->m_FirstFree = -1;
    h->m_CombinedChangedMask |= hasChanged;
    // Owners are bound in a loop of their own, so that the callback meets a finished tree.
    if (s_SlotBind != nullptr)
    {
        for (uint32_t i = 0; i < count; ++i)
        {
            if (h->m_Transforms[i] != nullptr)
                s_SlotBind(h->m_Transforms[i], h, static_cast<int32_t>(i));
        }
    }
    QueueWithDispatch(h);
    ReportSubtree(h, 0, kHierarchyChangeStorage);
    return h;
}

// Renumbers the slots by their place in the chain: 0, 5, 2 become 0, 1, 2, and the root stays in
// slot 0. On success the old hierarchy is gone and pointers to it are stale; on failure it is
// returned unchanged.
TransformHierarchy* TransformHierarchy::Reallocate(TransformHierarchy* hierarchy, uint32_t capacity)
{
    if (hierarchy == nullptr || capacity == hierarchy->m_Capacity)
        return hierarchy;
    const uint32_t used = hierarchy->GetUsedCount();
    // A hierarchy without used slots is refused too, because there is no root to copy from.
    if (capacity < used || used == 0)
    {
        ErrorStringMsg("TransformHierarchy::Reallocate: %u slots cannot hold %u transforms.", capacity, used);
        return hierarchy;
    }
    TransformHierarchy* h = Create(capacity, hierarchy->m_Label);
    if (h == nullptr)
        return hierarchy;
    // Pending marks and interests travel with the slots, so no system loses a change that it has
    // not collected yet.
    CopySubtreeCompact(hierarchy, 0, h, 0, false);
    RebindTransforms(h, 0, -1);
    // Owners point to the new block by now. This also takes the old hierarchy out of the queue;
    // the new one is queued next with the combined mask gathered while copying.
    Destroy(hierarchy);
    QueueWithDispatch(h);
    ReportSubtree(h, 0, kHierarchyChangeStorage);
    return h;
}

// Returns the hierarchy to use from now on, which may be another one than was passed. If the
// allocation fails it is the old one, still too small, so callers compare the capacity themselves.
TransformHierarchy* TransformHierarchy::EnsureCapacity(TransformHierarchy* hierarchy, uint32_t extra)
{
    if (hierarchy == nullptr)
        return nullptr;
    const uint32_t needed = hierarchy->GetUsedCount() + extra;
    if (hierarchy->m_Capacity >= needed)
        return hierarchy;
    // Leaves as much room again as is needed now: 10 used and 6 extra slots in a capacity of 12
    // need 16 and get 32.
    return Reallocate(hierarchy, 2 * needed);
}

// Moves within the tree, out into a hierarchy of its own, or into another hierarchy, where the
// subtree becomes the father's last child. Returns its place afterwards; a refusal and a move
// within one tree both return the place passed in. The target may be replaced by a larger block on
// the way, which makes the caller's pointer to it stale. Pending marks go along, but new ones are
// not set here.
TransformRef TransformHierarchy::MoveSubtree(TransformHierarchy* hierarchy, int32_t slot,
                                             TransformHierarchy* newParentHierarchy, int32_t newParentSlot)
{
    const TransformRef unchanged = {hierarchy, static_cast<uint32_t>(slot)};
    if (hierarchy == nullptr || !IsSlotUsed(hierarchy, slot))
    {
        ErrorStringMsg("TransformHierarchy::MoveSubtree: slot %d is not a transform of the hierarchy.", slot);
        return unchanged;
    }
    if (newParentHierarchy != nullptr && !IsSlotUsed(newParentHierarchy, newParentSlot))
    {
        ErrorStringMsg("TransformHierarchy::MoveSubtree: the new father's slot %d is not in use.", newParentSlot);
        return unchanged;
    }
    // Such a father would close a loop, and walks along m_Parent would not end.
    if (newParentHierarchy == hierarchy && IsInSubtree(hierarchy, slot, newParentSlot))
    {
        ErrorString("TransformHierarchy::MoveSubtree: a transform cannot become a child of itself or of one of its "
                    "descendants.");
        return unchanged;
    }

    TransformHierarchy* const h = hierarchy;
    const int32_t e = slot;
    const int32_t oldFather = h->m_Parent[e];
    const uint32_t f = h->m_DeepChildCount[e];
    // Kept in a variable because freeing the slots clears their counts.
    const int32_t delta = static_cast<int32_t>(f);

    // Already the root of its own hierarchy, so there is nothing to do.
    if (oldFather == -1 && newParentHierarchy == nullptr)
        return unchanged;

    if (newParentHierarchy == h)
    {
        // Within one tree the slots keep their numbers and only links, counts and fathers change.
        const int32_t last = GetLastDescendantSlot(h, e);
        UnlinkRange(h, e, last);
        // Has to come before the insertion point is sought, because that search steps by deep
        // count. If 0 has the children 1, 2, 3 and 1 is moved to the end, the chain is 0, 2, 3;
        // with the old count of 4 the search would step past 3 and return -1.
        AddToDeepCounts(h, oldFather, -delta);
        // Computed after the subtree left, so the insertion point never lies inside it.
        const int32_t after = GetLastDescendantSlot(h, newParentSlot);
        LinkAfter(h, after, e, last);
        AddToDeepCounts(h, newParentSlot, delta);
        // From here on m_Parent names the new father. The reports follow, so that callbacks see
        // the finished tree.
        RebindTransforms(h, e, newParentSlot);
        ReportSelfAndAncestors(h, oldFather, kHierarchyChangeChildren);
        ReportSubtree(h, e, kHierarchyChangeParent);
        ReportSelfAndAncestors(h, newParentSlot, kHierarchyChangeChildren);
        return unchanged;
    }

    if (newParentHierarchy == nullptr)
    {
        // Allocated before the old tree is touched, so a failure leaves everything as it was. It
        // has exactly the subtree's size and thus no free slots.
        TransformHierarchy* root = Create(f, h->m_Label);
        if (root == nullptr)
            return unchanged;
        // The subtree's root lands in slot 0, as the returned reference states.
        CopySubtreeCompact(h, e, root, 0, false);
        const int32_t last = GetLastDescendantSlot(h, e);
        UnlinkRange(h, e, last);
        PushRangeOnFreeChain(h, e, last);
        // The father's own ancestors still have their links, so the counts are lowered all the way
        // up to the root.
        AddToDeepCounts(h, oldFather, -delta);
        RebindTransforms(root, 0, -1);
        QueueWithDispatch(root);
        ReportSelfAndAncestors(h, oldFather, kHierarchyChangeChildren);
        ReportSubtree(root, 0, kHierarchyChangeParentAndStorage);
        return TransformRef{root, 0};
    }

    // Into another hierarchy: make room first (the father's slot follows a reallocation).
    int32_t father = newParentSlot;
    TransformHierarchy* target = EnsureRoomForFather(newParentHierarchy, f, father);
    // True when growing failed; nothing has been copied by then.
    if (target->m_Capacity < target->GetUsedCount() + f)
        return unchanged;
    // The copies are not on the chain until LinkAfter, so this is still the father's last
    // descendant from before the move.
    const int32_t after = GetLastDescendantSlot(target, father);
    int32_t first = -1;
    int32_t last = -1;
    CopySubtreeToFreeSlots(h, e, target, first, last, 0, false);
    if (first == -1)
        return unchanged;
    LinkAfter(target, after, first, last);
    AddToDeepCounts(target, father, delta);
    RebindTransforms(target, first, father);
    // The moved slot was the root, so each used slot of h has been copied and rebound. No father
    // is left behind to report lost children for.
    if (oldFather == -1)
    {
        // A root joins another tree: its whole hierarchy dissolves into the father's.
        Destroy(h);
    }
    else
    {
        // Found before PushRangeOnFreeChain clears the counts that the search depends on.
        const int32_t oldLast = GetLastDescendantSlot(h, e);
        UnlinkRange(h, e, oldLast);
        PushRangeOnFreeChain(h, e, oldLast);
        AddToDeepCounts(h, oldFather, -delta);
        ReportSelfAndAncestors(h, oldFather, kHierarchyChangeChildren);
    }
    // The copies may have brought pending marks along, and these are collected through the queue
    // of the new hierarchy.
    QueueWithDispatch(target);
    ReportSubtree(target, first, kHierarchyChangeParentAndStorage);
    ReportSelfAndAncestors(target, father, kHierarchyChangeChildren);
    return TransformRef{target, static_cast<uint32_t>(first)};
}

// extraMask reaches only systems interested in the slot. With interest 0110, pending 0010 and
// extra 1100 the copy is marked 0110.
void TransformHierarchy::CopySlotKeepMasks(const TransformHierarchy* source, int32_t sourceSlot,
                                           TransformHierarchy* destination, int32_t destinationSlot, uint64_t extraMask)
{
    const int32_t s = sourceSlot;
    const int32_t d = destinationSlot;
    CopySlotState(source, s, destination, d);
    destination->m_HierarchyChangeInterest[d] = source->m_HierarchyChangeInterest[s];
    const uint64_t interested = source->m_InterestedSystems[s];
    const uint64_t changed = source->m_ChangedSystems[s] | (extraMask & interested);
    destination->m_InterestedSystems[d] = interested;
    destination->m_ChangedSystems[d] = changed;
    // Queueing goes by the combined mask, so marks that arrive with a slot have to show there as
    // well.
    destination->m_CombinedChangedMask |= changed;
}

// For copies that inherit no registrations: mask becomes both the interest and the pending
// changes, and no system hears of structural changes to the slot until it registers.
void TransformHierarchy::CopySlotFresh(const TransformHierarchy* source, int32_t sourceSlot,
                                       TransformHierarchy* destination, int32_t destinationSlot, uint64_t mask)
{
    const int32_t d = destinationSlot;
    CopySlotState(source, sourceSlot, destination, d);
    destination->m_ChangedSystems[d] = mask;
    destination->m_InterestedSystems[d] = mask;
    destination->m_HierarchyChangeInterest[d] = 0;
}

// Fills an empty destination so that the n-th slot of the source run becomes slot n. The fathers
// are not set; RebindTransforms has to follow. On an error nothing is copied.
void TransformHierarchy::CopySubtreeCompact(const TransformHierarchy* source, int32_t slot,
                                            TransformHierarchy* destination, uint64_t extraMask, bool fresh)
{
    const uint32_t count = source->m_DeepChildCount[slot];
    if (destination->m_FirstFree != 0 || destination->m_Capacity < count)
    {
        ErrorStringMsg("TransformHierarchy::CopySubtreeCompact: the destination cannot take %u slots in order.", count);
        return;
    }
    int32_t s = slot;
    for (uint32_t i = 0; i < count; ++i, s = source->m_Next[s])
    {
        if (fresh)
            CopySlotFresh(source, s, destination, static_cast<int32_t>(i), extraMask);
        else
            CopySlotKeepMasks(source, s, destination, static_cast<int32_t>(i), extraMask);
    }
    const int32_t last = static_cast<int32_t>(count) - 1;
    // The links between the filled slots are those from Create and already right; just the cut
    // behind the last one is needed. Three slots in a capacity of 5 leave the free chain starting
    // at slot 3.
    destination->m_FirstFree = destination->m_Next[last];
    if (destination->m_FirstFree != -1)
        destination->m_Previous[destination->m_FirstFree] = -1;
    destination->m_Next[last] = -1;
}

// Leaves the copies as a detached run from first to last. The caller has to link it into the
// chain, raise the counts of the father and its ancestors, and rebind the fathers. first is -1
// when nothing was copied.
void TransformHierarchy::CopySubtreeToFreeSlots(const TransformHierarchy* source, int32_t slot,
                                                TransformHierarchy* destination, int32_t& first, int32_t& last,
                                                uint64_t extraMask, bool fresh)
{
    first = -1;
    last = -1;
    const uint32_t count = source->m_DeepChildCount[slot];
    // Counted before copying, so that a subtree is taken whole or not at all. The walk stops as
    // soon as there are enough.
    uint32_t freeCount = 0;
    for (int32_t d = destination->m_FirstFree; d != -1 && freeCount < count; d = destination->m_Next[d])
        ++freeCount;
    if (count == 0 || freeCount < count)
    {
        ErrorStringMsg("TransformHierarchy::CopySubtreeToFreeSlots: %u free slots cannot take %u transforms.",
                       freeCount, count);
        return;
    }
    // Copies take the free slots in the order of the free chain, whose next links thereby become
    // the depth-first links. From free slots 7, 3, 9 a subtree of two takes 7 and 3, and 9 becomes
    // the first free one.
    int32_t s = slot;
    int32_t d = destination->m_FirstFree;
    int32_t previous = -1;
    for (uint32_t i = 0; i < count; ++i)
    {
        if (fresh)
            CopySlotFresh(source, s, destination, d, extraMask);
        else
            CopySlotKeepMasks(source, s, destination, d, extraMask);
        destination->m_Previous[d] = previous;
        previous = d;
        last = d;
        s = source->m_Next[s];
        d = destination->m_Next[d];
    }
    // Read before the head of the free chain moves on.
    first = destination->m_FirstFree;
    destination->m_FirstFree = destination->m_Next[last];
    if (destination->m_FirstFree != -1)
        destination->m_Previous[destination->m_FirstFree] = -1;
    destination->m_Next[last] = -1;
}

// Derives each father of the run from chain order and deep counts alone, so it works on fresh
// copies whose m_Parent is not set yet. firstParent is the father of the first slot, -1 for a
// root.
void TransformHierarchy::RebindTransforms(TransformHierarchy* hierarchy, int32_t firstSlot, int32_t firstParent)
{
    TransformHierarchy* h = hierarchy;
    struct Open
    {
        int32_t slot;
        uint32_t end; // chain position after its subtree
    };
    // The ancestors of the current slot, innermost last. For slots 0, 5, 2, 7 with counts 4, 2, 1,
    // 1 the ends are 4, 3, 3, 4: slot 5 gets father 0 and slot 2 father 5, then both are popped at
    // position 3 and slot 7 gets father 0.
    dynamic_array<Open> open(kMemTempAlloc);
    const uint32_t count = h->m_DeepChildCount[firstSlot];
    int32_t s = firstSlot;
    for (uint32_t position = 0; position < count; ++position, s = h->m_Next[s])
    {
        while (!open.empty() && open.back().end <= position)
            open.pop_back();
        // Written before the owner is told. The callback can rely on the fathers of this slot and
        // of the earlier ones in the run, but not yet on those of later slots.
        h->m_Parent[s] = open.empty() ? firstParent : open.back().slot;
        open.push_back(Open{s, position + h->m_DeepChildCount[s]});
        if (s_SlotBind != nullptr && h->m_Transforms[s] != nullptr)
            s_SlotBind(h->m_Transforms[s], h, s);
    }
}

// Changes slot itself and each of its ancestors; -1 changes nothing. It follows m_Parent, so it
// has to run while the fathers above slot are valid.
void TransformHierarchy::AddToDeepCounts(TransformHierarchy* hierarchy, int32_t slot, int32_t delta)
{
    for (int32_t s = slot; s != -1; s = hierarchy->m_Parent[s])
        hierarchy->m_DeepChildCount[s] =
            static_cast<uint32_t>(static_cast<int32_t>(hierarchy->m_DeepChildCount[s]) + delta);
}

// Expects a detached run with its inner links intact, and a slot that is on the chain.
void TransformHierarchy::LinkAfter(TransformHierarchy* hierarchy, int32_t after, int32_t first, int32_t last)
{
    // Saved first, because the link is overwritten two lines on.
    const int32_t oldNext = hierarchy->m_Next[after];
    hierarchy->m_Next[last] = oldNext;
    hierarchy->m_Next[after] = first;
    hierarchy->m_Previous[first] = after;
    if (oldNext != -1)
        hierarchy->m_Previous[oldNext] = last;
}

// Changes the order of siblings, leaving fathers and counts alone. after must therefore be the
// father, which makes slot the first child, or the last descendant of a sibling. If 0 has the
// children 1 and 3, and 1 has the child 2, then 3 goes first with after 0 and last with after 2.
// The root is always refused, as its subtree holds every used slot.
void TransformHierarchy::RelinkSubtreeAfter(TransformHierarchy* hierarchy, int32_t slot, int32_t after)
{
    if (hierarchy == nullptr || !IsSlotUsed(hierarchy, slot) || !IsSlotUsed(hierarchy, after) ||
        IsInSubtree(hierarchy, slot, after))
    {
        ErrorStringMsg("TransformHierarchy::RelinkSubtreeAfter: cannot move slot %d after slot %d.", slot, after);
        return;
    }
    const int32_t last = GetLastDescendantSlot(hierarchy, slot);
    // Already in place; unlinking would change the previous link that this test reads.
    if (hierarchy->m_Previous[slot] == after)
        return;
    UnlinkRange(hierarchy, slot, last);
    LinkAfter(hierarchy, after, slot, last);
}

// Gives the slots back without telling owners or systems. A root is refused, since its whole
// hierarchy goes through Destroy.
void TransformHierarchy::ReleaseSubtree(TransformHierarchy* hierarchy, int32_t slot)
{
    if (hierarchy == nullptr || !IsSlotUsed(hierarchy, slot) || hierarchy->m_Parent[slot] == -1)
    {
        ErrorStringMsg("TransformHierarchy::ReleaseSubtree: slot %d is not a used child slot.", slot);
        return;
    }
    // Father, size and last slot are all read before the run is freed, which clears the counts.
    const int32_t father = hierarchy->m_Parent[slot];
    const int32_t delta = static_cast<int32_t>(hierarchy->m_DeepChildCount[slot]);
    const int32_t last = GetLastDescendantSlot(hierarchy, slot);
    UnlinkRange(hierarchy, slot, last);
    PushRangeOnFreeChain(hierarchy, slot, last);
    AddToDeepCounts(hierarchy, father, -delta);
}

// A leaf is its own last descendant. Depends on the deep count matching the chain, so callers that
// change both must watch the order.
int32_t TransformHierarchy::GetLastDescendantSlot(const TransformHierarchy* hierarchy, int32_t slot)
{
    int32_t s = slot;
    for (uint32_t i = 1; i < hierarchy->m_DeepChildCount[slot]; ++i)
        s = hierarchy->m_Next[s];
    return s;
}

// Works on the local scale alone. An odd number of negative axes mirrors: (-1, 1, 1) is odd, while
// (-1, -1, 1) is a half turn and is not.
TransformType TransformHierarchy::ComputeTransformType(const TransformHierarchy* hierarchy, int32_t slot)
{
    const Vector4f& scale = hierarchy->m_LocalTRS[slot].scale;
    const float sx = scale.x;
    const float sy = scale.y;
    const float sz = scale.z;
    // -0 counts as negative: the sign bit decides.
    const bool odd = (std::signbit(sx) != std::signbit(sy)) != std::signbit(sz);
    // All three pairs are compared because closeness does not carry over: 1, 1.00008 and 1.00016
    // are near each other in steps, yet the first and last differ by more than the tolerance.
    const bool nonUniform = std::fabs(sx - sy) > kScaleTolerance || std::fabs(sy - sz) > kScaleTolerance ||
                            std::fabs(sz - sx) > kScaleTolerance;
    if (!nonUniform && !odd)
    {
        // One axis close to 1 is enough to count as unscaled, since the axes are known to be
        // nearly equal here.
        const bool allDifferFromOne = std::fabs(sx - 1.0f) > kScaleTolerance &&
                                      std::fabs(sy - 1.0f) > kScaleTolerance && std::fabs(sz - 1.0f) > kScaleTolerance;
        return allDifferFromOne ? kUniformScaleTransform : kNoScaleTransform;
    }
    // A uniform mirror such as (-2, -2, -2) ends up here too and is typed as non-uniform and odd.
    return kNonUniformScaleTransform | (odd ? kOddNegativeScaleTransform : 0u);
}

// Has to follow each change of a slot's scale, as GetWorldTransformType reads the stored type and
// not the scale.
void TransformHierarchy::UpdateTransformType(TransformHierarchy* hierarchy, int32_t slot)
{
    hierarchy->m_TransformType[slot] = ComputeTransformType(hierarchy, slot);
}

TransformType TransformHierarchy::GetWorldTransformType(const TransformHierarchy* hierarchy, int32_t slot)
{
    TransformType t = hierarchy->m_TransformType[slot];
    for (int32_t a = hierarchy->m_Parent[slot]; a != -1; a = hierarchy->m_Parent[a])
    {
        const TransformType other = hierarchy->m_TransformType[a];
        // Two mirrors cancel, so the odd bit is combined by exclusive or; the other bits add up. A
        // mirrored slot under a mirrored father is not odd, but stays non-uniform.
        t = ((t ^ other) & kOddNegativeScaleTransform) |
            ((t | other) & ~static_cast<uint32_t>(kOddNegativeScaleTransform));
    }
    // A non-uniform scale anywhere on the path outweighs uniform ones, so the two bits are not
    // returned together.
    if (t & kNonUniformScaleTransform)
        t &= ~static_cast<uint32_t>(kUniformScaleTransform);
    return t;
}

// Multiplies each ancestor from the left: for the path 2, 1, 0 the result is M0 * (M1 * M2).
// Nothing is kept between calls, so the cost grows with the depth of the slot.
void TransformHierarchy::CalculateLocalToWorldMatrix(const TransformHierarchy* hierarchy, int32_t slot, Matrix4x4f& out)
{
    MakeSlotMatrix(hierarchy->m_LocalTRS[slot], out);
    for (int32_t a = hierarchy->m_Parent[slot]; a != -1; a = hierarchy->m_Parent[a])
    {
        Matrix4x4f parent;
        MakeSlotMatrix(hierarchy->m_LocalTRS[a], parent);
        out = parent * out;
    }
}

namespace
{
// Where one CalculateLocalToWorldMatrices call keeps the matrices it has made, by hierarchy
// and slot. A slot of the caller's list is found in the caller's output; an ancestor that is
// not in the list, in the memo's own array of matrices. The slots of one hierarchy that is not
// much larger than the list (a skeleton's own, mostly) are found by their index in a plain
// array; those of any other hierarchy through open addressing over a power-of-two table,
// doubled when half full.
class WorldMatrixMemo
{
public:
    // A list of 50 slots uses the plain array for a main hierarchy of up to 50 * 8 + 256 = 656
    // slots. out is only pointed to: entries recorded there must stay as they are while the memo
    // is in use.
    WorldMatrixMemo(size_t expected, const Matrix4x4f* out, const TransformHierarchy* main)
        : m_Out(out), m_Ancestors(kMemTempAlloc)
    {
        if (main != nullptr && main->m_Capacity <= expected * 8 + 256)
        {
            m_Dense = static_cast<int32_t*>(VIREL_MALLOC(kMemTempAlloc, sizeof(int32_t) * main->m_Capacity));
            if (m_Dense != nullptr)
            {
                // 0 stands for a matrix not made yet.
                std::memset(m_Dense, 0, sizeof(int32_t) * main->m_Capacity);
                m_DenseHierarchy = main;
            }
        }
        // The table waits for a slot of another hierarchy.
        m_Capacity = 64;
        // Keeps the table at most half full for the expected slots: 50 of them give 128 entries.
        while (m_Capacity < expected * 2)
            m_Capacity *= 2;
        if (m_Dense == nullptr)
            MakeTable();
    }
    ~WorldMatrixMemo()
    {
        VIREL_FREE(kMemTempAlloc, m_Keys);
        VIREL_FREE(kMemTempAlloc, m_Dense);
    }
    WorldMatrixMemo(const WorldMatrixMemo&) = delete;
    WorldMatrixMemo& operator=(const WorldMatrixMemo&) = delete;

    // When false, neither lookup has memory and the memo must not be used.
    bool IsValid() const { return m_Dense != nullptr || m_Keys != nullptr; }

    // The result may point into m_Ancestors, which can move when the next ancestor is recorded, so
    // callers copy the matrix at once.
    const Matrix4x4f* Find(const TransformHierarchy* hierarchy, int32_t slot) const
    {
        // m_DenseHierarchy is null without a plain array, which no real hierarchy equals; the
        // caller skips null ones.
        if (hierarchy == m_DenseHierarchy)
            return Where(m_Dense[slot]);
        return m_Keys != nullptr ? Where(m_Keys[Probe(hierarchy, slot)].where) : nullptr;
    }
    // Records that out[index] holds the slot's matrix.
    void RecordOutput(const TransformHierarchy* hierarchy, int32_t slot, size_t index)
    {
        Record(hierarchy, slot, int32_t(index) + 1);
    }
    // Keeps a copy of an ancestor's matrix.
    void RecordAncestor(const TransformHierarchy* hierarchy, int32_t slot, const Matrix4x4f& matrix)
    {
        m_Ancestors.push_back(matrix);
        // The size after the push gives -1 for the first ancestor, which Where turns back into
        // index 0.
        Record(hierarchy, slot, -int32_t(m_Ancestors.size()));
    }

private:
    struct Key
    {
        const TransformHierarchy* hierarchy;
        int32_t slot;
        int32_t where; // 0: not made; 1 + index into the output; -1 - index into m_Ancestors
    };

    const Matrix4x4f* Where(int32_t where) const
    {
        if (where == 0)
            return nullptr;
        return where > 0 ? &m_Out[where - 1] : &m_Ancestors[size_t(-1 - where)];
    }

    // The entry of the slot, or the free entry where it would go.
    size_t Probe(const TransformHierarchy* hierarchy, int32_t slot) const
    {
        // Linear probing with wrap-around. It needs a table with at least one free entry, or a
        // search for an absent slot would not end.
        size_t i = Hash(hierarchy, slot);
        while (m_Keys[i].hierarchy != nullptr && (m_Keys[i].hierarchy != hierarchy || m_Keys[i].slot != slot))
            i = (i + 1) & m_Mask;
        return i;
    }

    size_t Hash(const TransformHierarchy* hierarchy, int32_t slot) const
    {
        // The low address bits are dropped because alignment leaves them nearly constant, and the
        // index is taken from the upper half of the mixed value, where a multiplication spreads
        // its input best.
        const uint64_t mixed = (uint64_t(reinterpret_cast<uintptr_t>(hierarchy)) >> 4) * 0x9E3779B97F4A7C15ull ^
                               uint64_t(uint32_t(slot)) * 0xC2B2AE3D27D4EB4Full;
        return size_t(mixed >> 32) & m_Mask;
    }

    void Record(const TransformHierarchy* hierarchy, int32_t slot, int32_t where)
    {
        if (hierarchy == m_DenseHierarchy)
        {
            m_Dense[slot] = where;
            return;
        }
        // One entry always stays free, so that a probe ends.
        if ((m_Keys == nullptr && !MakeTable()) || m_Count + 2 > m_Mask + 1)
            return;
        // Callers record a slot only after failing to find it, so each record is a new entry and
        // the count stays right.
        m_Keys[Probe(hierarchy, slot)] = Key{hierarchy, slot, where};
        // Of 64 entries the 33rd makes the table grow.
        if (++m_Count * 2 > m_Mask + 1)
            Grow();
    }

    bool MakeTable()
    {
        m_Keys = AllocateKeys(m_Capacity);
        m_Mask = m_Capacity - 1;
        return m_Keys != nullptr;
    }

    static Key* AllocateKeys(size_t capacity)
    {
        Key* keys = static_cast<Key*>(VIREL_MALLOC(kMemTempAlloc, sizeof(Key) * capacity));
        if (keys != nullptr)
            std::memset(static_cast<void*>(keys), 0, sizeof(Key) * capacity);
        return keys;
    }

    // Doubles the table; one that cannot grow stays as it is and takes no more once full, and
    // what it cannot find is then made again.
    void Grow()
    {
        const size_t capacity = m_Mask + 1;
        Key* keys = AllocateKeys(capacity * 2);
        if (keys == nullptr)
            return;
        Key* old = m_Keys;
        m_Keys = keys;
        m_Mask = capacity * 2 - 1;
        // An entry's index depends on the mask, so each one is placed anew. Its where value still
        // holds, as it refers to the matrices and not to the table.
        for (size_t i = 0; i < capacity; ++i)
            if (old[i].hierarchy != nullptr)
                m_Keys[Probe(old[i].hierarchy, old[i].slot)] = old[i];
        VIREL_FREE(kMemTempAlloc, old);
    }

    const Matrix4x4f* m_Out;
    dynamic_array<Matrix4x4f> m_Ancestors;
    const TransformHierarchy* m_DenseHierarchy = nullptr;
    int32_t* m_Dense = nullptr;
    Key* m_Keys = nullptr;
    // The size for a table that is yet to be made; after growing, the current size is m_Mask + 1.
    size_t m_Capacity = 0;
    size_t m_Mask = 0;
    size_t m_Count = 0;
};

// out = above * the slot's local matrix.
inline void MultiplyBySlot(const Matrix4x4f& above, const TransformTRS& trs, Matrix4x4f& out)
{
    MultiplyMatrixByTRS(&above, trs.position.xyz(), trs.rotation, trs.scale.xyz(), &out);
}
} // namespace

// Writes base * world for each listed slot, in any order and with duplicates allowed. Entries
// without a hierarchy are skipped and their output is left untouched. Ancestors shared by several
// slots are multiplied once as long as the memo can keep them.
void TransformHierarchy::CalculateLocalToWorldMatrices(const Matrix4x4f& base, const TransformRef* slots, size_t count,
                                                       Matrix4x4f* out)
{
    // The first hierarchy named in the list is the one offered the plain array.
    const TransformHierarchy* main = nullptr;
    for (size_t i = 0; i < count && main == nullptr; ++i)
        main = slots[i].hierarchy;
    WorldMatrixMemo memo(count, out, main);
    // The ancestors between a slot and its nearest one already made, the father first.
    dynamic_array<int32_t> path(kMemTempAlloc);
    // The slot made last: a bone list mostly names a bone's father just before it.
    const TransformHierarchy* lastHierarchy = nullptr;
    int32_t lastSlot = -1;
    size_t lastIndex = 0;
    for (size_t i = 0; i < count; ++i)
    {
        const TransformHierarchy* hierarchy = slots[i].hierarchy;
        if (hierarchy == nullptr)
            continue;
        const int32_t slot = int32_t(slots[i].index);
        if (!memo.IsValid())
        {
            // Without scratch memory each slot is made on its own.
            Matrix4x4f world;
            CalculateLocalToWorldMatrix(hierarchy, slot, world);
            // The base goes on the left, just as on the other path, where it is the start of the
            // product.
            MultiplyMatrices4x4(&base, &world, &out[i]);
            continue;
        }
        if (const Matrix4x4f* made = memo.Find(hierarchy, slot))
        {
            out[i] = *made;
            continue;
        }
        const int32_t father = hierarchy->m_Parent[slot];
        if (hierarchy == lastHierarchy && father == lastSlot)
        {
            // out[lastIndex] already contains the base and all ancestors, so a single
            // multiplication is enough.
            MultiplyBySlot(out[lastIndex], hierarchy->m_LocalTRS[slot], out[i]);
        }
        else
        {
            path.clear();
            const Matrix4x4f* above = nullptr;
            // Stops at the nearest ancestor already made, or at the root. For a chain 0, 1, 2, 3
            // and a list of 3 and then 2, slot 3 collects 2, 1, 0; slot 2 is found afterwards and
            // copied.
            for (int32_t a = father; a != -1; a = hierarchy->m_Parent[a])
            {
                if ((above = memo.Find(hierarchy, a)) != nullptr)
                    break;
                path.push_back(a);
            }
            // A copy, because recording ancestors below may move the matrix that above points to.
            Matrix4x4f world = above != nullptr ? *above : base;
            // The path runs upwards, so it is walked from its end to multiply from the top down.
            for (size_t k = path.size(); k-- > 0;)
            {
                // world is input and output at once, so MultiplyMatrixByTRS has to cope with both
                // being the same matrix.
                MultiplyBySlot(world, hierarchy->m_LocalTRS[path[k]], world);
                memo.RecordAncestor(hierarchy, path[k], world);
            }
            MultiplyBySlot(world, hierarchy->m_LocalTRS[slot], out[i]);
        }
        memo.RecordOutput(hierarchy, slot, i);
        lastHierarchy = hierarchy;
        lastSlot = slot;
        lastIndex = i;
    }
}

// Marks the descendants as well, since their world values follow the slot's. The hierarchy is not
// queued here; the caller has to do that for systems to find the marks.
void TransformHierarchy::MarkSubtreeChanged(TransformHierarchy* hierarchy, int32_t slot, uint64_t mask)
{
    int32_t s = slot;
    uint64_t combined = 0;
    for (uint32_t i = 0; i < hierarchy->m_DeepChildCount[slot]; ++i, s = hierarchy->m_Next[s])
    {
        // A slot takes just the bits of systems that registered for it, and the combined mask
        // gathers only bits that were really set.
        const uint64_t bits = mask & hierarchy->m_InterestedSystems[s];
        hierarchy->m_ChangedSystems[s] |= bits;
        combined |= bits;
    }
    hierarchy->m_CombinedChangedMask |= combined;
}

bool TransformHierarchy::IsReceiver(const TransformHierarchy* hierarchy, int32_t slot)
{
    // Slot 37 is bit 5 of word 1.
    return (hierarchy->m_Receivers[slot >> 5] & (1u << (slot & 31))) != 0;
}

void TransformHierarchy::SetReceiver(TransformHierarchy* hierarchy, int32_t slot, bool receives)
{
    const uint32_t bit = 1u << (slot & 31);
    if (receives)
        hierarchy->m_Receivers[slot >> 5] |= bit;
    else
        hierarchy->m_Receivers[slot >> 5] &= ~bit;
}

// Accepts null, negative and too large slots, so that other methods can test their arguments with
// it before reading an array.
bool TransformHierarchy::IsSlotUsed(const TransformHierarchy* hierarchy, int32_t slot)
{
    return hierarchy != nullptr && slot >= 0 && static_cast<uint32_t>(slot) < hierarchy->m_Capacity &&
           hierarchy->m_DeepChildCount[slot] != 0;
}

// Checks both chains, the fathers and the deep counts, logging the first mismatch and returning
// false. A null hierarchy gives false without a message.
bool TransformHierarchy::CheckConsistency(const TransformHierarchy* hierarchy)
{
    const TransformHierarchy* h = hierarchy;
    if (h == nullptr)
        return false;
    const uint32_t capacity = h->m_Capacity;

    uint32_t freeCount = 0;
    if (h->m_FirstFree != -1 && h->m_Previous[h->m_FirstFree] != -1)
    {
        ErrorString("TransformHierarchy: the first free slot has a previous slot.");
        return false;
    }
    for (int32_t s = h->m_FirstFree; s != -1; s = h->m_Next[s])
    {
        // Counting against the capacity also ends the walk when the chain runs in a circle.
        if (s < 0 || static_cast<uint32_t>(s) >= capacity || ++freeCount > capacity || h->m_DeepChildCount[s] != 0)
        {
            ErrorStringMsg("TransformHierarchy: the free chain is broken at slot %d.", s);
            return false;
        }
    }

    uint32_t used = 0;
    // Slot 0 on top of the free chain means that there is no tree to check.
    if (h->m_FirstFree != 0)
    {
        struct Open
        {
            int32_t slot;
            uint32_t end;
        };
        dynamic_array<Open> open(kMemTempAlloc);
        if (h->m_Previous[0] != -1 || h->m_Parent[0] != -1)
        {
            ErrorString("TransformHierarchy: slot 0 is not the root.");
            return false;
        }
        int32_t previous = -1;
        for (int32_t s = 0; s != -1; previous = s, s = h->m_Next[s], ++used)
        {
            if (static_cast<uint32_t>(s) >= capacity || used >= capacity || h->m_Previous[s] != previous)
            {
                ErrorStringMsg("TransformHierarchy: the depth-first chain is broken at slot %d.", s);
                return false;
            }
            // The same derivation of fathers as in RebindTransforms, here compared with what is
            // stored.
            while (!open.empty() && open.back().end <= used)
                open.pop_back();
            const int32_t expectedParent = open.empty() ? -1 : open.back().slot;
            const uint32_t end = used + h->m_DeepChildCount[s];
            // Fails on a second root, a wrong father, a free slot on the chain, or a subtree that
            // reaches beyond the end of its father's.
            if ((used != 0 && open.empty()) || h->m_Parent[s] != expectedParent || h->m_DeepChildCount[s] == 0 ||
                (!open.empty() && end > open.back().end))
            {
                ErrorStringMsg("TransformHierarchy: slot %d has parent %d and %u slots in its subtree, which do not "
                               "match the chain.",
                               s, h->m_Parent[s], h->m_DeepChildCount[s]);
                return false;
            }
            open.push_back(Open{s, end});
        }
        if (h->m_DeepChildCount[0] != used)
        {
            ErrorStringMsg("TransformHierarchy: the root counts %u slots, the chain holds %u.", h->m_DeepChildCount[0],
                           used);
            return false;
        }
    }
    // Catches slots that are on neither chain and would be lost for good.
    if (used + freeCount != capacity)
    {
        ErrorStringMsg("TransformHierarchy: %u used and %u free slots in a capacity of %u.", used, freeCount, capacity);
        return false;
    }
    return true;
}

bool IsTransformChangedReceiver(uint32_t supportedMessages, const MessageDescriptor& transformChanged)
{
    // GetMaskBit is 0 unless the message carries kUseSupportedMessageMask (option value 8).
    return (supportedMessages & transformChanged.GetMaskBit()) != 0;
}
