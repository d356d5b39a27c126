/*
 * Keeps particles as parallel arrays with one slot per particle; optional arrays take part only
 * while their flag is set, and ForEachArrayInUse is the list that reserving, resizing and copying
 * share. An emission runs AddParticles, then the emitter's writes from writeIndex in groups of
 * four, then CloseEmissionGap, which joins the new particles to the old ones. Removal moves the
 * last particle into the hole, so neither indices nor order survive a kill. Reserve raises
 * m_Capacity, and Resize calls it only when the count outgrows that value.
 */
#include "Runtime/Particles/ParticleStorage.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

namespace
{
// Only grows: after the particle count drops, the bitset stays longer, so its size does not tell
// how many particles there are.
void ResizeBitsUpTo(DynamicBitset& bits, size_t count)
{
    if (bits.size() < count)
        bits.resize(count, false);
}

// Zeroes [from, count) in groups of four, up to the count rounded up to four (the padding
// slots exist because every array in use is reserved to the storage's capacity).
void ZeroFrom(ParticleFloatArray& array, size_t from, size_t count)
{
    // With from = 5 and count = 6, end is 8 and the loop starts at slot 4: slot 4 is skipped as
    // still in use, and 5, 6 and 7 become zero. Slots 6 and 7 lie past the array's size, hence the
    // access through data().
    const size_t end = RoundUpToMultipleOf(count, 4);
    if (array.capacity() < end)
        array.reserve(end);
    for (size_t i = from - from % 4; i < end; i += 4)
        for (size_t k = 0; k < 4; ++k)
            if (i + k >= from)
                array.data()[i + k] = 0.0f;
}

// Starts at slot 0 and stops at count, so the padding slots behind the last particle are not
// written.
void FillFrom(ParticleFloatArray& array, float value, size_t count)
{
    for (size_t i = 0; i < count; ++i)
        array[i] = value;
}

// An array that joins late catches up with the storage's capacity here, because Resize reserves
// nothing while the count stays within it. The contents are undefined afterwards and the caller
// has to fill them.
void PrepareArray(ParticleFloatArray& array, size_t capacity, size_t count)
{
    array.reserve(std::max(capacity, RoundUpToMultipleOf(count, 4)));
    array.resize_uninitialized(count);
}

void PrepareZeroed(ParticleFloatArray& array, size_t capacity, size_t count)
{
    PrepareArray(array, capacity, count);
    ZeroFrom(array, 0, count);
}
} // namespace

// Grows the rings to hold more particles, changes the points per ring, or both. A
// pointsPerParticle of 0 keeps the present ring length, but at least 4. The particle capacity
// never shrinks here.
void ParticleTrailData::Reserve(size_t capacity, uint64_t pointsPerParticle)
{
    const uint64_t m = pointsPerParticle != 0 ? pointsPerParticle : std::max<uint64_t>(maxPointsPerParticle, 4);
    const bool grew = particleCapacity < capacity;
    const size_t particles = newestPoint.size();
    if (grew)
    {
        newestPoint.reserve(capacity);
        oldestPoint.reserve(capacity);
        pointCount.reserve(capacity);
    }
    if (!grew && m == maxPointsPerParticle)
        return;

    // Ring i starts at point i * m, so a new ring length moves the rings and the points have to be
    // laid out afresh. When this allocation fails, the old points and both limits are still in
    // place and stay usable together.
    const uint64_t newCapacity = std::max<uint64_t>(particleCapacity, capacity);
    dynamic_array<float, 4> rebuilt(points.get_memory_label());
    if (!rebuilt.resize_uninitialized(static_cast<size_t>(newCapacity * m * 4)))
        return;
    // A ring length of 0 means no points were ever laid out; the check also keeps the modulo below
    // from dividing by zero.
    for (size_t i = 0; i < particles && maxPointsPerParticle != 0; ++i)
    {
        // Fewer points per ring keep the newest ones.
        const uint64_t held = std::min(pointCount[i], m);
        // Going from 8 points per ring to 4 with 6 points held from slot 5: held is 4 and first is
        // 5 + 2 = 7, so old slots 7, 0, 1 and 2 land in new slots 0 to 3.
        const uint64_t first = oldestPoint[i] + (pointCount[i] - held);
        for (uint64_t k = 0; k < held; ++k)
        {
            const float* from = GetPoint(i, (first + k) % maxPointsPerParticle);
            std::memcpy(rebuilt.data() + (i * m + k) * 4, from, 4 * sizeof(float));
        }
        pointCount[i] = held;
        oldestPoint[i] = 0;
        // An empty ring gets m - 1, the slot just before the oldest. Adding m first keeps the
        // unsigned sum from wrapping below zero.
        newestPoint[i] = (held + m - 1) % m;
    }
    points.swap(rebuilt);
    particleCapacity = newCapacity;
    // Changed only now, because the copy loop wraps its reads by the old ring length.
    maxPointsPerParticle = m;
}

