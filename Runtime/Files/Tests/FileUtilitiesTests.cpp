/*
 * Checks the free path functions, File and the process clipboard, with the disk tests going
 * through the file system that SetUp creates and TearDown destroys. Each fixture test has its own
 * temporary folder, builds its input mostly with stdio and mkdir instead of the code under test,
 * then compares what the functions answer. The current directory is shared state: a test may point
 * it at the folder, and TearDown resets it. Console output is captured where silence or one exact
 * message is part of the contract. The clipboard test stands outside the fixture because it
 * touches no files.
 */
#include "Runtime/Files/FileUtilities.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/LocalFileSystemHandler.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The local disk, recording the directories it is asked to create.
class RecordingLocalHandler : public LocalFileSystemPosix
{
public:
    RecordingLocalHandler() : LocalFileSystemPosix(kMemFile) {}
    bool CreateDirectory(FileSystemEntry& entry) override
    {
        // Recorded before forwarding, so the list shows the order of the requests and would also
        // hold one that the disk refuses.
        created.push_back(entry.GetPath());
        return LocalFileSystemPosix::CreateDirectory(entry);
    }
    std::vector<std::string> created;

protected:
    // Protected, so nobody can delete the handler directly or put it on the stack; its life ends
    // through Release().
    ~RecordingLocalHandler() override = default;
};

class FileUtilitiesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        CreateFileSystem();
        // A fatal failure in SetUp makes gtest skip the test body, so no test runs with an empty
        // m_Folder and touches the root of the disk.
        ASSERT_TRUE(m_TempDirectory.Create("fileutil"));
        m_Folder = m_TempDirectory.Path();
    }
    void TearDown() override
    {
        // The current directory is kept by the file system object, so it has to be reset before
        // that object is destroyed.
        ResetCurrentDirectory();
        DestroyFileSystem();
    }

    std::string At(const std::string& relative) const { return m_Folder + "/" + relative; }
    void WriteFile(const std::string& relative, const std::string& contents) const
    {
        FILE* file = std::fopen(At(relative).c_str(), "wb");
        // ASSERT leaves only this helper. The calling test is marked as failed but runs on without
        // the file.
        ASSERT_NE(nullptr, file) << relative;
        std::fwrite(contents.data(), 1, contents.size(), file);
        std::fclose(file);
    }
    void MakeDirectory(const std::string& relative) const { ASSERT_EQ(0, mkdir(At(relative).c_str(), 0755)); }

    ScopedTempDirectory m_TempDirectory;
    std::string m_Folder;
};

TEST_F(FileUtilitiesTest, ExistenceQueriesTellFilesFromDirectories)
{
    WriteFile("file.txt", "x");
    MakeDirectory("dir");
    struct Row
    {
        std::string path;
        bool isFile;
        bool isDirectory;
    };
    // The last row goes through a regular file, where POSIX reports ENOTDIR instead of ENOENT;
    // both must come out as neither file nor directory.
    const Row rows[] = {
        {At("file.txt"), true, false},
        {At("dir"), false, true},
        {At("missing"), false, false},
        {At("file.txt/below"), false, false},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.isFile, FileExists(row.path.c_str())) << row.path;
        EXPECT_EQ(row.isDirectory, DirectoryExists(row.path.c_str())) << row.path;
    }
    EXPECT_FALSE(FileExists(nullptr));
    EXPECT_TRUE(IsAbsolutePath(m_Folder.c_str()));
    EXPECT_FALSE(IsAbsolutePath("relative/path"));
}

TEST_F(FileUtilitiesTest, RelativePathsResolveAgainstTheCurrentDirectory)
{
    SetCurrentDirectory(m_Folder.c_str());
    // Resolving needs nothing on disk: neither "sub" nor the file exists at this point.
    EXPECT_EQ(At("sub/file"), std::string(ResolveAbsolutePath("sub/file").c_str()));
    EXPECT_TRUE(CreateDirectory("sub"));
    EXPECT_TRUE(DirectoryExists(At("sub").c_str()));
    WriteFile("sub/file", "12345");
    // The file was written by its absolute path and is found here by its relative one, which shows
    // both lead to the same place.
    EXPECT_EQ(5u, GetFileLength("sub/file"));
    ResetCurrentDirectory();
    EXPECT_TRUE(std::string(GetFileSystem()->GetCurrentDirectory().c_str()).empty());
}

