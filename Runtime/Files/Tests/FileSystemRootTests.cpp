/*
 * Tests the global file system object that decides which handler serves a path. Mounted handlers
 * are asked first, newest before oldest, and a path none of them takes goes to the root. The root
 * is the local disk handler until a player data archive is installed; then it is a chain that
 * tries the archive before the disk. Mounts, entries and lookups hold counted references, so the
 * tests count destructions to check when a handler ends. The fixture creates the file system
 * before each test and destroys it afterwards, and the helpers read and write through accessors.
 */
#include "Runtime/Files/FileSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/ArchiveFileSystem.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystemEntry.h"
#include "Runtime/Files/LocalFileSystemHandler.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/Files/Testing/ArchiveTestWriter.h"

#include <gtest/gtest.h>

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace
{
// A memory handler under its own mount point that counts its destructions, so a test sees
// exactly when the last reference went.
class CountedHandler : public MemoryFileSystem
{
public:
    CountedHandler(const char* mountPoint, bool resolvesRelative = false)
        : MemoryFileSystem(kMemFile, mountPoint), m_ResolvesRelative(resolvesRelative)
    {
    }
    // The caller owns the reference made here and has to release it. Mounting adds a separate one,
    // which unmounting gives back.
    static CountedHandler* Make(const char* mountPoint, bool resolvesRelative = false)
    {
        return VIREL_NEW(CountedHandler, kMemFile)(mountPoint, resolvesRelative);
    }
    bool ResolvesRelativePaths() const override { return m_ResolvesRelative; }
    core::string ToAbsolutePath(const char* path) override
    {
        // The made-up prefix shows which handler produced a result: "levels/a" comes back as
        // "resolved:/levels/a".
        core::string absolute("resolved:/");
        absolute += path;
        return absolute;
    }
    // Atomic because a reader thread may drop the last reference. It is shared by all tests, so
    // the fixture sets it back to 0.
    static inline std::atomic<int> s_Destroyed{0};

protected:
    ~CountedHandler() override { ++s_Destroyed; }

private:
    bool m_ResolvesRelative;
};

// A failed ASSERT returns from this helper but not from the calling test, which goes on with its
// next statement.
void WriteThrough(FileSystemEntry& entry, const std::string& contents)
{
    FileAccessor file;
    ASSERT_TRUE(file.Open(entry, FileWrite)) << entry.GetPath();
    ASSERT_TRUE(file.Write(contents.size(), contents.data()));
    ASSERT_TRUE(file.Close());
}

// Failure to open gives a marker text, which keeps a missing file apart from an empty one.
std::string ReadThrough(const char* path)
{
    FileAccessor file;
    if (!file.Open(path, FileRead))
        return "<unopened>";
    std::string contents(static_cast<size_t>(file.Size()), '\0');
    uint64_t count = 0;
    file.ReadAt(0, contents.size(), &contents[0], &count);
    // Shrinks the text to what was really read, so a short read shows up as a wrong result instead
    // of trailing zeros.
    contents.resize(static_cast<size_t>(count));
    return contents;
}

class FileSystemRootTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        CreateFileSystem();
        CountedHandler::s_Destroyed = 0;
    }
    void TearDown() override { DestroyFileSystem(); }

    FileSystem& Fs() { return *GetFileSystem(); }

    // The handler an entry for the path is bound to.
    FileSystemHandler* OwnerOf(const char* path)
    {
        // The entry drops its reference on return, so the result is fit for comparison. It may be
        // dereferenced just while something else, such as a mount, keeps the handler alive.
        FileSystemEntry entry(path);
        return entry.GetFileSystemHandler();
    }
};

TEST_F(FileSystemRootTest, WithNothingMountedEveryPathBelongsToTheLocalHandler)
{
    // Without a matching mount even a path with a scheme-like prefix, or an empty one, falls
    // through to the local handler.
    for (const char* path : {"/data/level1", "relative/file.txt", "mem:/not-mounted", ""})
    {
        FileSystemHandler* found = Fs().FindHandler(path);
        EXPECT_EQ(&Fs().GetLocalHandler(), found) << path;
        // FindHandler hands out a counted reference, so each lookup needs its own Release.
        found->Release();
        EXPECT_EQ(&Fs().GetLocalHandler(), OwnerOf(path)) << path;
    }
    EXPECT_EQ(nullptr, Fs().GetArchiveHandler());
}

