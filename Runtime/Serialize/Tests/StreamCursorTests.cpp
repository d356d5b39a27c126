/*
 * Tests the stream cursors and the block cachers below them against bytes that can be computed
 * from their position. Readers take their data from memory blocks or a file, a StreamReadCursor is
 * opened on a range of them, and its values, positions, error state and console messages are
 * checked. The write tests go the other way, from StreamWriteCursor into a block writer whose
 * blocks are then read back. A cursor has to be opened before use, and Close or Finish gives the
 * result that is checked at the end. The file tests share a fixture that sets up the file system,
 * the read manager and a temporary directory.
 */
#include "Runtime/Serialize/StreamReadCursor.h"

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/FileCacherRead.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/ResourceImage.h"
#include "Runtime/Serialize/StreamWriteCursor.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// The tail of the message, starting at the quote that closes the file name. Tests put a name in
// front of it to check which stream is blamed, or count it alone to count the reports.
const char kCorrupted[] = "' is corrupted! Remove it and launch virel again!\n[Position out of bounds!]";

// The expected byte follows from the position alone, so a reader needs no reference copy. The
// product by itself repeats after 256 bytes; adding position >> 8 shifts each such page by one, so
// a mixed-up block is noticed: ByteAt(0) is 1, ByteAt(256) is 2.
uint8_t ByteAt(uint64_t position)
{
    return static_cast<uint8_t>(position * 13 + (position >> 8) + 1);
}

// A shorter pattern is a prefix of a longer one, since byte i does not depend on the length.
std::vector<uint8_t> Pattern(size_t length)
{
    std::vector<uint8_t> bytes(length);
    for (size_t i = 0; i < length; ++i)
        bytes[i] = ByteAt(i);
    return bytes;
}

// A stream cut into separately allocated blocks, so that reading past a block is caught by the
// address sanitizer.
class MemoryBlocks
{
public:
    // The last block is allocated at its real size and not padded: 100 bytes in blocks of 16 give
    // six full blocks and one of 4 bytes.
    MemoryBlocks(const std::vector<uint8_t>& bytes, size_t blockSize)
    {
        for (size_t at = 0; at < bytes.size(); at += blockSize)
            m_Storage.emplace_back(bytes.begin() + at, bytes.begin() + std::min(bytes.size(), at + blockSize));
        // The addresses are collected in a second pass, when m_Storage has stopped growing.
        for (std::vector<uint8_t>& block : m_Storage)
            m_Pointers.push_back(block.data());
        m_Reader.reset(new MemoryCacherReadBlocks(m_Pointers.data(), bytes.size(), blockSize));
    }
    MemoryCacherReadBlocks& Reader() { return *m_Reader; }

private:
    std::vector<std::vector<uint8_t>> m_Storage;
    std::vector<const uint8_t*> m_Pointers;
    // Declared last and so destroyed first, while the blocks and the pointer table it was built on
    // still exist. The unique_ptr also keeps the class from being copied.
    std::unique_ptr<MemoryCacherReadBlocks> m_Reader;
};

// Selects the cursor call under test: Read for the inline path, ReadLarge for the other. Both have
// to deliver the same bytes and positions.
enum ReadKind
{
    kReadInline,
    kReadLarge,
};

// Reads the whole range in pieces of the given size; answers the index of the first wrong byte
// or -1.
long ReadAllAndCompare(CacheReaderBase& reader, uint64_t start, uint64_t size, size_t piece, ReadKind kind)
{
    StreamReadCursor cursor;
    cursor.Open(reader, start, size);
    std::vector<uint8_t> got(piece);
    for (uint64_t at = start; at < start + size; at += piece)
    {
        // The last piece may be short: 100 bytes in pieces of 40 are read as 40, 40 and 20.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(piece, start + size - at));
        if (kind == kReadLarge)
            cursor.ReadLarge(got.data(), n);
        else
            cursor.Read(got.data(), n);
        for (size_t i = 0; i < n; ++i)
            if (got[i] != ByteAt(at + i))
                return static_cast<long>(at + i);
        // A wrong position is reported through the same return value as a wrong byte; it is then
        // the index just behind the piece.
        if (cursor.GetPosition() != at + n)
            return static_cast<long>(at + n);
    }
    EXPECT_FALSE(cursor.HasError());
    // Close answers an absolute stream position, so the start is part of the expected value.
    EXPECT_EQ(start + size, cursor.Close());
    return -1;
}

