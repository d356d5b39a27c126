/*
 * Tests boxes, spheres and points against planes and each other, builds and bounds frustum
 * corners, clips polygons, and casts rays, using nothing but the arguments and constant tables.
 * The larger functions are built from the small ones: ClipFrustumToBoundsAndExtrude runs
 * ClipPolygonAgainstPlane once per box plane and then RayExitFromBox per surviving point, and the
 * clipper finds its crossings with IntersectSegmentPlane. Culling planes are laid out once by
 * PrepareOptimizedPlanes and its blocks are then read by the two optimized tests. The corner order
 * written by GetFrustumCorners is assumed by the slice, bounding sphere and extrusion code, so it
 * can't change in one place alone.
 */
#include "Runtime/RenderNodes/CullingMath.h"

#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"

#include <cmath>
#include <utility>

namespace
{
// The transform hierarchy's flag for a non-uniformly scaled Transform.
constexpr int32_t kNonUniformScaleBit = 1 << 1;

constexpr float kProjectionMinW = 1e-7f;
// Compared with products that are not normalized, so what counts as parallel depends on the
// lengths involved. For a segment and a unit normal it is the difference between the two ends'
// distances to the plane.
constexpr float kParallelEpsilon = 1e-6f;
// Four points whose tetrahedron is flatter than this against its longest edge count as coplanar
// (a regular tetrahedron scores about 0.7).
constexpr float kCoplanarVolume = 1e-6f;

// m * (p, 1) with the perspective divide; (0, 0, 0) where w is too near 0 to divide by.
Vector3f ProjectPoint(const Matrix4x4f& m, const Vector3f& p)
{
    const Vector4f r = m.MultiplyVector4(Vector4f(p, 1.0f));
    // Written as a negated "greater than" so that a NaN w also takes the zero result.
    if (!(std::fabs(r.w) > kProjectionMinW))
        return Vector3f::zero;
    return Vector3f(r.x / r.w, r.y / r.w, r.z / r.w);
}

// The sphere about the centroid through the farthest of the points.
Sphere EnclosingCentroidSphere(const Vector3f* points, int count)
{
    Vector3f center = Vector3f::zero;
    for (int i = 0; i < count; ++i)
        center += points[i];
    // count must be above 0 here. The centroid is quick to find but is not in general the centre
    // of the smallest enclosing sphere.
    center *= 1.0f / float(count);
    float sqrRadius = 0.0f;
    for (int i = 0; i < count; ++i)
        sqrRadius = Max(sqrRadius, SqrMagnitude(points[i] - center));
    return Sphere{center, std::sqrt(sqrRadius)};
}

// Where the ray from origin along direction, for t in [0, 1e30], leaves the box, by slabs in the
// order z, y, x. False when it misses; a direction component within 1e-10 of 0 counts as
// parallel to its slab, which the origin must then lie in.
bool RayExitFromBox(const Vector3f& origin, const Vector3f& direction, const MinMaxAABB& box, float& exitT)
{
    // Starting at 0 rather than minus infinity rejects a box that lies entirely behind the origin,
    // because its tFar is then negative.
    float tNear = 0.0f;
    float tFar = 1e30f;
    for (int axis = 2; axis >= 0; --axis)
    {
        const float o = origin[axis], d = direction[axis];
        const float lo = box.m_Min[axis], hi = box.m_Max[axis];
        if (std::fabs(d) <= 1e-10f)
        {
            if (o < lo || o > hi)
                return false;
            continue;
        }
        float t0 = (lo - o) / d;
        float t1 = (hi - o) / d;
        // A negative direction component reaches the high side first. After the swap t0 is the
        // entry and t1 the exit. With the origin at 0.5 in a slab from 0 to 1 and d = -1, 0.5 and
        // -0.5 become -0.5 and 0.5, so tNear stays 0 and tFar becomes 0.5.
        if (t0 > t1)
            std::swap(t0, t1);
        tNear = Max(tNear, t0);
        tFar = Min(tFar, t1);
        if (tNear > tFar)
            return false;
    }
    exitT = tFar;
    return true;
}

// Polygons as a byte count each and their points one after another, in a fixed workspace.
template <int kPolygons, int kPoints> struct PolygonBuffer
{
    uint8_t counts[kPolygons];
    Vector3f points[kPoints];
    int polygonCount = 0;
    int pointCount = 0;

    void Clear() { polygonCount = pointCount = 0; }
    // Adds the polygon, cut to the room that is left (and to the 255 points a count holds);
    // nothing when no polygon fits.
    void Add(const Vector3f* polygon, int count)
    {
        count = Min(Min(count, 255), kPoints - pointCount);
        // A full point array also ends up here, because the room left, and with it count, is then
        // 0.
        if (polygonCount == kPolygons || count <= 0)
            return;
        for (int i = 0; i < count; ++i)
            points[pointCount + i] = polygon[i];
        counts[polygonCount++] = uint8_t(count);
        pointCount += count;
    }
};
} // namespace

