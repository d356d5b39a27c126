/*
 * Builds the bowling scene directly on Bullet, in two forms. The first is a dynamics world that is
 * stepped and timed, after which the fallen pins are counted; the second is a collision-only world
 * that never moves and answers ray casts. Both take their layout from the same lane and pin
 * helpers and share one hull builder, but the first puts a pin's origin at its centre of mass and
 * the second at its base. The stepped run replaces Bullet's global material callbacks while it
 * lasts, so no other Bullet world should be stepped at the same time.
 */
#include "bench/BowlingDirectBullet.h"

#include <btBulletDynamicsCommon.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <memory>
#include <vector>

namespace bowling
{
namespace
{
// Replaces Bullet's default, which multiplies the two frictions.
btScalar MinimumFriction(const btCollisionObject* a, const btCollisionObject* b)
{
    return std::min(a->getFriction(), b->getFriction());
}

// The sum is clamped to 0..1: 0.7 and 0.6 give 1, not 1.3.
btScalar SummedRestitution(const btCollisionObject* a, const btCollisionObject* b)
{
    return std::min(std::max(a->getRestitution() + b->getRestitution(), btScalar(0)), btScalar(1));
}

void SetMaterial(btRigidBody& body, float friction, float restitution)
{
    body.setFriction(friction);
    body.setRestitution(restitution);
}
} // namespace

// The points are a flat list of x, y, z triples. originHeight is taken off each y, so the shape's
// origin ends up that far above the base of the pin.
void BuildPinHull(btConvexHullShape& shape, float originHeight)
{
    const std::vector<float> points = PinHullPoints(true);
    for (size_t i = 0; i + 2 < points.size(); i += 3)
        shape.addPoint(btVector3(points[i], points[i + 1] - originHeight, points[i + 2]), false);
    // The cached bounds hold the margin of their making.
    shape.setMargin(kPinMargin);
    // Done once here, because addPoint was told (false) not to recompute the bounds for each
    // point.
    shape.recalcLocalAabb();
}

// Returns stats with steps = -1, without simulating, when Bullet's defaults differ from the
// scene's settings; otherwise steps is the number of ticks that ran.
BowlingRunStats RunDirectBullet(int lanes, int steps)
{
    PrintBowlingSettings();
    BowlingRunStats stats;
    // The world below keeps its solver settings at these defaults, so checking a default-made
    // object is enough.
    const btContactSolverInfo defaults;
    if (defaults.m_numIterations != kSolverIterations || defaults.m_restitutionVelocityThreshold != kBounceThreshold)
    {
        std::printf("bowling scene: this Bullet's solver defaults (%d iterations, bounce from %.2f m/s) are not the "
                    "scene's\n",
                    defaults.m_numIterations, double(defaults.m_restitutionVelocityThreshold));
        stats.steps = -1;
        return stats;
    }
    // These are process-wide globals, so the old values are kept and put back at the end. The
    // early return above comes before they are changed.
    CalculateCombinedCallback oldFriction = gCalculateCombinedFrictionCallback;
    CalculateCombinedCallback oldRestitution = gCalculateCombinedRestitutionCallback;
    gCalculateCombinedFrictionCallback = &MinimumFriction;
    gCalculateCombinedRestitutionCallback = &SummedRestitution;

    // Each object holds pointers to the ones declared before it, so the order matters: destruction
    // runs backwards and the world goes first.
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, -kGravity, 0));

    // Shapes: the lane box, the ball, and one pin hull pulled in by the margin, its points
    // relative to the centre of mass.
    btBoxShape laneShape(btVector3(kLaneWidth / 2, kLaneThickness / 2, kLaneLength / 2));
    btSphereShape ballShape(kBallRadius);
    btConvexHullShape pinShape;
    BuildPinHull(pinShape, kPinCentreOfMassHeight);
    btVector3 pinInertia, ballInertia;
    // Every pin shares one shape and one mass, so the inertia is worked out once.
    pinShape.calculateLocalInertia(kPinMass, pinInertia);
    ballShape.calculateLocalInertia(kBallMass, ballInertia);

    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<btRigidBody*> pins;
    // Mass 0 makes a body static, as the lanes are. There is no motion state, so the start pose
    // comes from the construction info and later poses are read from the body itself.
    auto add = [&](float mass, btCollisionShape* shape, const btVector3& inertia, const btVector3& position)
    {
        btRigidBody::btRigidBodyConstructionInfo info(mass, nullptr, shape, inertia);
        info.m_startWorldTransform.setOrigin(position);
        info.m_linearSleepingThreshold = kSleepLinear;
        info.m_angularSleepingThreshold = kSleepAngular;
        bodies.emplace_back(new btRigidBody(info));
        world.addRigidBody(bodies.back().get());
        return bodies.back().get();
    };
    for (int lane = 0; lane < lanes; ++lane)
    {
        const float x = LaneCentreX(lane);
        // The box centre lies half a thickness down, which puts the lane's top surface at y = 0.
        SetMaterial(*add(0, &laneShape, btVector3(0, 0, 0), btVector3(x, -kLaneThickness / 2, kLaneLength / 2)),
                    kLaneFriction, kLaneRestitution);
        for (int pin = 0; pin < 10; ++pin)
        {
            float px, pz;
            PinBase(lane, pin, px, pz);
            // Raised by the same height that BuildPinHull took off the points, so the pin's base
            // is back at lane level.
            btRigidBody* body = add(kPinMass, &pinShape, pinInertia, btVector3(px, kPinCentreOfMassHeight, pz));
            SetMaterial(*body, kPinFriction, kPinRestitution);
            // Ten per lane in order, so lane 2, pin 3 is entry 23; the count below relies on this.
            pins.push_back(body);
        }
        btRigidBody* ball =
            add(kBallMass, &ballShape, ballInertia, btVector3(x + kBallOffsetX, kBallRadius, kBallStartZ));
        SetMaterial(*ball, kBallFriction, kBallRestitution);
        ball->setLinearVelocity(btVector3(0, 0, kBallSpeed));
    }

    std::vector<double> stepSeconds;
    // Reserved up front, so the list does not reallocate between steps.
    stepSeconds.reserve(steps);
    int ticks = 0;
    for (int i = 0; i < steps; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        // The time passed equals the fixed step and at most one substep is allowed, so each call
        // advances the world by exactly one tick.
        ticks += world.stepSimulation(kStep, 1, kStep);
        stepSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    SummariseSteps(stepSeconds, stats);
    stats.steps = ticks;
    // Starts at the most a lane can have, so the minimum below can only lower it.
    stats.fewestFallenInALane = 10;
    for (int lane = 0; lane < lanes; ++lane)
    {
        int fallen = 0;
        for (int pin = 0; pin < 10; ++pin)
        {
            // Column 1 of the basis is the pin's own up axis in world space; its y is 1 when
            // upright, 0.5 at a tilt of 60 degrees and 0 when lying flat.
            const btTransform& t = pins[lane * 10 + pin]->getWorldTransform();
            fallen += PinFallen(t.getBasis().getColumn(1).y(), t.getOrigin().y()) ? 1 : 0;
        }
        stats.fallenPins += fallen;
        stats.fewestFallenInALane = std::min(stats.fewestFallenInALane, fallen);
    }
    // The bodies are declared after the world and so are destroyed before it; they must be out of
    // it by then.
    for (auto& body : bodies)
        world.removeRigidBody(body.get());
    gCalculateCombinedFrictionCallback = oldFriction;
    gCalculateCombinedRestitutionCallback = oldRestitution;
    return stats;
}
struct RestingBulletScene::World
{
    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher{&configuration};
    btDbvtBroadphase broadphase;
    btCollisionWorld world{&dispatcher, &broadphase, &configuration};
    // Bullet boxes take half extents, hence the halves.
    btBoxShape laneShape{btVector3(kLaneWidth / 2, kLaneThickness / 2, kLaneLength / 2)};
    btSphereShape ballShape{kBallRadius};
    btConvexHullShape pinShape;
    std::vector<std::unique_ptr<btCollisionObject>> objects;

