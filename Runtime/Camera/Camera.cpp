/*
 * Keeps a scene camera's settings and run-time state and ties its life to the systems that draw
 * through it. Construction fills in identity matrices and defaults and joins the global list,
 * AddToManager and RemoveFromManager enter and leave the render manager's lists, and
 * MainThreadCleanup releases held resources before the destructor gives back the render-loop
 * holder and the shadow-map cache. Setters that affect the projection store the value and raise
 * dirty flags, leaving the matrices to be rebuilt when they are read. Both ways of choosing a
 * target meet in SetTargetBuffersImpl, which can also move the camera between the manager's lists.
 * Changes to the current target, the HDR permission and the rendering flag refresh the
 * rendering-camera record, so that layers reading it see them.
 */
#include "Runtime/Camera/Camera.h"

#include "Runtime/Renderers/LODGroupRegistry.h"

#include "Runtime/Camera/CameraDepthTextures.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareLayer.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/IntermediateRenderer.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <new>

VIREL_IMPLEMENT_OBJECT_CLASS(Camera, "", Camera::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(Camera)

MessageDescriptor kPreCull("OnPreCull", kSendToScripts | kDontSendToDisabled);
MessageDescriptor kPreRender("OnPreRender", kSendToScripts | kDontSendToDisabled);
MessageDescriptor kPostRender("OnPostRender", kSendToScripts | kDontSendToDisabled);

namespace
{
// Holds plain pointers and owns no camera. It is null outside the span between
// CreateAllCamerasList and DestroyAllCamerasList, so the constructor and the cleanup test it
// before use.
dynamic_array<Camera*>* s_AllCameras = nullptr;

// The shader properties the cameras set; their ids are filled when the names start.
FastPropertyName s_Reflection;
FastPropertyName s_MainTex;

// The default clear colour: (49, 77, 121) of 255, transparent.
constexpr ColorRGBA kDefaultBackgroundColor(49.0f / 255.0f, 77.0f / 255.0f, 121.0f / 255.0f, 0.0f);

// Applied to perspective cameras alone, since their projection divides by the near distance; an
// orthographic camera may keep a near plane of zero or below.
constexpr float kLeastPerspectiveNear = 0.01f;
// The far plane is kept at least this far beyond the near plane, so the depth range cannot become
// zero or negative.
constexpr float kLeastClipRange = 0.01f;
} // namespace

Camera::Camera(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_ReplacementTag(kMemString), m_RenderEventCallbacks(label)
{
    // The cached matrices start as identity so that they hold defined values; the dirty and
    // implicit flags set further down decide which are recomputed on a later read.
    m_WorldToCameraMatrix.MakeIdentity();
    m_ProjectionMatrix.MakeIdentity();
    m_WorldToClipMatrix.MakeIdentity();
    m_NonObliqueProjectionMatrix.MakeIdentity();
    for (int eye = 0; eye < kStereoEyeCount; ++eye)
    {
        m_StereoViewMatrices[eye].MakeIdentity();
        m_StereoProjectionMatrices[eye].MakeIdentity();
        m_StereoPreviousViewProjection[eye].MakeIdentity();
        m_StereoNonJitteredViewProjection[eye].MakeIdentity();
    }
    m_CullingMatrix.MakeIdentity();
    m_PreviousViewProjection.MakeIdentity();
    m_NonJitteredViewProjection.MakeIdentity();
    m_CustomNonJitteredProjection.MakeIdentity();

    std::fill(m_TargetColorBuffers, m_TargetColorBuffers + kMaxTargetColorSurfaces, nullptr);
    std::fill(m_TargetBuffersOriginatedFrom, m_TargetBuffersOriginatedFrom + kMaxTargetColorSurfaces, nullptr);
    // One colour slot with a null surface and a null depth surface stands for "no explicit
    // surfaces". SetTargetTexture passes the same shape, so setting a null texture on a new camera
    // compares equal and returns early.
    m_TargetColorBufferCount = 1;
    m_TargetDepthBuffer = nullptr;

    m_CullingMask = BitField(0xFFFFFFFFu);
    m_EventMask = 0xFFFFFFFFu;
    m_Velocity = Vector3f::zero;
    m_LastPosition = Vector3f::zero;
    std::fill(m_LayerCullDistances, m_LayerCullDistances + kLayerCount, 0.0f);
    m_DepthTextureMode = 0;

    // Everything starts implicit, that is, derived from the settings and the Transform, until a
    // setter supplies its own value.
    m_ImplicitWorldToCameraMatrix = true;
    m_ImplicitProjectionMatrix = true;
    m_ImplicitNonObliqueProjectionMatrix = true;
    m_StereoViewMatrixMode = 0;
    m_ImplicitStereoProjectionMatrices = true;
    m_ImplicitCullingMatrix = true;
    m_ImplicitAspect = true;
    m_OcclusionCulling = true;
    m_LayerCullSpherical = false;
    m_UsingHDR = false;
    m_StereoSeparation = 0.022f;
    m_StereoConvergence = 10.0f;
    m_CameraType = kCameraTypeGame;

    m_IsRendering = false;
    m_IsRenderingStereo = false;
    m_IsStandaloneRendering = false;
    m_IsCulling = false;
    m_HasCustomNonJitteredProjection = false;
    m_HasExplicitTargetBuffers = false;

    // Without an installed render-loop library the hook is null and the camera simply has no
    // holder.
    const CameraRenderLoopHooks& renderLoopHooks = GetCameraRenderLoopHooks();
    m_RenderLoop = renderLoopHooks.createRenderLoop != nullptr ? renderLoopHooks.createRenderLoop() : nullptr;
    m_ShadowMapCache = ShadowMapCache::Create();
    m_CurrentTargetTexture = nullptr;
    m_DepthTexture = nullptr;
    m_DepthNormalsTexture = nullptr;

    // Fills in the serialized settings and raises the projection dirty flags, which the
    // assignments above leave unset.
    ResetSettings();

    if (s_AllCameras != nullptr)
        s_AllCameras->push_back(this);
}

Camera::~Camera()
{
    const CameraRenderLoopHooks& renderLoopHooks = GetCameraRenderLoopHooks();
    if (m_RenderLoop != nullptr && renderLoopHooks.destroyRenderLoop != nullptr)
        renderLoopHooks.destroyRenderLoop(m_RenderLoop);
    ShadowMapCache::Destroy(m_ShadowMapCache);
    // A camera that goes before its flare layer takes its flare visibilities with it.
    if (FlareManager* flares = GetFlareManagerIfExists())
        flares->RemoveCamera(this);
}

void Camera::InitializeClass()
{
    // Lets data stored under the old field name load into "orthographic", the name Transfer uses.
    RegisterFieldRename("Camera", "is ortho graphic", "orthographic");
    InitializeCameraDepthTextureNames();
    s_Reflection.SetFromName("_Reflection");
    s_MainTex.SetFromName("_MainTex");
}

void Camera::CleanupClass() {}

const dynamic_array<Camera*>* Camera::GetAllCameras()
{
    return s_AllCameras;
}

void Camera::CreateAllCamerasList()
{
    // A second call keeps the existing list and the cameras already in it.
    if (s_AllCameras == nullptr)
        s_AllCameras = VIREL_NEW(dynamic_array<Camera*>, kMemCamera)(kMemCamera);
}

void Camera::DestroyAllCamerasList()
{
    // Frees the list alone, not the cameras it points to; the null set afterwards makes later
    // constructors and cleanups skip it.
    VIREL_DELETE(s_AllCameras, kMemCamera);
    s_AllCameras = nullptr;
}

// Shared by the constructor and Reset. It leaves the target texture, the culling mask, the layer
// distances and the implicit flags alone, so a reset camera keeps a matrix or aspect that was set
// explicitly.
void Camera::ResetSettings()
{
    m_FieldOfView = 60.0f;
    m_SavedFieldOfView = 0.0f;
    m_TargetDisplay = 0;
    m_TargetEye = 3;
    m_ClearFlags = kClearSkybox;
    m_BackGroundColor = kDefaultBackgroundColor;
    m_NormalizedViewPortRect = Rectf(0.0f, 0.0f, 1.0f, 1.0f);
    m_Depth = 0.0f;
    m_OrthographicSize = 5.0f;
    m_NearClip = 0.3f;
    m_FarClip = 1000.0f;
    m_RenderingPath = -1;
    m_Aspect = 1.0f;
    // The project's transparency sorting; without graphics settings by distance along the view.
    const GraphicsSettings* settings = GetGraphicsSettings();
    m_TransparencySortMode = settings != nullptr ? settings->m_TransparencySortMode : 0;
    m_TransparencySortAxis = settings != nullptr ? settings->m_TransparencySortAxis : Vector3f(0.0f, 0.0f, 1.0f);
    // The values the projections are built from have just been replaced, so both cached
    // projections are stale.
    m_DirtyProjectionMatrix = true;
    m_DirtyNonObliqueProjectionMatrix = true;
    m_Orthographic = false;
    m_HDR = true;
    m_AllowMSAA = true;
    m_ForceIntoRT = false;
}

void Camera::Reset()
{
    Super::Reset();
    ResetSettings();
}

// Repairs stored values in a fixed order: the near plane first, because the far plane's limit is
// measured from it. A perspective camera with near 0 and far 0.005 ends with near 0.01 and far
// 0.02.
void Camera::CheckConsistency()
{
    Super::CheckConsistency();
    m_RenderingPath = std::clamp(m_RenderingPath, int32_t(-1), int32_t(3));
    if (!m_Orthographic && m_NearClip < kLeastPerspectiveNear)
        m_NearClip = kLeastPerspectiveNear;
    if (m_FarClip < m_NearClip + kLeastClipRange)
        m_FarClip = m_NearClip + kLeastClipRange;
}

void Camera::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if ((mode & kDidLoadFromDisk) == 0 && IsAddedToManager())
    {
        // A changed depth or target moves the camera to another place in the manager's lists.
        if (CameraRenderManager* manager = GetCameraRenderManager())
        {
            // Removal comes first because the manager files a camera by its depth and target at
            // the time it is added; adding it again files it under the new values.
            manager->RemoveCamera(this);
            manager->AddCamera(this);
        }
    }
    // A camera added to a game object after its scripts: their image effects found no camera
    // when they were enabled, so they register with this one now. (A stereo device, which would
    // be told about a stereo camera here, does not exist in this engine.)
    if ((mode & kInstantiateOrCreateFromCodeAwakeFromLoad) != 0)
        ReregisterScriptImageEffects();
    // Loading may have replaced the clip planes, field of view or orthographic flag without going
    // through their setters, so the caches are marked here.
    MarkProjectionsDirty();
    if (m_ImplicitAspect)
        ResetAspect();
}

void Camera::ReregisterScriptImageEffects()
{
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return;
    // By instance id: a script's registration must not run on a component the list lost.
    dynamic_array<int32_t> scripts(kMemTempAlloc);
    // Ids are gathered in a first pass and the scripts called in a second, so a registration that
    // changes the component list cannot upset this index.
    for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Virel::Component& component = gameObject->GetComponentAtIndex(i);
        if (component.IsScriptComponent())
            scripts.push_back(component.GetInstanceID());
    }
    for (int32_t id : scripts)
    {
        // The lookup is made just before each call: a script destroyed by an earlier registration
        // gives null here and is skipped.
        Object* object = Object::IDToPointer(id);
        MonoBehaviour* script =
            object != nullptr && object->Is<MonoBehaviour>() ? static_cast<MonoBehaviour*>(object) : nullptr;
        if (script != nullptr && script->GetEnabled() && script->IsAddedToManager())
            script->RegisterImageEffect();
    }
}

