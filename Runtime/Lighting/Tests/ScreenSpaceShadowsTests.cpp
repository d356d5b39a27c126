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
#include "Runtime/Shaders/Tests/RuntimeShaderTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
using namespace render_loop_test;

TEST(ScreenSpaceShadowVariants, TheFilterFollowsSoftnessAndTheProjection)
{
    EXPECT_EQ(nullptr, ScreenSpaceShadowFilter(false, false));
    EXPECT_STREQ("HardShadow_FORCE_INV_PROJECTION_IN_PS", ScreenSpaceShadowFilter(false, true));
    EXPECT_STREQ("PCF_SOFT", ScreenSpaceShadowFilter(true, false));
    EXPECT_STREQ("PCF_SOFT_FORCE_INV_PROJECTION_IN_PS", ScreenSpaceShadowFilter(true, true));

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
    ManagerSlot(int slot, GameManager* manager) : m_Slot(slot), m_Previous(GetManagerFromTableUnchecked(slot))
    {
        SetManagerInTable(slot, manager);
    }
    ~ManagerSlot() { SetManagerInTable(m_Slot, m_Previous); }

private:
    int m_Slot;
    GameManager* m_Previous;
};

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
        form.m_SubShaders.clear();
        const char* filters[] = {nullptr, "PCF_SOFT", "PCF_SOFT_FORCE_INV_PROJECTION_IN_PS",
                                 "HardShadow_FORCE_INV_PROJECTION_IN_PS"};
        for (int i = 0; i < 4; ++i)
        {
            SerializedSubShader subShader;
            SerializedPass pass = material_test::TestPass("Collect", nullptr);
            pass.m_State.stencilRef.val = float(10 + i);
            subShader.m_Passes.push_back(pass);
            if (filters[i] != nullptr)
                subShader.m_Tags.tags[runtime_shader_test::Tag("ShadowmapFilter")] =
                    runtime_shader_test::Tag(filters[i]);
            form.m_SubShaders.push_back(subShader);
        }
        m_Shader = Built(form);

        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
        m_Settings = Track(Object::Produce<GraphicsSettings>());
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows).m_Shader = PPtr<Shader>(m_Shader);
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
        if (CameraRenderManager* manager = GetCameraRenderManager())
            manager->SetCurrentCamera(nullptr);
        m_SettingsSlot.reset();
        DestroyObjectImmediate(m_CameraObject);
        DestroyObjectImmediate(m_CustomCameraObject);
        m_Light->Release();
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

    RenderTexture* AcquireMap() { return GetTempRenderTexturePool()->AcquireSimple(64, 64, 1, 0); }

    // Collects with a fresh map; answers the stencil reference of the pass drawn with, and the
    // mask through mask (given back to the pool here).
    int32_t Collect(int shadowType, int projectionMode, bool& madeMask)
    {
        // The mask is as large as the current camera's target.
        if (CameraRenderManager* manager = GetCameraRenderManager())
            manager->SetCurrentCamera(&GetCamera());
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
        return LastStencilRef();
    }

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
    ClearLogMessageOnceSet();
    ConsoleCapture console;
    for (int i = 0; i < 2; ++i)
    {
        RenderTexture* map = AcquireMap();
        EXPECT_EQ(nullptr, CollectScreenSpaceShadows(GetCamera(), *m_Light, map, kShadowTypeHard,
                                                     kShadowProjectionCloseFit, m_PassState, 0));
        EXPECT_EQ(map, AcquireMap()) << "the map went back to the pool";
        GetTempRenderTexturePool()->Release(map);
    }
    const std::string text = console.Text();
    const std::string warning = "Screenspace cascaded shadow map support is disabled in graphics settings";
    const size_t first = text.find(warning);
    ASSERT_NE(std::string::npos, first) << text;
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
    const bool softFiltering = caps.hasSoftShadowFiltering;
    const bool rulesOut = caps.rulesOutSoftShadows;
    caps.hasSoftShadowFiltering = true;
    caps.rulesOutSoftShadows = false;

    Matrix4x4f customPerspective;
    customPerspective.MakePerspective(50.0f, 1.0f, 0.3f, 100.0f);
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
} // namespace
