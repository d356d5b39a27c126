#include "Managed/VirelEngine/CoreModule.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

namespace
{
void AddCoreModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareCoreModule);
}

void RemoveCoreModuleDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclareCoreModule);
}
} // namespace

std::atomic<uint32_t> g_CoreModuleGeneration{0};

void DeclareCoreModule()
{
    g_CoreModuleGeneration.fetch_add(1, std::memory_order_acq_rel);
    if (ozmirt_image_loaded(kCoreModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the engine's script classes are not declared.",
                       kCoreModuleAssembly);
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kCoreModuleAssembly);
    if (image == nullptr)
        return;
    // Scripts and the script manager name engine classes by the umbrella assembly; the script
    // manager finds them in the modules when an image of that name is loaded first.
    if (ozmirt_image_loaded(kUmbrellaAssembly) == nullptr)
        ozmirt_image_create(kUmbrellaAssembly);
#define VIREL_CALL_CORE_MODULE_AREA(area) Declare##area##Classes(image);
    VIREL_CORE_MODULE_AREAS(VIREL_CALL_CORE_MODULE_AREA)
#undef VIREL_CALL_CORE_MODULE_AREA
}

void RegisterCoreModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddCoreModuleDeclaration, RemoveCoreModuleDeclaration, 0);
}
