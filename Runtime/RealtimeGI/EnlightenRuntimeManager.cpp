/*
 * Keeps the realtime GI solver in step with the loaded scenes and moves its results to the
 * renderer. Scene loading turns the lightmap settings' mapping into wanted hashes, reads their
 * data into m_DataStore, then reconciles these with what the update manager holds. Each frame,
 * Update collects the output of a finished pass, sends changed input and starts the next pass.
 * Systems and probe sets have two keys, a data hash for the store and an id from their core data
 * for the solver, tied together by the added records and m_DataHashById. Kit objects must leave
 * the update manager before their data is unloaded.
 */
#include "Runtime/RealtimeGI/EnlightenRuntimeManager.h"

#include "Kits/Enlighten/GeoCore.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/ProcessorCount.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/GI/EnlightenSceneMapping.h"
#include "Runtime/GI/LightProbeContext.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/RealtimeGI/GIDebugView.h"
#include "Runtime/RealtimeGI/HLRTManager.h"
#include "Runtime/RealtimeGI/VirelGPUTexture.h"

#include <cstring>

// Element 0 is the irradiance format: UpdateRealtimeGIOutputFormat sets it to 22 for RGB9e5 or to
// 4 otherwise. A change here takes effect when the update manager is next recreated, because the
// solver is given its output format at creation.
int32_t RealtimeGIOutputFormats[2] = {22, 4};

namespace
{
EnlightenRuntimeManager* g_Manager = nullptr;
Geo::LabelledGeoMemory* g_Allocator = nullptr;
// Passed as a budget in milliseconds. It equals the largest int32_t, about 24.8 days, so a load
// given this value runs through every wanted hash.
constexpr int32_t kNoLimit = 2147483647;

uint64_t NowNanoseconds()
{
    return TicksToNanoseconds(GetPlatformTicks());
}

Hash128Set<Hash128> ToSet(const dynamic_array<Hash128>& hashes)
{
    Hash128Set<Hash128> set;
    for (const Hash128& hash : hashes)
        set.Insert(hash);
    return set;
}

// The kit id sits in the leading bytes of a core, so the pointer must not be null. Callers test
// m_Core before coming here.
Hash128 IdOfCore(const void* core)
{
    Hash128 id;
    memcpy(id.bytes, core, sizeof(id.bytes));
    return id;
}
} // namespace

// A plain byte copy, with no reordering, so FromGeoGuid gives the same hash back and ids can serve
// as keys on both sides.
Geo::GeoGuid ToGeoGuid(const Hash128& hash)
{
    Geo::GeoGuid id;
    memcpy(&id, hash.bytes, sizeof(id));
    return id;
}

Hash128 FromGeoGuid(const Geo::GeoGuid& id)
{
    Hash128 hash;
    memcpy(hash.bytes, &id, sizeof(id));
    return hash;
}

// Adds the CPU usage setting of the current graphics tier to the processor count and leaves the
// sum to the two-argument overload. Without graphics settings the usage counts as 0.
int32_t ComputeGIWorkerCount(int32_t processorCount)
{
    const GraphicsSettings* settings = GetGraphicsSettings();
    return ComputeGIWorkerCount(processorCount,
                                settings != nullptr ? settings->GetCurrentTierSettings().realtimeGICPUUsage : 0);
}

EnlightenRuntimeManager* GetRealtimeGIManager()
{
    return g_Manager;
}

// Puts the data beside the scene, in a GI folder with one subfolder per scene name:
// "Levels/Town.scene" gives "Levels/GI/Town".
core::string BuildGIDataFolder(const core::string& scenePath)
{
    return JoinPath(JoinPath(ParentPath(scenePath), "GI"), RemoveExtension(LastPathComponent(scenePath)));
}

core::string BuildGIDataFolderOfScene(int32_t sceneHandle)
{
    RuntimeSceneManager* scenes = GetRuntimeSceneManagerPtr();
    SceneRecord* scene = scenes != nullptr ? scenes->GetSceneByHandle(sceneHandle) : nullptr;
    if (scene == nullptr)
        return BuildGIDataFolder(core::string());
    core::string path = scene->GetPath();
    const BuildSettings* settings = GetBuildSettings();
    // A scene with a build index takes its path from the build settings, which replaces the path
    // of the scene record. An index of -1 marks a scene outside the build list, which keeps its
    // own path.
    if (scene->GetBuildIndex() != -1 && settings != nullptr)
        path = settings->GetScenePathAt(scene->GetBuildIndex());
    return BuildGIDataFolder(path);
}

EnlightenRuntimeManager::EnlightenRuntimeManager() : m_ProcessorCount(GetProcessorCount()) {}

