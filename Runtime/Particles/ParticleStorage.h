#pragma once
// The live particles of one particle system, as a structure of arrays of 4-byte elements (a
// vector attribute is one array per component). Every array in use holds exactly the particle
// count, which is the size of position.x; optional attributes are switched on by the update
// pipeline from the module settings and cost nothing until then, and an array whose flag is off
// is neither read nor kept up to date.
//
// Kernels work on four particles at a time over the count rounded up to four, without tail
// handling: AddParticles keeps the capacity in blocks of 32 and the array sizes in multiples of
// four while particles are emitted, and every array in use is reserved to the storage's capacity,
// so the slots up to the next multiple of four always exist (PadToSimdWidth fills them).
// Particles are removed by moving the last one into the freed slot: their order is not kept.
//
// A storage is written by its system's update job, by its parents' jobs while they spawn into
// it, and on the main thread once the pending update is complete; geometry jobs read it after the
// updates. referenceCount is the only field two threads change, always with a full barrier:
// the system holds one reference, each scheduled geometry job another, and whoever drops it to 0
// destroys the storage. Failed growth is reported by the memory manager; nothing here logs.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Objects/MessageDispatch.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

typedef dynamic_array<float, 16> ParticleFloatArray;
typedef dynamic_array<uint32_t, 16> ParticleUIntArray;

struct ParticleFloatTriple
{
    ParticleFloatArray x, y, z;
};

// A collision kept for the script message (world space).
struct ParticleCollisionEvent
{
    float intersection[3];
    float normal[3];
    float velocity[3];
    int32_t colliderInstanceID;
    int32_t otherInstanceID;
};
static_assert(sizeof(ParticleCollisionEvent) == 44, "a collision event is 44 bytes");

// The trail points of every particle: particle i owns a ring of maxPointsPerParticle points of
// four floats (x, y, z and a value of the trail module's) starting at point i *
// maxPointsPerParticle; newestPoint and oldestPoint are ring indices within it.
struct ParticleTrailData
{
    dynamic_array<float, 4> points;
    dynamic_array<uint64_t> newestPoint;
    dynamic_array<uint64_t> oldestPoint;
    dynamic_array<uint64_t> pointCount;
    uint64_t particleCapacity = 0;
    uint64_t maxPointsPerParticle = 0;
    // Recomputed after every update: 2 * points + 4 summed over particles with a point.
    uint64_t trailVertexCount = 0;

    float* GetPoint(size_t particle, uint64_t ringIndex)
    {
        return points.data() + (particle * maxPointsPerParticle + ringIndex) * 4;
    }
    const float* GetPoint(size_t particle, uint64_t ringIndex) const
    {
        return points.data() + (particle * maxPointsPerParticle + ringIndex) * 4;
    }

    // Makes rings of pointsPerParticle points (0: the current count, at least 4) for at least
    // capacity particles; each particle's points keep their order, oldest first from the start of
    // its new ring.
    void Reserve(size_t capacity, uint64_t pointsPerParticle = 0);
};

// The exported form of one particle.
struct ParticleRecord
{
    float position[3];
    float velocity[3];
    float animatedVelocity[3];
    float inheritedVelocity[3];
    float axisOfRotation[3];
    float rotation[3];
    float rotationalSpeed[3];
    float startSize[3];
    uint32_t color;
    uint32_t randomSeed;
    float remainingLifetime;
    float startLifetime;
    float emitAccumulator[2];
};

class ParticleStorage;

// Removes the particle at index from a storage of `count` live particles, lowering count by one;
// the system's own kill fires its death sub-emitters first. Without one, the storage's plain
// removal runs.
struct ParticleKillHook
{
    void (*kill)(void* userData, ParticleStorage& storage, size_t index, size_t& count);
    void* userData;
};

class ParticleStorage
{
public:
    ParticleStorage();
    ~ParticleStorage();
    ParticleStorage(const ParticleStorage&) = delete;
    ParticleStorage& operator=(const ParticleStorage&) = delete;

    size_t GetParticleCount() const { return position.x.size(); }
    // The capacity every array in use is reserved to.
    size_t GetCapacity() const { return m_Capacity; }

    // False, leaving the capacity as it was, when an array could not grow.
    bool Reserve(size_t capacity);
    // Sizes every array in use to count; new entries keep whatever the memory held, except
    // custom data (0), trail entries (an empty ring) and bits (0).
    void Resize(size_t count);

