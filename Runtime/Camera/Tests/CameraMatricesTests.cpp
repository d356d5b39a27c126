/*
 * Checks how a camera turns its settings, its transform and the screen size into a pixel
 * rectangle, an aspect, view and projection matrices, a rendering path and point conversions. The
 * fixture replaces the screen-size hooks with a function that reads two file-level integers, so a
 * test resizes the screen by assigning them. Cameras come from the fixture's factory, which
 * records their game objects for destruction after the test. Much of the checking turns on
 * implicit values, which follow the settings or the transform, against explicit ones, which stay
 * until they are reset or restored. Tests that touch wider state, such as the current camera, the
 * device caps or the graphics settings, put it back at the end of their body.
 */
#include "Runtime/Camera/Camera.h"

#include "Runtime/Camera/CameraRenderManager.h"
#include "Runtime/Camera/CameraMath.h"
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/Materials/GraphicsSettings.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Textures/RenderTexture.h"
#include "Runtime/Textures/RenderingCameraRecord.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// The screen the cameras render to, in place of the platform layer's.
int s_MatricesScreenWidth = 640;
int s_MatricesScreenHeight = 960;

// Reads the two integers on each call, so an assignment in the middle of a test shows at the next
// query. Returning true reports the size as known, even when it is 0 by 0.
bool MatricesTestScreenSize(int& width, int& height)
{
    width = s_MatricesScreenWidth;
    height = s_MatricesScreenHeight;
    return true;
}

// Compares each axis on its own, so the tolerance bounds each component's error and not the
// distance between the points.
void ExpectVectorNear(const Vector3f& actual, const Vector3f& expected, float tolerance, const char* what = "")
{
    EXPECT_NEAR(actual.x, expected.x, tolerance) << what;
    EXPECT_NEAR(actual.y, expected.y, tolerance) << what;
    EXPECT_NEAR(actual.z, expected.z, tolerance) << what;
}

// Owns the game objects a test makes and the swap of the screen hooks. Both are undone in
// TearDown, which googletest also runs after a failed ASSERT has left the test body early.
class CameraMatricesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Taken before the swap below; afterwards the getter would give the test's own hooks and
        // TearDown could not put the earlier ones back.
        m_SavedScreenSize = &GetRenderTextureScreenHooks();
        // Static, because the pointer passed on the next line is used long after SetUp has
        // returned.
        static const RenderTextureScreenHooks kTestScreen = {&MatricesTestScreenSize};
        SetRenderTextureScreenHooks(&kTestScreen);
        // The integers outlive each fixture object and some tests change them, so every test
        // starts again from 640 by 960.
        s_MatricesScreenWidth = 640;
        s_MatricesScreenHeight = 960;
    }
    void TearDown() override
    {
        // The cameras go while the test's screen is still installed; the earlier hooks come back
        // only when none of them is left.
        for (GameObject* go : m_Made)
            DestroyObjectImmediate(go);
        SetRenderTextureScreenHooks(m_SavedScreenSize);
    }

    // Builds a camera on a new game object at the given pose. The reference stays good until
    // TearDown destroys the object, so a test must not destroy it or keep it beyond its body.
    Camera& Make(const Vector3f& position = Vector3f::zero, const Quaternionf& rotation = Quaternionf::identity)
    {
        GameObject* go = CreateGameObject("Camera", {"Transform", "Camera"});
        // Recorded before anything else is done with the object, so TearDown finds it whatever
        // happens later in the test.
        m_Made.push_back(go);
        Transform& transform = *go->QueryComponent<Transform>();
        transform.SetPositionAndRotation(position, rotation);
        Camera& camera = *go->QueryComponent<Camera>();
        // Leaves the aspect implicit and computed from the test's screen, 640 / 960 = 0.6667
        // unless a test has changed the size.
        camera.ResetAspect();
        return camera;
    }
    static Transform& TransformOf(Camera& camera) { return *camera.GetGameObject().QueryComponent<Transform>(); }

    const RenderTextureScreenHooks* m_SavedScreenSize = nullptr;
    std::vector<GameObject*> m_Made;
};

