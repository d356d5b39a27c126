#include "bench/BenchmarkMain.h"
#include "Runtime/Camera/CullingGroup.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Plane.h"

#include <benchmark/benchmark.h>

#include <memory>
#include <random>
#include <vector>

// 10 000 spheres in four culling groups of one camera, each with three distance bands, updated
// through the culling groups' jobs (visibility against the six planes of a frustum, then the
// bands) against a plain single-threaded loop testing the same spheres against the same planes
// and bands. The ratio is the groups' time over the plain loop's.
namespace
{
constexpr int32_t kSphereCount = 10000;
constexpr int32_t kGroupCount = 4;
constexpr int32_t kCamera = 1;
const float kBands[3] = {25.0f, 400.0f, 2500.0f};

std::vector<std::vector<CullingGroupSphere>> s_Spheres;
std::vector<std::unique_ptr<CullingGroup>> s_Groups;
Plane s_Planes[6];

void FillSpheres()
{
    std::mt19937 random(7);
    std::uniform_real_distribution<float> position(-100.0f, 100.0f);
    std::uniform_real_distribution<float> radius(0.2f, 3.0f);
    s_Spheres.assign(kGroupCount, {});
    for (int32_t i = 0; i < kSphereCount; ++i)
        s_Spheres[size_t(i % kGroupCount)].push_back(
            {Vector3f(position(random), position(random), position(random)), radius(random)});
    // A box-shaped view volume of half size 60 around the origin, looking down +z.
    const Vector3f axes[3] = {Vector3f(1, 0, 0), Vector3f(0, 1, 0), Vector3f(0, 0, 1)};
    for (int a = 0; a < 3; ++a)
    {
        s_Planes[a * 2] = Plane(axes[a], 60.0f);
        s_Planes[a * 2 + 1] = Plane(axes[a] * -1.0f, 60.0f);
    }
}

void CullingGroups(benchmark::State& state)
{
    for (auto _ : state)
    {
        CullingGroupList::CullGroups(kCamera, s_Planes, 6);
        benchmark::DoNotOptimize(s_Groups[0]->GetStates());
    }
    state.SetItemsProcessed(state.iterations() * kSphereCount);
}
BENCHMARK(CullingGroups)->Unit(benchmark::kMicrosecond);

void PlainSphereLoop(benchmark::State& state)
{
    std::vector<std::vector<uint8_t>> states(kGroupCount);
    for (int32_t g = 0; g < kGroupCount; ++g)
        states[size_t(g)].assign(s_Spheres[size_t(g)].size(), 0);
    for (auto _ : state)
    {
        for (int32_t g = 0; g < kGroupCount; ++g)
        {
            const std::vector<CullingGroupSphere>& spheres = s_Spheres[size_t(g)];
            uint8_t* out = states[size_t(g)].data();
            for (size_t i = 0; i < spheres.size(); ++i)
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
    state.SetItemsProcessed(state.iterations() * kSphereCount);
}
BENCHMARK(PlainSphereLoop)->Unit(benchmark::kMicrosecond);

void SetUp()
{
    CreateJobScheduler("Virel Job System", "Worker Thread", 3);
    CullingGroupList::Create();
    FillSpheres();
    for (int32_t g = 0; g < kGroupCount; ++g)
    {
        s_Groups.emplace_back(new CullingGroup());
        CullingGroup& group = *s_Groups.back();
        group.SetTargetCamera(kCamera);
        group.SetSpheres(s_Spheres[size_t(g)].data(), int32_t(s_Spheres[size_t(g)].size()));
        group.SetBandDistances(kBands, 3);
        group.SetRegistered(true);
    }
}

void TearDown()
{
    s_Groups.clear();
    CullingGroupList::Destroy();
    DestroyJobScheduler();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"10 000 culling-group spheres in four groups, jobs over a plain loop", "CullingGroups", "PlainSphereLoop",
         kAtMost, 1.2},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
