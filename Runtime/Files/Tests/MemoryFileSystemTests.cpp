/*
 * Checks the in-memory file system at three levels: paths and entries handled by MemoryFileSystem,
 * the block stores that hold the bytes, and MemoryFile, which keeps a position over such contents.
 * In the fixture tests TestFileHandlers sends "mem:" paths to a new memory handler, so each starts
 * with no files, and the accessors and entries find it by path alone. The later tests build stores
 * and files directly and need no handler.
 */
#include "Runtime/Files/MemoryFileSystem.h"

#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/MemoryFile.h"
#include "Runtime/Files/MemoryFileData.h"
#include "Runtime/Files/Tests/FileTestSupport.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class MemoryFileSystemTest : public ::testing::Test
{
protected:
    MemoryFileSystem& Memory() { return m_Handlers.Memory(); }

    bool WriteFile(const char* path, const std::string& contents)
    {
        FileAccessor writer;
        if (!writer.Open(path, FileWrite))
            return false;
        // Closing matters for what follows: while a writer is open, the file accepts no new
        // reader.
        return writer.Write(contents.size(), contents.data()) && writer.Close();
    }
    std::string ReadFile(const char* path)
    {
        FileAccessor reader;
        // A marker, so a refused open cannot pass for an empty file.
        if (!reader.Open(path, FileRead))
            return "<unreadable>";
        std::string contents(reader.Size(), '\0');
        uint64_t count = 0;
        reader.Read(contents.size(), &contents[0], &count);
        contents.resize(count);
        return contents;
    }
    std::vector<std::string> List(const char* path, bool recursive)
    {
        FileSystemEntry directory(path);
        FileEntryInfoList listing(kMemDynamicArray);
        EXPECT_TRUE(Memory().Enumerate(directory, listing, recursive, nullptr, 0));
        std::vector<std::string> paths;
        for (size_t i = 0; i < listing.size(); ++i)
            paths.push_back(listing[i].path);
        // Sorted so that the expected lists do not depend on the order in which the handler
        // reports entries.
        std::sort(paths.begin(), paths.end());
        return paths;
    }

    TestFileHandlers m_Handlers;
};
} // namespace

TEST_F(MemoryFileSystemTest, ClaimsOnlyPathsThatBeginWithTheMountPoint)
{
    EXPECT_TRUE(Memory().CanHandle("mem:/a.txt"));
    EXPECT_TRUE(Memory().CanHandle("mem:"));
    // The mount point counts only at the very start; inside a path it is ordinary text.
    EXPECT_FALSE(Memory().CanHandle("data/mem:/a.txt"));
    EXPECT_FALSE(Memory().CanHandle("/tmp/mem:/x"));
    EXPECT_FALSE(Memory().IsAbsolutePath("x/mem:/y"));

    FileSystemEntry local("/tmp/mem:/x");
    EXPECT_EQ(&m_Handlers.Local(), local.GetFileSystemHandler());
    // A memory file does not answer for a disk path that happens to contain the mount point.
    ASSERT_TRUE(WriteFile("mem:/x", "memory"));
    // The key is the path without the mount point, so a disk path that contains "mem:/x" must not
    // end up with the same key.
    EXPECT_EQ("x", Memory().KeyOf("mem:/x"));
    EXPECT_NE(Memory().KeyOf("mem:/x"), Memory().KeyOf("/tmp/mem:/x"));
    // Every relative path is taken from the mount point, as the memory system has no current
    // directory here.
    EXPECT_STREQ("mem:/dir/f", Memory().ToAbsolutePath("dir/f").c_str());
}

