/*
 * Checks a global pool of temporary render textures on a recording test device: equal requests get
 * a freed texture back, free ones age out, and wrong releases are logged. The fixture installs the
 * device, then creates the pool; tests take textures with the Acquire calls and return them with
 * Release. Reuse shows as pointer equality, lifetime as counts or lookups by instance ID, and
 * hints to the device as records in its call log. Pool, colour space and camera record are global,
 * so what a test changes must be put back before the next one runs.
 */
#include "Runtime/Textures/TempRenderTexturePool.h"

#include "Runtime/Core/Math/ColorUtility.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/StereoRenderTexture.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"

#include <gtest/gtest.h>

namespace
{
// A camera rendering to 1280 x 720, for sizes relative to it.
RenderingCameraRecord FakeCamera()
{
    RenderingCameraRecord record;
    // 0x10 is only a non-null marker, not a real camera, so nothing may dereference this pointer
    // while the record is set.
    record.camera = reinterpret_cast<const Camera*>(uintptr_t(0x10));
    record.targetWidth = 1280;
    record.targetHeight = 720;
    return record;
}

class TempRenderTexturePoolTest : public ::testing::Test
{
protected:
    TempRenderTexturePoolTest()
    {
        SetGfxDevice(&m_Device);
        CreateTempRenderTexturePool();
    }
    ~TempRenderTexturePoolTest() override
    {
        // Order matters: no texture of the pool may stay active once DestroyAll runs, and the
        // textures go while their device is still installed. Tests may end with textures still
        // handed out, since the cleanup is here.
        RenderTexture::SetActive(nullptr);
        Pool().DestroyAll();
        DestroyTempRenderTexturePool();
        ClearRenderingCameraRecord();
        SetGfxDevice(nullptr);
    }
    // Looked up at each call because some tests destroy and recreate the pool; a stored reference
    // would dangle.
    TempRenderTexturePool& Pool() { return *GetTempRenderTexturePool(); }

