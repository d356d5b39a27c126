/*
 * Tests that one Transfer method per type serves writing, reading, type description and reference
 * remapping alike. Sample objects are written to bytes, compared with expected layouts, read back
 * through small blocks, and walked with the type tree built from the same method. Other tests feed
 * cut or corrupt data and expect a failure that is logged and leaves targets zero or empty.
 * References are followed separately, through hooks that are set globally and have to be cleared
 * again after use. The order of the calls inside a Transfer method is the stored format, so
 * changing it changes what many tests expect.
 */
#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Math/Color.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Utilities/GUID.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/PersistentReferenceHooks.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/StoredPair.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <map>
#include <string>
#include <utility>
#include <vector>

namespace
{
const char kCorruptedText[] = "is corrupted";

// A reference the way the object model's PPtr looks to the transfers.
template <typename T> class TestRef
{
public:
    TestRef() : m_ID(0) {}
    explicit TestRef(int32_t id) : m_ID(id) {}
    int32_t GetInstanceID() const { return m_ID; }
    void SetInstanceID(int32_t id) { m_ID = id; }
    bool operator==(const TestRef& other) const { return m_ID == other.m_ID; }

private:
    // Zero is the null reference; the hooks below turn it into file 0, path 0.
    int32_t m_ID;
};

// Never instantiated. Only its type string matters, which appears in the tree as PPtr<Target>.
struct Target
{
    static const char* GetTypeString() { return "Target"; }
};

// An arbitrary flag put on one field so that the tests can watch it reach the reference nested
// inside that field.
const uint32_t kInnerMeta = 0x10;

struct Inner
{
    int16_t count = 0;
    core::string label;
    TestRef<Target> link;

    static const char* GetTypeString() { return "Inner"; }
    // Shared by all transfer kinds, so it must not depend on whether the object is being read or
    // written.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(count, "count");
        // The count takes two bytes; without the alignment the label's length would start at an
        // odd multiple of two.
        transfer.Align();
        transfer.Transfer(label, "label");
        transfer.Transfer(link, "link", kTypeTreeFollowReference);
    }
    bool operator==(const Inner& o) const { return count == o.count && label == o.label && link == o.link; }
};

// The underlying type is fixed because the enum is stored as a four-byte int; the negative value
// checks that the sign survives.
enum SampleMode : int32_t
{
    kModeA = 1,
    kModeB = -7,
};

// Holds one field of each kind the transfers are tested with. The defaults differ from what
// MakeSample sets, so a field that is skipped on reading shows up in the comparison.
struct Sample
{
    bool flag = false;
    int8_t s8 = 0;
    uint8_t u8 = 0;
    int16_t s16 = 0;
    uint16_t u16 = 0;
    int32_t s32 = 0;
    uint32_t u32 = 0;
    int64_t s64 = 0;
    uint64_t u64 = 0;
    float f = 0.0f;
    double d = 0.0;
    char c = 0;
    SampleMode mode = kModeA;
    core::string name;
    dynamic_array<int32_t> numbers{kMemTempAlloc};
    core::vector<core::string> words;
    dynamic_array<uint8_t> bytes{kMemTempAlloc};
    dynamic_array<bool> bools{kMemTempAlloc};
    Inner inner;
    dynamic_array<Inner> inners{kMemTempAlloc};
    TestRef<Target> ref;
    dynamic_array<TestRef<Target>> refs{kMemTempAlloc};
    Vector3f position = Vector3f(0, 0, 0);
    Quaternionf rotation = Quaternionf(0, 0, 0, 1);
    ColorRGBA color = ColorRGBA(0, 0, 0, 0);
    GUID guid;

    static const char* GetTypeString() { return "Sample"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // Reaches the type tree as the version of the root node.
        transfer.SetVersion(3);
        transfer.Transfer(flag, "flag");
        transfer.Transfer(s8, "s8");
        transfer.Transfer(u8, "u8");
        // Three single bytes precede this, so one byte of padding follows, and the tree puts the
        // alignment mark on u8, the field transferred last.
        transfer.Align();
        transfer.Transfer(s16, "s16");
        transfer.Transfer(u16, "u16");
        transfer.Transfer(s32, "s32");
        transfer.Transfer(u32, "u32");
        transfer.Transfer(s64, "s64");
        transfer.Transfer(u64, "u64");
        transfer.Transfer(f, "f");
        transfer.Transfer(d, "d");
        transfer.Transfer(c, "c");
        transfer.Align();
        transfer.Transfer(mode, "mode");
        transfer.Transfer(name, "name");
        transfer.Transfer(numbers, "numbers");
        transfer.Transfer(words, "words");
        transfer.Transfer(bytes, "bytes");
        // The arrays of one-byte elements add no padding of their own, so the alignment is asked
        // for here and again after bools.
        transfer.Align();
        transfer.Transfer(bools, "bools");
        transfer.Align();
        // The flag is given to the whole struct and has to arrive at the link inside it.
        transfer.Transfer(inner, "inner", kInnerMeta);
        transfer.Transfer(inners, "inners");
        transfer.Transfer(ref, "ref");
        transfer.Transfer(refs, "refs", kTypeTreeFollowReference);
        transfer.Transfer(position, "position");
        transfer.Transfer(rotation, "rotation");
        transfer.Transfer(guid, "guid");
        // Stored last, although guid is declared after it. TruncatedDataFailsCleanly relies on
        // this field lying behind every cut.
        transfer.Transfer(color, "color");
    }
};

