/*
 * Owns the scene records, chooses the active scene and tears scenes down. Records are reference
 * counted: the scene list and the loading list each hold a reference, and an unload takes one more
 * while it works. Root transforms form a linked list headed in their record, and hooks installed
 * by the constructor let new roots find a scene to join. Each scene keeps its settings managers by
 * instance id, and activating a scene puts them into the global manager table. Changes are
 * announced through the global callback table, whose handlers forward them to a replaceable set of
 * script calls.
 */
#include "Runtime/Player/RuntimeSceneManager.h"

#include "Runtime/Core/Allocator/MemoryManager.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/UnloadUnusedAssets.h"
#include "Runtime/Scripting/ManagedCall.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <cstring>

// The position ties three things together: the name here, the entry in the scene record and the
// table slot kFirstSettingsManagerSlot + i. RenderSettings, at index 1, therefore belongs in the
// second of those slots, and reordering the names would install managers in the wrong place.
const char* const RuntimeSceneManager::kSettingsManagerClassNames[SceneRecord::kSettingsManagerCount] = {
    "OcclusionCullingSettings", "RenderSettings", "LightmapSettings", "NavMeshSettings"};

namespace
{
RuntimeSceneManager* s_SceneManager = nullptr;

// Script methods are only called while the script manager exists: it is what loads them.
bool ScriptMethod(ScriptingMethodPtr CoreModuleClassCache::*member, ScriptingMethodPtr& method)
{
    if (GetMonoManagerPtr() == nullptr)
        return false;
    // A missing class cache or a method absent from it gives false, and the notification is then
    // dropped quietly.
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    method = classes != nullptr ? classes->*member : nullptr;
    return method != nullptr;
}

void ScriptSceneLoaded(int32_t handle, int32_t loadMode)
{
    ScriptingMethodPtr method = nullptr;
    if (!ScriptMethod(&CoreModuleClassCache::m_SceneManagerInternalSceneLoaded, method))
        return;
    ManagedCall call(method);
    call.AddInt(handle);
    call.AddInt(loadMode);
    call.Invoke();
}

void ScriptSceneUnloaded(int32_t handle)
{
    ScriptingMethodPtr method = nullptr;
    if (!ScriptMethod(&CoreModuleClassCache::m_SceneManagerInternalSceneUnloaded, method))
        return;
    ManagedCall call(method);
    call.AddInt(handle);
    call.Invoke();
}

void ScriptActiveSceneChanged(int32_t previousHandle, int32_t newHandle)
{
    ScriptingMethodPtr method = nullptr;
    if (!ScriptMethod(&CoreModuleClassCache::m_SceneManagerInternalActiveSceneChanged, method))
        return;
    ManagedCall call(method);
    call.AddInt(previousHandle);
    call.AddInt(newHandle);
    call.Invoke();
}

const SceneScriptCalls kDefaultScriptCalls = {&ScriptSceneLoaded, &ScriptSceneUnloaded, &ScriptActiveSceneChanged};
// Null selects the default calls above.
const SceneScriptCalls* s_ScriptCalls = nullptr;

void OnActiveSceneChanged(int previousHandle, int newHandle)
{
    GetSceneScriptCalls().activeSceneChanged(previousHandle, newHandle);
}

void OnSceneUnloaded(int handle)
{
    GetSceneScriptCalls().sceneUnloaded(handle);
}

void* HookSceneForNewRoot()
{
    return s_SceneManager != nullptr ? s_SceneManager->GetSceneForNewRoots() : nullptr;
}

void HookAddRoot(void* scene, Transform& root)
{
    if (s_SceneManager != nullptr)
        s_SceneManager->AddRootToScene(*static_cast<SceneRecord*>(scene), root);
}

int32_t HookSceneHandle(const void* scene)
{
    return static_cast<const SceneRecord*>(scene)->GetHandle();
}

// The address also serves as identity: the destructor compares it with the installed hooks before
// removing them.
const TransformSceneHooks kSceneHooks = {&HookSceneForNewRoot, &HookAddRoot, &HookSceneHandle};

// The unloader keeps the settings managers of every listed scene: they are scene objects, but
// no component refers to them.
void MarkSceneSettingsManagers(void* collector)
{
    if (s_SceneManager == nullptr)
        return;
    // Ids go out as stored, including 0 where a scene lacks a manager of that kind.
    for (size_t i = 0; i < s_SceneManager->GetSceneCount(); ++i)
        for (int manager = 0; manager < SceneRecord::kSettingsManagerCount; ++manager)
            MarkInstanceIdLive(collector, s_SceneManager->GetSceneAt(i)->GetSettingsManager(manager));
}

void CreateRuntimeSceneManager(void*)
{
    if (s_SceneManager == nullptr)
        s_SceneManager = VIREL_NEW(RuntimeSceneManager, kMemSceneManager)();
    GetGlobalCallbackTable().findLiveObjects.Register(&MarkSceneSettingsManagers);
}

void DestroyRuntimeSceneManager(void*)
{
    GetGlobalCallbackTable().findLiveObjects.Unregister(&MarkSceneSettingsManagers);
    VIREL_DELETE(s_SceneManager, kMemSceneManager);
    s_SceneManager = nullptr;
}

// The type test makes the downcast valid. Null is accepted, so the result of an id lookup can be
// passed in directly.
GameManager* LevelManagerOrNull(Object* object)
{
    return object != nullptr && object->Is<LevelGameManager>() ? static_cast<GameManager*>(object) : nullptr;
}
} // namespace

