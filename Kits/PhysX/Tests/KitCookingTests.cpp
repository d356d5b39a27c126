/*
 * These tests drive mesh cooking end to end: points and indices are cooked into a byte stream, the
 * physics object builds a mesh from that stream, and the mesh's counts, bounds, mass or indices
 * are compared with values worked out by hand. For the refusals, bad input is cooked, or a good
 * stream is patched between cooking and loading, and the test expects a null or false answer plus
 * a matching message in the fixture's error list. Loops over bad inputs empty that list before
 * each case, so a report can't vouch for a later one. The last tests use the same fixture for mass
 * computed from shapes and for the limits on shapes and materials.
 */
#include "Kits/PhysX/Tests/KitTestSupport.h"

#include "Kits/PhysX/KitInternal.h"

#include <cmath>

namespace kittest
{
namespace
{
class KitCooking : public KitFixture
{
protected:
    // Cooks an indexed triangle list from tightly packed points, with either 16-bit or 32-bit
    // indices. The narrowed copy is made in both cases, but only the sixteenBit path reads it, so
    // callers must keep indices below 65536 there; 69999 would wrap to 4463.
    bool CookTriangles(const std::vector<PxVec3>& points, const std::vector<PxU32>& indices, ByteStream& out,
                       bool sixteenBit = false)
    {
        std::vector<PxU16> small(indices.begin(), indices.end());
        PxTriangleMeshDesc desc;
        desc.points.count = PxU32(points.size());
        desc.points.stride = sizeof(PxVec3);
        desc.points.data = points.data();
        desc.triangles.count = PxU32(indices.size() / 3);
        // The stride is per triangle, not per index: three indices of 2 or of 4 bytes. It must
        // agree with the data pointer and the flag chosen below.
        desc.triangles.stride = sixteenBit ? 6 : 12;
        desc.triangles.data = sixteenBit ? static_cast<const void*>(small.data()) : indices.data();
        desc.flags = sixteenBit ? PxMeshFlag::e16_BIT_INDICES : 0;
        return m_Cooking->cookTriangleMesh(desc, out);
    }
    // Gives a valid convex stream for the tests that damage one. A failed cook is only recorded,
    // since a fatal gtest assertion can't be used in a function that returns a value.
    ByteStream CookedHull()
    {
        ByteStream stream;
        const std::vector<PxVec3> points = BoxPoints(PxVec3(1, 2, 3));
        PxConvexMeshDesc desc;
        desc.points.count = PxU32(points.size());
        desc.points.stride = sizeof(PxVec3);
        desc.points.data = points.data();
        // Only points are supplied, without polygons, so the cooker has to work out the hull's
        // faces itself.
        desc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
        EXPECT_TRUE(m_Cooking->cookConvexMesh(desc, stream));
        return stream;
    }
};

TEST_F(KitCooking, HullIsPulledInByTheMarginAndKnowsItsMass)
{
    PxConvexMesh* hull = CookConvex(BoxPoints(PxVec3(1, 2, 3)));
    ASSERT_NE(hull, nullptr);
    ASSERT_EQ(hull->getNbVertices(), 8u);
    const PxBounds3 bounds = hull->getLocalBounds();
    // The hull is computed on a fine integer grid: within 1e-3 of the exact inset.
    EXPECT_NEAR(bounds.maximum.x, 1 - 0.004f, 1e-3f);
    EXPECT_NEAR(bounds.minimum.z, -(3 - 0.004f), 1e-3f);
    PxReal volume;
    PxVec3 inertia, centre;
    hull->getMassInformation(volume, inertia, centre);
    // Full edge lengths after each face has moved in by 0.004: 1.992, 3.992 and 5.992, so the
    // volume is about 47.65. The moments are those of a solid box at density 1, where volume
    // stands in for mass: inertia.x is 47.65 / 12 x (3.992² + 5.992²), about 205.8.
    const PxReal a = 2 * (1 - 0.004f), b = 2 * (2 - 0.004f), c = 2 * (3 - 0.004f);
    EXPECT_NEAR(volume, a * b * c, a * b * c * 1e-3f);
    EXPECT_NEAR(inertia.x, volume / 12 * (b * b + c * c), inertia.x * 1e-3f);
    EXPECT_NEAR(centre.magnitude(), 0.0f, 1e-5f);
    hull->release();
}

// Rings of points around y, from the base up: (radius, height) each.
std::vector<PxVec3> RingPoints(const std::vector<std::pair<PxReal, PxReal>>& rings, int perRing)
{
    std::vector<PxVec3> points;
    for (const auto& ring : rings)
        for (int k = 0; k < perRing; ++k)
        {
            // k stops at perRing - 1, so the full turn, which would repeat the ring's first point,
            // is never added.
            const PxReal a = 6.2831853f * PxReal(k) / PxReal(perRing);
            points.push_back(PxVec3(ring.first * std::cos(a), ring.second, ring.first * std::sin(a)));
        }
    return points;
}

// Farthest reach of the points along a direction. With a unit direction the result is a distance,
// so the margin can simply be added to it. An empty set answers -1e30.
PxReal Support(const PxVec3* points, PxU32 count, const PxVec3& direction)
{
    PxReal best = -1e30f;
    for (PxU32 i = 0; i < count; ++i)
        best = std::max(best, points[i].dot(direction));
    return best;
}

TEST_F(KitCooking, RoundHullsKeepTheirPointsPulledInByTheMargin)
{
    // Pulling the faces in would split each corner of a round hull into one point per face;
    // the points themselves move in instead, so the hull keeps its count and its shape.
    struct Case
    {
        const char* name;
        std::vector<std::pair<PxReal, PxReal>> rings;
    };
    const Case cases[] = {
        {"twelve-sided prism", {{0.06f, 0}, {0.06f, 0.3f}}},
        {"pin", {{0.026f, 0}, {0.05f, 0.05f}, {0.06f, 0.114f}, {0.045f, 0.25f}, {0.03f, 0.34f}, {0.01f, 0.381f}}},
    };
    const int perRing = 12;
    for (const Case& c : cases)
    {
        const std::vector<PxVec3> nominal = RingPoints(c.rings, perRing);
        PxConvexMesh* hull = CookConvex(nominal);
        ASSERT_NE(hull, nullptr) << c.name;
        // The prism must keep 2 x 12 = 24 vertices and the pin 6 x 12 = 72; a corner split into
        // several points would raise the count.
        EXPECT_EQ(hull->getNbVertices(), PxU32(nominal.size())) << c.name;
        const PxU32 count = hull->getNbVertices();
        const PxVec3* pulled = hull->getVertices();
        // Where the hull and its margin reach in any direction: never beyond the nominal shape,
        // and at the base and the top no short of it.
        for (int i = 0; i < 200; ++i)
        {
            // z runs evenly from 0.995 to -0.995 and r keeps d at unit length. The exact poles are
            // not among the samples, which is why straight up and straight down are checked
            // separately below.
            const PxReal z = 1 - 2 * (i + 0.5f) / 200, r = std::sqrt(1 - z * z), phi = PxReal(i) * 2.3999632f;
            const PxVec3 d(r * std::cos(phi), z, r * std::sin(phi));
            // Adding 0.004 gives the reach of the hull with its margin around it. The check is
            // one-sided because a rounded corner may fall short of the sharp nominal one.
            EXPECT_LE(Support(pulled, count, d) + 0.004f, Support(nominal.data(), PxU32(nominal.size()), d) + 2e-4f)
                << c.name << ", direction " << i;
        }
        for (const PxVec3& d : {PxVec3(0, 1, 0), PxVec3(0, -1, 0)})
            EXPECT_NEAR(Support(pulled, count, d) + 0.004f, Support(nominal.data(), PxU32(nominal.size()), d), 1e-4f)
                << c.name;
        hull->release();
    }
    // The prism's sides, between the corners of its rings, are met at their nominal place.
    const std::vector<PxVec3> prism = RingPoints(cases[0].rings, perRing);
    PxConvexMesh* hull = CookConvex(prism);
    ASSERT_NE(hull, nullptr);
    for (int k = 0; k < perRing; ++k)
    {
        // The half step aims midway between two corners, at a flat side. For radius 0.06 the side
        // lies at 0.06 x cos 15° = 0.05796, so the pulled hull should reach 0.05396 there. Its
        // corners then sit at 0.05586, and with the margin reach 0.05986, slightly inside the
        // nominal 0.06.
        const PxReal a = 6.2831853f * (PxReal(k) + 0.5f) / PxReal(perRing);
        const PxVec3 side(std::cos(a), 0, std::sin(a));
        EXPECT_NEAR(Support(hull->getVertices(), hull->getNbVertices(), side) + 0.004f,
                    Support(prism.data(), PxU32(prism.size()), side), 1e-4f)
            << "side " << k;
    }
    hull->release();
}

TEST_F(KitCooking, HullsKeepAtMost256Vertices)
{
    std::vector<PxVec3> sphere;
    for (int i = 0; i < 2000; ++i)
    {
        const PxReal z = 1 - 2 * (i + 0.5f) / 2000, r = std::sqrt(1 - z * z), phi = i * 2.3999632f;
        sphere.push_back(PxVec3(r * std::cos(phi), r * std::sin(phi), z));
    }
    PxConvexMesh* hull = CookConvex(sphere);
    ASSERT_NE(hull, nullptr);
    EXPECT_LE(hull->getNbVertices(), 256u);
    // The lower bound catches a cooker that meets the limit by throwing away far more of the
    // sphere than it has to.
    EXPECT_GE(hull->getNbVertices(), 100u);
    hull->release();
}

TEST_F(KitCooking, DegenerateOrNonFiniteHullPointsAreRefused)
{
    const PxReal nan = std::nanf("");
    // The first set lies wholly in the plane z = 0 and so encloses no volume. The second would be
    // a proper tetrahedron but for the single NaN.
    const std::vector<std::vector<PxVec3>> inputs = {
        {PxVec3(0, 0, 0), PxVec3(1, 0, 0), PxVec3(0, 1, 0), PxVec3(1, 1, 0), PxVec3(2, 2, 0)},
        {PxVec3(0, 0, 0), PxVec3(1, 0, 0), PxVec3(0, 1, 0), PxVec3(0, 0, nan)},
    };
    for (const std::vector<PxVec3>& points : inputs)
    {
        m_Errors.reports.clear();
        EXPECT_EQ(CookConvex(points), nullptr);
        EXPECT_FALSE(m_Errors.reports.empty());
    }
}

TEST_F(KitCooking, TriangleMeshesRoundTripWith16And32BitIndices)
{
    std::vector<PxVec3> points;
    std::vector<PxU32> indices;
    // 70 000 vertices need 32-bit indices; they must come back unwrapped.
    for (PxU32 i = 0; i < 70000; ++i)
        points.push_back(PxVec3(PxReal(i % 300), 0, PxReal(i / 300)));
    for (PxU32 i = 0; i + 301 < 70000; i += 997)
    {
        indices.insert(indices.end(), {i, i + 300, i + 1});
    }
    // This triangle uses the very last vertex, so the mesh's last index must read 69999; cut to 16
    // bits it would be 4463.
    indices.insert(indices.end(), {69998, 69699, 69999});
    for (bool sixteenBit : {false, true})
    {
        ByteStream stream;
        std::vector<PxVec3> usedPoints = points;
        std::vector<PxU32> usedIndices = indices;
        if (sixteenBit)
        {
            // The mesh shrinks to 1000 points so that each index fits 16 bits. The third triangle
            // names vertex 5 twice and has no area.
            usedPoints.resize(1000);
            usedIndices = {0, 300, 1, 1, 300, 301, 5, 5, 6};
        }
        ASSERT_TRUE(CookTriangles(usedPoints, usedIndices, stream, sixteenBit));
        PxTriangleMesh* mesh = m_Physics->createTriangleMesh(stream);
        ASSERT_NE(mesh, nullptr);
        EXPECT_EQ(mesh->has16BitIndices(), sixteenBit);
        // Vertices that no triangle uses must survive cooking too: the 32-bit mesh has 70 000
        // points but only 71 triangles.
        EXPECT_EQ(mesh->getNbVertices(), PxU32(usedPoints.size()));
        // The degenerate triangle (5, 5, 6) is dropped; the remap names the originals.
        const PxU32 kept = sixteenBit ? 2u : PxU32(usedIndices.size() / 3);
        ASSERT_EQ(mesh->getNbTriangles(), kept);
        if (!sixteenBit)
        {
            const PxU32* triangles = static_cast<const PxU32*>(mesh->getTriangles());
            EXPECT_EQ(triangles[3 * (kept - 1) + 2], 69999u);
        }
        // The dropped triangle is the last one, so the survivors keep their places and the last
        // remap entry equals its own position.
        EXPECT_EQ(mesh->getTrianglesRemap()[kept - 1], kept - 1);
        mesh->release();
    }
}

TEST_F(KitCooking, TrianglesIndexingBeyondThePointsAreRefused)
{
    ByteStream stream;
    // With eight points the valid indices are 0 to 7, so 8 is the first one out of range. The
    // stream must stay empty, which means the refusal comes before anything is written.
    EXPECT_FALSE(CookTriangles(BoxPoints(PxVec3(1.0f)), {0, 1, 8}, stream));
    EXPECT_TRUE(m_Errors.Contains("indexes beyond the 8 points"));
    EXPECT_TRUE(stream.bytes.empty());
}

TEST_F(KitCooking, ForeignTruncatedOrCorruptStreamsAreRefused)
{
    const ByteStream good = CookedHull();
    struct Case
    {
        const char* name;
        std::vector<PxU8> bytes;
        const char* message;
    };
    std::vector<Case> cases;
    cases.push_back({"empty", {}, "truncated"});
    cases.push_back({"foreign", {'N', 'X', 'S', '\1', 'C', 'V', 'X', 'M', 0, 0, 0, 0}, "not a cooked mesh"});
    std::vector<PxU8> version = good.bytes;
    // Byte 4 holds the version. The checksum is not renewed, so the stale checksum must not keep
    // the version from being reported.
    version[4] = 9;
    cases.push_back({"version", version, "version 9"});
    // Seven bytes are more than the four of the closing checksum, so part of the mesh data is lost
    // as well.
    std::vector<PxU8> truncated(good.bytes.begin(), good.bytes.end() - 7);
    cases.push_back({"truncated", truncated, "truncated or corrupt"});
    std::vector<PxU8> flipped = good.bytes;
    // One bit changes while the length stays right, leaving the checksum in the last four bytes
    // stale.
    flipped[20] ^= 0x40;
    cases.push_back({"corrupt", flipped, "truncated or corrupt"});
    for (const Case& c : cases)
    {
        m_Errors.reports.clear();
        ByteStream stream;
        stream.bytes = c.bytes;
        EXPECT_EQ(m_Physics->createConvexMesh(stream), nullptr) << c.name;
        EXPECT_TRUE(m_Errors.Contains(c.message)) << c.name;
    }
    // A convex stream is no triangle mesh.
    ByteStream hull = good;
    EXPECT_EQ(m_Physics->createTriangleMesh(hull), nullptr);
    EXPECT_TRUE(m_Errors.Contains("another kind of mesh"));
    // None of the refused streams may leave a half-built mesh registered.
    EXPECT_EQ(m_Physics->getNbConvexMeshes(), 0u);
}

TEST_F(KitCooking, WellSealedStreamsWithUnusableValuesAreRefused)
{
    // Finite values whose products overflow (or a vertex moved out of its hull) must not give
    // a mesh whose mass the simulation cannot use.
    const PxReal values[] = {1e30f, -3e38f};
    for (PxReal value : values)
    {
        ByteStream stream = CookedHull();
        std::memcpy(stream.bytes.data() + 16, &value, sizeof(value));
        // The seal covers everything but the last four bytes, where it is stored. It must be
        // renewed after the patch: a stale seal gives the same "truncated or corrupt" message, and
        // the test would pass without the value ever being judged.
        const PxU32 checksum = kit::CookedStreamChecksum(stream.bytes.data(), PxU32(stream.bytes.size() - 4));
        std::memcpy(stream.bytes.data() + stream.bytes.size() - 4, &checksum, 4);
        m_Errors.reports.clear();
        EXPECT_EQ(m_Physics->createConvexMesh(stream), nullptr) << value;
        EXPECT_TRUE(m_Errors.Contains("truncated or corrupt")) << value;
    }
}

TEST_F(KitCooking, WellSealedTriangleMeshesWhoseBoxOverflowsAreRefused)
{
    // Each vertex is finite, but the box's extent (or centre) is not, or a coordinate is so large
    // that moving the mesh overflows it: a query on the mesh would answer bounds of infinity.
    const struct
    {
        // The x of the three vertices. A float ends near 3.4e38: the first two cases have extents
        // of 6e38 and 3.6e38, and in the third 2e38 + 3e38 overflows although the extent is only
        // 1e38. In the last two both extent and sum fit, so the coordinate itself must be refused;
        // 2e19 squared is already 4e38.
        PxReal x[3];
    } cases[] = {{{-3e38f, 3e38f, 0.0f}},
                 {{-1.8e38f, 1.8e38f, 0.0f}},
                 {{2e38f, 3e38f, 2.5e38f}},
                 {{0.0f, 1.0f, -3.3e38f}},
                 {{0.0f, 1.0f, 2e19f}}};
    for (const auto& c : cases)
    {
        ByteStream stream;
        // A harmless triangle is cooked first and patched afterwards, so the extreme values meet
        // the loader and not the cooker. A vertex takes 12 bytes, which puts the three x values at
        // bytes 12, 24 and 36.
        ASSERT_TRUE(CookTriangles({PxVec3(0, 0, 0), PxVec3(1, 0, 0), PxVec3(0, 0, 1)}, {0, 1, 2}, stream));
        // After the magic, version, kind, flags and vertex count: the vertices' x.
        for (size_t i = 0; i < 3; ++i)
            std::memcpy(stream.bytes.data() + 12 + 12 * i, &c.x[i], sizeof(PxReal));
        const PxU32 checksum = kit::CookedStreamChecksum(stream.bytes.data(), PxU32(stream.bytes.size() - 4));
        std::memcpy(stream.bytes.data() + stream.bytes.size() - 4, &checksum, 4);
        m_Errors.reports.clear();
        EXPECT_EQ(m_Physics->createTriangleMesh(stream), nullptr) << c.x[0] << " " << c.x[2];
        EXPECT_TRUE(m_Errors.Contains("truncated or corrupt")) << c.x[0] << " " << c.x[2];
        EXPECT_EQ(m_Physics->getNbTriangleMeshes(), 0u);
    }
}

TEST_F(KitCooking, OtherByteOrderCookingIsRefused)
{
    PxCookingParams params = m_Cooking->getParams();
    params.targetPlatform = PxPlatform::ePLAYSTATION3;
    // getParams filled a local copy, so the new platform counts only once it is handed back here.
    m_Cooking->setParams(params);
    const std::vector<PxVec3> points = BoxPoints(PxVec3(1.0f));
    EXPECT_EQ(CookConvex(points), nullptr);
    EXPECT_TRUE(m_Errors.Contains("big-endian"));
}

TEST_F(KitCooking, MassFromShapesPlacesTheCentreAndTensor)
{
    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(PxVec3(0.0f)));
    PxShape* a = body->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *m_Material);
    PxShape* b = body->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *m_Material);
    b->setLocalPose(PxTransform(PxVec3(2, 0, 0)));
    ASSERT_NE(a, nullptr);
    ASSERT_TRUE(PxRigidBodyExt::setMassAndUpdateInertia(*body, 2));
    EXPECT_NEAR(body->getCMassLocalPose().p.x, 1.0f, 1e-5f);
    const PxVec3 inertia = body->getMassSpaceInertiaTensor();
    // Two unit cubes of 1 kg, 1 m either side of the centre: (1/6, 1/6 + 1, 1/6 + 1) x 2 / 2 each.
    PxReal sorted[3] = {inertia.x, inertia.y, inertia.z};
    // The principal axes may come in any order, so the moments are compared by size: the small one
    // about the line through both cubes, then the two equal large ones.
    std::sort(sorted, sorted + 3);
    EXPECT_NEAR(sorted[0], 2.0f / 6, 1e-4f);
    EXPECT_NEAR(sorted[1], 2.0f / 6 + 2, 1e-4f);
    EXPECT_NEAR(sorted[2], 2.0f / 6 + 2, 1e-4f);
    // Trigger shapes carry no mass; an explicit centre wins.
    b->setFlags(PxShapeFlag::eTRIGGER_SHAPE);
    const PxVec3 centre(0, 1, 0);
    ASSERT_TRUE(PxRigidBodyExt::setMassAndUpdateInertia(*body, 1, &centre));
    EXPECT_NEAR(body->getCMassLocalPose().p.y, 1.0f, 1e-5f);
    // Only the first cube counts now, with 1 kg. The given centre is shifted along y, which adds
    // nothing to the moment about y, so that stays at the cube's own 1/6.
    EXPECT_NEAR(body->getMassSpaceInertiaTensor().y, 1.0f / 6, 1e-4f);
    EXPECT_FALSE(PxRigidBodyExt::setMassAndUpdateInertia(*body, 0));
    body->release();
}

