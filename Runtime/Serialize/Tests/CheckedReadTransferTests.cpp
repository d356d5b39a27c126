/*
 * Checks reads that are steered by a stored type tree and not by the current class. A test builds
 * a tree, by hand or with TypeTreeTransfer, and the matching bytes with StoredBytes or a real
 * streamed write. StoredObject then serves those bytes through small blocks to a
 * CheckedReadTransfer. The fields of a current class are read with TransferClass, or opened one at
 * a time with BeginTransfer and EndTransfer. The parts cover moved, renamed, retyped, added and
 * removed fields, arrays, references and corrupt data. Tests that depend on type conversion
 * register the built-in converters first.
 */
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Core/Testing/AppendBytes.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/FieldConverter.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/PersistentReferenceHooks.h"
#include "Runtime/Serialize/StreamingInfo.h"
#include "Runtime/Serialize/Testing/TypeTreeTestTrees.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// Stored data in either byte order. Values are written in the machine's order, reversed when
// the stored data is meant to have the other one.
class StoredBytes
{
public:
    explicit StoredBytes(bool otherByteOrder) : m_Swap(otherByteOrder) {}

    template <typename T> void Put(T value)
    {
        uint8_t raw[sizeof(T)];
        std::memcpy(raw, &value, sizeof(T));
        // Reverses the whole value and not 4-byte words, so an int64_t has its 8 bytes turned
        // around. A single byte stays as it is.
        if (m_Swap)
            std::reverse(raw, raw + sizeof(T));
        m_Bytes.insert(m_Bytes.end(), raw, raw + sizeof(T));
    }
    void PutString(const char* text)
    {
        const int32_t length = static_cast<int32_t>(std::strlen(text));
        // The length goes through Put and is reversed with the other values, while the characters
        // keep their order. "bowl" takes 4 + 4 = 8 bytes and "x" takes 4 + 1 + 3 padding bytes,
        // also 8.
        Put(length);
        m_Bytes.insert(m_Bytes.end(), text, text + length);
        Align();
    }
    void Align()
    {
        // Counts from the start of the object. The object is placed at stream position 12, a
        // multiple of 4, so the padding is the same counted from either start.
        while (m_Bytes.size() % 4 != 0)
            m_Bytes.push_back(0);
    }
    const std::vector<uint8_t>& Bytes() const { return m_Bytes; }

private:
    bool m_Swap;
    std::vector<uint8_t> m_Bytes;
};

// An object's bytes placed at an offset of a stream cut into small, separately allocated
// blocks, so that values cross block boundaries and reads past a block are caught.
class StoredObject
{
public:
    // Not a multiple of the default block size of 8: the object starts in the middle of the second
    // block, so an 8-byte value at its start already crosses into the third.
    static const uint64_t kOffset = 12;

    explicit StoredObject(const std::vector<uint8_t>& objectBytes, size_t blockSize = 8) : m_Size(objectBytes.size())
    {
        // The filler in front is not zero, so a read that forgets the object's offset gives
        // visibly wrong values.
        std::vector<uint8_t> stream(kOffset, 0xEE);
        AppendBytes(stream, objectBytes);
        stream.insert(stream.end(), 16, 0xEE); // bytes after the object that must not be read
        // The last block is cut to the bytes that are left, so its storage ends exactly where the
        // stream does.
        for (size_t at = 0; at < stream.size(); at += blockSize)
            m_Storage.emplace_back(stream.begin() + at, stream.begin() + std::min(stream.size(), at + blockSize));
        for (std::vector<uint8_t>& block : m_Storage)
            m_Pointers.push_back(block.data());
        m_Reader.reset(new MemoryCacherReadBlocks(m_Pointers.data(), stream.size(), blockSize));
    }

    void Open(CheckedReadTransfer& transfer, const TypeTree& tree)
    {
        // The transfer reads through this object's reader, so the StoredObject has to stay alive
        // until the read is over. The size passed is that of the object without the filler around
        // it.
        transfer.SetupRead(*m_Reader, kOffset, m_Size, tree);
    }

private:
    uint64_t m_Size;
    std::vector<std::vector<uint8_t>> m_Storage;
    std::vector<const uint8_t*> m_Pointers;
    // Declared after the storage and the pointer table it was given, so it is destroyed before
    // them.
    std::unique_ptr<MemoryCacherReadBlocks> m_Reader;
};

uint32_t FlagsFor(bool otherByteOrder)
{
    return otherByteOrder ? kTransferOtherByteOrder : 0;
}

TypeTreeIterator MakeRoot(TypeTree& tree, const char* type)
{
    const TypeTreeIterator root = tree.Root();
    tree.SetTypeString(root, type);
    // The tests open the root as "Base". Another name is logged as a mismatch, as the test of
    // unbalanced calls shows.
    tree.SetNameString(root, "Base");
    return root;
}

// The class as the running program knows it: fields reordered against the stored data, one
// field the data lacks and one stored field it no longer has.
struct CurrentLayout
{
    // The defaults differ from the stored values used in the test, so a field that was not read
    // can be told from one that was. m_AddedFound starts as true so that false must come from the
    // transfer.
    float m_Scale = -1.0f;
    int32_t m_Count = -1;
    core::string m_Name = "default";
    uint8_t m_Flag = 9;
    int32_t m_Added = 42;
    bool m_AddedFound = true;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Scale, "m_Scale");
        transfer.Transfer(m_Count, "m_Count");
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Added, "m_Added");
        // Has to be asked right after m_Added, as the answer is about the last field transferred
        // and m_Flag follows.
        m_AddedFound = transfer.DidReadLastProperty();
        transfer.Transfer(m_Flag, "m_Flag");
    }
};

class CheckedReadLayoutTest : public ::testing::TestWithParam<bool>
{
};

TEST_P(CheckedReadLayoutTest, FindsReorderedFieldsSkipsRemovedOnesAndKeepsDefaultsOfNewOnes)
{
    const bool swap = GetParam();
    TypeTree tree;
    const TypeTreeIterator root = MakeRoot(tree, "CurrentLayout");
    const TypeTreeIterator name = AddTestField(tree, root, "string", "m_Name", -1);
    AddTestArray(tree, name, "char", 1, kTypeTreeAlignBytes);
    // A removed field of variable size: its length follows from the string lengths in the data, so
    // the fields stored after it can be found just by walking over its elements.
    const TypeTreeIterator removed = AddTestField(tree, root, "vector", "m_Removed", -1);
    const TypeTreeIterator removedArray = AddTestArray(tree, removed, "string", -1);
    AddTestArray(tree, removedArray.Children().Next(), "char", 1, kTypeTreeAlignBytes);
    AddTestField(tree, root, "int", "m_Count", 4);
    AddTestField(tree, root, "UInt8", "m_Flag", 1, kTypeTreeAlignBytes);
    AddTestField(tree, root, "float", "m_Scale", 4);
    // AddTestField puts the flag on the node it adds and not on the parents, so the root is marked
    // here by hand.
    tree.GetNode(root)->m_MetaFlag |= kTypeTreeAnyChildAligns;

    // The stored offsets are m_Name 0, m_Removed 8, m_Count 32, m_Flag 36 and m_Scale 40. The
    // removed vector takes 4 for its count, 12 for "gutter" and 8 for "x". The class asks for
    // m_Scale first, so the read has to jump to the end and back.
    StoredBytes bytes(swap);
    bytes.PutString("bowl");
    bytes.Put<int32_t>(2);
    bytes.PutString("gutter");
    bytes.PutString("x");
    bytes.Put<int32_t>(300);
    bytes.Put<uint8_t>(7);
    bytes.Align();
    bytes.Put<float>(2.5f);

    StoredObject stored(bytes.Bytes());
    CheckedReadTransfer transfer(FlagsFor(swap));
    stored.Open(transfer, tree);
    CurrentLayout value;
    transfer.TransferClass(value, "Base", "CurrentLayout");
    transfer.EndRead();

    EXPECT_FALSE(transfer.HasError());
    EXPECT_FLOAT_EQ(2.5f, value.m_Scale);
    EXPECT_EQ(300, value.m_Count);
    EXPECT_STREQ("bowl", value.m_Name.c_str());
    EXPECT_EQ(7, value.m_Flag);
    // The tree has no m_Added, so the field keeps its default of 42 and the transfer reports it as
    // not read.
    EXPECT_EQ(42, value.m_Added);
    EXPECT_FALSE(value.m_AddedFound);
}

