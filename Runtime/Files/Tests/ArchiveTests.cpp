/*
 * Tests the archive file system from end to end: WriteTestArchive or a sibling builds an archive,
 * Store puts it into the memory file system, MountArchive reads its tables, and the nodes are then
 * read back through the handler and compared with the bytes that went in. The fixture supplies
 * these steps; layouts and corruptions are tables of cases run by parameterised tests. Tests of
 * the block cache keep one entry open, because closing the last one empties the cache, and read
 * the decode counter of the ArchiveStorageReader to tell a cached block from a decoded one.
 */
#include "Runtime/Files/ArchiveFileSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Files/ArchiveStorageReader.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/Testing/ArchiveTestWriter.h"
#include "Runtime/Files/Tests/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The folder counts as well as the name: nodes answer under mem:/pack too, and listings give their
// paths there.
const char* const kArchivePath = "mem:/pack/data.virel3d";

// Holds 275005 bytes in all: a file longer than one default block, one of 5 bytes, one spread over
// several blocks, and an empty one whose offset is the end of the stream. Fixed seeds make every
// call return the same bytes, so tests call it again for the expected content.
std::vector<ArchiveTestFile> SampleFiles()
{
    std::vector<ArchiveTestFile> files(4);
    files[0].path = "level0";
    files[0].data = MakeArchiveTestPattern(70000, 1);
    files[1].path = "sharedassets0.assets";
    files[1].data = MakeArchiveTestPattern(5, 2);
    files[2].path = "Resources/big.resource";
    files[2].data = MakeArchiveTestPattern(200000, 3);
    files[3].path = "empty.txt";
    return files;
}

class ArchiveTest : public ::testing::Test
{
protected:
    ArchiveTest() : m_Archives(VIREL_NEW(ArchiveFileSystem, kMemFile)(kMemFile, "archive:/"))
    {
        FileSystemEntry folder("mem:/pack");
        folder.CreateDirectory();
    }
    ~ArchiveTest() override
    {
        // Null when the test has already given up its reference; a second Release would take one
        // that belongs to someone else.
        if (m_Archives != nullptr)
            m_Archives->Release();
    }

    // A failed ASSERT leaves only this function, since that is how the macros work, so Mount still
    // goes on to mount whatever is at the path; the failure is recorded all the same.
    static void Store(const char* path, const std::vector<uint8_t>& bytes)
    {
        FileAccessor file;
        ASSERT_TRUE(file.Open(path, FileWrite));
        uint64_t written = 0;
        ASSERT_TRUE(file.Write(bytes.size(), bytes.data(), &written));
        ASSERT_EQ(bytes.size(), written);
        file.Close();
    }

    bool Mount(const std::vector<uint8_t>& bytes, const char* path = kArchivePath)
    {
        Store(path, bytes);
        // A null prefix puts the nodes straight under archive:/, and the answer is passed on
        // unchecked because some tests expect the mount to fail.
        return m_Archives->MountArchive(path, nullptr);
    }

    // The whole node read through the handler in chunks of chunkSize bytes.
    std::vector<uint8_t> ReadNode(const char* path, size_t chunkSize = 1 << 20)
    {
        FileSystemEntry entry(path, *m_Archives);
        std::vector<uint8_t> out;
        if (!m_Archives->Open(entry, FileRead, 0))
        {
            ADD_FAILURE() << "cannot open " << path;
            return out;
        }
        const uint64_t size = m_Archives->Size(entry);
        out.resize(size);
        uint64_t at = 0;
        while (at < size)
        {
            uint64_t count = 0;
            // The count is clipped to what is left, so out is not written past its end. A read
            // that succeeds with 0 bytes counts as a failure, or the loop would not end.
            if (!m_Archives->Read(entry, std::min<uint64_t>(chunkSize, size - at), out.data() + at, &count) ||
                count == 0)
            {
                ADD_FAILURE() << "read failed at " << at << " of " << path;
                break;
            }
            at += count;
        }
        m_Archives->Close(entry);
        return out;
    }

    // Declared before m_Archives, so it is built before the constructor's body makes the folder
    // and still exists when the destructor's body releases the handler.
    TestFileHandlers m_Handlers;
    ArchiveFileSystem* m_Archives;
};

struct LayoutCase
{
    const char* name;
    uint16_t blockCompression;
    bool streamed;
    uint32_t blocksInfoCompression;
    bool atEnd;
    bool oldWebCompatibility;
    const char* signature = "VirelFS";
};

class ArchiveLayoutTest : public ArchiveTest, public ::testing::WithParamInterface<LayoutCase>
{
};

// Each layout is read twice: in one call for each file that holds data, since the default chunk of
// 1 MiB exceeds the largest, and then in small chunks. In level0 twelve chunks of 4093 reach
// 49116, so the thirteenth crosses the block boundary at 49152. The log must stay empty, so a
// layout that reads correctly but complains also fails.
TEST_P(ArchiveLayoutTest, EveryFileReadsBackByteForByte)
{
    const LayoutCase& layout = GetParam();
    ArchiveTestOptions options;
    options.blockCompression = layout.blockCompression;
    options.streamedBlocks = layout.streamed;
    options.blocksInfoCompression = layout.blocksInfoCompression;
    options.blocksInfoAtEnd = layout.atEnd;
    options.oldWebPluginCompatibility = layout.oldWebCompatibility;
    options.signature = layout.signature;
    options.blockSize = 48 * 1024; // files straddle blocks
    const std::vector<ArchiveTestFile> files = SampleFiles();
    ConsoleCapture console;
    ASSERT_TRUE(Mount(WriteTestArchive(files, options))) << console.Text();

    for (const ArchiveTestFile& file : files)
    {
        const std::string path = std::string("archive:/") + file.path;
        EXPECT_EQ(file.data, ReadNode(path.c_str())) << path;
        // A small chunk size walks every block boundary inside the file.
        EXPECT_EQ(file.data, ReadNode(path.c_str(), 4093)) << path;
    }
    EXPECT_EQ(0u, console.Size()) << console.Text();
}

