// Texture copies, the final blit with its fit rectangle, mip generation, resolves, discards,
// labels and the plugin texture update on the Metal device, the copied texels read back.
#include "Kits/Metal/MTLDescriptors.h"
#include "Kits/Metal/MTLDevice.h"
#include "Kits/Metal/MTLTexture.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/GfxDevice/GfxFormat.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/metal/GfxDeviceMetalTestSupport.h"
#include "Runtime/GfxDevice/metal/MetalRenderSurfaces.h"
#include "Runtime/GfxDevice/metal/MetalTextures.h"

#include <algorithm>
#include <cstring>
#include <vector>

namespace
{
// Uploads textures with known texels, runs a copy, blit, resolve or update on them, and compares
// the stored bytes of the affected levels with the expected ones. ArrayTexels generates the
// contents from a seed and Level cuts one level back out of the same sequence, so source and
// destination differ only by seed and it can be told whose texels a level holds. Texels waits for
// the GPU before it reads, so it also ends the batch of work issued so far; tests that look at
// recorded calls do so before using it. Surface records are built by hand on the stack and
// released by the test.
class MetalCopiesTest : public GfxDeviceMetalTest
{
protected:
    enum
    {
        // Levels of 8, 4 and 2 texels a side give 64 + 16 + 4 = 84 texels, or 336 bytes a slice
        // and 1344 for the whole array.
        kSide = 8,
        kLevels = 3,
        kSlices = 4,
    };
    void SetUp() override { Create(); }

