// The line geometry builder on small polylines in the widening space's XY plane (alignment 1,
// identity matrices unless a case says otherwise): vertex positions across the line, u by
// texture mode, colours from the gradient, widths from the curve, miters of straight lines,
// right angles and U-turns, rounded corners and caps, lit vertices, and degenerate input that
// must neither divide by zero nor write past the buffer.

#include "Runtime/Renderers/LineBuilder.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Math/Keyframe.h"
#include "Runtime/Renderers/LineParameters.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <vector>

namespace
{
struct LineVertex
{
    Vector3f position;
    Vector3f normal;
    ColorRGBA32 color;
    float u;
    float v;
    float tangent[4];
};

class LineBuilderTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Parameters = VIREL_NEW(LineParameters, kMemRenderer)(kMemRenderer);
        m_Parameters->alignment = 1;
    }
    void TearDown() override { m_Parameters->Release(); }

    // Builds into a buffer with a guard past the counted vertices, which must stay untouched.
    std::vector<LineVertex> Build(const std::vector<Vector3f>& points,
                                  const Matrix4x4f& toOutput = Matrix4x4f::identity)
    {
        const bool lit = m_Parameters->generateLightingData;
        const size_t stride = lit ? kLitLineVertexStride : kLineVertexStride;
        const size_t count = GetLineVertexCount(*m_Parameters, int32_t(points.size()));
        std::vector<uint8_t> buffer(count * stride + 64, 0xCD);
        uint8_t* cursor = buffer.data();
        BuildLineGeometry(cursor, *m_Parameters, Matrix4x4f::identity, toOutput, points.data(), int32_t(points.size()));
        EXPECT_EQ(count * stride, size_t(cursor - buffer.data()));
        for (size_t i = count * stride; i < buffer.size(); ++i)
            EXPECT_EQ(0xCD, buffer[i]) << "written past the counted vertices at byte " << i;
        std::vector<LineVertex> vertices(count);
        for (size_t i = 0; i < count; ++i)
        {
            const uint8_t* p = buffer.data() + i * stride;
            LineVertex& vertex = vertices[i];
            std::memcpy(&vertex.position, p, 12);
            if (lit)
            {
                std::memcpy(&vertex.normal, p + 12, 12);
                std::memcpy(&vertex.color, p + 24, 4);
                std::memcpy(&vertex.u, p + 28, 4);
                std::memcpy(&vertex.v, p + 32, 4);
                std::memcpy(vertex.tangent, p + 36, 16);
            }
            else
            {
                std::memcpy(&vertex.color, p + 12, 4);
                std::memcpy(&vertex.u, p + 16, 4);
                std::memcpy(&vertex.v, p + 20, 4);
            }
            EXPECT_TRUE(std::isfinite(vertex.position.x) && std::isfinite(vertex.position.y) &&
                        std::isfinite(vertex.position.z))
                << "vertex " << i;
        }
        return vertices;
    }

    // The prepared sides and miters of the points.
    struct Prepared
    {
        std::vector<Vector2f> sides;
        std::vector<Vector2f> miters;
        float totalLength;
    };
    Prepared Prepare(const std::vector<Vector3f>& points, float widthMultiplier)
    {
        LineBuildData* data = AllocateLineBuildData(int32_t(points.size()), kMemTempAlloc);
        EXPECT_NE(nullptr, data);
        data->alignment = m_Parameters->alignment;
        Prepared prepared;
        prepared.totalLength = PrepareLinePoints(*data, Matrix4x4f::identity, points.data(), widthMultiplier);
        prepared.sides.assign(data->sides, data->sides + points.size());
        if (points.size() > 2)
            prepared.miters.assign(data->miters, data->miters + points.size() - 2);
        FreeLineBuildData(data, kMemTempAlloc);
        return prepared;
    }

    LineParameters* m_Parameters = nullptr;
};

void ExpectPoint(float x, float y, const Vector3f& actual)
{
    EXPECT_NEAR(x, actual.x, 1e-5f);
    EXPECT_NEAR(y, actual.y, 1e-5f);
}

float PlanarDistance(const Vector3f& a, const Vector3f& b)
{
    return std::sqrt((a.x - b.x) * (a.x - b.x) + (a.y - b.y) * (a.y - b.y));
}

