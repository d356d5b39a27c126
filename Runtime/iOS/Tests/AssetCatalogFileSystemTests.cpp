/*
 * Checks the read-only handler that serves "res:" paths from one real folder, from the path rule
 * up to files opened through the mounted file system. The path rule decides whether a path names
 * an asset at all, and the handler applies it before touching the disk. The fixture builds a small
 * folder with a known file in it and another file just outside, so a path that climbs out would
 * find something. Open state travels in the FileSystemEntry that is passed to each handler call.
 */
#include "Runtime/iOS/AssetCatalogFileSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/File.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileSystemEntry.h"

#include <gtest/gtest.h>

#include <string>
#include <sys/stat.h>
#include <vector>

namespace
{
TEST(AssetCatalogPaths, OnlyASingleNameAfterTheMountIsAnAsset)
{
    struct Case
    {
        // A std::string keeps the row with a null byte whole: 8 characters, the null and 4 more
        // make 13. As a C string it would end at "res:logo" and be accepted.
        std::string path;
        const char* name; // null: refused
    } cases[] = {
        {"res:logo", "logo"},
        {"res:/logo", "logo"},
        {"res:logo.png", "logo.png"},
        {"res:..logo", "..logo"},
        {"res://logo", nullptr},
        {"res:/etc/passwd", nullptr},
        {"res:../Data/level0", nullptr},
        {"res:..", nullptr},
        {"res:/..", nullptr},
        {"res:.", nullptr},
        {"res:sub/logo", nullptr},
        {"res:logo/", nullptr},
        {"res:", nullptr},
        {"res:/", nullptr},
        {std::string("res:logo\0../x", 13), nullptr},
        {"re:logo", nullptr},
        {"RES:logo", nullptr},
        {"/data/res:logo", nullptr},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.path);
        // The marker shows that a refused path leaves the caller's string alone.
        core::string name("untouched");
        const bool accepted = GetAssetNameFromPath(c.path.data(), c.path.size(), name);
        EXPECT_EQ(accepted, c.name != nullptr);
        EXPECT_STREQ(name.c_str(), c.name != nullptr ? c.name : "untouched");
    }
}

class AssetCatalogTest : public testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Data.Create("assetcatalog"));
        ASSERT_EQ(mkdir(m_Data.PathOf("res").c_str(), 0700), 0);
        // Each byte holds its own offset, so a value read back tells where it came from. The
        // highest is 119, which fits a signed char.
        for (int i = 0; i < 120; ++i)
            m_Bytes.push_back(static_cast<char>(i));
        m_Data.WriteFile("res/logo", m_Bytes.data(), m_Bytes.size());
        // Lies beside the served folder, as the target of the "../secret" paths.
        m_Data.WriteFile("secret", "outside", 7);
        ASSERT_EQ(mkdir(m_Data.PathOf("res/folder").c_str(), 0700), 0);
        m_Handler =
            VIREL_NEW(AssetCatalogFileSystemHandler, kMemFile)(kMemFile, core::string(m_Data.PathOf("res").c_str()));
    }
    void TearDown() override { m_Handler->Release(); }

    ScopedTempDirectory m_Data;
    std::vector<char> m_Bytes;
    AssetCatalogFileSystemHandler* m_Handler = nullptr;
};

