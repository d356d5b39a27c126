// Where the interface stands on the screen while a game is played, on screens of the phone's
// shape, of the tests' and 4:3, with the interface scaled to each: nothing that draws covers the
// middle of the screen, where the lane, the ball and the pins are (on the main menu, nothing but
// the menu's title and buttons, which stand on the screen clear of the ball and its reflection);
// the frame rate reads in a corner; when the game is over its result stands below the
// pins; the hidden scoreboard lies wholly beyond the top edge, even where its slide stopped
// short; the name banner's label rides in the banner; the player tabs share the
// scoreboard's width for one to four players; the shown scoreboard reads as a score sheet,
// clear of the frame rate and the in-game scores and pause buttons, both on the screen; and the
// banner after a roll
// never covers the ball.

#include "Managed/Game/BallController.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/CanvasRenderer.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;

struct LayoutScreen
{
    int width, height;
};
const LayoutScreen kLayoutScreens[] = {{640, 960}, {750, 1334}, {768, 1024}};

std::string LayoutScreenText(const LayoutScreen& screen)
{
    return std::to_string(screen.width) + " x " + std::to_string(screen.height);
}

bool Overlaps(const Rectf& a, const Rectf& b)
{
    return a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;
}

bool LiesWithin(const Rectf& inner, const Rectf& outer, float slack)
{
    return inner.x >= outer.x - slack && inner.y >= outer.y - slack &&
           inner.x + inner.width <= outer.x + outer.width + slack &&
           inner.y + inner.height <= outer.y + outer.height + slack;
}

// The objects of the scene that draw something now: active, with an enabled image, or an enabled
// text that says something, on a canvas renderer.
std::vector<GameObject*> DrawingParts(const bowlingtest::BowlingScene& scene)
{
    std::vector<GameObject*> drawing;
    for (int32_t id : scene.objects)
    {
        GameObject* go = dynamic_cast<GameObject*>(Object::IDToPointer(id));
        if (go == nullptr || !go->IsActiveInHierarchy() || go->QueryComponent<UI::CanvasRenderer>() == nullptr)
            continue;
        for (size_t i = 0; i < go->GetComponentCount(); ++i)
        {
            const MonoBehaviour* script = dynamic_cast<const MonoBehaviour*>(&go->GetComponentAtIndex(i));
            if (script == nullptr || !script->GetEnabled())
                continue;
            const OzmirtClass* klass = script->GetManagedClass();
            const auto* text = klass == VirelEngineUI::Text::s_Class
                                   ? reinterpret_cast<const VirelEngineUI::Text*>(script->GetInstance())
                                   : nullptr;
            if (klass == VirelEngineUI::Image::s_Class ||
                (text != nullptr && !VirelEngine::ScriptText::Utf8(text->m_Text).empty()))
            {
                drawing.push_back(go);
                break;
            }
        }
    }
    return drawing;
}

class InterfaceLayoutTest : public bowlingtest::SessionTest
{
protected:
    void Open(const LayoutScreen& screen)
    {
        bowlingtest::SessionOptions options;
        options.screenWidth = screen.width;
        options.screenHeight = screen.height;
        SessionTest::Open(options);
    }
    void SetNames(std::initializer_list<const char*> names)
    {
        int i = 0;
        for (const char* name : names)
            BallController::Shared()->playerNames[i++] = ozmirt_string_new(name);
    }
    // A game of people started from the name screen, as the menus start one: the tabs are laid
    // out for the players.
    void StartFromNameScreen(int players)
    {
        m_Controller->firstGame = false;
        BowlingSession::Call(Managed(), "GoToScreen", {VirelEngine::ScriptText::New(Bowling::screens::kNameEntry)});
        ASSERT_TRUE(m_Session->SettleScreens());
        int32_t mode = 0;
        int32_t count = players;
        BowlingSession::Call(Managed(), "SetGameMode", {&mode});
        BowlingSession::Call(Managed(), "SetPlayerCount", {&count});
        BowlingSession::Call(Managed(), "StartGame");
        ASSERT_TRUE(m_Session->SettleScreens());
        ASSERT_EQ(Bowling::screens::kInGame, VirelEngine::ScriptText::Utf8(BallController::Shared()->currentScreen));
    }
};

