/*
 * Exercises path lookup and dependency walking in ResourceManager, the stored form of PreloadData,
 * and name lookup in BuiltinResourceTable. The two fixtures record the objects they make and
 * delete them in TearDown, while the plain TEST cases clean up for themselves. Stored forms are
 * checked by passing the output of Write to Read or CheckedRead, and by comparing it with bytes
 * written out by hand. Dependency records are appended in any order, so the tests sort them before
 * they walk or preload. Tests that need ids for objects in a file create the persistent manager
 * first and destroy it last.
 */
#include "Runtime/Player/ResourceManager.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectWriting.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/PreloadData.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/MonoScript.h"
#include "Runtime/ScriptComponents/TextAsset.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

// Gives each test a fresh manager held only by the fixture. It is not in the global manager table
// unless the test puts it there.
class ResourceManagerTest : public ::testing::Test
{
protected:
    void SetUp() override { m_Manager = Keep(Object::Produce<ResourceManager>()); }
    void TearDown() override
    {
        for (Object* object : m_Made)
        {
            if (Object::IDToPointer(object->GetInstanceID()) == object)
                Object::Delete(object);
        }
    }
    // Hands the object back after recording it, so that making and keeping fit in one expression.
    // Objects made without it must be deleted by the test itself.
    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object);
        return object;
    }
    // A named asset, kept for the test.
    template <typename T> T* Asset(const char* name)
    {
        T* asset = Keep(Object::Produce<T>());
        asset->SetName(name);
        return asset;
    }
    // Appends one record in call order and does not sort. Walk sorts before it starts, and the
    // round-trip test depends on the records still being unsorted when they are written.
    void Depends(Object* asset, std::initializer_list<Object*> dependencies)
    {
        ResourceManager::Dependency record;
        record.m_Object = PPtr<Object>(asset);
        for (Object* dependency : dependencies)
            record.m_Dependencies.push_back(PPtr<Object>(dependency));
        m_Manager->m_DependentAssets.push_back(record);
    }
    // The names of the objects the walk hands out, in order.
    std::vector<std::string> Walk(Object* asset)
    {
        // Depends leaves the records in call order, so they are sorted here before each walk.
        // Sorting again on a second call for the same manager changes nothing in the result.
        m_Manager->SortDependentAssets();
        std::vector<std::string> loaded;
        // The callback captures nothing and reaches the result vector through userData, so the
        // pointer passed last must be of exactly the type that the cast inside names.
        m_Manager->WalkDependencies(
            asset->GetInstanceID(),
            [](int32_t id, void* userData)
            {
                Object* object = Object::IDToPointer(id);
                // An id without a live object is logged as a question mark, so a missing object
                // shows up as a wrong name in the comparison instead of a null dereference.
                static_cast<std::vector<std::string>*>(userData)->push_back(object != nullptr ? object->GetName()
                                                                                              : "?");
            },
            &loaded);
        return loaded;
    }
    // The range is a pair of iterators with the second one excluded, so a path that is not found
    // gives an empty vector.
    std::vector<std::string> Names(const ResourceManager::Range& range)
    {
        std::vector<std::string> names;
        for (auto it = range.first; it != range.second; ++it)
        {
            Object* object = it->second;
            names.push_back(object != nullptr ? object->GetName() : "?");
        }
        return names;
    }

    ResourceManager* m_Manager = nullptr;
    std::vector<Object*> m_Made;
};
} // namespace

TEST_F(ResourceManagerTest, IsTheGlobalManagerOfSlotTwelve)
{
    const TypeRecord* type = GetTypeRegistry()->FindByPersistentId(147);
    ASSERT_NE(nullptr, type);
    EXPECT_STREQ("ResourceManager", type->className);
    EXPECT_TRUE(type->IsDerivedFrom(GlobalGameManager::GetTypeStatic()));
    EXPECT_EQ(type, GetExpectedManagerType(ManagerContext::kResourceManager));
    // Making a manager does not fill the slot; the getter returns null until the table is set
    // below.
    EXPECT_EQ(nullptr, GetResourceManager());
    SetManagerInTable(ManagerContext::kResourceManager, m_Manager);
    EXPECT_EQ(m_Manager, GetResourceManager());
    // The slot is emptied again because TearDown deletes the manager, and the table would
    // otherwise keep a pointer to a deleted object.
    SetManagerInTable(ManagerContext::kResourceManager, nullptr);
}

