/*
 * Draws visible lights and reflection probes in a deferred pipeline, each as a volume mesh or a
 * full-screen quad, with stencil tests picking the pixels to shade. A light list is built from the
 * visible lights, given shadow headers or cached maps, rendered and then released, in that order.
 * Plan functions that touch no device state choose between quad, marked volume and inside-out
 * volume, and the render functions turn the plan into stencil, cull and depth states. Reflections
 * are drawn into a target of their own, sky first and sorted probes after, then composited over
 * the lighting. Mesh ids and the stencil-write material are file-level statics filled on first
 * use.
 */
#include "Runtime/Lighting/DeferredLights.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/DeferredSortOrders.h"
#include "Runtime/Lighting/LightLayerTable.h"
#include "Runtime/Lighting/LightmapSetup.h"
#include "Runtime/Lighting/PerObjectLightSetup.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowMapJob.h"
#include "Runtime/Lighting/ShadowMapRendering.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Texture2D.h"

#include <cmath>
#include <limits>

namespace
{
// The order must follow the kDeferredMesh indices: name i is looked up into id slot i, and the
// draw code picks a mesh by that index.
const char* const kVolumeMeshNames[kDeferredMeshCount] = {"icosahedron.fbx", "icosphere.fbx", "pyramid.fbx",
                                                          "Cube.fbx"};
// Instance ids, not pointers. Zero means not loaded or not found, and DrawVolumeMesh then draws
// nothing.
int32_t s_VolumeMeshes[kDeferredMeshCount] = {};
bool s_VolumeMeshesLoaded = false;
Material* s_StencilWriteMaterial = nullptr;

// Device state codes.
constexpr uint8_t kCompareEqual = 3;
constexpr uint8_t kCompareLessEqual = 4;
constexpr uint8_t kCompareGreater = 5;
constexpr uint8_t kCompareNotEqual = 6;
constexpr uint8_t kCompareAlways = 8;
constexpr uint8_t kStencilKeep = 0;
constexpr uint8_t kStencilZero = 1;
constexpr uint8_t kStencilInvert = 5;
constexpr int32_t kCullOff = 0;
constexpr int32_t kCullFront = 1;
constexpr int32_t kCullBack = 2;
// Blend factors are floats because they are passed to the materials as float properties, unlike
// the integer codes above that go straight into state descriptions.
constexpr float kBlendZero = 0.0f;
constexpr float kBlendOne = 1.0f;
constexpr float kBlendDstColor = 2.0f;
constexpr float kBlendSrcAlpha = 5.0f;
constexpr float kBlendOneMinusSrcAlpha = 10.0f;
// A point light taller on screen than this uses the finer sphere.
constexpr float kFineSphereScreenHeight = 0.25f;

// Two kinds of handle live here: property name ids, used with materials and the pass state's
// property sheet, and slots in the device's builtin parameter block. A slot of -1 means the
// parameter has none, so test it before indexing the block.
struct LightNames
{
    int32_t lightPos, lightDir, lightColor, lightTextureB0, lightAsQuad, srcBlend, dstBlend, shadowMapTexture;
    int lightmapFade = -1, lightShadowData = -1, worldToLight = -1, shadowFadeCenterAndType = -1;
};

const LightNames& Names()
{
    // Resolved once, on the first call, and kept for the life of the process.
    static const LightNames names = []
    {
        LightNames n;
        n.lightPos = FastPropertyName::FromName("_LightPos");
        n.lightDir = FastPropertyName::FromName("_LightDir");
        n.lightColor = FastPropertyName::FromName("_LightColor");
        n.lightTextureB0 = FastPropertyName::FromName("_LightTextureB0");
        n.lightAsQuad = FastPropertyName::FromName("_LightAsQuad");
        n.srcBlend = FastPropertyName::FromName("_SrcBlend");
        n.dstBlend = FastPropertyName::FromName("_DstBlend");
        n.shadowMapTexture = FastPropertyName::FromName("_ShadowMapTexture");
        FindBuiltinVectorParam("virel_ShadowFadeCenterAndType", &n.shadowFadeCenterAndType);
        FindBuiltinVectorParam("virel_LightmapFade", &n.lightmapFade);
        FindBuiltinVectorParam("_LightShadowData", &n.lightShadowData);
        FindBuiltinMatrixParam("virel_WorldToLight", &n.worldToLight);
        return n;
    }();
    return names;
}

void SetBuiltinVector(GfxDevice& device, int slot, const Vector4f& value)
{
    // Writing through a slot of -1 would land before the start of the vector array. The dirty flag
    // has to be raised by hand because the block is written to directly.
    if (slot < 0)
        return;
    BuiltinShaderParams& block = device.GetBuiltinParams();
    block.vectors[slot] = value;
    block.dirty = true;
}

void SetGlobalVector(ShaderPassState& passState, int32_t name, const Vector4f& value)
{
    const float v[4] = {value.x, value.y, value.z, value.w};
    passState.GetProperties().SetVector(name, v, 0);
}

void SetGlobalFloat(ShaderPassState& passState, int32_t name, float value)
{
    passState.GetProperties().SetFloat(name, 0, value);
}

Material* StencilWriteMaterial()
{
    // Made on first use and kept. When the shader is not found the pointer stays null, so each
    // later call tries again and MarkInsideVolume reports that nothing was marked.
    if (s_StencilWriteMaterial == nullptr)
        if (Shader* shader = FindBuiltinShader("Hidden/Internal-StencilWrite", "Internal-StencilWrite.shader"))
            s_StencilWriteMaterial = Material::NewForShader(shader);
    return s_StencilWriteMaterial;
}

// Front and back faces get the same operations, so the result does not depend on which way a
// volume's triangles face. The last four arguments share one type: mind their order, compare,
// pass, fail, depth fail, as a swap still compiles.
const CachedStencilState* MakeStencil(GfxDevice& device, int32_t readMask, int32_t writeMask, uint8_t compare,
                                      uint8_t pass, uint8_t fail, uint8_t depthFail)
{
    StencilStateDesc desc = {};
    desc.stencilEnable = 1;
    desc.readMask = uint8_t(readMask);
    desc.writeMask = uint8_t(writeMask);
    desc.front = StencilFaceDesc{compare, pass, fail, depthFail};
    desc.back = desc.front;
    return device.CreateStencilState(desc);
}

const CachedStencilState* StencilOff(GfxDevice& device)
{
    // The enable flag stays zero from the initialiser. The always and keep values merely fill in
    // the description of a disabled test.
    StencilStateDesc desc = {};
    desc.readMask = 0xFF;
    desc.writeMask = 0xFF;
    desc.front = StencilFaceDesc{kCompareAlways, kStencilKeep, kStencilKeep, kStencilKeep};
    desc.back = desc.front;
    return device.CreateStencilState(desc);
}

void SetRasterAndDepth(GfxDevice& device, int32_t cull, uint8_t depthFunc)
{
    RasterStateDesc raster = {};
    raster.cullMode = cull;
    raster.depthClip = 1;
    device.SetRasterState(device.CreateRasterState(raster));
    DepthStateDesc depth = {};
    // Lights and probes test against the scene's depth but must not write it, since later volumes
    // are tested against the same buffer.
    depth.depthWrite = 0;
    depth.depthFunc = depthFunc;
    device.SetDepthState(device.CreateDepthState(depth));
}

void SetColorWrites(GfxDevice& device, bool on)
{
    BlendStateDesc blend = {};
    for (BlendTargetDesc& target : blend.renderTargets)
    {
        // Source one and destination zero is a plain overwrite, so switching writes back on also
        // leaves blending off. For that reason the callers do their marking before they set the
        // material pass, not after it.
        target.srcBlend = 1;
        target.dstBlend = 0;
        target.srcBlendAlpha = 1;
        target.dstBlendAlpha = 0;
        target.writeMask = on ? 15 : 0;
    }
    device.SetBlendState(device.CreateBlendState(blend));
}

// Stencil bit 4 inverted wherever a face of the volume the draw rasterises fails the depth test,
// so that it ends up set where the scene lies inside the volume; colour writes are off meanwhile.
// testsExcluded: pixels whose stencil equals the reference (an excluded layer's) are left out.
// False without the stencil-write shader: nothing is marked.
template <typename Draw>
bool MarkInsideVolume(GfxDevice& device, ShaderPassState& passState, bool testsExcluded, int32_t reference, Draw draw)
{
    // Works by parity, with both faces rasterised. A scene point inside the volume lies behind the
    // front face and before the back face, so one face fails the depth test and the bit is
    // inverted once, to set. A point in front of the volume fails both and the bit returns to
    // clear; a point behind it fails neither. A face clipped by the near or far plane would break
    // the count, which is why the plans ask for marking only when the volume reaches neither.
    Material* stencilWrite = StencilWriteMaterial();
    if (stencilWrite == nullptr)
        return false;
    stencilWrite->SetPass(0, passState, 0);
    SetColorWrites(device, false);
    RasterStateDesc raster = {};
    raster.cullMode = kCullOff;
    raster.depthClip = 1;
    device.SetRasterState(device.CreateRasterState(raster));
    DepthStateDesc depth = {};
    depth.depthFunc = kCompareLessEqual;
    device.SetDepthState(device.CreateDepthState(depth));
    // The write mask confines the inversion to the mark bit, so the layer and background bits
    // survive. The mark must be clear beforehand; the draw that follows a marking zeroes it again
    // for the next volume.
    device.SetStencilState(MakeStencil(device, 0xFF, kDeferredStencilLightMark,
                                       testsExcluded ? kCompareNotEqual : kCompareAlways, kStencilKeep, kStencilKeep,
                                       kStencilInvert),
                           reference);
    draw();
    SetColorWrites(device, true);
    return true;
}

// The quad's corners at the depth, each carrying the camera-space point of its screen position
// in its normal.
void DrawFullScreenQuad(GfxDevice& device, const Camera& camera, const Rectf& rect, float depth)
{
    const float corners[4][2] = {{rect.x, rect.y},
                                 {rect.x, rect.y + rect.height},
                                 {rect.x + rect.width, rect.y + rect.height},
                                 {rect.x + rect.width, rect.y}};
    Vector3f points[4];
    // Corners and points must run in the same order, as point i becomes the normal of corner i and
    // is interpolated across the quad.
    camera.CalculateFrustumCorners(rect, depth, 2, points);
    device.BeginImmediate(kPrimitiveQuads, (1 << kShaderChannelVertex) | (1 << kShaderChannelNormal));
    for (int i = 0; i < 4; ++i)
    {
        device.SetImmediateNormal(points[i].x, points[i].y, points[i].z);
        device.AddImmediateVertex(corners[i][0], corners[i][1], 0.0f);
    }
    device.EndImmediate();
}

// The volumes hold positions only; a program that reads more channels (the reflections read the
// normal, where full-screen quads carry their corner rays) names them, and the device feeds what
// the mesh lacks from its defaults, as a device that builds its vertex layout from the channels
// drawn refuses a program reading one left out.
void DrawVolumeMesh(int mesh, const Matrix4x4f& matrix, uint32_t channels = 1u << kShaderChannelVertex)
{
    // The id is resolved at each draw instead of keeping a pointer, so a mesh that is gone or of
    // another type results in no draw.
    const int32_t id = GetLightVolumeMesh(mesh);
    Object* object = id != 0 ? PPtr<Object>::Resolve(id) : nullptr;
    if (object == nullptr || !object->Is<Mesh>())
        return;
    DrawMeshWithMatrix(channels, *static_cast<Mesh*>(object), 0, matrix);
}

// Point lights use a sphere scaled by the range, spot lights a pyramid, and everything else, or
// asQuad, falls through to the full-screen quad. The marking and the lighting draw of one light
// must come through here with the same geometry, or the marked pixels would not match those
// shaded.
void DrawLightGeometry(const Camera& camera, const VisibleLight& visible, const SharedLightData& light, bool asQuad)
{
    if (!asQuad && light.m_Type == kLightPoint)
    {
        Matrix4x4f matrix;
        matrix.MakeTranslation(light.GetPosition());
        matrix.ApplyScale(Vector3f(light.m_Range, light.m_Range, light.m_Range));
        DrawVolumeMesh(visible.screenRects[0].height > kFineSphereScreenHeight ? kDeferredMeshIcosphere
                                                                               : kDeferredMeshIcosahedron,
                       matrix);
        return;
    }
    if (!asQuad && light.m_Type == kLightSpot)
    {
        // Range divided by the cotangent gives the pyramid's half-width at its far end: a range of
        // 10 with a cotangent of 2 gives 5. A zero cotangent gives a width of zero instead of a
        // division by zero.
        const float side = light.m_SpotCotangent != 0.0f ? light.m_Range / light.m_SpotCotangent : 0.0f;
        Matrix4x4f matrix = light.m_LightToWorld;
        matrix.ApplyScale(Vector3f(side, side, light.m_Range));
        DrawVolumeMesh(kDeferredMeshPyramid, matrix);
        return;
    }
    DrawDeferredFullScreenQuad(camera);
}

void ReleaseToPool(RenderTexture* texture)
{
    // Accepts null, which is what the shadow set-up returns when there is nothing to hand back.
    if (texture != nullptr)
        if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
            pool->Release(texture);
}

// Draws one light. Shadows come first because making a map changes the target, matrices and
// keywords; the target, light values and view matrix are then set, the volume is marked if the
// plan asks for it, and each planned pass is drawn. The shadow texture goes back to the pool only
// after the last pass has sampled it.
void RenderDeferredLight(RenderLoopContext& context, const DeferredLightEntry& entry, Material& material,
                         const DeferredLightingTargets& target, bool highDynamicRange, const Vector4f& fade,
                         const LightLayerTable& table, ShaderPassState& passState,
                         const DeferredLightPassOptions& options)
{
    if (entry.light == nullptr || entry.light->sharedLight == nullptr || context.camera == nullptr)
        return;
    const VisibleLight& visible = *entry.light;
    const SharedLightData& light = static_cast<const SharedLightData&>(*visible.sharedLight);
    const Camera& camera = *context.camera;
    GfxDevice& device = GetGfxDevice();
    const LightNames& names = Names();

    SetLightKeywords(&light, passState.GetKeywords());
    RenderTexture* shadowTexture =
        SetupDeferredLightShadows(context, entry, light, material, options.forwardReceivers, passState);
    // The target again, unless it is still the active one (a loop binding its own target rebinds
    // it only after a shadow map was drawn).
    if (target.color != nullptr && (options.bindTarget == nullptr || shadowTexture != nullptr) &&
        (device.GetActiveRenderColorSurface(0) != target.color || device.GetActiveRenderDepthSurface() != target.depth))
    {
        RenderSurfaceBase* colors[1] = {target.color};
        RenderTexture::SetActiveSurfaces(1, colors, target.depth, target.owner, 0, -1, -1, 0);
    }
    Matrix4x4f worldToLight;
    // The matrix is written only when the slot exists and the light yields one; otherwise the
    // block keeps its former matrix.
    if (names.worldToLight >= 0 && ComputeWorldToLightMatrix(light, worldToLight))
    {
        device.GetBuiltinParams().matrices[names.worldToLight] = worldToLight;
        device.GetBuiltinParams().dirty = true;
    }
    SetLightColorAndTexture(light, passState, 1.0f);
    if (Texture2D* attenuation = GetBuiltinAttenuationTexture())
        material.SetTexture(names.lightTextureB0, attenuation);

    const DeferredLightPlan plan = PlanDeferredLight(light.m_Type, visible.crossesNearPlane, visible.crossesFarPlane,
                                                     visible.mixingMode, light.m_CullingMask, table);
    SetGlobalFloat(passState, names.lightAsQuad, plan.asQuad ? 1.0f : 0.0f);
    const Vector3f position = light.GetPosition();
    const float range = light.m_Range;
    // The fourth component is the inverse squared range, so a squared distance times it reaches 1
    // at the edge of the light: a range of 10 gives 0.01. A range of zero gives 0 instead of
    // infinity.
    SetGlobalVector(passState, names.lightPos,
                    Vector4f(position.x, position.y, position.z, range > 0.0f ? 1.0f / (range * range) : 0.0f));
    const Vector3f forward = light.GetForward();
    SetGlobalVector(passState, names.lightDir, Vector4f(forward.x, forward.y, forward.z, 0.0f));
    const ColorRGBA& color = light.m_FinalColor;
    SetGlobalVector(passState, names.lightColor, Vector4f(color.r, color.g, color.b, color.a));
    if (options.setsBlendFactors)
    {
        // With high dynamic range, source and destination are both taken in full and lights add
        // up. Otherwise the factors are destination colour and zero, so the target is multiplied
        // by the program's output, and an output of 1 leaves it unchanged.
        material.SetFloat(names.srcBlend, highDynamicRange ? kBlendOne : kBlendDstColor);
        material.SetFloat(names.dstBlend, highDynamicRange ? kBlendOne : kBlendZero);
    }

    const int forceCull = device.GetForceCullMode();
    // A forced cull mode could discard the full-screen quad, which has a single facing. It is
    // lifted for quads only, and the saved value is put back after the passes; a negative value
    // means no mode is forced.
    const bool liftCull = options.liftsForcedCulling && plan.asQuad && forceCull >= 0;
    if (liftCull)
        device.SetForceCullMode(-1);
    DeviceViewProjectionScope viewProjection;
    // Drawing a shadow map may have left another view behind, so the camera's is set again before
    // any volume is placed.
    device.SetViewMatrix(context.worldToCamera);

    // The marking always uses the volume, never the quad. This must stay ahead of SetPass in the
    // loop below, since it sets its own pass, blend, raster and depth states.
    const bool marked = plan.marking && MarkInsideVolume(device, passState, plan.markingTestsExcluded,
                                                         int32_t(0xC0u | plan.excludedBits),
                                                         [&] { DrawLightGeometry(camera, visible, light, false); });

    for (int pass = 0; pass < plan.passCount; ++pass)
    {
        const bool first = plan.passCount == 1 || pass == 0;
        // The last two fade values go to exactly one of the two vectors. In the first or sole pass
        // the lightmap fade gets zeros and the shadow data gets fade.z and fade.w; in the second
        // pass of two it is the other way round.
        SetBuiltinVector(device, names.lightmapFade,
                         Vector4f(fade.x, fade.y, first ? 0.0f : fade.z, first ? 0.0f : fade.w));
        SetBuiltinVector(
            device, names.lightShadowData,
            Vector4f(1.0f - light.m_Shadows.m_Strength, fade.y, first ? fade.z : 0.0f, first ? fade.w : 0.0f));
        material.SetPass(options.materialPass, passState, 0);
        int32_t readMask = plan.readMask[pass];
        int32_t reference = plan.reference[pass];
        int32_t writeMask = plan.writeMask;
        uint8_t op = kStencilKeep;
        if (marked)
        {
            // A marked draw also requires the mark bit, and zeroes it on pass, fail and depth fail
            // alike, so pixels rejected by the other bits are wiped as well and the next light
            // starts with a clear mark. Marking is planned only for mixing mode 0, which has one
            // pass; a second pass would find the marks already gone.
            readMask |= kDeferredStencilLightMark;
            reference |= kDeferredStencilLightMark;
            writeMask = kDeferredStencilLightMark;
            op = kStencilZero;
        }
        device.SetStencilState(MakeStencil(device, readMask, writeMask, kCompareEqual, op, op, op), reference);
        // With the near plane cutting into the volume its front faces may be missing, so the back
        // faces are drawn where they lie behind the scene. In the other cases the front faces, or
        // the quad, are drawn where they lie before it.
        if (plan.inside)
            SetRasterAndDepth(device, kCullFront, kCompareGreater);
        else
            SetRasterAndDepth(device, kCullBack, kCompareLessEqual);
        DrawLightGeometry(camera, visible, light, plan.asQuad);
    }
    if (liftCull)
        device.SetForceCullMode(forceCull);
    ReleaseToPool(shadowTexture);
}
} // namespace

