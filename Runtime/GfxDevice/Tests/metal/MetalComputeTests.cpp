// Compute on the Metal device over lavapipe: programs from their blobs with the capability and
// threadgroup checks, one dispatch per begin-compute, constants through the uploader, buffers and
// images bound at the kernel's indices, direct and indirect dispatch (on the GPU and from the
// CPU), counters and their copy, the compute-buffer reads and writes at their bounds, and the
// random-write targets; every result read back.
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ComputeKernels.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
using namespace ComputeKernels;

// Runs small kernels on the Metal device and compares what they wrote with values worked out by
// hand. A test makes a kernel with Kernel, makes it current with SetComputeProgram, binds
// constants and resources, dispatches once, then reads the buffer or texture back; a further
// dispatch needs that whole sequence again. The parameterised fixture repeats its tests in direct
// and in threaded mode, so they call Sync before looking at the console, the caps or the device's
// own state, which in threaded mode lag behind the calls. Programs made through the fixture are
// collected in m_Kernels and destroyed before the device goes. A second, direct-only fixture
// covers programs that nobody destroys.
enum : uint32_t
{
    // Bits of the kinds argument of Buffer, combined with OR: an append buffer passes kStructured
    // | kAppend, which is 4 | 16 = 20.
    kStructured = 1u << 2,
    kAppend = 1u << 4,
    kCounter = 1u << 5,
};

class MetalComputeTest : public GfxDeviceMetalModesTest
{
protected:
    void SetUp() override
    {
        CreateInMode();
        ASSERT_FALSE(HasFatalFailure());
    }
    void TearDown() override
    {
        // Programs are destroyed through the device, so this has to come before the base TearDown,
        // and without a device there is nothing to call.
        if (m_Gfx != nullptr)
            for (ComputeProgram* program : m_Kernels)
                Gfx().DestroyComputeProgram(program);
        m_Kernels.clear();
        GfxDeviceMetalModesTest::TearDown();
    }
    ComputeProgram* Kernel(const char* body, uint32_t x, uint32_t y = 1, uint32_t z = 1)
    {
        // The body is only the kernel's own part; the shared header goes in front of it. The
        // threadgroup size x, y, z travels in the blob beside the source, so one body can be built
        // with sizes that fit and sizes that do not.
        return Program(MetalBlob(std::string(kMetalHeader) + body, x, y, z));
    }
    ComputeProgram* Program(const std::vector<uint8_t>& blob)
    {
        ComputeProgram* program = Gfx().CreateComputeProgram(blob.data(), blob.size());
        // A null program is not kept, so TearDown never passes one on. In threaded mode even a
        // refused program comes back as a record, which is kept and destroyed like the rest.
        if (program != nullptr)
            m_Kernels.push_back(program);
        return program;
    }
    // Through the render thread a program is a record whose real program comes later: only the
    // direct device answers null for one it refused.
    void ExpectRefused(ComputeProgram* program)
    {
        if (GetParam() == MetalDeviceMode::kDirect)
        {
            EXPECT_EQ(nullptr, program);
        }
    }
    ComputeBufferHandle Buffer(uint64_t size, uint32_t kinds = kStructured, const void* data = nullptr)
    {
        return MakeComputeBuffer(size, kinds, data);
    }
    template <typename T> std::vector<T> Read(ComputeBufferHandle buffer, size_t count, size_t offset = 0)
    {
        return ReadComputeBuffer<T>(buffer, count, offset);
    }
    // The bindings point into these by-value vectors, which die when the function returns, so
    // SetComputeResources has to take what it needs during the call. The order here is buffers,
    // writes, textures, so that the common cases can leave out the tail; the device call takes
    // textures first.
    void Resources(std::vector<ComputeBufferSlot> buffers, std::vector<ComputeRandomWriteSlot> writes = {},
                   std::vector<ComputeTextureSlot> textures = {})
    {
        ComputeTextureBindings t;
        t.textureCount = int(textures.size());
        t.textures = textures.data();
        ComputeBufferBindings b;
        b.count = int(buffers.size());
        b.buffers = buffers.data();
        ComputeRandomWriteBindings w;
        w.count = int(writes.size());
        w.targets = writes.data();
        Gfx().SetComputeResources(t, b, w);
    }
    // The fill kernel's constants (scale, bias) at buffer index 0.
    void Constants(float scale, float bias)
    {
        // One block of 16 bytes: the two floats and two zeros that fill it up. It is described by
        // one entry each in sizes, offsets and bindings, so a second block would need the count
        // and all of these arrays to grow together.
        const float block[4] = {scale, bias, 0.0f, 0.0f};
        const uint32_t sizes[1] = {16};
        const uint32_t offsets[1] = {0};
        const int bindings[1] = {0};
        ComputeBufferHandle handles[1] = {};
        Gfx().UpdateComputeConstantBuffers(1, handles, 1u, reinterpret_cast<const uint8_t*>(block), sizes, offsets,
                                           bindings);
    }

