/*
 * Checks reading and writing of binary data in either byte order, with most weight on what happens
 * when the bytes run out. A reader moves a position through memory it is given; the first read
 * that does not fit marks it as failed, and from then on it hands out nothing. Tables of small
 * lambdas put the different reads through the same checks of value, position and failure. The
 * writer tests close the loop by reading back what was written and by comparing raw bytes.
 */
#include "Runtime/Core/Utilities/ByteReader.h"

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Utilities/ByteWriter.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// Each byte is different, so a wrong order or a wrong width changes the value.
const uint8_t kCounting[] = {0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};

// Widens the raw bits of a value for exact comparison. T may be at most 8 bytes; on a
// little-endian host a 4-byte value lands in the low half and the rest stays zero.
template <typename T> uint64_t Bits(T value)
{
    uint64_t bits = 0;
    std::memcpy(&bits, &value, sizeof(T));
    return bits;
}

TEST(ByteReader, ReadsEveryWidthInTheOrderChosenAtConstruction)
{
    struct Row
    {
        const char* what;
        ByteOrder order;
        std::function<uint64_t(ByteReader&)> read;
        uint64_t expected;
        size_t width;
    };
    // Holds 1.0f (3F800000) followed by -1.0 (BFF0000000000000), both most significant byte first.
    const uint8_t floats[] = {0x3F, 0x80, 0x00, 0x00, 0xBF, 0xF0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00};
    const Row rows[] = {
        {"u8 big", ByteOrder::kBigEndian, [](ByteReader& r) { return uint64_t(r.ReadU8()); }, 0x01, 1},
        {"u16 big", ByteOrder::kBigEndian, [](ByteReader& r) { return uint64_t(r.ReadU16()); }, 0x0102, 2},
        {"u16 little", ByteOrder::kLittleEndian, [](ByteReader& r) { return uint64_t(r.ReadU16()); }, 0x0201, 2},
        {"u32 big", ByteOrder::kBigEndian, [](ByteReader& r) { return uint64_t(r.ReadU32()); }, 0x01020304, 4},
        {"u32 little", ByteOrder::kLittleEndian, [](ByteReader& r) { return uint64_t(r.ReadU32()); }, 0x04030201, 4},
        {"u64 big", ByteOrder::kBigEndian, [](ByteReader& r) { return r.ReadU64(); }, 0x0102030405060708ull, 8},
        {"u64 little", ByteOrder::kLittleEndian, [](ByteReader& r) { return r.ReadU64(); }, 0x0807060504030201ull, 8},
    };
    for (const Row& row : rows)
    {
        // A new reader for each row starts at 0, so the position afterwards equals the width just
        // read.
        ByteReader reader(kCounting, sizeof(kCounting), row.order);
        EXPECT_EQ(row.expected, row.read(reader)) << row.what;
        EXPECT_EQ(row.width, reader.Position()) << row.what;
        EXPECT_FALSE(reader.Failed()) << row.what;
    }

    // Signed values and floats come out of the same bytes reversed.
    const uint8_t minusTwo[] = {0xFF, 0xFE};
    // The same bytes are 0xFFFE, or -2, in big-endian order and 0xFEFF, or -257, in little-endian
    // order.
    EXPECT_EQ(-2, ByteReader(minusTwo, 2, ByteOrder::kBigEndian).ReadI16());
    EXPECT_EQ(-257, ByteReader(minusTwo, 2, ByteOrder::kLittleEndian).ReadI16());
    ByteReader big(floats, sizeof(floats), ByteOrder::kBigEndian);
    EXPECT_EQ(1.0f, big.ReadF32());
    EXPECT_EQ(Bits(-1.0), Bits(big.ReadF64()));
    // Each value is reversed within its own bytes. Reversing all twelve at once would also swap
    // the float and the double.
    uint8_t reversed[sizeof(floats)];
    for (size_t i = 0; i < 4; ++i)
        reversed[i] = floats[3 - i];
    for (size_t i = 0; i < 8; ++i)
        reversed[4 + i] = floats[11 - i];
    ByteReader little(reversed, sizeof(reversed), ByteOrder::kLittleEndian);
    EXPECT_EQ(1.0f, little.ReadF32());
    EXPECT_EQ(Bits(-1.0), Bits(little.ReadF64()));
}

