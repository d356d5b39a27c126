// Compute on the OpenGL ES device at the OpenGL ES 3.1 level on Mesa: compute buffers, counters,
// programs with their reflection, uniforms and constant buffers, resources, dispatch, the
// random-write targets of draws and the memory barriers between writers and readers; kernels,
// their buffers and the textures they read also through the threaded device client.

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/ComputeProgramTypes.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/GfxDevice/Testing/ComputeKernels.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceCallScript.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/BuffersGLES.h"
#include "Runtime/GfxDevice/opengles/ComputeGLES.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/RenderSurfaceGLES.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

namespace
{
// Buffer kinds are single bits, so they can be combined: kStructured | kIndirect is 4 + 64 = 68.
// The helpers pass them on as a buffer's kinds, and the default-level test stores one directly in
// desc.target.
enum : uint32_t
{
    kStructured = 1u << 2,
    kAppend = 1u << 4,
    kIndirect = 1u << 6,
};

// Writes data[i] = i * scale + offset.bias + base for every invocation; scale is a loose uniform,
// the offset a uniform block.
const char kFillProgram[] = R"(#version 310 es
layout(local_size_x = 4) in;
uniform highp float scale;
layout(std140, binding = 0) uniform Offsets { highp float bias; highp float base; };
layout(std430, binding = 1) buffer Output { highp float data[]; };
void main()
{
    uint i = gl_GlobalInvocationID.x;
    data[i] = float(i) * scale + bias + base;
}
)";

// Adds one to every element of a storage buffer.
const char kIncrementProgram[] = R"(#version 310 es
layout(local_size_x = 4) in;
layout(std430, binding = 0) buffer Values { highp uint values[]; };
void main() { values[gl_GlobalInvocationID.x] += 1u; }
)";

// data[i] = i * scale + bias, every value from one uniform block.
const char kBlockFillProgram[] = R"(#version 310 es
layout(local_size_x = 4) in;
layout(std140, binding = 0) uniform Constants { highp float scale; highp float bias; };
layout(std430, binding = 1) buffer Output { highp float data[]; };
void main()
{
    uint i = gl_GlobalInvocationID.x;
    data[i] = float(i) * scale + bias;
}
)";

// Writes a colour into an image.
const char kImageWriteProgram[] = R"(#version 310 es
layout(local_size_x = 1) in;
layout(rgba8, binding = 0) writeonly uniform highp image2D target;
void main() { imageStore(target, ivec2(gl_GlobalInvocationID.xy), vec4(1.0, 0.5, 0.0, 1.0)); }
)";

// Copies the texels of a 4x4 texture, packed as RGBA8, into a storage buffer.
const char kTextureReadProgram[] = R"(#version 310 es
layout(local_size_x = 1) in;
uniform highp sampler2D source;
layout(std430, binding = 0) buffer Texels { highp uint texels[]; };
void main()
{
    ivec2 at = ivec2(gl_GlobalInvocationID.xy);
    texels[at.y * 4 + at.x] = packUnorm4x8(texelFetch(source, at, 0));
}
)";

// Writes a 4x4 matrix uniform, column by column, into a storage buffer.
const char kMatrixProgram[] = R"(#version 310 es
layout(local_size_x = 1) in;
uniform highp mat4 transform;
layout(std430, binding = 0) buffer Output { highp float values[16]; };
void main()
{
    for (int c = 0; c < 4; ++c)
        for (int r = 0; r < 4; ++r)
            values[c * 4 + r] = transform[c][r];
}
)";

// A fragment program that marks each fragment it shades in a random-write buffer.
const char kMarkingProgram[] = R"(#version 310 es
#ifdef VERTEX
in vec4 _glesVertex;
void main() { gl_Position = _glesVertex; }
#endif
#ifdef FRAGMENT
precision highp float;
layout(std430, binding = 2) buffer Marks { highp uint marks[]; };
out vec4 fragColor;
void main()
{
    atomicAdd(marks[0], 1u);
    fragColor = vec4(1.0);
}
#endif
)";

// The helpers call the device the test reaches (Gfx()), so a test of the modes fixture below runs
// them directly and through the threaded client alike.
class ComputeGLESTest : public GfxDeviceGLESTest
{
protected:
    // The direct mode is the default here; ComputeGLESModes overrides this method to take the mode
    // from its test parameter instead.
    void SetUp() override { CreateAtES31(GLESDeviceMode::kDirect); }
    // Selects the context level, creates the device and checks that the level and the two
    // capability bits really came out as the tests need them. The hooks go in before Create, so
    // that they are in place while the device chooses its context. They are static, so the pointer
    // handed over stays valid after this function returns.
    void CreateAtES31(GLESDeviceMode mode)
    {
        // The shell's OpenGL ES 3.1 selection: level 3.
        static const GfxDevicePlatformHooks kES31Selection = {[] { return 4; }, nullptr, nullptr, nullptr, nullptr};
        SetGfxDevicePlatformHooks(&kES31Selection);
        Create(EAGLContext::kAPIOpenGLES3, kGfxRendererOpenGLES3x, mode);
        // A fatal assertion inside Create returns from Create alone, so it has to be looked for
        // here before the device is used.
        ASSERT_FALSE(HasFatalFailure());
        // The checks below read Device() directly instead of through the client, so in threaded
        // mode the work already queued has to finish first.
        Sync();
        ASSERT_EQ(kGLLevelES31, Device().GetApi().GetContextLevel());
        ASSERT_NE(0u, GetGraphicsCaps().shaderCapabilityBits & 0x4000u) << "compute on Mesa at OpenGL ES 3.1";
        ASSERT_NE(0u, GetGraphicsCaps().shaderCapabilityBits & 0x8000u) << "random-write targets on Mesa";
    }
    // Destroys what the helpers recorded through Gfx(), the same path that created it, and only
    // then runs the base class's TearDown. The lists are emptied even without a device, so no
    // pointer or handle outlives the test.
    void TearDown() override
    {
        // SetUp can fail before there is a device; then nothing can be destroyed through it.
        if (m_Gfx != nullptr)
        {
            for (ComputeProgram* program : m_ComputePrograms)
                Gfx().DestroyComputeProgram(program);
            for (TextureHandle texture : m_Textures)
                Gfx().DeleteTexture(texture);
            for (RenderSurfaceBase* surface : m_Surfaces)
                Gfx().DestroyRenderSurface(surface);
        }
        m_Surfaces.clear();
        m_ComputePrograms.clear();
        m_Textures.clear();
        GfxDeviceGLESTest::TearDown();
    }

    // Gives the compute state of the real device, past the threaded client. In threaded mode a
    // test calls Sync() first, as the sixteen constant buffers test does, or it may look at the
    // state before queued commands have reached it.
    ComputeGLES& Compute() { return Device().GetCompute(); }

    // The back buffer as target, every colour channel written.
    void StartFrame()
    {
        Device().BeginFrame();
        BlendStateDesc opaque;
        // Clearing the whole description first gives each field not set below a defined zero
        // value. The write mask would then be 0 as well, which is why the loop has to set it for
        // each target.
        std::memset(&opaque, 0, sizeof(opaque));
        for (BlendTargetDesc& target : opaque.renderTargets)
        {
            // 15 is 1 + 2 + 4 + 8, one bit for each of the four colour channels.
            target.writeMask = 15;
            target.srcBlend = 1;
            target.srcBlendAlpha = 1;
        }
        Device().SetBlendState(Device().CreateBlendState(opaque));
    }

    // Makes a compute buffer of size bytes and gives back its handle. Without data the contents
    // are not set here, so a test either uploads values or lets a kernel write them before it
    // reads. The buffer object itself ends up at the back of m_Buffers, which the tests that
    // delete a buffer early rely on.
    ComputeBufferHandle Buffer(uint64_t size, uint32_t kinds = kStructured, const void* data = nullptr)
    {
        return MakeComputeBuffer(size, kinds, data);
    }
    // Reads count elements back to the CPU; offset is in bytes, so Read<uint32_t>(counts, 1, 4)
    // gives the second uint. The slot helper below has the same name: a call with an explicit
    // element type picks this template, and a call without one picks the slot helper, because T
    // cannot be deduced.
    template <typename T> std::vector<T> Read(ComputeBufferHandle buffer, size_t count, size_t offset = 0)
    {
        return ReadComputeBuffer<T>(buffer, count, offset);
    }
    // Creates a kernel from its source text and records it for TearDown. The size comes from
    // strlen, so the ending zero byte is not part of the code. A failure is recorded without
    // stopping the test and null is returned, so callers assert on the result before they use it.
    ComputeProgram* Kernel(const char* source)
    {
        ComputeProgram* program =
            Gfx().CreateComputeProgram(reinterpret_cast<const uint8_t*>(source), std::strlen(source));
        EXPECT_NE(nullptr, program) << source;
        if (program != nullptr)
            m_ComputePrograms.push_back(program);
        return program;
    }
    // Makes a single-level texture filled with one colour. The colour has red in its top byte:
    // 0x102030FF gives the bytes 0x10, 0x20, 0x30, 0xFF. The data is laid out at four bytes per
    // texel, so format has to be a four-byte format; a 4x4 texture takes 64 bytes.
    TextureHandle Texture(int width, int height, uint32_t rgba, GfxFormat format = kGfxFormatRGBA8_UNorm)
    {
        // The width is widened first, so the whole product is computed as size_t.
        std::vector<uint8_t> texels(size_t(width) * height * 4);
        for (size_t i = 0; i < texels.size(); i += 4)
        {
            texels[i] = uint8_t(rgba >> 24);
            texels[i + 1] = uint8_t(rgba >> 16);
            texels[i + 2] = uint8_t(rgba >> 8);
            texels[i + 3] = uint8_t(rgba);
        }
        const TextureHandle texture = Gfx().CreateTextureID();
        Gfx().UploadTexture2D(texture, kTexDim2D, texels.data(), int(texels.size()), width, height, format, 1, 0, 0);
        m_Textures.push_back(texture);
        return texture;
    }

