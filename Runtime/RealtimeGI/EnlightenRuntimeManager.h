#pragma once
// The realtime-GI runtime: the one IEnlighten. It keeps inside the kit's update manager exactly
// the systems and probe sets the active lightmap settings' scene mapping lists, loads their data
// from each scene's GI data folder (within a load's time budget), and once a frame sends the
// solver its inputs (lights, environment, albedo and emission, solve parameters), runs a solver
// pass and commits the output: atlas textures uploaded and published to the lightmap settings,
// probe coefficients handed to the light probes.
//
// Threads: main thread, except SuspendUpdates (the scene loading's preload thread; the flag is
// atomic). The kit's worker reads the data the manager hands it; before the manager changes or
// frees any of that it flushes the update manager. Output is read (uploads, readiness, probe
// coefficients) only while the update manager is not busy, so never while a pass writes it.
//
// Failure: every refusal and missing piece of data is logged with its message and the item is
// left out; the frame goes on. Memory label GI.

#include "Kits/Enlighten/InputLighting.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/Hash128.h"
#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/GI/GISystemLookup.h"
#include "Runtime/RealtimeGI/GIMetaPass.h"
#include "Runtime/RealtimeGI/Hash128Set.h"
#include "Runtime/RealtimeGI/RadiosityDataStore.h"

#include <atomic>

class AtlasedSystem;
class EnlightenSceneMapping;
class HLRTManager;
class LightmapSettings;
class SharedLightData;
class Texture2D;
struct SystemTextureSet;
namespace Enlighten
{
class BaseProbeSet;
}

// The texture formats of the outputs by index: [0] irradiance (22 RGB9e5, or 4 RGBA32 where the
// device has no RGB9e5), [1] directionality (4).
extern int32_t RealtimeGIOutputFormats[2];

struct AddedRecord
{
    Hash128 dataHash;
    Hash128 id;
};
struct LightRecord
{
    Hash128 key;
    int32_t instanceId;
};

class EnlightenRuntimeManager : public IEnlighten
{
public:
    EnlightenRuntimeManager();
    ~EnlightenRuntimeManager() override;

    // IEnlighten.
    void UpdateRendererEmission(const Object& renderer, const ColorRGBA& emission) override;
    void QueueAlbedoUpdate(int32_t rendererInstanceId) override;
    void OnSceneLoaded(int32_t sceneHandle, int32_t loadMode) override;
    void UpdateSceneSystems(int32_t sceneHandle, bool additive, const core::string& dataFolder,
                            bool dropProbeSets) override;
    bool IntegrateSceneLoad(int32_t budgetMs, int32_t sceneHandle, Object* lightmapSettings, int32_t loadMode) override;
    void QueueAllAlbedoUpdates() override;
    void ForceEnvironmentUpdate() override;
    void SuspendUpdates() override { m_Suspended.store(true, std::memory_order_release); }
    bool IsRealtimeLightmapFormatRGB9e5() const override;
    LightFalloffTable* AcquireLightFalloffTable() override;
    bool HasUnfinishedSystems() const override { return !AreGIOutputsReady(); }

    // The frame's GI update (the player loop's realtime-GI slot).
    void Update();
    bool EmissionUpdate(const Object& renderer, const ColorRGBA& emission);

    // Outputs (SystemTextureSets.cpp).
    void* AtlasOutputPointer(const Hash128& systemId, AtlasedSystem& system, int output,
                             const EnlightenSceneMapping& mapping);
    int32_t GetAtlasRowPitch(const Hash128& systemId, int output, const EnlightenSceneMapping& mapping) const;
    Texture2D* GetAtlasTexture(const Hash128& dataHash, int index) const;
    void PublishRealtimeLightmaps();
    // Uploads the dirty textures of every set; true when one was.
    bool CommitTextureSets();
    void ReleaseUnusedTextureSets();
    // Destroys the set's textures; refused, with its error, while the set has users.
    void ReleaseTextureSetTextures(SystemTextureSet& set);
    void ReleaseAllTextureSets();
    bool AreGIOutputsReady() const;

