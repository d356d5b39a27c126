#pragma once
// ManagedHandle: the record by which native code holds a managed object: a garbage-collector
// handle, its mode, and the raw managed pointer for strong handles (a weak handle reads null
// once its object is collected). Not locked: the owner acquires, reads and releases it on the
// thread that uses it; releasing an empty record touches nothing.
// The handle operations belong to the scripting bridge, a higher layer. Code of the bridge and
// above calls the member functions, which the bridge defines. The object model, which cannot
// link the bridge, reaches the same operations through the table the bridge installs with
// SetManagedHandleFunctions at start-up (main thread) and clears at shutdown; while nothing is
// installed an object's record can only be empty, acquiring does nothing and releasing just
// resets the record.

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

    // Defined by the scripting bridge.
    void Acquire(OzmirtObject* object, int32_t mode);
    void AcquireStrong(OzmirtObject* object) { Acquire(object, kManagedHandleStrong); }
    void Release();
    // The object: the kept pointer in strong mode, else the handle's current target.
    OzmirtObject* Resolve() const;
    static OzmirtObject* GetTarget(int32_t handle);
};

struct ManagedHandleFunctions
{
    // Takes a strong handle on the managed object and stores it in the record.
    void (*acquireStrong)(ManagedHandle& record, void* managedObject);
    // Frees the handle (when not kNoHandle); the record is reset by the caller.
    void (*release)(ManagedHandle& record);
    // The managed object a handle refers to.
    void* (*getTarget)(const ManagedHandle& record);
    // Sets a wrapper's cached native-object field to null.
    void (*clearWrapperNativePointer)(void* managedWrapper);
};

void SetManagedHandleFunctions(const ManagedHandleFunctions* functions);
const ManagedHandleFunctions* GetManagedHandleFunctions();
