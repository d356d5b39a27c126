/*
 * Lays out small cache folders on disk under a fresh temporary directory, then checks what
 * CachingManager, its Cache objects and the info-file functions make of them. Most tests follow
 * one path: write items, links or lock files first, construct a manager on the root, call Reset,
 * and wait for the index before looking at the disk or at the index. That order matters because
 * indexing is the step that picks up existing items and removes expired ones. Locks taken by a
 * test stay held in the fixture until TearDown. The last two tests feed info text straight to the
 * readers and compare the results with tables.
 */
#include "Runtime/Player/CachingManager.h"

#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileUtilities.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/file.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

namespace
{
const int64_t kDay = 24 * 60 * 60;

// Each test gets its own library folder, with the cache root one level below it. SetUp only names
// the root; it comes into being when a test writes below it or the code under test creates it. The
// level between leaves room for files outside the root that must survive.
class CachingManagerTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // mkdtemp replaces the X characters in place, so the pattern has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/virel-cache-test-XXXXXX";
        ASSERT_NE(nullptr, mkdtemp(pattern));
        m_Library = pattern;
        m_Root = m_Library + "/VirelCache";
    }
    void TearDown() override
    {
        // Closing a descriptor gives up its flock, so no lock outlives the test that took it.
        for (int fd : m_Locks)
            close(fd);
        DeletePath(m_Library.c_str());
    }

    std::string Path(const std::string& relative) const { return m_Root + "/" + relative; }

    void WriteFile(const std::string& path, size_t size)
    {
        // Everything before the last slash is created as the folder, so the path must contain a
        // slash. A failed ASSERT here leaves only this helper; the calling test goes on.
        ASSERT_TRUE(CreateDirectoryRecursive(path.substr(0, path.rfind('/')).c_str()));
        FILE* file = std::fopen(path.c_str(), "wb");
        ASSERT_NE(nullptr, file);
        const std::string bytes(size, 'x');
        std::fwrite(bytes.data(), 1, bytes.size(), file);
        std::fclose(file);
    }
    void WriteText(const std::string& path, const std::string& text)
    {
        // The empty write is there to create the parent folders; the second open then truncates
        // the file and fills it with the text.
        WriteFile(path, 0);
        FILE* file = std::fopen(path.c_str(), "wb");
        std::fwrite(text.data(), 1, text.size(), file);
        std::fclose(file);
    }
    // An item of the cache with one data file and, when time is not 0, an info file.
    void MakeItem(const std::string& cache, const std::string& item, size_t size, int64_t time)
    {
        WriteFile(Path(cache + "/" + item + "/data.bin"), size);
        // With time 0 the item gets no info file at all, which is a different case from an info
        // file holding an old time.
        if (time != 0)
        {
            dynamic_array<core::string> files;
            files.push_back(core::string("data.bin"));
            ASSERT_TRUE(WriteItemInfo(core::string(Path(cache + "/" + item).c_str()), files, time));
        }
    }
    void Lock(const std::string& path)
    {
        // flock belongs to the open file description, so a separate open of the same file
        // conflicts with this lock even inside the same process. The descriptor must therefore
        // stay open for as long as the item should count as in use.
        const int fd = open(path.c_str(), O_RDONLY);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(0, flock(fd, LOCK_EX));
        m_Locks.push_back(fd);
    }
    // Returns the last path components in index order, so comparing the whole vector checks the
    // order as well as the contents.
    static std::vector<std::string> IndexedNames(Cache& cache)
    {
        std::vector<std::string> names;
        for (const Cache::Item& item : cache.GetIndex())
            names.push_back(LastPathComponent(item.path).c_str());
        return names;
    }
    Cache* Open(CachingManager& manager, const char* name, int64_t maximum)
    {
        Cache* cache = manager.AddCache(core::string(name), maximum);
        // Sizes, order and deletions are only settled once indexing has finished, so no test
        // should look at the cache before this wait.
        cache->WaitForIndex();
        return cache;
    }

    std::string m_Library;
    std::string m_Root;
    std::vector<int> m_Locks;
};

