/*
 * Keeps a game object's component list, its activation state and its membership in one of two
 * global lists of active objects, and delivers messages to its components. Whether an object is
 * active depends on its own flag and on its parents; the answer is cached, and a change walks the
 * transform tree to refresh the caches before the affected components are woken. Adding or
 * removing a component recomputes the mask of supported messages. The transform is reached only
 * through a hook table. After loading, CheckConsistency repairs the component list, on whose type
 * indices both lookup and message dispatch rely.
 */
#include "Runtime/Objects/GameObject.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cstring>

VIREL_IMPLEMENT_OBJECT_CLASS(GameObject, "", GameObject::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(GameObject)

namespace
{
// Sentinel heads of the active lists: [0] tagged, [1] untagged.
GameObjectListNode* s_ActiveLists = nullptr;

} // namespace

// The rect transform type is the one optional slot; CheckTransformConsistency tests it for null
// before preferring that class in a merge.
VIREL_DEFINE_HOOK_TABLE(TransformHooks, kHookTableRequired, VIREL_HOOK_SLOT(transformType),
                        VIREL_OPTIONAL_HOOK_SLOT(rectTransformType), VIREL_HOOK_SLOT(getParentGameObject),
                        VIREL_HOOK_SLOT(getChildCount), VIREL_HOOK_SLOT(getChildGameObject),
                        VIREL_HOOK_SLOT(getSceneHandle), VIREL_HOOK_SLOT(mergeInto), VIREL_HOOK_SLOT(addTransform))

// The components that activation wakes, by instance id, woken after the whole hierarchy has
// been walked; a component destroyed by an earlier one's awake is skipped.
struct GameObject::ActivationQueue
{
    dynamic_array<int32_t> ids{kMemTempAlloc};
};

// A new object starts with its own flag off and in no active list; its state in the hierarchy is
// unknown until someone asks.
GameObject::GameObject(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Component(label), m_Layer(0), m_Tag(0), m_IsActive(0), m_IsActiveCached(kActiveUnknown),
      m_ActivationState(0), m_SupportedMessages(0), m_ActiveListNode{nullptr, nullptr, this}
{
}

GameObject::~GameObject()
{
    // A destroyed object must not stay reachable from the active lists.
    UnlinkFromActiveList();
    m_Name.Release();
    m_Component.release_storage();
}

void GameObject::InitializeClass()
{
    // A repeated call keeps the existing heads, since replacing them would cut off every object
    // already linked.
    if (s_ActiveLists != nullptr)
        return;
    s_ActiveLists =
        static_cast<GameObjectListNode*>(AllocateWithLabel(2 * sizeof(GameObjectListNode), alignof(GameObjectListNode),
                                                           kMemBaseObject, kAllocateOptionNone, __FILE__, __LINE__));
    // Without the heads GetActiveList gives null and LinkToActiveList leaves objects unlinked.
    if (s_ActiveLists == nullptr)
        return;
    // A head that points at itself both ways is an empty circular list, so linking and unlinking
    // need no special case for the ends.
    for (int i = 0; i < 2; ++i)
        s_ActiveLists[i] = GameObjectListNode{&s_ActiveLists[i], &s_ActiveLists[i], nullptr};
}

// Detaches every object still linked before freeing the heads. Their nulled links keep a later
// destructor from writing through a head that no longer exists. The heads' own prev links are not
// maintained, as they are freed right after.
void GameObject::CleanupClass()
{
    if (s_ActiveLists == nullptr)
        return;
    for (int i = 0; i < 2; ++i)
    {
        GameObjectListNode* head = &s_ActiveLists[i];
        while (head->next != head)
        {
            GameObjectListNode* node = head->next;
            head->next = node->next;
            node->prev = nullptr;
            node->next = nullptr;
        }
    }
    FreeWithLabel(s_ActiveLists, kMemBaseObject);
    s_ActiveLists = nullptr;
}

GameObjectListNode* GameObject::GetActiveList(bool tagged)
{
    return s_ActiveLists != nullptr ? &s_ActiveLists[tagged ? 0 : 1] : nullptr;
}

void GameObject::LinkToActiveList()
{
    // Leaving the old list first lets the same call move an object between the tagged and the
    // untagged list.
    UnlinkFromActiveList();
    GameObjectListNode* head = GetActiveList(m_Tag != 0);
    if (head == nullptr)
        return;
    // The node goes in right behind the head, so a walk along next meets the most recently linked
    // object first.
    m_ActiveListNode.prev = head;
    m_ActiveListNode.next = head->next;
    head->next->prev = &m_ActiveListNode;
    head->next = &m_ActiveListNode;
}

// Safe to call for an object in no list, which it leaves as it is; the destructor and
// LinkToActiveList depend on that.
void GameObject::UnlinkFromActiveList()
{
    if (!m_ActiveListNode.IsLinked())
        return;
    m_ActiveListNode.prev->next = m_ActiveListNode.next;
    m_ActiveListNode.next->prev = m_ActiveListNode.prev;
    m_ActiveListNode.prev = nullptr;
    m_ActiveListNode.next = nullptr;
}

void GameObject::SetTag(uint16_t tag)
{
    m_Tag = tag;
    // Which list an object belongs to depends on whether its tag is 0, so a linked object is
    // linked again. A change from tag 5 to 7 stays in the tagged list but moves to its front. An
    // unlinked object picks its list when it is next linked.
    if (m_ActiveListNode.IsLinked())
        LinkToActiveList();
}

void GameObject::Reset()
{
    Super::Reset();
    m_Layer = 0;
    m_Tag = 0;
}

void GameObject::SetName(const char* name)
{
    if (name == nullptr)
    {
        ErrorStringObjectMsg(GetInstanceID(), "GameObject::SetName was given a null name; the name \"%s\" is kept.",
                             m_Name.c_str());
        return;
    }
    // An equal name returns early, which also covers a caller passing this object's own name
    // buffer back in.
    if (std::strcmp(m_Name.c_str(), name) == 0)
        return;
    m_Name.Create(name, GetMemoryLabel());
}

void GameObject::SetHideFlags(uint32_t flags)
{
    Super::SetHideFlags(flags);
    // The components carry the same flags as their game object; FinishAddComponent gives them to
    // components attached later.
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (m_Component[i].component != nullptr)
            m_Component[i].component->SetHideFlags(flags);
}

// Compares pointers and gives -1 when the component has no entry; callers must test for that
// before using the result as an index.
int32_t GameObject::IndexOfComponent(const Virel::Component* component) const
{
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (m_Component[i].component == component)
            return static_cast<int32_t>(i);
    return -1;
}

Virel::Component* GameObject::FindComponentOfType(const TypeRecord* type) const
{
    if (type == nullptr)
        return nullptr;
    for (const ComponentPair& pair : m_Component)
        if (static_cast<uint32_t>(pair.typeIndex) - type->runtimeTypeIndex < type->descendantCount)
            return pair.component;
    return nullptr;
}

// Unlike FindComponentOfType this does not accept derived types, so asking for a base class misses
// a component of a subclass.
Virel::Component* GameObject::FindComponentOfExactType(const TypeRecord* type) const
{
    if (type == nullptr)
        return nullptr;
    for (const ComponentPair& pair : m_Component)
        if (static_cast<uint32_t>(pair.typeIndex) == type->runtimeTypeIndex)
            return pair.component;
    return nullptr;
}

// Searches the component list on each call and accepts classes derived from the transform type.
// The result is null while no type is installed or the object has no transform.
Virel::Component* GameObject::GetTransformComponent() const
{
    const TypeRecord* transformType = GetTransformHooks().transformType;
    return transformType != nullptr ? FindComponentOfType(transformType) : nullptr;
}

void GameObject::AddComponentInternal(Virel::Component* component, AttachAwake awake)
{
    if (component == nullptr)
    {
        ErrorStringObjectMsg(GetInstanceID(), "A null component cannot be added to the game object '%s'.",
                             m_Name.c_str());
        return;
    }
    ComponentPair pair = {static_cast<int32_t>(component->GetRuntimeTypeIndex()), component};
    m_Component.push_back(pair);
    FinishAddComponent(component, awake);
}

// Puts the component at index 0, the place CheckTransformConsistency gives the transform, and
// shifts the other entries up by one.
void GameObject::InsertComponentFirst(Virel::Component* component, AttachAwake awake)
{
    if (component == nullptr)
    {
        ErrorStringObjectMsg(GetInstanceID(), "A null component cannot be added to the game object '%s'.",
                             m_Name.c_str());
        return;
    }
    ComponentPair pair = {static_cast<int32_t>(component->GetRuntimeTypeIndex()), component};
    m_Component.insert(m_Component.begin(), pair);
    FinishAddComponent(component, awake);
}

// Second half of both ways of adding; the entry must already be in the list so that the new mask
// includes the component. The owner and hide flags are set before the awake call, which can
// therefore rely on them. The awake mode tells the component whether it joins an object that is
// active in the hierarchy.
void GameObject::FinishAddComponent(Virel::Component* component, AttachAwake awake)
{
    component->SetGameObjectInternal(this);
    component->SetHideFlags(GetHideFlags());
    UpdateSupportedMessages();
    if (awake == kAwakeOnAttach)
        component->AwakeFromLoad(IsActiveInHierarchy() ? kActivateAwakeFromLoad : kDefaultAwakeFromLoad);
}

// Drops only the entry and closes the gap, keeping the order of the rest. The component's owner
// pointer and the supported message mask are left to the caller.
void GameObject::EraseComponentEntry(size_t index)
{
    m_Component.erase(m_Component.begin() + index);
}

void GameObject::RemoveComponentAtIndex(size_t index)
{
    if (index >= m_Component.size())
    {
        ErrorStringObjectMsg(GetInstanceID(),
                             "Component index %d is out of range; the game object '%s' has %d components.",
                             static_cast<int>(index), m_Name.c_str(), static_cast<int>(m_Component.size()));
        return;
    }
    // The pointer is taken before the entry goes. The component is detached, not deleted.
    Virel::Component* component = m_Component[index].component;
    EraseComponentEntry(index);
    if (component != nullptr)
    {
        // The owner is cleared before the message is sent, so the remaining components hear of a
        // removal that has already taken effect. The message carries the removed component.
        component->SetGameObjectInternal(nullptr);
        MessageData data(Virel::Component::GetTypeStatic(), component);
        SendMessage(kDidRemoveComponent, data);
    }
    UpdateSupportedMessages();
}

// Builds the mask as the union of what the components support and tells them only when it differs.
// With components supporting 1 and 4 the mask is 5; after the second is removed the first is told
// 1.
void GameObject::UpdateSupportedMessages()
{
    const uint32_t oldMask = m_SupportedMessages;
    m_SupportedMessages = 0;
    // During destruction the mask stays 0 and no component is notified.
    if (IsBeingDestroyed())
        return;
    for (const ComponentPair& pair : m_Component)
        if (pair.component != nullptr)
            m_SupportedMessages |= pair.component->GetSupportedMessages();
    if (m_SupportedMessages == oldMask)
        return;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (m_Component[i].component != nullptr)
            m_Component[i].component->SupportedMessagesDidChange(m_SupportedMessages);
}

// Answers from the cache when it can. Otherwise it combines the object's own flag with its
// parent's answer, which is found the same way and fills the caches up the tree.
bool GameObject::IsActiveInHierarchy() const
{
    if (m_IsActiveCached != kActiveUnknown)
        return m_IsActiveCached != 0;
    // Objects of loaded asset files are never active.
    bool result = m_IsActive != 0 && !IsPersistent();
    // Stored before the parent is consulted, because an object without a transform or parent is
    // decided by its own flag. An active child of an inactive parent is first cached as 1 and then
    // corrected to 0.
    m_IsActiveCached = result ? 1 : 0;
    Virel::Component* transform = GetTransformComponent();
    if (transform == nullptr)
        return result;
    GameObject* parent = GetTransformHooks().getParentGameObject(transform);
    if (parent == nullptr || !result)
        return result;
    result = parent->IsActiveInHierarchy();
    m_IsActiveCached = result ? 1 : 0;
    return result;
}

// Works in two phases: the walk settles the state of the whole tree, and only then are components
// woken. The objects walked are no longer marked as busy by that time, so a component may change
// activation from its awake call.
void GameObject::ActivateAwakeRecursively(DeactivateOperation operation)
{
    ActivationQueue queue;
    ActivateAwakeRecursivelyInternal(operation, queue);
    // Children are queued before their parents, so the components of the deepest objects wake
    // first.
    for (int32_t id : queue.ids)
    {
        Object* object = Object::IDToPointer(id);
        if (object != nullptr)
            object->AwakeFromLoad(kActivateAwakeFromLoad);
    }
}

void GameObject::ActivateAwakeRecursivelyInternal(DeactivateOperation operation, ActivationQueue& queue)
{
    // Refuses to enter an object whose own walk is still running, as a Deactivate callback could
    // otherwise do. The destruction mark is not among these bits, so an object being destroyed can
    // still be deactivated.
    const uint8_t kBusy = kActivating | kActivatingComponents | kDeactivating | kDeactivatingComponents;
    if ((m_ActivationState & kBusy) != 0)
    {
        ErrorStringObjectMsg(GetInstanceID(), "GameObject is already being activated or deactivated.");
        return;
    }

    // With no cached state there is nothing to compare with, so the object counts as changed and
    // its components are handled.
    bool changed = true;
    bool active;
    if (m_IsActiveCached == kActiveUnknown)
        active = IsActiveInHierarchy();
    else
    {
        const bool wasActive = m_IsActiveCached != 0;
        // The cache must be cleared to force a fresh answer, and this must happen before the
        // children are visited, because they derive their state from this object's cache.
        m_IsActiveCached = kActiveUnknown;
        active = IsActiveInHierarchy();
        changed = wasActive != active;
    }

    // The destruction mark survives every activation step.
    const uint8_t kept = m_ActivationState & kBeingDestroyed;
    m_ActivationState = kept | (active ? kActivating : kDeactivating);

    // Children are visited even when this object did not change. When a root is switched on, a
    // child with its own flag set goes from 0 to 1 and is woken, while a grandchild whose flag is
    // off stays at 0 and is left alone.
    if (Virel::Component* transform = GetTransformComponent())
    {
        const size_t childCount = GetTransformHooks().getChildCount(transform);
        for (size_t i = 0; i < childCount; ++i)
        {
            GameObject* child = GetTransformHooks().getChildGameObject(transform, i);
            if (child != nullptr)
                child->ActivateAwakeRecursivelyInternal(operation, queue);
        }
    }

    if (changed)
    {
        m_ActivationState = kept | (active ? kActivatingComponents : kDeactivatingComponents);
        for (size_t i = 0; i < m_Component.size(); ++i)
        {
            Virel::Component* component = m_Component[i].component;
            if (component == nullptr)
                continue;
            // Waking is only queued here, whereas deactivation reaches the component at once,
            // while its game object is still in the active list.
            if (active)
            {
                component->SetGameObjectInternal(this);
                queue.ids.push_back(component->GetInstanceID());
            }
            else
                component->Deactivate(operation);
        }
        if (active)
            LinkToActiveList();
        else
            UnlinkFromActiveList();
    }
    m_ActivationState = kept;
}

void GameObject::Activate()
{
    // This call also fills the cache, so the walk below compares against a known state for this
    // object.
    if (IsActiveInHierarchy())
        return;
    if (IsBeingDestroyed())
    {
        ErrorStringObjectMsg(GetInstanceID(), "GameObjects can not be made active when they are being destroyed.");
        return;
    }
    // Under an inactive parent the flag is set but the state stays 0, so this object's components
    // are not woken. They wake when the parent is activated.
    m_IsActive = 1;
    ActivateAwakeRecursively(kNormalDeactivate);
}

// An object already inactive through its parent has nothing to switch off; clearing its flag
// merely keeps it inactive when the parent comes back.
void GameObject::Deactivate(DeactivateOperation operation)
{
    if (IsActiveInHierarchy())
    {
        m_IsActive = 0;
        ActivateAwakeRecursively(operation);
    }
    else
        m_IsActive = 0;
}

void GameObject::SetActive(bool active)
{
    if (active)
        Activate();
    else
        Deactivate(kNormalDeactivate);
}

// Re-evaluates the tree when something outside the object's own flag may have changed its state.
// An object whose state was never asked for is skipped, since IsActiveInHierarchy will work it out
// on demand.
void GameObject::RefreshActivationIfKnown()
{
    if (m_IsActiveCached != kActiveUnknown)
        ActivateAwakeRecursively(kNormalDeactivate);
}

void GameObject::MarkBeingDestroyed()
{
    // The mark is set before the components are told, so they already find it in place. The
    // assignment also drops any activation bits.
    m_ActivationState = kBeingDestroyed;
    for (size_t i = 0; i < m_Component.size(); ++i)
        if (m_Component[i].component != nullptr)
            m_Component[i].component->WillDestroyComponent();
}

void GameObject::SetLayer(uint32_t layer)
{
    // The argument is unsigned, so a negative value passed in becomes a large one and is refused
    // too. Layer 31 is the last one accepted.
    if (layer >= 32)
    {
        ErrorStringObjectMsg(GetInstanceID(),
                             "A game object can only be in one layer. The layer needs to be in the range [0...31]");
        return;
    }
    m_Layer = layer;
    SendMessage(kLayersChanged);
}

// Copies the plain settings only; the component list and the active list link stay as they were.
// The cached state is dropped because the copied flag may give another answer.
void GameObject::CopyFrom(const GameObject& other)
{
    m_Layer = other.m_Layer;
    m_Tag = other.m_Tag;
    m_IsActive = other.m_IsActive;
    m_Name.Assign(other.m_Name);
    m_IsActiveCached = kActiveUnknown;
}

int32_t GameObject::GetSceneHandle() const
{
    Virel::Component* transform = GetTransformComponent();
    return transform != nullptr ? GetTransformHooks().getSceneHandle(transform) : -1;
}

void GameObject::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // In this mode a state cached earlier is discarded, so the question below is answered from the
    // current flag and parents.
    if (mode == kDidLoadThreaded)
        m_IsActiveCached = kActiveUnknown;
    UpdateSupportedMessages();
    // Unlinking first means an object that is now inactive leaves the list, and an active one is
    // linked under its present tag.
    UnlinkFromActiveList();
    if (IsActiveInHierarchy())
        LinkToActiveList();
}

void GameObject::SendMessage(const MessageDescriptor& message, MessageData& data)
{
    const MessageDispatchTable* table = GetMessageDispatchTable();
    if (table == nullptr || !table->IsBuilt())
        return;
    const int32_t messageIndex = message.GetIndex();
    // Read before any handler runs, as it must not be read from an object that a handler has
    // destroyed.
    const int32_t instanceID = GetInstanceID();
    // The length is read again on every step: handlers may add or remove components.
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        // The entry is copied because a handler may add or remove components, which can move the
        // array's storage.
        const ComponentPair pair = m_Component[i];
        if (!table->HasHandler(pair.typeIndex, messageIndex))
            continue;
        table->Dispatch(pair.component, pair.typeIndex, messageIndex, data);
        // A handler may destroy the game object itself: nothing of it is read after that.
        if (Object::IDToPointer(instanceID) != this)
            return;
    }
}

