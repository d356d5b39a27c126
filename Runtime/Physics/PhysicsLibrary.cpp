/*
 * Registers the physics classes and the module interface records behind one static flag, listing
 * them after the physics kit and the meshes library, so that what they build on has its
 * registration ahead of theirs.
 */
#include "Runtime/Physics/PhysicsLibrary.h"

#include "Kits/PhysX/PhysXLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Physics/PhysicsClasses.h"
#include "Runtime/Physics/PhysicsModule.h"
#include "Runtime/Player/PlayerStartup.h"

namespace
{
void AddPhysicsClassRegistration()
{
    AddEngineClassRegistration(&RegisterPhysicsClasses);
}
} // namespace

void RegisterPhysicsLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterPhysXLibrary, &RegisterMeshesLibrary, &AddPhysicsClassRegistration,
                                       &RegisterPhysicsModuleInterfaceRecords});
}
