/*
 * Stores Game.BoolFields objects whose bools hold a chosen byte, reads them back through the
 * streamed, byte-swapped and checked reads, and expects 0 or 1 in the flag, the array and the
 * fixed buffer. The streamed kinds read bytes laid out by hand; the checked kinds read bytes
 * together with a type tree, both made from the class itself or from a native struct that kept its
 * bools as ints. The fixture registers the transfer tables and field converters first, since the
 * reads depend on them.
 */
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldConverter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/SwappedBinaryReadTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

// Whatever byte a file holds for a managed bool, the field reads as 0 or 1, in every kind that
// reads: a bool of any other value is undefined behaviour wherever it is loaded.
namespace
{
using namespace scriptfieldtest;

// The streamed kinds get bytes alone, so field order and padding must match exactly. The checked
// kinds also get a stored type tree to match the class against.
enum ReadKind
{
    kStreamed,
    kStreamedSwapped,
    kChecked,
    // Stored as int by an older layout: the checked read converts it.
    kCheckedFromInt,
};

// The text only labels failures. The switch has no default, so a compiler can warn about a new
// enumerator without a case; the empty string is for values outside the enum.
const char* KindName(ReadKind kind)
{
    switch (kind)
    {
    case kStreamed:
        return "streamed";
    case kStreamedSwapped:
        return "streamed, other byte order";
    case kChecked:
        return "checked";
    case kCheckedFromInt:
        return "checked, converted from int";
    }
    return "";
}

// Game.BoolFields stored with every bool holding the byte: one flag, two array elements and the
// four elements of the fixed buffer.
std::vector<uint8_t> StreamedBytes(uint8_t stored, bool bigEndian)
{
    // For stored byte 0xFF in little-endian order the result is FF 00 00 00, 02 00 00 00, FF FF 00
    // 00, 04 00 00 00, FF FF FF FF: 20 bytes.
    std::vector<uint8_t> bytes;
    // Appends a four-byte count in the requested byte order: 2 becomes 02 00 00 00, or 00 00 00 02
    // when bigEndian is set.
    const auto count = [&](int32_t value)
    {
        for (int i = 0; i < 4; ++i)
            bytes.push_back(static_cast<uint8_t>(value >> (bigEndian ? (3 - i) * 8 : i * 8)));
    };
    // Pads with zeros to the next multiple of four. The bools are single bytes, so without this
    // the following count would start at the wrong offset.
    const auto align = [&]()
    {
        while (bytes.size() % 4 != 0)
            bytes.push_back(0);
    };
    bytes.push_back(stored);
    align();
    count(2);
    bytes.insert(bytes.end(), 2, stored);
    align();
    // The fixed buffer is stored like an array, with its element count in front, although the
    // managed type already fixes that count at four.
    count(4);
    bytes.insert(bytes.end(), 4, stored);
    align();
    return bytes;
}

// Reports the current struct's type name while its elements are ints, so that only the element
// type differs from what the class expects.
struct OldBits
{
    dynamic_array<int32_t> m_Bits;
    static const char* GetTypeString() { return "BoolStruct"; }
    template <typename T> void Transfer(T& transfer) { transfer.Transfer(m_Bits, "m_Bits"); }
};

// Field names and their order match Game.BoolFields; only the stored types are wider. It needs no
// type string because TransferRoot is given the name.
struct OldBoolFields
{
    int32_t m_Flag = 0;
    dynamic_array<int32_t> m_Flags;
    OldBits m_Struct;
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(m_Flag, "m_Flag");
        transfer.Transfer(m_Flags, "m_Flags");
        transfer.Transfer(m_Struct, "m_Struct");
    }
};

