/*
 * Loads a scene in stages and swaps it in. ResolveScene turns a name or index into file paths;
 * LoadScene creates the scene record and queues the operation. Perform reads the files and moves
 * the scene's own objects into m_PostLoadQueue, where they wait unregistered. IntegrateTimeSliced
 * is then called until it answers true, and IntegrateMainThread unloads the previous world, unless
 * the load is additive, and activates the queue. A load error travels from Perform to the scene
 * record through m_LoadError.
 */
#include "Runtime/Player/LoadSceneOperation.h"

#include "Runtime/Player/PlayerLoop.h"

#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/IEnlighten.h"
#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/SceneLoadRequest.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <cstdio>

// Sent by ActivateSingle for kLoadSingle alone, with the scene's build index as its integer; the
// first scene and additive loads send none.
MessageDescriptor kOnLevelWasLoaded("OnLevelWasLoaded", kSendToScripts, MessageDescriptor::ByPersistentTypeID{100000});

namespace
{
// Objects kept across a single load while it unloads the previous world.
const uint32_t kProtectedFlag = 0x8000;
// The hide-flag setter takes the bits starting at kHideFlagsShift, so the mask is shifted down;
// IsProtected tests the same bit in the whole flags word.
const uint32_t kProtectedHideFlag = kProtectedFlag >> Object::kHideFlagsShift;
// The delayed calls a loaded scene runs right away.
const int32_t kAfterSceneLoadDelayedCalls = 16;
// Classes whose objects in a scene file are assets rather than part of the world.
const char* const kAssetClassNames[] = {"Material", "Sprite", "Texture", "AudioClip", "Mesh"};

bool IsProtected(const Object& object)
{
    return (object.GetFlagsWord() & kProtectedFlag) != 0;
}

// The classes are looked up by name on each call, so one that is not registered is skipped.
// Derived classes count as assets too.
bool IsAssetClass(const TypeRecord& type)
{
    const TypeRegistry* registry = GetTypeRegistry();
    for (const char* name : kAssetClassNames)
    {
        const TypeRecord* asset = registry != nullptr ? registry->FindByName(name) : nullptr;
        if (asset != nullptr && type.IsDerivedFrom(asset))
            return true;
    }
    return false;
}

// The objects of a subtree: its game objects and their components.
void CollectSubtree(Transform& transform, InstanceIDSet& ids)
{
    if (GameObject* gameObject = transform.GetGameObjectPtr())
    {
        // The collector follows references only while the object model's hooks are in; the
        // subtree's own objects count in any case.
        CollectReferencedObjects(gameObject->GetInstanceID(), ids);
        ids.insert(gameObject->GetInstanceID());
        for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            const int32_t id = gameObject->GetComponentAtIndex(i).GetInstanceID();
            CollectReferencedObjects(id, ids);
            ids.insert(id);
        }
    }
    // A transform without a game object adds nothing itself, but its children are still visited.
    for (size_t i = 0; i < transform.GetChildCount(); ++i)
        if (Transform* child = transform.GetChild(i))
            CollectSubtree(*child, ids);
}

// Marks what the DontDestroyOnLoad scene reaches; answers the objects marked now.
void ProtectKeptObjects(RuntimeSceneManager& manager, dynamic_array<int32_t>& marked)
{
    // A set, because objects of different subtrees may refer to the same one.
    InstanceIDSet reached;
    SceneRecord& kept = manager.GetDontDestroyOnLoadScene();
    for (Transform* root = kept.GetFirstRoot(); root != nullptr; root = SceneRecord::GetNextRoot(*root))
        CollectSubtree(*root, reached);
    for (int32_t id : reached)
    {
        Object* object = Object::IDToPointer(id);
        // Objects already carrying the flag are not listed, so UnprotectObjects clears just what
        // this call set.
        if (object == nullptr || IsProtected(*object))
            continue;
        object->SetHideFlags(object->GetHideFlags() | kProtectedHideFlag);
        marked.push_back(id);
    }
}

