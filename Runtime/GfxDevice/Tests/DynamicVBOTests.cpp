/*
 * Checks a dynamic vertex buffer that hands out chunks of larger buffers, using a host-memory
 * device that records the draws. The order of calls is GetChunk, writing through the handle's
 * pointers, ReleaseChunk with the counts used, then DrawChunk; Fill does the first three. Where a
 * chunk landed is read from the recorded base vertex and index byte, or from the buffers
 * themselves. A frame change has two steps: AdvanceMainThreadFrame moves the number that handles
 * are stamped with, and NewFrame starts the buffers over. One test takes chunks between the two.
 */
#include "Runtime/GfxDevice/GenericDynamicVBO.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/DynamicVBOTestDevice.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
class DynamicVBOTest : public ::testing::Test
{
protected:
    // Writes count vertices of three floats (v, v + 0.5, v + 0.25) and the given indices.
    static bool Fill(DynamicVBO& vbo, DynamicVBOChunkHandle& chunk, uint32_t vertices,
                     const std::vector<uint16_t>& indices, int topology = kPrimitiveTriangles, float base = 0.0f)
    {
        // 12 is the stride of three floats. On failure the pointers are null, so nothing may be
        // written.
        if (!vbo.GetChunk(12, vertices, static_cast<uint32_t>(indices.size()), topology, chunk))
            return false;
        float* out = static_cast<float*>(chunk.vertexWritePointer);
        for (uint32_t v = 0; v < vertices; ++v)
        {
            // base tells chunks apart: with base 10, vertex 2 is written as 12, 12.5, 12.25.
            out[3 * v] = base + v;
            out[3 * v + 1] = base + v + 0.5f;
            out[3 * v + 2] = base + v + 0.25f;
        }
        if (!indices.empty())
            std::memcpy(chunk.indexWritePointer, indices.data(), indices.size() * 2);
        vbo.ReleaseChunk(chunk, vertices, static_cast<uint32_t>(indices.size()));
        return true;
    }

    GfxDeviceTestScope m_Scope;
};

TEST_F(DynamicVBOTest, AChunkIsWrittenReleasedAndDrawnFromItsOwnPartOfTheBuffers)
{
    HostBufferDevice device;
    DynamicVBO& vbo = device.VBO();
    DynamicVBOChunkHandle first, second;
    ASSERT_TRUE(Fill(vbo, first, 4, {0, 1, 2, 2, 1, 3}));
    ASSERT_TRUE(Fill(vbo, second, 3, {0, 1, 2}, kPrimitiveTriangles, 10.0f));
    EXPECT_EQ(device.openWrites, 0);

    // Null ranges mean the whole chunk. The two masks are the channels needed and the channels
    // present; 1 and 1 is position alone, so no default stream is added.
    vbo.DrawChunk(second, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    const HostBufferDevice::Draw& draw = device.draws[0];
    ASSERT_EQ(draw.ranges.size(), 1u);
    EXPECT_EQ(draw.stream.stride, 12u);
    EXPECT_EQ(draw.ranges[0].topology, kPrimitiveTriangles);
    EXPECT_EQ(draw.ranges[0].indexCount, 3u);
    EXPECT_EQ(draw.ranges[0].vertexCount, 3u);
    // The second chunk follows the first in both buffers.
    EXPECT_EQ(draw.ranges[0].baseVertex, 4u);
    EXPECT_EQ(draw.ranges[0].firstIndexByte, 12u);
    EXPECT_EQ(HostBufferDevice::RangeIndices(draw), (std::vector<uint16_t>{0, 1, 2}));
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(draw, 2)[0], 12.0f);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(draw, 2)[1], 12.5f);
}

