/*
 * Exercises the two-way mapping between (file, local id) pairs and the integer instance ids used
 * at run time, first on a bare remapper and then through the process-wide persistent manager.
 * Paths become file indices, an index plus a local id becomes an even positive instance id, and
 * references inside a file go through that file's list of externals. Fixture tests get a new
 * manager each, so indices and ids start over. Later tests cover object destruction, two threads
 * asking at once, path replacement and the hooks that exist only while a manager does.
 */
#include "Runtime/Core/Interfaces/HookTable.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PersistentObjectHooks.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Persistent/PersistentManager.h"

#include <gtest/gtest.h>

#include <set>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Creates the global manager before each test and destroys it afterwards. Tests that expect exact
// values, such as file index 0 for the first path, depend on nothing being registered earlier.
class PersistentManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreatePersistentManager();
        m_Manager = GetPersistentManagerPtr();
        ASSERT_NE(m_Manager, nullptr);
    }
    void TearDown() override { DestroyPersistentManager(); }

    // Registers path with its externals as its name space and makes it the file being read.
    int32_t ReadFileWithExternals(const char* path, const std::vector<const char*>& externals)
    {
        // The second argument decides what happens to an unknown path: true registers it, false
        // only looks it up and gives -1.
        const int32_t index = m_Manager->InsertPathName(path, true);
        dynamic_array<FileIdentifier> identifiers(kMemSerialization);
        for (const char* external : externals)
        {
            FileIdentifier identifier;
            identifier.pathName = external;
            identifiers.push_back(identifier);
        }
        // EXPECT is used because the ASSERT macros return without a value and so cannot appear in
        // a function that returns an int32_t.
        EXPECT_TRUE(m_Manager->SetupNameSpace(index, identifiers, 100));
        m_Manager->SetFileBeingRead(index);
        return index;
    }

    // Borrowed from the global instance: CreatePersistentManager makes it and
    // DestroyPersistentManager ends it, so the pointer must not be used after TearDown.
    PersistentManager* m_Manager = nullptr;
};

TEST_F(PersistentManagerTest, PathsIgnoreAsciiCaseAndKeepTheFirstSpelling)
{
    EXPECT_EQ(m_Manager->InsertPathName("Assets/Level.scene", false), -1);
    const int32_t first = m_Manager->InsertPathName("Assets/Level.scene", true);
    const int32_t second = m_Manager->InsertPathName("Assets/Other.scene", true);
    EXPECT_EQ(first, 0);
    EXPECT_EQ(second, 1);
    // Asking to insert a path that differs only in case returns the existing index and leaves the
    // stored spelling as it was, which the check on PathIDToPathName relies on.
    EXPECT_EQ(m_Manager->InsertPathName("ASSETS/level.SCENE", true), first);
    EXPECT_EQ(m_Manager->InsertPathName("assets/other.scene", false), second);
    EXPECT_EQ(std::string(m_Manager->PathIDToPathName(first).c_str()), "Assets/Level.scene");

    const FileIdentifier identifier = m_Manager->PathIDToFileIdentifier(second);
    EXPECT_EQ(std::string(identifier.pathName.c_str()), "Assets/Other.scene");
    EXPECT_EQ(identifier.type, 0);

    // With indices 0 and 1 in use, these are the not-found value, the first index past the end and
    // one far beyond it. Each gives an empty path.
    for (int32_t unknown : {-1, 2, 1000})
    {
        EXPECT_TRUE(m_Manager->PathIDToPathName(unknown).empty()) << unknown;
        EXPECT_TRUE(m_Manager->PathIDToFileIdentifier(unknown).pathName.empty()) << unknown;
    }
}