TEST_F(FileSystemRootTest, MountedHandlersAreAskedNewestFirst)
{
    // Two handlers share one mount point, so the order of mounting alone decides between them. The
    // third is mounted in between to show that an unrelated handler does not disturb this.
    CountedHandler* older = CountedHandler::Make("pak:/");
    CountedHandler* newer = CountedHandler::Make("pak:/");
    CountedHandler* other = CountedHandler::Make("res:/");
    ASSERT_TRUE(Fs().Mount(older));
    ASSERT_TRUE(Fs().Mount(other));
    ASSERT_TRUE(Fs().Mount(newer));

    EXPECT_EQ(newer, OwnerOf("pak:/a.bin"));
    EXPECT_EQ(other, OwnerOf("res:/a.bin"));
    // The leading slash means the path no longer begins with the mount point, so no mounted
    // handler takes it.
    EXPECT_EQ(&Fs().GetLocalHandler(), OwnerOf("/pak:/a.bin"));

    EXPECT_FALSE(Fs().Mount(newer)) << "a handler is in the list once";
    EXPECT_FALSE(Fs().Mount(nullptr));
    EXPECT_TRUE(Fs().Unmount(newer));
    EXPECT_FALSE(Fs().Unmount(newer));
    // With the newer handler gone, the older one under the same mount point becomes reachable
    // again.
    EXPECT_EQ(older, OwnerOf("pak:/a.bin"));

    EXPECT_TRUE(Fs().Unmount(older));
    EXPECT_TRUE(Fs().Unmount(other));
    // Unmounting gave back the references of the list; those from creation are still held, and
    // releasing them ends all three handlers.
    for (CountedHandler* handler : {older, newer, other})
        handler->Release();
    EXPECT_EQ(3, CountedHandler::s_Destroyed.load());
}

TEST_F(FileSystemRootTest, UnmountedHandlerLivesUntilTheLastEntryUsingItIsGone)
{
    CountedHandler* handler = CountedHandler::Make("pak:/");
    ASSERT_TRUE(Fs().Mount(handler));
    {
        FileSystemEntry entry("pak:/held.txt");
        ASSERT_EQ(handler, entry.GetFileSystemHandler());

        // The shell unmounts and destroys its handler while a loader still holds the entry.
        EXPECT_TRUE(Fs().Unmount(handler));
        // After this the entry's reference is what keeps the handler alive, and the raw pointer
        // must not be used once the block ends.
        handler->Release();
        EXPECT_EQ(0, CountedHandler::s_Destroyed.load());

        WriteThrough(entry, "still served");
        EXPECT_TRUE(entry.Exists());
        FileAccessor file;
        ASSERT_TRUE(file.Open(entry, FileRead));
        // The text has exactly 12 characters, which leaves no room for a terminating zero, so the
        // string below is built from the pointer and the count.
        char text[12] = {};
        uint64_t count = 0;
        EXPECT_TRUE(file.Read(sizeof(text), text, &count));
        EXPECT_EQ("still served", std::string(text, count));
        EXPECT_TRUE(file.Close());

        // New entries no longer reach it.
        EXPECT_EQ(&Fs().GetLocalHandler(), OwnerOf("pak:/held.txt"));
    }
    EXPECT_EQ(1, CountedHandler::s_Destroyed.load());
}

TEST_F(FileSystemRootTest, ResolveAbsolutePathAsksMountedHandlersNewestFirst)
{
    Fs().SetCurrentDirectory("/game/Data");
    // A relative path is joined to the current directory, while one that is already absolute comes
    // back unchanged.
    EXPECT_EQ("/game/Data/levels/a", Fs().ResolveAbsolutePath("levels/a"));
    EXPECT_EQ("/abs/file", Fs().ResolveAbsolutePath("/abs/file"));
    // No handler is mounted yet, and the local one does not regard this form as absolute. The same
    // question is answered differently after the mounts below.
    EXPECT_FALSE(Fs().IsAbsolutePath("pak:/x"));

    CountedHandler* resolving = CountedHandler::Make("pak:/", true);
    ASSERT_TRUE(Fs().Mount(resolving));
    // A handler that resolves relative paths decides even for paths it does not own.
    EXPECT_EQ("resolved:/levels/a", Fs().ResolveAbsolutePath("levels/a"));

    // A newer handler that takes the path as absolute answers it unchanged, whatever older
    // handlers would have made of it.
    CountedHandler* absolute = CountedHandler::Make("pak:/");
    ASSERT_TRUE(Fs().Mount(absolute));
    EXPECT_EQ("pak:/x", Fs().ResolveAbsolutePath("pak:/x"));
    EXPECT_TRUE(Fs().IsAbsolutePath("pak:/x"));
    // The newest handler neither takes this path as absolute nor resolves relative ones, so the
    // question passes on to the older handler.
    EXPECT_EQ("resolved:/levels/a", Fs().ResolveAbsolutePath("levels/a"));

    Fs().Unmount(absolute);
    Fs().Unmount(resolving);
    absolute->Release();
    resolving->Release();
}

