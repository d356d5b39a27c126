#pragma once
// GraphicsSettings: the project-wide manager (manager-table slot 6) that holds the rendering
// configuration: the shader each built-in rendering feature uses and whether the feature is on,
// the shaders and shader-variant collections to include and preload, the default sprite
// material, the custom render pipeline asset, the transparency sort of cameras, the settings of
// each of the three graphics tiers, the shader defines per shader-compiler platform and the two
// light options.
//
// Built-in shader settings are found by their type number (BuiltinShaderType), which is not the
// order they are stored in: the one table in GraphicsSettings.cpp names both.
//
// Stored form, version 12, after the GlobalGameManager part: the eight built-in shader settings
// ("m_Mode" then "m_Shader"), "m_AlwaysIncludedShaders" and "m_PreloadedShaders" (each aligned),
// "m_SpritesDefaultMaterial", "m_CustomRenderPipeline", "m_TransparencySortMode",
// "m_TransparencySortAxis", the three "m_TierSettings_Tier<n>", "m_ShaderDefinesPerShaderCompiler"
// (each tier's define set stored as a one-word "fixed_bitset") and the two light flags. A read
// that changes a light flag has every light refresh its derived data; a checked read of data
// of version 10 or lower clears both flags.
//
// Lifecycle: made with the defaults, read once from the global managers file, lives until
// shutdown. Data without readable settings gets a default manager at start-up (ManagerContext).
// The class's initialisation and cleanup make and destroy the camera render manager through
// GraphicsSettingsHooks. Threads: main thread only; nothing locks.
// Failure: a custom render path shader with too few passes is logged with the shader's
// instance id and its material is not made; a preloaded collection that does not resolve is
// skipped; nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/PPtr.h"

#include <cstdint>

class Material;
class MonoBehaviour;
class Shader;
class ShaderVariantCollection;
class TypeRegistry;

enum BuiltinShaderType
{
    kBuiltinShaderDeferred = 0,
    kBuiltinShaderDeferredReflections = 1,
    kBuiltinShaderLegacyDeferred = 2,
    kBuiltinShaderScreenSpaceShadows = 3,
    kBuiltinShaderDepthNormals = 4,
    kBuiltinShaderMotionVectors = 5,
    kBuiltinShaderLightHalo = 6,
    kBuiltinShaderLensFlare = 7,
    kBuiltinShaderTypeCount = 8,
};

struct BuiltinShaderSettings
{
    PPtr<Shader> m_Shader;
    // 0: the feature is off and its users skip it; any other value: it uses m_Shader.
    int32_t m_Mode = 1;