void Camera::AddToManager()
{
    if (CameraRenderManager* manager = GetCameraRenderManager())
        manager->AddCamera(this);
    if (m_ImplicitAspect)
        ResetAspect();
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    // Starting from the present position with zero velocity keeps the distance moved while the
    // camera was disabled from counting as motion.
    m_LastPosition = transform != nullptr ? transform->GetWorldPosition() : Vector3f::zero;
    m_Velocity = Vector3f::zero;
    // Previous and current view-projection become equal, so motion vectors start without a jump
    // from wherever the camera was last enabled.
    ResetMotionVectorMatrices();
}

void Camera::RemoveFromManager()
{
    // A disabled camera renders nothing: what was made for its next render goes now.
    ClearCameraIntermediateRenderers(GetInstanceID());
    if (CameraRenderManager* manager = GetCameraRenderManager())
        manager->RemoveCamera(this);
}

void Camera::MainThreadCleanup()
{
    Super::MainThreadCleanup();
    // Only a loaded target is released: the cleanup runs under the object lock and must not load.
    Object* target = Object::IDToPointer(m_TargetTexture.GetInstanceID());
    if (target != nullptr && target->Is<RenderTexture>())
        static_cast<RenderTexture*>(target)->Release();
    // Frame leftovers go first, while the command buffers still exist to give back their frame
    // resources; ClearAll then drops the buffers themselves.
    ClearRenderState();
    m_CommandBuffers.ClearAll();
    if (LODGroupRegistry* lodGroups = GetLODGroupRegistry())
        lodGroups->RemoveCameraData(GetInstanceID());
    if (s_AllCameras != nullptr)
    {
        dynamic_array<Camera*>& cameras = *s_AllCameras;
        dynamic_array<Camera*>::iterator found = std::find(cameras.begin(), cameras.end(), this);
        if (found != cameras.end())
        {
            *found = cameras.back();
            // The last entry has taken the removed one's place, so nothing needs shifting:
            // removing A from A, B, C leaves C, B. When the camera is itself the last entry, it is
            // copied onto itself and popped.
            cameras.pop_back();
        }
    }
    if (PerCameraIntermediateRenderers* perCamera = GetPerCameraIntermediateRenderers())
        perCamera->RemoveCamera(GetInstanceID());
    // A camera going away is recorded no more: the layers below must not see it.
    const RenderingCameraRecord* record = GetRenderingCameraRecord();
    // Compared by pointer, so the record of another camera that is being rendered is left in
    // place.
    if (record != nullptr && record->camera == this)
        ClearRenderingCameraRecord();
}

