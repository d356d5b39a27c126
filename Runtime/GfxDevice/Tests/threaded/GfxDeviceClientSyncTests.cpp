// The threaded client keeping step with the render thread: frames and presents, flush and
// finish, CPU fences, the hand-over of the real device, invalid states, frame statistics, and
// the client's render targets and surface records. A thread of the test plays the render
// thread's side of the handshake, reading the live stream with the generated reader.

#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Tests/threaded/GfxDeviceClientTestFixture.h"
#include "Runtime/GfxDevice/threaded/ClientRenderSurfaces.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"
#include "Runtime/Player/TimeManager.h"

#include <gtest/gtest.h>

#include <algorithm>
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
    // The two back-buffer records are zeroed before a few fields are set, so any field not
    // assigned here reads as 0 when the client or a test looks at it. Both records start at 640 by
    // 480; SetDisplaySurface later narrows them to 320, and that is how a test can tell that the
    // call arrived.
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
    // Runs on whichever thread calls it and notes that thread in ownerOnReset, so a test can check
    // who did the reset. The outcome is also stored in valid: with resetSucceeds false the device
    // stays unusable and the call answers false.
    bool HandleInvalidState() override
    {
        RecordingGfxDevice::HandleInvalidState();
        ownerOnReset = CurrentThread::GetID();
        valid = resetSucceeds;
        return resetSucceeds;
    }
    RenderSurfaceBase* GetBackBufferColorSurface() override { return &m_BackColor; }
    RenderSurfaceBase* GetBackBufferDepthSurface() override { return &m_BackDepth; }
    // The surface is a plain heap record, zeroed and owned by this device until
    // DeallocRenderSurface deletes it. liveSurfaces is an ordinary int written by the thread
    // making the call, so with a render thread a test reads it after FinishRendering has returned.
    RenderSurfaceBase* AllocRenderSurface(bool color) override
    {
        RecordingGfxDevice::AllocRenderSurface(color);
        RenderSurfaceBase* surface = new RenderSurfaceBase();
        std::memset(static_cast<void*>(surface), 0, sizeof(RenderSurfaceBase));
        surface->colorSurface = color ? 1 : 0;
        ++liveSurfaces;
        return surface;
    }
    // The base class logs the call first, while the surface still exists; the delete and the count
    // come after it.
    void DeallocRenderSurface(RenderSurfaceBase* surface) override
    {
        RecordingGfxDevice::DeallocRenderSurface(surface);
        delete surface;
        --liveSurfaces;
    }
    void BeginRenderPassImpl(const RenderPassSetup& setup) override
    {
        RecordingGfxDevice::BeginRenderPassImpl(setup);
        passSurfaces.clear();
        for (const RenderPassAttachment& attachment : setup.attachments)
            passSurfaces.push_back(attachment.surface);
    }
    // Narrows the two existing records rather than making new ones, so their addresses stay the
    // same and only the width, 320 instead of 640, shows that a display surface was set. The
    // height remains 480.
    void SetDisplaySurface(GfxDisplaySurface* surface) override
    {
        RecordingGfxDevice::SetDisplaySurface(surface);
        m_BackColor.width = m_BackDepth.width = 320;
    }

    // Atomic because the main thread may ask for it while the render thread owns the device. The
    // starting 7 differs from the 42 a test stores, so an answer of 42 has to come from that
    // store.
    std::atomic<uint64_t> generation{7};
    std::atomic<bool> valid{true};
    // Set by a test before it calls HandleInvalidState on the client; it decides both the return
    // value of the next reset and what valid holds afterwards.
    bool resetSucceeds = true;
    ThreadId ownerOnReset{};
    int liveSurfaces = 0;
    std::vector<RenderSurfaceBase*> passSurfaces; // of the last pass begun

private:
    RenderSurfaceBase m_BackColor;
    RenderSurfaceBase m_BackDepth;
};

// The render thread's side as the test plays it.
struct SyncWorker
{
    // Guards ids, presents, targets and passes, which the render thread appends to while the test
    // may be reading them. fenceGateOpen is atomic and fenceGate is a semaphore, so those two are
    // used without it.
    std::mutex mutex;
    // Ids of the commands read, in stream order. An id is added before its command is carried out,
    // so finding it here does not show that the command has taken effect; a finish does.
    std::vector<uint32_t> ids;
    std::vector<std::vector<uint8_t>> presents; // the present records, in order
    std::vector<RenderTargetSetup> targets;     // 10067 after translation to real surfaces
    // 10180 as the render thread rebuilds it: each sub-pass's colour indices, the attachments'
    // real surfaces and the depth attachment index.
    struct Pass
    {
        // One inner vector for each sub-pass, holding indices into surfaces. readsDepth runs
        // parallel to it, with one byte for each sub-pass.
        std::vector<std::vector<int32_t>> colors;
        std::vector<uint8_t> readsDepth;
        std::vector<RenderSurfaceBase*> surfaces;
        int32_t depthAttachment;
    };
    std::vector<Pass> passes;
    // Fences are passed only while open; the test closes the gate to keep the main thread
    // waiting and opens it again.
    std::atomic<bool> fenceGateOpen{true};
    // Waited on when a fence command is reached while fenceGateOpen is false. One signal lets one
    // held fence through and leaves the gate itself closed.
    Semaphore fenceGate;
    ThreadId thread{};

    // Returns a copy taken under the lock, so the caller can walk it while the render thread goes
    // on appending.
    std::vector<uint32_t> Ids()
    {
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }
};
// The factory and the render-thread function are handed to the fixture as plain function pointers
// and carry no context, so they reach the current test's worker and device through these two
// statics. Tests that destroy the client consult the log afterwards, not s_Real.
SyncWorker* s_Worker = nullptr;
SyncRealDevice* s_Real = nullptr;

// Renderer type 0 gets no device; other types get the recording device, which writes to the
// fixture's log. The pointer is also kept in s_Real so that tests can set its switches.
GfxDevice* MakeSyncRealDevice(int rendererType, bool)
{
    if (rendererType == 0)
        return nullptr;
    s_Real = VIREL_NEW(SyncRealDevice, kMemGfxDevice)(GfxDeviceClientFixture::TestLog());
    return s_Real;
}