void GameObject::SendMessage(const MessageDescriptor& message)
{
    MessageData data;
    SendMessage(message, data);
}

// Stops at the first component that would handle the message. Without a built dispatch table the
// answer is false, in line with SendMessage, which then delivers nothing.
bool GameObject::WillHandleMessage(const MessageDescriptor& message) const
{
    const MessageDispatchTable* table = GetMessageDispatchTable();
    if (table == nullptr || !table->IsBuilt())
        return false;
    for (const ComponentPair& pair : m_Component)
        if (table->WillHandle(pair.component, pair.typeIndex, message.GetIndex()))
            return true;
    return false;
}

// Appends in component order and leaves what the output already holds.
void GameObject::CollectComponentIds(dynamic_array<int32_t>& output) const
{
    for (const ComponentPair& pair : m_Component)
        if (pair.component != nullptr)
            output.push_back(pair.component->GetInstanceID());
}

// Serves the log messages: an entry marked -1 for a missing component, or an index without a
// registered type, still gives printable text.
const char* GameObject::ClassNameOfTypeIndex(int32_t typeIndex) const
{
    const TypeRegistry* registry = GetTypeRegistry();
    const TypeRecord* type =
        registry != nullptr && typeIndex >= 0 ? registry->GetRuntimeType(static_cast<uint32_t>(typeIndex)) : nullptr;
    return type != nullptr ? type->className : "(unknown class)";
}

