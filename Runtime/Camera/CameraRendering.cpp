/*
 * Draws a camera, from the pre-render messages to scripts through depth textures, render loop,
 * flares and image filters to the GUI and a last camera event. Render keeps that order over
 * culling results it is given; StandaloneRender and RenderToCubemap cull for themselves, add a
 * frame, a one-camera stack and saved graphics state, or hand over to a configured custom
 * pipeline. m_CurrentTargetTexture switches between the camera's own target and the stack's, and
 * target, viewport and HDR set-up read it. Drawing goes through hooks on m_RenderLoop, whose
 * context must exist before objects are drawn. Scripts may destroy the camera midway, so its
 * instance ID is looked up again after they run.
 */
#include "Runtime/Camera/Camera.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/CameraCulling.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/CameraMath.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/FlareLayer.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/GUILayer.h"
#include "Runtime/Camera/Skybox.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Meshes/ClearRenderTarget.h"
#include "Runtime/RenderNodes/SceneRendererRegistry.h"
#include "Runtime/Renderers/Billboards.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTimeParameters.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>

// Velocity is the move since the previous call times the inverse frame time: 0.5 units at an
// inverse delta of 60 gives 30 units per second. It relies on being called once for a render,
// because m_LastPosition moves on with each call; a second call at the same position gives zero.
// Without a game object or transform both fields keep their old values.
void Camera::UpdateVelocity()
{
    GameObject* gameObject = GetGameObjectPtr();
    const Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return;
    const Vector3f position = transform->GetWorldPosition();
    const TimeManager* time = GetTimeManager();
    // Without a time manager the factor is zero, so the velocity becomes zero while the position
    // is still remembered for the next call.
    const float inverseDeltaTime = time != nullptr ? time->GetInverseDeltaTime() : 0.0f;
    m_Velocity = (position - m_LastPosition) * inverseDeltaTime;
    m_LastPosition = position;
}

namespace
{
const char* const kCurrentlyRenderingWarning =
    "Attempting to render from a camera that is currently rendering. Create a copy of the camera "
    "(Camera.CopyFrom) if you wish to do this.";
const char* const kInvalidAfterPreRenderWarning =
    "After executing OnPreRender callback Camera is no longer valid to render.";
// Bit 0x40 of the hide flags: a script seeing the camera during its OnPreRender can tell.
constexpr uint32_t kHideFlagRendering = 0x40;
// The camera event whose callbacks run after everything else of the camera's render.
constexpr int32_t kCameraEventAfterEverything = 20;
// The camera events around the lens flares.
constexpr int32_t kCameraEventBeforeFlares = 23;
constexpr int32_t kCameraEventAfterFlares = 24;

// What the frame's lights' command buffers made for a render goes once the render is over.
void ReleaseLightsFrameResources(const CullResults& results)
{
    for (const VisibleLight& light : results.activeLights.lights)
        if (light.sharedLight != nullptr)
            static_cast<const SharedLightData*>(light.sharedLight)->m_CommandBuffers.ReleaseFrameResources();
}

// Runs the camera's render loop over the culled scene.
class DefaultPerformRender : public CameraPerformRenderFunction
{
public:
    // The rendering path is resolved here and not before the render starts, so a path chosen by a
    // script in OnPreRender is already in effect.
    void Perform(Camera* camera, CullResults* results) override
    {
        if (camera == nullptr || results == nullptr)
            return;
        // The render loops draw the lights' halos too, after the opaque objects and the skybox.
        camera->RenderVisibleObjects(camera->ResolveRenderingPath(), *results);
    }
};

// The index starts at -1 and keeps that value when the lookup writes nothing. SetBuiltinVector
// takes a negative index as "no such vector", so callers can cache the result in a static without
// testing it.
int BuiltinVector(const char* name)
{
    int index = -1;
    FindBuiltinVectorParam(name, &index);
    return index;
}

// A negative index is ignored, which lets SetCameraShaderValues write its optional vectors
// unconditionally. Without the test, a name that was not found would write in front of the array.
void SetBuiltinVector(BuiltinShaderParams& builtins, int index, float x, float y, float z, float w)
{
    if (index >= 0)
        builtins.vectors[index].Set(x, y, z, w);
}

// Where a stack of this camera renders; the camera's own target outside a stack.
RenderTexture* StackTargetForCamera(Camera& camera)
{
    CameraRenderManager* manager = GetCameraRenderManager();
    CameraStackState* state = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    return state != nullptr ? state->GetTargetForCamera(camera) : camera.GetTargetTexture();
}

// The first camera of a stack drawn through its intermediate texture, when it clears neither
// colour nor (for "nothing") depth: what its final target shows must be in the intermediate.
bool FirstOfStackKeepingItsTarget(const Camera& camera)
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    const CameraStackState* state = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    if (state == nullptr || state->firstCamera != &camera)
        return false;
    // A direct or back buffer target needs no copy, since the camera then draws straight onto what
    // is already there. With an intermediate texture, the clear modes that keep colour would
    // otherwise show the texture's old contents under the scene.
    const int32_t type = state->GetTargetType();
    const uint32_t clear = camera.GetClearFlags();
    return type != kStackTargetDirect && type != kStackTargetBackBuffer &&
           (clear == Camera::kClearDepthOnly || clear == Camera::kClearNothing);
}

// A stack of one camera for the length of a render outside the camera loop; what was current
// before comes back at its end.
class SingleCameraStackScope
{
public:
    // Remembers what the manager had as current, then makes this camera a stack of its own. The
    // state is begun before it is handed over, so that StackTargetForCamera finds a usable stack
    // from then on. Without a manager the scope does nothing at either end.
    explicit SingleCameraStackScope(Camera& camera)
    {
        m_Manager = GetCameraRenderManager();
        if (m_Manager == nullptr)
            return;
        const Camera* previous = m_Manager->GetCurrentCamera();
        // The ID is kept and not the pointer, because the camera may be gone by the time the scope
        // ends. Zero stands for no current camera.
        m_PreviousCameraID = previous != nullptr ? previous->GetInstanceID() : 0;
        m_PreviousState = m_Manager->GetCurrentStackState();
        // Tells a camera that was in the middle of its render from one that was merely left as
        // current; the destructor clears the record again in the second case.
        m_PreviousRecorded = GetRenderingCameraRecord() != nullptr;
        m_State.BeginSingleCamera(camera);
        m_Manager->SetCurrentCamera(&camera, &m_State);
    }
    ~SingleCameraStackScope()
    {
        // If the manager went away or was replaced during the render, the remembered pointer is
        // stale and there is nothing to put back.
        if (m_Manager == nullptr || m_Manager != GetCameraRenderManager())
            return;
        // The stack is ended and its textures given back while it is still the manager's current
        // one; only then does the previous state take its place. m_State dies with the scope, so
        // the manager must not be left pointing at it.
        m_State.EndStack();
        m_State.ReleaseTextures();
        // The scripts of the render may have destroyed the camera that was current.
        Object* previous = m_PreviousCameraID != 0 ? Object::IDToPointer(m_PreviousCameraID) : nullptr;
        m_Manager->SetCurrentCamera(
            previous != nullptr && previous->Is<Camera>() ? static_cast<Camera*>(previous) : nullptr, m_PreviousState);
        // The camera that was current before stays current, but is recorded again only if it
        // was being rendered around this one.
        if (!m_PreviousRecorded)
            ClearRenderingCameraRecord();
    }
    // The manager holds the address of m_State, so a copied scope would restore the previous state
    // twice and leave the manager with the address of the wrong object.
    SingleCameraStackScope(const SingleCameraStackScope&) = delete;
    SingleCameraStackScope& operator=(const SingleCameraStackScope&) = delete;

private:
    CameraRenderManager* m_Manager = nullptr;
    int32_t m_PreviousCameraID = 0;
    CameraStackState* m_PreviousState = nullptr;
    bool m_PreviousRecorded = false;
    CameraStackState m_State;
};

} // namespace

