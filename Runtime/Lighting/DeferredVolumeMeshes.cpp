/*
 * Builds the light volumes' triangles in code and loads them into meshes. The two round shapes
 * start from one icosahedron on the unit sphere, are subdivided if wanted, and are scaled outwards
 * last; the pyramid and cube are plain tables. BuildDeferredVolumeGeometry picks the shape, and
 * empty positions are its sign for an unknown kind, which FillDeferredVolumeMesh turns into false.
 */
#include "Runtime/Lighting/DeferredVolumeMeshes.h"

#include "Runtime/Lighting/DeferredLights.h"
#include "Runtime/Meshes/Mesh.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <utility>

namespace
{
Vector3f Normalized(const Vector3f& v)
{
    // The vector must not be zero, as there is no guard against dividing by a zero length.
    return v / std::sqrt(Dot(v, v));
}

DeferredVolumeGeometry Icosahedron()
{
    // With the golden ratio t, about 1.618, the twelve corners lie equally far from the origin and
    // the twenty faces are equilateral.
    const float t = (1.0f + std::sqrt(5.0f)) * 0.5f;
    DeferredVolumeGeometry g;
    const Vector3f corners[12] = {Vector3f(-1, t, 0), Vector3f(1, t, 0), Vector3f(-1, -t, 0), Vector3f(1, -t, 0),
                                  Vector3f(0, -1, t), Vector3f(0, 1, t), Vector3f(0, -1, -t), Vector3f(0, 1, -t),
                                  Vector3f(t, 0, -1), Vector3f(t, 0, 1), Vector3f(-t, 0, -1), Vector3f(-t, 0, 1)};
    for (const Vector3f& corner : corners)
        g.positions.push_back(Normalized(corner));
    g.indices = {0, 11, 5, 0, 5, 1, 0, 1, 7, 0, 7, 10, 0, 10, 11, 1, 5, 9, 5, 11, 4,  11, 10, 2,  10, 7, 6, 7, 1, 8,
                 3, 9,  4, 3, 4, 2, 3, 2, 6, 3, 6, 8,  3, 8,  9,  4, 9, 5, 2, 4,  11, 6,  2,  10, 8,  6, 7, 9, 8, 1};
    return g;
}

// Each triangle into four, the new corners pushed out onto the unit sphere.
void Subdivide(DeferredVolumeGeometry& g)
{
    std::map<std::pair<uint32_t, uint32_t>, uint32_t> middles;
    auto middle = [&](uint32_t a, uint32_t b)
    {
        // Sorting the two ends gives both triangles at an edge the same key, so they share one new
        // corner. The icosahedron's 12 corners and 30 edges thus become 42 corners, and a second
        // round gives 162.
        const std::pair<uint32_t, uint32_t> key(std::min(a, b), std::max(a, b));
        auto found = middles.find(key);
        if (found != middles.end())
            return found->second;
        const uint32_t index = uint32_t(g.positions.size());
        g.positions.push_back(Normalized((g.positions[a] + g.positions[b]) * 0.5f));
        middles.emplace(key, index);
        return index;
    };
    // The new triangles go into a list of their own because the loop is still reading the old one.
    std::vector<uint32_t> indices;
    for (size_t i = 0; i + 2 < g.indices.size(); i += 3)
    {
        const uint32_t a = g.indices[i], b = g.indices[i + 1], c = g.indices[i + 2];
        const uint32_t ab = middle(a, b), bc = middle(b, c), ca = middle(c, a);
        // Three corner triangles and the middle one, each turning the same way as the original, so
        // the winding is kept.
        for (uint32_t index : {a, ab, ca, b, bc, ab, c, ca, bc, ab, bc, ca})
            indices.push_back(index);
    }
    g.indices.swap(indices);
}

// Scales a sphere approximation round the origin so that no face comes nearer than 1.
void Enclose(DeferredVolumeGeometry& g)
{
    float nearest = 1.0f;
    for (size_t i = 0; i + 2 < g.indices.size(); i += 3)
    {
        const Vector3f& a = g.positions[g.indices[i]];
        const Vector3f normal = Normalized(Cross(g.positions[g.indices[i + 1]] - a, g.positions[g.indices[i + 2]] - a));
        // The distance of the face's plane from the origin; fabs makes it independent of the
        // winding. For the icosahedron it is about 0.795, so its corners move out to about 1.258.
        nearest = std::min(nearest, std::fabs(Dot(normal, a)));
    }
    for (Vector3f& p : g.positions)
        p = p / nearest;
}

DeferredVolumeGeometry Pyramid()
{
    DeferredVolumeGeometry g;
    g.positions = {Vector3f(0, 0, 0), Vector3f(-1, -1, 1), Vector3f(1, -1, 1), Vector3f(1, 1, 1), Vector3f(-1, 1, 1)};
    g.indices = {0, 2, 1, 0, 3, 2, 0, 4, 3, 0, 1, 4, 1, 2, 3, 1, 3, 4};
    return g;
}

DeferredVolumeGeometry Cube()
{
    DeferredVolumeGeometry g;
    // The bits of the corner number choose the sides of x, y and z: corner 5 is (0.5, -0.5, 0.5).
    for (int i = 0; i < 8; ++i)
        g.positions.push_back(Vector3f((i & 1) ? 0.5f : -0.5f, (i & 2) ? 0.5f : -0.5f, (i & 4) ? 0.5f : -0.5f));
    g.indices = {0, 2, 3, 0, 3, 1, 4, 5, 7, 4, 7, 6, 0, 1, 5, 0, 5, 4,
                 2, 6, 7, 2, 7, 3, 0, 4, 6, 0, 6, 2, 1, 3, 7, 1, 7, 5};
    return g;
}
} // namespace

DeferredVolumeGeometry BuildDeferredVolumeGeometry(int kind)
{
    switch (kind)
    {
    case kDeferredMeshIcosahedron:
    {
        DeferredVolumeGeometry g = Icosahedron();
        Enclose(g);
        return g;
    }
    case kDeferredMeshIcosphere:
    {
        DeferredVolumeGeometry g = Icosahedron();
        Subdivide(g);
        Subdivide(g);
        // Enclosing comes last, since Subdivide puts its new corners on the unit sphere and would
        // leave them inside an already scaled shape.
        Enclose(g);
        return g;
    }
    case kDeferredMeshPyramid:
        return Pyramid();
    case kDeferredMeshCube:
        return Cube();
    default:
        return DeferredVolumeGeometry();
    }
}

bool FillDeferredVolumeMesh(int kind, Mesh& mesh)
{
    const DeferredVolumeGeometry g = BuildDeferredVolumeGeometry(kind);
    if (g.positions.empty())
        return false;
    // If the indices are refused the vertices are already set, so after false the mesh may be
    // partly filled.
    if (!mesh.SetVertices(g.positions.data(), g.positions.size()) ||
        !mesh.SetIndices(0, g.indices.data(), g.indices.size(), kPrimitiveTriangles))
        return false;
    mesh.RecalculateBounds();
    return true;
}
