#pragma once
// The calls that objects make into the persistent manager, a higher layer that maps instance
// ids to objects stored in serialized files. The persistent manager installs its functions with
// SetPersistentObjectHooks at start-up (main thread) and clears them at shutdown. While nothing
// is installed, no object can be loaded: the loading lookups give null or false, and forgetting
// an object's file location only clears its persistent bit.

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Serialize/PersistentReferenceHooks.h"

#include <cstdint>

class Object;

struct PersistentObjectHooks
{
    // Forgets the file location of the id and clears the persistent bit of its registered object.
    void (*makeObjectUnpersistent)(int32_t instanceId);
    // The object, read from its file when not loaded; null when the id is unknown.
    Object* (*loadObjectByInstanceId)(int32_t instanceId);
    // Thread-safe find-or-read under the manager's own locks.
    Object* (*findOrReadObjectThreaded)(int32_t instanceId);
    // An object that a loading thread has read but not yet handed over.
    Object* (*findObjectBeingLoaded)(int32_t instanceId);
    // True when the id maps to a file location whose file is open and lists the object.
    bool (*isInstanceIdLoadable)(int32_t instanceId);
};

VIREL_DECLARE_HOOK_TABLE(PersistentObjectHooks);

// References between serialized files are converted by InstanceIdFromFileReference and
// FileReferenceFromInstanceId of the serialization layer, whose hooks the persistent manager
// installs with SetPersistentReferenceHooks.
