#pragma once
// The SubstanceSystem: the singleton that turns requests of procedural materials into computed
// textures. Materials post copies of their state; a worker thread ("SubstanceWorker") packs
// (links) them and generates their outputs with the procedural-texture kit; the main thread
// integrates the results in Update, at most 40 materials a frame.
//
// Creation: CreateSubstanceSystem makes the singleton with its kit engine context, its
// processor mode and its worker thread, and enables generation unless asked not to. Nothing in
// the player calls it, so there GetSubstanceSystem stays null and procedural materials never
// generate; every outside caller checks for null. DestroySubstanceSystem stops the worker after
// it emptied its list and frees what is left. While the system exists, every load operation of
// the preload manager counts itself (the load counter) and is integrated only once the system
// is idle, each integration step running Update with the loading flag (ProceduralLoadHooks.h).
//
// Delivered outputs: the kit's output callback runs on the worker inside a computation; it finds
// the output's description through the output lookup map (linked UID -> description) and stores
// the record, whose buffer OnMalloc allocated, in the generated-outputs map under the texture's
// instance id (replacing, and freeing, an earlier record of the same texture).
//
// Threads: Update, the queueing calls, WaitUntilIdle and integration run on the main thread;
// the worker owns the state copies and records it was handed. The staging list belongs to the
// main thread; the integration list is guarded by the integration lock; counters are atomic.

#include "Kits/Substance/Substance.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/Semaphore.h"
#include "Runtime/Core/Threads/Thread.h"
#include "Runtime/ProceduralMaterials/ProceduralMaterial.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <set>
#include <vector>

class ImageBuffer;

enum SubstanceCommandOp : int32_t
{
    kSubstanceCommandRegisterHandle = 0,
    kSubstanceCommandRelease = 1,
    kSubstanceCommandError = 2,
    kSubstanceCommandPackAll = 3,
    kSubstanceCommandEnableGeneration = 5,
    kSubstanceCommandGenerate = 6,
    kSubstanceCommandRequeue = 7,
    kSubstanceCommandQueueForPacking = 8,
    kSubstanceCommandIntegrateAndQueue = 9,
    kSubstanceCommandReleaseHandle = 10,
    kSubstanceCommandIntegrate = 11,
    kSubstanceCommandResult = 12,
    kSubstanceCommandWaitFence = 13,
    kSubstanceCommandCloseRequest = 14,
};

struct SubstanceCommand
{
    int32_t op = 0;
    int32_t materialID = 0;
    int32_t textureID = 0;
    uint32_t value = 0;
    void* pointer = nullptr;
    GeneratedOutput output;
};

typedef std::map<int32_t, GeneratedOutput> GeneratedOutputMap;

struct SubstanceSystemSettings
{
    // 1: processor slot 0 only; 2: the first half of the processors; other: all of them.
    int processorMode = 0;
    bool enableGeneration = true;
};

class SubstanceSystem
{
public:
    static constexpr int kMaxIntegrationsPerFrame = 40;

    explicit SubstanceSystem(const SubstanceSystemSettings& settings);
    ~SubstanceSystem();
    SubstanceSystem(const SubstanceSystem&) = delete;
    SubstanceSystem& operator=(const SubstanceSystem&) = delete;

    // ---- Main thread

    void Update(bool loading);
    bool IsBusy() const;
    void WaitUntilIdle();
    void QueueSubstance(ProceduralMaterial& material, bool release);
    // True when the material was already queued for packing.
    bool QueueForPacking(ProceduralMaterial& material);
    void AddAnimatedMaterial(int32_t materialID);
    void RemoveAnimatedMaterial(int32_t materialID);
    bool IsAnimated(int32_t materialID) const;
    // One per load operation, from the loading thread.
    void IncrementLoadCounter() { m_LoadCounter.fetch_add(1, std::memory_order_relaxed); }
    uint32_t GetLoadCounter() const { return m_LoadCounter.load(std::memory_order_relaxed); }

    // ---- Any thread

    void Post(const SubstanceCommand& command);
    void ReleaseKitHandle(SubstanceHandle* handle);
    static void* OnMalloc(size_t size, size_t alignment);
    static void FreeOutput(GeneratedOutput& output);
    void ForgetHandleMaterial(SubstanceHandle* handle, int32_t materialID);
    void ForgetActiveBudget(LinkedSubstance* record);

    // ---- Worker thread (and tests that drive it by hand)

    void Dispatch(dynamic_array<SubstanceCommand>& commands);
    void PackAll();
    void RunGeneration(SubstanceState* state);
    // Asks the main thread for a texture input's image (blocking until it was served).
    bool RequestTextureInput(int32_t materialID, int32_t textureID, ImageBuffer& target);
    void PostError(int32_t materialID, uint32_t code, const char* text);

