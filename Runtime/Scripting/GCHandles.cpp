/*
 * Wraps the runtime's handle calls behind an int32_t in which -1 means no handle, so null objects
 * and -1 never reach the runtime; the casts keep its unsigned handle bits unchanged.
 */
#include "Runtime/Scripting/GCHandles.h"

namespace ManagedRuntime
{
int32_t NewStrongGCHandle(ScriptingObjectPtr object)
{
    return object != nullptr ? int32_t(ozmirt_gchandle_new(object, 1)) : -1;
}

int32_t NewWeakGCHandle(ScriptingObjectPtr object)
{
    return object != nullptr ? int32_t(ozmirt_gchandle_new_weak(object, 0)) : -1;
}

void FreeGCHandle(int32_t handle)
{
    if (handle != -1)
        ozmirt_gchandle_free(uint32_t(handle));
}

ScriptingObjectPtr GetGCHandleTarget(int32_t handle)
{
    return handle != -1 ? ozmirt_gchandle_get_target(uint32_t(handle)) : nullptr;
}
} // namespace ManagedRuntime
