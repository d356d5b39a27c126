/*
 * Keeps the father and child links and the local position, rotation and scale of transforms, held
 * either in member fields or in a slot of a shared TransformHierarchy. While m_Hierarchy is set,
 * getters read the slot and the members may be stale; SyncSerializedFields copies slot to members
 * before storage is given up, and ApplySerializedFields copies the other way. Setters pass through
 * WriteLocal, which stores, marks interested systems and then sends or postpones the change
 * message. SetParent and SetSiblingIndex edit the links first, then move the slots, then notify.
 * Messages can run code that changes the tree, so m_Hierarchy and m_Slot are read again after
 * them.
 */
#include "Runtime/Transform/Transform.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/TransformChangeDispatch.h"
#include "Runtime/Transform/TransformSpace.h"

#include <cmath>
#include <cstring>

namespace
{
typedef MessageDescriptor::ByPersistentTypeID ById;
// The pseudo type of an int message value.
constexpr ById kIntParameter = {100000};

// Nested Find calls of the whole process (main thread only).
int s_FindRecursion = 0;

// SetParent refuses to move a transform while the object of its old or new father has one of these
// bits set.
const uint32_t kActivationBusy = GameObject::kActivating | GameObject::kActivatingComponents |
                                 GameObject::kDeactivating | GameObject::kDeactivatingComponents;

// Up to this many receivers are collected on the stack by SendTransformChanged.
const uint32_t kStackReceivers = 124;

// Without a dispatch the mask is 0, so marking a subtree still works and just carries the caller's
// extra bits.
uint64_t SystemsFor(uint32_t kinds)
{
    const TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    return dispatch != nullptr ? dispatch->GetInterestedSystemsMask(kinds) : 0;
}

// Accepts null because callers pass m_Hierarchy as it stands after a move or a message, when it
// may have been cleared.
void Queue(TransformHierarchy* hierarchy)
{
    if (hierarchy == nullptr)
        return;
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->QueueHierarchy(hierarchy);
}

// Used with the father's slot when its list of children changed. Null storage is ignored, so
// callers need not check whether the father has slots.
void ReportSelfAndAncestors(TransformHierarchy* hierarchy, int32_t slot, int32_t kind)
{
    if (hierarchy == nullptr)
        return;
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
        dispatch->DispatchSelfAndAncestors(hierarchy, slot, kind);
}

// Exact comparison without tolerance. The stored w is ignored, since positions and scales are
// written with w = 0. A NaN differs from itself and so counts as a change.
bool Differs(const Vector4f& stored, const Vector3f& v)
{
    return stored.x != v.x || stored.y != v.y || stored.z != v.z;
}

// Compares components, not rotations: q and -q turn an object the same way but count as different
// here.
bool Differs(const Quaternionf& a, const Quaternionf& b)
{
    return a.x != b.x || a.y != b.y || a.z != b.z || a.w != b.w;
}

// This decides the receiver bit of a slot. Without a mask bit for the message no object counts as
// a receiver, whatever its components are.
bool WillReceiveTransformChanged(const GameObject* gameObject)
{
    return gameObject != nullptr && kTransformChanged.GetMaskBit() != 0 &&
           gameObject->WillHandleMessage(kTransformChanged);
}

// Installed as the storage's callback by InitializeClass, so that a transform's binding follows
// when its slot is moved.
void BindSlot(Transform* owner, TransformHierarchy* hierarchy, int32_t slot)
{
    owner->SetHierarchyBinding(hierarchy, slot);
}

// Length of the first path step: 3 for "Arm/Hand", 4 for "Hand", and 0 for a path that starts with
// a slash.
size_t NameLength(const char* path)
{
    const char* slash = std::strchr(path, '/');
    return slash != nullptr ? static_cast<size_t>(slash - path) : std::strlen(path);
}

// Like the other hooks, it casts without a check, so the component passed must be a Transform. A
// root yields null.
GameObject* HookParentGameObject(Virel::Component* component)
{
    Transform* father = static_cast<Transform*>(component)->GetParent();
    return father != nullptr ? father->GetGameObjectPtr() : nullptr;
}

size_t HookChildCount(Virel::Component* component)
{
    return static_cast<Transform*>(component)->GetChildCount();
}

GameObject* HookChildGameObject(Virel::Component* component, size_t index)
{
    Transform* child = static_cast<Transform*>(component)->GetChild(index);
    return child != nullptr ? child->GetGameObjectPtr() : nullptr;
}

// Gives -1 both for a transform in no scene and when no scene hook is installed.
int32_t HookSceneHandle(Virel::Component* component)
{
    const void* scene = static_cast<Transform*>(component)->GetScene();
    return scene != nullptr && GetTransformSceneHooks().sceneHandle != nullptr
               ? GetTransformSceneHooks().sceneHandle(scene)
               : -1;
}

// Puts the survivor in the loser's place: father, sibling position, children, scene list and
// storage slot. Values are settled first, while the loser's slot can still be read, and the slot
// changes hands last.
void HookMergeInto(Virel::Component* survivorComponent, Virel::Component* loserComponent, bool copyLocalTransform)
{
    Transform* survivor = static_cast<Transform*>(survivorComponent);
    Transform* loser = static_cast<Transform*>(loserComponent);
    if (survivor == loser)
        return;
    // A survivor that got storage of its own (a lone root) gives it up for the loser's place,
    // keeping the values it had, which the loser's slot takes unless the loser's are copied.
    if (TransformHierarchy* own = survivor->GetHierarchy())
    {
        if (survivor->GetParent() == nullptr && survivor->GetSlot() == 0 && own->GetUsedCount() == 1)
            survivor->ReleaseHierarchy();
        else
        {
            survivor->SyncSerializedFields();
            survivor->SetHierarchyBinding(nullptr, -1);
        }
    }
    if (copyLocalTransform)
    {
        // The loser's members may be older than its slot, so they are refreshed before being
        // copied.
        if (loser->GetHierarchy() != nullptr)
            loser->SyncSerializedFields();
        survivor->SetSerializedTRS(loser->GetSerializedPosition(), loser->GetSerializedRotation(),
                                   loser->GetSerializedScale());
    }
    Transform* father = loser->GetParent();
    survivor->SetFatherInternal(father);
    if (father != nullptr)
    {
        // Replacing the entry in place keeps the sibling order, which removing and appending would
        // not.
        for (Transform*& entry : father->GetChildrenInternal())
            if (entry == loser)
                entry = survivor;
    }
    survivor->GetChildrenInternal() = loser->GetChildrenInternal();
    for (Transform* child : survivor->GetChildrenInternal())
        if (child != nullptr && child->GetParent() == loser)
            child->SetFatherInternal(survivor);
    // The loser ends with no children and no father, so its later cleanup neither turns the
    // survivor's children into roots nor touches the father's list.
    loser->GetChildrenInternal().clear();
    loser->SetFatherInternal(nullptr);
    // A root's place in its scene's list goes to the survivor.
    void* const scene = loser->IsInRootList() ? loser->GetScene() : nullptr;
    // Unlinking clears m_Scene, which is why the scene was read beforehand.
    loser->UnlinkFromRootList();
    if (scene != nullptr && father == nullptr && !survivor->IsInRootList() &&
        GetTransformSceneHooks().addRoot != nullptr && !survivor->IsPersistent())
        GetTransformSceneHooks().addRoot(scene, *survivor);
    if (TransformHierarchy* h = loser->GetHierarchy())
    {
        const int32_t slot = loser->GetSlot();
        // The slot's owner entry and both bindings change together: ReleaseHierarchy skips an
        // owner whose binding does not name the slot it is listed in.
        h->m_Transforms[slot] = survivor;
        survivor->SetHierarchyBinding(h, slot);
        loser->SetHierarchyBinding(nullptr, -1);
        // When the values were copied, the survivor's members already match the slot. Otherwise
        // the slot still holds the loser's values and must take the survivor's.
        if (!copyLocalTransform)
            survivor->ApplySerializedFields();
    }
}

// The new transform is placed at the front of the object's components. If creation fails, the
// object is left as it was and null is returned.
Virel::Component* HookAddTransform(GameObject& gameObject)
{
    Transform* transform = Object::Produce<Transform>();
    if (transform != nullptr)
        gameObject.InsertComponentFirst(transform);
    return transform;
}

const TransformHooks kTransformComponentHooks = {
    &Transform::s_TypeRecord, nullptr,          &HookParentGameObject, &HookChildCount,
    &HookChildGameObject,     &HookSceneHandle, &HookMergeInto,        &HookAddTransform,
};
} // namespace

