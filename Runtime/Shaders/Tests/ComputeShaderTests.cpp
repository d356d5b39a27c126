// ComputeShader and ComputeBuffer over both devices (OpenGL ES 3.1 on Mesa, Metal on lavapipe),
// directly and through the render thread: shaders built in memory as a loader would build them,
// the same kernels giving the same results read back, variant choice, values into constant
// buffers or loose parameters, bindings by name, the dirty bits, the counter operations and the
// messages of bad calls, which change nothing.
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/Testing/ComputeKernels.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Shaders/ComputeShader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace
{
using namespace ComputeKernels;

int Name(const char* name)
{
    return FastPropertyName::FromName(name);
}

// Only the append kernel passes a counterBinding; the other slots keep -1. The name is stored as
// an id, so a later SetBuffer or SetTexture call with the same Name(...) finds the slot.
ComputeShaderSlot Slot(const char* name, int bindPoint, int counterBinding = -1)
{
    ComputeShaderSlot slot;
    slot.nameId = Name(name);
    slot.bindPoint = bindPoint;
    slot.counterBinding = counterBinding;
    return slot;
}

// Describes one value inside a constant buffer. The offset is in bytes from the start of that
// buffer, and arraySize 0 stands for a single value. A float4 is 1 row by 4 columns, so an
// arraySize of 3 covers 3 * 16 = 48 bytes.
ComputeShaderParam Param(const char* name, int offset, int arraySize, int rows, int columns)
{
    return {Name(name), offset, arraySize, rows, columns};
}

class ComputeShaderTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        // The shell's OpenGL ES 3.1 selection gives the context its compute level.
        m_SavedPlatform = &GetGfxDevicePlatformHooks();
        // Static, because the table is passed by address and stays selected after SetUp returns,
        // until TearDown puts the saved one back.
        static const GfxDevicePlatformHooks kMetalSelected = {[] { return 4; }, nullptr, nullptr, nullptr, nullptr};
        SetGfxDevicePlatformHooks(&kMetalSelected);
        Create();
        // A fatal assertion inside Create() returns only from Create(), so SetUp has to ask for it
        // here and stop before it uses the device.
        ASSERT_FALSE(HasFatalFailure());
        Sync();
        // This is the bit that BadCallsAreRefusedWithTheirMessagesAndChangeNothing clears to make
        // Dispatch refuse. Without it no kernel here could run.
        ASSERT_NE(0u, GetGraphicsCaps().shaderCapabilityBits & 0x4000u) << "compute on both devices";
    }
    void TearDown() override
    {
        // The order matters: shaders and buffers hold objects of the running device, so they go
        // before the base fixture tears down, and the platform hooks are put back last.
        m_Shaders.clear();
        m_ComputeBuffers.clear();
        GfxDeviceModesTest::TearDown();
        SetGfxDevicePlatformHooks(m_SavedPlatform);
    }

    // A shader of one variant for the running device, its kernels added by the caller.
    ComputeShader& Shader()
    {
        m_Shaders.emplace_back(new ComputeShader(4242));
        ComputeShader& shader = *m_Shaders.back();
        shader.GetVariants().emplace_back();
        ComputeShaderVariant& variant = shader.GetVariants().back();
        variant.rendererType = int(Gfx().GetRenderer());
        // Metal variants use level 0. On OpenGL ES the variant takes the context's own level, so
        // the lookup for the running device accepts it instead of adding an empty variant.
        variant.level = IsMetal() ? 0 : GetGraphicsCaps().glContextLevel;
        return shader;
    }
    // The last variant is the one Shader() made for the running device. Appending another variant
    // to the shader would change what this returns.
    static ComputeShaderVariant& Variant(ComputeShader& shader) { return shader.GetVariants().back(); }
    // Appends a kernel holding the program for the running device; threads is the size of one
    // thread group, 4 for the fill kernels. The returned reference points into the kernel array,
    // so finish with it before adding another kernel. Slots and constant buffers must be filled in
    // before CreateKernels().
    ComputeShaderKernel& AddKernel(ComputeShader& shader, const char* name, const char* gles, const char* metal,
                                   uint32_t threads)
    {
        Variant(shader).kernels.emplace_back();
        ComputeShaderKernel& kernel = Variant(shader).kernels.back();
        kernel.nameId = Name(name);
        const std::vector<uint8_t> code = Program(IsMetal(), gles, metal, threads);
        kernel.code.assign(code.data(), code.data() + code.size());
        return kernel;
    }
    // The fill kernel with its "Constants" buffer (scale at 0, bias at 4) and output "data".
    ComputeShader& FillShader()
    {
        ComputeShader& shader = Shader();
        Variant(shader).constantBuffers.emplace_back();
        ComputeShaderConstantBuffer& constants = Variant(shader).constantBuffers.back();
        constants.nameId = Name("Constants");
        constants.byteSize = 16;
        constants.params.push_back(Param("scale", 0, 0, 1, 1));
        constants.params.push_back(Param("bias", 4, 0, 1, 1));
        ComputeShaderKernel& fill = AddKernel(shader, "Fill", kFillGLES, kFillMetal, 4);
        // The kernel refers to its constant buffer by name, so this must be the same id as the
        // nameId above.
        fill.constantBuffers.push_back({Name("Constants"), 0});
        fill.randomWrites.push_back(Slot("data", 1));
        // Comes last, since it creates the kernels from the description as it stands. A test that
        // adds to the variant afterwards has to call it again.
        shader.CreateKernels();
        return shader;
    }
    // Elements are 4 bytes each, so count is the number of floats or uints. The fixture keeps the
    // buffer until TearDown.
    ComputeBuffer& Buffer(uint32_t count, uint32_t type = kComputeBufferDefault)
    {
        m_ComputeBuffers.emplace_back(new ComputeBuffer(count, 4, type));
        return *m_ComputeBuffers.back();
    }
    // The count is in elements but the offset is in bytes: Read<uint32_t>(items, 5, 8) skips two
    // elements and returns the next five.
    template <typename T> std::vector<T> Read(const ComputeBuffer& buffer, size_t count, size_t offset = 0)
    {
        return ReadComputeBuffer<T>(buffer.GetHandle(), count, offset);
    }
    void Write(const ComputeBuffer& buffer, const std::vector<uint32_t>& values)
    {
        Gfx().SetComputeBufferData(buffer.GetHandle(), values.data(), values.size() * 4, 0);
    }

    const GfxDevicePlatformHooks* m_SavedPlatform = nullptr;
    // Held through pointers so that the references given out by Shader() and Buffer() stay valid
    // when these vectors grow.
    std::vector<std::unique_ptr<ComputeShader>> m_Shaders;
    std::vector<std::unique_ptr<ComputeBuffer>> m_ComputeBuffers;
};

