#include "Runtime/Player/Testing/EngineTestMain.h"

// The canvas class is registered by the engine's own start-up, so the tests run inside it.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
