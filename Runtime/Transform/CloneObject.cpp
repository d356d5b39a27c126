#include "Runtime/Transform/CloneObject.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/PostLoadOrder.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"
#include "Runtime/Transform/TransformHierarchy.h"

#include <algorithm>
#include <cstddef>

namespace
{
// Constant-initialised; installed by the script bridge at start-up.

const size_t kReservedRemapEntries = 64;

// The copy leaves out the links between game objects and components (the structural copy made
// them) and runs no script serialization callback. The read passes on one more bit, which marks
// the read of a clone's copy for the streamed read.
const uint32_t kCloneReadMarker = 0x10000000u;
const uint32_t kCloneWriteFlags = kTransferNoComponentLinks;
const uint32_t kCloneReadFlags = kTransferNoComponentLinks | kTransferNoScriptCallbacks | kCloneReadMarker;
const uint32_t kCloneRemapFlags = kTransferNoComponentLinks | kTransferNoScriptCallbacks;

const char kCloneSuffix[] = "(Clone)";

// Per-slot scratch: on the stack while small, otherwise under TempAlloc. Null data when the
// allocation failed.
template <typename T, size_t StackCount> class SlotScratch
{
public:
    explicit SlotScratch(size_t count) : m_Data(m_Stack)
    {
        if (count >= StackCount)
            m_Data = static_cast<T*>(VIREL_MALLOC_ALIGNED(kMemTempAlloc, sizeof(T) * count, alignof(T)));
    }
    ~SlotScratch()
    {
        if (m_Data != nullptr && m_Data != m_Stack)
            VIREL_FREE(kMemTempAlloc, m_Data);
    }
    SlotScratch(const SlotScratch&) = delete;
    SlotScratch& operator=(const SlotScratch&) = delete;

    bool IsValid() const { return m_Data != nullptr; }
    T& operator[](size_t index) { return m_Data[index]; }

private:
    T m_Stack[StackCount];
    T* m_Data;
};

const CloneRemapEntry* FindEntry(const CloneRemapTable& table, int32_t sourceId)
{
    const CloneRemapEntry* end = table.data() + table.size();
    const CloneRemapEntry* found = std::lower_bound(
        table.data(), end, sourceId, [](const CloneRemapEntry& entry, int32_t id) { return entry.sourceId < id; });
    return found != end && found->sourceId == sourceId ? found : nullptr;
}

void AppendEntry(CloneRemapTable& table, const Object& source, const Object* clone)
{
    table.push_back(CloneRemapEntry{source.GetInstanceID(), clone != nullptr ? clone->GetInstanceID() : 0});
}

// A new registered object of the source's own class; the caller holds the creation lock.
Object* ProduceEmptyClone(Object& source)
{
    const TypeRecord* type = source.GetType();
    Object* clone = Object::CreateByType(type, type, 0, kMemBaseObject, kCreateObjectDefaultNoLock);
    if (clone != nullptr && clone->IsScriptComponent() && GetCloneObjectHooks().copyScriptToEmptyClone != nullptr)
        GetCloneObjectHooks().copyScriptToEmptyClone(source, *clone);
    return clone;
}

// A new game object with the source's layer, tag, active flag and name and an empty clone of each
// of its components in the same order. A component whose class cannot be created is left out of
// the list, so the list never holds a null. Answers the clone's transform (null without one).
Transform* CloneGameObjectShell(GameObject& source, CloneRemapTable& table)
{
    const TypeRecord* type = GameObject::GetTypeStatic();
    GameObject* clone =
        static_cast<GameObject*>(Object::CreateByType(type, type, 0, kMemBaseObject, kCreateObjectDefaultNoLock));
    AppendEntry(table, source, clone);
    if (clone == nullptr)
        return nullptr;
    clone->CopyFrom(source);
    dynamic_array<ComponentPair>& components = clone->GetComponentListInternal();
    components.reserve(source.GetComponentCount());
    for (const ComponentPair& pair : source.GetComponentList())
    {
        if (pair.component == nullptr)
            continue;
        Object* component = ProduceEmptyClone(*pair.component);
        AppendEntry(table, *pair.component, component);
        if (component == nullptr)
            continue;
        Virel::Component* clonedComponent = static_cast<Virel::Component*>(component);
        components.push_back(ComponentPair{static_cast<int32_t>(component->GetRuntimeTypeIndex()), clonedComponent});
        clonedComponent->SetGameObjectInternal(clone);
    }
    return clone->QueryComponent<Transform>();
}

// Binds every clone from `first` along the chain to its slot and father, and gives it the
// children of its source in the source's order.
void RebindClonedTransforms(TransformHierarchy* hierarchy, Transform* const* sourceOfSlot,
                            const TransformHierarchy* sourceHierarchy, const int32_t* slotOfSource, int32_t first)
{
    for (int32_t slot = first; slot != -1; slot = hierarchy->m_Next[slot])
    {
        Transform* clone = hierarchy->m_Transforms[slot];
        if (clone == nullptr)
            continue;
        clone->SetHierarchyBinding(hierarchy, slot);
        const int32_t parent = hierarchy->m_Parent[slot];
        clone->SetFatherInternal(parent == -1 ? nullptr : hierarchy->m_Transforms[parent]);
        Transform::TransformList& children = clone->GetChildrenInternal();
        children.clear();
        const Transform* source = sourceOfSlot[slot];
        if (source == nullptr)
            continue;
        children.reserve(source->GetChildCount());
        for (const Transform* child : source->GetChildren())
        {
            if (child == nullptr || child->GetHierarchy() != sourceHierarchy ||
                !TransformHierarchy::IsSlotUsed(sourceHierarchy, child->GetSlot()))
                continue;
            const int32_t childSlot = slotOfSource[child->GetSlot()];
            if (childSlot != -1 && hierarchy->m_Transforms[childSlot] != nullptr)
                children.push_back(hierarchy->m_Transforms[childSlot]);
        }
    }
}

// Copies the subtree of source structurally: below parent (its last child, in the parent's
// storage) or into storage of its own, with a new game object and empty component clones for
// every transform of the subtree.
void CloneTransformHierarchy(Transform& source, Transform* parent, CloneRemapTable& table)
{
    source.EnsureHierarchy();
    if (parent != nullptr)
        parent->EnsureHierarchy();
    if (source.GetHierarchy() == nullptr || (parent != nullptr && parent->GetHierarchy() == nullptr))
    {
        ErrorStringMsg("CloneObject: the transform of '%s' or its new parent has no storage; nothing is cloned.",
                       source.GetName());
        return;
    }
    const uint32_t count = source.GetHierarchy()->m_DeepChildCount[source.GetSlot()];

    TransformHierarchy* destination = nullptr;
    int32_t parentSlot = -1;
    if (parent != nullptr)
    {
        // Growing moves the parent's slots (and the source's, when they share the storage); the
        // owners are told, so both are read again afterwards.
        TransformHierarchy::EnsureCapacity(parent->GetHierarchy(), count);
        destination = parent->GetHierarchy();
        parentSlot = parent->GetSlot();
        if (destination->m_Capacity < destination->GetUsedCount() + count)
        {
            ErrorStringMsg("CloneObject: no room for %u transforms below '%s'; nothing is cloned.", count,
                           parent->GetName());
            return;
        }
    }
    else
    {
        destination = TransformHierarchy::Create(count, kMemTransform);
        if (destination == nullptr)
            return;
    }
    TransformHierarchy* const sourceHierarchy = source.GetHierarchy();
    const int32_t sourceSlot = source.GetSlot();

    SlotScratch<Transform*, 250> sourceOfSlot(destination->m_Capacity);
    SlotScratch<int32_t, 500> slotOfSource(sourceHierarchy->m_Capacity);
    if (!sourceOfSlot.IsValid() || !slotOfSource.IsValid())
    {
        ErrorStringMsg("CloneObject: no memory to clone the %u transforms of '%s'.", count, source.GetName());
        if (parent == nullptr)
            TransformHierarchy::Destroy(destination);
        return;
    }
    for (uint32_t i = 0; i < sourceHierarchy->m_Capacity; ++i)
        slotOfSource[i] = -1;

    const TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    const uint64_t hasChanged = dispatch != nullptr ? dispatch->GetHasChangedMask() : 0;
    int32_t first = 0;
    int32_t last = static_cast<int32_t>(count) - 1;
    if (parent != nullptr)
    {
        TransformHierarchy::CopySubtreeToFreeSlots(sourceHierarchy, sourceSlot, destination, first, last, hasChanged,
                                                   true);
        if (first == -1)
            return;
    }
    else
        TransformHierarchy::CopySubtreeCompact(sourceHierarchy, sourceSlot, destination, hasChanged, true);
    destination->m_CombinedChangedMask |= hasChanged;

    // The copied slots still name the source transforms as owners; walking both chains side by
    // side pairs each new slot with its source slot.
    {
        int32_t s = sourceSlot;
        int32_t d = first;
        for (uint32_t i = 0; i < count; ++i, s = sourceHierarchy->m_Next[s], d = destination->m_Next[d])
        {
            sourceOfSlot[d] = sourceHierarchy->m_Transforms[s];
            slotOfSource[s] = d;
        }
    }

    for (int32_t d = first; d != -1; d = destination->m_Next[d])
    {
        Transform* sourceTransform = sourceOfSlot[d];
        Transform* clone = nullptr;
        if (sourceTransform != nullptr)
        {
            if (GameObject* gameObject = sourceTransform->GetGameObjectPtr())
                clone = CloneGameObjectShell(*gameObject, table);
            else
            {
                Object* loose = ProduceEmptyClone(*sourceTransform);
                AppendEntry(table, *sourceTransform, loose);
                clone = static_cast<Transform*>(loose);
            }
        }
        destination->m_Transforms[d] = clone;
    }

    {
        int32_t s = sourceSlot;
        int32_t d = first;
        for (uint32_t i = 0; i < count; ++i, s = sourceHierarchy->m_Next[s], d = destination->m_Next[d])
            destination->m_Parent[d] = i == 0 ? parentSlot : slotOfSource[sourceHierarchy->m_Parent[s]];
    }

    RebindClonedTransforms(destination, &sourceOfSlot[0], sourceHierarchy, &slotOfSource[0], first);

    if (parent != nullptr)
    {
        if (Transform* root = destination->m_Transforms[first])
            parent->GetChildrenInternal().push_back(root);
        const int32_t after = TransformHierarchy::GetLastDescendantSlot(destination, parentSlot);
        TransformHierarchy::LinkAfter(destination, after, first, last);
        TransformHierarchy::AddToDeepCounts(destination, parentSlot, static_cast<int32_t>(count));
        // The parent and its ancestors have new descendants, as after a reparenting.
        if (TransformHierarchyChangeDispatch* structure = GetTransformHierarchyChangeDispatch())
            structure->DispatchSelfAndAncestors(destination, parentSlot, kHierarchyChangeChildren);
    }
    if (TransformChangeDispatch* values = GetTransformChangeDispatch())
        values->QueueHierarchy(destination);
}

// Phase 1: the empty clones and the sorted table.
void CollectAndCreateClones(Object& source, Transform* parent, CloneRemapTable& table)
{
    table.reserve(kReservedRemapEntries);
    LockObjectCreation();
    GameObject* gameObject = nullptr;
    if (source.Is<GameObject>())
        gameObject = static_cast<GameObject*>(&source);
    else if (source.Is<Virel::Component>())
        gameObject = static_cast<Virel::Component&>(source).GetGameObjectPtr();
    if (gameObject != nullptr)
    {
        if (Transform* transform = gameObject->QueryComponent<Transform>())
            CloneTransformHierarchy(*transform, parent, table);
        else
            CloneGameObjectShell(*gameObject, table);
    }
    else
        AppendEntry(table, source, ProduceEmptyClone(source));
    UnlockObjectCreation();
    std::sort(table.begin(), table.end(),
              [](const CloneRemapEntry& a, const CloneRemapEntry& b) { return a.sourceId < b.sourceId; });
}

// Phase 2: the stored state of every clone but game objects and plain transforms, whose state
// the structural copy already holds.
void CopyClonedState(CloneRemapTable& table)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    RemapFunctorTempRemapTable functor(table);
    RemapTransfer remap(kCloneRemapFlags, &functor, true);
    for (size_t i = 0; i < table.size(); ++i)
    {
        const CloneRemapEntry entry = table[i];
        Object* source = PPtr<Object>::Resolve(entry.sourceId);
        if (source == nullptr)
            continue;
        const TypeRecord* type = source->GetType();
        if (type == Transform::GetTypeStatic() || type == GameObject::GetTypeStatic())
            continue;
        Object* clone = Object::IDToPointer(entry.cloneId);
        if (clone == nullptr)
            continue;

        {
            BinaryWriteTransfer write(kCloneWriteFlags);
            write.GetCursor().Open(writer);
            source->VirtualTransferWrite(write);
            write.GetCursor().Finish();
        }
        {
            MemoryCacherReadBlocks reader(writer.GetBlocks(), writer.GetFileLength(),
                                          BlockMemoryCacheWriter::kBlockSize);
            BinaryReadTransfer read(kCloneReadFlags);
            read.GetCursor().Open(reader, 0, writer.GetFileLength());
            clone->VirtualTransferRead(read);
            read.GetCursor().Close();
            if (read.HasError())
                ErrorStringMsg("CloneObject: the copy of '%s' (%s) could not be read back completely.",
                               source->GetName(), source->GetClassName());
        }
        clone->VirtualTransferRemap(remap);
    }
}