// Sets up the shadow map, keywords and receiver values for one light. The texture returned belongs
// to the caller, who gives it back to the pool after drawing. Null does not mean the light is
// unshadowed: a map taken from the cache or just stored in it is used without being handed over.
RenderTexture* SetupDeferredLightShadows(RenderLoopContext& context, const DeferredLightEntry& entry,
                                         const SharedLightData& light, Material& material, bool forwardReceivers,
                                         ShaderPassState& passState)
{
    // Cleared first so that each early return leaves the light unshadowed, not with the previous
    // light's variant.
    ClearShadowKeywords(passState);
    const QualitySetting& quality = GetCurrentQualityOrDefaults();
    if (quality.shadows == 0 || (entry.header == nullptr && entry.cached == nullptr) || context.camera == nullptr)
        return nullptr;
    Camera& camera = *context.camera;
    GfxDevice& device = GetGfxDevice();
    const LightNames& names = Names();
    int shadowType = light.m_Shadows.m_Type;
    // Quality level 1 allows hard shadows only, so a soft light is lowered to hard before the
    // keywords are chosen.
    if (shadowType == kShadowTypeSoft && quality.shadows == 1)
        shadowType = kShadowTypeHard;
    const int projection = quality.shadowProjection;
    SetShadowKeywords(passState, light.m_Type, shadowType, projection, false, true);

    CachedShadowMap values;
    const bool fromCache = entry.cached != nullptr;
    {
        DeviceMatricesScope matrices;
        device.SetViewMatrix(context.worldToCamera);
        // A cached map already carries its matrices and splits. A fresh one is rendered now, and
        // its header's values are copied into the same structure, so the code below need not tell
        // the two apart and the whole can be stored in the cache.
        if (fromCache)
            values = *entry.cached;
        else
        {
            const ShadowMapJobHeader& header = *entry.header;
            values.shadowMap = RenderShadowMap(*entry.header, passState, 0);
            for (int i = 0; i < 4; ++i)
            {
                values.worldToShadow[i] = header.worldToShadow[i];
                values.splitSpheres[i] = header.splitSpheres[i];
            }
            for (int i = 0; i < 5; ++i)
                values.splitDistances[i] = header.splitDistances[i];
            values.cascadeCount = header.cascadeCount;
        }
    }
    RenderTexture* map = values.shadowMap;
    if (map == nullptr)
    {
        ClearShadowKeywords(passState);
        return nullptr;
    }
    ShadowReceiverValues receiver;
    receiver.worldToShadow = values.worldToShadow[0];
    receiver.lightType = light.m_Type;
    receiver.lightShadowData = Vector4f(1.0f - light.m_Shadows.m_Strength, 0.0f, 0.0f, 0.0f);
    const Vector3f position = light.GetPosition();
    // The lower bound keeps a range of zero from dividing by zero; a range of 10 gives 0.1.
    receiver.positionRange = Vector4f(position.x, position.y, position.z, 1.0f / std::max(light.m_Range, 1e-6f));
    if (names.shadowFadeCenterAndType >= 0)
        receiver.fadeCenterAndType = device.GetBuiltinParams().vectors[names.shadowFadeCenterAndType];

    // A directional map just made becomes the screen-space mask, which the collection takes the
    // map back to the pool for (outside stereo): only the mask is drawn with, and the map is not
    // cached, as the forward objects would take the mask for a map.
    RenderTexture* texture = map;
    bool mapHandedBack = false;
    if (light.m_Type == kLightDirectional)
    {
        // The receiver values are set twice for a directional light: here with the map's size, for
        // the collection pass that samples the map, and at the end with the size of the texture
        // the light itself will sample.
        receiver.width = map->GetWidth();
        receiver.height = map->GetHeight();
        SetShadowReceiverValues(device, receiver);
        SetupCascadeShadowParams(device, values.worldToShadow, values.splitDistances, values.splitSpheres,
                                 values.cascadeCount, passState);
        if (!fromCache)
        {
            camera.SetupRender(passState, kRenderFlagSetupTarget);
            // Outside stereo the collection has already returned the map to the pool, so nothing
            // below may release or cache it. In stereo it is still held here and has to be
            // released, also when the collection fails.
            mapHandedBack = !camera.UsesStereoRendering();
            texture = CollectScreenSpaceShadows(camera, light, map, shadowType, projection, passState, 0, nullptr);
            if (texture == nullptr && !mapHandedBack)
                ReleaseToPool(map);
            SetShadowKeywords(passState, light.m_Type, shadowType, projection, false, true);
            if (texture == nullptr)
            {
                ClearShadowKeywords(passState);
                camera.SetupRender(passState, 0);
                return nullptr;
            }
        }
    }
    RenderTexture* handBack = nullptr;
    if (!fromCache)
    {
        const GraphicsSettings* graphics = GetGraphicsSettings();
        const bool cascaded = graphics != nullptr && graphics->GetCurrentTierSettings().useCascadedShadowMaps;
        ShadowMapCache* cache = context.shadowMapCache;
        // A map is cached only if forward objects will receive shadows and the map is still held
        // here. A directional map is kept only when the current tier uses cascaded shadow maps.
        const bool keep =
            cache != nullptr && forwardReceivers && !mapHandedBack && !(light.m_Type == kLightDirectional && !cascaded);
        // Once stored, the map belongs to the cache and must not be released here as well. If a
        // mask has replaced a map that is not kept, the map has no further use and goes back at
        // once.
        if (keep)
            cache->Store(values, light.m_OwnerInstanceID);
        else if (!mapHandedBack && texture != map)
            ReleaseToPool(map);
        if (texture != map)
            handBack = texture;
        else if (!keep)
            handBack = map;
    }
    receiver.width = texture->GetWidth();
    receiver.height = texture->GetHeight();
    SetShadowReceiverValues(device, receiver);
    material.SetTexture(names.shadowMapTexture, texture);
    // The map's drawing left its own matrices and target behind.
    camera.SetupRender(passState, 0);
    device.SetInvertWinding(false);
    return handBack;
}

