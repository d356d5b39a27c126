// The three steps of a realtime probe refresh: the faces rendered through the hidden probe camera
// into the capture texture, its mips filtered through the partner texture, and the result blended
// into the probe's output cube; each face is drawn as one immediate-mode quad whose texture
// coordinates are the face's corner directions.

#include "Runtime/Camera/ReflectionProbes.h"

#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace
{
// Raised by RenderProbeFaces around the cubemap render and lowered after it. Card probes leave
// that function before the count goes up, so they are not counted.
int s_RendersInProgress = 0;

// Index into the name, resource and ID arrays below, so the order here and in each of the three
// must match.
enum HiddenMaterial
{
    kCubeBlend,
    kCubeCopy,
    kCubeBlur,
    kHiddenMaterialCount,
};
const char* const kHiddenShaderNames[kHiddenMaterialCount] = {"Hidden/CubeBlend", "Hidden/CubeCopy", "Hidden/CubeBlur"};
const char* const kHiddenShaderResources[kHiddenMaterialCount] = {
    "Internal-CubeBlend.shader", "Internal-CubeCopy.shader", "Internal-CubeBlur.shader"};
// Instance IDs rather than pointers, with 0 for a material not made yet. The ID is looked up again
// at each use, so no pointer is held between draws.
int32_t s_Materials[kHiddenMaterialCount] = {};

// Made once from the shader of the name; null while the shader is missing.
Material* HiddenMaterial(HiddenMaterial kind)
{
    // An ID that no longer gives a material falls through and a new one is built, which also
    // replaces the stored ID.
    if (Object* cached = Object::IDToPointer(s_Materials[kind]))
        if (cached->Is<Material>())
            return static_cast<Material*>(cached);
    Shader* shader = FindBuiltinShader(kHiddenShaderNames[kind], kHiddenShaderResources[kind]);
    if (shader == nullptr)
        return nullptr;
    Material* material = Material::NewForShader(shader, Material::kDefaultMaterialHideFlags);
    s_Materials[kind] = material != nullptr ? material->GetInstanceID() : 0;
    return material;
}

// Corner directions of each face (+X, -X, +Y, -Y, +Z, -Z), c0 to c3.
const float kCubeFaceCorners[6][4][3] = {
    {{1, 1, 1}, {1, 1, -1}, {1, -1, -1}, {1, -1, 1}}, {{-1, 1, -1}, {-1, 1, 1}, {-1, -1, 1}, {-1, -1, -1}},
    {{-1, 1, -1}, {1, 1, -1}, {1, 1, 1}, {-1, 1, 1}}, {{-1, -1, 1}, {1, -1, 1}, {1, -1, -1}, {-1, -1, -1}},
    {{-1, 1, 1}, {1, 1, 1}, {1, -1, 1}, {-1, -1, 1}}, {{1, 1, -1}, {-1, 1, -1}, {-1, -1, -1}, {1, -1, -1}},
};

// One step of 1/65536 short of 1.0: 1 - 0.0000152588 = 0.9999847. CubeBlur moves nearer from here
// by the same step.
constexpr float kFirstQuadDepth = 0.99998474f;

// The global pass state when there is one, otherwise a local state made on first use, so that
// SetPass gets a state in both cases.
ShaderPassState& PassState()
{
    static ShaderPassState s_Fallback(kMemRenderer);
    ShaderPassState* global = GetGlobalShaderPassState();
    return global != nullptr ? *global : s_Fallback;
}

// Mip `mip` of face `face` of the destination becomes the target and one quad covers it, its
// texture coordinates the face's corners c0, c3, c2, c1.
void DrawCubeFace(GfxDevice& device, Material& material, RenderTexture& destination, int mip, int face, float depth)
{
    // The target must be bound before the clear and the draw, since both act on the active target.
    RenderTexture::SetActive(&destination, mip, face, 0);
    const GraphicsCaps& caps = GetGraphicsCaps();
    // Clearing comes before the pass is set, so on devices that need it the target is cleared even
    // when the pass then fails.
    if (caps.clearTargetFlag || caps.forceDeviceClear)
    {
        const float red[4] = {1.0f, 0.0f, 0.0f, 0.0f};
        device.Clear(kGfxClearAll, red, 1.0f, 0);
    }
    // A negative result draws nothing and is not reported: CubeBlend and CubeBlur carry on with
    // the next face.
    if (material.SetPass(0, PassState(), 0) < 0)
        return;
    const float(&corners)[4][3] = kCubeFaceCorners[face];
    // Pairs the corners with the positions below. For face 0 (+X), position (0,0) gets c0 =
    // (1,1,1), (0,1) gets c3 = (1,-1,1), (1,1) gets c2 = (1,-1,-1) and (1,0) gets c1 = (1,1,-1).
    // The positions span the unit square that the callers set as their projection.
    const int order[4] = {0, 3, 2, 1};
    const float positions[4][2] = {{0, 0}, {0, 1}, {1, 1}, {1, 0}};
    device.BeginImmediate(kPrimitiveQuads, (1 << kShaderChannelVertex) | (1 << kShaderChannelTexCoord0));
    for (int i = 0; i < 4; ++i)
    {
        const float* c = corners[order[i]];
        // The coordinate goes in before its vertex, because in immediate mode a vertex takes the
        // attributes set ahead of it.
        device.SetImmediateTexCoord(0, c[0], c[1], c[2]);
        device.AddImmediateVertex(positions[i][0], positions[i][1], depth);
    }
    device.EndImmediate();
}

// Levels of a full chain, counted from the width alone because cube faces are square: 128 gives
// log2 = 7, so 8 levels, 0 to 7. The max keeps log2 away from zero.
int MipCount(const RenderTexture& texture)
{
    return texture.HasMipMap() ? int(std::floor(std::log2(float(std::max(1, texture.GetWidth()))))) + 1 : 1;
}

// The source level a rough level of the chain samples (h of the top level size).
float RoughSourceLevel(int h, int size, int lastLevel)
{
    // The last level takes a fixed source level and skips the curve.
    if (h == lastLevel)
        return 7.0f;
    const float t = float(h) / 6.0f;
    // The curve rises with h. At size 128, h = 1 gives r of about 8.5, h = 3 about 68.6 and h = 6
    // exactly 256.
    const float r = std::pow(t, 1.9f) * 2.0f * float(size);
    int exponent = 8;
    // Finds the largest power of two not above r, with the exponent kept within 1 to 8. For r =
    // 8.5 it stops at 3, as 16 is above r and 8 is not.
    while (exponent > 1 && float(1 << exponent) > r)
        --exponent;
    const int level = exponent - 1;
    const float low = float(1 << (level + 1));
    const float high = float(1 << (level + 2));
    // Linear between two powers of two, so the result has a fraction. With r = 8.5 the level is 2,
    // low is 8 and high is 16, which gives about 2.06; r = 256 gives exactly 7.
    return float(level) + (r - low) / (high - low);
}
} // namespace

