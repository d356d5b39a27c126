#pragma once
// TransformHierarchy: the local position, rotation and scale of one root transform and all of
// its descendants, kept in one allocation as parallel arrays indexed by slot. Used slots form a
// depth-first (pre-order) chain through next/previous starting at slot 0, the root; free slots
// form a second chain from m_FirstFree. deep child count[s] is the size of the subtree of s,
// s included, so a subtree is deep child count[s] slots read along the next chain from s.
//
// The component that owns a slot is opaque here (Transform*, filled by the component layer).
// Whenever a slot of an owner moves (build, reallocation, reparenting) the slot-bind callback,
// when installed, is called with the owner and its new hierarchy and slot; a slot whose owner is
// null is moved all the same.
//
// Threads: every structure change and setter runs on the main thread. Change-collection jobs
// read the chains and clear bits in the changed masks of their own hierarchies; other jobs may
// read TRS, parents and owners while the main thread leaves the structure alone.
// Ownership: Create allocates under the given label; Destroy frees; the root's owner owns it.
// Failure: bad arguments (a slot that is not used, a move into the moving subtree, an invalid
// description) are logged as errors and refused; nothing is thrown.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector4.h"

#include <cstdint>

class MessageDescriptor;
class Transform;
struct Matrix4x4f;
struct TransformHierarchy;

struct alignas(16) TransformTRS
{
    Vector4f position; // w = 0
    Quaternionf rotation;
    Vector4f scale; // w = 0
};
static_assert(sizeof(TransformTRS) == 48, "TransformTRS is three packed float4");

// Flags of a slot's scale.
typedef uint32_t TransformType;
enum : uint32_t
{
    kNoScaleTransform = 0,
    kUniformScaleTransform = 1 << 0,
    kNonUniformScaleTransform = 1 << 1, // also set with kOddNegativeScaleTransform
    kOddNegativeScaleTransform = 1 << 2,
};

// Bits of a slot's pending change byte.
enum : uint8_t
{
    kTransformChangedPosition = 1,
    kTransformChangedRotation = 2,
    kTransformChangedScale = 8,
    kTransformChangedByParent = 16,
};

// A transform as seen by systems that work on slots: its hierarchy and slot.
struct TransformRef
{
    TransformHierarchy* hierarchy;
    uint32_t index;

    bool operator==(const TransformRef& o) const { return hierarchy == o.hierarchy && index == o.index; }
    bool operator!=(const TransformRef& o) const { return !(*this == o); }
};

// One transform of a tree handed to BuildFromPreOrder, the tree listed in pre-order.
struct TransformSlotDesc
{
    Transform* owner;
    int32_t parent; // index of the father in the list; -1 for the root (entry 0 only)
    TransformTRS trs;
    bool receiver; // the game object handles "OnTransformChanged"
};

typedef void (*TransformSlotBindFunc)(Transform* owner, TransformHierarchy* hierarchy, int32_t slot);

struct TransformHierarchy
{
    uint32_t m_Capacity;
    int32_t m_FirstFree;
    TransformTRS* m_LocalTRS;
    int32_t* m_Parent;
    uint32_t* m_DeepChildCount;
    uint32_t* m_Receivers; // (capacity + 31) / 32 words
    Transform** m_Transforms;
    uint8_t* m_ChangeBytes;
    int32_t m_QueueIndex; // in the change dispatch's queue; -1 when not queued
    uint64_t m_CombinedChangedMask;
    uint64_t m_PositionSystems;
    uint64_t m_RotationSystems;
    uint64_t m_ScaleSystems;
    uint64_t* m_ChangedSystems;
    uint64_t* m_InterestedSystems;
    uint32_t* m_HierarchyChangeInterest;
    TransformType* m_TransformType;
    int32_t* m_Next;
    int32_t* m_Previous;
    MemoryLabel m_Label;

    // Every slot free and chained in index order; slot contents are not initialised. Null (and
    // an error) for a capacity of 0.
    static TransformHierarchy* Create(uint32_t capacity, MemoryLabel label);
    // Leaves the change queue when queued, then frees the block. Null is ignored.
    static void Destroy(TransformHierarchy* hierarchy);

    // A hierarchy of exactly `count` slots for a tree given in pre-order (entry 0 the root,
    // every father before its children and each subtree contiguous). Slots get the list's order;
    // new slots are marked changed for the has-changed system, the hierarchy is queued and the
    // storage change is reported for every slot. Null, with an error, for an invalid list.
    static TransformHierarchy* BuildFromPreOrder(const TransformSlotDesc* slots, uint32_t count, MemoryLabel label);

    // The owner's binding hook (main thread, at start-up; null removes it).
    static void SetSlotBindCallback(TransformSlotBindFunc callback);

    // Moves the whole hierarchy into a new one of that capacity, compacted into depth-first
    // order, and destroys the old one; returns the hierarchy that now holds the tree (the same
    // one when the capacity is unchanged or smaller than the used slots).
    static TransformHierarchy* Reallocate(TransformHierarchy* hierarchy, uint32_t capacity);
    // Reallocates to 2 * (used + extra) when fewer than used + extra slots exist.
    static TransformHierarchy* EnsureCapacity(TransformHierarchy* hierarchy, uint32_t extra);