// Ids rise in steps of two from 2, and a repeated location gets its earlier id back without using
// up a new one.
TEST(InstanceIdRemapperTest, AllocatesEvenIdsOncePerLocation)
{
    struct Case
    {
        int32_t file;
        int64_t localId;
        int32_t expected;
    };
    // Traced in order: 3:10 takes 2, 3:11 takes 4, 3:10 repeats 2, the negative file index gives 0
    // and consumes nothing, 4:10 takes 6, 0:1 takes 8, and 4:10 repeats 6. File index 0 is an
    // ordinary file.
    const Case cases[] = {{3, 10, 2}, {3, 11, 4}, {3, 10, 2}, {-1, 5, 0}, {4, 10, 6}, {0, 1, 8}, {4, 10, 6}};
    InstanceIdRemapper remapper;
    for (const Case& c : cases)
    {
        SerializedObjectIdentifier identifier;
        identifier.serializedFileIndex = c.file;
        identifier.localIdentifierInFile = c.localId;
        const int32_t id = remapper.GetOrAllocate(identifier);
        EXPECT_EQ(id, c.expected) << c.file << ":" << c.localId;
        // Id 0 means no object, so there is no location to read back.
        if (id == 0)
            continue;
        SerializedObjectIdentifier back;
        ASSERT_TRUE(remapper.Lookup(id, back));
        EXPECT_EQ(back, identifier);
    }

    SerializedObjectIdentifier missing;
    // A nonzero starting value shows that a failed lookup overwrites the output with -1 and 0
    // rather than leaving it untouched.
    missing.serializedFileIndex = 7;
    EXPECT_FALSE(remapper.Lookup(1000, missing));
    EXPECT_EQ(missing.serializedFileIndex, -1);
    EXPECT_EQ(missing.localIdentifierInFile, 0);

    remapper.Remove(4);
    EXPECT_FALSE(remapper.Lookup(4, missing));
    // The location is forgotten in both directions: asking again gives a new id.
    SerializedObjectIdentifier again;
    again.serializedFileIndex = 3;
    again.localIdentifierInFile = 11;
    // The highest id so far was 8, so the next is 10. The removed id 4 is not handed out again, so
    // a stale copy of it cannot come to mean another object.
    EXPECT_EQ(remapper.GetOrAllocate(again), 10);
}

// Inside an open range an id is computed as base + 2 * local id, so the range spans up to the
// largest local id, gaps included.
TEST(InstanceIdRemapperTest, PreassignedRangeServesIdsWithoutMapEntries)
{
    InstanceIdRemapper remapper;
    // Uses up ids 2, 4 and 6, so the range has to start above ids already given out.
    for (int64_t local = 1; local <= 3; ++local)
        remapper.GetOrAllocate(SerializedObjectIdentifier{9, local});
    ASSERT_EQ(remapper.GetHighestId(), 6);

    const int64_t localIds[] = {1, 5, 9};
    ASSERT_TRUE(remapper.OpenPreassignedRange(2, localIds, 3));
    // The base is the next free id, 6 + 2 = 8, and the end is 8 + 2 * 9 = 26, the id of the
    // largest local id. Local ids 1, 5 and 9 therefore give 10, 18 and 26.
    EXPECT_EQ(remapper.GetPreassignedBase(), 8);
    EXPECT_EQ(remapper.GetPreassignedEnd(), 26);

    const int32_t expected[] = {10, 18, 26};
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(remapper.GetOrAllocate(SerializedObjectIdentifier{2, localIds[i]}), expected[i]);

    SerializedObjectIdentifier found;
    ASSERT_TRUE(remapper.Lookup(18, found));
    EXPECT_EQ(found.serializedFileIndex, 2);
    EXPECT_EQ(found.localIdentifierInFile, 5);
    // Odd ids are never file objects, not even inside the range.
    EXPECT_FALSE(remapper.Lookup(19, found));
    // Other files keep their ordinary ids while the range is open.
    ASSERT_TRUE(remapper.Lookup(4, found));
    EXPECT_EQ(found.serializedFileIndex, 9);

    remapper.ClosePreassignedRange();
    // Ids served by the range stop resolving once it closes, even those already returned. Asking
    // for 2:5 again allocates past the old end, 26 + 2 = 28, so it does not get 18 back.
    EXPECT_FALSE(remapper.Lookup(18, found));
    EXPECT_EQ(remapper.GetOrAllocate(SerializedObjectIdentifier{2, 5}), 28);
}

