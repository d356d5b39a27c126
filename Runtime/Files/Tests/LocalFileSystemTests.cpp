/*
 * Checks the POSIX disk handler, partly by direct calls and partly through FileAccessor and
 * FileSystemEntry, which reach it through the resolver that TestFileHandlers installs. Each test
 * works in a fresh temporary directory whose path, m_Root, is put before the names it uses. Where
 * kinds of failure matter, a test looks at the entry's last error as well as the returned bool.
 * Two tests change process-wide state such as HOME and put it back themselves, since the fixture
 * does not.
 */
#include "Runtime/Files/LocalFileSystemHandler.h"

#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/UserFolders.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/Tests/FileTestSupport.h"

#include <gtest/gtest.h>

#include <sys/file.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{
class LocalFileSystemTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_TempDirectory.Create("files"));
        m_Root = m_TempDirectory.Path();
    }

    LocalFileSystemPosix& Local() { return m_Handlers.Local(); }
    std::string PathOf(const char* name) const { return m_Root + "/" + name; }

    void WriteFile(const char* name, const std::string& contents)
    {
        FileAccessor writer;
        // These assertions leave only the helper; a test that calls it goes on after a failure.
        ASSERT_TRUE(writer.Open(PathOf(name).c_str(), FileWrite));
        ASSERT_TRUE(writer.Write(contents.size(), contents.data()));
        ASSERT_TRUE(writer.Close());
    }
    std::string ReadFile(const char* name)
    {
        FileAccessor reader;
        // A marker instead of an empty string, so a file that cannot be opened is not mistaken for
        // an empty one.
        if (!reader.Open(PathOf(name).c_str(), FileRead))
            return "<missing>";
        std::string contents(reader.Size(), '\0');
        uint64_t count = 0;
        reader.ReadAt(0, contents.size(), &contents[0], &count);
        // Cut to the count really read, so a short read shows up as a shorter string.
        contents.resize(count);
        return contents;
    }
    std::vector<std::string> List(const char* name, bool recursive, int flags)
    {
        FileSystemEntry directory(PathOf(name).c_str());
        FileEntryInfoList listing(kMemDynamicArray);
        EXPECT_TRUE(Local().Enumerate(directory, listing, recursive, nullptr, flags));
        std::vector<std::string> names;
        // Drops the root and the slash after it: with root "/t/r", "/t/r/cache.tmp" becomes
        // "cache.tmp".
        for (size_t i = 0; i < listing.size(); ++i)
            names.push_back(listing[i].path + m_Root.size() + 1);
        // The disk gives entries in no fixed order. Sorting is by byte value, so expected lists
        // run from "." through capitals to small letters: ".git", "CACHE.TMP", "CVS", "cache.tmp".
        std::sort(names.begin(), names.end());
        return names;
    }

    // Declared first, so it is destroyed last: the handlers stay installed until the other members
    // are gone.
    TestFileHandlers m_Handlers;
    ScopedTempDirectory m_TempDirectory;
    std::string m_Root;
};
} // namespace

TEST_F(LocalFileSystemTest, WrittenBytesReadBackAndTheEndIsReportedAsTheModesSay)
{
    WriteFile("data.bin", "0123456789");
    FileAccessor reader;
    ASSERT_TRUE(reader.Open(PathOf("data.bin").c_str(), FileRead));
    EXPECT_EQ(10u, reader.Size());

    char buffer[16];
    uint64_t count = 0;
    // A short read counts as success while it delivers something: 16 bytes asked, 10 given. Only
    // the next read, which gets none, answers false.
    EXPECT_TRUE(reader.Read(16, buffer, &count));
    EXPECT_EQ(10u, count);
    EXPECT_EQ(0, std::memcmp("0123456789", buffer, 10));
    // At the end Read answers false, but the reason is no error.
    EXPECT_FALSE(reader.Read(1, buffer, &count));
    EXPECT_EQ(0u, count);
    EXPECT_EQ(FileErrorNone, reader.GetEntry().GetLastError());
    // ReadAt past the end is a successful empty read.
    EXPECT_TRUE(reader.ReadAt(100, 4, buffer, &count));
    EXPECT_EQ(0u, count);
    EXPECT_TRUE(reader.Seek(3, kFileSeekBegin));
    EXPECT_EQ(3u, reader.Position());

    // Writing through a read-only open fails with the file error.
    EXPECT_FALSE(reader.Write(1, "x", &count));
    EXPECT_EQ(FileErrorUnknown, reader.GetEntry().GetLastError());
    EXPECT_TRUE(reader.Close());
    // Closing clears the error that the refused write left on the entry.
    EXPECT_EQ(FileErrorNone, reader.GetEntry().GetLastError());
    EXPECT_EQ("0123456789", ReadFile("data.bin"));
}