    // Gives the subtree of `slot` the father (newParentHierarchy, newParentSlot) as its last
    // child, or makes it a root of a hierarchy of its own when newParentHierarchy is null. Moves
    // the slots between hierarchies as needed (growing, splitting, merging), marks nothing
    // changed and reports the structural changes: parent changed (with storage changed when the
    // slots moved elsewhere) for the subtree, children changed for both fathers' ancestor
    // chains. Returns where the subtree's root now lives; on a refused move, where it was.
    static TransformRef MoveSubtree(TransformHierarchy* hierarchy, int32_t slot, TransformHierarchy* newParentHierarchy,
                                    int32_t newParentSlot);

    // Copies the subtree of slot, in depth-first order, to slots 0, 1, ... of a destination whose
    // free chain still runs in index order, and cuts those slots off its free chain.
    static void CopySubtreeCompact(const TransformHierarchy* source, int32_t slot, TransformHierarchy* destination,
                                   uint64_t extraMask, bool fresh);
    // Copies the subtree of slot into the destination's free slots taken from the head of its
    // free chain; first and last get the destination slots of the subtree's first and last slot.
    static void CopySubtreeToFreeSlots(const TransformHierarchy* source, int32_t slot, TransformHierarchy* destination,
                                       int32_t& first, int32_t& last, uint64_t extraMask, bool fresh);
    static void CopySlotKeepMasks(const TransformHierarchy* source, int32_t sourceSlot, TransformHierarchy* destination,
                                  int32_t destinationSlot, uint64_t extraMask);
    static void CopySlotFresh(const TransformHierarchy* source, int32_t sourceSlot, TransformHierarchy* destination,
                              int32_t destinationSlot, uint64_t mask);

    // Recomputes the parents of the subtree of firstSlot (its root gets firstParent; fathers come
    // before their children in the chain) and tells each owner its slot.
    static void RebindTransforms(TransformHierarchy* hierarchy, int32_t firstSlot, int32_t firstParent);
    // Adds delta to the deep child count of slot and of every ancestor; nothing for -1.
    static void AddToDeepCounts(TransformHierarchy* hierarchy, int32_t slot, int32_t delta);
    // Links the chain first..last into the depth-first chain after `after`.
    static void LinkAfter(TransformHierarchy* hierarchy, int32_t after, int32_t first, int32_t last);
    // Moves the slot range of slot's subtree along the depth-first chain to just after `after`
    // (a slot outside the subtree); fathers and counts stay as they are (sibling reordering).
    static void RelinkSubtreeAfter(TransformHierarchy* hierarchy, int32_t slot, int32_t after);
    // Takes slot's subtree (not the root) out of the chain onto the free chain and subtracts its
    // size from every ancestor's deep child count; the owners of the freed slots are dropped.
    static void ReleaseSubtree(TransformHierarchy* hierarchy, int32_t slot);
    // The last slot of slot's subtree along the next chain (slot itself without descendants).
    static int32_t GetLastDescendantSlot(const TransformHierarchy* hierarchy, int32_t slot);

    static TransformType ComputeTransformType(const TransformHierarchy* hierarchy, int32_t slot);
    static void UpdateTransformType(TransformHierarchy* hierarchy, int32_t slot);
    // The slot's type combined with its ancestors': odd negative scale toggles per level.
    static TransformType GetWorldTransformType(const TransformHierarchy* hierarchy, int32_t slot);
    // Product of the local TRS matrices from the root down to the slot.
    static void CalculateLocalToWorldMatrix(const TransformHierarchy* hierarchy, int32_t slot, Matrix4x4f& out);
    // out[i] = base * the local-to-world matrix of slots[i], for many slots at once: each slot
    // on the way to a root, shared or not, has its matrix made once, as its father's times its
    // own local one. That order rounds differently from CalculateLocalToWorldMatrix (which
    // multiplies from the slot up); the two agree within float rounding. An entry whose
    // hierarchy is null leaves its out[i] alone. Any thread, while the structure stays as it is;
    // scratch memory comes from TempAlloc.
    static void CalculateLocalToWorldMatrices(const Matrix4x4f& base, const TransformRef* slots, size_t count,
                                              Matrix4x4f* out);

    // For each slot of the subtree: changed |= mask & interested; the combined mask likewise.
    static void MarkSubtreeChanged(TransformHierarchy* hierarchy, int32_t slot, uint64_t mask);

    static bool IsReceiver(const TransformHierarchy* hierarchy, int32_t slot);
    static void SetReceiver(TransformHierarchy* hierarchy, int32_t slot, bool receives);

    // True when slot is in use: on the depth-first chain, not on the free chain.
    static bool IsSlotUsed(const TransformHierarchy* hierarchy, int32_t slot);
    uint32_t GetUsedCount() const { return m_FirstFree == 0 ? 0 : m_DeepChildCount[0]; }

    // Checks every invariant (chains, counts, parents); logs the first broken one and returns
    // false. For tests and debug checks.
    static bool CheckConsistency(const TransformHierarchy* hierarchy);
};

// Whether a game object with this supported-message mask receives the transform-changed
// message: only a message that has a bit in the mask (kUseSupportedMessageMask) can be told
// from the mask, and the bit must be set.
bool IsTransformChangedReceiver(uint32_t supportedMessages, const MessageDescriptor& transformChanged);
