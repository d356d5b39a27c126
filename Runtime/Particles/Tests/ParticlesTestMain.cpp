#include "Runtime/Player/Testing/EngineTestMain.h"

// The particle system class and the classes the particle records refer to (transforms, meshes,
// renderers, lights) are registered by the engine's own start-up, as in the player, so the tests
// run inside it.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
