#pragma once
// The scenes that are loaded or loading, the active scene (where new roots go and whose
// settings managers sit in the manager table) and the DontDestroyOnLoad scene, whose roots
// survive single loads. Every root transform that is not persistent is in exactly one scene's
// list of roots: the scene manager installs the transform layer's scene hooks and is the only
// one that links roots into lists.
//
// Ownership: a SceneRecord is reference counted; the scene list, the loading list and each load
// operation hold one reference each; the last release frees it. The DontDestroyOnLoad scene is
// part of the manager and never freed by releases.
//
// Threads: everything here runs on the main thread; only the reference count is atomic (a load
// operation releases its scene wherever it is freed).

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Transform/Transform.h"

#include <atomic>
#include <cstdint>

class SceneRecord
{
public:
    enum LoadState : int32_t
    {
        kNotLoaded = 0,
        kLoading = 1,
        kLoaded = 2,
        kUnloading = 3,
    };
    enum
    {
        kSettingsManagerCount = 4,
    };

    // One reference, held by whoever adds it to the scene list.
    SceneRecord(MemoryLabel objectLabel, const core::string& path, const core::string& sharedAssetsPath,
                int32_t buildIndex);
    ~SceneRecord();
    SceneRecord(const SceneRecord&) = delete;
    SceneRecord& operator=(const SceneRecord&) = delete;

    void Retain() { m_ReferenceCount.fetch_add(1, std::memory_order_relaxed); }
    // Frees the record with the last reference.
    void Release();
    int32_t GetReferenceCount() const { return m_ReferenceCount.load(std::memory_order_acquire); }

    int32_t GetHandle() const { return m_Handle; }
    const core::string& GetPath() const { return m_Path; }
    const core::string& GetName() const { return m_Name; }
    const core::string& GetSharedAssetsPath() const { return m_SharedAssetsPath; }
    int32_t GetBuildIndex() const { return m_BuildIndex; }
    MemoryLabel GetObjectMemoryLabel() const { return m_ObjectLabel; }
    const uint8_t* GetGUID() const { return m_GUID; }
    void SetGUID(const uint8_t guid[16]);
    int32_t GetLoadState() const { return m_LoadState; }
    void SetLoadState(int32_t state) { m_LoadState = state; }
    bool IsLoaded() const { return m_LoadState == kLoaded; }
    // Why the scene's file could not be read (the message logged for it); empty when it was
    // read. A scene whose file failed is still activated, with whatever could be read.
    const core::string& GetLoadError() const { return m_LoadError; }
    void SetLoadError(const core::string& error) { m_LoadError = error; }

    // The OcclusionCullingSettings, RenderSettings, LightmapSettings and NavMeshSettings ids.
    int32_t GetSettingsManager(int index) const { return m_SettingsManagers[index]; }
    void SetSettingsManager(int index, int32_t instanceId) { m_SettingsManagers[index] = instanceId; }

    // The roots, most recently added first.
    Transform* GetFirstRoot() const;
    static Transform* GetNextRoot(const Transform& root);
    size_t GetRootCount() const;
    TransformRootListNode& GetRootListHead() { return m_Roots; }

private:
    std::atomic<int32_t> m_ReferenceCount;
    MemoryLabel m_ObjectLabel;
    int32_t m_Handle;
    core::string m_Path;
    core::string m_Name;
    core::string m_SharedAssetsPath;
    uint8_t m_GUID[16];
    int32_t m_BuildIndex;
    int32_t m_LoadState;
    core::string m_LoadError;
    int32_t m_SettingsManagers[kSettingsManagerCount];
    TransformRootListNode m_Roots;
};

class LoadSceneOperation;

// Where a scene of the build is read from.
struct ResolvedScene
{
    core::string scenePath;
    core::string sceneFilePath;
    core::string sharedAssetsPath;
    int32_t buildIndex = -1;
};

class RuntimeSceneManager
{
public:
    // The first of the manager-table slots that hold the active scene's settings managers.
    static constexpr int kFirstSettingsManagerSlot = 24;
    static const char* const kSettingsManagerClassNames[SceneRecord::kSettingsManagerCount];

    RuntimeSceneManager();
    virtual ~RuntimeSceneManager();
    RuntimeSceneManager(const RuntimeSceneManager&) = delete;
    RuntimeSceneManager& operator=(const RuntimeSceneManager&) = delete;