    // Sets all four kinds of slot in one call, with an empty list for each kind left out. The
    // order differs from SetComputeSlots: here buffers and writes come first because most tests
    // need just those. The tests make a new call before each dispatch, also when the resources
    // stay the same.
    void BindBuffers(std::vector<ComputeBufferSlot> buffers, std::vector<ComputeRandomWriteSlot> writes = {},
                     std::vector<ComputeTextureSlot> textures = {}, std::vector<uint32_t> samplers = {})
    {
        SetComputeSlots(Gfx(), textures, samplers, buffers, writes);
    }
    // Describes a buffer that a kernel reads. The slot is the storage binding, or the binding
    // value that reflection returned for a buffer sampled as a texture. A counter binding of -1
    // means that no counter is attached.
    static ComputeBufferSlot Read(ComputeBufferHandle buffer, int slot, int counterBinding = -1, int counterOffset = 0)
    {
        // The casts are needed because a braced list does not allow an int variable to narrow to
        // int16_t; counter bindings and offsets therefore have to fit in 16 bits.
        return {slot, int16_t(counterBinding), int16_t(counterOffset), buffer, 0};
    }
    // Describes a buffer as a random-write target. The barrier table depends on this choice: a
    // dispatch with such a slot counts as a writer of the buffer, so the next reader needs a
    // barrier, while a slot made by Read does not count as a write.
    static ComputeRandomWriteSlot Written(ComputeBufferHandle buffer, int slot, int counterBinding = -1,
                                          int counterOffset = 0)
    {
        return ComputeRandomWriteSlot::Buffer(buffer, slot, counterBinding, counterOffset);
    }
    // The unit is the image binding in the kernel's source, which is 0 for kImageWriteProgram.
    static ComputeRandomWriteSlot Image(TextureHandle texture, int unit)
    {
        return ComputeRandomWriteSlot::Image(texture, unit);
    }

    // The bits of every glMemoryBarrier call the recorder saw.
    static std::vector<int64_t> BarrierBits(const GLCallRecorder& recorder)
    {
        std::vector<int64_t> bits;
        // One entry is added for each call, in call order. Two bits issued together therefore give
        // one combined value, and comparing the list checks the number of calls and their order as
        // well as the bits.
        for (const GLRecordedCall& call : recorder.Of("glMemoryBarrier"))
            bits.push_back(call.args[0]);
        return bits;
    }

    // Makes a 4x4 colour surface. A multisampled one gets an empty texture handle, while a
    // single-sampled one gets a new texture, so that a test can bind its textureID as an image and
    // also resolve into it.
    RenderSurfaceBase* ColorSurface(int samples, uint32_t flags)
    {
        RenderSurfaceBase* surface =
            Gfx().CreateRenderColorSurface(samples > 1 ? TextureHandle() : Gfx().CreateTextureID(), 4, 4, samples, 1,
                                           kTexDim2D, kRTFormatARGB32, flags);
        m_Surfaces.push_back(surface);
        return surface;
    }

    // These lists hold what the helpers created and TearDown has to destroy. Anything created
    // directly through Device() or Gfx() must be added by the test or destroyed by it. Buffers are
    // kept apart, in the inherited m_Buffers.
    std::vector<ComputeProgram*> m_ComputePrograms;
    std::vector<TextureHandle> m_Textures;
    std::vector<RenderSurfaceBase*> m_Surfaces;
};

// Finds a loose uniform of a reflected kernel by comparing name ids. A missing name marks the test
// as failed but does not stop it, and the caller goes on with a zero-initialised parameter.
ComputeProgramParam ParamOf(const ComputeProgramParamDesc& kernel, const char* name)
{
    const int id = FastPropertyName::FromName(name);
    for (const ComputeProgramParam& param : kernel.params)
    {
        if (param.name == id)
            return param;
    }
    ADD_FAILURE() << "no parameter " << name;
    return ComputeProgramParam{};
}

// Follows one kernel through reflection, uniform, constant buffer, dispatch and readback, then
// changes both inputs and dispatches again. The later expectations build on the values left by the
// second dispatch.
TEST_F(ComputeGLESTest, AKernelFillsAStorageBufferFromItsUniformAndConstantBuffer)
{
    ComputeProgram* program = Kernel(kFillProgram);
    ASSERT_NE(nullptr, program);
    ComputeProgramParamDesc kernel;
    ComputeProgramReflection reflection;
    Device().ReflectComputeProgram(program, kernel, reflection, false);
    // The source gives local_size_x = 4 and no y size, which GLSL takes as 1.
    EXPECT_EQ(4u, kernel.workGroupSize[0]);
    EXPECT_EQ(1u, kernel.workGroupSize[1]);

    const float scale = 2.0f;
    Device().SetComputeUniform(program, ParamOf(kernel, "scale"), sizeof(scale), &scale);
    // The block holds two floats, 8 bytes, but std140 rounds a block up to a multiple of 16, so
    // the buffer has 16 bytes and the data two unused floats at its end.
    const uint32_t sizes[1] = {16};
    ComputeBufferHandle constants[1] = {};
    Device().CreateComputeConstantBuffers(1, sizes, constants);
    ASSERT_NE(ComputeBufferHandle(), constants[0]);
    const float block[4] = {0.5f, 100.0f, 0.0f, 0.0f};
    const uint32_t offsets[1] = {0};
    const int bindings[1] = {0};
    Device().UpdateComputeConstantBuffers(1, constants, 1u, reinterpret_cast<const uint8_t*>(block), sizes, offsets,
                                          bindings);

    const ComputeBufferHandle output = Buffer(8 * sizeof(float));
    BindBuffers({}, {Written(output, 1)});
    // Two groups of four invocations write the eight elements. Element 3, for example, is 3 * 2 +
    // 0.5 + 100 = 106.5.
    Device().DispatchComputeProgram(program, 2, 1, 1);
    const std::vector<float> values = Read<float>(output, 8);
    for (int i = 0; i < 8; ++i)
        EXPECT_FLOAT_EQ(i * 2.0f + 100.5f, values[size_t(i)]) << "element " << i;
    const float doubled = 4.0f;
    Device().SetComputeUniform(program, ParamOf(kernel, "scale"), sizeof(doubled), &doubled);

    // New values while the GPU may still read the old ones go to a buffer of their own.
    DataBufferGLES* used = Compute().FindConstantBuffer(constants[0]);
    // This precondition gives the later comparison its meaning: a buffer no longer in use could
    // take the new values in place, and then the same object would be a correct answer too.
    ASSERT_TRUE(used != nullptr && used->IsInUse());
    const float later[4] = {0.5f, 200.0f, 0.0f, 0.0f};
    Device().UpdateComputeConstantBuffers(1, constants, 1u, reinterpret_cast<const uint8_t*>(later), sizes, offsets,
                                          bindings);
    EXPECT_NE(used, Compute().FindConstantBuffer(constants[0]));
    BindBuffers({}, {Written(output, 1)});
    Device().DispatchComputeProgram(program, 2, 1, 1);
    // The last element shows both changes at once: 7 * 4 + 0.5 + 200 = 228.5. A stale scale would
    // give 214.5, and a stale block 128.5.
    EXPECT_FLOAT_EQ(7 * 4.0f + 200.5f, Read<float>(output, 8)[7]);

    // A partial upload keeps the bytes around it.
    const float replaced = -1.0f;
    // The offset is in bytes, so 12 addresses element 3. Its neighbours must keep the second
    // dispatch's values, 2 * 4 + 200.5 = 208.5 and 4 * 4 + 200.5 = 216.5.
    Device().SetComputeBufferData(output, &replaced, sizeof(replaced), 3 * sizeof(float));
    const std::vector<float> after = Read<float>(output, 8);
    EXPECT_FLOAT_EQ(-1.0f, after[3]);
    EXPECT_FLOAT_EQ(208.5f, after[2]);
    EXPECT_FLOAT_EQ(216.5f, after[4]);

    // Destroying resets the caller's handles as well, so the array cannot name a dead buffer
    // afterwards.
    Device().DestroyComputeConstantBuffers(1, constants);
    EXPECT_EQ(ComputeBufferHandle(), constants[0]);
    EXPECT_EQ(0u, Compute().GetConstantBufferCount());
}

