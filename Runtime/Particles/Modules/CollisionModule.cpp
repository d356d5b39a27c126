/*
 * Sets the defaults for particle collisions and bounds the settings that have limits, among them
 * the kill speeds, which depend on each other.
 */
#include "Runtime/Particles/Modules/CollisionModule.h"

#include <algorithm>

CollisionModule::CollisionModule()
{
    // Seeding happens only at construction, so a later Reset does not restart the random sequence.
    SeedModuleRandom(random);
    Reset();
}

void CollisionModule::Reset()
{
    enabled = false;
    type = 0;
    collisionMode = 0;
    colliderForce = 0.0f;
    multiplyColliderForceByCollisionAngle = true;
    multiplyColliderForceByParticleSpeed = false;
    multiplyColliderForceByParticleSize = false;
    m_Dampen.Reset(kMinMaxCurveConstant, 0.0f);
    m_Bounce.Reset(kMinMaxCurveConstant, 1.0f);
    m_EnergyLossOnCollision.Reset(kMinMaxCurveConstant, 0.0f);
    minKillSpeed = 0.0f;
    maxKillSpeed = 10000.0f;
    radiusScale = 1.0f;
    collidesWithDynamic = true;
    interiorCollisions = false;
    maxCollisionShapes = 256;
    collidesWith.m_Bits = 0xFFFFFFFFu;
    quality = 0;
    voxelSize = 0.5f;
    collisionMessages = false;
}

void CollisionModule::Validate()
{
    ClampCurveScalar(m_Dampen, 0.0f, 1.0f);
    ClampCurveScalar(m_Bounce, 0.0f, 2.0f);
    ClampCurveScalar(m_EnergyLossOnCollision, 0.0f, 1.0f);
    // The maximum is settled first because the minimum is capped by it: a maximum of -5 with a
    // minimum of 3 ends as 0 and 0.
    maxKillSpeed = std::max(maxKillSpeed, 0.0f);
    minKillSpeed = std::min(minKillSpeed, maxKillSpeed);
    radiusScale = std::max(radiusScale, 0.01f);
    maxCollisionShapes = std::max(maxCollisionShapes, 0);
    colliderForce = std::max(colliderForce, 0.0f);
}