TEST_F(InterfaceLayoutTest, WhileAGameIsPlayedNothingDrawsOverTheMiddleAndTheFrameRateReadsInACorner)
{
    for (const LayoutScreen& screen : kLayoutScreens)
    {
        SCOPED_TRACE(LayoutScreenText(screen));
        Open(screen);
        SetNames({"Ann", "Ben"});
        StartGame(0, 2);
        // Long enough for the frame rate to show and the name banner to slide in.
        m_Session->Run(1.0f);
        const Rectf middle(0.3f * float(screen.width), 0.3f * float(screen.height), 0.4f * float(screen.width),
                           0.4f * float(screen.height));
        bool frameRateDraws = false;
        for (GameObject* go : DrawingParts(m_Session->Scene()))
        {
            EXPECT_FALSE(Overlaps(bowlingtest::ScreenRect(*go), middle)) << go->GetName() << " covers the lane";
            frameRateDraws = frameRateDraws || go == m_Session->Scene().frameRate;
        }
        EXPECT_TRUE(frameRateDraws);
        const Rectf rate = bowlingtest::ScreenRect(*m_Session->Scene().frameRate);
        const Rectf corner(0.0f, 0.8f * float(screen.height), 0.4f * float(screen.width), 0.2f * float(screen.height));
        EXPECT_TRUE(LiesWithin(rate, corner, 0.0f)) << "the frame rate stands in the top-left corner";
        EXPECT_GT(rate.width, 0.0f);

        // The name banner's label lies within the banner, and slides out with it.
        GameObject* label = bowlingtest::Named(Bowling::names::kNameBannerLabel);
        ASSERT_NE(nullptr, label);
        const Rectf banner = bowlingtest::ScreenRect(*m_Session->Scene().nameBanner);
        EXPECT_GT(banner.width, 0.0f);
        EXPECT_TRUE(LiesWithin(bowlingtest::ScreenRect(*label), banner, 0.5f));
        EXPECT_TRUE(LiesWithin(banner, Rectf(0, 0, float(screen.width), float(screen.height)), 1.0f));

        // The high scores and the settings are on screens of their own, not shown while playing.
        for (const char* name :
             {Bowling::names::kHighScoreLabel, Bowling::names::kSteerToggle, Bowling::names::kHookToggle,
              Bowling::names::kMusicSlider, Bowling::names::kResetStatisticsButton, Bowling::names::kSoloScore})
        {
            GameObject* go = bowlingtest::Named(name);
            ASSERT_NE(nullptr, go) << name;
            EXPECT_FALSE(go->IsActiveInHierarchy()) << name;
        }
    }
}