// In GL a sampler object bound to a unit overrides the sampling state of the texture there. One
// left behind by a kernel would change how a later draw samples, so binding a texture for a draw
// has to remove it.
TEST_F(ComputeGLESTest, ADrawsTextureSamplesItselfWhereADispatchLeftASamplerObject)
{
    const TextureHandle texture = Texture(4, 4, 0xFF0000FFu);
    const GLEntryPoints& gl = Device().GetApi().gl;
    // GL answers the sampler query for the active unit, so the lambda switches units and then
    // switches back; otherwise GL's active unit would differ from what the device last set. The
    // result starts at -1, so a query that fails cannot pass for "no sampler".
    const auto samplerOnUnit = [&gl](GLenum unit)
    {
        GLint active = 0;
        GLint sampler = -1;
        gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        gl.glActiveTexture(GL_TEXTURE0 + unit);
        gl.glGetIntegerv(GL_SAMPLER_BINDING, &sampler);
        gl.glActiveTexture(static_cast<GLenum>(active));
        return sampler;
    };
    // A kernel's texture on unit 2 with bilinear clamped sampling bits.
    BindBuffers({}, {}, {{2, texture, kTexDim2D}}, {1u | 1u << 2 | 1u << 4});
    // Binding the slots is enough to put the sampler object on the unit; no dispatch is needed.
    // Without this check the test would also pass if the unit had never had one.
    ASSERT_NE(0, samplerOnUnit(2));
    const GfxTextureBinding binding = {2, 2, texture};
    Device().SetTextures(kGLStageFragment, 1, &binding);
    EXPECT_EQ(0, samplerOnUnit(2)) << "the texture's own sampling, not the kernel's sampler object";
    // Unit 2 is the third unit counting from 0, so at least three must count as used.
    EXPECT_LE(3u, Device().GetDeviceState().GetUsedTextureUnits());
}

// Sends too many, too few and exactly enough floats to a mat4 and reads the uniform back through a
// kernel. The cases share one program and run in order: a refused upload is recognised by the
// values of the case before it.
TEST_F(ComputeGLESTest, UniformSizesAreCheckedAgainstTheParameter)
{
    ComputeProgram* program = Kernel(kMatrixProgram);
    ASSERT_NE(nullptr, program);
    ComputeProgramParamDesc kernel;
    ComputeProgramReflection reflection;
    Device().ReflectComputeProgram(program, kernel, reflection, false);
    const ComputeProgramParam transform = ParamOf(kernel, "transform");
    EXPECT_EQ(4, transform.rows);
    EXPECT_EQ(4, transform.columns);
    EXPECT_EQ(1, transform.arraySize);
    const ComputeBufferHandle output = Buffer(16 * sizeof(float));

    // Twenty values are the sixteen of the matrix plus four of excess. Each equals its index, so a
    // value in the wrong place shows in the output.
    std::vector<float> values(20);
    for (size_t i = 0; i < values.size(); ++i)
        values[i] = float(i);
    struct Case
    {
        const char* what;
        int floats;
        const char* message;
        float expectedFirst;
    };
    // The first case stores 0 to 15. The second is refused, so element 15 still reads 15, although
    // only twelve values were sent. The third fits exactly and has to replace what is there.
    const Case cases[] = {
        {"20 floats", 20,
         "ComputeShader: Trying to set uniform with 20 elements whereas only 16 were expected. The "
         "excess data is being discarded.",
         0.0f},
        {"12 floats", 12,
         "ComputeShader: Trying to set uniform with 12 elements whereas 16 were expected. Could not "
         "set uniform.",
         0.0f},
        {"16 floats", 16, nullptr, 10.0f},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        std::vector<float> sent = values;
        // The valid upload changes its first value to 10; with the same numbers as before it could
        // not be told from an upload that did nothing.
        if (c.message == nullptr)
            sent[0] = 10.0f;
        ConsoleCapture console;
        // The size is given in bytes, while the messages count elements: 80 bytes are reported as
        // 20.
        Device().SetComputeUniform(program, transform, c.floats * 4, sent.data());
        if (c.message != nullptr)
        {
            EXPECT_EQ(1u, console.Lines().size()) << console.Text();
            EXPECT_TRUE(console.Contains(c.message)) << console.Text();
        }
        else
            EXPECT_EQ(0u, console.Lines().size()) << console.Text();
        BindBuffers({}, {Written(output, 0)});
        Device().DispatchComputeProgram(program, 1, 1, 1);
        const std::vector<float> result = Read<float>(output, 16);
        EXPECT_FLOAT_EQ(c.expectedFirst, result[0]);
        EXPECT_FLOAT_EQ(15.0f, result[15]) << "the sixteen values sent, none of the excess";
    }
}

// Passes data from an image store to a texture fetch and then to the CPU, and checks both the
// colours and the barriers issued on the way.
TEST_F(ComputeGLESTest, AnImageWrittenByOneKernelIsSampledByTheNext)
{
    const TextureHandle texture = Texture(4, 4, 0x000000FFu);
    ComputeProgram* writer = Kernel(kImageWriteProgram);
    ComputeProgram* reader = Kernel(kTextureReadProgram);
    ASSERT_TRUE(writer != nullptr && reader != nullptr);
    ComputeProgramParamDesc readKernel;
    ComputeProgramReflection reflection;
    Device().ReflectComputeProgram(reader, readKernel, reflection, false);
    ASSERT_EQ(1u, readKernel.textures.size());
    // The sampler has no binding in the kernel's source, so the unit has to come from reflection.
    const int unit = readKernel.textures[0].unit;

    // Recording starts before the first dispatch, so the list below also shows that the writer
    // itself needed no barrier.
    GLCallRecorder recorder(Device().GetApi());
    BindBuffers({}, {Image(texture, 0)});
    Device().DispatchComputeProgram(writer, 4, 4, 1);
    const ComputeBufferHandle texels = Buffer(16 * 4);
    BindBuffers({}, {Written(texels, 0)}, {{unit, texture, kTexDim2D}}, {0u});
    Device().DispatchComputeProgram(reader, 4, 4, 1);
    const std::vector<uint32_t> packed = Read<uint32_t>(texels, 16);
    // packUnorm4x8 puts red in the lowest byte, so the word reads alpha, blue, green, red from the
    // top: 0xFF, 0x00, 0x80 for the stored 0.5, and 0xFF.
    for (uint32_t value : packed)
        EXPECT_EQ(0xFF0080FFu, value) << std::hex << value << ": red 1, green 0.5, blue 0, alpha 1";
    // The fetch barrier comes before the reader's dispatch, because the image was just written;
    // the buffer update barrier comes before the readback of the texels.
    EXPECT_EQ(std::vector<int64_t>({GL_TEXTURE_FETCH_BARRIER_BIT, GL_BUFFER_UPDATE_BARRIER_BIT}),
              BarrierBits(recorder));
    EXPECT_TRUE(Device().GetApi().CheckErrors("image kernels", __FILE__, __LINE__));
}

// Two buffers take turns on counter slot 0. At each change of owner the old buffer's count has to
// be kept and the new one's brought in, or the two would go on counting from each other's values.
TEST_F(ComputeGLESTest, AppendBuffersSharingACounterSlotKeepTheirOwnCounts)
{
    ComputeProgram* program = Kernel(ComputeKernels::kAppendGLES);
    ASSERT_NE(nullptr, program);
    const ComputeBufferHandle first = Buffer(16 * 4, kAppend);
    const ComputeBufferHandle second = Buffer(16 * 4, kAppend);
    // Starting at 10 keeps the counts apart: two rounds of three items give 0 + 6 = 6 for the
    // first buffer and 10 + 6 = 16 for the second.
    Device().SetComputeBufferCounterValue(second, 10);

    // Each dispatch appends three items; the buffers take the same counter slot in turn.
    for (int round = 0; round < 2; ++round)
    {
        for (ComputeBufferHandle buffer : {first, second})
        {
            BindBuffers({}, {Written(buffer, 0, 0, 0)});
            Device().DispatchComputeProgram(program, 3, 1, 1);
        }
    }
    // The second buffer was bound last, so its count is still live in the slot, while the first
    // one's has been moved out. The copies below therefore cover both places a count can be in.
    EXPECT_EQ(Compute().FindBuffer(second), Compute().GetCounterOwner(0));

    const ComputeBufferHandle counts = Buffer(8);
    Device().CopyComputeBufferCount(first, counts, 0);
    Device().CopyComputeBufferCount(second, counts, 4);
    EXPECT_EQ(std::vector<uint32_t>({6u, 16u}), Read<uint32_t>(counts, 2));
    // Invocations append in any order; each round's three items follow the last round's.
    std::vector<uint32_t> items = Read<uint32_t>(first, 6);
    // The two rounds are sorted separately. Sorting all six items at once would hide a second
    // round that had overwritten or mixed with the first.
    std::sort(items.begin(), items.begin() + 3);
    std::sort(items.begin() + 3, items.end());
    EXPECT_EQ(std::vector<uint32_t>({0u, 1u, 2u, 0u, 1u, 2u}), items);

    // A value set while the counter lives in the shared buffer reaches it there.
    Device().SetComputeBufferCounterValue(second, 1);
    // The count goes to byte 4, and the read below takes one uint from that same offset.
    Device().CopyComputeBufferCount(second, counts, 4);
    EXPECT_EQ(1u, Read<uint32_t>(counts, 1, 4)[0]);
    EXPECT_TRUE(Device().GetApi().CheckErrors("append buffers", __FILE__, __LINE__));
}

