/*
 * Gives new particles their starting attributes, four at a time, and applies gravity to live ones.
 * Start fills slots that the storage already counts and applies the emit overrides; StartScheduled
 * appends a batch's particles at the caller's count and ages them to their moment of birth. Both
 * draw from the module's generator, so adding, dropping or reordering a draw changes the particles
 * that follow. Groups are written whole, so the arrays need room for a full last group. Update
 * takes its randomness from each particle's stored seed and leaves the generator alone.
 */
#include "Runtime/Particles/Modules/InitialModule.h"

#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleRandom.h"
#include "Runtime/Particles/ParticleStorage.h"

#include <algorithm>
#include <atomic>
#include <cmath>

namespace
{
// Set the first time a system falls back to the default gravity; read and set by update jobs of
// any number of systems at once.
std::atomic<bool> s_GravityWarning{false};

// Added to a particle's seed, the salts give rotation sign and gravity modifier separate random
// values from one stored number.
const uint32_t kRotationSignSalt = 0xFF2BB1A4u;
const uint32_t kGravityModifierSalt = 0xE2B7C3C3u;

// Flip is the share of particles turned the other way: 0.25 reverses about a quarter of them. The
// sign comes from the seed, so it uses no draw from the generator.
float RotationSign(uint32_t seed, float flip)
{
    return ParticleRandom01(seed + kRotationSignSalt) > flip ? 1.0f : -1.0f;
}

// Rounded c * o / 255 of every channel, exactly in integers.
uint32_t MultiplyColor(uint32_t c, uint32_t o)
{
    uint32_t out = 0;
    for (int shift = 0; shift < 32; shift += 8)
    {
        // Adding 128 and folding the high byte back in replaces the division by 255. For 128 and
        // 128, p is 16512, adding 64 gives 16576, and the shift leaves 64. A factor of 255 returns
        // the other channel unchanged, so white is neutral.
        const uint32_t p = ((c >> shift) & 0xFFu) * ((o >> shift) & 0xFFu) + 128u;
        out |= (((p + (p >> 8)) >> 8) & 0xFFu) << shift;
    }
    return out;
}

void Set3(ParticleFloatTriple& t, size_t i, const Vector3f& v)
{
    // Written through data() because i may be a padding lane past the last particle.
    t.x.data()[i] = v.x;
    t.y.data()[i] = v.y;
    t.z.data()[i] = v.z;
}

void Zero3(ParticleFloatTriple& t, size_t i)
{
    Set3(t, i, Vector3f(0.0f, 0.0f, 0.0f));
}

// The emitter's z axis at unit length. An axis scaled down to almost nothing gives a zero
// direction instead of a division by nearly zero. The callers store this as the velocity without
// applying startSpeed.
Vector3f StartDirection(const Matrix4x4f& m)
{
    const Vector3f z(m[8], m[9], m[10]);
    return SqrMagnitude(z) > 1e-30f ? Normalize(z) : Vector3f(0.0f, 0.0f, 0.0f);
}

// The attributes both entry points reset: rotational speed, noise, accumulators, custom data.
void ResetOthers(ParticleStorage& s, size_t i)
{
    // Optional arrays are touched only when their flag says the storage uses them. A slot may have
    // held another particle before, so what is in use must be zeroed.
    if (s.usesRotationalSpeed)
    {
        s.rotationalSpeed.z.data()[i] = 0.0f;
        if (s.uses3DRotation)
        {
            s.rotationalSpeed.x.data()[i] = 0.0f;
            s.rotationalSpeed.y.data()[i] = 0.0f;
        }
    }
    if (s.usesNoiseSum)
        Zero3(s.noiseSum, i);
    if (s.usesNoiseImpulse)
        Zero3(s.noiseImpulse, i);
    for (int a = 0; a < s.emitAccumulatorCount && a < 2; ++a)
        s.emitAccumulator[a].data()[i] = 0.0f;
    for (int stream = 0; stream < 2; ++stream)
        if (s.usesCustomData[stream])
            for (ParticleFloatArray& array : s.customData[stream])
                array.data()[i] = 0.0f;
}

// The bit arrays are sized to whole slots only: a padding lane past them is left alone.
void ClearBit(DynamicBitset& bits, size_t i)
{
    if (i < bits.size())
        bits.set(i, false);
}
} // namespace