    RenderTextureTestCaps m_Caps;
    RenderTextureTestDevice m_Device;
};

TEST_F(TempRenderTexturePoolTest, AReleasedTextureServesTheNextEqualRequest)
{
    RenderTexture* first = Pool().AcquireSimple(256, 256, 2, 0);
    ASSERT_NE(first, nullptr);
    EXPECT_STREQ(first->GetName(), "TempBuffer 1 256x256");
    EXPECT_EQ(first->GetHideFlags(), 61u);
    EXPECT_TRUE(first->IsCreated()) << "made at once unless asked on demand";
    Pool().Release(first);
    EXPECT_EQ(Pool().AcquireSimple(256, 256, 2, 0), first);
    EXPECT_EQ(Pool().GetCreatedCount(), 1);

    // On demand: no surfaces until first use.
    RenderTexture* lazy = Pool().AcquireSimple(64, 64, 0, 0, kTempRequestOnDemand);
    ASSERT_NE(lazy, nullptr);
    EXPECT_FALSE(lazy->IsCreated());
}

// Each hand-out's stamp follows the texture's previous one, so its next user can tell whether
// anybody had it in between; a new pool's textures never repeat an old pool's stamps.
TEST_F(TempRenderTexturePoolTest, EachHandOutIsStampedWithTheStampOfTheOneBefore)
{
    RenderTexture* map = Pool().AcquireSimple(128, 128, 1, 0);
    ASSERT_NE(map, nullptr);
    // The outputs start at values the checks below would reject, so a call that left them
    // untouched would fail the test.
    uint64_t first = 0, previous = 1;
    Pool().GetHandOutStamps(*map, first, previous);
    EXPECT_NE(0u, first);
    EXPECT_EQ(0u, previous) << "a new texture has no hand-out before";
    Pool().Release(map);
    uint64_t current = 1;
    Pool().GetHandOutStamps(*map, current, previous);
    EXPECT_EQ(0u, current) << "a free texture has no stamp";

    // The same texture must come back, or the stamps compared below would belong to two different
    // histories.
    ASSERT_EQ(map, Pool().AcquireSimple(128, 128, 1, 0));
    uint64_t second = 0;
    Pool().GetHandOutStamps(*map, second, previous);
    EXPECT_EQ(first, previous);
    EXPECT_GT(second, first);

    // After this, map is gone and may not be used again. The new pool's first stamp still has to
    // exceed second, so numbering goes on across pools and a stamp remembered from the old pool
    // can't match a new texture.
    Pool().DestroyAll();
    DestroyTempRenderTexturePool();
    CreateTempRenderTexturePool();
    RenderTexture* fresh = Pool().AcquireSimple(128, 128, 1, 0);
    ASSERT_NE(fresh, nullptr);
    uint64_t renewed = 0;
    Pool().GetHandOutStamps(*fresh, renewed, previous);
    EXPECT_GT(renewed, second);
}

TEST_F(TempRenderTexturePoolTest, ReuseComparesTheDescriptionWithoutShadowModeOrMipGeneration)
{
    SetActiveColorSpace(kLinearColorSpace);
    // The default HDR format never reads or writes sRGB; format 0 must not be it here.
    m_Device.SetAnswer<int>(189, 2);
    RenderTextureDesc base;
    base.width = 32;
    base.height = 32;
    base.depthFormat = 0;
    struct Case
    {
        const char* what;
        void (*change)(RenderTextureDesc&);
        bool reuses;
    };
    const Case cases[] = {
        {"same", [](RenderTextureDesc&) {}, true},
        {"shadow sampling mode", [](RenderTextureDesc& d) { d.shadowSamplingMode = 0; }, true},
        {"automatic mips", [](RenderTextureDesc& d) { d.flags &= ~RenderTexture::kFlagGenerateMips; }, true},
        {"sRGB", [](RenderTextureDesc& d) { d.flags |= RenderTexture::kFlagSRGB; }, false},
        {"width", [](RenderTextureDesc& d) { d.width = 16; }, false},
        {"depth format", [](RenderTextureDesc& d) { d.depthFormat = 1; }, false},
        {"samples", [](RenderTextureDesc& d) { d.antiAliasing = 2; }, false},
        {"random write", [](RenderTextureDesc& d) { d.flags |= RenderTexture::kFlagRandomWrite; }, false},
    };
    for (const Case& c : cases)
    {
        RenderTexture* first = Pool().AcquireDesc(base);
        ASSERT_NE(first, nullptr) << c.what;
        Pool().Release(first);
        RenderTextureDesc other = base;
        c.change(other);
        RenderTexture* second = Pool().AcquireDesc(other);
        EXPECT_EQ(second == first, c.reuses) << c.what;
        Pool().Release(second);
        // An empty pool for the next case leaves first as the only free texture its second request
        // could match.
        Pool().DestroyAll();
    }
    SetActiveColorSpace(kUninitializedColorSpace);
}

TEST_F(TempRenderTexturePoolTest, SizesAreRelativeToTheCurrentCameraAndCubesMustBeSquare)
{
    // Without a camera a relative size cannot be met.
    EXPECT_EQ(Pool().AcquireSimple(-2, -2, 0, 0), nullptr);
    SetRenderingCameraRecord(FakeCamera());
    struct Case
    {
        int width, height;
        int expectedWidth, expectedHeight;
    };
    // A negative size divides the camera's: -2 gives 1280 / 2 = 640 by 720 / 2 = 360, and -3 gives
    // 1280 / 3, cut to 426. As soon as one side is zero or negative, a positive value on the other
    // is ignored and the camera's full size is used there, which is why 256 x 0 becomes 1280 x 720
    // and -3 x 100 becomes 426 x 720.
    for (const Case& c : {Case{-2, -2, 640, 360}, Case{256, 0, 1280, 720}, Case{-3, 100, 426, 720}})
    {
        RenderTexture* texture = Pool().AcquireSimple(c.width, c.height, 0, 0, kTempRequestOnDemand);
        ASSERT_NE(texture, nullptr) << c.width << "x" << c.height;
        EXPECT_EQ(texture->GetDataWidth(), c.expectedWidth) << c.width << "x" << c.height;
        EXPECT_EQ(texture->GetDataHeight(), c.expectedHeight) << c.width << "x" << c.height;
    }
    // Being square isn't enough: 100 x 100 is refused while 128, a power of two, works. 0 x 0
    // turns into the camera's 1280 x 720, which isn't square.
    EXPECT_EQ(Pool().AcquireSimple(100, 100, 0, 0, kTempRequestCube), nullptr);
    EXPECT_EQ(Pool().AcquireSimple(0, 0, 0, 0, kTempRequestCube), nullptr);
    RenderTexture* cube = Pool().AcquireSimple(128, 128, 0, 0, kTempRequestCube);
    ASSERT_NE(cube, nullptr);
    EXPECT_EQ(cube->GetDimension(), kTexDimCube);
    EXPECT_EQ(Pool().AcquireSimple(8, 8, 0, 0, 0, 1, 0), nullptr) << "no samples";
}

TEST_F(TempRenderTexturePoolTest, FreeTexturesAgeOutAfterFifteenSteps)
{
    RenderTexture* texture = Pool().AcquireSimple(16, 16, 0, 0);
    // The ID is kept because the pointer dangles once the pool destroys the texture; looking up
    // the ID then gives null.
    const int32_t id = texture->GetInstanceID();
    Pool().Release(texture);
    for (int step = 1; step <= 15; ++step)
        Pool().ReleaseUnused(15);
    EXPECT_NE(Object::IDToPointer(id), nullptr) << "still reusable at step 15";
    EXPECT_EQ(Pool().GetFreeCount(), 1);
    // The limit is inclusive: an age of 15 still passes a maximum of 15, and this further step
    // makes it 16.
    Pool().ReleaseUnused(15);
    EXPECT_EQ(Object::IDToPointer(id), nullptr) << "destroyed at step 16";
    EXPECT_EQ(Pool().GetFreeCount(), 0);

    // In-use textures never age; maximum age 0 destroys every free one.
    RenderTexture* held = Pool().AcquireSimple(16, 16, 0, 0);
    RenderTexture* freed = Pool().AcquireSimple(16, 16, 0, 0);
    const int32_t freedID = freed->GetInstanceID();
    Pool().Release(freed);
    for (int step = 0; step < 20; ++step)
        ReleaseUnusedTempRenderTextures();
    EXPECT_EQ(Object::IDToPointer(freedID), nullptr);
    EXPECT_EQ(Pool().GetInUseCount(), 1);
    Pool().Release(held);
    Pool().ReleaseUnused(0);
    EXPECT_EQ(Pool().GetFreeCount(), 0);
}

TEST_F(TempRenderTexturePoolTest, ReleasingWhatThePoolDidNotHandOutIsLogged)
{
    RenderTexture* stranger = Object::Produce<RenderTexture>();
    RenderTexture* pooled = Pool().AcquireSimple(8, 8, 0, 0);
    Pool().Release(pooled);
    ConsoleCapture console;
    Pool().Release(nullptr);
    EXPECT_EQ(console.Text(), "");
    Pool().Release(stranger);
    EXPECT_TRUE(console.Contains("Attempting to release RenderTexture that were not gotten as a temp buffer"));
    // Both wrong releases log the same text, so the first must be cleared before the second can be
    // checked.
    console.Clear();
    Pool().Release(pooled);
    EXPECT_TRUE(console.Contains("Attempting to release RenderTexture that were not gotten as a temp buffer"))
        << "released twice";
    EXPECT_EQ(Pool().GetFreeCount(), 1);
    Object::Delete(stranger);

    // A description on a created texture is refused.
    RenderTexture* created = Pool().AcquireSimple(8, 8, 0, 0);
    RenderTextureDesc desc;
    EXPECT_FALSE(created->SetRenderTextureDesc(desc));
    EXPECT_TRUE(console.Contains("Setting render texture desc of already created render texture is not supported!"));
    EXPECT_EQ(created->GetDataWidth(), 8);
}

TEST_F(TempRenderTexturePoolTest, TheDeviceIsToldWhenAPooledTexturesContentsStartAndStopMattering)
{
    enum
    {
        kReleaseColor = 116,
        kReleaseDepth = 117,
        kAcquireColor = 118,
        kAcquireDepth = 119,
    };
    // Collects the first argument of each recorded call in order, so the comparisons below check
    // both which surfaces were hinted and their sequence: colour first, then resolved colour.
    const auto surfacesHinted = [&](int slot)
    {
        std::vector<const void*> surfaces;
        for (const GfxCallRecord* call : m_Device.GetLog().Calls(slot))
            surfaces.push_back(call->arguments[0].pointer);
        return surfaces;
    };
    typedef std::vector<const void*> Surfaces;
    // Multisampled and not sampled directly, so that it has a resolved colour surface too.
    m_Caps->renderTextureSampleCounts[0] = m_Caps->depthSampleCounts[2] = 1u << 4;
    m_Caps->samplesMultisampledTextures = false;
    // The indices 0 and 2 in the capabilities above match the format and depth format asked for
    // here, and bit 4 of the mask permits the 4 samples of the last argument.
    RenderTexture* texture = Pool().AcquireSimple(32, 32, 2, 0, 0, 1, 4);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(texture->GetResolvedColorSurface(), nullptr);
    EXPECT_EQ(surfacesHinted(kAcquireColor),
              (Surfaces{texture->GetColorSurface(), texture->GetResolvedColorSurface()}));
    EXPECT_EQ(surfacesHinted(kAcquireDepth), (Surfaces{texture->GetDepthSurface()}));
    // Refers to a record inside the log, so it is valid only until the log is cleared below.
    const GfxCallRecord& color = *m_Device.GetLog().Calls(kAcquireColor)[0];
    EXPECT_EQ(color.arguments[1].integer, 0);
    EXPECT_EQ(color.arguments[2].integer, 1);
    EXPECT_EQ(color.arguments[3].integer, 0);
    EXPECT_EQ(color.arguments[4].floatValue, 1.0);

    // After this the log holds only the release's hints. The surfaces can still be asked for
    // afterwards because a released texture stays alive in the pool.
    m_Device.GetLog().Clear();
    Pool().Release(texture);
    EXPECT_EQ(surfacesHinted(kReleaseColor),
              (Surfaces{texture->GetColorSurface(), texture->GetResolvedColorSurface()}));
    EXPECT_EQ(surfacesHinted(kReleaseDepth), (Surfaces{texture->GetDepthSurface()}));
    EXPECT_EQ(m_Device.GetLog().Calls(kReleaseColor)[0]->arguments[1].integer, 0);

    // Reused, it is hinted again; a texture made on demand has no surfaces to hint.
    m_Device.GetLog().Clear();
    EXPECT_EQ(Pool().AcquireSimple(32, 32, 2, 0, 0, 1, 4), texture);
    EXPECT_EQ(surfacesHinted(kAcquireColor).size(), 2u);
    m_Device.GetLog().Clear();
    RenderTexture* lazy = Pool().AcquireSimple(16, 16, 0, 0, kTempRequestOnDemand);
    Pool().Release(lazy);
    for (int slot : {kReleaseColor, kReleaseDepth, kAcquireColor, kAcquireDepth})
        EXPECT_EQ(m_Device.GetLog().Count(slot), 0) << slot;
}

TEST_F(TempRenderTexturePoolTest, AStereoPairTakesOneTextureOrOnePerEyeFromThePoolAndGivesThemBack)
{
    RenderTextureDesc desc;
    desc.width = desc.height = 32;
    struct Case
    {
        int eyeUsage;
        int textures;
    };
    // Only eye usage 1 takes a separate texture for each eye; with 0 and 2 both eyes return the
    // same pointer.
    for (const Case c : {Case{0, 1}, Case{1, 2}, Case{2, 1}})
    {
        desc.eyeUsage = c.eyeUsage;
        ConsoleCapture console;
        {
            StereoRenderTexture stereo;
            EXPECT_TRUE(stereo.IsNull());
            stereo.Allocate(desc);
            ASSERT_FALSE(stereo.IsNull()) << c.eyeUsage;
            RenderTexture* left = stereo.GetEye(0);
            RenderTexture* right = stereo.GetEye(1);
            EXPECT_EQ(Pool().GetInUseCount(), c.textures) << c.eyeUsage;
            EXPECT_EQ(left != right, c.textures == 2) << c.eyeUsage;
            EXPECT_EQ(right->GetEyeUsage(), c.eyeUsage);

            // A second allocation keeps the first pair.
            stereo.Allocate(desc);
            EXPECT_EQ(console.Count("StereoRenderTexture already allocated."), 1);
            EXPECT_EQ(stereo.GetEye(0), left);
            EXPECT_EQ(stereo.GetEye(1), right);
            EXPECT_EQ(Pool().GetInUseCount(), c.textures);

            stereo.Release();
            EXPECT_TRUE(stereo.IsNull());
            EXPECT_EQ(Pool().GetFreeCount(), c.textures) << "back in the pool";
            stereo.Release();
            EXPECT_EQ(console.Count("Can't release a temp StereoRenderTexture that is not allocated."), 1);

            // Going out of scope gives back what is still allocated.
            stereo.Allocate(desc);
            EXPECT_EQ(stereo.GetEye(0), left) << "the pool hands the same textures out again";
        }
        EXPECT_EQ(Pool().GetInUseCount(), 0) << c.eyeUsage;
        // A pair sharing one texture has to release it once; a release for each eye would log this
        // text.
        EXPECT_EQ(console.Count("Attempting to release"), 0);
        Pool().DestroyAll();
    }

    // Without a pool nothing is made, and releasing the empty pair is quiet.
    DestroyTempRenderTexturePool();
    ConsoleCapture console;
    {
        StereoRenderTexture stereo;
        stereo.Allocate(desc);
        // Allocated and null are separate states: Allocate has run but got no texture. The pair
        // then goes out of scope without the complaint about releasing an unallocated one.
        EXPECT_TRUE(stereo.IsAllocated());
        EXPECT_TRUE(stereo.IsNull());
        EXPECT_EQ(stereo.GetEye(1), nullptr);
    }
    EXPECT_EQ(console.Text(), "");
    // The fixture's destructor dereferences the pool, so one has to exist again.
    CreateTempRenderTexturePool();
}
} // namespace