TEST_F(FileUtilitiesTest, CreateDirectoryAcceptsADirectoryAndRefusesAFile)
{
    WriteFile("file", "x");
    MakeDirectory("dir");
    // The capture starts after the input is built, so its size counts only what the calls below
    // print.
    ConsoleCapture capture;
    EXPECT_TRUE(CreateDirectory(At("dir").c_str()));
    EXPECT_FALSE(CreateDirectory(At("file").c_str()));
    EXPECT_EQ(0u, capture.Size()) << "an existing item is an answer, not a failure";
    EXPECT_TRUE(CreateDirectory(At("new").c_str()));
    EXPECT_TRUE(DirectoryExists(At("new").c_str()));

    // Only the last component is ever created here, so the missing parent "no" is a real failure
    // and is reported once, with the path and the current directory.
    EXPECT_FALSE(CreateDirectory(At("no/parent").c_str()));
    EXPECT_EQ(1, capture.Count("CreateDirectory '" + At("no/parent") + "' failed: ")) << capture.Text();
    EXPECT_EQ(1, capture.Count("(current dir: "));
}

TEST_F(FileUtilitiesTest, CreateDirectoryRecursiveMakesParentsOutermostFirst)
{
    // The test owns the reference that VIREL_NEW gives and drops it with Release() at the end.
    RecordingLocalHandler* recorder = VIREL_NEW(RecordingLocalHandler, kMemFile)();
    ASSERT_TRUE(GetFileSystem()->Mount(recorder));
    EXPECT_TRUE(CreateDirectoryRecursive(At("a/b/c").c_str()));
    // The order matters because a directory can only be made inside an existing one. m_Folder
    // exists already, so the requests start at "a".
    EXPECT_EQ((std::vector<std::string>{At("a"), At("a/b"), At("a/b/c")}), recorder->created);
    EXPECT_TRUE(DirectoryExists(At("a/b/c").c_str()));

    recorder->created.clear();
    EXPECT_TRUE(CreateDirectoryRecursive(At("a/b").c_str())) << "an existing directory";
    // An existing directory is recognised first, without a creation request to the handler.
    EXPECT_TRUE(recorder->created.empty());

    WriteFile("a/file", "x");
    ConsoleCapture capture;
    EXPECT_FALSE(CreateDirectoryRecursive(At("a/file").c_str())) << "a file is in the way";
    // Going up from "a/file/d/e" ends at "a/file", which exists but is no directory, so the call
    // fails and leaves nothing new below it.
    EXPECT_FALSE(CreateDirectoryRecursive(At("a/file/d/e").c_str())) << "a file as a parent";
    EXPECT_FALSE(DirectoryExists(At("a/file/d").c_str()));
    // Unmounting comes first, so the file system no longer routes to the recorder when the test
    // gives up its reference.
    GetFileSystem()->Unmount(recorder);
    recorder->Release();
}

TEST_F(FileUtilitiesTest, DeletePathRemovesFilesAndWholeTrees)
{
    MakeDirectory("tree");
    MakeDirectory("tree/inner");
    WriteFile("tree/inner/leaf", "x");
    WriteFile("single", "y");
    EXPECT_TRUE(DeletePath(At("single").c_str()));
    EXPECT_FALSE(FileExists(At("single").c_str()));
    // One call takes "tree/inner/leaf", "tree/inner" and "tree"; there is no separate flag to ask
    // for recursion.
    EXPECT_TRUE(DeletePath(At("tree").c_str()));
    EXPECT_FALSE(DirectoryExists(At("tree").c_str()));
    EXPECT_FALSE(DeletePath(At("tree").c_str())) << "nothing left to delete";
}

TEST_F(FileUtilitiesTest, ReadTextFileReadsTheWholeFileOrNothing)
{
    const std::string text = "line one\nline two\0with a NUL\n";
    WriteFile("text", std::string(text.data(), text.size()));
    WriteFile("empty", "");

    // Starts with old text, so a read that appended or left the string alone would show.
    core::string contents("stale", kMemString);
    EXPECT_TRUE(ReadTextFile(At("text").c_str(), contents));
    EXPECT_EQ(text, std::string(contents.c_str(), contents.size()));
    EXPECT_TRUE(ReadTextFile(At("empty").c_str(), contents));
    // An empty file and a missing one both leave size 0; only the return value tells them apart.
    EXPECT_EQ(0u, contents.size());

    contents = core::string("stale", kMemString);
    EXPECT_FALSE(ReadTextFile(At("missing").c_str(), contents));
    EXPECT_EQ(0u, contents.size()) << "a failed read leaves no old text behind";
}

