// Texture arrays, volume textures and cube-map arrays whose pixels lie in a resource file: read
// from their stored form, queued by their threaded after-load and uploaded by the queue's device
// side as one texture of their kind (nothing where the device lacks it), on the recording device.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/Tests/StreamedTextureTestSupport.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{

// Picks which of the three classes Streamed builds; the case table pairs each value with the
// dimension code its upload must carry.
enum StreamedKind
{
    kStreamedArray,
    kStreamedVolume,
    kStreamedCubeArray
};

class BlockTextureStreamedTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // A fatal failure here keeps the test body from running, so the tests can take the files,
        // the device and the queue as present.
        ASSERT_TRUE(m_Files.Create());
        m_Scope.device.SetPassThrough(kProcessAsyncTextureUploads, true);
        m_Scope.device.SetPassThrough(kWaitForAsyncTextureUpload, true);
        ASSERT_NE(nullptr, GetAsyncResourceUploadQueue());
    }
    void TearDown() override
    {
        // Requests may still be in the queue when a test ends. They are drained here, while the
        // device and the resource files still exist, since both members are destroyed only after
        // TearDown. The cap of 1000 turns keeps a stuck read from hanging the run.
        AsyncResourceUploadQueue& queue = *GetAsyncResourceUploadQueue();
        for (int i = 0; i < 1000 && (queue.GetSubmittedCount() != 0 || queue.GetRingCapacity() != 0); ++i)
        {
            queue.Process(m_Scope.device, 1000, 4, TextureHandle());
            queue.WaitForOldestRead();
        }
    }

    enum
    {
        kProcessAsyncTextureUploads = 234,
        kWaitForAsyncTextureUpload = 235,
    };

    // A 4 x 4 RGBA32 texture of the kind (two slices, a depth of two or two cube maps) with its
    // whole chain, stored without its block and with a stream reference to path at offset; read
    // back, its threaded after-load run.
    std::unique_ptr<BlockTexture, TextureTestDeleter> Streamed(StreamedKind kind, const char* path, uint32_t offset,
                                                               uint32_t& size)
    {
        // Only stored is initialised; read stays blank, so the sizes it later shows can only have
        // come from the stored bytes.
        std::unique_ptr<BlockTexture, TextureTestDeleter> stored, read;
        if (kind == kStreamedArray)
        {
            TestTexture2DArrayPtr array = NewTestBlockTexture<Texture2DArray>();
            EXPECT_TRUE(array->InitTexture(4, 4, 2, kTexFormatRGBA32, true));
            stored.reset(array.release());
            read.reset(NewTestBlockTexture<Texture2DArray>().release());
        }
        else if (kind == kStreamedVolume)
        {
            TestTexture3DPtr volume = NewTestBlockTexture<Texture3D>();
            EXPECT_TRUE(volume->InitTexture(4, 4, 2, kTexFormatRGBA32, true));
            stored.reset(volume.release());
            read.reset(NewTestBlockTexture<Texture3D>().release());
        }
        else
        {
            TestCubemapArrayPtr cubes = NewTestBlockTexture<CubemapArray>();
            EXPECT_TRUE(cubes->InitTexture(4, 4, 2, kTexFormatRGBA32, true));
            stored.reset(cubes.release());
            read.reset(NewTestBlockTexture<CubemapArray>().release());
        }
        // The flag travels with the stored bytes: a texture that is not readable and has no inline
        // block reads back with a null block, which is checked after the read.
        stored->SetIsReadable(false);
        // With the whole chain this is 2 x 84 = 168 bytes for the array, 128 + 16 + 4 = 148 for
        // the volume and 12 x 84 = 1008 for the cube maps. All are multiples of four, so the tail
        // has no padding to count.
        size = stored->GetDataSize();
        const std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
        // The stored tail: the block (its size and bytes) and the stream reference (offset, size,
        // empty path), taken off and written again with nothing inline.
        const size_t tail = 4 + size + 12;
        EXPECT_GT(bytes.size(), tail);
        std::vector<uint8_t> streamed(bytes.begin(), bytes.end() - std::ptrdiff_t(tail));
        // Appends the four bytes as they lie in memory, which is the order the plain read below
        // expects.
        const auto put = [&](uint32_t value)
        {
            const uint8_t* p = reinterpret_cast<const uint8_t*>(&value);
            streamed.insert(streamed.end(), p, p + 4);
        };
        const size_t pathLength = std::strlen(path);
        // An inline byte count of zero: no pixels follow, and the stream reference comes next.
        put(0);
        put(offset), put(size), put(uint32_t(pathLength));
        // The path goes in without its terminator, because its length was written before it. The
        // resize then pads to a multiple of four with zeros: the 14 characters of skins.resource
        // gain two.
        streamed.insert(streamed.end(), path, path + pathLength);
        streamed.resize((streamed.size() + 3) & ~size_t(3));
        EXPECT_TRUE(SettingsTransfer::Read(streamed, *read));
        EXPECT_EQ(nullptr, read->GetImageData());
        // This step makes the upload request that the tests look for; it needs the sizes and
        // stream reference just read.
        read->AwakeFromLoadThreaded();
        return read;
    }

    TextureTestScope m_Scope;
    StreamedTextureFiles m_Files;
};

