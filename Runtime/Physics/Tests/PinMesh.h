#pragma once
// Test support: a pin-like convex mesh (rings of points around Y, joined by triangles) and a
// cube mesh whose faces keep their own corners, as a render mesh stores them.

#include "Runtime/Meshes/Mesh.h"

#include <cmath>
#include <vector>

// rings: (radius, height) pairs from the base up; segments points a ring.
inline void FillRingMesh(Mesh& mesh, const std::vector<std::pair<float, float>>& rings, int segments)
{
    std::vector<Vector3f> points;
    for (const auto& ring : rings)
    {
        for (int s = 0; s < segments; ++s)
        {
            const float angle = 6.2831853f * static_cast<float>(s) / static_cast<float>(segments);
            points.push_back(Vector3f(ring.first * std::cos(angle), ring.second, ring.first * std::sin(angle)));
        }
    }
    std::vector<uint32_t> indices;
    for (size_t r = 0; r + 1 < rings.size(); ++r)
    {
        for (int s = 0; s < segments; ++s)
        {
            const uint32_t a = static_cast<uint32_t>(r * segments + s);
            const uint32_t b = static_cast<uint32_t>(r * segments + (s + 1) % segments);
            const uint32_t c = a + static_cast<uint32_t>(segments);
            const uint32_t d = b + static_cast<uint32_t>(segments);
            indices.insert(indices.end(), {a, c, b, b, c, d});
        }
    }
    mesh.SetVertices(points.data(), points.size());
    mesh.SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles);
}

inline void FillFaceCube(Mesh& mesh)
{
    std::vector<Vector3f> points;
    std::vector<uint32_t> indices;
    for (int axis = 0; axis < 3; ++axis)
    {
        for (int side = 0; side < 2; ++side)
        {
            const uint32_t base = static_cast<uint32_t>(points.size());
            for (int corner = 0; corner < 4; ++corner)
            {
                float c[3];
                c[axis] = side == 0 ? -0.5f : 0.5f;
                c[(axis + 1) % 3] = (corner & 1) != 0 ? 0.5f : -0.5f;
                c[(axis + 2) % 3] = (corner & 2) != 0 ? 0.5f : -0.5f;
                points.push_back(Vector3f(c[0], c[1], c[2]));
            }
            indices.insert(indices.end(), {base, base + 1, base + 2, base + 2, base + 1, base + 3});
        }
    }
    mesh.SetVertices(points.data(), points.size());
    mesh.SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles);
}