    // Inputs (GIInputs.cpp).
    void UpdateLights();
    void UpdateEnvironment();
    void UpdateSolveParameters(bool force);
    bool ProcessAlbedoRequests(int budgetMs);
    void ApplyAlbedoUpdates();
    Hash128 GetEnvironmentHash() const;
    bool RecomputeSystemAlbedo(const Hash128& id, const EnlightenSceneMapping& mapping, bool withEmission);
    bool ApplyAlbedo(const Hash128& id);

    // Scene data.
    int32_t LoadSystemData(const core::string& folder, const Hash128Set<Hash128>& wanted, int32_t budgetMs);
    int32_t LoadProbeSetData(const core::string& folder, const Hash128Set<Hash128>& wanted, int32_t budgetMs);
    void RecreateUpdateManager();
    bool NeedsUpdateManagerRecreate() const;
    void RemoveAll(bool unload);

    // State, for the runtime's users and tests.
    HLRTManager* GetUpdateManager() const { return m_UpdateManager; }
    RadiosityDataStore& GetDataStore() { return m_DataStore; }
    const Hash128Set<AddedRecord>& GetAddedSystems() const { return m_AddedSystems; }
    const Hash128Set<AddedRecord>& GetAddedProbeSets() const { return m_AddedProbeSets; }
    const Hash128Set<LightRecord>& GetLightSet() const { return m_LightSet; }
    const core::map<Hash128, SystemTextureSet*>& GetTextureSets() const { return m_TextureSets; }
    const core::map<Hash128, AtlasedSystem*>& GetSystems() const { return m_Systems; }
    const dynamic_array<SphericalHarmonicsL2>& GetProbeOutput() const { return m_ProbeOutput; }
    const dynamic_array<Hash128>& GetAlbedoRequests() const { return m_AlbedoRequests; }
    const dynamic_array<Hash128>& GetAlbedoApplies() const { return m_AlbedoApplies; }
    const Enlighten::SolveParameters& GetSolveParameters() const { return m_SolveParameters; }
    const Hash128& GetStoredEnvironmentHash() const { return m_EnvironmentHash; }
    int32_t GetWorkerCount() const { return m_WorkerCount; }
    int32_t GetAlbedoVersion() const { return m_AlbedoVersion; }
    int32_t GetOutputVersion() const { return m_OutputVersion; }
    bool IsSuspended() const { return m_Suspended.load(std::memory_order_acquire); }
    void SetProcessorCount(int32_t count) { m_ProcessorCount = count; }
    int32_t GetLightmapsModeAtCreation() const { return m_LightmapsModeAtCreation; }
    // The kit-side pieces of a light as SendLightToGI fills them; false for what is not sent.
    static bool MakeKitLight(const SharedLightData& light, const Hash128& key, const float* falloffTable,
                             Enlighten::InputLight& out);

private:
    struct ProbeSetEntry
    {
        Enlighten::BaseProbeSet* probeSet = nullptr;
        int32_t version = 0;
    };

