/*
 * Covers what start-up leaves behind, how it reads the managers file and the assets file beside
 * it, and how shutdown takes the engine down again. The tests share one process whose engine is
 * already running. The PlayerDataTest fixture writes files with the engine's own writer and
 * deletes the objects used for that, so start-up has to read them back from disk. Recording hooks
 * append their names to s_Steps, which lets a whole order of calls be compared as one string.
 * Tests that take the engine down completely do so in a child process, which reports through
 * stderr text that the parent matches.
 */
#include "Runtime/Player/PlayerStartup.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/BackgroundJobQueue.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/ResourceManager.h"
#include "Runtime/Player/RuntimeInitializeOnLoadManager.h"
#include "Runtime/ScriptComponents/ManagedAttributeManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

TEST(PlayerStartup, LeavesTheReadersManagersAndClassesTheLoadPathNeeds)
{
    EXPECT_TRUE(IsRuntimeInitialized());
    EXPECT_NE(nullptr, GetFileSystem());
    EXPECT_NE(nullptr, GetAsyncReadManager());
    EXPECT_NE(nullptr, GetManagedAttributeManager());
    TypeRegistry* registry = GetTypeRegistry();
    ASSERT_NE(nullptr, registry);
    // Looking a class up by its own persistent id has to give back the same record, pointer for
    // pointer.
    for (const TypeRecord* type :
         {GameObject::GetTypeStatic(), Transform::GetTypeStatic(), MonoBehaviour::GetTypeStatic()})
        EXPECT_EQ(type, registry->FindByPersistentId(type->persistentTypeID)) << type->className;
}

TEST(PlayerStartup, RectTransformsReachTheScriptsToReapplyDrivenProperties)
{
    // Installed by the script components' start-up, not by any test.
    EXPECT_NE(nullptr, UI::GetReapplyDrivenPropertiesHandler());
}

TEST(PlayerStartup, SecondCallsChangeNothing)
{
    // Opened before the repeated calls, so what it holds was logged by them and not by the first
    // start.
    ConsoleCapture console;
    InitializeRuntimeOnce(0, nullptr);
    EXPECT_TRUE(InitializeEngine());
    // Registering the classes again would log a duplicate registration for each of them.
    EXPECT_EQ(0u, console.Writes().size()) << console.Text();
    EXPECT_TRUE(IsRuntimeInitialized());
}

TEST(PlayerStartup, ASerializedFileReadsThroughThePersistentManager)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("player"));
    // This test creates its own persistent manager and destroys it at the end, so another one must
    // not be in place.
    ASSERT_EQ(nullptr, GetPersistentManagerPtr());
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(folder.Path().c_str());
    const std::string path = folder.PathOf("level0");

    // The object is made under the instance id that belongs to this path and local id 1. The same
    // id later leads from the PPtr back to the file.
    GameObject* written =
        Object::Produce<GameObject>(GetPersistentManager().InstanceIdFromPathAndLocalId(path.c_str(), 1));
    written->SetName("Bowler");
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    // The local id has to be the one used for the instance id above; otherwise the file would hold
    // the object under a number that nothing asks for.
    const ObjectWriteEntry entry = {1, written};
    ASSERT_TRUE(WriteObjectsToSerializedFile(path.c_str(), &entry, 1, ObjectWritingOptions(), bytes));
    // Taken before the delete, because the object cannot be asked afterwards.
    const int32_t id = written->GetInstanceID();
    // With the object gone from memory, the PPtr below cannot simply find it and has to load it
    // from the file.
    Object::Delete(written);
    FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), stream));
    std::fclose(stream);

    {
        ConsoleCapture console;
        // The conversion from PPtr to a pointer is what starts the load; there is no separate call
        // for it.
        GameObject* read = PPtr<GameObject>(id);
        ASSERT_NE(nullptr, read) << console.Text();
        EXPECT_STREQ("Bowler", read->GetName());
        EXPECT_EQ(0u, console.Writes().size()) << console.Text();
        Object::Delete(read);
    }
    DestroyPersistentManager();
}

