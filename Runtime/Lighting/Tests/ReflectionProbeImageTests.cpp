// Realtime reflection probes captured through the hidden probe camera, and a sphere between two
// probes showing both cubes by its overlap.
#include "Runtime/Lighting/Tests/CameraSceneTestSupport.h"

using namespace camera_scene_test;

namespace
{
// Realtime probes captured through the hidden probe camera on the device: each face is one
// render of that camera, bounces repeat the whole capture, and a probe asked to refresh while a
// capture renders is refused with the recursion warning.
class ReflectionProbeCaptureTest : public CameraSceneTest
{
protected:
    void SetUp() override
    {
        CameraSceneTest::SetUp();
        if (HasFatalFailure())
            return;
        m_SavedQuality = GetManagerFromTableUnchecked(ManagerContext::kQualitySettings);
        m_Quality = Object::Produce<QualitySettings>();
        m_Quality->Reset();
        m_Quality->GetCurrentMutable().realtimeReflectionProbes = true;
        SetManagerInTable(ManagerContext::kQualitySettings, m_Quality);
        m_SavedRenderSettings = GetManagerFromTableUnchecked(ManagerContext::kRenderSettings);
        m_RenderSettings = Object::Produce<RenderSettings>();
        m_RenderSettings->Reset();
        SetManagerInTable(ManagerContext::kRenderSettings, m_RenderSettings);
        GetGlobalCallbackTable().cameraPreRender.Register(&CountProbeCameraRender, this);
    }
    void TearDown() override
    {
        GetGlobalCallbackTable().cameraPreRender.Unregister(&CountProbeCameraRender, this);
        ReflectionProbes& manager = *GetReflectionProbes();
        for (ReflectionProbe* probe : {&m_Probe, &m_Other})
        {
            manager.RemoveProbe(*probe);
            if (probe->realtimeTexture != nullptr)
                DestroyObjectImmediate(probe->realtimeTexture);
        }
        manager.ReleaseFreeTexturePairs();
        SetManagerInTable(ManagerContext::kRenderSettings, m_SavedRenderSettings);
        DestroyObjectImmediate(m_RenderSettings);
        SetManagerInTable(ManagerContext::kQualitySettings, m_SavedQuality);
        DestroyObjectImmediate(m_Quality);
        CameraSceneTest::TearDown();
    }
    static void CountProbeCameraRender(void* user, void* camera)
    {
        ReflectionProbeCaptureTest& test = *static_cast<ReflectionProbeCaptureTest*>(user);
        if (camera != GetReflectionProbes()->GetProbeCamera())
            return;
        ++test.m_ProbeCameraRenders;
        if (test.m_RefreshOtherDuringCapture)
            test.m_Other.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, true);
    }
    void MakeProbes()
    {
        for (ReflectionProbe* probe : {&m_Probe, &m_Other})
        {
            probe->gameObject = KeepObject(CreateGameObject(probe == &m_Probe ? "Probe" : "Other", {"Transform"}));
            probe->instanceID = probe->gameObject->GetInstanceID();
            probe->mode = ReflectionProbe::kModeRealtime;
            probe->refreshMode = ReflectionProbe::kRefreshViaScripting;
            probe->resolution = 16;
            GetReflectionProbes()->AddProbe(*probe);
        }
    }
    void Frame()
    {
        Gfx().BeginFrame();
        GetReflectionProbes()->FrameUpdate();
        Sync();
        Gfx().EndFrame();
    }

    GameManager* m_SavedQuality = nullptr;
    QualitySettings* m_Quality = nullptr;
    GameManager* m_SavedRenderSettings = nullptr;
    RenderSettings* m_RenderSettings = nullptr;
    ReflectionProbe m_Probe;
    ReflectionProbe m_Other;
    int m_ProbeCameraRenders = 0;
    bool m_RefreshOtherDuringCapture = false;
};
VIREL_GFX_DEVICE_MODES(ReflectionProbeCaptureTest);

