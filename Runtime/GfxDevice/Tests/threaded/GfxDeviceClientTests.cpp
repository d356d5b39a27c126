/*
 * Checks GfxDeviceClient from both ends: the calls a test makes on the main thread, and what
 * arrives behind the client, either as calls logged by the real device or as commands read back
 * from the live stream. GfxDeviceClientTest goes through CreateGfxDevice, with ReadLiveStream
 * playing the render thread over a recording device. ThreadedClientTest builds the client by hand
 * over ProxyTestDevice, and a ProxyStreamReader executes the commands on it. In both, destroying a
 * threaded client queues the quit command that ends the reader, so a test destroys the client
 * before it looks at the commands read. ReadLiveStream and its sleep callback find their test
 * through file-level pointers, which therefore have to be set before a client starts.
 */
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/GeometryJobs.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceCallScript.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/Tests/threaded/GfxDeviceClientTestFixture.h"
#include "Runtime/GfxDevice/Tests/threaded/ProxyStreamReader.h"
#include "Runtime/GfxDevice/Tests/threaded/ThreadedProxyTestDevice.h"
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"
#include "Runtime/GfxDevice/threaded/ThreadedDisplayList.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>
#include <string>
#include <vector>

namespace
{
// The recording device as the real device behind a client: the log outlives it.
RecordingGfxDevice* s_LastReal = nullptr;

// The factory the fixture installs. The device it returns logs into the running test's log, and
// s_LastReal keeps an unowned pointer to it, replaced at the next creation, so that a test can set
// answers on the device hidden behind its client.
GfxDevice* MakeRecordingDevice(int rendererType, bool)
{
    // Renderer 0 is this factory's way to fail; the test of a device that cannot be made asks for
    // it.
    if (rendererType == 0)
        return nullptr;
    // TestLog() is read here, once, so a device has to be made between the fixture's SetUp and
    // TearDown to have a log.
    s_LastReal = VIREL_NEW(RecordingGfxDevice, kMemGfxDevice)(GfxDeviceClientFixture::TestLog());
    return s_LastReal;
}

// What the render thread would read: every command id in order, the payloads through the
// generated readers. Signals the waits the table marks and stops at the quit command; a few
// commands are executed so the client's records get their real objects.
struct StreamReader
{
    // Guards the two vectors, which the reader thread appends to while the test may be asking for
    // Ids(). The tests touch the vectors without it only when no client, and so no reader, is
    // running.
    std::mutex mutex;
    // Every id read, including one whose payload could not be read; that one is then the last.
    std::vector<uint32_t> ids;
    // Owned copies, made only while keepPayloads is set. An id and its payload are pushed under
    // one lock, so payloads[i] belongs to ids[i] provided the flag was set before the first
    // command and neither vector was cleared alone.
    std::vector<GfxCommandValues*> payloads;
    // Atomic because the test sets it without taking the mutex that the reader thread holds when
    // it looks.
    std::atomic<bool> keepPayloads{false};

    ~StreamReader()
    {
        for (GfxCommandValues* values : payloads)
            delete values;
    }
    std::vector<uint32_t> Ids()
    {
        // The copy is made under the lock, so the caller can walk the result while the reader goes
        // on appending.
        std::lock_guard<std::mutex> lock(mutex);
        return ids;
    }
};
// The worker entry receives only the client, so the fixture's reader is reached through this
// pointer. It has to stay set until the client is destroyed.
StreamReader* s_Reader = nullptr;
// The same for the sleep callback, whose only parameter is a bool. ReadLiveStream sets it before
// installing the callback.
GfxDeviceClient* s_ReadClient = nullptr;

// GPU programs asked for on other threads are served whenever the reader waits for commands.
void ServeRequestsAroundSleep(bool)
{
    // Serving a request takes a real device to make the program on. While the client has none, the
    // requests are left for a later wait.
    if (s_ReadClient->GetRealDevice() != nullptr)
        s_ReadClient->GetWorkerLink()->ServeRequests(*s_ReadClient->GetRealDevice());
}

void ReadLiveStream(GfxDeviceClient& client)
{
    ThreadedStreamBuffer& stream = *client.GetLiveStream();
    GfxWorkerLink& link = *client.GetWorkerLink();
    s_ReadClient = &client;
    // Installed before the first read, since the reader may find the stream empty and sleep at
    // once. Requests from threads other than the client's own are not announced in the stream, so
    // without this callback they could wait forever.
    stream.SetReaderSleepNotification(&ServeRequestsAroundSleep);
    // The render thread owns the real device whenever the main thread has not taken it.
    SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
    GfxCommandReader reader(stream);
    // One set of values serves the whole loop and is filled anew by each ReadPayload, which is why
    // stored payloads have to be copies.
    GfxCommandValues values(kMemGfxThread);
    for (;;)
    {
        const uint32_t id = reader.ReadId();
        // Read even when nobody keeps the payload: the reader has to step over it to reach the
        // next id.
        const bool read = reader.ReadPayload(id, values);
        {
            // The block ends before the signals below, so a main thread woken by one of them can
            // call Ids() and already finds this command in it.
            std::lock_guard<std::mutex> lock(s_Reader->mutex);
            s_Reader->ids.push_back(id);
            if (s_Reader->keepPayloads)
            {
                // A deep copy. Records are copied byte for byte into blocks the copy owns, while
                // the other kinds are carried over as a scalar with their kind.
                GfxCommandValues* copy = new GfxCommandValues(kMemGfxThread);
                for (size_t i = 0; i < values.Count(); ++i)
                {
                    const GfxCommandValue& value = values[i];
                    if (value.kind == kGfxItemRec)
                        std::memcpy(copy->AddOwnedBlock(kGfxItemRec, value.size), value.data, value.size);
                    else
                        copy->AddScalarOfKind(value.kind, value.scalar);
                }
                copy->Finish();
                s_Reader->payloads.push_back(copy);
            }
        }
        // After a payload that could not be read, the start of the next command is unknown, so the
        // loop gives up. The id was stored above and shows where it stopped.
        if (!read)
            break;
        // Hands the bytes read back to the writer. The live stream is a ring of fixed size, so a
        // main thread that records more than fits depends on this to go on.
        stream.ReadReleaseData();
        // The client's own thread announces its request with this command and then needs the
        // result, so it is served here without waiting for the stream to run dry.
        if (id == kGfxCmdCreateGpuProgram && client.GetRealDevice() != nullptr)
            link.ServeRequests(*client.GetRealDevice());
        if (id == kGfxCmdInsertCPUFence)
        {
            // The count goes up before the signal, so that a main thread woken by the fence finds
            // the new value when it compares.
            link.passedFence.fetch_add(1);
            link.fence.Signal();
        }
        // Bit 0 of the record's first byte says whether the client asked for a signal. Signalling
        // the other presents too would leave a surplus signal, and a later frame would no longer
        // wait for its present.
        if (id == kGfxCmdPresentFrameWithArgument && (*static_cast<const uint8_t*>(values[0].data) & 1) != 0)
            link.present.Signal();
        // The main thread has finished with the real device, so ownership comes back to this
        // thread, as it was before the loop.
        if (id == kGfxCmdReleaseThreadOwnership)
            SetRealGfxDeviceThreadOwnership(CurrentThread::GetID());
        const GfxCommandInfo* info = FindGfxCommand(id);
        // The main thread blocks after recording a command with this mark, and one signal has to
        // answer each. It comes after the command's own effects above, so the main thread
        // continues with those in place.
        if ((info->marks & kGfxCmdWait) != 0)
            link.completion.Signal();
        // Tested last, so the quit command is stored like the others and gets its signal if the
        // table marks it as waited for.
        if (id == kGfxCmdQuitWorker)
            break;
    }
}

// Fixture for clients made the way the engine makes them, by CreateGfxDevice, with a real device
// that only logs. Threaded clients get ReadLiveStream as their render thread.
class GfxDeviceClientTest : public GfxDeviceClientFixture
{
protected:
    GfxDeviceClientTest() : GfxDeviceClientFixture(&MakeRecordingDevice, &ReadLiveStream) {}
    void SetUp() override
    {
        // Set before the base installs the worker entry, so no render thread can start without a
        // reader to store into.
        s_Reader = &m_Reader;
        GfxDeviceClientFixture::SetUp();
    }
    void TearDown() override
    {
        // The base destroys the client first, and until its quit command is read the render thread
        // still stores through s_Reader. Clearing the pointers before this call would pull them
        // from under it.
        GfxDeviceClientFixture::TearDown();
        s_Reader = nullptr;
        s_LastReal = nullptr;
    }