TEST_F(CameraMatricesTest, PixelRectAndImplicitAspectFollowTheViewportAndTheScreen)
{
    Camera& camera = Make();
    EXPECT_EQ(camera.GetPixelRect(), Rectf(0, 0, 640, 960));
    EXPECT_NEAR(camera.GetAspect(), 0.6667f, 1e-4f);

    // The viewport reaches beyond the right edge: from 0.5 with width 1 it would end at 1.5. The
    // pixel rect is cut at the screen, which leaves 320 of the 640 columns.
    camera.SetNormalizedViewportRect(Rectf(0.5f, 0, 1, 1));
    EXPECT_EQ(camera.GetPixelRect(), Rectf(320, 0, 320, 960));
    EXPECT_NEAR(camera.GetAspect(), 320.0f / 960.0f, 1e-6f) << "an implicit aspect follows the viewport";

    // A screen-size change reaches implicit aspects only.
    Camera& fixed = Make();
    fixed.SetAspect(2.0f);
    s_MatricesScreenWidth = 960;
    s_MatricesScreenHeight = 640;
    // Assigning the screen integers notifies nobody, so the cameras have to be told. This call
    // recomputes an implicit aspect and leaves an explicit one alone.
    camera.ResetAspectIfImplicit();
    fixed.ResetAspectIfImplicit();
    // The right half of the 960 wide screen is 480 pixels, over a height of 640.
    EXPECT_NEAR(camera.GetAspect(), 480.0f / 640.0f, 1e-6f);
    EXPECT_EQ(fixed.GetAspect(), 2.0f);
    fixed.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    EXPECT_EQ(fixed.GetAspect(), 2.0f) << "an explicit aspect ignores the viewport";
    // Going back to implicit picks up the viewport set while the aspect was fixed: half of 960
    // over 640 is 0.75.
    fixed.ResetAspect();
    EXPECT_NEAR(fixed.GetAspect(), 0.75f, 1e-6f);
    EXPECT_TRUE(fixed.IsAspectImplicit());

    // A target texture's size comes before the screen's.
    RenderTexture* target = Object::Produce<RenderTexture>(0, kMemBaseObject);
    target->SetWidth(128);
    target->SetHeight(64);
    Camera& offScreen = Make();
    offScreen.SetTargetTexture(target);
    // Half of the 128 wide target is 64, which makes the rect square and the aspect 1.
    offScreen.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 1));
    EXPECT_EQ(offScreen.GetPixelRect(), Rectf(0, 0, 64, 64));
    EXPECT_EQ(offScreen.GetAspect(), 1.0f);
    // Detached before the texture is destroyed, so the camera is not left pointing at a dead
    // object.
    offScreen.SetTargetTexture(nullptr);
    DestroyObjectImmediate(target);

    // Rounded for the conversions, edges kept adjacent.
    camera.SetNormalizedViewportRect(Rectf(0.25f, 0.1f, 0.5f, 0.5f));
    // On the 960 by 640 screen the rect starts at 0.25 * 960 = 240 and 0.1 * 640 = 64, and
    // measures 0.5 * 960 = 480 by 0.5 * 640 = 320.
    const RectInt rounded = camera.GetRoundedPixelRect();
    EXPECT_EQ(rounded, (RectInt{240, 64, 480, 320}));
}

