#pragma once
// RenderSettings: the per-scene manager (class 104, manager-table slot 25 for the active scene)
// of the scene's lighting environment: fog, ambient light (three colours, an intensity, a mode
// and a stored spherical-harmonics probe), the shadow colour of subtractive mixed lighting, the
// skybox material, halo and flare strengths, the default spot cookie, the default reflection
// and the scene's sun. It lives below the cameras, which read its skybox material, sun, fog and
// ambient probe, and reaches the lights above it through RenderSettingsLightHooks.
//
// ApplySettings writes the settings into the global shader state: the device's built-in
// vectors, the global property sheet and the global keywords. It runs when the object finishes
// a plain after-load while it is the active scene's manager, and whenever its scene becomes the
// active one; a field changed in memory shows only at the next ApplySettings (fog excepted,
// through SetUseFog). SetupAmbient pushes the ambient vectors when a camera starts drawing.
//
// Stored form, version 8: "m_Fog" (aligned), "m_FogColor", "m_FogMode", "m_FogDensity",
// "m_LinearFogStart", "m_LinearFogEnd", "m_AmbientSkyColor", "m_AmbientEquatorColor",
// "m_AmbientGroundColor", "m_AmbientIntensity", "m_AmbientMode" (aligned),
// "m_SubtractiveShadowColor", "m_SkyboxMaterial", "m_HaloStrength", "m_FlareStrength",
// "m_FlareFadeSpeed", "m_HaloTexture", "m_SpotCookie", "m_DefaultReflectionMode",
// "m_DefaultReflectionResolution", "m_ReflectionBounces", "m_ReflectionIntensity",
// "m_CustomReflection", "m_AmbientProbe", "m_GeneratedSkyboxReflection", "m_Sun",
// "m_IndirectSpecularColor". Older data is converted on the checked read by its stored version.
//
// Threads: main thread only. Nothing here reports an error: missing references fall back (the
// built-in "Soft.psd" cookie, the built-in halo texture, a flat ambient without a skybox
// material, the brightest directional light without a sun).

#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>

class Cubemap;
class Light;
class Material;
class SharedLightData;
class Texture;
class Texture2D;
class TypeRegistry;

// The lights sit above this layer: their references keep the stored type name.
namespace TransferTraits
{
template <> struct ReferencedClass<PPtr<Light>>
{
    static const char* Name() { return "Light"; }
};
} // namespace TransferTraits

// What the render settings reach of the lights and of the reflection probes, each installed by
// the library that owns them; a null slot does nothing (or answers null).
struct RenderSettingsLightHooks
{
    // The stored sun when it names a live light, else the brightest directional light (any,
    // renderable or not); null when there is none.
    Light* (*findSunLight)(int32_t sunInstanceId);
    // The light's current record.
    const SharedLightData* (*getLightData)(const Light& light);
    // Kind 0 halos then flares of every registered light, 1 halos only, 2 flares only.
    void (*refreshLightHalosAndFlares)(int32_t kind);
};
VIREL_DECLARE_HOOK_TABLE(RenderSettingsLightHooks);

struct RenderSettingsReflectionHooks
{
    // The default reflection cubemap (instance id, 0 for none) and its intensity.
    void (*setDefaultReflection)(int32_t textureInstanceId, float intensity);
};
VIREL_DECLARE_HOOK_TABLE(RenderSettingsReflectionHooks);

class RenderSettings : public LevelGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(RenderSettings, LevelGameManager)
    VIREL_DECLARE_SERIALIZE(RenderSettings)
