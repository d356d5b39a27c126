/*
 * Holds the quality level table: builds the built-in levels, reads and writes them in the current
 * and older stored forms, corrects out-of-range values and pushes the chosen level into
 * engine-wide state through hook tables. A load runs Transfer first and AwakeFromLoad after it;
 * the latter corrects the data through CorrectLevels, lets the preference override the index and
 * ends in ApplySettings. CorrectLevels is the shared guard that leaves at least one level and an
 * index inside the list, which GetCurrent relies on without checking. Code that runs before
 * loading asks GetCurrentQualityOrDefaults instead.
 */
#include "Runtime/Player/QualitySettings.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <algorithm>

VIREL_IMPLEMENT_OBJECT_CLASS(QualitySettings, "", QualitySettings::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(QualitySettings)

namespace
{
// The cascade split vector's node carries this flag besides the field's own.
constexpr uint32_t kCascadeSplitMetaFlag = 0x200000;
// softVegetation is stored with meta flag 1.
constexpr uint32_t kSoftVegetationMetaFlag = 1;

// The position in this array is the level index, so "High" sits at kHighLevel (3). The names label
// the built-in levels and also relabel a six-level list read from an older stored form.
const char* const kBuiltinNames[QualitySettings::kBuiltinLevelCount] = {
    "Very Low", "Low", "Medium", "High", "Very High", "Ultra",
};
// The stored names of the six levels before levels were a list.
const char* const kOlderLevelFields[QualitySettings::kBuiltinLevelCount] = {
    "Fastest", "Fast", "Simple", "Good", "Beautiful", "Fantastic",
};

// Corrects the value in place and returns 1 or 0, so that callers can sum the corrections: a
// shadows value of 5 with the range 0 to 2 becomes 2 and counts 1. The maximum is applied last and
// wins over a larger minimum, so a range of 0 to -1 would give -1.
int ClampInt(int32_t& value, int32_t minimum, int32_t maximum)
{
    const int32_t clamped = std::min(std::max(value, minimum), maximum);
    const int changed = clamped != value ? 1 : 0;
    value = clamped;
    return changed;
}

// 1, 2 or 4: below 1 becomes 1, 3 becomes 2, above 4 becomes 4.
int MapOneTwoFour(int32_t& value)
{
    // Starting from the value itself lets 1, 2 and 4 pass through uncounted.
    int32_t mapped = value;
    if (value < 1)
        mapped = 1;
    else if (value == 3)
        mapped = 2;
    else if (value > 4)
        mapped = 4;
    const int changed = mapped != value ? 1 : 0;
    value = mapped;
    return changed;
}

// 0, 2, 4 or 8 samples.
int MapAntiAliasing(int32_t& value)
{
    // The chain rounds down to the nearest supported count, and 8 is the start value because it
    // serves everything from 8 upward: 1 becomes 0, 3 becomes 2, 7 becomes 4 and 16 becomes 8.
    int32_t mapped = 8;
    if (value <= 1)
        mapped = 0;
    else if (value < 4)
        mapped = 2;
    else if (value < 8)
        mapped = 4;
    const int changed = mapped != value ? 1 : 0;
    value = mapped;
    return changed;
}

// Written so that NaN takes the lower bound as well.
int AtLeast(float& value, float minimum, bool strictly)
{
    // Any comparison with NaN is false, so NaN fails both forms of the test, falls through to the
    // assignment and is counted as a correction.
    if (strictly ? value > minimum : value >= minimum)
        return 0;
    // The bound itself, below a strict one, is taken as it is: no correction.
    const int changed = value == minimum ? 0 : 1;
    value = minimum;
    return changed;
}
} // namespace

// Sums the helpers' results, so a record already in range returns 0 and a second call right after
// the first does too. The cascade splits, shadowmaskMode, particleRaycastBudget, the two async
// upload values and resolutionScalingFixedDPIFactor are left as stored; code reading those cannot
// assume a range.
int QualitySetting::Clamp()
{
    int changed = 0;
    // The upper bound is the largest int32_t, so only negative counts are corrected.
    changed += ClampInt(pixelLightCount, 0, INT32_MAX);
    changed += ClampInt(shadows, 0, 2);
    changed += ClampInt(shadowResolution, 0, 3);
    changed += ClampInt(shadowProjection, 0, 1);
    changed += MapOneTwoFour(shadowCascades);
    changed += AtLeast(shadowDistance, 0.0f, false);
    changed += AtLeast(shadowNearPlaneOffset, 0.0f, false);
    changed += MapOneTwoFour(blendWeights);
    changed += ClampInt(textureQuality, 0, 10);
    changed += ClampInt(anisotropicTextures, 0, 2);
    changed += MapAntiAliasing(antiAliasing);
    changed += ClampInt(vSyncCount, 0, 2);
    // The bias stays above zero: 0.005 becomes 0.01 and counts, while exactly 0.01 is kept without
    // counting.
    changed += AtLeast(lodBias, 0.01f, true);
    changed += ClampInt(maximumLODLevel, 0, 7);
    return changed;
}

// One body serves reading, writing and the other transfer kinds, so the order and the names of
// these calls are the stored format. Adding, moving or renaming a field changes that format and
// needs a new kSerializedVersion with a conversion for older data.
template <typename TransferFunction> void QualitySetting::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(name, "name");
    transfer.Transfer(pixelLightCount, "pixelLightCount");
    transfer.Transfer(shadows, "shadows");
    transfer.Transfer(shadowResolution, "shadowResolution");
    transfer.Transfer(shadowProjection, "shadowProjection");
    transfer.Transfer(shadowCascades, "shadowCascades");
    transfer.Transfer(shadowDistance, "shadowDistance");
    transfer.Transfer(shadowNearPlaneOffset, "shadowNearPlaneOffset");
    transfer.Transfer(shadowCascade2Split, "shadowCascade2Split");
    transfer.Transfer(shadowCascade4Split, "shadowCascade4Split", kCascadeSplitMetaFlag);
    transfer.Transfer(shadowmaskMode, "shadowmaskMode");
    transfer.Transfer(blendWeights, "blendWeights");
    transfer.Transfer(textureQuality, "textureQuality");
    transfer.Transfer(anisotropicTextures, "anisotropicTextures");
    transfer.Transfer(antiAliasing, "antiAliasing");
    transfer.Transfer(softParticles, "softParticles");
    transfer.Transfer(softVegetation, "softVegetation", kSoftVegetationMetaFlag);
    transfer.Transfer(realtimeReflectionProbes, "realtimeReflectionProbes");
    transfer.Transfer(billboardsFaceCameraPosition, "billboardsFaceCameraPosition");
    transfer.Align();
    // Stored after the four flags so that they share one aligned block.
    transfer.Transfer(vSyncCount, "vSyncCount");
    transfer.Transfer(lodBias, "lodBias");
    transfer.Transfer(maximumLODLevel, "maximumLODLevel");
    transfer.Transfer(particleRaycastBudget, "particleRaycastBudget");
    transfer.Transfer(asyncUploadTimeSlice, "asyncUploadTimeSlice");
    transfer.Transfer(asyncUploadBufferSize, "asyncUploadBufferSize");
    transfer.Transfer(resolutionScalingFixedDPIFactor, "resolutionScalingFixedDPIFactor");
    transfer.Align();

    // Levels of the first stored form had a vertical-sync flag in place of a count.
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(1))
    {
        // The flag starts from the count already in the record, and the count is replaced only if
        // the flag was really found. Without that test, data lacking the flag would turn a count
        // of 2 into 1.
        bool syncToVBL = vSyncCount != 0;
        transfer.Transfer(syncToVBL, "syncToVBL");
        if (transfer.DidReadLastProperty())
            vSyncCount = syncToVBL ? 1 : 0;
    }
}

