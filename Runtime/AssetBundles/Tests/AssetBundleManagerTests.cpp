/*
 * Checks the bundle manager's preload closure, load order, registration, operation objects and
 * scene lookup, plus the free path helpers. The in-memory tests build small bundles, register them
 * in the fixture's own manager and compare the ids that come back; plain numbers serve as asset
 * ids and need no object behind them. The file-backed fixture instead writes objects to a
 * temporary folder, deletes them from memory and loads the bundle back, so that sorting works on
 * ids whose objects are not loaded. Teardown takes bundles out of the manager before the base
 * fixture's own teardown runs.
 */
#include "Runtime/AssetBundles/AssetBundleManager.h"

#include "Runtime/AssetBundles/AssetBundle.h"
#include "Runtime/AssetBundles/Tests/AssetBundleTestSupport.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/NamedObject.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

namespace AssetBundleOrderTest
{
// A stand-in of the script layer's script asset: the manager knows scripts by this class name.
class MonoScript : public NamedObject
{
    VIREL_DECLARE_OBJECT_CLASS(MonoScript, NamedObject)
    VIREL_DECLARE_SERIALIZE(MonoScript)
    static constexpr int32_t kPersistentTypeID = 115;
    MonoScript(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    // Stores nothing beyond the base class, since the sort cares about the class of the object and
    // not its contents.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer) { Super::Transfer(transfer); }
};
VIREL_IMPLEMENT_OBJECT_CLASS(MonoScript, "", MonoScript::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(MonoScript)

void RegisterMonoScript(TypeRegistry& registry)
{
    MonoScript::RegisterClassType(registry);
}
} // namespace AssetBundleOrderTest

namespace
{
// Copies into a std::vector so that EXPECT_EQ can compare with a literal list and print both sides
// on failure.
std::vector<int32_t> Ids(const dynamic_array<int32_t>& ids)
{
    return std::vector<int32_t>(ids.begin(), ids.end());
}

dynamic_array<int32_t> List(std::initializer_list<int32_t> ids)
{
    dynamic_array<int32_t> list;
    for (int32_t id : ids)
        list.push_back(id);
    return list;
}

AssetBundleManager::NameList Names(std::initializer_list<const char*> names)
{
    AssetBundleManager::NameList list;
    for (const char* name : names)
        list.push_back(InternedString(name, kMemString));
    return list;
}

class FinishedOperation : public AssetBundleOperation
{
public:
    // Set to false to play an operation still in progress, whose objects must not be collected.
    bool done = true;
    bool IsDone() const override { return done; }
};

class AssetBundleManagerTest : public AssetBundleFixture
{
protected:
    void TearDown() override
    {
        // The manager does not own its bundles, so they leave it before the base teardown. The
        // loop also passes bundles that were refused or already unregistered, which
        // UnregisterAssetBundle therefore has to accept.
        for (AssetBundle* bundle : m_Bundles)
            m_Manager.UnregisterAssetBundle(bundle);
        AssetBundleFixture::TearDown();
    }
    // Separate from the process-wide instance, so registrations made here never show up in
    // GetAssetBundleManager().
    AssetBundleManager m_Manager;
};

// The manager over objects in real files, written by the engine's object writer into a folder of
// the test's own and read back through the persistent manager.
class AssetBundleFileOrderTest : public AssetBundleManagerTest
{
protected:
    void SetUp() override
    {
        CreateFileSystem();
        CreateAsyncReadManager();
        AssetBundleManagerTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(AssetBundleOrderTest::MonoScript::kPersistentTypeID,
                                                                  &AssetBundleOrderTest::RegisterMonoScript));
        ASSERT_TRUE(m_Folder.Create("bundles"));
        GetPersistentManager().SetDataFolder(m_Folder.Path().c_str());
    }
    void TearDown() override
    {
        // Runs before the base teardown, so a bundle handed over to m_Bundles must first be taken
        // out of m_Written; otherwise it would be deleted while still registered.
        for (int32_t id : m_Written)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
        AssetBundleManagerTest::TearDown();
        DestroyAsyncReadManager();
        DestroyFileSystem();
    }

