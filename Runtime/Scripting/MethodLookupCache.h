#pragma once
// A cache from (managed class, method name) to the instance method that a search of the class
// and its bases finds, "not found" included, so that calls by name search each pair once.
// Main thread only, no lock. The process-wide cache is created by the runtime start-up and
// destroyed at cleanup; it is emptied whenever the scripting domain is about to unload, since
// entries hold class and method handles. Entries are keyed by the class and a 32-bit hash of
// the name, but the stored name is compared as well, so two names whose hashes collide get
// separate entries and a lookup never answers another name's method. The cache owns copies
// of the names it stores. A null class or name answers null and stores nothing.

#include "Runtime/Core/Containers/HashMap.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstddef>
#include <cstdint>

class MethodLookupCache
{
public:
    MethodLookupCache();
    ~MethodLookupCache();
    MethodLookupCache(const MethodLookupCache&) = delete;
    MethodLookupCache& operator=(const MethodLookupCache&) = delete;

    // The cached method, or on a miss the result of searching the class and its bases for an
    // instance method of that name, which is stored (null too) and returned.
    ScriptingMethodPtr Lookup(ScriptingClassPtr klass, const char* methodName);
    // Drops every entry; the table goes back to its initial bucket count.
    void Reset();

    size_t GetEntryCount() const { return m_Table.size(); }
    size_t GetBucketCount() const { return m_Table.bucket_count(); }

    // The name hash of the key: xxHash32 of the name's bytes without the terminator.
    static uint32_t HashMethodName(const char* methodName);

    // The process-wide cache; Find falls back to an uncached search when it does not exist.
    static ScriptingMethodPtr Find(ScriptingClassPtr klass, const char* methodName);
    static void Clear();
    static MethodLookupCache* GetInstance();

    static const uint32_t kHashSeed = 0x8F37154B;

private:
    struct Key
    {
        ScriptingClassPtr klass;
        uint32_t nameHash;
        // Owned by the cache for stored keys; the caller's text for a lookup.
        const char* name;
    };
    struct KeyHash
    {
        size_t operator()(const Key& key) const;
    };
    struct KeyEqual
    {
        bool operator()(const Key& a, const Key& b) const;
    };
    typedef core::hash_map<Key, ScriptingMethodPtr, KeyHash, KeyEqual, kMemLazyScriptCache> Table;

    void FreeStoredNames();

    Table m_Table;
};