namespace
{
// Takes the class name and the slot number. The breaks inside the text are "\r\n", and the
// comparison is exact, so they matter.
const char* const kManagerFailure =
    "PlayerInitEngineNoGraphics settings: Failed to load %s (internal index #%d).\r\nMost likely data file is "
    "corrupted, or built with mismatching\r\neditor and platform support versions.";

// The failure's own text, then on a line of its own what was wrong ("%s" stands for the data
// folder).
std::string ManagerFailure(const char* className, int slot, const std::string& reason)
{
    // Just the fixed text goes through snprintf. The reason is appended afterwards as a plain
    // string, so the "%s" in it survives and can be replaced by the folder once that is known.
    char text[512];
    std::snprintf(text, sizeof(text), kManagerFailure, className, slot);
    // The parentheses make a std::string first. Adding the literal straight to the char array
    // would be an addition of two pointers, which does not compile.
    return text + ("\r\n" + reason) + "\n";
}

// Counts how often the end-of-start-up callbacks ran. SetUp sets it back to 0, so the count
// belongs to one start-up.
int s_EngineNoGraphicsCallbacks = 0;
void CountEngineNoGraphics()
{
    ++s_EngineNoGraphicsCallbacks;
}

// Shared by the recording hooks of this process. It is not cleared automatically, so a test
// empties it before the stretch it wants to look at.
std::vector<std::string> s_Steps;
void RecordStep(const char* name)
{
    s_Steps.push_back(name);
}
// Filled in by position, so the entries have to follow the order of the members of
// PlayerStartupHooks. A lambda in the wrong place with the same signature would still compile and
// record a wrong name. The lambdas capture nothing, which is what lets them convert to plain
// function pointers and why they record into a global.
const PlayerStartupHooks kRecordingHooks = {[] { RecordStep("createScreenManager"); },
                                            [] { RecordStep("stopAudio"); },
                                            [] { RecordStep("stopNetwork"); },
                                            [] { RecordStep("resetCursor"); },
                                            [] { RecordStep("stopPreloadManager"); },
                                            [] { RecordStep("dropLoadingScenes"); },
                                            [] { RecordStep("destroyPreloadManager"); },
                                            [] { RecordStep("flushPreferences"); },
                                            [] { RecordStep("destroyScreenManager"); },
                                            [] { RecordStep("releasePlatformInput"); },
                                            [] { RecordStep("shutdownManagedRuntime"); },
                                            [] { RecordStep("createScriptingClassManager"); },
                                            [] { RecordStep("releaseScriptingClassManager"); },
                                            [] { RecordStep("createTempRenderTexturePool"); },
                                            [] { RecordStep("destroyTempRenderTexturePool"); },
                                            [] { RecordStep("createShaderPropertyState"); },
                                            [] { RecordStep("createVertexDeclarations"); },
                                            [] { RecordStep("loadErrorShader"); },
                                            [] { RecordStep("prepareGraphicsSettings"); },
                                            [] { RecordStep("resetSceneRenderers"); },
                                            []() -> const char*
                                            {
                                                // The one hook here that returns something: null
                                                // means the GPU can run the project, and a text is
                                                // the reason why it cannot.
                                                RecordStep("checkGpuSupport");
                                                return nullptr;
                                            },
                                            [] { RecordStep("setShaderTime"); },
                                            [] { RecordStep("finishRendering"); },
                                            [] { RecordStep("releaseSharedGeometry"); },
                                            [] { RecordStep("releaseErrorShader"); },
                                            [] { RecordStep("releaseShaderPropertyState"); }};

// Joins the steps with a comma after each, the last one included: two steps give
// "stopAudio,stopNetwork,". The expected strings end in a comma for that reason.
std::string RecordedOrder()
{
    std::string order;
    for (const std::string& step : s_Steps)
        order += step + ",";
    return order;
}

// Stands in for a graphics device: start-up and shutdown only ask whether there is one.
const PlayerDeviceHooks kIdleDevice = {
    [] { return 1; },
    [] { return true; },
    [] { return true; },
    [] { return false; },
    [] {},
    [] {},
    [] {},
    [] {},
    [] {},
    [] { return false; },
    [](bool) {},
    nullptr,
    nullptr,
    nullptr,
};

// Ways to spoil the managers file. Apart from kNoFile and kComplete, each value changes one thing
// in an otherwise complete file, so the failure seen belongs to that change.
enum class GameData
{
    kNoFile,
    kComplete,
    // The file is built in full, and then the first half of its bytes is written to disk.
    kTruncated,
    // Object 1 exists but is a GameObject, so the load finds something of the wrong class.
    kGameObjectForPlayerSettings,
    // A second PlayerSettings object takes the place of the build settings, at local id 11.
    kPlayerSettingsForBuildSettings,
    kNoInputManager,
    // The build settings load without trouble, but carry version "0.9.1" where the complete file
    // has "1.6.0".
    kOldBuildSettings,
    kNoInitializeOnLoadManager,
    kNoQualitySettings,
};

// The same idea for the companion assets file: absent, whole, cut in half, or with an object of
// another class where the preload data belongs.
enum class GameAssets
{
    kNoFile,
    kComplete,
    kTruncated,
    kGameObjectForPreloadData,
};

// A data folder with a "globalgamemanagers" written by the engine's own writer, the way the
// build stores it (each manager at local id slot + 1), spoilt as the case asks.
class PlayerDataTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Folder.Create("playerdata"));
        ASSERT_EQ(nullptr, GetPersistentManagerPtr());
        // Start-up makes the data folder the current directory, so the old one is remembered here
        // and restored in TearDown.
        m_PreviousDirectory = GetFileSystem()->GetCurrentDirectory().c_str();
        // Needed here and not just at definition, because one test calls SetUp several times.
        s_EngineNoGraphicsCallbacks = 0;
        GetGlobalCallbackTable().initializedEngineNoGraphics.Register(&CountEngineNoGraphics);
    }
    // The order matters. The first sweep turns local ids into instance ids through the persistent
    // manager, so it has to run before that manager is destroyed. The second sweep goes through
    // the slots and also works when there is no persistent manager.
    void TearDown() override
    {
        GetGlobalCallbackTable().initializedEngineNoGraphics.Unregister(&CountEngineNoGraphics);
        // What the load read and did not keep (a mistyped object) goes too, else a later case
        // would find it under the same instance id.
        if (PersistentManager* persistent = GetPersistentManagerPtr())
        {
            const std::string path = m_Folder.PathOf("globalgamemanagers");
            // The local ids WriteGameData uses, each one above its slot number: 1 player settings,
            // 2 input manager, 11 build settings, 12 quality settings, 13 resource manager, 19
            // initialize-on-load manager.
            for (int64_t localId : {1, 2, 11, 12, 13, 19})
                if (Object* object =
                        Object::IDToPointer(persistent->InstanceIdFromPathAndLocalId(path.c_str(), localId)))
                {
                    // Empties the slot that holds the object before it is deleted. Otherwise the
                    // second sweep would find the object there again and delete it twice.
                    for (int slot = 0; slot < ManagerContext::kManagerCount; ++slot)
                        if (GetManagerFromTable(slot) == object)
                            SetManagerInTable(slot, nullptr);
                    Object::Delete(object);
                }
        }
        for (int slot : {ManagerContext::kPlayerSettings, ManagerContext::kInputManager, ManagerContext::kBuildSettings,
                         ManagerContext::kQualitySettings, ManagerContext::kResourceManager,
                         ManagerContext::kRuntimeInitializeOnLoadManager})
        {
            // Catches managers that are still in their slots after the first sweep, or when that
            // sweep did not run.
            if (GameManager* manager = GetManagerFromTable(slot))
                Object::Delete(manager);
            SetManagerInTable(slot, nullptr);
        }
        if (GetPersistentManagerPtr() != nullptr)
            DestroyPersistentManager();
        // TearDown runs before the fixture's members are destroyed, so the process has left the
        // temporary folder by the time m_Folder goes.
        GetFileSystem()->SetCurrentDirectory(m_PreviousDirectory.c_str());
    }

    // Builds the objects in memory, writes them to bytes, then deletes the objects and the
    // persistent manager before the file is stored. Start-up begins with neither in place, as a
    // player process would. The function returns void because the ASSERT macros leave it with a
    // plain return.
    void WriteGameData(GameData data)
    {
        // Writes nothing at all, which leaves the folder without a managers file.
        if (data == GameData::kNoFile)
            return;
        const std::string path = m_Folder.PathOf("globalgamemanagers");
        // Needed for the instance ids alone, and destroyed again below, since start-up brings its
        // own.
        CreatePersistentManager();
        PersistentManager& persistent = GetPersistentManager();
        // Gives the instance id for a local id in this file. An entry's number and the number
        // passed here have to agree, as in entry 11 with id(11).
        auto id = [&](int64_t localId) { return persistent.InstanceIdFromPathAndLocalId(path.c_str(), localId); };
        std::vector<ObjectWriteEntry> entries;
        if (data == GameData::kGameObjectForPlayerSettings)
            entries.push_back({1, Object::Produce<GameObject>(id(1))});
        else
            entries.push_back({1, Object::Produce<PlayerSettings>(id(1))});
        // Leaves a gap at local id 2 when the case asks for it; the other objects keep their
        // numbers.
        if (data != GameData::kNoInputManager)
            entries.push_back({2, Object::Produce<InputManager>(id(2))});
        if (data == GameData::kPlayerSettingsForBuildSettings)
            entries.push_back({11, Object::Produce<PlayerSettings>(id(11))});
        else
        {
            BuildSettings* build = Object::Produce<BuildSettings>(id(11));
            // The version is set in every case that has build settings. The old one stops start-up
            // with a message about incompatible settings and not with a load failure.
            build->m_Version = data == GameData::kOldBuildSettings ? "0.9.1" : "1.6.0";
            entries.push_back({11, build});
        }
        if (data != GameData::kNoQualitySettings)
        {
            QualitySettings* quality = Object::Produce<QualitySettings>(id(12));
            quality->Reset();
            // Slot 11 plus 1 is 12, the number passed to id() above. Changing one without the
            // other would store the object where start-up does not look.
            entries.push_back({ManagerContext::kQualitySettings + 1, quality});
        }
        entries.push_back({ManagerContext::kResourceManager + 1, Object::Produce<ResourceManager>(id(13))});
        if (data != GameData::kNoInitializeOnLoadManager)
            entries.push_back({ManagerContext::kRuntimeInitializeOnLoadManager + 1,
                               Object::Produce<RuntimeInitializeOnLoadManager>(id(19))});

        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        // Turns the entries into the bytes of a file but does not store them; that is left to
        // WriteFile, which can cut them short.
        ASSERT_TRUE(
            WriteObjectsToSerializedFile(path.c_str(), entries.data(), entries.size(), ObjectWritingOptions(), bytes));
        // The bytes are finished, so the objects can go. If they stayed, a later load could meet
        // them under the same instance ids.
        for (const ObjectWriteEntry& entry : entries)
            Object::Delete(entry.object);
        DestroyPersistentManager();

        WriteFile(path, bytes, data == GameData::kTruncated);
    }

    // The companion "globalgamemanagers.assets", its preload data at local id 1.
    void WriteGameAssets(GameAssets assets)
    {
        if (assets == GameAssets::kNoFile)
            return;
        const std::string path = m_Folder.PathOf("globalgamemanagers.assets");
        CreatePersistentManager();
        const int32_t id = GetPersistentManager().InstanceIdFromPathAndLocalId(path.c_str(), 1);
        // Both branches are cast to Object* because the conditional operator needs one common type
        // for two unrelated pointers.
        Object* preload = assets == GameAssets::kGameObjectForPreloadData
                              ? static_cast<Object*>(Object::Produce<GameObject>(id))
                              : static_cast<Object*>(Object::Produce<PreloadData>(id));
        const ObjectWriteEntry entry = {1, preload};
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(WriteObjectsToSerializedFile(path.c_str(), &entry, 1, ObjectWritingOptions(), bytes));
        Object::Delete(preload);
        // Destroyed as in WriteGameData, so start-up does not meet a persistent manager that is
        // already there.
        DestroyPersistentManager();
        WriteFile(path, bytes, assets == GameAssets::kTruncated);
    }

    // Stores the bytes whole or cut in half. The half is an integer division, so 1001 bytes become
    // 500. Binary mode keeps the bytes as they are on platforms that translate line ends, and
    // opening with "w" replaces an earlier file of that name.
    static void WriteFile(const std::string& path, const dynamic_array<uint8_t>& bytes, bool truncated)
    {
        const size_t size = truncated ? bytes.size() / 2 : bytes.size();
        FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, stream);
        ASSERT_EQ(size, std::fwrite(bytes.data(), 1, size, stream));
        std::fclose(stream);
    }

    ScopedTempDirectory m_Folder;
    std::string m_PreviousDirectory;
};
} // namespace