// Ends what one render set up without touching the settings: the configured target texture stays,
// and just the resolved current target is dropped. Without results, the lights' command buffers
// are left as they are.
void Camera::ClearRenderState(const CullResults* results)
{
    SetCurrentTargetTexture(nullptr);
    ReleaseDepthTextures();
    if (results != nullptr)
        for (const VisibleLight& light : results->activeLights.lights)
            if (light.sharedLight != nullptr)
                static_cast<const SharedLightData*>(light.sharedLight)->m_CommandBuffers.ReleaseFrameResources();
    m_CommandBuffers.ReleaseFrameResources();
    // A stereo camera's second eye reuses the maps of its first.
    if (!m_IsRenderingStereo && m_ShadowMapCache != nullptr)
        m_ShadowMapCache->Clear();
}

// Stores the distance as given; the limits in CheckConsistency are not applied here. The same
// holds for the far plane.
void Camera::SetNearClipPlane(float distance)
{
    m_NearClip = distance;
    MarkProjectionsDirty();
}

void Camera::SetFarClipPlane(float distance)
{
    m_FarClip = distance;
    MarkProjectionsDirty();
}

bool Camera::IsFieldOfViewLocked() const
{
    // Only an active stereo device dictates the field of view, and no module provides one, so
    // the camera's own value always holds.
    return false;
}

