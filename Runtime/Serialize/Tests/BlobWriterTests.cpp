/*
 * Checks the bytes BlobWrite lays out in a buffer. The tests open blocks with Push, fill them with
 * Transfer and WritePointer and close them with Pop, or leave that to TransferRoot. The results
 * are then read back from the buffer with the helpers below, following the stored offsets as a
 * reader would. A second group covers ReduceCopy, which drops a freshly written block when equal
 * bytes already exist and aims the pointer at those. It has to run after the block is popped, with
 * the record WritePointer filled in.
 */
#include "Runtime/Serialize/BlobWrite.h"

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
std::vector<uint8_t> Bytes(const dynamic_array<uint8_t>& buffer)
{
    return std::vector<uint8_t>(buffer.data(), buffer.data() + buffer.size());
}

// Reads a stored offset with memcpy, as the field may lie at an unaligned position. A 4-byte
// offset is widened with its sign, so the bytes of 0xFFFFFFFC come back as -4, a target before the
// field.
int64_t ReadOffset(const dynamic_array<uint8_t>& buffer, size_t field, size_t width)
{
    if (width == 8)
    {
        int64_t value;
        std::memcpy(&value, buffer.data() + field, sizeof(value));
        return value;
    }
    int32_t value;
    std::memcpy(&value, buffer.data() + field, sizeof(value));
    return value;
}

// Where the pointer stored at `field` points, as a reader of the blob in place would see it.
size_t Resolve(const dynamic_array<uint8_t>& buffer, size_t field, size_t width)
{
    // Offsets count from the pointer field itself, not from the start of the blob: a field at 24
    // that holds 20 points to 44.
    return static_cast<size_t>(static_cast<int64_t>(field) + ReadOffset(buffer, field, width));
}

uint32_t ReadU32(const dynamic_array<uint8_t>& buffer, size_t at)
{
    uint32_t value;
    std::memcpy(&value, buffer.data() + at, sizeof(value));
    return value;
}

// Two arrays behind pointers, laid out as in memory on the running platform.
struct TwoArrays
{
    // With 8-byte pointers the fields lie at 0, 8, 16 and 24 and the structure takes 32 bytes. The
    // tests use these positions as literals.
    uint32_t firstCount;
    const uint32_t* first;
    uint32_t secondCount;
    const uint32_t* second;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(firstCount, "firstCount");
        transfer.TransferBlobArray(first, firstCount, "first");
        transfer.Transfer(secondCount, "secondCount");
        transfer.TransferBlobArray(second, secondCount, "second");
    }
};

// The order of the fields forces padding: with natural alignment they lie at 0, 4, 8 and 16, and
// the size is 24.
struct Mixed
{
    uint8_t a;
    uint32_t b;
    uint16_t c;
    double d;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(a, "a");
        transfer.Transfer(b, "b");
        transfer.Transfer(c, "c");
        transfer.Transfer(d, "d");
    }
};

// Nests Mixed behind a 2-byte field, so the inner structure has to move up to its own alignment of
// 8. That puts last at 32 and rounds the size up to 40.
struct Outer
{
    uint16_t tag;
    Mixed inner;
    uint8_t last;

    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(tag, "tag");
        transfer.Transfer(inner, "inner");
        transfer.Transfer(last, "last");
    }
};
} // namespace