TEST(InstanceIdRemapperTest, RefusesRangesThatDoNotFit)
{
    // Doubling 2^40 goes far beyond what a 32-bit id can hold. In the other list the bad value
    // comes second, so checking only the first local id would not be enough.
    const int64_t tooLarge[] = {1, int64_t(1) << 40};
    const int64_t negative[] = {3, -2};
    struct Case
    {
        const int64_t* ids;
        const char* message;
    };
    const Case cases[] = {{tooLarge, "id range is exhausted"}, {negative, "negative local id"}};
    for (const Case& c : cases)
    {
        InstanceIdRemapper remapper;
        ConsoleCapture capture;
        EXPECT_FALSE(remapper.OpenPreassignedRange(1, c.ids, 2));
        EXPECT_NE(capture.Text().find(c.message), std::string::npos) << capture.Text();
        // A refused range leaves no trace: the highest id is still 0 and the same file then gets
        // the ordinary first id, 2.
        EXPECT_EQ(remapper.GetHighestId(), 0);
        EXPECT_EQ(remapper.GetOrAllocate(SerializedObjectIdentifier{1, 3}), 2);
    }
}

TEST_F(PersistentManagerTest, IdsOfSeveralFilesTranslateBothWays)
{
    struct Case
    {
        const char* path;
        int64_t localId;
    };
    // "B.assets" and "b.assets" are one file, but local ids 1 and 7 keep their instance ids apart.
    // The local id 2^40 works here because ordinary ids are handed out in sequence, not computed
    // from the local id.
    const Case cases[] = {{"a.assets", 1}, {"b.assets", 1}, {"a.assets", 2}, {"c.assets", 1LL << 40}, {"B.assets", 7}};
    std::set<int32_t> seen;
    for (const Case& c : cases)
    {
        const int32_t id = m_Manager->InstanceIdFromPathAndLocalId(c.path, c.localId);
        EXPECT_GT(id, 0);
        EXPECT_EQ(id % 2, 0);
        EXPECT_TRUE(seen.insert(id).second) << c.path << ":" << c.localId;
        EXPECT_EQ(m_Manager->InstanceIdFromPathAndLocalId(c.path, c.localId), id);

        int32_t fileIndex = -1;
        int64_t localId = 0;
        ASSERT_TRUE(m_Manager->InstanceIdToFileLocation(id, fileIndex, localId));
        // Looks the path up without inserting, so it also shows that asking for an instance id
        // registered the file.
        EXPECT_EQ(fileIndex, m_Manager->InsertPathName(c.path, false));
        EXPECT_EQ(localId, c.localId);
    }
    // Start values are the opposite of the expected failure results, so the checks below prove
    // that both outputs are written.
    int32_t fileIndex = 0;
    int64_t localId = 1;
    EXPECT_FALSE(m_Manager->InstanceIdToFileLocation(-4, fileIndex, localId));
    EXPECT_EQ(fileIndex, -1);
    EXPECT_EQ(localId, 0);
}

