/*
 * Checks when a camera makes its depth and depth-normals textures, what it draws into them, and
 * when they return to the temporary pool. The fixture swaps in its own device, settings objects
 * and hook tables, so a render draws no scene but appends strings to one global list, and the
 * tests compare that list with an expected order. Callbacks on the camera write event numbers into
 * the same list, which shows the passes falling between their events. Hooks, managers,
 * capabilities and the current camera are global state, so SetUp must run before a camera is made,
 * and TearDown undoes its steps in a careful order.
 */
#include "Runtime/Camera/CameraDepthTextures.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Textures/Testing/RenderTextureTestDevice.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
bool ScreenOf64(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

// What the depth passes were asked to draw, in order: "depth" or "normals:<tag>", with the
// camera events between them as numbers.
std::vector<std::string> g_Calls;
// The answer the ShadowsEnabled hook gives. SetUp sets it to false, so a test that wants
// screen-space shadows has to turn it on itself.
bool g_ShadowsEnabled = false;

void RecordDepthPass(Camera&, CullResultsSharedData&, Shader*, int32_t, ShaderPassState&)
{
    g_Calls.push_back("depth");
}
void RecordReplacementPass(Camera&, CullResultsSharedData&, Shader*, const char* tag, ShaderPassState&)
{
    g_Calls.push_back(std::string("normals:") + tag);
}
bool ShadowsEnabled(bool)
{
    return g_ShadowsEnabled;
}
// The user data is not an address: MakeCamera casts the event number into the pointer, and the
// cast back here recovers it, so event 2 is recorded as "2".
void RecordEvent(Camera&, void* userData)
{
    g_Calls.push_back(std::to_string(reinterpret_cast<intptr_t>(userData)));
}

// Camera::RenderDepthTextures on the recording device with the render loops' passes recorded: the
// graphics and quality settings, the pool and the capabilities are the test's.
class CameraDepthTexturesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        // Static because the setter is given a pointer, and the table must still exist after SetUp
        // returns. The same holds for kRecording below.
        static const RenderTextureScreenHooks kTestScreen = {&ScreenOf64};
        SetRenderTextureScreenHooks(&kTestScreen);
        static const CameraDepthTextureHooks kRecording = {&RecordDepthPass, &RecordReplacementPass, &ShadowsEnabled};
        m_SavedHooks = &GetCameraDepthTextureHooks();
        SetCameraDepthTextureHooks(&kRecording);
        SetGfxDevice(&m_Device);
        GetGraphicsCaps().hasDepthTextures = true;
        // The depth-normals clear goes through the device, not the clear shader's quad.
        GetGraphicsCaps().deviceClearHonoursViewport = true;
        GetGraphicsCaps().supportsDeferredShading = true;
        GetGraphicsCaps().deferredPathFlag = true;
        // The managers in the table are remembered before the test's own go in, so that TearDown
        // can put them back.
        m_SavedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Settings = Object::Produce<GraphicsSettings>();
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Settings);
        m_SavedQuality = GetManagerFromTableUnchecked(ManagerContext::kQualitySettings);
        m_Quality = Object::Produce<QualitySettings>();
        m_Quality->Reset();
        SetManagerInTable(ManagerContext::kQualitySettings, m_Quality);
        m_DepthNormalsShader = Object::Produce<Shader>();
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals).m_Shader = PPtr<Shader>(m_DepthNormalsShader);
        // A pool that already exists is used as it is. m_OwnPool records whether this fixture
        // created one, so that TearDown destroys only its own.
        if (GetTempRenderTexturePool() == nullptr)
        {
            CreateTempRenderTexturePool();
            m_OwnPool = true;
        }
        m_Shared = VIREL_NEW(CullResultsSharedData, kMemTempJobAlloc)(kMemTempJobAlloc);
        g_Calls.clear();
        g_ShadowsEnabled = false;
    }
    void TearDown() override
    {
        // The current camera is cleared before the cameras are destroyed, or the manager would be
        // left pointing at a destroyed one.
        if (CameraRenderManager* manager = GetCameraRenderManager())
            manager->SetCurrentCamera(nullptr);
        // Looking the objects up by instance ID instead of keeping pointers lets an object that is
        // already gone be skipped.
        for (int32_t id : m_Made)
            if (Object* object = Object::IDToPointer(id))
                DestroyObjectImmediate(object);
        m_Shared->Release();
        // No render texture may stay active while the pool below destroys its textures.
        RenderTexture::SetActive(nullptr);
        if (m_OwnPool)
        {
            GetTempRenderTexturePool()->DestroyAll();
            DestroyTempRenderTexturePool();
        }
        DestroyObjectImmediate(m_DepthNormalsShader);
        // Each saved manager goes back into the table before the test's manager is destroyed, so
        // the table does not hold a pointer to a destroyed object in between.
        SetManagerInTable(ManagerContext::kQualitySettings, m_SavedQuality);
        DestroyObjectImmediate(m_Quality);
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedSettings);
        DestroyObjectImmediate(m_Settings);
        // The device is unset only after the pool's textures and the test's objects are gone, but
        // still before m_Device is destroyed along with the fixture.
        SetGfxDevice(nullptr);
        SetCameraDepthTextureHooks(m_SavedHooks);
        SetRenderTextureScreenHooks(m_SavedScreenSize);
    }

    Camera& MakeCamera()
    {
        GameObject* go = CreateGameObject("Depth", {"Transform", "Camera"});
        m_Made.push_back(go->GetInstanceID());
        Camera& camera = *go->QueryComponent<Camera>();
        camera.ResetAspect();
        // The same number serves as the event to listen for and as the user data to record. Events
        // 0 and 1 enclose the depth pass, 2 and 3 the depth-normals pass.
        for (intptr_t e = 0; e < 4; ++e)
            camera.AddRenderEventCallback(&RecordEvent, reinterpret_cast<void*>(e), int32_t(e));
        return camera;
    }
    // The camera's depth textures as its render makes them (the camera is the current one, as
    // while it renders).
    void RenderDepthTextures(Camera& camera, CullResults& results)
    {
        GetCameraRenderManager()->SetCurrentCamera(&camera);
        camera.RenderDepthTextures(results, *m_Shared, m_PassState, 0);
    }
    // Reads the keyword from the pass state that RenderDepthTextures was given. That state lives
    // through the whole test, so a keyword left on by an earlier render would show up here.
    bool SoftParticlesOn() const
    {
        return const_cast<ShaderPassState&>(m_PassState)
            .GetKeywords()
            .IsEnabled(GetShaderKeywordIndex("SOFTPARTICLES_ON"));
    }
    TextureHandle GlobalTexture(const char* name) const
    {
        const ShaderPropertyTexture* value =
            const_cast<ShaderPassState&>(m_PassState).GetProperties().GetTextureValue(FastPropertyName::FromName(name));
        // A name that was not set gives a default handle instead of a read through null.
        return value != nullptr ? value->texture : TextureHandle();
    }

    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    const CameraDepthTextureHooks* m_SavedHooks = nullptr;
    RenderTextureTestCaps m_Caps;
    RenderTextureTestDevice m_Device;
    GameManager* m_SavedSettings = nullptr;
    GameManager* m_SavedQuality = nullptr;
    GraphicsSettings* m_Settings = nullptr;
    QualitySettings* m_Quality = nullptr;
    Shader* m_DepthNormalsShader = nullptr;
    CullResultsSharedData* m_Shared = nullptr;
    // Shared by all renders of one test, which is what lets a later camera find the texture names
    // an earlier one published.
    ShaderPassState m_PassState{kMemTempAlloc};
    bool m_OwnPool = false;
    std::vector<int32_t> m_Made;
};

