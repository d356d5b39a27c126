/*
 * Owns the lists of baked lightmaps, the ranges saying which scene contributed which entries, and
 * a reference-counted table of texture handles derived from them. Loading or appending fills the
 * lists, after which the handle table is rebuilt; changes to the table go through a copy when
 * someone else still holds it. Scene callbacks merge an additively loaded scene into the active
 * settings, cut its entries out on unload, and hand the lists over when the active scene changes.
 * Merging and unloading move entries, so the index words stored in renderers are shifted by the
 * same amounts to keep pointing at their textures.
 */
#include "Runtime/GI/LightmapSettings.h"

#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapIndex.h"

#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/LoadQueues.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Textures/Texture2D.h"

#include <type_traits>

VIREL_IMPLEMENT_OBJECT_CLASS(LightmapSettings, "", LightmapSettings::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(LightmapSettings)

namespace
{

// The index of the level manager of slot 26 among a scene's settings managers.
constexpr int kSceneSettingsIndex = ManagerContext::kLightmapSettings - RuntimeSceneManager::kFirstSettingsManagerSlot;

// Any value other than kNonDirectional reads as directional; the result is used just for the
// warning in MergeAdditiveScene.
const char* LightmapsModeName(int32_t mode)
{
    return mode == LightmapSharedData::kNonDirectional ? "Non-Directional" : "Directional";
}

// Accepts null and objects of other types, giving null for both, so callers can pass the result of
// an ID lookup directly.
LightmapSettings* AsLightmapSettings(Object* object)
{
    return object != nullptr && object->Is<LightmapSettings>() ? static_cast<LightmapSettings*>(object) : nullptr;
}

// The scene's own object of slot 26, when it is one.
LightmapSettings* SceneLightmapSettings(int32_t sceneHandle)
{
    RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr();
    SceneRecord* scene = manager != nullptr ? manager->GetSceneByHandle(sceneHandle) : nullptr;
    if (scene == nullptr)
        return nullptr;
    return AsLightmapSettings(Object::IDToPointer(scene->GetSettingsManager(kSceneSettingsIndex)));
}

// Moves both halves of a renderer's lightmap index word.
void ShiftRendererIndices(BaseRenderer& renderer, const LightmapIndexShift& baked, const LightmapIndexShift& realtime)
{
    // The low 16 bits are the baked index and the high 16 bits the realtime one. With shifts of +4
    // and +1 from index 0, the word 0x00020003 becomes 0x00030007. A shift that does not move
    // leaves its half unchanged.
    const uint32_t word = renderer.GetLightmapIndexWord();
    const uint16_t bakedIndex = ShiftLightmapIndex(uint16_t(word & 0xFFFFu), baked);
    const uint16_t realtimeIndex = ShiftLightmapIndex(uint16_t(word >> 16), realtime);
    renderer.SetLightmapIndexWord(uint32_t(bakedIndex) | (uint32_t(realtimeIndex) << 16));
}

// Whether count more entries fit beside the held ones without reaching the markers.
bool FitsBesideMarkers(size_t held, size_t count)
{
    // The limit is 65533 entries: 65530 held ones accept 3 more but not 4.
    return held + count <= kMaxLightmapCount;
}

// Flattens the queue's items of all kinds into one list of instance IDs, because the merge needs
// both the settings object and the renderers of the new scene. A null queue gives an empty list,
// and the load is still reported.
void AfterSceneIntegration(int sceneHandle, void* postLoadQueue, int loadMode)
{
    dynamic_array<int32_t> ids(kMemTempAlloc);
    if (const PostLoadQueue* queue = static_cast<const PostLoadQueue*>(postLoadQueue))
        for (int32_t kind = 0; kind < kPostLoadKindCount; ++kind)
            for (const PostLoadQueueItem& item : queue->GetKindItems(kind))
                ids.push_back(item.instanceId);
    LightmapSettings::OnSceneLoaded(sceneHandle, ids, loadMode);
}
} // namespace

template <typename TransferFunction> void LightmapData::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_Lightmap, "m_Lightmap");
    transfer.Transfer(m_DirLightmap, "m_DirLightmap");
    transfer.Transfer(m_ShadowMask, "m_ShadowMask");
    // Version 1 data kept the second texture under another name. When that property is absent, the
    // m_DirLightmap read above stays in place.
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(1))
    {
        PPtr<Texture2D> indirect;
        transfer.Transfer(indirect, "m_IndirectLightmap");
        if (transfer.DidReadLastProperty())
            m_DirLightmap = indirect;
    }
}