    SubstanceContext* GetEngineContext() const { return m_EngineContext; }
    int GetProcessorMode() const { return m_ProcessorMode; }
    GeneratedOutputMap& GetGeneratedOutputs() { return m_GeneratedOutputs; }
    std::map<uint32_t, ProceduralOutputDesc>& GetOutputLookup() { return m_OutputLookup; }
    std::atomic<LinkedSubstance*>& GetActiveBudget() { return m_ActiveBudget; }
    SubstanceState* GetStateBeingGenerated() const { return m_StateBeingGenerated; }
    bool IsGenerationEnabled() const { return m_GenerationEnabled.load(std::memory_order_acquire) != 0; }
    int32_t GetOutputsAwaiting() const { return m_OutputsAwaiting.load(); }
    size_t GetResultCount() const { return m_Results.size(); }
    void RegisterHandleMaterial(SubstanceHandle* handle, int32_t materialID);
    std::set<int32_t> GetHandleMaterials(SubstanceHandle* handle) const;
    // The commands of that op waiting in the staging list (tests).
    size_t CountStaged(int32_t op) const;

private:
    static void* WorkerEntry(void* self);
    void WorkerLoop();
    void IntegrationLock();
    void IntegrationUnlock();
    void PostStaging(const SubstanceCommand& command);
    SubstanceState* NewStateFrom(ProceduralMaterial& material);
    void DispatchCommand(SubstanceCommand& command);
    void ServeTextureInput();
    void IntegrateResults();
    static void OnOutputCompleted(SubstanceHandle* handle, void* userData, uint32_t uid, const GeneratedOutput& output);

    SubstanceContext* m_EngineContext = nullptr;
    std::atomic<uint32_t> m_LoadCounter{0};
    std::map<uint32_t, ProceduralOutputDesc> m_OutputLookup;
    Semaphore m_WorkerSemaphore;
    Semaphore m_WaiterSemaphore;
    std::atomic<int32_t> m_PendingCommands{0};
    std::atomic<int32_t> m_WorkerBusy{0};
    dynamic_array<SubstanceCommand> m_StagingList{kMemSubstance};
    dynamic_array<SubstanceCommand> m_WorkerList{kMemSubstance};
    dynamic_array<SubstanceCommand> m_IntegrationList{kMemSubstance};
    std::atomic<int32_t> m_IntegrationLock{0};
    std::atomic<int32_t> m_PackRequests{0};
    std::vector<SubstanceState*> m_PackList;
    SubstanceState* m_StateBeingGenerated = nullptr;
    GeneratedOutputMap m_GeneratedOutputs;
    std::map<int32_t, std::vector<std::pair<int32_t, GeneratedOutput>>> m_Results;
    std::atomic<int32_t> m_OutputsAwaiting{0};
    std::atomic<int32_t> m_FencesAwaiting{0};
    std::atomic<int32_t> m_GenerationEnabled{0};
    int32_t m_TextureRequestMaterial = 0;
    int32_t m_TextureRequestTexture = 0;
    ImageBuffer* m_TextureRequestTarget = nullptr;
    std::atomic<int32_t> m_TextureRequestFlag{0};
    std::vector<int32_t> m_AnimatedMaterials;
    std::atomic<LinkedSubstance*> m_ActiveBudget{nullptr};
    int m_ProcessorMode = 0;
    bool m_Waiting = false;
    std::map<SubstanceHandle*, std::set<int32_t>> m_HandleMaterials;
    mutable Mutex m_HandleMapMutex;
    Thread m_Worker;
    std::atomic<bool> m_Quit{false};
};

// The singleton, or null (always null in the player).
SubstanceSystem* GetSubstanceSystem();
// Makes the singleton with its worker thread (null when one exists already or the kit fails).
SubstanceSystem* CreateSubstanceSystem(const SubstanceSystemSettings& settings);
void DestroySubstanceSystem();

// ---- Packing (worker thread)

void PackSubstances(std::vector<SubstanceState*>& states);
// The output formats of the state's outputs set on the linker; a kit error code or 0.
uint32_t ShuffleOutputs(SubstanceLinkerHandle* linker, std::vector<ProceduralOutputDesc>& outputs,
                        std::vector<SubstanceInput>& inputs);
// The shuffle record ShuffleOutputs gives the output (tests).
SubstanceShuffle BuildShuffleRecord(const ProceduralOutputDesc& output);
bool SaveLinkedSubstance(SubstancePackageData& package, const core::string& prototype, const uint8_t* bytes,
                         size_t size);

// ---- Generation (worker thread)

bool GenerateState(SubstanceState& state, GeneratedOutputMap& generated);
// The 112-byte budget record of a level, active or idle, for the system's processor mode.
void BuildMemoryBudgetRecord(int level, bool active, int processorMode,
                             uint8_t record[kSubstanceMemoryBudgetRecordSize]);
void MakeBudgetActive(LinkedSubstance* record);
void SetSubstanceBudget(LinkedSubstance* record, bool active);

// ---- Output cache (worker thread)

bool LoadOutputsFromCache(SubstanceState& state, std::set<uint32_t>& loaded);
void WriteOutputsToCache(SubstanceState& state, const GeneratedOutputMap& generated, const std::set<uint32_t>& loaded);
bool ReadCachedOutput(SubstanceState& state, core::string& path, GeneratedOutputMap& outputs,
                      const core::string& folder, const ProceduralOutputDesc& output);
bool WriteCachedOutput(SubstanceState& state, core::string& path, const core::string& folder,
                       const ProceduralOutputDesc& output, const GeneratedOutput& generated);
// Two lower-case hex digits a byte of the hash, in byte order.
core::string GetCacheFolderName(const Hash128& hash);
// The names a folder's "__info" lists, only those of the form "<digits>.cache" (others are left
// out with a warning and never deleted); false when the info is missing or unreadable.
bool ReadCacheFolderInfo(const core::string& folder, dynamic_array<core::string>& files);
// The file name of an output: "<assembly UID>.cache".
core::string GetCacheFileName(const ProceduralOutputDesc& output);