    std::vector<ComputeProgram*> m_Kernels;
};

// Two groups of four threads write eight floats, element i being i * 2 + 100.5, so the last is 7 *
// 2 + 100.5 = 114.5. The second dispatch is a single group and reaches only the first four.
TEST_P(MetalComputeTest, AKernelFillsABufferByIndexFromItsConstants)
{
    ComputeProgram* fill = Kernel(kFillMetal, 4);
    ASSERT_NE(nullptr, fill);
    const ComputeBufferHandle output = Buffer(8 * sizeof(float));
    Gfx().SetComputeProgram(fill);
    Constants(2.0f, 100.5f);
    // The output sits at index 1 because index 0 holds the constants.
    Resources({}, {ComputeRandomWriteSlot::Buffer(output, 1)});
    Gfx().DispatchComputeProgram(fill, 2, 1, 1);
    const std::vector<float> values = Read<float>(output, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(i * 2.0f + 100.5f, values[size_t(i)]) << "element " << i;

    // New constants for the next dispatch leave the first one's alone; each dispatch has its own
    // begin-compute.
    Gfx().SetComputeProgram(fill);
    Constants(-1.0f, 0.0f);
    Resources({}, {ComputeRandomWriteSlot::Buffer(output, 1)});
    Gfx().DispatchComputeProgram(fill, 1, 1, 1);
    // Elements 0 to 3 carry the new scale of -1, while 4 to 7 still hold the first dispatch's
    // values, from 4 * 2 + 100.5 = 108.5 on. Had the new constants overwritten the old block
    // before the GPU read it, those four would be wrong.
    EXPECT_EQ((std::vector<float>{0.0f, -1.0f, -2.0f, -3.0f, 108.5f, 110.5f, 112.5f, 114.5f}), Read<float>(output, 8));
}

TEST_P(MetalComputeTest, ASecondDispatchWithoutItsOwnBeginDoesNothing)
{
    ComputeProgram* sum = Kernel(kSumMetal, 4);
    ASSERT_NE(nullptr, sum);
    const uint32_t ones[4] = {1, 1, 1, 1};
    const ComputeBufferHandle values = Buffer(sizeof(ones), kStructured, ones);
    const ComputeBufferHandle total = Buffer(4);
    Gfx().SetComputeProgram(sum);
    Resources({{0, -1, 0, values, 0}}, {ComputeRandomWriteSlot::Buffer(total, 1)});
    // The call log is compared in direct mode only; threaded mode is judged by the total alone.
    // Recording starts after the setup, so the log holds just what the two dispatches cause.
    if (GetParam() == MetalDeviceMode::kDirect)
        RecordMetalCalls();
    Gfx().DispatchComputeProgram(sum, 1, 1, 1);
    Gfx().DispatchComputeProgram(sum, 1, 1, 1);
    EXPECT_EQ(std::vector<uint32_t>{4u}, Read<uint32_t>(total, 1)) << "one dispatch ran";
    if (GetParam() == MetalDeviceMode::kDirect)
    {
        // The first three numbers are the group counts given to the dispatch, the last three the
        // threadgroup size from the blob. A single entry shows that the second call never reached
        // the encoder.
        EXPECT_EQ(std::vector<std::string>{"dispatchThreadgroups:threadsPerThreadgroup: 1 1 1 4 1 1"},
                  RecordedMetalCalls("dispatchThreadgroups"));
        GetMetalDevice()->GetCallLog().SetRecording(false);
    }
}

// Each block provokes one refusal and expects its own message. The Sync in each block comes before
// the check because in threaded mode the real program, and with it the message, is made later than
// the call.
TEST_P(MetalComputeTest, ProgramsNeedTheComputeCapabilityAndAThreadgroupThatFits)
{
    {
        ConsoleCapture console;
        // 32 * 32 * 2 = 2048 threads, twice the 1024 the device allows.
        ExpectRefused(Kernel(kSumMetal, 32, 32, 2));
        Sync();
        EXPECT_TRUE(console.Contains("Metal: Compute shader has 2048 threads in a threadgroup which is more than the "
                                     "supported max of 1024 in this device\n"))
            << console.Text();
    }
    {
        ConsoleCapture console;
        ExpectRefused(Kernel("void main() { undefined(); }\n", 1));
        Sync();
        EXPECT_TRUE(console.Contains("Metal: Failed to create compute library\n")) << console.Text();
    }
    {
        ConsoleCapture console;
        // This source compiles, so it gets past the library step, but the only function it
        // declares is a vertex function called other, and the lookup of the kernel's entry point
        // fails.
        const std::string vertexOnly = "#pragma virel_function vertex other\nvoid main() { gl_Position = vec4(0); }\n";
        ExpectRefused(Program(MetalBlob(vertexOnly, 1)));
        Sync();
        EXPECT_TRUE(console.Contains("Metal: Failed to get shader entry point\n")) << console.Text();
    }
    {
        // Shorter than its size words: refused, logged.
        ErrorLogCounter errors;
        ExpectRefused(Program(std::vector<uint8_t>(8, 0)));
        Sync();
        EXPECT_EQ(1, errors.Count());
    }
    // Lets the creations already queued finish under the unchanged caps before a bit is taken
    // away.
    Sync();
    const uint32_t bits = GetGraphicsCaps().shaderCapabilityBits;
    // Clears the one bit and keeps the rest, so that nothing else the device reads from this word
    // changes.
    GetGraphicsCaps().shaderCapabilityBits = bits & ~0x4000u;
    {
        ConsoleCapture console;
        ExpectRefused(Kernel(kSumMetal, 4));
        // The caps must stay changed until the creation has really run; restoring them before this
        // Sync would let a queued creation see the capability again.
        Sync();
        EXPECT_EQ("", console.Text()) << "no message without the capability";
    }
    GetGraphicsCaps().shaderCapabilityBits = bits;
}

// The arguments kernel writes the group counts and the sum kernel is dispatched from them, once
// with the caps allowing the GPU to read the arguments and once with the CPU reading them. Both
// ways must give 2 groups * 4 threads = 8 ones added up.
TEST_P(MetalComputeTest, IndirectDispatchesTakeTheirGroupCountsFromABufferAKernelWrote)
{
    ComputeProgram* arguments = Kernel(kArgumentsMetal, 1);
    ComputeProgram* sum = Kernel(kSumMetal, 4);
    ASSERT_TRUE(arguments != nullptr && sum != nullptr);
    const uint32_t ones[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    const ComputeBufferHandle values = Buffer(sizeof(ones), kStructured, ones);
    Sync();
    const bool gpuArguments = GetGraphicsCaps().hasIndirectArguments;
    for (bool onGpu : {true, false})
    {
        SCOPED_TRACE(onGpu ? "read by the GPU" : "read on the CPU");
        // Work queued by the previous pass must run under the setting it was issued with, so the
        // queue is drained before the flag changes.
        Sync();
        GetGraphicsCaps().hasIndirectArguments = onGpu;
        // Three 32-bit counts take 12 of the 16 bytes. The extra bit marks the buffer as one whose
        // contents can serve as dispatch arguments.
        const ComputeBufferHandle args = Buffer(16, kStructured | (1u << 6));
        const ComputeBufferHandle total = Buffer(4);
        Gfx().SetComputeProgram(arguments);
        Resources({}, {ComputeRandomWriteSlot::Buffer(args, 0)});
        Gfx().DispatchComputeProgram(arguments, 1, 1, 1);
        // The counts (2, 1, 1) are pending on the GPU when the dispatch reads them.
        Gfx().SetComputeProgram(sum);
        Resources({{0, -1, 0, values, 0}}, {ComputeRandomWriteSlot::Buffer(total, 1)});
        Gfx().DispatchComputeProgramIndirect(sum, args, 0);
        EXPECT_EQ(std::vector<uint32_t>{8u}, Read<uint32_t>(total, 1)) << "two groups of four";
        // Arguments that reach past the buffer dispatch nothing.
        ErrorLogCounter errors;
        // The program and its resources are set again so that the refusal comes from the arguments
        // alone; without this the dispatch would do nothing anyway for want of its own begin.
        Gfx().SetComputeProgram(sum);
        Resources({{0, -1, 0, values, 0}}, {ComputeRandomWriteSlot::Buffer(total, 1)});
        // From offset 8 the three counts would end at 8 + 12 = 20, past the 16 bytes of the
        // buffer.
        Gfx().DispatchComputeProgramIndirect(sum, args, 8);
        EXPECT_EQ(std::vector<uint32_t>{8u}, Read<uint32_t>(total, 1));
        EXPECT_EQ(1, errors.Count());
    }
    Sync();
    GetGraphicsCaps().hasIndirectArguments = gpuArguments;
}

// The counter starts at 3 and five groups of one thread append one item each, so it ends at 8 and
// the items land in elements 3 to 7.
TEST_P(MetalComputeTest, AnAppendBufferCountsThroughItsCounterWhichCopiesIntoAnotherBuffer)
{
    ComputeProgram* append = Kernel(kAppendMetal, 1);
    ASSERT_NE(nullptr, append);
    const ComputeBufferHandle items = Buffer(16 * 4, kStructured | kAppend);
    const ComputeBufferHandle copy = Buffer(16);
    Gfx().SetComputeBufferCounterValue(items, 3);
    Gfx().SetComputeProgram(append);
    // The counter is bound at an index of its own beside the items at 0, and the kernel must use
    // the same index.
    Resources({}, {ComputeRandomWriteSlot::Buffer(items, 0, kMetalAppendCounterIndex)});
    Gfx().DispatchComputeProgram(append, 5, 1, 1);
    // Byte offset 8 is the third 32-bit element of the copy, which is where the 8 is expected
    // below.
    Gfx().CopyComputeBufferCount(items, copy, 8);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 8, 0}), Read<uint32_t>(copy, 4)) << "3 set, 5 appended";
    // Skips the three elements the preset counter stepped over: 3 * 4 = 12 bytes.
    std::vector<uint32_t> appended = Read<uint32_t>(items, 5, 12);
    // Threads append in no fixed order, so only the set of values can be compared.
    std::sort(appended.begin(), appended.end());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4}), appended) << "appended after the three";

    // A copy beyond the destination, or from an unknown buffer, changes nothing.
    ErrorLogCounter errors;
    // The destination is 16 bytes long, so a 4-byte count at offset 16 would lie wholly outside
    // it.
    Gfx().CopyComputeBufferCount(items, copy, 16);
    Gfx().CopyComputeBufferCount(ComputeBufferHandle(999), copy, 0);
    EXPECT_EQ((std::vector<uint32_t>{0, 0, 8, 0}), Read<uint32_t>(copy, 4));
    // Two calls were refused but only one error is logged between them.
    EXPECT_EQ(1, errors.Count());
}