// A null record and a record without a real surface both end up at the back buffer, so this relies
// on RealSurface accepting null. A target setup with a null colour therefore renders to the
// screen.
RenderSurfaceBase* RealOrBackBuffer(RenderSurfaceBase* record, RenderSurfaceBase* backBuffer)
{
    RenderSurfaceBase* real = RealSurface(record);
    return real != nullptr ? real : backBuffer;
}

// Reads commands one at a time until the payload can't be read or the quit command has been
// handled. For each it records the id, carries out the effect, gives the stream space back and
// then signals completion if the command is marked as waited for. Keeping that order means a main
// thread woken by the signal finds the effect in place.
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
            // The bytes are copied out here because the payload is not used after the stream space
            // is released further down, while the test looks at the records much later.
            if (id == kGfxCmdPresentFrameWithArgument)
            {
                const uint8_t* bytes = static_cast<const uint8_t*>(values[0].data);
                worker.presents.emplace_back(bytes, bytes + values[0].size);
            }
        }
        switch (id)
        {
        case kGfxCmdPresentFrameWithArgument:
            // Bit 0 of the first byte says whether the main thread will wait for this present.
            // Signalling one that did not ask would leave an extra count in the semaphore, and a
            // later wait would return before its own present had been reached.
            if ((*static_cast<const uint8_t*>(values[0].data) & 1) != 0)
                link.present.Signal();
            break;
        case kGfxCmdInsertCPUFence:
            if (!worker.fenceGateOpen.load())
                worker.fenceGate.WaitForSignal();
            // No fence number is taken from the stream: this side counts for itself. It agrees
            // with the client because both start at 0 and step with NextCPUFence once for each
            // fence command, so the third command is fence 3 on both sides. The number is stored
            // before the signal, so a woken waiter already sees it.
            passed = NextCPUFence(passed);
            link.passedFence.store(passed, std::memory_order_release);
            link.fence.Signal();
            break;
        case kGfxCmdAcquireThreadOwnership:
            // The main thread takes the device: let it go.
            real.ReleaseThreadOwnership();
            break;
        case kGfxCmdReleaseThreadOwnership:
            // Both records of ownership are taken back, the device's own and the global one that
            // IsRealGfxDeviceThread reports on, before completion can be signalled. The main
            // thread then no longer counts as owner once its release returns.
            real.AcquireThreadOwnership();
            SetRealGfxDeviceThreadOwnership(worker.thread);
            break;
        case kGfxCmdFinishRendering:
            real.FinishRendering();
            break;
        case kGfxCmdFlush:
            real.Flush();
            break;
        case kGfxCmdAllocRenderSurface:
            // The real surface is written straight into the client's record, from this thread. The
            // main thread may rely on that field only after a command that waits, such as a
            // finish.
            ClientSurface(static_cast<RenderSurfaceBase*>(const_cast<void*>(values.PtrAt(0))))->real =
                real.AllocRenderSurface(values[1].scalar != 0);
            break;
        // Freed here and not on the main thread, because commands earlier in the stream may still
        // refer to the record. By the time this one is reached they have all been carried out. A
        // record without a real surface is simply freed.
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
            // The setup is copied out before its client records are swapped for real surfaces, so
            // the stream's bytes stay as they were written. The bound of 8 keeps the loop within
            // the colour slots whatever count arrives.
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
            // Setting the display surface may change the back buffers, so both client records,
            // passed as the second and third values, get the device's current surfaces afterwards.
            // Reading them before the call would store the old ones.
            ClientSurface(static_cast<RenderSurfaceBase*>(const_cast<void*>(values.PtrAt(1))))->real =
                real.GetBackBufferColorSurface();
            ClientSurface(static_cast<RenderSurfaceBase*>(const_cast<void*>(values.PtrAt(2))))->real =
                real.GetBackBufferDepthSurface();
            break;
        case kGfxCmdBeginRenderPass:
        {
            SyncWorker::Pass pass;
            // Value 0 is the number of sub-passes, and each takes five values starting at index 1.
            // With two sub-passes item ends at 1 + 2 * 5 = 11, so the attachment count is value
            // 11, the attachments are value 12 and the depth attachment index is value 13.
            size_t item = 1;
            for (uint64_t i = 0; i < values[0].scalar; ++i, item += 5)
            {
                const int32_t* colors = static_cast<const int32_t*>(values[item + 3].data);
                pass.colors.emplace_back(colors, colors + values[item + 2].scalar);
                pass.readsDepth.push_back(static_cast<uint8_t>(values[item + 4].scalar));
            }
            const RenderPassAttachment* attachments = static_cast<const RenderPassAttachment*>(values[item + 1].data);
            for (uint64_t i = 0; i < values[item].scalar; ++i)
                pass.surfaces.push_back(RealSurface(attachments[i].surface));
            pass.depthAttachment = static_cast<int32_t>(values[item + 2].scalar);
            std::lock_guard<std::mutex> lock(worker.mutex);
            worker.passes.push_back(pass);
            break;
        }
        case kGfxCmdSynchronizeFrameStats:
        {
            // The main thread copies the snapshot from its own side, hence the mutex. Draw calls
            // are added to and not set, so a snapshot shows how many of these commands ran: 5
            // after one, 10 after two.
            link.statsMutex.Lock();
            link.statsSnapshot.m_Draw.drawCalls += 5;
            link.statsSnapshot.m_RenderThreadTime = 0.25f;
            link.statsMutex.Unlock();
            break;
        }
        default:
            break;
        }
        // Releasing comes after the switch because the cases read payload data through pointers in
        // values. It comes before the completion signal, so the space of a waited-for command is
        // free again when the main thread continues.
        stream.ReadReleaseData();
        if ((FindGfxCommand(id)->marks & kGfxCmdWait) != 0)
            link.completion.Signal();
        // Checked last, so a quit command that is waited for still gets its completion signal
        // before the thread leaves the loop.
        if (id == kGfxCmdQuitWorker)
            break;
    }
}

