// The skybox without drawing: the Skybox component's stored form, which sky material a camera
// takes, how a camera with one clears, which passes the sky is drawn with (counted on the
// recording device), a material that cannot draw a sky, the sky's projection and the sphere's
// mesh. What the sky looks like is checked on the OpenGL ES device (SkyboxGLESImageTests.cpp).

#include "Runtime/Camera/Skybox.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/Testing/MaterialTestSupport.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
using namespace SettingsTransfer;

constexpr int kClearSlot = 8;
constexpr int kCreateBufferSlot = 67;
constexpr int kGetVertexDeclarationSlot = 72;
constexpr int kDrawBuffersSlot = 73;

Material* g_SceneMaterial = nullptr;
Material* SceneMaterial()
{
    return g_SceneMaterial;
}

class SkyboxTest : public material_test::MaterialShaderTest
{
protected:
    void SetUp() override
    {
        MaterialShaderTest::SetUp();
        m_SavedHooks = &GetSkyboxSceneHooks();
        static const SkyboxSceneHooks kScene = {&SceneMaterial, nullptr};
        SetSkyboxSceneHooks(&kScene);
        // The recording device makes no buffers or declarations of its own.
        m_Device.SetAnswer(kCreateBufferSlot, reinterpret_cast<GfxBuffer*>(&m_FakeBuffer));
        m_Device.SetAnswer(kGetVertexDeclarationSlot, reinterpret_cast<VertexDeclaration*>(&m_FakeDeclaration));
    }
    void TearDown() override
    {
        ReleaseSkyboxBuffers();
        g_SceneMaterial = nullptr;
        SetSkyboxSceneHooks(m_SavedHooks);
        for (GameObject* go : m_Objects)
            DestroyObjectImmediate(go);
        MaterialShaderTest::TearDown();
    }

    // A sky shader of one sub-shader whose passes have these light modes (null: none).
    Material* SkyMaterial(const char* name, std::initializer_list<const char*> lightModes)
    {
        SerializedShader form = material_test::TestShaderForm(name);
        form.m_SubShaders[0].m_Passes.clear();
        for (const char* lightMode : lightModes)
            form.m_SubShaders[0].m_Passes.push_back(material_test::TestPass("Sky", lightMode));
        Material* material = NewMaterial(Built(form));
        material->SetName(name);
        return material;
    }
    Camera& MakeCamera(bool withSkybox)
    {
        GameObject* go = withSkybox ? CreateGameObject("Sky camera", {"Transform", "Camera", "Skybox"})
                                    : CreateGameObject("Sky camera", {"Transform", "Camera"});
        m_Objects.push_back(go);
        return *go->QueryComponent<Camera>();
    }
    static Skybox* SkyboxOf(Camera& camera) { return camera.GetGameObject().QueryComponent<Skybox>(); }

    int DrawsOf(Material* material, const Camera& camera)
    {
        const int before = m_Device.GetLog().Count(kDrawBuffersSlot);
        RenderSkybox(material, camera);
        return m_Device.GetLog().Count(kDrawBuffersSlot) - before;
    }

    const SkyboxSceneHooks* m_SavedHooks = nullptr;
    std::vector<GameObject*> m_Objects;
    uint64_t m_FakeBuffer[8] = {};
    uint64_t m_FakeDeclaration[8] = {};
};

TEST_F(SkyboxTest, TheStoredFormIsTheBehaviourThenTheCustomMaterialInEveryTransfer)
{
    Skybox* stored = Track(Object::Produce<Skybox>());
    EXPECT_TRUE(stored->GetEnabled());
    EXPECT_EQ(0, stored->GetMaterialInstanceID());
    Material* material = SkyMaterial("Test/Sky", {nullptr});
    stored->SetMaterial(material);
    stored->SetEnabled(false);
    const std::vector<uint8_t> bytes = Write(*stored);
    const TypeTree tree = Tree(*stored);
    EXPECT_EQ(
        (std::vector<std::string>{"m_GameObject:PPtr<GameObject>", "m_Enabled:UInt8", "m_CustomSkybox:PPtr<Material>"}),
        RootFields(tree));
    for (bool checked : {false, true})
    {
        Skybox* read = Track(Object::Produce<Skybox>());
        ConsoleCapture console;
        EXPECT_TRUE(checked ? CheckedRead(bytes, tree, *read) : Read(bytes, *read));
        EXPECT_EQ(material, read->GetMaterial()) << checked;
        EXPECT_FALSE(read->GetEnabled()) << checked;
        EXPECT_EQ(bytes, Write(*read)) << checked;
        EXPECT_EQ("", console.Text());
    }
}

