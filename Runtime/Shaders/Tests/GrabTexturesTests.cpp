#include "Runtime/Shaders/GrabTextures.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"

#include <gtest/gtest.h>

namespace
{
// A camera being rendered, as the grab reads it from the record; pixel rectangle -4, 2, 30 x 20.
RenderingCameraRecord GrabTestCamera()
{
    RenderingCameraRecord record;
    record.camera = reinterpret_cast<const Camera*>(uintptr_t(0x40));
    record.rendering = true;
    record.pixelRect = Rectf(-4.0f, 2.0f, 30.0f, 20.0f);
    return record;
}

class GrabTexturesTest : public ::testing::Test
{
protected:
    GrabTexturesTest() : m_State(kMemShader)
    {
        // Other tests here restart the name registry; take the name's id as start-up does.
        InitializeGrabTextures();
        SetGfxDevice(&m_Device);
        CreateTempRenderTexturePool();
        CreateGlobalShaderPassState();
        m_Named = FastPropertyName::FromName("_GrabTestNamed");
    }
    ~GrabTexturesTest() override
    {
        ReleaseGrabTextures();
        RenderTexture::SetActive(nullptr);
        GetTempRenderTexturePool()->DestroyAll();
        DestroyTempRenderTexturePool();
        DestroyGlobalShaderPassState();
        ClearRenderingCameraRecord();
        SetGfxDevice(nullptr);
    }

    std::vector<const GfxCallRecord*> Grabs() { return m_Device.GetLog().Calls(168); }
    static RectInt GrabbedRect(const GfxCallRecord& grab)
    {
        return RectInt{int32_t(grab.arguments[2].integer), int32_t(grab.arguments[3].integer),
                       int32_t(grab.arguments[4].integer), int32_t(grab.arguments[5].integer)};
    }
    TextureHandle PublishedIn(const ShaderPropertySheet& sheet, int32_t name)
    {
        const ShaderPropertyTexture* entry = sheet.GetTextureValue(name);
        return entry != nullptr ? entry->texture : TextureHandle();
    }

