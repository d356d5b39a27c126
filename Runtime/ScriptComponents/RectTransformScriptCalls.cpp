/*
 * Connects rect transforms to managed code. A start-up record installs SendReapplyDrivenProperties
 * as the handler, and the matching cleanup sets the handler back to null. When called, it passes
 * the transform's managed object to the static managed method, with the transform's instance id as
 * the log context.
 */
#include "Runtime/ScriptComponents/RectTransformScriptCalls.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Transform/RectTransform.h"

namespace
{
void SendReapplyDrivenProperties(UI::RectTransform& transform)
{
    // The script manager is what loads the scripts: without it there is nobody to tell.
    if (GetMonoManagerPtr() == nullptr)
        return;
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    if (classes == nullptr || classes->m_RectTransformSendReapplyDrivenProperties == nullptr)
        return;
    // Asked for after the method is known to exist, because this may create the managed object.
    ScriptingObjectPtr object = ManagedRuntime::GetOrCreateManagedObject(&transform);
    if (object == nullptr)
        return;
    ManagedCall call(classes->m_RectTransformSendReapplyDrivenProperties);
    call.AddObject(object);
    call.SetLogContext(transform.GetInstanceID());
    call.Invoke();
}

void InstallAtStartup(void*)
{
    UI::SetReapplyDrivenPropertiesHandler(&SendReapplyDrivenProperties);
}

void UninstallAtCleanup(void*)
{
    UI::SetReapplyDrivenPropertiesHandler(nullptr);
}
} // namespace

void RegisterRectTransformScriptCallRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallAtStartup, &UninstallAtCleanup, 0);
}
