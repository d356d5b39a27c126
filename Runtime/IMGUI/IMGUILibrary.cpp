/*
 * Puts the callback that registers the GUI module into the start-up registry, listed after the
 * camera library it builds on; the static flag is what marks the library as already added.
 */
#include "Runtime/IMGUI/IMGUILibrary.h"

#include "Runtime/Camera/CameraLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/IMGUI/IMGUIModule.h"

namespace
{
void AddIMGUIModule(void*)
{
    RegisterIMGUIModule();
}

void AddIMGUIModuleRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&AddIMGUIModule, nullptr, 0);
}
} // namespace

void RegisterIMGUILibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCameraLibrary, &AddIMGUIModuleRecord});
}