// Looks the objects up again by id, since one may have been destroyed since it was marked.
void UnprotectObjects(const dynamic_array<int32_t>& marked)
{
    for (int32_t id : marked)
        if (Object* object = Object::IDToPointer(id))
            object->SetHideFlags(object->GetHideFlags() & ~kProtectedHideFlag);
}

// Persistent objects belong to a loaded file rather than the world, so the unload leaves them
// alone.
bool BelongsToPreviousWorld(const GameObject& gameObject)
{
    return !gameObject.IsPersistent() && !IsProtected(gameObject) && !gameObject.IsBeingDestroyed();
}

// Picks the candidates first and destroys afterwards. The ids are kept instead of pointers because
// destroying a parent can take listed children with it.
void DestroyGameObjects(bool rootsOnly)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::CollectObjectsOfType(GameObject::GetTypeStatic(), objects, true);
    dynamic_array<int32_t> ids(kMemTempAlloc);
    for (Object* object : objects)
    {
        const GameObject& gameObject = static_cast<const GameObject&>(*object);
        const Transform* transform = gameObject.QueryComponent<Transform>();
        // With rootsOnly, a game object without a transform counts as a root, as it has no parent
        // to go with.
        if (BelongsToPreviousWorld(gameObject) &&
            (!rootsOnly || transform == nullptr || transform->GetParent() == nullptr))
            ids.push_back(gameObject.GetInstanceID());
    }
    // Destroying one may have destroyed others already.
    for (int32_t id : ids)
        if (Object* object = Object::IDToPointer(id))
            DestroyObjectImmediate(object);
}

// The physics manager's settings reach the kit's scene again once the loaded world is active.
void RunPhysicsAfterLoad()
{
    if (IPhysics* physics = GetPhysicsInterface())
        physics->AwakePhysicsManagerFromLoad(kDefaultAwakeFromLoad);
}

void RefreshAfterSingleLoad()
{
    GetGlobalCallbackTable().afterSceneLoadRefresh.Invoke();
    // Collected once the old world's objects are destroyed, so that managed objects which only
    // they kept alive can go. Without a script manager there is nothing to collect.
    if (GetMonoManagerPtr() != nullptr)
        ManagedRuntime::CollectGarbage();
    RunPhysicsAfterLoad();
    if (DelayedCallManager* delayed = GetDelayedCallManager())
        delayed->Update(kAfterSceneLoadDelayedCalls);
}

// The function InstallSceneLoading hands to the script side. It forwards to the scene manager and
// answers null when there is none.
AsyncOperation* LoadSceneForScript(const core::string& nameOrPath, int buildIndex, bool additive,
                                   bool mustCompleteNextFrame)
{
    RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr();
    return manager != nullptr
               ? manager->LoadSceneAsyncByNameOrIndex(nameOrPath, buildIndex, additive, mustCompleteNextFrame)
               : nullptr;
}
} // namespace

LoadSceneOperation::LoadSceneOperation(MemoryLabel label, SceneRecord* scene, const core::string& sceneFilePath,
                                       int32_t loadMode, bool mustCompleteNextFrame)
    : PreloadManagerOperation(label), m_Scene(scene), m_SceneFilePath(sceneFilePath), m_PostLoadQueue(label),
      m_LoadMode(loadMode), m_AllowSceneActivation(true), m_ActivationDelayed(false),
      m_MustCompleteNextFrame(mustCompleteNextFrame), m_LoadError(label)
{
    // Keeps the record alive for as long as the operation may use it; the destructor gives the
    // reference back.
    m_Scene->Retain();
}

LoadSceneOperation::~LoadSceneOperation()
{
    m_Scene->Release();
}

core::string LoadSceneOperation::GetDebugName() const
{
    return core::string("LoadScene: ") + m_Scene->GetName();
}

