#pragma once
// Particle collision queries: the three operations through which particle systems collide their
// particles with the scene's colliders, push the bodies they hit and test particles against
// trigger colliders. Particles come in blocks of four lanes in structure-of-arrays form; a lane
// whose particle index is not below the particle count is padding. The records below are the
// particle modules' own byte layouts. The colliders near the particles are gathered by one box
// overlap of the kit that gives height fields precedence when more shapes overlap than allowed.
//
// Main thread, during the particle systems' collision and trigger steps; nothing is logged, and
// blocks that meet no collider keep what the caller put in them.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/Vector3.h"

#include <cstddef>
#include <cstdint>

namespace physx
{
class PxRigidActor;
class PxShape;
} // namespace physx
class Collider;
class Rigidbody;

struct alignas(16) ParticleSweepBlock
{
    int32_t index[4];
    float previousX[4], previousY[4], previousZ[4];
    float newX[4], newY[4], newZ[4];
    float radius[4];
};
static_assert(sizeof(ParticleSweepBlock) == 128, "a sweep block is 128 bytes");

struct alignas(16) ParticleOverlapBlock
{
    int32_t index[4];
    float previousX[4], previousY[4], previousZ[4];
    float newX[4], newY[4], newZ[4];
    float radius[4];
    // Set to 1 (touches a listed collider) or 0 per lane; the caller zeroes them beforehand.
    int32_t result[4];
};
static_assert(sizeof(ParticleOverlapBlock) == 144, "an overlap block is 144 bytes");
static_assert(offsetof(ParticleOverlapBlock, radius) == offsetof(ParticleSweepBlock, radius), "shared lanes");

struct ParticleCollisionParams
{
    int32_t collidesWith;
    // Below 1 nothing is done.
    int32_t maxCollisionShapes;
    // 0 or less pushes no body.
    float colliderForce;
    bool collidesWithDynamic;
    bool multiplyColliderForceByParticleSize;
    bool multiplyColliderForceByParticleSpeed;
    bool multiplyColliderForceByCollisionAngle;
};
static_assert(sizeof(ParticleCollisionParams) == 16, "the parameters are 16 bytes");

struct ParticleCollisionRecord
{
    int32_t particleIndex;
    // The particle's previous position.
    Vector3f start;
    // Unit, or zero when the particle did not move.
    Vector3f direction;
    Vector3f normal;
    // The sphere's centre at the moment of contact.
    Vector3f point;
    int32_t colliderInstanceID;
    // The collider's attached rigidbody's, else the collider's own.
    int32_t bodyInstanceID;
};
static_assert(sizeof(ParticleCollisionRecord) == 60, "a collision record is 60 bytes");

struct ParticleForceRecord
{
    Vector3f force;
    Vector3f point;
    Rigidbody* body;
};
static_assert(sizeof(ParticleForceRecord) == 32, "a force record is 32 bytes");

struct BroadphaseShapeEntry
{
    physx::PxRigidActor* actor;
    physx::PxShape* shape;
    int32_t marker;
};

// Sweeps every particle's path of the step as a sphere against the colliders around the
// particles; appends a record per collision and, for dynamic bodies hit while the world plays,
// a force record. Only the first lane of the delta-time vector is used.
void IntersectParticles(const float (&deltaTime)[4], const dynamic_array<ParticleSweepBlock>& blocks,
                        int32_t particleCount, const ParticleCollisionParams& params,
                        dynamic_array<ParticleCollisionRecord>& collisions, dynamic_array<ParticleForceRecord>& forces);
// Pushes each record's body with its force at its point (force mode 0).
void ApplyParticleForces(const dynamic_array<ParticleForceRecord>& forces);
// Each lane's result: whether its swept sphere touches any of the listed colliders (triggers too)
// whose game objects are active; blocks away from them keep their results.
void OverlapParticles(dynamic_array<ParticleOverlapBlock>& blocks, Collider* const* colliders, int32_t colliderCount);

// The shapes whose bounds meet the box (identity rotation), at most maxCount of them, height
// fields first from the end of the array backwards, the others in the kit's order before them;
// answers how many were written.
int32_t CollectBroadphaseShapes(const Vector3f& centre, const Vector3f& halfExtents, int32_t maxCount,
                                BroadphaseShapeEntry* entries, int32_t layerMask, bool dynamic);
// The shape's world bounds at its actor's pose, widened by 1e-5.
void ComputeShapeWorldBounds(const BroadphaseShapeEntry& entry, Vector3f& centre, Vector3f& extents);
