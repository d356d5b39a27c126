/*
 * Makes the decisions around a shadow map and publishes what receivers need to sample it. Size,
 * tiling, colour format, depth setting and sampling mode are computed from the light, the quality
 * values and the device's capabilities. The receiver side writes matrices and vectors into the
 * device's builtin parameter block and switches keywords on the pass state.
 * SetShadowReceiverValues fills world-to-shadow matrix 0 and SetupCascadeShadowParams matrices 1
 * to 3, so a light with several cascades needs both. ClearShadowKeywords undoes the keywords that
 * the two setup functions may have enabled.
 */
#include "Runtime/Lighting/ShadowMaps.h"

#include "Runtime/GI/SharedLightData.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/ShadowCullData.h"
#include "Runtime/Shaders/ShaderPassState.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace
{
// Upper bound on top of the device's own limits, for custom resolutions as well.
constexpr int kLargestShadowMap = 8192;
constexpr float kLowVideoMemoryMB = 480.0f;

// Rounds up: 1000 gives 1024, and 1024 stays. Zero or less gives 0, which the caller lifts to its
// minimum, and stopping at 1 << 30 keeps the shift from overflowing.
int NextPowerOfTwo(int value)
{
    if (value <= 0)
        return 0;
    int power = 1;
    while (power < value && power < (1 << 30))
        power <<= 1;
    return power;
}

int BuiltinVector(const char* name)
{
    int index = -1;
    FindBuiltinVectorParam(name, &index);
    return index;
}

int BuiltinMatrix(const char* name)
{
    int index = -1;
    FindBuiltinMatrixParam(name, &index);
    return index;
}

void StoreVector(BuiltinShaderParams& block, int index, const Vector4f& value)
{
    // A name that did not resolve keeps its index at -1, so its value is dropped here without
    // marking the block dirty.
    if (index < 0 || index >= kBuiltinVectorCount)
        return;
    block.vectors[index] = value;
    block.dirty = true;
}

void StoreMatrix(BuiltinShaderParams& block, int index, const Matrix4x4f& value)
{
    if (index < 0 || index >= kBuiltinMatrixCount)
        return;
    block.matrices[index] = value;
    block.dirty = true;
}

// Writes the off state too, so a keyword left on by an earlier light does not survive.
void SetKeyword(ShaderPassState& passState, int keyword, bool on)
{
    if (on)
        passState.GetKeywords().Enable(keyword);
    else
        passState.GetKeywords().Disable(keyword);
}

// Length of the first three entries of column 0, a measure of how strongly the matrix scales world
// distances. Only ratios between cascades are taken from it.
float ColumnLength(const Matrix4x4f& m)
{
    return std::sqrt(m.Get(0, 0) * m.Get(0, 0) + m.Get(1, 0) * m.Get(1, 0) + m.Get(2, 0) * m.Get(2, 0));
}

bool RendersRenderTexture(const GraphicsCaps& caps, int format)
{
    // The range is tested first so that an unknown format never indexes the table.
    return format >= 0 && format < GraphicsCaps::kRenderTextureFormatCount && caps.supportsRenderTextureFormat[format];
}
} // namespace

// A custom resolution lifts the limits that depend on video memory and quality, but not those of
// the device. Point lights are held to the cube map limit, the others to the render target limit.
int MaxShadowMapSize(int lightType, int customResolution, int resolutionShift)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    const int maxTarget = std::min<int>(int(caps.maxRenderTextureSize), kLargestShadowMap);
    const int maxCube = std::min<int>(int(caps.maxCubemapSize), kLargestShadowMap);
    const bool custom = customResolution > 0;
    const bool lowMemory = caps.videoMemoryMB < kLowVideoMemoryMB;
    switch (lightType)
    {
    case kLightSpot:
        return custom ? maxTarget : std::min(lowMemory ? 1024 : 2048, maxTarget);
    case kLightDirectional:
        if (custom)
            return maxTarget;
        if (lowMemory)
            return std::min(resolutionShift == 0 ? 2048 : 1024, maxTarget);
        // Only an unshifted resolution earns the larger limit: 4096 at shift 0, 2048 at any other,
        // each halved on low memory by the lines above.
        return std::min(resolutionShift == 0 ? 4096 : 2048, maxTarget);
    case kLightPoint:
        return custom ? maxCube : std::min(lowMemory ? 512 : 1024, maxCube);
    default:
        return kLargestShadowMap;
    }
}