// The values sit where a wrong width or sign would alter them: 250 does not fit a signed byte,
// 54321 exceeds 32767, 3000000000 exceeds the largest int, and u64 has its top bit set.
Sample MakeSample()
{
    Sample s;
    s.flag = true;
    s.s8 = -5;
    s.u8 = 250;
    s.s16 = -1234;
    s.u16 = 54321;
    s.s32 = -123456789;
    s.u32 = 3000000000u;
    s.s64 = -1234567890123LL;
    s.u64 = 0xF0E1D2C3B4A59687ULL;
    s.f = 1.5f;
    s.d = -2.25;
    s.c = 'q';
    s.mode = kModeB;
    s.name = "bowling lane";
    s.numbers.push_back(1);
    s.numbers.push_back(-2);
    s.numbers.push_back(300000);
    s.words.push_back("pin");
    // An empty string between two others checks that a bare length is stored and read without
    // shifting the next word.
    s.words.push_back("");
    s.words.push_back("strike!");
    s.bytes.push_back(9);
    s.bytes.push_back(8);
    s.bytes.push_back(7);
    s.bools.push_back(true);
    s.bools.push_back(false);
    s.inner.count = 10;
    s.inner.label = "x";
    // The reference ids are all different, so the remap test can tell from the recorded list in
    // which order they were visited.
    s.inner.link = TestRef<Target>(6);
    Inner a;
    a.count = 1;
    a.label = "first";
    a.link = TestRef<Target>(11);
    Inner b;
    b.count = 2;
    b.label = "second one";
    b.link = TestRef<Target>(12);
    s.inners.push_back(a);
    s.inners.push_back(b);
    s.ref = TestRef<Target>(5);
    s.refs.push_back(TestRef<Target>(21));
    // A null reference inside an array; it is still stored, read and shown to a remap functor.
    s.refs.push_back(TestRef<Target>(0));
    s.position = Vector3f(1, 2, 3);
    s.rotation = Quaternionf(0.5f, -0.5f, 0.5f, 0.5f);
    s.color = ColorRGBA(0.1f, 0.2f, 0.3f, 1.0f);
    s.guid = GUID(0x01234567u, 0x89ABCDEFu, 0xFEDCBA98u, 0x76543210u);
    return s;
}

// Compares two samples field by field so that a failure names the field. Floats are compared
// exactly, because a round trip copies their bits.
void ExpectSame(const Sample& a, const Sample& b)
{
    EXPECT_EQ(a.flag, b.flag);
    EXPECT_EQ(a.s8, b.s8);
    EXPECT_EQ(a.u8, b.u8);
    EXPECT_EQ(a.s16, b.s16);
    EXPECT_EQ(a.u16, b.u16);
    EXPECT_EQ(a.s32, b.s32);
    EXPECT_EQ(a.u32, b.u32);
    EXPECT_EQ(a.s64, b.s64);
    EXPECT_EQ(a.u64, b.u64);
    EXPECT_EQ(a.f, b.f);
    EXPECT_EQ(a.d, b.d);
    EXPECT_EQ(a.c, b.c);
    EXPECT_EQ(a.mode, b.mode);
    EXPECT_EQ(a.name, b.name);
    // Sizes are asserted before the elements are indexed. A mismatch leaves only this function,
    // not the calling test.
    ASSERT_EQ(a.numbers.size(), b.numbers.size());
    for (size_t i = 0; i < a.numbers.size(); ++i)
        EXPECT_EQ(a.numbers[i], b.numbers[i]);
    EXPECT_TRUE(a.words == b.words);
    ASSERT_EQ(a.bytes.size(), b.bytes.size());
    for (size_t i = 0; i < a.bytes.size(); ++i)
        EXPECT_EQ(a.bytes[i], b.bytes[i]);
    ASSERT_EQ(a.bools.size(), b.bools.size());
    for (size_t i = 0; i < a.bools.size(); ++i)
        EXPECT_EQ(a.bools[i], b.bools[i]);
    EXPECT_TRUE(a.inner == b.inner);
    ASSERT_EQ(a.inners.size(), b.inners.size());
    for (size_t i = 0; i < a.inners.size(); ++i)
        EXPECT_TRUE(a.inners[i] == b.inners[i]) << i;
    EXPECT_EQ(a.ref.GetInstanceID(), b.ref.GetInstanceID());
    ASSERT_EQ(a.refs.size(), b.refs.size());
    for (size_t i = 0; i < a.refs.size(); ++i)
        EXPECT_EQ(a.refs[i].GetInstanceID(), b.refs[i].GetInstanceID());
    EXPECT_TRUE(a.position == b.position);
    EXPECT_TRUE(a.rotation == b.rotation);
    EXPECT_TRUE(a.color == b.color);
    EXPECT_TRUE(a.guid == b.guid);
}

// Takes the value by non-const reference because Transfer is the same method that fills an object
// when reading.
template <typename T> std::vector<uint8_t> WriteBytes(T& value, uint32_t flags = 0)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(flags);
    transfer.GetCursor().Open(writer);
    value.Transfer(transfer);
    // The cursor is finished before the length is asked for, and the buffer is sized from that
    // length for CopyTo.
    EXPECT_TRUE(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

// Reads through small blocks so that values and payloads cross block boundaries.
template <typename T> bool ReadBytes(const std::vector<uint8_t>& bytes, T& value, uint32_t flags = 0)
{
    const size_t kBlock = 16;
    std::vector<std::vector<uint8_t>> storage;
    std::vector<const uint8_t*> pointers;
    // Empty input gives no blocks at all; the reader is then opened with length zero and the first
    // read fails.
    for (size_t at = 0; at < bytes.size(); at += kBlock)
        storage.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + kBlock));
    for (std::vector<uint8_t>& block : storage)
        pointers.push_back(block.data());
    MemoryCacherReadBlocks reader(pointers.data(), bytes.size(), kBlock);
    BinaryReadTransfer transfer(flags);
    transfer.GetCursor().Open(reader, 0, bytes.size());
    value.Transfer(transfer);
    // The error state is taken before the cursor is closed.
    const bool ok = !transfer.HasError();
    const uint64_t end = transfer.GetCursor().Close();
    // Success also requires that the input was used up, so a type that reads fewer bytes than were
    // written fails here.
    return ok && end == bytes.size();
}

template <typename T> void BuildTree(TypeTree& tree, T& value, uint32_t flags = 0)
{
    TypeTreeTransfer transfer(tree, flags);
    // The range has to be known before the fields are visited, because byte offsets in the tree
    // are measured from the start of the object.
    transfer.SetObjectRange(&value, static_cast<int32_t>(sizeof(T)));
    transfer.TransferRoot(value, T::GetTypeString());
}

// Looks at direct children only and answers the first with that name, or a null iterator, which
// callers test with IsNull.
TypeTreeIterator Child(const TypeTreeIterator& parent, const char* name)
{
    for (TypeTreeIterator it = parent.Children(); !it.IsNull(); it = it.Next())
    {
        if (std::strcmp(it.Name(), name) == 0)
            return it;
    }
    return TypeTreeIterator();
}

