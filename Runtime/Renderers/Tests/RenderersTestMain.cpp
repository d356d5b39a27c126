#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/Testing/EngineTestMain.h"
#include "Runtime/Renderers/SortGroupRegistry.h"
#include "Runtime/Renderers/Tests/VisibilityProbe.h"

// The sprite class and its id pool are registered by the engine's own start-up, so the tests
// run inside it; the visibility probe is one of the engine's classes there.
int main(int argc, char** argv)
{
    AddEngineClassRegistration(&RegisterVisibilityProbe);
    // The engine has no sorting-group class; its tests register the one the registry knows.
    AddEngineClassRegistration(&RegisterSortGroupClass);
    return RunTestsInsideEngineStartup(argc, argv);
}