class GfxDeviceClientSyncTest : public GfxDeviceClientFixture
{
protected:
    GfxDeviceClientSyncTest() : GfxDeviceClientFixture(&MakeSyncRealDevice, &PlayRenderThread) {}
    // s_Worker has to be set before a client can start its render thread, since PlayRenderThread
    // dereferences it in its first statement.
    void SetUp() override
    {
        s_Worker = &m_Worker;
        GfxDeviceClientFixture::SetUp();
    }
    // The base teardown goes first: while it runs, a render thread may still be working through
    // s_Worker. Clearing the statics earlier would pull them from under it.
    void TearDown() override
    {
        GfxDeviceClientFixture::TearDown();
        s_Worker = nullptr;
        s_Real = nullptr;
    }

    // Gives a client whose start-up commands are already behind the mark, so a test's expected
    // list holds its own commands alone. Without a render thread nothing is read from a stream,
    // the worker's list stays empty and the mark is 0.
    GfxDeviceClient& MakeClient(bool threaded)
    {
        GfxDeviceClient& client = *CreateClient(ThreadedFlags(threaded));
        EXPECT_EQ(client.IsThreaded(), threaded);
        // Past the start-up hand-over: the test's commands come next.
        if (threaded)
            client.FinishRendering();
        Mark();
        return client;
    }
    // Where the test's own commands begin in the worker's list; everything before it must have
    // been read (a finish).
    void Mark() { m_Start = m_Worker.Ids().size(); }
    // The ids read since the mark; the stream is finished first so that all are read.
    std::vector<uint32_t> IdsSinceMark(GfxDeviceClient& client)
    {
        client.FinishRendering();
        std::vector<uint32_t> ids = m_Worker.Ids();
        // Drops what came before the mark, then the last entry, which is this helper's own finish.
        // A test that flushed and finished gets exactly those two ids back. It needs a threaded
        // client: without one the list is empty and there is no finish to remove.
        ids.erase(ids.begin(), ids.begin() + static_cast<long>(m_Start));
        ids.pop_back(); // the finish asked for here
        return ids;
    }
    // Walks the log without a lock, so it is called after DestroyClient, when no render thread is
    // left to write to it.
    int LogCount(const char* name) const
    {
        int count = 0;
        for (const GfxCallRecord& record : m_Log.Records())
            count += std::strcmp(record.name, name) == 0 ? 1 : 0;
        return count;
    }

    SyncWorker m_Worker;
    size_t m_Start = 0;
};

// BeginFrame waits for a present only if one asked for a signal. The first present after a frame
// start asks, the second does not, and the BeginFrame after them takes the one signal. The next
// present asks again. If both had asked, one signal would be left over and the client could run
// further ahead with every such pair.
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
    // One EndFrame is expected although the test calls it twice, because the second call finds no
    // open frame.
    const std::vector<uint32_t> expected = {
        kGfxCmdBeginFrame, kGfxCmdEndFrame, kGfxCmdPresentFrameWithArgument, kGfxCmdPresentFrameWithArgument,
        kGfxCmdBeginFrame, kGfxCmdEndFrame, kGfxCmdPresentFrameWithArgument, kGfxCmdBeginFrame};
    EXPECT_EQ(IdsSinceMark(client), expected);

    struct Present
    {
        uint8_t signal;
        int32_t argument;
        uint32_t count;
    };
    // PresentToScreen travels as the argument -1. The running count goes up with every present,
    // whether or not it asks for a signal, so the three records carry 1, 2 and 3.
    const Present want[] = {{1, -1, 1}, {0, 3, 2}, {1, 4, 3}};
    std::lock_guard<std::mutex> lock(m_Worker.mutex);
    ASSERT_EQ(m_Worker.presents.size(), 3u);
    for (size_t i = 0; i < 3; ++i)
    {
        SCOPED_TRACE(i);
        const std::vector<uint8_t>& bytes = m_Worker.presents[i];
        // The record is 12 bytes: the signal flag at offset 0, the argument at 4 and the count at
        // 8. The three bytes after the flag are not compared.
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
    // A lower bound, because the finishes issued by MakeClient and IdsSinceMark are logged along
    // with the test's own.
    EXPECT_GE(LogCount("FinishRendering"), 2);
}

// Fence 0 stands for no fence, so the step after 0xFFFFFFFF goes to 1 and leaves out 0.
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
    // The expected answers match the sign of the 32-bit difference, which keeps the order right
    // across the wrap. 1 after 0xFFFFFFFF gives 2, so it is later; 3 after 0xFFFFFFF0 gives 19,
    // also later. 0x80000001 after 1 gives 0x80000000, which is negative as a signed number, so it
    // counts as earlier. Equal fences are not after each other.
    const Case cases[] = {
        {2, 1, true},           {1, 2, false},           {5, 5, false}, {1, 0xFFFFFFFFu, true}, {0xFFFFFFFFu, 1, false},
        {3, 0xFFFFFFF0u, true}, {0x80000001u, 1, false}, // more than half the range ahead counts as earlier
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
    std::thread opener(
        [&]
        {
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
            // Set before the signal, so a wait that returned without the gate being opened would
            // find this still false and fail the check below.
            released = true;
            m_Worker.fenceGate.Signal();
        });
    client.WaitOnCPUFence(second);
    EXPECT_TRUE(released.load());
    EXPECT_EQ(client.GetWorkerLink()->passedFence.load(), second);
    opener.join();
    // Opened again once the held fence has passed. Left closed, it would make the render thread
    // stop at any later fence, with no thread around to signal it.
    m_Worker.fenceGateOpen = true;

    // A passed fence, the fence 0 and an older one return at once.
    client.WaitOnCPUFence(first);
    client.WaitOnCPUFence(0);
    {
        ConsoleCapture console;
        // Fence 3 was never inserted, so waiting for it could not end. The client reports it and
        // returns.
        client.WaitOnCPUFence(second + 1);
        EXPECT_TRUE(console.Contains("CPU fence is invalid or very old!"));
    }
    EXPECT_EQ(IdsSinceMark(client), (std::vector<uint32_t>{kGfxCmdInsertCPUFence, kGfxCmdInsertCPUFence}));
}