    // Makes a client and then empties the log, so that counts in a test start after the calls the
    // creation itself makes on the real device.
    GfxDeviceClient& MakeClient(uint32_t flags)
    {
        GfxDeviceClient* client = CreateClient(flags);
        m_Log.Clear();
        return *client;
    }

    // Destroyed before the base class's members, so the client must be gone by the end of
    // TearDown. Some tests also use its address as a made-up object pointer.
    StreamReader m_Reader;
};

// Runs the four combinations of the two flags. The device returned tells whether a client stands
// in front, and the ids read in the threaded case show how creation borrows the real device for
// the main thread.
TEST_F(GfxDeviceClientTest, CreationFlagsChooseTheRealDeviceAloneOrTheClientInEitherMode)
{
    struct Case
    {
        uint32_t flags;
        // Whether the returned device is expected to be a GfxDeviceClient rather than the real
        // device.
        bool client;
        bool threaded;
    };
    // The second row fixes the precedence: kGfxCreateRealDeviceOnly wins over kGfxCreateThreaded,
    // so no client is made.
    const Case cases[] = {
        {kGfxCreateRealDeviceOnly, false, false},
        {kGfxCreateRealDeviceOnly | kGfxCreateThreaded, false, false},
        {0, true, false},
        {kGfxCreateThreaded, true, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.flags);
        m_Log.Clear();
        // Made before the device, because the line it looks for is printed during creation.
        ConsoleCapture console;
        GfxDevice* device = CreateGfxDevice(kGfxRendererOpenGLES3x, c.flags);
        ASSERT_NE(device, nullptr);
        // With or without a client in front, the global real device is the one the factory made
        // last.
        EXPECT_EQ(&GetRealGfxDevice(), s_LastReal);
        GfxDeviceClient* client = dynamic_cast<GfxDeviceClient*>(device);
        EXPECT_EQ(client != nullptr, c.client);
        // Ownership follows the client and not the thread: with flags 0 there is no render thread,
        // yet the real device still counts as the worker's.
        EXPECT_EQ(IsRealGfxDeviceOwnedByWorker(), c.client);
        if (client != nullptr)
        {
            EXPECT_EQ(client->IsThreaded(), c.threaded);
            EXPECT_EQ(client->IsSerializing(), c.threaded);
            // Only a threaded client has a live stream. The recording stream below exists in both
            // modes, which is what lets a client without a render thread record display lists.
            EXPECT_EQ(client->GetLiveStream() != nullptr, c.threaded);
            EXPECT_NE(client->GetRecordingStream(), nullptr);
            EXPECT_EQ(client->GetRealDevice(), s_LastReal);
            EXPECT_EQ(client->GetRenderer(), s_LastReal->GetRenderer());
            EXPECT_TRUE(console.Contains(c.threaded ? "creating device client; threaded=1"
                                                    : "creating device client; threaded=0"));
            // The main thread had the device for the threadable hook, then gave it back.
            EXPECT_EQ(m_Log.Count(250), 1);
        }
        VIREL_DELETE(device, kMemGfxDevice);
        // Leaves no real device registered for the next case to find.
        SetRealGfxDevice(nullptr);
        if (c.threaded)
        {
            const std::vector<uint32_t> ids = m_Reader.Ids();
            // The first, second and last ids are looked at separately, so at least three are
            // needed: the main thread acquires, releases, and destroying the device quits.
            ASSERT_GE(ids.size(), 3u);
            EXPECT_EQ(ids.front(), kGfxCmdAcquireThreadOwnership);
            EXPECT_EQ(ids[1], kGfxCmdReleaseThreadOwnership);
            EXPECT_EQ(ids.back(), kGfxCmdQuitWorker);
        }
        // The render thread has quit by now, so no lock is needed. The next threaded case then
        // starts with its own acquire command at the front.
        m_Reader.ids.clear();
    }
}

// Renderer 0 makes the factory return null under each of the flag values. Creation has to report
// that as null and leave neither a registered real device nor a worker's ownership behind.
TEST_F(GfxDeviceClientTest, ARealDeviceThatCannotBeMadeGivesNoDeviceAndNoClient)
{
    for (uint32_t flags :
         {0u, static_cast<uint32_t>(kGfxCreateThreaded), static_cast<uint32_t>(kGfxCreateRealDeviceOnly)})
    {
        EXPECT_EQ(CreateGfxDevice(0, flags), nullptr);
        EXPECT_FALSE(IsRealGfxDeviceOwnedByWorker());
        EXPECT_FALSE(IsRealGfxDevicePresent());
    }
}

TEST_F(GfxDeviceClientTest, WithoutARenderThreadToReadItTheThreadedFlagIsDropped)
{
    // A secondary client has no worker; without a stand-in nothing would read its commands.
    GfxDeviceClient::SetWorkerEntry(nullptr);
    ConsoleCapture console;
    // The request still yields a client, only one that calls the real device directly; the console
    // line is the caller's one hint.
    GfxDeviceClient& client = MakeClient(kGfxCreateThreaded | kGfxCreateSecondary);
    EXPECT_FALSE(client.IsThreaded());
    EXPECT_TRUE(console.Contains("no render thread is available"));
}

// Both modes have to hand out one record per distinct descriptor. Without a render thread the
// proof is the real device's log, and with one it is the number of create commands in the stream.
TEST_F(GfxDeviceClientTest, StateObjectsAreKeyedByTheirDescriptorBytes)
{
    for (uint32_t flags : {0u, static_cast<uint32_t>(kGfxCreateThreaded)})
    {
        SCOPED_TRACE(flags);
        m_Reader.ids.clear();
        GfxDeviceClient& client = MakeClient(flags);
        BlendStateDesc blend = {};
        blend.renderTargets[0].writeMask = 15;
        BlendStateDesc other = blend;
        other.alphaToMask = 1;
        RasterStateDesc raster = {};
        raster.cullMode = 2;
        // Must end up with the same field values as raster, whose unnamed fields are zero. The
        // fill leaves 0xAB in each byte not set afterwards, so a field added to RasterStateDesc
        // has to be set here as well, or the two would rightly get different records.
        RasterStateDesc rasterCopy = {};
        std::memset(&rasterCopy, 0xAB, sizeof(rasterCopy)); // different padding, same fields
        rasterCopy.cullMode = 2;
        rasterCopy.depthBias = 0;
        rasterCopy.slopeScaledDepthBias = 0.0f;
        rasterCopy.depthClip = 0;

        const CachedBlendState* first = client.CreateBlendState(blend);
        // An equal descriptor returns the same pointer, so callers can compare states by address.
        EXPECT_EQ(client.CreateBlendState(blend), first);
        EXPECT_NE(client.CreateBlendState(other), first);
        const CachedRasterState* rasterState = client.CreateRasterState(raster);
        EXPECT_EQ(client.CreateRasterState(rasterCopy), rasterState);
        // Three blend creations gave two records, for blend and other; the two raster creations
        // share one.
        EXPECT_EQ(client.GetStateRecordCount(0), 2u);
        EXPECT_EQ(client.GetStateRecordCount(3), 1u);
        // The record keeps the caller's descriptor byte for byte.
        EXPECT_EQ(std::memcmp(&GetClientStateRecord(first)->desc, &blend, sizeof(blend)), 0);
        if (flags == 0)
        {
            // Created at once on the real device, once per distinct descriptor.
            EXPECT_EQ(m_Log.Count(13), 2);
            EXPECT_EQ(m_Log.Count(16), 1);
        }
        // Ends the reader first, so that the ids counted below are complete in the threaded pass.
        DestroyClient();
        if (flags != 0)
        {
            // A repeated creation must send nothing: three blend calls leave two commands, and two
            // raster calls leave one.
            int blendCreates = 0;
            int rasterCreates = 0;
            for (uint32_t id : m_Reader.Ids())
            {
                blendCreates += id == kGfxCmdCreateBlendState ? 1 : 0;
                rasterCreates += id == kGfxCmdCreateRasterState ? 1 : 0;
            }
            EXPECT_EQ(blendCreates, 2);
            EXPECT_EQ(rasterCreates, 1);
        }
    }
}

// Runs one script twice, first straight on a recording device and then through a client without a
// render thread, and compares the two logs call by call. A call that the client adds, drops,
// reorders or changes shows up as a difference.
TEST_F(GfxDeviceClientTest, TheNotThreadedClientGivesTheRealDeviceTheCallsMadeDirectly)
{
    const CachedBlendState* fakeState = reinterpret_cast<const CachedBlendState*>(&m_Reader);
    GfxCallLog directLog;
    {
        RecordingGfxDevice direct(&directLog);
        // Both recording devices answer with the same made-up address. A state object the script
        // passes on then looks alike in both logs, provided the client turns its own record back
        // into the real object.
        direct.SetAnswer(13, fakeState);
        RunScript(direct, this);
    }
    GfxDeviceClient& client = MakeClient(0);
    // Has to follow MakeClient, since only then does s_LastReal name the device behind this
    // client.
    s_LastReal->SetAnswer(13, fakeState);
    RunScript(client, this);
    // Destroyed before the comparison, so calls made while the client goes away would count as
    // differences too.
    DestroyClient();

    // Beside the calls, the client asks the real device two pure questions: its resource
    // generation at each frame start, and the device form of a projection matrix.
    std::vector<const GfxCallRecord*> viaClient;
    for (const GfxCallRecord& record : m_Log.Records())
        if (record.slot != 231 && record.slot != 47)
            viaClient.push_back(&record);
    std::string direct, through;
    for (const GfxCallRecord& record : directLog.Records())
        direct += std::string(record.name) + " ";
    for (const GfxCallRecord* record : viaClient)
        through += std::string(record->name) + " ";
    // Stops the test on a mismatch, because the loop below uses positions in directLog to index
    // viaClient.
    ASSERT_EQ(through, direct);
    for (size_t i = 0; i < directLog.Size(); ++i)
    {
        SCOPED_TRACE(directLog[i].name);
        EXPECT_EQ(viaClient[i]->slot, directLog[i].slot);
        EXPECT_TRUE(SameArguments(*viaClient[i], directLog[i]));
    }
}

// A threaded client in front of the proxies' test device, its live stream read by the proxies'
// reader on a second thread; destroying the client quits the reader.
class ThreadedClientTest : public ::testing::Test
{
protected:
    // The default ring is small so that tests reach its limits easily. The real device is set
    // before the reader starts, and the reader gets the client's completion signal to answer the
    // commands the main thread waits on.
    void Start(uint32_t ringSize = 8192)
    {
        m_Client = VIREL_NEW(GfxDeviceClient, kMemGfxDevice)(kMemGfxDevice, kGfxCreateThreaded, ringSize);
        m_Client->SetRealDevice(&m_Real);
        m_Reader.reset(
            new ProxyStreamReader(*m_Client->GetLiveStream(), m_Real, &m_Client->GetWorkerLink()->completion));
    }
    // Destroys the client (the reader executes what is queued and quits), then joins.
    void Finish()
    {
        // Deleting comes before joining: the quit command is sent by the client's destruction, and
        // a join before it would wait for a reader that never ends.
        if (m_Client != nullptr)
            VIREL_DELETE(m_Client, kMemGfxDevice);
        // Cleared because TearDown calls Finish again after the tests that call it themselves. The
        // reader object is kept for the checks that follow, so its Join can be called twice.
        m_Client = nullptr;
        if (m_Reader)
            m_Reader->Join();
    }
    // Also ends the reader thread when a failed ASSERT leaves a test early.
    void TearDown() override { Finish(); }

