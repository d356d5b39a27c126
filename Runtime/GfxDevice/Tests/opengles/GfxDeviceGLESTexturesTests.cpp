/*
 * Checks the texture half of the GLES device against a live GL context: uploads, copies, render
 * surfaces, resolves, mips, readback and the records kept for each texture id. A test drives the
 * device through its own methods and then looks at the outcome from outside, by reading texels
 * through a separate framebuffer, querying GL state, counting recorded GL calls or capturing
 * console lines. Binding a render target is deferred until GL work needs it, so many tests follow
 * a change of target with a clear to force it through. The last two fixtures run directly and
 * through a threaded client, where GL may be read from the test's thread after a sync and a change
 * of thread ownership.
 */
#include "Kits/GLES/GLESProcAddress.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GfxDeviceStats.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/Tests/opengles/GLTestSupport.h"
#include "Runtime/GfxDevice/Testing/opengles/GfxDeviceGLESTestSupport.h"
#include "Runtime/GfxDevice/opengles/GLTextureRecord.h"
#include "Runtime/GfxDevice/opengles/SparseTexturesGLES.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{
// A textured program: the position as it is, the texture coordinates from the vertex colour's
// red and green.
const char kTexturedProgramES3[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec2 uv;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesColor.rg;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
in highp vec2 uv;
out vec4 fragColor;
void main()
{
    fragColor = texture(_MainTex, uv);
}
#endif
)";

// Red goes to the top byte whatever the byte order of the host, so expected colours read as
// 0xRRGGBBAA: the bytes 0x10, 0x20, 0x30, 0x40 give 0x10203040.
uint32_t Packed(const uint8_t* rgba)
{
    return uint32_t(rgba[0]) << 24 | uint32_t(rgba[1]) << 16 | uint32_t(rgba[2]) << 8 | rgba[3];
}

// The inverse of Packed, repeated for each texel: 0x204080FF becomes the bytes 0x20, 0x40, 0x80,
// 0xFF. The result is tightly packed at four bytes a texel, so it fits RGBA8 uploads and no other
// texel size.
std::vector<uint8_t> Filled(size_t texels, uint32_t rgba)
{
    std::vector<uint8_t> bytes(texels * 4);
    for (size_t i = 0; i < texels; ++i)
    {
        bytes[i * 4 + 0] = uint8_t(rgba >> 24);
        bytes[i * 4 + 1] = uint8_t(rgba >> 16);
        bytes[i * 4 + 2] = uint8_t(rgba >> 8);
        bytes[i * 4 + 3] = uint8_t(rgba);
    }
    return bytes;
}

// The texel of a level (and layer of an array or volume) of the texture, read through a framebuffer
// of the test's own; the device's cached read binding is put back.
uint32_t TexelOfTexture(GLApi& api, TextureHandle texture, int x, int y, int level = 0, int layer = -1)
{
    // The GL name comes from the device's record, but the read itself goes through GL entry points
    // and not through the device's readback, so a fault in the latter cannot hide here.
    const GLTextureRecord* record = FindGLTextureRecord(texture);
    // A fatal assertion cannot be used in a function that returns a value, so the failure is noted
    // here and the missing record is then left by hand with 0.
    EXPECT_NE(nullptr, record);
    if (record == nullptr)
        return 0;
    GLEntryPoints& gl = api.gl;
    GLuint framebuffer = 0;
    gl.glGenFramebuffers(1, &framebuffer);
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, framebuffer);
    // The default layer of -1 selects a plain 2D attachment. Arrays, volumes and cube arrays need
    // a layer from 0 up; in a cube array it counts faces, so face 5 of the second cube is 1 * 6 +
    // 5 = 11.
    if (layer >= 0)
        gl.glFramebufferTextureLayer(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, record->name, level, layer);
    else
        gl.glFramebufferTexture2D(GL_READ_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_TEXTURE_2D, record->name, level);
    // Zeroed first because a read that GL refuses writes nothing; the result is then 0 and not
    // leftover stack bytes.
    uint8_t rgba[4] = {};
    gl.glReadPixels(x, y, 1, 1, GL_RGBA, GL_UNSIGNED_BYTE, rgba);
    // The bind above went straight to GL, past the device's cache, so the cache still holds the
    // name to restore. Left out, the delete below would drop GL's read binding to 0 while the
    // cache claimed another framebuffer was bound.
    gl.glBindFramebuffer(GL_READ_FRAMEBUFFER, api.GetFramebufferBinding(1).name);
    gl.glDeleteFramebuffers(1, &framebuffer);
    return Packed(rgba);
}

// The plugin callback is a plain function without a captured object, so what it sees and supplies
// passes through these file-level variables. They outlive a single test, which is why the event
// list is cleared before use.
std::vector<uint32_t> s_TexturePluginEvents;
std::vector<uint8_t> s_PluginTexels;
GfxPluginTextureUpdateParams s_PluginSeen;

// Plays the plugin's side of a texture update. The begin event stores a copy of the parameters and
// then supplies pixels through texData; another event is just added to the list.
void UpdateTextureFromPlugin(int eventId, void* data)
{
    s_TexturePluginEvents.push_back(static_cast<uint32_t>(eventId));
    GfxPluginTextureUpdateParams& params = *static_cast<GfxPluginTextureUpdateParams*>(data);
    if (eventId == kGfxPluginTextureUpdateBegin)
    {
        // Copied before texData is written, so that the test can check what the device itself put
        // into the parameters.
        s_PluginSeen = params;
        // The pixels live in a static vector because the device reads texData after this callback
        // has returned; a local buffer would be gone by then.
        s_PluginTexels = Filled(params.width * params.height, 0x204080FFu);
        params.texData = s_PluginTexels.data();
    }
}

// Creates the device for each test and offers short ways to make textures and surfaces. The
// helpers that inspect GL go around the device's caches, so they must leave the bindings and the
// active unit as they found them.
class GfxDeviceGLESTexturesTest : public GfxDeviceGLESTest
{
protected:
    void SetUp() override
    {
        Create();
        // A fatal failure inside Create returns from Create alone, so it has to be asked for here
        // before the device is touched.
        if (HasFatalFailure())
            return;
        m_Api = &Device().GetApi();
    }

