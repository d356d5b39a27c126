// Cameras rendering small scenes of mesh renderers the whole way (culling, Camera::Render, the
// forward loop, the camera's frame finish) on each device, directly and through the render
// thread, each frame compared with a reference image: a plane and cubes seen by one camera; an
// HDR stack of two cameras drawn through its intermediate float texture and resolved into the
// back buffer; a mirror camera rendering into a texture with an oblique near plane and inverted
// culling, which the floor the main camera sees then samples; and cubes on a plane shadowed by a
// directional light (one, two or four cascades, close and stable fit, hard and soft, collected
// into the screen-space mask), by a spot and by a point light. On Metal the depth is reversed,
// so the shadows' reversed paths (the cascades' matrices and bias, the collection) draw there.

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Camera/Blit.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/Flare.h"
#include "Runtime/Camera/FlareLayer.h"
#include "Runtime/Camera/FlareManager.h"
#include "Runtime/Camera/Projector.h"
#include "Runtime/Camera/ReflectionProbeBlending.h"
#include "Runtime/Camera/ReflectionProbes.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Camera/Tests/BlitGLESTestShaders.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ColorProgramsGLES.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Tests/GfxDeviceModesTestSupport.h"
#include "Runtime/GI/GISystemLookup.h"
#include "Runtime/GI/LightmapSettings.h"
#include "Runtime/GI/RenderSettings.h"
#include "Runtime/GI/Tests/LightProbeTestMesh.h"
#include "Runtime/GI/SharedLightData.h"
#include "Runtime/Lighting/ForwardRenderLoop.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Lighting/LightProbeProxyVolumeManager.h"
#include "Runtime/Lighting/PerObjectLightSetup.h"
#include "Runtime/Lighting/ScreenSpaceShadows.h"
#include "Runtime/Lighting/ShadowMaps.h"
#include "Runtime/GI/ShadowSplits.h"
#include "Runtime/Camera/ShadowMapCache.h"
#include "Runtime/Lighting/Tests/ForwardGLESTestPasses.h"
#include "Runtime/Lighting/Tests/ShadowSceneTestSupport.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Materials/Testing/SceneDrawingParts.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/QualitySettings.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Scripting/MonoScriptCache.h"
#include "Runtime/Scripting/ScriptingManagerHooks.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderTags.h"
#include "Runtime/Shaders/Tests/MetalSubProgramTestSupport.h"
#include "Runtime/Textures/Cubemap.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/Transform/Transform.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <string>
#include <vector>

namespace
{
using forward_gles_test::BuildShader;
using forward_gles_test::kBlendAdd;
using forward_gles_test::kBlendMultiply;
using forward_gles_test::kBlendNone;
using forward_gles_test::kCullBack;
using forward_gles_test::kVertexColorProgram;
using forward_gles_test::ProgramPass;
using forward_gles_test::ShaderOf;

// Vertex colours doubled: above 1 where the colour is above half.
constexpr char kBrightProgram[] = VIREL_COLOR_VERTEX_ES3 R"(#ifdef FRAGMENT
precision mediump float;
in lowp vec4 color;
out vec4 fragColor;
void main()
{
    fragColor = vec4(color.rgb * 2.0, 1.0);
}
#endif
)";

// A floor showing "_MainTex" at its own screen position (a mirror texture drawn from the
// reflected view), over a dark tint.
constexpr char kMirrorFloorProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec4 clip;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    clip = gl_Position;
}
#endif
#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _MainTex;
in highp vec4 clip;
out vec4 fragColor;
void main()
{
    vec2 uv = clip.xy / clip.w * 0.5 + 0.5;
    fragColor = vec4(texture(_MainTex, uv).rgb * 0.75 + vec3(0.1, 0.1, 0.15), 1.0);
}
#endif
)";

// The Metal forms of the bright and the mirror floor programs: their own interfaces over their
// GLSL ES bodies.
void AddMetalForm(SerializedPass& pass, const char* program)
{
    if (std::strcmp(program, kMirrorFloorProgram) == 0)
    {
        metal_test::AddOneVaryingVariants(
            pass, program,
            {"layout(location = 0) in vec4 _glesVertex;\n",
             0x1u,
             "vec4 clip",
             metal_test::FragmentTexture("_MainTex", 0, "texture2D", "sampler", "sampler2D"),
             {},
             0,
             {{"_MainTex", 0, 2}}});
        return;
    }
    metal_test::AddOneVaryingVariants(
        pass, program,
        {"layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n",
         0x5u,
         "vec4 color",
         "",
         {},
         0,
         {}});
}

bool SceneScreenSize(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

// A camera at its position turned down by the pitch (degrees) about x, looking along +z.
struct CameraPlacement
{
    Vector3f position;
    float pitch;
};

class CameraSceneTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = GetRenderTextureCameraHooks().getScreenSize;
        GetRenderTextureCameraHooks().getScreenSize = &SceneScreenSize;
        Create();
        m_Parts.Create();
        // The resolve of an intermediate texture copies with the built-in copy.
        Keep(BuildShader(blit_gles_test::BlitTestShaderForm("Hidden/BlitCopy", {{blit_gles_test::kCopyProgram, false}}),
                         5000));
    }
    void TearDown() override
    {
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        ForgetBlitMaterials();
        m_Parts.ReleaseBeforeDevice();
        GfxDeviceModesTest::TearDown();
        m_Parts.ReleaseAfterDevice();
        GetRenderTextureCameraHooks().getScreenSize = m_SavedScreenSize;
    }

    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    GameObject* KeepObject(GameObject* go)
    {
        m_Made.push_back(go->GetInstanceID());
        return go;
    }

    Material* MakeMaterial(const SerializedShader& form, int queue = 2000)
    {
        return Keep(Material::NewForShader(Keep(BuildShader(form, queue))));
    }
    // One forward base pass of the program, back faces culled.
    Material* ForwardMaterial(const char* name, const char* program, forward_gles_test::PassBlend blend = kBlendNone)
    {
        SerializedPass pass = ProgramPass(name, "FORWARDBASE", blend, program, kCullBack);
        if (program == kBrightProgram)
            AddMetalForm(pass, program);
        return MakeMaterial(ShaderOf(name, {pass}), blend == kBlendNone ? 2000 : 3000);
    }

    // A cube of the edge centred on the origin, each face its colour (+x, -x, +y, -y, +z, -z),
    // wound counter-clockwise seen from outside.
    Mesh* MakeCube(float edge, const ColorRGBA32 (&faces)[6])
    {
        const Vector3f normals[6] = {Vector3f(1, 0, 0),  Vector3f(-1, 0, 0), Vector3f(0, 1, 0),
                                     Vector3f(0, -1, 0), Vector3f(0, 0, 1),  Vector3f(0, 0, -1)};
        std::vector<Vector3f> vertices;
        std::vector<ColorRGBA32> colors;
        std::vector<uint32_t> indices;
        for (int f = 0; f < 6; ++f)
        {
            const Vector3f n = normals[f];
            // u x v = n.
            const Vector3f u = std::fabs(n.y) > 0.5f ? Vector3f(0, 0, n.y) : Vector3f(-n.z, 0, n.x);
            const Vector3f v = Cross(n, u);
            AddQuad(n * (edge * 0.5f), u * (edge * 0.5f), v * (edge * 0.5f), faces[f], vertices, colors, indices);
        }
        return FinishMesh(vertices, colors, indices);
    }
    // A square of the size in the plane y = 0, facing up.
    Mesh* MakeFloor(float size, const ColorRGBA32& color)
    {
        std::vector<Vector3f> vertices;
        std::vector<ColorRGBA32> colors;
        std::vector<uint32_t> indices;
        AddQuad(Vector3f(0, 0, 0), Vector3f(0, 0, size * 0.5f), Vector3f(size * 0.5f, 0, 0), color, vertices, colors,
                indices);
        return FinishMesh(vertices, colors, indices);
    }
    // A square of the size facing the camera (-z), in the plane z = 0.
    Mesh* MakeScreenQuad(float width, float height, const ColorRGBA32& color)
    {
        std::vector<Vector3f> vertices;
        std::vector<ColorRGBA32> colors;
        std::vector<uint32_t> indices;
        AddQuad(Vector3f(0, 0, 0), Vector3f(0, height * 0.5f, 0), Vector3f(width * 0.5f, 0, 0), color, vertices, colors,
                indices);
        return FinishMesh(vertices, colors, indices);
    }

    // A sphere of the radius about the origin, wound counter-clockwise seen from outside.
    Mesh* MakeSphere(float radius)
    {
        constexpr int kRings = 12;
        constexpr int kSegments = 16;
        std::vector<Vector3f> vertices;
        std::vector<uint32_t> indices;
        for (int r = 0; r <= kRings; ++r)
        {
            const float polar = 3.14159265f * float(r) / float(kRings);
            for (int s = 0; s <= kSegments; ++s)
            {
                const float azimuth = 2.0f * 3.14159265f * float(s) / float(kSegments);
                vertices.push_back(Vector3f(std::sin(polar) * std::cos(azimuth), std::cos(polar),
                                            std::sin(polar) * std::sin(azimuth)) *
                                   radius);
            }
        }
        for (int r = 0; r < kRings; ++r)
            for (int s = 0; s < kSegments; ++s)
            {
                const uint32_t a = uint32_t(r * (kSegments + 1) + s);
                const uint32_t b = a + kSegments + 1;
                for (uint32_t index : {a, a + 1, b, a + 1, b + 1, b})
                    indices.push_back(index);
            }
        Mesh* mesh = Keep(CreateMeshFromScript());
        EXPECT_TRUE(mesh->SetVertices(vertices.data(), vertices.size()));
        EXPECT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
        mesh->RecalculateBounds();
        return mesh;
    }

    GameObject* MakeRenderer(const char* name, Mesh* mesh, Material* material, const Vector3f& position, int layer = 0)
    {
        GameObject* go = KeepObject(CreateGameObject(name, {"Transform", "MeshFilter", "MeshRenderer"}));
        go->SetLayer(layer);
        go->QueryComponent<Transform>()->SetPosition(position);
        go->QueryComponent<MeshFilter>()->SetMesh(mesh);
        Renderer* renderer = go->QueryComponent<Renderer>();
        renderer->SetMaterialCount(1);
        renderer->SetMaterial(material->GetInstanceID(), 0);
        return go;
    }
    Camera& MakeCamera(const char* name, const CameraPlacement& placement, const ColorRGBA& background)
    {
        GameObject* go = KeepObject(CreateGameObject(name, {"Transform", "Camera"}));
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPosition(placement.position);
        transform.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), placement.pitch * 3.14159265f / 180.0f));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetClearFlags(Camera::kClearSolidColor);
        camera.SetBackgroundColor(background);
        camera.SetNearClipPlane(0.3f);
        camera.SetFarClipPlane(30.0f);
        camera.SetFieldOfView(50.0f);
        camera.SetRenderingPath(1);
        camera.ResetAspect();
        return camera;
    }

    // One frame of the on-screen cameras, as the player renders them, and what it showed.
    TestImage RenderScreen(const std::function<void()>& beforeCameras = nullptr)
    {
        GfxDevice& device = Gfx();
        device.BeginFrame();
        if (beforeCameras)
            beforeCameras();
        GetCameraRenderManager()->RenderCameras(0);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    std::vector<int32_t> m_Made;
    SceneDrawingParts m_Parts;
    bool (*m_SavedScreenSize)(int&, int&) = nullptr;

private:
    static void AddQuad(const Vector3f& centre, const Vector3f& u, const Vector3f& v, const ColorRGBA32& color,
                        std::vector<Vector3f>& vertices, std::vector<ColorRGBA32>& colors,
                        std::vector<uint32_t>& indices)
    {
        const uint32_t first = uint32_t(vertices.size());
        vertices.push_back(centre - u - v);
        vertices.push_back(centre + u - v);
        vertices.push_back(centre + u + v);
        vertices.push_back(centre - u + v);
        for (int i = 0; i < 4; ++i)
            colors.push_back(color);
        for (uint32_t index : {0u, 1u, 2u, 0u, 2u, 3u})
            indices.push_back(first + index);
    }
    Mesh* FinishMesh(const std::vector<Vector3f>& vertices, const std::vector<ColorRGBA32>& colors,
                     const std::vector<uint32_t>& indices)
    {
        Mesh* mesh = Keep(CreateMeshFromScript());
        EXPECT_TRUE(mesh->SetVertices(vertices.data(), vertices.size()));
        mesh->SetColors32(colors.data(), colors.size());
        EXPECT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
        mesh->RecalculateBounds();
        return mesh;
    }
};