MessageDescriptor kRectTransformRemoved("OnRectTransformRemoved", kSendToScripts);
MessageDescriptor kRectTransformDimensionsChange("OnRectTransformDimensionsChange", kSendToScripts);
// The int parameter holds the change flags gathered by SendTransformChanged. Its mask bit is what
// lets each slot remember whether its object wants the message.
MessageDescriptor kTransformChanged("OnTransformChanged", kUseSupportedMessageMask, kIntParameter);
MessageDescriptor kBeforeTransformParentChanged("OnBeforeTransformParentChanged", kSendToScripts);
MessageDescriptor kTransformParentChanged("OnTransformParentChanged", kSendToScripts);
MessageDescriptor kTransformChildrenChanged("OnTransformChildrenChanged", kSendToScripts);

VIREL_IMPLEMENT_OBJECT_CLASS(Transform, "", Transform::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Transform)

Transform::Transform(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Hierarchy(nullptr), m_Slot(-1), m_LocalRotation(0.0f, 0.0f, 0.0f, 1.0f),
      m_LocalPosition(0.0f, 0.0f, 0.0f), m_LocalScale(1.0f, 1.0f, 1.0f), m_Children(label),
      m_Father(nullptr), m_RootListNode{nullptr, nullptr, this}, m_Scene(nullptr)
{
}

Transform::~Transform()
{
    // An object freed without its cleanup (never registered) must not stay in the table either.
    ForgetLoadedLinks();
}

// The slot callback must be in place before storage is built or moved, or owners would not learn
// their new slots. CleanupClass undoes these steps in reverse order.
void Transform::InitializeClass()
{
    CreateLoadedLinkTable();
    TransformHierarchy::SetSlotBindCallback(&BindSlot);
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->AddHasChangedSystem();
    SetTransformHooks(&kTransformComponentHooks);
}

void Transform::CleanupClass()
{
    // The hooks are cleared only if they are still this table, so a table installed by someone
    // else stays in force.
    if (&GetTransformHooks() == &kTransformComponentHooks)
        SetTransformHooks(nullptr);
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->RemoveHasChangedSystem();
    TransformHierarchy::SetSlotBindCallback(nullptr);
    DestroyLoadedLinkTable();
}

// Climbs to the highest ancestor reachable without meeting storage, so the result has no father or
// a father with storage. With A in storage above B above C, a call on C returns B. Loaded links
// are checked on the way, and a loop of fathers is cut instead of being followed forever.
Transform* Transform::FindTopWithoutStorage()
{
    for (;;)
    {
        CheckLoadedLinks(false);
        // The slow walker moves every second step: on a loop of father links the two meet.
        Transform* top = this;
        Transform* slow = this;
        bool loop = false;
        // For A and B naming each other as father, starting at A: step 1 moves top to B, step 2
        // moves top to A and slow to B, step 3 moves top to B, where they meet.
        for (size_t steps = 1; top->m_Father != nullptr && top->m_Father->m_Hierarchy == nullptr; ++steps)
        {
            top->m_Father->CheckLoadedLinks(false);
            // Checking loaded links can change them, so m_Father is read again before it is
            // followed.
            if (top->m_Father == nullptr)
                break;
            top = top->m_Father;
            if ((steps & 1) == 0)
                slow = slow->m_Father;
            if (top == slow)
            {
                loop = true;
                break;
            }
        }
        if (!loop)
            return top;
        // Cutting the link changes which transform is the top, so the climb starts over from this
        // one.
        top->CutFatherLink();
    }
}

const TransformHooks& GetTransformComponentHooks()
{
    return kTransformComponentHooks;
}

VIREL_DEFINE_HOOK_TABLE(TransformSceneHooks, kHookTableRequired, VIREL_HOOK_SLOT(sceneForNewRoot),
                        VIREL_HOOK_SLOT(addRoot), VIREL_HOOK_SLOT(sceneHandle))

void* Transform::GetScene() const
{
    // Roots are what the scene lists link, so a linked transform answers at once and others ask
    // the root above them. A root in no list gives null.
    if (m_RootListNode.IsLinked())
        return m_Scene;
    const Transform* root = this;
    while (root->m_Father != nullptr)
        root = root->m_Father;
    return root->m_RootListNode.IsLinked() ? root->m_Scene : nullptr;
}

// Inserts directly after the head, so the newest root comes first: adding A and then B gives head,
// B, A. The list ends in null and is not circular. A transform already linked is left where it is.
void Transform::LinkIntoRootList(TransformRootListNode& head, void* scene)
{
    if (m_RootListNode.IsLinked())
        return;
    m_RootListNode.prev = &head;
    m_RootListNode.next = head.next;
    if (head.next != nullptr)
        head.next->prev = &m_RootListNode;
    head.next = &m_RootListNode;
    m_Scene = scene;
}

// Needs no list head, because the first node's prev points at the head node and is therefore never
// null while linked.
void Transform::UnlinkFromRootList()
{
    if (!m_RootListNode.IsLinked())
        return;
    m_RootListNode.prev->next = m_RootListNode.next;
    if (m_RootListNode.next != nullptr)
        m_RootListNode.next->prev = m_RootListNode.prev;
    m_RootListNode.prev = nullptr;
    m_RootListNode.next = nullptr;
    m_Scene = nullptr;
}

// Does nothing for a transform with a father, already in a list or persistent, so callers may use
// it without checking. Those that detach a transform must clear its father link first.
void Transform::JoinSceneAsRoot(void* scene)
{
    if (m_Father != nullptr || m_RootListNode.IsLinked() || IsPersistent() ||
        GetTransformSceneHooks().addRoot == nullptr)
        return;
    // A null scene means the caller has no preference, and the hook chooses one.
    if (scene == nullptr && GetTransformSceneHooks().sceneForNewRoot != nullptr)
        scene = GetTransformSceneHooks().sceneForNewRoot();
    if (scene != nullptr)
        GetTransformSceneHooks().addRoot(scene, *this);
}

// Saves the slot values to the members and drops the bindings down the subtree, without freeing
// slots. It must run while the storage still exists, because the values are read from it.
// Transforms without a binding pass through unchanged.
void Transform::ForgetSubtreeStorage()
{
    SyncSerializedFields();
    m_Hierarchy = nullptr;
    m_Slot = -1;
    for (Transform* child : m_Children)
        if (child != nullptr && child->m_Father == this)
            child->ForgetSubtreeStorage();
}

// Removes the first entry that names this transform and leaves m_Father set, so the caller must
// change that link itself, afterwards, since the list is found through it.
void Transform::RemoveFromFatherList()
{
    if (m_Father == nullptr)
        return;
    TransformList& siblings = m_Father->m_Children;
    for (size_t i = 0; i < siblings.size(); ++i)
    {
        if (siblings[i] == this)
        {
            siblings.erase(siblings.begin() + i);
            return;
        }
    }
}

void Transform::MainThreadCleanup()
{
    // Unchecked links read from a file are settled first: after this, the father and the
    // children left are alive.
    ForgetLoadedLinks();
    // A transform deleted on its own, still listed by its father, leaves the tree first so that
    // neither the father's list nor the storage keeps a pointer to it.
    if (m_Father != nullptr && m_Father->FindChildIndex(this) != m_Father->GetChildCount())
        DetachForDestroy(*this);
    // Read before the transform leaves its root list, since the children that outlive it are to
    // join the same scene.
    void* const scene = GetScene();
    if (m_Father == nullptr)
        UnlinkFromRootList();
    // The children that survive keep the values they had at run time.
    if (m_Hierarchy != nullptr && m_Slot == 0)
        ReleaseHierarchy();
    // Children that outlive their father become roots without storage.
    for (Transform* child : m_Children)
        if (child != nullptr && child->m_Father == this)
        {
            // The father link goes first, because JoinSceneAsRoot ignores a transform that still
            // has one.
            child->m_Father = nullptr;
            child->ForgetSubtreeStorage();
            child->JoinSceneAsRoot(scene);
        }
    m_Hierarchy = nullptr;
    m_Slot = -1;
    Super::MainThreadCleanup();
}

// The members alone would not be enough: with storage present the getters read the slot, so the
// defaults are written there too. No change message is sent from here.
void Transform::Reset()
{
    Super::Reset();
    m_LocalRotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    m_LocalPosition = Vector3f(0.0f, 0.0f, 0.0f);
    m_LocalScale = Vector3f(1.0f, 1.0f, 1.0f);
    if (m_Hierarchy != nullptr)
        ApplySerializedFields();
}

uint32_t Transform::GetSupportedMessages()
{
    return WillReceiveTransformChanged(GetGameObjectPtr()) ? kTransformChanged.GetMaskBit() : 0u;
}

// Keeps the slot's receiver bit in step with the object. SendTransformChanged looks at that bit
// alone when it collects receivers, so a stale bit would lose messages or send needless ones.
void Transform::SupportedMessagesDidChange(uint32_t mask)
{
    if (m_Hierarchy != nullptr)
        TransformHierarchy::SetReceiver(m_Hierarchy, m_Slot, IsTransformChangedReceiver(mask, kTransformChanged));
}

// Same result as SupportedMessagesDidChange, but asks the object now instead of taking a mask.
// AwakeFromLoad needs it because the slot may have been built before the object's components were
// complete.
void Transform::UpdateReceiverBit()
{
    if (m_Hierarchy != nullptr)
        TransformHierarchy::SetReceiver(m_Hierarchy, m_Slot, WillReceiveTransformChanged(GetGameObjectPtr()));
}

// Destroys the whole storage, not just this transform's part. Each owner still bound to its slot
// first gets its values back in its members, so the tree keeps its pose and can be given new
// storage by EnsureHierarchy.
void Transform::ReleaseHierarchy()
{
    // Held in a local because the loop clears this transform's own m_Hierarchy on the way.
    TransformHierarchy* h = m_Hierarchy;
    if (h == nullptr)
        return;
    // Slot 0 starts the chain and -1 ends it. Empty storage starts at -1, so the loop body does
    // not run.
    for (int32_t s = h->GetUsedCount() != 0 ? 0 : -1; s != -1; s = h->m_Next[s])
    {
        Transform* owner = h->m_Transforms[s];
        // An owner now bound elsewhere must not have its values overwritten from this old slot.
        if (owner == nullptr || owner->m_Hierarchy != h || owner->m_Slot != s)
            continue;
        owner->SyncSerializedFields();
        owner->SetHierarchyBinding(nullptr, -1);
    }
    TransformHierarchy::Destroy(h);
}

void Transform::SyncSerializedFields()
{
    if (m_Hierarchy == nullptr)
        return;
    const TransformTRS& trs = m_Hierarchy->m_LocalTRS[m_Slot];
    SetSerializedTRS(trs.position.xyz(), trs.rotation, trs.scale.xyz());
}

// Unlike SyncSerializedFields this needs storage to be present. The slot's type is updated
// afterwards because the scale may have changed with the rest.
void Transform::ApplySerializedFields()
{
    m_Hierarchy->m_LocalTRS[m_Slot] = GetStorableSerializedTRS();
    TransformHierarchy::UpdateTransformType(m_Hierarchy, m_Slot);
}

TransformTRS Transform::GetSerializedTRS() const
{
    TransformTRS trs;
    trs.position = Vector4f(m_LocalPosition, 0.0f);
    trs.rotation = m_LocalRotation;
    trs.scale = Vector4f(m_LocalScale, 0.0f);
    return trs;
}

// Normalizes only the copy meant for a slot; the member keeps the rotation as it was loaded or
// set.
TransformTRS Transform::GetStorableSerializedTRS() const
{
    TransformTRS trs = GetSerializedTRS();
    trs.rotation = NormalizeTransformRotation(trs.rotation);
    return trs;
}

// Lays out the subtree depth first, so a father always gets a lower index than its children. For A
// with children B and D, and C below B, the order is A, B, C, D with parent indices -1, 0, 1, 0.
// An explicit stack is used, so deep trees do not use up the call stack.
void Transform::BuildHierarchyFromThis()
{
    dynamic_array<Transform*> order(kMemTempAlloc);
    dynamic_array<TransformSlotDesc> descs(kMemTempAlloc);
    struct Pending
    {
        Transform* transform;
        int32_t parent;
    };
    dynamic_array<Pending> stack(kMemTempAlloc);
    stack.push_back(Pending{this, -1});
    while (!stack.empty())
    {
        const Pending next = stack.back();
        stack.pop_back();
        Transform* t = next.transform;
        // Its father lists it and it names the father; its own list is checked before use.
        t->CheckLoadedLinks(true);
        // The index in this array becomes the slot number, which the binding loop at the end
        // relies on.
        const int32_t index = static_cast<int32_t>(descs.size());
        TransformSlotDesc desc;
        desc.owner = t;
        desc.parent = next.parent;
        desc.trs = t->GetStorableSerializedTRS();
        desc.receiver = WillReceiveTransformChanged(t->GetGameObjectPtr());
        descs.push_back(desc);
        order.push_back(t);
        // Only children that name this transform as father and have no storage of their own
        // belong to the new tree; pushed in reverse so that they come out in sibling order.
        for (size_t i = t->m_Children.size(); i-- > 0;)
        {
            Transform* child = t->m_Children[i];
            if (child != nullptr && child->m_Father == t && child->m_Hierarchy == nullptr)
                stack.push_back(Pending{child, index});
        }
    }
    TransformHierarchy* h =
        TransformHierarchy::BuildFromPreOrder(descs.data(), static_cast<uint32_t>(descs.size()), GetMemoryLabel());
    // On failure no transform is bound, and they go on using their members.
    if (h == nullptr)
        return;
    for (size_t i = 0; i < order.size(); ++i)
        order[i]->SetHierarchyBinding(h, static_cast<int32_t>(i));
}

// Can fail without a message, so callers test m_Hierarchy afterwards. Storage is built from the
// topmost transform lacking it, which gives slots to the whole branch at once.
void Transform::EnsureHierarchy()
{
    if (m_Hierarchy != nullptr)
        return;
    Transform* top = FindTopWithoutStorage();
    top->BuildHierarchyFromThis();
    Transform* father = top->m_Father;
    if (father == nullptr || top->m_Hierarchy == nullptr)
        return;
    // Join the father's storage, then put the slots where the sibling order says.
    TransformHierarchy::MoveSubtree(top->m_Hierarchy, top->m_Slot, father->m_Hierarchy, father->m_Slot);
    // Moving only attaches the subtree below the father; its place among the siblings still has to
    // be found.
    const size_t index = father->FindChildIndex(top);
    if (index == father->GetChildCount() || top->m_Hierarchy != father->m_Hierarchy)
        return;
    // The subtree goes after the nearest earlier sibling with slots in this storage, including
    // that sibling's descendants, or directly after the father. With the father in slot 0 and an
    // earlier sibling in slot 1 whose only child is in slot 2, it follows slot 2.
    int32_t after = father->m_Slot;
    for (size_t i = index; i-- > 0;)
    {
        Transform* sibling = father->m_Children[i];
        if (sibling != nullptr && sibling->m_Hierarchy == father->m_Hierarchy)
        {
            after = TransformHierarchy::GetLastDescendantSlot(father->m_Hierarchy, sibling->m_Slot);
            break;
        }
    }
    TransformHierarchy::RelinkSubtreeAfter(father->m_Hierarchy, top->m_Slot, after);
}

// Loaded links are verified before storage is built from them. In default mode the loaded members
// then overwrite the slot and are announced; other modes leave the slot's values alone.
void Transform::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    VerifyLoadedLinks();
    if (m_Hierarchy == nullptr)
        EnsureHierarchy();
    if (m_Hierarchy == nullptr)
        return;
    UpdateReceiverBit();
    if (mode == kDefaultAwakeFromLoad)
    {
        ApplySerializedFields();
        // Systems are marked before receivers run, and the storage is queued after them, using
        // whatever binding they left.
        TransformHierarchy::MarkSubtreeChanged(m_Hierarchy, m_Slot, SystemsFor(kTransformChangeKindsOfScale));
        SendTransformChanged(m_Hierarchy, m_Slot,
                             kTransformChangedPositionRotationScale | kTransformChangedLoadedPosition);
        Queue(m_Hierarchy);
    }
    JoinSceneAsRoot(nullptr);
}