// Swaps in an orthographic projection for the quad; the scope restores the matrices on return. The
// quad's corner points are taken slightly beyond the near plane, at 1.001 times its distance.
void DrawDeferredFullScreenQuad(const Camera& camera)
{
    DeviceMatricesScope matrices;
    SetFullScreenOrthoProjection(-1.0f, camera.GetFar());
    DrawFullScreenQuad(GetGfxDevice(), camera, Rectf(0.0f, 0.0f, 1.0f, 1.0f), camera.GetNear() * 1.001f);
}

// The entries point into visible.lights, so that array must neither move nor go away while the
// list is in use. Clearing the old entries does not release their shadow headers;
// ReleaseDeferredLightList has to run before a list is built again.
void BuildDeferredLightList(const ActiveLights& visible, DeferredLightList& list)
{
    list.lights.clear();
    list.main = DeferredLightEntry();
    for (size_t i = 0; i < visible.lights.size(); ++i)
    {
        const VisibleLight& light = visible.lights[i];
        DeferredLightEntry entry;
        entry.light = &light;
        // The main light is element 0 when there is one. It is kept apart, to be drawn last, and
        // unlike the others is kept even if it is flagged as off screen.
        if (i == 0 && visible.hasMainLight)
            list.main = entry;
        else if (!light.offScreen)
            list.lights.push_back(entry);
    }
}

