/*
 * Checks scene raycasts and box overlaps and sphere sweeps against distances worked out by hand,
 * then compares box rays with hull rays and the query tree with a walk over every actor. In a
 * filtered query the pre-filter sees a candidate shape first and the post-filter judges the hit
 * found on it; touches then reach a callback in batches, while the nearest block is kept apart.
 * KitSweeps and KitQueryTree build on the helpers of KitQueries. The tree tests repeat the same
 * seeded queries in both modes, so the global switch between the modes must be put back after each
 * use.
 */
#include "Kits/PhysX/KitScene.h"
#include "Kits/PhysX/PxQuery.h"
#include "Kits/PhysX/Tests/KitTestSupport.h"

#include <cmath>
#include <limits>
#include <random>
#include <thread>

namespace kittest
{
namespace
{
// Accepts shapes whose layer (query word 0) is in the mask, with a chosen hit type; drops hits
// at distance 0 or less; counts every call.
struct LayerFilter : PxQueryFilterCallback
{
    // Bit n lets layer n through; by default all bits are set.
    PxU32 mask = 0xFFFFFFFF;
    PxQueryHitType::Enum type = PxQueryHitType::eBLOCK;
    // One entry for each pre-filter call, so the size tells how many candidates the query offered.
    std::vector<const PxShape*> preShapes;
    int postCalls = 0;

    PxQueryHitType::Enum preFilter(const PxFilterData&, const PxShape* shape, const PxRigidActor*, PxHitFlags&) override
    {
        preShapes.push_back(shape);
        // The & 31 keeps the shift below the mask's 32 bits, so layers 32 apart share a bit. For
        // layer 3 and the mask 1 << 3 the shifted mask ends in 1 and the shape passes.
        return (mask >> (shape->getQueryFilterData().word0 & 31)) & 1 ? type : PxQueryHitType::eNONE;
    }
    PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit& hit) override
    {
        ++postCalls;
        // This reads the hit as a ray hit, so the filter suits raycasts as it stands; a filter for
        // overlaps must override this method, as TouchAll does further down.
        const PxRaycastHit* ray = static_cast<const PxRaycastHit*>(&hit);
        return ray->distance > 0 ? type : PxQueryHitType::eNONE;
    }
};

// Keeps every batch it is handed.
struct TouchCollector : PxRaycastCallback
{
    // The base is built before the member buffer, so it gets a null pointer at first and the real
    // address in the body. The size is the largest batch.
    explicit TouchCollector(PxU32 size) : PxRaycastCallback(nullptr, size), buffer(size) { touches = buffer.data(); }
    bool processTouches(const PxRaycastHit* hits, PxU32 count) override
    {
        batches.push_back(count);
        // The hits are copied because the same buffer is filled again for the next batch.
        all.insert(all.end(), hits, hits + count);
        // Returning true asks the query to go on with further batches.
        return true;
    }
    // The first vector is the working space lent to the query, the second gathers the hits of all
    // batches.
    std::vector<PxRaycastHit> buffer, all;
    std::vector<PxU32> batches;
};

// The two filter flags are what makes a query call the callback; handing over a callback alone is
// not enough.
const PxQueryFilterData kFiltered(PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePREFILTER |
                                  PxQueryFlag::ePOSTFILTER);

class KitQueries : public KitFixture
{
protected:
    // The layer goes into the query filter data, which is separate from the simulation filter data
    // that decides pairs.
    PxRigidStatic* AddStaticBox(const PxVec3& position, const PxVec3& halfExtents, PxU32 layer = 0)
    {
        PxRigidStatic* actor = m_Physics->createRigidStatic(PxTransform(position));
        PxShape* shape = actor->createShape(PxBoxGeometry(halfExtents), *m_Material);
        shape->setQueryFilterData(PxFilterData(layer, 0, 0, 0));
        m_Scene->addActor(*actor);
        m_Actors.push_back(actor);
        return actor;
    }
    // A unit square in the XZ plane at height y, facing up, as two triangles.
    PxTriangleMesh* CookSquare(PxReal y)
    {
        const std::vector<PxVec3> points = {{-1, y, -1}, {1, y, -1}, {1, y, 1}, {-1, y, 1}};
        // The winding makes the faces look up: for {0, 2, 1} the edges (2, 0, 2) and (2, 0, 0)
        // have the cross product (0, 4, 0).
        const std::vector<PxU32> indices = {0, 2, 1, 0, 3, 2};
        PxTriangleMeshDesc desc;
        desc.points.count = PxU32(points.size());
        desc.points.stride = sizeof(PxVec3);
        desc.points.data = points.data();
        desc.triangles.count = 2;
        // Three 32-bit indices for each triangle.
        desc.triangles.stride = 12;
        desc.triangles.data = indices.data();
        ByteStream stream;
        EXPECT_TRUE(m_Cooking->cookTriangleMesh(desc, stream));
        // The mesh belongs to the caller, who must release it; a shape made from it holds a
        // reference of its own.
        return m_Physics->createTriangleMesh(stream);
    }
    // Besides casting, this checks on each call that the return value agrees with hasBlock. On a
    // miss, out is left as it was.
    bool Ray(const PxVec3& origin, const PxVec3& dir, PxReal distance, PxRaycastHit& out,
             PxHitFlags flags = PxHitFlag::eDEFAULT)
    {
        PxRaycastBuffer buffer;
        const bool hit = PxSceneRaycast(*m_Scene, origin, dir, distance, buffer, flags);
        EXPECT_EQ(hit, buffer.hasBlock);
        if (hit)
            out = buffer.block;
        return hit;
    }
};

TEST_F(KitQueries, RayFindsTheNearestShapeWithItsPointNormalAndDistance)
{
    PxRigidStatic* near = AddStaticBox(PxVec3(0, 0, 5), PxVec3(1, 1, 1));
    AddStaticBox(PxVec3(0, 0, 10), PxVec3(1, 1, 1));
    PxRigidDynamic* ball = AddSphere(PxVec3(0.5f, 3, 0), 0.5f);

    PxRaycastHit hit;
    ASSERT_TRUE(Ray(PxVec3(0, 0, 0), PxVec3(0, 0, 1), 100, hit));
    EXPECT_EQ(hit.actor, near);
    // The box at z = 5 reaches 1 towards the ray, so its face is at 4. The box behind it would be
    // hit at 9.
    EXPECT_NEAR(hit.distance, 4.0f, 1e-3f);
    EXPECT_NEAR(hit.position.z, 4.0f, 1e-3f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-3f);
    // A box has no triangles, and this value stands for no face.
    EXPECT_EQ(hit.faceIndex, 0xFFFFFFFFu);

    ASSERT_TRUE(Ray(PxVec3(0.5f, 10, 0), PxVec3(0, -1, 0), 100, hit));
    EXPECT_EQ(hit.actor, ball);
    // The ray runs through the ball's centre line and meets its top at 3 + 0.5, which is 6.5 below
    // the start.
    EXPECT_NEAR(hit.distance, 6.5f, 1e-3f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);

    // The face is at 4, so a reach of 3.9 ends just before it.
    EXPECT_FALSE(Ray(PxVec3(0, 0, 0), PxVec3(0, 0, 1), 3.9f, hit)) << "too short";
    EXPECT_FALSE(Ray(PxVec3(0, 0, 0), PxVec3(0, 0, -1), 100, hit)) << "pointing away";
}

TEST_F(KitQueries, RayStartingInsideAShapeHitsItAtDistanceZeroWhichThePostFilterDrops)
{
    PxRigidStatic* around = AddStaticBox(PxVec3(0, 0, 0), PxVec3(1, 1, 1));
    PxRigidStatic* beyond = AddStaticBox(PxVec3(0, 0, 5), PxVec3(1, 1, 1));
    PxRaycastHit hit;
    ASSERT_TRUE(Ray(PxVec3(0.2f, 0, 0), PxVec3(0, 0, 1), 100, hit));
    EXPECT_EQ(hit.actor, around);
    EXPECT_EQ(hit.distance, 0.0f);
    // With no surface crossed there is no face normal to give; the normal is the ray's direction
    // turned round.
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-6f);