    GfxDeviceTestScope m_Scope;
    // Declared before the reader, so it is destroyed after it: the reader thread executes commands
    // on this device.
    ProxyTestDevice m_Real;
    GfxDeviceClient* m_Client = nullptr;
    std::unique_ptr<ProxyStreamReader> m_Reader;
};

// In a threaded client a buffer write fills staging memory on the main thread, and the bytes are
// sent when the write ends. Two writes are made here and just one may appear in the stream.
TEST_F(ThreadedClientTest, BufferWritesGoThroughStagingMemoryAndEmptyWritesSendNothing)
{
    Start();
    const std::vector<uint8_t> initial(64, 7);
    GfxBuffer* buffer = m_Client->CreateBuffer(VertexBufferDesc(64, 4), initial.data(), 0);
    ASSERT_NE(buffer, nullptr);
    // The client links its live buffers into a list; with one buffer made, the list head's next is
    // that buffer.
    EXPECT_EQ(m_Client->GetBufferList().next, buffer);
    ThreadedBuffer* proxy = static_cast<ThreadedBuffer*>(buffer);

    // Offset and size 0: staging memory of the whole buffer.
    uint8_t* whole = static_cast<uint8_t*>(m_Client->BeginBufferWrite(buffer, 0, 0));
    ASSERT_NE(whole, nullptr);
    EXPECT_EQ(proxy->stagingSize, 64u);
    // The staging memory is aligned to 32 bytes, which callers may count on when they fill it.
    EXPECT_EQ(reinterpret_cast<uintptr_t>(whole) % 32, 0u);
    std::memset(whole, 3, 64);
    // All 64 bytes were filled, but the write ends with 16, so only the first 16 may travel. The
    // reader's copy of the payload is checked for exactly that below.
    m_Client->EndBufferWrite(buffer, 16);
    EXPECT_EQ(proxy->stagingData, nullptr);

    // A write of 0 bytes records nothing and frees its staging memory.
    ASSERT_NE(m_Client->BeginBufferWrite(buffer, 8, 8), nullptr);
    EXPECT_EQ(proxy->stagingSize, 8u);
    m_Client->EndBufferWrite(buffer, 0);
    EXPECT_EQ(proxy->stagingData, nullptr);

    m_Client->DeleteBuffer(buffer);
    // The proxy leaves the list at once on the main thread, without waiting for the render thread
    // to execute the delete.
    EXPECT_FALSE(m_Client->GetBufferList().IsInList());
    Finish();

    const std::vector<ProxyStreamReader::Command> writes = m_Reader->CommandsWithId(kGfxCmdEndBufferWrite);
    ASSERT_EQ(writes.size(), 1u);
    EXPECT_EQ(writes[0].items[1].bytes, std::vector<uint8_t>(16, 3));
    EXPECT_EQ(m_Reader->CommandsWithId(kGfxCmdCreateBuffer).size(), 1u);
    EXPECT_EQ(m_Reader->CommandsWithId(kGfxCmdDeleteBuffer).size(), 1u);
    EXPECT_EQ(m_Real.liveBuffers, 0);
}

// The counterpart without a render thread: the real buffer exists as soon as CreateBuffer returns,
// with its contents.
TEST_F(ThreadedClientTest, WithoutARenderThreadBuffersAreMadeAtOnceAndWrittenOnTheRealDevice)
{
    GfxDeviceClient* client = VIREL_NEW(GfxDeviceClient, kMemGfxDevice)(kMemGfxDevice, 0, 0);
    client->SetRealDevice(&m_Real);
    const std::vector<uint8_t> initial(32, 5);
    GfxBuffer* buffer = client->CreateBuffer(VertexBufferDesc(32, 4), initial.data(), 0);
    ASSERT_NE(buffer, nullptr);
    GfxBuffer* real = ThreadedBuffer::GetReal(buffer);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(static_cast<TestBuffer*>(real)->contents, initial);
    void* target = client->BeginBufferWrite(buffer, 0, 0);
    EXPECT_NE(target, nullptr);
    // A threaded client drops a write of 0 bytes, but here the real device has already begun the
    // write, so the end has to be passed on too. One call of each is expected.
    client->EndBufferWrite(buffer, 0);
    EXPECT_EQ(m_Real.Calls(69).size(), 1u);
    EXPECT_EQ(m_Real.Calls(70).size(), 1u);
    client->DeleteBuffer(buffer);
    EXPECT_EQ(m_Real.liveBuffers, 0);
    // This client is the test's own and not m_Client, so Finish does not see it and it has to be
    // deleted here.
    VIREL_DELETE(client, kMemGfxDevice);
}

TEST_F(ThreadedClientTest, GeometryJobHandlesAreTheClientsAndItsJobsFillTheRealBuffers)
{
    // A scheduler is made only if the process has none, and only one made here is destroyed at the
    // end, so other tests keep theirs.
    const bool ownScheduler =
        GetJobScheduler() == nullptr && CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
    {
        // Without a render thread: the real device's tracker runs the jobs, mapping the proxies
        // through the client, and the handles are checked in the client's pool.
        GfxDeviceClient* client = VIREL_NEW(GfxDeviceClient, kMemGfxDevice)(kMemGfxDevice, 0, 0);
        client->SetRealDevice(&m_Real);
        GfxBuffer* buffer = client->CreateBuffer(VertexBufferDesc(32, 4), nullptr, 0);
        ASSERT_NE(buffer, nullptr);
        // Each job fills its range with its own byte. The target pointer starts empty and its
        // address goes into the instruction, so that it can be filled in with the mapped memory
        // before the job runs. The array has to outlive the syncs.
        ByteFillJob jobs[2] = {{{}, 7}, {{}, 8}};
        const uint32_t first = client->GetGeometryJobHandles().AllocateHandle();
        const uint32_t second = client->GetGeometryJobHandles().AllocateHandle();
        // The two jobs share one buffer: the first gets 16 bytes at offset 0, the second 16 bytes
        // at offset 16. That is why 16 sevens followed by 16 eights are expected afterwards.
        const GeometryJobInstruction instructions[2] = {{first, 0, &jobs[0].target, buffer, 0, 16, nullptr, 0, 0},
                                                        {second, 0, &jobs[1].target, buffer, 16, 16, nullptr, 0, 0}};
        client->ScheduleGeometryJobs(&FillWithByte, instructions, 2);
        client->SyncGeometryJob(first);
        // A sync uses its handle up. The other job's handle stays valid until its own sync or the
        // sync of all.
        EXPECT_FALSE(client->GetGeometryJobHandles().IsValid(first));
        EXPECT_TRUE(client->GetGeometryJobHandles().IsValid(second));
        client->SyncGeometryJob(first); // stale: nothing more is unmapped
        EXPECT_EQ(m_Real.Calls(70).size(), 1u);
        client->SyncAllGeometryJobs();
        EXPECT_FALSE(client->GetGeometryJobHandles().IsValid(second));
        // One from the first sync and one from the sync of all; the stale sync between them added
        // none.
        EXPECT_EQ(m_Real.Calls(70).size(), 2u);
        std::vector<uint8_t> expected(16, 7);
        expected.resize(32, 8);
        EXPECT_EQ(static_cast<TestBuffer*>(ThreadedBuffer::GetReal(buffer))->contents, expected);
        client->DeleteBuffer(buffer);
        VIREL_DELETE(client, kMemGfxDevice);
    }
    {
        // Threaded: an unknown or stale handle records nothing; a known one sends its slot.
        Start();
        const uint32_t handle = m_Client->GetGeometryJobHandles().AllocateHandle();
        const uint32_t other = m_Client->GetGeometryJobHandles().AllocateHandle();
        // A handle that was never handed out. It has to be turned down on the main thread, before
        // anything reaches the stream.
        m_Client->SyncGeometryJob(handle + 0x1000000u);
        // The first of these two syncs sends a command and invalidates the handle; the second
        // finds it stale. One command in total is expected below.
        m_Client->SyncGeometryJob(handle);
        m_Client->SyncGeometryJob(handle);
        m_Client->SyncAllGeometryJobs();
        // The sync of all also ends handles that were allocated but never given to a job.
        EXPECT_FALSE(m_Client->GetGeometryJobHandles().IsValid(other));
        Finish();
        const std::vector<ProxyStreamReader::Command> syncs = m_Reader->CommandsWithId(kGfxCmdSyncGeometryJob);
        ASSERT_EQ(syncs.size(), 1u);
        // The stream carries the slot index alone. Validity is decided in the client's pool on the
        // main thread, so the generation bits need not travel.
        EXPECT_EQ(syncs[0].items[0].scalar, handle & GenerationIndexPool::kIndexMask);
        EXPECT_EQ(m_Reader->CommandsWithId(kGfxCmdSyncAllGeometryJobs).size(), 1u);
    }
    // Both clients are gone by now, so no geometry job can still need the scheduler.
    if (ownScheduler)
        DestroyJobScheduler();
}

// Fills the stream with forty rounds of state, buffer and pose-buffer commands and destroys the
// client straight after. Everything queued must still be executed, in order, with quit as the last
// command.
TEST_F(ThreadedClientTest, DestroyingTheClientWithCommandsQueuedLeavesNothingBehind)
{
    // Buffers larger than half the ring travel streamed, and the main thread waits on the
    // reader while it still records.
    Start(8192);
    std::vector<uint8_t> data(5000, 9);
    BlendStateDesc blend = {};
    for (int i = 0; i < 40; ++i)
    {
        // A different mask in each round makes forty distinct descriptors, so each round really
        // sends a create command.
        blend.renderTargets[0].writeMask = static_cast<uint8_t>(i);
        m_Client->SetBlendState(m_Client->CreateBlendState(blend));
        GfxBuffer* buffer = m_Client->CreateBuffer(VertexBufferDesc(data.size(), 4), data.data(), 0);
        m_Client->UpdateBuffer(buffer, data.data(), 0);
        if (void* staging = m_Client->BeginBufferWrite(buffer, 0, 0))
        {
            std::memset(staging, i, data.size());
            m_Client->EndBufferWrite(buffer, data.size());
        }
        // Even rounds delete their buffer; odd rounds leave it alive with a write still open,
        // which tests that the proxy's deletion also gives up unsent staging memory.
        if (i % 2 == 0)
            m_Client->DeleteBuffer(buffer);
        else
            m_Client->BeginBufferWrite(buffer, 0, 16); // left open: the proxy frees it when deleted
        GPUSkinPoseBuffer* pose = m_Client->CreateGPUSkinPoseBuffer();
        m_Client->DeleteGPUSkinPoseBuffer(pose);
    }
    // The odd buffers are still alive: the caller deletes them before the device goes.
    std::vector<GfxBuffer*> alive;
    // Collected first and deleted afterwards, since DeleteBuffer takes the element out of the very
    // list being walked.
    for (ListElement* e = m_Client->GetBufferList().next; e != &m_Client->GetBufferList(); e = e->next)
        alive.push_back(static_cast<GfxBuffer*>(e));
    // The odd values of i from 1 to 39.
    EXPECT_EQ(alive.size(), 20u);
    for (GfxBuffer* buffer : alive)
        m_Client->DeleteBuffer(buffer);
    Finish();
    EXPECT_TRUE(m_Reader->AllRead());
    EXPECT_EQ(m_Real.liveBuffers, 0);
    EXPECT_EQ(m_Real.livePoseBuffers, 0);
    EXPECT_EQ(m_Reader->Ids().back(), static_cast<uint32_t>(kGfxCmdQuitWorker));
}

// A threaded draw must name the client's own proxies, because the real objects are the render
// thread's business. The payload's bytes are compared with the proxies' addresses.
TEST_F(ThreadedClientTest, DrawsCarryTheProxiesForTheRenderThread)
{
    Start();
    GfxBuffer* vertices = m_Client->CreateBuffer(VertexBufferDesc(48, 4), nullptr, 0);
    VertexChannelLayout layout = {};
    layout.channels[0] = {0, 0, kChannelFormatFloat, 3};
    VertexDeclaration* declaration = m_Client->GetVertexDeclaration(layout);
    ASSERT_NE(declaration, nullptr);
    // Declarations are cached by layout, so asking again gives the same pointer.
    EXPECT_EQ(m_Client->GetVertexDeclaration(layout), declaration);
    const GfxVertexStream stream = {vertices, 12};
    GfxDrawRange range = {};
    range.vertexCount = 3;
    m_Client->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, 1);
    // Deleting right after the draw is allowed: the delete is queued behind the draw, so the
    // render thread still finds the buffer when it draws.
    m_Client->DeleteBuffer(vertices);
    Finish();

