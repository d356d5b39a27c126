/*
 * Checks a particle store that keeps one array per attribute, and that these arrays stay in step
 * while particles are added, killed, copied, padded and exported. AppendParticles gives particles
 * ids and values derived from them; afterwards the tests read the ids back, often sorted, because
 * killing and closing the emission gap may reorder slots. Emission takes three steps in order:
 * AddParticles provides the slots, the caller writes the new particles, and CloseEmissionGap packs
 * them. Optional attributes have to be switched on before use, and trails are rings of points, one
 * ring per particle, described by an oldest slot, a newest slot and a count.
 */
#include "Runtime/Particles/ParticleStorage.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

namespace
{
// Particle i carries id i in randomSeed and values derived from it elsewhere, so tests can tell
// which particle ended in which slot.
void AppendParticles(ParticleStorage& storage, size_t n, uint32_t firstId = 0)
{
    const size_t from = storage.GetParticleCount();
    storage.Resize(from + n);
    for (size_t k = 0; k < n; ++k)
    {
        // Slot and id agree when the storage starts empty and firstId is 0, which the tests that
        // compare ids with slots rely on.
        const size_t i = from + k;
        const float v = static_cast<float>(firstId + k);
        storage.position.x[i] = v;
        // The offsets 0.25 and 0.5 tell the components apart, so a copy from the wrong axis shows
        // up as well; particle 2 has z = 2.5.
        storage.position.y[i] = v + 0.25f;
        storage.position.z[i] = v + 0.5f;
        storage.velocity.x[i] = storage.velocity.y[i] = storage.velocity.z[i] = -v;
        storage.animatedVelocity.x[i] = storage.animatedVelocity.y[i] = storage.animatedVelocity.z[i] = 2 * v;
        storage.rotation.z[i] = v * 3;
        storage.startSize.x[i] = v + 1;
        storage.color[i] = 0xFF000000u | (firstId + static_cast<uint32_t>(k));
        storage.randomSeed[i] = firstId + static_cast<uint32_t>(k);
        // Age is a percentage of the lifetime and the inverse 0.5 means a lifetime of 2, so
        // appended particles are alive until a test ages them.
        storage.agePercent[i] = 10.0f;
        storage.invStartLifetime[i] = 0.5f;
    }
}

std::vector<uint32_t> Ids(const ParticleStorage& storage)
{
    return std::vector<uint32_t>(storage.randomSeed.begin(), storage.randomSeed.end());
}

// Every array in use holds the particle count.
void ExpectArraysAtCount(const ParticleStorage& s)
{
    // This also holds between AddParticles and CloseEmissionGap, when the count takes in the gap
    // and the rounding up to four.
    const size_t n = s.GetParticleCount();
    const ParticleFloatTriple* always[] = {&s.position, &s.velocity, &s.animatedVelocity};
    for (const ParticleFloatTriple* t : always)
    {
        EXPECT_EQ(n, t->y.size());
        EXPECT_EQ(n, t->z.size());
    }
    // One component stands for its whole triple or custom data set. The flag matters because an
    // array that is off may keep an old size: accumulator 1 still has its entries after the
    // accumulator count drops from 2 to 1.
    const struct
    {
        const char* name;
        bool inUse;
        size_t size;
    } optional[] = {
        {"rotation z", true, s.rotation.z.size()},
        {"start size x", true, s.startSize.x.size()},
        {"color", true, s.color.size()},
        {"random seed", true, s.randomSeed.size()},
        {"age", true, s.agePercent.size()},
        {"inverse lifetime", true, s.invStartLifetime.size()},
        {"axis of rotation", s.usesAxisOfRotation, s.axisOfRotation.z.size()},
        {"rotation x", s.uses3DRotation, s.rotation.x.size()},
        {"rotational speed z", s.usesRotationalSpeed, s.rotationalSpeed.z.size()},
        {"rotational speed y", s.usesRotationalSpeed && s.uses3DRotation, s.rotationalSpeed.y.size()},
        {"start size z", s.uses3DSize, s.startSize.z.size()},
        {"size x", s.usesSize, s.size.x.size()},
        {"size y", s.usesSize && s.uses3DSize, s.size.y.size()},
        {"inherited velocity", s.usesInheritedVelocity, s.inheritedVelocity.x.size()},
        {"noise sum", s.usesNoiseSum, s.noiseSum.y.size()},
        {"noise impulse", s.usesNoiseImpulse, s.noiseImpulse.z.size()},
        {"accumulator 0", s.emitAccumulatorCount > 0, s.emitAccumulator[0].size()},
        {"accumulator 1", s.emitAccumulatorCount > 1, s.emitAccumulator[1].size()},
        {"custom data 0", s.usesCustomData[0], s.customData[0][3].size()},
        {"custom data 1", s.usesCustomData[1], s.customData[1][0].size()},
        {"trail point counts", s.usesTrailData, s.trailData.pointCount.size()},
        {"trail newest points", s.usesTrailData, s.trailData.newestPoint.size()},
        {"trail oldest points", s.usesTrailData, s.trailData.oldestPoint.size()},
    };
    for (const auto& a : optional)
    {
        if (a.inUse)
        {
            EXPECT_EQ(n, a.size) << a.name;
        }
    }
    // The bit sets may hold more bits than there are particles, so this is a lower bound and not
    // an equality.
    EXPECT_TRUE(!s.usesLightBits || s.lightBits.size() >= n);
    EXPECT_TRUE(!s.usesTriggerBits || s.triggerBits.size() >= n);
}

TEST(ParticleStorage, AddingGrantsUpToTheMaximumAndClosesTheEmissionGap)
{
    // Writing starts at the old count rounded up to four. The new particles belong at the old
    // count, or at the maximum if that is lower. The size during emission is the write index plus
    // the grant, again rounded up to four. For 33 particles and 40 requested that gives 36, 33 and
    // 76, and 73 once the gap is closed.
    const struct
    {
        size_t count, maxParticles, requested;
        size_t granted, writeIndex, firstNewIndex, emissionSize, finalCount;
    } cases[] = {
        {5, 1000, 2, 2, 8, 5, 12, 7},       // written at 8 and 9, moved to 5 and 6
        {0, 1000, 3, 3, 0, 0, 4, 3},        // no gap
        {8, 1000, 5, 5, 8, 8, 16, 13},      // count already a multiple of four
        {1, 1000, 6, 6, 4, 1, 12, 7},       // new particles at 4..6 already lie in the target range
        {3, 4, 5, 1, 4, 3, 8, 4},           // cut to the maximum
        {10, 10, 3, 0, 12, 10, 12, 10},     // full: nothing granted, count unchanged
        {10, 5, 3, 0, 12, 5, 12, 5},        // maximum lowered below the count: trimmed to it
        {33, 1000, 40, 40, 36, 33, 76, 73}, // across a capacity block
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "count " << c.count << " max " << c.maxParticles << " requested "
                                        << c.requested);
        ParticleStorage storage;
        AppendParticles(storage, c.count);
        // requested goes in as the wish and comes back as the grant, and the loops below run over
        // the grant: with 3 particles and a maximum of 4, a wish for 5 becomes 1.
        size_t requested = c.requested, writeIndex = 0, firstNewIndex = 0;
        storage.AddParticles(c.maxParticles, requested, writeIndex, firstNewIndex);
        EXPECT_EQ(c.granted, requested);
        EXPECT_EQ(c.writeIndex, writeIndex);
        EXPECT_EQ(c.firstNewIndex, firstNewIndex);
        EXPECT_EQ(c.emissionSize, storage.GetParticleCount());
        EXPECT_EQ(0u, storage.GetCapacity() % 32);
        EXPECT_GE(storage.GetCapacity(), c.emissionSize);
        ExpectArraysAtCount(storage);

        // The emitter's writes: new particle k gets id 1000 + k.
        for (size_t k = 0; k < requested; ++k)
        {
            storage.randomSeed[writeIndex + k] = 1000u + static_cast<uint32_t>(k);
            storage.position.x[writeIndex + k] = 1000.0f + static_cast<float>(k);
        }
        // The writes have to come first, since this call takes the new particles from writeIndex
        // onwards. For count 1 and six new particles, the ones in slots 7 to 9 go to slots 1 to 3
        // and the ones in 4 to 6 can stay.
        storage.CloseEmissionGap(writeIndex, firstNewIndex, requested);
        ASSERT_EQ(c.finalCount, storage.GetParticleCount());
        ExpectArraysAtCount(storage);

        // Old ids come first and the new ones start at 1000, so this list is already ascending and
        // can be compared with the sorted ids.
        std::vector<uint32_t> expected;
        for (size_t i = 0; i < std::min(c.count, c.finalCount); ++i)
            expected.push_back(static_cast<uint32_t>(i));
        for (size_t k = 0; k < requested; ++k)
            expected.push_back(1000u + static_cast<uint32_t>(k));
        std::vector<uint32_t> ids = Ids(storage);
        // The old particles keep their slots; the new ones follow in some order.
        for (size_t i = 0; i < std::min(c.count, c.finalCount); ++i)
            EXPECT_EQ(i, ids[i]);
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(expected, ids);
        // Seed and position.x carry the same number for old and new particles, so a difference
        // means that the two arrays were not moved alike.
        for (size_t i = 0; i < ids.size(); ++i)
            EXPECT_EQ(static_cast<float>(storage.randomSeed[i]), storage.position.x[i]) << "slot " << i;
    }
}

