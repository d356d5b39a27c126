/*
 * Covers the life of render surfaces on GL: storage as textures or renderbuffers, aliasing,
 * resolves, grabs into textures, readback into memory and back buffers. Tests make surfaces with
 * the fixture's Surface helper, clear them through the framebuffer manager and then check pixels,
 * GL state or the record kept for a texture id. A surface that has been cleared stays the current
 * render target, and grabs, readbacks and depth resolves take their source from there, so the
 * order of clears matters. Texture ids are chosen by hand and must differ between surfaces alive
 * in the same test.
 */
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Tests/opengles/GLFramebufferTestSupport.h"
#include "Runtime/GfxDevice/opengles/TextureFormatsGLES.h"

namespace
{
// Runs at the ES 3.0 level; the random-write tests derive from it to run at 3.1.
class GLSurfaceStorageTest : public GLFramebufferTest
{
protected:
    void SetUp() override { SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES30); }

    // Renders to the surface and clears it to the colour.
    void ClearTo(RenderSurfaceGLES* color, const float rgba[4])
    {
        FramebufferManagerGLES& manager = Manager();
        // The surface remains the current target afterwards, which the ReadbackRegion and
        // GrabRegion calls in the tests rely on.
        manager.SetRenderTargets(Setup({color}, nullptr));
        manager.Clear(kGfxClearColor, rgba, 1.0f, 0);
    }
};

// PixelOf packs red into the top byte and alpha into the lowest, so this reads back as 0xff0000ff.
const float kRed[4] = {1.0f, 0.0f, 0.0f, 1.0f};
const float kGreenish[4] = {0.0f, 0.5f, 0.25f, 1.0f};

TEST_F(GLSurfaceStorageTest, SurfacesGetATextureOrRenderbuffers)
{
    RenderSurfaceGLES* textured =
        Surface(true, kGfxFormatRGBA8_UNorm, 32, 16, TextureHandle(70), 1, kTexDim2D, kSurfaceCreateMipmap);
    const GLTextureRecord* record = FindGLTextureRecord(TextureHandle(70));
    ASSERT_NE(nullptr, record);
    EXPECT_TRUE(IsTexture(record->name));
    // A surface with a texture has no renderbuffer; its GL name is found through the texture
    // record instead.
    EXPECT_EQ(0u, textured->colorBuffer);
    EXPECT_EQ(32u, record->width);
    EXPECT_EQ(16u, record->height);
    // 32, 16, 8, 4, 2 and 1 are the widths of the six levels.
    EXPECT_EQ(6u, record->mipCount) << "the full chain of a 32 x 16 texture";
    EXPECT_EQ(uint32_t(GL_RGBA8), record->internalFormat);
    ASSERT_NE(nullptr, textured->storage);
    // The storage carries a count of the surfaces that share it, one for a surface without
    // aliases.
    EXPECT_EQ(1u, textured->storage->load());

    RenderSurfaceGLES* buffered = Surface(false, kGfxFormatD24_UInt_S8_UInt, 32, 16);
    // A depth surface keeps its renderbuffer in colorBuffer as well, despite the field's name.
    EXPECT_TRUE(IsRenderbuffer(buffered->colorBuffer));
    EXPECT_EQ(0u, buffered->stencilBuffer) << "packed depth and stencil";
    EXPECT_EQ(kGfxFormatD24_UInt_S8_UInt, buffered->format);

    // Samples are clamped to what the context allows.
    RenderSurfaceGLES* many = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8, TextureHandle(), 1000);
    // The request for 1000 samples must come back as the maximum in the caps, and the surface has
    // to report the clamped number.
    EXPECT_EQ(int(GetGraphicsCaps().maxSamples), many->samples);
}

TEST_F(GLSurfaceStorageTest, BadStorageRequestsAreRefused)
{
    ConsoleCapture console;
    RenderSurfaceGLES surface = {};
    std::memset(static_cast<void*>(&surface), 0, sizeof(surface));
    // Valid size and sample count, so the unknown format is the only reason for the first refusal.
    // Afterwards the format is valid and the zero width is the only reason.
    surface.width = 8;
    surface.height = 8;
    surface.samples = 1;
    EXPECT_FALSE(CreateColorSurfaceStorage(surface, 12345));
    EXPECT_TRUE(console.Contains("no render surface storage for graphics format 12345"));
    surface.width = 0;
    EXPECT_FALSE(CreateColorSurfaceStorage(surface, kGfxFormatRGBA8_UNorm));
    EXPECT_TRUE(console.Contains("cannot make storage for a 0 x 8 render surface"));
    // Releasing a surface whose storage was refused is part of the test: it has to cope with
    // nothing having been made.
    ReleaseSurfaceStorage(surface, FramebufferDeviceGLES::Default());
}

TEST_F(GLSurfaceStorageTest, AShadowMapComparesOnlyWithoutMultisampling)
{
    for (int samples : {1, 4})
    {
        // Ids 81 and 84, so the two passes do not share a record.
        const TextureHandle texture = static_cast<TextureHandle>(80 + samples);
        Surface(false, kGfxFormatD24_UInt_S8_UInt, 16, 16, texture, samples, kTexDim2D, kSurfaceCreateShadowMap);
        const GLTextureRecord* record = FindGLTextureRecord(texture);
        ASSERT_NE(nullptr, record);
        // The parameter query reads whatever is bound to the target, so the surface's texture is
        // bound first.
        m_Api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
        // -1 is neither expected answer, so a query that writes nothing cannot pass as GL_NONE.
        GLint mode = -1;
        m_Api.gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_COMPARE_MODE, &mode);
        EXPECT_EQ(samples == 1 ? GLint(GL_COMPARE_REF_TO_TEXTURE) : GLint(GL_NONE), mode) << samples << " samples";
    }
}

