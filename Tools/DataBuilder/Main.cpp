// The data builder: writes the demo project's data folder.
//   virel_databuilder <data folder>
// The folder is made when missing; name it "Data" (the player finds the built-in resources in
// its parent's "Data"). The exit status is 0 when every file was written, 1 when one failed
// (its error is logged), 2 for wrong arguments.

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Tools/DataBuilder/DemoProject.h"

int main(int argc, char** argv)
{
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    if (argc != 2)
    {
        PrintConsole("Usage: virel_databuilder <data folder>\n");
        ShutdownRuntime();
        return 2;
    }
    InitializeEngine();
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(argv[1]);
    const bool built = DemoProject::Build(argv[1]);
    if (built)
        PrintConsole("Demo data written to %s\n", argv[1]);
    DestroyPersistentManager();
    CleanupEngine();
    DestroyAsyncReadManager();
    ShutdownRuntime();
    return built ? 0 : 1;
}