// One shared instance is enough: the function object has no fields, so a render started from
// within another can use it as well.
CameraPerformRenderFunction& Camera::DefaultPerformRenderFunction()
{
    static DefaultPerformRender s_Function;
    return s_Function;
}

// Adds the global shader pass state and the default render loop to Render. Nothing is drawn while
// that pass state does not exist. The property sheet argument is not read.
void Camera::RenderWithDefaultFunction(CullResults& results, ShaderPropertySheet& /*globals*/, uint32_t renderFlags,
                                       CameraRenderCallback callback)
{
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (passState == nullptr)
        return;
    Render(results, *passState, renderFlags, DefaultPerformRenderFunction(), callback);
}

// The gate that Render and RenderWithCustomPipeline pass first. On success the camera is marked as
// rendering, and the caller has to end that with SetRendering(false) on each path where the camera
// survives; otherwise later renders are refused with the warning. On false, nothing has been
// marked.
bool Camera::BeginRendering()
{
    if (!IsValidToRender() || !IsGfxDevicePresent())
        return false;
    // Catches a script that renders a camera from inside that same camera's render. The flag is
    // left set, because it belongs to the outer render, which clears it when it finishes.
    if (m_IsRendering)
    {
        WarningStringObject(kCurrentlyRenderingWarning, GetInstanceID());
        return false;
    }
    GfxDevice& device = GetGfxDevice();
    // A frame may already be open: StandaloneRender and RenderToCubemap open one before they get
    // here, and they close it themselves.
    if (!device.IsInsideFrame())
        device.BeginFrame();
    SetRendering(true);
    // Runs after the camera is marked, so a callback that tries to render the same camera is
    // refused. Callbacks can also change the camera, which is why the callers test its validity
    // again afterwards.
    GetGlobalCallbackTable().cameraPreRender.Invoke(this);
    return true;
}

// Draws the camera over results that were culled beforehand; invalid results end it before
// anything is marked or called. afterFlares may be null. After each group of script calls the
// camera is tested for destruction, and from then on only locals and the results are used. A
// surviving camera leaves with its own target current, its rendering mark cleared and its loop
// context released.
void Camera::Render(CullResults& results, ShaderPassState& passState, uint32_t renderFlags,
                    CameraPerformRenderFunction& perform, CameraRenderCallback afterFlares)
{
    if (!results.isValid || !BeginRendering())
        return;

    // The scripts the render calls may destroy the camera: nothing of it is read once it is gone.
    // Its render loop and its frame's textures went with it; what the render holds of the
    // frame's lights is given back all the same.
    const int32_t instanceID = GetInstanceID();
    // A destroyed object's ID resolves to null or to something else, so comparing with this
    // answers without reading a member. The captured pointer is compared and not followed, which
    // keeps the test valid after the camera is gone.
    const auto destroyed = [this, instanceID]() { return Object::IDToPointer(instanceID) != this; };
    const auto endForDestroyed = [&results]() { ReleaseLightsFrameResources(results); };

    // A replacement-shader render leaves out the OnPreRender and OnPostRender calls and the GUI
    // layer. Flares and the object callbacks depend on the shader stored in the results instead.
    const bool replacement = (renderFlags & kRenderFlagReplacement) != 0;
    if (!replacement)
    {
        // Scripts see the scene's renderers as they are: changes they make wait for the walk's end.
        SceneRendererRegistry& registry = GetSceneRendererRegistry();
        registry.SetIterating(true);
        const uint32_t hideFlags = GetHideFlags();
        SetHideFlags(hideFlags | kHideFlagRendering);
        // The target is compared by ID around the message, so that a script which assigns another
        // texture in OnPreRender has it bound at once, viewport included, before the managed event
        // runs.
        const int32_t targetBefore = m_TargetTexture.GetInstanceID();
        if (GameObject* gameObject = GetGameObjectPtr())
            gameObject->SendMessage(kPreRender);
        if (!destroyed() && m_TargetTexture.GetInstanceID() != targetBefore)
        {
            SetCurrentTargetTexture(GetTargetTexture());
            SetupRenderTargetAndViewport();
        }
        if (!destroyed())
            FireCameraScriptEvent(&CoreModuleClassCache::m_CameraFireOnPreRender, *this);
        if (destroyed())
        {
            // Iteration has to be switched off on this exit too, or the registry would go on
            // holding back changes to the scene's renderers. The rendering mark went with the
            // camera.
            registry.SetIterating(false);
            WarningStringObject(kInvalidAfterPreRenderWarning, instanceID);
            return;
        }
        // The bit is removed only if this render added it: flags 0x01 become 0x41 and then 0x01
        // again, while flags that came in as 0x41 stay so. The current flags are read anew, which
        // keeps other bits a script changed meanwhile.
        if ((hideFlags & kHideFlagRendering) == 0)
            SetHideFlags(GetHideFlags() & ~kHideFlagRendering);
        registry.SetIterating(false);
    }
    // The camera still exists but its scripts may have made it unfit to render. It has to be
    // unmarked here, since nothing further down will run.
    if (!IsValidToRender())
    {
        WarningStringObject(kInvalidAfterPreRenderWarning, GetInstanceID());
        SetRendering(false);
        return;
    }

    PreRenderSceneUpdate();
    // Depth textures are made with the camera's own target as the current one; the stack's target
    // takes over just before SetupRender, which derives the HDR state from it. Without shared
    // culling data the depth textures are left out and the render goes on.
    SetCurrentTargetTexture(GetTargetTexture());
    if (CullResultsSharedData* sharedData = PrepareCullResultsSharedData(results))
        RenderDepthTextures(results, *sharedData, passState, renderFlags);
    SetCurrentTargetTexture(StackTargetForCamera(*this));
    SetupRender(passState, renderFlags);

    // Taken before the render loop's scripts run, so a camera that disables itself while being
    // drawn still gets its flares, image filters and GUI. An explicit render counts as enabled,
    // which lets a disabled camera be rendered by hand.
    const bool explicitOrEnabled = (renderFlags & kRenderFlagExplicit) != 0 || GetEnabled();
    if (IsValidToRender())
    {
        // The context has to exist before perform draws, because the render loop hooks work on it.
        // The copy into the intermediate comes after the target set-up and before drawing, so the
        // scene lands on top of what the final target showed.
        BeginRenderLoop(results);
        if (FirstOfStackKeepingItsTarget(*this))
            CopyFinalTargetToIntermediate(passState);
        perform.Perform(this, &results);
        if (destroyed())
        {
            // The scripts' opaque image filters run inside the render loop.
            GetGfxDevice().SetInvertWinding(false);
            return endForDestroyed();
        }
        if (!replacement)
        {
            if (GameObject* gameObject = GetGameObjectPtr())
                gameObject->SendMessage(kPostRender);
            if (!destroyed())
                FireCameraScriptEvent(&CoreModuleClassCache::m_CameraFireOnPostRender, *this);
        }
        // Winding is put back to normal before the destroyed test, so that what is drawn next does
        // not depend on whether the camera survived its scripts.
        GetGfxDevice().SetInvertWinding(false);
        if (destroyed())
            return endForDestroyed();
    }
    if (explicitOrEnabled)
    {
        // The lens flares over the scene, then the after-flares callback and the OnRenderObject
        // behaviours.
        if (results.replacementShader == nullptr)
        {
            // The two flare events fire around the flares even when the camera has no enabled
            // flare layer. The afterFlares callback runs before the second event, and its effect
            // on the camera's life is checked before that event reads a member.
            InvokeRenderEventCallbacks(kCameraEventBeforeFlares);
            if (HasEnabledFlareLayer(*this))
                GetFlareManager().RenderFlares(GetWorldToCameraMatrix());
            if (afterFlares != nullptr)
                afterFlares(*this);
            if (destroyed())
                return endForDestroyed();
            InvokeRenderEventCallbacks(kCameraEventAfterFlares);
            if (CameraRenderManager* manager = GetCameraRenderManager())
                manager->InvokeOnRenderObjectCallbacks();
            if (destroyed())
                return endForDestroyed();
        }
        // The final image filters (the scripts' OnRenderImage among them); for the last camera of
        // a stack drawn through its intermediate texture they also resolve it into the stack's
        // target.
        FinishRenderLoopFrame();
        if (destroyed())
            return endForDestroyed();
    }
    // From here on drawing goes to the camera's own target, no longer to the stack's. The image
    // filters have finished by now, so GUI and last event come on top of their result. The
    // rendering mark is cleared before those callbacks.
    SetCurrentTargetTexture(GetTargetTexture());
    SetRendering(false);
    if (explicitOrEnabled)
    {
        if (!replacement)
            GUILayer::RenderForCamera(*this, passState);
        InvokeRenderEventCallbacks(kCameraEventAfterEverything);
    }
    // The render's context holds the culling results' shared data: it goes with the frame.
    EndRenderLoop();
    ClearRenderState(&results);
}