// Each case renders the same camera once and compares the recorded calls, the soft particles
// keyword and the textures the camera then holds. An empty list means that neither a pass nor an
// event callback ran.
TEST_F(CameraDepthTexturesTest, TheModePathAndShadowsDecideWhichTexturesAreDrawnBetweenTheirEvents)
{
    struct Case
    {
        const char* name;
        int32_t path;
        bool orthographic;
        int32_t mode;
        // Goes into the deferredPathFlag capability. With it off, a deferred camera has to draw
        // the depth texture itself.
        bool deferredMakesDepth;
        int32_t depthNormalsMode;
        bool screenSpaceShadows;
        std::vector<std::string> calls;
        bool softParticles;
    };
    const std::vector<std::string> depth = {"0", "depth", "1"};
    const std::vector<std::string> normals = {"2", "normals:RenderType", "3"};
    const std::vector<std::string> both = {"0", "depth", "1", "2", "normals:RenderType", "3"};
    // Mode 2 shows how the path changes the outcome: path 1 draws the normals, path 3 with the
    // flag on draws nothing, and path 3 with the flag off draws depth instead. Soft particles need
    // a depth texture or the deferred path, so normals alone leave them off, and an orthographic
    // camera has them off even with depth.
    const Case cases[] = {
        {"forward, mode 0, no screen-space shadows", 1, false, 0, true, 1, false, {}, false},
        {"forward, depth", 1, false, 1, true, 1, false, depth, true},
        {"forward, depth and normals", 1, false, 3, true, 1, false, both, true},
        {"forward, normals", 1, false, 2, true, 1, false, normals, false},
        {"forward, normals with the shader setting off", 1, false, 2, true, 0, false, {}, false},
        {"forward, screen-space shadows ask for depth", 1, false, 0, true, 1, true, depth, true},
        {"orthographic, depth: no soft particles", 1, true, 1, true, 1, false, depth, false},
        {"deferred, normals never", 3, false, 2, true, 1, false, {}, true},
        {"deferred whose path has no depth of its own", 3, false, 2, false, 1, false, depth, true},
        {"deferred, screen-space shadows are not its", 3, false, 0, true, 1, true, {}, true},
    };
    // These two settings and the shadowed light below stay on for all cases, so only the table's
    // columns vary. The mode of the screen-space shadows shader is not set here: the case that
    // expects depth from shadows relies on the value a new GraphicsSettings starts with.
    m_Quality->GetCurrentMutable().softParticles = true;
    m_Settings->GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps = true;
    Camera& camera = MakeCamera();
    for (const Case& c : cases)
    {
        camera.SetRenderingPath(c.path);
        camera.SetOrthographic(c.orthographic);
        camera.SetDepthTextureMode(c.mode);
        GetGraphicsCaps().deferredPathFlag = c.deferredMakesDepth;
        m_Settings->GetBuiltinShaderSettings(kBuiltinShaderDepthNormals).m_Mode = c.depthNormalsMode;
        g_ShadowsEnabled = c.screenSpaceShadows;
        CullResults results;
        results.activeLights.hasShadowedDirectionalLight = true;
        g_Calls.clear();
        RenderDepthTextures(camera, results);
        EXPECT_EQ(c.calls, g_Calls) << c.name;
        EXPECT_EQ(c.softParticles, SoftParticlesOn()) << c.name;
        // The lists tell which textures to expect: the depth pass comes first and opens with "0",
        // the normals pass comes last and closes with "3". For {"0", "depth", "1"} that means
        // depth but no normals. The empty check must come first, since back() on an empty vector
        // is undefined.
        const bool wantsDepth = !c.calls.empty() && c.calls[0] == "0";
        const bool wantsNormals = !c.calls.empty() && c.calls.back() == "3";
        // Asserted, not just expected, because the checks below read through these pointers.
        ASSERT_EQ(wantsDepth, camera.GetDepthTexture() != nullptr) << c.name;
        ASSERT_EQ(wantsNormals, camera.GetDepthNormalsTexture() != nullptr) << c.name;
        if (wantsDepth)
        {
            EXPECT_STREQ("Camera DepthTexture", camera.GetDepthTexture()->GetName()) << c.name;
            EXPECT_EQ(1, camera.GetDepthTexture()->GetColorFormat()) << c.name;
            EXPECT_EQ(0, camera.GetDepthTexture()->GetFilterMode()) << c.name;
            EXPECT_EQ(64, camera.GetDepthTexture()->GetWidth()) << "the camera target's size: " << c.name;
        }
        if (wantsNormals)
        {
            EXPECT_STREQ("Camera DepthNormalsTexture", camera.GetDepthNormalsTexture()->GetName()) << c.name;
            EXPECT_EQ(0, camera.GetDepthNormalsTexture()->GetColorFormat()) << c.name;
        }
        // No end of a render follows here, so the case returns its textures itself and the next
        // case's null checks judge only its own render.
        camera.ReleaseDepthTextures();
    }
}

