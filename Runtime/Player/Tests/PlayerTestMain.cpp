#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/PreloadManager.h"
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
    // Scene loads started the preload thread; it must be gone before the engine and the memory
    // manager it still uses are taken down, as the player's own shutdown does.
    StopPreloadManager();
    DestroyPreloadManager();
    // No game data was loaded, so the full player shutdown would stop nothing; the reader
    // it would destroy after the persistent manager goes here.
    CleanupEngine();
    DestroyAsyncReadManager();
    ShutdownRuntime();
    return result;
}
