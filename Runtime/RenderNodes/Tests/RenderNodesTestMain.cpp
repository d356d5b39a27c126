#include "Runtime/Player/Testing/EngineTestMain.h"

// Node filling reads materials and the job system, which the engine's own start-up sets up, so
// the tests run inside it.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
