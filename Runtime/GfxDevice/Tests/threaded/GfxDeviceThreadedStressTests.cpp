// Many frames through the threaded device client and the real render-thread worker: buffers
// written whole, through staged writes of the whole buffer and of parts of it, draws naming
// them, display lists (one called inside another), CPU fences, presents and hand-overs of the
// device to the main thread. Each buffer's
// bytes are checked on the device once the fence after its last write has passed, while the
// render thread goes on with later frames, and the device's call log is checked at the end.
// The test is meant for the sanitizer builds too: every read of render-thread results on the
// main thread is ordered by a fence, a finish or the hand-over.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Tests/threaded/GfxDeviceClientTestFixture.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <vector>

namespace
{
constexpr int kFrames = 240;
constexpr int kBuffers = 4;
constexpr size_t kBufferSize = 2048;
// Every this many frames the main thread takes the device for one direct write.
constexpr int kHandOverEvery = 40;

struct StressBuffer : GfxBuffer
{
    std::vector<uint8_t> bytes;
};

// The real device: buffers keep their bytes, and the frame's calls note whether the thread that
// made them owned the device. The two questions the client asks the device from the main
// thread while the render thread drives it answer without recording, so that only the owner
// writes the log.
class StressDevice : public RecordingGfxDevice
{
public:
    explicit StressDevice(GfxCallLog* log) : RecordingGfxDevice(log) {}
    ~StressDevice() override { ReleaseDeviceResources(); }

    GfxBuffer* CreateBuffer(const GfxBufferDesc& desc, const void* initialData, int flags) override
    {
        RecordingGfxDevice::CreateBuffer(desc, initialData, flags);
        NoteOwner();
        StressBuffer* buffer = new StressBuffer();
        buffer->desc = desc;
        buffer->bytes.assign(desc.size, 0);
        if (initialData != nullptr)
            std::memcpy(buffer->bytes.data(), initialData, desc.size);
        LinkBuffer(buffer);
        return buffer;
    }
    void DeleteBuffer(GfxBuffer* buffer) override
    {
        RecordingGfxDevice::DeleteBuffer(buffer);
        NoteOwner();
        UnlinkBuffer(buffer);
        delete static_cast<StressBuffer*>(buffer);
    }
    void UpdateBuffer(GfxBuffer* buffer, const void* data, int flags) override
    {
        RecordingGfxDevice::UpdateBuffer(buffer, data, flags);
        NoteOwner();
        StressBuffer* stress = static_cast<StressBuffer*>(buffer);
        std::memcpy(stress->bytes.data(), data, stress->bytes.size());
    }
    void* BeginBufferWrite(GfxBuffer* buffer, size_t offset, size_t size) override
    {
        RecordingGfxDevice::BeginBufferWrite(buffer, offset, size);
        NoteOwner();
        StressBuffer* stress = static_cast<StressBuffer*>(buffer);
        return offset + size <= stress->bytes.size() ? stress->bytes.data() + offset : nullptr;
    }
    void EndBufferWrite(GfxBuffer* buffer, size_t bytesWritten) override
    {
        RecordingGfxDevice::EndBufferWrite(buffer, bytesWritten);
        NoteOwner();
    }
    void DrawBuffers(GfxBuffer* indexBuffer, const GfxVertexStream* streams, int streamCount,
                     const GfxDrawRange* ranges, int rangeCount, VertexDeclaration* declaration,
                     uint32_t channelMask) override
    {
        RecordingGfxDevice::DrawBuffers(indexBuffer, streams, streamCount, ranges, rangeCount, declaration,
                                        channelMask);
        NoteOwner();
        drawnBuffers.push_back(streamCount > 0 ? streams[0].buffer : nullptr);
    }
    void PresentToScreen() override
    {
        RecordingGfxDevice::PresentToScreen();
        NoteOwner();
    }
    void PresentFrameWithArgument(int argument) override
    {
        RecordingGfxDevice::PresentFrameWithArgument(argument);
        NoteOwner();
    }
    bool IsValidState() override { return true; }
    uint64_t GetResourceGeneration() override { return 5; }

