#include "Runtime/Physics/Tests/PhysicsMessageProbe.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/Testing/EngineTestMain.h"

// The physics classes and the kit are set up by the engine's own start-up, so the tests run inside
// it; the message probe is one of the engine's classes there.
int main(int argc, char** argv)
{
    AddEngineClassRegistration(&RegisterPhysicsMessageProbe);
    return RunTestsInsideEngineStartup(argc, argv);
}
