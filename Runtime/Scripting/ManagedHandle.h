#pragma once
// A record over a GC handle that keeps a managed object alive (strong) or only remembers it
// (weak: it reads null once the object is collected). Not locked: the owner acquires, reads and
// releases it on the thread that uses it. Releasing an empty record touches nothing.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

enum ManagedHandleMode : int32_t
{
    kManagedHandleUnset = 0,
    kManagedHandleWeak = 1,
    kManagedHandleStrong = 2,
};

struct ManagedHandle
{
    int32_t m_Handle = -1;
    int32_t m_Mode = kManagedHandleUnset;
    ScriptingObjectPtr m_Object = nullptr;

    void Acquire(ScriptingObjectPtr object, int32_t mode);
    void AcquireStrong(ScriptingObjectPtr object) { Acquire(object, kManagedHandleStrong); }
    void Release();
    // The object: the kept pointer in strong mode, else the handle's current target.
    ScriptingObjectPtr Resolve() const;
    bool HasTarget() const { return m_Handle != -1; }

    static ScriptingObjectPtr GetTarget(int32_t handle);
};