    const std::vector<ProxyStreamReader::Command> draws = m_Reader->CommandsWithId(kGfxCmdDrawBuffers);
    ASSERT_EQ(draws.size(), 1u);
    const uint8_t* head = draws[0].items[0].bytes.data();
    const void* named = nullptr;
    // The first item holds the declaration's pointer at byte 16. It is copied out with memcpy
    // because the payload is a plain byte vector.
    std::memcpy(&named, head + 16, sizeof(named));
    EXPECT_EQ(named, declaration);
    std::memcpy(&named, draws[0].items[1].bytes.data(), sizeof(named));
    // Only the address is compared. The proxy itself has been deleted by now and must not be read
    // through.
    EXPECT_EQ(named, vertices);
    EXPECT_EQ(draws[0].items[2].As<GfxDrawRange>().vertexCount, 3u);
    // The real device was never asked on the main thread.
    EXPECT_TRUE(m_Real.Calls(73).empty());
}

// Draws and constant-buffer updates go straight into the stream, the large ones through the
// table walk: the reader's walk finds every shape's items where the table puts them, each
// command after them still in step.
TEST_F(ThreadedClientTest, DrawsAndConstantUpdatesOfEveryShapeReadBackAsWritten)
{
    Start(1 << 16);
    GfxBuffer* buffers[3] = {m_Client->CreateBuffer(VertexBufferDesc(48, 4), nullptr, 0),
                             m_Client->CreateBuffer(VertexBufferDesc(48, 4), nullptr, 0),
                             m_Client->CreateBuffer(VertexBufferDesc(48, 4), nullptr, 0)};
    // Three different strides, so that swapped or repeated stream entries would be noticed.
    const GfxVertexStream streams[3] = {{buffers[0], 12}, {buffers[1], 16}, {buffers[2], 20}};
    std::vector<GfxDrawRange> ranges(200);
    // Counts 1 to 200 make the ranges all different, so a lost or shifted range shows up in the
    // comparison.
    for (size_t i = 0; i < ranges.size(); ++i)
        ranges[i].vertexCount = static_cast<uint32_t>(i + 1);
    // Stream and range counts: none, one, several, and more ranges than are written straight.
    const int draws[][2] = {{0, 1}, {1, 1}, {3, 2}, {2, 0}, {1, 200}};
    for (const auto& draw : draws)
        m_Client->DrawBuffers(nullptr, streams, draw[0], ranges.data(), draw[1], nullptr, 7);
    std::vector<uint8_t> constants(6000);
    // Byte i is 7 * i modulo 256, so byte 37 is 3. The pattern repeats only after 256 bytes, and a
    // copy that is off by fewer is caught.
    for (size_t i = 0; i < constants.size(); ++i)
        constants[i] = static_cast<uint8_t>(i * 7);
    // Sizes with data, and updates without it.
    const struct
    {
        int size;
        bool data;
    } updates[] = {{64, true}, {4, true}, {0, true}, {32, false}, {6000, true}};
    for (const auto& update : updates)
        m_Client->UpdateConstantBuffer(3, update.size, update.data ? constants.data() : nullptr);
    // A plain command behind the large update. It can be read back once, as checked at the end,
    // only if the reader was still in step after the 6000 bytes.
    m_Client->SetWorldMatrix(Matrix4x4f::identity);
    for (GfxBuffer* buffer : buffers)
        m_Client->DeleteBuffer(buffer);
    Finish();

    const std::vector<ProxyStreamReader::Command> read = m_Reader->CommandsWithId(kGfxCmdDrawBuffers);
    ASSERT_EQ(read.size(), sizeof(draws) / sizeof(draws[0]));
    for (size_t d = 0; d < read.size(); ++d)
    {
        SCOPED_TRACE(d);
        const int streamCount = draws[d][0];
        const int rangeCount = draws[d][1];
        // A draw has three items whatever its counts are; with no streams or no ranges the item is
        // there but empty.
        ASSERT_EQ(read[d].items.size(), 3u);
        int32_t counts[2] = {};
        // The stream count and the range count lie next to each other at bytes 8 and 12 of the
        // first item.
        std::memcpy(counts, read[d].items[0].bytes.data() + 8, sizeof(counts));
        EXPECT_EQ(counts[0], streamCount);
        EXPECT_EQ(counts[1], rangeCount);
        // A stream entry takes 16 bytes, with the buffer's pointer at 0 and the stride at 8, so
        // three streams make 48 bytes.
        ASSERT_EQ(read[d].items[1].bytes.size(), size_t(streamCount) * 16);
        for (int i = 0; i < streamCount; ++i)
        {
            const void* named = nullptr;
            uint32_t stride = 0;
            std::memcpy(&named, read[d].items[1].bytes.data() + i * 16, sizeof(named));
            std::memcpy(&stride, read[d].items[1].bytes.data() + i * 16 + 8, sizeof(stride));
            EXPECT_EQ(named, buffers[i]);
            EXPECT_EQ(stride, streams[i].stride);
        }
        ASSERT_EQ(read[d].items[2].bytes.size(), size_t(rangeCount) * sizeof(GfxDrawRange));
        // An empty vector may give a null data pointer, which memcmp must not be handed even for 0
        // bytes.
        if (rangeCount > 0)
        {
            EXPECT_EQ(0, std::memcmp(read[d].items[2].bytes.data(), ranges.data(), read[d].items[2].bytes.size()));
        }
    }
    const std::vector<ProxyStreamReader::Command> updated = m_Reader->CommandsWithId(kGfxCmdUpdateConstantBuffer);
    ASSERT_EQ(updated.size(), sizeof(updates) / sizeof(updates[0]));
    for (size_t u = 0; u < updated.size(); ++u)
    {
        SCOPED_TRACE(updates[u].size);
        // The second item exists only if there are bytes to carry. Size 0 with a pointer and size
        // 32 without one both leave a single item.
        const bool carried = updates[u].data && updates[u].size > 0;
        ASSERT_EQ(updated[u].items.size(), carried ? 2u : 1u);
        if (carried)
        {
            ASSERT_EQ(updated[u].items[1].bytes.size(), size_t(updates[u].size));
            EXPECT_EQ(0, std::memcmp(updated[u].items[1].bytes.data(), constants.data(), size_t(updates[u].size)));
        }
    }
    EXPECT_EQ(m_Reader->CommandsWithId(kGfxCmdSetWorldMatrix).size(), 1u);
}