struct StreamedHolder
{
    StreamingInfo m_StreamData;
    int32_t m_Before = -1;

    // Gives the reference recognisable values, so the tests can see which of its parts a read left
    // alone.
    StreamedHolder()
    {
        m_StreamData.offset = 1;
        m_StreamData.size = 2;
        m_StreamData.path = "kept";
    }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.TransferStreamingInfo(m_StreamData, "m_StreamData");
        transfer.Transfer(m_Before, "m_Before");
    }
};

TEST_P(CheckedReadLayoutTest, StreamingInfoIsReadUnderAnyStoredTypeNameAndKeepsWhatIsNotStored)
{
    const bool swap = GetParam();
    // An older form of the reference: another type name and no path.
    TypeTree tree;
    const TypeTreeIterator root = MakeRoot(tree, "StreamedHolder");
    AddTestField(tree, root, "int", "m_Before", 4);
    // The size of 8 covers the two 32-bit fields. There is no path child, so the path has to stay
    // "kept". The type name differs from the "StreamingInfo" of the current class.
    const TypeTreeIterator info = AddTestField(tree, root, "StreamedResource", "m_StreamData", 8);
    AddTestField(tree, info, "unsigned int", "offset", 4);
    AddTestField(tree, info, "unsigned int", "size", 4);
    StoredBytes bytes(swap);
    bytes.Put<int32_t>(5);
    // The four bytes differ, so a read in the wrong byte order would give 0x04030201.
    bytes.Put<uint32_t>(0x01020304u);
    bytes.Put<uint32_t>(77);

    StoredObject stored(bytes.Bytes());
    CheckedReadTransfer transfer(FlagsFor(swap));
    stored.Open(transfer, tree);
    StreamedHolder value;
    transfer.TransferClass(value, "Base", "StreamedHolder");
    transfer.EndRead();
    EXPECT_FALSE(transfer.HasError());
    EXPECT_EQ(5, value.m_Before);
    EXPECT_EQ(0x01020304u, value.m_StreamData.offset);
    EXPECT_EQ(77u, value.m_StreamData.size);
    EXPECT_STREQ("kept", value.m_StreamData.path.c_str());

    // Stored data without the reference leaves all of it as it was.
    TypeTree without;
    AddTestField(without, MakeRoot(without, "StreamedHolder"), "int", "m_Before", 4);
    StoredBytes before(swap);
    before.Put<int32_t>(6);
    StoredObject storedWithout(before.Bytes());
    CheckedReadTransfer second(FlagsFor(swap));
    storedWithout.Open(second, without);
    StreamedHolder untouched;
    second.TransferClass(untouched, "Base", "StreamedHolder");
    second.EndRead();
    EXPECT_EQ(6, untouched.m_Before);
    EXPECT_EQ(1u, untouched.m_StreamData.offset);
    EXPECT_EQ(2u, untouched.m_StreamData.size);
    EXPECT_STREQ("kept", untouched.m_StreamData.path.c_str());
}

TEST(CheckedReadStreamedDataTest, StreamingInfoReadsBackWhatTheStreamedWriteStored)
{
    StreamedHolder written;
    written.m_StreamData.offset = 4096;
    written.m_StreamData.size = 123456;
    written.m_StreamData.path = "sharedassets0.resS";
    written.m_Before = 9;
    TypeTree tree;
    // The tree and the bytes come from the same Transfer method, one as a description and one as
    // data, so the two have to agree without a layout written by hand.
    TypeTreeTransfer describe(tree, 0);
    describe.TransferRoot(written, "StreamedHolder");
    BlockMemoryCacheWriter writer(kMemSerialization);
    {
        BinaryWriteTransfer write(0);
        write.GetCursor().Open(writer);
        written.Transfer(write);
        // Finish hands the writer the final length, which is asked for below.
        ASSERT_TRUE(write.GetCursor().Finish());
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());

    StoredObject stored(bytes);
    CheckedReadTransfer transfer(0);
    stored.Open(transfer, tree);
    StreamedHolder read;
    transfer.TransferClass(read, "Base", "StreamedHolder");
    // EndRead gives a position in the stream, not in the object, so the start offset is added. The
    // object takes 4 + 4 for offset and size, 4 + 18 + 2 for the path and 4 for m_Before, 36
    // bytes, so the read ends at 48. That is the object's end because m_Before is both stored and
    // read last.
    EXPECT_EQ(bytes.size() + StoredObject::kOffset, transfer.EndRead());
    EXPECT_FALSE(transfer.HasError());
    EXPECT_EQ(4096u, read.m_StreamData.offset);
    EXPECT_EQ(123456u, read.m_StreamData.size);
    EXPECT_STREQ("sharedassets0.resS", read.m_StreamData.path.c_str());
    EXPECT_EQ(9, read.m_Before);
}

struct Element
{
    int32_t m_Id = -1;
    core::string m_Label;

    static const char* GetTypeString() { return "Element"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        // The label is asked for before the id, the reverse of the stored order in the test, so
        // the lookup by name is also checked inside array elements.
        transfer.Transfer(m_Label, "m_Label");
        transfer.Transfer(m_Id, "m_Id");
    }
};

struct ArrayHolder
{
    std::vector<core::string> m_Names;
    dynamic_array<double> m_Weights;
    std::vector<Element> m_Elements;
    int32_t m_After = -1;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Names, "m_Names");
        transfer.Transfer(m_Weights, "m_Weights");
        transfer.Transfer(m_Elements, "m_Elements");
        transfer.Transfer(m_After, "m_After");
    }
};

