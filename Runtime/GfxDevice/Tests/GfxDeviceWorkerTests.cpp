// The render-thread worker: its dispatch table, its commands executed one by one from a stream
// written on the test's thread, and the whole threaded client with the worker on its render
// thread in front of a recording device.

#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// The recording device as a real device the main thread and the render thread both touch: the
// questions the client asks across threads (its resource generation, whether it is usable, the
// device form of a projection) answer without logging, so only the device's owner writes the
// log.
class WorkerRealDevice : public RecordingGfxDevice
{
public:
    explicit WorkerRealDevice(GfxCallLog* log) : RecordingGfxDevice(log) {}

    uint64_t GetResourceGeneration() override { return 3; }
    bool IsValidState() override { return valid.load(); }
    // Names GfxDevice explicitly to run its body directly, past the recording override and its log
    // entry.
    void CalculateDeviceProjectionMatrix(Matrix4x4f& matrix, bool glClipSpace, bool invertY) override
    {
        GfxDevice::CalculateDeviceProjectionMatrix(matrix, glClipSpace, invertY);
    }

    // Atomic because IsValidState may be called from both threads.
    std::atomic<bool> valid{true};
};

// The factory receives just a renderer type and a flag, so the log goes in and the created device
// comes out through these two globals. The log must be set before a device is created.
GfxCallLog* s_Log = nullptr;
WorkerRealDevice* s_Real = nullptr;

GfxDevice* MakeWorkerRealDevice(int rendererType, bool)
{
    if (rendererType == 0)
        return nullptr;
    // Allocated under the memory label the device is later deleted with; the worker that receives
    // it also destroys it.
    s_Real = VIREL_NEW(WorkerRealDevice, kMemGfxDevice)(s_Log);
    return s_Real;
}

// The slots of the hand-overs between the threads and of the threadable hook, which a threaded
// client adds to what the same calls do directly.
bool IsHandOver(int slot)
{
    // Slot 0 is the destructor. Leaving it out keeps the comparison of two logs independent of
    // when each device was destroyed.
    return slot == 157 || slot == 158 || slot == 250 || slot == 0;
}

// Puts a space after each name, the last one included, so expected strings must end in a space
// too.
std::string Names(const GfxCallLog& log, bool withoutHandOvers)
{
    std::string names;
    for (const GfxCallRecord& record : log.Records())
        if (!withoutHandOvers || !IsHandOver(record.slot))
            names += std::string(record.name) + " ";
    return names;
}

// One worker executing commands written into a growable stream on the test's thread: the
// stream's writer and reader are the same thread, so every command is read back at once.
class WorkerCommandTest : public ::testing::Test
{
protected:
    WorkerCommandTest()
        : m_Stream(CreateGfxCommandStream(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread)),
          m_Worker(nullptr, &m_Link)
    {
        // Never deleted by the fixture: the worker owns the device from SetRealDevice on.
        m_Real = VIREL_NEW(WorkerRealDevice, kMemGfxDevice)(&m_Log);
        m_Worker.SetRealDevice(m_Real);
    }
    ~WorkerCommandTest() override { DestroyGfxCommandStream(m_Stream); }

    // The assertion returns from this helper only, so a failed write marks the test as failed but
    // does not stop it.
    void Write(uint32_t id, const GfxCommandValues& values = GfxCommandValues(), uint64_t external = 0)
    {
        ASSERT_TRUE(WriteGfxCommand(*m_Stream, id, values, external)) << id;
    }
    // Writes a bare id with no payload, for ids that have no command to write.
    void WriteId(uint32_t id) { m_Stream->WriteValueType<uint32_t>(id, 4); }
    // True means that reading the stream must end, after a quit or an id without a handler; false
    // means that the next command can be read.
    bool Execute() { return m_Worker.ExecuteCommand(*m_Stream); }
    // Polls without waiting. A successful poll consumes the signal, so a second call returning
    // false proves that there was just one.
    static bool Signalled(Semaphore& semaphore) { return semaphore.TryWaitForSignal(0.0); }