    LayerFilter filter;
    PxRaycastBuffer buffer;
    // The hit at distance 0 is refused by the post-filter, and the query must then go on to the
    // next box, whose face is at 5 - 1 = 4.
    ASSERT_TRUE(PxSceneRaycast(*m_Scene, PxVec3(0.2f, 0, 0), PxVec3(0, 0, 1), 100, buffer, PxHitFlag::eDEFAULT,
                               kFiltered, &filter));
    EXPECT_EQ(buffer.block.actor, beyond);
    EXPECT_NEAR(buffer.block.distance, 4.0f, 1e-3f);
    // One call for the box around the start and one for the box beyond.
    EXPECT_EQ(filter.postCalls, 2);
}

TEST_F(KitQueries, FiltersSeeEachChildShapeAndDecideByLayer)
{
    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(PxVec3(0, 0, 5)));
    PxShape* front = body->createShape(PxBoxGeometry(1, 1, 0.25f), *m_Material);
    // The body is at z = 5, so this box is centred at 4 and its near face is at 4 - 0.25 = 3.75.
    // The other one's is at 6 - 0.25 = 5.75.
    front->setLocalPose(PxTransform(PxVec3(0, 0, -1)));
    front->setQueryFilterData(PxFilterData(8, 0, 0, 0));
    PxShape* back = body->createShape(PxBoxGeometry(1, 1, 0.25f), *m_Material);
    back->setLocalPose(PxTransform(PxVec3(0, 0, 1)));
    back->setQueryFilterData(PxFilterData(3, 0, 0, 0));
    m_Scene->addActor(*body);
    m_Actors.push_back(body);

    struct Case
    {
        PxU32 mask;
        const PxShape* expected;
        PxReal distance;
    } cases[] = {
        {0xFFFFFFFF, front, 3.75f},
        {1u << 3, back, 5.75f},
        {1u << 8, front, 3.75f},
        {0, nullptr, 0},
    };
    // With all layers let through the nearer box wins. Masking its layer 8 out leaves the one
    // behind, and an empty mask leaves no hit.
    for (const Case& c : cases)
    {
        LayerFilter filter;
        filter.mask = c.mask;
        PxRaycastBuffer buffer;
        const bool hit = PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 100, buffer, PxHitFlag::eDEFAULT,
                                        kFiltered, &filter);
        // Both shapes of the body are offered whatever the mask says: filtering works on shapes,
        // not on whole actors.
        EXPECT_EQ(filter.preShapes.size(), 2u) << c.mask;
        ASSERT_EQ(hit, c.expected != nullptr) << c.mask;
        if (hit)
        {
            EXPECT_EQ(buffer.block.shape, c.expected) << c.mask;
            EXPECT_NEAR(buffer.block.distance, c.distance, 1e-3f) << c.mask;
        }
    }
}

TEST_F(KitQueries, TouchesAreHandedOverInBatchesOfTheBufferAndAnyHitStopsAtTheFirstBlock)
{
    // The near faces lie at 1.75, 2.75 and so on up to 300.75, all within the ray's reach of 1000.
    for (int i = 0; i < 300; ++i)
        AddStaticBox(PxVec3(0, 0, 2.0f + i), PxVec3(0.25f, 0.25f, 0.25f));
    LayerFilter filter;
    filter.type = PxQueryHitType::eTOUCH;
    TouchCollector touches(128);
    // The result is false although 300 shapes are met, because it tells of a block and touches are
    // none.
    EXPECT_FALSE(PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 1000, touches, PxHitFlag::eDEFAULT,
                                kFiltered, &filter));
    // Two full buffers and the rest: 128 + 128 + 44 = 300. The last, partly filled batch must be
    // handed over as well.
    EXPECT_EQ(touches.batches, (std::vector<PxU32>{128, 128, 44}));
    ASSERT_EQ(touches.all.size(), 300u);
    std::vector<bool> seen(300);
    for (const PxRaycastHit& hit : touches.all)
    {
        // The distance gives back the box's number: 4.75 - 1.75 = 3. No order among the hits is
        // assumed.
        const int index = int(std::lround(hit.distance - 1.75f));
        ASSERT_TRUE(index >= 0 && index < 300) << hit.distance;
        EXPECT_NEAR(hit.distance, 1.75f + index, 1e-3f);
        seen[size_t(index)] = true;
    }
    // With 300 hits and 300 different boxes seen, none is missing and none came twice.
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 300);

    filter.type = PxQueryHitType::eBLOCK;
    // The counter still holds the calls of the query above.
    filter.postCalls = 0;
    PxRaycastBuffer any;
    EXPECT_TRUE(PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 1000, any, PxHitFlag::eDEFAULT,
                               PxQueryFilterData(kFiltered.flags | PxQueryFlag::eANY_HIT), &filter));
    // A single judged hit shows that the query stopped at the first block it accepted, which need
    // not be the nearest.
    EXPECT_EQ(filter.postCalls, 1);
}

