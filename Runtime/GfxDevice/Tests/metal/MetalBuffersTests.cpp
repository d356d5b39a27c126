// The Metal device's buffers: static ones written in place, dynamic ones moving to a new block
// while the GPU may read the old, compute buffers with their counter bytes, labels, clipped
// reads and waits, writes past the end refused; and one vertex declaration per layout.
#include "Kits/Metal/VulkanContext.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalBuffers.h"
#include "Runtime/GfxDevice/metal/MetalFrames.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Each test gets its own device from SetUp and deletes the buffers it makes. Buffers are inspected
// in two ways: through the device's calls, and through Bytes, which looks straight into the
// storage.
class MetalBuffersTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override
    {
        Create();
        // A failed ASSERT inside Create returns only from Create, so the failure has to be checked
        // here to keep the test body from running without a device.
        ASSERT_FALSE(HasFatalFailure());
    }
    // Fields not set here stay zero. The id matters for compute buffers, which the device's
    // compute calls look up by handle; the other tests leave it 0.
    static GfxBufferDesc Desc(uint64_t size, uint32_t target, uint32_t updateMode, uint32_t id = 0)
    {
        GfxBufferDesc desc = {};
        desc.size = size;
        desc.target = target;
        desc.updateMode = updateMode;
        desc.computeBuffer = ComputeBufferHandle(id);
        return desc;
    }
    // The cast is unchecked and holds because Device() is the Metal device. The caller hands the
    // buffer back with DeleteBuffer.
    BufferMetal* Make(const GfxBufferDesc& desc, const void* data = nullptr)
    {
        return static_cast<BufferMetal*>(Device().CreateBuffer(desc, data, 0));
    }
    // Copies from the CPU address of the current storage, without a device call and so without
    // waiting for the GPU. The position counts from the start of the storage: in a compute buffer,
    // 0 is the counter and not the first data byte. The range is not checked.
    static std::vector<uint8_t> Bytes(const BufferMetal& buffer, size_t from, size_t count)
    {
        const uint8_t* bytes = static_cast<const uint8_t*>(buffer.GetStorage().GetWriteAddress()) + from;
        return std::vector<uint8_t>(bytes, bytes + count);
    }
};

TEST_F(MetalBuffersTest, AStaticBufferIsOneExactPageWrittenInPlace)
{
    std::vector<uint8_t> data(64, 7);
    BufferMetal* buffer = Make(Desc(64, kGfxBufferTargetVertex, 0), data.data());
    ASSERT_NE(nullptr, buffer->GetStorage().buffer.Get());
    // Kept to compare identity: after both kinds of write the buffer must still hold this same
    // object, which is what sets it apart from a dynamic buffer.
    MTLBuffer* page = buffer->GetStorage().buffer.Get();
    EXPECT_EQ(64u, page->GetLength());
    EXPECT_STREQ("ScratchBuffer1_0", page->GetLabel());
    EXPECT_FALSE(buffer->Renames());
    EXPECT_EQ(data, Bytes(*buffer, 0, 64));
    // Every later write lands in the same bytes, even with the frame still in flight.
    std::fill(data.begin(), data.end(), 9);
    Device().UpdateBuffer(buffer, data.data(), 0);
    void* write = Device().BeginBufferWrite(buffer, 8, 4);
    ASSERT_NE(nullptr, write);
    std::memset(write, 1, 4);
    Device().EndBufferWrite(buffer, 4);
    EXPECT_EQ(page, buffer->GetStorage().buffer.Get());
    EXPECT_EQ(Device().GetNativeVertexBufferPointer(buffer), page);
    std::vector<uint8_t> expected(64, 9);
    // The partial write covered offset 8 with length 4, so bytes 8 to 11 are 1 and the other 60
    // keep the 9 of the full update.
    std::fill(expected.begin() + 8, expected.begin() + 12, 1);
    EXPECT_EQ(expected, Bytes(*buffer, 0, 64));
    Device().DeleteBuffer(buffer);
}