EnlightenRuntimeManager::~EnlightenRuntimeManager()
{
    // The light probes give the probe output back before it is freed, whatever they hold, so
    // nothing samples freed coefficients after the runtime is gone.
    if (LightmapSettings* settings = GetLightmapSettings())
        if (settings->GetLightProbeDataOwner().realtimeOutput == m_ProbeOutput.data())
            ClearRealtimeSHOutput(settings->GetLightProbeDataOwner());
    // Has to run while the update manager exists: ApplySystemChanges and ApplyProbeSetChanges
    // return at once without one, which would leave the added records in place.
    Cleanup();
    if (m_UpdateManager != nullptr)
    {
        // The queue is drained before the worker thread stops, and the thread stops before the
        // manager it works for is released.
        m_UpdateManager->FlushCommands();
        m_UpdateManager->StopWorkerThread();
        m_UpdateManager->Release();
        m_UpdateManager = nullptr;
    }
    FreeWithLabel(m_EnvironmentBuffer, kMemGI);
    m_EnvironmentBuffer = nullptr;
    if (m_FalloffTable != nullptr)
        m_FalloffTable->Release();
    m_FalloffTable = nullptr;
}

// Callback for UnloadUnusedSystems, with the runtime manager as userData. Data counts as live when
// an added record carries its hash and the update manager still knows the record's id. The record
// is needed because the store knows data hashes while the solver knows ids.
bool EnlightenRuntimeManager::IsSystemDataLive(const Hash128& dataHash, void* userData)
{
    const EnlightenRuntimeManager& self = *static_cast<EnlightenRuntimeManager*>(userData);
    for (const AddedRecord& record : self.m_AddedSystems.GetRecords())
        if (record.dataHash == dataHash)
            return self.m_UpdateManager != nullptr && self.m_UpdateManager->HasSystem(ToGeoGuid(record.id));
    return false;
}

void EnlightenRuntimeManager::Cleanup()
{
    // Comes before RemoveAll, since IsSystemDataLive looks in the added records and RemoveAll
    // empties them.
    m_DataStore.UnloadUnusedSystems(&IsSystemDataLive, this);
    RemoveAll(true);
    if (m_UpdateManager != nullptr)
    {
        StartSolve();
        m_UpdateManager->FlushCommands();
    }
    // The texture sets are released below, so an upload still in flight has to finish first.
    WaitForUploads();
    m_AlbedoRequests.clear();
    m_AlbedoApplies.clear();
    ReleaseAllTextureSets();
    m_LightSet.Clear();
    // An empty hash and a cleared light set forget what was last sent, so the environment and
    // lights are treated as new the next time.
    m_EnvironmentHash = Hash128();
}

bool EnlightenRuntimeManager::IsRealtimeLightmapFormatRGB9e5() const
{
    return RealtimeGIOutputFormats[0] == 22;
}

void EnlightenRuntimeManager::FlushUpdateManager()
{
    if (m_UpdateManager != nullptr)
        m_UpdateManager->FlushCommands();
}

void EnlightenRuntimeManager::WaitForUploads()
{
    if (m_UploadFence != 0 && IsGfxDevicePresent())
        GetGfxDevice().WaitOnCPUFence(m_UploadFence);
    // Zero means no upload is pending. It is reset even when no graphics device is present, as
    // there is then nothing left to wait on.
    m_UploadFence = 0;
}

void EnlightenRuntimeManager::StartSolve()
{
    if (m_UpdateManager == nullptr)
        return;
    // A pass writes the texels that uploads read, so the last upload must be over before the
    // solver starts again.
    WaitForUploads();
    m_UpdateManager->Update();
}

void EnlightenRuntimeManager::EnsureUpdateManager()
{
    if (m_UpdateManager == nullptr)
        RecreateUpdateManager();
}

// Compares the current values with those stored when the manager was made. Worker count,
// irradiance format and lightmaps mode are handed over at creation, so a change in one of them
// means a new manager. Missing lightmap settings count as mode 0 here and in
// RecreateUpdateManager, so their absence alone does not trigger a recreate every frame.
bool EnlightenRuntimeManager::NeedsUpdateManagerRecreate() const
{
    const LightmapSettings* settings = GetLightmapSettings();
    const int32_t mode = settings != nullptr ? settings->GetLightmapsMode() : 0;
    return ComputeGIWorkerCount(m_ProcessorCount) != m_WorkerCount ||
           RealtimeGIOutputFormats[0] != m_IrradianceFormatAtCreation || mode != m_LightmapsModeAtCreation;
}