TEST(ParticleStorage, KillingRemovesDeadParticlesGroupByGroup)
{
    // start is the slot where the scan begins. In the last case slot 0 is dead but counts as a
    // survivor, because the scan begins at 4.
    const struct
    {
        const char* name;
        std::vector<bool> dead;
        size_t start;
    } cases[] = {
        {"three dead in a group, the last alive", {true, true, true, false}, 0},
        {"dead last particle moves nothing", {false, false, false, false, true}, 0},
        {"live particles moved in are dead too", {true, false, false, false, false, true, true, true}, 0},
        {"every particle dead", {true, true, true, true, true, true}, 0},
        {"none dead", {false, false, false, false, false}, 0},
        {"alternating across groups", {true, false, true, false, true, false, true, false, true}, 0},
        {"from the second group", {true, false, false, false, true, true, false, false}, 4},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        ParticleStorage storage;
        AppendParticles(storage, c.dead.size());
        std::vector<uint32_t> survivors;
        for (size_t i = 0; i < c.dead.size(); ++i)
        {
            const bool killed = c.dead[i] && i >= c.start;
            // 100.00001f is stored as the next float above 100, so the two ages test the limit as
            // closely as floats allow.
            storage.agePercent[i] = c.dead[i] ? 100.00001f : 100.0f; // 100 itself is alive
            if (!killed)
                survivors.push_back(static_cast<uint32_t>(i));
        }
        // The budget drops by one per kill and stays at 0 once used up, but it does not limit the
        // kills: six dead particles all go and leave 0, while a single dead one leaves 1.
        int32_t budget = 2;
        storage.KillDeadParticles(c.start, nullptr, &budget);
        ASSERT_EQ(survivors.size(), storage.GetParticleCount());
        ExpectArraysAtCount(storage);
        std::vector<uint32_t> ids = Ids(storage);
        for (size_t i = 0; i < c.start && i < ids.size(); ++i)
            EXPECT_EQ(i, ids[i]) << "slots before the start are not visited";
        // A killed particle's slot is filled with the last particle, so the order of the survivors
        // is lost and the sorted ids are compared.
        std::sort(ids.begin(), ids.end());
        EXPECT_EQ(survivors, ids);
        for (size_t i = 0; i < storage.GetParticleCount(); ++i)
            EXPECT_EQ(static_cast<float>(storage.randomSeed[i]) + 0.5f, storage.position.z[i]) << "slot " << i;
        const size_t removed = c.dead.size() - survivors.size();
        EXPECT_EQ(removed >= 2 ? 0 : 2 - static_cast<int32_t>(removed), budget);
    }

    // The worked case: the live particle ends in the lowest slot of the group.
    ParticleStorage storage;
    // The kills run from slot 2 down to 0, and particle 3 fills slot 2, then 1, then 0 while the
    // count falls to 1. Going upwards, the second kill would move dead particle 2 into slot 1 and
    // leave slot 2, still due to be killed, past the end.
    AppendParticles(storage, 4);
    for (int i = 0; i < 3; ++i)
        storage.agePercent[i] = 150.0f;
    storage.KillDeadParticles();
    ASSERT_EQ(1u, storage.GetParticleCount());
    EXPECT_EQ(3u, storage.randomSeed[0]);
}