void Transform::CheckConsistency()
{
    Super::CheckConsistency();
    float* numbers[10] = {&m_LocalRotation.x, &m_LocalRotation.y, &m_LocalRotation.z, &m_LocalRotation.w,
                          &m_LocalPosition.x, &m_LocalPosition.y, &m_LocalPosition.z, &m_LocalScale.x,
                          &m_LocalScale.y,    &m_LocalScale.z};
    // Runs before the length is taken, since one NaN would make the length NaN and slip past the
    // test below. A bad scale component becomes 0, not 1.
    for (float* number : numbers)
        if (!std::isfinite(*number))
            *number = 0.0f;
    // Rotations too short to divide by become identity. Others are scaled to length one: (0, 0, 0,
    // 2) becomes (0, 0, 0, 1).
    const float length = Magnitude(m_LocalRotation);
    if (length < 1e-5f)
        m_LocalRotation = Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
    else
        m_LocalRotation = m_LocalRotation / length;

    // Links read from a file are checked first, so that the repairs below only see live ends.
    VerifyLoadedLinks();

    // The child's father link wins over the father's list: a missing entry is added at the end.
    // The reverse case, a listed child naming another father, is dropped below.
    if (m_Father != nullptr && m_Father->FindChildIndex(this) == m_Father->GetChildCount())
        m_Father->m_Children.push_back(this);
    LogChildListRepairs(RepairChildList(true));
}

