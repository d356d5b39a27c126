#pragma once
// Object: the root of every engine object. Every object carries its instance id (the int32 at
// byte offset 8, read there directly by the script side), a flags word (memory label, hide
// flags, persistent bit, runtime type index), an event-callback list and the handle of its
// script-side wrapper.
//
// Ownership: the process-wide instance-id map owns every registered object; an object is
// destroyed only through Object::Delete (or DestroySingleObject), which notifies its event
// callbacks, unregisters it, releases its wrapper, runs its destructor and frees its memory with
// the label it was allocated with. Never `delete` an object.
//
// Threads: registration and deletion run under the map mutex (LockObjectCreation), from any
// thread. Lookups by id (Object::IDToPointer, PPtr resolution) may run on any thread while other
// threads register or delete: the map itself is guarded by a reader-writer lock taken only
// around the table operation, so a lookup never sees a half-changed table. A pointer found this
// way stays valid only as long as the caller's own rules keep the object alive.
//
// Failure is reported by null results (unknown class, abstract class, failed factory, id not
// found) and logged where the Part of the engine that detects it can say something useful.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Objects/TypeRecord.h"

#include <atomic>
#include <cstdint>
#include <new>
#include <type_traits>
#include <utility>

class TypeRegistry;
class BinaryWriteTransfer;
class BinaryReadTransfer;
class RemapTransfer;
class TypeTreeTransfer;
class CheckedReadTransfer;

// The mode handed to the after-load operation. Receivers test it bit by bit: 1 read from a
// file, 2 read on a loading thread, 4 made at run time (cloned, or created by engine or script
// code), 8 queued by the activation of a game object.
enum AwakeFromLoadMode : int32_t
{
    kDefaultAwakeFromLoad = 0,
    kDidLoadFromDisk = 1,
    kDidLoadThreaded = 3,
    kInstantiateOrCreateFromCodeAwakeFromLoad = 4,
    kActivateAwakeFromLoad = 8,
};

// Event kinds sent through Object::NotifyEventCallbacks.
enum ObjectEventKind : int32_t
{
    kObjectEventWillDestroy = 2,
};

typedef void (*ObjectEventCallback)(void* userData, Object* object, int eventKind);

struct EventCallbackEntry
{
    void* userData;
    EventCallbackEntry* next;
    ObjectEventCallback callback;
    int32_t referenceCount;
};

// The source of run-time instance ids: a 64-bit counter that starts at -10 and moves down by 2
// with one atomic step per id, so the first id is -12 and concurrent callers never share one.
// Run-time ids are thus negative and even; ids of objects from files are positive.
class InstanceIdCounter
{
public:
    static constexpr int64_t kInitialValue = -10;

    int32_t Next() { return static_cast<int32_t>(m_Value.fetch_sub(2, std::memory_order_relaxed) - 2); }

private:
    std::atomic<int64_t> m_Value{kInitialValue};
};

namespace ObjectRegistrationDetail
{
template <typename T> Object* Produce(MemoryLabel label, ObjectCreationMode mode);
void RegisterClass(TypeRegistry& registry, TypeRecord* record, TypeRecord* base, ObjectFactoryFunction factory,
                   const char* className, const char* classNamespace, int32_t persistentTypeID, int32_t size,
                   bool isAbstract, const TypeCallbacks& callbacks);
} // namespace ObjectRegistrationDetail

// Declares the static type record and the type accessors of an engine class. Place it first
// in the class body; it leaves the access at public.
#define VIREL_DECLARE_OBJECT_CLASS(ClassName, BaseName)                                                                \
public:                                                                                                                \
    typedef BaseName Super;                                                                                            \
    static TypeRecord s_TypeRecord;                                                                                    \
    static const TypeRecord* GetTypeStatic()                                                                           \
    {                                                                                                                  \
        return &s_TypeRecord;                                                                                          \
    }                                                                                                                  \
    const TypeRecord* GetTypeVirtual() const override                                                                  \
    {                                                                                                                  \
        return &s_TypeRecord;                                                                                          \
    }                                                                                                                  \
    static void RegisterClassType(TypeRegistry& registry, const TypeCallbacks& callbacks = TypeCallbacks());