// The count starts at 1 for the creator, a reference that CreateScene hands to the scene list. The
// name comes from the path: "Levels/Cave.scene" gives "Cave". The handle is drawn from the object
// instance ids.
SceneRecord::SceneRecord(MemoryLabel objectLabel, const core::string& path, const core::string& sharedAssetsPath,
                         int32_t buildIndex)
    : m_ReferenceCount(1), m_ObjectLabel(objectLabel), m_Handle(Object::NewInstanceId()), m_Path(path),
      m_Name(RemoveExtension(LastPathComponent(path))), m_SharedAssetsPath(sharedAssetsPath), m_GUID{},
      m_BuildIndex(buildIndex), m_LoadState(kNotLoaded),
      m_LoadError(objectLabel), m_SettingsManagers{}, m_Roots{nullptr, nullptr, nullptr}
{
}

SceneRecord::~SceneRecord()
{
    // A record going with roots still listed leaves them in no list rather than pointing at it.
    while (Transform* root = GetFirstRoot())
        root->UnlinkFromRootList();
}

void SceneRecord::Release()
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // The acquire-release order lets the deleting thread see what other owners wrote. The caller
    // must not touch the record afterwards unless it holds another reference.
    if (m_ReferenceCount.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VIREL_DELETE(this, kMemSceneManager);
}

void SceneRecord::SetGUID(const uint8_t guid[16])
{
    // The size is taken from the member, because the parameter is really a pointer and its sizeof
    // would be that of a pointer.
    std::memcpy(m_GUID, guid, sizeof(m_GUID));
}

Transform* SceneRecord::GetFirstRoot() const
{
    // The head node stands for the list and has no owner; the first root hangs off its next
    // pointer.
    return m_Roots.next != nullptr ? m_Roots.next->owner : nullptr;
}

// Has to be asked before root is unlinked, since the answer comes from root's own node.
Transform* SceneRecord::GetNextRoot(const Transform& root)
{
    const TransformRootListNode& node = root.GetRootListNode();
    return node.next != nullptr ? node.next->owner : nullptr;
}

size_t SceneRecord::GetRootCount() const
{
    size_t count = 0;
    for (const TransformRootListNode* node = m_Roots.next; node != nullptr; node = node->next)
        ++count;
    return count;
}

