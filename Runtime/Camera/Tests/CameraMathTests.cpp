#include "Runtime/Camera/CameraMath.h"

#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Quaternion.h"

#include <gtest/gtest.h>

#include <cmath>

namespace
{
constexpr float kCameraMathPi = 3.14159265f;

Vector4f ApplyMatrix(const Matrix4x4f& m, const Vector3f& p)
{
    return m.MultiplyVector4(Vector4f(p.x, p.y, p.z, 1.0f));
}

Vector3f ToNdc(const Matrix4x4f& m, const Vector3f& p)
{
    const Vector4f c = ApplyMatrix(m, p);
    return Vector3f(c.x / c.w, c.y / c.w, c.z / c.w);
}

void ExpectNear(const Vector3f& actual, const Vector3f& expected, float tolerance, const char* what)
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

CameraProjectionSettings Perspective(float fov, float aspect, float nearClip, float farClip)
{
    return CameraProjectionSettings{false, fov, 5.0f, aspect, nearClip, farClip};
}

CameraProjectionSettings Orthographic(float size, float aspect, float nearClip, float farClip)
{
    return CameraProjectionSettings{true, 60.0f, size, aspect, nearClip, farClip};
}

// A camera at `position` turned by `rotation`, looking down its local -z, over a pixel rect.
CameraScreenView MakeScreenView(const CameraProjectionSettings& settings, const Vector3f& position,
                                const Quaternionf& rotation, const RectInt& rect)
{
    Matrix4x4f cameraToWorld;
    cameraToWorld.MakeTranslationRotation(position, rotation);
    Matrix4x4f worldToLocal;
    InvertAffineMatrix(cameraToWorld, worldToLocal);
    Matrix4x4f flip;
    flip.MakeScale(Vector3f(1.0f, 1.0f, -1.0f));
    CameraScreenView view;
    view.worldToClip = CalculateCameraProjection(settings) * (flip * worldToLocal);
    InvertMatrixGaussJordan(view.worldToClip, view.clipToWorld);
    view.position = position;
    view.forward = -cameraToWorld.GetAxisZ();
    view.rect = rect;
    return view;
}
} // namespace

// The corners of the view volume land on the clip cube's faces: near at -1, far at +1, the edge
// of the field of view (or the orthographic half-size times the aspect) at +-1.
TEST(CameraMath, ProjectionsMapTheViewVolumeOntoTheClipCube)
{
    struct Case
    {
        CameraProjectionSettings settings;
        float halfWidthAtNear, halfHeightAtNear, halfWidthAtFar, halfHeightAtFar;
    };
    const float t45 = std::tan(45.0f * kCameraMathPi / 180.0f);
    const float t30 = std::tan(30.0f * kCameraMathPi / 180.0f);
    const Case cases[] = {
        {Perspective(90.0f, 1.0f, 1.0f, 100.0f), t45 * 1.0f, t45 * 1.0f, t45 * 100.0f, t45 * 100.0f},
        {Perspective(60.0f, 2.0f, 0.3f, 1000.0f), 2.0f * t30 * 0.3f, t30 * 0.3f, 2.0f * t30 * 1000.0f, t30 * 1000.0f},
        {Orthographic(5.0f, 1.5f, 0.3f, 1000.0f), 7.5f, 5.0f, 7.5f, 5.0f},
        {Orthographic(2.0f, 0.5f, -5.0f, 10.0f), 1.0f, 2.0f, 1.0f, 2.0f},
    };
    for (const Case& c : cases)
    {
        const Matrix4x4f m = CalculateCameraProjection(c.settings);
        const float n = c.settings.nearClip;
        const float f = c.settings.farClip;
        ExpectNear(ToNdc(m, Vector3f(c.halfWidthAtNear, c.halfHeightAtNear, -n)), Vector3f(1, 1, -1), 1e-4f, "near");
        ExpectNear(ToNdc(m, Vector3f(-c.halfWidthAtFar, -c.halfHeightAtFar, -f)), Vector3f(-1, -1, 1), 1e-3f, "far");
        EXPECT_EQ(IsOrthographicProjection(m), c.settings.orthographic);
        EXPECT_FALSE(IsObliqueProjection(m));
    }
}