// Compares squares, which saves a root. A sphere of radius 0 never intersects, even with its
// centre inside the box, since 0 < 0 is false.
bool IntersectAABBSphere(const AABB& box, const Sphere& sphere)
{
    return CalculateSqrDistance(sphere.center, box) < sphere.radius * sphere.radius;
}

bool IntersectTransformedAABBSphere(const AABB& localBox, const Matrix4x4f& localToWorld, int32_t transformType,
                                    const Sphere& worldSphere)
{
    const Vector3f columns[3] = {localToWorld.GetAxisX(), localToWorld.GetAxisY(), localToWorld.GetAxisZ()};
    if ((transformType & kNonUniformScaleBit) == 0)
    {
        // Rotation, translation and one scale: take the sphere into the box's space.
        const float scale = transformType != 0 ? 1.0f / Magnitude(columns[0]) : 1.0f;
        const Vector3f offset = worldSphere.center - localToWorld.GetPosition();
        // Each column is a unit axis times the scale s, so a dot product with it yields the local
        // coordinate times s squared. Multiplying by 1 / s squared undoes both factors without
        // inverting the matrix. With s = 2, an offset of 6 along x gives 12 * 0.25 = 3, and a
        // world radius of 4 becomes 2.
        const float sqrScale = scale * scale;
        const Vector3f localCenter(sqrScale * Dot(offset, columns[0]), sqrScale * Dot(offset, columns[1]),
                                   sqrScale * Dot(offset, columns[2]));
        const float localRadius = scale * worldSphere.radius;
        return CalculateSqrDistance(localCenter, localBox) < localRadius * localRadius;
    }

    const Vector3f d = worldSphere.center - localToWorld.MultiplyPoint3(localBox.m_Center);
    const float sqrRadius = worldSphere.radius * worldSphere.radius;
    // The box's centre belongs to the box, so a sphere containing it is a hit whatever the axes
    // look like.
    if (SqrMagnitude(d) < sqrRadius)
        return true;

    Vector3f axes[3];
    float lengths[3];
    for (int i = 0; i < 3; ++i)
    {
        lengths[i] = Magnitude(columns[i]);
        // A column of length 0 is left as it is instead of being divided by 0. In the unskewed
        // case its gap is then 0, so a flattened axis separates nothing.
        axes[i] = lengths[i] > 0.0f ? columns[i] / lengths[i] : columns[i];
    }
    const float skew =
        Max(Max(std::fabs(Dot(axes[0], axes[1])), std::fabs(Dot(axes[1], axes[2]))), std::fabs(Dot(axes[2], axes[0])));
    const bool skewed = skew > 1e-4f;
    if (skewed)
    {
        // A sheared box is separated along its face normals, the rows of the inverse of its axes.
        Matrix3x3f normals;
        // Row i of an inverse is perpendicular to every column except column i, which makes it the
        // normal of the face spanned by the other two axes.
        normals.MakeFromColumns(axes[0], axes[1], axes[2]);
        // A singular set of axes leaves zero normals, which separate nothing.
        normals.Invert();
        for (int i = 0; i < 3; ++i)
            axes[i] = NormalizeSafe(normals.GetRow(i));
    }

    float gaps[3];
    for (int i = 0; i < 3; ++i)
    {
        // Half the box's thickness along the axis. On a face normal the other two columns
        // contribute nothing, so one product is enough: with columns (1, 0, 0) and (1, 1, 0), the
        // first normal is (0.707, -0.707, 0) and an extent of 1 gives 0.707.
        const float halfSize =
            skewed ? localBox.m_Extent[i] * Dot(columns[i], axes[i]) : localBox.m_Extent[i] * lengths[i];
        gaps[i] = Max(std::fabs(Dot(d, axes[i])) - std::fabs(halfSize), 0.0f);
    }
    // Skewed normals are not perpendicular to each other, so their gaps can't be combined by
    // Pythagoras. The largest gap is a lower bound on the distance, which means a sphere just off
    // an edge or corner may still be reported as a hit.
    if (skewed)
        return Max(Max(gaps[0], gaps[1]), gaps[2]) < worldSphere.radius;
    // With perpendicular axes the squared gaps add up to the squared distance. Gaps of 3 and 4
    // give 25, which a radius of 5 does not exceed, so that sphere misses.
    return gaps[0] * gaps[0] + gaps[1] * gaps[1] + gaps[2] * gaps[2] < sqrRadius;
}