// Two writes without a frame end between them force the move. The second covers only bytes 16 to
// 23, so the other 56 can be right only if they were carried over from the old block.
TEST_F(MetalBuffersTest, ADynamicBufferTheGPUMayReadGetsANewBlockKeepingTheUnwrittenBytes)
{
    BufferMetal* buffer = Make(Desc(64, kGfxBufferTargetVertex, 1));
    EXPECT_TRUE(buffer->Renames());
    void* first = Device().BeginBufferWrite(buffer, 0, 64);
    ASSERT_NE(nullptr, first);
    std::memset(first, 1, 64);
    Device().EndBufferWrite(buffer, 64);
    // Only compared, never dereferenced, so it does not matter whether the old block outlives the
    // move.
    const MTLBuffer* firstPage = buffer->GetStorage().buffer.Get();
    // The same frame: the first write is not complete on the GPU.
    void* second = Device().BeginBufferWrite(buffer, 16, 8);
    ASSERT_NE(nullptr, second);
    std::memset(second, 2, 8);
    Device().EndBufferWrite(buffer, 8);
    EXPECT_NE(firstPage, buffer->GetStorage().buffer.Get());
    std::vector<uint8_t> expected(64, 1);
    std::fill(expected.begin() + 16, expected.begin() + 24, 2);
    EXPECT_EQ(expected, Bytes(*buffer, 0, 64));
    Device().DeleteBuffer(buffer);
}

TEST_F(MetalBuffersTest, WritesPastTheEndAreRefusedAndLogged)
{
    struct Case
    {
        size_t offset;
        size_t length;
    };
    // Static and dynamic buffers have to refuse the same ranges, though one writes in place and
    // the other may move to a new block.
    for (const uint32_t mode : {0u, 1u})
    {
        BufferMetal* buffer = Make(Desc(64, kGfxBufferTargetIndex, mode));
        // For 64 bytes: 60 + 8 = 68 and 0 + 65 are plain overruns. {65, 0} starts past the end,
        // where length 0 cannot mean the rest. The last case wraps: 16 + ~0 comes to 15 in size_t,
        // so a check on the bare sum would let it through.
        for (const Case& c : {Case{60, 8}, Case{0, 65}, Case{65, 0}, Case{size_t(1) << 40, 16}, Case{16, ~size_t(0)}})
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << " offset " << c.offset << " length " << c.length);
            // A new counter for each case, so each refusal has to log exactly one error of its
            // own.
            ErrorLogCounter errors;
            EXPECT_EQ(nullptr, Device().BeginBufferWrite(buffer, c.offset, c.length));
            EXPECT_EQ(1, errors.Count());
        }
        // Up to the end is fine, and length 0 means the rest.
        EXPECT_NE(nullptr, Device().BeginBufferWrite(buffer, 56, 8));
        EXPECT_NE(nullptr, Device().BeginBufferWrite(buffer, 32, 0));
        Device().DeleteBuffer(buffer);
    }
    // A compute buffer's data write is bounded by its data.
    BufferMetal* compute = Make(Desc(16, 1u << 2, 0, 3));
    const std::vector<uint8_t> data(8, 5);
    ErrorLogCounter errors;
    // 8 bytes at 12 would end at 20, past the 16 bytes of data. The storage itself is larger,
    // because the counter bytes come first, so the bound has to be the data size and not the
    // storage size.
    Device().SetComputeBufferData(ComputeBufferHandle(3), data.data(), 8, 12);
    EXPECT_EQ(1, errors.Count());
    // Read from the start of the storage, so this covers the counter as well as the data behind
    // it: the refused write left both zero.
    EXPECT_EQ(std::vector<uint8_t>(20, 0), Bytes(*compute, 0, 20));
    Device().DeleteBuffer(compute);
}

