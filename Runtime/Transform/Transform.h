#pragma once
// Transform: a game object's place in a tree: its father, its children in sibling order and its
// local position, rotation and scale relative to the father. While the transform's tree has
// storage, the numbers live in the transform's slot of a TransformHierarchy (one per root) and
// the serialized copies here are refreshed from the slot only before saving and when the storage
// goes away; before that (and while loading) the copies hold the values.
//
// Changes are told in two ways: the notifying setters mark the slots for the change systems,
// queue the hierarchy and send "OnTransformChanged" to the game objects that receive it (their
// slot's receiver bit); the non-notifying setters only mark and record the change in the slot's
// change byte, and FlushPendingChanges sends the messages later. Structure changes (father,
// sibling order) send the parent and children messages of the tree.
//
// Threads: main thread only; Find's recursion counter is process-wide. Ownership: a transform
// owns its children array, the root of a tree owns the tree's hierarchy (destroyed with it); the
// children and the father are borrowed. Failure: refused reparenting returns false (logged only
// while a game object on either side is being activated or deactivated); inconsistencies found
// after loading are repaired, each kind of repair logged as one warning naming the transform
// (CheckConsistency also drops the children that could not be loaded); a setter on a transform
// without storage only updates the serialized copy.
//
// Links read from a file are not trusted until both ends agree: a read stores the father and the
// children as the data names them, and a corrupt file can make a child name a father that does
// not list it, or a father list a child that names another father. Every read records its
// links, with the instance ids of their targets, in a process-wide table kept under a small
// lock (reads may run on a loading thread). Until a transform's links are checked, destroying
// either end is safe in any order: a destroyed transform takes its pointer out of every
// transform whose unchecked link names it (a child's father becomes null, a father's list loses
// the entry), and an unchecked target is only dereferenced while the instance-id map still
// gives it. The check runs in CheckConsistency, in AwakeFromLoad and before the tree gets
// storage (EnsureHierarchy, which SetParent also calls): a father that does not list the child
// is dropped from the child, a listed child that names another father and repeated entries are
// dropped from the list, and a loop of father links is cut; each repair logs one warning naming
// the transform. Consistent data passes unchanged and without a message; storage is only ever
// built over checked links.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Transform/TransformHierarchy.h"

#include <cstddef>
#include <cstdint>

class GameObject;
class TypeRegistry;
struct TransformHooks;

// Flags passed with "OnTransformChanged" beyond the slot change bits of TransformHierarchy.h.
enum : uint32_t
{
    kTransformChangedPositionRotationScale =
        kTransformChangedPosition | kTransformChangedRotation | kTransformChangedScale,
    kTransformChangedCanvasRoot = 0x20,
    kTransformChangedAnimatePhysics = 0x40,
    kTransformChangedParent = 0x80,
    kTransformChangedLoadedPosition = 0x100,
    kTransformChangedSiblingOrder = 0x200,

    // What a slot's change byte can hold of the flags of a notification.
    kTransformChangedSlotFlags = 0x3F,
    // The flags FlushPendingChanges passes on from its caller.
    kTransformChangedForwardedFlags = kTransformChangedAnimatePhysics | kTransformChangedParent |
                                      kTransformChangedLoadedPosition | kTransformChangedSiblingOrder,
};

// The space in which Translate and Rotate take their argument.
enum TransformSpace
{
    kWorldSpace = 0,
    kSelfSpace = 1,
};

// Options of Transform::SetParent.
enum SetParentOption : uint32_t
{
    kSetParentWorldPositionStays = 1,
    kSetParentKeepLocal = 2,
};

// The messages the transform sends; registered by RegisterTransformClasses.
extern MessageDescriptor kRectTransformRemoved;
extern MessageDescriptor kRectTransformDimensionsChange;
extern MessageDescriptor kTransformChanged;
extern MessageDescriptor kBeforeTransformParentChanged;
extern MessageDescriptor kTransformParentChanged;
extern MessageDescriptor kTransformChildrenChanged;

