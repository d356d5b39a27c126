#include "bench/BenchmarkMain.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Plane.h"

#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <vector>

// Spheres in four culling groups of one camera, each with three distance bands, updated through
// the culling groups' jobs (visibility against the six planes of a frustum, then the bands)
// against a plain single-threaded loop testing the same spheres against the same planes and
// bands, which checks that it wrote the states the groups hold. The ratio is the groups' time
// over the plain loop's. At 10 000 spheres the calling thread does the work alone; 100 000 are
// split between the workers.
namespace
{
constexpr int32_t kGroupCount = 4;
constexpr int32_t kCamera = 1;
const float kBands[3] = {25.0f, 400.0f, 2500.0f};
const int64_t kSphereCounts[2] = {10000, 100000};

struct SphereSet
{
    std::vector<std::vector<CullingGroupSphere>> spheres;
    std::vector<std::unique_ptr<CullingGroup>> groups;
};
SphereSet s_Sets[2];
Plane s_Planes[6];

SphereSet& GetSet(int64_t sphereCount)
{
    return s_Sets[sphereCount == kSphereCounts[0] ? 0 : 1];
}

void FillSets()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-100.0f, 100.0f);
    std::uniform_real_distribution<float> radius(0.2f, 3.0f);
    for (int s = 0; s < 2; ++s)
    {
        SphereSet& set = s_Sets[s];
        set.spheres.assign(kGroupCount, {});
        for (int64_t i = 0; i < kSphereCounts[s]; ++i)
            set.spheres[size_t(i % kGroupCount)].push_back(
                {Vector3f(position(random), position(random), position(random)), radius(random)});
        for (int32_t g = 0; g < kGroupCount; ++g)
        {
            set.groups.emplace_back(new CullingGroup());
            CullingGroup& group = *set.groups.back();
            group.SetTargetCamera(kCamera);
            group.SetSpheres(set.spheres[size_t(g)].data(), int32_t(set.spheres[size_t(g)].size()));
            group.SetBandDistances(kBands, 3);
        }
    }
    // A box-shaped view volume of half size 60 around the origin, looking down +z.
    const Vector3f axes[3] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
    for (int a = 0; a < 3; ++a)
    {
        s_Planes[a * 2] = Plane(axes[a], 60.0f);
        s_Planes[a * 2 + 1] = Plane(axes[a] * -1.0f, 60.0f);
    }
}

// Only the groups of the set being measured are registered.
void RegisterSet(SphereSet& set, bool registered)
{
    for (std::unique_ptr<CullingGroup>& group : set.groups)
        group->SetRegistered(registered);
}

void CullingGroups(benchmark::State& state)
{
    SphereSet& set = GetSet(state.range(0));
    RegisterSet(set, true);
    for (auto _ : state)
    {
        CullingGroupList::CullGroups(kCamera, s_Planes, 6);
        benchmark::DoNotOptimize(set.groups[0]->GetStates());
    }
    RegisterSet(set, false);
    state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(CullingGroups)->Arg(kSphereCounts[0])->Arg(kSphereCounts[1])->Unit(benchmark::kMicrosecond);

void PlainSphereLoop(benchmark::State& state)
{
    SphereSet& set = GetSet(state.range(0));
    std::vector<std::vector<uint8_t>> states(kGroupCount);
    for (int32_t g = 0; g < kGroupCount; ++g)
        states[size_t(g)].assign(set.spheres[size_t(g)].size(), 0);
    for (auto _ : state)
    {
        for (int32_t g = 0; g < kGroupCount; ++g)
        {
            // Read out of the vector first: the byte stores could otherwise alias its pointers.
            const CullingGroupSphere* spheres = set.spheres[size_t(g)].data();
            const size_t count = set.spheres[size_t(g)].size();
            uint8_t* out = states[size_t(g)].data();
            for (size_t i = 0; i < count; ++i)
            {
                const CullingGroupSphere& sphere = spheres[i];
                const float distance = Dot(sphere.position, sphere.position) - sphere.radius * sphere.radius;
                uint8_t value = uint8_t((distance > kBands[0]) + (distance > kBands[1]) + (distance > kBands[2]));
                bool visible = true;
                for (const Plane& plane : s_Planes)
                    visible = visible && Dot(plane.normal, sphere.position) + plane.distance >= -sphere.radius;
                if (visible && value < 3)
                    value |= CullingGroup::kVisibleBit;
                out[i] = value;
            }
        }
        benchmark::DoNotOptimize(states[0].data());
    }
    state.SetItemsProcessed(state.iterations() * state.range(0));
    // The same work: the groups, culled once more, hold what the loop wrote.
    RegisterSet(set, true);
    CullingGroupList::CullGroups(kCamera, s_Planes, 6);
    RegisterSet(set, false);
    for (int32_t g = 0; g < kGroupCount; ++g)
        if (std::memcmp(states[size_t(g)].data(), set.groups[size_t(g)]->GetStates(), states[size_t(g)].size()) != 0)
            state.SkipWithError("the plain loop's states differ from the groups'");
}
BENCHMARK(PlainSphereLoop)->Arg(kSphereCounts[0])->Arg(kSphereCounts[1])->Unit(benchmark::kMicrosecond);

void SetUp()
{
    CreateJobScheduler("Virel Job System", "Worker Thread", 3);
    CullingGroupList::Create();
    FillSets();
}

void TearDown()
{
    for (SphereSet& set : s_Sets)
        set.groups.clear();
    CullingGroupList::Destroy();
    DestroyJobScheduler();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"10 000 culling-group spheres in four groups, jobs over a plain loop", "CullingGroups/10000",
         "PlainSphereLoop/10000", kAtMost, 1.2},
        {"100 000 culling-group spheres in four groups, jobs over a plain loop", "CullingGroups/100000",
         "PlainSphereLoop/100000", kAtMost, 1.2},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