// Three texture ids end up naming one GL texture. The storage is counted, and each release drops
// its own record plus one count.
TEST_F(GLSurfaceStorageTest, AliasesShareStorageUntilTheLastIsReleased)
{
    RenderSurfaceGLES* source = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8, TextureHandle(71));
    const uint32_t name = FindGLTextureRecord(TextureHandle(71))->name;
    RenderSurfaceGLES first = *source;
    // The copy needs an id of its own before aliasing, since the alias is recorded under that id;
    // otherwise it would still carry the source's.
    first.textureID = TextureHandle(72);
    AliasSurfaceStorage(first, TextureHandle(71));
    RenderSurfaceGLES second = *source;
    second.textureID = TextureHandle(73);
    AliasSurfaceStorage(second, TextureHandle(71));
    // The source and its two aliases.
    EXPECT_EQ(3u, source->storage->load());
    ASSERT_NE(nullptr, FindGLTextureRecord(TextureHandle(72)));
    EXPECT_EQ(name, FindGLTextureRecord(TextureHandle(72))->name);

    ReleaseSurfaceStorage(first, FramebufferDeviceGLES::Default());
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle(72))) << "its own record goes";
    EXPECT_TRUE(IsTexture(name));
    // The original goes second rather than last, showing that an alias alone keeps the GL texture
    // alive. The source pointer is not used after this.
    Destroy(source);
    EXPECT_TRUE(IsTexture(name));
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle(71)));
    ReleaseSurfaceStorage(second, FramebufferDeviceGLES::Default());
    EXPECT_FALSE(IsTexture(name)) << "the last one frees the storage";
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle(73)));
}

TEST_F(GLSurfaceStorageTest, AMultisampledSurfaceResolvesIntoATexture)
{
    RenderSurfaceGLES* multisampled = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8, TextureHandle(), 4);
    // Samples are clamped to the caps; if 4 came out as 1, there would be nothing to resolve and
    // the test would prove little.
    ASSERT_GT(multisampled->samples, 1);
    RenderSurfaceGLES* resolved = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8, TextureHandle(74));
    EXPECT_TRUE(NeedsResolve(multisampled, resolved));
    EXPECT_FALSE(NeedsResolve(resolved, nullptr));
    ClearTo(multisampled, kRed);
    // The destination comes first and the multisampled source second.
    ResolveSurface(Manager(), *resolved, *multisampled);
    EXPECT_EQ(0xff0000ffu, PixelOf(Manager().GetColorFramebuffer(resolved), 5, 5));
}

TEST_F(GLSurfaceStorageTest, GrabsCopyARegionOfTheCurrentTarget)
{
    struct Case
    {
        const char* what;
        // Only its validity is used, to choose between a texture and a renderbuffer; the actual id
        // comes from the counter below.
        TextureHandle source; // 0: a renderbuffer target
        int samples;
    };
    const Case cases[] = {
        {"from a texture, drawn with the blitter", TextureHandle(75), 1},
        {"from a renderbuffer, copied", TextureHandle(), 1},
        {"from a multisampled target, resolved first", TextureHandle(), 4},
    };
    // The first case takes ids 90 and 91, the other two only a destination each, 92 and 93.
    uint32_t next = 90;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderSurfaceGLES* source = Surface(true, kGfxFormatRGBA8_UNorm, 16, 16,
                                            c.source.IsValid() ? TextureHandle(next++) : TextureHandle(), c.samples);
        RenderSurfaceGLES* destination = Surface(true, kGfxFormatRGBA8_UNorm, 4, 4, TextureHandle(next++));
        ClearTo(source, kGreenish);
        // A red square the grab takes, in the target's lower left.
        m_Api.EnableCapability(kGLScissorTest);
        // Covers pixels 2 to 5 both ways, exactly the region grabbed below. A grab off by one
        // pixel would bring in the greenish background.
        m_Api.gl.glScissor(2, 2, 4, 4);
        Manager().Clear(kGfxClearColor, kRed, 1.0f, 0);
        // Turned off before the grab, because the scissor clips framebuffer blits and draws as
        // well as clears.
        m_Api.DisableCapability(kGLScissorTest);
        // glReadPixels cannot read a multisampled framebuffer, so this check of the source is left
        // out for that case.
        if (c.samples == 1)
        {
            ASSERT_EQ(0xff0000ffu, PixelOf(Manager().GetActiveFramebuffer(), 3, 3));
        }

        m_Device->SetViewport({0, 0, 16, 16});
        GrabRegion(Manager(), *m_Device, *destination, 2, 2, 4, 4);
        const GLContextBoundName grabbed = Manager().GetColorFramebuffer(destination);
        for (int y = 0; y < 4; ++y)
        {
            for (int x = 0; x < 4; ++x)
                EXPECT_EQ(0xff0000ffu, PixelOf(grabbed, x, y)) << x << ", " << y;
        }
        // The grab may draw with a viewport of its own, so the one set before it has to be in
        // force again.
        EXPECT_EQ((RectInt{0, 0, 16, 16}), m_Device->GetViewport());
    }
}