// One combination of stream layout and read pattern. The range runs from start to the end of the
// stream, so length is that of the whole stream and length - start bytes are read.
struct ReadCase
{
    size_t blockSize;
    uint64_t length;
    uint64_t start;
    size_t piece;
    ReadKind kind;
};

// The rows place pieces differently against the block ends. With start 6 and piece 16, every full
// piece straddles two blocks, the first covering 6 to 21; with start 3 and piece 97, one call
// takes the whole range through seven blocks; with 1024 and 512, the pieces and the stream end
// exactly on block ends.
const ReadCase kReadCases[] = {
    {16, 100, 0, 1, kReadInline},
    {16, 100, 0, 3, kReadInline},
    {16, 100, 0, 4, kReadInline},
    {16, 100, 0, 8, kReadInline},
    {16, 100, 6, 16, kReadInline},
    {16, 100, 0, 40, kReadInline},
    {16, 100, 5, 40, kReadLarge},
    {16, 100, 0, 64, kReadLarge},
    {16, 100, 3, 97, kReadLarge},
    {256, 1000, 0, 7, kReadInline},
    {256, 1000, 2, 300, kReadLarge},
    {256, 1024, 0, 512, kReadLarge},
    // Block sizes that are no power of two take the dividing block lookup.
    {24, 100, 0, 3, kReadInline},
    {24, 100, 5, 40, kReadLarge},
    {100, 1000, 2, 300, kReadLarge},
};

// Fixture for tests on real files. Its members are destroyed after TearDown, thus when the file
// system and the read manager are already gone.
class StreamCursorFileTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateFileSystem();
        CreateAsyncReadManager();
        // A fatal failure here keeps the test body from running, so no test works without its
        // directory.
        ASSERT_TRUE(m_TempDirectory.Create("cursor"));
        m_Folder = m_TempDirectory.Path();
    }
    void TearDown() override
    {
        // Taken down in the reverse order of SetUp.
        DestroyAsyncReadManager();
        DestroyFileSystem();
    }
    // A failed write is recorded but does not stop the test; the caller then goes on with an empty
    // path.
    std::string WriteFile(const char* name, const std::vector<uint8_t>& bytes)
    {
        const std::string path = m_TempDirectory.WriteFile(name, bytes.data(), bytes.size());
        EXPECT_FALSE(path.empty()) << name;
        return path;
    }

    ScopedTempDirectory m_TempDirectory;
    std::string m_Folder;
};

// Runs the table on memory blocks. The helper answers -1 for a complete match, so a failure prints
// the offending index, and the trace names the row.
TEST(StreamCursor, ReadsOfEverySizeAcrossBlocksOfMemoryBlocks)
{
    for (const ReadCase& c : kReadCases)
    {
        SCOPED_TRACE(testing::Message() << "block " << c.blockSize << " start " << c.start << " piece " << c.piece);
        MemoryBlocks blocks(Pattern(static_cast<size_t>(c.length)), c.blockSize);
        EXPECT_EQ(-1, ReadAllAndCompare(blocks.Reader(), c.start, c.length - c.start, c.piece, c.kind));
    }
}

// The same table on a file, with and without read-ahead. The file is written anew for every row
// under one name, which works because the reader of the previous row has left its scope by then.
TEST_F(StreamCursorFileTest, ReadsOfEverySizeAcrossBlocksOfAFile)
{
    for (const bool readAhead : {false, true})
    {
        for (const ReadCase& c : kReadCases)
        {
            SCOPED_TRACE(testing::Message() << "read-ahead " << readAhead << " block " << c.blockSize << " start "
                                            << c.start << " piece " << c.piece);
            const std::string path = WriteFile("data.bin", Pattern(static_cast<size_t>(c.length)));
            FileCacherRead reader(kMemFile, path.c_str(), c.blockSize, readAhead);
            EXPECT_EQ(c.length, reader.GetFileLength());
            EXPECT_EQ(-1, ReadAllAndCompare(reader, c.start, c.length - c.start, c.piece, c.kind));
        }
    }
}

