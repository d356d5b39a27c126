// Parts of the game's interface read back from the data folder, on each device (Mesa's OpenGL ES
// and lavapipe's Metal, headless), directly and through the threaded client, drawn by the canvas's overlay pass in the
// built-in font with only that part shown and compared with its reference image: the scoreboard's
// panel of a game of two, its numbered frame boxes filled with a game of a strike, spares, open
// frames and a tenth frame with its bonus ball under the players' named tabs, the main menu's title and buttons with
// their captions, the how-to-play screen's words and the pause screen's buttons, and the settings screen with its
// panels open and toggles on and off. The 64 x 64 screen sees the part,
// drawn at a pixel a point, a tile at a time; the tiles make one picture of it.

#include "Managed/Game/BallControllerNames.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/TenPinScoring.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/Testing/ReferenceImage.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Textures/BuiltinTextures.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasManager.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceModesTestSupport.h"
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"
#include "Tools/GameScenes/BowlingScene.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kScoreboardTile = 64;

int ScoreboardDisplays()
{
    return 1;
}
void ScoreboardDisplaySize(int, int& width, int& height)
{
    width = kScoreboardTile;
    height = kScoreboardTile;
}
void ScoreboardScreenSize(int& width, int& height)
{
    width = kScoreboardTile;
    height = kScoreboardTile;
}

class InterfaceImageTest : public BuiltDataGLESTest<GfxDeviceModesTest>
{
protected:
    void SetUp() override
    {
        m_SavedHooks = &UI::GetCanvasDisplayHooks();
        static const UI::CanvasDisplayHooks kTestHooks = {&ScoreboardDisplays, &ScoreboardDisplaySize,
                                                          &ScoreboardScreenSize};
        UI::SetCanvasDisplayHooks(&kTestHooks);
        OpenBuiltFolder();
        ASSERT_FALSE(HasFatalFailure());
        Create();
        ASSERT_FALSE(HasFatalFailure());
        MessageDispatchTable* messages = GetMessageDispatchTable();
        ASSERT_NE(nullptr, messages);
        if (!messages->IsBuilt())
            messages->Build();
        DeleteBuiltinTextures();
        InitializeBuiltinTextures();
        if (GetJobScheduler() == nullptr)
            m_OwnScheduler = CreateJobScheduler("Virel Job System", "Worker Thread", 2) != nullptr;
        m_OwnsPassState = GetGlobalShaderPassState() == nullptr;
        if (m_OwnsPassState)
            CreateGlobalShaderPassState();
        m_Load = std::make_unique<bowlingdata::GameSceneLoad>();
        m_Load->Load();
        ASSERT_FALSE(HasFatalFailure());
        m_Interface = m_Load->Root("Canvas");
        ASSERT_NE(nullptr, m_Interface);
    }
    void TearDown() override
    {
        {
            ConsoleCapture quiet;
            DestroyObjectImmediate(UI::Canvas::GetDefaultCanvasMaterial());
        }
        m_Load.reset();
        DeleteBuiltinTextures();
        DestroyWhiteTexture();
        bowlingdata::DeleteShaders();
        if (m_OwnsPassState)
            DestroyGlobalShaderPassState();
        GfxDeviceModesTest::TearDown();
        if (m_OwnScheduler)
            DestroyJobScheduler();
        CloseBuiltFolder();
        UI::SetCanvasDisplayHooks(m_SavedHooks);
    }

    // The label of the interface's object at the path under its root.
    VirelEngineUI::Text* Label(const std::string& path)
    {
        Transform* found = m_Interface->QueryComponent<Transform>()->Find(path.c_str());
        EXPECT_NE(nullptr, found) << path;
        MonoBehaviour* script = found != nullptr ? found->GetGameObject().QueryComponent<MonoBehaviour>() : nullptr;
        EXPECT_NE(nullptr, script) << path;
        return script != nullptr ? reinterpret_cast<VirelEngineUI::Text*>(script->GetInstance()) : nullptr;
    }

    // One frame of the canvases as the player draws them, read back.
    TestImage DrawTile()
    {
        UI::GetCanvasManager()->FitCanvases();
        UI::GetCanvasManager()->UpdateAndBatchCanvases();
        Gfx().BeginFrame();
        const float background[4] = {0.0f, 0.0f, 0.0f, 1.0f};
        Gfx().Clear(kGfxClearAll, background, 1.0f, 0);
        UI::GetCanvasManager()->RenderOverlays(0);
        Sync();
        Gfx().EndFrame();
        return ReadBack();
    }