TEST_F(MemoryFileSystemTest, NamesIgnoreCaseAndListingsShowTheCreatingForm)
{
    FileSystemEntry directory("mem:/A");
    ASSERT_TRUE(directory.CreateDirectory());
    ASSERT_TRUE(WriteFile("mem:/A/B.txt", "hello"));
    // Lookup ignores case for directories and files alike, while the listings below keep the
    // spelling used at creation.
    EXPECT_EQ("hello", ReadFile("mem:/a/b.TXT"));
    FileSystemEntry sameFile("mem:/a/B.TXT");
    EXPECT_FALSE(Memory().CreateFile(sameFile)); // it exists under another spelling

    EXPECT_EQ((std::vector<std::string>{"mem:/A", "mem:/A/B.txt"}), List("mem:/", true));
    EXPECT_EQ((std::vector<std::string>{"mem:/A"}), List("mem:/", false));
    // Asked for without the mount point, the listing names its entries without it too, but "a"
    // still comes back as the created "A".
    EXPECT_EQ((std::vector<std::string>{"A/B.txt"}), List("a", false));
    FileSystemEntry missing("mem:/nothing");
    FileEntryInfoList listing(kMemDynamicArray);
    EXPECT_FALSE(Memory().Enumerate(missing, listing, false, nullptr, 0));
}

TEST_F(MemoryFileSystemTest, OneWriterAtATimeAndNoNewReadersWhileItWrites)
{
    FileAccessor writer;
    ASSERT_TRUE(writer.Open("mem:/new.bin", FileWrite));
    FileSystemEntry entry("mem:/new.bin");
    // The file exists from the moment it is opened for writing, before any byte is written.
    EXPECT_TRUE(entry.Exists());
    EXPECT_TRUE(entry.IsLocked());

    FileAccessor second;
    EXPECT_FALSE(second.Open("mem:/new.bin", FileReadWrite));
    FileAccessor reader;
    EXPECT_FALSE(reader.Open("mem:/new.bin", FileRead));

    char byte = 0;
    EXPECT_TRUE(writer.Write(1, "w"));
    EXPECT_FALSE(writer.Read(1, &byte)); // write-only open
    EXPECT_TRUE(writer.Close());
    // Closing the writer gives up its claim, so the reader can open next.
    EXPECT_FALSE(entry.IsLocked());

    ASSERT_TRUE(reader.Open("mem:/new.bin", FileRead));
    EXPECT_FALSE(reader.Write(1, "x"));
    EXPECT_TRUE(reader.Read(1, &byte));
    EXPECT_EQ('w', byte);
    EXPECT_TRUE(second.Open("mem:/new.bin", FileAppend)); // readers do not block a writer
    // The reader above is still open. Append starts after the one byte written earlier.
    EXPECT_EQ(1u, second.Position());

    FileAccessor missing;
    EXPECT_FALSE(missing.Open("mem:/missing.bin", FileRead));
    FileAccessor directory;
    // The root is a directory, and directories cannot be opened as files.
    EXPECT_FALSE(directory.Open("mem:/", FileRead));
    EXPECT_EQ(FileErrorUnknown, directory.GetEntry().GetLastError());
}

TEST_F(MemoryFileSystemTest, CopiesShareDataUntilEitherSideIsWritten)
{
    ASSERT_TRUE(WriteFile("mem:/source.txt", "original"));
    FileSystemEntry source("mem:/source.txt");
    FileSystemEntry copy("mem:/copy.txt");
    ASSERT_TRUE(Memory().Copy(source, copy));
    EXPECT_EQ("original", ReadFile("mem:/copy.txt"));

    // The copy and the source share their bytes up to this write. It must give the copy its own
    // data first, or the source would change as well.
    ASSERT_TRUE(WriteFile("mem:/copy.txt", "changed copy"));
    EXPECT_EQ("original", ReadFile("mem:/source.txt"));

    // The same in the other direction: here the source is rewritten and the copy has to keep the
    // old bytes.
    FileSystemEntry second("mem:/second.txt");
    ASSERT_TRUE(Memory().Copy(source, second));
    ASSERT_TRUE(WriteFile("mem:/source.txt", "changed source"));
    EXPECT_EQ("original", ReadFile("mem:/second.txt"));

    // Copying a file onto itself succeeds and changes nothing, whereas the disk handler refuses
    // it.
    EXPECT_TRUE(Memory().Copy(source, source));
    EXPECT_EQ("changed source", ReadFile("mem:/source.txt"));
    FileSystemEntry missing("mem:/missing.txt");
    EXPECT_FALSE(Memory().Copy(missing, copy));
}

