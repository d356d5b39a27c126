/*
 * Checks which trigger and collision messages a step sends, to whom and in what order. Probe
 * components write lines such as "Volume.OnTriggerEnter(Pin)" to a shared log, which the fixture
 * clears around each test and before each logged step. The tests compare these lines with the
 * manager's two sets of trigger pairs: pairs that send stay messages and quiet pairs that do not.
 * The last test tries to destroy an object from inside a message.
 */
#include "Runtime/Physics/Tests/PhysicsTestSupport.h"

#include "Runtime/Objects/Object.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Physics/Tests/PhysicsMessageProbe.h"

#include <algorithm>
#include <string>
#include <vector>

namespace
{
typedef std::vector<std::string> Lines;

class TriggerContactTest : public PhysicsTest
{
protected:
    void SetUp() override
    {
        PhysicsTest::SetUp();
        // The records are shared by all probes, so lines left by an earlier test would show up in
        // this one.
        PhysicsMessageProbe::ClearRecords();
    }
    void TearDown() override
    {
        PhysicsMessageProbe::ClearRecords();
        PhysicsTest::TearDown();
    }

    // A static trigger box of the given size at the position, with a probe.
    GameObject& Volume(const char* name, const Vector3f& position, const Vector3f& size, bool wantsStay)
    {
        GameObject& go = Make(name, {"BoxCollider", "PhysicsMessageProbe"}, position);
        Get<BoxCollider>(go).SetSize(size);
        Get<BoxCollider>(go).SetIsTrigger(true);
        Get<PhysicsMessageProbe>(go).SetWantsStay(wantsStay);
        return go;
    }
    // A falling sphere body with a probe.
    GameObject& Pin(const char* name, const Vector3f& position, bool wantsStay = false)
    {
        GameObject& go = Make(name, {"SphereCollider", "Rigidbody", "PhysicsMessageProbe"}, position);
        Get<PhysicsMessageProbe>(go).SetWantsStay(wantsStay);
        return go;
    }
    // Steps once and hands over what the step delivered.
    Lines StepLog()
    {
        // Clearing first limits the result to one step. The log is returned as a copy, so a later
        // step does not change what the caller holds.
        PhysicsMessageProbe::Log().clear();
        Step();
        return PhysicsMessageProbe::Log();
    }
    // Wants the whole line, unlike Count, which accepts a part of it.
    static bool Has(const Lines& lines, const std::string& line)
    {
        return std::find(lines.begin(), lines.end(), line) != lines.end();
    }
    static int Count(const Lines& lines, const std::string& part)
    {
        return static_cast<int>(std::count_if(
            lines.begin(), lines.end(), [&](const std::string& line) { return line.find(part) != std::string::npos; }));
    }
    // Steps until a line appears; false after the limit.
    bool StepUntil(const std::string& line, Lines& seen, int limit = 200)
    {
        // On success seen holds just the step in which the line appeared, so a test can compare
        // that step's messages exactly; earlier steps are dropped.
        for (int i = 0; i < limit; ++i)
        {
            seen = StepLog();
            if (Has(seen, line))
                return true;
        }
        return false;
    }
};

TEST_F(TriggerContactTest, PinFallingThroughAVolumeGetsEnterThenStayEveryStepThenExit)
{
    // The volume reaches from y = -0.5 to 0.5 and the pin starts at 2, so it begins outside and
    // falls through.
    Volume("Volume", Vector3f(0, 0, 0), Vector3f(2, 1, 2), true);
    Pin("Pin", Vector3f(0, 2, 0));
    Lines seen;
    ASSERT_TRUE(StepUntil("Volume.OnTriggerEnter(Pin)", seen));
    // Both parties, then the stay of the new pair in the same step.
    EXPECT_EQ((Lines{"Volume.OnTriggerEnter(Pin)", "Pin.OnTriggerEnter(Volume)", "Volume.OnTriggerStay(Pin)",
                     "Pin.OnTriggerStay(Volume)"}),
              seen);
    // One party that wants stay is enough to put the pair among the stay pairs: only the volume
    // asked for it.
    EXPECT_EQ(1u, m_Manager->GetStayTriggerPairs().CountUnmarked());
    EXPECT_EQ(0u, m_Manager->GetQuietTriggerPairs().CountUnmarked());

    int stays = 0;
    bool exited = false;
    for (int i = 0; i < 300 && !exited; ++i)
    {
        seen = StepLog();
        exited = Has(seen, "Volume.OnTriggerExit(Pin)");
        if (!exited)
        {
            // Both parties get the message, although the pin did not ask for it, and an enter must
            // not be repeated.
            EXPECT_EQ((Lines{"Volume.OnTriggerStay(Pin)", "Pin.OnTriggerStay(Volume)"}), seen);
            ++stays;
        }
    }
    ASSERT_TRUE(exited);
    EXPECT_GT(stays, 0);
    // A pair lost in a step gets its exit only.
    EXPECT_EQ((Lines{"Volume.OnTriggerExit(Pin)", "Pin.OnTriggerExit(Volume)"}), seen);
    // The entries are counted here and not just the unmarked ones, so a pair that was merely
    // marked as lost would fail.
    EXPECT_EQ(0u, m_Manager->GetStayTriggerPairs().Entries().size()) << "purged at the end of the step";
    EXPECT_TRUE(StepLog().empty());
}

TEST_F(TriggerContactTest, WithoutAnyStayReceiverOnlyEnterAndExitAreSent)
{
    Volume("Volume", Vector3f(0, 0, 0), Vector3f(2, 1, 2), false);
    Pin("Pin", Vector3f(0, 2, 0));
    // Collects the whole passage, so a single stay message or a repeated enter anywhere in it
    // would break the comparison at the end.
    Lines all;
    for (int i = 0; i < 300; ++i)
    {
        const Lines seen = StepLog();
        if (Has(seen, "Volume.OnTriggerEnter(Pin)"))
        {
            // With no party wanting stay, the pair is still tracked, among the quiet ones, which
            // is how its exit can be sent later.
            EXPECT_EQ(1u, m_Manager->GetQuietTriggerPairs().CountUnmarked());
            EXPECT_EQ(0u, m_Manager->GetStayTriggerPairs().CountUnmarked());
        }
        all.insert(all.end(), seen.begin(), seen.end());
        if (Has(seen, "Volume.OnTriggerExit(Pin)"))
            break;
    }
    EXPECT_EQ((Lines{"Volume.OnTriggerEnter(Pin)", "Pin.OnTriggerEnter(Volume)", "Volume.OnTriggerExit(Pin)",
                     "Pin.OnTriggerExit(Volume)"}),
              all);
}

TEST_F(TriggerContactTest, APairBecomesAStayPairWhenAPartyStartsWantingStay)
{
    Volume("Volume", Vector3f(0, 0, 0), Vector3f(4, 4, 4), false);
    GameObject& pin = Pin("Pin", Vector3f(0, 0, 0));
    // Without gravity the pin stays inside, so the same pair lasts over the following steps and no
    // new enter can occur.
    Get<Rigidbody>(pin).SetUseGravity(false);
    Lines seen = StepLog();
    ASSERT_TRUE(Has(seen, "Volume.OnTriggerEnter(Pin)"));
    EXPECT_EQ(0, Count(StepLog(), "Stay"));
    // Changed between two steps on one party only; the very next step must treat the old pair as a
    // stay pair and tell both.
    Get<PhysicsMessageProbe>(pin).SetWantsStay(true);
    EXPECT_EQ((Lines{"Volume.OnTriggerStay(Pin)", "Pin.OnTriggerStay(Volume)"}), StepLog());
}

TEST_F(TriggerContactTest, DisabledOrDestroyedCollidersPairsAreForgottenWithoutExit)
{
    struct Case
    {
        const char* name;
        bool destroy;
    };
    for (const Case& test : {Case{"disabled", false}, Case{"destroyed", true}})
    {
        SCOPED_TRACE(test.name);
        PhysicsMessageProbe::ClearRecords();
        // The objects are rebuilt for each case and destroyed at its end, since both cases use the
        // same names and place.
        GameObject& volume = Volume("Volume", Vector3f(0, 0, 0), Vector3f(4, 4, 4), true);
        GameObject& pin = Pin("Pin", Vector3f(0, 0, 0));
        Get<Rigidbody>(pin).SetUseGravity(false);
        ASSERT_TRUE(Has(StepLog(), "Volume.OnTriggerEnter(Pin)"));
        ASSERT_EQ(1u, m_Manager->GetStayTriggerPairs().CountUnmarked());
        if (test.destroy)
            DestroyObjectImmediate(&Get<SphereCollider>(pin));
        else
            Get<SphereCollider>(pin).SetEnabled(false);
        // The pair stops counting at once, before another step has run.
        EXPECT_EQ(0u, m_Manager->GetStayTriggerPairs().CountUnmarked());
        const Lines seen = StepLog();
        EXPECT_EQ(0, Count(seen, "Exit")) << "forgotten pairs get no exit";
        EXPECT_EQ(0, Count(seen, "Stay"));
        // The step then removes the entry itself as well.
        EXPECT_TRUE(m_Manager->GetStayTriggerPairs().Entries().empty());
        DestroyObjectImmediate(&pin);
        DestroyObjectImmediate(&volume);
    }
}

TEST_F(TriggerContactTest, TwoCollidersOfOneBodyMakeTwoPairs)
{
    Volume("Volume", Vector3f(0, 0, 0), Vector3f(6, 6, 6), true);
    GameObject& body = Pin("Body", Vector3f(0, 0, 0));
    Get<Rigidbody>(body).SetUseGravity(false);
    // The arm has no rigidbody of its own and hangs below Body, so its collider belongs to that
    // body.
    GameObject& arm = Make("Arm", {"BoxCollider"}, Vector3f(1, 0, 0), &TransformOf(body));
    (void)arm;
    const Lines seen = StepLog();
    EXPECT_EQ(2u, m_Manager->GetStayTriggerPairs().CountUnmarked());
    EXPECT_TRUE(Has(seen, "Volume.OnTriggerEnter(Body)"));
    // The volume hears the name of each collider's object, so here the two pairs can be told
    // apart.
    EXPECT_TRUE(Has(seen, "Volume.OnTriggerEnter(Arm)"));
    // The body's game object hears of both of its colliders' pairs.
    EXPECT_EQ(2, Count(seen, "Body.OnTriggerEnter(Volume)"));
}

TEST_F(TriggerContactTest, BallStrikingAPinTellsBothBodiesOfEachOther)
{
    GameObject& ball = Pin("Ball", Vector3f(-2, 0, 0));
    GameObject& pin = Pin("Pin", Vector3f(0, 0, 0));
    for (GameObject* go : {&ball, &pin})
        Get<Rigidbody>(*go).SetUseGravity(false);
    // At 10 units a second the gap of 2 is closed well within the 50 steps allowed below.
    Get<Rigidbody>(ball).SetVelocity(Vector3f(10, 0, 0));
    Lines seen;
    ASSERT_TRUE(StepUntil("Ball.OnCollisionEnter(Pin)", seen, 50));
    EXPECT_TRUE(Has(seen, "Pin.OnCollisionEnter(Ball)"));
    const std::vector<ProbedCollision>& collisions = PhysicsMessageProbe::Collisions();
    const ProbedCollision* atBall = nullptr;
    const ProbedCollision* atPin = nullptr;
    // Records received by anyone but the ball are taken as the pin's, which works because only
    // these two have probes.
    for (const ProbedCollision& c : collisions)
        if (c.message == "OnCollisionEnter")
            (c.receiver == "Ball" ? atBall : atPin) = &c;
    ASSERT_TRUE(atBall != nullptr && atPin != nullptr);
    EXPECT_EQ(&Get<Rigidbody>(pin), atBall->otherBody);
    EXPECT_EQ(&Get<SphereCollider>(pin), atBall->otherCollider);
    EXPECT_EQ(&Get<Rigidbody>(ball), atPin->otherBody);
    EXPECT_EQ(&Get<SphereCollider>(ball), atPin->otherCollider);
    // The two parties see the one contact from opposite sides, so their side values must differ.
    EXPECT_NE(atBall->side, atPin->side);
    EXPECT_GT(atBall->pointCount, 0u);
    // One record serves both sides: the same impulse, the velocity of actor 0 minus actor 1.
    EXPECT_EQ(atBall->impulse, atPin->impulse);
    EXPECT_GT(Magnitude(atBall->relativeVelocity), 0.0f);
}

TEST_F(TriggerContactTest, StaticColliderStruckByABodyHearsOfIt)
{
    GameObject& wall = Make("Wall", {"BoxCollider", "PhysicsMessageProbe"}, Vector3f(0, 0, 0));
    GameObject& ball = Pin("Ball", Vector3f(-2, 0, 0));
    // Without gravity the ball keeps its height and meets the wall head-on.
    Get<Rigidbody>(ball).SetUseGravity(false);
    Get<Rigidbody>(ball).SetVelocity(Vector3f(10, 0, 0));
    Lines seen;
    ASSERT_TRUE(StepUntil("Ball.OnCollisionEnter(Wall)", seen, 50));
    EXPECT_TRUE(Has(seen, "Wall.OnCollisionEnter(Ball)"));
    for (const ProbedCollision& c : PhysicsMessageProbe::Collisions())
    {
        // Only the ball's records are really tested; the others pass at the first condition, as
        // the wall's record may name the ball's body.
        EXPECT_TRUE(c.receiver != "Ball" || c.otherBody == nullptr) << "a collider on its own static actor has no body";
    }
    (void)wall;
}

TEST_F(TriggerContactTest, ImmediateDestructionIsRefusedInsideMessagesAndAllowedAfter)
{
    Volume("Volume", Vector3f(0, 0, 0), Vector3f(4, 4, 4), false);
    GameObject& pin = Pin("Pin", Vector3f(0, 0, 0));
    Get<Rigidbody>(pin).SetUseGravity(false);
    // The id is kept because looking it up later shows whether the object is alive without
    // touching a pointer that might be stale.
    const int32_t pinId = pin.GetInstanceID();
    bool forbiddenInside = false;
    Get<PhysicsMessageProbe>(pin).reaction = [&](PhysicsMessageProbe& probe, const char*)
    {
        forbiddenInside = IsImmediateDestroyForbidden();
        // Tries to destroy the very object that is receiving the message. The call must log the
        // error and leave the object in place.
        DestroyObjectImmediate(&probe.GetGameObject());
    };
    ConsoleCapture capture;
    const Lines seen = StepLog();
    ASSERT_TRUE(Has(seen, "Pin.OnTriggerEnter(Volume)"));
    EXPECT_TRUE(forbiddenInside);
    EXPECT_TRUE(capture.Contains("Destroying GameObjects immediately is not permitted during physics trigger/contact, "
                                 "animation event callbacks or OnValidate. You must use Destroy instead."));
    EXPECT_NE(nullptr, Object::IDToPointer(pinId));
    EXPECT_FALSE(IsImmediateDestroyForbidden()) << "the flag is put back after the messages";
    // The reaction refers to locals of this test and would destroy the pin if it ran again outside
    // a message, so it is removed here.
    Get<PhysicsMessageProbe>(pin).reaction = nullptr;
}
} // namespace
