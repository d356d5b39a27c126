#include "Runtime/Player/Testing/EngineTestMain.h"

// GI system textures are engine textures and the kit allocator is installed by the realtime-GI
// start-up records, so the tests run inside the engine's own start-up.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
