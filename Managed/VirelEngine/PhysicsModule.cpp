/*
 * Hooks the physics script image into the runtime's start-up and clean-up and builds it when the
 * runtime calls for its declarations. The start-up callback adds DeclarePhysicsModule to the image
 * declarations, and the clean-up callback takes the same function out again.
 */
#include "Managed/VirelEngine/PhysicsModule.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

namespace
{
void AddPhysicsModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclarePhysicsModule);
}

void RemovePhysicsModuleDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclarePhysicsModule);
}
} // namespace

void DeclarePhysicsModule()
{
    if (ozmirt_image_loaded(kPhysicsModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the physics script classes are not declared.",
                       kPhysicsModuleAssembly);
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kPhysicsModuleAssembly);
    if (image == nullptr)
        return;
// The list expands to DeclarePhysicsClasses(image); DeclareCollisionClasses(image); so its order
// is the call order.
#define VIREL_CALL_PHYSICS_MODULE_AREA(area) Declare##area##Classes(image);
    VIREL_PHYSICS_MODULE_AREAS(VIREL_CALL_PHYSICS_MODULE_AREA)
#undef VIREL_CALL_PHYSICS_MODULE_AREA
}

void RegisterPhysicsModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddPhysicsModuleDeclaration, RemovePhysicsModuleDeclaration, 0);
}