TEST(BlobWriter, PointerStoresOffsetFromItsFieldToTheAlignedTarget)
{
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, kBlobRunningPlatform);
    // The byte positions below hold for 8-byte pointers, so the test stops here for another width.
    ASSERT_EQ(writer.GetPointerSize(), 8u);

    writer.Push(16, nullptr, 8);
    uint64_t head = 0x0807060504030201ull;
    writer.Transfer(head, "head");
    BlobPointerRecord record;
    // The pointer field follows the 8 bytes of head. The buffer is 16 long, a multiple of 4
    // already, so the target is 16 and the stored offset 16 - 8 = 8. The block pushed next starts
    // at that target.
    writer.WritePointer(true, &record, 4);
    writer.Push(12, nullptr, 4);
    writer.Pop();
    writer.Pop();

    const std::vector<uint8_t> expected = {1, 2, 3, 4, 5, 6, 7, 8, 8, 0, 0, 0, 0, 0,
                                           0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(Bytes(buffer), expected);
    EXPECT_EQ(record.fieldPosition, 8);
    EXPECT_EQ(record.target, 16);
    EXPECT_EQ(record.lengthBefore, 16);
    EXPECT_EQ(writer.GetOpenBlockCount(), 0u);
}

TEST(BlobWriter, TargetIsRoundedUpAndRecordKeepsTheUnroundedLength)
{
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, 0);
    writer.Push(6, nullptr, 2);
    BlobPointerRecord record;
    // The buffer ends at 6 and the target needs a multiple of 16, so it becomes 16. The record
    // still says 6, the length before the padding.
    writer.WritePointer(true, &record, 16);
    writer.Push(1, nullptr, 16);
    writer.Pop();
    writer.Pop();

    EXPECT_EQ(record.fieldPosition, 0);
    EXPECT_EQ(record.target, 16);
    EXPECT_EQ(record.lengthBefore, 6);
    // 16 bytes up to the aligned target and the single byte of the second block.
    ASSERT_EQ(buffer.size(), 17u);
    EXPECT_EQ(ReadOffset(buffer, 0, 4), 16);
}

TEST(BlobWriter, NullPointerStoresZeroAndLeavesTheBufferAlone)
{
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, kBlobRunningPlatform);
    writer.Push(16, nullptr, 8);
    uint64_t filler = ~0ull;
    // Fills the first 8 bytes with ones, so the pointer field lies at 8 and a zero there can be
    // told from its neighbours.
    writer.Transfer(filler, "filler");
    BlobPointerRecord record;
    writer.WritePointer(false, &record, 16);
    writer.Pop();

    ASSERT_EQ(buffer.size(), 16u);
    EXPECT_EQ(ReadOffset(buffer, 8, 8), 0);
    EXPECT_EQ(record.fieldPosition, kBlobNoPointer);
    EXPECT_EQ(record.target, kBlobNoPointer);
    EXPECT_EQ(record.lengthBefore, kBlobNoPointer);
}

TEST(BlobWriter, PointerWidthFollowsTheTargetPlatform)
{
    struct Case
    {
        int32_t platform;
        size_t width;
    };
    const Case cases[] = {{19, 8}, {24, 8}, {25, 8}, {kBlobRunningPlatform, 8}, {0, 4}, {9, 4}, {20, 4}, {-1, 4}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.platform);
        dynamic_array<uint8_t> buffer(kMemSerialization);
        BlobWrite writer(buffer, 0, c.platform);
        EXPECT_EQ(writer.GetPointerSize(), c.width);
        // Two pointers back to back: the second field sits one pointer width after the first.
        writer.Push(16, nullptr, 8);
        // Alignment 1 leaves the target at the buffer's end, 16. The first field therefore stores
        // 16, and the second 16 - 8 = 8 or 16 - 4 = 12, depending on the width.
        writer.WritePointer(true, nullptr, 1);
        writer.WritePointer(true, nullptr, 1);
        writer.Pop();
        EXPECT_EQ(ReadOffset(buffer, 0, c.width), 16);
        EXPECT_EQ(ReadOffset(buffer, c.width, c.width), static_cast<int64_t>(16 - c.width));
        if (c.width == 4)
        {
            EXPECT_EQ(ReadOffset(buffer, 8, 8), 0) << "a 4-byte pointer must not touch the bytes after it";
        }
    }
}