// Repairs the list in stages that build on each other: duplicates, unavailable components, type
// indices, ownership, and finally the transform. A stage that erases an entry stays at the same
// index, since the next entry has moved into it.
void GameObject::CheckConsistency()
{
    Super::CheckConsistency();

    // Duplicate entries: the first one stays.
    for (size_t i = 0; i < m_Component.size(); ++i)
    {
        if (m_Component[i].component == nullptr)
            continue;
        // Duplicates have to be found by instance id, because the ownership stage would accept
        // both entries: each names a component that this object owns.
        const int32_t id = m_Component[i].component->GetInstanceID();
        for (size_t j = i + 1; j < m_Component.size();)
        {
            if (m_Component[j].component != nullptr && m_Component[j].component->GetInstanceID() == id)
            {
                ErrorStringObjectMsg(
                    GetInstanceID(),
                    "Object %s (named '%s') has multiple entries of the same %s component. Removing it!",
                    GetClassName(), m_Name.c_str(), ClassNameOfTypeIndex(m_Component[i].typeIndex));
                EraseComponentEntry(j);
            }
            else
                ++j;
        }
    }

    // Components that could not be loaded.
    for (size_t i = 0; i < m_Component.size();)
    {
        Virel::Component* component = m_Component[i].component;
        if (!Object::IsObjectAvailable(component != nullptr ? component->GetInstanceID() : 0))
        {
            ErrorStringObjectMsg(GetInstanceID(),
                                 "Component could not be loaded when loading game object. Cleaning up!");
            EraseComponentEntry(i);
        }
        else
            ++i;
    }

    // Lookup and dispatch read the index stored in the entry rather than asking the component, so
    // it is taken afresh from each component before the later stages use it.
    for (ComponentPair& pair : m_Component)
        pair.typeIndex = pair.component != nullptr ? static_cast<int32_t>(pair.component->GetRuntimeTypeIndex()) : -1;

    // Ownership.
    for (size_t i = 0; i < m_Component.size();)
    {
        Virel::Component* component = m_Component[i].component;
        if (component == nullptr)
        {
            ErrorStringObjectMsg(GetInstanceID(), "Failed to load component (%s)! Removing it!",
                                 ClassNameOfTypeIndex(m_Component[i].typeIndex));
            EraseComponentEntry(i);
            continue;
        }
        // There are three cases: an entry that points back here stays, a component without an
        // owner is adopted, and one that belongs to another game object loses its entry here.
        GameObject* owner = component->GetGameObjectPtr();
        if (owner == this)
        {
            ++i;
            continue;
        }
        if (owner == nullptr)
        {
            ErrorStringObjectMsg(GetInstanceID(), "Component (%s) has a broken GameObject reference. Fixing!",
                                 component->GetClassName());
            component->SetGameObjectInternal(this);
            ++i;
            continue;
        }
        ErrorStringObjectMsg(GetInstanceID(), "Failed to load component (%s)! Removing it!", component->GetClassName());
        // Only this object's entry goes; the component keeps pointing at its other owner and is
        // not deleted.
        component->SetHideFlags(61);
        EraseComponentEntry(i);
    }

    CheckTransformConsistency();
}