TEST_F(CachingManagerTest, ResetOpensTheSharedCacheAndWritesItsInfo)
{
    CachingManager manager{core::string(m_Root.c_str())};
    manager.Reset();
    ASSERT_TRUE(manager.IsEnabled());
    Cache* shared = manager.GetCurrentCache();
    ASSERT_NE(nullptr, shared);
    EXPECT_STREQ("Shared", shared->GetName().c_str());
    EXPECT_EQ(Cache::kUnlimitedBytes, shared->GetMaximumBytes());
    shared->WaitForIndex();
    EXPECT_TRUE(shared->IsIndexComplete());

    const core::string item = shared->GetItemFolder(core::string("textures/lane"), true);
    EXPECT_STREQ(Path("Shared/textures/lane").c_str(), item.c_str());
    EXPECT_TRUE(DirectoryExists(item.c_str()));
    EXPECT_TRUE(shared->WriteInfo());
    int64_t expiration = 0;
    // Starting at -1 makes the later check for 0 meaningful: the value must have been read from
    // the file and not left as it was.
    int64_t oldest = -1;
    ASSERT_TRUE(ReadCacheInfo(shared->GetFolder(), expiration, &oldest));
    EXPECT_EQ(shared->GetExpiration(), expiration);
    EXPECT_EQ(0, oldest);
    EXPECT_STREQ(Path("Named").c_str(), manager.GetCacheFolder(core::string("Named"), false).c_str());
    EXPECT_STREQ(m_Root.c_str(), manager.GetCacheFolder(core::string(), false).c_str());
    // Names that would leave their folder give nothing.
    EXPECT_TRUE(shared->GetItemFolder(core::string("../escape"), true).empty());
    EXPECT_TRUE(shared->GetItemFolder(core::string("/etc"), false).empty());
    // The path steps down once and up twice, so it ends beside the root even though it begins with
    // an ordinary name.
    EXPECT_TRUE(manager.GetCacheFolder(core::string("a/../../b"), true).empty());
    EXPECT_FALSE(DirectoryExists((m_Library + "/escape").c_str()));
}

TEST_F(CachingManagerTest, IndexingDeletesExpiredItemsAndOrdersByLastUse)
{
    const int64_t now = GetCacheTimeNow();
    // The ages bracket the default expiration: 151 days is deleted while 100 days is kept. The
    // item without an info file is kept too, although it sorts as the oldest.
    MakeItem("Shared", "expired", 10, now - 151 * kDay);
    MakeItem("Shared", "recent", 20, now - 1 * kDay);
    MakeItem("Shared", "older", 30, now - 100 * kDay);
    MakeItem("Shared", "noinfo", 40, 0);
    CachingManager manager{core::string(m_Root.c_str())};
    manager.Reset();
    Cache* shared = manager.GetCurrentCache();
    shared->WaitForIndex();
    EXPECT_FALSE(DirectoryExists(Path("Shared/expired").c_str()));
    EXPECT_TRUE(DirectoryExists(Path("Shared/noinfo").c_str()));
    EXPECT_EQ((std::vector<std::string>{"noinfo", "older", "recent"}), IndexedNames(*shared));
    // An item's size counts every file in its folder, its info file too.
    const int64_t infoBytes = static_cast<int64_t>(GetFileLength(Path("Shared/recent/__info").c_str()) +
                                                   GetFileLength(Path("Shared/older/__info").c_str()));
    // The 90 is 20 + 30 + 40 from the surviving data files; the 10 bytes of the expired item are
    // no longer counted.
    EXPECT_EQ(90 + infoBytes, shared->GetBytesUsed());

    // Touching gives the item the newest time, so it moves from the front of the index, where
    // eviction begins, to the back.
    shared->TouchItem(core::string(Path("Shared/noinfo").c_str()), now);
    EXPECT_EQ((std::vector<std::string>{"older", "recent", "noinfo"}), IndexedNames(*shared));
    // A path that is not in the index is ignored and adds no entry, so the count stays at 3.
    shared->TouchItem(core::string("not indexed"), now);
    EXPECT_EQ(3u, shared->GetIndex().size());
}

TEST_F(CachingManagerTest, EvictionDeletesLeastRecentlyUsedFirstAndSkipsLockedItems)
{
    // Without info files both were last used at time 0 and keep their indexing (path) order.
    MakeItem("Small", "a-old", 60, 0);
    MakeItem("Small", "b-new", 50, 0);
    CachingManager manager{core::string(m_Root.c_str())};
    manager.Reset();
    Cache* small = Open(manager, "Small", 100);
    // The cache holds 60 + 50 = 110 bytes against a maximum of 100. Indexing alone does not evict;
    // that waits for a request for space.
    EXPECT_EQ(110, small->GetBytesUsed());
    // 110 + 30 is over 100, so the first item goes. Then 50 + 30 = 80 fits, and eviction must stop
    // before the second item.
    EXPECT_TRUE(small->EnsureSpace(30));
    EXPECT_FALSE(DirectoryExists(Path("Small/a-old").c_str()));
    EXPECT_TRUE(DirectoryExists(Path("Small/b-new").c_str()));
    EXPECT_EQ(50, small->GetBytesUsed());

    // Only a locked item remains: it stays, and the room cannot be made.
    Lock(Path("Small/b-new/data.bin"));
    // 50 + 80 = 130 exceeds 100, so only deleting the locked item could make room. The failed call
    // must also leave the used bytes at 50.
    EXPECT_FALSE(small->EnsureSpace(80));
    EXPECT_TRUE(DirectoryExists(Path("Small/b-new").c_str()));
    EXPECT_EQ(50, small->GetBytesUsed());
}

