// 10 000 rays cast into the 100-lane bowling scene at rest: through the physics manager's
// closest-hit query (the engine's filter, hit conversion and the kit over Bullet) against
// Bullet's own rayTest with its closest-hit callback over the same scene built directly. The
// rays come down from 1 m above the lanes at a slant, at points spread over all 100 lanes, so
// that most strike a lane and some a pin or a ball. Both halves must agree on what each ray
// hits; the run reports both totals, the ratio engine / Bullet and the agreement.

#include "bench/BenchmarkMain.h"
#include "bench/BowlingScene.h"

#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <BulletCollision/CollisionDispatch/btCollisionWorld.h>
#include <LinearMath/btConvexHullComputer.h>
#include <btBulletCollisionCommon.h>

#include <benchmark/benchmark.h>

#include <chrono>
#include <cmath>
#include <cstdio>
#include <memory>
#include <vector>

namespace
{
using namespace bowling;

const int kLanes = 100;
const int kRays = 10000;
// Bullet needs an end point: far beyond the scene, where the engine's ray is unlimited.
const float kBulletRayLength = 1000.0f;

struct TestRay
{
    float origin[3];
    float direction[3];
};

// The same rays every run: a fixed linear congruential sequence.
std::vector<TestRay> MakeRays()
{
    uint32_t state = 12345u;
    auto next = [&state] {
        state = state * 1664525u + 1013904223u;
        return float(state >> 8) / float(1u << 24);
    };
    std::vector<TestRay> rays(kRays);
    const float width = LaneCentreX(kLanes - 1) + kLaneWidth;
    for (TestRay& ray : rays)
    {
        ray.origin[0] = -kLaneWidth * 0.5f + next() * width;
        ray.origin[1] = 1.0f;
        ray.origin[2] = next() * kLaneLength;
        const float dx = (next() - 0.5f) * 0.6f, dz = (next() - 0.5f) * 0.6f;
        const float length = std::sqrt(dx * dx + 1.0f + dz * dz);
        ray.direction[0] = dx / length;
        ray.direction[1] = -1.0f / length;
        ray.direction[2] = dz / length;
    }
    return rays;
}

// What one ray hit: the distance, or -1 for nothing.
struct RaycastRun
{
    double seconds = 0;
    std::vector<float> distances;
};

RaycastRun s_Direct;

// The scene at rest on Bullet alone, built, cast into and dropped before the kit starts: the kit
// routes Bullet's allocations while it lives.
RaycastRun RunDirectBullet(const std::vector<TestRay>& rays)
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btCollisionWorld world(&dispatcher, &broadphase, &configuration);

    btBoxShape laneShape(btVector3(kLaneWidth / 2, kLaneThickness / 2, kLaneLength / 2));
    btSphereShape ballShape(kBallRadius);
    const std::vector<float> nominal = PinHullPoints();
    btConvexHullComputer hull;
    hull.compute(nominal.data(), 3 * sizeof(float), int(nominal.size() / 3), kPinMargin, 0.25f);
    btConvexHullShape pinShape;
    for (int i = 0; i < hull.vertices.size(); ++i)
        pinShape.addPoint(hull.vertices[i], false);
    pinShape.recalcLocalAabb();
    pinShape.setMargin(kPinMargin);

    std::vector<std::unique_ptr<btCollisionObject>> objects;
    auto add = [&](btCollisionShape* shape, const btVector3& position) {
        objects.emplace_back(new btCollisionObject());
        objects.back()->setCollisionShape(shape);
        objects.back()->getWorldTransform().setOrigin(position);
        world.addCollisionObject(objects.back().get());
    };
    for (int lane = 0; lane < kLanes; ++lane)
    {
        const float x = LaneCentreX(lane);
        add(&laneShape, btVector3(x, -kLaneThickness / 2, kLaneLength / 2));
        for (int pin = 0; pin < 10; ++pin)
        {
            float px, pz;
            PinBase(lane, pin, px, pz);
            add(&pinShape, btVector3(px, 0, pz));
        }
        add(&ballShape, btVector3(x + kBallOffsetX, kBallRadius, kBallStartZ));
    }
    world.updateAabbs();
    world.computeOverlappingPairs();

    RaycastRun run;
    run.distances.reserve(rays.size());
    const auto start = std::chrono::steady_clock::now();
    for (const TestRay& ray : rays)
    {
        const btVector3 from(ray.origin[0], ray.origin[1], ray.origin[2]);
        const btVector3 to = from + btVector3(ray.direction[0], ray.direction[1], ray.direction[2]) * kBulletRayLength;
        btCollisionWorld::ClosestRayResultCallback callback(from, to);
        world.rayTest(from, to, callback);
        run.distances.push_back(callback.hasHit() ? float(callback.m_closestHitFraction * kBulletRayLength) : -1.0f);
    }
    run.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    for (auto& object : objects)
        world.removeCollisionObject(object.get());
    return run;
}

GameObject* MakeObject(const Vector3f& position, std::initializer_list<const char*> components)
{
    GameObject* go = CreateGameObject("Bowling", {"Transform"});
    go->QueryComponent<Transform>()->SetPosition(position);
    AddComponentsByName(*go, components);
    return go;
}