TEST_F(ResourceManagerTest, PathsAreFoundInAnyCaseAndSharedPathsKeepTheirOrder)
{
    TextAsset* texture = Asset<TextAsset>("texture");
    TextAsset* sprite = Asset<TextAsset>("sprite");
    TextAsset* item = Asset<TextAsset>("item");
    m_Manager->m_Container.insert({core::string("textures/ball"), PPtr<Object>(texture)});
    m_Manager->m_Container.insert({core::string("folder/item"), PPtr<Object>(item)});
    // The same path goes in a second time, with another key between the two. Both entries must
    // stay, and the lookup must give texture before sprite, which is the order of insertion.
    m_Manager->m_Container.insert({core::string("textures/ball"), PPtr<Object>(sprite)});
    // Case is ignored but the whole path must match: the bare folder "textures" and the path with
    // a trailing slash find nothing, and neither does an empty path.
    const std::pair<const char*, std::vector<std::string>> rows[] = {
        {"textures/ball", {"texture", "sprite"}},
        {"Textures/BALL", {"texture", "sprite"}},
        {"FOLDER/Item", {"item"}},
        {"textures", {}},
        {"textures/ball/", {}},
        {"", {}},
    };
    for (const auto& row : rows)
        EXPECT_EQ(row.second, Names(m_Manager->FindByPath(core::string(row.first)))) << row.first;
}

TEST_F(ResourceManagerTest, DependenciesLoadScriptsFirstThenEachBeforeWhatNamesIt)
{
    struct Row
    {
        const char* name;
        std::vector<std::string> expected;
    };
    TextAsset* asset = Asset<TextAsset>("asset");
    TextAsset* texture = Asset<TextAsset>("texture");
    TextAsset* material = Asset<TextAsset>("material");
    TextAsset* shader = Asset<TextAsset>("shader");
    MonoScript* first = Asset<MonoScript>("firstScript");
    MonoScript* second = Asset<MonoScript>("secondScript");
    // asset -> firstScript, texture, material; material -> shader, secondScript; shader -> asset.
    Depends(asset, {first, texture, material});
    Depends(material, {shader, second});
    Depends(shader, {asset});
    // Scripts come out in a first pass: firstScript, then secondScript. The second pass goes depth
    // first and hands out a dependency before descending into it, scripts included: firstScript,
    // texture, material, then shader below material, asset below shader, and last secondScript.
    // The starting asset appears only because shader names it, and it is not entered again.
    EXPECT_EQ((std::vector<std::string>{"firstScript", "secondScript", "firstScript", "texture", "material", "shader",
                                        "asset", "secondScript"}),
              Walk(asset));
    // A cycle is walked once per pass, from wherever it is entered.
    EXPECT_EQ((std::vector<std::string>{"firstScript", "secondScript", "shader", "asset", "firstScript", "texture",
                                        "material", "secondScript"}),
              Walk(material));
    // An asset without a record loads nothing.
    EXPECT_TRUE(Walk(texture).empty());
}

TEST_F(ResourceManagerTest, ALongDependencyChainIsWalkedWithoutRecursion)
{
    // A walk that called itself once per level would need 100000 nested calls here, enough to
    // threaten the stack.
    const int kLength = 100000;
    std::vector<int32_t> ids;
    // The loop makes one id more than there are records, since record i names id i + 1. No objects
    // are made; the references are built from the bare ids.
    for (int i = 0; i <= kLength; ++i)
        ids.push_back(Object::NewInstanceId());
    for (int i = 0; i < kLength; ++i)
    {
        ResourceManager::Dependency record;
        record.m_Object = PPtr<Object>(ids[i]);
        record.m_Dependencies.push_back(PPtr<Object>(ids[i + 1]));
        m_Manager->m_DependentAssets.push_back(record);
    }
    m_Manager->SortDependentAssets();
    // The callback only counts and never looks an id up. The starting id is not handed out, so the
    // 100001 ids give 100000 calls.
    int loads = 0;
    m_Manager->WalkDependencies(
        ids[0], [](int32_t, void* count) { ++*static_cast<int*>(count); }, &loads);
    EXPECT_EQ(kLength, loads);
}

