#include "Runtime/Player/Testing/EngineTestMain.h"

// The sprite class and its id pool are registered by the engine's own start-up, so the tests
// run inside it.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