TEST_F(SkyboxTest, RemapMapsTheCustomMaterial)
{
    Skybox* skybox = Track(Object::Produce<Skybox>());
    skybox->SetMaterial(SkyMaterial("Test/Sky", {nullptr}));
    const int32_t id = skybox->GetMaterialInstanceID();
    MapReferences functor;
    functor.table[id] = id + 2;
    Remap(*skybox, functor);
    EXPECT_EQ(id + 2, skybox->GetMaterialInstanceID());
}

TEST_F(SkyboxTest, ACameraTakesItsEnabledSkyboxsMaterialElseTheScenes)
{
    Material* own = SkyMaterial("Test/Own sky", {nullptr});
    Material* scene = SkyMaterial("Test/Scene sky", {nullptr});
    struct Case
    {
        const char* name;
        bool hasSkybox;
        bool skyboxEnabled;
        Material* skyboxMaterial;
        Material* sceneMaterial;
        Material* expected;
    };
    const Case cases[] = {
        {"own material", true, true, own, scene, own},
        {"disabled skybox", true, false, own, scene, scene},
        {"skybox without a material", true, true, nullptr, scene, scene},
        {"no skybox", false, true, nullptr, scene, scene},
        {"nothing anywhere", false, true, nullptr, nullptr, nullptr},
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeCamera(c.hasSkybox);
        if (Skybox* skybox = SkyboxOf(camera))
        {
            skybox->SetMaterial(c.skyboxMaterial);
            skybox->SetEnabled(c.skyboxEnabled);
        }
        g_SceneMaterial = c.sceneMaterial;
        EXPECT_EQ(c.expected, camera.GetSkyboxMaterial()) << c.name;
    }
}

// Without a stand-in the scene's sky is the active scene's render settings' skybox material, and
// without a sun the sky's main light is dark and points along -z.
TEST_F(SkyboxTest, TheScenesSkyIsTheRenderSettingsSkyboxMaterial)
{
    SetSkyboxSceneHooks(m_SavedHooks);
    Material* sky = SkyMaterial("Test/Settings sky", {nullptr});
    Camera& camera = MakeCamera(false);
    GameManager* savedSlot = GetManagerFromTable(ManagerContext::kRenderSettings);
    SetManagerInTable(ManagerContext::kRenderSettings, nullptr);
    EXPECT_EQ(nullptr, camera.GetSkyboxMaterial()) << "no render settings";
    RenderSettings* settings = Track(Object::Produce<RenderSettings>());
    settings->Reset();
    SetManagerInTable(ManagerContext::kRenderSettings, settings);
    EXPECT_EQ(nullptr, camera.GetSkyboxMaterial()) << "render settings without a sky";
    settings->SetSkyboxMaterialInstanceID(sky->GetInstanceID());
    EXPECT_EQ(sky, camera.GetSkyboxMaterial());

    ColorRGBA colour(1, 1, 1, 1);
    Vector3f towardsSun(1, 1, 1);
    EXPECT_FALSE(GetSkyboxSceneHooks().getSun(colour, towardsSun)) << "no sun";
    SetupSkyboxLighting(m_Device);
    const BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
    int lightColor = -1;
    int lightPosition = -1;
    ASSERT_TRUE(FindBuiltinVectorParam("_LightColor0", &lightColor));
    ASSERT_TRUE(FindBuiltinVectorParam("_WorldSpaceLightPos0", &lightPosition));
    EXPECT_EQ(Vector4f(0, 0, 0, 0), builtins.vectors[lightColor]);
    EXPECT_EQ(Vector4f(0, 0, -1, 0), builtins.vectors[lightPosition]);
    SetManagerInTable(ManagerContext::kRenderSettings, savedSlot);
}