    void Add(btCollisionShape* shape, const btVector3& position)
    {
        // Plain collision objects without mass or velocity: this world has no solver and only
        // answers queries.
        objects.emplace_back(new btCollisionObject());
        objects.back()->setCollisionShape(shape);
        objects.back()->getWorldTransform().setOrigin(position);
        world.addCollisionObject(objects.back().get());
    }
};

RestingBulletScene::RestingBulletScene(int lanes) : m_World(new World())
{
    World& w = *m_World;
    // No height is taken off here, so the pins stand with their origin at y = 0.
    BuildPinHull(w.pinShape, 0.0f);
    for (int lane = 0; lane < lanes; ++lane)
    {
        const float x = LaneCentreX(lane);
        w.Add(&w.laneShape, btVector3(x, -kLaneThickness / 2, kLaneLength / 2));
        for (int pin = 0; pin < 10; ++pin)
        {
            float px, pz;
            PinBase(lane, pin, px, pz);
            w.Add(&w.pinShape, btVector3(px, 0, pz));
        }
        w.Add(&w.ballShape, btVector3(x + kBallOffsetX, kBallRadius, kBallStartZ));
    }
    // Nothing here moves an object afterwards, so bounds computed once serve every cast.
    w.world.updateAabbs();
    w.world.computeOverlappingPairs();
}

RestingBulletScene::~RestingBulletScene()
{
    // The world is destroyed after the objects, as its member comes first, so it must let go of
    // them beforehand.
    for (auto& object : m_World->objects)
        m_World->world.removeCollisionObject(object.get());
    delete m_World;
}

// Returns the distance to the nearest hit, or -1 when nothing is hit. direction must have unit
// length for that to be a distance: a hit at fraction 0.25 of a ray of length 20 gives 5.
float RestingBulletScene::Cast(const float origin[3], const float direction[3], float length) const
{
    const btVector3 from(origin[0], origin[1], origin[2]);
    const btVector3 to = from + btVector3(direction[0], direction[1], direction[2]) * length;
    btCollisionWorld::ClosestRayResultCallback callback(from, to);
    m_World->world.rayTest(from, to, callback);
    return callback.hasHit() ? float(callback.m_closestHitFraction * length) : -1.0f;
}
} // namespace bowling