    // A nameless scene with default settings managers, loaded and made active; for the time
    // before the first scene.
    bool CreateEmptySceneAndActivate();
    // False unless the scene is loaded and not active already.
    bool SetActiveScene(SceneRecord* scene);
    // The active scene, else the scene being activated, else null.
    SceneRecord* GetActiveScene() const;
    bool HasActiveScene() const { return m_ActiveScene != nullptr; }
    // Also finds the DontDestroyOnLoad scene.
    virtual SceneRecord* GetSceneByHandle(int32_t handle);
    // Moves the roots of the source to the destination and unloads the source.
    virtual bool MergeScenes(SceneRecord* source, SceneRecord* destination);
    // Destroys the scene's roots and takes it out of the list; refused for a scene that is
    // loading or unloading, for the last loaded scene (with a warning) and for one not listed.
    // Between the roots and the settings managers the global scene-unloaded list runs with the
    // scene's handle; the manager's own entry there tells scripts.
    bool UnloadScene(SceneRecord* scene);
    void AddRootToScene(SceneRecord& scene, Transform& root);
    void RemoveRootFromScene(Transform& root);
    // At shutdown, once the preload manager stopped: the scenes still loading go.
    void DropLoadingScenes();
    // After a single load unloaded the previous world: the loaded scenes leave the list, their
    // settings managers are destroyed and their roots detached; no scene is active then.
    void ReleaseUnloadedScenes();

    // Loading. By name or path (build index -1) or by build index: null, with the error logged,
    // when the build has no such scene. The operation carries the caller's reference.
    LoadSceneOperation* LoadSceneAsyncByNameOrIndex(const core::string& nameOrPath, int buildIndex, bool additive,
                                                    bool mustCompleteNextFrame);
    // A scene of the build settings by name or path, or by index; false when there is none.
    bool ResolveScene(const core::string& nameOrPath, int buildIndex, ResolvedScene& resolved) const;
    // Appends a loading scene and queues its load (a single load queues the unused-asset
    // unload behind it). guid may be null (zero).
    LoadSceneOperation* LoadScene(const core::string& scenePath, const core::string& sceneFilePath,
                                  const core::string& sharedAssetsPath, const uint8_t guid[16], int32_t buildIndex,
                                  int32_t loadMode, bool mustCompleteNextFrame);
    // LoadScene, then blocks until every queued operation is done.
    SceneRecord* LoadSceneSync(const core::string& scenePath, const core::string& sceneFilePath,
                               const core::string& sharedAssetsPath, const uint8_t guid[16], int32_t buildIndex,
                               int32_t loadMode);

    // A new record (one reference, the list's) appended to the scene list.
    SceneRecord* CreateScene(MemoryLabel objectLabel, const core::string& path, const core::string& sharedAssetsPath,
                             int32_t buildIndex);
    // The scene to which new roots go: the scene being activated, else the active scene, else
    // the last scene of the list.
    SceneRecord* GetSceneForNewRoots() const;
    // The settings managers: for each class this build has, the first loaded object of the list
    // of that class (a second one is refused), else a new one with defaults; stored in the scene.
    void AddSceneManagers(SceneRecord& scene, const dynamic_array<int32_t>& loadedObjects);
    void InstallSettingsManagers(const SceneRecord& scene);

    // The loading list and the activating stack; the load operations keep them.
    void AddLoadingScene(SceneRecord* scene);
    void RemoveLoadingScene(SceneRecord* scene);
    void PushActivatingScene(SceneRecord* scene) { m_ActivatingStack.push_back(scene); }
    SceneRecord* PopActivatingScene();

    SceneRecord& GetDontDestroyOnLoadScene() { return *m_DontDestroyOnLoadScene; }
    size_t GetSceneCount() const { return m_Scenes.size(); }
    SceneRecord* GetSceneAt(size_t index) const { return m_Scenes[index]; }
    size_t GetLoadingSceneCount() const { return m_LoadingScenes.size(); }
    bool IsListed(const SceneRecord* scene) const;

private:
    void DestroySettingsManagers(SceneRecord& scene);
    void DestroyRoots(SceneRecord& scene);
    void DetachRoots(SceneRecord& scene);
    void RemoveFromSceneList(SceneRecord* scene);

    dynamic_array<SceneRecord*> m_Scenes;
    dynamic_array<SceneRecord*> m_LoadingScenes;
    dynamic_array<SceneRecord*> m_ActivatingStack;
    SceneRecord* m_ActiveScene;
    SceneRecord* m_DontDestroyOnLoadScene;
};

// Made by the runtime-initialise record, gone at its cleanup; null outside.
RuntimeSceneManager* GetRuntimeSceneManagerPtr();
RuntimeSceneManager& GetRuntimeSceneManager();
void RegisterRuntimeSceneManagerRecords();
// The shutdown step once the preload manager stopped; nothing without a scene manager.
void DropLoadingScenesAtShutdown();

// What scripts are told of scenes; installed by the script side (null removes them). The
// default calls the scene manager's script methods when scripts are loaded.
struct SceneScriptCalls
{
    void (*sceneLoaded)(int32_t handle, int32_t loadMode);
    void (*sceneUnloaded)(int32_t handle);
    void (*activeSceneChanged)(int32_t previousHandle, int32_t newHandle);
};
void SetSceneScriptCalls(const SceneScriptCalls* calls);
const SceneScriptCalls& GetSceneScriptCalls();