// Without a render thread the client makes the real declaration at the first draw that needs it
// and keeps it: two equal draws reach the device, but the declaration is created once.
TEST_F(ThreadedClientTest, WithoutARenderThreadADrawTakesTheRealDeclarationOnce)
{
    GfxDeviceClient* client = VIREL_NEW(GfxDeviceClient, kMemGfxDevice)(kMemGfxDevice, 0, 0);
    client->SetRealDevice(&m_Real);
    VertexChannelLayout layout = {};
    layout.channels[0] = {0, 0, kChannelFormatFloat, 3};
    VertexDeclaration* declaration = client->GetVertexDeclaration(layout);
    GfxBuffer* vertices = client->CreateBuffer(VertexBufferDesc(48, 4), nullptr, 0);
    const GfxVertexStream stream = {vertices, 12};
    GfxDrawRange range = {};
    range.vertexCount = 3;
    client->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, 1);
    client->DrawBuffers(nullptr, &stream, 1, &range, 1, declaration, 1);
    ASSERT_EQ(m_Real.Calls(73).size(), 2u);
    EXPECT_EQ(m_Real.Calls(72).size(), 1u);
    // The device must be given its own declaration; the client's proxy would mean nothing to it.
    EXPECT_EQ(m_Real.Calls(73)[0]->arguments[5].pointer,
              static_cast<ThreadedVertexDeclaration*>(declaration)->GetRealDeclarationIfMade());
    EXPECT_EQ(m_Real.Calls(73)[0]->arguments[1].pointer != nullptr, true);
    client->DeleteBuffer(vertices);
    VIREL_DELETE(client, kMemGfxDevice);
}