bool AABBInsidePlanesMask(const AABB& box, const Plane* planes, uint32_t mask)
{
    int index = 0;
    // The bit is 64 bits wide because a 32-bit one would wrap to 0 after bit 31 and never exceed a
    // mask with that bit set. The loop ends after the highest set bit, so planes beyond it are not
    // read: a mask of 5 tests planes 0 and 2 and stops.
    for (uint64_t bit = 1; bit <= mask; bit <<= 1, ++index)
        if ((mask & bit) != 0 && AABBMaxDistanceToPlane(box, planes[index]) < 0.0f)
            return false;
    return true;
}

int PrepareOptimizedPlanes(const Plane* planes, int count, OptimizedPlanes* out)
{
    if (count <= 0)
        return 0;
    const int blocks = (count + 3) / 4;
    for (int k = 0; k < blocks; ++k)
        for (int j = 0; j < 4; ++j)
        {
            // The clamp repeats the last plane in the spare lanes. Six planes make two blocks, and
            // lanes 2 and 3 of the second would be planes 6 and 7 but both read plane 5.
            const Plane& plane = planes[Min(4 * k + j, count - 1)];
            out[k].normalX[j] = plane.normal.x;
            out[k].normalY[j] = plane.normal.y;
            out[k].normalZ[j] = plane.normal.z;
            out[k].distance[j] = plane.distance;
        }
    return blocks * 4;
}

bool AABBInsideOptimizedPlanes(const AABB& box, const OptimizedPlanes* planes, int count)
{
    const Vector3f& c = box.m_Center;
    const Vector3f& e = box.m_Extent;
    // Stepping by whole blocks makes 6 and its padded form 8 visit the same two blocks, so either
    // count works.
    for (int i = 0; i < count; i += 4)
    {
        const OptimizedPlanes& block = planes[i / 4];
        // Four lanes without a branch between them, so the compiler evaluates them side by side.
        bool behind = false;
        for (int j = 0; j < 4; ++j)
        {
            // The signed distance of the box corner farthest along the normal: the centre's
            // distance plus the extent projected on the absolute normal. If even that corner is
            // behind, the whole box is. With normal (1, 0, 0), distance 0 and extent 1, a centre
            // at x = -2 gives -1 and fails, while x = -1 gives 0 and passes.
            const float reach = block.normalX[j] * c.x + block.normalY[j] * c.y + block.normalZ[j] * c.z +
                                block.distance[j] + std::fabs(block.normalX[j]) * e.x +
                                std::fabs(block.normalY[j]) * e.y + std::fabs(block.normalZ[j]) * e.z;
            behind |= reach < 0.0f;
        }
        if (behind)
            return false;
    }
    return true;
}