// Defines the record and the registration function of a class declared with
// VIREL_DECLARE_OBJECT_CLASS. Use it inside the class's namespace; the class name is taken
// from ClassName as written. A concrete class needs a constructor (MemoryLabel,
// ObjectCreationMode).
#define VIREL_IMPLEMENT_OBJECT_CLASS_DETAIL(ClassName, classNamespace, persistentTypeID, isAbstract, factory)          \
    TypeRecord ClassName::s_TypeRecord = {};                                                                           \
    void ClassName::RegisterClassType(TypeRegistry& registry, const TypeCallbacks& callbacks)                          \
    {                                                                                                                  \
        ObjectRegistrationDetail::RegisterClass(registry, &ClassName::s_TypeRecord, &Super::s_TypeRecord, factory,     \
                                                #ClassName, classNamespace, persistentTypeID,                          \
                                                static_cast<int32_t>(sizeof(ClassName)), isAbstract, callbacks);       \
    }

#define VIREL_IMPLEMENT_OBJECT_CLASS(ClassName, classNamespace, persistentTypeID)                                      \
    VIREL_IMPLEMENT_OBJECT_CLASS_DETAIL(ClassName, classNamespace, persistentTypeID, false,                            \
                                        &ObjectRegistrationDetail::Produce<ClassName>)

#define VIREL_IMPLEMENT_ABSTRACT_OBJECT_CLASS(ClassName, classNamespace, persistentTypeID)                             \
    VIREL_IMPLEMENT_OBJECT_CLASS_DETAIL(ClassName, classNamespace, persistentTypeID, true, nullptr)

// Declares the transfer slots (write, read, remap, type tree, checked read) of a class that
// describes its stored form in a `Transfer` template; VIREL_IMPLEMENT_SERIALIZE defines them.
// Place it after VIREL_DECLARE_OBJECT_CLASS; it leaves the access at public.
#define VIREL_DECLARE_SERIALIZE(ClassName)                                                                             \
public:                                                                                                                \
    void VirtualTransferWrite(BinaryWriteTransfer& transfer) override;                                                 \
    void VirtualTransferRead(BinaryReadTransfer& transfer) override;                                                   \
    void VirtualTransferRemap(RemapTransfer& transfer) override;                                                       \
    void VirtualTransferTypeTree(TypeTreeTransfer& transfer) override;                                                 \
    void VirtualTransferCheckedRead(CheckedReadTransfer& transfer) override;

// Defines the slots declared by VIREL_DECLARE_SERIALIZE over the class's Transfer template, which
// runs its base's Transfer first, so one slot call handles every field from Object down. The
// slots transfer the fields only: a type tree's or checked read's "Base" root node is opened by
// the caller (see ObjectReading.h). Use it in the class's .cpp, inside the class's namespace,
// after including the five transfer headers (BinaryReadTransfer.h, BinaryWriteTransfer.h,
// RemapTransfer.h, TypeTreeTransfer.h, CheckedReadTransfer.h under Runtime/Serialize/).
#define VIREL_IMPLEMENT_SERIALIZE(ClassName)                                                                           \
    void ClassName::VirtualTransferWrite(BinaryWriteTransfer& transfer)                                                \
    {                                                                                                                  \
        Transfer(transfer);                                                                                            \
    }                                                                                                                  \
    void ClassName::VirtualTransferRead(BinaryReadTransfer& transfer)                                                  \
    {                                                                                                                  \
        Transfer(transfer);                                                                                            \
    }                                                                                                                  \
    void ClassName::VirtualTransferRemap(RemapTransfer& transfer)                                                      \
    {                                                                                                                  \
        Transfer(transfer);                                                                                            \
    }                                                                                                                  \
    void ClassName::VirtualTransferTypeTree(TypeTreeTransfer& transfer)                                                \
    {                                                                                                                  \
        Transfer(transfer);                                                                                            \
    }                                                                                                                  \
    void ClassName::VirtualTransferCheckedRead(CheckedReadTransfer& transfer)                                          \
    {                                                                                                                  \
        Transfer(transfer);                                                                                            \
    }

namespace ObjectTransferDetail
{
template <typename T, typename = void> struct HasIsRemapping : std::false_type
{
};
template <typename T>
struct HasIsRemapping<T, std::void_t<decltype(std::declval<const T&>().IsRemapping())>> : std::true_type
{
};
} // namespace ObjectTransferDetail

// Whether a transfer rewrites references in place: the Transfer templates that copy references
// out for the transfer must then store the rewritten ids back. A transfer type without the
// query (a test's field recorder, say) never remaps.
template <typename TransferFunction> bool TransferRewritesReferences(const TransferFunction& transfer)
{
    if constexpr (ObjectTransferDetail::HasIsRemapping<TransferFunction>::value)
        return transfer.IsRemapping();
    else
        return false;
}

