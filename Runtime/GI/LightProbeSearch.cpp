/*
 * Each step of the walk goes through three helpers: one rejects a cell whose indices can't be
 * used, one computes the four weights, and one turns the weights into the face to leave by.
 * Tetrahedra and outer cells share the same four-weight convention, so the loop does not need to
 * know which kind it stands in. An outer cell first solves a polynomial for t and then weighs the
 * point in the triangle displaced by t. The only state carried between calls is the caller's cell
 * index, which is both the starting guess and the answer.
 */
#include "Runtime/GI/LightProbeSearch.h"

#include "Runtime/Core/Math/GeometryUtility.h"
#include "Runtime/GI/LightProbeContext.h"

#include <cmath>

namespace
{
// The angle steps of the cubic's three real roots, as single-precision values of 2 pi and 4 pi.
constexpr double kTwoPi = 6.2831854820251465;
constexpr double kFourPi = 12.566370964050293;

float RowTimes(const float* row, const Vector3f& v)
{
    return row[0] * v.x + row[1] * v.y + row[2] * v.z;
}

// Precondition: CellIsUsable has accepted the cell, since the indices are used here unchecked. A
// tetrahedron leaves t as it was, which is how the value of an earlier outer cell survives to the
// end of the walk.
void CellWeights(const LightProbeData& mesh, const LightProbeTetrahedron& cell, const Vector3f& point, float weights[4],
                 float& t)
{
    const int32_t* indices = cell.indices;
    if (indices[3] >= 0)
    {
        // The matrix works on offsets from the fourth corner. At that corner d is zero, so the
        // weights come out as (0, 0, 0, 1).
        const Vector3f d = point - mesh.positions[indices[3]];
        weights[0] = RowTimes(cell.matrix + 0, d);
        weights[1] = RowTimes(cell.matrix + 3, d);
        weights[2] = RowTimes(cell.matrix + 6, d);
        weights[3] = 1.0f - weights[0] - weights[1] - weights[2];
        return;
    }
    const Vector3f corners[3] = {mesh.positions[indices[0]], mesh.positions[indices[1]], mesh.positions[indices[2]]};
    const Vector3f normals[3] = {mesh.hullNormals[indices[0]], mesh.hullNormals[indices[1]],
                                 mesh.hullNormals[indices[2]]};
    ComputeOuterCellWeights(corners, normals, point, cell, weights, t);
}

// A cell whose probe indices all name probes: a corrupt index would read past the arrays.
bool CellIsUsable(const LightProbeData& mesh, const LightProbeTetrahedron& cell)
{
    for (int k = 0; k < 4; ++k)
    {
        const int32_t index = cell.indices[k];
        // Reached after indices 0 to 2 have passed the range test. A negative fourth index marks
        // an outer cell, which also reads the hull normals.
        if (k == 3 && index < 0)
            return mesh.hullNormals != nullptr;
        if (index < 0 || index >= mesh.probeCount)
            return false;
    }
    return true;
}

// The face to cross: the one opposite the smallest weight (ties go to the later face).
int SmallestWeightFace(const float w[4])
{
    if (w[0] < w[1] && w[0] < w[2] && w[0] < w[3])
        return 0;
    // No comparison with w[0] is needed: w[0] failed to be the strict minimum, so the smallest of
    // the other three is not above it. For (0.5, -0.2, -0.2, 0.9) this test fails on the tie and
    // the last line returns face 2.
    if (w[1] < w[2] && w[3] > w[1])
        return 1;
    return w[3] > w[2] ? 2 : 3;
}
} // namespace

float SolveOuterCellParameter(bool cubic, double a, double b, double c)
{
    if (!cubic)
    {
        // With almost no t^2 term the equation is treated as b t + c = 0, which avoids dividing by
        // a tiny a. If b is tiny too, t is 0.
        if (std::fabs(a) < 1e-5)
            return std::fabs(b) > 1e-5 ? float(-c / b) : 0.0f;
        const double q = b * b - 4.0 * a * c;
        return q < 0.0 ? 0.0f : float(0.5 / a * (std::sqrt(q) - b));
    }
    // Substituting t = s - B removes the squared term and leaves s^3 + 3 C s + 2 E = 0. The sign
    // of D + E * E then tells one real root (positive) from three.
    const double B = a / 3.0;
    const double C = b / 3.0 - B * B;
    const double D = C * C * C;
    const double E = B * B * B - B * b / 2.0 + c / 2.0;
    if (D + E * E > 0.0)
    {
        // For t^3 - 8, B and C are 0 and E is -4, so F is cbrt(4 + 4) = 2 and the root is 2.
        const double F = std::cbrt(std::sqrt(D + E * E) - E);
        return float(F - B - C / F);
    }
    const double R = std::sqrt(-D);
    // D and E both 0: one triple root, where the angle below would divide 0 by 0.
    if (R == 0.0)
        return float(-B);
    // Rounding can push the ratio just past 1 or -1, where acos would return NaN.
    const double theta = std::acos(std::fmax(-1.0, std::fmin(1.0, -E / R)));
    const double S = std::cbrt(R);
    const double scale = S - C / S;
    const double roots[3] = {scale * std::cos(theta / 3.0) - B, scale * std::cos((theta + kTwoPi) / 3.0) - B,
                             scale * std::cos((theta + kFourPi) / 3.0) - B};
    // A negative value means no root has qualified yet. For t^3 - 7 t + 6 the roots are about 2,
    // -3 and 1, and the loop settles on 1.
    double smallestNonNegative = -1.0;
    double largest = roots[0];
    for (double root : roots)
    {
        if (root >= 0.0 && (smallestNonNegative < 0.0 || root < smallestNonNegative))
            smallestNonNegative = root;
        if (root > largest)
            largest = root;
    }
    return float(smallestNonNegative >= 0.0 ? smallestNonNegative : largest);
}

