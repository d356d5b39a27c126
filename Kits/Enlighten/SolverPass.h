#pragma once
// One solver pass of the CPU update manager (its worker thread builds and runs it): the systems
// and probe sets to solve with the lights and environment each sees, split into units that the
// thread group's tasks take in turn. Internal to the kit.

#include "Kits/Enlighten/UpdateManager.h"

namespace Enlighten
{
// An environment as the solver keeps it: the cube's texels and their projection on the nine
// spherical-harmonic basis functions per colour channel.
struct MultithreadCpuUpdateManager::Environment
{
    Geo::GeoGuid m_Id = {0, 0};
    int32_t m_Resolution = 0;
    float* m_Data = nullptr;
    float m_Radiance[27] = {};
};
void ProjectEnvironment(MultithreadCpuUpdateManager::Environment& environment);

// Irradiance (divided by pi, so a uniform sky of radiance 1 gives 1) of an environment's
// projection for a unit normal; zero without an environment.
void EvaluateEnvironment(const float radiance[27], const float normal[3], float rgb[3]);
// The direct light of every light at a surface point, and the luminance-weighted direction it
// comes from (not normalised).
void EvaluateLights(const InputLight* lights, int32_t lightCount, const float position[3], const float normal[3],
                    float rgb[3], float direction[3]);

struct SolverPass
{
    SolverPass(MultithreadCpuUpdateManager& manager, const UpdateManagerProperties& properties,
               const SolveParameters& parameters);
    ~SolverPass();

    void AddSystem(BaseSystem* system, const MultithreadCpuUpdateManager::Environment* environment);
    void AddProbeSet(BaseProbeSet* probeSet, const MultithreadCpuUpdateManager::Environment* environment);
    void SetLights(const InputLight* lights, int32_t count);
    // Solves every unit, over the thread group's threads when there is one.
    void Run(IThreadGroup* group);
    // One unit (a system or a probe set); false when none was left.
    bool RunNextUnit();

    int32_t GetSystemCount() const { return m_SystemCount; }
    BaseSystem* GetSystem(int32_t i) const { return m_Systems[i].system; }
    int32_t GetProbeSetCount() const { return m_ProbeSetCount; }
    BaseProbeSet* GetProbeSet(int32_t i) const { return m_ProbeSets[i].probeSet; }

private:
    struct SystemUnit
    {
        BaseSystem* system;
        const MultithreadCpuUpdateManager::Environment* environment;
    };
    struct ProbeSetUnit
    {
        BaseProbeSet* probeSet;
        const MultithreadCpuUpdateManager::Environment* environment;
    };
    void SolveSystem(const SystemUnit& unit);
    void SolveProbeSet(const ProbeSetUnit& unit);

    const UpdateManagerProperties& m_Properties;
    const SolveParameters& m_Parameters;
    SystemUnit* m_Systems = nullptr;
    int32_t m_SystemCount = 0;
    int32_t m_SystemCapacity = 0;
    ProbeSetUnit* m_ProbeSets = nullptr;
    int32_t m_ProbeSetCount = 0;
    int32_t m_ProbeSetCapacity = 0;
    const InputLight* m_Lights = nullptr;
    int32_t m_LightCount = 0;
    std::atomic<int32_t> m_NextUnit{0};
};
} // namespace Enlighten