    // Calls made by a thread that did not own the device.
    std::atomic<int> callsByOthers{0};
    // The real buffer of every draw, in order.
    std::vector<GfxBuffer*> drawnBuffers;

private:
    void NoteOwner()
    {
        if (!IsRealGfxDeviceThread())
            ++callsByOthers;
    }
};

StressDevice* s_Device = nullptr;

GfxDevice* MakeStressDevice(int, bool)
{
    s_Device = VIREL_NEW(StressDevice, kMemGfxDevice)(GfxDeviceClientFixture::TestLog());
    return s_Device;
}

// What frame's write leaves in a buffer.
uint8_t PatternByte(int frame, size_t index)
{
    return static_cast<uint8_t>(frame * 31 + static_cast<int>(index) * 7 + 1);
}

class GfxDeviceThreadedStressTest : public GfxDeviceClientFixture
{
protected:
    GfxDeviceThreadedStressTest() : GfxDeviceClientFixture(&MakeStressDevice) {}
    void TearDown() override
    {
        GfxDeviceClientFixture::TearDown();
        s_Device = nullptr;
    }

    // The first frame whose bytes differ from the frame's pattern, or -1.
    static int FirstDifference(const StressBuffer& buffer, int frame)
    {
        for (size_t i = 0; i < buffer.bytes.size(); ++i)
            if (buffer.bytes[i] != PatternByte(frame, i))
                return static_cast<int>(i);
        return -1;
    }
};

TEST_F(GfxDeviceThreadedStressTest, FramesOfBufferWritesDisplayListsFencesPresentsAndHandOversKeepEveryResult)
{
    ASSERT_NE(nullptr, CreateClient(kGfxCreateThreaded));
    ASSERT_TRUE(m_Client->IsThreaded()) << "the render thread must run the device";
    GfxDeviceClient& client = *m_Client;
    SetGfxDevice(&client);

    GfxBufferDesc desc = {};
    desc.size = kBufferSize;
    desc.target = kGfxBufferTargetVertex;
    desc.stride = 16;
    GfxBuffer* buffers[kBuffers] = {};
    for (GfxBuffer*& buffer : buffers)
        buffer = client.CreateBuffer(desc, nullptr, 0);
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[0] = {0, 0, 0, 3};
    VertexDeclaration* declaration = client.GetVertexDeclaration(layout);

    // A buffer only the display lists draw, written once; an inner list draws it and an outer
    // list calls the inner one between two state changes. Ending a recording performs it once.
    GfxBuffer* listBuffer = client.CreateBuffer(desc, nullptr, 0);
    std::vector<uint8_t> listBytes(kBufferSize, 0x5a);
    client.UpdateBuffer(listBuffer, listBytes.data(), 0);
    const GfxVertexStream listStream = {listBuffer, 16};
    GfxDrawRange listRange = {};
    listRange.topology = kPrimitiveTriangles;
    listRange.vertexCount = 6;
    ASSERT_TRUE(client.BeginRecording());
    client.SetViewport({0, 0, 16, 16});
    client.DrawBuffers(nullptr, &listStream, 1, &listRange, 1, declaration, 0x1u);
    GfxDisplayList* inner = nullptr;
    ASSERT_TRUE(client.EndRecording(&inner, nullptr));
    ASSERT_TRUE(client.BeginRecording());
    client.SetWireframe(true);
    inner->Call(nullptr);
    client.SetWireframe(false);
    GfxDisplayList* outer = nullptr;
    ASSERT_TRUE(client.EndRecording(&outer, nullptr));
    // What the draws name, in order: the two recordings' draws first.
    std::vector<GfxBuffer*> drawnProxies = {listBuffer, listBuffer};
    int innerRuns = 2;
    int outerRuns = 1;

    uint32_t fences[kBuffers] = {};
    int writtenIn[kBuffers] = {-1, -1, -1, -1};
    std::vector<uint8_t> pattern(kBufferSize);
    int updates = 0;
    int stagedWrites = 0;
    int handOvers = 0;
    int checked = 0;
    for (int frame = 0; frame < kFrames; ++frame)
    {
        client.BeginFrame();
        const int index = frame % kBuffers;
        GfxBuffer* buffer = buffers[index];
        // The buffer's last write has been performed once its fence has passed, and the render
        // thread touches it no more until this frame writes it again.
        if (fences[index] != 0)
        {
            client.WaitOnCPUFence(fences[index]);
            const StressBuffer& real = *static_cast<StressBuffer*>(ThreadedBuffer::GetReal(buffer));
            ASSERT_EQ(-1, FirstDifference(real, writtenIn[index])) << "frame " << frame << ", buffer " << index;
            ++checked;
        }
        for (size_t i = 0; i < kBufferSize; ++i)
            pattern[i] = PatternByte(frame, i);
        switch (frame % 3)
        {
        case 0:
            client.UpdateBuffer(buffer, pattern.data(), 0);
            ++updates;
            break;
        case 1:
        {
            // Offset and size 0: the whole buffer.
            void* staging = client.BeginBufferWrite(buffer, 0, 0);
            ASSERT_NE(nullptr, staging);
            std::memcpy(staging, pattern.data(), kBufferSize);
            client.EndBufferWrite(buffer, kBufferSize);
            ++stagedWrites;
            break;
        }
        default:
        {
            // Three ranges of different sizes, the last one ending at the buffer's end.
            const size_t cuts[4] = {0, 100, 1100 + static_cast<size_t>(frame % 7) * 64, kBufferSize};
            for (int part = 0; part < 3; ++part)
            {
                const size_t size = cuts[part + 1] - cuts[part];
                void* staging = client.BeginBufferWrite(buffer, cuts[part], size);
                ASSERT_NE(nullptr, staging);
                std::memcpy(staging, pattern.data() + cuts[part], size);
                client.EndBufferWrite(buffer, size);
                ++stagedWrites;
            }
            break;
        }
        }
        writtenIn[index] = frame;
        const GfxVertexStream stream = {buffer, 16};
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = 3;
        client.DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, 0x1u);
        drawnProxies.push_back(buffer);
        inner->Call(nullptr);
        drawnProxies.push_back(listBuffer);
        ++innerRuns;
        if (frame % 3 == 0)
        {
            outer->Call(nullptr);
            drawnProxies.push_back(listBuffer);
            ++innerRuns;
            ++outerRuns;
        }
        client.EndFrame();
        fences[index] = client.InsertCPUFence();
        client.PresentToScreen();

        if (frame % kHandOverEvery == kHandOverEvery - 1)
        {
            // The main thread takes the device: the render thread has performed everything
            // before, and a write now reaches the device at once.
            client.AcquireThreadOwnership();
            const StressBuffer& real = *static_cast<StressBuffer*>(ThreadedBuffer::GetReal(buffer));
            EXPECT_EQ(-1, FirstDifference(real, frame)) << "frame " << frame;
            for (size_t i = 0; i < kBufferSize; ++i)
                pattern[i] = PatternByte(frame + 1000, i);
            client.UpdateBuffer(buffer, pattern.data(), 0);
            EXPECT_EQ(-1, FirstDifference(real, frame + 1000)) << "the direct write, frame " << frame;
            writtenIn[index] = frame + 1000;
            // A list called now runs on this thread, at once.
            const size_t drawsBefore = s_Device->drawnBuffers.size();
            inner->Call(nullptr);
            EXPECT_EQ(drawsBefore + 1, s_Device->drawnBuffers.size());
            drawnProxies.push_back(listBuffer);
            ++innerRuns;
            client.ReleaseThreadOwnership();
            ++updates;
            ++handOvers;
        }
    }
    client.FinishRendering();
    for (int index = 0; index < kBuffers; ++index)
    {
        const StressBuffer& real = *static_cast<StressBuffer*>(ThreadedBuffer::GetReal(buffers[index]));
        EXPECT_EQ(-1, FirstDifference(real, writtenIn[index])) << "buffer " << index;
    }
    EXPECT_EQ(kFrames - kBuffers, checked);

