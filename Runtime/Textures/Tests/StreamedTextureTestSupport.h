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
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

// The stored form of a texture whose pixels lie in a resource file: no pixels inline, only the
// stream reference.
struct StoredStreamedTexture
{
    core::string name{"Skin", kMemString};
    int32_t width = 8, height = 4, format = kTexFormatRGBA32, mipCount = 1, usageMode = 0;
    StreamingInfo stream;

    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(2);
        transfer.Transfer(name, "m_Name");
        transfer.Transfer(width, "m_Width");
        transfer.Transfer(height, "m_Height");
        int32_t imageSize = int32_t(ComputeTextureLevelSize(width, height, TextureFormat(format)));
        transfer.Transfer(imageSize, "m_CompleteImageSize");
        transfer.Transfer(format, "m_TextureFormat");
        transfer.Transfer(mipCount, "m_MipCount");
        bool readable = false;
        transfer.Transfer(readable, "m_IsReadable");
        transfer.Align();
        int32_t imageCount = 1, dimension = 2, colorSpace = 0;
        transfer.Transfer(imageCount, "m_ImageCount");
        transfer.Transfer(dimension, "m_TextureDimension");
        GLTextureSettings settings;
        transfer.Transfer(settings, "m_TextureSettings");
        transfer.Transfer(usageMode, "m_LightmapFormat");
        transfer.Transfer(colorSpace, "m_ColorSpace");
        if constexpr (std::is_same<T, TypeTreeTransfer>::value)
        {
            transfer.TransferTypelessData("image data", 0);
            transfer.TransferTypelessDataPayload();
        }
        else
        {
            transfer.TransferTypelessData(0);
            transfer.TransferTypelessDataPayload(0, nullptr);
        }
        transfer.TransferStreamingInfo(stream, "m_StreamData");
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
inline TestTexturePtr NewStreamedTexture(StoredStreamedTexture stored)
{
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, "Texture2D", bytes, tree);
    TestTexturePtr texture = NewTestTexture();
    EXPECT_TRUE(SettingsTransfer::CheckedRead(bytes, tree, *texture));
    texture->AwakeFromLoadThreaded();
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
    TestCubemapPtr stored = NewTestCubemap();
    EXPECT_TRUE(stored->InitTexture(edge, edge, kTexFormatRGBA32, 0, Cubemap::kFaceCount));
    stored->SetIsReadable(false);
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
    // The stored tail: the image data (size, six faces), the stream reference (offset, size, empty
    // path) and the source list (count, six references of 12 bytes), which stays.
    const size_t face = size_t(edge) * size_t(edge) * 4;
    const size_t list = 4 + 6 * 12, stream = 12, image = 4 + Cubemap::kFaceCount * face;
    EXPECT_GT(bytes.size(), list + stream + image);
    std::vector<uint8_t> streamed(bytes.begin(), bytes.end() - std::ptrdiff_t(list + stream + image));
    const auto put = [&](uint32_t value)
    {
        const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
        streamed.insert(streamed.end(), p, p + 4);
    };
    const size_t pathLength = std::strlen(path);
    put(0); // no image data inline
    put(offset), put(uint32_t(Cubemap::kFaceCount * face));
    put(uint32_t(pathLength));
    streamed.insert(streamed.end(), path, path + pathLength);
    streamed.resize((streamed.size() + 3) & ~size_t(3)); // the string is aligned after
    streamed.insert(streamed.end(), bytes.end() - std::ptrdiff_t(list), bytes.end());
    TestCubemapPtr read = NewTestCubemap();
    EXPECT_TRUE(SettingsTransfer::Read(streamed, *read));
    read->AwakeFromLoadThreaded();
    return read;
}
