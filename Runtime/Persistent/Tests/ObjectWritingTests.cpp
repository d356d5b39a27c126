/*
 * Writes live objects to a byte array with WriteObjectsToSerializedFile, loads those bytes back
 * through MemorySerializedFile, and compares the file's tables and the objects read from it with
 * the originals. Instance ids tie the two sides together: an object made for a path and local id
 * has the id of that place, and the writer turns references between ids into references between
 * files. Other tests pass entries the writer must refuse, and look at the console text and the
 * untouched output. The bytes written for one path are read back as another, so originals and
 * copies are alive side by side.
 */
#include "Runtime/Persistent/ObjectWriting.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/Tests/ObjectFileTestSupport.h"
#include "Runtime/Serialize/TypeTree.h"

#include <gtest/gtest.h>

#include <string>

using ObjectFileTest::Holder;
using ObjectFileTest::ScriptLike;

namespace
{
const char kFileA[] = "tests/a.assets";
const char kFileB[] = "tests/b.assets";
const char kCopy[] = "tests/a-copy.assets";

class ObjectWritingTest : public ObjectFileTest::ObjectFileFixture
{
protected:
    // The value follows from the local id, so local id 2 stores 20 and a copy shows which object's
    // data it was filled from.
    Holder* MakeHolder(const char* path, int64_t localId, Object* target)
    {
        Holder* holder = Make<Holder>(path, localId);
        holder->m_Value = static_cast<int32_t>(localId * 10);
        holder->m_Target = PPtr<Object>(target);
        return holder;
    }

    // Reads every object of the file as the objects of path.
    void ReadAll(MemorySerializedFile& file, const char* path)
    {
        PrepareRead(*file.file, path);
        for (const ObjectInfo& info : file.file->GetObjects())
        {
            Object* object = Produced(path, info.localIdentifierInFile);
            // A fatal assertion leaves only this helper; the test that called it goes on to its
            // own checks.
            ASSERT_NE(nullptr, object);
            EXPECT_TRUE(ReadObjectFromFile(*file.file, info.localIdentifierInFile, 1, true, nullptr, nullptr, *object));
        }
    }