void AppendCloneSuffix(Object& result)
{
    core::string name(result.GetName(), kMemTempAlloc);
    name += kCloneSuffix;
    result.SetName(name.c_str());
}

struct AfterLoadItem
{
    int32_t kind;
    // The clone's id; the execution order counts for script components only.
    PostLoadScriptOrder order;
};

Transform* PlacementTransformOf(Object& clone)
{
    if (clone.Is<GameObject>())
        return static_cast<GameObject&>(clone).QueryComponent<Transform>();
    if (clone.Is<Virel::Component>())
    {
        if (GameObject* gameObject = static_cast<Virel::Component&>(clone).GetGameObjectPtr())
            return gameObject->QueryComponent<Transform>();
    }
    return nullptr;
}
} // namespace

int32_t RemapFunctorTempRemapTable::GenerateInstanceID(int32_t instanceId, uint32_t /*metaFlags*/)
{
    const CloneRemapEntry* entry = FindEntry(m_Table, instanceId);
    return entry != nullptr ? entry->cloneId : instanceId;
}

VIREL_DEFINE_HOOK_TABLE(CloneObjectHooks, kHookTableRequired, VIREL_HOOK_SLOT(copyScriptToEmptyClone))

Object* CloneObjectImpl(Object* source, Transform* parent, CloneRemapTable& table)
{
    if (source == nullptr)
    {
        ErrorString("CloneObject: the object to clone is null.");
        return nullptr;
    }
    CollectAndCreateClones(*source, parent, table);
    CopyClonedState(table);
    const CloneRemapEntry* entry = FindEntry(table, source->GetInstanceID());
    return entry != nullptr ? Object::IDToPointer(entry->cloneId) : nullptr;
}

