/*
 * Exercises the asynchronous texture upload queue, which reads pixels from files into a ring
 * buffer and sends them to the graphics device in the order they were submitted. The fixture
 * supplies the stream files, a recording test device and the textures; making a streamed texture
 * submits its request, and a request together with its fence tells whether the upload is done.
 * Tests then move the queue forward by calling Process directly, by running the frame hook,
 * through a texture's after-load, or through the loader's timed wait, and compare the recorded
 * uploads with the file bytes. The queue is shared by the whole process, so a test has to leave it
 * idle, which the teardown sees to. Later tests feed it hand-built requests, broken ones first and
 * then good ones from a second thread.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PreloadManager.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Serialize/TransferBase.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/Testing/TextureTestDevice.h"
#include "Runtime/Textures/Tests/StreamedTextureTestSupport.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

namespace
{
// Runs a test against the global queue with its own device, files and textures. Tests hold raw
// texture pointers, which stay good until TearDown clears the owning vector.
class AsyncUploadQueueTest : public ::testing::Test
{
protected:
    // The assertions here are fatal, so googletest skips the test body when the files or the queue
    // are missing.
    void SetUp() override
    {
        ASSERT_TRUE(m_Files.Create());
        // Set before a texture exists, because the tests expect real uploads to follow from the
        // frame hook and from after-load, while the wait call must still show up in the device's
        // log with its arguments.
        m_Scope.device.SetPassThrough(kProcessAsyncTextureUploads, true);
        m_Scope.device.SetPassThrough(kWaitForAsyncTextureUpload, true);
        ASSERT_NE(nullptr, GetAsyncResourceUploadQueue());
    }
    void TearDown() override
    {
        // Whatever a test left pending lands before the files go.
        Drain();
        // Comes after Drain, so that no request is still pending for a texture that is about to be
        // destroyed.
        m_Textures.clear();
    }

    enum
    {
        kProcessAsyncTextureUploads = 234,
        kWaitForAsyncTextureUpload = 235,
    };

    AsyncResourceUploadQueue& Queue() { return *GetAsyncResourceUploadQueue(); }

    // Makes a texture whose pixels lie at the given range of a stream file. The default 8 x 4 in
    // four-byte texels needs 8 * 4 * 4 = 128 bytes, hence the 128 passed by most callers. A
    // refused stream reference still yields a texture, but one whose GetAsyncUploadRequest() is
    // null. The vector may grow and move its owning pointers; the textures themselves stay where
    // they are.
    Texture2D* Streamed(const char* path, uint32_t offset, uint32_t size, int width = 8, int height = 4)
    {
        m_Textures.push_back(NewStreamedTexture(path, offset, size, width, height));
        return m_Textures.back().get();
    }

    // Processes until every submitted request has finished and the ring is gone again.
    void Drain()
    {
        // Both conditions matter: the last upload leaves the ring and the counters standing, and
        // it takes one further pass over the idle queue to free the one and zero the other. The
        // limit of 1000 passes keeps a stuck queue from hanging the teardown.
        for (int i = 0; i < 1000 && (Queue().GetSubmittedCount() != 0 || Queue().GetRingCapacity() != 0); ++i)
        {
            // A time slice of 1000 and a 4 MB ring, passed directly, so draining does not depend
            // on the quality settings.
            Queue().Process(m_Scope.device, 1000, 4, TextureHandle());
            // Blocks until the read has landed, so the next pass has something to upload and the
            // bounded loop is not used up by spinning ahead of the disk.
            Queue().WaitForOldestRead();
        }
    }

    std::vector<uint8_t> FileBytes(size_t offset, size_t size) const { return m_Files.Bytes(offset, size); }

    // Declared first and so destroyed last: the device outlives the textures and files below it.
    TextureTestScope m_Scope;
    StreamedTextureFiles m_Files;
    // Refers into m_Files, so it must stay declared after it.
    ScopedTempDirectory& m_Folder = m_Files.folder;
    std::vector<TestTexturePtr> m_Textures;
};

TEST_F(AsyncUploadQueueTest, AStreamedTextureReachesTheDeviceAfterTheFramesUploadPhase)
{
    Texture2D* texture = Streamed("skins.resource", 256, 128);
    const AsyncUploadTextureRequest* request = texture->GetAsyncUploadRequest();
    ASSERT_NE(nullptr, request);
    EXPECT_FALSE(AsyncResourceUploadQueue::IsDone(request, texture->GetAsyncUploadFence()));
    EXPECT_TRUE(m_Scope.device.uploads.empty());

    // The first frame makes the ring and issues the read; a later one uploads what landed.
    ConsoleCapture console;
    RunAsyncUploadPhaseHook();
    // No quality level is set up by this test, and the ring comes out at 4 MB, which is 4 << 20 =
    // 4194304 bytes.
    EXPECT_EQ(4u << 20, Queue().GetRingSize());
    // The number of frames until the read lands is not fixed, so the loop goes by the recorded
    // uploads. After 100 frames it gives up and the assertion below fails.
    for (int frame = 0; frame < 100 && m_Scope.device.uploads.empty(); ++frame)
    {
        Queue().WaitForOldestRead();
        RunAsyncUploadPhaseHook();
    }
    ASSERT_EQ(1u, m_Scope.device.uploads.size());
    const TextureTestDevice::Upload& upload = m_Scope.device.uploads[0];
    EXPECT_EQ(texture->GetStoredTextureID().m_ID, upload.texture);
    EXPECT_EQ(8, upload.width);
    EXPECT_EQ(4, upload.height);
    EXPECT_EQ(FileBytes(256, 128), upload.bytes);
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(request, texture->GetAsyncUploadFence()));
    EXPECT_EQ(1, m_Scope.device.GetLog().Count(TextureTestDevice::kSetTextureDebugName));

    // Once idle the next frame frees the ring and starts the counters afresh.
    RunAsyncUploadPhaseHook();
    EXPECT_EQ(0u, Queue().GetRingCapacity());
    EXPECT_EQ(0u, Queue().GetSubmittedCount());
    EXPECT_EQ(0u, Queue().GetStartedCount());
    EXPECT_EQ(0u, Queue().GetFinishedCount());
    EXPECT_EQ("", console.Text());

    // Its after-load finds the upload done and waits for nothing.
    m_Scope.device.Clear();
    // The counters were reset to zero just above, yet the request still has to count as done;
    // otherwise this call would issue a wait for an upload that has already happened.
    texture->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(m_Scope.device.uploads.empty());
    EXPECT_EQ(0, m_Scope.device.GetLog().Count(kWaitForAsyncTextureUpload));
    EXPECT_EQ(texture, Texture::FindTextureByID(texture->GetStoredTextureID()));
    EXPECT_TRUE(texture->IsUploaded());
}

// The quality settings as the player holds them: the manager in its slot, its current level.
class ScopedQualityLevel
{
public:
    // Resets the settings before putting them in the manager table, so a lookup through the table
    // finds them already initialised.
    ScopedQualityLevel() : m_Settings(Object::Produce<QualitySettings>())
    {
        m_Settings->Reset();
        SetManagerInTable(ManagerContext::kQualitySettings, m_Settings);
    }
    // Empties the slot before destroying the object, so the table does not point at a dead
    // manager. The slot is set to null and not to its former content, so these scopes cannot be
    // nested.
    ~ScopedQualityLevel()
    {
        SetManagerInTable(ManagerContext::kQualitySettings, nullptr);
        DestroyObjectImmediate(m_Settings);
    }
    // A copy would destroy the same settings object a second time.
    ScopedQualityLevel(const ScopedQualityLevel&) = delete;
    ScopedQualityLevel& operator=(const ScopedQualityLevel&) = delete;
    // Gives write access to the level in place; a change takes effect at the next frame hook or
    // wait, with no call to apply it.
    QualitySetting& Current() { return m_Settings->GetCurrentMutable(); }

private:
    QualitySettings* m_Settings;
};

TEST_F(AsyncUploadQueueTest, TheFramesUploadPhaseWorksWithinTheQualityLevelsSliceAndBuffer)
{
    // Must be in place before the first frame hook, since that is what creates the ring. It is
    // gone again before TearDown, whose Drain brings its own slice and size.
    ScopedQualityLevel quality;
    quality.Current().asyncUploadTimeSlice = 0;
    quality.Current().asyncUploadBufferSize = 6;
    Texture2D* texture = Streamed("skins.resource", 256, 128);

    // The ring is made at the level's size; a slice of 0 reads but uploads nothing.
    RunAsyncUploadPhaseHook();
    EXPECT_EQ(6u << 20, Queue().GetRingSize());
    Queue().WaitForOldestRead();
    // By now the read has landed, so the missing upload is due to the slice of 0 and not to a slow
    // disk.
    RunAsyncUploadPhaseHook();
    EXPECT_TRUE(m_Scope.device.uploads.empty());
    EXPECT_FALSE(AsyncResourceUploadQueue::IsDone(texture->GetAsyncUploadRequest(), texture->GetAsyncUploadFence()));

    // A level changed between frames is what the next frame works with.
    quality.Current().asyncUploadTimeSlice = 1000;
    RunAsyncUploadPhaseHook();
    ASSERT_EQ(1u, m_Scope.device.uploads.size());
    EXPECT_EQ(FileBytes(256, 128), m_Scope.device.uploads[0].bytes);

    // A texture that must be on the device now waits with the level's buffer size too.
    RunAsyncUploadPhaseHook();
    ASSERT_EQ(0u, Queue().GetRingCapacity()) << "idle again";
    // 5 differs from the 6 used above and from the 4 used elsewhere, so finding it in the wait
    // call proves that the changed level was read.
    quality.Current().asyncUploadBufferSize = 5;
    Texture2D* now = Streamed("skins.resource", 1024, 128);
    // Clears the earlier upload and log entries, so the counts of one below belong to this
    // texture.
    m_Scope.device.Clear();
    now->AwakeFromLoad(kDidLoadFromDisk);
    const std::vector<const GfxCallRecord*> waits = m_Scope.device.GetLog().Calls(kWaitForAsyncTextureUpload);
    ASSERT_EQ(1u, waits.size());
    ASSERT_FALSE(waits[0]->arguments.empty());
    EXPECT_EQ(5, waits[0]->arguments.back().integer) << "the buffer size in MB";
    EXPECT_GE(Queue().GetPeakRingSize(), 5u << 20);
    ASSERT_EQ(1u, m_Scope.device.uploads.size());
    EXPECT_EQ(FileBytes(1024, 128), m_Scope.device.uploads[0].bytes);
}

TEST_F(AsyncUploadQueueTest, AStreamedTextureAskedToUploadNowCompletesItsOwnRequest)
{
    Texture2D* first = Streamed("skins.resource", 0, 128);
    Texture2D* second = Streamed("skins.resource", 1024, 128);
    ConsoleCapture console;
    // No pass has run so far, so this single call has to get both reads issued and both uploads
    // made, the earlier request included.
    second->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(second->GetAsyncUploadRequest(), second->GetAsyncUploadFence()));
    ASSERT_FALSE(m_Scope.device.uploads.empty());
    EXPECT_EQ(second->GetStoredTextureID().m_ID, m_Scope.device.uploads.back().texture);
    EXPECT_EQ(FileBytes(1024, 128), m_Scope.device.uploads.back().bytes);
    // Reads complete in order, so the first one's upload ran before the second's.
    ASSERT_EQ(2u, m_Scope.device.uploads.size());
    EXPECT_EQ(first->GetStoredTextureID().m_ID, m_Scope.device.uploads[0].texture);
    EXPECT_EQ("", console.Text());
}

TEST_F(AsyncUploadQueueTest, ARequestLargerThanTheRingWaitsUntilTheIdleRingIsRemadeLargeEnough)
{
    // 1024 x 1536 RGBA32 is 6 MB, the ring is configured for 4.
    std::vector<uint8_t> big(6u << 20, 0x3C);
    ASSERT_FALSE(m_Folder.WriteFile("big.resource", big.data(), big.size()).empty());
    Texture2D* texture = Streamed("big.resource", 0, uint32_t(big.size()), 1024, 1536);
    ASSERT_NE(nullptr, texture->GetAsyncUploadRequest());

    // The first pass makes the ring at the configured 4 MB. The 6 MB request cannot fit, so it is
    // held back without being started, and the size it needs is remembered as the wanted ring
    // size.
    Queue().Process(m_Scope.device, 2, 4, TextureHandle());
    EXPECT_EQ(4u << 20, Queue().GetRingCapacity());
    EXPECT_TRUE(Queue().HasHeldBackRequest());
    EXPECT_EQ(0u, Queue().GetStartedCount());
    EXPECT_GE(Queue().GetWantedRingSize(), 6u << 20);

    // Nothing was started, so the ring is idle and can be replaced. The configured size is still
    // 4, but the wanted size wins and the new ring has 8 MB, enough for the request to start.
    Queue().Process(m_Scope.device, 2, 4, TextureHandle());
    EXPECT_EQ(8u << 20, Queue().GetRingCapacity());
    EXPECT_FALSE(Queue().HasHeldBackRequest());
    EXPECT_EQ(1u, Queue().GetStartedCount());

    texture->AwakeFromLoad(kDidLoadFromDisk);
    ASSERT_EQ(1u, m_Scope.device.uploads.size());
    EXPECT_EQ(big, m_Scope.device.uploads[0].bytes);
    EXPECT_GE(Queue().GetPeakRingSize(), 6u << 20);
}

TEST_F(AsyncUploadQueueTest, RequestsThatLapTheRingEachUploadTheirOwnBytes)
{
    // Twelve 1 MB textures through a 4 MB ring: the writer wraps to the start several times.
    const size_t image = 512 * 512 * 4;
    std::vector<uint8_t> bytes(12 * image);
    // Makes the images differ at each byte position: 7 * 1048576 is a multiple of 256, so at the
    // same position image k differs from image 0 by 17 * k, and 17 * 11 = 187 stays below 256. A
    // block overwritten by a later lap would therefore be noticed.
    for (size_t i = 0; i < bytes.size(); ++i)
        bytes[i] = uint8_t((i / image) * 17 + i * 7);
    ASSERT_FALSE(m_Folder.WriteFile("lap.resource", bytes.data(), bytes.size()).empty());
    std::vector<Texture2D*> textures;
    for (size_t i = 0; i < 12; ++i)
        textures.push_back(Streamed("lap.resource", uint32_t(i * image), uint32_t(image), 512, 512));
    // One image is 512 * 512 * 4 = 1048576 bytes, so four of them fill the 4 MB exactly and leave
    // no room for the spare bytes a block takes.
    Queue().Process(m_Scope.device, 1000, 4, TextureHandle());
    EXPECT_EQ(4u << 20, Queue().GetRingCapacity());
    EXPECT_TRUE(Queue().HasHeldBackRequest()) << "four blocks and their spare bytes do not fit";
    Drain();
    ASSERT_EQ(textures.size(), m_Scope.device.uploads.size());
    // Uploads are matched by index, which also proves that wrapping does not change the order of
    // submission.
    for (size_t i = 0; i < textures.size(); ++i)
    {
        EXPECT_EQ(textures[i]->GetStoredTextureID().m_ID, m_Scope.device.uploads[i].texture);
        EXPECT_TRUE(std::equal(bytes.begin() + long(i * image), bytes.begin() + long((i + 1) * image),
                               m_Scope.device.uploads[i].bytes.begin()))
            << "texture " << i;
    }
}

TEST_F(AsyncUploadQueueTest, ATimeSliceOfZeroUploadsNothingButStillIssuesAndCollects)
{
    Texture2D* texture = Streamed("skins.resource", 0, 128);
    // With a slice of 0 the pass still makes the ring and starts the read; the started count shows
    // it.
    Queue().Process(m_Scope.device, 0, 4, TextureHandle());
    EXPECT_EQ(1u, Queue().GetStartedCount());
    Queue().WaitForOldestRead();
    Queue().Process(m_Scope.device, 0, 4, TextureHandle());
    EXPECT_TRUE(m_Scope.device.uploads.empty());
    EXPECT_FALSE(AsyncResourceUploadQueue::IsDone(texture->GetAsyncUploadRequest(), texture->GetAsyncUploadFence()));
    // The read was already waited for and collected, so one pass with time to spend is enough to
    // upload it.
    Queue().Process(m_Scope.device, 1000, 4, TextureHandle());
    EXPECT_EQ(1u, m_Scope.device.uploads.size());
}

TEST_F(AsyncUploadQueueTest, MoreRequestsThanReadSlotsAllReachTheDeviceInOrder)
{
    std::vector<Texture2D*> textures;
    // The ranges overlap but start at different offsets, so a mix-up shows in the bytes. The last
    // one ends at 39 * 64 + 128 = 2624, inside the 4096-byte file. Together they are 40 * 128 =
    // 5120 bytes of pixels, tiny beside a 4 MB ring, so it is the read slots that run out.
    for (int i = 0; i < 40; ++i)
        textures.push_back(Streamed("skins.resource", uint32_t(i * 64), 128));
    Queue().Process(m_Scope.device, 1000, 4, TextureHandle());
    EXPECT_EQ(uint32_t(AsyncResourceUploadQueue::kReadSlotCount), Queue().GetStartedCount());
    EXPECT_TRUE(Queue().HasHeldBackRequest());
    Drain();
    ASSERT_EQ(textures.size(), m_Scope.device.uploads.size());
    for (size_t i = 0; i < textures.size(); ++i)
    {
        EXPECT_EQ(textures[i]->GetStoredTextureID().m_ID, m_Scope.device.uploads[i].texture);
        EXPECT_EQ(FileBytes(i * 64, 128), m_Scope.device.uploads[i].bytes);
    }
}

TEST_F(AsyncUploadQueueTest, AFailedReadPrintsItsLineAndFinishesTheRequest)
{
    // The file has to exist while the texture is made, since a missing file is refused at that
    // point and no request would come about.
    ASSERT_FALSE(m_Folder.WriteFile("gone.resource", m_Files.bytes.data(), 128).empty());
    Texture2D* texture = Streamed("gone.resource", 0, 128);
    ASSERT_NE(nullptr, texture->GetAsyncUploadRequest());
    // Deleted before the queue has made a pass, so the failure strikes in the read itself.
    ASSERT_TRUE(DeletePath(m_Folder.PathOf("gone.resource").c_str()));
    ConsoleCapture console;
    texture->AwakeFromLoad(kDidLoadFromDisk);
    // A failed read must still complete its request, or whoever waits on the fence would wait
    // without end.
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(texture->GetAsyncUploadRequest(), texture->GetAsyncUploadFence()));
    EXPECT_TRUE(m_Scope.device.uploads.empty());
    const std::string line =
        "async texture load: failed to load Skin from " + std::string(ResolveAbsolutePath("gone.resource").c_str());
    EXPECT_TRUE(console.Contains(line.c_str())) << console.Text();
}

TEST_F(AsyncUploadQueueTest, StreamReferencesOutsideTheDataFolderOrTheFileAreRefusedBeforeAnyRead)
{
    // This file really exists, so its refusal must come from the path check and not from the file
    // being absent.
    ASSERT_FALSE(m_Folder.WriteFile("../asyncupload-outside.resource", m_Files.bytes.data(), 128).empty());
    struct Case
    {
        const char* path;
        uint32_t offset, size;
        const char* message;
    };
    // Kept in a named string because the table below stores just the pointer to its characters.
    const std::string absolute = m_Folder.PathOf("skins.resource");
    // The stream file holds 4096 bytes. A range from 4000 of 128 bytes ends at 4128, past the end.
    // 0xFFFFFFF0 + 0x20 wraps to 0x10 in 32 bits, which would look like a valid end, so the check
    // must not add in 32 bits. The path through "sub" goes down one folder and up two, so it ends
    // outside. The last range lies in the file, but 64 bytes are half of what 8 x 4 texels need.
    const Case cases[] = {
        {absolute.c_str(), 0, 128, "absolute paths are not read"},
        {"../asyncupload-outside.resource", 0, 128, "it leaves its folder"},
        {"sub/../../x.resource", 0, 128, "it leaves its folder"},
        {"missing.resource", 0, 128, "it does not exist"},
        {"skins.resource", 4000, 128, "holds 4096 bytes"},
        {"skins.resource", 0xFFFFFFF0u, 0x20, "holds 4096 bytes"},
        {"skins.resource", 0, 64, "smaller than its size and format need"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        Texture2D* texture = Streamed(c.path, c.offset, c.size);
        EXPECT_EQ(nullptr, texture->GetAsyncUploadRequest()) << c.path;
        EXPECT_TRUE(console.Contains(c.message)) << c.path << ": " << console.Text();
        // Without a request there is nothing to wait for, so after-load reports the absence of
        // pixels as a second message.
        texture->AwakeFromLoad(kDidLoadFromDisk);
        EXPECT_TRUE(
            console.Contains("No texture data available. Please mark the texture readable or don't instantiate it."));
        EXPECT_EQ(0u, Queue().GetSubmittedCount());
    }
    // The file lies beside the temporary folder and not in it, so it is deleted here by hand.
    DeletePath((m_Folder.Path() + "/../asyncupload-outside.resource").c_str());
    EXPECT_TRUE(m_Scope.device.uploads.empty());
}

// Streamed pixels the device cannot take at their size go up as the very copies a direct upload
// of the same pixels makes: converted on a job between the read and the upload.
TEST_F(AsyncUploadQueueTest, StreamedPixelsThatNeedConvertingGoUpAsTheCopiesADirectUploadMakes)
{
    struct Case
    {
        const char* what;
        TextureFormat format;
        int width, height, usageMode;
        uint32_t npot;
        const char* said; // once, by either path; null: nothing
    };
    const char kUndecodable[] = "cannot be decoded here";
    const char kUnpaddable[] = "cannot be padded to the device's size";
    // Neither 12 nor 10 is a power of two, so what is uploaded depends on the device's npot
    // support and on the usage mode. ETC2 and DXT1 code 4 x 4 blocks: 10 rows are two and a half
    // rows of blocks, while 12 x 12 divides evenly into 3 x 3 blocks.
    const Case cases[] = {
        {"a size the device lacks", kTexFormatRGBA32, 12, 10, 0, 0, nullptr},
        {"the padded copy only", kTexFormatRGBA32, 12, 10, Texture2D::kUsageModePaddedOnly, 0, nullptr},
        {"rows of part blocks", kTexFormatETC2_RGB, 12, 10, 0, 2, nullptr},
        {"a block format without a decoder", kTexFormatDXT1, 12, 12, 0, 0, kUndecodable},
        // Its level holds fewer bytes than rows of whole blocks would: nothing is read past it.
        {"blocks that cannot be padded", kTexFormatPVRTC_RGBA4, 21, 1, Texture2D::kUsageModePaddedOnly, 0, kUnpaddable},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // Set before either texture is made, so the direct and the streamed path decide under the
        // same device limits.
        GetGraphicsCaps().npotSupport = c.npot;
        const TextureFormat format = c.format;
        std::vector<uint8_t> pixels(ComputeTextureLevelSize(c.width, c.height, format));
        // 29 is odd, so 256 consecutive bytes all take different values and a shifted or repeated
        // row shows up.
        for (size_t i = 0; i < pixels.size(); ++i)
            pixels[i] = uint8_t(i * 29 + 3);
        // The cases share one file name. Rewriting it is possible because the previous case's
        // after-load has already completed its read.
        ASSERT_FALSE(m_Folder.WriteFile("convert.resource", pixels.data(), pixels.size()).empty());

        m_Scope.device.Clear();
        ConsoleCapture direct;
        // Stays alive through the whole case, as its texture ids and sizes are the yardstick for
        // the streamed texture further down.
        TestTexturePtr made = NewTestTexture();
        ASSERT_TRUE(made->InitTexture(c.width, c.height, format, 0, 1));
        std::memcpy(made->GetRawImageDataForWrite(), pixels.data(), pixels.size());
        made->SetUsageMode(c.usageMode);
        made->Apply(false, false);
        // Copied, because the device's own list is cleared before the streamed texture runs.
        const std::vector<TextureTestDevice::Upload> expected = m_Scope.device.uploads;
        ASSERT_FALSE(expected.empty());

        m_Scope.device.Clear();
        ConsoleCapture console;
        StoredStreamedTexture stored;
        stored.width = c.width;
        stored.height = c.height;
        stored.format = format;
        stored.usageMode = c.usageMode;
        stored.stream.path = "convert.resource";
        stored.stream.size = uint32_t(pixels.size());
        m_Textures.push_back(NewStreamedTexture(stored));
        Texture2D& streamed = *m_Textures.back();
        ASSERT_NE(nullptr, streamed.GetAsyncUploadRequest());
        streamed.AwakeFromLoad(kDidLoadFromDisk);
        ASSERT_EQ(expected.size(), m_Scope.device.uploads.size());
        for (size_t i = 0; i < expected.size(); ++i)
        {
            const TextureTestDevice::Upload& want = expected[i];
            const TextureTestDevice::Upload& got = m_Scope.device.uploads[i];
            // The two textures have different ids, so ids cannot be compared directly. An upload
            // is matched by its role instead: one to the direct texture's main id must correspond
            // to the streamed texture's main id, and another one to its secondary id.
            const bool toMain = want.texture == made->GetStoredTextureID().m_ID;
            EXPECT_EQ((toMain ? streamed.GetStoredTextureID() : streamed.GetSecondaryStoredTextureID()).m_ID,
                      got.texture)
                << "upload " << i;
            EXPECT_EQ((std::vector<int>{want.width, want.height, want.format, want.mipCount}),
                      (std::vector<int>{got.width, got.height, got.format, got.mipCount}))
                << "upload " << i;
            EXPECT_EQ(want.bytes, got.bytes) << "upload " << i;
        }
        EXPECT_EQ(made->IsPaddedCopyUploaded(), streamed.IsPaddedCopyUploaded());
        EXPECT_EQ(made->GetGPUWidth(), streamed.GetGPUWidth());
        EXPECT_EQ(made->GetTexelSize().x, streamed.GetTexelSize().x);
        EXPECT_EQ(&streamed, Texture::FindTextureByID(streamed.GetTextureID()));
        // A level that cannot be made is filled, not left as the ring had it, and that is said once.
        const auto count = [&](const std::string& text)
        {
            size_t n = 0;
            for (size_t at = text.find(c.said); at != std::string::npos; at = text.find(c.said, at + 1))
                ++n;
            return n;
        };
        if (c.said != nullptr)
        {
            EXPECT_EQ(1u, count(direct.Text())) << direct.Text();
            EXPECT_EQ(1u, count(console.Text())) << console.Text();
        }
        else
        {
            EXPECT_EQ("", console.Text());
        }
    }
}

TEST_F(AsyncUploadQueueTest, TheLoadersWaitWorksTheQueueForATextureUntilItsDeadline)
{
    Texture2D* texture = Streamed("skins.resource", 256, 128);
    const LoadedObjectUploadWait wait = GetLoadedObjectUploadWait();
    ASSERT_NE(nullptr, wait);
    // The wait takes an absolute time on the platform clock in nanoseconds, not a duration.
    // Passing this value unchanged means that the deadline is reached by the time of the call.
    const uint64_t now = TicksToNanoseconds(GetPlatformTicks());
    EXPECT_FALSE(wait(texture, now)) << "a deadline that has passed waits for nothing";
    EXPECT_TRUE(m_Scope.device.uploads.empty());
    // Ten seconds from now, 10 * 1000000000 ns: ample for a small read, yet finite if the queue is
    // stuck.
    EXPECT_TRUE(wait(texture, now + 10ull * 1000000000ull));
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(texture->GetAsyncUploadRequest(), texture->GetAsyncUploadFence()));
    ASSERT_EQ(1u, m_Scope.device.uploads.size());
    EXPECT_EQ(FileBytes(256, 128), m_Scope.device.uploads[0].bytes);
    // A deadline of 0 is long past, so a true result shows that completion is checked before the
    // deadline.
    EXPECT_TRUE(wait(texture, 0)) << "what has landed is not waited for";
}

TEST_F(AsyncUploadQueueTest, AStreamedCubeLandsAsOneClampedCubeOfItsSixFaces)
{
    // An edge of 4 gives faces of 4 * 4 * 4 = 64 bytes, so the six of them take 384 bytes, from
    // offset 512 up to 896.
    TestCubemapPtr cube = NewStreamedCube("skins.resource", 512, 4);
    ASSERT_NE(nullptr, cube->GetAsyncUploadRequest());
    // Read with repeating wraps, the cube samples clamped: its faces meet at their edges.
    const GLTextureSettings& settings = cube->GetSettings();
    // Checked before after-load, so the clamping has to be in place as soon as the cube has been
    // read.
    EXPECT_EQ((std::vector<int>{1, 1, 1}), (std::vector<int>{settings.m_WrapU, settings.m_WrapV, settings.m_WrapW}));
    ConsoleCapture console;
    cube->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(cube->GetAsyncUploadRequest(), cube->GetAsyncUploadFence()));
    EXPECT_TRUE(m_Scope.device.uploads.empty());
    ASSERT_EQ(1u, m_Scope.device.cubeUploads.size());
    const TextureTestDevice::Upload& upload = m_Scope.device.cubeUploads[0];
    EXPECT_EQ(cube->GetStoredTextureID().m_ID, upload.texture);
    EXPECT_EQ(4, upload.width);
    // For a cube the device records the size of a face in this field, not a usage mode.
    EXPECT_EQ(64, upload.usageMode) << "bytes of one face";
    EXPECT_EQ(FileBytes(512, 6 * 64), upload.bytes);
    const std::vector<GfxTextureParams> params = m_Scope.device.Params();
    ASSERT_FALSE(params.empty());
    EXPECT_EQ(kTexDimCube, params.back().dimension);
    EXPECT_EQ((std::vector<int>{1, 1, 1}),
              (std::vector<int>{params.back().wrapU, params.back().wrapV, params.back().wrapW}));
    EXPECT_EQ(cube.get(), Texture::FindTextureByID(cube->GetStoredTextureID()));
    EXPECT_EQ("", console.Text());
}

// Requests the device side cannot upload as they stand still finish, with the error line and
// nothing sent to the device.
TEST_F(AsyncUploadQueueTest, RequestsOfAnUnknownDimensionOrBrokenSizesAreRefusedAndStillFinish)
{
    struct Case
    {
        const char* what;
        int dimension, width, height;
        uint64_t byteSize, bytesPerImage;
        uint64_t sliceSize = 0;
        int depth = 1, cubemapCount = 0;
    };
    // The byte sizes all fit the 4096-byte file, so the reads succeed and the refusal comes at the
    // upload. Five faces give 5 * 64 = 320 bytes where a 4 x 4 cube needs 384, and two slices of
    // 64 need 128 where the array has 100. The cubes of 4 x 2 have bytes enough and fail on their
    // shape alone.
    const Case cases[] = {
        {"unknown dimension", 9, 4, 4, 64, 64},
        {"cube of five faces", kTexDimCube, 4, 4, 5 * 64, 64},
        {"cube not square", kTexDimCube, 4, 2, 6 * 64, 64},
        {"array short of its slices", kTexDim2DArray, 4, 4, 100, 64, 64, 2, 0},
        {"cube array not square", kTexDimCubeArray, 4, 2, 6 * 32, 32, 32, 6, 1},
        {"cube array short of its faces", kTexDimCubeArray, 4, 4, 5 * 64, 64, 64, 6, 1},
        {"volume without depth", kTexDim3D, 4, 4, 64, 64, 0, 0, 0},
    };
    for (const Case& c : cases)
    {
        // Building the request by hand goes around the checks a texture makes on its stream, which
        // would stop such values before they reached the queue.
        AsyncUploadTextureRequest* request = Queue().AcquireRequest();
        request->texture = GfxDevice::NextTextureID();
        request->dimension = c.dimension;
        request->format = kTexFormatRGBA32;
        request->byteSize = c.byteSize;
        request->bytesPerImage = c.bytesPerImage;
        request->imageCount = 1;
        request->uploadWidth = c.width;
        request->uploadHeight = c.height;
        request->sliceSize = c.sliceSize;
        request->depth = c.depth;
        request->cubemapCount = c.cubemapCount;
        request->fileOffset = 0;
        request->path = ResolveAbsolutePath("skins.resource");
        request->name = "";
        // The fields must be complete at this point: once submitted, the request is the queue's to
        // work on, and the fence returned is what tells when this use of it is over.
        const uint32_t fence = Queue().Submit(request);
        ConsoleCapture console;
        Queue().WaitFor(m_Scope.device, request->texture, request, fence, 4);
        EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(request, fence)) << c.what;
        EXPECT_TRUE(console.Contains("AsyncResourceUpload failed.")) << c.what;
    }
    EXPECT_TRUE(m_Scope.device.uploads.empty());
    EXPECT_TRUE(m_Scope.device.cubeUploads.empty());
    EXPECT_TRUE(m_Scope.device.blockUploads.empty());
}

TEST_F(AsyncUploadQueueTest, ACubeWithoutSixSquareFacesAsksTheQueueForNothing)
{
    // What a cube whose stored faces were refused is left with: no faces at all.
    TestCubemapPtr empty = NewTestCubemap();
    AsyncUploadTextureRequest* request = Queue().AcquireRequest();
    ConsoleCapture console;
    EXPECT_FALSE(empty->PrepareAsyncUpload(*request, 0));
    // A request that was acquired but not submitted has to be given back by whoever acquired it.
    Queue().ReleaseRequest(request);
    EXPECT_TRUE(console.Contains("GetGPUWidth() != GetGPUHeight() || GetImageCount() != 6")) << console.Text();
    EXPECT_FALSE(empty->IsUploaded());
}

// Loading threads submit while the device thread works the queue. Each round one request comes
// from another thread while the device thread spins on an idle queue, which lets its ring go on
// every pass; every request must still reach the device.
TEST_F(AsyncUploadQueueTest, RequestsSubmittedFromAnotherThreadWhileTheQueueIsIdleAllFinish)
{
    // Serves as a model: its request supplies valid values for those that the other thread builds.
    Texture2D* texture = Streamed("skins.resource", 512, 128);
    const AsyncUploadTextureRequest& model = *texture->GetAsyncUploadRequest();
    const TextureHandle id = model.texture;
    const core::string path = model.path;
    const uint64_t byteSize = model.byteSize;
    const uint64_t fileOffset = model.fileOffset;
    const int width = model.uploadWidth, height = model.uploadHeight, format = model.format, kind = model.kind;
    const GLTextureSettings settings = model.settings;
    // Finishes the model's own upload and leaves the queue idle; with the list cleared after it,
    // the final count covers the rounds alone.
    Drain();
    m_Scope.device.uploads.clear();

    constexpr int kRounds = 200;
    // Sized in advance, so neither vector reallocates while both threads use it. The loader writes
    // the entry of a round before publishing it, and this thread reads it afterwards.
    std::vector<const AsyncUploadTextureRequest*> requests(kRounds, nullptr);
    std::vector<uint32_t> fences(kRounds, 0);
    // Both count rounds: published is how many the loader has submitted, finished how many this
    // thread has seen completed. The loader waits for finished to pass its round, so one request
    // at a time is under way.
    std::atomic<int> published{0};
    std::atomic<int> finished{0};
    std::atomic<bool> abandoned{false};
    std::thread loader(
        [&]
        {
            for (int round = 0; round < kRounds && !abandoned.load(); ++round)
            {
                AsyncUploadTextureRequest* request = Queue().AcquireRequest();
                request->texture = id;
                request->path = path;
                request->byteSize = request->bytesPerImage = byteSize;
                request->fileOffset = fileOffset;
                request->uploadWidth = width;
                request->uploadHeight = height;
                request->format = format;
                request->kind = kind;
                request->settings = settings;
                request->mipCount = 1;
                request->imageCount = 1;
                request->dimension = kTexDim2D;
                requests[size_t(round)] = request;
                fences[size_t(round)] = Queue().Submit(request);
                // The release store pairs with the acquire loads below and makes the request
                // pointer and fence of this round visible to the device thread.
                published.store(round + 1, std::memory_order_release);
                while (finished.load(std::memory_order_acquire) <= round && !abandoned.load())
                    std::this_thread::yield();
            }
        });
    // The passes are bounded so that a lost request fails the test instead of hanging it.
    int round = 0;
    for (; round < kRounds; ++round)
    {
        int passes = 0;
        // Keeps making passes over an idle queue on purpose, so that the submission can fall at
        // any point of a pass, including the moment the ring is let go.
        while (published.load(std::memory_order_acquire) <= round && passes < 10000000)
        {
            Queue().Process(m_Scope.device, 1000, 4, TextureHandle());
            ++passes;
        }
        const size_t index = size_t(round);
        // Tests published first: if the loop above ran out of passes, the entry may still be
        // unwritten and must not be read.
        for (passes = 0; published.load(std::memory_order_acquire) > round &&
                         !AsyncResourceUploadQueue::IsDone(requests[index], fences[index]) && passes < 100000;
             ++passes)
        {
            Queue().Process(m_Scope.device, 1000, 4, TextureHandle());
            Queue().WaitForOldestRead();
        }
        if (published.load(std::memory_order_acquire) <= round ||
            !AsyncResourceUploadQueue::IsDone(requests[index], fences[index]))
            break;
        finished.store(round + 1, std::memory_order_release);
    }
    // Must precede the join. After a break the loader may still be waiting for its round to
    // finish, and this flag is what lets it leave that loop.
    abandoned.store(true);
    loader.join();
    EXPECT_EQ(kRounds, round) << "the request of this round never reached the device";
    // One upload for each finished round: a request uploaded twice would show here even though its
    // fence was reached.
    EXPECT_EQ(size_t(round), m_Scope.device.uploads.size());
}
} // namespace
