/*
 * Builds small height fields from sample grids, puts them on static actors and checks rays,
 * sweeps, overlaps, resting contact and refused input against numbers worked out by hand. A Grid
 * owns the samples and its description points into them; Make turns that into a field, AddField
 * puts the field into the scene and Down casts at it. The fixture holds a reference to the fields
 * and actors it records, so a test that releases one itself must also take it off the list.
 */
#include "Kits/PhysX/PxHeightField.h"
#include "Kits/PhysX/PxQuery.h"
#include "Kits/PhysX/Tests/KitTestSupport.h"

#include <vector>

namespace kittest
{
namespace
{
// A grid of rows x columns samples of one height, with the cells the test changes.
struct Grid
{
    Grid(PxU32 rows_, PxU32 columns_, PxI16 height) : rows(rows_), columns(columns_), samples(rows_ * columns_)
    {
        // Only the height is set; the vector value-initialises the samples, and a test then
        // changes single cells through at().
        for (PxHeightFieldSample& s : samples)
            s.height = height;
    }
    // Samples are stored row by row: in a grid of 3 columns, at(1, 2) is sample 1 * 3 + 2 = 5.
    // There is no range check.
    PxHeightFieldSample& at(PxU32 row, PxU32 column) { return samples[row * columns + column]; }
    // The description borrows the samples' memory, so the grid must stay alive and unresized for
    // as long as the description is used.
    PxHeightFieldDesc desc() const
    {
        PxHeightFieldDesc d;
        d.nbRows = rows;
        d.nbColumns = columns;
        d.samples.data = samples.data();
        d.samples.stride = sizeof(PxHeightFieldSample);
        return d;
    }
    PxU32 rows, columns;
    std::vector<PxHeightFieldSample> samples;
};

class KitHeightFields : public KitFixture
{
protected:
    // Actors go first because their shapes refer to the fields; the base fixture is torn down
    // last, as the releases still need what it set up.
    void TearDown() override
    {
        for (PxRigidActor* actor : m_Actors)
            actor->release();
        m_Actors.clear();
        for (PxHeightField* field : m_Fields)
            field->release();
        m_Fields.clear();
        KitFixture::TearDown();
    }
    // A refused field comes back as null and is not recorded, so TearDown meets only fields that
    // exist.
    PxHeightField* Make(const Grid& grid)
    {
        PxHeightField* field = m_Physics->createHeightField(grid.desc());
        if (field != nullptr)
            m_Fields.push_back(field);
        return field;
    }
    // A static actor at the pose with one height-field shape (height scale 0.1).
    PxShape* AddField(PxHeightField* field, const PxTransform& pose = PxTransform(PxVec3(0.0f)), PxU8 flags = 0)
    {
        PxRigidStatic* actor = m_Physics->createRigidStatic(pose);
        // With the height scale of 0.1 a stored height of 10 lies at y = 1; rows step one unit
        // along x and columns one unit along z.
        PxShape* shape = actor->createShape(PxHeightFieldGeometry(field, flags, 0.1f, 1.0f, 1.0f), *m_Material,
                                            PxShapeFlag::eSIMULATION_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
        m_Scene->addActor(*actor);
        m_Actors.push_back(actor);
        return shape;
    }
    // Casts straight down from y = 10, so the field's surface must lie below that. On a miss, hit
    // keeps its former content.
    bool Down(PxReal x, PxReal z, PxRaycastHit& hit, PxHitFlags flags = PxHitFlag::eDEFAULT | PxHitFlag::eUV)
    {
        PxRaycastBuffer buffer;
        const bool found = PxSceneRaycast(*m_Scene, PxVec3(x, 10, z), PxVec3(0, -1, 0), 100, buffer, flags);
        if (found)
            hit = buffer.block;
        return found;
    }

    std::vector<PxHeightField*> m_Fields;
};

TEST_F(KitHeightFields, RaysHitTheGridAtItsScaledHeightWithTheCellsTriangleAsFace)
{
    Grid grid(3, 3, 10);
    PxHeightField* field = Make(grid);
    ASSERT_NE(nullptr, field);
    EXPECT_EQ(1u, m_Physics->getNbHeightFields());
    AddField(field);

    struct Case
    {
        PxReal x, z;
        // The expected face is 2 * (r * (columns - 1) + c), plus 1 for the cell's second triangle.
        // The point (1.9, 1.8) is in cell (1, 1) and its fractions add up to 1.7, past the
        // diagonal: 2 * (1 * 2 + 1) + 1 = 7.
        PxU32 face;
    };
    // Cell (r, c) spans x in [r, r + 1], z in [c, c + 1]; its diagonal runs from (r, c + 1) to
    // (r + 1, c).
    for (const Case& c :
         {Case{0.25f, 0.25f, 0}, Case{0.75f, 0.75f, 1}, Case{1.2f, 1.3f, 6}, Case{1.9f, 1.8f, 7}, Case{1.5f, 0.2f, 4}})
    {
        SCOPED_TRACE(testing::Message() << c.x << ", " << c.z);
        PxRaycastHit hit;
        ASSERT_TRUE(Down(c.x, c.z, hit));
        // The ray starts at 10 and the surface is at 10 * 0.1 = 1, which leaves 9.
        EXPECT_NEAR(9.0f, hit.distance, 1e-4f);
        EXPECT_NEAR(1.0f, hit.position.y, 1e-4f);
        EXPECT_NEAR(1.0f, hit.normal.y, 1e-4f);
        EXPECT_EQ(c.face, hit.faceIndex);
        EXPECT_TRUE(hit.flags & PxHitFlag::eUV);
    }
    // Three rows reach from x = 0 to x = 2, so 2.5 lies beyond the last row.
    PxRaycastHit hit;
    EXPECT_FALSE(Down(2.5f, 0.5f, hit)) << "outside the grid";
}

TEST_F(KitHeightFields, TessellationFlagsTurnTheDiagonalAndHolesLetRaysThrough)
{
    Grid grid(2, 2, 0);
    // Setting the top bit of the first material index, its low bits left at 0, turns this cell's
    // diagonal.
    grid.at(0, 0).materialIndex0 = 0x80;
    PxRaycastHit hit;
    AddField(Make(grid));
    // With the diagonal from (0, 0) to (1, 1), a point with x < z lies in the second triangle.
    ASSERT_TRUE(Down(0.1f, 0.8f, hit));
    EXPECT_EQ(1u, hit.faceIndex);
    ASSERT_TRUE(Down(0.8f, 0.1f, hit));
    EXPECT_EQ(0u, hit.faceIndex);

    // The first field must leave the scene or it would catch the rays meant for the next one.
    // Popping the actor keeps TearDown from releasing it again.
    m_Actors.back()->release();
    m_Actors.pop_back();
    Grid holed(2, 2, 0);
    // The diagonal is unturned here: (0.2, 0.2) adds up to 0.4 and lies in the first triangle,
    // (0.8, 0.8) in the second. materialIndex0 opens the first triangle alone, and the second
    // keeps face number 1.
    holed.at(0, 0).materialIndex0 = PxHeightFieldMaterial::eHOLE;
    AddField(Make(holed));
    EXPECT_FALSE(Down(0.2f, 0.2f, hit)) << "the first triangle is a hole";
    ASSERT_TRUE(Down(0.8f, 0.8f, hit));
    EXPECT_EQ(1u, hit.faceIndex);
}

TEST_F(KitHeightFields, TheUndersideIsHitOnlyWhenDoubleSidedOrAsked)
{
    Grid grid(2, 2, 0);
    PxHeightField* field = Make(grid);
    AddField(field);
    PxRaycastBuffer buffer;
    EXPECT_FALSE(PxSceneRaycast(*m_Scene, PxVec3(0.3f, -5, 0.3f), PxVec3(0, 1, 0), 100, buffer));
    EXPECT_TRUE(PxSceneRaycast(*m_Scene, PxVec3(0.3f, -5, 0.3f), PxVec3(0, 1, 0), 100, buffer,
                               PxHitFlag::eDEFAULT | PxHitFlag::eMESH_BOTH_SIDES));
    // Only the actor goes; the field is still held by m_Fields and serves again below, this time
    // with the flag on the geometry instead of on the query.
    m_Actors.back()->release();
    m_Actors.pop_back();
    AddField(field, PxTransform(PxVec3(0.0f)), PxMeshGeometryFlag::eDOUBLE_SIDED);
    EXPECT_TRUE(PxSceneRaycast(*m_Scene, PxVec3(0.3f, -5, 0.3f), PxVec3(0, 1, 0), 100, buffer));
}

TEST_F(KitHeightFields, ABallComesToRestOnTheFieldAndSweepsAndOverlapsFindIt)
{
    Grid grid(11, 11, 20);
    PxHeightField* field = Make(grid);
    // Eleven rows span 10 units, so the shift by -5 centres the field on the origin. Its surface
    // is at 20 * 0.1 = 2.
    PxShape* shape = AddField(field, PxTransform(PxVec3(-5, 0, -5)));
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 4, 0), 0.5f);
    // Three seconds, enough for the ball to drop 1.5 and settle with its centre at 2 + 0.5.
    Step(1.0f / 50, 150);
    EXPECT_NEAR(2.5f, ball->getGlobalPose().p.y, 0.05f);

