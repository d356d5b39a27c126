/*
 * Compares the culling geometry with values worked out by hand: planes against boxes and spheres,
 * placed boxes against spheres, frustum corners and slices, bounding spheres, polygon clipping and
 * projection, and ray and segment hits. Several tests share the cube [-1, 1]^3, the frustum of the
 * identity matrix, either as inward planes or as eight corners. A plane keeps the side where
 * normal dot point plus distance is at least 0. Many tests walk a table of named cases and print
 * the name on failure, so a new case is usually one more row.
 */
#include "Runtime/RenderNodes/CullingMath.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Quaternion.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace
{
// A tolerance of 0 asks for equal components.
void ExpectNear(const Vector3f& expected, const Vector3f& actual, float tolerance, const std::string& what)
{
    EXPECT_NEAR(expected.x, actual.x, tolerance) << what;
    EXPECT_NEAR(expected.y, actual.y, tolerance) << what;
    EXPECT_NEAR(expected.z, actual.z, tolerance) << what;
}

// The six planes of the cube [-1, 1]^3, pointing inwards.
void CubePlanes(Plane planes[6])
{
    Frustum frustum;
    // With the identity, clip space and world space are the same, so the planes are the cube's
    // faces. Index 1 is the right one, which the plane masks below rely on.
    frustum.SetFromMatrix(Matrix4x4f::identity);
    for (int i = 0; i < 6; ++i)
        planes[i] = frustum.planes[i];
}

// A ray test's case: whether it hits and at what distance.
struct RayCase
{
    const char* name;
    Ray ray;
    bool hit;
    // Compared for hits only; the misses in the tables carry a 0 that is not read.
    float distance;
};

// The four near corners (z = -1) come first and the far ones follow in the same order, so corner i
// + 4 lies behind corner i. The slice tests depend on this pairing.
const Vector3f kClipCorners[8] = {{-1, -1, -1}, {1, -1, -1}, {1, 1, -1}, {-1, 1, -1},
                                  {-1, -1, 1},  {1, -1, 1},  {1, 1, 1},  {-1, 1, 1}};

TEST(CullingMath, BoxesAndSpheresAgainstPlanes)
{
    Plane planes[6];
    CubePlanes(planes);
    OptimizedPlanes optimized[2];
    // Six planes take two blocks of four lanes, and the result counts the lanes, 8, including the
    // padded ones.
    ASSERT_EQ(8, PrepareOptimizedPlanes(planes, 6, optimized));

    struct Case
    {
        const char* name;
        Vector3f center;
        float size; // the box's extents and the sphere's radius
        bool inside;
    };
    // Touching counts as inside. For the right plane, normal (-1, 0, 0) and distance 1, a centre
    // at x = 1.5 gives -0.5 and the reach of 0.5 brings it to exactly 0; at 1.5001 it stays below.
    const Case cases[] = {
        {"at the centre", Vector3f(0, 0, 0), 0.5f, true},
        {"straddling the right plane", Vector3f(1.2f, 0, 0), 0.5f, true},
        {"touching the right plane from outside", Vector3f(1.5f, 0, 0), 0.5f, true},
        {"just outside the right plane", Vector3f(1.5001f, 0, 0), 0.5f, false},
        {"touching the far plane from outside", Vector3f(0, 0, 3), 2.0f, true},
        {"beyond the bottom plane", Vector3f(0, -4, 0), 1.0f, false},
        {"holding the whole cube", Vector3f(0, 0, 0), 10.0f, true},
    };
    for (const Case& c : cases)
    {
        const AABB box(c.center, Vector3f(c.size, c.size, c.size));
        EXPECT_EQ(c.inside, AABBInsideAllPlanes(box, planes, 6)) << c.name;
        EXPECT_EQ(c.inside, AABBInsidePlanesMask(box, planes, 0x3F)) << c.name;
        EXPECT_EQ(c.inside, AABBInsideOptimizedPlanes(box, optimized, 6)) << c.name;
        // The padded lanes repeat the last plane, so testing eight gives the same answer as
        // testing six.
        EXPECT_EQ(c.inside, AABBInsideOptimizedPlanes(box, optimized, 8)) << c.name;
        // Along the axes the sphere reaches as far as the box.
        const Sphere sphere{c.center, c.size};
        EXPECT_EQ(c.inside, SphereInsideOptimizedPlanes(sphere, optimized, 6)) << c.name;
    }

    // No planes and no mask bits reject nothing; a mask tests only its planes.
    const AABB outsideRight(Vector3f(5, 0, 0), Vector3f(1, 1, 1));
    EXPECT_TRUE(AABBInsideAllPlanes(outsideRight, planes, 0));
    EXPECT_TRUE(AABBInsidePlanesMask(outsideRight, planes, 0));
    // 0x3D is binary 111101, with bit 1 cleared.
    EXPECT_TRUE(AABBInsidePlanesMask(outsideRight, planes, 0x3D)); // all but the right plane
    EXPECT_FALSE(AABBInsidePlanesMask(outsideRight, planes, 0x02));
    EXPECT_TRUE(AABBInsideOptimizedPlanes(outsideRight, optimized, 0));
    EXPECT_TRUE(SphereInsideOptimizedPlanes(Sphere{Vector3f(5, 0, 0), 1}, optimized, 0));
    Frustum frustum;
    frustum.SetFromMatrix(Matrix4x4f::identity);
    EXPECT_FALSE(AABBInsideFrustum(outsideRight, frustum));
    // This box spans x from 1 to 3 and so just touches the right plane.
    EXPECT_TRUE(AABBInsideFrustum(AABB(Vector3f(2, 0, 0), Vector3f(1, 1, 1)), frustum));
}

TEST(CullingMath, OptimizedPlanesPadTheLastBlockWithTheLastPlane)
{
    Plane planes[5];
    // The normals and distances differ from plane to plane, which shows which one landed in a
    // lane.
    for (int i = 0; i < 5; ++i)
        planes[i] = Plane(Vector3f(float(i), 1, 0), float(10 + i));
    OptimizedPlanes blocks[2];
    ASSERT_EQ(8, PrepareOptimizedPlanes(planes, 5, blocks));
    for (int lane = 0; lane < 8; ++lane)
    {
        // Lane 6, for example, is lane 2 of block 1 and has to repeat plane 4.
        const Plane& expected = planes[lane < 5 ? lane : 4];
        const OptimizedPlanes& block = blocks[lane / 4];
        EXPECT_EQ(expected.normal.x, block.normalX[lane % 4]) << lane;
        EXPECT_EQ(expected.normal.y, block.normalY[lane % 4]) << lane;
        EXPECT_EQ(expected.normal.z, block.normalZ[lane % 4]) << lane;
        EXPECT_EQ(expected.distance, block.distance[lane % 4]) << lane;
    }
    // A full block needs no padding, and no planes give 0 lanes.
    EXPECT_EQ(4, PrepareOptimizedPlanes(planes, 4, blocks));
    EXPECT_EQ(0, PrepareOptimizedPlanes(planes, 0, blocks));

    // Only the fifth plane (x >= 2 after the padding) rejects this box.
    Plane cut[6];
    CubePlanes(cut);
    // The box's foremost point gives 0.5 - 2 = -1.5 for this plane, which is below 0. The plane
    // sits in the second block together with its own copies.
    cut[4] = Plane(Vector3f(1, 0, 0), -2.0f);
    ASSERT_EQ(8, PrepareOptimizedPlanes(cut, 5, blocks));
    const AABB box(Vector3f(0, 0, 0), Vector3f(0.5f, 0.5f, 0.5f));
    EXPECT_FALSE(AABBInsideOptimizedPlanes(box, blocks, 5));
    // Four planes end with the first block, so the cutting plane is not looked at.
    EXPECT_TRUE(AABBInsideOptimizedPlanes(box, blocks, 4));
    EXPECT_FALSE(AABBInsideAllPlanes(box, cut, 5));
}

TEST(CullingMath, DistanceBehindNearestPlane)
{
    Plane planes[6];
    CubePlanes(planes);
    struct Case
    {
        const char* name;
        Vector3f point;
        float depth;
    };
    // The result is a depth and not a signed distance: it is 0 on a face and also inside.
    const Case cases[] = {
        {"inside", Vector3f(0.5f, 0.2f, -0.3f), 0.0f},
        {"on a face", Vector3f(1, 0, 0), 0.0f},
        {"behind one plane", Vector3f(3, 0, 0), 2.0f},
        // Behind the right plane by 3 and the top plane by 0.5: the lesser depth.
        {"behind two planes", Vector3f(4, 1.5f, 0), 0.5f},
    };
    for (const Case& c : cases)
        EXPECT_FLOAT_EQ(c.depth, DistanceBehindNearestPlane(c.point, planes, 6)) << c.name;
    // With no planes there is nothing to be behind, so the depth is 0 however far out the point
    // is.
    EXPECT_EQ(0.0f, DistanceBehindNearestPlane(Vector3f(9, 9, 9), planes, 0));
}

TEST(CullingMath, SpheresAgainstBoxes)
{
    const AABB box(Vector3f(0, 0, 0), Vector3f(1, 1, 1));
    struct BoxCase
    {
        const char* name;
        Sphere sphere;
        bool intersects;
    };
    // The distance to the box must be less than the radius. A sphere that just touches fails, and
    // so does one of radius 0 with its centre inside. Beyond the corner the gaps are 0.7 on two
    // axes, 0.99 together, which a radius of 0.9 does not bridge although it is longer than either
    // gap.
    const BoxCase boxCases[] = {
        {"centre inside", Sphere{Vector3f(0.5f, 0, 0), 0.1f}, true},
        {"overlapping a face", Sphere{Vector3f(1.5f, 0, 0), 0.6f}, true},
        {"surface touching a face", Sphere{Vector3f(2, 0, 0), 1.0f}, false},
        {"beyond a corner within the box's reach", Sphere{Vector3f(1.7f, 1.7f, 0), 0.9f}, false},
        {"zero radius inside", Sphere{Vector3f(0, 0, 0), 0.0f}, false},
    };
    for (const BoxCase& c : boxCases)
    {
        EXPECT_EQ(c.intersects, IntersectAABBSphere(box, c.sphere)) << c.name;
        // An identity placement of either kind gives the same answer.
        EXPECT_EQ(c.intersects, IntersectTransformedAABBSphere(box, Matrix4x4f::identity, 0, c.sphere)) << c.name;
        // In these tests type 0 goes with an unscaled placement, 1 with a uniform scale, and 2
        // with unequal scales or shear; type 2 has to cope with the simple placement too.
        EXPECT_EQ(c.intersects, IntersectTransformedAABBSphere(box, Matrix4x4f::identity, 2, c.sphere)) << c.name;
    }

    // A unit box at (10, 0, 0), turned 45 degrees about z.
    const Quaternionf turn = AxisAngleToQuaternion(Vector3f(0, 0, 1), kPI / 4);
    Matrix4x4f uniform;
    uniform.MakeTRS(Vector3f(10, 0, 0), turn, Vector3f(2, 2, 2));
    Matrix4x4f stretched;
    stretched.MakeTRS(Vector3f(10, 0, 0), turn, Vector3f(3, 1, 1));
    // Sheared: the y axis leans towards x, so the faces are no longer square to the axes.
    Matrix4x4f sheared = Matrix4x4f::identity;
    // Column 1 is where the y axis goes, here to (1, 1, 0): a point moves along x by its own y.
    sheared.SetColumn(1, Vector4f(1, 1, 0, 0));
    sheared.SetPosition(Vector3f(10, 0, 0));
    // A step of length d along (1, 1, 0) is d * diagonal on x and on y.
    const float diagonal = std::sqrt(0.5f);

    struct PlacedCase
    {
        const char* name;
        const Matrix4x4f* matrix;
        int32_t transformType;
        Sphere sphere;
        bool intersects;
    };
    // The radii come in pairs just under and just over the gap. A centre 3.5 along the stretched
    // box's long axis is 0.5 past its end at 3, so 0.45 misses and 0.55 hits. From (9, 1) the
    // slanted face is 1 / sqrt(2), about 0.71, away, which lies between 0.6 and 0.8.
    const PlacedCase placedCases[] = {
        // Uniform scale 2: the box's corner reaches 2 * sqrt(2) along x.
        {"uniform, short of the corner", &uniform, 1, Sphere{Vector3f(10 + 2.83f + 0.5f, 0, 0), 0.45f}, false},
        {"uniform, over the corner", &uniform, 1, Sphere{Vector3f(10 + 2.83f + 0.5f, 0, 0), 0.55f}, true},
        {"uniform, in the bounding box but off the face", &uniform, 1, Sphere{Vector3f(10 + 2.5f, 2.5f, 0), 0.5f},
         false},
        // Scale (3, 1, 1) turned: the long axis runs along (1, 1, 0) out to 3.
        {"stretched, past the long axis's end", &stretched, 2,
         Sphere{Vector3f(10 + 3.5f * diagonal, 3.5f * diagonal, 0), 0.45f}, false},
        {"stretched, over the long axis's end", &stretched, 2,
         Sphere{Vector3f(10 + 3.5f * diagonal, 3.5f * diagonal, 0), 0.55f}, true},
        {"stretched, beside the short side", &stretched, 2,
         Sphere{Vector3f(10 - 1.5f * diagonal, 1.5f * diagonal, 0), 0.45f}, false},
        {"stretched, touching the short side", &stretched, 2,
         Sphere{Vector3f(10 - 1.5f * diagonal, 1.5f * diagonal, 0), 0.55f}, true},
        {"stretched, centre inside", &stretched, 2, Sphere{Vector3f(10, 0, 0), 0.01f}, true},
        // The sheared box spans y in [-1, 1] and x in [y - 1, y + 1] (about 10).
        {"sheared, above the top face", &sheared, 2, Sphere{Vector3f(11, 1.6f, 0), 0.5f}, false},
        {"sheared, over the top face", &sheared, 2, Sphere{Vector3f(11, 1.4f, 0), 0.5f}, true},
        {"sheared, off the slanted face", &sheared, 2, Sphere{Vector3f(9, 1, 0), 0.6f}, false},
        {"sheared, over the slanted face", &sheared, 2, Sphere{Vector3f(9, 1, 0), 0.8f}, true},
    };
    for (const PlacedCase& c : placedCases)
        EXPECT_EQ(c.intersects, IntersectTransformedAABBSphere(box, *c.matrix, c.transformType, c.sphere)) << c.name;
}

TEST(CullingMath, FrustumCorners)
{
    Vector3f corners[8];
    // The identity hands back the clip corners themselves, so exact equality can be asked for.
    GetFrustumCorners(Matrix4x4f::identity, corners);
    for (int i = 0; i < 8; ++i)
        ExpectNear(kClipCorners[i], corners[i], 0.0f, "identity corner " + std::to_string(i));

    // A camera at the origin looking down -z: near corners at z = -1, far ones at z = -10, the
    // far face ten times the near one.
    Matrix4x4f projection;
    // 90 degrees gives a half height of 1 at depth 1, and the aspect of 2 makes the half width 2.
    projection.MakePerspective(90.0f, 2.0f, 1.0f, 10.0f);
    Matrix4x4f clipToView;
    // GetFrustumCorners goes from clip space outwards, hence the inverse of the projection.
    ASSERT_TRUE(InvertMatrixGaussJordan(projection, clipToView));
    GetFrustumCorners(clipToView, corners);
    for (int i = 0; i < 4; ++i)
    {
        const std::string what = "corner " + std::to_string(i);
        ExpectNear(Vector3f(kClipCorners[i].x * 2, kClipCorners[i].y, -1), corners[i], 1e-4f, what);
        // The planes lie at depths 1 and 10, so a far corner is its near partner times 10 on the
        // same line from the eye. The tolerance grows along with the values.
        ExpectNear(corners[i] * 10.0f, corners[i + 4], 1e-3f, what);
    }

    // w = z + 1 is 0 at the near corners: they become the origin, not infinities.
    Matrix4x4f w = Matrix4x4f::identity;
    w.Get(3, 2) = 1.0f;
    GetFrustumCorners(w, corners);
    for (int i = 0; i < 4; ++i)
    {
        ExpectNear(Vector3f::zero, corners[i], 0.0f, "w 0 at corner " + std::to_string(i));
        // At the far corners w is 1 + 1 = 2, which halves them.
        ExpectNear(kClipCorners[i + 4] * 0.5f, corners[i + 4], 1e-6f, "w 2 at corner " + std::to_string(i + 4));
    }

    struct SliceCase
    {
        // Shares of the way from a near corner to its far partner: 0 is the near face and 1 the
        // far one.
        float nearFraction, farFraction;
    };
    // The last slice has no depth, as both its faces lie on the far one. For 0.25 and 0.5 the
    // faces are at z = -0.5 and z = 0.
    for (const SliceCase& c : {SliceCase{0, 1}, SliceCase{0.25f, 0.5f}, SliceCase{1, 1}})
    {
        Vector3f slice[8];
        GetFrustumSliceCorners(kClipCorners, c.nearFraction, c.farFraction, slice);
        for (int i = 0; i < 4; ++i)
        {
            const Vector3f& n = kClipCorners[i];
            ExpectNear(Vector3f(n.x, n.y, -1 + 2 * c.nearFraction), slice[i], 1e-6f, "slice near");
            ExpectNear(Vector3f(n.x, n.y, -1 + 2 * c.farFraction), slice[i + 4], 1e-6f, "slice far");
        }
        // Sliced in place, the corners read are still the originals.
        Vector3f inPlace[8];
        for (int i = 0; i < 8; ++i)
            inPlace[i] = kClipCorners[i];
        // Input and output are one array here, so a near corner that is overwritten too early
        // would spoil its far partner.
        GetFrustumSliceCorners(inPlace, c.nearFraction, c.farFraction, inPlace);
        for (int i = 0; i < 8; ++i)
            ExpectNear(slice[i], inPlace[i], 0.0f, "in place");
    }
}

TEST(CullingMath, BoundingSpheresHoldTheirPoints)
{
    Matrix4x4f narrow, wide, ortho;
    narrow.MakePerspective(30.0f, 1.0f, 0.3f, 100.0f);
    wide.MakePerspective(120.0f, 1.5f, 0.1f, 20.0f);
    ortho.MakeOrtho(-4, 4, -3, 3, 0.5f, 50.0f);
    struct Case
    {
        const char* name;
        const Matrix4x4f* projection;
        float nearFraction, farFraction;
    };
    // Narrow, wide and box-shaped frusta in several slices, since the corners that determine the
    // sphere depend on the shape, as the two exact cases further down show.
    const Case cases[] = {
        {"narrow, whole", &narrow, 0, 1},           {"narrow, first cascade", &narrow, 0, 0.05f},
        {"narrow, last cascade", &narrow, 0.5f, 1}, {"wide, whole", &wide, 0, 1},
        {"wide, middle", &wide, 0.2f, 0.4f},        {"orthographic", &ortho, 0.1f, 0.9f},
    };
    for (const Case& c : cases)
    {
        Matrix4x4f clipToView;
        ASSERT_TRUE(InvertMatrixGaussJordan(*c.projection, clipToView));
        Vector3f corners[8];
        GetFrustumCorners(clipToView, corners);
        GetFrustumSliceCorners(corners, c.nearFraction, c.farFraction, corners);
        const Sphere sphere = CalculateFrustumBoundingSphere(corners);
        ASSERT_TRUE(std::isfinite(sphere.radius)) << c.name;
        // The limit is loosened by a share of the radius and by a fixed amount, because rounding
        // errors grow with the size of the corners.
        for (int i = 0; i < 8; ++i)
            EXPECT_LE(Magnitude(corners[i] - sphere.center), sphere.radius * 1.0001f + 1e-4f)
                << c.name << " corner " << i;
    }

    // A cube is held by neither its far diagonal nor its near edge: the sphere through corners
    // 0, 3, 5 and 7 is its circumsphere.
    const Sphere cube = CalculateFrustumBoundingSphere(kClipCorners);
    ExpectNear(Vector3f::zero, cube.center, 1e-5f, "cube");
    // The corners are sqrt(1 + 1 + 1) from the centre.
    EXPECT_NEAR(std::sqrt(3.0f), cube.radius, 1e-5f);
    // A shallow slice whose far face is much wider than its near one is held by the sphere
    // about its far diagonal.
    Vector3f slice[8];
    for (int i = 0; i < 8; ++i)
    {
        // The near face keeps its half size of 1 at z = -0.1, and the far one gets 10 at z = 0.1.
        const float scale = i < 4 ? 1.0f : 10.0f;
        slice[i] = Vector3f(kClipCorners[i].x * scale, kClipCorners[i].y * scale, kClipCorners[i].z * 0.1f);
    }
    const Sphere aboutDiagonal = CalculateFrustumBoundingSphere(slice);
    ExpectNear(Vector3f(0, 0, 0.1f), aboutDiagonal.center, 1e-5f, "slice");
    // Half the far diagonal is sqrt(10 * 10 + 10 * 10), about 14.14. The near corners are about
    // 1.43 from the centre and well inside.
    EXPECT_NEAR(std::sqrt(200.0f), aboutDiagonal.radius, 1e-4f);
}

TEST(CullingMath, SphereFromFourPoints)
{
    // 2 * s on two axes is a step of length 2, which puts the fourth point of the first case on
    // the sphere as well.
    const float s = std::sqrt(0.5f);
    struct Case
    {
        const char* name;
        Vector3f points[4];
        Vector3f center;
        float radius;
    };
    // Where no sphere passes through the points, the centre is their mean and the radius reaches
    // the farthest one. On the line the mean is (0 + 1 + 2 + 4) / 4 = 1.75, and the farthest point
    // is 4 - 1.75 = 2.25 away. Four equal points leave a radius of 0.
    const Case cases[] = {
        {"on a sphere about (1, 2, 3)",
         {{1 + 2, 2, 3}, {1, 2 + 2, 3}, {1, 2, 3 + 2}, {1 - 2 * s, 2 - 2 * s, 3}},
         {1, 2, 3},
         2.0f},
        // Coplanar: no sphere passes through them; the one about the centroid holds them all.
        {"a square in the plane z = 5", {{0, 0, 5}, {2, 0, 5}, {2, 2, 5}, {0, 2, 5}}, {1, 1, 5}, std::sqrt(2.0f)},
        {"a tilted rectangle",
         {{0, 0, 0}, {1, 1, 1}, {1, 1, 3}, {0, 0, 2}},
         {0.5f, 0.5f, 1.5f},
         std::sqrt(0.5f + 2.25f)},
        {"on one line", {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {4, 0, 0}}, {1.75f, 0, 0}, 2.25f},
        {"one point four times", {{3, 3, 3}, {3, 3, 3}, {3, 3, 3}, {3, 3, 3}}, {3, 3, 3}, 0.0f},
    };
    for (const Case& c : cases)
    {
        const Sphere sphere = CalculateSphereFromFourPoints(c.points);
        ExpectNear(c.center, sphere.center, 1e-4f, c.name);
        EXPECT_NEAR(c.radius, sphere.radius, 1e-4f) << c.name;
    }

    // Nearly coplanar points at a float-sized distance from the origin still give a finite
    // sphere that holds them.
    const Vector3f flat[4] = {{1000, 1000, 1000}, {1001, 1000, 1000}, {1001, 1001, 1000}, {1000, 1001, 1000.0001f}};
    const Sphere sphere = CalculateSphereFromFourPoints(flat);
    ASSERT_TRUE(IsFinite(sphere.center) && std::isfinite(sphere.radius));
    for (const Vector3f& p : flat)
        EXPECT_LE(Magnitude(p - sphere.center), sphere.radius * 1.0001f + 1e-3f);
}

TEST(CullingMath, PyramidPoints)
{
    Matrix4x4f m;
    m.MakeTRS(Vector3f(1, 2, 3), AxisAngleToQuaternion(Vector3f(0, 1, 0), kPI / 2), Vector3f(1, 1, 1));
    Vector3f points[5];
    // The apex comes first, then the base corners in order round the square. The local corner (-2,
    // -2, 4) turns to (4, -2, 2), and adding the position (1, 2, 3) gives (5, 0, 5).
    CalculatePyramidPoints(m, 4.0f, 2.0f, points);
    // Turned about y, the z axis points along +x and the x axis along -z; h = 2.
    ExpectNear(Vector3f(1, 2, 3), points[0], 1e-5f, "apex");
    ExpectNear(Vector3f(5, 0, 5), points[1], 1e-5f, "(-h, -h)");
    ExpectNear(Vector3f(5, 0, 1), points[2], 1e-5f, "(+h, -h)");
    ExpectNear(Vector3f(5, 4, 1), points[3], 1e-5f, "(+h, +h)");
    ExpectNear(Vector3f(5, 4, 5), points[4], 1e-5f, "(-h, +h)");
}

TEST(CullingMath, ClipPolygonAgainstPlane)
{
    const Vector3f square[4] = {{0, 0, 0}, {2, 0, 0}, {2, 2, 0}, {0, 2, 0}};
    struct Case
    {
        const char* name;
        Plane plane;
        int count;
        std::vector<Vector3f> expected;
        std::vector<Vector3f> crossings;
    };
    // An edge gives its crossing, if it has one, and then its end point if that is kept, so an
    // uncut square comes out starting at point 1 and ending with point 0. Fewer than three points
    // give nothing. In the cut, edge 0-1 gives (1, 0, 0), edge 1-2 nothing, edge 2-3 gives (1, 2,
    // 0) and point 3, and edge 3-0 gives point 0.
    const Case cases[] = {
        {"wholly in front", Plane(Vector3f(0, 1, 0), 5), 4, {square[1], square[2], square[3], square[0]}, {}},
        {"wholly behind", Plane(Vector3f(0, 1, 0), -5), 4, {}, {}},
        {"two points", Plane(Vector3f(0, 1, 0), 5), 2, {}, {}},
        // Keeps x <= 1: from point 0 the edge to point 1 leaves the kept side.
        {"cut through two edges",
         Plane(Vector3f(-1, 0, 0), 1),
         4,
         {{1, 0, 0}, {1, 2, 0}, square[3], square[0]},
         {{1, 0, 0}, {1, 2, 0}}},
        // Keeps y >= 2: the top edge lies on the plane and counts as in front; the crossings
        // found at its ends come first.
        {"an edge on the plane",
         Plane(Vector3f(0, 1, 0), -2),
         4,
         {square[2], square[2], square[3], square[3]},
         {square[2], square[3]}},
    };
    for (const Case& c : cases)
    {
        Vector3f out[8];
        Vector3f crossings[4];
        // The -1 shows that the count is written even when nothing is left of the polygon.
        int outCount = -1, crossingCount = 0;
        const bool clipped =
            ClipPolygonAgainstPlane(square, c.count, c.plane, out, 8, outCount, crossings, 4, crossingCount);
        // The function returns true when some of the polygon is left.
        EXPECT_EQ(!c.expected.empty(), clipped) << c.name;
        ASSERT_EQ(int(c.expected.size()), outCount) << c.name;
        for (int i = 0; i < outCount; ++i)
            ExpectNear(c.expected[size_t(i)], out[i], 1e-6f, std::string(c.name) + " point " + std::to_string(i));
        ASSERT_EQ(int(c.crossings.size()), crossingCount) << c.name;
        for (int i = 0; i < crossingCount; ++i)
            ExpectNear(c.crossings[size_t(i)], crossings[i], 1e-6f, std::string(c.name) + " crossing");
    }

    // Full outputs stop writing: the guard entries past the capacities stay as they were.
    Vector3f out[3];
    Vector3f crossings[2];
    out[2] = crossings[1] = Vector3f(7, 7, 7);
    int outCount = 0, crossingCount = 0;
    // The cut yields four points and two crossings. With room for two and one, the first ones are
    // kept, the counts stop at the capacities and the call still succeeds.
    EXPECT_TRUE(ClipPolygonAgainstPlane(square, 4, Plane(Vector3f(-1, 0, 0), 1), out, 2, outCount, crossings, 1,
                                        crossingCount));
    EXPECT_EQ(2, outCount);
    EXPECT_EQ(1, crossingCount);
    ExpectNear(Vector3f(7, 7, 7), out[2], 0.0f, "out guard");
    ExpectNear(Vector3f(7, 7, 7), crossings[1], 0.0f, "crossing guard");
}

TEST(CullingMath, ProjectClippedPolygonsBounds)
{
    // Keeps z <= 0 and projects through the identity: x and y as they are, clamped to [-1, 1].
    const Plane keepNegativeZ(Vector3f(0, 0, -1), 0);
    struct Case
    {
        const char* name;
        std::vector<uint8_t> counts;
        std::vector<Vector3f> points;
        bool empty;
        Vector3f min, max;
    };
    // In the cut triangle both edges to the point at z = 2 cross z = 0 halfway, at x = 0.25, so
    // the bounds end at x = 0.25 and z = 0. Clamping covers x and y and leaves z alone. A triangle
    // off to the right therefore still gives valid bounds, squeezed to zero width at x = 1.
    const Case cases[] = {
        {"on screen", {3}, {{-0.5f, 0, -1}, {0.5f, 0, -1}, {0, 0.5f, -3}}, false, {-0.5f, 0, -3}, {0.5f, 0.5f, -1}},
        {"cut by the plane", {3}, {{0, 0, -2}, {0.5f, 0, 2}, {0, 0.5f, -2}}, false, {0, 0, -2}, {0.25f, 0.5f, 0}},
        {"wider than the screen", {3}, {{-5, 0, -1}, {5, 0, -1}, {0, 3, -1}}, false, {-1, 0, -1}, {1, 1, -1}},
        {"wholly off to the right", {3}, {{3, 0, -1}, {5, 0, -1}, {4, 0.5f, -1}}, false, {1, 0, -1}, {1, 0.5f, -1}},
        {"wholly behind the plane", {3}, {{0, 0, 1}, {1, 0, 1}, {0, 1, 1}}, true, {}, {}},
    };
    for (const Case& c : cases)
    {
        MinMaxAABB bounds;
        ProjectClippedPolygonsBounds(c.counts.data(), int(c.counts.size()), c.points.data(), keepNegativeZ,
                                     Matrix4x4f::identity, bounds);
        // Bounds that received no point stay invalid, which tells the caller that nothing was
        // left.
        ASSERT_EQ(!c.empty, bounds.IsValid()) << c.name;
        if (c.empty)
            continue;
        ExpectNear(c.min, bounds.m_Min, 1e-6f, std::string(c.name) + " min");
        ExpectNear(c.max, bounds.m_Max, 1e-6f, std::string(c.name) + " max");
    }

    // A perspective divide by w = 0 gives the origin.
    Matrix4x4f w = Matrix4x4f::identity;
    w.Get(3, 3) = 0.0f;
    w.Get(3, 0) = 1.0f; // w = x
    const uint8_t one[1] = {3};
    // The first point has w = 0 and becomes the origin. The second becomes (2, 4, -1) / 2 = (1, 2,
    // -0.5), and its y is clamped to 1 after the divide. The bounds therefore run from (0, 0,
    // -0.5) to (1, 1, 0).
    const Vector3f throughZero[3] = {{0, 4, -1}, {2, 4, -1}, {2, 2, -1}};
    MinMaxAABB divided;
    ProjectClippedPolygonsBounds(one, 1, throughZero, keepNegativeZ, w, divided);
    ExpectNear(Vector3f(0, 0, -0.5f), divided.m_Min, 1e-6f, "w 0 min");
    ExpectNear(Vector3f(1, 1, 0), divided.m_Max, 1e-6f, "w 0 max");
}

TEST(CullingMath, ProjectClippedPolygonsBoundsKeepsToItsWorkspace)
{
    // Triangles behind the plane (clipped away), triangles about x = 0.5, then one at x = -0.9:
    // the last one moves the bounds only while the polygon and point limits leave room for it.
    struct Case
    {
        const char* name;
        // How many triangles of either kind come before the last one.
        int behind;
        int near;
        float minX;
    };
    // A polygon that is clipped away still counts towards the polygon limit. With
    // kProjectedPointLimit / 3 - 1 triangles in front, the last one fits whole. With one more, two
    // of its points fit, and as the clip starts with point 1 these include the one at x = -0.9.
    const Case cases[] = {
        {"within both limits", 0, kProjectedPointLimit / 3 - 1, -0.9f},
        {"polygons past the limit", kProjectedPolygonLimit - 1, 1, 0.5f},
        {"points past the limit", 0, kProjectedPointLimit / 3 + 1, 0.5f},
        // Two points of room left: the clip keeps the first two it emits, points 1 and 2.
        {"points cut at the limit", 0, kProjectedPointLimit / 3, -0.9f},
    };
    // z = 20 gives 10 - 20, which is below 0, and is cut away; z = -1 gives 11 and is kept.
    const Plane keepZBelow10(Vector3f(0, 0, -1), 10);
    for (const Case& c : cases)
    {
        std::vector<uint8_t> counts;
        std::vector<Vector3f> points;
        for (int i = 0; i < c.behind; ++i)
            points.insert(points.end(), {{0.5f, 0, 20}, {0.6f, 0, 20}, {0.5f, 0.1f, 20}});
        for (int i = 0; i < c.near; ++i)
            points.insert(points.end(), {{0.5f, 0, -1}, {0.6f, 0, -1}, {0.5f, 0.1f, -1}});
        points.insert(points.end(), {{-0.8f, 0, -1}, {-0.7f, 0, -1}, {-0.9f, 0.1f, -1}});
        counts.assign(points.size() / 3, 3);
        MinMaxAABB bounds;
        ProjectClippedPolygonsBounds(counts.data(), int(counts.size()), points.data(), keepZBelow10,
                                     Matrix4x4f::identity, bounds);
        EXPECT_FLOAT_EQ(c.minX, bounds.m_Min.x) << c.name;
        // A triangle about x = 0.5 is taken in each case, which fixes the right side at 0.6.
        EXPECT_FLOAT_EQ(0.6f, bounds.m_Max.x) << c.name;
    }
}

TEST(CullingMath, ClipFrustumToBoundsAndExtrude)
{
    // The direction in which the light travels; points are extruded the opposite way, upwards.
    const Vector3f down(0, -1, 0);
    struct Case
    {
        const char* name;
        MinMaxAABB box;
        int points; // kept points, each followed by where its ray towards the light leaves the box
    };
    // A count of -1 asks for some points without saying how many. The larger box cuts nothing off,
    // so the cube keeps six faces of four points, 24 in all.
    const Case cases[] = {
        // The cube's faces clipped to the inner box: six faces of four points each, as cut
        // (the caps close the cuts; the last cut adds none).
        {"box inside the frustum", MinMaxAABB(Vector3f(-0.5f, -0.5f, -0.5f), Vector3f(0.5f, 0.5f, 0.5f)), -1},
        {"box holding the frustum", MinMaxAABB(Vector3f(-2, -2, -2), Vector3f(2, 2, 2)), 24},
        {"box beside the frustum", MinMaxAABB(Vector3f(3, 3, 3), Vector3f(4, 4, 4)), 0},
    };
    for (const Case& c : cases)
    {
        dynamic_array<Vector3f> output;
        // The function appends to the array, so this entry has to survive and shifts the pairs by
        // one.
        output.push_back(Vector3f(9, 9, 9));
        ClipFrustumToBoundsAndExtrude(kClipCorners, down, c.box, output);
        ExpectNear(Vector3f(9, 9, 9), output[0], 0.0f, std::string(c.name) + " keeps what was there");
        ASSERT_EQ(1u, output.size() % 2) << c.name;
        // After the first entry come pairs: a kept point and then its exit from the box.
        const size_t pairs = (output.size() - 1) / 2;
        if (c.points >= 0)
        {
            EXPECT_EQ(size_t(c.points), pairs) << c.name;
        }
        else
        {
            EXPECT_GT(pairs, 0u) << c.name;
        }
        const MinMaxAABB slice(Vector3f(-1, -1, -1), Vector3f(1, 1, 1));
        for (size_t i = 0; i < pairs; ++i)
        {
            const Vector3f& p = output[1 + 2 * i];
            const Vector3f& exit = output[2 + 2 * i];
            const std::string what = std::string(c.name) + " pair " + std::to_string(i);
            for (int axis = 0; axis < 3; ++axis)
            {
                // The kept points lie in the overlap of the box and the cube, give or take
                // rounding.
                EXPECT_GE(p[axis], Max(c.box.m_Min[axis], slice.m_Min[axis]) - 1e-5f) << what;
                EXPECT_LE(p[axis], Min(c.box.m_Max[axis], slice.m_Max[axis]) + 1e-5f) << what;
            }
            // Towards the light (up) to the box's top.
            ExpectNear(Vector3f(p.x, c.box.m_Max.y, p.z), exit, 1e-5f, what);
        }
    }

    // Inside the inner box the kept points span it exactly.
    dynamic_array<Vector3f> output;
    const MinMaxAABB inner(Vector3f(-0.5f, -0.25f, -0.5f), Vector3f(0.5f, 0.25f, 0.5f));
    ClipFrustumToBoundsAndExtrude(kClipCorners, down, inner, output);
    MinMaxAABB kept;
    // The array was empty before the call this time, so the kept points are at the even indices.
    for (size_t i = 0; i < output.size(); i += 2)
        kept.Encapsulate(output[i]);
    ExpectNear(inner.m_Min, kept.m_Min, 1e-6f, "kept min");
    ExpectNear(inner.m_Max, kept.m_Max, 1e-6f, "kept max");
}

TEST(CullingMath, RaysAgainstPlanes)
{
    // The plane y = 0 facing up.
    const Plane ground(Vector3f(0, 1, 0), 0);
    // A hit needs a start in front of the plane and a move against its normal; a start on the
    // plane does not count. The distance is in multiples of the direction: height 3 at -0.8 per
    // unit gives 3.75, and a direction of length 2 from height 5 gives 2.5.
    const RayCase cases[] = {
        {"falling onto it", Ray(Vector3f(0, 5, 0), Vector3f(0, -1, 0)), true, 5.0f},
        {"slanting onto it", Ray(Vector3f(0, 3, 0), Vector3f(0.6f, -0.8f, 0)), true, 3.75f},
        {"a longer direction", Ray(Vector3f(0, 5, 0), Vector3f(0, -2, 0)), true, 2.5f},
        {"rising from below", Ray(Vector3f(0, -5, 0), Vector3f(0, 1, 0)), false, 0},
        {"rising away above it", Ray(Vector3f(0, 5, 0), Vector3f(0, 1, 0)), false, 0},
        {"parallel", Ray(Vector3f(0, 5, 0), Vector3f(1, 0, 0)), false, 0},
        {"within 1e-6 of parallel", Ray(Vector3f(0, 5, 0), Vector3f(1, -1e-7f, 0)), false, 0},
        {"falling away below it", Ray(Vector3f(0, -5, 0), Vector3f(0, -1, 0)), false, 0},
        {"starting on it", Ray(Vector3f(0, 0, 0), Vector3f(0, -1, 0)), false, 0},
    };
    for (const RayCase& c : cases)
    {
        float distance = -7.0f;
        EXPECT_EQ(c.hit, IntersectRayPlane(c.ray, ground, distance)) << c.name;
        if (c.hit)
        {
            EXPECT_FLOAT_EQ(c.distance, distance) << c.name;
        }
    }

    // The cube's planes face inwards: a ray meets the one it leaves through.
    Plane planes[6];
    CubePlanes(planes);
    int index = 7;
    // The ray crosses the left plane at x = -1 first, but that one faces along the ray and is
    // passed over. The answer is the right plane, from x = -3 to x = 1.
    EXPECT_FLOAT_EQ(4.0f, RaycastPlanesNearest(Ray(Vector3f(-3, 0, 0), Vector3f(1, 0, 0)), planes, 6, index));
    EXPECT_EQ(kPlaneFrustumRight, index);
    EXPECT_FLOAT_EQ(1.0f, RaycastPlanesNearest(Ray(Vector3f(0, 0, 0), Vector3f(0, 0, -1)), planes, 6, index));
    EXPECT_EQ(kPlaneFrustumNear, index);
    // Beyond the right plane and moving away, every plane is behind the ray or faces along it.
    EXPECT_EQ(-1.0f, RaycastPlanesNearest(Ray(Vector3f(3, 0, 0), Vector3f(1, 0, 0)), planes, 6, index));
    EXPECT_EQ(-1, index);
    EXPECT_EQ(-1.0f, RaycastPlanesNearest(Ray(Vector3f(-3, 0, 0), Vector3f(1, 0, 0)), planes, 0, index));
    EXPECT_EQ(-1, index);
    // Of two planes at the same distance the first wins; a nearer later one replaces it.
    const Plane ties[3] = {Plane(Vector3f(-1, 0, 0), 4), Plane(Vector3f(-1, 0, 0), 4), Plane(Vector3f(-1, 0, 0), 1)};
    EXPECT_FLOAT_EQ(4.0f, RaycastPlanesNearest(Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), ties, 2, index));
    EXPECT_EQ(0, index);
    EXPECT_FLOAT_EQ(1.0f, RaycastPlanesNearest(Ray(Vector3f(0, 0, 0), Vector3f(1, 0, 0)), ties, 3, index));
    EXPECT_EQ(2, index);
}

