/*
 * Keeps the process-wide map from instance ids to live objects and carries objects through their
 * life around it: creation by a type record's factory, id assignment, registration, lookup, event
 * callbacks and deletion. InitializeObjectRuntime has to run first; before it, and after
 * CleanupObjectRuntime, registration is refused and id lookups in the map find nothing. Code that
 * needs both locks takes the creation mutex first and the table lock inside it. Deletion notifies
 * callbacks, leaves the map, cleans up, drops the managed handle and then runs the destructor. Ids
 * that are not in the map can be passed on to the persistent object hooks.
 */
#include "Runtime/Objects/Object.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/PoolAllocator.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/ReadWriteLock.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/ObjectsLibrary.h"
#include "Runtime/Objects/PersistentObjectHooks.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <algorithm>
#include <atomic>
#include <utility>

namespace
{
typedef core::hash_map<int32_t, Object*, core::hash<int32_t>, std::equal_to<int32_t>, kMemSTL> InstanceIdTable;

// The instance-id map and what guards it. The mutex serialises registration and deletion as a
// whole (callers hold it across notifications and destructors); the reader-writer lock guards
// only the table operations, so that lookups from any thread never meet a table that another
// thread is changing, and cost one uncontended shared acquisition.
struct InstanceIdMap
{
    InstanceIdMap() : table(kInstanceIdMapExpectedObjects), eventPool(kMemManager, "EventManager", 32, 4096, 16)
    {
        // These two keys mark empty and erased slots in the table, so no object may be registered
        // with the id -1 or -2.
        table.set_empty_key(-1);
        table.set_deleted_key(-2);
        // The table left to itself shrinks after erasures and would rehash again as the next
        // scene loads; it keeps the size it was made with and only grows.
        table.min_load_factor(0.0f);
    }

    Mutex creationMutex;
    ReadWriteLock tableLock;
    InstanceIdTable table;

    // The pool is not locked by itself; entries are released from whichever thread deletes.
    Mutex eventPoolMutex;
    PoolAllocator eventPool;
};

InstanceIdMap* s_InstanceIdMap = nullptr;
// Grows whenever EraseFromTable reaches the table and once when the map is torn down. An unchanged
// value means that no object left the map in between; a changed one does not prove that a
// particular object did.
std::atomic<uint64_t> s_UnregistrationStamp{1};
InstanceIdCounter s_InstanceIdCounter;
// Delete and DestroySingleObject do not test this flag, so a caller that must respect it asks
// IsImmediateDestroyForbidden first.
bool s_ImmediateDestroyForbidden = false;

// Adds the object under the id it already carries. A refusal is logged and not returned, so the
// object lives on but cannot be found by id.
void InsertIntoTable(Object* object)
{
    if (s_InstanceIdMap == nullptr)
    {
        ErrorString("Objects cannot be registered outside the object runtime's lifetime.");
        return;
    }
    const int32_t id = object->GetInstanceID();
    if (id == 0)
    {
        ErrorString("An object without an instance id cannot be registered.");
        return;
    }
    // Declared outside the block so that the message below is logged after the write lock is
    // released.
    std::pair<InstanceIdTable::iterator, bool> result;
    {
        ReadWriteLock::AutoWriteLock lock(s_InstanceIdMap->tableLock);
        result = s_InstanceIdMap->table.insert(std::make_pair(id, object));
    }
    // insert leaves an existing entry alone and returns it. Registering object A twice under id 7
    // is silent; registering B under 7 afterwards logs the error, and lookups of 7 still give A
    // although B also carries that id.
    if (!result.second && result.first != s_InstanceIdMap->table.end() && result.first->second != object)
        ErrorStringMsg("Instance id %d is already registered to another object; the first one keeps the id.", id);
}

void EraseFromTable(Object* object)
{
    if (s_InstanceIdMap == nullptr || object->GetInstanceID() == 0)
        return;
    ReadWriteLock::AutoWriteLock lock(s_InstanceIdMap->tableLock);
    // The stamp moves under the write lock and ahead of the erase. A thread that sees the new
    // stamp and looks the id up again waits for this lock and then no longer finds the object.
    s_UnregistrationStamp.fetch_add(1, std::memory_order_acq_rel);
    InstanceIdTable::iterator it = s_InstanceIdMap->table.find(object->GetInstanceID());
    // An object that never got into the map (its id was taken) must not unregister the holder.
    if (it != s_InstanceIdMap->table.end() && it->second == object)
        s_InstanceIdMap->table.erase(it);
}

EventCallbackEntry* AllocateEventEntry()
{
    if (s_InstanceIdMap == nullptr)
        return nullptr;
    ScopedMutexLock lock(s_InstanceIdMap->eventPoolMutex);
    return static_cast<EventCallbackEntry*>(s_InstanceIdMap->eventPool.AllocateBlock());
}

// Drops one count and returns the block to the pool at zero. The object's list holds one count on
// an entry, and each notification walk in progress holds one more.
void ReleaseEventEntry(EventCallbackEntry* entry)
{
    if (__atomic_sub_fetch(&entry->referenceCount, 1, __ATOMIC_SEQ_CST) != 0)
        return;
    // The pool is a member of the map, so after shutdown there is nothing to return the block to.
    if (s_InstanceIdMap == nullptr)
        return;
    ScopedMutexLock lock(s_InstanceIdMap->eventPoolMutex);
    s_InstanceIdMap->eventPool.Deallocate(entry);
}
} // namespace