RuntimeSceneManager::RuntimeSceneManager()
    : m_Scenes(kMemSceneManager), m_LoadingScenes(kMemSceneManager), m_ActivatingStack(kMemSceneManager),
      m_ActiveScene(nullptr), m_DontDestroyOnLoadScene(nullptr)
{
    // This record stays out of m_Scenes, so UnloadScene refuses it and it does not count as a
    // loaded scene there. GetSceneByHandle and MergeScenes handle it separately.
    m_DontDestroyOnLoadScene =
        VIREL_NEW(SceneRecord, kMemSceneManager)(kMemSceneManager, "DontDestroyOnLoad", core::string(), -1);
    m_DontDestroyOnLoadScene->SetLoadState(SceneRecord::kLoaded);
    // Set before the hooks and callbacks go in, because the root hooks reach the manager through
    // this pointer.
    s_SceneManager = this;
    SetTransformSceneHooks(&kSceneHooks);
    GetGlobalCallbackTable().activeSceneChanged.Register(&OnActiveSceneChanged);
    GetGlobalCallbackTable().sceneUnloaded.Register(&OnSceneUnloaded);
    InstallSceneLoading();
}

RuntimeSceneManager::~RuntimeSceneManager()
{
    UninstallSceneLoading();
    GetGlobalCallbackTable().sceneUnloaded.Unregister(&OnSceneUnloaded);
    GetGlobalCallbackTable().activeSceneChanged.Unregister(&OnActiveSceneChanged);
    // Hooks that someone else has installed in the meantime are left in place.
    if (&GetTransformSceneHooks() == &kSceneHooks)
        SetTransformSceneHooks(nullptr);
    // A scene that is still loading can be in both lists and then holds a reference for each, so
    // both loops have to release it.
    for (SceneRecord* scene : m_LoadingScenes)
        scene->Release();
    m_LoadingScenes.clear();
    for (SceneRecord* scene : m_Scenes)
        scene->Release();
    m_Scenes.clear();
    VIREL_DELETE(m_DontDestroyOnLoadScene, kMemSceneManager);
    if (s_SceneManager == this)
        s_SceneManager = nullptr;
}

// The list keeps the initial reference; the returned pointer is borrowed, and a caller that must
// outlast the scene's removal has to retain it.
SceneRecord* RuntimeSceneManager::CreateScene(MemoryLabel objectLabel, const core::string& path,
                                              const core::string& sharedAssetsPath, int32_t buildIndex)
{
    SceneRecord* scene = VIREL_NEW(SceneRecord, kMemSceneManager)(objectLabel, path, sharedAssetsPath, buildIndex);
    m_Scenes.push_back(scene);
    return scene;
}

bool RuntimeSceneManager::CreateEmptySceneAndActivate()
{
    SceneRecord* scene = CreateScene(kMemSceneManager, core::string(), core::string(), -1);
    // With no loaded objects to choose from, a default manager is created for each registered
    // settings class. This and the loaded state must come before SetActiveScene, which refuses a
    // scene that is not loaded and installs the managers it finds.
    AddSceneManagers(*scene, dynamic_array<int32_t>(kMemTempAlloc));
    scene->SetLoadState(SceneRecord::kLoaded);
    return SetActiveScene(scene);
}

// A slot for which the scene has no living manager keeps its previous content.
void RuntimeSceneManager::InstallSettingsManagers(const SceneRecord& scene)
{
    for (int i = 0; i < SceneRecord::kSettingsManagerCount; ++i)
        if (GameManager* manager = LevelManagerOrNull(Object::IDToPointer(scene.GetSettingsManager(i))))
            SetManagerInTable(kFirstSettingsManagerSlot + i, manager);
}

bool RuntimeSceneManager::SetActiveScene(SceneRecord* scene)
{
    // Activating the scene that is already active also returns false, and no change is announced.
    if (scene == nullptr || !scene->IsLoaded() || scene == m_ActiveScene)
        return false;
    const int32_t previous = m_ActiveScene != nullptr ? m_ActiveScene->GetHandle() : 0;
    // Updated together with the manager table before the callbacks run, so listeners that query
    // either one see the new scene. A previous handle of 0 tells them that no scene was active.
    m_ActiveScene = scene;
    InstallSettingsManagers(*scene);
    GetGlobalCallbackTable().activeSceneChanged.Invoke(previous, scene->GetHandle());
    return true;
}

SceneRecord* RuntimeSceneManager::GetActiveScene() const
{
    if (m_ActiveScene != nullptr)
        return m_ActiveScene;
    // Until a scene has been made active, the one on top of the activating stack stands in for it.
    return m_ActivatingStack.empty() ? nullptr : m_ActivatingStack.back();
}