template <typename TransferFunction> void GISettings::Transfer(TransferFunction& transfer)
{
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_BounceScale, "m_BounceScale");
    transfer.Transfer(m_IndirectOutputScale, "m_IndirectOutputScale");
    transfer.Transfer(m_AlbedoBoost, "m_AlbedoBoost");
    transfer.Transfer(m_TemporalCoherenceThreshold, "m_TemporalCoherenceThreshold");
    transfer.Transfer(m_EnvironmentLightingMode, "m_EnvironmentLightingMode");
    transfer.Transfer(m_EnableBakedLightmaps, "m_EnableBakedLightmaps");
    transfer.Transfer(m_EnableRealtimeLightmaps, "m_EnableRealtimeLightmaps");
    // The two flags before this take less than an aligned unit, so the padding must be read and
    // written at the same place for later fields to line up.
    transfer.Align();
    if (transfer.IsReading() && transfer.IsVersionOlderOrSame(1))
    {
        bool dynamicEnvironment = true;
        transfer.Transfer(dynamicEnvironment, "m_DynamicEnv");
        // The old flag maps true to mode 0 and false to mode 1. Data without the flag counts as
        // true.
        m_EnvironmentLightingMode = (!transfer.DidReadLastProperty() || dynamicEnvironment) ? 0u : 1u;
    }
}

LightmapSharedData::LightmapSharedData(MemoryLabel label)
    : ThreadSharedObject(label), bakedSets(kMemNewDelete), realtimeSets(kMemNewDelete)
{
}

// The base is built from the label alone, so the copy does not inherit the other object's
// references. The two arrays are copied into storage of their own, which lets the copy change
// while readers keep using the original.
LightmapSharedData::LightmapSharedData(MemoryLabel label, const LightmapSharedData& other)
    : ThreadSharedObject(label), lightmapsMode(other.lightmapsMode),
      directionalCombineMode(other.directionalCombineMode), hasShadowMask(other.hasShadowMask),
      bakedSets(other.bakedSets, kMemNewDelete), realtimeSets(other.realtimeSets, kMemNewDelete)
{
}

VIREL_DEFINE_HOOK_TABLE(LightProbeCountHooks, kHookTableRequired, VIREL_HOOK_SLOT(getProbeCount),
                        VIREL_HOOK_SLOT(getTetrahedronCount))

LightmapSettings::LightmapSettings(MemoryLabel label, ObjectCreationMode mode)
    : LevelGameManager(label, mode), m_SharedData(VIREL_NEW(LightmapSharedData, kMemDefault)(kMemDefault)),
      m_Lightmaps(kMemDynamicArray), m_LightmapRanges(kMemDynamicArray), m_UseShadowmask(true)
{
}

// Drops this object's reference instead of deleting the data, since a caller of AcquireSharedData
// may still hold it.
LightmapSettings::~LightmapSettings()
{
    if (m_SharedData != nullptr)
        m_SharedData->Release();
    m_SharedData = nullptr;
}

// Restores the shadow mask flag and the GI settings; the lightmap lists, the probes and the shared
// table are not touched here.
void LightmapSettings::Reset()
{
    Super::Reset();
    m_UseShadowmask = true;
    m_GISettings = GISettings();
}

void LightmapSettings::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Loading fills m_Lightmaps with texture references, while the shared table holds handles, so
    // the table has to be derived again.
    RebuildBakedLightmapTable();
}