TypeRecord Object::s_TypeRecord = {};

// Object is the root of the hierarchy: it has no base record, and being abstract it has no factory
// either.
void Object::RegisterClassType(TypeRegistry& registry, const TypeCallbacks& callbacks)
{
    ObjectRegistrationDetail::RegisterClass(registry, &s_TypeRecord, nullptr, nullptr, "Object", "", kPersistentTypeID,
                                            static_cast<int32_t>(sizeof(Object)), true, callbacks);
}

VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(EditorExtension, "", 18)

EditorExtension::~EditorExtension() = default;

void ObjectRegistrationDetail::RegisterClass(TypeRegistry& registry, TypeRecord* record, TypeRecord* base,
                                             ObjectFactoryFunction factory, const char* className,
                                             const char* classNamespace, int32_t persistentTypeID, int32_t size,
                                             bool isAbstract, const TypeCallbacks& callbacks)
{
    TypeRegistrationDesc desc;
    desc.init.base = base;
    // An abstract class is registered without a factory even if one was passed in, which is what
    // makes CreateByType refuse it.
    desc.init.factory = isAbstract ? nullptr : factory;
    desc.init.className = className;
    desc.init.classNamespace = classNamespace;
    desc.init.persistentTypeID = persistentTypeID;
    desc.init.size = size;
    desc.init.runtimeTypeIndex = kUndefinedRuntimeTypeIndex;
    desc.init.descendantCount = 0;
    desc.init.isAbstract = isAbstract ? 1 : 0;
    desc.type = record;
    desc.callbacks = callbacks;
    registry.RegisterType(desc);
}

// The registry and the map are each made only if absent, so a second call changes nothing. A
// registry that was installed earlier is kept as it is and does not get the Object record or the
// pseudo types here.
void InitializeObjectRuntime(void*)
{
    if (GetTypeRegistry() == nullptr)
    {
        TypeRegistry* registry = VIREL_NEW(TypeRegistry, kMemBaseObject)();
        SetTypeRegistry(registry);
        Object::RegisterClassType(*registry);
        registry->RegisterPseudoTypes();
    }
    if (s_InstanceIdMap == nullptr)
        s_InstanceIdMap = VIREL_NEW(InstanceIdMap, kMemBaseObject)();
}

// Objects still in the map are counted in a warning but not destroyed. The installed registry is
// deleted here whoever set it, so it must have been allocated under kMemBaseObject.
void CleanupObjectRuntime(void*)
{
    if (s_InstanceIdMap != nullptr)
    {
        if (!s_InstanceIdMap->table.empty())
            WarningStringMsg("%u objects were still registered when the object runtime shut down.",
                             static_cast<unsigned>(s_InstanceIdMap->table.size()));
        // Moved before the map goes, so that a pointer cached under an older stamp does not pass
        // for a current one after shutdown.
        s_UnregistrationStamp.fetch_add(1, std::memory_order_acq_rel);
        VIREL_DELETE(s_InstanceIdMap, kMemBaseObject);
        s_InstanceIdMap = nullptr;
    }
    if (TypeRegistry* registry = GetTypeRegistry())
    {
        // Withdrawn before the delete, so GetTypeRegistry does not hand out a registry that is
        // being destroyed.
        SetTypeRegistry(nullptr);
        VIREL_DELETE(registry, kMemBaseObject);
    }
}

