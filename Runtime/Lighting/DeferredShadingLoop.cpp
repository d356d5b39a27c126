/*
 * Draws a camera's opaque objects into a G-buffer, then lights them from it and leaves the result
 * in the camera target. RenderDeferredShading drives the frame: it copies the objects into a
 * reference-counted loop, queues a sort job and after it a classification job, and starts a render
 * command whose ranges wait for the classification. The classification moves objects that cannot
 * be drawn deferred to the forward list, and works out the shadow receivers' bounds and the light
 * layer table. Those results belong to the jobs until the driver has waited on both fences; only
 * then do shadows, depth publishing, reflections, lights and the final pass follow, in that order.
 * The remaining functions are steps of this path, plus small calculations that depend only on
 * their arguments.
 */
#include "Runtime/Lighting/DeferredShadingLoop.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/DeferredLights.h"
#include "Runtime/Lighting/DeferredSortOrders.h"
#include "Runtime/Lighting/DeferredTargets.h"
#include "Runtime/Lighting/DepthReplacementPasses.h"
#include "Runtime/Lighting/LightmapSetup.h"
#include "Runtime/Lighting/PerObjectLightingConstants.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Kept between renders and refilled on demand. ForgetDeferredShadingMaterials only clears the
// pointers, so the next render has to look the materials up again.
Material* s_DeferredMaterial = nullptr;
Material* s_ReflectionsMaterial = nullptr;
Material* s_CombineDepthNormalsMaterial = nullptr;
// Set after the first search whatever its result, so a missing shader is not searched for again
// until ForgetDeferredShadingMaterials clears the flag.
bool s_CombineDepthNormalsLookedUp = false;

constexpr uint32_t kReceiveShadowsFlag = 1u << 8;
// Indices below this one name a lightmap; 0xFFFE and 0xFFFF both count as not lightmapped. They
// differ in ClassifyDeferredObjects, where 0xFFFF alone keeps an object in the G-buffer when
// shadow-masked objects go forward.
constexpr uint16_t kNoLightmap = 0xFFFE;
constexpr uint16_t kNoLightmapAtAll = 0xFFFF;
constexpr int kColorFormatARGB32 = 0;
constexpr int kColorFormatDepth = 1;
constexpr int kColorFormatARGB2101010 = 8;
constexpr int kDepthFormatNone = 0;
constexpr int kDepthFormatWithStencil = 2;
constexpr int kBuiltinTextureDepthNormals = 4;
constexpr int kBuiltinTextureReflections = 14;
// Hidden, not saved, not unloaded with the scenes.
constexpr uint32_t kCombineMaterialHideFlags = 61;
constexpr int kLinearData = 1;
constexpr int kSRGBData = 0;
constexpr int kTexDimension2D = 2;
constexpr int kMinObjectsPerRange = 128;
// The most render targets at which shadow-masked objects go forward instead of into a fifth.
constexpr int kShadowmaskTargetMinimum = 4;

struct DeferredNames
{
    int32_t gbuffer[kGBufferMaxTargets];
    int32_t cameraDepth, lastCameraDepth, lightBuffer, stencilNonBackground, cameraDepthTexelSize;
    int32_t depthNormals, lastDepthNormals, cameraNormals, lastCameraNormals;
    // Found by a different lookup from the ids above, and stays -1 when that lookup does not fill
    // it.
    int lightmapFade = -1;
};

const DeferredNames& Names()
{
    // A function-local static is initialised once, on the first call, even when several threads
    // arrive together, so the name lookups are not repeated per frame.
    static const DeferredNames names = []
    {
        DeferredNames n;
        const char* const gbuffer[kGBufferMaxTargets] = {"_CameraGBufferTexture0", "_CameraGBufferTexture1",
                                                         "_CameraGBufferTexture2", "_CameraGBufferTexture3",
                                                         "_CameraGBufferTexture4"};
        for (int i = 0; i < kGBufferMaxTargets; ++i)
            n.gbuffer[i] = FastPropertyName::FromName(gbuffer[i]);
        n.cameraDepth = FastPropertyName::FromName("_CameraDepthTexture");
        n.lastCameraDepth = FastPropertyName::FromName("_LastCameraDepthTexture");
        n.cameraDepthTexelSize = FastPropertyName::FromName("_CameraDepthTexture_TexelSize");
        n.depthNormals = FastPropertyName::FromName("_CameraDepthNormalsTexture");
        n.lastDepthNormals = FastPropertyName::FromName("_LastCameraDepthNormalsTexture");
        n.cameraNormals = FastPropertyName::FromName("_CameraNormalsTexture");
        n.lastCameraNormals = FastPropertyName::FromName("_LastCameraNormalsTexture");
        n.lightBuffer = FastPropertyName::FromName("_LightBuffer");
        n.stencilNonBackground = FastPropertyName::FromName("_StencilNonBackground");
        FindBuiltinVectorParam("virel_LightmapFade", &n.lightmapFade);
        return n;
    }();
    return names;
}

bool ReceivesShadows(const RenderNode& node)
{
    return (node.settings.rendererFlags & kReceiveShadowsFlag) != 0;
}

void SortJob(void* userData)
{
    // The sort is handed the object array and not loop.order, which keeps the values filled in
    // before the job was queued. Nothing else may touch loop.objects until sortFence is done.
    DeferredRenderLoop& loop = *static_cast<DeferredRenderLoop*>(userData);
    const RenderObjectSortContext context = {loop.distanceSorting,
                                             loop.context->sharedData->visibleNodes.GetNodes().data()};
    SortOpaqueRenderObjects(context, loop.objects.data(), loop.objects.size());
}

void ClassifyJob(void* userData)
{
    ClassifyDeferredObjects(*static_cast<DeferredRenderLoop*>(userData));
}

// A pass takes part when it is of the deferred type and the material has not disabled its light
// mode. A pass without a light mode tag has nothing to be disabled by, so it is accepted.
bool UsesDeferredPass(const ShaderPass& pass, const SharedMaterialData& material)
{
    if (pass.m_State.m_PassType != kPassDeferred)
        return false;
    const ShaderTagID lightMode = pass.FindTag(kShaderTagLightMode);
    return lightMode == kShaderTagNone || !material.IsPassDisabled(lightMode);
}

