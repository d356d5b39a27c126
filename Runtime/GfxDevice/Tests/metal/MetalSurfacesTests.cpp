// The Metal device's render surfaces and read-back: the textures a surface description gives,
// the screenshot, read-pixels and grab with their rows counted from the bottom, the rectangles
// clipped to what they read and write, the restricted-buffer and memoryless messages, and the
// grab's CPU path converting into the render texture's own format.
#include "Kits/Metal/MTLCallLog.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/ImageRef.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalSurfaceTextures.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace
{
enum
{
    kFormatARGB32 = 0,
    kFormatARGBHalf = 2,
    kFormatRGB111110Float = 9,
    kFormatR8 = 16,
    kFormatRGBA32 = 7,
    kCreateMips = 0x02,
    kCreateSRGB = 0x04,
    kCreateRandomWrite = 0x10,
};

class MetalSurfaceTest : public GfxDeviceMetalTest
{
protected:
    void SetUp() override
    {
        Create();
        ASSERT_FALSE(HasFatalFailure());
        Device().BeginFrameWithSurfaces(Provider().GetColorSurface(), Provider().GetDepthSurface());
        Gfx().BeginFrame();
    }
    void TearDown() override
    {
        if (m_Device != nullptr)
        {
            Gfx().SetRenderTargets(Setup(Device().GetBackBufferColorSurface(), Device().GetBackBufferDepthSurface()));
            Device().FinishRendering();
            for (RenderSurfaceBase*& surface : m_Surfaces)
                Device().DestroyRenderSurface(surface);
            m_Surfaces.clear();
        }
        GfxDeviceMetalTest::TearDown();
    }

    RenderSurfaceMetal* Color(int format, int width = kSize, int height = kSize, int samples = 1, uint32_t flags = 0,
                              int dim = kTexDim2D, int depth = 1)
    {
        RenderSurfaceBase* surface = Device().CreateRenderColorSurface(Device().CreateTextureID(), width, height,
                                                                       samples, depth, dim, format, flags);
        m_Surfaces.push_back(surface);
        return MetalSurface(surface);
    }
    RenderSurfaceMetal* Depth(int depthFormat, int samples = 1, int dim = kTexDim2D)
    {
        RenderSurfaceBase* surface =
            Device().CreateRenderDepthSurface(TextureHandle(), kSize, kSize, samples, 1, dim, depthFormat, 0);
        m_Surfaces.push_back(surface);
        return MetalSurface(surface);
    }
    static RenderTargetSetup Setup(RenderSurfaceBase* color, RenderSurfaceBase* depth = nullptr)
    {
        RenderTargetSetup setup = {};
        setup.color[0] = color;
        setup.depth = depth;
        setup.colorCount = 1;
        setup.cubemapFace = -1;
        return setup;
    }
    // Fills an RGBA8 texture with texels that tell their place: (x, y from the top, 0, 255).
    static void FillWithPlaces(MTLTexture* texture)
    {
        const uint32_t width = texture->GetWidth();
        const uint32_t height = texture->GetHeight();
        std::vector<uint8_t> texels(size_t(width) * height * 4);
        for (uint32_t y = 0; y < height; ++y)
            for (uint32_t x = 0; x < width; ++x)
            {
                uint8_t* texel = &texels[(size_t(y) * width + x) * 4];
                texel[0] = uint8_t(x);
                texel[1] = uint8_t(y);
                texel[2] = 0;
                texel[3] = 255;
            }
        texture->ReplaceRegion(MTLRegionMake2D(0, 0, width, height), 0, texels.data(), width * 4);
    }
    static std::vector<uint8_t> Bytes(MTLTexture* texture, uint32_t texelBytes)
    {
        std::vector<uint8_t> bytes(size_t(texture->GetWidth()) * texture->GetHeight() * texelBytes);
        texture->GetBytes(bytes.data(), texture->GetWidth() * texelBytes, 0,
                          MTLRegionMake2D(0, 0, texture->GetWidth(), texture->GetHeight()), 0, 0);
        return bytes;
    }
    MTLCallLog& Log() { return GetMetalDevice()->GetCallLog(); }

    std::vector<RenderSurfaceBase*> m_Surfaces;
};

TEST_F(MetalSurfaceTest, ColorSurfacesGetTexturesFromTheirDescriptions)
{
    const GraphicsCaps& caps = GetGraphicsCaps();
    ASSERT_TRUE(caps.hasTextureUsage);
    struct Case
    {
        const char* name;
        int format, samples;
        uint32_t flags;
        int dim, depth;
        MTLTextureType type;
        MTLPixelFormat pixelFormat;
        uint32_t sampleCount, levels, arrayLength, textureDepth;
        bool shaderWrite, resolve;
    };
    const Case cases[] = {
        {"plain", kFormatARGB32, 1, 0, kTexDim2D, 1, MTLTextureType2D, MTLPixelFormatBGRA8Unorm, 1, 1, 1, 1, false,
         false},
        {"sRGB", kFormatRGBA32, 1, kCreateSRGB, kTexDim2D, 1, MTLTextureType2D, MTLPixelFormatRGBA8Unorm_sRGB, 1, 1, 1,
         1, false, false},
        {"mipmapped", kFormatARGBHalf, 1, kCreateMips, kTexDim2D, 1, MTLTextureType2D, MTLPixelFormatRGBA16Float, 1, 6,
         1, 1, false, false},
        {"random write", kFormatR8, 1, kCreateRandomWrite, kTexDim2D, 1, MTLTextureType2D, MTLPixelFormatR8Unorm, 1, 1,
         1, 1, true, false},
        {"4x multisampled", kFormatRGBA32, 4, 0, kTexDim2D, 1, MTLTextureType2DMultisample, MTLPixelFormatRGBA8Unorm, 4,
         1, 1, 1, false, true},
        {"8 samples asked", kFormatRGBA32, 8, 0, kTexDim2D, 1, MTLTextureType2DMultisample, MTLPixelFormatRGBA8Unorm, 4,
         1, 1, 1, false, true},
        {"cube", kFormatRGBA32, 1, 0, kTexDimCube, 1, MTLTextureTypeCube, MTLPixelFormatRGBA8Unorm, 1, 1, 1, 1, false,
         false},
        {"2D array", kFormatRGBA32, 1, 0, kTexDim2DArray, 3, MTLTextureType2DArray, MTLPixelFormatRGBA8Unorm, 1, 1, 3,
         1, false, false},
        {"volume", kFormatRGBA32, 1, 0, kTexDim3D, 4, MTLTextureType3D, MTLPixelFormatRGBA8Unorm, 1, 1, 1, 4, false,
         false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        RenderSurfaceMetal* surface = Color(c.format, kSize, kSize, c.samples, c.flags, c.dim, c.depth);
        ASSERT_EQ(0u, surface->flags & kSurfaceCreateBackingFailed);
        MTLTexture* texture = surface->texture;
        ASSERT_NE(nullptr, texture);
        EXPECT_EQ(c.type, texture->GetTextureType());
        EXPECT_EQ(c.pixelFormat, texture->GetPixelFormat());
        EXPECT_EQ(c.sampleCount, texture->GetSampleCount());
        EXPECT_EQ(c.levels, texture->GetMipmapLevelCount());
        EXPECT_EQ(c.arrayLength, texture->GetArrayLength());
        EXPECT_EQ(c.textureDepth, texture->GetDepth());
        EXPECT_EQ(c.shaderWrite, (texture->GetUsage() & MTLTextureUsageShaderWrite) != 0);
        EXPECT_NE(0u, texture->GetUsage() & MTLTextureUsageRenderTarget);
        // The texture id finds the main texture, and the resolve texture beside it.
        const MetalTextureRecord* record = FindTextureRecord(surface->textureID);
        ASSERT_NE(nullptr, record);
        EXPECT_EQ(texture, record->texture.Get());
        ASSERT_EQ(c.resolve, surface->resolveTexture != nullptr);
        if (c.resolve)
        {
            EXPECT_EQ(MTLTextureType2D, surface->resolveTexture->GetTextureType());
            EXPECT_EQ(1u, surface->resolveTexture->GetSampleCount());
            EXPECT_EQ(surface->resolveTexture, record->resolveTexture.Get());
            EXPECT_EQ(c.pixelFormat, GetSurfaceResolvePixelFormat(surface));
        }
        EXPECT_EQ(c.pixelFormat, GetSurfacePixelFormat(surface));
    }
}

// A multisampled render texture that is not sampled directly draws into a surface without an id
// and is sampled through a second one: resolving gives that one's id the texture the pass
// resolves into, and a single-sample source its own texture.
TEST_F(MetalSurfaceTest, ResolvingAColorSurfaceGivesTheDestinationsIdTheResolvedTexture)
{
    for (int samples : {4, 1})
    {
        SCOPED_TRACE(samples);
        RenderSurfaceBase* source =
            Device().CreateRenderColorSurface(TextureHandle(), kSize, kSize, samples, 1, kTexDim2D, kFormatRGBA32, 0);
        m_Surfaces.push_back(source);
        RenderSurfaceMetal* destination = Color(kFormatRGBA32);
        MTLTexture* expected = samples > 1 ? MetalSurface(source)->resolveTexture : MetalSurface(source)->texture;
        ASSERT_NE(nullptr, expected);
        ASSERT_NE(expected, destination->texture);
        Device().ResolveColorSurface(source, destination);
        EXPECT_EQ(expected, destination->texture);
        EXPECT_EQ(expected, GetNativeTexture(destination->textureID));
        EXPECT_EQ(1u, GetNativeTexture(destination->textureID)->GetSampleCount());
    }
}

TEST_F(MetalSurfaceTest, KeepContentsMemorylessAndFailedSurfaces)
{
    // The keep-contents flag makes the main texture single-sample; the resolve texture stays.
    RenderSurfaceMetal* keep = MetalSurface(Device().AllocRenderSurface(true));
    m_Surfaces.push_back(keep);
    keep->width = keep->height = kSize;
    keep->samples = 4;
    keep->dim = kTexDim2D;
    keep->colorSurface = 1;
    Device().SetRenderSurfaceBackendValue(keep, kMetalSurfaceKeepContents);
    ASSERT_TRUE(Device().CreateColorSurfaceBacking(keep, kFormatRGBA32));
    EXPECT_EQ(MTLTextureType2D, keep->texture->GetTextureType());
    EXPECT_EQ(1u, keep->texture->GetSampleCount());
    ASSERT_NE(nullptr, keep->resolveTexture);

    // A memoryless multisampled surface resolves into a texture of private storage.
    GetGraphicsCaps().isOS10OrLater = true;
    RenderSurfaceMetal* memoryless = Color(kFormatRGBA32, kSize, kSize, 4, kSurfaceCreateMemoryless);
    ASSERT_NE(nullptr, memoryless->texture);
    EXPECT_EQ(MTLStorageModeMemoryless, memoryless->texture->GetStorageMode());
    ASSERT_NE(nullptr, memoryless->resolveTexture);
    EXPECT_EQ(MTLStorageModePrivate, memoryless->resolveTexture->GetStorageMode());

    // A surface whose creation failed gets nothing, and the create call still answers its format.
    RenderSurfaceMetal* failed = MetalSurface(Device().AllocRenderSurface(true));
    m_Surfaces.push_back(failed);
    failed->width = failed->height = kSize;
    failed->samples = 1;
    failed->flags = kSurfaceCreateBackingFailed;
    EXPECT_EQ(MTLPixelFormatRGBA32Float, CreateColorSurfaceTextures(failed, 11));
    EXPECT_EQ(nullptr, failed->texture);
    EXPECT_EQ(MTLPixelFormatInvalid, GetSurfacePixelFormat(failed));

    // A format without a colour pixel format (a depth-only target such as a shadow map) gets no
    // colour texture and is no failure, so its render texture is made; an unknown format is an
    // error.
    {
        ErrorLogCounter errors;
        RenderSurfaceMetal* depthOnly = Color(1);
        EXPECT_EQ(nullptr, depthOnly->texture);
        EXPECT_EQ(0u, depthOnly->flags & kSurfaceCreateBackingFailed);
        EXPECT_EQ(0, errors.Count()) << errors.Last();
        RenderSurfaceMetal* unknown = Color(99);
        EXPECT_EQ(nullptr, unknown->texture);
        EXPECT_EQ(1, errors.Count());
    }
}

TEST_F(MetalSurfaceTest, DepthSurfacesGetADepthTextureAndAStencilTextureWhenAsked)
{
    RenderSurfaceMetal* withStencil = Depth(2);
    ASSERT_NE(nullptr, withStencil->texture);
    EXPECT_EQ(MTLPixelFormatDepth32Float, withStencil->texture->GetPixelFormat());
    ASSERT_NE(nullptr, withStencil->stencilTexture);
    EXPECT_EQ(MTLPixelFormatStencil8, withStencil->stencilTexture->GetPixelFormat());

    RenderSurfaceMetal* depthOnly = Depth(1);
    ASSERT_NE(nullptr, depthOnly->texture);
    EXPECT_EQ(nullptr, depthOnly->stencilTexture);

    // A volume's depth surface is a 2D one.
    RenderSurfaceMetal* volume = Depth(1, 1, kTexDim3D);
    ASSERT_NE(nullptr, volume->texture);
    EXPECT_EQ(kTexDim2D, volume->dim);
    EXPECT_EQ(MTLTextureType2D, volume->texture->GetTextureType());

    // Multisampled: resolve textures where the device resolves depth, else the single-sample
    // pair a keep-contents surface renders into.
    RenderSurfaceMetal* multisampled = Depth(2, 4);
    ASSERT_NE(nullptr, multisampled->texture);
    EXPECT_EQ(4u, multisampled->texture->GetSampleCount());
    // The depth format is kept for the single-sample pair only where the GPU cannot resolve depth.
    EXPECT_EQ(GetGraphicsCaps().hasMSAADepthResolve ? 0 : 2, multisampled->depthFormat);
    if (GetGraphicsCaps().hasMSAADepthResolve)
    {
        ASSERT_NE(nullptr, multisampled->depthResolveTexture);
        ASSERT_NE(nullptr, multisampled->stencilResolveTexture);
        EXPECT_EQ(1u, multisampled->stencilResolveTexture->GetSampleCount());
        EXPECT_EQ(MTLPixelFormatStencil8, multisampled->stencilResolveTexture->GetPixelFormat());
    }
    multisampled->metalFlags = kMetalSurfaceKeepContents;
    multisampled->texture->SetLabel("depth");
    CreateNonMsaaDepthTextures(multisampled, 2);
    ASSERT_NE(nullptr, multisampled->depthResolveTexture);
    EXPECT_EQ(1u, multisampled->depthResolveTexture->GetSampleCount());
    EXPECT_STREQ("depth", multisampled->depthResolveTexture->GetLabel());
    ASSERT_NE(nullptr, multisampled->stencilResolveTexture);
    EXPECT_EQ(MTLPixelFormatStencil8, multisampled->stencilResolveTexture->GetPixelFormat());
}

TEST_F(MetalSurfaceTest, ReadPixelsCountsRowsFromTheBottomAndClipsToTheSurfaceAndTheImage)
{
    RenderSurfaceMetal* target = Color(kFormatRGBA32, 8, 8);
    FillWithPlaces(target->texture);
    Gfx().SetRenderTargets(Setup(target));

    // The image's bottom row first, as the engine counts rows: image row r is target row y + r
    // from the bottom, so from the top it is 8 - 1 - (y + r); a target drawn with the projection
    // turned over stores its rows from the bottom, so there it is y + r.
    struct Case
    {
        const char* name;
        int x, y, width, height, destinationX, destinationY;
        bool read;
        // The part of the 6 x 6 image written, in its own coordinates.
        int writtenX, writtenY, writtenWidth, writtenHeight;
    };
    const Case cases[] = {
        {"inside", 2, 1, 4, 3, 1, 2, true, 1, 2, 4, 3},
        {"left and below the target", -2, -1, 4, 3, 0, 0, true, 2, 1, 2, 2},
        {"past the target's corner", 6, 6, 5, 5, 0, 0, true, 0, 0, 2, 2},
        {"past the image's corner", 0, 0, 5, 5, 4, 4, true, 4, 4, 2, 2},
        {"outside the target", 8, 0, 2, 2, 0, 0, false, 0, 0, 0, 0},
        {"outside the image", 0, 0, 2, 2, 6, 0, false, 0, 0, 0, 0},
        {"empty", 0, 0, 0, 3, 0, 0, false, 0, 0, 0, 0},
    };
    for (bool fromBottom : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (fromBottom ? ", drawn turned over" : ", rows from the top"));
            Gfx().SetInvertProjectionMatrix(fromBottom);
            std::vector<uint32_t> pixels(6 * 6, 0x11111111u);
            ImageRef image(6, 6, 6 * 4, kTexFormatRGBA32, pixels.data());
            ErrorLogCounter errors;
            EXPECT_EQ(c.read, Gfx().ReadbackImage(image, c.x, c.y, c.width, c.height, c.destinationX, c.destinationY));
            EXPECT_EQ(c.read ? 0 : 1, errors.Count()) << errors.Last();
            for (int v = 0; v < 6; ++v)
                for (int u = 0; u < 6; ++u)
                {
                    const uint32_t pixel = pixels[size_t(v) * 6 + u];
                    const bool written = u >= c.writtenX && u < c.writtenX + c.writtenWidth && v >= c.writtenY &&
                                         v < c.writtenY + c.writtenHeight;
                    if (!written)
                    {
                        EXPECT_EQ(0x11111111u, pixel) << u << " " << v;
                        continue;
                    }
                    const int column = u - c.destinationX + c.x;
                    const int rowFromBottom = v - c.destinationY + c.y;
                    const int rowInTexture = fromBottom ? rowFromBottom : 7 - rowFromBottom;
                    const uint32_t expected = 0xff000000u | uint32_t(rowInTexture) << 8 | uint32_t(column);
                    EXPECT_EQ(expected, pixel) << std::hex << u << " " << v;
                }
        }
    Gfx().SetInvertProjectionMatrix(false);

    // A memoryless target has nothing to read.
    GetGraphicsCaps().isOS10OrLater = true;
    RenderSurfaceMetal* memoryless = Color(kFormatRGBA32, 8, 8, 1, kSurfaceCreateMemoryless);
    Gfx().SetRenderTargets(Setup(memoryless));
    std::vector<uint32_t> pixels(4, 0);
    ImageRef image(2, 2, 8, kTexFormatRGBA32, pixels.data());
    EXPECT_FALSE(Gfx().ReadbackImage(image, 0, 0, 2, 2, 0, 0));
}

TEST_F(MetalSurfaceTest, TheScreenshotReadsTheBackBufferAndARestrictedOneIsRefused)
{
    const float red[4] = {1.0f, 0.0f, 0.0f, 1.0f};
    Gfx().Clear(kGfxClearColor, red, 1.0f, 0);
    std::vector<uint32_t> pixels(size_t(kSize) * kSize, 0);
    ASSERT_TRUE(Gfx().CaptureScreenshot(0, 0, kSize, kSize, reinterpret_cast<uint8_t*>(pixels.data())));
    // The back buffer is BGRA; the screenshot is RGBA.
    EXPECT_EQ(long(pixels.size()), std::count(pixels.begin(), pixels.end(), 0xff0000ffu)) << std::hex << pixels[0];
    // A command buffer is open again for what the frame draws next.
    EXPECT_NE(nullptr, Device().GetCurrentCommandBuffer());

    // A rectangle half off the screen writes only its part on it.
    std::vector<uint32_t> half(16, 0x22222222u);
    ASSERT_TRUE(Gfx().CaptureScreenshot(kSize - 2, 0, 4, 4, reinterpret_cast<uint8_t*>(half.data())));
    for (int v = 0; v < 4; ++v)
        for (int u = 0; u < 4; ++u)
            EXPECT_EQ(u < 2 ? 0xff0000ffu : 0x22222222u, half[size_t(v) * 4 + u]) << u << " " << v;

    // The next frame's drawable is framebuffer-only: nothing is read from it.
    Gfx().PresentToScreen();
    Provider().GetLayer().SetFramebufferOnly(true);
    Gfx().BeginFrame();
    Gfx().Clear(kGfxClearColor, red, 1.0f, 0);
    std::vector<uint32_t> restricted(4, 0x33333333u);
    ErrorLogCounter errors;
    EXPECT_FALSE(Gfx().CaptureScreenshot(0, 0, 2, 2, reinterpret_cast<uint8_t*>(restricted.data())));
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ("Metal: Cannot read pixels from restricted buffer. Uncheck 'Metal Restricted backbuffer Use' in "
              "PlayerSettings.",
              errors.Last());
    EXPECT_EQ(std::vector<uint32_t>(4, 0x33333333u), restricted);

    // Nor grabbed from.
    RenderSurfaceMetal* destination = Color(kFormatARGB32);
    Gfx().GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
    EXPECT_EQ(2, errors.Count());
    EXPECT_EQ("Metal: Cannot grab pixels into RenderTexture from restricted buffer. Uncheck 'Metal Restricted "
              "backbuffer Use' in PlayerSettings.",
              errors.Last());
    Provider().GetLayer().SetFramebufferOnly(false);
}

// The render texture keeps its rows from the bottom, as every texture the device samples: a target
// drawn with the projection turned over stores them so too and is copied in one piece, the back
// buffer stores them from the top and its rows land reversed, one copy a row.
TEST_F(MetalSurfaceTest, AGrabCopiesTheRectangleCountedFromTheBottomIntoTheRenderTexture)
{
    RenderSurfaceMetal* source = Color(kFormatRGBA32, 8, 8);
    FillWithPlaces(source->texture);
    Gfx().SetRenderTargets(Setup(source));

    struct Case
    {
        const char* name;
        int x, y, width, height;
        // Where the copy lands in the 4 x 4 render texture and which source texel (its column,
        // its row from the bottom) lands on the copy's first texel.
        int toX, toY, width2, height2, fromX, fromBottom;
    };
    const Case cases[] = {
        {"inside", 1, 2, 3, 2, 0, 0, 3, 2, 1, 2},
        {"reaching left and below", -1, -1, 3, 3, 1, 1, 2, 2, 0, 0},
        {"larger than the render texture", 0, 0, 8, 8, 0, 0, 4, 4, 0, 0},
    };
    const std::string copyCall = "copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toTexture:"
                                 "destinationSlice:destinationLevel:destinationOrigin: ";
    for (bool fromBottom : {false, true})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(std::string(c.name) + (fromBottom ? ", drawn turned over" : ", rows from the top"));
            Gfx().SetInvertProjectionMatrix(fromBottom);
            RenderSurfaceMetal* destination = Color(kFormatRGBA32, 4, 4);
            std::vector<uint8_t> blank(4 * 4 * 4, 0x44);
            destination->texture->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, blank.data(), 16);
            Log().Clear();
            Log().SetRecording(true);
            Gfx().GrabIntoRenderTexture(destination, nullptr, c.x, c.y, c.width, c.height);
            Log().SetRecording(false);
            EXPECT_EQ(fromBottom ? 1 : c.height2, Log().Count(copyCall.c_str()));
            if (fromBottom)
            {
                const std::string copy = copyCall + "0 0 (" + std::to_string(c.fromX) + " " +
                                         std::to_string(c.fromBottom) + " 0) (" + std::to_string(c.width2) + " " +
                                         std::to_string(c.height2) + " 1) 0 0 (" + std::to_string(c.toX) + " " +
                                         std::to_string(c.toY) + " 0)";
                EXPECT_EQ(1, Log().Count(copy.c_str()));
            }
            Device().FinishRendering();
            const std::vector<uint8_t> bytes = Bytes(destination->texture, 4);
            for (int v = 0; v < 4; ++v)
                for (int u = 0; u < 4; ++u)
                {
                    const uint8_t* texel = &bytes[(size_t(v) * 4 + u) * 4];
                    const bool copied = u >= c.toX && u < c.toX + c.width2 && v >= c.toY && v < c.toY + c.height2;
                    if (!copied)
                    {
                        EXPECT_EQ(0x44, texel[0]) << u << " " << v;
                        continue;
                    }
                    const int row = c.fromBottom + v - c.toY;
                    EXPECT_EQ(c.fromX + u - c.toX, texel[0]) << u << " " << v;
                    EXPECT_EQ(fromBottom ? row : 7 - row, texel[1]) << u << " " << v;
                }
            // The target is drawn on again afterwards with what it holds.
            EXPECT_EQ(0, Device().GetCurrentSetup().colorLoadAction[0]);
        }
    Gfx().SetInvertProjectionMatrix(false);

    ErrorLogCounter errors;
    RenderSurfaceMetal* destination = Color(kFormatRGBA32, 4, 4);
    Gfx().GrabIntoRenderTexture(destination, nullptr, 8, 0, 2, 2);
    EXPECT_EQ(1, errors.Count()) << "a rectangle off the source is refused";
}