TEST_P(ReflectionProbeCaptureTest, EachBounceRendersTheSixFacesAndRecursiveRefreshesAreRefused)
{
    ASSERT_FALSE(HasFatalFailure());
    MakeProbes();
    struct Case
    {
        int bounces;
        int renders;
    };
    for (const Case& c : {Case{1, 6}, Case{2, 12}})
    {
        m_RenderSettings->SetReflectionBounces(c.bounces);
        m_ProbeCameraRenders = 0;
        m_Probe.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false);
        Frame();
        EXPECT_EQ(c.renders, m_ProbeCameraRenders) << c.bounces << " bounces";
        EXPECT_EQ(0, m_Probe.rendering);
        ASSERT_NE(nullptr, m_Probe.realtimeTexture);
        EXPECT_EQ(kTexDimCube, m_Probe.realtimeTexture->GetDimension());
        // Both devices render into mips, so the refresh keeps a mip chain to filter.
        EXPECT_TRUE(m_Probe.realtimeTexture->HasMipMap());
    }
    m_RenderSettings->SetReflectionBounces(1);

    // Faces one per frame: six frames of one render each.
    m_ProbeCameraRenders = 0;
    m_Probe.RenderProbe(ReflectionProbe::kIndividualFaces, 0, false);
    for (int frame = 0; frame < 6; ++frame)
        Frame();
    EXPECT_EQ(6, m_ProbeCameraRenders);
    Frame();
    Frame();
    EXPECT_EQ(0, m_Probe.rendering);

    m_RefreshOtherDuringCapture = true;
    ConsoleCapture console;
    m_Probe.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, true);
    Frame();
    EXPECT_NE(std::string::npos,
              console.Text().find("Reflection Probe 'Other' cannot schedule a refresh at this point. Recursive "
                                  "rendering has been detected."));
    EXPECT_EQ(0u, GetReflectionProbes()->GetImmediateRequestCount());
}

// A card probe captures once through the hidden camera, orthographic over the probe's scaled
// rectangle, looking back along the probe's forward axis from its near plane with the probe's up
// turned over: red left and blue right, and the strip above the probe's middle shows at the
// capture's bottom rows (the first rows read back).
TEST_P(ReflectionProbeCaptureTest, ACardProbeCapturesItsRectangleOnceThroughTheOrthographicCamera)
{
    ASSERT_FALSE(HasFatalFailure());
    Material* colours = MakeMaterial(
        ShaderOf("Test/TwoSidedColour", {ProgramPass("TwoSided", "FORWARDBASE", kBlendNone, kVertexColorProgram)}));
    // Red and blue below y = 0.5, green above it, over the card's rectangle (x -2..2, y -1..1).
    MakeRenderer("Red", MakeScreenQuad(2.0f, 1.5f, ColorRGBA32(255, 0, 0, 255)), colours, Vector3f(-1, -0.25f, -3));
    MakeRenderer("Blue", MakeScreenQuad(2.0f, 1.5f, ColorRGBA32(0, 0, 255, 255)), colours, Vector3f(1, -0.25f, -3));
    MakeRenderer("Green", MakeScreenQuad(4.0f, 0.5f, ColorRGBA32(0, 255, 0, 255)), colours, Vector3f(0, 0.75f, -3));
    // Behind the probe: not captured.
    MakeRenderer("Behind", MakeScreenQuad(8.0f, 8.0f, ColorRGBA32(255, 255, 0, 255)), colours, Vector3f(0, 0, 3));

    ReflectionProbe& card = m_Probe;
    card.gameObject = KeepObject(CreateGameObject("Card", {"Transform"}));
    card.gameObject->QueryComponent<Transform>()->SetLocalScale(Vector3f(2.0f, 1.0f, 1.0f));
    card.instanceID = card.gameObject->GetInstanceID();
    card.type = ReflectionProbe::kTypeCard;
    card.mode = ReflectionProbe::kModeRealtime;
    card.refreshMode = ReflectionProbe::kRefreshViaScripting;
    card.resolution = 16;
    card.hdr = false;
    card.clearFlags = Camera::kClearSolidColor;
    card.backgroundColor = ColorRGBA(0.5f, 0.5f, 0.5f, 1.0f);
    card.nearClip = 0.3f;
    card.farClip = 20.0f;
    GetReflectionProbes()->AddProbe(card);
    GetReflectionProbes()->UpdateVisibleProbeData();
    EXPECT_EQ(0u, GetReflectionProbes()->GetProbeBounds().size()) << "a card has no visible cube";

    card.RenderProbe(ReflectionProbe::kNoTimeSlicing, 0, false);
    // The test's shaders have forward passes only.
    GetReflectionProbes()->GetProbeCamera()->SetRenderingPath(1);
    Frame();
    EXPECT_EQ(1, m_ProbeCameraRenders) << "one render, not six faces";
    EXPECT_EQ(0, card.rendering);
    const Camera& camera = *GetReflectionProbes()->GetProbeCamera();
    EXPECT_TRUE(camera.GetOrthographic());
    EXPECT_FLOAT_EQ(1.0f, camera.GetOrthographicSize());
    EXPECT_FLOAT_EQ(2.0f, camera.GetAspect());

    ASSERT_EQ(1u, GetReflectionProbes()->GetTexturePairs().size());
    RenderTexture* captured = GetReflectionProbes()->GetTexturePairs()[0]->texture0;
    ASSERT_NE(nullptr, captured);
    EXPECT_EQ(kTexDim2D, captured->GetDimension());
    Texture2D* readBack = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    ASSERT_TRUE(readBack->InitTexture(16, 16, kTexFormatRGBA32, 0, 1));
    Gfx().BeginFrame();
    RenderTexture::SetActive(captured);
    readBack->ReadPixels(0, 0, 0, 16, 16, 0, 0, 0);
    RenderTexture::SetActive(nullptr);
    Sync();
    Gfx().EndFrame();
    struct Texel
    {
        int x, y;
        ColorRGBA colour;
    };
    const Texel texels[] = {
        {4, 8, ColorRGBA(1, 0, 0, 1)},   {12, 8, ColorRGBA(0, 0, 1, 1)}, {4, 14, ColorRGBA(1, 0, 0, 1)},
        {12, 14, ColorRGBA(0, 0, 1, 1)}, {4, 1, ColorRGBA(0, 1, 0, 1)},  {12, 1, ColorRGBA(0, 1, 0, 1)},
    };
    for (const Texel& t : texels)
    {
        ColorRGBA c(0, 0, 0, 0);
        ASSERT_TRUE(readBack->GetPixels(t.x, t.y, 1, 1, 0, &c, 0));
        EXPECT_NEAR(t.colour.r, c.r, 0.02f) << t.x << ", " << t.y;
        EXPECT_NEAR(t.colour.g, c.g, 0.02f) << t.x << ", " << t.y;
        EXPECT_NEAR(t.colour.b, c.b, 0.02f) << t.x << ", " << t.y;
    }
}
} // namespace