TEST_P(ComputeShaderTest, TheSameKernelsGiveTheSameResultsOnEveryDevice)
{
    ComputeShader& fill = FillShader();
    ComputeBuffer& data = Buffer(8);
    const float scale = 2.0f, bias = 100.5f;
    EXPECT_TRUE(fill.SetValue(Name("scale"), 4, &scale));
    EXPECT_TRUE(fill.SetValue(Name("bias"), 4, &bias));
    EXPECT_TRUE(fill.SetBuffer(0, Name("data"), data.GetHandle()));
    // Two groups of 4 threads cover the 8 elements. With scale 2 and bias 100.5, element 3 becomes
    // 3 * 2 + 100.5 = 106.5.
    EXPECT_TRUE(fill.Dispatch(0, 2, 1, 1));
    const std::vector<float> filled = Read<float>(data, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(i * 2.0f + 100.5f, filled[size_t(i)]) << "element " << i;

    // A sum, its group count read from a buffer another kernel wrote.
    ComputeShader& sum = Shader();
    ComputeShaderKernel& adder = AddKernel(sum, "Sum", kSumGLES, kSumMetal, 4);
    adder.buffers.push_back(Slot("values", 0));
    adder.randomWrites.push_back(Slot("total", 1));
    // The reference to the first kernel is not used from here on, because this call may move the
    // kernel array.
    ComputeShaderKernel& arguments = AddKernel(sum, "Arguments", kArgumentsGLES, kArgumentsMetal, 1);
    arguments.randomWrites.push_back(Slot("arguments", 0));
    sum.CreateKernels();
    ASSERT_EQ(2, sum.GetKernelCount());
    EXPECT_EQ(1, sum.FindKernel(Name("Arguments")));
    ComputeBuffer& values = Buffer(8);
    Write(values, {1, 2, 3, 4, 5, 6, 7, 8});
    ComputeBuffer& total = Buffer(1);
    // Serves twice: kernel 1 writes it as an ordinary output, then the indirect dispatch reads its
    // three uints as the group counts for x, y and z.
    ComputeBuffer& counts = Buffer(3, kComputeBufferIndirectArguments);
    EXPECT_TRUE(sum.SetBuffer(0, Name("values"), values.GetHandle()));
    EXPECT_TRUE(sum.SetBuffer(0, Name("total"), total.GetHandle()));
    EXPECT_TRUE(sum.SetBuffer(1, Name("arguments"), counts.GetHandle()));
    // Kernel 1 has to run first, since it writes the group counts that the indirect dispatch of
    // kernel 0 reads. The total of 36 is 1 + 2 + ... + 8, which comes out only if the counts make
    // the sum cover all eight values.
    EXPECT_TRUE(sum.Dispatch(1, 1, 1, 1));
    EXPECT_TRUE(sum.DispatchIndirect(0, counts.GetHandle(), 0));
    EXPECT_EQ(std::vector<uint32_t>{36u}, Read<uint32_t>(total, 1));

    // An append buffer and its counter.
    ComputeShader& append = Shader();
    // The counter's binding differs by device: Metal takes it at its own index, OpenGL ES at
    // binding 0.
    AddKernel(append, "Append", kAppendGLES, kAppendMetal, 1)
        .randomWrites.push_back(Slot("items", 0, IsMetal() ? kMetalAppendCounterIndex : 0));
    append.CreateKernels();
    ComputeBuffer& items = Buffer(16, kComputeBufferAppend);
    ComputeBuffer& copied = Buffer(4);
    // Starts the counter above zero to show that appending continues from it: five groups of one
    // thread take it from 2 to 7, and the new items land in elements 2 to 6.
    items.SetCounterValue(2);
    EXPECT_TRUE(append.SetBuffer(0, Name("items"), items.GetHandle()));
    EXPECT_TRUE(append.Dispatch(0, 5, 1, 1));
    // The destination offset is in bytes, so 4 puts the count in element 1 and leaves the other
    // three at zero.
    ComputeBuffer::CopyCount(&items, &copied, 4);
    EXPECT_EQ((std::vector<uint32_t>{0, 7, 0, 0}), Read<uint32_t>(copied, 4));
    std::vector<uint32_t> appended = Read<uint32_t>(items, 5, 8);
    // The order in which the invocations append is not defined, so only the set of values can be
    // compared.
    std::sort(appended.begin(), appended.end());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 2, 3, 4}), appended);

    // An image written from a kernel, read back from its render texture.
    ComputeShader& image = Shader();
    AddKernel(image, "Image", kImageGLES, kImageMetal, 1).randomWrites.push_back(Slot("target", 0));
    image.CreateKernels();
    const TextureHandle texture = Gfx().CreateTextureID();
    // RGBA8 on either device (the Metal device's default render texture format).
    RenderSurfaceBase* surface =
        Gfx().CreateRenderColorSurface(texture, 4, 4, 1, 1, kTexDim2D, IsMetal() ? 7 : kRTFormatARGB32, 0x10);
    ASSERT_NE(nullptr, surface);
    m_Surfaces.push_back(surface);
    EXPECT_TRUE(image.SetTexture(0, Name("target"), texture, 0));
    // One group of one thread for each pixel of the 4 by 4 image.
    EXPECT_TRUE(image.Dispatch(0, 4, 4, 1));
    RenderTargetSetup setup = {};
    setup.color[0] = surface;
    setup.colorCount = 1;
    setup.cubemapFace = -1;
    // ReadbackImage is given no surface, so the image is made the current render target before it
    // is read.
    Gfx().SetRenderTargets(setup);
    std::vector<uint8_t> pixels(4 * 4 * 4, 0);
    // A row is 4 pixels of 4 bytes, hence the 16, which is also the step between rows in the loop
    // below.
    ImageRef read(4, 4, 16, kTexFormatRGBA32, pixels.data());
    ASSERT_TRUE(Gfx().ReadbackImage(read, 0, 0, 4, 4, 0, 0));
    // Rows may come either way up; each row holds one green and every red.
    std::vector<int> greens;
    for (int row = 0; row < 4; ++row)
    {
        const uint8_t* line = &pixels[size_t(row) * 16];
        // Keeps one green per row. The loop checks that the whole row shares it, and the sorted
        // list must then be 0, 64, 128, 192, whichever way up the rows came.
        greens.push_back(line[1]);
        for (int x = 0; x < 4; ++x)
        {
            EXPECT_NEAR(x * 64, line[x * 4], 1) << "row " << row << " x " << x;
            EXPECT_NEAR(line[1], line[x * 4 + 1], 1);
            EXPECT_NEAR(128, line[x * 4 + 2], 1);
            EXPECT_EQ(255, line[x * 4 + 3]);
        }
    }
    std::sort(greens.begin(), greens.end());
    for (int i = 0; i < 4; ++i)
        EXPECT_NEAR(i * 64, greens[size_t(i)], 1);
}