class CameraSceneImageTest : public CameraSceneTest
{
};
VIREL_GFX_DEVICE_MODES(CameraSceneImageTest);

const ColorRGBA32 kWarmFaces[6] = {ColorRGBA32(220, 60, 50, 255),  ColorRGBA32(120, 30, 25, 255),
                                   ColorRGBA32(240, 200, 60, 255), ColorRGBA32(60, 50, 20, 255),
                                   ColorRGBA32(170, 50, 40, 255),  ColorRGBA32(230, 90, 70, 255)};
const ColorRGBA32 kCoolFaces[6] = {ColorRGBA32(40, 120, 220, 255), ColorRGBA32(20, 60, 110, 255),
                                   ColorRGBA32(90, 210, 240, 255), ColorRGBA32(20, 40, 60, 255),
                                   ColorRGBA32(30, 90, 170, 255),  ColorRGBA32(60, 150, 230, 255)};

// Two cubes on a grey plane, seen from above and in front: the forward loop clears the camera's
// target by its clear flags and draws the visible renderers under the depth test.
TEST_P(CameraSceneImageTest, APlaneAndCubesDrawnThroughTheCamerasRender)
{
    ASSERT_FALSE(HasFatalFailure());
    Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
    MakeRenderer("Floor", MakeFloor(6.0f, ColorRGBA32(110, 110, 120, 255)), colours, Vector3f(0, 0, 0));
    MakeRenderer("Warm", MakeCube(1.0f, kWarmFaces), colours, Vector3f(-0.9f, 0.5f, 0.5f));
    MakeRenderer("Cool", MakeCube(1.0f, kCoolFaces), colours, Vector3f(0.9f, 0.5f, -0.4f));
    MakeCamera("Viewer", {Vector3f(0.0f, 3.0f, -5.0f), 30.0f}, ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f));

    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/camera-plane-and-cubes.png"));
    EXPECT_EQ("", console.Text());
    // The sky above the floor is the background; the floor's centre is the floor.
    const std::vector<int> sky = PixelAt(32, 62);
    EXPECT_NEAR(64, sky[2], 3);
}

// Two HDR cameras in one stack: the first draws colours above 1 into the stack's float
// intermediate texture, the second halves the left of the picture by a multiplying quad, and
// the last camera's frame finish resolves the intermediate into the back buffer. Only a float
// intermediate keeps the doubled colours until they are halved.
TEST_P(CameraSceneImageTest, AnHDRStackDrawsThroughItsIntermediateTextureIntoTheBackBuffer)
{
    ASSERT_FALSE(HasFatalFailure());
    m_Parts.Settings().GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useHDR = true;
    Material* bright = ForwardMaterial("Test/SceneBright", kBrightProgram);
    Material* halve = ForwardMaterial("Test/SceneHalve", kVertexColorProgram, kBlendMultiply);
    MakeRenderer("Floor", MakeFloor(6.0f, ColorRGBA32(100, 100, 110, 255)), bright, Vector3f(0, 0, 0));
    MakeRenderer("Warm", MakeCube(1.2f, kWarmFaces), bright, Vector3f(0.0f, 0.6f, 0.0f));
    constexpr int kOverlayLayer = 8;
    MakeRenderer("Halving", MakeScreenQuad(1.0f, 4.0f, ColorRGBA32(128, 128, 128, 255)), halve,
                 Vector3f(-0.5f, 0.0f, 1.0f), kOverlayLayer);

    Camera& scene = MakeCamera("Scene", {Vector3f(0.0f, 2.5f, -4.0f), 25.0f}, ColorRGBA(0.4f, 0.3f, 0.6f, 1.0f));
    scene.SetAllowHDR(true);
    scene.SetCullingMask(~(1u << kOverlayLayer));
    Camera& overlay = MakeCamera("Overlay", {Vector3f(0.0f, 0.0f, -1.0f), 0.0f}, ColorRGBA(0, 0, 0, 1));
    overlay.SetAllowHDR(true);
    overlay.SetClearFlags(Camera::kClearDepthOnly);
    overlay.SetOrthographic(true);
    overlay.SetOrthographicSize(1.0f);
    overlay.SetCullingMask(1u << kOverlayLayer);
    overlay.SetDepth(1.0f);
    // Taken out and put in again: the manager orders its list by depth when a camera is added.
    overlay.GetGameObject().Deactivate(kNormalDeactivate);
    overlay.GetGameObject().Activate();

    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/camera-hdr-stack.png"));
    EXPECT_EQ("", console.Text());
    // The background (0.4, 0.3, 0.6) is not doubled: halved on the left, as it is on the right.
    EXPECT_NEAR(51, PixelAt(2, 62)[0], 3);
    EXPECT_NEAR(102, PixelAt(61, 62)[0], 3);
    // The cube's front (230, 90, 70) doubled and halved again comes back whole on the left (an
    // 8-bit intermediate would have kept 255 and shown 128); the right shows it doubled, clamped.
    const std::vector<int> halved = PixelAt(28, 26);
    EXPECT_NEAR(230, halved[0], 3);
    EXPECT_NEAR(90, halved[1], 3);
    const std::vector<int> doubled = PixelAt(36, 26);
    EXPECT_NEAR(255, doubled[0], 3);
    EXPECT_NEAR(180, doubled[1], 3);
    EXPECT_EQ(0, GetTempRenderTexturePool()->GetInUseCount()) << "the stack's intermediate is back in the pool";
}

// What the lane mirror does: a disabled reflection camera, reflected about the floor plane, with
// the floor as its oblique near plane and culling inverted, renders once into its texture; the
// floor then shows that texture at its own screen position. The cube standing on the floor is
// seen upside down in it; the cube under the floor is cut away by the near plane.
TEST_P(CameraSceneImageTest, AMirrorCameraRendersIntoItsTextureWithAnObliqueNearPlaneAndInvertedCulling)
{
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kMirrorLayer = 4;
    Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
    SerializedPass floorPass = ProgramPass("Floor", "FORWARDBASE", kBlendNone, kMirrorFloorProgram);
    AddMetalForm(floorPass, kMirrorFloorProgram);
    Material* floorMaterial = MakeMaterial(ShaderOf("Test/MirrorFloor", {floorPass}));
    RenderTexture* mirror = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
    mirror->SetWidth(64);
    mirror->SetHeight(64);
    mirror->SetDepthFormat(1);
    mirror->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    floorMaterial->SetTexture(FastPropertyName::FromName("_MainTex"), mirror);

    MakeRenderer("Floor", MakeFloor(5.0f, ColorRGBA32(255, 255, 255, 255)), floorMaterial, Vector3f(0, 0, 0),
                 kMirrorLayer);
    MakeRenderer("Standing", MakeCube(1.0f, kWarmFaces), colours, Vector3f(-0.6f, 0.5f, 0.3f));
    MakeRenderer("Buried", MakeCube(0.8f, kCoolFaces), colours, Vector3f(0.9f, -1.0f, 0.0f));
    Camera& viewer = MakeCamera("Viewer", {Vector3f(0.0f, 2.0f, -4.5f), 20.0f}, ColorRGBA(0.05f, 0.05f, 0.1f, 1.0f));
    Camera& reflection =
        MakeCamera("Reflection", {Vector3f(0.0f, -2.0f, -4.5f), -20.0f}, ColorRGBA(0.0f, 0.2f, 0.1f, 1.0f));
    reflection.SetEnabled(false);
    reflection.SetTargetTexture(mirror);
    reflection.SetCullingMask(~(1u << kMirrorLayer));

    // The reflection about y = 0, and the floor plane in the reflection camera's space.
    Matrix4x4f reflect = Matrix4x4f::identity;
    reflect.Get(1, 1) = -1.0f;
    const Matrix4x4f worldToCamera = viewer.GetWorldToCameraMatrix() * reflect;
    reflection.SetWorldToCameraMatrix(worldToCamera);
    const Vector3f planeNormal = Normalize(worldToCamera.MultiplyVector3(Vector3f(0, 1, 0)));
    const Vector3f planePoint = worldToCamera.MultiplyPoint3(Vector3f(0, 0, 0));
    reflection.SetProjectionMatrix(viewer.CalculateObliqueMatrix(
        Vector4f(planeNormal.x, planeNormal.y, planeNormal.z, -Dot(planePoint, planeNormal))));

    ConsoleCapture console;
    const TestImage image = RenderScreen(
        [&]
        {
            GfxDevice& device = GetGfxDevice();
            device.SetUserBackfaceMode(true);
            reflection.StandaloneRender(kRenderFlagSetupTarget, nullptr, nullptr);
            device.SetUserBackfaceMode(false);
        });
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/camera-mirror.png"));
    EXPECT_EQ("", console.Text());
    // The standing cube's front face (230, 90, 70) in the floor, not its inner back face: the
    // inverted culling kept the mirrored faces that face the mirror camera.
    const std::vector<int> reflected = PixelAt(24, 18);
    EXPECT_NEAR(198, reflected[0], 3);
    EXPECT_NEAR(93, reflected[1], 3);
    // Where the buried cube would show without the oblique near plane: the mirror's background.
    const std::vector<int> cutAway = PixelAt(46, 35);
    EXPECT_NEAR(25, cutAway[0], 3);
    EXPECT_NEAR(58, cutAway[2], 3);
}

// A camera forced through an intermediate texture that clears only depth draws over what the
// screen already showed: the first camera of its stack copies the screen under its rectangle
// into the intermediate before it draws, and its frame finish copies the result back.
TEST_P(CameraSceneImageTest, AFirstCameraClearingOnlyDepthDrawsOverWhatItsTargetShowed)
{
    ASSERT_FALSE(HasFatalFailure());
    Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
    MakeRenderer("Warm", MakeCube(1.2f, kWarmFaces), colours, Vector3f(0.0f, 0.0f, 0.0f));
    Camera& camera = MakeCamera("Overlay", {Vector3f(0.0f, 0.0f, -4.0f), 0.0f}, ColorRGBA(1, 1, 1, 1));
    camera.SetClearFlags(Camera::kClearDepthOnly);
    camera.SetForceIntoRenderTexture(true);

    ConsoleCapture console;
    RenderScreen(
        [&]
        {
            RenderTexture::SetActive(nullptr);
            Gfx().SetViewport(RectInt{0, 0, 64, 64});
            const float teal[4] = {0.0f, 0.5f, 0.5f, 1.0f};
            Gfx().Clear(kGfxClearAll, teal, 1.0f, 0);
        });
    EXPECT_EQ("", console.Text());
    const std::vector<int> corner = PixelAt(2, 2);
    EXPECT_NEAR(0, corner[0], 2);
    EXPECT_NEAR(128, corner[1], 2);
    EXPECT_NEAR(128, corner[2], 2);
    // The cube's front face (-z) faces the camera.
    const std::vector<int> centre = PixelAt(32, 32);
    EXPECT_NEAR(230, centre[0], 2);
    EXPECT_NEAR(90, centre[1], 2);
}

} // namespace

