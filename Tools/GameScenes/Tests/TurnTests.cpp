// The turn flow on the bowling scene: players taking their frames in turn, the tenth frame
// keeping a player for the bonus balls, the computer opponent rolling after the person each
// frame through its coroutine's steps and stopping when the game is left, and the secret taps
// that switch on one-frame games.

#include "Managed/Game/BallController.h"
#include "Managed/Game/ComputerTurn.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/Game/TurnScreen.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Transform/Transform.h"

#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <string>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;

class TurnTest : public bowlingtest::SessionTest
{
protected:
    float BallX() { return m_Session->Scene().ball->QueryComponent<Transform>()->GetWorldPosition().x; }
    std::string Current() { return VirelEngine::ScriptText::Utf8(BallController::Shared()->currentScreen); }
};

TEST_F(TurnTest, PlayersRotateFrameByFrameAndTheTenthKeepsAPlayerForTheBonusBalls)
{
    StartGame(0, 3);
    struct Step
    {
        int pins;
        int player;
        int frame;
    };
    // Frame 1: a strike, an open frame, a spare; player 0 starts frame 2 afterwards.
    const Step steps[] = {{10, 0, 0}, {3, 1, 0}, {4, 1, 0}, {5, 2, 0}, {5, 2, 0}};
    for (const Step& s : steps)
    {
        EXPECT_EQ(s.player, m_Controller->currentPlayer);
        EXPECT_EQ(s.frame, m_Controller->frameIndex);
        Roll(s.pins);
        BowlingSession::Call(Managed(), "CloseScoreboard");
    }
    EXPECT_EQ(0, m_Controller->currentPlayer);
    EXPECT_EQ(1, m_Controller->frameIndex);
    EXPECT_EQ("Player 1", VirelEngine::ScriptText::Utf8(m_Controller->currentName));
    // On to the tenth frame with open frames; there player 0 strikes and keeps the turn twice.
    while (m_Controller->frameIndex < 9)
    {
        Roll(1);
        BowlingSession::Call(Managed(), "CloseScoreboard");
    }
    ASSERT_EQ(0, m_Controller->currentPlayer);
    for (int ball = 0; ball < 3; ++ball)
    {
        EXPECT_EQ(0, m_Controller->currentPlayer) << "ball " << ball;
        Roll(10);
        BowlingSession::Call(Managed(), "CloseScoreboard");
    }
    EXPECT_EQ(1, m_Controller->currentPlayer) << "the next player once the bonus balls are rolled";
    EXPECT_EQ(10, m_Controller->scoredFrames[0]);
    EXPECT_FALSE(m_Controller->gameOver);
}

TEST_F(TurnTest, TheComputerRollsAfterThePersonEveryFrameThroughItsCoroutine)
{
    StartGame(1, 2);
    for (int frame = 0; frame < 2; ++frame)
    {
        SCOPED_TRACE(frame);
        // The person's two balls; the scoreboard closes by itself 3 s after each.
        Roll(3);
        EXPECT_EQ(0, m_Controller->currentPlayer);
        m_Session->Run(3.1f);
        EXPECT_FALSE(m_Controller->computerPlaying);
        Roll(4);
        EXPECT_EQ(1, m_Controller->currentPlayer);
        m_Session->Run(2.8f);
        EXPECT_FALSE(m_Controller->computerPlaying) << "not before the 3 s";
        m_Session->Run(0.3f);
        ASSERT_TRUE(m_Controller->computerPlaying) << "the computer's turn starts with the close";
        EXPECT_EQ(Bowling::kComputerName, VirelEngine::ScriptText::Utf8(m_Controller->currentName));
        EXPECT_TRUE(VirelEngine::GameObject::GetActiveSelf(m_Controller->notice));
        // The notice says so in words.
        ASSERT_NE(nullptr, m_Controller->noticeLabel);
        EXPECT_EQ(
            Bowling::kComputerTurnNotice,
            VirelEngine::ScriptText::Utf8(reinterpret_cast<VirelEngineUI::Text*>(m_Controller->noticeLabel)->m_Text));

        // Its first ball: aimed within 1 of the middle after a second, thrown 1.2 s later.
        m_Session->Run(1.05f);
        EXPECT_LE(std::fabs(BallX()), 1.0f);
        EXPECT_FALSE(m_Controller->ballThrown);
        m_Session->Run(1.2f);
        ASSERT_TRUE(m_Controller->ballThrown);
        EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->notice));
        const float speed = m_Session->Scene().ball->QueryComponent<Rigidbody>()->GetVelocity().z;
        EXPECT_GT(speed, 45.0f);
        EXPECT_LT(speed, 70.5f);
        // The roll runs on the lane; its end closes the scoreboard at once.
        const int32_t throws = BallController::Shared()->throwTotal;
        for (int i = 0; i < 600 && !m_Controller->rollEnded; ++i)
            m_Session->Frame();
        ASSERT_TRUE(m_Controller->rollEnded);
        m_Session->Run(3.6f);
        EXPECT_EQ(throws, BallController::Shared()->throwTotal) << "the computer's throws are not counted";
        if (m_Controller->secondRoll == 1)
        {
            EXPECT_TRUE(m_Controller->computerPlaying);
            // The turn began with the end of the roll; its aim step, a second in, puts the ball
            // at the x of the lowest standing pin at once (the ball may drift on afterwards: the
            // reset stops its motion, not its spin).
            int lowest = 0;
            while (lowest < 10 && m_Controller->pinsDown[lowest] != 0)
                ++lowest;
            ASSERT_LT(lowest, 10);
            const Transform& pin = *m_Session->Scene().pins[lowest]->QueryComponent<Transform>();
            bool aimed = false;
            float previous = BallX();
            for (int i = 0; i < 90 && !aimed; ++i)
            {
                m_Session->Frame();
                aimed = std::fabs(BallX() - previous) > 0.02f || std::fabs(BallX() - pin.GetWorldPosition().x) < 1e-4f;
                previous = BallX();
            }
            EXPECT_TRUE(aimed);
            EXPECT_NEAR(pin.GetWorldPosition().x, BallX(), 1e-3f) << "the second ball aims at the lowest standing pin";
            EXPECT_FALSE(m_Controller->ballThrown);
            for (int i = 0; i < 900 && !m_Controller->rollEnded; ++i)
                m_Session->Frame();
            ASSERT_TRUE(m_Controller->rollEnded);
            m_Session->Run(3.6f);
        }
        EXPECT_EQ(0, m_Controller->currentPlayer) << "the person's turn again";
        EXPECT_EQ(frame + 1, m_Controller->frameIndex);
        EXPECT_FALSE(m_Controller->computerPlaying);
        EXPECT_EQ("Player 1", VirelEngine::ScriptText::Utf8(m_Controller->currentName));
    }
}

