/*
 * Tests the collection of a directional light's shadow map into a screen-space mask: which filter
 * variant draws, which keywords are left on, when a mask comes back and how far the drawing is
 * scissored. The base fixture builds a shader whose sub-shaders differ in stencil reference, so
 * the reference recorded by the device names the variant drawn. A derived fixture adds a 64 x 64
 * screen, without which no mask can be made. Managers, caps, the texture pool and the screen hooks
 * are global, so fixtures and tests put back what they replace.
 */
#include "Runtime/Lighting/ScreenSpaceShadows.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GI/ShadowSplits.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/Lighting/Tests/RenderLoopTestScene.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/Testing/RuntimeShaderTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>

namespace
{
using namespace render_loop_test;

TEST(ScreenSpaceShadowVariants, TheFilterFollowsSoftnessAndTheProjection)
{
    // No filter name at all stands for a hard shadow with the ordinary projection; the fixture's
    // first sub-shader, which carries no tag, matches it.
    EXPECT_EQ(nullptr, ScreenSpaceShadowFilter(false, false));
    EXPECT_STREQ("HardShadow_FORCE_INV_PROJECTION_IN_PS", ScreenSpaceShadowFilter(false, true));
    EXPECT_STREQ("PCF_SOFT", ScreenSpaceShadowFilter(true, false));
    EXPECT_STREQ("PCF_SOFT_FORCE_INV_PROJECTION_IN_PS", ScreenSpaceShadowFilter(true, true));

    // The last row of a projection matrix: 0, 0, -1, 0 makes w follow the depth, while 0, 0, 0, 1
    // keeps w at 1 as an orthographic projection does.
    const float perspective[4] = {0, 0, -1, 0};
    const float affine[4] = {0, 0, 0, 1};
    EXPECT_FALSE(ScreenSpaceShadowsNeedInverseProjection(true, perspective)) << "an implicit projection never";
    EXPECT_TRUE(ScreenSpaceShadowsNeedInverseProjection(false, perspective)) << "a custom perspective";
    EXPECT_FALSE(ScreenSpaceShadowsNeedInverseProjection(false, affine)) << "a custom orthographic";
}

// Puts a manager in its table slot for the test and the previous one back afterwards.
class ManagerSlot
{
public:
    // The previous manager is read in the initialiser list, before the body overwrites the slot.
    // The manager passed in stays the caller's: it has to outlive this object and is not destroyed
    // here.
    ManagerSlot(int slot, GameManager* manager) : m_Slot(slot), m_Previous(GetManagerFromTableUnchecked(slot))
    {
        SetManagerInTable(slot, manager);
    }
    ~ManagerSlot() { SetManagerInTable(m_Slot, m_Previous); }

private:
    int m_Slot;
    GameManager* m_Previous;
};

// Holds what a collection needs: the tagged shader set in the graphics settings, one camera with
// an implicit projection and one meant for a custom one, a directional light, a texture pool, and
// a pass state whose keywords the tests read back.
class ScreenSpaceShadowsTest : public RenderLoopTestScene
{
protected:
    static constexpr int kIsRenderTargetSizeSupportedSlot = 123;

