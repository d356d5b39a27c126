#include "Runtime/Player/Testing/EngineTestMain.h"

// Scripts on materials run inside the engine's own start-up, as in the player: the material and
// shader classes registered, the property-name and keyword registries started, the bindings
// registered with the managed runtime.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