TEST_F(TurnTest, TheComputersTurnCannotBeResetAndEndsWhenDisposed)
{
    Bowling::ComputerTurn* turn = nullptr;
    ASSERT_EQ(nullptr, BowlingSession::AsScript([&] { turn = Bowling::ComputerTurn::Create(m_Controller); }));
    ASSERT_NE(nullptr, turn);
    OzmirtObject* raised = BowlingSession::Call(reinterpret_cast<OzmirtObject*>(turn), "Reset");
    ASSERT_NE(nullptr, raised);
    EXPECT_EQ(std::string("NotSupportedException"), ozmirt_class_get_name(ozmirt_object_get_class(raised)));
    BowlingSession::Call(reinterpret_cast<OzmirtObject*>(turn), "Dispose");
    EXPECT_TRUE(turn->disposing);
    EXPECT_EQ(-1, turn->turnState);
    bool more = true;
    BowlingSession::AsScript([&] { more = Bowling::ComputerTurn::MoveNext(turn); });
    EXPECT_FALSE(more);
    EXPECT_FALSE(m_Controller->computerPlaying) << "a disposed turn does nothing";
}
TEST_F(TurnTest, QuittingToTheMenuDuringTheComputersTurnStopsItsThrow)
{
    StartGame(1, 2);
    ASSERT_TRUE(m_Session->SettleScreens());
    Roll(3);
    m_Session->Run(3.1f);
    Roll(4);
    m_Session->Run(3.1f);
    ASSERT_TRUE(m_Controller->computerPlaying);
    ASSERT_FALSE(m_Controller->ballThrown);
    // Paused while the computer aims, then back to the menu.
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "Pause"));
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kPause, Current());
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "QuitToMenu"));
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kMain, Current());
    // Long past its aim and throw, the ball still waits at the start, no scoreboard opens behind
    // the menu and no roll of the computer is recorded.
    const Transform& ball = *m_Session->Scene().ball->QueryComponent<Transform>();
    bool thrown = false, boardOpened = false, moved = false;
    for (int i = 0; i < 20 * 60; ++i)
    {
        m_Session->Frame();
        thrown = thrown || m_Controller->ballThrown;
        boardOpened = boardOpened || m_Session->Scene().board->IsActive();
        moved = moved || std::fabs(ball.GetWorldPosition().z - m_Controller->ballStart.z) > 0.01f;
    }
    EXPECT_FALSE(thrown);
    EXPECT_FALSE(boardOpened);
    EXPECT_FALSE(moved);
    EXPECT_EQ(0, m_Controller->rollIndex[1]);
    EXPECT_FALSE(m_Controller->computerPlaying);
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->notice))
        << "the computer's notice goes with its turn";
    EXPECT_EQ(Bowling::screens::kMain, Current());

    // A new game against the computer plays its turns as before.
    StartGame(1, 2);
    Roll(3);
    m_Session->Run(3.1f);
    Roll(4);
    m_Session->Run(3.1f);
    ASSERT_TRUE(m_Controller->computerPlaying);
    m_Session->Run(2.4f);
    EXPECT_TRUE(m_Controller->ballThrown);
}

TEST_F(TurnTest, TheTenthSecretTapSwitchesOnOneFrameGamesAndSaysSo)
{
    ASSERT_TRUE(m_Session->SettleScreens());
    for (int tap = 1; tap <= 9; ++tap)
        ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "CountSecretTap"));
    EXPECT_FALSE(m_Controller->oneFrameGames);
    EXPECT_EQ(0.0f, m_Controller->transitionTarget) << "nothing shows before the tenth tap";
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "CountSecretTap"));
    EXPECT_TRUE(m_Controller->oneFrameGames);
    ASSERT_TRUE(m_Session->SettleScreens());
    EXPECT_EQ(Bowling::screens::kMessage, Current());
    EXPECT_EQ(Bowling::kTestModeMessage, VirelEngine::ScriptText::Utf8(Bowling::TurnScreen::Shared()->message));
    EXPECT_EQ(0, Bowling::TurnScreen::Shared()->twoChoices) << "one button";
    // Further taps change nothing.
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "OnMessageFirstChoice"));
    ASSERT_TRUE(m_Session->SettleScreens());
    ASSERT_EQ(Bowling::screens::kMain, Current());
    ASSERT_EQ(nullptr, BowlingSession::Call(Managed(), "CountSecretTap"));
    EXPECT_EQ(10, m_Controller->tapCount);
    EXPECT_EQ(0.0f, m_Controller->transitionTarget);
}
} // namespace
