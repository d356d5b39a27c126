// Cameras rendering small scenes of mesh renderers on each device, directly and through the
// render thread, each frame compared with a reference image: a plane and cubes seen by one
// camera; an HDR stack of two cameras drawn through its intermediate float texture and resolved
// into the back buffer; a mirror camera rendering into a texture with an oblique near plane and
// inverted culling, which the floor the main camera sees then samples; and a first camera that
// clears only depth drawing over what its target showed.
#include "Runtime/Lighting/Tests/CameraSceneTestSupport.h"

using namespace camera_scene_test;

namespace
{
class CameraSceneImageTest : public CameraSceneTest
{
};
VIREL_GFX_DEVICE_MODES(CameraSceneImageTest);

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