// What a class derived from Transform remembers of itself across one SetParent call (see the
// reparenting hooks).
struct TransformReparentMemo
{
    Vector2f size;
    Vector3f worldPosition;
};

// The link by which a root transform sits in its scene's list of roots.
struct TransformRootListNode
{
    TransformRootListNode* prev;
    TransformRootListNode* next;
    class Transform* owner;

    bool IsLinked() const { return prev != nullptr; }
};

// How transforms reach the scenes that keep the lists of roots. The layer that keeps scenes
// installs them at start-up (main thread; null removes them); without them no root is in a list.
struct TransformSceneHooks
{
    // The scene a new root joins when its old root names none; null for no scene.
    void* (*sceneForNewRoot)();
    // Links the root at the head of the scene's roots unless it is in a list already.
    void (*addRoot)(void* scene, class Transform& root);
    // The handle scripts know the scene by.
    int32_t (*sceneHandle)(const void* scene);
};
VIREL_DECLARE_HOOK_TABLE(TransformSceneHooks);

class Transform : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(Transform, Virel::Component)
    VIREL_DECLARE_SERIALIZE(Transform)
    static constexpr int32_t kPersistentTypeID = 4;
    // Deeper nested Find calls give null.
    static constexpr int kMaxFindRecursion = 2000;

    typedef dynamic_array<Transform*> TransformList;

    explicit Transform(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~Transform() override;

    // Class start-up and cleanup: the has-changed system and the slot binding.
    static void InitializeClass();
    static void CleanupClass();

    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    uint32_t GetSupportedMessages() override;
    void SupportedMessagesDidChange(uint32_t mask) override;

    // The scene whose list of roots holds this transform, or its root; null for none.
    void* GetScene() const;
    // The list of roots: the head is a node without owner; a node links in after it. Linking
    // does nothing when the transform is in a list already; unlinking when it is in none.
    void LinkIntoRootList(TransformRootListNode& head, void* scene);
    void UnlinkFromRootList();
    bool IsInRootList() const { return m_RootListNode.IsLinked(); }
    const TransformRootListNode& GetRootListNode() const { return m_RootListNode; }

    // Storage.
    TransformHierarchy* GetHierarchy() const { return m_Hierarchy; }
    int32_t GetSlot() const { return m_Slot; }
    TransformRef GetTransformRef() const { return TransformRef{m_Hierarchy, static_cast<uint32_t>(m_Slot)}; }
    // Gives the transform's tree storage when it has none (built from the tree's root, or, below a
    // father that has storage, joined into the father's).
    void EnsureHierarchy();
    // Drops the storage of this transform's whole tree: every transform bound to a slot first
    // keeps its slot's values in its serialized fields and loses the slot, then the hierarchy is
    // destroyed, so a later EnsureHierarchy starts from the values last set. Nothing without
    // storage.
    void ReleaseHierarchy();
    // Copies the slot's values to the serialized fields.
    void SyncSerializedFields();
    // The reverse: the serialized fields into the slot (the rotation normalised) and the slot's
    // transform type updated; marks and tells nothing. Needs storage.
    void ApplySerializedFields();
    // Used by the storage when a slot moves.
    void SetHierarchyBinding(TransformHierarchy* hierarchy, int32_t slot)
    {
        m_Hierarchy = hierarchy;
        m_Slot = slot;
    }

    // Local state.
    Vector3f GetLocalPosition() const;
    Quaternionf GetLocalRotation() const;
    Vector3f GetLocalScale() const;
    void SetLocalPosition(const Vector3f& position);
    void SetLocalRotation(const Quaternionf& rotation);
    void SetLocalScale(const Vector3f& scale);
    void SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale);
    void SetLocalPositionNoNotify(const Vector3f& position, uint64_t extraMask = 0);
    void SetLocalRotationNoNotify(const Quaternionf& rotation, uint64_t extraMask = 0);
    void SetLocalScaleNoNotify(const Vector3f& scale, uint64_t extraMask = 0);

    // World space, computed from the hierarchy on every call (any thread while the hierarchy does
    // not change). Without storage the serialized local values are taken as world values.
    Vector3f GetWorldPosition() const;
    Quaternionf GetWorldRotation() const;
    void GetWorldPositionAndRotation(Vector3f& position, Quaternionf& rotation) const;
    Matrix3x3f GetWorldScaleMatrix() const;
    // The diagonal of GetWorldScaleMatrix: exact only when the world matrix has no skew.
    Vector3f GetLossyWorldScale() const;
    Matrix4x4f GetLocalToWorldMatrix() const;
    void GetLocalToWorldMatrix(Matrix4x4f& out) const;
    Matrix4x4f GetWorldToLocalMatrix() const;
    void GetWorldToLocalMatrix(Matrix4x4f& out) const;
    Matrix4x4f GetUnscaledLocalToWorldMatrix() const;
    Matrix4x4f GetUnscaledWorldToLocalMatrix() const;
    Vector3f TransformPoint(const Vector3f& point) const;
    // Many points at once, in place; each as TransformPoint gives it.
    void TransformPoints(Vector3f* points, int count) const;
    Vector3f InverseTransformPoint(const Vector3f& point) const;
    // Rotation and mirroring only, no scaling.
    Vector3f TransformDirection(const Vector3f& direction) const;
    Vector3f InverseTransformDirection(const Vector3f& direction) const;
    // Rotation, mirroring and scale, no translation.
    Vector3f TransformVector(const Vector3f& vector) const;
    Vector3f InverseTransformVector(const Vector3f& vector) const;

    // World setters (main thread): converted into the father's space and stored like the local
    // setters; a root takes the values directly. The NoNotify forms only mark the systems.
    void SetPosition(const Vector3f& worldPosition);
    void SetRotation(const Quaternionf& worldRotation);
    void SetPositionAndRotation(const Vector3f& worldPosition, const Quaternionf& worldRotation);
    void SetPositionNoNotify(const Vector3f& worldPosition);
    void SetRotationNoNotify(const Quaternionf& worldRotation);
    // Places a slot at a world pose (the world scale matrix as GetWorldScaleMatrix gives it);
    // marks the systems, neither queues nor notifies; true when anything changed.
    static bool SetWorldPositionRotationScale(TransformHierarchy* hierarchy, int32_t slot,
                                              const Vector3f& worldPosition, const Quaternionf& worldRotation,
                                              const Matrix3x3f& worldScale);

    // Moves by delta, given along the world axes or along the transform's own rotated (unscaled) axes.
    void Translate(const Vector3f& delta, TransformSpace space = kSelfSpace);
    // Applies rotation about the world axes or the transform's own axes.
    void Rotate(const Quaternionf& rotation, TransformSpace space = kSelfSpace);
    // Turns position and rotation about a world point by angle radians around a world axis; a
    // zero axis does nothing.
    void RotateAround(const Vector3f& point, const Vector3f& axis, float angle);
    // Turns the forward (z) axis toward a world point, the y axis toward worldUp; nothing when
    // the target is at the position or straight along worldUp.
    void LookAt(const Vector3f& target, const Vector3f& worldUp = Vector3f(0.0f, 1.0f, 0.0f));

    // Notifications.
    void NotifyChanged(uint32_t flags);
    static void SendTransformChanged(TransformHierarchy* hierarchy, int32_t slot, uint32_t flags);
    static void FlushPendingChanges(Transform& transform, uint32_t extraFlags);
    void NotifyStructureChanged(uint32_t flags);
    void SendMessageToHierarchy(const MessageDescriptor& message, MessageData& data);

    // Tree structure.
    bool SetParent(Transform* newFather, uint32_t options = kSetParentWorldPositionStays);
    Transform* GetParent() const { return m_Father; }
    void SetSiblingIndex(int index, bool notify = true);
    int GetSiblingIndex() const;
    void SetAsFirstSibling() { SetSiblingIndex(0, true); }
    void SetAsLastSibling();
    size_t GetChildCount() const { return m_Children.size(); }
    Transform* GetChild(size_t index) const { return m_Children[index]; }
    const TransformList& GetChildren() const { return m_Children; }
    // Position of child in the children, or GetChildCount() when absent.
    size_t FindChildIndex(const Transform* child) const;
    bool IsChildOf(const Transform* other) const;
    int GetDepth() const;
    Transform* GetRoot();
    static void DetachForDestroy(Transform& transform);

    // Checks the links the last read left against their other ends and repairs them (see the
    // top of this file); nothing happens when this transform has no unchecked links. Main thread.
    void VerifyLoadedLinks();

    // Path search.
    Transform* Find(const char* path, bool activeOnly = false);
    static core::string CalculateTransformPath(const Transform* transform, const Transform* ancestor);

    // Stored form: "m_LocalRotation", "m_LocalPosition", "m_LocalScale", then, unless component
    // links are left out, "m_Children" and "m_Father".
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Direct access for loading and repairs; the caller restores consistency.
    TransformList& GetChildrenInternal() { return m_Children; }
    void SetFatherInternal(Transform* father) { m_Father = father; }
    const Quaternionf& GetSerializedRotation() const { return m_LocalRotation; }
    const Vector3f& GetSerializedPosition() const { return m_LocalPosition; }
    const Vector3f& GetSerializedScale() const { return m_LocalScale; }
    // The three as a slot holds them, the rotation as it is.
    TransformTRS GetSerializedTRS() const;
    void SetSerializedTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
    {
        m_LocalPosition = position;
        m_LocalRotation = rotation;
        m_LocalScale = scale;
    }