ParticleStorage::ParticleStorage() : lightBits(kMemDefault), triggerBits(kMemDefault) {}

ParticleStorage::~ParticleStorage() = default;

// An array left out of this list would be neither reserved, resized nor copied with the others.
// Custom data, the bitsets and the trail rings are missing on purpose of their different
// treatment: the callers handle them separately.
template <typename F> void ParticleStorage::ForEachArrayInUse(F&& f)
{
    f(position.x);
    f(position.y);
    f(position.z);
    f(velocity.x);
    f(velocity.y);
    f(velocity.z);
    f(animatedVelocity.x);
    f(animatedVelocity.y);
    f(animatedVelocity.z);
    if (usesInheritedVelocity)
    {
        f(inheritedVelocity.x);
        f(inheritedVelocity.y);
        f(inheritedVelocity.z);
    }
    if (usesAxisOfRotation)
    {
        f(axisOfRotation.x);
        f(axisOfRotation.y);
        f(axisOfRotation.z);
    }
    if (uses3DRotation)
    {
        f(rotation.x);
        f(rotation.y);
    }
    f(rotation.z);
    // The x and y speeds need both flags, so Enable3DRotation and EnableRotationalSpeed each
    // prepare them when the other came first.
    if (usesRotationalSpeed)
    {
        if (uses3DRotation)
        {
            f(rotationalSpeed.x);
            f(rotationalSpeed.y);
        }
        f(rotationalSpeed.z);
    }
    f(startSize.x);
    if (uses3DSize)
    {
        f(startSize.y);
        f(startSize.z);
    }
    if (usesSize)
    {
        f(size.x);
        if (uses3DSize)
        {
            f(size.y);
            f(size.z);
        }
    }
    f(color);
    f(randomSeed);
    f(agePercent);
    f(invStartLifetime);
    if (usesNoiseSum)
    {
        f(noiseSum.x);
        f(noiseSum.y);
        f(noiseSum.z);
    }
    if (usesNoiseImpulse)
    {
        f(noiseImpulse.x);
        f(noiseImpulse.y);
        f(noiseImpulse.z);
    }
    for (int32_t i = 0; i < emitAccumulatorCount; ++i)
        f(emitAccumulator[i]);
}

bool ParticleStorage::Reserve(size_t capacity)
{
    bool reserved = true;
    // The reserve call stands before the && so that the remaining arrays are still tried after one
    // has failed.
    ForEachArrayInUse([capacity, &reserved](auto& array) { reserved = array.reserve(capacity) && reserved; });
    for (int stream = 0; stream < 2; ++stream)
        if (usesCustomData[stream])
            for (ParticleFloatArray& array : customData[stream])
                reserved = array.reserve(capacity) && reserved;
    // Some arrays may have grown already; m_Capacity stays at the value that they can all hold.
    if (!reserved)
        return false;
    if (capacity > m_Capacity)
        m_Capacity = capacity;
    if (usesLightBits)
        ResizeBitsUpTo(lightBits, capacity);
    if (usesTriggerBits)
        ResizeBitsUpTo(triggerBits, capacity);
    if (usesTrailData)
        trailData.Reserve(capacity);
    return true;
}