// The values are codec, streamed flag, blocks-info codec, blocks info at the end, wide header and
// signature. The names become part of the test names, so they must be unique and made of letters
// and digits.
INSTANTIATE_TEST_SUITE_P(Archive, ArchiveLayoutTest,
                         ::testing::Values(LayoutCase{"Lz4", 2, false, 0, false, false},
                                           LayoutCase{"Lz4HC", 3, false, 0, false, false},
                                           LayoutCase{"Lzma", 1, false, 0, false, false},
                                           LayoutCase{"LzmaStreamed", 1, true, 0, false, false},
                                           LayoutCase{"Uncompressed", 0, false, 0, false, false},
                                           // An LZ4 block flagged as streamed is still one whole LZ4 block.
                                           LayoutCase{"Lz4FlaggedStreamed", 2, true, 0, false, false},
                                           LayoutCase{"Lz4BlocksInfo", 2, false, 2, false, false},
                                           LayoutCase{"LzmaBlocksInfoAtEnd", 2, false, 1, true, false},
                                           LayoutCase{"WideHeader", 2, false, 0, false, true},
                                           // Version 6 under the older signature is the current layout.
                                           LayoutCase{"WebSignatureVersion6", 2, false, 0, false, false, "VirelWeb"}),
                         [](const ::testing::TestParamInfo<LayoutCase>& info) { return std::string(info.param.name); });

TEST_F(ArchiveTest, ReadAcrossBlockBoundaryReturnsBytesOfBothBlocksInOneCall)
{
    ArchiveTestOptions options;
    options.blockSize = 1000;
    options.blockCompression = 1;
    std::vector<ArchiveTestFile> files(1);
    files[0].path = "a.bin";
    files[0].data = MakeArchiveTestPattern(5000, 9);
    ASSERT_TRUE(Mount(WriteTestArchive(files, options)));

    FileSystemEntry entry("archive:/a.bin", *m_Archives);
    ASSERT_TRUE(m_Archives->Open(entry, FileRead, 0));
    std::vector<uint8_t> got(2500);
    uint64_t count = 0;
    // Bytes 900 to 3399 with blocks of 1000: the last 100 of block 0, all of blocks 1 and 2, and
    // 400 of block 3, gathered by one call.
    ASSERT_TRUE(m_Archives->ReadAt(entry, 900, got.size(), got.data(), &count));
    ASSERT_EQ(got.size(), count);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), files[0].data.begin() + 900));
    EXPECT_EQ(900u + 2500u, m_Archives->Position(entry));
    m_Archives->Close(entry);
}

TEST_F(ArchiveTest, ManyFilesEachReadBack)
{
    std::vector<ArchiveTestFile> files(300);
    for (size_t i = 0; i < files.size(); ++i)
    {
        files[i].path = "dir" + std::to_string(i % 7) + "/file" + std::to_string(i);
        // Sizes stay below 3000 and wrap: file 0 is empty, file 81 has 2997 bytes and file 82 has
        // 34. Many files so share a block of 8192, and some lie across two.
        files[i].data = MakeArchiveTestPattern(i * 37 % 3000, static_cast<uint32_t>(i));
    }
    ArchiveTestOptions options;
    options.blockSize = 8192;
    options.blocksInfoCompression = 2;
    ASSERT_TRUE(Mount(WriteTestArchive(files, options)));
    for (const ArchiveTestFile& file : files)
    {
        const std::string path = "archive:/" + file.path;
        ASSERT_EQ(file.data, ReadNode(path.c_str())) << path;
    }
}

TEST_F(ArchiveTest, ReadsAndSeeksAtTheEndOfANode)
{
    // The last file ends exactly where the data stream ends.
    std::vector<ArchiveTestFile> files(2);
    files[0].path = "first";
    files[0].data = MakeArchiveTestPattern(3000, 1);
    files[1].path = "last";
    files[1].data = MakeArchiveTestPattern(2000, 2);
    ASSERT_TRUE(Mount(WriteTestArchive(files)));

    for (const ArchiveTestFile& file : files)
    {
        const std::string path = "archive:/" + file.path;
        FileSystemEntry entry(path.c_str(), *m_Archives);
        ASSERT_TRUE(m_Archives->Open(entry, FileRead, 0));
        const uint64_t size = file.data.size();
        uint8_t byte = 0;
        // 99 is a count no read into this one byte can give, so the 0 checked afterwards was
        // written by the call.
        uint64_t count = 99;
        // The end itself is a valid place to read from and gives 0 bytes with success; one byte
        // further is an error.
        EXPECT_TRUE(m_Archives->ReadAt(entry, size, 1, &byte, &count)) << path;
        EXPECT_EQ(0u, count);
        count = 99;
        EXPECT_TRUE(m_Archives->ReadAt(entry, size, 0, &byte, &count)) << path;
        EXPECT_EQ(0u, count);
        count = 99;
        EXPECT_TRUE(m_Archives->ReadAt(entry, 10, 0, &byte, &count)) << path;
        EXPECT_EQ(0u, count);
        EXPECT_FALSE(m_Archives->ReadAt(entry, size + 1, 1, &byte, &count)) << path;
        EXPECT_FALSE(m_Archives->Seek(entry, size, kFileSeekBegin));
        EXPECT_TRUE(m_Archives->Seek(entry, size - 1, kFileSeekBegin));
        // Five bytes are asked for but the buffer holds one, which works because the read is cut
        // at the node's end. Behind the first file more stream data follows, so the limit must be
        // the node's and not the stream's.
        EXPECT_TRUE(m_Archives->Read(entry, 5, &byte, &count));
        EXPECT_EQ(1u, count);
        EXPECT_EQ(file.data.back(), byte);
        EXPECT_TRUE(m_Archives->Seek(entry, 1, kFileSeekEnd));
        EXPECT_EQ(size - 1, m_Archives->Position(entry));
        m_Archives->Close(entry);
    }
}