    // Grants up to `requested` new particles below maxParticles and returns it in `requested`;
    // nothing is granted when the room for them cannot be reserved.
    // The emitter writes them four at a time from writeIndex (the count rounded up to four), then
    // calls CloseEmissionGap, which moves them down to firstNewIndex.
    void AddParticles(size_t maxParticles, size_t& requested, size_t& writeIndex, size_t& firstNewIndex);
    void CloseEmissionGap(size_t writeIndex, size_t firstNewIndex, size_t granted);

    // Copies every attribute in use of slot src into slot dst (the trigger state excepted).
    void CopyParticle(size_t dst, size_t src);
    // The plain removal: the last live particle moves into the slot.
    void KillParticle(size_t index, size_t& count);
    // Removes the particles whose agePercent is above 100, from `start` on, group of four by group
    // of four. budget (when given) is lowered by one per removal while above 0. With trails that
    // outlive their particles, a dead particle whose trail still holds points stays.
    void KillDeadParticles(size_t start = 0, const ParticleKillHook* hook = nullptr, int32_t* budget = nullptr,
                           bool trailsOutliveParticles = false);

    // Each switches its attribute on, when it is off, with the arrays at the count and their
    // initial values: axis (0, 1, 0), the 3D size components copies of x, everything else 0.
    void EnableAxisOfRotation();
    void EnableRotationalSpeed();
    void Enable3DRotation();
    void Enable3DSize();
    void EnableSize();
    void EnableInheritedVelocity();
    void EnableNoiseSum();
    void EnableNoiseImpulse();
    void EnableLightBits();
    void EnableTrailData();
    void EnableCustomData(int stream);

    void SetEmitAccumulatorCount(int32_t count);
    void SetTriggerBitsEnabled(bool on);
    void SetCollectCollisionEvents(bool on);

    // Clearing a system: no particles, empty trigger lists, every trigger bit 0.
    void Clear();

    void ExportParticles(size_t first, size_t count, ParticleRecord* out) const;
    // Fills the slots from the count up to the next multiple of four with the last particle.
    void PadToSimdWidth();

    ParticleFloatTriple position;
    ParticleFloatTriple velocity;
    ParticleFloatTriple animatedVelocity;
    ParticleFloatTriple inheritedVelocity;
    ParticleFloatTriple axisOfRotation;
    ParticleFloatTriple rotation;
    ParticleFloatTriple rotationalSpeed;
    ParticleFloatTriple startSize;
    ParticleFloatTriple size;
    ParticleUIntArray color; // ColorRGBA32, red in the low byte
    ParticleUIntArray randomSeed;
    ParticleFloatArray agePercent;
    ParticleFloatArray invStartLifetime;
    ParticleFloatTriple noiseSum;
    ParticleFloatTriple noiseImpulse;
    ParticleFloatArray emitAccumulator[2];
    DynamicBitset lightBits;
    dynamic_array<ParticleCollisionEvent> collisionEvents;
    ParticleUIntArray triggerInside;
    ParticleUIntArray triggerOutside;
    ParticleUIntArray triggerEnter;
    ParticleUIntArray triggerExit;
    DynamicBitset triggerBits;
    ParticleTrailData trailData;
    ParticleFloatArray customData[2][4];

    bool usesAxisOfRotation = false;
    bool usesRotationalSpeed = false;
    bool usesSize = false;
    bool uses3DRotation = false;
    bool uses3DSize = false;
    bool usesInheritedVelocity = false;
    bool usesNoiseSum = false;
    bool usesNoiseImpulse = false;
    bool usesLightBits = false;
    bool usesTrailData = false;
    bool usesCustomData[2] = {false, false};
    bool collectsCollisionEvents = false;
    bool usesTriggerBits = false;
    int32_t emitAccumulatorCount = 0;
    std::atomic<int32_t> referenceCount{1};

private:
    // Calls f on every per-particle array of 4-byte elements in use, custom data excepted.
    template <typename F> void ForEachArrayInUse(F&& f);
    void PrepareRotationalSpeed();

    size_t m_Capacity = 0;
};

inline size_t RoundUpToMultipleOf(size_t value, size_t multiple)
{
    return (value + multiple - 1) / multiple * multiple;
}