// On the main menu only the menu's title and buttons stand over the lane; the rest keeps to the
// edges.
TEST_F(InterfaceLayoutTest, OnTheMainMenuOnlyItsTitleAndButtonsStandOverTheMiddle)
{
    for (const LayoutScreen& screen : kLayoutScreens)
    {
        SCOPED_TRACE(LayoutScreenText(screen));
        Open(screen);
        ASSERT_TRUE(m_Session->SettleScreens());
        const Rectf middle(0.3f * float(screen.width), 0.3f * float(screen.height), 0.4f * float(screen.width),
                           0.4f * float(screen.height));
        GameObject* menu = bowlingtest::Named(Bowling::names::kMenuButtons);
        GameObject* title = bowlingtest::Named(Bowling::names::kMenuTitle);
        ASSERT_NE(nullptr, menu);
        ASSERT_NE(nullptr, title);
        const auto under = [](GameObject& go, GameObject& root)
        {
            for (Transform* t = go.QueryComponent<Transform>(); t != nullptr; t = t->GetParent())
                if (t == root.QueryComponent<Transform>())
                    return true;
            return false;
        };
        for (GameObject* go : DrawingParts(m_Session->Scene()))
            if (!under(*go, *menu) && !under(*go, *title))
            {
                EXPECT_FALSE(Overlaps(bowlingtest::ScreenRect(*go), middle)) << go->GetName() << " covers the lane";
            }
        GameObject* links = bowlingtest::Named(Bowling::names::kLinksShownToggle);
        ASSERT_NE(nullptr, links);
        const Rectf corner(0.6f * float(screen.width), 0.8f * float(screen.height), 0.4f * float(screen.width),
                           0.2f * float(screen.height));
        EXPECT_TRUE(LiesWithin(bowlingtest::ScreenRect(*links), corner, 0.0f)) << "the links toggle in its corner";
        Transform* caption = links->QueryComponent<Transform>()->Find(Bowling::names::kLinksCaption);
        ASSERT_NE(nullptr, caption);
        EXPECT_TRUE(LiesWithin(bowlingtest::ScreenRect(caption->GetGameObject()), corner, 0.0f))
            << "its caption beside it";
        EXPECT_FALSE(Overlaps(bowlingtest::ScreenRect(caption->GetGameObject()), bowlingtest::ScreenRect(*title)))
            << "the caption clear of the title";

        // The ball waiting on the lane and its reflection below it, as the camera shows them: the
        // square round the ball's outline and its mirror image's.
        ::Camera* camera = m_Session->Scene().camera->QueryComponent<::Camera>();
        ASSERT_NE(nullptr, camera);
        const Vector3f centre = m_Session->Scene().ball->QueryComponent<Transform>()->GetWorldPosition();
        float x0 = float(screen.width), y0 = float(screen.height), x1 = 0.0f, y1 = 0.0f;
        for (const Vector3f& edge : {Vector3f(-0.5f, 0, 0), Vector3f(0.5f, 0, 0), Vector3f(0, 0.5f, 0),
                                     Vector3f(0, -2.0f * centre.y - 0.5f, 0)})
        {
            bool projected = false;
            const Vector3f point = camera->WorldToScreenPoint(centre + edge, &projected);
            ASSERT_TRUE(projected);
            x0 = std::min(x0, point.x);
            y0 = std::min(y0, point.y);
            x1 = std::max(x1, point.x);
            y1 = std::max(y1, point.y);
        }
        const Rectf ball(x0, y0, x1 - x0, y1 - y0);
        ASSERT_GT(ball.height, 0.02f * float(screen.height));
        const Rectf shown(0, 0, float(screen.width), float(screen.height));
        for (GameObject* go : DrawingParts(m_Session->Scene()))
            if (under(*go, *menu) || under(*go, *title))
            {
                EXPECT_FALSE(Overlaps(bowlingtest::ScreenRect(*go), ball))
                    << go->GetName() << " covers the ball or its reflection";
                EXPECT_TRUE(LiesWithin(bowlingtest::ScreenRect(*go), shown, 0.5f)) << go->GetName() << " is on screen";
            }
    }
}

// When a game is over its result stands on the high scores' button, below the pins and not over
// them, on a panel of its own; the game-over screen's buttons are all on the screen and say what
// they do.
TEST_F(InterfaceLayoutTest, OnTheGameOverScreenTheResultStandsBelowThePinsAndEveryButtonHasACaption)
{
    const struct
    {
        int players;
        const char* panel;
    } games[] = {{1, Bowling::names::kSoloPanel}, {2, Bowling::names::kRankingPanel}};
    for (const LayoutScreen& screen : kLayoutScreens)
        for (const auto& game : games)
        {
            SCOPED_TRACE(LayoutScreenText(screen) + ", " + std::to_string(game.players) + " players");
            Open(screen);
            for (int i = 0; i < 10; ++i)
                BowlingSession::Call(Managed(), "CountSecretTap");
            SetNames({"Ann", "Ben"});
            StartGame(0, game.players);
            for (int player = 0; player < game.players; ++player)
                for (int pins : {3, 4 + player})
                    RollAndClose(pins);
            ASSERT_TRUE(m_Controller->gameOver);
            ASSERT_TRUE(m_Session->SettleScreens());
            ASSERT_EQ(Bowling::screens::kGameOver,
                      VirelEngine::ScriptText::Utf8(BallController::Shared()->currentScreen));

            // The pins as the camera shows them: each from its foot to its head.
            ::Camera* camera = m_Session->Scene().camera->QueryComponent<::Camera>();
            ASSERT_NE(nullptr, camera);
            float pinsBottom = float(screen.height);
            for (GameObject* pin : m_Session->Scene().pins)
            {
                const Vector3f foot = pin->QueryComponent<Transform>()->GetWorldPosition();
                for (float up : {0.0f, 0.4f})
                {
                    bool projected = false;
                    const Vector3f shown = camera->WorldToScreenPoint(foot + Vector3f(0, up, 0), &projected);
                    ASSERT_TRUE(projected);
                    pinsBottom = std::min(pinsBottom, shown.y);
                }
            }
            GameObject* panel = bowlingtest::Named(game.panel);
            GameObject* highScores = bowlingtest::Named(Bowling::names::kHighScoresButton);
            ASSERT_NE(nullptr, panel);
            ASSERT_NE(nullptr, highScores);
            ASSERT_TRUE(panel->IsActiveInHierarchy());
            const Rectf result = bowlingtest::ScreenRect(*panel);
            EXPECT_LE(result.y + result.height, pinsBottom) << "the result stands below the pins";
            EXPECT_GE(result.y, bowlingtest::ScreenRect(*highScores).y) << "and above the high scores' button";
            const std::vector<GameObject*> drawing = DrawingParts(m_Session->Scene());
            EXPECT_NE(drawing.end(), std::find(drawing.begin(), drawing.end(), panel)) << "on a picture of its own";
            for (const char* name : {Bowling::names::kSoloScore, Bowling::names::kRanking})
            {
                GameObject* text = bowlingtest::Named(name);
                ASSERT_NE(nullptr, text);
                if (text->IsActiveInHierarchy())
                {
                    EXPECT_TRUE(LiesWithin(bowlingtest::ScreenRect(*text), result, 0.5f)) << name;
                }
            }

            for (const char* name : {Bowling::names::kHighScoresButton, Bowling::kGameOverQuitButton})
            {
                GameObject* button = bowlingtest::Named(name);
                ASSERT_NE(nullptr, button);
                EXPECT_TRUE(LiesWithin(bowlingtest::ScreenRect(*button),
                                       Rectf(0, 0, float(screen.width), float(screen.height)), 0.5f))
                    << name << " is on the screen";
                Transform* caption = button->QueryComponent<Transform>()->Find("Caption");
                ASSERT_NE(nullptr, caption) << name;
                EXPECT_NE(drawing.end(), std::find(drawing.begin(), drawing.end(), &caption->GetGameObject()))
                    << name << " says what it does";
            }
        }
}

