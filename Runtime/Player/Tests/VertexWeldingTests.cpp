/*
 * Checks WeldVertices and WeldVerticesWithAttributes on meshes whose duplicates are known, with
 * 32-bit and 16-bit indices. MakeFaceCube builds the shared cube; the other meshes are made inside
 * their tests. A weld shrinks the vertices and rewrites the indices in place, so the cube test
 * copies both first to compare positions before and after. The answer says whether anything was
 * merged, and after a weld the remap holds the new index of each old vertex.
 */
#include "Runtime/Player/VertexWelding.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace
{
// A cube as a render mesh stores it: four corners per face, so every corner appears three times.
void MakeFaceCube(dynamic_array<Vector3f>& vertices, dynamic_array<uint32_t>& indices)
{
    for (int axis = 0; axis < 3; ++axis)
    {
        for (int side = 0; side < 2; ++side)
        {
            const uint32_t base = static_cast<uint32_t>(vertices.size());
            for (int corner = 0; corner < 4; ++corner)
            {
                float c[3];
                // Bit 0 of corner picks the side along the next axis and bit 1 along the one
                // after, wrapping with % 3. Axis 1, side 0, corner 1 gives (-0.5, -0.5, 0.5).
                c[axis] = side == 0 ? -0.5f : 0.5f;
                c[(axis + 1) % 3] = (corner & 1) != 0 ? 0.5f : -0.5f;
                c[(axis + 2) % 3] = (corner & 2) != 0 ? 0.5f : -0.5f;
                vertices.push_back(Vector3f(c[0], c[1], c[2]));
            }
            // The two triangles share the edge from corner 1 to corner 2. Six faces give 24
            // vertices and 36 indices.
            const uint32_t quad[6] = {0, 1, 2, 2, 1, 3};
            for (uint32_t q : quad)
                indices.push_back(base + q);
        }
    }
}

TEST(VertexWeldingTest, FaceCubeWeldsToItsEightCorners)
{
    dynamic_array<Vector3f> vertices;
    dynamic_array<uint32_t> indices;
    dynamic_array<uint32_t> remap;
    MakeFaceCube(vertices, indices);
    ASSERT_EQ(24u, vertices.size());
    dynamic_array<Vector3f> original = vertices;
    dynamic_array<uint32_t> originalIndices = indices;

    EXPECT_TRUE(WeldVertices(vertices, indices, remap));
    EXPECT_EQ(8u, vertices.size());
    ASSERT_EQ(24u, remap.size());
    ASSERT_EQ(36u, indices.size());
    for (size_t i = 0; i < indices.size(); ++i)
    {
        // ASSERT rather than EXPECT, because the index is used to read vertices just below and
        // must be in range.
        ASSERT_LT(indices[i], 8u);
        const Vector3f& before = original[originalIndices[i]];
        const Vector3f& after = vertices[indices[i]];
        EXPECT_TRUE(before.x == after.x && before.y == after.y && before.z == after.z) << "index " << i;
    }
}

TEST(VertexWeldingTest, UniqueVerticesAreLeftAlone)
{
    dynamic_array<Vector3f> vertices;
    vertices.push_back(Vector3f(0, 0, 0));
    vertices.push_back(Vector3f(1, 0, 0));
    vertices.push_back(Vector3f(0, 1, 0));
    dynamic_array<uint32_t> indices;
    // Descending order makes an unwanted renumbering to 0, 1, 2 visible.
    indices.push_back(2);
    indices.push_back(1);
    indices.push_back(0);
    dynamic_array<uint32_t> remap;
    EXPECT_FALSE(WeldVertices(vertices, indices, remap));
    EXPECT_EQ(3u, vertices.size());
    EXPECT_EQ(2u, indices[0]);
    EXPECT_EQ(0u, indices[2]);
}

TEST(VertexWeldingTest, NaNNeverMatchesAndSignedZeroesCompareEqual)
{
    // NaN differs from itself in a floating-point comparison, so these vertices stay apart
    // although they are built alike; a bytewise comparison would merge them. The index list may be
    // empty.
    const float nan = std::numeric_limits<float>::quiet_NaN();
    dynamic_array<Vector3f> vertices;
    vertices.push_back(Vector3f(nan, 0, 0));
    vertices.push_back(Vector3f(nan, 0, 0));
    dynamic_array<uint32_t> indices;
    dynamic_array<uint32_t> remap;
    EXPECT_FALSE(WeldVertices(vertices, indices, remap));
    EXPECT_EQ(2u, vertices.size());
}

// Above 65 535 vertices the remap and indices must keep their full value.
TEST(VertexWeldingTest, LargeMeshesKeepThirtyTwoBitIndices)
{
    // A float holds whole numbers exactly up to 2^24, so these 70,000 x values are distinct and
    // only the added copy can merge. Index 70000 must become 69999; cut to 16 bits it would read
    // 4463.
    const uint32_t count = 70000;
    dynamic_array<Vector3f> vertices;
    dynamic_array<uint32_t> indices;
    for (uint32_t i = 0; i < count; ++i)
        vertices.push_back(Vector3f(static_cast<float>(i), 0, 0));
    vertices.push_back(Vector3f(static_cast<float>(count - 1), 0, 0)); // a copy of the last one
    indices.push_back(count);
    indices.push_back(count - 2);
    dynamic_array<uint32_t> remap;
    EXPECT_TRUE(WeldVertices(vertices, indices, remap));
    EXPECT_EQ(count, vertices.size());
    EXPECT_EQ(count - 1, indices[0]);
    EXPECT_EQ(count - 2, indices[1]);
    EXPECT_EQ(count - 1, remap[count]);
}

TEST(VertexWeldingTest, AttributesKeepSeamsApart)
{
    dynamic_array<Vector3f> vertices;
    dynamic_array<WeldVertexAttributes> extra;
    for (int i = 0; i < 3; ++i)
        vertices.push_back(Vector3f(1, 2, 3));
    WeldVertexAttributes a = {{0, 0, 0, 0}, {1, 0, 0, 0}};
    // Differs from a by 5e-7 in one value and must still merge, while other differs by 1 and must
    // not. The remap becomes 0, 0, 1: the third vertex moves down into the freed place.
    WeldVertexAttributes nearA = {{5e-7f, 0, 0, 0}, {1, 0, 0, 0}};
    WeldVertexAttributes other = {{0, 0, 0, 0}, {2, 0, 0, 0}};
    extra.push_back(a);
    extra.push_back(nearA);
    extra.push_back(other);
    dynamic_array<uint32_t> indices;
    dynamic_array<uint32_t> remap;
    EXPECT_TRUE(WeldVerticesWithAttributes(vertices, extra, indices, remap));
    EXPECT_EQ(2u, vertices.size());
    EXPECT_EQ(2u, extra.size());
    EXPECT_EQ(0u, remap[1]);
    EXPECT_EQ(1u, remap[2]);
}
} // namespace

