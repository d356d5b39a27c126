// Wind zones (forces on boxes, sums by mode, the list), tree wind (curves, blends, gusts, calm
// and written outputs), the tree-wind manager's frame and the terrain and tree registrations.

#include "Runtime/Renderers/TerrainRegistrations.h"
#include "Runtime/Renderers/TreeWind.h"
#include "Runtime/Renderers/WindZone.h"

#include "Runtime/Core/Allocator/PoolAllocator.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/ShaderPropertySheet.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Messages.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

namespace
{
// A zone on a game object of its own, linked while the test holds it.
struct PlacedZone
{
    // The object is created and destroyed with this struct. The zone is a plain member that points
    // at the object's transform.
    GameObject* object = nullptr;
    Transform* transform = nullptr;
    WindZone zone;

    // Leaves the zone unlinked: tests that go through the zone list call AddToList themselves, the
    // others call ComputeWindForce on the zone directly. The mode is an int so that a test can
    // pass a value outside the named modes.
    PlacedZone(int32_t mode, const Vector3f& position, float radius, float strength)
    {
        object = CreateGameObject("Wind", {"Transform"});
        transform = static_cast<Transform*>(object->GetTransformComponent());
        transform->SetPosition(position);
        zone.mode = mode;
        zone.radius = radius;
        zone.strength = strength;
        zone.transform = transform;
    }
    ~PlacedZone()
    {
        // The zone leaves the list before its object is destroyed, since zone.transform points at
        // a part of that object and a later sum over the list would reach it. Zones that were
        // never linked, or were unlinked by the test, come through here too.
        zone.RemoveFromList();
        DestroyObjectImmediate(object);
    }
};

void ExpectVector(const Vector3f& expected, const Vector3f& actual, const char* what)
{
    // Compared per component with a small tolerance, because rotated and normalised directions
    // carry rounding error.
    EXPECT_NEAR(expected.x, actual.x, 1e-5f) << what;
    EXPECT_NEAR(expected.y, actual.y, 1e-5f) << what;
    EXPECT_NEAR(expected.z, actual.z, 1e-5f) << what;
}

TEST(WindZone, ASphericalZoneActsOnBoxesInsideItsRadiusAtFullStrength)
{
    // With the zone at the origin, the box coordinates below are also the offsets from the zone.
    PlacedZone placed(WindZone::kSpherical, Vector3f(0.0f, 0.0f, 0.0f), 5.0f, 2.0f);
    // Boxes are given as centre and half extents. For "just inside" the near face is at 5.5 - 0.6
    // = 4.9, and 4.9^2 = 24.01 is under 25, so the zone acts; the box is 4 high, so the aim point
    // is 1 above its centre. For "enclosing the zone" the aim point is at y = -3 + 2 = -1,
    // straight down. In the last case it is at -0.5 + 0.5 = 0, the zone's own position, which
    // leaves no direction to blow in, so no force is expected.
    const struct
    {
        const char* what;
        AABB box;
        bool acts;
        Vector3f direction;
    } cases[] = {
        // The box's near face lies exactly on the radius: d^2 = r^2.
        {"at the radius", AABB(Vector3f(6.0f, 0.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)), false, Vector3f()},
        {"beyond the radius", AABB(Vector3f(0.0f, 9.0f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)), false, Vector3f()},
        // Towards a quarter of the box's height above its centre.
        {"just inside", AABB(Vector3f(5.5f, 0.0f, 0.0f), Vector3f(0.6f, 2.0f, 0.6f)), true,
         Normalize(Vector3f(5.5f, 1.0f, 0.0f))},
        {"enclosing the zone", AABB(Vector3f(0.0f, -3.0f, 0.0f), Vector3f(4.0f, 4.0f, 4.0f)), true,
         Vector3f(0.0f, -1.0f, 0.0f)},
        {"blowing towards the zone's own position", AABB(Vector3f(0.0f, -0.5f, 0.0f), Vector3f(1.0f, 1.0f, 1.0f)),
         false, Vector3f()},
    };
    for (const auto& c : cases)
    {
        // Filled with 9s so that a call that returns true without writing the force cannot match
        // the expected values.
        Vector4f force(9.0f, 9.0f, 9.0f, 9.0f);
        EXPECT_EQ(c.acts, placed.zone.ComputeWindForce(c.box, force)) << c.what;
        if (!c.acts)
            continue;
        ExpectVector(c.direction, Vector3f(force.x, force.y, force.z), c.what);
        // The strength travels in w, apart from the unit direction in xyz. It is 2 for the box 4.9
        // away as well as for the one around the zone, so distance brings no falloff.
        EXPECT_FLOAT_EQ(2.0f, force.w) << c.what;
    }
}

TEST(WindZone, ADirectionalZoneBlowsAlongItsForwardAxisEverywhere)
{
    // The zone sits 100 away from the zero box and has a radius of 1, so the force can only be
    // there if position and radius play no part in this mode.
    PlacedZone placed(WindZone::kDirectional, Vector3f(100.0f, 0.0f, 0.0f), 1.0f, 0.5f);
    // A quarter turn about y carries the forward axis from +z to +x.
    placed.transform->SetRotation(AxisAngleToQuaternion(Vector3f(0.0f, 1.0f, 0.0f), 3.14159265f * 0.5f));
    Vector4f force;
    ASSERT_TRUE(placed.zone.ComputeWindForce(AABB::zero, force));
    ExpectVector(Vector3f(1.0f, 0.0f, 0.0f), Vector3f(force.x, force.y, force.z), "rotated a quarter about y");
    EXPECT_FLOAT_EQ(0.5f, force.w);
}

TEST(WindZone, TheManagerSumsTheActingZonesOfOneModeOverTheList)
{
    ASSERT_NE(nullptr, GetWindZoneList());
    // The half height is 0, so the aim point coincides with the box's centre and the spherical
    // forces below run purely along z.
    const AABB box(Vector3f(0.0f, 0.0f, 10.0f), Vector3f(1.0f, 0.0f, 1.0f));
    // The two empty sums hold only if the tests that ran before have unlinked their zones.
    ExpectVector(Vector3f(0.0f, 0.0f, 0.0f), WindManager::ComputeWindForce(box, 0), "empty list, directional");
    ExpectVector(Vector3f(0.0f, 0.0f, 0.0f), WindManager::ComputeWindForce(box, 1), "empty list, spherical");

    PlacedZone north(WindZone::kDirectional, Vector3f(0.0f, 0.0f, 0.0f), 1.0f, 2.0f);
    PlacedZone alsoNorth(WindZone::kDirectional, Vector3f(50.0f, 0.0f, 0.0f), 1.0f, 0.5f);
    PlacedZone near(WindZone::kSpherical, Vector3f(0.0f, 0.0f, 7.0f), 5.0f, 3.0f);
    PlacedZone far(WindZone::kSpherical, Vector3f(0.0f, 0.0f, -20.0f), 5.0f, 100.0f);
    // Mode 7 is neither of the named modes. The zone is within reach of the box, 2 from its far
    // face, so the sum for mode 1 shows that it is counted there.
    PlacedZone otherMode(7, Vector3f(0.0f, 0.0f, 13.0f), 5.0f, 1.0f);
    for (PlacedZone* placed : {&north, &alsoNorth, &near, &far, &otherMode})
        placed->zone.AddToList();
    // Linking twice changes nothing.
    near.zone.AddToList();

    // Unrotated directional zones blow along +z wherever they stand: 2 + 0.5 = 2.5.
    ExpectVector(Vector3f(0.0f, 0.0f, 2.5f), WindManager::ComputeWindForce(box, 0), "directional");
    // near blows +z at 3, the mode-7 zone behind the box -z at 1; far does not reach.
    ExpectVector(Vector3f(0.0f, 0.0f, 2.0f), WindManager::ComputeWindForce(box, 1), "spherical");

    // Taking out the near zone's 3 leaves the -1 of the mode-7 zone, which also shows that the
    // rest of the list survives an unlink.
    near.zone.RemoveFromList();
    EXPECT_FALSE(near.zone.IsInList());
    ExpectVector(Vector3f(0.0f, 0.0f, -1.0f), WindManager::ComputeWindForce(box, 1), "without the near zone");
    {
        // Linked only inside this block: 2.5 + 4 = 6.5 here, and back to 2.5 once the destructor
        // has run at the closing brace.
        PlacedZone brief(WindZone::kDirectional, Vector3f(0.0f, 0.0f, 0.0f), 1.0f, 4.0f);
        brief.zone.AddToList();
        ExpectVector(Vector3f(0.0f, 0.0f, 6.5f), WindManager::ComputeWindForce(box, 0), "with a brief zone");
    }
    // A zone unlinks itself when it goes.
    ExpectVector(Vector3f(0.0f, 0.0f, 2.5f), WindManager::ComputeWindForce(box, 0), "after the brief zone");
}

TreeWind GustlessWind()
{
    // The common starting point of the tests below. Without gusts the strength comes from the
    // blends alone; the response times 4 and 2 differ so that a mix-up of strength and direction
    // shows in the expected numbers; and with each frequency curve flat at 1 an oscillator's time
    // grows as fast as the clock, whatever the strength.
    TreeWind wind;
    wind.SetGustingEnabled(false);
    wind.parameters.strengthResponse = 4.0f;
    wind.parameters.directionResponse = 2.0f;
    for (TreeWindCurve& curve : wind.parameters.frequencies)
        curve.Fill(1.0f);
    return wind;
}

TEST(TreeWind, CurvesBlendTheirTwoNearestSamples)
{
    TreeWindCurve curve;
    // Squares are unevenly spaced, so a blend between the wrong pair of samples gives a wrong
    // value.
    for (int i = 0; i < 10; ++i)
        curve.samples[i] = float(i * i);
    // Strengths from 0 to 1 spread over the nine steps between the ten samples. 1.5 / 9 falls
    // halfway between samples 1 and 2, giving (1 + 4) / 2 = 2.5. Outside the range the end samples
    // hold: strength 2 gives 81 and -0.5 gives 0.
    const struct
    {
        float strength;
        float expected;
    } cases[] = {{0.0f, 0.0f}, {1.0f / 9.0f, 1.0f}, {1.5f / 9.0f, 2.5f}, {1.0f, 81.0f}, {2.0f, 81.0f}, {-0.5f, 0.0f}};
    for (const auto& c : cases)
        EXPECT_NEAR(c.expected, curve.Sample(c.strength), 1e-4f) << c.strength;
}

TEST(TreeWind, TheFirstAdvanceMovesNothing)
{
    TreeWind wind = GustlessWind();
    wind.SetGustingEnabled(true);
    // Any advance with time passing would start a gust at this frequency.
    wind.parameters.gustFrequency = 1e6f;
    wind.parameters.gustStrengthMin = wind.parameters.gustStrengthMax = 1.0f;
    // The first call only sets the clock. If 50 were taken as time elapsed since 0, the
    // oscillators would jump by 50 and a gust would start.
    wind.Advance(true, 50.0);
    EXPECT_EQ(0.0f, wind.GetGust());
    EXPECT_EQ(0.0, wind.GetGustTarget());
    for (int k = 0; k < TreeWindParameters::kOscillatorCount; ++k)
        EXPECT_EQ(0.0f, wind.GetOscillatorTime(k)) << k;
    // Now 0.5 has passed at frequency 1, so the oscillator stands at 0.5. The strength is still 0,
    // which leaves the gust target the whole range up to 1.
    wind.Advance(true, 50.5);
    EXPECT_NEAR(0.5f, wind.GetOscillatorTime(TreeWindParameters::kGlobal), 1e-6f);
    EXPECT_GT(wind.GetGustTarget(), 0.0);
}

TEST(TreeWind, BlendsTakeTheirResponseTimeScaledByHowFarTheyGo)
{
    // The expected times fit response x (0.5 + 0.5 x f), where f is the share of the longest
    // possible change. A reversal has f = 1 and takes the full 2. A quarter turn has f = 0.5 and
    // takes 2 x 0.75 = 1.5; going from strength 0 to 0.5 likewise takes 4 x 0.75 = 3. No change at
    // all has f = 0 and still takes half, 1 and 2.
    const struct
    {
        const char* what;
        Vector3f first;
        float firstStrength;
        bool twice;
        Vector3f second;
        float secondStrength;
        double directionTime;
        double strengthTime;
    } cases[] = {
        {"reversal, full strength", Vector3f(-1, 0, 0), 1.0f, false, Vector3f(), 0.0f, 2.0, 4.0},
        {"a quarter turn, half strength", Vector3f(0, 1, 0), 0.5f, false, Vector3f(), 0.0f, 1.5, 3.0},
        // Retargeted back to where it points and blows: half the response times.
        {"back to the current direction and strength", Vector3f(0, 1, 0), 0.5f, true, Vector3f(1, 0, 0), 0.0f, 1.0,
         2.0},
    };
    for (const auto& c : cases)
    {
        TreeWind wind = GustlessWind();
        // Sets the clock to 10, the time from which the ends of the changes are counted.
        wind.Advance(true, 10.0);
        wind.SetWind(c.first, c.firstStrength);
        // No advance comes between the two calls, so the first blend has made no progress: the
        // wind still points along +x at strength 0, which is just what the second call asks for.
        if (c.twice)
            wind.SetWind(c.second, c.secondStrength);
        EXPECT_NEAR(10.0 + c.directionTime, wind.GetDirectionChangeEnd(), 1e-6) << c.what;
        EXPECT_NEAR(10.0 + c.strengthTime, wind.GetStrengthChangeEnd(), 1e-6) << c.what;
    }

    // Halfway through the strength blend the smoothstep is at a half; at the end the targets hold.
    TreeWind wind = GustlessWind();
    // Going from strength 0 to 1 takes the full response of 4, so time 2 is halfway. The quarter
    // turn from +x to +z takes 1.5 and is over before the checks at time 4.
    wind.Advance(true, 0.0);
    wind.SetWind(Vector3f(0, 0, 1), 1.0f);
    wind.Advance(true, 2.0);
    EXPECT_NEAR(0.5f, wind.GetStrength(), 1e-6f);
    wind.Advance(true, 4.0);
    EXPECT_FLOAT_EQ(1.0f, wind.GetStrength());
    ExpectVector(Vector3f(0, 0, 1), wind.GetDirection(), "at the end of the blend");
    // With gusts off, the fourth component of the wind vector is the blended strength alone.
    EXPECT_FLOAT_EQ(1.0f, wind.GetOutput(TreeWind::kWindVector)[3]);
}

TEST(TreeWind, GustsStayWithinWhatTheStrengthLeaves)
{
    TreeWind wind = GustlessWind();
    wind.parameters.strengthResponse = 1.0f;
    wind.parameters.gustFrequency = 40.0f;
    // The range of 0.5 to 1 lies wholly above the 0.3 that a strength of 0.7 leaves, so gusts
    // taken from it unchanged would break the bound checked below.
    wind.parameters.gustStrengthMin = 0.5f;
    wind.parameters.gustStrengthMax = 1.0f;
    wind.parameters.gustDurationMin = 0.2f;
    wind.parameters.gustDurationMax = 0.6f;
    wind.parameters.gustRiseScalar = 1.0f;
    wind.parameters.gustFallScalar = 1.0f;
    wind.Advance(true, 0.0);
    // With a response of 1 this change takes 0.5 + 0.35 = 0.85, so the advance to 1.0 lands past
    // its end.
    wind.SetWind(Vector3f(1, 0, 0), 0.7f);
    // The strength settles before the gusts begin.
    wind.Advance(true, 1.0);
    ASSERT_FLOAT_EQ(0.7f, wind.GetStrength());
    wind.SetGustingEnabled(true);
    float highest = 0.0f;
    // 2999 steps of a thirtieth cover about 100 units of time, enough for many gusts of 0.2 to 0.6
    // to rise and fall. The loop starts at 1 so that time moves forward from the advance to 1.0.
    for (int frame = 1; frame < 3000; ++frame)
    {
        wind.Advance(true, 1.0 + frame / 30.0);
        EXPECT_LE(wind.GetGustTarget(), 0.3 + 1e-6) << frame;
        EXPECT_GE(wind.GetGust(), 0.0f) << frame;
        EXPECT_LE(wind.GetGust(), 1.0f) << frame;
        EXPECT_LE(wind.GetOutput(TreeWind::kWindVector)[3], 1.0f) << frame;
        highest = std::max(highest, wind.GetGust());
    }
    // The bounds above would also hold for a gust that stayed at 0, so this makes sure that gusts
    // did blow.
    EXPECT_GT(highest, 0.05f);
}

TEST(TreeWind, ACalmAdvanceWritesTheCalmOutputsAndLeavesTheBlends)
{
    TreeWind wind = GustlessWind();
    // Set so that a calm output taken from the parameters would differ from the table below:
    // neither the 4 nor the 3 may show up in kWindGlobal or kWindBranchTwitch.
    wind.parameters.globalHeight = 4.0f;
    wind.parameters.branchTwitch1 = 3.0f;
    wind.Advance(true, 0.0);
    wind.SetWind(Vector3f(0, 1, 0), 1.0f);
    wind.Advance(true, 1.0);
    // Caught a quarter of the way through a blend that ends at 4, so a blend that went on during
    // the calm advance would show as a changed strength.
    const float strength = wind.GetStrength();
    const double end = wind.GetStrengthChangeEnd();
    // Passing false still moves the clock to 2, so the next advance measures its step from there
    // and the calm time does not come back as one large step.
    wind.Advance(false, 2.0);
    EXPECT_EQ(strength, wind.GetStrength());
    EXPECT_EQ(end, wind.GetStrengthChangeEnd());
    EXPECT_EQ(2.0, wind.GetLastTime());
    // The calm wind vector is +x, the direction a new wind starts with, even though this wind is
    // on its way to +y.
    const struct
    {
        TreeWind::Output output;
        float expected[4];
    } cases[] = {
        {TreeWind::kWindVector, {1, 0, 0, 0}},       {TreeWind::kWindGlobal, {0, 0, 1, 1}},
        {TreeWind::kWindBranchTwitch, {0, 0, 0, 0}}, {TreeWind::kWindLeaf1Ripple, {0, 0, 1, 0}},
        {TreeWind::kWindLeaf2Ripple, {0, 0, 1, 0}},  {TreeWind::kWindFrondRipple, {0, 0, 0, 1}},
        {TreeWind::kWindBranchAnchor, {0, 0, 0, 0}},
    };
    for (const auto& c : cases)
        for (int i = 0; i < 4; ++i)
            EXPECT_EQ(c.expected[i], wind.GetOutput(c.output)[i]) << TreeWind::kOutputNames[c.output] << " " << i;
}

TEST(TreeWind, TheOutputsCarryTheSampledCurvesAndTheParameters)
{
    TreeWind wind = GustlessWind();
    TreeWindParameters& p = wind.parameters;
    // Response times of 0 let the wind reach its target by the next advance, so the checks can
    // count on a settled strength of 0.5.
    p.strengthResponse = 0.0f;
    p.directionResponse = 0.0f;
    p.globalHeight = 0.0f;
    p.globalHeightExponent = 1.5f;
    // A filled curve gives the same value at any strength, so the expected outputs don't depend on
    // where 0.5 falls between the samples.
    p.branchAdherence2.Fill(2.0f);
    p.branchAdherence3.Fill(3.0f);
    p.treeScale = 4.0f;
    p.scaleAdherence3 = 1;
    p.leaves[0].twitchSharpness = 0.5f;
    p.frequencies[TreeWindParameters::kLeaf1Twitch].Fill(2.0f);
    p.frequencies[TreeWindParameters::kLeaf2Twitch].Fill(0.0f);
    p.leaves[1].twitchSharpness = 9.0f;
    p.branchAnchorBase = Vector3f(0.0f, 3.0f, 0.0f);
    p.anchorDistanceScale = 1.0f;
    p.treeScale = 4.0f;
    p.frondRippleExtra2 = 0.25f;
    wind.Advance(true, 0.0);
    wind.SetWind(Vector3f(1, 0, 0), 0.5f);
    wind.Advance(true, 1.0);

    // The third component is expected to be 1 although globalHeight is 0, and the fourth carries
    // the exponent unchanged. The first is the global oscillator's time: 1 elapsed at frequency 1.
    EXPECT_FLOAT_EQ(1.0f, wind.GetOutput(TreeWind::kWindGlobal)[2]);
    EXPECT_FLOAT_EQ(1.5f, wind.GetOutput(TreeWind::kWindGlobal)[3]);
    EXPECT_FLOAT_EQ(1.0f, wind.GetOutput(TreeWind::kWindGlobal)[0]);
    EXPECT_FLOAT_EQ(2.0f, wind.GetOutput(TreeWind::kWindBranchAdherences)[1]);
    // scaleAdherence3 is set, so the sampled 3 is multiplied by the treeScale of 4; the second
    // adherence above stays at its sampled 2.
    EXPECT_FLOAT_EQ(12.0f, wind.GetOutput(TreeWind::kWindBranchAdherences)[2]);
    // Frequency 2 plus sharpness 0.5 gives 2.5. In the second leaf group the frequency is 0, and
    // the output is 0 in spite of a sharpness of 9.
    EXPECT_FLOAT_EQ(2.5f, wind.GetOutput(TreeWind::kWindLeaf1Twitch)[1]);
    EXPECT_FLOAT_EQ(0.0f, wind.GetOutput(TreeWind::kWindLeaf2Twitch)[1]);
    EXPECT_FLOAT_EQ(0.25f, wind.GetOutput(TreeWind::kWindFrondRipple)[3]);
    // The anchor: (0, 3, 0) + (1, 0, 0) x 4 has length 5.
    const float* anchor = wind.GetOutput(TreeWind::kWindBranchAnchor);
    // (4, 3, 0) / 5 = (0.8, 0.6, 0); the length itself goes into the fourth component.
    EXPECT_FLOAT_EQ(0.8f, anchor[0]);
    EXPECT_FLOAT_EQ(0.6f, anchor[1]);
    EXPECT_FLOAT_EQ(5.0f, anchor[3]);
    EXPECT_FLOAT_EQ(0.5f, wind.GetOutput(TreeWind::kWindVector)[3]);
}

TEST(TreeWind, TheManagerFeedsUsedWindsFromTheZonesAndMovesOnlyTheClockOfTheOthers)
{
    TreeWindManager* manager = GetTreeWindManager();
    ASSERT_NE(nullptr, manager);
    EXPECT_NE(nullptr, GetPlayerLoopCallbacks().slots[kPlayerLoopTreeWindSlot]);
    PoolAllocator* pool = GetTreeLocalWindPool();
    ASSERT_NE(nullptr, pool);
    // A TreeLocalWind is built in one of these blocks below, so a block has to be large enough for
    // it.
    EXPECT_EQ(1904u, pool->GetBlockSize());

    // The updates run on a manager of the test's own, whose lists hold just what is added here.
    // The zones still go through the shared zone list.
    TreeWindManager local;
    PlacedZone north(WindZone::kDirectional, Vector3f(0, 0, 0), 1.0f, 0.5f);
    north.zone.AddToList();
    // With empty lists the update only refreshes the directional wind, one update late.
    local.Update(1.0f);
    ExpectVector(Vector3f(0, 0, 0.5f), local.GetDirectionalWind(), "directional wind");

    TreeWind drawn = GustlessWind();
    TreeWind idle = GustlessWind();
    // The second member is usedThisFrame: 1 has the wind fed by the next update, 0 has only its
    // clock moved.
    local.GetWinds().push_back(TreeWindManager::Entry{&drawn, 1});
    local.GetWinds().push_back(TreeWindManager::Entry{&idle, 0});
    // Storage and construction are separate here, so the end of the test has to run the destructor
    // first and then give the block back to the pool.
    void* block = pool->AllocateBlock();
    TreeLocalWind* tree = new (block) TreeLocalWind();
    tree->wind = GustlessWind();
    // The box is 2 high, so the aim point is at y = 0.5, the height of the spherical zone placed
    // below, which therefore blows exactly along +x. The near face is at x = 9, 2 from that zone
    // and inside its radius of 5.
    tree->bounds = AABB(Vector3f(10, 0, 0), Vector3f(1, 1, 1));
    tree->usedThisFrame = 1;
    local.GetLocalWinds().push_back(tree);
    PlacedZone gust(WindZone::kSpherical, Vector3f(7, 0.5f, 0), 5.0f, 1.0f);
    gust.zone.AddToList();

    local.Update(2.0f);
    EXPECT_EQ(2.0, drawn.GetLastTime());
    EXPECT_EQ(2.0, idle.GetLastTime());
    ExpectVector(Vector3f(0, 0, 1), drawn.GetTargetDirection(), "fed the directional wind");
    EXPECT_FLOAT_EQ(0.5f, drawn.GetTargetStrength());
    EXPECT_FLOAT_EQ(0.0f, idle.GetTargetStrength());
    // The update clears the mark, so a wind has to be marked again before each update that is to
    // feed it.
    EXPECT_EQ(0, local.GetWinds()[0].usedThisFrame);
    // The local wind also feels the spherical zone: (0, 0, 0.5) + (1, 0, 0).
    ExpectVector(Normalize(Vector3f(1.0f, 0.0f, 0.5f)), tree->wind.GetTargetDirection(), "local wind");
    // The length of the summed force, about 1.118, becomes the target strength without being held
    // to 1.
    EXPECT_NEAR(Magnitude(Vector3f(1.0f, 0.0f, 0.5f)), tree->wind.GetTargetStrength(), 1e-5f);
    EXPECT_EQ(0, tree->usedThisFrame);

    // Not drawn this time: only the clock moves.
    const float oscillator = drawn.GetOscillatorTime(TreeWindParameters::kGlobal);
    // Raised so that a wind that was still being fed would get a target other than 0.5.
    north.zone.strength = 2.0f;
    local.Update(3.0f);
    EXPECT_EQ(3.0, drawn.GetLastTime());
    EXPECT_EQ(oscillator, drawn.GetOscillatorTime(TreeWindParameters::kGlobal));
    EXPECT_FLOAT_EQ(0.5f, drawn.GetTargetStrength());

    tree->~TreeLocalWind();
    pool->Deallocate(block);
}

TEST(TreeWind, TheTemplateSheetsHoldTheWindPropertiesAtZero)
{
    EXPECT_NE(0u, GetWindPropertySheetLayoutHash(true));
    EXPECT_NE(0u, GetWindPropertySheetLayoutHash(false));
    EXPECT_NE(GetWindPropertySheetLayoutHash(true), GetWindPropertySheetLayoutHash(false));
    ShaderPropertySheet* sheet = VIREL_NEW(ShaderPropertySheet, kMemShader)(kMemShader);
    const float one[4] = {1, 1, 1, 1};
    // An unrelated property goes in first: if the builder kept it, the layout hash would no longer
    // match the template's.
    sheet->SetVector(FastPropertyName::FromName("_SomethingElse"), one, 0);
    // One sheet goes through both layouts, so the second pass starts from the contents of the
    // first and has to replace them.
    for (bool fast : {true, false})
    {
        BuildWindPropertySheet(*sheet, fast);
        EXPECT_EQ(fast ? 4 : 16, sheet->GetPropertyCount());
        // The hash is worked out again after the rebuild and before the layout hash is read.
        sheet->ComputeHash();
        EXPECT_EQ(GetWindPropertySheetLayoutHash(fast), sheet->GetLayoutHash());
        for (int i = 0; i < TreeWind::kOutputCount; ++i)
        {
            const int index =
                sheet->FindPropertyIndex(FastPropertyName::FromName(TreeWind::kOutputNames[i]), kShaderPropVector);
            const bool inFast =
                i == TreeWind::kWindVector || i == TreeWind::kWindGlobal || i == TreeWind::kWindBranchAdherences;
            // A negative index means the name was not found. The full sheet must hold each output,
            // the fast one just the three that inFast accepts.
            EXPECT_EQ(!fast || inFast, index >= 0) << TreeWind::kOutputNames[i];
            if (index < 0)
                continue;
            float value[4];
            sheet->GetVector(index, value);
            EXPECT_EQ(0.0f, value[0] + value[1] + value[2] + value[3]);
        }
    }
    sheet->Release();
}

TEST(TerrainRegistrations, ThePropertyNamesAndMessagesAreRegisteredAtStartUp)
{
    size_t count = 0;
    const char* const* names = GetTerrainPropertyNames(count);
    // The checks below pick names by position, so a change to the table has to be carried over to
    // this count and to the positions 0, 2, count - 2 and 9 to 23.
    ASSERT_EQ(65u, count);
    for (size_t i = 0; i < count; ++i)
    {
        // -1 marks a name without an id. The assertion ends the test there, before the id is used
        // to look the name up.
        const int32_t id = GetTerrainPropertyNameID(i);
        ASSERT_NE(-1, id) << names[i];
        EXPECT_STREQ(names[i], FastPropertyName::GetName(id));
    }
    // "_MainTex" comes four times and has one id.
    EXPECT_EQ(GetTerrainPropertyNameID(0), GetTerrainPropertyNameID(2));
    EXPECT_EQ(GetTerrainPropertyNameID(0), GetTerrainPropertyNameID(count - 2));
    // The tree wind's names, first seen here, were numbered in registration order.
    for (size_t i = 10; i < 24; ++i)
        EXPECT_LT(GetTerrainPropertyNameID(i - 1), GetTerrainPropertyNameID(i)) << names[i];

    // A null second means that the parameter type name is not checked. The names of the two tile
    // messages are expected with their leading k.
    const struct
    {
        MessageDescriptor* message;
        const char* name;
        int32_t options;
        const char* second;
    } messages[] = {
        {&kOnTerrainChanged, "OnTerrainChanged", 1, "TerrainChangedFlags"},
        {&kOnTilemapChanged, "OnTilemapChanged", 0, nullptr},
        {&kOnTilemapTilePreChange, "kOnTilemapTilePreChange", 0, nullptr},
        {&kOnTilemapTileChanged, "kOnTilemapTileChanged", 0, nullptr},
    };
    for (const auto& m : messages)
    {
        EXPECT_STREQ(m.name, m.message->GetName());
        EXPECT_EQ(m.options, m.message->GetOptions());
        EXPECT_GE(m.message->GetIndex(), 0) << m.name;
        // Looking a descriptor up by its own index must give back the same object, not just one of
        // the same name.
        EXPECT_EQ(m.message, GetMessageDescriptorByIndex(m.message->GetIndex())) << m.name;
        if (m.second != nullptr)
        {
            EXPECT_STREQ(m.second, m.message->GetScriptParameterTypeName());
        }
    }
    EXPECT_EQ(kOnTilemapTilePreChange.GetParameterTypeID(), kOnTilemapTileChanged.GetParameterTypeID());
    EXPECT_NE(kOnTilemapChanged.GetParameterTypeID(), kOnTilemapTileChanged.GetParameterTypeID());

    TerrainVertexSlot* slots = GetTerrainVertexSlots();
    ASSERT_NE(nullptr, slots);
    for (int i = 0; i < 16; ++i)
        EXPECT_EQ(nullptr, slots[i].buffer);
}
} // namespace