TEST_F(KitQueries, TouchesBehindTheNearestBlockDoNotCount)
{
    AddStaticBox(PxVec3(0, 0, 2), PxVec3(0.25f, 0.25f, 0.25f), 1);
    AddStaticBox(PxVec3(0, 0, 4), PxVec3(0.25f, 0.25f, 0.25f), 2);
    AddStaticBox(PxVec3(0, 0, 6), PxVec3(0.25f, 0.25f, 0.25f), 1);
    // Layer 1 touches, layer 2 blocks.
    struct Mixed : LayerFilter
    {
        // Both stages give the same answer, since the post-filter's type takes the place of the
        // one given before.
        PxQueryHitType::Enum preFilter(const PxFilterData&, const PxShape* shape, const PxRigidActor*,
                                       PxHitFlags&) override
        {
            return shape->getQueryFilterData().word0 == 2 ? PxQueryHitType::eBLOCK : PxQueryHitType::eTOUCH;
        }
        PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit& hit) override
        {
            return hit.shape->getQueryFilterData().word0 == 2 ? PxQueryHitType::eBLOCK : PxQueryHitType::eTOUCH;
        }
    } filter;
    TouchCollector touches(8);
    EXPECT_TRUE(PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 100, touches, PxHitFlag::eDEFAULT, kFiltered,
                               &filter));
    EXPECT_NEAR(touches.block.distance, 3.75f, 1e-3f);
    // Of the near faces at 1.75, 3.75 and 5.75 the middle one blocks, so the touch beyond it must
    // be dropped, whatever order the shapes were met in.
    ASSERT_EQ(touches.all.size(), 1u);
    EXPECT_NEAR(touches.all[0].distance, 1.75f, 1e-3f);
}