// Apart from the first, each case takes away one condition and expects no depth texture. The
// camera's mode is left alone, so a depth texture can come only from the shadows' need for it.
TEST_F(CameraDepthTexturesTest, ScreenSpaceShadowsNeedTheTierTheSettingAShadowedSunAndACastingReplacement)
{
    Camera& camera = MakeCamera();
    g_ShadowsEnabled = true;
    // Held by reference, as is the shader setting below, so that the writes in the loop change the
    // settings the camera reads.
    TierGraphicsSettings& tier = m_Settings->GetTierSettings(GetGraphicsCaps().shaderHardwareTier);
    BuiltinShaderSettings& screenSpace = m_Settings->GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows);
    struct Case
    {
        const char* name;
        bool cascades;
        int32_t settingMode;
        bool shadowsEnabled;
        bool shadowedSun;
        bool expected;
    };
    const Case cases[] = {
        {"all present", true, 1, true, true, true},
        {"no cascaded shadow maps", false, 1, true, true, false},
        {"screen-space shader off", true, 0, true, true, false},
        {"shadows not rendered", true, 1, false, true, false},
        {"no shadowed directional light", true, 1, true, false, false},
    };
    for (const Case& c : cases)
    {
        tier.useCascadedShadowMaps = c.cascades;
        screenSpace.m_Mode = c.settingMode;
        g_ShadowsEnabled = c.shadowsEnabled;
        // The static query knows nothing of the lights, so it covers three of the four conditions.
        // In the last case it is true, yet no depth texture is made because the cull results have
        // no shadowed directional light.
        EXPECT_EQ(c.cascades && c.settingMode != 0 && c.shadowsEnabled, Camera::IsScreenSpaceShadowsActive()) << c.name;
        CullResults results;
        results.activeLights.hasShadowedDirectionalLight = c.shadowedSun;
        g_Calls.clear();
        RenderDepthTextures(camera, results);
        EXPECT_EQ(c.expected, camera.GetDepthTexture() != nullptr) << c.name;
        camera.ReleaseDepthTextures();
    }
    // With all other conditions met, a null third hook must count as "no shadows" and not be
    // called. TearDown installs the saved hooks, so this table needs no undoing here.
    static const CameraDepthTextureHooks kWithoutShadowsAnswer = {&RecordDepthPass, &RecordReplacementPass, nullptr};
    SetCameraDepthTextureHooks(&kWithoutShadowsAnswer);
    tier.useCascadedShadowMaps = true;
    screenSpace.m_Mode = 1;
    EXPECT_FALSE(Camera::IsScreenSpaceShadowsActive()) << "without the shadows' answer";
}