// The companion assets file's preload data may list assets of other files: the managers' load has
// the persistent manager the engine's start makes read them first, and only them, before the
// companion file itself.
TEST_F(PlayerDataTest, TheManagersLoadReadsTheAssetsThePreloadDataListsFromOtherFiles)
{
    const std::string managers = m_Folder.PathOf("globalgamemanagers");
    const std::string assets = m_Folder.PathOf("globalgamemanagers.assets");
    const std::string shared = m_Folder.PathOf("sharedassets0.assets");
    // Created here and left for TearDown to destroy, because the managers' load under test is
    // called directly and not through start-up.
    CreatePersistentManager();
    PersistentManager& persistent = GetPersistentManager();
    persistent.SetDataFolder(m_Folder.Path().c_str());
    // The ids come before the objects: an object is made under the id of its place in a file, so
    // that reading that place gives the same id again.
    const int32_t listedId = persistent.InstanceIdFromPathAndLocalId(shared.c_str(), 2);
    const int32_t unlistedId = persistent.InstanceIdFromPathAndLocalId(shared.c_str(), 3);
    const int32_t preloadId = persistent.InstanceIdFromPathAndLocalId(assets.c_str(), 1);
    GameObject* listed = Object::Produce<GameObject>(listedId);
    GameObject* unlisted = Object::Produce<GameObject>(unlistedId);
    PreloadData* preload = Object::Produce<PreloadData>(preloadId);
    // The list holds one real reference and one empty one. The empty one must be passed over
    // quietly, which the check for an empty console below covers.
    preload->m_Assets.push_back(PPtr<Object>(listed));
    preload->m_Assets.push_back(PPtr<Object>());
    // Both objects go into the same file, but the preload data names just the one at local id 2.
    // That makes the one at 3 the proof that the load does not take the whole file.
    const ObjectWriteEntry sharedEntries[] = {{2, listed}, {3, unlisted}};
    const ObjectWriteEntry assetsEntry = {1, preload};
    dynamic_array<uint8_t> sharedBytes(kMemTempAlloc);
    dynamic_array<uint8_t> assetsBytes(kMemTempAlloc);
    ASSERT_TRUE(WriteObjectsToSerializedFile(shared.c_str(), sharedEntries, 2, ObjectWritingOptions(), sharedBytes));
    ASSERT_TRUE(WriteObjectsToSerializedFile(assets.c_str(), &assetsEntry, 1, ObjectWritingOptions(), assetsBytes));
    WriteFile(shared, sharedBytes, false);
    WriteFile(assets, assetsBytes, false);
    // Removes the written objects from memory. From here on, an object found under one of these
    // ids was read from disk.
    for (Object* object : {static_cast<Object*>(listed), static_cast<Object*>(unlisted), static_cast<Object*>(preload)})
        Object::Delete(object);

    ConsoleCapture console;
    // The result is an error text, so an empty string means success.
    EXPECT_EQ("", std::string(LoadGlobalManagersSecondPart(managers.c_str(), assets.c_str(), 0).c_str()));
    EXPECT_NE(nullptr, Object::IDToPointer(listedId)) << "the listed asset is read with the managers";
    EXPECT_EQ(nullptr, Object::IDToPointer(unlistedId)) << "and nothing else of its file";
    EXPECT_EQ(0u, console.Writes().size()) << console.Text();
    // TearDown looks for objects of the managers file, not of these two files, so what was read
    // from them is deleted here. The id can be without an object if the load failed, hence the
    // null check.
    for (const int32_t id : {listedId, preloadId})
        if (Object* object = Object::IDToPointer(id))
            Object::Delete(object);
}