TEST_F(ResourceManagerTest, StoredFormRoundTripsAndSortsTheRecords)
{
    TextAsset* a = Asset<TextAsset>("a");
    TextAsset* b = Asset<TextAsset>("b");
    // The paths go in out of order and x/b goes in twice. After reading, x/a must come first, and
    // the two x/b entries must keep b before a.
    m_Manager->m_Container.insert({core::string("x/b"), PPtr<Object>(b)});
    m_Manager->m_Container.insert({core::string("x/a"), PPtr<Object>(a)});
    m_Manager->m_Container.insert({core::string("x/b"), PPtr<Object>(a)});
    // Stored unsorted, as a file may hold them: the ids of a and b are negative, b's lower.
    Depends(a, {b});
    // The doubled reference to a is deliberate: repeats must survive, and the remap count at the
    // end of the test relies on both.
    Depends(b, {a, a});
    const std::vector<uint8_t> bytes = Write(*m_Manager);
    // Shared by both kinds of read, so that they are held to the same result. It compares instance
    // ids, which the copies have in common with the original because all of them refer to the same
    // live objects.
    auto check = [&](ResourceManager& copy)
    {
        std::vector<std::pair<std::string, int32_t>> entries;
        for (const auto& entry : copy.m_Container)
            entries.push_back({entry.first.c_str(), entry.second.GetInstanceID()});
        EXPECT_EQ((std::vector<std::pair<std::string, int32_t>>{
                      {"x/a", a->GetInstanceID()}, {"x/b", b->GetInstanceID()}, {"x/b", a->GetInstanceID()}}),
                  entries);
        ASSERT_EQ(2u, copy.m_DependentAssets.size());
        // Reading must leave the records sorted by the asset's instance id, although they were
        // appended unsorted.
        EXPECT_LT(copy.m_DependentAssets[0].m_Object.GetInstanceID(),
                  copy.m_DependentAssets[1].m_Object.GetInstanceID());
        // Picks out a's record by its reference, so the checks below do not depend on which of the
        // two ids is lower.
        const ResourceManager::Dependency& ofA =
            copy.m_DependentAssets[copy.m_DependentAssets[0].m_Object == PPtr<Object>(a) ? 0 : 1];
        ASSERT_EQ(1u, ofA.m_Dependencies.size());
        EXPECT_EQ(b->GetInstanceID(), ofA.m_Dependencies[0].GetInstanceID());
    };
    {
        SCOPED_TRACE("streamed read");
        ResourceManager* copy = Keep(Object::Produce<ResourceManager>());
        // Reading clears what was there.
        copy->m_Container.insert({core::string("stale"), PPtr<Object>(a)});
        ASSERT_TRUE(Read(bytes, *copy));
        check(*copy);
    }
    {
        SCOPED_TRACE("checked read");
        ResourceManager* copy = Keep(Object::Produce<ResourceManager>());
        // This read also takes the type tree of the writing object, so the data is matched against
        // a described layout instead of being streamed straight in.
        ASSERT_TRUE(CheckedRead(bytes, Tree(*m_Manager), *copy));
        check(*copy);
    }
    // The remap rewrites the container's and both records' references.
    MapReferences functor;
    // Only a has an entry in the table, so the value 1000 marks exactly the references that
    // pointed to a.
    functor.table[a->GetInstanceID()] = 1000;
    Remap(*m_Manager, functor);
    EXPECT_EQ(1000, m_Manager->FindByPath(core::string("x/a")).first->second.GetInstanceID());
    // Each comparison adds zero or one. The asset of a's record gives one and the two dependencies
    // of b's record give two, three in all; the container's references are not counted here.
    int rewritten = 0;
    for (const ResourceManager::Dependency& record : m_Manager->m_DependentAssets)
    {
        rewritten += record.m_Object.GetInstanceID() == 1000;
        for (const PPtr<Object>& dependency : record.m_Dependencies)
            rewritten += dependency.GetInstanceID() == 1000;
    }
    EXPECT_EQ(3, rewritten);
}