TEST_F(CameraDepthTexturesTest, TexturesArePublishedUnderBothNamesAndGoBackToThePool)
{
    Camera& first = MakeCamera();
    Camera& second = MakeCamera();
    first.SetDepthTextureMode(Camera::kDepthTextureDepth | Camera::kDepthTextureDepthNormals);
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    // Counted from a baseline, because the pool may be older than this test and already have
    // textures in use.
    const int inUseBefore = pool.GetInUseCount();
    CullResults results;
    RenderDepthTextures(first, results);
    ASSERT_NE(nullptr, first.GetDepthTexture());
    ASSERT_NE(nullptr, first.GetDepthNormalsTexture());
    // The handles are copied out now, since the camera no longer has the textures once its render
    // state is cleared.
    const TextureHandle depth = first.GetDepthTexture()->GetTextureID();
    const TextureHandle normals = first.GetDepthNormalsTexture()->GetTextureID();
    EXPECT_EQ(inUseBefore + 2, pool.GetInUseCount());
    EXPECT_EQ(depth, GlobalTexture("_CameraDepthTexture"));
    EXPECT_EQ(depth, GlobalTexture("_LastCameraDepthTexture"));
    EXPECT_EQ(normals, GlobalTexture("_CameraDepthNormalsTexture"));
    EXPECT_EQ(normals, GlobalTexture("_LastCameraDepthNormalsTexture"));
    // The render's end gives both back; the names stay for the cameras that follow.
    first.ClearRenderState();
    EXPECT_EQ(nullptr, first.GetDepthTexture());
    EXPECT_EQ(nullptr, first.GetDepthNormalsTexture());
    EXPECT_EQ(inUseBefore, pool.GetInUseCount());
    // The second camera asks for no texture. Rendering it with the same pass state must leave the
    // "_Last" names on the first camera's textures.
    RenderDepthTextures(second, results);
    EXPECT_EQ(nullptr, second.GetDepthTexture());
    EXPECT_EQ(depth, GlobalTexture("_LastCameraDepthTexture"));
    EXPECT_EQ(normals, GlobalTexture("_LastCameraDepthNormalsTexture"));
}