TEST_F(GLSurfaceStorageTest, AClearedTargetReadsBackIntoTheCallersImage)
{
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    ClearTo(color, kGreenish);

    // A 6 x 5 image of markers; the 3 x 2 region goes to (2, 1).
    std::vector<uint8_t> pixels(6 * 5 * 4, 0xab);
    const ReadbackImageGLES image = {pixels.data(), 6, 5, 6 * 4, kTexFormatRGBA32};
    // Reads 3 x 2 pixels from (1, 1) of the target and writes them at (2, 1) of the image, that is
    // columns 2 to 4 of rows 1 and 2. Everything else must keep its 0xab marker.
    ASSERT_TRUE(ReadbackRegion(Manager(), image, 1, 1, 3, 2, 2, 1));
    for (int y = 0; y < 5; ++y)
    {
        for (int x = 0; x < 6; ++x)
        {
            const uint8_t* pixel = &pixels[(y * 6 + x) * 4];
            const bool inside = x >= 2 && x < 5 && y >= 1 && y < 3;
            if (inside)
            {
                EXPECT_EQ(0, pixel[0]);
                // 0.5 * 255 is 127.5, which may round either way, hence the tolerance of 1; 0.25 *
                // 255 is 63.75, so 64.
                EXPECT_NEAR(128, pixel[1], 1);
                EXPECT_NEAR(64, pixel[2], 1);
                EXPECT_EQ(255, pixel[3]);
            }
            else
            {
                EXPECT_EQ(0xab, pixel[0]) << x << ", " << y << " is outside the region";
            }
        }
    }

    // Float images get the values as floats.
    std::vector<float> floats(2 * 2 * 4, -1.0f);
    // A row is two texels of four 4-byte floats, 32 bytes.
    const ReadbackImageGLES floatImage = {floats.data(), 2, 2, 2 * 16, kTexFormatRGBAFloat};
    ASSERT_TRUE(ReadbackRegion(Manager(), floatImage, 0, 0, 2, 2, 0, 0));
    // Index 1 is green of the first texel and index 15 is alpha of the last, so both ends of the
    // image are covered.
    EXPECT_NEAR(0.5f, floats[1], 0.01f);
    EXPECT_FLOAT_EQ(1.0f, floats[15]);
}

// Each request breaks one rule, must return false with exactly one message, and must leave the
// image untouched. All but the null case point at the same pixels, so one scan at the end covers
// them.
TEST_F(GLSurfaceStorageTest, AReadbackThatDoesNotFitTheImageIsRefused)
{
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 8, 8);
    ClearTo(color, kRed);
    std::vector<uint8_t> pixels(4 * 4 * 4, 0xab);
    struct Case
    {
        const char* what;
        ReadbackImageGLES image;
        int x, y, width, height, destinationX, destinationY;
    };
    // In the first case columns 2 to 4 are asked of an image 4 wide. In the short-row case 8 bytes
    // would hold the single texel requested, but a row of the 4-wide image needs 16, so the stride
    // is checked against the image and not the region.
    const Case cases[] = {
        {"past the right edge", {pixels.data(), 4, 4, 16, kTexFormatRGBA32}, 0, 0, 3, 1, 2, 0},
        {"past the top", {pixels.data(), 4, 4, 16, kTexFormatRGBA32}, 0, 0, 1, 5, 0, 0},
        {"a negative destination", {pixels.data(), 4, 4, 16, kTexFormatRGBA32}, 0, 0, 1, 1, -1, 0},
        {"rows shorter than the width", {pixels.data(), 4, 4, 8, kTexFormatRGBA32}, 0, 0, 1, 1, 0, 0},
        {"an empty region", {pixels.data(), 4, 4, 16, kTexFormatRGBA32}, 0, 0, 0, 1, 0, 0},
        {"no memory", {nullptr, 4, 4, 16, kTexFormatRGBA32}, 0, 0, 1, 1, 0, 0},
        {"an image format it cannot write", {pixels.data(), 4, 4, 16, kTexFormatDXT1}, 0, 0, 1, 1, 0, 0},
    };
    for (const Case& c : cases)
    {
        // A new capture for each case, so its count is that case's messages alone.
        ConsoleCapture console;
        EXPECT_FALSE(ReadbackRegion(Manager(), c.image, c.x, c.y, c.width, c.height, c.destinationX, c.destinationY))
            << c.what;
        EXPECT_EQ(1u, console.Size()) << c.what;
    }
    for (uint8_t byte : pixels)
        ASSERT_EQ(0xab, byte) << "nothing written";
}