// Added slots are undefined in the arrays of ForEachArrayInUse and must be written by the caller,
// while added custom data is zero and added trails are empty. Shrinking releases no capacity.
void ParticleStorage::Resize(size_t count)
{
    const size_t oldCount = GetParticleCount();
    if (count == oldCount)
        return;
    if (count > m_Capacity)
        Reserve(RoundUpToMultipleOf(count, 4));
    ForEachArrayInUse([count](auto& array) { array.resize_uninitialized(count); });
    for (int stream = 0; stream < 2; ++stream)
    {
        if (!usesCustomData[stream])
            continue;
        for (ParticleFloatArray& array : customData[stream])
        {
            // The old size is taken per array before the resize, so that only the added slots are
            // zeroed and existing values survive.
            const size_t from = array.size();
            array.resize_uninitialized(count);
            if (count > from)
                ZeroFrom(array, from, count);
        }
    }
    if (usesLightBits)
        ResizeBitsUpTo(lightBits, count);
    if (usesTriggerBits)
        ResizeBitsUpTo(triggerBits, count);
    if (usesTrailData)
    {
        if (count > trailData.particleCapacity)
            trailData.Reserve(count);
        // An empty ring has its oldest point at 0 and its newest at the last slot; one step
        // forward from there wraps to 0.
        trailData.newestPoint.resize_initialized(count, trailData.maxPointsPerParticle - 1);
        trailData.oldestPoint.resize_initialized(count, 0);
        trailData.pointCount.resize_initialized(count, 0);
    }
}

// Makes room for up to requested particles without exceeding maxParticles, and returns the number
// granted in requested. With 5 particles and 3 requested, writeIndex is 8, firstNewIndex is 5 and
// the storage is resized to 12. Until CloseEmissionGap has run, the count includes slots 5 to 7,
// which hold no particle.
void ParticleStorage::AddParticles(size_t maxParticles, size_t& requested, size_t& writeIndex, size_t& firstNewIndex)
{
    const size_t count = GetParticleCount();
    // Saturating: a request near the largest size must not wrap into a small total.
    const size_t wanted = requested > SIZE_MAX - count ? SIZE_MAX : count + requested;
    const size_t total = std::min(maxParticles, wanted);
    const size_t granted = total >= count ? total - count : 0;
    // Starting on a multiple of four lets the emitter write whole groups without overwriting the
    // last existing particles.
    writeIndex = RoundUpToMultipleOf(count, 4);
    firstNewIndex = count;
    // The writes go four at a time from writeIndex, past the count rounded up to 32 at most.
    if (granted > SIZE_MAX / 2 - writeIndex || !Reserve(RoundUpToMultipleOf(writeIndex + granted, 32)))
    {
        // What could not be reserved is not granted: the emitter writes nothing.
        requested = 0;
        return;
    }
    requested = granted;
    // The count covers the whole last group, so it can exceed the granted particles by up to three
    // until the gap is closed.
    Resize(RoundUpToMultipleOf(writeIndex + granted, 4));
    // A maxParticles below the current count grants nothing and puts firstNewIndex at the limit:
    // with 10 particles and a limit of 6, CloseEmissionGap then cuts the storage to 6.
    firstNewIndex = std::min(total, count);
}

// Takes the values that AddParticles returned, with granted being its updated requested.
void ParticleStorage::CloseEmissionGap(size_t writeIndex, size_t firstNewIndex, size_t granted)
{
    if (writeIndex != firstNewIndex)
    {
        const size_t end = std::min(writeIndex + granted, GetParticleCount());
        size_t dst = firstNewIndex;
        // Only as many particles move as the gap needs, taken from the end. With firstNewIndex 5,
        // writeIndex 8 and 10 granted, 15, 16 and 17 move to 5, 6 and 7, while 8 to 14 stay. With
        // 3 granted, 8, 9 and 10 all move.
        for (size_t src = std::max(writeIndex, firstNewIndex + granted); src < end; ++src, ++dst)
            CopyParticle(dst, src);
    }
    // Needed without a gap too: it drops the unused slots of the last group.
    Resize(firstNewIndex + granted);
}

