/*
 * Checks the physics manager and physic materials: their defaults, the repair of stored values,
 * the limits on set values, and how the settings reach the kit's scene and materials. Stored data
 * is made in two ways. The old-form structs are written with their own type tree and read back by
 * field name, while other tests write a current manager and patch single bytes before reading. The
 * patched offsets depend on the order and size of the stored fields, so a change to the manager's
 * layout must be followed here. The shared m_Manager is changed in place.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Kits/PhysX/PxMaterial.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/Testing/SettingsTransferSupport.h"

#include <limits>

namespace
{
using namespace SettingsTransfer;

// The stored form of an older build: its field names, version 1, a short layer matrix.
struct OldPhysicsSettings
{
    // These values differ from the manager's defaults, so a field that was not matched on reading
    // shows up as a wrong value.
    Vector3f gravity = Vector3f(0, -3, 0);
    // The misspelling belongs to the stored field name below and must stay, since reading it into
    // the bounce threshold is part of the test.
    float bounceTreshold = 4.0f;
    int32_t solverIterationCount = 0;
    bool raycastsHitTriggers = false;
    std::vector<uint32_t> matrix = {0x1u, 0x2u};

    // The order of the calls is the order of the stored bytes.
    template <typename T> void Transfer(T& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(gravity, "m_Gravity");
        transfer.Transfer(bounceTreshold, "m_BounceTreshold");
        transfer.Transfer(solverIterationCount, "m_SolverIterationCount");
        transfer.Transfer(raycastsHitTriggers, "m_RaycastsHitTriggers");
        // The flag before this takes a single byte; aligning pads the data so that the vector
        // starts on a boundary again.
        transfer.Align();
        transfer.Transfer(matrix, "m_LayerCollisionMatrix");
    }
};

// The alias gives these tests a suite name of their own while they use the shared fixture
// unchanged.
typedef PhysicsTest PhysicsManagerTest;

TEST_F(PhysicsManagerTest, DefaultsAndDefaultKitMaterial)
{
    EXPECT_FLOAT_EQ(-9.81f, m_Manager->GetGravity().y);
    EXPECT_FLOAT_EQ(0.005f, m_Manager->GetSleepThreshold());
    EXPECT_FLOAT_EQ(0.01f, m_Manager->GetDefaultContactOffset());
    EXPECT_EQ(6, m_Manager->GetDefaultSolverIterations());
    ASSERT_EQ(32u, m_Manager->GetLayerCollisionMatrix().size());
    EXPECT_NE(nullptr, m_Manager->GetFastCooker());
    physx::PxMaterial* material = GetDefaultKitMaterial();
    ASSERT_NE(nullptr, material);
    EXPECT_FLOAT_EQ(0.6f, material->getDynamicFriction());
    EXPECT_FLOAT_EQ(0.6f, material->getStaticFriction());
    EXPECT_FLOAT_EQ(0.0f, material->getRestitution());
}

TEST_F(PhysicsManagerTest, OldDataWithRenamedFieldsAndAShortLayerMatrix)
{
    OldPhysicsSettings old;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(old, "PhysicsManager", bytes, tree);
    ASSERT_TRUE(CheckedRead(bytes, tree, *m_Manager));
    EXPECT_FLOAT_EQ(-3.0f, m_Manager->GetGravity().y);
    EXPECT_FLOAT_EQ(4.0f, m_Manager->GetBounceThreshold());
    EXPECT_EQ(1, m_Manager->GetDefaultSolverIterations()); // 0 is raised to 1
    EXPECT_FALSE(m_Manager->GetQueriesHitTriggers());
    // Always 32 rows: the stored two, then rows that collide with every layer.
    const dynamic_array<uint32_t>& matrix = m_Manager->GetLayerCollisionMatrix();
    ASSERT_EQ(32u, matrix.size());
    EXPECT_EQ(0x1u, matrix[0]);
    EXPECT_EQ(0x2u, matrix[1]);
    for (size_t row = 2; row < 32; ++row)
        EXPECT_EQ(0xFFFFFFFFu, matrix[row]) << "row " << row;
    // Row 0 is 0x1, so layer 0 collides only with itself. Row 5 was filled with ones, yet the pair
    // is ignored: the answer comes from bit 5 of row 0.
    EXPECT_TRUE(m_Manager->GetIgnoreLayerCollision(0, 5));
    EXPECT_FALSE(m_Manager->GetIgnoreLayerCollision(0, 0));
}

// Bad stored values are repaired, not refused, so the read succeeds in each case. Iterations are
// held between 1 and 255, while an offset that is zero, negative or not a number becomes 0.01 and
// logs an error.
TEST_F(PhysicsManagerTest, StoredValuesFollowTheReadRules)
{
    struct Case
    {
        int32_t iterations;
        float offset;
        int32_t expectedIterations;
        float expectedOffset;
        bool offsetError;
    } cases[] = {
        {0, 0.02f, 1, 0.02f, false},
        {1000, 0.0f, 255, 0.01f, true},
        {-5, -1.0f, 1, 0.01f, true},
        {12, std::numeric_limits<float>::quiet_NaN(), 12, 0.01f, true},
    };
    for (const Case& c : cases)
    {
        PhysicsManager* source = Object::Produce<PhysicsManager>();
        source->Reset();
        std::vector<uint8_t> bytes = Write(*source);
        Object::Delete(source);
        // Patch the stored iteration count and offset: gravity (12), reference (12), bounce, sleep.
        std::memcpy(&bytes[32], &c.offset, 4);
        // The fields before it take 12 + 12 + 4 + 4 = 32 bytes, so the contact offset is at 32 and
        // the iteration count at 36.
        std::memcpy(&bytes[36], &c.iterations, 4);
        // Resetting keeps a value read in one case from passing for the result of the next.
        m_Manager->Reset();
        // A new capture for each case, so an error logged by an earlier one is not counted again.
        ConsoleCapture capture;
        ASSERT_TRUE(Read(bytes, *m_Manager));
        EXPECT_EQ(c.expectedIterations, m_Manager->GetDefaultSolverIterations()) << c.iterations;
        EXPECT_FLOAT_EQ(c.expectedOffset, m_Manager->GetDefaultContactOffset());
        EXPECT_EQ(c.offsetError, capture.Contains("The default contact offset must be greater than zero"));
    }
}

TEST_F(PhysicsManagerTest, SetIterationsAreKeptInRangeAndTheBounceThresholdReachesTheScene)
{
    for (const std::pair<int32_t, int32_t>& c :
         {std::make_pair(0, 1), std::make_pair(1000, 255), std::make_pair(10, 10)})
    {
        m_Manager->SetDefaultSolverIterations(c.first);
        EXPECT_EQ(c.second, m_Manager->GetDefaultSolverIterations()) << c.first;
    }
    ASSERT_NE(nullptr, GetPhysicsScene());
    m_Manager->SetBounceThreshold(0.2f);
    // Refused values are dropped rather than clamped: 0.2 must survive both in the manager and in
    // the scene.
    for (const float refused : {-1.0f, std::numeric_limits<float>::quiet_NaN()})
        m_Manager->SetBounceThreshold(refused);
    EXPECT_FLOAT_EQ(0.2f, m_Manager->GetBounceThreshold());
    EXPECT_FLOAT_EQ(0.2f, GetPhysicsScene()->getBounceThresholdVelocity());
}

TEST_F(PhysicsManagerTest, StreamedRoundTripAndReferenceRemap)
{
    PhysicMaterial* material = AddAsset<PhysicMaterial>();
    m_Manager->SetDefaultMaterial(material);
    m_Manager->SetGravity(Vector3f(1, -2, 3));
    // 0x10 is bit 4 alone, so layer 4 collides only with itself.
    m_Manager->SetLayerCollisionRow(4, 0x10u);
    const std::vector<uint8_t> bytes = Write(*m_Manager);
    PhysicsManager* copy = Object::Produce<PhysicsManager>();
    copy->Reset();
    ASSERT_TRUE(Read(bytes, *copy));
    EXPECT_FLOAT_EQ(3.0f, copy->GetGravity().z);
    EXPECT_EQ(0x10u, copy->GetLayerCollisionMatrix()[4]);
    // The remap notes each reference it is shown. Exactly one visit, with the material's id, shows
    // that the default material is the manager's only reference.
    MapReferences remap;
    remap.table[material->GetInstanceID()] = 77;
    Remap(*copy, remap);
    ASSERT_EQ(1u, remap.visited.size());
    EXPECT_EQ(material->GetInstanceID(), remap.visited[0]);
    TypeTree tree = Tree(*copy);
    const std::vector<std::string> fields = RootFields(tree);
    // Eleven fields come before the matrix: gravity, the material, three floats, two counts and
    // four flags. The byte offsets patched in other tests rest on this order.
    EXPECT_EQ("m_LayerCollisionMatrix:vector", fields[11]);
    EXPECT_EQ("m_AutoSyncTransforms:bool", fields.back());
    Object::Delete(copy);
}

TEST_F(PhysicsManagerTest, LayersOutsideTheRangeAreAnErrorAndCollide)
{
    ConsoleCapture capture;
    // Layer 32 is one past the last. False means the pair is not ignored, so a bad number falls
    // back to colliding.
    EXPECT_FALSE(m_Manager->GetIgnoreLayerCollision(32, 0));
    EXPECT_TRUE(capture.Contains("layer numbers must be between 0 and 31"));
}

TEST_F(PhysicsManagerTest, SimulateRefusesATimeThatIsNotPositive)
{
    ConsoleCapture capture;
    m_Manager->Simulate(0.0f);
    m_Manager->Simulate(std::numeric_limits<float>::quiet_NaN());
    EXPECT_TRUE(capture.Contains("Physics.Simulate(...) was called with a negative time. This is not supported "
                                 "therefore the simulation was not run."));
    // Either call could have logged the message, so the step length is what shows that neither of
    // them ran.
    EXPECT_EQ(0.0f, m_Manager->GetLastStepLength());
}

TEST_F(PhysicsManagerTest, MaterialBouncinessIsClampedForTheKitAndDrivesTheDefault)
{
    PhysicMaterial* material = AddAsset<PhysicMaterial>();
    // Each pair is the bounciness set and the restitution expected in the kit. Only the kit's
    // value is clamped to 0 to 1; the material goes on reporting the number it was given.
    const float cases[][2] = {{1.5f, 1.0f}, {-0.2f, 0.0f}, {0.4f, 0.4f}};
    for (const auto& c : cases)
    {
        material->SetBounciness(c[0]);
        material->AwakeFromLoad(kDefaultAwakeFromLoad);
        ASSERT_NE(nullptr, material->GetKitMaterial());
        EXPECT_FLOAT_EQ(c[1], material->GetKitMaterial()->getRestitution());
        EXPECT_FLOAT_EQ(c[0], material->GetBounciness());
    }
    // Once it is the default, later changes to the material must reach the default kit material
    // too. The friction of 0.25 differs from the built-in 0.6, so a stale value would show.
    m_Manager->SetDefaultMaterial(material);
    m_Manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    material->SetDynamicFriction(0.25f);
    material->SetFrictionCombine(1);
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    EXPECT_FLOAT_EQ(0.25f, GetDefaultKitMaterial()->getDynamicFriction());
    EXPECT_EQ(physx::PxCombineMode::eMIN, GetDefaultKitMaterial()->getFrictionCombineMode());
}

// The older stored form of a material, which matters for its bounce field name and for a combine
// mode that must be turned down.
struct OldMaterial
{
    float dynamicFriction = 0.3f;
    float staticFriction = 0.4f;
    float bouncyness = 0.7f;
    int32_t frictionCombine = 9; // no such mode
    template <typename T> void Transfer(T& transfer)
    {
        transfer.Transfer(dynamicFriction, "dynamicFriction");
        transfer.Transfer(staticFriction, "staticFriction");
        transfer.Transfer(bouncyness, "bouncyness");
        transfer.Transfer(frictionCombine, "frictionCombine");
    }
};

TEST_F(PhysicsManagerTest, MaterialReadsTheOldBounceNameAndRefusesUnknownModes)
{
    OldMaterial old;
    std::vector<uint8_t> bytes;
    TypeTree tree;
    StoredForm(old, "PhysicMaterial", bytes, tree);
    PhysicMaterial* material = AddAsset<PhysicMaterial>();
    ConsoleCapture capture;
    ASSERT_TRUE(CheckedRead(bytes, tree, *material));
    EXPECT_FLOAT_EQ(0.7f, material->GetBounciness());
    EXPECT_FLOAT_EQ(0.3f, material->GetDynamicFriction());
    // The unknown mode 9 becomes 0 with a logged error, while the read succeeds and the other
    // values are kept.
    EXPECT_EQ(0, material->GetFrictionCombine());
    EXPECT_TRUE(capture.Contains("PhysicMaterial: stored values out of range"));
}
} // namespace

namespace
{
typedef PhysicsTest PhysicsSceneLifecycleTest;

TEST_F(PhysicsSceneLifecycleTest, StoredSceneFlagsTakeEffectWhenAnEmptyWorldIsMadeAgain)
{
    physx::PxScene* before = GetPhysicsScene();
    // The flag starts off, so finding it on later proves that the scene was made again with the
    // stored setting.
    EXPECT_EQ(0u, before->getFlags() & physx::PxSceneFlag::eADAPTIVE_FORCE);
    PhysicMaterial* material = AddAsset<PhysicMaterial>();
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    // A world that still holds actors is kept.
    GameObject& go = Make("Box", {"BoxCollider"});
    m_Manager->RecreateSceneIfEmpty();
    EXPECT_EQ(before, GetPhysicsScene());
    // The actor has to be gone at once, because the world is only made again when it is empty.
    DestroyObjectImmediate(&go);
    std::vector<uint8_t> bytes = SettingsTransfer::Write(*m_Manager);
    // The two counts end at byte 44, so the flags take 44 to 47 and the third is at 46.
    bytes[46] = 1; // m_EnableAdaptiveForce: the third of the four flag bytes after the two counts
    ASSERT_TRUE(SettingsTransfer::Read(bytes, *m_Manager));
    ASSERT_TRUE(m_Manager->GetEnableAdaptiveForce());
    m_Manager->RecreateSceneIfEmpty();
    ASSERT_NE(nullptr, GetPhysicsScene());
    // The flag is checked rather than the pointer, since a new scene may get the address of the
    // old one.
    EXPECT_NE(0u, GetPhysicsScene()->getFlags() & physx::PxSceneFlag::eADAPTIVE_FORCE);
    // The event callback belongs to the scene, so it has to be set again on the new one.
    EXPECT_EQ(m_Manager, GetPhysicsScene()->getSimulationEventCallback(0));
    // The materials have kit materials again, and new shapes find them.
    EXPECT_NE(nullptr, material->GetKitMaterial());
    GameObject& again = Make("Box", {"BoxCollider"});
    EXPECT_NE(nullptr, Get<BoxCollider>(again).GetShape());
}
} // namespace

// The director evaluates its stage 0 in the fixed step before the physics step and its stage 1
// after it: physics registering itself leaves both of those slots to the director.
TEST_F(PhysicsManagerTest, FixedStepLeavesTheDirectorsFixedStageSlotsFree)
{
    const PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    // Physics must have filled its own slot first; otherwise the empty director slots below would
    // prove nothing.
    ASSERT_NE(nullptr, loop.slots[kPlayerLoopPhysicsFixedStepSlot]);
    static_assert(kPlayerLoopDirectorStage0Slot < kPlayerLoopPhysicsFixedStepSlot &&
                      kPlayerLoopPhysicsFixedStepSlot < kPlayerLoopDirectorStage1Slot,
                  "the fixed block calls its slots in rising order");
    EXPECT_EQ(nullptr, loop.slots[kPlayerLoopDirectorStage0Slot]);
    EXPECT_EQ(nullptr, loop.slots[kPlayerLoopDirectorStage1Slot]);
}
