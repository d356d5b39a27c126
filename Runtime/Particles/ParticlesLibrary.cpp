#include "Runtime/Particles/ParticlesLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Lighting/LightingLibrary.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Physics/PhysicsLibrary.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Renderers/RenderersLibrary.h"
#include "Runtime/Transform/TransformLibrary.h"

namespace
{
void RegisterParticleClassRecords()
{
    AddEngineClassRegistration(&RegisterParticleSystemClass);
}
} // namespace

void RegisterParticlesLibrary()
{
    static bool s_Registered = false;
    // The modules refer to transforms, meshes, renderers and lights by class; the component
    // follows rigidbodies and plays by the player's clock.
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterTransformLibrary, &RegisterPlayerLibrary,
                                       &RegisterMeshesLibrary, &RegisterPhysicsLibrary, &RegisterRenderersLibrary,
                                       &RegisterLightingLibrary, &RegisterParticleClassRecords});
}