TEST_F(MemoryFileSystemTest, DeleteTellsChildrenFromSiblingsWithTheSamePrefix)
{
    FileSystemEntry a("mem:/a");
    ASSERT_TRUE(a.CreateDirectory());
    // "a-b" begins with "a" but does not lie below it, and "-" comes before "/" in byte order, so
    // it sorts between "a" and "a/x". Only the prefix "a/" marks a child.
    ASSERT_TRUE(WriteFile("mem:/a-b", "sibling"));
    EXPECT_TRUE(a.Delete(false));
    EXPECT_FALSE(a.Exists());
    EXPECT_EQ("sibling", ReadFile("mem:/a-b"));

    ASSERT_TRUE(a.CreateDirectory());
    ASSERT_TRUE(WriteFile("mem:/a/x", "child"));
    // Now there is a real child, so the plain delete is refused and the child stays.
    EXPECT_FALSE(a.Delete(false));
    EXPECT_EQ("child", ReadFile("mem:/a/x"));
    EXPECT_TRUE(a.Delete(true));
    EXPECT_FALSE(FileSystemEntry("mem:/a/x").Exists());
    EXPECT_EQ("sibling", ReadFile("mem:/a-b"));

    FileSystemEntry root("mem:/");
    // The root cannot be removed, even recursively.
    EXPECT_FALSE(root.Delete(true));
    EXPECT_FALSE(FileSystemEntry("mem:/missing").Delete(false));
}

TEST_F(MemoryFileSystemTest, MoveTakesTheWholeTreeButNotIntoItself)
{
    FileSystemEntry from("mem:/from");
    ASSERT_TRUE(from.CreateDirectory());
    ASSERT_TRUE(WriteFile("mem:/from/One.txt", "1"));
    FileSystemEntry to("mem:/to");
    ASSERT_TRUE(Memory().Move(from, to));
    EXPECT_FALSE(from.Exists());
    // The child moves along under the new prefix and keeps its own name.
    EXPECT_EQ("1", ReadFile("mem:/to/One.txt"));
    EXPECT_TRUE(to.IsDirectory());

    FileSystemEntry inside("mem:/to/inner");
    // The target lies below the source, so the tree would have to become its own child. The move
    // is refused before anything is changed.
    EXPECT_FALSE(Memory().Move(to, inside));
    EXPECT_EQ("1", ReadFile("mem:/to/One.txt"));
    EXPECT_FALSE(Memory().Move(from, to)); // the source is gone
}

TEST_F(MemoryFileSystemTest, AttributesAndSizes)
{
    ASSERT_TRUE(WriteFile("mem:/f.bin", "12345"));
    FileSystemEntry file("mem:/f.bin");
    EXPECT_EQ(5u, file.Size());
    EXPECT_TRUE(file.SetAttributes(4, 4));
    EXPECT_TRUE(file.SetAttributes(4, 0));
    EXPECT_FALSE(FileSystemEntry("mem:/missing").SetAttributes(1, 1));

    core::string parent;
    EXPECT_TRUE(Memory().GetParentDirectory("mem:/f.bin", parent));
    // The parent has to exist as a directory: "mem:/no" was never made. The disk handler's version
    // answers from the text alone.
    EXPECT_FALSE(Memory().GetParentDirectory("mem:/no/f.bin", parent));
}