TEST_F(PlayerDataTest, StartUpStopsAtTheFirstManagerThatCannotBeLoaded)
{
    // One spoilt file and the last console line it must lead to. An empty line stands for a
    // start-up that succeeds.
    struct Case
    {
        const char* what;
        GameData data;
        std::string lastLine; // empty: start-up succeeds
    };
    // Messages name the slot while reasons name the object, which is one higher: the build
    // settings are index 10 and object 11. The missing file and the old version have messages of
    // their own, without the common failure text.
    const Case cases[] = {
        {"no file", GameData::kNoFile, "No GlobalGameManagers file was found at %s, quitting player!\n"},
        {"complete", GameData::kComplete, ""},
        {"truncated", GameData::kTruncated,
         ManagerFailure("PlayerSettings", 0,
                        "Failed to load '%s/globalgamemanagers': the file is shorter than its header says.")},
        {"mistyped", GameData::kGameObjectForPlayerSettings,
         ManagerFailure("PlayerSettings", 0, "The object 1 of '%s/globalgamemanagers' is a GameObject.")},
        // The build settings' own load error is not asked of an object of another class.
        {"player settings for build settings", GameData::kPlayerSettingsForBuildSettings,
         ManagerFailure("BuildSettings", 10, "The object 11 of '%s/globalgamemanagers' is a PlayerSettings.")},
        {"no input manager", GameData::kNoInputManager,
         ManagerFailure("InputManager", 1, "The file '%s/globalgamemanagers' holds no object 2.")},
        {"old build settings", GameData::kOldBuildSettings,
         "PlayerInitEngineNoGraphics settings: Incompatible build settings.\n"},
        {"no initialize-on-load manager", GameData::kNoInitializeOnLoadManager,
         ManagerFailure("RuntimeInitializeOnLoadManager", 18, "The file '%s/globalgamemanagers' holds no object 19.")},
        {"no quality settings", GameData::kNoQualitySettings,
         ManagerFailure("QualitySettings", 11, "The file '%s/globalgamemanagers' holds no object 12.")},
    };
    for (const Case& c : cases)
    {
        // gtest runs SetUp once for the whole test, so each pass undoes the previous state and
        // sets it up again by hand. It starts with TearDown because SetUp has already run when the
        // loop begins, and SetUp insists that there is no persistent manager.
        TearDown();
        SetUp();
        WriteGameData(c.data);
        // The missing file's message names the folder; a manager's reason names the file.
        std::string expected = c.lastLine;
        // Replaces the first "%s" and no more, which is enough because the expected texts contain
        // one at most. The folder is not known when the table is built.
        if (expected.find("%s") != std::string::npos)
            expected.replace(expected.find("%s"), 2, m_Folder.Path());
        bool started = false;
        std::string lastLine;
        {
            ConsoleCapture console;
            started = PlayerInitEngineNoGraphics(m_Folder.Path().c_str(), m_Folder.Path().c_str());
            // Leaves the text of the last write in lastLine. It stays empty when nothing was
            // logged.
            for (const auto& write : console.Writes())
                lastLine = write.text;
        }
        EXPECT_EQ(c.lastLine.empty(), started) << c.what;
        // Nothing runs after a failing step: its line is the last one, and the end-of-start-up
        // callbacks run only on success.
        if (!c.lastLine.empty())
        {
            EXPECT_EQ(expected, lastLine) << c.what;
        }
        // Exactly one call after a successful start-up, and none after a failed one.
        EXPECT_EQ(started ? 1 : 0, s_EngineNoGraphicsCallbacks) << c.what;
        // Holds for the failing cases as well: the current directory is already the data folder
        // when the missing file is noticed.
        EXPECT_EQ(m_Folder.Path(), std::string(GetFileSystem()->GetCurrentDirectory().c_str())) << c.what;
        if (started)
        {
            EXPECT_NE(nullptr, GetPlayerSettings());
            EXPECT_NE(nullptr, GetInputManager());
            ASSERT_NE(nullptr, GetBuildSettings());
            // The version that was written into the file, so these settings were read and not
            // merely constructed.
            EXPECT_STREQ("1.6.0", GetBuildSettings()->m_Version.c_str());
        }
    }
}

