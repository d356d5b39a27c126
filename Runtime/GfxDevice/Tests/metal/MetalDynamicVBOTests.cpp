// The Metal dynamic VBO's chunks in a scratch pool on the kit's device, drawn through a recording
// device that keeps the bytes each draw's buffers hold; and the Metal device's own dynamic VBO.
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"
#include "Runtime/GfxDevice/metal/MetalDynamicVBO.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"

#include <cstring>
#include <vector>

namespace
{
// Checks where the Metal dynamic VBO places its chunks and which draws it makes of them. The
// fixture joins a scratch pool on a real Metal device to this recording device: Fill gets, writes
// and releases a chunk in the pool, DrawChunk turns it into a DrawBuffers call, and the bytes
// copied there are compared with what was written. The pool and the VBO share the global Metal
// device, which has to be set before a chunk is requested. The last suite runs the same steps
// through the complete Metal device in both modes.
class ScratchDrawDevice : public TestDevice
{
public:
    struct Draw
    {
        bool indexed;
        std::vector<uint8_t> vertexBytes; // the whole vertex buffer, from its offset 0
        std::vector<uint8_t> indexBytes;
        std::vector<GfxVertexStream> streams;
        std::vector<GfxDrawRange> ranges;
    };
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override
    {
        TestDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration, channelMask);
        Draw draw;
        draw.indexed = indexBuffer != nullptr;
        // Copies from the start of the contents to the end of the allocation, not just the
        // allocation itself, so that a range's base vertex and index byte offset can be applied to
        // the copy unchanged. Being a copy, it also keeps the bytes as they were at the draw.
        const auto bytesOf = [](GfxBuffer* buffer)
        {
            const MetalScratchAllocation& storage = static_cast<BufferMetal*>(buffer)->storage;
            const uint8_t* first = static_cast<const uint8_t*>(storage.contents);
            return std::vector<uint8_t>(first, first + storage.offset + storage.size);
        };
        // Only stream 0 is copied. Further streams, such as the default one for missing channels,
        // keep just their pointer and stride in the streams list.
        draw.vertexBytes = bytesOf(streams[0].buffer);
        if (indexBuffer != nullptr)
            draw.indexBytes = bytesOf(indexBuffer);
        draw.streams.assign(streams, streams + streamCount);
        draw.ranges.assign(ranges, ranges + rangeCount);
        draws.push_back(draw);
    }
    // Vertex v of a range (after its base or first vertex), as floats.
    static const float* RangeVertex(const Draw& draw, uint32_t v, size_t range = 0)
    {
        // An indexed range is placed by its base vertex, a plain one by its first vertex. With
        // base 5, v 2 and stride 12 the result points at byte 84. It points into the draw's own
        // copy, so it is valid only as long as that draw.
        const GfxDrawRange& r = draw.ranges[range];
        const uint32_t first = draw.indexed ? r.baseVertex : r.firstVertex;
        return reinterpret_cast<const float*>(draw.vertexBytes.data() + (first + v) * draw.streams[0].stride);
    }
    static std::vector<uint16_t> RangeIndices(const Draw& draw, size_t range = 0)
    {
        const GfxDrawRange& r = draw.ranges[range];
        // The range gives its start in bytes, so it is added before the cast to 16-bit indices:
        // byte 96 is index 48.
        const uint16_t* first = reinterpret_cast<const uint16_t*>(draw.indexBytes.data() + r.firstIndexByte);
        return std::vector<uint16_t>(first, first + r.indexCount);
    }

    std::vector<Draw> draws;
};

class MetalDynamicVBOTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Metal = MTLCreateSystemDefaultDevice();
        ASSERT_NE(nullptr, m_Metal);
        SetMetalDevice(m_Metal);
        SetMetalFrameNumbers(10, 5);
        m_Pool.reset(
            new MetalScratchBuffer(MetalScratchBuffer::kKindDevice, MetalScratchBuffer::kDevicePageSize, 16, 4));
        m_VBO.reset(new MetalDynamicVBO(m_Device, *m_Pool));
        m_VBO->NewFrame(7);
    }
    void TearDown() override
    {
        // The VBO refers to the pool and goes first; retired pages are then released while the
        // Metal device is still set. The null check below matters because TearDown also runs when
        // SetUp's assertion failed.
        m_VBO.reset();
        m_Pool.reset();
        ReleaseRetiredScratchPages(true);
        SetMetalDevice(nullptr);
        if (m_Metal != nullptr)
            m_Metal->Release();
        SetMetalFrameNumbers(0, 0);
    }
    // Writes count vertices of stride bytes, each starting with the floats (base + v, base + v +
    // 0.5), and the given indices.
    bool Fill(DynamicVBOChunkHandle& chunk, uint32_t stride, uint32_t vertices, const std::vector<uint16_t>& indices,
              int topology = kPrimitiveTriangles, float base = 0.0f)
    {
        // On failure there is no memory to write to, so the caller gets false before anything is
        // written or released.
        if (!m_VBO->GetChunk(stride, vertices, uint32_t(indices.size()), topology, chunk))
            return false;
        uint8_t* out = static_cast<uint8_t*>(chunk.vertexWritePointer);
        for (uint32_t v = 0; v < vertices; ++v)
        {
            // Two floats take 8 bytes, so the stride must be at least that; the rest of each
            // vertex is left unwritten.
            const float values[2] = {base + v, base + v + 0.5f};
            std::memcpy(out + v * stride, values, sizeof(values));
        }
        if (!indices.empty())
            std::memcpy(chunk.indexWritePointer, indices.data(), indices.size() * 2);
        m_VBO->ReleaseChunk(chunk, vertices, uint32_t(indices.size()));
        return true;
    }

    GfxDeviceTestScope m_Scope;
    MTLDevice* m_Metal = nullptr;
    ScratchDrawDevice m_Device;
    std::unique_ptr<MetalScratchBuffer> m_Pool;
    std::unique_ptr<MetalDynamicVBO> m_VBO;
};

TEST_F(MetalDynamicVBOTest, ChunksLieInThePoolOnWholeVerticesAndDrawFromThere)
{
    DynamicVBOChunkHandle pad, chunk;
    ASSERT_TRUE(Fill(pad, 12, 4, {0, 1, 2}));
    ASSERT_TRUE(Fill(chunk, 12, 3, {0, 1, 2}, kPrimitiveTriangles, 10.0f));
    EXPECT_NE(0u, chunk.frameStamp & DynamicVBO::kRenderThreadFrameBit) << "the render-side counter";
    const MetalDynamicVBOChunk* record = m_VBO->GetMetalChunk(chunk);
    ASSERT_NE(nullptr, record);
    // The pad's 48 vertex bytes and 6 index bytes (from 48, to 54), then 60 and 96.
    EXPECT_EQ(60u, record->vertices.offset);
    // After the pad ends at 54, the next multiple of the 12-byte stride is 60; three vertices take
    // 36 bytes, so the indices start at 96.
    EXPECT_EQ(96u, record->indices.offset);
    EXPECT_EQ(record->vertices.buffer.Get(), record->indices.buffer.Get());

    m_VBO->DrawChunk(chunk, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(1u, m_Device.draws.size());
    const ScratchDrawDevice::Draw& draw = m_Device.draws[0];
    EXPECT_TRUE(draw.indexed);
    // The chunk's offset reaches the draw as whole vertices, 60 / 12 = 5, which is why vertices
    // must start on a multiple of their stride.
    EXPECT_EQ(5u, draw.ranges[0].baseVertex);
    EXPECT_EQ(96u, draw.ranges[0].firstIndexByte);
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2}), ScratchDrawDevice::RangeIndices(draw));
    // Vertex 2 of a chunk filled from base 10 holds 12 and 12.5, so a wrong base vertex would show
    // up here.
    EXPECT_FLOAT_EQ(12.0f, ScratchDrawDevice::RangeVertex(draw, 2)[0]);
    EXPECT_FLOAT_EQ(12.5f, ScratchDrawDevice::RangeVertex(draw, 2)[1]);
}

