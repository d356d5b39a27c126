#include "Runtime/Player/Testing/EngineTestMain.h"

// The immediate-mode GUI module starts with the engine, so the tests run inside its start-up.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