TEST_F(CachingManagerTest, EvictionRemovesLinksWithoutFollowingThem)
{
    const std::string outside = m_Library + "/outside";
    WriteFile(outside + "/precious.bin", 8);
    MakeItem("Links", "item", 60, GetCacheTimeNow() - kDay);
    // The links can only be made after MakeItem, which creates the folders that hold them.
    ASSERT_EQ(0, symlink(outside.c_str(), Path("Links/item/link").c_str()));
    ASSERT_EQ(0, symlink(outside.c_str(), Path("Links/linked-item").c_str()));
    CachingManager manager{core::string(m_Root.c_str())};
    manager.Reset();
    Cache* links = Open(manager, "Links", 10);
    // The linked item folder is not indexed; the real one is, and is deleted with its link.
    EXPECT_EQ((std::vector<std::string>{"item"}), IndexedNames(*links));
    // Room for 10 bytes with a maximum of 10 means the cache must be emptied, which forces the
    // item holding the link to be deleted.
    EXPECT_TRUE(links->EnsureSpace(10));
    EXPECT_FALSE(DirectoryExists(Path("Links/item").c_str()));
    EXPECT_TRUE(FileExists((outside + "/precious.bin").c_str()));
}

TEST_F(CachingManagerTest, TemporaryDownloadsAreCleanedUnlessLocked)
{
    WriteFile(Path("Temp/abandoned/part.bin"), 4);
    WriteFile(Path("Temp/unlocked/__lock"), 0);
    WriteFile(Path("Temp/active/__lock"), 0);
    // The lock must be taken before the manager starts its cleanup. A lock file by itself protects
    // nothing, as the unlocked folder shows; the lock has to be held.
    Lock(Path("Temp/active/__lock"));
    CachingManager manager{core::string(m_Root.c_str())};
    manager.Reset();
    manager.GetCurrentCache()->WaitForIndex();
    EXPECT_FALSE(DirectoryExists(Path("Temp/abandoned").c_str()));
    EXPECT_FALSE(DirectoryExists(Path("Temp/unlocked").c_str()));
    EXPECT_TRUE(DirectoryExists(Path("Temp/active").c_str()));
}

TEST_F(CachingManagerTest, WithoutALibraryFolderTheCacheIsOffAndDeletesNothing)
{
    // The current directory would be the root: the data folder must not be touched.
    MakeItem("Shared", "victim", 10, GetCacheTimeNow() - 400 * kDay);
    WriteFile(Path("Temp/abandoned/part.bin"), 4);
    char previous[4096];
    ASSERT_NE(nullptr, getcwd(previous, sizeof(previous)));
    // With the root as the current directory, relative names such as Shared and Temp would resolve
    // to the folders just made, so a manager that treated its empty root as a path would delete
    // them.
    ASSERT_EQ(0, chdir(m_Root.c_str()));
    {
        // The inner scope destroys the manager and its caches while the current directory is still
        // the risky one, so their shutdown is covered too.
        CachingManager manager{core::string()};
        manager.Reset();
        EXPECT_FALSE(manager.IsEnabled());
        Cache* cache = manager.GetCurrentCache();
        cache->WaitForIndex();
        EXPECT_TRUE(cache->GetItemFolder(core::string("x"), true).empty());
        // AddCache still hands back a usable object when caching is off, so callers can wait on it
        // and ask for space; the requests simply fail.
        Cache* small = manager.AddCache(core::string("Shared"), 1);
        small->WaitForIndex();
        EXPECT_FALSE(small->EnsureSpace(5));
        EXPECT_TRUE(manager.GetCacheFolder(core::string("Shared"), true).empty());
    }
    // The old directory is restored before TearDown deletes the one the process stands in, and so
    // that later tests start where they expect.
    ASSERT_EQ(0, chdir(previous));
    EXPECT_TRUE(DirectoryExists(Path("Shared/victim").c_str()));
    EXPECT_TRUE(DirectoryExists(Path("Temp/abandoned").c_str()));
}