TEST_F(FileSystemRootTest, CurrentDirectoryIsSwappedAndATooLongOneIsRefused)
{
    // The call returns the directory that was set before, which is empty the first time.
    EXPECT_EQ("", Fs().SetCurrentDirectory("/first"));
    EXPECT_EQ("/first", Fs().SetCurrentDirectory("/second"));
    EXPECT_EQ("/second/x", GetCurrentDirectoryForFiles() + "/x") << "the local handler sees it";

    ConsoleCapture capture;
    const std::string tooLong(kMaxFilePathLength + 1, 'd');
    // A refusal also returns the current directory, here "/second", so the result does not tell
    // refusal from success. The console message and the unchanged directory do.
    EXPECT_EQ("/second", Fs().SetCurrentDirectory(tooLong.c_str()));
    EXPECT_EQ("/second", Fs().GetCurrentDirectory());
    EXPECT_TRUE(capture.Contains("Current directory is too long"));

    // The limit itself is still accepted; refusal starts one character above it.
    const std::string longest(kMaxFilePathLength, 'd');
    Fs().SetCurrentDirectory(longest.c_str());
    EXPECT_EQ(longest, Fs().GetCurrentDirectory().c_str());
}

TEST_F(FileSystemRootTest, DestroyingTheFileSystemRemovesItsResolver)
{
    EXPECT_NE(nullptr, GetFileHandlerResolver());
    DestroyFileSystem();
    EXPECT_EQ(nullptr, GetFileSystem());
    EXPECT_EQ(nullptr, GetFileHandlerResolver());
    FileSystemEntry entry("/anything");
    EXPECT_EQ(nullptr, entry.GetFileSystemHandler());
    // TearDown destroys the file system as well, so the test puts a new one in place for it.
    CreateFileSystem();
}

TEST_F(FileSystemRootTest, ResolvingWhileMountingFromOtherThreadsAlwaysFindsALiveHandler)
{
    std::atomic<bool> stop{false};
    std::atomic<int> wrongOwners{0};
    // Between starting and joining the threads the test uses no ASSERT: an early return would
    // destroy joinable threads, and that terminates the program.
    std::vector<std::thread> readers;
    for (int t = 0; t < 3; ++t)
    {
        readers.emplace_back(
            [&]
            {
                while (!stop.load())
                {
                    FileSystemEntry entry("pak:/racing");
                    // The entry lives until the end of this loop pass, so its reference keeps the
                    // name readable even if the main thread unmounts the handler meanwhile.
                    FileSystemHandler* owner = entry.GetFileSystemHandler();
                    const char* name = owner != nullptr ? owner->GetName() : "";
                    // A lookup may hit before or after a mount, so both names are right. A null
                    // owner becomes an empty name and counts as wrong.
                    if (std::string(name) != "Memory" && std::string(name) != "Local")
                        ++wrongOwners;
                }
            });
    }
    for (int i = 0; i < 200; ++i)
    {
        CountedHandler* handler = CountedHandler::Make("pak:/");
        Fs().Mount(handler);
        handler->Release(); // the list keeps it alive until Unmount
        // If a reader holds an entry at this moment, the handler outlives the call and is
        // destroyed later on that reader's thread.
        Fs().Unmount(handler);
    }
    stop = true;
    // Joining comes before the count is checked, because a reader may still hold the last
    // reference to a handler until it finishes.
    for (std::thread& reader : readers)
        reader.join();
    EXPECT_EQ(0, wrongOwners.load());
    EXPECT_EQ(200, CountedHandler::s_Destroyed.load());
}