// Tests each plane separately, so a sphere outside near an edge where two planes meet can still
// pass. That errs towards keeping an object.
bool SphereInsideOptimizedPlanes(const Sphere& sphere, const OptimizedPlanes* planes, int count)
{
    const Vector3f& c = sphere.center;
    for (int i = 0; i < count; i += 4)
    {
        const OptimizedPlanes& block = planes[i / 4];
        bool behind = false;
        for (int j = 0; j < 4; ++j)
        {
            const float distance =
                block.normalX[j] * c.x + block.normalY[j] * c.y + block.normalZ[j] * c.z + block.distance[j];
            // The radius is compared directly with the plane value, which is a true distance only
            // for normals of unit length.
            behind |= distance < -sphere.radius;
        }
        if (behind)
            return false;
    }
    return true;
}

float DistanceBehindNearestPlane(const Vector3f& p, const Plane* planes, int count)
{
    float nearest = -HUGE_VALF;
    for (int i = 0; i < count; ++i)
    {
        const float t = planes[i].GetDistanceToPoint(p);
        // Among negative distances the greatest is the shallowest. Distances of -3, -1 and 2 leave
        // -1, so the result is 1.
        if (t > nearest && t < 0.0f)
            nearest = t;
    }
    return nearest == -HUGE_VALF ? 0.0f : -nearest;
}

void GetFrustumCorners(const Matrix4x4f& clipToWorld, Vector3f outCorners[8])
{
    static const float kClipCorners[8][3] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                             {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};
    for (int i = 0; i < 8; ++i)
        outCorners[i] = ProjectPoint(clipToWorld, Vector3f(kClipCorners[i]));
}

void GetFrustumSliceCorners(const Vector3f corners[8], float nearFraction, float farFraction, Vector3f outCorners[8])
{
    for (int i = 0; i < 4; ++i)
    {
        // Both corners are copied before anything is written. When outCorners is the same array as
        // corners, the first write replaces the near corner that the second interpolation still
        // needs.
        const Vector3f nearCorner = corners[i];
        const Vector3f farCorner = corners[i + 4];
        outCorners[i] = nearCorner * (1.0f - nearFraction) + farCorner * nearFraction;
        outCorners[i + 4] = nearCorner * (1.0f - farFraction) + farCorner * farFraction;
    }
}

Sphere CalculateFrustumBoundingSphere(const Vector3f corners[8])
{
    // Corners 0 and 3 are one near edge, 5 and 7 a far diagonal. In a slice symmetric about its
    // axis, the far-diagonal sphere and the sphere through all four are centred on that axis, so
    // the corners left out lie at the same distances as these.
    const Vector3f p[4] = {corners[0], corners[3], corners[5], corners[7]};
    // The sphere about the midpoint of a and b holds the other two.
    auto holds = [](const Vector3f& a, const Vector3f& b, const Vector3f& c, const Vector3f& d, Sphere& out)
    {
        const Vector3f center = (a + b) * 0.5f;
        const float sqrRadius = SqrMagnitude(a - center);
        if (!(SqrMagnitude(c - center) <= sqrRadius && SqrMagnitude(d - center) <= sqrRadius))
            return false;
        out = Sphere{center, std::sqrt(sqrRadius)};
        return true;
    };
    Sphere sphere;
    // The far diagonal is tried first, and sphere is written only by the attempt that succeeds.
    if (holds(p[2], p[3], p[0], p[1], sphere) || holds(p[0], p[1], p[2], p[3], sphere))
        return sphere;
    return CalculateSphereFromFourPoints(p);
}

