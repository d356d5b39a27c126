/*
 * Lights opaque objects by drawing their geometry twice and accumulating the lights in between.
 * One PrePassState on the stack of RenderLegacyDeferredLighting carries the sorted objects, the
 * camera target, the temporary textures and the light buffer from step to step. The base pass has
 * to come first: it fills the forward list, the receiver bounds the shadows are prepared with and
 * the stencil values the lights test. Next the depth for the lights is settled, and only then are
 * they drawn. RenderDeferredLights calls back into BindLightBuffer and FinishPrePassLights, so the
 * light buffer does not exist before one of them runs.
 */
#include "Runtime/Lighting/LightPrePassLoop.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/DeferredLights.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/DeferredSortOrders.h"
#include "Runtime/Lighting/DeferredTargets.h"
#include "Runtime/Lighting/LightLayerTable.h"
#include "Runtime/Lighting/LightmapSetup.h"
#include "Runtime/Lighting/PerObjectLightingConstants.h"
#include "Runtime/Lighting/RenderNodeBatcher.h"
#include "Runtime/Lighting/RenderVisibleObjects.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/Shaders/RuntimeShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

namespace
{
// Kept between renders. CheckCustomRenderPathShader gets this pointer in RenderPrePassLights,
// which reads it again after the call. Nothing here destroys the material, so the pointer has to
// be forgotten when the object goes.
Material* s_LightingMaterial = nullptr;

constexpr uint32_t kReceiveShadowsFlag = 1u << 8;
// Lightmap indices below this value name a lightmap; 0xFFFE and above count as not lightmapped.
constexpr uint16_t kNoLightmap = 0xFFFE;
constexpr int kColorFormatARGB32 = 0;
constexpr int kColorFormatDepth = 1;
constexpr int kDepthFormatNone = 0;
constexpr int kDepthFormat24Stencil = 2;
constexpr int kLinearData = 1;
constexpr int kTexDimension2D = 2;

struct PrePassNames
{
    int32_t lightBuffer, cameraDepth, lastCameraDepth, cameraNormals, lastCameraNormals;
    // An index of a built-in vector parameter, not a property name like the others; -1 until the
    // lookup sets it.
    int lightmapFade = -1;
};

const PrePassNames& Names()
{
    // Built on the first call and kept, so the names are looked up once and not per render.
    static const PrePassNames names = []
    {
        PrePassNames n;
        n.lightBuffer = FastPropertyName::FromName("_LightBuffer");
        n.cameraDepth = FastPropertyName::FromName("_CameraDepthTexture");
        n.lastCameraDepth = FastPropertyName::FromName("_LastCameraDepthTexture");
        n.cameraNormals = FastPropertyName::FromName("_CameraNormalsTexture");
        n.lastCameraNormals = FastPropertyName::FromName("_LastCameraNormalsTexture");
        FindBuiltinVectorParam("virel_LightmapFade", &n.lightmapFade);
        return n;
    }();
    return names;
}

int InstancingKeyword()
{
    static const int keyword = GetShaderKeywordIndex("INSTANCING_ON");
    return keyword;
}

// A pass without a light mode tag cannot be switched off by the material, because IsPassDisabled
// is asked by tag. Such a pass counts as used as soon as its type fits.
bool UsesPass(const ShaderPass& pass, int passType, const SharedMaterialData& material)
{
    if (pass.m_State.m_PassType != passType)
        return false;
    const ShaderTagID lightMode = pass.FindTag(kShaderTagLightMode);
    return lightMode == kShaderTagNone || !material.IsPassDisabled(lightMode);
}

// Returns null for a missing shader, a shader without runtime data, the -1 of PrePassSubShaderOf
// and an index past the end, so callers need a single test.
const RuntimeSubShader* SubShaderOf(const RenderObjectData& object, int index)
{
    const RuntimeShader* runtime = object.shader != nullptr ? object.shader->GetRuntimeShader() : nullptr;
    if (runtime == nullptr || index < 0 || size_t(index) >= runtime->m_SubShaders.size())
        return nullptr;
    return runtime->m_SubShaders[size_t(index)];
}

// Instancing is allowed for mesh renderers that are neither probe lit nor lightmapped; other nodes
// get 0. The base and the final pass both ask here, so a node is treated alike in the two.
uint32_t NodePassFlags(const RenderNode& node, bool probeLit)
{
    const bool lightmapped = node.settings.lightmapIndex < kNoLightmap;
    return node.GetRendererType() == kRendererTypeMesh && !probeLit && !lightmapped ? kNodePassInstancing : 0u;
}

// What one camera render of the loop holds.
struct PrePassState
{
    RenderLoopContext* context = nullptr;
    Camera* camera = nullptr;
    GfxDevice* device = nullptr;
    ShaderPassState* passState = nullptr;
    const RenderNode* nodes = nullptr;
    dynamic_array<RenderObjectData> objects{kMemTempAlloc};
    CameraTarget cameraTarget;
    DeferredTextures textures;
    LightProbeContext lightProbes;
    LightLayerTable lightLayers = {};
    // Grows in the base pass by the world boxes of shadow receivers in range. It stays invalid
    // when there are none, which the caller tests before widening it.
    MinMaxAABB receiverBounds;
    ThreadSharedObject* lightmapData = nullptr;
    // This default and the next one stay in force when there are no lightmap settings.
    Vector4f lightmapDecode = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    Vector4f dynamicLightmapDecode = Vector4f(1.0f, 1.0f, 0.0f, 0.0f);
    float shadowDistance = 0.0f;
    bool highDynamicRange = false;
    // The depth the lights test against and read.
    RenderSurfaceBase* depthSource = nullptr;
    // Null until a light binds the real buffer or FinishPrePassLights makes the small one. Still
    // null after the lights when they were skipped or both acquisitions failed; the final pass
    // then takes a built-in texture.
    RenderTexture* lightBuffer = nullptr;
};

const CachedStencilState* CreateGBufferStencil(GfxDevice& device)
{
    StencilStateDesc stencil = {};
    stencil.stencilEnable = 1;
    stencil.readMask = 0xFF;
    // Bit 4 (0x10) is left out of the write mask, so these passes never change it, whatever
    // reference they use.
    stencil.writeMask = 0xEF;
    stencil.front = StencilFaceDesc{8, 2, 0, 0};
    // Back faces take the front's description, so the stencil result does not depend on which way
    // a triangle winds.
    stencil.back = stencil.front;
    return device.CreateStencilState(stencil);
}

// Both the base pass and the OpenGL ES 2 depth pass decide the range here; a different test in one
// of them would give the same object two stencil references.
bool InShadowRange(const PrePassState& state, const RenderObjectData& object)
{
    return IsWithinDeferredShadowRange(state.context->worldToCamera, state.nodes[object.nodeIndex].worldAABB,
                                       object.viewDepth, state.shadowDistance);
}

// The value an object leaves in the stencil for the lights: whether it has neither lightmap nor
// probe lighting, whether it lies beyond the shadow range, and the stencil bit of its layer, -1
// for none.
int32_t BaseStencilRef(const PrePassState& state, const RenderNode& node, bool probeLit, bool inRange)
{
    const bool lightmapped = node.settings.lightmapIndex < kNoLightmap;
    // The mask keeps the index inside the 32 entries of the table; a layer of 33 would read entry
    // 1.
    return DeferredGBufferStencilRef(!lightmapped && !probeLit, !inRange,
                                     state.lightLayers.stencilBit[node.layer & 31]);
}

// The base pass: normals and specular power of every object with a pre-pass base pass, under the
// G-buffer stencil; objects without a pre-pass sub-shader go to the forward list.
RenderTexture* RenderPrePassBase(PrePassState& state, dynamic_array<RenderObjectData>& forward, bool& forwardReceivers)
{
    GfxDevice& device = *state.device;
    ShaderPassState& passState = *state.passState;
    Camera& camera = *state.camera;
    device.SetInvertWinding(false);
    const CachedStencilState* gbufferStencil = CreateGBufferStencil(device);
    // The texture has no depth of its own. The camera target's depth is bound beside it, so the
    // depth and stencil written here are still there for the lights and the final pass.
    RenderTexture* normals =
        state.textures.Acquire(kBuiltinTextureNormalsSpec, state.cameraTarget.width, state.cameraTarget.height,
                               kDepthFormatNone, kColorFormatARGB32, kLinearData, "Deferred NormalsSpec");
    forwardReceivers = false;
    if (normals == nullptr)
        return nullptr;
    RenderSurfaceBase* color = normals->GetColorSurface();
    BindDeferredSurfaces(1, &color, state.cameraTarget.depth, normals);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // The bound depth is the camera target's, so a full clear would also wipe the depth that a
    // camera which clears nothing means to keep.
    device.Clear(camera.GetClearFlags() == Camera::kClearNothing ? kGfxClearColor : kGfxClearAll, black, 1.0f, 0);
    device.SetViewMatrix(state.context->worldToCamera);
    camera.InvokeRenderEventCallbacks(kCameraEventBeforeGBuffer);

    RenderNodeBatcher batcher(nullptr, state.nodes, false, true, false);
    LODFadeCache lodFade;
    lodFade.Init(batcher);
    ReflectionProbeCache reflectionProbes;
    reflectionProbes.Init(batcher);
    // Room for one object in sixteen to fall through to the forward list, 100 of 1600; with more
    // of them the array simply grows.
    forward.reserve(forward.size() + state.objects.size() / 16);
    // The stencil reference is set once when a batch begins, so objects with different references
    // cannot share one; hence the mode that compares it.
    DeferredPassBatches batches(batcher, device, passState, DeferredPassBatches::kCompareStencil, nullptr);
    for (const RenderObjectData& object : state.objects)
    {
        const RenderNode& node = state.nodes[object.nodeIndex];
        const bool inRange = InShadowRange(state, object);
        const bool receiver = inRange && (node.settings.rendererFlags & kReceiveShadowsFlag) != 0;
        const int subShaderIndex = PrePassSubShaderOf(object);
        // Without a pre-pass sub-shader the object is not drawn here and goes to the forward list,
        // in the sorted order of this loop.
        if (subShaderIndex < 0)
        {
            // Forward objects in range count as receivers too, so the bounds handed to the shadow
            // preparation take them in.
            if (receiver)
            {
                state.receiverBounds.Encapsulate(MinMaxAABB(node.worldAABB));
                forwardReceivers = true;
            }
            forward.push_back(object);
            continue;
        }
        const RuntimeSubShader* subShader = SubShaderOf(object, subShaderIndex);
        const SharedMaterialData* material = node.materials[object.materialIndex].sharedData;
        if (subShader == nullptr || material == nullptr)
            continue;
        lodFade.Apply(node.lodFade);
        const bool probeLit = IsRenderNodeProbeLit(node, state.lightProbes);
        const uint32_t passFlags = NodePassFlags(node, probeLit);
        const int32_t reference = BaseStencilRef(state, node, probeLit, inRange);
        for (ShaderPass* pass : subShader->m_Passes)
        {
            if (!UsesPass(*pass, kPassPrePassBase, *material))
                continue;
            // The pass and its stencil state are set up only when a new batch begins; otherwise
            // the object just joins the entries already queued.
            if (batches.Begin(object, node, *material, *pass, subShaderIndex, passFlags, reference))
            {
                batcher.SetupPass(passState, *material, object.shader, *pass, passFlags, false, nullptr, nullptr);
                // This follows SetupPass so that the G-buffer stencil is the state left in force
                // for the draws. The bits the device already carries in its reference are kept by
                // the or.
                device.SetStencilState(gbufferStencil, reference | device.GetStencilRefWithoutState());
            }
            // Inside the pass loop, so a drawn object counts as a receiver only if it has a usable
            // base pass. A second such pass adds the same box again, which changes nothing.
            if (receiver)
                state.receiverBounds.Encapsulate(MinMaxAABB(node.worldAABB));
            batcher.Add(BatchDrawEntry{object.nodeIndex, object.subMesh});
        }
    }
    // The queued draws have to go out before the instancing keyword is dropped and the camera's
    // callbacks run, since both may change the state those draws rely on.
    batcher.Flush();
    passState.GetKeywords().Disable(InstancingKeyword());
    camera.InvokeRenderEventCallbacks(kCameraEventAfterGBuffer);
    return normals;
}

// OpenGL ES 2, which cannot sample the depth it draws with: the base passes again into a depth
// texture of their own, one node at a time. The lights test this depth's stencil, so each node
// writes its G-buffer stencil reference here as the base pass did.
RenderTexture* RenderBasePassDepth(PrePassState& state)
{
    GfxDevice& device = *state.device;
    ShaderPassState& passState = *state.passState;
    RenderTexture* depth =
        state.textures.Acquire(kBuiltinTextureBasePassDepth, state.cameraTarget.width, state.cameraTarget.height,
                               kDepthFormat24Stencil, kColorFormatDepth, kLinearData, "Deferred BasePassDepth");
    if (depth == nullptr)
        return nullptr;
    RenderTexture::SetActive(depth);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    // Cleared in full whatever the camera's clear flags say, because this texture holds nothing
    // from before that is worth keeping.
    device.Clear(kGfxClearAll, black, 1.0f, 0);
    device.SetViewMatrix(state.context->worldToCamera);
    const CachedStencilState* gbufferStencil = CreateGBufferStencil(device);
    RenderNodeBatcher batcher(nullptr, state.nodes, false, false, false);
    for (const RenderObjectData& object : state.objects)
    {
        const RuntimeShader* runtime = object.shader != nullptr ? object.shader->GetRuntimeShader() : nullptr;
        const RuntimeSubShader* subShader =
            runtime != nullptr ? SubShaderOf(object, runtime->m_CategorySubShader[kPassCategoryLightPrepass]) : nullptr;
        const RenderNode& node = state.nodes[object.nodeIndex];
        const SharedMaterialData* material = node.materials[object.materialIndex].sharedData;
        if (subShader == nullptr || material == nullptr)
            continue;
        // The fade and the scale sign go straight to the device, without the caches of the other
        // passes. This works because each draw is flushed before the next node changes them.
        SetLODFadeDirect(device, passState, node.lodFade);
        SetOddNegativeScaleSign(device, (node.transformType & kRenderNodeOddNegativeScale) != 0);
        const int32_t reference =
            BaseStencilRef(state, node, IsRenderNodeProbeLit(node, state.lightProbes), InShadowRange(state, object));
        for (ShaderPass* pass : subShader->m_Passes)
        {
            if (pass->m_State.m_PassType != kPassPrePassBase)
                continue;
            // The flags are 0, so nothing is instanced; the stencil reference may differ from one
            // node to the next.
            batcher.SetupPass(passState, *material, object.shader, *pass, 0, true, nullptr, nullptr);
            device.SetStencilState(gbufferStencil, reference | device.GetStencilRefWithoutState());
            batcher.Add(BatchDrawEntry{object.nodeIndex, object.subMesh});
            batcher.Flush();
        }
    }
    return depth;
}

// Binds the texture and fills it with the value that stands for no light. The depth may be null,
// as it is for the fake buffer.
void ClearLightBuffer(PrePassState& state, RenderTexture& texture, RenderSurfaceBase* depth)
{
    RenderSurfaceBase* color = texture.GetColorSurface();
    BindDeferredSurfaces(1, &color, depth, &texture);
    const float black[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // No light is black in high dynamic range and white in low, so a pixel that no light touches
    // already holds the right value for the final pass.
    state.device->Clear(kGfxClearColor, state.highDynamicRange ? black : white, 1.0f, 0);
}

// The first light makes the light buffer with the depth the lights test against.
void BindLightBuffer(void* user)
{
    PrePassState& state = *static_cast<PrePassState*>(user);
    const int format = state.highDynamicRange ? state.device->GetDefaultHDRRenderTextureFormat() : kColorFormatARGB32;
    state.lightBuffer =
        state.textures.Acquire(kBuiltinTextureLightBuffer, state.cameraTarget.width, state.cameraTarget.height,
                               kDepthFormatNone, format, kLinearData, "Light Buffer");
    // A failed acquisition leaves the pointer null and binds nothing; FinishPrePassLights then
    // sees the null and tries the small buffer.
    if (state.lightBuffer != nullptr)
        ClearLightBuffer(state, *state.lightBuffer, state.depthSource);
}

void FinishPrePassLights(void* user)
{
    PrePassState& state = *static_cast<PrePassState*>(user);
    // Without a light the final pass still reads a buffer of the empty light's value.
    if (state.lightBuffer != nullptr)
        return;
    // The whole texture holds one value, so 16 by 16 texels serve whatever the camera's size is,
    // and ARGB32 is enough for black as well as for white.
    state.lightBuffer = state.textures.Acquire(kBuiltinTextureLightBuffer, kFakeLightBufferSize, kFakeLightBufferSize,
                                               kDepthFormatNone, kColorFormatARGB32, kLinearData, "Fake Light Buffer");
    if (state.lightBuffer == nullptr)
        return;
    ClearLightBuffer(state, *state.lightBuffer, nullptr);
    // The fake buffer is bound without the camera's depth, which the final pass binds again: the
    // device is not to count that depth as left behind with its contents.
    state.device->ResetRenderTargetUsage(state.cameraTarget.depth);
}

// Publishes the depth and normals as shader properties and then hands the list to
// RenderDeferredLights. When the shader or the material is unusable it returns before that, and
// the light buffer stays null.
void RenderPrePassLights(PrePassState& state, const DeferredLightList& list, RenderTexture* normals,
                         TextureHandle depthTexture, const Vector4f& fade)
{
    GraphicsSettings* settings = GetGraphicsSettings();
    Shader* shader = settings != nullptr
                         ? CheckCustomRenderPathShader(settings->GetBuiltinShaderSettings(kBuiltinShaderLegacyDeferred),
                                                       s_LightingMaterial, 2)
                         : nullptr;
    // Read only after the check above, because that call may have replaced the cached material.
    Material* material = s_LightingMaterial;
    // High dynamic range draws with pass 1, so a material with a single pass is turned down in
    // both modes.
    if (shader == nullptr || material == nullptr || material->GetShader() != shader || material->GetPassCount() < 2)
        return;
    const PrePassNames& names = Names();
    ShaderPropertySheet& globals = state.passState->GetProperties();
    // Devices without depth-stencil textures cannot read the depth this way, so an empty handle is
    // passed for them.
    PublishDeferredCameraDepth(globals, *state.camera,
                               GetGraphicsCaps().hasDepthStencilTextures ? depthTexture : TextureHandle());
    if (normals != nullptr)
    {
        globals.SetTextureFromID(names.cameraNormals, normals->GetTextureID(), kTexDimension2D, 0);
        globals.SetTextureFromID(names.lastCameraNormals, normals->GetTextureID(), kTexDimension2D, 0);
    }
    DeferredLightPassOptions options;
    options.materialPass = state.highDynamicRange ? 1 : 0;
    options.setsBlendFactors = false;
    options.liftsForcedCulling = false;
    // These two calls let the light buffer be made late: the first binds it when a light needs it,
    // the second makes sure that something is there when none did.
    options.bindTarget = &BindLightBuffer;
    options.afterLights = &FinishPrePassLights;
    options.user = &state;
    // Only the depth is filled in, since the colour surface does not exist until BindLightBuffer
    // has run.
    DeferredLightingTargets target;
    target.depth = state.depthSource;
    RenderDeferredLights(*state.context, list, *material, target, state.highDynamicRange, fade, state.lightLayers,
                         *state.passState, options);
    // Set after the lights and before the final passes; only x and y come from the shadow fade, z
    // and w are 1.
    SetDeferredBuiltinVector(*state.device, names.lightmapFade, Vector4f(fade.x, fade.y, 1.0f, 1.0f));
}

// The objects again with their final passes, lit from the light buffer, into the camera target.
void RenderPrePassFinal(PrePassState& state)
{
    GfxDevice& device = *state.device;
    ShaderPassState& passState = *state.passState;
    Camera& camera = *state.camera;
    const PrePassNames& names = Names();
    device.SetInvertWinding(false);
    // The light buffer may still be bound at this point, so the camera's target goes back on
    // before the clear; otherwise the clear would hit the wrong surface.
    BindDeferredSurfaces(1, &state.cameraTarget.color, state.cameraTarget.depth, state.cameraTarget.texture);
    camera.Clear(false);
    ShaderPropertySheet& globals = passState.GetProperties();
    // The real and the fake buffer are read alike. If neither exists, a built-in texture in the
    // colour of no light takes its place, and the objects are drawn without these lights.
    if (state.lightBuffer != nullptr)
        globals.SetTextureFromID(names.lightBuffer, state.lightBuffer->GetTextureID(), kTexDimension2D, 0);
    else if (Texture* empty = state.highDynamicRange ? static_cast<Texture*>(GetBuiltinBlackTexture())
                                                     : static_cast<Texture*>(GetBuiltinWhiteTexture()))
        globals.SetTextureFromID(names.lightBuffer, empty->GetTextureID(), kTexDimension2D, 0);
    camera.InvokeRenderEventCallbacks(kCameraEventBeforeFinalPass);
    device.SetViewMatrix(state.context->worldToCamera);

    SetLightmapDecodeValues(state.lightmapDecode, state.dynamicLightmapDecode, passState);
    RenderNodeBatcher batcher(nullptr, state.nodes, false, true, false);
    LightmapSTCache lightmapST;
    lightmapST.Init(batcher);
    LODFadeCache lodFade;
    lodFade.Init(batcher);
    ProbeLightingState probeLighting(batcher);
    ProbeVolumeCache probeVolumes;
    probeVolumes.Init(batcher, nullptr, 0);
    // No stencil state is set in this pass, and Begin gets a reference of 0; the batches look
    // after the lightmaps instead.
    DeferredPassBatches batches(batcher, device, passState, DeferredPassBatches::kSetLightmaps, state.lightmapData);
    for (const RenderObjectData& object : state.objects)
    {
        const int subShaderIndex = PrePassSubShaderOf(object);
        const RuntimeSubShader* subShader = SubShaderOf(object, subShaderIndex);
        const RenderNode& node = state.nodes[object.nodeIndex];
        const SharedMaterialData* material = node.materials[object.materialIndex].sharedData;
        // Objects that the base pass put on the forward list have sub-shader -1 and drop out here,
        // so they are not drawn twice.
        if (subShader == nullptr || material == nullptr)
            continue;
        lightmapST.Apply(node);
        lodFade.Apply(node.lodFade);
        const bool probeLit = IsRenderNodeProbeLit(node, state.lightProbes);
        ApplyNodeCoefficients(probeLighting, state.lightProbes, node, probeLit);
        // A node that does not use a proxy volume applies -1, so the volume of the node before it
        // is not carried over.
        probeVolumes.Apply(node.GetLightProbeUsage() == kLightProbeUsageProxyVolume ? node.lightProbeProxyVolumeIndex
                                                                                    : -1);
        const uint32_t passFlags = NodePassFlags(node, probeLit);
        for (ShaderPass* pass : subShader->m_Passes)
        {
            if (!UsesPass(*pass, kPassPrePassFinal, *material))
                continue;
            if (batches.Begin(object, node, *material, *pass, subShaderIndex, passFlags, 0))
            {
                batcher.SetupPass(passState, *material, object.shader, *pass, passFlags, false, nullptr, nullptr);
            }
            batcher.Add(BatchDrawEntry{object.nodeIndex, object.subMesh});
        }
    }
    batcher.Flush();
    passState.GetKeywords().Disable(InstancingKeyword());
    camera.InvokeRenderEventCallbacks(kCameraEventAfterFinalPass);
}
} // namespace

int PrePassSubShaderOf(const RenderObjectData& object)
{
    // Index 0 is a valid choice of the object; only a negative one falls back to the shader's
    // category table.
    if (object.subShader >= 0)
        return object.subShader;
    const RuntimeShader* runtime = object.shader != nullptr ? object.shader->GetRuntimeShader() : nullptr;
    return runtime != nullptr ? runtime->m_CategorySubShader[kPassCategoryLightPrepass] : -1;
}

void ForgetPrePassLightingMaterial()
{
    s_LightingMaterial = nullptr;
}

void RenderLegacyDeferredLighting(RenderLoopContext& context, const dynamic_array<RenderObjectData>& objects,
                                  CullResults& cullResults, DeferredLoopOutput& output)
{
    // The outputs are reset before the checks below, so an early return never leaves the caller
    // with textures of a previous render.
    output.depthTexture = nullptr;
    output.depthNormalsTexture = nullptr;
    output.depthIsSingleSurface = false;
    ShaderPassState* passState = GetGlobalShaderPassState();
    if (passState == nullptr || context.camera == nullptr || context.sharedData == nullptr ||
        output.forwardObjects == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    Camera& camera = *context.camera;
    PrePassState state;
    state.context = &context;
    state.camera = &camera;
    state.device = &device;
    state.passState = passState;
    state.nodes = context.sharedData->visibleNodes.GetNodes().data();
    // Starts the bounds as empty; without this the first receiver would be joined to whatever the
    // box held.
    state.receiverBounds.Init();
    state.highDynamicRange = camera.GetUsingHDR();

    const LightmapSettings* lightmapSettings = GetLightmapSettings();
    LightProbeSceneInputs probeInputs;
    GetLightProbeSceneInputs(lightmapSettings, probeInputs);
    LightProbeContext::Init(state.lightProbes, probeInputs);
    if (lightmapSettings != nullptr)
    {
        state.lightmapDecode = lightmapSettings->GetBakedLightmapDecodeValues();
        state.dynamicLightmapDecode = lightmapSettings->GetRealtimeLightmapDecodeValues();
    }
    state.lightmapData = context.sharedData->lightmapSharedData;

    // The caller's list stays as it is: the loop sorts its own copy.
    state.objects.assign(objects.begin(), objects.end());
    const RenderObjectSortContext sortContext = {false, state.nodes};
    // One sort serves the base, the OpenGL ES 2 depth and the final pass, which all walk this
    // list.
    SortPrePassRenderObjects(sortContext, state.objects.data(), state.objects.size());

    const ShadowCullData* shadowCull = cullResults.shadowCullData;
    // The stencil range test and the shadow fade use this same distance; it comes from the quality
    // settings when no shadows were culled.
    state.shadowDistance =
        shadowCull != nullptr ? shadowCull->shadowDistance : GetCurrentQualityOrDefaults().shadowDistance;
    const Vector4f fade = SetDeferredShadowFadeAndAmbient(device, shadowCull, state.shadowDistance, camera);

    // Taken before the base pass binds a target of its own, because the later steps go back to the
    // surfaces recorded here.
    state.cameraTarget = CaptureCameraTarget(device, camera, context.pixelRect);
    state.depthSource = state.cameraTarget.depth;
    const ActiveLights& lights = context.sharedData->activeLights;
    // Has to be filled before the base pass, which turns each node's layer into a stencil bit
    // through it.
    BuildLightLayerTable(state.lightLayers, DeferredLightExclusionMask(lights));

    bool forwardReceivers = false;
    RenderTexture* normals = RenderPrePassBase(state, *output.forwardObjects, forwardReceivers);
    // Holds for now: the separate depth on OpenGL ES 2 or the depth copy elsewhere replaces it
    // below, if it can be made.
    output.depthTexture = normals;
    // The margin gives flat receivers, such as a ground plane, a little thickness. Bounds without
    // a receiver stay invalid and are passed on as they are.
    if (state.receiverBounds.IsValid())
        state.receiverBounds.Expand(0.01f);
    DeferredLightList list;
    // The shadows can be prepared only now, as the receiver bounds are complete after the base
    // pass.
    BuildDeferredLightList(lights, list);
    PrepareDeferredLightShadows(list, cullResults, context.shadowMapCache, state.receiverBounds);

    TextureHandle depthTexture;
    if (state.cameraTarget.depth != nullptr)
        depthTexture = state.cameraTarget.depth->textureID;
    const bool es2 = device.GetRenderer() == kGfxRendererOpenGLES20;
    if (es2)
        if (RenderTexture* baseDepth = RenderBasePassDepth(state))
        {
            output.depthTexture = baseDepth;
            output.depthIsSingleSurface = true;
            depthTexture = baseDepth->GetTextureID();
            state.depthSource = baseDepth->GetDepthSurface();
        }
    // The forward objects' depth where the lights' shadows or the camera's depth texture read it.
    if (GetGraphicsCaps().hasDepthStencilTextures)
    {
        // The first record is the main light only when the flag says so, so the flag and the list
        // are both checked before it is read.
        const SharedLightData* mainLight = lights.hasMainLight && !lights.lights.empty()
                                               ? static_cast<const SharedLightData*>(lights.lights[0].sharedLight)
                                               : nullptr;
        const bool mainDirectionalShadows =
            mainLight != nullptr && mainLight->m_Type == kLightDirectional && mainLight->m_Shadows.m_Type != 0;
        const bool wantsDepth = (camera.GetDepthTextureMode() & Camera::kDepthTextureDepth) != 0;
        if (mainDirectionalShadows || wantsDepth)
            RenderForwardObjectsIntoDepth(context, *output.forwardObjects, state.cameraTarget.color, state.depthSource,
                                          state.cameraTarget.texture, wantsDepth, *passState);
    }
    // The copy is taken after the forward objects went into the depth, so that it holds them as
    // well. If it fails, the normals target stays the reported texture and the lights read the
    // camera's depth.
    if (!es2)
        if (RenderTexture* copy = CopyDeferredDepth(device, state.textures, state.cameraTarget))
        {
            output.depthTexture = copy;
            output.depthIsSingleSurface = true;
            depthTexture = copy->GetDepthSurface() != nullptr ? copy->GetDepthSurface()->textureID : TextureHandle();
        }

    RenderPrePassLights(state, list, normals, depthTexture, fade);
    RenderPrePassFinal(state);
    if ((camera.GetDepthTextureMode() & Camera::kDepthTextureDepthNormals) != 0)
    {
        output.depthNormalsTexture =
            CombineDepthNormals(state.textures, state.cameraTarget.width, state.cameraTarget.height, *passState);
        BindDeferredSurfaces(1, &state.cameraTarget.color, state.cameraTarget.depth, state.cameraTarget.texture);
    }
    // The list has to live until here, after the light pass that draws from it.
    ReleaseDeferredLightList(list, device);

    // Leaves the device ready for the code that draws next, with the camera's target, its view
    // matrix and normal winding.
    BindDeferredSurfaces(1, &state.cameraTarget.color, state.cameraTarget.depth, state.cameraTarget.texture);
    device.SetViewMatrix(context.worldToCamera);
    device.SetInvertWinding(false);
    // The OpenGL ES 2 depth pass sets this sign node by node, so the last node's value could
    // otherwise stay on the device.
    SetOddNegativeScaleSign(device, false);
}