// What a render texture of another format holds at a texel of the grabbed source's top half
// (opaque red) and of its bottom half (transparent black): the texel's first bytes.
struct GrabFormat
{
    int format;
    uint32_t texelBytes;
    std::vector<uint8_t> top;
    std::vector<uint8_t> bottom;
    bool cpuWrites;
};
const GrabFormat kGrabFormats[] = {
    {kFormatARGBHalf, 8, {0x00, 0x3c, 0, 0, 0, 0, 0x00, 0x3c}, {0, 0, 0, 0, 0, 0, 0, 0}, true},
    {kFormatARGB32, 4, {0, 0, 255, 255}, {0, 0, 0, 0}, true},
    {kFormatR8, 1, {255}, {0}, false},
    // Red 1.0 in the low eleven bits, green and blue 0.
    {kFormatRGB111110Float, 4, {0xc0, 0x03, 0, 0}, {0, 0, 0, 0}, false},
};

class MetalGrabTest : public MetalSurfaceTest
{
protected:
    // A 4 x 4 RGBA8 target, opaque red over the top half, transparent black below.
    void SetUp() override
    {
        MetalSurfaceTest::SetUp();
        if (HasFatalFailure())
            return;
        RenderSurfaceMetal* source = Color(kFormatRGBA32, 4, 4);
        std::vector<uint8_t> texels(4 * 4 * 4, 0);
        for (int i = 0; i < 8; ++i)
            texels[size_t(i) * 4] = texels[size_t(i) * 4 + 3] = 255;
        source->texture->ReplaceRegion(MTLRegionMake2D(0, 0, 4, 4), 0, texels.data(), 16);
        Gfx().SetRenderTargets(Setup(source));
    }
    static std::vector<uint8_t> Texel(const std::vector<uint8_t>& bytes, const GrabFormat& f, int u, int v)
    {
        const size_t at = (size_t(v) * 4 + u) * f.texelBytes;
        return std::vector<uint8_t>(bytes.begin() + at, bytes.begin() + at + f.texelBytes);
    }
};

