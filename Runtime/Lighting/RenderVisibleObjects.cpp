/*
 * Draws one camera's visible nodes into its current target. The shared loop context is filled
 * first with camera and sort data, then with one entry per drawable material slot, split by render
 * queue into an opaque and a transparent list. The opaque list goes through a deferred, legacy
 * deferred or forward loop, and what a deferred loop hands back is drawn forward. Skybox, motion
 * vectors, halos and the opaque image effects follow, and the transparent list comes last. The
 * final image effects are a separate step, FinishCameraFrame, which the caller runs after the
 * objects are drawn.
 */
#include "Runtime/Lighting/RenderVisibleObjects.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraStack.h"
#include "Runtime/Camera/HaloManager.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/DeferredSortOrders.h"
#include "Runtime/Lighting/DepthReplacementPasses.h"
#include "Runtime/Lighting/ForwardRenderLoop.h"
#include "Runtime/Lighting/LightPrePassLoop.h"
#include "Runtime/Lighting/MotionVectorLoop.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <cmath>

namespace
{
constexpr int kStereoEyeCount = 2;
// Nodes whose cast-shadows mode (renderer flags bits 6-7) is "shadows only".
constexpr uint32_t kShadowsOnlyFlags = 3u << 6;

// Puts the device's wireframe state back on every way out of the sequence.
class WireframeScope
{
public:
    // The state is read here, so the scope must be built before a loop can change wireframe. It
    // holds a reference, so the device must outlive it.
    explicit WireframeScope(GfxDevice& device) : m_Device(device), m_Wireframe(device.GetWireframe()) {}
    ~WireframeScope() { m_Device.SetWireframe(m_Wireframe); }
    WireframeScope(const WireframeScope&) = delete;
    WireframeScope& operator=(const WireframeScope&) = delete;

private:
    GfxDevice& m_Device;
    bool m_Wireframe;
};

// Saturates instead of wrapping: 40000 becomes 32767, where a plain cast would turn it negative
// and sort it first.
int16_t ClampQueue(int32_t queue)
{
    return int16_t(queue < INT16_MIN ? INT16_MIN : (queue > INT16_MAX ? INT16_MAX : queue));
}

void InvokeCameraEvent(Camera& camera, int32_t cameraEvent)
{
    camera.InvokeRenderEventCallbacks(cameraEvent);
}

// Without a global pass state nothing is drawn. After the forward path both output textures are
// still null, since no deferred loop filled them in.
void DrawCameraDepthTextures(RenderLoopContext& context, const DeferredLoopOutput& output,
                             const dynamic_array<RenderObjectData>& objects, bool skipDepth, bool forRemainder)
{
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (passState == nullptr)
        return;
    RenderCameraDepthTextures(context, output.depthTexture, output.depthNormalsTexture, objects,
                              output.depthIsSingleSurface, skipDepth, forRemainder, *passState);
}

// Missing settings read as fog off, and the setter below then does nothing, so a save and restore
// pair works without settings too.
bool GetSceneFogEnabled()
{
    const RenderSettings* settings = GetRenderSettings();
    return settings != nullptr && settings->GetUseFog();
}

void SetSceneFogEnabled(bool enabled)
{
    if (RenderSettings* settings = GetRenderSettings())
        settings->SetUseFog(enabled);
}
} // namespace

// Answers the sub-shader of the replacement to draw with, or -1 when the object is to be left out.
// Without a tag the replacement's active sub-shader serves all objects.
int FindReplacementSubShader(const Shader& shader, Shader& replacement, int32_t tag, const SharedMaterialData& material)
{
    const RuntimeShader* runtime = replacement.GetRuntimeShader();
    if (runtime == nullptr)
        return -1;
    if (tag == kShaderTagNone)
        return runtime->m_ActiveSubShader;
    // The material's own tag value wins; the shader's tag is asked only when the material has
    // none.
    ShaderTagID value = material.FindStringTag(tag);
    if (value == kShaderTagNone && shader.GetRuntimeShader() != nullptr)
        value = shader.GetRuntimeShader()->FindTag(tag, true);
    if (value == kShaderTagNone)
        return -1;
    return replacement.FindSubShaderWithTag(tag, value);
}

// Material slots beyond the node's sub-meshes draw the last one again: with first sub-mesh 4 and
// count 2, slot 3 clamps to 1 and gives 5. A count of 0 means no clamping.
uint16_t GetRenderNodeSubMesh(const RenderNode& node, int materialIndex)
{
    int index = materialIndex;
    const int count = node.settings.subMeshCount;
    if (count != 0 && index >= count)
        index = count - 1;
    return uint16_t(node.settings.firstSubMesh + index);
}

