// The bowling scene through the engine: game objects with colliders and rigidbodies, the physics
// manager stepping on the fixed delta (transforms pushed in, the kit step, poses written back),
// against the same scene directly on Bullet with the same constants. 1, 10 and 100 lanes of hull
// pins, 500 steps each; the engine runs once with the kit's tasks on the stepping thread alone
// and once on the engine's job system. Each run reports its total, median and maximum step, the
// ratio engine / direct and the pins felled, fewest in a lane.

#include "bench/BenchmarkMain.h"
#include "bench/BowlingDirectBullet.h"

#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <vector>

namespace
{
using namespace bowling;

// The direct-Bullet figures, measured before the engine (and with it the kit) starts.
std::map<int, BowlingRunStats> s_Direct;

PhysicMaterial* MakeMaterial(float friction, float bounciness)
{
    PhysicMaterial* material = Object::Produce<PhysicMaterial>();
    material->Reset();
    material->SetDynamicFriction(friction);
    material->SetStaticFriction(friction);
    // The clamped sum a + b as the average of doubled values.
    material->SetBounciness(2.0f * bounciness);
    material->SetFrictionCombine(1);
    material->SetBounceCombine(0);
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    return material;
}

Mesh* MakePinMesh()
{
    const std::vector<float> points = PinHullPoints();
    std::vector<Vector3f> positions;
    for (size_t i = 0; i + 2 < points.size(); i += 3)
        positions.push_back(Vector3f(points[i], points[i + 1], points[i + 2]));
    // Triangles between neighbouring rings: a hull collider cooks the points, the triangles only
    // make the mesh one with primitives.
    std::vector<uint32_t> indices;
    for (int ring = 0; ring + 1 < kPinRings; ++ring)
        for (int k = 0; k < kPinPointsPerRing; ++k)
        {
            const uint32_t a = uint32_t(ring * kPinPointsPerRing + k);
            const uint32_t b = uint32_t(ring * kPinPointsPerRing + (k + 1) % kPinPointsPerRing);
            indices.insert(indices.end(), {a, a + kPinPointsPerRing, b, b, a + kPinPointsPerRing, b + kPinPointsPerRing});
        }
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetName("Pin");
    mesh->SetVertices(positions.data(), positions.size());
    mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles);
    return mesh;
}

struct EngineScene
{
    std::vector<GameObject*> lanes;
    std::vector<std::vector<GameObject*>> pins;
    std::vector<Object*> assets;
};

GameObject* MakeObject(const char* name, const Vector3f& position)
{
    GameObject* go = CreateGameObject(name, {"Transform"});
    go->QueryComponent<Transform>()->SetPosition(position);
    return go;
}

void BuildScene(EngineScene& scene, int laneCount)
{
    PhysicMaterial* laneMaterial = MakeMaterial(kLaneFriction, kLaneRestitution);
    PhysicMaterial* ballMaterial = MakeMaterial(kBallFriction, kBallRestitution);
    PhysicMaterial* pinMaterial = MakeMaterial(kPinFriction, kPinRestitution);
    Mesh* pinMesh = MakePinMesh();
    scene.assets = {laneMaterial, ballMaterial, pinMaterial, pinMesh};
    scene.pins.resize(size_t(laneCount));
    for (int lane = 0; lane < laneCount; ++lane)
    {
        GameObject* box = MakeObject("Lane", Vector3f(LaneCentreX(lane), -kLaneThickness * 0.5f, kLaneLength * 0.5f));
        AddComponentsByName(*box, {"BoxCollider"});
        BoxCollider* collider = box->QueryComponent<BoxCollider>();
        collider->SetSize(Vector3f(kLaneWidth, kLaneThickness, kLaneLength));
        collider->SetMaterial(laneMaterial->GetInstanceID());
        scene.lanes.push_back(box);
        for (int pin = 0; pin < 10; ++pin)
        {
            float x, z;
            PinBase(lane, pin, x, z);
            GameObject* go = MakeObject("Pin", Vector3f(x, 0.0f, z));
            AddComponentsByName(*go, {"MeshCollider"});
            MeshCollider* hull = go->QueryComponent<MeshCollider>();
            hull->SetMaterial(pinMaterial->GetInstanceID());
            hull->SetConvex(true);
            hull->SetMesh(pinMesh->GetInstanceID());
            AddComponentsByName(*go, {"Rigidbody"});
            Rigidbody* body = go->QueryComponent<Rigidbody>();
            body->SetAngularDrag(0.0f);
            body->SetMass(kPinMass);
            body->SetCenterOfMass(Vector3f(0.0f, kPinCentreOfMassHeight, 0.0f));
            scene.pins[size_t(lane)].push_back(go);
        }
        GameObject* ball = MakeObject("Ball", Vector3f(LaneCentreX(lane) + kBallOffsetX, kBallRadius, kBallStartZ));
        AddComponentsByName(*ball, {"SphereCollider", "Rigidbody"});
        SphereCollider* sphere = ball->QueryComponent<SphereCollider>();
        sphere->SetRadius(kBallRadius);
        sphere->SetMaterial(ballMaterial->GetInstanceID());
        Rigidbody* body = ball->QueryComponent<Rigidbody>();
        body->SetAngularDrag(0.0f);
        body->SetMass(kBallMass);
        body->SetVelocity(Vector3f(0.0f, 0.0f, kBallSpeed));
        scene.lanes.push_back(ball);
    }
}

