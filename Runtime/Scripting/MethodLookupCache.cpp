/*
 * Remembers the result of each managed method search so that repeated calls by name skip the
 * search. Find goes through the process-wide cache to Lookup, which probes a hash table and on a
 * miss searches, copies the name and stores the answer. The start-up function creates that cache
 * and hooks Clear to the domain-unload callback; the cleanup function undoes both in reverse.
 * Because stored keys hold raw pointers to names the table does not free, the destructor and Reset
 * must release them before the table goes.
 */
#include "Runtime/Scripting/MethodLookupCache.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ScriptingLibrary.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include <cstring>

namespace
{
// Null before start-up and after cleanup; Find and Clear both test it.
MethodLookupCache* s_MethodLookupCache = nullptr;

void InitializeMethodLookupCache(void*)
{
    s_MethodLookupCache = VIREL_NEW(MethodLookupCache, kMemLazyScriptCache)();
    GetGlobalCallbackTable().beforeScriptingDomainUnload.Register(&MethodLookupCache::Clear);
}

void CleanupMethodLookupCache(void*)
{
    // Unhooked before the delete, so that the callback table no longer refers to the cache when it
    // goes away.
    GetGlobalCallbackTable().beforeScriptingDomainUnload.Unregister(&MethodLookupCache::Clear);
    VIREL_DELETE(s_MethodLookupCache, kMemLazyScriptCache);
    // Find reads this pointer to choose the uncached path, so it must not keep the deleted
    // address.
    s_MethodLookupCache = nullptr;
}

} // namespace

size_t MethodLookupCache::KeyHash::operator()(const Key& key) const
{
    // The hashed form: the class handle, then the name hash widened to 64 bits.
    unsigned char bytes[16] = {};
    // With 8-byte handles the class fills bytes 0 to 7 and the name hash bytes 8 to 15. With
    // 4-byte handles bytes 4 to 7 keep the zeroes of the initialiser, so equal keys still hash
    // alike.
    const uint64_t widened = key.nameHash;
    static_assert(sizeof(key.klass) <= 8, "class handle fits the first half");
    memcpy(bytes, &key.klass, sizeof(key.klass));
    memcpy(bytes + 8, &widened, sizeof(widened));
    return XXH32(bytes, sizeof(bytes), kHashSeed);
}

bool MethodLookupCache::KeyEqual::operator()(const Key& a, const Key& b) const
{
    if (a.klass != b.klass || a.nameHash != b.nameHash)
        return false;
    // The reserved keys have null names, which strcmp must not receive; a null name equals only
    // another null name.
    if (a.name == nullptr || b.name == nullptr)
        return a.name == b.name;
    return strcmp(a.name, b.name) == 0;
}

namespace
{
// No stored key has a null class, so these two can never collide with a real one. Both are
// set so the table is fully initialised when tables are swapped.
template <typename TTable> void SetReservedKeys(TTable& table)
{
    // The two keys differ only in nameHash, 0 against 1, which is enough for KeyEqual to tell an
    // empty bucket from a deleted one.
    typedef typename TTable::key_type Key;
    table.set_empty_key(Key{nullptr, 0, nullptr});
    table.set_deleted_key(Key{nullptr, 1, nullptr});
}
} // namespace

MethodLookupCache::MethodLookupCache()
{
    SetReservedKeys(m_Table);
}

MethodLookupCache::~MethodLookupCache()
{
    FreeStoredNames();
}

uint32_t MethodLookupCache::HashMethodName(const char* methodName)
{
    // Needs a non-null name; Lookup checks that before it calls.
    return XXH32(methodName, strlen(methodName), kHashSeed);
}

ScriptingMethodPtr MethodLookupCache::Lookup(ScriptingClassPtr klass, const char* methodName)
{
    if (klass == nullptr || methodName == nullptr)
        return nullptr;
    // The probe borrows the caller's text, which is fine for a search but not for storage.
    const Key probe{klass, HashMethodName(methodName), methodName};
    Table::const_iterator found = m_Table.find(probe);
    if (found != m_Table.end())
        return found->second;

    ScriptingMethodPtr method = ManagedRuntime::FindMethodWithFlags(klass, methodName, -1, kMethodSearchInstanceOnly);
    // The copy includes the terminator, since KeyEqual compares with strcmp: "Start" takes 6
    // bytes.
    const size_t length = strlen(methodName);
    char* stored = static_cast<char*>(VIREL_MALLOC(kMemLazyScriptCache, length + 1));
    memcpy(stored, methodName, length + 1);
    m_Table.insert(std::make_pair(Key{klass, probe.nameHash, stored}, method));
    return method;
}

void MethodLookupCache::FreeStoredNames()
{
    // Leaves the keys with dangling names, so the caller must discard the table before the next
    // lookup.
    for (Table::iterator it = m_Table.begin(); it != m_Table.end(); ++it)
        VIREL_FREE(kMemLazyScriptCache, const_cast<char*>(it->first.name));
}

void MethodLookupCache::Reset()
{
    FreeStoredNames();
    // clear() would leave the minimum table of four buckets; a fresh table starts at 32.
    Table fresh;
    SetReservedKeys(fresh);
    // The old entries leave with the local table at the end of the scope; their names are already
    // freed, and the keys have no destructor that would free them again.
    m_Table.swap(fresh);
}

ScriptingMethodPtr MethodLookupCache::Find(ScriptingClassPtr klass, const char* methodName)
{
    // Without a cache the answer is the same, only searched anew each time; the null tests stand
    // in for those of Lookup.
    if (s_MethodLookupCache == nullptr)
        return klass != nullptr && methodName != nullptr
                   ? ManagedRuntime::FindMethodWithFlags(klass, methodName, -1, kMethodSearchInstanceOnly)
                   : nullptr;
    return s_MethodLookupCache->Lookup(klass, methodName);
}

void MethodLookupCache::Clear()
{
    if (s_MethodLookupCache != nullptr)
        s_MethodLookupCache->Reset();
}

MethodLookupCache* MethodLookupCache::GetInstance()
{
    return s_MethodLookupCache;
}

void RegisterMethodLookupCacheRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(InitializeMethodLookupCache, CleanupMethodLookupCache, 0);
}
