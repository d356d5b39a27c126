#include "Modules/Audio/Public/AudioManager.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Shaders/ScriptMapper.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Shaders/Testing/ShaderVariantTestDevice.h"
#include "Runtime/Transform/Transform.h"
#include "Tools/DataBuilder/BuiltinFont.h"
#include "Tools/DataBuilder/BuiltinSpotCookie.h"
#include "Tools/DataBuilder/BuiltinShaders.h"
#include "Tools/DataBuilder/ProbeShaders.h"
#include "Tools/DataBuilder/DataFileBuilder.h"
#include "Tools/DataBuilder/DataProject.h"
#include "Tools/DataBuilder/DeferredResources.h"
#include "Tools/DataBuilder/DemoProject.h"
#include "Tools/DataBuilder/ShaderAssetWriter.h"
#include "Tools/DemoScripts/DemoScripts.h"

#include <gtest/gtest.h>

#include <cstring>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <vector>

namespace
{
// A fresh persistent manager over a temporary data folder, which is the current directory as
// in a player run: the files' names are relative to it.
// The whole of a text file; empty when it cannot be read.
std::string ReadText(const std::string& path)
{
    std::string text;
    if (FILE* stream = std::fopen(path.c_str(), "rb"))
    {
        char buffer[4096];
        for (size_t read; (read = std::fread(buffer, 1, sizeof(buffer), stream)) > 0;)
            text.append(buffer, read);
        std::fclose(stream);
    }
    return text;
}

class DataFolderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Root.Create("databuilder"));
        m_Folder = m_Root.PathOf("Data");
        ASSERT_TRUE(CreateDirectoryRecursive(m_Folder.c_str()));
        m_PreviousDirectory = GetFileSystem()->GetCurrentDirectory().c_str();
        GetFileSystem()->SetCurrentDirectory(m_Folder.c_str());
        ASSERT_EQ(nullptr, GetPersistentManagerPtr());
        StartPersistentManager();
        m_ObjectsBefore = Object::GetRegisteredObjectCount();
    }
    void TearDown() override
    {
        DeleteLoadedObjects();
        // Neither the builders nor the loads leave anything behind.
        EXPECT_EQ(m_ObjectsBefore, Object::GetRegisteredObjectCount());
        if (GetPersistentManagerPtr() != nullptr)
            DestroyPersistentManager();
        if (!m_PreviousDirectory.empty())
            GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
    }
    void StartPersistentManager()
    {
        CreatePersistentManager();
        GetPersistentManager().SetDataFolder(m_Folder.c_str());
    }
    // As the next run of the player starts: nothing the builder made is alive any more.
    void Restart()
    {
        DestroyPersistentManager();
        StartPersistentManager();
    }
    int32_t IdOf(const char* file, int64_t localId)
    {
        return GetPersistentManager().InstanceIdFromPathAndLocalId(file, localId);
    }
    // Loads the object from its file; TearDown deletes it with what its load brought in.
    template <typename T> T* Load(const char* file, int64_t localId) { return PPtr<T>(IdOf(file, localId)); }
    // Every object alive of the files the tests write: game objects with their components
    // first, then the rest; the loaded managers leave the manager table.
    void DeleteLoadedObjects()
    {
        std::vector<Object*> objects;
        for (const char* file : {"assets", "scene", "globalgamemanagers", "globalgamemanagers.assets", "level0",
                                 "sharedassets0.assets", "level1", "sharedassets1.assets", "virel default resources"})
            for (int64_t localId = 1; localId <= 32; ++localId)
                if (Object* object = Object::IDToPointer(IdOf(file, localId)))
                    objects.push_back(object);
        // The shaders the managers' defaults add.
        for (int64_t localId : {kDepthNormalsShaderLocalId, kDeferredShadingShaderLocalId, kStencilWriteShaderLocalId,
                                kPrePassLightingShaderLocalId, kDeferredReflectionsShaderLocalId,
                                kCombineDepthNormalsShaderLocalId, kMotionVectorsShaderLocalId})
            if (Object* object = Object::IDToPointer(IdOf("globalgamemanagers.assets", localId)))
                objects.push_back(object);
        for (Object* object : objects)
        {
            if (GameObject* go = dynamic_cast<GameObject*>(object))
            {
                for (size_t c = go->GetComponentCount(); c-- > 0;)
                    go->GetComponentListInternal().erase(go->GetComponentListInternal().begin() + c);
            }
            for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
                if (GetManagerFromTable(slot) == object)
                    SetManagerInTable(slot, nullptr);
        }
        // Children's transforms before their fathers': the files list fathers first.
        for (size_t i = objects.size(); i-- > 0;)
            Object::Delete(objects[i]);
    }
    // The class of every object of the file, by local id; empty when it cannot be opened.
    std::map<int64_t, int32_t> Classes(const char* file)
    {
        std::map<int64_t, int32_t> classes;
        if (SerializedFile* serialized = GetPersistentManager().GetSerializedFile(file))
        {
            for (const ObjectInfo& info : serialized->GetObjects())
                classes[info.localIdentifierInFile] = serialized->GetClassID(info.localIdentifierInFile);
        }
        return classes;
    }

    ScopedTempDirectory m_Root;
    std::string m_Folder;
    std::string m_PreviousDirectory;
    size_t m_ObjectsBefore = 0;
};
} // namespace

