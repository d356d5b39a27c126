/*
 * Checks the arithmetic and the life cycle of the frame statistics. Some tests feed a
 * GfxDeviceStats record directly with screen sizes, draw ranges and uploads; others go through a
 * test device, whose live record is changed by interface calls and copied to and from a saved one.
 * The record has separate groups for draw counts and for client counts, next to screen sizes and
 * times, and each kind of reset clears a different part of it.
 */
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"

#include <gtest/gtest.h>

namespace
{
TEST(GfxDeviceStats, FreshRecordAndScreenParameters)
{
    GfxDeviceStats stats;
    EXPECT_EQ(stats.m_ScreenWidth, 64u);
    EXPECT_EQ(stats.m_ScreenHeight, 64u);
    EXPECT_EQ(stats.m_ScreenBytesPerPixel[0], 4u);
    EXPECT_EQ(stats.m_ScreenBytesPerPixel[1], 4u);
    EXPECT_EQ(stats.m_ScreenBytesPerPixel[2], 4u);
    // 64 * 64 pixels * (4 + 4 + 4) bytes = 49152.
    EXPECT_EQ(stats.m_ScreenBytes, 49152u);
    EXPECT_EQ(stats.m_RenderTextureBytes, 0);
    EXPECT_EQ(stats.m_Draw.drawCalls, 0u);

    stats.SetScreenParams(1024, 768, -1, -1, -1);
    EXPECT_EQ(stats.m_ScreenBytesPerPixel[0], 4u);
    // With -1 for all three sizes each stays at 4 bytes: 1024 * 768 * 12 = 9437184.
    EXPECT_EQ(stats.m_ScreenBytes, 9437184u);

    // The third argument is the second size, the fourth the first.
    stats.SetScreenParams(10, 10, 2, 3, 1);
    EXPECT_EQ(stats.m_ScreenBytesPerPixel[0], 3u);
    EXPECT_EQ(stats.m_ScreenBytesPerPixel[1], 2u);
    EXPECT_EQ(stats.m_ScreenBytesPerPixel[2], 1u);
    // 10 * 10 * (3 + 2 + 1) = 600.
    EXPECT_EQ(stats.m_ScreenBytes, 600u);
}

TEST(GfxDeviceStats, DrawBuffersCountsEachTopologyInstancedAndNot)
{
    struct Case
    {
        int topology;
        uint32_t count;
        uint32_t primitives;
    };
    // Lists divide the count and strips subtract from it: 6 elements make 6 / 3 = 2 triangles, or
    // 6 - 2 = 4 in a strip. A quad counts as two triangles, so 8 elements give 4. The last case is
    // a strip too short for a triangle, where an unsigned 1 - 2 would wrap to a huge number
    // instead of giving 0.
    const Case cases[] = {{kPrimitiveTriangles, 6, 2},    {kPrimitiveTriangleStrip, 6, 4}, {kPrimitiveQuads, 8, 4},
                          {kPrimitiveLines, 6, 3},        {kPrimitiveLineStrip, 6, 5},     {kPrimitivePoints, 6, 6},
                          {kPrimitiveTriangleStrip, 1, 0}};
    for (const Case& c : cases)
    {
        for (uint32_t instances : {0u, 1u, 3u})
        {
            for (bool indexed : {true, false})
            {
                GfxDeviceStats stats;
                GfxDrawRange range = {};
                range.topology = c.topology;
                // The element count is the index count for indexed draws, else the vertex count.
                range.indexCount = indexed ? c.count : 1000;
                // The count that should not be used for primitives gets a value that would give a
                // wrong result. Vertices come from vertexCount either way: an indexed draw with 3
                // instances counts 50 * 3 = 150.
                range.vertexCount = indexed ? 50 : c.count;
                range.instanceCount = instances;
                stats.AddDrawBuffers(&range, 1, indexed);
                // An instance count of 0 is a draw without instancing and counts once. Instances
                // multiply primitives and vertices but not draw calls.
                const uint32_t times = instances == 0 ? 1 : instances;
                EXPECT_EQ(stats.m_Draw.drawSubmissions, 1u);
                EXPECT_EQ(stats.m_Draw.drawCalls, 1u);
                EXPECT_EQ(stats.m_Draw.primitives, c.primitives * times) << c.topology << " x" << instances;
                EXPECT_EQ(stats.m_Draw.primitivesSecond, c.primitives * times);
                EXPECT_EQ(stats.m_Draw.vertices, range.vertexCount * times);
            }
        }
    }
    GfxDeviceStats stats;
    // A zeroed range has a topology that counts as a triangle list, so 3 indices make one
    // primitive per range.
    GfxDrawRange ranges[3] = {};
    for (GfxDrawRange& range : ranges)
        range.indexCount = 3;
    stats.AddDrawBuffers(ranges, 3, true);
    // One call is one submission however many ranges it carries; each range is a draw call.
    EXPECT_EQ(stats.m_Draw.drawSubmissions, 1u);
    EXPECT_EQ(stats.m_Draw.drawCalls, 3u);
    EXPECT_EQ(stats.m_Draw.primitives, 3u);
}

// A back end's draw path: nothing without a vertex declaration.
class CountingDevice : public TestDevice
{
public:
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override
    {
        TestDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask);
        if (declaration == nullptr)
            return;
        // Whether an index buffer was given decides which count of the range makes the primitives.
        GetFrameStats().AddDrawBuffers(ranges, rangeCount, indexBuffer != nullptr);
    }
};

