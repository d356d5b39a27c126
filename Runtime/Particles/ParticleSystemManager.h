#pragma once
// The process's particle manager: the list of systems that need per-frame work (each system keeps
// its own position in it), the frame's delta times, the geometry jobs' fences and tickets, and
// the generator every automatic random seed comes from. Created by the particle system's class
// initialisation and destroyed by its cleanup; main thread only.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Core/Math/Random.h"

#include <cstdint>

class ParticleSystem;

struct ParticleSystemManager
{
    // Seeds the generator with the wall-clock time in seconds.
    ParticleSystemManager();

    // The next automatic seed.
    uint32_t NextRandomSeed() { return RandomNext(random); }

    dynamic_array<ParticleSystem*> activeSystems;
    // The particle and the trail geometry jobs' fences (0: none) and tickets.
    uint32_t geometryFence[2] = {0, 0};
    JobTicket geometryJobTicket[2];
    RandomState random;
    float deltaTime = 1.0f;
    float unscaledDeltaTime = 0.0f;
};

// Null outside the window between the class's initialisation and its cleanup.
ParticleSystemManager* GetParticleSystemManager();
void CreateParticleSystemManager();
void DestroyParticleSystemManager();