TEST_F(MetalBuffersTest, AComputeBufferHasItsLabelCounterBytesAndClippedReads)
{
    BufferMetal* buffer = Make(Desc(64, 1u << 2, 0, 7));
    EXPECT_STREQ("Compute_7", buffer->GetStorage().buffer->GetLabel());
    EXPECT_EQ(64u + BufferMetal::kComputeDataOffset, buffer->GetStorage().size);
    // Kernels bind the data and the counter as storage buffers, whose offsets the device aligns.
    const VkDeviceSize alignment = GetMetalDevice()->GetVulkan()->properties.limits.minStorageBufferOffsetAlignment;
    EXPECT_EQ(0u, (buffer->GetStorage().offset + buffer->GetDataOffset()) % alignment);
    // The storage start is where the counter lies and the data begins GetDataOffset() later. Both
    // are bound as offsets, so each has to be a multiple of the alignment.
    EXPECT_EQ(0u, buffer->GetStorage().offset % alignment);
    EXPECT_TRUE(buffer->Renames());
    // 0xAB is a marker that does not occur in the data, so every byte the read leaves alone stays
    // recognisable.
    std::vector<uint8_t> read(16, 0xAB);
    Device().GetComputeBufferData(ComputeBufferHandle(7), read.data(), 16, 0);
    EXPECT_EQ(std::vector<uint8_t>(16, 0), read) << "zero before any write";

    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 6, 7, 8};
    // 8 bytes at 56 end exactly at 64, the last position where a write of this length fits.
    Device().SetComputeBufferData(ComputeBufferHandle(7), data.data(), 8, 56);
    std::fill(read.begin(), read.end(), 0xAB);
    // 16 bytes asked at 56: only the last 8 exist.
    Device().GetComputeBufferData(ComputeBufferHandle(7), read.data(), 16, 56);
    std::vector<uint8_t> expected = data;
    // The first 8 bytes come from the buffer; the 8 beyond its end must still hold the caller's
    // marker, not zeros.
    expected.resize(16, 0xAB);
    EXPECT_EQ(expected, read);
    std::fill(read.begin(), read.end(), 0xAB);
    Device().GetComputeBufferData(ComputeBufferHandle(7), read.data(), 16, 64);
    EXPECT_EQ(std::vector<uint8_t>(16, 0xAB), read) << "nothing at the end";
    // Without counter kinds the counter stays; an unknown id does nothing.
    Device().SetComputeBufferCounterValue(ComputeBufferHandle(7), 99);
    EXPECT_EQ(std::vector<uint8_t>(4, 0), Bytes(*buffer, 0, 4));
    // No buffer has id 8, so the write has nowhere to go and must return quietly.
    Device().SetComputeBufferData(ComputeBufferHandle(8), data.data(), 8, 0);
    EXPECT_NE(nullptr, Device().GetNativeComputeBufferPointer(ComputeBufferHandle(7)));
    EXPECT_EQ(nullptr, Device().GetNativeComputeBufferPointer(ComputeBufferHandle(8)));
    Device().DeleteBuffer(buffer);
    // Deleting the buffer also takes its id out of the lookup, so the handle no longer leads to a
    // native buffer.
    EXPECT_EQ(nullptr, Device().GetNativeComputeBufferPointer(ComputeBufferHandle(7)));

    // With a counter kind the value lands in the first 4 bytes; initial data survives the zeroing.
    BufferMetal* counted = Make(Desc(8, 1u << 4, 0, 9), data.data());
    // Four different bytes, so a counter written only in part or in another byte order would not
    // compare equal.
    Device().SetComputeBufferCounterValue(ComputeBufferHandle(9), 0x01020304u);
    uint32_t counter = 0;
    std::memcpy(&counter, counted->GetStorage().GetWriteAddress(), 4);
    EXPECT_EQ(0x01020304u, counter);
    std::vector<uint8_t> back(8, 0);
    // Offset 0 of the data calls is the first data byte, behind the counter, so setting the
    // counter must not show up here.
    Device().GetComputeBufferData(ComputeBufferHandle(9), back.data(), 8, 0);
    EXPECT_EQ(data, back);
    Device().DeleteBuffer(counted);
}

