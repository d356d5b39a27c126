#pragma once
// UnscaledParticles: keeps its particle system moving on unscaled frame time, so an effect plays
// on while the game is paused: at start it simulates one unscaled frame with a restart, then
// every frame one unscaled frame on (children off, fixed time steps on). Main thread only.

#include "Managed/Game/ScriptClasses.h"

namespace VirelEngine
{
struct ParticleSystem;
}

namespace Bowling
{
struct UnscaledParticles
{
    VirelEngine::MonoBehaviour base;
    VirelEngine::ParticleSystem* particles;

    static OzmirtClass* s_Class;
    static void Awake(UnscaledParticles* self);
    static void Start(UnscaledParticles* self);
    static void Update(UnscaledParticles* self);
    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