// Renders this camera by itself, outside the camera loop. Without the no-state-save flag the
// device's state is saved first and restored after the render. A replacement shader may be null
// for a normal render. The work is nested: state snapshot, one-camera stack, frame, then culling
// and drawing, and it is undone from the inside out.
void Camera::StandaloneRender(uint32_t renderFlags, Shader* replacementShader, const char* replacementTag)
{
    // A hook or script that asks for another standalone render of this camera while one is running
    // is turned away, which stops endless recursion. The flag is a member, so it is reset at the
    // end only if the camera still exists.
    if (m_IsStandaloneRendering || !IsGfxDevicePresent())
        return;
    m_IsStandaloneRendering = true;
    // The hooks, the callbacks and the scripts the render calls may destroy the camera: nothing
    // of it is read once it is gone, but the device's state, its frame and what was current come
    // back all the same.
    const int32_t instanceID = GetInstanceID();
    const auto destroyed = [this, instanceID]() { return Object::IDToPointer(instanceID) != this; };
    PreRenderSceneUpdate();
    if (m_CameraType != kCameraTypeNoStandaloneHooks)
    {
        RunStandaloneRenderHooks();
        if (!destroyed())
            GetGlobalCallbackTable().cameraStandaloneRender.Invoke(this);
        // Leaving here needs no clean-up: no state has been saved, no stack begun and no frame
        // opened by this call yet.
        if (destroyed())
            return;
    }
    const bool saveState = (renderFlags & kRenderFlagNoStateSave) == 0;
    GraphicsStateSnapshot snapshot;
    if (saveState)
        SaveGraphicsState(snapshot);
    {
        SingleCameraStackScope stack(*this);
        // An aspect that was not set by hand follows the target, so it is recomputed before
        // culling and projection use it.
        if (m_ImplicitAspect)
            ResetAspect();
        GfxDevice& device = GetGfxDevice();
        // Only a frame opened here is closed here. A call made from inside a running frame must
        // leave that frame open for its owner.
        const bool beganFrame = !device.IsInsideFrame();
        if (beganFrame)
            device.BeginFrame();
        if (device.IsValidState())
        {
            UpdateVelocity();
            // Set for both branches below, so that the final image filters, GUI and last event run
            // for a disabled camera too.
            renderFlags |= kRenderFlagExplicit;
            const CameraCustomPipelineHooks* pipeline = &GetCameraCustomPipelineHooks();
            if (pipeline->isConfigured != nullptr && pipeline->isConfigured())
            {
                RenderWithCustomPipeline(renderFlags);
            }
            else
            {
                // The results live in this block, so they outlast the render that reads them.
                // Culling can call scripts, hence the second destroyed test before Render, which
                // is a member call.
                CullResults results;
                CullForStandaloneRender(replacementShader, replacementTag, results);
                if (replacementShader != nullptr)
                    renderFlags |= kRenderFlagReplacement;
                ShaderPassState* passState = GetGlobalShaderPassState();
                if (passState != nullptr && !destroyed())
                    Render(results, *passState, renderFlags, DefaultPerformRenderFunction(), nullptr);
                // Takes the ID because the camera may be gone, and runs whether or not Render was
                // reached, so one-frame draws queued for this camera do not show up in a later
                // render.
                ClearCameraIntermediateRenderers(instanceID);
            }
            if (saveState)
                if (ShaderPassState* passState = GetGlobalShaderPassState())
                    RestoreGraphicsState(snapshot, *passState);
        }
        if (beganFrame)
            device.EndFrame();
    }
    if (!destroyed())
        m_IsStandaloneRendering = false;
}

// Leaves culling and drawing to the configured pipeline and keeps only the camera's own
// bookkeeping, the GUI layer and the last event. The callers test isConfigured first; the render
// hook is called here without a test. OnPreRender and OnPostRender messages are not sent from
// here.
void Camera::RenderWithCustomPipeline(uint32_t renderFlags)
{
    const CameraCustomPipelineHooks* pipeline = &GetCameraCustomPipelineHooks();
    if (!BeginRendering())
        return;
    if (!IsValidToRender())
    {
        WarningStringObject(kInvalidAfterPreRenderWarning, GetInstanceID());
        SetRendering(false);
        return;
    }
    PreRenderSceneUpdate();
    ProcessShaderQueues();
    // The pipeline culls and draws the camera itself, and drops the cameras' one-frame draws. Its
    // scripts may destroy the camera, which is then read no more.
    const int32_t instanceID = GetInstanceID();
    // The hook takes an array of cameras and a count, so the address of a local pointer serves as
    // an array of one.
    Camera* self = this;
    pipeline->render(&self, 1);
    if (Object::IDToPointer(instanceID) != this)
        return;
    SetCurrentTargetTexture(GetTargetTexture());
    SetRendering(false);
    if ((renderFlags & kRenderFlagExplicit) != 0 || GetEnabled())
    {
        if (ShaderPassState* passState = GetGlobalShaderPassState())
            GUILayer::RenderForCamera(*this, *passState);
        InvokeRenderEventCallbacks(kCameraEventAfterEverything);
    }
}

