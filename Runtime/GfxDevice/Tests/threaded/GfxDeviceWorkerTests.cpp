// The render-thread worker: its dispatch table, its commands executed one by one from a stream
// written on the test's thread, and the whole threaded client with the worker on its render
// thread in front of a recording device.

#include "Runtime/GfxDevice/threaded/GfxDeviceWorker.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceCallScript.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Tests/threaded/GfxDeviceClientTestFixture.h"
#include "Runtime/GfxDevice/Tests/threaded/ThreadedProxyTestDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceSync.h"
#include "Runtime/GfxDevice/threaded/GfxForwarding.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>
#include <tuple>
#include <type_traits>
#include <utility>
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
    // The device doesn't own the log. It writes to it until its own destruction, which is logged
    // too, so the log has to outlive the device.
    explicit WorkerRealDevice(GfxCallLog* log) : RecordingGfxDevice(log)
    {
        // The frame timer runs, as on a real device.
        SetPassThrough(173, true);
        SetPassThrough(174, true);
    }

    uint64_t GetResourceGeneration() override { return 3; }
    bool IsValidState() override { return valid.load(); }
    // The qualified call runs the base class's conversion and not a recording one. The main thread
    // may ask for a projection while the render thread is adding records, and a record made here
    // would be a second writer.
    void CalculateDeviceProjectionMatrix(Matrix4x4f& matrix, bool glClipSpace, bool invertY) override
    {
        GfxDevice::CalculateDeviceProjectionMatrix(matrix, glClipSpace, invertY);
    }

    void FinishRendering() override
    {
        // The call is logged before the sleep, on the thread that performs it. For the threaded
        // client that is the render thread, so the time counts as work of that thread while the
        // main thread waits for the finish.
        RecordingGfxDevice::FinishRendering();
        std::this_thread::sleep_for(std::chrono::milliseconds(finishMilliseconds.load()));
    }

    // Both values are atomic because the test's thread may set them while the render thread reads
    // them.
    std::atomic<bool> valid{true};
    // How long the device takes to finish.
    std::atomic<int> finishMilliseconds{0};
};

// The device the factory below made last, kept so that a test can set its answers. It is not
// owned: the client's worker destroys the device with itself, so the pointer must not be followed
// after DestroyClient.
WorkerRealDevice* s_WorkerReal = nullptr;

GfxDevice* MakeWorkerRealDevice(int rendererType, bool)
{
    // Renderer type 0 yields no device and leaves s_WorkerReal as it was.
    if (rendererType == 0)
        return nullptr;
    s_WorkerReal = VIREL_NEW(WorkerRealDevice, kMemGfxDevice)(GfxDeviceClientFixture::TestLog());
    return s_WorkerReal;
}

// Unlike the factory above, this one keeps no pointer, so s_WorkerReal stays null in a test that
// installs it.
GfxDevice* MakeProxyRealDevice(int, bool)
{
    return VIREL_NEW(ProxyTestDevice, kMemGfxDevice)();
}

// The slots of the hand-overs between the threads and of the threadable hook, which a threaded
// client adds to what the same calls do directly.
bool IsHandOver(int slot)
{
    // Slot 0 is the device's destruction, the last record of a destroyed client's log. The direct
    // device of a comparison dies at another point than the client's, so it is left out along with
    // the hand-overs.
    return slot == 157 || slot == 158 || slot == 250 || slot == 0;
}

// Each name is followed by a space, the last one included, so the expected strings in the tests
// end with a space as well.
std::string Names(const GfxCallLog& log, bool withoutHandOvers)
{
    std::string names;
    for (const GfxCallRecord& record : log.Records())
        if (!withoutHandOvers || !IsHandOver(record.slot))
            names += std::string(record.name) + " ";
    return names;
}

// One worker executing commands written into a growable stream on the test's thread: the
// stream's writer and reader are the same thread, so every command is read back at once. The
// worker owns the real device.
template <class Device> class WorkerHarness : public ::testing::Test
{
protected:
    // The worker is built without a stream and gets m_Stream with each ExecuteCommand instead. The
    // link is declared before the worker, so its semaphores exist when the worker takes its
    // address.
    WorkerHarness()
        : m_Stream(CreateGfxCommandStream(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread)),
          m_Worker(nullptr, &m_Link)
    {
        // From SetRealDevice on the worker owns the device and m_Real is only a way to look at it.
        // The worker is the last member, so it is destroyed first, while the log its device writes
        // to still exists.
        m_Real = MakeDevice();
        m_Worker.SetRealDevice(m_Real);
    }
    ~WorkerHarness() override { DestroyGfxCommandStream(m_Stream); }

    // There is no general definition, just the two specialisations below. A harness for a third
    // device type needs its own one or it won't link.
    Device* MakeDevice();
    void Write(uint32_t id, const GfxCommandValues& values = GfxCommandValues(), uint64_t external = 0)
    {
        // A failed assertion here leaves Write but not the calling test. The test then goes on,
        // and its next Execute has no such command to read.
        ASSERT_TRUE(WriteGfxCommand(*m_Stream, id, values, external)) << id;
    }
    // Puts down a bare id with no payload and without asking the command table, so ids that belong
    // to no command can reach the worker.
    void WriteId(uint32_t id) { m_Stream->WriteValueType<uint32_t>(id, 4); }
    // Reads and runs one command. The result says whether the stream has ended: true for a quit or
    // an id without a handler, false when the next command may be read.
    bool Execute() { return m_Worker.ExecuteCommand(*m_Stream); }
    // A zero timeout polls without blocking, and a successful poll uses the signal up. Asking
    // twice therefore proves that exactly one signal was given: the first call is true and the
    // second false.
    static bool Signalled(Semaphore& semaphore) { return semaphore.TryWaitForSignal(0.0); }

    GfxDeviceTestScope m_Scope;
    GfxCallLog m_Log;
    GfxWorkerLink m_Link;
    ThreadedStreamBuffer* m_Stream;
    Device* m_Real;
    GfxDeviceWorker m_Worker;
};

// The specialisations stand before the first TEST_F, since the language wants them declared before
// any use that would instantiate the member.
template <> WorkerRealDevice* WorkerHarness<WorkerRealDevice>::MakeDevice()
{
    return VIREL_NEW(WorkerRealDevice, kMemGfxDevice)(&m_Log);
}
template <> ProxyTestDevice* WorkerHarness<ProxyTestDevice>::MakeDevice()
{
    return VIREL_NEW(ProxyTestDevice, kMemGfxDevice)();
}

typedef WorkerHarness<WorkerRealDevice> WorkerCommandTest;
typedef WorkerHarness<ProxyTestDevice> WorkerProxyTest;

GfxWorkerHandlerEntry Entry(uint32_t id)
{
    // The handler is never run by the table test, which looks at ids alone. A lambda without
    // captures is enough, and its result has no meaning here.
    return {id, [](GfxDeviceWorker&, ThreadedStreamBuffer&, const GfxCommandValues&) { return false; }};
}