// Builds an offscreen framebuffer that stands in for a window's, then checks that the manager, the
// context's record and actual rendering agree on it.
TEST_F(GLSurfaceStorageTest, TheHeadlessBackBufferIsTheDefaultFramebuffer)
{
    FramebufferManagerGLES& manager = Manager();
    HeadlessBackBufferGLES backBuffer = {};
    ASSERT_TRUE(CreateHeadlessBackBuffer(manager, 64, 32, backBuffer));
    EXPECT_TRUE(IsFramebuffer(backBuffer.framebuffer));
    const RenderSurfaceGLES& color = manager.GetDefaultColor();
    const RenderSurfaceGLES& depth = manager.GetDefaultDepth();
    EXPECT_EQ(64, color.width);
    EXPECT_EQ(32, color.height);
    EXPECT_EQ(kGfxFormatRGBA8_UNorm, color.format);
    EXPECT_EQ(kGfxFormatD24_UInt_S8_UInt, depth.format);
    EXPECT_EQ(backBuffer.color, color.colorBuffer);
    EXPECT_EQ(backBuffer.depthStencil, depth.colorBuffer);
    EXPECT_EQ(1, color.backBuffer);
    EXPECT_EQ(1, color.colorSurface);
    // The default setup resolves to the new framebuffer, and the context's own record names it
    // too; the switch below depends on the latter.
    EXPECT_EQ(backBuffer.framebuffer, manager.GetFramebuffer(manager.GetDefaultSetup()).name);
    EXPECT_EQ(backBuffer.framebuffer, GLContextRecord::GetDefaultFramebuffer(m_Contexts).name);

    // Rendering to the default setup reaches it, after the context is made current again too.
    SwitchContext(m_Contexts, m_Api, kGLMasterContextHandle);
    // Making the context current has to leave the headless framebuffer bound, not GL's framebuffer
    // 0.
    EXPECT_EQ(backBuffer.framebuffer, m_Api.GetFramebufferBinding(0).name);
    manager.ActivateSetup(FramebufferManagerGLES::kDefaultSetup, false);
    manager.Clear(kGfxClearColor | kGfxClearDepth | kGfxClearStencil, kRed, 1.0f, 0);
    // Zero-filled, so the red found below can only come from the readback.
    std::vector<uint8_t> pixels(64 * 32 * 4, 0);
    const ReadbackImageGLES image = {pixels.data(), 64, 32, 64 * 4, kTexFormatRGBA32};
    ASSERT_TRUE(ReadbackRegion(manager, image, 0, 0, 64, 32, 0, 0));
    // Pixel (63, 31), the last of the image at byte 8188, so the copy must reach the far corner.
    EXPECT_EQ(255, pixels[(31 * 64 + 63) * 4]);
    EXPECT_EQ(0, pixels[(31 * 64 + 63) * 4 + 1]);
    EXPECT_EQ(GLenum(GL_NO_ERROR), m_Api.gl.glGetError());

    DestroyHeadlessBackBuffer(manager, backBuffer);
    // Destroying also zeroes the caller's handle, so a stale name is not left behind.
    EXPECT_EQ(0u, backBuffer.framebuffer);
}

TEST_F(GLSurfaceStorageTest, BackBufferSurfacesAreDescribedFromThePlatform)
{
    // Held for the whole test: describing and releasing a platform surface must not log anything.
    ConsoleCapture console;
    RenderSurfaceGLES surface = {};
    std::memset(static_cast<void*>(&surface), 0, sizeof(surface));
    const BackBufferDescriptionGLES description = {20, 10, true};
    // Filled in from the description alone. No storage is made, but the surface still gets its
    // counter, which the later release needs.
    InitBackBufferSurface(surface, true, description);
    EXPECT_EQ(20, surface.width);
    EXPECT_EQ(10, surface.height);
    EXPECT_EQ(kSurfaceCreateNoStorage, surface.flags);
    EXPECT_EQ(kTexDim2D, surface.dim);
    EXPECT_EQ(1, surface.colorSurface);
    ASSERT_NE(nullptr, surface.storage);

    // Only a name is generated, without an image; the record below must therefore take size and
    // format from the arguments.
    GLuint texture = 0;
    m_Api.gl.glGenTextures(1, &texture);
    // 64 is the sample count asked for, expected back clamped to the caps. The memoryless flag
    // must turn into don't-care loading and discarded storing.
    DescribeBackBufferSurface(surface, true, TextureHandle(77), 64, texture, 0, 20, 10, GL_RGBA8,
                              kSurfaceCreateMemoryless, description);
    EXPECT_EQ(TextureHandle(77), surface.textureID);
    EXPECT_EQ(int(GetGraphicsCaps().maxSamples), surface.samples);
    EXPECT_EQ(kGfxFormatRGBA8_UNorm, surface.format);
    EXPECT_EQ(kSurfaceLoadDontCare, surface.loadAction);
    EXPECT_EQ(kSurfaceStoreDiscard, surface.storeAction);
    const GLTextureRecord* record = FindGLTextureRecord(TextureHandle(77));
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(texture, record->name);
    EXPECT_EQ(20u, record->width);
    EXPECT_EQ(1u, record->mipCount);
    ReleaseSurfaceStorage(surface, FramebufferDeviceGLES::Default());
    EXPECT_EQ(nullptr, FindGLTextureRecord(TextureHandle(77)));
    EXPECT_EQ(0u, console.Size()) << console.Text();
}
} // namespace

