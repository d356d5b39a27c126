#pragma once
// ManagedHandle: the record by which a native object holds its script-side wrapper (handle word,
// mode, and the raw managed pointer for strong handles). The handle operations belong to the
// scripting bridge, a higher layer: it installs them with SetManagedHandleFunctions at start-up
// (main thread) and clears them at shutdown. While nothing is installed a record can only be
// empty, acquiring does nothing and releasing just resets the record.

#include <cstdint>

struct ManagedHandle
{
    static constexpr int32_t kNoHandle = -1;
    static constexpr int32_t kModeWeak = 1;
    static constexpr int32_t kModeStrong = 2;

    int32_t handle = kNoHandle;
    int32_t mode = 0;
    void* object = nullptr;

    bool HasHandle() const { return handle != kNoHandle; }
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
