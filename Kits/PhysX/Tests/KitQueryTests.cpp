#include "Kits/PhysX/PxQuery.h"
#include "Kits/PhysX/Tests/KitTestSupport.h"

#include <cmath>
#include <limits>

namespace kittest
{
namespace
{
// Accepts shapes whose layer (query word 0) is in the mask, with a chosen hit type; drops hits
// at distance 0 or less; counts every call.
struct LayerFilter : PxQueryFilterCallback
{
    PxU32 mask = 0xFFFFFFFF;
    PxQueryHitType::Enum type = PxQueryHitType::eBLOCK;
    std::vector<const PxShape*> preShapes;
    int postCalls = 0;

    PxQueryHitType::Enum preFilter(const PxFilterData&, const PxShape* shape, const PxRigidActor*, PxHitFlags&) override
    {
        preShapes.push_back(shape);
        return (mask >> (shape->getQueryFilterData().word0 & 31)) & 1 ? type : PxQueryHitType::eNONE;
    }
    PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit& hit) override
    {
        ++postCalls;
        const PxRaycastHit* ray = static_cast<const PxRaycastHit*>(&hit);
        return ray->distance > 0 ? type : PxQueryHitType::eNONE;
    }
};

// Keeps every batch it is handed.
struct TouchCollector : PxRaycastCallback
{
    explicit TouchCollector(PxU32 size) : PxRaycastCallback(nullptr, size), buffer(size)
    {
        touches = buffer.data();
    }
    bool processTouches(const PxRaycastHit* hits, PxU32 count) override
    {
        batches.push_back(count);
        all.insert(all.end(), hits, hits + count);
        return true;
    }
    std::vector<PxRaycastHit> buffer, all;
    std::vector<PxU32> batches;
};

const PxQueryFilterData kFiltered(PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePREFILTER |
                                  PxQueryFlag::ePOSTFILTER);

class KitQueries : public KitFixture
{
protected:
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
        const std::vector<PxU32> indices = {0, 2, 1, 0, 3, 2};
        PxTriangleMeshDesc desc;
        desc.points.count = PxU32(points.size());
        desc.points.stride = sizeof(PxVec3);
        desc.points.data = points.data();
        desc.triangles.count = 2;
        desc.triangles.stride = 12;
        desc.triangles.data = indices.data();
        ByteStream stream;
        EXPECT_TRUE(m_Cooking->cookTriangleMesh(desc, stream));
        return m_Physics->createTriangleMesh(stream);
    }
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
    EXPECT_NEAR(hit.distance, 4.0f, 1e-3f);
    EXPECT_NEAR(hit.position.z, 4.0f, 1e-3f);
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-3f);
    EXPECT_EQ(hit.faceIndex, 0xFFFFFFFFu);

    ASSERT_TRUE(Ray(PxVec3(0.5f, 10, 0), PxVec3(0, -1, 0), 100, hit));
    EXPECT_EQ(hit.actor, ball);
    EXPECT_NEAR(hit.distance, 6.5f, 1e-3f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-3f);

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
    EXPECT_NEAR(hit.normal.z, -1.0f, 1e-6f);

    LayerFilter filter;
    PxRaycastBuffer buffer;
    ASSERT_TRUE(PxSceneRaycast(*m_Scene, PxVec3(0.2f, 0, 0), PxVec3(0, 0, 1), 100, buffer, PxHitFlag::eDEFAULT,
                               kFiltered, &filter));
    EXPECT_EQ(buffer.block.actor, beyond);
    EXPECT_NEAR(buffer.block.distance, 4.0f, 1e-3f);
    EXPECT_EQ(filter.postCalls, 2);
}