// One kernel writes the group counts and the next dispatch takes them from the buffer, so the GPU
// must see the shader's writes before it fetches the command.
TEST_F(ComputeGLESTest, AnIndirectDispatchReadsArgumentsAKernelWrote)
{
    ComputeProgram* arguments = Kernel(ComputeKernels::kArgumentsGLES);
    ComputeProgram* increment = Kernel(kIncrementProgram);
    ASSERT_TRUE(arguments != nullptr && increment != nullptr);
    // An indirect dispatch reads three uints, the group counts in x, y and z, which makes 12
    // bytes.
    const ComputeBufferHandle commands = Buffer(12, kStructured | kIndirect);
    const std::vector<uint32_t> zeros(16, 0u);
    const ComputeBufferHandle values = Buffer(16 * 4, kStructured, zeros.data());

    BindBuffers({}, {Written(commands, 0)});
    Device().DispatchComputeProgram(arguments, 1, 1, 1);
    // The recorder starts after the arguments were written and its calls are compared before the
    // readback, so the list holds the barriers of the indirect dispatch alone.
    GLCallRecorder recorder(Device().GetApi());
    BindBuffers({}, {Written(values, 0)});
    Device().DispatchComputeProgramIndirect(increment, commands, 0);
    EXPECT_EQ(std::vector<int64_t>({GL_COMMAND_BARRIER_BIT}), BarrierBits(recorder))
        << "the arguments were written by a shader";
    // The buffer has sixteen elements although two groups touch eight, so a dispatch with too many
    // groups would show in the second half.
    const std::vector<uint32_t> result = Read<uint32_t>(values, 16);
    for (size_t i = 0; i < 16; ++i)
        EXPECT_EQ(i < 8 ? 1u : 0u, result[i]) << "two groups of four: element " << i;
}

// Covers the two stages at which a program can fail and the handling of the code's size. The
// programs are created through Device() and not through Kernel(), which would count a null result
// as a failure.
TEST_F(ComputeGLESTest, CompileAndLinkFailuresGiveNoProgram)
{
    {
        ConsoleCapture console;
        // Calling a function that was never declared already fails when the shader is compiled.
        // The size leaves out the array's ending zero byte.
        const char broken[] = "#version 310 es\nlayout(local_size_x = 1) in;\nvoid main() { undefined(); }\n";
        EXPECT_EQ(nullptr, Device().CreateComputeProgram(reinterpret_cast<const uint8_t*>(broken), sizeof(broken) - 1));
        EXPECT_FALSE(console.Contains("ERROR: Unable to link compute shader!"))
            << "a compile failure is not a link one";
    }
    {
        ConsoleCapture console;
        // The function is declared but has no body, so the shader compiles and the error appears
        // when the program is linked.
        const char unlinked[] = "#version 310 es\nlayout(local_size_x = 1) in;\nvoid helper();\n"
                                "void main() { helper(); }\n";
        EXPECT_EQ(nullptr,
                  Device().CreateComputeProgram(reinterpret_cast<const uint8_t*>(unlinked), sizeof(unlinked) - 1));
        EXPECT_TRUE(console.Contains("ERROR: Unable to link compute shader!")) << console.Text();
    }
    // The code need not end in a zero byte: its size says where it ends.
    std::string padded = std::string(kIncrementProgram) + "garbage";
    // The text after the given size is not valid GLSL, so the program can compile only if the size
    // is respected.
    ComputeProgram* program =
        Device().CreateComputeProgram(reinterpret_cast<const uint8_t*>(padded.data()), std::strlen(kIncrementProgram));
    EXPECT_NE(nullptr, program);
    // This program was not recorded in m_ComputePrograms, so the test destroys it itself.
    Device().DestroyComputeProgram(program);
}

// Checks how calls react to handle 0, to a handle no buffer has and to a range that is too long,
// and that a deleted buffer can no longer be found.
TEST_F(ComputeGLESTest, NativePointersAnswerOnlyKnownBuffers)
{
    const ComputeBufferHandle buffer = Buffer(64);
    EXPECT_EQ(nullptr, Device().GetNativeComputeBufferPointer(ComputeBufferHandle()));
    EXPECT_EQ(nullptr, Device().GetNativeComputeBufferPointer(ComputeBufferHandle(buffer.m_ID + 1000)));
    // The pointer carries the GL buffer's name as a number and is not an address to read from, so
    // it is turned back into an integer for glIsBuffer.
    const uintptr_t name = reinterpret_cast<uintptr_t>(Device().GetNativeComputeBufferPointer(buffer));
    EXPECT_NE(0u, name);
    EXPECT_TRUE(glIsBuffer(GLuint(name)));
    // Handle 0 and unknown handles change nothing.
    const uint32_t value = 7;
    Device().SetComputeBufferData(ComputeBufferHandle(), &value, 4, 0);
    Device().SetComputeBufferCounterValue(ComputeBufferHandle(buffer.m_ID + 1000), 3);
    Device().CopyComputeBufferCount(buffer, ComputeBufferHandle(), 0);
    // A range past the end is refused with an error, the bytes left as they were.
    const std::vector<uint32_t> ones(16, 1u);
    Device().SetComputeBufferData(buffer, ones.data(), 64, 0);
    {
        ConsoleCapture console;
        // Eight bytes at 60 end at 68, past the 64 of the buffer. The source variable has just
        // four bytes, so the range must be refused before any of them is read.
        Device().SetComputeBufferData(buffer, &value, 8, 60);
        EXPECT_TRUE(console.Contains("lie outside the buffer of 64 bytes")) << console.Text();
        std::vector<uint32_t> back(2, 0u);
        Device().GetComputeBufferData(buffer, back.data(), 8, 60);
        EXPECT_TRUE(console.Contains("8 bytes at 60")) << console.Text();
    }
    // All sixteen ones must still be there, including the last element, bytes 60 to 63, which a
    // partly performed upload would have changed.
    EXPECT_EQ(ones, Read<uint32_t>(buffer, 16));

    Device().DeleteBuffer(m_Buffers.back());
    // The buffer is deleted already, so its pointer must not stay in the list of buffers still to
    // be cleaned up.
    m_Buffers.pop_back();
    EXPECT_EQ(nullptr, Compute().FindBuffer(buffer));
    EXPECT_EQ(nullptr, Device().GetNativeComputeBufferPointer(buffer));
}

// Steps through the random-write slots of draws: indices 0 to 7 are valid, and a slot holds a
// texture or a buffer but not both. The handles are plain numbers without a resource behind them,
// which is enough because nothing is drawn.
TEST_F(ComputeGLESTest, RandomWriteSlotsHoldOneTargetEachAndWarnPastTheEighth)
{
    struct Case
    {
        const char* what;
        std::function<void(GfxDeviceGLES&)> call;
        int max;
        TextureHandle texture3;
        ComputeBufferHandle buffer3;
        bool warned;
    };
    // The cases run in order on one device, and each expects the state the ones before it left.
    // Setting buffer 9 empties texture 50 from slot 3; setting index 1 leaves the highest index at
    // 3; the indices 8 and -1 warn and change nothing; index 7 raises the highest to 7.
    const Case cases[] = {
        {"a texture", [](GfxDeviceGLES& d) { d.SetRandomWriteTargetTexture(3, TextureHandle(50)); }, 3,
         TextureHandle(50), ComputeBufferHandle(), false},
        {"a buffer replaces it", [](GfxDeviceGLES& d) { d.SetRandomWriteTargetBuffer(3, ComputeBufferHandle(9)); }, 3,
         TextureHandle(), ComputeBufferHandle(9), false},
        {"a lower index keeps the highest",
         [](GfxDeviceGLES& d) { d.SetRandomWriteTargetTexture(1, TextureHandle(51)); }, 3, TextureHandle(),
         ComputeBufferHandle(9), false},
        {"index 8", [](GfxDeviceGLES& d) { d.SetRandomWriteTargetTexture(8, TextureHandle(52)); }, 3, TextureHandle(),
         ComputeBufferHandle(9), true},
        {"index 8 for a buffer", [](GfxDeviceGLES& d) { d.SetRandomWriteTargetBuffer(8, ComputeBufferHandle(10)); }, 3,
         TextureHandle(), ComputeBufferHandle(9), true},
        {"index -1", [](GfxDeviceGLES& d) { d.SetRandomWriteTargetBuffer(-1, ComputeBufferHandle(10)); }, 3,
         TextureHandle(), ComputeBufferHandle(9), true},
        {"index 7", [](GfxDeviceGLES& d) { d.SetRandomWriteTargetBuffer(7, ComputeBufferHandle(11)); }, 7,
         TextureHandle(), ComputeBufferHandle(9), false},
    };
    EXPECT_FALSE(Device().HasRandomWriteTargets());
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConsoleCapture console;
        c.call(Device());
        // Comparing with the flag checks both directions: a valid index must not warn either.
        EXPECT_EQ(c.warned, console.Contains("Random write target index out of bounds")) << console.Text();
        EXPECT_EQ(c.max, Compute().GetRandomWriteMax());
        EXPECT_EQ(c.texture3, Compute().GetRandomWriteTexture(3));
        EXPECT_EQ(c.buffer3, Compute().GetRandomWriteBuffer(3));
        EXPECT_TRUE(Device().HasRandomWriteTargets());
    }
    Device().ClearRandomWriteTargets();
    EXPECT_FALSE(Device().HasRandomWriteTargets());
    // Slot 7 held a buffer and slot 1 a texture, so these two lines show that clearing empties
    // both kinds.
    EXPECT_EQ(ComputeBufferHandle(), Compute().GetRandomWriteBuffer(7));
    EXPECT_EQ(TextureHandle(), Compute().GetRandomWriteTexture(1));
}