// Removes bad entries and returns the kinds found as bits for LogChildListRepairs. Null entries
// stay unless dropUnloaded is set, so a child that is merely not loaded yet can keep its place.
uint32_t Transform::RepairChildList(bool dropUnloaded)
{
    uint32_t repairs = 0;
    // The index moves on only past a kept entry, because erasing pulls the next one into place. In
    // the list A, B, A the last entry is found at index 0, below 2, and is dropped as a repeat.
    for (size_t i = 0; i < m_Children.size();)
    {
        Transform* child = m_Children[i];
        uint32_t repair = 0;
        if (child == nullptr)
        {
            if (dropUnloaded)
                repair = kDroppedUnloadedChild;
        }
        else if (FindChildIndex(child) < i)
            repair = kDroppedRepeatedChild;
        else if (child->m_Father != this)
            repair = kDroppedChildOfOtherFather;
        if (repair == 0)
        {
            ++i;
            continue;
        }
        repairs |= repair;
        m_Children.erase(m_Children.begin() + i);
    }
    return repairs;
}

void Transform::LogChildListRepairs(uint32_t repairs) const
{
    struct RepairMessage
    {
        ChildListRepair repair;
        const char* format;
    };
    static const RepairMessage kMessages[] = {
        {kDroppedChildOfOtherFather,
         "Transform '%s' lists a child whose father is another transform; the child is dropped from the list."},
        {kDroppedRepeatedChild,
         "Transform '%s' lists the same child more than once; the repeated entries are dropped."},
        {kDroppedUnloadedChild,
         "Transform '%s' lists a child that could not be loaded; the entry is dropped from the list."},
    };
    // Logs once for each kind of repair, however many entries were dropped.
    for (const RepairMessage& message : kMessages)
        if ((repairs & message.repair) != 0)
            LogMessageFormat(kLogModeWarning, GetInstanceID(), __FILE__, __LINE__, message.format, GetName());
}