// Gives each entry a cached map or a new header, never both. An entry left with neither is drawn
// without shadows, which happens when shadows are off in the quality settings, the shadow index is
// out of range, or no valid receiver bounds exist.
void PrepareDeferredLightShadows(DeferredLightList& list, CullResults& results, ShadowMapCache* cache,
                                 const MinMaxAABB& receiverBounds)
{
    if (GetCurrentQualityOrDefaults().shadows == 0)
        return;
    auto prepare = [&](DeferredLightEntry& entry)
    {
        if (entry.light == nullptr || entry.light->sharedLight == nullptr)
            return;
        const SharedLightData& light = static_cast<const SharedLightData&>(*entry.light->sharedLight);
        entry.cached = cache != nullptr ? cache->Find(light.m_OwnerInstanceID) : nullptr;
        const int32_t index = entry.light->shadowIndex;
        if (entry.cached != nullptr || index < 0 || size_t(index) >= results.shadowedLights.size() ||
            !receiverBounds.IsValid())
            return;
        entry.header = PrepareShadowMap(results, results.shadowedLights[size_t(index)]);
    };
    for (DeferredLightEntry& entry : list.lights)
        prepare(entry);
    prepare(list.main);
}

// Headers are owned by the list and returned to the device; cached maps are merely borrowed, so
// their pointers are just dropped. Nulling the header keeps a second call from releasing it twice,
// which matters for the main entry as it is not removed.
void ReleaseDeferredLightList(DeferredLightList& list, GfxDevice& device)
{
    auto release = [&](DeferredLightEntry& entry)
    {
        if (entry.header != nullptr)
            device.ReleaseAsyncCommandArg(entry.header);
        entry.header = nullptr;
        entry.cached = nullptr;
    };
    for (DeferredLightEntry& entry : list.lights)
        release(entry);
    release(list.main);
    list.lights.clear();
}

