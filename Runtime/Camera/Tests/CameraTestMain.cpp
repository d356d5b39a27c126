#include "Runtime/Camera/Tests/TestGUIElement.h"
#include "Runtime/Camera/Tests/WillRenderProbe.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/Testing/EngineTestMain.h"

// The camera class is registered by the engine's own start-up, so the tests run inside it; the
// will-render probe and the test GUI element are engine classes there.
int main(int argc, char** argv)
{
    AddEngineClassRegistration(&RegisterWillRenderProbe);
    AddEngineClassRegistration(&RegisterTestGUIElement);
    return RunTestsInsideEngineStartup(argc, argv);
}
