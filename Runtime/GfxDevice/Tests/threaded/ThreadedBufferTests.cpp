/*
 * Checks the resource proxies from both ends of a command stream: the test body plays the main
 * thread and writes commands through the proxies, while ProxyStreamReader plays the render thread
 * and runs them on ProxyTestDevice. The stream tests write a create, usually some change, a delete
 * and the quit, then join the reader before looking at its commands. Running a delete frees the
 * proxy, so afterwards its address serves only for comparison, and buffer contents come from the
 * copy the device kept at deletion. The last two tests call the pose proxy and the declaration
 * cache directly, with no stream between.
 */
#include "Runtime/GfxDevice/threaded/ThreadedBuffer.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/GfxDevice/Tests/threaded/ProxyStreamReader.h"
#include "Runtime/GfxDevice/Tests/threaded/ThreadedProxyTestDevice.h"
#include "Runtime/GfxDevice/threaded/ThreadedVertexDeclaration.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace
{
// Small enough that buffer data above 4 KB travels streamed and the ring wraps.
constexpr uint32_t kRingSize = 8192;

// The stream comes from CreateGfxCommandStream, so it has to go back through the matching destroy
// function instead of a plain delete.
struct BufferStreamDeleter
{
    void operator()(ThreadedStreamBuffer* stream) const { DestroyGfxCommandStream(stream); }
};
typedef std::unique_ptr<ThreadedStreamBuffer, BufferStreamDeleter> BufferStreamPtr;

BufferStreamPtr MakeRing()
{
    return BufferStreamPtr(CreateGfxCommandStream(ThreadedStreamBuffer::kModeThreaded, kRingSize, kMemGfxDevice));
}

// A failed ASSERT leaves only this helper, not the test that called it. A reader's Join depends on
// this command having been written.
void WriteQuit(ThreadedStreamBuffer& stream)
{
    ASSERT_TRUE(WriteGfxCommand(stream, kGfxCmdQuitWorker, GfxCommandValues()));
}

// Members are destroyed in reverse order, so the stream goes before the device, and the device
// before the scope.
class ThreadedProxies : public ::testing::Test
{
protected:
    GfxDeviceTestScope m_Scope;
    ProxyTestDevice m_Device;
    BufferStreamPtr m_Stream = MakeRing();
};

// Every form the initial data can take, with an update of the whole buffer in the same form.
TEST_F(ThreadedProxies, BufferCommandsCarryTheirDataAndNameTheRealBufferOnceCreated)
{
    struct Case
    {
        const char* what;
        uint64_t size;
        int flags;
        bool hasData;
    };
    // Flag value 1 selects the by-pointer form. The last size, 6000, is more than half of the
    // 8192-byte ring, which is 4096, so its data is streamed.
    const Case cases[] = {
        {"no data", 64, 0, false},
        {"inline", 64, 0, true},
        {"by pointer", 64, 1, true},
        {"streamed, above half the ring", 6000, 0, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The cases share one device, and the slot list at the end must hold this case's calls
        // alone.
        m_Device.GetLog().Clear();
        // Different seeds keep the created contents and the updated contents apart.
        const std::vector<uint8_t> initial = Pattern(c.size, 3);
        const std::vector<uint8_t> update = Pattern(c.size, 101);
        ThreadedBuffer* proxy = ThreadedBuffer::Create(VertexBufferDesc(c.size, 16));
        {
            // Reading starts before the first write because the streamed case needs it: create and
            // update carry 2 x 6000 = 12000 bytes, more than the ring holds, so space has to be
            // freed while writing goes on.
            ProxyStreamReader reader(*m_Stream, m_Device);
            ASSERT_TRUE(proxy->WriteCreate(*m_Stream, c.hasData ? initial.data() : nullptr, c.flags));
            ASSERT_TRUE(proxy->WriteUpdate(*m_Stream, update.data(), c.flags));
            ASSERT_TRUE(proxy->WriteDelete(*m_Stream));
            WriteQuit(*m_Stream);
            reader.Join();
            ASSERT_TRUE(reader.AllRead());
            // One id per write, in the order written: create, update, delete, quit.
            EXPECT_EQ((std::vector<uint32_t>{10114, 10116, 10115, 10113}), reader.Ids());

            const ProxyStreamReader::Command& create = reader.Commands()[0];
            // Proxy, data mark and flags make three items; the data adds a fourth.
            ASSERT_EQ(c.hasData ? 4u : 3u, create.items.size());
            EXPECT_EQ(proxy, create.items[0].Pointer());
            EXPECT_EQ(c.hasData ? 1u : 0u, create.items[1].scalar);
            EXPECT_EQ(static_cast<uint64_t>(c.flags), create.items[2].scalar);
            if (c.hasData)
            {
                EXPECT_EQ(initial, create.items[3].bytes);
                // The pointer form hands the reader the caller's memory itself.
                EXPECT_EQ(c.flags == 1, create.blockAddresses[3] == initial.data());
            }

            const ProxyStreamReader::Command& updateCommand = reader.Commands()[1];
            ASSERT_EQ(2u, updateCommand.items.size());
            // An 8-byte proxy address followed by two 4-byte words.
            ASSERT_EQ(16u, updateCommand.items[0].bytes.size());
            EXPECT_EQ(static_cast<const void*>(proxy), updateCommand.items[0].As<const void*>());
            EXPECT_EQ(update, updateCommand.items[1].bytes);

            // The real buffer the create stored is what the update and the delete name.
            const void* real = create.realObjects[0];
            ASSERT_NE(nullptr, real);
            EXPECT_EQ(real, updateCommand.realObjects[0]);
            EXPECT_EQ(real, reader.Commands()[2].realObjects[0]);
            // The update covers the whole buffer, so nothing of the initial data may be left when
            // it is deleted. The real buffer is gone by now and its address is just the key.
            EXPECT_EQ(update, m_Device.deletedContents[static_cast<const GfxBuffer*>(real)]);
        }
        EXPECT_EQ(0, m_Device.liveBuffers);
        const std::vector<int> slots = m_Device.GetLog().Slots();
        // Create, update and delete each reach the device once, and the quit reaches no slot.
        EXPECT_EQ((std::vector<int>{67, 68, 71}), slots);
    }
}

// The main thread may delete a proxy as soon as it made it: the reading side runs the creating
// command first, then deletes the real object and frees the proxy.
TEST_F(ThreadedProxies, DeletingProxiesBeforeTheirCreateHasRunIsSafe)
{
    // No reader exists until everything is written, so all five commands have to fit in the ring;
    // the data here is only 32 bytes.
    ThreadedBuffer* buffer = ThreadedBuffer::Create(VertexBufferDesc(32, 16));
    const std::vector<uint8_t> initial = Pattern(32, 9);
    ThreadedGPUSkinPoseBuffer* pose = ThreadedGPUSkinPoseBuffer::Create();
    ASSERT_TRUE(buffer->WriteCreate(*m_Stream, initial.data(), 0));
    ASSERT_TRUE(pose->WriteCreate(*m_Stream));
    ASSERT_TRUE(buffer->WriteDelete(*m_Stream));
    ASSERT_TRUE(pose->WriteDelete(*m_Stream));
    WriteQuit(*m_Stream);
    // Nothing has been read yet.
    EXPECT_EQ(nullptr, buffer->realBuffer);
    EXPECT_EQ(nullptr, pose->realPoseBuffer);

    // From here on the proxies must not be touched, since the reader frees them while running the
    // deletes.
    ProxyStreamReader reader(*m_Stream, m_Device);
    reader.Join();
    EXPECT_EQ((std::vector<uint32_t>{10114, 10053, 10115, 10054, 10113}), reader.Ids());
    // The device sees the two kinds interleaved just as they were written: both creates first,
    // then both deletes.
    EXPECT_EQ((std::vector<int>{67, 87, 71, 88}), m_Device.GetLog().Slots());
    EXPECT_EQ(0, m_Device.liveBuffers);
    EXPECT_EQ(0, m_Device.livePoseBuffers);
    // One buffer was deleted on this test's device, so the first entry is that buffer.
    EXPECT_EQ(initial, m_Device.deletedContents.begin()->second);
}

TEST_F(ThreadedProxies, StagedBufferWritesSendOnlyTheBytesWritten)
{
    struct Case
    {
        const char* what;
        size_t offset;
        size_t size;
        size_t written;
        size_t expectedStaging; // bytes of staging memory handed out
        size_t expectedSent;    // 0: no command
    };
    // The bytes sent are the smaller of written and staged. In the last case 40 bytes are reported
    // for a 16-byte staging range, so 16 bytes go out at offset 64.
    const Case cases[] = {
        {"offset and size 0 stage the whole buffer, nothing written sends nothing", 0, 0, 0, 128, 0},
        {"the whole buffer", 0, 0, 128, 128, 128},
        {"a range", 16, 32, 32, 32, 32},
        {"a range partly written", 16, 32, 8, 32, 8},
        {"more written than staged is cut to the staging size", 64, 16, 40, 16, 16},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ThreadedBuffer* proxy = ThreadedBuffer::Create(VertexBufferDesc(128, 16));
        const std::vector<uint8_t> initial(128, 0xEE);
        ProxyStreamReader reader(*m_Stream, m_Device);
        ASSERT_TRUE(proxy->WriteCreate(*m_Stream, initial.data(), 0));

        // Staging memory comes from the proxy on the calling thread, so this works whether or not
        // the reader has run the create yet.
        uint8_t* staging = static_cast<uint8_t*>(proxy->BeginStagedWrite(c.offset, c.size));
        ASSERT_NE(nullptr, staging);
        EXPECT_EQ(c.expectedStaging, proxy->stagingSize);
        EXPECT_EQ(c.offset, proxy->stagingOffset);
        {
            ConsoleCapture console;
            // The refused call must leave the open write as it is; the checks below still rely on
            // its staging range.
            EXPECT_EQ(nullptr, proxy->BeginStagedWrite(0, 4)) << "a second write while one is open";
            EXPECT_TRUE(console.Contains("still open"));
        }
        const std::vector<uint8_t> bytes = Pattern(c.expectedStaging, 40);
        // Fills the entire staging range even when less is reported as written, so that sending
        // too much would show in the comparison.
        std::memcpy(staging, bytes.data(), bytes.size());
        {
            ConsoleCapture console;
            EXPECT_TRUE(proxy->EndStagedWrite(*m_Stream, c.written));
            // The warning is expected only in the case that gets cut, 40 against 16.
            EXPECT_EQ(c.written > c.expectedStaging, console.Contains("only those are sent"));
        }
        EXPECT_EQ(nullptr, proxy->stagingData);
        // Besides returning false this must write no command, which the count of writes below
        // confirms.
        EXPECT_FALSE(proxy->EndStagedWrite(*m_Stream, 4)) << "no write is open";
        ASSERT_TRUE(proxy->WriteDelete(*m_Stream));
        WriteQuit(*m_Stream);
        reader.Join();

        const std::vector<ProxyStreamReader::Command> writes = reader.CommandsWithId(kGfxCmdEndBufferWrite);
        std::vector<uint8_t> expected = initial;
        if (c.expectedSent == 0)
        {
            EXPECT_TRUE(writes.empty());
        }
        else
        {
            ASSERT_EQ(1u, writes.size());
            // The same layout as the reader's private range head, repeated here because that one
            // cannot be reached.
            struct Head
            {
                const void* proxy;
                uint64_t offset;
                uint64_t size;
            };
            const Head head = writes[0].items[0].As<Head>();
            EXPECT_EQ(static_cast<const void*>(proxy), head.proxy);
            EXPECT_EQ(c.offset, head.offset);
            EXPECT_EQ(c.expectedSent, head.size);
            EXPECT_EQ(std::vector<uint8_t>(bytes.begin(), bytes.begin() + c.expectedSent), writes[0].items[1].bytes);
            // Only the sent bytes replace the initial 0xEE. With offset 16 and 8 bytes written,
            // bytes 16 to 23 change and the rest stay.
            std::memcpy(expected.data() + c.offset, bytes.data(), c.expectedSent);
        }
        const GfxBuffer* real = static_cast<const GfxBuffer*>(reader.Commands()[0].realObjects[0]);
        EXPECT_EQ(expected, m_Device.deletedContents[real]);
        // A later case may get a real buffer at the same address, which would otherwise find this
        // case's contents.
        m_Device.deletedContents.clear();
    }
}

TEST_F(ThreadedProxies, PoseBufferProxyKeepsItsBoneCountAndNamesItsRealPoseBuffer)
{
    ThreadedGPUSkinPoseBuffer* proxy = ThreadedGPUSkinPoseBuffer::Create();
    EXPECT_EQ(0u, proxy->GetBoneCount());
    SkinningJobRecord* record = SkinningJobRecord::Create(7, 0, false);
    record->boneCount = 7;
    {
        ProxyStreamReader reader(*m_Stream, m_Device);
        ASSERT_TRUE(proxy->WriteCreate(*m_Stream));
        ASSERT_TRUE(proxy->WriteUpdate(*m_Stream, record));
        // The count is set by WriteUpdate on the writing thread, so no wait is needed. It is read
        // before WriteDelete, after which the reader may free the proxy at any time.
        EXPECT_EQ(7u, proxy->GetBoneCount());
        ASSERT_TRUE(proxy->WriteDelete(*m_Stream));
        WriteQuit(*m_Stream);
        reader.Join();

        EXPECT_EQ((std::vector<uint32_t>{10053, 10055, 10054, 10113}), reader.Ids());
        const ProxyStreamReader::Command& update = reader.Commands()[1];
        ASSERT_EQ(2u, update.items.size());
        // The command holds the address of the base part, hence the cast before comparing.
        EXPECT_EQ(static_cast<GPUSkinPoseBuffer*>(proxy), update.items[0].Pointer());
        EXPECT_EQ(record, update.items[1].Pointer());
        const void* real = reader.Commands()[0].realObjects[0];
        ASSERT_NE(nullptr, real);
        EXPECT_EQ(real, update.realObjects[0]);
        EXPECT_EQ(real, reader.Commands()[2].realObjects[0]);
    }
    const std::vector<const GfxCallRecord*> deletes = m_Device.Calls(88);
    ASSERT_EQ(1u, deletes.size());
    EXPECT_EQ(0, m_Device.livePoseBuffers);
    // The update command carried just the record's address, so the test's reference is given up
    // only after the reader has joined.
    record->Release();
}

// A device without GPU skinning makes no real pose buffer; the proxy then translates to null
// and its deletion only frees the proxy.
TEST_F(ThreadedProxies, PoseBufferWithoutARealOneIsFreedAlone)
{
    // Used in place of the fixture's device because it makes no real pose buffer.
    RecordingGfxDevice device;
    ThreadedGPUSkinPoseBuffer* proxy = ThreadedGPUSkinPoseBuffer::Create();
    proxy->ExecuteCreate(device);
    EXPECT_EQ(nullptr, ThreadedGPUSkinPoseBuffer::GetReal(proxy));
    proxy->ExecuteDelete(device);
    // Nothing real was made, so no delete call may reach the device.
    EXPECT_EQ(0, device.GetLog().Count(88));
    EXPECT_EQ(nullptr, ThreadedGPUSkinPoseBuffer::GetReal(nullptr));
    EXPECT_EQ(nullptr, ThreadedBuffer::GetReal(nullptr));
}

// The zeroing gives every field not set below a known value, which matters because layouts are
// compared with memcmp. The seed alters a single field, so layouts 1 and 2 differ there alone.
// Channel 0 takes three 4-byte floats, which is why channel 3 starts at offset 12.
VertexChannelLayout BufferLayout(uint8_t seed)
{
    VertexChannelLayout layout;
    std::memset(&layout, 0, sizeof(layout));
    layout.channels[0] = {0, 0, kChannelFormatFloat, 3};
    layout.channels[3] = {0, 12, kChannelFormatFloat, 2};
    layout.channels[7].dimension = seed;
    return layout;
}

TEST_F(ThreadedProxies, DeclarationCacheHandsOutOneProxyPerLayoutAndOneRealDeclarationEach)
{
    // The cache is shared and counted by references, so this test has to give back each one it
    // takes.
    ThreadedVertexDeclarationCache& cache = AcquireVertexDeclarationCacheRef();
    EXPECT_EQ(&cache, GetSharedVertexDeclarationCache());
    ThreadedVertexDeclaration* a = static_cast<ThreadedVertexDeclaration*>(cache.GetVertexDecl(BufferLayout(1)));
    EXPECT_EQ(a, cache.GetVertexDecl(BufferLayout(1)));
    ThreadedVertexDeclaration* b = static_cast<ThreadedVertexDeclaration*>(cache.GetVertexDecl(BufferLayout(2)));
    EXPECT_NE(a, b);
    const VertexChannelLayout expected = BufferLayout(2);
    EXPECT_EQ(0, std::memcmp(&expected, &b->GetLayout(), sizeof(expected)));
    // Handing out proxies costs the real device nothing.
    EXPECT_EQ(0u, m_Device.GetLog().Size());
    EXPECT_EQ(nullptr, a->GetRealDeclarationIfMade());

    // The first translation makes the real declaration and later ones return it.
    VertexDeclaration* realA = ThreadedVertexDeclaration::Translate(a, m_Device);
    EXPECT_EQ(realA, ThreadedVertexDeclaration::Translate(a, m_Device));
    VertexDeclaration* realB = ThreadedVertexDeclaration::Translate(b, m_Device);
    EXPECT_NE(realA, realB);
    // Three translations of two proxies made two real declarations.
    ASSERT_EQ(2u, m_Device.Calls(72).size());
    EXPECT_EQ(expected.channels[3].offset,
              reinterpret_cast<const VertexChannelLayout*>(m_Device.Calls(72)[1]->arguments[0].bytes.data())
                  ->channels[3]
                  .offset);
    EXPECT_EQ(nullptr, ThreadedVertexDeclaration::Translate(nullptr, m_Device));

    // A second client shares the cache; the last release destroys it with its proxies.
    EXPECT_EQ(&cache, &AcquireVertexDeclarationCacheRef());
    // Two references were taken, so this leaves one and the cache stays.
    ReleaseVertexDeclarationCacheRef();
    EXPECT_EQ(&cache, GetSharedVertexDeclarationCache());
    EXPECT_EQ(2u, cache.GetPublishedCount()) << "a release publishes what was made";
    // The last reference goes here. The cache and both proxies are destroyed with it, so cache, a
    // and b must not be used below.
    ReleaseVertexDeclarationCacheRef();
    EXPECT_EQ(nullptr, GetSharedVertexDeclarationCache());
    ReleaseVertexDeclarationCacheRef(); // one too many does nothing
}
} // namespace
