#include "Runtime/Particles/ParticlesLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Lighting/LightingLibrary.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Renderers/RenderersLibrary.h"
#include "Runtime/Transform/TransformLibrary.h"

void RegisterParticlesLibrary()
{
    static bool s_Registered = false;
    // The modules refer to transforms, meshes, renderers and lights by class.
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterTransformLibrary, &RegisterMeshesLibrary,
                                       &RegisterRenderersLibrary, &RegisterLightingLibrary});
}