TEST(CameraMath, NearAndFarAreReadBackFromDiagonalProjectionsOnly)
{
    struct Case
    {
        const char* name;
        Matrix4x4f projection;
        bool readable;
        float nearClip, farClip;
    };
    Matrix4x4f offCentre;
    offCentre.MakeFrustum(-1.0f, 3.0f, -1.0f, 1.0f, 0.5f, 50.0f);
    const Matrix4x4f perspective = CalculateCameraProjection(Perspective(60.0f, 1.5f, 0.3f, 1000.0f));
    const Case cases[] = {
        {"perspective", perspective, true, 0.3f, 1000.0f},
        {"orthographic", CalculateCameraProjection(Orthographic(5.0f, 1.0f, -5.0f, 10.0f)), true, -5.0f, 10.0f},
        {"off-centre frustum", offCentre, false, 0.0f, 0.0f},
        {"oblique", CalculateObliqueProjection(perspective, Vector4f(0.2f, 0.1f, -1.0f, -2.0f)), false, 0.0f, 0.0f},
    };
    for (const Case& c : cases)
    {
        float nearClip = -123.0f;
        float farClip = -123.0f;
        ASSERT_EQ(GetProjectionNearFar(c.projection, nearClip, farClip), c.readable) << c.name;
        if (!c.readable)
        {
            EXPECT_EQ(nearClip, -123.0f) << c.name;
            continue;
        }
        EXPECT_NEAR(nearClip, c.nearClip, std::fabs(c.nearClip) * 1e-3f) << c.name;
        EXPECT_NEAR(farClip, c.farClip, std::fabs(c.farClip) * 1e-3f) << c.name;
    }
}

// Points on the clip plane land on the near face of the clip cube; only the depth row changes.
TEST(CameraMath, ObliqueProjectionPutsTheClipPlaneOnTheNearFace)
{
    const Matrix4x4f projection = CalculateCameraProjection(Perspective(60.0f, 1.0f, 0.3f, 100.0f));
    struct Case
    {
        Vector4f plane;
        Vector3f pointsOnPlane[2];
    };
    const Case cases[] = {
        // z = -2: a near plane moved out to distance 2.
        {Vector4f(0.0f, 0.0f, -1.0f, -2.0f), {Vector3f(0.1f, 0.2f, -2.0f), Vector3f(-0.3f, 0.0f, -2.0f)}},
        // Tilted: y = 0.5 (z + 4) seen from below, as a mirror's plane would be.
        {Vector4f(0.0f, 1.0f, -0.5f, -2.0f), {Vector3f(0.0f, -0.5f, -5.0f), Vector3f(0.4f, -1.0f, -6.0f)}},
    };
    for (const Case& c : cases)
    {
        const Matrix4x4f oblique = CalculateObliqueProjection(projection, c.plane);
        for (int row : {0, 1, 3})
            for (int column = 0; column < 4; ++column)
                EXPECT_EQ(oblique.Get(row, column), projection.Get(row, column)) << row << "," << column;
        for (const Vector3f& p : c.pointsOnPlane)
        {
            const Vector4f clip = ApplyMatrix(oblique, p);
            EXPECT_NEAR(clip.z / clip.w, -1.0f, 1e-4f);
        }
    }

    // A projection without an inverse has no camera space to put a plane in: it stays as it is
    // instead of filling up with infinities.
    Matrix4x4f singular = projection;
    for (int column = 0; column < 4; ++column)
        singular.Get(3, column) = 0.0f;
    const Matrix4x4f unchanged = CalculateObliqueProjection(singular, Vector4f(0.0f, 0.0f, -1.0f, -2.0f));
    EXPECT_TRUE(CompareApproximately(unchanged, singular, 0.0f));
}

