#pragma once
// ManagedHandle: the record by which native code holds a managed object: a garbage-collector
// handle, its mode, and the raw managed pointer for strong handles (a weak handle reads null
// once its object is collected). Not locked: the owner acquires, reads and releases it on the
// thread that uses it; releasing an empty record touches nothing.
// The garbage-collector handles belong to the scripting bridge, a higher layer, which installs
// its handle operations with SetManagedHandleFunctions at start-up (main thread) and clears them
// at shutdown; the record's member functions, defined here, go through them. While nothing is
// installed a record can only be empty: acquiring an object leaves it empty and releasing just
// resets it.

#include "Runtime/Core/Interfaces/HookTable.h"

#include <cstdint>

struct OzmirtObject;

enum ManagedHandleMode : int32_t
{
    kManagedHandleUnset = 0,
    kManagedHandleWeak = 1,
    kManagedHandleStrong = 2,
};

struct ManagedHandle
{
    static constexpr int32_t kNoHandle = -1;

    int32_t m_Handle = kNoHandle;
    int32_t m_Mode = kManagedHandleUnset;
    void* m_Object = nullptr;

    bool HasHandle() const { return m_Handle != kNoHandle; }

    // Weak mode takes a weak handle and keeps no pointer; any other mode a strong, pinned handle
    // and the pointer. A null object leaves no handle and no pointer; the mode is stored.
    void Acquire(OzmirtObject* object, int32_t mode);
    void AcquireStrong(OzmirtObject* object) { Acquire(object, kManagedHandleStrong); }
    // Frees the handle (when there is one) and empties the record.
    void Release();
    // The object: the kept pointer in strong mode, else the handle's current target.
    OzmirtObject* Resolve() const;
    static OzmirtObject* GetTarget(int32_t handle);
};

struct ManagedHandleFunctions
{
    // A new handle on the managed object (never null): weak, or strong and pinned.
    int32_t (*newHandle)(void* managedObject, bool weak);
    // Frees a handle newHandle gave.
    void (*freeHandle)(int32_t handle);
    // The managed object a handle refers to; null once a weakly held object is collected.
    void* (*getTarget)(int32_t handle);
    // Sets a wrapper's cached native-object field to null.
    void (*clearWrapperNativePointer)(void* managedWrapper);
};

VIREL_DECLARE_HOOK_TABLE(ManagedHandleFunctions);
