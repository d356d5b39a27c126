/*
 * Hands RegisterLibraryOnce the engine library first and the UI records second, with one static
 * flag kept across repeated calls.
 */
#include "Managed/VirelEngine.UI/VirelEngineUILibrary.h"

#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/VirelEngineLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterVirelEngineUILibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterVirelEngineLibrary, &VirelEngineUI::RegisterUIRecords});
}
