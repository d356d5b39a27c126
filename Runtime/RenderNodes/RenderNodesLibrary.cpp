#include "Runtime/RenderNodes/RenderNodesLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Materials/MaterialsLibrary.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"

void RegisterRenderNodesLibrary()
{
    // The node callback table is filled by the renderer modules' class initialisation.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterMaterialsLibrary, &RegisterSceneRendererRegistryRecord});
}
