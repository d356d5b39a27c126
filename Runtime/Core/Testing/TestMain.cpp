#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Startup/CoreRuntime.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Testing/GraphicsValidationCapture.h"

#include <gtest/gtest.h>

// Every test executable runs with the core runtime up, as the player does.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    // Every device a test makes runs under its API's checks (where they are installed), and any
    // message they give fails the test.
    SetGraphicsValidationReporter(&ExpectedGraphicsMessages::Report);
    RegisterLinkedLibraries();
    InitializeCoreRuntime(argc, const_cast<const char**>(argv));
    int result = RUN_ALL_TESTS();
    // Nothing of the engine runs on while the process's statics are destroyed: the job workers a
    // test left go first, then the runtime's cleanup records (among them the graphics display).
    DestroyJobScheduler();
    ShutdownCoreRuntime();
    return result;
}