namespace
{
// The two reflection cubes of the draw, the first weighted by the blend weight the loop gives in
// virel_SpecCube0_BoxMin.w, sampled along the object's own position.
constexpr char kBlendedReflectionProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec3 direction;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    direction = _glesVertex.xyz;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform samplerCube virel_SpecCube0;
uniform samplerCube virel_SpecCube1;
uniform highp vec4 virel_SpecCube0_BoxMin;
in highp vec3 direction;
out vec4 fragColor;
void main()
{
    vec3 first = texture(virel_SpecCube0, direction).rgb;
    vec3 second = texture(virel_SpecCube1, direction).rgb;
    fragColor = vec4(mix(second, first, virel_SpecCube0_BoxMin.w), 1.0);
}
#endif
)";

// A renderer between two reflection probes drawn by the forward loop under the two cubes its
// blend chose, weighted by how much of it each probe's box holds.
class ReflectionProbeBlendImageTest : public CameraSceneTest
{
protected:
    void TearDown() override
    {
        if (ReflectionProbes* manager = GetReflectionProbes())
        {
            for (ReflectionProbe* probe : {&m_Left, &m_Right})
                manager->RemoveProbe(*probe);
            manager->SetDefaultReflection(0, 1.0f);
        }
        CameraSceneTest::TearDown();
    }
    Cubemap* SolidCube(const ColorRGBA& colour)
    {
        Cubemap* cube = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(cube->InitTexture(4, 4, kTexFormatRGBA32, 0, 6, 1));
        const std::vector<ColorRGBA> face(16, colour);
        for (int f = 0; f < 6; ++f)
            cube->SetPixels(0, 0, 4, 4, 16, face.data(), 0, f);
        cube->Apply(false, false);
        return cube;
    }
    void PlaceProbe(ReflectionProbe& probe, const char* name, const Vector3f& position, Cubemap* cube)
    {
        probe.gameObject = KeepObject(CreateGameObject(name, {"Transform"}));
        probe.gameObject->QueryComponent<Transform>()->SetPosition(position);
        probe.instanceID = probe.gameObject->GetInstanceID();
        probe.mode = ReflectionProbe::kModeBaked;
        probe.bakedTexture = PPtr<Texture>(cube->GetInstanceID());
        probe.boxSize = Vector3f(4.0f, 4.0f, 4.0f);
        GetReflectionProbes()->AddProbe(probe);
    }
    ReflectionProbe m_Left;
    ReflectionProbe m_Right;
};
VIREL_GFX_DEVICE_MODES(ReflectionProbeBlendImageTest);