protected:
    // Reparenting hooks for derived classes that keep more than the pose. SetParent calls the
    // first before the father changes (after "OnBeforeTransformParentChanged"), whatever its
    // options, and the second once the world pose is restored, only when it keeps that pose.
    virtual void RememberBeforeReparent(TransformReparentMemo&) {}
    virtual void RestoreAfterReparentKeepingWorldPose(const TransformReparentMemo&) {}

private:
    // How a setter tells of a value it changed: now, later through the slot's change byte and
    // FlushPendingChanges, or only to the systems (marks, no messages).
    enum LocalChangeReport
    {
        kReportChangeNow,
        kReportChangeLater,
        kReportChangeToSystemsOnly,
    };
    // The write path of every local and world setter; a null value is left alone. The rotation
    // is normalised. Without storage the serialized copies take the values; with storage the
    // slot does, and when any value differs from what it held the change is marked and reported.
    void WriteLocal(const Vector3f* position, const Quaternionf* rotation, const Vector3f* scale, uint64_t extraMask,
                    LocalChangeReport report);
    // Stores values already normalised in a slot; when any differs, updates the transform type
    // (scale) and marks the subtree for extraMask and the systems interested in the change.
    // Answers the change-byte bits of the values that differed.
    static uint32_t StoreLocalInSlot(TransformHierarchy& hierarchy, int32_t slot, const Vector3f* position,
                                     const Quaternionf* rotation, const Vector3f* scale, uint64_t extraMask);
    // GetSerializedTRS with the rotation normalised, as a slot stores it.
    TransformTRS GetStorableSerializedTRS() const;
    Transform* FindInternal(const char* path, size_t length, bool activeOnly);
    // The table of unchecked links: made by the class start-up, gone after its cleanup.
    static void CreateLoadedLinkTable();
    static void DestroyLoadedLinkTable();
    // Records the links a read has just set as unchecked; any thread that reads.
    void RememberLoadedLinks();
    // fatherAccepted: the caller has seen both ends of the father link agree.
    void CheckLoadedLinks(bool fatherAccepted);
    // Takes this transform out of the unchecked links at destruction.
    void ForgetLoadedLinks();
    // The repairs of a child list, as bits.
    enum ChildListRepair : uint32_t
    {
        kDroppedChildOfOtherFather = 1 << 0,
        kDroppedRepeatedChild = 1 << 1,
        kDroppedUnloadedChild = 1 << 2,
    };
    // The one repair of the child list, after a read and in CheckConsistency: drops the
    // children that name another father and the repeated entries, and the null entries of
    // children that could not be loaded when dropUnloaded; answers the repairs made. Every
    // child listed must be alive.
    uint32_t RepairChildList(bool dropUnloaded);
    // One warning per kind of repair, naming this transform.
    void LogChildListRepairs(uint32_t repairs) const;
    Transform* FindTopWithoutStorage();
    // Drops the father link that closes a loop of links read, with a warning.
    void CutFatherLink();
    void BuildHierarchyFromThis();
    void UpdateReceiverBit();
    void RemoveFromFatherList();
    void ForgetSubtreeStorage();
    // A root not in a list and not persistent joins the scene (or, given none, the scene the
    // scene keeper names for new roots).
    void JoinSceneAsRoot(void* scene);

    TransformHierarchy* m_Hierarchy;
    int32_t m_Slot;
    Quaternionf m_LocalRotation;
    Vector3f m_LocalPosition;
    Vector3f m_LocalScale;
    TransformList m_Children;
    Transform* m_Father;
    TransformRootListNode m_RootListNode;
    void* m_Scene;
};