// Runs after the current fields have been read and overrides them. The tests are cumulative:
// version 1 data passes through every block, so a later block can replace what an earlier one set.
template <typename TransferFunction> void LightmapSettings::TransferOlderVersions(TransferFunction& transfer)
{
    if (transfer.IsVersionOlderOrSame(3))
        SetLightmapsMode(LightmapSharedData::kDirectional);
    if (transfer.IsVersionOlderOrSame(1))
    {
        m_GISettings.m_EnableBakedLightmaps = true;
        m_GISettings.m_EnableRealtimeLightmaps = false;
    }
    // Stored modes of 2 and above are folded into directional for these versions.
    if (transfer.IsVersionOlderOrSame(8) && GetLightmapsMode() >= 2)
        SetLightmapsMode(LightmapSharedData::kDirectional);
    if (transfer.IsVersionOlderOrSame(9))
    {
        int32_t shadowMaskMode = 0;
        transfer.Transfer(shadowMaskMode, "m_ShadowMaskMode");
        // A missing property means no shadow mask. DidReadLastProperty refers to the latest
        // Transfer call, so no other transfer may come between the two lines.
        m_UseShadowmask = transfer.DidReadLastProperty() && shadowMaskMode > 0;
    }
    // Must follow the block above, as it starts from that result. Version 9 data with
    // m_ShadowMaskMode 1 gives true here, and m_UseShadowMask replaces it if it is present. The
    // name differs from the current field by its capital M.
    if (transfer.IsVersionOlderOrSame(10))
    {
        bool useShadowMask = m_UseShadowmask;
        transfer.Transfer(useShadowMask, "m_UseShadowMask");
        if (transfer.DidReadLastProperty())
            m_UseShadowmask = useShadowMask;
    }
}

// The order of the calls is the stored layout. The upgrade of older data comes last because it
// relies on values read before it, such as the lightmaps mode.
template <typename TransferFunction> void LightmapSettings::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    transfer.Transfer(m_EnlightenSceneMapping, "m_EnlightenSceneMapping");
    transfer.Transfer(m_LightProbes, "m_LightProbes");
    transfer.Transfer(m_Lightmaps, "m_Lightmaps");
    transfer.Align();

    // The mode lives in the shared data, which others may be reading, so it is transferred through
    // a local and stored by SetLightmapsMode, which detaches the data first.
    int32_t lightmapsMode = GetLightmapsMode();
    transfer.Transfer(lightmapsMode, "m_LightmapsMode");
    transfer.Align();
    if (transfer.IsReading())
        SetLightmapsMode(lightmapsMode);

    // The adjustment is made on a copy and for this one transfer type. All other transfers,
    // reading included, work on the member itself.
    if constexpr (std::is_same<TransferFunction, BinaryWriteTransfer>::value)
    {
        // A baked environment with baking off is stored as lit in realtime; memory keeps it.
        GISettings stored = m_GISettings;
        if (stored.m_EnvironmentLightingMode == 1 && !stored.m_EnableBakedLightmaps)
            stored.m_EnvironmentLightingMode = 0;
        transfer.Transfer(stored, "m_GISettings");
    }
    else
        transfer.Transfer(m_GISettings, "m_GISettings");
    transfer.Transfer(m_UseShadowmask, "m_UseShadowmask");

    if (transfer.IsReading())
        TransferOlderVersions(transfer);
}

void LightmapSettings::SetLightmapsMode(int32_t mode)
{
    // Returning early when nothing changes also avoids a needless copy of shared data.
    if (GetSharedData()->lightmapsMode == mode)
        return;
    MakeSharedDataUnique();
    m_SharedData->lightmapsMode = mode;
}

void LightmapSettings::SetLightmaps(const dynamic_array<LightmapData>& lightmaps)
{
    m_Lightmaps = lightmaps;
    RebuildBakedLightmapTable();
}