    const StressBuffer& listReal = *static_cast<StressBuffer*>(ThreadedBuffer::GetReal(listBuffer));
    EXPECT_TRUE(listReal.bytes == listBytes);

    // The draws named the real buffers in the order they were made and called.
    std::vector<GfxBuffer*> expected;
    for (GfxBuffer* proxy : drawnProxies)
        expected.push_back(ThreadedBuffer::GetReal(proxy));
    EXPECT_TRUE(expected == s_Device->drawnBuffers);
    EXPECT_EQ(0, s_Device->callsByOthers.load());
    outer->Release();
    inner->Release();
    for (GfxBuffer* buffer : buffers)
        client.DeleteBuffer(buffer);
    client.DeleteBuffer(listBuffer);
    SetGfxDevice(nullptr);
    DestroyClient();

    // The render thread is gone: the log is complete and only this thread reads it.
    EXPECT_EQ(kFrames, m_Log.Count(144)) << "BeginFrame";
    EXPECT_EQ(kFrames, m_Log.Count(145)) << "EndFrame";
    EXPECT_EQ(kFrames, m_Log.Count(146) + m_Log.Count(147)) << "the presents";
    EXPECT_EQ(kFrames + innerRuns, m_Log.Count(73)) << "DrawBuffers";
    EXPECT_EQ(innerRuns, m_Log.Count(49)) << "SetViewport, the inner list's";
    EXPECT_EQ(2 * outerRuns, m_Log.Count(26)) << "SetWireframe, the outer list's";
    EXPECT_EQ(updates + 1, m_Log.Count(68)) << "UpdateBuffer";
    EXPECT_EQ(stagedWrites, m_Log.Count(70)) << "EndBufferWrite";
    EXPECT_EQ(kBuffers + 1, m_Log.Count(67)) << "CreateBuffer";
    EXPECT_EQ(kBuffers + 1, m_Log.Count(71)) << "DeleteBuffer";
    EXPECT_EQ(handOvers, kFrames / kHandOverEvery);
}