TEST_F(DataFolderTest, FilesReadBackWithTheirHierarchiesAndTheirScriptsInOtherFiles)
{
    {
        DataFileBuilder assets("assets");
        DataFileBuilder scene("scene");
        const MonoScript* script = assets.AddScript(2, "Lanes.dll", "Game", "Pin");
        ASSERT_NE(nullptr, script);
        GameObject* root = scene.AddGameObject("Lane", 1, 2);
        ASSERT_NE(nullptr, root);
        GameObject* child = scene.AddGameObject("Pin", 3, 4, root);
        ASSERT_NE(nullptr, child);
        ASSERT_NE(nullptr, scene.AddBehaviour(*child, 5, *script));
        EXPECT_TRUE(assets.WriteToFolder(m_Folder.c_str()));
        EXPECT_TRUE(scene.WriteToFolder(m_Folder.c_str()));
    }
    Restart();
    ConsoleCapture console;
    GameObject* lane = Load<GameObject>("scene", 1);
    ASSERT_NE(nullptr, lane) << console.Text();
    EXPECT_STREQ("Lane", lane->GetName());
    GameObject* pin = Load<GameObject>("scene", 3);
    ASSERT_NE(nullptr, pin);
    ASSERT_EQ(2u, pin->GetComponentCount());
    Transform* pinTransform = pin->QueryComponent<Transform>();
    ASSERT_NE(nullptr, pinTransform);
    ASSERT_NE(nullptr, pinTransform->GetParent());
    EXPECT_EQ(lane, pinTransform->GetParent()->GetGameObjectPtr());
    EXPECT_TRUE(pin->IsActive());
    const MonoBehaviour* behaviour = pin->QueryComponent<MonoBehaviour>();
    ASSERT_NE(nullptr, behaviour);
    EXPECT_EQ(IdOf("assets", 2), behaviour->GetScriptInstanceId());
    MonoScript* script = Load<MonoScript>("assets", 2);
    ASSERT_NE(nullptr, script);
    EXPECT_STREQ("Pin", script->GetScriptClassName().c_str());
    EXPECT_STREQ("Game", script->GetNameSpace().c_str());
    EXPECT_STREQ("Lanes.dll", script->GetAssemblyName().c_str());
    EXPECT_FALSE(console.Contains("rror")) << console.Text();
}

TEST_F(DataFolderTest, ALocalIdTakenOrBelowOneIsRefused)
{
    DataFileBuilder file("level0");
    ASSERT_NE(nullptr, file.Add<PreloadData>(1));
    struct Case
    {
        int64_t localId;
        const char* message;
    };
    const Case cases[] = {
        {1, "level0: local id 1 is taken already."},
        {0, "level0: local id 0 is below 1."},
        {-3, "level0: local id -3 is below 1."},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        EXPECT_EQ(nullptr, file.Add<PreloadData>(c.localId)) << c.localId;
        EXPECT_EQ(nullptr, file.AddGameObject("Taken", c.localId, 9)) << c.localId;
        EXPECT_TRUE(console.Contains(c.message)) << console.Text();
    }
    EXPECT_EQ(1u, file.GetEntries().size());
    // A folder that cannot be written is refused with its reason.
    ConsoleCapture console;
    EXPECT_FALSE(file.WriteToFolder(m_Root.PathOf("missing/folder").c_str()));
    EXPECT_TRUE(console.Contains("level0 cannot be written")) << console.Text();
}