// Draws one range of the sorted objects. The loop is shared by the ranges and only read here; the
// pass state comes from the range's own scratch. It relies on the classification being finished,
// as it reads the flags and the light layer table that ClassifyDeferredObjects writes.
void DrawGBufferRange(GfxDeviceAsyncCommand::ArgScratch* base, void* userData)
{
    DeferredRenderLoopScratch& scratch = *static_cast<DeferredRenderLoopScratch*>(base);
    const DeferredRenderLoop& loop =
        *static_cast<const DeferredRenderLoop*>(static_cast<GfxDeviceAsyncCommand::Arg*>(userData));
    GfxDevice& device = *scratch.device;
    ShaderPassState& passState = scratch.passState;
    const RenderNode* nodes = loop.context->sharedData->visibleNodes.GetNodes().data();
    SetLightmapDecodeValues(loop.lightmapDecode, loop.dynamicLightmapDecode, passState);
    RenderNodeBatcher batcher(&scratch, nodes, (loop.flags & kDeferredLoopDynamicBatching) != 0, true, false);
    LightmapSTCache lightmapST;
    lightmapST.Init(batcher);
    LODFadeCache lodFade;
    lodFade.Init(batcher);
    ProbeLightingState probeLighting(batcher);
    ProbeOcclusionCache probeOcclusion;
    probeOcclusion.Init(batcher);
    ReflectionProbeCache reflectionProbes;
    reflectionProbes.Init(batcher);
    static const int instancing = GetShaderKeywordIndex("INSTANCING_ON");

    DeferredPassBatches batches(batcher, device, passState,
                                DeferredPassBatches::kCompareStencil | DeferredPassBatches::kSetLightmaps,
                                loop.lightmapData);
    for (uint32_t i = scratch.range.first; i < scratch.range.end; ++i)
    {
        // The flags are indexed by the object's place in loop.objects, not by the position i in
        // the order, just as the classification wrote them.
        const RenderObjectData& object = loop.objects[size_t(loop.order[i])];
        if ((loop.classification[size_t(loop.order[i])] & kDeferredDrawnForward) != 0)
            continue;
        // Objects without a deferred subshader went to the forward list without the
        // kDeferredDrawnForward flag, so this check, which repeats the classification's test, is
        // what keeps them out of the G-buffer.
        const int subShaderIndex = DeferredSubShaderOf(object);
        if (subShaderIndex < 0)
            continue;
        const RenderNode& node = nodes[object.nodeIndex];
        const SharedMaterialData* material = node.materials[object.materialIndex].sharedData;
        const RuntimeShader* runtime = object.shader->GetRuntimeShader();
        // The cast to size_t is valid only because negative indices were skipped above; a negative
        // one would turn into a huge value.
        if (material == nullptr || runtime == nullptr || size_t(subShaderIndex) >= runtime->m_SubShaders.size())
            continue;
        lightmapST.Apply(node);
        lodFade.Apply(node.lodFade);
        const bool probeLit = IsRenderNodeProbeLit(node, loop.lightProbes);
        ApplyNodeCoefficients(probeLighting, loop.lightProbes, node, probeLit);
        // Probe occlusion matters only where the object has no lightmap to take shadow masks from
        // and a fifth target exists to receive them.
        ApplyNodeProbeOcclusion(probeOcclusion, loop.lightProbes, node,
                                probeLit && node.settings.lightmapIndex >= kNoLightmap &&
                                    scratch.shadowmaskMode == kDeferredShadowmaskTarget);
        const bool lightmapped = node.settings.lightmapIndex < kNoLightmap;
        // Instancing is offered only to mesh nodes that are neither probe lit nor lightmapped,
        // since those two kinds carry lighting values of their own.
        const uint32_t passFlags =
            node.GetRendererType() == kRendererTypeMesh && !probeLit && !lightmapped ? kNodePassInstancing : 0u;
        // Masked to 0..31 to stay inside the table. A layer without an entry gives a value that
        // DeferredGBufferStencilRef ignores.
        const int layerBit = loop.lightLayers.stencilBit[node.layer & 31];
        const bool inRange = (loop.classification[size_t(loop.order[i])] & kDeferredInShadowRange) != 0;
        const int32_t reference = DeferredGBufferStencilRef(!lightmapped && !probeLit, !inRange, layerBit);
        const RuntimeSubShader& subShader = *runtime->m_SubShaders[size_t(subShaderIndex)];
        for (ShaderPass* pass : subShader.m_Passes)
        {
            if (!UsesDeferredPass(*pass, *material))
                continue;
            // On true, Begin has already flushed the previous batch, so the pass and the stencil
            // reference can change without affecting draws added earlier. On false the state in
            // place still fits, and the node simply joins the current batch.
            if (batches.Begin(object, node, *material, *pass, subShaderIndex, passFlags, reference))
            {
                batcher.SetupPass(passState, *material, object.shader, *pass, passFlags, false, nullptr, nullptr);
                // The device's own reference bits are merged in here only. The batch key holds the
                // plain reference, so batches are compared without them.
                device.SetStencilState(scratch.stencilState, reference | device.GetStencilRefWithoutState());
            }
            batcher.Add(BatchDrawEntry{object.nodeIndex, object.subMesh});
        }
    }
    // The last batch is still pending when the loop ends. It has to be drawn before the instancing
    // keyword is switched off, or it would lose the variant it was set up with.
    batcher.Flush();
    passState.GetKeywords().Disable(instancing);
}

// Binds the created targets together with the depth; colour contents are not needed.
void BindGBuffer(RenderTexture* const* targets, int count, RenderSurfaceBase* depth, RenderSurfaceBase* cameraColor)
{
    RenderSurfaceBase* colors[kGBufferMaxTargets] = {};
    int n = 0;
    // A null target stands for the camera colour, which is how slot 3 reaches the camera target
    // directly in high dynamic range. Slots keep their index, so shader output i lands in target
    // i.
    for (int i = 0; i < count; ++i)
        colors[n++] = targets[i] != nullptr ? targets[i]->GetColorSurface() : cameraColor;
    BindDeferredSurfaces(n, colors, depth, targets[0]);
}
} // namespace

DeferredPassBatches::DeferredPassBatches(RenderNodeBatcher& batcher, GfxDevice& device, ShaderPassState& passState,
                                         uint32_t flags, const ThreadSharedObject* lightmapData)
    : m_Batcher(batcher), m_Device(device), m_PassState(passState), m_LightmapData(lightmapData), m_Flags(flags)
{
}