// Does the reading: first what the shared assets list for preloading, then the shared file as a
// whole, then the scene file. Nothing is activated here. Progress stops at 0.9, and
// IntegrateMainThread sets the rest.
void LoadSceneOperation::Perform()
{
    // The realtime-GI update holds still until this load has brought its GI data in.
    if (IEnlighten* gi = GetEnlightenInterface())
        gi->SuspendUpdates();
    PersistentManager* persistent = GetPersistentManagerPtr();
    // Without a persistent manager nothing can be read, and the operation goes on with an empty
    // queue.
    if (persistent == nullptr)
    {
        SetProgress(0.9f);
        return;
    }
    const core::string& sharedAssets = m_Scene->GetSharedAssetsPath();
    dynamic_array<int32_t> preload(kMemTempAlloc);
    if (!sharedAssets.empty())
    {
        const int32_t first = persistent->InstanceIdFromPathAndLocalId(sharedAssets.c_str(), 1);
        // The object with local id 1 may be missing or of another class, so its type is checked
        // before the cast; the preload list then stays empty.
        Object* object = persistent->FindOrReadObjectThreaded(first);
        if (object != nullptr && object->Is<PreloadData>())
        {
            const PreloadData& data = *static_cast<PreloadData*>(object);
            for (const PPtr<Object>& asset : data.m_Assets)
                preload.push_back(asset.GetInstanceID());
            // The bundles the scene depends on add what their assets need, in loading order.
            if (AssetBundleManager* bundles = GetAssetBundleManager())
            {
                AssetBundleManager::NameList dependencies;
                for (const core::string& name : data.m_Dependencies)
                    dependencies.push_back(InternedString(name.c_str(), kMemTempAlloc));
                bundles->CollectAndSortPreloadSet(nullptr, dependencies, preload, false, false);
            }
        }
    }

    // A file that could not be read was logged by the persistent manager when it failed to open;
    // the manager has nothing to say of a file that is not there.
    m_LoadError = persistent->GetLoadError(m_SceneFilePath.c_str());
    // Reached with an empty error when the manager never opened such a file. The message is kept
    // as well as logged, and Perform carries on; the error does not cancel the operation.
    if (m_LoadError.empty() && persistent->GetSerializedFile(m_SceneFilePath.c_str()) == nullptr)
    {
        m_LoadError = FormatString("The scene file '%s' could not be found.", m_SceneFilePath.c_str());
        ErrorStringMsg("%s", m_LoadError.c_str());
    }

    // The scene file's table: the managers of the build are not the scene's; what is not an
    // asset is the scene's own and will stop being persistent.
    dynamic_array<int32_t> loadList(kMemTempAlloc);
    dynamic_array<int32_t> sceneObjects(kMemTempAlloc);
    // The lock is held while the file's table is read and its ids are mapped to instance ids.
    persistent->Lock();
    {
        dynamic_array<int64_t> localIds(kMemTempAlloc);
        dynamic_array<const TypeRecord*> types(kMemTempAlloc);
        persistent->GetAllFileIdsAndTypes(m_SceneFilePath.c_str(), localIds, types);
        for (size_t i = 0; i < localIds.size() && i < types.size(); ++i)
        {
            // A null type is one the registry could not supply, so the object cannot be created.
            if (types[i] == nullptr || types[i]->IsDerivedFrom(GlobalGameManager::GetTypeStatic()))
                continue;
            const int32_t id = persistent->InstanceIdFromPathAndLocalId(m_SceneFilePath.c_str(), localIds[i]);
            loadList.push_back(id);
            // A mesh goes into loadList alone, while a game object goes into both lists. What is
            // in both is later taken out of the manager's queue.
            if (!IsAssetClass(*types[i]))
                sceneObjects.push_back(id);
        }
    }
    persistent->Unlock();

    float progress = 0.0f;
    LoadProgress record;
    record.progressOut = &progress;
    record.weight = 0.9f;
    // Counts both lists because the same record is passed to both load calls, which makes the
    // progress run through them as one.
    record.total = static_cast<float>(preload.size() + loadList.size());
    persistent->LoadObjectsThreaded(preload.data(), preload.size(), &record, true);
    SetProgress(progress);
    if (!sharedAssets.empty())
    {
        dynamic_array<int64_t> localIds(kMemTempAlloc);
        dynamic_array<int32_t> ids(kMemTempAlloc);
        persistent->LoadFileCompletely(sharedAssets.c_str(), localIds, ids, -1, false, nullptr);
    }
    persistent->Lock();
    // Loading and extraction share one lock, so nobody else who takes it can integrate the scene's
    // own objects in between.
    persistent->LoadObjectsThreaded(loadList.data(), loadList.size(), &record, true);
    // Moves the scene's own objects from the shared queue to this operation's. The assets stay
    // behind for IntegrateAllThreadedObjects.
    persistent->ExtractQueuedObjects(sceneObjects.data(), sceneObjects.size(), m_PostLoadQueue);
    persistent->Unlock();
    SetProgress(0.9f);
}