TEST_F(LineBuilderTest, TwoPointsGiveTwoPairsAcrossTheLine)
{
    const std::vector<LineVertex> vertices = Build({Vector3f(0, 0, 0), Vector3f(1, 0, 0)});
    ASSERT_EQ(4u, vertices.size());
    struct Expected
    {
        float x, y, u, v;
    };
    const Expected expected[] = {{0, -0.5f, 0, 1}, {0, 0.5f, 0, 0}, {1, -0.5f, 1, 1}, {1, 0.5f, 1, 0}};
    for (size_t i = 0; i < 4; ++i)
    {
        SCOPED_TRACE(i);
        ExpectPoint(expected[i].x, expected[i].y, vertices[i].position);
        EXPECT_FLOAT_EQ(expected[i].u, vertices[i].u);
        EXPECT_FLOAT_EQ(expected[i].v, vertices[i].v);
        EXPECT_EQ(0xFFFFFFFFu, vertices[i].color.rgba);
    }
}

TEST_F(LineBuilderTest, AFacingLineTurnsItsSideTowardsTheOrigin)
{
    m_Parameters->alignment = 0;
    const std::vector<LineVertex> vertices = Build({Vector3f(0, 0, 5), Vector3f(1, 0, 5)});
    ASSERT_EQ(4u, vertices.size());
    ExpectPoint(0, 0.5f, vertices[0].position);
    ExpectPoint(0, -0.5f, vertices[1].position);
    EXPECT_FLOAT_EQ(5.0f, vertices[2].position.z);
}

TEST_F(LineBuilderTest, TextureModesRunUAlongTheLine)
{
    // Segments of 1, 2 and 3: a total of 6.
    const std::vector<Vector3f> points = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(3, 0, 0), Vector3f(6, 0, 0)};
    struct Case
    {
        int mode;
        float u[4];
    };
    const Case cases[] = {
        {0, {0, 1.0f / 6, 0.5f, 1}},
        {1, {0, 1, 3, 6}},
        {2, {0, 1.0f / 3, 2.0f / 3, 1}},
        {3, {0, 1, 2, 3}},
        // Any other mode runs like mode 0.
        {9, {0, 1.0f / 6, 0.5f, 1}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.mode);
        m_Parameters->textureMode = c.mode;
        const std::vector<LineVertex> vertices = Build(points);
        ASSERT_EQ(8u, vertices.size());
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_NEAR(c.u[i], vertices[2 * i].u, 1e-5f);
            EXPECT_NEAR(c.u[i], vertices[2 * i + 1].u, 1e-5f);
        }
    }
}

TEST_F(LineBuilderTest, ColourAndWidthFollowTheGradientAndCurveByPosition)
{
    const GradientColorKey keys[] = {{ColorRGBA(1, 0, 0, 1), 0.0f}, {ColorRGBA(0, 0, 1, 1), 1.0f}};
    m_Parameters->colorGradient.SetColorKeys(keys, 2);
    const Keyframe widths[] = {Keyframe(0.0f, 1.0f), Keyframe(1.0f, 3.0f)};
    m_Parameters->widthCurve.Assign(widths, widths + 2);
    m_Parameters->widthMultiplier = 0.5f;
    m_Parameters->textureMode = 2;
    const std::vector<LineVertex> vertices = Build({Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(4, 0, 0)});
    ASSERT_EQ(6u, vertices.size());
    const ColorRGBA32 expected[] = {ColorRGBA32(255, 0, 0, 255), ColorRGBA32(128, 0, 128, 255),
                                    ColorRGBA32(0, 0, 255, 255)};
    for (int i = 0; i < 3; ++i)
    {
        EXPECT_EQ(expected[i].rgba, vertices[2 * i].color.rgba) << i;
        EXPECT_EQ(expected[i].rgba, vertices[2 * i + 1].color.rgba) << i;
    }
    // Width 1 x 0.5 at the start and 3 x 0.5 at the end.
    EXPECT_NEAR(0.5f, PlanarDistance(vertices[0].position, vertices[1].position), 1e-5f);
    EXPECT_NEAR(1.5f, PlanarDistance(vertices[4].position, vertices[5].position), 1e-5f);
}