void CountFallen(const EngineScene& scene, BowlingRunStats& stats)
{
    stats.fallenPins = 0;
    stats.fewestFallenInALane = 10;
    for (const std::vector<GameObject*>& lane : scene.pins)
    {
        int fallen = 0;
        for (GameObject* pin : lane)
        {
            Transform* transform = pin->QueryComponent<Transform>();
            const Quaternionf rotation = transform->GetWorldRotation();
            const Vector3f up = RotateVectorByQuat(rotation, Vector3f(0, 1, 0));
            const Vector3f centre =
                transform->GetWorldPosition() + RotateVectorByQuat(rotation, Vector3f(0, kPinCentreOfMassHeight, 0));
            if (PinFallen(up.y, centre.y))
                ++fallen;
        }
        stats.fallenPins += fallen;
        stats.fewestFallenInALane = std::min(stats.fewestFallenInALane, fallen);
    }
}

void DestroyScene(EngineScene& scene)
{
    for (const std::vector<GameObject*>& lane : scene.pins)
        for (GameObject* pin : lane)
            DestroyObjectImmediate(pin);
    for (GameObject* go : scene.lanes)
        DestroyObjectImmediate(go);
    for (Object* asset : scene.assets)
        Object::Delete(asset);
    scene = EngineScene();
}

BowlingRunStats RunEngine(int laneCount)
{
    PhysicsManager* manager = Object::Produce<PhysicsManager>();
    manager->Reset();
    SetManagerInTable(ManagerContext::kPhysicsManager, manager);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    manager->SetSleepThreshold(kSleepEnergy);
    EngineScene scene;
    BuildScene(scene, laneCount);
    // Part of the set-up: the transform changes of building the scene reach the kit now.
    manager->SyncTransforms();
    std::vector<double> seconds;
    seconds.reserve(kSteps);
    for (int step = 0; step < kSteps; ++step)
    {
        const auto start = std::chrono::steady_clock::now();
        manager->Simulate(kStep);
        seconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    BowlingRunStats stats;
    SummariseSteps(seconds, stats);
    CountFallen(scene, stats);
    DestroyScene(scene);
    SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
    Object::Delete(manager);
    return stats;
}

// The job system's worker count for a run: 0 keeps the kit's tasks on the stepping thread.
void UseWorkers(int workers)
{
    DestroyJobScheduler();
    CreateJobScheduler("Virel Job System", "Worker Thread", workers);
}

void EngineBowling(benchmark::State& state)
{
    const int lanes = int(state.range(0));
    const bool jobs = state.range(1) != 0;
    UseWorkers(jobs ? -1 : 0);
    BowlingRunStats stats;
    for (auto _ : state)
    {
        stats = RunEngine(lanes);
        state.SetIterationTime(stats.totalSeconds);
    }
    const BowlingRunStats& direct = s_Direct[lanes];
    state.counters["engine_ms"] = stats.totalSeconds * 1e3;
    state.counters["median_step_ms"] = stats.medianStepSeconds * 1e3;
    state.counters["max_step_ms"] = stats.maxStepSeconds * 1e3;
    state.counters["direct_ms"] = direct.totalSeconds * 1e3;
    state.counters["ratio"] = direct.totalSeconds > 0 ? stats.totalSeconds / direct.totalSeconds : 0.0;
    state.counters["fallen"] = stats.fallenPins;
    state.counters["fewest_in_a_lane"] = stats.fewestFallenInALane;
    state.counters["direct_fallen"] = direct.fallenPins;
    std::printf("engine %s, %d lanes: total %.1f ms, median step %.3f ms, max step %.3f ms, %d pins fallen (fewest "
                "in a lane %d); direct Bullet: %.1f ms, %d fallen; ratio %.2f\n",
                jobs ? "on the job system" : "single-threaded", lanes, stats.totalSeconds * 1e3,
                stats.medianStepSeconds * 1e3, stats.maxStepSeconds * 1e3, stats.fallenPins,
                stats.fewestFallenInALane, direct.totalSeconds * 1e3, direct.fallenPins,
                direct.totalSeconds > 0 ? stats.totalSeconds / direct.totalSeconds : 0.0);
}
BENCHMARK(EngineBowling)
    ->Args({1, 0})
    ->Args({10, 0})
    ->Args({100, 0})
    ->Args({100, 1})
    ->Iterations(1)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

void SetUp()
{
    PrintBowlingSettings();
    for (int lanes : {1, 10, 100})
    {
        s_Direct[lanes] = RunDirectBullet(lanes);
        std::printf("direct Bullet, %d lanes: total %.1f ms, median step %.3f ms, max step %.3f ms, %d pins fallen "
                    "(fewest in a lane %d)\n",
                    lanes, s_Direct[lanes].totalSeconds * 1e3, s_Direct[lanes].medianStepSeconds * 1e3,
                    s_Direct[lanes].maxStepSeconds * 1e3, s_Direct[lanes].fallenPins,
                    s_Direct[lanes].fewestFallenInALane);
    }
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    InitializeEngine();
    InitializeEngineGraphics();
}

void TearDown()
{
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"the bowling scene of 1 lane through the engine, over the same scene directly on Bullet",
         "EngineBowling/1/0/manual_time", "", kAtMost, 1.1, "ratio"},
        {"the bowling scene of 10 lanes through the engine, over the same scene directly on Bullet",
         "EngineBowling/10/0/manual_time", "", kAtMost, 1.1, "ratio"},
        {"the bowling scene of 100 lanes through the engine, over the same scene directly on Bullet",
         "EngineBowling/100/0/manual_time", "", kAtMost, 1.1, "ratio"},
        {"the bowling scene of 100 lanes through the engine on the job system, over single-threaded direct Bullet",
         "EngineBowling/100/1/manual_time", "", kAtMost, 1.0, "ratio"},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
