#pragma once
// VirelEngine.ParticleSystem as far as the game uses it: SimulateOverload moves the effect on by
// a time (restarting it first when asked), and the component keeps what it was asked: the
// number of calls, the last call's arguments and the time simulated since the last restart.
// Nothing is emitted or drawn yet; the particle system replaces the component, keeping the name
// and the call. Main thread only.

#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngine
{
struct ParticleSystem : MonoBehaviour
{
    int32_t m_SimulateCount;
    float m_LastSimulateTime;
    bool m_LastWithChildren;
    bool m_LastRestart;
    bool m_LastFixedTimeStep;
    // Seconds simulated since the last restart.
    float m_SimulatedTime;

    static OzmirtClass* s_Class;

    static void SimulateOverload(ParticleSystem* self, float time, bool withChildren, bool restart, bool fixedTimeStep);
};
} // namespace VirelEngine