class Object
{
public:
    static constexpr uint32_t kMemoryLabelMask = 0x7ff;
    static constexpr int kHideFlagsShift = 13;
    static constexpr uint32_t kHideFlagsMask = 0x7fu << kHideFlagsShift;
    static constexpr uint32_t kPersistentBit = 1u << 20;
    static constexpr int kRuntimeTypeShift = 21;
    static constexpr uint32_t kUnregisteredRuntimeType = 0x7ff;
    static constexpr int32_t kPersistentTypeID = 0;

    explicit Object(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);

    virtual ~Object();
    // Runs under the map lock just before the destructor.
    virtual void MainThreadCleanup() {}
    virtual void AwakeFromLoad(AwakeFromLoadMode /*mode*/) {}
    // The part of the after-load work that may run on a loading thread.
    virtual void AwakeFromLoadThreaded() {}
    virtual void CheckConsistency() {}
    virtual void Reset() {}
    // Reset that fits the object to its surroundings.
    virtual void SmartReset() {}
    virtual bool IsScriptComponent() const { return false; }
    virtual const TypeRecord* GetTypeVirtual() const;
    virtual const char* GetName() const { return ""; }
    virtual void SetName(const char* /*name*/) {}
    // The class flag of textures, meshes, asset bundles, preload data, script assets and the
    // tag, resource and network managers.
    virtual bool HasAssetClassFlag() const { return false; }
    // Keeps the low 7 bits.
    virtual void SetHideFlags(uint32_t flags);
    virtual int64_t GetRuntimeMemorySize() const { return 0; }
    // A managed object takes a strong handle on it; null releases the handle and clears the
    // wrapper's native pointer.
    virtual void SetCachedScriptingObject(void* managedObject);
    // True for script components only.
    virtual bool HasScriptFields() const { return false; }
    // The transfers. Object has no serialized field, so the defaults do nothing; a class with
    // stored fields overrides them with VIREL_DECLARE_SERIALIZE and VIREL_IMPLEMENT_SERIALIZE
    // over its Transfer template.
    virtual void VirtualTransferWrite(BinaryWriteTransfer& transfer);
    virtual void VirtualTransferRead(BinaryReadTransfer& transfer);
    virtual void VirtualTransferRemap(RemapTransfer& transfer);
    virtual void VirtualTransferTypeTree(TypeTreeTransfer& transfer);
    virtual void VirtualTransferCheckedRead(CheckedReadTransfer& transfer);

    // Every class's transfer calls its base's first; Object adds nothing.
    template <typename TransferFunction> void Transfer(TransferFunction& /*transfer*/) {}

    static TypeRecord s_TypeRecord;
    static const TypeRecord* GetTypeStatic() { return &s_TypeRecord; }
    static void RegisterClassType(TypeRegistry& registry, const TypeCallbacks& callbacks = TypeCallbacks());

    int32_t GetInstanceID() const { return m_InstanceID; }
    // The record of the object's class.
    const TypeRecord* GetType() const { return GetTypeVirtual(); }
    const char* GetClassName() const { return GetTypeVirtual()->className; }
    // 0x7ff until the object is registered.
    uint32_t GetRuntimeTypeIndex() const { return m_Flags >> kRuntimeTypeShift; }
    bool IsDerivedFrom(const TypeRecord* type) const
    {
        return GetRuntimeTypeIndex() - type->runtimeTypeIndex < type->descendantCount;
    }
    template <typename T> bool Is() const { return IsDerivedFrom(T::GetTypeStatic()); }

    MemoryLabel GetMemoryLabel() const { return static_cast<MemoryLabel>(m_Flags & kMemoryLabelMask); }
    uint32_t GetHideFlags() const { return (m_Flags & kHideFlagsMask) >> kHideFlagsShift; }
    bool IsPersistent() const { return (m_Flags & kPersistentBit) != 0; }
    void SetIsPersistent(bool persistent);
    uint32_t GetFlagsWord() const { return m_Flags; }
    const ManagedHandle& GetManagedHandle() const { return m_ManagedHandle; }

    // Instance ids.
    static int32_t NewInstanceId();
    static void AllocateInstanceIdAndRegister(Object* object);
    static void AllocateInstanceIdAndRegisterNoLock(Object* object);
    static void RegisterInstanceId(Object* object);
    static void InsertIntoInstanceIdMap(Object* object);
    static void SetTypeAndRegister(Object* object);
    // Sets the id of an object that is not registered yet (loading paths).
    void SetInstanceID(int32_t instanceId) { m_InstanceID = instanceId; }

