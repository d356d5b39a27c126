#pragma once
// The bowling game's data folder, built once into a temporary folder, and its files loaded as the
// player loads them: the global managers into the manager table first, a scene's shared assets
// (with the scripts they bind) before the scene; and every loaded object deleted again, scenes
// before their assets and the managers last, the way a player unloads.
//
// OpenedFolder makes the built folder the current directory and the persistent manager's data
// folder while a test runs, and puts both back.

#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/BowlingProject.h"
#include "Tools/DataBuilder/BuiltinFont.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/BuiltinSkin.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DataBuilder/GameShaders.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <system_error>
#include <vector>

namespace bowlingdata
{
// Builds the game's data into root's "Data"; false when the build failed. Under ctest the data
// builder executable has written the folder once for the whole run, named by
// VIREL_BUILT_BOWLING_DATA: it is copied instead, which spares every test process a build of its
// own (EveryBuildWritesTheSameBytes holds a build here to the same bytes).
inline bool Build(ScopedTempDirectory& root, const char* name)
{
    if (!root.Create(name))
        return false;
    const char* written = std::getenv("VIREL_BUILT_BOWLING_DATA");
    if (written != nullptr && written[0] != 0)
    {
        // The scripts the build would have started, which the folder's objects bind.
        if (!BowlingProject::StartScripts())
            return false;
        std::error_code error;
        if (!std::filesystem::is_regular_file(std::filesystem::path(written) / "globalgamemanagers", error))
        {
            ADD_FAILURE() << "VIREL_BUILT_BOWLING_DATA names " << written
                          << ", which holds no bowling data (its fixture's setup test did not write it)";
            return false;
        }
        std::filesystem::copy(written, root.PathOf("Data"), std::filesystem::copy_options::recursive, error);
        if (error)
            ADD_FAILURE() << "The bowling data at " << written << " cannot be copied to " << root.PathOf("Data") << ": "
                          << error.message();
        return !error;
    }
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(root.PathOf("Data").c_str());
    const bool built = BowlingProject::Build(root.PathOf("Data").c_str());
    DestroyPersistentManager();
    return built;
}

// The folder as the current directory, with a persistent manager of its own on it.
class OpenedFolder
{
public:
    void Open(const std::string& folder)
    {
        m_PreviousDirectory = GetFileSystem()->GetCurrentDirectory().c_str();
        GetFileSystem()->SetCurrentDirectory(folder.c_str());
        ASSERT_EQ(nullptr, GetPersistentManagerPtr());
        CreatePersistentManager();
        GetPersistentManager().SetDataFolder(folder.c_str());
    }
    void Close()
    {
        if (GetPersistentManagerPtr() != nullptr)
            DestroyPersistentManager();
        if (!m_PreviousDirectory.empty())
            GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
        m_PreviousDirectory.clear();
    }

private:
    std::string m_PreviousDirectory;
};

inline int32_t InstanceIdOf(const char* file, int64_t localId)
{
    return GetPersistentManager().InstanceIdFromPathAndLocalId(file, localId);
}

// Every object of the file ("globalgamemanagers" or "level<i>") loaded, the global managers
// (and with them the script manager that binds the scripts) first.
inline void Load(const char* file)
{
    if (GetManagerFromTable(ManagerContext::kMonoManager) == nullptr)
    {
        // Each manager at local id slot + 1, in the table as the player's start-up leaves it.
        for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
        {
            if (GetExpectedManagerType(slot) == nullptr)
                continue;
            GameManager* manager = PPtr<GameManager>(InstanceIdOf("globalgamemanagers", slot + 1));
            ASSERT_NE(nullptr, manager) << slot;
            SetManagerInTable(slot, manager);
        }
    }
    if (std::string(file) == "globalgamemanagers")
        return;
    // A scene's shared assets first, as the player preloads them: the scripts are bound to
    // their classes before the scene's script components are read.
    const std::string shared = std::string("sharedassets") + (file + 5) + ".assets";
    PreloadData* preload = PPtr<PreloadData>(InstanceIdOf(shared.c_str(), 1));
    ASSERT_NE(nullptr, preload) << shared;
    for (const PPtr<Object>& asset : preload->m_Assets)
        EXPECT_NE(nullptr, static_cast<Object*>(asset)) << shared;
    ASSERT_TRUE(GetPersistentManager().LoadFileAndIntegrate(file)) << file;
}

// The loaded objects of the file, in the file's order.
inline std::vector<Object*> ObjectsOf(const char* file)
{
    std::vector<Object*> objects;
    if (SerializedFile* serialized = GetPersistentManager().GetSerializedFile(file))
        for (const ObjectInfo& info : serialized->GetObjects())
            if (Object* object = Object::IDToPointer(InstanceIdOf(file, info.localIdentifierInFile)))
                objects.push_back(object);
    return objects;
}

inline void DeleteObjectsOf(const char* file)
{
    std::vector<Object*> objects = ObjectsOf(file);
    for (Object* object : objects)
    {
        if (GameObject* go = dynamic_cast<GameObject*>(object))
            go->GetComponentListInternal().clear();
        for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
            if (GetManagerFromTable(slot) == object)
                SetManagerInTable(slot, nullptr);
    }
    for (size_t i = objects.size(); i-- > 0;)
        Object::Delete(objects[i]);
}

// Scenes first, then their assets, then the managers.
inline void DeleteLoaded()
{
    for (const char* file : {"level1", "level0", "sharedassets1.assets", "sharedassets0.assets", "resources.assets",
                             "globalgamemanagers.assets", "globalgamemanagers"})
        DeleteObjectsOf(file);
}

// The game's shaders and the built-in resources that materials and labels loaded (the labels'
// font before its material and atlas), after the materials.
inline void DeleteShaders()
{
    size_t count = 0;
    const GameShader* shaders = GetGameShaders(count);
    for (size_t i = 0; i < count; ++i)
        if (Object* object = Object::IDToPointer(InstanceIdOf(kGameShaderFile, shaders[i].localId)))
            Object::Delete(object);
    if (Object* depthNormals = Object::IDToPointer(InstanceIdOf(kGameShaderFile, kDepthNormalsShaderLocalId)))
        Object::Delete(depthNormals);
    for (int64_t localId = 1; localId <= 32; ++localId)
        if (Object* object = Object::IDToPointer(InstanceIdOf(DataProject::kBuiltinResources, localId)))
            Object::Delete(object);
    if (Object* clear = Object::IDToPointer(InstanceIdOf(DataProject::kBuiltinResources, kClearShaderLocalId)))
        Object::Delete(clear);
    for (int64_t localId :
         {kBuiltinFontLocalId, kBuiltinFontMaterialLocalId, kBuiltinFontTextureLocalId, kBuiltinSkinLocalId})
        if (Object* object = Object::IDToPointer(InstanceIdOf(DataProject::kBuiltinResources, localId)))
            Object::Delete(object);
}

// The game objects of the loaded file by name (the gutters share theirs).
inline std::multimap<std::string, GameObject*> GameObjectsOf(const char* file)
{
    std::multimap<std::string, GameObject*> named;
    for (Object* object : ObjectsOf(file))
        if (GameObject* go = dynamic_cast<GameObject*>(object))
            named.emplace(go->GetName(), go);
    return named;
}

// The game scene as the player loads it, beside an empty scene so that it can be unloaded again:
// the global managers, then the scene's objects, which join the world and wake. The scene, the
// empty one and every loaded object go again with the load.
class GameSceneLoad
{
public:
    GameSceneLoad() = default;
    GameSceneLoad(const GameSceneLoad&) = delete;
    GameSceneLoad& operator=(const GameSceneLoad&) = delete;
    ~GameSceneLoad()
    {
        if (m_Scene == nullptr)
            return;
        EXPECT_TRUE(m_Scenes->UnloadScene(m_Scene));
        m_Scenes->ReleaseUnloadedScenes();
        DeleteLoaded();
        // The coroutine records the scripts' objects hold go when their finalizers run.
        for (int i = 0; i < 3; ++i)
        {
            ozmirt_gc_collect();
            RunPendingMainThreadReleases();
        }
    }

    void Load()
    {
        bowlingdata::Load("globalgamemanagers");
        ASSERT_FALSE(testing::Test::HasFatalFailure());
        m_Scenes = GetRuntimeSceneManagerPtr();
        ASSERT_NE(nullptr, m_Scenes);
        ASSERT_TRUE(m_Scenes->CreateEmptySceneAndActivate());
        m_Scene = m_Scenes->LoadSceneSync(GetBuildSettings()->GetScenePathAt(1), core::string("level1"),
                                          core::string("sharedassets1.assets"), nullptr, 1,
                                          LoadSceneOperation::kLoadAdditive);
        ASSERT_NE(nullptr, m_Scene);
    }
    SceneRecord* Scene() const { return m_Scene; }
    // The root object of the scene of that name; null when there is none.
    GameObject* Root(const char* name) const
    {
        for (Transform* root = m_Scene->GetFirstRoot(); root != nullptr; root = SceneRecord::GetNextRoot(*root))
            if (std::string(root->GetGameObject().GetName()) == name)
                return &root->GetGameObject();
        return nullptr;
    }

private:
    RuntimeSceneManager* m_Scenes = nullptr;
    SceneRecord* m_Scene = nullptr;
};
} // namespace bowlingdata