// What render textures, grab passes and the temporary pool read of a camera is the record the
// manager fills as it makes the camera current; the camera keeps it up to date while current.
TEST_F(CameraMatricesTest, TheCurrentCamerasRecordHoldsItsTargetSizeAndRectanglesAndFollowsThem)
{
    CameraRenderManager* manager = GetCameraRenderManager();
    ASSERT_NE(nullptr, manager);
    Camera& camera = Make();
    camera.SetNormalizedViewportRect(Rectf(0.25f, 0, 0.5f, 1));
    camera.SetAllowHDR(false);
    EXPECT_EQ(nullptr, GetRenderingCameraRecord()) << "no camera is current";
    manager->SetCurrentCamera(&camera);
    // The pointer is fetched once and read again after the camera changes below, so those checks
    // also need the record to be updated in place.
    const RenderingCameraRecord* record = GetRenderingCameraRecord();
    ASSERT_NE(nullptr, record);
    EXPECT_EQ(&camera, record->camera);
    EXPECT_EQ(640, record->targetWidth);
    EXPECT_EQ(960, record->targetHeight);
    EXPECT_EQ(Rectf(160, 0, 320, 960), record->pixelRect);
    // Both eye entries hold the normalized viewport, while pixelRect holds the same area in
    // pixels: 0.25 * 640 = 160 and 0.5 * 640 = 320.
    EXPECT_EQ(Rectf(0.25f, 0, 0.5f, 1), record->eyeViewportRects[0]);
    EXPECT_EQ(Rectf(0.25f, 0, 0.5f, 1), record->eyeViewportRects[1]);
    EXPECT_FALSE(record->rendering) << "a camera outside its render is not rendering";
    EXPECT_FALSE(record->hasTargetTexture);
    EXPECT_EQ(7, record->colorFormat) << "the default format";

    // Changed while current: the record follows at once.
    RenderTexture* target = Object::Produce<RenderTexture>(0, kMemBaseObject);
    target->SetWidth(128);
    target->SetHeight(64);
    camera.SetTargetTexture(target);
    camera.SetAllowHDR(true);
    EXPECT_EQ(128, record->targetWidth);
    EXPECT_EQ(64, record->targetHeight);
    EXPECT_TRUE(record->hasTargetTexture);
    EXPECT_EQ(128, record->targetTextureWidth);
    EXPECT_EQ(64, record->targetTextureHeight);
    // The viewport is unchanged but now measured on the 128 by 64 target: x is 0.25 * 128 = 32 and
    // the width 0.5 * 128 = 64.
    EXPECT_EQ(Rectf(32, 0, 64, 64), record->pixelRect);
    EXPECT_EQ(target, record->builtinTargets[2]) << "its current target";
    EXPECT_EQ(9, record->colorFormat) << "the default HDR format";
    camera.SetNormalizedViewportRect(Rectf(0, 0, 0.5f, 0.5f));
    EXPECT_EQ(Rectf(0, 0, 64, 32), record->pixelRect);
    camera.SetTargetTexture(nullptr);
    DestroyObjectImmediate(target);
    // Clearing the target must also clear the record's pointer, or readers of the record would
    // keep the destroyed texture.
    EXPECT_EQ(nullptr, record->builtinTargets[2]);

    // No screen size known: no target size either.
    const RenderTextureScreenHooks* screen = &GetRenderTextureScreenHooks();
    SetRenderTextureScreenHooks(nullptr);
    // Making the same camera current again fills the record anew, this time without a screen to
    // ask. The size becomes 0 and does not keep the earlier 640.
    manager->SetCurrentCamera(&camera);
    ASSERT_NE(nullptr, GetRenderingCameraRecord());
    EXPECT_EQ(0, GetRenderingCameraRecord()->targetWidth);
    SetRenderTextureScreenHooks(screen);

    manager->SetCurrentCamera(nullptr);
    EXPECT_EQ(nullptr, GetRenderingCameraRecord());
    // Another camera changing is not recorded.
    Camera& other = Make();
    manager->SetCurrentCamera(&other);
    // This camera was current before but is not now, so its setter must leave the record with the
    // other camera.
    camera.SetAllowHDR(false);
    EXPECT_EQ(&other, GetRenderingCameraRecord()->camera);
    // Leaves no current camera, because TearDown is about to destroy both of them.
    manager->SetCurrentCamera(nullptr);
}

TEST_F(CameraMatricesTest, AZeroHeightViewportCannotRenderAndResetsTheAspectToOne)
{
    Camera& camera = Make();
    EXPECT_TRUE(camera.IsValidToRender());
    camera.SetNormalizedViewportRect(Rectf(0, 0, 1, 0));
    EXPECT_FALSE(camera.IsValidToRender());
    // A height of 0 would make width / height a division by zero, so the reset settles on 1.
    camera.ResetAspect();
    EXPECT_EQ(camera.GetAspect(), 1.0f);

    // The validity reads the camera's own settings.
    Camera& other = Make();
    // The near plane has not been touched and lies at 0.3 too, so the view has no depth.
    other.SetFarClipPlane(0.3f);
    EXPECT_FALSE(other.IsValidToRender()) << "far at near";
    other.SetFarClipPlane(100.0f);
    other.SetFieldOfView(0.0f);
    EXPECT_FALSE(other.IsValidToRender()) << "no field of view";
    // The field of view is still 0 here; only the change of mode makes the camera valid again.
    other.SetOrthographic(true);
    EXPECT_TRUE(other.IsValidToRender()) << "an orthographic camera needs a size, not a field of view";
}

