/*
 * Builds two small lit scenes into a data folder, loads them one after the other and checks how
 * their baked lightmap indices are shifted together and back. The fixture sets up the folder, the
 * current directory and a persistent manager; a static helper fills each scene through the
 * builder, and two lookups find the loaded renderers by object name. The test writes the data,
 * replaces the persistent manager, then loads, so what it checks comes through the scene manager's
 * load. Object names tie the two halves together: the helper makes them from the scene's name and
 * a local id, and the checks look for the same strings.
 */
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Tools/DataBuilder/DataFileBuilder.h"
#include "Tools/DataBuilder/DataProject.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// Data folders written by the builder and loaded by the scene manager, in a temporary folder
// that is the current directory, as in a player run.
class BuiltLightmapScenesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Root.Create("lightmapscenes"));
        m_Folder = m_Root.PathOf("Data");
        ASSERT_TRUE(CreateDirectoryRecursive(m_Folder.c_str()));
        // Kept as a string of its own, because TearDown needs the path after the current directory
        // has changed.
        m_PreviousDirectory = GetFileSystem()->GetCurrentDirectory().c_str();
        GetFileSystem()->SetCurrentDirectory(m_Folder.c_str());
        StartPersistentManager();
    }
    void TearDown() override
    {
        // Pending loads finish before the world they would add to is unloaded, and the persistent
        // manager goes only after the objects are deleted.
        GetPreloadManager().WaitForAllOperations();
        UnloadPreviousWorld();
        StopBatchDeleteThread();
        // Started again so that the next test finds the thread running.
        StartBatchDeleteThread();
        // The preload objects are gathered into a list first, so that none is deleted while the
        // objects are still being searched.
        dynamic_array<Object*> preloads(kMemTempAlloc);
        Object::CollectObjectsOfType(PreloadData::GetTypeStatic(), preloads, false);
        for (Object* preload : preloads)
            Object::Delete(preload);
        DestroyPersistentManager();
        GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
    }
    void StartPersistentManager()
    {
        // A new manager has to be given the data folder each time, so SetUp and the restart within
        // the test both come through here.
        CreatePersistentManager();
        GetPersistentManager().SetDataFolder(m_Folder.c_str());
    }

    // A scene with `lightmaps` baked lightmaps and one game object with a mesh renderer per
    // baked index given.
    static bool AddLitScene(DataProject& project, const char* path, size_t lightmaps, const char* name,
                            std::initializer_list<uint16_t> indices)
    {
        PreloadData* preload = nullptr;
        DataFileBuilder* scene = project.AddScene(path, preload);
        if (scene == nullptr)
            return false;
        LightmapSettings* settings = static_cast<LightmapSettings*>(
            Object::IDToPointer(scene->InstanceIdOf(DataProject::kSceneLightmapSettingsLocalId)));
        if (settings == nullptr)
            return false;
        // The entries stay at their defaults: the checks look at how many lightmaps there are, not
        // at what they hold.
        dynamic_array<LightmapData> entries(kMemTempAlloc);
        entries.resize_initialized(lightmaps, LightmapData());
        settings->SetLightmaps(entries);
        // Each object takes three local ids in a row, the last for its renderer, so ids run 1, 4,
        // 7. The id is also in the name: indices {1, 0xFFFE} for "Second" give "Second 1" and
        // "Second 4".
        int64_t localId = 1;
        for (uint16_t index : indices)
        {
            const std::string objectName = std::string(name) + " " + std::to_string(localId);
            GameObject* go = scene->AddGameObject(objectName.c_str(), localId, localId + 1);
            MeshRenderer* renderer = scene->Add<MeshRenderer>(localId + 2);
            if (go == nullptr || renderer == nullptr)
                return false;
            renderer->Reset();
            // The baked index is the low 16 bits of the word; the high 16 bits are all set. Index
            // 2 is stored as 0xFFFF0002.
            renderer->SetLightmapIndexWord(index | 0xFFFF0000u);
            go->AddComponentInternal(renderer);
            localId += 3;
        }
        return true;
    }

    // Returns the first match, so names must differ across all loaded scenes. Null means no such
    // object is loaded, or that it has no mesh renderer.
    static MeshRenderer* RendererOf(const char* name)
    {
        dynamic_array<Object*> objects(kMemTempAlloc);
        Object::CollectObjectsOfType(GameObject::GetTypeStatic(), objects, true);
        for (Object* object : objects)
            if (object->GetName() == std::string(name))
                return static_cast<GameObject*>(object)->QueryComponent<MeshRenderer>();
        return nullptr;
    }
    // A missing renderer also gives 0, so the test expects only indices other than 0.
    static uint16_t BakedIndexOf(const char* name)
    {
        const MeshRenderer* renderer = RendererOf(name);
        return renderer != nullptr ? uint16_t(renderer->GetLightmapIndexWord() & 0xFFFFu) : 0;
    }

    ScopedTempDirectory m_Root;
    std::string m_Folder;
    std::string m_PreviousDirectory;
};

