#pragma once
// Light-probe meshes for the search's tests and benchmark: probes on a grid of cubes, each cube
// cut into the six tetrahedra around its main diagonal (which meet face to face across cubes),
// and one outer cell per hull triangle with the hull normals of its corners; every cell's
// neighbours and precomputed data as the search reads them. The probes' coefficients are linear
// in position (x, y, z and 1 in the first four floats), which barycentric weights reproduce
// exactly.

#include "Runtime/Core/Math/SphericalHarmonics.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/GI/LightProbeContext.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <vector>

namespace LightProbeTestMeshes
{
inline float Determinant(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    return Dot(a, Cross(b, c));
}

// Rows of the inverse of the matrix whose columns are v0 - v3, v1 - v3, v2 - v3.
inline void SetTetrahedronData(LightProbeTetrahedron& cell, const std::vector<Vector3f>& positions)
{
    const Vector3f& v3 = positions[size_t(cell.indices[3])];
    const Vector3f a = positions[size_t(cell.indices[0])] - v3;
    const Vector3f b = positions[size_t(cell.indices[1])] - v3;
    const Vector3f c = positions[size_t(cell.indices[2])] - v3;
    const float det = Determinant(a, b, c);
    const Vector3f rows[3] = {Cross(b, c) / det, Cross(c, a) / det, Cross(a, b) / det};
    for (int k = 0; k < 3; ++k)
    {
        cell.matrix[3 * k + 0] = rows[k].x;
        cell.matrix[3 * k + 1] = rows[k].y;
        cell.matrix[3 * k + 2] = rows[k].z;
    }
    cell.matrix[9] = cell.matrix[10] = cell.matrix[11] = 0.0f;
}

// The point p lies in the triangle displaced by t when
// det(e1 + t f1, e2 + t f2, (p - c0) - t h0) = 0, a cubic in t whose coefficients are linear in
// p; divided by its constant leading coefficient it gives the rows and offsets of the cell. A
// leading coefficient of 0 leaves a quadratic (fourth index -2), stored undivided.
inline void SetOuterCellData(LightProbeTetrahedron& cell, const std::vector<Vector3f>& positions,
                             const std::vector<Vector3f>& normals)
{
    const Vector3f c0 = positions[size_t(cell.indices[0])];
    const Vector3f e1 = positions[size_t(cell.indices[1])] - c0;
    const Vector3f e2 = positions[size_t(cell.indices[2])] - c0;
    const Vector3f h0 = normals[size_t(cell.indices[0])];
    const Vector3f f1 = normals[size_t(cell.indices[1])] - h0;
    const Vector3f f2 = normals[size_t(cell.indices[2])] - h0;
    const Vector3f g = -h0;
    // Coefficient k of t^k as n_k . (p - c0) + o_k.
    const float k3 = Determinant(f1, f2, g);
    const Vector3f n2 = Cross(f1, f2);
    const float o2 = Determinant(e1, f2, g) + Determinant(f1, e2, g);
    const Vector3f n1 = Cross(e1, f2) + Cross(f1, e2);
    const float o1 = Determinant(e1, e2, g);
    const Vector3f n0 = Cross(e1, e2);
    const bool cubic = std::fabs(k3) > 1e-6f;
    const float scale = cubic ? 1.0f / k3 : 1.0f;
    const Vector3f rows[3] = {n2 * scale, n1 * scale, n0 * scale};
    const float offsets[3] = {(o2 - Dot(n2, c0)) * scale, (o1 - Dot(n1, c0)) * scale, -Dot(n0, c0) * scale};
    for (int k = 0; k < 3; ++k)
    {
        cell.matrix[3 * k + 0] = rows[k].x;
        cell.matrix[3 * k + 1] = rows[k].y;
        cell.matrix[3 * k + 2] = rows[k].z;
        cell.matrix[9 + k] = offsets[k];
    }
    cell.indices[3] = cubic ? -1 : -2;
}

struct Mesh
{
    std::vector<Vector3f> positions;
    std::vector<Vector3f> hullNormals;
    std::vector<LightProbeTetrahedron> cells;
    std::vector<SphericalHarmonicsL2> coefficients;
    int32_t innerCount = 0;

