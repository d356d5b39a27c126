/*
 * Hands the registration helper the engine library's routine ahead of the demo scripts' own, with
 * one flag kept across calls.
 */
#include "Tools/DemoScripts/DemoScriptsLibrary.h"

#include "Managed/VirelEngine/VirelEngineLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Tools/DemoScripts/DemoScripts.h"

void RegisterDemoScriptsLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterVirelEngineLibrary, &DemoScripts::RegisterDemoScriptsRecords});
}