// Collects the stencil bits of layers the light must not reach. If a mask lacks layers 3 and 8,
// and the table gives bit 1 to layer 3 and -1 to layer 8, the result is 2: a layer without a bit
// of its own contributes nothing.
uint32_t ExcludedLayerStencilBits(uint32_t cullingMask, const LightLayerTable& table)
{
    if (cullingMask == 0xFFFFFFFFu)
        return 0;
    uint32_t bits = 0;
    for (int layer = 0; layer < 32; ++layer)
        if ((cullingMask & (1u << layer)) == 0 && table.stencilBit[layer] >= 0)
            bits |= 1u << table.stencilBit[layer];
    return bits;
}

// Chooses geometry and stencil values without touching the device. A spot or point light that
// reaches both planes becomes a quad, one reaching only the near plane is drawn from inside, and
// one reaching neither is marked first if its mixing mode is 0. One reaching only the far plane is
// drawn by its front faces, unmarked.
DeferredLightPlan PlanDeferredLight(int lightType, bool reachesNear, bool reachesFar, int mixingMode,
                                    uint32_t cullingMask, const LightLayerTable& table)
{
    DeferredLightPlan plan;
    const bool local = lightType == kLightSpot || lightType == kLightPoint;
    plan.asQuad = lightType == kLightDirectional || lightType == kLightArea || (reachesNear && reachesFar);
    plan.marking = local && !reachesNear && !reachesFar && mixingMode == 0;
    plan.inside = local && reachesNear && !reachesFar;
    plan.excludedBits = ExcludedLayerStencilBits(cullingMask, table);
    plan.markingTestsExcluded = plan.excludedBits != 0;
    plan.passCount = mixingMode == 2 ? 2 : 1;
    const int32_t passBits[2] = {mixingMode == 0 ? 0 : kDeferredStencilNoLightmap, 0};
    for (int pass = 0; pass < plan.passCount; ++pass)
    {
        // Excluded bits join the read mask but not the reference, so a pixel with any of them set
        // fails the equal test. With excluded bit 1 in mixing mode 0 the mask is 0x82 and the
        // reference 0x80: stencil 0x80 is lit, 0x82 is not.
        plan.readMask[pass] = int32_t((mixingMode == 1 ? 0xC0u : 0x80u) | plan.excludedBits);
        plan.reference[pass] = 0x80 | passBits[pass];
    }
    return plan;
}

