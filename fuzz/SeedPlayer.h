#pragma once

// For the seed tools that write files through the player's engine: the runtime and the engine
// without graphics started with a persistent manager, and all of it taken down again. Called
// from a tool's main; the tool decides its exit code.

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"

// False when the engine does not start.
inline bool StartSeedPlayer(int argc, char** argv)
{
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    if (!InitializeEngine())
        return false;
    CreatePersistentManager();
    return true;
}

inline void StopSeedPlayer()
{
    DestroyPersistentManager();
    CleanupEngine();
    ShutdownRuntime();
}
