// The data builder: writes a data folder through the engine's own object writer.
//   virel_databuilder <data folder>          the bowling game's data folder
//   virel_databuilder -demo <data folder>    the demo project's (the player's own tests run it)
// The folder is made when missing; name it "Data" (the player finds the built-in resources in
// its parent's "Data"). The same sources always write the same bytes. The exit status is 0 when
// every file was written, 1 when one failed (its error, naming the file or folder, is logged),
// 2 for wrong arguments (the usage is printed).

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Tools/DataBuilder/BowlingProject.h"
#include "Tools/DataBuilder/DemoProject.h"

#include <cstring>

int main(int argc, char** argv)
{
    RegisterLinkedLibraries();
    InitializeRuntimeOnce(argc, const_cast<const char**>(argv));
    const bool demo = argc == 3 && std::strcmp(argv[1], "-demo") == 0;
    if (!demo && (argc != 2 || argv[1][0] == '-'))
    {
        PrintConsole("Usage: virel_databuilder [-demo] <data folder>\n");
        ShutdownRuntime();
        return 2;
    }
    const char* folder = argv[argc - 1];
    InitializeEngine();
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(folder);
    bool built = false;
    if (demo)
    {
        built = DemoProject::Build(folder);
        if (built)
            PrintConsole("Demo data written to %s\n", folder);
    }
    else
    {
        built = BowlingProject::Build(folder);
        if (built)
            PrintConsole("Bowling data written to %s\n", folder);
    }
    DestroyPersistentManager();
    if (ozmirt_is_running())
        ManagedRuntime::Shutdown();
    CleanupEngine();
    DestroyAsyncReadManager();
    ShutdownRuntime();
    return built ? 0 : 1;
}