int CalculateShadowMapSize(const Vector2f& viewportPixels, int lightType, const Vector2f& screenExtent,
                           int resolutionShift, int customResolution)
{
    // Keeps the shift valid for the operator and the limit lookup alike.
    const int shift = std::clamp(resolutionShift, 0, 3);
    // The light's larger side in pixels: an extent of 0.5 by 0.5 on a 1920 by 1080 viewport gives
    // 960.
    const float extent = std::max(screenExtent.x * viewportPixels.x, screenExtent.y * viewportPixels.y);
    int size = 128;
    int minimum = 0;
    switch (lightType)
    {
    case kLightSpot:
        // The shift binds tighter than the conditional, so it reduces only the automatic size and
        // leaves a custom one whole. An extent of 960 doubles to 1920, rounds up to 2048, and a
        // shift of 1 makes it 1024.
        size = customResolution > 0 ? NextPowerOfTwo(customResolution) : NextPowerOfTwo(int(2.0f * extent)) >> shift;
        minimum = 16;
        break;
    case kLightDirectional:
    {
        // A directional light covers the whole view, so its size follows the viewport's longer
        // side and ignores the screen extent.
        const int longest = int(std::max(viewportPixels.x, viewportPixels.y));
        // For 1920 pixels, 7296 rounds up to 8192; a shift of 2 leaves 2048.
        size = customResolution > 0 ? NextPowerOfTwo(customResolution)
                                    : NextPowerOfTwo(int(3.8f * float(longest))) >> shift;
        minimum = 32;
        break;
    }
    case kLightPoint:
        size = customResolution > 0 ? NextPowerOfTwo(customResolution) : NextPowerOfTwo(int(extent)) >> shift;
        minimum = 16;
        break;
    default:
        break;
    }
    // Lifts a light of almost no extent, whose size may have come out as 0. The device limit is
    // applied afterwards and therefore wins over the minimum.
    size = std::max(size, minimum);
    return std::min(size, MaxShadowMapSize(lightType, customResolution, shift));
}

int ShadowMapHeightForCascades(int size, int cascadeCount)
{
    // Two cascades sit side by side, so halving the height keeps their tiles square: a 2048 map
    // becomes 2048 by 1024 with two tiles of 1024.
    return cascadeCount == 2 ? size / 2 : size;
}

ShadowMapTileLayout ComputeShadowMapTileLayout(int width, int height, int cascadeCount)
{
    // Counts other than 2 and 4 keep the layout's default columns and rows. Four cascades in a
    // 4096 square map get tiles of 2048.
    ShadowMapTileLayout layout;
    if (cascadeCount == 4)
        layout.columns = layout.rows = 2;
    else if (cascadeCount == 2)
        layout.columns = 2;
    layout.tileWidth = width / layout.columns;
    layout.tileHeight = height / layout.rows;
    return layout;
}

int ChooseShadowMapColorFormat(int lightType, const GraphicsCaps& caps)
{
    if (lightType == kLightPoint)
    {
        // Devices flagged for ARGB32 do not fall back to the float formats below; -1 tells the
        // caller that no cube map can be rendered.
        if (caps.pointShadowsInARGB32)
            return RendersRenderTexture(caps, kRTFormatARGB32) ? int(kRTFormatARGB32) : -1;
        // In order of preference; the first format the device can render to is taken.
        for (int format : {int(kRTFormatRFloat), int(kRTFormatRGFloat), int(kRTFormatRHalf)})
            if (RendersRenderTexture(caps, format))
                return format;
        return -1;
    }
    return caps.hasNativeShadowMaps ? int(kRTFormatShadowMap) : int(kRTFormatDepth);
}

bool UsesShadowComparison(int colorFormat, int shadowType, bool cascadedShadowMaps, const GraphicsCaps& caps)
{
    // Raw sampling remains for hard shadows without cascades, unless the device forces comparison,
    // and for maps that are not in the native shadow format.
    return colorFormat == kRTFormatShadowMap &&
           (caps.forcesShadowComparisonSampling || cascadedShadowMaps || shadowType == kShadowTypeSoft);
}

int ShadowMapDepthSetting(int requested, int rendererKind)
{
    // Only desktop-class device kinds honour a 32-bit request; the mobile devices always take
    // their one shadow depth format.
    switch (rendererKind)
    {
    case 2:
    case 13:
    case 18:
    case 22:
        return requested;
    default:
        return 1;
    }
}