// The skybox keeps the camera's field of view while its depth range moves: a point seen at the
// camera's near plane and one on the same ray (perspective) or line of sight (orthographic) at
// the new near plane land on the same spot, at the new near face.
TEST(CameraMath, DepthRangeMoveKeepsTheViewAndRemapsDepth)
{
    const CameraProjectionSettings settingsList[] = {Perspective(60.0f, 1.5f, 0.3f, 1000.0f),
                                                     Orthographic(5.0f, 1.5f, 0.3f, 1000.0f)};
    const Vector3f ray(0.4f, -0.2f, -1.0f);
    for (const CameraProjectionSettings& settings : settingsList)
    {
        const Matrix4x4f projection = CalculateCameraProjection(settings);
        const Matrix4x4f moved = MoveProjectionDepthRange(projection, settings.nearClip, 0.003f, 500.0f);
        const Vector3f seen = settings.orthographic ? Vector3f(ray.x, ray.y, -0.3f) : ray * 0.3f;
        const Vector3f atNewNear = settings.orthographic ? Vector3f(ray.x, ray.y, -0.003f) : ray * 0.003f;
        const Vector3f before = ToNdc(projection, seen);
        const Vector3f after = ToNdc(moved, atNewNear);
        EXPECT_NEAR(after.x, before.x, 1e-4f) << settings.orthographic;
        EXPECT_NEAR(after.y, before.y, 1e-4f) << settings.orthographic;
        EXPECT_NEAR(after.z, -1.0f, 1e-3f) << settings.orthographic;
        EXPECT_NEAR(ToNdc(moved, Vector3f(0.0f, 0.0f, -500.0f)).z, 1.0f, 1e-3f) << settings.orthographic;
    }
}

TEST(CameraMath, PixelRectIsTheViewportOfTheTargetClippedToIt)
{
    struct Case
    {
        Rectf target, viewport, expected;
    };
    const Case cases[] = {
        {Rectf(0, 0, 640, 960), Rectf(0, 0, 1, 1), Rectf(0, 0, 640, 960)},
        {Rectf(0, 0, 640, 960), Rectf(0.5f, 0, 1, 1), Rectf(320, 0, 320, 960)},
        {Rectf(0, 0, 640, 960), Rectf(-0.25f, 0.25f, 0.5f, 0.5f), Rectf(0, 240, 160, 480)},
        {Rectf(0, 0, 640, 960), Rectf(1.5f, 0, 1, 1), Rectf(960, 0, 0, 960)},
        {Rectf(0, 0, 640, 960), Rectf(0, 0, 1, 0), Rectf(0, 0, 640, 0)},
        {Rectf(0, 0, 0, 0), Rectf(0, 0, 1, 1), Rectf(0, 0, 0, 0)},
    };
    for (const Case& c : cases)
    {
        const Rectf r = CalculatePixelRect(c.target, c.viewport);
        EXPECT_EQ(r, c.expected) << r.x << " " << r.y << " " << r.width << " " << r.height;
    }
}

TEST(CameraMath, RoundedRectsKeepTheirEdgesAdjacent)
{
    struct Case
    {
        Rectf rect;
        RectInt expected;
    };
    const Case cases[] = {
        {Rectf(0, 0, 640, 960), RectInt{0, 0, 640, 960}},
        {Rectf(0.5f, 1.49f, 10.0f, 10.0f), RectInt{1, 1, 10, 10}},
        {Rectf(0.4f, 0.0f, 10.2f, 0.5f), RectInt{0, 0, 11, 1}},
        {Rectf(-0.5f, -0.6f, 1.0f, 1.0f), RectInt{0, -1, 1, 1}},
        {Rectf(-1.5f, 2.5f, 0.0f, 0.0f), RectInt{-1, 3, 0, 0}},
    };
    for (const Case& c : cases)
    {
        const RectInt r = ToRectInt(c.rect);
        EXPECT_EQ(r, c.expected) << c.rect.x << " " << c.rect.y << " " << c.rect.width << " " << c.rect.height;
    }
    // Two halves of a 333-pixel line meet without a gap or overlap.
    const RectInt left = ToRectInt(Rectf(0.0f, 0.0f, 166.5f, 1.0f));
    const RectInt right = ToRectInt(Rectf(166.5f, 0.0f, 166.5f, 1.0f));
    EXPECT_EQ(left.x + left.width, right.x);
    EXPECT_EQ(left.width + right.width, 333);
}