// The scene through the engine: a box collider per lane, hull mesh colliders for the pins, a
// sphere collider per ball. Nothing moves, so no rigidbodies are needed for the rays.
void BuildEngineScene(std::vector<GameObject*>& objects, Mesh& pinMesh)
{
    for (int lane = 0; lane < kLanes; ++lane)
    {
        GameObject* box = MakeObject(Vector3f(LaneCentreX(lane), -kLaneThickness * 0.5f, kLaneLength * 0.5f),
                                     {"BoxCollider"});
        box->QueryComponent<BoxCollider>()->SetSize(Vector3f(kLaneWidth, kLaneThickness, kLaneLength));
        objects.push_back(box);
        for (int pin = 0; pin < 10; ++pin)
        {
            float x, z;
            PinBase(lane, pin, x, z);
            GameObject* go = MakeObject(Vector3f(x, 0.0f, z), {"MeshCollider"});
            MeshCollider* collider = go->QueryComponent<MeshCollider>();
            collider->SetConvex(true);
            collider->SetMesh(pinMesh.GetInstanceID());
            objects.push_back(go);
        }
        GameObject* ball = MakeObject(Vector3f(LaneCentreX(lane) + kBallOffsetX, kBallRadius, kBallStartZ),
                                      {"SphereCollider"});
        ball->QueryComponent<SphereCollider>()->SetRadius(kBallRadius);
        objects.push_back(ball);
    }
}

Mesh* MakePinMesh()
{
    const std::vector<float> points = PinHullPoints();
    std::vector<Vector3f> positions;
    for (size_t i = 0; i + 2 < points.size(); i += 3)
        positions.push_back(Vector3f(points[i], points[i + 1], points[i + 2]));
    // A hull cooks the points; one triangle makes the mesh one with primitives.
    const uint32_t indices[] = {0, 1, uint32_t(kPinPointsPerRing)};
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetVertices(positions.data(), positions.size());
    mesh->SetIndices(0, indices, 3, kPrimitiveTriangles);
    return mesh;
}

void EngineRaycasts(benchmark::State& state)
{
    const std::vector<TestRay> rays = MakeRays();
    PhysicsManager* manager = Object::Produce<PhysicsManager>();
    manager->Reset();
    SetManagerInTable(ManagerContext::kPhysicsManager, manager);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    Mesh* pinMesh = MakePinMesh();
    std::vector<GameObject*> objects;
    BuildEngineScene(objects, *pinMesh);
    manager->SyncTransforms();

    RaycastRun engine;
    for (auto _ : state)
    {
        engine.distances.clear();
        engine.distances.reserve(rays.size());
        const auto start = std::chrono::steady_clock::now();
        for (const TestRay& ray : rays)
        {
            RaycastHit hit;
            const Ray query(Vector3f(ray.origin[0], ray.origin[1], ray.origin[2]),
                            Vector3f(ray.direction[0], ray.direction[1], ray.direction[2]));
            const bool found = manager->Raycast(query, hit, INFINITY, -1, kQueryTriggerInteractionUseGlobal);
            engine.distances.push_back(found ? hit.distance : -1.0f);
        }
        engine.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.SetIterationTime(engine.seconds);
    }

    int hits = 0, agree = 0;
    for (size_t i = 0; i < rays.size(); ++i)
    {
        hits += engine.distances[i] >= 0 ? 1 : 0;
        const bool sameMiss = engine.distances[i] < 0 && s_Direct.distances[i] < 0;
        const bool sameHit = engine.distances[i] >= 0 && s_Direct.distances[i] >= 0 &&
                             std::fabs(engine.distances[i] - s_Direct.distances[i]) < 0.01f;
        agree += sameMiss || sameHit ? 1 : 0;
    }
    const double ratio = s_Direct.seconds > 0 ? engine.seconds / s_Direct.seconds : 0.0;
    state.counters["engine_ms"] = engine.seconds * 1e3;
    state.counters["bullet_ms"] = s_Direct.seconds * 1e3;
    state.counters["ratio"] = ratio;
    state.counters["hits"] = hits;
    state.counters["agree"] = agree;
    std::printf("%d rays into %d lanes: engine %.2f ms, Bullet rayTest %.2f ms, ratio %.2f; %d hits, %d of %d rays "
                "agree within 1 cm\n",
                kRays, kLanes, engine.seconds * 1e3, s_Direct.seconds * 1e3, ratio, hits, agree, kRays);

    for (size_t i = objects.size(); i-- > 0;)
        DestroyObjectImmediate(objects[i]);
    Object::Delete(pinMesh);
    SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
    Object::Delete(manager);
}
BENCHMARK(EngineRaycasts)->Iterations(1)->UseManualTime()->Unit(benchmark::kMillisecond);

void SetUp()
{
    s_Direct = RunDirectBullet(MakeRays());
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
        {"10 000 closest-hit raycasts into the 100-lane bowling scene through the physics manager, over Bullet's "
         "rayTest of the same scene",
         "EngineRaycasts/manual_time", "", kAtMost, 1.1, "ratio"},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