TEST(StreamCursor, ValueAcrossABlockBoundaryIsAssembledFromBothBlocks)
{
    MemoryBlocks blocks(Pattern(64), 16);
    StreamReadCursor cursor;
    cursor.Open(blocks.Reader(), 0, 64);
    // Four bytes from 14 take 14 and 15 from block 0, and 16 and 17 from block 1.
    cursor.Seek(14);
    uint32_t value = 0;
    cursor.Read(value);
    // The bytes are B7, C4, D1 and DE, giving 0xDED1C4B7. The top byte is widened to unsigned
    // before its shift, because 0xDE << 24 does not fit a signed int.
    const uint32_t expected = ByteAt(14) | ByteAt(15) << 8 | ByteAt(16) << 16 | static_cast<uint32_t>(ByteAt(17)) << 24;
    EXPECT_EQ(expected, value);
    EXPECT_EQ(18u, cursor.GetPosition());

    // A read ending exactly at the block end, then one from the next block.
    cursor.Seek(28);
    cursor.Read(value);
    EXPECT_EQ(32u, cursor.GetPosition());
    uint8_t next = 0;
    cursor.Read(next);
    EXPECT_EQ(ByteAt(32), next);
    EXPECT_EQ(33u, cursor.Close());
}

TEST(StreamCursor, ReadingPastTheRangeYieldsZerosAndLogsOnce)
{
    MemoryBlocks blocks(Pattern(64), 16);
    ConsoleCapture console;
    StreamReadCursor cursor;
    // The range covers positions 8 to 37 of a stream of 64, so it is the range and not the stream
    // that ends first. After 28 bytes the cursor stands at 36.
    cursor.Open(blocks.Reader(), 8, 30);
    std::vector<uint8_t> bytes(28);
    cursor.Read(bytes.data(), bytes.size());
    EXPECT_EQ(0u, console.Size());

    uint32_t value = 0xFFFFFFFF;
    cursor.Read(value); // two bytes left in the range
    // A value that fits only in part is zeroed whole; the two bytes still in the range are not
    // handed out.
    EXPECT_EQ(0u, value);
    EXPECT_TRUE(cursor.HasError());
    EXPECT_EQ(1, console.Count(std::string("The file 'none") + kCorrupted));

    // Once failed, the cursor keeps answering zeros without logging again, for small and large
    // reads alike. Even the seek back to a valid position adds no message.
    value = 0xFFFFFFFF;
    uint8_t byte = 0xFF;
    cursor.Read(value);
    cursor.Read(byte);
    cursor.ReadLarge(bytes.data(), bytes.size());
    cursor.Seek(8);
    EXPECT_EQ(0u, value);
    EXPECT_EQ(0u, byte);
    EXPECT_EQ(std::vector<uint8_t>(28, 0), bytes);
    EXPECT_EQ(1u, console.Size());
}

TEST(StreamCursor, OneAccessReportsEveryBoundItBreaks)
{
    MemoryBlocks blocks(Pattern(32), 16);
    ConsoleCapture console;
    StreamReadCursor cursor;
    // Forty bytes from position 4 would end at 44, beyond both the range end at 12 and the stream
    // end at 32, hence two messages. The eight bytes that do exist are not delivered either.
    cursor.Open(blocks.Reader(), 4, 8);
    std::vector<uint8_t> bytes(40, 0xFF);
    // Past the stream and past the range at once.
    cursor.ReadLarge(bytes.data(), bytes.size());
    EXPECT_EQ(2, console.Count(kCorrupted));
    EXPECT_EQ(std::vector<uint8_t>(40, 0), bytes);
}

