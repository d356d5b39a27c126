/*
 * Turns a light's stored settings into the values that shaders, culling and realtime GI read.
 * Validate brings loaded or edited settings into range; Precalc then derives colour, spot terms
 * and area range and hands them, with the matrix's position and z axis, through ComputeShaderData
 * to the shader parameters. Matrices and cookie binding are refreshed by their own calls, so a
 * moved light needs its matrix set before Precalc. The remaining queries judge from baking mask,
 * range and intensity whether a camera draws the light. The realtime-GI input holds a counted
 * reference to a falloff table.
 */
#include "Runtime/GI/SharedLightData.h"

#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>

namespace
{
// A light's contribution below this fraction of its intensity counts as none.
constexpr float kAreaLightCutoff = 0.005f;
constexpr float kPi = 3.14159274f;

// Compares the type itself, so a class derived from Cubemap does not count as one.
bool IsExactlyCubemap(const Texture& texture)
{
    return texture.GetType() == Cubemap::GetTypeStatic();
}

float ClampBelowAtZero(float value)
{
    return value < 0.0f ? 0.0f : value;
}

// Below 0 gives 0, otherwise at most limit.
float ClampToRange(float value, float limit)
{
    return value < 0.0f ? 0.0f : std::min(value, limit);
}
} // namespace

RealtimeGILightInput::RealtimeGILightInput(const RealtimeGILightInput& other) : falloffTable(other.falloffTable)
{
    // The literal 14 must stay equal to the length of words in the header.
    std::copy(other.words, other.words + 14, words);
    if (falloffTable != nullptr)
        falloffTable->AddRef();
}

RealtimeGILightInput::~RealtimeGILightInput()
{
    if (falloffTable != nullptr)
        falloffTable->Release();
}

// Acquire hands over a reference this object now owns, so there is no AddRef here. The old table
// is released after the new one is acquired: if both are the same table, its count cannot drop to
// zero in between.
void RealtimeGILightInput::Attach()
{
    IEnlighten* runtime = GetEnlightenInterface();
    if (runtime == nullptr)
        return;
    LightFalloffTable* table = runtime->AcquireLightFalloffTable();
    if (falloffTable != nullptr)
        falloffTable->Release();
    falloffTable = table;
}

// The pointer is borrowed: it stays good only while this input keeps its reference, and Attach may
// replace the table.
const float* RealtimeGILightInput::GetFalloffTable() const
{
    return falloffTable != nullptr ? falloffTable->values : nullptr;
}

void FillLightFalloffTable(float table[16])
{
    // Distances as fractions of the range, in falling order, so the samples at indices 2 to 14 run
    // from far to near, towards the 1 at index 15.
    static const float kDistances[13] = {0.68138516f, 0.53452247f, 0.44320264f, 0.37796447f, 0.32732683f,
                                         0.2857143f,  0.25f,       0.21821789f, 0.18898223f, 0.1611646f,
                                         0.13363062f, 0.10482848f, 0.07142857f};
    table[0] = 0.0f;
    table[1] = 0.0f;
    for (int i = 0; i < 13; ++i)
        table[i + 2] = ComputeLightAttenuation(kDistances[i] * kDistances[i]);
    table[15] = 1.0f;
}

// Follows 1 / (1 + 25 d² / r²): 1 at the light, 1 / 7.25 (about 0.138) at half the range and 1 /
// 26 (about 0.038) at the full range. Squared ranges are divisors and must be above zero.
void ComputeLightAttenuation4(const float squaredDistances[4], const float squaredRanges[4], float out[4])
{
    for (int i = 0; i < 4; ++i)
        out[i] = 1.0f / (1.0f + 25.0f * squaredDistances[i] / squaredRanges[i]);
}

float ComputeAreaLightRange(float intensity, const Vector2f& areaSize)
{
    // Solves intensity / (1 + x²) = cut-off for x, which is then scaled by half the longer side.
    // Intensity 1 with a 1 by 1 area gives 1 / 0.005 - 1 = 199, a root of about 14.1 and a range
    // of about 7.05.
    const float radicand = std::max(intensity / kAreaLightCutoff - 1.0f, 0.0f);
    return std::sqrt(radicand) * std::max(areaSize.x, areaSize.y) * 0.5f;
}

// With culling mask 0 and intensity 0, IsRenderable answers false until Reset or loading supplies
// real settings.
SharedLightData::SharedLightData(MemoryLabel label)
    : ThreadSharedObject(label), m_Color(1.0f, 1.0f, 1.0f, 1.0f), m_CullingMask(0), m_Type(kLightPoint),
      m_Intensity(0.0f), m_Range(0.0f), m_AreaSize(0.0f, 0.0f), m_SpotAngle(0.0f), m_CookieSize(0.0f),
      m_SpotCotangent(0.0f), m_SpotInvCos(0.0f), m_RenderMode(kLightRenderModeAuto), m_Lightmapping(0),
      m_HasCookie(false), m_DrawHalo(false), m_ColorTemperature(0.0f), m_UseColorTemperature(false),
      m_FinalColor(0.0f, 0.0f, 0.0f, 0.0f), m_AreaRange(0.0f), m_BounceIntensity(0.0f)
{
}

