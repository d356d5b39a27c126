// The threaded client keeping step with the render thread: frames and presents, flush and
// finish, CPU fences, the hand-over of the real device, invalid states, frame statistics, and
// the client's render targets and surface records. A thread of the test plays the render
// thread's side of the handshake, reading the live stream with the generated reader.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

namespace
{
// The real device behind the client. The main thread asks it only the two questions the client
// asks across threads (its resource generation and whether it is usable); those answer without
// logging, so the log is written by the thread that owns the device alone.
class SyncRealDevice : public RecordingGfxDevice
{
public:
    explicit SyncRealDevice(GfxCallLog* log) : RecordingGfxDevice(log)
    {
        std::memset(static_cast<void*>(&m_BackColor), 0, sizeof(m_BackColor));
        std::memset(static_cast<void*>(&m_BackDepth), 0, sizeof(m_BackDepth));
        m_BackColor.colorSurface = 1;
        m_BackColor.backBuffer = m_BackDepth.backBuffer = 1;
        m_BackColor.width = m_BackDepth.width = 640;
        m_BackColor.height = m_BackDepth.height = 480;
    }

    uint64_t GetResourceGeneration() override { return generation.load(); }
    bool IsValidState() override { return valid.load(); }
    bool HandleInvalidState() override
    {
        RecordingGfxDevice::HandleInvalidState();
        ownerOnReset = CurrentThread::GetID();
        valid = resetSucceeds;
        return resetSucceeds;
    }
    RenderSurfaceBase* GetBackBufferColorSurface() override { return &m_BackColor; }
    RenderSurfaceBase* GetBackBufferDepthSurface() override { return &m_BackDepth; }
    RenderSurfaceBase* AllocRenderSurface(bool color) override
    {
        RecordingGfxDevice::AllocRenderSurface(color);
        RenderSurfaceBase* surface = new RenderSurfaceBase();
        std::memset(static_cast<void*>(surface), 0, sizeof(RenderSurfaceBase));
        surface->colorSurface = color ? 1 : 0;
        ++liveSurfaces;
        return surface;
    }
    void DeallocRenderSurface(RenderSurfaceBase* surface) override
    {
        RecordingGfxDevice::DeallocRenderSurface(surface);
        delete surface;
        --liveSurfaces;
    }
    void SetDisplaySurface(GfxDisplaySurface* surface) override
    {
        RecordingGfxDevice::SetDisplaySurface(surface);
        m_BackColor.width = m_BackDepth.width = 320;
    }

    std::atomic<uint64_t> generation{7};
    std::atomic<bool> valid{true};
    bool resetSucceeds = true;
    ThreadId ownerOnReset{};
    int liveSurfaces = 0;

private:
    RenderSurfaceBase m_BackColor;
    RenderSurfaceBase m_BackDepth;
};

// The render thread's side as the test plays it.
struct SyncWorker
{
    std::mutex mutex;
    std::vector<uint32_t> ids;
    std::vector<std::vector<uint8_t>> presents; // the present records, in order
    std::vector<RenderTargetSetup> targets;     // 10067 after translation to real surfaces
    // Fences are passed only while open; the test closes the gate to keep the main thread
    // waiting and opens it again.
    std::atomic<bool> fenceGateOpen{true};
    Semaphore fenceGate;
    ThreadId thread{};

    std::vector<uint32_t> Ids()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }
};
SyncWorker* s_Worker = nullptr;
GfxCallLog* s_Log = nullptr;
SyncRealDevice* s_Real = nullptr;

GfxDevice* MakeSyncRealDevice(int rendererType, bool)
{
    if (rendererType == 0)
        return nullptr;
    s_Real = VIREL_NEW(SyncRealDevice, kMemGfxDevice)(s_Log);
    return s_Real;
}

RenderSurfaceBase* RealOrBackBuffer(RenderSurfaceBase* record, RenderSurfaceBase* backBuffer)
{
    RenderSurfaceBase* real = RealSurface(record);
    return real != nullptr ? real : backBuffer;
}