TEST_F(ArchiveTest, MountingTheSamePathTwiceFails)
{
    const std::vector<uint8_t> bytes = WriteTestArchive(SampleFiles());
    ASSERT_TRUE(Mount(bytes));
    EXPECT_FALSE(m_Archives->MountArchive(kArchivePath, nullptr));
    EXPECT_EQ(SampleFiles()[0].data, ReadNode("archive:/level0"));
}

TEST_F(ArchiveTest, NodesAreFoundUnderTheMountPointAndTheArchiveFolderWithPrefix)
{
    Store(kArchivePath, WriteTestArchive(SampleFiles()));
    ASSERT_TRUE(m_Archives->MountArchive(kArchivePath, "pre/"));

    // The prefix goes in front of each node's name under both roots. Names are matched with case,
    // a folder that only occurs inside a path is no node, and the slash after archive: may be
    // missing.
    struct Case
    {
        const char* path;
        bool exists;
    } cases[] = {
        {"archive:/pre/level0", true},     {"archive:pre/level0", true},   {"mem:/pack/pre/level0", true},
        {"archive:/level0", false},        {"archive:/pre/LEVEL0", false}, {"mem:/other/pre/level0", false},
        {"archive:/pre/Resources", false},
    };
    for (const Case& c : cases)
    {
        FileSystemEntry entry(c.path, *m_Archives);
        EXPECT_EQ(c.exists, m_Archives->Exists(entry)) << c.path;
    }
    // The whole folder of the archive is claimed, not only the names that exist in it.
    EXPECT_TRUE(m_Archives->CanHandle("mem:/pack/anything"));
    EXPECT_FALSE(m_Archives->CanHandle("mem:/elsewhere"));
    FileSystemEntry big("archive:/pre/Resources/big.resource", *m_Archives);
    EXPECT_EQ(200000u, m_Archives->Size(big));
    EXPECT_FALSE(m_Archives->Open(big, FileReadWrite, 0));
}

TEST_F(ArchiveTest, ChangingANodeIsNotSupportedAndLeavesItReadable)
{
    ASSERT_TRUE(Mount(WriteTestArchive(SampleFiles())));
    FileSystemEntry node("archive:/level0", *m_Archives);
    FileSystemEntry other("archive:/moved", *m_Archives);
    // Checks the answer and the error code, then clears the code so that one slot's error can't
    // pass for the next one's. For Copy and Move the code is looked for on the source entry.
    const auto expectNotSupported = [&node](bool answer, const char* slot)
    {
        EXPECT_FALSE(answer) << slot;
        EXPECT_EQ(FileErrorNotSupported, node.GetLastError()) << slot;
        node.SetLastError(FileErrorNone);
    };
    expectNotSupported(m_Archives->CreateFile(node), "CreateFile");
    expectNotSupported(m_Archives->CreateDirectory(node), "CreateDirectory");
    expectNotSupported(m_Archives->Delete(node, true), "Delete");
    expectNotSupported(m_Archives->SetAttributes(node, 1, 1), "SetAttributes");
    expectNotSupported(m_Archives->Lock(node, kFileLockShared), "Lock");
    expectNotSupported(m_Archives->Copy(node, other), "Copy");
    expectNotSupported(m_Archives->Move(node, other), "Move");
    expectNotSupported(m_Archives->Touch(node), "Touch");
    EXPECT_FALSE(m_Archives->IsLocked(node));
    EXPECT_FALSE(m_Archives->IsSymbolicLink(node));
    EXPECT_EQ(0, m_Archives->GetLastModified(node));
    EXPECT_FALSE(m_Archives->ResolvesRelativePaths());

    ASSERT_TRUE(m_Archives->Open(node, FileRead, 0));
    uint8_t byte = 0;
    EXPECT_FALSE(m_Archives->WriteAt(node, 0, 1, &byte, nullptr));
    EXPECT_FALSE(m_Archives->SetLength(node, 0));
    EXPECT_EQ(70000u, m_Archives->Size(node));
    m_Archives->Close(node);
    EXPECT_FALSE(m_Archives->Exists(other));
    EXPECT_EQ(SampleFiles()[0].data, ReadNode("archive:/level0"));
}

TEST_F(ArchiveTest, EnumerateListsChildrenOnly)
{
    std::vector<ArchiveTestFile> files;
    // The characters - and . sort just before /, so a-b and a.txt lie between a and a/x in order.
    // A match on the bare text a would list them; only what starts with a/ belongs to the
    // directory.
    for (const char* path : {"a", "a-b", "a.txt", "a/x", "a/y/z", "b"})
    {
        ArchiveTestFile file;
        file.path = path;
        file.data = MakeArchiveTestPattern(10, 1);
        // Flag 1 goes to the entry a alone, the one asked about with IsDirectory at the end.
        file.flags = std::strcmp(path, "a") == 0 ? 1u : 0u;
        files.push_back(file);
    }
    ASSERT_TRUE(Mount(WriteTestArchive(files)));

    // A refused listing comes back as one marker name, so it can't be mistaken for an empty
    // directory.
    auto list = [&](const char* path, bool recursive)
    {
        FileSystemEntry entry(path, *m_Archives);
        FileEntryInfoList listing(kMemTempAlloc);
        std::vector<std::string> names;
        if (!m_Archives->Enumerate(entry, listing, recursive, nullptr, 0))
            names.push_back("<failed>");
        for (const FileEntryInfo& info : listing)
            names.push_back(info.path);
        return names;
    };
    // a/y/z is two levels down and y has no entry of its own, so the flat listing gives a/x alone.
    // The question is put under archive:/, but the answer names the archive's folder.
    EXPECT_EQ((std::vector<std::string>{"mem:/pack/a/x"}), list("archive:/a", false));
    EXPECT_EQ((std::vector<std::string>{"mem:/pack/a/x", "mem:/pack/a/y/z"}), list("archive:/a/", true));
    EXPECT_EQ((std::vector<std::string>{"<failed>"}), list("archive:/nothing", false));
    FileSystemEntry directory("archive:/a", *m_Archives);
    EXPECT_TRUE(m_Archives->IsDirectory(directory));
}