// The wait is triggered by the writer noted on the buffer. No GPU work is recorded, so the test
// checks the commit, the wait and the new command buffer, not the result of a kernel.
TEST_F(MetalBuffersTest, AReadWaitsForTheCommandBufferThatWroteTheBuffer)
{
    BufferMetal* buffer = Make(Desc(16, 1u << 2, 0, 11));
    // A frame's command buffer, as a compute pass writing the buffer would record into.
    Device().GetCommandContext().EnsureCommandBuffer(Queue());
    MTLCommandBuffer* writer = Device().GetCurrentCommandBuffer();
    ASSERT_NE(nullptr, writer);
    // Holds a reference of its own, because the device moves on to another command buffer during
    // the read. It keeps the status readable afterwards, and keeps the address from being reused,
    // which would upset the comparison with the new command buffer.
    MTLStrong<MTLCommandBuffer> kept(writer);
    buffer->SetGpuWriter(writer, nullptr);
    EXPECT_TRUE(buffer->IsGpuWritePending());
    std::vector<uint8_t> read(16, 0xAB);
    Device().GetComputeBufferData(ComputeBufferHandle(11), read.data(), 16, 0);
    EXPECT_EQ(MTLCommandBufferStatusCompleted, kept->GetStatus()) << "committed and waited for";
    EXPECT_NE(writer, Device().GetCurrentCommandBuffer()) << "a new command buffer is open";
    EXPECT_NE(nullptr, Device().GetCurrentCommandBuffer());
    EXPECT_FALSE(buffer->IsGpuWritePending());
    // Nothing was recorded into the writer, so the bytes are still the zeros the buffer was made
    // with; the marker must be gone.
    EXPECT_EQ(std::vector<uint8_t>(16, 0), read);
    Device().DeleteBuffer(buffer);
}

TEST_F(MetalBuffersTest, AZeroSizeBufferIsOneByteWithAConsoleMessage)
{
    // Has to exist before the buffer is made, since the message is written during creation.
    ConsoleCapture console;
    BufferMetal* buffer = Make(Desc(0, kGfxBufferTargetVertex, 0));
    EXPECT_NE(std::string::npos, console.Text().find("Metal: buffer with 0 size was requested\n"));
    EXPECT_EQ(1u, buffer->GetStorage().buffer->GetLength());
    Device().SetBufferDebugName(buffer, "Named");
    EXPECT_STREQ("Named", buffer->GetStorage().buffer->GetLabel());
    Device().DeleteBuffer(buffer);
}

// Declarations are shared by layout: asking twice with the same layout gives the same pointer, and
// a layout with one more channel gives another.
TEST_F(MetalBuffersTest, OneVertexDeclarationServesEachChannelLayout)
{
    VertexChannelLayout a = {};
    a.channels[0].dimension = 3;
    VertexChannelLayout b = a;
    b.channels[1].dimension = 3;
    b.channels[1].offset = 12;
    VertexDeclaration* first = Device().GetVertexDeclaration(a);
    ASSERT_NE(nullptr, first);
    EXPECT_EQ(first, Device().GetVertexDeclaration(a));
    VertexDeclaration* other = Device().GetVertexDeclaration(b);
    EXPECT_NE(first, other);
    auto* metal = dynamic_cast<VertexDeclarationMetal*>(other);
    ASSERT_NE(nullptr, metal);
    // Compares the raw bytes of the whole structure, so the declaration must keep the complete
    // layout, unused channels included.
    EXPECT_EQ(0, std::memcmp(&b, &metal->GetLayout(), sizeof(b)));
}

