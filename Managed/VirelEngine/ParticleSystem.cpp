/*
 * Records what each simulate call asked for in the component's own fields, without running an
 * effect, and registers the class and that one method with the script runtime.
 */
#include "Managed/VirelEngine/ParticleSystem.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"

namespace VirelEngine
{
OzmirtClass* ParticleSystem::s_Class = nullptr;

void ParticleSystem::SimulateOverload(ParticleSystem* self, float time, bool withChildren, bool restart,
                                      bool fixedTimeStep)
{
    if (self == nullptr)
    {
        // The return after the raise keeps the writes below off a null self even if the raise
        // comes back.
        ozmirt::RaiseManaged("System", "NullReferenceException",
                             "Object reference not set to an instance of an object.");
        return;
    }
    self->m_SimulateCount += 1;
    self->m_LastSimulateTime = time;
    self->m_LastWithChildren = withChildren;
    self->m_LastRestart = restart;
    self->m_LastFixedTimeStep = fixedTimeStep;
    // Restart drops the old total first: with 2.0 stored and time 0.5 the result is 2.5, or 0.5
    // with restart.
    self->m_SimulatedTime = (restart ? 0.0f : self->m_SimulatedTime) + time;
}
} // namespace VirelEngine

void DeclareParticleSystemClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace ozmirt;
    OzmirtClass* system =
        DeclareClass(image, "VirelEngine", "ParticleSystem", MonoBehaviour::s_Class, sizeof(ParticleSystem));
    ParticleSystem::s_Class = system;
    if (system == nullptr)
        return;
    AddInstanceMethod<&ParticleSystem::SimulateOverload>(system, "SimulateOverload");
}
