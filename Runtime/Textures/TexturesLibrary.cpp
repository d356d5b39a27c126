#include "Runtime/Textures/TexturesLibrary.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/GfxDevice/GfxDeviceLibrary.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/ImageConversion.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
void AddTextureClassRegistration()
{
    AddEngineClassRegistration(&RegisterTextureClasses);
}

// Shader parameters without a texture bind the default texture of their dimension.
void InstallDefaultTextureHooksRecord(void*)
{
    InstallDefaultTextureHooks();
}

void RemoveDefaultTextureHooksRecord(void*)
{
    RemoveDefaultTextureHooks();
    // The id registry and the global limits start afresh with the next runtime.
    Texture::ResetGlobalTextureState();
}

// One upload queue per runtime; its device hooks go with it.
void CreateAsyncUploadQueueRecord(void*)
{
    CreateAsyncResourceUploadQueue();
    SetAsyncUploadPhaseHook(&ProcessAsyncUploadsFrame);
}

void DestroyAsyncUploadQueueRecord(void*)
{
    SetAsyncUploadPhaseHook(nullptr);
    DestroyAsyncResourceUploadQueue();
}

// The frame's unused-render-resources step ages the temporary render textures.
void InstallTempRenderTextureAgeing(void*)
{
    GetPlayerLoopCallbacks().slots[kPlayerLoopRenderResourceHookSlot] = &ReleaseUnusedTempRenderTextures;
}

void RemoveTempRenderTextureAgeing(void*)
{
    PlayerLoopCallback& slot = GetPlayerLoopCallbacks().slots[kPlayerLoopRenderResourceHookSlot];
    if (slot == &ReleaseUnusedTempRenderTextures)
        slot = nullptr;
}

// The builtin textures are made once the device exists, at graphics start-up. They go with the
// engine's objects when the engine shuts down, so a later start-up makes the set again.
void ForgetBuiltinTextures()
{
    ResetBuiltinTexturesState();
}

void InstallBuiltinTexturesAtGraphicsStartup(void*)
{
    CallbackArray0& graphics = GetGlobalCallbackTable().initializedEngineGraphics;
    if (!graphics.IsRegistered(&InitializeBuiltinTextures))
        graphics.Register(&InitializeBuiltinTextures);
    CallbackArray0& cleanup = GetRuntimeLifecycleCallbacks()->cleanupCallbacks;
    if (!cleanup.IsRegistered(&ForgetBuiltinTextures))
        cleanup.Register(&ForgetBuiltinTextures);
}

// A runtime shut down without the engine's shutdown still has the set: it goes with the runtime.
void RemoveBuiltinTexturesAtGraphicsStartup(void*)
{
    GetGlobalCallbackTable().initializedEngineGraphics.Unregister(&InitializeBuiltinTextures);
    GetRuntimeLifecycleCallbacks()->cleanupCallbacks.Unregister(&ForgetBuiltinTextures);
    DeleteBuiltinTextures();
}

// The quality level sets the textures' filtering and mip limit.
void SetAnisotropicFilteringMode(int mode)
{
    Texture::SetAnisotropicMode(mode);
}

const QualitySettingsTextureHooks kQualityTextureHooks = {&SetAnisotropicFilteringMode, &Texture::SetGlobalMipmapLimit};

void InstallQualityTextureHooks()
{
    SetQualitySettingsTextureHooks(&kQualityTextureHooks);
}

void AddImageConversionModule(void*)
{
    RegisterImageConversionModule();
}

void RegisterDefaultTextureRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallDefaultTextureHooksRecord, &RemoveDefaultTextureHooksRecord,
                                                  0);
    RegisterRuntimeInitializeAndCleanup::Register(&AddImageConversionModule, nullptr, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&CreateAsyncUploadQueueRecord, &DestroyAsyncUploadQueueRecord, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&InstallTempRenderTextureAgeing, &RemoveTempRenderTextureAgeing, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&InstallBuiltinTexturesAtGraphicsStartup,
                                                  &RemoveBuiltinTexturesAtGraphicsStartup, 0);
}
} // namespace

void RegisterTexturesLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterGfxDeviceLibrary, &AddTextureClassRegistration,
                                       &RegisterDefaultTextureRecords, &InstallQualityTextureHooks});
}