TEST_F(ResourceManagerTest, StoredBytesAndTypeTreeFollowTheStoredLayout)
{
    m_Manager->m_Container.insert({core::string("abcde"), PPtr<Object>(7)});
    ResourceManager::Dependency record;
    record.m_Object = PPtr<Object>(9);
    record.m_Dependencies.push_back(PPtr<Object>(11));
    m_Manager->m_DependentAssets.push_back(record);
    // Counts and string lengths take four bytes, low byte first. The five characters of the path
    // are followed by three zero bytes to reach a multiple of four. A reference takes twelve
    // bytes, beginning with its number. The whole is 16 + 12 + 16 + 4 + 12 = 60 bytes.
    const uint8_t expected[] = {
        1,  0, 0, 0, 5, 0, 0, 0, 'a', 'b', 'c', 'd', 'e', 0, 0, 0, // one entry: the path, padded
        7,  0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,                 // its reference
        1,  0, 0, 0, 9, 0, 0, 0, 0,   0,   0,   0,   0,   0, 0, 0, // one record: the asset
        1,  0, 0, 0,                                               // one dependency
        11, 0, 0, 0, 0, 0, 0, 0, 0,   0,   0,   0,
    };
    EXPECT_EQ(std::vector<uint8_t>(expected, expected + sizeof(expected)), Write(*m_Manager));

    const TypeTree tree = Tree(*m_Manager);
    EXPECT_STREQ("ResourceManager", tree.Root().Type());
    EXPECT_EQ((std::vector<std::string>{"m_Container:map", "m_DependentAssets:vector"}), RootFields(tree));
    // A container is described by an Array node whose data child stands for one element, so three
    // steps lead from the root to the pair.
    const TypeTreeIterator pair = Child(Child(Child(tree.Root(), "m_Container"), "Array"), "data");
    EXPECT_STREQ("pair", pair.Type());
    EXPECT_STREQ("string", Child(pair, "first").Type());
    EXPECT_STREQ("PPtr<Object>", Child(pair, "second").Type());
    const TypeTreeIterator dependency = Child(Child(Child(tree.Root(), "m_DependentAssets"), "Array"), "data");
    EXPECT_STREQ("ResourceManager_Dependency", dependency.Type());
    EXPECT_STREQ("PPtr<Object>", Child(dependency, "m_Object").Type());
    EXPECT_STREQ("vector", Child(dependency, "m_Dependencies").Type());
}

