#pragma once
// The bowling scene through the engine, shared by the engine's physics benchmarks: the engine
// brought up around the run, a physics manager installed as the engine's, the pin mesh, and
// the scene's game objects with colliders and the scene's materials, with rigidbodies when the
// scene is to move. Set-up only: nothing here is timed.

#include "bench/BowlingScene.h"

#include <vector>

class GameObject;
class Mesh;
class Object;
class PhysicsManager;

namespace bowling
{
// Brings the engine up before the benchmarks run and down after them.
void StartEngine();
void StopEngine();

// A physics manager made, loaded and installed as the engine's; its removal.
PhysicsManager* CreateEnginePhysicsManager();
void DestroyEnginePhysicsManager(PhysicsManager* manager);

// The pin's hull points as a mesh; triangles between neighbouring rings make it one with
// primitives (a hull collider cooks the points).
Mesh* MakePinMesh();

struct EngineScene
{
    std::vector<GameObject*> lanes; // lane boxes and balls
    std::vector<std::vector<GameObject*>> pins;
    std::vector<Object*> assets;
};

// `moving`: pins and balls get rigidbodies and the balls are thrown; otherwise every collider
// stays where it is made, a static scene at rest.
void BuildEngineScene(EngineScene& scene, int laneCount, bool moving);
void DestroyEngineScene(EngineScene& scene);
} // namespace bowling