    RenderTextureTestCaps m_Caps;
    RenderTextureTestDevice m_Device;
    ShaderPassState m_State;
    int32_t m_Named = -1;
};

TEST_F(GrabTexturesTest, TwoDefaultGrabsGrabTwiceAndTwoOfOneNameGrabOnce)
{
    ApplyGrabNow(-1, m_State);
    ApplyGrabNow(-1, m_State);
    ASSERT_EQ(Grabs().size(), 2u);
    // Without a camera the whole back buffer is grabbed.
    EXPECT_EQ(GrabbedRect(*Grabs()[0]), (RectInt{0, 0, 64, 32}));
    // The default texture went back to the pool in between and came out again.
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    EXPECT_EQ(pool.GetCreatedCount(), 1);
    EXPECT_EQ(pool.GetInUseCount(), 1);
    const int32_t grabName = GetGrabTextureNameID();
    EXPECT_EQ(grabName, FastPropertyName::FromName("_GrabTexture"));
    EXPECT_TRUE(PublishedIn(m_State.GetProperties(), grabName).IsValid());

    ApplyGrabNow(m_Named, m_State);
    ApplyGrabNow(m_Named, m_State);
    EXPECT_EQ(Grabs().size(), 3u);
    EXPECT_EQ(pool.GetInUseCount(), 2);
    EXPECT_TRUE(PublishedIn(m_State.GetProperties(), m_Named).IsValid());
    EXPECT_NE(PublishedIn(m_State.GetProperties(), m_Named), PublishedIn(m_State.GetProperties(), grabName));
}

TEST_F(GrabTexturesTest, ALoopGrabsTheDefaultAtEveryPassAndANamedTextureAtItsFirst)
{
    GrabTextureRecordMap map(kMemShader);
    ASSERT_TRUE(GrabTexturesForLoop(map, -1));
    ASSERT_TRUE(GrabTexturesForLoop(map, m_Named));
    EXPECT_TRUE(GrabTexturesForLoop(map, -1));
    EXPECT_EQ(map.GetCount(), 2);
    EXPECT_TRUE(Grabs().empty()) << "preparing grabs nothing";
    const int32_t grabName = GetGrabTextureNameID();
    const GrabTextureRecord* record = map.Find(grabName);
    ASSERT_NE(record, nullptr);
    EXPECT_EQ(record->flags, GrabTextureRecord::kDefaultName);
    EXPECT_EQ(map.Find(m_Named)->flags, 0);
    // The prepared textures are published in the global pass state.
    ShaderPropertySheet& global = GetGlobalShaderPassState()->GetProperties();
    EXPECT_EQ(PublishedIn(global, grabName), PublishedIn(*record->properties, grabName));
    EXPECT_TRUE(PublishedIn(global, m_Named).IsValid());

    const uint32_t switchesBefore = m_Device.GetFrameStats().m_Draw.renderTargetSwitches;
    for (int pass = 0; pass < 2; ++pass)
    {
        ApplyGrabFromLoop(-1, m_State, map);
        ApplyGrabFromLoop(m_Named, m_State, map);
    }
    ApplyGrabFromLoop(FastPropertyName::FromName("_GrabTestNoRecord"), m_State, map);
    std::vector<const GfxCallRecord*> grabs = Grabs();
    ASSERT_EQ(grabs.size(), 3u);
    EXPECT_EQ(grabs[0]->arguments[0].pointer, record->colorSurface);
    EXPECT_EQ(GrabbedRect(*grabs[0]), (RectInt{0, 0, 64, 32}));
    EXPECT_EQ(m_Device.GetFrameStats().m_Draw.renderTargetSwitches, switchesBefore + 3);
    EXPECT_EQ(map.Find(m_Named)->flags, GrabTextureRecord::kGrabbed);
    EXPECT_EQ(PublishedIn(m_State.GetProperties(), m_Named), PublishedIn(global, m_Named));
}

TEST_F(GrabTexturesTest, ReleaseReturnsTheTexturesToThePoolAndForgetDropsThem)
{
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    ApplyGrabNow(-1, m_State);
    ApplyGrabNow(m_Named, m_State);
    EXPECT_EQ(pool.GetInUseCount(), 2);
    ReleaseGrabTextures();
    EXPECT_EQ(pool.GetInUseCount(), 0);
    EXPECT_EQ(pool.GetFreeCount(), 2);
    // The next camera's grabs take them out again; the named one is grabbed anew.
    ApplyGrabNow(m_Named, m_State);
    EXPECT_EQ(pool.GetCreatedCount(), 2);
    EXPECT_EQ(Grabs().size(), 3u);

    ForgetGrabTextures();
    EXPECT_EQ(pool.GetInUseCount(), 1) << "forgotten, not released";
    ApplyGrabNow(m_Named, m_State);
    EXPECT_EQ(Grabs().size(), 4u) << "a forgotten named texture is not reused";
    EXPECT_EQ(pool.GetInUseCount(), 2);
    ReleaseGrabTextures();
    EXPECT_EQ(pool.GetInUseCount(), 1);
}

TEST_F(GrabTexturesTest, TheGrabRectangleFollowsTheActiveTextureAndTheCamera)
{
    RenderingCameraRecord camera = GrabTestCamera();
    SetRenderingCameraRecord(camera);

    // A camera without an active render texture: its pixel rectangle; in a loop the record's
    // rectangle is clipped to the texture.
    bool reused = true;
    RenderTexture* texture = GetGrabTexture(m_Named, false, true, reused);
    ASSERT_NE(texture, nullptr);
    EXPECT_FALSE(reused);
    EXPECT_EQ(texture->GetDataWidth(), 30);
    EXPECT_EQ(texture->GetDataHeight(), 20);
    EXPECT_STREQ(texture->GetName(), "GrabPass Temp");
    EXPECT_EQ(texture->GetFilterMode(), 1);
    // The copy from the target keeps to the texture: the part left of the target is cut off.
    EXPECT_EQ(GrabbedRect(*Grabs().back()), (RectInt{0, 2, 26, 20}));
    EXPECT_EQ(GetGrabTexture(m_Named, false, true, reused), texture);
    EXPECT_TRUE(reused);
    EXPECT_EQ(Grabs().size(), 1u);

    GrabTextureRecordMap map(kMemShader);
    ASSERT_TRUE(GrabTexturesForLoop(map, m_Named));
    const GrabTextureRecord* record = map.Find(m_Named);
    EXPECT_EQ(record->flags, GrabTextureRecord::kGrabbed) << "reused: already grabbed";
    const int32_t clipped[4] = {0, 2, 26, 20};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(record->rect[i], clipped[i]) << i;
    // A rectangle wholly left of the target grabs nothing rather than a negative width.
    camera.pixelRect = Rectf(-40.0f, 0.0f, 30.0f, 20.0f);
    SetRenderingCameraRecord(camera);
    const int32_t outside = FastPropertyName::FromName("_GrabTestOutside");
    ASSERT_TRUE(GrabTexturesForLoop(map, outside));
    EXPECT_EQ(map.Find(outside)->rect[2], 0);
    ReleaseGrabTextures();

    // An active render texture is grabbed whole, half of it for single-pass stereo.
    RenderTexture* target = GetTempRenderTexturePool()->AcquireSimple(101, 40, 0, 0);
    ASSERT_TRUE(RenderTexture::SetActive(target));
    struct Case
    {
        bool camera;
        int stereo;
        int width;
    };
    for (const Case& c : {Case{false, 0, 101}, Case{true, 0, 101}, Case{true, 1, 51}})
    {
        camera.stereoMode = c.stereo;
        if (c.camera)
            SetRenderingCameraRecord(camera);
        else
            ClearRenderingCameraRecord();
        RenderTexture* grab = GetGrabTexture(GetGrabTextureNameID(), true, true, reused);
        ASSERT_NE(grab, nullptr);
        EXPECT_EQ(GrabbedRect(*Grabs().back()), (RectInt{0, 0, c.width, 40})) << c.stereo;
        EXPECT_EQ(grab->GetDataWidth(), c.width);
    }
}

// A camera drawing into a texture of its own records the whole texture in a loop's grab, and
// every grab texture takes the camera's colour format.
TEST_F(GrabTexturesTest, ALoopGrabForACameraWithItsOwnTargetRecordsThatTargetInTheCamerasFormat)
{
    RenderingCameraRecord camera = GrabTestCamera();
    camera.pixelRect = Rectf(10.0f, 0.0f, 20.0f, 10.0f);
    camera.hasTargetTexture = true;
    camera.targetTextureWidth = 16;
    camera.targetTextureHeight = 12;
    camera.colorFormat = kRTFormatARGBHalf;
    SetRenderingCameraRecord(camera);
    GrabTextureRecordMap map(kMemShader);
    ASSERT_TRUE(GrabTexturesForLoop(map, -1));
    const GrabTextureRecord* record = map.Find(GetGrabTextureNameID());
    ASSERT_NE(record, nullptr);
    // The texture has the pixel rectangle's size, the record the target's clipped to it.
    const int32_t expected[4] = {0, 0, 16, 10};
    for (int i = 0; i < 4; ++i)
        EXPECT_EQ(record->rect[i], expected[i]) << i;
    bool reused = false;
    RenderTexture* texture = GetGrabTexture(GetGrabTextureNameID(), true, false, reused);
    ASSERT_NE(texture, nullptr);
    EXPECT_EQ(texture->GetDataWidth(), 20);
    EXPECT_EQ(texture->GetColorFormat(), kRTFormatARGBHalf);
}

TEST_F(GrabTexturesTest, WithoutAPoolAGrabIsLoggedAndPublishesNothing)
{
    DestroyTempRenderTexturePool();
    {
        ConsoleCapture console;
        ApplyGrabNow(-1, m_State);
        GrabTextureRecordMap map(kMemShader);
        EXPECT_FALSE(GrabTexturesForLoop(map, m_Named));
        EXPECT_EQ(map.GetCount(), 0);
        EXPECT_TRUE(console.Contains("pool of temporary render textures"));
    }
    EXPECT_TRUE(Grabs().empty());
    EXPECT_EQ(m_State.GetProperties().GetTextureValue(GetGrabTextureNameID()), nullptr);
    CreateTempRenderTexturePool();
}
} // namespace