    static GfxFormat Format(int format) { return GetGfxFormatForTextureFormat(TextureFormat(format), false); }
    // Every level of every slice, RGBA32: slice s, level l, texel i holds (s, l, i, 255 - i) + seed.
    static std::vector<uint8_t> ArrayTexels(uint8_t seed)
    {
        std::vector<uint8_t> bytes;
        // Slices outside, levels inside: the upload takes the data in this order and Level walks
        // it the same way, so the loops must change together.
        for (int s = 0; s < kSlices; ++s)
            for (int l = 0; l < kLevels; ++l)
            {
                const int side = kSide >> l;
                for (int i = 0; i < side * side; ++i)
                {
                    // The steps are 40 a slice, 60 a level and 3 a texel, and alpha takes no seed:
                    // with seed 10, slice 2, level 1, texel 5 is (90, 70, 25, 250). Blue may wrap
                    // past 255, which does no harm as both sides are computed alike. With the
                    // seeds 10 and 100 used here, no red or green value of one array occurs in the
                    // other.
                    const uint8_t texel[4] = {uint8_t(seed + s * 40), uint8_t(seed + l * 60), uint8_t(seed + i * 3),
                                              uint8_t(255 - i)};
                    bytes.insert(bytes.end(), texel, texel + 4);
                }
            }
        return bytes;
    }
    TextureHandle MakeArray(uint8_t seed, int format = kTexFormatRGBA32)
    {
        const TextureHandle handle = GfxDevice::NextTextureID();
        const std::vector<uint8_t> texels = ArrayTexels(seed);
        // The size passed is that of one slice with all its levels, 1344 / 4 = 336 bytes, not of
        // the whole array.
        Gfx().UploadTexture2DArray(handle, texels.data(), int(texels.size() / kSlices), kSide, kSide, kSlices,
                                   Format(format), kLevels, 0);
        return handle;
    }
    // Makes a square texture of a single level. The texels must be side * side * 4 bytes in the
    // format's own channel order, since they are uploaded as they stand.
    TextureHandle Make2D(const std::vector<uint8_t>& texels, int side, int format = kTexFormatRGBA32)
    {
        const TextureHandle handle = GfxDevice::NextTextureID();
        Gfx().UploadTexture2D(handle, 2, texels.data(), int(texels.size()), side, side, Format(format), 1, 0, 0);
        return handle;
    }
    // Waits for the GPU, then the level's texels as stored.
    std::vector<uint8_t> Texels(TextureHandle handle, uint32_t slice, uint32_t level)
    {
        // Without the wait the CPU could read the texture before the copies issued so far have
        // run.
        m_Device->GetCommandContext().Commit(MetalCommandContext::kCommitWaitUntilCompleted);
        MTLTexture* texture = GetNativeTexture(handle);
        EXPECT_NE(nullptr, texture);
        // EXPECT_NE does not end the function, so a missing texture leaves here with an empty
        // vector, which then also fails the caller's comparison.
        if (texture == nullptr)
            return {};
        // Sizes halve per level but never fall below one texel.
        const uint32_t w = std::max(1u, texture->GetWidth() >> level), h = std::max(1u, texture->GetHeight() >> level);
        std::vector<uint8_t> texels(size_t(w) * h * 4);
        // The row stride is w * 4, so this holds only for formats of 4 bytes a texel, which is
        // what these tests use.
        texture->GetBytes(texels.data(), w * 4, 0, MTLRegionMake2D(0, 0, w, h), level, slice);
        return texels;
    }
    // The level of the uploaded array (ArrayTexels) as it was given.
    static std::vector<uint8_t> Level(uint8_t seed, int slice, int level)
    {
        const std::vector<uint8_t> all = ArrayTexels(seed);
        size_t offset = 0;
        // Adds up the sizes of the levels before the wanted one: slice 2, level 1 starts at 2 *
        // 336 + 256 = 928 and is 4 * 4 * 4 = 64 bytes long. A slice or level out of range falls
        // through to an empty vector.
        for (int s = 0; s < kSlices; ++s)
            for (int l = 0; l < kLevels; ++l)
            {
                const size_t size = size_t(kSide >> l) * size_t(kSide >> l) * 4;
                if (s == slice && l == level)
                    return std::vector<uint8_t>(all.begin() + long(offset), all.begin() + long(offset + size));
                offset += size;
            }
        return {};
    }
};

TEST_F(MetalCopiesTest, AWholeArrayCopyIsOneBlitEncoderOfEverySliceAndLevel)
{
    ASSERT_FALSE(HasFatalFailure());
    const TextureHandle source = MakeArray(10);
    const TextureHandle destination = MakeArray(100);
    // Recording starts after the uploads, so their own work is not counted with the copy's.
    RecordMetalCalls();
    Gfx().CopyTexture(source, destination);
    EXPECT_EQ(12u, RecordedMetalCalls("copyFromTexture:").size()) << "4 slices x 3 levels";
    // All twelve copies share one encoder; opening one for each slice or level would give the same
    // texels but fail here.
    EXPECT_EQ(1u, RecordedMetalCalls("blitCommandEncoder").size());
    for (int s = 0; s < kSlices; ++s)
        for (int l = 0; l < kLevels; ++l)
            EXPECT_EQ(Level(10, s, l), Texels(destination, uint32_t(s), uint32_t(l)))
                << "slice " << s << " level " << l;
}

TEST_F(MetalCopiesTest, ElementAndRegionCopiesMoveOnlyTheirTexels)
{
    ASSERT_FALSE(HasFatalFailure());
    const TextureHandle source = MakeArray(10);
    const TextureHandle destination = MakeArray(100);
    // Takes slice 2, level 1 of the source into slice 0, level 1 of the destination. The slices
    // differ, so a copy that mixed up the two indices would bring the wrong red value.
    Gfx().CopyTextureElement(source, 2, 1, 0, destination, 0, 1, 0);
    EXPECT_EQ(Level(10, 2, 1), Texels(destination, 0, 1));
    EXPECT_EQ(Level(100, 1, 1), Texels(destination, 1, 1)) << "other slices keep theirs";
    EXPECT_EQ(Level(100, 0, 0), Texels(destination, 0, 0)) << "other levels keep theirs";

    // The 4 x 4 texels at (2, 2) of slice 1 to (0, 4) of slice 3.
    Gfx().CopyTextureRegion(source, 1, 0, 0, 2, 2, 4, 4, destination, 3, 0, 0, 0, 4);
    // Starts from the destination's own texels, so the comparison also proves that everything
    // outside the region was left alone.
    std::vector<uint8_t> expected = Level(100, 3, 0);
    const std::vector<uint8_t> from = Level(10, 1, 0);
    // Builds the expected region a row at a time, 4 texels or 16 bytes each. For y = 0 it takes
    // bytes from (2 * 8 + 2) * 4 = 72 of the source to (4 * 8) * 4 = 128 of the destination.
    for (int y = 0; y < 4; ++y)
        std::memcpy(&expected[size_t((y + 4) * kSide) * 4], &from[size_t((y + 2) * kSide + 2) * 4], 16);
    EXPECT_EQ(expected, Texels(destination, 3, 0));
}

// The same RGBA source goes into two BGRA textures by two routes that store different bytes: the
// whole copy keeps the colours, the region copy keeps the bytes.
TEST_F(MetalCopiesTest, CopiesBetweenFormatsAreDrawnOrViewedAsTheFormPrescribes)
{
    ASSERT_FALSE(HasFatalFailure());
    std::vector<uint8_t> texels;
    for (int i = 0; i < kSide * kSide; ++i)
    {
        const uint8_t texel[4] = {uint8_t(i * 4), uint8_t(200 - i), uint8_t(i * 2), uint8_t(255 - i)};
        texels.insert(texels.end(), texel, texel + 4);
    }
    const TextureHandle source = Make2D(texels, kSide);
    const std::vector<uint8_t> zero(texels.size(), 0);

    // The whole copy is drawn, each texel converted into the destination's channel order.
    const TextureHandle drawn = Make2D(zero, kSide, kTexFormatBGRA32);
    RecordMetalCalls();
    Gfx().CopyTexture(source, drawn);
    // A blit would move raw bytes and exchange red and blue, so the whole copy must show no
    // texture-to-texture copy in the log.
    EXPECT_TRUE(RecordedMetalCalls("copyFromTexture:").empty());
    // The read-back gives bytes as stored, and BGRA stores blue first. Texel 10, (40, 190, 20,
    // 245) in the source, is therefore expected as (20, 190, 40, 245).
    std::vector<uint8_t> swapped = texels;
    for (size_t i = 0; i < swapped.size(); i += 4)
        std::swap(swapped[i], swapped[i + 2]);
    EXPECT_EQ(swapped, Texels(drawn, 0, 0));

    // A region is copied through a view of the destination: its bytes as they are.
    const TextureHandle viewed = Make2D(zero, kSide, kTexFormatBGRA32);
    Gfx().CopyTextureRegion(source, 0, 0, 0, 0, 0, kSide, kSide, viewed, 0, 0, 0, 0, 0);
    // The bytes match the source exactly, which means that a shader sampling this texture would
    // see red and blue exchanged.
    EXPECT_EQ(texels, Texels(viewed, 0, 0));
}

TEST_F(MetalCopiesTest, CopiesOutsideTheTexturesAreRefusedLoggedAndChangeNothing)
{
    ASSERT_FALSE(HasFatalFailure());
    const TextureHandle source = MakeArray(10);
    const TextureHandle destination = MakeArray(100);
    // One slice and one level only, so that a copy of a four-slice array into it cannot match.
    const TextureHandle single = Make2D(std::vector<uint8_t>(kSide * kSide * 4, 7), kSide);
    struct Case
    {
        const char* name;
        // A plain function pointer is enough because the lambdas below capture nothing; the
        // textures come in as arguments, in the order source, destination, single.
        void (*copy)(GfxDevice&, TextureHandle, TextureHandle, TextureHandle);
    };
    // Valid slices are 0 to 3 and valid levels 0 to 2, so 4, 3 and -1 each lie just outside. The
    // region starts at 6 and is 4 wide, ending at 10 in a level of 8.
    const Case cases[] = {
        {"a slice past the source's", [](GfxDevice& d, TextureHandle s, TextureHandle t, TextureHandle)
         { d.CopyTextureElement(s, 4, 0, 0, t, 0, 0, 0); }},
        {"a level past the destination's", [](GfxDevice& d, TextureHandle s, TextureHandle t, TextureHandle)
         { d.CopyTextureElement(s, 0, 0, 0, t, 0, 3, 0); }},
        {"a negative element", [](GfxDevice& d, TextureHandle s, TextureHandle t, TextureHandle)
         { d.CopyTextureElement(s, -1, 0, 0, t, 0, 0, 0); }},
        {"a region reaching past the level", [](GfxDevice& d, TextureHandle s, TextureHandle t, TextureHandle)
         { d.CopyTextureRegion(s, 0, 0, 0, 6, 6, 4, 4, t, 0, 0, 0, 0, 0); }},
        {"a whole array into a texture of one slice",
         [](GfxDevice& d, TextureHandle s, TextureHandle, TextureHandle one) { d.CopyTexture(s, one); }},
    };
    for (const Case& c : cases)
    {
        ErrorLogCounter errors;
        ConsoleCapture capture;
        c.copy(Gfx(), source, destination, single);
        // At least one error for each case; the exact number of messages is not part of the
        // contract.
        EXPECT_GE(errors.Count(), 1) << c.name;
    }
    // Checked once after all the refused copies: the destination must be whole, so a copy that
    // wrote some texels before it was refused would show here.
    for (int s = 0; s < kSlices; ++s)
        for (int l = 0; l < kLevels; ++l)
            EXPECT_EQ(Level(100, s, l), Texels(destination, uint32_t(s), uint32_t(l)))
                << "slice " << s << " level " << l;
    EXPECT_EQ(std::vector<uint8_t>(kSide * kSide * 4, 7), Texels(single, 0, 0));

    // A missing texture is no copy at all.
    ErrorLogCounter errors;
    // These ids were handed out but nothing was uploaded under them. Unlike a copy out of bounds,
    // this is passed over without an error.
    Gfx().CopyTexture(source, GfxDevice::NextTextureID());
    Gfx().CopyTextureElement(GfxDevice::NextTextureID(), 0, 0, 0, destination, 0, 0, 0);
    EXPECT_EQ(0, errors.Count());
}

// Needs no device, since the fit is plain integer arithmetic.
TEST(MetalFinalBlitFit, TheFitRectangleKeepsTheSourceAspectCentred)
{
    struct Case
    {
        int w, h, W, H;
        RectInt fit;
    };
    // A 200 x 100 source in 100 x 100 is scaled by a half to 100 x 50 and leaves 50 rows, 25 above
    // and 25 below. A 3 x 2 source in 10 x 10 would be 6.67 high; that is cut to 6, and the 4 rows
    // left put it at y = 2.
    const Case cases[] = {
        {200, 100, 100, 100, {0, 25, 100, 50}},
        {100, 200, 100, 100, {25, 0, 50, 100}},
        {64, 64, 32, 32, {0, 0, 32, 32}},
        {3, 2, 10, 10, {0, 2, 10, 6}},
    };
    for (const Case& c : cases)
    {
        const RectInt fit = MetalFinalBlit::FitRect(c.w, c.h, c.W, c.H);
        EXPECT_EQ(c.fit.x, fit.x) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
        EXPECT_EQ(c.fit.y, fit.y) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
        EXPECT_EQ(c.fit.width, fit.width) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
        EXPECT_EQ(c.fit.height, fit.height) << c.w << "x" << c.h << " in " << c.W << "x" << c.H;
    }
}

TEST_F(MetalCopiesTest, TheDisplayBlitFitsTheTextureAndClearsTheRestToOpaqueBlack)
{
    ASSERT_FALSE(HasFatalFailure());
    // A 8 x 4 red texture into the 8 x 8 destination: rows 2..5 red, the others black.
    std::vector<uint8_t> red;
    for (int i = 0; i < 8 * 4; ++i)
        red.insert(red.end(), {255, 0, 0, 255});
    const TextureHandle source = GfxDevice::NextTextureID();
    Gfx().UploadTexture2D(source, 2, red.data(), int(red.size()), 8, 4, Format(kTexFormatRGBA32), 1, 0, 0);
    // Filled with 90, a value found in neither the source nor the cleared border, so rows the blit
    // failed to touch would stand out.
    const TextureHandle destination = Make2D(std::vector<uint8_t>(kSide * kSide * 4, 90), kSide);
    MetalFinalBlit& blit = m_Device->GetFinalBlit();
    // Prepare is given the texture to draw into and has to succeed before the draw.
    ASSERT_TRUE(blit.Prepare(GetNativeTexture(destination)));
    EXPECT_TRUE(blit.DrawFromHandle(m_Device->GetCommandContext(), Provider().GetCommandQueue(), source));
    const std::vector<uint8_t> texels = Texels(destination, 0, 0);
    for (int y = 0; y < kSide; ++y)
    {
        const bool inside = y >= 2 && y < 6;
        // One column is enough, because the fitted image spans the full width and a row is the
        // same throughout.
        const uint8_t* texel = &texels[size_t(y * kSide + 3) * 4];
        EXPECT_EQ(inside ? 255 : 0, texel[0]) << "row " << y;
        EXPECT_EQ(0, texel[1]) << "row " << y;
        // Alpha is 255 in both the image and the border: the border is opaque black, not zero.
        EXPECT_EQ(255, texel[3]) << "row " << y;
    }
    // An id with no texture under it draws nothing and says so through the result.
    EXPECT_FALSE(
        blit.DrawFromHandle(m_Device->GetCommandContext(), Provider().GetCommandQueue(), GfxDevice::NextTextureID()));
}

TEST_F(MetalCopiesTest, WithoutLevelViewsASliceOrLevelBlitIsSkippedWithItsMessage)
{
    ASSERT_FALSE(HasFatalFailure());
    const TextureHandle source = MakeArray(10);
    // The formats differ on purpose: a copy between them goes through a view of one slice and
    // level, which is what the cleared flag takes away.
    const TextureHandle destination = Make2D(std::vector<uint8_t>(kSide * kSide * 4, 9), kSide, kTexFormatBGRA32);
    GetGraphicsCaps().hasTextureViewsWithLevels = false;
    ConsoleCapture capture;
    Gfx().CopyTextureElement(source, 1, 0, 0, destination, 0, 0, 0);
    EXPECT_TRUE(capture.Contains(
        "Metal: device doesn't support creating texture view with specific slice and level, skipping blit"));
    // Skipped means left as it was, so the texture still holds its nines.
    EXPECT_EQ(std::vector<uint8_t>(kSide * kSide * 4, 9), Texels(destination, 0, 0));
}

TEST_F(MetalCopiesTest, MipsResolvesAndDiscardsWorkOnTheSurfaceRecords)
{
    ASSERT_FALSE(HasFatalFailure());
    // A mipmapped surface gets its levels from its first; one without the flag keeps them.
    std::vector<uint8_t> chain(size_t(TotalMipLevelsByteSize(4, 4, kTexFormatRGBA32, 3)), 0);
    for (size_t i = 0; i < 4 * 4 * 4; i += 4)
        std::memcpy(&chain[i], "\xc8\x64\x32\xff", 4);
    const TextureHandle mipped = GfxDevice::NextTextureID();
    Gfx().UploadTexture2D(mipped, 2, chain.data(), int(chain.size()), 4, 4, Format(kTexFormatRGBA32), 3, 0, 0);
    // A bare record with just the fields the calls need. No surface list knows of it, so the test
    // itself releases its textures at the end.
    RenderSurfaceMetal surface = {};
    surface.colorSurface = 1;
    SetMetalSurfaceTexture(surface.texture, GetNativeTexture(mipped));
    Gfx().GenerateMips(&surface);
    EXPECT_EQ(std::vector<uint8_t>(2 * 2 * 4, 0), Texels(mipped, 0, 1)) << "without the mipmapped flag nothing is made";
    surface.flags = kSurfaceMipmapped;
    Gfx().GenerateMips(&surface);
    // Level 2 is a single texel. As the first level is one flat colour, any averaging gives that
    // colour again, and 0xc8, 0x64, 0x32 are 200, 100 and 50.
    const std::vector<uint8_t> level = Texels(mipped, 0, 2);
    ASSERT_EQ(4u, level.size());
    EXPECT_NEAR(200, level[0], 1);
    EXPECT_NEAR(100, level[1], 1);
    EXPECT_NEAR(50, level[2], 1);

    // A resolve gives the destination the source's single-sample texture, also under its id.
    const TextureHandle resolvedID = Make2D(std::vector<uint8_t>(16 * 4, 1), 4);
    // The source holds two different textures, its own and the one it resolves into, so the checks
    // below can tell which of them reached the destination.
    RenderSurfaceMetal source = {};
    RenderSurfaceMetal destination = {};
    source.colorSurface = destination.colorSurface = 1;
    SetMetalSurfaceTexture(source.texture, GetNativeTexture(resolvedID));
    SetMetalSurfaceTexture(source.resolveTexture, GetNativeTexture(mipped));
    // A fresh id with nothing under it, so the lookup after the resolve can only succeed if the
    // resolve registered it.
    destination.textureID = GfxDevice::NextTextureID();
    Gfx().ResolveColorSurface(&source, &destination);
    EXPECT_EQ(GetNativeTexture(mipped), destination.texture);
    EXPECT_EQ(GetNativeTexture(mipped), GetNativeTexture(destination.textureID));

    RenderSurfaceBase* discarded = &destination;
    Gfx().DiscardContents(discarded);
    EXPECT_EQ(2, destination.loadAction);

    // The resolve registered this id, and no one else will take it out again. The three records on
    // the stack then let go of the textures they were given.
    UnregisterMetalTexture(destination.textureID);
    ReleaseMetalSurfaceTextures(&surface);
    ReleaseMetalSurfaceTextures(&source);
    ReleaseMetalSurfaceTextures(&destination);
}

TEST_F(MetalCopiesTest, LabelsNameTheTexturesAndWhatTheyResolveInto)
{
    ASSERT_FALSE(HasFatalFailure());
    // Adopt takes over the object just created, so the strong pointer releases it at the end of
    // the test.
    MTLStrong<MTLTextureDescriptor> multisampled = MTLStrong<MTLTextureDescriptor>::Adopt(new MTLTextureDescriptor());
    multisampled->textureType = MTLTextureType2DMultisample;
    multisampled->pixelFormat = MTLPixelFormatRGBA8Unorm;
    multisampled->width = multisampled->height = 4;
    multisampled->sampleCount = 4;
    multisampled->usage = MTLTextureUsageRenderTarget;
    multisampled->storageMode = MTLStorageModePrivate;
    MTLStrong<MTLTexture> samples = MTLStrong<MTLTexture>::Adopt(GetMetalDevice()->NewTexture(multisampled.Get()));
    ASSERT_TRUE(samples);
    const TextureHandle single = Make2D(std::vector<uint8_t>(16 * 4, 1), 4);

    const TextureHandle handle = GfxDevice::NextTextureID();
    RegisterMetalTexture(handle, samples.Get());
    // The link from the multisampled texture to its resolve target must exist before the name is
    // set, since naming is what walks from one to the other.
    SetResolveTexture(handle, GetNativeTexture(single));
    Gfx().SetTextureDebugName(handle, "Scene");
    // The suffixes come from the device: the samples get MSAA added to the name, and the texture
    // they resolve into gets resolved added after that.
    EXPECT_STREQ("Scene MSAA", samples->GetLabel());
    EXPECT_STREQ("Scene MSAA resolved", GetNativeTexture(single)->GetLabel());

    RenderSurfaceMetal surface = {};
    surface.colorSurface = 1;
    SetMetalSurfaceTexture(surface.texture, GetNativeTexture(single));
    // The surface has a valid texture here, so it is the flag alone that makes the naming pass it
    // over.
    surface.flags = kSurfaceCreateBackingFailed;
    Gfx().SetRenderSurfaceDebugName(&surface, "Failed");
    EXPECT_STREQ("Scene MSAA resolved", GetNativeTexture(single)->GetLabel()) << "a failed surface keeps its labels";
    surface.flags = 0;
    Gfx().SetRenderSurfaceDebugName(&surface, "Target");
    // The record has no resolve texture, so its own texture takes the plain name and loses the
    // earlier label.
    EXPECT_STREQ("Target", GetNativeTexture(single)->GetLabel());

    UnregisterMetalTexture(handle);
    ReleaseMetalSurfaceTextures(&surface);
}

struct PluginUpdate
{
    std::vector<int> events;
    std::vector<uint8_t> texels; // given at the begin event when not empty
    GfxPluginTextureUpdateParams seen = {};
};
// The callback is a plain function handed only the event and the parameters, so the test leaves
// its record here. It must be set before the update is issued and points at a local, so it is
// cleared right afterwards.
PluginUpdate* g_Update = nullptr;

void UpdateCallback(int event, void* data)
{
    GfxPluginTextureUpdateParams* params = static_cast<GfxPluginTextureUpdateParams*>(data);
    g_Update->events.push_back(event);
    // Overwritten at each event, so after an update it shows the parameters of the end event.
    g_Update->seen = *params;
    // Texels are offered at the begin event only. The pointer leads into the test's vector, which
    // outlives the call.
    if (event == kGfxPluginTextureUpdateBegin && !g_Update->texels.empty())
        params->texData = g_Update->texels.data();
}

// Both events arrive whether or not the plugin gives texels, but the texture changes only if it
// does.
TEST_F(MetalCopiesTest, ThePluginTextureUpdateFillsTheTextureOnlyWithTexels)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::vector<uint8_t> grey(kSide * kSide * 4, 60);
    const TextureHandle texture = Make2D(grey, kSide);
    // The pass without texels comes first, because the one with them overwrites the grey that it
    // compares against.
    for (bool gives : {false, true})
    {
        PluginUpdate update;
        if (gives)
            update.texels.assign(kSide * kSide * 4, 200);
        g_Update = &update;
        // Only the id is filled in; the format, the size and the 4 bytes a texel checked below
        // have to come from the device's knowledge of the texture.
        GfxPluginTextureUpdateParams params = {};
        params.textureID = texture;
        Gfx().IssuePluginCustomTextureUpdate(&UpdateCallback, params);
        g_Update = nullptr;
        EXPECT_EQ(std::vector<int>({kGfxPluginTextureUpdateBegin, kGfxPluginTextureUpdateEnd}), update.events);
        EXPECT_EQ(uint32_t(kTexFormatRGBA32), update.seen.format);
        EXPECT_EQ(uint32_t(kSide), update.seen.width);
        EXPECT_EQ(uint32_t(kSide), update.seen.height);
        EXPECT_EQ(4u, update.seen.bpp);
        EXPECT_EQ(gives ? update.texels : grey, Texels(texture, 0, 0));
    }
    // An empty record catches any event sent for an id that has no texture; the callback would
    // also need g_Update to be set in that case.
    PluginUpdate none;
    g_Update = &none;
    GfxPluginTextureUpdateParams missing = {};
    missing.textureID = GfxDevice::NextTextureID();
    Gfx().IssuePluginCustomTextureUpdate(&UpdateCallback, missing);
    g_Update = nullptr;
    EXPECT_TRUE(none.events.empty()) << "no texture, no events";
}
} // namespace