// The managers file that fuzzing found with player settings in the build settings' slot, and its
// assets file: start-up stops with a failure and nothing is taken for a class it is not.
TEST_F(PlayerDataTest, AFuzzedManagersFileStopsStartUpWithItsFailure)
{
    // The input that found it: a 32-bit little-endian length, that many bytes of the managers
    // file, then the assets file.
    FILE* stream = std::fopen(VIREL_TEST_FIXTURES "/globalmanagers/build-settings-slot-of-another-class", "rb");
    ASSERT_NE(nullptr, stream);
    std::string input;
    char buffer[4096];
    size_t got;
    // Reads in blocks until fread returns 0, so the fixture can have any size and may contain zero
    // bytes; append takes the length explicitly.
    while ((got = std::fread(buffer, 1, sizeof(buffer), stream)) > 0)
        input.append(buffer, got);
    std::fclose(stream);
    ASSERT_GE(input.size(), 4u);
    size_t managersSize = 0;
    // Puts the length together from its lowest byte upwards, with shifts of 0, 8, 16 and 24. The
    // bytes 10 02 00 00 in hex give 0x210, which is 528. The cast to unsigned char keeps a byte of
    // 0x80 or more from being extended as a negative number.
    for (int i = 0; i < 4; ++i)
        managersSize |= size_t(static_cast<unsigned char>(input[size_t(i)])) << (8 * i);
    // The subtraction cannot wrap around, because at least four bytes were asserted above. It
    // ensures that the managers part lies inside the input.
    ASSERT_LE(managersSize, input.size() - 4);
    const std::string path = m_Folder.PathOf("globalgamemanagers");
    // Splits the input after the length: managersSize bytes go to the managers file and whatever
    // follows, possibly nothing, to the assets file.
    for (const auto& file :
         {std::make_pair(path, input.substr(4, managersSize)),
          std::make_pair(m_Folder.PathOf("globalgamemanagers.assets"), input.substr(4 + managersSize))})
    {
        FILE* out = std::fopen(file.first.c_str(), "wb");
        ASSERT_NE(nullptr, out);
        ASSERT_EQ(file.second.size(), std::fwrite(file.second.data(), 1, file.second.size(), out));
        std::fclose(out);
    }

    // As the player reads it: from the data folder.
    GetFileSystem()->SetCurrentDirectory(m_Folder.Path().c_str());
    CreatePersistentManager();
    {
        ConsoleCapture console;
        const std::string error = LoadFirstGlobalManagers(path.c_str()).c_str();
        // find() returning 0 means that the error starts with this text. The rest depends on the
        // damaged content and is not fixed here.
        EXPECT_EQ(0u, error.find("Failed to load ")) << error;
    }
    // Everything the load made goes with the test.
    for (int slot = 0; slot < ManagerContext::kGlobalManagerCount; ++slot)
        SetManagerInTable(slot, nullptr);
    // Asks for an id for a path that was not used before. The loop below takes ids to be given out
    // in rising order, so this one marks the end of those the load can have used.
    const int32_t end = GetPersistentManager().InstanceIdFromPathAndLocalId("end-of-the-ids", 1);
    // A damaged file can create objects under local ids that TearDown does not know, so the whole
    // range is searched. The slots were emptied first, so none of them still points to an object
    // deleted here.
    for (int32_t id = 1; id < end; ++id)
        if (Object* object = Object::IDToPointer(id))
            Object::Delete(object);
}