TEST(StreamCursor, RangeEndInsideABlockCutsThatBlock)
{
    // The range ends in the middle of its first block and also inside a later block: in both the
    // inline path must stop at the range end.
    struct Case
    {
        uint64_t start, size;
    };
    // The first range covers 5 to 10 and ends in block 0; the second covers 5 to 34 and ends three
    // bytes into block 2.
    for (const Case c : {Case{5, 6}, Case{5, 30}})
    {
        SCOPED_TRACE(c.size);
        MemoryBlocks blocks(Pattern(64), 16);
        ConsoleCapture console;
        StreamReadCursor cursor;
        cursor.Open(blocks.Reader(), c.start, c.size);
        std::vector<uint8_t> bytes(static_cast<size_t>(c.size));
        cursor.Read(bytes.data(), bytes.size());
        EXPECT_EQ(0u, console.Size());
        // The byte behind the range exists in the block and is not zero (144 at position 11, 200
        // at position 35), so reading 0 shows that the range end was the limit.
        uint8_t byte = 0xFF;
        cursor.Read(byte);
        EXPECT_EQ(0u, byte);
        EXPECT_TRUE(cursor.HasError());
        EXPECT_EQ(1, console.Count(kCorrupted));
    }
}

TEST(StreamCursor, SeekSkipAlignAndClosePositions)
{
    MemoryBlocks blocks(Pattern(64), 16);
    StreamReadCursor cursor;
    cursor.Open(blocks.Reader(), 0, 64);
    cursor.Skip(3);
    EXPECT_EQ(3u, cursor.GetPosition());
    // Align rounds up to the next multiple of four and leaves an aligned position alone: 3 becomes
    // 4, and 4 stays.
    cursor.Align();
    EXPECT_EQ(4u, cursor.GetPosition());
    cursor.Align();
    EXPECT_EQ(4u, cursor.GetPosition());
    cursor.Skip(30); // into another block
    EXPECT_EQ(34u, cursor.GetPosition());
    uint8_t byte = 0;
    cursor.Read(byte);
    EXPECT_EQ(ByteAt(34), byte);
    cursor.Seek(15);
    cursor.Read(byte);
    cursor.Align(); // lands on the next block's start without locking it yet
    EXPECT_EQ(16u, cursor.GetPosition());
    cursor.Read(byte);
    EXPECT_EQ(ByteAt(16), byte);
    // The end of the range is a valid position to seek to; only a step beyond it is an error.
    cursor.Seek(64);
    EXPECT_FALSE(cursor.HasError());
    EXPECT_EQ(64u, cursor.Close());

    ConsoleCapture console;
    cursor.Open(blocks.Reader(), 0, 64);
    // Range and stream both end at 64, so a skip to 65 breaks two bounds and is reported twice.
    cursor.Skip(65);
    EXPECT_TRUE(cursor.HasError());
    EXPECT_EQ(2, console.Count(kCorrupted));
}

TEST(StreamCursor, ReadsAfterCloseOrWithoutOpenFailCleanly)
{
    ConsoleCapture console;
    StreamReadCursor cursor;
    // The value starts nonzero so that the zero checked below must have been written by the failed
    // read.
    uint32_t value = 7;
    cursor.Read(value);
    EXPECT_EQ(0u, value);
    EXPECT_TRUE(console.Contains("not open"));

    // The blocks are still alive after Close, so the zero comes from the closed cursor and not
    // from lost data.
    MemoryBlocks blocks(Pattern(32), 16);
    cursor.Open(blocks.Reader(), 0, 32);
    cursor.Close();
    value = 7;
    cursor.Read(value);
    EXPECT_EQ(0u, value);
}

TEST(StreamCursor, MemoryBlocksGiveAShorterLastBlockAndAnEmptyOnePastTheEnd)
{
    MemoryBlocks blocks(Pattern(600), 256);
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    // 600 bytes in blocks of 256 leave 600 - 512 = 88 for block 2. Block 3 lies past the end and
    // is given as an empty range with a non-null start.
    blocks.Reader().LockCacheBlock(2, &start, &end);
    EXPECT_EQ(88, end - start);
    blocks.Reader().LockCacheBlock(3, &start, &end);
    EXPECT_EQ(start, end);
    EXPECT_NE(nullptr, start);
    EXPECT_EQ("none", std::string(blocks.Reader().GetPathName().c_str()));

    std::vector<uint8_t> bytes(300);
    // Positions 250 to 549 touch three blocks, with only six bytes taken from the first.
    EXPECT_TRUE(ReadFileCache(blocks.Reader(), bytes.data(), 250, 300));
    EXPECT_EQ(ByteAt(250), bytes[0]);
    EXPECT_EQ(ByteAt(549), bytes[299]);
    ConsoleCapture console;
    // Unlike a cursor read, this one delivers what exists: 500 to 599 fill the first 100 bytes,
    // and the rest is zeroed. bytes[100] held a nonzero byte from the read before.
    EXPECT_FALSE(ReadFileCache(blocks.Reader(), bytes.data(), 500, 300));
    EXPECT_EQ(ByteAt(599), bytes[99]);
    EXPECT_EQ(0u, bytes[100]);
    EXPECT_EQ(1u, console.Size());
}