TEST_F(ArchiveTest, ArchiveFileIsOpenOnlyWhileAFileOfItIs)
{
    ArchiveTestOptions options;
    options.blockCompression = 1;
    ASSERT_TRUE(Mount(WriteTestArchive(SampleFiles(), options)));
    ArchiveStorageReader* reader = m_Archives->FindReader(kArchivePath);
    ASSERT_NE(nullptr, reader);
    EXPECT_FALSE(reader->IsArchiveFileOpen());

    FileSystemEntry first("archive:/level0", *m_Archives);
    FileSystemEntry second("archive:/Resources/big.resource", *m_Archives);
    ASSERT_TRUE(m_Archives->Open(first, FileRead, 0));
    ASSERT_TRUE(m_Archives->Open(second, FileRead, 0));
    std::vector<uint8_t> buffer(1000);
    uint64_t count = 0;
    ASSERT_TRUE(m_Archives->Read(first, buffer.size(), buffer.data(), &count));
    EXPECT_TRUE(reader->IsArchiveFileOpen());
    EXPECT_GT(reader->GetCacheEntryCount(), 0u);
    m_Archives->Close(first);
    // The second node still needs the archive file; only the last Close shuts it and drops the
    // cached blocks.
    EXPECT_TRUE(reader->IsArchiveFileOpen());
    m_Archives->Close(second);
    EXPECT_FALSE(reader->IsArchiveFileOpen());
    EXPECT_EQ(0u, reader->GetCacheEntryCount());
}

TEST_F(ArchiveTest, OpenFileStaysReadableAfterTheHandlerIsReleased)
{
    const std::vector<ArchiveTestFile> files = SampleFiles();
    ASSERT_TRUE(Mount(WriteTestArchive(files)));
    FileSystemEntry entry("archive:/Resources/big.resource", *m_Archives);
    ASSERT_TRUE(m_Archives->Open(entry, FileRead, 0));
    m_Archives->Release(); // the entry's reference keeps the handler and its reader alive
    m_Archives = nullptr;

    // The test has given up its pointer, so the handler is reached through the entry from here on.
    FileSystemHandler* handler = entry.GetFileSystemHandler();
    ASSERT_NE(nullptr, handler);
    std::vector<uint8_t> got(files[2].data.size());
    uint64_t count = 0;
    ASSERT_TRUE(handler->ReadAt(entry, 0, got.size(), got.data(), &count));
    EXPECT_EQ(got.size(), count);
    EXPECT_EQ(files[2].data, got);
    EXPECT_TRUE(handler->Close(entry));
}