TEST_F(KitQueries, MeshHitsGiveTheKitTriangleAndItsCoordinatesAndBackFacesOnlyWhenAsked)
{
    PxTriangleMesh* mesh = CookSquare(0);
    ASSERT_NE(mesh, nullptr);
    PxRigidStatic* floor = m_Physics->createRigidStatic(PxTransform(PxVec3(0, 1, 0)));
    floor->createShape(PxTriangleMeshGeometry(mesh), *m_Material);
    m_Scene->addActor(*floor);
    m_Actors.push_back(floor);
    // The shape keeps the mesh alive, so the pointer stays usable below for as long as the floor
    // exists.
    mesh->release();

    // Cooking may reorder the triangles; the table leads from a cooked triangle's number back to
    // its place in the source list.
    const PxU32* remap = mesh->getTrianglesRemap();
    ASSERT_NE(remap, nullptr);
    PxRaycastHit hit;
    const PxHitFlags uv = PxHitFlag::eDEFAULT | PxHitFlag::eUV;
    // The source triangle {0, 2, 1} covers x > z, {0, 3, 2} covers x < z.
    ASSERT_TRUE(Ray(PxVec3(0.5f, 5, -0.5f), PxVec3(0, -1, 0), 10, hit, uv));
    // The floor is raised to y = 1, so the ray from 5 travels 4.
    EXPECT_NEAR(hit.distance, 4.0f, 1e-4f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
    // Checked first, because the face number is used as an index straight afterwards.
    ASSERT_LT(hit.faceIndex, 2u);
    EXPECT_EQ(remap[hit.faceIndex], 0u);
    // The kit's (u, v) rebuild the hit point from the triangle's corners.
    const PxU32* tri = static_cast<const PxU32*>(mesh->getTriangles()) + 3 * hit.faceIndex;
    const PxVec3* v = mesh->getVertices();
    // The corner weights are 1 - u - v, u and v, in the order of the triangle's indices. The floor
    // is shifted in y alone, so x and z of the mesh point equal those of the world point.
    const PxVec3 rebuilt = v[tri[0]] * (1 - hit.u - hit.v) + v[tri[1]] * hit.u + v[tri[2]] * hit.v;
    EXPECT_NEAR(rebuilt.x, 0.5f, 1e-4f);
    EXPECT_NEAR(rebuilt.z, -0.5f, 1e-4f);

    ASSERT_TRUE(Ray(PxVec3(-0.5f, 5, 0.5f), PxVec3(0, -1, 0), 10, hit));
    EXPECT_EQ(remap[hit.faceIndex], 1u);

    // From below the ray meets the side the triangles face away from, which counts as a hit just
    // with the flag: 1 - (-5) = 6.
    EXPECT_FALSE(Ray(PxVec3(0.5f, -5, -0.5f), PxVec3(0, 1, 0), 10, hit)) << "back face";
    ASSERT_TRUE(
        Ray(PxVec3(0.5f, -5, -0.5f), PxVec3(0, 1, 0), 10, hit, PxHitFlag::eDEFAULT | PxHitFlag::eMESH_BOTH_SIDES));
    EXPECT_NEAR(hit.distance, 6.0f, 1e-4f);
}

// Rays meet a box exactly; the same box as a hull goes through the general cast, whose margin
// rounds its edges: away from the edges both give the same hits.
TEST_F(KitQueries, BoxRaysAgreeWithTheGeneralCastOfTheSameBoxAsAHull)
{
    const PxVec3 half(1.5f, 0.4f, 0.8f);
    const PxQuat turn = PxQuat(0.3f, -0.5f, 0.2f, 1).getNormalized();
    // The hull stands 100 away while rays reach 10, so a ray meant for one body cannot meet the
    // other.
    const PxVec3 boxAt(2, 1, -3), offset(100, 0, 0);
    PxRigidStatic* box = m_Physics->createRigidStatic(PxTransform(boxAt, turn));
    box->createShape(PxBoxGeometry(half), *m_Material);
    PxConvexMesh* mesh = CookConvex(BoxPoints(half));
    ASSERT_NE(mesh, nullptr);
    PxRigidStatic* hull = m_Physics->createRigidStatic(PxTransform(boxAt + offset, turn));
    hull->createShape(PxConvexMeshGeometry(mesh), *m_Material);
    mesh->release();
    for (PxRigidStatic* actor : {box, hull})
    {
        m_Scene->addActor(*actor);
        m_Actors.push_back(actor);
    }

    // The fixed seed repeats the same rays on each run with the same library, so a failure can be
    // found again by its number.
    std::mt19937 random(11);
    // Starting points lie up to 3 from the centre and targets up to 1.6. Some rays therefore start
    // inside the box, and some miss it.
    std::uniform_real_distribution<float> around(-3.0f, 3.0f), near(-1.6f, 1.6f);
    int compared = 0;
    for (int i = 0; i < 400; ++i)
    {
        const PxVec3 origin = boxAt + PxVec3(around(random), around(random), around(random));
        // The direction is not of unit length; distances are still expected in world units.
        const PxVec3 dir = boxAt + PxVec3(near(random), near(random), near(random)) - origin;
        PxRaycastHit onBox, onHull;
        const bool boxHit = Ray(origin, dir, 10, onBox);
        const bool hullHit = Ray(origin + offset, dir, 10, onHull);
        if (!boxHit)
        {
            // The hull's rounded edges take a little away from the box, so a ray that misses the
            // box must miss the hull, but not the other way round.
            EXPECT_FALSE(hullHit) << i << ": the hull lies within the box";
            continue;
        }
        EXPECT_EQ(onBox.actor, box) << i;
        // In the box's own frame each coordinate can be compared with its half extent directly.
        const PxVec3 local = PxTransform(boxAt, turn).transformInv(onBox.position);
        if (onBox.distance == 0)
        {
            EXPECT_TRUE(std::fabs(local.x) <= half.x && std::fabs(local.y) <= half.y && std::fabs(local.z) <= half.z)
                << i << ": only a ray starting inside hits at 0";
            // The hull's surface may lie slightly inside the box's, so a start inside the box can
            // be a short way before the hull.
            EXPECT_TRUE(hullHit && onHull.distance < 0.01f) << i;
            continue;
        }
        // Adds up the true comparisons: 1 is the inside of a face, 2 an edge and 3 a corner.
        const int onFaces = (std::fabs(local.x) > half.x - 0.01f) + (std::fabs(local.y) > half.y - 0.01f) +
                            (std::fabs(local.z) > half.z - 0.01f);
        EXPECT_GE(onFaces, 1) << i << ": on the surface";
        // Near edges and corners the rounding makes the two shapes differ, so those hits are not
        // compared.
        if (onFaces != 1)
            continue;
        ++compared;
        ASSERT_TRUE(hullHit) << i;
        EXPECT_NEAR(onBox.distance, onHull.distance, 1e-3f) << i;
        EXPECT_NEAR((onBox.position + offset - onHull.position).magnitude(), 0.0f, 1e-3f) << i;
        EXPECT_GT(onBox.normal.dot(onHull.normal), 0.9999f) << i;
    }
    // Many rays take an early way out of the loop; this makes sure that enough of them reached the
    // comparison.
    EXPECT_GT(compared, 150);
}

TEST_F(KitQueries, BadRaysFindNothingAndAnUnlimitedRayIsCutToTheShapes)
{
    // The near face is at 10 - 1 = 9, where the accepted rays must end.
    AddStaticBox(PxVec3(0, 0, 10), PxVec3(1, 1, 1));
    const PxReal nan = std::numeric_limits<PxReal>::quiet_NaN();
    const PxReal inf = std::numeric_limits<PxReal>::infinity();
    struct Case
    {
        PxVec3 origin, dir;
        PxReal distance;
        bool hits;
    } cases[] = {
        {PxVec3(0, 0, 0), PxVec3(0, 0, 1), 3.4028235e38f, true},
        {PxVec3(0, 0, 0), PxVec3(0, 0, 1), inf, true},
        {PxVec3(0, 0, -1e6f), PxVec3(0, 0, 1), 3.4028235e38f, true},
        {PxVec3(0, 0, 0), PxVec3(0, 0, 5), 100, true},
        // A direction whose squared length underflows a float still has its length.
        {PxVec3(0, 0, 0), PxVec3(1.4e-45f, 2.3e-38f, 1.3e-22f), 100, true},
        {PxVec3(nan, 0, 0), PxVec3(0, 0, 1), 100, false},
        {PxVec3(0, 0, inf), PxVec3(0, 0, -1), 100, false},
        {PxVec3(0, 0, 0), PxVec3(0, nan, 1), 100, false},
        {PxVec3(0, 0, 0), PxVec3(0, 0, inf), 100, false},
        {PxVec3(0, 0, 0), PxVec3(0, 0, 0), 100, false},
        {PxVec3(0, 0, 0), PxVec3(0, 0, 1), -1, false},
        {PxVec3(0, 0, 0), PxVec3(0, 0, 1), nan, false},
        {PxVec3(0, 0, 0), PxVec3(0, 0, 1), -inf, false},
    };
    // Accepted are unlimited and infinite lengths and directions of odd size; not-a-number values,
    // infinite origins and directions, a zero direction and a negative length must give no hit.
    for (const Case& c : cases)
    {
        PxRaycastHit hit;
        EXPECT_EQ(Ray(c.origin, c.dir, c.distance, hit), c.hits)
            << c.origin.z << " " << c.dir.y << " " << c.dir.z << " " << c.distance;
        if (c.hits && hit.actor)
        {
            EXPECT_NEAR(hit.position.z, 9.0f, 1e-2f);
        }
    }
    // Started inside a shape, the normal against such a direction is still of unit length.
    PxRaycastHit inside;
    // The box is centred at z = 10, so this ray starts in its middle. Its tiny direction has to be
    // brought to unit length before it can serve as a normal.
    ASSERT_TRUE(Ray(PxVec3(0, 0, 10), PxVec3(1.4e-45f, 2.3e-38f, 1.3e-22f), 100, inside));
    EXPECT_EQ(inside.distance, 0.0f);
    EXPECT_NEAR(inside.normal.z, -1.0f, 1e-6f);
    // Unusable rays are answered with no hit and no error report.
    EXPECT_TRUE(m_Errors.reports.empty());
}

struct OverlapCollector : PxOverlapCallback
{
    // Space for four hits at a time; more would arrive in further calls of processTouches.
    OverlapCollector() : PxOverlapCallback(buffer, 4) {}
    bool processTouches(const PxOverlapHit* hits, PxU32 count) override
    {
        for (PxU32 i = 0; i < count; ++i)
            actors.push_back(hits[i].actor);
        return true;
    }
    PxOverlapHit buffer[4];
    std::vector<PxRigidActor*> actors;
};

TEST_F(KitQueries, BoxOverlapVisitsEveryShapeItMeetsThroughTheFilter)
{
    PxRigidStatic* box = AddStaticBox(PxVec3(2.9f, 0, 0), PxVec3(1, 1, 1), 1);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 2.4f, 0), 0.5f);
    AddStaticBox(PxVec3(0, 0, 4), PxVec3(1, 1, 1), 1);
    PxTriangleMesh* mesh = CookSquare(0);
    PxRigidStatic* floor = m_Physics->createRigidStatic(PxTransform(PxVec3(0, -1.5f, 0)));
    // Scaled by 3, the square reaches 3 to each side, wider than the query box, and lies at y =
    // -1.5.
    floor->createShape(PxTriangleMeshGeometry(mesh, PxMeshScale(3)), *m_Material);
    m_Scene->addActor(*floor);
    m_Actors.push_back(floor);
    mesh->release();

    struct TouchAll : LayerFilter
    {
        // The inherited method reads a ray distance, which an overlap hit does not have, so this
        // one accepts without looking at the hit.
        PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit&) override
        {
            ++postCalls;
            return PxQueryHitType::eTOUCH;
        }
    };
    struct Case
    {
        PxU32 mask;
        PxQuat rotation;
        std::vector<PxRigidActor*> expected;
    } cases[] = {
        // The query box (x to 2, y to 1.95, z to 1.9) reaches the box at x 1.9..3.9, the ball
        // at y 1.9..2.9 and the floor at y -1.5, not the box at z 3..5.
        {0xFFFFFFFF, PxQuat(), {box, ball, floor}},
        {~2u, PxQuat(), {ball, floor}},
        // Turned 45 degrees about Y its corners reach 2.76 along x and z.
        {0xFFFFFFFF, PxQuat(0, std::sin(0.3927f), 0, std::cos(0.3927f)), {box, ball, floor}},
    };
    for (const Case& c : cases)
    {
        TouchAll filter;
        // The mask ~2u clears bit 1, so the box of layer 1 is turned away by the pre-filter.
        filter.mask = c.mask;
        filter.type = PxQueryHitType::eTOUCH;
        OverlapCollector hits;
        PxQueryFilterData data(kFiltered.flags);
        // Touches do not count as a block, so the result is false even with three shapes found.
        EXPECT_FALSE(PxSceneOverlap(*m_Scene, PxBoxGeometry(2, 1.95f, 1.9f), PxTransform(PxVec3(0, 0, 0), c.rotation),
                                    hits, data, &filter));
        std::vector<PxRigidActor*> found = hits.actors;
        // The order in which shapes are visited is left open, so both lists are sorted before
        // comparing.
        std::sort(found.begin(), found.end());
        std::vector<PxRigidActor*> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.mask;
        // All three are offered even when the mask rejects one. Turned, the query reaches (2 +
        // 1.9) * 0.7071 = 2.76 along z, still short of 3.
        EXPECT_EQ(filter.preShapes.size(), 3u) << "the box at z 3..5 is no candidate: its bounds miss the query's";
        // The post-filter is called just for shapes that passed the pre-filter.
        EXPECT_EQ(size_t(filter.postCalls), expected.size());
    }

    OverlapCollector none;
    // A query shape of another kind gives no hit and an error report; the unusable numbers after
    // it give no hit either.
    EXPECT_FALSE(PxSceneOverlap(*m_Scene, PxSphereGeometry(1), PxTransform(PxVec3(0, 0, 0)), none));
    EXPECT_TRUE(m_Errors.Contains("only box geometries"));
    const PxReal nan = std::numeric_limits<PxReal>::quiet_NaN();
    EXPECT_FALSE(PxSceneOverlap(*m_Scene, PxBoxGeometry(nan, 1, 1), PxTransform(PxVec3(0, 0, 0)), none));
    EXPECT_FALSE(PxSceneOverlap(*m_Scene, PxBoxGeometry(1, 1, 1), PxTransform(PxVec3(0, nan, 0)), none));
    EXPECT_TRUE(none.actors.empty());
}
} // namespace
} // namespace kittest

