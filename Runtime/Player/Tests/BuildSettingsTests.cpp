/*
 * Checks the build settings record: its defaults and place in the manager table, the lookup of
 * scenes, and its stored form. The round-trip test fills the fixture's settings, writes them to
 * bytes, reads the bytes into a second object and compares the two. Reads take a streamed or a
 * checked route, the second also given a type tree, and both must give the same result. Other
 * tests compare bytes and tree with literal values, so a changed layout shows even when writer and
 * reader still agree.
 */
#include "Runtime/Player/BuildSettings.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// Owns both objects: a test that deletes one itself must null the member, or TearDown deletes it a
// second time.
class BuildSettingsTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Settings = Object::Produce<BuildSettings>();
        ASSERT_NE(nullptr, m_Settings);
    }
    void TearDown() override
    {
        for (BuildSettings* settings : {m_Settings, m_Copy})
        {
            if (settings != nullptr)
                Object::Delete(settings);
        }
    }
    // Made on first use and then the same object until a test deletes it and nulls m_Copy, so what
    // one read left in it is still there for the next.
    BuildSettings& Copy()
    {
        if (m_Copy == nullptr)
            m_Copy = Object::Produce<BuildSettings>();
        return *m_Copy;
    }
    void SetScenes(std::initializer_list<const char*> scenes)
    {
        m_Settings->m_Scenes.clear();
        for (const char* scene : scenes)
            m_Settings->m_Scenes.push_back(core::string(scene));
    }

    BuildSettings* m_Settings = nullptr;
    BuildSettings* m_Copy = nullptr;
};

std::vector<std::string> Strings(const dynamic_array<core::string>& list)
{
    std::vector<std::string> result;
    for (const core::string& text : list)
        result.push_back(text.c_str());
    return result;
}

TEST_F(BuildSettingsTest, IsTheGlobalManagerOfSlotTen)
{
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(141);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("BuildSettings", type->className);
    EXPECT_STREQ("", type->classNamespace);
    EXPECT_TRUE(type->IsDerivedFrom(GlobalGameManager::GetTypeStatic()));
    EXPECT_EQ(type, GetExpectedManagerType(ManagerContext::kBuildSettings));

    // Needs the slot to be empty at this point, so a test that installs settings must leave none
    // behind.
    EXPECT_EQ(nullptr, GetBuildSettings());
    SetManagerInTable(ManagerContext::kBuildSettings, m_Settings);
    EXPECT_EQ(m_Settings, GetBuildSettings());
    EXPECT_EQ(m_Settings, GetBuildSettingsUnchecked());
    // Deleting the installed object must also empty its table slot, or the getter would return a
    // dangling pointer.
    Object::Delete(m_Settings);
    m_Settings = nullptr;
    EXPECT_EQ(nullptr, GetBuildSettings());
}

TEST_F(BuildSettingsTest, ConstructedDefaults)
{
    const BuildSettings& s = *m_Settings;
    EXPECT_TRUE(s.m_Scenes.empty());
    EXPECT_TRUE(s.m_HasShadows && s.m_HasSoftShadows && s.m_HasLocalLightShadows && s.m_EnableDynamicBatching &&
                s.m_IsDebugBuild && s.m_UsesOnMouseEvents);
    EXPECT_FALSE(s.m_HasClusterRendering);
    EXPECT_STREQ("1.6.0", s.m_Version.c_str());
    EXPECT_TRUE(s.m_BuildGUID == GUID());
    EXPECT_FALSE(s.HasLoadError());
}

TEST_F(BuildSettingsTest, SceneIndexByNameOrPath)
{
    // Scenes 0 and 2 share the file name Main: the bare name finds the first of them, and the
    // second needs its folder.
    SetScenes({"Assets/Scenes/Main.virel", "Assets/Menu.virel", "Assets/Other/Main.virel"});
    struct Case
    {
        const char* name;
        int index;
    };
    const Case cases[] = {
        {"main", 0},               // bare names match the file name without extension
        {"MENU", 1},               // in any case
        {"Scenes/Main", 0},        // a path without "Assets/" and extension
        {"assets/menu.virel", 1},  // a full path
        {"Other/Main", 2},         // the same file name in another folder
        {"Main.virel", -1},        // a bare name keeps its extension
        {"Menu.", -1},             // lengths must agree
        {"Scenes/Main.virel", -1}, // a path with its extension needs its folder
        {"", -1},
        {"Missing", -1},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.index, m_Settings->GetSceneIndex(core::string(c.name))) << c.name;
}

