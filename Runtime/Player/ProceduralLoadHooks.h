#pragma once
// What loading asks of procedural materials, which sit above the player: every load operation
// counts itself on the loading thread, and an operation counts as integrated only once the
// procedural system is idle, each integration step running the system's update with the loading
// flag while it is busy. The procedural system installs the hooks when it is created and takes
// them away when it is destroyed (the player never creates it, so there they stay empty and
// loading goes on as before). Installed and removed on the main thread while no load runs.

#include "Runtime/Core/Interfaces/HookTable.h"

struct ProceduralLoadHooks
{
    // On the loading thread, once per load operation.
    void (*countLoadOperation)() = nullptr;
    // Main thread.
    bool (*isBusy)() = nullptr;
    void (*updateWhileLoading)() = nullptr;
};

// Null removes them.
VIREL_DECLARE_HOOK_TABLE(ProceduralLoadHooks);
