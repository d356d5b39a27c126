#pragma once
// The kit scene's Bullet world. Made and released by its scene, and stepped only by the scene's
// step; a spread step hands the world's passes over bodies, the solving of its islands and the
// bounds of its objects to the scene's threads.

class btBroadphaseInterface;
class btCollisionConfiguration;
class btConstraintSolver;
class btDiscreteDynamicsWorld;
class btDispatcher;

namespace physx
{
namespace kit
{
class Scene;

// A world over the scene's dispatcher, broadphase, solver and configuration, which outlive it;
// released with Delete.
btDiscreteDynamicsWorld* NewKitWorld(btDispatcher* dispatcher, btBroadphaseInterface* broadphase,
                                     btConstraintSolver* solver, btCollisionConfiguration* configuration, Scene& scene);
} // namespace kit
} // namespace physx