TEST(CullingMath, SegmentsAgainstPlanes)
{
    const Plane ground(Vector3f(0, 1, 0), -1); // y = 1
    struct Case
    {
        const char* name;
        Vector3f a, b;
        bool hit;
        Vector3f point;
    };
    // Both end points belong to the segment, but one that runs along the plane has no single
    // crossing and is a miss. The first case starts 1 below the plane and climbs 4, so it crosses
    // a quarter of the way along, at x = 0.5.
    const Case cases[] = {
        {"crossing", {0, 0, 0}, {2, 4, 0}, true, {0.5f, 1, 0}},
        {"crossing downwards", {0, 3, 0}, {0, -1, 0}, true, {0, 1, 0}},
        {"ending on it", {0, 3, 0}, {0, 1, 0}, true, {0, 1, 0}},
        {"starting on it", {5, 1, 0}, {5, 3, 0}, true, {5, 1, 0}},
        {"short of it", {0, 3, 0}, {0, 2, 0}, false, {}},
        {"in it", {0, 1, 0}, {5, 1, 0}, false, {}},
        {"parallel", {0, 3, 0}, {5, 3, 0}, false, {}},
    };
    for (const Case& c : cases)
    {
        Vector3f point(7, 7, 7);
        EXPECT_EQ(c.hit, IntersectSegmentPlane(c.a, c.b, ground, point)) << c.name;
        // The tests ask nothing of the point on a miss.
        if (c.hit)
            ExpectNear(c.point, point, 1e-6f, c.name);
    }
}

