#include "Runtime/Lighting/DeferredLights.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Lighting/DeferredShadingLoop.h"
#include "Runtime/Lighting/LightLayerTable.h"
#include "Runtime/Lighting/LightmapSetup.h"
#include "Runtime/Lighting/PerObjectLightSetup.h"
#include "Runtime/Lighting/RenderLoopContext.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshDrawing.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"

#include <cmath>

namespace
{
const char* const kVolumeMeshNames[kDeferredMeshCount] = {"icosahedron.fbx", "icosphere.fbx", "pyramid.fbx",
                                                          "Cube.fbx"};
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
constexpr float kBlendZero = 0.0f;
constexpr float kBlendOne = 1.0f;
constexpr float kBlendDstColor = 2.0f;
// A point light taller on screen than this uses the finer sphere.
constexpr float kFineSphereScreenHeight = 0.25f;

struct LightNames
{
    int32_t lightPos, lightDir, lightColor, lightTextureB0, lightAsQuad, srcBlend, dstBlend;
    int lightmapFade = -1, lightShadowData = -1, worldToLight = -1;
};

const LightNames& Names()
{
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
        FindBuiltinVectorParam("virel_LightmapFade", &n.lightmapFade);
        FindBuiltinVectorParam("_LightShadowData", &n.lightShadowData);
        FindBuiltinMatrixParam("virel_WorldToLight", &n.worldToLight);
        return n;
    }();
    return names;
}

void SetBuiltinVector(GfxDevice& device, int slot, const Vector4f& value)
{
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
    if (s_StencilWriteMaterial == nullptr)
        if (Shader* shader = FindBuiltinShader("Hidden/Internal-StencilWrite", "Internal-StencilWrite.shader"))
            s_StencilWriteMaterial = Material::NewForShader(shader);
    return s_StencilWriteMaterial;
}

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
    depth.depthWrite = 0;
    depth.depthFunc = depthFunc;
    device.SetDepthState(device.CreateDepthState(depth));
}

void SetColorWrites(GfxDevice& device, bool on)
{
    BlendStateDesc blend = {};
    for (BlendTargetDesc& target : blend.renderTargets)
    {
        target.srcBlend = 1;
        target.dstBlend = 0;
        target.srcBlendAlpha = 1;
        target.dstBlendAlpha = 0;
        target.writeMask = on ? 15 : 0;
    }
    device.SetBlendState(device.CreateBlendState(blend));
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
    camera.CalculateFrustumCorners(rect, depth, 2, points);
    device.BeginImmediate(kPrimitiveQuads, (1 << kShaderChannelVertex) | (1 << kShaderChannelNormal));
    for (int i = 0; i < 4; ++i)
    {
        device.SetImmediateNormal(points[i].x, points[i].y, points[i].z);
        device.AddImmediateVertex(corners[i][0], corners[i][1], 0.0f);
    }
    device.EndImmediate();
}

void DrawVolumeMesh(int mesh, const Matrix4x4f& matrix)
{
    const int32_t id = GetLightVolumeMesh(mesh);
    Object* object = id != 0 ? PPtr<Object>::Resolve(id) : nullptr;
    if (object == nullptr || !object->Is<Mesh>())
        return;
    DrawMeshWithMatrix(1u << kShaderChannelVertex, *static_cast<Mesh*>(object), 0, matrix);
}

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
        const float side = light.m_SpotCotangent != 0.0f ? light.m_Range / light.m_SpotCotangent : 0.0f;
        Matrix4x4f matrix = light.m_LightToWorld;
        matrix.ApplyScale(Vector3f(side, side, light.m_Range));
        DrawVolumeMesh(kDeferredMeshPyramid, matrix);
        return;
    }
    DrawDeferredFullScreenQuad(camera);
}

