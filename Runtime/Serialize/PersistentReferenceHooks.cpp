#include "Runtime/Serialize/PersistentReferenceHooks.h"

#include <atomic>

namespace
{
// Set and cleared on the main thread while no transfer runs; read from any thread.
std::atomic<int32_t (*)(int32_t, int64_t)> s_InstanceIdFromFileReference{nullptr};
std::atomic<void (*)(int32_t, int32_t&, int64_t&)> s_FileReferenceFromInstanceId{nullptr};
} // namespace

void SetPersistentReferenceHooks(const PersistentReferenceHooks* hooks)
{
    s_InstanceIdFromFileReference.store(hooks != nullptr ? hooks->instanceIdFromFileReference : nullptr);
    s_FileReferenceFromInstanceId.store(hooks != nullptr ? hooks->fileReferenceFromInstanceId : nullptr);
}

bool HasPersistentReferenceHooks()
{
    return s_InstanceIdFromFileReference.load() != nullptr || s_FileReferenceFromInstanceId.load() != nullptr;
}

int32_t InstanceIdFromFileReference(int32_t fileId, int64_t pathId)
{
    int32_t (*hook)(int32_t, int64_t) = s_InstanceIdFromFileReference.load();
    if (hook != nullptr)
        return hook(fileId, pathId);
    return fileId;
}

void FileReferenceFromInstanceId(int32_t instanceId, int32_t& fileId, int64_t& pathId)
{
    void (*hook)(int32_t, int32_t&, int64_t&) = s_FileReferenceFromInstanceId.load();
    if (hook != nullptr)
    {
        hook(instanceId, fileId, pathId);
        return;
    }
    fileId = instanceId;
    pathId = 0;
}