// Members are copied by hand, so a field added to the class must be added here too or the copy
// silently loses its value. The base receives only the label, which keeps the source's reference
// count out of the copy.
SharedLightData::SharedLightData(MemoryLabel label, const SharedLightData& source)
    : ThreadSharedObject(label), m_OwnerInstanceID(source.m_OwnerInstanceID), m_Color(source.m_Color),
      m_CullingMask(source.m_CullingMask), m_Type(source.m_Type), m_Intensity(source.m_Intensity),
      m_Range(source.m_Range), m_AreaSize(source.m_AreaSize), m_SpotAngle(source.m_SpotAngle),
      m_CookieSize(source.m_CookieSize), m_SpotCotangent(source.m_SpotCotangent), m_SpotInvCos(source.m_SpotInvCos),
      m_RenderMode(source.m_RenderMode), m_BakingOutput(source.m_BakingOutput), m_Lightmapping(source.m_Lightmapping),
      m_HasCookie(source.m_HasCookie), m_DrawHalo(source.m_DrawHalo), m_Cookie(source.m_Cookie),
      m_CookieBinding(source.m_CookieBinding), m_ColorTemperature(source.m_ColorTemperature),
      m_UseColorTemperature(source.m_UseColorTemperature), m_Shadows(source.m_Shadows),
      m_ShaderData(source.m_ShaderData), m_FinalColor(source.m_FinalColor), m_AreaRange(source.m_AreaRange),
      m_LightToWorld(source.m_LightToWorld), m_WorldToLight(source.m_WorldToLight),
      m_BounceIntensity(source.m_BounceIntensity), m_RealtimeGIInput(source.m_RealtimeGIInput),
      m_CommandBuffers(source.m_CommandBuffers)
{
}

// Leaves the matrices and m_ShaderData alone, so Precalc has to follow before shaders see these
// defaults.
void SharedLightData::Reset()
{
    m_Shadows = LightShadowSettings();
    m_Color = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    m_CullingMask = 0xFFFFFFFFu;
    m_Type = kLightPoint;
    m_Intensity = 1.0f;
    m_Range = 10.0f;
    m_AreaSize = Vector2f(1.0f, 1.0f);
    m_SpotAngle = 30.0f;
    m_CookieSize = 10.0f;
    // The spot terms of 30 degrees, as Precalc gives them.
    m_SpotCotangent = 3.7320507f;
    m_SpotInvCos = 1.0352762f;
    m_RenderMode = kLightRenderModeAuto;
    m_Lightmapping = kLightmappingRealtime;
    m_HasCookie = false;
    m_DrawHalo = false;
    m_ColorTemperature = 6570.0f;
    m_UseColorTemperature = false;
    m_FinalColor = ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
    // Needs the intensity and area size set above.
    m_AreaRange = ComputeAreaLightRange(m_Intensity, m_AreaSize);
    // Clears the binding though m_Cookie stays; UpdateCookieBinding has to run before the binding
    // names that cookie again.
    m_CookieBinding = LightCookieBinding();
    m_BounceIntensity = 1.0f;
    m_RealtimeGIInput.Attach();
}