TEST_F(PersistentManagerTest, FileReferencesOfTheFileBeingReadResolveThroughItsExternals)
{
    const int32_t self = ReadFileWithExternals("scene.level", {"shared.assets", "Textures.assets"});
    // File id 0 is the file itself and external n in the list has file id n + 1. Two externals
    // make 1 and 2 valid, and 3 gives -1.
    EXPECT_EQ(m_Manager->LocalToGlobalFileIndex(self, 0), self);
    EXPECT_EQ(m_Manager->LocalToGlobalFileIndex(self, 3), -1);

    struct Case
    {
        int32_t fileId;
        int64_t localId;
        const char* path; // null: no object
    };
    // The first four rows give the null id: local id 0 means no object whatever the file, and file
    // ids 7 and -1 name no external. The last row reaches "Textures.assets" through a different
    // spelling.
    const Case cases[] = {
        {0, 0, nullptr},       {1, 0, nullptr},         {7, 3, nullptr},           {-1, 3, nullptr},
        {0, 5, "scene.level"}, {1, 4, "shared.assets"}, {2, 4, "textures.ASSETS"},
    };
    for (const Case& c : cases)
    {
        // The reference is resolved before the path is asked for, so the id is allocated on this
        // route and the path route must then find the same one.
        const int32_t id = m_Manager->InstanceIdFromFileReference(LocalSerializedObjectIdentifier{c.fileId, c.localId});
        const int32_t expected = c.path == nullptr ? 0 : m_Manager->InstanceIdFromPathAndLocalId(c.path, c.localId);
        EXPECT_EQ(id, expected) << c.fileId << ":" << c.localId;
        if (c.path != nullptr)
        {
            EXPECT_NE(id, 0);
        }
        // The installed hook of the transfers gives the same answer.
        EXPECT_EQ(::InstanceIdFromFileReference(c.fileId, c.localId), expected);
    }

    m_Manager->SetFileBeingRead(-1);
    // File id 0 is relative to the file being read, so with none set even a location that already
    // has an id resolves to 0.
    EXPECT_EQ(m_Manager->InstanceIdFromFileReference(LocalSerializedObjectIdentifier{0, 5}), 0);
}

TEST_F(PersistentManagerTest, WritingAReferenceAddsEachExternalFileOnce)
{
    const int32_t own = m_Manager->InstanceIdFromPathAndLocalId("out.assets", 3);
    const int32_t inA1 = m_Manager->InstanceIdFromPathAndLocalId("A.assets", 1);
    const int32_t inA2 = m_Manager->InstanceIdFromPathAndLocalId("a.assets", 2);
    const int32_t inB = m_Manager->InstanceIdFromPathAndLocalId("B.assets", 9);

    dynamic_array<FileIdentifier> externals(kMemSerialization);
    // The manager appends to this list as references are written, so the list has to stay alive
    // for as long as writing goes on.
    m_Manager->BeginWritingFile(m_Manager->InsertPathName("out.assets", false), &externals);

    struct Case
    {
        int32_t instanceId;
        int32_t fileId;
        int64_t localId;
        size_t externalsAfter;
    };
    // Own objects use file id 0 and add nothing. inA1 adds the first external, inA2 shares it
    // despite the other spelling, inB adds the second, and the repeat of inA1 reuses file id 1.
    // The unknown ids 12345 and -8 are written as null and leave the list at two.
    const Case cases[] = {
        {0, 0, 0, 0},   {own, 0, 3, 0},  {inA1, 1, 1, 1},  {inA2, 1, 2, 1},
        {inB, 2, 9, 2}, {inA1, 1, 1, 2}, {12345, 0, 0, 2}, {-8, 0, 0, 2},
    };
    for (const Case& c : cases)
    {
        int32_t fileId = -1;
        int64_t localId = -1;
        ::FileReferenceFromInstanceId(c.instanceId, fileId, localId);
        EXPECT_EQ(fileId, c.fileId) << c.instanceId;
        EXPECT_EQ(localId, c.localId) << c.instanceId;
        EXPECT_EQ(externals.size(), c.externalsAfter) << c.instanceId;
    }
    ASSERT_EQ(externals.size(), 2u);
    EXPECT_EQ(std::string(externals[0].pathName.c_str()), "A.assets");
    EXPECT_EQ(std::string(externals[1].pathName.c_str()), "B.assets");

    // The recorded name space reads the written references back.
    const int32_t out = m_Manager->InsertPathName("out.assets", false);
    EXPECT_EQ(m_Manager->LocalToGlobalFileIndex(out, 2), m_Manager->InsertPathName("b.assets", false));
    m_Manager->EndWritingFile();
    // Once writing has ended there is no file to be relative to, so an id that was written as 1:1
    // now gives the null reference.
    const LocalSerializedObjectIdentifier none = m_Manager->FileReferenceFromInstanceId(inA1);
    EXPECT_EQ(none.localSerializedFileIndex, 0);
    EXPECT_EQ(none.localIdentifierInFile, 0);
}