namespace
{
// Every colour render-texture format the context renders to gets its storage from the format
// table, attaches completely and reads back what it was cleared to.
TEST_F(GLSurfaceStorageTest, EveryRenderableFormatTakesItsFormatRow)
{
    const float clear[4] = {1.0f, 0.5f, 0.25f, 1.0f};
    int tried = 0;
    for (int code = 0; code < kRTFormatCount; ++code)
    {
        // Several render-texture codes may not map to a usable format, so the filter below decides
        // on the result rather than on the code.
        const GfxFormat format = GetGfxFormatForRenderTextureFormat(static_cast<RenderTextureFormat>(code), false);
        // Integer formats are left out because the clear and the comparison both work with float
        // colours.
        const bool integer = IsUnnormalizedFormat(format) && !IsIEEEFloatFormat(format);
        // The range test comes first so that formats past it never index formatUsageBits.
        if (format >= kGfxFormatDefaultColor || IsDepthFormat(format) || integer ||
            (GetGraphicsCaps().formatUsageBits[format] & 8u) == 0)
            continue;
        SCOPED_TRACE(GetGfxFormatName(format).c_str());
        // Counted so that a filter which skips nearly everything cannot let the test pass; see the
        // minimum after the loop.
        ++tried;
        const TextureHandle texture = static_cast<TextureHandle>(400 + code);
        RenderSurfaceGLES* color = Surface(true, format, 4, 4, texture);
        const GLTextureRecord* record = FindGLTextureRecord(texture);
        ASSERT_NE(nullptr, record);
        // The record must agree with the format table's row, both in GL's internal format and in
        // the engine's own.
        EXPECT_EQ(m_Api.GetFormatDesc(format).internalFormat, record->internalFormat);
        EXPECT_EQ(uint32_t(format), record->format);
        ClearTo(color, clear);
        // glCheckFramebufferStatus looks at the bound framebuffer, so the surface's own is bound
        // explicitly.
        m_Api.BindFramebuffer(0, Manager().GetColorFramebuffer(color));
        EXPECT_EQ(GLenum(GL_FRAMEBUFFER_COMPLETE), m_Api.gl.glCheckFramebufferStatus(GL_FRAMEBUFFER));

        float pixels[4 * 4] = {};
        const ReadbackImageGLES image = {pixels, 4, 1, sizeof(pixels), kTexFormatRGBAFloat};
        // Reads the four pixels of row 1 into a 4 x 1 float image.
        ASSERT_TRUE(ReadbackRegion(Manager(), image, 0, 1, 4, 1, 0, 0));
        const uint32_t channels = GetColorComponentCount(format);
        // Float formats keep the values closely. Others get one step of a 4-bit channel, 1/15,
        // plus 0.01, which is about 0.077.
        const float step = IsIEEEFloatFormat(format) ? 0.01f : 1.0f / 15.0f + 0.01f;
        // Compares red, green and blue of the second texel. Channels the format lacks must read 0:
        // a one-channel format gives 1, 0, 0. Alpha is not compared.
        for (uint32_t c = 0; c < 3; ++c)
            EXPECT_NEAR(c < channels ? clear[c] : 0.0f, pixels[4 + c], step) << "channel " << c;
        EXPECT_TRUE(m_Api.CheckErrors("format rows", __FILE__, __LINE__));
    }
    EXPECT_GE(tried, 8);
}

TEST_F(GLSurfaceStorageTest, ReadbackConvertsIntoTheImagesFormat)
{
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 4, 4);
    // Red, green and alpha differ from one another, so a swapped channel order shows; 0.5 becomes
    // 0x80 within a rounding step.
    const float clear[4] = {1.0f, 0.0f, 0.0f, 0.5f};
    ClearTo(color, clear);
    struct Case
    {
        TextureFormat format;
        std::vector<uint8_t> texel;
    };
    // Bytes in memory order. The same pixel is FF 00 00 80 as RGBA and 80 FF 00 00 as ARGB, while
    // the single-channel formats pick out alpha or red.
    const Case cases[] = {
        {kTexFormatRGBA32, {0xFF, 0x00, 0x00, 0x80}},
        {kTexFormatARGB32, {0x80, 0xFF, 0x00, 0x00}},
        {kTexFormatBGRA32, {0x00, 0x00, 0xFF, 0x80}},
        {kTexFormatRGB24, {0xFF, 0x00, 0x00}},
        {kTexFormatAlpha8, {0x80}},
        {kTexFormatR8, {0xFF}},
    };
    for (const Case& c : cases)
    {
        // Two texels into a three-texel row: the first stays as it was.
        const size_t bytes = c.texel.size();
        // For RGB24 that is 9 bytes: 0 to 2 must keep their marker and 3 to 8 receive the two
        // texels.
        std::vector<uint8_t> row(bytes * 3, 0xAB);
        // The stride is exactly the row's bytes, 9 for RGB24 and 3 for one-byte formats, so rows
        // need not be multiples of four.
        const ReadbackImageGLES image = {row.data(), 3, 1, row.size(), c.format};
        ASSERT_TRUE(ReadbackRegion(Manager(), image, 1, 1, 2, 1, 1, 0)) << c.format;
        EXPECT_EQ(std::vector<uint8_t>(bytes, 0xAB), std::vector<uint8_t>(row.begin(), row.begin() + bytes))
            << c.format;
        for (size_t i = 0; i < 2; ++i)
        {
            const std::vector<uint8_t> texel(row.begin() + bytes * (1 + i), row.begin() + bytes * (2 + i));
            for (size_t b = 0; b < bytes; ++b)
                EXPECT_NEAR(c.texel[b], texel[b], 1) << c.format << " byte " << b;
        }
    }