// Answers whether the uploads of all objects read so far are finished, waiting no longer than the
// budget in total.
bool LoadSceneOperation::UploadsHaveLanded(int budgetMs)
{
    const LoadedObjectUploadWait wait = GetLoadedObjectUploadWait();
    PersistentManager* persistent = GetPersistentManagerPtr();
    // With no wait function installed, there is no upload to wait for.
    if (wait == nullptr || persistent == nullptr)
        return true;
    // One absolute deadline in nanoseconds serves every object, so many slow uploads cannot add up
    // past the budget. With 5 ms it is now plus 5,000,000; a negative budget counts as 0.
    const uint64_t deadline =
        TicksToNanoseconds(GetPlatformTicks()) + uint64_t(std::max(0, budgetMs)) * uint64_t(1000000);
    dynamic_array<int32_t> ids(kMemTempAlloc);
    persistent->CollectQueuedInstanceIds(ids);
    for (int32_t id : ids)
    {
        Object* object = persistent->FindObjectBeingLoaded(id);
        if (object != nullptr && !wait(object, deadline))
            return false;
    }
    // The scene's own objects left the manager's queue in Perform, so they need a walk of their
    // own.
    for (int32_t kind = 0; kind < kPostLoadKindCount; ++kind)
        for (const PostLoadQueueItem& item : m_PostLoadQueue.GetKindItems(kind))
            if (item.object != nullptr && !wait(item.object, deadline))
                return false;
    return true;
}

// Called again until it answers true; each false means "not yet". Steps already finished are
// remembered in member flags or have nothing left to do when repeated.
bool LoadSceneOperation::IntegrateTimeSliced(int budgetMs)
{
    if (GetState() != kStatePerformed)
        return false;
    // The scene record is the main thread's: it learns here that its file failed.
    if (!m_LoadError.empty() && m_Scene->GetLoadError().empty())
        m_Scene->SetLoadError(m_LoadError);
    // The loaded textures' streamed pixels get the device's upload slice first; objects whose
    // upload is still under way are then held back while the budget lasts, so that they need not
    // each wait for it in their after-load. Past the budget the next frame tries again.
    RunAsyncUploadPhaseHook();
    if (!UploadsHaveLanded(budgetMs))
        return false;
    // The shared assets and the scene file's assets; the scene's own objects wait for activation.
    if (PersistentManager* persistent = GetPersistentManagerPtr())
        persistent->IntegrateAllThreadedObjects();
    // The scene's realtime-GI data, from its own lightmap settings, within the budget.
    if (!m_GIIntegrated)
    {
        if (IEnlighten* gi = GetEnlightenInterface())
            m_GIIntegrated =
                gi->IntegrateSceneLoad(budgetMs, m_Scene->GetHandle(), FindLoadedLightmapSettings(), m_LoadMode);
        else
            m_GIIntegrated = true;
        if (!m_GIIntegrated)
            return false;
    }
    // Activation comes at least one frame after the integration ends.
    if (!m_ActivationDelayed)
    {
        m_ActivationDelayed = true;
        return false;
    }
    return true;
}

