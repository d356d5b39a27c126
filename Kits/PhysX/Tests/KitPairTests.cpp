/*
 * Steps small scenes and checks when shape pairs are formed, suppressed, reported and ended. The
 * first word of a shape's filter data steers both the shader's decision and the events asked for;
 * m_Shader counts the decisions and m_Events logs contacts and triggers. Tests usually step until
 * a pair exists, clear the log, make one change and step again, so that the log holds what that
 * change caused.
 */
#include "Kits/PhysX/Tests/KitTestSupport.h"

namespace kittest
{
namespace
{
// The wanted events sit above the low eight bits, which stay zero here, so they do not mix with
// small layer numbers such as the 5 used below.
const PxU32 kReportAll = (PxPairFlag::eNOTIFY_TOUCH_FOUND | PxPairFlag::eNOTIFY_TOUCH_PERSISTS |
                          PxPairFlag::eNOTIFY_TOUCH_LOST | PxPairFlag::eNOTIFY_CONTACT_POINTS)
                         << 8;

class KitPairs : public KitFixture
{
protected:
    // Tags the actor's first shape, of which there must be one, and replaces the whole word: a
    // layer set earlier is lost. Setting the data also makes the shader decide the shape's pairs
    // anew, which several tests rely on.
    void SetLayer(PxRigidActor* actor, PxU32 word0)
    {
        PxShape* shape = nullptr;
        actor->getShapes(&shape, 1);
        shape->setSimulationFilterData(PxFilterData(word0, 0, 0, 0));
    }
    // Counts log entries, not events: an entry with two of the asked flags counts once.
    int Count(PxPairFlags event) const
    {
        int n = 0;
        for (const EventLog::Contact& c : m_Events.contacts)
            n += (c.events & event) ? 1 : 0;
        return n;
    }
};

TEST_F(KitPairs, ShaderDecidesEachNewPairOnceUntilFilterDataChange)
{
    PxRigidStatic* ground = AddGround(0);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 0.5f, 0), 0.5f);
    Step(0.02f, 10);
    // The answer from the first step is kept for the other nine.
    EXPECT_EQ(m_Shader.calls, 1);
    // A fresh decision follows from setting the data on either side of the pair, the ball here and
    // the ground below.
    SetLayer(ball, 0);
    Step(0.02f, 3);
    EXPECT_EQ(m_Shader.calls, 2);
    SetLayer(ground, 0);
    Step(0.02f);
    EXPECT_EQ(m_Shader.calls, 3);
}

TEST_F(KitPairs, HullsPairOnlyWithinTheirOwnMarginOfEachOther)
{
    // A hull's bounds hold its own 4 mm margin, not the simulation library's default 4 cm: two
    // hull cubes 8 cm apart are no pair, 1 cm apart they are one. Off its mass frame the hull
    // is a baked copy of its own.
    PxConvexMesh* cube = CookConvex(BoxPoints(PxVec3(0.2f, 0.2f, 0.2f)));
    ASSERT_NE(cube, nullptr);
    // With the offset 0 the body frame and the shape frame coincide; 0.1 moves the centre of mass
    // and so covers the baked copy too.
    for (const PxReal offCentre : {0.0f, 0.1f})
    {
        const PxVec3 centreOfMass(0, offCentre, 0);
        PxRigidStatic* fixed = m_Physics->createRigidStatic(PxTransform(PxVec3(0, 5, 0)));
        fixed->createShape(PxConvexMeshGeometry(cube), *m_Material);
        m_Scene->addActor(*fixed);
        // The cubes reach 0.2 from their centres, so the gap is 0.48 - 0.4 = 0.08; the later move
        // to 0.41 makes it 0.01.
        PxRigidDynamic* moving = m_Physics->createRigidDynamic(PxTransform(PxVec3(0.48f, 5, 0)));
        moving->createShape(PxConvexMeshGeometry(cube), *m_Material);
        PxRigidBodyExt::setMassAndUpdateInertia(*moving, 1, &centreOfMass);
        // Without gravity the cube keeps its height and the gap stays exact over the steps.
        moving->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
        m_Scene->addActor(*moving);
        // The count carries over from the round before, so it is reset once both bodies are in
        // place.
        m_Shader.calls = 0;
        Step(0.02f, 2);
        EXPECT_EQ(m_Shader.calls, 0) << "8 cm apart, centre of mass " << offCentre << " up";
        moving->setGlobalPose(PxTransform(PxVec3(0.41f, 5, 0)));
        Step(0.02f);
        EXPECT_EQ(m_Shader.calls, 1) << "1 cm apart, centre of mass " << offCentre << " up";
        // Neither body is in m_Actors, so they are released here, which also clears the place for
        // the next round's pair.
        moving->release();
        fixed->release();
    }
    cube->release();
}