TEST(CullingMath, RaysAgainstTriangles)
{
    const Vector3f a(0, 0, 0), b(2, 0, 0), c(0, 2, 0);
    // The triangle can be hit from both sides, and its border counts as inside. A start on it is a
    // hit at 0, unlike in the plane test above. The long edge is x + y = 2: (1, 1) is on it, while
    // (1.1, 1) is just beyond.
    const RayCase cases[] = {
        {"through the middle", Ray(Vector3f(0.5f, 0.5f, 3), Vector3f(0, 0, -1)), true, 3.0f},
        {"from the back", Ray(Vector3f(0.5f, 0.5f, -2), Vector3f(0, 0, 1)), true, 2.0f},
        {"through a vertex", Ray(Vector3f(2, 0, 1), Vector3f(0, 0, -1)), true, 1.0f},
        {"through the long edge", Ray(Vector3f(1, 1, 1), Vector3f(0, 0, -1)), true, 1.0f},
        {"starting on it", Ray(Vector3f(0.5f, 0.5f, 0), Vector3f(0, 0, -1)), true, 0.0f},
        {"beside the long edge", Ray(Vector3f(1.1f, 1, 1), Vector3f(0, 0, -1)), false, 0},
        {"beside the short edge", Ray(Vector3f(-0.1f, 1, 1), Vector3f(0, 0, -1)), false, 0},
        {"pointing away", Ray(Vector3f(0.5f, 0.5f, 3), Vector3f(0, 0, 1)), false, 0},
        {"edge-on", Ray(Vector3f(-1, 0.5f, 0), Vector3f(1, 0, 0)), false, 0},
    };
    for (const RayCase& t : cases)
    {
        float distance = -7.0f;
        EXPECT_EQ(t.hit, IntersectRayTriangle(t.ray, a, b, c, distance)) << t.name;
        // The form without a distance has to agree with the one that reports it.
        EXPECT_EQ(t.hit, IntersectRayTriangle(t.ray, a, b, c)) << t.name;
        if (t.hit)
        {
            EXPECT_FLOAT_EQ(t.distance, distance) << t.name;
        }
    }

    // Half of 2 * 2. The next triangle has legs of 3 and 4, and three points on one line have no
    // area.
    EXPECT_FLOAT_EQ(2.0f, TriangleArea(a, b, c));
    EXPECT_FLOAT_EQ(6.0f, TriangleArea(Vector3f(1, 1, 1), Vector3f(1, 4, 1), Vector3f(1, 1, 5)));
    EXPECT_FLOAT_EQ(0.0f, TriangleArea(a, b, Vector3f(4, 0, 0)));
}
} // namespace
