#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/Testing/EngineTestMain.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

// Nothing in the player registers the procedural classes; the tests add them to the engine's
// class registration and run inside its start-up.
int main(int argc, char** argv)
{
    AddEngineClassRegistration(&RegisterProceduralMaterialClasses);
    return RunTestsInsideEngineStartup(argc, argv);
}