namespace kittest
{
namespace
{
// Takes over the mesh helper and the fixture's set-up. The sweeps get their target as a geometry
// and a pose, so no actor is needed.
class KitSweeps : public KitQueries
{
};

TEST_F(KitSweeps, SphereSweepsFindTheShapeAndReportStartingOverlapsByDepth)
{
    PxTriangleMesh* square = CookSquare(0);
    ASSERT_NE(square, nullptr);
    const PxBoxGeometry box(1, 1, 1);
    const PxSphereGeometry ball(1);
    const PxTriangleMeshGeometry mesh(square);
    const PxVec3 down(0, -1, 0);
    // With eMTD a sweep that starts in overlap gives the depth as a negative distance and the way
    // out as normal; without it the distance is 0.
    const PxHitFlags mtd = PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE | PxHitFlag::eMTD;
    struct Case
    {
        const char* name;
        const PxGeometry* target;
        PxReal startY;
        PxReal distance;
        PxHitFlags flags;
        bool hits;
        // The ball has radius 0.5, so onto the box from 5 it travels 5 - 1 - 0.5 = 3.5. Starting
        // at 1.2 it is 0.3 too low, giving 1.2 - 1.5 = -0.3, and at 0.8 it gives -0.7.
        PxReal expectedDistance;
        PxVec3 expectedNormal;
    } cases[] = {
        {"onto a box", &box, 5, 10, mtd, true, 3.5f, PxVec3(0, 1, 0)},
        // Off the ball's axis by (0.1, 0.2): the centres meet 1.5 apart, 1.4832 above each other.
        {"onto a sphere", &ball, 5, 10, mtd, true, 3.5168f, PxVec3(0.0667f, 0.9888f, 0.1333f)},
        {"onto a mesh", &mesh, 3, 10, mtd, true, 2.5f, PxVec3(0, 1, 0)},
        {"too short", &box, 5, 3, mtd, false, 0, PxVec3()},
        {"unlimited", &box, 5, 3.4028235e38f, mtd, true, 3.5f, PxVec3(0, 1, 0)},
        {"into a box top", &box, 1.2f, 10, mtd, true, -0.3f, PxVec3(0, 1, 0)},
        {"centre inside a box", &box, 0.8f, 10, mtd, true, -0.7f, PxVec3(0, 1, 0)},
        {"into a box without depth", &box, 1.2f, 10, PxHitFlag::eDEFAULT, true, 0, PxVec3(0, 1, 0)},
        {"into a mesh", &mesh, 0.2f, 10, mtd, true, -0.3f, PxVec3(0, 1, 0)},
    };
    // The ball's path is shifted by (0.1, 0.2) from the target's centre. Box and mesh are flat
    // there, so the shift shows in the sphere case alone: 5 - 1.4832 = 3.5168, with the normal
    // (0.1, 1.4832, 0.2) / 1.5.
    for (const Case& c : cases)
    {
        PxSweepHit hit;
        const bool found =
            PxGeometryQuery::sweep(down, c.distance, PxSphereGeometry(0.5f), PxTransform(PxVec3(0.1f, c.startY, 0.2f)),
                                   *c.target, PxTransform(PxVec3(0, 0, 0)), hit, c.flags);
        ASSERT_EQ(found, c.hits) << c.name;
        if (!found)
            continue;
        EXPECT_NEAR(hit.distance, c.expectedDistance, 2e-3f) << c.name;
        EXPECT_NEAR(hit.normal.x, c.expectedNormal.x, 2e-3f) << c.name;
        EXPECT_NEAR(hit.normal.y, c.expectedNormal.y, 2e-3f) << c.name;
        EXPECT_NEAR(hit.normal.z, c.expectedNormal.z, 2e-3f) << c.name;
    }
    square->release();
}

TEST_F(KitSweeps, BadSweepsHitNothing)
{
    const PxReal nan = std::numeric_limits<PxReal>::quiet_NaN();
    const PxBoxGeometry box(1, 1, 1);
    PxSweepHit hit;
    const PxTransform start(PxVec3(0, 5, 0));
    EXPECT_FALSE(PxGeometryQuery::sweep(PxVec3(0, nan, 0), 10, PxSphereGeometry(0.5f), start, box, PxTransform(), hit));
    EXPECT_FALSE(PxGeometryQuery::sweep(PxVec3(0, 0, 0), 10, PxSphereGeometry(0.5f), start, box, PxTransform(), hit));
    EXPECT_FALSE(PxGeometryQuery::sweep(PxVec3(0, -1, 0), -1, PxSphereGeometry(0.5f), start, box, PxTransform(), hit));
    EXPECT_FALSE(PxGeometryQuery::sweep(PxVec3(0, -1, 0), nan, PxSphereGeometry(0.5f), start, box, PxTransform(), hit));
    EXPECT_FALSE(PxGeometryQuery::sweep(PxVec3(0, -1, 0), 10, PxSphereGeometry(nan), start, box, PxTransform(), hit));
    EXPECT_FALSE(PxGeometryQuery::sweep(PxVec3(0, -1, 0), 10, PxSphereGeometry(0.5f), PxTransform(PxVec3(nan, 5, 0)),
                                        box, PxTransform(), hit));
    // Not-a-number values, a zero direction and a negative length are passed over in silence,
    // whereas sweeping an unsupported shape, as below, is reported.
    EXPECT_TRUE(m_Errors.reports.empty());
    EXPECT_FALSE(PxGeometryQuery::sweep(PxVec3(0, -1, 0), 10, box, start, box, PxTransform(), hit));
    EXPECT_TRUE(m_Errors.Contains("only spheres can be swept"));
}

// The query tree against the plain walk over every actor: the same scene answers the same
// rays and boxes both ways, hit for hit and in the same order, while actors fall, are moved,
// change their shapes, leave and come.
class KitQueryTree : public KitQueries
{
protected:
    // Every shape a ray or box meets and the ray's distance to it, in the order the kit gives.
    struct Answer
    {
        std::vector<const PxShape*> shapes;
        std::vector<PxReal> distances;
        const PxShape* block = nullptr;
        PxReal blockDistance = 0;
        // Distances are compared exactly and lists in order. That holds only if both ways run the
        // same arithmetic for a shape and visit the shapes in the same order.
        bool operator==(const Answer& o) const
        {
            return shapes == o.shapes && distances == o.distances && block == o.block &&
                   blockDistance == o.blockDistance;
        }
    };
    struct TouchAll : PxQueryFilterCallback
    {
        PxQueryHitType::Enum preFilter(const PxFilterData&, const PxShape*, const PxRigidActor*, PxHitFlags&) override
        {
            return PxQueryHitType::eTOUCH;
        }
        PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit&) override
        {
            return PxQueryHitType::eTOUCH;
        }
    };
    struct OverlapShapes : PxOverlapCallback
    {
        // The small buffer makes an overlap with more than two shapes arrive in several batches,
        // so that handing over is covered too.
        OverlapShapes() : PxOverlapCallback(buffer, 2) {}
        bool processTouches(const PxOverlapHit* hits, PxU32 count) override
        {
            for (PxU32 i = 0; i < count; ++i)
                shapes.push_back(hits[i].shape);
            return true;
        }
        PxOverlapHit buffer[2];
        std::vector<const PxShape*> shapes;
    };