// The fill kernel with scale and bias outside any constant buffer, as OpenGL ES compiles such
// values; a Metal kernel keeps every value in a buffer.
const char kLooseFillGLES[] = R"(#version 310 es
layout(local_size_x = 4) in;
uniform highp float scale;
uniform highp float bias;
layout(std430, binding = 1) buffer Output { highp float data[]; };
void main()
{
    uint i = gl_GlobalInvocationID.x;
    data[i] = float(i) * scale + bias;
}
)";

TEST_P(ComputeShaderTest, LooseValuesSetOneByOneReachTheNextDispatch)
{
    ComputeShader& shader = Shader();
    ComputeShaderKernel& fill = AddKernel(shader, "Fill", kLooseFillGLES, kFillMetal, 4);
    fill.randomWrites.push_back(Slot("data", 1));
    if (IsMetal())
    {
        // The Metal kernel is the same one FillShader() uses, so it needs the same constant
        // buffer. SetValue by name then works alike on both devices, whichever way the value is
        // stored.
        Variant(shader).constantBuffers.emplace_back();
        ComputeShaderConstantBuffer& constants = Variant(shader).constantBuffers.back();
        constants.nameId = Name("Constants");
        constants.byteSize = 16;
        constants.params.push_back(Param("scale", 0, 0, 1, 1));
        constants.params.push_back(Param("bias", 4, 0, 1, 1));
        fill.constantBuffers.push_back({Name("Constants"), 0});
    }
    else
    {
        // The locations come from the device's reflection of the program.
        for (const char* name : {"scale", "bias"})
            fill.looseParams.push_back({Name(name), -1, kComputeParamFloat, 1, 1, 0});
    }
    // Has to follow the parameters added above: a loose parameter starts with location -1 and gets
    // its real one while the kernels are created.
    shader.CreateKernels();
    ComputeBuffer& data = Buffer(8);
    ASSERT_TRUE(shader.SetBuffer(0, Name("data"), data.GetHandle()));

    struct Step
    {
        const char* name; // the value set before the dispatch
        float value;
        float scale, bias; // what the dispatch then reads
    };
    // Each step sets one value only, so the expected pair shows that the other one persists
    // between dispatches. Bias reads as 0 until it is first set. After the last step element 3 is
    // 3 * -1 + 100.5 = 97.5.
    const Step steps[] = {
        {"scale", 2.0f, 2.0f, 0.0f},
        {"bias", 100.5f, 2.0f, 100.5f},
        {"scale", -1.0f, -1.0f, 100.5f},
    };
    for (const Step& step : steps)
    {
        SCOPED_TRACE(std::string(step.name) + " set to " + std::to_string(step.value));
        EXPECT_TRUE(shader.SetValue(Name(step.name), 4, &step.value));
        ASSERT_TRUE(shader.Dispatch(0, 2, 1, 1));
        const std::vector<float> values = Read<float>(data, 8);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(i * step.scale + step.bias, values[size_t(i)]) << "element " << i;
    }
}

