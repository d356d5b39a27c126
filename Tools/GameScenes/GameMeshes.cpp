#include "Tools/GameScenes/GameMeshes.h"

#include "Runtime/Core/Math/Vector3.h"
#include "Tools/GameScenes/LaneLayout.h"
#include "Runtime/Meshes/Mesh.h"

#include <cmath>
#include <cstring>
#include <iterator>
#include <vector>

namespace Bowling
{
namespace
{
constexpr float kPi = 3.14159265f;

struct Vertex
{
    Vector3f position;
    Vector3f normal;
    float u, v;
};

Vector3f Normalized(const Vector3f& v)
{
    return NormalizeSafe(v);
}

// Vertices and triangles of one shape; each triangle is wound to face its vertices' normals,
// and a triangle of no area (at a pole) is left out.
class Shape
{
public:
    uint32_t Add(const Vertex& vertex)
    {
        m_Vertices.push_back(vertex);
        return uint32_t(m_Vertices.size() - 1);
    }
    void Triangle(uint32_t a, uint32_t b, uint32_t c)
    {
        const Vector3f& pa = m_Vertices[a].position;
        const Vector3f cross = Cross(m_Vertices[b].position - pa, m_Vertices[c].position - pa);
        if (Dot(cross, cross) < 1e-14f)
            return;
        const Vector3f normal = m_Vertices[a].normal + m_Vertices[b].normal + m_Vertices[c].normal;
        const bool facing = Dot(cross, normal) >= 0.0f;
        m_Indices.insert(m_Indices.end(), {a, facing ? b : c, facing ? c : b});
    }
    // A quad of corners in turn round its edge.
    void Quad(uint32_t a, uint32_t b, uint32_t c, uint32_t d)
    {
        Triangle(a, b, c);
        Triangle(a, c, d);
    }

    // A grid of (columns + 1) x (rows + 1) vertices from the function of (column, row), quads
    // between them.
    template <typename At> void Grid(int columns, int rows, At at)
    {
        const uint32_t first = uint32_t(m_Vertices.size());
        for (int row = 0; row <= rows; ++row)
            for (int column = 0; column <= columns; ++column)
                Add(at(column, row));
        const uint32_t width = uint32_t(columns + 1);
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
            {
                const uint32_t corner = first + uint32_t(row) * width + uint32_t(column);
                Quad(corner, corner + width, corner + width + 1, corner + 1);
            }
    }