// Replaces the solver but keeps the loaded data: systems and probe sets leave the old manager,
// stay in m_DataStore, and SyncWithLoadedData adds them to the new one without reading files
// again. If creation fails, m_UpdateManager stays null, Update does nothing, and
// EnsureUpdateManager tries again at a later scene load.
void EnlightenRuntimeManager::RecreateUpdateManager()
{
    // Done first because removal goes through the old manager. False keeps the data in the store
    // for the sync at the end.
    RemoveAll(false);
    if (m_UpdateManager != nullptr)
    {
        m_UpdateManager->FlushCommands();
        m_UpdateManager->StopWorkerThread();
        m_UpdateManager->Release();
        m_UpdateManager = nullptr;
    }
    // The new manager is sent every light and the environment again.
    m_LightSet.Clear();
    m_EnvironmentHash = Hash128();

    const LightmapSettings* settings = GetLightmapSettings();
    // These stored values are what NeedsUpdateManagerRecreate compares against. They are taken
    // before creation so that they describe the properties passed below.
    m_IrradianceFormatAtCreation = RealtimeGIOutputFormats[0];
    m_LightmapsModeAtCreation = settings != nullptr ? settings->GetLightmapsMode() : 0;
    m_WorkerCount = ComputeGIWorkerCount(m_ProcessorCount);

    Enlighten::UpdateManagerProperties properties;
    // ApplySystemChanges makes the same choice for solution spaces and textures: 22 means RGB9E5,
    // any other value RGBM8. The two places must agree, or the solver would write texels in one
    // format into a texture declared as another.
    properties.m_IrradianceOutputFormat =
        m_IrradianceFormatAtCreation == 22 ? Enlighten::kIrradianceOutputRGB9E5 : Enlighten::kIrradianceOutputRGBM8;
    properties.m_CubemapOutputFormat = 0;
    properties.m_OutputFormatByteOrder = 1;
    properties.m_SolveType = m_LightmapsModeAtCreation == 1 ? 1 : 0;
    properties.m_MaxSystemsPerTask = 4;
    properties.m_ThreadGroup = CreateHLRTThreadGroup(m_WorkerCount);
    // Every bit is set, so the affinity mask rules out no core.
    properties.m_WorkerThreadAffinity = ~uint64_t(0);
    m_UpdateManager = Enlighten::CreateUpdateManager<HLRTManager>(properties, "HLRTManager (properties)");
    if (m_UpdateManager == nullptr)
    {
        // No manager exists to take over the thread group, so it is released here.
        properties.m_ThreadGroup->Release();
        ErrorString("Failed to create the Enlighten update manager.");
        return;
    }
    UpdateSolveParameters(true);

    dynamic_array<ProbeSetStart> table(kMemTempAlloc);
    BuildStartTable(settings, table);
    SyncWithLoadedData(table);
}

void EnlightenRuntimeManager::BuildStartTable(const LightmapSettings* settings,
                                              dynamic_array<ProbeSetStart>& table) const
{
    BuildProbeSetStartTable(settings != nullptr ? settings->GetLightProbeData() : nullptr, table);
}

// Gives the probe output a new size with all coefficients at zero. Earlier results are dropped
// even when the size stays the same, as happens when only the collection of probe sets has
// changed.
void EnlightenRuntimeManager::ResizeProbeOutput(size_t count)
{
    FlushUpdateManager();
    // Light probes still pointing at the old array give it back first.
    if (LightmapSettings* settings = GetLightmapSettings())
        if (settings->GetLightProbeDataOwner().realtimeOutput == m_ProbeOutput.data() && !m_ProbeOutput.empty())
            ClearRealtimeSHOutput(settings->GetLightProbeDataOwner());
    m_ProbeOutput.reserve(count);
    m_ProbeOutput.resize_uninitialized(count);
    // The resize leaves raw memory, and the light probes may read it before the first pass has
    // written to it. Zero coefficients mean no light until then. The test skips an empty array,
    // whose pointer may be null.
    if (count != 0)
        memset(static_cast<void*>(m_ProbeOutput.data()), 0, count * sizeof(SphericalHarmonicsL2));
}

void EnlightenRuntimeManager::HandProbeOutputToLightProbes()
{
    LightmapSettings* settings = GetLightmapSettings();
    if (settings == nullptr || settings->GetLightProbeData() == nullptr)
        return;
    // The light probes get a pointer to this array and no copy, so ResizeProbeOutput and the
    // destructor must take it back before the memory goes away.
    SetRealtimeSHOutput(settings->GetLightProbeDataOwner(), m_ProbeOutput.empty() ? nullptr : m_ProbeOutput.data(),
                        m_ProbeOutput.size());
}

void EnlightenRuntimeManager::OnSceneLoaded(int32_t sceneHandle, int32_t loadMode)
{
    // Load modes 1 and 5 add a scene to those already open; any other mode replaces them.
    // IntegrateSceneLoad uses the same test.
    const bool additive = loadMode == 1 || loadMode == 5;
    UpdateSceneSystems(sceneHandle, additive, BuildGIDataFolderOfScene(sceneHandle), false);
}