    // A float target reads as floats, into a half-float image.
    RenderSurfaceGLES* hdr = Surface(true, kGfxFormatRGBA16_SFloat, 4, 4);
    // Red lies above 1, so any detour through an 8-bit format would clamp it to 1.0, 0x3C00 as a
    // half.
    const float bright[4] = {2.0f, 0.5f, 0.0f, 1.0f};
    ClearTo(hdr, bright);
    uint16_t halves[4] = {};
    const ReadbackImageGLES image = {halves, 1, 1, sizeof(halves), kTexFormatRGBAHalf};
    ASSERT_TRUE(ReadbackRegion(Manager(), image, 2, 2, 1, 1, 0, 0));
    EXPECT_EQ(0x4000, halves[0]) << "2.0 kept past 1";
    // 0x3800 is 0.5 and 0x3C00 is 1.0 in half-float bits.
    EXPECT_EQ(0x3800, halves[1]);
    EXPECT_EQ(0x3C00, halves[3]);
}

TEST_F(GLSurfaceStorageTest, AWholeMultisampledBackBufferGrabResolvesStraightIntoTheTexture)
{
    // A 4-sample back buffer the platform describes.
    GLuint renderbuffer = 0;
    m_Api.gl.glGenRenderbuffers(1, &renderbuffer);
    m_Api.gl.glBindRenderbuffer(GL_RENDERBUFFER, renderbuffer);
    m_Api.gl.glRenderbufferStorageMultisample(GL_RENDERBUFFER, 4, GL_RGBA8, 8, 8);
    const GLContextBoundName framebuffer = m_Api.CreateFramebuffer();
    m_Api.BindFramebuffer(0, framebuffer);
    m_Api.gl.glFramebufferRenderbuffer(GL_FRAMEBUFFER, GL_COLOR_ATTACHMENT0, GL_RENDERBUFFER, renderbuffer);
    RenderSurfaceGLES* color = nullptr;
    RenderSurfaceGLES* depth = nullptr;
    // Comes before the descriptions, because it fills in the two surface pointers that are
    // described next.
    Manager().SetDefaultFramebuffer(framebuffer, color, depth);
    const BackBufferDescriptionGLES description = {8, 8, false};
    DescribeBackBufferSurface(*color, true, TextureHandle(), 4, 0, renderbuffer, 8, 8, GL_RGBA8, 0, description);
    InitBackBufferSurface(*depth, false, description);
    // Hands the described surfaces back as the default ones; the default setup is activated only
    // after that, so the clear lands in this framebuffer.
    Manager().SetDefaultSurfaces(*color, *depth, framebuffer);
    Manager().ActivateSetup(FramebufferManagerGLES::kDefaultSetup, false);
    Manager().SetViewport({0, 0, 8, 8});
    Manager().Clear(kGfxClearColor, kGreenish, 1.0f, 0);

    struct Case
    {
        const char* what;
        int x, width;
        int blits; // framebuffer blits: one resolve straight in, or a resolve and a blitter draw
    };
    // The whole 8 x 8 target can be resolved into a texture of the same size. The 4 x 4 region at
    // (2, 2) first needs a resolved copy, from which the blitter draws that part.
    const Case cases[] = {
        {"the whole target", 0, 8, 1},
        {"a region off the corner, through a resolved copy", 2, 4, 1},
    };
    // Resolved copies get texture ids of their own.
    m_Device->SetPassThrough(125, true);
    uint32_t next = 500;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderSurfaceGLES* destination = Surface(true, kGfxFormatRGBA8_UNorm, c.width, c.width, TextureHandle(next++));
        GLCallRecorder recorder(m_Api);
        // The regions are square: x serves as y and width as height.
        GrabRegion(Manager(), *m_Device, *destination, c.x, c.x, c.width, c.width);
        // The recorder is made anew for each case, so this counts the blits of one grab.
        EXPECT_EQ(c.blits, recorder.Count("glBlitFramebuffer"));
        EXPECT_EQ(0, recorder.Count("glCopyTexSubImage2D"));
        EXPECT_EQ(c.x == 0 ? 0 : 1, recorder.Count("glDrawElements")) << "the blitter draws the resolved copy";
        // The far corner shows that the destination was filled to its edge. Green sits in bits 16
        // to 23 and blue in bits 8 to 15.
        const uint32_t pixel = PixelOf(Manager().GetColorFramebuffer(destination), c.width - 1, c.width - 1);
        EXPECT_NEAR(128, int((pixel >> 16) & 0xFF), 1);
        EXPECT_NEAR(64, int((pixel >> 8) & 0xFF), 1);
    }
    EXPECT_TRUE(m_Api.CheckErrors("multisampled grab", __FILE__, __LINE__));
    // Its framebuffer and renderbuffer go as the headless back buffer's do.
    HeadlessBackBufferGLES backBuffer = {framebuffer.name, renderbuffer, 0, 8, 8};
    // The zero stands for the depth buffer, since none was created for this framebuffer.
    DestroyHeadlessBackBuffer(Manager(), backBuffer);
}