const char* GetDeferredVolumeMeshName(int mesh)
{
    return mesh >= 0 && mesh < kDeferredMeshCount ? kVolumeMeshNames[mesh] : nullptr;
}

void LoadLightVolumeMeshes()
{
    if (s_VolumeMeshesLoaded)
        return;
    // If the resource table is not ready yet the loaded flag stays false, and the next call tries
    // again. Once the lookup has run it is not repeated until ForgetLightVolumeMeshes, whatever
    // ids it found.
    const BuiltinResourceTable* table = GetBuiltinResourceTable();
    if (table == nullptr || !table->IsReady())
        return;
    for (int i = 0; i < kDeferredMeshCount; ++i)
        s_VolumeMeshes[i] = table->FindInstanceId(Mesh::GetTypeStatic(), kVolumeMeshNames[i]);
    s_VolumeMeshesLoaded = true;
}

int32_t GetLightVolumeMesh(int mesh)
{
    return mesh >= 0 && mesh < kDeferredMeshCount ? s_VolumeMeshes[mesh] : 0;
}

// Returns the statics to their unloaded state, so the next rendering looks the meshes up and makes
// the stencil-write material again.
void ForgetLightVolumeMeshes()
{
    for (int32_t& id : s_VolumeMeshes)
        id = 0;
    s_VolumeMeshesLoaded = false;
    s_StencilWriteMaterial = nullptr;
}

// Draws the whole list, the main light last, and leaves stencil, wireframe and light and shadow
// keywords reset. Camera callbacks run before the first light and after the last, the latter once
// the matrices are restored and afterLights has run.
void RenderDeferredLights(RenderLoopContext& context, const DeferredLightList& list, Material& material,
                          const DeferredLightingTargets& target, bool highDynamicRange, const Vector4f& fade,
                          const LightLayerTable& table, ShaderPassState& passState,
                          const DeferredLightPassOptions& options)
{
    if (context.camera == nullptr)
        return;
    LoadLightVolumeMeshes();
    GfxDevice& device = GetGfxDevice();
    // Volumes drawn as wireframe would shade only their edges, so the mode is turned off for the
    // lights and restored afterwards.
    const bool wireframe = device.GetWireframe();
    device.SetWireframe(false);
    device.SetInvertWinding(false);
    const CachedStencilState* stencilOff = StencilOff(device);
    {
        DeviceMatricesScope matrices;
        device.SetWorldMatrix(Matrix4x4f::identity);
        context.camera->InvokeRenderEventCallbacks(kCameraEventBeforeLighting);
        if (target.color != nullptr && options.bindTarget == nullptr)
        {
            RenderSurfaceBase* colors[1] = {target.color};
            RenderTexture::SetActiveSurfaces(1, colors, target.depth, target.owner, 0, -1, -1, 0);
        }
        bool bound = false;
        auto draw = [&](const DeferredLightEntry& entry)
        {
            if (entry.light == nullptr)
                return;
            // A caller that binds its own target is called back once, just before the first entry
            // with a light; a list with none leaves the target as it was. Without a callback the
            // target was bound above.
            if (!bound && options.bindTarget != nullptr)
                options.bindTarget(options.user);
            bound = true;
            RenderDeferredLight(context, entry, material, target, highDynamicRange, fade, table, passState, options);
        };
        for (const DeferredLightEntry& entry : list.lights)
            draw(entry);
        draw(list.main);
    }
    ClearShadowKeywords(passState);
    SetLightKeywords(nullptr, passState.GetKeywords());
    device.SetStencilState(stencilOff, 0);
    device.SetWireframe(wireframe);
    if (options.afterLights != nullptr)
        options.afterLights(options.user);
    context.camera->InvokeRenderEventCallbacks(kCameraEventAfterLighting);
}

namespace
{
// Like LightNames, a mix of property name ids and builtin block slots, where -1 means there is no
// slot.
struct ReflectionNames
{
    int32_t lightAsQuad, srcBlend, dstBlend, reflectionsTexture;
    int specCube0 = -1, specCube0HDR = -1, boxMin = -1, boxMax = -1, probePosition = -1, specCube1Position = -1;
};

const ReflectionNames& ReflectionParams()
{
    static const ReflectionNames names = []
    {
        ReflectionNames n;
        n.lightAsQuad = FastPropertyName::FromName("_LightAsQuad");
        n.srcBlend = FastPropertyName::FromName("_SrcBlend");
        n.dstBlend = FastPropertyName::FromName("_DstBlend");
        n.reflectionsTexture = FastPropertyName::FromName("_CameraReflectionsTexture");
        FindBuiltinTextureParam("virel_SpecCube0", &n.specCube0);
        FindBuiltinVectorParam("virel_SpecCube0_HDR", &n.specCube0HDR);
        FindBuiltinVectorParam("virel_SpecCube0_BoxMin", &n.boxMin);
        FindBuiltinVectorParam("virel_SpecCube0_BoxMax", &n.boxMax);
        FindBuiltinVectorParam("virel_SpecCube0_ProbePosition", &n.probePosition);
        FindBuiltinVectorParam("virel_SpecCube1_ProbePosition", &n.specCube1Position);
        return n;
    }();
    return names;
}

// The probe values pass 0 reads: its cube, decode values, box and position.
void SetProbeValues(GfxDevice& device, TextureHandle cube, const Vector4f& decode, const Vector4f& boxMin,
                    const Vector4f& boxMax, const Vector4f& position, const Vector4f& blend)
{
    const ReflectionNames& names = ReflectionParams();
    BuiltinShaderParams& block = device.GetBuiltinParams();
    // The texture slot is written directly and needs its own check, while SetBuiltinVector does
    // the check for the vectors. Those calls also raise the block's dirty flag.
    if (names.specCube0 >= 0)
    {
        block.textures[names.specCube0].texture = cube;
        block.textures[names.specCube0].dimension = kTexDimCube;
    }
    SetBuiltinVector(device, names.specCube0HDR, decode);
    SetBuiltinVector(device, names.boxMin, boxMin);
    SetBuiltinVector(device, names.boxMax, boxMax);
    SetBuiltinVector(device, names.probePosition, position);
    SetBuiltinVector(device, names.specCube1Position, blend);
}

// Only the non-background pixels: what the G-buffer pass marked with bit 7.
const CachedStencilState* NonBackgroundStencil(GfxDevice& device)
{
    return MakeStencil(device, kDeferredStencilNonBackground, 0xFF, kCompareEqual, kStencilKeep, kStencilKeep,
                       kStencilKeep);
}

void DrawFullScreenWithForceCullOff(GfxDevice& device, const Camera& camera)
{
    // A forced cull mode could remove the quad, so it is lifted for this one draw and put back
    // only if it was in force.
    const int forceCull = device.GetForceCullMode();
    if (forceCull >= 0)
        device.SetForceCullMode(-1);
    DrawDeferredFullScreenQuad(camera);
    if (forceCull >= 0)
        device.SetForceCullMode(forceCull);
}
} // namespace

