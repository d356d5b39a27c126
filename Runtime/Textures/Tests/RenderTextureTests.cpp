/*
 * Drives render textures, their temporary pool and the device's texture hooks, mostly against a
 * test device that logs the calls it gets by number. A typical test makes a texture, sets it up
 * while it has no surfaces, then creates it or makes it active, and checks three things: the
 * texture's own values, the console text and the logged calls. The device, the active texture, the
 * pool, the current camera record and the default textures are shared by the whole process, so
 * what a test changes there is put back at its end or by the fixture. The last test stands outside
 * the fixture and works on the registered default textures.
 */
#include "Runtime/Textures/RenderTexture.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"
#include "Runtime/Textures/Texture2D.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Installs the test device for one test and owns the textures made through Make. The members are
// built before the constructor body and destroyed after the destructor body, so the device is
// alive for as long as it is installed.
class RenderTextureTest : public ::testing::Test
{
protected:
    RenderTextureTest() { SetGfxDevice(&m_Device); }
    ~RenderTextureTest() override
    {
        // The back buffer becomes the target before any texture goes, because releasing the active
        // texture prints a message and switches the target by itself.
        RenderTexture::SetActive(nullptr);
        // Just the pool test creates a pool, so there may be none here. The pool's textures are
        // not in m_Made; DestroyAll is what deletes them, and it has to come before the pool
        // itself goes.
        if (TempRenderTexturePool* pool = GetTempRenderTexturePool())
            pool->DestroyAll();
        DestroyTempRenderTexturePool();
        for (RenderTexture* texture : m_Made)
            Object::Delete(texture);
        // The device is taken out last, since deleting a texture that still has surfaces hands
        // them back through it.
        SetGfxDevice(nullptr);
    }

    // Returns a texture that has its description but no surfaces; those come with Create or with
    // the first use as a target. The setters' results are not checked, and odd sizes such as -5 or
    // 0 are passed on as they are. The fixture deletes the texture, so a test must not delete it
    // while it is still listed in m_Made.
    RenderTexture* Make(int width, int height, int depthFormat)
    {
        RenderTexture* texture = Object::Produce<RenderTexture>();
        texture->SetWidth(width);
        texture->SetHeight(height);
        texture->SetDepthFormat(depthFormat);
        texture->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
        m_Made.push_back(texture);
        return texture;
    }

    // Gives access to the graphics capabilities that Create consults. A test changes them before
    // it creates the texture they should affect, and the change stays in force for later textures
    // of the same test.
    RenderTextureTestCaps m_Caps;
    RenderTextureTestDevice m_Device;
    // Holds owning raw pointers. A test that deletes one of these itself has to take it off the
    // list first, or the destructor would delete it a second time.
    std::vector<RenderTexture*> m_Made;
};

TEST_F(RenderTextureTest, CreateMakesTheSurfacesOnceAndRefusesSizeChangesAfterwards)
{
    RenderTexture* texture = Make(40, 20, 2);
    EXPECT_FALSE(texture->IsCreated());
    ASSERT_TRUE(texture->Create());
    ASSERT_NE(texture->GetColorSurface(), nullptr);
    ASSERT_NE(texture->GetDepthSurface(), nullptr);
    EXPECT_EQ(texture->GetColorSurface()->width, 40);
    EXPECT_EQ(texture->GetColorSurface()->height, 20);
    EXPECT_TRUE(texture->GetStoredTextureID().IsValid());
    EXPECT_EQ(texture->GetColorSurface()->textureID, texture->GetStoredTextureID());
    EXPECT_TRUE(texture->Create());
    // The second Create succeeds without doing anything: call 93 was logged once for the colour
    // surface and is not repeated. The depth surface does not show up under this number.
    EXPECT_EQ(m_Device.GetLog().Count(93), 1);

    {
        ConsoleCapture console;
        // The new width differs by one from the present 40, and the refusal must leave 40 in
        // place, as the check after this block confirms.
        EXPECT_FALSE(texture->SetWidth(41));
        EXPECT_FALSE(texture->SetColorFormat(2));
        EXPECT_TRUE(console.Contains("Setting width of already created render texture is not supported!"));
    }
    EXPECT_EQ(texture->GetDataWidth(), 40);
    texture->Release();
    EXPECT_FALSE(texture->IsCreated());
    // One call for the colour surface and one for the depth surface.
    EXPECT_EQ(m_Device.GetLog().Count(95), 2);
    // Release lifts the lock on the description, so the same change that failed a moment ago now
    // goes through.
    EXPECT_TRUE(texture->SetWidth(41));
}

TEST_F(RenderTextureTest, ASurfaceTheDeviceCannotBackLeavesTheTextureWithoutSurfaces)
{
    // The device still receives the request for a surface but gives nothing usable back, so Create
    // fails after asking rather than before.
    m_Device.SetBackingsMade(false);
    RenderTexture* texture = Make(8, 8, 0);
    {
        ConsoleCapture console;
        EXPECT_FALSE(texture->Create());
        EXPECT_TRUE(console.Contains("RenderTexture.Create failed"));
    }
    EXPECT_FALSE(texture->IsCreated());
    // A texture of no size is refused before the device is asked.
    RenderTexture* empty = Make(8, 8, 0);
    // The setter takes a zero width without complaint, because the texture has no surfaces yet;
    // the size is judged in Create.
    empty->SetWidth(0);
    ConsoleCapture console;
    EXPECT_FALSE(empty->Create());
    // The single request is the one from the first texture. A count of 2 would mean that the
    // zero-width texture had reached the device.
    EXPECT_EQ(m_Device.GetLog().Count(93), 1);
}