InitialModule::InitialModule() : ParticleSystemModule(true)
{
    // Seeded here and not in Reset, so resetting the settings does not restart the random
    // sequence.
    SeedModuleRandom(random);
    Reset();
}

void InitialModule::Reset()
{
    enabled = true;
    startLifetime.Reset(kMinMaxCurveConstant, 5.0f);
    startSpeed.Reset(kMinMaxCurveConstant, 5.0f);
    startColor.Reset(kMinMaxGradientColor);
    startSize.Reset(kMinMaxCurveConstant, 1.0f);
    startSizeY.Reset(kMinMaxCurveConstant, 1.0f);
    startSizeZ.Reset(kMinMaxCurveConstant, 1.0f);
    startRotationX.Reset(kMinMaxCurveConstant, 0.0f);
    startRotationY.Reset(kMinMaxCurveConstant, 0.0f);
    startRotation.Reset(kMinMaxCurveConstant, 0.0f);
    gravityModifier.Reset(kMinMaxCurveConstant, 0.0f);
    randomizeRotationDirection = 0.0f;
    inheritVelocity = 0.0f;
    maxNumParticles = 1000;
    size3D = false;
    rotation3D = false;
    // Reset also drops overrides set for an emit, so they must be set after it.
    ResetEmitOverrides();
}

void InitialModule::Validate()
{
    // The lower bound keeps the scalar of the lifetime away from zero, as both entry points store
    // the reciprocal of the lifetime.
    ClampCurveScalar(startLifetime, 0.05f, 1e5f);
    ClampCurveScalar(startSpeed, -1e5f, 1e5f);
    ClampCurveScalar(startSize, 0.0f, 1e5f);
    ClampCurveScalar(startSizeY, 0.0f, 1e5f);
    ClampCurveScalar(startSizeZ, 0.0f, 1e5f);
    ClampCurveScalar(gravityModifier, -1e5f, 1e5f);
    // Negative limits become 0 and large ones kMaxParticleLimit.
    maxNumParticles = std::min(std::max(maxNumParticles, 0), kMaxParticleLimit);
    randomizeRotationDirection = ClampParticleValue(randomizeRotationDirection, 0.0f, 1.0f);
}

// Replaces the constructor's seed with the system's own, so the same seed followed by the same
// calls draws the same sequence.
void InitialModule::InitRandom(const ParticleMainSettings& settings)
{
    SeedRandom4(random, settings.randomSeed);
}

// Overrides stay in force until they are replaced or reset, and only Start reads them. Colour,
// size and lifetime multiply the module's values, rotation is added, and a nonzero axis replaces
// the default one.
void InitialModule::SetEmitOverrides(ColorRGBA32 color, const Vector3f& sizes, const Vector3f& rotations,
                                     const Vector3f& axis, float lifetime)
{
    overrideColor = color;
    sizeMultiplier = sizes;
    rotationOffset = rotations;
    rotationAxis = axis;
    lifetimeMultiplier = lifetime;
}

void InitialModule::ResetEmitOverrides()
{
    SetEmitOverrides(ColorRGBA32(0xFFFFFFFFu), Vector3f(1.0f, 1.0f, 1.0f), Vector3f(0.0f, 0.0f, 0.0f),
                     Vector3f(0.0f, 0.0f, 0.0f), 1.0f);
}

bool InitialModule::HasNeutralEmitOverrides() const
{
    // Compares exactly with the values that ResetEmitOverrides sets, so the two must change
    // together.
    return overrideColor.rgba == 0xFFFFFFFFu && sizeMultiplier == Vector3f(1.0f, 1.0f, 1.0f) &&
           rotationOffset == Vector3f(0.0f, 0.0f, 0.0f) && rotationAxis == Vector3f(0.0f, 0.0f, 0.0f) &&
           lifetimeMultiplier == 1.0f;
}