struct KillLog
{
    std::vector<size_t> indices;
};

// With a hook set, removing the particle is the hook's own job: it has to pass count on to
// KillParticle by reference. If it did not, the dead particle would stay in place and the retest
// of the group would find it again.
void LoggingKill(void* userData, ParticleStorage& storage, size_t index, size_t& count)
{
    static_cast<KillLog*>(userData)->indices.push_back(index);
    storage.KillParticle(index, count);
}

TEST(ParticleStorage, KillingGoesThroughTheSystemsHookHighestSlotFirst)
{
    ParticleStorage storage;
    AppendParticles(storage, 6);
    // Slot 4 is the last one when slot 1 is killed, so a dead particle moves into a slot that was
    // already tested; without the retest it would survive.
    storage.agePercent[1] = storage.agePercent[3] = storage.agePercent[4] = 200.0f;
    KillLog log;
    const ParticleKillHook hook = {&LoggingKill, &log};
    storage.KillDeadParticles(0, &hook);
    // Group 0: 3 then 1 (5 and 4 move in; 4 is dead), retest finds it at 1; group 1 is past the end.
    EXPECT_EQ((std::vector<size_t>{3, 1, 1}), log.indices);
    std::vector<uint32_t> ids = Ids(storage);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<uint32_t>{0, 2, 5}), ids);
}