TEST_F(RenderTextureTest, TheActiveTextureIsTheTargetUntilTheBackBufferReturnsOrItGoes)
{
    RenderTexture* texture = Make(16, 16, 0);
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
    // Nothing called Create on this texture. Making it active creates its surfaces on the way,
    // which the IsCreated check below relies on.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    EXPECT_EQ(RenderTexture::GetActive(), texture);
    EXPECT_TRUE(texture->IsCreated());
    EXPECT_EQ(m_Device.GetLog().Count(246), 1);

    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);

    // Releasing the active texture makes the back buffer the target first.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    {
        ConsoleCapture console;
        texture->Release();
        EXPECT_TRUE(console.Contains("Releasing render texture that is set to be RenderTexture.active!"));
    }
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);

    // A destroyed active texture no longer answers.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    // The test deletes its only texture by hand, so the list is emptied first to keep the fixture
    // from deleting it again.
    m_Made.clear();
    {
        ConsoleCapture console;
        Object::Delete(texture);
    }
    // This compares with null and does not touch the deleted texture, whose pointer is dangling by
    // now.
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);
}

TEST_F(RenderTextureTest, CopyFromCurrentTargetGrabsIntoTheTexturesSurfaces)
{
    RenderTexture* texture = Make(10, 6, 0);
    // The four numbers all differ, so two swapped arguments would be noticed. They must arrive in
    // order after the two surface pointers: argument 2 holds 1, argument 3 holds 2, and so on up
    // to argument 5 with 4.
    RenderTexture::CopyFromCurrentTarget(*texture, 1, 2, 3, 4);
    std::vector<const GfxCallRecord*> grabs = m_Device.GetLog().Calls(168);
    ASSERT_EQ(grabs.size(), 1u);
    EXPECT_EQ(grabs[0]->arguments[0].pointer, texture->GetColorSurface());
    EXPECT_EQ(grabs[0]->arguments[1].pointer, texture->GetDepthSurface());
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(grabs[0]->arguments[2 + i].integer, i + 1);
}

TEST_F(RenderTextureTest, ThePoolReusesAReleasedTextureOfTheSameSizeAndFormats)
{
    // The fixture does not create a pool, but its destructor does destroy one if it finds it.
    CreateTempRenderTexturePool();
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    RenderTexture* first = pool.AcquireSimple(32, 16, 0, 0);
    ASSERT_NE(first, nullptr);
    // The name is built from a running number and the size, so the first 32 by 16 texture is
    // number 1.
    EXPECT_STREQ(first->GetName(), "TempBuffer 1 32x16");
    EXPECT_EQ(first->GetDataWidth(), 32);
    EXPECT_EQ(first->GetDepthFormat(), 0);
    // The first texture is still in use, so an equal request has to be met with a new one.
    RenderTexture* other = pool.AcquireSimple(32, 16, 0, 0);
    EXPECT_NE(other, first);
    pool.Release(first);
    EXPECT_EQ(pool.GetFreeCount(), 1);

    // One request to the pool, and whether it should get back the texture released above.
    struct Request
    {
        int width, height, depth, color;
        bool reuses;
    };
    // The first three rows each differ from the free texture in one respect: width, depth format
    // or colour format. The full match comes last, so the texture is still free while the other
    // rows are tried and they really do pass it over.
    for (const Request& r : {Request{16, 16, 0, 0, false}, Request{32, 16, 2, 0, false}, Request{32, 16, 0, 2, false},
                             Request{32, 16, 0, 0, true}})
    {
        RenderTexture* texture = pool.AcquireSimple(r.width, r.height, r.depth, r.color);
        EXPECT_EQ(texture == first, r.reuses) << r.width << "x" << r.height << " " << r.depth << " " << r.color;
    }
    // Five were created: the first two and one for each of the three rows that found no match. The
    // same five are in use, because the last row took the free texture back.
    EXPECT_EQ(pool.GetCreatedCount(), 5);
    EXPECT_EQ(pool.GetInUseCount(), 5);

    ConsoleCapture console;
    // A request without width yields null and leaves the counts alone.
    EXPECT_EQ(pool.AcquireSimple(0, 16, 0, 0), nullptr);
    // This texture belongs to the fixture, not to the pool, so releasing it prints a message and
    // changes no count. Releasing null leaves the count at 5 as well.
    RenderTexture* stranger = Make(4, 4, 0);
    pool.Release(stranger);
    pool.Release(nullptr);
    EXPECT_TRUE(console.Contains("Attempting to release RenderTexture that were not gotten as a temp buffer"));
    EXPECT_EQ(pool.GetInUseCount(), 5);

    // A free texture destroyed elsewhere is not handed out again.
    pool.Release(other);
    Object::Delete(other);
    RenderTexture* fresh = pool.AcquireSimple(32, 16, 0, 0);
    // The new pointer is not compared with the deleted one, because the allocator may hand out the
    // same address again. The created count going from 5 to 6 is what shows that a new texture was
    // made.
    EXPECT_NE(fresh, nullptr);
    EXPECT_EQ(pool.GetCreatedCount(), 6);
    // The id is read while the object still exists. After DestroyAll the pointer dangles, and just
    // the id can be used to ask whether the object is gone.
    const int32_t firstID = first->GetInstanceID();
    pool.DestroyAll();
    EXPECT_EQ(pool.GetInUseCount() + pool.GetFreeCount(), 0);
    EXPECT_EQ(Object::IDToPointer(firstID), nullptr);
}

TEST_F(RenderTextureTest, ANewTextureHasTheDefaultDescriptor)
{
    // Make sets the size and the depth format, so the other values checked here are those a
    // texture starts with.
    RenderTexture* texture = Make(256, 256, 2);
    EXPECT_EQ(texture->GetAntiAliasing(), 1);
    EXPECT_EQ(texture->GetColorFormat(), 0);
    EXPECT_EQ(texture->GetDimension(), kTexDim2D);
    // The bits 0x80 and 0x02 are on from the start. The test of the stored form builds on this
    // value and expects three more bits on top of it.
    EXPECT_EQ(texture->GetFlags(), 0x82u);
    EXPECT_EQ(texture->GetSettings().m_WrapU, 1);
    EXPECT_EQ(texture->GetSettings().m_WrapV, 1);
    EXPECT_EQ(texture->GetShadowSamplingMode(), 2);
    EXPECT_EQ(texture->GetDepth(), 1);
    EXPECT_FALSE(texture->IsCreated());
}

