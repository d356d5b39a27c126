// Skybox cameras on each device, directly and through the render thread, rendered with
// Camera::Render into a 64x64 back buffer and compared with reference images under
// Tests/fixtures: a six-sided sky seen across three of its faces, a sphere sky with its sun from
// the scene (an orthographic camera sees it too), and a cube in front of a sky whose camera's far
// plane ends between the cube and a second cube that it clips: the sky lies behind the near cube
// and fills where the far one was cut away.

#include "Runtime/Camera/Skybox.h"

#include "Runtime/Camera/Camera.h"
#include "Runtime/Camera/Testing/SkyboxTestPrograms.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GpuProgram.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/RenderNodes/CullResults.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Shaders/SerializedShader.h"
#include "Runtime/Shaders/Shader.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace
{
// A cube face: the face's colour, brighter upwards (v) and with a dark band at the start of u,
// so that the picture shows how each face's texture coordinates run.
#define VIREL_SKY_FACE_PROGRAM(colour)                                                                                 \
    "#version 300 es\n"                                                                                                \
    "#ifdef VERTEX\n"                                                                                                  \
    "in vec4 _glesVertex;\n"                                                                                           \
    "in vec4 _glesMultiTexCoord0;\n"                                                                                   \
    "uniform mat4 virel_ObjectToWorld;\n"                                                                              \
    "uniform mat4 virel_MatrixVP;\n"                                                                                   \
    "out highp vec2 uv;\n"                                                                                             \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);\n"                                        \
    "    uv = _glesMultiTexCoord0.xy;\n"                                                                               \
    "}\n"                                                                                                              \
    "#endif\n"                                                                                                         \
    "#ifdef FRAGMENT\n"                                                                                                \
    "precision mediump float;\n"                                                                                       \
    "in highp vec2 uv;\n"                                                                                              \
    "out vec4 fragColor;\n"                                                                                            \
    "void main()\n"                                                                                                    \
    "{\n"                                                                                                              \
    "    vec3 c = vec3" colour " * (0.45 + 0.55 * uv.y) * (uv.x < 0.2 ? 0.5 : 1.0);\n"                                 \
    "    fragColor = vec4(c, 1.0);\n"                                                                                  \
    "}\n"                                                                                                              \
    "#endif\n"

const char* const kFacePrograms[6] = {
    VIREL_SKY_FACE_PROGRAM("(0.85, 0.25, 0.25)"), VIREL_SKY_FACE_PROGRAM("(0.25, 0.85, 0.85)"),
    VIREL_SKY_FACE_PROGRAM("(0.25, 0.85, 0.25)"), VIREL_SKY_FACE_PROGRAM("(0.85, 0.25, 0.85)"),
    VIREL_SKY_FACE_PROGRAM("(0.25, 0.25, 0.95)"), VIREL_SKY_FACE_PROGRAM("(0.85, 0.85, 0.25)"),
};

#undef VIREL_SKY_FACE_PROGRAM

// The cube in front of the sky: opaque, depth-tested and written, shaded by its position.
const char kCubeProgram[] = R"(#version 300 es
#ifdef VERTEX
in vec4 _glesVertex;
uniform mat4 virel_ObjectToWorld;
uniform mat4 virel_MatrixVP;
out highp vec3 position;
void main()
{
    gl_Position = virel_MatrixVP * (virel_ObjectToWorld * _glesVertex);
    position = _glesVertex.xyz;
}
#endif
#ifdef FRAGMENT
precision mediump float;
in highp vec3 position;
out vec4 fragColor;
void main()
{
    fragColor = vec4(0.5 + 0.4 * position, 1.0);
}
#endif
)";

// The Metal form of a sky or cube program: its own interface, the GLSL ES bodies.
void AddMetalForm(SerializedPass& pass, const char* code)
{
    const bool sphere = std::strcmp(code, kSkySphereTestProgram) == 0;
    const bool cube = std::strcmp(code, kCubeProgram) == 0;
    AddSkyTestMetalVariants(pass, code, sphere ? "vec3 direction" : cube ? "vec3 position" : "vec2 uv", !cube, sphere);
}

SerializedPass ProgramPass(const char* code, bool writeDepth)
{
    SerializedPass pass;
    pass.m_Type = kSerializedPassNormal;
    pass.m_Name = "SKY";
    pass.m_State.m_Name = "SKY";
    // Less-equal: the sky, at the far end, passes over a depth cleared to 1.
    pass.m_State.zTest = SerializedShaderFloatValue(4.0f);
    pass.m_State.zWrite = SerializedShaderFloatValue(writeDepth ? 1.0f : 0.0f);
    pass.m_State.culling = SerializedShaderFloatValue(0.0f);
    pass.m_State.zClip = SerializedShaderFloatValue(1.0f);
    pass.m_ProgramMask = (1u << kShaderProgramVertex) | (1u << kShaderProgramFragment);
    SerializedSubProgram variant;
    variant.m_GpuProgramType = kGpuProgramGLES3;
    variant.m_BlobIndex = 0xFFFFFFFFu;
    variant.m_Code.assign(code, code + std::strlen(code));
    for (int slot : {int(kShaderProgramVertex), int(kShaderProgramFragment)})
        pass.m_Programs[slot].m_SubPrograms.push_back(variant);
    AddMetalForm(pass, code);
    return pass;
}

