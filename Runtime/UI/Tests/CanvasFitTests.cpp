// Fitting root canvases to their display or camera, and camera canvases following their camera.

#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/MathUtility.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
using UI::Canvas;

// Checks how canvases are sized and placed against made-up sizes for the displays, the screen and
// the camera's target, so the expected numbers do not depend on the machine. The fixture saves the
// current hook tables, installs its own before each test and puts the saved ones back afterwards.
// Tests build canvases and cameras through its helpers, run a fit or a follow directly or through
// the canvas manager, then read the result from the transform. Objects made by the helpers are
// recorded in one list, which teardown destroys from the end.
int ThreeDisplays()
{
    return 3;
}
// The index is part of the size, so a fit to the wrong display shows: display 2 is 1002 by 502,
// while the screen is 800 by 600.
void DisplaySize(int index, int& width, int& height)
{
    width = 1000 + index;
    height = 500 + index;
}
void ScreenSize(int& width, int& height)
{
    width = 800;
    height = 600;
}

// Differs from the screen and display sizes, so a camera canvas fitted to one of those would fail
// on its numbers.
bool CameraScreenSize(int& width, int& height)
{
    width = 640;
    height = 960;
    return true;
}

// The tolerance is absolute, so small expected values need a tighter one than the default.
void ExpectNear(const Vector3f& expected, const Vector3f& actual, float tolerance = 1e-4f)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance);
    EXPECT_NEAR(expected.y, actual.y, tolerance);
    EXPECT_NEAR(expected.z, actual.z, tolerance);
}

class CanvasFitTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedHooks = &UI::GetCanvasDisplayHooks();
        // Static because the setter is given the table's address, which has to stay valid after
        // SetUp returns.
        static const UI::CanvasDisplayHooks kTestHooks = {&ThreeDisplays, &DisplaySize, &ScreenSize};
        UI::SetCanvasDisplayHooks(&kTestHooks);
        m_SavedCameraScreen = &GetRenderTextureScreenHooks();
        static const RenderTextureScreenHooks kTestScreen = {&CameraScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
    }
    void TearDown() override
    {
        // Backwards, so a child goes before the parent it was attached to, which was created
        // earlier. Testing before the decrement keeps the unsigned index from wrapping on an empty
        // list.
        for (size_t i = m_Objects.size(); i-- > 0;)
            DestroyObjectImmediate(m_Objects[i]);
        UI::SetCanvasDisplayHooks(m_SavedHooks);
        SetRenderTextureScreenHooks(m_SavedCameraScreen);
    }

    Canvas& MakeCanvas(const char* name, int renderMode, Transform* parent = nullptr)
    {
        GameObject* go = CreateGameObject(name, {"RectTransform"});
        m_Objects.push_back(go);
        // Attached before the canvas is added, so the canvas starts out in its final place in the
        // hierarchy.
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent);
        Canvas* canvas = static_cast<Canvas*>(AddComponentByName(*go, "Canvas"));
        canvas->SetOwnRenderMode(renderMode);
        return *canvas;
    }
    Camera& MakeCamera(Transform* parent = nullptr)
    {
        GameObject* go = CreateGameObject("Camera", {"Transform", "Camera"});
        m_Objects.push_back(go);
        if (parent != nullptr)
            go->QueryComponent<Transform>()->SetParent(parent);
        return *go->QueryComponent<Camera>();
    }
    static UI::RectTransform& Rect(Canvas& canvas)
    {
        return *canvas.GetGameObject().QueryComponent<UI::RectTransform>();
    }
    // The cast is unchecked: the argument must be a component, as the canvases and cameras passed
    // here are, and not a game object.
    static Transform& TransformOf(Object& component)
    {
        return *static_cast<Virel::Component&>(component).GetGameObject().QueryComponent<Transform>();
    }

    const UI::CanvasDisplayHooks* m_SavedHooks = nullptr;
    const RenderTextureScreenHooks* m_SavedCameraScreen = nullptr;
    std::vector<GameObject*> m_Objects;
};

TEST_F(CanvasFitTest, OverlayRootsCoverTheirDisplayAtTheirScale)
{
    struct Case
    {
        int targetDisplay;
        float scale;
        float width;
        float height;
    };
    // Display 0 and displays beyond the connected count are the screen.
    const Case cases[] = {{0, 1.0f, 800, 600}, {2, 2.0f, 1002, 502}, {3, 0.5f, 800, 600}, {-1, 1.0f, 800, 600}};
    for (const Case& c : cases)
    {
        Canvas& canvas = MakeCanvas("Overlay", UI::kCanvasOverlay);
        canvas.SetTargetDisplay(int8_t(c.targetDisplay));
        canvas.SetScaleFactor(c.scale);
        canvas.FitToScreen(false);
        UI::RectTransform& rect = Rect(canvas);
        EXPECT_EQ(Vector2f(0.0f, 0.0f), rect.GetAnchorMin()) << c.targetDisplay;
        EXPECT_EQ(Vector2f(0.0f, 0.0f), rect.GetAnchorMax());
        EXPECT_EQ(Vector2f(0.5f, 0.5f), rect.GetPivot());
        // The size delta is in canvas units, so that size times scale gives pixels: display 2 at
        // scale 2 has 1002 / 2 = 501 by 502 / 2 = 251, and the screen at scale 0.5 has 1600 by
        // 1200.
        EXPECT_EQ(Vector2f(c.width / c.scale, c.height / c.scale), rect.GetSizeDelta()) << c.targetDisplay;
        // With the pivot in the middle, the position is the display's centre in pixels whatever
        // the scale, (501, 251, 0) for display 2.
        ExpectNear(Vector3f(c.width / 2, c.height / 2, 0.0f), rect.GetWorldPosition());
        ExpectNear(Vector3f(c.scale, c.scale, c.scale), rect.GetLocalScale());
        EXPECT_EQ(Quaternionf::identity, rect.GetWorldRotation());
    }
}