void Camera::SetFieldOfView(float degrees)
{
    if (IsFieldOfViewLocked())
    {
        WarningStringObject("Cannot set field of view on this camera while VR is enabled.", GetInstanceID());
        return;
    }
    m_FieldOfView = degrees;
    MarkProjectionsDirty();
}

void Camera::SetOrthographic(bool orthographic)
{
    m_Orthographic = orthographic;
    MarkProjectionsDirty();
}

void Camera::SetOrthographicSize(float size)
{
    m_OrthographicSize = size;
    MarkProjectionsDirty();
}

// Makes the aspect explicit. From here on, loading, enabling and target changes no longer
// recompute it, because each of them tests the implicit flag first.
void Camera::SetAspect(float aspect)
{
    m_Aspect = aspect;
    MarkProjectionsDirty();
    m_ImplicitAspect = false;
}

void Camera::SetAllowHDR(bool allow)
{
    m_HDR = allow;
    RefreshRenderingCameraRecord(*this);
}

// Changes where the camera draws at the moment, not the configured target texture. The record is
// refreshed in the same step so that it does not go on naming the old target.
void Camera::SetCurrentTargetTexture(RenderTexture* texture)
{
    m_CurrentTargetTexture = texture;
    RefreshRenderingCameraRecord(*this);
}

