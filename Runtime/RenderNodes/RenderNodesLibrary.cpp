#include "Runtime/RenderNodes/RenderNodesLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"

void RegisterRenderNodesLibrary()
{
    // The records hold no process-wide state of their own.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary});
}