TEST_F(DynamicVBOTest, CallerRangesDrawPartsOfAChunk)
{
    HostBufferDevice device;
    DynamicVBO& vbo = device.VBO();
    DynamicVBOChunkHandle pad, indexed, plain;
    ASSERT_TRUE(Fill(vbo, pad, 2, {0, 1, 1}));
    ASSERT_TRUE(Fill(vbo, indexed, 6, {0, 1, 2, 0, 1, 2}));
    // Range values are counted from the chunk's start. The second range reads 3 indices from byte
    // 6 and adds 3 to them, so its first index, 0, reaches the chunk's vertex 3.
    const DynamicVBODrawRange ranges[2] = {{12, 0, 3, 0, 3}, {12, 3, 3, 6, 3}};
    vbo.DrawChunk(indexed, 1, 1, nullptr, ranges, 2);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].ranges[1].baseVertex, 2u + 3u);
    // The chunk's indices start on a multiple of its vertex stride: 6 bytes become 12.
    EXPECT_EQ(device.draws[0].ranges[1].firstIndexByte, 6u + 12u);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(device.draws[0], 0, 1)[0], 3.0f);

    // Without indices the range's second value is its first vertex.
    ASSERT_TRUE(Fill(vbo, plain, 6, {}, kPrimitiveLines));
    const DynamicVBODrawRange lines = {12, 2, 4, 0, 0};
    vbo.DrawChunk(plain, 1, 1, nullptr, &lines, 1);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[1].indexBuffer, nullptr);
    EXPECT_EQ(device.draws[1].ranges[0].topology, kPrimitiveLines);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(device.draws[1], 0)[0], 2.0f);
}

TEST_F(DynamicVBOTest, PackedChunksStartOnTheirStrideAndAnExactFitMovesToTheNextBuffer)
{
    HostBufferDevice device(2, 256, 256);
    GenericDynamicVBO& vbo = device.VBO();
    DynamicVBOChunkHandle a, b, c;
    ASSERT_TRUE(vbo.GetChunk(4, 25, 0, kPrimitivePoints, a));
    vbo.ReleaseChunk(a, 25, 0);
    EXPECT_EQ(vbo.GetVertexWriteOffset(), 100u);
    // 100 is no multiple of 24, so the chunk starts at 120, the next one that is, and ends at 120
    // + 48 = 168. Starting on a multiple of the stride lets a draw address the chunk by a whole
    // base vertex.
    ASSERT_TRUE(vbo.GetChunk(24, 2, 0, kPrimitivePoints, b));
    EXPECT_EQ(static_cast<uint8_t*>(b.vertexWritePointer) - HostBufferDevice::Bytes(vbo.GetVertexBuffers()[0]), 120);
    vbo.ReleaseChunk(b, 2, 0);
    EXPECT_EQ(vbo.GetVertexWriteOffset(), 168u);
    // 168 rounded to 8 is 168; 168 + 88 = 256 fills the buffer exactly, which moves on.
    ASSERT_TRUE(vbo.GetChunk(8, 11, 0, kPrimitivePoints, c));
    // A chunk that would end exactly at the buffer's size counts as not fitting, so it opens a
    // second buffer and starts at its byte 0.
    ASSERT_EQ(vbo.GetVertexBuffers().size(), 2u);
    EXPECT_EQ(c.vertexWritePointer, HostBufferDevice::Bytes(vbo.GetVertexBuffers()[1]));
    vbo.ReleaseChunk(c, 11, 0);
}