// Sets keywords, target, matrices and shader values for the camera. m_CurrentTargetTexture has to
// be the texture to be drawn into before this is called, because the HDR state and the target
// binding both come from it.
void Camera::SetupRender(ShaderPassState& passState, uint32_t renderFlags)
{
    static const int kHDRKeyword = GetShaderKeywordIndex("VIREL_HDR_ON");
    // HDR means a floating-point colour format on the current target texture. With no target
    // texture the answer is false, and the keyword is then switched off explicitly so that it does
    // not linger from the previous camera.
    m_UsingHDR = m_CurrentTargetTexture != nullptr &&
                 IsFloatRenderTextureFormat(static_cast<RenderTextureFormat>(m_CurrentTargetTexture->GetColorFormat()));
    if (kHDRKeyword >= 0)
    {
        if (m_UsingHDR)
            passState.GetKeywords().Enable(kHDRKeyword);
        else
            passState.GetKeywords().Disable(kHDRKeyword);
    }
    // Without this flag the caller's target and viewport stay as they are. The cubemap faces pass
    // it, because each of them must bind the face texture again.
    if ((renderFlags & kRenderFlagSetupTarget) != 0)
        SetupRenderTargetAndViewport();
    GfxDevice& device = GetGfxDevice();
    // The device gets its matrices before the shader values are filled in, as the clip plane
    // parameters and the projection sign below are taken from the device.
    device.SetProjectionMatrix(GetProjectionMatrix());
    device.SetViewMatrix(GetWorldToCameraMatrix());
    SetCameraShaderValues(passState);
    const QualitySettings* quality = GetQualitySettingsIfLoaded();
    const bool faceCameraPosition = quality != nullptr && quality->GetCurrent().billboardsFaceCameraPosition;
    SetBillboardParams(passState.GetKeywords(), device.GetBuiltinParams(), faceCameraPosition, GetWorldToCameraMatrix(),
                       GetPosition());
}

// Fills the built-in shader block from the camera. The indices looked up by name are cached in
// statics, so the lookups happen on the first call only. The values belong to one camera and must
// be written again when another one is set up.
void Camera::SetCameraShaderValues(ShaderPassState& passState)
{
    static const int kScreenParams = BuiltinVector("_ScreenParams");
    static const int kZBufferParams = BuiltinVector("_ZBufferParams");
    static const int kOrthoParams = BuiltinVector("virel_OrthoParams");
    GfxDevice& device = GetGfxDevice();
    SetShaderTimeParameters(-1.0f);
    BuiltinShaderParams& builtins = device.GetBuiltinParams();

    const Vector3f position = GetPosition();
    builtins.vectors[kShaderVecWorldSpaceCameraPos].Set(position.x, position.y, position.z, 0.0f);

    // Camera space with +z looking forward.
    Matrix4x4f flipZ;
    flipZ.MakeScale(Vector3f(1.0f, 1.0f, -1.0f));
    // The view matrix looks down negative z. Negating its third row turns a point 5 units ahead
    // from z -5 into z +5, and the inverse is taken of the flipped matrix so that the two stay a
    // matching pair.
    const Matrix4x4f worldToCamera = flipZ * GetWorldToCameraMatrix();
    Matrix4x4f cameraToWorld;
    InvertAffineMatrix(worldToCamera, cameraToWorld);
    builtins.matrices[kShaderMatWorldToCamera] = worldToCamera;
    builtins.matrices[kShaderMatCameraToWorld] = cameraToWorld;
    static const int32_t kReflection = FastPropertyName::FromName("_Reflection");
    if (kReflection != -1)
    {
        Matrix4x4f flipY;
        flipY.MakeScale(Vector3f(1.0f, -1.0f, 1.0f));
        // The flip is applied to the world position before the view, so this is the view of a
        // world mirrored in the plane y = 0.
        const Matrix4x4f reflection = worldToCamera * flipY;
        passState.GetProperties().SetMatrix(kReflection, &reflection, 0);
    }
    UpdateCameraClipPlaneParams(device);

    const float nearClip = GetProjectionNear();
    const float farClip = GetProjectionFar();
    const float inverseFar = farClip == 0.0f ? 1.0f : 1.0f / farClip;
    // The first component is the projection's sign, -1 when the device draws with an inverted
    // projection. Then follow near, far and one over far.
    builtins.vectors[kShaderVecProjectionParams].Set(device.GetInvertProjectionMatrix() ? -1.0f : 1.0f, nearClip,
                                                     farClip, inverseFar);
    const Rectf pixels = GetPixelRect();
    // The last two components are one plus the size of a pixel: a rectangle 200 by 100 gives 200,
    // 100, 1.005 and 1.01.
    SetBuiltinVector(builtins, kScreenParams, pixels.width, pixels.height, 1.0f + 1.0f / pixels.width,
                     1.0f + 1.0f / pixels.height);
    const float inverseNear = nearClip == 0.0f ? 1.0f : 1.0f / nearClip;
    // Depth d becomes linear as 1 / (x * d + y), and z and w are x and y over far. For near 0.5
    // and far 100, r is 200 and the vector is -199, 200, -1.99, 2, so d = 0 gives 1/200 (near over
    // far) and d = 1 gives 1.
    const float r = farClip * inverseNear;
    // With reversed depth the near plane lies at 1, so the slope changes sign. The same near 0.5
    // and far 100 give 199, 1, 1.99, 0.01: now d = 1 yields 1/200 and d = 0 yields 1, and shaders
    // can use the same formula.
    if (GetGraphicsCaps().usesReversedDepth)
        SetBuiltinVector(builtins, kZBufferParams, -(1.0f - r), r + (1.0f - r), -(1.0f - r) / farClip,
                         r / farClip + (1.0f - r) / farClip);
    else
        SetBuiltinVector(builtins, kZBufferParams, 1.0f - r, r, (1.0f - r) / farClip, r / farClip);
    const Matrix4x4f& projection = GetProjectionMatrix();
    // An orthographic projection has 0, 0, 0, 1 as its last row, so w stays 1. The matrix itself
    // is tested, which also gives the right answer for a projection that was set by hand.
    const bool orthographic = projection.Get(3, 0) == 0.0f && projection.Get(3, 1) == 0.0f &&
                              projection.Get(3, 2) == 0.0f && projection.Get(3, 3) == 1.0f;
    // Half width and half height of the orthographic view: size 5 at aspect 1.6 gives 8 and 5.
    // They are written for perspective cameras as well, and the last component tells which kind it
    // is.
    SetBuiltinVector(builtins, kOrthoParams, m_OrthographicSize * m_Aspect, m_OrthographicSize, 0.0f,
                     orthographic ? 1.0f : 0.0f);
    Matrix4x4f inverseProjection;
    // A perspective matrix does not have the last row that the affine inverse relies on, so the
    // general inverse is needed here.
    InvertMatrixGaussJordan(projection, inverseProjection);
    builtins.matrices[kShaderMatCameraProjection] = projection;
    builtins.matrices[kShaderMatCameraInvProjection] = inverseProjection;
    // The eyes' slots get the same matrices as the single view, so a shader that reads them per
    // eye sees this camera and not values left from an earlier one.
    for (int eye = 0; eye < kStereoEyeCount; ++eye)
    {
        device.SetStereoMatrix(eye, kShaderMatCameraInvProjection, inverseProjection);
        device.SetStereoMatrix(eye, kShaderMatWorldToCamera, worldToCamera);
        device.SetStereoMatrix(eye, kShaderMatCameraToWorld, cameraToWorld);
    }
    // The arrays were written directly and not through a setter, so the block has to be marked as
    // changed by hand.
    builtins.dirty = true;
}