// Creates the data when there is none, so the other methods need no null test. The pointer carries
// no reference of its own and goes stale once MakeSharedDataUnique replaces the data; use
// AcquireSharedData to keep it longer.
LightmapSharedData* LightmapSettings::GetSharedData()
{
    if (m_SharedData == nullptr)
        m_SharedData = VIREL_NEW(LightmapSharedData, kMemDefault)(kMemDefault);
    return m_SharedData;
}

// The caller owns the added reference and must release it. While it is held, changes made through
// this object go to a copy, so the caller keeps seeing the table as it was.
LightmapSharedData* LightmapSettings::AcquireSharedData()
{
    LightmapSharedData* data = GetSharedData();
    data->AddRef();
    return data;
}

// Copy on write: every method here that changes the shared data calls this first. With one outside
// holder the data is not unique, so this object moves to a copy and the holder keeps the old one.
void LightmapSettings::MakeSharedDataUnique()
{
    LightmapSharedData* current = GetSharedData();
    if (current->IsUnique())
        return;
    const MemoryLabel label = current->GetMemoryLabel();
    // The copy has to be finished before the release below, as another thread may drop the last
    // remaining reference in between.
    m_SharedData = VIREL_NEW(LightmapSharedData, label)(label, *current);
    current->Release();
}

void LightmapSettings::RebuildBakedLightmapTable()
{
    // Must come before GetSharedData: a pointer fetched earlier could still name the data that
    // other holders read.
    MakeSharedDataUnique();
    LightmapSharedData* data = GetSharedData();
    data->bakedSets.clear();
    // One set per entry of m_Lightmaps, at the same position, because a renderer's baked index
    // selects both.
    data->bakedSets.resize_initialized(m_Lightmaps.size(), LightmapTextureSet());
    bool hasShadowMask = false;
    for (size_t i = 0; i < m_Lightmaps.size(); ++i)
    {
        const LightmapData& entry = m_Lightmaps[i];
        const Texture2D* shadowMask = entry.m_ShadowMask;
        // A missing texture gets the black handle instead of being skipped, which would move the
        // sets after it.
        data->bakedSets[i].color = GetTextureHandleOrBlack(entry.m_Lightmap);
        data->bakedSets[i].directional = GetTextureHandleOrBlack(entry.m_DirLightmap);
        data->bakedSets[i].shadowMask = GetTextureHandleOrBlack(shadowMask);
        // One entry with a shadow mask is enough to set the flag. The texture itself is tested,
        // since the handle can't tell a missing mask from a black one.
        hasShadowMask = hasShadowMask || shadowMask != nullptr;
    }
    data->hasShadowMask = hasShadowMask;
}

// The realtime table has no texture list behind it in this class, so the caller supplies the
// handles. They must not come from this object's own table, which is cleared before the copy. With
// count 0 the pointer is not read and may be null.
void LightmapSettings::SetRealtimeLightmapTable(const LightmapTextureSet* sets, size_t count)
{
    MakeSharedDataUnique();
    LightmapSharedData* data = GetSharedData();
    data->realtimeSets.clear();
    if (count != 0)
        data->realtimeSets.assign(sets, sets + count);
}

// Appends all entries or none. On overflow it logs an error and leaves both lists as they were. A
// scene without lightmaps gets no range, so a later removal finds nothing to do.
void LightmapSettings::AppendLightmaps(int32_t sceneHandle, const dynamic_array<LightmapData>& lightmaps)
{
    const size_t count = lightmaps.size();
    if (count < 1)
        return;
    if (!FitsBesideMarkers(m_Lightmaps.size(), count))
    {
        ErrorStringMsg("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. ",
                       static_cast<int>(count), static_cast<int>(kMaxLightmapCount));
        return;
    }
    SceneLightmapRange range;
    range.sceneHandle = sceneHandle;
    // Must be taken before the insertion: with 3 entries held and 2 added, the range starts at 3
    // and covers 3 and 4.
    range.firstIndex = static_cast<int32_t>(m_Lightmaps.size());
    range.count = static_cast<int32_t>(count);
    m_Lightmaps.insert(m_Lightmaps.end(), lightmaps.begin(), lightmaps.end());
    m_LightmapRanges.push_back(range);
    RebuildBakedLightmapTable();
}