Sphere CalculateSphereFromFourPoints(const Vector3f points[4])
{
    // Cramer's rule on the sphere equation |p|^2 + D.p + c = 0 through the four points; the
    // determinants are taken with the points as columns, which leaves them unchanged.
    auto determinant = [&points](auto column)
    {
        Matrix4x4f m;
        for (int i = 0; i < 4; ++i)
            m.SetColumn(i, column(points[i]));
        return m.GetDeterminant();
    };
    const float a = determinant([](const Vector3f& p) { return Vector4f(p.x, p.y, p.z, 1.0f); });
    const float dx = determinant([](const Vector3f& p) { return Vector4f(SqrMagnitude(p), p.y, p.z, 1.0f); });
    const float dy = determinant([](const Vector3f& p) { return Vector4f(p.x, SqrMagnitude(p), p.z, 1.0f); });
    const float dz = determinant([](const Vector3f& p) { return Vector4f(p.x, p.y, SqrMagnitude(p), 1.0f); });
    const float c = determinant([](const Vector3f& p) { return Vector4f(SqrMagnitude(p), p.x, p.y, p.z); });
    // a is six times the volume of the tetrahedron; against the cube of its longest edge from
    // point 0 it says how far the points are from lying in one plane.
    float sqrEdge = 0.0f;
    for (int i = 1; i < 4; ++i)
        sqrEdge = Max(sqrEdge, SqrMagnitude(points[i] - points[0]));
    // Both sides grow with the cube of the size, so the test judges shape and not scale. The
    // strict comparison sends four identical points, where both sides are 0, to the centroid
    // sphere with radius 0.
    if (std::fabs(a) > kCoplanarVolume * sqrEdge * std::sqrt(sqrEdge))
    {
        // The centre is -D / 2 in the sphere equation, and its squared length minus c / a is the
        // squared radius. For (0, 0, 0), (2, 0, 0), (0, 2, 0) and (0, 0, 2), a is -8, dx, dy and
        // dz are -16 and c is 0, which gives centre (1, 1, 1) and radius 1.732.
        const Vector3f center = Vector3f(dx, dy, dz) * (0.5f / a);
        const float radius = std::sqrt(SqrMagnitude(center) - c / a);
        // Rounding can make the value under the root negative, and large coordinates can overflow.
        // Either leaves a non-finite number, and the centroid sphere is used instead.
        if (IsFinite(center) && std::isfinite(radius))
            return Sphere{center, radius};
    }
    return EnclosingCentroidSphere(points, 4);
}

void CalculatePyramidPoints(const Matrix4x4f& m, float distance, float ratio, Vector3f outPoints[5])
{
    // A distance of 10 with a ratio of 2 gives h = 5, so the base is 10 wide. The axes are used at
    // their own length, so scale in the matrix scales the pyramid too.
    const float h = distance / ratio;
    const Vector3f apex = m.GetPosition();
    const Vector3f base = apex + m.GetAxisZ() * distance;
    const Vector3f x = m.GetAxisX() * h;
    const Vector3f y = m.GetAxisY() * h;
    outPoints[0] = apex;
    outPoints[1] = base - x - y;
    outPoints[2] = base + x - y;
    outPoints[3] = base + x + y;
    outPoints[4] = base - x + y;
}

bool ClipPolygonAgainstPlane(const Vector3f* points, int count, const Plane& plane, Vector3f* out, int outCapacity,
                             int& outCount, Vector3f* intersections, int intersectionCapacity, int& intersectionCount)
{
    // Only outCount is reset. intersectionCount carries on from the caller's value, which lets one
    // cap collect the crossings of many polygons. out must not overlap points, because the last
    // edge reads point 0 again after earlier edges have written output.
    outCount = 0;
    if (count < 3)
        return false;
    auto emit = [&](const Vector3f& p)
    {
        if (outCount < outCapacity)
            out[outCount++] = p;
    };
    auto crossing = [&](const Vector3f& a, const Vector3f& b)
    {
        Vector3f p;
        if (!IntersectSegmentPlane(a, b, plane, p))
            return;
        emit(p);
        if (intersectionCount < intersectionCapacity)
            intersections[intersectionCount++] = p;
    };
    // Each point's side is worked out once, carried from one edge to the next.
    const bool firstBehind = plane.GetDistanceToPoint(points[0]) < 0.0f;
    bool behind = firstBehind;
    for (int i = 0; i < count; ++i)
    {
        const int next = i + 1 < count ? i + 1 : 0;
        const bool nextBehind = next == 0 ? firstBehind : plane.GetDistanceToPoint(points[next]) < 0.0f;
        // The crossing goes out before the edge's end point to keep the outline in order. For a
        // square with points 0 and 1 in front and 2 and 3 behind, the output is 1, the crossing on
        // 1-2, the crossing on 3-0, then 0. A point at distance 0 counts as in front.
        if (behind != nextBehind)
            crossing(points[i], points[next]);
        if (!nextBehind)
            emit(points[next]);
        behind = nextBehind;
    }
    return outCount > 0;
}