// The whole target into a render texture of its size: the GPU draws it converted, also into
// formats the CPU path cannot write, the target's top half in the render texture's upper rows
// (its last ones: it keeps its rows from the bottom).
TEST_F(MetalGrabTest, AWholeGrabIntoAnotherFormatIsDrawnConvertedIntoThatFormat)
{
    for (const GrabFormat& f : kGrabFormats)
    {
        SCOPED_TRACE(f.format);
        RenderSurfaceMetal* destination = Color(f.format, 4, 4);
        ASSERT_NE(nullptr, destination->texture);
        ErrorLogCounter errors;
        Log().Clear();
        Log().SetRecording(true);
        Gfx().GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
        Log().SetRecording(false);
        EXPECT_EQ(0, errors.Count()) << errors.Last();
        EXPECT_EQ(0, Log().Count("getBytes:bytesPerRow:bytesPerImage:fromRegion:mipmapLevel:slice: "))
            << "nothing is read back to the CPU";
        Device().FinishRendering();
        const std::vector<uint8_t> bytes = Bytes(destination->texture, f.texelBytes);
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 4; ++u)
                EXPECT_EQ(v < 2 ? f.bottom : f.top, Texel(bytes, f, u, v)) << u << " " << v;
        EXPECT_EQ(0, Device().GetCurrentSetup().colorLoadAction[0]) << "the target is drawn on again with its pixels";
    }
}