TEST_F(LocalFileSystemTest, OpenModesCreateTruncateAppendOrRefuse)
{
    FileAccessor missing;
    EXPECT_FALSE(missing.Open(PathOf("missing.bin").c_str(), FileRead));
    EXPECT_EQ(FileErrorNotFound, missing.GetEntry().GetLastError());

    FileAccessor readWrite;
    // Read-write creates the file when it is absent, where the plain read open above refuses.
    ASSERT_TRUE(readWrite.Open(PathOf("created.bin").c_str(), FileReadWrite));
    EXPECT_TRUE(readWrite.Write(3, "abc"));
    char buffer[4] = {};
    uint64_t count = 0;
    EXPECT_TRUE(readWrite.ReadAt(0, 3, buffer, &count)); // switching from writing to reading
    EXPECT_EQ(3u, count);
    // The positioned read ended at offset 3, so "de" lands behind "abc" and not over it.
    EXPECT_TRUE(readWrite.Write(2, "de")); // and back
    EXPECT_TRUE(readWrite.Close());
    EXPECT_EQ("abcde", ReadFile("created.bin"));

    FileAccessor append;
    ASSERT_TRUE(append.Open(PathOf("created.bin").c_str(), FileAppend));
    // Append opens at the end of the 5 bytes already there.
    EXPECT_EQ(5u, append.Position());
    EXPECT_TRUE(append.Write(1, "f"));
    EXPECT_TRUE(append.Close());
    EXPECT_EQ("abcdef", ReadFile("created.bin"));

    // Opening for writing truncates: of the six old bytes none remains behind the "z".
    WriteFile("created.bin", "z");
    EXPECT_EQ("z", ReadFile("created.bin"));

    FileAccessor badMode;
    // The file exists, so the refusal can only come from the mode value, and it is reported as
    // unknown and not as not found.
    EXPECT_FALSE(badMode.Open(PathOf("created.bin").c_str(), static_cast<FileOpenMode>(7)));
    EXPECT_EQ(FileErrorUnknown, badMode.GetEntry().GetLastError());

    FileAccessor denied;
    // Write mode creates a file but not its parent directories, so the missing directory is
    // reported as not found.
    EXPECT_FALSE(denied.Open(PathOf("no-such-dir/file").c_str(), FileWrite));
    EXPECT_EQ(FileErrorNotFound, denied.GetEntry().GetLastError());
}