// Tests a bounding sphere around the box grown by the blend distance. Extents (3, 4, 12) with no
// blending give a radius of 13: at depth 20 the sphere spans 7 to 33, so with planes at 0.3 and
// 1000 the probe is marked; at depth 10 it starts at -3 and is drawn from inside.
DeferredProbePlan PlanDeferredReflectionProbe(const Vector3f& centre, const Vector3f& extents, float blendDistance,
                                              const Matrix4x4f& worldToCamera, float nearPlane, float farPlane)
{
    const Vector3f grown(extents.x + blendDistance, extents.y + blendDistance, extents.z + blendDistance);
    const float radius = std::sqrt(Dot(grown, grown));
    // Camera space looks down negative z, so the sign is flipped to get a distance that grows away
    // from the camera.
    const float depth = -worldToCamera.MultiplyPoint3(centre).z;
    // The small margins count a sphere that almost touches a plane as reaching it, so that
    // rounding does not select marking for a volume that gets clipped.
    const bool reachesNear = depth - radius <= 1.001f * nearPlane;
    const bool reachesFar = depth + radius >= 0.999f * farPlane;
    DeferredProbePlan plan;
    plan.asQuad = reachesNear && reachesFar;
    plan.marking = !reachesNear && !reachesFar;
    plan.inside = reachesNear && !reachesFar;
    return plan;
}