// Without a render thread there is nothing to wait for: both fence calls answer 0, and even a
// number that was never handed out, 5, is accepted without the message.
TEST_F(GfxDeviceClientSyncTest, WithoutARenderThreadFencesAreZeroAndNeverWait)
{
    GfxDeviceClient& client = MakeClient(false);
    EXPECT_EQ(client.InsertCPUFence(), 0u);
    EXPECT_EQ(client.GetNextCPUFence(), 0u);
    ConsoleCapture console;
    client.WaitOnCPUFence(5);
    EXPECT_FALSE(console.Contains("CPU fence"));
}

// The client counts the nesting, and only the outermost acquire and the outermost release go
// through the stream. The flush in between is missing from the ids but appears once in the log,
// which shows that it went directly to the real device.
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

// Two of the calls have something to ask the real device for, the device itself and texture 11,
// and each costs one acquire and release pair. The four null objects are answered by the client
// alone, so they neither interrupt the render thread nor reach the log.
TEST_F(GfxDeviceClientSyncTest, NativeObjectsAreAskedForWithTheDeviceTakenAndNullObjectsAnswerNull)
{
    GfxDeviceClient& client = MakeClient(true);
    client.GetNativeGfxDevice();
    EXPECT_TRUE(client.IsSerializing());
    EXPECT_EQ(client.GetNativeTexturePointer(TextureHandle()), nullptr);
    EXPECT_EQ(client.GetNativeVertexBufferPointer(nullptr), nullptr);
    EXPECT_EQ(client.GetNativeIndexBufferPointer(nullptr), nullptr);
    EXPECT_EQ(client.GetNativeComputeBufferPointer(ComputeBufferHandle()), nullptr);
    client.GetNativeTexturePointer(TextureHandle(11));
    EXPECT_EQ(IdsSinceMark(client),
              (std::vector<uint32_t>{kGfxCmdAcquireThreadOwnership, kGfxCmdReleaseThreadOwnership,
                                     kGfxCmdAcquireThreadOwnership, kGfxCmdReleaseThreadOwnership}));
    DestroyClient();
    EXPECT_EQ(LogCount("GetNativeGfxDevice"), 1);
    EXPECT_EQ(LogCount("GetNativeTexturePointer"), 1);
    EXPECT_EQ(LogCount("GetNativeVertexBufferPointer"), 0);
}

TEST_F(GfxDeviceClientSyncTest, AnInvalidDeviceIsResetByTheMainThreadInsideANewFrame)
{
    GfxDeviceClient& client = MakeClient(true);
    client.BeginFrame();
    // A usable device: nothing ends, nothing moves.
    EXPECT_TRUE(client.HandleInvalidState());
    EXPECT_EQ(IdsSinceMark(client), (std::vector<uint32_t>{kGfxCmdBeginFrame}));

    Mark();
    // A successful reset makes the device usable again, so valid has to be cleared anew before
    // each attempt. The client closes the open frame before it takes the device and opens another
    // one after giving it back, which leaves the caller inside a frame just as before.
    s_Real->valid = false;
    EXPECT_TRUE(client.HandleInvalidState());
    EXPECT_TRUE(client.IsInsideFrame());
    EXPECT_TRUE(client.IsSerializing());
    EXPECT_EQ(IdsSinceMark(client),
              (std::vector<uint32_t>{kGfxCmdSyncAllGeometryJobs, kGfxCmdEndFrame, kGfxCmdAcquireThreadOwnership,
                                     kGfxCmdReleaseThreadOwnership, kGfxCmdBeginFrame}));

    // A failed reset answers false and opens no frame.
    Mark();
    s_Real->valid = false;
    s_Real->resetSucceeds = false;
    EXPECT_FALSE(client.HandleInvalidState());
    EXPECT_FALSE(client.IsInsideFrame());
    EXPECT_EQ(IdsSinceMark(client),
              (std::vector<uint32_t>{kGfxCmdSyncAllGeometryJobs, kGfxCmdEndFrame, kGfxCmdAcquireThreadOwnership,
                                     kGfxCmdReleaseThreadOwnership}));
    DestroyClient();
    // Three calls were made to the client but two reached the real device: the first found it
    // usable and went no further.
    EXPECT_EQ(LogCount("HandleInvalidState"), 2);
}

// Outside a frame the reset opens none, so the caller's state is preserved here too. pthread_equal
// answers nonzero for the same thread, which shows that the reset ran on the main thread and not
// on the render thread.
TEST_F(GfxDeviceClientSyncTest, TheDeviceIsResetOnTheMainThreadWhileItOwnsIt)
{
    GfxDeviceClient& client = MakeClient(true);
    s_Real->valid = false;
    EXPECT_TRUE(client.HandleInvalidState());
    EXPECT_FALSE(client.IsInsideFrame());
    client.FinishRendering();
    EXPECT_NE(pthread_equal(s_Real->ownerOnReset, CurrentThread::GetID()), 0);
}

