// Swipes on the screen, delivered where the shell's view delivers its touches, and the throws
// they make on the bowling scene: the touch zone and its corner, the rise, speed and sideways
// speed of a throw, steer and hook modes, dragging the ball while aiming, the pins the ball
// knocks down and the triggers report, the scatter window, gutter balls and the camera.

#include "Managed/Game/BallController.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/GameMaterials.h"
#include "Tools/GameScenes/LaneLayout.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Transform/Transform.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/Collision.h"

#include <gtest/gtest.h>

#include <cmath>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;
using bowlingtest::kFrameTime;
using bowlingtest::kScreenHeight;
using bowlingtest::kScreenWidth;

// The touch zone's top: a third of the screen height over 3.2.
constexpr float kZone = float(kScreenHeight) / 3.2f;

class ThrowTest : public bowlingtest::SessionTest
{
protected:
    void SetUp() override
    {
        SessionTest::SetUp();
        if (HasFatalFailure())
            return;
        m_Controller->firstGame = false;
        BowlingSession::Call(Managed(), "StartGame");
        ASSERT_TRUE(m_Session->SettleScreens());
        m_ThrowsBefore = BallController::Shared()->throwTotal;
    }
    Rigidbody& Body(GameObject& go) { return *go.QueryComponent<Rigidbody>(); }
    Vector3f BallPosition() { return m_Session->Scene().ball->QueryComponent<Transform>()->GetWorldPosition(); }
    void SetHookMode() { m_Controller->steerMode = false; }
    // A swipe: the press, moves through the points one frame each, and the release at the last.
    void Swipe(std::vector<std::pair<float, float>> points, int framesBetween = 1)
    {
        m_Session->TouchDown(points[0].first, points[0].second);
        m_Session->Frame();
        for (size_t i = 1; i < points.size(); ++i)
        {
            m_Session->TouchMove(points[i].first, points[i].second);
            m_Session->Frames(framesBetween);
        }
        m_Session->TouchUp(points.back().first, points.back().second);
        m_Session->Frame();
    }
    // Frames until the roll has ended (the ball met the end of the lane), at most `seconds`.
    bool RunToEndOfLane(float seconds)
    {
        const double end = m_Session->Time() + double(seconds);
        while (!m_Controller->rollEnded && m_Session->Time() < end)
            m_Session->Frame();
        return m_Controller->rollEnded;
    }
    int32_t m_ThrowsBefore = 0;
};

