// The script camera's matrices and conversions reach the native camera's: what a script reads
// through the slots is what the camera answers, and what it sets the camera keeps.
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Core/Math/Vector2.h"
#include "Runtime/Core/Math/Vector4.h"
#include "Runtime/Objects/Tests/ObjectTestSupport.h"
#include "Runtime/Textures/RenderTexture.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

namespace
{
using Bindings::ManagedMatrix4x4;
using Bindings::ManagedRay;
using Bindings::ManagedRect;
using Bindings::ManagedVector3;
using Bindings::ManagedVector4;
using bindingstest::Raised;
using bindingstest::Resolve;
using bindingstest::RunAsManaged;

typedef OzmirtObject* Ref;

bool CameraBindingsScreenSize(int& width, int& height)
{
    width = 320;
    height = 240;
    return true;
}

void ExpectSameVector(const Vector3f& expected, const ManagedVector3& actual, const char* what)
{
    EXPECT_FLOAT_EQ(expected.x, actual.x) << what;
    EXPECT_FLOAT_EQ(expected.y, actual.y) << what;
    EXPECT_FLOAT_EQ(expected.z, actual.z) << what;
}

class CameraBindingsTest : public bindingstest::BindingTest
{
protected:
    void SetUp() override
    {
        BindingTest::SetUp();
        ASSERT_NE(nullptr, ObjectTestSupport::PrepareTypeRegistry(Camera::kPersistentTypeID, &RegisterCameraClasses));
        m_SavedScreenSize = GetRenderTextureCameraHooks().getScreenSize;
        GetRenderTextureCameraHooks().getScreenSize = &CameraBindingsScreenSize;
        m_Camera = Object::Produce<Camera>(0, kMemBaseObject);
        m_Camera->ResetAspect();
    }
    void TearDown() override
    {
        if (m_Camera != nullptr)
            Object::Delete(m_Camera);
        GetRenderTextureCameraHooks().getScreenSize = m_SavedScreenSize;
        BindingTest::TearDown();
    }

    bool (*m_SavedScreenSize)(int&, int&) = nullptr;
    Camera* m_Camera = nullptr;
};

TEST_F(CameraBindingsTest, ConversionsAnswerWhatTheCameraAnswers)
{
    typedef void (*Point)(Ref, const ManagedVector3*, ManagedVector3*);
    typedef void (*RayOf)(Ref, const ManagedVector3*, ManagedRay*);
    Point toWorld = Resolve<Point>("VirelEngine.Camera::INTERNAL_CALL_ScreenToWorldPoint(VirelEngine.Camera,"
                                   "VirelEngine.Vector3&,VirelEngine.Vector3&)");
    Point toViewport = Resolve<Point>("VirelEngine.Camera::INTERNAL_CALL_ScreenToViewportPoint(VirelEngine.Camera,"
                                      "VirelEngine.Vector3&,VirelEngine.Vector3&)");
    RayOf toRay = Resolve<RayOf>(
        "VirelEngine.Camera::INTERNAL_CALL_ScreenPointToRay(VirelEngine.Camera,VirelEngine.Vector3&,VirelEngine.Ray&)");
    Ref self = Managed(m_Camera);
    ASSERT_NE(nullptr, self);

    const ManagedVector3 screen = {40, 200, 7};
    ManagedVector3 world = {};
    ManagedVector3 viewport = {};
    ManagedRay ray = {};
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                toWorld(self, &screen, &world);
                                toViewport(self, &screen, &viewport);
                                toRay(self, &screen, &ray);
                            }));
    ExpectSameVector(m_Camera->ScreenToWorldPoint(Vector3f(40, 200, 7)), world, "world point");
    ExpectSameVector(Vector3f(40.0f / 320.0f, 200.0f / 240.0f, 7), viewport, "viewport point");
    const Ray expected = m_Camera->ScreenPointToRay(Vector2f(40, 200));
    ExpectSameVector(expected.origin, ray.origin, "ray origin");
    ExpectSameVector(expected.direction, ray.direction, "ray direction");
    // Without a Transform the camera sits at the origin looking along +z.
    EXPECT_NEAR(world.z, 7.0f, 1e-4f) << "7 units down the view";
}

TEST_F(CameraBindingsTest, MatricesAndThePixelRectTravelThroughTheSlots)
{
    typedef void (*GetMatrix)(Ref, ManagedMatrix4x4*);
    typedef void (*SetMatrix)(Ref, const ManagedMatrix4x4*);
    typedef void (*GetRect)(Ref, ManagedRect*);
    typedef void (*Oblique)(Ref, const ManagedVector4*, ManagedMatrix4x4*);
    GetMatrix getView =
        Resolve<GetMatrix>("VirelEngine.Camera::INTERNAL_get_worldToCameraMatrix(VirelEngine.Matrix4x4&)");
    SetMatrix setView =
        Resolve<SetMatrix>("VirelEngine.Camera::INTERNAL_set_worldToCameraMatrix(VirelEngine.Matrix4x4&)");
    SetMatrix setProjection =
        Resolve<SetMatrix>("VirelEngine.Camera::INTERNAL_set_projectionMatrix(VirelEngine.Matrix4x4&)");
    GetRect pixelRect = Resolve<GetRect>("VirelEngine.Camera::INTERNAL_get_pixelRect(VirelEngine.Rect&)");
    Oblique oblique = Resolve<Oblique>("VirelEngine.Camera::INTERNAL_CALL_CalculateObliqueMatrix(VirelEngine.Camera,"
                                       "VirelEngine.Vector4&,VirelEngine.Matrix4x4&)");
    Ref self = Managed(m_Camera);

    Matrix4x4f view;
    view.MakeTranslation(Vector3f(1, 2, 3));
    Matrix4x4f projection;
    projection.MakeOrtho(-4, 4, -3, 3, 0.5f, 50);
    const ManagedMatrix4x4 viewIn = Bindings::ToManaged(view);
    const ManagedMatrix4x4 projectionIn = Bindings::ToManaged(projection);
    const ManagedVector4 plane = {0, 0, -1, -2};
    ManagedMatrix4x4 viewOut = {};
    ManagedMatrix4x4 obliqueOut = {};
    ManagedRect rect = {};
    EXPECT_EQ(Raised{}, RunAsManaged(
                            [&]
                            {
                                setView(self, &viewIn);
                                setProjection(self, &projectionIn);
                                getView(self, &viewOut);
                                pixelRect(self, &rect);
                                oblique(self, &plane, &obliqueOut);
                            }));
    EXPECT_FALSE(m_Camera->IsWorldToCameraImplicit());
    EXPECT_FALSE(m_Camera->IsProjectionImplicit());
    EXPECT_TRUE(CompareApproximately(Bindings::FromManaged(viewOut), view, 0.0f));
    EXPECT_TRUE(CompareApproximately(m_Camera->GetProjectionMatrix(), projection, 0.0f));
    EXPECT_TRUE(CompareApproximately(Bindings::FromManaged(obliqueOut),
                                     m_Camera->CalculateObliqueMatrix(Vector4f(0, 0, -1, -2)), 0.0f));
    EXPECT_EQ(Bindings::FromManaged(rect), Rectf(0, 0, 320, 240));
}
} // namespace