namespace shadow_scene_test
{
// The shadow scenes' programs. Receivers: the base pass lights the vertex colour by the main
// directional light's screen-space mask ("SHADOWS_SCREEN") over a dim ambient share; the
// additive pass adds a spot light through its map ("SHADOWS_DEPTH", compared in hardware) or a
// point light through its cube map of distances ("SHADOWS_CUBE"). Casters write depth, and for
// a point light's cube map the distance over the range.
constexpr char kShadowReceiverBody[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec3 worldPosition;
out highp vec4 clipPosition;
out lowp vec4 color;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    gl_Position = virel_MatrixVP * world;
    clipPosition = gl_Position;
    color = _glesColor;
}
#endif
#ifdef FRAGMENT
precision highp float;
in highp vec3 worldPosition;
in highp vec4 clipPosition;
in lowp vec4 color;
uniform vec4 _LightShadowData;
uniform mat4 virel_WorldToLight;
uniform vec4 _ProjectionParams;
#if defined(SHADOWS_SCREEN)
uniform sampler2D _ShadowMapTexture;
#elif defined(SHADOWS_DEPTH)
uniform highp sampler2DShadow _ShadowMapTexture;
uniform mat4 virel_WorldToShadow0;
#elif defined(SHADOWS_CUBE)
uniform highp samplerCube _ShadowMapTexture;
uniform vec4 _LightPositionRange;
#endif
out vec4 fragColor;
float Shadow()
{
#if defined(SHADOWS_SCREEN)
    // Upside down where the device renders with an inverted projection, as the mask is not.
    vec2 screen = clipPosition.xy / clipPosition.w * vec2(1.0, _ProjectionParams.x);
    return texture(_ShadowMapTexture, screen * 0.5 + 0.5).r;
#elif defined(SHADOWS_DEPTH)
    vec4 coord = virel_WorldToShadow0 * vec4(worldPosition, 1.0);
    return mix(_LightShadowData.x, 1.0, texture(_ShadowMapTexture, coord.xyz / coord.w));
#elif defined(SHADOWS_CUBE)
    vec3 fromLight = worldPosition - _LightPositionRange.xyz;
    float stored = texture(_ShadowMapTexture, fromLight).r;
    return length(fromLight) * _LightPositionRange.w * 0.97 > stored ? _LightShadowData.x : 1.0;
#else
    return 1.0;
#endif
}
void main()
{
#if defined(BASE)
#if defined(DIRECTIONAL)
    fragColor = vec4(color.rgb * (0.35 + 0.65 * Shadow()), 1.0);
#else
    fragColor = vec4(color.rgb * 0.3, 1.0);
#endif
#else
    vec4 inLight = virel_WorldToLight * vec4(worldPosition, 1.0);
    float d2 = dot(inLight.xyz, inLight.xyz);
    float attenuation = d2 < 1.0 ? (1.0 - d2) * (1.0 - d2) : 0.0;
#if defined(SPOT)
    attenuation *= inLight.w > 0.0 ? clamp(1.0 - 2.0 * length(inLight.xy / inLight.w), 0.0, 1.0) : 0.0;
#endif
    fragColor = vec4(color.rgb * min(2.5 * attenuation, 1.0) * Shadow(), 1.0);
#endif
}
#endif
)";

constexpr char kShadowCasterBody[] = R"(
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform vec4 virel_LightShadowBias;
out highp vec3 worldPosition;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    worldPosition = world.xyz;
    vec4 clip = virel_MatrixVP * world;
    // The depth bias, scaled down with the distance in a spot light's perspective.
    clip.z += virel_LightShadowBias.x / clip.w;
    gl_Position = clip;
}
#endif
#ifdef FRAGMENT
precision highp float;
in highp vec3 worldPosition;
uniform vec4 _LightPositionRange;
out vec4 fragColor;
void main()
{
#if defined(SHADOWS_CUBE)
    fragColor = vec4(length(worldPosition - _LightPositionRange.xyz) * _LightPositionRange.w);
#else
    fragColor = vec4(0.0);
#endif
}
#endif
)";

// The screen-space collection: each pixel's position from the camera depth texture along its
// corner ray, the cascade whose split distances (or, with split spheres, whose sphere) hold it,
// and the map compared there, once or over a 3 x 3 filter ("SOFT").
constexpr char kShadowCollectBody[] = R"(
#ifdef VERTEX
in highp vec4 _glesVertex;
in highp vec4 _glesMultiTexCoord0;
in highp vec4 _glesMultiTexCoord1;
uniform highp mat4 virel_ObjectToWorld;
uniform highp mat4 virel_MatrixVP;
out highp vec2 uv;
out highp vec3 ray;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    uv = _glesMultiTexCoord0.xy;
    ray = _glesMultiTexCoord1.xyz;
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform highp sampler2D _CameraDepthTexture;
uniform highp sampler2DShadow _ShadowMapTexture;
uniform highp vec4 _ZBufferParams;
uniform highp mat4 virel_CameraToWorld;
uniform highp mat4 virel_WorldToShadow[4];
uniform highp vec4 _LightSplitsNear;
uniform highp vec4 _LightSplitsFar;
uniform highp vec4 virel_ShadowSplitSpheres[4];
uniform highp vec4 virel_ShadowSplitSqRadii;
uniform highp vec4 _LightShadowData;
in highp vec2 uv;
in highp vec3 ray;
out vec4 fragColor;
void main()
{
    float rawDepth = texture(_CameraDepthTexture, uv).r;
    vec3 position = ray * (1.0 / (_ZBufferParams.x * rawDepth + _ZBufferParams.y));
    vec3 world = (virel_CameraToWorld * vec4(position, 1.0)).xyz;
#if defined(SHADOWS_SPLIT_SPHERES)
    vec4 distances;
    for (int i = 0; i < 4; ++i)
    {
        vec3 d = world - virel_ShadowSplitSpheres[i].xyz;
        distances[i] = dot(d, d);
    }
    vec4 weights = vec4(lessThan(distances, virel_ShadowSplitSqRadii));
    weights.yzw = clamp(weights.yzw - weights.xyz, 0.0, 1.0);
#else
    vec4 weights = vec4(greaterThanEqual(vec4(position.z), _LightSplitsNear)) *
                   vec4(lessThan(vec4(position.z), _LightSplitsFar));
#endif
    float lit = 1.0;
    if (dot(weights, vec4(1.0)) > 0.0)
    {
        vec3 coord = vec3(0.0);
        for (int i = 0; i < 4; ++i)
            coord += weights[i] * (virel_WorldToShadow[i] * vec4(world, 1.0)).xyz;
#if defined(SOFT)
        vec2 texel = 1.0 / vec2(textureSize(_ShadowMapTexture, 0));
        float sum = 0.0;
        for (int y = -1; y <= 1; ++y)
            for (int x = -1; x <= 1; ++x)
                sum += texture(_ShadowMapTexture, vec3(coord.xy + vec2(float(x), float(y)) * texel, coord.z));
        float shadow = sum / 9.0;
#else
        float shadow = texture(_ShadowMapTexture, coord);
#endif
        lit = mix(_LightShadowData.x, 1.0, shadow);
    }
    fragColor = vec4(lit);
}
#endif
)";

ShaderTagID TagOf(const char* name)
{
    return GetShaderTagID(name, std::strlen(name));
}

// The shadow programs' Metal forms: each stage's constants in its block, its textures as the
// Metal kit binds them, its inputs and outputs at fixed locations, and the GLSL ES stage's own
// body.
std::string MetalStage(const std::string& defines, bool vertexStage, const std::vector<metal_test::Constant>& constants,
                       const std::string& textures, const char* interface, const char* program, const char* from)
{
    return defines + metal_test::ConstantBlock(vertexStage, constants) + textures +
           (vertexStage ? "#pragma virel_function vertex vertexMain\n"
                        : "#pragma virel_function fragment fragmentMain\n") +
           interface + metal_test::StageBody(program, vertexStage ? "VERTEX" : "FRAGMENT", from);
}

const std::vector<metal_test::Constant> kObjectMatrices = {{"virel_ObjectToWorld", 0, 16}, {"virel_MatrixVP", 64, 16}};

// The Metal device samples a shadow map through a comparison sampler, as the GLSL ES programs'
// shadow samplers do.
std::string ShadowMapComparison(int index)
{
    return metal_test::FragmentTexture("_ShadowMapTexture", index, "texture2D", "samplerShadow", "sampler2DShadow");
}

void AddReceiverMetal(SerializedPass& pass, const std::string& defines, const std::vector<const char*>& keywords)
{
    const std::string vertex = MetalStage(defines, true, kObjectMatrices, "",
                                          "layout(location = 0) in vec4 _glesVertex;\n"
                                          "layout(location = 2) in vec4 _glesColor;\n"
                                          "layout(location = 0) out vec3 worldPosition;\n"
                                          "layout(location = 1) out vec4 clipPosition;\n"
                                          "layout(location = 2) out vec4 color;\n",
                                          kShadowReceiverBody, "void main()");
    const std::vector<metal_test::Constant> constants = {{"_LightShadowData", 0, 4},
                                                         {"virel_WorldToLight", 16, 16},
                                                         {"virel_WorldToShadow0", 80, 16},
                                                         {"_LightPositionRange", 144, 4},
                                                         {"_ProjectionParams", 160, 4}};
    const std::string textures =
        "#if defined(SHADOWS_SCREEN)\n" +
        metal_test::FragmentTexture("_ShadowMapTexture", 0, "texture2D", "sampler", "sampler2D") +
        "#elif defined(SHADOWS_DEPTH)\n" + ShadowMapComparison(0) + "#elif defined(SHADOWS_CUBE)\n" +
        metal_test::FragmentTexture("_ShadowMapTexture", 0, "textureCube", "sampler", "samplerCube") + "#endif\n";
    const std::string fragment = MetalStage(defines, false, constants, textures,
                                            "layout(location = 0) in vec3 worldPosition;\n"
                                            "layout(location = 1) in vec4 clipPosition;\n"
                                            "layout(location = 2) in vec4 color;\n"
                                            "layout(location = 0) out vec4 fragColor;\n",
                                            kShadowReceiverBody, "float Shadow()");
    std::vector<metal_test::Texture> records;
    for (const char* keyword : keywords)
        if (std::strncmp(keyword, "SHADOWS_", 8) == 0)
            records.push_back({"_ShadowMapTexture", 0, std::strcmp(keyword, "SHADOWS_CUBE") == 0 ? 4 : 2});
    metal_test::AddVariants(
        pass, metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), 0x5u, kObjectMatrices, 128),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, constants, 176, records),
        keywords);
}