TEST_F(ArchiveTest, ConcurrentReadersDecodeASharedBlockOnce)
{
    std::vector<ArchiveTestFile> files(1);
    files[0].path = "one";
    files[0].data = MakeArchiveTestPattern(256 * 1024, 4);
    ArchiveTestOptions options;
    options.blockCompression = 1;
    options.blockSize = 512 * 1024; // one LZMA block
    ASSERT_TRUE(Mount(WriteTestArchive(files, options)));
    ArchiveStorageReader* reader = m_Archives->FindReader(kArchivePath);
    ASSERT_NE(nullptr, reader);

    // One file stays open throughout, so the cache lives as long as the test.
    FileSystemEntry keeper("archive:/one", *m_Archives);
    ASSERT_TRUE(m_Archives->Open(keeper, FileRead, 0));
    std::vector<std::vector<uint8_t>> results(4);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < results.size(); ++t)
    {
        // Each thread opens its own entry and writes only its own result, so apart from the
        // handler under test they share no changing data. Nothing is checked inside: a failed open
        // leaves an empty result, a short read is cut to count, and both show up in the comparison
        // after the join.
        threads.emplace_back(
            [&, t]
            {
                FileSystemEntry entry("archive:/one", *m_Archives);
                if (!m_Archives->Open(entry, FileRead, 0))
                    return;
                results[t].resize(files[0].data.size());
                uint64_t count = 0;
                m_Archives->ReadAt(entry, 0, results[t].size(), results[t].data(), &count);
                results[t].resize(count);
                m_Archives->Close(entry);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    for (const std::vector<uint8_t>& result : results)
        EXPECT_EQ(files[0].data, result);
    uint8_t byte = 0;
    uint64_t count = 0;
    EXPECT_TRUE(m_Archives->ReadAt(keeper, 1234, 1, &byte, &count));
    EXPECT_EQ(files[0].data[1234], byte);
    m_Archives->Close(keeper);
    // Five reads, one decode: a thread that comes while the block is being decoded has to wait for
    // it and not start its own.
    EXPECT_EQ(1u, reader->GetBlockDecodeCount());
}

// A read covering whole LZ4 blocks decodes them straight into the caller's bytes; partial reads
// and LZMA blocks go through the block cache. Both must give the stored bytes, and a block the
// cache holds is copied out of it rather than decoded again.
TEST_F(ArchiveTest, WholeBlockReadsAgreeWithCachedReads)
{
    struct Case
    {
        const char* archivePath;
        uint16_t blockCompression;
        bool decodesStraight;
    };
    const Case cases[] = {
        {"mem:/pack/lzma.virel3d", 1, false},
        {"mem:/pack/lz4.virel3d", 2, true},
        {"mem:/pack/lz4hc.virel3d", 3, true},
    };
    std::vector<ArchiveTestFile> files(1);
    files[0].path = "blocks";
    files[0].data = MakeArchiveTestPattern(3 * 64 * 1024 + 3392, 6); // three whole blocks and a short one
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.archivePath);
        ArchiveTestOptions options;
        options.blockCompression = c.blockCompression;
        ASSERT_TRUE(Mount(WriteTestArchive(files, options), c.archivePath));
        ArchiveStorageReader* reader = m_Archives->FindReader(c.archivePath);
        ASSERT_NE(nullptr, reader);
        // All three archives hold the same node name, and the path reaches the one mounted last,
        // so each case reads through the reader found above.
        const std::string node = std::string("archive:/") + files[0].path;
        // Kept open so the cache lives through the case.
        FileSystemEntry keeper(node.c_str(), *m_Archives);
        ASSERT_TRUE(m_Archives->Open(keeper, FileRead, 0));

        EXPECT_EQ(files[0].data, ReadNode(node.c_str()));       // whole blocks
        EXPECT_EQ(files[0].data, ReadNode(node.c_str(), 1000)); // pieces of blocks, through the cache

        // Block 0 cached by a partial read, then read whole: copied out of the cache.
        std::vector<uint8_t> block(64 * 1024);
        uint64_t count = 0;
        ASSERT_TRUE(m_Archives->ReadAt(keeper, 10, 1, block.data(), &count));
        // Taken after the partial read, so it makes no difference whether that read had to decode
        // block 0.
        const uint32_t decodes = reader->GetBlockDecodeCount();
        ASSERT_TRUE(m_Archives->ReadAt(keeper, 0, block.size(), block.data(), &count));
        ASSERT_EQ(block.size(), count);
        EXPECT_EQ(decodes, reader->GetBlockDecodeCount());
        EXPECT_TRUE(std::equal(block.begin(), block.end(), files[0].data.begin()));

        // Block 1 read whole with nothing cached: a straight decode leaves it out of the cache,
        // so the partial read after it decodes the block again.
        ASSERT_TRUE(m_Archives->ReadAt(keeper, block.size(), block.size(), block.data(), &count));
        EXPECT_TRUE(std::equal(block.begin(), block.end(), files[0].data.begin() + block.size()));
        const uint32_t afterWhole = reader->GetBlockDecodeCount();
        // One more decode shows that block 1 had left the cache while the small reads went on to
        // later blocks.
        EXPECT_EQ(decodes + 1, afterWhole);
        uint8_t byte = 0;
        ASSERT_TRUE(m_Archives->ReadAt(keeper, block.size() + 7, 1, &byte, &count));
        EXPECT_EQ(files[0].data[block.size() + 7], byte);
        // For LZ4 the whole read left nothing behind and the count goes up again; for LZMA the
        // block is cached and it stays.
        EXPECT_EQ(afterWhole + (c.decodesStraight ? 1u : 0u), reader->GetBlockDecodeCount());
        m_Archives->Close(keeper);
    }
}

// Readers of the same LZ4 blocks at once, each decoding straight or waiting on the one that
// decodes and taking the bytes it publishes, all end with the stored bytes.
TEST_F(ArchiveTest, ConcurrentWholeBlockReadersAllGetTheStoredBytes)
{
    std::vector<ArchiveTestFile> files(1);
    files[0].path = "shared";
    // Half a mebibyte in the default blocks of 64 KiB gives 8 blocks, and each read below covers
    // exactly one. Six threads with 8 rounds over 8 blocks make 384 reads.
    files[0].data = MakeArchiveTestPattern(8 * 64 * 1024, 7);
    ASSERT_TRUE(Mount(WriteTestArchive(files)));
    FileSystemEntry keeper("archive:/shared", *m_Archives);
    ASSERT_TRUE(m_Archives->Open(keeper, FileRead, 0));
    // One counter for each thread, written by it alone; int elements are separate objects, which
    // the packed bits of a vector of bool would not be.
    std::vector<int> mismatches(6, 0);
    std::vector<std::thread> threads;
    for (size_t t = 0; t < mismatches.size(); ++t)
    {
        threads.emplace_back(
            [&, t]
            {
                FileSystemEntry entry("archive:/shared", *m_Archives);
                if (!m_Archives->Open(entry, FileRead, 0))
                {
                    ++mismatches[t];
                    return;
                }
                std::vector<uint8_t> block(64 * 1024);
                for (int round = 0; round < 8; ++round)
                {
                    for (size_t b = 0; b < 8; ++b)
                    {
                        uint64_t count = 0;
                        const bool read =
                            m_Archives->ReadAt(entry, b * block.size(), block.size(), block.data(), &count);
                        // A failed read, a short one and wrong bytes all count, since a block
                        // handed over too early could show up as any of them.
                        if (!read || count != block.size() ||
                            !std::equal(block.begin(), block.end(), files[0].data.begin() + b * block.size()))
                            ++mismatches[t];
                    }
                }
                m_Archives->Close(entry);
            });
    }
    for (std::thread& thread : threads)
        thread.join();
    m_Archives->Close(keeper);
    EXPECT_EQ(std::vector<int>(mismatches.size(), 0), mismatches);
}