TEST_F(KitQueries, FiltersSeeEachChildShapeAndDecideByLayer)
{
    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(PxVec3(0, 0, 5)));
    PxShape* front = body->createShape(PxBoxGeometry(1, 1, 0.25f), *m_Material);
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
    for (const Case& c : cases)
    {
        LayerFilter filter;
        filter.mask = c.mask;
        PxRaycastBuffer buffer;
        const bool hit = PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 100, buffer,
                                        PxHitFlag::eDEFAULT, kFiltered, &filter);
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
    for (int i = 0; i < 300; ++i)
        AddStaticBox(PxVec3(0, 0, 2.0f + i), PxVec3(0.25f, 0.25f, 0.25f));
    LayerFilter filter;
    filter.type = PxQueryHitType::eTOUCH;
    TouchCollector touches(128);
    EXPECT_FALSE(PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 1000, touches, PxHitFlag::eDEFAULT,
                                kFiltered, &filter));
    EXPECT_EQ(touches.batches, (std::vector<PxU32>{128, 128, 44}));
    ASSERT_EQ(touches.all.size(), 300u);
    std::vector<bool> seen(300);
    for (const PxRaycastHit& hit : touches.all)
    {
        const int index = int(std::lround(hit.distance - 1.75f));
        ASSERT_TRUE(index >= 0 && index < 300) << hit.distance;
        EXPECT_NEAR(hit.distance, 1.75f + index, 1e-3f);
        seen[size_t(index)] = true;
    }
    EXPECT_EQ(std::count(seen.begin(), seen.end(), true), 300);

    filter.type = PxQueryHitType::eBLOCK;
    filter.postCalls = 0;
    PxRaycastBuffer any;
    EXPECT_TRUE(PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 1000, any, PxHitFlag::eDEFAULT,
                               PxQueryFilterData(kFiltered.flags | PxQueryFlag::eANY_HIT), &filter));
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
    EXPECT_TRUE(PxSceneRaycast(*m_Scene, PxVec3(0, 0, 0), PxVec3(0, 0, 1), 100, touches, PxHitFlag::eDEFAULT,
                               kFiltered, &filter));
    EXPECT_NEAR(touches.block.distance, 3.75f, 1e-3f);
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
    mesh->release();

    const PxU32* remap = mesh->getTrianglesRemap();
    ASSERT_NE(remap, nullptr);
    PxRaycastHit hit;
    const PxHitFlags uv = PxHitFlag::eDEFAULT | PxHitFlag::eUV;
    // The source triangle {0, 2, 1} covers x > z, {0, 3, 2} covers x < z.
    ASSERT_TRUE(Ray(PxVec3(0.5f, 5, -0.5f), PxVec3(0, -1, 0), 10, hit, uv));
    EXPECT_NEAR(hit.distance, 4.0f, 1e-4f);
    EXPECT_NEAR(hit.normal.y, 1.0f, 1e-4f);
    ASSERT_LT(hit.faceIndex, 2u);
    EXPECT_EQ(remap[hit.faceIndex], 0u);
    // The kit's (u, v) rebuild the hit point from the triangle's corners.
    const PxU32* tri = static_cast<const PxU32*>(mesh->getTriangles()) + 3 * hit.faceIndex;
    const PxVec3* v = mesh->getVertices();
    const PxVec3 rebuilt = v[tri[0]] * (1 - hit.u - hit.v) + v[tri[1]] * hit.u + v[tri[2]] * hit.v;
    EXPECT_NEAR(rebuilt.x, 0.5f, 1e-4f);
    EXPECT_NEAR(rebuilt.z, -0.5f, 1e-4f);

    ASSERT_TRUE(Ray(PxVec3(-0.5f, 5, 0.5f), PxVec3(0, -1, 0), 10, hit));
    EXPECT_EQ(remap[hit.faceIndex], 1u);

    EXPECT_FALSE(Ray(PxVec3(0.5f, -5, -0.5f), PxVec3(0, 1, 0), 10, hit)) << "back face";
    ASSERT_TRUE(Ray(PxVec3(0.5f, -5, -0.5f), PxVec3(0, 1, 0), 10, hit,
                    PxHitFlag::eDEFAULT | PxHitFlag::eMESH_BOTH_SIDES));
    EXPECT_NEAR(hit.distance, 6.0f, 1e-4f);
}

TEST_F(KitQueries, BadRaysFindNothingAndAnUnlimitedRayIsCutToTheShapes)
{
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
    ASSERT_TRUE(Ray(PxVec3(0, 0, 10), PxVec3(1.4e-45f, 2.3e-38f, 1.3e-22f), 100, inside));
    EXPECT_EQ(inside.distance, 0.0f);
    EXPECT_NEAR(inside.normal.z, -1.0f, 1e-6f);
    EXPECT_TRUE(m_Errors.reports.empty());
}

struct OverlapCollector : PxOverlapCallback
{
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
    floor->createShape(PxTriangleMeshGeometry(mesh, PxMeshScale(3)), *m_Material);
    m_Scene->addActor(*floor);
    m_Actors.push_back(floor);
    mesh->release();

    struct TouchAll : LayerFilter
    {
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
        filter.mask = c.mask;
        filter.type = PxQueryHitType::eTOUCH;
        OverlapCollector hits;
        PxQueryFilterData data(kFiltered.flags);
        EXPECT_FALSE(PxSceneOverlap(*m_Scene, PxBoxGeometry(2, 1.95f, 1.9f), PxTransform(PxVec3(0, 0, 0), c.rotation),
                                    hits, data, &filter));
        std::vector<PxRigidActor*> found = hits.actors;
        std::sort(found.begin(), found.end());
        std::vector<PxRigidActor*> expected = c.expected;
        std::sort(expected.begin(), expected.end());
        EXPECT_EQ(found, expected) << c.mask;
        EXPECT_EQ(filter.preShapes.size(), 3u) << "the box at z 3..5 is no candidate: its bounds miss the query's";
        EXPECT_EQ(size_t(filter.postCalls), expected.size());
    }

    OverlapCollector none;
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
    const PxHitFlags mtd = PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE | PxHitFlag::eMTD;
    struct Case
    {
        const char* name;
        const PxGeometry* target;
        PxReal startY;
        PxReal distance;
        PxHitFlags flags;
        bool hits;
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
    for (const Case& c : cases)
    {
        PxSweepHit hit;
        const bool found = PxGeometryQuery::sweep(down, c.distance, PxSphereGeometry(0.5f),
                                                  PxTransform(PxVec3(0.1f, c.startY, 0.2f)), *c.target,
                                                  PxTransform(PxVec3(0, 0, 0)), hit, c.flags);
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
    EXPECT_TRUE(m_Errors.reports.empty());
    EXPECT_FALSE(PxGeometryQuery::sweep(PxVec3(0, -1, 0), 10, box, start, box, PxTransform(), hit));
    EXPECT_TRUE(m_Errors.Contains("only spheres can be swept"));
}
} // namespace
} // namespace kittest