// The target is set on slot 0, but the shader declares binding 2. The draw has to place the buffer
// where the program expects it, or the marks would not arrive.
TEST_F(ComputeGLESTest, ADrawWritesItsRandomWriteBufferAtTheProgramsBinding)
{
    GpuProgram* program = Program(kMarkingProgram);
    ASSERT_NE(nullptr, program);
    ASSERT_EQ(1u, LayoutOf(0)->Buffers().size());
    EXPECT_EQ(2, LayoutOf(0)->Buffers()[0].index);
    const uint32_t zero = 0;
    const ComputeBufferHandle marks = Buffer(4, kStructured, &zero);
    StartFrame();
    Device().SetRandomWriteTargetBuffer(0, marks);
    Bind(program, LayoutOf(0));
    // Clockwise, as the device's front faces are.
    const std::vector<TestVertexGLES> triangle = {
        {-1, -1, 0, 0, 0, 0, 255}, {-1, 3, 0, 0, 0, 0, 255}, {3, -1, 0, 0, 0, 0, 255}};
    GfxBuffer* vertices = VertexBuffer(triangle);
    Draw(vertices, 3);
    Device().ClearRandomWriteTargets();
    // A single counter collects the marks of all fragments, which is why the shader adds
    // atomically; the total is the number of pixels of the target.
    EXPECT_EQ(uint32_t(kSize * kSize), Read<uint32_t>(marks, 1)[0]) << "one mark per fragment";
}

// A fragment program that takes its colour from a buffer the pass gives it.
const char kPaletteProgram[] = R"(#version 310 es
#ifdef VERTEX
in vec4 _glesVertex;
void main() { gl_Position = _glesVertex; }
#endif
#ifdef FRAGMENT
precision highp float;
layout(std430, binding = 3) readonly buffer Palette { highp vec4 colors[]; };
out vec4 fragColor;
void main() { fragColor = colors[1]; }
#endif
)";

// Takes a buffer from a property sheet to a draw: the layout writes the sheet's values into a byte
// array, and setting the shaders binds the buffer from that array.
TEST_F(ComputeGLESTest, APassesBufferReachesItsProgramsStorageBinding)
{
    GpuProgram* program = Program(kPaletteProgram);
    ASSERT_NE(nullptr, program);
    ASSERT_EQ(1u, LayoutOf(0)->Buffers().size());
    // The first colour is red and the second green. The shader takes the second, so a green pixel
    // shows that the contents arrived.
    const float colors[8] = {1, 0, 0, 1, 0, 1, 0, 1};
    const ComputeBufferHandle palette = Buffer(sizeof(colors), kStructured, colors);
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemGfxDevice)(kMemGfxDevice);
    // The name has to match the storage block in the shader, as the layout finds the value by it.
    sheet->SetBuffer(FastPropertyName::FromName("Palette"), palette, 0);
    dynamic_array<uint8_t> values(kMemGfxDevice);
    LayoutOf(0)->WriteSheetValues(*sheet, values);
    // The values were written out to the array just before, so the sheet is not needed for the
    // draw.
    sheet->Release();

    StartFrame();
    // The stages after the first start out as null, so a single program and its layout are set.
    GpuProgram* programs[kGfxShaderStageCount] = {program};
    const GpuProgramParamLayout* layouts[kGfxShaderStageCount] = {LayoutOf(0)};
    // Recording starts just before the shaders are set, so the one bind it sees must be the
    // palette, on the binding 3 that the shader declares.
    GLCallRecorder recorder(Device().GetApi());
    Device().SetShadersThreadable(programs, layouts, values.data());
    const std::vector<GLRecordedCall> bindings = recorder.Of("glBindBufferBase");
    ASSERT_EQ(1u, bindings.size());
    EXPECT_EQ(int64_t(GL_SHADER_STORAGE_BUFFER), bindings[0].args[0]);
    EXPECT_EQ(3, bindings[0].args[1]);
    const std::vector<TestVertexGLES> triangle = {
        {-1, -1, 0, 0, 0, 0, 255}, {-1, 3, 0, 0, 0, 0, 255}, {3, -1, 0, 0, 0, 0, 255}};
    Draw(VertexBuffer(triangle), 3);
    EXPECT_EQ(std::vector<int>({0, 255, 0, 255}), PixelAt(32, 32));
}

// Reflects a kernel with one resource of each kind, reflects it again into the same description,
// and finally refreshes a description that was changed on purpose.
TEST_F(ComputeGLESTest, ReflectionDescribesTheKernelAndRefreshesOnlyKnownEntries)
{
    // The body uses every resource it declares. A linker may drop an unused uniform, and
    // reflection would then not find it.
    const char source[] = R"(#version 310 es
layout(local_size_x = 2, local_size_y = 3, local_size_z = 1) in;
uniform highp vec4 tint;
uniform highp int count;
uniform highp mat3x2 skew;
layout(std140, binding = 0) uniform Globals { highp vec4 offset; highp float weight; };
uniform highp sampler2D albedo;
layout(rgba8, binding = 1) writeonly uniform highp image2D result;
layout(binding = 0, offset = 4) uniform atomic_uint items_counter;
layout(std430, binding = 3) buffer items { highp uint values[]; };
void main()
{
    uint at = atomicCounterIncrement(items_counter);
    values[at] = uint(count) + uint(weight * tint.x * offset.y * skew[0][1]);
    imageStore(result, ivec2(0), texture(albedo, vec2(0.5)));
}
)";
    ComputeProgram* program = Kernel(source);
    ASSERT_NE(nullptr, program);
    ComputeProgramParamDesc kernel;
    ComputeProgramReflection reflection;
    Device().ReflectComputeProgram(program, kernel, reflection, false);
    EXPECT_EQ(2u, kernel.workGroupSize[0]);
    EXPECT_EQ(3u, kernel.workGroupSize[1]);
    EXPECT_EQ(1u, kernel.workGroupSize[2]);

    struct ParamCase
    {
        const char* name;
        int type, rows, columns;
    };
    // A vector counts as one column, so vec4 has 4 rows and 1 column. GLSL names matrices by
    // columns first: mat3x2 has 3 columns and 2 rows.
    const ParamCase params[] = {
        {"tint", kComputeParamFloat, 4, 1}, {"count", kComputeParamInt, 1, 1}, {"skew", kComputeParamFloat, 2, 3}};
    // Three parameters are the loose uniforms; the members of Globals belong to their block, and
    // samplers, images and counters are not counted here.
    EXPECT_EQ(3u, kernel.params.size());
    for (const ParamCase& c : params)
    {
        SCOPED_TRACE(c.name);
        const ComputeProgramParam param = ParamOf(kernel, c.name);
        EXPECT_EQ(c.type, param.type);
        EXPECT_EQ(c.rows, param.rows);
        EXPECT_EQ(c.columns, param.columns);
        EXPECT_EQ(1, param.arraySize);
    }
    ASSERT_EQ(1u, kernel.constantBuffers.size());
    EXPECT_EQ(FastPropertyName::FromName("Globals"), kernel.constantBuffers[0].name);
    ASSERT_EQ(1u, reflection.constantBuffers.size());
    // The vec4 takes bytes 0 to 15 and the float 16 to 19, and std140 rounds the 20 bytes up to
    // 32.
    EXPECT_EQ(32, reflection.constantBuffers[0].size);
    EXPECT_EQ(2u, reflection.constantBuffers[0].params.size());
    ASSERT_EQ(1u, kernel.textures.size());
    EXPECT_EQ(FastPropertyName::FromName("albedo"), kernel.textures[0].name);
    EXPECT_EQ(kTexDim2D, kernel.textures[0].dimension);
    ASSERT_EQ(1u, kernel.samplers.size());
    ASSERT_EQ(1u, kernel.images.size());
    EXPECT_EQ(1, kernel.images[0].binding);
    ASSERT_EQ(1u, kernel.buffers.size());
    EXPECT_EQ(FastPropertyName::FromName("items"), kernel.buffers[0].name);
    EXPECT_EQ(3, kernel.buffers[0].binding);
    // The counter items_counter is not listed as a buffer of its own. It is joined to the buffer
    // items, whose name it extends, with the binding 0 and the offset 4 from its declaration.
    EXPECT_EQ(0, kernel.buffers[0].counterBinding);
    EXPECT_EQ(4, kernel.buffers[0].counterOffset);

    // A second kernel with the same block extends the shared description, adds no copy.
    Device().ReflectComputeProgram(program, kernel, reflection, false);
    EXPECT_EQ(1u, reflection.constantBuffers.size());
    EXPECT_EQ(2u, reflection.constantBuffers[0].params.size());

    // Keeping what exists: stale bindings are refreshed, entries GL does not know are dropped
    // (a texture with its sampler), and nothing new is added.
    kernel.textures[0].unit = 9;
    kernel.buffers[0].binding = 7;
    kernel.images[0].binding = 5;
    kernel.textures.push_back({FastPropertyName::FromName("gone"), 4, 4, kTexDim2D});
    kernel.samplers.push_back({FastPropertyName::FromName("gone"), 4});
    // The emptied list shows that this mode adds nothing: the program still has three loose
    // uniforms, and none of them may come back.
    kernel.params.clear();
    // The last argument asks for a refresh of the existing entries instead of a full reflection.
    Device().ReflectComputeProgram(program, kernel, reflection, true);
    ASSERT_EQ(1u, kernel.textures.size());
    EXPECT_EQ(0, kernel.textures[0].unit);
    EXPECT_EQ(1u, kernel.samplers.size());
    EXPECT_EQ(3, kernel.buffers[0].binding);
    EXPECT_EQ(1, kernel.images[0].binding);
    EXPECT_TRUE(kernel.params.empty());
}