// Every kind of read, given one byte less than it needs, fails the reader and yields zero (or
// leaves its destination as it was); given exactly what it needs, it succeeds and consumes it all.
TEST(ByteReader, EveryReadKindFailsOneByteShortAndFitsExactly)
{
    struct Row
    {
        const char* what;
        // The exact number of bytes the read uses. It is also the size of the buffer built for the
        // row.
        size_t needed;
        // Where the position stays when the bytes are one short.
        size_t failPosition;
        // What the read yields; 0 for nothing (or an untouched destination).
        std::function<uint64_t(ByteReader&)> read;
        uint64_t yieldWhenItFits;
    };
    // Accepts null so that a failed ReadSpan counts as no match instead of being dereferenced.
    const auto matches = [](const void* bytes, const char* text)
    { return bytes != nullptr && std::memcmp(bytes, text, std::strlen(text)) == 0; };
    // The input letters have their top bit clear, so signed reads widen to the same value as
    // unsigned ones.
    const Row rows[] = {
        {"u8", 1, 0, [](ByteReader& r) { return uint64_t(r.ReadU8()); }, 0x61},
        {"i8", 1, 0, [](ByteReader& r) { return uint64_t(r.ReadI8()); }, 0x61},
        {"u16", 2, 0, [](ByteReader& r) { return uint64_t(r.ReadU16()); }, 0x6162},
        {"i16", 2, 0, [](ByteReader& r) { return uint64_t(r.ReadI16()); }, 0x6162},
        {"u32", 4, 0, [](ByteReader& r) { return uint64_t(r.ReadU32()); }, 0x61626364},
        {"i32", 4, 0, [](ByteReader& r) { return uint64_t(r.ReadI32()); }, 0x61626364},
        {"u64", 8, 0, [](ByteReader& r) { return r.ReadU64(); }, 0x6162636465666768ull},
        {"i64", 8, 0, [](ByteReader& r) { return uint64_t(r.ReadI64()); }, 0x6162636465666768ull},
        {"f32", 4, 0, [](ByteReader& r) { return Bits(r.ReadF32()); }, 0x61626364},
        {"f64", 8, 0, [](ByteReader& r) { return Bits(r.ReadF64()); }, 0x6162636465666768ull},
        {"bytes", 5, 0,
         [&](ByteReader& r)
         {
             // The dashes show whether a failed read touched the buffer. The result is 1 for a
             // full copy, 0 for an untouched buffer and 2 for anything in between, which matches
             // neither expectation.
             char out[6] = "-----";
             r.ReadBytes(out, 5);
             return matches(out, "abcde") ? uint64_t(1) : matches(out, "-----") ? 0 : 2;
         },
         1},
        {"span", 3, 0, [&](ByteReader& r) { return uint64_t(matches(r.ReadSpan(3), "abc")); }, 1},
        {"skip", 6, 0, [](ByteReader& r) { return uint64_t(r.Skip(6)); }, 1},
        {"seek", 7, 0, [](ByteReader& r) { return uint64_t(r.Seek(7)); }, 1},
        {"align after one byte", 8, 1,
         [](ByteReader& r)
         {
             // Moves off the aligned start so that Align(8) has seven bytes to pass. With one byte
             // missing this skip still works, and the position stays at 1.
             r.Skip(1);
             return uint64_t(r.Align(8));
         },
         1},
        // The stored count is 2 elements of at least 3 bytes: the check fails the reader before
        // any element is read.
        {"count", 4 + 2 * 3, 4,
         [](ByteReader& r)
         {
             // One byte short leaves 5 bytes for 2 elements of 3, so the count comes back as 0 and
             // the Skip(0) after it cannot clear the failure.
             const uint32_t count = r.ReadCount(3);
             r.Skip(count * 3);
             return uint64_t(count);
         },
         2},
        {"string", 4, 0,
         [](ByteReader& r)
         {
             core::string text("unchanged");
             r.ReadCString(text, CStringEnd::kRequireNul);
             return text == "abc" ? uint64_t(1) : text == "unchanged" ? 0 : 2;
         },
         1},
        {"string skipped", 4, 0, [](ByteReader& r) { return uint64_t(r.SkipCString(CStringEnd::kRequireNul)); }, 1},
    };
    for (const Row& row : rows)
    {
        // Letters from 'a' on; "abc" and its NUL for the strings; a big-endian count of 2 for
        // the count.
        std::vector<uint8_t> bytes;
        for (size_t i = 0; i < row.needed; ++i)
            bytes.push_back(static_cast<uint8_t>('a' + i));
        // The prefix matches both string rows. The NUL is the fourth and last byte, so the short
        // buffer loses exactly the terminator.
        if (std::strncmp(row.what, "string", 6) == 0)
            bytes[3] = 0;
        if (std::strcmp(row.what, "count") == 0)
        {
            // Written most significant byte first to match the big-endian readers below.
            const uint8_t count[] = {0, 0, 0, 2};
            std::memcpy(bytes.data(), count, sizeof(count));
        }

        ByteReader fits(bytes.data(), bytes.size(), ByteOrder::kBigEndian);
        EXPECT_EQ(row.yieldWhenItFits, row.read(fits)) << row.what;
        EXPECT_FALSE(fits.Failed()) << row.what;
        EXPECT_EQ(row.needed, fits.Position()) << row.what;

        ByteReader shortByOne(bytes.data(), bytes.size() - 1, ByteOrder::kBigEndian);
        EXPECT_EQ(0u, row.read(shortByOne)) << row.what;
        EXPECT_TRUE(shortByOne.Failed()) << row.what;
        EXPECT_EQ(row.failPosition, shortByOne.Position()) << row.what;
        // Zero even where bytes are left unread, as after the count row, which stops at 4 of 9.
        EXPECT_EQ(0u, shortByOne.Remaining()) << row.what;
    }
}

