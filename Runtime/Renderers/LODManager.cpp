/*
 * Owns the one LOD manager between start-up and cleanup and passes the quality settings' bias and
 * maximum level on to it through a pair of hooks.
 */
#include "Runtime/Renderers/LODManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Player/QualitySettings.h"

namespace
{
LODManager* s_LODManager = nullptr;

// The LOD group registry reads both from the manager.
void SetLODBias(float bias)
{
    // The hooks are not removed at cleanup, so a call that comes without a manager is ignored.
    if (s_LODManager != nullptr)
        s_LODManager->SetLODBias(bias);
}

void SetMaximumLODLevel(int level)
{
    if (s_LODManager != nullptr)
        s_LODManager->SetMaximumLODLevel(level);
}

void CreateLODManager(void*)
{
    if (s_LODManager == nullptr)
        s_LODManager = VIREL_NEW(LODManager, kMemRenderer)();
    // Static, so that the table outlives this call.
    static const QualitySettingsLODHooks kQualityLOD = {&SetLODBias, &SetMaximumLODLevel};
    SetQualitySettingsLODHooks(&kQualityLOD);
}

void DestroyLODManager(void*)
{
    VIREL_DELETE(s_LODManager, kMemRenderer);
    s_LODManager = nullptr;
}
} // namespace

LODManager* GetLODManager()
{
    return s_LODManager;
}

void RegisterLODManagerRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateLODManager, &DestroyLODManager, 0);
}