// The slide stops within a five-hundredth of the hidden end and the board is put away there: the
// panel must already lie wholly beyond the top edge, not a pixel row of it on the screen.
TEST_F(InterfaceLayoutTest, TheScoreboardPutAwayShortOfItsSlidesEndLiesWhollyBeyondTheTopEdge)
{
    for (const LayoutScreen& screen : kLayoutScreens)
    {
        SCOPED_TRACE(LayoutScreenText(screen));
        Open(screen);
        StartGame(0, 1);
        EXPECT_GE(bowlingtest::ScreenRect(*m_Session->Scene().boardPanel).y, float(screen.height) + 1.0f)
            << "hidden at the start";
        BowlingSession::Call(Managed(), "OpenScoreboard");
        m_Session->Run(2.0f);
        BowlingSession::Call(Managed(), "CloseScoreboardButton");
        for (int i = 0; i < 600 && m_Session->Scene().board->IsActive(); ++i)
            m_Session->Frame();
        ASSERT_FALSE(m_Session->Scene().board->IsActive());
        EXPECT_LT(m_Controller->boardPosition, 1.0f) << "put away short of the end";
        EXPECT_GE(bowlingtest::ScreenRect(*m_Session->Scene().boardPanel).y, float(screen.height) + 1.0f);
    }
}