// Part of the target (its middle rows, counted from the bottom: a black one under a red one)
// goes through the CPU: converted into the render texture's own format, its rows from the bottom,
// or refused for a format the CPU cannot write, the render texture keeping what it held.
TEST_F(MetalGrabTest, APartialGrabIntoAnotherFormatIsConvertedOnTheCPUOrRefused)
{
    for (const GrabFormat& f : kGrabFormats)
    {
        SCOPED_TRACE(f.format);
        RenderSurfaceMetal* destination = Color(f.format, 4, 4);
        ASSERT_NE(nullptr, destination->texture);
        const std::vector<uint8_t> before = Bytes(destination->texture, f.texelBytes);
        ErrorLogCounter errors;
        Gfx().GrabIntoRenderTexture(destination, nullptr, 0, 1, 4, 2);
        Device().FinishRendering();
        const std::vector<uint8_t> bytes = Bytes(destination->texture, f.texelBytes);
        if (!f.cpuWrites)
        {
            EXPECT_EQ(1, errors.Count());
            EXPECT_NE(std::string::npos, errors.Last().find("cannot grab")) << errors.Last();
            EXPECT_EQ(before, bytes);
            continue;
        }
        EXPECT_EQ(0, errors.Count()) << errors.Last();
        for (int v = 0; v < 4; ++v)
            for (int u = 0; u < 4; ++u)
                EXPECT_EQ(v == 0   ? f.bottom
                          : v == 1 ? f.top
                                   : Texel(before, f, u, v),
                          Texel(bytes, f, u, v))
                    << u << " " << v;
    }
}