TEST_P(ComputeShaderTest, ValuesGoToTheFirstBufferHoldingTheNameWithThePartsSizes)
{
    // No kernel is needed here: SetValue writes into the shader's data block, which
    // CreateKernels() lays out from the constant buffers in order. The first buffer takes bytes 0
    // to 159 and the second starts at byte 160.
    ComputeShader& shader = Shader();
    ComputeShaderVariant& variant = Variant(shader);
    variant.constantBuffers.resize_initialized(2);
    variant.constantBuffers[0].nameId = Name("First");
    variant.constantBuffers[0].byteSize = 160;
    variant.constantBuffers[0].params.push_back(Param("shared", 0, 0, 1, 4));
    variant.constantBuffers[0].params.push_back(Param("colours", 16, 3, 1, 4));
    variant.constantBuffers[0].params.push_back(Param("matrix", 64, 0, 4, 4));
    variant.constantBuffers[0].params.push_back(Param("scalar", 128, 0, 1, 1));
    // Deliberately overlaps the end of its buffer: 16 bytes from 152 would reach 168, and bytes
    // 160 to 167 belong to the second buffer.
    variant.constantBuffers[0].params.push_back(Param("edge", 152, 0, 1, 4));
    variant.constantBuffers[1].nameId = Name("Second");
    variant.constantBuffers[1].byteSize = 16;
    variant.constantBuffers[1].params.push_back(Param("shared", 0, 0, 1, 4));
    shader.CreateKernels();
    // One bit per constant buffer, so 3 means that both buffers still wait for their first upload.
    EXPECT_EQ(3u, shader.GetDirtyMask()) << "everything is new";

    // Bytes 1 to 80: none is zero and no two are equal, so a byte copied from the wrong place or
    // not copied at all shows up.
    std::vector<uint8_t> source(80);
    for (size_t i = 0; i < source.size(); ++i)
        source[i] = uint8_t(i + 1);
    struct Case
    {
        const char* name;
        int byteCount;
        size_t offset;
        size_t written; // the bytes that change
    };
    const Case cases[] = {
        {"colours", 80, 16, 48}, // a 3-element array of float4, a longer source cut
        {"matrix", 80, 64, 64},  // a 4x4 matrix
        {"scalar", 80, 128, 4},  // a scalar
        {"shared", 8, 0, 8},     // a shorter source copies only its bytes
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Taken anew for each case, because the writes of earlier cases stay in the block.
        std::vector<uint8_t> before(shader.GetDataBlock().begin(), shader.GetDataBlock().end());
        EXPECT_TRUE(shader.SetValue(Name(c.name), c.byteCount, source.data()));
        const dynamic_array<uint8_t>& after = shader.GetDataBlock();
        for (size_t i = 0; i < after.size(); ++i)
        {
            // Checks the whole block rather than the written range alone, so a copy that runs past
            // its value is caught too. For "colours" the changed bytes are 16 to 63, although the
            // source holds 80.
            const bool inside = i >= c.offset && i < c.offset + c.written;
            EXPECT_EQ(inside ? source[i - c.offset] : before[i], after[i]) << "byte " << i;
        }
    }
    EXPECT_EQ(0, shader.GetDataBlock()[160]) << "the second buffer holding the name is left alone";

    // A value that would reach past its buffer (an offset the loader gave) is refused.
    std::vector<uint8_t> before(shader.GetDataBlock().begin(), shader.GetDataBlock().end());
    ErrorLogCounter errors;
    // The limit goes by the bytes that would be copied, not by the declared size of the value: 16
    // bytes are refused, while 8 bytes end exactly at 160 and are accepted.
    EXPECT_FALSE(shader.SetValue(Name("edge"), 16, source.data()));
    EXPECT_EQ(1, errors.Count());
    EXPECT_TRUE(std::equal(before.begin(), before.end(), shader.GetDataBlock().begin()));
    // A short value at the edge fits.
    EXPECT_TRUE(shader.SetValue(Name("edge"), 8, source.data()));
}