bool AreShadowsEnabled(bool checkDistance)
{
    const BuildSettings* build = GetBuildSettings();
    if (build == nullptr || !build->m_HasShadows)
        return false;
    const GraphicsCaps& caps = GetGraphicsCaps();
    if (!caps.shadowFlagA || !caps.shadowFlagB || !caps.hasShadowComparison)
        return false;
    const QualitySetting& quality = GetCurrentQualityOrDefaults();
    if (quality.shadows == 0)
        return false;
    // With checkDistance false, a shadow distance of zero does not count as shadows being off.
    return quality.shadowDistance > 0.0f || !checkDistance;
}

bool UseSoftScreenSpaceShadows(bool flagA, bool flagB, int qualityShadows, float shadowDistance)
{
    // DirectionalNormalBias tests the same device veto, quality level and distance, so a change
    // here needs the same change there to keep bias and filter matched.
    return flagA && flagB && !GetGraphicsCaps().rulesOutSoftShadows && qualityShadows > 1 && shadowDistance > 0.0f;
}

void SetupCascadeShadowParams(GfxDevice& device, const Matrix4x4f worldToShadow[4], const float splitDistances[5],
                              const Vector4f splitSpheres[4], int cascadeCount, ShaderPassState& passState)
{
    static const int worldToShadowSlots[3] = {BuiltinMatrix("virel_WorldToShadow1"),
                                              BuiltinMatrix("virel_WorldToShadow2"),
                                              BuiltinMatrix("virel_WorldToShadow3")};
    static const int splitsNear = BuiltinVector("_LightSplitsNear");
    static const int splitsFar = BuiltinVector("_LightSplitsFar");
    static const int sphereSlots[4] = {
        BuiltinVector("virel_ShadowSplitSpheres0"), BuiltinVector("virel_ShadowSplitSpheres1"),
        BuiltinVector("virel_ShadowSplitSpheres2"), BuiltinVector("virel_ShadowSplitSpheres3")};
    static const int sqRadii = BuiltinVector("virel_ShadowSplitSqRadii");
    static const int cascadeScales = BuiltinVector("virel_ShadowCascadeScales");
    static const int singleCascade = GetShaderKeywordIndex("SHADOWS_SINGLE_CASCADE");

    BuiltinShaderParams& block = device.GetBuiltinParams();
    // Matrix 0 is skipped because SetShadowReceiverValues stores it.
    for (int i = 0; i < 3; ++i)
        StoreMatrix(block, worldToShadowSlots[i], worldToShadow[i + 1]);
    // Five distances form four near and far pairs: 0.3, 5, 15, 40, 100 give nears 0.3, 5, 15, 40
    // and, one entry further on, fars 5, 15, 40, 100.
    StoreVector(block, splitsNear,
                Vector4f(splitDistances[0], splitDistances[1], splitDistances[2], splitDistances[3]));
    StoreVector(block, splitsFar, Vector4f(splitDistances[1], splitDistances[2], splitDistances[3], splitDistances[4]));
    for (int i = 0; i < 4; ++i)
        StoreVector(block, sphereSlots[i], splitSpheres[i]);
    // The w values are passed on without squaring, so the caller must already have put them in the
    // form the shaders expect.
    StoreVector(block, sqRadii, Vector4f(splitSpheres[0].w, splitSpheres[1].w, splitSpheres[2].w, splitSpheres[3].w));
    // How much larger each cascade's texels are than the first's, for receivers that scale their
    // filter by cascade.
    const float first = ColumnLength(worldToShadow[0]) + 1e-6f;
    float scales[4] = {1.0f, 1.0f, 1.0f, 1.0f};
    // Column lengths of 0.1 and 0.025 give a scale of about 4. The small addend keeps the division
    // finite when a cascade's matrix is all zeros.
    for (int i = 1; i < 4; ++i)
        scales[i] = first / (ColumnLength(worldToShadow[i]) + 1e-6f);
    StoreVector(block, cascadeScales, Vector4f(scales[0], scales[1], scales[2], scales[3]));
    // Set on each call, so two or more cascades also switch off what a previous light enabled.
    SetKeyword(passState, singleCascade, cascadeCount < 2);
}