TEST_P(MetalComputeTest, AKernelWritesARandomWriteRenderTexture)
{
    ComputeProgram* image = Kernel(kImageMetal, 1);
    ASSERT_NE(nullptr, image);
    const TextureHandle texture = Gfx().CreateTextureID();
    // kRTFormatDefault: RGBA8 here, which kernels write as rgba8.
    RenderSurfaceBase* surface = Gfx().CreateRenderColorSurface(texture, 4, 4, 1, 1, kTexDim2D, 7, 0x10);
    ASSERT_NE(nullptr, surface);
    m_Surfaces.push_back(surface);
    Gfx().SetComputeProgram(image);
    Resources({}, {ComputeRandomWriteSlot::Image(texture, 0)});
    Gfx().DispatchComputeProgram(image, 4, 4, 1);
    // The texture is read by the CPU below, so the GPU has to be done with the dispatch, and in
    // threaded mode the render thread has to have issued it first.
    Gfx().FinishRendering();
    Sync();
    // In threaded mode the surface held here is the client's record; the Metal texture belongs to
    // the real surface behind it.
    MTLTexture* written = MetalSurface(Gfx().GetRealRenderSurface(surface))->texture;
    ASSERT_NE(nullptr, written);
    std::vector<uint8_t> texels(4 * 4 * 4, 0);
    // A row is 4 texels of 4 bytes, hence 16 bytes per row.
    written->GetBytes(texels.data(), 16, 0, MTLRegion{{0, 0, 0}, {4, 4, 1}}, 0, 0);
    for (int y = 0; y < 4; ++y)
        for (int x = 0; x < 4; ++x)
        {
            const uint8_t* texel = &texels[size_t(y * 4 + x) * 4];
            // Red follows x and green follows y, so swapped axes would show: texel (3, 1) is about
            // (192, 64, 128, 255). One step of tolerance allows for rounding to 8 bits.
            EXPECT_NEAR(x * 64, texel[0], 1) << x << ", " << y;
            EXPECT_NEAR(y * 64, texel[1], 1) << x << ", " << y;
            EXPECT_NEAR(128, texel[2], 1);
            EXPECT_EQ(255, texel[3]);
        }
}

