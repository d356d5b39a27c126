#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Player/PlayerStartup.h"

#include <gtest/gtest.h>

// The texture classes are registered by the engine's own start-up, so the tests run inside it.
int main(int argc, char** argv)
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