TEST_P(ComputeShaderTest, KernelsSharingABufferUploadItOnlyWhenItChangedInBetween)
{
    ComputeShader& shader = FillShader();
    ComputeShaderVariant& variant = Variant(shader);
    // A second kernel that binds the same buffer, and a buffer neither binds.
    variant.constantBuffers.emplace_back();
    variant.constantBuffers.back().nameId = Name("Unused");
    variant.constantBuffers.back().byteSize = 16;
    variant.kernels.push_back(variant.kernels[0]);
    variant.kernels.back().nameId = Name("FillAgain");
    // FillShader() has already created the kernels once; this second call takes in the added
    // buffer and kernel.
    shader.CreateKernels();
    ASSERT_EQ(2, shader.GetKernelCount());
    ComputeBuffer& data = Buffer(4);
    // Bindings belong to a kernel, so the output buffer has to be set on both.
    for (int kernel : {0, 1})
        EXPECT_TRUE(shader.SetBuffer(kernel, Name("data"), data.GetHandle()));
    const float scale = 1.0f, bias = 3.0f;
    shader.SetValue(Name("scale"), 4, &scale);
    shader.SetValue(Name("bias"), 4, &bias);
    // Bit 0 is "Constants" and bit 1 is "Unused".
    EXPECT_EQ(3u, shader.GetDirtyMask());
    EXPECT_TRUE(shader.Dispatch(0, 1, 1, 1));
    // The dispatch uploads the buffers its kernel binds and clears their bits, taking the mask
    // from 3 to 2.
    EXPECT_EQ(2u, shader.GetDirtyMask()) << "the unbound buffer stays dirty";
    EXPECT_EQ((std::vector<float>{3, 4, 5, 6}), Read<float>(data, 4));
    const float more = 10.0f;
    // Setting a value marks its buffer dirty again, whichever kernel dispatches next. Kernel 1
    // then uploads it, and the results go from i + 3 to i + 10.
    shader.SetValue(Name("bias"), 4, &more);
    EXPECT_EQ(3u, shader.GetDirtyMask());
    EXPECT_TRUE(shader.Dispatch(1, 1, 1, 1));
    EXPECT_EQ(2u, shader.GetDirtyMask());
    EXPECT_EQ((std::vector<float>{10, 11, 12, 13}), Read<float>(data, 4)) << "the change reached the second kernel";
}

