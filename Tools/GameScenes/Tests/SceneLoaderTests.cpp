// The loading scene's component on the engine's own scene loading: the game scene, written as
// the build writes it, loads in the background while the bar fills, and takes over only after
// the bar is full and the fade has had its half second.

#include "Tools/GameScenes/BowlingScene.h"
#include "Managed/Game/SceneLoader.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/CanvasGroup.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/Testing/SceneFileTestWriter.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace
{
using bowlingtest::BowlingSession;

// Scans the engine's live GameObjects and gives the first one with this name, or null when none
// matches, so a caller can use it to ask whether a scene has loaded yet.
GameObject* FindLoaded(const char* name)
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::CollectObjectsOfType(GameObject::GetTypeStatic(), objects, true);
    for (Object* object : objects)
        if (object->GetName() == std::string(name))
            return static_cast<GameObject*>(object);
    return nullptr;
}

class SceneLoaderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Folder.Create("loader-scenes"));
        // The previous directory is copied into the fixture's own string at once, because TearDown
        // needs it to switch back.
        m_PreviousDirectory = GetFileSystem()->SetCurrentDirectory(m_Folder.Path().c_str()).c_str();
        // Remembers whether a manager was already there, so that TearDown destroys it only if this
        // fixture brought it in.
        m_MadePersistentManager = GetPersistentManagerPtr() == nullptr;
        if (m_MadePersistentManager)
            CreatePersistentManager();
        m_Build = Object::Produce<BuildSettings>();
        m_Build->m_Scenes.push_back(core::string("Assets/Scenes/Loading.scene"));
        // Second in the list, so its build index is 1, the number in the file name level1 written
        // below.
        m_Build->m_Scenes.push_back(core::string("Assets/Scenes/Lane.scene"));
        m_Build->AwakeFromLoad(kDefaultAwakeFromLoad);
        SetManagerInTable(ManagerContext::kBuildSettings, m_Build);
        ASSERT_TRUE(WriteSceneFile(m_Folder.PathOf("level1"), {{"LaneRoot", -1}, {"LaneChild", 0}}));
        // The scene file is loaded through a fresh manager, so nothing the old one held while the
        // file was written carries over.
        DestroyPersistentManager();
        CreatePersistentManager();
        m_Session.reset(new BowlingSession());
    }
    void TearDown() override
    {
        // A test that stops at a failed assertion can leave a load running; it has to finish
        // before the session and the managers go.
        GetPreloadManager().WaitForAllOperations();
        m_Session.reset();
        // Each name is looked up anew, so a scene that never loaded, or an object already gone, is
        // simply skipped.
        for (const char* name : {"LaneChild", "LaneRoot"})
            if (GameObject* loaded = FindLoaded(name))
                DestroyObjectImmediate(loaded);
        // The table lets go of the build settings before they are deleted, so it never holds a
        // dangling pointer.
        SetManagerInTable(ManagerContext::kBuildSettings, nullptr);
        Object::Delete(m_Build);
        if (m_MadePersistentManager)
            DestroyPersistentManager();
        GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
    }

    ScopedTempDirectory m_Folder;
    std::string m_PreviousDirectory;
    bool m_MadePersistentManager = false;
    BuildSettings* m_Build = nullptr;
    // Held by pointer so that SetUp can start it after the managers are in place and TearDown can
    // end it before they are taken down.
    std::unique_ptr<BowlingSession> m_Session;
};

// Runs the session frame by frame and notes the first moment of three events: the load begins, the
// bar is full, the game scene is active. The checks after the loop compare those moments.
TEST_F(SceneLoaderTest, TheGameSceneActivatesOnlyAfterTheFullBarAndItsDelay)
{
    // The loading scene, as the game's data holds it.
    std::vector<int32_t> ids;
    bowlingtest::LiveSceneMaker maker(ids);
    ASSERT_TRUE(Bowling::BuildLoadingScene(maker));
    GameObject& label = *FindLoaded(Bowling::kLoaderLabel);
    GameObject& loaderObject = *FindLoaded(Bowling::kLoaderObject);
    auto* loader =
        reinterpret_cast<Bowling::SceneLoader*>(bowlingtest::ScriptOf(loaderObject, Bowling::SceneLoader::s_Class));
    ASSERT_NE(nullptr, loader);
    auto* bar = reinterpret_cast<VirelEngineUI::Image*>(
        bowlingtest::ScriptOf(*FindLoaded(Bowling::kLoaderProgressBar), VirelEngineUI::Image::s_Class));
    ASSERT_NE(nullptr, bar);
    // A bar of its own sprite, filling from the left.
    EXPECT_TRUE(VirelEngine::Object::IsTrue(bar->m_Sprite));
    EXPECT_EQ(VirelEngineUI::kImageFilled, bar->m_DrawMode);
    EXPECT_EQ(VirelEngineUI::kFillHorizontal, bar->m_FillMode);
    EXPECT_EQ(0, bar->m_FillStart);

    const double start = m_Session->Time();
    // Times count from the start of the loop; -1 means the event has not been seen yet.
    double loadingAt = -1.0;
    double fullAt = -1.0;
    double activeAt = -1.0;
    // The ten-second limit ends the loop when the scene never takes over, and the assertion on
    // activeAt then fails.
    while (m_Session->Time() - start < 10.0 && activeAt < 0.0)
    {
        m_Session->Frame();
        const double t = m_Session->Time() - start;
        if (loadingAt < 0.0 && loader->loading)
            loadingAt = t;
        // The end of pulsing marks the full bar, but only once loading has been seen; otherwise a
        // flag that is false before the load would count as full.
        if (fullAt < 0.0 && loadingAt >= 0.0 && !loader->pulsing)
        {
            fullAt = t;
            EXPECT_GE(bar->m_FillFraction, 0.99f) << "the bar is full";
            EXPECT_FALSE(label.IsActive());
        }
        GameObject* root = FindLoaded("LaneRoot");
        // Finding the root is not enough: it may exist while still inactive, and only its
        // activation counts as the takeover.
        if (root != nullptr && root->IsActive())
            activeAt = t;
        if (fullAt < 0.0)
        {
            EXPECT_TRUE(root == nullptr || !root->IsActive()) << "not before the bar is full, at " << t;
        }
    }
    EXPECT_NEAR(0.5, loadingAt, 0.05) << "the load begins half a second in";
    ASSERT_GT(fullAt, loadingAt);
    ASSERT_GT(activeAt, 0.0) << "the game scene took over";
    // The slack of 0.02 allows for times being sampled once a frame: a bar seen full at 3.00 needs
    // activation from 3.48 on and before 3.70.
    EXPECT_GE(activeAt - fullAt, 0.5 - 0.02);
    EXPECT_LT(activeAt - fullAt, 0.7);
    EXPECT_NE(nullptr, FindLoaded("LaneChild"));
    EXPECT_LT(loader->pulseGoal, 0.5f) << "the logo fades out";
    // Goes by id, not pointer, because destroying one object can take others with it; their ids
    // then give null and are passed over.
    for (int32_t id : ids)
        if (Object* object = Object::IDToPointer(id))
            DestroyObjectImmediate(object);
}
} // namespace