TEST_F(KitCooking, ShapeLimitIsKept)
{
    PxRigidStatic* holder = m_Physics->createRigidStatic(PxTransform(PxVec3(0.0f)));
    const PxSphereGeometry sphere(1);
    // The count covers the whole physics object, not one actor. The assertion also ends the loop:
    // a null shape would leave the count unchanged and the loop running.
    while (m_Physics->getNbShapes() < kPxMaxShapeCount)
        ASSERT_NE(holder->createShape(sphere, *m_Material), nullptr);
    EXPECT_EQ(holder->createShape(sphere, *m_Material), nullptr);
    EXPECT_TRUE(m_Errors.Contains("262143 shapes"));
    // The shapes belong to their actor, so this one release must bring the count back to 0.
    holder->release();
    EXPECT_EQ(m_Physics->getNbShapes(), 0u);
}

TEST_F(KitCooking, MaterialLimitIsKept)
{
    std::vector<PxMaterial*> made;
    // The fixture's own material already counts towards the limit, so one fewer than the limit is
    // made here.
    while (m_Physics->getNbMaterials() < kPxMaxMaterialCount)
        made.push_back(m_Physics->createMaterial(1, 1, 0));
    EXPECT_EQ(m_Physics->createMaterial(1, 1, 0), nullptr);
    EXPECT_TRUE(m_Errors.Contains("65535 materials"));
    PxMaterial* first = nullptr;
    m_Physics->getMaterials(&first, 1, 0);
    // With the table full, the fixture's material, made before the others, must still be listed
    // first.
    EXPECT_EQ(first, m_Material);
    // The decrement sits in the condition because i is unsigned and could never fall below 0; the
    // body sees size - 1 down to 0.
    for (size_t i = made.size(); i-- > 0;)
        made[i]->release();
    EXPECT_EQ(m_Physics->getNbMaterials(), 1u);
}
} // namespace
} // namespace kittest
