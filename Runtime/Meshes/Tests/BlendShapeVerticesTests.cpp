/*
 * Checks that blend shapes applied to four chosen vertices give the same result as deforming the
 * whole mesh. MakeShapes builds two channels over a shared frame list, DeformAll is the slow
 * reference that takes ready-made factors, and ApplyBlendShapesToVertices has to find those
 * factors from the channel weights. The first test compares the two over a table of weights. The
 * second takes its weights from a skinning record, then feeds in data whose counts overrun its
 * arrays.
 */
#include "Runtime/Meshes/BlendShapeVertices.h"

#include "Runtime/GfxDevice/GfxDeviceSharedRecords.h"
#include "Runtime/Meshes/Mesh.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// Vertex 2 is in no frame, so it shows that a vertex without deltas stays where it was.
const uint32_t kVertices = 6;

// Channel 0: one frame (full weight 100) moving vertices 1, 3 and 4. Channel 1: three frames (25,
// 50, 100) moving {0, 3}, {3, 5} and {1, 3, 5}; its last frame has no normals.
BlendShapeData MakeShapes()
{
    BlendShapeData data;
    const std::vector<std::vector<uint32_t>> frames = {{1, 3, 4}, {0, 3}, {3, 5}, {1, 3, 5}};
    for (size_t f = 0; f < frames.size(); ++f)
    {
        MeshBlendShape shape;
        // Read before this frame's vertices are appended, so it is the frame's offset in the
        // shared array: 0, 3, 5 and 7 for the four frames.
        shape.firstVertex = static_cast<uint32_t>(data.vertices.size());
        shape.vertexCount = static_cast<uint32_t>(frames[f].size());
        shape.hasNormals = f != 3;
        shape.hasTangents = false;
        data.shapes.push_back(shape);
        for (uint32_t index : frames[f])
        {
            BlendShapeVertex v;
            // Gives each frame and vertex pair its own size, so a delta taken from the wrong place
            // shows. Frame 0 at vertex 1 gives 1.1 and frame 1 at vertex 3 gives 2.3; the second
            // test relies on 1.1 and 1.3.
            const float s = static_cast<float>(f + 1) + 0.1f * static_cast<float>(index);
            v.vertex = Vector3f(s, -2.0f * s, 0.5f * s);
            v.normal = Vector3f(0.25f * s, 0.0f, -s);
            v.tangent = Vector3f(0.0f, 0.0f, 0.0f);
            v.index = index;
            data.vertices.push_back(v);
        }
    }
    MeshBlendShapeChannel one;
    one.nameHash = 1;
    one.frameIndex = 0;
    one.frameCount = 1;
    MeshBlendShapeChannel three;
    three.nameHash = 2;
    three.frameIndex = 1;
    three.frameCount = 3;
    data.channels.push_back(one);
    data.channels.push_back(three);
    // Runs parallel to the shapes, not the channels: entry 0 belongs to channel 0 and entries 1 to
    // 3 to channel 1.
    for (float w : {100.0f, 25.0f, 50.0f, 100.0f})
        data.fullWeights.push_back(w);
    return data;
}

// The plain loop: every vertex of the mesh moved by each frame's deltas with the factor given.
void DeformAll(const BlendShapeData& data, const float factors[4], std::vector<Vector3f>& positions,
               std::vector<Vector3f>& normals)
{
    for (size_t f = 0; f < data.shapes.size(); ++f)
    {
        const MeshBlendShape& shape = data.shapes[f];
        for (uint32_t k = 0; k < shape.vertexCount; ++k)
        {
            const BlendShapeVertex& v = data.vertices[shape.firstVertex + k];
            positions[v.index] = positions[v.index] + v.vertex * factors[f];
            if (shape.hasNormals)
                normals[v.index] = normals[v.index] + v.normal * factors[f];
        }
    }
}