TEST_F(ArchiveTest, StreamedBlockServesRandomPositionsAcrossWindows)
{
    std::vector<ArchiveTestFile> files(1);
    files[0].path = "stream";
    files[0].data = MakeArchiveTestPattern(300 * 1024, 5);
    ArchiveTestOptions options;
    options.blockCompression = 1;
    options.streamedBlocks = true;
    options.blockSize = 1 << 20;
    ASSERT_TRUE(Mount(WriteTestArchive(files, options)));

    FileSystemEntry entry("archive:/stream", *m_Archives);
    ASSERT_TRUE(m_Archives->Open(entry, FileRead, 0));
    // Going from 200000 back to 10 makes the reader return to an earlier part of the stream. 65535
    // and 65536 sit on either side of 64 KiB, a read from 131000 runs over 128 KiB, and the last
    // one starts 7 bytes before the end.
    for (uint64_t position : {200000ull, 10ull, 65535ull, 65536ull, 131000ull, 300ull * 1024 - 7})
    {
        std::vector<uint8_t> got(5000);
        uint64_t count = 0;
        ASSERT_TRUE(m_Archives->ReadAt(entry, position, got.size(), got.data(), &count));
        // For the last position the smaller of 5000 and 307200 - 307193 is 7: a read over the end
        // is cut short, not refused.
        const uint64_t expected = std::min<uint64_t>(got.size(), files[0].data.size() - position);
        ASSERT_EQ(expected, count) << position;
        EXPECT_TRUE(std::equal(got.begin(), got.begin() + count, files[0].data.begin() + position)) << position;
    }
    m_Archives->Close(entry);
}

// corrupt receives a sound archive together with the files and options it was made from: it either
// patches the bytes or changes an input and writes the archive anew. message is a piece of the
// error that must be logged, which tells the intended refusal from some other one.
struct CorruptionCase
{
    const char* name;
    void (*corrupt)(std::vector<uint8_t>& bytes, std::vector<ArchiveTestFile>& files, ArchiveTestOptions& options);
    const char* message;
};

// Big-endian like the writer's PutU32, and in place, so no later field moves.
void RewriteU32(std::vector<uint8_t>& bytes, size_t at, uint32_t value)
{
    for (int i = 0; i < 4; ++i)
        bytes[at + i] = static_cast<uint8_t>(value >> (24 - 8 * i));
}

// Field positions of the header the writer produces: "VirelFS\0", version, "5.x.x\0",
// "1.0.0f1\0", size, compressed and uncompressed blocks-info sizes, flags.
constexpr size_t kVersionAt = 8;
// Gives 34, and the next three 38, 42 and 46. They hold only for the default signature without the
// wide header, which is how the tests that use them build their archives.
constexpr size_t kCompressedInfoAt = 8 + 4 + 6 + 8 + 8;
constexpr size_t kUncompressedInfoAt = kCompressedInfoAt + 4;
constexpr size_t kFlagsAt = kUncompressedInfoAt + 4;
constexpr size_t kHeaderSize = kFlagsAt + 4;

uint32_t ReadU32At(const std::vector<uint8_t>& bytes, size_t at)
{
    // Each byte is widened before the shift, because a byte of 0x80 or more moved up by 24 would
    // not fit in an int.
    return (uint32_t(bytes[at]) << 24) | (uint32_t(bytes[at + 1]) << 16) | (uint32_t(bytes[at + 2]) << 8) |
           bytes[at + 3];
}

// Without captures the lambdas convert to the plain function pointer of CorruptionCase. Each row
// aims at one check, so whatever the reader looks at before that check has to stay sound.
const CorruptionCase kCorruptions[] = {
    {"EmptyFile", [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&) { b.clear(); },
     "Unable to read header from archive file"},
    {"TruncatedHeader",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&) { b.resize(20); },
     "header is truncated"},
    {"BadSignature", [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&) { b[0] = 'X'; },
     "Unable to read header from archive file"},
    {"FormatVersionSeven",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&) { RewriteU32(b, kVersionAt, 7); },
     "newer than this reader"},
    {"BlocksInfoSmallerThanStored",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&)
     { RewriteU32(b, kUncompressedInfoAt, 3); },
     "fewer than the"},
    {"BlocksInfoBeyondTheFile",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&)
     {
         // Both sizes are raised together; with the stored size alone above the other, the reader
         // would complain about that instead, as in the row above.
         RewriteU32(b, kCompressedInfoAt, 0x00FFFFFF);
         RewriteU32(b, kUncompressedInfoAt, 0x00FFFFFF);
     },
     "reaches beyond the end of the file"},
    {"BlockTableBeyondTheFile",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&) { b.resize(b.size() - 100); },
     "the block table needs"},
    {"DirectoryOffsetBeyondTheData",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>& f, ArchiveTestOptions& o)
     {
         f[1].offsetOverride = 1 << 30;
         b = WriteTestArchive(f, o);
     },
     "lies beyond the"},
    {"DirectorySizeBeyondTheData",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>& f, ArchiveTestOptions& o)
     {
         f[0].sizeOverride = 0x7FFFFFFFFFFFll;
         b = WriteTestArchive(f, o);
     },
     "lies beyond the"},
    {"CompressedBlocksInfoOfWrongSize",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>& f, ArchiveTestOptions& o)
     {
         o.blocksInfoCompression = 2;
         o.blocksInfoSizeDelta = 5;
         b = WriteTestArchive(f, o);
     },
     "does not decode to its"},
    {"BlocksInfoWithUnknownCodec",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&)
     { RewriteU32(b, kFlagsAt, 0x40 | 9); },
     "not supported"},
    {"BlockCountBeyondTheTable",
     [](std::vector<uint8_t>& b, std::vector<ArchiveTestFile>&, ArchiveTestOptions&)
     {
         // The block count follows the 16-byte hash at the start of the blocks info.
         RewriteU32(b, kHeaderSize + 16, 0x10000000);
     },
     "block table or the directory is corrupt"},
};