// Overwrites dst and leaves src as it was; both must be valid slots.
void ParticleStorage::CopyParticle(size_t dst, size_t src)
{
    if (dst == src)
        return;
    ForEachArrayInUse([dst, src](auto& array) { array[dst] = array[src]; });
    for (int stream = 0; stream < 2; ++stream)
        if (usesCustomData[stream])
            for (ParticleFloatArray& array : customData[stream])
                array[dst] = array[src];
    if (usesLightBits)
        lightBits.set(dst, lightBits.test(src));
    if (usesTrailData)
    {
        const uint64_t m = trailData.maxPointsPerParticle;
        const uint64_t points = trailData.pointCount[src];
        const uint64_t srcOldest = trailData.oldestPoint[src];
        const uint64_t dstOldest = trailData.oldestPoint[dst];
        // The points go in from dst's own oldest slot, so its oldestPoint needs no change. With
        // rings of 4, dstOldest 3 and 2 points, they fill slots 3 and 0, and the newest becomes (3
        // + 2 - 1) % 4 = 0.
        for (uint64_t k = 0; k < points; ++k)
            std::memcpy(trailData.GetPoint(dst, (dstOldest + k) % m), trailData.GetPoint(src, (srcOldest + k) % m),
                        4 * sizeof(float));
        trailData.pointCount[dst] = points;
        trailData.newestPoint[dst] = points == 0 ? (dstOldest + m - 1) % m : (dstOldest + points - 1) % m;
    }
}

// Lowers only the caller's count, which must be above 0; the arrays keep their size until the
// caller resizes them. Killing the last particle copies nothing, since index then equals the
// lowered count.
void ParticleStorage::KillParticle(size_t index, size_t& count)
{
    --count;
    CopyParticle(index, count);
}

// Removes expired particles from start onward and resizes once at the end. The budget is only
// counted down, to 0 at the lowest; it does not limit how many are removed.
void ParticleStorage::KillDeadParticles(size_t start, const ParticleKillHook* hook, int32_t* budget,
                                        bool trailsOutliveParticles)
{
    size_t count = GetParticleCount();
    const float* age = agePercent.data();
    auto isRemoved = [&](size_t i)
    {
        // An age of exactly 100 still counts as alive, and so does a NaN, because the comparison
        // is negated.
        if (!(age[i] > 100.0f))
            return false;
        // An expired particle whose trail still has points can be kept, so later code may meet
        // ages above 100.
        return !(trailsOutliveParticles && usesTrailData && trailData.pointCount[i] != 0);
    };
    for (size_t group = start; group < count;)
    {
        // The dead are listed before any is removed. With 8 particles and 5 and 7 dead, removing 7
        // and then 5 moves live 6 into slot 5; the other order would move dead 7 there and lose 6.
        size_t dead[4];
        int deadCount = 0;
        const size_t groupEnd = std::min(group + 4, count);
        for (size_t i = group; i < groupEnd; ++i)
            if (isRemoved(i))
                dead[deadCount++] = i;
        if (deadCount == 0)
        {
            group += 4;
            continue;
        }
        // Highest first: the slots below stay valid while the last particles move in.
        for (int k = deadCount - 1; k >= 0; --k)
        {
            // A hook replaces KillParticle, so moving the last particle in and lowering count are
            // left to it. The group is tested again afterwards, and a hook that removed nothing
            // would keep the loop here.
            if (hook != nullptr && hook->kill != nullptr)
                hook->kill(hook->userData, *this, dead[k], count);
            else
                KillParticle(dead[k], count);
            if (budget != nullptr && *budget > 0)
                --*budget;
            // The hook gets the storage itself and may make the arrays reallocate, which would
            // leave the old pointer dangling.
            age = agePercent.data();
        }
        // Live particles moved into the group; test it again.
    }
    Resize(count);
}