TEST_F(RenderTextureTest, SettersOnACreatedTextureRefuseWithTheirMessages)
{
    // One setter call on a texture that has its surfaces, with the message it must print.
    struct Case
    {
        const char* what;
        std::function<bool(RenderTexture&)> set;
        const char* message; // null: accepted silently
    };
    // The rows named "same" pass the value the texture already has. Width, height, colour format
    // and mipmap mode refuse even that, since they look at whether the texture is created and not
    // at the value. Depth format is the exception: 2 on a texture that has 2 is accepted without a
    // message, while 1 is refused.
    const Case cases[] = {
        {"same width", [](RenderTexture& t) { return t.SetWidth(16); },
         "Setting width of already created render texture is not supported!"},
        {"same height", [](RenderTexture& t) { return t.SetHeight(16); },
         "Setting height of already created render texture is not supported!"},
        {"same depth format", [](RenderTexture& t) { return t.SetDepthFormat(2); }, nullptr},
        {"other depth format", [](RenderTexture& t) { return t.SetDepthFormat(1); },
         "Setting depth format of already created render texture is not supported!"},
        {"same color format", [](RenderTexture& t) { return t.SetColorFormat(0); },
         "Setting color format of already created render texture is not supported!"},
        {"other anti-aliasing", [](RenderTexture& t) { return t.SetAntiAliasing(4); },
         "Setting anti-aliasing of already created render texture is not supported!"},
        {"other volume depth", [](RenderTexture& t) { return t.SetVolumeDepth(3); },
         "Setting volume depth of already created render texture is not supported!"},
        {"other dimension", [](RenderTexture& t) { return t.SetDimension(kTexDimCube); },
         "Setting dimension of already created render texture is not supported!"},
        {"same mipmap", [](RenderTexture& t) { return t.SetUseMipMap(false); },
         "Setting mipmap mode of already created render texture is not supported!"},
        {"other mip generation", [](RenderTexture& t) { return t.SetAutoGenerateMips(false); },
         "Setting mipmap generation of already created render texture is not supported!"},
        {"other sRGB", [](RenderTexture& t) { return t.SetSRGBReadWrite(true); },
         "Setting sRGB mode of already created render texture is not supported!"},
    };
    // Size 16 by 16 and depth format 2 are what the "same" rows count on; changing them here would
    // turn those rows into other cases.
    RenderTexture* texture = Make(16, 16, 2);
    ASSERT_TRUE(texture->Create());
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        // A setter returns true exactly in the row that has no message.
        EXPECT_EQ(c.set(*texture), c.message == nullptr) << c.what;
        if (c.message != nullptr)
            EXPECT_TRUE(console.Contains(c.message)) << c.what;
        else
            EXPECT_EQ(console.Text(), "") << c.what;
    }
    // All rows ran on this one texture, so its values show that no refused call left a trace, such
    // as the 4 samples or the cube dimension.
    EXPECT_EQ(texture->GetDataWidth(), 16);
    EXPECT_EQ(texture->GetDepthFormat(), 2);
    EXPECT_EQ(texture->GetAntiAliasing(), 1);
    EXPECT_EQ(texture->GetDimension(), kTexDim2D);

    // Values out of range are refused whether created or not.
    RenderTexture* fresh = Make(16, 16, 2);
    // One capture collects the messages of all four setters, so each is looked for by its own
    // text.
    ConsoleCapture console;
    EXPECT_FALSE(fresh->SetAntiAliasing(0));
    EXPECT_FALSE(fresh->SetDimension(7));
    EXPECT_FALSE(fresh->SetColorFormat(28));
    EXPECT_FALSE(fresh->SetDepthFormat(3));
    EXPECT_TRUE(console.Contains("Invalid antiAliasing value (must be at least 1)"));
    EXPECT_TRUE(console.Contains("Setting unsupported RenderTexture dimension 7 (only 2D, Cube, 3D, 2DArray, "
                                 "CubeArray are supported)"));
    EXPECT_TRUE(console.Contains("Invalid RenderTextureFormat!"));
    EXPECT_TRUE(console.Contains("Invalid DepthBufferFormat!"));
    // A refused value is dropped and not clamped: the sample count stays 1 after the 0, and the
    // depth format stays 2 after the 3.
    EXPECT_EQ(fresh->GetAntiAliasing(), 1);
    EXPECT_EQ(fresh->GetColorFormat(), 0);
    EXPECT_EQ(fresh->GetDepthFormat(), 2);
}