// The order matters: the type is settled before the lightmapping mode that depends on it, and the
// range before the shadow near plane's minimum. Derived values are not touched.
void SharedLightData::Validate()
{
    if (Texture* cookie = m_Cookie)
    {
        // Point lights project a cube; every other light a flat image.
        if ((m_Type == kLightPoint) != IsExactlyCubemap(*cookie))
            m_Cookie = PPtr<Texture>();
        else if (m_Type == kLightSpot && cookie->GetGPUWidth() != cookie->GetGPUHeight())
        {
            ErrorStringObject("Spotlight cookies must be square (width and height must be equal)", m_OwnerInstanceID);
            m_Cookie = PPtr<Texture>();
        }
    }

    // An out-of-range type moves to the nearest end: 7 becomes an area light, which the lines
    // below then force to baked, and -1 becomes a spot light.
    m_Type = std::min(std::max(m_Type, int32_t(kLightSpot)), int32_t(kLightArea));
    if (m_Lightmapping != kLightmappingMixed && m_Lightmapping != kLightmappingBaked &&
        m_Lightmapping != kLightmappingRealtime)
        m_Lightmapping = kLightmappingRealtime;
    if (m_Type == kLightArea)
        m_Lightmapping = kLightmappingBaked;

    m_Range = ClampBelowAtZero(m_Range);
    m_Intensity = ClampBelowAtZero(m_Intensity);
    m_AreaSize.x = ClampBelowAtZero(m_AreaSize.x);
    m_AreaSize.y = ClampBelowAtZero(m_AreaSize.y);
    // Keeps the half angle between 0.5 and 89.5 degrees, so Precalc divides by neither a zero sine
    // nor a zero cosine.
    m_SpotAngle = std::max(std::min(m_SpotAngle, 179.0f), 1.0f);
    m_CookieSize = ClampBelowAtZero(m_CookieSize);

    m_Shadows.m_Bias = ClampToRange(m_Shadows.m_Bias, 10.0f);
    m_Shadows.m_NormalBias = ClampToRange(m_Shadows.m_NormalBias, 3.0f);
    // The minimum is 1% of the range but at most 0.1: range 2 gives 0.02, so a near plane of 0.01
    // is raised to 0.02, while range 50 gives 0.1.
    const float minimumNearPlane = std::min(m_Range * 0.01f, 0.1f);
    if (m_Shadows.m_NearPlane < minimumNearPlane)
        m_Shadows.m_NearPlane = minimumNearPlane;
    else
        m_Shadows.m_NearPlane = std::min(m_Shadows.m_NearPlane, 10.0f);
    m_Shadows.m_Strength = ClampToRange(m_Shadows.m_Strength, 1.0f);
    m_BounceIntensity = ClampBelowAtZero(m_BounceIntensity);
}

void SharedLightData::Precalc()
{
    const GraphicsSettings* graphics = GetGraphicsSettings();
    const float intensity = m_Intensity;
    // With linear intensity the colour is converted first and then scaled; otherwise the product
    // is converted, so brightness does not grow in proportion to intensity. For channel 0.5 and
    // intensity 2 the first gives about 0.43, the second 1. The colour temperature counts only in
    // the linear case.
    if (graphics != nullptr && graphics->GetLightsUseLinearIntensity())
    {
        const ColorRGBA filter =
            m_UseColorTemperature ? ColorFromTemperature(m_ColorTemperature) : ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f);
        m_FinalColor = ColorRGBA(
            filter.r * GammaToLinearSpace(m_Color.r) * intensity, filter.g * GammaToLinearSpace(m_Color.g) * intensity,
            filter.b * GammaToLinearSpace(m_Color.b) * intensity, filter.a * m_Color.a * intensity);
    }
    else
    {
        m_FinalColor = ColorRGBA(GammaToLinearSpace(intensity * m_Color.r), GammaToLinearSpace(intensity * m_Color.g),
                                 GammaToLinearSpace(intensity * m_Color.b), intensity * m_Color.a);
    }

    // Half the cone, in radians: 30 degrees gives 15 degrees, about 0.262.
    const float halfAngle = m_SpotAngle * 0.5f / 360.0f * 2.0f * kPi;
    m_SpotCotangent = std::cos(halfAngle) / std::sin(halfAngle);
    m_SpotInvCos = 1.0f / std::cos(halfAngle);

    // Before the shader parameters, whose range is the area range for area lights.
    m_AreaRange = ComputeAreaLightRange(m_Intensity, m_AreaSize);
    // Comes last because it reads the final colour as well as the area range.
    ComputeShaderData(m_ShaderData);
}

void SharedLightData::ComputeShaderData(LightShaderData& out) const
{
    out.type = m_Type;
    const Vector3f position = GetPosition();
    const Vector3f forward = GetForward();
    // The factor for 1 / (1 + factor * d²): range 10 gives 0.25, hence 1 / 26 at distance 10.
    // Range 0 gives 0 instead of a division by zero.
    const float attenuation = m_Range != 0.0f ? 25.0f / (m_Range * m_Range) : 0.0f;
    switch (m_Type)
    {
    case kLightSpot:
        out.position = Vector4f(position.x, position.y, position.z, 1.0f);
        out.direction = Vector4f(forward.x, forward.y, forward.z, 0.0f);
        out.attenuation = attenuation;
        out.spotValue = m_SpotAngle;
        break;
    case kLightDirectional:
        out.position = Vector4f(forward.x, forward.y, forward.z, 0.0f);
        out.direction = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
        // A factor of 0 makes the falloff 1 at any distance.
        out.attenuation = 0.0f;
        out.spotValue = -1.0f;
        break;
    case kLightPoint:
        out.position = Vector4f(position.x, position.y, position.z, 1.0f);
        out.direction = Vector4f(1.0f, 0.0f, 0.0f, 0.0f);
        out.attenuation = attenuation;
        out.spotValue = -1.0f;
        break;
    // Area lights get only type, colour and range; the other fields keep what out held before.
    case kLightArea:
        break;
    default:
        ErrorStringObject("Unsupported light type", m_OwnerInstanceID);
        break;
    }
    out.color = m_FinalColor;
    // The final colour is linear, so a gamma-space project needs it converted back; alpha is left
    // as it is.
    if (GetActiveColorSpace() != kLinearColorSpace)
    {
        out.color.r = LinearToGammaSpace(out.color.r);
        out.color.g = LinearToGammaSpace(out.color.g);
        out.color.b = LinearToGammaSpace(out.color.b);
    }
    out.range = m_Type == kLightArea ? m_AreaRange : m_Range;
}