// Whoever owns the real device makes the programs. Without a render thread that is the caller, and
// with one it is the reader, for the client's thread and for others alike.
TEST_F(GfxDeviceClientTest, GpuProgramsAreMadeByTheDeviceOwnerForEveryThread)
{
    // A made-up address for the real device to answer with; the test compares it and never looks
    // behind it.
    GpuProgram* const made = reinterpret_cast<GpuProgram*>(&m_Reader);
    // Without a render thread the calling thread makes it at once.
    {
        GfxDeviceClient& client = MakeClient(0);
        s_LastReal->SetAnswer(61, made);
        GpuProgramCreationOutput output;
        EXPECT_EQ(client.CreateGpuProgram(3, core::string("void main(){}"), output), made);
        EXPECT_EQ(m_Log.Count(61), 1);
        DestroyClient();
    }
    m_Log.Clear();
    GfxDeviceClient& client = MakeClient(kGfxCreateThreaded);
    // The second client has a new real device, so the answer has to be set again.
    s_LastReal->SetAnswer(61, made);
    GpuProgramCreationOutput output;
    // The client's own thread announces the request in the stream.
    EXPECT_EQ(client.CreateGpuProgram(3, core::string("main thread"), output), made);
    // Others must not write into its stream: the render thread serves them when it waits.
    for (GpuProgram* result : CreateGpuProgramsOnOtherThreads(client, 3))
        EXPECT_EQ(result, made);
    DestroyClient();
    // One for the client's thread and three for the others.
    EXPECT_EQ(m_Log.Count(61), 4);
    int announced = 0;
    for (uint32_t id : m_Reader.Ids())
        announced += id == kGfxCmdCreateGpuProgram ? 1 : 0;
    // Only the request of the client's own thread may show up in the stream.
    EXPECT_EQ(announced, 1);
    const GfxCallRecord* first = nullptr;
    for (const GfxCallRecord& record : m_Log.Records())
        if (record.slot == 61 && first == nullptr)
            first = &record;
    ASSERT_NE(first, nullptr);
    // The first call logged is the main thread's, which had returned before the other threads were
    // started, so its first argument is the 3 passed above.
    EXPECT_EQ(first->arguments[0].integer, 3);
}

// Sets a range of state on a threaded client, notes the size of the real device's log, and then
// asks for everything back. The getters have to answer from what the client remembers, since
// asking the real device would mean waiting for the render thread.
TEST_F(GfxDeviceClientTest, QueriesAreAnsweredOnTheMainThreadWithoutTheRealDevice)
{
    GfxDeviceClient& client = MakeClient(kGfxCreateThreaded);
    const RectInt viewport = {3, 4, 50, 60};
    const RectInt scissor = {1, 1, 8, 8};
    EXPECT_FALSE(client.IsScissorEnabled());
    client.SetViewport(viewport);
    // Setting a rectangle also turns the scissor on; DisableScissor turns it off again below.
    client.SetScissorRect(scissor);
    client.SetSRGBWrite(true);
    client.SetWireframe(true);
    client.SetStencilRefWithoutState(7);
    client.SetRandomWriteTargetTexture(0, TextureHandle(11));
    Matrix4x4f view = Matrix4x4f::identity;
    view.Get(0, 3) = 5.0f;
    client.SetViewMatrix(view);
    client.SetWorldMatrix(view);
    client.SetUserBackfaceMode(true);
    client.SetGlobalDepthBias(2.0f, 3.0f);
    client.BeginFrame();
    client.EndFrame();
    client.BeginFrameStats();
    EXPECT_EQ(client.GetFrameStats().m_TimerRunning, true);
    client.EndFrameStats();
    // The reader does not execute the queued commands, so from here on the log can grow only
    // through calls the client makes directly.
    const size_t callsBeforeQueries = m_Log.Size();

    EXPECT_EQ(client.GetViewport(), viewport);
    EXPECT_TRUE(client.IsScissorEnabled());
    EXPECT_EQ(client.GetScissorRect(), scissor);
    client.DisableScissor();
    EXPECT_FALSE(client.IsScissorEnabled());
    EXPECT_TRUE(client.GetSRGBWrite());
    EXPECT_TRUE(client.GetWireframe());
    EXPECT_EQ(client.GetStencilRefWithoutState(), 7);
    EXPECT_EQ(client.GetViewMatrix().Get(0, 3), 5.0f);
    EXPECT_EQ(client.GetWorldMatrix().Get(0, 3), 5.0f);
    EXPECT_TRUE(client.GetUserBackfaceMode());
    float bias = 0.0f, slope = 0.0f;
    client.GetGlobalDepthBias(bias, slope);
    EXPECT_EQ(bias, 2.0f);
    EXPECT_EQ(slope, 3.0f);
    // Follows the capabilities: where no random-write target is supported, the one set above does
    // not count.
    EXPECT_EQ(client.HasRandomWriteTargets(), GetGraphicsCaps().maxRandomWriteTargets > 0);
    client.ClearRandomWriteTargets();
    EXPECT_FALSE(client.HasRandomWriteTargets());
    EXPECT_FALSE(client.IsShaderStageActive(1));
    EXPECT_EQ(client.GetRenderSurfaceRecordSize(true), client.GetRenderSurfaceRecordSize(false));
    // No render target was set in this test, so there is no current size and no active colour
    // surface.
    EXPECT_EQ(client.GetCurrentTargetWidth(), 0);
    EXPECT_EQ(client.GetActiveRenderColorSurface(0), nullptr);
    EXPECT_EQ(client.GetPresentTiming(), 1);
    EXPECT_EQ(client.GetNextCPUFence(), 1u);
    EXPECT_TRUE(client.AdvancesDynamicVBOAtFrameEnd());
    // The result does not matter here; the loop below checks that asking for it did not reach the
    // real device.
    client.GetResourceGeneration();
    // Everything above the last call was answered from the client's own state; the only real
    // device calls are the frame starts' resource-generation refreshes, made when recorded.
    for (size_t i = callsBeforeQueries; i < m_Log.Size(); ++i)
        ADD_FAILURE() << "the real device was asked " << m_Log[i].name;
}

