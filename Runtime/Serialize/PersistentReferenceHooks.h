#pragma once
// How the streamed transfers turn object references into the (file id, path id) pairs a
// serialized file stores, and back. The persistent manager sits above this library, so it
// installs its two conversions here once at start-up (main thread, before any transfer runs)
// and clears them at shutdown; the transfers only consult them when their flags say the data
// belongs to a serialized file. The hooks themselves decide which file is being read or written
// and must be safe to call from the loading thread. Without hooks the plain form is used: the
// file id is the instance id and the path id is 0. Nothing here fails or throws.

#include "Runtime/Core/Interfaces/HookTable.h"

#include <cstdint>

struct PersistentReferenceHooks
{
    // (local file id, path id) of the file being read -> instance id; 0 for no object.
    int32_t (*instanceIdFromFileReference)(int32_t fileId, int64_t pathId);
    // Instance id -> (local file id, path id) for the file being written; (0, 0) for none.
    void (*fileReferenceFromInstanceId)(int32_t instanceId, int32_t& fileId, int64_t& pathId);
};

// Kept by pointer; null clears it.
VIREL_DECLARE_HOOK_TABLE(PersistentReferenceHooks);

int32_t InstanceIdFromFileReference(int32_t fileId, int64_t pathId);
void FileReferenceFromInstanceId(int32_t instanceId, int32_t& fileId, int64_t& pathId);