TEST(Transfer, BinaryRoundTripKeepsEveryKindOfField)
{
    Sample written = MakeSample();
    std::vector<uint8_t> bytes = WriteBytes(written);
    Sample read;
    read.numbers.push_back(99); // a read replaces the elements, it does not append
    ASSERT_TRUE(ReadBytes(bytes, read));
    ExpectSame(written, read);
}

// A small type whose stored form can be written out by hand: 4 bytes for b, u and padding, 4 for
// i, 8 for s, then the array, 12 for the reference and 4 for f.
struct Layout
{
    bool b = true;
    uint8_t u = 0xAB;
    int32_t i = -2;
    core::string s = "abc";
    dynamic_array<int16_t> a{kMemTempAlloc};
    TestRef<Target> r = TestRef<Target>(7);
    float f = 1.0f;

    static const char* GetTypeString() { return "Layout"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(b, "b");
        transfer.Transfer(u, "u");
        transfer.Align();
        transfer.Transfer(i, "i");
        transfer.Transfer(s, "s");
        transfer.Transfer(a, "a");
        transfer.Transfer(r, "r");
        transfer.Transfer(f, "f");
    }
};

// Pins the exact bytes, which a round trip cannot do, since a writer and reader that are wrong in
// the same way still agree. With two array elements the total is 40 bytes.
TEST(Transfer, StoredBytesAreLittleEndianWithCountsPaddingAndFileReferences)
{
    Layout layout;
    layout.a.push_back(1);
    layout.a.push_back(-1);
    const std::vector<uint8_t> expected = {
        0x01, 0xAB, 0x00, 0x00,                         // bool, byte, padding
        0xFE, 0xFF, 0xFF, 0xFF,                         // int32
        0x03, 0x00, 0x00, 0x00, 'a',  'b',  'c',  0x00, // string, padded
        0x02, 0x00, 0x00, 0x00, 0x01, 0x00, 0xFF, 0xFF, // int16 array, no padding of its own
        0x07, 0x00, 0x00, 0x00,                         // file id = instance id
        0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, // path id
        0x00, 0x00, 0x80, 0x3F,                         // float 1.0
    };
    EXPECT_EQ(WriteBytes(layout), expected);
}

// The persistent manager's conversion, as the tests stand it in: instance id n lives in local
// file 2 under path id 1000 + n.
int32_t TestInstanceIdFromFileReference(int32_t fileId, int64_t pathId)
{
    return fileId == 2 ? static_cast<int32_t>(pathId - 1000) : -1;
}
// Instance 42 becomes file 2, path 1042, and the function above takes 1000 off again.
void TestFileReferenceFromInstanceId(int32_t instanceId, int32_t& fileId, int64_t& pathId)
{
    fileId = instanceId == 0 ? 0 : 2;
    pathId = instanceId == 0 ? 0 : 1000 + instanceId;
}

// The hooks are global state. The table is static, so the pointer stays valid as long as it is
// set, and TearDown clears it to keep other tests free of the conversion.
class TransferReferenceHooks : public ::testing::Test
{
protected:
    void SetUp() override
    {
        static const PersistentReferenceHooks hooks = {&TestInstanceIdFromFileReference,
                                                       &TestFileReferenceFromInstanceId};
        SetPersistentReferenceHooks(&hooks);
    }
    void TearDown() override { SetPersistentReferenceHooks(nullptr); }
};

TEST_F(TransferReferenceHooks, FileDataFlagConvertsReferencesBothWays)
{
    Layout layout;
    layout.r = TestRef<Target>(42);
    const std::vector<uint8_t> bytes = WriteBytes(layout, kTransferFileData);
    // Flag, byte and padding, int, padded string, empty array, then the reference.
    ASSERT_EQ(bytes.size(), 36u);
    // The reference starts at 4 + 4 + 8 + 4 = 20, with the file id in four bytes and the path id
    // in the eight behind it.
    int32_t fileId = 0;
    int64_t pathId = 0;
    std::memcpy(&fileId, &bytes[20], 4);
    std::memcpy(&pathId, &bytes[24], 8);
    EXPECT_EQ(fileId, 2);
    EXPECT_EQ(pathId, 1042);

    Layout read;
    ASSERT_TRUE(ReadBytes(bytes, read, kTransferFileData));
    EXPECT_EQ(read.r.GetInstanceID(), 42);

    // Without the flag the hooks are not consulted: the pair is taken as it is stored.
    Layout plain;
    ASSERT_TRUE(ReadBytes(bytes, plain, 0));
    // The stored file id 2 is taken as the instance id, and the path id 1042 has no effect.
    EXPECT_EQ(plain.r.GetInstanceID(), 2);
    EXPECT_EQ(WriteBytes(layout, 0)[20], 42);
}

TEST(Transfer, TypeTreeDescribesExactlyTheWrittenBytes)
{
    Sample sample = MakeSample();
    const std::vector<uint8_t> bytes = WriteBytes(sample);
    TypeTree tree;
    BuildTree(tree, sample);
    uint64_t position = 0;
    // Walks the data with nothing but the tree. Ending exactly at the last byte means that the
    // sizes, counts and alignment marks in the tree agree with what the writer produced.
    ASSERT_TRUE(TypeTree::SkipStoredValue(tree.Root(), bytes.data(), bytes.size(), position, false));
    EXPECT_EQ(position, bytes.size());

    // Also for empty arrays and strings, where the element is described by a stand-in.
    Sample empty;
    const std::vector<uint8_t> emptyBytes = WriteBytes(empty);
    TypeTree emptyTree;
    BuildTree(emptyTree, empty);
    position = 0;
    ASSERT_TRUE(TypeTree::SkipStoredValue(emptyTree.Root(), emptyBytes.data(), emptyBytes.size(), position, false));
    EXPECT_EQ(position, emptyBytes.size());
    // The shape of a tree depends on the type and not on how many elements an object happens to
    // hold.
    EXPECT_TRUE(TypeTree::IsEqual(tree.Root(), emptyTree.Root()));
}