TEST_F(CameraMatricesTest, AnImplicitWorldToCameraFollowsTheTransformWithoutScale)
{
    Camera& camera = Make(Vector3f(1, 2, 3), QuaternionFromEuler(Vector3f(0.0f, 0.5f, 0.0f)));
    Transform& transform = TransformOf(camera);
    transform.SetLocalScale(Vector3f(3, 3, 3));
    // Five units in front of the camera lies at camera z = -5: the camera looks down -z, and
    // the Transform's scale does not stretch the view.
    const Vector3f forward = Normalize(transform.TransformDirection(Vector3f(0, 0, 1)));
    // A view that took in the scale of 3 would give a depth of -5 / 3 instead of -5.
    ExpectVectorNear(camera.GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(1, 2, 3) + forward * 5.0f),
                     Vector3f(0, 0, -5), 1e-4f);
    // The camera's own origin maps back to its world position, which checks the inverse matrix
    // separately.
    ExpectVectorNear(camera.GetCameraToWorldMatrix().MultiplyPoint3(Vector3f(0, 0, 0)), Vector3f(1, 2, 3), 1e-5f);

    transform.SetPosition(Vector3f(4, 0, 0));
    ExpectVectorNear(camera.GetWorldToCameraMatrix().MultiplyPoint3(Vector3f(4, 0, 0)), Vector3f::zero, 1e-5f,
                     "moved with the transform");

    Matrix4x4f custom;
    custom.MakeTranslation(Vector3f(0, 0, -10));
    camera.SetWorldToCameraMatrix(custom);
    // Moved after the matrix was set, since an implicit view would pick this up at the next read.
    // The zero tolerance below demands the custom matrix unchanged.
    transform.SetPosition(Vector3f(-7, 0, 0));
    EXPECT_FALSE(camera.IsWorldToCameraImplicit());
    EXPECT_TRUE(CompareApproximately(camera.GetWorldToCameraMatrix(), custom, 0.0f)) << "explicit: kept";
}

TEST_F(CameraMatricesTest, ProjectionsRebuildWhileImplicitAndEachClearsOnlyItsOwnDirtyFlag)
{
    Camera& camera = Make();
    // Reading the projection rebuilds it if needed and clears its dirty flag, so the test goes on
    // from a clean state.
    const Matrix4x4f first = camera.GetProjectionMatrix();
    EXPECT_FALSE(camera.IsProjectionDirty());

    camera.SetFieldOfView(90.0f);
    EXPECT_TRUE(camera.IsProjectionDirty());
    // One setter marks two cached matrices: the projection itself and the non-oblique one that the
    // skybox projection is made from. Each is cleared by its own getter.
    EXPECT_TRUE(camera.IsNonObliqueProjectionDirty());
    camera.GetSkyboxProjectionMatrix(0.1f);
    EXPECT_TRUE(camera.IsProjectionDirty()) << "the skybox projection rebuilds only its own";
    EXPECT_FALSE(camera.IsNonObliqueProjectionDirty());
    const Matrix4x4f wide = camera.GetProjectionMatrix();
    EXPECT_FALSE(camera.IsProjectionDirty());
    EXPECT_NEAR(wide.Get(1, 1), 1.0f, 1e-5f) << "cot(45 degrees)";
    // The vertical scale is the cotangent of half the field of view, so a larger value means a
    // narrower view; the default is narrower than 90 degrees.
    EXPECT_GT(first.Get(1, 1), wide.Get(1, 1));

    // Each setter the projection depends on marks it dirty.
    struct Setter
    {
        const char* name;
        void (*apply)(Camera&);
    };
    // The steps build on each other and their order matters. The field of view is changed while
    // the camera is still in perspective, and the orthographic size only after the switch, since
    // each shapes the matrix in its own mode alone.
    const Setter setters[] = {
        {"near", [](Camera& c) { c.SetNearClipPlane(0.5f); }},
        {"far", [](Camera& c) { c.SetFarClipPlane(50.0f); }},
        {"field of view", [](Camera& c) { c.SetFieldOfView(30.0f); }},
        {"aspect", [](Camera& c) { c.SetAspect(1.25f); }},
        {"orthographic", [](Camera& c) { c.SetOrthographic(true); }},
        {"orthographic size", [](Camera& c) { c.SetOrthographicSize(3.0f); }},
    };
    for (const Setter& setter : setters)
    {
        // This read also clears the flag left by the previous step, so a dirty flag afterwards can
        // only come from this setter.
        const Matrix4x4f before = camera.GetProjectionMatrix();
        setter.apply(camera);
        EXPECT_TRUE(camera.IsProjectionDirty()) << setter.name;
        EXPECT_FALSE(CompareApproximately(camera.GetProjectionMatrix(), before, 1e-6f)) << setter.name;
    }
    // The camera is orthographic by now, with a size of 3. Neither is an argument, so the two
    // agree only if the calculation takes the mode and size from the camera.
    EXPECT_TRUE(CompareApproximately(camera.GetProjectionMatrix(),
                                     camera.CalculateProjectionMatrix(camera.GetNear(), camera.GetFar(),
                                                                      camera.GetFieldOfView(), camera.GetAspect()),
                                     1e-6f));
}