// Cuts out the first range recorded for the scene and returns the shift that renderers need. With
// ranges of 3, 2 and 4 entries, removing the middle one moves the last range's start from 5 to 3
// and returns first 5, shift -2. The caller must apply that shift to the renderers, or they will
// point at the wrong lightmaps.
LightmapIndexShift LightmapSettings::RemoveSceneLightmaps(int32_t sceneHandle)
{
    size_t found = m_LightmapRanges.size();
    for (size_t i = 0; i < m_LightmapRanges.size(); ++i)
        if (m_LightmapRanges[i].sceneHandle == sceneHandle)
        {
            found = i;
            break;
        }
    if (found == m_LightmapRanges.size())
        return LightmapIndexShift();
    const SceneLightmapRange range = m_LightmapRanges[found];
    const bool wasLast = found + 1 == m_LightmapRanges.size();
    const size_t first = static_cast<size_t>(range.firstIndex);
    // Clamped to the list's size, so a range reaching past the end of m_Lightmaps erases just what
    // is there, or nothing.
    const size_t end = std::min(first + static_cast<size_t>(range.count), m_Lightmaps.size());
    if (first < end)
        m_Lightmaps.erase(m_Lightmaps.begin() + first, m_Lightmaps.begin() + end);
    m_LightmapRanges.erase(m_LightmapRanges.begin() + found);
    // After the erase, position found holds the range that followed the removed one. Ranges are
    // appended in index order, so these are the ones that lay above the gap.
    for (size_t i = found; i < m_LightmapRanges.size(); ++i)
        m_LightmapRanges[i].firstIndex -= range.count;
    RebuildBakedLightmapTable();

    LightmapIndexShift shift;
    // When the last range goes, no entry above it has moved and the default shift is returned.
    if (!wasLast)
    {
        // Given in the old numbering, since the renderers still hold their old indices when the
        // shift is applied.
        shift.first = range.firstIndex + range.count;
        shift.shift = -range.count;
    }
    return shift;
}

// Attributes everything currently held to one scene, so that unloading that scene removes the
// whole list again.
void LightmapSettings::ResetToSingleScene(int32_t sceneHandle)
{
    m_EnlightenSceneMapping.ResetToSingleScene(sceneHandle);
    if (m_Lightmaps.empty())
        return;
    m_LightmapRanges.clear();
    SceneLightmapRange range;
    range.sceneHandle = sceneHandle;
    range.firstIndex = 0;
    range.count = static_cast<int32_t>(m_Lightmaps.size());
    m_LightmapRanges.push_back(range);
}

Object* LightmapSettings::GetLightProbes() const
{
    return PPtr<Object>::Resolve(m_LightProbes.GetInstanceID());
}

// Probe data already held answers first; otherwise the referenced object is asked through a hook.
// An unregistered hook counts as no probes, as does a reference that resolves to nothing.
bool LightmapSettings::HasLightProbes() const
{
    if (m_LightProbeData.data != nullptr && m_LightProbeData.data->probeCount > 0)
        return true;
    const Object* probes = GetLightProbes();
    return probes != nullptr && GetLightProbeCountHooks().getProbeCount != nullptr &&
           GetLightProbeCountHooks().getProbeCount(*probes) > 0;
}

// Same two sources as HasLightProbes, but asks for cells: probes can exist without any tetrahedra.
bool LightmapSettings::HasLightProbeTetrahedra() const
{
    if (m_LightProbeData.data != nullptr && m_LightProbeData.data->tetrahedronCount > 0)
        return true;
    const Object* probes = GetLightProbes();
    return probes != nullptr && GetLightProbeCountHooks().getTetrahedronCount != nullptr &&
           GetLightProbeCountHooks().getTetrahedronCount(*probes) > 0;
}

