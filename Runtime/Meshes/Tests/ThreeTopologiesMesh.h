#pragma once
// Test support: one mesh of three sub-meshes, one of each topology the device draws as triangles,
// each in its own part of the frame with a colour per vertex, so that a wrong triangulation (a
// dropped or swapped triangle, the wrong diagonal of a quad) shows in the interpolated colours:
//   sub-mesh 0, top left: two triangles of a square with four corner colours;
//   sub-mesh 1, top right: a strip of two ribbons stitched by degenerate windows (dropped when
//   triangulated);
//   sub-mesh 2, bottom: two quads side by side.
// The caller deletes the mesh (Object::Delete).
#include "Runtime/Meshes/Mesh.h"

#include <gtest/gtest.h>

#include <iterator>
#include <vector>

struct ThreeTopologiesCorner
{
    float x, y;
    uint32_t color; // as the colour channel stores it: R in the low byte
};

inline Mesh* MakeThreeTopologiesMesh()
{
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetName("Topologies");
    const uint32_t red = 0xFF0000FFu, green = 0xFF00FF00u, blue = 0xFFFF0000u, white = 0xFFFFFFFFu,
                   yellow = 0xFF00FFFFu;
    const ThreeTopologiesCorner corners[] = {
        // 0-3: the triangles' square (bottom left, top left, top right, bottom right).
        {-0.9f, 0.1f, red},
        {-0.9f, 0.9f, green},
        {-0.1f, 0.9f, blue},
        {-0.1f, 0.1f, white},
        // 4-11: the strip's two ribbons, bottom and top vertices in turn.
        {0.1f, 0.1f, red},
        {0.1f, 0.4f, green},
        {0.5f, 0.1f, blue},
        {0.5f, 0.4f, white},
        {0.1f, 0.6f, yellow},
        {0.1f, 0.9f, blue},
        {0.9f, 0.6f, green},
        {0.9f, 0.9f, red},
        // 12-17: the two quads (bottom left, top left, top right, bottom right each; the
        // middle edge shared).
        {-0.9f, -0.9f, red},
        {-0.9f, -0.1f, green},
        {0.0f, -0.1f, blue},
        {0.0f, -0.9f, white},
        {0.9f, -0.1f, yellow},
        {0.9f, -0.9f, red},
    };
    std::vector<Vector3f> positions;
    std::vector<uint32_t> colors;
    for (const ThreeTopologiesCorner& corner : corners)
    {
        positions.emplace_back(corner.x, corner.y, 0.0f);
        colors.push_back(corner.color);
    }
    mesh->SetVertices(positions.data(), positions.size());
    EXPECT_TRUE(mesh->SetChannelData(kShaderChannelColor, colors.data(), colors.size()));
    const uint32_t triangles[] = {0, 1, 2, 0, 2, 3};
    const uint32_t strip[] = {4, 5, 6, 7, 7, 8, 8, 9, 10, 11};
    const uint32_t quads[] = {12, 13, 14, 15, 15, 14, 16, 17};
    EXPECT_TRUE(mesh->SetIndices(0, triangles, std::size(triangles), kPrimitiveTriangles));
    EXPECT_TRUE(mesh->SetIndices(1, strip, std::size(strip), kPrimitiveTriangleStrip));
    EXPECT_TRUE(mesh->SetIndices(2, quads, std::size(quads), kPrimitiveQuads));
    return mesh;
}