// Searches the post-load queue, because the scene's objects are not registered yet and an ordinary
// object lookup would miss them. Answers the first match, or null when the scene brought none.
Object* LoadSceneOperation::FindLoadedLightmapSettings() const
{
    const TypeRegistry* registry = GetTypeRegistry();
    const TypeRecord* type = registry != nullptr ? registry->FindByName("LightmapSettings") : nullptr;
    if (type == nullptr)
        return nullptr;
    for (int32_t kind = 0; kind < kPostLoadKindCount; ++kind)
        for (const PostLoadQueueItem& item : m_PostLoadQueue.GetKindItems(kind))
            if (item.object != nullptr && item.object->GetType() != nullptr &&
                item.object->GetType()->IsDerivedFrom(type))
                return item.object;
    return nullptr;
}

// Brings the queued objects to life in a fixed order: register, detach from the file, repair
// lists, hand over managers, then after-load. Each step relies on the earlier ones, since the
// later ones look objects up by id.
void LoadSceneOperation::ActivateLoadedObjects()
{
    // Registration publishes the queued objects under the creation lock, so that no object is
    // created halfway through it.
    LockObjectCreation();
    m_PostLoadQueue.RegisterAll();
    UnlockObjectCreation();
    // The scene's own objects belong to the world from now on, before their after-load.
    dynamic_array<int32_t> ids(kMemTempAlloc);
    for (int32_t kind = 0; kind < kPostLoadKindCount; ++kind)
        for (const PostLoadQueueItem& item : m_PostLoadQueue.GetKindItems(kind))
            ids.push_back(item.instanceId);
    if (PersistentManager* persistent = GetPersistentManagerPtr())
        for (int32_t id : ids)
            persistent->MakeObjectUnpersistent(id, kDontDestroyFromFile);

    // A damaged file may name components and children it does not hold: the game objects and
    // transforms drop those before anything walks their lists.
    for (int32_t id : ids)
    {
        // The lookup works because RegisterAll ran above; an id that yields no object is skipped.
        Object* object = Object::IDToPointer(id);
        if (object != nullptr && (object->Is<GameObject>() || object->Is<Transform>()))
            object->CheckConsistency();
    }

    RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr();
    if (manager != nullptr)
    {
        manager->AddSceneManagers(*m_Scene, ids);
        // An additive scene keeps its managers in its own record, and the settings in force stay
        // as they are.
        if (m_LoadMode != kLoadAdditive)
            manager->InstallSettingsManagers(*m_Scene);
    }
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    // Listeners here see objects that are registered but have not had their after-load; those of
    // afterSceneIntegration see them awake. The queue is handed to both, so it must not be cleared
    // before IntegrateMainThread does so.
    callbacks.duringSceneIntegration.Invoke(m_Scene->GetHandle(), &m_PostLoadQueue, m_LoadMode);
    m_PostLoadQueue.AwakeFromLoadAll();
    callbacks.afterSceneIntegration.Invoke(m_Scene->GetHandle(), &m_PostLoadQueue, m_LoadMode);
}