void AddCasterMetal(SerializedPass& pass, const std::string& defines, const std::vector<const char*>& keywords)
{
    std::vector<metal_test::Constant> vertexConstants = kObjectMatrices;
    vertexConstants.push_back({"virel_LightShadowBias", 128, 4});
    const std::string vertex = MetalStage(defines, true, vertexConstants, "",
                                          "layout(location = 0) in vec4 _glesVertex;\n"
                                          "layout(location = 0) out vec3 worldPosition;\n",
                                          kShadowCasterBody, "void main()");
    const std::vector<metal_test::Constant> constants = {{"_LightPositionRange", 0, 4}};
    const std::string fragment = MetalStage(defines, false, constants, "",
                                            "layout(location = 0) in vec3 worldPosition;\n"
                                            "layout(location = 0) out vec4 fragColor;\n",
                                            kShadowCasterBody, "void main()");
    metal_test::AddVariants(
        pass, metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), 0x1u, vertexConstants, 144),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, constants, 16), keywords);
}

void AddCollectMetal(SerializedPass& pass, const std::string& defines, const std::vector<const char*>& keywords)
{
    const std::string vertex = MetalStage(defines, true, kObjectMatrices, "",
                                          "layout(location = 0) in vec4 _glesVertex;\n"
                                          "layout(location = 3) in vec4 _glesMultiTexCoord0;\n"
                                          "layout(location = 4) in vec4 _glesMultiTexCoord1;\n"
                                          "layout(location = 0) out vec2 uv;\n"
                                          "layout(location = 1) out vec3 ray;\n",
                                          kShadowCollectBody, "void main()");
    const std::vector<metal_test::Constant> constants = {{"_ZBufferParams", 0, 4},
                                                         {"virel_CameraToWorld", 16, 16},
                                                         {"virel_WorldToShadow", 80, 16, 4},
                                                         {"_LightSplitsNear", 336, 4},
                                                         {"_LightSplitsFar", 352, 4},
                                                         {"virel_ShadowSplitSpheres", 368, 4, 4},
                                                         {"virel_ShadowSplitSqRadii", 432, 4},
                                                         {"_LightShadowData", 448, 4}};
    const std::string textures =
        metal_test::FragmentTexture("_CameraDepthTexture", 0, "texture2D", "sampler", "sampler2D") +
        ShadowMapComparison(1);
    const std::string fragment = MetalStage(defines, false, constants, textures,
                                            "layout(location = 0) in vec2 uv;\n"
                                            "layout(location = 1) in vec3 ray;\n"
                                            "layout(location = 0) out vec4 fragColor;\n",
                                            kShadowCollectBody, "void main()");
    metal_test::AddVariants(
        pass, metal_test::SubProgram(kGpuProgramMetalVS, "vertexMain", vertex.c_str(), 0x19u, kObjectMatrices, 128),
        metal_test::SubProgram(kGpuProgramMetalFS, "fragmentMain", fragment.c_str(), 0, constants, 464,
                               {{"_CameraDepthTexture", 0, 2}, {"_ShadowMapTexture", 1, 2}}),
        keywords);
}
// The program for every keyword set listed, each compiled with its keywords defined (and the
// extra defines before them), in GLSL ES and in the Metal form the function makes.
void AddVariants(SerializedPass& pass, const char* body, const char* defines,
                 std::initializer_list<std::initializer_list<const char*>> keywordSets,
                 void (*metal)(SerializedPass& pass, const std::string& defines,
                               const std::vector<const char*>& keywords))
{
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    for (const auto& keywords : keywordSets)
    {
        std::string code = std::string("#version 300 es\n") + defines;
        SerializedSubProgram variant;
        variant.m_GpuProgramType = kGpuProgramGLES3;
        variant.m_BlobIndex = 0xFFFFFFFFu;
        for (const char* keyword : keywords)
        {
            code += std::string("#define ") + keyword + " 1\n";
            variant.m_KeywordSet.Enable(GetShaderKeywordIndex(keyword));
        }
        metal(pass, code.substr(std::strlen("#version 300 es\n")), std::vector<const char*>(keywords));
        code += body;
        variant.m_Code.assign(code.data(), code.data() + code.size());
        for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
            pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    }
}

SerializedShader ShadowSceneShaderForm()
{
    SerializedPass base = forward_gles_test::ProgramPass("Base", "FORWARDBASE", kBlendNone, "", kCullBack);
    base.m_Programs[kShaderProgramVertex].m_SubPrograms.clear();
    base.m_Programs[kShaderProgramFragment].m_SubPrograms.clear();
    AddVariants(base, kShadowReceiverBody, "#define BASE 1\n", {{}, {"DIRECTIONAL"}, {"DIRECTIONAL", "SHADOWS_SCREEN"}},
                &AddReceiverMetal);
    SerializedPass add =
        forward_gles_test::ProgramPass("Add", "FORWARDADD", forward_gles_test::kBlendAdd, "", kCullBack);
    add.m_Programs[kShaderProgramVertex].m_SubPrograms.clear();
    add.m_Programs[kShaderProgramFragment].m_SubPrograms.clear();
    AddVariants(add, kShadowReceiverBody, "",
                {{"SPOT"}, {"SPOT", "SHADOWS_DEPTH"}, {"POINT"}, {"POINT", "SHADOWS_CUBE"}}, &AddReceiverMetal);
    SerializedPass caster = forward_gles_test::ProgramPass("Caster", "SHADOWCASTER", kBlendNone, "", kCullBack);
    caster.m_Programs[kShaderProgramVertex].m_SubPrograms.clear();
    caster.m_Programs[kShaderProgramFragment].m_SubPrograms.clear();
    AddVariants(caster, kShadowCasterBody, "", {{}, {"SHADOWS_CUBE"}}, &AddCasterMetal);
    return ShaderOf("Test/ShadowScene", {base, add, caster});
}

// A hard sub-shader, then the soft one tagged "PCF_SOFT", each with and without split spheres.
SerializedShader ShadowCollectShaderForm()
{
    SerializedShader form;
    form.m_Name = "Test/ScreenSpaceShadows";
    for (const char* filter : {static_cast<const char*>(nullptr), "PCF_SOFT"})
    {
        SerializedPass pass = forward_gles_test::ProgramPass("COLLECT", "ALWAYS", kBlendNone, "");
        pass.m_State.zTest = SerializedShaderFloatValue(8.0f);
        pass.m_State.zWrite = SerializedShaderFloatValue(0.0f);
        pass.m_Programs[kShaderProgramVertex].m_SubPrograms.clear();
        pass.m_Programs[kShaderProgramFragment].m_SubPrograms.clear();
        AddVariants(pass, kShadowCollectBody, filter != nullptr ? "#define SOFT 1\n" : "",
                    {{}, {"SHADOWS_SPLIT_SPHERES"}}, &AddCollectMetal);
        SerializedSubShader subShader;
        subShader.m_Passes.push_back(pass);
        if (filter != nullptr)
            subShader.m_Tags.tags[TagOf("ShadowmapFilter")] = TagOf(filter);
        form.m_SubShaders.push_back(subShader);
    }
    return form;
}
} // namespace shadow_scene_test

namespace
{
using shadow_scene_test::ShadowCollectShaderForm;
using shadow_scene_test::ShadowSceneShaderForm;

// The scenes of CameraSceneTest with shadows on: a build with shadows, a quality level that
// casts them within 12 units, a tier of cascaded maps collected in screen space by the test's
// collection shader.
class ShadowSceneImageTest : public CameraSceneTest
{
protected:
    void SetUp() override
    {
        CameraSceneTest::SetUp();
        m_Shadows.Install(2);
        Keep(m_Shadows.build);
        m_Quality = Keep(m_Shadows.quality);
        m_Parts.Settings().GetTierSettings(GetGraphicsCaps().shaderHardwareTier).useCascadedShadowMaps = true;
        BuiltinShaderSettings& collect = m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderScreenSpaceShadows);
        collect.m_Mode = 1;
        collect.m_Shader = Keep(BuildShader(ShadowCollectShaderForm(), 2000));
        m_Material = MakeMaterial(ShadowSceneShaderForm());
        // The lighting library's light builder, which tests of hand-filled blocks take away.
        SetForwardLightingFunctions(&GetPerObjectLightFunctions());
    }
    void TearDown() override
    {
        CleanupScreenSpaceShadows();
        m_Shadows.Restore();
        CameraSceneTest::TearDown();
    }

    // A floor that only receives (renderers cast by default), two cubes that cast, the camera
    // above and in front.
    void BuildScene()
    {
        GameObject* floor =
            MakeRenderer("Floor", MakeFloor(8.0f, ColorRGBA32(200, 200, 200, 255)), m_Material, Vector3f(0, 0, 0));
        Renderer& floorRenderer = *floor->QueryComponent<Renderer>();
        floorRenderer.SetSetting(BaseRenderer::kCastShadows, 0);
        floorRenderer.ApplySettings();
        MakeRenderer("Warm", MakeCube(1.0f, kWarmFaces), m_Material, Vector3f(-0.9f, 0.5f, 0.5f));
        MakeRenderer("Cool", MakeCube(1.0f, kCoolFaces), m_Material, Vector3f(0.9f, 0.5f, -0.4f));
        m_Viewer = &MakeCamera("Viewer", {Vector3f(0.0f, 4.0f, -3.5f), 45.0f}, ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f));
    }
    // A light of the type at the position, turned by the pitch and then the yaw (degrees).
    Light& MakeLight(int32_t type, int32_t shadowType, const Vector3f& position, float pitch, float yaw)
    {
        GameObject* go = KeepObject(CreateGameObject("Shadowed Light", {"Transform", "Light"}));
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPosition(position);
        const float toRadians = 3.14159265f / 180.0f;
        transform.SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), yaw * toRadians) *
                              AxisAngleToQuaternion(Vector3f(1, 0, 0), pitch * toRadians));
        Light& light = *go->QueryComponent<Light>();
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = type;
        data.m_Color = ColorRGBA(1, 1, 1, 1);
        data.m_Intensity = 1.0f;
        data.m_Range = 8.0f;
        data.m_SpotAngle = 80.0f;
        data.m_Shadows.m_Type = shadowType;
        data.m_Shadows.m_Strength = 0.85f;
        light.RefreshDerivedData();
        return light;
    }

    shadow_scene_test::ShadowManagers m_Shadows;
    QualitySettings* m_Quality = nullptr;
    Material* m_Material = nullptr;
    Camera* m_Viewer = nullptr;
};

VIREL_GFX_DEVICE_MODES(ShadowSceneImageTest);

// A directional light from above, behind the camera's right: the cubes' shadows fall on the
// floor towards the camera's left, collected into the screen-space mask for one, two and four
// cascades, close and stable fit, hard and soft.
TEST_P(ShadowSceneImageTest, ADirectionalLightsCascadedShadowsFallOnThePlane)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    Light& light = MakeLight(kLightDirectional, kShadowTypeHard, Vector3f(0, 5, 0), 40.0f, 220.0f);
    const char* const fits[] = {"close", "stable"};
    const char* const types[] = {nullptr, "hard", "soft"};
    for (int cascades : {1, 2, 4})
        for (int projection : {kShadowProjectionCloseFit, kShadowProjectionStableFit})
            for (int shadowType : {kShadowTypeHard, kShadowTypeSoft})
            {
                const std::string image = "Runtime/Lighting/Tests/fixtures/shadows-directional-" +
                                          std::to_string(cascades) + "-" + fits[projection] + "-" + types[shadowType] +
                                          ".png";
                SCOPED_TRACE(image);
                QualitySetting& level = m_Quality->GetCurrentMutable();
                level.shadowCascades = cascades;
                level.shadowProjection = projection;
                light.GetWritableLightData().m_Shadows.m_Type = shadowType;
                light.RefreshDerivedData();
                ConsoleCapture console;
                EXPECT_TRUE(MatchesReferenceImage(RenderScreen(), image.c_str()));
                EXPECT_EQ("", console.Text());
                ShadowMapCache* cache = m_Viewer->GetShadowMapCache();
                EXPECT_TRUE(cache == nullptr || cache->IsEmpty()) << "the camera's maps are back in the pool";
            }
}

