/*
 * Checks how serialized files are written, loaded and refused. Good bytes come either from
 * SerializedFileWriter, which produces the newest version, or from OldFileBuilder, which lays out
 * older versions by hand in either byte order. The bytes are then loaded, once through a file on
 * disk and otherwise from memory, and the load result, the parsed tables and the logged text are
 * compared with what is expected. Many refusal cases start from bytes that load and then change a
 * single field. The offset helpers that find those fields mirror the exact layout of
 * PlainNewestFile, so a change to its contents or to the format has to be carried into them. Log
 * checks need their ConsoleCapture to exist before loading starts.
 */
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Core/Testing/AppendBytes.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/SerializedFileWriter.h"
#include "Runtime/Serialize/Testing/MemorySerializedFile.h"
#include "Runtime/Serialize/Testing/TypeTreeTestTrees.h"
#include "Runtime/Serialize/TypeTree.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// These are fragments looked up in the captured log. The 13 must match the platform number that
// the "other target platform" case writes into the metadata.
const char kOtherTarget[] = "File's Build target is: 13";
const char kInvalidFile[] = "Invalid serialized file. File: \"";
// Differs from kInvalidFile right after the word "file", so neither text contains the other and
// counting one never counts the other.
const char kInvalidVersion[] = "Invalid serialized file version. File: \"";

// Needs four bytes from at onwards; nothing checks the range. The bytes are widened to uint32_t
// before the shift because 0x80 or more shifted left by 24 would not fit a signed int. The bytes
// 00 00 01 2C give 300.
uint32_t GetBE32(const std::vector<uint8_t>& bytes, size_t at)
{
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

// The header fields are big-endian whatever the byte order of the metadata, so header changes go
// through here and metadata changes through SetLE32.
void SetBE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    bytes[at] = uint8_t(value >> 24);
    bytes[at + 1] = uint8_t(value >> 16);
    bytes[at + 2] = uint8_t(value >> 8);
    bytes[at + 3] = uint8_t(value);
}

// Copies the value as the host holds it, which is little-endian only on a little-endian host.
// memcpy also allows any offset, and metadata fields after a string of arbitrary length are often
// unaligned.
void SetLE32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    std::memcpy(&bytes[at], &value, 4);
}

// A file of the newest version without type trees, so that every metadata offset is known:
// two class-1 objects of 12 and 5 bytes, ids 1 and 7, one external.
std::vector<uint8_t> PlainNewestFile()
{
    SerializedFileWriter writer;
    // A type tree has a size of its own, and the offsets below count fixed-size fields only, so
    // trees have to stay off here.
    writer.SetTypeTreesEnabled(false);
    SerializedType type;
    type.m_ClassID = 1;
    writer.AddType(type);
    const uint8_t a[12] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12};
    const uint8_t b[5] = {9, 8, 7, 6, 5};
    // The second argument is the index of the type, not its class. Type 0 is the only one, which
    // lets a corruption case make an object invalid by setting its type index to 1.
    writer.AddObject(1, 0, a, sizeof(a));
    writer.AddObject(7, 0, b, sizeof(b));
    FileIdentifier external;
    external.pathName = "library/other";
    writer.AddExternal(external);
    dynamic_array<uint8_t> out;
    EXPECT_TRUE(writer.Write(out));
    return MemorySerializedFile::ToVector(out);
}

// Offsets into PlainNewestFile: after the version string, platform and the type-tree flag.
size_t PlatformOffset()
{
    // The metadata starts right after the 20 byte header with the version string, and the 1 is for
    // its terminating zero.
    return kSerializedFileHeaderSize + std::strlen(GetVersionString()) + 1;
}
size_t TypeCountOffset()
{
    // Skips the 4 byte platform and the 1 byte type-tree flag.
    return PlatformOffset() + 4 + 1;
}
size_t ObjectCountOffset()
{
    // Skips the count itself and the single type entry: 4 bytes of class id, 1 byte, 2 bytes of
    // script type index and a 16 byte hash, 23 in all. A second type, or a MonoBehaviour type with
    // its additional script hash, would make this sum wrong.
    return TypeCountOffset() + 4 + (4 + 1 + 2 + 16);
}
// The byte size field of the first object.
size_t FirstObjectSizeOffset()
{
    size_t at = ObjectCountOffset() + 4;
    // Object entries are aligned to 4 bytes counted from the start of the metadata, not of the
    // file. With a remainder of 3 this adds 1; with a remainder of 0 the inner term is 4 and the
    // outer modulo turns it into 0.
    at += (4 - (at - kSerializedFileHeaderSize) % 4) % 4;
    // An entry holds the 8 byte id, the 4 byte start, the 4 byte size and the 4 byte type index.
    // Callers therefore reach the start at this offset minus 4 and the type index at plus 4.
    return at + 8 + 4;
}
} // namespace

// Sets up the file system and the asynchronous reads that loading by path goes through. Tests that
// load from memory are plain TEST cases and do without it.
class SerializedFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The read manager is created after the file system and TearDown destroys them in the
        // reverse order, so the file system exists for as long as the manager does.
        CreateFileSystem();
        CreateAsyncReadManager();
        ASSERT_TRUE(m_TempDirectory.Create("sfile"));
        m_Folder = m_TempDirectory.Path();
    }
    void TearDown() override
    {
        DestroyAsyncReadManager();
        DestroyFileSystem();
    }
    // A failed write is reported but does not stop the test, because the fatal ASSERT macros work
    // only in functions returning void. The caller then goes on with an empty path.
    std::string WriteFile(const char* name, const dynamic_array<uint8_t>& bytes)
    {
        const std::string path = m_TempDirectory.WriteFile(name, bytes.data(), bytes.size());
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }

    ScopedTempDirectory m_TempDirectory;
    std::string m_Folder;
};