// A camera with a sky clears depth and stencil and leaves the colour to the sky, unless the
// device prefers full clears; without one it clears everything to its background.
TEST_F(SkyboxTest, ASkyboxCameraClearsColourOnlyWithoutASkyOrOnADevicePreferringFullClears)
{
    Material* sky = SkyMaterial("Test/Sky", {nullptr});
    Camera& camera = MakeCamera(false);
    camera.SetClearFlags(Camera::kClearSkybox);
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool prefersFullClears = caps.cameraClearFlag;
    const bool honoursViewport = caps.deviceClearHonoursViewport;
    caps.deviceClearHonoursViewport = true;
    struct Case
    {
        Material* scene;
        bool fullClears;
        uint64_t expectedBits;
    };
    const Case cases[] = {{sky, false, 6}, {sky, true, 7}, {nullptr, false, 7}};
    ShaderPassState passState(kMemTempAlloc);
    for (const Case& c : cases)
    {
        g_SceneMaterial = c.scene;
        caps.cameraClearFlag = c.fullClears;
        const int before = m_Device.GetLog().Count(kClearSlot);
        camera.Clear(false);
        const std::vector<const GfxCallRecord*> clears = m_Device.GetLog().Calls(kClearSlot);
        ASSERT_EQ(before + 1, int(clears.size()));
        EXPECT_EQ(c.expectedBits, clears.back()->arguments[0].unsignedValue)
            << (c.scene != nullptr) << " " << c.fullClears;
    }
    caps.cameraClearFlag = prefersFullClears;
    caps.deviceClearHonoursViewport = honoursViewport;
}

TEST_F(SkyboxTest, SixPassMaterialsDrawCubeFacesAndOthersDrawTheSphereOncePerEligiblePass)
{
    Camera& camera = MakeCamera(false);
    // Every face pass carries a light mode of its own, so that one can be disabled.
    Material* sixSided = SkyMaterial("Test/Six", {"FACE0", "FACE1", "FACE2", "FACE3", "FACE4", "FACE5"});
    EXPECT_EQ(6, DrawsOf(sixSided, camera));
    sixSided->SetShaderPassEnabled(GetShaderTagID("FACE3", 5), false);
    EXPECT_EQ(5, DrawsOf(sixSided, camera)) << "face 3 is disabled";

    // Four passes: the sphere, with the passes of light mode "Always", "Vertex" or
    // "ForwardBase"; the shadow caster is not the sky's.
    Material* sphere = SkyMaterial("Test/Four", {nullptr, "VERTEX", "SHADOWCASTER", "FORWARDBASE"});
    EXPECT_EQ(3, DrawsOf(sphere, camera));
    sphere->SetShaderPassEnabled(GetShaderTagID("VERTEX", 6), false);
    EXPECT_EQ(2, DrawsOf(sphere, camera));

    EXPECT_EQ(0, DrawsOf(nullptr, camera));
    // Each mesh went into its buffer once, and the buffers are given back.
    EXPECT_EQ(2, m_Device.GetLog().Count(kCreateBufferSlot));
    ReleaseSkyboxBuffers();
    EXPECT_EQ(2, m_Device.GetLog().Count(71));
}

// The sky's draw leaves the device's matrices as it found them.
TEST_F(SkyboxTest, TheDevicesMatricesAreRestoredAfterTheSky)
{
    Camera& camera = MakeCamera(false);
    camera.GetGameObject().QueryComponent<Transform>()->SetPosition(Vector3f(3, 4, 5));
    Matrix4x4f world, view, projection;
    world.MakeTranslation(Vector3f(1, 2, 3));
    view.MakeScale(Vector3f(2, 2, 2));
    projection.MakeOrtho(-1, 1, -1, 1, 0.1f, 10);
    for (int slot : {29, 30, 31, 43, 44, 45})
        m_Device.SetPassThrough(slot, true);
    // Setting the view resets the world matrix: the world comes last.
    m_Device.SetProjectionMatrix(projection);
    m_Device.SetViewMatrix(view);
    m_Device.SetWorldMatrix(world);
    m_Device.GetLog().Clear();
    RenderSkybox(SkyMaterial("Test/Sky", {nullptr}), camera);
    EXPECT_EQ(1, m_Device.GetLog().Count(kDrawBuffersSlot));
    EXPECT_TRUE(CompareApproximately(world, m_Device.GetWorldMatrix(), 0.0f));
    EXPECT_TRUE(CompareApproximately(view, m_Device.GetViewMatrix(), 0.0f));
    EXPECT_TRUE(CompareApproximately(projection, m_Device.GetProjectionMatrix(), 0.0f));
    // The sky was drawn around the camera at ten times its far plane.
    const std::vector<const GfxCallRecord*> worlds = m_Device.GetLog().Calls(29);
    ASSERT_FALSE(worlds.empty());
    Matrix4x4f skyWorld;
    std::memcpy(&skyWorld, worlds.front()->arguments[0].bytes.data(), sizeof(skyWorld));
    EXPECT_TRUE(CompareApproximately(CalculateSkyboxWorldMatrix(camera), skyWorld, 0.0f));
    EXPECT_FLOAT_EQ(camera.GetFar() * 10.0f, skyWorld.Get(0, 0));
    EXPECT_EQ(Vector3f(3, 4, 5), skyWorld.GetPosition());
}

