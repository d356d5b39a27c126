#pragma once
// SharedLightData: the reference-counted record that holds a light's settings and the values
// derived from them (linear colour, spot terms, the shader light parameters, the area range, the
// light's matrices and its cookie binding). The light that owns it writes it on the main thread
// while it holds the only reference; culling and render jobs read the records they hold a
// reference to (the visible lights of a camera), on any thread, and never write them.
//
// Construction sets what the light's stored form does not (the label, one reference, the shadow
// settings, the shader parameters' starting values, identity matrices); Reset then sets the
// defaults of every stored setting. Validate corrects what was loaded or edited: every invalid
// value is corrected silently except a spot light's non-square cookie, which is logged with the
// owner's instance id and dropped. Precalc recomputes the derived values after any change.

#include "Runtime/Renderers/RenderEventCommandBuffers.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Texture;
class Transform;

enum LightType : int32_t
{
    kLightSpot = 0,
    kLightDirectional = 1,
    kLightPoint = 2,
    kLightArea = 3,
    kLightTypeCount = 4,
};

enum LightRenderMode : int32_t
{
    kLightRenderModeAuto = 0,
    kLightRenderModeImportant = 1,
    kLightRenderModeNotImportant = 2,
};

// What GetBakeType answers.
enum LightBakeType : int32_t
{
    kLightBakeRealtime = 0,
    kLightBakeMixed = 1,
    kLightBakeBaked = 2,
};

// The values of "m_Lightmapping".
enum LightmappingMode : int32_t
{
    kLightmappingMixed = 1,
    kLightmappingBaked = 2,
    kLightmappingRealtime = 4,
};

// Bits of GetLightmappingMask.
enum : uint32_t
{
    kLightmappingMaskRealtime = 1u << 0,
    kLightmappingMaskBaked = 1u << 1,
    kLightmappingMaskMixed = 1u << 2,
    kLightmappingMaskShadowMaskChannel = 1u << 3,
};

// "m_Shadows".
struct LightShadowSettings
{
    // 0: no shadows.
    int32_t m_Type = 0;
    // -1: the current quality level's shadow resolution.
    int32_t m_Resolution = -1;
    int32_t m_CustomResolution = -1;
    float m_Strength = 1.0f;
    float m_Bias = 0.05f;
    float m_NormalBias = 0.4f;
    float m_NearPlane = 0.2f;
};

// "m_BakingOutput": written by the light baking, never by the runtime.
struct LightBakingOutput
{
    int32_t probeOcclusionLightIndex = -1;
    int32_t occlusionMaskChannel = -1;
    int32_t lightmappingMask = 0;
};

// The light as shaders see it: by type (ComputeShaderData) a position (w 1) or, for directional
// lights, the direction towards which it shines (w 0), the spot axis, the colour, the range, the
// attenuation factor and the spot value (the spot angle, -1 for other lights).
struct LightShaderData
{
    Vector4f position = Vector4f(0.0f, 0.0f, 0.0f, 1.0f);
    Vector4f direction = Vector4f(0.0f, 0.0f, 1.0f, 1.0f);
    ColorRGBA color = ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
    float range = 0.0f;
    float attenuation = 0.0f;
    float spotValue = 0.0f;
    int32_t type = kLightDirectional;
};

// What shaders need of the cookie texture; textureID 0 without a cookie.
struct LightCookieBinding
{
    TextureHandle textureID = TextureHandle(0);
    int32_t dimension = 0;
    int32_t secondaryTextureID = 0;
    float width = 0.0f;
    float height = 0.0f;
    float hdrDecodeValues[4] = {1.0f, 1.0f, 0.0f, 0.0f};
};

// The area range of an area light: how far a light of that intensity and size reaches before
// its contribution falls below the cut-off. An intensity below the cut-off reaches nowhere (0),
// rather than giving the square root of a negative number.
float ComputeAreaLightRange(float intensity, const Vector2f& areaSize);

class LightFalloffTable;

// What the realtime-GI runtime keeps of a light: its light input words, and a counted reference to
// the runtime's falloff table. Copies take their own reference; destruction drops it.
struct RealtimeGILightInput
{
    RealtimeGILightInput() = default;
    RealtimeGILightInput(const RealtimeGILightInput& other);
    RealtimeGILightInput& operator=(const RealtimeGILightInput& other) = delete;
    ~RealtimeGILightInput();

