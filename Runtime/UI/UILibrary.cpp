#include "Runtime/UI/UILibrary.h"

#include "Runtime/Camera/CameraLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasGroup.h"
#include "Runtime/UI/CanvasRenderer.h"

namespace
{
void AddCanvasAndRendererRegistration()
{
    AddEngineClassRegistration(&UI::RegisterCanvasClass);
    AddEngineClassRegistration(&UI::RegisterCanvasRendererClass);
}

void AddCanvasClassRegistration()
{
    AddCanvasAndRendererRegistration();
    AddEngineClassRegistration(&UI::RegisterCanvasGroupClass);
}
} // namespace

void RegisterUILibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCameraLibrary, &AddCanvasClassRegistration});
}

void RegisterUICanvasLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCameraLibrary, &AddCanvasAndRendererRegistration});
}