// A material whose shader cannot draw a sky is reported once and counts as none: the camera
// clears to its background and draws no sky.
TEST_F(SkyboxTest, AMaterialWithoutASkyPassIsReportedAndTheCameraClearsToItsBackground)
{
    Camera& camera = MakeCamera(true);
    camera.SetClearFlags(Camera::kClearSkybox);
    Material* casterOnly = SkyMaterial("Caster only", {"SHADOWCASTER"});
    Material* noShader = NewMaterial(nullptr);
    noShader->SetName("No shader");
    Material* allDisabled = SkyMaterial("All disabled", {"FORWARDBASE"});
    allDisabled->SetShaderPassEnabled(GetShaderTagID("FORWARDBASE", 11), false);
    GraphicsCaps& caps = GetGraphicsCaps();
    const bool honoursViewport = caps.deviceClearHonoursViewport;
    caps.deviceClearHonoursViewport = true;
    for (Material* material : {casterOnly, noShader, allDisabled})
    {
        SkyboxOf(camera)->SetMaterial(material);
        ConsoleCapture console;
        EXPECT_EQ(nullptr, camera.GetSkyboxMaterial());
        EXPECT_EQ(nullptr, camera.GetSkyboxMaterial());
        const std::string expected = std::string("Skybox material '") + material->GetName() +
                                     "' has no shader pass that can draw the sky; the camera clears to its "
                                     "background colour instead.";
        EXPECT_TRUE(console.Contains(expected.c_str())) << console.Text();
        EXPECT_EQ(1u, console.Writes().size()) << "once while it stays the material asked for";
        const int draws = m_Device.GetLog().Count(kDrawBuffersSlot);
        const int clears = m_Device.GetLog().Count(kClearSlot);
        camera.Clear(false);
        camera.RenderSkybox();
        EXPECT_EQ(draws, m_Device.GetLog().Count(kDrawBuffersSlot));
        ASSERT_EQ(clears + 1, m_Device.GetLog().Count(kClearSlot));
        EXPECT_EQ(7u, m_Device.GetLog().Calls(kClearSlot).back()->arguments[0].unsignedValue);
    }
    caps.deviceClearHonoursViewport = honoursViewport;
}

// The depth rows of an infinite far plane, from the camera's skybox projection (the identity for
// an orthographic camera) with its near plane at a hundredth of the camera's.
TEST_F(SkyboxTest, TheSkysProjectionPutsEveryDistanceAtTheFarEndOfTheDepthRange)
{
    Camera& camera = MakeCamera(false);
    camera.SetNearClipPlane(0.5f);
    camera.SetFarClipPlane(20.0f);
    const float epsilon = GetGraphicsCaps().depthBiasScale * 0.000001f;
    const float nearClip = 0.005f;
    for (bool orthographic : {false, true})
    {
        camera.SetOrthographic(orthographic);
        const Matrix4x4f sky = CalculateSkyboxProjection(camera, -1);
        Matrix4x4f expected = orthographic ? Matrix4x4f::identity : camera.GetSkyboxProjectionMatrix(nearClip);
        EXPECT_EQ(expected.Get(0, 0), sky.Get(0, 0)) << orthographic;
        EXPECT_EQ(expected.Get(1, 1), sky.Get(1, 1)) << orthographic;
        EXPECT_FLOAT_EQ(epsilon - 1.0f, sky.Get(2, 2));
        EXPECT_FLOAT_EQ(nearClip * (epsilon - 2.0f), sky.Get(2, 3));
        EXPECT_EQ(-1.0f, sky.Get(3, 2));
        EXPECT_EQ(orthographic ? 1.0f : 0.0f, sky.Get(3, 3));
        // Straight ahead at the sky's radius (ten times the far plane) and beyond it, the sky lies
        // inside the depth range, deeper than what the camera sees most of the way to its far
        // plane, and nearer the far end the farther it is.
        const Vector4f inScene =
            camera.GetProjectionMatrix().MultiplyVector4(Vector4f(0.0f, 0.0f, -0.9f * camera.GetFar(), 1.0f));
        float previous = inScene.z / inScene.w;
        for (float distance : {200.0f, 2000.0f, 1e6f})
        {
            const Vector4f clip = sky.MultiplyVector4(Vector4f(0.0f, 0.0f, -distance, 1.0f));
            ASSERT_GT(clip.w, 0.0f);
            const float depth = clip.z / clip.w;
            EXPECT_LT(depth, 1.0f) << distance << " " << orthographic;
            EXPECT_GT(depth, previous) << distance << " " << orthographic;
            previous = depth;
        }
        EXPECT_GT(previous, 1.0f - 2.0f * epsilon - 1e-5f) << "the far end less the epsilon";
    }
}

