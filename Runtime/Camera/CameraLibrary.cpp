#include "Runtime/Camera/CameraLibrary.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Camera/CameraCommandBuffers.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/GUITexture.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Camera/ImageFilters.h"
#include "Runtime/Camera/Projector.h"
#include "Runtime/Camera/ReflectionProbeBlending.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Camera/ScriptableRenderContext.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/GI/GILibrary.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/GfxDeviceLibrary.h"
#include "Runtime/Meshes/MeshesLibrary.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/RenderNodes/BaseRenderer.h"
#include "Runtime/RenderNodes/RenderNodeSceneHooks.h"
#include "Runtime/RenderNodes/SceneCullingParameters.h"
#include "Runtime/Renderers/RendererTypeUpdater.h"
#include "Runtime/Renderers/RenderersLibrary.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Shaders/ShadersLibrary.h"
#include "Runtime/Textures/RenderTexture.h"

namespace
{
// Render textures tell the cameras of released surfaces, and command buffers have them blit.
void InstallCameraTextureHooksRecord(void*)
{
    InstallCameraTextureHooks();
    InstallCommandBufferCameraHooks();
}

void RemoveCameraTextureHooksRecord(void*)
{
    RemoveCameraTextureHooks();
    RemoveCommandBufferCameraHooks();
}

void RegisterCameraTextureHookRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallCameraTextureHooksRecord, &RemoveCameraTextureHooksRecord, 0);
}

// The built-in blit and GUI materials are forgotten, not destroyed: the object registry owns them.
void ForgetBlitMaterialsRecord(void*)
{
    ForgetBlitMaterials();
    ForgetGUITextureMaterials();
}

void RegisterBlitMaterialRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, &ForgetBlitMaterialsRecord, 0);
}

// The camera render manager hands its cameras to a custom render pipeline while one is set.
void InstallPipelineHooksRecord(void*)
{
    InstallScriptableRenderPipelineHooks();
}

void RemovePipelineHooksRecord(void*)
{
    RemoveScriptableRenderPipelineHooks();
}

void RegisterPipelineHookRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&InstallPipelineHooksRecord, &RemovePipelineHooksRecord, 0);
}

void CreateAllCamerasRecord(void*)
{
    Camera::CreateAllCamerasList();
    CullingGroupList::Create();
}

void DestroyAllCamerasRecord(void*)
{
    CullingGroupList::Destroy();
    Camera::DestroyAllCamerasList();
}

void RegisterCameraClassRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateAllCamerasRecord, &DestroyAllCamerasRecord, 0);
    AddEngineClassRegistration(&RegisterCameraClasses);
}

// The player's frame reaches the cameras through these; each does nothing without the manager.
bool AnyCameraNeedsMotionVectors()
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    return manager != nullptr && manager->AnyCameraNeedsMotionVectors();
}

void BeginMotionVectorFrame()
{
    if (RendererTypeUpdater* updater = GetRendererTypeUpdater())
        updater->AdvanceFrameCounter();
    if (CameraRenderManager* manager = GetCameraRenderManager())
        manager->StorePreviousViewProjection();
}

void RenderTextureCameras()
{
    if (CameraRenderManager* manager = GetCameraRenderManager())
        manager->RenderTextureCameras();
}

void RenderDisplayCameras(int32_t displayIndex)
{
    if (CameraRenderManager* manager = GetCameraRenderManager())
        manager->RenderCameras(displayIndex);
}

void ClearIntermediateRenderersInBatchMode()
{
    if (CameraRenderManager* manager = GetCameraRenderManager())
        manager->ClearIntermediateRenderersInBatchMode();
}

const PlayerCameraHooks kPlayerCameraHooks = {&AnyCameraNeedsMotionVectors, &BeginMotionVectorFrame,
                                              &RenderTextureCameras, &RenderDisplayCameras,
                                              &ClearIntermediateRenderersInBatchMode};

// Script behaviours that define OnRenderObject join the manager's list as they join their
// update managers.
void AddOnRenderObjectNode(BehaviourListNode& node)
{
    if (CameraRenderManager* manager = GetCameraRenderManager())
        manager->AddOnRenderObjectBehaviour(node);
}

// A script's OnRenderImage becomes an image filter of the camera on its game object while the
// script is enabled; the filter runs the script's method with the chain's textures.
Virel::Component* FindCameraOfGameObject(GameObject& gameObject)
{
    return gameObject.QueryComponent<Camera>();
}

void RunScriptImageEffect(Virel::Component* behaviour, RenderTexture* source, RenderTexture* destination)
{
    // The callback takes the textures as the objects they are.
    MonoBehaviour::RenderImageCallback(behaviour, static_cast<Object*>(source), static_cast<Object*>(destination));
}

// Scripts hand their own invocation as the callback; the filter calls it through the chain's
// signature, so one (behaviour, function) pair stands for the script's method.
void AddScriptImageEffect(Virel::Component& camera, MonoBehaviour& behaviour, MonoBehaviour::ImageEffectCallback,
                          bool transformsToLDR, bool opaque)
{
    if (!camera.Is<Camera>())
        return;
    ImageFilter filter;
    filter.behaviour = &behaviour;
    filter.function = &RunScriptImageEffect;
    filter.transformsToLDR = transformsToLDR ? 1 : 0;
    filter.afterOpaque = opaque ? 1 : 0;
    static_cast<Camera&>(camera).AddImageFilter(filter);
}

