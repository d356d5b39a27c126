#pragma once
// The main of a test executable whose classes the engine's own start-up registers and sets up
// (the libraries above the player): the tests run inside that start-up, as in the player.

#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Jobs/JobScheduler.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/PreloadManager.h"

#include <gtest/gtest.h>

// After the tests, what the start-up and the tests left running goes in the player's shutdown
// order, so that no thread of the engine is left when the process's statics are destroyed: the
// preload thread (scene loads start it) before the engine it uses, the objects and managers, the
// reader, the job workers, then the runtime's cleanup records (among them the graphics display).
// The job schedulers' threads end but the schedulers stay: destroying the background queue
// would free the main-thread callbacks it still holds (a finished web request's completion among
// them) and with them what they own.
inline void EndEngineTestRun()
{
    StopPreloadManager();
    DestroyPreloadManager();
    CleanupEngine();
    DestroyAsyncReadManager();
    if (JobScheduler* scheduler = GetJobScheduler())
        scheduler->Shutdown(kJobQuitImmediately);
    if (BackgroundJobQueue* queue = GetBackgroundJobQueue())
        queue->Shutdown(kJobQuitWhenIdle);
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