void RenderDeferredLight(RenderLoopContext& context, const VisibleLight& visible, Material& material,
                         bool highDynamicRange, const Vector4f& fade, const LightLayerTable& table,
                         ShaderPassState& passState, const DeferredLightPassOptions& options)
{
    if (visible.sharedLight == nullptr || context.camera == nullptr)
        return;
    const SharedLightData& light = static_cast<const SharedLightData&>(*visible.sharedLight);
    const Camera& camera = *context.camera;
    GfxDevice& device = GetGfxDevice();
    const LightNames& names = Names();

    SetLightKeywords(&light, passState.GetKeywords());
    ClearShadowKeywords(passState);
    Matrix4x4f worldToLight;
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
    SetGlobalVector(passState, names.lightPos,
                    Vector4f(position.x, position.y, position.z, range > 0.0f ? 1.0f / (range * range) : 0.0f));
    const Vector3f forward = light.GetForward();
    SetGlobalVector(passState, names.lightDir, Vector4f(forward.x, forward.y, forward.z, 0.0f));
    const ColorRGBA& color = light.m_FinalColor;
    SetGlobalVector(passState, names.lightColor, Vector4f(color.r, color.g, color.b, color.a));
    if (options.setsBlendFactors)
    {
        material.SetFloat(names.srcBlend, highDynamicRange ? kBlendOne : kBlendDstColor);
        material.SetFloat(names.dstBlend, highDynamicRange ? kBlendOne : kBlendZero);
    }

    const int forceCull = device.GetForceCullMode();
    const bool liftCull = options.liftsForcedCulling && plan.asQuad && forceCull >= 0;
    if (liftCull)
        device.SetForceCullMode(-1);
    DeviceViewProjectionScope viewProjection;
    device.SetViewMatrix(context.worldToCamera);

    bool marked = false;
    if (plan.marking)
        if (Material* stencilWrite = StencilWriteMaterial())
        {
            stencilWrite->SetPass(0, passState, 0);
            SetColorWrites(device, false);
            RasterStateDesc raster = {};
            raster.cullMode = kCullOff;
            raster.depthClip = 1;
            device.SetRasterState(device.CreateRasterState(raster));
            DepthStateDesc depth = {};
            depth.depthFunc = kCompareLessEqual;
            device.SetDepthState(device.CreateDepthState(depth));
            device.SetStencilState(MakeStencil(device, 0xFF, kDeferredStencilLightMark,
                                               plan.markingTestsExcluded ? kCompareNotEqual : kCompareAlways,
                                               kStencilKeep, kStencilKeep, kStencilInvert),
                                   int32_t(0xC0u | plan.excludedBits));
            DrawLightGeometry(camera, visible, light, false);
            SetColorWrites(device, true);
            marked = true;
        }

    for (int pass = 0; pass < plan.passCount; ++pass)
    {
        const bool first = plan.passCount == 1 || pass == 0;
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
            readMask |= kDeferredStencilLightMark;
            reference |= kDeferredStencilLightMark;
            writeMask = kDeferredStencilLightMark;
            op = kStencilZero;
        }
        device.SetStencilState(MakeStencil(device, readMask, writeMask, kCompareEqual, op, op, op), reference);
        if (plan.inside)
            SetRasterAndDepth(device, kCullFront, kCompareGreater);
        else
            SetRasterAndDepth(device, kCullBack, kCompareLessEqual);
        DrawLightGeometry(camera, visible, light, plan.asQuad);
    }
    if (liftCull)
        device.SetForceCullMode(forceCull);
}
} // namespace

void DrawDeferredFullScreenQuad(const Camera& camera)
{
    DeviceMatricesScope matrices;
    SetFullScreenOrthoProjection(-1.0f, camera.GetFar());
    DrawFullScreenQuad(GetGfxDevice(), camera, Rectf(0.0f, 0.0f, 1.0f, 1.0f), camera.GetNear() * 1.001f);
}

void BuildDeferredLightList(const ActiveLights& visible, DeferredLightList& list)
{
    list.lights.clear();
    list.mainLight = nullptr;
    for (size_t i = 0; i < visible.lights.size(); ++i)
    {
        const VisibleLight& light = visible.lights[i];
        if (i == 0 && visible.hasMainLight)
            list.mainLight = &light;
        else if (!light.offScreen)
            list.lights.push_back(&light);
    }
}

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

void ForgetLightVolumeMeshes()
{
    for (int32_t& id : s_VolumeMeshes)
        id = 0;
    s_VolumeMeshesLoaded = false;
    s_StencilWriteMaterial = nullptr;
}

void RenderDeferredLights(RenderLoopContext& context, const DeferredLightList& list, Material& material,
                          const DeferredLightingTargets& target, bool highDynamicRange, const Vector4f& fade,
                          const LightLayerTable& table, ShaderPassState& passState,
                          const DeferredLightPassOptions& options)
{
    if (context.camera == nullptr)
        return;
    LoadLightVolumeMeshes();
    GfxDevice& device = GetGfxDevice();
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
        auto draw = [&](const VisibleLight& light)
        {
            if (!bound && options.bindTarget != nullptr)
                options.bindTarget(options.user);
            bound = true;
            RenderDeferredLight(context, light, material, highDynamicRange, fade, table, passState, options);
        };
        for (const VisibleLight* light : list.lights)
            draw(*light);
        if (list.mainLight != nullptr)
            draw(*list.mainLight);
    }
    ClearShadowKeywords(passState);
    SetLightKeywords(nullptr, passState.GetKeywords());
    device.SetStencilState(stencilOff, 0);
    device.SetWireframe(wireframe);
    if (options.afterLights != nullptr)
        options.afterLights(options.user);
    context.camera->InvokeRenderEventCallbacks(kCameraEventAfterLighting);
}