TEST_F(InterfaceLayoutTest, TheTabsShareTheScoreboardsWidthForOneToFourPlayers)
{
    for (const LayoutScreen& screen : {kLayoutScreens[0], kLayoutScreens[2]})
        for (int players = 1; players <= Bowling::kPlayers; ++players)
        {
            SCOPED_TRACE(LayoutScreenText(screen) + ", " + std::to_string(players) + " players");
            Open(screen);
            SetNames({"Ann", "Ben", "Cat", "Dan"});
            StartFromNameScreen(players);
            BowlingSession::Call(Managed(), "OpenScoreboard");
            m_Session->Run(2.0f);
            const Rectf panel = bowlingtest::ScreenRect(*m_Session->Scene().boardPanel);
            ASSERT_TRUE(LiesWithin(panel, Rectf(0, 0, float(screen.width), float(screen.height)), 1.0f));
            std::vector<Rectf> tabs;
            for (int i = 0; i < Bowling::kPlayers; ++i)
            {
                GameObject* tab = bowlingtest::Named(("Tab" + std::to_string(i)).c_str());
                ASSERT_NE(nullptr, tab);
                EXPECT_EQ(i < players, tab->IsActiveInHierarchy()) << i;
                if (!tab->IsActiveInHierarchy())
                    continue;
                const Rectf shown = bowlingtest::ScreenRect(*tab);
                EXPECT_TRUE(LiesWithin(shown, panel, 0.5f)) << "tab " << i;
                GameObject* label = bowlingtest::Named(("Tab" + std::to_string(i) + "Label").c_str());
                ASSERT_NE(nullptr, label);
                EXPECT_TRUE(LiesWithin(bowlingtest::ScreenRect(*label), shown, 0.5f)) << "tab " << i << "'s label";
                for (const Rectf& other : tabs)
                    EXPECT_LE(other.x + other.width, shown.x + 0.5f) << "tab " << i << " left of the one before";
                tabs.push_back(shown);
            }
            // Side by side across the whole panel.
            ASSERT_EQ(size_t(players), tabs.size());
            EXPECT_NEAR(panel.x, tabs.front().x, 1.0f);
            EXPECT_NEAR(panel.x + panel.width, tabs.back().x + tabs.back().width, 0.01f * panel.width);
        }
}

// Shown, the board is a sheet of ten numbered frame boxes, a box for each mark along a frame's
// top (three in the tenth) and its total below them, all in the panel; neither the panel nor its
// close button covers the frame rate or the scores button, and the close button covers no frame.
TEST_F(InterfaceLayoutTest, TheShownScoreboardHasNumberedFrameBoxesAndKeepsClearOfTheBarAndTheFrameRate)
{
    for (const LayoutScreen& screen : kLayoutScreens)
    {
        SCOPED_TRACE(LayoutScreenText(screen));
        Open(screen);
        StartGame(0, 2);
        BowlingSession::Call(Managed(), "OpenScoreboard");
        m_Session->Run(2.0f);
        const auto rectOf = [](const std::string& name)
        {
            GameObject* go = bowlingtest::Named(name.c_str());
            EXPECT_NE(nullptr, go) << name;
            EXPECT_TRUE(go != nullptr && go->IsActiveInHierarchy()) << name;
            return go != nullptr ? bowlingtest::ScreenRect(*go) : Rectf();
        };
        const Rectf panel = bowlingtest::ScreenRect(*m_Session->Scene().boardPanel);
        ASSERT_TRUE(LiesWithin(panel, Rectf(0, 0, float(screen.width), float(screen.height)), 1.0f));
        const Rectf close = rectOf(Bowling::names::kBoardCloseButton);
        const Rectf scores = rectOf(Bowling::names::kBoardButton);
        const Rectf pause = rectOf(Bowling::kPauseButton);
        const Rectf rate = bowlingtest::ScreenRect(*m_Session->Scene().frameRate);
        const Rectf whole(0, 0, float(screen.width), float(screen.height));
        EXPECT_TRUE(LiesWithin(close, panel, 0.5f));
        EXPECT_TRUE(LiesWithin(scores, whole, 0.5f)) << "the scores button is on the screen";
        EXPECT_TRUE(LiesWithin(pause, whole, 0.5f)) << "the pause button is on the screen";
        EXPECT_FALSE(Overlaps(scores, rate)) << "the scores button covers the frame rate";
        for (const auto& [what, shown] : {std::pair{"the close button", close}, {"the panel", panel}})
        {
            EXPECT_FALSE(Overlaps(shown, scores)) << what << " covers the scores button";
            EXPECT_FALSE(Overlaps(shown, pause)) << what << " covers the pause button";
            EXPECT_FALSE(Overlaps(shown, rate)) << what << " covers the frame rate";
        }
        // The pause button stands in the bottom-left square where a press never starts a swipe.
        const float corner = float(screen.width) / 6.4f;
        EXPECT_TRUE(LiesWithin(pause, Rectf(0, 0, corner, corner), 0.0f)) << "the pause button in its corner";
        const std::vector<GameObject*> drawing = DrawingParts(m_Session->Scene());
        float lastRight = panel.x;
        for (int frame = 0; frame < Bowling::kFrames; ++frame)
        {
            SCOPED_TRACE("frame " + std::to_string(frame + 1));
            const Rectf box = rectOf("FrameBox" + std::to_string(frame));
            EXPECT_TRUE(LiesWithin(box, panel, 0.5f));
            EXPECT_FALSE(Overlaps(box, close)) << "under the close button";
            EXPECT_GE(box.x + 0.5f, lastRight) << "right of the frame before";
            lastRight = box.x + box.width;
            GameObject* boxObject = bowlingtest::Named(("FrameBox" + std::to_string(frame)).c_str());
            EXPECT_NE(drawing.end(), std::find(drawing.begin(), drawing.end(), boxObject)) << "the box draws";

            GameObject* number = bowlingtest::Named(("FrameNumber" + std::to_string(frame)).c_str());
            ASSERT_NE(nullptr, number);
            OzmirtObject* label = bowlingtest::ScriptOf(*number, VirelEngineUI::Text::s_Class);
            ASSERT_NE(nullptr, label);
            EXPECT_EQ(std::to_string(frame + 1),
                      VirelEngine::ScriptText::Utf8(reinterpret_cast<VirelEngineUI::Text*>(label)->m_Text));
            const Rectf numbered = bowlingtest::ScreenRect(*number);
            EXPECT_GE(numbered.y + 0.5f, box.y + box.height) << "numbered above its box";
            EXPECT_TRUE(LiesWithin(numbered, panel, 0.5f));

            const int marks = frame == Bowling::kFrames - 1 ? 3 : 2;
            for (int m = 0; m < marks; ++m)
            {
                const std::string cell = std::to_string(2 * frame + m);
                const Rectf markBox = rectOf("MarkBox" + cell);
                EXPECT_TRUE(LiesWithin(markBox, box, 0.5f)) << "mark box " << cell;
                EXPECT_TRUE(LiesWithin(rectOf(Bowling::names::kMarkCellPrefix + cell), markBox, 0.5f))
                    << "mark " << cell;
            }
            const Rectf total = rectOf(Bowling::names::kTotalCellPrefix + std::to_string(frame));
            EXPECT_TRUE(LiesWithin(total, box, 0.5f)) << "the total in its frame";
        }
    }
}