TEST(Transfer, TypeTreeNodeShapes)
{
    Sample sample = MakeSample();
    TypeTree tree;
    BuildTree(tree, sample);
    const TypeTreeIterator root = tree.Root();
    EXPECT_STREQ(root.Name(), "Base");
    EXPECT_STREQ(root.Type(), "Sample");
    EXPECT_EQ(root.GetNode()->m_Version, 3);
    // A type with strings or arrays has no fixed size, which the tree expresses as -1.
    EXPECT_EQ(root.GetNode()->m_ByteSize, -1);

    // Indices run in node order.
    for (size_t i = 0; i < tree.GetNodeCount(); ++i)
        EXPECT_EQ(tree.GetNodes()[i].m_Index, static_cast<int32_t>(i));

    struct BasicCase
    {
        const char* name;
        const char* type;
        int32_t size;
    };
    // Sizes are stored bytes. The enum appears as a plain int, and the small math types and the
    // GUID have fixed sizes although they are structs.
    const BasicCase basics[] = {
        {"flag", "bool", 1},        {"s8", "SInt8", 1},           {"u8", "UInt8", 1},
        {"s16", "SInt16", 2},       {"u16", "UInt16", 2},         {"s32", "int", 4},
        {"u32", "unsigned int", 4}, {"s64", "SInt64", 8},         {"u64", "UInt64", 8},
        {"f", "float", 4},          {"d", "double", 8},           {"c", "char", 1},
        {"mode", "int", 4},         {"position", "Vector3f", 12}, {"rotation", "Quaternionf", 16},
        {"color", "ColorRGBA", 16}, {"guid", "GUID", 16}};
    for (const BasicCase& c : basics)
    {
        const TypeTreeIterator it = Child(root, c.name);
        ASSERT_FALSE(it.IsNull()) << c.name;
        EXPECT_STREQ(it.Type(), c.type) << c.name;
        EXPECT_EQ(it.GetNode()->m_ByteSize, c.size) << c.name;
    }
    // Align marks the field transferred just before it, so u8 carries the mark and s8 does not;
    // the root only records that something below it aligns.
    EXPECT_NE(Child(root, "u8").GetNode()->m_MetaFlag & kTypeTreeAlignBytes, 0u);
    EXPECT_EQ(Child(root, "s8").GetNode()->m_MetaFlag & kTypeTreeAlignBytes, 0u);
    EXPECT_NE(root.GetNode()->m_MetaFlag & kTypeTreeAnyChildAligns, 0u);

    // A string is described as an Array child holding a four-byte size and one char as the
    // element. The alignment mark is on the array, not on the string node.
    const TypeTreeIterator name = Child(root, "name");
    EXPECT_STREQ(name.Type(), "string");
    const TypeTreeIterator array = name.Children();
    EXPECT_STREQ(array.Name(), "Array");
    EXPECT_STREQ(array.Type(), "Array");
    EXPECT_EQ(array.GetNode()->m_IsArray, 1);
    EXPECT_NE(array.GetNode()->m_MetaFlag & 1u, 0u);
    EXPECT_NE(array.GetNode()->m_MetaFlag & kTypeTreeAlignBytes, 0u);
    EXPECT_NE(name.GetNode()->m_MetaFlag & kTypeTreeAnyChildAligns, 0u);
    EXPECT_STREQ(array.Children().Name(), "size");
    EXPECT_STREQ(array.Children().Type(), "int");
    EXPECT_EQ(array.Children().GetNode()->m_ByteSize, 4);
    EXPECT_STREQ(array.Children().Next().Name(), "data");
    EXPECT_STREQ(array.Children().Next().Type(), "char");
    EXPECT_EQ(array.Children().Next().GetNode()->m_ByteSize, 1);
    EXPECT_EQ(name.GetNode()->m_ByteSize, -1);

    const TypeTreeIterator ref = Child(root, "ref");
    EXPECT_STREQ(ref.Type(), "PPtr<Target>");
    // Four bytes of file id and eight of path id.
    EXPECT_EQ(ref.GetNode()->m_ByteSize, 12);
    EXPECT_STREQ(ref.Children().Name(), "m_FileID");
    EXPECT_STREQ(ref.Children().Type(), "int");
    EXPECT_EQ(ref.Children().GetNode()->m_MetaFlag & 1u, 1u);
    EXPECT_STREQ(ref.Children().Next().Name(), "m_PathID");
    EXPECT_STREQ(ref.Children().Next().Type(), "SInt64");
    EXPECT_EQ(ref.Children().Next().GetNode()->m_ByteSize, 8);

    // Meta flags pass down to descendants, not up.
    const TypeTreeIterator inner = Child(root, "inner");
    EXPECT_STREQ(inner.Type(), "Inner");
    const TypeTreeIterator link = Child(inner, "link");
    // The link carries its own flag together with the one given to the struct around it, while
    // neither flag shows up on the parents.
    EXPECT_EQ(link.GetNode()->m_MetaFlag & (kInnerMeta | kTypeTreeFollowReference),
              kInnerMeta | kTypeTreeFollowReference);
    EXPECT_EQ(inner.GetNode()->m_MetaFlag & kTypeTreeFollowReference, 0u);
    EXPECT_EQ(root.GetNode()->m_MetaFlag & kInnerMeta, 0u);

    const std::vector<std::string> words = {"data[0]", "data[1]", "data[2]", "data[3]"};
    std::vector<std::string> guidChildren;
    for (TypeTreeIterator it = Child(root, "guid").Children(); !it.IsNull(); it = it.Next())
    {
        EXPECT_STREQ(it.Type(), "unsigned int") << it.Name();
        guidChildren.push_back(it.Name());
    }
    EXPECT_EQ(guidChildren, words);

    const TypeTreeIterator refs = Child(root, "refs");
    EXPECT_STREQ(refs.Type(), "vector");
    // The first Children is the Array, the second its size, and Next the element type.
    EXPECT_STREQ(refs.Children().Children().Next().Type(), "PPtr<Target>");
}

// Stores 4 + 4 + 1 = 9 bytes. The align switch is not stored itself; it makes the same type end
// with or without a closing alignment.
struct Nine
{
    int32_t i = 0;
    float f = 0;
    bool b = false;
    bool align = false;
    static const char* GetTypeString() { return "Nine"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(i, "i");
        transfer.Transfer(f, "f");
        transfer.Transfer(b, "b");
        if (align)
            transfer.Align();
    }
};

