#pragma once
// GameObject: a scene object with a name, a layer, a tag, its own active flag and an ordered
// list of components, the first of which is its transform. The list owns the relation: adding
// sets the component's game-object link, hide flags and supported-message mask and tells the
// component it is awake (unless the caller does that itself); removing clears the link and
// tells the remaining components. Activation follows the transform hierarchy: an object is
// active in the hierarchy when it and every ancestor are active and it does not belong to a
// loaded asset file; changing that state visits children before the object's own components.
// Active objects sit in one of two global lists (tagged, untagged), created by the class
// initialiser.
//
// The transform classes live in a higher layer; the little the game object needs of them
// (parent, children, scene handle, merging two transforms, adding one) comes through
// TransformHooks, installed by that layer at start-up. Without hooks a game object has no
// hierarchy and the transform repair is skipped.
//
// Threads: main thread only. Failure: re-entrant activation, activation while being
// destroyed, out-of-range layers and every inconsistency found after loading are logged as
// errors with the object's instance id and refused or repaired; nothing is thrown.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/InternedString.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"

#include <cstddef>
#include <cstdint>

class GameObject;
class TypeRegistry;

struct ComponentPair
{
    // Runtime type index of the component's class; -1 for an empty slot.
    int32_t typeIndex;
    Virel::Component* component;
};

// What the game object asks of its transform component. All functions are required once the
// hooks are installed; the records are the transform classes' static records.
struct TransformHooks
{
    const TypeRecord* transformType;
    // May be null when no class switch to a rectangle transform is possible.
    const TypeRecord* rectTransformType;
    // The parent transform's game object; null without a parent or when the parent is detached.
    GameObject* (*getParentGameObject)(Virel::Component* transform);
    size_t (*getChildCount)(Virel::Component* transform);
    // The game object of the child transform at the index (may be null).
    GameObject* (*getChildGameObject)(Virel::Component* transform, size_t index);
    int32_t (*getSceneHandle)(Virel::Component* transform);
    // Passes the loser's parent, children and hierarchy registration to the survivor, and its
    // local position, rotation and scale when copyLocalTransform is set.
    void (*mergeInto)(Virel::Component* survivor, Virel::Component* loser, bool copyLocalTransform);
    // Creates a transform and puts it first on the game object (InsertComponentFirst).
    Virel::Component* (*addTransform)(GameObject& gameObject);
};

// Main thread, at start-up and shutdown (null removes them). The hooks are kept by pointer.
VIREL_DECLARE_HOOK_TABLE(TransformHooks);

// Membership of a game object in one of the active lists: circular, with a sentinel head.
struct GameObjectListNode
{
    GameObjectListNode* prev;
    GameObjectListNode* next;
    GameObject* owner;

    bool IsLinked() const { return prev != nullptr; }
};