// Binds what the camera draws into and returns whether that is the back buffer. In order of
// preference: the current texture, the current texture's colour with the camera's own depth
// surface, the camera's own surfaces, and last the back buffer. A texture remembered as the
// surfaces' owner is made current first when no explicit buffers are set.
bool Camera::SetupRenderTarget()
{
    GfxDevice& device = GetGfxDevice();
    if (!m_HasExplicitTargetBuffers && m_CurrentTargetTexture == nullptr)
        SetCurrentTargetTexture(m_TargetBuffersOriginatedFrom[0]);
    if (m_CurrentTargetTexture != nullptr && !m_HasExplicitTargetBuffers)
    {
        RenderTexture::SetActive(m_CurrentTargetTexture, 0, -1, 0);
    }
    else if (m_CurrentTargetTexture != nullptr)
    {
        // The stack's texture with the camera's own depth surface.
        RenderSurfaceBase* color = m_CurrentTargetTexture->GetColorSurface();
        RenderTexture::SetActiveSurfaces(1, &color, m_TargetDepthBuffer, m_CurrentTargetTexture, 0, -1, 0, 0);
    }
    else if (m_HasExplicitTargetBuffers || m_TargetColorBuffers[0] != nullptr)
    {
        RenderSurfaceBase* colors[kMaxTargetColorSurfaces];
        // At least one colour slot is bound. A null first colour or a null depth stands for the
        // back buffer's surface, which is also the state OnRenderBufferReleased leaves behind.
        const int count = m_TargetColorBufferCount > 0 ? m_TargetColorBufferCount : 1;
        for (int i = 0; i < count; ++i)
            colors[i] = m_TargetColorBuffers[i];
        if (colors[0] == nullptr)
            colors[0] = device.GetBackBufferColorSurface();
        RenderSurfaceBase* depth =
            m_TargetDepthBuffer != nullptr ? m_TargetDepthBuffer : device.GetBackBufferDepthSurface();
        RenderTexture::SetActiveSurfaces(count, colors, depth, m_TargetBuffersOriginatedFrom[0], 0, -1, 0, 0);
    }
    else
    {
        RenderTexture::SetActive(nullptr);
    }
    return device.IsCurrentTargetBackBuffer();
}

void Camera::SetupRenderTargetAndViewport()
{
    // The texture is created before it is bound. If no texture comes back, the current target is
    // null and SetupRenderTarget falls through to the camera's other targets.
    SetCurrentTargetTexture(RenderTexture::EnsureCreated(m_CurrentTargetTexture));
    const bool backBuffer = SetupRenderTarget();
    const Rectf rect = backBuffer ? GetPixelRect() : GetTargetViewportRect();
    GetGfxDevice().SetViewport(ToRectInt(rect));
}

// A texture that is neither the camera's target nor the owner of its surfaces is drawn in full
// from its corner. For a camera covering the right half of a 1920 wide screen through a 960 wide
// intermediate, the viewport starts at 0 and not at 960, which would lie outside the texture. In
// stereo the pixel rectangle is kept.
Rectf Camera::GetTargetViewportRect() const
{
    const RenderTexture* target = m_CurrentTargetTexture;
    if (target != nullptr && target != GetTargetTexture() && target != m_TargetBuffersOriginatedFrom[0] &&
        !m_IsRenderingStereo)
        return Rectf(0.0f, 0.0f, static_cast<float>(target->GetWidth()), static_cast<float>(target->GetHeight()));
    return GetPixelRect();
}

// The camera's own enabled Skybox comes first. When that component is missing, disabled or without
// a material, the scene's skybox is used. The result can be null, and Clear and RenderSkybox both
// ask here, so they agree on whether there is a sky.
Material* Camera::GetSkyboxMaterial() const
{
    Material* material = nullptr;
    const GameObject* go = GetGameObjectPtr();
    const Skybox* skybox = go != nullptr ? go->QueryComponent<Skybox>() : nullptr;
    if (skybox != nullptr && skybox->GetEnabled())
        material = skybox->GetMaterial();
    if (material == nullptr)
        material = GetSceneSkyboxMaterial();
    return UsableSkyboxMaterial(material);
}

// The two camera events fire only when a sky is really drawn; with another clear mode or no
// material, callbacks attached to them are not run.
void Camera::RenderSkybox()
{
    if (m_ClearFlags != kClearSkybox)
        return;
    Material* material = GetSkyboxMaterial();
    if (material == nullptr)
        return;
    InvokeRenderEventCallbacks(14);
    ::RenderSkybox(material, *this);
    InvokeRenderEventCallbacks(15);
}

// Clears the viewport area as the clear mode asks. A skybox mode without a usable material counts
// as a solid colour, since no sky will cover the target. With colorOnly, just the colour part of
// the chosen clear is kept.
void Camera::Clear(bool colorOnly)
{
    const bool hasSkybox = GetSkyboxMaterial() != nullptr;
    uint32_t kind = m_ClearFlags;
    ColorRGBA color = m_BackGroundColor;
    if (hasSkybox && kind == kClearSkybox)
    {
        // The sky is going to cover the colour, so the background colour is not used and needs no
        // conversion either.
        color = ColorRGBA(0.0f, 0.0f, 0.0f, 0.0f);
    }
    else if (GetActiveColorSpace() == kLinearColorSpace)
    {
        // The background colour is stored in gamma space and the clear value is written as it is,
        // so it is converted for linear rendering. Alpha is not a colour and stays unchanged.
        color.r = GammaToLinearSpace(color.r);
        color.g = GammaToLinearSpace(color.g);
        color.b = GammaToLinearSpace(color.b);
    }
    uint32_t bits = kGfxClearAll;
    if (kind == kClearNothing)
        return;
    // A sky drawn later makes a colour clear unnecessary, so only depth and stencil are cleared,
    // unless the device's cameraClearFlag capability asks for the full clear.
    if (kind == kClearDepthOnly || (kind == kClearSkybox && hasSkybox && !GetGraphicsCaps().cameraClearFlag))
        bits = kGfxClearDepth | kGfxClearStencil;
    if (colorOnly)
        bits &= kGfxClearColor;
    GfxDevice& device = GetGfxDevice();
    // The scissor limits the clear to this camera's rectangle; without it, a camera on one half of
    // a split screen would wipe the other half. It is switched off again at the end so that later
    // draws are not cut.
    device.SetScissorRect(ToRectInt(GetTargetViewportRect()));
    const float values[4] = {color.r, color.g, color.b, color.a};
    if (ShaderPassState* passState = GetGlobalShaderPassState())
    {
        ClearRenderTarget(bits, values, 0, *passState, 1.0f);
    }
    else
    {
        // Before graphics start-up has made the global pass state, only a quad clear would read it.
        ShaderPassState local(kMemTempAlloc);
        ClearRenderTarget(bits, values, 0, local, 1.0f);
    }
    device.DisableScissor();
}

