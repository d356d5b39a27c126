#include "Runtime/Shaders/ShadersLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GfxDevice/GfxDeviceLibrary.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Shaders/ComputeShader.h"
#include "Runtime/Shaders/GrabTextures.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/TexturesLibrary.h"

namespace
{
// "_GrabTexture" gets its id with the other names; the grab textures are dropped at the end.
void InitializeGrabTexturesRecord(void*)
{
    InitializeGrabTextures();
}

void CleanupGrabTexturesRecord(void*)
{
    CleanupGrabTextures();
}

void RegisterGrabTextureRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InitializeGrabTexturesRecord, &CleanupGrabTexturesRecord, 0);
}

void InitializeRenderPipelineNameRecord(void*)
{
    InitializeGlobalRenderPipelineName();
}

void CleanupRenderPipelineNameRecord(void*)
{
    CleanupGlobalRenderPipelineName();
}

void RegisterShaderTagRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InitializeShaderRuntime, &CleanupShaderRuntime, -1);
    RegisterRuntimeInitializeAndCleanup::Register(&InitializeRenderPipelineNameRecord, &CleanupRenderPipelineNameRecord,
                                                  0);
}
void AddShaderClassRegistration()
{
    AddEngineClassRegistration(&RegisterShaderClasses);
}

// The rebuild and reset queues live with the runtime and are worked near the end of every
// frame; the runtime form's builds find the shaders a shader names through the Shader asset from
// the start.
void InitializeShaderAssetRecord(void*)
{
    InitializeShaderQueues();
    SetShaderMaintenancePhaseHook(&ProcessShaderQueues);
    InstallShaderAssetHooks();
    InstallComputeShaderHooks();
}

void CleanupShaderAssetRecord(void*)
{
    if (GetShaderMaintenancePhaseHook() == &ProcessShaderQueues)
        SetShaderMaintenancePhaseHook(nullptr);
    RemoveComputeShaderHooks();
    RemoveShaderAssetHooks();
    CleanupShaderQueues();
}

void RegisterShaderAssetRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InitializeShaderAssetRecord, &CleanupShaderAssetRecord, 0);
}
} // namespace

void InitializeShaderRuntime(void*)
{
    InitializeShaderKeywords();
    InitializeShaderTags();
}

void CleanupShaderRuntime(void*)
{
    CleanupShaderKeywords();
    CleanupShaderTags();
}

void RegisterShadersLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterGfxDeviceLibrary, &RegisterTexturesLibrary, &RegisterShaderTagRecords,
                         &RegisterGrabTextureRecords, &AddShaderClassRegistration, &RegisterShaderAssetRecords});
}