class ArchiveCorruptionTest : public ArchiveTest, public ::testing::WithParamInterface<CorruptionCase>
{
};

TEST_P(ArchiveCorruptionTest, MountFailsWithALoggedErrorAndLeavesTheFileSystemUnchanged)
{
    std::vector<ArchiveTestFile> files = SampleFiles();
    ArchiveTestOptions options;
    std::vector<uint8_t> bytes = WriteTestArchive(files, options);
    GetParam().corrupt(bytes, files, options);

    ConsoleCapture console;
    EXPECT_FALSE(Mount(bytes));
    EXPECT_TRUE(console.Contains(GetParam().message)) << console.Text();
    FileSystemEntry entry("archive:/level0", *m_Archives);
    EXPECT_FALSE(m_Archives->Exists(entry));
    // The path was not taken: a sound archive mounts there afterwards.
    EXPECT_TRUE(Mount(WriteTestArchive(SampleFiles())));
}

INSTANTIATE_TEST_SUITE_P(Archive, ArchiveCorruptionTest, ::testing::ValuesIn(kCorruptions),
                         [](const ::testing::TestParamInfo<CorruptionCase>& info)
                         { return std::string(info.param.name); });

// Mounting does not decode the blocks, so a broken one is noticed when a read needs it. level0
// starts in block 0, the one each case breaks: its recorded size grows from 65536 to 65636, or its
// stored bytes are overwritten.
TEST_F(ArchiveTest, BadBlocksFailTheReadNotTheMount)
{
    struct Case
    {
        const char* name;
        uint16_t compression;
        int32_t firstBlockSizeDelta;
        bool garble;
        // The shorter text of the garbled case also matches the longer message, because damaged
        // LZ4 bytes may stop the decoder or yield a wrong length.
        const char* message;
    } cases[] = {
        {"Lz4DecodedSizeDiffers", 2, 100, false, "does not decode to its"},
        {"LzmaDecodedSizeDiffers", 1, 100, false, "does not decode to its"},
        {"Lz4GarbledBytes", 2, 0, true, "does not decode"},
    };
    int index = 0;
    for (const Case& c : cases)
    {
        std::vector<ArchiveTestFile> files = SampleFiles();
        ArchiveTestOptions options;
        options.blockCompression = c.compression;
        options.firstBlockSizeDelta = c.firstBlockSizeDelta;
        std::vector<uint8_t> bytes = WriteTestArchive(files, options);
        if (c.garble)
        {
            // Block 0's bytes start right after the blocks info; overwrite a stretch of them.
            const size_t dataAt = kHeaderSize + ReadU32At(bytes, kCompressedInfoAt);
            for (size_t i = dataAt + 200; i < dataAt + 400; ++i)
                bytes[i] = 0xFF;
        }
        // Each case needs its own path, as a path already mounted is refused.
        const std::string path = "mem:/pack/bad" + std::to_string(index++) + ".virel3d";
        ConsoleCapture console;
        ASSERT_TRUE(Mount(bytes, path.c_str())) << c.name << console.Text();
        FileSystemEntry entry("archive:/level0", *m_Archives);
        // Later mounts replace the node: each case reads its own archive.
        ASSERT_TRUE(m_Archives->Open(entry, FileRead, 0)) << c.name;
        std::vector<uint8_t> got(files[0].data.size());
        uint64_t count = 0;
        const bool ok = m_Archives->ReadAt(entry, 0, got.size(), got.data(), &count);
        EXPECT_FALSE(ok && got == files[0].data) << c.name;
        EXPECT_FALSE(ok) << c.name;
        EXPECT_TRUE(console.Contains(c.message)) << c.name << ": " << console.Text();
        m_Archives->Close(entry);
    }
}

TEST_F(ArchiveTest, BlockOfUnsupportedTypeFailsItsReadWithALoggedError)
{
    std::vector<ArchiveTestFile> files = SampleFiles();
    ArchiveTestOptions options;
    options.blockCompression = 4;
    ConsoleCapture console;
    ASSERT_TRUE(Mount(WriteTestArchive(files, options)));
    FileSystemEntry entry("archive:/level0", *m_Archives);
    ASSERT_TRUE(m_Archives->Open(entry, FileRead, 0));
    // The writer could not compress type 4 and stored the bytes: equal sizes are copied.
    EXPECT_EQ(files[0].data, ReadNode("archive:/level0"));
    m_Archives->Close(entry);

    // A real type-4 block (sizes differ) cannot be decoded.
    std::vector<uint8_t> bytes = WriteTestArchive(files, ArchiveTestOptions());
    // The table's first record follows the 16-byte hash and the 4-byte count, and its flags follow
    // two 4-byte sizes: 46 + 16 + 4 + 8 = 74. The number is big-endian, so the codec is in the
    // second byte, at 75, and changes from 2 to 4.
    const size_t blockFlagsAt = kHeaderSize + 16 + 4 + 8;
    bytes[blockFlagsAt + 1] = 4;
    ASSERT_TRUE(Mount(bytes, "mem:/pack/other.virel3d"));
    ASSERT_TRUE(m_Archives->Open(entry, FileRead, 0));
    uint8_t byte = 0;
    uint64_t count = 0;
    EXPECT_FALSE(m_Archives->ReadAt(entry, 0, 1, &byte, &count));
    EXPECT_TRUE(console.Contains("(4) is not supported")) << console.Text();
    m_Archives->Close(entry);
}