TEST_F(PlayerDataTest, BuiltinResourceNamesPointAtTheApplicationFolder)
{
    ConsoleCapture console;
    // The folder has no managers file, so start-up has to fail. The names must be remapped all the
    // same, which shows that this happens before the file is looked for.
    ASSERT_FALSE(PlayerInitEngineNoGraphics(m_Folder.Path().c_str(), "/opt/game"));
    // The application folder is the second argument of start-up, here "/opt/game". The default
    // resources are placed in its Data folder, while the extra resources below get a relative
    // path.
    EXPECT_STREQ("/opt/game/Data/virel default resources",
                 GetPersistentManager().RemapPath("library/virel default resources").c_str());
    EXPECT_STREQ("Resources/virel_builtin_extra",
                 GetPersistentManager().RemapPath("resources/virel_builtin_extra").c_str());
}

TEST(PlayerShutdown, WithoutPlayerSettingsNothingIsTornDown)
{
    // The whole test rests on this: without player settings ShutdownPlayer reports success but
    // leaves the systems alone.
    ASSERT_EQ(nullptr, GetPlayerSettings());
    // The pause state follows only once build settings exist.
    BuildSettings* build = Object::Produce<BuildSettings>();
    SetManagerInTable(ManagerContext::kBuildSettings, build);
    // Installed to notice a shutdown that goes too far: a hook that was called would leave its
    // name in s_Steps.
    const PlayerStartupHooks& hooks = kRecordingHooks;
    SetPlayerStartupHooks(&hooks);
    s_Steps.clear();
    EXPECT_TRUE(ShutdownPlayer(false));
    // The pause state still changes to 2, even though nothing is torn down.
    EXPECT_EQ(2, GetPlayerPauseState());
    EXPECT_TRUE(s_Steps.empty());
    // The engine this process started is still whole.
    EXPECT_NE(nullptr, GetAsyncReadManager());
    EXPECT_NE(nullptr, GetManagedAttributeManager());
    // Puts the process back for the tests that follow: no hooks, pause state 0, and the slot
    // emptied before the object in it is deleted.
    SetPlayerStartupHooks(nullptr);
    SetPlayerPauseState(0, false);
    SetManagerInTable(ManagerContext::kBuildSettings, nullptr);
    Object::Delete(build);
}

TEST(PlayerShutdown, AQuitThatNoLongerStandsIsCancelledUnlessForced)
{
    // Without an input manager no quit request survives the quit message.
    PlayerSettings* settings = Object::Produce<PlayerSettings>();
    SetManagerInTable(ManagerContext::kPlayerSettings, settings);
    // The precondition for the cancelled quit: there must be no input manager that could still
    // hold the request.
    ASSERT_EQ(nullptr, GetInputManager());
    const PlayerStartupHooks& hooks = kRecordingHooks;
    SetPlayerStartupHooks(&hooks);
    s_Steps.clear();
    // False is the answer for a quit that was called off. Passing true forces the shutdown, as the
    // tests with a child process do.
    EXPECT_FALSE(ShutdownPlayer(false));
    // A cancelled quit has to leave the player running, so the pause state ends at 0 and not at
    // the 2 of a shutdown.
    EXPECT_EQ(0, GetPlayerPauseState());
    EXPECT_TRUE(s_Steps.empty());
    EXPECT_NE(nullptr, GetAsyncReadManager());
    SetPlayerStartupHooks(nullptr);
    SetManagerInTable(ManagerContext::kPlayerSettings, nullptr);
    Object::Delete(settings);
}