TEST(SkyboxMeshes, TheCubeHasSixFacesOfSixVerticesLookingInward)
{
    const SkyboxCubeVertex* cube = GetSkyboxCubeVertices();
    // Face f lies on the plane of its axis: +Z, -Z, +X, -X, +Y, -Y.
    const Vector3f normals[6] = {{0, 0, 1}, {0, 0, -1}, {1, 0, 0}, {-1, 0, 0}, {0, 1, 0}, {0, -1, 0}};
    for (int face = 0; face < 6; ++face)
        for (int i = 0; i < 6; ++i)
        {
            const SkyboxCubeVertex& v = cube[face * 6 + i];
            EXPECT_EQ(1.0f, Dot(Vector3f(v.x, v.y, v.z), normals[face])) << face << " " << i;
            EXPECT_EQ(0xFFFFFFFFu, v.color);
        }
    EXPECT_EQ(24u, sizeof(SkyboxCubeVertex));
    EXPECT_EQ(28u, sizeof(SkyboxSphereVertex));
}

// The sphere closes around the camera: unit vertices whose texture coordinates repeat them,
// triangles all wound the same way, together covering nearly the whole sphere's area, and the
// horizon cut finer than the poles.
TEST(SkyboxMeshes, TheSphereIsClosedConsistentlyWoundAndFinerAtTheHorizon)
{
    dynamic_array<SkyboxSphereVertex> vertices(kMemTempAlloc);
    BuildSkyboxSphereVertices(vertices);
    ASSERT_EQ(0u, vertices.size() % 3);
    ASSERT_GT(vertices.size(), 512u * 3u) << "more than the three subdivisions alone make";
    float area = 0.0f;
    int horizon = 0;
    int polar = 0;
    for (size_t i = 0; i < vertices.size(); i += 3)
    {
        Vector3f p[3];
        for (int k = 0; k < 3; ++k)
        {
            const SkyboxSphereVertex& v = vertices[i + k];
            p[k] = Vector3f(v.x, v.y, v.z);
            EXPECT_NEAR(1.0f, Magnitude(p[k]), 1e-5f);
            EXPECT_EQ(p[k], Vector3f(v.u, v.v, v.w));
        }
        const Vector3f normal = Cross(p[1] - p[0], p[2] - p[0]);
        // Seen from the centre, every triangle turns the same way.
        EXPECT_LT(Dot(normal, p[0] + p[1] + p[2]), 0.0f) << i / 3;
        area += 0.5f * Magnitude(normal);
        const float top = std::max(std::fabs(p[0].y), std::max(std::fabs(p[1].y), std::fabs(p[2].y)));
        const float bottom = std::min(std::fabs(p[0].y), std::min(std::fabs(p[1].y), std::fabs(p[2].y)));
        horizon += top <= 0.25f ? 1 : 0;
        polar += bottom >= 0.75f ? 1 : 0;
    }
    const float sphereArea = 4.0f * 3.14159265f;
    EXPECT_LT(area, sphereArea);
    EXPECT_GT(area, 0.97f * sphereArea);
    // The band within 0.25 of the horizon covers about as much of the sphere as the caps above
    // 0.75, yet holds many more triangles.
    EXPECT_GT(horizon, 2 * polar);
}
} // namespace