// Replaces the world: protects what is kept, unloads the rest, then activates the new scene. The
// new objects are registered after the unload, so it cannot take them for part of the old world.
void LoadSceneOperation::ActivateSingle()
{
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    dynamic_array<int32_t> marked(kMemTempAlloc);
    if (RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr())
        ProtectKeptObjects(*manager, marked);
    callbacks.loadingStateChanged.Invoke(true);
    UnloadPreviousWorld();
    // The marks must go right away. One left behind would be skipped by the next
    // ProtectKeptObjects, never be listed for removal, and keep its object from every later
    // unload.
    UnprotectObjects(marked);

    ActivateLoadedObjects();
    RefreshAfterSingleLoad();

    callbacks.loadingStateChanged.Invoke(true);
    if (m_LoadMode == kLoadSingle)
    {
        MessageData data;
        data.SetInt(kOnLevelWasLoaded.GetParameterType(), m_Scene->GetBuildIndex());
        SendMessageToAllGameObjects(kOnLevelWasLoaded, data);
    }
    callbacks.levelLoaded.Invoke();
    // Reached for single and first-scene loads, but not for additive ones.
    if (TimeManager* time = GetTimeManager())
        time->OnLevelLoaded();
}

// The last stage, run once IntegrateTimeSliced has answered true. The scene is pushed as the
// activating one for the whole activation and popped afterwards, so both calls must stay paired.
void LoadSceneOperation::IntegrateMainThread()
{
    GlobalCallbacks& callbacks = GetGlobalCallbackTable();
    RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr();
    if (manager != nullptr)
        manager->PushActivatingScene(m_Scene);
    callbacks.loadingStateChanged.Invoke(true);
    if (m_LoadMode == kLoadAdditive)
    {
        ActivateLoadedObjects();
        callbacks.loadingStateChanged.Invoke(true);
    }
    else
    {
        ActivateSingle();
        if (m_LoadMode == kLoadFirstScene)
        {
            callbacks.loadingStateChanged.Invoke(true);
            // The physics settings were applied within ActivateSingle already; the first scene
            // applies them once more.
            RunPhysicsAfterLoad();
        }
    }
    callbacks.loadingStateChanged.Invoke(true);

    // Set before the script call below, so that scripts told of the scene find it loaded.
    m_Scene->SetLoadState(SceneRecord::kLoaded);
    if (manager != nullptr)
    {
        manager->PopActivatingScene();
        manager->RemoveLoadingScene(m_Scene);
        // An additive load leaves the active scene as it is; the new one steps in only when there
        // is none.
        if (!manager->HasActiveScene())
            manager->SetActiveScene(m_Scene);
    }
    // Comes after the pop, so script handlers run with this scene no longer marked as activating.
    GetSceneScriptCalls().sceneLoaded(m_Scene->GetHandle(), m_LoadMode);
    RuntimeInitializeOnLoadManager::OnSceneActivated(m_LoadMode);
    // The callbacks and the after-load have all used the queue by now.
    m_PostLoadQueue.Clear();
    SetProgress(1.0f);
    // The level is applied again last, so that what the scene brought takes its settings.
    if (QualitySettings* quality = GetQualitySettings())
        quality->ApplySettings(-1, false);
}

// Destroys the unprotected, non-persistent game objects and releases their scenes. The caller must
// mark kept objects beforehand, as ActivateSingle does.
void UnloadPreviousWorld()
{
    const uint64_t start = GetPlatformTicks();
    // Roots go first and take their children along. The second pass catches what remains, such as
    // a child whose parent the first pass had to leave.
    DestroyGameObjects(true);
    DestroyGameObjects(false);
    if (RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr())
        manager->ReleaseUnloadedScenes();
    // Invoked when the objects are gone and the scene records released, so listeners do not find
    // the old world.
    GetGlobalCallbackTable().previousWorldUnloaded.Invoke();
    PrintConsole("UnloadTime: %f ms\n", static_cast<double>(TicksToMilliseconds(GetPlatformTicks() - start)));
}