GfxDevice* MakeStressRecordingDevice(int, bool)
{
    return VIREL_NEW(RecordingGfxDevice, kMemGfxDevice)(GfxDeviceClientFixture::TestLog());
}

// A recording device as it is, behind the render thread: the client asks it whether it is usable
// and for its resource generation from the main thread while the render thread records the
// frame's calls, and both kinds of record land in the log.
TEST_F(GfxDeviceThreadedStressTest, ARecordingDeviceRecordsTheMainThreadsQueriesBesideTheRenderThreadsCalls)
{
    SetRealGfxDeviceFactory(&MakeStressRecordingDevice);
    ASSERT_NE(nullptr, CreateClient(kGfxCreateThreaded));
    ASSERT_TRUE(m_Client->IsThreaded());
    GfxDeviceClient& client = *m_Client;
    client.FinishRendering();
    m_Log.Clear();
    constexpr int kQueryFrames = 100;
    constexpr int kMatrices = 40;
    for (int frame = 0; frame < kQueryFrames; ++frame)
    {
        client.BeginFrame();
        for (int i = 0; i < kMatrices; ++i)
            client.SetWorldMatrix(Matrix4x4f::identity);
        // The render thread is busy with the matrices while the main thread asks.
        client.Flush();
        client.IsValidState();
        client.EndFrame();
        client.PresentToScreen();
    }
    client.FinishRendering();
    EXPECT_EQ(kQueryFrames, m_Log.Count(149)) << "IsValidState";
    EXPECT_EQ(kQueryFrames, m_Log.Count(231)) << "GetResourceGeneration";
    EXPECT_EQ(kQueryFrames * kMatrices, m_Log.Count(29)) << "SetWorldMatrix";
    EXPECT_EQ(kQueryFrames, m_Log.Count(144)) << "BeginFrame";
}
} // namespace