int GetReflectionProbeRendersInProgress()
{
    return s_RendersInProgress;
}

// Drops the IDs without destroying the materials, so the next HiddenMaterial call for each kind
// builds a new one.
void ForgetReflectionProbeMaterials()
{
    for (int32_t& material : s_Materials)
        material = 0;
}

// Both are needed: a texture that can hold mips, and a device that can draw into a level below the
// top. Without them the textures are made with one level and ConvolveProbe does nothing.
bool CanRenderProbeMips()
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    return caps.hasRenderToMipLevels && caps.hasRenderTextureMipmaps;
}

// Used both for the two capture textures and for the probe's own output cube. A target texture
// overrides the probe's resolution, and mips are made only if the caller asks for them and the
// target, when there is one, has them too.
RenderTexture* CreateReflectionProbeTexture(const ReflectionProbe& probe, bool useMips)
{
    Object* targetObject = Object::IDToPointer(probe.targetTexture.GetInstanceID());
    const RenderTexture* target = targetObject != nullptr && targetObject->Is<RenderTexture>()
                                      ? static_cast<const RenderTexture*>(targetObject)
                                      : nullptr;
    int size = probe.resolution;
    if (target != nullptr)
    {
        // Taking the target's width lets the levels of capture and target line up, since CubeBlend
        // draws each level from the same level of its source.
        size = target->GetWidth();
        useMips = useMips && target->HasMipMap();
    }
    constexpr int kMinimum = 16;
    constexpr int kMaximum = 2048;
    char message[256];
    // The limits are inclusive: 16 and 2048 pass in silence, while 15 becomes 16 and 2049 becomes
    // 2048, each with a warning. A target's width goes through the same limits.
    if (size <= kMinimum - 1)
    {
        std::snprintf(message, sizeof(message),
                      "The minimum cubemap resolution is %d. The reflection probe '%s' will use this resolution "
                      "instead when baking the cubemap.",
                      kMinimum, probe.GetName());
        WarningString(message);
        size = kMinimum;
    }
    else if (size > kMaximum)
    {
        std::snprintf(message, sizeof(message),
                      "The maximum cubemap resolution is %d. The reflection probe '%s' will use this resolution "
                      "instead when baking the cubemap.",
                      kMaximum, probe.GetName());
        WarningString(message);
        size = kMaximum;
    }
    RenderTexture* texture = Object::Produce<RenderTexture>(0, kMemTexture);
    texture->SetHideFlags(Material::kDefaultMaterialHideFlags);
    texture->SetName(probe.GetName());
    texture->SetWidth(size);
    texture->SetHeight(size);
    texture->SetColorFormat(probe.hdr ? kRTFormatDefaultHDR : kRTFormatDefault);
    texture->SetDepthFormat(0);
    // A card probe is captured as one flat picture, so it has no faces to filter or blend
    // separately.
    texture->SetDimension(probe.type == ReflectionProbe::kTypeCard ? kTexDim2D : kTexDimCube);
    // sRGB conversion applies to low-range colour in linear space; HDR data is stored as it is.
    // AcquireTexturePair puts the same expression into its key, so a change here belongs there as
    // well.
    texture->SetSRGBReadWrite(GetActiveColorSpace() == kLinearColorSpace && !probe.hdr);
    texture->SetUseMipMap(useMips);
    // The levels below the top are drawn by CubeBlur and CubeBlend; generated mips would overwrite
    // the filtered ones. CubeBlend also tests this setting to decide whether it fills the whole
    // chain.
    texture->SetAutoGenerateMips(false);
    texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    texture->SetFilterMode(useMips ? 2 : 1);
    texture->SetAnisoLevel(0);
    // Without a device the texture object is still returned, but Create is not called on it.
    if (IsGfxDevicePresent())
        texture->Create();
    return texture;
}

