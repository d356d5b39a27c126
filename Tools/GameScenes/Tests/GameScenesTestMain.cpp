#include "Runtime/Player/Testing/EngineTestMain.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

// The game's scripts run inside the engine's own start-up, as in the player: the classes and the
// physics kit set up, the internal calls registered, the managed runtime with every image.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