TEST(ParticleStorage, DeadParticlesWithTrailsStayWhenTrailsOutliveThem)
{
    ParticleStorage storage;
    AppendParticles(storage, 4);
    storage.EnableTrailData();
    // Both ages are past the limit, but only particle 0 gets trail points. Particle 2 is removed
    // and particle 3 takes its slot.
    storage.agePercent[0] = storage.agePercent[2] = 100.00001f;
    storage.trailData.pointCount[0] = 3;
    storage.KillDeadParticles(0, nullptr, nullptr, true);
    std::vector<uint32_t> ids = Ids(storage);
    std::sort(ids.begin(), ids.end());
    EXPECT_EQ((std::vector<uint32_t>{0, 1, 3}), ids);

    // Once its trail has emptied it goes; without the flag trails do not hold particles.
    storage.trailData.pointCount[0] = 0;
    storage.KillDeadParticles(0, nullptr, nullptr, true);
    EXPECT_EQ(2u, storage.GetParticleCount());
    ParticleStorage plain;
    AppendParticles(plain, 2);
    plain.EnableTrailData();
    plain.agePercent[1] = 101.0f;
    plain.trailData.pointCount[1] = 2;
    plain.KillDeadParticles();
    EXPECT_EQ(1u, plain.GetParticleCount());
}

