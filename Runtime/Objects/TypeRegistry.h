#pragma once
// TypeRegistry: every engine class's TypeRecord, found by class name or persistent class id,
// numbered depth-first (siblings in name order) so that a derived-from test is a range test,
// and the per-class start-up and shutdown callbacks. Registration, numbering and the callback
// runs happen on the main thread during start-up and shutdown; afterwards the indices are
// read-only and may be read from any thread. The one exception is the placeholder index for
// class ids that no class registers (met in files being read): loading threads may add to it,
// so it sits behind a reader-writer lock, and the number of placeholders is bounded so that a
// corrupt file cannot make the registry grow without limit. The registry owns its placeholder
// records; class records are the classes' static storage. Failures are logged, never thrown.
//
// A class's record is its static storage, not the registry's: registering it copies the record
// image in, and numbering writes the runtime index and descendant count into it. A record
// registered in two registries therefore carries the numbering of the one numbered last.
//
// The process-wide registry is created by the object runtime's initialise record
// (ObjectRuntime.h) and is null outside that window.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Threads/ReadWriteLock.h"
#include "Runtime/Objects/TypeRecord.h"

#include <cstddef>
#include <cstdint>

class TypeRegistry
{
public:
    // At most this many placeholder records; further unknown ids get no record (null).
    static constexpr size_t kMaxPlaceholderRecords = 1024;
    // The flags word keeps 11 bits for the runtime type index; 0x7ff marks an unregistered object.
    static constexpr uint32_t kMaxRuntimeTypes = 0x7ff;

    TypeRegistry();
    ~TypeRegistry();
    TypeRegistry(const TypeRegistry&) = delete;
    TypeRegistry& operator=(const TypeRegistry&) = delete;

    void RegisterType(const TypeRegistrationDesc& desc);
    void RegisterPseudoType(int32_t persistentTypeID, TypeRecord* destination, const char* name,
                            const char* classNamespace);
    // The value types carried by messages and serialized data (ids 100000..100011).
    void RegisterPseudoTypes();

    const TypeRecord* FindByName(const char* name, bool caseInsensitive = false) const;
    const TypeRecord* FindByPersistentId(int32_t persistentTypeID) const;
    // A placeholder record for an id no class registers; -1, and any id once the placeholder
    // bound is reached, give null. Any thread.
    const TypeRecord* FindOrCreateUnregistered(int32_t persistentTypeID);
    size_t GetPlaceholderCount() const;

    // Appends base and every record of its range (base first); abstract ones skipped when
    // onlyConcrete is set. Needs the numbering.
    void FindAllDerivedTypes(const TypeRecord* base, dynamic_array<const TypeRecord*>& output, bool onlyConcrete) const;

    // Numbers every registered record and fills the runtime-type table.
    void InitializeRuntimeTypes();
    uint32_t GetRuntimeTypeCount() const { return static_cast<uint32_t>(m_RuntimeTypes.size()); }
    // The record numbered 'index', or null outside the table.
    const TypeRecord* GetRuntimeType(uint32_t index) const
    {
        return index < m_RuntimeTypes.size() ? m_RuntimeTypes[index] : nullptr;
    }

    void CallClassInitializers();
    void CallClassPostInitializers();
    void CallClassCleanups();

private:
    typedef core::hash_map<const char*, TypeRecord*, core::hash_cstring, core::equal_cstring> NameIndex;
    typedef core::hash_map<int32_t, TypeRecord*> IdIndex;

    IdIndex m_IdIndex;
    // Classes registered without a persistent id (-1): found by name, numbered with the rest.
    dynamic_array<TypeRecord*> m_TypesWithoutId;
    NameIndex m_NameIndex;
    core::map<int32_t, TypeCallbacks> m_Callbacks;
    dynamic_array<TypeRecord*> m_RuntimeTypes;

    mutable ReadWriteLock m_PlaceholderLock;
    IdIndex m_Placeholders;
    bool m_PlaceholderLimitLogged;
};

// The process-wide registry; null before the object runtime is initialised and after cleanup.
TypeRegistry* GetTypeRegistry();
void SetTypeRegistry(TypeRegistry* registry);