TEST(StreamCursor, WritesOfEverySizeReadBackThroughTheSameBlocks)
{
    // Sizes around the block size of 256, and 700 to cover more than two blocks with one write.
    for (const size_t piece : {size_t(1), size_t(3), size_t(4), size_t(255), size_t(256), size_t(700)})
    {
        SCOPED_TRACE(piece);
        const std::vector<uint8_t> expected = Pattern(2000);
        BlockMemoryCacheWriter writer(kMemTempAlloc);
        StreamWriteCursor out;
        out.Open(writer);
        for (size_t at = 0; at < expected.size(); at += piece)
            out.Write(expected.data() + at, std::min(piece, expected.size() - at));
        EXPECT_EQ(2000u, out.GetPosition());
        // Finish comes before the length, block count and lock count are looked at. 2000 bytes
        // need 2000 / 256 + 1 = 8 blocks, and no block may stay locked.
        EXPECT_TRUE(out.Finish());
        EXPECT_EQ(2000u, writer.GetFileLength());
        EXPECT_EQ(2000u / 256 + 1, writer.GetBlockCount());
        EXPECT_EQ(0, writer.GetLockCount());

        // Reads the writer's own blocks, so the writer has to stay alive and the block size has to
        // match. Pieces of 5 bytes do not line up with 256 and cross block ends.
        MemoryCacherReadBlocks reader(writer.GetBlocks(), writer.GetFileLength(), 256);
        EXPECT_EQ(-1, ReadAllAndCompare(reader, 0, 2000, 5, kReadInline));
    }
}

TEST(StreamCursor, WriteAlignSeekAndFinalBlockCount)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    StreamWriteCursor out;
    out.Open(writer);
    out.Align();
    EXPECT_EQ(0u, out.GetPosition());
    const uint8_t byte = 0xAB;
    out.Write(byte);
    out.Align();
    EXPECT_EQ(4u, out.GetPosition());
    // Jumps over bytes that were never written. The byte at 254 moves the cursor to 255, from
    // where Align goes to 256.
    out.Seek(254);
    out.Write(byte);
    out.Align(); // crosses into block 1
    EXPECT_EQ(256u, out.GetPosition());
    // Goes back to patch two bytes of the earlier padding; the low byte 0x02 lands at 1 and the
    // high byte 0x01 at 2.
    out.Seek(1);
    const uint16_t patch = 0x0102;
    out.Write(patch);
    // Returns to the end before finishing. A stream ending exactly at 256 has 256 / 256 + 1 = 2
    // blocks, the second without content.
    out.Seek(256);
    EXPECT_TRUE(out.Finish());
    const uint8_t* const* blocks = writer.GetBlocks();
    EXPECT_EQ(0xAB, blocks[0][0]);
    EXPECT_EQ(0x02, blocks[0][1]);
    EXPECT_EQ(0x01, blocks[0][2]);
    EXPECT_EQ(0, blocks[0][3]);
    EXPECT_EQ(0, blocks[0][255]);
    EXPECT_EQ(2u, writer.GetBlockCount());

    // The block count follows the length given here, downwards and upwards: 0 / 256 + 1 = 1 and
    // 600 / 256 + 1 = 3.
    EXPECT_TRUE(writer.CompleteWriting(0));
    EXPECT_EQ(1u, writer.GetBlockCount());
    EXPECT_TRUE(writer.CompleteWriting(600));
    EXPECT_EQ(3u, writer.GetBlockCount());

    ConsoleCapture console;
    EXPECT_EQ(nullptr, writer.GetAddressOfMemory());
    EXPECT_TRUE(console.Contains("GetAddressOfMemory called on CacheWriterBase which does not support it"));
}