TEST_F(SerializedFileTest, WriterOutputReadsBackThroughAFile)
{
    TypeTree behaviourTree;
    BuildTestBehaviourTree(behaviourTree);
    TypeTree gameObjectTree;
    BuildTestGameObjectTree(gameObjectTree);

    SerializedFileWriter writer;
    writer.SetUserInformation("built by a test");
    SerializedType gameObject;
    gameObject.m_ClassID = 1;
    gameObject.m_TypeHash = Hash128(0x1111, 0x2222);
    gameObject.m_TypeTree = &gameObjectTree;
    SerializedType behaviour;
    behaviour.m_ClassID = kSerializedMonoBehaviourClassID;
    behaviour.m_ScriptIDHash = Hash128(0x3333, 0x4444);
    behaviour.m_TypeHash = Hash128(0x5555, 0x6666);
    // Refers to the first script type, which is added only further down. AddType takes the index
    // before that script exists, so the two calls may come in this order.
    behaviour.m_ScriptTypeIndex = 0;
    behaviour.m_TypeTree = &behaviourTree;
    // The index returned here is what AddObject expects as its second argument, so the order of
    // the AddType calls decides which type an object gets.
    EXPECT_EQ(0u, writer.AddType(gameObject));
    EXPECT_EQ(1u, writer.AddType(behaviour));
    LocalSerializedObjectIdentifier script;
    script.localSerializedFileIndex = 1;
    // Does not fit in 32 bits: an id cut to its low half would read back as 5 and fail the
    // comparison below.
    script.localIdentifierInFile = 0x100000000ll + 5;
    writer.AddScriptType(script);
    FileIdentifier external;
    external.pathName = "library/shared assets";
    external.type = 3;
    external.guid = GUID(1, 2, 3, 4);
    writer.AddExternal(external);

    const uint8_t first[3] = {0xA1, 0xA2, 0xA3};
    const uint8_t second[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
    // Ids have to ascend as signed numbers, so -4 comes first. The third id needs more than 32
    // bits, and its object takes only 2 of the 3 bytes, so its size differs from that of the first
    // object.
    writer.AddObject(-4, 0, first, sizeof(first));
    writer.AddObject(2, 1, second, sizeof(second));
    writer.AddObject(0x7000000000ll, 0, first, 2);
    dynamic_array<uint8_t> bytes;
    ASSERT_TRUE(writer.Write(bytes));
    const std::string path = WriteFile("scene", bytes);

    SerializedFile* file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
    // Everything below reads from the loaded file, so a failed load ends the test here.
    ASSERT_EQ(kSerializedFileLoadSuccess, file->Init(path.c_str(), ResourceImageGroup(), 7168, false, 0x1));
    EXPECT_EQ(kSerializedFileNewestVersion, file->GetFormatVersion());
    EXPECT_FALSE(file->IsByteSwapped());
    EXPECT_TRUE(file->HasTypeTrees());
    EXPECT_EQ(int32_t(kSerializedFileTargetPlatform), file->GetTargetPlatform());
    // The 0x1 passed to Init is kept, and loading adds 0x100 to it.
    EXPECT_EQ(0x101u, file->GetTransferFlags());
    EXPECT_STREQ(GetVersionString(), file->GetVersionString().c_str());

    ASSERT_EQ(2u, file->GetTypes().size());
    const SerializedType& readBehaviour = file->GetTypes()[1];
    EXPECT_EQ(kSerializedMonoBehaviourClassID, readBehaviour.m_ClassID);
    EXPECT_EQ(0, std::memcmp(behaviour.m_ScriptIDHash.bytes, readBehaviour.m_ScriptIDHash.bytes, 16));
    EXPECT_EQ(0, std::memcmp(behaviour.m_TypeHash.bytes, readBehaviour.m_TypeHash.bytes, 16));
    EXPECT_EQ(0, readBehaviour.m_ScriptTypeIndex);
    ASSERT_NE(nullptr, readBehaviour.m_TypeTree);
    // Compares the trees node by node from their roots, since the loaded file holds trees of its
    // own rather than the ones handed to the writer.
    EXPECT_TRUE(TypeTree::IsEqual(behaviourTree.Root(), readBehaviour.m_TypeTree->Root()));
    ASSERT_NE(nullptr, file->GetTypes()[0].m_TypeTree);
    EXPECT_TRUE(TypeTree::IsEqual(gameObjectTree.Root(), file->GetTypes()[0].m_TypeTree->Root()));
    EXPECT_EQ(-1, file->GetTypes()[0].m_ScriptTypeIndex);

    ASSERT_EQ(3u, file->GetObjects().size());
    const ObjectInfo* object = file->FindObject(2);
    ASSERT_NE(nullptr, object);
    EXPECT_EQ(9u, object->byteSize);
    // byteStart counts from the beginning of the file, not from the data offset, which is why it
    // can index the written bytes directly.
    EXPECT_EQ(0, std::memcmp(bytes.data() + object->byteStart, second, sizeof(second)));
    // The last object ends exactly at the file end.
    const ObjectInfo& last = file->GetObjects()[2];
    EXPECT_EQ(bytes.size(), size_t(last.byteStart) + last.byteSize);
    EXPECT_EQ(0, std::memcmp(bytes.data() + file->FindObject(-4)->byteStart, first, sizeof(first)));
    EXPECT_EQ(nullptr, file->FindObject(3));
    EXPECT_FALSE(file->IsAvailable(0));
    EXPECT_EQ(1, file->GetClassID(-4));
    // An id without an object gives kSerializedNoClassID rather than a failure, so callers have to
    // compare against that value.
    EXPECT_EQ(kSerializedNoClassID, file->GetClassID(99));
    EXPECT_EQ(0x7000000000ll, file->GetHighestLocalId());

    int32_t classId = 0;
    LocalSerializedObjectIdentifier readScript;
    MemoryLabel label = kMemTempAlloc;
    ASSERT_TRUE(file->GetProduceData(2, classId, readScript, label));
    EXPECT_EQ(kSerializedMonoBehaviourClassID, classId);
    EXPECT_TRUE(readScript == script);
    EXPECT_EQ(kMemSerialization, label);
    // Reuses readScript, which still holds the script of object 2. The type of object -4 has no
    // script, so the call has to overwrite the old value with a file index of -1.
    ASSERT_TRUE(file->GetProduceData(-4, classId, readScript, label));
    EXPECT_EQ(-1, readScript.localSerializedFileIndex);
    EXPECT_FALSE(file->GetProduceData(5, classId, readScript, label));

    dynamic_array<int64_t> ids;
    // The filter is given class ids, not object ids. Objects -4 and 0x7000000000 are of class 1
    // and come back in file order; object 2 is a MonoBehaviour and is left out.
    file->GetAllLocalIds(ids, [](int32_t id) { return id == 1; });
    ASSERT_EQ(2u, ids.size());
    EXPECT_EQ(-4, ids[0]);
    EXPECT_EQ(0x7000000000ll, ids[1]);

    ASSERT_EQ(1u, file->GetExternalCount());
    EXPECT_STREQ("library/shared assets", file->GetExternals()[0].pathName.c_str());
    EXPECT_EQ(3, file->GetExternals()[0].type);
    EXPECT_TRUE(file->GetExternals()[0].guid == GUID(1, 2, 3, 4));
    FileIdentifier added;
    added.pathName = "library/added";
    file->AddExternal(added);
    EXPECT_EQ(2u, file->GetExternalCount());

    // A new file starts with one reference, so Retain makes it 2. The last Release gives up the
    // one from creation, and the pointer must not be used after it.
    file->Retain();
    EXPECT_EQ(2, file->GetRefCount());
    file->Release();
    EXPECT_EQ(1, file->GetRefCount());
    file->Release();
}

TEST(SerializedFile, WriterRefusesInconsistentRecords)
{
    struct Case
    {
        const char* what;
        std::function<void(SerializedFileWriter&)> build;
        const char* message;
    };
    const uint8_t byte = 0;
    // The lambdas hold a reference to byte, so it has to outlive this table. The second case adds
    // id 5 twice, which shows that equal ids are refused as well as descending ones.
    const Case cases[] = {
        {"object of a missing type", [&](SerializedFileWriter& w) { w.AddObject(1, 0, &byte, 1); }, "names type 0"},
        {"objects out of order",
         [&](SerializedFileWriter& w)
         {
             SerializedType type;
             type.m_ClassID = 1;
             w.AddType(type);
             w.AddObject(5, 0, &byte, 1);
             w.AddObject(5, 0, &byte, 1);
         },
         "ascending"},
        {"script type index without a script",
         [&](SerializedFileWriter& w)
         {
             SerializedType type;
             type.m_ClassID = kSerializedMonoBehaviourClassID;
             type.m_ScriptTypeIndex = 0;
             w.AddType(type);
         },
         "script type 0 of 0"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConsoleCapture capture;
        SerializedFileWriter writer;
        // With trees on, the cases that add a type without a tree could fail for that reason and
        // hide the one being tested.
        writer.SetTypeTreesEnabled(false);
        c.build(writer);
        dynamic_array<uint8_t> out;
        // One byte is put in first, so the size check shows that a refused Write neither clears
        // the output nor appends to it.
        out.push_back(42);
        EXPECT_FALSE(writer.Write(out));
        EXPECT_EQ(1u, out.size());
        EXPECT_TRUE(capture.Contains(c.message)) << capture.Text();
    }
    // Trees are on unless switched off. This writer keeps the default, so a type without a tree is
    // enough to make Write fail.
    ConsoleCapture capture;
    SerializedFileWriter writer;
    SerializedType treeless;
    treeless.m_ClassID = 1;
    writer.AddType(treeless);
    dynamic_array<uint8_t> out;
    EXPECT_FALSE(writer.Write(out));
    EXPECT_TRUE(capture.Contains("has no type tree"));
}

TEST(SerializedFile, CorruptAndRefusedFilesFailWithTheirMessage)
{
    const std::vector<uint8_t> good = PlainNewestFile();
    {
        // Proves that the unchanged bytes load and have the expected shape. Otherwise the cases
        // below could fail for a reason unrelated to their corruption.
        MemorySerializedFile file(good);
        ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
        ASSERT_EQ(2u, file.file->GetObjects().size());
        ASSERT_EQ(12u, file.file->GetObjects()[0].byteSize);
    }
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
        int result;
        const char* message; // null: nothing logged
        const char* reason;  // what the file answers was wrong; null when it names nothing
    };
    // Header fields are changed with SetBE32 at offsets 0 (metadata size), 4 (file size), 8
    // (version) and 12 (data offset), and byte 16 is the byte order. Metadata fields go through
    // SetLE32 and the offset helpers. The size wrap case uses 0xFFFFFFF0: added to a start of 100
    // in 32 bits it gives 84, which would look like an end inside the file, so the range check
    // must not wrap. Flipping a bit of the version string leaves its length alone, so the fields
    // after it stay in place.
    const Case cases[] = {
        {"truncated header", [](std::vector<uint8_t>& b) { b.resize(19); }, kSerializedFileLoadInvalid, nullptr,
         "the file is shorter than the 20 bytes of a serialized file's header"},
        {"empty file", [](std::vector<uint8_t>& b) { b.clear(); }, kSerializedFileLoadInvalid, nullptr,
         "the file is shorter than the 20 bytes of a serialized file's header"},
        {"file cut inside the data", [](std::vector<uint8_t>& b) { b.pop_back(); }, kSerializedFileLoadInvalid, nullptr,
         "the file is shorter than its header says"},
        {"metadata size beyond the file", [](std::vector<uint8_t>& b) { SetBE32(b, 0, GetBE32(b, 4)); },
         kSerializedFileLoadInvalid, nullptr, "its metadata does not fit in the file"},
        {"metadata size 0", [](std::vector<uint8_t>& b) { SetBE32(b, 0, 0); }, kSerializedFileLoadInvalid, nullptr,
         "its metadata ends before its build target"},
        {"metadata size of all ones", [](std::vector<uint8_t>& b) { SetBE32(b, 0, 0xFFFFFFFFu); },
         kSerializedFileLoadInvalid, nullptr, "its header is not that of a serialized file"},
        {"data offset beyond the file size", [](std::vector<uint8_t>& b) { SetBE32(b, 12, GetBE32(b, 4) + 1); },
         kSerializedFileLoadInvalid, nullptr, "its header gives an impossible file size or data offset"},
        {"file size beyond the bytes", [](std::vector<uint8_t>& b) { SetBE32(b, 4, GetBE32(b, 4) + 1); },
         kSerializedFileLoadInvalid, nullptr, "the file is shorter than its header says"},
        {"byte order above 1", [](std::vector<uint8_t>& b) { b[16] = 2; }, kSerializedFileLoadInvalid, nullptr,
         "its byte order is neither little- nor big-endian"},
        {"unknown newer version", [](std::vector<uint8_t>& b) { SetBE32(b, 8, 22); }, kSerializedFileLoadVersionTooNew,
         nullptr, nullptr},
        {"version 1", [](std::vector<uint8_t>& b) { SetBE32(b, 8, 1); }, kSerializedFileLoadInvalid, nullptr,
         "its header is not that of a serialized file"},
        {"other target platform", [](std::vector<uint8_t>& b) { SetLE32(b, PlatformOffset(), 13); },
         kSerializedFileLoadInvalid, kOtherTarget, "it was made for another build target"},
        {"type count beyond the metadata", [](std::vector<uint8_t>& b) { SetLE32(b, TypeCountOffset(), 0x10000000); },
         kSerializedFileLoadInvalid, nullptr, "its list of types is damaged"},
        {"negative type count", [](std::vector<uint8_t>& b) { SetLE32(b, TypeCountOffset(), 0xFFFFFFFFu); },
         kSerializedFileLoadInvalid, nullptr, "its list of types is damaged"},
        {"object count beyond the metadata",
         [](std::vector<uint8_t>& b) { SetLE32(b, ObjectCountOffset(), 0x01000000); }, kSerializedFileLoadInvalid,
         nullptr, "its table of objects is damaged"},
        {"object one byte beyond the data",
         [](std::vector<uint8_t>& b)
         {
             // The second object ends at the file end; the first is made to end one past it.
             const uint32_t size = GetBE32(b, 4) - 0;
             // The stored start is relative to the data offset, so both are subtracted from the
             // file size. In a file of 200 bytes with data at 160 and a start of 0 the size
             // becomes 41, and 160 + 0 + 41 = 201 is one past the end.
             uint32_t start;
             std::memcpy(&start, &b[FirstObjectSizeOffset() - 4], 4);
             SetLE32(b, FirstObjectSizeOffset(), size - (start + GetBE32(b, 12)) + 1);
         },
         kSerializedFileLoadInvalid, nullptr, "an object's bytes lie outside the file's data"},
        {"object size wrapping 32 bits",
         [](std::vector<uint8_t>& b) { SetLE32(b, FirstObjectSizeOffset(), 0xFFFFFFF0u); }, kSerializedFileLoadInvalid,
         nullptr, "an object's bytes lie outside the file's data"},
        {"object of a missing type", [](std::vector<uint8_t>& b) { SetLE32(b, FirstObjectSizeOffset() + 4, 1); },
         kSerializedFileLoadInvalid, nullptr, "an object names a type the file does not have"},
        {"one spare metadata byte", [](std::vector<uint8_t>& b) { SetBE32(b, 0, GetBE32(b, 0) + 1); },
         kSerializedFileLoadInvalid, nullptr, "its metadata holds more bytes than it describes"},
        {"engine version differs without type trees",
         [](std::vector<uint8_t>& b) { b[kSerializedFileHeaderSize] ^= 0x20; }, kSerializedFileLoadInvalid,
         kInvalidVersion, "it has no type trees and was written by another engine version"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Each case works on a fresh copy, so corruptions do not add up.
        std::vector<uint8_t> bytes = good;
        c.corrupt(bytes);
        ConsoleCapture capture;
        MemorySerializedFile file(bytes);
        EXPECT_EQ(c.result, file.result);
        // EXPECT_STREQ treats two null pointers as equal and null as different from any text, so
        // the row without a reason requires a null answer.
        EXPECT_STREQ(c.reason, file.file->GetLoadFailure());
        if (c.message != nullptr)
        {
            EXPECT_EQ(1, capture.Count(c.message)) << capture.Text();
        }
        else
        {
            // Without an expected message nothing at all may be logged; the cause is then
            // available only through GetLoadFailure.
            EXPECT_EQ(0u, capture.Size()) << capture.Text();
        }
    }
}

TEST(SerializedFile, EngineVersionIsCheckedOnlyForTreelessFilesWithObjects)
{
    const std::string engine = GetVersionString();
    struct Case
    {
        std::string stored;
        bool withObject;
        uint32_t flags;
        int result;
    };
    // The engine version is accepted after a leading line of other text, but a newline after it
    // makes the same version fail. The last two rows store a foreign version and still load, one
    // because there are no objects and the other because of the builtin resources flag.
    const Case cases[] = {
        {engine, true, 0, kSerializedFileLoadSuccess},
        {"build notes\n" + engine, true, 0, kSerializedFileLoadSuccess},
        {"0.0.1f1", true, 0, kSerializedFileLoadInvalid},
        {engine + "\n", true, 0, kSerializedFileLoadInvalid},
        {"0.0.1f1", false, 0, kSerializedFileLoadSuccess},
        {"0.0.1f1", true, kSerializedFileTransferFlagBuiltinResources, kSerializedFileLoadSuccess},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.stored);
        SerializedFileWriter writer;
        writer.SetTypeTreesEnabled(false);
        writer.SetVersionString(c.stored.c_str());
        SerializedType type;
        type.m_ClassID = 1;
        writer.AddType(type);
        const uint8_t data[4] = {};
        if (c.withObject)
            writer.AddObject(1, 0, data, sizeof(data));
        dynamic_array<uint8_t> out;
        ASSERT_TRUE(writer.Write(out));
        ConsoleCapture capture;
        MemorySerializedFile file(MemorySerializedFile::ToVector(out), c.flags);
        EXPECT_EQ(c.result, file.result);
        // The version message has to appear exactly once on refusal and not at all on success.
        EXPECT_EQ(c.result == kSerializedFileLoadSuccess ? 0 : 1, capture.Count(kInvalidVersion)) << capture.Text();
        if (c.result != kSerializedFileLoadSuccess)
        {
            // The log quotes the stored string in full, including a trailing newline, between the
            // label and the closing full stop.
            EXPECT_TRUE(capture.Contains(". Actual version: " + c.stored + ".")) << capture.Text();
        }
    }
}

namespace
{
// A stream that claims to be 4 GB long; nothing may be read from it.
class HugeReader : public CacheReaderBase
{
public:
    bool DirectRead(void*, uint64_t, uint64_t) override
    {
        ADD_FAILURE() << "read from a file that is too large";
        return false;
    }
    // Should the loader lock a block after all, the test is marked as failed and start and end are
    // set to the same address, so the caller gets an empty range instead of uninitialised
    // pointers.
    void LockCacheBlock(int32_t, const uint8_t** start, const uint8_t** end) override
    {
        ADD_FAILURE() << "block locked in a file that is too large";
        *start = *end = EmptyBlock();
    }
    void UnlockCacheBlock(int32_t) override {}
    uint64_t GetCacheSize() const override { return 4096; }
    core::string GetPathName() const override { return core::string("huge.assets"); }
    // 0x100000000 is 4294967296, one more than the largest 32 bit value and thus the smallest
    // length that has to be refused.
    uint64_t GetFileLength() const override { return 0x100000000ull; }
};
} // namespace

TEST(SerializedFile, FilesOf4GBOrMoreAreRefused)
{
    ConsoleCapture capture;
    SerializedFile* file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
    // The length alone has to decide: both read methods of HugeReader report a failure when
    // called. The reader is handed over to the file, and the test itself releases only the file.
    EXPECT_EQ(kSerializedFileLoadTooLarge,
              file->InitWithReader(VIREL_NEW(HugeReader, kMemSerialization)(), ResourceImageGroup(), 0));
    file->Release();
    EXPECT_EQ(1, capture.Count("Serialized file size of ")) << capture.Text();
    EXPECT_TRUE(capture.Contains("(4294967296 bytes) exceeds maximum. File name: huge.assets.")) << capture.Text();
    EXPECT_TRUE(capture.Contains("(4294967295 bytes) cannot be loaded by the player.")) << capture.Text();
}

namespace
{
// Hand-laid files of older format versions in either byte order: one class-1 type with a tree,
// two objects of 4 bytes (ids 3 and 9) and one external.
class OldFileBuilder
{
public:
    OldFileBuilder(uint32_t version, bool bigEndian) : m_Version(version), m_Big(bigEndian)
    {
        // The two objects start with different bytes, so a test can tell from the byte at
        // byteStart which one it has found.
        m_Objects[0] = {0xD0, 0xD1, 0xD2, 0xD3};
        m_Objects[1] = {0xE0, 0xE1, 0xE2, 0xE3};
    }
    // The class of the type and its objects, and the bytes of the two objects.
    OldFileBuilder& Objects(int16_t classId, std::vector<uint8_t> first, std::vector<uint8_t> second)
    {
        m_ClassID = classId;
        m_Objects[0] = std::move(first);
        m_Objects[1] = std::move(second);
        return *this;
    }

    // Lays out the metadata first, then places it before or after the object data depending on the
    // version. It appends to m_Meta without clearing it, so a builder is good for one call.
    // secondStripped reaches the output only in versions 15 and 16.
    std::vector<uint8_t> Build(const TypeTree& tree, uint8_t secondStripped = 0)
    {
        const uint32_t v = m_Version;
        // Each version test adds or drops a field at the place where the reader expects it. The
        // order of these blocks is the order in the file, so moving one shifts everything after
        // it.
        if (v >= 7)
            PutString("old engine");
        if (v >= 8)
            Put32(kSerializedFileTargetPlatform);
        if (v >= 13)
            m_Meta.push_back(1);
        Put32(1);
        Put32(uint32_t(int32_t(m_ClassID)));
        if (v >= 16)
            m_Meta.push_back(0);
        // Only the type hash is written. A MonoBehaviour type would need a script hash too from
        // version 13 on, so the tests that use that class stay with versions 9 and 10.
        if (v >= 13)
            m_Meta.insert(m_Meta.end(), 16, 0x5A);
        dynamic_array<uint8_t> written;
        EXPECT_TRUE(tree.WriteToMetadata(written, int(v), m_Big));
        m_Meta.insert(m_Meta.end(), written.begin(), written.end());
        if (v >= 7 && v <= 13)
            Put32(0);

        // Before version 9 the metadata lies behind the object data and object starts count from
        // the beginning of the file. From version 9 on it comes first and starts count from the
        // data offset in the header.
        const bool tail = v < 9;
        const uint32_t firstStart = tail ? uint32_t(kSerializedFileHeaderSize) : 0u;
        std::vector<uint8_t> payload;
        uint32_t starts[2];
        for (int i = 0; i < 2; ++i)
        {
            // Each object begins at a multiple of 8 within the payload. With two 4 byte objects
            // the starts are 0 and 8, or 20 and 28 in the versions whose data directly follows the
            // header.
            while (payload.size() % 8 != 0)
                payload.push_back(0);
            starts[i] = firstStart + uint32_t(payload.size());
            payload.insert(payload.end(), m_Objects[i].begin(), m_Objects[i].end());
        }
        Put32(2);
        for (int i = 0; i < 2; ++i)
        {
            const int64_t id = i == 0 ? 3 : 9;
            if (v >= 14)
            {
                // From version 14 on ids have 64 bits and entries are aligned to 4 bytes. m_Meta
                // holds the metadata alone, so its size is already the offset to align.
                while (m_Meta.size() % 4 != 0)
                    m_Meta.push_back(0);
                // Put32 swaps only within a word, so the order of the two halves has to be chosen
                // here. Id 9 becomes the words 0 and 9 in big-endian and 9 and 0 in little-endian.
                Put32(m_Big ? uint32_t(uint64_t(id) >> 32) : uint32_t(id));
                Put32(m_Big ? uint32_t(id) : uint32_t(uint64_t(id) >> 32));
            }
            else
                Put32(uint32_t(id));
            Put32(starts[i]);
            Put32(uint32_t(m_Objects[i].size()));
            Put32(v >= 16 ? 0 : uint32_t(int32_t(m_ClassID))); // a type index from version 16 on
            if (v <= 15)
                Put16(uint16_t(m_ClassID));
            if (v <= 10)
                Put16(0);
            // 0xFFFF is -1 as a signed 16 bit value and looks the same in both byte orders.
            if (v >= 11 && v <= 16)
                Put16(0xFFFF);
            // These versions store the stripped flag with each object, while a type has a single
            // one, so the two objects can be made to disagree.
            if (v == 15 || v == 16)
                m_Meta.push_back(i == 0 ? 0 : secondStripped);
        }
        if (v >= 11)
            Put32(0);
        Put32(1);
        if (v >= 6)
            PutString("");
        if (v >= 5)
        {
            // Reads back as GUID(1, 2, 3, 4), followed by the external's type 2. Older versions
            // have neither, and the reading test skips both checks for them.
            for (uint32_t word : {1u, 2u, 3u, 4u})
                Put32(word);
            Put32(2);
        }
        PutString("library/ext");
        if (v >= 5)
            PutString("");

        std::vector<uint8_t> file(kSerializedFileHeaderSize, 0);
        if (tail)
        {
            // The byte order byte is the first byte of the metadata here and counts towards its
            // size, hence the 1 added below. A reader finds it at file size minus metadata size.
            AppendBytes(file, payload);
            file.push_back(m_Big ? 1 : 0);
            AppendBytes(file, m_Meta);
            SetBE32(file, 0, uint32_t(m_Meta.size() + 1));
        }
        else
        {
            AppendBytes(file, m_Meta);
            // The padding up to the data offset is not part of the metadata size. Counting it
            // would leave bytes the metadata does not describe, which the loader refuses.
            while (file.size() % 16 != 0)
                file.push_back(0);
            SetBE32(file, 12, uint32_t(file.size()));
            file.insert(file.end(), payload.begin(), payload.end());
            SetBE32(file, 0, uint32_t(m_Meta.size()));
            file[16] = m_Big ? 1 : 0;
        }
        // Written last, because only now is the total length known. Header fields stay big-endian
        // even in a little-endian file.
        SetBE32(file, 4, uint32_t(file.size()));
        SetBE32(file, 8, v);
        return file;
    }

private:
    void Put32(uint32_t value)
    {
        // The value is appended as the host stores it, so swapping for big-endian assumes a
        // little-endian host.
        if (m_Big)
            value = __builtin_bswap32(value);
        m_Meta.insert(m_Meta.end(), reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + 4);
    }
    void Put16(uint16_t value)
    {
        if (m_Big)
            value = __builtin_bswap16(value);
        m_Meta.insert(m_Meta.end(), reinterpret_cast<uint8_t*>(&value), reinterpret_cast<uint8_t*>(&value) + 2);
    }
    // Copies the terminating zero as well, since strings in the metadata carry no length.
    void PutString(const char* text) { m_Meta.insert(m_Meta.end(), text, text + std::strlen(text) + 1); }

    uint32_t m_Version;
    bool m_Big;
    int16_t m_ClassID = 1;
    std::vector<uint8_t> m_Objects[2];
    std::vector<uint8_t> m_Meta;
};
} // namespace

TEST(SerializedFile, OlderVersionsInBothByteOrdersRead)
{
    TypeTree tree;
    BuildTestGameObjectTree(tree);
    // Covers both sides of the layout changes in Build, such as 8 and 9 for the place of the
    // metadata and 13 and 14 for the width of the ids. Version 1 is left out because the loader
    // refuses it.
    for (uint32_t version : {0u, 2u, 3u, 5u, 6u, 8u, 9u, 10u, 11u, 12u, 13u, 14u, 15u, 16u})
    {
        for (bool big : {false, true})
        {
            SCOPED_TRACE(testing::Message() << "version " << version << (big ? " big-endian" : " little-endian"));
            const std::vector<uint8_t> bytes = OldFileBuilder(version, big).Build(tree);
            ConsoleCapture capture;
            MemorySerializedFile file(bytes);
            ASSERT_EQ(kSerializedFileLoadSuccess, file.result) << capture.Text();
            // Swapped means different from the host, so this equals big-endian only on a
            // little-endian host.
            EXPECT_EQ(big, file.file->IsByteSwapped());
            EXPECT_EQ(version, file.file->GetFormatVersion());
            ASSERT_EQ(1u, file.file->GetTypes().size());
            EXPECT_EQ(1, file.file->GetTypes()[0].m_ClassID);
            ASSERT_NE(nullptr, file.file->GetTypes()[0].m_TypeTree);
            EXPECT_TRUE(TypeTree::IsEqual(tree.Root(), file.file->GetTypes()[0].m_TypeTree->Root()));
            ASSERT_EQ(2u, file.file->GetObjects().size());
            const ObjectInfo* second = file.file->FindObject(9);
            ASSERT_NE(nullptr, second);
            EXPECT_EQ(4u, second->byteSize);
            // Looks at the raw bytes through byteStart, which checks that starts end up counted
            // from the beginning of the file for both placements of the metadata.
            EXPECT_EQ(0xE0, bytes[second->byteStart]);
            EXPECT_EQ(0xD0, bytes[file.file->FindObject(3)->byteStart]);
            ASSERT_EQ(1u, file.file->GetExternalCount());
            EXPECT_STREQ("library/ext", file.file->GetExternals()[0].pathName.c_str());
            if (version >= 5)
            {
                EXPECT_TRUE(file.file->GetExternals()[0].guid == GUID(1, 2, 3, 4));
                EXPECT_EQ(2, file.file->GetExternals()[0].type);
            }
            EXPECT_EQ(0u, capture.Size()) << capture.Text();
        }
    }
}

TEST(SerializedFile, OldObjectsOfOneTypeWithDifferentStrippedFlagsFail)
{
    TypeTree tree;
    BuildTestGameObjectTree(tree);
    // The first object has stripped flag 0 and the second 1. They share one type, which cannot
    // hold both values, so loading has to fail.
    const std::vector<uint8_t> bytes = OldFileBuilder(15, false).Build(tree, 1);
    ConsoleCapture capture;
    MemorySerializedFile file(bytes);
    EXPECT_EQ(kSerializedFileLoadInvalid, file.result);
    EXPECT_EQ(1, capture.Count(kInvalidFile)) << capture.Text();
}

TEST(SerializedFile, OldTailMetadataChecks)
{
    TypeTree tree;
    BuildTestGameObjectTree(tree);
    const std::vector<uint8_t> good = OldFileBuilder(5, false).Build(tree);
    struct Case
    {
        const char* what;
        std::function<void(std::vector<uint8_t>&)> corrupt;
    };
    // In the good file the data ends at byte 32 and the metadata begins there with the byte order
    // byte. Adding 5 to the metadata size moves its start to 27, a zero padding byte that still
    // reads as little-endian, so a later check has to catch it. The second object, at 28 to 32,
    // then lies inside the metadata.
    const Case cases[] = {
        {"metadata size 0", [](std::vector<uint8_t>& b) { SetBE32(b, 0, 0); }},
        {"metadata larger than the file", [](std::vector<uint8_t>& b) { SetBE32(b, 0, GetBE32(b, 4) + 1); }},
        {"byte order above 1", [](std::vector<uint8_t>& b) { b[b.size() - GetBE32(b, 0)] = 7; }},
        {"object reaching into the metadata", [](std::vector<uint8_t>& b) { SetBE32(b, 0, GetBE32(b, 0) + 5); }},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<uint8_t> bytes = good;
        c.corrupt(bytes);
        ConsoleCapture capture;
        MemorySerializedFile file(bytes);
        EXPECT_EQ(kSerializedFileLoadInvalid, file.result);
    }
}

namespace
{
// Four bytes of the file id and four of the path id, in the file's byte order, after 8 bytes
// of other fields.
std::vector<uint8_t> BehaviourBytes(int32_t fileId, int32_t pathId, bool big)
{
    std::vector<uint8_t> bytes(8, 0x77);
    for (int32_t value : {fileId, pathId})
    {
        uint32_t word = uint32_t(value);
        if (big)
            word = __builtin_bswap32(word);
        bytes.insert(bytes.end(), reinterpret_cast<uint8_t*>(&word), reinterpret_cast<uint8_t*>(&word) + 4);
    }
    return bytes;
}

// m_GameObject (4 bytes), m_Enabled (1 byte, padded to 4), then m_Script: the script
// reference lies at offset 8.
void BuildOldBehaviourTree(TypeTree& tree, const char* scriptName = "m_Script")
{
    tree.SetTypeString(tree.Root(), "MonoBehaviour");
    tree.SetNameString(tree.Root(), "Base");
    AddTestField(tree, tree.Root(), "int", "m_GameObject", 4);
    AddTestField(tree, tree.Root(), "UInt8", "m_Enabled", 1, kTypeTreeAlignBytes);
    // The field name is a parameter so that a test can build a tree of the same size and layout in
    // which no field is called m_Script.
    AddTestField(tree, tree.Root(), "PPtr<MonoScript>", scriptName, 8);
}
} // namespace

TEST(SerializedFile, OldBehavioursGetTheirScriptFromTheObjectData)
{
    TypeTree tree;
    BuildOldBehaviourTree(tree);
    for (bool big : {false, true})
    {
        SCOPED_TRACE(big ? "big-endian" : "little-endian");
        // Version 10 stores no script with its objects, so the loader can only find it by
        // following the type tree into the object's bytes. The first object refers to path id 500
        // in file 1, the second to -3 in file 0.
        const std::vector<uint8_t> bytes =
            OldFileBuilder(10, big)
                .Objects(kSerializedMonoBehaviourClassID, BehaviourBytes(1, 500, big), BehaviourBytes(0, -3, big))
                .Build(tree);
        ConsoleCapture capture;
        MemorySerializedFile file(bytes);
        ASSERT_EQ(kSerializedFileLoadSuccess, file.result) << capture.Text();
        // Built while loading, one entry for each distinct script reference found in the objects.
        ASSERT_EQ(2u, file.file->GetScriptTypes().size());
        int32_t classId = 0;
        LocalSerializedObjectIdentifier script;
        MemoryLabel label;
        ASSERT_TRUE(file.file->GetProduceData(3, classId, script, label));
        EXPECT_EQ(kSerializedMonoBehaviourClassID, classId);
        EXPECT_EQ(1, script.localSerializedFileIndex);
        EXPECT_EQ(500, script.localIdentifierInFile);
        ASSERT_TRUE(file.file->GetProduceData(9, classId, script, label));
        EXPECT_EQ(kSerializedMonoBehaviourClassID, classId);
        EXPECT_EQ(0, script.localSerializedFileIndex);
        EXPECT_EQ(-3, script.localIdentifierInFile);
        // The second script needs a type entry of its own, with a copy of the tree.
        const SerializedType& second = file.file->GetTypes()[file.file->FindObject(9)->typeIndex];
        EXPECT_EQ(1, second.m_ScriptTypeIndex);
        ASSERT_NE(nullptr, second.m_TypeTree);
        EXPECT_TRUE(TypeTree::IsEqual(tree.Root(), second.m_TypeTree->Root()));
        // Both objects were stored with the same type. A type holds a single script index, so two
        // scripts force two types.
        EXPECT_NE(file.file->FindObject(3)->typeIndex, file.file->FindObject(9)->typeIndex);
        EXPECT_EQ(0u, capture.Size()) << capture.Text();
    }
}

TEST(SerializedFile, ScriptExtractionFailures)
{
    TypeTree noScript;
    BuildOldBehaviourTree(noScript, "m_Other");
    TypeTree withScript;
    BuildOldBehaviourTree(withScript);
    struct Case
    {
        const char* what;
        const TypeTree* tree;
        std::vector<uint8_t> first;
    };
    // The script reference covers bytes 8 to 16 of an object. The 12 byte object holds the file id
    // but ends before the path id, so the reference is only partly there.
    const Case cases[] = {
        {"no m_Script field", &noScript, BehaviourBytes(1, 2, false)},
        {"object too short for the reference", &withScript, std::vector<uint8_t>(12, 0)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        const std::vector<uint8_t> bytes =
            OldFileBuilder(9, false)
                .Objects(kSerializedMonoBehaviourClassID, c.first, BehaviourBytes(1, 2, false))
                .Build(*c.tree);
        ConsoleCapture capture;
        MemorySerializedFile file(bytes);
        EXPECT_EQ(kSerializedFileLoadInvalid, file.result);
        // In the first case neither object has an m_Script field, yet one message is expected, so
        // loading has to stop at the first failure.
        EXPECT_EQ(1, capture.Count("Script extraction failure")) << capture.Text();
    }
}

TEST(SerializedFile, ObsoleteClassesAndTheDefaultResourcesScriptAreRemapped)
{
    struct Case
    {
        int32_t stored;
        int32_t script; // script local id for class 114, -1 for none
        const char* externalPath;
        GUID externalGuid;
        int32_t expected;
    };
    // The plain rows map a stored class straight to its replacement, leave class 1 alone and turn
    // a negative class into kSerializedNoClassID. A MonoBehaviour becomes class 218 only if its
    // script has id 12000 and lies in the default resources, which are recognised either by path
    // or by GUID(0, 0, 14, 0). The last two rows each break one of these conditions and keep the
    // class.
    const Case cases[] = {
        {241, -1, "", GUID(), 240},
        {243, -1, "", GUID(), 273},
        {245, -1, "", GUID(), 272},
        {1011, -1, "", GUID(), 319},
        {1012, -1, "", GUID(), 319},
        {1046, -1, "", GUID(), 1055},
        {1054, -1, "", GUID(), 1055},
        {1, -1, "", GUID(), 1},
        {-5, -1, "", GUID(), kSerializedNoClassID},
        {kSerializedMonoBehaviourClassID, 12000, "library/virel default resources", GUID(), 218},
        {kSerializedMonoBehaviourClassID, 12000, "library/elsewhere", GUID(0, 0, 14, 0), 218},
        {kSerializedMonoBehaviourClassID, 12000, "library/elsewhere", GUID(), kSerializedMonoBehaviourClassID},
        {kSerializedMonoBehaviourClassID, 12001, "library/virel default resources", GUID(),
         kSerializedMonoBehaviourClassID},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "class " << c.stored << " script " << c.script);
        SerializedFileWriter writer;
        writer.SetTypeTreesEnabled(false);
        SerializedType type;
        type.m_ClassID = c.stored;
        if (c.script >= 0)
        {
            type.m_ScriptTypeIndex = 0;
            LocalSerializedObjectIdentifier script;
            // Index 1 means the first external, since 0 is the file itself. The path and GUID of
            // the external added below therefore decide whether the script counts as one from the
            // default resources.
            script.localSerializedFileIndex = 1;
            script.localIdentifierInFile = c.script;
            writer.AddScriptType(script);
        }
        writer.AddType(type);
        FileIdentifier external;
        external.pathName = c.externalPath;
        external.guid = c.externalGuid;
        writer.AddExternal(external);
        const uint8_t data[4] = {};
        writer.AddObject(5, 0, data, sizeof(data));
        dynamic_array<uint8_t> out;
        ASSERT_TRUE(writer.Write(out));
        MemorySerializedFile file(MemorySerializedFile::ToVector(out));
        ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
        // The replacement is seen through GetClassID on the loaded object; the writer was given
        // the stored class unchanged.
        EXPECT_EQ(c.expected, file.file->GetClassID(5));
    }
}
