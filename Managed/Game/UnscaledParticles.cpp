/*
 * Advances one particle system by hand with the frame's unscaled delta: Awake looks the component
 * up on the same object, Start restarts the simulation and Update carries it on, both through one
 * helper.
 */
#include "Managed/Game/UnscaledParticles.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/ParticleSystem.h"

namespace Bowling
{
OzmirtClass* UnscaledParticles::s_Class = nullptr;

namespace
{
// The restart flag is the sole difference between the two callers; with false the simulation goes
// on from where the last call left it.
void Simulate(UnscaledParticles* self, bool restart)
{
    VirelEngine::ParticleSystem::SimulateOverload(self->particles, Time::GetUnscaledDeltaTime(), false, restart, true);
}
} // namespace

void UnscaledParticles::Awake(UnscaledParticles* self)
{
    self->particles = VirelEngine::GetComponent<VirelEngine::ParticleSystem>(&self->base);
}

void UnscaledParticles::Start(UnscaledParticles* self)
{
    Simulate(self, true);
}

void UnscaledParticles::Update(UnscaledParticles* self)
{
    Simulate(self, false);
}

void UnscaledParticles::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class = DeclareClass(image, nameSpace, "UnscaledParticles", VirelEngine::MonoBehaviour::s_Class,
                                            sizeof(UnscaledParticles));
    if (k == nullptr)
        return;
    AddInstanceMethod<&Awake>(k, "Awake");
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
}
} // namespace Bowling