class GameObject : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(GameObject, EditorExtension)
    VIREL_DECLARE_SERIALIZE(GameObject)
    static constexpr int32_t kPersistentTypeID = 1;
    static constexpr int32_t kSerializedVersion = 5;
    static constexpr uint8_t kActiveUnknown = 255;

    enum ActivationState : uint8_t
    {
        kActivating = 1 << 0,
        kActivatingComponents = 1 << 1,
        kDeactivating = 1 << 2,
        kDeactivatingComponents = 1 << 3,
        kBeingDestroyed = 1 << 4,
    };

    explicit GameObject(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~GameObject() override;

    // Class initialiser and cleanup: the two active lists.
    static void InitializeClass();
    static void CleanupClass();
    // The sentinel head of the list of active tagged (true) or untagged objects; null outside
    // the class initialiser's window.
    static GameObjectListNode* GetActiveList(bool tagged);

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    const char* GetName() const override { return m_Name.c_str(); }
    void SetName(const char* name) override;
    void SetHideFlags(uint32_t flags) override;

    // Components.
    size_t GetComponentCount() const { return m_Component.size(); }
    Virel::Component& GetComponentAtIndex(size_t index) const { return *m_Component[index].component; }
    int32_t GetComponentTypeIndexAt(size_t index) const { return m_Component[index].typeIndex; }
    int32_t IndexOfComponent(const Virel::Component* component) const;
    Virel::Component* FindComponentOfType(const TypeRecord* type) const;
    Virel::Component* FindComponentOfExactType(const TypeRecord* type) const;
    template <typename T> T* QueryComponent() const { return static_cast<T*>(FindComponentOfType(T::GetTypeStatic())); }
    template <typename T> T* QueryComponentExact() const
    {
        return static_cast<T*>(FindComponentOfExactType(T::GetTypeStatic()));
    }
    // The first component in the transform classes' range; null without hooks or transform.
    Virel::Component* GetTransformComponent() const;

    // Whether attaching a component also runs its after-load pass. The component rules run
    // that pass themselves, once the component is set up and announced.
    enum AttachAwake : uint8_t
    {
        kAwakeOnAttach,
        kNoAwakeOnAttach,
    };
    void AddComponentInternal(Virel::Component* component, AttachAwake awake = kAwakeOnAttach);
    void InsertComponentFirst(Virel::Component* component, AttachAwake awake = kAwakeOnAttach);
    void FinishAddComponent(Virel::Component* component, AttachAwake awake = kAwakeOnAttach);
    void RemoveComponentAtIndex(size_t index);
    const dynamic_array<ComponentPair>& GetComponentList() const { return m_Component; }
    // Direct access for loading and repairs; the caller restores consistency.
    dynamic_array<ComponentPair>& GetComponentListInternal() { return m_Component; }

    // Activation.
    bool IsActive() const { return m_IsActive != 0; }
    bool IsActiveInHierarchy() const;
    void Activate();
    void Deactivate(DeactivateOperation operation);
    void SetActive(bool active);
    void ActivateAwakeRecursively(DeactivateOperation operation = kNormalDeactivate);
    void RefreshActivationIfKnown();
    void MarkBeingDestroyed();
    bool IsBeingDestroyed() const { return (m_ActivationState & kBeingDestroyed) != 0; }
    uint8_t GetActivationState() const { return m_ActivationState; }
    // Sets the own flag without running activation (loading paths).
    void SetActiveFlagInternal(bool active) { m_IsActive = active ? 1 : 0; }

    uint32_t GetLayer() const { return m_Layer; }
    uint32_t GetLayerMask() const { return 1u << m_Layer; }
    void SetLayer(uint32_t layer);
    uint16_t GetTag() const { return m_Tag; }
    // The lists follow the new tag at the next activation or after-load.
    // An active object moves to the active list of its new tag, so tag searches find it.
    void SetTag(uint16_t tag);

    void CopyFrom(const GameObject& other);
    int32_t GetSceneHandle() const;

    // Messages.
    uint32_t GetSupportedMessages() const { return m_SupportedMessages; }
    void UpdateSupportedMessages();
    void SendMessage(const MessageDescriptor& message, MessageData& data);
    void SendMessage(const MessageDescriptor& message);
    bool WillHandleMessage(const MessageDescriptor& message) const;

    // Walks for the collector of unreferenced assets: every component's instance id.
    void CollectComponentIds(dynamic_array<int32_t>& output) const;

    // Stored form, version 5: "m_Component", "m_Layer", "m_Name", "m_Tag", "m_IsActive". A
    // checked read of version 4 or below takes the component list as "pair" entries ("first",
    // the class id, ignored; "second", the component) and keeps the components that resolve.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    // What a read makes of a stored component reference and of the stored active flag.
    static ComponentPair LoadedComponentPair(Virel::Component* component);
    template <typename TransferFunction> void SetStoredActive(const TransferFunction& transfer, bool isActive);

    struct ActivationQueue;
    void ActivateAwakeRecursivelyInternal(DeactivateOperation operation, ActivationQueue& queue);
    void LinkToActiveList();
    void UnlinkFromActiveList();
    // The transform part of the repair; true when exactly one transform was found.
    bool CheckTransformConsistency();
    void EraseComponentEntry(size_t index);
    const char* ClassNameOfTypeIndex(int32_t typeIndex) const;

    dynamic_array<ComponentPair> m_Component;
    uint32_t m_Layer;
    uint16_t m_Tag;
    uint8_t m_IsActive;
    mutable uint8_t m_IsActiveCached;
    uint8_t m_ActivationState;
    uint32_t m_SupportedMessages;
    InternedString m_Name;
    GameObjectListNode m_ActiveListNode;
};

// One stored entry of the component list.
struct ComponentPairTransferEntry
{
    PPtr<Virel::Component> component;
    static const char* GetTypeString() { return "ComponentPair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(component, "component");
    }
};

// One entry of the component list as data of version 4 and below stores it: the component's
// class id, which reading ignores, and the component.
struct LegacyComponentPairTransferEntry
{
    int32_t classId = 0;
    PPtr<Virel::Component> component;
    static const char* GetTypeString() { return "pair"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(classId, "first");
        transfer.Transfer(component, "second");
    }
};