// Fills the reflection target in layers: cleared to zero, then the sky's cube over all
// non-background pixels, then the probes blended on top. The depth surface is bound for its depth
// and stencil contents, so just the colour is cleared.
void RenderDeferredReflections(RenderLoopContext& context, Material& reflections, RenderTexture& target,
                               RenderSurfaceBase* depth, bool highDynamicRange, ShaderPassState& passState)
{
    (void)highDynamicRange;
    if (context.camera == nullptr || context.sharedData == nullptr)
        return;
    Camera& camera = *context.camera;
    GfxDevice& device = GetGfxDevice();
    const ReflectionNames& names = ReflectionParams();
    LoadLightVolumeMeshes();
    RenderSurfaceBase* colors[1] = {target.GetColorSurface()};
    RenderTexture::SetActiveSurfaces(1, colors, depth, &target, 0, -1, -1, 0);
    const float clear[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    device.Clear(kGfxClearColor, clear, 1.0f, 0);
    device.SetInvertWinding(false);
    camera.InvokeRenderEventCallbacks(kCameraEventBeforeReflections);

    DeviceMatricesScope matrices;
    device.SetWorldMatrix(Matrix4x4f::identity);
    device.SetViewMatrix(context.worldToCamera);
    const CachedStencilState* nonBackground = NonBackgroundStencil(device);
    const float infinity = std::numeric_limits<float>::infinity();
    const ReflectionProbeSnapshot& probes = context.sharedData->reflectionProbes;

    // The sky's reflection under every object.
    const ReflectionProbeBlendEntry& sky = probes.defaultBlendInfo.probes[0];
    const bool haveSky = sky.texture.IsValid();
    const Vector4f blendNow =
        names.specCube1Position >= 0 ? device.GetBuiltinParams().vectors[names.specCube1Position] : Vector4f();
    // Infinite box bounds and a zero in the position's last component give the sky no extent and
    // no box projection. Without a sky, the black cube keeps the slot from holding a cube left by
    // earlier drawing, though nothing is drawn with it here.
    SetProbeValues(device, haveSky ? sky.texture : GetBuiltinBlackCubeTextureHandle(),
                   haveSky ? sky.hdrDecodeValues : Vector4f(1.0f, 1.0f, 0.0f, 0.0f),
                   Vector4f(-infinity, -infinity, -infinity, 1.0f), Vector4f(infinity, infinity, infinity, 1.0f),
                   Vector4f(0.0f, 0.0f, 0.0f, 0.0f), Vector4f(0.0f, blendNow.y, 0.0f, 1.0f));
    SetGlobalFloat(passState, names.lightAsQuad, 1.0f);
    // The sky overwrites the cleared target; the probes later switch to blending by source alpha
    // so that they fade into what lies beneath.
    reflections.SetFloat(names.srcBlend, kBlendOne);
    reflections.SetFloat(names.dstBlend, kBlendZero);
    if (haveSky)
    {
        reflections.SetPass(0, passState, 0);
        SetRasterAndDepth(device, kCullBack, kCompareAlways);
        device.SetStencilState(nonBackground, kDeferredStencilNonBackground);
        DrawFullScreenWithForceCullOff(device, camera);
    }

    // The probes, the more important and the smaller last.
    dynamic_array<DeferredReflectionProbe> order(kMemTempAlloc);
    dynamic_array<const DeferredReflectionProbe*> sorted(kMemTempAlloc);
    dynamic_array<size_t> indices(kMemTempAlloc);
    // Stops at the shorter of the two arrays and leaves out invalid probes. Since that shifts
    // positions, indices records where each entry came from: with probes 0 and 2 valid it holds 0
    // and 2.
    for (size_t i = 0; i < probes.probeData.size() && i < probes.probeBounds.size(); ++i)
        if (probes.probeData[i].valid)
        {
            order.push_back(
                DeferredReflectionProbe{int16_t(probes.probeData[i].importance), probes.probeBounds[i].GetExtent()});
            indices.push_back(i);
        }
    // The pointers are taken only once order is complete, because a push_back that grows the array
    // would move the elements they point to.
    for (const DeferredReflectionProbe& probe : order)
        sorted.push_back(&probe);
    SortDeferredReflectionProbes(sorted.data(), sorted.size());
    reflections.SetFloat(names.srcBlend, kBlendSrcAlpha);
    reflections.SetFloat(names.dstBlend, kBlendOneMinusSrcAlpha);
    for (const DeferredReflectionProbe* entry : sorted)
    {
        // The sort moves pointers, not records, so the pointer's offset in order still gives the
        // original position, and indices turns that into the probe's index.
        const size_t index = indices[size_t(entry - order.data())];
        const VisibleProbeData& probe = probes.probeData[index];
        const AABB& box = probes.probeBounds[index];
        const Vector3f c = box.GetCenter();
        const Vector3f e = box.GetExtent();
        const float b = probe.blendDistance;
        const Vector3f p = probe.localToWorld.GetPosition();
        // The program is given the true box, while the mesh drawn further down is larger by the
        // blend distance, which leaves a rim for the probe to fade out in. The lower bound of
        // 0.001 keeps the blend distance above zero.
        SetProbeValues(device, probe.texture, probe.hdrDecodeValues, Vector4f(c.x - e.x, c.y - e.y, c.z - e.z, 1.0f),
                       Vector4f(c.x + e.x, c.y + e.y, c.z + e.z, 1.0f),
                       Vector4f(p.x, p.y, p.z, probe.boxProjection ? 1.0f : 0.0f),
                       Vector4f(0.0f, 0.0f, 0.0f, std::max(b, 0.001f)));
        Matrix4x4f matrix;
        matrix.MakeTranslation(c);
        // Twice the extent plus blend distance is the full edge length: an extent of 4 and a blend
        // distance of 1 give a scale of 10.
        matrix.ApplyScale(Vector3f(2.0f * (e.x + b), 2.0f * (e.y + b), 2.0f * (e.z + b)));
        const DeferredProbePlan plan =
            PlanDeferredReflectionProbe(c, e, b, context.worldToCamera, camera.GetNear(), camera.GetFar());
        SetGlobalFloat(passState, names.lightAsQuad, plan.asQuad ? 1.0f : 0.0f);
        if (plan.asQuad)
        {
            reflections.SetPass(0, passState, 0);
            SetRasterAndDepth(device, kCullBack, kCompareAlways);
            DrawFullScreenWithForceCullOff(device, camera);
            continue;
        }
        // No layers are excluded for probes, so the marking uses the always comparison and the
        // reference passed does not affect which pixels are marked.
        const bool marked = plan.marking && MarkInsideVolume(device, passState, false, kDeferredStencilNonBackground,
                                                             [&] { DrawVolumeMesh(kDeferredMeshCube, matrix); });
        reflections.SetPass(0, passState, 0);
        if (marked)
        {
            // Both bits must be set: part of the scene and inside the probe's volume. The mark is
            // zeroed whatever the outcome, so marked background pixels are cleaned up too and the
            // next probe starts fresh.
            const int32_t mark = kDeferredStencilNonBackground | kDeferredStencilLightMark;
            device.SetStencilState(MakeStencil(device, mark, kDeferredStencilLightMark, kCompareEqual, kStencilZero,
                                               kStencilZero, kStencilZero),
                                   mark);
        }
        else
            device.SetStencilState(nonBackground, kDeferredStencilNonBackground);
        // Seen from inside, the cube's back faces are drawn where they lie behind the scene, as
        // for lights.
        if (plan.inside)
            SetRasterAndDepth(device, kCullFront, kCompareGreater);
        // The normal channel is named although the cube has positions only, because the same pass
        // also serves the quad, whose normals carry the corner rays.
        DrawVolumeMesh(kDeferredMeshCube, matrix, (1u << kShaderChannelVertex) | (1u << kShaderChannelNormal));
    }
    device.SetStencilState(StencilOff(device), 0);
    camera.InvokeRenderEventCallbacks(kCameraEventAfterReflections);
}

// Puts the finished reflections onto the lighting target with the material's second pass, hence
// the check for two passes. The blend factors follow the same rule as the lights: added in high
// dynamic range, multiplied otherwise.
void CompositeDeferredReflections(RenderLoopContext& context, Material& reflections, RenderTexture& texture,
                                  const DeferredLightingTargets& lighting, bool highDynamicRange,
                                  ShaderPassState& passState)
{
    if (context.camera == nullptr || reflections.GetPassCount() < 2 || lighting.color == nullptr)
        return;
    GfxDevice& device = GetGfxDevice();
    const ReflectionNames& names = ReflectionParams();
    // These replace the alpha blending the probes left on the same material, and must be set
    // before SetPass below.
    reflections.SetFloat(names.srcBlend, highDynamicRange ? kBlendOne : kBlendDstColor);
    reflections.SetFloat(names.dstBlend, highDynamicRange ? kBlendOne : kBlendZero);
    passState.GetProperties().SetTextureFromID(names.reflectionsTexture, texture.GetTextureID(), kTexDim2D, 0);
    SetGlobalFloat(passState, names.lightAsQuad, 1.0f);
    RenderSurfaceBase* colors[1] = {lighting.color};
    RenderTexture::SetActiveSurfaces(1, colors, lighting.depth, lighting.owner, 0, -1, -1, 0);
    DeviceMatricesScope matrices;
    device.SetWorldMatrix(Matrix4x4f::identity);
    reflections.SetPass(1, passState, 0);
    device.SetStencilState(StencilOff(device), 0);
    DrawDeferredFullScreenQuad(*context.camera);
}