TEST(BlobWriter, OtherByteOrderSwapsValuesAndPointers)
{
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, kTransferOtherByteOrder, 0);
    EXPECT_TRUE(writer.IsByteSwapped());
    writer.Push(12, nullptr, 4);
    uint32_t word = 0x01020304u;
    uint16_t half = 0x0A0Bu;
    uint8_t byte = 0x7F;
    writer.Transfer(word, "word");
    writer.Transfer(half, "half");
    writer.Transfer(byte, "byte");
    // The target is the end of the 12-byte block, already aligned to 4, and the 4 offset bytes are
    // reversed like the values before them.
    writer.WritePointer(true, nullptr, 4);
    writer.Pop();

    // WritePointer takes the write position as it is: the field starts at 7 and holds 12 - 7.
    const std::vector<uint8_t> expected = {1, 2, 3, 4, 0x0A, 0x0B, 0x7F, 0, 0, 0, 5, 0};
    EXPECT_EQ(Bytes(buffer), expected);
}

TEST(BlobWriter, StructuresKeepTheirInMemoryLayout)
{
    Outer value;
    // Clears the padding too, since the memcmp below compares the whole structure and not just its
    // fields.
    std::memset(&value, 0, sizeof(value));
    value.tag = 0xBEEF;
    value.inner.a = 0x11;
    value.inner.b = 0x22334455u;
    value.inner.c = 0x6677;
    value.inner.d = 1.5;
    value.last = 0x99;

    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, kBlobRunningPlatform);
    writer.TransferRoot(value);

    ASSERT_EQ(buffer.size(), sizeof(Outer));
    EXPECT_EQ(std::memcmp(buffer.data(), &value, sizeof(Outer)), 0);
    EXPECT_EQ(writer.GetOpenBlockCount(), 0u);
}

TEST(BlobWriter, ArraysBehindPointersResolveInPlace)
{
    const uint32_t first[] = {1, 2, 3};
    const uint32_t second[] = {7, 8};
    TwoArrays root = {3, first, 2, second};

    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, kBlobRunningPlatform);
    writer.TransferRoot(root);

    // Root (32 bytes), then the first array at 32, then the second at 44.
    ASSERT_EQ(buffer.size(), 52u);
    EXPECT_EQ(ReadU32(buffer, 0), 3u);
    EXPECT_EQ(ReadU32(buffer, 16), 2u);
    const size_t firstAt = Resolve(buffer, 8, 8);
    const size_t secondAt = Resolve(buffer, 24, 8);
    // The field at 8 stores 24 and the field at 24 stores 20. The second array follows the first
    // without a gap, because 32 + 12 = 44 is a multiple of 4.
    EXPECT_EQ(firstAt, 32u);
    EXPECT_EQ(secondAt, 44u);
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ReadU32(buffer, firstAt + 4 * i), first[i]);
    for (size_t i = 0; i < 2; ++i)
        EXPECT_EQ(ReadU32(buffer, secondAt + 4 * i), second[i]);
}

TEST(BlobWriter, ReduceCopySharesIdenticalArrays)
{
    const uint32_t first[] = {5, 6, 7};
    const uint32_t second[] = {5, 6, 7};
    for (bool reduce : {false, true})
    {
        SCOPED_TRACE(reduce);
        // Both arrays hold the same 12 bytes. Without sharing the blob is 32 + 12 + 12 = 56 bytes
        // long. With sharing the second copy is cut off again, which leaves 44, and both pointers
        // lead to 32.
        TwoArrays root = {3, first, 3, second};
        dynamic_array<uint8_t> buffer(kMemSerialization);
        BlobWrite writer(buffer, 0, kBlobRunningPlatform);
        writer.SetReduceCopy(reduce);
        writer.TransferRoot(root);

        const size_t firstAt = Resolve(buffer, 8, 8);
        const size_t secondAt = Resolve(buffer, 24, 8);
        EXPECT_EQ(firstAt, 32u);
        EXPECT_EQ(buffer.size(), reduce ? 44u : 56u);
        EXPECT_EQ(secondAt, reduce ? firstAt : 44u);
        for (size_t i = 0; i < 3; ++i)
            EXPECT_EQ(ReadU32(buffer, secondAt + 4 * i), second[i]);
    }
}