TEST_P(ComputeShaderTest, BadCallsAreRefusedWithTheirMessagesAndChangeNothing)
{
    ComputeShader& shader = FillShader();
    Variant(shader).kernels.emplace_back();
    Variant(shader).kernels.back().nameId = Name("Broken");
    const char broken[] = "not a kernel";
    Variant(shader).kernels.back().code.assign(reinterpret_cast<const uint8_t*>(broken),
                                               reinterpret_cast<const uint8_t*>(broken) + sizeof(broken));
    {
        ConsoleCapture console; // the device's own report of the refused kernel
        shader.CreateKernels();
        // Inside the scope on purpose: through the render thread the device reports the refused
        // kernel later, and the capture must still be alive to take that message.
        Sync();
    }
    ComputeBuffer& data = Buffer(4);
    struct Case
    {
        const char* name;
        // Held as a function so that the call runs inside the loop, while the capture for its own
        // case is in place.
        std::function<bool()> call;
        const char* message;
    };
    const Case cases[] = {
        {"buffer of a kernel past the count", [&] { return shader.SetBuffer(2, Name("data"), data.GetHandle()); },
         "Kernel index (2) out of range"},
        {"buffer of a negative kernel", [&] { return shader.SetBuffer(-1, Name("data"), data.GetHandle()); },
         "Kernel index (-1) out of range"},
        {"dispatch past the count", [&] { return shader.Dispatch(5, 1, 1, 1); }, "Kernel index (5) out of range"},
        {"indirect dispatch past the count", [&] { return shader.DispatchIndirect(2, data.GetHandle(), 0); },
         "Kernel index (2) out of range"},
    };
    // A copy and not a reference, so that it keeps the state from before the bad calls for the
    // comparison further down.
    const ComputeKernelBinding before = shader.GetKernelBinding(0);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        ConsoleCapture console;
        EXPECT_FALSE(c.call());
        EXPECT_EQ(1, console.Count(c.message)) << console.Text();
    }
    ConsoleCapture quiet;
    EXPECT_FALSE(shader.SetTexture(2, Name("data"), TextureHandle(5), 0)) << "no message for textures";
    EXPECT_TRUE(shader.SetTexture(0, Name("data"), TextureHandle(), 0)) << "a texture binding nothing is ignored";
    // An empty text covers both calls above: the refused one and the one that is accepted but
    // binds nothing.
    EXPECT_EQ("", quiet.Text());
    // Through the render thread a refused program is known only there, and dispatches nothing.
    if (GetParam().mode == GfxDeviceTestMode::kDirect)
    {
        ConsoleCapture console;
        EXPECT_FALSE(shader.Dispatch(1, 1, 1, 1));
        EXPECT_EQ(1, console.Count("Kernel at index (1) is invalid")) << console.Text();
    }
    const ComputeKernelBinding& after = shader.GetKernelBinding(0);
    EXPECT_EQ(0, std::memcmp(before.randomWrites, after.randomWrites, sizeof(before.randomWrites)));

    // Without compute support nothing dispatches.
    Sync();
    const uint32_t bits = GetGraphicsCaps().shaderCapabilityBits;
    // Changes shared state, so it is put back as soon as the check is done. The checks in between
    // are EXPECTs, which do not leave the test, so the restoring line is reached.
    GetGraphicsCaps().shaderCapabilityBits = bits & ~0x4000u;
    {
        ConsoleCapture console;
        EXPECT_FALSE(shader.Dispatch(0, 1, 1, 1));
        EXPECT_EQ(1, console.Count("Platform does not support compute shaders"));
    }
    GetGraphicsCaps().shaderCapabilityBits = bits;

    // A misaligned counter copy warns and copies nothing; a plain source has no counter to copy.
    ComputeBuffer& counted = Buffer(4, kComputeBufferCounter);
    ComputeBuffer& target = Buffer(4);
    Write(target, {9, 9, 9, 9});
    counted.SetCounterValue(6);
    {
        ConsoleCapture console;
        // Three copies that must leave the target alone: an offset that is not a multiple of 4, a
        // source without a counter, and a null source. Only the first of them logs this message.
        ComputeBuffer::CopyCount(&counted, &target, 2);
        ComputeBuffer::CopyCount(&data, &target, 0);
        ComputeBuffer::CopyCount(nullptr, &target, 0);
        EXPECT_EQ(1, console.Count("dstOffsetBytes must be a multiple of 4")) << console.Text();
    }
    EXPECT_EQ((std::vector<uint32_t>{9, 9, 9, 9}), Read<uint32_t>(target, 4));
    // Byte 12 is element 3, which takes the counter value 6. This shows that the earlier copy from
    // the same source failed because of its offset alone.
    ComputeBuffer::CopyCount(&counted, &target, 12);
    EXPECT_EQ((std::vector<uint32_t>{9, 9, 9, 6}), Read<uint32_t>(target, 4));
    // Setting a counter on a plain buffer does nothing.
    data.SetCounterValue(5);
    // Had the plain buffer accepted the counter, element 0 would now be 5 instead of 9.
    ComputeBuffer::CopyCount(&data, &target, 0);
    EXPECT_EQ((std::vector<uint32_t>{9, 9, 9, 6}), Read<uint32_t>(target, 4));
}