    // An id the test deletes at its end, as the owner of a texture would.
    TextureHandle NewTexture()
    {
        m_Textures.push_back(Device().CreateTextureID());
        return m_Textures.back();
    }
    // Builds the mip chain in one buffer, largest level first and without gaps. A 4x2 RGBA8
    // texture with two levels takes 4 * 2 * 4 + 2 * 1 * 4 = 40 bytes. All levels get the same
    // colour, so a test that must tell levels apart has to change one of them afterwards.
    TextureHandle Upload2D(int width, int height, uint32_t rgba, int mips = 1, GfxFormat format = kGfxFormatRGBA8_UNorm)
    {
        std::vector<uint8_t> data;
        for (int level = 0; level < mips; ++level)
        {
            // Sizes stop at 1: level 2 of a 4x2 texture is 1x1, although 2 >> 2 gives 0.
            const int w = std::max(1, width >> level), h = std::max(1, height >> level);
            // Other formats than RGBA8 start zeroed.
            const std::vector<uint8_t> texels = format == kGfxFormatRGBA8_UNorm
                                                    ? Filled(size_t(w) * h, rgba)
                                                    : std::vector<uint8_t>(ComputeGfxImageSize(w, h, format), 0);
            data.insert(data.end(), texels.begin(), texels.end());
        }
        const TextureHandle texture = NewTexture();
        Device().UploadTexture2D(texture, kTexDim2D, data.data(), int(data.size()), width, height, format, mips, 0, 0);
        return texture;
    }
    // One level, with the slices one after another and width * height * 4 bytes from each slice to
    // the next. All slices share the colour, so a read of the last one shows that the upload
    // reached it.
    TextureHandle UploadArray(int width, int height, int slices, uint32_t rgba)
    {
        const std::vector<uint8_t> data = Filled(size_t(width) * height * slices, rgba);
        const TextureHandle texture = NewTexture();
        Device().UploadTexture2DArray(texture, data.data(), width * height * 4, width, height, slices,
                                      kGfxFormatRGBA8_UNorm, 1, 0);
        return texture;
    }

    uint32_t TexelOf(TextureHandle texture, int x, int y, int level = 0, int layer = -1)
    {
        return TexelOfTexture(*m_Api, texture, x, y, level, layer);
    }
    // A texture binding query answers for the active unit, so the unit is switched for the query
    // and put back afterwards; otherwise the device's idea of the active unit would no longer
    // match GL.
    GLint BoundOnUnit(uint32_t unit, GLenum binding)
    {
        GLint active = 0, bound = 0;
        m_Api->gl.glGetIntegerv(GL_ACTIVE_TEXTURE, &active);
        m_Api->gl.glActiveTexture(GL_TEXTURE0 + unit);
        m_Api->gl.glGetIntegerv(binding, &bound);
        m_Api->gl.glActiveTexture(static_cast<GLenum>(active));
        return bound;
    }
    // The entry point is looked up on the first call and kept. GL answers true for a name once it
    // has been bound to a target, not when it has merely been generated.
    static bool IsTexture(uint32_t name)
    {
        typedef GLboolean (*IsFunction)(GLuint);
        static IsFunction s_Is = reinterpret_cast<IsFunction>(GetGLESProcAddress("glIsTexture"));
        return s_Is(name) == GL_TRUE;
    }

    // With withTexture false the surface keeps its colour in a renderbuffer, found in colorBuffer,
    // and there is no texture to sample or to read with TexelOf.
    RenderSurfaceBase* ColorSurface(int width, int height, int format, uint32_t flags = 0, int samples = 1,
                                    bool withTexture = true)
    {
        return RenderSurface(true, width, height, format, flags, samples, withTexture);
    }
    RenderSurfaceBase* DepthSurface(int width, int height, int format, int samples = 1)
    {
        return RenderSurface(false, width, height, format, 0, samples);
    }
    // Describes one colour target, with a depth surface that may be null. Each call returns a
    // fresh struct, so passing the same surfaces twice tests that setups are compared by content
    // and not by address.
    static RenderTargetSetup Targets(RenderSurfaceBase* color, RenderSurfaceBase* depth, uint32_t flags = 0)
    {
        RenderTargetSetup setup = {};
        setup.color[0] = color;
        setup.colorCount = 1;
        setup.depth = depth;
        setup.cubemapFace = -1;
        setup.flags = flags;
        return setup;
    }
    RenderTargetSetup BackBuffer()
    {
        return Targets(Device().GetBackBufferColorSurface(), Device().GetBackBufferDepthSurface());
    }

    // Points into the device and is set in SetUp once creation has succeeded; the fixture does not
    // own it.
    GLApi* m_Api = nullptr;
};