namespace
{
// Restores the quality level's shadow distance on every path out.
class ShadowDistanceScope
{
public:
    explicit ShadowDistanceScope(float distance)
    {
        // With no quality settings loaded the pointer stays null, and the destructor has nothing
        // to restore.
        m_Quality = GetQualitySettingsIfLoaded();
        if (m_Quality == nullptr)
            return;
        m_Saved = m_Quality->GetCurrent().shadowDistance;
        // This changes the shared quality level and not a copy, so the scope has to stay alive
        // until the render has ended and no longer.
        m_Quality->GetCurrentMutable().shadowDistance = distance;
    }
    ~ShadowDistanceScope()
    {
        // The settings are compared again in case they were replaced or unloaded during the
        // render; the saved pointer would then no longer be the current object.
        if (m_Quality != nullptr && m_Quality == GetQualitySettingsIfLoaded())
            m_Quality->GetCurrentMutable().shadowDistance = m_Saved;
    }
    ShadowDistanceScope(const ShadowDistanceScope&) = delete;
    ShadowDistanceScope& operator=(const ShadowDistanceScope&) = delete;

private:
    QualitySettings* m_Quality = nullptr;
    float m_Saved = 0.0f;
};

// Renders a card probe as one orthographic picture. The camera stands in front of the card and
// looks back at it, and the probe's world scale gives the size of the view. All camera settings
// come from the probe, because the camera is shared with the cube path.
void RenderCardProbe(Camera& camera, RenderTexture& target, const ReflectionProbe& probe)
{
    Transform& cameraTransform = *camera.GetGameObject().QueryComponent<Transform>();
    const Transform* probeTransform =
        probe.gameObject != nullptr ? probe.gameObject->QueryComponent<Transform>() : nullptr;
    // Without a transform nothing is rendered and the target keeps what it held.
    if (probeTransform == nullptr)
        return;
    const Vector3f forward = probeTransform->TransformDirection(Vector3f(0.0f, 0.0f, 1.0f));
    const Vector3f up = probeTransform->TransformDirection(Vector3f(0.0f, 1.0f, 0.0f));
    // The camera is nearClip ahead of the probe and looks back along -forward, so its near plane
    // passes through the probe's own position.
    cameraTransform.SetPosition(probeTransform->GetWorldPosition() + forward * probe.nearClip);
    Quaternionf rotation = Quaternionf::identity;
    LookRotationToQuaternion(-forward, -up, rotation);
    cameraTransform.SetRotation(rotation);
    const Vector3f scale = probeTransform->GetLossyWorldScale();
    // The floor of 0.01 keeps a flat or negative scale from giving an empty view or a division by
    // zero in the aspect below. A scale of x = 4, y = 2 gives size 2 and aspect 2.
    const float size = std::max(scale.y, 0.01f);
    camera.SetOrthographic(true);
    camera.SetOrthographicSize(size);
    camera.SetAspect(std::max(scale.x, 0.01f) / size);
    camera.SetNormalizedViewportRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f));
    camera.SetNearClipPlane(probe.nearClip);
    camera.SetFarClipPlane(probe.farClip);
    camera.SetClearFlags(uint32_t(probe.clearFlags));
    camera.SetBackgroundColor(probe.backgroundColor);
    camera.SetCullingMask(probe.cullingMask);
    camera.SetUseOcclusionCulling(probe.occlusionCulling);
    ShadowDistanceScope shadows(probe.shadowDistance);
    camera.SetTargetTexture(&target);
    camera.StandaloneRender(kRenderFlagSetupTarget, nullptr, nullptr);
    // The camera outlives this call, so it must not go on pointing at a capture texture that
    // belongs to the pool.
    camera.SetTargetTexture(nullptr);
}
} // namespace