TEST(GfxDeviceStats, NullDeclarationDrawsAndCountsNothing)
{
    CountingDevice device;
    GfxDevice& interface = device;
    GfxDrawRange range = {};
    range.indexCount = 6;
    interface.DrawBuffers(nullptr, nullptr, 0, &range, 1, nullptr, 1);
    EXPECT_EQ(device.GetFrameStats().m_Draw.drawSubmissions, 0u);
    EXPECT_EQ(device.GetFrameStats().m_Draw.primitives, 0u);
    // Without an index buffer the indexCount of 6 is ignored; 6 vertices make the 2 triangles
    // expected below. The range's own address serves as a declaration that is not null.
    range.vertexCount = 6;
    interface.DrawBuffers(nullptr, nullptr, 0, &range, 1, reinterpret_cast<VertexDeclaration*>(&range), 1);
    EXPECT_EQ(device.GetFrameStats().m_Draw.drawSubmissions, 1u);
    EXPECT_EQ(device.GetFrameStats().m_Draw.primitives, 2u);
}

TEST(GfxDeviceStats, UploadsSetPassCallsSaveRestoreAndFrameEnd)
{
    TestDevice device;
    GfxDevice& interface = device;
    // A reference to the live record, so what the interface calls count shows up in it without
    // fetching it again.
    GfxDeviceStats& stats = device.GetFrameStats();
    stats.AddUploadedBytes(kGfxBufferTargetVertex, 100);
    // A buffer with both target bits counts in full for each: vertex bytes reach 100 + 20 = 120 in
    // two uploads, index bytes 20 in one.
    stats.AddUploadedBytes(kGfxBufferTargetVertex | kGfxBufferTargetIndex, 20);
    EXPECT_EQ(stats.m_Draw.vertexBufferUploads, 2u);
    EXPECT_EQ(stats.m_Draw.vertexBufferBytesUploaded, 120u);
    EXPECT_EQ(stats.m_Draw.indexBufferUploads, 1u);
    EXPECT_EQ(stats.m_Draw.indexBufferBytesUploaded, 20u);
    interface.RecordSetPassCall();
    interface.RecordSetPassCall();
    EXPECT_EQ(stats.m_Draw.setPassCalls, 2u);
    stats.AddRenderPreparation(5);
    stats.m_FrameCPUTime = 0.25f;
    stats.m_RenderThreadTime = 0.5f;

    // Both groups go to the saved copy and come back.
    interface.SaveFrameStats();
    GfxDeviceStats& saved = device.GetSavedFrameStats();
    EXPECT_EQ(saved.m_Draw.setPassCalls, 2u);
    EXPECT_EQ(saved.m_Client.renderPreparations, 5u);
    // Clears the live record alone; the saved copy must survive it for the restore below to bring
    // the counts back.
    interface.ResetFrameStats();
    EXPECT_EQ(stats.m_Draw.setPassCalls, 0u);
    EXPECT_EQ(stats.m_Draw.vertexBufferBytesUploaded, 0u);
    EXPECT_EQ(stats.m_Client.renderPreparations, 0u);
    // The frame end keeps the screen and the times.
    EXPECT_EQ(stats.m_ScreenBytes, 49152u);
    EXPECT_EQ(stats.m_FrameCPUTime, 0.25f);
    interface.RestoreFrameStats();
    EXPECT_EQ(stats.m_Draw.setPassCalls, 2u);
    EXPECT_EQ(stats.m_Draw.indexBufferUploads, 1u);
    EXPECT_EQ(stats.m_Client.renderPreparations, 5u);
    EXPECT_EQ(stats.m_RenderThreadTime, 0.5f);

    // The front end's reset clears only what the main thread counts.
    stats.ResetClientFrame();
    EXPECT_EQ(stats.m_Client.renderPreparations, 0u);
    EXPECT_EQ(stats.m_FrameCPUTime, 0.0f);
    EXPECT_EQ(stats.m_Draw.setPassCalls, 2u);

    GfxDeviceStats copy;
    // The destination comes first.
    GfxDeviceStats::CopyDrawStats(copy, stats);
    EXPECT_EQ(copy.m_Draw.setPassCalls, 2u);
    EXPECT_EQ(copy.m_Client.renderPreparations, 0u);
}

TEST(GfxDeviceStats, FrameTimerAddsElapsedTime)
{
    TestDevice device;
    GfxDevice& interface = device;
    GfxDeviceStats& stats = device.GetFrameStats();
    interface.BeginFrameStats();
    EXPECT_TRUE(stats.m_TimerRunning);
    interface.EndFrameStats();
    EXPECT_FALSE(stats.m_TimerRunning);
    // Zero is accepted because the clock may not advance between two calls this close together.
    EXPECT_GE(stats.m_FrameCPUTime, 0.0f);
}
} // namespace