size_t GetInstanceIdMapBucketCount()
{
    if (s_InstanceIdMap == nullptr)
        return 0;
    ReadWriteLock::AutoReadLock lock(s_InstanceIdMap->tableLock);
    return s_InstanceIdMap->table.bucket_count();
}

// The uses below test a slot for null before calling it; without the hook they report the object
// as not found or do nothing.
VIREL_DEFINE_HOOK_TABLE(PersistentObjectHooks, kHookTableRequired, VIREL_HOOK_SLOT(makeObjectUnpersistent),
                        VIREL_HOOK_SLOT(loadObjectByInstanceId), VIREL_HOOK_SLOT(findOrReadObjectThreaded),
                        VIREL_HOOK_SLOT(findObjectBeingLoaded), VIREL_HOOK_SLOT(isInstanceIdLoadable))

Object::Object(MemoryLabel label, ObjectCreationMode /*mode*/)
    : m_InstanceID(0), m_Flags(0xffe00000u | (static_cast<uint32_t>(label) & kMemoryLabelMask)), m_EventIndex(nullptr)
{
}

Object::~Object() = default;

const TypeRecord* Object::GetTypeVirtual() const
{
    return &s_TypeRecord;
}

// Keeps the low seven bits of the argument and drops the rest, so 0x85 is stored as 0x05 and
// cannot spill into the neighbouring fields of m_Flags.
void Object::SetHideFlags(uint32_t flags)
{
    m_Flags = (m_Flags & ~kHideFlagsMask) | ((flags & 0x7fu) << kHideFlagsShift);
}

void Object::SetIsPersistent(bool persistent)
{
    if (persistent)
        m_Flags |= kPersistentBit;
    else
        m_Flags &= ~kPersistentBit;
}

// Holds the managed wrapper through a strong handle; null clears it. Replacing a wrapper goes
// through the clearing path first, so the old wrapper also loses its native pointer.
void Object::SetCachedScriptingObject(void* managedObject)
{
    if (managedObject != nullptr)
    {
        // Taking a new handle over an old one would leak the old handle.
        if (m_ManagedHandle.HasHandle())
            SetCachedScriptingObject(nullptr);
        m_ManagedHandle.AcquireStrong(static_cast<OzmirtObject*>(managedObject));
        return;
    }
    if (!m_ManagedHandle.HasHandle())
        return;
    const ManagedHandleFunctions* functions = &GetManagedHandleFunctions();
    // The wrapper may outlive this object, so its native pointer is cleared while the handle can
    // still resolve it; after Release it could not be reached from here.
    if (OzmirtObject* wrapper = m_ManagedHandle.Resolve())
        if (functions->clearWrapperNativePointer != nullptr)
            functions->clearWrapperNativePointer(wrapper);
    m_ManagedHandle.Release();
}

// Object has no serialized fields, so a class that overrides none of these transfers nothing.
void Object::VirtualTransferWrite(BinaryWriteTransfer&) {}
void Object::VirtualTransferRead(BinaryReadTransfer&) {}
void Object::VirtualTransferRemap(RemapTransfer&) {}
void Object::VirtualTransferTypeTree(TypeTreeTransfer&) {}
void Object::VirtualTransferCheckedRead(CheckedReadTransfer&) {}

void Object::SetRuntimeTypeFromRecord()
{
    uint32_t index = GetTypeVirtual()->runtimeTypeIndex;
    // Without this limit a larger index could lose its upper bits in the shift below and pass for
    // another class.
    if (index >= kUnregisteredRuntimeType)
        index = kUnregisteredRuntimeType;
    m_Flags = (m_Flags & ((1u << kRuntimeTypeShift) - 1)) | (index << kRuntimeTypeShift);
}