// Brings store and solver to the state a scene needs: collect hashes, load, add to the solver,
// merge, unload leftovers, sync, publish. An additive load wants the systems of the given scene, a
// full load those of the whole mapping. Probe sets come from the whole mapping in both cases,
// unless dropProbeSets leaves that set empty so that existing ones are removed.
void EnlightenRuntimeManager::UpdateSceneSystems(int32_t sceneHandle, bool additive, const core::string& dataFolder,
                                                 bool dropProbeSets)
{
    FlushUpdateManager();
    LightmapSettings* settings = GetLightmapSettings();
    EnlightenSceneMapping empty;
    const EnlightenSceneMapping& mapping = settings != nullptr ? settings->GetEnlightenSceneMapping() : empty;

    Hash128Set<Hash128> wanted;
    if (additive)
    {
        // A negative result means the mapping has no range for this scene. The wanted set then
        // stays empty and no system is added for it.
        const int32_t range = mapping.FindSceneRange(sceneHandle);
        if (range >= 0)
        {
            const SceneSystemRange& systems = mapping.GetSystemRanges()[size_t(range)];
            for (int32_t i = 0; i < systems.systemCount; ++i)
            {
                const size_t index = size_t(systems.firstSystem + i);
                // A range may reach past the end of the system list. With firstSystem 3,
                // systemCount 4 and 5 systems, indices 3 to 6 are visited but only 3 and 4 are
                // used.
                if (index < mapping.GetSystems().size())
                    wanted.Insert(mapping.GetSystems()[index].radiositySystemHash);
            }
        }
    }
    else
    {
        dynamic_array<Hash128> hashes(kMemTempAlloc);
        mapping.GetRadiositySystemHashes(hashes);
        wanted = ToSet(hashes);
    }
    Hash128Set<Hash128> probeSets;
    if (!dropProbeSets)
    {
        dynamic_array<Hash128> hashes(kMemTempAlloc);
        mapping.GetProbeSetHashes(hashes);
        probeSets = ToSet(hashes);
    }
    LoadSystemData(dataFolder, wanted, kNoLimit);
    LoadProbeSetData(dataFolder, probeSets, kNoLimit);

    dynamic_array<ProbeSetStart> table(kMemTempAlloc);
    AddWantedSets(settings, wanted, probeSets, additive, table);
    // Precedes SyncWithLoadedData, which takes the store's loaded sets as its target and removes
    // from the solver what is not in them.
    m_DataStore.MergeNewlyLoaded();
    if (!additive)
    {
        // Skipped for additive loads, where data outside the wanted sets may belong to scenes that
        // are still open.
        m_DataStore.UnloadSystemsNotIn(wanted);
        m_DataStore.UnloadProbeSetsNotIn(probeSets);
    }
    SyncWithLoadedData(table);
    HandProbeOutputToLightProbes();
    PublishRealtimeLightmaps();
}

// Adds the wanted sets to the solver once their data has been read, and leaves the start table in
// the caller's array for a later sync. The order matters: size the output, build the table, make
// sure a manager exists, then add systems and probe sets.
void EnlightenRuntimeManager::AddWantedSets(const LightmapSettings* settings, const Hash128Set<Hash128>& wanted,
                                            const Hash128Set<Hash128>& probeSets, bool additive,
                                            dynamic_array<ProbeSetStart>& table)
{
    const LightProbeData* probes = settings != nullptr ? settings->GetLightProbeData() : nullptr;
    // A negative probe count is taken as 0, as the cast would otherwise turn it into a huge size.
    const size_t probeCount = probes != nullptr ? size_t(std::max(probes->probeCount, 0)) : 0;
    if (probeCount != m_ProbeOutput.size() ||
        probeSets.GetContentHash() != m_DataStore.GetLoadedProbeSets().GetContentHash())
        ResizeProbeOutput(probeCount);
    BuildStartTable(settings, table);

    // A manager created here adds the loaded probe sets at once, and AddProbeSet checks their
    // slices against the output size. The output must therefore have its final size by now.
    EnsureUpdateManager();
    if (additive)
    {
        dynamic_array<Hash128> additions(kMemTempAlloc);
        dynamic_array<AddedRecord> removals(kMemTempAlloc);
        // Systems already added stay as they are: adding one twice would leave two kit
        // systems of one id.
        Hash128Set<AddedRecord>::Difference(m_AddedSystems, wanted, additions, removals);
        // Systems of other open scenes show up as removals, since they are not wanted by this one.
        // With A and B added and B and C wanted, the difference is add C, remove A; clearing the
        // list keeps A.
        removals.clear();
        ApplySystemChanges(additions, removals);
    }
    else
        ReconcileSystems(wanted, true);
    ReconcileProbeSets(probeSets, !additive, table);
}