TEST_F(BuildSettingsTest, ScenePathsAndAssetPaths)
{
    SetScenes({"Assets/A.virel", "Assets/B.virel"});
    EXPECT_STREQ("Assets/A.virel", m_Settings->GetScenePathAt(0).c_str());
    EXPECT_STREQ("Assets/B.virel", m_Settings->GetScenePathAt(1).c_str());
    EXPECT_TRUE(m_Settings->GetScenePathAt(-1).empty());
    EXPECT_TRUE(m_Settings->GetScenePathAt(2).empty());

    // The prefix and the extension are added separately, each when missing, and recognised in any
    // case: "ASSETS/x.VIREL" has both and comes back with its letters unchanged.
    const char* const toAsset[][2] = {
        {"Levels/One", "Assets/Levels/One.virel"},
        {"ASSETS/x.VIREL", "ASSETS/x.VIREL"},
        {"Assets/y", "Assets/y.virel"},
        {"z.virel", "Assets/z.virel"},
    };
    for (const auto& c : toAsset)
        EXPECT_STREQ(c[1], ToSceneAssetPath(core::string(c[0])).c_str()) << c[0];

    // The prefix is cut at the start of the path alone, so the Assets folder inside
    // "Other/Assets/Menu.virel" stays while the extension goes.
    const char* const withoutAssets[][2] = {
        {"Assets/Scenes/Main.virel", "Scenes/Main"},
        {"assets/Menu.virel", "Menu"},
        {"Other/Assets/Menu.virel", "Other/Assets/Menu"},
        {"Menu", "Menu"},
    };
    for (const auto& c : withoutAssets)
        EXPECT_STREQ(c[1], ScenePathWithoutAssetsAndExtension(core::string(c[0])).c_str()) << c[0];
}

TEST_F(BuildSettingsTest, AfterLoadNamesOneLevelPerScene)
{
    SetScenes({"Assets/A.virel", "Assets/B.virel", "Assets/C.virel"});
    // The level names are made by AwakeFromLoad, not by changing m_Scenes, so the call has to
    // follow each change of the list.
    m_Settings->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ((std::vector<std::string>{"level0", "level1", "level2"}), Strings(m_Settings->GetLevelNames()));
    // Loading again after a longer list must rebuild the names: three before, one now, with level1
    // and level2 gone.
    SetScenes({"Assets/A.virel"});
    m_Settings->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ((std::vector<std::string>{"level0"}), Strings(m_Settings->GetLevelNames()));
}

// Sets all the fields that TypeTreeListsTheStoredFields names. Five of the seven flags get the
// opposite of their default, so a read that skipped them would be noticed; soft shadows and
// dynamic batching stay true as constructed.
void Fill(BuildSettings& s)
{
    s.m_Scenes.push_back(core::string("Assets/Lane.virel"));
    s.m_Scenes.push_back(core::string("Assets/Menu.virel"));
    s.m_PreloadedPlugins.push_back(core::string("plugin"));
    s.m_EnabledVRDevices.push_back(core::string("None"));
    s.m_BuildTags.push_back(core::string("tag1"));
    s.m_BuildTags.push_back(core::string("tag two"));
    s.m_BuildGUID = GUID(1u, 2u, 3u, 0xFFFFFFFFu);
    s.m_HasShadows = false;
    s.m_HasSoftShadows = true;
    s.m_HasLocalLightShadows = false;
    s.m_EnableDynamicBatching = true;
    s.m_IsDebugBuild = false;
    s.m_UsesOnMouseEvents = false;
    s.m_HasClusterRendering = true;
    // Must be a version the load check accepts, since the round trip expects no load error
    // afterwards.
    s.m_Version = "2.1.3f1";
    s.m_AuthToken = "token";
    // Out of order on purpose: a read sorts them.
    s.m_RuntimeClassHashes.push_back(BuildSettings::ClassHash(BuildSettings::GetTypeStatic(), Hash128(7, 8)));
    s.m_RuntimeClassHashes.push_back(BuildSettings::ClassHash(GameManager::GetTypeStatic(), Hash128(5, 6)));
    s.m_RuntimeClassHashes.push_back(BuildSettings::ClassHash(nullptr, Hash128(1, 2)));
    s.m_ScriptHashes.push_back(BuildSettings::ScriptHash(Hash128(10, 11), Hash128(12, 13)));
    s.m_GraphicsAPIs.push_back(8);
    s.m_GraphicsAPIs.push_back(11);
}

