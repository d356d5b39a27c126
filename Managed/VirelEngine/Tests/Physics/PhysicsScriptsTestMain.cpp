#include "Runtime/Player/Testing/EngineTestMain.h"

// Scripts on physics objects run inside the engine's own start-up, as in the player: the physics
// classes and kit set up, the messages numbered and dispatched, the physics module's interface in
// its slot.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