// Initialises the particles from first up to the storage's count, which the caller must have
// raised already. With first 0 and count 5, two groups run and slots 0 to 7 are written. The
// entries of times are the normalised times at which the curves are evaluated, one per lane.
void InitialModule::Start(ParticleStorage& s, const Matrix4x4f& emitterMatrix, size_t first, const float times[4])
{
    const Vector3f position = emitterMatrix.GetPosition();
    const Vector3f direction = StartDirection(emitterMatrix);
    // An override axis of almost no length counts as unset and falls back to z.
    const Vector3f axis = SqrMagnitude(rotationAxis) > 1e-5f ? rotationAxis : Vector3f(0.0f, 0.0f, 1.0f);
    const size_t count = s.GetParticleCount();
    for (size_t i = first; i < count; i += 4)
    {
        uint32_t seeds[4];
        // The seed is stored with the particle so that later steps can derive the same random
        // values again.
        RandomNext4(random, seeds);
        float r[4];
        float v[4];
        float sign[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            const size_t k = i + lane;
            s.randomSeed.data()[k] = seeds[lane];
            sign[lane] = RotationSign(seeds[lane], randomizeRotationDirection);
            Set3(s.position, k, position);
            Set3(s.velocity, k, direction);
            Zero3(s.animatedVelocity, k);
            s.agePercent.data()[k] = 0.0f;
        }

        Random01x4(random, r);
        // The floor keeps the reciprocal finite. It comes first in std::max, so a NaN product also
        // yields the floor. A lifetime of 4 with a multiplier of 0.5 stores 0.5.
        startLifetime.Evaluate4(times, r, v);
        for (int lane = 0; lane < 4; ++lane)
            s.invStartLifetime.data()[i + lane] = 1.0f / std::max(1e-5f, lifetimeMultiplier * v[lane]);

        float sx[4];
        Random01x4(random, r);
        startSize.Evaluate4(times, r, v);
        for (int lane = 0; lane < 4; ++lane)
        {
            sx[lane] = sizeMultiplier.x * std::max(0.0f, v[lane]);
            s.startSize.x.data()[i + lane] = sx[lane];
        }
        float sy[4] = {};
        float sz[4] = {};
        if (s.uses3DSize)
        {
            if (size3D)
            {
                // Each axis has its own draw, so with random curves the three sizes vary
                // independently. These draws happen only when the storage and the module both use
                // 3D size.
                Random01x4(random, r);
                startSizeY.Evaluate4(times, r, v);
                for (int lane = 0; lane < 4; ++lane)
                    sy[lane] = sizeMultiplier.y * std::max(0.0f, v[lane]);
                Random01x4(random, r);
                startSizeZ.Evaluate4(times, r, v);
                for (int lane = 0; lane < 4; ++lane)
                    sz[lane] = sizeMultiplier.z * std::max(0.0f, v[lane]);
            }
            else
                for (int lane = 0; lane < 4; ++lane)
                {
                    sy[lane] = sizeMultiplier.y * std::max(0.0f, sx[lane]);
                    sz[lane] = sizeMultiplier.z * std::max(0.0f, sx[lane]);
                }
            for (int lane = 0; lane < 4; ++lane)
            {
                s.startSize.y.data()[i + lane] = sy[lane];
                s.startSize.z.data()[i + lane] = sz[lane];
            }
        }
        // The current size starts equal to the start size, so it is valid before anything modifies
        // it.
        if (s.usesSize)
            for (int lane = 0; lane < 4; ++lane)
            {
                s.size.x.data()[i + lane] = sx[lane];
                if (s.uses3DSize)
                {
                    s.size.y.data()[i + lane] = sy[lane];
                    s.size.z.data()[i + lane] = sz[lane];
                }
            }

        Random01x4(random, r);
        // The sign covers the sum: an offset of 10 and a curve value of 20 give 30, or -30 for a
        // reversed particle.
        startRotation.Evaluate4(times, r, v);
        for (int lane = 0; lane < 4; ++lane)
            s.rotation.z.data()[i + lane] = sign[lane] * (rotationOffset.z + v[lane]);
        if (s.uses3DRotation)
        {
            // Without rotation3D the x and y angles are stored as zero, overwriting whatever the
            // slot held.
            float rx[4] = {};
            float ry[4] = {};
            if (rotation3D)
            {
                Random01x4(random, r);
                startRotationX.Evaluate4(times, r, v);
                for (int lane = 0; lane < 4; ++lane)
                    rx[lane] = sign[lane] * (rotationOffset.x + v[lane]);
                Random01x4(random, r);
                startRotationY.Evaluate4(times, r, v);
                for (int lane = 0; lane < 4; ++lane)
                    ry[lane] = sign[lane] * (rotationOffset.y + v[lane]);
            }
            for (int lane = 0; lane < 4; ++lane)
            {
                s.rotation.x.data()[i + lane] = rx[lane];
                s.rotation.y.data()[i + lane] = ry[lane];
            }
        }

        ColorRGBA32 colors[4];
        Random01x4(random, r);
        startColor.Evaluate4(times, r, colors);
        for (int lane = 0; lane < 4; ++lane)
        {
            const size_t k = i + lane;
            ResetOthers(s, k);
            if (s.usesInheritedVelocity)
                Zero3(s.inheritedVelocity, k);
            // The override tints the evaluated colour; the default white leaves it exactly as it
            // was.
            s.color.data()[k] = MultiplyColor(colors[lane].rgba, overrideColor.rgba);
            if (s.usesAxisOfRotation)
                Set3(s.axisOfRotation, k, axis);
            if (s.usesLightBits)
                ClearBit(s.lightBits, k);
            if (s.usesTriggerBits)
                ClearBit(s.triggerBits, k);
            // Marks the trail empty: with 8 points at most, newest is 7, the slot before 0 when
            // indices wrap, and oldest is 0. The size check keeps padding lanes from writing past
            // the trail arrays.
            if (s.usesTrailData && k < s.trailData.newestPoint.size())
            {
                s.trailData.newestPoint[k] = s.trailData.maxPointsPerParticle - 1;
                s.trailData.oldestPoint[k] = 0;
                s.trailData.pointCount[k] = 0;
            }
        }
    }
}