// Leaves out m_RuntimeClassHashes: Fill adds them unsorted and a read sorts them, so the two sides
// differ by design; ExpectSortedClassHashes checks them on the copy.
void ExpectSameStoredFields(const BuildSettings& a, const BuildSettings& b)
{
    EXPECT_EQ(Strings(a.m_Scenes), Strings(b.m_Scenes));
    EXPECT_EQ(Strings(a.m_PreloadedPlugins), Strings(b.m_PreloadedPlugins));
    EXPECT_EQ(Strings(a.m_EnabledVRDevices), Strings(b.m_EnabledVRDevices));
    EXPECT_EQ(Strings(a.m_BuildTags), Strings(b.m_BuildTags));
    EXPECT_TRUE(a.m_BuildGUID == b.m_BuildGUID);
    EXPECT_EQ(a.m_HasShadows, b.m_HasShadows);
    EXPECT_EQ(a.m_HasSoftShadows, b.m_HasSoftShadows);
    EXPECT_EQ(a.m_HasLocalLightShadows, b.m_HasLocalLightShadows);
    EXPECT_EQ(a.m_EnableDynamicBatching, b.m_EnableDynamicBatching);
    EXPECT_EQ(a.m_IsDebugBuild, b.m_IsDebugBuild);
    EXPECT_EQ(a.m_UsesOnMouseEvents, b.m_UsesOnMouseEvents);
    EXPECT_EQ(a.m_HasClusterRendering, b.m_HasClusterRendering);
    EXPECT_STREQ(a.m_Version.c_str(), b.m_Version.c_str());
    EXPECT_STREQ(a.m_AuthToken.c_str(), b.m_AuthToken.c_str());
    // A fatal check, so that the loop below cannot index past the shorter list; it leaves this
    // helper, not the test that called it.
    ASSERT_EQ(a.m_ScriptHashes.size(), b.m_ScriptHashes.size());
    for (size_t i = 0; i < a.m_ScriptHashes.size(); ++i)
        EXPECT_TRUE(a.m_ScriptHashes[i] == b.m_ScriptHashes[i]) << i;
    EXPECT_EQ(std::vector<int32_t>(a.m_GraphicsAPIs.begin(), a.m_GraphicsAPIs.end()),
              std::vector<int32_t>(b.m_GraphicsAPIs.begin(), b.m_GraphicsAPIs.end()));
}

// The entries come back in the reverse of Fill's order: no class, then GameManager, then
// BuildSettings.
void ExpectSortedClassHashes(const BuildSettings& s)
{
    ASSERT_EQ(3u, s.m_RuntimeClassHashes.size());
    EXPECT_EQ(nullptr, s.m_RuntimeClassHashes[0].first);
    EXPECT_TRUE(Hash128(1, 2) == s.m_RuntimeClassHashes[0].second);
    EXPECT_EQ(GameManager::GetTypeStatic(), s.m_RuntimeClassHashes[1].first);
    EXPECT_EQ(BuildSettings::GetTypeStatic(), s.m_RuntimeClassHashes[2].first);
    Hash128 found;
    ASSERT_TRUE(s.FindRuntimeClassHash(BuildSettings::GetTypeStatic(), found));
    EXPECT_TRUE(Hash128(7, 8) == found);
    // BuildSettings derives from GlobalGameManager and has an entry, yet asking for the base finds
    // nothing: the lookup takes the exact class and reports a miss by returning false.
    EXPECT_FALSE(s.FindRuntimeClassHash(GlobalGameManager::GetTypeStatic(), found));
}

