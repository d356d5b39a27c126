#pragma once
// The garbage-collector handle operations behind ManagedHandle: its member functions and the
// table the bridge installs into the object model (ManagedWrappers.h) both use them. Strong handles are
// pinned, weak ones do not track resurrection. Any attached thread may call them; a handle
// belongs to whoever took it and is freed exactly once by that owner.

#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

namespace ManagedRuntime
{
// -1 for a null object; otherwise a new handle on it.
int32_t NewStrongGCHandle(ScriptingObjectPtr object);
int32_t NewWeakGCHandle(ScriptingObjectPtr object);
// -1 is ignored.
void FreeGCHandle(int32_t handle);
// Null for -1 and for a weak handle whose object was collected.
ScriptingObjectPtr GetGCHandleTarget(int32_t handle);
} // namespace ManagedRuntime