void SetShadowReceiverValues(GfxDevice& device, const ShadowReceiverValues& values)
{
    static const int worldToShadow = BuiltinMatrix("virel_WorldToShadow0");
    static const int offsets[4] = {BuiltinVector("_ShadowOffsets0"), BuiltinVector("_ShadowOffsets1"),
                                   BuiltinVector("_ShadowOffsets2"), BuiltinVector("_ShadowOffsets3")};
    static const int lightShadowData = BuiltinVector("_LightShadowData");
    static const int fadeCenter = BuiltinVector("virel_ShadowFadeCenterAndType");
    static const int positionRange = BuiltinVector("_LightPositionRange");
    BuiltinShaderParams& block = device.GetBuiltinParams();
    StoreMatrix(block, worldToShadow, values.worldToShadow);
    // Half a texel in texture coordinates, about 0.000244 for a width of 2048. The four offsets
    // take its sign combinations, and a size of zero is treated as 1 to avoid dividing by it.
    const float x = 0.5f / float(std::max(values.width, 1)), y = 0.5f / float(std::max(values.height, 1));
    StoreVector(block, offsets[0], Vector4f(-x, -y, 0.0f, 0.0f));
    StoreVector(block, offsets[1], Vector4f(x, -y, 0.0f, 0.0f));
    StoreVector(block, offsets[2], Vector4f(-x, y, 0.0f, 0.0f));
    StoreVector(block, offsets[3], Vector4f(x, y, 0.0f, 0.0f));
    StoreVector(block, lightShadowData, values.lightShadowData);
    StoreVector(block, fadeCenter, values.fadeCenterAndType);
    // Other light types leave the slot as it was, so its contents are meaningful only for a point
    // light.
    if (values.lightType == kLightPoint)
        StoreVector(block, positionRange, values.positionRange);
}

// A positive fadeEnd requires a shadowDistance above zero, as both it and the fade length derived
// from it are divisors.
Vector4f ComputeLightShadowData(float cameraFarClip, float strength, float shadowDistance, float fadeEnd)
{
    if (fadeEnd > 0.0f)
    {
        const float fadeLength = 0.2f * shadowDistance;
        // z and w form a linear ramp over distance. With a shadow distance and fade end of 50, the
        // fade length is 10, z is 0.1 and w is -4, so the ramp is 0 at 40 and 1 at 50.
        return Vector4f(1.0f - strength, cameraFarClip / shadowDistance, 1.0f / fadeLength,
                        -(fadeEnd - fadeLength) / fadeLength);
    }
    // Without a fade end, z of 0 makes the ramp a constant 1 at any distance.
    return Vector4f(1.0f - strength, std::numeric_limits<float>::infinity(), 0.0f, 1.0f);
}

void GetShadowFadeCenterAndType(const ShadowCullData& data, Vector4f& centerAndType, float& distance, float& radius)
{
    const Vector3f& c = data.shadowCullCenter;
    // w marks sphere culling, and the radius below follows it: the cull sphere's own radius when
    // set, otherwise the shadow distance.
    centerAndType = Vector4f(c.x, c.y, c.z, data.useSphereCulling ? 1.0f : 0.0f);
    distance = data.shadowDistance;
    radius = data.useSphereCulling ? data.shadowCullRadius : data.shadowDistance;
}

void SetShadowKeywords(ShaderPassState& passState, int lightType, int shadowType, int projectionMode, bool screenSpace,
                       bool softAllowed)
{
    static const int soft = GetShaderKeywordIndex("SHADOWS_SOFT");
    static const int splitSpheres = GetShaderKeywordIndex("SHADOWS_SPLIT_SPHERES");
    static const int depth = GetShaderKeywordIndex("SHADOWS_DEPTH");
    static const int screen = GetShaderKeywordIndex("SHADOWS_SCREEN");
    static const int cube = GetShaderKeywordIndex("SHADOWS_CUBE");
    SetKeyword(passState, soft, shadowType == kShadowTypeSoft && softAllowed);
    SetKeyword(passState, splitSpheres,
               projectionMode == 1 && shadowType != kShadowTypeNone && lightType == kLightDirectional);
    // Exactly one of depth, screen and cube ends up enabled: screen space wins, then point lights
    // take cube and the rest take depth.
    SetKeyword(passState, depth, !screenSpace && lightType != kLightPoint);
    SetKeyword(passState, screen, screenSpace);
    SetKeyword(passState, cube, !screenSpace && lightType == kLightPoint);
}

void ClearShadowKeywords(ShaderPassState& passState)
{
    // Includes the single-cascade keyword that SetupCascadeShadowParams sets. A shadow keyword
    // added to either setup function belongs in this list too, or it stays on for later draws.
    static const int keywords[] = {
        GetShaderKeywordIndex("SHADOWS_SOFT"),  GetShaderKeywordIndex("SHADOWS_SPLIT_SPHERES"),
        GetShaderKeywordIndex("SHADOWS_DEPTH"), GetShaderKeywordIndex("SHADOWS_SCREEN"),
        GetShaderKeywordIndex("SHADOWS_CUBE"),  GetShaderKeywordIndex("SHADOWS_SINGLE_CASCADE")};
    for (int keyword : keywords)
        passState.GetKeywords().Disable(keyword);
}