TEST_F(BuildSettingsTest, StreamedAndCheckedReadsGiveBackWhatWasWritten)
{
    Fill(*m_Settings);
    const std::vector<uint8_t> bytes = Write(*m_Settings);
    {
        SCOPED_TRACE("streamed read");
        ASSERT_TRUE(Read(bytes, Copy()));
        ExpectSameStoredFields(*m_Settings, Copy());
        ExpectSortedClassHashes(Copy());
        EXPECT_FALSE(Copy().HasLoadError());
    }
    // The second read needs a fresh object: on the old copy, a checked read that set nothing would
    // still compare equal.
    Object::Delete(m_Copy);
    m_Copy = nullptr;
    {
        SCOPED_TRACE("checked read");
        ASSERT_TRUE(CheckedRead(bytes, Tree(*m_Settings), Copy()));
        ExpectSameStoredFields(*m_Settings, Copy());
        ExpectSortedClassHashes(Copy());
    }
    // The remap transfer has no reference to visit and changes nothing.
    MapReferences functor;
    Remap(Copy(), functor);
    EXPECT_TRUE(functor.visited.empty());
    ExpectSameStoredFields(*m_Settings, Copy());
}

TEST_F(BuildSettingsTest, StoredBytesFollowTheStoredLayout)
{
    // This list of one string takes 12 bytes: 4 for the count, 4 for the length, the two
    // characters and two of padding.
    m_Settings->m_Scenes.push_back(core::string("ab"));
    m_Settings->m_Version = "1.2";
    // The default hash is 16 zero bytes; with the 4 of the empty script hash count behind it, it
    // makes the row of twenty zeros below.
    m_Settings->m_RuntimeClassHashes.push_back(BuildSettings::ClassHash(BuildSettings::GetTypeStatic(), Hash128()));
    m_Settings->m_GraphicsAPIs.push_back(17);
    const std::vector<uint8_t> bytes = Write(*m_Settings);
    const uint8_t expected[] = {
        1, 0, 0, 0, 2,   0,   0,   0, 'a', 'b', 0, 0,                         // scenes
        0, 0, 0, 0, 0,   0,   0,   0, 0,   0,   0, 0,                         // three empty lists
        0, 0, 0, 0, 0,   0,   0,   0, 0,   0,   0, 0, 0, 0, 0, 0,             // GUID
        1, 1, 1, 1, 1,   1,   0,   0,                                         // seven flags, padding
        3, 0, 0, 0, '1', '.', '2', 0,                                         // m_Version
        0, 0, 0, 0,                                                           // m_AuthToken
        1, 0, 0, 0, 141, 0,   0,   0,                                         // one class hash: the class id
        0, 0, 0, 0, 0,   0,   0,   0, 0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0, 0, // no script hashes
        1, 0, 0, 0, 17,  0,   0,   0,                                         // m_GraphicsAPIs
    };
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + sizeof(expected)), bytes);
}

TEST_F(BuildSettingsTest, TypeTreeListsTheStoredFields)
{
    const TypeTree tree = Tree(*m_Settings);
    EXPECT_STREQ("BuildSettings", tree.Root().Type());
    EXPECT_EQ(2, tree.Root().GetNode()->m_Version);
    EXPECT_EQ((std::vector<std::string>{"scenes:vector", "preloadedPlugins:vector", "enabledVRDevices:vector",
                                        "buildTags:vector", "buildGUID:GUID", "hasShadows:bool", "hasSoftShadows:bool",
                                        "hasLocalLightShadows:bool", "enableDynamicBatching:bool", "isDebugBuild:bool",
                                        "usesOnMouseEvents:bool", "hasClusterRendering:bool", "m_Version:string",
                                        "m_AuthToken:string", "runtimeClassHashes:map", "scriptHashes:map",
                                        "m_GraphicsAPIs:vector"}),
              RootFields(tree));
    // The alignment sits on the last flag and not on the first: the seven flags are packed at one
    // byte each, and one byte of padding after them reaches 8.
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "hasClusterRendering")));
    EXPECT_FALSE(IsAligned(Child(tree.Root(), "hasShadows")));

    const TypeTreeIterator pair = Child(Child(Child(tree.Root(), "runtimeClassHashes"), "Array"), "data");
    ASSERT_FALSE(pair.IsNull());
    EXPECT_STREQ("pair", pair.Type());
    EXPECT_EQ(
        (std::vector<std::string>{"first:Type*", "second:Hash128"}),
        (std::vector<std::string>{std::string(pair.Children().Name()) + ":" + pair.Children().Type(),
                                  std::string(pair.Children().Next().Name()) + ":" + pair.Children().Next().Type()}));
    // The class is stored as a 4-byte id, not as a pointer; with the 16-byte hash the pair takes
    // 20 bytes.
    EXPECT_EQ(4, pair.Children().GetNode()->m_ByteSize);
    EXPECT_EQ(20, pair.GetNode()->m_ByteSize);
    const TypeTreeIterator scriptPair = Child(Child(Child(tree.Root(), "scriptHashes"), "Array"), "data");
    EXPECT_EQ(32, scriptPair.GetNode()->m_ByteSize);
}