// Call it after the cursor's Finish, because the length and the contents are taken here once.
std::vector<uint8_t> WrittenBytes(const BlockMemoryCacheWriter& writer)
{
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

class ScriptFieldBoolReadTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_Assemblies = &Get();
        RegisterScriptFieldTransferTables();
        RegisterBuiltinFieldConverters();
    }

    BoolFields* NewBoolFields()
    {
        BoolFields* object = As<BoolFields>(NewObject(m_Assemblies->scripts.boolFields));
        // Two elements match the count in the hand-made bytes, and give callers an array they can
        // fill without a null check.
        object->m_Flags = NewArray(Corlib("Boolean"), 2);
        return object;
    }

    // The checked read's stored data: the running class's own tree and bytes, every bool byte
    // set to the stored one, or an older class that kept the bools as ints.
    void StoreForCheckedRead(uint8_t stored, bool asInt, TypeTree& tree, std::vector<uint8_t>& bytes)
    {
        BlockMemoryCacheWriter writer(kMemSerialization);
        BinaryWriteTransfer write(0);
        write.GetCursor().Open(writer);
        if (asInt)
        {
            OldBoolFields old;
            old.m_Flag = stored;
            old.m_Flags.resize_initialized(2, stored);
            old.m_Struct.m_Bits.resize_initialized(4, stored);
            // Tree and bytes come from the same object and the same Transfer, so they agree on
            // order and types.
            TypeTreeTransfer describe(tree, 0);
            describe.TransferRoot(old, "BoolFields");
            old.Transfer(write);
        }
        else
        {
            BoolFields* source = NewBoolFields();
            // The fields are seen as raw bytes here, so values such as 0x80 reach the writer
            // without being turned into a bool first.
            source->m_Flag = stored;
            std::memset(Elements<uint8_t>(source->m_Flags), stored, 2);
            std::memset(source->m_Struct.m_Bits.values, stored, 4);
            OzmirtClass* klass = m_Assemblies->scripts.boolFields;
            {
                TypeTreeTransfer describe(tree, 0);
                describe.BeginTransfer("Base", ManagedRuntime::GetClassName(klass), nullptr, 0);
                TransferScriptFields(describe, &source->base.header, klass, nullptr);
                describe.EndTransfer();
            }
            TransferScriptFields(write, &source->base.header, klass, nullptr);
        }
        write.GetCursor().Finish();
        bytes = WrittenBytes(writer);
    }

    void Read(ReadKind kind, uint8_t stored, BoolFields* target)
    {
        OzmirtClass* klass = m_Assemblies->scripts.boolFields;
        OzmirtObject* object = &target->base.header;
        TypeTree tree;
        std::vector<uint8_t> bytes;
        if (kind == kStreamed || kind == kStreamedSwapped)
            bytes = StreamedBytes(stored, kind == kStreamedSwapped);
        else
            StoreForCheckedRead(stored, kind == kCheckedFromInt, tree, bytes);
        // All the data is one block, so block size and total size are equal. The reader works on
        // this memory, so bytes has to outlive it.
        const uint8_t* blocks[] = {bytes.data()};
        MemoryCacherReadBlocks reader(blocks, bytes.size(), bytes.size());
        if (kind == kStreamed)
        {
            BinaryReadTransfer transfer(0);
            transfer.GetCursor().Open(reader, 0, bytes.size());
            TransferScriptFields(transfer, object, klass, nullptr);
            EXPECT_FALSE(transfer.HasError());
            // The read must end exactly at the end of the data. A wrong padding or count would
            // leave the position short of the 20 bytes even if the values looked right.
            EXPECT_EQ(bytes.size(), transfer.GetCursor().Close());
        }
        else if (kind == kStreamedSwapped)
        {
            SwappedBinaryReadTransfer transfer(0);
            transfer.GetCursor().Open(reader, 0, bytes.size());
            TransferScriptFieldsSwapped(transfer, object, klass);
            EXPECT_FALSE(transfer.HasError());
            EXPECT_EQ(bytes.size(), transfer.GetCursor().Close());
        }
        else
        {
            CheckedReadTransfer transfer(0);
            transfer.SetupRead(reader, 0, bytes.size(), tree);
            transfer.BeginTransfer("Base", ManagedRuntime::GetClassName(klass), nullptr, true);
            TransferScriptFields(transfer, object, klass, nullptr);
            transfer.EndTransfer();
            transfer.EndRead();
            EXPECT_FALSE(transfer.HasError());
        }
    }

    const Assemblies* m_Assemblies = nullptr;
};

TEST_F(ScriptFieldBoolReadTest, EveryReadKindKeepsOnlyZeroOrOne)
{
    for (ReadKind kind : {kStreamed, kStreamedSwapped, kChecked, kCheckedFromInt})
    {
        // 0x02, 0x80 and 0xFE have their lowest bit clear, so a read that merely masked that bit
        // would give 0 where 1 is expected.
        for (uint8_t stored : {0x00, 0x01, 0x02, 0x80, 0xFE, 0xFF})
        {
            SCOPED_TRACE(testing::Message() << KindName(kind) << ", stored byte " << int(stored));
            BoolFields* target = NewBoolFields();
            ASSERT_NE(nullptr, target);
            // Every bool starts as the other value, so that a field left unread shows.
            const uint8_t expected = stored != 0 ? 1 : 0;
            target->m_Flag = 1 - expected;
            std::memset(Elements<uint8_t>(target->m_Flags), 1 - expected, 2);
            std::memset(target->m_Struct.m_Bits.values, 1 - expected, 4);
            Read(kind, stored, target);
            EXPECT_EQ(expected, target->m_Flag);
            // Looked up again through the target, since a read may put another array into the
            // field.
            ASSERT_NE(nullptr, target->m_Flags);
            ASSERT_EQ(2, ManagedRuntime::GetArrayLength(target->m_Flags));
            EXPECT_EQ(expected, Elements<uint8_t>(target->m_Flags)[0]);
            EXPECT_EQ(expected, Elements<uint8_t>(target->m_Flags)[1]);
            for (uint8_t bit : target->m_Struct.m_Bits.values)
                EXPECT_EQ(expected, bit);
        }
    }
}
} // namespace