// The default selection: OpenGL ES 3.0, without compute.
class ComputeGLESDefaultLevelTest : public GfxDeviceGLESTest
{
};

// Without compute, each way to make a compute object has to come back empty-handed and leave
// nothing behind that a later call could find.
TEST_F(ComputeGLESDefaultLevelTest, ProgramsBuffersAndConstantBuffersAreRefused)
{
    Create();
    ASSERT_EQ(0u, GetGraphicsCaps().shaderCapabilityBits & 0x4000u);
    EXPECT_EQ(nullptr, Device().CreateComputeProgram(reinterpret_cast<const uint8_t*>(kIncrementProgram),
                                                     std::strlen(kIncrementProgram)));
    const uint32_t sizes[2] = {16, 32};
    // The handles start with values other than empty, so the checks below can tell a call that
    // clears them from one that returns without touching them.
    ComputeBufferHandle handles[2] = {ComputeBufferHandle(5), ComputeBufferHandle(6)};
    Device().CreateComputeConstantBuffers(2, sizes, handles);
    EXPECT_EQ(ComputeBufferHandle(), handles[0]);
    EXPECT_EQ(ComputeBufferHandle(), handles[1]);
    GfxBufferDesc desc = {};
    desc.size = 16;
    desc.target = kStructured;
    desc.computeBuffer = Device().CreateComputeBufferID();
    m_Buffers.push_back(Device().CreateBuffer(desc, nullptr, 0));
    EXPECT_EQ(nullptr, Device().GetCompute().FindBuffer(desc.computeBuffer));
    EXPECT_EQ(nullptr, Device().GetNativeComputeBufferPointer(desc.computeBuffer));
}

// The write-then-read table: each case writes a resource, then reads it in the next operation
// (exactly the barriers listed), then reads it again (none).
TEST_F(ComputeGLESTest, EachReaderGetsExactlyTheBarrierOfWhatWasWrittenForIt)
{
    ComputeProgram* increment = Kernel(kIncrementProgram);
    ComputeProgram* writer = Kernel(kImageWriteProgram);
    ComputeProgram* append = Kernel(ComputeKernels::kAppendGLES);
    ComputeProgram* arguments = Kernel(ComputeKernels::kArgumentsGLES);
    ASSERT_TRUE(increment != nullptr && writer != nullptr && append != nullptr && arguments != nullptr);
    GpuProgram* program = Program(kColorProgramES3);
    ASSERT_NE(nullptr, program);
    const std::vector<TestVertexGLES> triangle = {
        {-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 255, 0, 0, 255}, {1, -1, 0, 255, 0, 0, 255}};
    GfxBuffer* vertices = VertexBuffer(triangle);
    const std::vector<uint32_t> zeros(16, 0u);
    const ComputeBufferHandle storage = Buffer(64, kStructured, zeros.data());
    const ComputeBufferHandle counted = Buffer(64, kAppend);
    // An indirect draw without indices takes four uints, so this buffer has 16 bytes where the
    // dispatch arguments need 12.
    const ComputeBufferHandle commands = Buffer(16, kStructured | kIndirect, zeros.data());
    const TextureHandle image = Texture(4, 4, 0x000000FFu);
    RenderSurfaceBase* multisampled = ColorSurface(4, 0);
    // The random-write flag is there because one case binds this surface's texture as an image
    // before resolving into it.
    RenderSurfaceBase* resolved = ColorSurface(1, kSurfaceCreateRandomWrite);
    // Sets the program and the texture again for each draw, since the writers in the table change
    // what is bound in between.
    auto drawSampling = [&](TextureHandle texture)
    {
        Bind(program, LayoutOf(0));
        const GfxTextureBinding binding = {0, -1, texture};
        Device().SetTextures(kGLStageFragment, 1, &binding);
        Draw(vertices, 3);
    };

    struct Case
    {
        const char* what;
        std::function<void()> write;
        std::function<void()> read;
        std::vector<int64_t> barriers;
        std::vector<int64_t> again;
    };
    const std::vector<Case> cases = {
        {"an image written by a draw, then sampled by a draw",
         [&]
         {
             Device().SetRandomWriteTargetTexture(0, image);
             Bind(program, LayoutOf(0));
             Draw(vertices, 3);
             // The targets have to go before the sampling draw; a target still set would make that
             // draw a writer too, and the second read would need another barrier.
             Device().ClearRandomWriteTargets();
         },
         [&] { drawSampling(image); },
         {GL_TEXTURE_FETCH_BARRIER_BIT},
         {}},
        {"an image written by a dispatch, then sampled by a draw",
         [&]
         {
             BindBuffers({}, {Image(image, 0)});
             Device().DispatchComputeProgram(writer, 4, 4, 1);
         },
         [&] { drawSampling(image); },
         {GL_TEXTURE_FETCH_BARRIER_BIT},
         {}},
        {"an image written by a dispatch, then written again",
         [&]
         {
             BindBuffers({}, {Image(image, 0)});
             Device().DispatchComputeProgram(writer, 4, 4, 1);
         },
         [&]
         {
             // This reader is itself a writer, so each run leaves a new write behind and the
             // second one needs the image barrier again.
             BindBuffers({}, {Image(image, 0)});
             Device().DispatchComputeProgram(writer, 4, 4, 1);
         },
         {GL_SHADER_IMAGE_ACCESS_BARRIER_BIT},
         {GL_SHADER_IMAGE_ACCESS_BARRIER_BIT}},
        {"a storage buffer written, then read by a dispatch",
         [&]
         {
             BindBuffers({}, {Written(storage, 0)});
             Device().DispatchComputeProgram(increment, 4, 1, 1);
         },
         [&]
         {
             // The slot states that the buffer is read, and the tracking goes by the slot and not
             // by the kernel's code. The dispatch therefore leaves no write recorded, and the
             // second read needs no barrier.
             BindBuffers({Read(storage, 0)});
             Device().DispatchComputeProgram(increment, 4, 1, 1);
         },
         {GL_SHADER_STORAGE_BARRIER_BIT},
         {}},
        {"a counter incremented, then bound again in its slot",
         [&]
         {
             BindBuffers({}, {Written(counted, 0, 0, 0)});
             Device().DispatchComputeProgram(append, 1, 1, 1);
         },
         [&]
         {
             // The buffer is bound for reading, but the kernel still increments the counter. The
             // first dispatch needs both barriers, issued as one call; after it just the counter
             // has been written again, so the second needs the counter barrier alone.
             BindBuffers({Read(counted, 0, 0, 0)});
             Device().DispatchComputeProgram(append, 1, 1, 1);
         },
         {GL_ATOMIC_COUNTER_BARRIER_BIT | GL_SHADER_STORAGE_BARRIER_BIT},
         {GL_ATOMIC_COUNTER_BARRIER_BIT}},
        {"indirect arguments written, then drawn from",
         [&]
         {
             BindBuffers({}, {Written(commands, 0)});
             Device().DispatchComputeProgram(arguments, 1, 1, 1);
         },
         [&]
         {
             // The kernel stored the arguments with shader writes, while the draw fetches them as
             // a command, hence the command barrier and not the storage one.
             Bind(program, LayoutOf(0));
             Device().DrawNullGeometryIndirect(kPrimitiveTriangles, commands, 0);
         },
         {GL_COMMAND_BARRIER_BIT},
         {}},
        {"a texture written by a shader, then uploaded",
         [&]
         {
             BindBuffers({}, {Image(image, 0)});
             Device().DispatchComputeProgram(writer, 4, 4, 1);
         },
         [&]
         {
             // 64 bytes cover the whole image, 4 * 4 texels of four bytes.
             const std::vector<uint8_t> texels(64, 0x40);
             Device().UploadTextureSubData2D(image, texels.data(), int(texels.size()), 0, 0, 0, 4, 4,
                                             kGfxFormatRGBA8_UNorm);
         },
         {GL_TEXTURE_UPDATE_BARRIER_BIT},
         {}},
        {"a texture written by a shader, then resolved into",
         [&]
         {
             // The kernel writes the resolve's destination. The resolve then writes the same
             // texture through a framebuffer, so the two have to be put in order.
             BindBuffers({}, {Image(resolved->textureID, 0)});
             Device().DispatchComputeProgram(writer, 4, 4, 1);
         },
         [&] { Device().ResolveColorSurface(multisampled, resolved); },
         {GL_FRAMEBUFFER_BARRIER_BIT},
         {}},
        {"a storage buffer written, then read by the CPU",
         [&]
         {
             BindBuffers({}, {Written(storage, 0)});
             Device().DispatchComputeProgram(increment, 4, 1, 1);
         },
         [&] { Read<uint32_t>(storage, 1); },
         {GL_BUFFER_UPDATE_BARRIER_BIT},
         {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The write runs outside the recorder, because it may issue a barrier of its own for what
        // an earlier case left behind: the image, for example, is last written by the repeated
        // image case before the upload case writes it again.
        c.write();
        {
            GLCallRecorder recorder(Device().GetApi());
            c.read();
            EXPECT_EQ(c.barriers, BarrierBits(recorder));
        }
        GLCallRecorder again(Device().GetApi());
        c.read();
        EXPECT_EQ(c.again, BarrierBits(again)) << "the second time";
    }
    EXPECT_TRUE(Device().GetApi().CheckErrors("barrier table", __FILE__, __LINE__));
}

// A barrier that the current kind of operation has no use for must neither be issued early nor be
// lost. The test makes one pending by hand, passes it by with a dispatch and collects it with a
// draw.
TEST_F(ComputeGLESTest, BarriersOutsideTheOperationsFilterWaitForOneThatNeedsThem)
{
    MemoryBarriersGLES& barriers = Compute().Barriers();
    ComputeProgram* increment = Kernel(kIncrementProgram);
    ASSERT_NE(nullptr, increment);
    const ComputeBufferHandle storage = Buffer(64);
    // Requiring the barrier with a number one above the current counter leaves it pending, as the
    // next line confirms.
    barriers.Require(kBarrierFramebuffer, barriers.Counter() + 1);
    ASSERT_EQ(uint32_t(GL_FRAMEBUFFER_BARRIER_BIT), barriers.Pending());
    {
        GLCallRecorder recorder(Device().GetApi());
        BindBuffers({Read(storage, 0)});
        Device().DispatchComputeProgram(increment, 1, 1, 1);
        EXPECT_TRUE(BarrierBits(recorder).empty()) << "a dispatch needs no framebuffer barrier";
        EXPECT_EQ(uint32_t(GL_FRAMEBUFFER_BARRIER_BIT), barriers.Pending());
    }
    GpuProgram* program = Program(kColorProgramES3);
    ASSERT_NE(nullptr, program);
    Bind(program, LayoutOf(0));
    GfxBuffer* vertices =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 255, 0, 0, 255}, {1, -1, 0, 255, 0, 0, 255}});
    GLCallRecorder recorder(Device().GetApi());
    Draw(vertices, 3);
    EXPECT_EQ(std::vector<int64_t>({GL_FRAMEBUFFER_BARRIER_BIT}), BarrierBits(recorder));
    EXPECT_EQ(0u, barriers.Pending());
    // The filter stays that of the last operation, here the draw that issued the barrier.
    EXPECT_EQ(uint32_t(kBarrierFilterDraw), barriers.Filter());
}

