#pragma once
// QualitySettings: the project-wide manager (manager-table slot 11) that holds the graphics
// quality levels, in level order, and the index of the level in use. Consumers read the current
// level's record directly whenever they run (cameras, shadows, render loops, skinning, particles,
// the rendering surface, texture uploads); nothing is told when the level changes.
//
// Loading (AwakeFromLoad) brings the stored levels into range, takes the level from the integer
// preference "VirelGraphicsQuality" when one is stored (the engine never writes it), clamps it to
// the levels, and applies the part of the level that lives in engine-wide state: anisotropic
// filtering, the global texture mip limit (textures are uploaded again only when it changes),
// the LOD bias and the maximum LOD level. Each completed scene load applies the level again.
// The level index changes only through loading and the preference.
//
// The layers above install what the manager reaches: the textures' filtering and mip limit, the
// level-of-detail manager, the preferences and the screen (a table each); a missing
// hook is skipped. Main thread only, no locks. Failure: a loaded manager with no levels gets the
// built-in "High" level, and stored values out of range are corrected, both with a logged
// warning; nothing else fails.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/GameManager.h"

#include <cstdint>

class TypeRegistry;

// One quality level. A freshly constructed record is the built-in "Very Low" level.
struct QualitySetting
{
    static constexpr int kSerializedVersion = 2;

    core::string name{"Very Low", kMemManager};
    int32_t pixelLightCount = 0;
    int32_t shadows = 0;
    int32_t shadowResolution = 0;
    int32_t shadowProjection = 1;
    int32_t shadowCascades = 1;
    float shadowDistance = 15.0f;
    float shadowNearPlaneOffset = 3.0f;
    float shadowCascade2Split = 1.0f / 3.0f;
    Vector3f shadowCascade4Split{1.0f / 15.0f, 3.0f / 15.0f, 7.0f / 15.0f};
    int32_t shadowmaskMode = 0;
    int32_t blendWeights = 1;
    int32_t textureQuality = 1;
    int32_t anisotropicTextures = 0;
    int32_t antiAliasing = 0;
    int32_t vSyncCount = 0;
    bool softParticles = false;
    bool softVegetation = false;
    bool realtimeReflectionProbes = false;
    bool billboardsFaceCameraPosition = false;
    float lodBias = 0.3f;
    int32_t maximumLODLevel = 0;
    int32_t particleRaycastBudget = 4;
    int32_t asyncUploadTimeSlice = 2;
    int32_t asyncUploadBufferSize = 4;
    float resolutionScalingFixedDPIFactor = 1.0f;

    // Brings every field into its range; the number of fields that changed.
    int Clamp();

    static const char* GetTypeString() { return "QualitySetting"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// What the manager reaches in the layers above it, a table for each library that installs its
// part: the textures, the level-of-detail manager, the preferences and the screen. Any member may
// be null and then does nothing.
struct QualitySettingsTextureHooks
{
    // Texture::SetAnisotropicMode and Texture::SetGlobalMipmapLimit.
    void (*setAnisotropicFilteringMode)(int mode);
    void (*setGlobalMipmapLimit)(int limit, bool reupload);
};
VIREL_DECLARE_HOOK_TABLE(QualitySettingsTextureHooks);

struct QualitySettingsLODHooks
{
    // The level-of-detail manager's values; the hooks do nothing while no such manager exists.
    void (*setLODBias)(float bias);
    void (*setMaximumLODLevel)(int level);
};
VIREL_DECLARE_HOOK_TABLE(QualitySettingsLODHooks);

struct QualitySettingsPreferenceHooks
{
    // The integer preference of the key, or the default when none is stored.
    int32_t (*getIntPreference)(const char* key, int32_t defaultValue);
};
VIREL_DECLARE_HOOK_TABLE(QualitySettingsPreferenceHooks);

struct QualitySettingsScreenHooks
{
    // The screen requests its pending or current resolution again.
    void (*reapplyResolution)();
};
VIREL_DECLARE_HOOK_TABLE(QualitySettingsScreenHooks);

class QualitySettings : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(QualitySettings, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(QualitySettings)
    static constexpr int32_t kPersistentTypeID = 47;
    static constexpr int kSerializedVersion = 5;
    static constexpr int kBuiltinLevelCount = 6;
    static constexpr int kHighLevel = 3;
    static constexpr const char* kPreferenceKey = "VirelGraphicsQuality";

    // No levels, and the current index 0 until a reset or a load sets it.
    QualitySettings(MemoryLabel label, ObjectCreationMode mode);
    ~QualitySettings() override;

    // The six built-in levels, "Ultra" current.
    void Reset() override;
    // Clamps every level's fields and the current index; an empty list gets the "High" level.
    void CheckConsistency() override;
    // The stored levels corrected (logged), the preference read and clamped, the level applied.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // Applies anisotropic filtering, the texture mip limit, the LOD bias and maximum level of the
    // current level, in that order. With compareWithPrevious and a previous level that exists,
    // a change of anti-aliasing or vSyncCount against it makes the screen request its resolution
    // again. The engine's callers pass -1 and false.
    void ApplySettings(int previousIndex = -1, bool compareWithPrevious = false);

    // The current level. There is one once the manager was reset, loaded or applied; a manager
    // only constructed has none, and these must not be asked of it.
    const QualitySetting& GetCurrent() const { return m_QualitySettings[static_cast<size_t>(m_CurrentQuality)]; }
    QualitySetting& GetCurrentMutable() { return m_QualitySettings[static_cast<size_t>(m_CurrentQuality)]; }
    int GetCurrentIndex() const { return m_CurrentQuality; }
    int GetLevelCount() const { return static_cast<int>(m_QualitySettings.size()); }
    const dynamic_array<QualitySetting>& GetLevels() const { return m_QualitySettings; }
    // Replaces the levels and selects one (clamped to the new list); nothing is applied.
    void SetLevels(const dynamic_array<QualitySetting>& levels, int current);
    int32_t GetStrippedMaximumLODLevel() const { return m_StrippedMaximumLODLevel; }
    void SetStrippedMaximumLODLevel(int32_t level) { m_StrippedMaximumLODLevel = level; }

    // Of the current level, as GetCurrent. A negative distance is stored as 0.
    float GetCurrentShadowDistance() const { return GetCurrent().shadowDistance; }
    void SetShadowDistance(float distance);
    // Stored as given.
    void SetPixelLightCount(int count) { GetCurrentMutable().pixelLightCount = count; }

    // The six built-in levels "Very Low" to "Ultra".
    static void MakeBuiltinLevels(dynamic_array<QualitySetting>& levels);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    // CheckConsistency's work; the number of corrections made.
    int CorrectLevels();
    template <typename TransferFunction> void TransferOlderVersions(TransferFunction& transfer);

    dynamic_array<QualitySetting> m_QualitySettings;
    int32_t m_StrippedMaximumLODLevel;
    int32_t m_CurrentQuality;
};

// The manager in slot 11, or null when the slot is empty or holds another class.
QualitySettings* GetQualitySettings();
// The slot as it is, for callers that treat null as a manager not loaded yet.
QualitySettings* GetQualitySettingsIfLoaded();
// The current level of the loaded settings, or a level of the defaults before they are loaded
// (also while the manager in the slot has no levels yet).
const QualitySetting& GetCurrentQualityOrDefaults();

// The process's hooks, all null at first; each library sets its own members at registration.

void RegisterQualitySettingsClasses(TypeRegistry& registry);