    // Asks 150 rays and 150 box overlaps and returns 300 answers, rays at even places and overlaps
    // at odd ones. The generator starts from the same seed in each call, so two calls on an
    // unchanged scene ask the same questions.
    std::vector<Answer> AskEverything(PxQueryFlags kinds)
    {
        std::mt19937 random(7);
        std::uniform_real_distribution<float> spread(-12.0f, 12.0f), unit(-1.0f, 1.0f), size(0.1f, 3.0f);
        std::vector<Answer> answers;
        const PxQueryFilterData filtered(kinds | PxQueryFlag::ePREFILTER | PxQueryFlag::ePOSTFILTER);
        for (int i = 0; i < 150; ++i)
        {
            const PxVec3 origin(spread(random), spread(random) * 0.5f + 4, spread(random));
            const PxVec3 dir(unit(random), unit(random), unit(random));
            // Every third ray is unlimited; the others reach between 0.8 and 24 units.
            const PxReal distance = i % 3 == 0 ? 3.4028235e38f : size(random) * 8;
            Answer answer;
            TouchAll filter;
            TouchCollector touches(16);
            // All shapes are reported as touches here, so the outcome is in the collector and the
            // return value says nothing.
            PxSceneRaycast(*m_Scene, origin, dir, distance, touches, PxHitFlag::eDEFAULT, filtered, &filter);
            for (const PxRaycastHit& hit : touches.all)
            {
                answer.shapes.push_back(hit.shape);
                answer.distances.push_back(hit.distance);
            }
            PxRaycastBuffer nearest;
            // The same ray again without filters, where shapes block and the nearest one is kept.
            if (PxSceneRaycast(*m_Scene, origin, dir, distance, nearest, PxHitFlag::eDEFAULT, PxQueryFilterData(kinds)))
            {
                answer.block = nearest.block.shape;
                answer.blockDistance = nearest.block.distance;
            }
            answers.push_back(answer);

            Answer overlap;
            OverlapShapes shapes;
            // The fixed fourth component of 1 keeps the quaternion's length from being 0 before it
            // is normalised.
            const PxTransform pose(origin, PxQuat(unit(random), unit(random), unit(random), 1).getNormalized());
            PxSceneOverlap(*m_Scene, PxBoxGeometry(size(random), size(random), size(random)), pose, shapes, filtered,
                           &filter);
            overlap.shapes = shapes.shapes;
            answers.push_back(overlap);
        }
        return answers;
    }