TEST_F(KitPairs, SuppressedPairsPassThroughEachOther)
{
    // Pairs with a shape of this layer are dropped, so the ball starts in touch with the ground
    // and still falls: after 25 steps, or 0.5 s, it is about 1.2 lower.
    m_Shader.suppressLayer = 5;
    AddGround(0);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 0.5f, 0), 0.5f);
    SetLayer(ball, 5);
    Step(0.02f, 25);
    EXPECT_LT(ball->getGlobalPose().p.y, 0.0f);
    // Setting the filter data again lets the shader answer anew: the ball is caught (and pushed out).
    ball->setGlobalPose(PxTransform(PxVec3(0, 0.6f, 0)));
    // The fall left a speed of nearly 5 downwards, which would otherwise carry on from the new
    // place.
    ball->setLinearVelocity(PxVec3(0, 0, 0));
    SetLayer(ball, 1);
    Step(0.02f, 25);
    EXPECT_NEAR(ball->getGlobalPose().p.y, 0.5f, 0.02f);
}

TEST_F(KitPairs, ContactsAreFoundPersistAndAreLostWithPointsAndImpulses)
{
    PxRigidStatic* ground = AddGround(0);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 0.6f, 0), 0.5f, 2);
    SetLayer(ball, kReportAll);
    // Falling 0.1 takes about 0.14 s, or 7 to 8 steps of the 30, which leaves more than 20 steps
    // of lasting touch.
    Step(0.02f, 30);
    ASSERT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_FOUND), 1);
    EXPECT_GE(Count(PxPairFlag::eNOTIFY_TOUCH_PERSISTS), 20);
    EXPECT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_LOST), 0);
    // This refers into the log and must not be used after the Clear below.
    const EventLog::Contact& last = m_Events.contacts.back();
    // Which of the two comes first in a pair is not fixed, so both orders are accepted.
    EXPECT_TRUE((last.actors[0] == ball && last.actors[1] == ground) ||
                (last.actors[0] == ground && last.actors[1] == ball));
    ASSERT_FALSE(last.points.empty());
    // The ball's weight may be shared among several points, so their impulses are added up before
    // comparing with 2 * 9.81 * 0.02 = 0.39.
    PxVec3 impulse(0.0f);
    for (const PxContactPairPoint& p : last.points)
    {
        impulse += p.impulse;
        EXPECT_NEAR(p.position.y, 0.0f, 0.02f);
    }
    // Resting: each step the ground gives the ball its weight's impulse, m g dt.
    EXPECT_NEAR(std::fabs(impulse.y), 2 * 9.81f * 0.02f, 0.1f);
    m_Events.Clear();
    ball->setGlobalPose(PxTransform(PxVec3(0, 3, 0)));
    Step(0.02f);
    EXPECT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_LOST), 1);
    // The step that ends the touch logs the loss and nothing else for the pair.
    EXPECT_EQ(m_Events.contacts.size(), 1u);
}

TEST_F(KitPairs, PairsWithoutReportFlagsSayNothing)
{
    AddGround(0);
    AddSphere(PxVec3(0, 0.6f, 0), 0.5f);
    // Ten steps are 0.2 s and the ball lands after about 0.14 s, so there is a touch to be silent
    // about.
    Step(0.02f, 10);
    EXPECT_TRUE(m_Events.contacts.empty());
}

