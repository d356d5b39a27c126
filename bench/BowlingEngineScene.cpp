/*
 * Builds the bowling scene out of engine objects and takes it down again. BuildEngineScene makes
 * the materials and the one pin mesh first, since the colliders of every lane refer to them by
 * instance ID, then adds each lane's box, pins and ball. EngineScene records what was made, and
 * DestroyEngineScene works from that record. StartEngine comes before everything else here and
 * StopEngine after it.
 */
#include "bench/BowlingEngineScene.h"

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

namespace bowling
{
namespace
{
PhysicMaterial* MakeMaterial(float friction, float bounciness)
{
    PhysicMaterial* material = Object::Produce<PhysicMaterial>();
    // Reset comes before the setters, as it would put defaults over values set earlier.
    material->Reset();
    material->SetDynamicFriction(friction);
    material->SetStaticFriction(friction);
    // The clamped sum a + b as the average of doubled values.
    material->SetBounciness(2.0f * bounciness);
    material->SetFrictionCombine(1);
    // Mode 0 is the average that the doubling above counts on: restitutions 0.2 and 0.3 are stored
    // as 0.4 and 0.6, whose average is 0.5, their sum. Change the mode and the doubling together.
    material->SetBounceCombine(0);
    material->AwakeFromLoad(kDefaultAwakeFromLoad);
    return material;
}

GameObject* MakeObject(const char* name, const Vector3f& position)
{
    GameObject* go = CreateGameObject(name, {"Transform"});
    go->QueryComponent<Transform>()->SetPosition(position);
    return go;
}
} // namespace

void StartEngine()
{
    PrintBowlingSettings();
    // A file system that already exists is kept.
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    InitializeEngine();
    InitializeEngineGraphics();
}

void StopEngine()
{
    CleanupEngine();
    DestroyAsyncReadManager();
}

PhysicsManager* CreateEnginePhysicsManager()
{
    PhysicsManager* manager = Object::Produce<PhysicsManager>();
    manager->Reset();
    // Installed before it awakes, so a lookup through the table already finds it by then.
    SetManagerInTable(ManagerContext::kPhysicsManager, manager);
    manager->AwakeFromLoad(kDefaultAwakeFromLoad);
    return manager;
}

void DestroyEnginePhysicsManager(PhysicsManager* manager)
{
    // The slot is emptied first, so the table never holds a deleted manager.
    SetManagerInTable(ManagerContext::kPhysicsManager, nullptr);
    Object::Delete(manager);
}

Mesh* MakePinMesh()
{
    const std::vector<float> points = PinHullPoints();
    std::vector<Vector3f> positions;
    for (size_t i = 0; i + 2 < points.size(); i += 3)
        positions.push_back(Vector3f(points[i], points[i + 1], points[i + 2]));
    std::vector<uint32_t> indices;
    // Stops one ring short because each pass joins a ring to the next. The two ends stay open.
    for (int ring = 0; ring + 1 < kPinRings; ++ring)
        for (int k = 0; k < kPinPointsPerRing; ++k)
        {
            const uint32_t a = uint32_t(ring * kPinPointsPerRing + k);
            // The modulo closes the ring. With 8 points per ring, the last point of ring 0 has a =
            // 7 and b = 0, giving triangles 7, 15, 0 and 0, 15, 8.
            const uint32_t b = uint32_t(ring * kPinPointsPerRing + (k + 1) % kPinPointsPerRing);
            indices.insert(indices.end(),
                           {a, a + kPinPointsPerRing, b, b, a + kPinPointsPerRing, b + kPinPointsPerRing});
        }
    Mesh* mesh = Object::Produce<Mesh>();
    mesh->Reset();
    mesh->SetName("Pin");
    mesh->SetVertices(positions.data(), positions.size());
    mesh->SetIndices(0, indices.data(), indices.size(), kPrimitiveTriangles);
    return mesh;
}

// Expects an empty scene: assets is overwritten, while lanes and the pin lists are appended to.
void BuildEngineScene(EngineScene& scene, int laneCount, bool moving)
{
    PhysicMaterial* laneMaterial = MakeMaterial(kLaneFriction, kLaneRestitution);
    PhysicMaterial* ballMaterial = MakeMaterial(kBallFriction, kBallRestitution);
    PhysicMaterial* pinMaterial = MakeMaterial(kPinFriction, kPinRestitution);
    Mesh* pinMesh = MakePinMesh();
    scene.assets = {laneMaterial, ballMaterial, pinMaterial, pinMesh};
    scene.pins.resize(size_t(laneCount));
    for (int lane = 0; lane < laneCount; ++lane)
    {
        // Half the thickness down puts the lane's top at y = 0, where pins and ball stand; half
        // the length along makes it start at z = 0.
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
            // Set before the mesh, so the collider is already convex when the mesh arrives.
            hull->SetConvex(true);
            hull->SetMesh(pinMesh->GetInstanceID());
            if (moving)
            {
                AddComponentsByName(*go, {"Rigidbody"});
                Rigidbody* body = go->QueryComponent<Rigidbody>();
                body->SetAngularDrag(0.0f);
                body->SetMass(kPinMass);
                // The pin's origin is at its base, so the centre of mass is given as a height
                // above it.
                body->SetCenterOfMass(Vector3f(0.0f, kPinCentreOfMassHeight, 0.0f));
            }
            scene.pins[size_t(lane)].push_back(go);
        }
        GameObject* ball = MakeObject("Ball", Vector3f(LaneCentreX(lane) + kBallOffsetX, kBallRadius, kBallStartZ));
        AddComponentsByName(*ball, {"SphereCollider"});
        SphereCollider* sphere = ball->QueryComponent<SphereCollider>();
        sphere->SetRadius(kBallRadius);
        sphere->SetMaterial(ballMaterial->GetInstanceID());
        if (moving)
        {
            AddComponentsByName(*ball, {"Rigidbody"});
            Rigidbody* body = ball->QueryComponent<Rigidbody>();
            body->SetAngularDrag(0.0f);
            body->SetMass(kBallMass);
            body->SetVelocity(Vector3f(0.0f, 0.0f, kBallSpeed));
        }
        // Boxes and balls alternate in this list: lane 3 has its box at index 6 and its ball at 7.
        scene.lanes.push_back(ball);
    }
}

void DestroyEngineScene(EngineScene& scene)
{
    for (const std::vector<GameObject*>& lane : scene.pins)
        for (GameObject* pin : lane)
            DestroyObjectImmediate(pin);
    for (GameObject* go : scene.lanes)
        DestroyObjectImmediate(go);
    // Assets go last, after the colliders that refer to them.
    for (Object* asset : scene.assets)
        Object::Delete(asset);
    // Drops the dangling pointers, so a second call finds nothing to destroy.
    scene = EngineScene();
}
} // namespace bowling