    PxHeightFieldGeometry geometry;
    ASSERT_TRUE(shape->getHeightFieldGeometry(geometry));
    const PxTransform pose(PxVec3(-5, 0, -5));
    PxSweepHit sweep;
    // This sweep sees just the geometry handed in, not the scene, so the resting ball is not in
    // its way: 6 - 2.5 = 3.5.
    ASSERT_TRUE(PxGeometryQuery::sweep(PxVec3(0, -1, 0), 10, PxSphereGeometry(0.5f), PxTransform(PxVec3(0, 6, 0)),
                                       geometry, pose, sweep));
    EXPECT_NEAR(3.5f, sweep.distance, 1e-3f);
    const PxBounds3 bounds = PxGeometryQuery::getWorldBounds(geometry, pose, 1.0f);
    EXPECT_NEAR(-5.0f, bounds.minimum.x, 1e-4f);
    EXPECT_NEAR(5.0f, bounds.maximum.z, 1e-4f);
    EXPECT_NEAR(2.0f, bounds.maximum.y, 1e-4f);

    PxOverlapBuffer overlap;
    // The ball rests between y = 2 and y = 3 and would be found by the second box, which spans 2.5
    // to 3.5; limiting the query to statics leaves the field as the only candidate.
    const PxQueryFilterData statics(PxQueryFlag::eSTATIC);
    EXPECT_TRUE(PxSceneOverlap(*m_Scene, PxBoxGeometry(1, 0.5f, 1), PxTransform(PxVec3(0, 2, 0)), overlap, statics));
    EXPECT_FALSE(PxSceneOverlap(*m_Scene, PxBoxGeometry(1, 0.5f, 1), PxTransform(PxVec3(0, 3, 0)), overlap, statics));
}

TEST_F(KitHeightFields, BadDescriptionsAndGeometriesAreRefused)
{
    Grid good(2, 2, 0);
    Grid allHoles(2, 2, 0);
    // A 2 x 2 grid has one cell, so opening both of its triangles leaves no surface at all.
    allHoles.at(0, 0).materialIndex0 = PxHeightFieldMaterial::eHOLE;
    allHoles.at(0, 0).materialIndex1 = PxHeightFieldMaterial::eHOLE;
    struct Case
    {
        const char* name;
        PxHeightFieldDesc desc;
    };
    PxHeightFieldDesc oneRow = good.desc();
    oneRow.nbRows = 1;
    PxHeightFieldDesc noSamples = good.desc();
    noSamples.samples.data = nullptr;
    PxHeightFieldDesc shortStride = good.desc();
    shortStride.samples.stride = 2;
    PxHeightFieldDesc huge = good.desc();
    // The product of the two counts is 2^32, which wraps to 0 in 32 bits. The description has just
    // four samples behind it, so it must be refused before any are read.
    huge.nbRows = huge.nbColumns = 1u << 16;
    for (const Case& c : {Case{"one row", oneRow}, Case{"no samples", noSamples}, Case{"short stride", shortStride},
                          Case{"too many samples", huge}, Case{"all holes", allHoles.desc()}})
    {
        SCOPED_TRACE(c.name);
        // Cleared for each case, so that a report left by the case before cannot stand in for a
        // missing one.
        m_Errors.reports.clear();
        EXPECT_EQ(nullptr, m_Physics->createHeightField(c.desc));
        EXPECT_FALSE(m_Errors.reports.empty());
    }
    EXPECT_EQ(0u, m_Physics->getNbHeightFields());

    PxHeightField* field = Make(good);
    PxRigidStatic* actor = m_Physics->createRigidStatic(PxTransform(PxVec3(0.0f)));
    m_Actors.push_back(actor);
    m_Errors.reports.clear();
    // A height scale of 0 and a height field as trigger are each refused with one report, hence
    // the two counted below.
    EXPECT_EQ(nullptr, actor->createShape(PxHeightFieldGeometry(field, 0, 0.0f, 1, 1), *m_Material));
    EXPECT_EQ(nullptr,
              actor->createShape(PxHeightFieldGeometry(field, 0, 1, 1, 1), *m_Material, PxShapeFlag::eTRIGGER_SHAPE));
    EXPECT_EQ(2u, m_Errors.reports.size());
    // A shape keeps its field alive after the field's own release.
    PxShape* shape = actor->createShape(PxHeightFieldGeometry(field, 0, 1, 1, 1), *m_Material);
    ASSERT_NE(nullptr, shape);
    // One reference belongs to the creator and one to the shape.
    EXPECT_EQ(2u, field->getReferenceCount());
    // The test gives back the creator's reference itself, so the fixture must forget the field
    // first.
    m_Fields.clear();
    field->release();
    EXPECT_EQ(1u, m_Physics->getNbHeightFields());
    // Detaching ends the shape and with it the last reference to the field; neither pointer may be
    // used afterwards.
    actor->detachShape(*shape);
    EXPECT_EQ(0u, m_Physics->getNbHeightFields());
}
} // namespace
} // namespace kittest