// A spot light above and before the cubes shining down past them, and a point light between
// them and the camera: each additive pass darkens the floor behind the cubes through the light's
// map (a depth map compared in hardware for the spot light, a cube map of distances for the
// point light).
TEST_P(ShadowSceneImageTest, SpotAndPointLightsShadowThePlaneThroughTheirMaps)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    struct Case
    {
        int32_t type;
        Vector3f position;
        float pitch;
        const char* image;
    };
    const Case cases[] = {
        {kLightSpot, Vector3f(0.0f, 4.0f, -1.5f), 65.0f, "Runtime/Lighting/Tests/fixtures/shadows-spot.png"},
        {kLightPoint, Vector3f(0.0f, 2.2f, -1.2f), 0.0f, "Runtime/Lighting/Tests/fixtures/shadows-point.png"},
    };
    GameObject* previous = nullptr;
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.image);
        if (previous != nullptr)
            previous->SetActive(false);
        Light& light = MakeLight(c.type, kShadowTypeHard, c.position, c.pitch, 0.0f);
        previous = light.GetGameObjectPtr();
        ConsoleCapture console;
        EXPECT_TRUE(MatchesReferenceImage(RenderScreen(), c.image));
        EXPECT_EQ("", console.Text());
    }
}

// The mesh renderers the per-camera callbacks of their type were handed in one frame.
std::vector<BaseRenderer*> g_MeshCallbackRenderers;
void NoteMeshRenderers(void* renderers, int count, void*, void*)
{
    BaseRenderer* const* list = static_cast<BaseRenderer* const*>(renderers);
    g_MeshCallbackRenderers.insert(g_MeshCallbackRenderers.end(), list, list + count);
}

// A cube high above the floor, out of the camera's view, whose shadow a light straight above
// throws onto the floor in view: the camera sees it through its shadow, so it hears it became
// visible and its type's per-camera callbacks are handed it, as they are the renderers in view.
// A cube beside the view that casts no shadow into it is neither.
TEST_P(ShadowSceneImageTest, ACasterSeenOnlyThroughItsShadowIsVisibleToTheCamera)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildScene();
    MakeLight(kLightDirectional, kShadowTypeHard, Vector3f(0, 9, 0), 90.0f, 0.0f);
    Renderer& above =
        *MakeRenderer("Above", MakeCube(1.0f, kWarmFaces), m_Material, Vector3f(0, 7, 0))->QueryComponent<Renderer>();
    Renderer& aside = *MakeRenderer("Aside", MakeCube(1.0f, kWarmFaces), m_Material, Vector3f(20, 0.5f, 5))
                           ->QueryComponent<Renderer>();
    CallbackArray4<void*, int, void*, void*>& meshCallbacks =
        GetGlobalCallbackTable().rendererTypeCulling[kRendererTypeMesh];
    meshCallbacks.Register(&NoteMeshRenderers);
    g_MeshCallbackRenderers.clear();
    ConsoleCapture console;
    RenderScreen();
    meshCallbacks.Unregister(&NoteMeshRenderers);
    EXPECT_EQ("", console.Text());
    EXPECT_TRUE(above.IsVisibleInScene());
    EXPECT_EQ(1, std::count(g_MeshCallbackRenderers.begin(), g_MeshCallbackRenderers.end(), &above));
    EXPECT_FALSE(aside.IsVisibleInScene());
    EXPECT_EQ(0, std::count(g_MeshCallbackRenderers.begin(), g_MeshCallbackRenderers.end(), &aside));
}

// A camera at the origin rendered into the six faces of a cube: a block of its own colour on
// each axis (+x red, -x dark red, +y green, -y dark green, +z blue, -z dark blue), and a white
// marker beside the +x and +z blocks that shows each face's orientation.
class CubemapRenderImageTest : public CameraSceneTest
{
protected:
    static constexpr int kEdge = 16;

    void BuildCubeScene()
    {
        Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
        const struct
        {
            Vector3f position;
            ColorRGBA32 color;
        } blocks[] = {
            {Vector3f(3, 0, 0), ColorRGBA32(230, 40, 40, 255)},
            {Vector3f(-3, 0, 0), ColorRGBA32(110, 20, 20, 255)},
            {Vector3f(0, 3, 0), ColorRGBA32(40, 220, 40, 255)},
            {Vector3f(0, -3, 0), ColorRGBA32(20, 100, 20, 255)},
            {Vector3f(0, 0, 3), ColorRGBA32(40, 60, 230, 255)},
            {Vector3f(0, 0, -3), ColorRGBA32(20, 30, 110, 255)},
            {Vector3f(2.5f, 1.2f, 1.2f), ColorRGBA32(255, 255, 255, 255)},
            {Vector3f(1.2f, -1.2f, 2.5f), ColorRGBA32(255, 255, 255, 255)},
        };
        int index = 0;
        for (const auto& block : blocks)
        {
            const ColorRGBA32 faces[6] = {block.color, block.color, block.color, block.color, block.color, block.color};
            const std::string name = "Block" + std::to_string(index++);
            MakeRenderer(name.c_str(), MakeCube(index > 6 ? 0.6f : 2.0f, faces), colours, block.position);
        }
        m_Camera = &MakeCamera("Capture", {Vector3f(0, 0, 0), 0.0f}, ColorRGBA(0.2f, 0.2f, 0.2f, 1.0f));
        m_Camera->SetNearClipPlane(0.1f);
        m_Camera->SetEnabled(false);
    }
    Cubemap* MakeCubemap(int edge, TextureFormat format = kTexFormatRGBA32)
    {
        Cubemap* cube = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        EXPECT_TRUE(cube->InitTexture(edge, edge, format, 0, 6, 1));
        return cube;
    }
    // The six faces side by side, +X first, each with its top row up.
    static TestImage Faces(const Cubemap& cube)
    {
        TestImage image(kEdge * 6, kEdge);
        for (int f = 0; f < 6; ++f)
            for (int y = 0; y < kEdge; ++y)
                for (int x = 0; x < kEdge; ++x)
                {
                    const Pixel c = PixelOf(cube, f, x, y);
                    uint8_t* out = image.At(f * kEdge + x, kEdge - 1 - y);
                    out[0] = uint8_t(c.r);
                    out[1] = uint8_t(c.g);
                    out[2] = uint8_t(c.b);
                    out[3] = 255;
                }
        return image;
    }
    struct Pixel
    {
        int r, g, b;
    };
    static Pixel PixelOf(const Cubemap& cube, int face, int x, int y)
    {
        ColorRGBA c(0, 0, 0, 0);
        EXPECT_TRUE(cube.GetPixels(x, y, 1, 1, 0, &c, face));
        return {int(c.r * 255.0f + 0.5f), int(c.g * 255.0f + 0.5f), int(c.b * 255.0f + 0.5f)};
    }
    // Face f's centre pixel.
    static Pixel Centre(const Cubemap& cube, int face) { return PixelOf(cube, face, kEdge / 2, kEdge / 2); }
    // Renders inside a frame; the faces, not the back buffer, are what the tests compare.
    bool Render(Texture* target, uint32_t mask, int multiplier = 1)
    {
        Gfx().BeginFrame();
        const bool rendered = m_Camera->RenderToCubemap(target, mask, multiplier);
        Sync();
        Gfx().EndFrame();
        return rendered;
    }

    Camera* m_Camera = nullptr;
};
VIREL_GFX_DEVICE_MODES(CubemapRenderImageTest);

TEST_P(CubemapRenderImageTest, ASceneRendersIntoTheSixFacesOfACubemapAndTheCameraComesBack)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildCubeScene();
    Camera& camera = *m_Camera;
    camera.SetRenderingPath(2);
    camera.SetFieldOfView(40.0f);
    RenderTexture* own = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
    own->SetWidth(32);
    own->SetHeight(32);
    own->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    camera.SetTargetTexture(own);
    const float aspectBefore = camera.GetAspect();

    Cubemap* cube = MakeCubemap(kEdge);
    ConsoleCapture console;
    ASSERT_TRUE(Render(cube, 63));
    EXPECT_EQ("", console.Text());
    EXPECT_TRUE(MatchesReferenceImage(Faces(*cube), "Runtime/Lighting/Tests/fixtures/cubemap-six-faces.png"));
    // Each face looks at its own block.
    const int expectedRed[6] = {230, 110, 40, 20, 40, 20};
    const int expectedGreen[6] = {40, 20, 220, 100, 60, 30};
    for (int f = 0; f < 6; ++f)
    {
        const Pixel c = Centre(*cube, f);
        EXPECT_NEAR(expectedRed[f], c.r, 3) << "face " << f;
        EXPECT_NEAR(expectedGreen[f], c.g, 3) << "face " << f;
    }
    EXPECT_EQ(1, cube->GetStoredColorSpace());

    EXPECT_EQ(2, camera.GetRenderingPath());
    EXPECT_FLOAT_EQ(40.0f, camera.GetFieldOfView());
    EXPECT_FLOAT_EQ(aspectBefore, camera.GetAspect());
    EXPECT_TRUE(camera.IsAspectImplicit());
    EXPECT_TRUE(camera.IsWorldToCameraImplicit());
    EXPECT_EQ(own, camera.GetTargetTexture());
    EXPECT_EQ(0, GetTempRenderTexturePool()->GetInUseCount());
}

// The faces of a cube render texture, blitted from the face texture, read back face by face,
// show what the cubemap's read-back faces show; faces outside the mask keep what they had, and
// a supersampled render gives the same faces.
TEST_P(CubemapRenderImageTest, ACubeRenderTextureTheMaskAndSupersamplingGiveTheSameFaces)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildCubeScene();
    Cubemap* reference = MakeCubemap(kEdge);
    ASSERT_TRUE(Render(reference, 63));

    RenderTexture* target = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
    target->SetWidth(kEdge);
    target->SetHeight(kEdge);
    target->SetDepthFormat(0);
    target->SetDimension(kTexDimCube);
    target->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);
    ConsoleCapture console;
    ASSERT_TRUE(Render(target, 63));
    EXPECT_EQ("", console.Text());
    Cubemap* readBack = MakeCubemap(kEdge);
    Gfx().BeginFrame();
    for (int f = 0; f < 6; ++f)
    {
        RenderTexture::SetActive(target, 0, f, 0);
        readBack->ReadPixels(f, 0, 0, kEdge, kEdge, 0, 0, 0);
    }
    RenderTexture::SetActive(nullptr);
    Sync();
    Gfx().EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(Faces(*readBack), "Runtime/Lighting/Tests/fixtures/cubemap-six-faces.png"));

    // Faces 0 and 4 only, over a cube filled with white.
    Cubemap* masked = MakeCubemap(kEdge);
    std::vector<ColorRGBA> whiteFace(kEdge * kEdge, ColorRGBA(1, 1, 1, 1));
    for (int f = 0; f < 6; ++f)
        masked->SetPixels(0, 0, kEdge, kEdge, kEdge * kEdge, whiteFace.data(), 0, f);
    ASSERT_TRUE(Render(masked, (1u << 0) | (1u << 4)));
    for (int f = 0; f < 6; ++f)
    {
        const Pixel c = Centre(*masked, f);
        const Pixel r = Centre(*reference, f);
        if (f == 0 || f == 4)
            EXPECT_NEAR(r.r, c.r, 3) << "face " << f;
        else
            EXPECT_EQ(255, c.g) << "face " << f << " is outside the mask";
    }

    Cubemap* supersampled = MakeCubemap(kEdge);
    ASSERT_TRUE(Render(supersampled, 63, 2));
    EXPECT_TRUE(
        MatchesReferenceImage(Faces(*supersampled), "Runtime/Lighting/Tests/fixtures/cubemap-six-faces-2x.png"));
    for (int f = 0; f < 6; ++f)
        EXPECT_NEAR(Centre(*reference, f).r, Centre(*supersampled, f).r, 3) << "face " << f;
    EXPECT_EQ(0, GetTempRenderTexturePool()->GetInUseCount());
}