TEST_P(CheckedReadLayoutTest, ReadsArraysOfVariableFixedAndConvertedElements)
{
    const bool swap = GetParam();
    // Needed for m_Weights, whose float elements reach the double fields through a converter.
    RegisterBuiltinFieldConverters();
    TypeTree tree;
    const TypeTreeIterator root = MakeRoot(tree, "ArrayHolder");
    const TypeTreeIterator names = AddTestField(tree, root, "vector", "m_Names", -1);
    const TypeTreeIterator namesArray = AddTestArray(tree, names, "string", -1);
    AddTestArray(tree, namesArray.Children().Next(), "char", 1, kTypeTreeAlignBytes);
    // Stored as floats; the class now holds doubles.
    const TypeTreeIterator weights = AddTestField(tree, root, "vector", "m_Weights", -1);
    AddTestArray(tree, weights, "float", 4);
    const TypeTreeIterator elements = AddTestField(tree, root, "vector", "m_Elements", -1);
    // Goes from the array node past its size child to the element node, under which the fields of
    // the stored element are added.
    const TypeTreeIterator element = AddTestArray(tree, elements, "Element", -1).Children().Next();
    AddTestField(tree, element, "int", "m_Id", 4);
    const TypeTreeIterator label = AddTestField(tree, element, "string", "m_Label", -1);
    AddTestArray(tree, label, "char", 1, kTypeTreeAlignBytes);
    AddTestField(tree, root, "int", "m_After", 4);

    StoredBytes bytes(swap);
    bytes.Put<int32_t>(3);
    bytes.PutString("a");
    bytes.PutString("spare");
    bytes.PutString("strike");
    bytes.Put<int32_t>(2);
    bytes.Put<float>(0.5f);
    bytes.Put<float>(-4.0f);
    // The two elements differ in size: 4 + 8 = 12 bytes with "ten" and 4 + 16 = 20 with "eleven
    // pins". The second can be found only from the end of the first, and m_After from the end of
    // both.
    bytes.Put<int32_t>(2);
    bytes.Put<int32_t>(10);
    bytes.PutString("ten");
    bytes.Put<int32_t>(11);
    bytes.PutString("eleven pins");
    bytes.Put<int32_t>(77);

    StoredObject stored(bytes.Bytes());
    CheckedReadTransfer transfer(FlagsFor(swap));
    stored.Open(transfer, tree);
    ArrayHolder value;
    transfer.TransferClass(value, "Base", "ArrayHolder");

    ASSERT_EQ(3u, value.m_Names.size());
    EXPECT_STREQ("a", value.m_Names[0].c_str());
    EXPECT_STREQ("spare", value.m_Names[1].c_str());
    EXPECT_STREQ("strike", value.m_Names[2].c_str());
    ASSERT_EQ(2u, value.m_Weights.size());
    EXPECT_DOUBLE_EQ(0.5, value.m_Weights[0]);
    EXPECT_DOUBLE_EQ(-4.0, value.m_Weights[1]);
    ASSERT_EQ(2u, value.m_Elements.size());
    EXPECT_EQ(10, value.m_Elements[0].m_Id);
    EXPECT_STREQ("ten", value.m_Elements[0].m_Label.c_str());
    EXPECT_EQ(11, value.m_Elements[1].m_Id);
    EXPECT_STREQ("eleven pins", value.m_Elements[1].m_Label.c_str());
    EXPECT_EQ(77, value.m_After);
    EXPECT_FALSE(transfer.HasError());
}

// Records for the one-pass read of arrays: one stored as it lies in memory, one that claims to
// be but transfers its fields out of memory order, and an older stored form of the first
// without its last field.
struct MemoryPoint
{
    float x, y, z;
    int32_t id;
    static const char* GetTypeString() { return "Point"; }
    static constexpr bool kStoredAsInMemory = true;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
        transfer.Transfer(id, "id");
    }
    bool operator==(const MemoryPoint& other) const
    {
        return x == other.x && y == other.y && z == other.z && id == other.id;
    }
};
struct OlderPoint
{
    float x, y, z;
    // The same type name as MemoryPoint but 12 stored bytes instead of 16. A read that compared
    // names alone would take the wrong number of bytes for an element.
    static const char* GetTypeString() { return "Point"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(x, "x");
        transfer.Transfer(y, "y");
        transfer.Transfer(z, "z");
    }
};
struct SwappedPair
{
    int32_t first, second;
    static const char* GetTypeString() { return "Pair"; }
    static constexpr bool kStoredAsInMemory = true; // a wrong claim: stored second first
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(second, "second");
        transfer.Transfer(first, "first");
    }
    bool operator==(const SwappedPair& other) const { return first == other.first && second == other.second; }
};

// The point type is a parameter so that one holder can be stored with the older points and read
// back into the holder with the current ones.
template <typename PointType> struct OnePassHolder
{
    dynamic_array<uint16_t> m_Shorts;
    std::vector<int64_t> m_Longs;
    dynamic_array<float> m_Few;
    dynamic_array<PointType> m_Points;
    dynamic_array<SwappedPair> m_Pairs;
    int32_t m_After = -1;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Shorts, "m_Shorts");
        // StoreHolder pads at the same place. With an odd number of 16-bit values the next count
        // would otherwise be read 2 bytes too early.
        transfer.Align();
        transfer.Transfer(m_Longs, "m_Longs");
        transfer.Transfer(m_Few, "m_Few");
        transfer.Transfer(m_Points, "m_Points");
        transfer.Transfer(m_Pairs, "m_Pairs");
        transfer.Transfer(m_After, "m_After");
    }
};

// The holder's stored bytes in either byte order, each value put on its own.
template <typename PointType> std::vector<uint8_t> StoreHolder(const OnePassHolder<PointType>& holder, bool swap)
{
    StoredBytes bytes(swap);
    bytes.Put<int32_t>(static_cast<int32_t>(holder.m_Shorts.size()));
    for (uint16_t value : holder.m_Shorts)
        bytes.Put(value);
    bytes.Align();
    bytes.Put<int32_t>(static_cast<int32_t>(holder.m_Longs.size()));
    for (int64_t value : holder.m_Longs)
        bytes.Put(value);
    bytes.Put<int32_t>(static_cast<int32_t>(holder.m_Few.size()));
    for (float value : holder.m_Few)
        bytes.Put(value);
    bytes.Put<int32_t>(static_cast<int32_t>(holder.m_Points.size()));
    for (const PointType& point : holder.m_Points)
    {
        bytes.Put(point.x);
        bytes.Put(point.y);
        bytes.Put(point.z);
        // OlderPoint has no id member, so the line must not even be compiled for it.
        if constexpr (std::is_same<PointType, MemoryPoint>::value)
            bytes.Put(point.id);
    }
    bytes.Put<int32_t>(static_cast<int32_t>(holder.m_Pairs.size()));
    for (const SwappedPair& pair : holder.m_Pairs)
    {
        // Follows SwappedPair::Transfer and not the order in memory: the pair {0, 100} is stored
        // as 100, 0.
        bytes.Put(pair.second);
        bytes.Put(pair.first);
    }
    bytes.Put(holder.m_After);
    return bytes.Bytes();
}

template <typename Record> TypeTree TreeOf(Record& record)
{
    TypeTree tree;
    TypeTreeTransfer transfer(tree, 0);
    // The root gets the same type name for both point types, matching the name the reading side
    // passes to TransferClass.
    transfer.TransferRoot(record, "OnePassHolder");
    return tree;
}

