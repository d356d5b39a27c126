/*
 * Installs a table of static functions that answer the script-manager hooks from maps the test
 * fills, and keeps a registry of script caches by key. The functions reach the live object through
 * one static pointer, so only one instance may exist at a time. The constructor remembers the
 * previous table and the destructor puts it back after emptying the registry.
 */
#pragma once
// A stand-in for the script manager's side of ScriptingManagerHooks: class tables filled by the
// test and a script-cache registry that follows the manager's rules (one reference per entry,
// erased once only its own reference is left). Install it for the test's lifetime; main thread.

#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"

#include <map>

class FakeScriptingManager
{
public:
    FakeScriptingManager() : m_Previous(&GetScriptingManagerHooks())
    {
        // Static, so the table outlives the constructor that hands out its address.
        static const ScriptingManagerHooks hooks = {
            ClassForNativeType, NativeTypeForClass, NativeTypeByClassName, Find, Register, ReleaseEntry, InstanceId};
        // Set before the hooks go in, because each hook function uses it without a null check.
        s_Current = this;
        SetScriptingManagerHooks(&hooks);
    }
    ~FakeScriptingManager()
    {
        // Whatever the test left registered goes with the manager.
        while (!m_Registry.empty())
        {
            // The entry leaves the map before its reference is dropped. If the test still holds
            // the cache, ReleaseEntry may be told of this release; it then finds no entry and
            // cannot drop a second reference.
            MonoScriptCache* cache = m_Registry.begin()->second;
            m_Registry.erase(m_Registry.begin());
            MonoScriptCache::Release(cache);
        }
        SetScriptingManagerHooks(m_Previous);
        s_Current = nullptr;
    }
    FakeScriptingManager(const FakeScriptingManager&) = delete;
    FakeScriptingManager& operator=(const FakeScriptingManager&) = delete;

    // Looked up by exact pointer: a type or class the test did not enter answers null, and no base
    // is tried.
    std::map<const TypeRecord*, ScriptingClassPtr> classForType;
    std::map<ScriptingClassPtr, const TypeRecord*> typeForClass;
    std::map<ScriptingClassPtr, const TypeRecord*> typeByClassName;
    int32_t instanceId = 4242;

    const std::map<uintptr_t, MonoScriptCache*>& Registry() const { return m_Registry; }

private:
    static ScriptingClassPtr ClassForNativeType(const TypeRecord* type)
    {
        auto it = s_Current->classForType.find(type);
        return it != s_Current->classForType.end() ? it->second : nullptr;
    }
    static const TypeRecord* NativeTypeForClass(ScriptingClassPtr klass)
    {
        auto it = s_Current->typeForClass.find(klass);
        return it != s_Current->typeForClass.end() ? it->second : nullptr;
    }
    static const TypeRecord* NativeTypeByClassName(ScriptingClassPtr klass)
    {
        auto it = s_Current->typeByClassName.find(klass);
        return it != s_Current->typeByClassName.end() ? it->second : nullptr;
    }
    static MonoScriptCache* Find(uintptr_t key)
    {
        auto it = s_Current->m_Registry.find(key);
        return it != s_Current->m_Registry.end() ? it->second : nullptr;
    }
    static MonoScriptCache* Register(MonoScriptCache* cache)
    {
        // A new key gets a null entry, which the cache then fills. For a known key the first cache
        // stays, so the caller may get back a different one than it passed.
        MonoScriptCache*& entry = s_Current->m_Registry[cache->GetKey()];
        if (entry == nullptr)
            entry = cache;
        return entry;
    }
    static void ReleaseEntry(MonoScriptCache* cache)
    {
        auto it = s_Current->m_Registry.find(cache->GetKey());
        // Another cache under the same key, or a count above one, means the entry must stay.
        if (it == s_Current->m_Registry.end() || it->second != cache || cache->GetReferenceCount() > 1)
            return;
        s_Current->m_Registry.erase(it);
        MonoScriptCache::Release(cache);
    }
    static int32_t InstanceId() { return s_Current->instanceId; }

    static inline FakeScriptingManager* s_Current = nullptr;
    const ScriptingManagerHooks* m_Previous;
    std::map<uintptr_t, MonoScriptCache*> m_Registry;
};
