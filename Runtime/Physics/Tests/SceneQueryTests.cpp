/*
 * Casts rays and overlap boxes into small scenes and checks which colliders come back, through the
 * physics manager and through the raycast interface. Many rays run from the origin along +z, so a
 * unit box centred at z = 5 is entered at 4.5. The fixture builds the boxes and has one helper
 * that puts the same question to the any-hit, closest-hit and all-hits queries. The manager's
 * all-hits query returns a reference to a list that it reuses, while the interface appends to an
 * array of the caller. The threading tests check which queries are answered off the main thread
 * and during a step.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysXRaycast.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Physics/Tests/PhysicsMessageProbe.h"
#include "Runtime/Core/Jobs/JobSystem.h"

#include <cmath>
#include <limits>
#include <set>
#include <thread>
#include <vector>

namespace
{
// Serves both as the length of an unlimited ray, which is valid, and as a coordinate, which is
// not.
const float kInf = std::numeric_limits<float>::infinity();
const float kNaN = std::numeric_limits<float>::quiet_NaN();
const Ray kForward(Vector3f(0, 0, 0), Vector3f(0, 0, 1));

class SceneQueryTest : public PhysicsTest
{
protected:
    // Builds a box at the position, with a rigidbody on the same object if asked. A test that
    // needs the space empty again destroys the game object itself.
    BoxCollider& Box(const char* name, const Vector3f& position, const Vector3f& size = Vector3f(1, 1, 1),
                     bool withBody = false)
    {
        GameObject& go = Make(name, {}, position);
        if (withBody)
            AddComponentsByName(go, {"Rigidbody"});
        AddComponentsByName(go, {"BoxCollider"});
        BoxCollider& box = Get<BoxCollider>(go);
        box.SetSize(size);
        return box;
    }

    // The three ray queries agree on whether the collider is hit.
    void ExpectRayQueriesFind(const Collider* expected, const Ray& ray, float distance, int32_t mask,
                              QueryTriggerInteraction interaction)
    {
        // A null expected collider means that the three queries must miss.
        EXPECT_EQ(expected != nullptr, m_Manager->RaycastTest(ray, distance, mask, interaction));
        RaycastHit hit{};
        const bool found = m_Manager->Raycast(ray, hit, distance, mask, interaction);
        EXPECT_EQ(expected != nullptr, found);
        if (found)
        {
            EXPECT_EQ(expected, hit.collider);
        }
        const dynamic_array<RaycastHit>& all = m_Manager->RaycastAll(ray, distance, mask, interaction);
        // The list must hold exactly one hit or none, so a scene checked here may contain only one
        // collider that the ray accepts. On a mismatch the assertion leaves this helper before
        // all[0] is read.
        ASSERT_EQ(expected != nullptr ? 1u : 0u, all.size());
        if (expected != nullptr)
        {
            EXPECT_EQ(expected, all[0].collider);
        }
    }
};

// One row of the filter table: how the collider is set up, what the query asks for, and whether
// the collider must be found.
struct FilterCase
{
    const char* name;
    uint32_t layer;
    // Bit n admits layer n, so the sign bit stands for layer 31 and a negative mask is an ordinary
    // value.
    int32_t mask;
    bool trigger;
    // Counts only when the interaction is UseGlobal; Collide and Ignore override it.
    bool globalHitsTriggers;
    QueryTriggerInteraction interaction;
    // -1 no rigidbody; else the body's detect-collisions switch.
    int detectCollisions;
    bool hit;
};

TEST_F(SceneQueryTest, FilterFollowsLayerMaskTriggerRuleAndDetectCollisions)
{
    // The mask -5 has every bit set except bit 2: for layer 2, 4 & -5 is 0 and the box is skipped,
    // while for layer 0, 1 & -5 is 1 and it is hit. The trigger rows then vary the global switch
    // against the per-query choice, and the last rows show that a body with detection off hides
    // its collider whatever the mask or trigger choice.
    const FilterCase cases[] = {
        {"default layer, every layer but 2", 0, -5, false, true, kQueryTriggerInteractionUseGlobal, -1, true},
        {"layer 2 under the script default mask", 2, -5, false, true, kQueryTriggerInteractionUseGlobal, -1, false},
        {"layer 8, bit 8 set", 8, 1 << 8, false, true, kQueryTriggerInteractionUseGlobal, -1, true},
        {"layer 8, bit 8 clear", 8, ~(1 << 8), false, true, kQueryTriggerInteractionUseGlobal, -1, false},
        {"mask 0 hits nothing", 0, 0, false, true, kQueryTriggerInteractionUseGlobal, -1, false},
        {"layer 31 with the sign bit", 31, int32_t(0x80000000u), false, true, kQueryTriggerInteractionUseGlobal, -1,
         true},
        {"trigger, global on", 0, -1, true, true, kQueryTriggerInteractionUseGlobal, -1, true},
        {"trigger, global off", 0, -1, true, false, kQueryTriggerInteractionUseGlobal, -1, false},
        {"trigger, collide overrides global off", 0, -1, true, false, kQueryTriggerInteractionCollide, -1, true},
        {"trigger, ignore overrides global on", 0, -1, true, true, kQueryTriggerInteractionIgnore, -1, false},
        {"solid, ignore still hits solids", 0, -1, false, true, kQueryTriggerInteractionIgnore, -1, true},
        {"body detecting collisions", 0, -1, false, true, kQueryTriggerInteractionUseGlobal, 1, true},
        {"body not detecting collisions", 0, -1, false, true, kQueryTriggerInteractionUseGlobal, 0, false},
        {"body not detecting collisions, any mask", 0, -1, false, true, kQueryTriggerInteractionCollide, 0, false},
    };
    for (const FilterCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Set anew for each row, so that no row depends on the one before it.
        m_Manager->SetQueriesHitTriggers(c.globalHitsTriggers);
        BoxCollider& box = Box(c.name, Vector3f(0, 0, 5), Vector3f(1, 1, 1), c.detectCollisions >= 0);
        if (c.detectCollisions >= 0)
        {
            Rigidbody& rigidbody = Get<Rigidbody>(box.GetGameObject());
            rigidbody.SetIsKinematic(true);
            rigidbody.SetDetectCollisions(c.detectCollisions != 0);
        }
        // Layer and trigger flag change after the collider exists, so the query has to see the
        // current values and not those from creation.
        box.GetGameObject().SetLayer(c.layer);
        box.SetIsTrigger(c.trigger);
        ExpectRayQueriesFind(c.hit ? &box : nullptr, kForward, kInf, c.mask, c.interaction);
        // The next row puts its box in the same place, and the helper accepts no more than one
        // hit.
        DestroyObjectImmediate(&box.GetGameObject());
    }
}

TEST_F(SceneQueryTest, RaycastReportsTheClosestHitAndLeavesTheRecordAloneOnAMiss)
{
    // The far box is made first, so returning the first collider created would fail the test.
    Box("Far", Vector3f(0, 0, 9));
    BoxCollider& near = Box("Near", Vector3f(0, 0, 4));
    RaycastHit hit{};
    ASSERT_TRUE(m_Manager->Raycast(kForward, hit, kInf, -1, kQueryTriggerInteractionUseGlobal));
    EXPECT_EQ(&near, hit.collider);
    // The near box is centred at z = 4 with a half size of 0.5, so the ray enters at 3.5, where
    // the face looks back along -z.
    EXPECT_NEAR(3.5f, hit.distance, 1e-3f);
    EXPECT_NEAR(3.5f, hit.point.z, 1e-3f);
    EXPECT_NEAR(-1.0f, hit.normal.z, 1e-3f);
    // A box has no triangles to name, so the face id is -1.
    EXPECT_EQ(-1, hit.faceID);

    // Cut short of the near box: nothing, and the record is as it was.
    RaycastHit untouched = hit;
    EXPECT_FALSE(m_Manager->Raycast(kForward, hit, 3.0f, -1, kQueryTriggerInteractionUseGlobal));
    // A byte comparison catches a miss that writes any field of the record, not just the collider.
    EXPECT_EQ(0, memcmp(&untouched, &hit, sizeof(hit)));
    EXPECT_FALSE(m_Manager->RaycastTest(kForward, 3.0f, -1, kQueryTriggerInteractionUseGlobal));
    // A length of 3.6 passes the face at 3.5, whereas 3.0 above stopped half a unit short.
    EXPECT_TRUE(m_Manager->RaycastTest(kForward, 3.6f, -1, kQueryTriggerInteractionUseGlobal));
}

TEST_F(SceneQueryTest, ARayStartingInsideABoxDoesNotReportIt)
{
    // Spans -1 to 1 on each axis, so the ray's origin lies inside it.
    BoxCollider& around = Box("Around", Vector3f(0, 0, 0), Vector3f(2, 2, 2));
    BoxCollider& ahead = Box("Ahead", Vector3f(0, 0, 6));
    // The helper wants a single hit, so this also proves that the surrounding box is absent from
    // the all-hits list.
    ExpectRayQueriesFind(&ahead, kForward, kInf, -1, kQueryTriggerInteractionUseGlobal);
    DestroyObjectImmediate(&ahead.GetGameObject());
    ExpectRayQueriesFind(nullptr, kForward, kInf, -1, kQueryTriggerInteractionUseGlobal);
    // The box still has its shape, so the misses above are not due to a collider that was never
    // built.
    EXPECT_NE(nullptr, around.GetShape());
}

TEST_F(SceneQueryTest, RaycastAllReturnsEveryHitPastTheBuffer)
{
    // A short list and a long one must both come back whole. The boxes of one count are destroyed
    // before the next, since they would share positions.
    for (const size_t count : {size_t(3), size_t(300)})
    {
        SCOPED_TRACE(count);
        std::set<const Collider*> made;
        for (size_t i = 0; i < count; ++i)
            made.insert(&Box("Stacked", Vector3f(0, 0, 2.0f + 2.0f * float(i))));
        const dynamic_array<RaycastHit>& hits =
            m_Manager->RaycastAll(kForward, kInf, -1, kQueryTriggerInteractionUseGlobal);
        // The count together with the comparison of sets below rules out duplicates: 300 hits on
        // 300 different colliders leave no room for a repeat.
        ASSERT_EQ(count, hits.size());
        std::set<const Collider*> found;
        for (const RaycastHit& hit : hits)
        {
            found.insert(hit.collider);
            // Boxes at z = 2, 4, 6 have front faces at 1.5, 3.5, 5.5. For 3.5 the expression gives
            // round(3.0) + 0.5 = 3.5, so each point must end in one half. The order of the hits is
            // not checked.
            EXPECT_NEAR(std::round(hit.point.z - 0.5f) + 0.5f, hit.point.z, 1e-3f);
        }
        EXPECT_EQ(made, found);
        for (const Collider* collider : made)
            DestroyObjectImmediate(&collider->GetGameObject());
    }
}

TEST_F(SceneQueryTest, TheInterfaceAppendsToTheCallersArrayAndNamesTheHitBody)
{
    PhysXRaycast* raycast = static_cast<PhysXRaycast*>(GetRaycastInterface());
    ASSERT_NE(nullptr, raycast);
    // The body's object has no collider of its own; the sphere sits on a child, so the collider's
    // object and the body's object differ.
    GameObject& body = Make("Body", {"Rigidbody"}, Vector3f(0, 0, 5));
    Get<Rigidbody>(body).SetIsKinematic(true);
    GameObject& child = Make("Child", {"SphereCollider"}, Vector3f(0, 0, 5), &TransformOf(body));
    BoxCollider& alone = Box("Alone", Vector3f(0, 0, 9));

    RaycastHit hit{};
    ASSERT_TRUE(raycast->Raycast(kForward, -1, kQueryTriggerInteractionUseGlobal, hit, kInf));
    EXPECT_EQ(&Get<SphereCollider>(child), hit.collider);
    EXPECT_EQ(-1, hit.faceID);
    // The hit names the game object of the rigidbody, not the child that carries the collider.
    EXPECT_EQ(&body, raycast->GetHitGameObject(hit));
    // The record is edited by hand to reach the other two answers: a collider without a body gives
    // its own game object, and no collider gives null.
    hit.collider = &alone;
    EXPECT_EQ(&alone.GetGameObject(), raycast->GetHitGameObject(hit));
    hit.collider = nullptr;
    EXPECT_EQ(nullptr, raycast->GetHitGameObject(hit));

    dynamic_array<RaycastHit> out(kMemTempAlloc);
    // An entry already present must survive at index 0, so two hits make a size of three.
    out.push_back(RaycastHit{});
    raycast->RaycastAll(kForward, -1, kQueryTriggerInteractionUseGlobal, out, kInf);
    ASSERT_EQ(3u, out.size());
    EXPECT_EQ(nullptr, out[0].collider);
    // Only the difference between the two hits is checked, because their order is not relied on.
    EXPECT_NE(out[1].collider, out[2].collider);
}

// Two triangles facing +z at z = 0 after a degenerate first one, which cooking drops.
void FillQuadAfterDegenerate(Mesh& mesh)
{
    const Vector3f points[] = {Vector3f(-1, -1, 0), Vector3f(1, -1, 0), Vector3f(-1, 1, 0), Vector3f(1, 1, 0)};
    // The nine indices form three triangles: 0,0,1 has no area because it repeats a corner, 0,1,2
    // is the lower-left half and 2,1,3 the upper-right half.
    const uint32_t indices[] = {0, 0, 1, 0, 1, 2, 2, 1, 3};
    mesh.SetVertices(points, 4);
    mesh.SetIndices(0, indices, 9, kPrimitiveTriangles);
}

TEST_F(SceneQueryTest, MeshHitsNameTheSourceTriangleAndBackFacesFollowTheSetting)
{
    Mesh* quad = AddAsset<Mesh>();
    FillQuadAfterDegenerate(*quad);
    GameObject& go = Make("Quad", {"MeshCollider"}, Vector3f(0, 0, 5));
    MeshCollider& collider = Get<MeshCollider>(go);
    collider.SetMesh(quad->GetInstanceID());
    // Without a cooked shape the misses further down would pass for the wrong reason.
    ASSERT_NE(nullptr, collider.GetShape());

    // From the front (+z side, looking down -z): the lower-left triangle is source triangle 1,
    // the upper-right one 2.
    struct FaceCase
    {
        float x, y;
        int32_t face;
    } faces[] = {{-0.5f, -0.5f, 1}, {0.5f, 0.5f, 2}};
    for (const FaceCase& c : faces)
    {
        RaycastHit hit{};
        ASSERT_TRUE(m_Manager->Raycast(Ray(Vector3f(c.x, c.y, 10), Vector3f(0, 0, -1)), hit, kInf, -1,
                                       kQueryTriggerInteractionUseGlobal));
        // Cooking leaves two triangles, which would be numbered 0 and 1 on their own. Expecting 1
        // and 2 proves that the id is mapped back to the mesh's own index list.
        EXPECT_EQ(c.face, hit.faceID);
        EXPECT_NEAR(5.0f, hit.distance, 1e-3f);
        EXPECT_EQ(&collider, hit.collider);
    }

    // Starts at z = 0 and travels towards +z, so it meets the quad at z = 5 from the side its
    // triangles face away from.
    const Ray fromBehind(Vector3f(-0.5f, -0.5f, 0), Vector3f(0, 0, 1));
    EXPECT_FALSE(m_Manager->RaycastTest(fromBehind, kInf, -1, kQueryTriggerInteractionUseGlobal));
    EXPECT_EQ(0u, m_Manager->RaycastAll(fromBehind, kInf, -1, kQueryTriggerInteractionUseGlobal).size());
    // The switch has to work on the next query, with the collider and its shape left as they are.
    m_Manager->SetQueriesHitBackfaces(true);
    RaycastHit hit{};
    ASSERT_TRUE(m_Manager->Raycast(fromBehind, hit, kInf, -1, kQueryTriggerInteractionUseGlobal));
    EXPECT_EQ(1, hit.faceID);
    EXPECT_EQ(1u, m_Manager->RaycastAll(fromBehind, kInf, -1, kQueryTriggerInteractionUseGlobal).size());
    // The any-hit test follows the setting too.
    EXPECT_TRUE(m_Manager->RaycastTest(fromBehind, kInf, -1, kQueryTriggerInteractionUseGlobal));
}

// Stores one entry per call without removing repeats, so the length of the list shows whether a
// collider was reported twice.
struct CountingOverlap : PhysicsManager::OverlapCallback
{
    void OnOverlap(Collider& collider, const physx::PxOverlapHit&) override { seen.push_back(&collider); }
    std::vector<Collider*> seen;
};

TEST_F(SceneQueryTest, OverlapBoxCallsBackOncePerAcceptedCollider)
{
    BoxCollider& a = Box("A", Vector3f(0, 0, 0));
    BoxCollider& b = Box("B", Vector3f(1.2f, 0, 0));
    Box("Away", Vector3f(10, 0, 0));
    b.GetGameObject().SetLayer(8);

    CountingOverlap all;
    // Centred at x = 0.6, the query lies across the gap between A, which ends at 0.5, and B, which
    // begins at 0.7. Away begins at 9.5 and is out of reach.
    m_Manager->OverlapBox(Vector3f(0.6f, 0, 0), Vector3f(0.5f, 0.5f, 0.5f), Quaternionf(0, 0, 0, 1), -1,
                          kQueryTriggerInteractionUseGlobal, all);
    EXPECT_EQ((std::set<Collider*>{&a, &b}), std::set<Collider*>(all.seen.begin(), all.seen.end()));
    // The sets above would hide a repeated callback; the count does not.
    EXPECT_EQ(2u, all.seen.size());

    CountingOverlap masked;
    // Clearing bit 8 drops B, which was moved to layer 8, and leaves A.
    m_Manager->OverlapBox(Vector3f(0.6f, 0, 0), Vector3f(0.5f, 0.5f, 0.5f), Quaternionf(0, 0, 0, 1), ~(1 << 8),
                          kQueryTriggerInteractionUseGlobal, masked);
    EXPECT_EQ(std::vector<Collider*>{&a}, masked.seen);

    // Each bad vector is tried as the centre and then as the size, and a NaN rotation is tried
    // with good values for both. One recorder serves the three calls and must stay empty.
    const Vector3f badVectors[] = {Vector3f(kNaN, 0, 0), Vector3f(kInf, 0, 0), Vector3f(0, -kInf, 0)};
    for (const Vector3f& bad : badVectors)
    {
        CountingOverlap none;
        m_Manager->OverlapBox(bad, Vector3f(0.5f, 0.5f, 0.5f), Quaternionf(0, 0, 0, 1), -1,
                              kQueryTriggerInteractionUseGlobal, none);
        m_Manager->OverlapBox(Vector3f(0.6f, 0, 0), bad, Quaternionf(0, 0, 0, 1), -1, kQueryTriggerInteractionUseGlobal,
                              none);
        m_Manager->OverlapBox(Vector3f(0.6f, 0, 0), Vector3f(0.5f, 0.5f, 0.5f), Quaternionf(kNaN, 0, 0, 1), -1,
                              kQueryTriggerInteractionUseGlobal, none);
        EXPECT_TRUE(none.seen.empty());
    }
}

// One row of the table: a ray, its length, and whether it must reach the target.
struct BadRayCase
{
    const char* name;
    Ray ray;
    float distance;
    bool hit;
};

TEST_F(SceneQueryTest, BadRaysHitNothingAndUnlimitedOnesReachTheWorld)
{
    BoxCollider& box = Box("Target", Vector3f(0, 0, 5));
    // The target's front face is at 4.5 on the z axis. The largest finite float must work like
    // infinity, and the origin at -1e5 puts the face about 100004.5 units away, which an unlimited
    // ray still has to reach. Rows without a finite origin, a usable direction or a positive
    // length must miss.
    const BadRayCase cases[] = {
        {"NaN origin", Ray(Vector3f(kNaN, 0, 0), Vector3f(0, 0, 1)), kInf, false},
        {"infinite origin", Ray(Vector3f(0, 0, -kInf), Vector3f(0, 0, 1)), kInf, false},
        {"NaN direction", Ray(Vector3f(0, 0, 0), Vector3f(0, kNaN, 1)), kInf, false},
        {"infinite direction", Ray(Vector3f(0, 0, 0), Vector3f(0, 0, kInf)), kInf, false},
        {"zero direction", Ray(Vector3f(0, 0, 0), Vector3f(0, 0, 0)), kInf, false},
        {"negative distance", kForward, -10.0f, false},
        {"minus infinity", kForward, -kInf, false},
        {"NaN distance", kForward, kNaN, false},
        {"distance 0", kForward, 0.0f, false},
        {"unlimited", kForward, kInf, true},
        {"largest float", kForward, 3.4028235e38f, true},
        {"far origin, unlimited", Ray(Vector3f(0, 0, -1e5f), Vector3f(0, 0, 1)), kInf, true},
    };
    for (const BadRayCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        ExpectRayQueriesFind(c.hit ? &box : nullptr, c.ray, c.distance, -1, kQueryTriggerInteractionUseGlobal);
    }
}

TEST_F(SceneQueryTest, QueriesSeeTransformsMovedSinceTheLastStep)
{
    BoxCollider& box = Box("Mover", Vector3f(0, 0, 5));
    // The step settles the physics scene with the box at z = 5, so the move that follows is known
    // only to the transform.
    Step();
    TransformOf(box.GetGameObject()).SetPosition(Vector3f(0, 0, 20));
    RaycastHit hit{};
    ASSERT_TRUE(m_Manager->Raycast(kForward, hit, kInf, -1, kQueryTriggerInteractionUseGlobal));
    // The new front face is at 20 - 0.5 = 19.5; a query that used the old pose would report 4.5.
    EXPECT_NEAR(19.5f, hit.distance, 1e-3f);
}

TEST_F(SceneQueryTest, ListQueriesFromAnotherThreadAreRefusedAndLeaveTheHitListAloneWhileRaysAnswer)
{
    BoxCollider& box = Box("Target", Vector3f(0, 0, 5));
    // Held as a reference on purpose: the refused calls from the worker must not clear or refill
    // this list.
    const dynamic_array<RaycastHit>& list =
        m_Manager->RaycastAll(kForward, kInf, -1, kQueryTriggerInteractionUseGlobal);
    ASSERT_EQ(1u, list.size());

    ConsoleCapture capture;
    bool test = false, closest = false;
    RaycastHit hit{};
    // Starts at a value that the query cannot return here, so the 0 checked later must have come
    // from the call.
    size_t allCount = 99;
    CountingOverlap overlap;
    std::thread worker(
        [&]
        {
            test = m_Manager->RaycastTest(kForward, kInf, -1, kQueryTriggerInteractionUseGlobal);
            closest = m_Manager->Raycast(kForward, hit, kInf, -1, kQueryTriggerInteractionUseGlobal);
            // Mask 0 matches nothing, so a size of 0 alone would not prove a refusal. The proof is
            // that the list still holds one entry afterwards and that the message was logged.
            allCount = m_Manager->RaycastAll(kForward, kInf, 0, kQueryTriggerInteractionUseGlobal).size();
            m_Manager->OverlapBox(Vector3f(0, 0, 5), Vector3f(1, 1, 1), Quaternionf(0, 0, 0, 1), -1,
                                  kQueryTriggerInteractionUseGlobal, overlap);
        });
    // The worker writes to locals of this test, so they may be read only after the join.
    worker.join();
    EXPECT_TRUE(test);
    EXPECT_TRUE(closest);
    EXPECT_EQ(&box, hit.collider);
    EXPECT_EQ(0u, allCount);
    EXPECT_TRUE(overlap.seen.empty());
    // RaycastAll and OverlapBox log one message each; the two single-ray calls log none.
    EXPECT_EQ(2, capture.Count("Physics scene queries can only be made from the main thread"));
    ASSERT_EQ(1u, list.size());
    EXPECT_EQ(&box, list[0].collider);
}

// The worker jobs' rays, one per job, against the same rays cast here.
struct WorkerRays
{
    PhysicsManager* manager;
    std::vector<Ray> rays;
    std::vector<RaycastHit> hits;
    // Chars and not bools, because a vector of bool packs its entries into shared words and jobs
    // writing neighbouring entries would race.
    std::vector<char> found;
    // Runs once per index, possibly on several threads at a time. Each call writes only its own
    // slot, so the vectors must have their final size before the jobs are submitted.
    static void Cast(void* data, uint32_t index)
    {
        WorkerRays& self = *static_cast<WorkerRays*>(data);
        RaycastHit hit{};
        self.found[index] = self.manager->Raycast(self.rays[index], hit, 100.0f, -1, kQueryTriggerInteractionIgnore);
        self.hits[index] = hit;
    }
};

TEST_F(SceneQueryTest, WorkerJobsCastRaysAtOnceWhileTheMainThreadWaitsAndAnswerAsItDoes)
{
    // A scheduler that already exists is used and left running; only one created here is destroyed
    // at the end.
    const bool ownScheduler = GetJobScheduler() == nullptr;
    if (ownScheduler)
    {
        ASSERT_NE(nullptr, CreateJobScheduler("Virel Job System", "Worker Thread", 3));
    }
    // Twelve boxes in four columns and three rows, each one unit deeper than the last: index 0
    // starts at (-3, -2, 8) and index 11 is at (3, 2, 19).
    std::vector<Collider*> targets;
    for (int i = 0; i < 12; ++i)
        targets.push_back(&Box("Target", Vector3f(float(i % 4) * 2 - 3, float(i / 4) * 2 - 2, 8 + float(i))));
    // Moved after the last synchronisation: the main thread pushes the move before the workers
    // cast, and the first worker ray brings the kit's trees up to date.
    TransformOf(targets[0]->GetGameObject()).SetPosition(Vector3f(-3, -2, 30));
    m_Manager->SyncTransformsIfAuto();

    WorkerRays work;
    work.manager = m_Manager;
    for (int i = 0; i < 400; ++i)
    {
        // Aims a grid of 20 by 20 rays at the plane z = 8, with x from -4 to 3.6 and y from -3.5
        // to 3.15, so that some hit a box and others pass between them.
        const float x = float(i % 20) * 0.4f - 4, y = float(i / 20) * 0.35f - 3.5f;
        work.rays.push_back(Ray(Vector3f(0, 0, 0), Normalize(Vector3f(x, y, 8))));
    }
    work.hits.resize(work.rays.size());
    work.found.assign(work.rays.size(), 0);
    ConsoleCapture capture;
    JobTicket ticket;
    SubmitJobForEach(ticket, &WorkerRays::Cast, &work, int(work.rays.size()), nullptr);
    // The jobs hold a pointer to work, which lives on this stack frame, so nothing below may run
    // before they finish.
    WaitForJobTicket(ticket);

    int hits = 0;
    for (size_t i = 0; i < work.rays.size(); ++i)
    {
        RaycastHit hit{};
        // Length, mask and trigger rule must equal those in WorkerRays::Cast, or the two answers
        // could not be compared.
        const bool found = m_Manager->Raycast(work.rays[i], hit, 100.0f, -1, kQueryTriggerInteractionIgnore);
        ASSERT_EQ(found, work.found[i] != 0) << "ray " << i;
        hits += found ? 1 : 0;
        if (found)
        {
            EXPECT_EQ(hit.collider, work.hits[i].collider) << "ray " << i;
            // Compared exactly, without a tolerance: the same ray against the same scene must give
            // the same distance on either thread.
            EXPECT_EQ(hit.distance, work.hits[i].distance) << "ray " << i;
        }
    }
    // If every ray missed, the agreement above would prove little.
    EXPECT_GT(hits, 20);
    // A refused ray would log a line that contains this word.
    EXPECT_EQ(0, capture.Count("Physics"));
    if (ownScheduler)
        DestroyJobScheduler();
}

TEST_F(SceneQueryTest, ARayFromAnotherThreadWhileTheWorldStepsIsRefused)
{
    // Volume and Pin overlap from the start, so the step has a trigger message to deliver, and the
    // probe's reaction runs while the world is stepping.
    GameObject& volume = Make("Volume", {"BoxCollider"}, Vector3f(0, 0, 5));
    Get<BoxCollider>(volume).SetSize(Vector3f(4, 4, 4));
    Get<BoxCollider>(volume).SetIsTrigger(true);
    GameObject& pin = Make("Pin", {"SphereCollider", "Rigidbody", "PhysicsMessageProbe"}, Vector3f(0, 0, 5));
    Get<Rigidbody>(pin).SetUseGravity(false);
    Box("Wall", Vector3f(0, 0, 20));
    int reactions = 0;
    // Both flags start at the opposite of what is expected, so a reaction that never ran could not
    // pass.
    bool fromWorker = true, fromMain = false;
    Get<PhysicsMessageProbe>(pin).reaction = [&](PhysicsMessageProbe&, const char*)
    {
        ++reactions;
        const Ray ray(Vector3f(0, 0, 0), Vector3f(0, 0, 1));
        // The thread is started and joined inside the message, which keeps the main thread within
        // the step for as long as the worker casts.
        std::thread worker(
            [&]
            {
                RaycastHit hit{};
                fromWorker = m_Manager->Raycast(ray, hit, kInf, -1, kQueryTriggerInteractionIgnore);
            });
        worker.join();
        RaycastHit hit{};
        fromMain = m_Manager->Raycast(ray, hit, kInf, -1, kQueryTriggerInteractionIgnore);
    };
    ConsoleCapture capture;
    Step();
    // The reaction captures locals by reference, so it is removed before they go out of scope.
    Get<PhysicsMessageProbe>(pin).reaction = nullptr;
    ASSERT_GT(reactions, 0) << "the trigger message arrives inside the step";
    EXPECT_FALSE(fromWorker);
    EXPECT_TRUE(fromMain) << "the main thread's own messages may still cast";
    // One refusal is expected per message: the worker's ray logs it and the main thread's ray does
    // not.
    EXPECT_EQ(reactions, capture.Count("Physics raycasts from other threads cannot be made while the physics world "
                                       "steps; the ray is refused and hits nothing."));
}
} // namespace