// Arrays of plain values and of records stored as they lie in memory are read in one pass; the
// result is what the element-by-element read gives, in both byte orders, also for a record that
// wrongly claims its memory order and for an older stored element that lacks a field.
TEST_P(CheckedReadLayoutTest, ArraysReadInOnePassHoldWhatTheElementByElementReadGives)
{
    const bool swap = GetParam();
    OnePassHolder<MemoryPoint> written;
    // 37 values of 2 bytes after a 4-byte count end at 78, so 2 padding bytes follow. The values
    // run over several 8-byte blocks, and their two bytes mostly differ, which shows a missed
    // reversal.
    for (uint16_t i = 0; i < 37; ++i)
        written.m_Shorts.push_back(static_cast<uint16_t>(0x0102 * i + 7));
    written.m_Longs = {-1, 0x0102030405060708ll, 5};
    written.m_Few.push_back(0.25f);
    OnePassHolder<OlderPoint> older;
    for (int32_t i = 0; i < 12; ++i)
    {
        written.m_Points.push_back(MemoryPoint{0.5f * i, -1.0f * i, 3.0f, 1000 + i});
        older.m_Points.push_back(OlderPoint{0.5f * i, -1.0f * i, 3.0f});
        written.m_Pairs.push_back(SwappedPair{i, 100 - i});
    }
    // The pairs are the same in both holders, so one expected list serves both reads.
    older.m_Pairs = written.m_Pairs;
    written.m_After = older.m_After = 77;

    // The second round turns the one-pass read off and has to meet the same expectations, which
    // makes it the reference for the first.
    for (const bool onePass : {true, false})
    {
        SCOPED_TRACE(onePass ? "one pass" : "element by element");
        // The stored form of a holder read checked into the running one.
        auto readHolder = [&](auto& holder, OnePassHolder<MemoryPoint>& read)
        {
            StoredObject stored(StoreHolder(holder, swap));
            const TypeTree tree = TreeOf(holder);
            CheckedReadTransfer transfer(FlagsFor(swap));
            // Set before the class is transferred, as it decides how the arrays in it are read.
            transfer.SetReadsMatchingArraysInOnePass(onePass);
            stored.Open(transfer, tree);
            transfer.TransferClass(read, "Base", "OnePassHolder");
            EXPECT_FALSE(transfer.HasError());
        };
        {
            OnePassHolder<MemoryPoint> read;
            readHolder(written, read);
            EXPECT_EQ(std::vector<uint16_t>(written.m_Shorts.begin(), written.m_Shorts.end()),
                      std::vector<uint16_t>(read.m_Shorts.begin(), read.m_Shorts.end()));
            EXPECT_EQ(written.m_Longs, read.m_Longs);
            EXPECT_EQ(std::vector<float>(written.m_Few.begin(), written.m_Few.end()),
                      std::vector<float>(read.m_Few.begin(), read.m_Few.end()));
            EXPECT_TRUE(std::equal(written.m_Points.begin(), written.m_Points.end(), read.m_Points.begin(),
                                   read.m_Points.end()));
            // A plain copy of the stored bytes would exchange first and second in the pairs and
            // fail here, although SwappedPair claims to be stored as in memory.
            EXPECT_TRUE(
                std::equal(written.m_Pairs.begin(), written.m_Pairs.end(), read.m_Pairs.begin(), read.m_Pairs.end()));
            EXPECT_EQ(77, read.m_After);
        }
        {
            // The older elements lack "id": it keeps the value the resized array gave it.
            OnePassHolder<MemoryPoint> read;
            readHolder(older, read);
            ASSERT_EQ(older.m_Points.size(), read.m_Points.size());
            for (size_t i = 0; i < read.m_Points.size(); ++i)
            {
                EXPECT_EQ(older.m_Points[i].x, read.m_Points[i].x);
                EXPECT_EQ(older.m_Points[i].y, read.m_Points[i].y);
                EXPECT_EQ(0, read.m_Points[i].id);
            }
            EXPECT_TRUE(
                std::equal(written.m_Pairs.begin(), written.m_Pairs.end(), read.m_Pairs.begin(), read.m_Pairs.end()));
            EXPECT_EQ(77, read.m_After);
        }
    }
}

// Runs the layout tests once with data in the machine's byte order and once with it reversed. The
// function turns the flag into the readable end of the test name.
INSTANTIATE_TEST_SUITE_P(ByteOrder, CheckedReadLayoutTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("OtherByteOrder") : std::string("NativeByteOrder"); });

struct Renamed
{
    // The default also serves as the sign that the old name was not found.
    float m_Speed = 1.0f;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Speed, "m_Speed");
    }
};

TEST(CheckedReadRenameTest, FindsAFieldUnderAFormerNameOnlyForTheRegisteredClass)
{
    // One rename goes into a registry of the test's own, which counts for a transfer just when it
    // is attached, and the other into the shared registry, which needs no attaching.
    FieldRenameRegistry own;
    own.Add("RenamedLocally", "m_OldSpeed", "m_Speed");
    RegisterFieldRename("RenamedGlobally", "m_OldSpeed", "m_Speed");
    RegisterFieldRename("RenamedGlobally", "m_OldSpeed", "m_Speed"); // twice keeps one entry

    // A rename belongs to one class: RenamedLocally finds the old name with the test's registry
    // attached and keeps 1.0 without it. NeverRenamed keeps 1.0 even with the registry attached,
    // since the entry names another class.
    struct Case
    {
        const char* className;
        bool attachOwnRegistry;
        float expected;
    } cases[] = {
        {"RenamedGlobally", false, 2.5f},
        {"RenamedLocally", true, 2.5f},
        {"RenamedLocally", false, 1.0f},
        {"NeverRenamed", true, 1.0f},
    };
    for (const Case& c : cases)
    {
        TypeTree tree;
        const TypeTreeIterator root = MakeRoot(tree, c.className);
        // Stored first so that a read by position instead of by name would land on the int 5 and
        // not on the speed.
        AddTestField(tree, root, "int", "m_Other", 4);
        AddTestField(tree, root, "float", "m_OldSpeed", 4);
        StoredBytes bytes(false);
        bytes.Put<int32_t>(5);
        bytes.Put<float>(2.5f);

        StoredObject stored(bytes.Bytes());
        CheckedReadTransfer transfer(0);
        stored.Open(transfer, tree);
        if (c.attachOwnRegistry)
            transfer.SetRenameRegistry(&own);
        Renamed value;
        transfer.TransferClass(value, "Base", c.className);
        EXPECT_FLOAT_EQ(c.expected, value.m_Speed) << c.className << (c.attachOwnRegistry ? " with" : " without");
    }
    const FieldRenameRegistry::NameSet* former = GetFieldRenameRegistry().FindFormerNames("RenamedGlobally", "m_Speed");
    ASSERT_NE(nullptr, former);
    EXPECT_EQ(1u, former->size());
}

// Reads one stored value, given in the machine's byte order, as a field of type T.
template <typename T>
T ReadAs(const char* storedType, const std::vector<uint8_t>& value, bool swap, T initial, int* result = nullptr)
{
    TypeTree tree;
    const TypeTreeIterator root = MakeRoot(tree, "Holder");
    AddTestField(tree, root, storedType, "m_Value", static_cast<int32_t>(value.size()));
    std::vector<uint8_t> bytes = value;
    // The bytes are one single value, so reversing the whole vector gives the other byte order.
    if (swap)
        std::reverse(bytes.begin(), bytes.end());

    StoredObject stored(bytes);
    CheckedReadTransfer transfer(FlagsFor(swap));
    stored.Open(transfer, tree);
    transfer.BeginTransfer("Base", "Holder", nullptr, false);
    FieldConverter converter = nullptr;
    // The converter is handed out here but not called. The caller has to run it while the field is
    // open, because it reads the stored value through the transfer.
    const int found = transfer.BeginTransfer("m_Value", TransferTraits::BasicTypeName<T>(), &converter, false);
    if (result != nullptr)
        *result = found;
    // An absent field was not opened, so it gets no EndTransfer either. One call too many would
    // close the root instead.
    if (found != CheckedReadTransfer::kFieldAbsent)
    {
        // A positive result is taken as a stored type that can be copied straight into the field.
        // Otherwise the value goes through the converter, and with no converter the field keeps
        // its initial value.
        if (found > 0)
        {
            transfer.ReadStoredValue(&initial, sizeof(T));
        }
        else if (converter != nullptr)
        {
            EXPECT_TRUE(converter(&initial, transfer));
        }
        transfer.EndTransfer();
    }
    transfer.EndTransfer();
    return initial;
}