public:
    static constexpr int32_t kPersistentTypeID = 104;
    static constexpr int kSerializedVersion = 8;

    enum AmbientMode : int32_t
    {
        kAmbientSkybox = 0,
        kAmbientTrilight = 1,
        kAmbientFlat = 3,
        kAmbientCustom = 4,
    };
    enum FogMode : int32_t
    {
        kFogLinear = 1,
        kFogExponential = 2,
        kFogExponentialSquared = 3,
    };

    // Clears the references and the stored probe; the other fields come from Reset.
    RenderSettings(MemoryLabel label, ObjectCreationMode mode);
    ~RenderSettings() override;

    // The two field renames and the active-scene callback; and their removal.
    static void InitializeClass();
    static void CleanupClass();

    // Every default; the stored probe, skybox material, generated reflection and sun stay.
    void Reset() override;
    // Clamps fog density and halo strength to 0..1, the reflection resolution to at least 2
    // (values up to 2 become 2), the linear fog end to at least start + 0.01 and the bounces
    // to 1..5.
    void CheckConsistency() override;
    // A plain after-load (mode 0) of the active scene's manager applies the settings.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // The settings into the global shader state (see the header comment).
    void ApplySettings();
    // The ambient, indirect specular and shadow colours into the device's built-in vectors.
    void SetupAmbient() const;
    // Stores the fog switch and applies the fog values and keywords.
    void SetUseFog(bool fog);
    bool GetUseFog() const { return m_Fog; }

    // Derived values, rebuilt by ApplySettings.
    void UpdateAmbientProbe();
    void UpdateIndirectSpecularColor();
    void ApplyFog() const;
    void ApplyHaloTexture() const;
    void RefreshLightHalosAndFlares(int32_t kind) const;

    // Half the sky colour (converted to linear in a linear project).
    ColorRGBA GetLightModelAmbient() const;
    const ColorRGBA& GetAmbientSkyColor() const { return m_AmbientSkyColor; }
    const ColorRGBA& GetAmbientEquatorColor() const { return m_AmbientEquatorColor; }
    const ColorRGBA& GetAmbientGroundColor() const { return m_AmbientGroundColor; }
    void SetAmbientColors(const ColorRGBA& sky, const ColorRGBA& equator, const ColorRGBA& ground);
    int32_t GetAmbientMode() const { return m_AmbientMode; }
    void SetAmbientMode(int32_t mode) { m_AmbientMode = mode; }
    float GetAmbientIntensity() const { return m_AmbientIntensity; }
    void SetAmbientIntensity(float intensity) { m_AmbientIntensity = intensity; }
    // The stored probe (custom mode's probe, scaled in skybox mode).
    const SphericalHarmonicsL2& GetStoredAmbientProbe() const { return m_AmbientProbe; }
    void SetStoredAmbientProbe(const SphericalHarmonicsL2& probe) { m_AmbientProbe = probe; }
    // The effective ambient probe that probe lighting and GI read.
    const SphericalHarmonicsL2& GetAmbientProbe() const { return m_EffectiveAmbientProbe; }
    const ColorRGBA& GetSubtractiveShadowColor() const { return m_SubtractiveShadowColor; }
    void SetSubtractiveShadowColor(const ColorRGBA& color) { m_SubtractiveShadowColor = color; }
    const ColorRGBA& GetIndirectSpecularColor() const { return m_IndirectSpecularColor; }

    // Fog.
    int32_t GetFogMode() const { return m_FogMode; }
    void SetFogMode(int32_t mode) { m_FogMode = mode; }
    const ColorRGBA& GetFogColor() const { return m_FogColor; }
    void SetFogColor(const ColorRGBA& color) { m_FogColor = color; }
    float GetFogDensity() const { return m_FogDensity; }
    void SetFogDensity(float density) { m_FogDensity = density; }
    float GetLinearFogStart() const { return m_LinearFogStart; }
    float GetLinearFogEnd() const { return m_LinearFogEnd; }
    void SetLinearFogRange(float start, float end)
    {
        m_LinearFogStart = start;
        m_LinearFogEnd = end;
    }

    // Halos and flares.
    float GetHaloStrength() const { return m_HaloStrength; }
    void SetHaloStrength(float strength) { m_HaloStrength = strength; }
    float GetFlareStrength() const { return m_FlareStrength; }
    float GetFlareFadeSpeed() const { return m_FlareFadeSpeed; }
    int32_t GetHaloTextureInstanceID() const { return m_HaloTexture.GetInstanceID(); }
    void SetHaloTextureInstanceID(int32_t instanceId) { m_HaloTexture.SetInstanceID(instanceId); }

    // The skybox material, resolved with loading; null for none.
    Material* GetSkyboxMaterial() const;
    int32_t GetSkyboxMaterialInstanceID() const { return m_SkyboxMaterial.GetInstanceID(); }
    void SetSkyboxMaterialInstanceID(int32_t instanceId) { m_SkyboxMaterial.SetInstanceID(instanceId); }

    // The default spot cookie, resolved with loading; null when missing.
    Texture* GetSpotCookie() const;
    int32_t GetSpotCookieInstanceID() const { return m_SpotCookie.GetInstanceID(); }
    void SetSpotCookieInstanceID(int32_t instanceId) { m_SpotCookie.SetInstanceID(instanceId); }

    // The stored sun when it is a live light, else the brightest directional light; may be null.
    Light* GetSunLight() const;
    // The record of GetSunLight's light; null without one.
    const SharedLightData* GetSunLightData() const;
    int32_t GetSunInstanceID() const { return m_Sun.GetInstanceID(); }
    void SetSunInstanceID(int32_t instanceId) { m_Sun.SetInstanceID(instanceId); }

    // Default reflection.
    int32_t GetDefaultReflectionMode() const { return m_DefaultReflectionMode; }
    int32_t GetDefaultReflectionResolution() const { return m_DefaultReflectionResolution; }
    int32_t GetReflectionBounces() const { return m_ReflectionBounces; }
    // Kept within 1..5 as a read keeps it.
    void SetReflectionBounces(int32_t bounces) { m_ReflectionBounces = bounces < 1 ? 1 : (bounces > 5 ? 5 : bounces); }
    float GetReflectionIntensity() const { return m_ReflectionIntensity; }
    void SetReflectionIntensity(float intensity) { m_ReflectionIntensity = intensity; }
    int32_t GetCustomReflectionInstanceID() const { return m_CustomReflection.GetInstanceID(); }
    int32_t GetGeneratedSkyboxReflectionInstanceID() const { return m_GeneratedSkyboxReflection.GetInstanceID(); }
    // The cubemap the default reflection shows: the generated one in mode 0, else the custom one.
    int32_t GetDefaultReflectionInstanceID() const;

    // The active scene changed: the new active scene's manager (slot 25) applies its settings.
    static void OnActiveSceneChanged(int previousSceneHandle, int newSceneHandle);

