/*
 * Checks that the device projects world points to the pixels the camera computes for them, for a
 * perspective and an orthographic camera. The test places small coloured squares at known points,
 * renders them with the camera's view and projection matrices, and looks up each point's colour at
 * the pixel WorldToScreenPoint names. It also compares the device's projection matrix with the
 * camera's, checks the depth of the near and far planes, and matches the picture against a
 * reference image. The vertex list and the shader program live in the fixture: AddSquare fills the
 * list and Render draws whatever it holds.
 */
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/Transform.h"

#include <vector>

namespace
{
// A fixed square screen keeps pixel positions and reference images the same wherever the tests
// run.
bool ProjectionScreenSize(int& width, int& height)
{
    width = 64;
    height = 64;
    return true;
}

// A camera's matrices handed to the device, directly and through the render thread: what the
// device draws at a world point is where the camera says that point is on screen, in the
// device's own clip-space convention (the Metal device's depth reversed and 0 to 1).
class CameraProjectionImageTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override
    {
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&ProjectionScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
    }
    void TearDown() override
    {
        // The cameras are destroyed while the test's screen hooks are still installed, and the
        // base class's TearDown comes last.
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        SetRenderTextureScreenHooks(m_SavedScreenSize);
        GfxDeviceModesTest::TearDown();
    }

    // The game object is noted in m_Made for TearDown to destroy, so callers use the reference and
    // do not delete it.
    Camera& MakeCamera(const Vector3f& position, const Vector3f& euler)
    {
        GameObject* go = CreateGameObject("Camera", {"Transform", "Camera"});
        m_Made.push_back(go);
        go->QueryComponent<Transform>()->SetPositionAndRotation(position, QuaternionFromEuler(euler));
        Camera& camera = *go->QueryComponent<Camera>();
        camera.ResetAspect();
        return camera;
    }

    // A square of half-size h facing the camera, centred on the point, in its colour; clockwise
    // on screen, the device's front faces.
    void AddSquare(const Camera& camera, const Vector3f& centre, float h, uint32_t rgba)
    {
        // The axes come from the camera's own matrix, so the square lies parallel to the image
        // plane however the camera is turned. Normalising before scaling makes h the half-size in
        // world units.
        const Matrix4x4f cameraToWorld = camera.GetCameraToWorldMatrix();
        const Vector3f right = Normalize(cameraToWorld.GetAxisX()) * h;
        const Vector3f up = Normalize(cameraToWorld.GetAxisY()) * h;
        // Two triangles share the diagonal from lower left to upper right: lower left, upper left,
        // upper right, then lower left, upper right, lower right.
        const Vector3f corners[6] = {centre - right - up, centre - right + up, centre + right + up,
                                     centre - right - up, centre + right + up, centre + right - up};
        for (const Vector3f& c : corners)
            m_Vertices.push_back(TestColorVertex{c.x, c.y, c.z, uint8_t(rgba >> 24), uint8_t(rgba >> 16),
                                                 uint8_t(rgba >> 8), uint8_t(rgba)});
    }

    TestImage Render(const Camera& camera)
    {
        GfxDevice& device = Gfx();
        // Both stages are null until the first render has made the program; the second case in the
        // loop reuses it.
        if (m_Program.stages[0] == nullptr && m_Program.stages[1] == nullptr)
            m_Program = ColorProgram();
        device.BeginFrame();
        const float background[4] = {0.1f, 0.1f, 0.2f, 1.0f};
        device.Clear(kGfxClearAll, background, 1.0f, 0);
        device.SetViewMatrix(camera.GetWorldToCameraMatrix());
        device.SetProjectionMatrix(camera.GetProjectionMatrix());
        device.UpdateViewProjectionMatrix();
        // The vertices are already in world space, so the world matrix is identity. It is set
        // after the view because a new view starts the world over.
        device.SetWorldMatrix(Matrix4x4f::identity);
        Bind(m_Program);
        Draw(VertexBuffer(m_Vertices), uint32_t(m_Vertices.size()));
        Sync();
        device.EndFrame();
        return ReadBack();
    }

    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    std::vector<GameObject*> m_Made;
    std::vector<TestColorVertex> m_Vertices;
    GfxTestProgram m_Program;
};

VIREL_GFX_DEVICE_MODES(CameraProjectionImageTest);

