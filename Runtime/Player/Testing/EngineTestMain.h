#pragma once
// The main of a test executable whose classes the engine's own start-up registers and sets up
// (the libraries above the player): the tests run inside that start-up, as in the player.

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Player/PlayerStartup.h"

#include <gtest/gtest.h>

inline int RunTestsInsideEngineStartup(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    if (!InitializeEngine() || !InitializeEngineGraphics())
        return 1;
    const int result = RUN_ALL_TESTS();
    CleanupEngine();
    DestroyAsyncReadManager();
    ShutdownRuntime();
    return result;
}