int32_t Object::NewInstanceId()
{
    return s_InstanceIdCounter.Next();
}

void Object::AllocateInstanceIdAndRegister(Object* object)
{
    LockObjectCreation();
    AllocateInstanceIdAndRegisterNoLock(object);
    UnlockObjectCreation();
}

// The caller holds the creation lock. Id and runtime type are set before the insert because other
// threads can find the object, and ask for its type, as soon as it is in the table.
void Object::AllocateInstanceIdAndRegisterNoLock(Object* object)
{
    object->m_InstanceID = NewInstanceId();
    object->SetRuntimeTypeFromRecord();
    InsertIntoTable(object);
}

// Expects the instance id and the runtime type to be set already, as CreateByType does before
// calling it.
void Object::RegisterInstanceId(Object* object)
{
    LockObjectCreation();
    InsertIntoTable(object);
    UnlockObjectCreation();
}

// The counterpart of RegisterInstanceId for a caller that already holds the creation lock.
void Object::InsertIntoInstanceIdMap(Object* object)
{
    InsertIntoTable(object);
}

// Completes an object that carries an id but is not in the map yet. It takes no creation lock, so
// the caller has to hold it.
void Object::SetTypeAndRegister(Object* object)
{
    object->SetRuntimeTypeFromRecord();
    InsertIntoTable(object);
}

// Returns null for a null type or one without a factory. With id 42, kCreateObjectDefault
// registers under the creation lock, kCreateObjectDefaultNoLock relies on the caller's lock, and
// any other mode sets id and type but leaves registration to the caller. With id 0 a new id is
// taken and the object is registered whatever the mode.
Object* Object::CreateByType(const TypeRecord* requestedBase, const TypeRecord* type, int32_t instanceId,
                             MemoryLabel label, ObjectCreationMode mode)
{
    if (type == nullptr || type->factory == nullptr)
        return nullptr;
    Object* object = type->factory(label, mode);
    if (object == nullptr)
        return nullptr;

    if (instanceId != 0)
    {
        object->m_InstanceID = instanceId;
        object->SetRuntimeTypeFromRecord();
        if (mode == kCreateObjectDefault)
            RegisterInstanceId(object);
        else if (mode == kCreateObjectDefaultNoLock)
            InsertIntoInstanceIdMap(object);
    }
    else if (mode == kCreateObjectDefaultNoLock)
        AllocateInstanceIdAndRegisterNoLock(object);
    else
        AllocateInstanceIdAndRegister(object);

    if (requestedBase != nullptr && !object->IsDerivedFrom(requestedBase))
    {
        object->Reset();
        Delete(object);
        return nullptr;
    }
    return object;
}

Object* Object::Produce(int32_t persistentTypeID, int32_t instanceId, MemoryLabel label, ObjectCreationMode mode)
{
    TypeRegistry* registry = GetTypeRegistry();
    if (registry == nullptr)
        return nullptr;
    // A null record from the lookup needs no test here, since CreateByType returns null for it.
    return CreateByType(&s_TypeRecord, registry->FindByPersistentId(persistentTypeID), instanceId, label, mode);
}

// The list is detached first, so the object does not point at entries that may already be back in
// the pool. For the same reason next is read before the entry is released.
void Object::ReleaseEventList(Object* object)
{
    EventCallbackEntry* entry = object->m_EventIndex;
    object->m_EventIndex = nullptr;
    while (entry != nullptr)
    {
        EventCallbackEntry* next = entry->next;
        ReleaseEventEntry(entry);
        entry = next;
    }
}

// The caller holds the creation lock, also while the callbacks run. Callbacks still find the
// object registered under its id. The erase needs that id, so it is zeroed later;
// MainThreadCleanup still sees the id, but a lookup of it no longer gives the object.
void Object::UnregisterForDeletion(Object* object)
{
    if (object->m_EventIndex != nullptr)
    {
        NotifyEventCallbacks(object, kObjectEventWillDestroy);
        ReleaseEventList(object);
    }
    EraseFromTable(object);
    object->MainThreadCleanup();
    object->m_InstanceID = 0;
    if (object->m_ManagedHandle.HasHandle())
        object->SetCachedScriptingObject(nullptr);
}