// Leaves at most one transform by merging each further one into a survivor, then moves the
// survivor to index 0. Returns true only when exactly one was found, or when no transform type is
// installed. A missing transform that gets added still gives false.
bool GameObject::CheckTransformConsistency()
{
    const TransformHooks* hooks = &GetTransformHooks();
    if (hooks->transformType == nullptr)
        return true;
    const TypeRecord* transformType = hooks->transformType;
    const TypeRecord* rectType = hooks->rectTransformType;

    Virel::Component* survivor = nullptr;
    int found = 0;
    bool classSwitched = false;
    bool refused = false;
    for (size_t i = 0; i < m_Component.size();)
    {
        Virel::Component* candidate = m_Component[i].component;
        if (candidate == nullptr || !candidate->IsDerivedFrom(transformType))
        {
            ++i;
            continue;
        }
        ++found;
        if (survivor == nullptr)
        {
            survivor = candidate;
            ++i;
            continue;
        }
        // Merging would change an asset that other objects may share.
        if (IsPersistent())
        {
            refused = true;
            break;
        }
        const bool classesDiffer = survivor->GetType() != candidate->GetType();
        Virel::Component* keep = survivor;
        Virel::Component* lose = candidate;
        // At the first pair of differing classes a rect transform wins over a plain one, even if
        // it comes later in the list. After that the survivor is kept whatever class follows.
        if (classesDiffer && !classSwitched && rectType != nullptr)
        {
            classSwitched = true;
            if (candidate->IsDerivedFrom(rectType) && !survivor->IsDerivedFrom(rectType))
            {
                keep = candidate;
                lose = survivor;
            }
        }

        // The object is switched off around the merge, so the losing transform is deactivated
        // while it still has its entry. Activation follows the removal, so only the remaining
        // components are queued to wake.
        const bool wasActive = IsActiveInHierarchy();
        if (wasActive)
            Deactivate(kNormalDeactivate);
        hooks->mergeInto(keep, lose, classesDiffer);
        // The index is looked up again because the loser may be the earlier survivor instead of
        // the entry at i, and because the calls above may have changed the list.
        const int32_t loserIndex = IndexOfComponent(lose);
        if (loserIndex >= 0)
            EraseComponentEntry(static_cast<size_t>(loserIndex));
        // Detached before deletion, so the dying component no longer points at this object.
        lose->SetGameObjectInternal(nullptr);
        Object::Delete(lose);
        survivor = keep;
        if (wasActive)
            Activate();
        // Whichever entry went, the next one to look at is now at index i.
    }

    if (!refused)
    {
        if (survivor == nullptr)
        {
            ErrorStringObjectMsg(GetInstanceID(), "Transform component could not be found on game object. Adding one!");
            if (hooks->addTransform != nullptr)
                hooks->addTransform(*this);
            // The hook's result is read back through the list, and the new transform then goes
            // through the same move to the front.
            survivor = GetTransformComponent();
        }
        const int32_t at = IndexOfComponent(survivor);
        // Index 0 is already the right place, and -1 means there is still no transform to move.
        if (at > 0)
        {
            const ComponentPair pair = m_Component[static_cast<size_t>(at)];
            EraseComponentEntry(static_cast<size_t>(at));
            m_Component.insert(m_Component.begin(), pair);
        }
    }

    // Only a real merge or a refused one is reported as such; a missing transform has its own
    // message above.
    if (refused)
        ErrorStringObjectMsg(
            GetInstanceID(),
            "Prefab has multiple Transform components! Removing them automatically would not be safe.");
    else if (found > 1)
        ErrorStringObjectMsg(GetInstanceID(), "GameObject has multiple Transform components! Merged into single one.");
    // The count includes transforms merged away, so three merged into one give 3 and therefore
    // false.
    return found == 1;
}