// Runs start-up without graphics and then a forced shutdown. The expected order first stops the
// running systems, then calls the playerShutdown callbacks, and then destroys what is left, ending
// with the managed runtime. The steps that finish rendering and release the error shader are
// absent because graphics were not started here.
TEST_F(PlayerDataTest, ShutdownStopsTheSystemsThenTearsTheEngineDownInOrder)
{
    // The reader's threads are running: the child starts afresh rather than from a fork.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // In the threadsafe style the child runs this test from its beginning, so the files are
    // written there too before the statement below is reached. The child sums up its state in one
    // line on stderr and leaves through _Exit, which runs no static destructors on an engine
    // already taken down. The parent checks the exit code and matches that line: no managers,
    // persistent manager, reader or registered objects may remain.
    WriteGameData(GameData::kComplete);
    // In a child process: the full shutdown takes down the engine the other tests run in.
    EXPECT_EXIT(
        {
            const PlayerStartupHooks& hooks = kRecordingHooks;
            SetPlayerStartupHooks(&hooks);
            s_Steps.clear();
            GetGlobalCallbackTable().playerShutdown.Register([] { RecordStep("playerShutdown"); });
            ConsoleCapture console;
            const bool started = PlayerInitEngineNoGraphics(m_Folder.Path().c_str(), m_Folder.Path().c_str());
            const bool shutDown = ShutdownPlayer(true);
            const std::string order = RecordedOrder();
            std::fprintf(stderr,
                         "started %d shut down %d pause %d managers %d persistent %d reader %d objects %d deleter %d: "
                         "%s\n",
                         started, shutDown, GetPlayerPauseState(),
                         GetPlayerSettings() != nullptr || GetBuildSettings() != nullptr,
                         GetPersistentManagerPtr() != nullptr, GetAsyncReadManager() != nullptr,
                         static_cast<int>(Object::GetRegisteredObjectCount()), IsBatchDeleteThreadRunning(),
                         order.c_str());
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "started 1 shut down 1 pause 2 managers 0 persistent 0 reader 0 objects 0 deleter 0: stopAudio,stopNetwork,"
        "resetCursor,stopPreloadManager,dropLoadingScenes,playerShutdown,destroyPreloadManager,flushPreferences,"
        "releaseScriptingClassManager,releaseSharedGeometry,destroyTempRenderTexturePool,destroyScreenManager,"
        "releasePlatformInput,shutdownManagedRuntime,");
}

namespace
{
// What the graphics start-up left, checked in the child that ran it.
std::string GraphicsStartupFaults()
{
    // Collects a text for each condition that does not hold, and stays empty when they do. The
    // child exits with code 0 whatever was found, so a failed EXPECT there would not count; the
    // text goes into its stderr output, where the parent expects empty brackets.
    std::string faults;
    // Notes a fault and carries on, so one run reports several of them.
    auto check = [&faults](bool holds, const char* what)
    {
        if (!holds)
            faults += std::string(what) + "; ";
    };
    check(IsEngineGraphicsInitialized(), "graphics initialised");
    check(GetJobScheduler() != nullptr, "job system started");
    // Looks at the slot and then at the class of the object in it, since a slot could hold a
    // manager of another class.
    const GameManager* resources = GetManagerFromTable(ManagerContext::kResourceManager);
    check(resources != nullptr && resources->Is<ResourceManager>(), "resource manager in its slot");
    // The null test is repeated in the conditions below because check() does not stop the
    // function. Each condition has to stand up by itself when the table is absent.
    const MessageDispatchTable* messages = GetMessageDispatchTable();
    check(messages != nullptr && messages->IsBuilt(), "message table built");
    // Script components take the quit message through their default handler.
    check(messages != nullptr && kOnApplicationQuit.GetIndex() >= 0 &&
              messages->HasHandler(static_cast<int32_t>(MonoBehaviour::GetTypeStatic()->runtimeTypeIndex),
                                   kOnApplicationQuit.GetIndex()),
          "the quit message reaches script components");
    // Ready but empty counts as a fault as well: registration has to have added entries.
    const BuiltinResourceTable* builtins = GetBuiltinResourceTable();
    check(builtins != nullptr && builtins->IsReady() && !builtins->GetEntries().empty(),
          "built-in resources registered");
    return faults;
}
} // namespace

TEST(PlayerStartup, MessagesAreNumberedBeforeTheClassesInitialise)
{
    // A negative index means that the message has no number yet. The three are checked by address,
    // since the number belongs to the descriptor object itself.
    for (const MessageDescriptor* message : {&kOnApplicationPause, &kOnApplicationFocus, &kOnApplicationQuit})
        EXPECT_GE(message->GetIndex(), 0) << message->GetName();
}

// Records start-up and shutdown with graphics as two separate lists. Graphics objects go in the
// reverse of the order they came: the shader property state is created before the error shader is
// loaded, and released after it.
TEST_F(PlayerDataTest, GraphicsStartUpRunsItsStepsInOrderAndShutdownUndoesThem)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // Both files are needed: the first part of start-up reads the managers file, and the graphics
    // part goes on to the companion assets.
    WriteGameData(GameData::kComplete);
    WriteGameAssets(GameAssets::kComplete);
    // The steps are cleared after the part without graphics, so the first list holds graphics
    // steps alone. InitializeEngineGraphics is called a second time and must add nothing.
    // endOfFrameReset is invoked by hand before the list is taken, so what it triggers is
    // included. The callback queued before shutdown must be released and not run, and the list
    // shows that happening before the managed runtime goes. The expected text is a regular
    // expression, which is why its square brackets are escaped.
    EXPECT_EXIT(
        {
            const PlayerStartupHooks& hooks = kRecordingHooks;
            SetPlayerStartupHooks(&hooks);
            SetPlayerDeviceHooks(&kIdleDevice);
            GetGlobalCallbackTable().initializedEngineGraphics.Register([] { RecordStep("engineGraphicsDone"); });
            GetGlobalCallbackTable().initializedPlayerGraphics.Register([] { RecordStep("playerGraphicsDone"); });
            std::string console;
            bool started = false;
            {
                ConsoleCapture capture;
                started = PlayerInitEngineNoGraphics(m_Folder.Path().c_str(), m_Folder.Path().c_str());
                s_Steps.clear();
                capture.Clear();
                started = started && PlayerInitEngineGraphics();
                // A second call finds graphics initialised and does nothing.
                started = started && InitializeEngineGraphics();
                console = capture.Text();
            }
            GetGlobalCallbackTable().endOfFrameReset.Invoke();
            const std::string faults = GraphicsStartupFaults();
            const std::string startup = RecordedOrder();
            s_Steps.clear();
            // A main-thread callback no frame ran: released while the engine's systems stand.
            GetBackgroundJobQueue()->QueueMainThreadCallback([](void*) { RecordStep("ranQueuedCallback"); }, nullptr,
                                                             [](void*) { RecordStep("releasedQueuedCallback"); });
            const bool shutDown = ShutdownPlayer(true);
            const BuiltinResourceTable* builtins = GetBuiltinResourceTable();
            std::fprintf(
                stderr, "console [%s]\nfaults [%s]\nstarted %d: %s\nshut down %d graphics %d jobs %d builtins %d: %s\n",
                console.c_str(), faults.c_str(), started, startup.c_str(), shutDown, IsEngineGraphicsInitialized(),
                GetJobScheduler() != nullptr, builtins != nullptr && !builtins->GetEntries().empty(),
                RecordedOrder().c_str());
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        std::string("console \\[Initialize engine version: ") + GetVersionString() +
            "\n\\]\nfaults \\[\\]\n"
            "started 1: createShaderPropertyState,createVertexDeclarations,loadErrorShader,engineGraphicsDone,"
            "checkGpuSupport,setShaderTime,playerGraphicsDone,resetSceneRenderers,\n"
            "shut down 1 graphics 0 jobs 0 builtins 0: stopAudio,stopNetwork,resetCursor,stopPreloadManager,"
            "dropLoadingScenes,destroyPreloadManager,flushPreferences,finishRendering,releaseScriptingClassManager,"
            "releaseSharedGeometry,destroyTempRenderTexturePool,releaseErrorShader,releaseShaderPropertyState,"
            "destroyScreenManager,releasedQueuedCallback,releasePlatformInput,shutdownManagedRuntime,");
}

// The graphics start-up of a GPU that runs the project and of one that does not.
const PlayerStartupHooks kGpuSupported = {nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, nullptr,
                                          nullptr, [] { RecordStep("setShaderTime"); },
                                          nullptr, nullptr,
                                          nullptr, nullptr};
// The GPU check is the 21st entry and the shader time the 22nd, as in the recording hooks. Entries
// left null are steps without a hook. The table above leaves the check null too, and that counts
// as a supported GPU. Since setShaderTime is the one step that records, the number of recorded
// steps tells whether start-up got past the checks.
const PlayerStartupHooks kGpuUnsupported = {nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            []() -> const char* { return "this GPU lacks linear rendering"; },
                                            [] { RecordStep("setShaderTime"); },
                                            nullptr,
                                            nullptr,
                                            nullptr,
                                            nullptr};

TEST_F(PlayerDataTest, GraphicsStartUpStopsAtTheFirstStepThatFails)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // One assets file and GPU, with the line start-up must end on. For the successful case
    // lastLine is just the beginning of the line, because the version follows it.
    struct Case
    {
        const char* what;
        GameAssets assets;
        bool gpuSupported;
        const char* lastLine;
    };
    // A missing, a cut and a mistyped assets file lead to the same message, so start-up does not
    // tell the three apart at this point. The GPU case has a complete file, so its failure can
    // come from the check alone.
    const Case cases[] = {
        {"complete", GameAssets::kComplete, true, "Initialize engine version: "},
        {"no assets file", GameAssets::kNoFile, true,
         "PlayerInitEngineGraphics: PreloadData is missing. It should always be there.\n"},
        {"truncated assets", GameAssets::kTruncated, true,
         "PlayerInitEngineGraphics: PreloadData is missing. It should always be there.\n"},
        {"mistyped preload data", GameAssets::kGameObjectForPreloadData, true,
         "PlayerInitEngineGraphics: PreloadData is missing. It should always be there.\n"},
        {"GPU not supported", GameAssets::kComplete, false,
         "PlayerInitEngineGraphics: GPU not supported; this GPU lacks linear rendering\n"},
    };
    // Written once, because the cases differ in the assets file and the GPU and share the managers
    // file.
    WriteGameData(GameData::kComplete);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Removes the file of the previous case. The case without a file writes nothing, so an old
        // file would otherwise still be found. The result is not looked at, since there may be
        // nothing to remove.
        std::remove(m_Folder.PathOf("globalgamemanagers.assets").c_str());
        WriteGameAssets(c.assets);
        const bool succeeds = c.gpuSupported && c.assets == GameAssets::kComplete;
        // Each case runs in its own child, so a start-up that failed halfway leaves nothing behind
        // for the next one. The unsupported GPU must give "resources 0 after 0", because its check
        // comes before the second part of the managers is loaded. Missing preload data gives
        // "resources 1 after 0": the managers are in, but the step after them did not run. Success
        // gives "resources 1 after 1".
        EXPECT_EXIT(
            {
                SetPlayerStartupHooks(c.gpuSupported ? &kGpuSupported : &kGpuUnsupported);
                s_Steps.clear();
                std::string lastLine;
                bool started = false;
                {
                    ConsoleCapture console;
                    if (PlayerInitEngineNoGraphics(m_Folder.Path().c_str(), m_Folder.Path().c_str()))
                        started = PlayerInitEngineGraphics();
                    for (const auto& write : console.Writes())
                        lastLine = write.text;
                }
                // A success ends on the version line; a failure's line is the last, and nothing
                // after it ran: no managers of the second part, no shader time.
                const bool lineMatches = succeeds ? lastLine.rfind(c.lastLine, 0) == 0 : lastLine == c.lastLine;
                const bool managersLoaded = GetManagerFromTable(ManagerContext::kResourceManager) != nullptr;
                std::fprintf(stderr, "last line [%s] matches %d started %d resources %d after %d\n", lastLine.c_str(),
                             lineMatches, started, managersLoaded, static_cast<int>(s_Steps.size()));
                std::fflush(stderr);
                std::_Exit(0);
            },
            testing::ExitedWithCode(0),
            // The second part loads its managers before it looks for the preload data.
            std::string("matches 1 started ") + (succeeds ? "1" : "0") + " resources " + (c.gpuSupported ? "1" : "0") +
                " after " + (succeeds ? "1" : "0"));
    }
}