    // Only the interface's part at the path under its root shows (its fathers and itself active,
    // the rest of the interface not), at a pixel a point rather than at the scale the canvas's
    // size adapter would fit to the small screen; the part.
    UI::RectTransform* ShowOnly(const std::string& path)
    {
        for (size_t i = 0; i < m_Interface->GetComponentCount(); ++i)
            if (MonoBehaviour* script = dynamic_cast<MonoBehaviour*>(&m_Interface->GetComponentAtIndex(i)))
                script->SetEnabled(false);
        m_Interface->QueryComponent<UI::Canvas>()->SetScaleFactor(1.0f);
        Transform* part = m_Interface->QueryComponent<Transform>()->Find(path.c_str());
        EXPECT_NE(nullptr, part) << path;
        if (part == nullptr)
            return nullptr;
        for (Transform* shown = part; shown->GetParent() != nullptr; shown = shown->GetParent())
        {
            Transform* father = shown->GetParent();
            for (size_t i = 0; i < father->GetChildCount(); ++i)
                father->GetChild(i)->GetGameObject().SetActive(father->GetChild(i) == shown);
        }
        return part->GetGameObject().QueryComponent<UI::RectTransform>();
    }
    // The picture of columns by rows tiles round the point of the part (in its points from its
    // place), its father's middle at the canvas's: each tile moves the part so that its share of
    // the picture stands on the screen.
    TestImage DrawTiled(UI::RectTransform& part, const Vector2f& middle, int columns, int rows)
    {
        const Vector2f place = Vector2f(0.0f, 0.0f) - middle;
        TestImage picture(columns * kScoreboardTile, rows * kScoreboardTile);
        for (int row = 0; row < rows; ++row)
            for (int column = 0; column < columns; ++column)
            {
                const float x = float(columns * kScoreboardTile / 2 - kScoreboardTile / 2 - column * kScoreboardTile);
                const float y = float(rows * kScoreboardTile / 2 - kScoreboardTile / 2 - row * kScoreboardTile);
                part.SetAnchoredPosition(place + Vector2f(x, y));
                const TestImage tile = DrawTile();
                EXPECT_EQ(kScoreboardTile, tile.width);
                if (tile.width != kScoreboardTile)
                    return picture;
                for (int ty = 0; ty < kScoreboardTile; ++ty)
                    for (int tx = 0; tx < kScoreboardTile; ++tx)
                    {
                        // Rows of the picture run from the top, the tiles' rows from the bottom up.
                        const uint8_t* from = tile.At(tx, ty);
                        uint8_t* to =
                            picture.At(column * kScoreboardTile + tx, (rows - 1 - row) * kScoreboardTile + ty);
                        for (int c = 0; c < 4; ++c)
                            to[c] = from[c];
                    }
            }
        return picture;
    }

    // The part, hung from an edge of its screen, moved to the middle of the canvas, its pivot
    // with it.
    static void Centre(UI::RectTransform& part)
    {
        part.SetAnchorMin(Vector2f(0.5f, 0.5f));
        part.SetAnchorMax(Vector2f(0.5f, 0.5f));
        part.SetPivot(Vector2f(0.5f, 0.5f));
        part.SetAnchoredPosition(Vector2f(0.0f, 0.0f));
    }
    // The image placed into the picture with its top-left pixel at the point.
    static void Place(TestImage& picture, const TestImage& part, int x0, int y0)
    {
        for (int y = 0; y < part.height && y0 + y < picture.height; ++y)
            for (int x = 0; x < part.width && x0 + x < picture.width; ++x)
                for (int c = 0; c < 4; ++c)
                    picture.At(x0 + x, y0 + y)[c] = part.At(x, y)[c];
    }

    std::unique_ptr<bowlingdata::GameSceneLoad> m_Load;
    GameObject* m_Interface = nullptr;
    const UI::CanvasDisplayHooks* m_SavedHooks = nullptr;
    bool m_OwnScheduler = false;
    bool m_OwnsPassState = false;
};
VIREL_GFX_DEVICE_MODES(InterfaceImageTest);