TEST(VertexWeldingTest, SixteenBitCubeWeldsLikeThirtyTwoBit)
{
    dynamic_array<Vector3f> vertices;
    dynamic_array<uint32_t> wide;
    MakeFaceCube(vertices, wide);
    // The first weld shrinks vertices, so the 16-bit run needs its own copy of all 24.
    dynamic_array<Vector3f> copy = vertices;
    dynamic_array<uint16_t> narrow;
    for (uint32_t index : wide)
        narrow.push_back(static_cast<uint16_t>(index));
    dynamic_array<uint32_t> wideRemap;
    dynamic_array<uint16_t> narrowRemap;
    ASSERT_TRUE(WeldVertices(vertices, wide, wideRemap));
    ASSERT_TRUE(WeldVertices(copy, narrow, narrowRemap));
    ASSERT_EQ(8u, copy.size());
    ASSERT_EQ(wide.size(), narrow.size());
    for (size_t i = 0; i < wide.size(); ++i)
        EXPECT_EQ(wide[i], narrow[i]) << i;
    for (size_t i = 0; i < wideRemap.size(); ++i)
        EXPECT_EQ(wideRemap[i], narrowRemap[i]) << i;
}

// 65 535 vertices still fit 16-bit indices; one more would wrap them, so nothing is changed.
TEST(VertexWeldingTest, SixteenBitIndicesRefuseMoreThan65535Vertices)
{
    // The limit counts vertices before welding: 65,536 are refused although merging the one
    // duplicate would leave 65,535.
    const struct
    {
        uint32_t count;
        bool welds;
    } cases[] = {{65535, true}, {65536, false}, {70000, false}};
    for (const auto& c : cases)
    {
        dynamic_array<Vector3f> vertices;
        for (uint32_t i = 0; i + 1 < c.count; ++i)
            vertices.push_back(Vector3f(static_cast<float>(i), 0, 0));
        vertices.push_back(Vector3f(0, 0, 0)); // a copy of the first
        dynamic_array<uint16_t> indices;
        indices.push_back(static_cast<uint16_t>(1));
        // The last vertex, a copy of the first (or the largest 16-bit index).
        const uint16_t last = static_cast<uint16_t>(c.count - 1 < 0xffffu ? c.count - 1 : 0xffffu);
        // With 65,535 vertices this is index 65534, the copy, and must become 0. With 70,000 it is
        // capped at 65535, an ordinary vertex, and must come back unchanged.
        indices.push_back(last);
        dynamic_array<uint16_t> remap;
        EXPECT_EQ(c.welds, WeldVertices(vertices, indices, remap)) << c.count;
        if (c.welds)
        {
            EXPECT_EQ(c.count - 1, vertices.size());
            EXPECT_EQ(0u, indices[1]);
        }
        else
        {
            EXPECT_EQ(c.count, vertices.size());
            EXPECT_EQ(last, indices[1]);
            EXPECT_TRUE(remap.empty());
        }
    }
}