TEST_F(GfxDeviceClientTest, FencesAndPresentsKeepTheMainThreadOnePresentAhead)
{
    // Set before the client is made, so that each id from the first command on has its payload.
    m_Reader.keepPayloads = true;
    GfxDeviceClient& client = MakeClient(kGfxCreateThreaded);
    const uint32_t fence = client.InsertCPUFence();
    // Fences are numbered from 1, which leaves 0 free to mean no fence.
    EXPECT_EQ(fence, 1u);
    EXPECT_EQ(client.GetNextCPUFence(), 2u);
    client.WaitOnCPUFence(fence);
    EXPECT_GE(client.GetWorkerLink()->passedFence.load(), fence);
    {
        ConsoleCapture console;
        // Fence 6 was never inserted, as the next one is 2. Waiting for it would never end, so the
        // client has to report it and return.
        client.WaitOnCPUFence(fence + 5);
        EXPECT_TRUE(console.Contains("CPU fence is invalid or very old!"));
    }
    // Returns without waiting, since no fence has the number 0.
    client.WaitOnCPUFence(0);

    // Two presents: only the first asks for a signal, and the next frame waits for it once.
    client.PresentFrameWithArgument(-1);
    client.PresentToScreen();
    client.BeginFrame();
    client.EndFrame();
    client.FinishRendering();
    DestroyClient();
    // {signal, argument, present count} of each present.
    std::vector<std::vector<int32_t>> presents;
    ASSERT_EQ(m_Reader.payloads.size(), m_Reader.ids.size());
    for (size_t i = 0; i < m_Reader.ids.size(); ++i)
    {
        if (m_Reader.ids[i] != kGfxCmdPresentFrameWithArgument)
            continue;
        // The record starts with the signal byte, followed by the argument at byte 4 and the
        // running present count at byte 8.
        const uint8_t* record = static_cast<const uint8_t*>((*m_Reader.payloads[i])[0].data);
        int32_t argument, count;
        std::memcpy(&argument, record + 4, 4);
        std::memcpy(&count, record + 8, 4);
        presents.push_back({record[0], argument, count});
    }
    // The first present asks for the signal. The second, made before a frame has waited for it,
    // does not. PresentToScreen travels as the same command with the argument -1.
    EXPECT_EQ(presents, (std::vector<std::vector<int32_t>>{{1, -1, 1}, {0, -1, 2}}));
}

// A recording's bytes, read back with the generated readers.
std::vector<uint32_t> RecordedIds(GfxDeviceClient& client)
{
    ThreadedStreamBuffer& recording = *client.GetRecordingStream();
    // A second view over the recorded bytes, with a reading position of its own. The client's
    // recording is left as it was, so this can be called while recording goes on.
    ThreadedStreamBuffer view(recording.GetReadBufferData(), recording.GetCurrentSize());
    GfxCommandReader reader(view);
    GfxCommandValues values(kMemGfxThread);
    std::vector<uint32_t> ids;
    size_t guard = 0;
    for (;;)
    {
        const uint32_t id = reader.ReadId();
        // Id 0 is taken as the end of the data. An id whose payload cannot be read is left out,
        // and the guard ends the loop after 1000 commands should the data never end.
        if (id == 0 || !reader.ReadPayload(id, values) || ++guard > 1000)
            break;
        ids.push_back(id);
    }
    return ids;
}

// A client without a render thread can still record. While it does, state calls are held in the
// recording stream, and ending the recording plays them on the real device.
TEST_F(GfxDeviceClientTest, WithoutARenderThreadARecordingCapturesStateWhileDrawsGoToTheDevice)
{
    GfxDeviceClient& client = MakeClient(0);
    EXPECT_FALSE(client.IsSerializing());
    ASSERT_TRUE(client.BeginRecording());
    EXPECT_TRUE(client.IsSerializing());
    EXPECT_TRUE(client.IsRecordingDisplayList());
    {
        ConsoleCapture console;
        // Recordings do not nest: a second begin is refused and the open one continues, as the
        // calls below show. The capture takes the console output of the refusal.
        EXPECT_FALSE(client.BeginRecording());
    }
    const RectInt viewport = {0, 0, 64, 64};
    client.SetViewport(viewport);
    client.SetWireframe(true);
    GfxDrawRange range = {};
    range.vertexCount = 3;
    client.DrawBuffers(nullptr, nullptr, 0, &range, 1, nullptr, 0);
    client.DrawNullGeometry(kPrimitiveTriangles, 3, 1);
    // The state went into the recording, the threaded-only draw to the real device at once.
    EXPECT_EQ(m_Log.Count(49), 0);
    EXPECT_EQ(m_Log.Count(73), 1);
    // The direct draw between them is missing from the recording, and the recorded calls keep
    // their order.
    EXPECT_EQ(RecordedIds(client),
              (std::vector<uint32_t>{kGfxCmdSetViewport, kGfxCmdSetWireframe, kGfxCmdDrawNullGeometry}));
    // Ending the recording performs what it recorded, once.
    GfxDisplayList* list = nullptr;
    EXPECT_TRUE(client.EndRecording(&list, nullptr));
    ASSERT_NE(list, nullptr);
    // The caller owns the list it asked for and has to release it.
    list->Release();
    // The viewport and wireframe calls were held back until now and reach the device once each.
    EXPECT_EQ(m_Log.Count(49), 1);
    EXPECT_EQ(m_Log.Count(26), 1);
    EXPECT_FALSE(client.IsSerializing());
    EXPECT_FALSE(client.IsRecordingDisplayList());
    // The stream is emptied at the end, ready for the next recording.
    EXPECT_EQ(client.GetRecordingStream()->GetCurrentSize(), 0u);
    client.SetViewport(viewport);
    // With the recording over, the second viewport call goes straight to the device again.
    EXPECT_EQ(m_Log.Count(49), 2);
    {
        ConsoleCapture console;
        EXPECT_FALSE(client.EndRecording(nullptr, nullptr));
        EXPECT_TRUE(console.Contains("no display list is being recorded"));
    }
}