TEST_F(ResourceManagerTest, PreloadingLoadsTheDependenciesFromTheirFile)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("resources"));
    CreatePersistentManager();
    GetPersistentManager().SetDataFolder(folder.Path().c_str());
    const std::string path = folder.PathOf("sharedassets0.assets");
    // Gives the instance id that the persistent manager assigns to a local id in this file. The
    // same path and local id must give the same id throughout the test, as the objects, the
    // records and the final checks all go through it.
    auto id = [&](int64_t localId)
    { return GetPersistentManager().InstanceIdFromPathAndLocalId(path.c_str(), localId); };
    std::vector<ObjectWriteEntry> entries;
    for (int64_t localId : {1, 2, 3})
    {
        // The object is made under the id that belongs to its place in the file, so loading from
        // the file later brings it back under that same id.
        TextAsset* asset = Object::Produce<TextAsset>(id(localId));
        asset->SetName(("asset" + std::to_string(localId)).c_str());
        entries.push_back({localId, asset});
    }
    dynamic_array<uint8_t> bytes(kMemTempAlloc);
    ASSERT_TRUE(
        WriteObjectsToSerializedFile(path.c_str(), entries.data(), entries.size(), ObjectWritingOptions(), bytes));
    // The originals are deleted so that nothing is in memory under these ids; an object found
    // after preloading must have come from the file.
    for (const ObjectWriteEntry& entry : entries)
        Object::Delete(entry.object);
    FILE* stream = std::fopen(path.c_str(), "wb");
    ASSERT_NE(nullptr, stream);
    ASSERT_EQ(bytes.size(), std::fwrite(bytes.data(), 1, bytes.size(), stream));
    // Closing flushes the buffered bytes to disk, which has to happen before the preload opens the
    // file by its path.
    std::fclose(stream);

    ResourceManager::Dependency record;
    record.m_Object = PPtr<Object>(id(1));
    record.m_Dependencies.push_back(PPtr<Object>(id(2)));
    record.m_Dependencies.push_back(PPtr<Object>(id(3)));
    m_Manager->m_DependentAssets.push_back(record);
    // The record was appended by hand, so the list is sorted before it is searched.
    m_Manager->SortDependentAssets();
    {
        // Captured in its own scope around the preload alone, which must write nothing to the
        // console.
        ConsoleCapture console;
        m_Manager->PreloadDependencies(id(1));
        EXPECT_EQ(0u, console.Writes().size()) << console.Text();
    }
    // Preloading brings in what the asset depends on, not the asset itself.
    EXPECT_EQ(nullptr, Object::IDToPointer(id(1)));
    for (int64_t localId : {2, 3})
    {
        Object* loaded = Object::IDToPointer(id(localId));
        ASSERT_NE(nullptr, loaded) << localId;
        EXPECT_EQ("asset" + std::to_string(localId), loaded->GetName());
        // These objects were made by the load and are not in the fixture's list, so they are
        // deleted here, while the persistent manager still exists.
        Object::Delete(loaded);
    }
    DestroyPersistentManager();
}

// Preload data, the list a scene's shared assets carry.

TEST(PreloadData, IsClassOneFiftyWithTwoStoredLists)
{
    // There is no fixture behind this test, so both objects it makes are deleted at its end.
    PreloadData* data = Object::Produce<PreloadData>();
    ASSERT_NE(nullptr, data);
    EXPECT_EQ(150, PreloadData::GetTypeStatic()->persistentTypeID);
    EXPECT_STREQ("PreloadData", data->GetClassName());
    EXPECT_TRUE(data->m_Assets.empty());
    EXPECT_TRUE(data->m_Dependencies.empty());
    // Empty lists: the empty name, then two zero counts.
    EXPECT_EQ((std::vector<uint8_t>(12, 0)), Write(*data));
    const TypeTree tree = Tree(*data);
    EXPECT_EQ((std::vector<std::string>{"m_Name:string", "m_Assets:vector", "m_Dependencies:vector"}),
              RootFields(tree));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_Assets")));
    EXPECT_TRUE(IsAligned(Child(tree.Root(), "m_Dependencies")));

    // With a name and both lists filled, the round trip can show a field that is lost or read in
    // the wrong order, which the all-zero bytes above cannot.
    data->SetName("pre");
    data->m_Assets.push_back(PPtr<Object>(4));
    data->m_Assets.push_back(PPtr<Object>(6));
    data->m_Dependencies.push_back(core::string("lanes"));
    const std::vector<uint8_t> bytes = Write(*data);
    PreloadData* copy = Object::Produce<PreloadData>();
    ASSERT_TRUE(Read(bytes, *copy));
    EXPECT_STREQ("pre", copy->GetName());
    ASSERT_EQ(2u, copy->m_Assets.size());
    EXPECT_EQ(4, copy->m_Assets[0].GetInstanceID());
    EXPECT_EQ(6, copy->m_Assets[1].GetInstanceID());
    ASSERT_EQ(1u, copy->m_Dependencies.size());
    EXPECT_STREQ("lanes", copy->m_Dependencies[0].c_str());
    // Only the asset list holds references.
    MapReferences functor;
    Remap(*copy, functor);
    EXPECT_EQ((std::vector<int32_t>{4, 6}), functor.visited);
    Object::Delete(copy);
    Object::Delete(data);
}

// The built-in resource table.