// Renders the faces in faceMask into texture0, where bit n stands for face n. A null probe renders
// the sky alone from the origin. A card probe ignores the mask and draws its whole picture on each
// call.
void RenderProbeFaces(ReflectionProbeTexturePair& pair, const ReflectionProbe* probe, uint32_t faceMask,
                      bool occlusionCulling)
{
    ReflectionProbes* manager = GetReflectionProbes();
    Camera* camera = manager != nullptr ? manager->GetProbeCamera() : nullptr;
    if (camera == nullptr || pair.texture0 == nullptr)
        return;
    if (probe != nullptr && probe->type == ReflectionProbe::kTypeCard)
    {
        RenderCardProbe(*camera, *pair.texture0, *probe);
        return;
    }
    Transform& transform = *camera->GetGameObject().QueryComponent<Transform>();
    // A card render leaves the shared camera turned and orthographic, so both are set back before
    // a cube is rendered.
    transform.SetRotation(Quaternionf::identity);
    camera->SetOrthographic(false);
    // Taken from the format of the texture and not from the probe, so it also works on the path
    // without a probe.
    camera->SetAllowHDR(IsFloatRenderTextureFormat(static_cast<RenderTextureFormat>(pair.texture0->GetColorFormat())));
    // No return may be added between this and the matching decrement, or the count would stay
    // raised.
    ++s_RendersInProgress;
    if (probe != nullptr)
    {
        transform.SetPosition(probe->GetPosition());
        // Lives to the end of this branch, so it covers the RenderToCubemap call.
        ShadowDistanceScope shadows(probe->shadowDistance);
        camera->SetNearClipPlane(probe->nearClip);
        camera->SetFarClipPlane(probe->farClip);
        camera->SetClearFlags(uint32_t(probe->clearFlags));
        camera->SetCullingMask(probe->cullingMask);
        camera->SetAspect(1.0f);
        camera->SetUseOcclusionCulling(occlusionCulling);
        const ColorRGBA& c = probe->backgroundColor;
        // Clamps to 0..1 and rounds to the nearest of 255 steps: 0.5 becomes 128/255, about 0.502,
        // and 3.0 becomes 1. Alpha is fixed at 1.
        auto to8 = [](float v) { return std::round(std::min(std::max(v, 0.0f), 1.0f) * 255.0f) / 255.0f; };
        camera->SetBackgroundColor(ColorRGBA(to8(c.r), to8(c.g), to8(c.b), 1.0f));
        camera->RenderToCubemap(pair.texture0, faceMask);
    }
    else
    {
        // The sky alone.
        transform.SetPosition(Vector3f(0.0f, 0.0f, 0.0f));
        camera->SetClearFlags(Camera::kClearSkybox);
        camera->SetAspect(1.0f);
        // An empty culling mask leaves out all objects, so just the sky is drawn. The old mask is
        // put back because the camera is shared.
        const uint32_t mask = camera->GetCullingMask();
        camera->SetCullingMask(0);
        camera->RenderToCubemap(pair.texture0, faceMask);
        camera->SetCullingMask(mask);
    }
    --s_RendersInProgress;
}