// Loads a scene's GI data in time slices and returns true once everything is read and added. After
// false it can be called again: hashes already in the store are skipped, so work goes on where it
// stopped. A budget of 5 ms of which systems use 3 leaves 2 for probe sets. The budget must be at
// least 1, because with 0 the remaining time is below 1 even when nothing is left to load.
bool EnlightenRuntimeManager::IntegrateSceneLoad(int32_t budgetMs, int32_t sceneHandle, Object* lightmapSettings,
                                                 int32_t loadMode)
{
    // An object of another type counts as no settings, which gives an empty mapping and nothing to
    // load.
    LightmapSettings* settings = lightmapSettings != nullptr && lightmapSettings->Is<LightmapSettings>()
                                     ? static_cast<LightmapSettings*>(lightmapSettings)
                                     : nullptr;
    const core::string folder = BuildGIDataFolderOfScene(sceneHandle);
    EnlightenSceneMapping empty;
    const EnlightenSceneMapping& mapping = settings != nullptr ? settings->GetEnlightenSceneMapping() : empty;
    dynamic_array<Hash128> hashes(kMemTempAlloc);
    mapping.GetRadiositySystemHashes(hashes);
    const Hash128Set<Hash128> wanted = ToSet(hashes);
    mapping.GetProbeSetHashes(hashes);
    const Hash128Set<Hash128> probeSets = ToSet(hashes);

    int32_t remaining = LoadSystemData(folder, wanted, budgetMs);
    if (remaining < 1)
        return false;
    remaining = LoadProbeSetData(folder, probeSets, remaining);
    if (remaining < 1)
        return false;

    dynamic_array<ProbeSetStart> table(kMemTempAlloc);
    AddWantedSets(settings, wanted, probeSets, loadMode == 1 || loadMode == 5, table);
    if (m_UpdateManager != nullptr)
    {
        m_UpdateManager->UpdateEverything();
        StartSolve();
    }
    // Update returns early while suspended, so this comes last, after the sets are added and a
    // first pass has been requested.
    m_Suspended.store(false, std::memory_order_release);
    return true;
}

// Returns the milliseconds left, or -1 once the budget is used up. Time is checked after each
// system, so a call reads at least one missing system however small the budget, and repeated calls
// make progress. It can return -1 right after the last system; the next call then finds nothing
// missing and returns its full budget.
int32_t EnlightenRuntimeManager::LoadSystemData(const core::string& folder, const Hash128Set<Hash128>& wanted,
                                                int32_t budgetMs)
{
    const uint64_t start = NowNanoseconds();
    int64_t elapsed = 0;
    for (const Hash128& hash : wanted.GetRecords())
    {
        if (m_DataStore.FindSystem(hash) != nullptr)
            continue;
        // Every part is tried even after one fails, so what can be read is in the store.
        bool loaded = m_DataStore.LoadInputWorkspace(folder, hash);
        loaded = m_DataStore.LoadVisibility(folder, hash) && loaded;
        loaded = m_DataStore.LoadCore(folder, hash) && loaded;
        loaded = m_DataStore.LoadMaterialData(folder, hash) && loaded;
        // Whole milliseconds, rounded down: 1,999,999 ns counts as 1.
        elapsed = int64_t((NowNanoseconds() - start) / 1000000u);
        if (elapsed >= budgetMs)
            return -1;
        if (!loaded)
            ErrorStringMsg("Failed loading Enlighten system data for hash: 0x%s", Hash128ToString(hash).c_str());
    }
    return int32_t(budgetMs - elapsed);
}

int32_t EnlightenRuntimeManager::LoadProbeSetData(const core::string& folder, const Hash128Set<Hash128>& wanted,
                                                  int32_t budgetMs)
{
    const uint64_t start = NowNanoseconds();
    int64_t elapsed = 0;
    for (const Hash128& hash : wanted.GetRecords())
    {
        if (m_DataStore.FindProbeSet(hash) != nullptr)
            continue;
        // The result is not examined here. A set that could not be read is reported by
        // ApplyProbeSetChanges when it looks for the data.
        m_DataStore.LoadProbeSet(folder, hash);
        elapsed = int64_t((NowNanoseconds() - start) / 1000000u);
        if (elapsed >= budgetMs)
            return -1;
    }
    return int32_t(budgetMs - elapsed);
}

// Makes the added systems match the wanted hashes. Unload decides whether the data of removed
// systems also leaves the store; RecreateUpdateManager passes false because it needs that data
// again.
void EnlightenRuntimeManager::ReconcileSystems(const Hash128Set<Hash128>& wanted, bool unload)
{
    dynamic_array<Hash128> additions(kMemTempAlloc);
    dynamic_array<AddedRecord> removals(kMemTempAlloc);
    if (Hash128Set<AddedRecord>::Difference(m_AddedSystems, wanted, additions, removals) != 0)
        ApplySystemChanges(additions, removals);
    if (!unload)
        return;
    for (const AddedRecord& record : removals)
    {
        // The solver was given pointers into this data when the system was allocated, so queued
        // commands are drained before it is freed.
        FlushUpdateManager();
        m_DataStore.UnloadSystem(record.dataHash);
    }
}

void EnlightenRuntimeManager::ReconcileProbeSets(const Hash128Set<Hash128>& wanted, bool unload,
                                                 const dynamic_array<ProbeSetStart>& table)
{
    dynamic_array<Hash128> additions(kMemTempAlloc);
    dynamic_array<AddedRecord> removals(kMemTempAlloc);
    if (Hash128Set<AddedRecord>::Difference(m_AddedProbeSets, wanted, additions, removals) != 0)
        ApplyProbeSetChanges(additions, removals, table);
    if (!unload)
        return;
    for (const AddedRecord& record : removals)
    {
        FlushUpdateManager();
        m_DataStore.UnloadProbeSet(record.dataHash);
    }
}