// The first lightmap stands for the whole list, so lightmaps with differing usage modes would all
// be decoded like entry 0. Its stored colour space counts just when the active colour space is 1;
// otherwise 0 is passed. Without a first lightmap the values are those of usage mode 0.
Vector4f LightmapSettings::GetBakedLightmapDecodeValues() const
{
    float values[4];
    const Texture2D* lightmap =
        m_Lightmaps.empty() ? nullptr : static_cast<const Texture2D*>(m_Lightmaps[0].m_Lightmap);
    if (lightmap != nullptr)
        TextureHDRDecodeValues(lightmap->GetUsageMode(),
                               GetActiveColorSpace() == 1 ? lightmap->GetStoredColorSpace() : 0, values);
    else
        TextureHDRDecodeValues(0, 0, values);
    return Vector4f(values[0], values[1], values[2], values[3]);
}

Vector4f LightmapSettings::GetRealtimeLightmapDecodeValues() const
{
    const IEnlighten* gi = GetEnlightenInterface();
    // Without a GI module the multiplier is 5, the same as for formats other than RGB9e5.
    const float multiplier = gi != nullptr && gi->IsRealtimeLightmapFormatRGB9e5() ? 1.0f : 5.0f;
    const float exponent = GetActiveColorSpace() == 0 ? 0.45454547f : 1.0f;
    return Vector4f(multiplier, exponent, 0.0f, 0.0f);
}

// Modes 0 and 2 attribute the active lists to the new scene, while modes 1 and 5 merge it into
// them. The GI module is told in every mode, and last, so that it finds the mapping already
// updated.
void LightmapSettings::OnSceneLoaded(int32_t sceneHandle, const dynamic_array<int32_t>& loadedObjects, int32_t loadMode)
{
    switch (loadMode)
    {
    case 0:
    case 2:
        if (LightmapSettings* active = GetLightmapSettings())
            active->ResetToSingleScene(sceneHandle);
        break;
    case 1:
    case 5:
        MergeAdditiveScene(sceneHandle, loadedObjects);
        break;
    default:
        break;
    }
    if (IEnlighten* gi = GetEnlightenInterface())
        gi->OnSceneLoaded(sceneHandle, loadMode);
}