// OpenGL ES does not allow an sRGB format for image access, so the texture has to be bound through
// a view with the format GL_RGBA8 on the same storage. Without texture views nothing may be bound.
TEST_F(ComputeGLESTest, AnSRGBImageBindsThroughALinearViewOrNotAtAll)
{
    const TextureHandle texture = Texture(4, 4, 0x102030FFu, kGfxFormatRGBA8_SRGB);
    GLTextureRecord* record = FindGLTextureRecord(texture);
    ASSERT_NE(nullptr, record);
    ASSERT_EQ(uint32_t(GL_SRGB8_ALPHA8), record->internalFormat);
    const bool views = GetGraphicsCaps().hasTextureViews;
    // Turning the capability off forces the path without views, even where the context has them.
    // The block below uses checks that do not end the test, so the line that restores the value is
    // reached.
    GetGraphicsCaps().hasTextureViews = false;
    {
        GLCallRecorder recorder(Device().GetApi());
        Compute().BindImage(texture, 0);
        EXPECT_EQ(0, recorder.Count("glBindImageTexture"));
        EXPECT_EQ(0u, record->linearView);
    }
    GetGraphicsCaps().hasTextureViews = views;
    // The first half has run by now; what is left needs a real view.
    if (!views || Device().GetApi().gl.glTextureView == nullptr)
        GTEST_SKIP() << "Mesa's OpenGL ES context offers no texture views here";
    GLCallRecorder recorder(Device().GetApi());
    Compute().BindImage(texture, 0);
    ASSERT_EQ(1, recorder.Count("glBindImageTexture"));
    EXPECT_NE(0u, record->linearView);
    // glBindImageTexture takes the unit, texture, level, layered, layer, access and format, so
    // index 1 is the texture name and index 6 the format.
    EXPECT_EQ(int64_t(record->linearView), recorder.Of("glBindImageTexture")[0].args[1]);
    EXPECT_EQ(int64_t(GL_RGBA8), recorder.Of("glBindImageTexture")[0].args[6]);
    EXPECT_TRUE(Device().GetApi().CheckErrors("linear view", __FILE__, __LINE__));
}
// Reads a buffer through a buffer texture and writes through a buffer image.
const char kBufferViewProgram[] = R"(#version 310 es
#extension GL_EXT_texture_buffer : require
layout(local_size_x = 4) in;
uniform highp samplerBuffer source;
layout(r32f, binding = 1) writeonly uniform highp imageBuffer target;
void main()
{
    int i = int(gl_GlobalInvocationID.x);
    imageStore(target, i, vec4(texelFetch(source, i).x * 2.0));
}
)";

// Reads one buffer as a texture and writes another as an image. Each needs a texture view that
// follows the buffer's storage and ends with the buffer.
TEST_F(ComputeGLESTest, BuffersAreSampledAndWrittenThroughTheirTextureViews)
{
    ASSERT_TRUE(GetGraphicsCaps().hasTextureBuffers);
    ComputeProgram* program = Kernel(kBufferViewProgram);
    ASSERT_NE(nullptr, program);
    ComputeProgramParamDesc kernel;
    ComputeProgramReflection reflection;
    Device().ReflectComputeProgram(program, kernel, reflection, false);
    ASSERT_EQ(1u, kernel.buffers.size());
    // The top bit marks a buffer that is sampled rather than bound as storage. For the image,
    // 0x40000001 is the mark 0x40000000 with unit 1. Both values go back unchanged as slots below,
    // which tells the binding code to use the view.
    EXPECT_EQ(0x80000000u, uint32_t(kernel.buffers[0].binding) & 0x80000000u) << "a sampled buffer";
    ASSERT_EQ(1u, kernel.images.size());
    EXPECT_EQ(0x40000001u, uint32_t(kernel.images[0].binding)) << "a buffer image on unit 1";

    const float inputs[4] = {1.0f, 2.0f, 3.0f, 4.0f};
    const ComputeBufferHandle source = Buffer(sizeof(inputs), kStructured, inputs);
    const ComputeBufferHandle target = Buffer(sizeof(inputs));
    // The first round doubles 1, 2, 3, 4 to 2, 4, 6, 8. The source is then replaced by the doubled
    // values, so the second round has to give 4, 8, 12, 16; a view of the old storage would repeat
    // the first result.
    for (int round = 1; round <= 2; ++round)
    {
        SCOPED_TRACE(round);
        BindBuffers({Read(source, kernel.buffers[0].binding)}, {Written(target, kernel.images[0].binding)});
        Device().DispatchComputeProgram(program, 1, 1, 1);
        const std::vector<float> values = Read<float>(target, 4);
        for (int i = 0; i < 4; ++i)
            EXPECT_FLOAT_EQ(inputs[i] * 2.0f * float(round), values[size_t(i)]);
        // A whole upload may replace the buffer's storage: the view follows it.
        const float doubled[4] = {2.0f, 4.0f, 6.0f, 8.0f};
        Device().SetComputeBufferData(source, doubled, sizeof(doubled), 0);
    }
    // The view's handle is noted while the buffer still exists, since the lookup has no answer
    // after the buffer is deleted.
    const TextureHandle view = Compute().FindBuffer(source)->textureView;
    ASSERT_NE(TextureHandle(), view);
    EXPECT_NE(nullptr, FindGLTextureRecord(view));
    // The helper returned a handle, but deletion takes the buffer object, so it is looked up by
    // handle. It also leaves the list, which must not keep a deleted buffer, and the loop ends
    // there because erasing shifts the entries after it.
    for (size_t i = 0; i < m_Buffers.size(); ++i)
    {
        if (m_Buffers[i]->desc.computeBuffer == source)
        {
            Device().DeleteBuffer(m_Buffers[i]);
            m_Buffers.erase(m_Buffers.begin() + long(i));
            break;
        }
    }
    EXPECT_EQ(nullptr, FindGLTextureRecord(view)) << "the view goes with its buffer";
    EXPECT_TRUE(Device().GetApi().CheckErrors("buffer views", __FILE__, __LINE__));
}

} // namespace