    // Both ways, for both kinds of actor together and each on its own; returns how many of the
    // answers found anything, so that a test can see the scene was hit at all.
    int ExpectAgreement(const char* when)
    {
        int found = 0;
        for (PxQueryFlags kinds : {PxQueryFlags(PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC),
                                   PxQueryFlags(PxQueryFlag::eSTATIC), PxQueryFlags(PxQueryFlag::eDYNAMIC)})
        {
            // The tree answers first, so it is brought up to date by its own query after the
            // changes the test made.
            const std::vector<Answer> tree = AskEverything(kinds);
            // The switch takes no scene and so holds for other queries too; it must be set back
            // before the next round, or the tree would be compared with nothing but the walk
            // itself.
            kit::SetQueriesWalkEveryActor(true);
            const std::vector<Answer> walk = AskEverything(kinds);
            kit::SetQueriesWalkEveryActor(false);
            EXPECT_EQ(tree.size(), walk.size()) << when;
            for (size_t i = 0; i < tree.size() && i < walk.size(); ++i)
            {
                // An even query number is ray number i / 2, an odd one the overlap asked after it.
                EXPECT_TRUE(tree[i] == walk[i]) << when << ", query " << i << " of kinds " << PxU32(kinds);
                // Counts the walk's answers that have touches, at most 300 for each of the three
                // kinds. A comparison of empty answers would agree without showing anything.
                found += walk[i].shapes.empty() ? 0 : 1;
            }
        }
        return found;
    }

    int Leaves() { return static_cast<kit::Scene*>(m_Scene)->queryTree().leafCount(); }

    // The actor must be in m_Actors, as the search result is erased unchecked. Taking it off the
    // list keeps TearDown from releasing it a second time.
    void Release(PxRigidActor* actor)
    {
        m_Actors.erase(std::find(m_Actors.begin(), m_Actors.end(), actor));
        actor->release();
    }
};

TEST_F(KitQueryTree, AnswersAsAWalkOverEveryActorWhileTheSceneChanges)
{
    AddGround();
    std::mt19937 random(3);
    std::uniform_real_distribution<float> spread(-8.0f, 8.0f), height(0.5f, 8.0f), size(0.2f, 1.0f);
    std::vector<PxRigidDynamic*> bodies;
    for (int i = 0; i < 40; ++i)
    {
        const PxVec3 at(spread(random), height(random), spread(random));
        const PxVec3 half(size(random), size(random), size(random));
        // Odd numbers become spheres and even ones boxes; the shape changes below depend on this.
        bodies.push_back(i % 2 ? AddSphere(at, half.x) : AddBox(at, half));
    }
    std::vector<PxRigidStatic*> posts;
    for (int i = 0; i < 10; ++i)
        posts.push_back(AddStaticBox(PxVec3(spread(random), 1, spread(random)), PxVec3(0.3f, 1, 0.3f)));
    // A body of two boxes and a trigger that queries see.
    PxRigidDynamic* compound = m_Physics->createRigidDynamic(PxTransform(PxVec3(0, 6, 0)));
    PxShape* left = compound->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *m_Material);
    left->setLocalPose(PxTransform(PxVec3(-1, 0, 0)));
    PxShape* right = compound->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *m_Material);
    right->setLocalPose(PxTransform(PxVec3(1, 0, 0)));
    compound->createShape(PxSphereGeometry(2), *m_Material,
                          PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    m_Scene->addActor(*compound);
    m_Actors.push_back(compound);
    EXPECT_EQ(Leaves(), 0) << "leaves are made at the first query, not as actors come";

    EXPECT_GT(ExpectAgreement("as built"), 50);
    // One leaf for each shape that queries see: the ground, 40 bodies, 10 posts and the three
    // shapes of the compound, trigger included.
    EXPECT_EQ(Leaves(), 1 + 40 + 10 + 3);

    Step(1.0f / 50, 40);
    EXPECT_GT(ExpectAgreement("after falling"), 50);

    for (int i = 0; i < 10; ++i)
        bodies[size_t(i)]->setGlobalPose(PxTransform(PxVec3(spread(random), height(random), spread(random))));
    // A static actor is turned as well as moved, so its bounds change in size too.
    posts[0]->setGlobalPose(PxTransform(PxVec3(3, 1, -3), PxQuat(0, 0.3428978f, 0, 0.9393727f)));
    Step(1.0f / 50, 3);
    // Moved after the last step, so the next query has to notice the change without a step in
    // between.
    posts[1]->setGlobalPose(PxTransform(PxVec3(-3, 1, 3)));
    EXPECT_GT(ExpectAgreement("after moving actors"), 50);

    // The detached shape is gone; from here on the variable left is reused to point at shapes of
    // other bodies.
    compound->detachShape(*left);
    right->setLocalPose(PxTransform(PxVec3(0, 2, 0)));
    // Number 11 is a sphere, so the larger sphere put in is of the same kind.
    bodies[11]->getShapes(&left, 1, 0);
    left->setGeometry(PxSphereGeometry(2.5f));
    bodies[12]->getShapes(&left, 1, 0);
    // A shape without this flag stays in the simulation but must disappear from the answers, and
    // its leaf with it.
    left->setFlag(PxShapeFlag::eSCENE_QUERY_SHAPE, false);
    EXPECT_GT(ExpectAgreement("after changing shapes"), 50);
    // The compound has lost one shape and bodies[12] is hidden: 1 + 40 + 10 + 2 - 1 = 52.
    EXPECT_EQ(Leaves(), 1 + 40 + 10 + 2 - 1);

    for (int i = 0; i < 5; ++i)
        Release(bodies[size_t(i)]);
    Release(posts[2]);
    // This post leaves the scene but stays in m_Actors, so it is still the fixture's to release.
    m_Scene->removeActor(*posts[3]);
    AddSphere(PxVec3(0, 3, 0), 1);
    AddStaticBox(PxVec3(4, 0.5f, 4), PxVec3(1, 0.5f, 1));
    EXPECT_GT(ExpectAgreement("after actors left and came"), 50);
    // Bodies are 40 - 5 + 1 = 36 and posts 10 - 2 + 1 = 9; the hidden shape is still taken off.
    EXPECT_EQ(Leaves(), 1 + 36 + 9 + 2 - 1);
    m_Scene->addActor(*posts[3]);

    for (PxRigidActor* actor : std::vector<PxRigidActor*>(m_Actors))
        m_Scene->removeActor(*actor);
    // Leaves go as soon as their actors do, without a query in between, unlike new ones, which
    // wait for a query.
    EXPECT_EQ(Leaves(), 0);
    EXPECT_EQ(ExpectAgreement("empty"), 0);
    EXPECT_TRUE(m_Errors.reports.empty());
}

