/*
 * Completes a new playback state: both record arrays use particle memory, the matrices are
 * identity and the bounds are a point at the origin.
 */
#include "Runtime/Particles/ParticlePlaybackState.h"

ParticlePlaybackState::ParticlePlaybackState() : emissionBatches(kMemParticles), colliderForces(kMemParticles)
{
    localToWorld.MakeIdentity();
    emitterToSimulation.MakeIdentity();
    worldToLocal.MakeIdentity();
    emitterLocalRotation.SetIdentity();
    bounds.m_Min = Vector3f(0.0f, 0.0f, 0.0f);
    bounds.m_Max = Vector3f(0.0f, 0.0f, 0.0f);
}