TEST(CameraMath, ViewsThatCannotProjectAreNotValidToRender)
{
    struct Case
    {
        const char* name;
        Rectf viewport;
        CameraProjectionSettings settings;
        bool valid;
    };
    const Rectf full(0, 0, 1, 1);
    const Case cases[] = {
        {"default", full, Perspective(60, 1, 0.3f, 1000), true},
        {"partly off the left", Rectf(-0.5f, 0, 1, 1), Perspective(60, 1, 0.3f, 1000), true},
        {"zero height", Rectf(0, 0, 1, 0), Perspective(60, 1, 0.3f, 1000), false},
        {"hair-thin width", Rectf(0, 0, 1e-6f, 1), Perspective(60, 1, 0.3f, 1000), false},
        {"right of the target", Rectf(1, 0, 1, 1), Perspective(60, 1, 0.3f, 1000), false},
        {"left of the target", Rectf(-1, 0, 1, 1), Perspective(60, 1, 0.3f, 1000), false},
        {"above the target", Rectf(0, 1, 1, 1), Perspective(60, 1, 0.3f, 1000), false},
        {"below the target", Rectf(0, -1, 1, 1), Perspective(60, 1, 0.3f, 1000), false},
        {"far at near", full, Perspective(60, 1, 5, 5), false},
        {"perspective near at the eye", full, Perspective(60, 1, 0, 1000), false},
        {"orthographic near behind the eye", full, Orthographic(5, 1, -5, 10), true},
        {"zero field of view", full, Perspective(0, 1, 0.3f, 1000), false},
        {"negative field of view", full, Perspective(-60, 1, 0.3f, 1000), true},
        {"zero orthographic size", full, Orthographic(0, 1, 0.3f, 1000), false},
        {"negative orthographic size", full, Orthographic(-2, 1, 0.3f, 1000), true},
    };
    for (const Case& c : cases)
        EXPECT_EQ(IsViewValidToRender(c.viewport, c.settings), c.valid) << c.name;
}

// Screen to world and back comes out where it started, for perspective and orthographic cameras
// that are moved and turned, over a rect that does not start at the origin.
TEST(CameraMath, ScreenAndWorldPointsRoundTrip)
{
    const Quaternionf turned = QuaternionFromEuler(Vector3f(0.3f, -1.1f, 0.2f));
    const RectInt rect{10, 20, 640, 480};
    const CameraScreenView views[] = {
        MakeScreenView(Perspective(60, 640.0f / 480.0f, 0.3f, 1000), Vector3f(1, 2, 3), turned, rect),
        MakeScreenView(Orthographic(5, 640.0f / 480.0f, -5, 100), Vector3f(-4, 0.5f, 9), turned, rect),
    };
    const Vector3f screens[] = {Vector3f(330, 260, 0.3f), Vector3f(10, 20, 5), Vector3f(649, 499, 50),
                                Vector3f(100, 400, 999)};
    for (const CameraScreenView& view : views)
    {
        for (const Vector3f& screen : screens)
        {
            Vector3f world;
            ASSERT_TRUE(ScreenToWorld(view, screen, world));
            EXPECT_NEAR(Dot(world - view.position, view.forward), screen.z, 1e-3f * (1 + screen.z));
            Vector3f back;
            ASSERT_TRUE(WorldToScreen(view, world, back));
            ExpectNear(back, screen, 2e-2f + screen.z * 1e-4f, "screen -> world -> screen");
        }
    }
}

TEST(CameraMath, ScreenCentreAtNearLiesOnTheNearPlaneStraightAhead)
{
    const Quaternionf turned = QuaternionFromEuler(Vector3f(0.0f, 0.5f, 0.0f));
    const CameraScreenView view = MakeScreenView(Perspective(60, 640.0f / 960.0f, 0.3f, 1000), Vector3f(0, 1, -10),
                                                 turned, RectInt{0, 0, 640, 960});
    Vector3f world;
    ASSERT_TRUE(ScreenToWorld(view, Vector3f(320, 480, 0.3f), world));
    ExpectNear(world, view.position + view.forward * 0.3f, 1e-4f, "centre at near");
}

TEST(CameraMath, DegenerateViewsFailWithZero)
{
    const Quaternionf none = Quaternionf::identity;
    CameraScreenView emptyRect =
        MakeScreenView(Perspective(60, 1, 0.3f, 1000), Vector3f(1, 2, 3), none, RectInt{0, 0, 0, 0});
    CameraScreenView singular =
        MakeScreenView(Perspective(60, 1, 0.3f, 1000), Vector3f(1, 2, 3), none, RectInt{0, 0, 64, 64});
    singular.clipToWorld.SetZero();
    for (const CameraScreenView* view : {&emptyRect, &singular})
    {
        Vector3f out(7, 7, 7);
        EXPECT_FALSE(ScreenToWorld(*view, Vector3f(32, 32, 5), out));
        EXPECT_EQ(out, Vector3f::zero);
    }
    // A world point in the camera plane has no pixel.
    const CameraScreenView view =
        MakeScreenView(Perspective(60, 1, 0.3f, 1000), Vector3f(1, 2, 3), none, RectInt{0, 0, 64, 64});
    Vector3f out(7, 7, 7);
    EXPECT_FALSE(WorldToScreen(view, Vector3f(5, 2, 3), out));
    EXPECT_EQ(out, Vector3f::zero);
}