TEST(Transfer, TypeTreeAlignMarksWithoutChangingSizes)
{
    for (bool align : {false, true})
    {
        Nine nine;
        nine.align = align;
        TypeTree tree;
        BuildTree(tree, nine);
        // Padding is not counted in the size: the struct stays at 9 although a writer would add
        // three bytes after it.
        EXPECT_EQ(tree.Root().GetNode()->m_ByteSize, 9) << align;
        const uint32_t boolFlags = Child(tree.Root(), "b").GetNode()->m_MetaFlag;
        EXPECT_EQ((boolFlags & kTypeTreeAlignBytes) != 0, align);
        EXPECT_EQ((tree.Root().GetNode()->m_MetaFlag & kTypeTreeAnyChildAligns) != 0, align);
    }
}

struct Placed
{
    int32_t first = 0;
    int32_t second = 0;
    static const char* GetTypeString() { return "Placed"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(first, "first");
        transfer.Transfer(second, "second");
    }
};

TEST(Transfer, TypeTreeByteOffsetsFollowTheDescribedRanges)
{
    struct Managed
    {
        // Moves placed away from offset 0, so that a managed offset cannot be confused with that
        // of an object at the start of its range.
        int32_t pad;
        Placed placed;
    } managed = {};
    Placed native;
    // Lies in neither of the two ranges, so its fields get the offset -1.
    Placed elsewhere;

    struct Case
    {
        const char* what;
        Placed* object;
        int32_t firstOffset;
        int32_t secondOffset;
    };
    const int32_t managedOffset = static_cast<int32_t>(offsetof(Managed, placed));
    // Offsets in the managed range carry the top bit: placed lies at 4, giving 0x80000004 and
    // 0x80000008.
    const Case cases[] = {
        {"native", &native, 0, 4},
        {"managed", &managed.placed, static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(managedOffset)),
         static_cast<int32_t>(0x80000000u | static_cast<uint32_t>(managedOffset + 4))},
        {"outside", &elsewhere, -1, -1},
    };
    for (const Case& c : cases)
    {
        TypeTree tree;
        TypeTreeTransfer transfer(tree, 0);
        // The native range stays the same for all cases; only the object being described changes,
        // and with it the range its fields fall in.
        transfer.SetObjectRange(&native, static_cast<int32_t>(sizeof(native)));
        transfer.SetManagedRange(&managed, static_cast<int32_t>(sizeof(managed)));
        transfer.TransferRoot(*c.object, "Placed");
        EXPECT_EQ(Child(tree.Root(), "first").ByteOffset(), c.firstOffset) << c.what;
        EXPECT_EQ(Child(tree.Root(), "second").ByteOffset(), c.secondOffset) << c.what;
    }
}

struct NoIndex
{
    int32_t a = 0;
    int32_t b = 0;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a", kTypeTreeNoFieldIndex);
        transfer.Transfer(b, "b");
    }
};

TEST(Transfer, TypeTreeNoIndexFieldsUnderTheSkipFlag)
{
    NoIndex value;
    for (uint32_t flags : {0u, static_cast<uint32_t>(kTransferSkipNoIndexFields)})
    {
        TypeTree tree;
        TypeTreeTransfer transfer(tree, flags);
        transfer.TransferRoot(value, "NoIndex");
        const bool skip = flags != 0;
        // Without the skip flag the root has index 0, a has 1 and b has 2. With it, a gets -1 and
        // uses up no index, so b moves up to 1.
        EXPECT_EQ(Child(tree.Root(), "a").GetNode()->m_Index, skip ? -1 : 1);
        EXPECT_EQ(Child(tree.Root(), "b").GetNode()->m_Index, skip ? 1 : 2);
    }
}

TEST(Transfer, TypeTreeUnmatchedEndIsLoggedAndIgnored)
{
    ConsoleCapture capture;
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    Placed placed;
    transfer.TransferRoot(placed, "Placed");
    // TransferRoot has already closed what it opened, so this call finds nothing open. The three
    // nodes and the size of 8 must stay as they are.
    transfer.EndTransfer();
    EXPECT_NE(capture.Text().find("EndTransfer without an open field"), std::string::npos);
    EXPECT_EQ(tree.GetNodeCount(), 3u);
    EXPECT_EQ(tree.Root().GetNode()->m_ByteSize, 8);

    // A second root is left out whole, its fields with it.
    transfer.TransferRoot(placed, "Again");
    EXPECT_NE(capture.Text().find("already has its root"), std::string::npos);
    EXPECT_EQ(tree.GetNodeCount(), 3u);
    EXPECT_STREQ(tree.Root().Type(), "Placed");
}

// Notes what it is called with and answers the id plus 100, so that a written-back reference can
// be told from an untouched one.
class RecordingFunctor : public GenerateIDFunctor
{
public:
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t metaFlags) override
    {
        seen.push_back(std::make_pair(instanceId, metaFlags));
        return instanceId + 100;
    }
    std::vector<std::pair<int32_t, uint32_t>> seen;
};

TEST(Transfer, RemapVisitsEveryReferenceWithItsMetaFlags)
{
    for (bool writeBack : {false, true})
    {
        Sample sample = MakeSample();
        const Sample before = MakeSample();
        RecordingFunctor functor;
        RemapTransfer transfer(0, &functor, writeBack);
        sample.Transfer(transfer);
        // The order is that of the Transfer calls: inner, the two inners, ref, then refs. Only the
        // first entry has the flag of inner added, and ref was transferred without flags. The null
        // reference is visited too.
        const std::vector<std::pair<int32_t, uint32_t>> expected = {
            {6, kInnerMeta | kTypeTreeFollowReference},
            {11, kTypeTreeFollowReference},
            {12, kTypeTreeFollowReference},
            {5, 0},
            {21, kTypeTreeFollowReference},
            {0, kTypeTreeFollowReference},
        };
        EXPECT_EQ(functor.seen, expected) << writeBack;
        // Flags pushed on the way down have to be taken off again when the fields are left.
        EXPECT_EQ(transfer.GetMetaFlags(), 0u);
        // Without write-back the functor is still asked, but its answers are dropped and the
        // sample stays as it was.
        const int32_t shift = writeBack ? 100 : 0;
        EXPECT_EQ(sample.inner.link.GetInstanceID(), 6 + shift);
        EXPECT_EQ(sample.inners[0].link.GetInstanceID(), 11 + shift);
        EXPECT_EQ(sample.inners[1].link.GetInstanceID(), 12 + shift);
        EXPECT_EQ(sample.ref.GetInstanceID(), 5 + shift);
        EXPECT_EQ(sample.refs[0].GetInstanceID(), 21 + shift);
        EXPECT_EQ(sample.refs[1].GetInstanceID(), 0 + shift);
        // Nothing but references changes.
        EXPECT_EQ(sample.name, before.name);
        EXPECT_EQ(sample.inners[1].label, before.inners[1].label);
    }
}