// Follows a record through its life: the three ways to make one, what it then says, and how it
// goes when the texture is deleted or unregistered.
TEST_F(GfxDeviceGLESTexturesTest, RecordsAreMadeByUploadsSamplerSettingsAndNativeRegistrationAndGoWithDeletion)
{
    GfxDeviceGLES& device = Device();
    const TextureHandle texture = Upload2D(4, 2, 0x10203040u, 2);
    // This pointer is read again near the end, after other textures have been made, so the test
    // relies on a record staying at its address while others are added.
    const GLTextureRecord* record = FindGLTextureRecord(texture);
    ASSERT_NE(nullptr, record);
    EXPECT_TRUE(IsTexture(record->name));
    EXPECT_EQ(uint32_t(GL_TEXTURE_2D), record->target);
    EXPECT_EQ(uint32_t(kGfxFormatRGBA8_UNorm), record->format);
    EXPECT_EQ(4u, record->width);
    EXPECT_EQ(2u, record->height);
    EXPECT_EQ(2u, record->mipCount);
    EXPECT_EQ(uint32_t(GL_RGBA8), record->internalFormat);
    // The texel (3, 1) is the last of a 4x2 level, so a short or shifted upload would show here.
    EXPECT_EQ(0x10203040u, TexelOf(texture, 3, 1));
    EXPECT_EQ(reinterpret_cast<void*>(uintptr_t(record->name)), device.GetNativeTexturePointer(texture));

    // Arrays count their slices, cube arrays six faces per cube.
    const TextureHandle array = UploadArray(2, 2, 3, 0xFF0000FFu);
    ASSERT_NE(nullptr, FindGLTextureRecord(array));
    EXPECT_EQ(uint32_t(GL_TEXTURE_2D_ARRAY), FindGLTextureRecord(array)->target);
    EXPECT_EQ(3u, FindGLTextureRecord(array)->depth);
    EXPECT_EQ(0xFF0000FFu, TexelOf(array, 1, 1, 0, 2));
    const TextureHandle cubes = NewTexture();
    // Two cubes of six 2x2 faces make 2 * 2 * 6 * 2 = 48 texels, in 12 layers. The read of layer
    // 11 below is the last face of the second cube.
    const std::vector<uint8_t> faces = Filled(2 * 2 * 6 * 2, 0x00FF00FFu);
    device.UploadTextureCubeArray(cubes, faces.data(), 2 * 2 * 4, 2, 2, kGfxFormatRGBA8_UNorm, 1, 0);
    ASSERT_NE(nullptr, FindGLTextureRecord(cubes));
    EXPECT_EQ(uint32_t(GL_TEXTURE_CUBE_MAP_ARRAY), FindGLTextureRecord(cubes)->target);
    EXPECT_EQ(12u, FindGLTextureRecord(cubes)->depth);
    EXPECT_EQ(0x00FF00FFu, TexelOf(cubes, 0, 0, 0, 11));

    // Sampler settings make a record for an unknown id, except for dimensions without one.
    GfxTextureParams params;
    const TextureHandle sampled = NewTexture();
    for (int dimension : {1, 7})
    {
        params.dimension = dimension;
        device.SetTextureParams(sampled, params);
        EXPECT_EQ(nullptr, FindGLTextureRecord(sampled)) << "dimension " << dimension;
    }
    // The same id is used again after the refused dimensions, which shows that a refusal leaves
    // nothing behind that would block a later record.
    params.dimension = kTexDimCube;
    device.SetTextureParams(sampled, params);
    ASSERT_NE(nullptr, FindGLTextureRecord(sampled));
    EXPECT_EQ(uint32_t(GL_TEXTURE_CUBE_MAP), FindGLTextureRecord(sampled)->target);
    EXPECT_NE(0u, FindGLTextureRecord(sampled)->name);

    // A native texture is the caller's: unregistering leaves it alive.
    GLuint native = 0;
    m_Api->gl.glGenTextures(1, &native);
    // Generating a name just reserves it; the first bind creates the texture object and fixes its
    // type as 3D. Without this bind glIsTexture would be false for it, whatever the device did.
    m_Api->gl.glBindTexture(GL_TEXTURE_3D, native);
    m_Api->gl.glBindTexture(GL_TEXTURE_3D, 0);
    // Taken from the device directly and not through NewTexture, so the id stays off the fixture's
    // list of textures to delete; the test unregisters it itself.
    const TextureHandle registered = device.CreateTextureID();
    device.RegisterNativeTexture(registered, reinterpret_cast<void*>(uintptr_t(native)), kTexDim3D);
    ASSERT_NE(nullptr, FindGLTextureRecord(registered));
    EXPECT_EQ(native, FindGLTextureRecord(registered)->name);
    EXPECT_EQ(uint32_t(GL_TEXTURE_3D), FindGLTextureRecord(registered)->target);
    device.UnregisterNativeTexture(registered);
    EXPECT_EQ(nullptr, FindGLTextureRecord(registered));
    EXPECT_TRUE(IsTexture(native));
    m_Api->gl.glDeleteTextures(1, &native);

    // Deletion unbinds the texture from every unit, then frees it and its record.
    const uint32_t name = record->name;
    // The same texture sits on two units that are not neighbours, so clearing just the first unit
    // found, or a run of units, would not pass.
    const GfxTextureBinding bindings[2] = {{0, 0, texture}, {3, 3, texture}};
    device.SetTextures(0, 2, bindings);
    EXPECT_EQ(GLint(name), BoundOnUnit(3, GL_TEXTURE_BINDING_2D));
    device.DeleteTexture(texture);
    EXPECT_EQ(nullptr, FindGLTextureRecord(texture));
    EXPECT_FALSE(IsTexture(name));
    EXPECT_EQ(0, BoundOnUnit(0, GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(0, BoundOnUnit(3, GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(nullptr, device.GetNativeTexturePointer(texture));
    device.DeleteTexture(texture); // unknown now: nothing happens
}

TEST_F(GfxDeviceGLESTexturesTest, BindingAnUnknownHandleBindsNoTexture)
{
    GfxDeviceGLES& device = Device();
    const TextureHandle texture = Upload2D(2, 2, 0xFFFFFFFFu);
    // A real texture is bound first, so that the 0 read afterwards shows an unbinding and not a
    // unit that was empty from the start.
    const GfxTextureBinding known = {2, 2, texture};
    device.SetTextures(0, 1, &known);
    ASSERT_NE(0, BoundOnUnit(2, GL_TEXTURE_BINDING_2D));
    const GfxTextureBinding unknown = {2, 2, TextureHandle(999999)};
    device.SetTextures(0, 1, &unknown);
    EXPECT_EQ(0, BoundOnUnit(2, GL_TEXTURE_BINDING_2D));
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle(999999))) << "binding makes no record";
}

TEST_F(GfxDeviceGLESTexturesTest, CopiesCheckTheirTexturesAndFormatGroupsWordForWord)
{
    if (GetGraphicsCaps().copyImageSupport == 0)
        GTEST_SKIP() << "the context has no copy-image support";
    GfxDeviceGLES& device = Device();
    // Three levels for a 4x4 texture: 4x4, 2x2 and 1x1. Source and destination start in different
    // colours, so each copy can be told from no copy.
    const TextureHandle red = Upload2D(4, 4, 0xFF0000FFu, 3);
    const TextureHandle blue = Upload2D(4, 4, 0x0000FFFFu, 3);
    const TextureHandle half = Upload2D(4, 4, 0, 1, kGfxFormatRGBA16_SFloat);
    // An id without an upload has no record, which is how the copy functions come to find no GL
    // texture for it.
    const TextureHandle unborn = device.CreateTextureID();
    struct Case
    {
        const char* what;
        TextureHandle source, destination;
        const char* message;
    };
    // The numbers in the last message are the decimal values of GL_RGBA8 (0x8058 = 32856) and
    // GL_RGBA16F (0x881A = 34842). The block sizes are bytes per texel: four channels of 8 bits
    // make 4, four of 16 bits make 8.
    const Case refused[] = {
        {"unknown source", unborn, blue,
         "Graphics.CopyTexture could not find source GL texture object. Maybe it is a RenderTexture that is not "
         "created yet?"},
        {"unknown destination", red, unborn,
         "Graphics.CopyTexture could not find destination GL texture object. Maybe it is a RenderTexture that is not "
         "created yet?"},
        {"block sizes differ", red, half,
         "Graphics.CopyTexture can only copy between same texture format groups (OpenGL internal formats: src=32856, "
         "blockSize=4 ; dst=34842, blockSize=8)"},
    };
    for (const Case& c : refused)
    {
        SCOPED_TRACE(c.what);
        ConsoleCapture console;
        GLCallRecorder recorder(*m_Api);
        // The whole-texture, element and region copies must each refuse the pair with one line of
        // their own, hence the three lines expected, and none may get as far as the GL copy.
        device.CopyTexture(c.source, c.destination);
        device.CopyTextureElement(c.source, 0, 0, 0, c.destination, 0, 0, 0);
        device.CopyTextureRegion(c.source, 0, 0, 0, 0, 0, 2, 2, c.destination, 0, 0, 0, 0, 0);
        EXPECT_EQ(0, recorder.Count("glCopyImageSubData"));
        ASSERT_EQ(3u, console.Lines().size()) << console.Text();
        for (const std::string& line : console.Lines())
            EXPECT_NE(std::string::npos, line.find(c.message)) << line;
    }
    EXPECT_EQ(0x0000FFFFu, TexelOf(blue, 0, 0)) << "nothing was copied";

    // The whole texture with its mips, then one level, then a region.
    {
        GLCallRecorder recorder(*m_Api);
        device.CopyTexture(red, blue);
        EXPECT_EQ(3, recorder.Count("glCopyImageSubData")) << "one call per level";
    }
    EXPECT_EQ(0xFF0000FFu, TexelOf(blue, 3, 3));
    EXPECT_EQ(0xFF0000FFu, TexelOf(blue, 0, 0, 2));
    // A third colour separates the next copies from the red left by the whole-texture copy.
    const TextureHandle green = Upload2D(4, 4, 0x00FF00FFu, 3);
    device.CopyTextureElement(green, 0, 1, 0, blue, 0, 1, 0);
    EXPECT_EQ(0x00FF00FFu, TexelOf(blue, 1, 1, 1));
    EXPECT_EQ(0xFF0000FFu, TexelOf(blue, 0, 0, 0)) << "level 0 untouched";
    // Copies a region 2 wide and 1 high to (2, 3), so it covers (2, 3) and (3, 3). The texel (1,
    // 3), just left of it, has to stay red.
    device.CopyTextureRegion(green, 0, 0, 0, 0, 0, 2, 1, blue, 0, 0, 0, 2, 3);
    EXPECT_EQ(0x00FF00FFu, TexelOf(blue, 3, 3));
    EXPECT_EQ(0xFF0000FFu, TexelOf(blue, 1, 3));

    // Same block size, other internal format: allowed.
    const TextureHandle single = Upload2D(4, 4, 0, 1, kGfxFormatR32_SFloat);
    ConsoleCapture console;
    // A texel of one 32-bit float is 4 bytes, as is one of RGBA8, so the copy passes the block
    // size check. The silent console is what shows that it was accepted.
    device.CopyTextureElement(red, 0, 0, 0, single, 0, 0, 0);
    EXPECT_EQ(0u, console.Lines().size()) << console.Text();
}

TEST_F(GfxDeviceGLESTexturesTest, ArraysCopyEverySliceAndVolumesTakeOneSliceOfTheSourcesDepth)
{
    if (GetGraphicsCaps().copyImageSupport == 0)
        GTEST_SKIP() << "the context has no copy-image support";
    GfxDeviceGLES& device = Device();
    const TextureHandle source = UploadArray(2, 2, 3, 0x11223344u);
    // Both destinations start as zeros, so the source's colour can reach them through the copies
    // alone.
    const TextureHandle array = UploadArray(2, 2, 3, 0);
    const TextureHandle volume = NewTexture();
    const std::vector<uint8_t> zero(2 * 2 * 3 * 4, 0);
    device.UploadTexture3D(volume, zero.data(), int(zero.size()), 2, 2, 3, kGfxFormatRGBA8_UNorm, 1, 0);
    ASSERT_NE(nullptr, FindGLTextureRecord(volume));

    GLCallRecorder recorder(*m_Api);
    device.CopyTexture(source, array);
    EXPECT_EQ(3, recorder.Count("glCopyImageSubData")) << "one per slice";
    // Drops the three calls of the array copy, so that what follows counts the volume copy alone.
    recorder.Clear();
    device.CopyTexture(source, volume);
    const std::vector<GLRecordedCall> calls = recorder.Of("glCopyImageSubData");
    ASSERT_EQ(1u, calls.size());
    // The last argument of glCopyImageSubData is the depth of the copied block. For a volume all
    // three slices go in one call with depth 3, where the array above took three calls.
    EXPECT_EQ(3, calls[0].args.back()) << "the source's depth in one call";
    for (int layer = 0; layer < 3; ++layer)
    {
        EXPECT_EQ(0x11223344u, TexelOf(array, 1, 0, 0, layer)) << layer;
        EXPECT_EQ(0x11223344u, TexelOf(volume, 1, 0, 0, layer)) << layer;
    }
}

TEST_F(GfxDeviceGLESTexturesTest, PluginTextureUpdatesFillTheParametersAndUploadWhatTheCallbackGives)
{
    GfxDeviceGLES& device = Device();
    const TextureHandle texture = Upload2D(4, 2, 0);
    GfxPluginTextureUpdateParams params = {};
    params.userData = 77;
    // An id without a record, tried first while the event list is empty, so that a callback made
    // by mistake would leave an entry.
    params.textureID = device.CreateTextureID(); // unknown: the callback is not called
    s_TexturePluginEvents.clear();
    device.IssuePluginCustomTextureUpdate(&UpdateTextureFromPlugin, params);
    EXPECT_TRUE(s_TexturePluginEvents.empty());

    params.textureID = texture;
    device.IssuePluginCustomTextureUpdate(&UpdateTextureFromPlugin, params);
    // Written as numbers and not through the constant that the callback compares with, so a change
    // of the values handed to plugins fails here. The order counts too: the first event must come
    // before the second.
    EXPECT_EQ((std::vector<uint32_t>{7, 8}), s_TexturePluginEvents);
    EXPECT_EQ(4u, s_PluginSeen.width);
    EXPECT_EQ(2u, s_PluginSeen.height);
    EXPECT_EQ(uint32_t(kGfxFormatRGBA8_UNorm), s_PluginSeen.format);
    EXPECT_EQ(4u, s_PluginSeen.bpp);
    EXPECT_EQ(77u, s_PluginSeen.userData);
    EXPECT_EQ(nullptr, s_PluginSeen.texData) << "the device hands over no pixels";
    // The texture was uploaded as zeros, so this colour can have come from nowhere but the pixels
    // the callback supplied in between.
    EXPECT_EQ(0x204080FFu, TexelOf(texture, 3, 1));
}

TEST_F(GfxDeviceGLESTexturesTest, DebugNamesLabelTheGLObjects)
{
    if (!GetGraphicsCaps().hasDebugLabel)
        GTEST_SKIP() << "the context cannot label objects";
    GfxDeviceGLES& device = Device();
    const TextureHandle texture = Upload2D(2, 2, 0);
    device.SetTextureDebugName(texture, "lane texture");
    char label[64] = {};
    int length = 0;
    // The label is read back from GL by object type and name, which shows that it reached the GL
    // object and is not just kept on the device's side.
    m_Api->GetObjectLabel(kGLObjectTexture, FindGLTextureRecord(texture)->name, sizeof(label), &length, label);
    EXPECT_STREQ("lane texture", label);

    RenderSurfaceBase* textured = ColorSurface(4, 4, kRTFormatARGB32);
    device.SetRenderSurfaceDebugName(textured, "mirror");
    m_Api->GetObjectLabel(kGLObjectTexture, FindGLTextureRecord(textured->textureID)->name, sizeof(label), &length,
                          label);
    EXPECT_STREQ("mirror", label);
    // Without a texture the name has to go to the renderbuffer, a different kind of object for GL,
    // so the query below asks for that kind.
    RenderSurfaceBase* buffered = ColorSurface(4, 4, kRTFormatARGB32, 0, 1, false);
    device.SetRenderSurfaceDebugName(buffered, "msaa");
    m_Api->GetObjectLabel(kGLObjectRenderbuffer, static_cast<RenderSurfaceGLES*>(buffered)->colorBuffer, sizeof(label),
                          &length, label);
    EXPECT_STREQ("msaa", label);
}

TEST_F(GfxDeviceGLESTexturesTest, SurfaceBackingConvertsRenderTextureAndDepthFormats)
{
    struct ColorCase
    {
        int format;
        uint32_t flags;
        GfxFormat expected;
        uint32_t internalFormat;
    };
    // The sRGB flag changes ARGB32 to its sRGB format but leaves the half-float format as it is,
    // since a float format has no sRGB variant. The last column is checked against the texture's
    // record, the third against the surface.
    const ColorCase colors[] = {
        {kRTFormatARGB32, 0, kGfxFormatRGBA8_UNorm, GL_RGBA8},
        {kRTFormatARGB32, kSurfaceCreateSRGB, kGfxFormatRGBA8_SRGB, GL_SRGB8_ALPHA8},
        {kRTFormatARGBHalf, kSurfaceCreateSRGB, kGfxFormatRGBA16_SFloat, GL_RGBA16F},
        {kRTFormatRGB565, 0, kGfxFormatR5G6B5_UNorm, GL_RGB565},
        {kRTFormatRHalf, 0, kGfxFormatR16_SFloat, GL_R16F},
        {kRTFormatR8, 0, kGfxFormatR8_UNorm, GL_R8},
        {kRTFormatRGFloat, 0, kGfxFormatRG32_SFloat, GL_RG32F},
        {kRTFormatA2R10G10B10, 0, kGfxFormatRGB10A2_UNorm, GL_RGB10_A2},
    };
    for (const ColorCase& c : colors)
    {
        SCOPED_TRACE(c.format);
        RenderSurfaceBase* surface = ColorSurface(8, 4, c.format, c.flags);
        EXPECT_EQ(0u, surface->flags & kSurfaceCreateBackingFailed);
        EXPECT_EQ(c.expected, static_cast<RenderSurfaceGLES*>(surface)->format);
        ASSERT_NE(nullptr, FindGLTextureRecord(surface->textureID));
        EXPECT_EQ(c.internalFormat, FindGLTextureRecord(surface->textureID)->internalFormat);
    }
    // Indexed by the depth format code: 0 is no depth, 1 is 16 bits, 2 is 24 bits with an 8-bit
    // stencil. The surface holds the name of its depth renderbuffer in colorBuffer as well, so
    // that field must be 0 for code 0.
    const GfxFormat depths[] = {kGfxFormatNone, kGfxFormatD16_UInt, kGfxFormatD24_UInt_S8_UInt};
    for (int format = 0; format < 3; ++format)
    {
        SCOPED_TRACE(format);
        RenderSurfaceGLES* surface = static_cast<RenderSurfaceGLES*>(DepthSurface(8, 4, format));
        EXPECT_EQ(0u, surface->flags & kSurfaceCreateBackingFailed);
        EXPECT_EQ(depths[format], surface->format);
        EXPECT_EQ(format != 0, surface->colorBuffer != 0) << "no depth has no renderbuffer";
    }

    // Unknown codes from a caller are refused and logged; the surface says it has no storage.
    ConsoleCapture console;
    // The first codes past the valid ranges: the count itself for colour and 3 for depth. A
    // surface object still comes back for both, so a caller has to look at the flag and not for a
    // null pointer.
    RenderSurfaceBase* badColor = ColorSurface(8, 4, kRTFormatCount);
    RenderSurfaceBase* badDepth = DepthSurface(8, 4, 3);
    EXPECT_NE(0u, badColor->flags & kSurfaceCreateBackingFailed);
    EXPECT_NE(0u, badDepth->flags & kSurfaceCreateBackingFailed);
    EXPECT_TRUE(console.Contains("GLES: unknown render texture format 28"));
    EXPECT_TRUE(console.Contains("GLES: unknown depth format 3"));
}

TEST_F(GfxDeviceGLESTexturesTest, AnUnchangedRenderTargetSetupNeitherTouchesGLNorCounts)
{
    GfxDeviceGLES& device = Device();
    RenderSurfaceBase* color = ColorSurface(8, 8, kRTFormatARGB32);
    RenderSurfaceBase* depth = DepthSurface(8, 8, 2);
    RenderSurfaceBase* other = ColorSurface(8, 8, kRTFormatARGB32);
    const float red[4] = {1, 0, 0, 1};
    // Both targets' framebuffers exist before the counting starts.
    device.SetRenderTargets(Targets(other, nullptr));
    device.Clear(kGfxClearColor, red, 1.0f, 0);
    device.SetRenderTargets(Targets(color, depth));
    device.Clear(kGfxClearAll, red, 1.0f, 0);
    // Smaller than the 8x8 target, so a viewport put back to the full size would show up as a
    // glViewport call below.
    const RectInt corner = {0, 0, 4, 4};
    device.SetViewport(corner);

    // The statistics are held by reference and go on changing, while the count below is a copy to
    // compare with.
    GfxDeviceStats& stats = device.GetFrameStats();
    const uint32_t before = stats.m_Draw.renderTargetSwitches;
    {
        GLCallRecorder recorder(*m_Api);
        device.SetRenderTargets(Targets(color, depth));
        device.Clear(kGfxClearColor, red, 1.0f, 0);
        EXPECT_EQ(0, recorder.Count("glBindFramebuffer"));
        EXPECT_EQ(0, recorder.Count("glViewport")) << "the viewport the caller set stays";
    }
    EXPECT_EQ(before, stats.m_Draw.renderTargetSwitches);

    // Apply-now counts even for the same setup. Another target counts and is bound when GL
    // work needs it, or at once with apply-now.
    device.SetRenderTargets(Targets(color, depth, kRenderTargetApplyNow));
    EXPECT_EQ(before + 1, stats.m_Draw.renderTargetSwitches);
    {
        GLCallRecorder recorder(*m_Api);
        // This switch counts at once although nothing is bound yet. The next one replaces it
        // before GL work happens, so the back buffer is not bound in between and a single bind is
        // recorded for the two switches.
        device.SetRenderTargets(BackBuffer());
        EXPECT_EQ(0, recorder.Count("glBindFramebuffer"));
        device.SetRenderTargets(Targets(other, nullptr, kRenderTargetApplyNow));
        EXPECT_EQ(1, recorder.Count("glBindFramebuffer"));
    }
    // One for the repeated setup with apply-now, one for the back buffer and one for the other
    // surface: 1 + 1 + 1 = 3.
    EXPECT_EQ(before + 3, stats.m_Draw.renderTargetSwitches);
}

TEST_F(GfxDeviceGLESTexturesTest, MipsAreGeneratedOnRequestAndWhenAnAutoMipTargetIsLeft)
{
    GfxDeviceGLES& device = Device();
    // Has storage for mips but not the automatic flag, so its lower levels are filled on request
    // alone.
    RenderSurfaceBase* manual = ColorSurface(4, 4, kRTFormatARGB32, kSurfaceCreateMipmap);
    RenderSurfaceBase* automatic =
        ColorSurface(4, 4, kRTFormatARGB32, kSurfaceCreateMipmap | kSurfaceCreateAutoGenerateMips);
    const float green[4] = {0, 1, 0, 1};
    const float blue[4] = {0, 0, 1, 1};

    device.SetRenderTargets(Targets(manual, nullptr));
    device.Clear(kGfxClearColor, green, 1.0f, 0);
    // The clear after this makes the switch to the back buffer take effect. Without it the surface
    // might not have been left yet, and the check below would prove nothing about automatic mips.
    device.SetRenderTargets(BackBuffer());
    device.Clear(kGfxClearColor, green, 1.0f, 0);
    EXPECT_NE(0x00FF00FFu, TexelOf(manual->textureID, 0, 0, 2)) << "no automatic mips for this one";
    device.GenerateMips(manual);
    // Level 2 of a 4x4 surface is its last, a single texel, so green there means that the whole
    // chain was built.
    EXPECT_EQ(0x00FF00FFu, TexelOf(manual->textureID, 0, 0, 2));

    device.SetRenderTargets(Targets(automatic, nullptr));
    device.Clear(kGfxClearColor, blue, 1.0f, 0);
    // Leaving the surface is what triggers its mips, and the clear that follows makes the change
    // of target real before level 1 is read.
    device.SetRenderTargets(BackBuffer());
    device.Clear(kGfxClearColor, blue, 1.0f, 0);
    EXPECT_EQ(0x0000FFFFu, TexelOf(automatic->textureID, 0, 0, 1));

    // A surface destroyed while waiting for its mips leaves the list: the next change of
    // target does not reach it.
    RenderSurfaceBase* doomed =
        ColorSurface(4, 4, kRTFormatARGB32, kSurfaceCreateMipmap | kSurfaceCreateAutoGenerateMips);
    device.SetRenderTargets(Targets(doomed, nullptr));
    device.Clear(kGfxClearColor, blue, 1.0f, 0);
    // The test destroys this surface itself, so it first comes off the fixture's list, or it would
    // be destroyed a second time at the end. Taking the last entry is right because the surface
    // was the latest one made; a surface created in between would break that.
    m_Surfaces.pop_back();
    device.DestroyRenderSurface(doomed);
    device.SetRenderTargets(BackBuffer());
    device.Clear(kGfxClearColor, blue, 1.0f, 0);
}

TEST_F(GfxDeviceGLESTexturesTest, ResolvesWarnAboutSurfacesTheyCannotUse)
{
    GfxDeviceGLES& device = Device();
    // Four samples in a renderbuffer, with no texture; this is the source that a real resolve
    // starts from.
    RenderSurfaceBase* multisampled = ColorSurface(8, 8, kRTFormatARGB32, 0, 4, false);
    RenderSurfaceBase* resolved = ColorSurface(8, 8, kRTFormatARGB32);
    RenderSurfaceBase* depth = DepthSurface(8, 8, 2);
    RenderSurfaceBase* unborn = ColorSurface(8, 8, kRTFormatARGB32, kSurfaceCreateNoStorage);
    // The record stays but its GL name is cleared by hand, so the resolve finds a record without a
    // texture behind it. It has to treat this like a missing destination.
    FindGLTextureRecord(unborn->textureID)->name = 0; // a texture never created
    struct Case
    {
        const char* what;
        RenderSurfaceBase* source;
        RenderSurfaceBase* destination;
        const char* warning;
    };
    const Case cases[] = {
        {"a depth source", depth, resolved, "RenderTexture: Resolving non-color surfaces."},
        {"a depth destination", multisampled, depth, "RenderTexture: Resolving non-color surfaces."},
        {"no source", nullptr, resolved, "RenderTexture: Resolving NULL buffers."},
        {"no destination", multisampled, nullptr, "RenderTexture: Resolving NULL buffers."},
        {"a destination never created", multisampled, unborn, "RenderTexture: Resolving NULL buffers."},
    };
    // Each refused pair must warn exactly once and must stop before the blit.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        ConsoleCapture console;
        GLCallRecorder recorder(*m_Api);
        device.ResolveColorSurface(c.source, c.destination);
        EXPECT_EQ(1u, console.Lines().size()) << console.Text();
        EXPECT_TRUE(console.Contains(c.warning)) << console.Text();
        EXPECT_EQ(0, recorder.Count("glBlitFramebuffer"));
    }

    const float red[4] = {1, 0, 0, 1};
    // After the refusals an ordinary resolve has to work without a warning. The source is cleared
    // to red first, so the red read from the destination must have come through the resolve.
    device.SetRenderTargets(Targets(multisampled, nullptr));
    device.Clear(kGfxClearColor, red, 1.0f, 0);
    ConsoleCapture console;
    device.ResolveColorSurface(multisampled, resolved);
    EXPECT_EQ(0u, console.Lines().size()) << console.Text();
    EXPECT_EQ(0xFF0000FFu, TexelOf(resolved->textureID, 4, 4));
}

TEST_F(GfxDeviceGLESTexturesTest, DiscardsMarkTheSurfacesActions)
{
    GfxDeviceGLES& device = Device();
    RenderSurfaceBase* current = ColorSurface(8, 8, kRTFormatARGB32);
    RenderSurfaceBase* other = ColorSurface(8, 8, kRTFormatARGB32);
    device.SetRenderTargets(Targets(current, nullptr));
    // Discarding the current target also marks its contents as not to be stored, if the context
    // can invalidate framebuffers. For a surface that is not the target the load action alone
    // changes.
    device.DiscardContents(current);
    device.DiscardContents(other);
    const bool invalidates = GetGraphicsCaps().hasInvalidateFramebuffer;
    EXPECT_EQ(invalidates ? kSurfaceStoreDiscard : 0, current->storeAction);
    EXPECT_EQ(0, other->storeAction);
    EXPECT_EQ(kSurfaceLoadDontCare, current->loadAction);
    EXPECT_EQ(kSurfaceLoadDontCare, other->loadAction);
    RenderSurfaceBase* none = nullptr;
    device.DiscardContents(none);

    // Without the render-target store flag the next use loads the contents as usual.
    other->loadAction = 0;
    // The load action was set back to 0 just before, so the check below can tell a discard that
    // does nothing from the mark left by the earlier one. The capabilities are shared state,
    // written in place.
    GetGraphicsCaps().renderTargetStoreFlag = false;
    device.DiscardContents(other);
    EXPECT_EQ(0, other->loadAction);
}

TEST_F(GfxDeviceGLESTexturesTest, NewBackBufferSurfacesBecomeTheFrameBufferManagersDefaults)
{
    GfxDeviceGLES& device = Device();
    FramebufferManagerGLES& manager = *device.GetCurrentFramebufferManager();
    // Starts from copies of the present defaults and changes their size alone, so the other fields
    // stay valid for a back buffer. The new size, 48x24, is then looked for through the manager
    // and through the device.
    RenderSurfaceGLES color = manager.GetDefaultColor();
    RenderSurfaceGLES depth = manager.GetDefaultDepth();
    color.width = depth.width = 48;
    color.height = depth.height = 24;
    device.SetBackBufferSurfaces(&color, &depth);
    EXPECT_EQ(48, manager.GetDefaultColor().width);
    EXPECT_EQ(24, manager.GetDefaultDepth().height);
    EXPECT_EQ(48, manager.GetDefaultSetup().color[0]->width);
    EXPECT_EQ(48, device.GetBackBufferColorSurface()->width);
    EXPECT_EQ(1, device.GetBackBufferColorSurface()->backBuffer);
}

TEST_F(GfxDeviceGLESTexturesTest, ReadbackFillsTheImageAndGrabsLeaveTheBackBufferAlone)
{
    GfxDeviceGLES& device = Device();
    RenderSurfaceBase* color = ColorSurface(4, 4, kRTFormatARGB32);
    const float magenta[4] = {1, 0, 1, 1};
    device.SetRenderTargets(Targets(color, nullptr));
    device.Clear(kGfxClearColor, magenta, 1.0f, 0);

    std::vector<uint8_t> pixels(6 * 5 * 4, 0);
    ImageRef image(6, 5, 6 * 4, kTexFormatRGBA32, pixels.data());
    // Reads 2x3 texels from (1, 1) of the surface into the image at (3, 1), so columns 3 to 4 and
    // rows 1 to 3 are filled. The checks take two opposite corners of that block, (3, 1) and (4,
    // 3), and two neighbours just outside, (3, 0) and (2, 1).
    ASSERT_TRUE(device.ReadbackImage(image, 1, 1, 2, 3, 3, 1));
    EXPECT_EQ(0xFF00FFFFu, Packed(&pixels[(1 * 6 + 3) * 4]));
    EXPECT_EQ(0xFF00FFFFu, Packed(&pixels[(3 * 6 + 4) * 4]));
    EXPECT_EQ(0u, Packed(&pixels[(0 * 6 + 3) * 4]));
    EXPECT_EQ(0u, Packed(&pixels[(1 * 6 + 2) * 4]));

    // A bottom-up view: row 0 is the last row in memory.
    std::vector<uint8_t> flipped(2 * 2 * 4, 0);
    // The stride is negative and the pointer names the start of the last row. Row 0 is then at
    // byte 8 and row 1 at byte 8 - 8 = 0, so a readback into row 0 fills bytes 8 to 15 and leaves
    // the first eight alone.
    ImageRef bottomUp(2, 2, -2 * 4, kTexFormatRGBA32, flipped.data() + 2 * 4);
    ASSERT_TRUE(device.ReadbackImage(bottomUp, 0, 0, 2, 1, 0, 0));
    EXPECT_EQ(0xFF00FFFFu, Packed(&flipped[2 * 4]));
    EXPECT_EQ(0u, Packed(&flipped[0]));

    ConsoleCapture console;
    // Two refusals with one console line each: a block-compressed image, and a region 7 texels
    // wide for an image of 6 columns.
    ImageRef empty(4, 4, 16, kTexFormatDXT1, pixels.data());
    EXPECT_FALSE(device.ReadbackImage(empty, 0, 0, 1, 1, 0, 0));
    EXPECT_FALSE(device.ReadbackImage(image, 0, 0, 7, 1, 0, 0));
    EXPECT_EQ(2u, console.Lines().size()) << console.Text();

    // Created after the readbacks, so their GL calls are not in it. A grab into no surface or into
    // the back buffer must return without a single GL call.
    GLCallRecorder recorder(*m_Api);
    device.GrabIntoRenderTexture(nullptr, nullptr, 0, 0, 4, 4);
    device.GrabIntoRenderTexture(device.GetBackBufferColorSurface(), nullptr, 0, 0, 4, 4);
    EXPECT_TRUE(recorder.Calls().empty());
}

TEST_F(GfxDeviceGLESTexturesTest, SparseTexturesGoThroughTheDeviceAndDeletionDropsThem)
{
    GfxDeviceGLES& device = Device();
    const TextureHandle texture = NewTexture();
    // Without support the call still returns a tile size, 1x1, and registers nothing. With support
    // the sparse entry has to go together with the texture, which the end of the test checks.
    const SparseTextureInfo tiles = device.CreateSparseTexture(texture, 256, 256, kGfxFormatRGBA8_UNorm, 1);
    if (!GetGraphicsCaps().hasSparseTextures)
    {
        EXPECT_EQ(1, tiles.tileWidth);
        EXPECT_EQ(1, tiles.tileHeight);
        EXPECT_EQ(nullptr, FindSparseTexture(texture));
        return;
    }
    ASSERT_NE(nullptr, FindSparseTexture(texture));
    device.DeleteTexture(texture);
    EXPECT_EQ(nullptr, FindSparseTexture(texture));
}

// The frame below, drawn directly and through the threaded client: render surfaces made, drawn
// into, sampled and destroyed through the device the test calls.
class GfxDeviceGLESRenderToTexture : public GfxDeviceGLESModesTest
{
};
VIREL_GLES_DEVICE_MODES(GfxDeviceGLESRenderToTexture);

// Renders a triangle into a texture, draws that texture on the back buffer and compares the frame
// with a stored image. A mistake in the order of targets, texture settings or bindings shows as a
// difference in the picture.
TEST_P(GfxDeviceGLESRenderToTexture, ASceneRenderedIntoATextureAndSampledMatchesItsReferenceImage)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDevice& device = Gfx();
    GpuProgram* colored = Program(kColorProgramES3);
    GpuProgram* textured = Program(kTexturedProgramES3);
    ASSERT_TRUE(colored != nullptr && textured != nullptr);
    RenderSurfaceBase* color = RenderSurface(true, 32, 32, kRTFormatARGB32);
    RenderSurfaceBase* depth = RenderSurface(false, 32, 32, 2);
    ASSERT_TRUE(color != nullptr && depth != nullptr);
    GfxBuffer* triangle =
        VertexBuffer({{-1, -1, 0, 255, 0, 0, 255}, {0, 1, 0, 0, 0, 255, 255}, {1, -1, 0, 0, 255, 0, 255}});
    // A quad over the left three quarters of the screen, its texture coordinates in the colour.
    GfxBuffer* quad = VertexBuffer({{-1, -1, 0, 0, 0, 0, 255},
                                    {-1, 1, 0, 0, 255, 0, 255},
                                    {0.5f, -1, 0, 255, 0, 0, 255},
                                    {0.5f, 1, 0, 255, 255, 0, 255}});

    device.BeginFrame();
    device.SetViewMatrix(Matrix4x4f::identity);
    device.SetProjectionMatrix(Matrix4x4f::identity);
    device.UpdateViewProjectionMatrix();
    device.SetWorldMatrix(Matrix4x4f::identity);
    RenderTargetSetup offscreen = {};
    offscreen.color[0] = color;
    offscreen.colorCount = 1;
    offscreen.depth = depth;
    offscreen.cubemapFace = -1;
    device.SetRenderTargets(offscreen);
    const float yellow[4] = {1, 1, 0, 1};
    // Yellow stays visible around the triangle in the sampled texture, which sets the texture's
    // area apart from the background of the back buffer.
    device.Clear(kGfxClearAll, yellow, 1.0f, 0);
    Bind(colored, LayoutOf(0));
    Draw(triangle, 3);

    // Copied from the first setup, so the colour count and cubemap face carry over and just the
    // two surfaces are replaced.
    RenderTargetSetup back = offscreen;
    back.color[0] = device.GetBackBufferColorSurface();
    back.depth = device.GetBackBufferDepthSurface();
    // The back buffer has to become the target before the texture is sampled; reading a texture
    // that is being rendered to gives undefined results in GL.
    device.SetRenderTargets(back);
    const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
    device.Clear(kGfxClearAll, background, 1.0f, 0);
    GfxTextureParams nearest;
    // With nearest filtering each pixel takes one texel unblended, and clamping keeps the edges
    // from wrapping to the opposite side, so the picture depends less on how an implementation
    // filters.
    nearest.filter = kTexFilterNearest;
    nearest.wrapU = nearest.wrapV = kTexWrapClamp;
    device.SetTextureParams(color->textureID, nearest);
    // After the program: bound through the client, a pass binds the textures its properties
    // name (none here) with the program.
    Bind(textured, LayoutOf(1));
    const GfxTextureBinding binding = {0, 0, color->textureID};
    device.SetTextures(1, 1, &binding);
    Draw(quad, 4, kPrimitiveTriangleStrip);
    device.EndFrame();
    // Read before the frame is presented, because the contents of a back buffer need not survive
    // the present.
    const TestImage frame = ReadBack();
    device.PresentToScreen();
    EXPECT_TRUE(MatchesReferenceImage(frame, "Runtime/GfxDevice/Tests/fixtures/gles-render-to-texture.png"));
}
} // namespace