    // The first request for a path also fixes its file index, so the order of these calls decides
    // how files sort against each other.
    int32_t IdOf(const std::string& path, int64_t localId)
    {
        return GetPersistentManager().InstanceIdFromPathAndLocalId(path.c_str(), localId);
    }
    // Creates the object under the id that belongs to this path and local id, so references to it
    // made earlier through IdOf point at the same object.
    template <typename T> T* Make(const std::string& path, int64_t localId)
    {
        T* object = Object::Produce<T>(IdOf(path, localId));
        EXPECT_NE(nullptr, object);
        m_Written.push_back(object->GetInstanceID());
        return object;
    }
    // Serializes in memory first, then puts the bytes on disk. It returns void because the ASSERT
    // macros return from the function they stand in.
    void Write(const std::string& path, const std::vector<ObjectWriteEntry>& entries)
    {
        dynamic_array<uint8_t> bytes(kMemTempAlloc);
        ASSERT_TRUE(
            WriteObjectsToSerializedFile(path.c_str(), entries.data(), entries.size(), ObjectWritingOptions(), bytes));
        // Binary mode keeps the bytes as they are on platforms that translate line ends in text
        // mode.
        FILE* stream = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, stream) << path;
        EXPECT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), stream));
        std::fclose(stream);
    }
    // Deletes the written objects from memory: from now on only their files know them.
    void ForgetWrittenObjects()
    {
        // The ids stay in m_Written, so TearDown also deletes any of these objects that were
        // loaded again in between.
        for (int32_t id : m_Written)
            if (Object* object = Object::IDToPointer(id))
                Object::Delete(object);
    }

    ScopedTempDirectory m_Folder;
    std::vector<int32_t> m_Written;
};

TEST_F(AssetBundleFileOrderTest, ObjectsReadFromFilesLoadScriptsFirstThenByFileAndLocalId)
{
    // Two files; the second's ids are asked for first, so the file indices run against the
    // order of their names. "level" (in first) preloads objects of both files and a script.
    using AssetBundleOrderTest::MonoScript;
    const std::string second = m_Folder.PathOf("second");
    const std::string first = m_Folder.PathOf("first");
    const int32_t secondAsset = IdOf(second, 9);
    const int32_t secondScript = IdOf(second, 4);
    const int32_t level = IdOf(first, 1);
    const int32_t firstScript = IdOf(first, 8);
    const int32_t firstAsset = IdOf(first, 3);

    // Same path and local id as level above, so this object is the one LoadObject(level) later
    // reads back.
    AssetBundle* bundle = Make<AssetBundle>(first, 1);
    bundle->m_AssetBundleName.Create("level", kMemString);
    // The run is deliberately out of load order and names the asset itself, which must still come
    // out only once.
    AddAsset(*bundle, "Assets/a", firstAsset, {secondAsset, firstScript, secondScript, firstAsset});
    bundle->RebuildLookups();
    Write(first, {{1, bundle}, {3, Make<AssetBundle>(first, 3)}, {8, Make<MonoScript>(first, 8)}});
    Write(second, {{4, Make<MonoScript>(second, 4)}, {9, Make<AssetBundle>(second, 9)}});
    ForgetWrittenObjects();
    // Proves that the load below has to go to the file and cannot return the object just written.
    ASSERT_EQ(nullptr, Object::IDToPointer(level));

    // The bundle as the player meets it: read from its file, its lookups rebuilt by the read.
    AssetBundle* loaded = dynamic_cast<AssetBundle*>(GetPersistentManager().LoadObject(level));
    ASSERT_NE(nullptr, loaded);
    EXPECT_STREQ("level", loaded->m_AssetBundleName.c_str());
    // The run keeps its written order in the table; sorting happens only when a preload set is
    // collected.
    ASSERT_EQ(4u, loaded->m_PreloadTable.size());
    EXPECT_EQ(secondScript, loaded->m_PreloadTable[2].GetInstanceID());
    // The fixture unregisters and deletes it.
    m_Written.erase(std::remove(m_Written.begin(), m_Written.end(), level), m_Written.end());
    m_Bundles.push_back(loaded);
    ASSERT_TRUE(m_Manager.RegisterAssetBundle(loaded));

    // An object no file holds (made now) counts as file -1, ahead of every file.
    AssetBundle& unsaved = MakeBundle("unsaved");
    dynamic_array<int32_t> ids = List({firstAsset, unsaved.GetInstanceID()});
    // firstAsset is not in memory, so its run is followed and two ids grow to five. Scripts lead,
    // second's before first's because of the file indices; then come unsaved at file -1,
    // secondAsset and firstAsset.
    m_Manager.CollectAndSortPreloadSet(nullptr, Names({"level"}), ids, false, false);
    EXPECT_EQ((std::vector<int32_t>{secondScript, firstScript, unsaved.GetInstanceID(), secondAsset, firstAsset}),
              Ids(ids));

    dynamic_array<int32_t> scripts = List({firstAsset});
    // Here the bundle is passed directly and no name is needed. The closure again holds both
    // assets and both scripts, and onlyScripts leaves the two scripts.
    m_Manager.CollectAndSortPreloadSet(loaded, Names({}), scripts, true, false);
    EXPECT_EQ((std::vector<int32_t>{secondScript, firstScript}), Ids(scripts));
}