TEST_F(StreamCursorFileTest, ReadAheadFillsTheOtherBuffer)
{
    const std::string path = WriteFile("ahead.bin", Pattern(300));
    FileCacherRead reader(kMemFile, path.c_str(), 64, true);
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    reader.LockCacheBlock(0, &start, &end);
    // Locking block 0 puts it in slot 1 and fetches block 1 into slot 0. Locking block 1 then
    // finds it in place, and the slot freed by the unlock takes block 2.
    EXPECT_EQ(0, reader.GetSlotBlock(1));
    EXPECT_EQ(1, reader.GetSlotBlock(0));
    reader.UnlockCacheBlock(0);
    reader.LockCacheBlock(1, &start, &end);
    EXPECT_EQ(ByteAt(64), start[0]);
    EXPECT_EQ(1, reader.GetSlotBlock(0));
    EXPECT_EQ(2, reader.GetSlotBlock(1));
    reader.UnlockCacheBlock(1);
    // Block 4 is in neither slot at this point. It holds 300 - 256 = 44 bytes.
    reader.LockCacheBlock(4, &start, &end); // the short last block
    EXPECT_EQ(44, end - start);
    EXPECT_EQ(ByteAt(256), start[0]);
    reader.UnlockCacheBlock(4);
}

TEST_F(StreamCursorFileTest, ARangeBeyondATruncatedFileFailsNamingTheFile)
{
    const std::string path = WriteFile("short.bin", Pattern(100));
    FileCacherRead reader(kMemFile, path.c_str(), 32, true);
    ConsoleCapture console;
    StreamReadCursor cursor;
    // The range ends at 240 and the read with it, so only the stream end at 100 is broken and one
    // message follows. Positions 40 to 99 exist but are not delivered, and the cursor stays at 40.
    cursor.Open(reader, 40, 200); // the object claims more bytes than the file holds
    std::vector<uint8_t> bytes(200, 0xFF);
    cursor.ReadLarge(bytes.data(), bytes.size());
    EXPECT_TRUE(cursor.HasError());
    EXPECT_EQ(std::vector<uint8_t>(200, 0), bytes);
    EXPECT_EQ(1, console.Count("The file '" + std::string(reader.GetPathName().c_str()) + kCorrupted));
    EXPECT_EQ(40u, cursor.Close());

    // A range starting past the end of the file.
    console.Clear();
    cursor.Open(reader, 500, 4);
    uint32_t value = 9;
    cursor.Read(value);
    EXPECT_EQ(0u, value);
    EXPECT_TRUE(cursor.HasError());
    EXPECT_LE(1, console.Count(kCorrupted));
}

// The file is cut after the cacher took its length, so block reads come back short or fail.
struct CutCase
{
    uint64_t cutTo;
    bool readAhead;
    int32_t failingBlock; // the first block of 64 bytes that can no longer be read whole
};

// The failing block is cutTo / 64: a cut at 70 leaves six bytes of block 1, a cut at 128 leaves
// block 1 whole and block 2 empty.
const CutCase kCutCases[] = {
    {70, false, 1}, {70, true, 1}, {128, false, 2}, {130, true, 2}, {0, false, 0}, {200, true, 3},
};