TEST_F(DynamicVBOTest, BufferSizesFollowTheUpdateMode)
{
    {
        // In mode 2 the given size is a minimum: 70000 bytes get the full 0x100000. A chunk of
        // 0x180000 is larger than that and gets a buffer of 0x200000, more than it asked for.
        HostBufferDevice device(2, 0x100000, 0x10000);
        GenericDynamicVBO& vbo = device.VBO();
        DynamicVBOChunkHandle small, large;
        ASSERT_TRUE(vbo.GetChunk(1, 70000, 0, kPrimitivePoints, small));
        vbo.ReleaseChunk(small, 70000, 0);
        EXPECT_EQ(vbo.GetVertexBuffers()[0]->desc.size, 0x100000u);
        ASSERT_TRUE(vbo.GetChunk(1, 0x180000, 0, kPrimitivePoints, large));
        vbo.ReleaseChunk(large, 0x180000, 0);
        EXPECT_EQ(vbo.GetVertexBuffers()[1]->desc.size, 0x200000u);
        EXPECT_EQ(vbo.GetVertexBuffers()[1]->desc.updateMode, 2u);
        EXPECT_EQ(vbo.GetVertexBuffers()[1]->desc.target, uint32_t(kGfxBufferTargetVertex));
    }
    {
        // Mode 1: every chunk of a frame has a buffer of its own, of exactly its size.
        HostBufferDevice device(1, 0, 0);
        GenericDynamicVBO& vbo = device.VBO();
        DynamicVBOChunkHandle chunks[3];
        const uint32_t counts[3] = {10, 20, 10};
        for (int i = 0; i < 3; ++i)
        {
            // Sizes are count * stride: the second vertex buffer is 20 * 4 = 80 bytes, and three
            // indices of 2 bytes make 6.
            ASSERT_TRUE(vbo.GetChunk(4, counts[i], 3, kPrimitiveTriangles, chunks[i]));
            vbo.ReleaseChunk(chunks[i], counts[i], 3);
        }
        ASSERT_EQ(vbo.GetVertexBuffers().size(), 3u);
        EXPECT_EQ(vbo.GetVertexBuffers()[1]->desc.size, 80u);
        EXPECT_EQ(vbo.GetIndexBuffers()[2]->desc.size, 6u);
        EXPECT_EQ(vbo.GetIndexBuffers()[2]->desc.target, uint32_t(kGfxBufferTargetIndex));
        // The next frame reuses the list; a buffer of another size is made again.
        const int before = device.created;
        DynamicVBO::AdvanceMainThreadFrame();
        vbo.NewFrame(static_cast<int>(DynamicVBO::GetMainThreadFrame()));
        DynamicVBOChunkHandle again;
        // 80 bytes match a vertex buffer of the last frame, but 4 indices need 8 bytes and the
        // index buffers have 6. The new buffer replaces an old one, so six stay alive, three of
        // each kind.
        ASSERT_TRUE(vbo.GetChunk(4, 20, 4, kPrimitiveTriangles, again));
        vbo.ReleaseChunk(again, 20, 4);
        EXPECT_EQ(device.created, before + 1); // the vertex buffer at position 1 is kept, the index one not
        EXPECT_EQ(device.liveBuffers, 6);
    }
}