// Decides whether the node can join the current batch. It answers true when state has changed, and
// the caller must then set up the pass before adding the node; on false it must add the node
// without touching state. The key covers material, shader, pass, subshader, winding, LOD fade
// direction, lightmaps and, with kCompareStencil, the stencil reference.
bool DeferredPassBatches::Begin(const RenderObjectData& object, const RenderNode& node,
                                const SharedMaterialData& material, const ShaderPass& pass, int subShaderIndex,
                                uint32_t passFlags, int32_t stencilRef)
{
    const bool odd = (node.transformType & kRenderNodeOddNegativeScale) != 0;
    const int lodSign = LODFadeSign(node.lodFade);
    RenderNodeBatchKey key;
    key.material = &material;
    key.shader = object.shader;
    key.pass = &pass;
    // The sign is cut to two bits for packing: -1 becomes 3, while 0 and 1 stay as they are, so
    // the three cases remain distinct.
    key.packed = RenderNodeBatchKey::Pack(subShaderIndex, odd, uint32_t(lodSign) & 3u);
    key.lightmapIndices = LightmapIndicesOf(node);
    key.stencilRef = stencilRef;
    // Before the first node m_Last holds nothing meaningful, so a change is forced and the state
    // gets set at least once.
    const int change = !m_HaveLast                        ? kBatchKeyOther
                       : (m_Flags & kCompareStencil) != 0 ? CompareBatchKeysAndStencil(key, m_Last)
                                                          : CompareBatchKeys(key, m_Last);
    // Equal keys are not enough: the batcher can still refuse a node for reasons of its own, and
    // it is asked only when the keys match.
    if (change == kBatchKeySame && m_Batcher.BreaksBatch(node, passFlags) == 0)
        return false;
    // Pending nodes were added under the old state, so they must be drawn before any of the
    // keywords, the winding sign or the lightmaps below change.
    m_Batcher.Flush();
    m_Last = key;
    m_HaveLast = true;
    SetLODFadeKeywords(m_PassState, lodSign);
    SetOddNegativeScaleSign(m_Device, odd);
    if ((m_Flags & kSetLightmaps) != 0)
    {
        // Without lightmap data the keywords are cleared rather than left alone, so that lightmap
        // variants chosen by earlier rendering do not leak into these draws.
        if (m_LightmapData != nullptr)
            SetupLightmaps(static_cast<const LightmapSharedData&>(*m_LightmapData), key.lightmapIndices, m_PassState);
        else
            ClearLightmapKeywords(m_PassState);
    }
    return true;
}

DeferredRenderLoop::DeferredRenderLoop(MemoryLabel label)
    : GfxDeviceAsyncCommand::Arg(label), objects(label), classification(label), order(label)
{
    // The bounds start out empty, so a later IsValid tells whether any receiver was added.
    receiverBounds.Init();
}

DeferredRenderLoop::~DeferredRenderLoop()
{
    // Gives back the reference RenderDeferredShading took when it stored the pointer; the pointer
    // is null when the context had no lightmap data.
    if (lightmapData != nullptr)
        lightmapData->Release();
    lightmapData = nullptr;
}

// Fills all five descriptions and returns how many are in use: five when shadow masks get a target
// of their own, otherwise four, with the last description filled but not used. In high dynamic
// range slot 3 has type -1, which tells the caller to acquire nothing and bind the camera colour
// there.
int DescribeGBufferTargets(bool highDynamicRange, int shadowmaskMode, bool supportsFormat8,
                           GBufferTargetDesc out[kGBufferMaxTargets])
{
    const int wide = supportsFormat8 ? kColorFormatARGB2101010 : kColorFormatARGB32;
    out[0] = GBufferTargetDesc{kBuiltinTextureGBuffer0, kColorFormatARGB32, kSRGBData, 0.0f};
    out[1] = GBufferTargetDesc{kBuiltinTextureGBuffer0 + 1, kColorFormatARGB32, kSRGBData, 0.0f};
    out[2] = GBufferTargetDesc{kBuiltinTextureGBuffer0 + 2, wide, kLinearData, 0.0f};
    out[3] = highDynamicRange ? GBufferTargetDesc{-1, -1, kLinearData, 0.0f}
                              : GBufferTargetDesc{kBuiltinTextureGBuffer0 + 3, wide, kLinearData, 0.0f};
    // The final 1.0 agrees with the white clear the driver gives this target, while the other
    // acquired targets are cleared to black.
    out[4] = GBufferTargetDesc{kBuiltinTextureGBuffer4, kColorFormatARGB32, kLinearData, 1.0f};
    return shadowmaskMode == kDeferredShadowmaskTarget ? 5 : 4;
}

// Builds the value an object writes to the stencil, which the light passes later test. Every
// object gets the non-background bit; the others tell lights about baked lighting, shadow range
// and layer.
int32_t DeferredGBufferStencilRef(bool noLightmapNotProbeLit, bool beyondShadowDistance, int32_t layerStencilBit)
{
    int32_t reference = kDeferredStencilNonBackground;
    if (noLightmapNotProbeLit)
        reference |= kDeferredStencilNoLightmap;
    if (beyondShadowDistance)
        reference |= kDeferredStencilBeyondShadows;
    // Only four layer bits exist, 0 to 3, so an index outside them adds nothing. An index of 2,
    // for example, adds 1 << 2 = 4.
    if (layerStencilBit >= 0 && layerStencilBit < 4)
        reference |= 1 << layerStencilBit;
    return reference;
}

// The first light that uses a shadow mask channel decides for the whole frame. With at most 4
// render targets there is no room for a fifth, so masked objects go forward; from 5 on the mask
// gets its own target. With no such light the mode is none.
int ChooseDeferredShadowmaskMode(const ActiveLights& lights, int maxRenderTargets)
{
    for (const VisibleLight& light : lights.lights)
        if ((uint32_t(light.lightmappingMask) & kLightmappingMaskShadowMaskChannel) != 0)
            return maxRenderTargets <= kShadowmaskTargetMinimum ? kDeferredShadowmaskForward
                                                                : kDeferredShadowmaskTarget;
    return kDeferredShadowmaskNone;
}