// The slot comes first, as in the other local getters; the member is current only while there is
// no storage.
Vector3f Transform::GetLocalPosition() const
{
    return m_Hierarchy != nullptr ? m_Hierarchy->m_LocalTRS[m_Slot].position.xyz() : m_LocalPosition;
}

Quaternionf Transform::GetLocalRotation() const
{
    return m_Hierarchy != nullptr ? m_Hierarchy->m_LocalTRS[m_Slot].rotation : m_LocalRotation;
}

Vector3f Transform::GetLocalScale() const
{
    return m_Hierarchy != nullptr ? m_Hierarchy->m_LocalTRS[m_Slot].scale.xyz() : m_LocalScale;
}

void Transform::SetLocalPosition(const Vector3f& position)
{
    WriteLocal(&position, nullptr, nullptr, 0, kReportChangeNow);
}

void Transform::SetLocalRotation(const Quaternionf& rotation)
{
    WriteLocal(nullptr, &rotation, nullptr, 0, kReportChangeNow);
}

void Transform::SetLocalScale(const Vector3f& scale)
{
    WriteLocal(nullptr, nullptr, &scale, 0, kReportChangeNow);
}

// One write of all three values sends one message, where three separate setters could send three.
void Transform::SetLocalTRS(const Vector3f& position, const Quaternionf& rotation, const Vector3f& scale)
{
    WriteLocal(&position, &rotation, &scale, 0, kReportChangeNow);
}

// Leaves the change recorded in the slot until FlushPendingChanges or another send covering it.
// The extra mask names further systems to mark along with the interested ones.
void Transform::SetLocalPositionNoNotify(const Vector3f& position, uint64_t extraMask)
{
    WriteLocal(&position, nullptr, nullptr, extraMask, kReportChangeLater);
}

void Transform::SetLocalRotationNoNotify(const Quaternionf& rotation, uint64_t extraMask)
{
    WriteLocal(nullptr, &rotation, nullptr, extraMask, kReportChangeLater);
}

void Transform::SetLocalScaleNoNotify(const Vector3f& scale, uint64_t extraMask)
{
    WriteLocal(nullptr, nullptr, &scale, extraMask, kReportChangeLater);
}

// A null pointer means that value is left alone. Without storage the members are set and nothing
// is reported, since there are no slots to mark.
void Transform::WriteLocal(const Vector3f* position, const Quaternionf* rotation, const Vector3f* scale,
                           uint64_t extraMask, LocalChangeReport report)
{
    Quaternionf normalized;
    if (rotation != nullptr)
    {
        // Normalized before it is compared, because the slot holds a normalized rotation;
        // otherwise setting the same unnormalized rotation twice would count as a change each
        // time.
        normalized = NormalizeTransformRotation(*rotation);
        rotation = &normalized;
    }
    if (m_Hierarchy == nullptr)
    {
        if (position != nullptr)
            m_LocalPosition = *position;
        if (rotation != nullptr)
            m_LocalRotation = *rotation;
        if (scale != nullptr)
            m_LocalScale = *scale;
        return;
    }
    // Writing equal values returns 0, and then no message is sent.
    const uint32_t changed = StoreLocalInSlot(*m_Hierarchy, m_Slot, position, rotation, scale, extraMask);
    if (changed == 0)
        return;
    switch (report)
    {
    case kReportChangeNow:
    {
        // A scale change is told as a change of all three; otherwise every value given counts.
        uint32_t flags = kTransformChangedPositionRotationScale;
        // If a position and a rotation are given and just the rotation differs, both flags are
        // sent. With a changed scale the full set is kept.
        if ((changed & kTransformChangedScale) == 0)
        {
            flags = 0;
            if (position != nullptr)
                flags |= kTransformChangedPosition;
            if (rotation != nullptr)
                flags |= kTransformChangedRotation;
        }
        NotifyChanged(flags);
        break;
    }
    case kReportChangeLater:
        // Bits add up over several writes and stay until SendTransformChanged clears them.
        m_Hierarchy->m_ChangeBytes[m_Slot] |= static_cast<uint8_t>(changed);
        break;
    case kReportChangeToSystemsOnly:
        break;
    }
}

// Each value is compared before it is overwritten, and the result tells which ones really
// differed. Systems are marked for the whole subtree, because descendants move with this slot.
uint32_t Transform::StoreLocalInSlot(TransformHierarchy& hierarchy, int32_t slot, const Vector3f* position,
                                     const Quaternionf* rotation, const Vector3f* scale, uint64_t extraMask)
{
    TransformTRS& trs = hierarchy.m_LocalTRS[slot];
    uint32_t changed = 0;
    if (position != nullptr)
    {
        if (Differs(trs.position, *position))
            changed |= kTransformChangedPosition;
        trs.position = Vector4f(*position, 0.0f);
    }
    if (rotation != nullptr)
    {
        if (Differs(trs.rotation, *rotation))
            changed |= kTransformChangedRotation;
        trs.rotation = *rotation;
    }
    if (scale != nullptr)
    {
        if (Differs(trs.scale, *scale))
            changed |= kTransformChangedScale;
        trs.scale = Vector4f(*scale, 0.0f);
    }
    if (changed == 0)
        return 0;
    // The widest change decides: scale before rotation before position. A write that changes
    // position and rotation is marked with the kinds of rotation.
    uint32_t kinds = kTransformChangeKindsOfPosition;
    if ((changed & kTransformChangedScale) != 0)
    {
        TransformHierarchy::UpdateTransformType(&hierarchy, slot);
        kinds = kTransformChangeKindsOfScale;
    }
    else if ((changed & kTransformChangedRotation) != 0)
        kinds = kTransformChangeKindsOfRotation;
    TransformHierarchy::MarkSubtreeChanged(&hierarchy, slot, extraMask | SystemsFor(kinds));
    return changed;
}