template <typename T> std::vector<uint8_t> Raw(T value)
{
    std::vector<uint8_t> bytes(sizeof(T));
    std::memcpy(bytes.data(), &value, sizeof(T));
    return bytes;
}

// The field's value after the read, widened for comparison.
long double ReadConverted(const char* storedType, const std::vector<uint8_t>& value, const char* fieldType, bool swap)
{
    // Picks the field type by name, since the table of cases is data and ReadAs needs a type at
    // compile time. Signed and floating fields start at -99, unsigned ones at 99 and bool at
    // false, so a field that was left alone shows its start value.
    const std::string field(fieldType);
    if (field == "float")
        return ReadAs<float>(storedType, value, swap, -99.0f);
    if (field == "double")
        return ReadAs<double>(storedType, value, swap, -99.0);
    if (field == "UInt64")
        return ReadAs<uint64_t>(storedType, value, swap, 99);
    if (field == "SInt64")
        return ReadAs<int64_t>(storedType, value, swap, -99);
    if (field == "int")
        return ReadAs<int32_t>(storedType, value, swap, -99);
    if (field == "unsigned int")
        return ReadAs<uint32_t>(storedType, value, swap, 99);
    if (field == "UInt16")
        return ReadAs<uint16_t>(storedType, value, swap, 99);
    if (field == "SInt16")
        return ReadAs<int16_t>(storedType, value, swap, -99);
    if (field == "UInt8")
        return ReadAs<uint8_t>(storedType, value, swap, 99);
    if (field == "SInt8")
        return ReadAs<int8_t>(storedType, value, swap, -99);
    if (field == "bool")
        return ReadAs<bool>(storedType, value, swap, false) ? 1 : 0;
    ADD_FAILURE() << "no field of type " << fieldType;
    return 0;
}

class FieldConverterTest : public ::testing::TestWithParam<bool>
{
protected:
    // Conversions are looked up in a registry, so the built-in ones have to be there before a case
    // runs.
    void SetUp() override { RegisterBuiltinFieldConverters(); }
};

TEST_P(FieldConverterTest, ConvertsStoredValuesToTheFieldType)
{
    const bool swap = GetParam();
    // Integers convert as a C++ cast does. 200 as SInt8 is 200 - 256 = -56, and -1 as UInt64 is
    // 2^64 - 1. The int 256 becomes 0 as UInt8, which keeps the low byte, but 1 as bool, which
    // asks whether the value is zero. 0x100000005 as int keeps the low 32 bits, 5.
    struct Case
    {
        const char* stored;
        std::vector<uint8_t> value;
        const char* field;
        long double expected;
    } cases[] = {
        {"int", Raw<int32_t>(7), "float", 7.0L},
        {"float", Raw<float>(1.5f), "double", 1.5L},
        {"double", Raw<double>(2.25), "float", 2.25L},
        {"UInt8", Raw<uint8_t>(200), "SInt8", -56},
        {"UInt8", Raw<uint8_t>(200), "bool", 1},
        {"UInt8", Raw<uint8_t>(255), "UInt16", 255},
        {"SInt8", Raw<int8_t>(-1), "UInt64", 18446744073709551615.0L},
        {"SInt8", Raw<int8_t>(-128), "int", -128},
        {"SInt16", Raw<int16_t>(-2), "int", -2},
        {"UInt16", Raw<uint16_t>(65535), "SInt16", -1},
        {"UInt16", Raw<uint16_t>(65535), "SInt64", 65535},
        {"unsigned int", Raw<uint32_t>(0xFFFFFFFFu), "SInt64", 4294967295.0L},
        {"int", Raw<int32_t>(-1), "unsigned int", 4294967295.0L},
        {"int", Raw<int32_t>(256), "UInt8", 0},
        {"int", Raw<int32_t>(256), "bool", 1},
        {"int", Raw<int32_t>(0), "bool", 0},
        {"UInt64", Raw<uint64_t>(0x100000005ull), "int", 5},
        {"UInt64", Raw<uint64_t>(0x8000000000000000ull), "SInt64", -9223372036854775808.0L},
        {"bool", Raw<uint8_t>(1), "UInt16", 1},
        {"bool", Raw<uint8_t>(0), "SInt8", 0},
        // No converter: the field keeps its value.
        {"SInt64", Raw<int64_t>(5), "int", -99},
        {"double", Raw<double>(3.0), "int", -99},
        {"float", Raw<float>(3.0f), "int", -99},
    };
    for (const Case& c : cases)
        EXPECT_EQ(c.expected, ReadConverted(c.stored, c.value, c.field, swap)) << c.stored << " -> " << c.field;
}

TEST_P(FieldConverterTest, ReportsAnotherTypeWithoutAConverter)
{
    int result = 0;
    // A stored type without a converter is still reported as another type and not as absent, and
    // the field keeps its -99. The second read shows the result for a matching type.
    EXPECT_EQ(-99, ReadAs<int32_t>("SInt64", Raw<int64_t>(5), GetParam(), -99, &result));
    EXPECT_EQ(CheckedReadTransfer::kFieldOtherType, result);
    EXPECT_EQ(1234, ReadAs<int32_t>("int", Raw<int32_t>(1234), GetParam(), -99, &result));
    EXPECT_EQ(CheckedReadTransfer::kFieldDirect, result);
}

INSTANTIATE_TEST_SUITE_P(ByteOrder, FieldConverterTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info)
                         { return info.param ? std::string("OtherByteOrder") : std::string("NativeByteOrder"); });

TEST(FieldConverterRegistryTest, HoldsTheWholeIntegerGridAndNoStoredSInt64)
{
    RegisterBuiltinFieldConverters();
    const char* sources[] = {"UInt64", "int", "unsigned int", "UInt16", "SInt16", "UInt8", "SInt8", "bool"};
    const char* targets[] = {"UInt64", "SInt64", "int", "unsigned int", "UInt16", "SInt16", "UInt8", "SInt8", "bool"};
    // All 8 * 9 = 72 pairs are expected, including those where source and target are the same
    // type.
    for (const char* source : sources)
        for (const char* target : targets)
            EXPECT_NE(nullptr, FindFieldConverter(source, target)) << source << " -> " << target;
    // SInt64 can be a target but has no converter as a stored type, which is why the case table
    // above leaves an int at -99 for it.
    for (const char* target : targets)
        EXPECT_EQ(nullptr, FindFieldConverter("SInt64", target)) << target;
    const char* classIdSources[] = {"SInt16", "UInt16", "int", "unsigned int"};
    for (const char* source : classIdSources)
        EXPECT_NE(nullptr, FindFieldConverter(source, "Type*")) << source;
    // Class ids are converted from the 16-bit and 32-bit integer types, so a stored byte finds
    // nothing here.
    EXPECT_EQ(nullptr, FindFieldConverter("UInt8", "Type*"));
    EXPECT_EQ(nullptr, FindFieldConverter("float", "int"));
    EXPECT_EQ(nullptr, FindFieldConverter(nullptr, "int"));
}