void PlayRenderThread(GfxDeviceClient& client)
{
    SyncWorker& worker = *s_Worker;
    ThreadedStreamBuffer& stream = *client.GetLiveStream();
    GfxWorkerLink& link = *client.GetWorkerLink();
    GfxDevice& real = *client.GetRealDevice();
    GfxCommandReader reader(stream);
    GfxCommandValues values(kMemGfxThread);
    worker.thread = CurrentThread::GetID();
    // The render thread owns the real device from the start of its loop.
    real.AcquireThreadOwnership();
    SetRealGfxDeviceThreadOwnership(worker.thread);
    uint32_t passed = 0;
    for (;;)
    {
        const uint32_t id = reader.ReadId();
        if (!reader.ReadPayload(id, values))
            break;
        {
            std::lock_guard<std::mutex> lock(worker.mutex);
            worker.ids.push_back(id);
            if (id == kGfxCmdPresentFrameWithArgument)
            {
                const uint8_t* bytes = static_cast<const uint8_t*>(values[0].data);
                worker.presents.emplace_back(bytes, bytes + values[0].size);
            }
        }
        switch (id)
        {
        case kGfxCmdPresentFrameWithArgument:
            if ((*static_cast<const uint8_t*>(values[0].data) & 1) != 0)
                link.present.Signal();
            break;
        case kGfxCmdInsertCPUFence:
            if (!worker.fenceGateOpen.load())
                worker.fenceGate.WaitForSignal();
            passed = NextCPUFence(passed);
            link.passedFence.store(passed, std::memory_order_release);
            link.fence.Signal();
            break;
        case kGfxCmdAcquireThreadOwnership:
            // The main thread takes the device: let it go.
            real.ReleaseThreadOwnership();
            break;
        case kGfxCmdReleaseThreadOwnership:
            real.AcquireThreadOwnership();
            SetRealGfxDeviceThreadOwnership(worker.thread);
            break;
        case kGfxCmdFinishRendering: real.FinishRendering(); break;
        case kGfxCmdFlush: real.Flush(); break;
        case kGfxCmdAllocRenderSurface:
            ClientSurface(static_cast<RenderSurfaceBase*>(const_cast<void*>(values.PtrAt(0))))->real =
                real.AllocRenderSurface(values[1].scalar != 0);
            break;
        case kGfxCmdDeallocRenderSurface:
        {
            RenderSurfaceBase* record = static_cast<RenderSurfaceBase*>(const_cast<void*>(values.PtrAt(0)));
            if (RealSurface(record) != nullptr)
                real.DeallocRenderSurface(RealSurface(record));
            FreeClientSurfaceRecord(record, kMemGfxThread);
            break;
        }
        case kGfxCmdSetRenderTargets:
        {
            RenderTargetSetup setup;
            std::memcpy(&setup, values[0].data, sizeof(setup));
            for (int i = 0; i < setup.colorCount && i < 8; ++i)
                setup.color[i] = RealOrBackBuffer(setup.color[i], real.GetBackBufferColorSurface());
            setup.depth = RealOrBackBuffer(setup.depth, real.GetBackBufferDepthSurface());
            std::lock_guard<std::mutex> lock(worker.mutex);
            worker.targets.push_back(setup);
            break;
        }
        case kGfxCmdSetDisplaySurface:
            real.SetDisplaySurface(static_cast<GfxDisplaySurface*>(const_cast<void*>(values.PtrAt(0))));
            ClientSurface(static_cast<RenderSurfaceBase*>(const_cast<void*>(values.PtrAt(1))))->real =
                real.GetBackBufferColorSurface();
            ClientSurface(static_cast<RenderSurfaceBase*>(const_cast<void*>(values.PtrAt(2))))->real =
                real.GetBackBufferDepthSurface();
            break;
        case kGfxCmdSynchronizeFrameStats:
        {
            link.statsMutex.Lock();
            link.statsSnapshot.m_Draw.drawCalls += 5;
            link.statsSnapshot.m_RenderThreadTime = 0.25f;
            link.statsMutex.Unlock();
            break;
        }
        default: break;
        }
        stream.ReadReleaseData();
        if ((FindGfxCommand(id)->marks & kGfxCmdWait) != 0)
            link.completion.Signal();
        if (id == kGfxCmdQuitWorker)
            break;
    }
}

class GfxDeviceClientSyncTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        s_Worker = &m_Worker;
        s_Log = &m_Log;
        SetRealGfxDeviceFactory(&MakeSyncRealDevice);
        GfxDeviceClient::SetWorkerEntry(&PlayRenderThread);
    }
    void TearDown() override
    {
        DestroyClient();
        SetRealGfxDeviceFactory(nullptr);
        GfxDeviceClient::SetWorkerEntry(nullptr);
        s_Worker = nullptr;
        s_Log = nullptr;
        s_Real = nullptr;
    }

    GfxDeviceClient& MakeClient(bool threaded)
    {
        m_Device = CreateGfxDevice(kGfxRendererOpenGLES3x, threaded ? uint32_t(kGfxCreateThreaded) : 0u);
        EXPECT_NE(m_Device, nullptr);
        GfxDeviceClient& client = *static_cast<GfxDeviceClient*>(m_Device);
        EXPECT_EQ(client.IsThreaded(), threaded);
        // Past the start-up hand-over: the test's commands come next.
        if (threaded)
            client.FinishRendering();
        Mark();
        return client;
    }
    // Where the test's own commands begin in the worker's list.
    void Mark() { m_Start = m_Worker.Ids().size(); }
    // The ids read since the mark; the stream is finished first so that all are read.
    std::vector<uint32_t> IdsSinceMark(GfxDeviceClient& client)
    {
        client.FinishRendering();
        std::vector<uint32_t> ids = m_Worker.Ids();
        ids.erase(ids.begin(), ids.begin() + static_cast<long>(m_Start));
        ids.pop_back(); // the finish asked for here
        return ids;
    }
    // Destroys the client, which quits and joins the render thread; the real log is then
    // complete and only this thread uses it.
    void DestroyClient()
    {
        if (m_Device != nullptr)
            VIREL_DELETE(m_Device, kMemGfxDevice);
        m_Device = nullptr;
    }
    int LogCount(const char* name) const
    {
        int count = 0;
        for (const GfxCallRecord& record : m_Log.Records())
            count += std::strcmp(record.name, name) == 0 ? 1 : 0;
        return count;
    }

    GfxDeviceTestScope m_Scope;
    GfxCallLog m_Log;
    SyncWorker m_Worker;
    GfxDevice* m_Device = nullptr;
    size_t m_Start = 0;
};

TEST_F(GfxDeviceClientSyncTest, PresentsAskForOneSignalEachAndTheMainThreadRunsAtMostOnePresentAhead)
{
    GfxDeviceClient& client = MakeClient(true);
    s_Real->generation = 42;
    client.BeginFrame();
    EXPECT_EQ(client.GetResourceGeneration(), 42u);
    client.EndFrame();
    // EndFrame without an open frame records nothing.
    client.EndFrame();
    client.PresentToScreen();
    // Two presents without a frame start between them: only the first asks for a signal.
    client.PresentFrameWithArgument(3);
    client.BeginFrame(); // waits once, for the first present
    client.EndFrame();
    client.PresentFrameWithArgument(4);
    client.BeginFrame();
    const std::vector<uint32_t> expected = {kGfxCmdBeginFrame,
                                            kGfxCmdEndFrame,
                                            kGfxCmdPresentFrameWithArgument,
                                            kGfxCmdPresentFrameWithArgument,
                                            kGfxCmdBeginFrame,
                                            kGfxCmdEndFrame,
                                            kGfxCmdPresentFrameWithArgument,
                                            kGfxCmdBeginFrame};
    EXPECT_EQ(IdsSinceMark(client), expected);

    struct Present
    {
        uint8_t signal;
        int32_t argument;
        uint32_t count;
    };
    const Present want[] = {{1, -1, 1}, {0, 3, 2}, {1, 4, 3}};
    std::lock_guard<std::mutex> lock(m_Worker.mutex);
    ASSERT_EQ(m_Worker.presents.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& bytes = m_Worker.presents[i];
        ASSERT_EQ(bytes.size(), 12u);
        int32_t argument;
        uint32_t count;
        std::memcpy(&argument, bytes.data() + 4, 4);
        std::memcpy(&count, bytes.data() + 8, 4);
        EXPECT_EQ(bytes[0], want[i].signal);
        EXPECT_EQ(argument, want[i].argument);
        EXPECT_EQ(count, want[i].count);
    }
}

