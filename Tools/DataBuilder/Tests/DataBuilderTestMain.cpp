#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/Testing/EngineTestMain.h"

#include <gtest/gtest.h>

// The builder's tests run inside the player's start-up, as the builder itself does: the
// engine's classes registered and numbered, the readers up.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // As the builder's main: every library it links adds its classes (physics among them).
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    if (!InitializeEngine())
        return 1;
    const int result = RUN_ALL_TESTS();
    EndEngineTestRun();
    return result;
}