TEST_F(FileUtilitiesTest, ReadFileRangeReadsAtThePosition)
{
    WriteFile("data", "0123456789");
    struct Row
    {
        uint64_t position;
        uint64_t size;
        std::string expected;
    };
    // The count is clipped to what the 10-byte file still holds: 10 bytes from position 8 give 2,
    // and a start at 10 or beyond gives 0.
    const Row rows[] = {{0, 4, "0123"}, {6, 4, "6789"}, {8, 10, "89"}, {10, 4, ""}, {20, 4, ""}};
    for (const Row& row : rows)
    {
        char buffer[16] = {};
        const uint64_t count = ReadFileRange(At("data").c_str(), buffer, row.position, row.size);
        EXPECT_EQ(row.expected, std::string(buffer, static_cast<size_t>(count))) << row.position;
    }
    char buffer[4];
    // A missing file also answers 0, so the count alone does not tell it from a read at the end.
    EXPECT_EQ(0u, ReadFileRange(At("missing").c_str(), buffer, 0, sizeof(buffer)));
}

TEST_F(FileUtilitiesTest, PathsInUseAreThoseLockedByAnotherHolder)
{
    MakeDirectory("dir");
    WriteFile("dir/held", "x");
    WriteFile("free", "y");
    EXPECT_FALSE(IsPathInUse(At("free").c_str()));
    EXPECT_FALSE(IsPathInUse(At("dir").c_str()));

    // An flock lock belongs to the open file description, not to the process. This descriptor
    // therefore conflicts with any other open of the file, even from the same process, and can
    // play the other holder.
    const int holder = open(At("dir/held").c_str(), O_RDONLY);
    ASSERT_GE(holder, 0);
    ASSERT_EQ(0, flock(holder, LOCK_EX));
    EXPECT_TRUE(IsPathInUse(At("dir/held").c_str()));
    EXPECT_TRUE(IsPathInUse(At("dir").c_str())) << "a directory is in use when a file below it is";
    EXPECT_FALSE(IsPathInUse(At("free").c_str()));
    // Closing the only descriptor of that description drops the lock, so no explicit unlock is
    // needed.
    close(holder);
    EXPECT_FALSE(IsPathInUse(At("dir/held").c_str()));
    EXPECT_TRUE(SetFileFlags(At("free").c_str(), 1, 1)) << "the local disk keeps no such flags and says yes";
}

TEST_F(FileUtilitiesTest, EnumerationNamesPathsAsAsked)
{
    MakeDirectory("list");
    MakeDirectory("list/sub");
    WriteFile("list/a", "");
    WriteFile("list/sub/b", "");
    const std::string list = At("list");

    struct Row
    {
        const char* what;
        bool recursive;
        EnumerateNaming naming;
        std::string base;
        std::vector<std::string> expected;
    };
    // A base is cut off only at a component boundary and only if something remains. With base
    // "list/sub" the entry "list/sub" would become empty, so it keeps its full name; "list/su"
    // matches the first letters of "list/sub" but ends inside a component, so nothing is cut.
    const Row rows[] = {
        {"flat, as listed", false, kEnumerateAsListed, "", {list + "/a", list + "/sub"}},
        {"recursive, as listed", true, kEnumerateAsListed, "", {list + "/a", list + "/sub", list + "/sub/b"}},
        {"relative to a base", true, kEnumerateRelativeToBase, list, {"a", "sub", "sub/b"}},
        {"a base with a slash", true, kEnumerateRelativeToBase, list + "/", {"a", "sub", "sub/b"}},
        {"not under the base, or the base itself",
         false,
         kEnumerateRelativeToBase,
         list + "/sub",
         {list + "/a", list + "/sub"}},
        {"a base that is only a prefix of the name",
         false,
         kEnumerateRelativeToBase,
         list + "/su",
         {list + "/a", list + "/sub"}},
    };
    for (const Row& row : rows)
    {
        SortedPathSet paths;
        EXPECT_TRUE(EnumerateDirectory(list.c_str(), row.recursive, paths, row.naming, row.base.c_str())) << row.what;
        std::vector<std::string> found;
        for (const core::string& path : paths)
            found.push_back(path.c_str());
        // This compares order too. The set iterates in sorted order, so the expected lists have to
        // be written sorted.
        EXPECT_EQ(row.expected, found) << row.what;
    }

    SetCurrentDirectory(m_Folder.c_str());
    SortedPathSet relative;
    EXPECT_TRUE(EnumerateDirectoryFlat("list", relative, kEnumerateRelativeToCurrentDirectory));
    std::vector<std::string> found;
    for (const core::string& path : relative)
        found.push_back(path.c_str());
    // Only the current directory is cut off, not the listed one: the result is "list/a" and not
    // "a".
    EXPECT_EQ((std::vector<std::string>{"list/a", "list/sub"}), found);
}

