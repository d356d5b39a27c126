#pragma once
// Test support for streamed textures: a data folder holding "skins.resource" (4096 bytes, each
// its own) made the file system's current directory and the persistent manager's data folder,
// with the file system and the asynchronous read manager running; and textures read from a
// stored form that keeps its pixels in such a file. Main thread.

#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/StreamedTextureFields.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <vector>

// The stored form the tests write: an 8 x 4 RGBA32 texture named "Skin" unless changed.
struct StoredStreamedTexture : StreamedTextureFields
{
    StoredStreamedTexture()
    {
        name = "Skin";
        width = 8;
        height = 4;
    }
};

class StreamedTextureFiles
{
public:
    StreamedTextureFiles() = default;
    StreamedTextureFiles(const StreamedTextureFiles&) = delete;
    StreamedTextureFiles& operator=(const StreamedTextureFiles&) = delete;
    ~StreamedTextureFiles()
    {
        if (!m_Created)
            return;
        GetFileSystem()->SetCurrentDirectory(m_SavedDirectory.c_str());
        GetPersistentManager().SetDataFolder(m_SavedFolder.c_str());
        if (m_OwnsManager)
            DestroyPersistentManager();
        DestroyAsyncReadManager();
        DestroyFileSystem();
    }

    bool Create()
    {
        if (!folder.Create("asyncupload"))
            return false;
        CreateFileSystem();
        CreateAsyncReadManager();
        m_OwnsManager = GetPersistentManagerPtr() == nullptr;
        if (m_OwnsManager)
            CreatePersistentManager();
        m_SavedFolder = GetPersistentManager().GetDataFolder();
        GetPersistentManager().SetDataFolder(folder.Path().c_str());
        m_SavedDirectory = GetFileSystem()->SetCurrentDirectory(folder.Path().c_str());
        m_Created = true;
        bytes.resize(4096);
        for (size_t i = 0; i < bytes.size(); ++i)
            bytes[i] = uint8_t(i * 13 + 5);
        return !folder.WriteFile("skins.resource", bytes.data(), bytes.size()).empty();
    }

    std::vector<uint8_t> Bytes(size_t offset, size_t size) const
    {
        return std::vector<uint8_t>(bytes.begin() + long(offset), bytes.begin() + long(offset + size));
    }

    ScopedTempDirectory folder;
    std::vector<uint8_t> bytes;

private:
    bool m_Created = false;
    bool m_OwnsManager = false;
    core::string m_SavedFolder;
    core::string m_SavedDirectory;
};

// A streamed texture read from its stored form, its threaded after-load run (which queues its
// upload).
// Reads the stored form into the texture, stored under the type name of its class, and runs its
// threaded after-load (which queues its upload).
inline void ReadStreamed(StoredStreamedTexture stored, const char* typeName, Texture2D& texture)
{
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, typeName, bytes, tree);
    EXPECT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, texture));
    texture.AwakeFromLoadThreaded();
}

inline TestTexturePtr NewStreamedTexture(const StoredStreamedTexture& stored)
{
    TestTexturePtr texture = NewTestTexture();
    ReadStreamed(stored, "Texture2D", *texture);
    return texture;
}

// The same for an RGBA32 texture without mips.
inline TestTexturePtr NewStreamedTexture(const char* path, uint32_t offset, uint32_t size, int width, int height)
{
    StoredStreamedTexture stored;
    stored.width = width;
    stored.height = height;
    stored.stream.path = path;
    stored.stream.offset = offset;
    stored.stream.size = size;
    return NewStreamedTexture(stored);
}

// A streamed RGBA32 cube of edge x edge faces without mips, read from its stored form: the faces
// lie one after the other at the offset of the file at path. Its threaded after-load is run.
inline TestCubemapPtr NewStreamedCube(const char* path, uint32_t offset, int edge)
{
    StoredStreamedTexture stored;
    stored.name = "Sky";
    stored.width = stored.height = edge;
    stored.imageCount = Cubemap::kFaceCount;
    stored.dimension = kTexDimCube;
    stored.stream.path = path;
    stored.stream.offset = offset;
    stored.stream.size = uint32_t(Cubemap::kFaceCount * edge * edge * 4);
    TestCubemapPtr read = NewTestCubemap();
    ReadStreamed(stored, "Cubemap", *read);
    return read;
}