// Stand-ins for type records: only their addresses are compared.
char s_FakeTypeRecords[200];
// Turns a class id into the address of its own byte in the array, so different ids give different
// pointers. The pointers must not be followed, as no type record lies behind them. Ids outside 0
// to 199 give null, which covers -1.
const TypeRecord* FakeTypeOfClass(int32_t classId)
{
    if (classId < 0 || classId >= 200)
        return nullptr;
    return reinterpret_cast<const TypeRecord*>(&s_FakeTypeRecords[classId]);
}

TEST(FieldConverterRegistryTest, TurnsStoredClassIdsIntoTypeRecords)
{
    RegisterBuiltinFieldConverters();
    // The converters to "Type*" ask this function for the record. It is taken out again at the end
    // of the test, so that later tests do not get these made-up addresses.
    SetFieldConverterTypeResolver(&FakeTypeOfClass);
    const TypeRecord* expected = FakeTypeOfClass(114);
    // 114 must give the same record from each of the four stored types. The other row of each type
    // has all bits set: whether taken as -1 or as 65535, such an id lies outside the table and
    // gives null.
    struct Case
    {
        const char* stored;
        std::vector<uint8_t> value;
        const TypeRecord* expected;
    } cases[] = {
        {"SInt16", Raw<int16_t>(114), expected},        {"SInt16", Raw<int16_t>(-1), nullptr},
        {"UInt16", Raw<uint16_t>(114), expected},       {"UInt16", Raw<uint16_t>(0xFFFF), nullptr},
        {"int", Raw<int32_t>(114), expected},           {"int", Raw<int32_t>(-1), nullptr},
        {"unsigned int", Raw<uint32_t>(114), expected}, {"unsigned int", Raw<uint32_t>(0xFFFFFFFFu), nullptr},
    };
    for (const Case& c : cases)
    {
        for (bool swap : {false, true})
        {
            TypeTree tree;
            const TypeTreeIterator root = MakeRoot(tree, "Holder");
            AddTestField(tree, root, c.stored, "m_Type", static_cast<int32_t>(c.value.size()));
            std::vector<uint8_t> bytes = c.value;
            if (swap)
                std::reverse(bytes.begin(), bytes.end());
            StoredObject stored(bytes);
            CheckedReadTransfer transfer(FlagsFor(swap));
            stored.Open(transfer, tree);
            transfer.BeginTransfer("Base", "Holder", nullptr, false);
            FieldConverter converter = nullptr;
            ASSERT_EQ(CheckedReadTransfer::kFieldOtherType,
                      transfer.BeginTransfer("m_Type", "Type*", &converter, false));
            ASSERT_NE(nullptr, converter) << c.stored;
            // Starts at the record of class 1, which is neither of the expected results, so a
            // converter that writes nothing is noticed.
            const TypeRecord* type = FakeTypeOfClass(1);
            EXPECT_TRUE(converter(&type, transfer));
            EXPECT_EQ(c.expected, type) << c.stored << (swap ? " swapped" : "");
        }
    }
    SetFieldConverterTypeResolver(nullptr);
}

TEST(CheckedReadVersionTest, ComparesTheStoredVersionOfTheOpenField)
{
    TypeTree tree;
    const TypeTreeIterator root = MakeRoot(tree, "Holder");
    const TypeTreeIterator scale = AddTestField(tree, root, "float", "m_Scale", 4);
    // The version belongs to the stored field m_Scale, not to the root, so the questions below are
    // asked while that field is open.
    tree.GetNode(scale)->m_Version = 2;
    StoredBytes bytes(false);
    bytes.Put<float>(1.0f);
    StoredObject stored(bytes.Bytes());
    CheckedReadTransfer transfer(0);
    stored.Open(transfer, tree);

    transfer.BeginTransfer("Base", "Holder", nullptr, false);
    ASSERT_EQ(CheckedReadTransfer::kFieldDirect, transfer.BeginTransfer("m_Scale", "float", nullptr, false));
    // The stored version is 2. IsOldVersion is true for exactly that number, while
    // IsVersionSmallerOrEqual is true from 2 upwards.
    EXPECT_TRUE(transfer.IsOldVersion(2));
    EXPECT_FALSE(transfer.IsOldVersion(1));
    EXPECT_TRUE(transfer.IsVersionSmallerOrEqual(2));
    EXPECT_TRUE(transfer.IsVersionSmallerOrEqual(3));
    EXPECT_FALSE(transfer.IsVersionSmallerOrEqual(1));
    // SetVersion states the version of the running class. 3 differs from the stored 2, so the data
    // is not current; with 2 it is.
    transfer.SetVersion(3);
    EXPECT_FALSE(transfer.IsCurrentVersion());
    transfer.SetVersion(2);
    EXPECT_TRUE(transfer.IsCurrentVersion());
    transfer.EndTransfer();
    // Asked after m_Scale is closed and before the root is. The field counts as read because it
    // was found and opened, though its value was not taken here.
    EXPECT_TRUE(transfer.DidReadLastProperty());
    transfer.EndTransfer();
}

TEST(CheckedReadTypelessDataTest, HandsBackTheStoredSizeAndCopiesThePayload)
{
    // The third case asks for a name that the tree does not have. The size must then be set to 0
    // and not stay at its start value of -1.
    struct Case
    {
        const char* fieldName;
        std::vector<uint8_t> payload;
        int32_t expectedSize;
    } cases[] = {
        {"m_Blob", {1, 2, 3, 4, 5}, 5},
        {"m_Blob", {}, 0},
        {"m_Other", {9, 9}, 0},
    };
    for (const Case& c : cases)
    {
        TypeTree tree;
        const TypeTreeIterator root = MakeRoot(tree, "Holder");
        const TypeTreeIterator blob = AddTestField(tree, root, "TypelessData", "m_Blob", -1, kTypeTreeAlignBytes);
        // The typeless node is itself the array: size and data hang directly below it, without the
        // "Array" node in between that a vector has.
        tree.GetNode(blob)->m_IsArray = 1;
        AddTestField(tree, blob, "int", "size", 4);
        AddTestField(tree, blob, "UInt8", "data", 1);
        AddTestField(tree, root, "int", "m_After", 4);
        StoredBytes bytes(false);
        bytes.Put<int32_t>(static_cast<int32_t>(c.payload.size()));
        for (uint8_t b : c.payload)
            bytes.Put<uint8_t>(b);
        // The count and five payload bytes end at 9 and are padded to 12. A read that ignored the
        // alignment flag on the field would look for m_After inside the padding.
        bytes.Align();
        bytes.Put<int32_t>(31);

        StoredObject stored(bytes.Bytes());
        CheckedReadTransfer transfer(0);
        stored.Open(transfer, tree);
        transfer.BeginTransfer("Base", "Holder", nullptr, false);
        int32_t size = -1;
        transfer.TransferTypelessData(size, c.fieldName);
        EXPECT_EQ(c.expectedSize, size) << c.fieldName;
        // Larger than the payloads and filled with 0xAB, so bytes written past the stored size
        // show up in the comparison.
        std::vector<uint8_t> destination(8, 0xAB);
        transfer.TransferTypelessDataPayload(size, destination.data());
        std::vector<uint8_t> expected(c.payload.begin(), c.payload.begin() + size);
        expected.resize(8, 0xAB);
        EXPECT_EQ(expected, destination) << c.fieldName;
        {
            ConsoleCapture console;
            // The size no longer agrees with the one handed back before, so the payload is refused
            // as a whole and the destination stays as it was.
            transfer.TransferTypelessDataPayload(size + 1, destination.data());
            EXPECT_TRUE(console.Contains("nothing is copied"));
            EXPECT_EQ(expected, destination);
        }
        int32_t after = 0;
        // The refused payload must not spoil the rest of the object: the field after it can still
        // be read.
        transfer.TransferBasicData(after, "m_After");
        EXPECT_EQ(31, after);
        transfer.EndTransfer();
    }
}

