#pragma once
// The core module's Camera class as the camera tests declare it, once per process: room for the
// native pointer and a static FireOnPreCull that hands the camera to the hook a test sets (none:
// ignored). Suites that need managed cameras share it, so that the class is declared only once.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

inline void (*&ManagedCameraPreCullHook())(OzmirtObject*)
{
    static void (*s_Hook)(OzmirtObject*) = nullptr;
    return s_Hook;
}

inline void ForwardManagedCameraPreCull(OzmirtObject* camera)
{
    if (void (*hook)(OzmirtObject*) = ManagedCameraPreCullHook())
        hook(camera);
}

// The core module's image, made when missing (the managed runtime started first).
inline OzmirtImage* ManagedCoreTestImage()
{
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtImage* image = ozmirt_image_loaded(kCoreModuleAssembly);
    return image != nullptr ? image : ozmirt_image_create(kCoreModuleAssembly);
}

inline OzmirtClass* DeclareManagedCameraClass()
{
    static OzmirtClass* s_Class = nullptr;
    if (s_Class != nullptr)
        return s_Class;
    OzmirtImage* image = ManagedCoreTestImage();
    const int32_t size = int32_t(kManagedObjectHeaderSize + sizeof(void*));
    s_Class = ozmirt::DeclareClass(image, "VirelEngine", "Camera", ozmirt::CorlibClass("System", "Object"), size);
    ozmirt::AddStaticMethod<&ForwardManagedCameraPreCull>(s_Class, "FireOnPreCull", kOzmirtMethodAttrPrivate);
    return s_Class;
}