TEST_F(CameraMatricesTest, ACustomProjectionStaysAndGivesItsOwnNearAndFar)
{
    Camera& camera = Make();
    Matrix4x4f custom;
    custom.MakePerspective(40.0f, 1.5f, 2.0f, 200.0f);
    camera.SetProjectionMatrix(custom);
    // Would change an implicit projection; the custom one must come back bit for bit.
    camera.SetFieldOfView(10.0f);
    EXPECT_FALSE(camera.IsProjectionImplicit());
    EXPECT_TRUE(CompareApproximately(camera.GetProjectionMatrix(), custom, 0.0f));
    // Near and far are recovered from the matrix, not from the clip plane settings. The far plane
    // has the looser tolerance because its term is nearly lost in rounding: (200 + 2) / (200 - 2)
    // = 1.0202 differs little from 1.
    EXPECT_NEAR(camera.GetProjectionNear(), 2.0f, 1e-3f);
    EXPECT_NEAR(camera.GetProjectionFar(), 200.0f, 0.5f);
    // Not oblique: it is the skybox's projection too, its depth range moved.
    const Matrix4x4f sky = camera.GetSkyboxProjectionMatrix(2.0f);
    EXPECT_NEAR(sky.Get(1, 1), custom.Get(1, 1), 1e-5f);
}