TEST_F(GfxDeviceClientSyncTest, FrameTimeLeavesOutTheMainThreadsWaitOnAFullStream)
{
    GfxDeviceClient& client = MakeClient(true);
    // A wait before the statistics begin does not count.
    AccumulateMainThreadWaitTime(true);
    AccumulateMainThreadWaitTime(false);
    const double start = GetTimeSinceStartup();
    client.BeginFrameStats();
    EXPECT_EQ(GetMainThreadWaitClock().GetTicks(), 0u);
    AccumulateMainThreadWaitTime(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    AccumulateMainThreadWaitTime(false);
    const double waited = GetMainThreadWaitClock().GetSeconds();
    EXPECT_GE(waited, 0.029);
    client.EndFrameStats();
    const double elapsed = GetTimeSinceStartup() - start;
    const float frameTime = client.GetFrameStats().m_FrameCPUTime;
    EXPECT_GE(frameTime, 0.0f);
    // start is taken before the statistics begin and elapsed after they end, so their difference
    // is at least the span measured by the client. With 0.032 s elapsed and 0.030 s waited, the
    // frame may show at most 0.003 s, the last millisecond being slack for the clocks.
    EXPECT_LE(frameTime, elapsed - waited + 0.001);

    // The render thread's statistics reach the client from its snapshot.
    client.SynchronizeFrameStats(); // the snapshot is still empty
    EXPECT_EQ(client.GetFrameStats().m_Draw.drawCalls, 0u);
    client.FinishRendering();
    client.SynchronizeFrameStats();
    EXPECT_EQ(client.GetFrameStats().m_Draw.drawCalls, 5u);
    EXPECT_FLOAT_EQ(client.GetFrameStats().m_RenderThreadTime, 0.25f);
    EXPECT_EQ(IdsSinceMark(client),
              (std::vector<uint32_t>{kGfxCmdBeginFrameStats, kGfxCmdEndFrameStats, kGfxCmdSynchronizeFrameStats,
                                     kGfxCmdFinishRendering, kGfxCmdSynchronizeFrameStats}));
}

TEST_F(GfxDeviceClientSyncTest, TheMainThreadsSleepOnAFullRingIsCounted)
{
    GfxDeviceClient& client = MakeClient(true);
    const double start = GetTimeSinceStartup();
    client.BeginFrameStats();
    // The render thread stops at a fence; the main thread fills the ring behind it and sleeps
    // until the fence is let through.
    m_Worker.fenceGateOpen = false;
    client.InsertCPUFence();
    Matrix4x4f matrix = Matrix4x4f::identity;
    // An estimate of how many matrix commands fit in the ring. The loop below writes twice that
    // many behind a closed fence, so it can't get through without sleeping for room.
    const size_t ringCommands = kGfxLiveStreamSize / (sizeof(matrix) + 4);
    std::atomic<size_t> written{0};
    std::thread opener(
        [&]
        {
            // Once the ring is nearly full the main thread has to sleep: let the fence through only
            // after its writes have stopped for a while, so a main thread that a loaded machine did
            // not run for a moment is not taken for a sleeping one.
            while (written.load() < ringCommands - ringCommands / 16)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            // Leaves the loop after about 100 polls of a millisecond in a row with no new write;
            // any progress starts the count again. Opening the fence too early would let the
            // writes finish without a sleep, and the clock would stay at 0.
            for (size_t seen = written.load(), still = 0; still < 100; ++still)
            {
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
                if (const size_t now = written.load(); now != seen)
                {
                    seen = now;
                    still = 0;
                }
            }
            m_Worker.fenceGate.Signal();
        });
    for (size_t i = 0; i < 2 * ringCommands; ++i)
    {
        matrix.Get(0, 3) = static_cast<float>(i);
        client.SetWorldMatrix(matrix);
        // What waits for room has been published: the stream does not publish on its own.
        if (i % 1024 == 0)
            client.SubmitCommands();
        // Counted after the command is written, so while the main thread sleeps inside
        // SetWorldMatrix the number stands still, and that is what the opener thread watches for.
        written.store(i + 1);
    }
    opener.join();
    m_Worker.fenceGateOpen = true;
    // Checked before the statistics end and before the last finish, so the ticks come from the
    // sleep on the full ring.
    EXPECT_GT(GetMainThreadWaitClock().GetTicks(), 0u);
    client.EndFrameStats();
    EXPECT_LE(client.GetFrameStats().m_FrameCPUTime,
              GetTimeSinceStartup() - start - GetMainThreadWaitClock().GetSeconds() + 0.001);
    client.FinishRendering();
}

// A wake counts only when it closes a sleep. The first Note(false) has no sleep before it, and the
// one after the completed wait finds that sleep already closed, so neither adds ticks.
TEST(GfxThreadWaitClock, AddsOnlyCompletedWaits)
{
    GfxThreadWaitClock clock;
    clock.Note(false); // a wake without a sleep
    EXPECT_EQ(clock.GetTicks(), 0u);
    clock.Note(true);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    clock.Note(false);
    const uint64_t once = clock.GetTicks();
    EXPECT_GE(clock.GetSeconds(), 0.004);
    clock.Note(false);
    EXPECT_EQ(clock.GetTicks(), once);
    clock.Reset();
    EXPECT_EQ(clock.GetTicks(), 0u);
}

// The client hands out its own record at once, with its defaults filled in, while the real surface
// is made later on the render thread. The two are different objects, and the real one can be
// looked at after the finish.
TEST_F(GfxDeviceClientSyncTest, SurfaceRecordsGetTheirRealSurfacesFromTheRenderThread)
{
    GfxDeviceClient& client = MakeClient(true);
    EXPECT_EQ(client.GetRenderSurfaceRecordSize(true), client.GetRenderSurfaceRecordSize(false));
    EXPECT_EQ(client.GetRenderSurfaceRecordSize(true), static_cast<int>(sizeof(GfxClientSurface)));
    RenderSurfaceBase* color = client.AllocRenderSurface(true);
    RenderSurfaceBase* depth = client.AllocRenderSurface(false);
    EXPECT_EQ(color->colorSurface, 1);
    EXPECT_EQ(depth->colorSurface, 0);
    EXPECT_EQ(color->samples, 1);
    EXPECT_EQ(color->dim, 2);
    client.FinishRendering();
    EXPECT_EQ(s_Real->liveSurfaces, 2);
    ASSERT_NE(client.GetRealRenderSurface(color), nullptr);
    EXPECT_NE(client.GetRealRenderSurface(color), color);

    // A width of 0 in the client's record falls back to the real record's.
    client.GetRealRenderSurface(color)->width = 64;
    client.GetRealRenderSurface(color)->height = 32;
    client.SetRenderTargets(Targets({color}, nullptr));
    EXPECT_EQ(client.GetCurrentTargetWidth(), 64);
    EXPECT_EQ(client.GetCurrentTargetHeight(), 32);
    EXPECT_FALSE(client.IsCurrentTargetBackBuffer());

    client.DeallocRenderSurface(color);
    client.DeallocRenderSurface(depth);
    client.FinishRendering();
    EXPECT_EQ(s_Real->liveSurfaces, 0);
}

TEST_F(GfxDeviceClientSyncTest, RenderTargetsAreKeptByTheClientAndANullColourBecomesTheBackBuffer)
{
    GfxDeviceClient& client = MakeClient(true);
    RenderSurfaceBase* color = client.AllocRenderSurface(true);
    RenderSurfaceBase* depth = client.AllocRenderSurface(false);
    // The widths match and the heights, 128 and 64, do not. The mismatch is reported, but the
    // targets are bound all the same.
    color->width = depth->width = 128;
    color->height = 128;
    depth->height = 64;
    {
        ConsoleCapture console;
        client.SetRenderTargets(Targets({color}, depth));
        EXPECT_TRUE(console.Contains("Dimensions of color surface does not match dimensions of depth surface"));
    }
    // Still bound, and answered without the render thread.
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), color);
    EXPECT_EQ(client.GetActiveRenderDepthSurface(), depth);
    EXPECT_EQ(client.GetActiveRenderTargetCount(), 1);
    EXPECT_EQ(client.GetCurrentTargetWidth(), 128);

    // On the client's side a null colour stays null and its size reads as 0, as there is no record
    // to ask. The back buffer takes its place on the render thread, during translation to real
    // surfaces.
    client.SetRenderTargets(Targets({nullptr}, nullptr));
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), nullptr);
    EXPECT_EQ(client.GetCurrentTargetWidth(), 0);
    EXPECT_EQ(client.GetCurrentTargetHeight(), 0);
    client.FinishRendering();
    {
        std::lock_guard<std::mutex> lock(m_Worker.mutex);
        ASSERT_EQ(m_Worker.targets.size(), 2u);
        // The real surfaces can be compared because the finish above ran after both allocations
        // and both target changes.
        EXPECT_EQ(m_Worker.targets[0].color[0], client.GetRealRenderSurface(color));
        EXPECT_EQ(m_Worker.targets[0].depth, client.GetRealRenderSurface(depth));
        EXPECT_EQ(m_Worker.targets[1].color[0], s_Real->GetBackBufferColorSurface());
        EXPECT_EQ(m_Worker.targets[1].depth, s_Real->GetBackBufferDepthSurface());
    }

    // Taking over another device's render state forgets every bound target.
    client.SetRenderTargets(Targets({color}, depth));
    // Copying from itself is enough to show the effect: colour, depth and target count were all
    // set by the line before and are empty afterwards.
    client.CopyRenderStateFrom(client);
    EXPECT_EQ(client.GetActiveRenderTargetCount(), 0);
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), nullptr);
    EXPECT_EQ(client.GetActiveRenderDepthSurface(), nullptr);
    client.DeallocRenderSurface(color);
    client.DeallocRenderSurface(depth);
}

