/*
 * Enters the UI canvas in the engine's start-up. RegisterUILibrary lists the camera library first,
 * then the step that queues the canvas classes, then a start-up record whose callback adds the
 * module to the lifecycle lists. Static flags keep repeated calls from adding anything twice.
 */
#include "Runtime/UI/UILibrary.h"

#include "Runtime/Camera/CameraLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace
{
void AddCanvasClassRegistration()
{
    AddEngineClassRegistration(&UI::RegisterCanvasClass);
    AddEngineClassRegistration(&UI::RegisterCanvasRendererClass);
    AddEngineClassRegistration(&UI::RegisterCanvasGroupClass);
}

void AddUIModule(void*)
{
    RegisterUIModule();
}

void AddUIModuleRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(&AddUIModule, nullptr, 0);
}
} // namespace

void UIModuleLifecycleStep() {}

void RegisterUIModule()
{
    static bool s_Registered = false;
    if (s_Registered)
        return;
    // Raised before the entries are added, so even a call made during the registration below would
    // return early.
    s_Registered = true;
    RuntimeLifecycleCallbacks& table = *GetRuntimeLifecycleCallbacks();
    table.registeredCallbacks.Register(&UIModuleLifecycleStep);
    table.initializeCallbacks.Register(&UIModuleLifecycleStep);
    table.cleanupCallbacks.Register(&UIModuleLifecycleStep);
}

void RegisterUILibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCameraLibrary, &AddCanvasClassRegistration, &AddUIModuleRecord});
}