// Searches the active game objects (tagged first, then untagged) for the path; a leading '/'
// requires the first name to be a root. Null when nothing matches.
Transform* FindActiveTransformByPath(const char* path);
// The transform below the game object that the path names, its first component being the game
// object's own name; null when it does not match.
Transform* MatchPathFromGameObject(const char* path, GameObject& gameObject, bool rooted);

// Registers Transform (whose class start-up installs the slot binding, the has-changed system
// and the game object's hooks) and the transform messages. Main thread, at start-up, after the
// object model's classes and before the messages are numbered.
void RegisterTransformClasses(TypeRegistry& registry);
// The hooks through which game objects reach their transforms.
const TransformHooks& GetTransformComponentHooks();

template <typename TransferFunction> void Transform::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if (!transfer.IsReading() && m_Hierarchy != nullptr)
        SyncSerializedFields();
    transfer.Transfer(m_LocalRotation, "m_LocalRotation");
    transfer.Transfer(m_LocalPosition, "m_LocalPosition");
    transfer.Transfer(m_LocalScale, "m_LocalScale");
    if ((transfer.GetFlags() & kTransferNoComponentLinks) != 0)
        return;
    if constexpr (ComponentTransferDetail::IsStreamedRead<TransferFunction>::value)
    {
        // Straight into the child list: a reference that does not resolve to a transform reads
        // as null.
        StreamedReferenceArray<Transform> children;
        children.Read(transfer);
        PPtr<Transform> father;
        transfer.Transfer(father, "m_Father");
        children.Resolve(
            transfer,
            [this](size_t count)
            {
                m_Children.clear();
                m_Children.reserve(count);
            },
            [this](Transform* child) { m_Children.push_back(child); });
        m_Father = ResolveTransferredReference(transfer, father);
        RememberLoadedLinks();
        return;
    }
    dynamic_array<PPtr<Transform>> children(GetMemoryLabel());
    if (!transfer.IsReading())
    {
        for (Transform* child : m_Children)
            children.push_back(PPtr<Transform>(child));
    }
    transfer.Transfer(children, "m_Children");
    PPtr<Transform> father(m_Father);
    transfer.Transfer(father, "m_Father");
    if (TransferRewritesReferences(transfer))
    {
        // The references were copied out for the transfer; store back what the remap rewrote.
        for (size_t i = 0; i < children.size() && i < m_Children.size(); ++i)
        {
            const int32_t oldId = m_Children[i] != nullptr ? m_Children[i]->GetInstanceID() : 0;
            if (children[i].GetInstanceID() != oldId)
                m_Children[i] = children[i].Get();
        }
        if (father.GetInstanceID() != (m_Father != nullptr ? m_Father->GetInstanceID() : 0))
            m_Father = father.Get();
    }
    else if (transfer.IsReading())
    {
        // A reference that does not resolve to a transform reads as null.
        m_Children.clear();
        for (const PPtr<Transform>& child : children)
            m_Children.push_back(ResolveTransferredReference(transfer, child));
        m_Father = ResolveTransferredReference(transfer, father);
        RememberLoadedLinks();
    }
}
