#include "Runtime/Player/Testing/EngineTestMain.h"

// The director is made by the animation library's start-up record, as in the player, so the
// tests run inside the engine's start-up.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