TEST_F(FileSystemRootTest, ChainLeavesNoErrorOfAHandlerThatCouldNotWhenALaterOneDid)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("chain-errors"));
    const std::string made = folder.Path() + "/made";
    const std::string moved = folder.Path() + "/moved";

    // The archive does no changes: it is asked first and answers FileErrorNotSupported.
    ArchiveFileSystem* archive = VIREL_NEW(ArchiveFileSystem, kMemFile)(kMemFile, "archive:/");
    HandlerChain* chain = VIREL_NEW(HandlerChain, kMemFile)(kMemFile);
    // The handler pushed last is asked first, so the disk goes in before the archive.
    chain->Push(&Fs().GetLocalHandler());
    chain->Push(archive);
    {
        FileSystemEntry directory(made.c_str(), *chain);
        EXPECT_TRUE(directory.CreateDirectory());
        // The archive refused before the disk succeeded; its error must not stay on the entry, or
        // a caller would see a failure that did not happen.
        EXPECT_EQ(FileErrorNone, directory.GetLastError());
        FileSystemEntry destination(moved.c_str(), *chain);
        EXPECT_TRUE(chain->Move(directory, destination));
        EXPECT_EQ(FileErrorNone, directory.GetLastError());
        EXPECT_TRUE(destination.DirectoryExists());

        FileEntryInfoList listing(kMemTempAlloc);
        FileSystemEntry listed(folder.Path().c_str(), *chain);
        EXPECT_TRUE(chain->Enumerate(listed, listing, false, nullptr, 0));
        // The directory was renamed and not copied, so the folder holds a single item.
        EXPECT_EQ(1u, listing.size());
        EXPECT_EQ(FileErrorNone, listed.GetLastError());

        // When no handler does it, the entry keeps the reason of the last one asked.
        FileSystemEntry missing((folder.Path() + "/absent").c_str(), *chain);
        EXPECT_FALSE(chain->Move(missing, directory));
        // The archive answers that it is not supported, then the disk reports a missing source.
        // The later reason is the one kept.
        EXPECT_EQ(FileErrorNotFound, missing.GetLastError());
        // The chain does not pass touching on: its own default answers.
        EXPECT_FALSE(chain->Touch(destination));
        EXPECT_EQ(FileErrorNotSupported, destination.GetLastError());
        EXPECT_TRUE(destination.Delete(false));
    }
    // The entries bound to the chain ended with the block, so the test can now give up the
    // references from creation.
    chain->Release();
    archive->Release();
}

// The packed player data: an archive written by the engine's archive writer in the data folder,
// holding one file the disk has as well and one of its own.
class PlayerDataChainTest : public FileSystemRootTest
{
protected:
    void SetUp() override
    {
        // The base fixture runs first, because it creates the file system and resets the
        // destruction counter.
        FileSystemRootTest::SetUp();
        ASSERT_TRUE(m_TempDirectory.Create("chain"));
        m_Data = m_TempDirectory.Path();
        WriteDisk("both.txt", "disk copy");
        WriteDisk("diskonly.txt", "only on disk");
        WriteArchive("data.virel3d", {{"both.txt", "archive copy"}, {"archiveonly.txt", "only in archive"}});
    }

    // Writes with the C library and not with the file system under test, so the disk contents do
    // not depend on the code being checked.
    void WriteDisk(const char* name, const std::string& contents)
    {
        FILE* file = std::fopen(PathOf(name).c_str(), "wb");
        ASSERT_NE(nullptr, file);
        std::fwrite(contents.data(), 1, contents.size(), file);
        std::fclose(file);
    }
    void WriteArchive(const char* name, const std::vector<std::pair<std::string, std::string>>& members)
    {
        std::vector<ArchiveTestFile> files;
        for (const auto& member : members)
        {
            ArchiveTestFile file;
            file.path = member.first;
            file.data.assign(member.second.begin(), member.second.end());
            files.push_back(file);
        }
        const std::vector<uint8_t> bytes = WriteTestArchive(files);
        // The packed archive is an ordinary disk file in the same folder as the loose files.
        WriteDisk(name, std::string(bytes.begin(), bytes.end()));
    }
    std::string PathOf(const char* name) const { return m_Data + "/" + name; }

    bool Install(const std::string& archive)
    {
        // The stored folder has no trailing slash, so one is added for the install. Archive
        // members are then found under this folder, as if they lay on the disk there.
        return Fs().InstallPlayerDataArchive((m_Data + "/").c_str(), archive.c_str());
    }

    ScopedTempDirectory m_TempDirectory;
    std::string m_Data;
};