TEST_F(ArchiveTest, LegacyLayoutsReadTheirStream)
{
    std::vector<ArchiveTestFile> files(4);
    const char* names[] = {"level0", "sharedassets0.assets", "sharedassets0.resource", "x.SharedAssets"};
    // The legacy directory stores only path, offset and size, so these flags must come from the
    // reader, going by the name: level0 and the .assets file get 4, the .resource file and
    // x.SharedAssets get 0.
    const uint32_t expectedFlags[] = {4, 4, 0, 0};
    for (size_t i = 0; i < files.size(); ++i)
    {
        files[i].path = names[i];
        files[i].data = MakeArchiveTestPattern(30000 + i * 1000, static_cast<uint32_t>(i));
    }

    // "VirelRaw": the directory is read at mount time.
    ASSERT_TRUE(Mount(WriteTestLegacyArchive(files, false), "mem:/pack/raw.virel3d"));
    ArchiveStorageReader* raw = m_Archives->FindReader("mem:/pack/raw.virel3d");
    ASSERT_NE(nullptr, raw);
    ASSERT_EQ(files.size(), raw->GetNodes().size());
    for (size_t i = 0; i < files.size(); ++i)
    {
        EXPECT_EQ(expectedFlags[i], raw->GetNodes()[i].flags) << names[i];
        EXPECT_EQ(files[i].data, ReadNode((std::string("archive:/") + names[i]).c_str())) << names[i];
    }

    // "VirelWeb": one streamed LZMA block; its directory is found in the first bytes read.
    Store("mem:/pack/web.virel3d", WriteTestLegacyArchive(files, true));
    // Used without a handler, so the test can watch the moment the directory turns up; the test
    // then has to release the reader itself.
    ArchiveStorageReader* web = VIREL_NEW(ArchiveStorageReader, kMemFile)(kMemFile);
    FileSystemEntry webEntry("mem:/pack/web.virel3d");
    ASSERT_EQ(0, web->ReadHeader(webEntry, 0, true));
    // The directory is inside the compressed stream, so the header alone can't supply it.
    EXPECT_FALSE(web->IsDirectoryLoaded());
    const std::vector<uint8_t> stream = LegacyArchiveStream(files);
    ASSERT_EQ(stream.size(), web->GetStreamSize());
    web->OpenArchiveFile();
    std::vector<uint8_t> got(stream.size());
    uint64_t count = 0;
    ASSERT_TRUE(web->Read(0, got.size(), got.data(), &count));
    EXPECT_EQ(stream.size(), count);
    EXPECT_EQ(stream, got);
    EXPECT_TRUE(web->IsDirectoryLoaded());
    EXPECT_EQ(files.size(), web->GetNodes().size());
    web->CloseIfIdle();
    web->Release();

    // Read in small pieces, the directory is assembled from consecutive reads.
    ArchiveStorageReader* pieces = VIREL_NEW(ArchiveStorageReader, kMemFile)(kMemFile);
    ASSERT_EQ(0, pieces->ReadHeader(webEntry, 0, true));
    uint64_t at = 0;
    // The bound on the position ends the loop when the directory never turns up, and the check
    // after it then fails.
    while (!pieces->IsDirectoryLoaded() && at < stream.size())
    {
        // The directory has 4 + 15 + 29 + 31 + 23 = 102 bytes, so fifteen pieces cover it, up to
        // 105. Seven bytes cut through counts, paths and offsets, so the reader has to carry
        // unfinished records from one read to the next.
        uint8_t piece[7];
        ASSERT_TRUE(pieces->Read(at, sizeof(piece), piece, &count));
        ASSERT_GT(count, 0u);
        EXPECT_TRUE(std::equal(piece, piece + count, stream.begin() + static_cast<std::ptrdiff_t>(at)));
        at += count;
    }
    EXPECT_TRUE(pieces->IsDirectoryLoaded());
    ASSERT_EQ(files.size(), pieces->GetNodes().size());
    EXPECT_EQ("x.SharedAssets", std::string(pieces->GetNodes()[3].path.c_str()));
    EXPECT_LT(at, 200u); // the directory, not the whole stream
    pieces->CloseIfIdle();
    pieces->Release();
}

TEST_F(ArchiveTest, OlderMultiBlockLayoutReadsBackAndOnlyVersion5IsAccepted)
{
    const std::vector<ArchiveTestFile> files = SampleFiles();
    ASSERT_TRUE(Mount(WriteTestVirelArchive(files, 2, 32 * 1024)));
    for (const ArchiveTestFile& file : files)
        EXPECT_EQ(file.data, ReadNode(("archive:/" + file.path).c_str())) << file.path;

    // The versions on either side of 5 are tried. Each gets a path of its own, so the refusal
    // can't come from a path already in use, and its own capture, so one message can't stand in
    // for the other.
    for (uint32_t version : {4u, 6u})
    {
        ConsoleCapture console;
        const std::string path = "mem:/pack/v" + std::to_string(version) + ".virel3d";
        EXPECT_FALSE(Mount(WriteTestVirelArchive(files, 2, 32 * 1024, version), path.c_str())) << version;
        EXPECT_TRUE(console.Contains("format version " + std::to_string(version) + " of this layout is not supported"))
            << console.Text();
    }
}

TEST_F(ArchiveTest, MissingArchiveIsReportedAndNotMounted)
{
    ConsoleCapture console;
    EXPECT_FALSE(m_Archives->MountArchive("mem:/pack/none.virel3d", nullptr));
    EXPECT_TRUE(console.Contains("Unable to open archive file: mem:/pack/none.virel3d")) << console.Text();
    // A failed mount leaves no reader behind under that path.
    EXPECT_EQ(nullptr, m_Archives->FindReader("mem:/pack/none.virel3d"));
}

} // namespace