TEST(Transfer, RemapMetaFlagStack)
{
    ConsoleCapture capture;
    RemapTransfer transfer(0);
    transfer.PushMetaFlag(0x1);
    transfer.PushMetaFlag(0x40);
    // Nested flags are combined, 0x1 | 0x40 = 0x41, and a pop brings back the previous value.
    EXPECT_EQ(transfer.GetMetaFlags(), 0x41u);
    transfer.PopMetaFlag();
    EXPECT_EQ(transfer.GetMetaFlags(), 0x1u);
    transfer.PopMetaFlag();
    EXPECT_EQ(transfer.GetMetaFlags(), 0u);
    EXPECT_TRUE(capture.Text().empty());
    // One pop too many leaves the flags at zero and is reported.
    transfer.PopMetaFlag();
    EXPECT_EQ(transfer.GetMetaFlags(), 0u);
    EXPECT_NE(capture.Text().find("popped more often than pushed"), std::string::npos);
}

// A small object graph for the collector: each node names others, followed or not.
struct GraphNode
{
    TestRef<Target> followed[2];
    TestRef<Target> plain;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(followed[0], "a", kTypeTreeFollowReference);
        transfer.Transfer(followed[1], "b", kTypeTreeFollowReference);
        transfer.Transfer(plain, "plain");
    }
};
// The hooks are plain functions without a context argument, so graph and visit counts reach them
// through these pointers. They are valid only while the test that sets them is running.
std::map<int32_t, GraphNode>* s_Graph = nullptr;
std::map<int32_t, int>* s_Visits = nullptr;

void* ResolveGraphNode(int32_t id)
{
    // Uses find, because operator[] would add an empty node for an unknown id and make it look
    // like an existing object.
    std::map<int32_t, GraphNode>::iterator it = s_Graph->find(id);
    return it != s_Graph->end() ? &it->second : nullptr;
}
void RemapGraphNode(void* object, RemapTransfer& transfer)
{
    GraphNode* node = static_cast<GraphNode*>(object);
    // The hook receives the object but not its id, so the id is found by comparing addresses. This
    // works because map elements do not move.
    for (std::map<int32_t, GraphNode>::iterator it = s_Graph->begin(); it != s_Graph->end(); ++it)
    {
        if (&it->second == node)
            ++(*s_Visits)[it->first];
    }
    node->Transfer(transfer);
}

TEST(Transfer, CollectReferencedObjectsFollowsMarkedReferencesOnce)
{
    std::map<int32_t, GraphNode> graph;
    std::map<int32_t, int> visits;
    s_Graph = &graph;
    s_Visits = &visits;
    graph[1].followed[0] = TestRef<Target>(1); // itself
    graph[1].followed[1] = TestRef<Target>(2);
    graph[2].followed[0] = TestRef<Target>(1);  // back to the start
    graph[2].followed[1] = TestRef<Target>(99); // names no object
    graph[2].plain = TestRef<Target>(3);        // not followed
    graph[3].followed[0] = TestRef<Target>(4);
    // Merely creates the node, so that object 4 exists and is left out only because nothing that
    // is followed leads to it.
    graph[4];

    InstanceIDSet ids;
    CollectReferencedObjects(1, ids); // no hooks: nothing is reachable
    EXPECT_TRUE(ids.empty());

    static const ReferenceCollectionHooks hooks = {&ResolveGraphNode, &RemapGraphNode};
    SetReferenceCollectionHooks(&hooks);
    CollectReferencedObjects(1, ids);
    // The hooks are removed before the graph pointers are cleared, as both hook functions
    // dereference s_Graph without a check.
    SetReferenceCollectionHooks(nullptr);
    s_Graph = nullptr;
    s_Visits = nullptr;

    // The start object belongs to the result. 99 resolves to nothing, 3 is named only by a
    // reference that is not followed, and 4 only by 3.
    EXPECT_EQ(ids, (InstanceIDSet{1, 2}));
    // Objects 1 and 2 name each other, and 1 names itself, yet each is visited a single time;
    // otherwise the walk would not end.
    EXPECT_EQ(visits, (std::map<int32_t, int>{{1, 1}, {2, 1}}));
}

TEST(Transfer, TruncatedDataFailsCleanly)
{
    Sample written = MakeSample();
    const std::vector<uint8_t> bytes = WriteBytes(written);
    // The cuts hit different places: no data at all, just before the first padding byte, one byte
    // into s64, which starts at 16, the middle, and the last byte of color.
    for (size_t length : {size_t(0), size_t(3), size_t(17), bytes.size() / 2, bytes.size() - 1})
    {
        ConsoleCapture capture;
        std::vector<uint8_t> cut(bytes.begin(), bytes.begin() + length);
        Sample read;
        EXPECT_FALSE(ReadBytes(cut, read)) << length;
        EXPECT_NE(capture.Text().find(kCorruptedText), std::string::npos) << length;
        // The last field lies past every cut and reads as zero.
        EXPECT_EQ(read.color.a, 0.0f) << length;
    }
}

// Transfers only one of its two fields, so that the count at the start of the data is read either
// as an array count or as a string length.
struct Counted
{
    dynamic_array<int32_t> values{kMemTempAlloc};
    core::string text;
    bool textFirst = false;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        if (textFirst)
            transfer.Transfer(text, "text");
        else
            transfer.Transfer(values, "values");
    }
};

TEST(Transfer, CorruptCountsAreRejectedBeforeAllocating)
{
    struct Case
    {
        const char* what;
        int32_t count;
        bool text;
    };
    // Four bytes follow the count. Three ints would need twelve and a string of five needs five,
    // so both are refused, as are negative and huge counts.
    const Case cases[] = {
        {"negative array count", -1, false},     {"huge array count", 0x7FFFFFFF, false},
        {"array count past the end", 3, false},  {"negative string length", -8, true},
        {"string length past the end", 5, true},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture capture;
        std::vector<uint8_t> bytes(8, 0);
        std::memcpy(bytes.data(), &c.count, 4);
        Counted read;
        read.textFirst = c.text;
        EXPECT_FALSE(ReadBytes(bytes, read)) << c.what;
        // A refused count must leave the target empty, not grown to the claimed size.
        EXPECT_TRUE(read.values.empty()) << c.what;
        EXPECT_TRUE(read.text.empty()) << c.what;
        EXPECT_NE(capture.Text().find(kCorruptedText), std::string::npos) << c.what;
    }
}