TEST_P(ComputeShaderTest, TheRunningDevicesVariantIsChosenByRendererAndLevel)
{
    // Only the lookup is tested, so the variants stay without kernels and CreateKernels() is not
    // called.
    ComputeShader shader;
    dynamic_array<ComputeShaderVariant>& variants = shader.GetVariants();
    auto add = [&](int renderer, int level)
    {
        variants.emplace_back();
        variants.back().rendererType = renderer;
        variants.back().level = level;
    };
    // The order fixes the indices used below: 0 and 1 are OpenGL ES, 2 is Metal, 3 is desktop
    // OpenGL.
    add(kGfxRendererOpenGLES3x, 1);
    add(kGfxRendererOpenGLES3x, 2);
    add(kGfxRendererMetal, 0);
    add(kGfxRendererOpenGLCore, 5);
    const ComputeShaderVariant& chosen = shader.FindVariant(kComputeCurrentRenderer, 0);
    if (IsMetal())
        EXPECT_EQ(&variants[2], &chosen);
    else
    {
        // With the context at level 3, both ES variants are low enough and level 2 wins over level
        // 1. The desktop variant is passed over although its level is higher.
        ASSERT_EQ(3, GetGraphicsCaps().glContextLevel) << "OpenGL ES 3.1";
        EXPECT_EQ(&variants[1], &chosen) << "the highest lower level of the ES family";
    }
    // Named types: the exact level only, else a new empty variant that later calls find.
    EXPECT_EQ(&variants[0], &shader.FindVariant(kGfxRendererOpenGLES3x, 1));
    const size_t count = variants.size();
    ComputeShaderVariant& added = shader.FindVariant(kGfxRendererOpenGLES3x, 3);
    EXPECT_EQ(count + 1, variants.size());
    EXPECT_EQ(3, added.level);
    EXPECT_TRUE(added.kernels.empty());
    // Compares with the element at its index, read again from the array, and so shows that the
    // second call found the added variant instead of adding one more.
    EXPECT_EQ(&variants[count], &shader.FindVariant(kGfxRendererOpenGLES3x, 3));
    EXPECT_EQ(&variants[2], &shader.FindVariant(kGfxRendererMetal, 7)) << "Metal ignores the level";

    // Only desktop variants on an ES device: a new empty one.
    ComputeShader desktop;
    desktop.GetVariants().emplace_back();
    desktop.GetVariants().back().rendererType = int(Gfx().GetRenderer());
    // Level 5 lies above the ES context's level 3, so nothing fits there and the lookup adds a
    // second variant. On Metal level 0 fits and the count stays 1.
    desktop.GetVariants().back().level = IsMetal() ? 0 : 5;
    desktop.FindVariant(kComputeCurrentRenderer, 0);
    EXPECT_EQ(IsMetal() ? 1u : 2u, desktop.GetVariants().size());
}

// TEST_P cases run only once their fixture is instantiated; this does it for the device modes.
VIREL_GFX_DEVICE_MODES(ComputeShaderTest);

TEST(ComputeShaderHooks, TheDevicesSkinningFindsNoBuiltinComputeShader)
{
    ASSERT_NE(nullptr, GetGfxDeviceComputeHooks().findBuiltinComputeShader);
    EXPECT_EQ(nullptr, GetGfxDeviceComputeHooks().findBuiltinComputeShader("internalskinning.compute"));
    // The hook must give the same ids as FastPropertyName, or names resolved by the device would
    // not match those stored in a compute shader's slots.
    EXPECT_EQ(Name("_Weights"), GetGfxDeviceComputeHooks().propertyNameToID("_Weights"));
    EXPECT_NE(nullptr, GetGfxDeviceComputeHooks().dispatchComputeKernel);
}
} // namespace