// Red probe box over x -4..0, blue over 0..4; a sphere of radius 1 at x -0.5 has three quarters
// of its bounds' overlap in the red box: three quarters red. With probes turned off for the
// renderer it draws under the scene's default reflection (green), and moved wholly into the blue
// box, blue paired with the default at full weight.
TEST_P(ReflectionProbeBlendImageTest, ASphereBetweenTwoProbesShowsBothCubesByItsOverlap)
{
    ASSERT_FALSE(HasFatalFailure());
    PlaceProbe(m_Left, "Red", Vector3f(-2, 0, 0), SolidCube(ColorRGBA(1, 0, 0, 1)));
    PlaceProbe(m_Right, "Blue", Vector3f(2, 0, 0), SolidCube(ColorRGBA(0, 0, 1, 1)));
    // The scene's default reflection, which a renderer without probes and a lone probe's
    // partner show; setting it rebuilds the visible probes.
    GetReflectionProbes()->SetDefaultReflection(SolidCube(ColorRGBA(0, 1, 0, 1))->GetInstanceID(), 1.0f);
    SerializedPass pass = ProgramPass("Blended", "FORWARDBASE", kBlendNone, kBlendedReflectionProgram, kCullBack);
    const std::vector<metal_test::Constant> fragmentConstants = {{"virel_SpecCube0_BoxMin", 0, 4}};
    metal_test::AddOneVaryingVariants(
        pass, kBlendedReflectionProgram,
        {"layout(location = 0) in vec4 _glesVertex;\n",
         0x1u,
         "vec3 direction",
         metal_test::ConstantBlock(false, fragmentConstants) +
             metal_test::FragmentTexture("virel_SpecCube0", 0, "textureCube", "sampler", "samplerCube") +
             metal_test::FragmentTexture("virel_SpecCube1", 1, "textureCube", "sampler", "samplerCube"),
         fragmentConstants,
         16,
         {{"virel_SpecCube0", 0, 4}, {"virel_SpecCube1", 1, 4}}});
    Material* material = MakeMaterial(ShaderOf("Test/BlendedReflection", {pass}));
    GameObject* sphere = MakeRenderer("Sphere", MakeSphere(1.0f), material, Vector3f(-0.5f, 0, 0));
    Renderer& renderer = *sphere->QueryComponent<Renderer>();
    Camera& camera = MakeCamera("Viewer", {Vector3f(-0.5f, 0.0f, -4.0f), 0.0f}, ColorRGBA(0.2f, 0.2f, 0.2f, 1.0f));

    struct Case
    {
        const char* name;
        uint32_t usage;
        float x;
        std::vector<int> centre;
    };
    const Case cases[] = {
        {"between the probes", kReflectionProbeUsageBlendProbes, -0.5f, {191, 0, 64, 255}},
        {"probes off", kReflectionProbeUsageOff, -0.5f, {0, 255, 0, 255}},
        {"in the blue box", kReflectionProbeUsageBlendProbes, 2.0f, {0, 0, 255, 255}},
    };
    for (const Case& c : cases)
    {
        renderer.SetSetting(BaseRenderer::kReflectionProbeUsage, c.usage);
        sphere->QueryComponent<Transform>()->SetPosition(Vector3f(c.x, 0, 0));
        camera.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(c.x, 0, -4.0f));
        ConsoleCapture console;
        const TestImage image = RenderScreen();
        EXPECT_EQ("", console.Text()) << c.name;
        const uint8_t* pixel = image.At(kSize / 2, kSize / 2);
        for (int channel = 0; channel < 4; ++channel)
            EXPECT_NEAR(c.centre[size_t(channel)], int(pixel[channel]), 3) << c.name << ", channel " << channel;
    }
}
} // namespace