void Camera::SetRendering(bool rendering)
{
    m_IsRendering = rendering;
    RefreshRenderingCameraRecord(*this);
}

RenderTexture* Camera::GetTargetTexture() const
{
    return m_TargetTexture.Get();
}

void Camera::SetTargetTexture(RenderTexture* texture)
{
    m_HasExplicitTargetBuffers = false;
    // The texture's own surfaces are bound when the camera renders; none are kept here.
    RenderSurfaceBase* const noSurface = nullptr;
    // The texture is passed as the owner of slot 0 even though no surface is given, so a non-null
    // first owner marks a camera with a target in both ways of setting one. A null texture leaves
    // the owner null too, which means the screen.
    SetTargetBuffersImpl(texture, 1, &noSurface, nullptr, &texture);
}

void Camera::SetTargetBuffers(int count, RenderSurfaceBase* const* colors, RenderSurfaceBase* depth,
                              RenderTexture* const* owners)
{
    m_HasExplicitTargetBuffers = true;
    // The null texture clears any configured target texture, so the explicit surfaces and a target
    // texture are never in force together.
    SetTargetBuffersImpl(nullptr, count, colors, depth, owners);
}

// Works in three steps: return if nothing changes, store the new target and let the aspect follow
// it, then tell the render manager. The manager's part is skipped for a camera that is not in its
// lists; AddToManager files that one later.
void Camera::SetTargetBuffersImpl(RenderTexture* texture, int count, RenderSurfaceBase* const* colors,
                                  RenderSurfaceBase* depth, RenderTexture* const* owners)
{
    // Brought into the range of the fixed arrays: -1 becomes 0 and 12 becomes 8, with the surplus
    // surfaces ignored.
    count = count < 0 ? 0 : (count > kMaxTargetColorSurfaces ? kMaxTargetColorSurfaces : count);
    const int32_t id = texture != nullptr ? texture->GetInstanceID() : 0;
    // Equal ids settle the matter for a real texture. With no texture on either side both ids are
    // 0, which also covers explicit surfaces, so the count, the depth surface and each colour
    // surface must be compared as well.
    if (id == m_TargetTexture.GetInstanceID())
    {
        if (texture != nullptr)
            return;
        bool unchanged = count == m_TargetColorBufferCount && depth == m_TargetDepthBuffer;
        for (int i = 0; i < count && unchanged; ++i)
            unchanged = colors[i] == m_TargetColorBuffers[i];
        if (unchanged)
            return;
    }
    CameraRenderManager* manager = IsAddedToManager() ? GetCameraRenderManager() : nullptr;
    // This and the next value describe the state before the change, so they must be read before
    // the members are overwritten below.
    const bool wasCurrent = manager != nullptr && manager->GetCurrentCamera() == this;
    const bool hadTarget = m_TargetTexture.GetInstanceID() != 0 || m_TargetBuffersOriginatedFrom[0] != nullptr;

    m_TargetTexture = PPtr<RenderTexture>(texture);
    SetCurrentTargetTexture(texture);
    // Runs over all eight slots, not just the count, so that surfaces and owners of an earlier,
    // larger set do not linger. With a count of 2, slots 2 to 7 become null.
    for (int i = 0; i < kMaxTargetColorSurfaces; ++i)
    {
        m_TargetColorBuffers[i] = i < count && colors != nullptr ? colors[i] : nullptr;
        m_TargetBuffersOriginatedFrom[i] = i < count && owners != nullptr ? owners[i] : nullptr;
    }
    m_TargetColorBufferCount = count;
    m_TargetDepthBuffer = depth;
    if (m_ImplicitAspect)
        ResetAspect();
    RefreshRenderingCameraRecord(*this);
    if (manager == nullptr)
        return;
    // A camera that changes its target while it renders (from its pre-render script) keeps its
    // place: only where its stack draws follows.
    if (wasCurrent && m_IsRendering && hadTarget && (texture != nullptr || m_TargetBuffersOriginatedFrom[0] != nullptr))
    {
        // With explicit surfaces the texture is null here, so the stack's key target becomes null
        // as well.
        if (CameraStackState* state = manager->GetCurrentStackState())
            state->SetKeyTargetTexture(texture);
        // Returning here leaves the manager's lists untouched during the camera's own render. A
        // switch between the screen and a target does not take this branch and is filed anew
        // below.
        return;
    }
    // The manager keeps cameras with a target apart from those drawing to the screen: adding the
    // camera again moves it to the other list.
    manager->RemoveCamera(this);
    manager->AddCamera(this);
}

