/*
 * Runs the particle sweep, overlap and force queries against a live physics scene and checks what
 * they report. Tests describe particles one at a time; Blocks packs them into blocks of four
 * lanes, and Intersect sweeps them with the shared m_Params, leaving its output in m_Collisions
 * and m_Forces for the test to read. Forces are only recorded by a sweep: a body moves after
 * ApplyParticleForces and a physics step. The fixture turns play mode on, since without it a sweep
 * yields no forces, and puts the earlier state back at the end.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Kits/PhysX/PxHeightField.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/ParticleQueries.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <cmath>
#include <cstddef>
#include <vector>

namespace
{
// The byte layouts the particle modules share.
static_assert(offsetof(ParticleSweepBlock, previousX) == 16 && offsetof(ParticleSweepBlock, newX) == 64 &&
                  offsetof(ParticleSweepBlock, radius) == 112,
              "sweep block lanes");
// Four lanes of 4 bytes take 16 bytes, so the three previous axes fill 16 to 63, the three new
// axes 64 to 111 and the radius 112 to 127. The results follow at 128.
static_assert(offsetof(ParticleOverlapBlock, result) == 128, "overlap results");
// The four flags sit in bytes 12 to 15, one byte each. SetUp fills this struct by position, so a
// reordered field would silently change what its values mean.
static_assert(offsetof(ParticleCollisionParams, maxCollisionShapes) == 4 &&
                  offsetof(ParticleCollisionParams, colliderForce) == 8 &&
                  offsetof(ParticleCollisionParams, collidesWithDynamic) == 12 &&
                  offsetof(ParticleCollisionParams, multiplyColliderForceByCollisionAngle) == 15,
              "parameters");
// Each vector takes 12 bytes, which gives the steps 4, 16, 28, 40 and 52.
static_assert(offsetof(ParticleCollisionRecord, start) == 4 && offsetof(ParticleCollisionRecord, direction) == 16 &&
                  offsetof(ParticleCollisionRecord, normal) == 28 && offsetof(ParticleCollisionRecord, point) == 40 &&
                  offsetof(ParticleCollisionRecord, colliderInstanceID) == 52 &&
                  offsetof(ParticleCollisionRecord, bodyInstanceID) == 56,
              "collision record");
static_assert(offsetof(ParticleForceRecord, point) == 12 && offsetof(ParticleForceRecord, body) == 24, "force record");

struct Particle
{
    Vector3f previous;
    Vector3f next;
    float radius;
};

// Rounds the particle count up to whole blocks: six particles give (6 + 3) / 4 = 2 blocks, and
// lanes 6 and 7 repeat particle 5. An empty list gives no blocks, so the loop does not run and
// size() - 1 is not evaluated.
template <typename Block> dynamic_array<Block> Blocks(const std::vector<Particle>& particles)
{
    dynamic_array<Block> blocks(kMemTempAlloc);
    const size_t count = (particles.size() + 3) / 4;
    blocks.resize_initialized(count, Block());
    for (size_t i = 0; i < count * 4; ++i)
    {
        Block& block = blocks[i / 4];
        const int lane = static_cast<int>(i % 4);
        // Padding lanes repeat the last particle with an index past the count.
        const Particle& p = particles[std::min(i, particles.size() - 1)];
        // The index counts lanes, not particles, which is how a query can tell padding from real
        // input by comparing it with the particle count.
        block.index[lane] = static_cast<int32_t>(i);
        block.previousX[lane] = p.previous.x;
        block.previousY[lane] = p.previous.y;
        block.previousZ[lane] = p.previous.z;
        block.newX[lane] = p.next.x;
        block.newY[lane] = p.next.y;
        block.newZ[lane] = p.next.z;
        block.radius[lane] = p.radius;
    }
    return blocks;
}

class ParticleQueryTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        m_WasPlaying = IsPlayModeActive();
        SetPlayModeActive(true);
        // Defaults for each test: at most 8 shapes, no collider force, dynamic bodies included and
        // the three force multipliers off. Tests change single fields afterwards.
        m_Params = ParticleCollisionParams{-1, 8, 0.0f, true, false, false, false};
    }
    // The kit actors go before the height fields their shapes refer to, and both go before the
    // base fixture is torn down.
    void TearDown() override
    {
        SetPlayModeActive(m_WasPlaying);
        for (physx::PxRigidActor* actor : m_KitActors)
            actor->release();
        for (physx::PxHeightField* field : m_Fields)
            field->release();
        PhysicsTest::TearDown();
    }
    // Tests rely on the collider's faces lying half a unit from its centre: a box at x = 1 has its
    // near face at x = 0.5.
    GameObject& Box(const char* name, const Vector3f& position, bool trigger = false)
    {
        GameObject& go = Make(name, {"BoxCollider"}, position);
        Get<BoxCollider>(go).SetIsTrigger(trigger);
        return go;
    }
    // A negative count means all the particles. A smaller count leaves real particles in the
    // blocks that must be ignored like padding. Both outputs are cleared first, so each call's
    // records stand alone.
    void Intersect(const std::vector<Particle>& particles, int32_t count = -1, float dt = 0.25f)
    {
        const float deltaTime[4] = {dt, 0, 0, 0};
        m_Collisions.clear();
        m_Forces.clear();
        IntersectParticles(deltaTime, Blocks<ParticleSweepBlock>(particles),
                           count < 0 ? static_cast<int32_t>(particles.size()) : count, m_Params, m_Collisions,
                           m_Forces);
    }
    // A kit height field of 3 x 3 samples at height 0 over [-1, 1] x [-1, 1], with no collider.
    void AddKitHeightField()
    {
        physx::PxHeightFieldSample samples[9];
        physx::PxHeightFieldDesc desc;
        desc.nbRows = desc.nbColumns = 3;
        desc.samples.data = samples;
        desc.samples.stride = sizeof(samples[0]);
        physx::PxHeightField* field = GetPhysicsKit()->createHeightField(desc);
        ASSERT_NE(nullptr, field);
        m_Fields.push_back(field);
        // Sample spacing is 1, so three samples span 0 to 2 from the actor's origin; placing it at
        // -1 centres the field on the world origin.
        physx::PxRigidStatic* actor = GetPhysicsKit()->createRigidStatic(physx::PxTransform(physx::PxVec3(-1, 0, -1)));
        actor->createShape(physx::PxHeightFieldGeometry(field, 0, 1, 1, 1), *GetDefaultKitMaterial());
        GetPhysicsScene()->addActor(*actor);
        // No component owns this actor, so the fixture must release it.
        m_KitActors.push_back(actor);
    }
    static void ExpectNear(const Vector3f& expected, const Vector3f& actual, float tolerance = 1e-3f)
    {
        EXPECT_NEAR(expected.x, actual.x, tolerance);
        EXPECT_NEAR(expected.y, actual.y, tolerance);
        EXPECT_NEAR(expected.z, actual.z, tolerance);
    }

    ParticleCollisionParams m_Params;
    dynamic_array<ParticleCollisionRecord> m_Collisions{kMemTempAlloc};
    dynamic_array<ParticleForceRecord> m_Forces{kMemTempAlloc};
    std::vector<physx::PxRigidActor*> m_KitActors;
    std::vector<physx::PxHeightField*> m_Fields;
    bool m_WasPlaying = true;
};

// The near face is at 0.5 and the radius is 0.1, so the reported point is 0.5 - 0.1 = 0.4 on the
// path, not a spot on the face itself.
TEST_F(ParticleQueryTest, AParticleMeetingAFaceReportsWhereAFullSizedSphereTouchesIt)
{
    GameObject& box = Box("Wall", Vector3f(1, 0, 0));
    Intersect({{Vector3f(0, 0, 0), Vector3f(1, 0, 0), 0.1f}});
    ASSERT_EQ(1u, m_Collisions.size());
    const ParticleCollisionRecord& record = m_Collisions[0];
    EXPECT_EQ(0, record.particleIndex);
    ExpectNear(Vector3f(0.4f, 0, 0), record.point);
    ExpectNear(Vector3f(-1, 0, 0), record.normal);
    ExpectNear(Vector3f(0, 0, 0), record.start);
    ExpectNear(Vector3f(1, 0, 0), record.direction);
    EXPECT_EQ(Get<BoxCollider>(box).GetInstanceID(), record.colliderInstanceID);
    EXPECT_EQ(Get<BoxCollider>(box).GetInstanceID(), record.bodyInstanceID) << "no body: the collider's own id";
    EXPECT_TRUE(m_Forces.empty());

    m_Params.maxCollisionShapes = 0;
    Intersect({{Vector3f(0, 0, 0), Vector3f(1, 0, 0), 0.1f}});
    EXPECT_TRUE(m_Collisions.empty()) << "no shapes may be gathered";
}

// The box spans x from 0.5 to 1.5, so the start at 0.7 is inside. The normal is then (1, 0, 0),
// the opposite of the outside hit, while the point is still 0.4, one radius in front of the near
// face.
TEST_F(ParticleQueryTest, AParticleStartingInsideIsPushedBackAlongTheReversedNormal)
{
    Box("Wall", Vector3f(1, 0, 0));
    Intersect({{Vector3f(0.7f, 0, 0), Vector3f(0.8f, 0, 0), 0.1f}});
    ASSERT_EQ(1u, m_Collisions.size());
    ExpectNear(Vector3f(1, 0, 0), m_Collisions[0].normal);
    ExpectNear(Vector3f(0.4f, 0, 0), m_Collisions[0].point);
}

TEST_F(ParticleQueryTest, PaddingLanesAndParticlesThatMissReportNothing)
{
    Box("Wall", Vector3f(1, 0, 0));
    // Six particles in two blocks: the first misses, the rest hit, but only three are counted.
    std::vector<Particle> particles = {{Vector3f(0, 5, 0), Vector3f(1, 5, 0), 0.1f}};
    // These get indexes 1 to 5, at heights 0 to 0.4, all within the face's half height of 0.5.
    // With a count of 3 only indexes 0 to 2 are live, and 0 misses, which leaves 1 and 2.
    for (int i = 0; i < 5; ++i)
        particles.push_back({Vector3f(0, 0.1f * float(i), 0), Vector3f(1, 0.1f * float(i), 0), 0.1f});
    Intersect(particles, 3);
    ASSERT_EQ(2u, m_Collisions.size());
    EXPECT_EQ(1, m_Collisions[0].particleIndex);
    EXPECT_EQ(2, m_Collisions[1].particleIndex);
}

TEST_F(ParticleQueryTest, TriggersAreSweptThroughButOverlapWhenListed)
{
    GameObject& trigger = Box("Volume", Vector3f(1, 0, 0), true);
    const std::vector<Particle> path = {{Vector3f(0, 0, 0), Vector3f(2, 0, 0), 0.1f},
                                        {Vector3f(0, 3, 0), Vector3f(2, 3, 0), 0.1f}};
    Intersect(path);
    EXPECT_TRUE(m_Collisions.empty());

    dynamic_array<ParticleOverlapBlock> blocks = Blocks<ParticleOverlapBlock>(path);
    Collider* listed[] = {&Get<BoxCollider>(trigger)};
    OverlapParticles(blocks, listed, 1);
    EXPECT_EQ(1, blocks[0].result[0]);
    EXPECT_EQ(0, blocks[0].result[1]) << "the second particle passes above";

    // A collider whose game object is inactive is not used: the results stay as they were.
    dynamic_array<ParticleOverlapBlock> untouched = Blocks<ParticleOverlapBlock>(path);
    // 7 is a value the query does not write here, so finding it again shows that the lane was left
    // alone rather than set to 0.
    untouched[0].result[0] = 7;
    trigger.SetActive(false);
    OverlapParticles(untouched, listed, 1);
    EXPECT_EQ(7, untouched[0].result[0]);
}

// Covers three cases in turn: a kinematic body gives a collision but no force, a dynamic one gives
// both, and with play mode off the dynamic one gives only the collision.
TEST_F(ParticleQueryTest, ForcesPushDynamicBodiesOnlyWithTheMultipliers)
{
    GameObject& fixed = Box("Kinematic", Vector3f(1, 0, 0));
    AddComponentsByName(fixed, {"Rigidbody"});
    Get<Rigidbody>(fixed).SetIsKinematic(true);
    m_Params.colliderForce = 2.0f;
    Intersect({{Vector3f(0, 0, 0), Vector3f(1, 0, 0), 0.5f}});
    ASSERT_EQ(1u, m_Collisions.size());
    EXPECT_EQ(Get<Rigidbody>(fixed).GetInstanceID(), m_Collisions[0].bodyInstanceID);
    EXPECT_TRUE(m_Forces.empty()) << "kinematic bodies are not pushed";
    // Removed at once, as it would otherwise stand in the path of the next sweep.
    DestroyObjectImmediate(&fixed);

    // The near face is at 1.4, so a sphere of radius 0.5 starts clear of it and touches when its
    // centre reaches 0.9, just before the path ends at 1.
    GameObject& free = Box("Dynamic", Vector3f(1.9f, 0, 0));
    AddComponentsByName(free, {"Rigidbody"});
    Get<Rigidbody>(free).SetUseGravity(false);
    m_Params.multiplyColliderForceByCollisionAngle = true;
    m_Params.multiplyColliderForceByParticleSpeed = true;
    m_Params.multiplyColliderForceByParticleSize = true;
    // Speed 4 straight into the face: 2 x 1 x 4 x the volume of a sphere of radius 0.5.
    Intersect({{Vector3f(0, 0, 0), Vector3f(1, 0, 0), 0.5f}}, -1, 0.25f);
    ASSERT_EQ(1u, m_Forces.size());
    // The distance 1 over 0.25 seconds gives speed 4, and a head-on hit has an angle factor of 1,
    // so the force is about 4.19.
    EXPECT_NEAR(2.0f * 4.0f * 0.5235988f, Magnitude(m_Forces[0].force), 1e-3f);
    ExpectNear(Vector3f(1, 0, 0), Normalize(m_Forces[0].force));
    EXPECT_EQ(&Get<Rigidbody>(free), m_Forces[0].body);
    ApplyParticleForces(m_Forces);
    Step();
    EXPECT_GT(Get<Rigidbody>(free).GetVelocity().x, 0.0f);

    SetPlayModeActive(false);
    Intersect({{Vector3f(0, 0, 0), Vector3f(1, 0, 0), 0.5f}});
    EXPECT_EQ(1u, m_Collisions.size());
    EXPECT_TRUE(m_Forces.empty()) << "no forces while the world does not play";
}

// Three boxes and a height field compete for two entries. The height field must keep a place
// although it is added last, and it is found in the last entry.
TEST_F(ParticleQueryTest, HeightFieldsComeFirstWhenMoreShapesMeetThanAllowed)
{
    for (float x : {0.0f, 0.5f, -0.5f})
        Box("Box", Vector3f(x, 0.2f, 0));
    AddKitHeightField();
    BroadphaseShapeEntry entries[2] = {};
    const int32_t count = CollectBroadphaseShapes(Vector3f(0, 0, 0), Vector3f(1, 1, 1), 2, entries, -1, false);
    ASSERT_EQ(2, count);
    EXPECT_EQ(physx::PxGeometryType::eBOX, entries[0].shape->getGeometryType());
    EXPECT_EQ(physx::PxGeometryType::eHEIGHTFIELD, entries[1].shape->getGeometryType());
    EXPECT_EQ(-1, entries[1].marker);
    Vector3f centre, extents;
    ComputeShapeWorldBounds(entries[1], centre, extents);
    // Half the field's width of 2, plus a margin of 1e-5. The tolerance is smaller than that
    // margin, so bounds without it would fail.
    EXPECT_NEAR(1.0f + 1e-5f, extents.x, 1e-6f);

    // A particle falling onto the field with no collider behind its shape reports nothing.
    Intersect({{Vector3f(0.3f, 0.5f, 0.3f), Vector3f(0.3f, -0.5f, 0.3f), 0.05f}});
    // The boxes overlap this path and may report it themselves, so the check is that each record
    // names a collider, not that the list is empty.
    for (const ParticleCollisionRecord& record : m_Collisions)
        EXPECT_NE(0, record.colliderInstanceID);
}

TEST_F(ParticleQueryTest, NonFiniteParticlesFindNothingAndNeverCrash)
{
    Box("Wall", Vector3f(1, 0, 0));
    const float nan = std::nanf("");
    const float inf = INFINITY;
    // Each particle has one bad value, in its start, its end or its radius; the three share a
    // block, so each lane must be turned down by itself.
    Intersect({{Vector3f(nan, 0, 0), Vector3f(1, 0, 0), 0.1f},
               {Vector3f(0, 0, 0), Vector3f(inf, 0, 0), 0.1f},
               {Vector3f(0, 0, 0), Vector3f(1, 0, 0), nan}});
    EXPECT_TRUE(m_Collisions.empty());
    Intersect({{Vector3f(0, 0, 0), Vector3f(1, 0, 0), 0.5f}}, -1, 0.0f);
    EXPECT_TRUE(m_Forces.empty());
}
} // namespace