TEST_F(PersistentManagerTest, WritingWithoutAnExternalListStillNumbersFilesInOrder)
{
    const int32_t inA = m_Manager->InstanceIdFromPathAndLocalId("a", 1);
    const int32_t inB = m_Manager->InstanceIdFromPathAndLocalId("b", 1);
    m_Manager->BeginWritingFile(m_Manager->InsertPathName("out", true), nullptr);
    // Numbers follow the order of first reference, not of registration: "b" was registered after
    // "a" but is referenced first, so it gets 1 and keeps it.
    EXPECT_EQ(m_Manager->FileReferenceFromInstanceId(inB).localSerializedFileIndex, 1);
    EXPECT_EQ(m_Manager->FileReferenceFromInstanceId(inA).localSerializedFileIndex, 2);
    EXPECT_EQ(m_Manager->FileReferenceFromInstanceId(inB).localSerializedFileIndex, 1);
    m_Manager->EndWritingFile();
}

// Adds the type registry, which has to be ready before Object::Produce can build a GameObject from
// its type id.
class PersistentObjectTest : public PersistentManagerTest
{
protected:
    void SetUp() override
    {
        PersistentManagerTest::SetUp();
        ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(), nullptr);
    }
};

TEST_F(PersistentObjectTest, DestroyingAPersistentObjectForgetsItAndMarksItDestroyed)
{
    const int32_t id = m_Manager->InstanceIdFromPathAndLocalId("level.assets", 42);
    GameObject* go = static_cast<GameObject*>(Object::Produce(GameObject::kPersistentTypeID, id));
    ASSERT_NE(go, nullptr);
    ASSERT_EQ(go->GetInstanceID(), id);
    // The persistent flag ties deletion to the manager: deleting the object then drops its id
    // mapping and records local id 42 as destroyed in its file. The neighbouring id 41 is
    // unaffected.
    go->SetIsPersistent(true);

    Object::Delete(go);
    int32_t fileIndex = 0;
    int64_t localId = 0;
    EXPECT_FALSE(m_Manager->InstanceIdToFileLocation(id, fileIndex, localId));
    const int32_t file = m_Manager->InsertPathName("level.assets", false);
    EXPECT_TRUE(m_Manager->IsLocalIdDestroyed(file, 42));
    EXPECT_FALSE(m_Manager->IsLocalIdDestroyed(file, 41));
}

TEST_F(PersistentObjectTest, UnpersistKeepsLoadedRuntimeObjectsAndForgetsUnloadedIds)
{
    const int32_t loadedId = m_Manager->InstanceIdFromPathAndLocalId("f", 1);
    GameObject* go = static_cast<GameObject*>(Object::Produce(GameObject::kPersistentTypeID, loadedId));
    ASSERT_NE(go, nullptr);
    ASSERT_FALSE(go->IsPersistent());
    // A loaded object that is not from a file is left alone.
    m_Manager->MakeObjectUnpersistent(loadedId, kDestroyFromFile);
    int32_t fileIndex = 0;
    int64_t localId = 0;
    EXPECT_TRUE(m_Manager->InstanceIdToFileLocation(loadedId, fileIndex, localId));
    Object::Delete(go);

    const int32_t unloadedId = m_Manager->InstanceIdFromPathAndLocalId("f", 2);
    // No object was produced for this id, so there is nothing loaded to protect and the mapping is
    // dropped. kDontDestroyFromFile keeps local id 2 from being marked destroyed.
    m_Manager->MakeObjectUnpersistent(unloadedId, kDontDestroyFromFile);
    EXPECT_FALSE(m_Manager->InstanceIdToFileLocation(unloadedId, fileIndex, localId));
    EXPECT_FALSE(m_Manager->IsLocalIdDestroyed(m_Manager->InsertPathName("f", false), 2));
}