template <typename TransferFunction> void GameObject::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    if constexpr (ComponentTransferDetail::IsStreamedRead<TransferFunction>::value)
    {
        // The streamed read fills the members straight from the stored form: the stored data
        // has the running version, so no conversion needs the temporary copies below.
        if ((transfer.GetFlags() & kTransferNoComponentLinks) == 0)
        {
            // Only the references are stored; each type index comes from the loaded component.
            StreamedReferenceArray<Virel::Component> components;
            components.Read(transfer);
            components.Resolve(
                transfer,
                [this](size_t count)
                {
                    m_Component.clear();
                    m_Component.reserve(count);
                },
                [this](Virel::Component* component) { m_Component.push_back(LoadedComponentPair(component)); });
        }
        transfer.Transfer(m_Layer, "m_Layer");
        transfer.ReadStringWith([this](const char* name) { m_Name.Create(name, kMemString); });
        transfer.Transfer(m_Tag, "m_Tag");
        bool isActive = false;
        transfer.Transfer(isActive, "m_IsActive");
        SetStoredActive(transfer, isActive);
        return;
    }
    // Only a checked read meets older data; the other transfers never answer true here.
    if ((transfer.GetFlags() & kTransferNoComponentLinks) == 0 && transfer.IsReading() &&
        transfer.IsVersionOlderOrSame(4))
    {
        dynamic_array<LegacyComponentPairTransferEntry> entries(kMemTempAlloc);
        transfer.Transfer(entries, "m_Component");
        m_Component.clear();
        for (const LegacyComponentPairTransferEntry& entry : entries)
            if (Virel::Component* component = ResolveTransferredReference(transfer, entry.component))
                m_Component.push_back(LoadedComponentPair(component));
    }
    else if ((transfer.GetFlags() & kTransferNoComponentLinks) == 0)
    {
        dynamic_array<ComponentPairTransferEntry> entries(GetMemoryLabel());
        if (!transfer.IsReading())
        {
            for (const ComponentPair& pair : m_Component)
                entries.push_back(ComponentPairTransferEntry{PPtr<Virel::Component>(pair.component)});
        }
        transfer.Transfer(entries, "m_Component");
        if (TransferRewritesReferences(transfer))
        {
            // The list is copied out for the transfer, so ids the remap rewrote are stored back
            // here; an entry the remap left alone keeps its component, and one it cleared goes
            // (loading clears references to components it is about to delete as unreadable).
            const size_t count = entries.size() < m_Component.size() ? entries.size() : m_Component.size();
            for (size_t i = count; i-- > 0;)
            {
                ComponentPair& pair = m_Component[i];
                const int32_t oldId = pair.component != nullptr ? pair.component->GetInstanceID() : 0;
                if (entries[i].component.GetInstanceID() == oldId)
                    continue;
                pair.component = entries[i].component.Get();
                if (pair.component == nullptr)
                    m_Component.erase(m_Component.begin() + i);
                else
                    pair.typeIndex = static_cast<int32_t>(pair.component->GetRuntimeTypeIndex());
            }
        }
        else if (transfer.IsReading())
        {
            // Only the references are stored; each type index comes from the loaded component.
            m_Component.clear();
            for (const ComponentPairTransferEntry& entry : entries)
                m_Component.push_back(LoadedComponentPair(ResolveTransferredReference(transfer, entry.component)));
        }
    }
    transfer.Transfer(m_Layer, "m_Layer");
    core::string name(m_Name.c_str());
    transfer.Transfer(name, "m_Name");
    if (transfer.IsReading())
        m_Name.Create(name.c_str(), kMemString);
    transfer.Transfer(m_Tag, "m_Tag");
    bool isActive = m_IsActive != 0;
    transfer.Transfer(isActive, "m_IsActive");
    if (transfer.IsReading())
        SetStoredActive(transfer, isActive);
}

inline ComponentPair GameObject::LoadedComponentPair(Virel::Component* component)
{
    // Only the references are stored; each type index comes from the loaded component.
    return {component != nullptr ? static_cast<int32_t>(component->GetRuntimeTypeIndex()) : 0, component};
}

template <typename TransferFunction> void GameObject::SetStoredActive(const TransferFunction& transfer, bool isActive)
{
    m_IsActive = isActive ? 1 : 0;
    // Data of version 3 or below on an asset is always active.
    if (transfer.IsVersionOlderOrSame(3) && IsPersistent())
        m_IsActive = 1;
}

template <typename TransferFunction> void Virel::Component::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    if ((transfer.GetFlags() & kTransferNoComponentLinks) != 0)
        return;
    PPtr<GameObject> owner(m_GameObject);
    transfer.Transfer(owner, "m_GameObject");
    if (transfer.IsReading() ||
        (TransferRewritesReferences(transfer) &&
         owner.GetInstanceID() != (m_GameObject != nullptr ? m_GameObject->GetInstanceID() : 0)))
        m_GameObject = ResolveTransferredReference(transfer, owner);
}