// A reference reduced to its instance id. It has no Transfer method, just the two accessors for
// the id. The start value of -5 differs from the results the test expects.
struct FakeReference
{
    int32_t m_InstanceID = -5;
    int32_t GetInstanceID() const { return m_InstanceID; }
    void SetInstanceID(int32_t id) { m_InstanceID = id; }
};

struct ReferenceHolder
{
    FakeReference m_Target;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Target, "m_Target");
    }
};

int32_t FakeInstanceIdFromFileReference(int32_t fileId, int64_t pathId)
{
    // Both ids can be recognised in the result: file 3 and path 99 give 3 * 1000 + 99 = 3099.
    return static_cast<int32_t>(fileId * 1000 + pathId);
}

TEST(CheckedReadReferenceTest, ReadsFileAndPathIdsAndMapsThemForFileData)
{
    TypeTree tree;
    const TypeTreeIterator root = MakeRoot(tree, "ReferenceHolder");
    const TypeTreeIterator target = AddTestField(tree, root, "PPtr<Texture>", "m_Target", 12);
    // Stored in the other order, with the file id as a 16-bit value.
    AddTestField(tree, target, "SInt64", "m_PathID", 8, 1);
    AddTestField(tree, target, "UInt16", "m_FileID", 2, 1);
    // The stored file id is a UInt16 and has to be converted to the int that the reference read
    // uses.
    RegisterBuiltinFieldConverters();

    // Static, so the table is still there while its address is registered. The registration is
    // cleared at the end of the test.
    static const PersistentReferenceHooks hooks = {&FakeInstanceIdFromFileReference, nullptr};
    SetPersistentReferenceHooks(&hooks);
    // Without kTransferFileData the stored file id 3 is used as the instance id directly. With the
    // flag both ids go through the hook, in either byte order.
    struct Case
    {
        uint32_t flags;
        int32_t expected;
    } cases[] = {{0, 3}, {kTransferFileData, 3099}, {kTransferFileData | kTransferOtherByteOrder, 3099}};
    for (const Case& c : cases)
    {
        StoredBytes bytes((c.flags & kTransferOtherByteOrder) != 0);
        bytes.Put<int64_t>(99);
        bytes.Put<uint16_t>(3);
        StoredObject stored(bytes.Bytes());
        CheckedReadTransfer transfer(c.flags);
        stored.Open(transfer, tree);
        ReferenceHolder value;
        transfer.TransferClass(value, "Base", "ReferenceHolder");
        EXPECT_EQ(c.expected, value.m_Target.m_InstanceID) << c.flags;
    }
    SetPersistentReferenceHooks(nullptr);
}

// The same record before and after a change of its class: a field renamed, one retyped, one
// removed, one added, and the rest in another order.
struct PlayerBefore
{
    int32_t m_Score = 0;
    float m_OldSpeed = 0.0f;
    core::string m_Name;
    std::vector<int32_t> m_Frames;
    uint8_t m_Lane = 0;
    FakeReference m_Ball;
    int16_t m_Handicap = 0;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Score, "m_Score");
        transfer.Transfer(m_OldSpeed, "m_OldSpeed");
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Frames, "m_Frames");
        transfer.Transfer(m_Lane, "m_Lane");
        // Pads after the single byte of m_Lane, so m_Ball starts at a multiple of 4. PlayerAfter
        // has no such call, as it finds its fields through the tree.
        transfer.Align();
        transfer.Transfer(m_Ball, "m_Ball");
        transfer.Transfer(m_Handicap, "m_Handicap");
    }
};

// m_Handicap goes from int16_t to int64_t and the elements of m_Frames from int32_t to float, so
// both need converters. m_Speed is found through the registered rename. m_Score is stored but not
// asked for, and m_Bonus is asked for but not stored, so it keeps its 5.
struct PlayerAfter
{
    core::string m_Name = "nobody";
    int64_t m_Handicap = -1;
    float m_Speed = -1.0f;
    std::vector<float> m_Frames;
    int32_t m_Bonus = 5;
    FakeReference m_Ball;
    uint8_t m_Lane = 0;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Name, "m_Name");
        transfer.Transfer(m_Handicap, "m_Handicap");
        transfer.Transfer(m_Speed, "m_Speed");
        transfer.Transfer(m_Frames, "m_Frames");
        transfer.Transfer(m_Bonus, "m_Bonus");
        transfer.Transfer(m_Ball, "m_Ball");
        transfer.Transfer(m_Lane, "m_Lane");
    }
};

TEST(CheckedReadStreamedDataTest, ReadsWhatTheStreamedWriteStoredForAnOlderClass)
{
    RegisterBuiltinFieldConverters();
    // The class name has to be the type name of the tree's root, which TransferRoot and
    // TransferClass both get as "Player" below.
    RegisterFieldRename("Player", "m_OldSpeed", "m_Speed");

    PlayerBefore before;
    before.m_Score = 187;
    before.m_OldSpeed = 7.25f;
    before.m_Name = "lane keeper";
    before.m_Frames = {10, 7, -3};
    before.m_Lane = 4;
    // Written and read with flags 0, so the instance id passes through unchanged and needs no
    // hooks.
    before.m_Ball.m_InstanceID = 61;
    before.m_Handicap = -12;

    TypeTree tree;
    TypeTreeTransfer describe(tree, 0);
    describe.TransferRoot(before, "Player");

    BlockMemoryCacheWriter writer(kMemSerialization);
    {
        BinaryWriteTransfer write(0);
        write.GetCursor().Open(writer);
        before.Transfer(write);
        ASSERT_TRUE(write.GetCursor().Finish());
    }
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());

    StoredObject stored(bytes);
    CheckedReadTransfer transfer(0);
    stored.Open(transfer, tree);
    PlayerAfter after;
    transfer.TransferClass(after, "Base", "Player");
    // Fields are read where the tree places them, so the read ends inside the object.
    EXPECT_GE(bytes.size() + StoredObject::kOffset, transfer.EndRead());

    EXPECT_FALSE(transfer.HasError());
    EXPECT_STREQ("lane keeper", after.m_Name.c_str());
    EXPECT_EQ(-12, after.m_Handicap);
    EXPECT_FLOAT_EQ(7.25f, after.m_Speed);
    ASSERT_EQ(3u, after.m_Frames.size());
    EXPECT_FLOAT_EQ(10.0f, after.m_Frames[0]);
    EXPECT_FLOAT_EQ(7.0f, after.m_Frames[1]);
    EXPECT_FLOAT_EQ(-3.0f, after.m_Frames[2]);
    EXPECT_EQ(5, after.m_Bonus);
    EXPECT_EQ(61, after.m_Ball.m_InstanceID);
    EXPECT_EQ(4, after.m_Lane);
}