QualitySettings::QualitySettings(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_QualitySettings(kMemManager), m_StrippedMaximumLODLevel(0), m_CurrentQuality(0)
{
}

QualitySettings::~QualitySettings() = default;

void QualitySettings::MakeBuiltinLevels(dynamic_array<QualitySetting>& levels)
{
    // Clearing first makes all six records freshly constructed; elements kept from the caller's
    // list would otherwise carry their old values into fields not set below.
    levels.clear();
    levels.resize_initialized(kBuiltinLevelCount);
    for (int i = 0; i < kBuiltinLevelCount; ++i)
        levels[static_cast<size_t>(i)].name = kBuiltinNames[i];

    // Only the differences from a fresh record are written here. Level 0 gets nothing but its
    // name, so changing a default in QualitySetting changes "Very Low" and every field the other
    // levels leave unset.
    QualitySetting& low = levels[1];
    low.shadowDistance = 20.0f;
    low.blendWeights = 2;
    low.textureQuality = 0;
    low.lodBias = 0.4f;
    low.particleRaycastBudget = 16;

    // Shadow resolution, cascades and shadow mask mode stay at the record's defaults of 0, 1 and
    // 0.
    QualitySetting& medium = levels[2];
    medium.pixelLightCount = 1;
    medium.shadows = 1;
    medium.shadowDistance = 20.0f;
    medium.blendWeights = 2;
    medium.textureQuality = 0;
    medium.anisotropicTextures = 1;
    medium.vSyncCount = 1;
    medium.lodBias = 0.7f;
    medium.particleRaycastBudget = 64;

    // "High" and above: shadow masks, soft vegetation, realtime probes, camera-facing billboards.
    const struct
    {
        int32_t pixelLights, shadowResolution, cascades;
        float distance;
        int32_t blendWeights, anisotropic, antiAliasing;
        bool softParticles;
        float lodBias;
        int32_t raycastBudget;
    } kUpper[3] = {
        {2, 1, 2, 40.0f, 2, 1, 0, false, 1.0f, 256},
        {3, 2, 2, 70.0f, 4, 2, 2, true, 1.5f, 1024},
        {4, 2, 4, 150.0f, 4, 2, 2, true, 2.0f, 4096},
    };
    for (int i = 0; i < 3; ++i)
    {
        // The rows start at kHighLevel, so rows 0, 1 and 2 fill levels 3, 4 and 5; the last row
        // gives "Ultra" a shadow distance of 150 with 4 cascades.
        QualitySetting& level = levels[static_cast<size_t>(kHighLevel + i)];
        level.pixelLightCount = kUpper[i].pixelLights;
        level.shadows = 2;
        level.shadowResolution = kUpper[i].shadowResolution;
        level.shadowCascades = kUpper[i].cascades;
        level.shadowDistance = kUpper[i].distance;
        level.shadowmaskMode = 1;
        level.blendWeights = kUpper[i].blendWeights;
        level.textureQuality = 0;
        level.anisotropicTextures = kUpper[i].anisotropic;
        level.antiAliasing = kUpper[i].antiAliasing;
        level.vSyncCount = 1;
        level.softParticles = kUpper[i].softParticles;
        level.softVegetation = true;
        level.realtimeReflectionProbes = true;
        level.billboardsFaceCameraPosition = true;
        level.lodBias = kUpper[i].lodBias;
        level.particleRaycastBudget = kUpper[i].raycastBudget;
    }
}

void QualitySettings::Reset()
{
    Super::Reset();
    MakeBuiltinLevels(m_QualitySettings);
    // Selects index 5. Nothing is applied here; the engine-wide state follows at the next
    // ApplySettings.
    m_CurrentQuality = kBuiltinLevelCount - 1;
}

// The order matters: the list is filled before the index is clamped, because an empty list would
// make the upper bound -1 and leave an index of -1. The added level counts as one correction.
int QualitySettings::CorrectLevels()
{
    int changed = 0;
    if (m_QualitySettings.empty())
    {
        // The whole built-in set is made in a temporary array just to copy one record out of it,
        // which keeps the level values in a single place.
        dynamic_array<QualitySetting> builtin(kMemTempAlloc);
        MakeBuiltinLevels(builtin);
        m_QualitySettings.push_back(builtin[kHighLevel]);
        ++changed;
    }
    for (QualitySetting& level : m_QualitySettings)
        changed += level.Clamp();
    // With a list of one level the index always ends at 0, whatever was stored.
    changed += ClampInt(m_CurrentQuality, 0, GetLevelCount() - 1);
    return changed;
}

void QualitySettings::CheckConsistency()
{
    Super::CheckConsistency();
    CorrectLevels();
}

void QualitySettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // The load path runs no consistency check, and the levels' values index tables elsewhere.
    const bool hadNoLevels = m_QualitySettings.empty();
    // Emptiness has to be recorded before this call, since the list is never empty after it. A
    // load without levels logs only the first warning, even if the index was corrected as well.
    const int corrected = CorrectLevels();
    if (hadNoLevels)
        WarningStringMsg("The quality settings hold no levels; the built-in \"High\" level is used.");
    else if (corrected != 0)
        WarningStringMsg("%d stored quality settings values were out of range and were corrected.", corrected);

    int32_t current = m_CurrentQuality;
    // The stored index is passed as the default, so it survives when no preference exists.
    if (GetQualitySettingsPreferenceHooks().getIntPreference != nullptr)
        current = GetQualitySettingsPreferenceHooks().getIntPreference(kPreferenceKey, m_CurrentQuality);
    // A second clamp is needed because the preference comes from outside the stored data and may
    // suit another level list: 9 with six levels selects 5. This correction is not logged.
    m_CurrentQuality = std::min(std::max(current, 0), GetLevelCount() - 1);
    ApplySettings(-1, false);
}