TEST_P(CubemapRenderImageTest, TargetsThatCannotTakeTheFacesAreRefusedWithTheirMessages)
{
    ASSERT_FALSE(HasFatalFailure());
    BuildCubeScene();
    Camera& camera = *m_Camera;
    camera.SetFieldOfView(35.0f);

    Cubemap* unreadable = MakeCubemap(kEdge);
    unreadable->SetIsReadable(false);
    Cubemap* compressed = MakeCubemap(kEdge, kTexFormatAlpha8);
    Cubemap* empty = Keep(CreateCubemapObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
    RenderTexture* flat = Keep(Object::Produce<RenderTexture>(0, kMemTexture));
    flat->SetWidth(kEdge);
    flat->SetHeight(kEdge);
    flat->AwakeFromLoad(kInstantiateOrCreateFromCodeAwakeFromLoad);

    struct Case
    {
        const char* name;
        Texture* target;
        const char* message;
    };
    const Case cases[] = {
        {"unreadable", unreadable, "Unable to render to cubemap, make sure it's marked as'Readable'"},
        {"alpha", compressed,
         "Unsupported texture format to render to cubemap - needs to be RGBA32, ARGB32, RGB24, RGBAFloat or RGBAHalf"},
        {"2D render texture", flat, "Render texture must be a cubemap"},
        {"no texture", nullptr, "A valid Cubemap texture or render texture must be provided"},
        {"no faces", empty, "Error while rendering to cubemap - failed to get temporary render texture"},
    };
    for (const Case& c : cases)
    {
        ConsoleCapture console;
        EXPECT_FALSE(Render(c.target, 63)) << c.name;
        EXPECT_NE(std::string::npos, console.Text().find(c.message)) << c.name << ": " << console.Text();
        EXPECT_FLOAT_EQ(35.0f, camera.GetFieldOfView()) << c.name;
        EXPECT_TRUE(camera.IsWorldToCameraImplicit()) << c.name;
        EXPECT_EQ(nullptr, camera.GetTargetTexture()) << c.name;
    }

    // A mask of 0 draws nothing, and still puts the camera back.
    Cubemap* untouched = MakeCubemap(kEdge);
    std::vector<ColorRGBA> whiteFace(kEdge * kEdge, ColorRGBA(1, 1, 1, 1));
    untouched->SetPixels(0, 0, kEdge, kEdge, kEdge * kEdge, whiteFace.data(), 0, 2);
    EXPECT_TRUE(Render(untouched, 0));
    EXPECT_EQ(255, Centre(*untouched, 2).r);
    EXPECT_FLOAT_EQ(35.0f, camera.GetFieldOfView());
    EXPECT_TRUE(camera.IsAspectImplicit());
}

// A projector's material drawn again over its receivers: the program shows the projector's
// texture space as four coloured quarters (multiplied over what is drawn) and nothing outside it.
constexpr char kProjectedQuartersProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
uniform mat4 virel_Projector;
out highp vec4 projected;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    projected = virel_Projector * _glesVertex;
}
#endif
#ifdef FRAGMENT
precision highp float;
in highp vec4 projected;
out vec4 fragColor;
void main()
{
    vec2 uv = projected.xy / projected.w;
    if (uv.x < 0.0 || uv.x > 1.0 || uv.y < 0.0 || uv.y > 1.0)
        discard;
    vec3 tint = uv.x < 0.5 ? (uv.y < 0.5 ? vec3(1.0, 0.3, 0.3) : vec3(0.3, 1.0, 0.3))
                           : (uv.y < 0.5 ? vec3(0.3, 0.3, 1.0) : vec3(1.0, 1.0, 0.3));
    fragColor = vec4(tint, 1.0);
}
#endif
)";

class ProjectorImageTest : public CameraSceneTest
{
protected:
    void TearDown() override
    {
        if (CameraRenderManager* manager = GetCameraRenderManager())
            manager->RemoveProjector(1);
        CameraSceneTest::TearDown();
    }
    Material* ProjectorMaterial()
    {
        SerializedPass pass =
            ProgramPass("Projected", "", forward_gles_test::kBlendMultiply, kProjectedQuartersProgram);
        metal_test::AddBodyVariants(pass, kProjectedQuartersProgram,
                                    {metal_test::ObjectMatrices({{"virel_Projector", 128, 16}}),
                                     192,
                                     "layout(location = 0) in vec4 _glesVertex;\n",
                                     0x1u,
                                     {"vec4 projected"},
                                     "",
                                     {},
                                     0,
                                     {},
                                     "",
                                     {}});
        return MakeMaterial(ShaderOf("Test/ProjectedQuarters", {pass}), 3000);
    }
};
VIREL_GFX_DEVICE_MODES(ProjectorImageTest);

// A projector looking down on a floor and three cubes: the floor and the left cube receive the
// quarters; the middle cube is on a layer the projector ignores, and the right cube's shader
// ignores projectors, so both keep their own colours.
TEST_P(ProjectorImageTest, AProjectorsMaterialIsDrawnOverItsReceivers)
{
    ASSERT_FALSE(HasFatalFailure());
    constexpr int kIgnoredLayer = 9;
    Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
    SerializedShader ignoringForm = ShaderOf(
        "Test/IgnoresProjectors", {ProgramPass("Ignoring", "FORWARDBASE", kBlendNone, kVertexColorProgram, kCullBack)});
    ignoringForm.m_SubShaders[0].m_Tags.tags[kShaderTagIgnoreProjector] = kShaderTagTrue;
    Material* ignoring = MakeMaterial(ignoringForm);
    const ColorRGBA32 white[6] = {ColorRGBA32(230, 230, 230, 255), ColorRGBA32(230, 230, 230, 255),
                                  ColorRGBA32(230, 230, 230, 255), ColorRGBA32(230, 230, 230, 255),
                                  ColorRGBA32(230, 230, 230, 255), ColorRGBA32(230, 230, 230, 255)};
    MakeRenderer("Floor", MakeFloor(6.0f, ColorRGBA32(200, 200, 200, 255)), colours, Vector3f(0, 0, 0));
    MakeRenderer("Received", MakeCube(0.8f, white), colours, Vector3f(-1.2f, 0.4f, 0.0f));
    MakeRenderer("OnIgnoredLayer", MakeCube(0.8f, white), colours, Vector3f(0.0f, 0.4f, 0.0f), kIgnoredLayer);
    MakeRenderer("IgnoringShader", MakeCube(0.8f, white), ignoring, Vector3f(1.2f, 0.4f, 0.0f));
    MakeCamera("Viewer", {Vector3f(0.0f, 4.0f, -4.0f), 45.0f}, ColorRGBA(0.1f, 0.1f, 0.2f, 1.0f));

    GameObject* projectorObject = KeepObject(CreateGameObject("Projector", {"Transform"}));
    Transform& transform = *projectorObject->QueryComponent<Transform>();
    transform.SetPosition(Vector3f(0.0f, 3.0f, 0.0f));
    transform.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 3.14159265f * 0.5f));
    Projector projector;
    projector.gameObject = projectorObject;
    projector.orthographic = true;
    projector.orthographicSize = 2.0f;
    projector.nearClip = 0.1f;
    projector.farClip = 10.0f;
    projector.ignoreLayers = 1u << kIgnoredLayer;
    projector.material = PPtr<Material>(ProjectorMaterial()->GetInstanceID());
    GetCameraRenderManager()->AddProjector(1, projector);

    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/projector-receivers.png"));
    EXPECT_EQ("", console.Text());
}

// Halos and lens flares: view-space vertices in their colour, added over the image. The halo
// glows brightest at the centre of its disc; a flare element shows its cell of "_FlareTexture".
constexpr char kGlowVertexStage[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
in vec4 _glesColor;
in vec4 _glesMultiTexCoord0;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out vec4 colour;
out vec2 uv;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    colour = _glesColor;
    uv = _glesMultiTexCoord0.xy;
}
#endif
)";
std::string HaloGlowProgram()
{
    return std::string(kGlowVertexStage) + R"(#ifdef FRAGMENT
precision mediump float;
in vec4 colour;
in vec2 uv;
out vec4 fragColor;
void main()
{
    float glow = max(1.0 - length(uv * 2.0 - 1.0), 0.0);
    fragColor = vec4(colour.rgb * (glow * glow), 1.0);
}
#endif
)";
}
std::string FlareGlowProgram()
{
    return std::string(kGlowVertexStage) + R"(#ifdef FRAGMENT
precision mediump float;
uniform sampler2D _FlareTexture;
in vec4 colour;
in vec2 uv;
out vec4 fragColor;
void main()
{
    fragColor = vec4(texture(_FlareTexture, uv).rgb * colour.rgb, 1.0);
}
#endif
)";
}

class HaloFlareImageTest : public CameraSceneTest
{
protected:
    Shader* GlowShader(const char* name, const std::string& program, bool flare)
    {
        SerializedPass pass = ProgramPass(name, "", kBlendAdd, program.c_str());
        if (flare)
            pass.m_State.zTest = SerializedShaderFloatValue(8.0f);
        metal_test::AddBodyVariants(
            pass, program,
            {metal_test::ObjectMatrices(),
             128,
             "layout(location = 0) in vec4 _glesVertex;\nlayout(location = 2) in vec4 _glesColor;\n"
             "layout(location = 3) in vec4 _glesMultiTexCoord0;\n",
             0xDu,
             {"vec4 colour", "vec2 uv"},
             flare ? metal_test::FragmentTexture("_FlareTexture", 0, "texture2D", "sampler", "sampler2D") : "",
             {},
             0,
             flare ? std::vector<metal_test::Texture>{{"_FlareTexture", 0, 2}} : std::vector<metal_test::Texture>{},
             "",
             {}});
        return Keep(BuildShader(ShaderOf(name, {pass}), 3000));
    }
    // Five images in layout 0 (image 0 the upper half, as drawn; 1 to 4 quarter cells below it):
    // a soft glow, then rings, each round once its cell is drawn on a square quad.
    Texture2D* FlareTexture()
    {
        Texture2D* texture = Keep(CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture));
        const int size = 32;
        EXPECT_TRUE(texture->InitTexture(size, size, kTexFormatRGBA32, 0, 1, 1));
        uint8_t* pixels = texture->GetRawImageDataForWrite();
        for (int y = 0; y < size; ++y)
            for (int x = 0; x < size; ++x)
            {
                const bool glow = y >= size / 2;
                const float cellWidth = glow ? float(size) : size * 0.5f;
                const float cellHeight = glow ? size * 0.5f : size * 0.25f;
                const float left = glow ? 0.0f : (x < size / 2 ? 0.0f : size * 0.5f);
                const float bottom = glow ? size * 0.5f : (y < size / 4 ? 0.0f : size * 0.25f);
                const float dx = (x + 0.5f - left) / cellWidth * 2.0f - 1.0f;
                const float dy = (y + 0.5f - bottom) / cellHeight * 2.0f - 1.0f;
                const float r = std::sqrt(dx * dx + dy * dy);
                const float value = glow ? std::max(1.0f - r, 0.0f) : std::max(1.0f - std::fabs(r - 0.6f) * 3.0f, 0.0f);
                uint8_t* p = pixels + 4 * (y * size + x);
                p[0] = p[1] = p[2] = uint8_t(std::lround(value * 255.0f));
                p[3] = 255;
            }
        texture->Apply(false, false);
        return texture;
    }
    Light& MakeLight(const char* name, const Vector3f& position, const ColorRGBA& color)
    {
        GameObject* go = KeepObject(CreateGameObject(name, {"Transform", "Light"}));
        go->QueryComponent<Transform>()->SetPosition(position);
        Light& light = *go->QueryComponent<Light>();
        SharedLightData& data = light.GetWritableLightData();
        data.m_Type = kLightPoint;
        data.m_Color = color;
        data.m_Intensity = 1.0f;
        data.m_Range = 1.2f;
        light.RefreshDerivedData();
        return light;
    }
};
VIREL_GFX_DEVICE_MODES(HaloFlareImageTest);