TEST_F(CanvasFitTest, OnlyRootOverlayAndCameraCanvasesWithARectTransformAreFitted)
{
    Canvas& root = MakeCanvas("Root", UI::kCanvasOverlay);
    Canvas& nested = MakeCanvas("Nested", UI::kCanvasOverlay, &TransformOf(root));
    Canvas& world = MakeCanvas("World", UI::kCanvasWorld);
    // Sizes that match no display, so finding them unchanged after the fit proves that the canvas
    // was left alone.
    Rect(nested).SetSizeDelta(Vector2f(10.0f, 20.0f));
    Rect(world).SetSizeDelta(Vector2f(30.0f, 40.0f));
    // If the nested canvas had not found its parent it would count as a root, and the test would
    // check the wrong thing.
    ASSERT_EQ(&root, nested.GetParentCanvas());
    UI::GetCanvasManager()->FitCanvases();
    EXPECT_EQ(Vector2f(800.0f, 600.0f), Rect(root).GetSizeDelta());
    EXPECT_EQ(Vector2f(10.0f, 20.0f), Rect(nested).GetSizeDelta());
    EXPECT_EQ(Vector2f(30.0f, 40.0f), Rect(world).GetSizeDelta());
}

TEST_F(CanvasFitTest, CameraCanvasesScaleToTheCameraViewAtTheirPlaneDistance)
{
    for (bool orthographic : {false, true})
    {
        Camera& camera = MakeCamera();
        camera.SetOrthographic(orthographic);
        camera.SetOrthographicSize(5.0f);
        camera.SetFieldOfView(60.0f);
        Canvas& canvas = MakeCanvas("Camera canvas", UI::kCanvasCamera);
        canvas.SetCamera(&camera);
        canvas.SetPlaneDistance(20.0f);
        canvas.SetScaleFactor(2.0f);
        canvas.FitToScreen(false);
        const Rectf pixels = camera.GetPixelRect();
        // The view height below is divided by this, so first make sure that it comes from the
        // camera hook.
        ASSERT_EQ(960.0f, pixels.height);
        // The orthographic size is half the view's height, so the height is 10 at any distance. In
        // perspective it grows with the plane distance: 2 * 20 * tan(30 degrees) is about 23.09.
        const float viewHeight = orthographic ? 10.0f : 2.0f * 20.0f * std::tan(30.0f * kPI / 180.0f);
        // World units per pixel times the scale factor: 10 / 960 * 2 is about 0.0208 orthographic,
        // and 23.09 / 960 * 2 about 0.0481 in perspective.
        const float u = viewHeight / pixels.height * 2.0f;
        ExpectNear(Vector3f(u, u, u), Rect(canvas).GetLocalScale(), 1e-6f);
        EXPECT_EQ(Vector2f(pixels.width / 2.0f, pixels.height / 2.0f), Rect(canvas).GetSizeDelta());
    }
}

TEST_F(CanvasFitTest, CameraCanvasesFollowTheirCameraUnlessTheyCarryIt)
{
    Camera& camera = MakeCamera();
    // A quarter turn about Y points the camera's forward axis along +X, so ten units ahead of (1,
    // 2, 3) is (11, 2, 3).
    const Quaternionf turned = AxisAngleToQuaternion(Vector3f(0.0f, 1.0f, 0.0f), kHalfPI);
    TransformOf(camera).SetPositionAndRotation(Vector3f(1.0f, 2.0f, 3.0f), turned);
    Canvas& canvas = MakeCanvas("Follower", UI::kCanvasCamera);
    canvas.SetCamera(&camera);
    canvas.SetPlaneDistance(10.0f);
    UI::GetCanvasManager()->UpdateCameraCanvases();
    ExpectNear(Vector3f(11.0f, 2.0f, 3.0f), TransformOf(canvas).GetWorldPosition());
    const Quaternionf rotation = TransformOf(canvas).GetWorldRotation();
    // A quaternion and its negation are the same rotation, so the absolute dot product is compared
    // with 1 instead of the components.
    EXPECT_NEAR(
        1.0f, std::fabs(rotation.x * turned.x + rotation.y * turned.y + rotation.z * turned.z + rotation.w * turned.w),
        1e-5f);

    // A canvas whose transform is an ancestor of its camera stays where it is.
    Canvas& carrier = MakeCanvas("Carrier", UI::kCanvasCamera);
    TransformOf(carrier).SetPosition(Vector3f(-4.0f, 0.0f, 0.0f));
    // The camera is a child of the canvas here, so following it would move the camera along with
    // the canvas.
    Camera& carried = MakeCamera(&TransformOf(carrier));
    TransformOf(carried).SetLocalPosition(Vector3f(0.0f, 0.0f, -5.0f));
    carrier.SetCamera(&carried);
    carrier.FollowCamera();
    ExpectNear(Vector3f(-4.0f, 0.0f, 0.0f), TransformOf(carrier).GetWorldPosition());
}
} // namespace