TEST_F(DynamicVBOTest, QuadsBecomeTrianglesWhereTheDeviceCannotDrawThem)
{
    HostBufferDevice device;
    // Without native quads the draw reports triangles: a quad a b c d becomes a b c and a c d.
    GetGraphicsCaps().hasNativeQuads = false;
    DynamicVBO& vbo = device.VBO();

    // 7 vertices without indices: one whole quad, the rest dropped.
    DynamicVBOChunkHandle plain;
    // 7 / 4 is one quad. The chunk has no indices of its own, yet its draw needs six, as the two
    // triangles share corners.
    ASSERT_TRUE(Fill(vbo, plain, 7, {}, kPrimitiveQuads));
    vbo.DrawChunk(plain, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    EXPECT_EQ(device.draws[0].ranges[0].topology, kPrimitiveTriangles);
    EXPECT_EQ(HostBufferDevice::RangeIndices(device.draws[0]), (std::vector<uint16_t>{0, 1, 2, 0, 2, 3}));

    // Indexed quads: 8 indices become 12.
    DynamicVBOChunkHandle indexed;
    // The quads 0 1 2 3 and 2 3 4 5 share two vertices, so the conversion must go by the index
    // values and not by position.
    ASSERT_TRUE(Fill(vbo, indexed, 6, {0, 1, 2, 3, 2, 3, 4, 5}, kPrimitiveQuads));
    vbo.DrawChunk(indexed, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(HostBufferDevice::RangeIndices(device.draws[1]),
              (std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 2, 3, 4, 2, 4, 5}));
}

TEST_F(DynamicVBOTest, HandlesBelongToTheirFrame)
{
    HostBufferDevice device;
    GenericDynamicVBO& vbo = device.VBO();
    DynamicVBOChunkHandle kept, other;
    ASSERT_TRUE(Fill(vbo, kept, 3, {0, 1, 2}));
    ASSERT_TRUE(Fill(vbo, other, 3, {0, 1, 2}));
    EXPECT_TRUE(vbo.IsChunkHandleCurrent(kept));
    EXPECT_EQ(other.chunkIndex, kept.chunkIndex + 1);

    DynamicVBO::AdvanceMainThreadFrame();
    vbo.NewFrame(static_cast<int>(DynamicVBO::GetMainThreadFrame()));
    EXPECT_FALSE(vbo.IsChunkHandleCurrent(kept));
    // A handle of the last frame draws nothing and gets a fresh chunk, numbered from 0 again.
    vbo.DrawChunk(kept, 1, 1, nullptr, nullptr, 0);
    EXPECT_TRUE(device.draws.empty());
    // A stale handle can be passed again: GetChunk overwrites it with the new frame's stamp and
    // number.
    ASSERT_TRUE(Fill(vbo, kept, 3, {0, 1, 2}));
    EXPECT_EQ(kept.chunkIndex, 0u);
    EXPECT_EQ(kept.frameStamp, DynamicVBO::GetMainThreadFrame());
    vbo.DrawChunk(kept, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 1u);
    // The new frame starts the buffers over.
    EXPECT_EQ(device.draws[0].ranges[0].baseVertex, 0u);
}

TEST_F(DynamicVBOTest, ThePreviousFramesChunksDrawUntilTheBuffersStartOver)
{
    HostBufferDevice device;
    GenericDynamicVBO& vbo = device.VBO();
    DynamicVBO::AdvanceMainThreadFrame();
    vbo.NewFrame(static_cast<int>(DynamicVBO::GetMainThreadFrame()));

    DynamicVBOChunkHandle last;
    ASSERT_TRUE(Fill(vbo, last, 3, {0, 1, 2}, kPrimitiveTriangles, 10.0f));
    // The main thread moves on while the render side has not reached the frame's end: the new
    // frame's chunk 0 has a record of its own, and the last frame's still draws its vertices.
    DynamicVBO::AdvanceMainThreadFrame();
    DynamicVBOChunkHandle current;
    ASSERT_TRUE(Fill(vbo, current, 4, {0, 1, 2, 3}, kPrimitiveLines, 20.0f));
    // The number is the same in both frames, so the frame stamp is what tells the two handles
    // apart.
    EXPECT_EQ(current.chunkIndex, last.chunkIndex);
    EXPECT_FALSE(vbo.IsChunkHandleCurrent(last));
    vbo.DrawChunk(last, 1, 1, nullptr, nullptr, 0);
    vbo.DrawChunk(current, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[0].ranges[0].topology, kPrimitiveTriangles);
    EXPECT_EQ(device.draws[0].ranges[0].indexCount, 3u);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(device.draws[0], 2)[0], 12.0f);
    EXPECT_EQ(device.draws[1].ranges[0].topology, kPrimitiveLines);
    EXPECT_FLOAT_EQ(HostBufferDevice::RangeVertex(device.draws[1], 3)[0], 23.0f);

    // Two frames on, the last frame's parity is the current one's: its chunk is gone.
    DynamicVBO::AdvanceMainThreadFrame();
    // With last taken in frame F the current frame is now F + 2, and the draw must be dropped
    // without being recorded.
    vbo.DrawChunk(last, 1, 1, nullptr, nullptr, 0);
    EXPECT_EQ(device.draws.size(), 2u);

    // Once the buffers start over, no chunk taken before draws.
    vbo.NewFrame(static_cast<int>(DynamicVBO::GetMainThreadFrame()));
    DynamicVBOChunkHandle after;
    ASSERT_TRUE(Fill(vbo, after, 3, {0, 1, 2}));
    // current is one frame old, which was still enough for last to draw earlier. Now NewFrame has
    // run and its part of the buffers may be written over, so it is refused.
    vbo.DrawChunk(current, 1, 1, nullptr, nullptr, 0);
    EXPECT_EQ(device.draws.size(), 2u);
    vbo.DrawChunk(after, 1, 1, nullptr, nullptr, 0);
    EXPECT_EQ(device.draws.size(), 3u);
}