// Gives the layers that at least one light leaves out, as only those need a stencil bit. Masks of
// 0xFFFFFFFF and 0xFFFFFFFE, for example, intersect to 0xFFFFFFFE, whose inverse is 1: layer 0
// alone.
uint32_t DeferredLightExclusionMask(const ActiveLights& lights)
{
    if (lights.lights.empty())
        return 0;
    uint32_t all = 0xFFFFFFFFu;
    for (const VisibleLight& light : lights.lights)
        if (light.cullingMask != 0)
            all &= light.cullingMask;
    return ~all;
}

// The last two components form a linear ramp over view depth d, d * z + w, which reaches 1 at
// fadeEnd and covers the last fifth of the shadow distance. With distance 50, fadeEnd 50 and far
// plane 1000 the band is 10, giving y = 20, z = 0.1 and w = -4: the ramp is 0 at depth 40 and 1 at
// depth 50.
Vector4f ComputeDeferredShadowFade(float shadowDistance, float fadeEnd, float farPlane)
{
    // Written as negated comparisons so that NaN also ends up here, and so that the divisions
    // below never see zero. The result is a ramp of constant 1, meaning fully faded at every
    // depth.
    if (!(fadeEnd > 0.0f) || !(shadowDistance > 0.0f))
        return Vector4f(0.0f, std::numeric_limits<float>::infinity(), 0.0f, 1.0f);
    const float band = 0.2f * shadowDistance;
    return Vector4f(0.0f, farPlane / shadowDistance, 1.0f / band, -(fadeEnd - band) / band);
}

// Tests the nearest part of the box and not just its centre, so a large object whose centre lies
// beyond the distance still counts when its near side is within it.
bool IsWithinDeferredShadowRange(const Matrix4x4f& worldToCamera, const AABB& bounds, float viewDepth,
                                 float shadowDistance)
{
    if (viewDepth <= shadowDistance)
        return true;
    const Vector3f& e = bounds.GetExtent();
    // Projects the half extents onto the camera's z axis, using the absolute values of the
    // matrix's third row. With a row of (0, 0, -1) and extents (2, 3, 4) this gives 4, so an
    // object at depth 53 with a shadow distance of 50 is in range, as 53 - 4 = 49.
    const float extent = std::fabs(worldToCamera.Get(2, 0)) * e.x + std::fabs(worldToCamera.Get(2, 1)) * e.y +
                         std::fabs(worldToCamera.Get(2, 2)) * e.z;
    return viewDepth - extent <= shadowDistance;
}

// The object's own choice wins, then the shader's subshader for the deferred category. A negative
// result means it cannot be drawn deferred. The classification and the G-buffer ranges both ask
// here, and must keep doing so, or an object could be drawn twice or not at all.
int DeferredSubShaderOf(const RenderObjectData& object)
{
    if (object.subShader >= 0)
        return object.subShader;
    const RuntimeShader* runtime = object.shader != nullptr ? object.shader->GetRuntimeShader() : nullptr;
    return runtime != nullptr ? runtime->m_CategorySubShader[kPassCategoryDeferred] : -1;
}

// Runs as a job after the sort and walks the objects in drawing order, so the forward list keeps
// that order. It settles for each object whether it is in shadow range and whether it goes
// forward, and must finish before a G-buffer range starts.
void ClassifyDeferredObjects(DeferredRenderLoop& loop)
{
    const size_t count = loop.objects.size();
    const RenderNode* nodes = loop.context->sharedData->visibleNodes.GetNodes().data();
    // This is the caller's list, and it is appended to, not cleared. The space reserved covers the
    // case where every object of the loop goes forward.
    loop.forwardObjects->reserve(count);
    loop.forwardReceivers.store(0);
    loop.classification.resize_uninitialized(count);
    std::fill(loop.classification.begin(), loop.classification.end(), uint8_t(0));
    uint32_t gbufferLayers = 0;
    for (size_t k = 0; k < count; ++k)
    {
        const size_t i = size_t(loop.order[k]);
        const RenderObjectData& object = loop.objects[i];
        const RenderNode& node = nodes[object.nodeIndex];
        const bool inRange = IsWithinDeferredShadowRange(loop.context->worldToCamera, node.worldAABB, object.viewDepth,
                                                         loop.shadowDistance);
        // Only receivers within range widen the bounds, which later decide whether the lights need
        // shadow maps at all. A receiver that goes forward is also reported, so that the maps are
        // kept for the forward pass.
        const bool receiver = inRange && ReceivesShadows(node);
        if (inRange)
        {
            loop.classification[i] |= kDeferredInShadowRange;
            if (receiver)
                loop.receiverBounds.Encapsulate(MinMaxAABB(node.worldAABB));
        }
        if (DeferredSubShaderOf(object) < 0)
        {
            loop.forwardObjects->push_back(object);
            if (receiver)
                loop.forwardReceivers.store(1);
            continue;
        }
        const bool probeLit = IsRenderNodeProbeLit(node, loop.lightProbes);
        const uint16_t lightmap = node.settings.lightmapIndex;
        // While the main light uses mixing mode 1, objects with probe or baked lighting are drawn
        // forward; objects with neither stay in the G-buffer.
        const bool mixingForward = (probeLit || lightmap < kNoLightmap) && loop.mainLightMixing;
        // The comparison is with 0xFFFF, not kNoLightmap, so an object with index 0xFFFE goes
        // forward here although it has no lightmap.
        const bool shadowmaskForward =
            lightmap != kNoLightmapAtAll && loop.shadowmaskMode == kDeferredShadowmaskForward;
        if (mixingForward || shadowmaskForward)
        {
            // This flag is needed because the object does have a deferred subshader, so the
            // G-buffer ranges would otherwise draw it as well.
            loop.classification[i] |= kDeferredDrawnForward;
            loop.forwardObjects->push_back(object);
            if (receiver)
                loop.forwardReceivers.store(1);
            continue;
        }
        // Reached only by objects that stay in the G-buffer, so layers seen solely on forward
        // objects take no stencil bit.
        gbufferLayers |= 1u << (node.layer & 31);
    }
    // A layer needs a bit only when it is both present and left out by some light. With layers 0
    // and 5 present (0x21) and an exclusion mask of 0x20, only layer 5 enters the table.
    BuildLightLayerTable(loop.lightLayers, gbufferLayers & loop.lightExclusionMask);
}

