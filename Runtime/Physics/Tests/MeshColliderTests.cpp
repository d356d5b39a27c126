/*
 * Follows meshes from their vertices and indices through cooking to the kit shape of a
 * MeshCollider. A collider either shares the kit mesh kept in the mesh's collision data or owns a
 * private one, and the tests tell these apart by pointer and by the scale left in the geometry.
 * Others check which meshes and settings are refused and with what message, how stored cooked
 * bytes are read, and that cooking from two threads restores the shared parameters. The last one
 * covers the growth of the memory stream.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxShape.h"
#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/Testing/MeshTestSupport.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/MeshCooking.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/Tests/PinMesh.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <atomic>
#include <cmath>
#include <cstring>
#include <thread>

namespace
{
typedef PhysicsTest MeshColliderTest;

TEST_F(MeshColliderTest, ConcaveColliderRefusesANonKinematicBodyUntilItIsKinematic)
{
    Mesh* cube = AddAsset<Mesh>();
    FillFaceCube(*cube);
    GameObject& go = Make("Concave", {"Rigidbody", "MeshCollider"});
    MeshCollider& collider = Get<MeshCollider>(go);
    collider.SetMesh(cube->GetInstanceID());
    EXPECT_EQ(nullptr, collider.GetShape());
    // Capturing starts after the mesh is set, so the one message counted must come from the steps;
    // the second step must not repeat it.
    ConsoleCapture capture;
    Step();
    Step();
    EXPECT_EQ(1, capture.Count("Non-convex MeshCollider with non-kinematic Rigidbody is no longer supported"));
    // Making the body kinematic is enough to build the shape: it is expected at once, without
    // another step or a new SetMesh.
    Get<Rigidbody>(go).SetIsKinematic(true);
    ASSERT_NE(nullptr, collider.GetShape());
    EXPECT_EQ(physx::PxGeometryType::eTRIANGLEMESH, collider.GetShape()->getGeometryType());
    EXPECT_NE(0, collider.GetShape()->getFlags() & physx::PxShapeFlag::eSIMULATION_SHAPE);
}

TEST_F(MeshColliderTest, StoredCookedBytesBecomeTheMeshsSharedKitMeshesWhenRead)
{
    Mesh* cube = AddAsset<Mesh>();
    FillFaceCube(*cube);
    StoredMeshRecord stored;
    ASSERT_TRUE(GetPhysicsInterface()->CookMeshToBytes(*cube, false, false, false, stored.bakedTriangles));
    std::vector<uint8_t> bytes;
    TypeTree tree;
    SettingsTransfer::StoredForm(stored, "Mesh", bytes, tree);

    // A second mesh takes the bytes, so its kit mesh can come only from what was stored and not
    // from the cooking above.
    Mesh* read = AddAsset<Mesh>();
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *read));
    // Peeking returns what is there and cooks nothing, which is what makes it fit to show that
    // reading alone produced the mesh.
    void* triangles = read->GetCollisionData().PeekTriangleMesh();
    ASSERT_NE(nullptr, triangles);
    EXPECT_EQ(8u, static_cast<physx::PxTriangleMesh*>(triangles)->getNbVertices());
    // No convex bytes were stored: none is made until one is asked for.
    EXPECT_EQ(nullptr, read->GetCollisionData().PeekConvexMesh());
    // The engine itself never stores cooked bytes.
    const std::vector<uint8_t> again = SettingsTransfer::Write(*read);
    // The mesh holds a kit mesh by now, yet what it writes must still end in eight zero bytes.
    EXPECT_EQ(0, std::memcmp(std::vector<uint8_t>(8, 0).data(), again.data() + again.size() - 8, 8));
}

TEST_F(MeshColliderTest, ConcaveTriggersAreRefused)
{
    Mesh* cube = AddAsset<Mesh>();
    FillFaceCube(*cube);
    GameObject& go = Make("Trigger", {"MeshCollider"});
    MeshCollider& collider = Get<MeshCollider>(go);
    // Convex has to come first, since a concave collider may not be a trigger. Turning convex off
    // afterwards is then refused as a whole: the message is logged and the collider stays convex.
    collider.SetConvex(true);
    collider.SetIsTrigger(true);
    ConsoleCapture capture;
    collider.SetConvex(false);
    EXPECT_TRUE(capture.Contains("Triggers on concave MeshColliders are not supported"));
    EXPECT_TRUE(collider.GetConvex());
}

TEST_F(MeshColliderTest, SharedMeshForPlainScalesPrivateForShear)
{
    Mesh* cube = AddAsset<Mesh>();
    FillFaceCube(*cube);
    GameObject& plain = Make("Plain", {});
    // A scale along the mesh's own axes fits in the kit geometry, so the cooked mesh is shared
    // unchanged and the factor 2 appears in the geometry's scale.
    TransformOf(plain).SetLocalScale(Vector3f(2, 2, 2));
    AddComponentsByName(plain, {"MeshCollider"});
    MeshCollider& shared = Get<MeshCollider>(plain);
    shared.SetMesh(cube->GetInstanceID());
    ASSERT_NE(nullptr, shared.GetShape());
    EXPECT_TRUE(shared.UsesSharedKitMesh());
    physx::PxTriangleMeshGeometry geometry;
    ASSERT_TRUE(shared.GetShape()->getTriangleMeshGeometry(geometry));
    EXPECT_FLOAT_EQ(2.0f, geometry.scale.scale.y);
    EXPECT_EQ(cube->GetCollisionData().PeekTriangleMesh(), geometry.triangleMesh);
    // Welded: the 24 stored corners are 8 positions.
    EXPECT_EQ(8u, geometry.triangleMesh->getNbVertices());

    GameObject& parent = Make("Stretched", {});
    TransformOf(parent).SetLocalScale(Vector3f(2, 1, 1));
    GameObject& child = Make("Turned", {}, Vector3f(0, 0, 0), &TransformOf(parent));
    // A turn of 45 degrees about Z (sin 22.5° = 0.3827) under a parent stretched along X shears
    // the child. The geometry's scale cannot express this here, so the deformation goes into the
    // vertices of a private mesh and the scale stays 1.
    TransformOf(child).SetLocalRotation(Quaternionf(0, 0, 0.38268343f, 0.92387953f));
    AddComponentsByName(child, {"MeshCollider"});
    MeshCollider& baked = Get<MeshCollider>(child);
    baked.SetMesh(cube->GetInstanceID());
    ASSERT_NE(nullptr, baked.GetShape());
    EXPECT_FALSE(baked.UsesSharedKitMesh());
    ASSERT_TRUE(baked.GetShape()->getTriangleMeshGeometry(geometry));
    EXPECT_FLOAT_EQ(1.0f, geometry.scale.scale.x);
}

TEST_F(MeshColliderTest, ExtractionRefusesBadMeshesNamingThem)
{
    struct Case
    {
        // The name selects the case in the loop below and is also the mesh name that the messages
        // quote.
        const char* name;
        const char* expected;
    } cases[] = {
        {"Quads", "Failed to extract collision data: Submesh 0 uses unsupported primitive type \"Quads\". Please use "
                  "either \"TriangleStrip\" or \"Triangles\". Please make sure you have unchecked \"Keep Quads\" on "
                  "your model's Import Settings. Mesh asset path \"\" Mesh name \"Quads\""},
        {"NaN",
         "Failed extracting collision mesh because vertex at index 7 contains a non-finite value (nan, 1.000000, "
         "2.000000). Mesh asset path \"\" Mesh name \"NaN\""},
        // The mesh itself refuses indices beyond its vertices, so the collider finds none.
        {"Beyond", "Failed setting triangles. Some indices are referencing out of bounds vertices. IndexCount: 3, "
                   "VertexCount: 8"},
    };
    for (const Case& c : cases)
    {
        Mesh* mesh = AddAsset<Mesh>();
        mesh->SetName(c.name);
        std::vector<Vector3f> points(8, Vector3f(0, 0, 0));
        // The bits of i pick the corner of a unit cube: i = 5 gives (1, 0, 1).
        for (size_t i = 0; i < points.size(); ++i)
            points[i] =
                Vector3f(static_cast<float>(i & 1), static_cast<float>((i >> 1) & 1), static_cast<float>(i >> 2));
        // No triangle of this case uses vertex 7, as its indices are 0, 1 and 3; the mesh is
        // refused all the same, because the check covers vertices that are not referenced.
        if (std::strcmp(c.name, "NaN") == 0)
            points[7] = Vector3f(std::nanf(""), 1, 2);
        mesh->SetVertices(points.data(), points.size());
        const uint32_t quad[4] = {0, 1, 3, 2};
        // Index 9 lies beyond the 8 vertices.
        const uint32_t beyond[3] = {0, 1, 9};
        // Has to start before the indices are set, as the out-of-bounds message is logged by that
        // call and not by the collider.
        ConsoleCapture capture;
        if (std::strcmp(c.name, "Quads") == 0)
            mesh->SetIndices(0, quad, 4, kPrimitiveQuads);
        else
            mesh->SetIndices(0, std::strcmp(c.name, "Beyond") == 0 ? beyond : quad, 3, kPrimitiveTriangles);
        GameObject& go = Make(c.name, {"MeshCollider"});
        Get<MeshCollider>(go).SetConvex(true);
        Get<MeshCollider>(go).SetMesh(mesh->GetInstanceID());
        EXPECT_EQ(nullptr, Get<MeshCollider>(go).GetShape()) << c.name;
        EXPECT_TRUE(capture.Contains(c.expected)) << capture.Text();
    }
}

TEST_F(MeshColliderTest, MeshesAsLargeAsSixteenBitIndicesReachCook)
{
    // 255 x 255 grid: 65 025 vertices, close to what 16-bit indices reach.
    const uint32_t side = 255;
    // Every grid point has its own x and z, so welding can merge none and the cooked vertex count
    // must equal the stored one.
    std::vector<Vector3f> points;
    for (uint32_t z = 0; z < side; ++z)
        for (uint32_t x = 0; x < side; ++x)
            points.push_back(Vector3f(static_cast<float>(x) * 0.1f, 0.01f * static_cast<float>((x * 7 + z * 3) % 5),
                                      static_cast<float>(z) * 0.1f));
    std::vector<uint32_t> indices;
    // Stops one row and one column short, because each cell reaches to the next ones. The first
    // cell has a = 0 and gives the triangles (0, 255, 1) and (1, 255, 256); 254 x 254 cells make
    // 129 032 triangles.
    for (uint32_t z = 0; z + 1 < side; ++z)
        for (uint32_t x = 0; x + 1 < side; ++x)
        {
            const uint32_t a = z * side + x;
            indices.insert(indices.end(), {a, a + side, a + 1, a + 1, a + side, a + side + 1});
        }
    Mesh* mesh = AddAsset<Mesh>();
    mesh->SetVertices(points.data(), points.size());
    // The indices are passed as 32-bit values although the largest, 65 024, would fit in 16 bits.
    ASSERT_TRUE(mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles));
    GameObject& go = Make("Terrain", {"MeshCollider"});
    MeshCollider& collider = Get<MeshCollider>(go);
    collider.SetMesh(mesh->GetInstanceID());
    ASSERT_NE(nullptr, collider.GetShape());
    physx::PxTriangleMeshGeometry geometry;
    ASSERT_TRUE(collider.GetShape()->getTriangleMeshGeometry(geometry));
    EXPECT_EQ(points.size(), geometry.triangleMesh->getNbVertices());
    // Equal counts show that cooking dropped no triangle.
    EXPECT_EQ(indices.size() / 3, geometry.triangleMesh->getNbTriangles());
}

TEST_F(MeshColliderTest, SkinWidthIsClampedAndInflatedHullsCookAgain)
{
    Mesh* pin = AddAsset<Mesh>();
    FillRingMesh(*pin, {{0.03f, 0.0f}, {0.06f, 0.1f}, {0.02f, 0.3f}}, 8);
    GameObject& go = Make("Hull", {"MeshCollider"});
    MeshCollider& collider = Get<MeshCollider>(go);
    collider.SetConvex(true);
    // An inflated hull depends on this collider's skin width, so it cannot be the mesh's shared
    // one.
    collider.SetInflateMesh(true);
    collider.SetMesh(pin->GetInstanceID());
    ASSERT_NE(nullptr, collider.GetShape());
    EXPECT_FALSE(collider.UsesSharedKitMesh());
    physx::PxConvexMeshGeometry before;
    collider.GetShape()->getConvexMeshGeometry(before);
    // Held, so that a new cooking cannot come back at the freed one's address.
    before.convexMesh->acquireReference();
    // The width is part of the cooked hull, so changing it has to yield a different kit mesh.
    collider.SetSkinWidth(0.02f);
    physx::PxConvexMeshGeometry after;
    collider.GetShape()->getConvexMeshGeometry(after);
    EXPECT_NE(before.convexMesh, after.convexMesh);
    // Gives back the reference taken above, once the pointers have been compared.
    before.convexMesh->release();
    collider.SetSkinWidth(-1.0f);
    // A negative width is raised to a tiny positive value, so the stored width never reaches zero
    // here.
    EXPECT_FLOAT_EQ(1e-20f, collider.GetSkinWidth());
}

// The loading thread's prebake and the main thread's cooking share the kit's one cooking object:
// each sets its own parameters and puts the saved ones back. Without one lock around the three,
// a cooking that saved the other's parameters would put those back instead of the originals.
TEST_F(MeshColliderTest, CookingFromTwoThreadsLeavesTheCookingParametersAsTheyWere)
{
    Mesh* hull = AddAsset<Mesh>();
    FillRingMesh(*hull, {{0.03f, 0.0f}, {0.06f, 0.1f}, {0.02f, 0.3f}}, 8);
    physx::PxCooking* cooking = GetPhysicsCooking();
    ASSERT_NE(nullptr, cooking);
    // A copy, not a reference: it has to keep the original values while both threads change the
    // cooking object's parameters.
    const physx::PxCookingParams before = cooking->getParams();
    // Both threads add their successes here, hence the atomic.
    std::atomic<int> cooked{0};
    std::thread loader(
        [&]
        {
            dynamic_array<uint8_t> bytes(kMemTempAlloc);
            for (int i = 0; i < 40; ++i)
                cooked += CookMeshToBytes(*hull, true, false, false, bytes) ? 1 : 0;
        });
    Matrix3x3f identity;
    identity.SetIdentity();
    for (int i = 0; i < 40; ++i)
    {
        // The skin width differs in each round, from 0.001 to 0.040, so that parameters left
        // behind by a cooking can be told from the originals.
        void* mesh = CreateKitMeshFromMesh(*hull, true, true, identity, 0, 0.001f * static_cast<float>(i + 1));
        cooked += mesh != nullptr ? 1 : 0;
        ReleaseKitMesh(mesh, true);
    }
    // The parameters may be compared only when the loader has finished; until then it could be in
    // the middle of a cooking with its own values. Joining also keeps the captured locals alive
    // for as long as the thread uses them.
    loader.join();
    // 40 cookings from each thread, none of which may fail because of the other.
    EXPECT_EQ(80, cooked.load());
    EXPECT_EQ(before.targetPlatform, cooking->getParams().targetPlatform);
    EXPECT_FLOAT_EQ(before.skinWidth, cooking->getParams().skinWidth);
}

TEST(MemoryStreamTest, GrowsByPagesAndByTwiceALargeWrite)
{
    MemoryStream stream(kMemTempAlloc);
    uint8_t bytes[5000] = {};
    EXPECT_EQ(10u, stream.write(bytes, 10));
    // The first 10 bytes already take a whole page of 4096.
    EXPECT_EQ(4096u, stream.GetCapacity());
    EXPECT_EQ(5000u, stream.write(bytes, 5000));
    // 10 + 5000 bytes do not fit in 4096, and a write this large adds twice its own size: 4096 + 2
    // x 5000 = 14 096.
    EXPECT_EQ(4096u + 10000u, stream.GetCapacity());
    uint8_t out[8];
    // Reading straight after the writes, with no rewind between them, still delivers all 8 bytes.
    EXPECT_EQ(8u, stream.read(out, 8));
}
} // namespace