TEST_F(DynamicVBOTest, ChannelsTheVerticesLackReadDefaultStreamsCoveringEveryRange)
{
    HostBufferDevice device;
    GetGraphicsCaps().supportedVertexChannels = 0xFF;
    DynamicVBO& vbo = device.VBO();
    DynamicVBOChunkHandle pad, chunk;
    ASSERT_TRUE(Fill(vbo, pad, 5, {0, 1, 2}));
    ASSERT_TRUE(Fill(vbo, chunk, 6, {0, 1, 2, 0, 1, 2}));
    const DynamicVBODrawRange ranges[2] = {{12, 0, 3, 0, 3}, {12, 3, 3, 6, 3}};
    // Position present, colour (channel 2) needed as well.
    vbo.DrawChunk(chunk, 0x5u, 0x1u, nullptr, ranges, 2);
    ASSERT_EQ(device.draws.size(), 1u);
    const HostBufferDevice::Draw& draw = device.draws[0];
    ASSERT_EQ(draw.streams.size(), 2u);
    EXPECT_EQ(draw.streams[0].buffer, draw.stream.buffer);
    // Asking for one vertex here must give the same buffer the draw used, not a smaller one.
    const DefaultVertexBuffer defaults = device.GetDefaultVertexBuffer(kDefaultVertexBufferColorAndUV, 1);
    EXPECT_EQ(draw.streams[1].buffer, defaults.buffer);
    EXPECT_EQ(draw.streams[1].stride, uint32_t(defaults.stride));
    // The second range reaches vertex 5 + 3 + 3 of the buffer; the defaults cover it.
    EXPECT_GE(defaults.buffer->desc.size, uint64_t(11) * defaults.stride);

    // Everything present: the chunk's stream alone.
    vbo.DrawChunk(chunk, 0x1u, 0x1u, nullptr, nullptr, 0);
    ASSERT_EQ(device.draws.size(), 2u);
    EXPECT_EQ(device.draws[1].streams.size(), 1u);
}

TEST_F(DynamicVBOTest, AChunkThatCannotBeHadLeavesNullPointersAndDrawsNothing)
{
    HostBufferDevice device;
    DynamicVBO& vbo = device.VBO();
    // Makes the device fail to open buffers for writing, so GetChunk has no pointers to give.
    device.failMappings = true;
    DynamicVBOChunkHandle chunk;
    EXPECT_FALSE(vbo.GetChunk(12, 3, 3, kPrimitiveTriangles, chunk));
    EXPECT_FALSE(vbo.GetLastChunkResult());
    EXPECT_EQ(chunk.vertexWritePointer, nullptr);
    EXPECT_EQ(chunk.indexWritePointer, nullptr);
    vbo.DrawChunk(chunk, 1, 1, nullptr, nullptr, 0);
    EXPECT_TRUE(device.draws.empty());

    // An empty release draws nothing either.
    device.failMappings = false;
    DynamicVBOChunkHandle empty;
    ASSERT_TRUE(vbo.GetChunk(12, 3, 3, kPrimitiveTriangles, empty));
    // Three indices were asked for and none used. This is not the same as a chunk taken without
    // indices, whose vertices are drawn directly: here nothing is drawn, and the release must
    // still close what was opened.
    vbo.ReleaseChunk(empty, 3, 0);
    vbo.DrawChunk(empty, 1, 1, nullptr, nullptr, 0);
    EXPECT_TRUE(device.draws.empty());
    EXPECT_EQ(device.openWrites, 0);
}
} // namespace