// Adds the forward objects to the camera depth, which the G-buffer pass left them out of. With
// allObjects every one is drawn; otherwise only shadow receivers whose shader has a shadow caster
// pass. When nothing qualifies it returns before binding, so the caller cannot count on these
// targets being bound afterwards.
void RenderForwardObjectsIntoDepth(RenderLoopContext& context, const dynamic_array<RenderObjectData>& objects,
                                   RenderSurfaceBase* color, RenderSurfaceBase* depth, RenderTexture* owner,
                                   bool allObjects, ShaderPassState& passState)
{
    if (objects.empty() || context.sharedData == nullptr)
        return;
    dynamic_array<RenderObjectData> drawn(kMemTempJobAlloc);
    if (allObjects)
        drawn.assign(objects.begin(), objects.end());
    else
    {
        const RenderNodeQueue& nodes = context.sharedData->visibleNodes;
        for (const RenderObjectData& object : objects)
        {
            // The node index is checked against the queue before GetNode uses it, so the order of
            // these conditions matters.
            if (object.nodeIndex >= nodes.GetNodeArraySize() || object.shader == nullptr ||
                !ReceivesShadows(nodes.GetNode(object.nodeIndex)))
                continue;
            const RuntimeShader* runtime = object.shader->GetRuntimeShader();
            int passIndex = 0;
            if (runtime != nullptr &&
                object.shader->GetShadowCasterPass(runtime->m_ActiveSubShader, passIndex) != nullptr)
                drawn.push_back(object);
        }
    }
    if (drawn.empty())
        return;
    RenderSurfaceBase* colors[1] = {color};
    BindDeferredSurfaces(color != nullptr ? 1 : 0, colors, depth, owner);
    ReplacementShaderRecord none;
    RenderDepthPassFromObjects(drawn, context, none, passState);
}

// Makes a separate depth texture on the OpenGL renderers, so that lights do not sample the surface
// they are depth tested against. Null means that no copy was made, for whatever reason, and the
// caller goes on with the camera's own depth.
RenderTexture* CopyDeferredDepth(GfxDevice& device, DeferredTextures& textures, const CameraTarget& target)
{
    const GfxRendererType renderer = device.GetRenderer();
    if ((renderer != kGfxRendererOpenGLES3x && renderer != kGfxRendererOpenGLCore) || target.depth == nullptr)
        return nullptr;
    // Without a camera texture there is no format to ask for, so one with stencil is assumed.
    const int depthFormat = target.texture != nullptr ? target.texture->GetDepthFormat() : kDepthFormatWithStencil;
    RenderTexture* copy = textures.Acquire(kBuiltinTextureDeferredDepth, target.width, target.height, depthFormat,
                                           kColorFormatDepth, kLinearData, "Deferred Depth");
    if (copy == nullptr || copy->GetDepthSurface() == nullptr)
        return nullptr;
    device.ResolveDepthIntoTexture(copy->GetColorSurface(), copy->GetDepthSurface());
    return copy;
}

// A valid handle is published under both the current and the last-camera name. Otherwise only the
// current name is set, to the camera's own depth texture or to an empty handle, so that it does
// not keep pointing at another camera's depth; the last-camera name is left as it was.
void PublishDeferredCameraDepth(ShaderPropertySheet& globals, const Camera& camera, TextureHandle depth)
{
    const DeferredNames& names = Names();
    if (depth.IsValid())
    {
        globals.SetTextureFromID(names.cameraDepth, depth, kTexDimension2D, 0);
        globals.SetTextureFromID(names.lastCameraDepth, depth, kTexDimension2D, 0);
        return;
    }
    const RenderTexture* own = camera.GetDepthTexture();
    globals.SetTextureFromID(names.cameraDepth, own != nullptr ? own->GetTextureID() : TextureHandle(), kTexDimension2D,
                             0);
}