TEST_F(AssetCatalogTest, ReadsStopAtTheEndAndSeeksStayInside)
{
    FileSystemEntry entry("res:logo", *m_Handler);
    EXPECT_TRUE(m_Handler->Exists(entry));
    EXPECT_EQ(m_Handler->Size(entry), 120u);
    ASSERT_TRUE(m_Handler->Open(entry, FileRead, 0));
    EXPECT_EQ(entry.GetAccessorHandler(), m_Handler);

    char buffer[100] = {};
    uint64_t got = 0;
    // Only 120 - 90 = 30 of the 100 bytes asked for exist. The short read counts as success, and
    // it moves the position to 120.
    ASSERT_TRUE(m_Handler->ReadAt(entry, 90, sizeof(buffer), buffer, &got));
    EXPECT_EQ(got, 30u);
    EXPECT_EQ(buffer[0], 90);
    EXPECT_EQ(buffer[29], 119);
    EXPECT_EQ(m_Handler->Position(entry), 120u);
    ASSERT_TRUE(m_Handler->Read(entry, sizeof(buffer), buffer, &got));
    EXPECT_EQ(got, 0u);
    // Reading from beyond the end is a success with 0 bytes, just as at the end, so callers must
    // look at the count.
    ASSERT_TRUE(m_Handler->ReadAt(entry, 500, sizeof(buffer), buffer, &got));
    EXPECT_EQ(got, 0u);

    // The rows build on each other, since a refused seek keeps the position. An offset from the
    // end counts backwards: 10 gives 120 - 10 = 110, and 121 would fall below zero. From the
    // current position 7, 200 more would be 207, past the end. Position 120 itself is allowed. An
    // unknown origin is accepted and goes to 0, ignoring its offset.
    struct Seek
    {
        uint64_t offset;
        FileSeekOrigin origin;
        bool accepted;
        uint64_t position;
    } seeks[] = {
        {10, kFileSeekEnd, true, 110},    {121, kFileSeekBegin, false, 110},
        {120, kFileSeekBegin, true, 120}, {0, kFileSeekBegin, true, 0},
        {7, kFileSeekCurrent, true, 7},   {200, kFileSeekCurrent, false, 7},
        {121, kFileSeekEnd, false, 7},    {5, static_cast<FileSeekOrigin>(9), true, 0},
    };
    for (const Seek& seek : seeks)
    {
        EXPECT_EQ(m_Handler->Seek(entry, seek.offset, seek.origin), seek.accepted) << seek.offset;
        EXPECT_EQ(m_Handler->Position(entry), seek.position) << seek.offset;
    }
    ASSERT_TRUE(m_Handler->Read(entry, 4, buffer, &got));
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(buffer[3], 3);

    EXPECT_FALSE(m_Handler->Write(entry, 1, "x", &got));
    EXPECT_EQ(entry.GetLastError(), FileErrorNotSupported);
    EXPECT_TRUE(m_Handler->Close(entry));
    // A second close reports failure, and so do reads and seeks on the closed entry.
    EXPECT_FALSE(m_Handler->Close(entry));
    EXPECT_FALSE(m_Handler->Read(entry, 4, buffer, &got));
    EXPECT_FALSE(m_Handler->Seek(entry, 0, kFileSeekBegin));
}

TEST_F(AssetCatalogTest, MissingRefusedAndWritableOpensFail)
{
    // "res:folder" passes the path rule but is a directory, so the disk check has to refuse it.
    // "res:../secret" exists on disk and is refused by its name.
    for (const char* path : {"res:missing", "res:../secret", "res:/secret/..", "res:folder", "res:res/logo"})
    {
        SCOPED_TRACE(path);
        FileSystemEntry entry(path, *m_Handler);
        EXPECT_FALSE(m_Handler->Exists(entry));
        EXPECT_EQ(m_Handler->Size(entry), 0u);
        EXPECT_FALSE(m_Handler->Open(entry, FileRead, 0));
    }
    FileSystemEntry entry("res:logo", *m_Handler);
    for (FileOpenMode mode : {FileWrite, FileReadWrite, FileAppend})
        EXPECT_FALSE(m_Handler->Open(entry, mode, 0));
    EXPECT_FALSE(m_Handler->IsDirectory(entry));
    EXPECT_STREQ(m_Handler->GetName(), "AssetCatalog");
    EXPECT_TRUE(m_Handler->CanHandle("res:logo"));
    EXPECT_FALSE(m_Handler->CanHandle("logo"));
    EXPECT_FALSE(m_Handler->CanHandle("/data/res:logo"));
    // The virtual path comes back unchanged, so callers cannot use the result as a path on the
    // disk.
    EXPECT_STREQ(m_Handler->ToAbsolutePath("res:logo").c_str(), "res:logo");
}

TEST_F(AssetCatalogTest, MountedItServesResPathsThroughTheFileSystem)
{
    // The file system is global and other tests may have made it, so it is destroyed at the end
    // only if it was created here.
    const bool ownFileSystem = GetFileSystem() == nullptr;
    if (ownFileSystem)
        CreateFileSystem();
    // Mounting takes the parent folder and serves the "res" folder inside it, whereas the
    // handler's constructor is given that folder directly.
    ASSERT_TRUE(MountAssetCatalog(m_Data.Path().c_str()));
    {
        File file;
        ASSERT_TRUE(file.Open("res:/logo", FileRead));
        EXPECT_EQ(file.GetFileLength(), 120u);
        char buffer[8] = {};
        // Offset 112 plus 8 bytes reaches exactly 120, so the last byte read is 119.
        EXPECT_EQ(file.Read(112, buffer, sizeof(buffer)), 8u);
        EXPECT_EQ(buffer[7], 119);
        EXPECT_TRUE(file.Close());
        EXPECT_FALSE(file.Open("res:../secret", FileRead));
    }
    UnmountAssetCatalog();
    File file;
    EXPECT_FALSE(file.Open("res:logo", FileRead));
    if (ownFileSystem)
        DestroyFileSystem();
}
} // namespace