void QualitySettings::SetLevels(const dynamic_array<QualitySetting>& levels, int current)
{
    m_QualitySettings = levels;
    // An empty list gives an upper bound of 0 rather than -1, so the index becomes 0. The levels'
    // fields are copied without being clamped.
    m_CurrentQuality = std::min(std::max(current, 0), std::max(GetLevelCount() - 1, 0));
}

void QualitySettings::SetShadowDistance(float distance)
{
    GetCurrentMutable().shadowDistance = distance < 0.0f ? 0.0f : distance;
}

void QualitySettings::ApplySettings(int previousIndex, bool compareWithPrevious)
{
    // A manager made from code and never reset or loaded has no level to apply.
    if (m_QualitySettings.empty() || m_CurrentQuality < 0 || m_CurrentQuality >= GetLevelCount())
        CorrectLevels();
    // The reference points into the level list, so it is taken only after CorrectLevels, which may
    // add an element and move the storage.
    const QualitySetting& level = GetCurrent();
    if (GetQualitySettingsTextureHooks().setAnisotropicFilteringMode != nullptr)
        GetQualitySettingsTextureHooks().setAnisotropicFilteringMode(level.anisotropicTextures);
    if (GetQualitySettingsTextureHooks().setGlobalMipmapLimit != nullptr)
        GetQualitySettingsTextureHooks().setGlobalMipmapLimit(level.textureQuality, true);
    if (GetQualitySettingsLODHooks().setLODBias != nullptr)
        GetQualitySettingsLODHooks().setLODBias(level.lodBias);
    // Works on a copy so that the level keeps its own value. In play mode the larger of the two
    // wins: a level value of 0 with a stripped level of 2 gives 2, and 3 with 2 stays 3.
    int32_t maximumLOD = level.maximumLODLevel;
    if (IsPlayModeActive())
        maximumLOD = std::max(maximumLOD, m_StrippedMaximumLODLevel);
    if (GetQualitySettingsLODHooks().setMaximumLODLevel != nullptr)
        GetQualitySettingsLODHooks().setMaximumLODLevel(maximumLOD);

    // The previous index is checked against the present list, which may have been replaced by a
    // shorter one since that index was current.
    if (!compareWithPrevious || previousIndex < 0 || previousIndex >= GetLevelCount())
        return;
    const QualitySetting& previous = m_QualitySettings[static_cast<size_t>(previousIndex)];
    if ((previous.antiAliasing != level.antiAliasing || previous.vSyncCount != level.vSyncCount) &&
        GetQualitySettingsScreenHooks().reapplyResolution != nullptr)
        GetQualitySettingsScreenHooks().reapplyResolution();
}