// Existing particles get the axis (0, 1, 0), the one ExportParticles reports while the array is
// off, so enabling it changes no particle.
void ParticleStorage::EnableAxisOfRotation()
{
    if (usesAxisOfRotation)
        return;
    usesAxisOfRotation = true;
    const size_t count = GetParticleCount();
    PrepareArray(axisOfRotation.x, m_Capacity, count);
    PrepareArray(axisOfRotation.y, m_Capacity, count);
    PrepareArray(axisOfRotation.z, m_Capacity, count);
    FillFrom(axisOfRotation.x, 0.0f, count);
    FillFrom(axisOfRotation.y, 1.0f, count);
    FillFrom(axisOfRotation.z, 0.0f, count);
}

// Overwrites speeds already held, so it belongs only to the moment the arrays are enabled.
void ParticleStorage::PrepareRotationalSpeed()
{
    const size_t count = GetParticleCount();
    PrepareZeroed(rotationalSpeed.z, m_Capacity, count);
    if (uses3DRotation)
    {
        PrepareZeroed(rotationalSpeed.x, m_Capacity, count);
        PrepareZeroed(rotationalSpeed.y, m_Capacity, count);
    }
}

void ParticleStorage::EnableRotationalSpeed()
{
    if (usesRotationalSpeed)
        return;
    usesRotationalSpeed = true;
    PrepareRotationalSpeed();
}

// The z angles are kept; x and y start at zero, so particles keep their orientation.
void ParticleStorage::Enable3DRotation()
{
    if (uses3DRotation)
        return;
    uses3DRotation = true;
    const size_t count = GetParticleCount();
    PrepareZeroed(rotation.x, m_Capacity, count);
    PrepareZeroed(rotation.y, m_Capacity, count);
    // The x and y speeds join the z speed already kept.
    if (usesRotationalSpeed)
    {
        PrepareZeroed(rotationalSpeed.x, m_Capacity, count);
        PrepareZeroed(rotationalSpeed.y, m_Capacity, count);
    }
}

void ParticleStorage::Enable3DSize()
{
    if (uses3DSize)
        return;
    // The y and z sizes are copied from x, so particles of uniform size look the same after the
    // switch. That copy covers the live particles, which is why the arrays need no zeroing first.
    uses3DSize = true;
    const size_t count = GetParticleCount();
    PrepareArray(startSize.y, m_Capacity, count);
    PrepareArray(startSize.z, m_Capacity, count);
    if (usesSize)
    {
        PrepareArray(size.y, m_Capacity, count);
        PrepareArray(size.z, m_Capacity, count);
    }
    // An empty storage may hold no arrays at all: nothing to copy, and no pointer to copy from.
    if (count == 0)
        return;
    std::memcpy(startSize.y.data(), startSize.x.data(), count * sizeof(float));
    std::memcpy(startSize.z.data(), startSize.x.data(), count * sizeof(float));
    if (usesSize)
    {
        std::memcpy(size.y.data(), size.x.data(), count * sizeof(float));
        std::memcpy(size.z.data(), size.x.data(), count * sizeof(float));
    }
}

// Unlike the start sizes, these values begin at zero and have to be written before they mean
// anything.
void ParticleStorage::EnableSize()
{
    if (usesSize)
        return;
    usesSize = true;
    const size_t count = GetParticleCount();
    PrepareZeroed(size.x, m_Capacity, count);
    if (uses3DSize)
    {
        PrepareZeroed(size.y, m_Capacity, count);
        PrepareZeroed(size.z, m_Capacity, count);
    }
}

namespace
{
void PrepareZeroedTriple(ParticleFloatTriple& triple, size_t capacity, size_t count)
{
    PrepareZeroed(triple.x, capacity, count);
    PrepareZeroed(triple.y, capacity, count);
    PrepareZeroed(triple.z, capacity, count);
}
} // namespace

// Zero is also what ExportParticles reports while this array is off.
void ParticleStorage::EnableInheritedVelocity()
{
    if (usesInheritedVelocity)
        return;
    usesInheritedVelocity = true;
    PrepareZeroedTriple(inheritedVelocity, m_Capacity, GetParticleCount());
}