void Transform::NotifyChanged(uint32_t flags)
{
    if (m_Hierarchy == nullptr)
        return;
    SendTransformChanged(m_Hierarchy, m_Slot, flags);
    // A receiver may have moved the transform to other storage.
    Queue(m_Hierarchy);
}

// Works in three passes over the subtree: spread the change bits downwards, collect receivers
// while clearing the bits, then send. Sending comes last and touches no storage, because a
// receiver may move slots or destroy the hierarchy.
void Transform::SendTransformChanged(TransformHierarchy* hierarchy, int32_t slot, uint32_t flags)
{
    if (hierarchy == nullptr || !TransformHierarchy::IsSlotUsed(hierarchy, slot))
        return;
    TransformHierarchy* h = hierarchy;
    // The count includes the slot itself, so the loop over descendants starts at 1: a count of 3
    // means two descendants.
    const uint32_t count = h->m_DeepChildCount[slot];
    h->m_ChangeBytes[slot] |= static_cast<uint8_t>(flags & kTransformChangedSlotFlags);

    // Descendants inherit their father's bits and always count as moved in position; only those
    // without a change of their own moved just because of an ancestor.
    int32_t s = h->m_Next[slot];
    for (uint32_t i = 1; i < count; ++i, s = h->m_Next[s])
    {
        // Fathers come before their children in the m_Next chain, so the father's byte is already
        // final when it is read here.
        const uint8_t old = h->m_ChangeBytes[s];
        uint8_t updated = static_cast<uint8_t>(old | h->m_ChangeBytes[h->m_Parent[s]] | kTransformChangedByParent |
                                               kTransformChangedPosition);
        // This also removes a by-parent bit inherited from the father, so a slot with a change of
        // its own never reports it as merely inherited.
        if (old != 0)
            updated = static_cast<uint8_t>(updated & ~kTransformChangedByParent);
        h->m_ChangeBytes[s] = updated;
    }

    struct Receiver
    {
        Transform* transform;
        int32_t flags;
    };
    Receiver stackReceivers[kStackReceivers];
    Receiver* receivers = stackReceivers;
    // The subtree's size bounds the number of receivers, so the array needs no growth check. A
    // subtree of 124 slots still fits on the stack; 125 slots need an allocation.
    if (count > kStackReceivers)
        receivers = static_cast<Receiver*>(AllocateWithLabel(sizeof(Receiver) * count, alignof(Receiver), kMemTempAlloc,
                                                             kAllocateOptionNone, __FILE__, __LINE__));
    uint32_t receiverCount = 0;
    s = slot;
    // Bits are cleared even for slots without a receiver and when the allocation failed, so an old
    // change is not sent again later.
    for (uint32_t i = 0; i < count; ++i, s = h->m_Next[s])
    {
        if (receivers != nullptr && TransformHierarchy::IsReceiver(h, s) && h->m_Transforms[s] != nullptr)
            receivers[receiverCount++] =
                Receiver{h->m_Transforms[s], static_cast<int32_t>(flags | h->m_ChangeBytes[s])};
        h->m_ChangeBytes[s] = 0;
    }
    // Pending changes are lost to receivers in this case, though systems marked earlier still have
    // their marks.
    if (receivers == nullptr)
    {
        ErrorString("Transform::SendTransformChanged: no memory for the receiver list; messages not sent.");
        return;
    }

    for (uint32_t i = 0; i < receiverCount; ++i)
    {
        GameObject* gameObject = receivers[i].transform->GetGameObjectPtr();
        if (gameObject == nullptr)
            continue;
        MessageData data;
        data.SetInt(kTransformChanged.GetParameterType(), receivers[i].flags);
        gameObject->SendMessage(kTransformChanged, data);
    }
    if (receivers != stackReceivers)
        FreeWithLabel(receivers, kMemTempAlloc);
}

// Sends the messages that the NoNotify setters put off, for this transform and its subtree. Slots
// with an empty change byte are stepped over one by one; a changed slot is sent together with all
// its descendants.
void Transform::FlushPendingChanges(Transform& transform, uint32_t extraFlags)
{
    TransformHierarchy* h = transform.m_Hierarchy;
    if (h == nullptr)
        return;
    Queue(h);
    const int32_t root = transform.m_Slot;
    const uint32_t count = h->m_DeepChildCount[root];
    int32_t s = root;
    uint32_t visited = 0;
    while (visited < count && s != -1)
    {
        const uint8_t changeByte = h->m_ChangeBytes[s];
        if (changeByte == 0)
        {
            s = h->m_Next[s];
            ++visited;
            continue;
        }
        // The call covers the slot's whole subtree; step over it (its size and the slot after it
        // are read before any receiver runs).
        const uint32_t subtree = h->m_DeepChildCount[s];
        const int32_t last = TransformHierarchy::GetLastDescendantSlot(h, s);
        const int32_t after = h->m_Next[last];
        SendTransformChanged(h, s, (extraFlags & kTransformChangedForwardedFlags) | changeByte);
        // In a subtree of 5 slots whose second slot changed and has a subtree of 3, visited goes
        // 0, 1, 4, 5.
        visited += subtree;
        s = after;
    }
}

// A parent change takes precedence over a sibling change. In that case the fathers'
// children-changed messages are left to SetParent, which knows both the old and the new father.
void Transform::NotifyStructureChanged(uint32_t flags)
{
    SendTransformChanged(m_Hierarchy, m_Slot, flags);
    if ((flags & kTransformChangedParent) != 0)
    {
        // Activation is refreshed before the message, so receivers see the state that follows from
        // the new father.
        if (GameObject* gameObject = GetGameObjectPtr())
            gameObject->RefreshActivationIfKnown();
        MessageData data;
        SendMessageToHierarchy(kTransformParentChanged, data);
    }
    else if ((flags & kTransformChangedSiblingOrder) != 0 && m_Father != nullptr)
    {
        if (GameObject* fatherObject = m_Father->GetGameObjectPtr())
            fatherObject->SendMessage(kTransformChildrenChanged);
    }
}