TEST_F(LocalFileSystemTest, AbsolutePathsExpandOnlyTheUsersOwnHome)
{
    const char* previousHome = getenv("HOME");
    // Copied before setenv, because the text that getenv points to may change or vanish once the
    // variable is set. Later the pointer only tells whether HOME was set at all.
    const std::string savedHome = previousHome != nullptr ? previousHome : "";
    setenv("HOME", "/home/tester", 1);
    SetCurrentDirectoryProvider([] { return core::string("/work/data"); });
    // Built after HOME and the provider are in place, so the expected paths hold whether the
    // handler reads them now or on each call.
    LocalFileSystemPosix* handler = VIREL_NEW(LocalFileSystemPosix, kMemFile)(kMemFile);

    struct Case
    {
        const char* path;
        const char* absolute;
    };
    // "~" is expanded only when it stands alone or before a slash. "~bob/x" names another user's
    // home, so it is treated as an ordinary relative name and goes below the current directory.
    const Case cases[] = {
        {"~", "/home/tester"},       {"~/x", "/home/tester/x"},  {"~bob/x", "/work/data/~bob/x"},
        {"data", "/work/data/data"}, {"/abs/path", "/abs/path"},
    };
    for (const Case& c : cases)
        EXPECT_STREQ(c.absolute, handler->ToAbsolutePath(c.path).c_str()) << c.path;

    handler->Release();
    // The provider and HOME belong to the whole process. The checks above do not return early, so
    // this restoring code is reached even when one of them fails.
    SetCurrentDirectoryProvider(nullptr);
    // A variable that was unset has to be unset again; an empty HOME would be a different state.
    if (previousHome != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
}

TEST_F(LocalFileSystemTest, ParentDirectoryAndLastComponent)
{
    struct Case
    {
        const char* path;
        bool found;
        const char* parent;
    };
    // "/x" has a parent, the empty string, while "x" has no separator and so none. Trailing
    // slashes go first: "a/b///" is taken as "a/b", giving "a". Backslashes count as separators
    // and come back as slashes.
    const Case cases[] = {
        {"/x", true, ""}, {"x", false, ""}, {"a/b///", true, "a"}, {"a\\b\\c", true, "a/b"}, {"/a/b", true, "/a"},
    };
    for (const Case& c : cases)
    {
        core::string parent;
        EXPECT_EQ(c.found, Local().GetParentDirectory(c.path, parent)) << c.path;
        // The output is compared only on success; what it holds after a false answer is not part
        // of the check.
        if (c.found)
        {
            EXPECT_STREQ(c.parent, parent.c_str()) << c.path;
        }
    }
    EXPECT_STREQ("c", Local().GetLastPathComponent("a/b/c"));
    EXPECT_STREQ("c", Local().GetLastPathComponent("a\\b\\c"));
    EXPECT_STREQ("plain", Local().GetLastPathComponent("plain"));
}

TEST_F(LocalFileSystemTest, EnumerateAppliesFiltersAndDoesNotFollowLinksOutOfTheTree)
{
    // A file and a directory whose names differ only in case, which needs a case-sensitive disk.
    // The pair shows that the temporary-file filter ignores case and applies to files but not to
    // directories.
    WriteFile("CACHE.TMP", "");
    FileSystemEntry cacheDir(PathOf("cache.tmp").c_str());
    ASSERT_TRUE(cacheDir.CreateDirectory());
    FileSystemEntry cvs(PathOf("CVS").c_str());
    ASSERT_TRUE(cvs.CreateDirectory());
    WriteFile(".git", "");
    WriteFile("notes~", "");
    WriteFile("cache.tmp/inner.txt", "x");
    // A link back to the root: entering it would recurse for ever.
    ASSERT_EQ(0, symlink(m_Root.c_str(), PathOf("loop").c_str()));

    // Without flags everything is listed, hidden names and the link included.
    EXPECT_EQ((std::vector<std::string>{".git", "CACHE.TMP", "CVS", "cache.tmp", "loop", "notes~"}),
              List("", false, 0));
    EXPECT_EQ((std::vector<std::string>{".git", "CVS", "cache.tmp", "loop", "notes~"}),
              List("", false, kFileListSkipTemporaryFiles));
    // This filter drops ".git", "CVS" and "notes~" but leaves both temporary names, so the two
    // filters are independent.
    EXPECT_EQ((std::vector<std::string>{"CACHE.TMP", "cache.tmp", "loop"}),
              List("", false, kFileListSkipDotCvsAndBackups));
    // The link appears once, as an entry of its own with nothing below it, while the real
    // directory is entered.
    EXPECT_EQ(
        (std::vector<std::string>{".git", "CACHE.TMP", "CVS", "cache.tmp", "cache.tmp/inner.txt", "loop", "notes~"}),
        List("", true, 0));

    FileSystemEntry loop(PathOf("loop").c_str());
    FileEntryInfoList listing(kMemDynamicArray);
    ASSERT_TRUE(Local().Enumerate(cacheDir, listing, false, nullptr, 0));
    ASSERT_EQ(1u, listing.size());
    EXPECT_FALSE(listing[0].isDirectory);
    EXPECT_FALSE(listing[0].isHidden);
    EXPECT_NE(0, listing[0].modified);
    // The directory query follows the link and the link query does not, so both are true for this
    // entry. A walk that asked only the first would enter the loop.
    EXPECT_TRUE(loop.IsDirectory());
    EXPECT_TRUE(Local().IsSymbolicLink(loop));

    FileSystemEntry missing(PathOf("missing").c_str());
    // A missing directory is a failure, not an empty listing.
    EXPECT_FALSE(Local().Enumerate(missing, listing, false, nullptr, 0));
}

TEST_F(LocalFileSystemTest, DeleteNeedsRecursionForAFullDirectoryAndLeavesLinkedTreesAlone)
{
    FileSystemEntry outside(PathOf("outside").c_str());
    ASSERT_TRUE(outside.CreateDirectory());
    WriteFile("outside/keep.txt", "keep");
    FileSystemEntry tree(PathOf("tree").c_str());
    ASSERT_TRUE(tree.CreateDirectory());
    FileSystemEntry sub(PathOf("tree/sub").c_str());
    ASSERT_TRUE(sub.CreateDirectory());
    WriteFile("tree/sub/file.txt", "x");
    // The link leads to a full directory outside the tree. A recursive delete has to remove the
    // link itself and never go through it.
    ASSERT_EQ(0, symlink(PathOf("outside").c_str(), PathOf("tree/link").c_str()));

    // Without recursion a directory that still has entries is refused and stays.
    EXPECT_FALSE(tree.Delete(false));
    EXPECT_TRUE(tree.Exists());
    EXPECT_TRUE(tree.Delete(true));
    EXPECT_FALSE(tree.Exists());
    EXPECT_EQ("keep", ReadFile("outside/keep.txt"));

    FileSystemEntry missing(PathOf("missing").c_str());
    EXPECT_FALSE(missing.Delete(false));
}

TEST_F(LocalFileSystemTest, CopyMovesAllBytesInChunksAndNeverOntoItself)
{
    std::string big(150000, '\0');
    // The letters repeat every 26 bytes, which no power-of-two chunk size is a multiple of, so a
    // lost or repeated chunk of such a size would change the text and not only its length.
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    WriteFile("big.bin", big);
    WriteFile("empty.bin", "");

    FileSystemEntry source(PathOf("big.bin").c_str());
    FileSystemEntry destination(PathOf("copy.bin").c_str());
    EXPECT_TRUE(Local().Copy(source, destination));
    EXPECT_EQ(big, ReadFile("copy.bin"));

    FileSystemEntry emptySource(PathOf("empty.bin").c_str());
    FileSystemEntry emptyCopy(PathOf("empty-copy.bin").c_str());
    EXPECT_TRUE(Local().Copy(emptySource, emptyCopy));
    // A source with no bytes must still produce a destination file.
    EXPECT_TRUE(emptyCopy.Exists());
    EXPECT_EQ(0u, emptyCopy.Size());

    // The destination's truncation would otherwise wipe the source.
    FileSystemEntry same(PathOf("./big.bin").c_str());
    // The two names differ as text but mean the same file, so comparing the path strings would not
    // be enough to catch this.
    EXPECT_FALSE(Local().Copy(source, same));
    EXPECT_EQ(big, ReadFile("big.bin"));

    FileSystemEntry missing(PathOf("missing.bin").c_str());
    // The destination already holds the first copy. It survives, so a source that cannot be opened
    // must be noticed before the destination is truncated.
    EXPECT_FALSE(Local().Copy(missing, destination));
    EXPECT_EQ(big, ReadFile("copy.bin"));
}

TEST_F(LocalFileSystemTest, MoveRenamesAndReportsTheSourcesError)
{
    WriteFile("from.txt", "moved");
    FileSystemEntry from(PathOf("from.txt").c_str());
    FileSystemEntry to(PathOf("to.txt").c_str());
    EXPECT_TRUE(Local().Move(from, to));
    EXPECT_FALSE(from.Exists());
    EXPECT_EQ("moved", ReadFile("to.txt"));

    // The source is gone after the first move, and the error is left on the source entry, where
    // the caller looks for it.
    EXPECT_FALSE(Local().Move(from, to));
    EXPECT_EQ(FileErrorNotFound, from.GetLastError());
}

TEST_F(LocalFileSystemTest, LockIsSeenByOtherEntriesAndServesReadsThroughTheAccessor)
{
    WriteFile("locked.bin", "payload");
    // Separate entries for one path, each reaching the file on its own, so a lock taken through
    // one can be seen from the other.
    FileSystemEntry holder(PathOf("locked.bin").c_str());
    FileSystemEntry observer(PathOf("locked.bin").c_str());
    FileSystemEntry directory(m_Root.c_str());
    EXPECT_FALSE(observer.IsLocked());

    FileAccessor accessor;
    ASSERT_TRUE(holder.Lock(kFileLockExclusive, &accessor));
    EXPECT_EQ(nullptr, holder.GetOpenHandle()); // the accessor took the stream over
    EXPECT_TRUE(observer.IsLocked());
    // A directory counts as locked when a file inside it is.
    EXPECT_TRUE(directory.IsLocked());
    char buffer[8] = {};
    uint64_t count = 0;
    // The read goes through the accessor's entry, since that entry now has the stream that holds
    // the lock.
    EXPECT_TRUE(accessor.GetEntry().GetAccessorHandler()->ReadAt(accessor.GetEntry(), 0, 7, buffer, &count));
    EXPECT_EQ(0, std::memcmp("payload", buffer, 7));

    // A second exclusive lock fails and leaves the second entry closed.
    FileSystemEntry rival(PathOf("locked.bin").c_str());
    EXPECT_FALSE(rival.Lock(kFileLockExclusive));
    EXPECT_EQ(nullptr, rival.GetOpenHandle());

    // Unlocking also has to go through the accessor's entry; the holder gave its stream away and
    // has nothing left to unlock.
    EXPECT_TRUE(accessor.GetEntry().Lock(kFileUnlock));
    EXPECT_FALSE(observer.IsLocked());
    EXPECT_FALSE(rival.Lock(kFileUnlock)); // nothing to unlock
    EXPECT_FALSE(rival.Lock(static_cast<FileLockOperation>(5)));

    FileSystemEntry missing(PathOf("missing.bin").c_str());
    // A file that does not exist is simply not locked.
    EXPECT_FALSE(missing.IsLocked());
}

TEST_F(LocalFileSystemTest, MetadataQueries)
{
    WriteFile("meta.txt", "abc");
    FileSystemEntry file(PathOf("meta.txt").c_str());
    EXPECT_TRUE(file.Exists());
    EXPECT_FALSE(file.IsDirectory());
    EXPECT_FALSE(Local().CreateFile(file)); // exists already
    EXPECT_EQ(3u, file.Size());
    // The time is in ticks whose value at the Unix epoch is a constant above zero, so being
    // greater than it shows the offset was added to the disk's time.
    EXPECT_GT(Local().GetLastModified(file), kDateTimeTicksAtUnixEpoch);

    EXPECT_TRUE(Local().SetReadOnly(file, true));
    EXPECT_TRUE(Local().IsReadOnly(file));
    // Cleared again before the read-write open below, which a read-only file would normally
    // refuse.
    EXPECT_TRUE(Local().SetReadOnly(file, false));
    EXPECT_FALSE(Local().IsReadOnly(file));

    FileAccessor writer;
    ASSERT_TRUE(writer.Open(file, FileReadWrite));
    // Lengthens the file from 3 to 10 bytes without writing any.
    EXPECT_TRUE(writer.SetLength(10));
    EXPECT_EQ(10u, writer.Size());
    EXPECT_TRUE(writer.Close());
    EXPECT_TRUE(Local().Touch(file));

    FileSystemEntry real;
    EXPECT_TRUE(Local().GetRealPath(PathOf("./meta.txt").c_str(), real));
    EXPECT_STREQ(PathOf("meta.txt").c_str(), real.GetPath());

    FileSystemEntry missing(PathOf("missing").c_str());
    // Queries on a missing file fall back to zero or false. A size of 0 therefore does not mean
    // the file exists: it is the same before and after CreateFile below.
    EXPECT_EQ(0u, missing.Size());
    EXPECT_EQ(0, Local().GetLastModified(missing));
    EXPECT_FALSE(Local().IsReadOnly(missing));
    EXPECT_TRUE(Local().CreateFile(missing));
    EXPECT_EQ(0u, missing.Size());

    EXPECT_STREQ("Shared", GetSharedFolder().c_str());
    uint64_t space = 0;
    EXPECT_TRUE(Local().GetAvailableDiskSpace(m_Root.c_str(), space));
    EXPECT_GT(space, 0u);
}

// The file system and the preferences store must agree on the folder, the XDG override included.
TEST_F(LocalFileSystemTest, UserConfigAndCachesFoldersAreMadeUnderHomeOrXdgConfigHome)
{
    const char* previousHome = getenv("HOME");
    // Both values are copied before the first setenv, which may invalidate the text from getenv.
    const std::string savedHome = previousHome != nullptr ? previousHome : "";
    const char* previousXdg = getenv("XDG_CONFIG_HOME");
    const std::string savedXdg = previousXdg != nullptr ? previousXdg : "";
    FileSystemEntry config(PathOf(".config").c_str());
    ASSERT_TRUE(config.CreateDirectory());
    setenv("HOME", m_Root.c_str(), 1);
    // Without the override the folder is derived from HOME, which is now the temporary root, so
    // the user's real settings are not touched.
    unsetenv("XDG_CONFIG_HOME");

    EXPECT_EQ(PathOf(".config/virel3d"), Local().GetUserConfigFolder().c_str());
    EXPECT_EQ(PathOf(".config/virel3d/Caches"), Local().GetCachesFolder().c_str());
    FileSystemEntry caches(PathOf(".config/virel3d/Caches").c_str());
    // Asking for the folder also makes it on disk; the test itself created only ".config".
    EXPECT_TRUE(caches.DirectoryExists());
    EXPECT_STREQ("Data/Managed", Local().GetManagedFolder().c_str());

    FileSystemEntry xdg(PathOf("xdg").c_str());
    ASSERT_TRUE(xdg.CreateDirectory());
    // The override replaces HOME and ".config" together: the product folder sits directly below
    // it.
    setenv("XDG_CONFIG_HOME", PathOf("xdg").c_str(), 1);
    EXPECT_EQ(PathOf("xdg/virel3d"), Local().GetUserConfigFolder().c_str());
    // The leading "::" picks the free function from UserFolders.h, to be compared with the
    // handler's method of the same name.
    EXPECT_EQ(::GetUserConfigFolder(), Local().GetUserConfigFolder());
    FileSystemEntry xdgConfig(PathOf("xdg/virel3d").c_str());
    EXPECT_TRUE(xdgConfig.DirectoryExists());

    if (previousHome != nullptr)
        setenv("HOME", savedHome.c_str(), 1);
    else
        unsetenv("HOME");
    if (previousXdg != nullptr)
        setenv("XDG_CONFIG_HOME", savedXdg.c_str(), 1);
    else
        unsetenv("XDG_CONFIG_HOME");
}
