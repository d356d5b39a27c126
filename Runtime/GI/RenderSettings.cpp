/*
 * Keeps a scene's fog, ambient, halo and reflection values and turns them into what shaders read.
 * Data comes in through Transfer, which upgrades older stored forms, and ApplySettings then
 * derives the effective ambient probe and indirect specular colour and writes fog, halo and
 * neutral light values to global state. The ambient colours take a separate path: SetupAmbient
 * uploads them, along with the specular colour that ApplySettings must have computed first. Device
 * vectors go through one cached slot table, while textures, keywords and other properties go to
 * the global pass state. Writes are skipped when their target, the device or the pass state, does
 * not exist yet.
 */
#include "Runtime/GI/RenderSettings.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/Texture2D.h"

#include <cmath>

VIREL_IMPLEMENT_OBJECT_CLASS(RenderSettings, "", RenderSettings::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(RenderSettings)

namespace
{
const char kSoftCookieName[] = "Soft.psd";

bool IsLinearProject()
{
    return GetActiveColorSpace() == kLinearColorSpace;
}

// Only red, green and blue go through the curve; alpha is not a light amount and passes through
// unchanged.
ColorRGBA GammaToLinearRGB(const ColorRGBA& color)
{
    return ColorRGBA(GammaToLinearSpace(color.r), GammaToLinearSpace(color.g), GammaToLinearSpace(color.b), color.a);
}

// Colours are kept as authored (gamma); shaders of a linear project read them linear.
ColorRGBA ToActiveColorSpace(const ColorRGBA& color)
{
    return IsLinearProject() ? GammaToLinearRGB(color) : color;
}

// Alpha is scaled with the rest, so an opaque colour scaled by 0.5 ends with alpha 0.5.
ColorRGBA Scaled(const ColorRGBA& color, float scale)
{
    return ColorRGBA(color.r * scale, color.g * scale, color.b * scale, color.a * scale);
}

// Channels may come out negative, and UpdateAmbientProbe relies on that to darken a direction
// below its base colour. Alpha is subtracted too, so two opaque colours give alpha 0.
ColorRGBA DifferenceRGB(const ColorRGBA& a, const ColorRGBA& b)
{
    return ColorRGBA(a.r - b.r, a.g - b.g, a.b - b.b, a.a - b.a);
}

// The built-in vectors these settings write, looked up once.
struct BuiltinSlots
{
    // These values index both kNames and the vector array, so a new entry must take the same
    // position in the enum and in the name list, ahead of kVectorCount.
    enum Vector
    {
        kLightModelAmbient,
        kAmbientSky,
        kAmbientEquator,
        kAmbientGround,
        kIndirectSpecColor,
        kShadowColor,
        kFogStart,
        kFogEnd,
        kFogDensity,
        kFogColor,
        kFogParams,
        kVectorCount
    };
    int vector[kVectorCount];

    BuiltinSlots()
    {
        static const char* const kNames[kVectorCount] = {
            "glstate_lightmodel_ambient", "virel_AmbientSky",  "virel_AmbientEquator", "virel_AmbientGround",
            "virel_IndirectSpecColor",    "virel_ShadowColor", "virel_FogStart",       "virel_FogEnd",
            "virel_FogDensity",           "virel_FogColor",    "virel_FogParams"};
        for (int i = 0; i < kVectorCount; ++i)
        {
            // -1 marks a name without a slot; SetBuiltinVector skips negative slots instead of
            // indexing the block with them.
            vector[i] = -1;
            FindBuiltinVectorParam(kNames[i], &vector[i]);
        }
    }
};

const BuiltinSlots& Slots()
{
    // Built on the first call rather than at program start; SetBuiltinVector gets here only after
    // it has found a device.
    static const BuiltinSlots slots;
    return slots;
}

// Without a device the value is dropped, not queued, so it has to be written again once a device
// exists. The block is marked dirty even when the name has no slot.
void SetBuiltinVector(BuiltinSlots::Vector which, const Vector4f& value)
{
    if (!IsGfxDevicePresent())
        return;
    BuiltinShaderParams& block = GetGfxDevice().GetBuiltinParams();
    block.dirty = true;
    const int slot = Slots().vector[which];
    if (slot >= 0)
        block.vectors[slot] = value;
}

void SetBuiltinColor(BuiltinSlots::Vector which, const ColorRGBA& color)
{
    SetBuiltinVector(which, Vector4f(color.r, color.g, color.b, color.a));
}

// A property id, asked for once the names have started (-1 before).
int32_t PropertyID(const char* name)
{
    return FastPropertyName::FromName(name);
}

void SetGlobalVector(ShaderPropertySheet& sheet, const char* name, const Vector4f& value)
{
    sheet.SetVector(PropertyID(name), value.GetPtr(), 0);
}

// Gives the id of the built-in cookie, or 0 when there is no resource table or no such texture.
// With false it asks the table for the id alone, which is enough for Reset; with true it looks up
// the object itself and takes the id from that, as ApplySettings does when the current reference
// does not resolve.
int32_t BuiltinSoftCookieID(bool reportMissing)
{
    const BuiltinResourceTable* table = GetBuiltinResourceTable();
    if (table == nullptr)
        return 0;
    if (!reportMissing)
        return table->FindInstanceId(Texture2D::GetTypeStatic(), kSoftCookieName);
    const Object* cookie = table->Find(Texture2D::GetTypeStatic(), kSoftCookieName);
    return cookie != nullptr ? cookie->GetInstanceID() : 0;
}

// Every light value the render loops set per light goes back to neutral, so that nothing drawn
// before the loops set a light reads one left from another scene.
void ResetPerLightGlobals()
{
    ShaderPassState* global = GetGlobalShaderPassState();
    if (global == nullptr)
        return;
    SetPassStateTexture(GetBuiltinAttenuationTexture(), PropertyID("_LightTextureB0"), *global);
    // White is neutral for a texture that is multiplied in, so one lookup serves both the light
    // texture and the shadow map.
    Texture* white = FindBuiltinTexture("VirelWhite");
    SetPassStateTexture(white, PropertyID("_LightTexture0"), *global);
    SetPassStateTexture(white, PropertyID("_ShadowMapTexture"), *global);
    ShaderPropertySheet& sheet = global->GetProperties();
    sheet.SetFloat(PropertyID("_LightAsQuad"), 0, 0.0f);
    SetGlobalVector(sheet, "_LightPos", Vector4f(0.0f, 0.0f, 0.0f, 1.0f));
    SetGlobalVector(sheet, "_LightDir", Vector4f(0.0f, 0.0f, 1.0f, 0.0f));
    // A black light colour adds nothing, whatever position and direction the two vectors above
    // hold.
    SetGlobalVector(sheet, "_LightColor", Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    SetGlobalVector(sheet, "virel_Lightmap_HDR", Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    SetGlobalVector(sheet, "virel_DynamicLightmap_HDR", Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
}
} // namespace

// Every use below tests its slot for null before calling, so these settings also work while the
// lights or the reflection probes have installed nothing.
VIREL_DEFINE_HOOK_TABLE(RenderSettingsLightHooks, kHookTableRequired, VIREL_HOOK_SLOT(findSunLight),
                        VIREL_HOOK_SLOT(getLightData), VIREL_HOOK_SLOT(refreshLightHalosAndFlares))
VIREL_DEFINE_HOOK_TABLE(RenderSettingsReflectionHooks, kHookTableRequired, VIREL_HOOK_SLOT(setDefaultReflection))

RenderSettings::RenderSettings(MemoryLabel label, ObjectCreationMode mode) : LevelGameManager(label, mode)
{
    // Reset leaves both probes alone, so they have to be zeroed here or they would start with
    // undefined contents.
    m_AmbientProbe.SetZero();
    m_EffectiveAmbientProbe.SetZero();
    m_Fog = false;
    m_FogMode = kFogExponentialSquared;
    m_AmbientIntensity = 1.0f;
    m_AmbientMode = kAmbientSkybox;
    m_HaloStrength = m_FlareStrength = m_FlareFadeSpeed = 0.0f;
    m_LinearFogStart = m_LinearFogEnd = m_FogDensity = 0.0f;
    m_ReflectionIntensity = 1.0f;
    m_DefaultReflectionMode = 0;
    m_DefaultReflectionResolution = 128;
    m_ReflectionBounces = 1;
    m_IndirectSpecularColor = ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
    // The qualified name states which Reset runs: during construction a virtual call would not
    // reach a derived override anyway.
    RenderSettings::Reset();
}

RenderSettings::~RenderSettings() = default;

void RenderSettings::InitializeClass()
{
    // The first rename leads data stored as "m_Ambient" to "m_AmbientLight", the name
    // TransferOlderVersions asks for in version 1 data. The second leads straight to a field that
    // Transfer still reads.
    RegisterFieldRename("RenderSettings", "m_Ambient", "m_AmbientLight");
    RegisterFieldRename("RenderSettings", "m_AmbientSkyboxAmount", "m_AmbientIntensity");
    GetGlobalCallbackTable().activeSceneChanged.Register(&RenderSettings::OnActiveSceneChanged);
}

void RenderSettings::CleanupClass()
{
    // Must pass the same function that InitializeClass registered, so that the callback does not
    // outlive the class.
    GetGlobalCallbackTable().activeSceneChanged.Unregister(&RenderSettings::OnActiveSceneChanged);
}

void RenderSettings::Reset()
{
    Super::Reset();
    m_AmbientSkyColor = ColorRGBA(0.212f, 0.227f, 0.259f, 1.0f);
    m_AmbientEquatorColor = ColorRGBA(0.114f, 0.125f, 0.133f, 1.0f);
    m_AmbientGroundColor = ColorRGBA(0.047f, 0.043f, 0.035f, 1.0f);
    m_AmbientIntensity = 1.0f;
    m_AmbientMode = kAmbientSkybox;
    m_SubtractiveShadowColor = ColorRGBA(0.42f, 0.478f, 0.627f, 1.0f);
    m_HaloStrength = 0.5f;
    m_FlareStrength = 1.0f;
    m_FlareFadeSpeed = 3.0f;
    m_Fog = false;
    m_FogMode = kFogExponentialSquared;
    m_FogColor = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    m_LinearFogStart = 0.0f;
    m_LinearFogEnd = 300.0f;
    m_FogDensity = 0.01f;
    // Only the id is set here; whether it resolves to a texture is checked later, in
    // ApplySettings.
    m_SpotCookie.SetInstanceID(BuiltinSoftCookieID(false));
    m_HaloTexture.SetInstanceID(0);
    m_ReflectionIntensity = 1.0f;
    m_DefaultReflectionMode = 0;
    m_DefaultReflectionResolution = 128;
    m_ReflectionBounces = 1;
    m_CustomReflection.SetInstanceID(0);
    m_IndirectSpecularColor = ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
}

// Brings out-of-range values back to usable ones. For example, a resolution of 0 becomes 2 while 3
// stays 3, and bounces of 9 become 5.
void RenderSettings::CheckConsistency()
{
    Super::CheckConsistency();
    m_FogDensity = std::min(std::max(m_FogDensity, 0.0f), 1.0f);
    m_HaloStrength = std::min(std::max(m_HaloStrength, 0.0f), 1.0f);
    if (m_DefaultReflectionResolution <= 2)
        m_DefaultReflectionResolution = 2;
    // Start 50 with end 20 gives end 50.01, which keeps the range positive for the division in
    // ApplyFog. SetLinearFogRange does not do this, so ApplyFog also guards itself.
    if (m_LinearFogEnd < m_LinearFogStart + 0.01f)
        m_LinearFogEnd = m_LinearFogStart + 0.01f;
    m_ReflectionBounces = std::min(std::max(m_ReflectionBounces, 1), 5);
}

void RenderSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The table entry is only compared by address, so its type needs no check. Managers of other
    // scenes must not pass this test, since ApplySettings would overwrite the global state of the
    // active scene.
    if (mode == kDefaultAwakeFromLoad && GetManagerFromTableUnchecked(ManagerContext::kRenderSettings) == this)
        ApplySettings();
}

// Upgrades run from the oldest step to the newest and are cumulative: version 1 data passes
// through every block, version 6 data only through the last two. Later steps use what earlier ones
// wrote, so the order must stay, and a new step belongs at the end.
template <typename TransferFunction> void RenderSettings::TransferOlderVersions(TransferFunction& transfer)
{
    if (transfer.IsVersionOlderOrSame(1))
    {
        // The local starts with the current sky colour and is copied back only if the property was
        // found. The single old colour then fills all three fields, and the mode becomes flat.
        ColorRGBA ambient = m_AmbientSkyColor;
        transfer.Transfer(ambient, "m_AmbientLight");
        if (transfer.DidReadLastProperty())
            m_AmbientSkyColor = ambient;
        m_AmbientEquatorColor = m_AmbientSkyColor;
        m_AmbientGroundColor = m_AmbientSkyColor;
        m_AmbientMode = kAmbientFlat;
    }
    // Flat data up to version 4 kept its colour in the equator field, while UpdateAmbientProbe
    // takes the flat colour from the sky field. For version 1 data this changes nothing, as the
    // block above made the two equal.
    if (transfer.IsVersionOlderOrSame(4) && m_AmbientMode == kAmbientFlat)
        m_AmbientSkyColor = m_AmbientEquatorColor;
    if (transfer.IsVersionOlderOrSame(5))
    {
        // UpdateAmbientProbe decodes the intensity from gamma to linear, so an old linear weight
        // is encoded here to survive that. A stored 0.5 becomes about 0.73 and decodes to 0.5
        // again.
        if (m_AmbientMode != kAmbientTrilight && IsLinearProject())
            m_AmbientIntensity = LinearToGammaSpace(m_AmbientIntensity);
        m_ReflectionIntensity = LinearToGammaSpace(m_ReflectionIntensity);
    }
    if (transfer.IsVersionOlderOrSame(6))
    {
        // The three colours are now used without the intensity, which only weights the skybox
        // probe, so it is baked into them here. A sky channel of 0.4 with intensity 0.5 becomes
        // 0.2. This has to follow the version 5 step, which may change the intensity.
        m_AmbientSkyColor = Scaled(m_AmbientSkyColor, m_AmbientIntensity);
        m_AmbientEquatorColor = Scaled(m_AmbientEquatorColor, m_AmbientIntensity);
        m_AmbientGroundColor = Scaled(m_AmbientGroundColor, m_AmbientIntensity);
    }
    if (transfer.IsVersionOlderOrSame(7))
    {
        ColorRGBA mixed = m_SubtractiveShadowColor;
        transfer.Transfer(mixed, "m_MixedShadowColor");
        if (transfer.DidReadLastProperty())
            m_SubtractiveShadowColor = mixed;
    }
}

// The order of these calls is the stored layout, so moving, adding or removing one changes the
// format and calls for a higher kSerializedVersion with a matching upgrade step. The effective
// ambient probe is left out because UpdateAmbientProbe rebuilds it.
template <typename TransferFunction> void RenderSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_Fog, "m_Fog");
    // The switch is a single bool, so the stream is padded before the colour that follows.
    transfer.Align();
    transfer.Transfer(m_FogColor, "m_FogColor");
    transfer.Transfer(m_FogMode, "m_FogMode");
    transfer.Transfer(m_FogDensity, "m_FogDensity");
    transfer.Transfer(m_LinearFogStart, "m_LinearFogStart");
    transfer.Transfer(m_LinearFogEnd, "m_LinearFogEnd");
    transfer.Transfer(m_AmbientSkyColor, "m_AmbientSkyColor");
    transfer.Transfer(m_AmbientEquatorColor, "m_AmbientEquatorColor");
    transfer.Transfer(m_AmbientGroundColor, "m_AmbientGroundColor");
    transfer.Transfer(m_AmbientIntensity, "m_AmbientIntensity");
    transfer.Transfer(m_AmbientMode, "m_AmbientMode");
    transfer.Align();
    transfer.Transfer(m_SubtractiveShadowColor, "m_SubtractiveShadowColor");
    transfer.Transfer(m_SkyboxMaterial, "m_SkyboxMaterial");
    transfer.Transfer(m_HaloStrength, "m_HaloStrength");
    transfer.Transfer(m_FlareStrength, "m_FlareStrength");
    transfer.Transfer(m_FlareFadeSpeed, "m_FlareFadeSpeed");
    transfer.Transfer(m_HaloTexture, "m_HaloTexture");
    transfer.Transfer(m_SpotCookie, "m_SpotCookie");
    transfer.Transfer(m_DefaultReflectionMode, "m_DefaultReflectionMode");
    transfer.Transfer(m_DefaultReflectionResolution, "m_DefaultReflectionResolution");
    transfer.Transfer(m_ReflectionBounces, "m_ReflectionBounces");
    transfer.Transfer(m_ReflectionIntensity, "m_ReflectionIntensity");
    transfer.Transfer(m_CustomReflection, "m_CustomReflection");
    transfer.Transfer(m_AmbientProbe, "m_AmbientProbe");
    transfer.Transfer(m_GeneratedSkyboxReflection, "m_GeneratedSkyboxReflection");
    transfer.Transfer(m_Sun, "m_Sun");
    transfer.Transfer(m_IndirectSpecularColor, "m_IndirectSpecularColor");
    // Runs after all current fields are read, because the upgrades rewrite those values in place.
    // Writing skips it.
    if (transfer.IsReading())
        TransferOlderVersions(transfer);
}

// Changes only the fields. SetupAmbient picks them up at its next call, but the effective probe
// keeps the old colours until UpdateAmbientProbe runs.
void RenderSettings::SetAmbientColors(const ColorRGBA& sky, const ColorRGBA& equator, const ColorRGBA& ground)
{
    m_AmbientSkyColor = sky;
    m_AmbientEquatorColor = equator;
    m_AmbientGroundColor = ground;
}

Material* RenderSettings::GetSkyboxMaterial() const
{
    return m_SkyboxMaterial.Get();
}

Texture* RenderSettings::GetSpotCookie() const
{
    return m_SpotCookie.Get();
}

Light* RenderSettings::GetSunLight() const
{
    return GetRenderSettingsLightHooks().findSunLight != nullptr
               ? GetRenderSettingsLightHooks().findSunLight(m_Sun.GetInstanceID())
               : nullptr;
}

// A null sun or an empty hook slot gives null, so callers must check the result.
const SharedLightData* RenderSettings::GetSunLightData() const
{
    const Light* sun = GetSunLight();
    return sun != nullptr && GetRenderSettingsLightHooks().getLightData != nullptr
               ? GetRenderSettingsLightHooks().getLightData(*sun)
               : nullptr;
}

int32_t RenderSettings::GetDefaultReflectionInstanceID() const
{
    return m_DefaultReflectionMode == 0 ? m_GeneratedSkyboxReflection.GetInstanceID()
                                        : m_CustomReflection.GetInstanceID();
}

// The colour is converted first and halved afterwards; halving before the curve would give a
// different brightness. In a gamma project a sky red of 0.212 gives 0.106, and alpha 1 becomes
// 0.5.
ColorRGBA RenderSettings::GetLightModelAmbient() const
{
    return Scaled(ToActiveColorSpace(m_AmbientSkyColor), 0.5f);
}

void RenderSettings::ApplySettings()
{
    ResetPerLightGlobals();
    // The fallback is stored in the member itself, so later reads and a later save see the
    // built-in cookie's id, or 0 if that is not found either.
    if (m_SpotCookie.Get() == nullptr)
        m_SpotCookie.SetInstanceID(BuiltinSoftCookieID(true));
    UpdateAmbientProbe();
    ApplyFog();
    ApplyHaloTexture();
    RefreshLightHalosAndFlares(0);
    if (GetRenderSettingsReflectionHooks().setDefaultReflection != nullptr)
        GetRenderSettingsReflectionHooks().setDefaultReflection(GetDefaultReflectionInstanceID(),
                                                                m_ReflectionIntensity);
    // This only computes the colour; it reaches the device at the next SetupAmbient.
    UpdateIndirectSpecularColor();
}

// Rebuilds the effective probe in linear light whatever the project's colour space, which is why
// it uses GammaToLinearRGB and not ToActiveColorSpace. Skybox mode without a material falls
// through to the flat case, and a mode value outside the enum is treated as trilight.
void RenderSettings::UpdateAmbientProbe()
{
    // A reference to the member, so each early return below leaves its result already stored.
    SphericalHarmonicsL2& probe = m_EffectiveAmbientProbe;
    probe.SetZero();
    if (m_AmbientMode == kAmbientSkybox && GetSkyboxMaterial() != nullptr)
    {
        probe.AddWeighted(m_AmbientProbe, GammaToLinearSpace(m_AmbientIntensity));
        return;
    }
    if (m_AmbientMode == kAmbientCustom)
    {
        // The custom probe is taken as it is; the ambient intensity does not affect it.
        probe = m_AmbientProbe;
        return;
    }
    const ColorRGBA sky = GammaToLinearRGB(m_AmbientSkyColor);
    const bool flat = m_AmbientMode == kAmbientSkybox || m_AmbientMode == kAmbientFlat;
    const ColorRGBA equator = flat ? sky : GammaToLinearRGB(m_AmbientEquatorColor);
    const ColorRGBA ground = flat ? sky : GammaToLinearRGB(m_AmbientGroundColor);
    // The equator colour is the base from all directions, and the two lights add what the sky and
    // ground differ from it. With linear values sky 0.8, equator 0.5 and ground 0.2, the light
    // from above adds 0.3 and the one from below -0.3. In the flat case both differences are zero
    // and only the base remains.
    probe.AddAmbient(equator.r, equator.g, equator.b);
    probe.AddDirectionalLight(Vector3f(0.0f, 1.0f, 0.0f), DifferenceRGB(sky, equator));
    probe.AddDirectionalLight(Vector3f(0.0f, -1.0f, 0.0f), DifferenceRGB(ground, equator));
}

// Uses the stored probe, not the effective one, so ambient mode and intensity have no influence
// here. Without a skybox material the result is opaque black.
void RenderSettings::UpdateIndirectSpecularColor()
{
    if (GetSkyboxMaterial() == nullptr)
    {
        m_IndirectSpecularColor = ColorRGBA(0.0f, 0.0f, 0.0f, 1.0f);
        return;
    }
    float c[3];
    for (int channel = 0; channel < 3; ++channel)
    {
        // Coefficient 0 is the constant term, the probe's average over all directions. The
        // intensity is applied while the value is still linear, before any gamma encoding.
        c[channel] = m_AmbientProbe.GetCoefficient(channel, 0) * m_ReflectionIntensity;
        if (GetActiveColorSpace() == kGammaColorSpace)
            c[channel] = LinearToGammaSpace(c[channel]);
    }
    // Alpha carries the reflection intensity itself, without conversion.
    m_IndirectSpecularColor = ColorRGBA(c[0], c[1], c[2], m_ReflectionIntensity);
}

void RenderSettings::ApplyFog() const
{
    // Folds the switch and the mode into one number, where 0 means no fog for the vectors as well
    // as the keywords.
    const int32_t mode = m_Fog ? m_FogMode : 0;
    if (mode != 0)
    {
        const float start = m_LinearFogStart;
        const float end = m_LinearFogEnd;
        const float density = m_FogDensity;
        const float diff = mode == kFogLinear ? end - start : 0.0f;
        // An almost empty range gives 0 instead of a huge or infinite factor; the exponential
        // modes also land here, with diff 0. For linear fog from 0 to 300 the last two parameters
        // become about -0.00333 and 1, so distance * z + w gives 0.75 at distance 75 and 0 at 300.
        const float inv = std::fabs(diff) > 0.0001f ? 1.0f / diff : 0.0f;
        SetBuiltinVector(BuiltinSlots::kFogStart, Vector4f(start, start, start, start));
        SetBuiltinVector(BuiltinSlots::kFogEnd, Vector4f(end, end, end, end));
        SetBuiltinVector(BuiltinSlots::kFogDensity, Vector4f(density, density, density, density));
        // The exponential terms are density / sqrt(ln 2) and density / ln 2, for exp2 in shaders.
        SetBuiltinVector(BuiltinSlots::kFogParams,
                         Vector4f(density * 1.2011224f, density * 1.442695f, mode == kFogLinear ? -inv : 0.0f,
                                  mode == kFogLinear ? end * inv : 0.0f));
    }
    else
    {
        // The previous scene's values would otherwise stay in the block, so fog that is off writes
        // a distant range and zero density.
        SetBuiltinVector(BuiltinSlots::kFogStart, Vector4f(10000.0f, 10000.0f, 10000.0f, 10000.0f));
        SetBuiltinVector(BuiltinSlots::kFogEnd, Vector4f(20000.0f, 20000.0f, 20000.0f, 20000.0f));
        SetBuiltinVector(BuiltinSlots::kFogDensity, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
        SetBuiltinVector(BuiltinSlots::kFogParams, Vector4f(0.0f, 0.0f, 0.0f, 0.0f));
    }
    SetBuiltinColor(BuiltinSlots::kFogColor, ToActiveColorSpace(m_FogColor));

    ShaderPassState* global = GetGlobalShaderPassState();
    if (global == nullptr)
        return;
    // Looked up once, on the first call that finds a pass state. The order follows the FogMode
    // values, less one.
    static const int kFogKeywords[3] = {GetShaderKeywordIndex("FOG_LINEAR"), GetShaderKeywordIndex("FOG_EXP"),
                                        GetShaderKeywordIndex("FOG_EXP2")};
    ShaderKeywordSet& keywords = global->GetKeywords();
    // All three are cleared first so that at most one fog variant is on after a mode change.
    for (int keyword : kFogKeywords)
        keywords.Disable(keyword);
    // The range check protects the array index, since the mode is a plain integer that may hold
    // anything: 3 enables entry 2, "FOG_EXP2", while 7 leaves all three off.
    if (mode >= kFogLinear && mode <= kFogExponentialSquared)
        keywords.Enable(kFogKeywords[mode - 1]);
}

// Because ApplyFog writes every fog value, changes made earlier through the other fog setters take
// effect here too.
void RenderSettings::SetUseFog(bool fog)
{
    m_Fog = fog;
    ApplyFog();
}

void RenderSettings::ApplyHaloTexture() const
{
    ShaderPassState* global = GetGlobalShaderPassState();
    if (global == nullptr)
        return;
    const Texture* halo = m_HaloTexture.Get();
    // Unlike the spot cookie, the fallback stays local and the member keeps its reference.
    if (halo == nullptr)
        halo = GetBuiltinHaloTexture();
    SetPassStateTexture(halo, PropertyID("_HaloFalloff"), *global);
}

void RenderSettings::RefreshLightHalosAndFlares(int32_t kind) const
{
    if (GetRenderSettingsLightHooks().refreshLightHalosAndFlares != nullptr)
        GetRenderSettingsLightHooks().refreshLightHalosAndFlares(kind);
}

void RenderSettings::SetupAmbient() const
{
    SetBuiltinColor(BuiltinSlots::kLightModelAmbient, GetLightModelAmbient());
    SetBuiltinColor(BuiltinSlots::kAmbientSky, ToActiveColorSpace(m_AmbientSkyColor));
    SetBuiltinColor(BuiltinSlots::kAmbientEquator, ToActiveColorSpace(m_AmbientEquatorColor));
    SetBuiltinColor(BuiltinSlots::kAmbientGround, ToActiveColorSpace(m_AmbientGroundColor));
    // Sent without conversion, because UpdateIndirectSpecularColor has already put it in the
    // project's colour space; converting it again would darken it in a linear project.
    SetBuiltinColor(BuiltinSlots::kIndirectSpecColor, m_IndirectSpecularColor);
    SetBuiltinColor(BuiltinSlots::kShadowColor, ToActiveColorSpace(m_SubtractiveShadowColor));
}

// The scene handles are ignored. The manager comes from the table, so the slot must already hold
// the new scene's object when this callback runs.
void RenderSettings::OnActiveSceneChanged(int, int)
{
    if (RenderSettings* settings = GetRenderSettings())
        settings->ApplySettings();
}

RenderSettings* GetRenderSettings()
{
    return GetManagerFromTableAs<RenderSettings>(ManagerContext::kRenderSettings);
}

// Density 0.01 at distance 100 gives 1 - exp(-1), about 0.63. Squaring makes the sign of the
// distance irrelevant.
float ComputeExp2FogAmount(float density, float distance)
{
    return 1.0f - std::exp(-(density * density * distance * distance));
}

// Initializer and cleanup are handed over as a pair, so the scene callback that one registers is
// removed by the other.
void RegisterRenderSettingsClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &RenderSettings::InitializeClass;
    callbacks.cleanup = &RenderSettings::CleanupClass;
    RenderSettings::RegisterClassType(registry, callbacks);
}
