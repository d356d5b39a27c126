// Streamed textures on the OpenGL ES device (Mesa, headless), directly and through the render
// thread: the queue's work arrives on the device thread as device commands, and what lands in GL
// is the file's bytes.
#include "Runtime/GfxDevice/Testing/opengles/GLTextureReadback.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Textures/AsyncUploadQueue.h"
#include "Runtime/Textures/Tests/StreamedTextureTestSupport.h"

#include <vector>

namespace
{
class AsyncUploadGLESTest : public GfxDeviceGLESModesTest
{
protected:
    void SetUp() override
    {
        Create();
        if (HasFatalFailure())
            return;
        ASSERT_TRUE(m_Files.Create());
        ASSERT_NE(nullptr, GetAsyncResourceUploadQueue());
    }
    GLTextureQuery Query(TextureHandle texture, std::vector<std::pair<int, int>> texels)
    {
        GLTextureQuery query;
        query.texture = texture.m_ID;
        query.texels = std::move(texels);
        Gfx().IssuePluginEventAndData(&ReadTextureOnDeviceThread, 0, &query, 0);
        Sync();
        return query;
    }
    // The file's RGBA bytes of texel (x, y) of an 8-texel-wide image at the offset, packed.
    uint32_t FileTexel(size_t offset, int x, int y) const
    {
        const uint8_t* p = m_Files.bytes.data() + offset + size_t(y * 8 + x) * 4;
        return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
    }

    StreamedTextureFiles m_Files;
};

TEST_P(AsyncUploadGLESTest, StreamedTexturesLandInGLFromTheFrameSliceAndFromTheirOwnWait)
{
    TestTexturePtr framed = NewStreamedTexture("skins.resource", 512, 128, 8, 4);
    TestTexturePtr waited = NewStreamedTexture("skins.resource", 2048, 128, 8, 4);
    ASSERT_NE(nullptr, framed->GetAsyncUploadRequest());
    ASSERT_NE(nullptr, waited->GetAsyncUploadRequest());

    // A frame's slice issues both reads; the second texture's after-load then makes the device
    // finish its request (and, reads landing in order, the first one's too).
    RunAsyncUploadPhaseHook();
    waited->AwakeFromLoad(kDidLoadFromDisk);
    framed->AwakeFromLoad(kDidLoadFromDisk);
    Sync();
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(waited->GetAsyncUploadRequest(), waited->GetAsyncUploadFence()));
    EXPECT_TRUE(AsyncResourceUploadQueue::IsDone(framed->GetAsyncUploadRequest(), framed->GetAsyncUploadFence()));

    const GLTextureQuery first = Query(framed->GetTextureID(), {{0, 0}, {7, 3}});
    ASSERT_TRUE(first.found);
    EXPECT_EQ((std::vector<uint32_t>{FileTexel(512, 0, 0), FileTexel(512, 7, 3)}), first.rgba);
    const GLTextureQuery second = Query(waited->GetTextureID(), {{1, 2}});
    ASSERT_TRUE(second.found);
    EXPECT_EQ(std::vector<uint32_t>{FileTexel(2048, 1, 2)}, second.rgba);

    // With everything finished the following frames free the ring.
    RunAsyncUploadPhaseHook();
    Sync();
    EXPECT_EQ(0u, GetAsyncResourceUploadQueue()->GetRingCapacity());
    framed.reset();
    waited.reset();
}

VIREL_GLES_DEVICE_MODES(AsyncUploadGLESTest);
} // namespace