void ParticleStorage::EnableNoiseSum()
{
    if (usesNoiseSum)
        return;
    usesNoiseSum = true;
    PrepareZeroedTriple(noiseSum, m_Capacity, GetParticleCount());
}

void ParticleStorage::EnableNoiseImpulse()
{
    if (usesNoiseImpulse)
        return;
    usesNoiseImpulse = true;
    PrepareZeroedTriple(noiseImpulse, m_Capacity, GetParticleCount());
}

void ParticleStorage::EnableLightBits()
{
    if (usesLightBits)
        return;
    usesLightBits = true;
    // Emptied first, because resizing alone would keep bits left from an earlier use.
    lightBits.resize(0);
    lightBits.resize(std::max(m_Capacity, GetParticleCount()), false);
}

void ParticleStorage::EnableTrailData()
{
    if (usesTrailData)
        return;
    usesTrailData = true;
    const size_t count = GetParticleCount();
    // Has to come before the ring length is read: it sets maxPointsPerParticle, which may still be
    // 0, and subtracting 1 from that would wrap.
    trailData.Reserve(std::max(m_Capacity, count));
    // Rings left from an earlier use are stale: every particle starts with an empty trail.
    const uint64_t newest = trailData.maxPointsPerParticle - 1;
    trailData.newestPoint.resize_initialized(count, newest);
    trailData.oldestPoint.resize_initialized(count, 0);
    trailData.pointCount.resize_initialized(count, 0);
    for (size_t i = 0; i < count; ++i)
    {
        trailData.newestPoint[i] = newest;
        trailData.oldestPoint[i] = 0;
        trailData.pointCount[i] = 0;
    }
}

// A stream other than 0 or 1 is ignored, and enabling a stream twice keeps its values.
void ParticleStorage::EnableCustomData(int stream)
{
    if (stream < 0 || stream > 1 || usesCustomData[stream])
        return;
    usesCustomData[stream] = true;
    for (ParticleFloatArray& array : customData[stream])
        PrepareZeroed(array, m_Capacity, GetParticleCount());
}

void ParticleStorage::SetEmitAccumulatorCount(int32_t count)
{
    count = std::max(0, std::min(count, 2));
    // Only accumulators being added are zeroed: going from 1 to 2 leaves the first one's values
    // alone. Lowering the count just takes arrays out of use, and raising it again clears them.
    for (int32_t i = emitAccumulatorCount; i < count; ++i)
        PrepareZeroed(emitAccumulator[i], m_Capacity, GetParticleCount());
    emitAccumulatorCount = count;
}

void ParticleStorage::SetTriggerBitsEnabled(bool on)
{
    if (on == usesTriggerBits)
        return;
    usesTriggerBits = on;
    // Emptied in both directions, so that switching on starts with every bit false.
    triggerBits.resize(0);
    if (on)
        triggerBits.resize(GetParticleCount(), false);
}

void ParticleStorage::SetCollectCollisionEvents(bool on)
{
    if (on == collectsCollisionEvents)
        return;
    collectsCollisionEvents = on;
    // Events gathered so far are dropped when collecting stops.
    if (!on)
        collisionEvents.clear();
}

void ParticleStorage::Clear()
{
    // Keeps the reserved memory for the next particles.
    Resize(0);
    triggerInside.clear();
    triggerOutside.clear();
    triggerEnter.clear();
    triggerExit.clear();
    // The bitset does not shrink with the particle count, so its bits have to be cleared one by
    // one.
    for (size_t i = 0; i < triggerBits.size(); ++i)
        triggerBits.set(i, false);
}