TEST(BlendShapeVertices, FourVerticesMoveAsThePlainLoopMovesTheWholeMesh)
{
    struct Case
    {
        float weights[2];
        float factors[4]; // per frame, as the weights select them
    };
    // A factor is the weight's place between full weights. In channel 1, 10 is below 25 and gives
    // 10 / 25 = 0.4, while 37.5 lies halfway from 25 to 50 and gives frames 1 and 2 half each. In
    // the last row 0.002 / 25 is 0.00008, which would still move vertex 3 by about 0.0004 in y,
    // well over the tolerance, so applying it would fail.
    const Case cases[] = {
        {{50.0f, 10.0f}, {0.5f, 0.4f, 0.0f, 0.0f}},    // below the first frame: that frame, scaled
        {{0.00005f, 37.5f}, {0.0f, 0.5f, 0.5f, 0.0f}}, // a weight too small; between two frames
        {{150.0f, 75.0f}, {1.0f, 0.0f, 0.5f, 0.5f}},   // one frame limited to 1
        {{100.0f, 100.0f}, {1.0f, 0.0f, 0.0f, 1.0f}},  // on the last frame
        {{0.0f, 25.0f}, {0.0f, 1.0f, 0.0f, 0.0f}},     // on the first of several
        {{-5.0f, 200.0f}, {0.0f, 0.0f, 0.0f, 1.0f}},   // negative; past the last frame
        {{50.0f, 0.002f}, {0.5f, 0.0f, 0.0f, 0.0f}},   // a factor too small to apply
    };
    const BlendShapeData data = MakeShapes();
    // The first set is out of order and holds the unmoved vertex 2. The second has vertex 3 in two
    // lanes, and both must receive its deltas.
    const uint32_t laneSets[2][4] = {{3, 5, 0, 2}, {1, 3, 3, 4}};
    for (const Case& c : cases)
    {
        std::vector<Vector3f> positions, normals;
        for (uint32_t i = 0; i < kVertices; ++i)
        {
            positions.push_back(Vector3f(static_cast<float>(i), 1.0f, -static_cast<float>(i)));
            normals.push_back(Vector3f(0.0f, 1.0f, 0.0f));
        }
        // Copied before DeformAll runs, so positions and normals keep the rest pose that each lane
        // set starts from.
        std::vector<Vector3f> expectedPositions = positions, expectedNormals = normals;
        DeformAll(data, c.factors, expectedPositions, expectedNormals);

        for (const uint32_t* lanes : laneSets)
        {
            float x[4], y[4], z[4], nx[4], ny[4], nz[4];
            for (int l = 0; l < 4; ++l)
            {
                x[l] = positions[lanes[l]].x;
                y[l] = positions[lanes[l]].y;
                z[l] = positions[lanes[l]].z;
                nx[l] = normals[lanes[l]].x;
                ny[l] = normals[lanes[l]].y;
                nz[l] = normals[lanes[l]].z;
            }
            // Works in place on the lane arrays, which hold one component of four vertices each;
            // the 2 is the number of channel weights.
            ApplyBlendShapesToVertices(data, c.weights, 2, lanes, x, y, z, nx, ny, nz, true);
            for (int l = 0; l < 4; ++l)
            {
                const Vector3f& p = expectedPositions[lanes[l]];
                const Vector3f& n = expectedNormals[lanes[l]];
                EXPECT_NEAR(p.x, x[l], 1e-5f) << c.weights[0] << "," << c.weights[1] << " vertex " << lanes[l];
                EXPECT_NEAR(p.y, y[l], 1e-5f) << c.weights[0] << "," << c.weights[1] << " vertex " << lanes[l];
                EXPECT_NEAR(p.z, z[l], 1e-5f) << c.weights[0] << "," << c.weights[1] << " vertex " << lanes[l];
                EXPECT_NEAR(n.x, nx[l], 1e-5f) << "normal of vertex " << lanes[l];
                EXPECT_NEAR(n.z, nz[l], 1e-5f) << "normal of vertex " << lanes[l];
            }
        }
    }
}

TEST(BlendShapeVertices, TheRecordsWeightsApplyAndNormalsStayWhenNotAsked)
{
    const BlendShapeData data = MakeShapes();
    SkinningJobRecord* record = SkinningJobRecord::Create(0, 2, false);
    ASSERT_NE(nullptr, record);
    // Weight 1 is set to 100 as well, so only this count keeps channel 1 out of the result.
    record->blendShapeCount = 1; // channel 1 is not taken into account
    record->blendShapeWeights[0] = 100.0f;
    record->blendShapeWeights[1] = 100.0f;
    record->blendShapeData = &data;
    const uint32_t lanes[4] = {1, 0, 5, 3};
    float x[4] = {0, 0, 0, 0}, y[4] = {0, 0, 0, 0}, z[4] = {0, 0, 0, 0};
    float nx[4] = {7, 7, 7, 7}, ny[4] = {7, 7, 7, 7}, nz[4] = {7, 7, 7, 7};
    ApplyBlendShapesToVertices(*record, lanes, x, y, z, nx, ny, nz, false);
    // Weight 100 of 100 gives factor 1, so lane 0 gets the whole delta of vertex 1 in frame 0: 1 +
    // 0.1 x 1 = 1.1.
    EXPECT_FLOAT_EQ(1.1f, x[0]);
    EXPECT_EQ(0.0f, x[1]) << "vertex 0 is only in channel 1";
    EXPECT_EQ(0.0f, x[2]);
    EXPECT_FLOAT_EQ(1.3f, x[3]);
    EXPECT_FLOAT_EQ(-2.6f, y[3]);
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ(7.0f, nx[l]);

    // Frames and channels that point past the data are skipped.
    BlendShapeData broken = MakeShapes();
    // Channel 1 starts at frame 1 and now claims nine frames where four exist in all. Shape 0
    // claims 40 vertices of the ten stored. Both would otherwise move vertices 1 and 3, so zeros
    // in every lane show that nothing was applied in part.
    broken.channels[1].frameCount = 9;
    broken.shapes[0].vertexCount = 40;
    const float weights[2] = {100.0f, 100.0f};
    float bx[4] = {0, 0, 0, 0}, by[4] = {0, 0, 0, 0}, bz[4] = {0, 0, 0, 0};
    // The normal arrays may be null here because the last argument asks for no normals.
    ApplyBlendShapesToVertices(broken, weights, 2, lanes, bx, by, bz, nullptr, nullptr, nullptr, false);
    for (int l = 0; l < 4; ++l)
        EXPECT_EQ(0.0f, bx[l]);
    SkinningJobRecord::Release(record);
}
} // namespace