    // Writes the shape into the mesh, with tangents along u from the texture coordinates (w: the
    // side v runs to, for a shader's bitangent).
    bool WriteTo(Mesh& mesh) const
    {
        const size_t count = m_Vertices.size();
        std::vector<Vector3f> positions(count), normals(count), along(count, Vector3f(0, 0, 0)),
            across(count, Vector3f(0, 0, 0));
        std::vector<float> uvs(count * 2), tangents(count * 4);
        for (size_t i = 0; i < count; ++i)
        {
            positions[i] = m_Vertices[i].position;
            normals[i] = m_Vertices[i].normal;
            uvs[i * 2] = m_Vertices[i].u;
            uvs[i * 2 + 1] = m_Vertices[i].v;
        }
        for (size_t t = 0; t + 2 < m_Indices.size(); t += 3)
        {
            const Vertex& a = m_Vertices[m_Indices[t]];
            const Vertex& b = m_Vertices[m_Indices[t + 1]];
            const Vertex& c = m_Vertices[m_Indices[t + 2]];
            const Vector3f e1 = b.position - a.position, e2 = c.position - a.position;
            const float du1 = b.u - a.u, dv1 = b.v - a.v, du2 = c.u - a.u, dv2 = c.v - a.v;
            const float det = du1 * dv2 - du2 * dv1;
            if (std::fabs(det) < 1e-12f)
                continue;
            const Vector3f s = (e1 * dv2 - e2 * dv1) * (1.0f / det);
            const Vector3f r = (e2 * du1 - e1 * du2) * (1.0f / det);
            for (size_t k = 0; k < 3; ++k)
            {
                along[m_Indices[t + k]] += s;
                across[m_Indices[t + k]] += r;
            }
        }
        for (size_t i = 0; i < count; ++i)
        {
            const Vector3f& n = normals[i];
            Vector3f tangent = Normalized(along[i] - n * Dot(n, along[i]));
            if (Dot(tangent, tangent) == 0.0f)
            {
                // No texture direction here (a lone pole vertex): any direction across the normal.
                tangent = Normalized(Cross(std::fabs(n.y) < 0.9f ? Vector3f(0, 1, 0) : Vector3f(1, 0, 0), n));
            }
            const float w = Dot(Cross(n, tangent), across[i]) < 0.0f ? -1.0f : 1.0f;
            tangents[i * 4] = tangent.x;
            tangents[i * 4 + 1] = tangent.y;
            tangents[i * 4 + 2] = tangent.z;
            tangents[i * 4 + 3] = w;
        }
        mesh.Clear(false);
        mesh.SetVertices(positions.data(), count);
        return mesh.SetChannelData(kShaderChannelNormal, normals.data(), count) &&
               mesh.SetChannelData(kShaderChannelTexCoord0, uvs.data(), count) &&
               mesh.SetChannelData(kShaderChannelTangent, tangents.data(), count) &&
               mesh.SetIndices(0, m_Indices.data(), m_Indices.size(), kPrimitiveTriangles);
    }

private:
    std::vector<Vertex> m_Vertices;
    std::vector<uint32_t> m_Indices;
};

// A face of a box: the corner, the two edges it spans (u along the first, v along the second)
// and its outward normal.
void BoxFace(Shape& shape, const Vector3f& corner, const Vector3f& uEdge, const Vector3f& vEdge)
{
    const Vector3f normal = Normalized(Cross(uEdge, vEdge));
    shape.Grid(
        1, 1,
        [&](int column, int row) {
            return Vertex{corner + uEdge * float(column) + vEdge * float(row), normal, float(column), float(row)};
        });
}

// A surface turned round the y axis from the profile of (height, radius) points, bottom to top,
// with sides steps round; u runs round, v up the height.
void Lathe(Shape& shape, const float (*profile)[2], int points, int sides, float bottom, float height)
{
    // Each point's normal in the (radius, height) plane: across the profile's direction there.
    std::vector<float> normalR(static_cast<size_t>(points)), normalY(static_cast<size_t>(points));
    for (int i = 0; i < points; ++i)
    {
        const int before = i > 0 ? i - 1 : i, after = i + 1 < points ? i + 1 : i;
        const float dy = profile[after][0] - profile[before][0];
        const float dr = profile[after][1] - profile[before][1];
        const float length = std::sqrt(dy * dy + dr * dr);
        normalR[size_t(i)] = dy / length;
        normalY[size_t(i)] = -dr / length;
    }
    shape.Grid(sides, points - 1,
               [&](int side, int point)
               {
                   const float angle = 2.0f * kPi * float(side) / float(sides);
                   const float c = std::cos(angle), s = std::sin(angle);
                   const float y = profile[point][0], r = profile[point][1];
                   const float nr = normalR[size_t(point)], ny = normalY[size_t(point)];
                   return Vertex{Vector3f(r * c, bottom + y, r * s), Normalized(Vector3f(nr * c, ny, nr * s)),
                                 float(side) / float(sides), y / height};
               });
}
} // namespace

bool FillLaneMesh(Mesh& mesh)
{
    // x -5..5, y -0.5..0.5, z along the lane's length either side of its middle.
    Shape shape;
    const float x = lane::kWoodWidth * 0.5f, y = 0.5f, z = lane::kLaneLength * 0.5f;
    BoxFace(shape, Vector3f(x, y, -z), Vector3f(-2 * x, 0, 0), Vector3f(0, 0, 2 * z));  // top
    BoxFace(shape, Vector3f(-x, -y, -z), Vector3f(2 * x, 0, 0), Vector3f(0, 0, 2 * z)); // bottom
    BoxFace(shape, Vector3f(-x, -y, -z), Vector3f(0, 0, 2 * z), Vector3f(0, 2 * y, 0)); // left
    BoxFace(shape, Vector3f(x, -y, z), Vector3f(0, 0, -2 * z), Vector3f(0, 2 * y, 0));  // right
    BoxFace(shape, Vector3f(x, -y, -z), Vector3f(-2 * x, 0, 0), Vector3f(0, 2 * y, 0)); // near end
    BoxFace(shape, Vector3f(-x, -y, z), Vector3f(2 * x, 0, 0), Vector3f(0, 2 * y, 0));  // far end
    return shape.WriteTo(mesh);
}

bool FillGutterMesh(Mesh& mesh)
{
    // From the left rim (angle pi) down through the bottom to the right rim, along z.
    const int segments = 12;
    const float radius = 1.0f, rim = -0.5f, length = lane::kLaneLength;
    Shape shape;
    shape.Grid(segments, 1,
               [&](int segment, int end)
               {
                   const float angle = kPi + kPi * float(segment) / float(segments);
                   const float c = std::cos(angle), s = std::sin(angle);
                   return Vertex{Vector3f(radius * c, rim + radius * s, length * (float(end) - 0.5f)),
                                 Vector3f(-c, -s, 0), float(segment) / float(segments), float(end)};
               });
    return shape.WriteTo(mesh);
}

bool FillBlockMesh(Mesh& mesh)
{
    // x, y and z -0.5..0.5; u and v run 0..1 across each face.
    Shape shape;
    const float h = 0.5f;
    BoxFace(shape, Vector3f(h, h, -h), Vector3f(-1, 0, 0), Vector3f(0, 0, 1));  // top
    BoxFace(shape, Vector3f(-h, -h, -h), Vector3f(1, 0, 0), Vector3f(0, 0, 1)); // bottom
    BoxFace(shape, Vector3f(-h, -h, -h), Vector3f(0, 0, 1), Vector3f(0, 1, 0)); // left
    BoxFace(shape, Vector3f(h, -h, h), Vector3f(0, 0, -1), Vector3f(0, 1, 0));  // right
    BoxFace(shape, Vector3f(h, -h, -h), Vector3f(-1, 0, 0), Vector3f(0, 1, 0)); // near
    BoxFace(shape, Vector3f(-h, -h, h), Vector3f(1, 0, 0), Vector3f(0, 1, 0));  // far
    return shape.WriteTo(mesh);
}

bool FillPinMesh(Mesh& mesh)
{
    // (height above the base, radius): the base, the belly, the neck, the head, the crown.
    const float profile[][2] = {{0.0f, 0.0f},    {0.0f, 0.1f},    {0.05f, 0.13f},  {0.3f, 0.19f}, {0.45f, 0.2f},
                                {0.6f, 0.18f},   {0.85f, 0.105f}, {0.95f, 0.085f}, {1.1f, 0.1f},  {1.28f, 0.11f},
                                {1.42f, 0.085f}, {1.48f, 0.04f},  {1.5f, 0.0f}};
    Shape shape;
    Lathe(shape, profile, int(std::size(profile)), 24, -0.75f, 1.5f);
    // The pin is stored compressed at the finest level: its positions keep about a millionth of
    // its height.
    mesh.SetMeshCompression(1);
    return shape.WriteTo(mesh);
}

bool FillBallMesh(Mesh& mesh)
{
    const int segments = 24, rings = 16;
    const float radius = 0.5f;
    Shape shape;
    shape.Grid(segments, rings,
               [&](int segment, int ring)
               {
                   const float longitude = 2.0f * kPi * float(segment) / float(segments);
                   const float latitude = kPi * (float(ring) / float(rings) - 0.5f);
                   const Vector3f normal(std::cos(latitude) * std::cos(longitude), std::sin(latitude),
                                         std::cos(latitude) * std::sin(longitude));
                   return Vertex{normal * radius, normal, float(segment) / float(segments), float(ring) / float(rings)};
               });
    return shape.WriteTo(mesh);
}

namespace
{
const GameMesh kGameMeshes[] = {
    {kLaneMesh, &FillLaneMesh}, {kGutterMesh, &FillGutterMesh}, {kPinMesh, &FillPinMesh},
    {kBallMesh, &FillBallMesh}, {kBlockMesh, &FillBlockMesh},
};
} // namespace

const GameMesh* GetGameMeshes(size_t& count)
{
    count = std::size(kGameMeshes);
    return kGameMeshes;
}

const GameMesh* FindGameMesh(const char* name)
{
    for (const GameMesh& mesh : kGameMeshes)
        if (std::strcmp(mesh.name, name) == 0)
            return &mesh;
    return nullptr;
}
} // namespace Bowling