    static const char* GetTypeString() { return "BuiltinShaderSettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct TierGraphicsSettings
{
    int32_t renderingPath = 0;
    // 1 and 2 select the HDR render-texture colour formats 2 and 22.
    int32_t hdrMode = 0;
    int32_t realtimeGICPUUsage = 0;
    bool useCascadedShadowMaps = false;
    bool prefer32BitShadowMaps = false;
    bool enableLPPV = false;
    bool useHDR = false;

    static const char* GetTypeString() { return "TierGraphicsSettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct PlatformShaderDefines
{
    static constexpr int kTierCount = 3;

    int32_t shaderPlatform = 0;
    // A set of built-in shader defines per tier.
    uint32_t defines[kTierCount] = {0, 0, 0};

    static const char* GetTypeString() { return "PlatformShaderDefines"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

class GraphicsSettings : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(GraphicsSettings, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(GraphicsSettings)
    static constexpr int32_t kPersistentTypeID = 30;
    static constexpr int kSerializedVersion = 12;
    static constexpr int kTierCount = 3;
    // The meta flag of the stored transparency sort axis.
    static constexpr uint32_t kSortAxisMetaFlag = 0x200000;

    GraphicsSettings(MemoryLabel label, ObjectCreationMode mode);
    ~GraphicsSettings() override;

    // Every mode 1, no preloaded collections, zero tiers, sort mode 0 along (0, 0, 1), both light
    // flags off (the lights refresh when that changes one); the shader references, the
    // always-included shaders, the sprite material, the pipeline asset and the shader defines stay.
    void Reset() override;

    // The settings of the type; a type outside 0..7 gives the deferred settings.
    BuiltinShaderSettings& GetBuiltinShaderSettings(int type);
    const BuiltinShaderSettings& GetBuiltinShaderSettings(int type) const;

    // The entry of a tier (0..2; outside that, tier 0) and the one of the device's tier.
    TierGraphicsSettings& GetTierSettings(int tier);
    const TierGraphicsSettings& GetTierSettings(int tier) const;
    const TierGraphicsSettings& GetCurrentTierSettings() const;

    int32_t GetCustomRenderPipeline() const { return m_CustomRenderPipeline.GetInstanceID(); }
    // 0 with noDefault; else the custom pipeline's 2D default material, else
    // m_SpritesDefaultMaterial (instance ids).
    int32_t GetSpritesDefaultMaterial(bool noDefault) const;

    // Warms up every preloaded collection that resolves, in order (each at most once).
    void PreloadShaders();
    // Copies the first entry of the shader defines whose platform is the shader-compiler
    // platform of the real device's renderer into the current defines; unchanged when none
    // matches or there is no device.
    void SelectPlatformShaderDefines();
    const PlatformShaderDefines& GetCurrentPlatformShaderDefines() const { return m_CurrentPlatformDefines; }

    bool GetLightsUseLinearIntensity() const { return m_LightsUseLinearIntensity; }
    bool GetLightsUseColorTemperature() const { return m_LightsUseColorTemperature; }
    // Stores the flag; a change has every light refresh its derived data.
    void SetLightsUseLinearIntensity(bool value);
    void SetLightsUseColorTemperature(bool value);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

    // Stored fields. The built-in shader settings are indexed by their type number.
    BuiltinShaderSettings m_BuiltinShaders[kBuiltinShaderTypeCount];
    core::vector<PPtr<Shader>, kMemRenderer> m_AlwaysIncludedShaders;
    core::vector<PPtr<ShaderVariantCollection>, kMemRenderer> m_PreloadedShaders;
    PPtr<Material> m_SpritesDefaultMaterial;
    PPtr<MonoBehaviour> m_CustomRenderPipeline;
    TierGraphicsSettings m_TierSettings[kTierCount];
    dynamic_array<PlatformShaderDefines> m_ShaderDefinesPerShaderCompiler;
    int32_t m_TransparencySortMode;
    Vector3f m_TransparencySortAxis;

private:
    void SetLightFlag(bool& flag, bool value);
    template <typename TransferFunction>
    void TransferLightFlag(TransferFunction& transfer, bool& flag, const char* name);

    PlatformShaderDefines m_CurrentPlatformDefines;
    bool m_LightsUseLinearIntensity;
    bool m_LightsUseColorTemperature;
};

// The manager in slot 6, or null when the slot is empty or holds another class; the unchecked
// form reads the slot during graphics initialisation.
GraphicsSettings* GetGraphicsSettings();
GraphicsSettings* GetGraphicsSettingsUnchecked();

// The settings of the type in the manager (the deferred ones for a type outside 0..7).
BuiltinShaderSettings& GetBuiltinShaderSettings(GraphicsSettings& settings, int type);

// The shader of a feature whose shader comes from the graphics settings (m_Mode is not looked
// at); null when it does not resolve. A shader whose active sub-shader has fewer than
// minimumPassCount passes, or which has no sub-shader, is logged ("This custom render path
// shader needs to have at least %i passes.") and the material slot is left alone. Otherwise an
// empty slot gets a new material of the shader (hide flags 61), and a material of another shader
// is given this one.
Shader* CheckCustomRenderPathShader(const BuiltinShaderSettings& settings, Material*& material, int minimumPassCount);

// What the layers above the materials give the graphics settings, each member filled by the
// layer that owns it when its runtime starts (the lighting library fills refreshLights); an
// empty member does nothing.
struct GraphicsSettingsHooks
{
    // Every light refreshes the data it derives from the light flags.
    void (*refreshLights)();
};
VIREL_DECLARE_HOOK_TABLE(GraphicsSettingsHooks);

// Before the first scene: the current platform's defines chosen, then the preloaded shaders
// warmed up (nothing without graphics settings).
void PrepareGraphicsSettingsForDevice();

void RegisterGraphicsSettingsClasses(TypeRegistry& registry);