// An oblique near plane (a mirror's) leaves the skybox on the settings' projection, rules out
// deferred rendering, and keeps the clip planes as the near and far distances.
TEST_F(CameraMatricesTest, AnObliqueProjectionIsNotTheSkyboxsAndForcesForward)
{
    // A reference to the shared caps, so the assignments below reach every reader; the copy on the
    // next line is what the last line of the test writes back.
    GraphicsCaps& caps = GetGraphicsCaps();
    const GraphicsCaps savedCaps = caps;
    caps.supportsDeferredLighting = true;
    caps.supportsDeferredShading = true;

    Camera& camera = Make();
    camera.SetRenderingPath(3);
    EXPECT_EQ(camera.ResolveRenderingPath(), 3);
    // Taken while the projection is still implicit, as the reference for the skybox check once the
    // oblique matrix is set.
    const Matrix4x4f skyBefore = camera.GetSkyboxProjectionMatrix(0.3f);

    const Matrix4x4f oblique = camera.CalculateObliqueMatrix(Vector4f(0.0f, 1.0f, -0.5f, -2.0f));
    ASSERT_TRUE(IsObliqueProjection(oblique));
    camera.SetProjectionMatrix(oblique);
    // The requested path is still 3; only the resolved one drops to forward, 1.
    EXPECT_EQ(camera.ResolveRenderingPath(), 1);
    camera.SetRenderingPath(2);
    EXPECT_EQ(camera.ResolveRenderingPath(), 1);
    EXPECT_TRUE(CompareApproximately(camera.GetSkyboxProjectionMatrix(0.3f), skyBefore, 1e-6f));
    EXPECT_FLOAT_EQ(camera.GetProjectionNear(), camera.GetNear());
    EXPECT_FLOAT_EQ(camera.GetProjectionFar(), camera.GetFar());

    // -1 takes the path of the device's tier from the project's graphics settings, forward
    // without them.
    camera.SetRenderingPath(-1);
    EXPECT_EQ(camera.ResolveRenderingPath(), 1);
    // The table's entry is kept and put back before the temporary settings are destroyed, so the
    // table does not refer to a dead manager.
    GameManager* savedSettings = GetManagerFromTableUnchecked(ManagerContext::kGraphicsSettings);
    GraphicsSettings* settings = Object::Produce<GraphicsSettings>();
    SetManagerInTable(ManagerContext::kGraphicsSettings, settings);
    settings->GetTierSettings(caps.shaderHardwareTier).renderingPath = 0;
    // The projection is still oblique, yet path 0 passes through: the fallback replaces only the
    // deferred paths.
    EXPECT_EQ(camera.ResolveRenderingPath(), 0);
    settings->GetTierSettings(caps.shaderHardwareTier).renderingPath = 3;
    EXPECT_EQ(camera.ResolveRenderingPath(), 1) << "the tier's deferred path, under an oblique projection";
    // A camera with an ordinary projection gets the tier's 3, which shows that the 1 above came
    // from the oblique matrix and not from the settings.
    Camera& plain = Make();
    plain.SetRenderingPath(-1);
    EXPECT_EQ(plain.ResolveRenderingPath(), 3);
    SetManagerInTable(ManagerContext::kGraphicsSettings, savedSettings);
    DestroyObjectImmediate(settings);

    // Deferred paths also fall back on an orthographic camera or a device without them.
    Camera& other = Make();
    other.SetRenderingPath(2);
    other.SetOrthographic(true);
    EXPECT_EQ(other.ResolveRenderingPath(), 1);
    other.SetOrthographic(false);
    // Perspective was restored first, so the missing capability is the only reason left for path 2
    // to fall back.
    caps.supportsDeferredLighting = false;
    EXPECT_EQ(other.ResolveRenderingPath(), 1);
    other.SetRenderingPath(0);
    EXPECT_EQ(other.ResolveRenderingPath(), 0);
    caps = savedCaps;
}

TEST_F(CameraMatricesTest, WorldToClipAndTheImplicitCullingMatrixAreProjectionTimesView)
{
    Camera& camera = Make(Vector3f(0, 1, -10), QuaternionFromEuler(Vector3f(0.2f, 0.0f, 0.0f)));
    // The view stands on the right because it is applied to a point first, then the projection.
    const Matrix4x4f expected = camera.GetProjectionMatrix() * camera.GetWorldToCameraMatrix();
    EXPECT_TRUE(CompareApproximately(camera.GetWorldToClipMatrix(), expected, 1e-6f));
    EXPECT_TRUE(CompareApproximately(camera.GetCullingMatrix(), expected, 1e-6f));
    // No setter of the camera is called here; the culling matrix has to notice the move through
    // the implicit view.
    TransformOf(camera).SetPosition(Vector3f(5, 5, 5));
    EXPECT_FALSE(CompareApproximately(camera.GetCullingMatrix(), expected, 1e-6f)) << "recomputed on every read";
}

TEST_F(CameraMatricesTest, SavedMatricesComeBackWithTheirImplicitFlags)
{
    Camera& camera = Make();
    const Camera::SavedMatrices saved = camera.SaveMatrices();
    const Matrix4x4f projection = camera.GetProjectionMatrix();
    Matrix4x4f custom;
    custom.MakeOrtho(-1, 1, -1, 1, 0, 10);
    camera.SetProjectionMatrix(custom);
    // Both matrices are now explicit, so the restore has two flags to bring back as well as the
    // values.
    camera.SetWorldToCameraMatrix(Matrix4x4f::identity);
    camera.RestoreMatrices(saved);
    EXPECT_TRUE(camera.IsProjectionImplicit());
    EXPECT_TRUE(camera.IsWorldToCameraImplicit());
    // The projection comes back marked for a rebuild. The settings have not changed since the
    // save, so the next read gives the earlier matrix and not the orthographic one set in between.
    EXPECT_TRUE(camera.IsProjectionDirty());
    EXPECT_TRUE(CompareApproximately(camera.GetProjectionMatrix(), projection, 1e-6f));
}

