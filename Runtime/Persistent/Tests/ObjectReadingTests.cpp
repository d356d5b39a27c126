/*
 * Checks how objects come back from serialized files: objects are written under one path, the
 * bytes are opened in memory, and ReadObjectFromFile fills fresh objects, mostly under a second
 * path. layoutChanged tells the checked read from the streamed one, and the tests steer between
 * them by changing the stored layout, forbidding the comparison or swapping the byte order. Others
 * cover unreadable blocks, wrong byte counts, hide flags, ids that are not in the table and the
 * wording of mismatch messages. The last ones look at generated type trees, field converters and
 * the remapping of references.
 */
#include "Runtime/Persistent/ObjectReading.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Serialize/CacheReaderBase.h"
#include "Runtime/Serialize/FieldConverter.h"
#include "Runtime/Persistent/Tests/ObjectFileTestSupport.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Serialize/TypeTree.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <map>
#include <string>
#include <vector>

using ObjectFileTest::Holder;

namespace
{
const char kWritten[] = "tests/written.assets";
const char kLoaded[] = "tests/loaded.assets";

struct ReadResult
{
    bool found = false;
    // Starts true, so a test that expects false also shows that the read wrote it.
    bool layoutChanged = true;
    // Points at the tree of the file's own type entry, so it is used only while the file is open;
    // null when the file stores no type trees.
    const TypeTree* tree = nullptr;
};

// A null object leaves the defaults in place, so found stays false and the caller's check on it
// fails the test before anything is read through the pointer.
ReadResult Read(SerializedFile& file, int64_t localId, Object* object)
{
    ReadResult result;
    if (object == nullptr)
        return result;
    result.found = ReadObjectFromFile(file, localId, 1, true, &result.tree, &result.layoutChanged, *object);
    return result;
}

// The child of a node by its name; null iterator when absent.
TypeTreeIterator Child(TypeTreeIterator parent, const char* name)
{
    for (TypeTreeIterator it = parent.Children(); !it.IsNull(); it = it.Next())
        if (std::strcmp(it.Name(), name) == 0)
            return it;
    return TypeTreeIterator();
}

// Compares exactly, without a tolerance: the numbers used here, such as 0.25 and -4, have exact
// float forms, and storing them does not round.
void ExpectSameVector(const Vector3f& expected, const Vector3f& actual)
{
    EXPECT_EQ(expected.x, actual.x);
    EXPECT_EQ(expected.y, actual.y);
    EXPECT_EQ(expected.z, actual.z);
}

class ObjectReadingTest : public ObjectFileTest::ObjectFileFixture
{
protected:
    Holder* MakeHolder(const char* path, int64_t localId)
    {
        Holder* holder = Make<Holder>(path, localId);
        holder->SetName("holder");
        holder->m_Value = 41;
        // Differs from the default of 77 that Reset gives, so a value taken from the file can be
        // told from one left by the reset.
        holder->m_Added = 5;
        holder->m_Ratio = 2.5f;
        holder->m_Numbers.push_back(3);
        holder->m_Numbers.push_back(-9);
        // Pointing at itself lets the read side show that a reference is resolved against the path
        // loaded from.
        holder->m_Target = PPtr<Object>(holder);
        return holder;
    }

    // The written holder of local id 1 read back into a fresh holder.
    Holder* ReadHolderBack(MemorySerializedFile& file, ReadResult& result)
    {
        // Makes the empty holder that Produced then finds, and names the file against which the
        // references are resolved.
        PrepareRead(*file.file, kLoaded);
        Holder* loaded = static_cast<Holder*>(Produced(kLoaded, 1));
        result = Read(*file.file, 1, loaded);
        return loaded;
    }

    void ReadSceneBack(bool checkedRead);