TEST_F(StreamCursorFileTest, AFileCutShortAfterOpeningFailsTheTransferReadingIt)
{
    const uint64_t kLength = 256;
    for (const CutCase& c : kCutCases)
    {
        SCOPED_TRACE(testing::Message() << "cut to " << c.cutTo << ", read-ahead " << c.readAhead);
        const std::string name = "cut" + std::to_string(c.cutTo) + (c.readAhead ? "ahead" : "") + ".bin";
        const std::string path = WriteFile(name.c_str(), Pattern(kLength));
        // The reader has to be built before the truncation, so that it goes on expecting 256
        // bytes.
        FileCacherRead reader(kMemFile, path.c_str(), 64, c.readAhead);
        ASSERT_EQ(0, truncate(path.c_str(), static_cast<off_t>(c.cutTo)));
        ConsoleCapture console;
        BinaryReadTransfer transfer(0);
        StreamReadCursor& cursor = transfer.GetCursor();
        cursor.Open(reader, 0, kLength);
        const uint64_t failingAt = static_cast<uint64_t>(c.failingBlock) * 64;
        // Values of four bytes never straddle a block of 64, so each belongs to one block. With
        // the cut at 70 the values up to 60 are right, and from 64 on they are zero, although
        // bytes 64 to 69 are still in the file.
        for (uint64_t at = 0; at < kLength; at += 4)
        {
            uint32_t value = 0xFFFFFFFFu;
            transfer.Transfer(value, "value");
            uint32_t expected = 0;
            if (at < failingAt)
                std::memcpy(&expected, Pattern(kLength).data() + at, sizeof(expected));
            ASSERT_EQ(expected, value) << "at " << at;
            // The error comes with the first value that lacks its bytes and stays.
            ASSERT_EQ(at >= failingAt, transfer.HasError()) << "at " << at;
        }
        // The cursor stays where the first failure occurred, however many transfers follow. With
        // the cut at 70 there are 48 failing values, yet one block message and one corruption
        // message.
        EXPECT_EQ(failingAt, cursor.Close());
        const std::string failedBlock = "Could not read block " + std::to_string(c.failingBlock) + " of the file";
        EXPECT_EQ(1, console.Count(failedBlock));
        EXPECT_EQ(1, console.Count(kCorrupted));
    }
}

TEST_F(StreamCursorFileTest, DirectReadPastTheEndOfAFileAndMemoryAddressFail)
{
    const std::string path = WriteFile("cut.bin", Pattern(256));
    FileCacherRead reader(kMemFile, path.c_str(), 64, false);
    ASSERT_EQ(0, truncate(path.c_str(), 70));
    ConsoleCapture console;
    std::vector<uint8_t> direct(80, 0xFF);
    // The request is measured against the length taken at opening: 256 - 200 = 56 is less than 80.
    // The buffer is zeroed on refusal.
    EXPECT_FALSE(reader.DirectRead(direct.data(), 200, 80));
    EXPECT_TRUE(console.Contains("m_FileSize - position < size"));
    EXPECT_EQ(0u, direct[79]);
    // The length the cacher took promises block 1 whole: reading it through the block
    // interface answers short.
    std::vector<uint8_t> bytes(64, 0xFF);
    EXPECT_FALSE(ReadFileCache(reader, bytes.data(), 64, 64));
    EXPECT_EQ(std::vector<uint8_t>(64, 0), bytes);
    EXPECT_EQ(nullptr, reader.GetAddressOfMemory());
    EXPECT_TRUE(console.Contains("GetAddressOfMemory called on CacheReaderBase which does not support it"));
}

TEST_F(StreamCursorFileTest, ResourceImageHoldsTheWholeFile)
{
    const std::vector<uint8_t> bytes = Pattern(1000);
    const std::string path = WriteFile("res.resource", bytes);
    ResourceImage image(path.c_str());
    EXPECT_TRUE(image.IsComplete());
    ASSERT_EQ(1000u, image.GetSize());
    EXPECT_EQ(bytes, std::vector<uint8_t>(image.GetData(), image.GetData() + 1000));

    ResourceImageGroup group;
    // The cursor hands back the very pointer stored in the group, and null for an index that was
    // not filled.
    group.images[1] = &image;
    StreamReadCursor cursor;
    cursor.AttachResourceImages(group);
    EXPECT_EQ(&image, cursor.GetResourceImage(1));
    EXPECT_EQ(nullptr, cursor.GetResourceImage(0));

    ConsoleCapture console;
    // A missing file does not stop construction; it shows in IsComplete and in the console.
    ResourceImage missing((m_Folder + "/missing.resource").c_str());
    EXPECT_FALSE(missing.IsComplete());
    EXPECT_TRUE(console.Contains("Resource image couldn't be loaded completely"));
}
} // namespace
