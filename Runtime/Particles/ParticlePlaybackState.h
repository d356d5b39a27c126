#pragma once
// A particle system's runtime state: where it is in its cycle, whether it plays, emits or is
// culled, the emitter's matrices and scales, the rigidbody samples its emitter velocity comes
// from, the particles' bounds, its emission accumulator and the records of a procedural
// simulation. Never stored. Written on the main thread and by the system's update job, never
// both at once (the component completes the pending update first).

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AABB.h"
#include "Runtime/Core/Math/Matrix3x3.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Random.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Physics/ParticleQueries.h"

#include <cstdint>

enum ParticlePlayState : int32_t
{
    kParticleStateStopped = 0,
    kParticleStatePlaying = 1,
    kParticleStatePaused = 2,
};

// The emission's accumulator and its random generator.
struct EmissionState
{
    // 1 over the continuous count of the last rate computation (1 when it was below 0.0001):
    // spreads the birth times over the step.
    float interval = 0.0f;
    // The fraction of a particle the last rate computation left over, in [0, 1).
    float carry = 0.0f;
    RandomState random = {0u, 1u, 1812433254u, 1900727103u};

    void Reset(uint32_t seed)
    {
        interval = 0.0f;
        carry = 0.0f;
        SeedRandom(random, seed);
    }
};

// One recorded emission of a procedural system.
struct ParticleEmissionBatch
{
    float cycleTime;
    float age;
    float firstSubStep;
    float subStepInterval;
    uint32_t count;
    uint64_t spreadCount;
};

struct ParticlePlaybackState
{
    ParticlePlaybackState();

    float pendingTime = 0.0f;
    float startDelayRemaining = 0.0f;
    int32_t playState = kParticleStateStopped;
    bool restartOnPlay = true;
    bool stopEmitting = false;
    int64_t rayBudgetRounded = 0;
    bool drivenByParent = false;
    bool procedural = true;
    bool forceNonProcedural = false;
    bool transformChanged = false;
    bool keep3DRotation = false;
    bool keep3DSize = false;
    bool culled = false;
    bool firstUpdate = true;
    double cullTime = 0.0;
    double stopTime = 0.0;
    int32_t loopCount = 0;
    Matrix4x4f localToWorld;
    Matrix4x4f emitterToSimulation;
    Matrix4x4f worldToLocal;
    Matrix3x3f emitterLocalRotation;
    Vector3f previousPosition = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f emitterVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f shapeScale = Vector3f(1.0f, 1.0f, 1.0f);
    Vector3f emitterScale = Vector3f(1.0f, 1.0f, 1.0f);
    bool hasRigidbodySample = false;
    Vector3f rigidbodyPreviousPosition = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f rigidbodyPosition = Vector3f(0.0f, 0.0f, 0.0f);
    Vector3f rigidbodyVelocity = Vector3f(0.0f, 0.0f, 0.0f);
    MinMaxAABB bounds;
    float boundsSizeFloor = 0.0f;
    float cycleTime = 0.0f;
    dynamic_array<ParticleEmissionBatch> emissionBatches;
    EmissionState emissionState;
    dynamic_array<ParticleForceRecord> colliderForces;

    // The emitter position: the translation of localToWorld.
    Vector3f GetEmitterPosition() const { return localToWorld.GetPosition(); }
};
