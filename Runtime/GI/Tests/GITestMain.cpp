#include "Runtime/Player/Testing/EngineTestMain.h"

// Cookies are textures and the light lists run as jobs, and the lightmap settings, renderers and
// textures are registered by the engine's own start-up, so the tests run inside it.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