bool SkyScreenSize(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

bool TestSun(ColorRGBA& colour, Vector3f& towardsSun)
{
    colour = ColorRGBA(1.0f, 0.9f, 0.3f, 1.0f);
    towardsSun = Normalize(Vector3f(0.35f, 0.3f, 1.0f));
    return true;
}

// Draws a camera's culled scene as the test says.
class SkyPerform : public CameraPerformRenderFunction
{
public:
    std::function<void(Camera&)> draw;
    void Perform(Camera* camera, CullResults* results) override
    {
        if (camera != nullptr && results != nullptr && draw)
            draw(*camera);
    }
};

constexpr uint32_t kCubeChannels = (1u << 0) | (1u << 2) | (1u << 3);
StaticVertexFormat s_TestCubeFormat(kCubeChannels);

class SkyboxGLESImages : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&SkyScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        m_SavedHooks = &GetSkyboxSceneHooks();
        static const SkyboxSceneHooks kScene = {nullptr, &TestSun};
        SetSkyboxSceneHooks(&kScene);
        Create();
        InstallShaderAssetHooks();
    }
    void TearDown() override
    {
        if (IsGfxDevicePresent() && m_CubeBuffer != nullptr)
            Gfx().DeleteBuffer(m_CubeBuffer);
        ReleaseSkyboxBuffers();
        for (auto it = m_Made.rbegin(); it != m_Made.rend(); ++it)
            if (Object* object = Object::IDToPointer(*it))
                DestroyObjectImmediate(object);
        SetSkyboxSceneHooks(m_SavedHooks);
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        GfxDeviceModesTest::TearDown();
        ProcessShaderQueues();
    }

    template <typename T> T* Keep(T* object)
    {
        m_Made.push_back(object->GetInstanceID());
        return object;
    }
    Material* MakeMaterial(const char* name, const std::vector<const char*>& programs, bool writeDepth = false)
    {
        SerializedShader form;
        form.m_Name = name;
        SerializedSubShader subShader;
        for (const char* program : programs)
            subShader.m_Passes.push_back(ProgramPass(program, writeDepth));
        form.m_SubShaders.push_back(subShader);
        Shader* shader = Keep(Object::Produce<Shader>());
        shader->SetName(name);
        shader->GetStoredFields().m_ParsedForm = form;
        shader->AwakeFromLoadThreaded();
        shader->AwakeFromLoad(kDidLoadFromDisk);
        return Keep(Material::NewForShader(shader));
    }
    // A skybox camera at the origin with a square 90 degree view, turned by yaw and pitch
    // (degrees), its own sky the material.
    Camera& MakeSkyCamera(Material* sky, float yaw, float pitch)
    {
        GameObject* go = CreateGameObject("Sky camera", {"Transform", "Camera", "Skybox"});
        m_Made.push_back(go->GetInstanceID());
        const float toRadians = 3.14159265f / 180.0f;
        go->QueryComponent<Transform>()->SetRotation(AxisAngleToQuaternion(Vector3f(0, 1, 0), yaw * toRadians) *
                                                     AxisAngleToQuaternion(Vector3f(1, 0, 0), pitch * toRadians));
        go->QueryComponent<Skybox>()->SetMaterial(sky);
        Camera& camera = *go->QueryComponent<Camera>();
        camera.SetClearFlags(Camera::kClearSkybox);
        camera.SetFieldOfView(90.0f);
        camera.ResetAspect();
        return camera;
    }

    // A frame whose back buffer starts dark red, the camera rendered with the draw: the camera's
    // clear, what the test draws, then the sky.
    TestImage RenderFrame(Camera& camera, const std::function<void(Camera&)>& drawScene = nullptr)
    {
        GfxDevice& device = Gfx();
        device.BeginFrame();
        const float before[4] = {0.5f, 0.0f, 0.0f, 1.0f};
        RenderTexture::SetActive(nullptr);
        device.SetViewport(RectInt{0, 0, 64, 64});
        device.Clear(kGfxClearAll, before, 1.0f, 0);
        m_Perform.draw = [&](Camera& c)
        {
            c.Clear(false);
            if (drawScene)
                drawScene(c);
            c.RenderSkybox();
        };
        CullResults results;
        camera.CullWithFlags(results, 0);
        camera.Render(results, m_PassState, kRenderFlagSetupTarget, m_Perform, nullptr);
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    // The unit cube (the sky cube's own corners), half size, at a point, with the cube material.
    void DrawCube(Material& material, const Vector3f& position)
    {
        GfxDevice& device = Gfx();
        if (m_CubeBuffer == nullptr)
        {
            GfxBufferDesc desc = {};
            desc.size = sizeof(SkyboxCubeVertex) * kSkyboxCubeVertexCount;
            desc.target = kGfxBufferTargetVertex;
            desc.stride = sizeof(SkyboxCubeVertex);
            m_CubeBuffer = device.CreateBuffer(desc, GetSkyboxCubeVertices(), 0);
        }
        Matrix4x4f world;
        world.MakeScale(Vector3f(0.5f, 0.5f, 0.5f));
        world.SetPosition(position);
        device.SetWorldMatrix(world);
        const int channels = material.SetPass(0, m_PassState, 0);
        ASSERT_GE(channels, 0);
        const GfxVertexStream stream = {m_CubeBuffer, sizeof(SkyboxCubeVertex)};
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangles;
        range.vertexCount = kSkyboxCubeVertexCount;
        device.DrawBuffers(nullptr, &stream, 1, &range, 1,
                           s_TestCubeFormat.GetVertexFormat()->GetDeclarationForChannels(kCubeChannels, nullptr, true),
                           kCubeChannels);
    }

    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    const SkyboxSceneHooks* m_SavedHooks = nullptr;
    std::vector<int32_t> m_Made;
    ShaderPassState m_PassState{kMemTempAlloc};
    SkyPerform m_Perform;
    GfxBuffer* m_CubeBuffer = nullptr;
};
VIREL_GFX_DEVICE_MODES(SkyboxGLESImages);

