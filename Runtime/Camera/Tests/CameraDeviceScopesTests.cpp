/*
 * Checks that the device scopes put back what they found: each test sets known state on a test
 * device, changes it inside a block and compares it after the block ends. The view and projection
 * also feed the clip planes among the built-in shader parameters, so those are read back too. The
 * last test covers the rounding of a float rect into a viewport.
 */
#include "Runtime/Camera/CameraDeviceScopes.h"

#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/BuiltinShaderParams.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"

#include <gtest/gtest.h>

namespace
{
class CameraDeviceScopesTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        GetGraphicsCaps().usesMinusOneToOneDepth = true;
        SetGfxDevice(&m_Device);
        m_Device.SetProjectionMatrix(Matrix4x4f::identity);
        m_Device.SetViewMatrix(Matrix4x4f::identity);
    }

    // The lookup gives the slot of plane 0 and the other planes follow it, so i must be 0 to 5.
    // EXPECT is used because ASSERT cannot be used in a function that returns a value.
    Vector4f ClipPlane(int i)
    {
        int first = 0;
        EXPECT_TRUE(FindBuiltinVectorParam("virel_CameraWorldClipPlanes0", &first));
        return m_Device.GetBuiltinParams().vectors[first + i];
    }

    static Matrix4x4f Translation(const Vector3f& t)
    {
        Matrix4x4f m;
        m.MakeTranslation(t);
        return m;
    }

    // Declared before the device, so it is constructed first and destroyed after it.
    GfxDeviceTestScope m_Scope;
    TestDevice m_Device;
};

TEST_F(CameraDeviceScopesTest, MatrixScopesPutTheDevicesMatricesBackAndRefreshTheClipPlanes)
{
    Matrix4x4f projection;
    projection.MakeOrtho(-2, 2, -1, 1, 0.5f, 10);
    const Matrix4x4f view = Translation(Vector3f(0, 0, -3));
    const Matrix4x4f world = Translation(Vector3f(1, 2, 3));
    m_Device.SetProjectionMatrix(projection);
    m_Device.SetViewMatrix(view);
    m_Device.SetWorldMatrix(world);
    {
        DeviceMatricesScope scope;
        SetFullScreenOrthoProjection(-1.0f, 100.0f);
        m_Device.SetWorldMatrix(Matrix4x4f::identity);
        EXPECT_TRUE(CompareApproximately(m_Device.GetViewMatrix(), Matrix4x4f::identity, 0.0f));
    }
    EXPECT_TRUE(CompareApproximately(m_Device.GetProjectionMatrix(), projection, 0.0f));
    EXPECT_TRUE(CompareApproximately(m_Device.GetViewMatrix(), view, 0.0f));
    EXPECT_TRUE(CompareApproximately(m_Device.GetWorldMatrix(), world, 0.0f)) << "the world matrix comes back last";

    // The restored view-projection's planes, in world space: x from -2 to 2, the camera at z 3
    // looking down -z from 0.5 to 10 in front of it.
    const Vector4f expected[6] = {Vector4f(1, 0, 0, 2),  Vector4f(-1, 0, 0, 2),    Vector4f(0, 1, 0, 1),
                                  Vector4f(0, -1, 0, 1), Vector4f(0, 0, -1, 2.5f), Vector4f(0, 0, 1, 7)};
    // A point inside gives a positive value for each plane. Plane 4 is zero at z = 2.5, which is 3
    // - 0.5, and plane 5 at z = -7, which is 3 - 10.
    for (int i = 0; i < 6; ++i)
    {
        const Vector4f plane = ClipPlane(i);
        EXPECT_NEAR(plane.x, expected[i].x, 1e-5f) << i;
        EXPECT_NEAR(plane.y, expected[i].y, 1e-5f) << i;
        EXPECT_NEAR(plane.z, expected[i].z, 1e-5f) << i;
        EXPECT_NEAR(plane.w, expected[i].w, 1e-5f) << i;
    }

    {
        DeviceViewProjectionScope scope;
        // The rect holds a corner and a size, so x runs from 10 to 110 and y from 20 to 70.
        SetOrthoProjectionForRect(Rectf(10, 20, 100, 50), true);
        Matrix4x4f rectProjection;
        rectProjection.MakeOrtho(10, 110, 20, 70, -1, 100);
        EXPECT_TRUE(CompareApproximately(m_Device.GetProjectionMatrix(), rectProjection, 1e-6f));
        EXPECT_TRUE(CompareApproximately(m_Device.GetViewMatrix(), Matrix4x4f::identity, 0.0f));
    }
    EXPECT_TRUE(CompareApproximately(m_Device.GetProjectionMatrix(), projection, 0.0f));
    EXPECT_TRUE(CompareApproximately(m_Device.GetViewMatrix(), view, 0.0f));
}

TEST_F(CameraDeviceScopesTest, SinglePassStereoIsOffInsideTheScopeOnly)
{
    // Mode 0 shows that leaving the scope does not switch stereo on, mode 2 that the earlier mode
    // returns.
    for (int mode : {0, 2})
    {
        m_Device.SetStereoMode(mode);
        {
            SinglePassStereoSuspendScope scope;
            EXPECT_EQ(m_Device.GetStereoMode(), 0) << mode;
        }
        EXPECT_EQ(m_Device.GetStereoMode(), mode);
    }
    m_Device.SetStereoMode(0);
}

TEST_F(CameraDeviceScopesTest, ViewportsFromRectsAreRoundedWithTheirEdgesKept)
{
    // The edges are rounded, not the size: 0.4 goes to 0 and 100.6 to 101, giving width 101, while
    // 10.5 goes to 11 and 30.5 to 31, giving height 20.
    SetViewportFromRect(Rectf(0.4f, 10.5f, 100.2f, 20.0f));
    EXPECT_EQ(m_Device.GetViewport(), (RectInt{0, 11, 101, 20}));
}
} // namespace