TEST_F(ThrowTest, SwipesThatThrowNothing)
{
    struct Case
    {
        const char* name;
        bool hook;
        std::vector<std::pair<float, float>> points;
    };
    const Case cases[] = {
        {"a rise below 20 pixels", false, {{320, kZone - 5}, {320, kZone + 10}}},
        {"a release inside the touch zone", true, {{320, 100}, {330, 200}, {340, kZone - 1}}},
        {"a press in the corner square", false, {{50, 50}, {60, 300}, {70, 600}, {80, 900}}},
        {"a press above the touch zone", false, {{320, kZone + 1}, {320, 600}, {320, 900}}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        m_Controller->steerMode = !c.hook;
        Swipe(c.points);
        EXPECT_FALSE(m_Controller->ballThrown);
        EXPECT_FALSE(m_Controller->touching) << "the swipe is over";
        EXPECT_EQ(0, Bowling::BallController::Shared()->throwTotal - m_ThrowsBefore);
    }
}

TEST_F(ThrowTest, TheThrowsSpeedFollowsTheRiseAndTheSwipesDuration)
{
    // A long, fast swipe is held to 70; one of a second or longer throws at 30.
    Swipe({{320, 100}, {320, 900}});
    ASSERT_TRUE(m_Controller->ballThrown);
    EXPECT_FLOAT_EQ(70.0f, m_Controller->throwPower);
    EXPECT_NEAR(70.0f, Body(*m_Session->Scene().ball).GetVelocity().z, 1.0f);
    EXPECT_FALSE(m_Controller->touching);

    BowlingSession::Call(Managed(), "StartGame");
    m_Session->Frame();
    m_Session->TouchDown(320, 100);
    m_Session->Frame();
    for (int i = 0; i < 70; ++i)
    {
        m_Session->TouchMove(320, 100 + float(i));
        m_Session->Frame();
    }
    EXPECT_FALSE(m_Controller->ballThrown) << "the finger is still inside the zone";
    m_Session->TouchMove(320, 100 + kZone + 50);
    m_Session->Frame();
    ASSERT_TRUE(m_Controller->ballThrown) << "steer mode throws while the finger is down";
    EXPECT_FLOAT_EQ(30.0f, m_Controller->throwPower);
    EXPECT_EQ(0.0f, m_Controller->swipeFactor);
    m_Session->TouchUp(320, 100 + kZone + 50);
    m_Session->Frame();
}

TEST_F(ThrowTest, InSteerModeTheFingerSteersTheThrownBall)
{
    // Sideways travel of a fifth of the screen gives 5 units per second sideways.
    m_Session->TouchDown(320, 100);
    m_Session->Frame();
    m_Session->TouchMove(448, 100 + kZone + 10);
    m_Session->Frame();
    ASSERT_TRUE(m_Controller->ballThrown);
    EXPECT_FLOAT_EQ(0.2f, m_Controller->throwSide);
    // The frame of the throw already steers: the finger moved 128 pixels, counted as 50.
    const float before = Body(*m_Session->Scene().ball).GetVelocity().x;
    EXPECT_NEAR(5.0f + kFrameTime * 50.0f * 800.0f / float(kScreenWidth), before, 0.05f);
    // Still down: moving the finger 40 pixels to the left slows the ball's sideways motion.
    m_Session->TouchMove(408, 100 + kZone + 10);
    m_Session->Frame();
    const float after = Body(*m_Session->Scene().ball).GetVelocity().x;
    EXPECT_NEAR(before - kFrameTime * 40.0f * 800.0f / float(kScreenWidth), after, 0.1f);
    m_Session->TouchUp(408, 100 + kZone + 10);
    m_Session->Frame();
}

TEST_F(ThrowTest, HookModeMeasuresTheHookFromTheSwipesShape)
{
    struct Case
    {
        const char* name;
        std::vector<std::pair<float, float>> points;
        float hook;
        float aimX;
    };
    const float w = float(kScreenWidth);
    const Case cases[] = {
        {"straight", {{320, 100}, {320, 200}, {320, 700}}, 0.0f, 320},
        {"left, then right", {{320, 100}, {250, 150}, {300, 250}, {360, 700}}, (360 - 250) / w * 20, 250},
        {"right, then left", {{320, 100}, {400, 150}, {350, 250}, {300, 700}}, (300 - 400) / w * 20, 400},
        {"left only, released further left", {{320, 100}, {300, 150}, {280, 700}}, 0.0f, 280},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        BowlingSession::Call(Managed(), "StartGame");
        m_Session->Frame();
        SetHookMode();
        m_Controller->hook = 12345.0f;
        Swipe(c.points);
        ASSERT_TRUE(m_Controller->ballThrown);
        EXPECT_NEAR(c.hook, m_Controller->hook, 1e-4f);
        EXPECT_EQ(c.aimX, m_Controller->swipeEnd.x);
        // The hook bends the ball's path every frame after the throw.
        const float vx = Body(*m_Session->Scene().ball).GetVelocity().x;
        m_Session->Frames(10);
        EXPECT_NEAR(vx + m_Controller->hook * kFrameTime * 10.0f, Body(*m_Session->Scene().ball).GetVelocity().x, 0.2f);
    }
}

TEST_F(ThrowTest, DraggingMovesTheBallAtMostFiftyPixelsAFrameAndKeepsItOnTheLane)
{
    m_Session->TouchDown(320, 100);
    m_Session->Frame();
    const float start = BallPosition().x;
    m_Session->TouchMove(330, 100);
    m_Session->Frame();
    EXPECT_NEAR(start + kFrameTime * 10.0f * 500.0f / float(kScreenWidth), BallPosition().x, 1e-3f);
    // A jump of 300 pixels counts as 50.
    const float before = BallPosition().x;
    m_Session->TouchMove(630, 100);
    m_Session->Frame();
    EXPECT_NEAR(before + kFrameTime * 50.0f * 500.0f / float(kScreenWidth), BallPosition().x, 1e-3f);
    m_Session->TouchUp(630, 100);
    m_Session->Frame();
    // Strokes across the screen (clear of the corner square), lifting the finger between them,
    // push the ball to either side.
    for (float direction : {1.0f, -1.0f})
    {
        for (int stroke = 0; stroke < 10; ++stroke)
        {
            float x = direction > 0 ? 110.0f : 639.0f;
            m_Session->TouchDown(x, 100);
            m_Session->Frame();
            for (int i = 0; i < 16; ++i)
            {
                x += direction * 32.0f;
                m_Session->TouchMove(x, 100);
                m_Session->Frame();
                EXPECT_LE(std::fabs(BallPosition().x), 4.5f + 1e-4f);
            }
            m_Session->TouchUp(x, 100);
            m_Session->Frame();
        }
        EXPECT_NEAR(4.5f * direction, BallPosition().x, 1e-4f) << "held at the lane's limit";
    }
    EXPECT_FALSE(m_Controller->ballThrown);
}

// Whether a pin lies or stands off the deck: tilted past 45 degrees, or outside the deck.
bool Fell(GameObject& pin)
{
    Transform& t = *pin.QueryComponent<Transform>();
    const Vector3f up = RotateVectorByQuat(t.GetWorldRotation(), Vector3f(0, 1, 0));
    const Vector3f p = t.GetWorldPosition();
    return up.y < 0.7071f || p.z > Bowling::lane::kDeckEndZ || std::fabs(p.x) > 2.5f || p.y < 0.0f;
}

TEST_F(ThrowTest, AStraightThrowKnocksPinsDownAndTheTriggersReportExactlyThoseThatFell)
{
    Swipe({{320, 100}, {320, 900}});
    ASSERT_TRUE(m_Controller->ballThrown);
    float widest = 60.0f;
    Transform& camera = *m_Session->Scene().camera->QueryComponent<Transform>();
    ASSERT_NE(nullptr, m_Controller->gameCamera) << "the controller finds the scene's camera";
    const ::Camera& view = *m_Session->Scene().camera->QueryComponent<::Camera>();
    while (!m_Controller->rollEnded && m_Session->Time() < 30.0)
    {
        m_Session->Frame();
        widest = std::max(widest, view.GetFieldOfView());
    }
    ASSERT_TRUE(m_Controller->rollEnded) << "the ball reaches the end of the lane";
    EXPECT_TRUE(m_Controller->pinsHit);
    EXPECT_GT(widest, 61.0f) << "the view widens while the camera lags behind the ball";
    EXPECT_FALSE(m_Controller->gutterBall);
    // Just before the end of the roll, the reports agree with the pins on the deck.
    m_Session->Run(3.3f);
    EXPECT_NEAR(75.0f, camera.GetWorldPosition().z, 1.0f) << "past z = 85 the camera stays at 75";
    int fallen = 0;
    for (int i = 0; i < 10; ++i)
    {
        const bool fell = Fell(*m_Session->Scene().pins[i]);
        fallen += fell ? 1 : 0;
        EXPECT_EQ(fell ? 1 : 0, m_Controller->pinsDown[i]) << "pin " << i;
    }
    EXPECT_GT(fallen, 0);
    EXPECT_EQ(fallen, m_Controller->pinsDownCount);
    m_Session->Run(0.4f);
    EXPECT_EQ(fallen, m_Controller->rolls[0][0]);
    EXPECT_NEAR(0.0f, camera.GetWorldPosition().x, 0.5f) << "the camera returns to the middle";
}

// Where the camera waits after a roll, the whole rack stands in its view from afar, and every
// line of sight round and behind the rack ends on something drawn with one of the game's lit
// materials (the pit, its back wall, the kickbacks, the masking, or a pin), never on the hall's
// clear colour.
TEST_F(ThrowTest, TheCameraWaitingAfterARollSeesTheWholeRackBeforeTheDrawnPit)
{
    Vector3f spots[10];
    for (int i = 0; i < 10; ++i)
        spots[i] = m_Session->Scene().pins[i]->QueryComponent<Transform>()->GetWorldPosition();
    Swipe({{320, 100}, {320, 900}});
    ASSERT_TRUE(m_Controller->ballThrown);
    ASSERT_TRUE(RunToEndOfLane(20.0f));
    m_Session->Run(3.3f);
    const ::Camera& view = *m_Session->Scene().camera->QueryComponent<::Camera>();
    ASSERT_NEAR(75.0f, view.GetPosition().z, 1.0f) << "the camera waits where the ball controller parks it";

    float left = 1.0f, right = 0.0f, bottom = 1.0f, top = 0.0f;
    for (const Vector3f& spot : spots)
        for (float height : {-0.75f, 0.75f})
        {
            const Vector3f seen = view.WorldToViewportPoint(spot + Vector3f(0, height, 0));
            EXPECT_GT(seen.z, 25.0f) << "seen from afar, not close up";
            left = std::min(left, seen.x);
            right = std::max(right, seen.x);
            bottom = std::min(bottom, seen.y);
            top = std::max(top, seen.y);
        }
    EXPECT_GT(left, 0.1f);
    EXPECT_LT(right, 0.9f);
    EXPECT_GT(bottom, 0.1f);
    EXPECT_LT(top, 0.9f) << "the whole rack is in view";

    // Round the rack a rack's width and height either way, and up to the top of the screen.
    const float width = right - left, height = top - bottom;
    int looked = 0;
    for (float x = left - width; x <= right + width; x += width / 4.0f)
        for (float y = bottom - height; y <= std::min(top + 2.0f * height, 0.98f); y += height / 4.0f)
        {
            const Vector3f through = view.ViewportToWorldPoint(Vector3f(x, y, 1.0f));
            const Vector3f eye = view.GetPosition();
            const Ray ray(eye, Normalize(through - eye));
            RaycastHit hit = {};
            const bool hits = GetPhysicsManager().Raycast(ray, hit, 200.0f, ~0, kQueryTriggerInteractionIgnore);
            ++looked;
            SCOPED_TRACE(testing::Message() << "viewport " << x << ", " << y);
            ASSERT_TRUE(hits) << "the clear colour shows";
            // The ball is drawn by its model, under it.
            GameObject& shown = &hit.collider->GetGameObject() == m_Session->Scene().ball
                                    ? *m_Session->Scene().ballModel
                                    : hit.collider->GetGameObject();
            const ::Renderer* renderer = shown.QueryComponent<::Renderer>();
            ASSERT_NE(nullptr, renderer) << shown.GetName() << " is not drawn";
            const ::Material* material = renderer->GetMaterial(0);
            ASSERT_NE(nullptr, material) << shown.GetName();
            const Bowling::GameMaterial* look = Bowling::FindGameMaterial(material->GetName());
            ASSERT_NE(nullptr, look) << material->GetName();
            EXPECT_TRUE(std::string(look->shader) == Bowling::shaders::kStandard ||
                        std::string(look->shader) == Bowling::shaders::kLaneMirror)
                << shown.GetName() << " is drawn unlit";
        }
    EXPECT_GT(looked, 50);
}

TEST_F(ThrowTest, AGutterBallIsMarkedAndStillReachesTheEndOfTheLane)
{
    // Most of the screen's width sideways: the ball runs into the gutter.
    Swipe({{200, 100}, {640, 900}});
    ASSERT_TRUE(m_Controller->ballThrown);
    ASSERT_TRUE(RunToEndOfLane(20.0f));
    EXPECT_TRUE(m_Controller->gutterBall);
    EXPECT_TRUE(m_Controller->gutterNotice != nullptr &&
                VirelEngine::GameObject::GetActiveSelf(m_Controller->gutterNotice));
    m_Session->Run(3.6f);
    EXPECT_EQ(0, m_Controller->rolls[0][0]);
    EXPECT_FALSE(VirelEngine::GameObject::GetActiveSelf(m_Controller->gutterNotice))
        << "hidden again at the end of the roll";
}

// The scatter on the first contact: with the ball's x in (0.4, 1.5) off the centre line and no
// pin down yet, every pin receives an explosion force.
TEST_F(ThrowTest, ThePinsScatterOnlyOnAFirstContactInsideTheWindow)
{
    struct Case
    {
        float ballX;
        int pinsDown;
        bool pinsHit;
        bool scatters;
    };
    const Case cases[] = {{1.0f, 0, false, true},  {-1.0f, 0, false, true}, {0.0f, 0, false, false},
                          {0.4f, 0, false, false}, {1.5f, 0, false, false}, {-1.5f, 0, false, false},
                          {1.0f, 3, false, false}, {1.0f, 0, true, false}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "x " << c.ballX << ", " << c.pinsDown << " down, hit " << c.pinsHit);
        BowlingSession::Call(Managed(), "StartGame");
        m_Session->Frame();
        m_Controller->pinsDownCount = c.pinsDown;
        m_Controller->pinsHit = c.pinsHit;
        // The ball's x as set by the game (x only, through its transform), a little before the
        // rack, every pin within the explosion's radius.
        Transform& ball = *m_Session->Scene().ball->QueryComponent<Transform>();
        ball.SetPosition(Vector3f(c.ballX, 0.5f, Bowling::lane::kHeadPinZ - 8.0f));
        for (GameObject* pin : m_Session->Scene().pins)
            Body(*pin).SetVelocity(Vector3f(0, 0, 0));
        OzmirtObject* collision = ozmirt_object_new(VirelEngine::Collision::s_Class);
        reinterpret_cast<VirelEngine::Collision*>(collision)->fields.collider =
            bowlingtest::ManagedOf(m_Session->Scene().pins[0]->QueryComponent<Collider>());
        BowlingSession::Call(Managed(), "OnCollisionEnter", {collision});
        EXPECT_TRUE(m_Controller->pinsHit);
        // The forces act in the next physics step.
        m_Session->Frames(2);
        int moving = 0;
        for (GameObject* pin : m_Session->Scene().pins)
            moving += Magnitude(Body(*pin).GetVelocity()) > 0.05f ? 1 : 0;
        EXPECT_EQ(c.scatters ? 10 : 0, moving);
        m_Controller->pinsDownCount = 0;
    }
}
} // namespace