void Object::DestructAndFree(Object* object)
{
    // The label is stored in the object's own flags, so it must be read before the destructor ends
    // the object's life.
    const MemoryLabel label = object->GetMemoryLabel();
    object->~Object();
    FreeWithLabel(object, label);
}

// Has to run before UnregisterForDeletion, which zeroes the id that the hook is given.
static void ForgetPersistentLocation(Object* object)
{
    if (!object->IsPersistent())
        return;
    const PersistentObjectHooks* hooks = &GetPersistentObjectHooks();
    if (hooks->makeObjectUnpersistent != nullptr)
        hooks->makeObjectUnpersistent(object->GetInstanceID());
    object->SetIsPersistent(false);
}

void Object::Delete(Object* object)
{
    if (object == nullptr)
        return;
    // Done before Delete takes the creation lock, so the hook does not run under a lock taken
    // here.
    ForgetPersistentLocation(object);
    LockObjectCreation();
    DeleteNoLock(object);
    UnlockObjectCreation();
}

// The caller holds the creation lock. The persistent location is not forgotten here, so for a
// persistent object the caller has to see to that beforehand.
void Object::DeleteNoLock(Object* object)
{
    if (object == nullptr)
        return;
    UnregisterForDeletion(object);
    DestructAndFree(object);
}

// First half of a batched deletion. Afterwards the object is out of the map with id 0, but its
// memory stays valid until DestroyBatched. Like DeleteNoLock, it leaves the persistent location
// alone.
void Object::UnregisterForBatchedDestroy(Object* object)
{
    if (object == nullptr)
        return;
    LockObjectCreation();
    UnregisterForDeletion(object);
    UnlockObjectCreation();
}

// Second half, run without the creation lock. Calling it before UnregisterForBatchedDestroy would
// leave the map pointing at freed memory.
void Object::DestroyBatched(Object* object)
{
    if (object == nullptr)
        return;
    DestructAndFree(object);
}

void DestroySingleObject(Object* object)
{
    Object::Delete(object);
}

Object* Object::IDToPointer(int32_t instanceId)
{
    if (instanceId == 0 || s_InstanceIdMap == nullptr)
        return nullptr;
    // The lock covers the lookup alone; it does not keep the object alive once the pointer has
    // been returned.
    ReadWriteLock::AutoReadLock lock(s_InstanceIdMap->tableLock);
    InstanceIdTable::const_iterator it = s_InstanceIdMap->table.find(instanceId);
    return it != s_InstanceIdMap->table.end() ? it->second : nullptr;
}

// One shared lock covers the batch, so the results reflect a single state of the table, which
// separate IDToPointer calls would not guarantee. Every output slot is written: ids 0 and 5 with 5
// registered give null and the object.
void Object::IDsToPointers(const int32_t* instanceIds, size_t count, Object** out)
{
    if (s_InstanceIdMap == nullptr)
    {
        for (size_t i = 0; i < count; ++i)
            out[i] = nullptr;
        return;
    }
    ReadWriteLock::AutoReadLock lock(s_InstanceIdMap->tableLock);
    for (size_t i = 0; i < count; ++i)
    {
        InstanceIdTable::const_iterator it =
            instanceIds[i] != 0 ? s_InstanceIdMap->table.find(instanceIds[i]) : s_InstanceIdMap->table.end();
        out[i] = it != s_InstanceIdMap->table.end() ? it->second : nullptr;
    }
}

// Read the stamp before looking up a pointer to cache. If it is read afterwards, an erase between
// the two goes unnoticed.
uint64_t Object::GetUnregistrationStamp()
{
    return s_UnregistrationStamp.load(std::memory_order_acquire);
}

Object* Object::LoadByInstanceId(int32_t instanceId)
{
    // Ids of 0 and below do not reach the hook, so -12 gives null without a load attempt.
    if (instanceId <= 0 || GetPersistentObjectHooks().loadObjectByInstanceId == nullptr)
        return nullptr;
    return GetPersistentObjectHooks().loadObjectByInstanceId(instanceId);
}

