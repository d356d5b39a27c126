#include "Runtime/UI/UILibrary.h"

#include "Runtime/Camera/CameraLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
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
} // namespace

void RegisterUILibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCameraLibrary, &AddCanvasClassRegistration});
}
