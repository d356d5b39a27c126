#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/Testing/EngineTestMain.h"
#include "Runtime/UI/Tests/CanvasMessageProbe.h"

// The canvas class is registered by the engine's own start-up, so the tests run inside it; the
// message probe is one of the engine's classes there.
int main(int argc, char** argv)
{
    AddEngineClassRegistration(&RegisterCanvasMessageProbe);
    return RunTestsInsideEngineStartup(argc, argv);
}