namespace
{
// Sets up a table that points at the built-in resource file, with a persistent manager behind it.
// The tests register names and make the objects themselves, so lookups find objects already in
// memory.
class BuiltinResourceTableTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager comes first because the ids of registered resources are the ones it gives
        // for a file path and a local id.
        CreatePersistentManager();
        m_Table.SetResourcePath(kBuiltinResourcesPath);
    }
    void TearDown() override
    {
        for (Object* object : m_Made)
        {
            if (Object::IDToPointer(object->GetInstanceID()) == object)
                Object::Delete(object);
        }
        // Destroyed after the objects, whose ids were handed out while it existed.
        DestroyPersistentManager();
    }
    // Registers the name for the class and makes its object as if it had been loaded.
    template <typename T> T* Add(const char* name)
    {
        // Register returns the instance id for the new entry and the object is made under that id,
        // which is how a later Find comes to return this very pointer. The local id is raised
        // before use, so the entries count up from 1 and equal names still get different ids.
        T* object = Object::Produce<T>(m_Table.Register(++m_LocalId, name, T::GetTypeStatic(), 0));
        m_Made.push_back(object);
        return object;
    }

    BuiltinResourceTable m_Table;
    std::vector<Object*> m_Made;
    int64_t m_LocalId = 0;
};
} // namespace

TEST_F(BuiltinResourceTableTest, OneNameServesEachOfItsClasses)
{
    TextAsset* text = Add<TextAsset>("Arial.ttf");
    MonoScript* script = Add<MonoScript>("Arial.ttf");
    ResourceManager* manager = Add<ResourceManager>("Arial.ttf");
    Add<TextAsset>("Cube.fbx");
    m_Table.SetReady(true);
    // Sorting follows the last Add in the tests that look names up, since Add registers entries in
    // call order.
    m_Table.Sort();
    ConsoleCapture console;
    // Three entries share one name, and the class asked for decides which object comes back. The
    // console must stay empty, so a match may not log a miss on the way.
    EXPECT_EQ(text, m_Table.Find(TextAsset::GetTypeStatic(), "Arial.ttf"));
    EXPECT_EQ(script, m_Table.Find(MonoScript::GetTypeStatic(), "Arial.ttf"));
    EXPECT_EQ(manager, m_Table.Find(ResourceManager::GetTypeStatic(), "Arial.ttf"));
    EXPECT_EQ(0u, console.Writes().size()) << console.Text();
}

TEST_F(BuiltinResourceTableTest, AbsentOrOtherClassIsLoggedAndNull)
{
    Add<TextAsset>("Cube.fbx");
    m_Table.SetReady(true);
    m_Table.Sort();
    const char* const kMessage = "The resource %s could not be loaded from the resource file!";
    // The first row has the right name with another class, the second a name that was not
    // registered.
    const std::pair<const TypeRecord*, const char*> rows[] = {
        {MonoScript::GetTypeStatic(), "Cube.fbx"},
        {TextAsset::GetTypeStatic(), "Sphere.fbx"},
        // The exact class is looked up, not a base of it.
        {NamedObject::GetTypeStatic(), "Cube.fbx"},
    };
    for (const auto& row : rows)
    {
        // A new capture for each row keeps the message of an earlier row from satisfying the check
        // of a later one.
        ConsoleCapture console;
        EXPECT_EQ(nullptr, m_Table.Find(row.first, row.second)) << row.second;
        char message[256];
        std::snprintf(message, sizeof(message), kMessage, row.second);
        EXPECT_TRUE(console.Contains(message)) << console.Text();
    }
}