// Appends a batch from the caller's count onwards and advances that count. The storage must
// already have room, since whole groups are written. Emit overrides are not applied here.
void InitialModule::StartScheduled(const ParticleMainSettings& settings, ParticleStorage& s,
                                   const Matrix4x4f& emitterMatrix, const Vector3f& emitterVelocity,
                                   const ParticleEmissionBatch& batch, size_t& count)
{
    // The whole batch shares one cycle time, so all lanes evaluate the curves at the same point.
    const float t = batch.cycleTime / settings.lengthInSec;
    const float times[4] = {t, t, t, t};
    const Vector3f position = emitterMatrix.GetPosition();
    const Vector3f direction = StartDirection(emitterMatrix);
    int64_t remaining = batch.count;
    for (uint64_t j = 0; j < batch.count; j += 4)
    {
        float r[4];
        float lifetime[4];
        // Lifetimes are drawn before the seeds, unlike in Start, because they decide whether the
        // group takes up slots at all.
        Random01x4(random, r);
        startLifetime.Evaluate4(times, r, lifetime);
        float left[4];
        bool anyAlive = false;
        for (int lane = 0; lane < 4; ++lane)
        {
            lifetime[lane] = std::max(1e-6f, lifetime[lane]);
            const uint64_t index = j + lane;
            // Particles below spreadCount are spaced through the step, the others share the
            // batch's age. With an interval of 0.01 and a first sub-step of 0.5, index 2 is 0.025
            // older; a lifetime of 5 and an age of 0.1 leave 4.875.
            const float spread = index < batch.spreadCount
                                     ? batch.subStepInterval * (batch.firstSubStep + static_cast<float>(index))
                                     : 0.0f;
            left[lane] = lifetime[lane] - batch.age - spread;
            anyAlive = anyAlive || left[lane] > 0.0f;
        }
        // A group is dropped only when all its lanes have expired. One live lane keeps the whole
        // group, so an expired particle can be stored with an age of 100 percent or more.
        if (!anyAlive)
            continue;

        const size_t i = count;
        count += static_cast<size_t>(std::min<int64_t>(remaining, 4));
        remaining -= 4;
        uint32_t seeds[4];
        RandomNext4(random, seeds);
        float sign[4];
        float v[4];
        for (int lane = 0; lane < 4; ++lane)
        {
            const size_t k = i + lane;
            s.randomSeed.data()[k] = seeds[lane];
            sign[lane] = RotationSign(seeds[lane], randomizeRotationDirection);
            Set3(s.position, k, position);
            Set3(s.velocity, k, direction);
            Zero3(s.animatedVelocity, k);
            // Age is stored as a percentage of the lifetime: 4.875 left of 5 gives 2.5.
            s.agePercent.data()[k] = (1.0f - left[lane] / lifetime[lane]) * 100.0f;
            s.invStartLifetime.data()[k] = 1.0f / lifetime[lane];
        }

        float sx[4];
        float sy[4];
        float sz[4];
        Random01x4(random, r);
        startSize.Evaluate4(times, r, v);
        // Uniform size is the starting point for all axes; the 3D branch replaces only y and z.
        for (int lane = 0; lane < 4; ++lane)
            sx[lane] = sy[lane] = sz[lane] = std::max(0.0f, v[lane]);
        if (size3D && s.uses3DSize)
        {
            Random01x4(random, r);
            startSizeY.Evaluate4(times, r, v);
            for (int lane = 0; lane < 4; ++lane)
                sy[lane] = std::max(0.0f, v[lane]);
            Random01x4(random, r);
            startSizeZ.Evaluate4(times, r, v);
            for (int lane = 0; lane < 4; ++lane)
                sz[lane] = std::max(0.0f, v[lane]);
        }
        for (int lane = 0; lane < 4; ++lane)
        {
            const size_t k = i + lane;
            s.startSize.x.data()[k] = sx[lane];
            if (s.uses3DSize)
            {
                s.startSize.y.data()[k] = sy[lane];
                s.startSize.z.data()[k] = sz[lane];
            }
            if (s.usesSize)
            {
                s.size.x.data()[k] = sx[lane];
                if (s.uses3DSize)
                {
                    s.size.y.data()[k] = sy[lane];
                    s.size.z.data()[k] = sz[lane];
                }
            }
        }

        Random01x4(random, r);
        startRotation.Evaluate4(times, r, v);
        for (int lane = 0; lane < 4; ++lane)
            s.rotation.z.data()[i + lane] = sign[lane] * v[lane];
        if (s.uses3DRotation)
        {
            float rx[4] = {};
            float ry[4] = {};
            if (rotation3D)
            {
                Random01x4(random, r);
                startRotationX.Evaluate4(times, r, v);
                for (int lane = 0; lane < 4; ++lane)
                    rx[lane] = sign[lane] * v[lane];
                Random01x4(random, r);
                startRotationY.Evaluate4(times, r, v);
                for (int lane = 0; lane < 4; ++lane)
                    ry[lane] = sign[lane] * v[lane];
            }
            for (int lane = 0; lane < 4; ++lane)
            {
                s.rotation.x.data()[i + lane] = rx[lane];
                s.rotation.y.data()[i + lane] = ry[lane];
            }
        }

        ColorRGBA32 colors[4];
        Random01x4(random, r);
        startColor.Evaluate4(times, r, colors);
        for (int lane = 0; lane < 4; ++lane)
        {
            const size_t k = i + lane;
            ResetOthers(s, k);
            // Records the emitter's velocity at birth, where Start stores zero.
            if (s.usesInheritedVelocity)
                Set3(s.inheritedVelocity, k, emitterVelocity);
            s.color.data()[k] = colors[lane].rgba;
            if (s.usesAxisOfRotation)
                Set3(s.axisOfRotation, k, Vector3f(0.0f, 0.0f, 1.0f));
            if (s.usesLightBits)
                ClearBit(s.lightBits, k);
        }
    }
}