TEST(CameraMath, ViewportPointsMapThroughTheUnroundedRect)
{
    const Rectf rect(10.5f, 20, 200, 100);
    struct Case
    {
        Vector3f screen, viewport;
    };
    const Case cases[] = {
        {Vector3f(10.5f, 20, 3), Vector3f(0, 0, 3)},
        {Vector3f(210.5f, 120, -1), Vector3f(1, 1, -1)},
        {Vector3f(60.5f, 95, 0), Vector3f(0.25f, 0.75f, 0)},
    };
    for (const Case& c : cases)
    {
        ExpectNear(ScreenToViewport(rect, c.screen), c.viewport, 1e-6f, "screen to viewport");
        ExpectNear(ViewportToScreen(rect, c.viewport), c.screen, 1e-4f, "viewport to screen");
    }
}

// The depth of a viewport point reaches the inverse projection as 2 (z - near) / far - 1, not as
// the clip depth of distance z; scripts depend on the x and y this gives, so it is pinned here.
TEST(CameraMath, ViewportToCameraPointKeepsItsDepthMapping)
{
    const float n = 1.0f;
    const float f = 10.0f;
    const Matrix4x4f projection = CalculateCameraProjection(Perspective(90.0f, 1.0f, n, f));
    Matrix4x4f inverse;
    ASSERT_TRUE(InvertMatrixGaussJordan(projection, inverse));
    // z = 5.5 gives clip depth d = 2 * 4.5 / 10 - 1 = -0.1, which the perspective depth
    // d = (a z + b) / -z with a = (n + f) / (n - f), b = 2 n f / (n - f) places at camera
    // z = -b / (a + d).
    const float a = (n + f) / (n - f);
    const float b = 2.0f * n * f / (n - f);
    const float depth = b / (a - 0.1f); // positive distance in front of the camera
    EXPECT_NEAR(depth, 1.6807f, 1e-3f);
    const Vector3f p = ViewportToCameraPoint(inverse, n, f, Vector3f(1.0f, 0.75f, 5.5f));
    EXPECT_NEAR(p.x, depth, 1e-3f); // tan(45) = 1: the right edge at that depth
    EXPECT_NEAR(p.y, 0.5f * depth, 1e-3f);
    EXPECT_EQ(p.z, 5.5f);

    // A point the inverse sends to infinity has x and y 0 and keeps z.
    Matrix4x4f zero;
    zero.SetZero();
    EXPECT_EQ(ViewportToCameraPoint(zero, n, f, Vector3f(0.3f, 0.4f, 2.0f)), Vector3f(0.0f, 0.0f, 2.0f));
}

TEST(CameraMath, FrustumCornersRunAroundTheViewportAtTheDistance)
{
    const struct
    {
        CameraProjectionSettings settings;
        Rectf viewport;
        float distance;
        Vector3f corners[4];
    } cases[] = {
        {Perspective(90, 2, 0.3f, 1000),
         Rectf(0, 0, 1, 1),
         10,
         {Vector3f(-20, -10, 10), Vector3f(-20, 10, 10), Vector3f(20, 10, 10), Vector3f(20, -10, 10)}},
        {Perspective(90, 1, 0.3f, 1000),
         Rectf(0.5f, 0.5f, 0.5f, 0.5f),
         4,
         {Vector3f(0, 0, 4), Vector3f(0, 4, 4), Vector3f(4, 4, 4), Vector3f(4, 0, 4)}},
        {Orthographic(3, 1, 0.3f, 1000),
         Rectf(0, 0, 1, 1),
         7,
         {Vector3f(-3, -3, 7), Vector3f(-3, 3, 7), Vector3f(3, 3, 7), Vector3f(3, -3, 7)}},
    };
    for (const auto& c : cases)
    {
        Matrix4x4f inverse;
        ASSERT_TRUE(InvertMatrixGaussJordan(CalculateCameraProjection(c.settings), inverse));
        Vector3f corners[4];
        CalculateFrustumCorners(inverse, c.viewport, c.distance, corners);
        for (int i = 0; i < 4; ++i)
            ExpectNear(corners[i], c.corners[i], 1e-3f, "corner");
    }
}