SceneRecord* RuntimeSceneManager::GetSceneForNewRoots() const
{
    // A loaded root joins the scene being activated, also when later loads are queued behind it.
    if (!m_ActivatingStack.empty())
        return m_ActivatingStack.back();
    if (m_ActiveScene != nullptr)
        return m_ActiveScene;
    return m_Scenes.empty() ? nullptr : m_Scenes.back();
}

SceneRecord* RuntimeSceneManager::GetSceneByHandle(int32_t handle)
{
    if (handle == m_DontDestroyOnLoadScene->GetHandle())
        return m_DontDestroyOnLoadScene;
    for (SceneRecord* scene : m_Scenes)
        if (scene->GetHandle() == handle)
            return scene;
    return nullptr;
}

// Compares addresses without reading through scene, so UnloadScene can ask this before it touches
// the record.
bool RuntimeSceneManager::IsListed(const SceneRecord* scene) const
{
    for (const SceneRecord* listed : m_Scenes)
        if (listed == scene)
            return true;
    return false;
}

void RuntimeSceneManager::AddRootToScene(SceneRecord& scene, Transform& root)
{
    // A root that is in some list stays there, even if that is another scene's; moving it takes an
    // unlink first, as in MergeScenes.
    if (root.IsInRootList())
        return;
    root.LinkIntoRootList(scene.GetRootListHead(), &scene);
}

void RuntimeSceneManager::RemoveRootFromScene(Transform& root)
{
    root.UnlinkFromRootList();
}

void RuntimeSceneManager::DestroySettingsManagers(SceneRecord& scene)
{
    for (int i = 0; i < SceneRecord::kSettingsManagerCount; ++i)
    {
        Object* manager = Object::IDToPointer(scene.GetSettingsManager(i));
        // Cleared before the object is destroyed, so the record does not name a manager that is
        // going away.
        scene.SetSettingsManager(i, 0);
        if (manager == nullptr)
            continue;
        // The slot may hold another scene's manager, which has to stay. If it holds this one, it
        // is emptied before the destruction so that the table keeps no dangling pointer.
        if (GetManagerFromTableUnchecked(kFirstSettingsManagerSlot + i) == manager)
            SetManagerInTable(kFirstSettingsManagerSlot + i, nullptr);
        DestroyObjectImmediate(manager);
    }
}

void RuntimeSceneManager::DestroyRoots(SceneRecord& scene)
{
    // The head is fetched anew on each turn, because destroying one object can change the list.
    // After the destruction root may be gone: it is compared as an address and used again only if
    // the list still starts with it.
    while (Transform* root = scene.GetFirstRoot())
    {
        GameObject* gameObject = root->GetGameObjectPtr();
        if (gameObject != nullptr)
            DestroyObjectImmediate(gameObject);
        // A root that refused to go (being activated, say) leaves the list all the same, so
        // that the loop ends.
        if (scene.GetFirstRoot() == root)
            root->UnlinkFromRootList();
    }
}

// Empties the list but leaves the objects alive, unlike DestroyRoots.
void RuntimeSceneManager::DetachRoots(SceneRecord& scene)
{
    while (Transform* root = scene.GetFirstRoot())
        root->UnlinkFromRootList();
}

void RuntimeSceneManager::RemoveFromSceneList(SceneRecord* scene)
{
    for (size_t i = 0; i < m_Scenes.size(); ++i)
        if (m_Scenes[i] == scene)
        {
            m_Scenes.erase(m_Scenes.begin() + i);
            // This may delete the record, so a caller that goes on using it needs a reference of
            // its own.
            scene->Release();
            return;
        }
}