void RemoveScriptImageEffect(Virel::Component& camera, MonoBehaviour& behaviour, MonoBehaviour::ImageEffectCallback)
{
    if (camera.Is<Camera>())
        static_cast<Camera&>(camera).RemoveImageFilter(&behaviour, &RunScriptImageEffect);
}

const MonoBehaviourCameraHooks kScriptHooks = {&AddOnRenderObjectNode, &FindCameraOfGameObject, &AddScriptImageEffect,
                                               &RemoveScriptImageEffect};

void InstallScriptHooks()
{
    SetMonoBehaviourCameraHooks(&kScriptHooks);
}

void RemoveScriptHooks()
{
    if (&GetMonoBehaviourCameraHooks() == &kScriptHooks)
        SetMonoBehaviourCameraHooks(nullptr);
}

// A renderer drawn outside culling prepares with the camera being rendered.
bool CurrentCameraCulling(SceneCullingParameters& parameters, Matrix4x4f& worldToCamera)
{
    CameraRenderManager* manager = GetCameraRenderManager();
    const Camera* camera = manager != nullptr ? manager->GetCurrentCamera() : nullptr;
    if (camera == nullptr)
        return false;
    camera->FillSceneCullingParameters(parameters);
    worldToCamera = camera->GetWorldToCameraMatrix();
    return true;
}

const RendererTypeCameraHooks kRendererCameraHooks = {&CurrentCameraCulling};

void CreateCameraRenderManagerRecord(void*)
{
    CreateCameraRenderManager();
    SetRendererTypeCameraHooks(&kRendererCameraHooks);
    CreateHaloManager();
    InstallProjectorNodeHook();
    SetPlayerCameraHooks(&kPlayerCameraHooks);
    SetPreRenderSceneHook(&PreRenderSceneUpdate);
    InstallScriptHooks();
}

void DestroyCameraRenderManagerRecord(void*)
{
    if (&GetRendererTypeCameraHooks() == &kRendererCameraHooks)
        SetRendererTypeCameraHooks(nullptr);
    RemoveScriptHooks();
    // The renderers' share stays the frame's pre-render update until their own cleanup.
    SetPreRenderSceneHook(&UpdateRenderersBeforeRendering);
    SetPlayerCameraHooks(nullptr);
    RemoveProjectorNodeHook();
    DestroyHaloManager();
    DestroyCameraRenderManager();
}

// The probes' manager carries the scene's default reflection, which the render settings hand it,
// and culling copies its visible probes.
void SetDefaultReflection(int32_t texture, float intensity)
{
    if (ReflectionProbes* probes = GetReflectionProbes())
        probes->SetDefaultReflection(texture, intensity);
}

void CopyReflectionProbes(ReflectionProbeSnapshot& snapshot)
{
    if (const ReflectionProbes* probes = GetReflectionProbes())
        probes->CopyVisibleProbes(snapshot);
}

const RenderSettingsReflectionHooks kDefaultReflectionHooks = {&SetDefaultReflection};
const RenderNodeReflectionProbeHooks kReflectionProbeHooks = {&CopyReflectionProbes, &FindRendererProbeAnchor};

void CreateReflectionProbesRecord(void*)
{
    CreateReflectionProbes();
    SetRenderSettingsReflectionHooks(&kDefaultReflectionHooks);
    SetRenderNodeReflectionProbeHooks(&kReflectionProbeHooks);
}

void DestroyReflectionProbesRecord(void*)
{
    if (&GetRenderNodeReflectionProbeHooks() == &kReflectionProbeHooks)
        SetRenderNodeReflectionProbeHooks(nullptr);
    if (&GetRenderSettingsReflectionHooks() == &kDefaultReflectionHooks)
        SetRenderSettingsReflectionHooks(nullptr);
    ForgetReflectionProbeMaterials();
    DestroyReflectionProbes();
}

void RegisterReflectionProbesRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateReflectionProbesRecord, &DestroyReflectionProbesRecord, 0);
}

// The flare manager is made on first use and goes at cleanup.
void DestroyFlareManagerRecord(void*)
{
    DestroyFlareManager();
}

void RegisterFlareManagerRecord()
{
    RegisterRuntimeInitializeAndCleanup::Register(nullptr, &DestroyFlareManagerRecord, 0);
}

void RegisterCameraRenderManagerRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateCameraRenderManagerRecord, &DestroyCameraRenderManagerRecord,
                                                  0);
}
} // namespace

void RegisterCameraLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered,
                        {&RegisterCoreLibrary, &RegisterGfxDeviceLibrary, &RegisterShadersLibrary,
                         &RegisterMeshesLibrary, &RegisterRenderersLibrary, &RegisterGILibrary,
                         &InstallSkyboxSceneHooks, &RegisterCameraTextureHookRecords, &RegisterBlitMaterialRecord,
                         &RegisterPipelineHookRecords, &RegisterCameraClassRecords, &RegisterCameraRenderManagerRecords,
                         &RegisterReflectionProbesRecords, &RegisterFlareManagerRecord});
}