    void SetUp() override
    {
        RenderLoopTestScene::SetUp();
        m_Device.SetAnswer<bool>(kIsRenderTargetSizeSupportedSlot, true);
        // One sub-shader per filter, told apart by the stencil reference of its pass.
        SerializedShader form = material_test::TestShaderForm("Hidden/ScreenSpaceShadows");
        // The template's own sub-shaders go, so that the position in filters is also the position
        // in the shader.
        form.m_SubShaders.clear();
        const char* filters[] = {nullptr, "PCF_SOFT", "PCF_SOFT_FORCE_INV_PROJECTION_IN_PS",
                                 "HardShadow_FORCE_INV_PROJECTION_IN_PS"};
        for (int i = 0; i < 4; ++i)
        {
            SerializedSubShader subShader;
            SerializedPass pass = material_test::TestPass("Collect", nullptr);
            // The references run from 10 to 13 in the order of filters: 10 is the untagged
            // variant, 11 PCF_SOFT, 12 the soft one with the inverse projection and 13 the hard
            // one with it. The passRef column of the variant test relies on this order.
            pass.m_State.stencilRef.val = float(10 + i);
            subShader.m_Passes.push_back(pass);
            // A null filter leaves the tag out instead of giving it an empty value.
            if (filters[i] != nullptr)
                subShader.m_Tags.tags[runtime_shader_test::Tag("ShadowmapFilter")] =
                    runtime_shader_test::Tag(filters[i]);
            form.m_SubShaders.push_back(subShader);
        }
        m_Shader = Built(form);

        // A pool that already exists is shared and left alone; m_OwnPool makes TearDown destroy
        // just the one created here.
        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
        m_Settings = Track(Object::Produce<GraphicsSettings>());
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader = PPtr<Shader>(m_Shader);
        // Held by pointer so that TearDown chooses when the slot is given back, ahead of the base
        // fixture's own teardown.
        m_SettingsSlot = std::make_unique<ManagerSlot>(ManagerContext::kGraphicsSettings, m_Settings);

        m_CameraObject = CreateGameObject("Camera", {"Transform", "Camera"});
        m_CustomCameraObject = CreateGameObject("Custom Camera", {"Transform", "Camera"});
        m_Light = VIREL_NEW(SharedLightData, kMemTempJobAlloc)(kMemTempJobAlloc);
        m_Light->Reset();
        m_Light->m_Type = kLightDirectional;
    }
    void TearDown() override
    {
        CleanupScreenSpaceShadows();
        // The manager must let go of the current camera, which Collect may have set, before the
        // camera objects are destroyed below.
        if (CameraRenderManager* manager = GetCameraRenderManager())
            manager->SetCurrentCamera(nullptr);
        m_SettingsSlot.reset();
        DestroyObjectImmediate(m_CameraObject);
        DestroyObjectImmediate(m_CustomCameraObject);
        m_Light->Release();
        // No pool texture may still be the active target when the pool destroys its textures.
        RenderTexture::SetActive(nullptr);
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        RenderLoopTestScene::TearDown();
    }

    // The camera with the implicit projection, or with m_Custom the one with a custom one.
    Camera& GetCamera() { return *(m_Custom ? m_CustomCameraObject : m_CameraObject)->QueryComponent<Camera>(); }

    // The collection takes the map over and gives it back to the pool, so callers that pass one on
    // don't release it themselves.
    RenderTexture* AcquireMap() { return GetTempRenderTexturePool()->AcquireSimple(64, 64, 1, 0); }

    // Collects with a fresh map; answers the stencil reference of the pass drawn with, and the
    // mask through mask (given back to the pool here).
    int32_t Collect(int shadowType, int projectionMode, bool& madeMask)
    {
        // The mask is as large as the current camera's target.
        if (CameraRenderManager* manager = GetCameraRenderManager())
            manager->SetCurrentCamera(&GetCamera());
        // The map is handed to the call below and not touched again here, whereas the mask that
        // comes back is ours to release.
        RenderTexture* map = AcquireMap();
        RenderTexture* mask =
            CollectScreenSpaceShadows(GetCamera(), *m_Light, map, shadowType, projectionMode, m_PassState, 0);
        madeMask = mask != nullptr;
        if (mask != nullptr)
        {
            EXPECT_STREQ("Screenspace ShadowMap", mask->GetName());
            GetTempRenderTexturePool()->Release(mask);
        }
        RenderTexture::SetActive(nullptr);
        // Read after the draw, so it is the reference of the sub-shader just chosen, such as 11
        // for a soft light with the implicit projection.
        return LastStencilRef();
    }

    // Reads the pass state that the collections write to. It lives as long as the test, so
    // keywords carry over from one collection to the next.
    bool Keyword(const char* name) const { return m_PassState.GetKeywords().IsEnabled(GetShaderKeywordIndex(name)); }