TEST(GfxWorkerDispatchTest, BuildingTheTableFindsDuplicateMissingAndUnassignedIds)
{
    size_t commandCount = 0;
    const GfxCommandInfo* commands = GetGfxCommands(commandCount);
    std::vector<GfxWorkerHandlerEntry> all;
    // The complete set comes from the command table itself, so a newly added command is included
    // without a change to this test.
    for (size_t i = 0; i < commandCount; ++i)
        all.push_back(Entry(commands[i].id));
    std::vector<GfxWorkerHandlerEntry> withoutQuit;
    for (const GfxWorkerHandlerEntry& entry : all)
        if (entry.id != kGfxCmdQuitWorker)
            withoutQuit.push_back(entry);
    // One id that already has an entry in the full set, and two that the command table doesn't
    // assign. The builder has to keep these two kinds of mistake apart.
    const GfxWorkerHandlerEntry extra[] = {Entry(kGfxCmdClear), Entry(10045), Entry(10194)};

    struct Case
    {
        const char* name;
        std::vector<GfxWorkerHandlerGroup> groups;
        std::vector<uint32_t> duplicates, unassigned, missing;
    };
    // The groups hold pointers into all, withoutQuit and extra. Those must not grow or go away
    // before the loop below is done, or the pointers would dangle.
    const Case cases[] = {
        {"complete", {{all.data(), all.size()}}, {}, {}, {}},
        {"one id left out", {{withoutQuit.data(), withoutQuit.size()}}, {}, {}, {kGfxCmdQuitWorker}},
        {"an id twice and two ids no command has",
         {{all.data(), all.size()}, {extra, 3}},
         {kGfxCmdClear},
         {10045, 10194},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        GfxWorkerDispatch dispatch;
        BuildGfxWorkerDispatch(c.groups.data(), c.groups.size(), dispatch);
        // Just the first duplicateCount entries of the array are meaningful. They are compared in
        // order, and the same holds for the two lists below.
        EXPECT_EQ(std::vector<uint32_t>(dispatch.duplicates, dispatch.duplicates + dispatch.duplicateCount),
                  c.duplicates);
        EXPECT_EQ(std::vector<uint32_t>(dispatch.unassigned, dispatch.unassigned + dispatch.unassignedCount),
                  c.unassigned);
        EXPECT_EQ(std::vector<uint32_t>(dispatch.missing, dispatch.missing + dispatch.missingCount), c.missing);
        // In the third case an entry for 10045 was handed in, yet the lookup still finds nothing:
        // an unassigned id is reported and gets no handler.
        EXPECT_EQ(dispatch.Find(10045), nullptr);
        EXPECT_EQ(dispatch.Find(0), nullptr);
    }
}

TEST(GfxWorkerDispatchTest, TheWorkersGroupsHandleEveryAssignedIdOnce)
{
    const GfxWorkerDispatch& dispatch = GetGfxWorkerDispatch();
    EXPECT_EQ(dispatch.duplicateCount, 0u);
    EXPECT_EQ(dispatch.unassignedCount, 0u);
    // Until the display-list group is in, its two commands are the only ones without a handler.
    size_t displayLists = 0;
    // The expectation follows the number of handlers the group reports. With none the two ids must
    // be listed as missing, and with some the list must be empty, so both states of the group
    // pass.
    GetGfxWorkerDisplayListHandlers(displayLists);
    const std::vector<uint32_t> missing =
        displayLists == 0 ? std::vector<uint32_t>{10124, 10125} : std::vector<uint32_t>();
    EXPECT_EQ(std::vector<uint32_t>(dispatch.missing, dispatch.missing + dispatch.missingCount), missing);
}

TEST_F(WorkerCommandTest, AnIdWithoutAHandlerEndsTheStreamQuotingTheCommandBeforeIt)
{
    for (uint32_t id : {10045u, 10118u, 10126u, 10133u, 10139u, 10147u, 10184u, 0u, 10194u, 0xFFFFFFFFu})
    {
        SCOPED_TRACE(id);
        ConsoleCapture console;
        // The worker is the same for each id and still remembers the bad id of the pass before.
        // Emptying the stream and starting with a barrier makes 10007 the last command again
        // before the next bad id is read.
        m_Stream->Reset();
        Write(kGfxCmdBlendBarrier);
        WriteId(id);
        EXPECT_FALSE(Execute());
        EXPECT_TRUE(Execute());
        // The id is printed as a signed number, so 0xFFFFFFFF appears as -1 while 10045 stays
        // 10045. The message names the command before the bad one, although GetLastCommand gives
        // the bad id itself afterwards.
        EXPECT_TRUE(console.Contains("Gfx command not handled: " + std::to_string(static_cast<int>(id)) +
                                     " (Last command: 10007)"));
        EXPECT_EQ(m_Worker.GetLastCommand(), id);
        // Not the live stream: nothing else stops.
        EXPECT_FALSE(m_Worker.HasStopped());
        EXPECT_FALSE(m_Link.IsStopped());
    }
}

TEST_F(WorkerCommandTest, FencesArePassedInOrderAndNeverAsZero)
{
    // Each start is the last fence passed, and the worker counts one on from it. 41 gives 42, and
    // 0xFFFFFFFE gives 0xFFFFFFFF. From 0xFFFFFFFF the sum wraps to 0, which is skipped, so the
    // result is 1.
    const uint32_t starts[] = {0u, 41u, 0xFFFFFFFEu, 0xFFFFFFFFu};
    const uint32_t expected[] = {1u, 42u, 0xFFFFFFFFu, 1u};
    for (size_t i = 0; i < 4; ++i)
    {
        m_Link.passedFence = starts[i];
        Write(kGfxCmdInsertCPUFence);
        EXPECT_FALSE(Execute());
        EXPECT_EQ(m_Worker.GetPassedFence(), expected[i]);
        EXPECT_TRUE(Signalled(m_Link.fence));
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
    // The flag and the argument are independent, so all four combinations are tried. The argument
    // alone picks the device call, where -1 means the plain present to the screen, and the flag
    // alone decides about the signal.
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
        // The members follow the bytes of the command: the flag at 0, the argument at 4 and the
        // count at 8, 12 bytes in all. The padding is spelled out so that it is written as zeros
        // and not as whatever the stack held.
        struct
        {
            uint8_t signal, padding[3];
            int32_t argument;
            uint32_t count;
        } record = {c.flag, {}, c.argument, 7};
        Write(kGfxCmdPresentFrameWithArgument, GfxCommandValues().Record(record));
        EXPECT_FALSE(Execute());
        ASSERT_EQ(m_Log.Size(), 1u);
        EXPECT_STREQ(m_Log[0].name, c.call);
        // The poll also clears the semaphore, so a signal of this case can't be mistaken for one
        // of the next.
        EXPECT_EQ(Signalled(m_Link.present), c.signalled);
    }
}

TEST_F(WorkerCommandTest, CommandsTheWriterWaitsForSignalOnceAndFillTheirResultSlots)
{
    // The device answers true while the result variables start as false, so a true afterwards can
    // only have come through the pointer in the command.
    m_Real->SetAnswer(150, true);
    m_Real->SetAnswer(166, true);
    bool invalidResult = false;
    // The stream carries the address of the result and not a value. The variable must stay alive
    // until the command has been executed, and a real writer ensures that by waiting for the
    // completion signal.
    Write(kGfxCmdHandleInvalidState, GfxCommandValues().Ptr(&invalidResult));
    EXPECT_FALSE(Execute());
    EXPECT_TRUE(invalidResult);
    EXPECT_TRUE(Signalled(m_Link.completion));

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
    // The count is checked fatally before the index is used. The arguments are x, y, width, height
    // and the pixel pointer, so index 4 is the address the command carried.
    ASSERT_EQ(m_Log.Last().arguments.size(), 5u);
    EXPECT_EQ(m_Log.Last().arguments[4].pointer, pixels);
    EXPECT_TRUE(Signalled(m_Link.completion));

    // These two have no result to deliver but still wake a waiting writer exactly once. They
    // differ in what Execute returns: the quit ends the stream and the finish doesn't.
    for (uint32_t id : {uint32_t(kGfxCmdFinishRendering), uint32_t(kGfxCmdQuitWorker)})
    {
        Write(id);
        EXPECT_EQ(Execute(), id == kGfxCmdQuitWorker);
        EXPECT_TRUE(Signalled(m_Link.completion));
        EXPECT_FALSE(Signalled(m_Link.completion));
    }
}

// Thread-shared records that count their destruction.
template <class Base> struct Counted : Base
{
    template <typename... A>
    explicit Counted(int* destroyedCount, A... arguments) : Base(arguments...), destroyed(destroyedCount)
    {
    }
    // The override makes the compiler check that Base has a virtual destructor. Without one, a
    // release through a base pointer wouldn't get here and the count would stay at 0.
    ~Counted() override { ++*destroyed; }
    int* destroyed;
};

// A counted record and the address a command names it by.
struct CountedRecord
{
    ThreadSharedObject* object;
    // The command holds an untyped pointer, which the handler has to read back as a Base. It must
    // therefore be the address of the Base part, which can differ from that of the
    // ThreadSharedObject within the same record.
    const void* named;
};
template <class Base, typename... A> CountedRecord MakeCounted(int* destroyed, A... arguments)
{
    // The label appears twice for two purposes: the first is where the record itself is allocated,
    // and the second is passed on to the constructor of Base ahead of the other arguments. The
    // count pointer stays with Counted.
    Counted<Base>* record = VIREL_NEW(Counted<Base>, kMemGfxDevice)(destroyed, kMemGfxDevice, arguments...);
    return {record, static_cast<Base*>(record)};
}

TEST_F(WorkerCommandTest, ThreadSharedRecordsLoseTheReferenceTheMainThreadHandedOver)
{
    int destroyed[4] = {};
    static const uint8_t pixels[4] = {1, 2, 3, 4};
    const CountedRecord records[4] = {
        MakeCounted<GfxSharedMeshContents>(&destroyed[0]),
        MakeCounted<SharedTextureData>(&destroyed[1], pixels, sizeof(pixels)),
        MakeCounted<GfxDeviceAsyncCommand::Arg>(&destroyed[2]),
        MakeCounted<ShaderPropertySheet>(&destroyed[3]),
    };
    const uint32_t ids[4] = {kGfxCmdReleaseSharedMeshContents, kGfxCmdReleaseSharedTextureData,
                             kGfxCmdReleaseAsyncCommandArg, kGfxCmdApplySharedShaderProperties};
    for (int i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(ids[i]);
        // A new record has one reference, and this makes it two, one for each of the two commands.
        // The first takes the count from 2 to 1 and the record lives; the second takes it to 0 and
        // the record is destroyed.
        records[i].object->AddRef();
        Write(ids[i], GfxCommandValues().Ptr(records[i].named));
        EXPECT_FALSE(Execute());
        EXPECT_EQ(destroyed[i], 0);
        EXPECT_EQ(records[i].object->GetRefCount(), 1);
        Write(ids[i], GfxCommandValues().Ptr(records[i].named));
        EXPECT_FALSE(Execute());
        // The record is gone by now, so this looks at the counter outside it and not at the
        // object.
        EXPECT_EQ(destroyed[i], 1);
    }
    // The shared sheet went to the device each time.
    EXPECT_EQ(m_Log.Count(60), 2);
}

TEST_F(WorkerCommandTest, StatesAreMadeFromTheClientsRecordsAndSetAsTheRealOnes)
{
    // The two variables just lend their addresses as handles. They are compared and never read
    // through, and two separate objects can't share an address, so a mix-up of blend and raster
    // would show.
    static const int s_Blend = 0, s_Raster = 0;
    m_Real->SetAnswer(13, reinterpret_cast<const CachedBlendState*>(&s_Blend));
    m_Real->SetAnswer(16, reinterpret_cast<const CachedRasterState*>(&s_Raster));
    GfxClientBlendState blend = {};
    blend.desc.renderTargets[0].writeMask = 5;
    GfxClientRasterState raster = {};
    raster.desc.cullMode = 2;
    // The create commands must come before the set command in the stream. Setting reads the real
    // state from the client's record, and creation is what puts it there.
    Write(kGfxCmdCreateBlendState, GfxCommandValues().Ptr(&blend));
    Write(kGfxCmdCreateRasterState, GfxCommandValues().Ptr(&raster));
    Write(kGfxCmdSetBlendState, GfxCommandValues().Ptr(&blend));
    // A null record stands for no state. The device has to get null too, which the last check
    // below confirms.
    Write(kGfxCmdSetRasterState, GfxCommandValues().Ptr(nullptr));
    for (int i = 0; i < 4; ++i)
        EXPECT_FALSE(Execute());
    EXPECT_EQ(blend.real, reinterpret_cast<const CachedBlendState*>(&s_Blend));
    EXPECT_EQ(raster.real, reinterpret_cast<const CachedRasterState*>(&s_Raster));
    ASSERT_EQ(m_Log.Size(), 4u);
    // The logged description is raw bytes. The check reads the first byte of renderTargets, so it
    // relies on writeMask being stored there, and finds the 5 set above.
    EXPECT_EQ(m_Log[0].arguments[0].bytes[offsetof(BlendStateDesc, renderTargets)], 5);
    EXPECT_EQ(m_Log[2].arguments[0].pointer, &s_Blend);
    EXPECT_EQ(m_Log[3].arguments[0].pointer, nullptr);
}

TEST_F(WorkerCommandTest, ReadBackResultsReachTheWritersSlots)
{
    m_Real->SetAnswer(167, true);
    ImageRef image;
    bool read = false;
    // The record goes into the stream as it lies in memory, so order and sizes must match what the
    // handler reads: the image pointer, six 32-bit integers, then the result pointer. The integers
    // are an even number, so no gap arises before the last pointer.
    struct
    {
        ImageRef* image;
        int32_t x, y, width, height, destinationX, destinationY;
        bool* result;
    } record = {&image, 1, 2, 3, 4, 5, 6, &read};
    Write(kGfxCmdReadbackImage, GfxCommandValues().Record(record));
    EXPECT_FALSE(Execute());
    EXPECT_TRUE(read);
    EXPECT_TRUE(Signalled(m_Link.completion));
    ASSERT_EQ(m_Log.Size(), 1u);
    EXPECT_EQ(m_Log[0].arguments[0].pointer, &image);
    // The image is argument 0 and the six integers follow as 1 to 6, so the last one,
    // destinationY, must arrive as 6. The result pointer is not passed to the device.
    EXPECT_EQ(m_Log[0].arguments[6].integer, 6);
}

// The commands a frame makes many of have direct handlers that read the stream in place; on the
// same bytes (written by the table walk) they give the real device the calls the handlers of
// ReadPayload's items give: draws of every shape, constant updates with and without data, and
// forwarded commands of each item kind.
TEST_F(WorkerCommandTest, DirectHandlersGiveTheCallsTheItemsHandlersGive)
{
    // The fixed head of a draw. The handler learns from its two counts how many stream and range
    // entries follow, so each shape below must set the counts to what it really appends.
    struct
    {
        const void* indexBuffer;
        int32_t streamCount, rangeCount;
        const void* declaration;
        uint32_t channelMask, padding;
    } draw = {nullptr, 0, 0, nullptr, 5, 0};
    // The strides differ, as do two fields of the ranges below, so entries that were swapped or
    // read from a wrong offset would give different arguments.
    struct
    {
        const void* buffer;
        uint32_t stride, padding;
    } streams[3] = {{nullptr, 12, 0}, {nullptr, 16, 0}, {nullptr, 20, 0}};
    GfxDrawRange ranges[3] = {};
    for (uint32_t i = 0; i < 3; ++i)
        ranges[i] = GfxDrawRange{kPrimitiveTriangles, i, 0, 0, 0, 3 + i, 0, 0};
    struct
    {
        int32_t name, padding;
        int64_t size;
        uint8_t hasData, pad[7];
    } update = {};
    uint8_t constants[96];
    for (size_t i = 0; i < sizeof(constants); ++i)
        constants[i] = static_cast<uint8_t>(i + 1);
    Matrix4x4f matrix = Matrix4x4f::identity;
    matrix.Get(0, 3) = 4.0f;
    const RectInt viewport = {1, 2, 30, 40};

    std::vector<GfxCallRecord> calls[2];
    for (int pass = 0; pass < 2; ++pass)
    {
        // Pass 0 runs the direct handlers and pass 1 those that get the items from ReadPayload.
        // The commands written are the same in both, so any difference between the logs comes from
        // the handlers.
        m_Worker.UseDirectHandlers(pass == 0);
        m_Log.Clear();
        int written = 0;
        // Stream and range counts.
        const int shapes[][2] = {{0, 1}, {1, 1}, {3, 3}, {2, 0}};
        for (const auto& shape : shapes)
        {
            draw.streamCount = shape[0];
            draw.rangeCount = shape[1];
            Write(kGfxCmdDrawBuffers, GfxCommandValues()
                                          .Record(draw)
                                          .Block(streams, sizeof(streams[0]) * size_t(shape[0]))
                                          .Block(ranges, sizeof(GfxDrawRange) * size_t(shape[1])));
            ++written;
        }
        for (const int size : {64, 96, 0})
            for (const bool data : {true, false})
            {
                // The record is cleared for each command, so its padding is zero and no value is
                // left over from the one before.
                update = {};
                update.name = size + 1;
                update.size = size;
                // Size 0 never counts as having data, whichever way the flag goes. Of the six
                // updates two carry a block, with 64 and 96 bytes, and the other four are the head
                // alone.
                update.hasData = data && size > 0 ? 1 : 0;
                GfxCommandValues values;
                values.Record(update);
                if (update.hasData)
                    values.Block(constants, size_t(size));
                Write(kGfxCmdUpdateConstantBuffer, values);
                ++written;
            }
        Write(kGfxCmdSetWorldMatrix, GfxCommandValues().Record(matrix));
        Write(kGfxCmdSetStencilState, GfxCommandValues().Ptr(nullptr).Int(6));
        Write(kGfxCmdSetSRGBWrite, GfxCommandValues().Flag(true));
        Write(kGfxCmdSetViewport, GfxCommandValues().Record(viewport));
        const float colour[4] = {0.25f, 0.5f, 0.75f, 1.0f};
        Write(kGfxCmdSetImmediateColor, GfxCommandValues().Block(colour, sizeof(colour)));
        written += 5;
        // Execute handles one command at a time, so it must run exactly as often as something was
        // written. With fewer runs the next pass would start on commands left from this one.
        for (int i = 0; i < written; ++i)
            EXPECT_FALSE(Execute());
        calls[pass] = m_Log.Records();
    }
    m_Worker.UseDirectHandlers(true);
    ASSERT_EQ(calls[0].size(), calls[1].size());
    // Four draws, six updates and five forwarded commands make 15 calls. Even a draw without
    // ranges and an update without data reach the device, and a pair of equally empty logs can't
    // pass.
    ASSERT_EQ(calls[0].size(), 4u + 6u + 5u);
    for (size_t i = 0; i < calls[0].size(); ++i)
    {
        SCOPED_TRACE(std::string(calls[1][i].name) + " " + std::to_string(i));
        EXPECT_EQ(calls[0][i].slot, calls[1][i].slot);
        EXPECT_TRUE(SameArguments(calls[0][i], calls[1][i]));
    }
}

TEST_F(WorkerCommandTest, ANestedStreamRunsToItsEndBeforeTheOuterStreamGoesOn)
{
    ThreadedStreamBuffer* nested = CreateGfxCommandStream(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
    ASSERT_TRUE(WriteGfxCommand(*nested, kGfxCmdSetWireframe, GfxCommandValues().Flag(true)));
    // A nested stream needs a quit of its own to end it. That quit stops the nested run alone: it
    // makes no device call and doesn't end the outer stream.
    ASSERT_TRUE(WriteGfxCommand(*nested, kGfxCmdQuitWorker, GfxCommandValues()));
    Write(kGfxCmdExecuteCommandStream, GfxCommandValues().Ptr(nested));
    Write(kGfxCmdBlendBarrier);
    // The first Execute runs the whole nested stream and still returns false, although a quit was
    // read inside. The second goes on with the barrier that follows in the outer stream.
    EXPECT_FALSE(Execute());
    EXPECT_FALSE(Execute());
    EXPECT_EQ(Names(m_Log, false), "SetWireframe BlendBarrier ");
    EXPECT_EQ(m_Worker.GetLastCommand(), kGfxCmdBlendBarrier);
    // The worker reads the nested stream without taking it over, so whoever made it destroys it,
    // and not before the command has been executed.
    DestroyGfxCommandStream(nested);
}

TEST_F(WorkerProxyTest, BufferProxiesGetTheirRealBuffersWhichTheCommandsThatNameThemReach)
{
    ThreadedBuffer* proxy = ThreadedBuffer::Create(VertexBufferDesc(16, 4));
    const std::vector<uint8_t> initial = Pattern(16, 1);
    ASSERT_TRUE(proxy->WriteCreate(*m_Stream, initial.data(), 0));
    EXPECT_FALSE(Execute());
    // The proxy exists before there is a real buffer. The worker fills in this pointer when it
    // executes the create command, so it may be read only after that.
    GfxBuffer* real = proxy->realBuffer;
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(std::vector<uint8_t>(HostBufferDevice::Bytes(real), HostBufferDevice::Bytes(real) + 16), initial);

    const std::vector<uint8_t> update = Pattern(16, 9);
    ASSERT_TRUE(proxy->WriteUpdate(*m_Stream, update.data(), 0));
    EXPECT_FALSE(Execute());
    EXPECT_EQ(std::vector<uint8_t>(HostBufferDevice::Bytes(real), HostBufferDevice::Bytes(real) + 16), update);

    // A range of the buffer: legal ranges are written, the others dropped with the message; the
    // stream stays in step either way.
    struct Case
    {
        uint64_t offset;
        uint64_t size;
        bool legal;
    };
    // The buffer has 16 bytes. 1 + 16 ends at 17 and offset 17 starts past the end, so both are
    // dropped. The last offset is 4 below the 64-bit limit: adding 8 wraps round to 4, which a
    // plain check of the sum would let through.
    const Case cases[] = {{0, 16, true}, {8, 8, true}, {1, 16, false}, {17, 1, false}, {~uint64_t(0) - 3, 8, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.offset);
        ConsoleCapture console;
        const std::vector<uint8_t> bytes = Pattern(static_cast<size_t>(c.size), static_cast<uint8_t>(c.offset + 40));
        // Taken from the buffer as it is now, because earlier legal ranges have changed it. For an
        // illegal range it stays as it is, so a partial write would be noticed.
        std::vector<uint8_t> expected(HostBufferDevice::Bytes(real), HostBufferDevice::Bytes(real) + 16);
        if (c.legal)
            std::memcpy(expected.data() + c.offset, bytes.data(), bytes.size());
        const ThreadedBufferRangeHead head = {proxy, c.offset, c.size};
        Write(kGfxCmdEndBufferWrite, GfxCommandValues().Record(head).Block(bytes.data(), bytes.size()));
        // The barrier shows whether the payload of a dropped range was skipped. If it weren't, the
        // next Execute would take payload bytes for an id and the last command would be another
        // one.
        Write(kGfxCmdBlendBarrier);
        const size_t writes = m_Real->endedWrites.size();
        EXPECT_FALSE(Execute());
        EXPECT_FALSE(Execute());
        EXPECT_EQ(m_Worker.GetLastCommand(), kGfxCmdBlendBarrier);
        EXPECT_EQ(console.Contains("Illegal offset/size in BeginBufferWrite()"), !c.legal);
        EXPECT_EQ(m_Real->endedWrites.size(), writes + (c.legal ? 1 : 0));
        EXPECT_EQ(std::vector<uint8_t>(HostBufferDevice::Bytes(real), HostBufferDevice::Bytes(real) + 16), expected);
    }

    // A draw translates the buffers and the declaration.
    VertexChannelLayout layout = {};
    layout.channels[0] = ChannelInfo{0, 0, kChannelFormatFloat, 3};
    ThreadedVertexDeclaration declaration(layout);
    struct
    {
        const void* indexBuffer;
        int32_t streamCount, rangeCount;
        const void* declaration;
        uint32_t channelMask, padding;
    } draw = {nullptr, 1, 1, &declaration, 1, 0};
    struct
    {
        const void* buffer;
        uint32_t stride, padding;
    } stream = {proxy, 12, 0};
    GfxDrawRange range = {kPrimitiveTriangles, 0, 0, 0, 0, 3, 0, 0};
    Write(kGfxCmdDrawBuffers, GfxCommandValues().Record(draw).Record(stream).Record(range));
    EXPECT_FALSE(Execute());
    ASSERT_EQ(m_Real->draws.size(), 1u);
    EXPECT_EQ(m_Real->draws[0].stream.buffer, real);
    EXPECT_EQ(m_Real->draws[0].stream.stride, 12u);
    // The declaration's real counterpart isn't created by a command of its own. It exists after
    // the draw that names it, and the device must have been given that same one as argument 5 of
    // slot 73.
    ASSERT_NE(declaration.GetRealDeclarationIfMade(), nullptr);
    EXPECT_EQ(m_Real->Calls(73).back()->arguments[5].pointer, declaration.GetRealDeclarationIfMade());

    ASSERT_TRUE(proxy->WriteDelete(*m_Stream));
    EXPECT_FALSE(Execute());
    // The real buffer has been deleted, so its pointer serves as a key to look up and is not
    // followed any more.
    EXPECT_EQ(m_Real->deletedContents.count(real), 1u);
}

TEST_F(WorkerProxyTest, PoseBufferProxiesAreMadeAndDeletedOnTheRealDevice)
{
    ThreadedGPUSkinPoseBuffer* proxy = ThreadedGPUSkinPoseBuffer::Create();
    ASSERT_TRUE(proxy->WriteCreate(*m_Stream));
    EXPECT_FALSE(Execute());
    EXPECT_NE(proxy->realPoseBuffer, nullptr);
    EXPECT_EQ(m_Real->livePoseBuffers, 1);
    // From here on the test looks at the device's count and no longer at the proxy, whose deletion
    // this command carries out.
    ASSERT_TRUE(proxy->WriteDelete(*m_Stream));
    EXPECT_FALSE(Execute());
    EXPECT_EQ(m_Real->livePoseBuffers, 0);
}

TEST_F(WorkerProxyTest, DynamicChunksKeepTheStreamInStepWhateverBecomesOfThem)
{
    VertexChannelLayout layout = {};
    layout.channels[0] = ChannelInfo{0, 0, kChannelFormatFloat, 2};
    ThreadedVertexDeclaration declaration(layout);
    struct Case
    {
        const char* name;
        uint32_t vertices;
        uint32_t indices;
        bool valid;
        uint32_t ranges;
        bool drawn;
    };
    // With 0 ranges the whole chunk is drawn, as in the first case. The last two end without a
    // draw for different reasons, an empty chunk and a device that isn't usable, yet their payload
    // must still be read past.
    const Case cases[] = {
        {"indexed, the whole chunk", 4, 6, true, 0, true},
        {"not indexed, one range", 3, 0, true, 1, true},
        {"no vertices", 0, 0, true, 0, false},
        {"invalid device state", 4, 6, false, 0, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Real->validState = c.valid;
        m_Real->draws.clear();
        // The declaration has one channel of two floats, so a vertex takes 8 bytes: 4 vertices
        // make 32 bytes. The highest index below is 3, which just fits the four vertices of the
        // indexed cases.
        const std::vector<uint8_t> vertices = Pattern(c.vertices * 8u, 3);
        const uint16_t indices[6] = {0, 1, 2, 2, 1, 3};
        struct
        {
            uint32_t stride, vertexCount, indexCount;
            int32_t topology;
            DynamicVBOChunkHandle chunk;
        } release = {8, c.vertices, c.indices, kPrimitiveTriangles, DynamicVBOChunkHandle()};
        GfxCommandValues releaseValues;
        releaseValues.Record(release).Block(vertices.data(), vertices.size());
        // The index block is left out when indexCount is 0, since the reader goes by the count in
        // the head.
        if (c.indices != 0)
            releaseValues.Block(indices, c.indices * 2u);
        Write(kGfxCmdReleaseDynamicVBOChunk, releaseValues);
        struct
        {
            uint32_t needed, present;
            const void* declaration;
            DynamicVBOChunkHandle chunk;
            uint32_t rangeCount;
        } draw = {1, 1, &declaration, DynamicVBOChunkHandle(), c.ranges};
        const DynamicVBODrawRange range = {8, 0, 3, 0, 0};
        Write(kGfxCmdDrawDynamicVBOChunk, GfxCommandValues().Record(draw).Block(&range, c.ranges * sizeof(range)));
        // This command has nothing to do with chunks. It is recognised and performed only if both
        // chunk commands before it, drawn or not, used up exactly their own bytes.
        Write(kGfxCmdSetWireframe, GfxCommandValues().Flag(true));
        const size_t wireframes = m_Real->Calls(26).size();
        for (int i = 0; i < 3; ++i)
            EXPECT_FALSE(Execute());
        EXPECT_EQ(m_Real->Calls(26).size(), wireframes + 1);
        EXPECT_EQ(m_Worker.GetLastCommand(), kGfxCmdSetWireframe);
        // Fatal, because the code below takes the first draw of the list.
        ASSERT_EQ(m_Real->draws.size(), c.drawn ? 1u : 0u);
        if (!c.drawn)
            continue;
        const HostBufferDevice::Draw& made = m_Real->draws[0];
        // The chunk's vertices may lie anywhere in the real buffer, so the comparison starts at
        // baseVertex times the stride of 8. It covers 24 bytes, the first three vertices, which
        // both drawn cases have.
        EXPECT_EQ(
            std::vector<uint8_t>(HostBufferDevice::Bytes(made.stream.buffer) + made.ranges[0].baseVertex * 8u,
                                 HostBufferDevice::Bytes(made.stream.buffer) + made.ranges[0].baseVertex * 8u + 24),
            std::vector<uint8_t>(vertices.begin(), vertices.begin() + 24));
        if (c.indices != 0)
        {
            EXPECT_EQ(HostBufferDevice::RangeIndices(made), std::vector<uint16_t>(indices, indices + 6));
        }
    }
}

// A threaded client made by CreateGfxDevice, the worker on its render thread.
class ThreadedWorkerTest : public GfxDeviceClientFixture
{
protected:
    ThreadedWorkerTest() : GfxDeviceClientFixture(&MakeWorkerRealDevice) {}
    void TearDown() override
    {
        GfxDeviceClientFixture::TearDown();
        s_WorkerReal = nullptr;
    }
    GfxDeviceClient& Make(uint32_t flags = kGfxCreateThreaded) { return *CreateClient(flags); }
    void ExpectScriptThroughWorker(void (*script)(GfxDevice& device, const void* identity),
                                   uint32_t flags = kGfxCreateThreaded);
};

// The client tests' script, then more of the calls the worker performs, made on any device.
void RunWorkerScript(GfxDevice& device, const void* callbackIdentity)
{
    RunScript(device, callbackIdentity);
    const RectInt eyes[2] = {{0, 0, 10, 10}, {10, 0, 10, 10}};
    const uint64_t samplers[1] = {0x1234};
    GfxTextureParams params;
    DepthStateDesc depth = {};
    depth.depthWrite = 1;
    device.BeginFrame();
    // The state passed on is the one this same device returned. With a client that is the client's
    // own record, so the call also tests its translation to the real state.
    device.SetDepthState(device.CreateDepthState(depth));
    device.SetStencilState(nullptr, 5);
    device.SetStereoScissorRects(eyes);
    device.SetSamplers(1, 1, samplers);
    device.BeginImmediate(kPrimitiveTriangles, 1);
    device.SetImmediateColor(1.0f, 0.5f, 0.25f, 1.0f);
    device.SetImmediateTexCoord(1, 0.5f, 0.25f, 0.0f);
    device.AddImmediateVertex(1.0f, 2.0f, 3.0f);
    device.EndImmediate();
    device.SetOtherDebugName(&params, "params");
    device.ResetFrameStats();
    device.BeginFrameStats();
    device.EndFrameStats();
    device.EndFrame();
    device.PresentToScreen();
    // The argument 3 keeps this call a present with an argument. The plain present above may be
    // recorded under either slot, which Performed evens out before the comparison.
    device.PresentFrameWithArgument(3);
}

// The calls of a log without the hand-overs; a present with the default argument is the
// device's present to the screen, which is what the render thread calls for it.
std::vector<GfxCallRecord> Performed(const GfxCallLog& log)
{
    std::vector<GfxCallRecord> calls;
    for (const GfxCallRecord& record : log.Records())
    {
        if (IsHandOver(record.slot))
            continue;
        calls.push_back(record);
        // The change is made to the copy in calls, and the log itself keeps what was recorded. A
        // present with 3 fails the test for -1 and stays in slot 147 with its argument.
        if (record.slot == 147 && record.arguments.size() == 1 && record.arguments[0].integer == -1)
        {
            calls.back().slot = 146;
            calls.back().name = RecordingGfxDevice::GetSlotName(146);
            calls.back().arguments.clear();
        }
    }
    return calls;
}

void ExpectSameCalls(const GfxCallLog& through, const GfxCallLog& direct)
{
    const std::vector<GfxCallRecord> viaWorker = Performed(through);
    const std::vector<GfxCallRecord> made = Performed(direct);
    std::string viaNames, madeNames;
    for (const GfxCallRecord& record : viaWorker)
        viaNames += std::string(record.name) + " ";
    for (const GfxCallRecord& record : made)
        madeNames += std::string(record.name) + " ";
    // The names are compared fatally and as one text. A missing or extra call is then visible in
    // its surroundings, and the loop below can index both lists because they have the same length.
    ASSERT_EQ(viaNames, madeNames);
    for (size_t i = 0; i < made.size(); ++i)
    {
        SCOPED_TRACE(made[i].name);
        EXPECT_TRUE(SameArguments(viaWorker[i], made[i]));
    }
}

// Runs a script on a recording device directly and through a client of the flags (by default a
// threaded one whose render thread is the worker), and compares what the two real devices were
// asked to do.
void ThreadedWorkerTest::ExpectScriptThroughWorker(void (*script)(GfxDevice& device, const void* identity),
                                                   uint32_t flags)
{
    // Both devices answer the state and compute-program creations with objects of their own.
    static const int s_State = 0;
    static int s_Program = 0;
    const CachedBlendState* blend = reinterpret_cast<const CachedBlendState*>(&s_State);
    ComputeProgram* program = reinterpret_cast<ComputeProgram*>(&s_Program);
    GfxCallLog directLog;
    {
        // The direct device lives in a block of its own, so it is gone before the client makes the
        // other one. Its log stays outside the block for the comparison.
        WorkerRealDevice direct(&directLog);
        direct.SetAnswer(13, blend);
        direct.SetAnswer(211, program);
        script(direct, this);
    }
    GfxDeviceClient& client = Make(flags);
    // The flags must really have given the kind of client asked for, or the comparison would pass
    // without a render thread being involved.
    ASSERT_EQ(client.IsThreaded(), flags == kGfxCreateThreaded);
    s_WorkerReal->SetAnswer(13, blend);
    s_WorkerReal->SetAnswer(211, program);
    // Waits until the render thread has done its start-up work, so that clearing the log neither
    // races with it nor leaves start-up calls in front of those of the script.
    client.FinishRendering();
    m_Log.Clear();
    script(client, this);
    // The quit comes after every command of the script.
    DestroyClient();
    ExpectSameCalls(m_Log, directLog);
}

TEST_F(ThreadedWorkerTest, TheRenderThreadGivesTheRealDeviceTheCallsMadeDirectly)
{
    ExpectScriptThroughWorker(&RunWorkerScript);
}

// An argument for a forwarded slot's parameter: integers 1 and 0 by turns, so that two swapped
// ones differ, and the objects of the device's own making the client translates.
struct ForwardedObjects
{
    const CachedBlendState* blend;
    ComputeProgram* program;
};
// Picks the value by type at compile time, and the order of the branches matters: bool is also an
// integral type, and the two translated object types are pointers too, so they must come before
// the general cases.
template <typename T> T ForwardedArgument(const ForwardedObjects& made, size_t index)
{
    // A bool is true at each position, unlike the other integers: a false could be mistaken for a
    // value that was never passed on.
    if constexpr (std::is_same<T, bool>::value)
        return true;
    else if constexpr (std::is_same<T, float>::value)
        return 0.5f + static_cast<float>(index);
    else if constexpr (std::is_same<T, const CachedBlendState*>::value)
        return made.blend;
    else if constexpr (std::is_same<T, ComputeProgram*>::value)
        return made.program;
    else if constexpr (std::is_pointer<T>::value)
        return nullptr;
    else if constexpr (std::is_integral<T>::value || std::is_enum<T>::value)
        return static_cast<T>(index % 2 == 0 ? 1 : 0);
    else if constexpr (std::is_same<T, Matrix4x4f>::value)
    {
        Matrix4x4f matrix = Matrix4x4f::identity;
        // The position shows in the matrix: as parameter 0 it holds 2 at this place and as
        // parameter 1 it holds 3, so two matrices of one call differ.
        matrix.Get(0, 3) = 2.0f + static_cast<float>(index);
        return matrix;
    }
    else
    {
        // Records: rectangles and upload requests, with bytes of their own.
        T record;
        uint8_t bytes[sizeof(T)];
        // The bytes count up from the position plus one. A record at position 0 starts 1, 2, 3 and
        // one at position 1 starts 2, 3, 4, so both a shifted copy and a swap change what arrives.
        for (size_t i = 0; i < sizeof(T); ++i)
            bytes[i] = static_cast<uint8_t>(i + 1 + index);
        std::memcpy(static_cast<void*>(&record), bytes, sizeof(T));
        return record;
    }
}

// The parameter types are deduced from the member pointer and paired with their positions.
// Decaying them turns a reference to a const record into the plain type that ForwardedArgument can
// build. Slots that return something don't match this signature.
template <typename... P, size_t... I>
void CallForwardedSlot(GfxDevice& device, const ForwardedObjects& made, void (GfxDevice::*slot)(P...),
                       std::index_sequence<I...>)
{
    (device.*slot)(ForwardedArgument<std::decay_t<P>>(made, I)...);
}
template <typename... P>
void CallForwardedSlot(GfxDevice& device, const ForwardedObjects& made, void (GfxDevice::*slot)(P...))
{
    CallForwardedSlot(device, made, slot, std::index_sequence_for<P...>());
}

// Every slot of the forwarded list (GfxCommandTable.h) once, in slot order, on any device.
void RunForwardedScript(GfxDevice& device, const void*)
{
    const BlendStateDesc blend = {};
    const uint8_t code[4] = {1, 2, 3, 4};
    // Both objects are created on the device under test, so a client hands out its own ones here
    // and must translate them in the calls that follow.
    const ForwardedObjects made = {device.CreateBlendState(blend), device.CreateComputeProgram(code, sizeof(code))};
// The slot list calls this macro once per slot. The kind of forwarding is pasted onto the name and
// chooses one of the macros below: None expands to nothing, the other three to a call. A new kind
// needs a macro here too, or the list won't compile.
#define FORWARDED_CALL(slot, name, result, params, args, kind, command)                                                \
    VIREL_GFX_PP_CAT(FORWARDED_CALL_, VIREL_GFX_SLOT_FORWARDING(name, kind))(name)
#define FORWARDED_CALL_None(name)
#define FORWARDED_CALL_Plain(name) CallForwardedSlot(device, made, &GfxDevice::name);
#define FORWARDED_CALL_Base(name) FORWARDED_CALL_Plain(name)
#define FORWARDED_CALL_Kept(name) FORWARDED_CALL_Plain(name)
    VIREL_GFX_DEVICE_SLOTS(FORWARDED_CALL)
#undef FORWARDED_CALL
#undef FORWARDED_CALL_None
#undef FORWARDED_CALL_Plain
#undef FORWARDED_CALL_Base
#undef FORWARDED_CALL_Kept
    device.DestroyComputeProgram(made.program);
}

// A forwarded command written straight from its slot's arguments, and the same arguments as the
// command's items through the table walk: the same bytes.
template <uint32_t Id, auto Slot, size_t... I>
void ExpectForwardedBytesAsWalked(const ForwardedObjects& made, std::index_sequence<I...> sequence)
{
    using Traits = GfxForwarding::SlotTraits<decltype(Slot)>;
    SCOPED_TRACE(Id);
    // The arguments are built once and kept, so both writers see the same values and anything
    // referring to them stays valid until the streams have been compared.
    const std::tuple<typename Traits::template Param<I>...> arguments{
        ForwardedArgument<typename Traits::template Param<I>>(made, I)...};
    ThreadedStreamBuffer* direct = CreateGfxCommandStream(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
    ThreadedStreamBuffer* walked = CreateGfxCommandStream(ThreadedStreamBuffer::kModeGrowable, 0, kMemGfxThread);
    GfxForwarding::WriteDirect<Id, Slot>(*direct, sequence, std::get<I>(arguments)...);
    GfxCommandValues values;
    // The items are put into values first and the callback then writes them through the table.
    // Writing before WriteItems has filled them would produce a command without its payload.
    GfxForwarding::WriteItems<Id, Slot>(
        values, [&] { EXPECT_TRUE(WriteGfxCommand(*walked, Id, values)); }, sequence, std::get<I>(arguments)...);
    // The sizes must agree before the bytes are compared, or memcmp would read past the shorter
    // stream. The comparison covers the id and alignment gaps as well, so both writers must treat
    // those alike.
    ASSERT_EQ(direct->GetCurrentSize(), walked->GetCurrentSize());
    EXPECT_EQ(0, std::memcmp(direct->GetReadBufferData(), walked->GetReadBufferData(), direct->GetCurrentSize()));
    DestroyGfxCommandStream(direct);
    DestroyGfxCommandStream(walked);
}

TEST(GfxForwardedCommandTest, EveryForwardedCommandWrittenStraightHoldsTheBytesTheTableWalkWrites)
{
    // Two elements give two different addresses for the two handles. Only the pointers' bytes are
    // written to the streams, so no real state or program is needed.
    static const int s_Objects[2] = {};
    const ForwardedObjects made = {reinterpret_cast<const CachedBlendState*>(&s_Objects[0]),
                                   reinterpret_cast<ComputeProgram*>(const_cast<int*>(&s_Objects[1]))};
// Works like the list in RunForwardedScript but passes on the command id too, which the byte
// comparison needs as a template argument.
#define FORWARDED_BYTES(slot, name, result, params, args, kind, command)                                               \
    VIREL_GFX_PP_CAT(FORWARDED_BYTES_, VIREL_GFX_SLOT_FORWARDING(name, kind))(name, command)
#define FORWARDED_BYTES_None(name, command)
#define FORWARDED_BYTES_Plain(name, command)                                                                           \
    ExpectForwardedBytesAsWalked<command, &GfxDevice::name>(                                                           \
        made, std::make_index_sequence<GfxForwarding::SlotTraits<decltype(&GfxDevice::name)>::kCount>());
#define FORWARDED_BYTES_Base(name, command) FORWARDED_BYTES_Plain(name, command)
#define FORWARDED_BYTES_Kept(name, command) FORWARDED_BYTES_Plain(name, command)
    VIREL_GFX_DEVICE_SLOTS(FORWARDED_BYTES)
#undef FORWARDED_BYTES
#undef FORWARDED_BYTES_None
#undef FORWARDED_BYTES_Plain
#undef FORWARDED_BYTES_Base
#undef FORWARDED_BYTES_Kept
}

// The generated client members and worker handlers: each forwarded slot reaches the real device
// once with its arguments, through the render thread and without one.
TEST_F(ThreadedWorkerTest, EveryForwardedSlotGivesTheRealDeviceTheCallMadeDirectly)
{
    for (uint32_t flags : {uint32_t(kGfxCreateThreaded), 0u})
    {
        SCOPED_TRACE(flags);
        ExpectScriptThroughWorker(&RunForwardedScript, flags);
        // The helper has normally destroyed the client already. If one of its fatal checks made it
        // return early, the client is still there and must go before the next round creates
        // another.
        DestroyClient();
        m_Log.Clear();
    }
}

TEST_F(ThreadedWorkerTest, TheRenderThreadTakesTheDeviceAtItsStartAndHandsItOverEachWayOnce)
{
    GfxDeviceClient& client = Make();
    ASSERT_TRUE(client.IsThreaded());
    ASSERT_NE(client.GetWorker(), nullptr);
    EXPECT_EQ(client.GetWorker()->GetRealDevicePointer(), s_WorkerReal);
    client.FinishRendering();
    EXPECT_FALSE(IsRealGfxDeviceThread());
    m_Log.Clear();

    // Ownership is counted. The second acquire and the first release change nothing for the
    // device, so the log shows a single hand-over each way and the main thread is still the owner
    // between the two releases.
    client.AcquireThreadOwnership();
    client.AcquireThreadOwnership();
    EXPECT_TRUE(IsRealGfxDeviceThread());
    // While the main thread has the device, calls go straight to it.
    client.SetWireframe(true);
    client.ReleaseThreadOwnership();
    EXPECT_TRUE(IsRealGfxDeviceThread());
    client.ReleaseThreadOwnership();
    EXPECT_FALSE(IsRealGfxDeviceThread());
    client.FinishRendering();
    // The render thread let go (10138), the main thread took it, called, gave it back, and the
    // render thread took it again (10137).
    EXPECT_EQ(Names(m_Log, false), "ReleaseThreadOwnership AcquireThreadOwnership SetWireframe ReleaseThreadOwnership "
                                   "AcquireThreadOwnership FinishRendering ");
}

TEST_F(ThreadedWorkerTest, WithoutAStandInTheThreadedFlagRunsTheWorkerWhichDestroysTheRealDevice)
{
    GfxDeviceClient& client = Make();
    EXPECT_TRUE(client.IsThreaded());
    EXPECT_NE(client.GetWorker(), nullptr);
    DestroyClient();
    // The worker destroyed the real device with itself, on this thread.
    EXPECT_FALSE(IsRealGfxDevicePresent());
    // The log belongs to the fixture and outlives the device, so the destruction can still be read
    // from it. s_WorkerReal now points to a destroyed object.
    EXPECT_EQ(m_Log.Last().slot, 0);
}

TEST_F(ThreadedWorkerTest, GpuProgramsAskedForOnAnyThreadAreMadeByTheRenderThread)
{
    GfxDeviceClient& client = Make();
    static const int s_Program = 0;
    GpuProgram* const made = reinterpret_cast<GpuProgram*>(const_cast<int*>(&s_Program));
    // The answer is set before the first request is made, so whichever thread asks gets this one
    // program.
    s_WorkerReal->SetAnswer(61, made);
    client.FinishRendering();
    GpuProgramCreationOutput output;
    // The main thread announces its request in the stream; the others' requests are served
    // when the render thread wakes.
    EXPECT_EQ(client.CreateGpuProgram(3, core::string("main thread"), output), made);
    for (GpuProgram* result : CreateGpuProgramsOnOtherThreads(client, 3))
        EXPECT_EQ(result, made);
    client.FinishRendering();
    // One request from the main thread and three from the others. Four calls show that none was
    // served twice, and the empty queue below that none was left behind.
    EXPECT_EQ(m_Log.Count(61), 4);
    EXPECT_EQ(client.GetWorkerLink()->PopRequest(), nullptr);
}

TEST_F(ThreadedWorkerTest, FencesArePassedByTheRenderThreadAndWaitedFor)
{
    GfxDeviceClient& client = Make();
    // Numbering starts at 1, since 0 is never a fence. The three inserts return 1, 2 and 3.
    EXPECT_EQ(client.GetNextCPUFence(), 1u);
    uint32_t fence = 0;
    for (int i = 0; i < 3; ++i)
        fence = client.InsertCPUFence();
    EXPECT_EQ(fence, 3u);
    client.WaitOnCPUFence(fence);
    EXPECT_FALSE(IsCPUFenceAfter(fence, client.GetWorker()->GetPassedFence()));
    // Presents keep the main thread one ahead: every begin waits for the present before it.
    for (int frame = 0; frame < 20; ++frame)
    {
        client.BeginFrame();
        client.EndFrame();
        client.PresentToScreen();
    }
    client.FinishRendering();
    EXPECT_EQ(m_Log.Count(146), 20);
}

TEST_F(ThreadedWorkerTest, TheRenderThreadsFrameTimeLeavesOutItsSleepOnTheStream)
{
    GfxDeviceClient& client = Make();
    client.FinishRendering();
    // The main thread waits 200 ms in either case: asleep while the render thread sleeps on the
    // empty stream, or waiting for a finish the device takes that long for.
    for (bool busy : {false, true})
    {
        SCOPED_TRACE(busy);
        client.BeginFrameStats();
        if (busy)
        {
            // The delay is set just for this one finish and taken back after it. Otherwise the
            // finish further down, which fetches the statistics, would sleep for 200 ms as well.
            s_WorkerReal->finishMilliseconds = 200;
            client.FinishRendering();
            s_WorkerReal->finishMilliseconds = 0;
        }
        else
        {
            // The flush hands the start of the statistics to the render thread before the sleep.
            // Left unsent, the render thread wouldn't begin its measurement until the 200 ms were
            // over, and the test would show nothing.
            client.Flush();
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        client.EndFrameStats();
        // The first copies the last snapshot and asks for a fresh one, the second copies it.
        client.SynchronizeFrameStats();
        // Makes sure the render thread has answered the request of the first call. Without this
        // wait the second call could copy the old snapshot again.
        client.FinishRendering();
        client.SynchronizeFrameStats();
        const float renderThreadTime = client.GetFrameStats().m_RenderThreadTime;
        // The times are in seconds. 200 ms of work should give about 0.2, with a little room for
        // the timer, while 200 ms asleep on the stream should leave a time well under half of
        // that.
        if (busy)
            EXPECT_GE(renderThreadTime, 0.19f);
        else
            EXPECT_LT(renderThreadTime, 0.1f);
    }
}

TEST_F(ThreadedWorkerTest, DestroyingTheClientWithCommandsQueuedLeavesNothingBehind)
{
    // The factory must be in place before the client is made, because the real device is created
    // with it. The proxy device has real buffers, which the commands below need.
    SetRealGfxDeviceFactory(&MakeProxyRealDevice);
    GfxDeviceClient& client = Make();
    const std::vector<uint8_t> initial = Pattern(5000, 3);
    GfxBuffer* kept = client.CreateBuffer(VertexBufferDesc(5000, 4), initial.data(), 0);
    GfxBuffer* deleted = client.CreateBuffer(VertexBufferDesc(64, 4), nullptr, 0);
    client.UpdateBuffer(kept, initial.data(), 0);
    // The pointer may be null, and then there is nothing to end. Otherwise the 64 bytes are filled
    // before the end of the write announces them, which is the whole size of this buffer.
    if (void* bytes = client.BeginBufferWrite(deleted, 0, 0))
    {
        std::memset(bytes, 7, 64);
        client.EndBufferWrite(deleted, 64);
    }
    client.DeleteBuffer(deleted);
    client.DeleteGPUSkinPoseBuffer(client.CreateGPUSkinPoseBuffer());
    GPUSkinPoseBuffer* pose = client.CreateGPUSkinPoseBuffer();
    Matrix4x4f matrix = Matrix4x4f::identity;
    // A thousand commands ahead of the last deletes, so that a good part of the work may still be
    // queued when the client is destroyed.
    for (int i = 0; i < 1000; ++i)
        client.SetWorldMatrix(matrix);
    client.DeleteBuffer(kept);
    client.DeleteGPUSkinPoseBuffer(pose);
    // Nothing waited for the render thread yet: the destructor's quit comes after all of it.
    DestroyClient();
    EXPECT_FALSE(IsRealGfxDevicePresent());
}

TEST_F(ThreadedWorkerTest, AnIdTheRenderThreadCannotFrameStopsItWithoutLeavingTheMainThreadWaiting)
{
    GfxDeviceClient& client = Make();
    client.FinishRendering();
    ConsoleCapture console;
    // Gives the message a known last command: SetWireframe is 10112, the number expected below.
    client.SetWireframe(true);
    ThreadedStreamBuffer& live = *client.GetLiveStream();
    // The id is written straight into the live stream past the client's own writers, and the
    // submit makes it visible to the render thread. Its payload size can't be known, so nothing
    // after it could be read in step, and the worker has to stop.
    live.WriteValueType<uint32_t>(10045, 4);
    live.WriteSubmitData();
    // Every wait of the main thread comes back: completion, present and fence.
    client.FinishRendering();
    EXPECT_TRUE(client.GetWorker()->HasStopped());
    EXPECT_TRUE(console.Contains("Gfx command not handled: 10045 (Last command: 10112)"));
    client.PresentToScreen();
    // This begin waits for the present before it, and so does the second one. With the worker
    // stopped, no command will signal that present any more, so the wait must be let go in another
    // way.
    client.BeginFrame();
    client.PresentToScreen();
    client.BeginFrame();
    client.WaitOnCPUFence(client.InsertCPUFence());
    m_Log.Clear();
    // More than a ring's worth written afterwards is drained, never executed.
    Matrix4x4f matrix = Matrix4x4f::identity;
    // A matrix is 64 bytes, so this writes 12.8 million bytes besides the ids. If the stopped
    // render thread didn't keep emptying the ring, the main thread would wait for space for ever.
    for (int i = 0; i < 200000; ++i)
        client.SetWorldMatrix(matrix);
    client.FinishRendering();
    DestroyClient();
    // Only the device going back to the main thread for its destruction.
    EXPECT_EQ(Names(m_Log, false), "ReleaseThreadOwnership AcquireThreadOwnership ~GfxDevice ");
}
} // namespace