TEST_F(BuildSettingsTest, StoredClassIdsNamingNoClassReadAsNone)
{
    m_Settings->m_RuntimeClassHashes.push_back(BuildSettings::ClassHash(BuildSettings::GetTypeStatic(), Hash128(3, 4)));
    std::vector<uint8_t> bytes = Write(*m_Settings);
    // From the end: the empty graphics list, the empty script hashes, the hash, the class id.
    const size_t count = bytes.size() - 4 - 4 - 16 - 4 - 4;
    // Proves the offset before it is used: the trailing parts add up to 32 bytes, so the entry
    // count must be found there, and the class id 4 bytes further on.
    ASSERT_EQ(1, bytes[count]);
    const int32_t unknown = 0x7FFFFFF0;
    std::memcpy(&bytes[count + 4], &unknown, 4);
    ASSERT_TRUE(Read(bytes, Copy()));
    // The entry is kept with a null class, not dropped, so the list still has one element.
    ASSERT_EQ(1u, Copy().m_RuntimeClassHashes.size());
    EXPECT_EQ(nullptr, Copy().m_RuntimeClassHashes[0].first);
    // And a null class is written back as -1.
    const std::vector<uint8_t> written = Write(Copy());
    int32_t storedId = 0;
    std::memcpy(&storedId, &written[count + 4], 4);
    EXPECT_EQ(-1, storedId);
}

TEST_F(BuildSettingsTest, SettingsOfAnOlderEngineFailTheLoadWithoutEndingTheProcess)
{
    struct Case
    {
        const char* version;
        bool accepted;
    };
    // The limit lies between 1.0.0a1 and 1.0.0: an alpha counts as older than its release, while
    // the suffix p2 does not. Text that is no version is refused like an old one.
    const Case cases[] = {
        {"0.9.9", false}, {"1.0.0a1", false}, {"1.0.0", true}, {"1.0.0p2", true}, {"5.6.3f1", true}, {"garbage", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.version);
        m_Settings->m_Version = c.version;
        const std::vector<uint8_t> bytes = Write(*m_Settings);
        const TypeTree tree = Tree(*m_Settings);
        // Both routes read into the same copy in turn, so the cases also show that a good read
        // clears the error a refused one left: 1.0.0 follows 1.0.0a1.
        for (int checked = 0; checked < 2; ++checked)
        {
            SCOPED_TRACE(checked ? "checked read" : "streamed read");
            ConsoleCapture console;
            if (checked)
                ASSERT_TRUE(CheckedRead(bytes, tree, Copy()));
            else
                ASSERT_TRUE(Read(bytes, Copy()));
            // An old version does not make the read itself fail: it returns true, and the refusal
            // shows in the load error and on the console.
            EXPECT_EQ(!c.accepted, Copy().HasLoadError());
            EXPECT_EQ(c.accepted ? "" : "Incompatible build settings.", std::string(Copy().GetLoadError().c_str()));
            EXPECT_EQ(!c.accepted, console.Text().find("Incompatible build settings.") != std::string::npos)
                << console.Text();
            // The rest of the record is still read.
            EXPECT_STREQ(c.version, Copy().m_Version.c_str());
        }
    }
}
} // namespace