TEST_F(CameraMatricesTest, ScreenViewportAndWorldPointsRoundTripThroughTheCamera)
{
    Camera& perspective = Make(Vector3f(1, 2, 3), QuaternionFromEuler(Vector3f(0.3f, -1.1f, 0.2f)));
    Camera& orthographic = Make(Vector3f(-4, 1, 9), QuaternionFromEuler(Vector3f(-0.2f, 0.4f, 0.0f)));
    orthographic.SetOrthographic(true);
    // An orthographic view may start behind the camera, and the conversions must cope with a
    // negative near distance.
    orthographic.SetNearClipPlane(-5.0f);
    for (Camera* camera : {&perspective, &orthographic})
    {
        // Off the origin and not full size, so a missing offset or scale shows. On the 640 by 960
        // screen the rect is 64, 192, 448, 480, and the viewport point (0.5, 0.5) is the pixel
        // (288, 432).
        camera->SetNormalizedViewportRect(Rectf(0.1f, 0.2f, 0.7f, 0.5f));
        const Rectf rect = camera->GetPixelRect();
        const Vector3f viewports[] = {Vector3f(0.5f, 0.5f, 3.0f), Vector3f(0.0f, 0.0f, 10.0f),
                                      Vector3f(1.0f, 0.25f, 100.0f)};
        for (const Vector3f& viewport : viewports)
        {
            const Vector3f world = camera->ViewportToWorldPoint(viewport);
            ExpectVectorNear(camera->WorldToViewportPoint(world), viewport, 1e-3f, "viewport -> world -> viewport");
            // Only x and y are scaled to pixels; z is the distance from the camera in both spaces
            // and is carried over.
            const Vector3f screen(rect.x + viewport.x * rect.width, rect.y + viewport.y * rect.height, viewport.z);
            ExpectVectorNear(camera->ScreenToViewportPoint(screen), viewport, 1e-5f);
            ExpectVectorNear(camera->ScreenToWorldPoint(screen), world, 1e-3f);
            // Starts as false, so the check below passes only if the call itself reports success.
            bool projected = false;
            ExpectVectorNear(camera->WorldToScreenPoint(world, &projected), screen, 5e-2f);
            EXPECT_TRUE(projected);
        }
    }
}

TEST_F(CameraMatricesTest, ScreenRaysStartAtTheNearPlaneAndRunThroughThePixel)
{
    Camera& camera = Make(Vector3f(0, 1, -10), QuaternionFromEuler(Vector3f(0.0f, 0.5f, 0.0f)));
    const Transform& transform = TransformOf(camera);
    const Vector3f forward = transform.TransformDirection(Vector3f(0, 0, 1));

    // The middle of the 640 by 960 screen. Its z is a distance along the view, so near gives a
    // point on the near plane.
    Vector3f centre = camera.ScreenToWorldPoint(Vector3f(320, 480, camera.GetNear()));
    ExpectVectorNear(centre, transform.GetWorldPosition() + forward * camera.GetNear(), 1e-4f,
                     "the screen centre at the near distance is straight ahead");

    const Ray ray = camera.ScreenPointToRay(Vector2f(100, 700));
    ExpectVectorNear(ray.origin, camera.ScreenToWorldPoint(Vector3f(100, 700, camera.GetNear())), 1e-4f);
    EXPECT_NEAR(Magnitude(ray.direction), 1.0f, 1e-5f);
    // Any point along the ray must project back to the pixel it was cast from; 20 units is one
    // sample, well off the origin.
    const Vector3f along = ray.GetPoint(20.0f);
    const Vector3f back = camera.WorldToScreenPoint(along);
    EXPECT_NEAR(back.x, 100.0f, 0.05f);
    EXPECT_NEAR(back.y, 700.0f, 0.05f);

    camera.SetOrthographic(true);
    // The same off-centre pixel as before: in perspective its ray leans away from the view
    // direction, here it must not.
    const Ray parallel = camera.ScreenPointToRay(Vector2f(100, 700));
    ExpectVectorNear(parallel.direction, forward, 1e-5f, "orthographic rays run along the view");
}

