/*
 * Puts the modules back to their defaults through their own Reset.
 */
#include "Runtime/Particles/ParticleModuleSet.h"

void ParticleModuleSet::Reset()
{
    ForEachModule([](auto& module) { module.Reset(); });
}