TEST_F(KitQueryTree, ThreadsQueryingAtOnceAnswerAsOneThreadDoesEachWithListsOfItsOwn)
{
    AddGround();
    std::mt19937 random(11);
    std::uniform_real_distribution<float> spread(-8.0f, 8.0f), height(0.5f, 6.0f), size(0.2f, 1.0f);
    std::vector<PxRigidDynamic*> bodies;
    for (int i = 0; i < 30; ++i)
    {
        const PxVec3 at(spread(random), height(random), spread(random));
        bodies.push_back(i % 2 ? AddSphere(at, size(random)) : AddBox(at, PxVec3(size(random))));
    }
    for (int i = 0; i < 8; ++i)
        AddStaticBox(PxVec3(spread(random), 1, spread(random)), PxVec3(0.3f, 1, 0.3f));
    Step(1.0f / 50, 10);
    // The bodies moved since any query looked: the first query of the threads brings the trees
    // up to date while the others wait for it.
    EXPECT_EQ(Leaves(), 0);

    const int kThreads = 4;
    // Sized before the threads start, so each writes to an element of its own and the outer vector
    // does not move meanwhile.
    std::vector<std::vector<Answer>> answers(kThreads);
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back([this, t, &answers]
                             { answers[t] = AskEverything(PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC); });
    // The answers may be read only after all threads have ended.
    for (std::thread& thread : threads)
        thread.join();
    // The single-threaded answers are the measure; nothing has changed the scene since the threads
    // asked.
    const std::vector<Answer> alone = AskEverything(PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC);
    int found = 0;
    for (const Answer& answer : alone)
        found += answer.shapes.empty() ? 0 : 1;
    EXPECT_GT(found, 50) << "the rays meet the scene";
    for (int t = 0; t < kThreads; ++t)
    {
        ASSERT_EQ(answers[t].size(), alone.size());
        for (size_t i = 0; i < alone.size(); ++i)
            EXPECT_TRUE(answers[t][i] == alone[i]) << "thread " << t << ", query " << i;
    }
    const int lists = static_cast<kit::Scene*>(m_Scene)->queryTree().scratchCount();
    EXPECT_GE(lists, 1);
    // Fewer than four are possible, since threads that do not overlap in time can use the same
    // lists one after the other.
    EXPECT_LE(lists, kThreads) << "one set of lists for each query running at once, kept for the next";
    EXPECT_TRUE(m_Errors.reports.empty());
}

TEST_F(KitQueryTree, AFilterMayQueryTheSceneAgain)
{
    for (int i = 0; i < 5; ++i)
        AddStaticBox(PxVec3(0, 0, 2.0f + 2 * i), PxVec3(0.25f, 0.25f, 0.25f));
    // Before answering for a shape, the filter casts a ray across the scene of its own.
    struct Nested : PxQueryFilterCallback
    {
        PxScene* scene = nullptr;
        // Counts the inner rays that hit something; as each should, this also counts the
        // pre-filter calls.
        int inner = 0;
        PxQueryHitType::Enum preFilter(const PxFilterData&, const PxShape*, const PxRigidActor*, PxHitFlags&) override
        {
            PxRaycastBuffer buffer;
            // The inner ray comes from the far end and has no filter, so it does not lead back
            // into this method. It runs while the outer query is still using its own lists, which
            // it must not disturb.
            inner += PxSceneRaycast(*scene, PxVec3(0, 0, 20), PxVec3(0, 0, -1), 100, buffer) ? 1 : 0;
            return PxQueryHitType::eTOUCH;
        }
        PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit&) override
        {
            return PxQueryHitType::eTOUCH;
        }
    } filter;
    filter.scene = m_Scene;
    TouchCollector touches(8);
    PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 100, touches, PxHitFlag::eDEFAULT, kFiltered, &filter);
    EXPECT_EQ(filter.inner, 5);
    // The outer query still finds all five boxes, at 1.75, 3.75 and so on up to 9.75, as if no
    // inner ray had run.
    ASSERT_EQ(touches.all.size(), 5u);
    for (size_t i = 0; i < 5; ++i)
        EXPECT_NEAR(touches.all[i].distance, 1.75f + 2 * i, 1e-3f) << "nearest first";
}
} // namespace
} // namespace kittest