TEST_F(RenderTextureTest, CreateRefusesWhatTheDeviceCannotMake)
{
    // A description that Create must turn down, if need be only after the capabilities have been
    // cut back by narrow.
    struct Case
    {
        const char* what;
        int width, height, dimension, format;
        std::function<void(GraphicsCaps&)> narrow;
        const char* message;
    };
    // Each row is meant to trip a single check. 256 by 128 has two powers of two, so just the
    // mismatch is left to refuse the cube. 3000 over a maximum of 1024 fails because it is not a
    // power of two; a size of 4096 would be halved until it fits, as the next test shows. The
    // depth cube fails with the capabilities untouched.
    const Case cases[] = {
        {"no height", 8, 0, kTexDim2D, 0, [](GraphicsCaps&) {},
         "RenderTexture.Create failed: width & height must be larger than 0"},
        {"cube not square", 256, 128, kTexDimCube, 0, [](GraphicsCaps&) {},
         "RenderTexture.Create failed: cube maps must be power of two and width must match height"},
        {"npot too large", 3000, 3000, kTexDim2D, 0, [](GraphicsCaps& c) { c.maxRenderTextureSize = 1024; },
         "RenderTexture.Create failed: requested size is too large."},
        {"tiny maximum", 64, 64, kTexDim2D, 0, [](GraphicsCaps& c) { c.maxRenderTextureSize = 2; },
         "RenderTexture.Create failed: maxRenderTextureSize(2) is too small"},
        {"format", 8, 8, kTexDim2D, 11, [](GraphicsCaps& c) { c.supportsRenderTextureFormat[11] = false; },
         "RenderTexture.Create failed: format unsupported - 11."},
        {"npot", 300, 300, kTexDim2D, 0, [](GraphicsCaps& c) { c.npotRenderTargetSupport = 0; },
         "RenderTexture.Create failed: non-power-of-two sizes not supported."},
        {"cube", 64, 64, kTexDimCube, 0, [](GraphicsCaps& c) { c.hasCubeRenderTextures = false; },
         "RenderTexture.Create failed: cubemap not supported."},
        {"depth cube", 64, 64, kTexDimCube, 1, [](GraphicsCaps&) {},
         "RenderTexture.Create failed: cubemap not supported."},
        {"cube array", 64, 64, kTexDimCubeArray, 0, [](GraphicsCaps& c) { c.hasCubemapArrays = false; },
         "RenderTexture.Create failed: CubeArray textures are not supported."},
        {"2D array", 64, 64, kTexDim2DArray, 0, [](GraphicsCaps& c) { c.hasTexture2DArrays = false; },
         "RenderTexture.Create failed: 2DArray textures are not supported."},
        {"volume", 64, 64, kTexDim3D, 0, [](GraphicsCaps& c) { c.hasVolumeRenderTexturesWithoutRandomWrite = false; },
         "RenderTexture.Create failed: volume texture not supported."},
    };
    for (const Case& c : cases)
    {
        // Every row narrows a capabilities object of its own, and does so before the texture is
        // created.
        RenderTextureTestCaps caps;
        c.narrow(*caps);
        // The texture starts out valid and takes the row's values through the setters, which
        // accept them because no surfaces exist yet.
        RenderTexture* texture = Make(8, 8, 2);
        texture->SetWidth(c.width);
        texture->SetHeight(c.height);
        texture->SetDimension(c.dimension);
        texture->SetColorFormat(c.format);
        ConsoleCapture console;
        EXPECT_FALSE(texture->Create()) << c.what;
        EXPECT_TRUE(console.Contains(c.message)) << c.what << ": " << console.Text();
        EXPECT_FALSE(texture->IsCreated()) << c.what;
        // A refusal leaves the requested size as it was, even when the size was the reason.
        EXPECT_EQ(texture->GetDataWidth(), c.width) << c.what;
    }
    // None of the rows got as far as asking the device for a colour surface.
    EXPECT_EQ(m_Device.GetLog().Count(93), 0);

    // A device that takes no size at all: the halving stops at 4 x 4 instead of going on.
    m_Device.SetPassThrough(123, false);
    m_Device.SetAnswer(123, false);
    RenderTexture* refused = Make(256, 256, 0);
    ConsoleCapture console;
    EXPECT_FALSE(refused->Create());
    EXPECT_TRUE(console.Contains("RenderTexture.Create failed: requested size is too large.")) << console.Text();
    EXPECT_EQ(m_Device.GetLog().Count(93), 0);
}

TEST_F(RenderTextureTest, CreateDegradesSizeSamplesMipsAndDepth)
{
    m_Caps->maxRenderTextureSize = 1024;
    RenderTexture* large = Make(4096, 4096, 2);
    ASSERT_TRUE(large->Create());
    // 4096 is halved twice, to 2048 and then 1024. The texture's own width follows the surface, so
    // callers see the size they really got.
    EXPECT_EQ(large->GetDataWidth(), 1024);
    EXPECT_EQ(large->GetColorSurface()->width, 1024);

    // A shadow map without a depth buffer gets a 16-bit one, and samples in comparison mode.
    RenderTexture* shadow = Make(64, 64, 0);
    shadow->SetColorFormat(kRTFormatShadowMap);
    {
        ConsoleCapture console;
        ASSERT_TRUE(shadow->Create());
        EXPECT_TRUE(console.Contains("RenderTexture.Create: Depth|ShadowMap RenderTexture requested without a depth "
                                     "buffer. Changing to a 16 bit depth buffer."));
    }
    EXPECT_EQ(shadow->GetDepthFormat(), 1);
    // An ordinary texture has 2 here, so creating the shadow map has changed the mode.
    EXPECT_EQ(shadow->GetShadowSamplingMode(), 0);
    // A native depth texture samples from its depth surface.
    EXPECT_EQ(shadow->GetColorSurface()->textureID, TextureHandle());
    EXPECT_EQ(shadow->GetDepthSurface()->textureID, shadow->GetStoredTextureID());

    // Eight samples asked of a format that takes four: four, no mips, and the resolve surface
    // carries the texture when multisampled surfaces cannot be sampled.
    m_Caps->renderTextureSampleCounts[0] = (1u << 2) | (1u << 4);
    m_Caps->samplesMultisampledTextures = false;
    RenderTexture* msaa = Make(64, 64, 2);
    msaa->SetAntiAliasing(8);
    msaa->SetUseMipMap(true);
    ASSERT_TRUE(msaa->Create());
    EXPECT_EQ(msaa->GetColorSurface()->samples, 4);
    EXPECT_EQ(msaa->GetDepthSurface()->samples, 4);
    // Mipmaps were asked for, but a multisampled texture is left with its top level alone.
    EXPECT_EQ(msaa->GetMipmapCount(), 1);
    ASSERT_NE(msaa->GetResolvedColorSurface(), nullptr);
    EXPECT_EQ(msaa->GetResolvedColorSurface()->samples, 1);
    EXPECT_EQ(msaa->GetResolvedColorSurface()->textureID, msaa->GetStoredTextureID());
    EXPECT_EQ(msaa->GetColorSurface()->textureID, TextureHandle());
    EXPECT_FALSE(msaa->IsDepthBindable());

    // A plain texture with a depth buffer binds its depth through the secondary id.
    RenderTexture* plain = Make(32, 32, 2);
    plain->SetUseMipMap(true);
    ASSERT_TRUE(plain->Create());
    EXPECT_TRUE(plain->IsDepthBindable());
    EXPECT_EQ(plain->GetDepthSurface()->textureID, plain->GetSecondaryTexture());
    // From 32 down to 1 there are six levels: 32, 16, 8, 4, 2 and 1. The narrowed capabilities are
    // still in force, but this texture has one sample and keeps its mipmaps.
    EXPECT_EQ(plain->GetMipmapCount(), 6);
    // The secondary id leads back to the texture just like the main one, and Release has to remove
    // that entry too, or the lookup would find a texture without surfaces.
    EXPECT_EQ(Texture::FindTextureByID(plain->GetSecondaryTexture()), plain);
    plain->Release();
    EXPECT_EQ(Texture::FindTextureByID(plain->GetSecondaryTexture()), nullptr);

    // Random write and memoryless colour do not go together.
    RenderTexture* written = Make(32, 32, 0);
    written->SetRandomWrite(true);
    written->SetMemorylessMode(RenderTexture::kMemorylessColor);
    ConsoleCapture console;
    ASSERT_TRUE(written->Create());
    EXPECT_TRUE(console.Contains("RenderTexture.Create: enableRandomWrite and RenderTextureMemoryless.Color are not "
                                 "compatible, excluding RenderTextureMemoryles.Color."));
    // Random write wins. Create succeeds and drops the memoryless colour setting from the texture
    // itself.
    EXPECT_EQ(written->GetMemorylessMode(), 0);
}