TEST_F(LineBuilderTest, MitersOfStraightLinesRightAnglesAndUTurns)
{
    struct Case
    {
        const char* name;
        std::vector<Vector3f> points;
        float width;
        Vector2f miter;
    };
    const Case cases[] = {
        // Equal sides: the slopes agree, the miter is exactly the negated side.
        {"straight", {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(4, 0, 0)}, 1.0f, Vector2f(0, -1)},
        {"diagonal",
         {Vector3f(0, 0, 0), Vector3f(2, 2, 0), Vector3f(4, 4, 0)},
         1.0f,
         Vector2f(std::sqrt(0.5f), -std::sqrt(0.5f))},
        // The outer corner of a left turn of a unit-width strip.
        {"right angle", {Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(2, 2, 0)}, 1.0f, Vector2f(1, -1)},
        // Opposite sides have equal slopes too: no far-away intersection.
        {"U-turn", {Vector3f(0, 0, 0), Vector3f(4, 0, 0), Vector3f(0, 0, 0)}, 0.1f, Vector2f(0, -1)},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        const Prepared prepared = Prepare(c.points, c.width);
        ASSERT_EQ(1u, prepared.miters.size());
        EXPECT_NEAR(c.miter.x, prepared.miters[0].x, 1e-4f);
        EXPECT_NEAR(c.miter.y, prepared.miters[0].y, 1e-4f);
    }
    const Prepared straight = Prepare(cases[0].points, 1.0f);
    EXPECT_EQ(-straight.sides[1].x, straight.miters[0].x);
    EXPECT_EQ(-straight.sides[1].y, straight.miters[0].y);

    // The right angle's interior pair sits at the mitred corner.
    const std::vector<LineVertex> vertices = Build(cases[2].points);
    ASSERT_EQ(6u, vertices.size());
    ExpectPoint(2.5f, -0.5f, vertices[2].position);
    ExpectPoint(1.5f, 0.5f, vertices[3].position);
}

TEST_F(LineBuilderTest, CapsSweepAHalfCircleAtEachEnd)
{
    m_Parameters->numCapVertices = 2;
    const std::vector<LineVertex> vertices = Build({Vector3f(0, 0, 0), Vector3f(4, 0, 0)});
    // Each end: 2 x (2 + 2) cap vertices and its own pair.
    ASSERT_EQ(20u, vertices.size());
    const Vector3f start(0, 0, 0);
    // The start cap: rim then centre, from +side to -side around the start point.
    for (int j = 0; j < 4; ++j)
    {
        SCOPED_TRACE(j);
        const LineVertex& rim = vertices[2 * j];
        const LineVertex& centre = vertices[2 * j + 1];
        EXPECT_NEAR(0.5f, PlanarDistance(rim.position, start), 1e-5f);
        EXPECT_NEAR(float(j) / 3.0f, rim.v, 1e-6f);
        ExpectPoint(0, 0, centre.position);
        EXPECT_FLOAT_EQ(0.5f, centre.v);
        // A half circle on the side away from the line.
        EXPECT_LE(rim.position.x, 1e-5f);
    }
    ExpectPoint(0, 0.5f, vertices[0].position);
    ExpectPoint(0, -0.5f, vertices[6].position);
    // The end cap: centre then rim, on the far side of the end point.
    for (int j = 0; j < 4; ++j)
    {
        const LineVertex& centre = vertices[12 + 2 * j];
        const LineVertex& rim = vertices[12 + 2 * j + 1];
        ExpectPoint(4, 0, centre.position);
        EXPECT_NEAR(0.5f, PlanarDistance(rim.position, Vector3f(4, 0, 0)), 1e-5f);
        EXPECT_GE(rim.position.x, 4.0f - 1e-5f);
    }
}

TEST_F(LineBuilderTest, RoundedCornersSweepOneFullWidthAroundThePivot)
{
    m_Parameters->numCornerVertices = 3;
    const std::vector<LineVertex> vertices = Build({Vector3f(0, 0, 0), Vector3f(2, 0, 0), Vector3f(2, 2, 0)});
    // Two end pairs and four corner pairs.
    ASSERT_EQ(12u, vertices.size());
    const Vector3f* outer[4];
    const Vector3f* pivot = nullptr;
    for (int j = 0; j < 4; ++j)
    {
        const LineVertex& first = vertices[2 + 2 * j];
        const LineVertex& second = vertices[3 + 2 * j];
        EXPECT_NEAR(1.0f, PlanarDistance(first.position, second.position), 1e-5f);
        // A left turn: the outer vertex comes first with v = 1.
        EXPECT_FLOAT_EQ(1.0f, first.v);
        outer[j] = &first.position;
        if (pivot != nullptr)
            ExpectPoint(pivot->x, pivot->y, second.position);
        pivot = &second.position;
    }
    // The pivot on the inner side of the corner; the outer vertices from side 1's direction to
    // side 2's.
    ExpectPoint(1.5f, 0.5f, *pivot);
    ExpectPoint(1.5f, -0.5f, *outer[0]);
    ExpectPoint(2.5f, 0.5f, *outer[3]);
}