TEST(ParticleStorage, AttributeSwitchesMakeArraysReadyWithTheirInitialValues)
{
    const size_t n = 6;
    ParticleStorage storage;
    // The particles exist before the switches are used, so the Enable calls themselves have to
    // size the arrays and fill them.
    AppendParticles(storage, n);
    storage.EnableAxisOfRotation();
    storage.EnableRotationalSpeed();
    storage.EnableInheritedVelocity();
    storage.EnableNoiseSum();
    storage.EnableNoiseImpulse();
    storage.EnableCustomData(1);
    storage.SetEmitAccumulatorCount(2);
    ExpectArraysAtCount(storage);
    // The two custom data sets have separate switches, so enabling set 1 must leave set 0 off.
    EXPECT_FALSE(storage.usesCustomData[0]);
    const struct
    {
        const char* name;
        const ParticleFloatArray& array;
        float expected;
    } initial[] = {
        {"axis x", storage.axisOfRotation.x, 0.0f},
        {"axis y", storage.axisOfRotation.y, 1.0f},
        {"axis z", storage.axisOfRotation.z, 0.0f},
        {"rotational speed z", storage.rotationalSpeed.z, 0.0f},
        {"inherited velocity y", storage.inheritedVelocity.y, 0.0f},
        {"noise sum x", storage.noiseSum.x, 0.0f},
        {"noise impulse z", storage.noiseImpulse.z, 0.0f},
        {"custom data 1.w", storage.customData[1][3], 0.0f},
        {"emit accumulator 1", storage.emitAccumulator[1], 0.0f},
    };
    for (const auto& a : initial)
        for (size_t i = 0; i < n; ++i)
            EXPECT_EQ(a.expected, a.array[i]) << a.name << " slot " << i;

    // Switching on again keeps the values.
    storage.axisOfRotation.y[2] = 7.0f;
    // A call that filled the array again would put y back to its initial 1.
    storage.EnableAxisOfRotation();
    EXPECT_EQ(7.0f, storage.axisOfRotation.y[2]);

    // 3D rotation adds the x and y rotations and speeds; 3D size copies x into y and z.
    storage.rotationalSpeed.z[0] = 4.0f;
    storage.EnableSize();
    // A different size in each slot shows whether the copy takes x from the same slot, such as 0.3
    // in slot 3.
    for (size_t i = 0; i < n; ++i)
        storage.size.x[i] = 0.1f * static_cast<float>(i);
    // Rotational speed is already on, so this call must also add its x and y arrays, filled with
    // 0, and leave the z speeds alone.
    storage.Enable3DRotation();
    storage.Enable3DSize();
    ExpectArraysAtCount(storage);
    EXPECT_EQ(4.0f, storage.rotationalSpeed.z[0]);
    for (size_t i = 0; i < n; ++i)
    {
        EXPECT_EQ(0.0f, storage.rotation.x[i]);
        EXPECT_EQ(0.0f, storage.rotationalSpeed.y[i]);
        EXPECT_EQ(storage.startSize.x[i], storage.startSize.y[i]);
        EXPECT_EQ(storage.startSize.x[i], storage.startSize.z[i]);
        EXPECT_EQ(storage.size.x[i], storage.size.z[i]);
    }

    // Growth keeps every array in use at the count, and new custom data is 0.
    AppendParticles(storage, 9, 100);
    ExpectArraysAtCount(storage);
    // AppendParticles writes no custom data, so the zeros in slots 6 to 14 come from the growth
    // itself.
    for (size_t i = n; i < n + 9; ++i)
        EXPECT_EQ(0.0f, storage.customData[1][0][i]);

    // An array whose flag is off is not kept up to date.
    ParticleStorage bare;
    AppendParticles(bare, 3);
    EXPECT_EQ(0u, bare.axisOfRotation.x.size());
    EXPECT_EQ(0u, bare.rotation.x.size());
    EXPECT_EQ(0u, bare.startSize.y.size());
    EXPECT_EQ(0u, bare.size.x.size());
}

TEST(ParticleStorage, BitsAccumulatorsAndEventListsFollowTheirSwitches)
{
    ParticleStorage storage;
    AppendParticles(storage, 5);
    storage.SetTriggerBitsEnabled(true);
    EXPECT_EQ(5u, storage.triggerBits.size());
    storage.triggerBits.set(3, true);
    storage.triggerEnter.push_back(3);
    // The bits and the event list must be reset together with the count, or a later particle in
    // slot 3 would inherit this trigger state.
    storage.Clear();
    EXPECT_EQ(0u, storage.GetParticleCount());
    EXPECT_TRUE(storage.triggerEnter.empty());
    EXPECT_FALSE(storage.triggerBits.test(3));
    storage.SetTriggerBitsEnabled(false);
    EXPECT_EQ(0u, storage.triggerBits.size());

    storage.collisionEvents.push_back(ParticleCollisionEvent{});
    // Switching collection on keeps the events already in the list; switching it off drops them.
    storage.SetCollectCollisionEvents(true);
    EXPECT_EQ(1u, storage.collisionEvents.size());
    storage.SetCollectCollisionEvents(false);
    EXPECT_TRUE(storage.collisionEvents.empty());

    // Lowering the accumulator count keeps the arrays; raising it again zeroes them.
    AppendParticles(storage, 3);
    storage.SetEmitAccumulatorCount(2);
    storage.emitAccumulator[1][0] = 0.75f;
    storage.SetEmitAccumulatorCount(1);
    EXPECT_EQ(3u, storage.emitAccumulator[1].size());
    storage.SetEmitAccumulatorCount(2);
    EXPECT_EQ(0.0f, storage.emitAccumulator[1][0]);

    storage.EnableLightBits();
    EXPECT_GE(storage.lightBits.size(), 3u);
    storage.lightBits.set(2, true);
    // The destination comes first and the source second, so the bit set for particle 2 must appear
    // at particle 0.
    storage.CopyParticle(0, 2);
    EXPECT_TRUE(storage.lightBits.test(0));
}