TEST_F(GfxDeviceClientSyncTest, FlushSubmitsAndFinishWaitsForTheRenderThread)
{
    GfxDeviceClient& client = MakeClient(true);
    client.Flush();
    client.FinishRendering();
    // The finish returned only after the render thread executed both.
    EXPECT_EQ(IdsSinceMark(client), (std::vector<uint32_t>{kGfxCmdFlush, kGfxCmdFinishRendering}));
    DestroyClient();
    EXPECT_EQ(LogCount("Flush"), 1);
    EXPECT_GE(LogCount("FinishRendering"), 2);
}

TEST(GfxCPUFence, FencesCountFromOneAndWrapPastZero)
{
    EXPECT_EQ(NextCPUFence(0), 1u);
    EXPECT_EQ(NextCPUFence(1), 2u);
    EXPECT_EQ(NextCPUFence(0xFFFFFFFEu), 0xFFFFFFFFu);
    EXPECT_EQ(NextCPUFence(0xFFFFFFFFu), 1u);

    struct Case
    {
        uint32_t fence, other;
        bool after;
    };
    const Case cases[] = {
        {2, 1, true},           {1, 2, false},         {5, 5, false},
        {1, 0xFFFFFFFFu, true}, {0xFFFFFFFFu, 1, false}, {3, 0xFFFFFFF0u, true},
        {0x80000001u, 1, false}, // more than half the range ahead counts as earlier
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.fence << " after " << c.other);
        EXPECT_EQ(IsCPUFenceAfter(c.fence, c.other), c.after);
    }
}

TEST_F(GfxDeviceClientSyncTest, CPUFencesWaitUntilTheRenderThreadPassesThem)
{
    GfxDeviceClient& client = MakeClient(true);
    EXPECT_EQ(client.GetNextCPUFence(), 1u);
    const uint32_t first = client.InsertCPUFence();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(client.GetNextCPUFence(), 2u);
    client.WaitOnCPUFence(first);
    EXPECT_EQ(client.GetWorkerLink()->passedFence.load(), 1u);

    // The render thread holds the next fence back: the wait lasts until it passes it.
    m_Worker.fenceGateOpen = false;
    const uint32_t second = client.InsertCPUFence();
    std::atomic<bool> released{false};
    std::thread opener([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        released = true;
        m_Worker.fenceGate.Signal();
    });
    client.WaitOnCPUFence(second);
    EXPECT_TRUE(released.load());
    EXPECT_EQ(client.GetWorkerLink()->passedFence.load(), second);
    opener.join();
    m_Worker.fenceGateOpen = true;

    // A passed fence, the fence 0 and an older one return at once.
    client.WaitOnCPUFence(first);
    client.WaitOnCPUFence(0);
    {
        ConsoleCapture console;
        client.WaitOnCPUFence(second + 1);
        EXPECT_TRUE(console.Contains("CPU fence is invalid or very old!"));
    }
    EXPECT_EQ(IdsSinceMark(client), (std::vector<uint32_t>{kGfxCmdInsertCPUFence, kGfxCmdInsertCPUFence}));
}