TEST(BlobWriter, ReduceCopyIgnoresNullAndZeroTargets)
{
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, 0);
    writer.SetReduceCopy(true);
    writer.Push(8, nullptr, 4);
    writer.Pop();
    const BlobPointerRecord none = {kBlobNoPointer, kBlobNoPointer, kBlobNoPointer};
    const BlobPointerRecord zero = {0, 0, 0};
    ConsoleCapture capture;
    // Neither record names a block that could be shared, so the call has to return without
    // changing the buffer and without logging.
    writer.ReduceCopy(none, 4);
    writer.ReduceCopy(zero, 4);
    EXPECT_EQ(buffer.size(), 8u);
    EXPECT_EQ(capture.Size(), 0u);
}

// The zero tail of a block whose fields are not written yet looks like a copy of a zero array,
// but is overwritten later: sharing it would corrupt the array.
TEST(BlobWriter, ReduceCopyNeverSharesBytesStillToBeWritten)
{
    const uint32_t zeros[] = {0, 0, 0};
    const uint32_t other[] = {9};
    TwoArrays root = {3, zeros, 1, other};

    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, kBlobRunningPlatform);
    writer.SetReduceCopy(true);
    // When the first array is reduced, secondCount and second in the root, bytes 16 to 31, are
    // still zero and equal to the array's 12 zero bytes. They are filled with the count 1 and an
    // offset later on.
    writer.TransferRoot(root);

    const size_t firstAt = Resolve(buffer, 8, 8);
    ASSERT_LE(firstAt + 12, buffer.size());
    for (size_t i = 0; i < 3; ++i)
        EXPECT_EQ(ReadU32(buffer, firstAt + 4 * i), 0u) << i;
    EXPECT_EQ(ReadU32(buffer, Resolve(buffer, 24, 8)), 9u);
}

// A match that runs past the length the buffer shrinks back to would leave the pointer aimed
// beyond the end of the blob.
TEST(BlobWriter, ReduceCopyNeverSharesBytesThatAreCutOff)
{
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, 0);
    writer.SetReduceCopy(true);
    writer.Push(8, nullptr, 4);
    BlobPointerRecord a;
    writer.WritePointer(true, &a, 4);
    writer.Push(8, nullptr, 4);
    writer.Pop();
    writer.ReduceCopy(a, 4);
    BlobPointerRecord b;
    writer.WritePointer(true, &b, 4);
    // The buffer is now 28 bytes long: the two pointer fields in [0,8), the first block in [8,16)
    // and this one in [16,28), all zero after the pointers.
    writer.Push(12, nullptr, 4);
    writer.Pop();
    writer.ReduceCopy(b, 4);
    writer.Pop();

    // [8,20) holds zeros too, but only [8,16) survives a shrink to 16 bytes.
    ASSERT_EQ(buffer.size(), 28u);
    EXPECT_EQ(Resolve(buffer, 0, 4), 8u);
    EXPECT_EQ(Resolve(buffer, 4, 4), 16u);
}