TEST_F(MetalDynamicVBOTest, ACallersBaseVertexCountsOnFromTheChunksFirstVertex)
{
    struct Case
    {
        const char* name;
        uint32_t stride;
        uint32_t padVertices;
        bool indexed;
        uint32_t rangeVertex;
        uint32_t expected; // the drawn base (or first) vertex
    };
    // 96 bytes of 32-byte vertices before the chunk: 3 whole vertices.
    for (const Case& c :
         {Case{"indexed at 96 bytes", 32, 3, true, 2, 3 + 2}, Case{"plain at 96 bytes", 32, 3, false, 4, 3 + 4},
          Case{"indexed at 48 bytes", 16, 3, true, 0, 3}})
    {
        SCOPED_TRACE(c.name);
        // Each case needs an empty pool so that the pad starts at offset 0; the VBO is dropped
        // before the pool it refers to.
        m_VBO.reset();
        m_Pool.reset(new MetalScratchBuffer(MetalScratchBuffer::kKindDevice, 4096, 16, 4));
        m_VBO.reset(new MetalDynamicVBO(m_Device, *m_Pool));
        m_VBO->NewFrame(int(DynamicVBO::GetRenderThreadFrame()));
        m_Device.draws.clear();
        DynamicVBOChunkHandle pad, chunk;
        ASSERT_TRUE(Fill(pad, c.stride, c.padVertices, {}));
        const std::vector<uint16_t> indices =
            c.indexed ? std::vector<uint16_t>{0, 1, 2, 3, 4, 5} : std::vector<uint16_t>{};
        ASSERT_TRUE(Fill(chunk, c.stride, 8, indices, kPrimitiveTriangles, 100.0f));
        const DynamicVBODrawRange range = {c.stride, c.rangeVertex, 3, 0, c.indexed ? 3u : 0u};
        m_VBO->DrawChunk(chunk, 1, 1, nullptr, &range, 1);
        ASSERT_EQ(1u, m_Device.draws.size());
        const ScratchDrawDevice::Draw& draw = m_Device.draws[0];
        EXPECT_EQ(c.expected, c.indexed ? draw.ranges[0].baseVertex : draw.ranges[0].firstVertex);
        // Reading through the recorded base proves the position as well as the number: in the
        // first case vertex 3 + 2 = 5 of the buffer must hold 100 + 2 = 102.
        EXPECT_FLOAT_EQ(100.0f + c.rangeVertex, ScratchDrawDevice::RangeVertex(draw, 0)[0]);
    }
}

TEST_F(MetalDynamicVBOTest, ANewFrameDropsTheRecordsAndAnOldHandleDrawsNothing)
{
    DynamicVBOChunkHandle old, other;
    ASSERT_TRUE(Fill(old, 12, 3, {0, 1, 2}));
    ASSERT_TRUE(Fill(other, 12, 3, {0, 1, 2}));
    // Indices count up within a frame and start again at 0 in the next, so the old and the fresh
    // handle below share index 0 and the index alone cannot tell them apart.
    EXPECT_EQ(old.chunkIndex + 1, other.chunkIndex);
    EXPECT_EQ(2u, m_VBO->GetChunkRecordCount());

    m_VBO->NewFrame(8);
    EXPECT_EQ(0u, m_VBO->GetChunkRecordCount());
    DynamicVBOChunkHandle fresh;
    // Lines instead of triangles, so that the topology checked at the end identifies this chunk's
    // record.
    ASSERT_TRUE(Fill(fresh, 12, 4, {0, 1, 2, 3}, kPrimitiveLines));
    EXPECT_EQ(0u, fresh.chunkIndex);
    // The old chunk 0 must not draw the new frame's chunk 0.
    m_VBO->DrawChunk(old, 1, 1, nullptr, nullptr, 0);
    EXPECT_TRUE(m_Device.draws.empty());
    m_VBO->DrawChunk(fresh, 1, 1, nullptr, nullptr, 0);
    ASSERT_EQ(1u, m_Device.draws.size());
    EXPECT_EQ(kPrimitiveLines, m_Device.draws[0].ranges[0].topology);
}

