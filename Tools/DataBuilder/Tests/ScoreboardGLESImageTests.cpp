// The game's scoreboard read back from the data folder, on the OpenGL ES device (Mesa, headless),
// directly and through the threaded client: the game scene's interface canvas with only the
// scoreboard's panel shown, its cells filled with a game of a strike, spares, open frames and a
// tenth frame with its bonus ball, drawn by the canvas's overlay pass in the built-in font and
// compared with its reference image. The 64 x 64 screen sees the panel, drawn at a pixel a point,
// a tile at a time; the tiles make one picture of it.

#include "Managed/Game/BallControllerNames.h"
#include "Managed/Game/TenPinScoring.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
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
#include "Tools/DataBuilder/Tests/BuiltDataGLESTestSupport.h"

#include <memory>
#include <string>
#include <vector>

namespace
{
constexpr int kScoreboardTile = 64;
// The panel (360 x 130 points) at a pixel a point, in whole tiles.
constexpr int kScoreboardColumns = 6;
constexpr int kScoreboardRows = 3;
constexpr float kScoreboardScale = 1.0f;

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

class ScoreboardGLESImageTest : public BuiltDataGLESTest<GfxDeviceGLESModesTest>
{
protected:
    void SetUp() override
    {
        m_SavedHooks = UI::GetCanvasDisplayHooks();
        UI::GetCanvasDisplayHooks() =
            UI::CanvasDisplayHooks{&ScoreboardDisplays, &ScoreboardDisplaySize, &ScoreboardScreenSize};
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
        GfxDeviceGLESModesTest::TearDown();
        if (m_OwnScheduler)
            DestroyJobScheduler();
        CloseBuiltFolder();
        UI::GetCanvasDisplayHooks() = m_SavedHooks;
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

    std::unique_ptr<bowlingdata::GameSceneLoad> m_Load;
    GameObject* m_Interface = nullptr;
    UI::CanvasDisplayHooks m_SavedHooks;
    bool m_OwnScheduler = false;
    bool m_OwnsPassState = false;
};
VIREL_GLES_DEVICE_MODES(ScoreboardGLESImageTest);

TEST_P(ScoreboardGLESImageTest, AScoredGameFillsTheCellsOfTheScoreboardsPanel)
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

    // Only the panel shows, at the canvas's middle, at the scale the test draws it at rather than
    // the one the canvas's size adapter would fit to the small screen.
    Transform* root = m_Interface->QueryComponent<Transform>();
    for (size_t i = 0; i < root->GetChildCount(); ++i)
    {
        GameObject& child = root->GetChild(i)->GetGameObject();
        child.SetActive(std::string(child.GetName()) == kBoardPanel);
    }
    for (size_t i = 0; i < m_Interface->GetComponentCount(); ++i)
        if (MonoBehaviour* script = dynamic_cast<MonoBehaviour*>(&m_Interface->GetComponentAtIndex(i)))
            script->SetEnabled(false);
    const std::string panelPath = kBoardPanel;
    UI::RectTransform* panel = m_Interface->QueryComponent<Transform>()
                                   ->Find(panelPath.c_str())
                                   ->GetGameObject()
                                   .QueryComponent<UI::RectTransform>();
    ASSERT_NE(nullptr, panel);
    panel->SetAnchorMin(Vector2f(0.5f, 0.5f));
    panel->SetAnchorMax(Vector2f(0.5f, 0.5f));
    panel->SetPivot(Vector2f(0.5f, 0.5f));
    m_Interface->QueryComponent<UI::Canvas>()->SetScaleFactor(kScoreboardScale);
    for (int i = 0; i < Bowling::kRolls; ++i)
        if (VirelEngineUI::Text* cell = Label(panelPath + "/" + kMarkCellPrefix + std::to_string(i)))
            VirelEngineUI::Text::SetText(cell, ozmirt_string_new(marks[i]));
    for (int i = 0; i < Bowling::kFrames; ++i)
        if (VirelEngineUI::Text* cell = Label(panelPath + "/" + kTotalCellPrefix + std::to_string(i)))
            VirelEngineUI::Text::SetText(cell, ozmirt_string_new(std::to_string(score.totals[i]).c_str()));
    ASSERT_FALSE(HasFailure());

    // Each tile moves the panel so that its part of the picture stands on the screen; the picture's
    // middle is the panel's.
    TestImage picture(kScoreboardColumns * kScoreboardTile, kScoreboardRows * kScoreboardTile);
    for (int row = 0; row < kScoreboardRows; ++row)
        for (int column = 0; column < kScoreboardColumns; ++column)
        {
            const float x =
                float(kScoreboardColumns * kScoreboardTile / 2 - kScoreboardTile / 2 - column * kScoreboardTile) /
                kScoreboardScale;
            const float y = float(kScoreboardRows * kScoreboardTile / 2 - kScoreboardTile / 2 - row * kScoreboardTile) /
                            kScoreboardScale;
            panel->SetAnchoredPosition(Vector2f(x, y));
            const TestImage tile = DrawTile();
            ASSERT_EQ(kScoreboardTile, tile.width);
            for (int ty = 0; ty < kScoreboardTile; ++ty)
                for (int tx = 0; tx < kScoreboardTile; ++tx)
                {
                    // Rows of the picture run from the top, the tiles' rows from the bottom up.
                    const uint8_t* from = tile.At(tx, ty);
                    uint8_t* to =
                        picture.At(column * kScoreboardTile + tx, (kScoreboardRows - 1 - row) * kScoreboardTile + ty);
                    for (int c = 0; c < 4; ++c)
                        to[c] = from[c];
                }
        }
    EXPECT_TRUE(MatchesReferenceImage(picture, "Tools/DataBuilder/Tests/fixtures/scoreboard.png"));
}
} // namespace