TEST(ByteReader, FailureIsStickyAndLeavesThePositionWhereItHappened)
{
    const uint8_t bytes[] = {0x00, 0x01, 0x02, 0x41, 0x00};
    ByteReader reader(bytes, sizeof(bytes), ByteOrder::kLittleEndian);
    EXPECT_EQ(0x0100, reader.ReadU16());
    // Needs 8 bytes and finds 3, so it consumes none and the position stays at 2.
    EXPECT_EQ(0u, reader.ReadU64()); // 3 bytes left
    ASSERT_TRUE(reader.Failed());
    EXPECT_EQ(2u, reader.Position());

    // The bytes that are still there are no longer handed out.
    EXPECT_EQ(0u, reader.ReadU8());
    EXPECT_EQ(0u, reader.ReadU16());
    uint8_t destination = 0x5A;
    EXPECT_FALSE(reader.ReadBytes(&destination, 1));
    EXPECT_EQ(0x5A, destination);
    core::string text("kept");
    EXPECT_FALSE(reader.ReadCString(text, CStringEnd::kNulOrEnd));
    EXPECT_EQ("kept", text);
    // Unlike the string above, which keeps its old text, the length is reset to 0 on failure.
    size_t length = 99;
    EXPECT_EQ(nullptr, reader.ReadCStringView(length, CStringEnd::kNulOrEnd));
    EXPECT_EQ(0u, length);
    // On a working reader these calls would ask for no bytes at all, so only the earlier failure
    // can make them return false.
    EXPECT_FALSE(reader.Skip(0));
    EXPECT_FALSE(reader.Seek(0));
    EXPECT_FALSE(reader.Align(1));
    EXPECT_FALSE(reader.CheckCount(0, 1));
    EXPECT_EQ(2u, reader.Position());
    EXPECT_TRUE(reader.Failed());

    // A copy reads ahead without moving the original; Fail marks a check of the caller's.
    ByteReader fresh(bytes, sizeof(bytes), ByteOrder::kBigEndian);
    // Position and failure state are copied by value, so neither reader affects the other from
    // here on.
    ByteReader peek = fresh;
    EXPECT_EQ(0x0001u, peek.ReadU16());
    EXPECT_EQ(0u, fresh.Position());
    fresh.Fail();
    EXPECT_TRUE(fresh.Failed());
    EXPECT_EQ(0u, fresh.ReadU8());
    EXPECT_FALSE(peek.Failed());
}