// Detaches a released texture from the cameras that use it as their target, matching by ID. They
// go back to having no target texture, and only enabled ones report it, since a disabled camera is
// not about to draw there.
void Camera::OnRenderTextureReleased(RenderTexture& texture)
{
    const dynamic_array<Camera*>* cameras = GetAllCameras();
    if (cameras == nullptr)
        return;
    const int32_t id = texture.GetInstanceID();
    // Indexed: moving a camera between the manager's lists does not change the list of cameras.
    for (size_t i = 0; i < cameras->size(); ++i)
    {
        Camera& camera = *(*cameras)[i];
        if (camera.m_TargetTexture.GetInstanceID() != id)
            continue;
        camera.SetTargetTexture(nullptr);
        if (camera.GetEnabled())
            ErrorStringObject("Releasing render texture that is set as Camera.targetTexture!", camera.GetInstanceID());
    }
}

// Removes a released surface, and the texture owning it, from the cameras that refer to them.
// Either argument may be null and then matches nothing. A camera that matched falls back to one
// null colour and null depth, which SetupRenderTarget resolves to the back buffer.
void Camera::OnRenderBufferReleased(RenderSurfaceBase* surface, RenderTexture* owner)
{
    const dynamic_array<Camera*>* cameras = GetAllCameras();
    if (cameras == nullptr)
        return;
    const int32_t ownerID = owner != nullptr ? owner->GetInstanceID() : 0;
    for (size_t i = 0; i < cameras->size(); ++i)
    {
        Camera& camera = *(*cameras)[i];
        bool colorSurface = false;
        for (int c = 0; c < kMaxTargetColorSurfaces && surface != nullptr; ++c)
            colorSurface |= camera.m_TargetColorBuffers[c] == surface;
        const bool depthSurface = surface != nullptr && camera.m_TargetDepthBuffer == surface;
        if (depthSurface || colorSurface || (ownerID != 0 && camera.m_TargetTexture.GetInstanceID() == ownerID))
        {
            camera.m_TargetColorBuffers[0] = nullptr;
            camera.m_TargetDepthBuffer = nullptr;
            camera.m_TargetColorBufferCount = 1;
        }
        // A texture whose surfaces go is no longer where the camera draws: the set-up would
        // otherwise bind it again from the owner it remembers.
        for (int c = 0; c < kMaxTargetColorSurfaces && owner != nullptr; ++c)
            if (camera.m_TargetBuffersOriginatedFrom[c] == owner)
                camera.m_TargetBuffersOriginatedFrom[c] = nullptr;
        // The current target can be the released texture even when the camera's own target is
        // another one, for example while it draws into a stack's intermediate.
        if (owner != nullptr && camera.m_CurrentTargetTexture == owner)
            camera.SetCurrentTargetTexture(nullptr);
        RefreshRenderingCameraRecord(camera);
        // The message is for surfaces set directly: a camera with a target texture is left to
        // OnRenderTextureReleased, which reports that case itself.
        if ((colorSurface || depthSurface) && camera.m_TargetTexture.GetInstanceID() == 0 && camera.GetEnabled())
            ErrorStringObject("Releasing render texture whose render buffer is set as Camera's target buffer with "
                              "Camera.SetTargetBuffers!",
                              camera.GetInstanceID());
    }
}