Shader* Camera::GetReplacementShader() const
{
    return m_ReplacementShader.Get();
}

void Camera::ResetMotionVectorMatrices()
{
    // The world-to-camera matrix stands on the right and so applies first, taking world space to
    // camera space and then to the device's clip space.
    m_NonJitteredViewProjection = GetDeviceProjectionMatrix() * GetWorldToCameraMatrix();
    m_PreviousViewProjection = m_NonJitteredViewProjection;
    m_HasCustomNonJitteredProjection = false;
}

// Duplicates are not filtered: a pair added twice for an event is called twice.
void Camera::AddRenderEventCallback(RenderEventCallback callback, void* userData, int32_t cameraEvent)
{
    m_RenderEventCallbacks.push_back(RenderEventCallbackEntry{callback, userData, cameraEvent});
}

// Matches by callback and user data and ignores the event, so one call removes the pair from every
// event it was added for.
void Camera::RemoveRenderEventCallback(RenderEventCallback callback, void* userData)
{
    for (size_t i = 0; i < m_RenderEventCallbacks.size();)
    {
        const RenderEventCallbackEntry& entry = m_RenderEventCallbacks[i];
        // The index stays put after an erase because the next entry has moved into its place. If
        // entries 1 and 2 both match, erasing 1 brings the old 2 to index 1, where the next turn
        // finds it.
        if (entry.callback == callback && entry.userData == userData)
            m_RenderEventCallbacks.erase(m_RenderEventCallbacks.begin() + i);
        else
            ++i;
    }
}

void Camera::InvokeRenderEventCallbacks(int32_t cameraEvent)
{
    // Indexed: a callback may add entries, which would move the array.
    for (size_t i = 0; i < m_RenderEventCallbacks.size(); ++i)
    {
        // Taken by value, because a reference into the array would dangle once a callback's
        // addition made it grow. The size is read again each turn, so an entry added for this same
        // event still runs in this call.
        const RenderEventCallbackEntry entry = m_RenderEventCallbacks[i];
        if (entry.cameraEvent == cameraEvent)
            entry.callback(*this, entry.userData);
    }
    // Command buffers run after the callbacks, so a buffer that a callback adds for this event is
    // already there to be executed. Without a global pass state they are skipped, while the
    // callbacks have still run.
    if (ShaderPassState* passState = GetGlobalShaderPassState())
        m_CommandBuffers.Execute(cameraEvent, ~0u, *passState, nullptr);
}

void RegisterCameraClasses(TypeRegistry& registry)
{
    // The initialiser goes in with the camera's type because it sets up the field rename and the
    // shader property names, which must exist before cameras are loaded or drawn.
    TypeCallbacks callbacks;
    callbacks.initializer = &Camera::InitializeClass;
    callbacks.cleanup = &Camera::CleanupClass;
    Camera::RegisterClassType(registry, callbacks);
    RegisterSkyboxClass(registry);
    RegisterGUILayerClass(registry);
    RegisterFlareLayerClass(registry);
    RegisterFlareClass(registry);
    RegisterMessage(kPreCull);
    RegisterMessage(kPreRender);
    RegisterMessage(kPostRender);
}