TEST_F(RenderTextureTest, TheMemoryEstimateFollowsFormatShapeMipsAndSamples)
{
    // A texture description and the number of bytes it should be estimated at.
    struct Case
    {
        int width, height, format, depthFormat, dimension, volumeDepth, samples;
        bool mips;
        int64_t bytes;
    };
    // Bytes are pixels times the colour and depth sizes, times faces, slices or samples. Format 2
    // takes 8 bytes and depth format 1 takes 2, so row three is 256 * 10 = 2560. Mipmaps add a
    // third, rounded down: 256 + 85 = 341. A cube counts six faces, and an array counts its
    // slices. The last row has no colour share at all, which leaves the 4 bytes of its depth.
    const Case cases[] = {
        {16, 16, 0, 0, kTexDim2D, 1, 1, false, 16 * 16 * 4},
        {16, 16, 0, 2, kTexDim2D, 1, 1, false, 16 * 16 * 8},
        {16, 16, 2, 1, kTexDim2D, 1, 1, false, 16 * 16 * (8 + 2)},
        {16, 16, 16, 0, kTexDim2D, 1, 1, true, 16 * 16 + 16 * 16 / 3},
        {16, 16, 0, 0, kTexDimCube, 1, 1, false, 16 * 16 * 4 * 6},
        {16, 16, 4, 0, kTexDim2DArray, 3, 1, false, 16 * 16 * 2 * 3},
        {16, 16, 11, 0, kTexDim2D, 1, 4, false, 16 * 16 * 16 * 4},
        {16, 16, kRTFormatDepth, 2, kTexDim2D, 1, 1, false, 16 * 16 * 4},
    };
    int64_t total = 0;
    for (const Case& c : cases)
    {
        RenderTexture* texture = Make(c.width, c.height, c.depthFormat);
        texture->SetColorFormat(c.format);
        texture->SetDimension(c.dimension);
        texture->SetVolumeDepth(c.volumeDepth);
        texture->SetAntiAliasing(c.samples);
        texture->SetUseMipMap(c.mips);
        // The estimate comes from the description, so it is known before any surface exists and
        // must be the same after Create.
        EXPECT_EQ(texture->GetRuntimeMemorySize(), c.bytes) << c.format << " " << c.dimension;
        ASSERT_TRUE(texture->Create()) << c.format << " " << c.dimension;
        EXPECT_EQ(texture->GetEstimatedMemorySize(), c.bytes) << c.format << " " << c.dimension;
        total += c.bytes;
    }
    // The textures of all rows are still alive, so the device's figure is their sum, 31061 bytes.
    EXPECT_EQ(m_Device.GetFrameStats().m_RenderTextureBytes, total);
    // This takes the surfaces away but not the objects, which is why the list can still be walked
    // below.
    RenderTexture::ReleaseAll();
    EXPECT_EQ(m_Device.GetFrameStats().m_RenderTextureBytes, 0);
    for (RenderTexture* texture : m_Made)
        EXPECT_FALSE(texture->IsCreated());
}

TEST_F(RenderTextureTest, SetActiveDrawsTheWholeTextureAndTheScreenWithoutACamera)
{
    RenderTexture* texture = Make(40, 24, 2);
    // Mipmaps have to be switched on before SetActive, because SetActive creates the surfaces and
    // the setter would be refused afterwards.
    texture->SetUseMipMap(true);
    ASSERT_TRUE(RenderTexture::SetActive(texture, 1));
    EXPECT_EQ(m_Device.GetActiveSetup().mipLevel, 1);
    std::vector<const GfxCallRecord*> viewports = m_Device.GetLog().Calls(49);
    ASSERT_EQ(viewports.size(), 1u);
    // The log keeps the rectangle as raw bytes, so it is read back as the type that was passed in.
    // Level 1 of 40 by 24 is 20 by 12, and the viewport has to cover that and not the full size.
    const RectInt* rect = reinterpret_cast<const RectInt*>(viewports.back()->arguments[0].bytes.data());
    EXPECT_EQ(*rect, (RectInt{0, 0, 20, 12}));
    EXPECT_EQ(m_Device.GetLog().Calls(9).back()->arguments[0].unsignedValue, 1u);
    EXPECT_EQ(RenderTexture::GetActive(), texture);

    // A mip beyond the chain is clamped to the last level.
    ASSERT_TRUE(RenderTexture::SetActive(texture, 9));
    // Halving 40 gives the levels 40, 20, 10, 5, 2 and 1, so a request for level 9 ends at level
    // 5.
    EXPECT_EQ(m_Device.GetActiveSetup().mipLevel, texture->GetMipmapCount() - 1);

    // The back buffer is drawn at the screen's size and with the projection as it is.
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    // The list is fetched again because the earlier one holds just the calls logged up to that
    // moment.
    viewports = m_Device.GetLog().Calls(49);
    rect = reinterpret_cast<const RectInt*>(viewports.back()->arguments[0].bytes.data());
    EXPECT_EQ(*rect, (RectInt{0, 0, 64, 32}));
    EXPECT_EQ(m_Device.GetLog().Calls(9).back()->arguments[0].unsignedValue, 0u);
    EXPECT_EQ(RenderTexture::GetActive(), nullptr);

    // Keeping the viewport sets none.
    const size_t before = m_Device.GetLog().Calls(49).size();
    ASSERT_TRUE(RenderTexture::SetActive(texture, 0, -1, -1, kRTActiveKeepViewport));
    EXPECT_EQ(m_Device.GetLog().Calls(49).size(), before);

    // A texture that cannot be created leaves the back buffer as the target.
    RenderTexture* broken = Make(4, 4, 0);
    broken->SetWidth(0);
    ConsoleCapture console;
    // SetActive still reports success here, so the return value does not tell a caller that the
    // texture itself became the target.
    ASSERT_TRUE(RenderTexture::SetActive(broken));
    EXPECT_EQ(m_Device.GetActiveSetup().color[0], &m_Device.backBuffer);
}