TEST_F(DataFolderTest, TheDemoProjectHoldsWhatThePlayerReads)
{
    ASSERT_TRUE(DemoProject::Build(m_Folder.c_str()));
    Restart();
    for (const char* name : {"boot.config", "globalgamemanagers", "globalgamemanagers.assets", "level0",
                             "sharedassets0.assets", "level1", "sharedassets1.assets", "virel default resources"})
        EXPECT_TRUE(std::ifstream(m_Root.PathOf(std::string("Data/") + name)).good()) << name;

    // Every global manager of this build at local id slot + 1, nothing else.
    std::map<int64_t, int32_t> expected;
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
        if (const TypeRecord* type = GetExpectedManagerType(slot))
            expected[slot + 1] = type->persistentTypeID;
    EXPECT_EQ(expected, Classes("globalgamemanagers"));
    for (int slot : {ManagerContext::kPlayerSettings, ManagerContext::kInputManager, ManagerContext::kBuildSettings,
                     ManagerContext::kMonoManager, ManagerContext::kTimeManager, ManagerContext::kResourceManager,
                     ManagerContext::kRuntimeInitializeOnLoadManager, ManagerContext::kPhysicsManager,
                     ManagerContext::kAudioManager})
        EXPECT_EQ(1u, expected.count(slot + 1)) << slot;
    // The scripts, and the depth-normals shader the graphics settings name.
    EXPECT_EQ((std::map<int64_t, int32_t>{{1, PreloadData::kPersistentTypeID},
                                          {2, MonoScript::kPersistentTypeID},
                                          {3, MonoScript::kPersistentTypeID},
                                          {kDepthNormalsShaderLocalId, Shader::kPersistentTypeID},
                                          {kDeferredShadingShaderLocalId, Shader::kPersistentTypeID},
                                          {kStencilWriteShaderLocalId, Shader::kPersistentTypeID},
                                          {kPrePassLightingShaderLocalId, Shader::kPersistentTypeID},

                                          {kDeferredReflectionsShaderLocalId, Shader::kPersistentTypeID},
                                          {kCombineDepthNormalsShaderLocalId, Shader::kPersistentTypeID},
                                          {kMotionVectorsShaderLocalId, Shader::kPersistentTypeID}}),
              Classes("globalgamemanagers.assets"));
    std::map<int64_t, int32_t> builtins = {{17, Shader::kPersistentTypeID},
                                           {68, Shader::kPersistentTypeID},
                                           {kBuiltinFontLocalId, TextRendering::Font::kPersistentTypeID},
                                           {kBuiltinFontTextureLocalId, Texture2D::kPersistentTypeID},
                                           {kBuiltinFontMaterialLocalId, Material::kPersistentTypeID},
                                           {kBuiltinSpotCookieLocalId, Texture2D::kPersistentTypeID},
                                           {kScreenSpaceShadowsShaderLocalId, Shader::kPersistentTypeID},
                                           {kHaloShaderLocalId, Shader::kPersistentTypeID},
                                           {kLensFlareShaderLocalId, Shader::kPersistentTypeID}};
    size_t blitCount = 0;
    const BuiltinResourceShader* blits = GetBuiltinBlitShaders(blitCount);
    for (size_t i = 0; i < blitCount; ++i)
        builtins[blits[i].localId] = Shader::kPersistentTypeID;
    const BuiltinResourceShader* guiShaders = GetBuiltinGUIShaders(blitCount);
    for (size_t i = 0; i < blitCount; ++i)
        builtins[guiShaders[i].localId] = Shader::kPersistentTypeID;
    const BuiltinResourceShader* probes = GetBuiltinProbeShaders(blitCount);
    for (size_t i = 0; i < blitCount; ++i)
        builtins[probes[i].localId] = Shader::kPersistentTypeID;
    for (int64_t localId : kDeferredVolumeMeshLocalIds)
        builtins[localId] = Mesh::kPersistentTypeID;
    EXPECT_EQ(builtins, Classes("virel default resources"));
    // No device runs here: the shader reads, but none of its programs can run.
    ConsoleCapture unsupported;
    const Shader* errorShader = Load<Shader>("virel default resources", 17);
    ASSERT_NE(nullptr, errorShader);
    EXPECT_STREQ("Hidden/InternalErrorShader", errorShader->GetName());

    BuildSettings* build = Load<BuildSettings>("globalgamemanagers", ManagerContext::kBuildSettings + 1);
    ASSERT_NE(nullptr, build);
    EXPECT_FALSE(build->HasLoadError()) << build->GetLoadError().c_str();
    ASSERT_EQ(2, build->GetSceneCount());
    EXPECT_STREQ("Assets/Demo/level0.virel", build->GetScenePathAt(0).c_str());
    EXPECT_EQ(1, build->GetSceneIndex(core::string(DemoScripts::kNextScene)));
    TimeManager* time = Load<TimeManager>("globalgamemanagers", ManagerContext::kTimeManager + 1);
    ASSERT_NE(nullptr, time);
    EXPECT_GE(time->GetFixedTimestep(), 0.005f);
    AudioManager* audio = Load<AudioManager>("globalgamemanagers", ManagerContext::kAudioManager + 1);
    ASSERT_NE(nullptr, audio);
    EXPECT_FALSE(audio->IsAudioDisabled());
    EXPECT_EQ(1.0f, audio->GetVolume());
    EXPECT_EQ(2, audio->GetSpeakerModeSetting());
    EXPECT_EQ(0, audio->GetSampleRateSetting());
    EXPECT_EQ(0, audio->GetDSPBufferSizeSetting());
    PhysicsManager* physics = Load<PhysicsManager>("globalgamemanagers", ManagerContext::kPhysicsManager + 1);
    ASSERT_NE(nullptr, physics);
    EXPECT_FLOAT_EQ(-9.81f, physics->GetGravity().y);
    EXPECT_FLOAT_EQ(0.02f, physics->GetSleepThreshold());
    EXPECT_EQ(32u, physics->GetLayerCollisionMatrix().size());

    // The scripts, preloaded by the managers' assets and by each scene that uses them.
    struct Preload
    {
        const char* file;
        std::vector<int32_t> assets;
    };
    const int32_t lifecycle = IdOf("globalgamemanagers.assets", 2);
    const int32_t sceneSwitch = IdOf("globalgamemanagers.assets", 3);
    const Preload preloads[] = {
        {"globalgamemanagers.assets", {lifecycle, sceneSwitch}},
        {"sharedassets0.assets", {lifecycle, sceneSwitch}},
        {"sharedassets1.assets", {lifecycle}},
    };
    for (const Preload& preload : preloads)
    {
        PreloadData* data = Load<PreloadData>(preload.file, 1);
        ASSERT_NE(nullptr, data) << preload.file;
        std::vector<int32_t> assets;
        for (const PPtr<Object>& asset : data->m_Assets)
            assets.push_back(asset.GetInstanceID());
        EXPECT_EQ(preload.assets, assets) << preload.file;
    }
    MonoScript* script = Load<MonoScript>("globalgamemanagers.assets", 3);
    ASSERT_NE(nullptr, script);
    EXPECT_STREQ(DemoScripts::kSceneSwitchClass, script->GetScriptClassName().c_str());
    EXPECT_STREQ(DemoScripts::kAssembly, script->GetAssemblyName().c_str());

    GameObject* root = Load<GameObject>("level0", 1);
    ASSERT_NE(nullptr, root);
    EXPECT_STREQ("Demo Root", root->GetName());
    EXPECT_EQ(3u, root->GetComponentCount());
    GameObject* levelOne = Load<GameObject>("level1", 1);
    ASSERT_NE(nullptr, levelOne);
    EXPECT_STREQ("Level One", levelOne->GetName());
}