// Handles removals before additions. An addition that fails is logged and skipped without a
// record, so the others still go in and the next reconcile finds it missing and tries again.
void EnlightenRuntimeManager::ApplySystemChanges(const dynamic_array<Hash128>& additions,
                                                 const dynamic_array<AddedRecord>& removals)
{
    if (m_UpdateManager == nullptr)
        return;
    for (const AddedRecord& record : removals)
    {
        auto found = m_Systems.find(record.id);
        if (found != m_Systems.end())
        {
            Enlighten::RadSystemSolutionSpace* space = found->second->GetOwnerSolutionSpace();
            // The solution space is given back while its system still exists, as the pointer is
            // fetched from the system. A null space is passed as a count of 0.
            m_UpdateManager->ReleaseSolutionSpaces(&space, space != nullptr ? 1 : 0);
            m_Systems.erase(found);
        }
        m_UpdateManager->RemoveSystem(ToGeoGuid(record.id), 0);
        m_DataHashById.erase(record.id);
        m_AddedSystems.Erase(record.dataHash);
        // The index stays put after an erase because the next element moves into that place.
        // Removing b from a, b, b, c erases twice at index 1 and leaves a, c.
        for (size_t i = 0; i < m_AlbedoApplies.size();)
            if (m_AlbedoApplies[i] == record.id)
                m_AlbedoApplies.erase(m_AlbedoApplies.begin() + i);
            else
                ++i;
    }

    LightmapSettings* settings = GetLightmapSettings();
    EnlightenSceneMapping empty;
    const EnlightenSceneMapping& mapping = settings != nullptr ? settings->GetEnlightenSceneMapping() : empty;
    for (const Hash128& hash : additions)
    {
        const core::string text = Hash128ToString(hash);
        RadiosityData* data = m_DataStore.FindSystem(hash);
        if (data == nullptr || data->m_Core == nullptr)
        {
            ErrorStringMsg("Error adding Enlighten system data: %s. RadiosityData is missing.", text.c_str());
            continue;
        }
        // The solver and the maps use this id, while the store uses the data hash.
        const Hash128 id = IdOfCore(data->m_Core);
        AtlasedSystem* system =
            static_cast<AtlasedSystem*>(m_UpdateManager->AllocateSystem(data->m_InputWorkspace, data->m_Visibility, 1));
        if (system == nullptr)
        {
            ErrorStringMsg("Error adding Enlighten system %s: Failed to allocate system.", text.c_str());
            continue;
        }
        if (!m_UpdateManager->AddSystem(system))
        {
            // A system the manager refused is deleted by hand. Once AddSystem has succeeded, as in
            // the failure further down, cleanup goes through RemoveSystem alone.
            m_UpdateManager->RemoveSystem(ToGeoGuid(id), 0);
            m_UpdateManager->DeleteSystem(system);
            ErrorStringMsg("Error adding Enlighten system %s: Failed to add system to manager.", text.c_str());
            continue;
        }
        Enlighten::IGpuTexture* textures[2] = {nullptr, nullptr};
        for (int output = 0; output < 2; ++output)
        {
            void* destination = AtlasOutputPointer(id, *system, output, mapping);
            const int32_t pitch = GetAtlasRowPitch(id, output, mapping);
            // Only output 0 depends on the chosen irradiance format. Output 1 is RGBA8 in either
            // case.
            const int32_t format = output == 0 && RealtimeGIOutputFormats[0] == 22 ? Enlighten::kOutputTextureRGB9E5
                                                                                   : Enlighten::kOutputTextureRGBA8;
            // A system outside every atlas is solved without a destination.
            if (destination != nullptr)
                textures[output] = CreateVirelGPUTexture(CreateVirelGPUTextureUpdater(format, pitch, destination));
        }
        Enlighten::RadSystemSolutionSpace* space = m_UpdateManager->AllocateSystemSolutionSpace(
            data->m_Core, textures[0], textures[1], nullptr, nullptr,
            RealtimeGIOutputFormats[0] == 22 ? Enlighten::kIrradianceOutputRGB9E5 : Enlighten::kIrradianceOutputRGBM8);
        if (space == nullptr)
        {
            // No solution space took the textures over, so they are released here. Entries are
            // null for outputs without a destination.
            for (Enlighten::IGpuTexture* texture : textures)
                if (texture != nullptr)
                    texture->Release();
            m_UpdateManager->RemoveSystem(ToGeoGuid(id), 0);
            ErrorStringMsg("Error adding Enlighten system %s: Failed to allocate system solution space.", text.c_str());
            continue;
        }
        system->GiveSolutionSpace(*m_UpdateManager, space);
        m_UpdateManager->EnqueueCommand(Enlighten::SetParameterCommand<Enlighten::BaseSystem, Geo::GeoGuid>(
            ToGeoGuid(id), &Enlighten::BaseSystem::SetEnvironmentId, ToGeoGuid(m_EnvironmentId)));
        // The record and both maps are filled only after every step has succeeded, and the removal
        // loop above must undo all three.
        m_AddedSystems.Insert(AddedRecord{hash, id});
        m_Systems[id] = system;
        m_DataHashById[id] = hash;
        // A new system needs its albedo before it can be solved properly. Update holds back the
        // next pass until ProcessAlbedoRequests returns true.
        m_AlbedoRequests.push_back(id);
    }
    if (!additions.empty() || !removals.empty())
        m_UpdateManager->SetUpdateCounter(-1);
}

