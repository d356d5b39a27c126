#include "Runtime/Player/Testing/EngineTestMain.h"

// Scripts on canvases run inside the engine's own start-up, as in the player: the canvas classes
// and their manager registered, the default UI material's shaders found, the bindings registered
// with the managed runtime.
int main(int argc, char** argv)
{
    return RunTestsInsideEngineStartup(argc, argv);
}