void ProjectClippedPolygonsBounds(const uint8_t* pointCounts, int polygonCount, const Vector3f* points,
                                  const Plane& plane, const Matrix4x4f& m, MinMaxAABB& bounds)
{
    Vector3f clipped[kProjectedPointLimit];
    int clippedCount = 0;
    int noIntersections = 0;
    const Vector3f* polygon = points;
    for (int i = 0; i < Min(polygonCount, kProjectedPolygonLimit); ++i)
    {
        int written = 0;
        // Each polygon is clipped straight into the unused tail of the array. Clipping comes
        // before projection because dividing by a negative w would mirror a point to the opposite
        // side.
        ClipPolygonAgainstPlane(polygon, pointCounts[i], plane, clipped + clippedCount,
                                kProjectedPointLimit - clippedCount, written, nullptr, 0, noIntersections);
        clippedCount += written;
        // Advances by the input count, whatever clipping kept, since the next polygon starts
        // there.
        polygon += pointCounts[i];
    }
    for (int i = 0; i < clippedCount; ++i)
        bounds.Encapsulate(ProjectPoint(m, clipped[i]));
    // Clamped at both ends, so that a volume wholly off one side of the screen stays in range.
    for (int axis = 0; axis < 2; ++axis)
    {
        // An x range of 3 to 5 collapses to 1 to 1, a range of no width at the screen edge.
        bounds.m_Min[axis] = Clamp(bounds.m_Min[axis], -1.0f, 1.0f);
        bounds.m_Max[axis] = Clamp(bounds.m_Max[axis], -1.0f, 1.0f);
    }
}

void ClipFrustumToBoundsAndExtrude(const Vector3f corners[8], const Vector3f& lightDirection, const MinMaxAABB& box,
                                   dynamic_array<Vector3f>& output)
{
    static const int kQuads[6][4] = {{0, 1, 2, 3}, {7, 6, 5, 4}, {0, 3, 7, 4},
                                     {1, 5, 6, 2}, {4, 5, 1, 0}, {6, 7, 3, 2}};
    // The normals point into the box, so clipping keeps the inside. With a maximum x of 5, a point
    // at x = 7 is at distance 5 - 7 = -2 and is cut away.
    const Plane boxPlanes[6] = {
        Plane(Vector3f(0, 1, 0), -box.m_Min.y), Plane(Vector3f(0, -1, 0), box.m_Max.y),
        Plane(Vector3f(1, 0, 0), -box.m_Min.x), Plane(Vector3f(-1, 0, 0), box.m_Max.x),
        Plane(Vector3f(0, 0, 1), -box.m_Min.z), Plane(Vector3f(0, 0, -1), box.m_Max.z),
    };

    using Buffer = PolygonBuffer<kExtrudePolygonLimit, kExtrudePointLimit>;
    // Every pass reads one buffer and writes the other, because clipping can lengthen a polygon
    // and would overwrite those not yet read.
    Buffer buffers[2];
    Buffer* current = &buffers[0];
    Buffer* next = &buffers[1];
    for (const auto& quad : kQuads)
    {
        const Vector3f points[4] = {corners[quad[0]], corners[quad[1]], corners[quad[2]], corners[quad[3]]};
        current->Add(points, 4);
    }

    // A convex polygon cut by a plane gains one point at most; the cap holds a count's 255.
    Vector3f clipped[256];
    Vector3f cap[255];
    for (int p = 0; p < 6; ++p)
    {
        next->Clear();
        // Restarts for each plane but not for each polygon, so the cap gathers the crossings of
        // all faces with this one plane.
        int capCount = 0;
        const Vector3f* polygon = current->points;
        for (int i = 0; i < current->polygonCount; ++i)
        {
            int written = 0;
            if (ClipPolygonAgainstPlane(polygon, current->counts[i], boxPlanes[p], clipped, 256, written, cap, 255,
                                        capCount))
                next->Add(clipped, written);
            polygon += current->counts[i];
        }
        // The cap gives later planes a face to cut where this one opened the volume. After the
        // last plane nothing more is cut, and the cap's points are already in the clipped
        // polygons, so adding it would only repeat them.
        if (p < 5 && capCount > 0)
            next->Add(cap, capCount);
        std::swap(current, next);
    }
    if (current->polygonCount == 0)
        return;

    output.reserve(output.size() + size_t(current->pointCount) * 2);
    const Vector3f towardsLight = -lightDirection;
    for (int i = 0; i < current->pointCount; ++i)
    {
        const Vector3f& p = current->points[i];
        output.push_back(p);
        float exitT;
        // exitT is measured in lengths of lightDirection, so the direction needs no normalizing.
        // Rounding can leave a clipped point just outside the box, and the ray may then miss, so
        // callers can't assume that output holds strict pairs. A zero direction repeats a point
        // that lies in the box.
        if (RayExitFromBox(p, towardsLight, box, exitT))
            output.push_back(p - lightDirection * exitT);
    }
}

