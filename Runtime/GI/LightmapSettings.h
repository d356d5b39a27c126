#pragma once
// LightmapSettings: the per-scene manager (class 157, manager-table slot 26 for the active scene)
// of baked and realtime lightmaps. Every scene file holds one with the scene's baked lightmaps,
// its realtime-GI scene mapping, its GI settings, lightmaps mode and shadow-mask switch, and a
// reference to its light probes. The active scene's object accumulates the lightmaps and
// realtime-GI systems of the scenes loaded additively: the added scene's renderers get their
// lightmap indices shifted to index the combined lists, an unloaded scene's share is cut out
// (later indices move down), and when the active scene changes the new active scene's object
// takes the combined lists over.
//
// For rendering the object publishes LightmapSharedData, a counted record of the lightmaps'
// texture handles that culling results and render loops hold while they run, also on job and
// render threads. The object changes the record only while it holds the sole reference;
// otherwise it makes a private copy first, so a holder reads a stable snapshot.
//
// Renderer lightmap indices are 16 bits; 0xFFFE and 0xFFFF mark no lightmap and are never
// shifted, so at most 65533 lightmaps (and realtime atlases) can be held.
//
// Threads: main thread, except LightmapSharedData::Release and reading a held record. The
// light probes' counts come through hooks the lighting library installs (zero until then);
// the realtime-GI runtime is reached through GetEnlightenInterface and skipped while absent.
// Failure: a merge over the limits is refused with a logged error, a lightmaps-mode mismatch
// warns and keeps the active mode, a missing lightmap texture binds the built-in black texture.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Threads/ThreadSharedObject.h"
#include "Runtime/GI/EnlightenSceneMapping.h"
#include "Runtime/GI/GISystemLookup.h"
#include "Runtime/GfxDevice/GfxResourceHandle.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Serialize/TransferBase.h"

#include <cstdint>

class LightProbes;
class Texture;
class Texture2D;
class TypeRegistry;

// The light probes have no class of their own yet: the reference keeps its stored type name.
namespace TransferTraits
{
template <> struct ReferencedClass<PPtr<LightProbes>>
{
    static const char* Name() { return "LightProbes"; }
};
} // namespace TransferTraits

struct LightmapData
{
    static constexpr int kSerializedVersion = 2;

    PPtr<Texture2D> m_Lightmap;
    PPtr<Texture2D> m_DirLightmap;
    PPtr<Texture2D> m_ShadowMask;