// Must run before BuildRenderObjectLists, which measures each node against the matrix, position,
// axis and mode stored here. The default mode is resolved to orthographic or perspective, so the
// sort code does not expect it.
void SetupCameraSortData(CameraRenderLoop& holder, bool hasReplacementShader)
{
    RenderLoopContext& context = *holder.context;
    const Camera& camera = *context.camera;
    context.worldToCamera = camera.GetWorldToCameraMatrix();
    context.cameraPosition = camera.GetPosition();
    context.pixelRect = camera.GetPixelRect();
    // The camera takes the project's mode and axis when it is made and reset.
    int32_t mode = camera.GetTransparencySortMode();
    context.sortAxis = camera.GetTransparencySortAxis();
    if (mode == kTransparencySortDefault)
        mode = camera.GetOrthographic() ? kTransparencySortOrthographic : kTransparencySortPerspective;
    context.sortMode = mode;
    context.hasReplacementShader = hasReplacementShader;
}

// The sort distance is negated, so farther objects get smaller values. Its unit depends on the
// mode (squared length in perspective, plain length otherwise), so values from different modes
// cannot be compared. The view depth is the raw view-space z and ignores the bias.
void ComputeObjectSortValues(const RenderLoopContext& context, const Vector3f& position, float& sortDistance,
                             float& viewDepth, float bias)
{
    const Matrix4x4f& m = context.worldToCamera;
    const float z = m.Get(2, 0) * position.x + m.Get(2, 1) * position.y + m.Get(2, 2) * position.z + m.Get(2, 3);
    viewDepth = z;
    switch (context.sortMode)
    {
    case kTransparencySortCustomAxis:
        sortDistance = -(Dot(position, context.sortAxis) + bias);
        break;
    case kTransparencySortOrthographic:
        sortDistance = z - bias;
        break;
    default:
    {
        const float squared = SqrMagnitude(position - context.cameraPosition);
        // Without bias the squared length already gives the right order and saves the root. A bias
        // has to be added to the real length: distance 5 and bias 1 give s = 6 and -36. The sign
        // factor keeps the order when the bias makes s negative: bias -6 gives s = -1 and +1,
        // nearer than anything unbiased.
        if (bias == 0.0f)
            sortDistance = -squared;
        else
        {
            const float s = std::sqrt(squared) + bias;
            sortDistance = -(s * s * (s < 0.0f ? -1.0f : (s > 0.0f ? 1.0f : 0.0f)));
        }
        break;
    }
    }
}

// Both lists are emptied before the null checks, so a context without nodes or shared data ends
// with empty lists, not those of an earlier frame.
void BuildRenderObjectLists(RenderLoopContext& context, Shader* replacementShader, int32_t replacementTag)
{
    context.opaqueObjects.clear();
    context.transparentObjects.clear();
    if (context.nodes == nullptr || context.sharedData == nullptr)
        return;
    const RenderNodeQueue& queue = *context.nodes;
    const dynamic_array<SortingGroupSortData>& groups = context.sharedData->sortingGroups;
    const uint32_t count = queue.GetRendererNodeCount();
    for (uint32_t i = 0; i < count && i < queue.GetNodeArraySize(); ++i)
    {
        const RenderNode& node = queue.GetNode(i);
        // Both bits must be set; a mode with just one of them set is still drawn.
        if ((node.settings.rendererFlags & kShadowsOnlyFlags) == kShadowsOnlyFlags)
            continue;
        Vector3f position = node.worldAABB.GetCenter();
        uint32_t sortingKey = node.settings.sortingKey;
        // The upper 20 bits index the sorting groups, so 0x3005 is group 3, and all ones means no
        // group. Members take the group's position and key, which gives them equal sort distances
        // and keeps them together.
        const uint32_t group = node.settings.sortingGroupWord >> 12;
        if (group != 0xFFFFFu && group < groups.size())
        {
            position = groups[group].position;
            sortingKey = groups[group].sortingKey;
        }
        float sortDistance, viewDepth;
        // Nodes carry no sort bias.
        ComputeObjectSortValues(context, position, sortDistance, viewDepth, 0.0f);
        for (int j = 0; j < node.materialCount; ++j)
        {
            const RenderNodeMaterial& slot = node.materials[j];
            const SharedMaterialData* material = slot.sharedData;
            Shader* shader = material != nullptr ? material->shader : nullptr;
            if (shader == nullptr || shader->GetRuntimeShader() == nullptr)
                continue;
            int subShader = -1;
            if (replacementShader != nullptr)
            {
                subShader = FindReplacementSubShader(*shader, *replacementShader, replacementTag, *material);
                if (subShader < 0)
                    continue;
            }
            // A negative custom queue means the slot has none. The sub-shader index used for a
            // replacement's queue is valid here, because slots without a match were skipped above.
            int32_t renderQueue = slot.customRenderQueue;
            if (renderQueue < 0)
                renderQueue = replacementShader != nullptr
                                  ? replacementShader->GetRuntimeShader()->GetSubShaderRenderQueue(subShader)
                                  : shader->GetRuntimeShader()->m_RenderQueue;
            RenderObjectData entry;
            entry.shader = replacementShader != nullptr ? replacementShader : shader;
            // The low 12 bits of the material's ID go on top and 20 bits of the property hash
            // below: ID 0x1234 gives 0x23400000. IDs 4096 apart give the same top bits, so the key
            // groups entries but does not identify a material.
            uint32_t batchKey = uint32_t(material->ownerInstanceID) << 20;
            // Instanced draws can carry differing property blocks in their instance arrays, so the
            // hash is left out and such nodes stay next to each other.
            if ((material->flags & SharedMaterialData::kFlagInstancing) == 0)
                batchKey |= node.customPropertiesHash[1] & 0xFFFFFu;
            entry.batchKey = batchKey;
            entry.nodeIndex = i;
            entry.renderQueue = ClampQueue(renderQueue);
            entry.subMesh = GetRenderNodeSubMesh(node, j);
            // Stays -1 when there is no replacement shader.
            entry.subShader = int16_t(subShader);
            entry.materialIndex = uint16_t(j);
            entry.sortDistance = sortDistance;
            // Negated so that depth grows away from a camera looking down negative z.
            entry.viewDepth = -viewDepth;
            // Needs entry.subMesh set above. Batch 3 with sub-mesh 2 gives 0x00030002.
            entry.staticBatchKey = (GetStaticBatchID(node) << 16) | entry.subMesh;
            entry.sortingKey = sortingKey;
            entry.sortingGroupWord = node.settings.sortingGroupWord;
            // Tests the full queue value, not the clamped copy in the entry.
            if (renderQueue <= kLastOpaqueRenderQueue)
                context.opaqueObjects.push_back(entry);
            else
                context.transparentObjects.push_back(entry);
        }
    }
}