TEST_F(LineBuilderTest, LitVerticesCarryTheOutputNormalAndTangent)
{
    m_Parameters->generateLightingData = true;
    Matrix4x4f toOutput = Matrix4x4f::identity;
    toOutput.Get(0, 0) = 2.0f;
    toOutput.Get(1, 1) = 3.0f;
    toOutput.Get(2, 2) = 4.0f;
    toOutput.Get(0, 3) = 10.0f;
    const std::vector<LineVertex> vertices = Build({Vector3f(0, 0, 0), Vector3f(1, 0, 0)}, toOutput);
    ASSERT_EQ(4u, vertices.size());
    ExpectPoint(10.0f, -1.5f, vertices[0].position);
    ExpectPoint(12.0f, 1.5f, vertices[3].position);
    for (const LineVertex& vertex : vertices)
    {
        EXPECT_FLOAT_EQ(0.0f, vertex.normal.x);
        EXPECT_FLOAT_EQ(4.0f, vertex.normal.z);
        // The side (0, 1) taken as (s.y, s.x, 0) through the matrix.
        EXPECT_FLOAT_EQ(2.0f, vertex.tangent[0]);
        EXPECT_FLOAT_EQ(0.0f, vertex.tangent[1]);
        EXPECT_FLOAT_EQ(1.0f, vertex.tangent[3]);
        EXPECT_EQ(0xFFFFFFFFu, vertex.color.rgba);
    }
    EXPECT_FLOAT_EQ(1.0f, vertices[2].u);
}

TEST_F(LineBuilderTest, FewerThanTwoPointsWriteNothing)
{
    for (int count : {0, 1})
    {
        const Vector3f point(1, 2, 3);
        uint8_t buffer[64];
        std::memset(buffer, 0xCD, sizeof(buffer));
        uint8_t* cursor = buffer;
        BuildLineGeometry(cursor, *m_Parameters, Matrix4x4f::identity, Matrix4x4f::identity, &point, count);
        EXPECT_EQ(buffer, cursor);
        EXPECT_EQ(0xCD, buffer[0]);
        EXPECT_EQ(0u, GetLineVertexCount(*m_Parameters, count));
    }
}

TEST_F(LineBuilderTest, DegenerateSegmentsKeepAUsableSide)
{
    struct Case
    {
        const char* name;
        int alignment;
        std::vector<Vector3f> points;
        std::vector<Vector2f> sides;
    };
    const Case cases[] = {
        // All points coincide: direction (1, 0, 0, 0), side (0, -1).
        {"coincident, flat",
         1,
         {Vector3f(1, 1, 1), Vector3f(1, 1, 1), Vector3f(1, 1, 1)},
         {Vector2f(0, -1), Vector2f(0, -1), Vector2f(0, -1)}},
        // A repeated point takes its side from the next segment.
        {"repeated first point",
         1,
         {Vector3f(0, 0, 0), Vector3f(0, 0, 0), Vector3f(0, 2, 0)},
         {Vector2f(-1, 0), Vector2f(-1, 0), Vector2f(-1, 0)}},
        // A segment along z has no side in the plane: the last good one.
        {"segment along z, flat",
         1,
         {Vector3f(0, 0, 0), Vector3f(3, 0, 0), Vector3f(3, 0, 4)},
         {Vector2f(0, 1), Vector2f(0, 1), Vector2f(0, 1)}},
        // A segment pointing at the viewer: a zero cross product.
        {"towards the origin, facing", 0, {Vector3f(1, 1, 1), Vector3f(2, 2, 2)}, {Vector2f(0, -1), Vector2f(0, -1)}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Parameters->alignment = c.alignment;
        const Prepared prepared = Prepare(c.points, 1.0f);
        for (size_t j = 0; j < c.sides.size(); ++j)
        {
            EXPECT_NEAR(c.sides[j].x, prepared.sides[j].x, 1e-6f) << j;
            EXPECT_NEAR(c.sides[j].y, prepared.sides[j].y, 1e-6f) << j;
        }
        for (const Vector2f& miter : prepared.miters)
            EXPECT_TRUE(std::isfinite(miter.x) && std::isfinite(miter.y));
        EXPECT_GE(prepared.totalLength, 1e-6f);
        // Build checks every position is finite.
        Build(c.points);
    }
}

TEST_F(LineBuilderTest, AZeroWidthMultiplierGivesAZeroWidthStrip)
{
    m_Parameters->widthMultiplier = 0.0f;
    m_Parameters->numCornerVertices = 2;
    m_Parameters->numCapVertices = 1;
    const std::vector<LineVertex> vertices = Build({Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0)});
    ASSERT_EQ(GetLineVertexCount(*m_Parameters, 3), vertices.size());
    const Vector3f corners[] = {Vector3f(0, 0, 0), Vector3f(1, 0, 0), Vector3f(1, 1, 0)};
    for (const LineVertex& vertex : vertices)
    {
        float nearest = 1e9f;
        for (const Vector3f& corner : corners)
            nearest = std::fmin(nearest, PlanarDistance(vertex.position, corner));
        EXPECT_FLOAT_EQ(0.0f, nearest);
    }
}
} // namespace