template <typename TransferFunction> void QualitySettings::TransferOlderVersions(TransferFunction& transfer)
{
    // All three values are read in their stored order, but only the mobile one is used; it
    // replaces the index read earlier by Transfer. The starting values apply when a field is
    // absent.
    int32_t standaloneQuality = 3;
    int32_t editorQuality = 0;
    int32_t mobileQuality = 2;
    transfer.Transfer(standaloneQuality, "m_DefaultStandaloneQuality");
    transfer.Transfer(editorQuality, "m_EditorQuality");
    transfer.Transfer(mobileQuality, "m_DefaultMobileQuality");
    m_CurrentQuality = mobileQuality;
    // A list of any other length keeps its stored names, since its levels cannot be matched to the
    // built-in ones by index.
    if (m_QualitySettings.size() == kBuiltinLevelCount)
        for (int i = 0; i < kBuiltinLevelCount; ++i)
            m_QualitySettings[static_cast<size_t>(i)].name = kBuiltinNames[i];

    if (!transfer.IsVersionOlderOrSame(3))
        return;
    // Six fixed levels, each a field of its own; what a level does not store keeps its built-in value.
    const bool projectionWasStable = transfer.IsVersionOlderOrSame(2);
    dynamic_array<QualitySetting> levels(kMemManager);
    MakeBuiltinLevels(levels);
    for (int i = 0; i < kBuiltinLevelCount; ++i)
    {
        QualitySetting& level = levels[static_cast<size_t>(i)];
        // The stored record is read over the built-in one of the same index, so "Good" lands on
        // level 3. For versions 1 and 2 the projection is then set to 0, after the read so that
        // the built-in value of 1 does not remain.
        transfer.Transfer(level, kOlderLevelFields[i]);
        if (projectionWasStable)
            level.shadowProjection = 0;
    }
    // Replaces whatever Transfer read into the list. The index is not checked against it here;
    // AwakeFromLoad does that.
    m_QualitySettings = levels;
}

