#include "Runtime/Player/Testing/EngineTestMain.h"

// The requirement table against the classes the engine's own start-up registers.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
