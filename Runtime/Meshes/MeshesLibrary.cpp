/*
 * Hands RegisterLibraryOnce a static flag and three steps, the player and render nodes libraries
 * listed before the meshes' own, which passes RegisterMeshClasses on instead of calling it.
 */
#include "Runtime/Meshes/MeshesLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/RenderNodes/RenderNodesLibrary.h"

namespace
{
void AddMeshClassRegistration()
{
    AddEngineClassRegistration(&RegisterMeshClasses);
}
} // namespace

void RegisterMeshesLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterPlayerLibrary, &RegisterRenderNodesLibrary, &AddMeshClassRegistration});
}