// Marks move from unused to cleared, then to rendered to, and to left with contents once a surface
// is unbound. They tell whether a surface's contents were still there when it was taken away. They
// apply to the client's records and change immediately, so no finish is needed between the steps.
TEST_F(GfxDeviceClientSyncTest, UsageMarksFollowClearsDrawsAndRebindsWhileStatisticsAreGathered)
{
    GfxDeviceClient& client = MakeClient(true);
    RenderSurfaceBase* a = client.AllocRenderSurface(true);
    RenderSurfaceBase* b = client.AllocRenderSurface(true);
    RenderSurfaceBase* depth = client.AllocRenderSurface(false);
    auto usage = [](RenderSurfaceBase* surface) { return ClientSurface(surface)->usage; };
    const float black[4] = {0, 0, 0, 0};

    // Outside the statistics nothing is marked.
    client.SetRenderTargets(Targets({a, b}, depth));
    client.Clear(kGfxClearAll, black, 1.0f, 0);
    client.BeforeDrawCall();
    EXPECT_EQ(usage(a), kGfxSurfaceUnused);
    EXPECT_EQ(usage(depth), kGfxSurfaceUnused);

    client.BeginFrameStats();
    // The clear flags pick the surfaces: a colour clear marks both colour targets and leaves depth
    // alone, and a stencil clear marks the depth surface.
    client.Clear(kGfxClearColor, black, 1.0f, 0);
    EXPECT_EQ(usage(a), kGfxSurfaceCleared);
    EXPECT_EQ(usage(b), kGfxSurfaceCleared);
    EXPECT_EQ(usage(depth), kGfxSurfaceUnused);
    client.Clear(kGfxClearStencil, black, 1.0f, 0);
    EXPECT_EQ(usage(depth), kGfxSurfaceCleared);
    client.BeforeDrawCall();
    EXPECT_EQ(usage(a), kGfxSurfaceRenderedTo);
    EXPECT_EQ(usage(depth), kGfxSurfaceRenderedTo);

    // a stays at its place; b moves to index 0 of a one-target setup, so it is left behind.
    client.SetRenderTargets(Targets({a}, depth));
    EXPECT_EQ(usage(a), kGfxSurfaceRenderedTo);
    EXPECT_EQ(usage(b), kGfxSurfaceLeftWithContents);
    EXPECT_EQ(usage(depth), kGfxSurfaceRenderedTo);
    client.SetRenderTargets(Targets({b}, nullptr));
    EXPECT_EQ(usage(a), kGfxSurfaceLeftWithContents);
    EXPECT_EQ(usage(depth), kGfxSurfaceLeftWithContents);
    EXPECT_EQ(usage(b), kGfxSurfaceLeftWithContents); // not bound before: its mark stays

    // Resets what is bound at this moment, which is b alone. Surface a was unbound earlier, so it
    // needs the call that names it.
    client.ResetActiveRenderTargetUsage();
    EXPECT_EQ(usage(b), kGfxSurfaceUnused);
    client.ResetRenderTargetUsage(a);
    EXPECT_EQ(usage(a), kGfxSurfaceUnused);
    // A second pointer is passed so that depth itself stays as it is for the checks and for the
    // release at the end.
    RenderSurfaceBase* discarded = depth;
    client.DiscardContents(discarded);
    EXPECT_EQ(usage(depth), kGfxSurfaceUnused);
    EXPECT_EQ(depth->loadAction, kRenderLoadActionDontCare);
    RenderSurfaceBase* none = nullptr;
    client.DiscardContents(none);

    // Presents and the start of the statistics clear the back buffer's marks.
    RenderSurfaceBase* backColor = client.GetBackBufferColorSurface();
    client.SetRenderTargets(Targets({backColor}, client.GetBackBufferDepthSurface()));
    client.BeforeDrawCall();
    EXPECT_EQ(usage(backColor), kGfxSurfaceRenderedTo);
    client.PresentToScreen();
    EXPECT_EQ(usage(backColor), kGfxSurfaceUnused);
    // Marks the back buffer once more, so that the next BeginFrameStats has something to clear.
    // Without this draw the check after it would pass on the mark the present already cleared.
    client.BeforeDrawCall();
    client.EndFrameStats();
    client.BeginFrameStats();
    EXPECT_EQ(usage(backColor), kGfxSurfaceUnused);
    client.EndFrameStats();
    for (RenderSurfaceBase* surface : {a, b, depth})
        client.DeallocRenderSurface(surface);
}