TEST_F(PlayerDataChainTest, ChainAsksTheArchiveFirstAndThenTheDisk)
{
    ASSERT_TRUE(Install(PathOf("data.virel3d")));
    FileSystemHandler* root = Fs().GetRootHandler();
    EXPECT_STREQ("Chain", root->GetName());
    root->Release();
    // The lookup reference is already given back; the file system still holds the chain, and just
    // the address is compared.
    EXPECT_EQ(root, OwnerOf(PathOf("both.txt").c_str()));

    EXPECT_EQ("archive copy", ReadThrough(PathOf("both.txt").c_str()));
    EXPECT_EQ("only in archive", ReadThrough(PathOf("archiveonly.txt").c_str()));
    EXPECT_EQ("only on disk", ReadThrough(PathOf("diskonly.txt").c_str()));
    EXPECT_EQ("<unopened>", ReadThrough(PathOf("missing.txt").c_str()));

    struct Case
    {
        const char* name;
        bool exists;
        uint64_t size;
    };
    // The sizes tell the copies apart: "archive copy" has 12 characters and "disk copy" has 9, so
    // 12 for both.txt means the archive answered. "only in archive" has 15 and "only on disk" 12,
    // while a missing file gives 0.
    const Case cases[] = {
        {"both.txt", true, 12}, // the archive's copy answers
        {"archiveonly.txt", true, 15},
        {"diskonly.txt", true, 12},
        {"missing.txt", false, 0},
    };
    for (const Case& c : cases)
    {
        FileSystemEntry entry(PathOf(c.name).c_str());
        EXPECT_EQ(c.exists, entry.Exists()) << c.name;
        EXPECT_EQ(c.size, entry.Size()) << c.name;
    }

    // A mounted handler still comes before the chain.
    CountedHandler* mounted = CountedHandler::Make("pak:/");
    Fs().Mount(mounted);
    EXPECT_EQ(mounted, OwnerOf("pak:/x"));
    Fs().Unmount(mounted);
    mounted->Release();
}

TEST_F(PlayerDataChainTest, MissingArchiveLeavesTheLocalDiskAsRoot)
{
    ConsoleCapture capture;
    const std::string archive = PathOf("absent.virel3d");
    EXPECT_FALSE(Install(archive));
    // Compares the whole captured text, so any further console output during the install would
    // fail the test too.
    EXPECT_EQ("Player data archive not found at `" + archive + "`, using local filesystem\n", capture.Text());
    EXPECT_EQ(nullptr, Fs().GetArchiveHandler());
    EXPECT_EQ(&Fs().GetLocalHandler(), OwnerOf(PathOf("both.txt").c_str()));
    // The file exists in the unused archive as well; reading the disk copy shows that nothing was
    // put in front of the disk.
    EXPECT_EQ("disk copy", ReadThrough(PathOf("both.txt").c_str()));
}

TEST_F(PlayerDataChainTest, SecondInstallReusesTheArchiveHandlerAndAFailedMountKeepsTheChain)
{
    ASSERT_TRUE(Install(PathOf("data.virel3d")));
    FileSystemHandler* archive = Fs().GetArchiveHandler();
    // Unlike a missing archive, this file exists but cannot be mounted, which leads to a different
    // message and happens with a chain already in place.
    WriteDisk("broken.virel3d", "corrupt");

    ConsoleCapture capture;
    EXPECT_FALSE(Install(PathOf("broken.virel3d")));
    EXPECT_TRUE(capture.Contains("Failed to install Player data archive: " + PathOf("broken.virel3d") + "!"))
        << capture.Text();
    EXPECT_EQ(archive, Fs().GetArchiveHandler());
    EXPECT_STREQ("Chain", OwnerOf(PathOf("diskonly.txt").c_str())->GetName());
    // The first archive still comes before the disk, so the failed install has not reset the
    // order.
    EXPECT_EQ("archive copy", ReadThrough(PathOf("both.txt").c_str()));

    // A second archive goes into the same handler, next to the first one's files.
    WriteArchive("patch.virel3d", {{"patch.txt", "patched"}});
    EXPECT_TRUE(Install(PathOf("patch.virel3d")));
    EXPECT_EQ(archive, Fs().GetArchiveHandler());
    EXPECT_EQ("patched", ReadThrough(PathOf("patch.txt").c_str()));
    // Files of the first archive stay readable after the second is added, so installing extends
    // the handler's contents and does not replace them.
    EXPECT_EQ("only in archive", ReadThrough(PathOf("archiveonly.txt").c_str()));
}
} // namespace