TEST_F(BuiltinResourceTableTest, BeforeItIsReadyOnlySoftPsdIsLookedUp)
{
    TextAsset* cube = Add<TextAsset>("Cube.fbx");
    m_Table.Sort();
    {
        ConsoleCapture console;
        // The entry exists, yet the lookup gives null without a message while the table is not
        // ready. The same call succeeds at the end of the test, once the table is set ready.
        EXPECT_EQ(nullptr, m_Table.Find(TextAsset::GetTypeStatic(), "Cube.fbx"));
        EXPECT_EQ(0u, console.Writes().size()) << console.Text();
    }
    {
        ConsoleCapture console;
        // This name is searched for even now. It has not been registered yet, so the search misses
        // and logs, which tells it apart from the silent refusal above.
        EXPECT_EQ(nullptr, m_Table.Find(TextAsset::GetTypeStatic(), "Soft.psd"));
        EXPECT_TRUE(console.Contains("The resource Soft.psd could not be loaded from the resource file!"))
            << console.Text();
    }
    TextAsset* soft = Add<TextAsset>("Soft.psd");
    // The late entry is sorted in before the lookup. The table is still not ready at this point,
    // and Soft.psd must be found all the same.
    m_Table.Sort();
    EXPECT_EQ(soft, m_Table.Find(TextAsset::GetTypeStatic(), "Soft.psd"));
    m_Table.SetReady(true);
    EXPECT_EQ(cube, m_Table.Find(TextAsset::GetTypeStatic(), "Cube.fbx"));
}

TEST_F(BuiltinResourceTableTest, DeletingLoadedObjectsEmptiesTheTable)
{
    TextAsset* loaded = Add<TextAsset>("Cube.fbx");
    // The id is copied out first, because the object is gone by the time it is looked up.
    const int32_t id = loaded->GetInstanceID();
    // An entry with no object behind it: deletion must pass over it and still remove it from the
    // table. Local id 0 does not collide with the ids from Add, which start at 1.
    m_Table.Register(0, "Unloaded", TextAsset::GetTypeStatic(), 0);
    m_Table.DeleteLoadedObjects();
    EXPECT_EQ(nullptr, Object::IDToPointer(id));
    EXPECT_TRUE(m_Table.GetEntries().empty());
    // The table has already deleted the object, and TearDown would read an id through the pointer
    // left in the list.
    m_Made.clear();
}

TEST(BuiltinResources, TheEngineListIsRegisteredSortedAgainstTheBuiltinFile)
{
    ASSERT_NE(nullptr, GetBuiltinResourceTable());
    CreatePersistentManager();
    // The list is registered into a local table, so the global one is only checked for being
    // there.
    BuiltinResourceTable table;
    RegisterBuiltinResources(table);
    EXPECT_TRUE(table.IsReady());
    EXPECT_STREQ("Library/virel default resources", table.GetResourcePath().c_str());
    const dynamic_array<BuiltinResourceTable::Entry>& entries = table.GetEntries();
    EXPECT_EQ(82u, entries.size());
    // Neighbours are compared from the second entry on. Equal names are allowed, since one name
    // may serve several classes.
    for (size_t i = 1; i < entries.size(); ++i)
        EXPECT_LE(std::strcmp(entries[i - 1].name, entries[i].name), 0) << entries[i].name;

    PersistentManager& persistent = GetPersistentManager();
    // Script classes this build has are found; the file path is the remapped built-in one.
    const int32_t skin = table.FindInstanceId(MonoScript::GetTypeStatic(), "GUISkin");
    EXPECT_NE(0, skin);
    EXPECT_EQ(persistent.InstanceIdFromPathAndLocalId("library/virel default resources", 12001), skin);
    EXPECT_NE(0, table.FindInstanceId(MonoBehaviour::GetTypeStatic(), "GameSkin/GameSkin.guiskin"));
    // Classes this build lacks leave their entries unmatched, by any class.
    size_t withoutClass = 0;
    // Each comparison adds zero or one. Of the 82 entries 62 have no type, which leaves 20 that a
    // lookup by class can match.
    for (const BuiltinResourceTable::Entry& entry : entries)
        withoutClass += entry.type == nullptr;
    EXPECT_EQ(62u, withoutClass);
    // FindInstanceId answers zero for a miss, which is why the successful lookups above are
    // compared with zero.
    EXPECT_EQ(0, table.FindInstanceId(MonoScript::GetTypeStatic(), "internalskinning.compute"));
    EXPECT_EQ(0, table.FindInstanceId(MonoScript::GetTypeStatic(), "Cube.fbx"));
    DestroyPersistentManager();
}
