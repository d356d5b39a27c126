/*
 * Turns a directional light's cascaded shadow map into a screen-sized shadow mask with one
 * full-screen quad. CollectScreenSpaceShadows does the run: it gets the shader and material,
 * switches the pass keywords to reading the depth map, clears a temporary target to white, narrows
 * drawing to the receivers' rectangle where it can, draws the quad and then switches the keywords
 * to what receivers need. The helpers before it choose the sub-shader from light and projection
 * and compute the rays carried by the quad's corners. The material pointer is kept between calls.
 */
#include "Runtime/Lighting/ScreenSpaceShadows.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraDeviceScopes.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceTypes.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GI/ShadowSplits.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace
{
// Null until CheckCustomRenderPathShader has been given it, as nothing else here sets a material;
// the collection does not draw while it is null.
Material* s_Material = nullptr;

const char kDisabledWarning[] = "Screenspace cascaded shadow map support is disabled in graphics settings";

void ReleaseToPool(RenderTexture* texture)
{
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    if (pool != nullptr && texture != nullptr)
        pool->Release(texture);
}

// Looked up by name each time: the names are registered with the built-in keywords.
int Keyword(const char* name)
{
    return GetShaderKeywordIndex(name);
}

void SetKeyword(ShaderKeywordSet& keywords, int keyword, bool on)
{
    if (on)
        keywords.Enable(keyword);
    else
        keywords.Disable(keyword);
}

bool UseSoftFiltering(int shadowType)
{
    if (shadowType != kShadowTypeSoft)
        return false;
    const BuildSettings* build = GetBuildSettings();
    const QualitySettings* quality = GetQualitySettings();
    if (build == nullptr || quality == nullptr)
        return false;
    return UseSoftScreenSpaceShadows(build->m_HasShadows, build->m_HasSoftShadows, quality->GetCurrent().shadows,
                                     quality->GetCurrentShadowDistance()) &&
           GetGraphicsCaps().hasSoftShadowFiltering;
}

ShaderTagID TagID(const char* name)
{
    return GetShaderTagID(name, std::strlen(name));
}

// Turns the filter tag into a sub-shader index, with 0, the shader's first, as the last resort:
// for hard shadows of an ordinary projection, which have no tag, and for a tag the shader does not
// carry.
int ChooseSubShader(const Shader* shader, bool soft, bool inverseProjection)
{
    if (shader == nullptr)
        return 0;
    const char* filter = ScreenSpaceShadowFilter(soft, inverseProjection);
    if (filter == nullptr)
        return 0;
    const ShaderTagID tag = TagID("ShadowmapFilter");
    int index = shader->FindSubShaderWithTag(tag, TagID(filter));
    // Soft filtering of a custom projection falls back to the soft filter of an ordinary one.
    if (index < 0 && soft && inverseProjection)
        index = shader->FindSubShaderWithTag(tag, TagID(ScreenSpaceShadowFilter(true, false)));
    return index < 0 ? 0 : index;
}

// The view-space rays from the camera to its far plane through the screen's corners, in the
// order (0, 0), (1, 0), (1, 1), (0, 1).
void ComputeCornerRays(const Camera& camera, Vector3f rays[4])
{
    const float far = camera.GetProjectionFar();
    const Matrix4x4f& worldToCamera = camera.GetWorldToCameraMatrix();
    // The same corner order as the quad's positions in CollectScreenSpaceShadows, which pairs ray
    // i with vertex i; change both together.
    const float corners[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
    for (int i = 0; i < 4; ++i)
    {
        const Vector3f world = camera.ViewportToWorldPoint(Vector3f(corners[i][0], corners[i][1], far));
        const Vector3f view = worldToCamera.MultiplyPoint3(world);
        // View-space z is negative ahead of the camera; the flip makes it positive, so with a far
        // plane at 1000 each ray ends in z = 1000.
        rays[i] = Vector3f(view.x, view.y, -view.z);
    }
}
} // namespace

// Projects the eight corners of the bounds and takes their minimum and maximum. This encloses the
// whole box, as a box wholly in front of the camera projects inside the outline of its projected
// corners. The rectangle is written just on success.
bool ScreenSpaceShadowReceiverRect(const Camera& camera, const MinMaxAABB& bounds, int width, int height, RectInt& rect)
{
    if (!bounds.IsValid() || width <= 0 || height <= 0)
        return false;
    const Matrix4x4f& worldToCamera = camera.GetWorldToCameraMatrix();
    const Vector3f& lo = bounds.m_Min;
    const Vector3f& hi = bounds.m_Max;
    float minX = 0, minY = 0, maxX = 0, maxY = 0;
    for (int corner = 0; corner < 8; ++corner)
    {
        // The bits of corner pick low or high per axis: corner 5 (binary 101) is hi.x, lo.y, hi.z.
        const Vector3f world((corner & 1) ? hi.x : lo.x, (corner & 2) ? hi.y : lo.y, (corner & 4) ? hi.z : lo.z);
        // The camera looks down its view space's -z.
        if (-worldToCamera.MultiplyPoint3(world).z <= camera.GetNear())
            return false;
        bool projected = false;
        const Vector3f screen = camera.WorldToScreenPoint(world, &projected);
        if (!projected)
            return false;
        minX = corner == 0 ? screen.x : std::min(minX, screen.x);
        maxX = corner == 0 ? screen.x : std::max(maxX, screen.x);
        minY = corner == 0 ? screen.y : std::min(minY, screen.y);
        maxY = corner == 0 ? screen.y : std::max(maxY, screen.y);
    }
    // Clamping both edges after widening keeps the size from going negative: x from 10.3 to 20.2
    // gives 9 to 22, a width of 13, while bounds wholly left of the screen give 0 to 0, an empty
    // rectangle that still counts as success.
    const int x0 = std::clamp(int(std::floor(minX)) - 1, 0, width);
    const int y0 = std::clamp(int(std::floor(minY)) - 1, 0, height);
    const int x1 = std::clamp(int(std::ceil(maxX)) + 1, 0, width);
    const int y1 = std::clamp(int(std::ceil(maxY)) + 1, 0, height);
    rect = RectInt{x0, y0, x1 - x0, y1 - y0};
    return true;
}

const char* ScreenSpaceShadowFilter(bool soft, bool inverseProjection)
{
    if (soft)
        return inverseProjection ? "PCF_SOFT_FORCE_INV_PROJECTION_IN_PS" : "PCF_SOFT";
    return inverseProjection ? "HardShadow_FORCE_INV_PROJECTION_IN_PS" : nullptr;
}

// A last row of (0, 0, 0, 1) leaves w at 1, as an orthographic matrix does, so an explicit one
// needs no rebuilding; an explicit perspective matrix, with (0, 0, -1, 0), does. The comparison is
// exact, so a slightly different row counts as not affine.
bool ScreenSpaceShadowsNeedInverseProjection(bool projectionImplicit, const float lastRow[4])
{
    return !projectionImplicit &&
           !(lastRow[0] == 0.0f && lastRow[1] == 0.0f && lastRow[2] == 0.0f && lastRow[3] == 1.0f);
}

RenderTexture* CollectScreenSpaceShadows(Camera& camera, const SharedLightData& light, RenderTexture* shadowMap,
                                         int shadowType, int projectionMode, ShaderPassState& passState,
                                         uint32_t renderTargetFlags, const MinMaxAABB* receiverBounds)
{
    (void)light;
    const bool stereo = camera.UsesStereoRendering();
    GraphicsSettings* settings = GetGraphicsSettings();
    Shader* shader = nullptr;
    if (settings != nullptr)
    {
        const BuiltinShaderSettings& builtin = settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows);
        if (builtin.m_Mode != 0)
            shader = CheckCustomRenderPathShader(builtin, s_Material, 1);
        if (builtin.m_Mode == 0)
            shader = nullptr;
    }
    // This exit comes before any keyword changes, so passState stays as the caller set it.
    if (shader == nullptr || s_Material == nullptr || !IsGfxDevicePresent())
    {
        LogMessageOnce(kDisabledWarning, kLogModeWarning);
        if (!stereo)
            ReleaseToPool(shadowMap);
        return nullptr;
    }

    ShaderKeywordSet& keywords = passState.GetKeywords();
    const bool splitSpheres = shadowType != kShadowTypeNone && projectionMode == kShadowProjectionStableFit;
    keywords.Disable(Keyword("SHADOWS_DEPTH"));
    keywords.Disable(Keyword("SHADOWS_SCREEN"));
    keywords.Disable(Keyword("SHADOWS_CUBE"));
    // Off while the mask is drawn, even for a soft light: the softness comes from the sub-shader
    // chosen below, and the keyword is set for the receivers afterwards.
    keywords.Disable(Keyword("SHADOWS_SOFT"));
    SetKeyword(keywords, Keyword("SHADOWS_SPLIT_SPHERES"), splitSpheres);
    keywords.Enable(Keyword("SHADOWS_DEPTH"));

    GfxDevice& device = GetGfxDevice();
    TempRenderTexturePool* pool = GetTempRenderTexturePool();
    // The full size of the current target; an eye's part of a stereo target is not made here,
    // as no stereo device exists.
    RenderTexture* mask = pool != nullptr ? pool->AcquireSimple(-1, -1, 0, 0) : nullptr;
    if (mask != nullptr)
        mask->SetName("Screenspace ShadowMap");
    RenderTexture::SetActive(mask, 0, -1, -1, renderTargetFlags);
    const float white[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // The clear precedes the scissor so that it reaches the whole mask; white means unshadowed,
    // which is what pixels outside the receivers' rectangle keep.
    device.Clear(kGfxClearColor, white, 1.0f, 0);

    // Only the receivers' part of the screen, where the camera's pixels are the mask's.
    bool scissored = false;
    // A scissor already in use is left alone because the end of this function disables the scissor
    // rather than restoring an earlier one.
    if (receiverBounds != nullptr && mask != nullptr && !stereo && !device.IsScissorEnabled())
    {
        // The rectangle is in pixels of the camera's screen, so it fits the mask just when the
        // camera starts at 0, 0 and has the mask's size. A rectangle as large as the mask gains
        // nothing and sets no scissor.
        const Rectf pixels = camera.GetPixelRect();
        const int width = mask->GetWidth();
        const int height = mask->GetHeight();
        RectInt area;
        if (pixels.x == 0.0f && pixels.y == 0.0f && int(pixels.width) == width && int(pixels.height) == height &&
            ScreenSpaceShadowReceiverRect(camera, *receiverBounds, width, height, area) &&
            (area.width < width || area.height < height))
        {
            device.SetScissorRect(area);
            scissored = true;
        }
    }

    {
        DeviceMatricesScope matrices;
        SetFullScreenOrthoProjection(-1.0f, 100.0f);
        s_Material->SetTexture(FastPropertyName::FromName("_ShadowMapTexture"), shadowMap);

        const bool soft = UseSoftFiltering(shadowType);
        const Matrix4x4f& projection = camera.GetProjectionMatrix();
        const float lastRow[4] = {projection.Get(3, 0), projection.Get(3, 1), projection.Get(3, 2),
                                  projection.Get(3, 3)};
        const bool inverse = ScreenSpaceShadowsNeedInverseProjection(camera.IsProjectionImplicit(), lastRow);
        s_Material->SetPass(0, passState, ChooseSubShader(shader, soft, inverse));

        Vector3f rays[4];
        ComputeCornerRays(camera, rays);
        SetFullScreenOrthoProjection(-1.0f, 100.0f);
        const float positions[4][2] = {{0, 0}, {1, 0}, {1, 1}, {0, 1}};
        // Only the channels the collection reads: the device gives a program its vertex inputs
        // in channel order, so a quad of every channel would shift them.
        const int channels =
            (1 << kShaderChannelVertex) | (1 << kShaderChannelTexCoord0) | (1 << kShaderChannelTexCoord1);
        device.BeginImmediate(kPrimitiveQuads, channels);
        for (int i = 0; i < 4; ++i)
        {
            device.SetImmediateTexCoord(0, positions[i][0], positions[i][1], 0.0f);
            device.SetImmediateTexCoord(1, rays[i].x, rays[i].y, rays[i].z);
            device.AddImmediateVertex(positions[i][0], positions[i][1], 0.1f);
        }
        device.EndImmediate();
    }
    if (scissored)
        device.DisableScissor();

    // Released after the quad, which samples it; earlier, the pool could hand the same texture to
    // someone else.
    if (!stereo)
        ReleaseToPool(shadowMap);

    // Follows the light's type alone, so a soft light keeps the keyword even where
    // UseSoftFiltering chose the hard filter.
    SetKeyword(keywords, Keyword("SHADOWS_SOFT"), shadowType == kShadowTypeSoft);
    SetKeyword(keywords, Keyword("SHADOWS_SPLIT_SPHERES"), splitSpheres);
    keywords.Disable(Keyword("SHADOWS_DEPTH"));
    keywords.Disable(Keyword("SHADOWS_CUBE"));
    keywords.Enable(Keyword("SHADOWS_SCREEN"));
    return mask;
}

void CleanupScreenSpaceShadows()
{
    s_Material = nullptr;
}
