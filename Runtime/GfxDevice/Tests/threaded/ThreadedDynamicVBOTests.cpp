/*
 * Tests a GfxDeviceClient end to end, with and without a render thread, against a logging device
 * that keeps its buffers in host memory. In threaded mode, calls on the client become commands in
 * a stream; ReadAsWorker replays them on the real device and hands the decoded list to the fixture
 * when the quit arrives. Tests therefore look at two results: the state of the real device, after
 * FinishRendering or in direct mode, and the recorded commands, after DestroyClient. Two
 * file-level pointers link the plain callback functions to the running test, and the fixture sets
 * and clears them.
 */
#include "Runtime/GfxDevice/threaded/ThreadedDynamicVBO.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GPUSkinning.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/Tests/threaded/GfxDeviceClientTestFixture.h"
#include "Runtime/GfxDevice/Tests/threaded/ProxyStreamReader.h"
#include "Runtime/GfxDevice/Tests/threaded/ThreadedProxyTestDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace
{
typedef ProxyStreamReader::Command Command;

// The device made last by MakeProxyTestDevice. Each new client replaces it, so a test that loops
// over clients has to fetch it again after MakeClient.
ProxyTestDevice* s_VBOReal = nullptr;
// Points at the running fixture's m_Read. ReadAsWorker is passed as a plain function pointer and
// cannot carry the fixture itself.
std::vector<Command>* s_Read = nullptr;

GfxDevice* MakeProxyTestDevice(int, bool)
{
    s_VBOReal = VIREL_NEW(ProxyTestDevice, kMemGfxDevice)();
    return s_VBOReal;
}

// The client's render thread, in the worker's place: reads the live stream until the quit.
void ReadAsWorker(GfxDeviceClient& client)
{
    ProxyStreamReader reader(*client.GetLiveStream(), *client.GetRealDevice(), &client.GetWorkerLink()->completion,
                             false);
    // The commands are handed over only once the quit has been read, so m_Read says nothing about
    // a client until DestroyClient has returned.
    reader.ReadUntilQuit();
    *s_Read = reader.TakeCommands();
}

// A layout with a three-float position, matching Vertex. The seed lands in the dimension of
// channel 7, so layouts with different seeds differ in content while the position channel stays
// the same.
VertexChannelLayout PositionLayout(uint8_t seed)
{
    VertexChannelLayout layout;
    // Clearing the raw bytes also clears padding, so two layouts of one seed are equal even when
    // compared or hashed as memory.
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[kShaderChannelVertex] = {0, 0, kChannelFormatFloat, 3};
    layout.channels[7].dimension = seed;
    return layout;
}

// Twelve bytes without padding; sizeof(Vertex) is the stride the chunks below are requested with.
struct Vertex
{
    float x, y, z;
};
const Vertex kVBOQuad[4] = {{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0}};
// Two triangles sharing the edge from corner 0 to corner 2: six 16-bit indices, 12 bytes.
const uint16_t kQuadIndices[6] = {0, 1, 2, 0, 2, 3};

// The first data item of a release command, read back as raw bytes. Field order and sizes have to
// match what the writing side puts into the stream; the vertex and index bytes follow as items of
// their own.
struct ReleaseHead
{
    uint32_t stride, vertexCount, indexCount;
    int32_t topology;
    DynamicVBOChunkHandle chunk;
};
// The first data item of a draw command, under the same layout rule as ReleaseHead. The ranges
// themselves travel in the second item, which is empty when rangeCount is 0.
struct DrawHead
{
    uint32_t neededChannels, presentChannels;
    const void* declaration;
    DynamicVBOChunkHandle chunk;
    uint32_t rangeCount;
};

class ThreadedClientProxies : public GfxDeviceClientFixture
{
protected:
    ThreadedClientProxies() : GfxDeviceClientFixture(&MakeProxyTestDevice, &ReadAsWorker) {}
    void SetUp() override
    {
        // Set before the base SetUp, so the pointer is valid before any render thread can store
        // its commands through it.
        s_Read = &m_Read;
        GfxDeviceClientFixture::SetUp();
    }
    void TearDown() override
    {
        // The base teardown runs first: if a client is still alive there, its render thread still
        // needs s_Read to deliver its commands.
        GfxDeviceClientFixture::TearDown();
        s_VBOReal = nullptr;
        s_Read = nullptr;
    }

    // Starts a client in the wanted mode and forgets the commands of the one before. Clearing
    // after the creation does not race with the new render thread, which touches the vector only
    // after its quit.
    GfxDeviceClient& MakeClient(bool threaded)
    {
        GfxDeviceClient* client = CreateClient(ThreadedFlags(threaded));
        m_Read.clear();
        return *client;
    }
    ThreadedDynamicVBO& VBO() { return *static_cast<ThreadedDynamicVBO*>(m_Client->GetDynamicVBO()); }
    // Picks the commands of one kind, in stream order. The pointers lead into m_Read and dangle
    // once MakeClient clears it or another client delivers its commands.
    std::vector<const Command*> Read(uint32_t id) const
    {
        std::vector<const Command*> commands;
        for (const Command& command : m_Read)
            if (command.id == id)
                commands.push_back(&command);
        return commands;
    }

    // Filled by the render thread as it ends; the test thread may read it only after
    // DestroyClient.
    std::vector<Command> m_Read;
};

TEST_F(ThreadedClientProxies, ChunkTravelsThroughTheStreamAndDrawsOnTheRealDynamicVBO)
{
    GfxDeviceClient& client = MakeClient(true);
    ThreadedDynamicVBO& vbo = VBO();
    VertexDeclaration* declaration = client.GetVertexDeclaration(PositionLayout(1));

    DynamicVBOChunkHandle chunk;
    // Asks for 4 vertices of 12 bytes and 6 indices, so 48 and 12 bytes can be written through the
    // two pointers.
    ASSERT_TRUE(vbo.GetChunk(sizeof(Vertex), 4, 6, kPrimitiveTriangles, chunk));
    ASSERT_NE(nullptr, chunk.vertexWritePointer);
    ASSERT_NE(nullptr, chunk.indexWritePointer);
    EXPECT_TRUE(vbo.IsChunkValid());
    std::memcpy(chunk.vertexWritePointer, kVBOQuad, sizeof(kVBOQuad));
    std::memcpy(chunk.indexWritePointer, kQuadIndices, sizeof(kQuadIndices));
    vbo.ReleaseChunk(chunk, 4, 6);
    EXPECT_FALSE(vbo.IsChunkValid());
    // The bytes are in the stream; the staging memory is gone.
    EXPECT_EQ(0u, vbo.GetVertexStagingCapacity());
    EXPECT_EQ(0u, vbo.GetIndexStagingCapacity());

    // A null range pointer with a count of 0 stands for the default range, the whole chunk.
    vbo.DrawChunk(chunk, 1, 1, declaration, nullptr, 0);
    // Each range draws three of the six indices. The second starts 6 bytes in, past three 16-bit
    // indices, and so covers the triangle 0, 2, 3.
    const DynamicVBODrawRange ranges[2] = {{sizeof(Vertex), 0, 4, 0, 3}, {sizeof(Vertex), 0, 4, 6, 3}};
    vbo.DrawChunk(chunk, 1, 1, declaration, ranges, 2);
    // Without this wait the checks below would read the real device's draw list while the render
    // thread may still be adding to it.
    client.FinishRendering();

    // What the reading side did with it, seen once the render thread has passed the draws.
    ProxyTestDevice& real = *s_VBOReal;
    ASSERT_EQ(2u, real.draws.size());
    EXPECT_EQ(std::vector<uint16_t>(kQuadIndices, kQuadIndices + 6), HostBufferDevice::RangeIndices(real.draws[0]));
    ASSERT_EQ(2u, real.draws[1].ranges.size());
    EXPECT_EQ(3u, real.draws[1].ranges[1].indexCount);
    for (uint32_t v = 0; v < 4; ++v)
        EXPECT_EQ(kVBOQuad[v].x, HostBufferDevice::RangeVertex(real.draws[0], v)[0]);
    // Two draws of one declaration proxy: one real declaration, and the draws got it.
    const std::vector<const GfxCallRecord*> declarations = real.Calls(72);
    ASSERT_EQ(1u, declarations.size());
    const VertexDeclaration* realDeclaration =
        static_cast<ThreadedVertexDeclaration*>(declaration)->GetRealDeclarationIfMade();
    // Checked for null first, since the comparison in the loop would otherwise also pass if both
    // sides were null.
    ASSERT_NE(nullptr, realDeclaration);
    for (const GfxCallRecord* draw : real.Calls(73))
        EXPECT_EQ(realDeclaration, draw->arguments[5].pointer);

    // Ends the render thread, which delivers the recorded commands. From here on the declaration
    // pointer is only compared by value, never followed.
    DestroyClient();
    const std::vector<const Command*> releases = Read(kGfxCmdReleaseDynamicVBOChunk);
    ASSERT_EQ(1u, releases.size());
    // The head, the vertex bytes and the index bytes.
    ASSERT_EQ(3u, releases[0]->items.size());
    const ReleaseHead head = releases[0]->items[0].As<ReleaseHead>();
    EXPECT_EQ(sizeof(Vertex), head.stride);
    EXPECT_EQ(4u, head.vertexCount);
    EXPECT_EQ(6u, head.indexCount);
    EXPECT_EQ(kPrimitiveTriangles, head.topology);
    // The handle in the stream has to be the one the caller holds, because later draws name their
    // chunk by it.
    EXPECT_EQ(chunk.chunkIndex, head.chunk.chunkIndex);
    EXPECT_EQ(chunk.frameStamp, head.chunk.frameStamp);
    EXPECT_EQ(0u, head.chunk.frameStamp & DynamicVBO::kRenderThreadFrameBit) << "numbered on the main thread's counter";
    EXPECT_EQ(0, std::memcmp(kVBOQuad, releases[0]->items[1].bytes.data(), sizeof(kVBOQuad)));
    EXPECT_EQ(sizeof(kVBOQuad), releases[0]->items[1].bytes.size());
    EXPECT_EQ(0, std::memcmp(kQuadIndices, releases[0]->items[2].bytes.data(), sizeof(kQuadIndices)));

    const std::vector<const Command*> draws = Read(kGfxCmdDrawDynamicVBOChunk);
    ASSERT_EQ(2u, draws.size());
    const DrawHead whole = draws[0]->items[0].As<DrawHead>();
    EXPECT_EQ(0u, whole.rangeCount) << "the default range is never sent";
    EXPECT_EQ(static_cast<const void*>(declaration), whole.declaration);
    EXPECT_EQ(1u, whole.neededChannels);
    EXPECT_EQ(chunk.chunkIndex, whole.chunk.chunkIndex);
    // The range item is present even without ranges, just empty, so the item positions do not
    // depend on the kind of draw.
    EXPECT_TRUE(draws[0]->items[1].bytes.empty());
    EXPECT_EQ(2u, draws[1]->items[0].As<DrawHead>().rangeCount);
    ASSERT_EQ(sizeof(ranges), draws[1]->items[1].bytes.size());
    EXPECT_EQ(0, std::memcmp(ranges, draws[1]->items[1].bytes.data(), sizeof(ranges)));
}

// The chunk rules: what each sequence of operations writes into the stream.
TEST_F(ThreadedClientProxies, ChunksThatCarryNothingWriteNothing)
{
    // One sequence of request, release and draw, with the number of commands it should leave in
    // the stream. rangeVertices counts only when explicitRange is set; otherwise the draw uses the
    // default range.
    struct Case
    {
        const char* what;
        uint32_t vertices, indices;         // requested
        uint32_t verticesUsed, indicesUsed; // released
        bool explicitRange;
        uint32_t rangeVertices;
        size_t releases, draws; // commands written
    };
    // In the last row 3 vertices are requested and 5 reported as used: 3 are kept, 36 bytes
    // travel, and the draw still happens. In the third row the release is dropped, so its draw has
    // no chunk to refer to and is dropped too.
    const Case cases[] = {
        {"no indices asked: no index pointer, the vertices alone travel", 3, 0, 3, 0, false, 0, 1, 1},
        {"no vertices used: nothing", 4, 6, 0, 0, false, 0, 0, 0},
        {"indices asked and none used: dropped, and the draw with it", 4, 6, 4, 0, false, 0, 0, 0},
        {"a range of no vertices draws nothing", 4, 6, 4, 6, true, 0, 1, 0},
        {"a range of vertices draws", 4, 6, 4, 6, true, 4, 1, 1},
        {"more used than staged is cut down to what was staged", 3, 0, 5, 0, false, 0, 1, 1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // A fresh client for each row, so the counts below belong to that row alone.
        GfxDeviceClient& client = MakeClient(true);
        ThreadedDynamicVBO& vbo = VBO();
        DynamicVBOChunkHandle chunk;
        ASSERT_TRUE(vbo.GetChunk(sizeof(Vertex), c.vertices, c.indices, kPrimitiveTriangles, chunk));
        EXPECT_EQ(c.indices != 0, chunk.indexWritePointer != nullptr);
        std::memcpy(chunk.vertexWritePointer, kVBOQuad, sizeof(Vertex) * c.vertices);
        if (c.indices != 0)
            std::memcpy(chunk.indexWritePointer, kQuadIndices, 2 * c.indices);
        // The count the release should keep: the smaller of used and requested, for example 3 out
        // of 5 used and 3 requested.
        const uint32_t kept = c.verticesUsed < c.vertices ? c.verticesUsed : c.vertices;
        {
            // Captures the console around the release only, and expects the warning exactly in the
            // row that is cut down.
            ConsoleCapture console;
            vbo.ReleaseChunk(chunk, c.verticesUsed, c.indicesUsed);
            EXPECT_EQ(kept != c.verticesUsed, console.Contains("cut down"));
        }
        EXPECT_EQ(kept, vbo.GetLastVertexCount());
        const DynamicVBODrawRange range = {sizeof(Vertex), 0, c.rangeVertices, 0, c.indicesUsed};
        vbo.DrawChunk(chunk, 1, 1, client.GetVertexDeclaration(PositionLayout(0)), c.explicitRange ? &range : nullptr,
                      c.explicitRange ? 1 : 0);
        DestroyClient();
        EXPECT_EQ(c.releases, Read(kGfxCmdReleaseDynamicVBOChunk).size());
        EXPECT_EQ(c.draws, Read(kGfxCmdDrawDynamicVBOChunk).size());
        // Rows one and six: a chunk sent without indices has two items, the head and 3 * 12 = 36
        // vertex bytes.
        if (c.releases == 1 && c.indicesUsed == 0)
        {
            EXPECT_EQ(2u, Read(kGfxCmdReleaseDynamicVBOChunk)[0]->items.size()) << "no index data item";
            EXPECT_EQ(kept * sizeof(Vertex), Read(kGfxCmdReleaseDynamicVBOChunk)[0]->items[1].bytes.size());
        }
    }
}

// The reading side draws the chunk it received last: a draw of an older chunk, or of one that
// was dropped, would draw that one's vertices and is not written.
TEST_F(ThreadedClientProxies, OnlyTheChunkSentLastIsDrawn)
{
    GfxDeviceClient& client = MakeClient(true);
    ThreadedDynamicVBO& vbo = VBO();
    VertexDeclaration* declaration = client.GetVertexDeclaration(PositionLayout(0));
    DynamicVBOChunkHandle first;
    // The vertex memory is left unwritten in this test, because only the handles and the number of
    // draws matter.
    ASSERT_TRUE(vbo.GetChunk(sizeof(Vertex), 4, 0, kPrimitiveTriangles, first));
    vbo.ReleaseChunk(first, 3, 0);
    DynamicVBOChunkHandle second;
    ASSERT_TRUE(vbo.GetChunk(sizeof(Vertex), 4, 6, kPrimitiveTriangles, second));
    // Distinct indices are what lets a draw be matched against the chunk that was sent last.
    EXPECT_NE(first.chunkIndex, second.chunkIndex);
    vbo.DrawChunk(second, 1, 1, declaration, nullptr, 0); // not released yet
    vbo.DrawChunk(first, 1, 1, declaration, nullptr, 0);  // still the reading side's chunk
    vbo.ReleaseChunk(second, 4, 0);                       // dropped
    vbo.DrawChunk(second, 1, 1, declaration, nullptr, 0);
    DestroyClient();
    // Of the three draws only the middle one is written: the first names a chunk not yet released,
    // the last a chunk dropped for using none of its six indices.
    ASSERT_EQ(1u, Read(kGfxCmdDrawDynamicVBOChunk).size());
    EXPECT_EQ(first.chunkIndex, Read(kGfxCmdDrawDynamicVBOChunk)[0]->items[0].As<DrawHead>().chunk.chunkIndex);
}

TEST_F(ThreadedClientProxies, WithoutARenderThreadTheDynamicVBOForwardsToTheRealOne)
{
    GfxDeviceClient& client = MakeClient(false);
    ProxyTestDevice& real = *s_VBOReal;
    ThreadedDynamicVBO& vbo = VBO();
    VertexDeclaration* declaration = client.GetVertexDeclaration(PositionLayout(2));
    DynamicVBOChunkHandle chunk;
    ASSERT_TRUE(vbo.GetChunk(sizeof(Vertex), 4, 6, kPrimitiveTriangles, chunk));
    // The caller writes straight into the real device's buffers.
    EXPECT_EQ(0u, vbo.GetVertexStagingCapacity());
    std::memcpy(chunk.vertexWritePointer, kVBOQuad, sizeof(kVBOQuad));
    std::memcpy(chunk.indexWritePointer, kQuadIndices, sizeof(kQuadIndices));
    vbo.ReleaseChunk(chunk, 4, 6);
    vbo.DrawChunk(chunk, 1, 1, declaration, nullptr, 0);
    vbo.DrawChunk(chunk, 1, 1, declaration, nullptr, 0);
    ASSERT_EQ(2u, real.draws.size());
    EXPECT_EQ(std::vector<uint16_t>(kQuadIndices, kQuadIndices + 6), HostBufferDevice::RangeIndices(real.draws[1]));
    // Both draws share one declaration proxy, so the real declaration is requested once and then
    // reused.
    EXPECT_EQ(1u, real.Calls(72).size());
    EXPECT_EQ(static_cast<ThreadedVertexDeclaration*>(declaration)->GetRealDeclarationIfMade(),
              real.Calls(73)[0]->arguments[5].pointer);

    // The frame's new declarations are published once its render jobs are done.
    ThreadedVertexDeclarationCache& cache = *GetSharedVertexDeclarationCache();
    // The declaration made by the first draw waits as pending until a frame has begun and ended,
    // and then counts as published.
    EXPECT_EQ(1u, cache.GetPendingCount());
    client.BeginFrame();
    client.EndFrame();
    EXPECT_EQ(0u, cache.GetPendingCount());
    EXPECT_EQ(1u, cache.GetPublishedCount());
}

// The client's buffer and pose-buffer operations hand out proxies in both modes; the real
// objects are made by the render thread or at once.
TEST_F(ThreadedClientProxies, ClientBuffersAreProxiesWithTheirRealObjectsInEitherMode)
{
    for (bool threaded : {true, false})
    {
        SCOPED_TRACE(threaded ? "threaded" : "direct");
        GfxDeviceClient& client = MakeClient(threaded);
        ProxyTestDevice& real = *s_VBOReal;
        GfxBufferDesc desc = {};
        desc.size = 96;
        desc.target = kGfxBufferTargetIndex;
        // Bytes 1, 6, 11 and so on. The update below starts at 50 instead, so stale initial
        // contents would show up in the comparison.
        const std::vector<uint8_t> initial = Pattern(96, 1, 5);
        GfxBuffer* buffer = client.CreateBuffer(desc, initial.data(), 0);
        ASSERT_NE(nullptr, buffer);
        EXPECT_EQ(buffer, client.GetBufferList().next) << "linked into the client's list";
        ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);
        // The render thread makes its real buffer whenever it reaches the command, which may be
        // before this line runs; directly it exists at once.
        if (!threaded)
        {
            EXPECT_NE(nullptr, proxy->realBuffer);
        }

        const std::vector<uint8_t> update = Pattern(96, 50, 5);
        client.UpdateBuffer(buffer, update.data(), 0);
        uint8_t* write = static_cast<uint8_t*>(client.BeginBufferWrite(buffer, 8, 16));
        ASSERT_NE(nullptr, write);
        // With a render thread the caller writes into the proxy's staging memory; directly it gets
        // some other pointer.
        EXPECT_EQ(threaded, write == proxy->stagingData);
        std::memset(write, 0xAB, 16);
        client.EndBufferWrite(buffer, 16);

        GPUSkinPoseBuffer* pose = client.CreateGPUSkinPoseBuffer();
        ASSERT_NE(nullptr, pose);
        // The test keeps its own reference until after DestroyClient, so the record outlives any
        // command that still uses it.
        SkinningJobRecord* record = SkinningJobRecord::Create(12, 0, false);
        record->boneCount = 12;
        client.UpdateSkinPoseBuffer(pose, record);
        EXPECT_EQ(12u, pose->GetBoneCount());
        GPUSkinningInfo skin = {};
        // One buffer serves as source, skin data and destination; the test checks only which
        // objects arrive, not skinned vertices.
        skin.source = GfxVertexStream{buffer, 12};
        skin.skinData = buffer;
        skin.poseBuffer = pose;
        skin.destination = buffer;
        skin.vertexCount = 3;
        skin.bonesPerVertex = 1;
        skin.flush = true;
        client.SkinOnGPU(skin);
        client.FinishRendering();
        if (!threaded)
        {
            // Directly, the real device is given the real objects.
            ASSERT_EQ(1u, real.skinned.size());
            EXPECT_EQ(proxy->realBuffer, real.skinned[0].source.buffer);
            EXPECT_EQ(proxy->realBuffer, real.skinned[0].destination);
            EXPECT_EQ(ThreadedGPUSkinPoseBuffer::GetReal(pose), real.skinned[0].poseBuffer);
        }

        ASSERT_NE(nullptr, proxy->realBuffer);
        // The update replaces all 96 initial bytes, then the write replaces bytes 8 to 23 with
        // 0xAB.
        std::vector<uint8_t> expected = update;
        std::memset(expected.data() + 8, 0xAB, 16);
        EXPECT_EQ(expected, static_cast<TestBuffer*>(proxy->realBuffer)->contents);
        EXPECT_NE(nullptr, ThreadedGPUSkinPoseBuffer::GetReal(pose));
        ASSERT_EQ(1u, real.Calls(89).size());
        EXPECT_EQ(ThreadedGPUSkinPoseBuffer::GetReal(pose), real.Calls(89)[0]->arguments[0].pointer);

        // Remembered before the delete, because the proxy must not be read afterwards.
        GfxBuffer* realBuffer = proxy->realBuffer;
        client.DeleteBuffer(buffer);
        // The proxy leaves the client's list within the call itself, before FinishRendering; its
        // address is only compared.
        EXPECT_NE(buffer, client.GetBufferList().next);
        client.DeleteGPUSkinPoseBuffer(pose);
        client.FinishRendering();
        EXPECT_EQ(1u, real.deletedContents.count(realBuffer));
        EXPECT_EQ(0, real.livePoseBuffers);
        EXPECT_EQ(1u, real.Calls(88).size());
        DestroyClient();
        record->Release();
        if (threaded)
        {
            EXPECT_EQ(1u, Read(kGfxCmdCreateBuffer).size());
            // The render thread is handed the proxies, which it translates.
            ASSERT_EQ(1u, Read(kGfxCmdSkinOnGPU).size());
            const GPUSkinningInfo sent = Read(kGfxCmdSkinOnGPU)[0]->items[0].As<GPUSkinningInfo>();
            EXPECT_EQ(buffer, sent.source.buffer);
            EXPECT_EQ(pose, sent.poseBuffer);
            EXPECT_EQ(3, sent.vertexCount);
        }
    }
}

// The client goes away with creates, deletes, chunks and draws still queued: its render thread
// runs them all before the quit, and nothing is left behind or used after it was freed.
TEST_F(ThreadedClientProxies, DestroyingTheClientWithCommandsQueuedLeavesNothingBehind)
{
    GfxDeviceClient& client = MakeClient(true);
    const std::vector<uint8_t> initial = Pattern(5000, 3, 5);
    // Create, update and delete follow each other without a wait, so the render thread may still
    // have all three ahead of it when the client is destroyed.
    GfxBuffer* buffer = client.CreateBuffer(VertexBufferDesc(5000, 0), initial.data(), 0);
    client.UpdateBuffer(buffer, initial.data(), 0);
    client.DeleteBuffer(buffer);
    client.DeleteGPUSkinPoseBuffer(client.CreateGPUSkinPoseBuffer());
    ThreadedDynamicVBO& vbo = VBO();
    DynamicVBOChunkHandle chunk;
    ASSERT_TRUE(vbo.GetChunk(sizeof(Vertex), 4, 6, kPrimitiveTriangles, chunk));
    vbo.ReleaseChunk(chunk, 4, 6);
    vbo.DrawChunk(chunk, 1, 1, client.GetVertexDeclaration(PositionLayout(3)), nullptr, 0);
    DynamicVBOChunkHandle open;
    // An open chunk has written no command; only the destruction of the client can end it.
    ASSERT_TRUE(vbo.GetChunk(sizeof(Vertex), 64, 96, kPrimitiveTriangles, open)); // never released
    DestroyClient();
    EXPECT_EQ(1u, Read(kGfxCmdDeleteBuffer).size());
    EXPECT_EQ(1u, Read(kGfxCmdDeleteGPUSkinPoseBuffer).size());
    ASSERT_EQ(1u, Read(kGfxCmdDrawDynamicVBOChunk).size());
    EXPECT_NE(nullptr, Read(kGfxCmdDrawDynamicVBOChunk)[0]->realObjects[0]) << "the declaration proxy was still alive";
    // The quit has to be the last command read, with the queued work ahead of it.
    EXPECT_EQ(kGfxCmdQuitWorker, m_Read.back().id);
    EXPECT_EQ(nullptr, GetSharedVertexDeclarationCache());
}
} // namespace