// A name is looked for in loaded asset bundles first and in the build settings second. Any index
// other than -1 decides alone, and the name is then ignored.
bool RuntimeSceneManager::ResolveScene(const core::string& nameOrPath, int buildIndex, ResolvedScene& resolved) const
{
    resolved = ResolvedScene();
    const BuildSettings* settings = GetBuildSettings();
    const int sceneCount = settings != nullptr ? settings->GetSceneCount() : 0;
    int index = buildIndex;
    if (buildIndex == -1 && !nameOrPath.empty())
    {
        // A scene of a loaded asset bundle whose archive the persistent manager reads.
        AssetBundleManager* bundles = GetAssetBundleManager();
        PersistentManager* persistent = GetPersistentManagerPtr();
        core::string scenePath;
        core::string archivePath;
        // All three conditions must hold. A bundle scene whose archive is not readable through the
        // persistent manager falls back to the build settings.
        if (bundles != nullptr && persistent != nullptr &&
            bundles->ResolveScenePath(nameOrPath, scenePath, archivePath) &&
            persistent->IsPathInMemorySet(archivePath.c_str()))
        {
            resolved.scenePath = scenePath;
            resolved.sceneFilePath = archivePath;
            resolved.sharedAssetsPath = archivePath + ".sharedAssets";
            return true;
        }
    }
    if (buildIndex == -1)
        index = settings != nullptr && !nameOrPath.empty() ? settings->GetSceneIndex(nameOrPath) : -1;
    // A name that was not found arrives here as -1. With three scenes, indices 0 to 2 pass;
    // without build settings the count is 0 and nothing does, which also guards the settings
    // pointer used below.
    if (index < 0 || index >= sceneCount)
        return false;
    resolved.buildIndex = index;
    resolved.scenePath = settings->GetScenePathAt(index);
    // The list of level names may be shorter than the scene count; the file path then stays empty.
    if (static_cast<size_t>(index) < settings->GetLevelNames().size())
        resolved.sceneFilePath = settings->GetLevelNames()[index];
    // One of the two paths is enough to go on with.
    if (resolved.scenePath.empty() && resolved.sceneFilePath.empty())
        return false;
    char sharedAssets[48];
    // Index 3 gives "sharedassets3.assets". Even a ten-digit index needs just 30 bytes with its
    // terminator.
    std::snprintf(sharedAssets, sizeof(sharedAssets), "sharedassets%d.assets", index);
    resolved.sharedAssetsPath = sharedAssets;
    return true;
}

// Creates the record and the operation that fills it, and queues the operation. The caller
// receives a reference to the operation and must release it.
LoadSceneOperation* RuntimeSceneManager::LoadScene(const core::string& scenePath, const core::string& sceneFilePath,
                                                   const core::string& sharedAssetsPath, const uint8_t guid[16],
                                                   int32_t buildIndex, int32_t loadMode, bool mustCompleteNextFrame)
{
    SceneRecord* scene = CreateScene(kMemSceneLoad, scenePath, sharedAssetsPath, buildIndex);
    if (guid != nullptr)
        scene->SetGUID(guid);
    LoadSceneOperation* operation =
        AsyncOperation::Make<LoadSceneOperation>(kMemFile, scene, sceneFilePath, loadMode, mustCompleteNextFrame);
    // The record is marked and listed as loading before the operation is queued, so it is in order
    // when the work begins.
    scene->SetLoadState(SceneRecord::kLoading);
    AddLoadingScene(scene);
    PreloadManager& preload = GetPreloadManager();
    preload.AddToQueue(operation);
    // A single load leaves the old world's assets without users, so an unload of unused assets is
    // queued behind it. Additive and first-scene loads queue none.
    if (loadMode == LoadSceneOperation::kLoadSingle)
    {
        // Runs right behind the load; the manager keeps its own reference.
        PreloadManagerOperation* unload = CreateUnloadUnusedAssetsOperation(1);
        unload->Release();
    }
    return operation;
}