// Properties can be recorded in two ways: as a copy of the sheet's bytes, after which the caller
// may change the sheet, or as a pointer to a shared sheet, which needs a reference to keep it
// alive.
TEST_F(GfxDeviceClientTest, ShaderPropertiesTravelAsTheirSerializedSheet)
{
    GfxDeviceClient& client = MakeClient(0);
    ASSERT_TRUE(client.BeginRecording());
    ShaderPropertySheet* empty = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    // A sheet without properties has nothing to apply and records no command.
    client.ApplyShaderProperties(*empty);
    EXPECT_TRUE(RecordedIds(client).empty());
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    sheet->SetFloat(17, 0, 0.5f);
    const float vector[4] = {1, 2, 3, 4};
    sheet->SetVector(18, vector, 0);
    client.ApplyShaderProperties(*sheet);
    client.ApplySharedShaderProperties(sheet);
    EXPECT_EQ(sheet->GetRefCount(), 2); // the recording's reference

    ThreadedStreamBuffer& recording = *client.GetRecordingStream();
    ThreadedStreamBuffer view(recording.GetReadBufferData(), recording.GetCurrentSize());
    GfxCommandReader reader(view);
    GfxCommandValues values(kMemGfxThread);
    ASSERT_EQ(reader.ReadId(), static_cast<uint32_t>(kGfxCmdApplyShaderProperties));
    ASSERT_TRUE(reader.ReadPayload(kGfxCmdApplyShaderProperties, values));
    ShaderPropertySheet* copy = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    // The first value is the size in bytes and the second the serialized sheet, which is enough to
    // rebuild an equal one from the stream alone.
    ASSERT_TRUE(copy->AttachFlat(static_cast<const uint8_t*>(values[1].data), values[0].scalar));
    EXPECT_EQ(copy->GetPropertyCount(), 2);
    EXPECT_EQ(copy->GetFloat(copy->FindPropertyIndex(17, kShaderPropFloat)), 0.5f);
    EXPECT_EQ(std::memcmp(copy->GetData() + copy->GetVectorOffset(18), vector, sizeof(vector)), 0);
    EXPECT_EQ(reader.ReadId(), static_cast<uint32_t>(kGfxCmdApplySharedShaderProperties));
    ASSERT_TRUE(reader.ReadPayload(kGfxCmdApplySharedShaderProperties, values));
    // The shared form carries the sheet's address and no copy of its contents.
    EXPECT_EQ(values.PtrAt(0), sheet);
    {
        ConsoleCapture console;
        // A size of 3 bytes is too small for a serialized sheet and has to be refused.
        EXPECT_FALSE(copy->AttachFlat(static_cast<const uint8_t*>(values[0].data), 3));
    }
    client.EndRecording(nullptr, nullptr);
    // The recorded list held the reference its executions use, and went at the end.
    EXPECT_EQ(sheet->GetRefCount(), 1);
    sheet->Release();
    empty->Release();
    copy->Release();
}

// Makes a long run of calls on a threaded client, lets the reader walk the stream and compares the
// ids in order. If a writer and its reader disagree about a payload, the ids after it no longer
// match.
TEST_F(ThreadedClientTest, EveryRecordedCallWritesWhatTheReadersRead)
{
    Start();
    ConsoleCapture console;
    RunScript(*m_Client, this);
    // From here on come the calls the shared script does not make. Their commands follow the
    // script's in the expected list.
    SetComputeSlots(*m_Client, {{0, TextureHandle(11), 2}, {1, TextureHandle(12), 3}}, {0x55},
                    {{2, -1, 0, ComputeBufferHandle(7), 0}}, {{0, -1, 0, 1, 12, 0}});
    const uint8_t code[5000] = {1};
    ComputeProgram* program = m_Client->CreateComputeProgram(code, sizeof(code));
    m_Client->DispatchComputeProgram(program, 1, 2, 3);
    m_Client->DestroyComputeProgram(program);
    m_Client->SetStereoMode(kStereoRenderingMultiPass);
    m_Client->SetStereoMode(kStereoRenderingMultiPass); // the same mode again records nothing
    m_Client->IssuePluginEventAndData(nullptr, 4, const_cast<uint8_t*>(code), 16);
    m_Client->IssuePluginEventAndData(nullptr, 5, const_cast<uint8_t*>(code), 0);
    m_Client->SetRenderSurfaceDebugName(nullptr, "");
    m_Client->UpdateSparseTextureTile(TextureHandle(11), 0, 0, 0, nullptr, 64, 0);
    Finish();
    // The render thread's part once it has destroyed the real program.
    GfxClientComputeProgram::Destroy(program);
    // Looks for complaints about a command on the console, which could appear although the ids
    // happen to match.
    EXPECT_FALSE(console.Contains("Gfx command"));
    EXPECT_TRUE(m_Reader->AllRead());

    // The order of the calls, so a call added to the script needs its command added at the same
    // place here.
    const std::vector<uint32_t> expected = {kGfxCmdInvalidateState,
                                            kGfxCmdSetMaxBufferedFrames,
                                            kGfxCmdBeginFrame,
                                            kGfxCmdClear,
                                            kGfxCmdSetInvertProjectionMatrix,
                                            kGfxCmdCreateBlendState,
                                            kGfxCmdSetBlendState,
                                            kGfxCmdSetWorldMatrix,
                                            kGfxCmdSetViewMatrix,
                                            kGfxCmdSetProjectionMatrix,
                                            kGfxCmdSetViewport,
                                            kGfxCmdSetScissorRect,
                                            kGfxCmdDisableScissor,
                                            kGfxCmdSetInvertWinding,
                                            kGfxCmdSetUserBackfaceMode,
                                            kGfxCmdSetForceCullMode,
                                            kGfxCmdSetSRGBWrite,
                                            kGfxCmdSetWireframe,
                                            kGfxCmdSetTextures,
                                            kGfxCmdSetTextureParams,
                                            kGfxCmdUploadTexture2D,
                                            kGfxCmdSetGlobalDepthBias,
                                            kGfxCmdBeginImmediate,
                                            kGfxCmdAddImmediateVertex,
                                            kGfxCmdEndImmediate,
                                            kGfxCmdDrawNullGeometry,
                                            kGfxCmdIssuePluginEventToAllPlugins,
                                            kGfxCmdRunPluginCallback,
                                            kGfxCmdSetTextureDebugName,
                                            kGfxCmdDeleteTexture,
                                            kGfxCmdEndFrame,
                                            kGfxCmdPresentFrameWithArgument,
                                            kGfxCmdSetComputeResources,
                                            kGfxCmdCreateComputeProgram,
                                            kGfxCmdDispatchComputeProgram,
                                            kGfxCmdDestroyComputeProgram,
                                            kGfxCmdSetStereoMode,
                                            kGfxCmdIssuePluginEventAndData,
                                            kGfxCmdIssuePluginEventAndData,
                                            kGfxCmdSetRenderSurfaceDebugName,
                                            kGfxCmdUpdateSparseTextureTile};
    std::vector<uint32_t> ids = m_Reader->Ids();
    // The back-buffer records, the quit.
    ASSERT_GE(ids.size(), expected.size());
    // Cut to the length of the list, because what follows it comes from destroying the client and
    // is not compared here.
    ids.resize(expected.size());
    EXPECT_EQ(ids, expected);

    const ProxyStreamReader::Command resources = m_Reader->CommandsWithId(kGfxCmdSetComputeResources)[0];
    // Item 0 counts the two texture slots and item 1 begins with the first of them. The buffer
    // slot is found at item 5 and the random-write slot at item 7.
    EXPECT_EQ(resources.items[0].scalar, 2u);
    EXPECT_EQ(resources.items[1].As<ComputeTextureSlot>().texture, TextureHandle(11));
    EXPECT_EQ(resources.items[5].As<ComputeBufferSlot>().buffer, ComputeBufferHandle(7));
    EXPECT_EQ(resources.items[7].As<ComputeRandomWriteSlot>().resource, 12u);
    const std::vector<ProxyStreamReader::Command> plugin = m_Reader->CommandsWithId(kGfxCmdIssuePluginEventAndData);
    EXPECT_EQ(plugin[0].items.size(), 4u);         // a copy of the data
    EXPECT_EQ(plugin[1].items[3].Pointer(), code); // size 0: the pointer
    // A tile without data carries the size 0 and no bytes.
    const ProxyStreamReader::Command tile = m_Reader->CommandsWithId(kGfxCmdUpdateSparseTextureTile)[0];
    EXPECT_EQ(tile.items.size(), 1u);
    typedef std::array<int32_t, 6> TileRecord;
    // The call passed null data with a size of 64. The size is written as 0, so the reader does
    // not look for bytes that were never sent.
    EXPECT_EQ(tile.items[0].As<TileRecord>()[4], 0);
    const ProxyStreamReader::Command compute = m_Reader->CommandsWithId(kGfxCmdCreateComputeProgram)[0];
    // The whole program code is copied into the stream, so the caller's array is not needed once
    // the call returns.
    EXPECT_EQ(compute.items[2].bytes.size(), sizeof(code));
}
} // namespace