// A grey floor with a cube; two halo lights, one in front of the cube and one half behind it (the
// depth test cuts it), and a flare light over the scene whose elements run toward the centre.
TEST_P(HaloFlareImageTest, HalosGlowInTheSceneAndFlaresLieOverIt)
{
    ASSERT_FALSE(HasFatalFailure());
    GraphicsSettings& settings = m_Parts.Settings();
    settings.GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader =
        PPtr<Shader>(GlowShader("Test/HaloGlow", HaloGlowProgram(), false));
    settings.GetBuiltinShaderSettings(kBuiltinShaderLensFlare).m_Shader =
        PPtr<Shader>(GlowShader("Test/FlareGlow", FlareGlowProgram(), true));
    Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
    MakeRenderer("Floor", MakeFloor(8.0f, ColorRGBA32(90, 90, 90, 255)), colours, Vector3f(0, 0, 0));
    MakeRenderer("Cube", MakeCube(1.0f, kCoolFaces), colours, Vector3f(0.6f, 0.5f, 0.0f));
    Camera& camera = MakeCamera("Viewer", {Vector3f(0.0f, 1.5f, -4.0f), 12.0f}, ColorRGBA(0.05f, 0.05f, 0.1f, 1.0f));
    AddComponentsByName(camera.GetGameObject(), {"FlareLayer"});

    for (Light* halo : {&MakeLight("FrontHalo", Vector3f(-1.0f, 0.8f, -1.0f), ColorRGBA(1.0f, 0.6f, 0.2f, 1.0f)),
                        &MakeLight("HiddenHalo", Vector3f(0.6f, 0.6f, 0.8f), ColorRGBA(0.3f, 0.8f, 1.0f, 1.0f))})
    {
        halo->GetWritableLightData().m_DrawHalo = true;
        halo->RefreshDerivedData();
    }
    Flare* flare = Keep(Object::Produce<Flare>(0, kMemBaseObject));
    flare->SetTexture(FlareTexture());
    flare->SetTextureLayout(0);
    flare->SetUseFog(false);
    const float places[4] = {0.0f, 0.6f, 1.2f, 1.7f};
    const float sizes[4] = {60.0f, 12.0f, 20.0f, 8.0f};
    const ColorRGBA tints[4] = {ColorRGBA(1.0f, 0.9f, 0.6f, 1.0f), ColorRGBA(0.4f, 1.0f, 0.5f, 1.0f),
                                ColorRGBA(0.5f, 0.6f, 1.0f, 1.0f), ColorRGBA(1.0f, 0.4f, 0.4f, 1.0f)};
    for (int i = 0; i < 4; ++i)
    {
        FlareElement element;
        element.imageIndex = i == 0 ? 0 : i + 1;
        element.position = places[i];
        element.size = sizes[i];
        element.color = tints[i];
        element.useLightColor = i == 0;
        flare->GetElements().push_back(element);
    }
    Light& flareLight = MakeLight("FlareLight", Vector3f(1.6f, 2.6f, 1.0f), ColorRGBA(1.0f, 1.0f, 1.0f, 1.0f));
    flareLight.SetFlare(flare);
    ASSERT_NE(-1, flareLight.GetFlareHandle());

    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/halos-and-flares.png"));
    EXPECT_EQ("", console.Text());
    flareLight.SetFlare(nullptr);
}

// Halos are drawn with the opaque scene, before the transparent objects: a veil that halves
// what lies behind it halves the halo behind it as it halves the floor there, a bright halo
// included (what the veil halves is already clamped to the target's range).
TEST_P(HaloFlareImageTest, AHaloBehindATransparentVeilIsHalvedWithTheSceneBehindIt)
{
    ASSERT_FALSE(HasFatalFailure());
    m_Parts.Settings().GetBuiltinShaderSettings(kBuiltinShaderLightHalo).m_Shader =
        PPtr<Shader>(GlowShader("Test/HaloGlow", HaloGlowProgram(), false));
    Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
    MakeRenderer("Floor", MakeFloor(8.0f, ColorRGBA32(90, 90, 90, 255)), colours, Vector3f(0, 0, 0));
    Camera& camera = MakeCamera("Viewer", {Vector3f(0.0f, 1.5f, -4.0f), 12.0f}, ColorRGBA(0.05f, 0.05f, 0.1f, 1.0f));
    const Vector3f place(0.0f, 0.8f, 0.0f);
    Light& halo = MakeLight("Halo", place, ColorRGBA(1.0f, 0.6f, 0.2f, 1.0f));
    halo.GetWritableLightData().m_DrawHalo = true;
    halo.RefreshDerivedData();

    ConsoleCapture console;
    const TestImage bare = RenderScreen();
    Material* halve = ForwardMaterial("Test/SceneHalve", kVertexColorProgram, kBlendMultiply);
    MakeRenderer("Veil", MakeScreenQuad(3.0f, 3.0f, ColorRGBA32(128, 128, 128, 255)), halve,
                 Vector3f(0.0f, 0.8f, -1.5f));
    const TestImage veiled = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(veiled, "Runtime/Lighting/Tests/fixtures/halo-behind-veil.png"));
    EXPECT_EQ("", console.Text());

    const Vector3f centre = camera.WorldToScreenPoint(place);
    const int x = int(centre.x);
    const int y = bare.height - 1 - int(centre.y);
    EXPECT_GT(int(bare.At(x, y)[0]), 150) << "the halo glows at its centre";
    for (int channel = 0; channel < 3; ++channel)
    {
        SCOPED_TRACE(channel);
        EXPECT_NEAR(bare.At(x, y)[channel] * 128 / 255, int(veiled.At(x, y)[channel]), 4);
    }
}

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

namespace
{
// The sphere's red from the first four coefficients of the probes: per pixel from the proxy
// volume's texture where the draw samples one (virel_ProbeVolumeParams.x), else from the
// harmonics the loop gives the object.
constexpr char kProxyVolumeProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec3 worldPosition;
out highp vec3 normal;
void main()
{
    vec4 world = virel_ObjectToWorld * _glesVertex;
    gl_Position = virel_MatrixVP * world;
    worldPosition = world.xyz;
    normal = normalize(_glesVertex.xyz);
}
#endif
#ifdef FRAGMENT
precision highp float;
uniform highp sampler3D virel_ProbeVolumeSH;
uniform vec4 virel_ProbeVolumeMin;
uniform vec4 virel_ProbeVolumeSizeInv;
uniform vec4 virel_ProbeVolumeParams;
uniform mat4 virel_ProbeVolumeWorldToObject;
uniform vec4 virel_SHAr;
in highp vec3 worldPosition;
in highp vec3 normal;
out vec4 fragColor;
void main()
{
    vec4 coefficients = virel_SHAr;
    if (virel_ProbeVolumeParams.x == 1.0)
    {
        vec3 p = virel_ProbeVolumeParams.y == 1.0 ? (virel_ProbeVolumeWorldToObject * vec4(worldPosition, 1.0)).xyz
                                                  : worldPosition;
        vec3 t = (p - virel_ProbeVolumeMin.xyz) * virel_ProbeVolumeSizeInv.xyz;
        float half_texel = 0.5 * virel_ProbeVolumeParams.z;
        float u = clamp(t.x * 0.25, half_texel, 0.25 - half_texel);
        coefficients = texture(virel_ProbeVolumeSH, vec3(u, t.y, t.z));
    }
    float red = dot(coefficients, vec4(normal, 1.0));
    fragColor = vec4(clamp(red * 0.25, 0.0, 1.0), 0.15, 0.2, 1.0);
}
#endif
)";

// A sphere inside a grid of test light probes (red coefficients (x, y, z, 1) at each probe)
// whose own proxy volume holds the grid: drawn on Metal, which samples volumes, from the volume
// per pixel; on OpenGL ES, whose device type does not, it names no volume and blends the light
// probes at its centre instead.
class ProxyVolumeImageTest : public CameraSceneTest
{
protected:
    void SetUp() override
    {
        CameraSceneTest::SetUp();
        if (HasFatalFailure())
            return;
        ASSERT_NE(nullptr, GetLightProbeProxyVolumeManager());
        m_SavedGraphics = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
        m_Graphics = Object::Produce<GraphicsSettings>();
        for (int tier = 0; tier < 3; ++tier)
            m_Graphics->GetTierSettings(tier).enableLPPV = true;
        SetManagerInTable(ManagerContext::kGraphicsSettings, m_Graphics);
        m_SavedLightmaps = GetManagerFromTableUnchecked(ManagerContext::kLightmapSettings);
        m_Lightmaps = Object::Produce<LightmapSettings>();
        m_Lightmaps->Reset();
        SetManagerInTable(ManagerContext::kLightmapSettings, m_Lightmaps);
        m_Data = m_Mesh.Data(5);
        m_Lightmaps->GetLightProbeDataOwner().expectedId = 5;
        ASSERT_TRUE(SetLightProbeDataIfCurrent(m_Lightmaps->GetLightProbeDataOwner(), &m_Data));
    }
    void TearDown() override
    {
        if (LightProbeProxyVolumeManager* manager = GetLightProbeProxyVolumeManager())
            manager->Remove(m_Volume);
        if (m_Lightmaps != nullptr)
        {
            SetManagerInTable(ManagerContext::kLightmapSettings, m_SavedLightmaps);
            DestroyObjectImmediate(m_Lightmaps);
            SetManagerInTable(ManagerContext::kGraphicsSettings, m_SavedGraphics);
            DestroyObjectImmediate(m_Graphics);
        }
        CameraSceneTest::TearDown();
    }
    Material* VolumeMaterial()
    {
        SerializedPass pass = ProgramPass("Volume", "FORWARDBASE", kBlendNone, kProxyVolumeProgram, kCullBack);
        const std::vector<metal_test::Constant> fragmentConstants = {{"virel_ProbeVolumeMin", 0, 4},
                                                                     {"virel_ProbeVolumeSizeInv", 16, 4},
                                                                     {"virel_ProbeVolumeParams", 32, 4},
                                                                     {"virel_ProbeVolumeWorldToObject", 48, 16},
                                                                     {"virel_SHAr", 112, 4}};
        metal_test::AddBodyVariants(
            pass, kProxyVolumeProgram,
            {metal_test::ObjectMatrices(),
             128,
             "layout(location = 0) in vec4 _glesVertex;\n",
             0x1u,
             {"vec3 worldPosition", "vec3 normal"},
             metal_test::ConstantBlock(false, fragmentConstants) +
                 metal_test::FragmentTexture("virel_ProbeVolumeSH", 0, "texture3D", "sampler", "sampler3D"),
             fragmentConstants,
             128,
             {{"virel_ProbeVolumeSH", 0, 3}},
             "",
             {}});
        return MakeMaterial(ShaderOf("Test/ProxyVolumeSphere", {pass}));
    }