    void FlushUpdateManager();
    void EnsureUpdateManager();
    // The render thread may read a texture's CPU pixels after the upload call returned: the kit
    // writes them again, and a new system unshares them, only once it has passed the fence put
    // after the last uploads.
    void WaitForUploads();
    // Starts a solver pass once the uploads are done with the pixels it writes.
    void StartSolve();
    void ResizeProbeOutput(size_t count);
    void BuildStartTable(const LightmapSettings* settings, dynamic_array<ProbeSetStart>& table) const;
    void ReconcileSystems(const Hash128Set<Hash128>& wanted, bool unload);
    void ReconcileProbeSets(const Hash128Set<Hash128>& wanted, bool unload, const dynamic_array<ProbeSetStart>& table);
    void ApplySystemChanges(const dynamic_array<Hash128>& additions, const dynamic_array<AddedRecord>& removals);
    void ApplyProbeSetChanges(const dynamic_array<Hash128>& additions, const dynamic_array<AddedRecord>& removals,
                              const dynamic_array<ProbeSetStart>& table);
    bool AddProbeSet(const Hash128& dataHash, ProbeSetData& record, const dynamic_array<ProbeSetStart>& table);
    void SyncWithLoadedData(const dynamic_array<ProbeSetStart>& table);
    // What a scene update and a scene load share once the data is loaded: the probe output
    // sized for the settings' light probes, the probe start table filled, the update manager
    // made, then the wanted systems added (and, unless additive, the others removed) and the
    // probe sets reconciled.
    void AddWantedSets(const LightmapSettings* settings, const Hash128Set<Hash128>& wanted,
                       const Hash128Set<Hash128>& probeSets, bool additive, dynamic_array<ProbeSetStart>& table);
    void HandProbeOutputToLightProbes();
    bool CommitProbeSets();
    void SendLightToGI(const LightRecord& record, const SharedLightData& light);
    void Cleanup();
    static bool IsSystemDataLive(const Hash128& dataHash, void* self);

    dynamic_array<Hash128> m_AlbedoRequests{kMemGI};
    dynamic_array<Hash128> m_AlbedoApplies{kMemGI};
    int32_t m_AlbedoVersion = 0;
    int32_t m_OutputVersion = 0;
    RadiosityDataStore m_DataStore;
    int32_t m_WorkerCount = 1;
    HLRTManager* m_UpdateManager = nullptr;
    Enlighten::SolveParameters m_SolveParameters;
    core::map<Hash128, Hash128> m_DataHashById;
    core::map<Hash128, AtlasedSystem*> m_Systems;
    core::map<Hash128, SystemTextureSet*> m_TextureSets;
    Hash128Set<LightRecord> m_LightSet;
    core::map<Hash128, ProbeSetEntry> m_ProbeSets;
    dynamic_array<SphericalHarmonicsL2> m_ProbeOutput{kMemDynamicArray};
    Hash128Set<AddedRecord> m_AddedSystems;
    Hash128Set<AddedRecord> m_AddedProbeSets;
    Hash128 m_EnvironmentHash;
    int32_t m_EnvironmentResolution = 8;
    float* m_EnvironmentBuffer = nullptr;
    int32_t m_EnvironmentBufferSize = 0;
    Hash128 m_EnvironmentId = Hash128(0, 8);
    std::atomic<bool> m_Suspended{false};
    int32_t m_ProcessorCount;
    LightFalloffTable* m_FalloffTable = nullptr;
    int32_t m_IrradianceFormatAtCreation = 22;
    int32_t m_LightmapsModeAtCreation = 0;
    uint32_t m_UploadFence = 0;
};

// The manager between runtime initialisation and shutdown, else null.
EnlightenRuntimeManager* GetRealtimeGIManager();
// Scenes/Alley.scene gives Scenes/GI/Alley.
core::string BuildGIDataFolder(const core::string& scenePath);
// The data folder of a loaded scene, from its build settings path or its own path.
core::string BuildGIDataFolderOfScene(int32_t sceneHandle);
Geo::GeoGuid ToGeoGuid(const Hash128& hash);
Hash128 FromGeoGuid(const Geo::GeoGuid& id);
float GammaToLinearChannel(float value);
// The meta pass's entries of the system's renderers in the mapping. A renderer that is not a
// mesh renderer and that the mapping lists as a terrain holding the system as one of its chunks
// carries the chunk's scale-offset in the terrain as its terrain values; (1, 1, 0, 0) otherwise.
void BuildMetaPassRendererList(const EnlightenSceneMapping& mapping, const Hash128& systemId,
                               dynamic_array<MetaPassRendererEntry>& entries);
void GetGILightColour(const SharedLightData& light, float colour[4]);
float GetSpotInnerAngle(const SharedLightData& light);

void InitializeRealtimeGI(void*);
void ShutdownRealtimeGI();
void UpdateRealtimeGIOutputFormat();
void RealtimeGIFrameUpdate();