int32_t SharedLightData::GetShadowResolution() const
{
    if (m_Shadows.m_Resolution != -1)
        return m_Shadows.m_Resolution;
    const QualitySettings* quality = GetQualitySettings();
    return quality != nullptr ? quality->GetCurrent().shadowResolution : 0;
}

uint32_t SharedLightData::GetLightmappingMask() const
{
    if (m_Type == kLightArea)
        return 0x20002u;
    const uint32_t mask = uint32_t(m_BakingOutput.lightmappingMask);
    return mask != 0 ? mask : 0x10001u;
}

// Reads the baking result, not m_Lightmapping: a non-area light set to baked but with mask 0 still
// answers realtime. When several bits are set, realtime wins over baked and baked over mixed, so
// mask 3 is realtime. A mask with none of the three bits also counts as realtime.
LightBakeType SharedLightData::GetBakeType() const
{
    if (m_Type == kLightArea)
        return kLightBakeBaked;
    const uint32_t mask = GetLightmappingMask();
    if ((mask & kLightmappingMaskRealtime) != 0)
        return kLightBakeRealtime;
    if ((mask & kLightmappingMaskBaked) != 0)
        return kLightBakeBaked;
    if ((mask & kLightmappingMaskMixed) != 0)
        return kLightBakeMixed;
    return kLightBakeRealtime;
}

// The limits differ by type: a range of 0.0005 is enough for a point light but not for a spot
// light.
bool SharedLightData::HasUsableExtent() const
{
    if (m_Type == kLightPoint)
        return m_Range >= 1e-8f;
    if (m_Type == kLightSpot)
        return m_Range >= 0.001f && m_SpotAngle >= 0.001f;
    return true;
}

// Mixed lights pass the bake test. Intensity is the raw setting, so a black light of normal
// intensity still counts.
bool SharedLightData::IsRenderable(uint32_t cameraCullingMask) const
{
    if (GetBakeType() == kLightBakeBaked || (cameraCullingMask & m_CullingMask) == 0 || m_Intensity < 0.001f)
        return false;
    return HasUsableExtent();
}

// The shader parameters hold a copy of position and direction, so they stay at the old place until
// Precalc runs again.
void SharedLightData::UpdateTransform(const Transform& transform)
{
    m_LightToWorld = transform.GetUnscaledLocalToWorldMatrix();
    m_WorldToLight = transform.GetUnscaledWorldToLocalMatrix();
}

void SharedLightData::SetLightToWorld(const Matrix4x4f& lightToWorld)
{
    m_LightToWorld = lightToWorld;
    // A matrix that cannot be inverted, such as one with a zero axis, gets an identity inverse, so
    // the result of a failed inversion is never kept.
    if (!InvertAffineMatrix(lightToWorld, m_WorldToLight))
        m_WorldToLight = Matrix4x4f::identity;
}

void SharedLightData::UpdateCookieBinding()
{
    // Reset first, because without a cookie the call below writes only the texture id, and the
    // previous cookie's size and decode values would remain.
    m_CookieBinding = LightCookieBinding();
    DescribeCookieTexture(m_CookieBinding, m_Cookie, false);
}

void SharedLightData::DescribeCookieTexture(LightCookieBinding& out, const Texture* cookie, bool useStored)
{
    if (cookie == nullptr)
    {
        out.textureID = TextureHandle(0);
        return;
    }
    out.textureID = useStored ? cookie->GetStoredTextureID() : cookie->GetTextureID();
    out.dimension = cookie->GetDimension();
    out.secondaryTextureID = cookie->GetSecondaryTextureID();
    out.width = float(useStored ? cookie->GetDataWidth() : cookie->GetGPUWidth());
    out.height = float(useStored ? cookie->GetDataHeight() : cookie->GetGPUHeight());
    // The texture's stored colour space matters only in linear rendering; in gamma rendering 0 is
    // passed.
    const int linearDecode = GetActiveColorSpace() == kLinearColorSpace ? cookie->GetStoredColorSpace() : 0;
    TextureHDRDecodeValues(cookie->GetUsageMode(), linearDecode, out.hdrDecodeValues);
}