// The range first to first + count must lie within the particles, and out needs room for count
// records. Arrays that are off are replaced by the defaults that enabling them would give.
void ParticleStorage::ExportParticles(size_t first, size_t count, ParticleRecord* out) const
{
    for (size_t n = 0; n < count; ++n)
    {
        const size_t i = first + n;
        ParticleRecord& r = out[n];
        const ParticleFloatTriple* triples[] = {&position, &velocity, &animatedVelocity};
        float* targets[] = {r.position, r.velocity, r.animatedVelocity};
        for (int t = 0; t < 3; ++t)
        {
            targets[t][0] = triples[t]->x[i];
            targets[t][1] = triples[t]->y[i];
            targets[t][2] = triples[t]->z[i];
        }
        r.inheritedVelocity[0] = usesInheritedVelocity ? inheritedVelocity.x[i] : 0.0f;
        r.inheritedVelocity[1] = usesInheritedVelocity ? inheritedVelocity.y[i] : 0.0f;
        r.inheritedVelocity[2] = usesInheritedVelocity ? inheritedVelocity.z[i] : 0.0f;
        r.axisOfRotation[0] = usesAxisOfRotation ? axisOfRotation.x[i] : 0.0f;
        r.axisOfRotation[1] = usesAxisOfRotation ? axisOfRotation.y[i] : 1.0f;
        r.axisOfRotation[2] = usesAxisOfRotation ? axisOfRotation.z[i] : 0.0f;
        r.rotation[0] = uses3DRotation ? rotation.x[i] : 0.0f;
        r.rotation[1] = uses3DRotation ? rotation.y[i] : 0.0f;
        r.rotation[2] = rotation.z[i];
        if (usesRotationalSpeed)
        {
            r.rotationalSpeed[0] = uses3DRotation ? rotationalSpeed.x[i] : 0.0f;
            r.rotationalSpeed[1] = uses3DRotation ? rotationalSpeed.y[i] : 0.0f;
            r.rotationalSpeed[2] = rotationalSpeed.z[i];
        }
        r.startSize[0] = startSize.x[i];
        // Without 3D sizes the single size stands for all three axes.
        r.startSize[1] = uses3DSize ? startSize.y[i] : startSize.x[i];
        r.startSize[2] = uses3DSize ? startSize.z[i] : startSize.x[i];
        r.color = color[i];
        r.randomSeed = randomSeed[i];
        // An agePercent of 25 and an inverse lifetime of 0.5 give 0.75 / 0.5 = 1.5 remaining out
        // of 2. A particle kept past 100 for its trail yields a negative value. The inverse
        // lifetime must not be zero.
        r.remainingLifetime = (1.0f - agePercent[i] * 0.01f) / invStartLifetime[i];
        r.startLifetime = 1.0f / invStartLifetime[i];
        for (int32_t a = 0; a < 2; ++a)
            r.emitAccumulator[a] = a < emitAccumulatorCount ? emitAccumulator[a][i] : 0.0f;
    }
}

// Repeats the last particle in the slots up to the next multiple of four without changing the
// count: with 6 particles, slots 6 and 7 copy slot 5. Once particles are added, moved or removed,
// the padding is out of date.
void ParticleStorage::PadToSimdWidth()
{
    const size_t count = GetParticleCount();
    // With no particles, count - 1 would wrap and there would be nothing to repeat.
    if (count == 0)
        return;
    const size_t end = RoundUpToMultipleOf(count, 4);
    const size_t last = count - 1;
    auto pad = [&](ParticleFloatArray& array)
    {
        float* data = array.data();
        for (size_t i = count; i < end; ++i)
            data[i] = data[last];
    };
    auto padTriple = [&](ParticleFloatTriple& triple)
    {
        pad(triple.x);
        pad(triple.y);
        pad(triple.z);
    };
    // Arrays not padded here, such as color and randomSeed, keep whatever their padding slots
    // held.
    padTriple(position);
    padTriple(velocity);
    padTriple(animatedVelocity);
    pad(startSize.x);
    if (uses3DSize)
    {
        pad(startSize.y);
        pad(startSize.z);
    }
    if (usesSize)
    {
        pad(size.x);
        if (uses3DSize)
        {
            pad(size.y);
            pad(size.z);
        }
    }
    if (uses3DRotation)
    {
        pad(rotation.x);
        pad(rotation.y);
    }
    pad(rotation.z);
    pad(agePercent);
}