// The depth of a viewport point reaches the inverse projection as 2 (z - near) / far - 1; what
// scripts have measured with it must not move.
TEST_F(CameraMatricesTest, ViewportToCameraPointKeepsItsDepthMapping)
{
    Camera& camera = Make();
    camera.SetAspect(1.0f);
    camera.SetFieldOfView(90.0f);
    camera.SetNearClipPlane(1.0f);
    camera.SetFarClipPlane(10.0f);
    // With an aspect of 1 and 90 degrees, half the view's width and height equal the distance.
    // Viewport x = 1 is the edge, 2 * 1 - 1 = 1, and y = 0.75 lies halfway up, 2 * 0.75 - 1 = 0.5.
    const Vector3f p = camera.ViewportToCameraPoint(Vector3f(1.0f, 0.75f, 5.5f));
    // Clip depth 2 * 4.5 / 10 - 1 = -0.1 lies at distance 20 / 9 / (11 / 9 + 0.1) = 1.6807.
    EXPECT_NEAR(p.x, 1.6807f, 1e-3f);
    EXPECT_NEAR(p.y, 0.5f * 1.6807f, 1e-3f);
    // The given depth is returned as it is, although x and y belong to the distance 1.6807.
    EXPECT_EQ(p.z, 5.5f);
}

TEST_F(CameraMatricesTest, FrustumCornersAndFarPlaneWidthMatchTheView)
{
    Camera& camera = Make();
    camera.SetAspect(2.0f);
    camera.SetFieldOfView(90.0f);
    Vector3f corners[4];
    camera.CalculateFrustumCorners(Rectf(0, 0, 1, 1), 10.0f, 2, corners);
    // At distance 10 and 90 degrees the half height is 10 and, with the aspect of 2, the half
    // width 20. The corners have a positive z, unlike points in the view matrix's space, which
    // looks down -z.
    ExpectVectorNear(corners[0], Vector3f(-20, -10, 10), 1e-3f);
    ExpectVectorNear(corners[2], Vector3f(20, 10, 10), 1e-3f);
    // The pixel rect is 640 wide at any aspect: the far plane's width is the view's, 2 * far.
    EXPECT_NEAR(camera.GetFarPlaneWorldWidth(), 2.0f * 2.0f * camera.GetFar(), 1.0f);
}

// A camera whose view cannot be inverted gives (0, 0, 0) and one error for each call; a ray on a
// camera without a rect gives the fallback quietly.
TEST_F(CameraMatricesTest, DegenerateCamerasLogOnceAndAnswerZero)
{
    Camera& camera = Make(Vector3f(1, 2, 3));
    // With far equal to near the projection has no depth range and cannot be inverted.
    camera.SetFarClipPlane(camera.GetNear());
    {
        // Each block has a capture of its own, so the errors of one call are not counted for the
        // next.
        ConsoleCapture console;
        EXPECT_EQ(camera.ScreenToWorldPoint(Vector3f(10, 20, 5)), Vector3f::zero);
        EXPECT_EQ(console.Count("Screen position out of view frustum (screen pos 10.000000, 20.000000, 5.000000) "
                                "(Camera rect 0 0 640 960)"),
                  1);
        // The shorter text matches any form of the message, so this rules out a second error with
        // other numbers.
        EXPECT_EQ(console.Count("Screen position out of view frustum"), 1);
    }
    {
        ConsoleCapture console;
        const Ray ray = camera.ScreenPointToRay(Vector2f(10, 20));
        // The fallback ray starts at the camera's position and, as the camera is not rotated,
        // points along +z.
        EXPECT_EQ(ray.origin, Vector3f(1, 2, 3));
        EXPECT_EQ(ray.direction, Vector3f(0, 0, 1));
        EXPECT_EQ(console.Count("Screen position out of view frustum (screen pos 10.000000, 20.000000) "
                                "(Camera rect 0 0 640 960)"),
                  1);
        EXPECT_EQ(console.Count("Screen position out of view frustum"), 1);
    }
    {
        s_MatricesScreenWidth = 0;
        s_MatricesScreenHeight = 0;
        // Gives the camera a depth range again, so the empty rect is the only thing wrong with it.
        camera.SetFarClipPlane(1000.0f);
        ConsoleCapture console;
        const Ray ray = camera.ScreenPointToRay(Vector2f(10, 20));
        EXPECT_EQ(ray.direction, Vector3f(0, 0, 1));
        EXPECT_EQ(console.Count("Screen position out of view frustum"), 0) << "no rect, nothing to report";
    }
}
} // namespace