TEST_P(InterfaceImageTest, AScoredGameFillsTheCellsOfTheScoreboardsPanel)
{
    ASSERT_FALSE(HasFatalFailure());
    using namespace Bowling::names;
    // A strike, a spare, an open frame, a double, a miss, a spare, a gutter frame, a spare and a
    // tenth of a strike and a spare: the cells as the game writes them, the totals as it scores.
    const int32_t pins[] = {10, 7, 3, 8, 1, 10, 10, 9, 0, 6, 4, 0, 0, 5, 5, 10, 9, 1};
    const char* const marks[Bowling::kRolls] = {"X", "-", "7", "/", "8", "1", "X", "-", "X", "-", "9",
                                                "0", "6", "/", "0", "0", "5", "/", "X", "9", "/"};
    Bowling::tenpin::GameScore score{};
    ASSERT_TRUE(Bowling::tenpin::ScoreRolls(pins, int32_t(sizeof(pins) / sizeof(pins[0])), score));
    ASSERT_EQ(Bowling::kFrames, score.scoredFrames);

    // The panel (360 x 130 points) at the canvas's middle, in six by three tiles.
    const std::string panelPath = kBoardPanel;
    UI::RectTransform* panel = ShowOnly(panelPath);
    ASSERT_NE(nullptr, panel);
    panel->SetAnchorMin(Vector2f(0.5f, 0.5f));
    panel->SetAnchorMax(Vector2f(0.5f, 0.5f));
    panel->SetPivot(Vector2f(0.5f, 0.5f));
    panel->SetAnchoredPosition(Vector2f(0.0f, 0.0f));
    for (int i = 0; i < Bowling::kRolls; ++i)
        if (VirelEngineUI::Text* cell = Label(panelPath + "/" + kMarkCellPrefix + std::to_string(i)))
            VirelEngineUI::Text::SetText(cell, ozmirt_string_new(marks[i]));
    for (int i = 0; i < Bowling::kFrames; ++i)
        if (VirelEngineUI::Text* cell = Label(panelPath + "/" + kTotalCellPrefix + std::to_string(i)))
            VirelEngineUI::Text::SetText(cell, ozmirt_string_new(std::to_string(score.totals[i]).c_str()));
    // A game of two, the tabs as the game lays them out: each named, half the strip's 600 units.
    const char* const players[] = {"Ann", "Player 2"};
    for (int i = 0; i < Bowling::kPlayers; ++i)
    {
        const std::string tab = panelPath + "/" + kBoardTabs + "/" + kTabPrefix + std::to_string(i);
        Transform* found = m_Interface->QueryComponent<Transform>()->Find(tab.c_str());
        ASSERT_NE(nullptr, found) << tab;
        found->GetGameObject().SetActive(i < 2);
        if (i >= 2)
            continue;
        UI::RectTransform* rect = found->GetGameObject().QueryComponent<UI::RectTransform>();
        rect->SetSizeDelta(Vector2f(300.0f, rect->GetSizeDelta().y));
        rect->SetAnchoredPosition(Vector2f(300.0f * float(i), rect->GetAnchoredPosition().y));
        if (VirelEngineUI::Text* label = Label(tab + "/" + kTabPrefix + std::to_string(i) + kTabLabelSuffix))
            VirelEngineUI::Text::SetText(label, ozmirt_string_new(players[i]));
        // Ann's rows show, so her tab is marked as the game marks it: it cannot be pressed.
        MonoBehaviour* button = nullptr;
        for (size_t c = 0; c < found->GetGameObject().GetComponentCount() && button == nullptr; ++c)
        {
            auto* script = dynamic_cast<MonoBehaviour*>(&found->GetGameObject().GetComponentAtIndex(c));
            if (script != nullptr && script->GetManagedClass() == VirelEngineUI::Button::s_Class)
                button = script;
        }
        ASSERT_NE(nullptr, button) << tab;
        auto* selectable = reinterpret_cast<VirelEngineUI::Selectable*>(button->GetInstance());
        VirelEngineUI::Selectable::SetInteractable(selectable, i != 0);
        VirelEngineUI::Selectable::ShowState(selectable, true);
    }
    ASSERT_FALSE(HasFailure());

    const TestImage picture = DrawTiled(*panel, Vector2f(0.0f, 0.0f), 6, 3);
    EXPECT_TRUE(MatchesReferenceImage(picture, "Tools/DataBuilder/Tests/fixtures/scoreboard.png"));
}

