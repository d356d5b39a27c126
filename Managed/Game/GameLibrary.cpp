/*
 * Passes RegisterLibraryOnce the UI library's registration followed by the game's, with a flag
 * that persists between calls.
 */
#include "Managed/Game/GameLibrary.h"

#include "Managed/Game/GameScripts.h"
#include "Managed/VirelEngine.UI/VirelEngineUILibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterGameLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterVirelEngineUILibrary, &Bowling::RegisterGameScriptRecords});
}