// Appends the loaded scene's lists to the active settings and moves its renderers' indices past
// the entries already there. With 4 lightmaps and 10 atlases active, a loaded renderer's baked
// index 0 becomes 4 and its realtime index 2 becomes 12. The lists are copied; the loaded settings
// keep theirs.
void LightmapSettings::MergeAdditiveScene(int32_t sceneHandle, const dynamic_array<int32_t>& loadedObjects)
{
    LightmapSettings* loaded = nullptr;
    for (int32_t id : loadedObjects)
        if ((loaded = AsLightmapSettings(Object::IDToPointer(id))) != nullptr)
            break;
    LightmapSettings* active = GetLightmapSettings();
    // Merging an object into itself would append its own lists a second time.
    if (loaded == nullptr || active == nullptr || loaded == active)
        return;

    const EnlightenSceneMapping& loadedMapping = loaded->m_EnlightenSceneMapping;
    const bool hasSystems = !loadedMapping.GetSystems().empty();
    if (!loaded->m_Lightmaps.empty() || hasSystems)
    {
        // A mismatch does not stop the merge. The active mode is kept for the combined list.
        if (active->GetLightmapsMode() != loaded->GetLightmapsMode())
            WarningStringMsg("The loaded level has a different lightmaps mode than the current one. Current: %s. "
                             "Loaded: %s. Will use: %s.",
                             LightmapsModeName(active->GetLightmapsMode()),
                             LightmapsModeName(loaded->GetLightmapsMode()),
                             LightmapsModeName(active->GetLightmapsMode()));

        // Both offsets must be read before anything is appended, since they are the sizes that the
        // loaded indices start counting from.
        const size_t atlasOffset = active->m_EnlightenSceneMapping.GetSystemAtlases().size();
        const size_t lightmapOffset = active->m_Lightmaps.size();

        // Each half is shifted only when its lists are appended, so that a refused half leaves
        // the loaded renderers' indices as stored rather than pointing at wrong lightmaps.
        bool appendBaked = !loaded->m_Lightmaps.empty();
        // Tested before the renderers are touched, as AppendLightmaps would refuse only after
        // their indices had moved.
        if (appendBaked && !FitsBesideMarkers(lightmapOffset, loaded->m_Lightmaps.size()))
        {
            ErrorStringMsg("Can't append %i lightmaps, since that would exceed the %i lightmaps limit. ",
                           static_cast<int>(loaded->m_Lightmaps.size()), static_cast<int>(kMaxLightmapCount));
            appendBaked = false;
        }
        bool appendRealtime = hasSystems;
        if (appendRealtime && !FitsBesideMarkers(atlasOffset, loadedMapping.GetSystemAtlases().size()))
        {
            ErrorStringMsg("Can't append %i realtime lightmap atlases, since that would exceed the %i atlases limit. ",
                           static_cast<int>(loadedMapping.GetSystemAtlases().size()),
                           static_cast<int>(kMaxLightmapCount));
            appendRealtime = false;
        }

        LightmapIndexShift baked;
        // With nothing held before, the loaded indices are already right and no shift is set up.
        if (appendBaked && lightmapOffset != 0)
            baked = LightmapIndexShift{0, static_cast<int32_t>(lightmapOffset)};
        LightmapIndexShift realtime;
        if (appendRealtime && atlasOffset != 0)
            realtime = LightmapIndexShift{0, static_cast<int32_t>(atlasOffset)};
        // One pass handles both halves, so each renderer's word is rewritten once. A second pass
        // with the same shift would move the indices again.
        if (baked.Moves() || realtime.Moves())
            for (int32_t id : loadedObjects)
            {
                Object* object = Object::IDToPointer(id);
                if (object != nullptr && object->Is<Renderer>())
                    ShiftRendererIndices(*static_cast<Renderer*>(object), baked, realtime);
            }

        if (appendBaked)
            active->AppendLightmaps(sceneHandle, loaded->m_Lightmaps);
        if (appendRealtime)
        {
            // Without any range the loaded systems would belong to no scene, so they are first
            // attributed to this one. loadedMapping refers to the same object and sees the change.
            if (loadedMapping.GetSystemRanges().empty())
                loaded->m_EnlightenSceneMapping.ResetToSingleScene(sceneHandle);
            active->m_EnlightenSceneMapping.AppendScene(sceneHandle, loadedMapping);
        }
    }

    // Independent of the lightmaps: a scene with probes alone gets here too. The probes replace
    // the active reference instead of joining it, and an object with no probes leaves it alone.
    if (const Object* probes = loaded->GetLightProbes())
        if (GetLightProbeCountHooks().getProbeCount != nullptr && GetLightProbeCountHooks().getProbeCount(*probes) != 0)
            active->m_LightProbes.SetInstanceID(probes->GetInstanceID());
}

// Reverses the merge for one scene: both lists are cut first, then a single pass shifts the
// remaining renderers. A scene that contributed nothing yields two shifts that do not move, and
// the pass is skipped.
void LightmapSettings::OnSceneUnloaded(int sceneHandle)
{
    LightmapSettings* active = GetLightmapSettings();
    if (active == nullptr)
        return;
    LightmapIndexShift realtime;
    const int32_t range = active->m_EnlightenSceneMapping.FindSceneRange(sceneHandle);
    if (range >= 0)
    {
        realtime = active->m_EnlightenSceneMapping.RemoveSceneRange(range);
        // Told after the range is gone, so the module sees the mapping without the scene.
        if (IEnlighten* gi = GetEnlightenInterface())
            gi->UpdateSceneSystems(sceneHandle, false, core::string(), true);
    }
    const LightmapIndexShift baked = active->RemoveSceneLightmaps(sceneHandle);
    if (!baked.Moves() && !realtime.Moves())
        return;
    dynamic_array<Object*> renderers(kMemTempAlloc);
    Object::CollectObjectsOfType(Renderer::GetTypeStatic(), renderers, true);
    // Unlike the merge, which touches the loaded scene's own renderers, this has to visit those of
    // all scenes, since any of them may index entries above the gap. Persistent renderers keep
    // their word.
    for (Object* object : renderers)
        if (!object->IsPersistent())
            ShiftRendererIndices(*static_cast<Renderer*>(object), baked, realtime);
}