// The main menu: the game's name in its title, and the buttons on their panel, each its sliced
// picture with its caption: the choice of one to four people, above the choice of a game against
// the computer and the way to the names, the start, and the game service and the settings below
// it.
TEST_P(InterfaceImageTest, TheMainMenuShowsItsTitleAndItsButtonsWithTheirCaptions)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::string menu = std::string(Bowling::screens::kPrefix) + Bowling::screens::kMain + "/";
    TestImage picture(6 * kScoreboardTile, 5 * kScoreboardTile);
    // The title (300 x 75 points) above the panel of buttons (340 x 150).
    UI::RectTransform* title = ShowOnly(menu + Bowling::names::kMenuTitle);
    ASSERT_NE(nullptr, title);
    Centre(*title);
    Place(picture, DrawTiled(*title, Vector2f(0.0f, 0.0f), 6, 2), 0, 0);
    UI::RectTransform* panel = ShowOnly(menu + Bowling::names::kMenuButtons);
    ASSERT_NE(nullptr, panel);
    Centre(*panel);
    Place(picture, DrawTiled(*panel, Vector2f(0.0f, 0.0f), 6, 3), 0, 2 * kScoreboardTile);
    EXPECT_TRUE(MatchesReferenceImage(picture, "Tools/DataBuilder/Tests/fixtures/main-menu.png"));
}

// The in-game screens that tell and ask: the how-to-play panel with its words on aiming and
// throwing, above its pulsing prompt (at its full strength); and beside it the pause screen's
// title above its buttons, resume, change ball, settings and main menu.
TEST_P(InterfaceImageTest, TheHowToPlayAndPauseScreensSayWhatToDo)
{
    ASSERT_FALSE(HasFatalFailure());
    const std::string howTo = std::string(Bowling::screens::kPrefix) + Bowling::screens::kHowToPlay;
    const std::string pause = std::string(Bowling::screens::kPrefix) + Bowling::screens::kPause;
    TestImage picture(12 * kScoreboardTile, 5 * kScoreboardTile);
    // The how-to-play screen's parts span 330 x 205 points round a point 88 above its middle, the
    // pause screen's 200 x 291 round a point 30 above it.
    UI::RectTransform* shown = ShowOnly(howTo);
    ASSERT_NE(nullptr, shown);
    for (size_t i = 0; i < shown->GetChildCount(); ++i)
        shown->GetChild(i)->GetGameObject().SetActive(true);
    Place(picture, DrawTiled(*shown, Vector2f(0.0f, 56.0f), 6, 5), 0, 0);
    shown = ShowOnly(pause);
    ASSERT_NE(nullptr, shown);
    for (size_t i = 0; i < shown->GetChildCount(); ++i)
        shown->GetChild(i)->GetGameObject().SetActive(true);
    Place(picture, DrawTiled(*shown, Vector2f(0.0f, 30.0f), 6, 5), 6 * kScoreboardTile, 0);
    EXPECT_TRUE(MatchesReferenceImage(picture, "Tools/DataBuilder/Tests/fixtures/how-to-play-and-pause.png"));
}

// The settings screen with both panels open: the sound effects and the hooking on, the crowd
// sounds and the steering off, each toggle's check mark showing its state, beside the music
// slider and the statistics' reset, under the title and above the back button.
TEST_P(InterfaceImageTest, TheSettingsScreenShowsItsPanelsWithTogglesOnAndOff)
{
    ASSERT_FALSE(HasFatalFailure());
    using namespace Bowling::names;
    const std::string screen = std::string(Bowling::screens::kPrefix) + Bowling::screens::kSettings;
    UI::RectTransform* settings = ShowOnly(screen);
    ASSERT_NE(nullptr, settings);
    for (const char* panel : {kSettingsPanelA, kSettingsPanelB})
    {
        Transform* found = settings->Find(panel);
        ASSERT_NE(nullptr, found) << panel;
        found->SetLocalScale(Vector3f(1.0f, 1.0f, 1.0f));
    }
    const struct
    {
        const char* path;
        bool on;
    } toggles[] = {{"SettingsSoundPanel/SoundEffectsToggle", true},
                   {"SettingsSoundPanel/CrowdSoundsToggle", false},
                   {"SettingsControlsPanel/SteerModeToggle", false},
                   {"SettingsControlsPanel/HookModeToggle", true}};
    for (const auto& entry : toggles)
    {
        SCOPED_TRACE(entry.path);
        Transform* found = settings->Find(entry.path);
        ASSERT_NE(nullptr, found);
        VirelEngineUI::Toggle* toggle = nullptr;
        for (size_t i = 0; i < found->GetGameObject().GetComponentCount(); ++i)
            if (auto* script = dynamic_cast<MonoBehaviour*>(&found->GetGameObject().GetComponentAtIndex(i)))
                if (script->GetManagedClass() == VirelEngineUI::Toggle::s_Class)
                    toggle = reinterpret_cast<VirelEngineUI::Toggle*>(script->GetInstance());
        ASSERT_NE(nullptr, toggle);
        toggle->m_IsOn = entry.on;
        VirelEngineUI::Toggle::PlayMarkEffect(toggle, true);
    }
    // The screen spans 320 x 561 points about a point 10 above its place (a whole point, so that
    // the edges fall on the same pixels on every device).
    const TestImage picture = DrawTiled(*settings, Vector2f(0.0f, 10.0f), 6, 10);
    EXPECT_TRUE(MatchesReferenceImage(picture, "Tools/DataBuilder/Tests/fixtures/settings-screen.png"));
}