// Kernels run directly and through the threaded client, whose render thread creates and reflects
// the programs, moves buffer data there and back, names constant buffers through the client's
// handles and uploads the textures: the results are the same in both modes.
class ComputeGLESModes : public ComputeGLESTest, public testing::WithParamInterface<GLESDeviceMode>
{
protected:
    // Replaces the base SetUp and does not call it, so just one device is created, in the mode
    // under test.
    void SetUp() override { CreateAtES31(GetParam()); }
};
VIREL_GLES_DEVICE_MODES(ComputeGLESModes);

// Works through Gfx(), so in threaded mode the handles it gets and passes on are the client's. Two
// rounds update the same constant buffer, the second while the GPU may still be using the first
// round's values.
TEST_P(ComputeGLESModes, AKernelFillsABufferFromSixteenConstantBuffersMadeAtOnce)
{
    ComputeProgram* program = Kernel(kBlockFillProgram);
    ASSERT_NE(nullptr, program);
    ComputeProgramParamDesc kernel;
    ComputeProgramReflection reflection;
    Gfx().ReflectComputeProgram(program, kernel, reflection, false);
    EXPECT_EQ(4u, kernel.workGroupSize[0]);
    EXPECT_EQ(1u, kernel.workGroupSize[1]);
    ASSERT_EQ(1u, kernel.constantBuffers.size());

    // Sixteen, the most one call takes; the kernel reads the first.
    uint32_t sizes[16];
    std::fill(std::begin(sizes), std::end(sizes), 16u);
    ComputeBufferHandle constants[16] = {};
    Gfx().CreateComputeConstantBuffers(16, sizes, constants);
    for (ComputeBufferHandle handle : constants)
        ASSERT_NE(ComputeBufferHandle(), handle);
    const uint32_t offsets[1] = {0};
    const int bindings[1] = {0};
    const ComputeBufferHandle output = Buffer(8 * sizeof(float));
    const float blocks[2][4] = {{2.0f, 100.5f, 0.0f, 0.0f}, {4.0f, 200.5f, 0.0f, 0.0f}};
    // The first block gives 2i + 100.5 and the second 4i + 200.5, so element 7 goes from 114.5 to
    // 228.5. Each block is 16 bytes with two unused floats, as std140 rounds the block up.
    for (const float* block : blocks)
    {
        Gfx().UpdateComputeConstantBuffers(1, constants, 1u, reinterpret_cast<const uint8_t*>(block), sizes, offsets,
                                           bindings);
        BindBuffers({}, {Written(output, 1)});
        Gfx().DispatchComputeProgram(program, 2, 1, 1);
        const std::vector<float> values = Read<float>(output, 8);
        for (int i = 0; i < 8; ++i)
            EXPECT_FLOAT_EQ(i * block[0] + block[1], values[size_t(i)]) << "element " << i;
    }

    // A partial upload keeps the bytes around it.
    const float replaced = -1.0f;
    // Element 3 lies at byte 12. The neighbours expected below, 208.5 and 216.5, are what the
    // second block left there.
    Gfx().SetComputeBufferData(output, &replaced, sizeof(replaced), 3 * sizeof(float));
    const std::vector<float> after = Read<float>(output, 8);
    EXPECT_FLOAT_EQ(208.5f, after[2]);
    EXPECT_FLOAT_EQ(-1.0f, after[3]);
    EXPECT_FLOAT_EQ(216.5f, after[4]);

    Gfx().DestroyComputeConstantBuffers(16, constants);
    for (ComputeBufferHandle handle : constants)
        EXPECT_EQ(ComputeBufferHandle(), handle);
    // The destruction may still be queued for the render thread, while the count below is read
    // directly from the device.
    Sync();
    EXPECT_EQ(0u, Compute().GetConstantBufferCount());
}

// Uploads values, dispatches three times and reads back once, so the upload, the dispatches and
// the readback must take effect in the order they were called.
TEST_P(ComputeGLESModes, ValuesSetOnABufferComeBackIncrementedByEachDispatch)
{
    ComputeProgram* program = Kernel(kIncrementProgram);
    ASSERT_NE(nullptr, program);
    std::vector<uint32_t> initial(8);
    for (size_t i = 0; i < initial.size(); ++i)
        initial[i] = uint32_t(i * 10);
    const ComputeBufferHandle values = Buffer(initial.size() * sizeof(uint32_t));
    Gfx().SetComputeBufferData(values, initial.data(), initial.size() * sizeof(uint32_t), 0);
    // The caller's bytes are its own again once the call returns.
    std::fill(initial.begin(), initial.end(), 0xFFFFu);
    // Each dispatch adds one to the result of the one before, so all three must see each other's
    // writes. Element 3 starts at 30 and ends at 33.
    for (int dispatch = 0; dispatch < 3; ++dispatch)
    {
        BindBuffers({}, {Written(values, 0)});
        Gfx().DispatchComputeProgram(program, 2, 1, 1);
    }
    const std::vector<uint32_t> read = Read<uint32_t>(values, 8);
    for (size_t i = 0; i < read.size(); ++i)
        EXPECT_EQ(uint32_t(i * 10 + 3), read[i]) << "element " << i;
}

// Uploads a texture in which each texel differs, so that a swapped row and column or a shifted
// read is noticed, which a texture of one colour would hide.
TEST_P(ComputeGLESModes, AKernelReadsEachTexelOfATextureUploadedBeforeIt)
{
    ComputeProgram* program = Kernel(kTextureReadProgram);
    ASSERT_NE(nullptr, program);
    ComputeProgramParamDesc kernel;
    ComputeProgramReflection reflection;
    Gfx().ReflectComputeProgram(program, kernel, reflection, false);
    ASSERT_EQ(1u, kernel.textures.size());

    // Each texel its own colour: red the column, green the row.
    std::vector<uint8_t> texels(4 * 4 * 4);
    // Texel 6 is in column 2 and row 1, so its red is 120 and its green 60. The largest value, 3 *
    // 60 = 180, still fits in a byte.
    for (size_t i = 0; i < 16; ++i)
    {
        const uint8_t texel[4] = {uint8_t(i % 4 * 60), uint8_t(i / 4 * 60), 7, 255};
        std::memcpy(&texels[i * 4], texel, 4);
    }
    const TextureHandle texture = Gfx().CreateTextureID();
    m_Textures.push_back(texture);
    Gfx().UploadTexture2D(texture, kTexDim2D, texels.data(), int(texels.size()), 4, 4, kGfxFormatRGBA8_UNorm, 1, 0, 0);
    // The upload must have taken its own copy by now; otherwise the kernel could read zeros.
    std::fill(texels.begin(), texels.end(), uint8_t(0));

    const ComputeBufferHandle output = Buffer(16 * sizeof(uint32_t));
    BindBuffers({}, {Written(output, 0)}, {{kernel.textures[0].unit, texture, kTexDim2D}}, {0u});
    Gfx().DispatchComputeProgram(program, 4, 4, 1);
    const std::vector<uint32_t> packed = Read<uint32_t>(output, 16);
    // Red is in the lowest byte: texel 6 gives 120 + 60 * 256 and so on, 0xFF073C78 in all. The
    // arithmetic binds tighter than the shifts, and the shifts tighter than the ors, so the
    // expression needs no brackets.
    for (uint32_t i = 0; i < 16; ++i)
        EXPECT_EQ(i % 4 * 60 | i / 4 * 60 << 8 | 7u << 16 | 255u << 24, packed[i]) << "texel " << i;
}