// A block holding a pointer that was already aimed at an earlier copy is not relocatable: its
// offset only holds at its own position.
TEST(BlobWriter, ReduceCopyKeepsBlocksWithRedirectedPointersInPlace)
{
    // Chosen so that a redirected pointer gets the same bytes as the data: the pointer at 16 aimed
    // at the first copy at 12 stores 12 - 16 = -4.
    const uint32_t pattern = 0xFFFFFFFCu; // the bytes of the offset -4
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, 0);
    writer.SetReduceCopy(true);

    writer.Push(12, nullptr, 4);
    BlobPointerRecord p1;
    writer.WritePointer(true, &p1, 4);
    writer.Push(4, nullptr, 4);
    uint32_t value = pattern;
    writer.Transfer(value, "value");
    writer.Pop();
    writer.ReduceCopy(p1, 4);

    BlobPointerRecord p2;
    writer.WritePointer(true, &p2, 4);
    writer.Push(4, nullptr, 4); // an element holding a pointer to one more copy of the pattern
    BlobPointerRecord d;
    writer.WritePointer(true, &d, 4);
    writer.Push(4, nullptr, 4);
    value = pattern;
    writer.Transfer(value, "value");
    writer.Pop();
    // Cuts off the copy at 20 and aims the pointer at 16 back at 12. The element at 16 now holds
    // the same four bytes as the data at 12.
    writer.ReduceCopy(d, 4);
    writer.Pop();
    // If the element were shared with the bytes at 12, its offset -4 would be read from there and
    // lead to 8 instead of 12. It therefore has to stay at 16.
    writer.ReduceCopy(p2, 4);
    writer.WritePointer(false, nullptr, 4);
    writer.Pop();

    const size_t elementAt = Resolve(buffer, 4, 4);
    const size_t dataAt = Resolve(buffer, elementAt, 4);
    ASSERT_LE(dataAt + 4, buffer.size());
    EXPECT_EQ(ReadU32(buffer, dataAt), pattern);
    EXPECT_EQ(dataAt, Resolve(buffer, 0, 4)) << "the element's data is shared with the first copy";
}

TEST(BlobWriter, MisuseIsLoggedAndKeepsWrittenBytes)
{
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, 0);
    ConsoleCapture capture;

    writer.Pop();
    EXPECT_TRUE(capture.Contains("Pop without an open block"));

    uint32_t value = 0xAABBCCDDu;
    writer.Transfer(value, "value");
    EXPECT_TRUE(capture.Contains("a value was written with no open block"));
    writer.WritePointer(true, nullptr, 4);
    EXPECT_TRUE(capture.Contains("a pointer was written with no open block"));
    EXPECT_EQ(buffer.size(), 0u);

    writer.Push(4, nullptr, 4);
    writer.Transfer(value, "value");
    // The block is full after the first value, so this one is reported and dropped, and the buffer
    // keeps its 4 bytes.
    writer.Transfer(value, "value");
    EXPECT_TRUE(capture.Contains("runs past the end of its 4-byte block"));
    BlobPointerRecord record;
    writer.WritePointer(true, &record, 4);
    EXPECT_EQ(record.target, kBlobNoPointer);
    ASSERT_EQ(buffer.size(), 4u);
    EXPECT_EQ(ReadU32(buffer, 0), 0xAABBCCDDu);

    writer.SetReduceCopy(true);
    // Target 40 and length 30 lie beyond the 4-byte buffer, so nothing may be compared or cut with
    // them.
    const BlobPointerRecord stale = {2, 40, 30};
    writer.ReduceCopy(stale, 4);
    EXPECT_TRUE(capture.Contains("pointer record that does not fit the blob"));
    EXPECT_EQ(buffer.size(), 4u);

    writer.Pop();
    // The wrong alignment is reported but the block is opened all the same: the buffer grows from
    // 4 to 6, and the Pop below has a block to close.
    writer.Push(2, nullptr, 0);
    EXPECT_TRUE(capture.Contains("an alignment of 0"));
    EXPECT_EQ(buffer.size(), 6u);
    writer.Pop();
    EXPECT_EQ(writer.GetOpenBlockCount(), 0u);
}

TEST(BlobWriter, TransferQueries)
{
    dynamic_array<uint8_t> buffer(kMemSerialization);
    BlobWrite writer(buffer, 0, 0);
    EXPECT_FALSE(writer.IsReadingBlob());
    EXPECT_EQ(&writer.GetBlobWrite(), &writer);
    EXPECT_TRUE(writer.IsWriting());
    // Sharing of equal blocks is off until SetReduceCopy turns it on.
    EXPECT_FALSE(writer.GetReduceCopy());
}