// The same buffers through the device's own calls and through the threaded client, whose render
// thread owns the device: what is written, read, counted and refused.
class MetalBuffersModesTest : public GfxDeviceMetalModesTest
{
protected:
    void SetUp() override
    {
        CreateInMode();
        ASSERT_FALSE(HasFatalFailure());
    }
    // Fills the result with 0xAB first, so bytes the device does not write stay visible. The
    // callers read straight after a write without Sync, so in threaded mode the read must come
    // back only after the writes queued before it.
    std::vector<uint8_t> Read(uint32_t id, size_t size, size_t offset)
    {
        std::vector<uint8_t> bytes(size, 0xAB);
        Gfx().GetComputeBufferData(ComputeBufferHandle(id), bytes.data(), size, offset);
        return bytes;
    }
};

TEST_P(MetalBuffersModesTest, ComputeBuffersKeepWhatIsWrittenAndRefuseWritesPastTheirEnd)
{
    GfxBufferDesc desc = {};
    desc.size = 16;
    desc.target = 1u << 4; // with a counter
    desc.computeBuffer = ComputeBufferHandle(31);
    const std::vector<uint8_t> initial = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    GfxBuffer* buffer = Gfx().CreateBuffer(desc, initial.data(), 0);
    ASSERT_NE(nullptr, buffer);
    EXPECT_EQ(initial, Read(31, 16, 0));

    const std::vector<uint8_t> patch = {0xE0, 0xE1, 0xE2, 0xE3};
    Gfx().SetComputeBufferData(ComputeBufferHandle(31), patch.data(), patch.size(), 6);
    std::vector<uint8_t> expected = initial;
    // Bytes 6 to 9, which held 7 to 10, become 0xE0 to 0xE3; the neighbours on both sides must
    // stay.
    std::copy(patch.begin(), patch.end(), expected.begin() + 6);
    EXPECT_EQ(expected, Read(31, 16, 0));
    // A read past the data keeps the caller's bytes beyond it.
    std::vector<uint8_t> tail(expected.begin() + 12, expected.end());
    // 8 bytes asked at 12 of 16: the four that exist, 13 to 16, then four markers.
    tail.resize(8, 0xAB);
    EXPECT_EQ(tail, Read(31, 8, 12));

    {
        ConsoleCapture console;
        // 14 + 4 = 18, two bytes past the end. The whole write is refused, not clipped as a read
        // is.
        Gfx().SetComputeBufferData(ComputeBufferHandle(31), patch.data(), patch.size(), 14);
        // With the threaded client the refusal is logged on the render thread, so the console may
        // be checked only after that thread has caught up.
        Sync();
        EXPECT_TRUE(console.Contains("is past the end of the buffer")) << console.Text();
    }
    EXPECT_EQ(expected, Read(31, 16, 0)) << "the refused write changed nothing";

    Gfx().SetComputeBufferCounterValue(ComputeBufferHandle(31), 5);
    // The next lines go past the client to the real device and its storage, so the queued counter
    // write must have been carried out first.
    Sync();
    BufferMetal* real = Device().FindComputeBuffer(ComputeBufferHandle(31));
    ASSERT_NE(nullptr, real);
    uint32_t counter = 0;
    std::memcpy(&counter, real->GetStorage().GetWriteAddress(), 4);
    EXPECT_EQ(5u, counter);
    EXPECT_EQ(expected, Read(31, 16, 0)) << "the counter sits ahead of the data";

    EXPECT_NE(nullptr, Gfx().GetNativeComputeBufferPointer(ComputeBufferHandle(31)));
    Gfx().DeleteBuffer(buffer);
    // The deletion is queued too; without this the lookup could still find the buffer.
    Sync();
    EXPECT_EQ(nullptr, Device().FindComputeBuffer(ComputeBufferHandle(31)));
}

INSTANTIATE_TEST_SUITE_P(Modes, MetalBuffersModesTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