    GfxDeviceTestScope m_Scope;
    GfxCallLog m_Log;
    GfxWorkerLink m_Link;
    ThreadedStreamBuffer* m_Stream;
    WorkerRealDevice* m_Real;
    // Declared last so that it is destroyed first: its real device writes a last record to m_Log,
    // which must still exist then.
    GfxDeviceWorker m_Worker;
};

// The handler is never run by these tests; building the table needs an id and some function to go
// with it.
GfxWorkerHandlerEntry Entry(uint32_t id)
{
    return {id, [](GfxDeviceWorker&, ThreadedStreamBuffer&, const GfxCommandValues&) { return false; }};
}

TEST(GfxWorkerDispatchTest, BuildingTheTableFindsDuplicateMissingAndUnassignedIds)
{
    size_t commandCount = 0;
    const GfxCommandInfo* commands = GetGfxCommands(commandCount);
    std::vector<GfxWorkerHandlerEntry> all;
    for (size_t i = 0; i < commandCount; ++i)
        all.push_back(Entry(commands[i].id));
    std::vector<GfxWorkerHandlerEntry> withoutQuit;
    for (const GfxWorkerHandlerEntry& entry : all)
        if (entry.id != kGfxCmdQuitWorker)
            withoutQuit.push_back(entry);
    // One id that already has a handler and two that belong to no command, so adding this group to
    // the full one gives one duplicate and two unassigned ids.
    const GfxWorkerHandlerEntry extra[] = {Entry(kGfxCmdClear), Entry(10045), Entry(10194)};

    struct Case
    {
        const char* name;
        // Groups point into the vectors built above, which must not grow or go away while the
        // cases are in use.
        std::vector<GfxWorkerHandlerGroup> groups;
        std::vector<uint32_t> duplicates, unassigned, missing;
    };
    const Case cases[] = {
        {"complete", {{all.data(), all.size()}}, {}, {}, {}},
        {"one id left out", {{withoutQuit.data(), withoutQuit.size()}}, {}, {}, {kGfxCmdQuitWorker}},
        {"an id twice and two ids no command has", {{all.data(), all.size()}, {extra, 3}}, {kGfxCmdClear},
         {10045, 10194}, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GfxWorkerDispatch dispatch;
        BuildGfxWorkerDispatch(c.groups.data(), c.groups.size(), dispatch);
        // Copied from array and count into a vector, so that one comparison checks number, order
        // and values.
        EXPECT_EQ(std::vector<uint32_t>(dispatch.duplicates, dispatch.duplicates + dispatch.duplicateCount),
                  c.duplicates);
        EXPECT_EQ(std::vector<uint32_t>(dispatch.unassigned, dispatch.unassigned + dispatch.unassignedCount),
                  c.unassigned);
        EXPECT_EQ(std::vector<uint32_t>(dispatch.missing, dispatch.missing + dispatch.missingCount), c.missing);
        // An unassigned id stays without a handler even in the last case, where a group offers one
        // for it.
        EXPECT_EQ(dispatch.Find(10045), nullptr);
        EXPECT_EQ(dispatch.Find(0), nullptr);
    }
}

TEST(GfxWorkerDispatchTest, TheWorkersGroupsHandleEveryAssignedIdOnce)
{
    const GfxWorkerDispatch& dispatch = GetGfxWorkerDispatch();
    EXPECT_EQ(dispatch.duplicateCount, 0u);
    EXPECT_EQ(dispatch.unassignedCount, 0u);
    size_t resources = 0, displayLists = 0;
    GetGfxWorkerResourceHandlers(resources);
    GetGfxWorkerDisplayListHandlers(displayLists);
    // The missing ids can be judged only when each group has its handlers. Duplicates and
    // unassigned ids are wrong in any state, so they are checked before this.
    if (resources == 0 || displayLists == 0)
        GTEST_SKIP() << "the resource or display-list handlers are not in yet";
    EXPECT_EQ(std::vector<uint32_t>(dispatch.missing, dispatch.missing + dispatch.missingCount),
              std::vector<uint32_t>());
}

TEST_F(WorkerCommandTest, AnIdWithoutAHandlerEndsTheStreamQuotingTheCommandBeforeIt)
{
    // Covers ids between the assigned ones as well as 0, 10194 and the largest 32-bit value.
    for (uint32_t id : {10045u, 10118u, 10126u, 10133u, 10139u, 10147u, 10174u, 10184u, 0u, 10194u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(id);
        ConsoleCapture console;
        // Starts each id on an empty stream, so that nothing from the round before is read.
        m_Stream->Reset();
        Write(kGfxCmdBlendBarrier);
        WriteId(id);
        EXPECT_FALSE(Execute());
        EXPECT_TRUE(Execute());
        // The id is printed as a signed number, so 0xFFFFFFFF appears as -1.
        EXPECT_TRUE(console.Contains("Gfx command not handled: " + std::to_string(static_cast<int>(id)) +
                                     " (Last command: 10007)"));
        // The message quotes the command before, 10007, while the worker's last command afterwards
        // is the failed id itself.
        EXPECT_EQ(m_Worker.GetLastCommand(), id);
        // Not the live stream: nothing else stops.
        EXPECT_FALSE(m_Worker.HasStopped());
        EXPECT_FALSE(m_Link.IsStopped());
    }
}

TEST_F(WorkerCommandTest, FencesArePassedInOrderAndNeverAsZero)
{
    const uint32_t starts[] = {0u, 41u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    // Each fence adds one to the start value. 0xFFFFFFFF + 1 wraps to 0, which is skipped, so the
    // last case gives 1.
    const uint32_t expected[] = {1u, 42u, 0xFFFFFFFFu, 1u};
    for (size_t i = 0; i < 4; ++i)
    {
        m_Link.passedFence = starts[i];
        Write(kGfxCmdInsertCPUFence);
        EXPECT_FALSE(Execute());
        EXPECT_EQ(m_Worker.GetPassedFence(), expected[i]);
        EXPECT_TRUE(Signalled(m_Link.fence));
        // The first poll took the signal; another one here would mean that a fence signals twice.
        EXPECT_FALSE(Signalled(m_Link.fence));
    }
}

TEST_F(WorkerCommandTest, APresentSignalsOnlyWhenItsFlagAsksAfterTheDevicePresented)
{
    struct Case
    {
        uint8_t flag;
        int32_t argument;
        bool signalled;
        const char* call;
    };
    // The flag and the argument work independently: the flag decides about the signal, and an
    // argument of -1 selects the plain present while 4 is passed on with the call.
    const Case cases[] = {
        {0, -1, false, "PresentToScreen"},
        {1, -1, true, "PresentToScreen"},
        {1, 4, true, "PresentFrameWithArgument"},
        {0, 4, false, "PresentFrameWithArgument"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        m_Log.Clear();
        struct
        {
            // The padding is spelled out so that the flag takes byte 0, the argument starts at
            // byte 4 and the count at byte 8. The handler reads these same offsets, so the fields
            // cannot be moved freely.
            uint8_t signal, padding[3];
            int32_t argument;
            uint32_t count;
        } record = {c.flag, {}, c.argument, 7};
        Write(kGfxCmdPresentFrameWithArgument, GfxCommandValues().Record(record));
        EXPECT_FALSE(Execute());
        ASSERT_EQ(m_Log.Size(), 1u);
        EXPECT_STREQ(m_Log[0].name, c.call);
        // Polling also uses up the signal, which leaves the semaphore empty for the next case.
        EXPECT_EQ(Signalled(m_Link.present), c.signalled);
    }
}

TEST_F(WorkerCommandTest, CommandsTheWriterWaitsForSignalOnceAndFillTheirResultSlots)
{
    // Slots 150 and 166 answer for the two commands below. The result variables start as false, so
    // a true can only have come from the device's answer.
    m_Real->SetAnswer(150, true);
    m_Real->SetAnswer(166, true);
    bool invalidResult = false;
    // The stream carries the address of a local, which the worker writes to; the local must live
    // until the command has been executed.
    Write(kGfxCmdHandleInvalidState, GfxCommandValues().Ptr(&invalidResult));
    EXPECT_FALSE(Execute());
    EXPECT_TRUE(invalidResult);
    EXPECT_TRUE(Signalled(m_Link.completion));

    // 2 * 2 pixels of 4 bytes each.
    uint8_t pixels[16] = {};
    bool captured = false;
    struct
    {
        int32_t x, y, width, height;
        uint8_t* rgba;
        bool* result;
    } capture = {1, 2, 2, 2, pixels, &captured};
    Write(kGfxCmdCaptureScreenshot, GfxCommandValues().Record(capture));
    EXPECT_FALSE(Execute());
    EXPECT_TRUE(captured);
    // The device gets the position, the size and the pixel pointer. The sixth field stays with the
    // worker, as the place for the returned value.
    ASSERT_EQ(m_Log.Last().arguments.size(), 5u);
    EXPECT_EQ(m_Log.Last().arguments[4].pointer, pixels);
    EXPECT_TRUE(Signalled(m_Link.completion));

    for (uint32_t id : {uint32_t(kGfxCmdFinishRendering), uint32_t(kGfxCmdQuitWorker)})
    {
        Write(id);
        // Both commands signal completion, but only the quit command ends the stream.
        EXPECT_EQ(Execute(), id == kGfxCmdQuitWorker);
        EXPECT_TRUE(Signalled(m_Link.completion));
        EXPECT_FALSE(Signalled(m_Link.completion));
    }
}

// A threaded client made by CreateGfxDevice, the worker on its render thread.
class ThreadedWorkerTest : public ::testing::Test
{
protected:
    // The log and the factory have to be in place before Make, since creating the client also
    // creates the real device.
    void SetUp() override
    {
        s_Log = &m_Log;
        SetRealGfxDeviceFactory(&MakeWorkerRealDevice);
    }
    void TearDown() override
    {
        // Comes first because destroying the client ends the render thread and records the real
        // device's destruction in m_Log.
        Destroy();
        SetRealGfxDeviceFactory(nullptr);
        s_Log = nullptr;
        s_Real = nullptr;
    }
    GfxDeviceClient& Make(uint32_t flags = kGfxCreateThreaded)
    {
        m_Device = CreateGfxDevice(kGfxRendererOpenGLES3x, flags);
        EXPECT_NE(m_Device, nullptr);
        // The cast holds for threaded devices, so tests that rely on it check IsThreaded.
        return *static_cast<GfxDeviceClient*>(m_Device);
    }
    void Destroy()
    {
        if (m_Device != nullptr)
            VIREL_DELETE(m_Device, kMemGfxDevice);
        // Lets a test destroy the device early; the call from TearDown then finds nothing to do.
        m_Device = nullptr;
    }

    GfxDeviceTestScope m_Scope;
    GfxCallLog m_Log;
    GfxDevice* m_Device = nullptr;
};

// A sequence of calls the worker performs on its own, made on any device.
void RunWorkerScript(GfxDevice& device)
{
    const float color[4] = {0.25f, 0.5f, 0.75f, 1.0f};
    Matrix4x4f matrix = Matrix4x4f::identity;
    // One element differs from the identity, so a matrix that was lost and replaced by a default
    // would show in the comparison.
    matrix.Get(0, 3) = 2.0f;
    const RectInt viewport = {1, 2, 300, 200};
    const RectInt eyes[2] = {{0, 0, 10, 10}, {10, 0, 10, 10}};
    const GfxTextureBinding textures[2] = {{0, 0, 11}, {1, 1, 12}};
    const uint64_t samplers[1] = {0x1234};
    GfxTextureParams params;
    params.filter = 2;
    BlendStateDesc blend = {};
    blend.renderTargets[0].writeMask = 7;
    DepthStateDesc depth = {};
    depth.depthWrite = 1;

    device.InvalidateState();
    device.SetMaxBufferedFrames(2);
    device.BeginFrame();
    device.Clear(kGfxClearColor | kGfxClearDepth, color, 1.0f, 3);
    device.SetInvertProjectionMatrix(true);
    device.SetBlendState(device.CreateBlendState(blend));
    device.SetDepthState(device.CreateDepthState(depth));
    device.SetStencilState(nullptr, 5);
    device.SetWorldMatrix(matrix);
    device.SetViewMatrix(matrix);
    device.SetProjectionMatrix(matrix);
    device.SetViewport(viewport);
    device.SetScissorRect(viewport);
    device.DisableScissor();
    device.SetStereoScissorRects(eyes);
    device.SetInvertWinding(true);
    device.SetUserBackfaceMode(true);
    device.SetForceCullMode(1);
    device.SetSRGBWrite(true);
    device.SetWireframe(true);
    device.SetTextures(1, 2, textures);
    device.SetSamplers(1, 1, samplers);
    device.SetTextureParams(11, params);
    device.SetGlobalDepthBias(1.5f, 2.5f);
    device.BeginImmediate(kPrimitiveTriangles, 1);
    device.SetImmediateColor(1.0f, 0.5f, 0.25f, 1.0f);
    device.SetImmediateTexCoord(1, 0.5f, 0.25f, 0.0f);
    device.AddImmediateVertex(1.0f, 2.0f, 3.0f);
    device.EndImmediate();
    device.SetTextureDebugName(11, "lane");
    device.SetOtherDebugName(&params, "params");
    device.ResetFrameStats();
    device.BeginFrameStats();
    device.EndFrameStats();
    device.EndFrame();
    device.PresentToScreen();
    device.PresentFrameWithArgument(3);
    // Last on purpose: on a threaded client it returns after the render thread has reached this
    // command, so the locals above outlive the work that was given their addresses.
    device.FinishRendering();
}

bool SameArguments(const GfxCallRecord& a, const GfxCallRecord& b)
{
    if (a.arguments.size() != b.arguments.size())
        return false;
    for (size_t i = 0; i < a.arguments.size(); ++i)
    {
        const GfxCallArgument& x = a.arguments[i];
        const GfxCallArgument& y = b.arguments[i];
        // Floats are compared exactly, since values that merely travel through a stream must
        // arrive unchanged.
        if (x.kind != y.kind || x.integer != y.integer || x.unsignedValue != y.unsignedValue ||
            x.floatValue != y.floatValue || x.bytes != y.bytes)
            return false;
        // Addresses may differ, because the worker can pass its own copy of the data; only null
        // against not null has to agree.
        if (x.kind == GfxCallArgument::kPointer && (x.pointer == nullptr) != (y.pointer == nullptr))
            return false;
    }
    return true;
}

TEST_F(ThreadedWorkerTest, TheRenderThreadGivesTheRealDeviceTheCallsMadeDirectly)
{
    // Both devices answer the state creations with a state object of their own.
    static const int s_State = 0;
    const CachedBlendState* blend = reinterpret_cast<const CachedBlendState*>(&s_State);
    GfxCallLog directLog;
    {
        // The scope destroys this device before the logs are compared; its destructor record is
        // filtered out by IsHandOver.
        WorkerRealDevice direct(&directLog);
        direct.SetAnswer(13, blend);
        RunWorkerScript(direct);
    }
    GfxDeviceClient& client = Make();
    ASSERT_TRUE(client.IsThreaded());
    s_Real->SetAnswer(13, blend);
    // Waits until the render thread is done with its start-up commands. Otherwise their records
    // could arrive after the log is cleared and spoil the comparison.
    client.FinishRendering();
    m_Log.Clear();
    RunWorkerScript(client);
    // Ends the render thread first, so that nothing writes to the log while it is read and the
    // record pointers collected below stay valid.
    Destroy();

    const std::string through = Names(m_Log, true);
    // Must stop the test on failure: equal names mean equally many records, which keeps
    // viaWorker[i] below within range.
    ASSERT_EQ(through, Names(directLog, true));
    std::vector<const GfxCallRecord*> viaWorker;
    for (const GfxCallRecord& record : m_Log.Records())
        if (!IsHandOver(record.slot))
            viaWorker.push_back(&record);
    std::vector<const GfxCallRecord*> made;
    for (const GfxCallRecord& record : directLog.Records())
        if (!IsHandOver(record.slot))
            made.push_back(&record);
    for (size_t i = 0; i < made.size(); ++i)
    {
        SCOPED_TRACE(made[i]->name);
        EXPECT_TRUE(SameArguments(*viaWorker[i], *made[i]));
    }
}

TEST_F(ThreadedWorkerTest, TheRenderThreadTakesTheDeviceAtItsStartAndHandsItOverEachWayOnce)
{
    GfxDeviceClient& client = Make();
    ASSERT_TRUE(client.IsThreaded());
    ASSERT_NE(client.GetWorker(), nullptr);
    EXPECT_EQ(client.GetWorker()->GetRealDevicePointer(), s_Real);
    client.FinishRendering();
    EXPECT_FALSE(IsRealGfxDeviceThread());
    m_Log.Clear();

    client.AcquireThreadOwnership();
    // Ownership nests. This second acquire hands nothing over, and the first release below keeps
    // the device with the main thread; the second release gives it back.
    client.AcquireThreadOwnership();
    EXPECT_TRUE(IsRealGfxDeviceThread());
    // While the main thread has the device, calls go straight to it.
    client.SetWireframe(true);
    client.ReleaseThreadOwnership();
    EXPECT_TRUE(IsRealGfxDeviceThread());
    client.ReleaseThreadOwnership();
    EXPECT_FALSE(IsRealGfxDeviceThread());
    // Waits for the render thread to take the device again, so that the log is complete before it
    // is read.
    client.FinishRendering();
    // The render thread let go (10138), the main thread took it, called, gave it back, and the
    // render thread took it again (10137).
    EXPECT_EQ(Names(m_Log, false),
              "ReleaseThreadOwnership AcquireThreadOwnership SetWireframe ReleaseThreadOwnership "
              "AcquireThreadOwnership FinishRendering ");
}

TEST_F(ThreadedWorkerTest, WithoutAStandInTheThreadedFlagRunsTheWorkerWhichDestroysTheRealDevice)
{
    GfxDeviceClient& client = Make();
    EXPECT_TRUE(client.IsThreaded());
    EXPECT_NE(client.GetWorker(), nullptr);
    Destroy();
    // The worker destroyed the real device with itself, on this thread.
    EXPECT_FALSE(IsRealGfxDevicePresent());
    // Slot 0 is the destructor, recorded in the log, which outlives the device.
    EXPECT_EQ(m_Log.Last().slot, 0);
}

TEST_F(ThreadedWorkerTest, AnIdTheRenderThreadCannotFrameStopsItWithoutLeavingTheMainThreadWaiting)
{
    GfxDeviceClient& client = Make();
    client.FinishRendering();
    ConsoleCapture console;
    // A known command just before the bad id, so that the message has 10112 to quote.
    client.SetWireframe(true);
    ThreadedStreamBuffer& live = *client.GetLiveStream();
    live.WriteValueType<uint32_t>(10045, 4);
    // The render thread sees written data once it is submitted; without this the bad id could stay
    // unread.
    live.WriteSubmitData();
    // Every wait of the main thread comes back: completion, present and fence.
    client.FinishRendering();
    EXPECT_TRUE(client.GetWorker()->HasStopped());
    EXPECT_TRUE(console.Contains("Gfx command not handled: 10045 (Last command: 10112)"));
    client.PresentToScreen();
    client.BeginFrame();
    // Presents and begins a second frame, so that the wait for an earlier present is passed more
    // than once after the stop.
    client.PresentToScreen();
    client.BeginFrame();
    client.WaitOnCPUFence(client.InsertCPUFence());
    m_Log.Clear();
    // More than a ring's worth written afterwards is drained, never executed.
    Matrix4x4f matrix = Matrix4x4f::identity;
    // 200000 matrices of 64 bytes are 12.8 million bytes. If the stopped worker did not keep
    // draining, a full ring would leave the main thread waiting for space.
    for (int i = 0; i < 200000; ++i)
        client.SetWorldMatrix(matrix);
    client.FinishRendering();
    Destroy();
    // The destructor alone is recorded: no matrix call reached the real device, yet it was still
    // destroyed in the normal way.
    EXPECT_EQ(Names(m_Log, false), "~GfxDevice ");
}
} // namespace
