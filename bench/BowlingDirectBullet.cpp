#include "bench/BowlingDirectBullet.h"

#include <btBulletDynamicsCommon.h>
#include <LinearMath/btConvexHullComputer.h>

#include <algorithm>
#include <chrono>
#include <memory>

namespace bowling
{
namespace
{
btScalar MinimumFriction(const btCollisionObject* a, const btCollisionObject* b)
{
    return std::min(a->getFriction(), b->getFriction());
}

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

void BuildPinHull(btConvexHullShape& shape, float originHeight)
{
    const std::vector<float> nominal = PinHullPoints();
    btConvexHullComputer hull;
    hull.compute(nominal.data(), 3 * sizeof(float), int(nominal.size() / 3), kPinMargin, 0.25f);
    for (int i = 0; i < hull.vertices.size(); ++i)
        shape.addPoint(hull.vertices[i] - btVector3(0, originHeight, 0), false);
    shape.recalcLocalAabb();
    shape.setMargin(kPinMargin);
}

BowlingRunStats RunDirectBullet(int lanes, int steps)
{
    PrintBowlingSettings();
    CalculateCombinedCallback oldFriction = gCalculateCombinedFrictionCallback;
    CalculateCombinedCallback oldRestitution = gCalculateCombinedRestitutionCallback;
    gCalculateCombinedFrictionCallback = &MinimumFriction;
    gCalculateCombinedRestitutionCallback = &SummedRestitution;

    btDefaultCollisionConfiguration configuration;
    btCollisionDispatcher dispatcher(&configuration);
    btDbvtBroadphase broadphase;
    btSequentialImpulseConstraintSolver solver;
    btDiscreteDynamicsWorld world(&dispatcher, &broadphase, &solver, &configuration);
    world.setGravity(btVector3(0, -kGravity, 0));
    world.getSolverInfo().m_numIterations = kSolverIterations;
    world.getSolverInfo().m_restitutionVelocityThreshold = kBounceThreshold;

    // Shapes: the lane box, the ball, and one pin hull pulled in by the margin, its points
    // relative to the centre of mass.
    btBoxShape laneShape(btVector3(kLaneWidth / 2, kLaneThickness / 2, kLaneLength / 2));
    btSphereShape ballShape(kBallRadius);
    btConvexHullShape pinShape;
    BuildPinHull(pinShape, kPinCentreOfMassHeight);
    btVector3 pinInertia, ballInertia;
    pinShape.calculateLocalInertia(kPinMass, pinInertia);
    ballShape.calculateLocalInertia(kBallMass, ballInertia);

    std::vector<std::unique_ptr<btRigidBody>> bodies;
    std::vector<btRigidBody*> pins;
    auto add = [&](float mass, btCollisionShape* shape, const btVector3& inertia, const btVector3& position) {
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
        SetMaterial(*add(0, &laneShape, btVector3(0, 0, 0), btVector3(x, -kLaneThickness / 2, kLaneLength / 2)),
                    kLaneFriction, kLaneRestitution);
        for (int pin = 0; pin < 10; ++pin)
        {
            float px, pz;
            PinBase(lane, pin, px, pz);
            btRigidBody* body = add(kPinMass, &pinShape, pinInertia, btVector3(px, kPinCentreOfMassHeight, pz));
            SetMaterial(*body, kPinFriction, kPinRestitution);
            pins.push_back(body);
        }
        btRigidBody* ball =
            add(kBallMass, &ballShape, ballInertia, btVector3(x + kBallOffsetX, kBallRadius, kBallStartZ));
        SetMaterial(*ball, kBallFriction, kBallRestitution);
        ball->setLinearVelocity(btVector3(0, 0, kBallSpeed));
    }

    std::vector<double> stepSeconds;
    stepSeconds.reserve(steps);
    int ticks = 0;
    for (int i = 0; i < steps; ++i)
    {
        const auto start = std::chrono::steady_clock::now();
        ticks += world.stepSimulation(kStep, 1, kStep);
        stepSeconds.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }

    BowlingRunStats stats;
    SummariseSteps(stepSeconds, stats);
    stats.steps = ticks;
    stats.fewestFallenInALane = 10;
    for (int lane = 0; lane < lanes; ++lane)
    {
        int fallen = 0;
        for (int pin = 0; pin < 10; ++pin)
        {
            const btTransform& t = pins[lane * 10 + pin]->getWorldTransform();
            fallen += PinFallen(t.getBasis().getColumn(1).y(), t.getOrigin().y()) ? 1 : 0;
        }
        stats.fallenPins += fallen;
        stats.fewestFallenInALane = std::min(stats.fewestFallenInALane, fallen);
    }
    for (auto& body : bodies)
        world.removeRigidBody(body.get());
    gCalculateCombinedFrictionCallback = oldFriction;
    gCalculateCombinedRestitutionCallback = oldRestitution;
    return stats;
}
} // namespace bowling