    // Views of the arrays; valid while the mesh lives and is not changed.
    LightProbeData Data(uint32_t id = 1) const
    {
        LightProbeData data;
        data.id = id;
        data.positions = positions.data();
        data.hullNormals = hullNormals.data();
        data.tetrahedra = cells.data();
        data.tetrahedronCount = int32_t(cells.size());
        data.bakedCoefficients = coefficients.data();
        data.probeCount = int32_t(positions.size());
        return data;
    }
};

inline std::array<int32_t, 3> SortedTriple(int32_t a, int32_t b, int32_t c)
{
    std::array<int32_t, 3> t = {a, b, c};
    std::sort(t.begin(), t.end());
    return t;
}

// (nx + 1) x (ny + 1) x (nz + 1) probes, spacing apart, from the origin.
inline Mesh MakeGridMesh(int nx, int ny, int nz, float spacing)
{
    Mesh mesh;
    auto probe = [&](int x, int y, int z) { return int32_t((z * (ny + 1) + y) * (nx + 1) + x); };
    for (int z = 0; z <= nz; ++z)
        for (int y = 0; y <= ny; ++y)
            for (int x = 0; x <= nx; ++x)
                mesh.positions.push_back(Vector3f(float(x), float(y), float(z)) * spacing);
    static const int kAxisOrders[6][3] = {{0, 1, 2}, {0, 2, 1}, {1, 0, 2}, {1, 2, 0}, {2, 0, 1}, {2, 1, 0}};
    for (int z = 0; z < nz; ++z)
        for (int y = 0; y < ny; ++y)
            for (int x = 0; x < nx; ++x)
                for (const auto& order : kAxisOrders)
                {
                    int corner[3] = {x, y, z};
                    LightProbeTetrahedron cell = {};
                    cell.indices[0] = probe(corner[0], corner[1], corner[2]);
                    for (int step = 0; step < 3; ++step)
                    {
                        ++corner[order[step]];
                        cell.indices[step + 1] = probe(corner[0], corner[1], corner[2]);
                    }
                    for (int& n : cell.neighbors)
                        n = -1;
                    SetTetrahedronData(cell, mesh.positions);
                    mesh.cells.push_back(cell);
                }
    mesh.innerCount = int32_t(mesh.cells.size());

    // Faces: opposite vertex k of cell c. Shared faces link two tetrahedra; the rest are hull.
    std::map<std::array<int32_t, 3>, std::vector<std::pair<int32_t, int>>> faces;
    for (int32_t c = 0; c < mesh.innerCount; ++c)
    {
        const int32_t* v = mesh.cells[size_t(c)].indices;
        for (int k = 0; k < 4; ++k)
            faces[SortedTriple(v[(k + 1) % 4], v[(k + 2) % 4], v[(k + 3) % 4])].push_back({c, k});
    }
    std::vector<std::pair<int32_t, int>> hull;
    for (const auto& face : faces)
    {
        if (face.second.size() == 2)
        {
            mesh.cells[size_t(face.second[0].first)].neighbors[face.second[0].second] = face.second[1].first;
            mesh.cells[size_t(face.second[1].first)].neighbors[face.second[1].second] = face.second[0].first;
        }
        else
            hull.push_back(face.second[0]);
    }

    // Outer cells, their corners ordered so that (c2 - c0) x (c1 - c0) points out of the mesh.
    mesh.hullNormals.assign(mesh.positions.size(), Vector3f(0.0f, 0.0f, 0.0f));
    std::vector<std::vector<Vector3f>> vertexFaceNormals(mesh.positions.size());
    for (const auto& entry : hull)
    {
        const LightProbeTetrahedron& inner = mesh.cells[size_t(entry.first)];
        const int k = entry.second;
        int32_t c[3] = {inner.indices[(k + 1) % 4], inner.indices[(k + 2) % 4], inner.indices[(k + 3) % 4]};
        const Vector3f& p0 = mesh.positions[size_t(c[0])];
        Vector3f outward = Cross(mesh.positions[size_t(c[2])] - p0, mesh.positions[size_t(c[1])] - p0);
        if (Dot(outward, mesh.positions[size_t(inner.indices[k])] - p0) > 0.0f)
        {
            std::swap(c[1], c[2]);
            outward = -outward;
        }
        LightProbeTetrahedron cell = {};
        for (int i = 0; i < 3; ++i)
            cell.indices[i] = c[i];
        cell.indices[3] = -1;
        cell.neighbors[0] = cell.neighbors[1] = cell.neighbors[2] = -1;
        cell.neighbors[3] = entry.first;
        mesh.cells[size_t(entry.first)].neighbors[k] = int32_t(mesh.cells.size());
        mesh.cells.push_back(cell);
        const Vector3f unit = Normalize(outward);
        for (int32_t corner : c)
        {
            std::vector<Vector3f>& seen = vertexFaceNormals[size_t(corner)];
            if (std::none_of(seen.begin(), seen.end(), [&](const Vector3f& n) { return Dot(n, unit) > 0.999f; }))
                seen.push_back(unit);
        }
    }
    for (size_t i = 0; i < mesh.positions.size(); ++i)
    {
        Vector3f sum(0.0f, 0.0f, 0.0f);
        for (const Vector3f& n : vertexFaceNormals[i])
            sum += n;
        if (!vertexFaceNormals[i].empty())
            mesh.hullNormals[i] = Normalize(sum);
    }
    // Outer cells meet across hull edges: the edge opposite corner i borders the neighbour i.
    std::map<std::pair<int32_t, int32_t>, std::vector<std::pair<int32_t, int>>> edges;
    for (int32_t c = mesh.innerCount; c < int32_t(mesh.cells.size()); ++c)
    {
        const int32_t* v = mesh.cells[size_t(c)].indices;
        for (int i = 0; i < 3; ++i)
        {
            const int32_t a = v[(i + 1) % 3];
            const int32_t b = v[(i + 2) % 3];
            edges[{std::min(a, b), std::max(a, b)}].push_back({c, i});
        }
    }
    for (const auto& edge : edges)
    {
        if (edge.second.size() != 2)
            continue;
        mesh.cells[size_t(edge.second[0].first)].neighbors[edge.second[0].second] = edge.second[1].first;
        mesh.cells[size_t(edge.second[1].first)].neighbors[edge.second[1].second] = edge.second[0].first;
    }
    for (int32_t c = mesh.innerCount; c < int32_t(mesh.cells.size()); ++c)
        SetOuterCellData(mesh.cells[size_t(c)], mesh.positions, mesh.hullNormals);

    mesh.coefficients.resize(mesh.positions.size());
    for (size_t i = 0; i < mesh.positions.size(); ++i)
    {
        mesh.coefficients[i].SetZero();
        mesh.coefficients[i].sh[0] = mesh.positions[i].x;
        mesh.coefficients[i].sh[1] = mesh.positions[i].y;
        mesh.coefficients[i].sh[2] = mesh.positions[i].z;
        mesh.coefficients[i].sh[3] = 1.0f;
    }
    return mesh;
}

// Where the weights put the point: the corners (displaced by t for an outer cell) blended.
inline Vector3f BlendedPoint(const Mesh& mesh, int32_t cell, const float weights[4], float t)
{
    const LightProbeTetrahedron& c = mesh.cells[size_t(cell)];
    Vector3f sum(0.0f, 0.0f, 0.0f);
    for (int k = 0; k < 4; ++k)
    {
        if (c.indices[k] < 0)
            continue;
        Vector3f corner = mesh.positions[size_t(c.indices[k])];
        if (c.indices[3] < 0)
            corner += mesh.hullNormals[size_t(c.indices[k])] * t;
        sum += corner * weights[k];
    }
    return sum;
}
} // namespace LightProbeTestMeshes
