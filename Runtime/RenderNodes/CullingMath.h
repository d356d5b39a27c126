#pragma once
// Culling math: the free functions over boxes, spheres, planes, frustum corners, polygons and
// rays that culling, lights and shadows share. Every function is pure: it reads its arguments,
// writes only its outputs, takes no lock and allocates nothing (ClipFrustumToBoundsAndExtrude
// alone grows the array its caller passes), so culling jobs call them on worker threads.
//
// Conventions: a point's signed distance to a plane is dot(normal, p) + d; culling planes point
// inwards, a point is behind a plane when its distance is below 0, and a box touching a plane
// counts as inside. Frustum corners come in the order of the clip-cube corners (-1,-1,-1),
// (1,-1,-1), (1,1,-1), (-1,1,-1), then the same four at z = +1, so corner i and corner i + 4
// share the edge from near to far.
//
// The core's math serves the rest: TransformAABB, TransformAABBByVertices, TransformMinMaxAABB,
// the box overlaps (IntersectAABBAABB, IntersectAABBAABBInclusive, IntersectMinMaxAABB,
// IntersectionMinMaxAABB, IsAABBInsideAABB), CalculateSqrDistance (point to box),
// ClosestPointOnAABB and AABB::CalculateVertices in AABB.h; AABBInsideAllPlanes and the box
// reach towards a plane in Frustum.h.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Frustum.h"
#include "Runtime/Core/Math/Plane.h"
#include "Runtime/Core/Math/Ray.h"

#include <cstdint>

struct Matrix4x4f;

struct Sphere
{
    Vector3f center;
    float radius;
};

// Boxes and spheres.

// True when the sphere's centre is nearer to the box than its radius (a surface that only
// touches the box does not intersect it).
bool IntersectAABBSphere(const AABB& box, const Sphere& sphere);
// The sphere (in world space) against a box given in its local space with its local-to-world
// matrix and the transform hierarchy's type flags: bit 1 marks non-uniform scale, any other
// non-zero value uniform scale, 0 rotation and translation only. Exact for uniform scale; with
// non-uniform scale it separates along the box's axes (its face normals when they are skewed).
bool IntersectTransformedAABBSphere(const AABB& localBox, const Matrix4x4f& localToWorld, int32_t transformType,
                                    const Sphere& worldSphere);

// Planes.

inline bool AABBInsideFrustum(const AABB& box, const Frustum& frustum)
{
    return AABBInsideAllPlanes(box, frustum.planes, kPlaneFrustumCount);
}
// Bit k of the mask selects plane k; the box is tested against the selected planes only, and a
// mask of 0 is true.
bool AABBInsidePlanesMask(const AABB& box, const Plane* planes, uint32_t mask);

// Four planes side by side, for testing against four planes in one step: lane j of each member
// belongs to the block's plane j. A list of N planes is ceil(N / 4) blocks; the lanes past the
// last plane repeat it, so the padding never changes a result.
struct alignas(16) OptimizedPlanes
{
    float normalX[4];
    float normalY[4];
    float normalZ[4];
    float distance[4];
};
// Fills ceil(count / 4) blocks of out and returns count rounded up to a multiple of 4 (0 for a
// count of 0 or less, writing nothing).
int PrepareOptimizedPlanes(const Plane* planes, int count, OptimizedPlanes* out);
// The same results as AABBInsideAllPlanes and as the sphere test below over the first count
// planes of the blocks (count as given or padded); true for a count of 0 or less.
bool AABBInsideOptimizedPlanes(const AABB& box, const OptimizedPlanes* planes, int count);
// False when the sphere's centre is more than its radius behind a plane.
bool SphereInsideOptimizedPlanes(const Sphere& sphere, const OptimizedPlanes* planes, int count);

// How deep p lies behind the plane it is least behind: the smallest positive depth among the
// planes p is behind, 0 when it is behind none.
float DistanceBehindNearestPlane(const Vector3f& p, const Plane* planes, int count);

// Frustum corners and bounding spheres.