void ComputeOuterCellWeights(const Vector3f corners[3], const Vector3f hullNormals[3], const Vector3f& point,
                             const LightProbeTetrahedron& cell, float weights[4], float& t)
{
    const Vector3f& c0 = corners[0];
    // The cross product is not normalised, so d is the distance to the face scaled by twice the
    // triangle's area. Its sign is what decides the branch below.
    const float d = Dot(point - c0, Cross(corners[2] - c0, corners[1] - c0));
    t = d;
    if (d < 0.0f)
    {
        weights[0] = weights[1] = weights[2] = 0.0f;
        // The -1 makes SmallestWeightFace return 3, so the walk leaves through the hull triangle
        // itself.
        weights[3] = -1.0f;
        return;
    }
    const float* m = cell.matrix;
    // Each coefficient is linear in the point: three matrix entries times its coordinates plus one
    // constant from m[9] to m[11].
    const double a = double(RowTimes(m + 0, point)) + m[9];
    const double b = double(RowTimes(m + 3, point)) + m[10];
    const double c = double(RowTimes(m + 6, point)) + m[11];
    t = SolveOuterCellParameter(cell.indices[3] == -1, a, b, c);
    const Vector3f w = TriangleBarycentricWeights(c0 + hullNormals[0] * t, corners[1] + hullNormals[1] * t,
                                                  corners[2] + hullNormals[2] * t, point);
    weights[0] = w.x;
    weights[1] = w.y;
    weights[2] = w.z;
    weights[3] = 0.0f;
}

void FindLightProbeCell(const LightProbeData& mesh, const Vector3f& point, int32_t& cell, LightProbeCellWeights& result)
{
    const int32_t count = mesh.tetrahedronCount;
    if (count <= 0 || mesh.tetrahedra == nullptr || mesh.positions == nullptr)
        return;
    if (cell < 0 || cell >= count)
        cell = 0;
    int32_t previous = -1;
    int32_t beforePrevious = -1;
    float weights[4] = {0.0f, 0.0f, 0.0f, 0.0f};
    float t = 0.0f;
    for (int32_t step = 0; step < count; ++step)
    {
        const LightProbeTetrahedron& current = mesh.tetrahedra[cell];
        if (!CellIsUsable(mesh, current))
            break;
        CellWeights(mesh, current, point, weights, t);
        if (weights[0] >= 0.0f && weights[1] >= 0.0f && weights[2] >= 0.0f && weights[3] >= 0.0f)
            break;
        // In a walk 4, 7, 4 the third step finds beforePrevious equal to 4 and stops, with the
        // weights just computed for cell 4. The containment test comes first, so a cell that does
        // hold the point is accepted normally.
        if (cell == beforePrevious)
            break;
        const int32_t next = current.neighbors[SmallestWeightFace(weights)];
        // A face on the mesh's edge (or a stored neighbour that names no cell) ends the walk here.
        if (next < 0 || next >= count)
            break;
        beforePrevious = previous;
        previous = cell;
        cell = next;
    }
    for (int k = 0; k < 4; ++k)
        result.weights[k] = weights[k];
    result.t = t;
}

bool SearchLightProbeCells(const LightProbeData& mesh, const Vector3f& point, int32_t& cell, float weights[4])
{
    // FindLightProbeCell returns nothing, so the same conditions are tested here to tell the
    // caller that weights was not written.
    if (mesh.tetrahedronCount <= 0 || mesh.tetrahedra == nullptr || mesh.positions == nullptr)
        return false;
    LightProbeCellWeights found;
    FindLightProbeCell(mesh, point, cell, found);
    for (int k = 0; k < 4; ++k)
        weights[k] = found.weights[k];
    return true;
}
