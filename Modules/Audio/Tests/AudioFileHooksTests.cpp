/*
 * Drives the audio file callbacks for open, read, seek and close against real files in a temporary
 * data folder and against an in-memory file system mounted under a scheme. The fixture points the
 * persistent manager's data folder and the current directory at that folder before each test, and
 * puts both back afterwards. The tests open names, carry the handle they get through the other
 * callbacks and compare plain integer results, where 0 is success.
 */
#include "Modules/Audio/Public/AudioFileHooks.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/MemoryFileSystem.h"
#include "Runtime/Persistent/PersistentManager.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
class AudioFileHooksTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_Data.Create("audiodata"));
        ASSERT_TRUE(m_Outside.Create("audiooutside"));
        const char sound[] = "0123456789";
        // The array also holds the terminating zero; a length of 10 leaves it out, which is why
        // the open test expects a size of exactly 10.
        ASSERT_FALSE(m_Data.WriteFile("sound.bank", sound, 10).empty());
        ASSERT_FALSE(m_Outside.WriteFile("secret.bank", sound, 10).empty());
        // The persistent manager is shared by the whole process. It is created only when there is
        // none yet, and the flag makes TearDown destroy only what was created here.
        m_OwnsPersistentManager = GetPersistentManagerPtr() == nullptr;
        if (m_OwnsPersistentManager)
            CreatePersistentManager();
        // As in the player, names are relative to the current directory, which is the data folder.
        m_Saved = GetPersistentManager().GetDataFolder();
        GetPersistentManager().SetDataFolder(m_Data.Path().c_str());
        m_SavedDirectory = GetFileSystem()->SetCurrentDirectory(m_Data.Path().c_str());
    }

    void TearDown() override
    {
        GetFileSystem()->SetCurrentDirectory(m_SavedDirectory.c_str());
        // The folder has to be restored while the manager still exists, so this comes before the
        // possible destroy.
        GetPersistentManager().SetDataFolder(m_Saved.c_str());
        if (m_OwnsPersistentManager)
            DestroyPersistentManager();
    }

    ScopedTempDirectory m_Data;
    ScopedTempDirectory m_Outside;
    core::string m_Saved;
    core::string m_SavedDirectory;
    bool m_OwnsPersistentManager = false;
};

TEST_F(AudioFileHooksTest, AFileOfTheDataFolderIsOpenedReadSoughtAndClosed)
{
    unsigned int size = 0;
    void* handle = nullptr;
    ASSERT_EQ(0, AudioFileOpen("sound.bank", &size, &handle));
    EXPECT_EQ(10u, size);
    ASSERT_NE(nullptr, handle);
    char buffer[16] = {};
    unsigned int read = 0;
    EXPECT_EQ(0, AudioFileRead(handle, buffer, 4, &read));
    EXPECT_EQ(4u, read);
    EXPECT_EQ(0, std::memcmp(buffer, "0123", 4));
    // The offset counts from the start of the file, not from the 4 bytes already read: position 8
    // of 10 leaves "89", so the next request for 4 bytes yields 2.
    EXPECT_EQ(0, AudioFileSeek(handle, 8));
    EXPECT_EQ(22, AudioFileRead(handle, buffer, 4, &read)) << "fewer bytes than asked is the end of the file";
    EXPECT_EQ(2u, read);
    EXPECT_EQ(0, std::memcmp(buffer, "89", 2));
    EXPECT_EQ(0, AudioFileClose(handle));
}

TEST_F(AudioFileHooksTest, MissingFilesAndHandlesAnswerTheKitsCodes)
{
    unsigned int size = 0;
    void* handle = nullptr;
    EXPECT_EQ(23, AudioFileOpen("missing.bank", &size, &handle));
    EXPECT_EQ(nullptr, handle);
    char buffer[4];
    unsigned int read = 0;
    // Each callback answers a null handle with a code. Close has its own, 19, while read and seek
    // share 33.
    EXPECT_EQ(19, AudioFileClose(nullptr));
    EXPECT_EQ(33, AudioFileRead(nullptr, buffer, 4, &read));
    EXPECT_EQ(33, AudioFileSeek(nullptr, 0));
}

TEST_F(AudioFileHooksTest, NamesThatLeaveTheDataAreRefusedWithALoggedError)
{
    const std::string outside = m_Outside.PathOf("secret.bank");
    // Swaps the leading "/tmp/" for "../", so "/tmp/x/secret.bank" becomes "../x/secret.bank".
    // That names the existing outside file only while both temporary folders lie directly in /tmp.
    const std::string climbing = "../" + outside.substr(std::strlen("/tmp/"));
    const std::string names[] = {
        outside,                               // absolute
        climbing,                              // up out of the data folder
        "sub/../../secret.bank",               // ".." inside the name
        "file://" + outside,                   // a scheme
        "http://example.com/sound.bank",       // another
        "archive:/CAB-none/CAB-none.resource", // a scheme no mounted archive serves
        "",                                    // nothing
    };
    for (const std::string& name : names)
    {
        SCOPED_TRACE(name);
        ConsoleCapture console;
        // Made anew for each name, so a count of 1 means one logged error for this name and not a
        // total over the loop.
        ErrorLogCounter errors;
        unsigned int size = 0;
        void* handle = nullptr;
        EXPECT_EQ(23, AudioFileOpen(name.c_str(), &size, &handle));
        EXPECT_EQ(nullptr, handle);
        EXPECT_EQ(1, errors.Count());
    }
    // The same file is read when it lies in the data folder.
    unsigned int size = 0;
    void* handle = nullptr;
    ASSERT_EQ(0, AudioFileOpen("sound.bank", &size, &handle));
    EXPECT_EQ(0, AudioFileClose(handle));
}
TEST_F(AudioFileHooksTest, WhatAMountedArchiveServesIsOpenedUnderItsScheme)
{
    MemoryFileSystem* archive = VIREL_NEW(MemoryFileSystem, kMemFile)(kMemFile, "archive:/");
    ASSERT_TRUE(GetFileSystem()->Mount(archive));
    {
        // The writer is closed and leaves its scope before the audio callbacks open the same path,
        // so the five bytes are complete by then.
        FileAccessor writer;
        ASSERT_TRUE(writer.Open("archive:/CAB-1/sound.resource", FileWrite));
        ASSERT_TRUE(writer.Write(5, "RIFFx"));
        ASSERT_TRUE(writer.Close());
    }
    unsigned int size = 0;
    void* handle = nullptr;
    ASSERT_EQ(0, AudioFileOpen("archive:/CAB-1/sound.resource", &size, &handle));
    EXPECT_EQ(5u, size);
    char buffer[8] = {};
    unsigned int read = 0;
    EXPECT_EQ(0, AudioFileRead(handle, buffer, 5, &read));
    EXPECT_EQ(0, std::memcmp(buffer, "RIFFx", 5));
    EXPECT_EQ(0, AudioFileClose(handle));
    {
        ConsoleCapture console;
        ErrorLogCounter errors;
        // Both variables were already filled by the open above, so only the result code and the
        // error count are checked here.
        EXPECT_EQ(23, AudioFileOpen("archive:/CAB-1/../../sound.resource", &size, &handle));
        EXPECT_EQ(1, errors.Count());
    }
    // Unmounted first, so that the file system no longer refers to the archive when the test gives
    // up its reference.
    EXPECT_TRUE(GetFileSystem()->Unmount(archive));
    archive->Release();
}
} // namespace