TEST_F(GfxDeviceClientSyncTest, TheBackBufferRecordsFollowTheDisplaySurfaceAndKeepTheirRealSurfaces)
{
    GfxDeviceClient& client = MakeClient(true);
    RenderSurfaceBase* backColor = client.GetBackBufferColorSurface();
    RenderSurfaceBase* backDepth = client.GetBackBufferDepthSurface();
    EXPECT_EQ(backColor->backBuffer, 1);
    EXPECT_EQ(backColor->colorSurface, 1);
    EXPECT_EQ(RealSurface(backColor), s_Real->GetBackBufferColorSurface());

    // The display surface is set on the render thread, which stores the new back buffers.
    client.SetDisplaySurface(nullptr);
    EXPECT_EQ(RealSurface(backColor), s_Real->GetBackBufferColorSurface());
    EXPECT_EQ(RealSurface(backDepth), s_Real->GetBackBufferDepthSurface());

    // Given records are copied into the back-buffer records, their real surfaces kept, and only
    // the one command reaches the render thread.
    RenderSurfaceBase* color = client.AllocRenderSurface(true);
    RenderSurfaceBase* depth = client.AllocRenderSurface(false);
    // A different field is set in each record, so the checks below also show that colour and depth
    // were not mixed up in the copy.
    color->width = 800;
    depth->height = 600;
    client.FinishRendering();
    Mark();
    client.SetBackBufferSurfaces(color, depth);
    EXPECT_EQ(IdsSinceMark(client), (std::vector<uint32_t>{kGfxCmdSetBackBufferSurfaces}));
    EXPECT_EQ(backColor->width, 800);
    EXPECT_EQ(backDepth->height, 600);
    EXPECT_EQ(backColor->backBuffer, 1);
    EXPECT_EQ(backDepth->backBuffer, 1);
    // The given colour record has a real surface of its own by now. Copying that along would make
    // the back-buffer record point at an ordinary target, and releasing color below would then
    // leave it dangling.
    EXPECT_EQ(RealSurface(backColor), s_Real->GetBackBufferColorSurface());
    client.DeallocRenderSurface(color);
    client.DeallocRenderSurface(depth);
}

// No finish is needed anywhere here: each call has taken effect on the real device when it
// returns. The width 320 is read from the real back-buffer record, which SetDisplaySurface has
// just narrowed from 640.
TEST_F(GfxDeviceClientSyncTest, WithoutARenderThreadSurfacesAndTargetsReachTheRealDeviceAtOnce)
{
    GfxDeviceClient& client = MakeClient(false);
    RenderSurfaceBase* color = client.AllocRenderSurface(true);
    ASSERT_NE(client.GetRealRenderSurface(color), nullptr);
    EXPECT_EQ(s_Real->liveSurfaces, 1);
    client.SetRenderTargets(Targets({nullptr}, nullptr));
    client.SetDisplaySurface(nullptr);
    EXPECT_EQ(RealSurface(client.GetBackBufferColorSurface())->width, 320);
    client.DeallocRenderSurface(color);
    EXPECT_EQ(s_Real->liveSurfaces, 0);
    DestroyClient();
    EXPECT_EQ(LogCount("SetRenderTargetsImpl"), 1);
}

// A pass of two sub-passes over a colour and a depth attachment of the client's.
struct TwoSubPasses
{
    // Both surfaces come from the device that is passed in, so with a client they are client
    // records and the setup refers to those. There is no destructor that frees them: the test
    // calls Release with the same device while it still exists.
    explicit TwoSubPasses(GfxDevice& device)
    {
        color = device.AllocRenderSurface(true);
        depth = device.AllocRenderSurface(false);
        setup = TwoSubPassSetup(color, depth);
    }

    void Release(GfxDevice& device)
    {
        device.DeallocRenderSurface(color);
        device.DeallocRenderSurface(depth);
    }

    RenderSurfaceBase* color;
    RenderSurfaceBase* depth;
    RenderPassSetup setup;
};

// The capability is global, so it is saved and put back for the tests that follow. It is switched
// on before the client is made and restored only after the base teardown, so the client sees one
// value for its whole life.
class NativeRenderPassTest : public GfxDeviceClientSyncTest
{
protected:
    void SetUp() override
    {
        GfxDeviceClientSyncTest::SetUp();
        m_Saved = GetGraphicsCaps().supportsRenderPasses;
        GetGraphicsCaps().supportsRenderPasses = true;
    }
    void TearDown() override
    {
        GfxDeviceClientSyncTest::TearDown();
        GetGraphicsCaps().supportsRenderPasses = m_Saved;
    }
    bool m_Saved = false;
};

