#pragma once
// The main of a test executable whose classes the engine's own start-up registers and sets up
// (the libraries above the player): the tests run inside that start-up, as in the player.

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <gtest/gtest.h>

// After the tests, what the start-up and the tests left running goes in the player's shutdown
// order, so that no thread of the engine is left when the process's statics are destroyed and
// nothing is left allocated: the preload thread (scene loads start it) before the engine it uses,
// the objects and managers (the background work and the main-thread callbacks it left end with
// them), the reader, the managed runtime (script objects nothing holds any more are finalized
// first and give their native records back), the job schedulers, then the runtime's cleanup
// records (among them the graphics display).
inline void EndEngineTestRun()
{
    StopPreloadManager();
    DestroyPreloadManager();
    CleanupEngine();
    DestroyAsyncReadManager();
    if (ozmirt_is_running())
        ManagedRuntime::Shutdown();
    DestroyJobScheduler();
    ShutdownRuntime();
}

inline int RunTestsInsideEngineStartup(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    if (!InitializeEngine() || !InitializeEngineGraphics())
        return 1;
    const int result = RUN_ALL_TESTS();
    EndEngineTestRun();
    return result;
}