TEST_P(MetalComputeTest, RandomWriteTargetsKeepOneKindAnIndexAndTheHighestIndex)
{
    const ComputeBufferHandle buffer = Buffer(16);
    {
        ConsoleCapture console;
        // Index 8 is just past the last valid one, as 7 is accepted below, and -1 is just before
        // the first.
        Gfx().SetRandomWriteTargetTexture(8, TextureHandle(5));
        Gfx().SetRandomWriteTargetBuffer(-1, buffer);
        Sync();
        EXPECT_EQ(2, console.Count("Random write target index out of bounds")) << console.Text();
    }
    EXPECT_FALSE(Device().HasRandomWriteTargets());
    Gfx().SetRandomWriteTargetTexture(2, TextureHandle(5));
    Gfx().SetRandomWriteTargetBuffer(7, buffer);
    // Set after index 7 on purpose: a lower index must not pull the maximum down, and index 2
    // already holds a texture that the buffer has to replace.
    Gfx().SetRandomWriteTargetBuffer(2, buffer);
    Sync();
    // A reference to the device's own record, so the checks after the clear look at the same
    // object and see it change.
    const RandomWriteTargets& targets = Device().GetRandomWriteTargets();
    EXPECT_EQ(7, targets.GetMax());
    EXPECT_EQ(buffer, targets.GetBuffer(2));
    EXPECT_FALSE(targets.GetTexture(2).IsValid()) << "setting a buffer clears the texture";
    EXPECT_TRUE(Device().HasRandomWriteTargets());
    Gfx().ClearRandomWriteTargets();
    Sync();
    EXPECT_EQ(-1, targets.GetMax());
    EXPECT_FALSE(targets.GetBuffer(7).IsValid());
    EXPECT_FALSE(Device().HasRandomWriteTargets());
}

