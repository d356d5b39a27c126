// The view-projection the devices draw with, on the OpenGL ES and Metal devices, directly and
// through the render thread: whichever of view and projection is set last, shaders get the two
// combined.
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"

#include <gtest/gtest.h>

namespace
{
class DeviceMatricesImage : public GfxDeviceModesTest
{
};
VIREL_GFX_DEVICE_MODES(DeviceMatricesImage);

// A scope that saved the matrices puts back the view first and the projection after it; the two
// here cancel out, so the triangle must land where the reference image has it.
TEST_P(DeviceMatricesImage, AProjectionSetAfterTheViewDrawsWithBoth)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    const GfxTestProgram program = ColorProgram();
    ASSERT_FALSE(HasFailure());
    GfxDevice& device = Gfx();
    Matrix4x4f scale = Matrix4x4f::identity;
    scale.Get(0, 0) = scale.Get(1, 1) = scale.Get(2, 2) = 0.75f;
    BeginClearedFrame();

    Matrix4x4f view;
    view.MakeTranslation(Vector3f(0.5f, 0.25f, 0.0f));
    Matrix4x4f projection;
    projection.MakeTranslation(Vector3f(-0.5f, -0.25f, 0.0f));
    device.SetViewMatrix(view);
    device.SetWorldMatrix(scale);
    device.SetProjectionMatrix(projection);
    Bind(program);

    const uint32_t positionAndColor = (1u << kShaderChannelVertex) | (1u << kShaderChannelColor);
    device.BeginImmediate(kPrimitiveTriangles, static_cast<int>(positionAndColor));
    device.SetImmediateColor(1.0f, 0.0f, 0.0f, 1.0f);
    device.AddImmediateVertex(-1.0f, -1.0f, 0.0f);
    device.SetImmediateColor(0.0f, 0.0f, 1.0f, 1.0f);
    device.AddImmediateVertex(0.0f, 1.0f, 0.0f);
    device.SetImmediateColor(0.0f, 1.0f, 0.0f, 1.0f);
    device.AddImmediateVertex(1.0f, -1.0f, 0.0f);
    device.EndImmediate();
    Sync();
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/GfxDevice/Tests/fixtures/gles-triangle.png"));
    device.EndFrame();
}
} // namespace