void EnlightenRuntimeManager::ApplyProbeSetChanges(const dynamic_array<Hash128>& additions,
                                                   const dynamic_array<AddedRecord>& removals,
                                                   const dynamic_array<ProbeSetStart>& table)
{
    if (m_UpdateManager == nullptr)
        return;
    for (const AddedRecord& record : removals)
    {
        m_UpdateManager->RemoveProbeSet(ToGeoGuid(record.id), 0);
        m_DataHashById.erase(record.id);
        m_ProbeSets.erase(record.id);
        m_AddedProbeSets.Erase(record.dataHash);
    }
    for (const Hash128& hash : additions)
    {
        ProbeSetData* record = m_DataStore.FindProbeSet(hash);
        if (record == nullptr || record->m_Core == nullptr)
        {
            ErrorStringMsg("Error adding Enlighten probeset %s: Data not available.", Hash128ToString(hash).c_str());
            continue;
        }
        // Recorded only on success, so a set that was refused counts as missing at the next
        // reconcile.
        if (AddProbeSet(hash, *record, table))
            m_AddedProbeSets.Insert(AddedRecord{hash, IdOfCore(record->m_Core)});
    }
    if (!additions.empty() || !removals.empty())
        m_UpdateManager->SetUpdateCounter(-1);
}

bool EnlightenRuntimeManager::AddProbeSet(const Hash128& dataHash, ProbeSetData& record,
                                          const dynamic_array<ProbeSetStart>& table)
{
    const int32_t first = FindProbeSetStart(table, dataHash);
    // The table has no place for this set among the current light probes. It is left out without
    // an error message.
    if (first < 0)
        return false;
    const int32_t count = Enlighten::GetProbeCount(*record.m_Core);
    const core::string text = Hash128ToString(dataHash);
    // The set's slice must lie inside the output and its positions cover its probes.
    const bool fits = count >= 0 && size_t(first) + size_t(count) <= m_ProbeOutput.size() &&
                      record.m_Positions != nullptr && record.m_Positions->m_Positions.size() >= size_t(count);
    Enlighten::BaseProbeSet* probeSet =
        fits ? m_UpdateManager->AllocateProbeSet(
                   record.m_Core, 0, reinterpret_cast<const float*>(record.m_Positions->m_Positions.data()),
                   Enlighten::kProbeOutputSH, m_ProbeOutput.data() != nullptr ? m_ProbeOutput[first].sh : nullptr,
                   size_t(count) * sizeof(SphericalHarmonicsL2))
             : nullptr;
    if (probeSet == nullptr)
    {
        ErrorStringMsg("Error adding Enlighten probe set: Failed to allocate probe set %s.", text.c_str());
        return false;
    }
    if (!m_UpdateManager->AddProbeSet(probeSet))
    {
        Enlighten::MultithreadCpuUpdateManager::DeleteProbeSet(probeSet);
        ErrorStringMsg("Error adding Enlighten probe set: Failed to add probe set %s to update manager.", text.c_str());
        return false;
    }
    const Hash128 id = IdOfCore(record.m_Core);
    m_UpdateManager->EnqueueCommand(Enlighten::SetParameterCommand<Enlighten::BaseProbeSet, Geo::GeoGuid>(
        ToGeoGuid(id), &Enlighten::BaseProbeSet::SetEnvironmentId, ToGeoGuid(m_EnvironmentId)));
    // Version 0 makes CommitProbeSets publish the set as soon as its update count is something
    // other than 0.
    m_ProbeSets[id] = ProbeSetEntry{probeSet, 0};
    m_DataHashById[id] = dataHash;
    return true;
}

// Takes everything loaded in the store as the target, which covers all open scenes and not just
// the one being loaded.
void EnlightenRuntimeManager::SyncWithLoadedData(const dynamic_array<ProbeSetStart>& table)
{
    ReconcileSystems(m_DataStore.GetLoadedSystems(), true);
    ReconcileProbeSets(m_DataStore.GetLoadedProbeSets(), true, table);
}

// With nothing wanted, every added record becomes a removal. The empty start table is enough
// because only additions read it.
void EnlightenRuntimeManager::RemoveAll(bool unload)
{
    const Hash128Set<Hash128> none;
    dynamic_array<ProbeSetStart> table(kMemTempAlloc);
    ReconcileSystems(none, unload);
    ReconcileProbeSets(none, unload, table);
}