TEST_F(AssetBundleManagerTest, TheRuntimeRecordMakesTheOneManager)
{
    ASSERT_NE(nullptr, GetAssetBundleManager());
    dynamic_array<int32_t> ids = List({30, 10, 20, 10});
    GetAssetBundleManager()->CollectAndSortPreloadSet(nullptr, Names({"nothing"}), ids, false, false);
    // Nothing registered: the input, once each; no file backs them, so the sort keeps them all.
    std::vector<int32_t> sorted = Ids(ids);
    // The order among ids without a file is not part of the expectation, so the result is sorted
    // before comparing.
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ((std::vector<int32_t>{10, 20, 30}), sorted);
    dynamic_array<int32_t> scripts = List({30, 10});
    // Nothing identifies 30 or 10 as a script, so both are dropped.
    GetAssetBundleManager()->CollectAndSortPreloadSet(nullptr, Names({}), scripts, true, false);
    EXPECT_TRUE(scripts.empty());
}

TEST_F(AssetBundleManagerTest, PreloadClosureFollowsRunsThroughBundlesAndTheirDependencies)
{
    // scene -> 100 in "level" (run 101, 102); 102 in "shared" (run 200); 200 in "textures",
    // reached only through shared's dependencies (run 300, 100: already seen).
    AssetBundle& level = MakeBundle("level");
    AddAsset(level, "Assets/a", 100, {101, 102});
    level.m_Dependencies.push_back(InternedString("shared", kMemString));
    AssetBundle& shared = MakeBundle("shared");
    AddAsset(shared, "Assets/b", 102, {200});
    shared.m_Dependencies.push_back(InternedString("textures", kMemString));
    AssetBundle& textures = MakeBundle("textures");
    AddAsset(textures, "Assets/c", 200, {300, 100});
    for (AssetBundle* bundle : m_Bundles)
    {
        bundle->RebuildLookups();
        ASSERT_TRUE(m_Manager.RegisterAssetBundle(bundle));
    }

    // 5 is in no bundle and has to survive as an input id; the unregistered name "missing" has to
    // be skipped without ending the search.
    dynamic_array<int32_t> ids = List({100, 5});
    // Only level is named. 102 is found through level's dependencies and 200 through shared's, so
    // each bundle's own list must apply to its run. The second 100 ends the cycle.
    m_Manager.CollectPreloadClosure(nullptr, Names({"missing", "level"}), ids, false);
    EXPECT_EQ((std::vector<int32_t>{5, 100, 101, 102, 200, 300}), Ids(ids));

    // Without the dependency names only the ids themselves come back.
    dynamic_array<int32_t> alone = List({100});
    // All three bundles are still registered, but registration alone does not put a bundle into
    // the search.
    m_Manager.CollectPreloadClosure(nullptr, Names({}), alone, false);
    EXPECT_EQ((std::vector<int32_t>{100}), Ids(alone));

    dynamic_array<int32_t> run;
    // level merely preloads 102 and does not hold it as an asset, so the search passes on to
    // shared.
    EXPECT_EQ(&shared, m_Manager.FindPreloadBundle(102, nullptr, Names({"level", "shared"}), run, false));
    EXPECT_EQ((std::vector<int32_t>{200}), Ids(run));
    // A miss leaves run as the previous call filled it, which the next check relies on.
    EXPECT_EQ(nullptr, m_Manager.FindPreloadBundle(999, &level, Names({"shared"}), run, false));
    EXPECT_EQ((std::vector<int32_t>{200}), Ids(run));
}