// Fills a ring from slot oldest onwards, wrapping at m. Adding m before subtracting 1 keeps the
// unsigned sum from wrapping below 0 when oldest and the number of values are both 0. With m = 4,
// oldest 3 and three values, newest is (3 + 3 + 4 - 1) % 4 = 1. More than m values would overwrite
// the first ones.
void WriteTrail(ParticleStorage& storage, size_t particle, uint64_t oldest, const std::vector<float>& values)
{
    ParticleTrailData& trail = storage.trailData;
    const uint64_t m = trail.maxPointsPerParticle;
    trail.oldestPoint[particle] = oldest;
    trail.pointCount[particle] = values.size();
    trail.newestPoint[particle] = (oldest + values.size() + m - 1) % m;
    for (size_t k = 0; k < values.size(); ++k)
    {
        float* p = trail.GetPoint(particle, (oldest + k) % m);
        p[0] = values[k];
        // A point is four floats. The half added to the last three lets a test see that the whole
        // point was copied and not just its first float.
        p[1] = p[2] = p[3] = values[k] + 0.5f;
    }
}

// Walks pointCount slots from the oldest one and returns the first float of each, so two trails
// compare equal by content wherever they start in their rings.
std::vector<float> ReadTrail(const ParticleStorage& storage, size_t particle)
{
    const ParticleTrailData& trail = storage.trailData;
    std::vector<float> values;
    for (uint64_t k = 0; k < trail.pointCount[particle]; ++k)
        values.push_back(trail.GetPoint(particle, (trail.oldestPoint[particle] + k) % trail.maxPointsPerParticle)[0]);
    return values;
}

TEST(ParticleStorage, CopyingTakesEveryAttributeInUseAndTheTrailRing)
{
    ParticleStorage storage;
    AppendParticles(storage, 3);
    storage.EnableTrailData();
    storage.EnableCustomData(0);
    storage.Enable3DSize();
    // The slot numbers below are worked out for rings of four points, so the test stops here if
    // the initial length is different.
    ASSERT_EQ(4u, storage.trailData.maxPointsPerParticle);
    storage.customData[0][2][2] = 9.0f;
    storage.startSize.z[2] = 11.0f;
    WriteTrail(storage, 2, 3, {1.0f, 2.0f, 3.0f}); // wraps: ring slots 3, 0, 1
    // The destination has a start and a point of its own. The copy must replace that point and lay
    // the three new ones into slots 1, 2 and 3, although the source has them in 3, 0 and 1.
    WriteTrail(storage, 0, 1, {7.0f});
    storage.CopyParticle(0, 2);
    EXPECT_EQ(2u, storage.randomSeed[0]);
    EXPECT_EQ(2.5f, storage.position.z[0]);
    EXPECT_EQ(9.0f, storage.customData[0][2][0]);
    EXPECT_EQ(11.0f, storage.startSize.z[0]);
    EXPECT_EQ(1u, storage.trailData.oldestPoint[0]); // the destination ring keeps its start
    EXPECT_EQ(3u, storage.trailData.newestPoint[0]);
    EXPECT_EQ((std::vector<float>{1.0f, 2.0f, 3.0f}), ReadTrail(storage, 0));
    // Slot 2 of the destination holds the second copied point, with 2.0 in its first float and 2.5
    // in the last.
    EXPECT_EQ(2.5f, storage.trailData.GetPoint(0, 2)[3]);
}

