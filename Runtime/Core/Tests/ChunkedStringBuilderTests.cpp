/*
 * Exercises a string builder that stores its text in fixed-size chunks and joins them in ToString.
 * Text enters by copying appends, by number and text helpers that chain, or by writing straight
 * into a window of the current chunk and handing back the position reached. The tests compare the
 * joined text with a plain std::string or a literal and look at the bytes used per chunk. They
 * also check the memory label, alignment and release of the chunks.
 */
#include "Runtime/Core/Strings/ChunkedStringBuilder.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/LabelCountingAllocator.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace
{
// The offset is the position of the piece in the whole text, so pieces appended one after another
// continue the alphabet and a lost or swapped piece shows. Pattern(3, 25) gives "zab".
std::string Pattern(size_t length, size_t offset = 0)
{
    std::string text;
    for (size_t i = 0; i < length; ++i)
        text.push_back(static_cast<char>('a' + (i + offset) % 26));
    return text;
}

std::vector<uint64_t> UsedBytes(const ChunkedStringBuilder& builder)
{
    std::vector<uint64_t> used;
    for (size_t i = 0; i < builder.GetChunkCount(); ++i)
        used.push_back(builder.GetChunk(i).used);
    return used;
}
} // namespace

TEST(ChunkedStringBuilder, AppendFillsChunksInOrder)
{
    struct Row
    {
        std::vector<size_t> appends;
        std::vector<uint64_t> used;
        // Bytes held by the chunks before the last one, not the text length: 1200 bytes fill 512 +
        // 512 + 176, so the total is 1024 while GetLength gives 1200.
        uint64_t total;
    };
    // A chunk that is exactly full gets no successor until more text arrives, which is why {512}
    // and {500, 0, 12, 0} stay at one chunk with a total of 0.
    const Row rows[] = {
        {{1200}, {512, 512, 176}, 1024}, {{512}, {512}, 0},
        {{512, 1}, {512, 1}, 512},       {{0}, {}, 0},
        {{500, 0, 12, 0}, {512}, 0},     {{100, 200, 300, 400}, {512, 488}, 512},
        {{1024}, {512, 512}, 512},       {{1, 511, 513}, {512, 512, 1}, 1024},
    };
    for (const Row& row : rows)
    {
        ChunkedStringBuilder builder(512, kMemTempAlloc);
        std::string expected;
        for (size_t length : row.appends)
        {
            const std::string piece = Pattern(length, expected.size());
            builder.Append(piece.data(), piece.size());
            expected += piece;
        }
        EXPECT_EQ(row.used, UsedBytes(builder)) << row.appends.size() << " appends, first " << row.appends[0];
        EXPECT_EQ(row.total, builder.GetTotal());
        EXPECT_EQ(expected.size(), builder.GetLength());
        const core::string text = builder.ToString();
        EXPECT_EQ(expected, std::string(text.c_str(), text.size()));
        EXPECT_EQ(kMemTempAlloc, text.get_memory_label());
    }
}

TEST(ChunkedStringBuilder, NumbersAndTextChain)
{
    // Chunks of 8 make the text cross boundaries: "x=-5, n=" fills the first, and the ten digits
    // take all of the second and 2 bytes of the third, 18 in all. The empty and null texts add
    // nothing and do not break the chain.
    ChunkedStringBuilder builder(8, kMemDefault);
    builder.AppendText("x=").AppendInt(-5).AppendText("").AppendText(nullptr).AppendText(", n=").AppendUnsigned(
        4294967295u);
    const core::string text = builder.ToString();
    EXPECT_STREQ("x=-5, n=4294967295", text.c_str());
    EXPECT_EQ(18u, builder.GetLength());
    // Written text never moves: every chunk but the last is full.
    for (size_t i = 0; i + 1 < builder.GetChunkCount(); ++i)
        EXPECT_EQ(8u, builder.GetChunk(i).used);
}

TEST(ChunkedStringBuilder, WriteWindowWritesInPlace)
{
    ChunkedStringBuilder builder(16, kMemDefault);
    char* end = nullptr;
    // Passing true asks for room; end then marks one past the last writable byte, here the whole
    // empty chunk of 16.
    char* write = builder.GetWriteWindow(&end, true);
    ASSERT_NE(nullptr, write);
    EXPECT_EQ(16, end - write);
    const char kText[] = "in place";
    for (const char* p = kText; *p != 0; ++p)
        *write++ = *p;
    // Committing without asking for space keeps the same chunk.
    char* position = write;
    // Handing back the position reached is what makes the written bytes count: the chunk's used
    // size becomes 8 only through this call.
    char* next = builder.GetWriteWindow(&position, false);
    EXPECT_EQ(write, next);
    EXPECT_EQ(1u, builder.GetChunkCount());
    EXPECT_EQ(8u, builder.GetChunk(0).used);
    // These 13 characters follow the 8 already committed, making 21: the first chunk fills to 16
    // and a second holds the other 5.
    builder.AppendText(" and appended");
    EXPECT_STREQ("in place and appended", builder.ToString().c_str());
    EXPECT_EQ(2u, builder.GetChunkCount());
}

TEST(ChunkedStringBuilder, ChunksAreAlignedAndFreedUnderTheLabel)
{
    // Declared outside the inner scope so that the count can still be read after the builder and
    // the copied string are destroyed.
    ScopedCountingLabel counting;
    {
        ChunkedStringBuilder builder(64, counting.label);
        EXPECT_EQ(0, counting.allocator.allocations); // nothing until text arrives
        builder.Append("", 0);
        EXPECT_EQ(0, counting.allocator.allocations);
        const std::string text = Pattern(200);
        builder.Append(text.data(), text.size());
        // 200 = 3 * 64 + 8, so three full chunks and a fourth with 8 bytes.
        EXPECT_EQ(4u, builder.GetChunkCount());
        for (size_t i = 0; i < builder.GetChunkCount(); ++i)
            EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(builder.GetChunk(i).data) % 16);
        EXPECT_GE(counting.allocator.LiveBlocks(), 5); // four chunks and the chunk array
        const core::string copy = builder.ToString();
        EXPECT_EQ(counting.label, copy.get_memory_label());
    }
    EXPECT_EQ(0, counting.allocator.LiveBlocks());
}

TEST(ChunkedStringBuilder, ZeroChunkSizeIsLoggedAndReplaced)
{
    // The capture must exist before the builder, because the message is logged during
    // construction.
    ConsoleCapture capture;
    ChunkedStringBuilder builder(0, kMemDefault);
    EXPECT_TRUE(capture.Contains("chunk size of 0")) << capture.Text();
    EXPECT_EQ(ChunkedStringBuilder::kDefaultChunkSize, builder.GetChunkSize());
    builder.AppendText("still works");
    EXPECT_STREQ("still works", builder.ToString().c_str());
}