void CloneObjectAwake(Object*& result, CloneRemapTable& table)
{
    int32_t resultId = result != nullptr ? result->GetInstanceID() : 0;
    int32_t gameObjectId = 0;
    if (result != nullptr && result->Is<Transform>())
    {
        if (GameObject* gameObject = static_cast<Transform*>(result)->GetGameObjectPtr())
            gameObjectId = gameObject->GetInstanceID();
    }

    const PostLoadKindClasses classes = PostLoadKindClasses::Find();
    dynamic_array<AfterLoadItem> items(kMemTempAlloc);
    items.reserve(table.size());
    for (size_t i = 0; i < table.size(); ++i)
    {
        Object* clone = Object::IDToPointer(table[i].cloneId);
        if (clone == nullptr)
            continue;
        clone->SetHideFlags(0);
        const TypeRecord* type = clone->GetType();
        const int32_t kind = GetPostLoadKind(type, classes);
        const int32_t instanceId = clone->GetInstanceID();
        const int32_t order = kind == kPostLoadScripts ? GetPostLoadExecutionOrder(instanceId, type) : 0;
        items.push_back(AfterLoadItem{kind, PostLoadScriptOrder{order, instanceId}});
    }
    // Group by group; inside a group the table's order, except for the script order of scripts.
    std::stable_sort(items.begin(), items.end(),
                     [](const AfterLoadItem& a, const AfterLoadItem& b)
                     {
                         if (a.kind != b.kind)
                             return a.kind < b.kind;
                         return a.kind == kPostLoadScripts && PostLoadScriptRunsBefore(a.order, b.order);
                     });
    for (size_t i = 0; i < items.size(); ++i)
    {
        // An earlier call may have destroyed a later clone.
        if (Object* clone = Object::IDToPointer(items[i].order.instanceId))
            clone->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    }

    if (gameObjectId != 0)
    {
        Object* gameObject = Object::IDToPointer(gameObjectId);
        result = gameObject != nullptr && gameObject->Is<GameObject>()
                     ? static_cast<GameObject*>(gameObject)->QueryComponent<Transform>()
                     : nullptr;
        return;
    }
    result = resultId != 0 ? Object::IDToPointer(resultId) : nullptr;
}

Object* CloneObject(Object* source)
{
    if (source == nullptr)
    {
        ErrorString("CloneObject: the object to clone is null.");
        return nullptr;
    }
    CloneRemapTable table(kMemTempAlloc);
    Object* result = CloneObjectImpl(source, nullptr, table);
    if (result != nullptr)
        AppendCloneSuffix(*result);
    CloneObjectAwake(result, table);
    return result;
}

Object* CloneObjectWithTransform(Object* source, Transform* parent, const Vector3f& position,
                                 const Quaternionf& rotation, CloneRemapTable& table)
{
    Object* result = CloneObjectImpl(source, parent, table);
    if (result == nullptr)
        return nullptr;
    AppendCloneSuffix(*result);
    if (Transform* transform = PlacementTransformOf(*result))
    {
        // The copied fields of a rect element reach its storage only through its default
        // after-load, which rewrites the local values: it runs first so as not to undo the placement.
        if (transform->GetType() == UI::RectTransform::GetTypeStatic())
            transform->AwakeFromLoad(kDefaultAwakeFromLoad);
        transform->SetPosition(position);
        transform->SetRotation(rotation);
    }
    return result;
}