// Publishes the sets whose update count has moved since the last call and tells whether there were
// any. The test is for a difference, not an increase, so a counter that starts over is noticed
// too. Needs a manager, which Update has checked.
bool EnlightenRuntimeManager::CommitProbeSets()
{
    bool changed = false;
    for (auto& entry : m_ProbeSets)
    {
        Enlighten::BaseProbeSet* probeSet = entry.second.probeSet;
        const int32_t count = probeSet->GetUpdateCount();
        if (count == entry.second.version)
            continue;
        entry.second.version = count;
        m_UpdateManager->PublishProbeOutput(probeSet);
        changed = true;
    }
    return changed;
}

// Runs one step per frame without waiting for the solver. A pass may span several frames; its
// results are picked up in the first frame that finds the manager idle.
void EnlightenRuntimeManager::Update()
{
    const LightmapSettings* settings = GetLightmapSettings();
    if (settings == nullptr || !settings->GetGISettings().m_EnableRealtimeLightmaps || m_UpdateManager == nullptr)
        return;
    if (NeedsUpdateManagerRecreate())
        RecreateUpdateManager();
    // The second null test is needed because recreating the manager may have failed.
    if (IsSuspended() || m_UpdateManager == nullptr)
        return;
    if (m_UpdateManager->IsBusy())
        return;
    // The last pass has finished: its output is uploaded now, before anything is sent for the
    // next pass, so no upload ever reads texels a pass is writing.
    const bool texturesChanged = CommitTextureSets();
    const bool probesChanged = CommitProbeSets();
    if (texturesChanged)
        ++m_OutputVersion;
    ReleaseUnusedTextureSets();
    if (probesChanged)
        GetGlobalCallbackTable().giDataChanged.Invoke();

    // Finished output has already been published above, so pending albedo delays only the next
    // pass. The environment, lights and parameters also wait, and are sent in the frame that
    // starts it.
    if (!ProcessAlbedoRequests(8))
        return;
    UpdateEnvironment();
    UpdateLights();
    UpdateSolveParameters(false);
    ApplyAlbedoUpdates();
    // Comes after all input has been sent, so the pass works with this frame's environment,
    // lights, parameters and albedo.
    StartSolve();
}

void InitializeRealtimeGI(void*)
{
    // Static, so the allocator outlives the manager and all kit memory taken from it. It is
    // installed before the manager is constructed.
    static Geo::LabelledGeoMemory s_Allocator(kMemGI);
    g_Allocator = &s_Allocator;
    Geo::SetMemoryAllocator(g_Allocator);
    g_Manager = VIREL_NEW(EnlightenRuntimeManager, kMemGI)();
    SetEnlightenInterface(g_Manager);
    CreateGIDebugView();
    GetGlobalCallbackTable().playerShutdown.Register(&ShutdownRealtimeGI);
    GetPlayerLoopCallbacks().slots[kPlayerLoopRealtimeGISlot] = &RealtimeGIFrameUpdate;
    GetGlobalCallbackTable().initializedGfxDevice.Register(&UpdateRealtimeGIOutputFormat);
}

// Does nothing on a second call, as g_Manager is null by then. The interface, the allocator and
// the player loop slot are each cleared only if they still hold what InitializeRealtimeGI put
// there, so a replacement set by other code stays.
void ShutdownRealtimeGI()
{
    if (g_Manager == nullptr)
        return;
    if (GetEnlightenInterface() == g_Manager)
        SetEnlightenInterface(nullptr);
    DestroyGIDebugView();
    // The destructor releases kit objects, so the kit's allocator must still be installed here and
    // is unset afterwards.
    VIREL_DELETE(g_Manager, kMemGI);
    g_Manager = nullptr;
    if (&Geo::GetMemoryAllocator() == g_Allocator)
        Geo::SetMemoryAllocator(nullptr);
    GetGlobalCallbackTable().initializedGfxDevice.Unregister(&UpdateRealtimeGIOutputFormat);
    GetGlobalCallbackTable().playerShutdown.Unregister(&ShutdownRealtimeGI);
    if (GetPlayerLoopCallbacks().slots[kPlayerLoopRealtimeGISlot] == &RealtimeGIFrameUpdate)
        GetPlayerLoopCallbacks().slots[kPlayerLoopRealtimeGISlot] = nullptr;
}

// Runs when the graphics device has been initialized, since the supported formats are not known
// earlier. It does not touch the solver: the next Update sees the changed number through
// NeedsUpdateManagerRecreate and rebuilds the manager.
void UpdateRealtimeGIOutputFormat()
{
    RealtimeGIOutputFormats[0] = GetGraphicsCaps().supportsTextureFormat[kTexFormatRGB9e5Float] ? 22 : 4;
}

void RealtimeGIFrameUpdate()
{
    if (g_Manager != nullptr)
        g_Manager->Update();
}