TEST(ParticleStorage, TrailRingsAreReLaidOldestFirstWhenTheyGrow)
{
    ParticleStorage storage;
    AppendParticles(storage, 3);
    storage.EnableTrailData();
    // The points lie in slots 2, 3, 0 and 1. Where a ring wraps depends on its length, so a new
    // length would break this order unless the points are laid out again from slot 0.
    WriteTrail(storage, 0, 2, {1.0f, 2.0f, 3.0f, 4.0f}); // full and wrapped
    WriteTrail(storage, 1, 3, {5.0f});
    const size_t capacity = storage.trailData.particleCapacity;

    // A points value of 0 must not cut the rings. A capacity of 0 is raised to the particle count
    // in the loop, so no call asks for fewer rings than there are particles.
    const struct
    {
        const char* name;
        size_t capacity;
        uint64_t points;
    } steps[] = {{"more particles", capacity + 40, 0}, {"longer rings", 0, 6}, {"shorter rings", 0, 2}};
    // Shortening to two points drops the oldest ones, so 3 and 4 remain.
    const std::vector<float> expected[] = {{1, 2, 3, 4}, {1, 2, 3, 4}, {3, 4}};
    for (size_t s = 0; s < 3; ++s)
    {
        SCOPED_TRACE(steps[s].name);
        storage.trailData.Reserve(std::max(steps[s].capacity, storage.GetParticleCount()), steps[s].points);
        const uint64_t m = storage.trailData.maxPointsPerParticle;
        EXPECT_EQ(expected[s], ReadTrail(storage, 0));
        EXPECT_EQ(0u, storage.trailData.oldestPoint[0]);
        EXPECT_EQ((expected[s].size() - 1) % m, storage.trailData.newestPoint[0]);
        EXPECT_EQ(5.0f, storage.trailData.GetPoint(1, 0)[0]);
        EXPECT_EQ(0u, storage.trailData.newestPoint[1]);
        EXPECT_EQ(0u, storage.trailData.pointCount[2]);
        // In an empty ring newest lies one slot before oldest, which is m - 1 when oldest is 0.
        // The slot after newest is then 0, where the first point belongs.
        EXPECT_EQ(m - 1, storage.trailData.newestPoint[2]);
    }
    // The last two calls asked for no more than the particle count, and the capacity must not have
    // shrunk.
    EXPECT_GE(storage.trailData.particleCapacity, capacity + 40);

    // New particles start with an empty ring.
    AppendParticles(storage, 2);
    EXPECT_EQ(0u, storage.trailData.pointCount[4]);
    EXPECT_EQ(0u, storage.trailData.oldestPoint[4]);
    EXPECT_EQ(storage.trailData.maxPointsPerParticle - 1, storage.trailData.newestPoint[4]);
}

TEST(ParticleStorage, ExportFillsAttributesThatAreOffWithTheirMeaning)
{
    ParticleStorage storage;
    AppendParticles(storage, 2);
    // The inverse lifetime 0.25 means a start lifetime of 4, and at an age of 25 percent 4 * (1 -
    // 0.25) = 3 of it remains.
    storage.agePercent[1] = 25.0f;
    storage.invStartLifetime[1] = 0.25f;
    ParticleRecord records[2];
    // These are marker values: while rotational speed is off, the export does not touch these
    // fields, so a caller that reads them has to fill them in beforehand.
    records[1].rotationalSpeed[0] = records[1].rotationalSpeed[1] = records[1].rotationalSpeed[2] = -3.0f;
    storage.ExportParticles(0, 2, records);
    const ParticleRecord& r = records[1];
    EXPECT_EQ(1.0f, r.position[0]);
    EXPECT_EQ(1.25f, r.position[1]);
    EXPECT_EQ(-1.0f, r.velocity[2]);
    EXPECT_EQ(2.0f, r.animatedVelocity[0]);
    EXPECT_EQ(0.0f, r.inheritedVelocity[1]);
    EXPECT_EQ(0.0f, r.axisOfRotation[0]);
    EXPECT_EQ(1.0f, r.axisOfRotation[1]);
    EXPECT_EQ(0.0f, r.axisOfRotation[2]);
    EXPECT_EQ(0.0f, r.rotation[0]);
    EXPECT_EQ(3.0f, r.rotation[2]);
    EXPECT_EQ(-3.0f, r.rotationalSpeed[2]) << "left as it was";
    // Without 3D size the record repeats x in y and z, here 1 + 1 = 2.
    EXPECT_EQ(2.0f, r.startSize[1]);
    EXPECT_EQ(2.0f, r.startSize[2]);
    EXPECT_EQ(0xFF000001u, r.color);
    EXPECT_EQ(1u, r.randomSeed);
    EXPECT_FLOAT_EQ(3.0f, r.remainingLifetime);
    EXPECT_EQ(4.0f, r.startLifetime);
    EXPECT_EQ(0.0f, r.emitAccumulator[0]);

    storage.EnableRotationalSpeed();
    storage.Enable3DRotation();
    storage.Enable3DSize();
    storage.SetEmitAccumulatorCount(1);
    storage.rotation.x[1] = 5.0f;
    storage.rotationalSpeed.y[1] = 6.0f;
    storage.startSize.z[1] = 8.0f;
    storage.emitAccumulator[0][1] = 0.5f;
    // The arguments are the first particle and the number of particles. Output starts at
    // records[0], so particle 1 lands there.
    storage.ExportParticles(1, 1, records);
    EXPECT_EQ(5.0f, records[0].rotation[0]);
    EXPECT_EQ(6.0f, records[0].rotationalSpeed[1]);
    // Now that the attribute is on, the speed comes from its array, where the switch put 0.
    EXPECT_EQ(0.0f, records[0].rotationalSpeed[2]);
    EXPECT_EQ(8.0f, records[0].startSize[2]);
    EXPECT_EQ(0.5f, records[0].emitAccumulator[0]);
}