    static std::string ExternalPath(const SerializedFile& file, size_t index)
    {
        // Returned as std::string so that EXPECT_EQ against a char array compares the text and not
        // two addresses.
        return file.GetExternals()[index].pathName.c_str();
    }
};

TEST_F(ObjectWritingTest, ReferencesBecomeFileReferencesWithTheExternalsTheyNeed)
{
    Holder* elsewhere = Make<Holder>(kFileB, 5);
    Holder* first = MakeHolder(kFileA, 1, elsewhere);
    Holder* second = MakeHolder(kFileA, 2, first);
    Holder* third = MakeHolder(kFileA, 3, elsewhere);
    // Given out of order: the file lists its objects by local id.
    const dynamic_array<uint8_t> bytes = Write(kFileA, {{3, third}, {1, first}, {2, second}});

    MemorySerializedFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    ASSERT_EQ(3u, file.file->GetObjects().size());
    EXPECT_EQ(1, file.file->GetObjects()[0].localIdentifierInFile);
    EXPECT_EQ(3, file.file->GetObjects()[2].localIdentifierInFile);
    // Three objects of one class share a single type entry.
    ASSERT_EQ(1u, file.file->GetTypes().size());
    EXPECT_EQ(Holder::kPersistentTypeID, file.file->GetTypes()[0].m_ClassID);
    // Both references to the other file share its one external.
    ASSERT_EQ(1u, file.file->GetExternalCount());
    EXPECT_EQ(kFileB, ExternalPath(*file.file, 0));

    ReadAll(file, kCopy);
    Holder* copyFirst = static_cast<Holder*>(Produced(kCopy, 1));
    Holder* copySecond = static_cast<Holder*>(Produced(kCopy, 2));
    Holder* copyThird = static_cast<Holder*>(Produced(kCopy, 3));
    // The external names kFileB, so the reference comes back as the id of the original, which is
    // still alive under that path.
    EXPECT_EQ(elsewhere->GetInstanceID(), copyFirst->m_Target.GetInstanceID());
    // A reference inside the file follows the path the file is read as: it leads to the copy of
    // the first object, not to the original it was written from.
    EXPECT_EQ(copyFirst->GetInstanceID(), copySecond->m_Target.GetInstanceID());
    EXPECT_EQ(elsewhere->GetInstanceID(), copyThird->m_Target.GetInstanceID());
    EXPECT_EQ(20, copySecond->m_Value);
}

TEST_F(ObjectWritingTest, ExternalsTheFileAlreadyKnowsKeepTheirPlace)
{
    // The file was read before with two externals; its name space answers from them.
    const int32_t index = m_Manager->InsertPathName(kFileA, true);
    dynamic_array<FileIdentifier> known(kMemTempAlloc);
    for (const char* path : {"tests/other.assets", kFileB})
    {
        FileIdentifier identifier;
        identifier.pathName = path;
        known.push_back(identifier);
    }
    // From here on kFileA has a known list of externals, in the order given: other.assets, then
    // kFileB. The writer must find this before the first Write for that path.
    ASSERT_TRUE(m_Manager->SetupNameSpace(index, known, 0));
    Holder* elsewhere = Make<Holder>(kFileB, 5);
    Holder* third = Make<Holder>("tests/third.assets", 8);
    const dynamic_array<uint8_t> bytes =
        Write(kFileA, {{1, MakeHolder(kFileA, 1, elsewhere)}, {2, MakeHolder(kFileA, 2, third)}});

    MemorySerializedFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    // Nothing refers to other.assets, yet it keeps index 0 and kFileB index 1; only third.assets
    // is new and goes to the end, at index 2.
    ASSERT_EQ(3u, file.file->GetExternalCount());
    EXPECT_EQ("tests/other.assets", ExternalPath(*file.file, 0));
    EXPECT_EQ(kFileB, ExternalPath(*file.file, 1));
    EXPECT_EQ("tests/third.assets", ExternalPath(*file.file, 2));
    ReadAll(file, kCopy);
    EXPECT_EQ(elsewhere->GetInstanceID(), static_cast<Holder*>(Produced(kCopy, 1))->m_Target.GetInstanceID());
    EXPECT_EQ(third->GetInstanceID(), static_cast<Holder*>(Produced(kCopy, 2))->m_Target.GetInstanceID());
}

TEST_F(ObjectWritingTest, RefusedEntriesLeaveTheOutputAlone)
{
    Holder* inA = Make<Holder>(kFileA, 1);
    Holder* inB = Make<Holder>(kFileB, 2);
    // Produced without the id of a path and local id, so it belongs to no file.
    Holder* runtimeObject = Object::Produce<Holder>();
    struct Case
    {
        const char* name;
        std::vector<ObjectWriteEntry> entries;
        const char* message;
    };
    // Some cases put a good entry ahead of the bad one, which shows that one bad entry refuses the
    // whole write, even when it comes last.
    const Case cases[] = {
        {"null object", {{1, inA}, {2, nullptr}}, "has no object"},
        {"local id 0", {{0, inA}}, "no valid local id"},
        {"repeated local id", {{1, inA}, {1, inA}}, "is given to two objects"},
        {"object of another file", {{2, inB}}, "does not belong to local id 2 of this file"},
        {"object at another local id", {{4, inA}}, "does not belong to local id 4 of this file"},
        {"object of no file", {{1, inA}, {6, runtimeObject}}, "does not belong to local id 6 of this file"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        dynamic_array<uint8_t> out(kMemTempAlloc);
        // A marker byte: a refused write may neither clear the array nor add to it, so exactly
        // this byte has to be left.
        out.push_back(0xAB);
        ConsoleCapture capture;
        EXPECT_FALSE(
            WriteObjectsToSerializedFile(kFileA, c.entries.data(), c.entries.size(), ObjectWritingOptions(), out));
        ASSERT_EQ(1u, out.size());
        EXPECT_EQ(0xAB, out[0]);
        EXPECT_NE(std::string::npos, capture.Text().find(c.message)) << capture.Text();
    }
    Object::Delete(runtimeObject);
}

// The describe callback is passed as a bare function without user data, so the test steers it
// through these two variables and sets both before it writes.
int32_t s_ScriptAssetId = 0;
bool s_DescribeSucceeds = true;
bool DescribeScript(Object& object, TypeTree& tree, int32_t& scriptInstanceId, Hash128& scriptIdHash)
{
    // The script's fields would follow the native ones; the native tree stands in for them.
    GenerateObjectTypeTree(object, tree, 0);
    scriptInstanceId = s_ScriptAssetId;
    // The same hash and script id for every object, which is what lets two script objects end up
    // in one type entry.
    scriptIdHash = Hash128(0x1234, 0x5678);
    // The outputs are filled in either way, so a refusal can come only from the returned value.
    return s_DescribeSucceeds;
}

TEST_F(ObjectWritingTest, ScriptObjectsTakeTheirTypeFromTheScriptLayer)
{
    const char kScripts[] = "tests/scripts.assets";
    // The script asset lives in a file of its own under local id 11; both numbers turn up again in
    // the script reference checked below.
    s_ScriptAssetId = Make<Holder>(kScripts, 11)->GetInstanceID();
    s_DescribeSucceeds = true;
    ScriptLike* first = Make<ScriptLike>(kFileA, 1);
    ScriptLike* second = Make<ScriptLike>(kFileA, 2);
    Holder* plain = Make<Holder>(kFileA, 3);
    const std::vector<ObjectWriteEntry> entries = {{1, first}, {2, second}, {3, plain}};
    ObjectWritingOptions options;
    options.describeScriptType = &DescribeScript;
    const dynamic_array<uint8_t> bytes = Write(kFileA, entries, options);

    MemorySerializedFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    // One entry for the two objects of the same script, one for the plain class.
    ASSERT_EQ(2u, file.file->GetTypes().size());
    const SerializedType& scriptType = file.file->GetTypes()[file.file->FindObject(1)->typeIndex];
    EXPECT_EQ(file.file->FindObject(1)->typeIndex, file.file->FindObject(2)->typeIndex);
    EXPECT_EQ(ScriptLike::kPersistentTypeID, scriptType.m_ClassID);
    // An index into the script type table; a plain class has -1 here, as checked for object 3.
    EXPECT_EQ(0, scriptType.m_ScriptTypeIndex);
    ASSERT_EQ(1u, file.file->GetScriptTypes().size());
    // File indices in a reference count from 1: the value 1 means the external at position 0,
    // which is the scripts file.
    EXPECT_EQ(1, file.file->GetScriptTypes()[0].localSerializedFileIndex);
    EXPECT_EQ(11, file.file->GetScriptTypes()[0].localIdentifierInFile);
    ASSERT_EQ(1u, file.file->GetExternalCount());
    EXPECT_EQ(kScripts, ExternalPath(*file.file, 0));
    EXPECT_EQ(-1, file.file->GetTypes()[file.file->FindObject(3)->typeIndex].m_ScriptTypeIndex);

    // Same entries and options as the write that worked, so the callback's answer is the only
    // difference.
    s_DescribeSucceeds = false;
    dynamic_array<uint8_t> refused(kMemTempAlloc);
    ConsoleCapture capture;
    EXPECT_FALSE(WriteObjectsToSerializedFile(kFileA, entries.data(), entries.size(), options, refused));
    EXPECT_TRUE(refused.empty());
    EXPECT_NE(std::string::npos, capture.Text().find("the script layer could not describe")) << capture.Text();
}
} // namespace