// Both branches try the map first and differ in the fallback: the threaded hook is also given
// negative ids, while LoadByInstanceId turns them away.
Object* Object::ResolveWithThreadedLoad(int32_t instanceId, bool threaded)
{
    if (instanceId == 0)
        return nullptr;
    if (threaded)
    {
        // Registered objects are found without the persistent manager's locks.
        if (Object* object = IDToPointer(instanceId))
            return object;
        if (GetPersistentObjectHooks().findOrReadObjectThreaded != nullptr)
            return GetPersistentObjectHooks().findOrReadObjectThreaded(instanceId);
        return nullptr;
    }
    if (Object* object = IDToPointer(instanceId))
        return object;
    return LoadByInstanceId(instanceId);
}

// With bit 0 of flags clear, a missing object is loaded. With it set, only the map and the
// findObjectBeingLoaded hook are asked.
Object* Object::FindIfLoadedOrLoading(int32_t instanceId, uint32_t flags)
{
    if ((flags & 1u) == 0)
        return ResolveWithThreadedLoad(instanceId, false);
    if (instanceId == 0)
        return nullptr;
    // Taking the creation lock waits for a registration or deletion in progress, so the lookup
    // does not return an object halfway through its removal. It is released before the hook is
    // called.
    LockObjectCreation();
    Object* object = IDToPointer(instanceId);
    UnlockObjectCreation();
    if (object == nullptr && GetPersistentObjectHooks().findObjectBeingLoaded != nullptr)
        object = GetPersistentObjectHooks().findObjectBeingLoaded(instanceId);
    return object;
}

// Zeroes in place the ids whose objects are in the map and leaves the others in position: 5 and 9
// with 5 registered become 0 and 9.
void Object::ClearIdsAlreadyLoaded(int32_t* ids, size_t count)
{
    if (s_InstanceIdMap == nullptr)
        return;
    ReadWriteLock::AutoReadLock lock(s_InstanceIdMap->tableLock);
    for (size_t i = 0; i < count; ++i)
    {
        if (ids[i] == 0)
            continue;
        InstanceIdTable::const_iterator it = s_InstanceIdMap->table.find(ids[i]);
        if (it != s_InstanceIdMap->table.end() && it->second != nullptr)
            ids[i] = 0;
    }
}

bool Object::IsObjectAvailable(int32_t instanceId)
{
    if (IDToPointer(instanceId) != nullptr)
        return true;
    if (instanceId == 0 || GetPersistentObjectHooks().isInstanceIdLoadable == nullptr)
        return false;
    return GetPersistentObjectHooks().isInstanceIdLoadable(instanceId);
}

// Appends to output and leaves its earlier elements alone. The whole table is walked however few
// objects match, and without sort they come in table order.
void Object::CollectObjectsOfType(const TypeRecord* type, dynamic_array<Object*>& output, bool sort)
{
    if (s_InstanceIdMap == nullptr || type == nullptr)
        return;
    const size_t first = output.size();
    {
        ReadWriteLock::AutoReadLock lock(s_InstanceIdMap->tableLock);
        for (InstanceIdTable::const_iterator it = s_InstanceIdMap->table.begin(); it != s_InstanceIdMap->table.end();
             ++it)
        {
            if (it->second != nullptr && it->second->IsDerivedFrom(type))
                output.push_back(it->second);
        }
    }
    // Sorts only the appended part; if output held three elements, sorting starts at index 3. The
    // comparison reads the objects after the lock is released, so they must not be deleted
    // meanwhile.
    if (sort)
        std::sort(output.begin() + first, output.end(),
                  [](const Object* a, const Object* b) { return a->GetInstanceID() < b->GetInstanceID(); });
}

// Works like CollectObjectsOfType but copies the table's keys, so sorting them does not touch the
// objects.
void Object::CollectInstanceIdsOfType(const TypeRecord* type, dynamic_array<int32_t>& output, bool sort)
{
    if (s_InstanceIdMap == nullptr || type == nullptr)
        return;
    const size_t first = output.size();
    {
        ReadWriteLock::AutoReadLock lock(s_InstanceIdMap->tableLock);
        for (InstanceIdTable::const_iterator it = s_InstanceIdMap->table.begin(); it != s_InstanceIdMap->table.end();
             ++it)
        {
            if (it->second != nullptr && it->second->IsDerivedFrom(type))
                output.push_back(it->first);
        }
    }
    if (sort)
        std::sort(output.begin() + first, output.end());
}