TEST_F(DataFolderTest, ThePlayerRunsTheDemoDataThroughItsScenesAndShutsDown)
{
    ASSERT_TRUE(DemoProject::Build(m_Folder.c_str()));
    const std::string log = m_Root.PathOf("player.log");
    const std::string command = std::string(VIREL_PLAYER_EXECUTABLE) + " " + m_Folder + " 30 > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = ReadText(log);
    EXPECT_EQ(0, status) << output;
    // In order: level0 loads at start-up with its two logging scripts, the switch asks for
    // level1 at its tenth update, the single load destroys level0's objects, level1's script
    // hears of its load within the next frame, the switch's listener of loaded scenes after it
    // and then the load operation's completion handler, then the frames end and the quit
    // reaches it.
    const char* const steps[] = {
        "LifecycleLog.Awake on Demo Root",
        "LifecycleLog.OnEnable on Demo Root",
        "Scene loaded: level0 (build index 0) before frame 1\n",
        "LifecycleLog.Start on ",
        "LifecycleLog.Update (first) on ",
        "SceneSwitch.Update 10: asked to load level1",
        "LifecycleLog.OnDisable on ",
        "LifecycleLog.OnDestroy on ",
        "LifecycleLog.Awake on ",
        "LifecycleLog.OnLevelWasLoaded(1) on ",
        "SceneSwitch.sceneLoaded: scene ",
        ", mode 0",
        "SceneSwitch: the load of level1 completed",
        "Scene loaded: level1 (build index 1) before frame 12\n",
        "Ran 30 frames.\nGame time: ",
        " s; scenes loaded: 2.\n",
        "LifecycleLog.OnApplicationQuit on ",
        "LifecycleLog.OnDestroy on ",
    };
    size_t position = 0;
    for (const char* step : steps)
    {
        const size_t found = output.find(step, position);
        ASSERT_NE(std::string::npos, found) << "missing after offset " << position << ": " << step << "\n" << output;
        position = found + 1;
    }
    // Two scripts of level0 and one of level1 wake, each once.
    size_t awakes = 0;
    for (size_t at = output.find("LifecycleLog.Awake on "); at != std::string::npos;
         at = output.find("LifecycleLog.Awake on ", at + 1))
        ++awakes;
    EXPECT_EQ(3u, awakes) << output;
    // Every script reaches its game object: the engine's classes are found for the stored
    // objects, so each gets its script-side object.
    EXPECT_EQ(std::string::npos, output.find("(no game object)")) << output;
    EXPECT_EQ(std::string::npos, output.find("Scene loaded: level0", output.find("Scene loaded: level0") + 1))
        << "level0 is printed once\n"
        << output;
}

// A damaged first scene is reported as failed, with the file and what is wrong with it, and the
// player goes on without it.
TEST_F(DataFolderTest, ThePlayerReportsASceneWhoseFileIsDamagedAsFailed)
{
    ASSERT_TRUE(DemoProject::Build(m_Folder.c_str()));
    const std::string level = m_Folder + "/level0";
    const std::string bytes = ReadText(level);
    ASSERT_GT(bytes.size(), 20u);
    {
        std::ofstream cut(level, std::ios::binary | std::ios::trunc);
        cut.write(bytes.data(), static_cast<std::streamsize>(bytes.size() / 2));
    }
    const std::string log = m_Root.PathOf("damaged.log");
    const std::string command = std::string(VIREL_PLAYER_EXECUTABLE) + " " + m_Folder + " 3 > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = ReadText(log);
    EXPECT_EQ(0, status) << output;
    const std::string reason = "Failed to load 'level0': the file is shorter than its header says.";
    EXPECT_NE(std::string::npos,
              output.find("Scene failed to load: level0 (build index 0) before frame 1: " + reason + "\n"))
        << output;
    EXPECT_EQ(std::string::npos, output.find("Scene loaded: level0")) << output;
    EXPECT_EQ(std::string::npos, output.find("Unknown error occurred")) << output;
    EXPECT_NE(std::string::npos, output.find(" s; scenes loaded: 0.\n")) << output;
}

// The player is often started from beside its data: a relative folder must work as an absolute one.
TEST_F(DataFolderTest, ThePlayerTakesItsDataFolderByARelativePath)
{
    ASSERT_TRUE(DemoProject::Build(m_Folder.c_str()));
    const std::string log = m_Root.PathOf("relative.log");
    const std::string command =
        "cd '" + m_Root.Path() + "' && " + std::string(VIREL_PLAYER_EXECUTABLE) + " Data 3 > '" + log + "' 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = ReadText(log);
    EXPECT_EQ(0, status) << output;
    EXPECT_NE(std::string::npos, output.find("Scene loaded: level0 (build index 0) before frame 1\n")) << output;
    EXPECT_EQ(std::string::npos, output.find("No GlobalGameManagers file was found")) << output;
}

// The headless shell driven by a script of events: a swipe with the mouse, the application
// losing and regaining its focus, a memory warning, a trip to the background, then a quit. The
// scripts see each frame's touch, the focus and pause messages in the shell's order, and the
// quit; the lifecycle lines come in the application's order; the frame bound is not reached.
TEST_F(DataFolderTest, TheHeadlessShellPlaysScriptedTouchesFocusChangesAndAQuit)
{
    ASSERT_TRUE(DemoProject::Build(m_Folder.c_str()));
    const std::string events = m_Root.PathOf("events.txt");
    {
        std::ofstream script(events);
        // At 30 frames a second (no target frame rate is set), a frame every 1/30 s.
        script << "# time kind [pointer x y]\n"
                  "0.05 press -1 100 500\n"
                  "0.08 move -1 150 400\n"
                  "0.15 release -1 150 400\n"
                  "0.25 resign\n"
                  "0.30 activate\n"
                  "0.35 memory\n"
                  "0.40 background\n"
                  "0.45 foreground\n"
                  "0.50 activate\n"
                  "0.60 quit\n";
    }
    const std::string log = m_Root.PathOf("events.log");
    const std::string command = std::string(VIREL_PLAYER_EXECUTABLE) + " " + m_Folder +
                                " 1000 -batchmode -headless-events " + events + " > " + log + " 2>&1";
    const int status = std::system(command.c_str());
    const std::string output = ReadText(log);
    EXPECT_EQ(0, status) << output;
    // The screen is 375 x 667 points at scale 2: y grows upwards from the bottom in pixels.
    const char* const steps[] = {
        "Scene loaded: level0 (build index 0) before frame 1\n",
        "LifecycleLog.OnApplicationFocus(True) on Demo Root",
        "LifecycleLog.Touches(1) 0 Began (200, 334) on Demo Root",
        "LifecycleLog.Touches(1) 0 Moved (300, 534) on Demo Root",
        "LifecycleLog.Touches(1) 0 Stationary (300, 534) on Demo Root",
        "LifecycleLog.Touches(1) 0 Ended (300, 534) on Demo Root",
        "-> applicationWillResignActive()",
        // The last frame before the pause is the tenth, whose scene switch loads level1.
        "LifecycleLog.OnApplicationFocus(False) on Demo Root",
        "LifecycleLog.OnApplicationPause(True) on Level One",
        // The focus comes back at once; the resume reaches scripts in the next frame.
        "-> applicationDidBecomeActive()",
        "LifecycleLog.OnApplicationFocus(True) on Level One",
        "LifecycleLog.OnApplicationPause(False) on Level One",
        "WARNING -> applicationDidReceiveMemoryWarning()",
        "-> applicationWillResignActive()",
        "LifecycleLog.OnApplicationPause(True) on Level One",
        "-> applicationDidEnterBackground()",
        "-> applicationWillEnterForeground()",
        "-> applicationDidBecomeActive()",
        "LifecycleLog.OnApplicationPause(False) on Level One",
        "-> applicationWillResignActive()",
        "-> applicationWillTerminate()",
        "LifecycleLog.OnApplicationQuit on ",
    };
    size_t position = 0;
    for (const char* step : steps)
    {
        const size_t found = output.find(step, position);
        ASSERT_NE(std::string::npos, found) << "missing after offset " << position << ": " << step << "\n" << output;
        position = found + 1;
    }
    EXPECT_EQ(std::string::npos, output.find("LifecycleLog.Touches", output.find("Ended (300, 534) on Demo Child")))
        << "an ended touch is reported once\n"
        << output;
    EXPECT_EQ(std::string::npos, output.find("Ran 1000 frames")) << output;
}

