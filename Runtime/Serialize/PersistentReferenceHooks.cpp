/*
 * Sends each direction of the reference conversion to its installed hook and tests the two slots
 * separately, so a null slot falls back to the plain form for that direction alone.
 */
#include "Runtime/Serialize/PersistentReferenceHooks.h"

// Set and cleared on the main thread while no transfer runs; read from any thread.
VIREL_DEFINE_HOOK_TABLE(PersistentReferenceHooks, kHookTableRequired, VIREL_HOOK_SLOT(instanceIdFromFileReference),
                        VIREL_HOOK_SLOT(fileReferenceFromInstanceId))

int32_t InstanceIdFromFileReference(int32_t fileId, int64_t pathId)
{
    int32_t (*hook)(int32_t, int64_t) = GetPersistentReferenceHooks().instanceIdFromFileReference;
    if (hook != nullptr)
        return hook(fileId, pathId);
    // The path id is ignored here, so instance id 1234, written without hooks as (1234, 0), comes
    // back as 1234.
    return fileId;
}

void FileReferenceFromInstanceId(int32_t instanceId, int32_t& fileId, int64_t& pathId)
{
    void (*hook)(int32_t, int32_t&, int64_t&) = GetPersistentReferenceHooks().fileReferenceFromInstanceId;
    if (hook != nullptr)
    {
        hook(instanceId, fileId, pathId);
        return;
    }
    fileId = instanceId;
    pathId = 0;
}
