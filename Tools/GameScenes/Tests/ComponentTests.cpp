// The game's small components on the scene: the result banner's spring, hold and shrink on its
// repeating invokes, the pin trigger's checks of what enters it, and the end-of-lane fallback
// for a ball that never reaches the trigger.

#include "Managed/Game/BallController.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>

namespace
{
using Bowling::BallController;
using Bowling::PanelAnimator;
using bowlingtest::BowlingSession;

// Runs three tests on a live scene, each with a session the base fixture opens before the test and
// drops after it. The tests cast managed script objects to their native layouts, set fields or
// call methods by name, and read the same fields back. The banner and fallback tests step the
// session's frames, so their checks depend on game time. The pin trigger test advances no frames:
// it calls the exit handler directly and reads the controller's counts after the calls.
class ComponentTest : public bowlingtest::SessionTest
{
};

TEST_F(ComponentTest, TheBannerSpringsInHoldsAndShrinksAwayOnItsTimers)
{
    GameObject& banner = *m_Session->Scene().resultBanner;
    PanelAnimator* animator = reinterpret_cast<PanelAnimator*>(bowlingtest::ScriptOf(banner, PanelAnimator::s_Class));
    ASSERT_NE(nullptr, animator);
    Transform& extra = *banner.QueryComponent<Transform>()->GetChild(0);
    // Both passes use the same banner and animator, so the second also proves that the first left
    // the spring at 0 and the banner inactive, ready to be activated again.
    for (int kind : {0, 4})
    {
        SCOPED_TRACE(kind);
        // Set before the activation, because the extra child's state is checked straight after it,
        // with no frame in between.
        PanelAnimator::Shared()->bannerIndex = kind;
        banner.Activate();
        EXPECT_EQ(kind != 4, extra.GetGameObject().IsActive()) << "the extra child shows except with the gutter ball";
        float peak = 0.0f;
        // Negative means not seen yet. If the banner never settles or never goes, the -1 fails the
        // ASSERT_GT checks after the loop, which ends at 4 s at the latest.
        double settledAt = -1.0;
        double goneAt = -1.0;
        const double start = m_Session->Time();
        while (m_Session->Time() - start < 4.0 && goneAt < 0.0)
        {
            m_Session->Frame();
            const double t = m_Session->Time() - start;
            // The first step comes 0.2 s after the activation, at the frame that reaches it.
            if (t < 0.17)
            {
                EXPECT_EQ(0.0f, animator->springValue) << t;
                EXPECT_EQ(0.0f, banner.QueryComponent<Transform>()->GetLocalScale().x) << t;
            }
            peak = animator->springValue > peak ? animator->springValue : peak;
            // A value near 1 is not enough: the spring also crosses 1 at speed while it swings.
            // The velocity limit rejects those crossings, and the peak must already have passed 1.
            if (settledAt < 0.0 && peak > 1.0f && std::abs(animator->springValue - 1.0f) < 0.001f &&
                std::abs(animator->springVelocity) < 0.0001f)
                settledAt = t;
            if (!banner.IsActive())
                goneAt = t;
        }
        EXPECT_GT(peak, 1.3f) << "the spring overshoots";
        EXPECT_LT(peak, 1.36f);
        ASSERT_GT(settledAt, 0.2);
        ASSERT_GT(goneAt, settledAt + 1.0) << "it holds a second before shrinking";
        // The bound is the one-second hold, seven steps of 0.025 s (0.175 s), and 0.1 s of slack
        // for timers that only fire on whole frames.
        EXPECT_LT(goneAt, settledAt + 1.0 + 0.175 + 0.1) << "and shrinks in seven steps";
        EXPECT_EQ(0.0f, animator->springValue);
    }
}

TEST_F(ComponentTest, APinTriggerCountsOnlyPinsWithAOneDigitNumber)
{
    OzmirtObject* trigger = bowlingtest::ScriptOf(*m_Session->Scene().pinTrigger, Bowling::PinTrigger::s_Class);
    ASSERT_NE(nullptr, trigger);
    BowlingSession::Call(reinterpret_cast<OzmirtObject*>(m_Controller), "StartGame");
    // Only "Pin" followed by exactly one digit gives a number; "Pin10" gives -1, not 1 or 10.
    const struct
    {
        int32_t number;
        const char* name;
    } names[] = {{3, "Pin3"}, {0, "Pin0"},  {9, "Pin9"},  {-1, "Pin10"}, {-1, "PinX"},
                 {-1, "Pin"}, {-1, "Pan3"}, {-1, "Pin-"}, {-1, ""}};
    for (const auto& n : names)
        EXPECT_EQ(n.number, Bowling::PinTrigger::PinNumberOf(n.name)) << n.name;

    GameObject& pin = *m_Session->Scene().pins[4];
    GameObject& lane = *m_Session->Scene().gutters[0];
    OzmirtObject* pinCollider = bowlingtest::ManagedOf(pin.QueryComponent<Collider>());
    // A collider without the pin tag changes nothing.
    BowlingSession::Call(trigger, "OnTriggerExit", {bowlingtest::ManagedOf(lane.QueryComponent<Collider>())});
    EXPECT_EQ(0, m_Controller->pinsDownCount);
    // A tagged object with a name that is no pin number is ignored and logged once.
    pin.SetName("PinHead");
    {
        ConsoleCapture capture;
        BowlingSession::Call(trigger, "OnTriggerExit", {pinCollider});
        BowlingSession::Call(trigger, "OnTriggerExit", {pinCollider});
        EXPECT_EQ(1, capture.Count("The pin trigger ignores the object 'PinHead'"));
    }
    EXPECT_EQ(0, m_Controller->pinsDownCount);
    pin.SetName("Pin4");
    // Two exits of one pin count once. The entry that is set, pinsDown[4], matches the digit in
    // the restored name.
    BowlingSession::Call(trigger, "OnTriggerExit", {pinCollider});
    BowlingSession::Call(trigger, "OnTriggerExit", {pinCollider});
    EXPECT_EQ(1, m_Controller->pinsDownCount);
    EXPECT_EQ(1, m_Controller->pinsDown[4]);
}

TEST_F(ComponentTest, ABallThatNeverReachesTheEndOfTheLaneEndsTheRollThroughTheFallback)
{
    BowlingSession::Call(reinterpret_cast<OzmirtObject*>(m_Controller), "StartGame");
    // No end-of-lane trigger: the ball rolls into the pit and stays there.
    m_Session->Scene().laneEnd->QueryComponent<Collider>()->SetEnabled(false);
    // A straight swipe up the middle of the 640-pixel screen: 600 pixels in 0.1 s, with no
    // sideways part.
    m_Controller->swipeStart = Bowling::Vector2(320, 100);
    m_Controller->swipeEnd = Bowling::Vector2(320, 700);
    m_Controller->swipeStartTime = 0.0f;
    m_Controller->swipeEndTime = 0.1f;
    BowlingSession::Call(reinterpret_cast<OzmirtObject*>(m_Controller), "ThrowBall");
    ASSERT_TRUE(m_Controller->ballThrown);
    // Stops half a second short of the delay; the next run ends about half a second past it, so
    // the two checks bracket the moment the fallback fires.
    m_Session->Run(Bowling::kEndOfLaneFallbackDelay - 0.5f);
    EXPECT_FALSE(m_Controller->rollEnded) << "the fallback waits";
    m_Session->Run(1.0f);
    EXPECT_TRUE(m_Controller->rollEnded);
    EXPECT_EQ(1, m_Controller->endOfLaneRuns);
    m_Session->Run(3.6f);
    EXPECT_EQ(1, m_Controller->rollIndex[0]) << "the roll was recorded";
    EXPECT_FALSE(m_Controller->ballThrown);
}
} // namespace