struct Corruptible
{
    std::vector<int32_t> m_Values;
    // The start value is not among the stored ones, 5 and 6, so the test can tell that the field
    // was not read.
    int32_t m_Count = 42;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Values, "m_Values");
        transfer.Transfer(m_Count, "m_Count");
    }
};

TEST(CheckedReadCorruptionTest, BadCountsAndShortDataAreLoggedAndLeaveFieldsUntouched)
{
    // The whole object is 12 bytes: the count, 5 and 6. Cutting 6 bytes leaves the count of 1 and
    // half of the first element, so the count is believable but the data ends inside a value.
    struct Case
    {
        const char* what;
        int32_t storedCount;
        bool withElement;
        size_t cutBytes;
        const char* message;
    } cases[] = {
        {"huge count", 0x7FFFFFFF, true, 0, "claims 2147483647 elements"},
        {"negative count", -3, true, 0, "claims -3 elements"},
        {"array without element", 1, false, 0, "array without an element"},
        {"data cut short", 1, true, 6, "is corrupted"},
    };
    for (const Case& c : cases)
    {
        TypeTree tree;
        const TypeTreeIterator root = MakeRoot(tree, "Corruptible");
        const TypeTreeIterator values = AddTestField(tree, root, "vector", "m_Values", -1);
        if (c.withElement)
            AddTestArray(tree, values, "int", 4);
        else
        {
            // Built by hand because AddTestArray would add the element node that this case has to
            // lack.
            const TypeTreeIterator array = AddTestField(tree, values, "Array", "Array", -1);
            tree.GetNode(array)->m_IsArray = 1;
            AddTestField(tree, array, "int", "size", 4);
        }
        AddTestField(tree, root, "int", "m_Count", 4);
        StoredBytes bytes(false);
        bytes.Put<int32_t>(c.storedCount);
        bytes.Put<int32_t>(5);
        bytes.Put<int32_t>(6);
        std::vector<uint8_t> data = bytes.Bytes();
        data.resize(data.size() - c.cutBytes);

        ConsoleCapture console;
        StoredObject stored(data);
        CheckedReadTransfer transfer(0);
        stored.Open(transfer, tree);
        Corruptible value;
        // One element is there before the read, so an empty vector afterwards shows that a refused
        // count cleared it.
        value.m_Values.push_back(8);
        transfer.TransferClass(value, "Base", "Corruptible");
        transfer.EndRead();
        EXPECT_TRUE(console.Contains(c.message)) << c.what << ": " << console.Text();
        EXPECT_EQ(42, value.m_Count) << c.what;
        // The other two cases fail for different reasons than the count, and the test leaves open
        // what the vector holds then.
        if (c.cutBytes == 0 && c.withElement)
        {
            EXPECT_TRUE(value.m_Values.empty()) << c.what;
        }
    }
}

TEST(CheckedReadCorruptionTest, UnbalancedCallsAndAWrongRootNameAreLogged)
{
    TypeTree tree;
    const TypeTreeIterator root = MakeRoot(tree, "Holder");
    AddTestField(tree, root, "int", "m_Count", 4);
    StoredBytes bytes(false);
    bytes.Put<int32_t>(9);
    StoredObject stored(bytes.Bytes());
    CheckedReadTransfer transfer(0);
    stored.Open(transfer, tree);

    ConsoleCapture console;
    // The wrong root name is logged but the root is opened anyway, which is why m_Count can be
    // read below.
    EXPECT_EQ(CheckedReadTransfer::kFieldByFields, transfer.BeginTransfer("NotBase", "Holder", nullptr, false));
    EXPECT_TRUE(console.Contains("name != m_OldBaseType.Name()"));
    int32_t count = 0;
    transfer.TransferBasicData(count, "m_Count");
    EXPECT_EQ(9, count);
    transfer.EndTransfer();
    // The call before closed the root, so this one finds no open field. It has to be reported and
    // not take something off an empty stack.
    transfer.EndTransfer();
    transfer.EndArrayTransfer();
    EXPECT_TRUE(console.Contains("EndTransfer without an open field"));
    EXPECT_TRUE(console.Contains("EndArrayTransfer without an open array"));
}

struct BoundedEntry
{
    // An entry takes at least 4 bytes for the id and 4 for the length of an empty label. The zeros
    // in the test are exactly such entries.
    int32_t m_Id = 0;
    core::string m_Label;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Id, "m_Id");
        transfer.Transfer(m_Label, "m_Label");
    }
};

struct BoundedHolder
{
    std::vector<BoundedEntry> m_Entries;
    int32_t m_After = 7;
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(m_Entries, "m_Entries");
        transfer.Transfer(m_After, "m_After");
    }
};

// An element of the stored tree takes at least the sum of its fields' least sizes (an int and
// a string's length: 8 bytes), so a count that only fits at one byte an element is refused, and
// the read fails: nothing after a corrupt count is trusted.
TEST(CheckedReadCorruptionTest, CountsAreBoundedByTheLeastStoredSizeOfTheStoredElement)
{
    BoundedHolder shape;
    shape.m_Entries.resize(1);
    TypeTree tree;
    {
        // Generates the tree from the class, so the stored element has the same two fields that
        // the read asks for.
        TypeTreeTransfer generate(tree, 0);
        generate.TransferRoot(shape, "BoundedHolder");
    }
    // After the count there are 51 values of 4 bytes, 204 bytes. 25 entries need 200 and fit, 26
    // need 208 and do not. The filler behind the object must not count, since 204 + 16 = 220 bytes
    // would let 26 through.
    const struct
    {
        int32_t count;
        bool refused;
    } cases[] = {{30, true}, {26, true}, {25, false}};
    for (const auto& c : cases)
    {
        StoredBytes bytes(false);
        bytes.Put<int32_t>(c.count);
        // 50 zeros make exactly 25 empty entries, so for the accepted count the 3 that follows is
        // m_After.
        for (int i = 0; i < 50; ++i)
            bytes.Put<int32_t>(0);
        bytes.Put<int32_t>(3);
        ConsoleCapture console;
        StoredObject stored(bytes.Bytes());
        CheckedReadTransfer transfer(0);
        stored.Open(transfer, tree);
        BoundedHolder read;
        transfer.TransferClass(read, "Base", "BoundedHolder");
        transfer.EndRead();
        EXPECT_EQ(c.refused, transfer.HasError()) << c.count;
        EXPECT_EQ(c.refused ? 0u : static_cast<size_t>(c.count), read.m_Entries.size()) << c.count;
        // After a refused count m_After keeps its default of 7, although a 3 is stored: the failed
        // read takes no further values.
        EXPECT_EQ(c.refused ? 7 : 3, read.m_After) << c.count;
        EXPECT_EQ(c.refused, console.Contains("claims")) << console.Text();
    }
}
} // namespace