template <typename TransferFunction> void QualitySettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    // No field refers to an object.
    if (transfer.IsRemapping())
        return;
    transfer.Transfer(m_CurrentQuality, "m_CurrentQuality");
    transfer.Transfer(m_QualitySettings, "m_QualitySettings");
    transfer.Align();
    // Runs after the current fields were read, because the conversion overwrites them. Version 4
    // data gets the index and names only, version 3 and older also the six separate levels.
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(4))
        TransferOlderVersions(transfer);
    transfer.Transfer(m_StrippedMaximumLODLevel, "m_StrippedMaximumLODLevel");
}

QualitySettings* GetQualitySettings()
{
    return GetManagerFromTableAs<QualitySettings>(ManagerContext::kQualitySettings);
}

QualitySettings* GetQualitySettingsIfLoaded()
{
    // The slot is fetched as the base class, and the type test must come before the cast, as
    // another class in the slot would make the cast invalid.
    GameManager* manager = GetManagerFromTableUnchecked(ManagerContext::kQualitySettings);
    return IsManagerOfType(manager, QualitySettings::GetTypeStatic()) ? static_cast<QualitySettings*>(manager)
                                                                      : nullptr;
}

const QualitySetting& GetCurrentQualityOrDefaults()
{
    // Built on the first call and kept for the rest of the process, so the returned reference
    // stays valid. A reference to a loaded level does not last as long: replacing the level list
    // ends it, so callers should ask again rather than keep it.
    static const QualitySetting kDefaults;
    // A manager in its slot before its levels are read has none yet.
    const QualitySettings* quality = GetQualitySettingsIfLoaded();
    return quality != nullptr && quality->GetLevelCount() > 0 ? quality->GetCurrent() : kDefaults;
}

// One table per hook struct, its slots naming that struct's members. AwakeFromLoad calls the
// preference hook; ApplySettings calls the texture, LOD and screen ones.
VIREL_DEFINE_HOOK_TABLE(QualitySettingsTextureHooks, kHookTableRequired, VIREL_HOOK_SLOT(setAnisotropicFilteringMode),
                        VIREL_HOOK_SLOT(setGlobalMipmapLimit))
VIREL_DEFINE_HOOK_TABLE(QualitySettingsLODHooks, kHookTableRequired, VIREL_HOOK_SLOT(setLODBias),
                        VIREL_HOOK_SLOT(setMaximumLODLevel))
VIREL_DEFINE_HOOK_TABLE(QualitySettingsPreferenceHooks, kHookTableRequired, VIREL_HOOK_SLOT(getIntPreference))
VIREL_DEFINE_HOOK_TABLE(QualitySettingsScreenHooks, kHookTableRequired, VIREL_HOOK_SLOT(reapplyResolution))

void RegisterQualitySettingsClasses(TypeRegistry& registry)
{
    QualitySettings::RegisterClassType(registry);
}