    GameManager* m_SavedGraphics = nullptr;
    GraphicsSettings* m_Graphics = nullptr;
    GameManager* m_SavedLightmaps = nullptr;
    LightmapSettings* m_Lightmaps = nullptr;
    const LightProbeTestMeshes::Mesh m_Mesh = LightProbeTestMeshes::MakeGridMesh(2, 2, 2, 1.0f);
    LightProbeData m_Data;
    LightProbeProxyVolume m_Volume;
};
VIREL_GFX_DEVICE_MODES(ProxyVolumeImageTest);

TEST_P(ProxyVolumeImageTest, ASphereIsLitThroughItsProxyVolumeWhereTheDeviceSamplesVolumes)
{
    ASSERT_FALSE(HasFatalFailure());
    GameObject* sphere = MakeRenderer("Sphere", MakeSphere(0.9f), VolumeMaterial(), Vector3f(1, 1, 1));
    Renderer& renderer = *sphere->QueryComponent<Renderer>();
    renderer.SetSetting(BaseRenderer::kLightProbeUsage, kLightProbeUsageProxyVolume);
    m_Volume.transform = sphere->QueryComponent<Transform>();
    m_Volume.boundingBoxMode = LightProbeProxyVolume::kCustom;
    m_Volume.customSize = Vector3f(2.0f, 2.0f, 2.0f);
    m_Volume.resolutionMode = LightProbeProxyVolume::kResolutionCustom;
    m_Volume.customResolution[0] = m_Volume.customResolution[1] = m_Volume.customResolution[2] = 4;
    LightProbeProxyVolumeManager& manager = *GetLightProbeProxyVolumeManager();
    manager.Add(m_Volume);
    MakeCamera("Viewer", {Vector3f(1.0f, 1.0f, -2.0f), 0.0f}, ColorRGBA(0.1f, 0.1f, 0.1f, 1.0f));

    ConsoleCapture console;
    const TestImage image = RenderScreen([&] { manager.Update(); });
    EXPECT_EQ("", console.Text());
    EXPECT_EQ(IsMetal(), manager.IsSupported());
    EXPECT_TRUE(MatchesReferenceImage(image, IsMetal()
                                                 ? "Runtime/Lighting/Tests/fixtures/proxy-volume-sphere.png"
                                                 : "Runtime/Lighting/Tests/fixtures/proxy-volume-sphere-fallback.png"));
}
} // namespace

namespace
{
// A script class whose OnRenderImage blits its source into its destination through the
// inverting material, as a script's Graphics.Blit with a material does, and counts its calls.
Material* s_InvertingMaterial = nullptr;
int s_OnRenderImageCalls = 0;

void InvertingOnRenderImage(OzmirtObject*, OzmirtObject* source, OzmirtObject* destination)
{
    ++s_OnRenderImageCalls;
    Object* from = ManagedRuntime::GetCachedPtr(source);
    Object* to = ManagedRuntime::GetCachedPtr(destination);
    if (s_InvertingMaterial == nullptr || from == nullptr || !from->Is<RenderTexture>())
        return;
    RenderTexture* target = to != nullptr && to->Is<RenderTexture>() ? static_cast<RenderTexture*>(to) : nullptr;
    BlitMaterial(*GetGlobalShaderPassState(), static_cast<RenderTexture*>(from), target, 0, *s_InvertingMaterial, -1,
                 kBlitSetRenderTarget, -1, Vector2f(1.0f, 1.0f), Vector2f(0.0f, 0.0f));
}

struct ScriptImageEffectClasses
{
    OzmirtClass* renderTexture = nullptr;
    OzmirtClass* inverting = nullptr;
};

// The engine classes the script cache and the wrappers look for, and the script, declared once
// per process.
const ScriptImageEffectClasses& DeclareScriptImageEffectClasses()
{
    static ScriptImageEffectClasses s_Classes;
    if (s_Classes.inverting != nullptr)
        return s_Classes;
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtImage* core = ozmirt_image_loaded(kCoreModuleAssembly);
    if (core == nullptr)
        core = ozmirt_image_create(kCoreModuleAssembly);
    const int32_t size = int32_t(kManagedObjectHeaderSize + sizeof(void*));
    auto engineClass = [&](const char* name, OzmirtClass* parent)
    {
        OzmirtClass* existing = ozmirt_class_from_name(core, "VirelEngine", name);
        return existing != nullptr ? existing : ozmirt::DeclareClass(core, "VirelEngine", name, parent, size);
    };
    OzmirtClass* object = engineClass("Object", ozmirt::CorlibClass("System", "Object"));
    OzmirtClass* behaviour = engineClass("Behaviour", engineClass("Component", object));
    OzmirtClass* monoBehaviour = engineClass("MonoBehaviour", behaviour);
    s_Classes.renderTexture = engineClass("RenderTexture", engineClass("Texture", object));
    OzmirtImage* game = ozmirt_image_create("ImageEffectScripts.dll");
    s_Classes.inverting = ozmirt::DeclareClass(game, "Game", "InvertingEffect", monoBehaviour, size);
    ozmirt::AddInstanceMethodTyped<&InvertingOnRenderImage>(
        s_Classes.inverting, "OnRenderImage", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void")),
        {ozmirt::TypeOf(s_Classes.renderTexture), ozmirt::TypeOf(s_Classes.renderTexture)});
    return s_Classes;
}

ScriptingClassPtr ManagedClassOfRenderTextures(const TypeRecord* type)
{
    return type != nullptr && type->IsDerivedFrom(RenderTexture::GetTypeStatic())
               ? DeclareScriptImageEffectClasses().renderTexture
               : nullptr;
}

// Scripts on the cameras of the scene: a script manager in its slot, the core module's class
// cache over the declared classes and render textures wrapped for the scripts.
class ScriptImageEffectImageTest : public CameraSceneTest
{
protected:
    void SetUp() override
    {
        CameraSceneTest::SetUp();
        m_Classes = &DeclareScriptImageEffectClasses();
        m_PreviousScripts = GetManagerFromTable(ManagerContext::kMonoManager);
        m_Scripts = Object::Produce<MonoManager>();
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        m_PreviousHooks = GetScriptingManagerHooks();
        m_Hooks.classForNativeType = &ManagedClassOfRenderTextures;
        SetScriptingManagerHooks(&m_Hooks);
        {
            // The rest of the cache's classes are not declared here.
            ConsoleCapture quiet;
            BuildCoreModuleClassCache();
        }
        s_InvertingMaterial = MakeMaterial(
            blit_gles_test::BlitTestShaderForm("Test/InvertingEffect", {{blit_gles_test::kInvertProgram, false}}));
        s_OnRenderImageCalls = 0;
    }
    void TearDown() override
    {
        s_InvertingMaterial = nullptr;
        CameraSceneTest::TearDown();
        ReleaseCoreModuleClassCache();
        SetScriptingManagerHooks(m_PreviousHooks);
        SetManagerInTable(ManagerContext::kMonoManager, m_PreviousScripts);
        Object::Delete(m_Scripts);
    }

    // The plane and cubes of the first scene test.
    void MakePlaneAndCubes()
    {
        Material* colours = ForwardMaterial("Test/SceneVertexColour", kVertexColorProgram);
        MakeRenderer("Floor", MakeFloor(6.0f, ColorRGBA32(110, 110, 120, 255)), colours, Vector3f(0, 0, 0));
        MakeRenderer("Warm", MakeCube(1.0f, kWarmFaces), colours, Vector3f(-0.9f, 0.5f, 0.5f));
        MakeRenderer("Cool", MakeCube(1.0f, kCoolFaces), colours, Vector3f(0.9f, 0.5f, -0.4f));
    }

    const ScriptImageEffectClasses* m_Classes = nullptr;
    GameManager* m_PreviousScripts = nullptr;
    MonoManager* m_Scripts = nullptr;
    const ScriptingManagerHooks* m_PreviousHooks = nullptr;
    ScriptingManagerHooks m_Hooks = {};
};
VIREL_GFX_DEVICE_MODES(ScriptImageEffectImageTest);

// A script with OnRenderImage on the camera's game object filters the frame while it is enabled,
// whether the camera was there first or came after the script; disabled, the camera draws as if
// it had none.
TEST_P(ScriptImageEffectImageTest, AScriptsOnRenderImageFiltersItsCamerasFrameWhileEnabled)
{
    ASSERT_FALSE(HasFatalFailure());
    MakePlaneAndCubes();
    const struct
    {
        const char* name;
        bool cameraFirst;
    } cases[] = {{"the script added to the camera", true}, {"the camera added after the script", false}};
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        GameObject* go = nullptr;
        MonoBehaviour* script = nullptr;
        if (c.cameraFirst)
        {
            go = MakeCamera("Viewer", {Vector3f(0.0f, 3.0f, -5.0f), 30.0f}, ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f))
                     .GetGameObjectPtr();
            script =
                static_cast<MonoBehaviour*>(AddComponent(*go, MonoBehaviour::GetTypeStatic(), m_Classes->inverting));
        }
        else
        {
            go = KeepObject(CreateGameObject("Viewer", {"Transform"}));
            script =
                static_cast<MonoBehaviour*>(AddComponent(*go, MonoBehaviour::GetTypeStatic(), m_Classes->inverting));
            // Placed and set up as MakeCamera does.
            Transform& transform = *go->QueryComponent<Transform>();
            transform.SetPosition(Vector3f(0.0f, 3.0f, -5.0f));
            transform.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 30.0f * 3.14159265f / 180.0f));
            Camera& camera = *static_cast<Camera*>(AddComponent(*go, Camera::GetTypeStatic()));
            camera.SetClearFlags(Camera::kClearSolidColor);
            camera.SetBackgroundColor(ColorRGBA(0.1f, 0.1f, 0.25f, 1.0f));
            camera.SetNearClipPlane(0.3f);
            camera.SetFarClipPlane(30.0f);
            camera.SetFieldOfView(50.0f);
            camera.SetRenderingPath(1);
            camera.ResetAspect();
        }
        ASSERT_NE(nullptr, script);
        ASSERT_NE(nullptr, script->GetMethod(kScriptMethodOnRenderImage));
        const int callsBefore = s_OnRenderImageCalls;

        ConsoleCapture console;
        const TestImage inverted = RenderScreen();
        EXPECT_EQ(callsBefore + 1, s_OnRenderImageCalls);
        EXPECT_TRUE(MatchesReferenceImage(inverted, "Runtime/Lighting/Tests/fixtures/camera-script-image-effect.png"));
        // The background (0.1, 0.1, 0.25) inverted.
        const std::vector<int> sky = PixelAt(32, 62);
        EXPECT_NEAR(230, sky[0], 3);
        EXPECT_NEAR(191, sky[2], 3);

        script->SetEnabled(false);
        const TestImage plain = RenderScreen();
        EXPECT_EQ(callsBefore + 1, s_OnRenderImageCalls) << "a disabled script filters nothing";
        EXPECT_TRUE(MatchesReferenceImage(plain, "Runtime/Lighting/Tests/fixtures/camera-plane-and-cubes.png"));
        EXPECT_EQ("", console.Text());
        EXPECT_EQ(0, GetTempRenderTexturePool()->GetInUseCount()) << "the chain's temporaries are back in the pool";
        DestroyObjectImmediate(go);
    }
}
} // namespace