    // Takes a reference to the runtime's table in place of the one held; without a runtime the
    // held one stays.
    void Attach();
    // The sixteen samples of the held table, or null without one.
    const float* GetFalloffTable() const;

    uint32_t words[14] = {};
    LightFalloffTable* falloffTable = nullptr;
};

// The falloff table's samples, as the realtime-GI runtime builds them: 0 for the first two, 1
// for the last, and the light attenuation at the squares of fixed distances between.
void FillLightFalloffTable(float table[16]);
// The attenuation without the fade of four squared distances over their squared ranges.
void ComputeLightAttenuation4(const float squaredDistances[4], const float squaredRanges[4], float out[4]);

class SharedLightData : public ThreadSharedObject
{
public:
    typedef LightFalloffTable VirelInputLightFalloffTable;

    explicit SharedLightData(MemoryLabel label);
    // A copy of every setting and cached value holding one reference, for a light that writes
    // while jobs still read the record it copies.
    SharedLightData(MemoryLabel label, const SharedLightData& source);

    // The defaults of every stored setting; the baking output and the cookie are kept.
    void Reset();
    // Corrects loaded or edited settings; see the header's comment.
    void Validate();
    // Final colour, spot terms, area range and shader parameters from the settings and matrices.
    void Precalc();

    // m_Shadows.m_Resolution, or the current quality level's shadow resolution for -1 (0 while
    // no quality settings are loaded).
    int32_t GetShadowResolution() const;
    // Area lights: baked into lightmaps (0x20002); otherwise the baking output's mask, or
    // realtime (0x10001) when the light was never baked.
    uint32_t GetLightmappingMask() const;
    LightBakeType GetBakeType() const;
    // Whether the light reaches anywhere: point lights need a range, spot lights a range and a
    // cone; other types always do.
    bool HasUsableExtent() const;
    // Whether a camera of that culling mask is lit by it in real time: not baked, sharing a
    // mask bit, bright enough and of usable extent.
    bool IsRenderable(uint32_t cameraCullingMask) const;

    // The light's matrices from its transform, without scale.
    void UpdateTransform(const Transform& transform);
    // The same from an unscaled light-to-world matrix (rotation and position).
    void SetLightToWorld(const Matrix4x4f& lightToWorld);
    Vector3f GetPosition() const { return m_LightToWorld.GetPosition(); }
    // The direction the light shines along: the light-to-world matrix's z axis.
    Vector3f GetForward() const { return m_LightToWorld.GetAxisZ(); }

    // The cookie's binding, or texture id 0 when the cookie does not resolve.
    void UpdateCookieBinding();
    // The binding of a texture (textureID 0 for none): with useStored, the texture's stored id and
    // data size, else its current id and GPU size.
    static void DescribeCookieTexture(LightCookieBinding& out, const Texture* texture, bool useStored);

    // The shader parameters by light type; an unknown type is logged and leaves them unchanged.
    void ComputeShaderData(LightShaderData& out) const;

    int32_t m_OwnerInstanceID = 0;
    ColorRGBA m_Color;
    uint32_t m_CullingMask;
    int32_t m_Type;
    float m_Intensity;
    float m_Range;
    Vector2f m_AreaSize;
    // The full cone, in degrees.
    float m_SpotAngle;
    float m_CookieSize;
    // Of half the spot angle: cotangent and 1 / cosine.
    float m_SpotCotangent;
    float m_SpotInvCos;
    int32_t m_RenderMode;
    LightBakingOutput m_BakingOutput;
    int32_t m_Lightmapping;
    bool m_HasCookie;
    bool m_DrawHalo;
    PPtr<Texture> m_Cookie;
    LightCookieBinding m_CookieBinding;
    float m_ColorTemperature;
    bool m_UseColorTemperature;
    LightShadowSettings m_Shadows;
    LightShaderData m_ShaderData;
    ColorRGBA m_FinalColor;
    float m_AreaRange;
    Matrix4x4f m_LightToWorld = Matrix4x4f::identity;
    Matrix4x4f m_WorldToLight = Matrix4x4f::identity;
    float m_BounceIntensity;
    RealtimeGILightInput m_RealtimeGIInput;
    // The command buffers of the light's six events. A copy takes over the very buffers and
    // leaves the record it copies private duplicates, hence mutable.
    static constexpr int kLightEventCount = 6;
    mutable RenderEventCommandBuffers m_CommandBuffers{kLightEventCount};

protected:
    ~SharedLightData() override = default;
};
