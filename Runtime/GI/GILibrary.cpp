#include "Runtime/GI/GILibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/GI/PerObjectLightCulling.h"
#include "Runtime/Materials/MaterialsLibrary.h"
#include "Runtime/RenderNodes/RenderNodesLibrary.h"

void RegisterGILibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterMaterialsLibrary, &RegisterRenderNodesLibrary, &InstallPerObjectLightCulling});
}