// First brings 3 lightmaps and Second 2, so Second's index 1 becomes 3 + 1 = 4 while both are
// loaded and 1 again once First is gone. 0xFFFE is no position in the list and must come through
// both moves unchanged.
TEST_F(BuiltLightmapScenesTest, UnloadingTheFirstOfTwoAdditiveScenesMovesTheSecondsRenderersBack)
{
    {
        DataProject project;
        project.AddGlobalManagers();
        ASSERT_TRUE(AddLitScene(project, "Assets/Lit/First.virel", 3, "First", {2}));
        ASSERT_TRUE(AddLitScene(project, "Assets/Lit/Second.virel", 2, "Second", {1, 0xFFFE}));
        ASSERT_TRUE(project.Write(m_Folder.c_str()));
    }
    // The project has gone out of scope by now, and the loads below start with a manager that took
    // no part in the build.
    DestroyPersistentManager();
    StartPersistentManager();

    RuntimeSceneManager& manager = GetRuntimeSceneManager();
    ASSERT_TRUE(manager.CreateEmptySceneAndActivate());
    SceneRecord* first = manager.LoadSceneSync("Assets/Lit/First.virel", "level0", "sharedassets0.assets", nullptr, 0,
                                               LoadSceneOperation::kLoadFirstScene);
    ASSERT_NE(nullptr, first);
    SceneRecord* second = manager.LoadSceneSync("Assets/Lit/Second.virel", "level1", "sharedassets1.assets", nullptr, 1,
                                                LoadSceneOperation::kLoadAdditive);
    ASSERT_NE(nullptr, second);
    ASSERT_EQ(first, manager.GetActiveScene());

    LightmapSettings* active = GetLightmapSettings();
    ASSERT_NE(nullptr, active);
    EXPECT_EQ(first->GetSettingsManager(2), active->GetInstanceID());
    EXPECT_EQ(5u, active->GetLightmaps().size());
    ASSERT_EQ(2u, active->GetLightmapRanges().size());
    EXPECT_EQ(first->GetHandle(), active->GetLightmapRanges()[0].sceneHandle);
    EXPECT_EQ(second->GetHandle(), active->GetLightmapRanges()[1].sceneHandle);
    EXPECT_EQ(2, BakedIndexOf("First 1"));
    EXPECT_EQ(4, BakedIndexOf("Second 1"));
    EXPECT_EQ(0xFFFE, BakedIndexOf("Second 4"));
    // The builder's scenes are lit in realtime: nothing realtime is baked, and it is off.
    EXPECT_TRUE(active->GetEnlightenSceneMapping().GetSystems().empty());
    EXPECT_FALSE(active->GetGISettings().m_EnableRealtimeLightmaps);

    ASSERT_TRUE(manager.UnloadScene(first));
    EXPECT_EQ(nullptr, RendererOf("First 1"));
    EXPECT_EQ(1, BakedIndexOf("Second 1"));
    EXPECT_EQ(0xFFFE, BakedIndexOf("Second 4"));
    // Fetched again, since the settings in use until now were those of the unloaded scene.
    LightmapSettings* handedOver = GetLightmapSettings();
    ASSERT_NE(nullptr, handedOver);
    EXPECT_EQ(second->GetSettingsManager(2), handedOver->GetInstanceID());
    EXPECT_EQ(2u, handedOver->GetLightmaps().size());
    ASSERT_EQ(1u, handedOver->GetLightmapRanges().size());
    EXPECT_EQ(second->GetHandle(), handedOver->GetLightmapRanges()[0].sceneHandle);
    EXPECT_EQ(0, handedOver->GetLightmapRanges()[0].firstIndex);
    EXPECT_EQ(2u, handedOver->GetSharedData()->bakedSets.size());
}
} // namespace