// A camera rendering now, whose eyes split the target down the middle; the left one reaches
// half a pixel and the right one 0.6 of a pixel past the target's left edge (a 64-pixel-wide
// target).
RenderingCameraRecord SplitEyesCamera()
{
    RenderingCameraRecord record;
    // A made-up address that only has to differ from null. Nothing may follow this pointer.
    record.camera = reinterpret_cast<const Camera*>(uintptr_t(0x20));
    record.rendering = true;
    // On 64 pixels this starts at -0.5 and ends at 32, since the width is enlarged by as much as
    // the start is moved left.
    record.eyeViewportRects[0] = Rectf(-1.0f / 128.0f, 0.0f, 0.5f + 1.0f / 128.0f, 1.0f);
    // On a target of 64 by 32 this is x 32, y 8, width 32 and height 24.
    record.eyeViewportRects[1] = Rectf(0.5f, 0.25f, 0.5f, 0.75f);
    return record;
}

// The back buffer is viewed through the pixel rectangle of the camera rendering now, and only
// then: a camera current but not yet rendering (culling, say) leaves the whole screen.
TEST_F(RenderTextureTest, TheBackBufferViewportFollowsTheCameraOnlyWhileItRenders)
{
    RenderTexture* texture = Make(48, 16, 0);
    // The state of the current camera and the viewport the back buffer should get from it.
    struct Case
    {
        const char* what;
        bool hasCamera;
        bool rendering;
        RectInt backBuffer;
    };
    const Case cases[] = {
        {"no camera", false, false, RectInt{0, 0, 64, 32}},
        {"current, not rendering", true, false, RectInt{0, 0, 64, 32}},
        {"rendering", true, true, RectInt{8, 4, 24, 13}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        RenderingCameraRecord record;
        record.camera = reinterpret_cast<const Camera*>(uintptr_t(0x30));
        record.rendering = c.rendering;
        // The fractions go in different directions: 24.4 becomes 24 and 12.6 becomes 13. Cutting
        // them off would give a height of 12 and fail the last row.
        record.pixelRect = Rectf(8.0f, 4.0f, 24.4f, 12.6f);
        // The first row installs no record at all, which is a different case from a record whose
        // camera is not rendering.
        if (c.hasCamera)
            SetRenderingCameraRecord(record);
        m_Device.GetLog().Clear();
        // The back buffer comes first and the texture second, so the two logged viewports can be
        // told apart by position. A viewport is set even when the back buffer is the target
        // already, as in the first row.
        ASSERT_TRUE(RenderTexture::SetActive(nullptr));
        ASSERT_TRUE(RenderTexture::SetActive(texture));
        const std::vector<const GfxCallRecord*> viewports = m_Device.GetLog().Calls(49);
        ASSERT_EQ(viewports.size(), 2u);
        EXPECT_EQ(*reinterpret_cast<const RectInt*>(viewports[0]->arguments[0].bytes.data()), c.backBuffer);
        EXPECT_EQ(*reinterpret_cast<const RectInt*>(viewports[1]->arguments[0].bytes.data()), (RectInt{0, 0, 48, 16}))
            << "a render texture is drawn whole";
        // The record would otherwise stay in place for the next row and for later tests.
        ClearRenderingCameraRecord();
    }
}

TEST_F(RenderTextureTest, RenderingInStereoSetsEachEyesViewportScaledToTheTarget)
{
    // Reads the log anew on each call and returns the eye index with its rectangle, in the order
    // they were set. Clearing the log before a step therefore limits the result to that step.
    const auto eyeViewports = [&]
    {
        std::vector<std::pair<int, RectInt>> eyes;
        for (const GfxCallRecord* call : m_Device.GetLog().Calls(36))
            eyes.emplace_back(static_cast<int>(call->arguments[0].integer),
                              *reinterpret_cast<const RectInt*>(call->arguments[1].bytes.data()));
        return eyes;
    };
    RenderTexture* texture = Make(64, 32, 2);
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    EXPECT_TRUE(eyeViewports().empty()) << "not in stereo";

    m_Device.SetPassThrough(228, true); // the stereo mode is kept as a device keeps it
    m_Device.SetStereoMode(kStereoRenderingSinglePass);
    typedef std::vector<std::pair<int, RectInt>> Eyes;
    m_Device.GetLog().Clear();
    // The texture is the target already, yet the eyes' viewports are set again, so a change of
    // stereo mode takes effect with the next SetActive.
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    EXPECT_EQ(eyeViewports(), (Eyes{{0, RectInt{0, 0, 64, 32}}, {1, RectInt{0, 0, 64, 32}}})) << "without a camera";

    RenderingCameraRecord camera = SplitEyesCamera();
    SetRenderingCameraRecord(camera);
    m_Device.GetLog().Clear();
    ASSERT_TRUE(RenderTexture::SetActive(texture));
    // Left: -0.5 rounds up to 0. Right: y 8, x 32..64.
    EXPECT_EQ(eyeViewports(), (Eyes{{0, RectInt{0, 0, 32, 32}}, {1, RectInt{32, 8, 32, 24}}}));

    // A mip level halves the target; the back buffer's is the screen.
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    texture->Release();
    texture->SetUseMipMap(true);
    m_Device.GetLog().Clear();
    ASSERT_TRUE(RenderTexture::SetActive(texture, 1));
    // Level 1 is 32 by 16, so the left eye starts at -0.25, which rounds to 0, and ends at 16. The
    // right eye starts at x 16 and y 4.
    EXPECT_EQ(eyeViewports(), (Eyes{{0, RectInt{0, 0, 16, 16}}, {1, RectInt{16, 4, 16, 12}}}));
    m_Device.GetLog().Clear();
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    EXPECT_EQ(eyeViewports(), (Eyes{{0, RectInt{0, 0, 32, 32}}, {1, RectInt{32, 8, 32, 24}}}));

    // 0.6 of a pixel past the edge rounds down to -1 (and the right edge, at 63.4, to 63).
    camera.eyeViewportRects[0] = camera.eyeViewportRects[1] = Rectf(-0.6f / 64.0f, 0.0f, 1.0f, 1.0f);
    SetRenderingCameraRecord(camera);
    m_Device.GetLog().Clear();
    ASSERT_TRUE(RenderTexture::SetActive(nullptr));
    // The width comes from the two rounded edges, 63 - (-1) = 64, and not from rounding the width
    // by itself.
    EXPECT_EQ(eyeViewports(), (Eyes{{0, RectInt{-1, 0, 64, 32}}, {1, RectInt{-1, 0, 64, 32}}}));

    // Keeping the viewport keeps the eyes' too.
    m_Device.GetLog().Clear();
    ASSERT_TRUE(RenderTexture::SetActive(texture, 0, -1, -1, kRTActiveKeepViewport));
    EXPECT_TRUE(eyeViewports().empty());
    // The fixture's destructor sets the active texture once more, and this way it does so without
    // a camera and out of stereo.
    ClearRenderingCameraRecord();
    m_Device.SetStereoMode(kStereoRenderingOff);
}

TEST_F(RenderTextureTest, LeavingAMultisampledTargetResolvesIt)
{
    // With this off, a multisampled texture keeps a second, single-sample surface for reading, and
    // that needs a resolve to be filled.
    m_Caps->samplesMultisampledTextures = false;
    RenderTexture* msaa = Make(32, 32, 2);
    msaa->SetAntiAliasing(4);
    RenderTexture* other = Make(32, 32, 2);
    ASSERT_TRUE(RenderTexture::SetActive(msaa));
    // Becoming the target resolves nothing. The resolve belongs to the moment the target is left,
    // when drawing into it is over.
    EXPECT_EQ(m_Device.GetLog().Count(96), 0);
    ASSERT_TRUE(RenderTexture::SetActive(other));
    std::vector<const GfxCallRecord*> resolves = m_Device.GetLog().Calls(96);
    ASSERT_EQ(resolves.size(), 1u);
    EXPECT_EQ(resolves[0]->arguments[0].pointer, msaa->GetColorSurface());
    EXPECT_EQ(resolves[0]->arguments[1].pointer, msaa->GetResolvedColorSurface());

    // Discard reaches the colour, resolved and depth surfaces.
    RenderTexture::DiscardContents(msaa, true, true);
    EXPECT_EQ(m_Device.GetLog().Count(98), 3);
    RenderTexture::DiscardContents(nullptr, true, false);
    // Null stands for the back buffer, and with just the colour asked for, one more call is added
    // to the three.
    EXPECT_EQ(m_Device.GetLog().Count(98), 4);
    msaa->ResolveAntiAliasedSurface(*other);
    // An explicit resolve writes into the colour surface of the texture it is given, not into the
    // source's own resolved surface.
    EXPECT_EQ(m_Device.GetLog().Calls(96).back()->arguments[1].pointer, other->GetColorSurface());
}

TEST_F(RenderTextureTest, TheStoredFormReadsBackInEveryKindAndAfterLoadRepairsIt)
{
    // Nearly every stored value is moved away from its default, so a field that was skipped in
    // writing or reading shows up as a wrong value. The 64 is deliberately at odds with the cube
    // dimension set below.
    RenderTexture* stored = Make(128, 64, 1);
    stored->SetAntiAliasing(2);
    stored->SetColorFormat(2);
    stored->SetUseMipMap(true);
    stored->SetSRGBReadWrite(true);
    stored->SetDimension(kTexDimCube);
    stored->SetVolumeDepth(3);
    stored->GetSettings().m_FilterMode = 2;
    const std::vector<uint8_t> bytes = SettingsTransfer::Write(*stored);
    const TypeTree tree = SettingsTransfer::Tree(*stored);
    EXPECT_EQ((std::vector<std::string>{"m_Name:string", "m_Width:int", "m_Height:int", "m_AntiAliasing:int",
                                        "m_DepthFormat:int", "m_ColorFormat:int", "m_MipMap:bool",
                                        "m_GenerateMips:bool", "m_SRGB:bool", "m_TextureSettings:GLTextureSettings",
                                        "m_Dimension:int", "m_VolumeDepth:int"}),
              SettingsTransfer::RootFields(tree));
    // The three bools take up three bytes, so the last of them carries the alignment that brings
    // the next field back to a four-byte boundary.
    EXPECT_TRUE(SettingsTransfer::IsAligned(SettingsTransfer::Child(tree.Root(), "m_SRGB")));
    // The same bytes are read twice, once directly and once checked against the type tree, and
    // both ways must give the same texture.
    for (bool checked : {false, true})
    {
        RenderTexture* read = Make(256, 256, 2);
        // Random write has no field in the stored form, so reading must leave the reader's own
        // setting alone.
        read->SetRandomWrite(true);
        EXPECT_TRUE(checked ? SettingsTransfer::CheckedRead(bytes, tree, *read) : SettingsTransfer::Read(bytes, *read));
        EXPECT_EQ(read->GetAntiAliasing(), 2);
        EXPECT_EQ(read->GetColorFormat(), 2);
        EXPECT_EQ(read->GetDepthFormat(), 1);
        EXPECT_EQ(read->GetVolumeDepth(), 3);
        EXPECT_EQ(read->GetSettings().m_FilterMode, 2);
        // The stored bits replace theirs; random write is the reader's own.
        EXPECT_EQ(read->GetFlags(), 0x01u | 0x02u | 0x04u | 0x10u | 0x80u);
        // This has to come before AwakeFromLoad, which raises the height from 64 to 128 and would
        // make the written bytes differ.
        EXPECT_EQ(bytes, SettingsTransfer::Write(*read));
        read->AwakeFromLoad(kDefaultAwakeFromLoad);
        EXPECT_EQ(read->GetDataHeight(), 128) << "a cube is square";
    }

    // Values out of range are brought into it before anything uses them.
    RenderTexture* bad = Make(-5, 0, 2);
    bad->SetFlags(0x83);
    // The texture is read back from its own bytes, so the repair that follows works on values that
    // came in by loading.
    SettingsTransfer::Read(SettingsTransfer::Write(*bad), *bad);
    bad->AwakeFromLoad(kDefaultAwakeFromLoad);
    // Both -5 and 0 end up at 1, the smallest size, while the depth format was in range and is
    // kept.
    EXPECT_EQ(bad->GetDataWidth(), 1);
    EXPECT_EQ(bad->GetDataHeight(), 1);
    EXPECT_EQ(bad->GetDepthFormat(), 2);
}

// A device that lost its objects has its render textures made again through the hook the textures
// library installed at start-up: one that had surfaces gets new ones, one without stays without.
TEST_F(RenderTextureTest, ADeviceThatLostItsObjectsGetsEveryCreatedRenderTextureAgain)
{
    ASSERT_NE(GetGfxDeviceTextureHooks().recreateAllRenderTextures, nullptr)
        << "the textures library installs the hooks at start-up";
    RenderTexture* created = Make(24, 12, 0);
    ASSERT_TRUE(created->Create());
    // Its size differs from the other texture's, so the device calls for the two can be told
    // apart.
    RenderTexture* unused = Make(8, 8, 0);
    // The texture is the target when the device is reloaded, so its surfaces go away while in use.
    // The last check of this test depends on it.
    RenderTexture::SetActive(created);
    // The new colour surfaces of the test's own sizes.
    const auto surfacesMade = [this](int width, int height)
    {
        int count = 0;
        for (const GfxCallRecord* call : m_Device.GetLog().Calls(93))
            if (call->arguments[1].integer == width && call->arguments[2].integer == height)
                ++count;
        return count;
    };
    // Drops the request made by Create above, which would otherwise be counted as one of the
    // reload.
    m_Device.GetLog().Clear();

    ReloadGraphicsResources(kGfxReloadRenderTextures);
    EXPECT_TRUE(created->IsCreated());
    EXPECT_EQ(surfacesMade(24, 12), 1) << "the created render texture is made again";
    // At least one and not exactly one, because other render textures may give up surfaces in the
    // same reload.
    EXPECT_GE(m_Device.GetLog().Count(95), 1) << "after its old surfaces went";
    EXPECT_EQ(surfacesMade(8, 8), 0);
    EXPECT_FALSE(unused->IsCreated());
    EXPECT_EQ(RenderTexture::GetActive(), nullptr) << "the back buffer is the target afterwards";
}

TEST(DefaultTexEnvTest, AParameterWithoutATextureBindsTheRegisteredDefaultOfItsDimension)
{
    Texture2D* white = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    ASSERT_NE(white, nullptr);
    // The id is simply assigned, so it can be recognised in the results without any image having
    // been uploaded.
    white->SetStoredTextureID(TextureHandle(321));
    // The builtin defaults of graphics start-up stand aside for the test's own.
    Texture* const engineDefault2D = Texture::GetDefaultTexture(kTexDim2D);
    Texture* const engineDefaultCube = Texture::GetDefaultTexture(kTexDimCube);
    Texture::SetDefaultTexture(kTexDim2D, white);
    Texture::SetDefaultTexture(kTexDimCube, nullptr);

    ASSERT_NE(GetGfxDeviceTextureHooks().getDefaultTexEnv, nullptr)
        << "the textures library installs the hooks at start-up";
    // A dimension to ask for, the texture id expected back, and the dimension that goes with it.
    struct Case
    {
        int dimension;
        uint32_t texture;
        int boundDimension;
    };
    // A request for any dimension falls back to the 2D default and reports 2D. A cube has no
    // default here, and 99 is no known dimension, so both get an empty handle while keeping the
    // dimension they asked for.
    for (const Case& c : {Case{kTexDim2D, 321, kTexDim2D}, Case{kTexDimAny, 321, kTexDim2D},
                          Case{kTexDimCube, 0, kTexDimCube}, Case{99, 0, 99}})
    {
        // The hook returns an untyped pointer, so the caller has to know the real type.
        const ShaderPropertyTexture* env =
            static_cast<const ShaderPropertyTexture*>(GetGfxDeviceTextureHooks().getDefaultTexEnv(c.dimension));
        ASSERT_NE(env, nullptr);
        EXPECT_EQ(env->texture, TextureHandle(c.texture)) << c.dimension;
        EXPECT_EQ(env->dimension, c.boundDimension) << c.dimension;
        // The second hook returns the bare handle and has to agree with the first one for every
        // dimension.
        EXPECT_EQ(GetGfxDeviceTextureHooks().getDefaultTextureForDimension(c.dimension), TextureHandle(c.texture))
            << c.dimension;
    }

    // A destroyed default reads as none.
    Object::Delete(white);
    // The deleted texture is still the one registered for 2D at this point, and the lookup has to
    // notice that it is gone. That is why the engine's defaults are put back after this check.
    EXPECT_EQ(GetDefaultTexEnv(kTexDim2D)->texture, TextureHandle());
    Texture::SetDefaultTexture(kTexDim2D, engineDefault2D);
    Texture::SetDefaultTexture(kTexDimCube, engineDefaultCube);
}
} // namespace