TEST_F(GfxDeviceClientSyncTest, WithoutARenderThreadFencesAreZeroAndNeverWait)
{
    GfxDeviceClient& client = MakeClient(false);
    EXPECT_EQ(client.InsertCPUFence(), 0u);
    EXPECT_EQ(client.GetNextCPUFence(), 0u);
    ConsoleCapture console;
    client.WaitOnCPUFence(5);
    EXPECT_FALSE(console.Contains("CPU fence"));
}

TEST_F(GfxDeviceClientSyncTest, OwnershipMovesOnceEachWayHoweverDeepTheNesting)
{
    GfxDeviceClient& client = MakeClient(true);
    EXPECT_TRUE(client.IsSerializing());
    client.AcquireThreadOwnership();
    client.AcquireThreadOwnership();
    EXPECT_FALSE(client.IsSerializing());
    EXPECT_TRUE(IsRealGfxDeviceThread());
    // While the main thread owns the device, calls go straight to it.
    client.Flush();
    client.ReleaseThreadOwnership();
    EXPECT_FALSE(client.IsSerializing());
    client.ReleaseThreadOwnership();
    EXPECT_TRUE(client.IsSerializing());
    // The render thread has made itself the owner again before the release returned.
    EXPECT_FALSE(IsRealGfxDeviceThread());
    // An unmatched release does nothing.
    client.ReleaseThreadOwnership();
    EXPECT_EQ(IdsSinceMark(client),
              (std::vector<uint32_t>{kGfxCmdAcquireThreadOwnership, kGfxCmdReleaseThreadOwnership}));
    DestroyClient();
    EXPECT_EQ(LogCount("Flush"), 1);
}

TEST_F(GfxDeviceClientSyncTest, AnInvalidDeviceIsResetByTheMainThreadInsideANewFrame)
{
    GfxDeviceClient& client = MakeClient(true);
    client.BeginFrame();
    // A usable device: nothing ends, nothing moves.
    EXPECT_TRUE(client.HandleInvalidState());
    EXPECT_EQ(IdsSinceMark(client), (std::vector<uint32_t>{kGfxCmdBeginFrame}));

    Mark();
    s_Real->valid = false;
    EXPECT_TRUE(client.HandleInvalidState());
    EXPECT_TRUE(client.IsInsideFrame());
    EXPECT_TRUE(client.IsSerializing());
    EXPECT_EQ(IdsSinceMark(client), (std::vector<uint32_t>{kGfxCmdSyncAllGeometryJobs, kGfxCmdEndFrame,
                                                           kGfxCmdAcquireThreadOwnership,
                                                           kGfxCmdReleaseThreadOwnership, kGfxCmdBeginFrame}));

    // A failed reset answers false and opens no frame.
    Mark();
    s_Real->valid = false;
    s_Real->resetSucceeds = false;
    EXPECT_FALSE(client.HandleInvalidState());
    EXPECT_FALSE(client.IsInsideFrame());
    EXPECT_EQ(IdsSinceMark(client), (std::vector<uint32_t>{kGfxCmdSyncAllGeometryJobs, kGfxCmdEndFrame,
                                                           kGfxCmdAcquireThreadOwnership,
                                                           kGfxCmdReleaseThreadOwnership}));
    DestroyClient();
    EXPECT_EQ(LogCount("HandleInvalidState"), 2);
}

TEST_F(GfxDeviceClientSyncTest, TheDeviceIsResetOnTheMainThreadWhileItOwnsIt)
{
    GfxDeviceClient& client = MakeClient(true);
    s_Real->valid = false;
    EXPECT_TRUE(client.HandleInvalidState());
    EXPECT_FALSE(client.IsInsideFrame());
    client.FinishRendering();
    EXPECT_NE(pthread_equal(s_Real->ownerOnReset, CurrentThread::GetID()), 0);
}
} // namespace