TEST_F(KitPairs, TriggersReportEnterAndExitAndFollowTheirActor)
{
    PxRigidDynamic* carrier = m_Physics->createRigidDynamic(PxTransform(PxVec3(0, 10, 0)));
    carrier->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    PxShape* volume = carrier->createShape(PxBoxGeometry(1, 1, 1), *m_Material,
                                           PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    ASSERT_NE(volume, nullptr);
    // A kinematic carrier goes where its target says and is not moved by what it meets.
    carrier->setRigidBodyFlag(PxRigidBodyFlag::eKINEMATIC, true);
    m_Scene->addActor(*carrier);
    m_Actors.push_back(carrier);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 0, 0), 0.25f);
    ball->setActorFlag(PxActorFlag::eDISABLE_GRAVITY, true);
    // The volume spans y from 9 to 11, far above the ball, so no event is due yet.
    Step(0.02f, 2);
    EXPECT_TRUE(m_Events.triggers.empty());
    // Moved to 0.5 the volume spans -0.5 to 1.5 and takes in the resting ball. The entry is
    // reported once, although three steps follow.
    carrier->setKinematicTarget(PxTransform(PxVec3(0, 0.5f, 0)));
    Step(0.02f, 3);
    ASSERT_EQ(m_Events.triggers.size(), 1u);
    EXPECT_EQ(m_Events.triggers[0].status, PxPairFlag::eNOTIFY_TOUCH_FOUND);
    EXPECT_EQ(m_Events.triggers[0].triggerShape, volume);
    EXPECT_EQ(m_Events.triggers[0].otherActor, ball);
    // The trigger does not push.
    EXPECT_NEAR(ball->getGlobalPose().p.y, 0.0f, 1e-5f);
    m_Events.Clear();
    ball->setGlobalPose(PxTransform(PxVec3(5, 0, 0)));
    Step(0.02f, 2);
    ASSERT_EQ(m_Events.triggers.size(), 1u);
    EXPECT_EQ(m_Events.triggers[0].status, PxPairFlag::eNOTIFY_TOUCH_LOST);
}

TEST_F(KitPairs, RemovingAShapeReportsTheLossWithTheRemovedFlag)
{
    AddGround(0);
    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(PxVec3(0, 0.5f, 0)));
    PxShape* shape = body->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *m_Material);
    shape->setSimulationFilterData(PxFilterData(kReportAll, 0, 0, 0));
    PxRigidBodyExt::setMassAndUpdateInertia(*body, 1);
    m_Scene->addActor(*body);
    Step(0.02f, 5);
    ASSERT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_FOUND), 1);
    m_Events.Clear();
    // The touch ends by removal, not by moving apart. The loss must still reach the log by the end
    // of the next step, marked with the side that went.
    m_Scene->removeActor(*body);
    Step(0.02f);
    ASSERT_EQ(m_Events.contacts.size(), 1u);
    const EventLog::Contact& lost = m_Events.contacts[0];
    EXPECT_TRUE(lost.events & PxPairFlag::eNOTIFY_TOUCH_LOST);
    // The removed flags are numbered by place in the pair, so the shape's place must be known
    // before choosing the flag to expect.
    const bool first = lost.shapes[0] == shape;
    EXPECT_TRUE(lost.flags & (first ? PxContactPairFlag::eREMOVED_SHAPE_0 : PxContactPairFlag::eREMOVED_SHAPE_1));
    EXPECT_TRUE(lost.headerFlags &
                (first ? PxContactPairHeaderFlag::eREMOVED_ACTOR_0 : PxContactPairHeaderFlag::eREMOVED_ACTOR_1));
    // The body was never put into m_Actors, so the test releases it itself.
    body->release();
}

TEST_F(KitPairs, AnActorTakenOutAndPutBackBeforeTheStepLosesItsPairsAndFindsThemAgain)
{
    // The same shapes come back at the same addresses: their pairs must still start again.
    AddGround(0);
    PxRigidStatic* carrier = m_Physics->createRigidStatic(PxTransform(PxVec3(0, 0.5f, 0)));
    ASSERT_NE(carrier->createShape(PxBoxGeometry(1, 1, 1), *m_Material,
                                   PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE),
              nullptr);
    m_Scene->addActor(*carrier);
    m_Actors.push_back(carrier);
    PxRigidDynamic* ball = AddSphere(PxVec3(0, 0.5f, 0), 0.5f);
    SetLayer(ball, kReportAll);
    Step(0.02f, 5);
    ASSERT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_FOUND), 1);
    // The ball's entry is the only trigger event: the volume also overlaps the ground, but both
    // are static.
    ASSERT_EQ(m_Events.triggers.size(), 1u);
    m_Events.Clear();

    // With no step in between, the end state equals the start. The pairs must be ended by the
    // removal itself, not by comparing the shapes before and after.
    m_Scene->removeActor(*ball);
    m_Scene->addActor(*ball);
    Step(0.02f);
    // The loss has to come before the new find, or a listener that tracks what is inside would end
    // up with the ball missing.
    ASSERT_EQ(m_Events.triggers.size(), 2u);
    EXPECT_EQ(m_Events.triggers[0].status, PxPairFlag::eNOTIFY_TOUCH_LOST);
    EXPECT_TRUE(m_Events.triggers[0].flags & PxTriggerPairFlag::eREMOVED_SHAPE_OTHER);
    EXPECT_EQ(m_Events.triggers[1].status, PxPairFlag::eNOTIFY_TOUCH_FOUND);
    EXPECT_EQ(m_Events.triggers[1].otherActor, ball);
    ASSERT_EQ(m_Events.contacts.size(), 2u);
    EXPECT_TRUE(m_Events.contacts[0].events & PxPairFlag::eNOTIFY_TOUCH_LOST);
    EXPECT_TRUE(m_Events.contacts[0].flags &
                (PxContactPairFlag::eREMOVED_SHAPE_0 | PxContactPairFlag::eREMOVED_SHAPE_1));
    EXPECT_TRUE(m_Events.contacts[1].events & PxPairFlag::eNOTIFY_TOUCH_FOUND);

    m_Events.Clear();
    Step(0.02f);
    EXPECT_TRUE(m_Events.triggers.empty()) << "the pair is held again, nothing more to say";
    EXPECT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_LOST), 0);
}