TEST_F(AssetBundleManagerTest, LoadedObjectsAreKeptButNotFollowed)
{
    AssetBundle& level = MakeBundle("level");
    // The bundle's own id serves as the asset because its object is certainly in memory; 101 would
    // appear in the result if the run were followed.
    AddAsset(level, "Assets/a", level.GetInstanceID(), {101});
    level.RebuildLookups();
    ASSERT_TRUE(m_Manager.RegisterAssetBundle(&level));
    dynamic_array<int32_t> ids = List({level.GetInstanceID()});
    m_Manager.CollectPreloadClosure(nullptr, Names({"level"}), ids, false);
    EXPECT_EQ((std::vector<int32_t>{level.GetInstanceID()}), Ids(ids));
}

TEST_F(AssetBundleManagerTest, RegistrationKeepsNamesSortedAndRefusesTwins)
{
    AssetBundle& b = MakeBundle("b");
    AssetBundle& a = MakeBundle("a");
    AssetBundle& twin = MakeBundle("b");
    AddAsset(a, "Assets/x", 1, {2});
    a.RebuildLookups();
    // b goes in before a, so a has to be inserted ahead of it for the lookup by name to keep
    // working.
    EXPECT_TRUE(m_Manager.RegisterAssetBundle(&b));
    EXPECT_TRUE(m_Manager.RegisterAssetBundle(&a));
    EXPECT_FALSE(m_Manager.RegisterAssetBundle(&twin));
    EXPECT_FALSE(m_Manager.RegisterAssetBundle(nullptr));
    dynamic_array<int32_t> run;
    EXPECT_EQ(&a, m_Manager.FindPreloadBundle(1, nullptr, Names({"b", "a"}), run, false));
    m_Manager.UnregisterAssetBundle(&a);
    // The object a still exists, but its name no longer leads to it.
    EXPECT_EQ(nullptr, m_Manager.FindPreloadBundle(1, nullptr, Names({"b", "a"}), run, false));
}

TEST_F(AssetBundleManagerTest, OperationObjectsComeFromFinishedOperationsOnly)
{
    // The 1 already present shows that collected ids are added to the caller's list, not put in
    // its place.
    dynamic_array<int32_t> output = List({1});
    m_Manager.CollectOperationObjects(output);
    EXPECT_EQ((std::vector<int32_t>{1}), Ids(output));

    FinishedOperation finished;
    // 3 is in both lists and comes out once; 50 stays out because its operation is not done.
    finished.m_LoadedAssets = List({9, 3});
    finished.m_LoadedDependencies = List({3, 7});
    FinishedOperation running;
    running.done = false;
    running.m_LoadedAssets = List({50});
    m_Manager.RegisterOperation(&finished);
    m_Manager.RegisterOperation(&running);
    m_Manager.CollectOperationObjects(output);
    EXPECT_EQ((std::vector<int32_t>{1, 3, 7, 9}), Ids(output));
    // Both operations live on this function's stack while the manager outlives it, so they must be
    // unregistered before the scope ends.
    m_Manager.UnregisterOperation(&finished);
    m_Manager.UnregisterOperation(&running);
}