// Elements of several stored bytes each: a count of them that fits the bytes left only at one
// byte an element must fail before the array is grown.
struct LeastSizedElement
{
    int32_t a = 0;
    core::string b;
    TestRef<Target> c;
    // With this declared, the least stored size is the sum over the fields: 4 for the int, 4 for
    // the length of an empty string and 12 for the reference, 20 in all. Without it, as for Inner,
    // the size counts as 1.
    static constexpr bool kStoredFieldsFixed = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
        transfer.Transfer(c, "c");
    }
};

struct LeastSizedArrays
{
    core::vector<core::string> words;
    dynamic_array<LeastSizedElement> elements{kMemTempAlloc};
    dynamic_array<StoredPair<core::string, int32_t>> pairs{kMemTempAlloc};
    // Selects the one array that is transferred; the others stay empty, which lets the test add up
    // all three sizes.
    int which = 0;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        if (which == 0)
            transfer.Transfer(words, "words");
        else if (which == 1)
            transfer.Transfer(elements, "elements");
        else
            transfer.Transfer(pairs, "pairs");
    }
};

TEST(Transfer, CountsAreBoundedByTheLeastStoredSizeOfTheirElements)
{
    EXPECT_EQ(4u, LeastStoredElementSize<core::string>());
    EXPECT_EQ(12u, LeastStoredElementSize<TestRef<Target>>());
    EXPECT_EQ(20u, LeastStoredElementSize<LeastSizedElement>());
    EXPECT_EQ(8u, (LeastStoredElementSize<StoredPair<core::string, int32_t>>()));
    EXPECT_EQ(1u, LeastStoredElementSize<Inner>()) << "a class that does not declare fixed fields";
    // The accepted counts fill the 200 bytes exactly: 50 strings of 4, 10 elements of 20, 25 pairs
    // of 8. The refused ones need 400 bytes, though at one byte per element they would have
    // fitted.
    const struct
    {
        int which;
        int32_t count;
        bool refused;
    } cases[] = {
        {0, 100, true}, {0, 50, false}, {1, 20, true}, {1, 10, false}, {2, 50, true}, {2, 25, false},
    };
    for (const auto& c : cases)
    {
        // 200 zero bytes after the count: zeros read as empty strings, zero ids and counts.
        std::vector<uint8_t> bytes(4 + 200, 0);
        std::memcpy(bytes.data(), &c.count, 4);
        ConsoleCapture capture;
        LeastSizedArrays read;
        read.which = c.which;
        ReadBytes(bytes, read);
        const size_t size = read.words.size() + read.elements.size() + read.pairs.size();
        EXPECT_EQ(c.refused ? 0u : static_cast<size_t>(c.count), size) << c.which << " " << c.count;
        EXPECT_EQ(c.refused, capture.Text().find(kCorruptedText) != std::string::npos) << c.which << " " << c.count;
    }
}

// A raw byte block followed by an ordinary field, which reads correctly only if the block and its
// padding were passed completely.
struct Blob
{
    dynamic_array<uint8_t> data{kMemTempAlloc};
    int32_t after = 0;
    bool skip = false;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // Reading needs its own branch: the size has to arrive first so that the array can be
        // resized before the payload is copied into it.
        if constexpr (std::is_same<TransferFunction, BinaryReadTransfer>::value)
        {
            uint32_t size = 0;
            transfer.TransferTypelessData(size);
            data.resize_initialized(size);
            // A null target means the payload is passed over without being copied. The size is
            // still given, since the reader has to know how far to move.
            transfer.TransferTypelessDataPayload(size, skip || size == 0 ? nullptr : data.data());
        }
        else
        {
            transfer.TransferTypelessData(static_cast<uint32_t>(data.size()));
            transfer.TransferTypelessDataPayload(static_cast<uint32_t>(data.size()), data.data());
        }
        transfer.Transfer(after, "after");
    }
};

TEST(Transfer, RawBlocksArePaddedAndCanBeSkipped)
{
    struct Case
    {
        size_t size;
        size_t stored;
        bool skip;
    };
    // Stored size is 4 for the count, the payload rounded up to a multiple of four, and 4 for the
    // field after it: 5 bytes give 4 + 8 + 4 = 16, and 3000 give 3008.
    const Case cases[] = {{0, 8, false}, {3, 12, false}, {4, 12, false},
                          {5, 16, true}, {40, 48, true}, {3000, 3008, false}};
    for (const Case& c : cases)
    {
        Blob written;
        for (size_t i = 0; i < c.size; ++i)
            written.data.push_back(static_cast<uint8_t>(i * 7 + 1));
        written.after = 0x1234;
        const std::vector<uint8_t> bytes = WriteBytes(written);
        EXPECT_EQ(bytes.size(), c.stored) << c.size;
        Blob read;
        read.skip = c.skip;
        ASSERT_TRUE(ReadBytes(bytes, read)) << c.size;
        EXPECT_EQ(read.after, 0x1234) << c.size;
        // For a skipped block only the field behind it can be checked, as the array was resized
        // but never filled from the data.
        if (!c.skip)
        {
            ASSERT_EQ(read.data.size(), c.size);
            for (size_t i = 0; i < c.size; ++i)
                EXPECT_EQ(read.data[i], written.data[i]);
        }
    }
}

// The raw block takes two calls that belong together. The transfer counts the payload as pending
// after the first, and the second settles it.
struct RawField
{
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.TransferTypelessData("m_Data", 0);
        EXPECT_TRUE(transfer.IsPayloadPending());
        transfer.TransferTypelessDataPayload();
        EXPECT_FALSE(transfer.IsPayloadPending());
    }
};