TEST_F(FileUtilitiesTest, FileReadsAndWritesAtItsPosition)
{
    File file;
    EXPECT_FALSE(file.IsOpen());
    EXPECT_TRUE(file.Close()) << "closing a file never opened is quiet";

    ASSERT_TRUE(file.Open(At("f").c_str(), FileWrite));
    EXPECT_TRUE(file.Write("hello ", 6));
    EXPECT_TRUE(file.Write("world", 5));
    // 6 bytes and then 5 were written, each write starting where the last one ended.
    EXPECT_EQ(11u, file.GetPosition());
    EXPECT_TRUE(file.Close());
    EXPECT_EQ(0u, file.GetPosition());

    ASSERT_TRUE(file.Open(At("f").c_str(), FileAppend));
    // Append starts at the existing end, 11, so the extra byte makes the length 12 below.
    EXPECT_EQ(11u, file.GetPosition());
    EXPECT_TRUE(file.Write("!", 1));
    file.Close();

    ASSERT_TRUE(file.Open(At("f").c_str(), FileRead));
    EXPECT_EQ(12u, file.GetFileLength());
    char buffer[16] = {};
    EXPECT_EQ(5u, file.Read(buffer, 5));
    EXPECT_EQ("hello", std::string(buffer, 5));
    EXPECT_EQ(5u, file.Read(buffer, 5)) << "the plain read goes on where the last one stopped";
    EXPECT_EQ(" worl", std::string(buffer, 5));
    // A read with an explicit position also moves the file's own position: 6 + 2 = 8, where the
    // next plain read starts.
    EXPECT_EQ(2u, file.Read(6, buffer, 2));
    EXPECT_EQ("wo", std::string(buffer, 2));
    EXPECT_EQ(8u, file.GetPosition());
    EXPECT_EQ(4u, file.Read(buffer, 16)) << "a read past the end stops there";
    EXPECT_FALSE(file.Write("x", 1)) << "read-only";

    // The object still has "f" open here. The failed open drops that file as well, so the calls
    // below answer 0.
    EXPECT_FALSE(file.Open(At("missing").c_str(), FileRead));
    EXPECT_FALSE(file.IsOpen()) << "a failed open leaves the file closed";
    EXPECT_EQ(0u, file.Read(buffer, 4));
    EXPECT_EQ(0u, file.GetFileLength());
}

TEST_F(FileUtilitiesTest, OpenWithRetryWaitsForAFileThatAppearsLate)
{
    const std::string path = At("late");
    // The file appears only after 300 ms, so an open that succeeds must have waited for it.
    std::thread writer(
        [this]()
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            WriteFile("late", "ready");
        });
    File file;
    const bool opened = file.Open(path.c_str(), FileRead, File::kRetryOnOpenFail);
    // Joined before the assertion: ASSERT_TRUE returns from the test on failure, and destroying a
    // thread that is still joinable ends the process.
    writer.join();
    ASSERT_TRUE(opened);
    char buffer[8] = {};
    EXPECT_EQ(5u, file.Read(buffer, sizeof(buffer)));

    File once;
    EXPECT_FALSE(once.Open(At("never").c_str(), FileRead)) << "without the flag there is one attempt";
}

TEST(FileUtilities, ClipboardTextIsKeptForTheProcess)
{
    SetSystemCopyBuffer("copied text");
    EXPECT_STREQ("copied text", GetSystemCopyBuffer().c_str());
    // Null clears the text; reading it back gives an empty string.
    SetSystemCopyBuffer(nullptr);
    EXPECT_STREQ("", GetSystemCopyBuffer().c_str());
}
} // namespace