// Both textures are requested, and each half of the test removes one thing they need. The empty
// call list also shows that the event callbacks stay silent when there is nothing to draw.
TEST_F(CameraDepthTexturesTest, WithoutDepthTexturesOrATextureFromThePoolNothingIsDrawn)
{
    Camera& camera = MakeCamera();
    camera.SetDepthTextureMode(Camera::kDepthTextureDepth | Camera::kDepthTextureDepthNormals);
    CullResults results;
    GetGraphicsCaps().hasDepthTextures = false;
    RenderDepthTextures(camera, results);
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_EQ(nullptr, camera.GetDepthTexture());
    // Restored so that the second half can fail only for want of a texture from the pool.
    GetGraphicsCaps().hasDepthTextures = true;
    // No current camera: the pool has no size for a texture of the camera's target's size.
    GetCameraRenderManager()->SetCurrentCamera(nullptr);
    // Called directly, because the fixture's helper would make the camera current again.
    camera.RenderDepthTextures(results, *m_Shared, m_PassState, 0);
    EXPECT_TRUE(g_Calls.empty());
    EXPECT_EQ(nullptr, camera.GetDepthTexture());
    EXPECT_EQ(nullptr, camera.GetDepthNormalsTexture());
}

// What the render's perform step saw of the camera's depth texture.
class SeeDepthTexture : public CameraPerformRenderFunction
{
public:
    void Perform(Camera* camera, CullResults*) override
    {
        sawDepthTexture = camera != nullptr && camera->GetDepthTexture() != nullptr;
    }
    // Starts as false, so the test also fails if Perform is never called.
    bool sawDepthTexture = false;
};

// Through a whole camera render: the depth texture is drawn before the render loop runs and is
// back in the pool once the render ends.
TEST_F(CameraDepthTexturesTest, ACameraRenderDrawsItsDepthTextureBeforeItsLoopAndGivesItBackAfter)
{
    Camera& camera = MakeCamera();
    camera.SetDepthTextureMode(Camera::kDepthTextureDepth);
    TempRenderTexturePool& pool = *GetTempRenderTexturePool();
    const int inUseBefore = pool.GetInUseCount();
    CullResults results;
    camera.CullWithFlags(results, 0);
    // Stops here if culling failed, because the checks below need a render that really takes
    // place.
    ASSERT_TRUE(results.isValid);
    SeeDepthTexture perform;
    GetCameraRenderManager()->SetCurrentCamera(&camera);
    camera.Render(results, m_PassState, kRenderFlagSetupTarget, perform, nullptr);
    EXPECT_TRUE(perform.sawDepthTexture);
    // The extra parentheses keep the macro from splitting the braced list at its commas.
    EXPECT_EQ((std::vector<std::string>{"0", "depth", "1"}), g_Calls);
    EXPECT_EQ(nullptr, camera.GetDepthTexture());
    EXPECT_EQ(inUseBefore, pool.GetInUseCount());
}
} // namespace
