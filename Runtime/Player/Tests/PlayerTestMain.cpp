#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/Testing/EngineTestMain.h"
#include "Runtime/Player/Tests/DestructionTestClasses.h"
#include "Runtime/Player/Tests/UnloadTestClasses.h"

#include <gtest/gtest.h>

// The player's tests run inside the player's own start-up and shutdown rather than the shared
// test main's: what they check is what that start-up leaves behind.
int main(int argc, char** argv)
{
    testing::InitGoogleTest(&argc, argv);
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    // Before the engine numbers the classes.
    RegisterDestructionTestClasses(*GetTypeRegistry());
    RegisterUnloadTestClasses(*GetTypeRegistry());
    if (!InitializeEngine())
        return 1;
    const int result = RUN_ALL_TESTS();
    // No game data was loaded, so the full player shutdown would stop nothing; the test run's
    // end takes down what the start-up and the tests left.
    EndEngineTestRun();
    return result;
}