// With blits reported as missing, a half-float target can reach an RGBA8 texture by being read as
// floats, converted in memory and uploaded.
TEST_F(GLSurfaceStorageTest, AnHDRGrabWithoutFramebufferBlitsGoesThroughTheCPU)
{
    RenderSurfaceGLES* hdr = Surface(true, kGfxFormatRGBA16_SFloat, 8, 8);
    RenderSurfaceGLES* destination = Surface(true, kGfxFormatRGBA8_UNorm, 4, 4, TextureHandle(510));
    const float bright[4] = {2.0f, 0.5f, 0.25f, 1.0f};
    ClearTo(hdr, bright);
    // These caps are shared state. They are restored right after the grab, before any fatal check
    // could leave the test early.
    GetGraphicsCaps().hasBlitFramebuffer = false;
    GLCallRecorder recorder(m_Api);
    GrabRegion(Manager(), *m_Device, *destination, 1, 1, 4, 4);
    GetGraphicsCaps().hasBlitFramebuffer = true;
    const std::vector<GLRecordedCall> reads = recorder.Of("glReadPixels");
    ASSERT_EQ(1u, reads.size());
    // args[5] is the type parameter of glReadPixels.
    EXPECT_EQ(GL_FLOAT, reads[0].args[5]) << "a float target reads as floats";
    EXPECT_EQ(1, recorder.Count("glTexSubImage2D"));
    const uint32_t pixel = PixelOf(Manager().GetColorFramebuffer(destination), 2, 2);
    // 2.0 is clamped to FF, 0.5 becomes 80, 0.25 becomes 40 and alpha 1.0 becomes FF.
    EXPECT_EQ(0xFF8040FFu, pixel) << std::hex << pixel << ": clamped to RGBA8";
    EXPECT_TRUE(m_Api.CheckErrors("HDR grab", __FILE__, __LINE__));
}

class GLRandomWriteSurfaceTest : public GLSurfaceStorageTest
{
protected:
    // Compute shaders and image stores arrive with ES 3.1, so the 3.0 level of the base fixture is
    // not enough.
    void SetUp() override { SetUpAt(EAGLContext::kAPIOpenGLES3, kGLLevelES31); }
};

// Follows one write from a compute shader into the surface's texture and back out through its
// framebuffer, so the storage has to serve both uses.
TEST_F(GLRandomWriteSurfaceTest, AShaderWritesTheSurfaceThroughAnImage)
{
    ASSERT_NE(0u, GetGraphicsCaps().shaderCapabilityBits & 0x8000u) << "random-write targets on Mesa";
    RenderSurfaceGLES* color =
        Surface(true, kGfxFormatRGBA8_UNorm, 4, 4, TextureHandle(520), 1, kTexDim2D, kSurfaceCreateRandomWrite);
    const GLTextureRecord* record = FindGLTextureRecord(TextureHandle(520));
    ASSERT_NE(nullptr, record);
    m_Api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
    GLint immutable = 0;
    m_Api.gl.glGetTexParameteriv(GL_TEXTURE_2D, GL_TEXTURE_IMMUTABLE_FORMAT, &immutable);
    EXPECT_EQ(GL_TRUE, immutable) << "images bind only immutable storage";

    uint32_t shader = m_Api.CompileShader(
        kGLStageCompute, "#version 310 es\n"
                         "layout(local_size_x = 1) in;\n"
                         "layout(rgba8, binding = 0) writeonly uniform highp image2D target;\n"
                         "void main() {\n"
                         "  imageStore(target, ivec2(gl_GlobalInvocationID.xy), vec4(1.0, 0.5, 0.0, 1.0));\n"
                         "}\n");
    ASSERT_TRUE(m_Api.CheckShader(shader));
    uint32_t program = m_Api.CreateComputeProgram(shader);
    ASSERT_TRUE(m_Api.CheckProgram(program));
    m_Api.UseProgram(program);
    // Unit 0 and GL_RGBA8 have to match the shader's binding = 0 and rgba8.
    m_Api.gl.glBindImageTexture(0, record->name, 0, GL_FALSE, 0, GL_WRITE_ONLY, GL_RGBA8);
    // The local size is 1 in each direction, so 4 x 4 groups give 16 invocations, one per texel.
    m_Api.gl.glDispatchCompute(4, 4, 1);
    // Image stores are not ordered against later framebuffer reads by themselves; without the
    // barrier the pixel below could still be the old one.
    m_Api.gl.glMemoryBarrier(GL_FRAMEBUFFER_BARRIER_BIT);
    m_Api.UseProgram(0);
    m_Api.DeleteProgram(program);
    m_Api.DeleteShader(shader);
    // (1.0, 0.5, 0.0, 1.0) at the last texel, so the dispatch covered the surface.
    EXPECT_EQ(0xFF8000FFu, PixelOf(Manager().GetColorFramebuffer(color), 3, 3));
    EXPECT_TRUE(m_Api.CheckErrors("random write", __FILE__, __LINE__));
}

// Asking for random writes on an unsupported format is reported but not fatal: the surface still
// gets an ordinary texture to render to.
TEST_F(GLRandomWriteSurfaceTest, AFormatTheDeviceCannotWriteGetsRenderingStorageAndAnError)
{
    ConsoleCapture console;
    // The test only means something if the device really lacks random writes for this format.
    ASSERT_EQ(0u, GetGraphicsCaps().formatUsageBits[kGfxFormatR5G6B5_UNorm] & kGfxFormatUsageRandomWrite);
    Surface(true, kGfxFormatR5G6B5_UNorm, 4, 4, TextureHandle(521), 1, kTexDim2D, kSurfaceCreateRandomWrite);
    EXPECT_TRUE(console.Contains("cannot be written randomly on this device")) << console.Text();
    const GLTextureRecord* record = FindGLTextureRecord(TextureHandle(521));
    ASSERT_NE(nullptr, record);
    EXPECT_TRUE(IsTexture(record->name));
    EXPECT_EQ(uint32_t(GL_RGB565), record->internalFormat);
}
} // namespace