// The clip-cube corners through clipToWorld with the perspective divide; a corner whose w is
// within 1e-7 of 0 becomes (0, 0, 0).
void GetFrustumCorners(const Matrix4x4f& clipToWorld, Vector3f outCorners[8]);
// The slice between the fractions nearFraction and farFraction of each near-to-far edge (0 at
// the near corner, 1 at the far one). outCorners may be corners.
void GetFrustumSliceCorners(const Vector3f corners[8], float nearFraction, float farFraction, Vector3f outCorners[8]);
// A sphere holding the slice, from corners 0, 3, 5 and 7: around the far diagonal or the near
// edge when that holds the other two, else the sphere through all four.
Sphere CalculateFrustumBoundingSphere(const Vector3f corners[8]);
// The sphere through four points. Four coplanar points have no such sphere (or one too far away
// for float precision); they get the sphere about their centroid that encloses all four.
Sphere CalculateSphereFromFourPoints(const Vector3f points[4]);
// A spot light's pyramid: its apex (the matrix's translation), then the four corners of its base
// at distance along the z axis, half a side distance / ratio along the x and y axes, counter-
// clockwise from (-x, -y).
void CalculatePyramidPoints(const Matrix4x4f& m, float distance, float ratio, Vector3f outPoints[5]);

// Polygons. A polygon list is a byte count per polygon and all points one after another.

// The part of the polygon in front of the plane into out (count 0 and false for fewer than three
// points). The output starts with point 1 (or the crossing before it) and holds at most
// 2 * count points; writing stops at outCapacity. Each crossing of the plane is also appended to
// intersections while intersectionCount is below intersectionCapacity (intersections may be null
// with a capacity of 0). True when any point was written.
bool ClipPolygonAgainstPlane(const Vector3f* points, int count, const Plane& plane, Vector3f* out, int outCapacity,
                             int& outCount, Vector3f* intersections, int intersectionCapacity, int& intersectionCount);

// The projection limits of ProjectClippedPolygonsBounds: polygons past the 64th are not read
// and clipped points past the 128th are dropped.
constexpr int kProjectedPolygonLimit = 64;
constexpr int kProjectedPointLimit = 128;
// Clips each polygon against the plane, projects what remains through the matrix with the
// perspective divide (w within 1e-7 of 0 gives (0, 0, 0)) and grows bounds by it (the caller
// starts it empty). x and y of the result are then clamped to [-1, 1]; z is not limited.
void ProjectClippedPolygonsBounds(const uint8_t* pointCounts, int polygonCount, const Vector3f* points,
                                  const Plane& plane, const Matrix4x4f& m, MinMaxAABB& bounds);

// The workspace of ClipFrustumToBoundsAndExtrude: each of its two buffers holds this many
// polygons and points; a clip pass drops what does not fit.
constexpr int kExtrudePolygonLimit = 128;
constexpr int kExtrudePointLimit = 256;
// Clips the frustum slice of the eight corners to the box, closing each cut with a cap, and
// appends to output every remaining point followed, when the ray from it against lightDirection
// meets the box, by the point where that ray leaves the box. Appends nothing when nothing of
// the slice is inside the box.
void ClipFrustumToBoundsAndExtrude(const Vector3f corners[8], const Vector3f& lightDirection, const MinMaxAABB& box,
                                   dynamic_array<Vector3f>& output);

// Rays, segments and triangles.

// The ray meets the plane from its front side (a ray along the normal or within 1e-6 of
// parallel does not) at a distance above 0, in units of the direction's length.
bool IntersectRayPlane(const Ray& ray, const Plane& plane, float& distance);
// The nearest of the planes the ray meets (the first of equal distances): its distance, with
// index set to the plane; -1 for both when none is met.
float RaycastPlanesNearest(const Ray& ray, const Plane* planes, int count, int& index);
// The point where the segment from a to b crosses the plane, ends included; false when the
// segment is within 1e-6 of parallel or does not reach the plane.
bool IntersectSegmentPlane(const Vector3f& a, const Vector3f& b, const Plane& plane, Vector3f& point);
// The ray meets the triangle abc from either side at a distance of 0 or more; a triangle within
// 1e-6 of edge-on to the ray is missed.
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c);
bool IntersectRayTriangle(const Ray& ray, const Vector3f& a, const Vector3f& b, const Vector3f& c, float& distance);
float TriangleArea(const Vector3f& a, const Vector3f& b, const Vector3f& c);