bool RuntimeSceneManager::UnloadScene(SceneRecord* scene)
{
    if (scene == nullptr || !IsListed(scene))
        return false;
    const int32_t state = scene->GetLoadState();
    // The unloading state also turns away a nested call for the same scene, made from a callback
    // while its objects are being destroyed.
    if (state == SceneRecord::kLoading || state == SceneRecord::kUnloading)
        return false;
    if (state == SceneRecord::kLoaded)
    {
        // The count includes the scene itself, so 1 means that nothing loaded would remain. A
        // scene that is not loaded skips this test.
        size_t loaded = 0;
        for (const SceneRecord* listed : m_Scenes)
            loaded += listed->IsLoaded() ? 1 : 0;
        if (loaded == 1)
        {
            WarningStringMsg("Unloading the last loaded scene %s(build index: %d), is not supported. Please use "
                             "SceneManager.LoadScene()/EditorSceneManager.OpenScene() to switch to another scene.",
                             scene->GetPath().c_str(), scene->GetBuildIndex());
            return false;
        }
    }
    // Keeps the record alive after the list drops its reference; the matching Release is the last
    // step.
    scene->Retain();
    // From here on the scene no longer counts as loaded, so it cannot be made active again while
    // it is taken apart.
    scene->SetLoadState(SceneRecord::kUnloading);
    if (scene == m_ActiveScene)
    {
        // The first other loaded scene in list order takes over, with its settings managers
        // installed and the change announced. If there is none, the active scene becomes null.
        for (SceneRecord* other : m_Scenes)
            if (other != scene && other->IsLoaded() && SetActiveScene(other))
                break;
        if (m_ActiveScene == scene)
            m_ActiveScene = nullptr;
    }
    DestroyRoots(*scene);
    // Sent after the roots are gone but while the record is still listed, so a listener can still
    // look the scene up by its handle.
    GetGlobalCallbackTable().sceneUnloaded.Invoke(scene->GetHandle());
    DestroySettingsManagers(*scene);
    scene->SetLoadState(SceneRecord::kNotLoaded);
    RemoveFromSceneList(scene);
    scene->Release();
    return true;
}

bool RuntimeSceneManager::MergeScenes(SceneRecord* source, SceneRecord* destination)
{
    if (source == nullptr || destination == nullptr || source == destination || !IsListed(source) ||
        !(IsListed(destination) || destination == m_DontDestroyOnLoadScene))
        return false;
    // The order of the source's roots is kept; they go to the head of the destination's.
    dynamic_array<Transform*> roots(kMemTempAlloc);
    // Collected first, because unlinking a root changes the links this loop follows.
    for (Transform* root = source->GetFirstRoot(); root != nullptr; root = SceneRecord::GetNextRoot(*root))
        roots.push_back(root);
    // Each link goes to the head, so the roots are taken from last to first. With source A, B and
    // destination X, linking B gives B, X and then linking A gives A, B, X.
    for (size_t i = roots.size(); i-- > 0;)
    {
        roots[i]->UnlinkFromRootList();
        roots[i]->LinkIntoRootList(destination->GetRootListHead(), destination);
    }
    // The moved objects are out of the source's list by now, so the unload does not destroy them;
    // the source's settings managers still go.
    return UnloadScene(source);
}

void RuntimeSceneManager::AddLoadingScene(SceneRecord* scene)
{
    // A reference separate from the scene list's, given back by RemoveLoadingScene,
    // DropLoadingScenes or the destructor.
    scene->Retain();
    m_LoadingScenes.push_back(scene);
}

void RuntimeSceneManager::RemoveLoadingScene(SceneRecord* scene)
{
    for (size_t i = 0; i < m_LoadingScenes.size(); ++i)
        if (m_LoadingScenes[i] == scene)
        {
            m_LoadingScenes.erase(m_LoadingScenes.begin() + i);
            scene->Release();
            return;
        }
}

SceneRecord* RuntimeSceneManager::PopActivatingScene()
{
    if (m_ActivatingStack.empty())
        return nullptr;
    SceneRecord* scene = m_ActivatingStack.back();
    m_ActivatingStack.pop_back();
    return scene;
}

void RuntimeSceneManager::DropLoadingScenes()
{
    dynamic_array<SceneRecord*> loading(kMemTempAlloc);
    // The member is emptied before anything is destroyed, so code that runs during the destruction
    // does not find these scenes in it.
    loading.swap(m_LoadingScenes);
    for (SceneRecord* scene : loading)
    {
        DestroyRoots(*scene);
        DestroySettingsManagers(*scene);
        if (scene == m_ActiveScene)
            m_ActiveScene = nullptr;
        // Drops the scene list's reference; the loading list's one keeps the record valid until
        // the Release below.
        RemoveFromSceneList(scene);
        scene->Release();
    }
}