TEST_F(NativeRenderPassTest, ThePassDescriptionTravelsWholeAndTheActiveTargetsComeFromIt)
{
    GfxDeviceClient& client = MakeClient(true);
    TwoSubPasses pass(client);
    client.FinishRendering();
    Mark();
    client.BeginRenderPass(pass.setup);
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), pass.color);
    EXPECT_EQ(client.GetActiveRenderColorSurface(1), nullptr);
    EXPECT_EQ(client.GetActiveRenderDepthSurface(), pass.depth);
    EXPECT_EQ(client.GetActiveRenderTargetCount(), 1);
    client.NextSubPass();
    client.EndRenderPass();
    EXPECT_EQ(IdsSinceMark(client),
              (std::vector<uint32_t>{kGfxCmdBeginRenderPass, kGfxCmdNextSubPass, kGfxCmdEndRenderPass}));
    pass.Release(client);
    std::lock_guard<std::mutex> lock(m_Worker.mutex);
    ASSERT_EQ(m_Worker.passes.size(), 1u);
    const SyncWorker::Pass& read = m_Worker.passes[0];
    EXPECT_EQ(read.colors, (std::vector<std::vector<int32_t>>{{0}, {0}}));
    // One byte for each sub-pass: the first does not read the depth attachment, the second does.
    // Both write colour attachment 0, and the depth index 1 points at the second entry of
    // surfaces.
    EXPECT_EQ(read.readsDepth, (std::vector<uint8_t>{0, 1}));
    EXPECT_EQ(read.surfaces, (std::vector<RenderSurfaceBase*>{RealSurface(pass.color), RealSurface(pass.depth)}));
    EXPECT_EQ(read.depthAttachment, 1);
}

TEST_F(NativeRenderPassTest, WithoutARenderThreadTheRealDeviceGetsThePassWithRealSurfaces)
{
    GfxDeviceClient& client = MakeClient(false);
    TwoSubPasses pass(client);
    client.BeginRenderPass(pass.setup);
    // The client's records never reach the real device: the attachments were exchanged for real
    // surfaces before the pass began.
    EXPECT_EQ(s_Real->passSurfaces,
              (std::vector<RenderSurfaceBase*>{RealSurface(pass.color), RealSurface(pass.depth)}));
    client.NextSubPass();
    client.EndRenderPass();
    // Sub-pass -1 means that no pass is open any more.
    EXPECT_EQ(s_Real->GetCurrentSubPass(), -1);
    pass.Release(client);
    DestroyClient();
    EXPECT_EQ(LogCount("NextSubPassImpl"), 1);
    EXPECT_EQ(LogCount("EndRenderPassImpl"), 1);
}

// With the capability off, the pass reaches the render thread as ordinary target changes. The test
// looks for one of those and for the absence of the native command, and leaves the exact sequence
// open.
TEST_F(GfxDeviceClientSyncTest, WithoutNativeRenderPassesTheClientEmulatesThemWithTargetChanges)
{
    GfxDeviceClient& client = MakeClient(true);
    ASSERT_FALSE(GetGraphicsCaps().supportsRenderPasses);
    TwoSubPasses pass(client);
    client.FinishRendering();
    Mark();
    client.BeginRenderPass(pass.setup);
    client.EndRenderPass();
    const std::vector<uint32_t> ids = IdsSinceMark(client);
    EXPECT_NE(std::find(ids.begin(), ids.end(), kGfxCmdSetRenderTargets), ids.end());
    EXPECT_EQ(std::find(ids.begin(), ids.end(), kGfxCmdBeginRenderPass), ids.end());
    pass.Release(client);
}

TEST_F(GfxDeviceClientSyncTest, ManyFramesOfFencesPresentsAndHandOversStayInStep)
{
    GfxDeviceClient& client = MakeClient(true);
    RenderSurfaceBase* target = client.AllocRenderSurface(true);
    const int kFrames = 2000;
    uint32_t previous = 0;
    for (int frame = 0; frame < kFrames; ++frame)
    {
        client.BeginFrame();
        // Even frames bind the allocated target and odd frames a null colour, so the real setup
        // alternates between that surface and the back buffer and every frame contributes one
        // entry to targets.
        client.SetRenderTargets(Targets({frame % 2 == 0 ? target : nullptr}, nullptr));
        const uint32_t fence = client.InsertCPUFence();
        // The fence of the frame before is waited for: the render thread is at most a frame behind.
        client.WaitOnCPUFence(previous);
        previous = fence;
        // Hands the device over in frames 0, 50 and so on up to 1950, 40 times in all, in the
        // middle of a frame and with a fence possibly still outstanding.
        if (frame % 50 == 0)
        {
            client.AcquireThreadOwnership();
            client.Flush();
            client.ReleaseThreadOwnership();
        }
        client.EndFrame();
        client.PresentToScreen();
    }
    client.WaitOnCPUFence(previous);
    // One fence was inserted in each frame, starting from 1, so the last one passed has the number
    // 2000.
    EXPECT_EQ(client.GetWorkerLink()->passedFence.load(), static_cast<uint32_t>(kFrames));
    client.DeallocRenderSurface(target);
    client.FinishRendering();
    std::lock_guard<std::mutex> lock(m_Worker.mutex);
    EXPECT_EQ(m_Worker.presents.size(), static_cast<size_t>(kFrames));
    EXPECT_EQ(m_Worker.targets.size(), static_cast<size_t>(kFrames));
    // Every present here is followed by a new frame or is the last, so none comes second between
    // two frame starts and each one has to ask for its signal.
    for (size_t i = 0; i < m_Worker.presents.size(); ++i)
        if (m_Worker.presents[i][0] != 1)
            ADD_FAILURE() << "present " << i << " did not ask for its signal";
}
} // namespace
