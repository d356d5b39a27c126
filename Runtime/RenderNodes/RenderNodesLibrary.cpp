#include "Runtime/RenderNodes/RenderNodesLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

void RegisterRenderNodesLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterSceneRendererRegistryRecord});
}