TEST(MemoryFileData, SparseMultiBlockWriteAllocatesOnlyTheBlockItTouches)
{
    MultiBlocksMemoryFileData* data = VIREL_NEW(MultiBlocksMemoryFileData, kMemFile)(kMemFile);
    // The write starts at 16384 in an empty store. The gap before it gets no block, yet counts
    // towards the length: 16384 + 10 = 16394.
    EXPECT_EQ(10u, data->WriteBytes(16384, 10, "0123456789"));
    EXPECT_EQ(1u, data->GetAllocatedBlockCount());
    EXPECT_EQ(16394u, data->GetDataLength());

    // Filled with "x", so the read has to write the zeros for the gap and cannot just skip it.
    std::vector<char> head(16384, 'x');
    EXPECT_EQ(16384u, data->ReadBytes(0, head.size(), head.data()));
    EXPECT_TRUE(std::all_of(head.begin(), head.end(), [](char c) { return c == 0; }));
    char tail[16] = {};
    EXPECT_EQ(10u, data->ReadBytes(16384, 16, tail));
    EXPECT_EQ(0, std::memcmp("0123456789", tail, 10));

    // Shortening and lengthening again shows zeros, not the cut bytes.
    data->SetDataLength(16386);
    // The cut to 16386 left 2 of the 10 bytes, so "01" is followed by eight zeros.
    data->SetDataLength(16394);
    EXPECT_EQ(10u, data->ReadBytes(16384, 10, tail));
    EXPECT_EQ(0, std::memcmp("01\0\0\0\0\0\0\0\0", tail, 10));

    void* contents = nullptr;
    // Gives all the contents as one run, gap included, so the offset in the file is also the index
    // here. The same pointer goes back to unlock it.
    ASSERT_TRUE(data->LockContiguous(&contents));
    EXPECT_EQ('0', static_cast<char*>(contents)[16384]);
    data->UnlockContiguous(contents);
    data->Release();
}

TEST(MemoryFileData, BorrowedSingleBlockCannotGrow)
{
    char bytes[16] = {};
    SingleBlockMemoryFileData* data = VIREL_NEW(SingleBlockMemoryFileData, kMemFile)(kMemFile, bytes, 16, false);
    // A borrowed block keeps its size: 20 bytes asked, 16 stored, and the count tells the caller
    // so.
    EXPECT_EQ(16u, data->WriteBytes(0, 20, "abcdefghijklmnopqrst"));
    EXPECT_EQ(0, std::memcmp("abcdefghijklmnop", bytes, 16));
    EXPECT_EQ(0u, data->WriteBytes(16, 4, "more"));
    EXPECT_EQ(16u, data->GetDataLength());

    // Lengthening moves the bytes into owned storage; the caller's memory stays as it was.
    data->SetDataLength(32);
    EXPECT_EQ(4u, data->WriteBytes(16, 4, "more"));
    MemoryFileData* clone = data->Clone();
    // The clone is read after the original is released, so it must not depend on the original
    // staying alive.
    data->Release();
    char read[20];
    EXPECT_EQ(20u, clone->ReadBytes(0, 20, read));
    EXPECT_EQ(0, std::memcmp("abcdefghijklmnopmore", read, 20));
    clone->Release();
}

TEST(MemoryFile, SeekStopsAtTheEnd)
{
    MemoryFile file(kMemFile, nullptr, FileReadWrite);
    EXPECT_TRUE(file.Write(8, "abcdefgh", nullptr));
    struct Case
    {
        uint64_t offset;
        FileSeekOrigin origin;
        bool ok;
        uint64_t position;
    };
    // The rows run in order on one file of 8 bytes. An offset from the end counts backwards, 8 - 2
    // = 6, and 2 more from there give 8. Targets outside 0 to 8 are refused and leave the position
    // where it was.
    const Case cases[] = {
        {8, kFileSeekBegin, true, 8},   {9, kFileSeekBegin, false, 8}, {2, kFileSeekEnd, true, 6},
        {2, kFileSeekCurrent, true, 8}, {9, kFileSeekEnd, false, 8},   {0, kFileSeekBegin, true, 0},
    };
    for (const Case& c : cases)
    {
        EXPECT_EQ(c.ok, file.Seek(c.offset, c.origin)) << c.offset << " from " << c.origin;
        EXPECT_EQ(c.position, file.Position()) << c.offset << " from " << c.origin;
    }
    char byte;
    // Starts at 1, so the 0 below must have been stored by the call.
    uint64_t count = 1;
    EXPECT_TRUE(file.ReadAt(8, 1, &byte, &count)); // at the end: nothing, no failure
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(file.Close());
    // After Close a read fails, unlike the empty but successful read at the end.
    EXPECT_FALSE(file.Read(1, &byte, &count));
}