// Turned right and up, the camera sees the front (+Z, red), the right (+X, green) and the top
// (+Y, blue) faces meet at the cube's corner.
TEST_P(SkyboxGLESImages, ASixSidedSkyShowsEachFaceWithItsPass)
{
    ASSERT_FALSE(HasFatalFailure());
    Material* sky = MakeMaterial("Test/Six sided", std::vector<const char*>(kFacePrograms, kFacePrograms + 6));
    Camera& camera = MakeSkyCamera(sky, 35.0f, -25.0f);
    ConsoleCapture console;
    const TestImage image = RenderFrame(camera);
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Camera/Tests/fixtures/skybox-six-sided.png"));
    EXPECT_EQ("", console.Text());
}

// The sphere sky of the scene's sun: the horizon across the picture, the sun's disc where the
// scene's sun is. An orthographic camera draws the sky too, through the identity projection's
// square 90 degree view.
TEST_P(SkyboxGLESImages, ASphereSkyShowsTheScenesSunAndAnOrthographicCameraSeesIt)
{
    ASSERT_FALSE(HasFatalFailure());
    Material* sky = MakeMaterial("Test/Procedural", {kSkySphereTestProgram});
    Camera& camera = MakeSkyCamera(sky, 10.0f, -5.0f);
    EXPECT_TRUE(MatchesReferenceImage(RenderFrame(camera), "Runtime/Camera/Tests/fixtures/skybox-procedural.png"));

    camera.SetOrthographic(true);
    RenderFrame(camera);
    for (int y : {2, 32, 61})
        for (int x : {2, 32, 61})
        {
            const std::vector<int> pixel = PixelAt(x, y);
            EXPECT_FALSE(pixel[0] == 128 && pixel[1] == 0 && pixel[2] == 0) << "no sky at " << x << ", " << y;
        }
}

// The camera's far plane (5) lies between a cube at 2.5 and one at 8: the near cube hides the
// sky behind it, the far one is clipped and the sky shows where it was, and the sky's sphere, at
// ten times the far plane, is not clipped at all.
TEST_P(SkyboxGLESImages, TheSkyLiesBehindTheSceneWhateverTheFarPlane)
{
    ASSERT_FALSE(HasFatalFailure());
    Material* sky = MakeMaterial("Test/Procedural", {kSkySphereTestProgram});
    Material* cube = MakeMaterial("Test/Cube", {kCubeProgram}, true);
    Camera& camera = MakeSkyCamera(sky, 0.0f, 0.0f);
    camera.SetNearClipPlane(0.3f);
    camera.SetFarClipPlane(5.0f);
    const TestImage image = RenderFrame(camera,
                                        [&](Camera&)
                                        {
                                            DrawCube(*cube, Vector3f(-0.9f, -0.3f, 2.5f));
                                            DrawCube(*cube, Vector3f(1.2f, 0.4f, 8.0f));
                                        });
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Camera/Tests/fixtures/skybox-behind-a-cube.png"));
}
} // namespace
