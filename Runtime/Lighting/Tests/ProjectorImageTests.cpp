// A projector's material drawn again over its receivers, as the camera's render draws it.
#include "Runtime/Lighting/Tests/CameraSceneTestSupport.h"

using namespace camera_scene_test;

namespace
{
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

// Adds to the camera scene a material whose result depends on the projector's matrix, and takes
// the projector out again after the test.
class ProjectorImageTest : public CameraSceneTest
{
protected:
    void TearDown() override
    {
        // The projector refers to an object and a material made by the test, so it is removed
        // before the base class tears the scene down. This also runs when the test stopped early,
        // and the manager may be null by then.
        if (CameraRenderManager* manager = GetCameraRenderManager())
            manager->RemoveProjector(1);
        CameraSceneTest::TearDown();
    }
    Material* ProjectorMaterial()
    {
        // Multiply blending keeps the receiver's own colour visible: a tint of 1 leaves a channel
        // as it was, and 0.3 darkens it.
        SerializedPass pass =
            ProgramPass("Projected", "", forward_gles_test::kBlendMultiply, kProjectedQuartersProgram);
        // The same program for Metal. The projector matrix starts at byte 128, after two matrices
        // of 64 bytes, and its 16 floats bring the block to 192 bytes.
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
// A parameterised test runs only when its fixture is instantiated, which this does for the device
// modes.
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
    // The tag is the only thing meant to keep the projector off the right cube; it draws with the
    // same vertex colour program as the others.
    ignoringForm.m_SubShaders[0].m_Tags.tags[kShaderTagIgnoreProjector] = kShaderTagTrue;
    Material* ignoring = MakeMaterial(ignoringForm);
    // All six faces have the same light grey, so a coloured area on a cube can only come from the
    // projector.
    const ColorRGBA32 white[6] = {ColorRGBA32(230, 230, 230, 255), ColorRGBA32(230, 230, 230, 255),
                                  ColorRGBA32(230, 230, 230, 255), ColorRGBA32(230, 230, 230, 255),
                                  ColorRGBA32(230, 230, 230, 255), ColorRGBA32(230, 230, 230, 255)};
    MakeRenderer("Floor", MakeFloor(6.0f, ColorRGBA32(200, 200, 200, 255)), colours, Vector3f(0, 0, 0));
    MakeRenderer("Received", MakeCube(0.8f, white), colours, Vector3f(-1.2f, 0.4f, 0.0f));
    // The cubes stand at x = -1.2, 0 and 1.2 around the projector's axis, so the two that stay
    // grey do so because of the layer and the tag, not because of their place.
    MakeRenderer("OnIgnoredLayer", MakeCube(0.8f, white), colours, Vector3f(0.0f, 0.4f, 0.0f), kIgnoredLayer);
    MakeRenderer("IgnoringShader", MakeCube(0.8f, white), ignoring, Vector3f(1.2f, 0.4f, 0.0f));
    MakeCamera("Viewer", {Vector3f(0.0f, 4.0f, -4.0f), 45.0f}, ColorRGBA(0.1f, 0.1f, 0.2f, 1.0f));

    GameObject* projectorObject = KeepObject(CreateGameObject("Projector", {"Transform"}));
    Transform& transform = *projectorObject->QueryComponent<Transform>();
    transform.SetPosition(Vector3f(0.0f, 3.0f, 0.0f));
    // A quarter turn about x takes +z to -y, which points the projector straight down.
    transform.SetRotation(AxisAngleToQuaternion(Vector3f(1, 0, 0), 3.14159265f * 0.5f));
    Projector projector;
    projector.gameObject = projectorObject;
    projector.orthographic = true;
    projector.orthographicSize = 2.0f;
    // From a height of 3 the floor lies at depth 3, well inside the range from 0.1 to 10.
    projector.nearClip = 0.1f;
    projector.farClip = 10.0f;
    // The mask has one bit per layer: layer 9 sets bit 9, which is 512.
    projector.ignoreLayers = 1u << kIgnoredLayer;
    projector.material = PPtr<Material>(ProjectorMaterial()->GetInstanceID());
    // The key 1 is the one TearDown removes, so the two must stay the same.
    GetCameraRenderManager()->AddProjector(1, projector);

    // Starts before the render, so that messages logged while drawing are caught. The test passes
    // only if there are none, even when the image matches.
    ConsoleCapture console;
    const TestImage image = RenderScreen();
    EXPECT_TRUE(MatchesReferenceImage(image, "Runtime/Lighting/Tests/fixtures/projector-receivers.png"));
    EXPECT_EQ("", console.Text());
}
} // namespace