TEST_F(MetalSurfaceTest, AGrabFromAMemorylessTargetIsRefused)
{
    GetGraphicsCaps().isOS10OrLater = true;
    RenderSurfaceMetal* memoryless = Color(kFormatRGBA32, 4, 4, 1, kSurfaceCreateMemoryless);
    // What is drawn there is neither loaded nor stored.
    RenderTargetSetup setup = Setup(memoryless);
    setup.colorLoadAction[0] = 2;
    setup.colorStoreAction[0] = 3;
    Gfx().SetRenderTargets(setup);
    RenderSurfaceMetal* destination = Color(kFormatRGBA32, 4, 4);
    ErrorLogCounter errors;
    Log().Clear();
    Log().SetRecording(true);
    Gfx().GrabIntoRenderTexture(destination, nullptr, 0, 0, 4, 4);
    Log().SetRecording(false);
    EXPECT_EQ(1, errors.Count());
    EXPECT_EQ("Metal: Cannot grab pixels into RenderTexture from memoryless texture. Remove memoryless flag from "
              "Texture.",
              errors.Last());
    EXPECT_EQ(0, Log().Count("copyFromTexture:sourceSlice:sourceLevel:sourceOrigin:sourceSize:toTexture:"
                             "destinationSlice:destinationLevel:destinationOrigin: "));
}

class MetalSurfaceModesTest : public GfxDeviceMetalModesTest
{
};

TEST_P(MetalSurfaceModesTest, TheScreenshotReadsWhatTheFrameCleared)
{
    CreateInMode();
    ASSERT_FALSE(HasFatalFailure());
    // A present starts the frame on the display's surfaces.
    Gfx().PresentToScreen();
    Gfx().BeginFrame();
    const float green[4] = {0.0f, 1.0f, 0.0f, 1.0f};
    Gfx().Clear(kGfxClearColor, green, 1.0f, 0);
    std::vector<uint32_t> pixels(16, 0);
    EXPECT_TRUE(Gfx().CaptureScreenshot(3, 3, 4, 4, reinterpret_cast<uint8_t*>(pixels.data())));
    EXPECT_EQ(std::vector<uint32_t>(16, 0xff00ff00u), pixels);
    Gfx().PresentToScreen();
    Sync();
}

INSTANTIATE_TEST_SUITE_P(Metal, MetalSurfaceModesTest,
                         testing::Values(MetalDeviceMode::kDirect, MetalDeviceMode::kThreaded), MetalModeName);
} // namespace