bool InitialModule::HasWarnedAboutFallbackGravity()
{
    // Relaxed order is enough because the flag publishes no other data.
    return s_GravityWarning.load(std::memory_order_relaxed);
}

Vector3f InitialModule::GetGravity() const
{
    // A zero modifier returns before the physics lookup, so systems without gravity never trigger
    // the warning.
    if (gravityModifier.scalar == 0.0f)
        return Vector3f(0.0f, 0.0f, 0.0f);
    if (IPhysics* physics = GetPhysicsInterface())
        return physics->GetGravity();
    // The exchange returns the previous value, so just one caller logs even when several jobs
    // arrive together.
    if (!s_GravityWarning.exchange(true))
        WarningString("The ParticleSystem uses a gravityModifier, but the Physics Module is stripped, so using a "
                      "default value  of 9.81m/sec/sec for gravity. Disable stripping in Player Settings to fix this.");
    return Vector3f(0.0f, -9.81f, 0.0f);
}

// Adds one step of gravity to the velocities in [first, end) and clears the animated velocity, and
// the rotational speed if asked. The entries of dt repeat every four particles counted from first,
// so first must match the lane that dt[0] was made for.
void InitialModule::Update(const ParticleMainSettings& settings, const ParticlePlaybackState& state, ParticleStorage& s,
                           size_t first, size_t end, const float dt[4], bool clearRotationalSpeed) const
{
    const float t = state.cycleTime / settings.lengthInSec;
    const Vector3f g = GetGravity();
    const bool local = settings.moveWithTransform != kSpaceWorld;
    // Gravity is given in world space. Every simulation space except world takes it through
    // worldToLocal, as a vector and so without translation.
    const auto toSimulation = [&](const Vector3f& a) { return local ? state.worldToLocal.MultiplyVector3(a) : a; };
    const bool randomModifier =
        gravityModifier.minMaxState == kMinMaxCurveTwoCurves || gravityModifier.minMaxState == kMinMaxCurveTwoConstants;
    if (!randomModifier && SqrMagnitude(g) > 1e-8f)
    {
        // One modifier for the whole call: it depends on the system's time alone.
        const float m = gravityModifier.Evaluate(t, 1.0f);
        // The transform runs once per lane, not once per particle. Gravity of -9.81 with a
        // modifier of 1 and a dt of 0.02 adds -0.1962 to the velocity.
        Vector3f steps[4];
        for (int lane = 0; lane < 4; ++lane)
            steps[lane] = toSimulation(g * (m * dt[lane]));
        for (size_t i = first; i < end; ++i)
        {
            const Vector3f& a = steps[(i - first) & 3];
            s.velocity.x[i] += a.x;
            s.velocity.y[i] += a.y;
            s.velocity.z[i] += a.z;
        }
    }
    else if (randomModifier)
    {
        // The modifier is left out here because it differs per particle; the transform is linear,
        // so multiplying afterwards gives the same result.
        Vector3f steps[4];
        for (int lane = 0; lane < 4; ++lane)
            steps[lane] = toSimulation(g * dt[lane]);
        for (size_t i = first; i < end; ++i)
        {
            // The salted seed gives a particle the same random value on each step, so its modifier
            // does not flicker and needs no storage.
            const float m = gravityModifier.Evaluate(t, ParticleRandom01(s.randomSeed[i] + kGravityModifierSalt));
            const Vector3f a = steps[(i - first) & 3] * m;
            s.velocity.x[i] += a.x;
            s.velocity.y[i] += a.y;
            s.velocity.z[i] += a.z;
        }
    }
    // Runs even when gravity is zero, so no animated velocity from the previous step remains.
    for (size_t i = first; i < end; ++i)
        Zero3(s.animatedVelocity, i);
    if (clearRotationalSpeed && s.usesRotationalSpeed)
        for (size_t i = first; i < end; ++i)
        {
            s.rotationalSpeed.z[i] = 0.0f;
            if (s.uses3DRotation)
            {
                s.rotationalSpeed.x[i] = 0.0f;
                s.rotationalSpeed.y[i] = 0.0f;
            }
        }
}