namespace
{
ShaderDescription ProjectTestShader(const char* name, const char* fallback, const char* es3Code, const char* es2Code)
{
    ShaderDescription shader;
    shader.name = name;
    shader.fallbackName = fallback;
    ShaderPassDescription pass;
    AddLinkedProgramVariant(pass, kGpuProgramGLES3, "FOG_EXP2", es3Code);
    AddLinkedProgramVariant(pass, kGpuProgramGLES, "", es2Code);
    ShaderSubShaderDescription sub;
    sub.passes.push_back(pass);
    shader.subShaders.push_back(sub);
    return shader;
}
} // namespace

// The shader is written before the one it falls back to is added: the names are resolved when
// the project is written. On each OpenGL ES renderer the read decompresses that renderer's blob,
// and the GPU program made for the pass carries that platform's code.
TEST_F(DataFolderTest, WrittenShadersReadBackWithTheProgramsOfTheRunningRenderer)
{
    {
        DataProject project;
        ASSERT_NE(nullptr,
                  project.AddShader("assets", 1,
                                    ProjectTestShader("Project/Main", "Project/Base", "// main es3", "// main es2")));
        ASSERT_NE(nullptr,
                  project.AddShader("assets", 2, ProjectTestShader("Project/Base", "", "// base es3", "// base es2")));
        ConsoleCapture console;
        ASSERT_TRUE(project.Write(m_Folder.c_str())) << console.Text();
        EXPECT_FALSE(console.Contains("not written with it")) << console.Text();
    }
    struct Case
    {
        GfxRendererType renderer;
        int otherType; // the program type the renderer cannot run
        const char* code;
    };
    const Case cases[] = {{kGfxRendererOpenGLES3x, kGpuProgramGLES, "// main es3"},
                          {kGfxRendererOpenGLES20, kGpuProgramGLES3, "// main es2"}};
    for (const Case& c : cases)
    {
        Restart();
        VariantTestDevice device(c.renderer);
        // As the OpenGL ES device, which runs no Metal programs.
        device.unusableTypes = {c.otherType, kGpuProgramMetalVS, kGpuProgramMetalFS};
        {
            VariantTestDeviceScope scope(device);
            ConsoleCapture console;
            Shader* shader = Load<Shader>("assets", 1);
            ASSERT_NE(nullptr, shader);
            EXPECT_STREQ("Project/Main", shader->GetName());
            EXPECT_TRUE(shader->IsSupported()) << console.Text();
            EXPECT_TRUE(shader->IsBaked());
            ASSERT_EQ(1u, shader->GetDependencies().size());
            EXPECT_EQ(IdOf("assets", 2), shader->GetDependencies()[0].GetInstanceID());
            EXPECT_FALSE(console.Contains("Desired shader compiler platform")) << console.Text();
            EXPECT_FALSE(console.Contains("binary shader data")) << console.Text();
            ASSERT_FALSE(device.createdSources.empty()) << console.Text();
            EXPECT_EQ(c.code, device.createdSources.front()) << c.renderer;
            DeleteLoadedObjects();
        }
    }
}