void Transform::SendMessageToHierarchy(const MessageDescriptor& message, MessageData& data)
{
    if (GameObject* gameObject = GetGameObjectPtr())
        gameObject->SendMessage(message, data);
    // The size is read on every round because a receiver may add or remove children during the
    // walk.
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (m_Children[i] != nullptr)
            m_Children[i]->SendMessageToHierarchy(message, data);
}

// Returns true when the father is already the one asked for. The tests that can refuse the move
// come before the links are edited, so false leaves the tree's shape as it was.
bool Transform::SetParent(Transform* newFather, uint32_t options)
{
    Transform* const oldFather = m_Father;
    if (newFather == oldFather)
        return true;
    GameObject* const own = GetGameObjectPtr();
    GameObject* const newObject = newFather != nullptr ? newFather->GetGameObjectPtr() : nullptr;
    GameObject* const oldObject = oldFather != nullptr ? oldFather->GetGameObjectPtr() : nullptr;
    if ((own != nullptr && own->IsBeingDestroyed()) || (newObject != nullptr && newObject->IsBeingDestroyed()))
        return false;
    if ((oldObject != nullptr && (oldObject->GetActivationState() & kActivationBusy) != 0) ||
        (newObject != nullptr && (newObject->GetActivationState() & kActivationBusy) != 0))
    {
        ErrorStringObjectMsg(GetInstanceID(),
                             "Cannot change GameObject hierarchy while activating or deactivating the parent.");
        return false;
    }
    // Climbing from the new father refuses the transform itself and its descendants, which would
    // close a loop.
    for (const Transform* a = newFather; a != nullptr; a = a->m_Father)
        if (a == this)
            return false;

    // Both ends need slots before MoveSubtree can join them. A null new father needs none and is
    // passed as null storage with slot -1.
    EnsureHierarchy();
    if (newFather != nullptr)
        newFather->EnsureHierarchy();
    if (m_Hierarchy == nullptr || (newFather != nullptr && newFather->m_Hierarchy == nullptr))
    {
        ErrorString("Transform::SetParent: the transforms have no storage.");
        return false;
    }

    {
        // Sent while the old father is still in place, so receivers can look at the tree before
        // the move.
        MessageData data;
        SendMessageToHierarchy(kBeforeTransformParentChanged, data);
    }

    const bool keepWorld = (options & kSetParentWorldPositionStays) != 0;
    Vector3f worldPosition(0.0f, 0.0f, 0.0f);
    Quaternionf worldRotation(0.0f, 0.0f, 0.0f, 1.0f);
    Matrix3x3f worldScale = Matrix3x3f::identity;
    if (keepWorld)
    {
        // The world pose depends on the old ancestors, so it must be read before the links change.
        GetWorldPositionAndRotation(worldPosition, worldRotation);
        worldScale = GetWorldScaleMatrix();
    }
    TransformReparentMemo memo = {Vector2f(0.0f, 0.0f), Vector3f(0.0f, 0.0f, 0.0f)};
    RememberBeforeReparent(memo);

    // Must come before m_Father is replaced, as the old list is reached through it.
    RemoveFromFatherList();
    if (newFather != nullptr)
        newFather->m_Children.push_back(this);
    m_Father = newFather;
    // The storage moves the slots, rebinds the owners and reports the structure change itself.
    TransformHierarchy::MoveSubtree(m_Hierarchy, m_Slot, newFather != nullptr ? newFather->m_Hierarchy : nullptr,
                                    newFather != nullptr ? newFather->m_Slot : -1);
    // The move may have rebound this transform, so both arguments are read afresh.
    TransformHierarchy::MarkSubtreeChanged(m_Hierarchy, m_Slot, SystemsFor(kTransformChangeKindsOfParent));
    Queue(m_Hierarchy);
    // A root leaves its scene's list of roots; a new root joins the scene of its old root.
    if (oldFather == nullptr)
        UnlinkFromRootList();
    else if (newFather == nullptr)
        JoinSceneAsRoot(oldFather->GetScene());
    // Writing the world pose back under the new father changes the local values. Without this
    // option the local values stay and the object may jump in the world.
    if (keepWorld)
    {
        SetWorldPositionRotationScale(m_Hierarchy, m_Slot, worldPosition, worldRotation, worldScale);
        RestoreAfterReparentKeepingWorldPose(memo);
    }
    Queue(m_Hierarchy);

    NotifyStructureChanged(kTransformChangedPositionRotationScale | kTransformChangedParent);
    // The moved subtree hears of the change first, then the old father's object, then the new
    // one's.
    if (oldObject != nullptr)
        oldObject->SendMessage(kTransformChildrenChanged);
    if (newObject != nullptr)
        newObject->SendMessage(kTransformChildrenChanged);
    return true;
}

// Returns the number of children when there is no match, so callers compare the result with
// GetChildCount.
size_t Transform::FindChildIndex(const Transform* child) const
{
    for (size_t i = 0; i < m_Children.size(); ++i)
        if (m_Children[i] == child)
            return i;
    return m_Children.size();
}

int Transform::GetSiblingIndex() const
{
    return m_Father != nullptr ? static_cast<int>(m_Father->FindChildIndex(this)) : 0;
}

// The last index is the count less one because this transform is itself among the children.
void Transform::SetAsLastSibling()
{
    if (m_Father != nullptr)
        SetSiblingIndex(static_cast<int>(m_Father->GetChildCount()) - 1, true);
}

// The index is the place wanted in the finished list: moving A to 2 in A, B, C first leaves B, C
// and then gives B, C, A. Negative values mean first and large ones last. A root is left alone.
void Transform::SetSiblingIndex(int index, bool notify)
{
    Transform* const father = m_Father;
    if (father == nullptr)
        return;
    TransformList& siblings = father->m_Children;
    if (index >= 0 && static_cast<size_t>(index) < siblings.size() && siblings[index] == this)
        return;
    const size_t current = father->FindChildIndex(this);
    if (current == siblings.size())
        return;
    siblings.erase(siblings.begin() + current);
    size_t target = index < 0 ? 0 : static_cast<size_t>(index);
    if (target > siblings.size())
        target = siblings.size();
    siblings.insert(siblings.begin() + target, this);

    TransformHierarchy* h = m_Hierarchy;
    if (h != nullptr && father->m_Hierarchy == h)
    {
        // The slots must follow the list's order: this subtree goes after the previous sibling's
        // last descendant, or directly after the father when it is first.
        int32_t after = father->m_Slot;
        if (target > 0 && siblings[target - 1] != nullptr && siblings[target - 1]->m_Hierarchy == h)
            after = TransformHierarchy::GetLastDescendantSlot(h, siblings[target - 1]->m_Slot);
        TransformHierarchy::RelinkSubtreeAfter(h, m_Slot, after);
    }
    // The list and slots are already in order here; without notify just the reports and messages
    // are skipped.
    if (!notify || h == nullptr)
        return;
    ReportSelfAndAncestors(h, father->m_Slot, kHierarchyChangeChildren);
    TransformHierarchy::MarkSubtreeChanged(h, m_Slot, SystemsFor(kTransformChangeKindSiblingOrder));
    Queue(h);
    NotifyStructureChanged(kTransformChangedSiblingOrder);
}