private:
    template <typename TransferFunction> void TransferOlderVersions(TransferFunction& transfer);

    ColorRGBA m_AmbientSkyColor;
    ColorRGBA m_AmbientEquatorColor;
    ColorRGBA m_AmbientGroundColor;
    SphericalHarmonicsL2 m_AmbientProbe;
    float m_AmbientIntensity;
    int32_t m_AmbientMode;
    ColorRGBA m_SubtractiveShadowColor;
    SphericalHarmonicsL2 m_EffectiveAmbientProbe;
    float m_HaloStrength;
    float m_FlareStrength;
    float m_FlareFadeSpeed;
    bool m_Fog;
    int32_t m_FogMode;
    ColorRGBA m_FogColor;
    float m_LinearFogStart;
    float m_LinearFogEnd;
    float m_FogDensity;
    PPtr<Texture2D> m_SpotCookie;
    PPtr<Texture2D> m_HaloTexture;
    PPtr<Material> m_SkyboxMaterial;
    float m_ReflectionIntensity;
    int32_t m_DefaultReflectionMode;
    int32_t m_DefaultReflectionResolution;
    int32_t m_ReflectionBounces;
    PPtr<Cubemap> m_CustomReflection;
    PPtr<Cubemap> m_GeneratedSkyboxReflection;
    PPtr<Light> m_Sun;
    ColorRGBA m_IndirectSpecularColor;
};

// The object in manager-table slot 25 (the active scene's), or null before a scene is loaded.
RenderSettings* GetRenderSettings();

// 1 - exp(-(density * distance)^2): how much exponential-squared fog covers at that distance.
float ComputeExp2FogAmount(float density, float distance);

void RegisterRenderSettingsClasses(TypeRegistry& registry);