    static const char* GetTypeString() { return "LightmapData"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

struct GISettings
{
    static constexpr int kSerializedVersion = 2;

    float m_BounceScale = 1.0f;
    float m_IndirectOutputScale = 1.0f;
    float m_AlbedoBoost = 1.0f;
    float m_TemporalCoherenceThreshold = 1.0f;
    uint32_t m_EnvironmentLightingMode = 0;
    bool m_EnableBakedLightmaps = true;
    bool m_EnableRealtimeLightmaps = true;

    // Realtime lightmaps on, and the environment lit in realtime (mode 0) or nothing baked.
    bool IsEnvironmentRealtime() const
    {
        return m_EnableRealtimeLightmaps && (m_EnvironmentLightingMode == 0 || !m_EnableBakedLightmaps);
    }

    static const char* GetTypeString() { return "GISettings"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer);
};

// The stretch of the lightmaps one loaded scene brought.
struct SceneLightmapRange
{
    int32_t sceneHandle = 0;
    int32_t firstIndex = 0;
    int32_t count = 0;
};

struct LightmapTextureSet
{
    TextureHandle color;
    TextureHandle directional;
    TextureHandle shadowMask;
};

class LightmapSharedData : public ThreadSharedObject
{
public:
    enum LightmapsMode : int32_t
    {
        kNonDirectional = 0,
        kDirectional = 1,
    };

    explicit LightmapSharedData(MemoryLabel label);
    LightmapSharedData(MemoryLabel label, const LightmapSharedData& other);

    int32_t lightmapsMode = kDirectional;
    // 2 keeps directional lightmaps from being drawn combined; nothing sets another value yet.
    int32_t directionalCombineMode = 1;
    // At least one baked entry's shadow mask resolved to a texture.
    bool hasShadowMask = false;
    // One set per baked lightmap, and one per realtime-GI system atlas.
    dynamic_array<LightmapTextureSet> bakedSets;
    dynamic_array<LightmapTextureSet> realtimeSets;
};

// What the light probes answer; installed by the lighting library, null members answer 0.
struct LightProbeCountHooks
{
    int32_t (*getProbeCount)(const Object& lightProbes) = nullptr;
    int32_t (*getTetrahedronCount)(const Object& lightProbes) = nullptr;
};
VIREL_DECLARE_HOOK_TABLE(LightProbeCountHooks);

class LightmapSettings : public LevelGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(LightmapSettings, LevelGameManager)
    VIREL_DECLARE_SERIALIZE(LightmapSettings)
public:
    static constexpr int32_t kPersistentTypeID = 157;
    static constexpr int kSerializedVersion = 11;

    LightmapSettings(MemoryLabel label, ObjectCreationMode mode);
    ~LightmapSettings() override;

    // m_UseShadowmask true and the GI settings' defaults; nothing else changes.
    void Reset() override;
    void CheckConsistency() override {}
    // Builds the baked table.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    EnlightenSceneMapping& GetEnlightenSceneMapping() { return m_EnlightenSceneMapping; }
    const EnlightenSceneMapping& GetEnlightenSceneMapping() const { return m_EnlightenSceneMapping; }
    GISettings& GetGISettings() { return m_GISettings; }
    const GISettings& GetGISettings() const { return m_GISettings; }
    const dynamic_array<LightmapData>& GetLightmaps() const { return m_Lightmaps; }
    // Replaces the lightmaps (no scene range) and rebuilds the baked table.
    void SetLightmaps(const dynamic_array<LightmapData>& lightmaps);
    const dynamic_array<SceneLightmapRange>& GetLightmapRanges() const { return m_LightmapRanges; }
    int32_t GetLightmapsMode() const { return m_SharedData->lightmapsMode; }
    void SetLightmapsMode(int32_t mode);
    bool GetUseShadowmask() const { return m_UseShadowmask; }
    void SetUseShadowmask(bool use) { m_UseShadowmask = use; }
    int32_t GetLightProbesInstanceID() const { return m_LightProbes.GetInstanceID(); }
    void SetLightProbesInstanceID(int32_t instanceId) { m_LightProbes.SetInstanceID(instanceId); }

    // Shared data.
    LightmapSharedData* GetSharedData();
    // The record with one more reference, for the caller to Release.
    LightmapSharedData* AcquireSharedData();
    // Replaces a record that others hold too by a private copy.
    void MakeSharedDataUnique();
    void RebuildBakedLightmapTable();
    void SetRealtimeLightmapTable(const LightmapTextureSet* sets, size_t count);

    // Lightmap lists.
    // Appends the lightmaps as the scene's range; nothing for none. Refused, with the error
    // logged, when the count would reach the markers.
    void AppendLightmaps(int32_t sceneHandle, const dynamic_array<LightmapData>& lightmaps);
    LightmapIndexShift RemoveSceneLightmaps(int32_t sceneHandle);
    void ResetToSingleScene(int32_t sceneHandle);

    // Light probes: resolved (loaded on demand), null for none.
    Object* GetLightProbes() const;
    // True also while installed probe data (below) holds probes, or cells.
    bool HasLightProbes() const;
    bool HasLightProbeTetrahedra() const;
    // The light-probe data in use by the scene's rendering, installed by
    // SetLightProbeDataIfCurrent; the data's arrays belong to whoever installed them.
    LightProbeDataOwner& GetLightProbeDataOwner() { return m_LightProbeData; }
    const LightProbeDataOwner& GetLightProbeDataOwner() const { return m_LightProbeData; }
    const LightProbeData* GetLightProbeData() const { return m_LightProbeData.data; }

    Vector4f GetBakedLightmapDecodeValues() const;
    Vector4f GetRealtimeLightmapDecodeValues() const;

    // Scene events, main thread. The object list holds the instance ids the load created.
    static void OnSceneLoaded(int32_t sceneHandle, const dynamic_array<int32_t>& loadedObjects, int32_t loadMode);
    static void MergeAdditiveScene(int32_t sceneHandle, const dynamic_array<int32_t>& loadedObjects);
    static void OnSceneUnloaded(int sceneHandle);
    static void OnActiveSceneChanged(int previousSceneHandle, int newSceneHandle);
    // Puts the scene callbacks into the global callback table (and takes them out again).
    static void RegisterSceneCallbacks(void*);
    static void UnregisterSceneCallbacks(void*);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    template <typename TransferFunction> void TransferOlderVersions(TransferFunction& transfer);
    // Takes P's lists over (active-scene change).
    void TakeOverListsOf(LightmapSettings& previous);

    LightmapSharedData* m_SharedData;
    PPtr<LightProbes> m_LightProbes;
    LightProbeDataOwner m_LightProbeData;
    dynamic_array<LightmapData> m_Lightmaps;
    dynamic_array<SceneLightmapRange> m_LightmapRanges;
    GISettings m_GISettings;
    EnlightenSceneMapping m_EnlightenSceneMapping;
    bool m_UseShadowmask;
};

// The object in manager-table slot 26, or null.
LightmapSettings* GetLightmapSettings();
// The texture's handle, or the built-in black texture's for null.
TextureHandle GetTextureHandleOrBlack(const Texture* texture);
// A 16-bit lightmap index moved by the shift: indices from shift.first up and below the markers.
uint16_t ShiftLightmapIndex(uint16_t index, const LightmapIndexShift& shift);

void RegisterLightmapSettingsClasses(TypeRegistry& registry);