TEST_F(MetalDynamicVBOTest, QuadsBecomeTrianglesAndMissingChannelsReadDefaultStreams)
{
    GetGraphicsCaps().hasNativeQuads = false;
    GetGraphicsCaps().supportedVertexChannels = 0xFF;
    DynamicVBOChunkHandle quads;
    ASSERT_TRUE(Fill(quads, 12, 6, {0, 1, 2, 3, 2, 3, 4, 5}, kPrimitiveQuads));
    // Position present, colour needed too.
    m_VBO->DrawChunk(quads, 0x5u, 0x1u, nullptr, nullptr, 0);
    ASSERT_EQ(1u, m_Device.draws.size());
    const ScratchDrawDevice::Draw& draw = m_Device.draws[0];
    EXPECT_EQ(kPrimitiveTriangles, draw.ranges[0].topology);
    // Each quad a, b, c, d becomes a, b, c and a, c, d: 0, 1, 2, 3 gives 0, 1, 2, 0, 2, 3, and the
    // 8 indices become 12.
    EXPECT_EQ((std::vector<uint16_t>{0, 1, 2, 0, 2, 3, 2, 3, 4, 2, 4, 5}), ScratchDrawDevice::RangeIndices(draw));
    ASSERT_EQ(2u, draw.streams.size());
    const DefaultVertexBuffer defaults = m_Device.GetDefaultVertexBuffer(kDefaultVertexBufferColorAndUV, 1);
    EXPECT_EQ(defaults.buffer, draw.streams[1].buffer);
    // The indices reach vertex 5, so the default stream must cover six vertices or the draw would
    // read past its end.
    EXPECT_GE(defaults.buffer->desc.size, uint64_t(6) * defaults.stride);
}

TEST_F(MetalDynamicVBOTest, AChunkThePoolCannotHoldFailsAndDrawsNothing)
{
    // Without a Metal device no page can be made.
    SetMetalDevice(nullptr);
    DynamicVBOChunkHandle chunk;
    // This relies on the pool making its first page only when a chunk is asked for; SetUp itself
    // requests none.
    EXPECT_FALSE(m_VBO->GetChunk(12, 3, 3, kPrimitiveTriangles, chunk));
    EXPECT_EQ(nullptr, chunk.vertexWritePointer);
    EXPECT_EQ(nullptr, chunk.indexWritePointer);
    // A handle from a failed request may still be passed to DrawChunk, which must then issue no
    // draw.
    m_VBO->DrawChunk(chunk, 1, 1, nullptr, nullptr, 0);
    EXPECT_TRUE(m_Device.draws.empty());
    // The checks above do not end the test when they fail, so the device is always put back before
    // TearDown releases the pages.
    SetMetalDevice(m_Metal);
}

class MetalDeviceDynamicVBOTest : public GfxDeviceMetalModesTest
{
};

TEST_P(MetalDeviceDynamicVBOTest, TheDevicesDynamicVBOWritesIntoTheDevicePool)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    DynamicVBO* vbo = Gfx().GetDynamicVBO();
    ASSERT_NE(nullptr, vbo);
    DynamicVBOChunkHandle chunk;
    ASSERT_TRUE(vbo->GetChunk(12, 3, 3, kPrimitiveTriangles, chunk));
    ASSERT_NE(nullptr, chunk.vertexWritePointer);
    std::memset(chunk.vertexWritePointer, 0, 36);
    std::memcpy(chunk.indexWritePointer, std::vector<uint16_t>{0, 1, 2}.data(), 6);
    vbo->ReleaseChunk(chunk, 3, 3);
    vbo->DrawChunk(chunk, 1, 1, nullptr, nullptr, 0);
    // The device's own state is inspected directly below, so the render thread must have finished
    // the commands first.
    Sync();
    // Asks the device itself rather than Gfx(), which in threaded mode is the client's side.
    auto* metal = dynamic_cast<MetalDynamicVBO*>(Device().GetDynamicVBO());
    ASSERT_NE(nullptr, metal);
    ASSERT_NE(nullptr, Device().GetScratchPool().GetCurrentPage());
    EXPECT_STREQ("ScratchBuffer0_0", Device().GetScratchPool().GetCurrentPage()->buffer->GetLabel());
}
INSTANTIATE_TEST_SUITE_P(Modes, MetalDeviceDynamicVBOTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