TEST_F(BlockTextureStreamedTest, AStreamedTextureLandsAsOneTextureOfItsKind)
{
    struct Case
    {
        StreamedKind kind;
        int dimension, depth, elementSize;
    };
    // The element size is one slice's chain for the array, one face's chain for the cube maps and
    // the whole chain for the volume, whose levels are 4x4x2, 2x2x1 and 1x1x1 texels of 4 bytes.
    // The depth of 2 counts cube maps, not their twelve faces.
    const Case cases[] = {
        {kStreamedArray, kTexDim2DArray, 2, 64 + 16 + 4},
        {kStreamedVolume, kTexDim3D, 2, 128 + 16 + 4},
        {kStreamedCubeArray, kTexDimCubeArray, 2, 64 + 16 + 4},
    };
    for (const Case& c : cases)
    {
        const std::string what = c.dimension == kTexDim2DArray ? "array"
                                 : c.dimension == kTexDim3D    ? "volume"
                                                               : "cubes";
        uint32_t size = 0;
        // A start other than zero shows that the stream offset is honoured; the same 512 picks the
        // expected bytes below.
        std::unique_ptr<BlockTexture, TextureTestDeleter> texture = Streamed(c.kind, "skins.resource", 512, size);
        ASSERT_NE(nullptr, texture->GetAsyncUploadRequest()) << what;
        m_Scope.device.Clear();
        ConsoleCapture console;
        // Needed now: its after-load completes its own request.
        texture->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ("", console.Text()) << what;
        EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(texture->GetAsyncUploadRequest(), texture->GetAsyncUploadFence()))
            << what;
        ASSERT_EQ(1u, m_Scope.device.blockUploads.size()) << what;
        const TextureTestDevice::BlockUpload& upload = m_Scope.device.blockUploads[0];
        EXPECT_EQ(c.dimension, upload.dimension) << what;
        EXPECT_EQ(texture->GetStoredTextureID().m_ID, upload.texture) << what;
        EXPECT_EQ(4, upload.width) << what;
        EXPECT_EQ(4, upload.height) << what;
        EXPECT_EQ(c.depth, upload.depth) << what;
        EXPECT_EQ(3, upload.mipCount) << what;
        EXPECT_EQ(c.elementSize, upload.elementSize) << what;
        EXPECT_EQ(int(GetGfxFormatForTextureFormat(kTexFormatRGBA32, false)), upload.format) << what;
        // The upload must hold the file's bytes from 512 on, whole and in order, for all images
        // and levels at once.
        EXPECT_EQ(m_Files.Bytes(512, size), upload.bytes) << what;
        const std::vector<GfxTextureParams> params = m_Scope.device.Params();
        ASSERT_FALSE(params.empty()) << what;
        EXPECT_EQ(c.dimension, params.back().dimension) << what;
        EXPECT_TRUE(texture->IsUploaded()) << what;
        EXPECT_EQ(texture.get(), Texture::FindTextureByID(texture->GetStoredTextureID())) << what;
    }
}

TEST_F(BlockTextureStreamedTest, WhereTheDeviceLacksTheKindTheRequestFinishesWithNothingUploaded)
{
    for (StreamedKind kind : {kStreamedArray, kStreamedVolume, kStreamedCubeArray})
    {
        uint32_t size = 0;
        // The request is queued while the device still has every kind. The caps are cleared only
        // afterwards, since InitTexture would otherwise refuse to make the texture.
        std::unique_ptr<BlockTexture, TextureTestDeleter> texture = Streamed(kind, "skins.resource", 0, size);
        ASSERT_NE(nullptr, texture->GetAsyncUploadRequest());
        GraphicsCaps& caps = GetGraphicsCaps();
        caps.hasTexture2DArrays = caps.has3DTextures = caps.hasCubemapArrays = false;
        m_Scope.device.Clear();
        ConsoleCapture console;
        texture->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_EQ("", console.Text());
        // The request must still count as done, or whoever waits for it would wait for an upload
        // that never comes.
        EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(texture->GetAsyncUploadRequest(), texture->GetAsyncUploadFence()));
        EXPECT_TRUE(m_Scope.device.blockUploads.empty());
        // The caps are shared by the rounds, so they are put back before the next one makes its
        // texture.
        caps.hasTexture2DArrays = caps.has3DTextures = caps.hasCubemapArrays = true;
    }
}

// A stream shorter than the block the sizes call for is refused before anything is read.
TEST_F(BlockTextureStreamedTest, AStreamShorterThanTheBlockIsNotQueued)
{
    TestTexture2DArrayPtr stored = NewTestBlockTexture<Texture2DArray>();
    ASSERT_TRUE(stored->InitTexture(4, 4, 2, kTexFormatRGBA32, false));
    stored->SetIsReadable(false);
    std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
    // Two slices of 4 x 4 x 4 bytes without mips make a block of 128; its count and the 12 bytes
    // of the empty stream reference go with it.
    bytes.resize(bytes.size() - (4 + 128 + 12));
    // In stored order: no inline bytes, offset 0, stream size 100 and a path of 14 characters. The
    // 100 falls short of the 128 needed.
    const uint32_t tail[4] = {0, 0, 100, 14};
    bytes.insert(bytes.end(), reinterpret_cast<const uint8_t*>(tail), reinterpret_cast<const uint8_t*>(tail + 4));
    const char kPath[] = "skins.resource";
    bytes.insert(bytes.end(), kPath, kPath + 14);
    bytes.resize((bytes.size() + 3) & ~size_t(3));
    TestTexture2DArrayPtr read = NewTestBlockTexture<Texture2DArray>();
    // The read itself accepts the short stream; the sizes are compared in the threaded after-load,
    // which logs the message and makes no request.
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    ConsoleCapture console;
    read->AwakeFromLoadThreaded();
    EXPECT_TRUE(console.Contains("Texture2DArray's stream data is smaller than its size and format need"))
        << console.Text();
    EXPECT_EQ(nullptr, read->GetAsyncUploadRequest());
}

} // namespace