bool IntersectRayPlane(const Ray& ray, const Plane& plane, float& distance)
{
    const float dd = Dot(ray.direction, plane.normal);
    if (dd > 0.0f || std::fabs(dd) <= kParallelEpsilon)
        return false;
    const float t = (-Dot(ray.origin, plane.normal) - plane.distance) / dd;
    // Rejects an origin on or behind the plane, and NaN through the negation. distance is left
    // untouched on every failure.
    if (!(t > 0.0f))
        return false;
    distance = t;
    return true;
}

float RaycastPlanesNearest(const Ray& ray, const Plane* planes, int count, int& index)
{
    index = -1;
    float nearest = HUGE_VALF;
    for (int i = 0; i < count; ++i)
    {
        float t;
        // t is set only when the call succeeds, so it has to be read after it. The strict
        // comparison keeps the earlier plane on a tie.
        if (IntersectRayPlane(ray, planes[i], t) && t < nearest)
        {
            nearest = t;
            index = i;
        }
    }
    return index == -1 ? -1.0f : nearest;
}

bool IntersectSegmentPlane(const Vector3f& a, const Vector3f& b, const Plane& plane, Vector3f& point)
{
    const Vector3f ab = b - a;
    const float m = Dot(ab, plane.normal);
    if (std::fabs(m) <= kParallelEpsilon)
        return false;
    // m is the change in signed distance from a to b, so t is the share of the segment used up on
    // reaching 0. Distances of 3 and -1 give m = -4 and t = -3 / -4 = 0.75.
    const float t = (-Dot(a, plane.normal) - plane.distance) / m;
    if (t < 0.0f || t > 1.0f)
        return false;
    point = a + ab * t;
    return true;
}

bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    float distance;
    return IntersectRayTriangle(ray, a, b, c, distance);
}

bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float& distance)
{
    const Vector3f e1 = b - a;
    const Vector3f e2 = c - a;
    // This is the Möller-Trumbore test: it solves origin + t * direction = a + u * e1 + v * e2 by
    // Cramer's rule, reusing the cross products and leaving as soon as one coordinate is out of
    // range.
    const Vector3f p = Cross(ray.direction, e2);
    const float det = Dot(e1, p);
    // The absolute value accepts both windings. det also shrinks with the triangle's edges and the
    // direction's length, so a very small triangle can be missed even face on.
    if (std::fabs(det) < kParallelEpsilon)
        return false;
    const float invDet = 1.0f / det;
    const Vector3f s = ray.origin - a;
    const float u = Dot(s, p) * invDet;
    if (u < 0.0f || u > 1.0f)
        return false;
    const Vector3f q = Cross(s, e1);
    const float v = Dot(ray.direction, q) * invDet;
    // u and v are the weights of b and c, and 1 - u - v is that of a, so the sum test is what cuts
    // the parallelogram down to the triangle.
    if (v < 0.0f || u + v > 1.0f)
        return false;
    const float t = Dot(e2, q) * invDet;
    if (t < 0.0f)
        return false;
    distance = t;
    return true;
}

float TriangleArea(const Vector3f& a, const Vector3f& b, const Vector3f& c)
{
    // The cross product's length is the area of the parallelogram on the two edges, so points in a
    // line give 0.
    return Magnitude(Cross(b - a, c - a)) * 0.5f;
}