TEST(Transfer, TypelessDataTypeTree)
{
    RawField raw;
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    transfer.TransferRoot(raw, "Raw");
    const TypeTreeIterator data = Child(tree.Root(), "m_Data");
    ASSERT_FALSE(data.IsNull());
    EXPECT_STREQ(data.Type(), "TypelessData");
    EXPECT_EQ(data.GetNode()->m_IsArray, 1);
    EXPECT_NE(data.GetNode()->m_MetaFlag & kTypeTreeAlignBytes, 0u);
    EXPECT_STREQ(data.Children().Next().Type(), "UInt8");
    EXPECT_EQ(tree.Root().GetNode()->m_ByteSize, -1);

    // The raw block's tree walks the stored block.
    Blob blob;
    blob.data.push_back(1);
    blob.data.push_back(2);
    std::vector<uint8_t> bytes = WriteBytes(blob);
    // The count, two bytes and two of padding make 8; the four bytes of the field after the block
    // are dropped, because the walk starts at the node of the block and not at the root.
    bytes.resize(8); // just the block
    uint64_t position = 0;
    ASSERT_TRUE(TypeTree::SkipStoredValue(data, bytes.data(), bytes.size(), position, false));
    EXPECT_EQ(position, 8u);
}
// Puts the streaming info between two ordinary fields, so that a wrong length or missing padding
// would shift the field behind it.
struct Streamed
{
    int16_t before = 0;
    StreamingInfo info;
    int32_t after = 0;

    static const char* GetTypeString() { return "Streamed"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(before, "before");
        // The two bytes of before are padded to four, which lets the info start aligned.
        transfer.Align();
        transfer.TransferStreamingInfo(info, "m_StreamData");
        transfer.Transfer(after, "after");
    }
};

// Both pointers have to refer to the same object; the result is the distance in memory, not a
// stored position.
int32_t OffsetIn(const void* object, const void* member)
{
    return static_cast<int32_t>(static_cast<const char*>(member) - static_cast<const char*>(object));
}

TEST(Transfer, StreamingInfoIsStoredAsOffsetSizeAndPaddedPath)
{
    Streamed written;
    written.before = 7;
    written.info.offset = 0x10203040;
    written.info.size = 99;
    written.info.path = "a.resS";
    written.after = -1;
    // The path has a length of 6 and is padded by two bytes, so after starts on a multiple of
    // four.
    const std::vector<uint8_t> expected = {
        0x07, 0x00, 0x00, 0x00,                                     // before, padding
        0x40, 0x30, 0x20, 0x10,                                     // offset
        0x63, 0x00, 0x00, 0x00,                                     // size
        0x06, 0x00, 0x00, 0x00, 'a', '.', 'r', 'e', 's', 'S', 0, 0, // path, padded
        0xFF, 0xFF, 0xFF, 0xFF,                                     // after
    };
    const std::vector<uint8_t> bytes = WriteBytes(written);
    EXPECT_EQ(bytes, expected);

    Streamed read;
    // The old path is longer than the stored one, so leftover characters would show if reading did
    // not replace it completely.
    read.info.path = "something longer than the stored path";
    ASSERT_TRUE(ReadBytes(bytes, read));
    EXPECT_EQ(read.before, 7);
    EXPECT_EQ(read.info.offset, 0x10203040u);
    EXPECT_EQ(read.info.size, 99u);
    EXPECT_STREQ(read.info.path.c_str(), "a.resS");
    EXPECT_EQ(read.after, -1);
}

TEST(Transfer, StreamingInfoTypeTree)
{
    Streamed streamed;
    streamed.info.path = "lane.resS";
    TypeTree tree;
    BuildTree(tree, streamed);
    const TypeTreeIterator info = Child(tree.Root(), "m_StreamData");
    ASSERT_FALSE(info.IsNull());
    EXPECT_STREQ(info.Type(), "StreamingInfo");
    // No flags of its own; the aligned path marks it as holding padding.
    EXPECT_EQ(info.GetNode()->m_MetaFlag, kTypeTreeAnyChildAligns);
    EXPECT_EQ(info.GetNode()->m_ByteSize, -1);
    // BuildTree measures offsets from the start of streamed, so nested fields are compared by
    // their distance from the outer object and not from info.
    EXPECT_EQ(info.ByteOffset(), OffsetIn(&streamed, &streamed.info));

    struct FieldCase
    {
        const char* name;
        const char* type;
        int32_t size;
        const void* address;
    };
    const FieldCase fields[] = {
        {"offset", "unsigned int", 4, &streamed.info.offset},
        {"size", "unsigned int", 4, &streamed.info.size},
        {"path", "string", -1, &streamed.info.path},
    };
    // Walks the children in order instead of looking them up by name, so their sequence is
    // checked, and the null iterator at the end rules out a fourth.
    TypeTreeIterator it = info.Children();
    for (const FieldCase& c : fields)
    {
        ASSERT_FALSE(it.IsNull()) << c.name;
        EXPECT_STREQ(it.Name(), c.name);
        EXPECT_STREQ(it.Type(), c.type) << c.name;
        EXPECT_EQ(it.GetNode()->m_ByteSize, c.size) << c.name;
        EXPECT_EQ(it.ByteOffset(), OffsetIn(&streamed, c.address)) << c.name;
        it = it.Next();
    }
    EXPECT_TRUE(it.IsNull());
    // The position in memory equals the stored one for these fields, with offset and size taking
    // four bytes each before the path.
    EXPECT_EQ(OffsetIn(&streamed.info, &streamed.info.size), 4);
    EXPECT_EQ(OffsetIn(&streamed.info, &streamed.info.path), 8);
    const TypeTreeIterator path = Child(info, "path");
    const TypeTreeIterator characters = path.Children();
    EXPECT_STREQ(characters.Name(), "Array");
    EXPECT_EQ(characters.GetNode()->m_MetaFlag & 1u, 1u);
    EXPECT_NE(characters.GetNode()->m_MetaFlag & kTypeTreeAlignBytes, 0u);
    EXPECT_STREQ(characters.Children().Next().Type(), "char");

    // The tree walks exactly the stored bytes.
    const std::vector<uint8_t> bytes = WriteBytes(streamed);
    uint64_t position = 0;
    ASSERT_TRUE(TypeTree::SkipStoredValue(tree.Root(), bytes.data(), bytes.size(), position, false));
    // The total is 32 bytes: 4 for before, 8 for offset and size, 16 for the nine-character path
    // with length and padding, and 4 for after.
    EXPECT_EQ(position, bytes.size());
}
} // namespace