// Fills the texture with one blit that has no source: the material reads depth and normals through
// the global names, so it must run after the driver has published both. It changes the active
// render target, which the driver has to bind again. Null when the shader or the texture is
// unavailable.
RenderTexture* CombineDepthNormals(DeferredTextures& textures, int width, int height, ShaderPassState& passState)
{
    if (!s_CombineDepthNormalsLookedUp)
    {
        s_CombineDepthNormalsLookedUp = true;
        if (Shader* shader = FindShaderByName("Hidden/Internal-CombineDepthNormals"))
        {
            s_CombineDepthNormalsMaterial = Material::NewForShader(shader);
            s_CombineDepthNormalsMaterial->SetHideFlags(kCombineMaterialHideFlags);
        }
    }
    if (s_CombineDepthNormalsMaterial == nullptr)
        return nullptr;
    RenderTexture* texture = textures.Acquire(kBuiltinTextureDepthNormals, width, height, kDepthFormatNone,
                                              kColorFormatARGB32, kLinearData, "Camera DepthNormals");
    if (texture == nullptr)
        return nullptr;
    RenderTexture::SetActive(texture);
    const float clear[4] = {0.5f, 0.5f, 1.0f, 1.0f};
    GetGfxDevice().Clear(kGfxClearColor, clear, 1.0f, 0);
    BlitMaterial(passState, nullptr, texture, 0, *s_CombineDepthNormalsMaterial, 0, kBlitSetRenderTarget, -1,
                 Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
    const DeferredNames& names = Names();
    passState.GetProperties().SetTextureFromID(names.depthNormals, texture->GetTextureID(), kTexDimension2D, 0);
    passState.GetProperties().SetTextureFromID(names.lastDepthNormals, texture->GetTextureID(), kTexDimension2D, 0);
    return texture;
}

void ForgetDeferredShadingMaterials()
{
    // Only the pointers are dropped; the materials are not destroyed here.
    s_DeferredMaterial = nullptr;
    s_ReflectionsMaterial = nullptr;
    s_CombineDepthNormalsMaterial = nullptr;
    s_CombineDepthNormalsLookedUp = false;
    ForgetLightVolumeMeshes();
}

// Runs the whole deferred path for one camera. The outputs are reset first, so after an early
// return the caller sees null textures; returns before the jobs are queued also leave the forward
// list untouched. Once the lights are done, the camera target, the view matrix, the winding and
// the keywords are put back for whatever is drawn next.
void RenderDeferredShading(RenderLoopContext& context, const dynamic_array<RenderObjectData>& objects,
                           CullResults& cullResults, DeferredLoopOutput& output)
{
    ShaderPassState* globalState = GetGlobalShaderPassState();
    output.depthTexture = nullptr;
    output.depthNormalsTexture = nullptr;
    output.depthIsSingleSurface = false;
    GraphicsSettings* settings = GetGraphicsSettings();
    if (globalState == nullptr || context.camera == nullptr || context.sharedData == nullptr || settings == nullptr ||
        output.forwardObjects == nullptr)
        return;
    ShaderPassState& passState = *globalState;
    // Restored on both exits below that come after rendering work has begun, as the draws and
    // lights switch keywords on this shared state.
    const ShaderKeywordSet savedKeywords = passState.GetKeywords();
    // A shader of too few passes leaves the material of an earlier one behind: it is not used.
    Shader* shader =
        CheckCustomRenderPathShader(settings->GetBuiltinShaderSettings(kBuiltinShaderDeferred), s_DeferredMaterial, 2);
    Material* material = s_DeferredMaterial;
    // Two passes are required because pass 0 draws the lights and pass 1 resolves the lighting
    // target at the end.
    if (shader == nullptr || material == nullptr || material->GetShader() != shader || material->GetPassCount() < 2)
        return;
    Camera& camera = *context.camera;
    GfxDevice& device = GetGfxDevice();
    const DeferredNames& names = Names();
    const ActiveLights& lights = context.sharedData->activeLights;

    // The jobs hold this object by plain pointer, so from here on the function must not return
    // before it has waited on both fences.
    DeferredRenderLoop* loop = VIREL_NEW(DeferredRenderLoop, kMemTempJobAlloc)(kMemTempJobAlloc);
    loop->context = &context;
    const BuildSettings* build = GetBuildSettings();
    if (build == nullptr || !build->m_EnableDynamicBatching)
        loop->flags &= uint8_t(~kDeferredLoopDynamicBatching);
    // A copy, because the sort job works on this array while the caller's list stays as it was.
    loop->objects.assign(objects.begin(), objects.end());
    loop->order.resize_uninitialized(objects.size());
    for (size_t i = 0; i < objects.size(); ++i)
        loop->order[i] = int32_t(i);
    // The classification job writes into the caller's list through this pointer, so
    // output.forwardObjects may be read only after classifyFence.
    loop->forwardObjects = output.forwardObjects;
    const ShadowCullData* shadowCull = cullResults.shadowCullData;
    loop->shadowDistance =
        shadowCull != nullptr ? shadowCull->shadowDistance : GetCurrentQualityOrDefaults().shadowDistance;

    // Every device here removes hidden surfaces itself: coarse distance keys only when asked.
    loop->distanceSorting = false;
    // From here on the objects belong to the sort job. The fields set between this line and the
    // next submission are ones SortJob does not read but ClassifyJob does, so they must all be in
    // place before the classification is queued.
    SubmitJob(loop->sortFence, &SortJob, loop);

    const LightmapSettings* lightmapSettings = GetLightmapSettings();
    LightProbeSceneInputs probeInputs;
    GetLightProbeSceneInputs(lightmapSettings, probeInputs);
    LightProbeContext::Init(loop->lightProbes, probeInputs);
    if (lightmapSettings != nullptr)
    {
        loop->lightmapDecode = lightmapSettings->GetBakedLightmapDecodeValues();
        loop->dynamicLightmapDecode = lightmapSettings->GetRealtimeLightmapDecodeValues();
    }
    // When there is a main light it is the first in the list, which is why entry 0 is read here
    // and again for the depth below.
    if (lights.hasMainLight && !lights.lights.empty() && lights.lights[0].sharedLight != nullptr)
        loop->mainLightMixing = lights.lights[0].mixingMode == 1;
    loop->shadowmaskMode = ChooseDeferredShadowmaskMode(lights, GetGraphicsCaps().maxRenderTargets);
    loop->lightExclusionMask = DeferredLightExclusionMask(lights);
    SubmitJobAfter(loop->classifyFence, &ClassifyJob, loop, loop->sortFence);

    // The shadow fade and the ambient.
    const Vector4f fade = SetDeferredShadowFadeAndAmbient(device, shadowCull, loop->shadowDistance, camera);

    const CameraTarget cameraTarget = CaptureCameraTarget(device, camera, context.pixelRect);
    const bool hdr = camera.GetUsingHDR();
    const BuiltinShaderSettings& reflectionSettings =
        settings->GetBuiltinShaderSettings(kBuiltinShaderDeferredReflections);
    Material* reflections = nullptr;
    if (reflectionSettings.m_Mode != 0)
    {
        Shader* reflectionShader = CheckCustomRenderPathShader(reflectionSettings, s_ReflectionsMaterial, 1);
        if (reflectionShader != nullptr && s_ReflectionsMaterial != nullptr &&
            s_ReflectionsMaterial->GetShader() == reflectionShader)
            reflections = s_ReflectionsMaterial;
    }
    // Set while the jobs may be running, which works because neither of them reads the flags; the
    // G-buffer ranges do, and they start later.
    if (reflections != nullptr)
        loop->flags |= kDeferredLoopReflections;
    // During the G-buffer and the reflections the last two components are 1; the real fade
    // replaces them just before the lights.
    SetDeferredBuiltinVector(device, names.lightmapFade, Vector4f(fade.x, fade.y, 1.0f, 1.0f));

    // The G-buffer.
    DeferredTextures textures;
    GBufferTargetDesc descs[kGBufferMaxTargets];
    const int targetCount = DescribeGBufferTargets(
        hdr, loop->shadowmaskMode, GetGraphicsCaps().supportsRenderTextureFormat[kColorFormatARGB2101010], descs);
    RenderTexture* targets[kGBufferMaxTargets] = {};
    for (int i = 0; i < targetCount; ++i)
        if (descs[i].builtinType >= 0)
            targets[i] =
                textures.Acquire(descs[i].builtinType, cameraTarget.width, cameraTarget.height, kDepthFormatNone,
                                 descs[i].colorFormat, descs[i].colorSpace, "Deferred GBuffer");
    // Slot 3 may be missing only in high dynamic range, where the camera colour takes its place,
    // and slot 4 counts only when five targets are in use. Any other gap cancels the rendering,
    // but the jobs and references are still wound up below.
    bool complete = targets[0] != nullptr && targets[1] != nullptr && targets[2] != nullptr &&
                    (hdr || targets[3] != nullptr) && (targetCount < 5 || targets[4] != nullptr);
    device.SetInvertWinding(false);
    StencilStateDesc stencil = {};
    stencil.stencilEnable = 1;
    stencil.readMask = 0xFF;
    // Every bit except bit 4 is written, as the light volumes use that one to mark the pixels
    // inside them.
    stencil.writeMask = 0xEF;
    stencil.front = StencilFaceDesc{8, 2, 0, 0};
    stencil.back = stencil.front;
    const CachedStencilState* gbufferStencil = device.CreateStencilState(stencil);
    if (complete)
    {
        // Here the camera colour itself serves as slot 3 and takes no part in the black clear
        // below, so it is cleared separately beforehand.
        if (hdr)
        {
            BindDeferredSurfaces(1, &cameraTarget.color, cameraTarget.depth, cameraTarget.texture);
            camera.Clear(false);
        }
        // A camera that clears nothing keeps its depth and stencil; only the G-buffer colours are
        // wiped.
        const uint32_t clearFlags = camera.GetClearFlags() == Camera::kClearNothing ? kGfxClearColor : kGfxClearAll;
        const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
        // A clear gives one colour to the targets bound, so the white shadow mask target is
        // cleared by itself, without touching depth.
        if (targetCount == 5)
        {
            RenderSurfaceBase* mask = targets[4]->GetColorSurface();
            BindDeferredSurfaces(1, &mask, cameraTarget.depth, targets[4]);
            device.Clear(kGfxClearColor, white, 1.0f, 0);
        }
        // The cleared set leaves the camera target (target 3 in high dynamic range) alone.
        RenderSurfaceBase* cleared[kGBufferMaxTargets] = {};
        // Null targets are skipped, so the surfaces may move up a slot. That is harmless for a
        // clear but not for drawing, and BindGBuffer then binds the full set in its proper order.
        int clearedCount = 0;
        for (int i = 0; i < 4; ++i)
            if (targets[i] != nullptr)
                cleared[clearedCount++] = targets[i]->GetColorSurface();
        BindDeferredSurfaces(clearedCount, cleared, cameraTarget.depth, targets[0]);
        device.Clear(clearFlags, black, 1.0f, 0);
        BindGBuffer(targets, targetCount, cameraTarget.depth, cameraTarget.color);
        device.SetViewMatrix(context.worldToCamera);
        camera.InvokeRenderEventCallbacks(kCameraEventBeforeGBuffer);
    }
    if (context.sharedData->lightmapSharedData != nullptr)
    {
        loop->lightmapData = context.sharedData->lightmapSharedData;
        // The loop's destructor releases this, so the lightmaps stay alive as long as a range may
        // still draw with them.
        loop->lightmapData->AddRef();
    }

    // The ranges draw after the classification; an empty list still gets one.
    dynamic_array<RenderLoopItemRange> ranges(kMemTempAlloc);
    // The count comes from the caller's list, because the loop's copy may be in the hands of the
    // sort job at this moment. Both have the same size.
    BuildRenderLoopRanges(uint32_t(objects.size()), device.GetRenderJobCount(int(objects.size())), kMinObjectsPerRange,
                          ranges);
    dynamic_array<RenderLoopScratch*> scratches(kMemTempAlloc);
    for (const RenderLoopItemRange& range : ranges)
    {
        DeferredRenderLoopScratch* scratch =
            VIREL_NEW(DeferredRenderLoopScratch, kMemTempJobAlloc)(kMemTempJobAlloc, context, range);
        scratch->stencilState = gbufferStencil;
        scratch->shadowmaskMode = loop->shadowmaskMode;
        scratch->mainLightMixing = loop->mainLightMixing;
        scratches.push_back(scratch);
    }
    // The command drops one reference; this one keeps the loop for the lights.
    loop->AddRef();
    if (complete)
    {
        RunRenderLoopCommand(device, &DrawGBufferRange, scratches.data(), int(scratches.size()), loop,
                             loop->classifyFence);
        camera.InvokeRenderEventCallbacks(kCameraEventAfterGBuffer);
    }
    else
    {
        // No command takes over the scratches and the loop reference in this case, so they are
        // given back by hand.
        for (RenderLoopScratch* scratch : scratches)
            device.ReleaseAsyncCommandArg(scratch);
        device.ReleaseAsyncCommandArg(loop);
    }
    // Needed on both paths: the jobs write to the loop, and everything below reads their results
    // or drops the last reference held here.
    WaitForJobTicket(loop->classifyFence);
    WaitForJobTicket(loop->sortFence);
    if (!complete)
    {
        device.ReleaseAsyncCommandArg(loop);
        passState.GetKeywords() = savedKeywords;
        return;
    }
    output.depthTexture = targets[0];

    // A small margin gives thickness to the bounds of a flat receiver such as a floor. Bounds that
    // hold nothing are left alone, so the shadow setup can still tell that there is no receiver.
    if (loop->receiverBounds.IsValid())
        loop->receiverBounds.Expand(0.01f);

    DeferredLightList list;
    BuildDeferredLightList(lights, list);
    PrepareDeferredLightShadows(list, cullResults, context.shadowMapCache, loop->receiverBounds);

    // The depth and the G-buffer for the lights and the objects that follow.
    const bool readsDepth = GetGraphicsCaps().hasDepthStencilTextures;
    ShaderPropertySheet& globals = passState.GetProperties();
    TextureHandle depthID = cameraTarget.depth != nullptr ? cameraTarget.depth->textureID : TextureHandle();
    if (readsDepth)
    {
        const SharedLightData* mainLight = lights.hasMainLight && !lights.lights.empty()
                                               ? static_cast<const SharedLightData*>(lights.lights[0].sharedLight)
                                               : nullptr;
        const bool mainDirectionalShadows =
            mainLight != nullptr && mainLight->m_Type == kLightDirectional && mainLight->m_Shadows.m_Type != 0;
        const bool wantsDepth = (camera.GetDepthTextureMode() & Camera::kDepthTextureDepth) != 0;
        // The screen-space shadows of a directional main light are collected from the depth, so
        // forward receivers must be in it as well. When the camera itself asks for a depth
        // texture, every forward object has to be.
        if (mainDirectionalShadows || wantsDepth)
        {
            RenderForwardObjectsIntoDepth(context, *output.forwardObjects, cameraTarget.color, cameraTarget.depth,
                                          cameraTarget.texture, wantsDepth, passState);
            // Binds the camera target whether or not the call above had anything to draw.
            if (hdr)
                BindDeferredSurfaces(1, &cameraTarget.color, cameraTarget.depth, cameraTarget.texture);
        }
    }
    // Where the lights would sample the depth they are drawn against, a copy of it.
    if (RenderTexture* copy = CopyDeferredDepth(device, textures, cameraTarget))
    {
        // The copy is taken after the forward objects were added to the depth, so it holds them
        // too, and it replaces the G-buffer target set as the output earlier.
        output.depthTexture = copy;
        output.depthIsSingleSurface = true;
        depthID = copy->GetDepthSurface() != nullptr ? copy->GetDepthSurface()->textureID : TextureHandle();
    }
    PublishDeferredCameraDepth(globals, camera, readsDepth ? depthID : TextureHandle());
    if (readsDepth && depthID.IsValid())
    {
        // The maximum with 1 avoids a division by zero for an empty target. A target of 1920 by
        // 1080 gives (1/1920, 1/1080, 1920, 1080).
        const float texel[4] = {1.0f / float(std::max(cameraTarget.width, 1)),
                                1.0f / float(std::max(cameraTarget.height, 1)), float(cameraTarget.width),
                                float(cameraTarget.height)};
        globals.SetVector(names.cameraDepthTexelSize, texel, 0);
    }
    for (int i = 0; i < targetCount; ++i)
    {
        // In high dynamic range slot 3 was never acquired, so its name points at the camera's
        // texture. Without one either, the name keeps what it had.
        RenderTexture* texture = targets[i] != nullptr ? targets[i] : cameraTarget.texture;
        if (texture != nullptr)
            globals.SetTextureFromID(names.gbuffer[i], texture->GetTextureID(), kTexDimension2D, 0);
    }

    DeferredLightingTargets lighting;
    lighting.color = targets[3] != nullptr ? targets[3]->GetColorSurface() : cameraTarget.color;
    lighting.depth = cameraTarget.depth;
    lighting.owner = targets[3] != nullptr ? targets[3] : cameraTarget.texture;
    // Reflections go into the lighting target before the lights are drawn. If the texture cannot
    // be acquired they are skipped and the frame goes on without them.
    if (reflections != nullptr)
        if (RenderTexture* reflected =
                textures.Acquire(kBuiltinTextureReflections, cameraTarget.width, cameraTarget.height, kDepthFormatNone,
                                 GetCameraColorFormat(hdr), kSRGBData, "Deferred Reflections"))
        {
            RenderDeferredReflections(context, *reflections, *reflected, cameraTarget.depth, hdr, passState);
            CompositeDeferredReflections(context, *reflections, *reflected, lighting, hdr, passState);
        }

    // The lights into target 3 (the camera target in high dynamic range); they, and the depth and
    // normals combined after them, read the G-buffer's normals by the names the pre-pass uses too.
    globals.SetTextureFromID(names.cameraNormals, targets[2]->GetTextureID(), kTexDimension2D, 0);
    globals.SetTextureFromID(names.lastCameraNormals, targets[2]->GetTextureID(), kTexDimension2D, 0);
    SetDeferredBuiltinVector(device, names.lightmapFade, fade);
    DeferredLightPassOptions options;
    // Written by the classification job, so this value is meaningful only after the wait above.
    options.forwardReceivers = loop->forwardReceivers.load() != 0;
    RenderDeferredLights(context, list, *material, lighting, hdr, fade, loop->lightLayers, passState, options);
    // The shadow maps are rendered from the headers while the lights are drawn, so the references
    // can be dropped only now.
    ReleaseDeferredLightList(list, device);

    if (hdr)
    {
        // The lights already went into the camera target, so there is nothing to resolve. Both
        // events still fire, and callbacks attached to them run in either mode.
        camera.InvokeRenderEventCallbacks(kCameraEventBeforeFinalPass);
        camera.InvokeRenderEventCallbacks(kCameraEventAfterFinalPass);
    }
    else
    {
        // The final pass: the lighting target resolved into the camera target's non-background
        // pixels.
        device.SetInvertWinding(false);
        BindDeferredSurfaces(1, &cameraTarget.color, cameraTarget.depth, cameraTarget.texture);
        // Wireframe is switched off for the final pass, as the full-screen quad must be filled to
        // cover the image; the saved state is put back afterwards.
        const bool wireframe = device.GetWireframe();
        device.SetWireframe(false);
        globals.SetFloat(names.stencilNonBackground, 0, float(kDeferredStencilNonBackground));
        // The background, in colour only: the stencil still tells the objects' pixels.
        camera.Clear(true);
        if (targets[3] != nullptr)
            globals.SetTextureFromID(names.lightBuffer, targets[3]->GetTextureID(), kTexDimension2D, 0);
        else if (Texture2D* white = GetBuiltinWhiteTexture())
            globals.SetTextureFromID(names.lightBuffer, white->GetTextureID(), kTexDimension2D, 0);
        camera.InvokeRenderEventCallbacks(kCameraEventBeforeFinalPass);
        material->SetPass(1, passState, 0);
        DrawDeferredFullScreenQuad(camera);
        camera.InvokeRenderEventCallbacks(kCameraEventAfterFinalPass);
        device.SetWireframe(wireframe);
    }

    if ((camera.GetDepthTextureMode() & Camera::kDepthTextureDepthNormals) != 0)
        output.depthNormalsTexture = CombineDepthNormals(textures, cameraTarget.width, cameraTarget.height, passState);

    // Combining the depth and normals may have bound another target, so the camera's is bound
    // again for the objects drawn next.
    BindDeferredSurfaces(1, &cameraTarget.color, cameraTarget.depth, cameraTarget.texture);
    device.SetViewMatrix(context.worldToCamera);
    device.SetInvertWinding(false);
    SetOddNegativeScaleSign(device, false);
    // Gives up the reference taken before the command was started; the loop must not be used after
    // this.
    device.ReleaseAsyncCommandArg(loop);
    passState.GetKeywords() = savedKeywords;
}