// Answers false when the camera was destroyed while the filters ran; the caller must then not
// touch it again.
bool ApplyImageEffectsAt(Camera& camera, CameraRenderLoop& holder, bool afterOpaque)
{
    InvokeCameraEvent(camera, afterOpaque ? kCameraEventBeforeImageEffectsOpaque : kCameraEventBeforeImageEffects);
    const int32_t instanceID = camera.GetInstanceID();
    RenderTexture* target = RunCameraImageFilters(camera, holder.imageFilters, afterOpaque);
    // The ID was taken beforehand because the reference may dangle by now. Only the address is
    // compared, so the camera itself is not read.
    if (Object::IDToPointer(instanceID) != &camera)
        return false;
    camera.SetCurrentTargetTexture(target);
    camera.SetupRenderTargetAndViewport();
    InvokeCameraEvent(camera, afterOpaque ? kCameraEventAfterImageEffectsOpaque : kCameraEventAfterImageEffects);
    return true;
}

void FinishCameraFrame(Camera& camera, CameraRenderLoop& holder)
{
    ApplyImageEffectsAt(camera, holder, false);
}

// When the camera is not the one the current stack is rendering, no filter runs and its present
// target comes back, so the caller sets the same target again.
RenderTexture* RunCameraImageFilters(Camera& camera, const ImageFilters& filters, bool afterOpaque)
{
    const CameraRenderManager* manager = GetCameraRenderManager();
    const CameraStackState* stack = manager != nullptr ? manager->GetCurrentStackState() : nullptr;
    if (stack == nullptr || stack->currentCamera != &camera)
        return camera.GetCurrentTargetTexture();
    return afterOpaque ? RenderOpaqueImageFilters(filters) : RenderImageFilters(filters);
}