TEST_P(MetalComputeTest, BufferWritesPastTheEndAreRefusedAndReadsAreClipped)
{
    const uint32_t initial[4] = {1, 2, 3, 4};
    const ComputeBufferHandle buffer = Buffer(sizeof(initial), kStructured, initial);
    const uint32_t patch[2] = {9, 9};
    struct Case
    {
        size_t offset;
        size_t length;
    };
    // The first case starts inside but ends at 12 + 8 = 20, the second starts past the 16 bytes.
    // In the third, offset plus length wraps round to 5, which a plain comparison of the sum with
    // the size would let through.
    for (const Case& c : {Case{12, 8}, Case{20, 4}, Case{~size_t(0) - 2, 8}})
    {
        SCOPED_TRACE(c.offset);
        ErrorLogCounter errors;
        Gfx().SetComputeBufferData(buffer, patch, c.length, c.offset);
        Sync();
        EXPECT_EQ(1, errors.Count());
        EXPECT_EQ((std::vector<uint32_t>{1, 2, 3, 4}), Read<uint32_t>(buffer, 4));
    }
    // Reads past the data keep the caller's bytes, however far the offset.
    EXPECT_EQ((std::vector<uint32_t>{4, 0xDEAD}), Read<uint32_t>(buffer, 2, 12));
    // Here offset plus 4 bytes wraps to exactly 0, so a clip computed from the sum would take the
    // read for one inside the buffer.
    EXPECT_EQ((std::vector<uint32_t>{0xDEAD}), Read<uint32_t>(buffer, 1, ~size_t(0) - 3));
}

INSTANTIATE_TEST_SUITE_P(Modes, MetalComputeTest, testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded),
                         MetalModeName);

// Directly only: through the render thread the client's records stay their callers' to destroy.
class MetalComputeDirectTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override
    {
        Create();
        ASSERT_FALSE(HasFatalFailure());
    }
};

// Two rules of ownership: the device frees the programs it still holds when it ends, and it frees
// no program it does not hold.
TEST_F(MetalComputeDirectTest, KernelsLeftByTheirOwnersGoWithTheDevice)
{
    // Not destroyed by the test: the device's end frees it (the leak check says so).
    const std::vector<uint8_t> blob = MetalBlob(std::string(kMetalHeader) + kSumMetal, 4);
    // Created on the device directly and not put in a list, so no TearDown can destroy it in the
    // device's place.
    ASSERT_NE(nullptr, Device().CreateComputeProgram(blob.data(), blob.size()));
    // A program the device does not hold is refused, not freed.
    MetalComputeProgram stranger;
    ErrorLogCounter errors;
    // The stranger lives on the stack, so an attempt to free it would corrupt memory rather than
    // just log.
    Device().DestroyComputeProgram(&stranger);
    EXPECT_EQ(1, errors.Count());
    DestroyDevice();
}
} // namespace