// Puts what the final target shows into the intermediate, so a first camera that keeps colour
// draws over it. It needs the stack's texture to be current already, and does nothing when there
// is no intermediate or it is the final target itself. The texture that was active is bound again
// at the end, so the render loop goes on drawing where SetupRender left it.
void Camera::CopyFinalTargetToIntermediate(ShaderPassState& passState)
{
    RenderTexture* finalTarget = GetTargetTexture();
    RenderTexture* intermediate = m_CurrentTargetTexture;
    if (intermediate == nullptr || intermediate == finalTarget || !IsGfxDevicePresent())
        return;
    // The device grabs from the current target with rows counted from the bottom, as the pixel
    // rectangle counts them, for textures and the back buffer alike.
    const RectInt rect = ToRectInt(GetPixelRect());
    const int finalAntiAliasing = finalTarget != nullptr ? finalTarget->GetAntiAliasing() : 1;
    RenderTexture* copy = intermediate;
    RenderTexture* temporary = nullptr;
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    // A direct copy is made only between textures with equal sample counts. From the back buffer,
    // or with differing counts such as 4 and 1, the pixels go through a temporary texture with the
    // final target's count and are then drawn into the intermediate.
    if (finalTarget == nullptr || intermediate->GetAntiAliasing() != finalAntiAliasing)
    {
        if (pool == nullptr)
            return;
        temporary =
            pool->AcquireSimple(rect.width, rect.height, 0, intermediate->GetColorFormat(), 0, 1, finalAntiAliasing);
        if (RenderTexture::EnsureCreated(temporary) == nullptr)
        {
            pool->Release(temporary);
            return;
        }
        copy = temporary;
    }
    RenderTexture* previous = RenderTexture::GetActive();
    RenderTexture::SetActive(finalTarget);
    // The copy is cut to the smaller of the texture and the pixel rectangle: a 1920 wide rectangle
    // and a 960 wide texture copy 960 columns, so nothing is written past the edge.
    const int width = copy->GetWidth() < rect.width ? copy->GetWidth() : rect.width;
    const int height = copy->GetHeight() < rect.height ? copy->GetHeight() : rect.height;
    RenderTexture::CopyFromCurrentTarget(*copy, rect.x, rect.y, width, height);
    if (temporary != nullptr)
    {
        temporary->SetTexelSizeYSign(true);
        Blit(passState, temporary, intermediate, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
        pool->Release(temporary);
    }
    // Clear returns without touching anything in this mode, so the intermediate would keep depth
    // left from earlier use and hide parts of the scene. In the depth-only mode Clear does this
    // itself.
    if (m_ClearFlags == kClearNothing)
    {
        RenderTexture::SetActive(intermediate);
        const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        GetGfxDevice().Clear(kGfxClearDepth | kGfxClearStencil, black, 1.0f, 0);
    }
    SetResolveFlag(previous, true);
    RenderTexture::SetActive(previous);
}

// The render loop is reached only through these slots. The wrappers below test both m_RenderLoop
// and the slot they call, so a camera without a render loop passes through Render and simply draws
// no objects.
VIREL_DEFINE_HOOK_TABLE(CameraRenderLoopHooks, kHookTableRequired, VIREL_HOOK_SLOT(createRenderLoop),
                        VIREL_HOOK_SLOT(destroyRenderLoop), VIREL_HOOK_SLOT(createRenderLoopContext),
                        VIREL_HOOK_SLOT(renderVisibleObjects), VIREL_HOOK_SLOT(releaseContext),
                        VIREL_HOOK_SLOT(getImageFilters), VIREL_HOOK_SLOT(finishFrame))

void Camera::BeginRenderLoop(CullResults& results)
{
    // Without a loop or its hook, the shared culling data is not prepared here either. Render
    // pairs this call with EndRenderLoop.
    if (m_RenderLoop == nullptr || GetCameraRenderLoopHooks().createRenderLoopContext == nullptr)
        return;
    if (CullResultsSharedData* sharedData = PrepareCullResultsSharedData(results))
        GetCameraRenderLoopHooks().createRenderLoopContext(*this, *sharedData, *m_RenderLoop);
}

// Called by the perform function, between BeginRenderLoop and EndRenderLoop. The camera's shadow
// map cache is handed along, so it lives with the camera and not with a single render.
void Camera::RenderVisibleObjects(int renderingPath, CullResults& results)
{
    if (m_RenderLoop != nullptr && GetCameraRenderLoopHooks().renderVisibleObjects != nullptr)
        GetCameraRenderLoopHooks().renderVisibleObjects(*m_RenderLoop, renderingPath, &results, m_ShadowMapCache);
}

// Has to run before the culling results go away, because the context made in BeginRenderLoop
// refers to their shared data.
void Camera::EndRenderLoop()
{
    if (m_RenderLoop != nullptr && GetCameraRenderLoopHooks().releaseContext != nullptr)
        GetCameraRenderLoopHooks().releaseContext(*m_RenderLoop);
}

// Null means that the camera has no render loop to hold filters. AddImageFilter and
// RemoveImageFilter then do nothing, so a filter added at that time is not remembered for later.
ImageFilters* Camera::GetImageFilters() const
{
    if (m_RenderLoop == nullptr || GetCameraRenderLoopHooks().getImageFilters == nullptr)
        return nullptr;
    return GetCameraRenderLoopHooks().getImageFilters(*m_RenderLoop);
}

void Camera::AddImageFilter(const ImageFilter& filter)
{
    if (ImageFilters* filters = GetImageFilters())
        filters->Add(filter);
}

void Camera::RemoveImageFilter(Virel::Component* behaviour, ImageFilterFunction function)
{
    if (ImageFilters* filters = GetImageFilters())
        filters->Remove(behaviour, function);
}

void Camera::FinishRenderLoopFrame()
{
    if (m_RenderLoop != nullptr && GetCameraRenderLoopHooks().finishFrame != nullptr)
        GetCameraRenderLoopHooks().finishFrame(*this, *m_RenderLoop);
}

namespace
{
// Rows of the view rotation of each cube face (+X, -X, +Y, -Y, +Z, -Z): right, up and the
// negated viewing direction, with the side faces' up pointing to -Y as cube maps are laid out.
const float kCubeFaceRows[6][3][3] = {
    {{0, 0, -1}, {0, -1, 0}, {-1, 0, 0}}, {{0, 0, 1}, {0, -1, 0}, {1, 0, 0}},  {{1, 0, 0}, {0, 0, 1}, {0, -1, 0}},
    {{1, 0, 0}, {0, 0, -1}, {0, 1, 0}},   {{1, 0, 0}, {0, -1, 0}, {0, 0, -1}}, {{-1, 0, 0}, {0, -1, 0}, {0, 0, 1}},
};

// Starts from identity so that the fourth row and column stay neutral and the result can be
// multiplied with a translation. The face has to be 0 to 5, as it indexes the table unchecked.
Matrix4x4f CubeFaceRotation(int face)
{
    Matrix4x4f rotation = Matrix4x4f::identity;
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < 3; ++column)
            rotation.Get(row, column) = kCubeFaceRows[face][row][column];
    return rotation;
}

const char* const kCubemapTempTextureError =
    "Error while rendering to cubemap - failed to get temporary render texture";
} // namespace

// The translation is applied first, then the rotation. For a camera at (1, 2, 3) and face 0 (+X),
// the world point (6, 2, 3) becomes (5, 0, 0) and then (0, 0, -5): 5 units straight ahead, as the
// view looks down negative z.
Matrix4x4f GetCubeFaceWorldToCamera(int face, const Vector3f& position)
{
    Matrix4x4f translation;
    translation.MakeTranslation(-position);
    return CubeFaceRotation(face) * translation;
}

// Only sets the mark that the matrix is implicit again; nothing is computed here. RenderToCubemap
// uses it to drop the view of the last face.
void Camera::ResetWorldToCameraMatrix()
{
    m_ImplicitWorldToCameraMatrix = true;
}