size_t Object::GetRegisteredObjectCount()
{
    if (s_InstanceIdMap == nullptr)
        return 0;
    ReadWriteLock::AutoReadLock lock(s_InstanceIdMap->tableLock);
    return s_InstanceIdMap->table.size();
}

// New entries go to the head, so callbacks run newest first, and one added during a notification
// is not called by that walk. The same pair may be added twice; it is then called twice and needs
// two removals.
void Object::AddEventCallback(Object* object, ObjectEventCallback callback, void* userData)
{
    if (object == nullptr || callback == nullptr)
        return;
    EventCallbackEntry* entry = AllocateEventEntry();
    if (entry == nullptr)
    {
        ErrorString("The event callback could not be added: no event entry is available.");
        return;
    }
    entry->userData = userData;
    entry->next = object->m_EventIndex;
    entry->callback = callback;
    entry->referenceCount = 1;
    object->m_EventIndex = entry;
}

void Object::RemoveEventCallback(Object* object, ObjectEventCallback callback, void* userData)
{
    if (object == nullptr)
        return;
    // link addresses the pointer that leads to the current entry, so the head and later entries
    // are unlinked alike. Only the newest matching entry goes.
    EventCallbackEntry** link = &object->m_EventIndex;
    while (*link != nullptr)
    {
        EventCallbackEntry* entry = *link;
        if (entry->callback == callback && entry->userData == userData)
        {
            *link = entry->next;
            ReleaseEventEntry(entry);
            return;
        }
        link = &entry->next;
    }
}

bool Object::HasEventCallback(const Object* object, ObjectEventCallback callback, void* userData)
{
    if (object == nullptr)
        return false;
    for (const EventCallbackEntry* entry = object->m_EventIndex; entry != nullptr; entry = entry->next)
    {
        if (entry->callback == callback && entry->userData == userData)
            return true;
    }
    return false;
}

void Object::NotifyEventCallbacks(Object* object, int eventKind)
{
    if (object == nullptr)
        return;
    // Holding a count on every entry keeps entries that a callback removes alive until the
    // walk has passed them; their count then tells the walk not to call them.
    for (EventCallbackEntry* entry = object->m_EventIndex; entry != nullptr; entry = entry->next)
        __atomic_add_fetch(&entry->referenceCount, 1, __ATOMIC_SEQ_CST);
    EventCallbackEntry* entry = object->m_EventIndex;
    while (entry != nullptr)
    {
        // Read before the callback and the release, because the release may give this entry back
        // to the pool.
        EventCallbackEntry* next = entry->next;
        // In a single walk a listed entry counts 2, one for the list and one for the walk. An
        // entry removed by an earlier callback is down to 1, so it is skipped and the release
        // below frees it.
        if (__atomic_load_n(&entry->referenceCount, __ATOMIC_SEQ_CST) > 1)
            entry->callback(entry->userData, object, eventKind);
        ReleaseEventEntry(entry);
        entry = next;
    }
}

// Does nothing while the map does not exist, so the lock must not be held across
// InitializeObjectRuntime or CleanupObjectRuntime: lock and unlock would not match.
void LockObjectCreation()
{
    if (s_InstanceIdMap != nullptr)
        s_InstanceIdMap->creationMutex.Lock();
}

void UnlockObjectCreation()
{
    if (s_InstanceIdMap != nullptr)
        s_InstanceIdMap->creationMutex.Unlock();
}

bool IsImmediateDestroyForbidden()
{
    return s_ImmediateDestroyForbidden;
}

// Returns the previous value so that nested users can put it back when they finish.
bool SetImmediateDestroyForbidden(bool forbidden)
{
    const bool previous = s_ImmediateDestroyForbidden;
    s_ImmediateDestroyForbidden = forbidden;
    return previous;
}

void RegisterObjectRuntimeRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InitializeObjectRuntime, CleanupObjectRuntime, 0);
}