TEST(ParticleStorage, PaddingCopiesTheLastParticleUpToAGroupOfFour)
{
    // Padding fills slots 1 to 3 for a count of 1, slots 5 to 7 for 5 and slot 7 for 7. A count of
    // 4 is already a full group, so the inner loop does not run.
    for (size_t count : {1u, 4u, 5u, 7u})
    {
        SCOPED_TRACE(count);
        ParticleStorage storage;
        AppendParticles(storage, count);
        storage.EnableSize();
        storage.size.x[count - 1] = 42.0f;
        storage.agePercent[count - 1] = 55.0f;
        storage.PadToSimdWidth();
        // The padding must not raise the count, or the copies would be treated as particles.
        EXPECT_EQ(count, storage.GetParticleCount());
        for (size_t i = count; i < RoundUpToMultipleOf(count, 4); ++i)
        {
            // The padded slots lie beyond the particle count, which is why they are read through
            // data() and not by indexing the array.
            EXPECT_EQ(storage.position.y[count - 1], storage.position.y.data()[i]);
            EXPECT_EQ(storage.velocity.x[count - 1], storage.velocity.x.data()[i]);
            EXPECT_EQ(storage.animatedVelocity.z[count - 1], storage.animatedVelocity.z.data()[i]);
            EXPECT_EQ(storage.startSize.x[count - 1], storage.startSize.x.data()[i]);
            EXPECT_EQ(42.0f, storage.size.x.data()[i]);
            EXPECT_EQ(storage.rotation.z[count - 1], storage.rotation.z.data()[i]);
            EXPECT_EQ(55.0f, storage.agePercent.data()[i]);
        }
    }
}

TEST(ParticleStorage, CapacityComesInBlocksOf32AndCoversEveryArrayInUse)
{
    ParticleStorage storage;
    size_t requested = 3, writeIndex = 0, firstNewIndex = 0;
    storage.AddParticles(100, requested, writeIndex, firstNewIndex);
    EXPECT_EQ(32u, storage.GetCapacity());
    storage.CloseEmissionGap(writeIndex, firstNewIndex, requested);
    // An attribute switched on later is reserved to the same capacity, so the padding slots exist.
    storage.EnableNoiseSum();
    EXPECT_GE(storage.noiseSum.x.capacity(), 32u);
    // From a count of 3 writing starts at slot 4, and 4 + 30 = 34 rounds up to 36. That no longer
    // fits into 32 slots, so a second block is needed, while 33 particles stay below the maximum
    // of 100.
    requested = 30;
    storage.AddParticles(100, requested, writeIndex, firstNewIndex);
    EXPECT_EQ(64u, storage.GetCapacity());
    EXPECT_GE(storage.noiseSum.x.capacity(), 64u);
    EXPECT_GE(storage.position.x.capacity(), 64u);
}
} // namespace