TEST_F(AssetBundleManagerTest, ScenesAreFoundOnlyInBundlesWithAnArchive)
{
    // A marker value, so that a failed lookup that still wrote to its outputs would be noticed.
    core::string full("untouched");
    core::string archive("untouched");
    for (const char* path : {"Level2", "Assets/Scenes/Level2.virel", "scenes/level2"})
    {
        EXPECT_FALSE(m_Manager.ResolveScenePath(core::string(path), full, archive)) << path;
        EXPECT_STREQ("untouched", full.c_str());
        EXPECT_STREQ("untouched", archive.c_str());
    }
    // A scene bundle read without an archive storage provides no scene data.
    AssetBundle& scenes = MakeBundle("scenes");
    AddAsset(scenes, "Assets/Scenes/Level2.virel", 0);
    // Set before registering, since scene paths are entered into the lookup at registration.
    scenes.m_IsStreamedSceneAssetBundle = true;
    ASSERT_TRUE(m_Manager.RegisterAssetBundle(&scenes));
    EXPECT_FALSE(m_Manager.ResolveScenePath(core::string("Level2"), full, archive));
    EXPECT_FALSE(m_Manager.ResolveScenePath(core::string("Scenes/Level2"), full, archive));
    EXPECT_STREQ("untouched", full.c_str());
}

TEST(AssetBundlePathTest, ArchiveDirectoryNamesAndMountPaths)
{
    const struct
    {
        const char* entry;
        // An empty string means that the entry name has no directory of its own.
        const char* directory;
    } cases[] = {
        {"CAB-4f2a", "CAB-4f2a/"},
        {"cab-4f2a", ""},
        {"CustomAssetBundle-1", "CustomAssetBundle-1/"},
        {"BuildPlayer-Menu", "BuildPlayer-Menu/"},
        {"BuildPlayer-Level2.sharedAssets", "BuildPlayer-Level2/"},
        {"level0", ""},
    };
    for (const auto& c : cases)
        EXPECT_STREQ(c.directory, GetArchiveDirectoryName(core::string(c.entry)).c_str()) << c.entry;
    EXPECT_STREQ("archive:/BuildPlayer-Level2/",
                 GetArchiveMountPath(core::string("BuildPlayer-Level2.sharedAssets")).c_str());
}

TEST(AssetBundlePathTest, BeginsWithPathNoCaseStopsAtPathBoundaries)
{
    // "AssetsX/y" fails because X follows the prefix where a separator should be, and "Assets"
    // fails against "Assets/" because the path is shorter. With "Assets/" the prefix itself ends
    // at the boundary.
    const struct
    {
        const char* path;
        const char* prefix;
        bool begins;
    } cases[] = {
        {"assets/x", "Assets", true}, {"AssetsX/y", "Assets", false}, {"Assets", "Assets/", false},
        {"Assets", "Assets", true},   {"anything", "", true},         {"ASSETS/x", "Assets/", true},
        {"Asset", "Assets", false},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.begins, BeginsWithPathNoCase(core::string(c.path), core::string(c.prefix)))
            << c.path << " / " << c.prefix;
    EXPECT_STREQ("Assets/Scenes/Level2.virel", CompleteScenePath(core::string("Scenes/Level2")).c_str());
    // Both parts are recognised in any case, so nothing is added and the original spelling stays.
    EXPECT_STREQ("assets/a.VIREL", CompleteScenePath(core::string("assets/a.VIREL")).c_str());
}
} // namespace