void RenderLightHalos(CullResults& cullResults, Camera& camera)
{
    if (!HaveSceneLightHalos() || cullResults.replacementShader != nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    if (device.GetStereoMode() == 0)
    {
        RenderSceneLightHalos(cullResults, camera, camera.GetWorldToCameraMatrix());
        return;
    }
    // The loop leaves the right eye active, so the eye selected before is remembered and put back
    // for later draws.
    const int previousEye = device.GetStereoActiveEye();
    for (int eye = 0; eye < kStereoEyeCount; ++eye)
    {
        device.SetStereoActiveEye(eye == 0 ? kStereoscopicEyeLeft : kStereoscopicEyeRight);
        RenderSceneLightHalos(cullResults, camera, camera.GetStereoViewMatrix(eye));
    }
    device.SetStereoActiveEye(previousEye);
}

bool HaveSceneLightHalos()
{
    const HaloManager* halos = GetHaloManager();
    return halos != nullptr && halos->HasHalos(nullptr);
}

void RenderSceneLightHalos(CullResults& cullResults, Camera& /*camera*/, const Matrix4x4f& view)
{
    HaloManager* halos = GetHaloManager();
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (halos != nullptr && passState != nullptr)
        halos->RenderHalos(&cullResults, *passState, view);
}

// In stereo both eyes' matrices are set and the projection choice has no effect. In mono the flag
// picks between the camera's projection and its non-jittered one.
void SetCameraMatrices(Camera& camera, bool useStandardProjection)
{
    GfxDevice& device = GetGfxDevice();
    if (device.GetStereoMode() != 0)
    {
        for (int eye = 0; eye < kStereoEyeCount; ++eye)
        {
            device.SetStereoMatrix(eye, kShaderMatView, camera.GetStereoViewMatrix(eye));
            device.SetStereoMatrix(eye, kShaderMatProj, camera.GetStereoProjectionMatrix(eye));
        }
        return;
    }
    // Without a non-jittered projection of its own the camera answers its projection.
    device.SetProjectionMatrix(useStandardProjection ? camera.GetProjectionMatrix()
                                                     : camera.GetNonJitteredProjectionMatrix());
    device.SetViewMatrix(camera.GetWorldToCameraMatrix());
}

void RenderForwardRemainder(int renderingPath, RenderLoopContext& context, CullResults& cullResults,
                            const DeferredLoopOutput& output, const dynamic_array<RenderObjectData>& objects)
{
    if (objects.empty())
        return;
    // Scene fog is switched off for the deferred path only, around both the objects and their
    // depth textures. The old value must be read before it is cleared, and the empty-list return
    // comes earlier, so fog is never left off.
    const bool switchFog = renderingPath == kRenderingPathDeferred;
    const bool fog = switchFog && GetSceneFogEnabled();
    if (switchFog)
        SetSceneFogEnabled(false);
    ForwardRenderObjects(context, objects, cullResults, true, true, false, kRenderTargetFlagForwardRemainder);
    DrawCameraDepthTextures(context, output, objects, true, true);
    if (switchFog)
        SetSceneFogEnabled(fog);
}

void RenderVisibleObjects(CameraRenderLoop& holder, int renderingPath, CullResults* cullResults,
                          ShadowMapCache* shadowMapCache)
{
    RenderLoopContext* context = holder.context;
    if (context == nullptr || context->camera == nullptr || cullResults == nullptr)
        return;
    Camera& camera = *context->camera;
    context->sceneCullData = cullResults->sceneCullingParameters;
    context->shadowMapCache = shadowMapCache;

    GfxDevice& device = GetGfxDevice();
    // Built before any drawing, so the early return after the image effects restores wireframe as
    // well.
    WireframeScope wireframe(device);
    if (const RenderSettings* settings = GetRenderSettings())
        settings->SetupAmbient();
    SetupCameraSortData(holder, cullResults->replacementShader != nullptr);
    BuildRenderObjectLists(*context, cullResults->replacementShader, cullResults->replacementTag);
    device.SetSRGBWrite(GetActiveColorSpace() == kLinearColorSpace);

    dynamic_array<RenderObjectData> forwardObjects(kMemTempJobAlloc);
    // The deferred loops report through this: objects they leave for forward drawing land in
    // forwardObjects, which lives until this function returns. In the forward path it stays empty.
    DeferredLoopOutput output = {&forwardObjects, nullptr, nullptr, false};
    if (renderingPath == kRenderingPathDeferred || renderingPath == kRenderingPathLegacyDeferred)
    {
        if (renderingPath == kRenderingPathDeferred)
            RenderDeferredShading(*context, context->opaqueObjects, *cullResults, output);
        else
            RenderLegacyDeferredLighting(*context, context->opaqueObjects, *cullResults, output);
        RenderForwardRemainder(renderingPath, *context, *cullResults, output, forwardObjects);
    }
    else
        ForwardRenderObjects(*context, context->opaqueObjects, *cullResults, true, false, true, 0);

    // Comes after the opaque objects, whose depth can hide it, and before the transparent ones,
    // which blend over it.
    camera.RenderSkybox();
    RenderMotionVectors(*context, *cullResults);
    RenderLightHalos(*cullResults, camera);
    // The camera is gone, so the transparent objects are dropped and no matrix is set from it.
    if (!ApplyImageEffectsAt(camera, holder, true))
        return;
    // Transparent objects and their depth textures use the non-jittered projection; the standard
    // one is set again below for whatever draws next.
    SetCameraMatrices(camera, false);
    ForwardRenderObjects(*context, context->transparentObjects, *cullResults, false, false, false, 0);
    DrawCameraDepthTextures(*context, output, context->transparentObjects, false, false);
    SetCameraMatrices(camera, true);
}