TEST(ByteReader, CountsMustFitInTheBytesLeftBeforeAnythingIsAllocated)
{
    struct Row
    {
        uint32_t count;
        size_t minimumElementSize;
        size_t bytesAfterCount;
        bool accepted;
    };
    // The limit is count times element size: 3 x 4 fits in 12 bytes but not in 11. With a size of
    // 0 treated as 1, 12 elements fit in 12 bytes and 13 do not.
    const Row rows[] = {
        {0, 16, 0, true},   {3, 4, 12, true}, {3, 4, 11, false},           {12, 0, 12, true}, // 0 counts as 1
        {13, 0, 12, false}, {1, 1, 0, false}, {0xFFFFFFFFu, 1, 64, false},
    };
    for (const Row& row : rows)
    {
        std::vector<uint8_t> bytes(4 + row.bytesAfterCount, 0);
        // Copied in the host's own layout, which is why the reader uses the native order.
        std::memcpy(bytes.data(), &row.count, 4);
        ByteReader reader(bytes.data(), bytes.size(), kNativeByteOrder);
        const uint32_t count = reader.ReadCount(row.minimumElementSize);
        EXPECT_EQ(row.accepted, !reader.Failed()) << row.count << " x " << row.minimumElementSize;
        // A refused count reads as 0, so a caller that sizes or loops by it does nothing.
        EXPECT_EQ(row.accepted ? row.count : 0u, count) << row.count << " x " << row.minimumElementSize;
    }

    // CheckCount never touches the bytes, so a reader may claim more than it holds: the limit
    // of 2^31 elements holds whatever is left, and a product that would wrap is refused.
    const uint8_t some[8] = {};
    const size_t huge = size_t(1) << 40;
    // Both counts are far below the 2^40 bytes claimed, so only the element limit separates
    // 0x7FFFFFFF from 0x80000000.
    EXPECT_TRUE(ByteReader(some, huge, kNativeByteOrder).CheckCount(0x7FFFFFFFu, 1));
    EXPECT_FALSE(ByteReader(some, huge, kNativeByteOrder).CheckCount(0x80000000u, 1));
    // Twice SIZE_MAX would wrap around to SIZE_MAX - 1.
    EXPECT_FALSE(ByteReader(some, huge, kNativeByteOrder).CheckCount(2, SIZE_MAX));
}

TEST(ByteReader, AStringWithoutItsNulFollowsTheRuleOfTheCall)
{
    struct Row
    {
        // Built with an explicit length in some rows, because a plain literal would stop at the
        // embedded NUL.
        std::string bytes;
        CStringEnd rule;
        bool accepted;
        const char* text;
        // Past the NUL when there is one, so "abc" ends at 4 with it and at 3 without it. A
        // refused read stays at 0.
        size_t position;
    };
    const Row rows[] = {
        {std::string("abc\0x", 5), CStringEnd::kRequireNul, true, "abc", 4},
        {std::string("abc\0x", 5), CStringEnd::kNulOrEnd, true, "abc", 4},
        {"abc", CStringEnd::kRequireNul, false, "", 0},
        {"abc", CStringEnd::kNulOrEnd, true, "abc", 3},
        {"", CStringEnd::kRequireNul, false, "", 0},
        {"", CStringEnd::kNulOrEnd, true, "", 0},
        {std::string("\0", 1), CStringEnd::kRequireNul, true, "", 1},
    };
    for (const Row& row : rows)
    {
        ByteReader reader(row.bytes.data(), row.bytes.size(), ByteOrder::kLittleEndian);
        core::string text;
        EXPECT_EQ(row.accepted, reader.ReadCString(text, row.rule)) << row.bytes;
        EXPECT_EQ(row.accepted, !reader.Failed()) << row.bytes;
        EXPECT_EQ(row.text, text) << row.bytes;
        EXPECT_EQ(row.position, reader.Position()) << row.bytes;
    }

    // A reader over no memory at all has an empty string at its end, and nothing else.
    ByteReader none(nullptr, 0, ByteOrder::kLittleEndian);
    // Starts at 1 so that the write of 0 can be seen.
    size_t length = 1;
    none.ReadCStringView(length, CStringEnd::kNulOrEnd);
    EXPECT_FALSE(none.Failed());
    EXPECT_EQ(0u, length);
    none.ReadCStringView(length, CStringEnd::kRequireNul);
    EXPECT_TRUE(none.Failed());
}