TEST_P(CameraProjectionImageTest, TheDeviceDrawsWorldPointsWhereTheCameraPutsThemOnScreen)
{
    Create();
    // A fatal assertion inside a helper returns from that helper alone, so the test has to ask
    // whether Create failed before it uses the device.
    ASSERT_FALSE(HasFatalFailure());
    struct Case
    {
        const char* name;
        bool orthographic;
        const char* image;
    };
    const Case cases[] = {
        {"perspective", false, "Runtime/Camera/Tests/fixtures/camera-perspective-points.png"},
        {"orthographic", true, "Runtime/Camera/Tests/fixtures/camera-orthographic-points.png"},
    };
    for (const Case& c : cases)
    {
        Camera& camera = MakeCamera(Vector3f(0.5f, 1.0f, -6.0f), Vector3f(0.15f, -0.1f, 0.05f));
        camera.SetOrthographic(c.orthographic);
        camera.SetOrthographicSize(2.0f);
        // The points differ in depth: with the camera at z = -6 they lie 6, 7 and 4 units further
        // along world z, so an error in the perspective divide would move them by different
        // amounts.
        const Vector3f points[3] = {Vector3f(0.0f, 0.3f, 0.0f), Vector3f(-1.2f, 1.5f, 1.0f),
                                    Vector3f(1.0f, -0.2f, -2.0f)};
        // Packed with red in the top byte and alpha in the lowest: 0xFFFF00FF is red 255, green
        // 255, blue 0, alpha 255.
        const uint32_t colors[3] = {0xFF0000FFu, 0x00FF00FFu, 0xFFFF00FFu};
        // Squares left from the perspective case would face that case's camera and show up in the
        // orthographic picture.
        m_Vertices.clear();
        for (int i = 0; i < 3; ++i)
            AddSquare(camera, points[i], 0.12f, colors[i]);
        const TestImage image = Render(camera);
        EXPECT_TRUE(CompareApproximately(Gfx().GetDeviceProjectionMatrix(), camera.GetDeviceProjectionMatrix(), 1e-6f))
            << c.name << ": the device keeps the camera's projection in its clip-space convention";
        // OpenGL ES keeps depth from -1 at the near plane to 1 at the far one; the Metal device
        // from 0 to 1, reversed.
        const Matrix4x4f& device = Gfx().GetDeviceProjectionMatrix();
        const bool reversed = GetGraphicsCaps().usesReversedDepth;
        EXPECT_EQ(IsMetal(), reversed);
        const float planes[2] = {camera.GetNear(), camera.GetFar()};
        const float expected[2] = {reversed ? 1.0f : -1.0f, reversed ? 0.0f : 1.0f};
        for (int plane = 0; plane < 2; ++plane)
        {
            // The projection's view space looks down negative z, so a plane at distance d is the
            // point (0, 0, -d, 1). Dividing by w turns the clip value into the depth compared
            // here; on a reversed device near gives 1 and far gives 0.
            const Vector4f clip = device.MultiplyVector4(Vector4f(0.0f, 0.0f, -planes[plane], 1.0f));
            EXPECT_NEAR(expected[plane], clip.z / clip.w, 1e-4f) << c.name << (plane == 0 ? " near" : " far");
        }
        for (int i = 0; i < 3; ++i)
        {
            bool projected = false;
            // The flag tells whether the point could be projected at all; without it the
            // coordinates would not be worth looking up.
            const Vector3f screen = camera.WorldToScreenPoint(points[i], &projected);
            ASSERT_TRUE(projected) << c.name;
            // Truncating picks the pixel that contains the point, and the square extends to both
            // sides of it.
            const std::vector<int> pixel = PixelAt(int(screen.x), int(screen.y));
            EXPECT_EQ(pixel[0], int(colors[i] >> 24))
                << c.name << " point " << i << " at " << screen.x << ", " << screen.y;
            EXPECT_EQ(pixel[1], int((colors[i] >> 16) & 0xFF)) << c.name << " point " << i;
            EXPECT_EQ(pixel[2], int((colors[i] >> 8) & 0xFF)) << c.name << " point " << i;
        }
        EXPECT_TRUE(MatchesReferenceImage(image, c.image)) << c.name;
    }
}
} // namespace