// The builder lists every shader it writes in the shader name map, and the player's load of the
// global managers puts the map in its slot, where the lookup by name finds the shaders, under a
// built-in shader's earlier name too.
TEST_F(DataFolderTest, TheWrittenNameMapFindsTheProjectsShadersByNameAndByLegacyName)
{
    {
        DataProject project;
        ASSERT_TRUE(project.AddGlobalManagersWithDefaults(nullptr, 0));
        ASSERT_NE(nullptr, project.AddShader("globalgamemanagers.assets", 10,
                                             ProjectTestShader("Legacy Shaders/Diffuse", "", "// es3", "// es2")));
        ASSERT_NE(nullptr, project.AddShader("globalgamemanagers.assets", 11,
                                             ProjectTestShader("Project/Lane", "", "// l3", "// l2")));
        // The managers' defaults name the depth-normals shader they add in the graphics settings.
        GraphicsSettings* graphics = project.GetGlobalManager<GraphicsSettings>(ManagerContext::kGraphicsSettings);
        ASSERT_NE(nullptr, graphics);
        const Shader* depthNormals = graphics->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals).m_Shader;
        ASSERT_NE(nullptr, depthNormals);
        EXPECT_STREQ(kDepthNormalsShaderName, depthNormals->GetName());
        // And the light pre-pass's lighting shader.
        const Shader* prePass = graphics->GetBuiltinShaderSettings(kBuiltinShaderLegacyDeferred).m_Shader;
        ASSERT_NE(nullptr, prePass);
        EXPECT_STREQ("Hidden/Internal-PrePassLighting", prePass->GetName());
        const Shader* motion = graphics->GetBuiltinShaderSettings(kBuiltinShaderMotionVectors).m_Shader;
        ASSERT_NE(nullptr, motion);
        EXPECT_STREQ("Hidden/Internal-MotionVectors", motion->GetName());
        ConsoleCapture console;
        ASSERT_TRUE(project.Write(m_Folder.c_str())) << console.Text();
    }
    Restart();
    const int32_t diffuse = IdOf("globalgamemanagers.assets", 10);
    const int32_t lane = IdOf("globalgamemanagers.assets", 11);
    const int32_t depthNormals = IdOf("globalgamemanagers.assets", kDepthNormalsShaderLocalId);
    ConsoleCapture console;
    ASSERT_EQ("", std::string(LoadGlobalManagersSecondPart("globalgamemanagers", "globalgamemanagers.assets",
                                                           1u << ManagerContext::kScriptMapper)
                                  .c_str()));
    ScriptMapper* names = GetScriptMapper();
    ASSERT_NE(nullptr, names) << console.Text();
    // What AddShader wrote, and nothing of the built-in resources.
    std::map<int32_t, std::string> listed;
    for (const auto& entry : names->GetShaders().GetObjectToName())
        listed[entry.first.GetInstanceID()] = entry.second.c_str();
    EXPECT_EQ((std::map<int32_t, std::string>{
                  {diffuse, "Legacy Shaders/Diffuse"},
                  {lane, "Project/Lane"},
                  {depthNormals, kDepthNormalsShaderName},
                  {IdOf("globalgamemanagers.assets", kDeferredShadingShaderLocalId), "Hidden/Internal-DeferredShading"},
                  {IdOf("globalgamemanagers.assets", kStencilWriteShaderLocalId), "Hidden/Internal-StencilWrite"},
                  {IdOf("globalgamemanagers.assets", kPrePassLightingShaderLocalId), "Hidden/Internal-PrePassLighting"},
                  {IdOf("globalgamemanagers.assets", kDeferredReflectionsShaderLocalId),
                   "Hidden/Internal-DeferredReflections"},
                  {IdOf("globalgamemanagers.assets", kCombineDepthNormalsShaderLocalId),
                   "Hidden/Internal-CombineDepthNormals"},
                  {IdOf("globalgamemanagers.assets", kMotionVectorsShaderLocalId), "Hidden/Internal-MotionVectors"}}),
              listed);

    const std::pair<const char*, int32_t> cases[] = {
        {"Project/Lane", lane}, {"Legacy Shaders/Diffuse", diffuse}, {"Diffuse", diffuse},
        {" Diffuse", diffuse},  {"Hidden/InternalErrorShader", 0},   {"Project/Missing", 0},
    };
    for (const auto& c : cases)
    {
        const Shader* shader = FindShaderByName(c.first);
        EXPECT_EQ(c.second, shader != nullptr ? shader->GetInstanceID() : 0) << c.first;
    }
}