    Shader* m_Shader = nullptr;
    GraphicsSettings* m_Settings = nullptr;
    std::unique_ptr<ManagerSlot> m_SettingsSlot;
    GameObject* m_CameraObject = nullptr;
    GameObject* m_CustomCameraObject = nullptr;
    bool m_Custom = false;
    bool m_OwnPool = false;
    SharedLightData* m_Light = nullptr;
    ShaderPassState m_PassState{kMemShader};
};

TEST_F(ScreenSpaceShadowsTest, ADisabledShaderWarnsOnceReleasesTheMapAndGivesNoMask)
{
    m_Settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Mode = 0;
    // Forgets the messages already logged once in this process, or an earlier test could have used
    // up the warning expected here.
    ClearLogMessageOnceSet();
    ConsoleCapture console;
    // Two rounds, because a single call could not show that the warning is not repeated.
    for (int i = 0; i < 2; ++i)
    {
        RenderTexture* map = AcquireMap();
        EXPECT_EQ(nullptr, CollectScreenSpaceShadows(GetCamera(), *m_Light, map, kShadowTypeHard,
                                                     kShadowProjectionCloseFit, m_PassState, 0));
        // The pool hands out the same texture again, which it could not do while the map was still
        // in use. It is released at once so that the next round starts from the same state.
        EXPECT_EQ(map, AcquireMap()) << "the map went back to the pool";
        GetTempRenderTexturePool()->Release(map);
    }
    const std::string text = console.Text();
    const std::string warning = "Screenspace cascaded shadow map support is disabled in graphics settings";
    const size_t first = text.find(warning);
    ASSERT_NE(std::string::npos, first) << text;
    // The search resumes just past the first match, so a hit would be a second warning.
    EXPECT_EQ(std::string::npos, text.find(warning, first + warning.size())) << "once: " << text;
    EXPECT_FALSE(Keyword("SHADOWS_SCREEN"));
}

TEST_F(ScreenSpaceShadowsTest, TheVariantAndTheKeywordsLeftFollowTheLightAndTheCamera)
{
    QualitySettings* quality = Track(Object::Produce<QualitySettings>());
    quality->Reset();
    BuildSettings* build = Track(Object::Produce<BuildSettings>());
    build->m_HasShadows = true;
    build->m_HasSoftShadows = true;
    ManagerSlot qualitySlot(ManagerContext::kQualitySettings, quality);
    ManagerSlot buildSlot(ManagerContext::kBuildSettings, build);
    GraphicsCaps& caps = GetGraphicsCaps();
    // Just these two caps are changed here, so they are saved one by one and written back after
    // the loop.
    const bool softFiltering = caps.hasSoftShadowFiltering;
    const bool rulesOut = caps.rulesOutSoftShadows;
    caps.hasSoftShadowFiltering = true;
    caps.rulesOutSoftShadows = false;

    Matrix4x4f customPerspective;
    customPerspective.MakePerspective(50.0f, 1.0f, 0.3f, 100.0f);
    // Setting a matrix makes this camera's projection explicit. Being a perspective, it then needs
    // the inverse projection, which leads to references 12 and 13 in the table.
    m_CustomCameraObject->QueryComponent<Camera>()->SetProjectionMatrix(customPerspective);
    struct Case
    {
        const char* name;
        int shadowType;
        int qualityShadows;
        bool customProjection;
        int projectionMode;
        int32_t passRef;
        bool soft;
        bool splitSpheres;
    };
    // The soft column follows the light's own type, and splitSpheres the projection mode: true for
    // stable fit, false for close fit. passRef also depends on the quality level and the camera. A
    // soft light at quality 2 with the custom camera asks for the soft filter with inverse
    // projection, the third entry of filters, hence 12.
    const Case cases[] = {
        {"hard", kShadowTypeHard, 2, false, kShadowProjectionCloseFit, 10, false, false},
        {"soft", kShadowTypeSoft, 2, false, kShadowProjectionStableFit, 11, true, true},
        // The quality level allows hard shadows only: the hard filter, but receivers still
        // draw as for a soft light.
        {"soft light, hard quality", kShadowTypeSoft, 1, false, kShadowProjectionCloseFit, 10, true, false},
        {"soft, custom projection", kShadowTypeSoft, 2, true, kShadowProjectionCloseFit, 12, true, false},
        {"hard, custom projection", kShadowTypeHard, 2, true, kShadowProjectionStableFit, 13, false, true},
    };
    for (const Case& c : cases)
    {
        quality->GetCurrentMutable().shadows = c.qualityShadows;
        quality->GetCurrentMutable().shadowDistance = 40.0f;
        m_Custom = c.customProjection;
        // Switched on by hand, so that finding it off below shows the collection cleared it. The
        // other keywords are left from the previous row: the last, hard row follows a soft one and
        // so also checks that SHADOWS_SOFT is turned off.
        m_PassState.GetKeywords().Enable(GetShaderKeywordIndex("SHADOWS_CUBE"));
        bool madeMask = false;
        EXPECT_EQ(c.passRef, Collect(c.shadowType, c.projectionMode, madeMask)) << c.name;
        // Without a screen the camera's target has no size and the pool no mask to give: the
        // quad still draws, into the back buffer, and no mask comes back.
        EXPECT_FALSE(madeMask) << c.name;
        EXPECT_TRUE(Keyword("SHADOWS_SCREEN")) << c.name;
        EXPECT_FALSE(Keyword("SHADOWS_DEPTH")) << c.name;
        EXPECT_FALSE(Keyword("SHADOWS_CUBE")) << c.name;
        EXPECT_EQ(c.soft, Keyword("SHADOWS_SOFT")) << c.name;
        EXPECT_EQ(c.splitSpheres, Keyword("SHADOWS_SPLIT_SPHERES")) << c.name;
    }
    caps.hasSoftShadowFiltering = softFiltering;
    caps.rulesOutSoftShadows = rulesOut;
}

// A square size gives the camera an aspect of 1, so the expected rectangles work out alike across
// and down.
bool SquareScreen(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

// A 64 x 64 screen for the camera and the mask while a test runs (the recording device makes no
// storage for the mask, which is not read here).
class ScreenSpaceShadowsOnScreenTest : public ScreenSpaceShadowsTest
{
protected:
    static constexpr int kClearSlot = 8;
    static constexpr int kSetScissorRectSlot = 52;
    static constexpr int kDisableScissorSlot = 53;
    static constexpr int kEndImmediateSlot = 165;

    void SetUp() override
    {
        // The base comes first because it creates the camera whose aspect is reset below, once the
        // hooks report the new screen.
        ScreenSpaceShadowsTest::SetUp();
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        // Static, because the hooks are passed by address and stay in use after SetUp returns.
        static const RenderTextureScreenHooks kTestScreen = {&SquareScreen};
        SetRenderTextureScreenHooks(&kTestScreen);
        // Looking down +z from the origin, 60 degrees vertically.
        GetCamera().ResetAspect();
    }
    void TearDown() override
    {
        // The real hooks return before the base fixture tears down.
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        ScreenSpaceShadowsTest::TearDown();
    }

    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
};

// The rectangle the receivers cover: the near face of a box 10 ahead spans +-1 / (9 tan 30)
// of the half screen, 32 +- 6.2 pixels; a pixel more on each side, clipped to the screen.
TEST_F(ScreenSpaceShadowsOnScreenTest, TheReceiversRectangleIsWhereTheirBoundsShowOnScreen)
{
    struct Case
    {
        const char* name;
        Vector3f min, max;
        bool covered;
        RectInt rect;
    };
    // For the first row 1 / (9 tan 30) is 0.192, or 6.16 of the 32 pixels in half the screen:
    // 25.84 to 38.16, rounded outwards to 25 and 39, and with the extra pixel 24 to 40, a width of
    // 16. In the second, 0.315 puts the left edge at 42.08, so it starts at 41, and the right edge
    // is cut at 64, leaving 23.
    const Case cases[] = {
        {"ahead", Vector3f(-1, -1, 9), Vector3f(1, 1, 11), true, RectInt{24, 24, 16, 16}},
        // The far face's left edge (2 / (11 tan 30) = 0.31) is the leftmost.
        {"right, past the edge", Vector3f(2, -1, 9), Vector3f(10, 1, 11), true, RectInt{41, 24, 23, 16}},
        {"all of the screen", Vector3f(-100, -100, 1), Vector3f(100, 100, 2), true, RectInt{0, 0, 64, 64}},
        {"behind the near plane", Vector3f(-1, -1, -1), Vector3f(1, 1, 5), false, RectInt{}},
        {"empty", Vector3f(1, 1, 9), Vector3f(-1, -1, 11), false, RectInt{}},
    };
    for (const Case& c : cases)
    {
        // Filled with values no row expects, so a field left unwritten fails the comparison.
        RectInt rect{-7, -7, -7, -7};
        EXPECT_EQ(c.covered, ScreenSpaceShadowReceiverRect(GetCamera(), MinMaxAABB(c.min, c.max), 64, 64, rect))
            << c.name;
        // Without coverage just the answer counts; what is left in the rectangle is not checked.
        if (!c.covered)
            continue;
        EXPECT_EQ(c.rect.x, rect.x) << c.name;
        EXPECT_EQ(c.rect.y, rect.y) << c.name;
        EXPECT_EQ(c.rect.width, rect.width) << c.name;
        EXPECT_EQ(c.rect.height, rect.height) << c.name;
    }
}

// The mask is cleared whole and collected inside the receivers' rectangle only, the scissor off
// again afterwards; receivers that fill the screen or reach behind the camera, and no bounds,
// collect it whole without a scissor.
TEST_F(ScreenSpaceShadowsOnScreenTest, TheCollectionIsScissoredToTheReceiversRectangle)
{
    struct Case
    {
        const char* name;
        bool withBounds;
        Vector3f min, max;
        bool scissored;
    };
    const Case cases[] = {
        {"ahead", true, Vector3f(-1, -1, 9), Vector3f(1, 1, 11), true},
        {"all of the screen", true, Vector3f(-100, -100, 1), Vector3f(100, 100, 2), false},
        {"behind the near plane", true, Vector3f(-1, -1, -1), Vector3f(1, 1, 5), false},
        {"no bounds", false, Vector3f(), Vector3f(), false},
    };
    for (const Case& c : cases)
    {
        if (CameraRenderManager* manager = GetCameraRenderManager())
            manager->SetCurrentCamera(&GetCamera());
        // Emptied for each row, so that the counts and positions below belong to this collection
        // alone.
        m_Device.GetLog().Clear();
        const MinMaxAABB bounds(c.min, c.max);
        // The "no bounds" row passes null instead of an empty box.
        RenderTexture* mask =
            CollectScreenSpaceShadows(GetCamera(), *m_Light, AcquireMap(), kShadowTypeHard, kShadowProjectionCloseFit,
                                      m_PassState, 0, c.withBounds ? &bounds : nullptr);
        ASSERT_NE(nullptr, mask) << c.name;
        EXPECT_EQ(64, mask->GetWidth()) << c.name;
        // Given back before the log is examined, so an assertion that ends the test there does not
        // leave the mask in use.
        GetTempRenderTexturePool()->Release(mask);
        RenderTexture::SetActive(nullptr);

        const std::vector<int> slots = m_Device.GetLog().Slots();
        // The position of a slot's first call in the order the device received them; a slot that
        // was not called gives the length of the list.
        const auto at = [&](int slot) { return std::find(slots.begin(), slots.end(), slot) - slots.begin(); };
        const std::vector<const GfxCallRecord*> scissors = m_Device.GetLog().Calls(kSetScissorRectSlot);
        // The quad has to be in the log before positions are compared with it, since a missing one
        // would count as later than every recorded call.
        ASSERT_NE(slots.end(), std::find(slots.begin(), slots.end(), kEndImmediateSlot)) << c.name;
        if (!c.scissored)
        {
            EXPECT_TRUE(scissors.empty()) << c.name;
            EXPECT_EQ(0, m_Device.GetLog().Count(kDisableScissorSlot)) << c.name;
            continue;
        }
        ASSERT_EQ(1u, scissors.size()) << c.name;
        RectInt rect{};
        // The recorded argument is raw bytes, so its size is checked before it is copied over a
        // RectInt.
        ASSERT_EQ(sizeof(rect), scissors[0]->arguments[0].bytes.size()) << c.name;
        std::memcpy(&rect, scissors[0]->arguments[0].bytes.data(), sizeof(rect));
        // The "ahead" row is the one that gets here, with the same box and so the same 24 and 16
        // as in the rectangle test.
        EXPECT_EQ(24, rect.x) << c.name;
        EXPECT_EQ(16, rect.width) << c.name;
        // A scissor set before the clear could confine it to the rectangle and leave old contents
        // in the rest of the mask.
        EXPECT_LT(at(kClearSlot), at(kSetScissorRectSlot)) << c.name << ": the whole mask cleared";
        EXPECT_LT(at(kSetScissorRectSlot), at(kEndImmediateSlot)) << c.name << ": before the quad";
        EXPECT_GT(at(kDisableScissorSlot), at(kEndImmediateSlot)) << c.name << ": off after it";
    }
}
} // namespace