// After a strike the result banner springs in, overshoots and shrinks away while the ball waits
// at the foul line for the next roll: at no frame of it does the banner cover the ball.
TEST_F(InterfaceLayoutTest, TheBannerAfterARollNeverCoversTheBall)
{
    for (const LayoutScreen& screen : kLayoutScreens)
    {
        SCOPED_TRACE(LayoutScreenText(screen));
        Open(screen);
        StartGame(0, 1);
        Roll(10);
        GameObject* banner = m_Session->Scene().resultBanner;
        ASSERT_NE(nullptr, banner);
        ASSERT_TRUE(banner->IsActive()) << "a strike shows its banner";
        ::Camera* camera = m_Session->Scene().camera->QueryComponent<::Camera>();
        ASSERT_NE(nullptr, camera);
        float largest = 0.0f;
        for (int frame = 0; frame < 600 && banner->IsActive(); ++frame)
        {
            m_Session->Frame();
            const Rectf shown = bowlingtest::ScreenRect(*banner);
            largest = std::max(largest, shown.height);
            // The ball as the camera shows it: the square round its outline.
            const Vector3f centre = m_Session->Scene().ball->QueryComponent<Transform>()->GetWorldPosition();
            Rectf ball;
            bool first = true;
            for (const Vector3f& edge :
                 {Vector3f(-0.5f, 0, 0), Vector3f(0.5f, 0, 0), Vector3f(0, -0.5f, 0), Vector3f(0, 0.5f, 0)})
            {
                bool projected = false;
                const Vector3f point = camera->WorldToScreenPoint(centre + edge, &projected);
                ASSERT_TRUE(projected);
                if (first)
                    ball = Rectf(point.x, point.y, 0, 0);
                const float x0 = std::min(ball.x, point.x), y0 = std::min(ball.y, point.y);
                const float x1 = std::max(ball.x + ball.width, point.x), y1 = std::max(ball.y + ball.height, point.y);
                ball = Rectf(x0, y0, x1 - x0, y1 - y0);
                first = false;
            }
            ASSERT_FALSE(Overlaps(shown, ball)) << "frame " << frame << ": the banner covers the ball";
        }
        EXPECT_FALSE(banner->IsActive()) << "the banner has gone";
        EXPECT_GT(largest, 0.05f * float(screen.height)) << "and it showed";
    }
}
} // namespace