// A transform counts as a child of itself, and null is no one's ancestor.
bool Transform::IsChildOf(const Transform* other) const
{
    for (const Transform* a = this; a != nullptr; a = a->m_Father)
        if (a == other)
            return true;
    return false;
}

// A root has depth 0, its children 1.
int Transform::GetDepth() const
{
    int depth = 0;
    for (const Transform* a = m_Father; a != nullptr; a = a->m_Father)
        ++depth;
    return depth;
}

Transform* Transform::GetRoot()
{
    Transform* root = this;
    while (root->m_Father != nullptr)
        root = root->m_Father;
    return root;
}

// Takes a transform and its subtree out of the father's list and storage. A root only has its
// destruction reported here; MainThreadCleanup releases its storage.
void Transform::DetachForDestroy(Transform& transform)
{
    TransformHierarchy* h = transform.m_Hierarchy;
    // Reported first, while the subtree's slots can still be looked up.
    if (h != nullptr)
    {
        if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
            dispatch->DispatchSubtree(h, transform.m_Slot, kHierarchyChangeDestroyed);
    }
    Transform* father = transform.m_Father;
    if (father == nullptr)
        return;
    transform.RemoveFromFatherList();
    // The subtree's transforms keep their values (children may outlive the transform) and none
    // keeps a slot that is about to be freed.
    const int32_t slot = transform.m_Slot;
    // This resets m_Slot to -1, so the slot was saved first. It must also precede ReleaseSubtree,
    // because it reads the values from the slots.
    transform.ForgetSubtreeStorage();
    if (h != nullptr && h == father->m_Hierarchy)
        TransformHierarchy::ReleaseSubtree(h, slot);
    transform.m_Father = nullptr;
    ReportSelfAndAncestors(father->m_Hierarchy, father->m_Slot, kHierarchyChangeChildren);
    if (GameObject* fatherObject = father->GetGameObjectPtr())
        fatherObject->SendMessage(kTransformChildrenChanged);
}

// Each further path step calls Find again, so the recursion limit also limits the path's depth; a
// path that goes deeper gives null.
Transform* Transform::Find(const char* path, bool activeOnly)
{
    if (path == nullptr)
        return nullptr;
    if (s_FindRecursion >= kMaxFindRecursion)
        return nullptr;
    ++s_FindRecursion;
    Transform* result = FindInternal(path, NameLength(path), activeOnly);
    --s_FindRecursion;
    return result;
}

Transform* Transform::FindInternal(const char* path, size_t length, bool activeOnly)
{
    // An empty rest matches the transform reached so far, so "Arm/" finds the same child as "Arm".
    if (path[0] == '\0')
        return this;
    // A leading slash leaves this transform aside and searches the active objects from their
    // roots.
    if (path[0] == '/')
        return FindActiveTransformByPath(path);
    const char* rest = path[length] == '/' ? path + length + 1 : nullptr;
    if (length == 2 && path[0] == '.' && path[1] == '.')
    {
        // At a root, ".." gives null, even if more of the path follows.
        if (rest == nullptr || m_Father == nullptr)
            return m_Father;
        return m_Father->Find(rest, false);
    }
    for (size_t i = 0; i < m_Children.size(); ++i)
    {
        Transform* child = m_Children[i];
        if (child == nullptr)
            continue;
        // The active test covers just this first step, since the nested calls pass false.
        if (activeOnly)
        {
            GameObject* gameObject = child->GetGameObjectPtr();
            if (gameObject == nullptr || !gameObject->IsActiveInHierarchy())
                continue;
        }
        const char* name = child->GetName();
        // Comparing lengths first keeps "Arm" from matching a child named "Army".
        if (std::strlen(name) != length || std::strncmp(name, path, length) != 0)
            continue;
        if (rest == nullptr)
            return child;
        // If the rest is not found below this child, the search goes on with later siblings of the
        // same name.
        if (Transform* found = child->Find(rest, false))
            return found;
    }
    return nullptr;
}

// The ancestor's own name is left out: for Hand below Arm below Body, with Body as ancestor, the
// result is "Arm/Hand". If the ancestor is null or not above the transform, the path starts at the
// root. The same transform for both gives an empty path.
core::string Transform::CalculateTransformPath(const Transform* transform, const Transform* ancestor)
{
    core::string path;
    path.reserve(512);
    dynamic_array<const Transform*> chain(kMemTempAlloc);
    for (const Transform* t = transform; t != nullptr && t != ancestor; t = t->m_Father)
        chain.push_back(t);
    for (size_t i = chain.size(); i-- > 0;)
    {
        path += chain[i]->GetName();
        if (i != 0)
            path += "/";
    }
    return path;
}

// The object's own name must equal the first step, and the rest is looked up below it:
// "Body/Arm/Hand" on Body searches for "Arm/Hand". With rooted set, an object that has a father is
// rejected.
Transform* MatchPathFromGameObject(const char* path, GameObject& gameObject, bool rooted)
{
    if (path == nullptr)
        return nullptr;
    const size_t length = NameLength(path);
    const char* name = gameObject.GetName();
    if (std::strlen(name) != length || std::strncmp(name, path, length) != 0)
        return nullptr;
    Transform* transform = gameObject.QueryComponent<Transform>();
    if (transform == nullptr || (rooted && transform->GetParent() != nullptr))
        return nullptr;
    if (path[length] == '\0')
        return transform;
    return transform->Find(path + length + 1, true);
}

// With a leading slash the first name must belong to a root; without one, an active object at any
// depth may match it. Tagged objects are searched before the others, so they win when names
// repeat. An empty path or a lone slash gives null.
Transform* FindActiveTransformByPath(const char* path)
{
    if (path == nullptr)
        return nullptr;
    const bool rooted = path[0] == '/';
    if (rooted)
        ++path;
    if (path[0] == '\0')
        return nullptr;
    const bool lists[2] = {true, false};
    for (bool tagged : lists)
    {
        GameObjectListNode* head = GameObject::GetActiveList(tagged);
        if (head == nullptr)
            continue;
        // The head carries no object of its own, so the walk starts after it and stops at null or
        // on returning to it.
        for (GameObjectListNode* node = head->next; node != nullptr && node != head; node = node->next)
        {
            if (node->owner == nullptr)
                continue;
            if (Transform* found = MatchPathFromGameObject(path, *node->owner, rooted))
                return found;
        }
    }
    return nullptr;
}