TEST_F(CachingManagerTest, ItemInfoFilesAreCheckedAsOutsideInput)
{
    const core::string item(Path("Shared/item").c_str());
    ASSERT_TRUE(CreateDirectoryRecursive(item.c_str()));
    // The text is -1, the time, a count and then that many names. The time column shows that a
    // valid time is still handed out when the count or names fail, while a bad first line leaves
    // it at 0. A negative count reads as no files, and a failed read gives no names at all, even
    // those before the bad one.
    const struct
    {
        const char* text;
        bool reads;
        int64_t time;
        size_t files;
    } cases[] = {
        {"-1\n1700000000\n2\na.bin\nb.bin\n", true, 1700000000, 2},
        {"-1\n5000000000\n0\n", true, 5000000000LL, 0}, // past 2038
        {"-1\n1700000000\n-3\n", true, 1700000000, 0},
        {"-1\n1700000000\n3\na.bin\n", false, 1700000000, 0}, // names missing
        {"-1\n1700000000\n2000000000\na.bin\n", false, 1700000000, 0},
        {"-1\n1700000000\n1\n../escape\n", false, 1700000000, 0},
        {"-1\n1700000000\n1\nsub/file\n", false, 1700000000, 0},
        {"-1\n1700000000\n1\n..\n", false, 1700000000, 0},
        {"-1\n1700000000\n", false, 1700000000, 0}, // no count
        {"5\n1700000000\n0\n", false, 0, 0},        // not the item format
        {"-1\n", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases)
    {
        WriteText(std::string(item.c_str()) + "/__info", c.text);
        int64_t time = 0;
        dynamic_array<core::string> files;
        ErrorLogCounter errors;
        EXPECT_EQ(c.reads, ReadItemInfo(item, time, &files)) << c.text;
        EXPECT_EQ(c.time, time) << c.text;
        EXPECT_EQ(c.files, files.size()) << c.text;
    }

    // Written names come back; a name that would leave the folder is not written.
    dynamic_array<core::string> names;
    names.push_back(core::string("one.tex"));
    names.push_back(core::string("two.tex"));
    // 4102444800 is above 2147483647, so a time squeezed through a signed 32-bit value would not
    // come back equal.
    ASSERT_TRUE(WriteItemInfo(item, names, 4102444800LL));
    int64_t time = 0;
    dynamic_array<core::string> read;
    ASSERT_TRUE(ReadItemInfo(item, time, &read));
    EXPECT_EQ(4102444800LL, time);
    ASSERT_EQ(2u, read.size());
    EXPECT_STREQ("two.tex", read[1].c_str());
    // The two good names do not help: one bad name refuses the whole write and logs exactly one
    // error.
    names.push_back(core::string("../x"));
    ErrorLogCounter errors;
    EXPECT_FALSE(WriteItemInfo(item, names, 1));
    EXPECT_EQ(1, errors.Count());
}

TEST_F(CachingManagerTest, CacheInfoFilesReadTheirLines)
{
    const core::string folder(Path("Shared").c_str());
    ASSERT_TRUE(CreateDirectoryRecursive(folder.c_str()));
    // The lines are the expiration, a count and the oldest time. An oldest of -1 means the reader
    // left the caller's value alone. The expiration alone is a valid file, but once a count is
    // present it must be positive and followed by a time.
    const struct
    {
        const char* text;
        bool reads;
        int64_t expiration;
        int64_t oldest;
    } cases[] = {
        {"1700000000\n1\n1600000000\n", true, 1700000000, 1600000000},
        {"4102444800\n1\n0\n", true, 4102444800LL, 0}, // a 64-bit time
        {"1700000000\n", true, 1700000000, -1},        // the expiration alone
        {"1700000000\n0\n1600000000\n", false, 1700000000, -1},
        {"1700000000\n-2\n1600000000\n", false, 1700000000, -1},
        {"1700000000\n1\n", false, 1700000000, -1},
        {"", false, 0, -1},
    };
    for (const auto& c : cases)
    {
        WriteText(std::string(folder.c_str()) + "/__info", c.text);
        int64_t expiration = 0;
        int64_t oldest = -1;
        EXPECT_EQ(c.reads, ReadCacheInfo(folder, expiration, &oldest)) << c.text;
        EXPECT_EQ(c.expiration, expiration) << c.text;
        EXPECT_EQ(c.oldest, oldest) << c.text;
    }
    // Opening the cache takes the expiration even from a file that fails after its first line.
    WriteText(std::string(folder.c_str()) + "/__info", "1234567\n0\n");
    // The manager is created after the file is written because the expiration is taken up when the
    // cache is opened.
    CachingManager manager{core::string(m_Root.c_str())};
    manager.Reset();
    EXPECT_EQ(1234567, manager.GetCurrentCache()->GetExpiration());
}
} // namespace