// An 8-bit region of odd width uploaded directly and through the threaded client, with hooks
// installed before the device as the engine's start-up installs them: an acquire that makes a
// master context of its own current. Its rows are packed, so they must be read from the caller's
// (or the command's copied) bytes without padding.
class GfxDeviceGLESTextureRegions : public GfxDeviceGLESModesTest
{
protected:
    void TearDown() override
    {
        // The base class goes first so that the device is finished with the context before it is
        // destroyed. The pointer is then cleared, and the next run of the test makes a new
        // context.
        GfxDeviceGLESModesTest::TearDown();
        EAGLContext::Destroy(OwnMaster());
        OwnMaster() = nullptr;
    }
    // Returned by reference so that the hook can fill it and TearDown can clear it. It is static
    // because the hook is a plain function pointer, made from a lambda that cannot capture the
    // fixture.
    static EAGLContext*& OwnMaster()
    {
        static EAGLContext* s_Master = nullptr;
        return s_Master;
    }
};
VIREL_GLES_DEVICE_MODES(GfxDeviceGLESTextureRegions);

TEST_P(GfxDeviceGLESTextureRegions, AnOddWidthEightBitRegionLandsFromExactlyItsBytes)
{
    // Static because the device is given the address of this table, which must stay valid beyond
    // this call. The acquire hook makes its context on the first call and makes the same one
    // current on later calls.
    static const GfxDeviceGLESHooks kHooks = {[]
                                              {
                                                  if (OwnMaster() == nullptr)
                                                      OwnMaster() = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
                                                  return EAGLContext::SetCurrent(OwnMaster());
                                              },
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr,
                                              nullptr};
    SetGfxDeviceGLESHooks(&kHooks);
    Create();
    ASSERT_FALSE(HasFatalFailure());
    GfxDevice& device = Gfx();
    // The region has 9 * 5 = 45 bytes and covers x from 2 to 10 and y from 3 to 7. An odd width
    // matters because GL's default row alignment of 4 would step 12 bytes a row and read up to
    // byte 4 * 12 + 9 = 57, past the end of the block.
    constexpr int kSide = 16, kWidth = 9, kHeight = 5, kX = 2, kY = 3;
    const TextureHandle texture = device.CreateTextureID();
    m_Textures.push_back(texture);
    const std::vector<uint8_t> zeros(kSide * kSide, 0);
    device.UploadTexture2D(texture, kTexDim2D, zeros.data(), int(zeros.size()), kSide, kSide, kGfxFormatR8_UNorm, 1, 0,
                           0);
    // A heap block of exactly the region's size: a row read with padding goes past its end.
    std::unique_ptr<uint8_t[]> region(new uint8_t[kWidth * kHeight]);
    // The values run from 10 to 10 + 5 * 44 = 230, so they fit a byte, differ from each other and
    // are not the zero of the background. A shifted row or a wrong offset therefore changes
    // texels.
    for (int i = 0; i < kWidth * kHeight; ++i)
        region[i] = uint8_t(10 + 5 * i);
    device.UploadTextureSubData2D(texture, region.get(), kWidth * kHeight, 0, kX, kY, kWidth, kHeight,
                                  kGfxFormatR8_UNorm);
    // The checks below read GL directly, so an upload that the client may still have queued has to
    // be carried out first.
    Sync();

    // In the threaded mode the GL context belongs to the client's thread, so the test takes it
    // over before calling GL itself. Without a client the test already calls the device directly.
    if (m_Client != nullptr)
        m_Client->AcquireThreadOwnership();
    for (int y = 0; y < kHeight; ++y)
    {
        // A one-channel texture reads back as its red value with green and blue 0 and alpha 1,
        // hence the byte in the top position and 0xFF in the lowest: the first value, 10, is
        // expected as 0x0A0000FF.
        for (int x = 0; x < kWidth; ++x)
            EXPECT_EQ(uint32_t(region[y * kWidth + x]) << 24 | 0xFFu,
                      TexelOfTexture(Device().GetApi(), texture, kX + x, kY + y))
                << "texel (" << x << ", " << y << ") of the region";
    }
    // The texel at (11, 3) must still have the zero red of the first upload, which shows that the
    // row did not run on past its nine texels.
    EXPECT_EQ(0xFFu, TexelOfTexture(Device().GetApi(), texture, kX + kWidth, kY)) << "the texel after the first row";
    // Handed back before the test ends, so that the client's thread can go on working when the
    // fixture is taken down.
    if (m_Client != nullptr)
        m_Client->ReleaseThreadOwnership();
}