// The result banners, one above the other in banner order (strike, spare, two and three strikes
// in a row, gutter ball), each its picture with its words at its full size, as the banner shows
// it once it has sprung in; and the game-over screen's congratulation below them.
TEST_P(InterfaceImageTest, TheResultBannersAndTheCongratulationSayWhatTheyMean)
{
    ASSERT_FALSE(HasFatalFailure());
    UI::RectTransform* banner = ShowOnly(Bowling::names::kResultBanner);
    ASSERT_NE(nullptr, banner);
    Bowling::PanelAnimator* animator = nullptr;
    VirelEngineUI::Image* image = nullptr;
    GameObject& owner = banner->GetGameObject();
    for (size_t i = 0; i < owner.GetComponentCount(); ++i)
        if (auto* script = dynamic_cast<MonoBehaviour*>(&owner.GetComponentAtIndex(i)))
        {
            // The spring is not run here: the banner stands at its full size.
            if (script->GetManagedClass() == Bowling::PanelAnimator::s_Class)
            {
                animator = reinterpret_cast<Bowling::PanelAnimator*>(script->GetInstance());
                script->SetEnabled(false);
            }
            if (script->GetManagedClass() == VirelEngineUI::Image::s_Class)
                image = reinterpret_cast<VirelEngineUI::Image*>(script->GetInstance());
        }
    ASSERT_NE(nullptr, animator);
    ASSERT_NE(nullptr, image);
    ASSERT_NE(nullptr, animator->bannerSprites);
    banner->SetLocalScale(Vector3f(1.0f, 1.0f, 1.0f));
    banner->SetSizeDelta(Vector2f(256.0f, 64.0f));
    if (Transform* extra = banner->Find(Bowling::kBannerExtraChild))
        extra->GetGameObject().SetActive(false);
    constexpr int kBanners = 5;
    TestImage picture(4 * kScoreboardTile, (kBanners + 1) * kScoreboardTile);
    const auto place = [&picture](const TestImage& part, int row)
    {
        for (int y = 0; y < part.height; ++y)
            for (int x = 0; x < part.width; ++x)
                for (int c = 0; c < 4; ++c)
                    picture.At(x, row * kScoreboardTile + y)[c] = part.At(x, y)[c];
    };
    for (int i = 0; i < kBanners; ++i)
    {
        auto* sprite = *static_cast<VirelEngine::Sprite**>(
            ozmirt_array_addr(animator->bannerSprites, int32_t(sizeof(void*)), uint32_t(i)));
        ASSERT_NE(nullptr, sprite) << "banner " << i;
        VirelEngineUI::Image::SetSprite(image, sprite);
        place(DrawTiled(*banner, Vector2f(0.0f, 0.0f), 4, 1), i);
    }
    const std::string congratsPath =
        std::string(Bowling::screens::kPrefix) + Bowling::screens::kGameOver + "/" + Bowling::names::kCongrats;
    UI::RectTransform* congrats = ShowOnly(congratsPath);
    ASSERT_NE(nullptr, congrats);
    congrats->SetAnchorMin(Vector2f(0.5f, 0.5f));
    congrats->SetAnchorMax(Vector2f(0.5f, 0.5f));
    congrats->SetPivot(Vector2f(0.5f, 0.5f));
    place(DrawTiled(*congrats, Vector2f(0.0f, 0.0f), 4, 1), kBanners);
    EXPECT_TRUE(MatchesReferenceImage(picture, "Tools/DataBuilder/Tests/fixtures/result-banners.png"));
}
} // namespace
