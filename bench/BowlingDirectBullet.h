#pragma once
// The bowling scene built directly on Bullet, the reference the kit and the engine are measured
// against: one world, one static box per lane, hull pins and a sphere ball per lane, the
// scene's materials through Bullet's two combine callbacks, stepped with
// stepSimulation(0.02, 1, 0.02) and each step timed on its own. Set-up and result collection
// are not timed. While a kit foundation lives Bullet allocates through the engine; the steps
// allocate next to nothing (their pools are made with the world), so the timing is the same.

#include "bench/BowlingScene.h"

class btConvexHullShape;

namespace bowling
{
BowlingRunStats RunDirectBullet(int lanes, int steps = kSteps);

// The pin's hull on Bullet: the nominal points pulled in by the collision margin, with its
// origin `originHeight` above the pin's base (the centre of mass for a body, 0 for a pin
// standing at rest as an object).
void BuildPinHull(btConvexHullShape& shape, float originHeight);

// The scene at rest as plain Bullet collision objects (lanes, standing pins, balls at their
// start), for rays cast with Bullet's rayTest and its closest-hit callback. Build, cast into and
// drop it before a kit foundation starts or after it stops: the kit routes Bullet's allocations
// while it lives.
class RestingBulletScene
{
public:
    explicit RestingBulletScene(int lanes);
    ~RestingBulletScene();
    RestingBulletScene(const RestingBulletScene&) = delete;
    RestingBulletScene& operator=(const RestingBulletScene&) = delete;

    // The distance to the closest hit along the unit direction within length, or -1.
    float Cast(const float origin[3], const float direction[3], float length) const;

private:
    struct World;
    World* m_World;
};
} // namespace bowling