namespace
{
// Passing no surface makes these calls obtain one from the device, which must offer enough memory
// for a RenderSurfaceGLES. The test scripts the device's answers to try both outcomes.
TEST_F(GLSurfaceStorageTest, ABackBufferSurfaceIsMadeThroughTheDeviceWhenNoneIsGiven)
{
    const BackBufferDescriptionGLES description = {12, 6, false};
    {
        ConsoleCapture console;
        // An answer of 8 is less than a RenderSurfaceGLES needs, so the call must log and return
        // null.
        m_Device->SetAnswer(111, 8);
        EXPECT_EQ(nullptr, InitBackBufferSurface(*m_Device, nullptr, true, description));
        EXPECT_TRUE(console.Contains("cannot hold a back-buffer surface")) << console.Text();
    }
    // With the exact size answered, the same request succeeds.
    m_Device->SetAnswer(111, static_cast<int>(sizeof(RenderSurfaceGLES)));
    m_Device->SetPassThrough(112, true);
    m_Device->SetPassThrough(113, true);
    RenderSurfaceGLES* color = InitBackBufferSurface(*m_Device, nullptr, true, description);
    ASSERT_NE(nullptr, color);
    EXPECT_EQ(12, color->width);
    EXPECT_EQ(kSurfaceCreateNoStorage, color->flags);
    // Describing also accepts a null surface and makes one; GL_DEPTH24_STENCIL8 has to be
    // translated to the engine's packed format.
    RenderSurfaceGLES* depth = DescribeBackBufferSurface(*m_Device, nullptr, false, TextureHandle(), 1, 0, 0, 12, 6,
                                                         GL_DEPTH24_STENCIL8, 0, description);
    ASSERT_NE(nullptr, depth);
    EXPECT_EQ(kGfxFormatD24_UInt_S8_UInt, depth->format);
    EXPECT_EQ(1, depth->backBuffer);
    // A given surface is described in place.
    EXPECT_EQ(color, InitBackBufferSurface(*m_Device, color, true, description));
    for (RenderSurfaceGLES* surface : {color, depth})
    {
        // The storage is released first, since that still reads the surface whose memory the next
        // call gives back.
        ReleaseSurfaceStorage(*surface, FramebufferDeviceGLES::Default());
        m_Device->DeallocRenderSurface(surface);
    }
}
} // namespace

namespace
{
TEST_F(GLSurfaceStorageTest, DepthResolvesIntoADepthTexture)
{
    // Colour and depth have the same sample count, as attachments of one framebuffer must.
    RenderSurfaceGLES* color = Surface(true, kGfxFormatRGBA8_UNorm, 4, 4, TextureHandle(), 4);
    RenderSurfaceGLES* depth = Surface(false, kGfxFormatD24_UInt_S8_UInt, 4, 4, TextureHandle(), 4);
    RenderSurfaceGLES* resolved = Surface(false, kGfxFormatD24_UInt_S8_UInt, 4, 4, TextureHandle(530));
    Manager().SetRenderTargets(Setup({color}, depth));
    // Only depth is cleared, so the colour argument has no effect.
    Manager().Clear(kGfxClearDepth, kRed, 0.25f, 0);
    // Takes just the destination: the source is the depth of the current target set above.
    ResolveDepth(Manager(), *resolved);
    EXPECT_TRUE(m_Api.CheckErrors("depth resolve", __FILE__, __LINE__));

    // The depth texture drawn by the blitter: its depth comes out as red.
    const GLTextureRecord* record = FindGLTextureRecord(TextureHandle(530));
    ASSERT_NE(nullptr, record);
    m_Api.BindTextureToUnit(0, record->name, GL_TEXTURE_2D);
    // ES 3 treats a depth texture sampled without comparison as incomplete unless its filters are
    // nearest.
    for (GLenum filter : {GLenum(GL_TEXTURE_MIN_FILTER), GLenum(GL_TEXTURE_MAG_FILTER)})
        m_Api.gl.glTexParameteri(GL_TEXTURE_2D, filter, GL_NEAREST);
    RenderSurfaceGLES* target = Surface(true, kGfxFormatRGBA8_UNorm, 4, 4);
    Manager().SetRenderTargets(Setup({target}, nullptr));
    // The manager and the device are each given the viewport, so the blitter's draw fills the 4 x
    // 4 target.
    Manager().SetViewport({0, 0, 4, 4});
    Manager().ApplyPending();
    m_Device->SetViewport({0, 0, 4, 4});
    Manager().GetBlitter().BlitFullTexture(*m_Device, TextureHandle(530));
    // The shift leaves red, and the cleared depth of 0.25 comes out as 64 of 255.
    EXPECT_NEAR(64, int(PixelOf(Manager().GetActiveFramebuffer(), 2, 2) >> 24), 1);
}
} // namespace