    // m_Added and m_Ratio are left out because the tests with changed layouts expect their own
    // values for them. The array size is asserted, since the elements are indexed right after it.
    void ExpectHolderFields(const Holder& loaded)
    {
        EXPECT_STREQ("holder", loaded.GetName());
        EXPECT_EQ(41, loaded.m_Value);
        ASSERT_EQ(2u, loaded.m_Numbers.size());
        EXPECT_EQ(3, loaded.m_Numbers[0]);
        EXPECT_EQ(-9, loaded.m_Numbers[1]);
        // The reference to itself names the loaded object, not the written one.
        EXPECT_EQ(loaded.GetInstanceID(), loaded.m_Target.GetInstanceID());
    }
};

// The same fields come back through both read paths: the streamed read when the layouts are
// equal, and the checked read when the file's entries may not be compared.
TEST_F(ObjectReadingTest, SceneObjectsReadBackWithTheirFields)
{
    for (bool checkedRead : {false, true})
    {
        SCOPED_TRACE(checkedRead ? "checked read" : "streamed read");
        // Both rounds make the same local ids under the same paths, so the objects of the first
        // have to be gone before the second starts.
        TearDown();
        SetUp();
        ReadSceneBack(checkedRead);
    }
}

void ObjectReadingTest::ReadSceneBack(bool checkedRead)
{
    Transform* root = MakeGameObject("Root", kWritten, 1, 2);
    root->SetLocalPosition(Vector3f(1.0f, 2.0f, 3.0f));
    root->SetLocalScale(Vector3f(2.0f, 2.0f, 0.5f));
    root->GetGameObject().SetActiveFlagInternal(true);
    Transform* child = MakeGameObject("Child", kWritten, 3, 4, root);
    child->SetLocalPosition(Vector3f(-4.0f, 0.25f, 8.0f));
    child->GetGameObject().SetLayer(9);
    child->GetGameObject().SetTag(20000);
    // The two active flags differ, so a flag left at a default would show on one of the two
    // objects.
    child->GetGameObject().SetActiveFlagInternal(false);
    TagManager* tags = Make<TagManager>(kWritten, 10);
    tags->RegisterTag(20000, "Ball");
    // No object carries this tag, so it can only come back through the tag manager's own list.
    tags->RegisterTag(20001, "Pin");
    tags->RegisterLayer(9, "Pins");

    const dynamic_array<uint8_t> bytes =
        Write(kWritten, {{1, &root->GetGameObject()}, {2, root}, {3, &child->GetGameObject()}, {4, child}, {10, tags}});
    MemorySerializedFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    // The stored and running layouts are equal in both rounds; forbidding the comparison is what
    // sends this one to the checked read.
    if (checkedRead)
        for (SerializedType& type : file.file->GetTypes())
            type.m_CompareAllowed = false;
    PrepareRead(*file.file, kLoaded);

    ConsoleCapture capture;
    for (const ObjectInfo& info : file.file->GetObjects())
    {
        SCOPED_TRACE(testing::Message() << "local id " << info.localIdentifierInFile);
        Object* loaded = Produced(kLoaded, info.localIdentifierInFile);
        const ReadResult result = Read(*file.file, info.localIdentifierInFile, loaded);
        ASSERT_TRUE(result.found);
        // Shows that the round really took the path it is named for; the fields alone would look
        // the same.
        EXPECT_EQ(checkedRead, result.layoutChanged);
        EXPECT_TRUE(loaded->IsPersistent());
        ASSERT_NE(nullptr, result.tree);
        TypeTree running;
        GenerateObjectTypeTree(*loaded, running, 0);
        // The stored layout has to equal the one generated from the loaded object, also in the
        // checked round, where layoutChanged is true all the same.
        EXPECT_TRUE(TypeTree::IsEqual(result.tree->Root(), running.Root()));
    }
    // Neither path may log anything for an undamaged file.
    EXPECT_EQ(0u, capture.Size()) << capture.Text();

    GameObject* loadedRoot = static_cast<GameObject*>(Produced(kLoaded, 1));
    Transform* loadedRootTransform = static_cast<Transform*>(Produced(kLoaded, 2));
    GameObject* loadedChild = static_cast<GameObject*>(Produced(kLoaded, 3));
    Transform* loadedChildTransform = static_cast<Transform*>(Produced(kLoaded, 4));
    EXPECT_STREQ("Root", loadedRoot->GetName());
    EXPECT_STREQ("Child", loadedChild->GetName());
    EXPECT_EQ(9u, loadedChild->GetLayer());
    EXPECT_EQ(20000, loadedChild->GetTag());
    EXPECT_TRUE(loadedRoot->IsActive());
    EXPECT_FALSE(loadedChild->IsActive());
    ASSERT_EQ(1u, loadedRoot->GetComponentCount());
    // Compares addresses: the list has to hold the loaded transform, not the written one, which
    // still exists under the other path.
    EXPECT_EQ(loadedRootTransform, &loadedRoot->GetComponentAtIndex(0));
    EXPECT_EQ(loadedRoot, loadedRootTransform->GetGameObjectPtr());
    EXPECT_EQ(loadedChild, loadedChildTransform->GetGameObjectPtr());

    // The serialized values are asked for because no after-load has put these transforms into a
    // hierarchy yet.
    ExpectSameVector(Vector3f(1.0f, 2.0f, 3.0f), loadedRootTransform->GetSerializedPosition());
    ExpectSameVector(Vector3f(2.0f, 2.0f, 0.5f), loadedRootTransform->GetSerializedScale());
    ExpectSameVector(Vector3f(-4.0f, 0.25f, 8.0f), loadedChildTransform->GetSerializedPosition());
    EXPECT_EQ(loadedRootTransform, loadedChildTransform->GetParent());
    EXPECT_EQ(nullptr, loadedRootTransform->GetParent());
    ASSERT_EQ(1u, loadedRootTransform->GetChildCount());
    EXPECT_EQ(loadedChildTransform, loadedRootTransform->GetChild(0));

    TagManager* loadedTags = static_cast<TagManager*>(Produced(kLoaded, 10));
    EXPECT_EQ("Ball", std::string(loadedTags->TagIdToName(20000).c_str()));
    EXPECT_EQ("Pin", std::string(loadedTags->TagIdToName(20001).c_str()));
    EXPECT_EQ(9, loadedTags->LayerNameToIndex("Pins"));
    ASSERT_EQ(tags->GetSortingLayers().size(), loadedTags->GetSortingLayers().size());

    // The read-side transforms hold raw links without hierarchy storage; unlink the child so that
    // tearing down does not depend on the deletion order.
    loadedRootTransform->GetChildrenInternal().clear();
    loadedChildTransform->SetFatherInternal(nullptr);
}

TEST_F(ObjectReadingTest, ChangedLayoutsTakeTheCheckedRead)
{
    struct Case
    {
        const char* name;
        Holder::Layout writtenLayout;
        // The int case needs a whole number: Holder::Transfer casts the ratio to int, so 2.5 would
        // be stored as 2, while 7.0 survives the way there and back.
        float writtenRatio;
        int32_t expectedAdded;
        float expectedRatio;
    };
    const Case cases[] = {
        // A field the file does not have keeps the default the reset gave it.
        {"gained field", Holder::kWithoutAdded, 2.5f, Holder::kAddedDefault, 2.5f},
        // A field stored as int is converted into the float field.
        {"int became float", Holder::kRatioAsInt, 7.0f, 5, 7.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        Holder* written = MakeHolder(kWritten, 1);
        written->m_Ratio = c.writtenRatio;
        // Set after the holder is filled and just before the write, so it affects the stored form
        // alone.
        Holder::s_Layout = c.writtenLayout;
        const dynamic_array<uint8_t> bytes = Write(kWritten, {{1, written}});
        // Put back before the file is read. Otherwise the running layout would equal the stored
        // one and the checked read would not be needed.
        Holder::s_Layout = Holder::kCurrent;

        MemorySerializedFile file(bytes);
        ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
        ConsoleCapture capture;
        ReadResult result;
        Holder* loaded = ReadHolderBack(file, result);
        ASSERT_TRUE(result.found);
        EXPECT_TRUE(result.layoutChanged);
        // The tree handed out is the stored one, not that of the running class.
        EXPECT_EQ(file.file->GetTypes()[0].m_TypeTree, result.tree);
        // The state is 1 after a comparison that found a difference; other tests here see 0 for
        // equal layouts and -1 where comparing is forbidden.
        EXPECT_EQ(1, file.file->GetTypes()[0].m_LayoutState);
        // For the gained field this is 77 from Reset; in the other case it is the 5 that
        // MakeHolder set and the file holds.
        EXPECT_EQ(c.expectedAdded, loaded->m_Added);
        EXPECT_EQ(c.expectedRatio, loaded->m_Ratio);
        ExpectHolderFields(*loaded);
        // Reading fewer bytes than stored is normal for the checked read.
        EXPECT_EQ(0u, capture.Size()) << capture.Text();
    }
}

TEST_F(ObjectReadingTest, StreamedReadShortOfTheStoredSizeReportsTheMismatch)
{
    Holder::s_PadOnWrite = true;
    ObjectWritingOptions options;
    // Without stored trees there is nothing to compare, so the read is streamed although the file
    // holds four bytes more than the class reads.
    options.typeTrees = false;
    const dynamic_array<uint8_t> bytes = Write(kWritten, {{1, MakeHolder(kWritten, 1)}}, options);
    Holder::s_PadOnWrite = false;

    MemorySerializedFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    const int expected = static_cast<int>(file.file->FindObject(1)->byteSize);
    ConsoleCapture capture;
    ReadResult result;
    Holder* loaded = ReadHolderBack(file, result);
    ASSERT_TRUE(result.found);
    EXPECT_FALSE(result.layoutChanged);
    EXPECT_EQ(nullptr, result.tree);
    char message[256];
    // The pad is the last field and takes four bytes, so the read stops four short. If the entry
    // holds 52 bytes, the message says 48 read and 52 expected.
    std::snprintf(message, sizeof(message),
                  "Mismatched serialization in the builtin class 'Holder'. (Read %d bytes but expected %d bytes)",
                  expected - 4, expected);
    EXPECT_NE(std::string::npos, capture.Text().find(message)) << capture.Text();
    // What was read is kept.
    ExpectHolderFields(*loaded);
}

// Bytes in memory whose blocks from failingBlock on cannot be read, as a file cut short after it
// was opened answers them: empty, after an error. Direct reads (the header and metadata) work.
class FailingBlocksReader : public CacheReaderBase
{
public:
    // The bytes are copied, so the reader does not depend on the caller's array.
    FailingBlocksReader(const dynamic_array<uint8_t>& bytes, uint64_t blockSize, int32_t failingBlock)
        : m_Bytes(bytes.begin(), bytes.end()), m_BlockSize(blockSize), m_FailingBlock(failingBlock)
    {
    }
    bool DirectRead(void* destination, uint64_t position, uint64_t size) override
    {
        // A request that passes the end by a single byte is refused whole, and the destination
        // stays as it was.
        if (position + size > m_Bytes.size())
            return false;
        std::memcpy(destination, m_Bytes.data() + position, static_cast<size_t>(size));
        return true;
    }
    void LockCacheBlock(int32_t block, const uint8_t** start, const uint8_t** end) override
    {
        // With blocks of 16 and 40 bytes in all, block 2 starts at 32 and holds the last 8 bytes;
        // block 3 would start at 48 and is empty.
        const uint64_t offset = static_cast<uint64_t>(block) * m_BlockSize;
        if (block >= m_FailingBlock || offset >= m_Bytes.size())
        {
            // A block past the end is just empty; only a failing block logs an error.
            if (block >= m_FailingBlock)
                ErrorStringMsg("Could not read block %d of the file '%s'", block, GetPathName().c_str());
            *start = *end = EmptyBlock();
            return;
        }
        *start = m_Bytes.data() + offset;
        *end = *start + std::min<uint64_t>(m_BlockSize, m_Bytes.size() - offset);
    }
    // Locked blocks point straight into m_Bytes, so there is nothing to give back.
    void UnlockCacheBlock(int32_t) override {}
    uint64_t GetCacheSize() const override { return m_BlockSize; }
    core::string GetPathName() const override { return "tests/failing.assets"; }
    uint64_t GetFileLength() const override { return m_Bytes.size(); }

private:
    std::vector<uint8_t> m_Bytes;
    uint64_t m_BlockSize;
    int32_t m_FailingBlock;
};

// A block of the object that cannot be read fails the read on both paths: what the cursor
// zero-filled is not the object's data.
TEST_F(ObjectReadingTest, ABlockThatCannotBeReadFailsTheRead)
{
    // Small enough that the holder spans several blocks, so the failing last one follows others
    // that can be read.
    const uint64_t kBlock = 16;
    for (bool checked : {false, true})
    {
        for (bool failing : {false, true})
        {
            SCOPED_TRACE(testing::Message() << (checked ? "checked read" : "streamed read")
                                            << (failing ? ", failing block" : ", every block readable"));
            TearDown();
            SetUp();
            const dynamic_array<uint8_t> bytes = Write(kWritten, {{1, MakeHolder(kWritten, 1)}});
            SerializedFile* file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
            // The stored bytes of the object end in its last block; that block fails.
            MemorySerializedFile probe(bytes);
            ASSERT_EQ(kSerializedFileLoadSuccess, probe.result);
            const ObjectInfo* info = probe.file->FindObject(1);
            ASSERT_NE(nullptr, info);
            // The block of the object's last byte. For 48 bytes at 4096 that byte is 4143, and
            // 4143 / 16 gives block 258; without the - 1, 4144 / 16 would give 259, which the
            // object does not touch.
            const int32_t lastBlock = static_cast<int32_t>((info->byteStart + info->byteSize - 1) / kBlock);
            // The largest int32 lies beyond the blocks of this small file, so in the other rounds
            // no block fails.
            CacheReaderBase* reader = VIREL_NEW(FailingBlocksReader, kMemSerialization)(
                bytes, kBlock, failing ? lastBlock : std::numeric_limits<int32_t>::max());
            ASSERT_EQ(kSerializedFileLoadSuccess, file->InitWithReader(reader, ResourceImageGroup(), 0));
            // The layouts are equal, so the checked read has to be forced here as well.
            if (checked)
                file->GetTypes()[0].m_CompareAllowed = false;
            PrepareRead(*file, kLoaded);
            Holder* loaded = static_cast<Holder*>(Produced(kLoaded, 1));
            ConsoleCapture capture;
            const ReadResult result = Read(*file, 1, loaded);
            EXPECT_EQ(!failing, result.found);
            // The message has to appear when the block fails and has to be absent otherwise.
            EXPECT_EQ(failing, capture.Contains("could not be read: its data is damaged or the file could not be "
                                                "read. The object is not loaded."))
                << capture.Text();
            // After a failed read the fields may hold zeros filled in for the missing block, so
            // they are compared only after a successful one.
            if (!failing)
                ExpectHolderFields(*loaded);
            file->Release();
        }
    }
}

TEST_F(ObjectReadingTest, BuiltinResourceFilesHideTheirObjects)
{
    const dynamic_array<uint8_t> bytes = Write(kWritten, {{1, MakeHolder(kWritten, 1)}});
    struct Case
    {
        uint32_t fileFlags;
        uint32_t expectedHideFlags;
    };
    // Without the flag the object's own 0x40 stays. With it the result is 0x3F and not 0x7F, so
    // the hide flags are replaced rather than added to.
    for (const Case& c : {Case{0, 0x40}, Case{kSerializedFileTransferFlagBuiltinResources, 0x3F}})
    {
        SCOPED_TRACE(testing::Message() << "file flags " << c.fileFlags);
        MemorySerializedFile file(bytes, c.fileFlags);
        ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
        Holder* loaded = Make<Holder>("tests/resources", 1);
        // Set before the read, so that the check shows what the read does to flags already there.
        loaded->SetHideFlags(0x40);
        // Stands in for PrepareRead, which would make the object a second time.
        m_Manager->SetFileBeingRead(m_Manager->InsertPathName("tests/resources", true));
        ASSERT_TRUE(Read(*file.file, 1, loaded).found);
        EXPECT_EQ(c.expectedHideFlags, loaded->GetHideFlags());
        // The next round makes an object under the same path and local id, so this one has to go
        // first.
        Object::Delete(loaded);
    }
}

TEST_F(ObjectReadingTest, EntriesThatMayNotCompareAlwaysTakeTheCheckedRead)
{
    const dynamic_array<uint8_t> bytes = Write(kWritten, {{1, MakeHolder(kWritten, 1)}, {2, MakeHolder(kWritten, 2)}});
    MemorySerializedFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    // Both holders use this one type entry, so the setting holds for the two reads below.
    file.file->GetTypes()[0].m_CompareAllowed = false;
    PrepareRead(*file.file, kLoaded);
    for (int64_t localId : {1, 2})
    {
        Holder* loaded = static_cast<Holder*>(Produced(kLoaded, localId));
        const ReadResult result = Read(*file.file, localId, loaded);
        ASSERT_TRUE(result.found);
        EXPECT_TRUE(result.layoutChanged) << localId;
        // Still -1 after the first read: no result is remembered that could send the second holder
        // down the streamed path.
        EXPECT_EQ(-1, file.file->GetTypes()[0].m_LayoutState);
        EXPECT_EQ(5, loaded->m_Added);
        EXPECT_EQ(2.5f, loaded->m_Ratio);
    }
}

TEST_F(ObjectReadingTest, LocalIdsOutsideTheTableAreNotRead)
{
    const dynamic_array<uint8_t> bytes = Write(kWritten, {{1, MakeHolder(kWritten, 1)}});
    MemorySerializedFile file(bytes);
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    // The file holds local id 1 alone. An object is made for id 5 so that the refusal comes from
    // the object table and not from a missing target.
    Holder* other = Make<Holder>(kLoaded, 5);
    bool layoutChanged = true;
    EXPECT_FALSE(ReadObjectFromFile(*file.file, 5, 1, true, nullptr, &layoutChanged, *other));
    EXPECT_FALSE(layoutChanged);
    // A successful read marks the object persistent, so this shows that the refusal came before
    // the object was touched.
    EXPECT_FALSE(other->IsPersistent());
    EXPECT_EQ(0, other->m_Value);
}

// A file of the newest version in big-endian byte order holding one Holder, written by hand.
class BigEndianHolderFile
{
public:
    // Builds the object data first because the metadata stores its size, then the metadata, and
    // fills in the header last, when the sizes are known. A null tree gives a file that declares
    // no type trees.
    std::vector<uint8_t> Build(const TypeTree* tree)
    {
        // The fields come in the order of Holder::Transfer and make 48 bytes: 12 for the name, 12
        // for the three plain values, 12 for the reference and 12 for the array with its count.
        std::vector<uint8_t> data;
        PutString(data, "holder");
        Put32(data, 41);    // m_Value
        Put32(data, 5);     // m_Added
        float ratio = 2.5f; // m_Ratio
        uint32_t ratioBits;
        std::memcpy(&ratioBits, &ratio, 4);
        Put32(data, ratioBits);
        Put32(data, 0); // m_Target: this file,
        Put64(data, 1); // local id 1
        Put32(data, 2); // m_Numbers
        Put32(data, 3);
        Put32(data, uint32_t(-9));

        // Room for the header, left zero until the end. As it is part of meta, the size of meta is
        // also the position in the file.
        std::vector<uint8_t> meta(kSerializedFileHeaderSize, 0);
        const char* version = GetVersionString();
        // The + 1 takes the terminating zero along, which ends the string in the file.
        meta.insert(meta.end(), version, version + std::strlen(version) + 1);
        Put32(meta, kSerializedFileTargetPlatform);
        meta.push_back(tree != nullptr ? 1 : 0);
        // One type follows.
        Put32(meta, 1);
        Put32(meta, uint32_t(Holder::kPersistentTypeID));
        meta.push_back(0);
        meta.push_back(0xFF); // script type index -1
        meta.push_back(0xFF);
        meta.insert(meta.end(), 16, 0);
        if (tree != nullptr)
        {
            dynamic_array<uint8_t> written(kMemTempAlloc);
            EXPECT_TRUE(tree->WriteToMetadata(written, int(kSerializedFileNewestVersion), true));
            meta.insert(meta.end(), written.begin(), written.end());
        }
        // One object follows.
        Put32(meta, 1);
        // The object's entry starts at a multiple of four, counted from the start of the file.
        while (meta.size() % 4 != 0)
            meta.push_back(0);
        // The entry holds local id 1, offset 0 within the data, the size of the data and type
        // index 0.
        Put64(meta, 1);
        Put32(meta, 0);
        Put32(meta, uint32_t(data.size()));
        Put32(meta, 0);
        Put32(meta, 0); // script types
        Put32(meta, 0); // externals
        meta.push_back(0);
        // Taken before the padding below, so it counts neither the header nor the filler ahead of
        // the data.
        const uint32_t metadataSize = uint32_t(meta.size() - kSerializedFileHeaderSize);
        // The data starts at a multiple of 16, so the padding PutString works out within data also
        // holds for positions in the file.
        while (meta.size() % 16 != 0)
            meta.push_back(0);
        const uint32_t dataOffset = uint32_t(meta.size());
        meta.insert(meta.end(), data.begin(), data.end());
        // The first four header numbers are the metadata size, the size of the whole file, the
        // version and the start of the data.
        SetBE32(meta, 0, metadataSize);
        SetBE32(meta, 4, uint32_t(meta.size()));
        SetBE32(meta, 8, kSerializedFileNewestVersion);
        SetBE32(meta, 12, dataOffset);
        // Marks what follows the header as big-endian; the tests see the effect through
        // IsByteSwapped.
        meta[16] = 1;
        return meta;
    }

private:
    static void SetBE32(std::vector<uint8_t>& out, size_t at, uint32_t value)
    {
        // Highest byte first: for 0x01020304 the shifts 24, 16, 8 and 0 give 01, 02, 03 and 04, as
        // the cast keeps the low eight bits.
        for (int i = 0; i < 4; ++i)
            out[at + i] = uint8_t(value >> (24 - 8 * i));
    }
    static void Put32(std::vector<uint8_t>& out, uint32_t value)
    {
        out.resize(out.size() + 4);
        SetBE32(out, out.size() - 4, value);
    }
    static void Put64(std::vector<uint8_t>& out, uint64_t value)
    {
        // The high half goes first, so that all eight bytes run from the highest to the lowest.
        Put32(out, uint32_t(value >> 32));
        Put32(out, uint32_t(value));
    }
    static void PutString(std::vector<uint8_t>& out, const char* text)
    {
        // The length leaves out the padding: "holder" is stored as 6, its six characters and two
        // zeros, 12 bytes in all.
        Put32(out, uint32_t(std::strlen(text)));
        out.insert(out.end(), text, text + std::strlen(text));
        while (out.size() % 4 != 0)
            out.push_back(0);
    }
};

TEST_F(ObjectReadingTest, ByteSwappedFilesReadThroughTheirTypeTree)
{
    TypeTree tree;
    // The tree comes from a holder under a third path, so its id is neither a written nor a loaded
    // one.
    GenerateObjectTypeTree(*Make<Holder>("tests/probe", 1), tree, 0);
    MemorySerializedFile file(BigEndianHolderFile().Build(&tree));
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    // A big-endian file counts as swapped on a little-endian machine, which this test therefore
    // needs.
    ASSERT_TRUE(file.file->IsByteSwapped());

    ConsoleCapture capture;
    ReadResult result;
    Holder* loaded = ReadHolderBack(file, result);
    ASSERT_TRUE(result.found);
    // The stored tree equals the running one, yet only the checked read can swap the values.
    EXPECT_EQ(0, file.file->GetTypes()[0].m_LayoutState);
    EXPECT_TRUE(result.layoutChanged);
    // 5 and 2.5 are the numbers Build wrote by hand; read in the wrong byte order they would come
    // out as others.
    EXPECT_EQ(5, loaded->m_Added);
    EXPECT_EQ(2.5f, loaded->m_Ratio);
    ExpectHolderFields(*loaded);
    EXPECT_EQ(0u, capture.Size()) << capture.Text();
}

TEST_F(ObjectReadingTest, ByteSwappedFilesWithoutTypeTreesAreRefused)
{
    MemorySerializedFile file(BigEndianHolderFile().Build(nullptr));
    // Opening succeeds even without type trees; it is the read of the object that is refused.
    ASSERT_EQ(kSerializedFileLoadSuccess, file.result);
    ConsoleCapture capture;
    ReadResult result;
    Holder* loaded = ReadHolderBack(file, result);
    EXPECT_FALSE(result.found);
    EXPECT_FALSE(result.layoutChanged);
    EXPECT_NE(std::string::npos, capture.Text().find("the file has the other byte order and no type tree"))
        << capture.Text();
    // The holder still has its reset values, so the refusal came before the first field.
    EXPECT_EQ(0, loaded->m_Value);
    EXPECT_STREQ("", loaded->GetName());
}

// What NameTheScript answers. The hook is a plain function without state of its own, so the test
// sets these before each case.
bool s_HookAnswers = false;
const char* s_HookNamespace = "";
bool NameTheScript(const Object&, core::string& classNamespace, core::string& className)
{
    // The names are filled in even when the answer is false, so a case can show that the answer
    // decides and not the names.
    classNamespace = s_HookNamespace;
    className = "BallThrow";
    return s_HookAnswers;
}

TEST_F(ObjectReadingTest, MismatchMessagesNameTheClassAtFault)
{
    struct Case
    {
        int32_t classId;
        bool hookAnswers;
        const char* hookNamespace;
        // Looked for as a part of the log, so a case may stop before the end of the message.
        const char* expected;
    };
    // The class id picks the wording: the name for a registered class, the bare number for 93999,
    // and neither for kSerializedNoClassID. For scripts the hook's answer decides whether a name
    // is given, and an empty namespace must leave no dot, so BallThrow and not .BallThrow.
    const Case cases[] = {
        {Holder::kPersistentTypeID, false, "",
         "Mismatched serialization in the builtin class 'Holder'. (Read 12 bytes but expected 16 bytes)"},
        {kSerializedNoClassID, false, "",
         "Mismatched serialization in an unknown class. (Read 12 bytes but expected 16 bytes)"},
        {93999, false, "",
         "Mismatched serialization in the unknown class with type id '93999'. (Read 12 bytes but expected 16 bytes)"},
        {kSerializedMonoBehaviourClassID, false, "Game",
         "A script behaviour (script unknown or not yet loaded) has a different serialization layout when loading. "
         "(Read 12 bytes but expected 16 bytes)\nDid you #ifdef VIREL_EDITOR a section of your serialized properties "
         "in any of your scripts?"},
        {kSerializedMonoBehaviourClassID, true, "Game",
         "A script behaviour (probably Game.BallThrow?) has a different serialization layout when loading."},
        {kSerializedMonoBehaviourClassID, true, "",
         "A script behaviour (probably BallThrow?) has a different serialization layout when loading."},
    };
    Holder* holder = Make<Holder>(kLoaded, 1);
    SetScriptBehaviourClassNameFunction(&NameTheScript);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        s_HookAnswers = c.hookAnswers;
        s_HookNamespace = c.hookNamespace;
        ConsoleCapture capture;
        // Nothing is read here; 12 and 16 are handed over as the byte counts to report.
        ReportObjectLayoutMismatch(*holder, c.classId, 12, 16);
        EXPECT_NE(std::string::npos, capture.Text().find(c.expected)) << capture.Text();
    }
    // The hook outlives the test, so it is taken out again before other tests report mismatches.
    SetScriptBehaviourClassNameFunction(nullptr);
}

TEST_F(ObjectReadingTest, StoredTypeNamesOfTheComponentListAndSortingLayers)
{
    TypeTree goTree;
    GenerateObjectTypeTree(*Make<GameObject>(kWritten, 1), goTree, 0);
    EXPECT_STREQ("GameObject", goTree.Root().Type());
    const TypeTreeIterator components = Child(goTree.Root(), "m_Component");
    ASSERT_FALSE(components.IsNull());
    // An array field has a child 'Array', whose child 'data' describes one element; the type name
    // of that element is what is checked.
    EXPECT_STREQ("ComponentPair", Child(Child(components, "Array"), "data").Type());

    TypeTree tagTree;
    GenerateObjectTypeTree(*Make<TagManager>(kWritten, 2), tagTree, 0);
    const TypeTreeIterator sorting = Child(tagTree.Root(), "m_SortingLayers");
    ASSERT_FALSE(sorting.IsNull());
    EXPECT_STREQ("SortingLayerEntry", Child(Child(sorting, "Array"), "data").Type());
}

TEST_F(ObjectReadingTest, ObjectModelStartUpInstallsTheFieldConverters)
{
    // Only the fixture's SetUp has run, so the converters have to come from there. The one from
    // int to float is what the changed layout test relies on.
    EXPECT_NE(nullptr, FindFieldConverter("int", "float"));
    EXPECT_NE(nullptr, FindFieldConverter("UInt8", "SInt8"));
    EXPECT_NE(nullptr, FindFieldConverter("int", "Type*"));
}

// Rewrites ids by a table, as cloning does when it points copies at their copied neighbours.
class TableFunctor : public GenerateIDFunctor
{
public:
    // From the old instance id to the new one.
    std::map<int32_t, int32_t> table;
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
    {
        auto found = table.find(instanceId);
        // An id that is not in the table comes back unchanged, so a transfer may visit other
        // references without harm.
        return found != table.end() ? found->second : instanceId;
    }
};

TEST_F(ObjectReadingTest, RemapWritesBackTheCopiedReferenceLists)
{
    Transform* father = MakeGameObject("Father", kWritten, 1, 2);
    Transform* child = MakeGameObject("Child", kWritten, 3, 4, father);
    Transform* otherFather = MakeGameObject("OtherFather", kWritten, 5, 6);
    // Neither of the two others is linked to anything but its own game object, so a link to them
    // below can only come from the remap.
    Transform* otherChild = MakeGameObject("OtherChild", kWritten, 7, 8);
    Transform* loose = Make<Transform>(kWritten, 9);
    GameObject* looseOwner = Make<GameObject>(kWritten, 10);

    TableFunctor functor;
    functor.table[father->GetInstanceID()] = otherFather->GetInstanceID();
    functor.table[child->GetInstanceID()] = otherChild->GetInstanceID();
    functor.table[child->GetGameObject().GetInstanceID()] = looseOwner->GetInstanceID();
    // Any other reference the transfers visit is left as it is.
    RemapTransfer remapChild(0, &functor, true);
    // This pass rewrites the child's own references, its father and its game object. The father's
    // list still names the old child until the father is remapped below.
    child->VirtualTransferRemap(remapChild);
    EXPECT_EQ(otherFather, child->GetParent());
    EXPECT_EQ(looseOwner, child->GetGameObjectPtr());
    RemapTransfer remapFather(0, &functor, true);
    father->VirtualTransferRemap(remapFather);
    ASSERT_EQ(1u, father->GetChildCount());
    // The entry is replaced in place: the list still has one child, now the one the table names.
    EXPECT_EQ(otherChild, father->GetChild(0));

    GameObject& owner = father->GetGameObject();
    // Emptied so that the pass over the game object changes its component list alone.
    functor.table.clear();
    functor.table[father->GetInstanceID()] = loose->GetInstanceID();
    RemapTransfer remapOwner(0, &functor, true);
    owner.VirtualTransferRemap(remapOwner);
    ASSERT_EQ(1u, owner.GetComponentCount());
    EXPECT_EQ(loose, &owner.GetComponentAtIndex(0));
    // The pair keeps a type index next to the pointer, and it has to fit the component now pointed
    // at.
    EXPECT_EQ(static_cast<int32_t>(loose->GetRuntimeTypeIndex()), owner.GetComponentTypeIndexAt(0));

    // Back to the consistent links before the objects are torn down.
    owner.GetComponentListInternal()[0] = ComponentPair{static_cast<int32_t>(father->GetRuntimeTypeIndex()), father};
    father->GetChildrenInternal()[0] = child;
    child->SetFatherInternal(father);
    // Local id 3 is the game object the child was made with. It is looked up by id, since the
    // child has pointed at looseOwner since the remap.
    child->SetGameObjectInternal(static_cast<GameObject*>(Produced(kWritten, 3)));
}
} // namespace