TEST(ByteWriter, WritesWhatTheReaderReadsInBothOrders)
{
    for (ByteOrder order : {ByteOrder::kLittleEndian, ByteOrder::kBigEndian})
    {
        dynamic_array<uint8_t> bytes;
        ByteWriter writer(bytes, order);
        writer.WriteU8(0xA1);
        writer.WriteI16(-2);
        writer.WriteU32(0x01020304);
        writer.WriteI64(-3);
        writer.WriteF32(1.5f);
        writer.WriteF64(-0.25);
        writer.WriteCString("name");
        // A null pointer is written as an empty string, a single NUL, and is read back as such
        // below.
        writer.WriteCString(nullptr);
        writer.WriteBytes("xy", 2);
        // The writes so far take 35 bytes, so this pads to 40 and the final two bytes end at 42.
        writer.Align(8);
        writer.WriteU16(0xBEEF);
        ASSERT_FALSE(writer.Failed());
        EXPECT_EQ(bytes.size(), writer.Position());

        // The format carries no type information, so the reads must repeat the writes in the same
        // order and with the same widths.
        ByteReader reader(bytes.data(), bytes.size(), order);
        EXPECT_EQ(0xA1, reader.ReadU8());
        EXPECT_EQ(-2, reader.ReadI16());
        EXPECT_EQ(0x01020304u, reader.ReadU32());
        EXPECT_EQ(-3, reader.ReadI64());
        EXPECT_EQ(1.5f, reader.ReadF32());
        EXPECT_EQ(-0.25, reader.ReadF64());
        core::string text;
        EXPECT_TRUE(reader.ReadCString(text, CStringEnd::kRequireNul));
        EXPECT_EQ("name", text);
        EXPECT_TRUE(reader.ReadCString(text, CStringEnd::kRequireNul));
        EXPECT_EQ("", text);
        EXPECT_EQ(0, std::memcmp(reader.ReadSpan(2), "xy", 2));
        // The reader has to skip the same padding, or the next value would be read from the zeros.
        EXPECT_TRUE(reader.Align(8));
        EXPECT_EQ(0u, reader.Position() % 8);
        EXPECT_EQ(0xBEEF, reader.ReadU16());
        EXPECT_FALSE(reader.Failed());
        EXPECT_EQ(0u, reader.Remaining());
    }

    // The bytes themselves, most significant first for big-endian.
    dynamic_array<uint8_t> big;
    ByteWriter(big, ByteOrder::kBigEndian).WriteU32(0x01020304);
    const uint8_t bigBytes[] = {0x01, 0x02, 0x03, 0x04};
    ASSERT_EQ(4u, big.size());
    EXPECT_EQ(0, std::memcmp(big.data(), bigBytes, 4));
}

TEST(ByteWriter, AppendsAfterWhatTheBufferHoldsAndAlignsFromItsOwnStart)
{
    dynamic_array<uint8_t> bytes;
    bytes.push_back(0xEE);
    bytes.push_back(0xEE);
    bytes.push_back(0xEE);
    ByteWriter writer(bytes, ByteOrder::kLittleEndian);
    // Position 0 is the writer's own start, so nothing is added. Aligning by the buffer's size of
    // 3 would have added a byte.
    writer.Align(4);
    EXPECT_EQ(3u, bytes.size()) << "the writer's start is already aligned";
    writer.WriteU8(1);
    writer.Align(4);
    EXPECT_EQ(4u, writer.Position());
    // The three earlier bytes plus the writer's four: one value and three bytes of padding.
    EXPECT_EQ(7u, bytes.size());
    writer.WriteZeros(2);
    // Spells out the earlier bytes, the value, the padding and the two zeros, which shows that
    // appending leaves the old content as it was.
    const uint8_t expected[] = {0xEE, 0xEE, 0xEE, 1, 0, 0, 0, 0, 0};
    ASSERT_EQ(sizeof(expected), bytes.size());
    EXPECT_EQ(0, std::memcmp(bytes.data(), expected, sizeof(expected)));
}
} // namespace
