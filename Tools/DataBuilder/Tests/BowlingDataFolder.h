#pragma once
// The bowling game's data folder, built once into a temporary folder, and its files loaded as the
// player loads them: the global managers into the manager table first, a scene's shared assets
// (with the scripts they bind) before the scene; and every loaded object deleted again, scenes
// before their assets and the managers last, the way a player unloads.
//
// OpenedFolder makes the built folder the current directory and the persistent manager's data
// folder while a test runs, and puts both back.

#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Tools/DataBuilder/BowlingProject.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DataBuilder/GameShaders.h"

#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

namespace bowlingdata
{
// Builds the game's data into root's "Data"; false when the build failed.
inline bool Build(ScopedTempDirectory& root, const char* name)
{
    if (!root.Create(name))
        return false;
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

// The game's shaders and the built-in resources that materials loaded, after the materials.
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
} // namespace bowlingdata