// Copies the lists and probes; the previous object keeps its own. The lightmaps mode, GI settings
// and shadow mask flag are not taken over, so the new active scene stays with its own values.
void LightmapSettings::TakeOverListsOf(LightmapSettings& previous)
{
    m_LightProbes = previous.m_LightProbes;
    m_LightProbeData = previous.m_LightProbeData;
    m_Lightmaps = previous.m_Lightmaps;
    m_LightmapRanges = previous.m_LightmapRanges;
    m_EnlightenSceneMapping = previous.m_EnlightenSceneMapping;
    // Baked handles can be derived again from the copied list, but realtime handles have no such
    // list here and are copied from the previous table below.
    RebuildBakedLightmapTable();
    const LightmapSharedData* sets = previous.GetSharedData();
    SetRealtimeLightmapTable(sets->realtimeSets.data(), sets->realtimeSets.size());
}

// Renderer indices count through the merged lists, so those lists must move to whichever settings
// become active. If either scene has no settings of this type, or both are the same object,
// nothing changes.
void LightmapSettings::OnActiveSceneChanged(int previousSceneHandle, int newSceneHandle)
{
    LightmapSettings* previous = SceneLightmapSettings(previousSceneHandle);
    LightmapSettings* next = SceneLightmapSettings(newSceneHandle);
    if (previous == nullptr || next == nullptr || previous == next)
        return;
    next->TakeOverListsOf(*previous);
}

void LightmapSettings::RegisterSceneCallbacks(void*)
{
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    callbacks.sceneUnloaded.Register(&LightmapSettings::OnSceneUnloaded);
    callbacks.activeSceneChanged.Register(&LightmapSettings::OnActiveSceneChanged);
    // The scene loading sits below this layer and reaches the merge through its list.
    callbacks.afterSceneIntegration.Register(&AfterSceneIntegration);
}

void LightmapSettings::UnregisterSceneCallbacks(void*)
{
    // Must name the same functions as RegisterSceneCallbacks, or an entry stays in the table.
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    callbacks.afterSceneIntegration.Unregister(&AfterSceneIntegration);
    callbacks.activeSceneChanged.Unregister(&LightmapSettings::OnActiveSceneChanged);
    callbacks.sceneUnloaded.Unregister(&LightmapSettings::OnSceneUnloaded);
}

// Can give null, which the scene callbacks test for before using it.
LightmapSettings* GetLightmapSettings()
{
    return GetManagerFromTableAs<LightmapSettings>(ManagerContext::kLightmapSettings);
}

TextureHandle GetTextureHandleOrBlack(const Texture* texture)
{
    return texture != nullptr ? texture->GetTextureID() : GetBuiltinBlackTextureHandle();
}

// With first 5 and shift -2, index 6 becomes 4, index 3 stays, and the markers 0xFFFE and 0xFFFF
// stay as well. Shifting a marker would turn a renderer without a lightmap into one that has an
// arbitrary one.
uint16_t ShiftLightmapIndex(uint16_t index, const LightmapIndexShift& shift)
{
    // Unsigned: a first index of -1 matches nothing.
    if (!IsLightmapIndexValid(index) || uint32_t(index) < uint32_t(shift.first))
        return index;
    // The sum is formed as a signed 32-bit value, so negative shifts work. Upward shifts stay
    // below the markers because the merge checks the combined size beforehand.
    return uint16_t(index + shift.shift);
}

void RegisterLightmapSettingsClasses(TypeRegistry& registry)
{
    LightmapSettings::RegisterClassType(registry);
}
