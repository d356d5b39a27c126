#pragma once
// The questions the wrapper and script-cache code ask the script manager, which is built on
// top of them: which managed class stands for a native type and back, and the registry of
// per-class script caches. The script manager installs its functions with
// SetScriptingManagerHooks once its class tables are built (main thread) and clears them when
// it is destroyed. Until then no native type has a managed class (no wrapper is made), every
// managed class maps to no native type, and script caches live unshared: each Acquire builds
// its own record and the last Release frees it. Any member may be null and then answers the
// same way. The functions are read by any attached thread; the registry ones are called on the
// main thread only.

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

struct TypeRecord;
class MonoScriptCache;

struct ScriptingManagerHooks
{
    // The managed class of the native type (its own or its nearest described base's), or null.
    ScriptingClassPtr (*classForNativeType)(const TypeRecord* type);
    // The native type paired with exactly this class, or null.
    const TypeRecord* (*nativeTypeForClass)(ScriptingClassPtr klass);
    // The native type to create for the managed class, or null.
    const TypeRecord* (*nativeTypeByClassName)(ScriptingClassPtr klass);

    // The cache registered under the key, or null.
    MonoScriptCache* (*findScriptCache)(uintptr_t key);
    // Makes the cache the registry's entry for its key unless one exists, and returns the
    // entry; the registry keeps the reference the cache was built with. Null when there is no
    // registry to take it (no script manager): the cache then lives unshared.
    MonoScriptCache* (*registerScriptCache)(MonoScriptCache* cache);
    // Told after a reference to the cache was dropped that left it alive: when the cache is the
    // registry's entry for its key and only the registry's reference is left, the registry
    // erases the entry and releases that reference (which frees the cache).
    void (*releaseScriptCache)(MonoScriptCache* cache);

    // The script manager's instance id, logged with script-class errors; 0 when none.
    int32_t (*managerInstanceId)();
};

VIREL_DECLARE_HOOK_TABLE(ScriptingManagerHooks);