// Filters all six faces; an endMip of -1 means through the last level. A refresh calls it twice,
// with (1, 1, false) and then (2, -1, true), and the second call reads the level the first one
// left in texture1. Textures without mips are left unfiltered.
void ConvolveProbe(ReflectionProbeTexturePair& pair, int startMip, int endMip, bool final)
{
    if (pair.texture0 == nullptr || pair.texture1 == nullptr || !pair.texture0->HasMipMap())
        return;
    CubeBlur(*pair.texture0, *pair.texture1, 63, startMip, endMip, final);
}

// Moves the filtered capture to where GetTexture looks for it: the target texture if it resolves,
// otherwise the probe's own realtime texture. It then marks the refresh as done.
void FinishProbe(ReflectionProbe& probe, ReflectionProbeTexturePair& pair)
{
    Object* targetObject = Object::IDToPointer(probe.targetTexture.GetInstanceID());
    RenderTexture* target = targetObject != nullptr && targetObject->Is<RenderTexture>()
                                ? static_cast<RenderTexture*>(targetObject)
                                : nullptr;
    if (pair.texture0 != nullptr)
    {
        if (target != nullptr)
        {
            // Both inputs are the same cube, so the blend serves as a copy that can also fill the
            // mip chain.
            CubeBlend(*pair.texture0, *pair.texture0, *target, 1.0f);
            if (probe.realtimeTexture != nullptr)
            {
                // GetTexture prefers a target that resolves, so the probe's own cube is not needed
                // while there is one. The pointer is cleared with it so that a later refresh
                // without a target makes a new cube.
                DestroyObjectImmediate(probe.realtimeTexture);
                probe.realtimeTexture = nullptr;
            }
        }
        else
        {
            // Made on the first refresh that needs it and then kept, so later refreshes draw into
            // the same texture.
            if (probe.realtimeTexture == nullptr)
                probe.realtimeTexture = CreateReflectionProbeTexture(probe, CanRenderProbeMips());
            CubeBlend(*pair.texture0, *pair.texture0, *probe.realtimeTexture, 1.0f);
        }
    }
    probe.realtimeTextureValid = true;
    // Lets the next unforced RenderProbe call through; until then such calls return early.
    probe.refreshPending = false;
    const TimeManager* time = GetTimeManager();
    probe.lastRefreshFrame = time != nullptr ? time->GetFrameCount() : 0;
}

// Draws the mix of a and b into all six faces of the destination, with value limited to 0..1.
// False means there was no material or no device and nothing was drawn.
bool CubeBlend(Texture& a, Texture& b, RenderTexture& destination, float value)
{
    Material* material = HiddenMaterial(kCubeBlend);
    if (material == nullptr || !IsGfxDevicePresent())
        return false;
    static const int32_t kTexA = FastPropertyName::FromName("_TexA");
    static const int32_t kTexB = FastPropertyName::FromName("_TexB");
    static const int32_t kValue = FastPropertyName::FromName("_value");
    static const int32_t kLevel = FastPropertyName::FromName("_Level");
    material->SetTexture(kTexA, &a);
    material->SetTexture(kTexB, &b);
    material->SetFloat(kValue, std::min(std::max(value, 0.0f), 1.0f));
    GfxDevice& device = GetGfxDevice();
    {
        DeviceMatricesScope matrices;
        SetOrthoProjectionForRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f), true);
        // If the destination generates its own mips, drawing the top level is enough. Otherwise
        // each level is drawn from the same level of the sources: a 128 cube takes 8 levels by 6
        // faces, 48 quads.
        const bool allMips =
            destination.HasMipMap() && (destination.GetFlags() & RenderTexture::kFlagGenerateMips) == 0;
        const int mips = allMips ? MipCount(destination) : 1;
        for (int mip = 0; mip < mips; ++mip)
        {
            material->SetFloat(kLevel, float(mip));
            for (int face = 0; face < 6; ++face)
                DrawCubeFace(device, *material, destination, mip, face, kFirstQuadDepth);
        }
    }
    // Unbinds the destination so that later draws do not land in it.
    RenderTexture::SetActive(nullptr);
    return true;
}