SceneRecord* RuntimeSceneManager::LoadSceneSync(const core::string& scenePath, const core::string& sceneFilePath,
                                                const core::string& sharedAssetsPath, const uint8_t guid[16],
                                                int32_t buildIndex, int32_t loadMode)
{
    LoadSceneOperation* operation =
        LoadScene(scenePath, sceneFilePath, sharedAssetsPath, guid, buildIndex, loadMode, false);
    // Taken while the operation is certainly alive, because it is released before the return.
    SceneRecord* scene = operation->GetScene();
    // Waits for everything in the queue, not just this load; for a single load that includes the
    // asset unload queued behind it.
    GetPreloadManager().WaitForAllOperations();
    operation->Release();
    return scene;
}

LoadSceneOperation* RuntimeSceneManager::LoadSceneAsyncByNameOrIndex(const core::string& nameOrPath, int buildIndex,
                                                                     bool additive, bool mustCompleteNextFrame)
{
    ResolvedScene resolved;
    if (ResolveScene(nameOrPath, buildIndex, resolved))
        return LoadScene(
            resolved.scenePath, resolved.sceneFilePath, resolved.sharedAssetsPath, nullptr, resolved.buildIndex,
            additive ? LoadSceneOperation::kLoadAdditive : LoadSceneOperation::kLoadSingle, mustCompleteNextFrame);
    // An index of 0 or more is blamed even if a name was given, because ResolveScene ignored the
    // name in that case.
    if (buildIndex >= 0)
        ErrorStringMsg("Scene with build index: %d couldn't be loaded because it has not been added to the build "
                       "settings.\nTo add a scene to the build settings use the menu File->Build Settings...",
                       buildIndex);
    else if (!nameOrPath.empty())
        ErrorStringMsg("Scene '%s' couldn't be loaded because it has not been added to the build settings or the "
                       "AssetBundle has not been loaded.\nTo add a scene to the build settings use the menu "
                       "File->Build Settings...",
                       nameOrPath.c_str());
    else
        ErrorStringMsg("Cannot load scene: Invalid scene name (empty string) and invalid build index %d", buildIndex);
    return nullptr;
}

// Starts the first scene from a fresh world. A null result is no sign of failure: the synchronous
// path returns null as well, after the load has finished.
PreloadManagerOperation* LoadFirstScene(bool asynchronous)
{
    RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr();
    if (manager == nullptr)
        return nullptr;
    // Gives the callback below and the time until the load ends an active scene.
    manager->CreateEmptySceneAndActivate();
    GetGlobalCallbackTable().beforeFirstSceneLoad.Invoke();
    // What was kept across loads before the first scene starts over with the world.
    SceneRecord& kept = manager->GetDontDestroyOnLoadScene();
    // Each removal brings up the next root, so the loop ends when the scene is empty. The roots
    // are not destroyed here, but without their place in this scene they lose the protection
    // ActivateSingle would give them.
    while (Transform* root = kept.GetFirstRoot())
        manager->RemoveRootFromScene(*root);
    if (TimeManager* time = GetTimeManager())
        time->ResetTime(true);
    const BuildSettings* settings = GetBuildSettings();
    const core::string scenePath = settings != nullptr ? settings->GetScenePathAt(0) : core::string();
    // The fixed names match index 0, for which ResolveScene would also build
    // "sharedassets0.assets".
    const core::string sceneFile("level0");
    const core::string sharedAssets("sharedassets0.assets");
    if (asynchronous)
        return manager->LoadScene(scenePath, sceneFile, sharedAssets, nullptr, 0, LoadSceneOperation::kLoadFirstScene,
                                  false);
    // Blocks until the whole queue is done, so the scene is active on return.
    manager->LoadSceneSync(scenePath, sceneFile, sharedAssets, nullptr, 0, LoadSceneOperation::kLoadFirstScene);
    return nullptr;
}

void InstallSceneLoading()
{
    // Until this runs, and again after UninstallSceneLoading, the script side has no load function
    // from here.
    SetLoadSceneAsyncFunction(&LoadSceneForScript);
}

void UninstallSceneLoading()
{
    SetLoadSceneAsyncFunction(nullptr);
}
