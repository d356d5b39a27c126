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
} // namespace bowling