// Filters the chain by drawing back and forth: each level is blurred from the level above it in
// the other texture, so no draw reads the texture it writes. Odd levels end up in b and even ones
// in a. With final set, a second pass rewrites the levels of a below the top from b, using
// RoughSourceLevel. The two textures must keep their contents between calls that split the levels.
bool CubeBlur(RenderTexture& a, RenderTexture& b, uint32_t faceMask, int startMip, int endMip, bool final)
{
    if (!a.HasMipMap() || !IsGfxDevicePresent())
        return false;
    Material* copy = HiddenMaterial(kCubeCopy);
    Material* blur = HiddenMaterial(kCubeBlur);
    if (copy == nullptr || blur == nullptr)
        return false;
    static const int32_t kMainTex = FastPropertyName::FromName("_MainTex");
    static const int32_t kTexel = FastPropertyName::FromName("_Texel");
    static const int32_t kLevel = FastPropertyName::FromName("_Level");
    static const int32_t kScale = FastPropertyName::FromName("_Scale");
    static const int32_t kRadius = FastPropertyName::FromName("_Radius");
    a.SetFilterMode(0);
    b.SetFilterMode(0);
    GfxDevice& device = GetGfxDevice();
    // Begins a frame only when none is running, and ends just the one it began. The early returns
    // stand above this point, so begin and end stay paired.
    const bool beganFrame = !device.IsInsideFrame();
    if (beganFrame)
        device.BeginFrame();
    bool reachedLast = false;
    {
        DeviceMatricesScope matrices;
        SetOrthoProjectionForRect(Rectf(0.0f, 0.0f, 1.0f, 1.0f), true);
        float depth = kFirstQuadDepth;
        const float kDepthStep = 1.0f / 65536.0f;
        const int size = a.GetWidth();
        const int lastLevel = MipCount(a) - 1;
        const int end = endMip < 0 ? lastLevel : endMip;
        // Width of level 1, with texel its inverse. At size 128, v runs 64, 32, 16, 8, 4, 2, 1 for
        // levels 1 to 7, and the loop leaves level at 8.
        float v = float(size) * 0.5f;
        float texel = 1.0f / v;
        int level = 1;
        for (; v >= 1.0f; ++level, v *= 0.5f, texel *= 2.0f)
        {
            // Skipped levels still run the loop's step, so v and texel stay right for the level
            // that is drawn.
            if (level < startMip || level > end)
                continue;
            blur->SetFloat(kTexel, texel);
            blur->SetFloat(kScale, 1.0f);
            blur->SetFloat(kRadius, 3.0f);
            blur->SetFloat(kLevel, float(level - 1));
            const bool odd = (level & 1) != 0;
            // Level 1 reads level 0 of a and goes to b, level 2 reads level 1 of b and goes to a,
            // and so on.
            blur->SetTexture(kMainTex, odd ? &a : &b);
            for (int face = 0; face < 6; ++face)
            {
                if ((faceMask & (1u << face)) == 0)
                    continue;
                DrawCubeFace(device, *blur, odd ? b : a, level, face, depth);
                // Each quad lies one step nearer than the one before, across faces and levels
                // alike.
                depth -= kDepthStep;
            }
        }
        // True when this call covered the chain down to its last level. At size 128, endMip = 1
        // gives false and endMip = -1 gives true, so the final pass waits for the call that
        // completes the blur.
        reachedLast = level - 1 >= lastLevel && end >= lastLevel;
        if (final && reachedLast)
        {
            copy->SetTexture(kMainTex, &a);
            for (int j = 0; (size >> j) >= 1; ++j)
            {
                if (j >= startMip && (j & 1) != 0)
                    continue;
                copy->SetFloat(kLevel, float(j));
                for (int face = 0; face < 6; ++face)
                    if ((faceMask & (1u << face)) != 0)
                        DrawCubeFace(device, *copy, b, j, face, kFirstQuadDepth);
            }
            // From here b is the source and a the target. The rough levels have fractions, so the
            // filter mode used during the blur is changed before b is sampled.
            b.SetFilterMode(2);
            copy->SetTexture(kMainTex, &b);
            // Starts at 1, so level 0 of a keeps the sharp capture. At size 128 it runs to h = 7,
            // the 1x1 level.
            for (int h = 1; (size >> (h - 1)) > 1; ++h)
            {
                copy->SetFloat(kLevel, RoughSourceLevel(h, size, lastLevel));
                for (int face = 0; face < 6; ++face)
                    if ((faceMask & (1u << face)) != 0)
                        DrawCubeFace(device, *copy, a, h, face, kFirstQuadDepth);
            }
        }
    }
    RenderTexture::SetActive(nullptr);
    // Bit 5 is the last face. A caller that filters face by face gets true, and the filter mode of
    // a set back, with the call that includes it.
    const bool lastFace = (faceMask & (1u << 5)) != 0;
    if (lastFace)
        a.SetFilterMode(2);
    if (beganFrame)
        device.EndFrame();
    return lastFace;
}