// Which thread allocates a given id depends on timing, so the test compares the two result lists
// instead of expecting fixed numbers.
TEST_F(PersistentManagerTest, ConcurrentLookupsAgreeOnIds)
{
    const int kCount = 200;
    std::vector<int32_t> results[2];
    auto work = [&](int thread)
    {
        for (int i = 0; i < kCount; ++i)
        {
            const char* path = (i % 3 == 0) ? "one.assets" : ((i % 3 == 1) ? "TWO.assets" : "three.assets");
            // Each thread appends only to its own vector, so the results need no lock and the
            // manager is the only thing shared.
            results[thread].push_back(m_Manager->InstanceIdFromPathAndLocalId(path, i));
            int32_t fileIndex;
            int64_t localId;
            m_Manager->InstanceIdToFileLocation(results[thread].back(), fileIndex, localId);
        }
    };
    std::thread first(work, 0);
    std::thread second(work, 1);
    first.join();
    second.join();
    EXPECT_EQ(results[0], results[1]);
    // The local id i differs on every pass, so 200 passes must give 200 distinct ids.
    EXPECT_EQ(std::set<int32_t>(results[0].begin(), results[0].end()).size(), size_t(kCount));
    EXPECT_EQ(m_Manager->InsertPathName("two.assets", false), m_Manager->InsertPathName("TWO.ASSETS", false));
}

TEST_F(PersistentManagerTest, PathRemapAndMemorySet)
{
    m_Manager->SetPathRemap("old", "new");
    // The first replacement set for a path wins, and a second call does not overwrite it.
    m_Manager->SetPathRemap("old", "ignored");
    EXPECT_EQ(std::string(m_Manager->RemapPath("old").c_str()), "new");
    EXPECT_EQ(std::string(m_Manager->RemapPath("other").c_str()), "other");
    m_Manager->SetPathRemap("old", "");
    EXPECT_EQ(std::string(m_Manager->RemapPath("old").c_str()), "old");
    // Every spelling of a path reaches its replacement, as every spelling names one file; a path
    // not remapped comes back as spelt.
    m_Manager->SetPathRemap("library/virel default resources", "/app/Data/virel default resources");
    for (const char* spelling :
         {"library/virel default resources", "Library/virel default resources", "LIBRARY/Virel Default Resources"})
        EXPECT_EQ(std::string(m_Manager->RemapPath(spelling).c_str()), "/app/Data/virel default resources") << spelling;
    EXPECT_EQ(std::string(m_Manager->RemapPath("Other/Path").c_str()), "Other/Path");

    EXPECT_FALSE(m_Manager->IsPathInMemorySet("mem:/a"));
    m_Manager->AddPathToMemorySet("mem:/a");
    EXPECT_TRUE(m_Manager->IsPathInMemorySet("mem:/a"));
    m_Manager->RemovePathFromMemorySet("mem:/a");
    EXPECT_FALSE(m_Manager->IsPathInMemorySet("mem:/a"));
}

// A plain TEST, because the fixture would already have created a manager and the state before
// creation could not be seen.
TEST(PersistentManagerLifetimeTest, HooksAreInstalledOnlyWhileTheManagerLives)
{
    EXPECT_EQ(GetPersistentManagerPtr(), nullptr);
    // The same table entry is read before, during and after the manager's life, so its installed
    // state has to follow creation and destruction.
    const HookTableEntry& table = *FindHookTable("PersistentObjectHooks");
    EXPECT_FALSE(table.IsInstalled());
    CreatePersistentManager();
    ASSERT_TRUE(table.IsInstalled());
    EXPECT_NE(GetPersistentObjectHooks().makeObjectUnpersistent, nullptr);
    DestroyPersistentManager();
    EXPECT_EQ(GetPersistentManagerPtr(), nullptr);
    EXPECT_FALSE(table.IsInstalled());
}
} // namespace
