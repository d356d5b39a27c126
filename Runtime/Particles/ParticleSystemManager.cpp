/*
 * Keeps the process's single particle manager behind a file-local pointer. Creating it again while
 * one exists does nothing, and destroying it clears the pointer, so a later creation starts
 * afresh.
 */
#include "Runtime/Particles/ParticleSystemManager.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <ctime>
#include <new>

namespace
{
ParticleSystemManager* s_Manager = nullptr;
}

ParticleSystemManager::ParticleSystemManager() : activeSystems(kMemManager)
{
    activeSystems.reserve(32);
    SeedRandom(random, static_cast<uint32_t>(std::time(nullptr)));
}

ParticleSystemManager* GetParticleSystemManager()
{
    return s_Manager;
}

void CreateParticleSystemManager()
{
    if (s_Manager != nullptr)
        return;
    void* memory = AllocateWithLabel(sizeof(ParticleSystemManager), alignof(ParticleSystemManager), kMemManager,
                                     kAllocateOptionNone, __FILE__, __LINE__);
    if (memory != nullptr)
        s_Manager = new (memory) ParticleSystemManager();
}

void DestroyParticleSystemManager()
{
    if (s_Manager == nullptr)
        return;
    // Placement new built the object in labelled memory, so its destructor runs by hand before the
    // block is freed.
    s_Manager->~ParticleSystemManager();
    FreeWithLabel(s_Manager, kMemManager);
    s_Manager = nullptr;
}