// A stored name map the player cannot read is logged; the start-up goes on, and the shaders are
// still found by their own names among those loaded.
TEST_F(DataFolderTest, ACorruptNameMapIsLoggedAndTheStartUpGoesOn)
{
    {
        DataProject project;
        ASSERT_TRUE(project.AddGlobalManagersWithDefaults(nullptr, 0));
        ASSERT_NE(nullptr, project.AddShader("globalgamemanagers.assets", 10,
                                             ProjectTestShader("Legacy Shaders/Diffuse", "", "// es3", "// es2")));
        ASSERT_TRUE(project.Write(m_Folder.c_str()));
    }
    Restart();
    uint32_t mapStart = 0;
    {
        SerializedFile* file = GetPersistentManager().GetSerializedFile("globalgamemanagers");
        ASSERT_NE(nullptr, file);
        for (const ObjectInfo& info : file->GetObjects())
            if (info.localIdentifierInFile == ManagerContext::kScriptMapper + 1)
                mapStart = info.byteStart;
        ASSERT_NE(0u, mapStart);
    }
    Restart();
    // The pair count, the map's first field, far past the object's bytes.
    const std::string path = m_Folder + "/globalgamemanagers";
    std::string bytes = ReadText(path);
    ASSERT_GT(bytes.size(), mapStart + 4u);
    bytes.replace(mapStart, 4, std::string("\xff\xff\xff\x7f", 4));
    {
        std::ofstream patched(path, std::ios::binary | std::ios::trunc);
        patched.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    ConsoleCapture console;
    EXPECT_EQ("", std::string(LoadGlobalManagersSecondPart("globalgamemanagers", "globalgamemanagers.assets",
                                                           1u << ManagerContext::kScriptMapper)
                                  .c_str()));
    EXPECT_FALSE(console.Text().empty());
    EXPECT_TRUE(console.Contains("could not be read")) << console.Text();
    EXPECT_EQ(nullptr, GetScriptMapper());
    const Shader* shader = FindShaderByName("Legacy Shaders/Diffuse");
    EXPECT_EQ(IdOf("globalgamemanagers.assets", 10), shader != nullptr ? shader->GetInstanceID() : 0);
}

// The graphics settings a project writes are among the first managers the player loads; settings
// it cannot read are logged and the start-up goes on with default ones.
TEST_F(DataFolderTest, TheWrittenGraphicsSettingsLoadFirstAndUnreadableOnesGiveWayToDefaults)
{
    {
        DataProject project;
        ASSERT_TRUE(project.AddGlobalManagersWithDefaults(nullptr, 0));
        GraphicsSettings* settings = project.GetGlobalManager<GraphicsSettings>(ManagerContext::kGraphicsSettings);
        ASSERT_NE(nullptr, settings);
        settings->m_TransparencySortMode = 2;
        settings->GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Mode = 0;
        settings->GetTierSettings(2).hdrMode = 2;
        settings->m_AlwaysIncludedShaders.push_back(PPtr<Shader>());
        ASSERT_TRUE(project.Write(m_Folder.c_str()));
    }
    Restart();
    uint32_t settingsStart = 0;
    {
        ConsoleCapture console;
        ASSERT_EQ("", std::string(LoadFirstGlobalManagers("globalgamemanagers").c_str())) << console.Text();
        const GraphicsSettings* settings = GetGraphicsSettings();
        ASSERT_NE(nullptr, settings);
        EXPECT_EQ(IdOf("globalgamemanagers", ManagerContext::kGraphicsSettings + 1), settings->GetInstanceID());
        EXPECT_EQ(2, settings->m_TransparencySortMode);
        EXPECT_EQ(0, settings->GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Mode);
        EXPECT_EQ(2, settings->GetTierSettings(2).hdrMode);
        SerializedFile* file = GetPersistentManager().GetSerializedFile("globalgamemanagers");
        ASSERT_NE(nullptr, file);
        for (const ObjectInfo& info : file->GetObjects())
            if (info.localIdentifierInFile == ManagerContext::kGraphicsSettings + 1)
                settingsStart = info.byteStart;
        ASSERT_NE(0u, settingsStart);
    }
    DeleteLoadedObjects();
    Restart();
    // The count of the always-included shaders, after the eight built-in settings, far past the
    // object's bytes.
    const std::string path = m_Folder + "/globalgamemanagers";
    std::string bytes = ReadText(path);
    const size_t countAt = settingsStart + 8 * (4 + 12);
    ASSERT_GT(bytes.size(), countAt + 4);
    ASSERT_EQ(std::string("\x01\0\0\0", 4), bytes.substr(countAt, 4));
    bytes.replace(countAt, 4, std::string("\xff\xff\xff\x7f", 4));
    {
        std::ofstream patched(path, std::ios::binary | std::ios::trunc);
        patched.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }

    ConsoleCapture console;
    EXPECT_EQ("", std::string(LoadFirstGlobalManagers("globalgamemanagers").c_str()));
    EXPECT_TRUE(console.Contains("GraphicsSettings (internal index #6) could not be loaded; the default settings are "
                                 "used."))
        << console.Text();
    GraphicsSettings* settings = GetGraphicsSettings();
    ASSERT_NE(nullptr, settings);
    EXPECT_EQ(0, settings->m_TransparencySortMode);
    EXPECT_EQ(1, settings->GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Mode);
    EXPECT_TRUE(settings->m_AlwaysIncludedShaders.empty());
    EXPECT_NE(nullptr, GetManagerFromTable(ManagerContext::kRuntimeInitializeOnLoadManager)) << "later slots load";
    SetManagerInTable(ManagerContext::kGraphicsSettings, nullptr);
    Object::Delete(settings);
}

// The quality settings a project writes load with the first managers: the six built-in levels,
// "High" in use, none multisampled. A level count past the object's bytes is refused with the
// manager's failure, and the start-up stops there.
TEST_F(DataFolderTest, TheWrittenQualitySettingsLoadFirstAndUnreadableOnesStopTheStartUp)
{
    {
        DataProject project;
        ASSERT_TRUE(project.AddGlobalManagersWithDefaults(nullptr, 0));
        ASSERT_TRUE(project.Write(m_Folder.c_str()));
    }
    Restart();
    uint32_t settingsStart = 0;
    {
        ConsoleCapture console;
        ASSERT_EQ("", std::string(LoadFirstGlobalManagers("globalgamemanagers").c_str())) << console.Text();
        const QualitySettings* settings = GetQualitySettings();
        ASSERT_NE(nullptr, settings);
        EXPECT_EQ(IdOf("globalgamemanagers", ManagerContext::kQualitySettings + 1), settings->GetInstanceID());
        ASSERT_EQ(6, settings->GetLevelCount());
        EXPECT_EQ(3, settings->GetCurrentIndex());
        EXPECT_STREQ("High", settings->GetCurrent().name.c_str());
        for (const QualitySetting& level : settings->GetLevels())
            EXPECT_EQ(0, level.antiAliasing) << level.name.c_str();
        EXPECT_FLOAT_EQ(150.0f, settings->GetLevels()[5].shadowDistance);
        SerializedFile* file = GetPersistentManager().GetSerializedFile("globalgamemanagers");
        ASSERT_NE(nullptr, file);
        for (const ObjectInfo& info : file->GetObjects())
            if (info.localIdentifierInFile == ManagerContext::kQualitySettings + 1)
                settingsStart = info.byteStart;
        ASSERT_NE(0u, settingsStart);
    }
    DeleteLoadedObjects();
    Restart();
    // The level count follows the current index.
    const std::string path = m_Folder + "/globalgamemanagers";
    std::string bytes = ReadText(path);
    const size_t countAt = settingsStart + 4;
    ASSERT_GT(bytes.size(), countAt + 4);
    ASSERT_EQ(std::string("\x06\0\0\0", 4), bytes.substr(countAt, 4));
    bytes.replace(countAt, 4, std::string("\xff\xff\xff\x7f", 4));
    {
        std::ofstream patched(path, std::ios::binary | std::ios::trunc);
        patched.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    }
    ConsoleCapture console;
    EXPECT_NE(
        std::string::npos,
        std::string(LoadFirstGlobalManagers("globalgamemanagers").c_str()).find("Failed to load QualitySettings"));
    EXPECT_FALSE(console.Text().empty());
    EXPECT_EQ(nullptr, GetQualitySettings());
}

// The built-in font: a dynamic font over DejaVu Sans whose metrics are those of its face.
TEST_F(DataFolderTest, TheBuiltinFontIsDejaVuSansReadyToRenderGlyphs)
{
    {
        DataProject project;
        ASSERT_TRUE(project.Write(m_Folder.c_str()));
    }
    Restart();
    GetPersistentManager().SetPathRemap("library/virel default resources",
                                        (m_Folder + "/" + DataProject::kBuiltinResources).c_str());
    BuiltinResourceTable table;
    RegisterBuiltinResources(table);
    ConsoleCapture console;
    Object* found = table.Find(TextRendering::Font::GetTypeStatic(), "Arial.ttf");
    ASSERT_NE(nullptr, found) << console.Text();
    TextRendering::Font& font = *static_cast<TextRendering::Font*>(found);
    TextRendering::FontImpl& impl = font.GetImpl();
    EXPECT_TRUE(impl.IsDynamic());
    ASSERT_EQ(1u, impl.GetFontNames().size());
    EXPECT_STREQ("DejaVu Sans", impl.GetFontNames()[0].c_str());
    EXPECT_EQ(GetFileLength("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), impl.GetFontData().size());
    EXPECT_EQ(kBuiltinFontSize, font.GetFontSize());
    // DejaVu Sans: 2048 units per em, ascender 1901, descender -483, height 2384.
    EXPECT_FLOAT_EQ(1901.0f * 16.0f / 2048.0f, impl.GetAscent());
    EXPECT_FLOAT_EQ(-483.0f * 16.0f / 2048.0f, impl.GetDescent());
    EXPECT_FLOAT_EQ(2384.0f * 16.0f / 2048.0f, font.GetLineSpacing());
    // Loaded, its own face is open and the atlas is made on its texture.
    EXPECT_NE(nullptr, impl.FindFaceForCharacter(0, 'A'));
    ASSERT_NE(nullptr, font.GetTexture2D());
    EXPECT_EQ(impl.GetAtlasWidth(), font.GetTexture2D()->GetDataWidth());
    const uint16_t text[] = {'7', '/', '1', '0'};
    EXPECT_TRUE(impl.RequestCharacters(text, 4, 0, 0, nullptr, 1.0f));
    EXPECT_EQ(4u, impl.GetCharacterRects().size());
    // Its material shows that atlas, which a text graphic draws.
    Material* material = font.GetDefaultMaterial();
    ASSERT_NE(nullptr, material);
    EXPECT_EQ(font.GetTexture2D(), material->GetTexture(FastPropertyName::FromName("_MainTex")));
    // The table knows the font and its texture; the material came with the font.
    Object::Delete(material);
    table.DeleteLoadedObjects();
}

// The graphics settings name the built-in resources' screen-space shadow shader, which the
// player's table of built-in resources finds under its resource name.
TEST_F(DataFolderTest, TheGraphicsSettingsNameTheBuiltinScreenSpaceShadowHaloAndFlareShaders)
{
    {
        DataProject project;
        ASSERT_TRUE(project.AddGlobalManagersWithDefaults(nullptr, 0));
        ASSERT_TRUE(project.Write(m_Folder.c_str()));
    }
    Restart();
    GetPersistentManager().SetPathRemap("library/virel default resources",
                                        (m_Folder + "/" + DataProject::kBuiltinResources).c_str());
    ConsoleCapture console;
    ASSERT_EQ("", std::string(LoadFirstGlobalManagers("globalgamemanagers").c_str())) << console.Text();
    const GraphicsSettings* settings = GetGraphicsSettings();
    ASSERT_NE(nullptr, settings);
    const Shader* named = settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader;
    ASSERT_NE(nullptr, named) << console.Text();
    EXPECT_STREQ("Hidden/Internal-ScreenSpaceShadows", named->GetName());
    // The halo and lens-flare shaders, one pass each.
    const Shader* halo = settings->GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader;
    const Shader* flare = settings->GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Shader;
    ASSERT_NE(nullptr, halo) << console.Text();
    ASSERT_NE(nullptr, flare) << console.Text();
    EXPECT_STREQ(kHaloShaderName, halo->GetName());
    EXPECT_STREQ(kLensFlareShaderName, flare->GetName());
    BuiltinResourceTable table;
    RegisterBuiltinResources(table);
    const Object* found = table.Find(Shader::GetTypeStatic(), "Internal-ScreenSpaceShadows.shader");
    ASSERT_NE(nullptr, found) << console.Text();
    EXPECT_STREQ(named->GetName(), found->GetName());
    table.DeleteLoadedObjects();
    // The table opens the file under its own spelling; the settings' reference loaded the shader
    // of the remapped file, which the persistent manager's own clean-up does not know.
    DestroyObjectImmediate(const_cast<Shader*>(named));
    DestroyObjectImmediate(const_cast<Shader*>(halo));
    DestroyObjectImmediate(const_cast<Shader*>(flare));
}

// As the player starts: the built-in resources are opened under the table's own spelling of
// their name, through the remap to the data folder's file.
TEST_F(DataFolderTest, ThePlayerFindsTheErrorClearAndGUIShadersAmongTheBuiltinResources)
{
    {
        DataProject project;
        ASSERT_TRUE(project.Write(m_Folder.c_str()));
    }
    Restart();
    GetPersistentManager().SetPathRemap("library/virel default resources",
                                        (m_Folder + "/" + DataProject::kBuiltinResources).c_str());
    BuiltinResourceTable table;
    RegisterBuiltinResources(table);
    ConsoleCapture console;
    const std::pair<const char*, const char*> shaders[] = {
        {"Internal-ErrorShader.shader", "Hidden/InternalErrorShader"},
        {"Internal-Clear.shader", "Hidden/InternalClear"},
        {"Internal-GUITexture.shader", "Hidden/Internal-GUITexture"},
        {"Internal-GUIRoundedRect.shader", "Hidden/Internal-GUIRoundedRect"},
    };
    for (const auto& shader : shaders)
    {
        const Object* found = table.Find(Shader::GetTypeStatic(), shader.first);
        ASSERT_NE(nullptr, found) << shader.first << console.Text();
        EXPECT_STREQ(shader.second, found->GetName());
    }
    table.DeleteLoadedObjects();
}