TEST_F(KitPairs, ReleasedActorsStillEndTheirPairs)
{
    AddGround(0);
    PxRigidDynamic* body = m_Physics->createRigidDynamic(PxTransform(PxVec3(0, 0.5f, 0)));
    PxShape* shape = body->createShape(PxBoxGeometry(0.5f, 0.5f, 0.5f), *m_Material);
    shape->setSimulationFilterData(PxFilterData(kReportAll, 0, 0, 0));
    // The sphere reaches x = 2 and below the ground, so it meets both the ground and the neighbour
    // at x 1 to 2. The solid box ends at x = 0.5 and touches the ground alone.
    PxShape* trigger = body->createShape(PxSphereGeometry(2), *m_Material,
                                         PxShapeFlag::eTRIGGER_SHAPE | PxShapeFlag::eSCENE_QUERY_SHAPE);
    ASSERT_NE(trigger, nullptr);
    PxRigidBodyExt::setMassAndUpdateInertia(*body, 1);
    m_Scene->addActor(*body);
    PxRigidDynamic* neighbour = AddSphere(PxVec3(1.5f, 0.5f, 0), 0.5f);
    Step(0.02f, 5);
    EXPECT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_FOUND), 1);
    // The trigger holds the ground and the neighbour.
    EXPECT_EQ(m_Events.triggers.size(), 2u);
    m_Events.Clear();
    body->release();
    Step(0.02f);
    ASSERT_EQ(m_Events.contacts.size(), 1u);
    EXPECT_TRUE(m_Events.contacts[0].events & PxPairFlag::eNOTIFY_TOUCH_LOST);
    // The body is gone by now; its pointer serves for comparison and must not be followed.
    EXPECT_TRUE(m_Events.contacts[0].actors[0] == body || m_Events.contacts[0].actors[1] == body);
    ASSERT_EQ(m_Events.triggers.size(), 2u);
    bool neighbourLost = false;
    for (const PxTriggerPair& pair : m_Events.triggers)
    {
        EXPECT_EQ(pair.status, PxPairFlag::eNOTIFY_TOUCH_LOST);
        EXPECT_EQ(pair.triggerActor, body);
        EXPECT_TRUE(pair.flags & PxTriggerPairFlag::eREMOVED_SHAPE_TRIGGER);
        // The order of the two losses is not fixed, so the neighbour is looked for in both.
        neighbourLost |= pair.otherActor == neighbour;
    }
    EXPECT_TRUE(neighbourLost);
}

TEST_F(KitPairs, SleepingPairsKeepTouchingQuietly)
{
    AddGround(0);
    PxRigidDynamic* box = AddBox(PxVec3(0, 0.5f, 0), PxVec3(0.5f, 0.5f, 0.5f));
    SetLayer(box, kReportAll);
    box->setSleepThreshold(0.02f);
    // Four seconds of rest; the assertion after it makes sure the box sleeps, as the silence
    // checked next would otherwise prove nothing.
    Step(0.02f, 200);
    ASSERT_TRUE(box->isSleeping());
    m_Events.Clear();
    Step(0.02f, 5);
    EXPECT_TRUE(m_Events.contacts.empty());
    box->wakeUp();
    Step(0.02f);
    // Waking reports a lasting touch and no new one, so the pair was kept through the sleep.
    EXPECT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_PERSISTS), 1);
    EXPECT_EQ(Count(PxPairFlag::eNOTIFY_TOUCH_FOUND), 0);
}
} // namespace
} // namespace kittest