void RuntimeSceneManager::ReleaseUnloadedScenes()
{
    // Announced before anything changes, so listeners still find the scenes listed, their managers
    // alive and the active scene set.
    for (SceneRecord* scene : m_Scenes)
        if (scene->IsLoaded())
            GetGlobalCallbackTable().sceneUnloaded.Invoke(scene->GetHandle());
    dynamic_array<SceneRecord*> kept(kMemSceneManager);
    dynamic_array<SceneRecord*> released(kMemTempAlloc);
    // Scenes that are still loading stay listed, so the load in progress keeps its record; all
    // others are let go.
    for (SceneRecord* scene : m_Scenes)
        (scene->GetLoadState() == SceneRecord::kLoading ? kept : released).push_back(scene);
    m_Scenes.swap(kept);
    m_ActiveScene = nullptr;
    for (SceneRecord* scene : released)
    {
        if (scene->IsLoaded())
        {
            DestroySettingsManagers(*scene);
            // The roots are detached, not destroyed, so their objects outlive the scene record
            // here.
            DetachRoots(*scene);
        }
        scene->Release();
    }
}

// Picks one manager of each settings class from the objects just loaded, or creates a default one,
// and stores its id in the scene. It does not touch the manager table; that happens when the scene
// becomes active.
void RuntimeSceneManager::AddSceneManagers(SceneRecord& scene, const dynamic_array<int32_t>& loadedObjects)
{
    const TypeRegistry* registry = GetTypeRegistry();
    for (int i = 0; i < SceneRecord::kSettingsManagerCount; ++i)
    {
        const char* className = kSettingsManagerClassNames[i];
        const TypeRecord* type = registry != nullptr ? registry->FindByName(className) : nullptr;
        // A class that is not registered leaves the scene's entry as it was.
        if (type == nullptr)
            continue;
        GameManager* found = nullptr;
        for (int32_t id : loadedObjects)
        {
            Object* object = Object::IDToPointer(id);
            if (object == nullptr || !object->IsDerivedFrom(type))
                continue;
            // The first match wins. Further ones are reported and passed over, but not destroyed
            // here.
            if (found != nullptr)
            {
                ErrorStringMsg("Multiple managers are loaded of type: %s", className);
                continue;
            }
            found = LevelManagerOrNull(object);
        }
        if (found == nullptr)
        {
            // A new object has no stored data, so it is reset and awakened here, steps that a
            // manager found among the loaded objects does not get from this function.
            found = LevelManagerOrNull(Object::CreateByType(type, type, 0, kMemSceneManager, kCreateObjectDefault));
            if (found != nullptr)
            {
                found->Reset();
                found->AwakeFromLoad(kDefaultAwakeFromLoad);
                found->SetName(className);
            }
        }
        scene.SetSettingsManager(i, found != nullptr ? found->GetInstanceID() : 0);
    }
}

RuntimeSceneManager* GetRuntimeSceneManagerPtr()
{
    return s_SceneManager;
}

// May be called only while the manager exists; code that can run earlier or later uses
// GetRuntimeSceneManagerPtr and tests for null.
RuntimeSceneManager& GetRuntimeSceneManager()
{
    return *s_SceneManager;
}

void RegisterRuntimeSceneManagerRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateRuntimeSceneManager, &DestroyRuntimeSceneManager, 0);
}

void DropLoadingScenesAtShutdown()
{
    if (s_SceneManager != nullptr)
        s_SceneManager->DropLoadingScenes();
}

void SetSceneScriptCalls(const SceneScriptCalls* calls)
{
    // The pointer is kept, not the contents, so the table must stay alive until it is replaced.
    // Passing null brings the default calls back.
    s_ScriptCalls = calls;
}

const SceneScriptCalls& GetSceneScriptCalls()
{
    return s_ScriptCalls != nullptr ? *s_ScriptCalls : kDefaultScriptCalls;
}