// Draws the camera once for each face chosen in the mask and moves the picture into a Cubemap or a
// cube render texture. Bit n selects face n, so a mask of 5 draws +X and +Y. It changes the
// camera's projection, path and target for this and puts them back if the camera survives. It
// returns false when the target is refused, set-up fails or a script destroys the camera.
bool Camera::RenderToCubemap(Texture* target, uint32_t faceMask, int sizeMultiplier)
{
    if (!IsGfxDevicePresent())
        return false;
    GfxDevice& device = GetGfxDevice();
    const int defaultFormat = device.GetDefaultRenderTextureFormat();

    Cubemap* cubemap = target != nullptr && target->Is<Cubemap>() ? static_cast<Cubemap*>(target) : nullptr;
    RenderTexture* cubeTexture =
        target != nullptr && target->Is<RenderTexture>() ? static_cast<RenderTexture*>(target) : nullptr;
    int faceFormat = defaultFormat;
    if (cubemap != nullptr)
    {
        if (!cubemap->GetIsReadable())
        {
            ErrorString("Unable to render to cubemap, make sure it's marked as'Readable'");
            return false;
        }
        // A cubemap without pixel data has no format of its own to check and is treated as ARGB32.
        const int format = cubemap->GetRawImageData() != nullptr ? cubemap->GetTextureFormat() : kTexFormatARGB32;
        if (format != kTexFormatRGBA32 && format != kTexFormatARGB32 && format != kTexFormatRGB24 &&
            format != kTexFormatRGBAFloat && format != kTexFormatRGBAHalf)
        {
            ErrorStringObject("Unsupported texture format to render to cubemap - needs to be RGBA32, ARGB32, RGB24, "
                              "RGBAFloat or RGBAHalf",
                              GetInstanceID());
            return false;
        }
    }
    else if (cubeTexture != nullptr)
    {
        if (cubeTexture->GetDimension() != kTexDimCube)
        {
            ErrorStringObject("Render texture must be a cubemap", GetInstanceID());
            return false;
        }
        faceFormat = cubeTexture->GetColorFormat();
    }
    else
    {
        ErrorStringObject("A valid Cubemap texture or render texture must be provided", GetInstanceID());
        return false;
    }
    if (!GetGraphicsCaps().hasCubeRenderTextures)
        return false;

    const bool beganFrame = !device.IsInsideFrame();
    if (beganFrame)
        device.BeginFrame();
    if (!device.IsValidState())
    {
        if (beganFrame)
            device.EndFrame();
        return false;
    }
    PreRenderSceneUpdate();

    const int size = target->GetGPUWidth();
    // A multiplier above 1 draws the faces larger and scales them down: size 128 with 2 is drawn
    // at 256. Zero and negative values count as 1.
    const int multiplier = std::max(1, sizeMultiplier);
    const int antiAliasing = cubeTexture != nullptr ? cubeTexture->GetAntiAliasing() : 1;
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    RenderTexture* faceTexture =
        pool != nullptr ? pool->Acquire(size * multiplier, size * multiplier, 2, faceFormat, 0, 1, 0, antiAliasing, 0)
                        : nullptr;
    // A missing pool and a failed allocation end here alike. Nothing of the camera has been
    // changed yet, so only the frame has to be closed.
    if (faceTexture == nullptr)
    {
        ErrorStringObject(kCubemapTempTextureError, GetInstanceID());
        if (beganFrame)
            device.EndFrame();
        return false;
    }

    ShaderPassState* passState = GetGlobalShaderPassState();
    GraphicsStateSnapshot snapshot;
    SaveGraphicsState(snapshot);
    // The camera's settings are saved in locals because the fields themselves are overwritten
    // below. The target is kept as an ID, as a script may destroy that texture before it is put
    // back.
    const int32_t savedTargetID = m_TargetTexture.GetInstanceID();
    const int32_t savedPath = m_RenderingPath;
    const float savedFieldOfView = m_FieldOfView;
    const float savedStereoFieldOfView = m_SavedFieldOfView;
    const float savedAspect = m_Aspect;
    const bool savedImplicitAspect = m_ImplicitAspect;
    bool rendered = false;
    // The scripts the faces' renders call may destroy the camera: the faces stop there, and
    // nothing of the camera is read, but the device's state and what was current come back.
    const int32_t instanceID = GetInstanceID();
    const auto destroyed = [this, instanceID]() { return Object::IDToPointer(instanceID) != this; };
    // The stack takes its target from the camera: the face texture is set first.
    SetTargetTexture(faceTexture);
    {
        SingleCameraStackScope stack(*this);
        m_TargetTexture = PPtr<RenderTexture>(faceTexture->GetInstanceID());

        // A field of view of 90 degrees at aspect 1 makes six square views that meet at their
        // edges and cover all directions without gap or overlap. The fields are written directly,
        // so the projections have to be marked dirty to be recomputed.
        m_FieldOfView = 90.0f;
        m_SavedFieldOfView = 0.0f;
        m_Aspect = 1.0f;
        m_ImplicitAspect = false;
        MarkProjectionsDirty();
        const int resolvedPath = ResolveRenderingPath();
        // Paths 1 and 3 are kept; with another one the faces are drawn with path 1, and the saved
        // setting returns after the loop.
        if (resolvedPath != 1 && resolvedPath != 3)
            m_RenderingPath = 1;

        // Read once for all faces, so that they share one centre even if a script moves the camera
        // between two of them.
        const Vector3f position = GetPosition();
        // The face rotations mirror the view: front faces wind the other way for the whole loop.
        device.SetUserBackfaceMode(true);
        for (int face = 0; face < 6; ++face)
        {
            if ((faceMask & (1u << face)) == 0)
                continue;
            SetCurrentTargetTexture(faceTexture);
            SetWorldToCameraMatrix(GetCubeFaceWorldToCamera(face, position));

            const CameraCustomPipelineHooks* pipeline = &GetCameraCustomPipelineHooks();
            const uint32_t flags = kRenderFlagExplicit | kRenderFlagSetupTarget;
            if (pipeline->isConfigured != nullptr && pipeline->isConfigured())
            {
                UpdateVelocity();
                RenderWithCustomPipeline(flags);
            }
            else
            {
                // Each face looks another way, so the results of the previous one cannot be used
                // again and the scene is culled anew.
                CullResults results;
                CullForStandaloneRender(nullptr, nullptr, results);
                if (!destroyed())
                    UpdateVelocity();
                if (!destroyed() && passState != nullptr)
                    Render(results, *passState, flags, DefaultPerformRenderFunction(), nullptr);
                ClearCameraIntermediateRenderers(instanceID);
            }
            // Nothing has been copied for this face yet, and it stays as it was. The shared
            // clean-up after the loop still runs.
            if (destroyed())
                break;

            if (cubeTexture != nullptr)
            {
                RenderTexture::SetActive(cubeTexture, 0, face, 0, kRTActiveClearColor | kRTActiveClearDepth);
                DiscardTargetContents(cubeTexture);
                Material* copy = GetBlitMaterial(0);
                // The blit also scales, so a face drawn larger than the target needs no separate
                // step here, unlike the pixel read below.
                if (copy != nullptr && passState != nullptr)
                    BlitMaterial(*passState, faceTexture, cubeTexture, 0, *copy, -1, kBlitSetRenderTarget, face,
                                 Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
            }
            else
            {
                // Every device reads a render texture back bottom row first, however it
                // orients the texture when drawing into it: the rows need no flip here.
                const int flip = 0;
                // Pixels are read one to one, so the face texture can be read directly only when
                // it has the cubemap's size.
                if (multiplier < 2)
                {
                    RenderTexture::SetActive(faceTexture);
                    cubemap->ReadPixels(face, 0, 0, size, size, 0, 0, flip);
                }
                else
                {
                    // Scaled down on the device first: a face drawn at 256 goes into this 128
                    // texture, and that is what the cubemap reads. It has one sample and no depth,
                    // as it only receives a copy.
                    RenderTexture* small = pool->Acquire(size, size, 0, faceFormat, 0, 1, 0, 1, 0);
                    if (small == nullptr)
                    {
                        ErrorStringObject(kCubemapTempTextureError, instanceID);
                        // This face keeps its old pixels and the remaining ones are still tried;
                        // the return value does not change for it.
                        continue;
                    }
                    if (passState != nullptr)
                        Blit(*passState, faceTexture, small, 0, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f), false);
                    RenderTexture::SetActive(small);
                    cubemap->ReadPixels(face, 0, 0, size, size, 0, 0, flip);
                    pool->Release(small);
                }
            }
        }

        rendered = !destroyed();
        if (rendered)
        {
            ResetWorldToCameraMatrix();
            m_RenderingPath = savedPath;
            m_FieldOfView = savedFieldOfView;
            m_SavedFieldOfView = savedStereoFieldOfView;
            m_Aspect = savedAspect;
            m_ImplicitAspect = savedImplicitAspect;
            MarkProjectionsDirty();
            // The saved target is looked up again and its type tested. If it was destroyed
            // meanwhile, the camera ends up without a target texture.
            Object* savedTarget = Object::IDToPointer(savedTargetID);
            SetTargetTexture(savedTarget != nullptr && savedTarget->Is<RenderTexture>()
                                 ? static_cast<RenderTexture*>(savedTarget)
                                 : nullptr);
        }
        // Runs whether or not the camera survived, since the device's state outlives it. The face
        // texture goes back to the pool after the camera has stopped using it as its target.
        if (passState != nullptr)
            RestoreGraphicsState(snapshot, *passState);
        device.SetUserBackfaceMode(false);
        pool->Release(faceTexture);

        if (cubemap != nullptr)
        {
            cubemap->SetColorSpaceOfData(1);
            // Applied once after the loop and not per face, so the faces that were read reach the
            // texture together.
            cubemap->Apply(false);
        }
    }
    if (beganFrame)
        device.EndFrame();
    return rendered;
}