    // Creation. CreateByType returns null for a missing or abstract type, a failed factory,
    // or an object that is not in requestedBase's range (that one is reset and deleted).
    static Object* CreateByType(const TypeRecord* requestedBase, const TypeRecord* type, int32_t instanceId,
                                MemoryLabel label, ObjectCreationMode mode);
    // Creation by persistent class id through the process-wide registry.
    static Object* Produce(int32_t persistentTypeID, int32_t instanceId = 0, MemoryLabel label = kMemBaseObject,
                           ObjectCreationMode mode = kCreateObjectDefault);
    template <typename T> static T* Produce(int32_t instanceId = 0, MemoryLabel label = kMemBaseObject)
    {
        return static_cast<T*>(
            CreateByType(T::GetTypeStatic(), T::GetTypeStatic(), instanceId, label, kCreateObjectDefault));
    }

    // Destruction.
    static void Delete(Object* object);
    static void DeleteNoLock(Object* object);
    // The main-thread half of a batched destroy: everything of Delete but the destructor and
    // the memory; DestroyBatched does that part later, on another thread. The object's file
    // location stays known (an unloaded asset can be read again); a caller destroying the
    // object for good makes it unpersistent first.
    static void UnregisterForBatchedDestroy(Object* object);
    static void DestroyBatched(Object* object);

    // Lookups.
    // The registered object of an id, or null; never loads.
    static Object* IDToPointer(int32_t instanceId);
    // out[i] = IDToPointer(instanceIds[i]), all looked up under one hold of the table's lock.
    static void IDsToPointers(const int32_t* instanceIds, size_t count, Object** out);
    // Changes whenever an object leaves the registry, and when the registry goes. An object
    // looked up while it had a value is still registered at its id while the value stays.
    static uint64_t GetUnregistrationStamp();
    static Object* LoadByInstanceId(int32_t instanceId);
    static Object* ResolveWithThreadedLoad(int32_t instanceId, bool threaded);
    static Object* FindIfLoadedOrLoading(int32_t instanceId, uint32_t flags);
    static void ClearIdsAlreadyLoaded(int32_t* ids, size_t count);
    static bool IsObjectAvailable(int32_t instanceId);
    static void CollectObjectsOfType(const TypeRecord* type, dynamic_array<Object*>& output, bool sort);
    static void CollectInstanceIdsOfType(const TypeRecord* type, dynamic_array<int32_t>& output, bool sort);
    static size_t GetRegisteredObjectCount();

    // Event callbacks.
    static void AddEventCallback(Object* object, ObjectEventCallback callback, void* userData);
    static void RemoveEventCallback(Object* object, ObjectEventCallback callback, void* userData);
    static bool HasEventCallback(const Object* object, ObjectEventCallback callback, void* userData);
    static void NotifyEventCallbacks(Object* object, int eventKind);

protected:
    Object(const Object&) = delete;
    Object& operator=(const Object&) = delete;

private:
    void SetRuntimeTypeFromRecord();
    static void ReleaseEventList(Object* object);
    // Tells the event listeners, takes the object out of the instance table and drops its
    // managed wrapper: everything of a deletion short of running the destructor.
    static void UnregisterForDeletion(Object* object);
    static void DestructAndFree(Object* object);

    int32_t m_InstanceID;
    uint32_t m_Flags;
    EventCallbackEntry* m_EventIndex;
    ManagedHandle m_ManagedHandle;
};

// Immediately deletes an object through the registry (the destroy notification, unregister,
// wrapper release, destructor and memory). Null is ignored.
void DestroySingleObject(Object* object);

// The map mutex around registration and deletion. Recursive.
void LockObjectCreation();
void UnlockObjectCreation();

bool IsImmediateDestroyForbidden();
// Returns the previous value.
bool SetImmediateDestroyForbidden(bool forbidden);

// EditorExtension: the abstract base of most engine classes; adds nothing to Object.
class EditorExtension : public Object
{
    VIREL_DECLARE_OBJECT_CLASS(EditorExtension, Object)
    static constexpr int32_t kPersistentTypeID = 18;

    explicit EditorExtension(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault) : Object(label, mode) {}
    ~EditorExtension() override;
};

template <typename T> Object* ObjectRegistrationDetail::Produce(MemoryLabel label, ObjectCreationMode mode)
{
    static_assert(std::is_base_of<Object, T>::value, "only objects have factories");
    void* memory =
        AllocateWithLabel(sizeof(T), alignof(T) > 16 ? alignof(T) : 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    if (memory == nullptr)
        return nullptr;
    return new (memory) T(label, mode);
}
