#include "Runtime/Player/Testing/EngineTestMain.h"

// Cookies are textures and the light lists run as jobs, which the engine's own start-up sets
// up, so the tests run inside it.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
