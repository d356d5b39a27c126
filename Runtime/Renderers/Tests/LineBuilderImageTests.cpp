// Lines built by the line geometry builder drawn as triangle strips on the OpenGL ES and Metal
// devices, directly and through the render thread, against the OpenGL ES drawing: a zigzag with rounded corners and
// caps in a red to blue gradient, a right angle with a mitred join, and a line widening and narrowing along its width
// curve.

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Keyframe.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Runtime/Renderers/LineBuilder.h"
#include "Runtime/Renderers/LineParameters.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
class LineBuilderImageTest : public GfxDeviceModesTest
{
protected:
    void SetUp() override { m_Parameters = VIREL_NEW(LineParameters, kMemRenderer)(kMemRenderer); }
    void TearDown() override
    {
        m_Parameters->Release();
        GfxDeviceModesTest::TearDown();
    }

    // Builds the line in clip space (alignment 1, identity matrices) and draws it as one strip.
    void DrawLine(const std::vector<Vector3f>& points)
    {
        m_Parameters->alignment = 1;
        const size_t count = GetLineVertexCount(*m_Parameters, int32_t(points.size()));
        std::vector<uint8_t> vertices(count * kLineVertexStride);
        uint8_t* cursor = vertices.data();
        BuildLineGeometry(cursor, *m_Parameters, Matrix4x4f::identity, Matrix4x4f::identity, points.data(),
                          int32_t(points.size()));
        GfxBufferDesc desc = {};
        desc.size = uint32_t(vertices.size());
        desc.target = kGfxBufferTargetVertex;
        desc.stride = kLineVertexStride;
        GfxBuffer* buffer = Gfx().CreateBuffer(desc, vertices.data(), 0);
        ASSERT_NE(nullptr, buffer);
        // Position and colour lead the vertex as in the device tests' own vertices.
        const GfxVertexStream stream = {buffer, kLineVertexStride};
        GfxDrawRange range = {};
        range.topology = kPrimitiveTriangleStrip;
        range.vertexCount = uint32_t(count);
        Gfx().DrawBuffers(nullptr, &stream, 1, &range, 1, Declaration(), 0x5u);
        // Deleted with the device.
        m_Buffers.push_back(buffer);
    }

    void SetColors(const ColorRGBA& from, const ColorRGBA& to)
    {
        const GradientColorKey keys[] = {{from, 0.0f}, {to, 1.0f}};
        m_Parameters->colorGradient.SetColorKeys(keys, 2);
    }

    LineParameters* m_Parameters = nullptr;
};

VIREL_GFX_DEVICE_MODES(LineBuilderImageTest);

TEST_P(LineBuilderImageTest, CornersCapsJoinsAndWidthsDrawAsBuilt)
{
    Create();
    ASSERT_FALSE(HasFatalFailure());
    const GfxTestProgram program = ColorProgram();
    ASSERT_FALSE(HasFailure());
    BeginClearedFrame();
    Bind(program);

    m_Parameters->widthMultiplier = 0.24f;
    m_Parameters->numCornerVertices = 4;
    m_Parameters->numCapVertices = 3;
    SetColors(ColorRGBA(1, 0, 0, 1), ColorRGBA(0, 0, 1, 1));
    DrawLine({Vector3f(-0.7f, 0.3f, 0), Vector3f(-0.2f, 0.75f, 0), Vector3f(0.3f, 0.3f, 0)});

    m_Parameters->widthMultiplier = 0.18f;
    m_Parameters->numCornerVertices = 0;
    m_Parameters->numCapVertices = 0;
    SetColors(ColorRGBA(0, 1, 0, 1), ColorRGBA(1, 1, 0, 1));
    DrawLine({Vector3f(-0.8f, -0.05f, 0), Vector3f(0.55f, -0.05f, 0), Vector3f(0.55f, -0.45f, 0)});

    // The width is sampled at the points: seven of them show the curve.
    const Keyframe widths[] = {Keyframe(0.0f, 0.1f), Keyframe(0.5f, 1.0f), Keyframe(1.0f, 0.1f)};
    m_Parameters->widthCurve.Assign(widths, widths + 3);
    m_Parameters->widthMultiplier = 0.3f;
    SetColors(ColorRGBA(1, 1, 1, 1), ColorRGBA(0, 1, 1, 1));
    std::vector<Vector3f> widening;
    for (int i = 0; i < 7; ++i)
        widening.push_back(Vector3f(-0.8f + 0.2f * float(i), -0.72f, 0));
    DrawLine(widening);

    Sync();
    Gfx().EndFrame();
    EXPECT_TRUE(MatchesReferenceImage(ReadBack(), "Runtime/Renderers/Tests/fixtures/line-geometry.png",
                                      ImageTolerance(),
                                      IsMetal() ? ReferenceAcceptance::kCompareOnly : ReferenceAcceptance::kAccept));
}
} // namespace
