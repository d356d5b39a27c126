#include "Tools/GameScenes/BowlingScene.h"

#include "Kits/ozmirt/ozmirt.h"
#include "Managed/Game/BallController.h"
#include "Tools/GameScenes/GameSoundNames.h"
#include "Tools/GameScenes/BallSelectionStage.h"
#include "Tools/GameScenes/GameMaterials.h"
#include "Tools/GameScenes/GameMeshes.h"
#include "Tools/GameScenes/InterfaceSprites.h"
#include "Tools/GameScenes/LaneLayout.h"
#include "Tools/GameScenes/LaneSurroundings.h"
#include "Tools/GameScenes/SceneBuilder.h"
#include "Tools/GameScenes/WordPictures.h"
#include "Managed/Game/AlphaPulse.h"
#include "Managed/Game/DataHolder.h"
#include "Managed/Game/FieldTextBinding.h"
#include "Managed/Game/FieldToggleBinding.h"
#include "Managed/Game/FrameRateCounter.h"
#include "Managed/Game/LinksMenu.h"
#include "Managed/Game/MusicPlayer.h"
#include "Managed/Game/PanelAnimator.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/PlanarMirror.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/Game/ScaleFade.h"
#include "Managed/Game/SceneLoader.h"
#include "Managed/Game/SlidePanel.h"
#include "Managed/Game/Spinner.h"
#include "Managed/Game/SwayX.h"
#include "Managed/Game/TransitionScale.h"
#include "Managed/Game/TurnScreen.h"
#include "Managed/Game/UnscaledParticles.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/CoreGraphics/GraphicHitTester.h"
#include "Managed/VirelEngine.UI/CoreGraphics/Image.h"
#include "Managed/VirelEngine.UI/EventSystem/InputModuleBase.h"
#include "Managed/VirelEngine.UI/EventSystem/StandaloneInputModule.h"
#include "Managed/VirelEngine.UI/EventSystem/UIEventHub.h"
#include "Managed/VirelEngine.UI/CoreGraphics/TextStyleData.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/ImagesAndText/TextureImage.h"
#include "Managed/VirelEngine.UI/Layout/CanvasSizeAdapter.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/ParticleSystem.h"
#include "Managed/VirelEngine/SavedListeners.h"
#include "Managed/VirelEngine/SpritesAndTextures.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Runtime/Camera/Camera.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Math/EulerAngles.h"
#include "Runtime/Lighting/Light.h"
#include "Runtime/Materials/Material.h"
#include "Runtime/Meshes/Mesh.h"
#include "Runtime/Meshes/MeshFilter.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/TagManager.h"
#include "Runtime/Physics/BoxCollider.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Physics/SphereCollider.h"
#include "Runtime/Renderers/Renderer.h"
#include "Runtime/Shaders/ShaderGlobals.h"
#include "Runtime/Renderers/Sprite.h"
#include "Runtime/GfxDevice/GfxTextureParams.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Text/Font.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Transform/RectTransform.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/UI/Canvas.h"
#include "Runtime/UI/CanvasRenderer.h"

#include <cstdio>
#include <string>
#include <vector>

namespace Bowling
{
namespace
{
// The label child of a button, and the labels' alignment in the middle of their rect.
constexpr const char kCaptionChild[] = "Caption";
constexpr int32_t kMiddleLeftAlignment = 3;
constexpr int32_t kMiddleCentreAlignment = 4;
constexpr int32_t kUpperLeftAlignment = 0;
constexpr int32_t kMiddleRightAlignment = 5;
// The settings' toggles stand at the left of their panels, their captions to their right.
constexpr float kSettingsToggleX = -130.0f;
// The lane reflection's texture: the phone's screen is 750 pixels wide (two to a point), and the
// smallest power of two as wide is 1024.
constexpr int32_t kLaneReflectionSize = 1024;
// The result banner and the notice line stand over the near end of the lane, below the ball
// waiting at the foul line for the next roll, so that neither covers it.
constexpr float kResultBannerY = -190.0f;
// The main menu: its title's middle below the screen's top edge, and its buttons' panel on the
// bottom edge, in four rows: the player choices, the computer's and the names', the start, and
// the game service's and the settings'.
constexpr float kMenuTitleY = -100.0f;
constexpr float kMenuTitleWidth = 300.0f;
constexpr float kMenuTitleHeight = 75.0f;
constexpr float kMenuButtonsBottom = 8.0f;
constexpr float kMenuButtonsWidth = 340.0f;
constexpr float kMenuButtonsHeight = 150.0f;
// The how-to-play panel, above the ball at the foul line.
constexpr float kHowToPlayPanelY = 110.0f;
constexpr float kHowToPlayPanelWidth = 330.0f;
constexpr float kHowToPlayPanelHeight = 160.0f;

// Taps reach the interface through the scene's event hub: its standalone input module reads the
// touches through its input source, and the interface canvas's graphic hit tester finds what
// lies under them.
void MakeEventSystem(SceneBuilder& b)
{
    b.Script(b.Interface(), VirelEngineUI::GraphicHitTester::s_Class);
    ::GameObject* hub = b.Make(names::kEventSystem, {}, 0, 0, 0);
    for (OzmirtClass* klass : {VirelEngineUI::UIEventHub::s_Class, VirelEngineUI::UIInputSource::s_Class,
                               VirelEngineUI::StandaloneInputModule::s_Class})
        b.Script(hub, klass);
}

// The built-in tag of the camera that scripts find as the main one.
constexpr uint16_t kMainCameraTag = 5;

struct CameraSettings
{
    float fieldOfView;
    float nearClip;
    float farClip;
    uint32_t clearFlags;
    ColorRGBA background;
    float depth;
    uint32_t cullingMask;
};

// The camera of the object, tagged as the main camera; false when the object has none.
bool SetUpCamera(::GameObject* go, const CameraSettings& settings)
{
    ::Camera* camera = go != nullptr ? go->QueryComponent<::Camera>() : nullptr;
    if (camera == nullptr)
        return false;
    go->SetTag(kMainCameraTag);
    camera->SetFieldOfView(settings.fieldOfView);
    camera->SetNearClipPlane(settings.nearClip);
    camera->SetFarClipPlane(settings.farClip);
    camera->SetClearFlags(settings.clearFlags);
    camera->SetBackgroundColor(settings.background);
    camera->SetDepth(settings.depth);
    camera->SetCullingMask(settings.cullingMask);
    return true;
}

// The tag of the pins and the lane's layer, registered in the project's tag manager when it
// does not know them yet; the tag id, 0 without a tag manager.
int32_t RegisterTagsAndLayers()
{
    TagManager* tags = GetTagManager();
    if (tags == nullptr)
    {
        ErrorString("The bowling scene needs the tag manager for the pins' tag.");
        return 0;
    }
    if (tags->TagNameToId(names::kPinTag) == TagManager::kUnknownName)
        tags->RegisterTag(TagManager::kFirstProjectTagId, names::kPinTag);
    if (tags->LayerNameToIndex(kLaneLayerName) < 0)
        tags->RegisterLayer(kLaneLayer, kLaneLayerName);
    return tags->TagNameToId(names::kPinTag);
}

// A button's click and the method it calls, with its int argument (-1: none) or its text
// argument (when given); on the controller unless the wiring names another target.
struct Wiring
{
    OzmirtObject* button;
    const char* method;
    int argument;
    const char* text = nullptr;
    OzmirtObject* target = nullptr;
};

// A saved listener of the event calling the target's method, as the scene stores it.
void AddSavedCall(VirelEngine::Events::VirelEventBase& event, OzmirtObject* target, const char* method, int32_t mode,
                  int32_t argument, const char* text = nullptr)
{
    using namespace VirelEngine::Events;
    SavedListenerCall* call = SavedListenerCall::New();
    call->target = reinterpret_cast<VirelEngine::Object*>(target);
    call->methodName = ozmirt_string_new(method);
    call->mode = mode;
    call->arguments->intArgument = argument;
    if (text != nullptr)
        call->arguments->stringArgument = ozmirt_string_new(text);
    call->callState = kCallOn;
    ManagedListAppend(event.savedCalls->calls, &call->header);
    VirelEventBase::MarkSavedCallsDirty(&event);
}

// The button's click calls the method of the wiring's target, else of the controller.
void Wire(const Wiring& wiring, OzmirtObject* controller)
{
    using namespace VirelEngine::Events;
    OzmirtObject* target = wiring.target != nullptr ? wiring.target : controller;
    if (wiring.button == nullptr || target == nullptr)
        return;
    VirelEngineUI::Button* script = reinterpret_cast<VirelEngineUI::Button*>(wiring.button);
    PlainEvent* click = VirelEngineUI::Button::GetClickEvent(script);
    const int32_t mode = wiring.text != nullptr ? kStringArgument : wiring.argument >= 0 ? kIntArgument : kNoArgument;
    AddSavedCall(click->base, target, wiring.method, mode, wiring.argument >= 0 ? wiring.argument : 0, wiring.text);
    VirelEngineUI::Button::SetClickEvent(script, click);
}

// The toggle's value-changed event calls the controller's method with the toggle's new state.
void WireToggle(::GameObject* toggle, const char* method, OzmirtObject* controller)
{
    OzmirtObject* script = toggle != nullptr ? ScriptOf(*toggle, VirelEngineUI::Toggle::s_Class) : nullptr;
    if (script == nullptr || controller == nullptr)
        return;
    VirelEngine::Events::ArgumentEvent* changed =
        VirelEngineUI::Toggle::GetOnValueChanged(reinterpret_cast<VirelEngineUI::Toggle*>(script));
    if (changed != nullptr)
        AddSavedCall(changed->base, controller, method, VirelEngine::Events::kFromEvent, 0);
}

// A label on the object, its rect of the size, its text of the size and alignment; null when
// it cannot be made.
VirelEngineUI::Text* Label(SceneBuilder& b, ::GameObject* go, float width, float height, int32_t size,
                           int32_t alignment)
{
    auto* label = b.Script<VirelEngineUI::Text>(go);
    if (go == nullptr || label == nullptr || label->m_FontData == nullptr)
        return nullptr;
    go->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(width, height));
    label->m_FontData->m_FontSize = size;
    label->m_FontData->m_Alignment = alignment;
    return label;
}

// The part stretched over the whole of its father.
void Fill(::GameObject* part)
{
    UI::RectTransform* rect = part != nullptr ? part->QueryComponent<UI::RectTransform>() : nullptr;
    if (rect == nullptr)
        return;
    rect->SetAnchorMin(Vector2f(0.0f, 0.0f));
    rect->SetAnchorMax(Vector2f(1.0f, 1.0f));
    rect->SetSizeDelta(Vector2f(0.0f, 0.0f));
    rect->SetAnchoredPosition(Vector2f(0.0f, 0.0f));
}

// The scoreboard's frames in its panel (360 x 130), so that they slide in with it: a row of
// ten frame boxes across it, left of the close button's corner, each numbered above it, with a
// box for each of its marks along its top and its running total below them; the first nine
// frames take two marks each, the wider tenth three. The boxes come first, so that the marks
// and totals draw over them.
constexpr float kFrameWidth = 30.0f;
constexpr float kTenthWidth = 45.0f;
constexpr float kFramesLeft = -172.0f;
constexpr float kFrameNumberY = 40.0f;
constexpr float kMarkRowY = 20.0f;
constexpr float kMarkHeight = 24.0f;
constexpr float kTotalRowY = -9.0f;
constexpr float kTotalHeight = 34.0f;
constexpr const char kFrameBoxPrefix[] = "FrameBox";
constexpr const char kMarkBoxPrefix[] = "MarkBox";
constexpr const char kFrameNumberPrefix[] = "FrameNumber";

void LayOutScoreCells(SceneBuilder& b, ::GameObject* panel)
{
    using namespace names;
    auto cell = [&](const std::string& name, float x, float y, float width, float height, int32_t size)
    { return Label(b, b.Rect(name, x, y, panel), width, height, size, kMiddleCentreAlignment); };
    auto box = [&](const std::string& name, float x, float y, float width, float height)
    {
        if (::GameObject* go = b.Rect(name, x, y, panel))
            go->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(width, height));
    };
    const float frameTop = kMarkRowY + kMarkHeight / 2.0f;
    const float frameBottom = kTotalRowY - kTotalHeight / 2.0f;
    for (int frame = 0; frame < kFrames; ++frame)
    {
        const bool tenth = frame == kFrames - 1;
        const float width = tenth ? kTenthWidth : kFrameWidth;
        const float left = kFramesLeft + float(frame) * kFrameWidth;
        const int marks = tenth ? kRolls - 2 * (kFrames - 1) : 2;
        const float markWidth = width / float(marks);
        box(kFrameBoxPrefix + std::to_string(frame), left + width / 2.0f, (frameTop + frameBottom) / 2.0f, width,
            frameTop - frameBottom);
        for (int m = 0; m < marks; ++m)
            box(kMarkBoxPrefix + std::to_string(2 * frame + m), left + markWidth * (float(m) + 0.5f), kMarkRowY,
                markWidth, kMarkHeight);
        if (VirelEngineUI::Text* number =
                cell(kFrameNumberPrefix + std::to_string(frame), left + width / 2.0f, kFrameNumberY, width, 14, 10))
            number->m_Text = ScriptText::New(std::to_string(frame + 1));
    }
    for (int frame = 0; frame < kFrames; ++frame)
    {
        const bool tenth = frame == kFrames - 1;
        const float width = tenth ? kTenthWidth : kFrameWidth;
        const float left = kFramesLeft + float(frame) * kFrameWidth;
        const int marks = tenth ? kRolls - 2 * (kFrames - 1) : 2;
        const float markWidth = width / float(marks);
        for (int m = 0; m < marks; ++m)
            cell(kMarkCellPrefix + std::to_string(2 * frame + m), left + markWidth * (float(m) + 0.5f), kMarkRowY,
                 markWidth, kMarkHeight, 12);
        cell(kTotalCellPrefix + std::to_string(frame), left + width / 2.0f, kTotalRowY, width, kTotalHeight, 14);
    }
}

// The part anchored at a point of its father's edge, its pivot on the far side of it.
void HangFromEdge(::GameObject* part, const Vector2f& anchor, const Vector2f& pivot)
{
    UI::RectTransform* rect = part != nullptr ? part->QueryComponent<UI::RectTransform>() : nullptr;
    if (rect == nullptr)
        return;
    rect->SetAnchorMin(anchor);
    rect->SetAnchorMax(anchor);
    rect->SetPivot(pivot);
}

// The object at the path under the root, or null.
::GameObject* FindPart(::GameObject* root, const char* path)
{
    ::Transform* found = root != nullptr ? root->QueryComponent<::Transform>()->Find(path) : nullptr;
    return found != nullptr ? &found->GetGameObject() : nullptr;
}

// The part's place from its anchor and its size.
void PlaceRect(::GameObject* part, float x, float y, float width, float height)
{
    UI::RectTransform* rect = part != nullptr ? part->QueryComponent<UI::RectTransform>() : nullptr;
    if (rect == nullptr)
        return;
    rect->SetAnchoredPosition(Vector2f(x, y));
    rect->SetSizeDelta(Vector2f(width, height));
}

// The scoreboard's panel, in points, and the strip of its tabs along its bottom edge (its close
// button takes the top corner): the game
// lays the tabs out over 600 units, a share for each player, so the strip is that wide and
// scaled down to the panel's width.
constexpr float kBoardWidth = 360.0f;
constexpr float kBoardHeight = 130.0f;
constexpr float kTabStripUnits = 600.0f;
constexpr float kTabStripHeight = 24.0f;
// The hidden board lies this far beyond the screen's top edge: the slide stops short of its end
// (the game puts the board away once it is within a five-hundredth of it), and the panel's last
// rows must not show there.
constexpr float kBoardHiddenMargin = 6.0f;
// Shown, the board's top lies 66 points below the screen's top edge, under the frame rate and
// the scores button, and its bottom within the top 200 points, above the rack.
constexpr float kBoardRestY = -202.0f;

// The scoreboard with its cells and tabs, the name banner, and the scoreboard's, the high
// scores', the statistics reset's, the game service's and the menu's buttons, which call the
// controller and join wirings.
void BuildInterface(SceneBuilder& b, GameSceneObjects& scene, std::vector<Wiring>& wirings)
{
    using namespace names;
    OzmirtClass* button = VirelEngineUI::Button::s_Class;
    scene.board = b.Part(kBoard);
    // The game slides the board and the name banner between their places here and 0, where
    // they are out of sight: the board hangs from the screen's top edge and the banner from its
    // left edge, so that at 0 they lie beyond them.
    scene.boardPanel = b.Rect(kBoardPanel, 0, kBoardRestY);
    HangFromEdge(scene.boardPanel, Vector2f(0.5f, 1.0f), Vector2f(0.5f, -kBoardHiddenMargin / kBoardHeight));
    b.Part(kBoardArrow);
    LayOutScoreCells(b, scene.boardPanel);
    ::GameObject* strip = b.Rect(kBoardTabs, 0, 0, scene.boardPanel);
    HangFromEdge(strip, Vector2f(0.0f, 0.0f), Vector2f(0.0f, 0.0f));
    const float stripScale = kBoardWidth / kTabStripUnits;
    if (strip != nullptr)
        strip->QueryComponent<UI::RectTransform>()->SetSizeDelta(
            Vector2f(kTabStripUnits, kTabStripHeight / stripScale));
    // Until a game lays them out for its players, a quarter of the strip each.
    const float tabWidth = kTabStripUnits / float(kPlayers);
    for (int i = 0; i < kPlayers; ++i)
    {
        ::GameObject* tab = b.Rect(kTabPrefix + std::to_string(i), tabWidth * float(i), 0, strip);
        HangFromEdge(tab, Vector2f(0.0f, 0.5f), Vector2f(0.0f, 0.5f));
        wirings.push_back({b.Script(tab, button), "ShowPlayerScores", i});
        ::GameObject* label = b.Part(kTabPrefix + std::to_string(i) + kTabLabelSuffix, tab);
        Label(b, label, 0, 0, int32_t(14.0f / stripScale), kMiddleCentreAlignment);
        Fill(label);
    }
    // Scaled once its tabs are in it, so that a maker placing children where they stand in the
    // world gives them no scale of their own.
    if (strip != nullptr)
        strip->QueryComponent<::Transform>()->SetLocalScale(Vector3f(stripScale, stripScale, 1.0f));
    scene.nameBanner = b.Rect(kNameBanner, 100, 0);
    HangFromEdge(scene.nameBanner, Vector2f(0.0f, 0.5f), Vector2f(1.0f, 0.5f));
    ::GameObject* bannerLabel = b.Part(kNameBannerLabel, scene.nameBanner);
    Label(b, bannerLabel, 0, 0, 16, kMiddleCentreAlignment);
    Fill(bannerLabel);
    const char* const buttons[][2] = {{kBoardButton, "OpenScoreboard"},
                                      {kBoardCloseButton, "CloseScoreboardButton"},
                                      {kHighScoresButton, "ShowHighScores"},
                                      {kGameCenterButton, "ShowGameCenter"}};
    for (const auto& entry : buttons)
        wirings.push_back({b.Script(b.Part(entry[0]), button), entry[1], -1});
    // The settings are reached from the main menu and from a paused game.
    for (const char* name : {kSettingsButton, kPauseSettingsButton})
        wirings.push_back({b.Script(b.Part(name), button), "GoToScreen", -1, screens::kSettings});
    // The menu's choice of a game of one to four people, or of one against the computer (the
    // computer is the second of two players), and its start. The mode goes first: the player
    // count shows the name fields the mode asks for.
    const char* const choices[kPlayers] = {kOnePlayerButton, kTwoPlayersButton, kThreePlayersButton,
                                           kFourPlayersButton};
    for (int players = 1; players <= kPlayers; ++players)
    {
        OzmirtObject* choice = b.Script(b.Part(choices[players - 1]), button);
        wirings.push_back({choice, "SetGameMode", 0});
        wirings.push_back({choice, "SetPlayerCount", players});
    }
    OzmirtObject* computer = b.Script(b.Part(kComputerButton), button);
    wirings.push_back({computer, "SetGameMode", 1});
    wirings.push_back({computer, "SetPlayerCount", 2});
    // In a game, the pause button pauses it; on the pause screen one button resumes the game as
    // the back key does and another goes to the ball's choice.
    wirings.push_back({b.Script(b.Part(kPauseButton), button), "Pause", -1});
    wirings.push_back({b.Script(b.Part(kResumeButton), button), "OnBackKey", -1});
    wirings.push_back({b.Script(b.Part(kChangeBallButton), button), "ChangeBall", -1});
    wirings.push_back({b.Script(b.Part(kStartGameButton), button), "StartGame", -1});
    wirings.push_back({b.Script(b.Part(kNamesButton), button), "GoToScreen", -1, screens::kNameEntry});
    wirings.push_back({b.Script(b.Part(kNamesStartButton), button), "StartGame", -1});
}

// The game-over screen's results panels, in points from the screen's middle: each stands on
// the high scores' button (200 x 40 at -180), below the pins, whose rack stands a little above
// the middle while the game is over; the rows of its texts (the ranking's up to four lines in
// one) and the margin round them.
constexpr float kResultsPanelBottom = -155.0f;
constexpr float kResultsPanelWidth = 300.0f;
constexpr float kResultsPanelMargin = 10.0f;
constexpr float kResultLineHeight = 30.0f;
constexpr float kRankingLinesHeight = 96.0f;

// What the screens show of the game's end and its people: the name fields on the name-entry
// screen, the high-score table on its screen, and on the game-over screen the results panels
// with their texts, the badges, the two groups and the congratulation.
void BuildResults(SceneBuilder& b, GameSceneObjects& scene)
{
    using namespace names;
    // Each name field shows its name in a text inset from its edges and, while empty, a grey
    // placeholder in its place.
    for (int i = 0; i < kPlayers; ++i)
        if (::GameObject* field =
                b.Rect(kNameFieldPrefix + std::to_string(i), 0, 120.0f - 50.0f * float(i), scene.screens[2]))
        {
            auto* entry = reinterpret_cast<VirelEngineUI::TextEntryField*>(
                b.Script(field, VirelEngineUI::TextEntryField::s_Class));
            field->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(240, 40));
            VirelEngineUI::Text* text = Label(b, b.Part("Text", field), 220, 30, 20, kMiddleLeftAlignment);
            VirelEngineUI::Text* placeholder =
                Label(b, b.Part("Placeholder", field), 220, 30, 20, kMiddleLeftAlignment);
            if (placeholder != nullptr)
            {
                placeholder->m_Text = ScriptText::New("Enter a name");
                placeholder->m_Color = VirelEngine::Color(0.5f, 0.5f, 0.5f, 1.0f);
            }
            if (entry != nullptr)
            {
                entry->m_TextComponent = text;
                entry->m_Placeholder = placeholder;
            }
        }
    Label(b, b.Rect(kHighScoreLabel, 0, 40, scene.screens[5]), 260, 200, 18, kMiddleCentreAlignment);

    ::GameObject* over = scene.screens[8];
    for (const char* name : {kResultsGroupA, kResultsGroupB, kCongrats, kNewBestBadge, kPerfectBadge})
        b.Part(name, over);
    // One panel shows a game's result right above the high scores' button, below the pins, on a
    // picture of its own that keeps its texts readable over the lane; its texts in lines down it,
    // centred in it. A draw has no texts of the game's to show: its panel says so itself.
    const struct
    {
        const char* panel;
        std::initializer_list<const char*> texts;
    } panels[] = {{kDrawPanel, {}},
                  {kSoloPanel, {kSoloScore}},
                  {kVersusPanel, {kVersusName, kVersusScore, kComputerScore, kVersusWinner}},
                  {kRankingPanel, {kRanking, kRankingWinner}}};
    for (const auto& entry : panels)
    {
        float height = entry.texts.size() == 0 ? kResultLineHeight : 0.0f;
        for (const char* name : entry.texts)
            height += std::string(name) == kRanking ? kRankingLinesHeight : kResultLineHeight;
        const float panelHeight = height + 2.0f * kResultsPanelMargin;
        ::GameObject* panel = b.Rect(entry.panel, 0, kResultsPanelBottom + 0.5f * panelHeight, over);
        if (panel != nullptr)
            panel->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(kResultsPanelWidth, panelHeight));
        float top = 0.5f * height;
        for (const char* name : entry.texts)
        {
            const float lineHeight = std::string(name) == kRanking ? kRankingLinesHeight : kResultLineHeight;
            Label(b, b.Rect(name, 0, top - 0.5f * lineHeight, panel), kResultsPanelWidth - 2.0f * kResultsPanelMargin,
                  lineHeight, 18, kMiddleCentreAlignment);
            top -= lineHeight;
        }
        if (entry.texts.size() == 0)
            if (VirelEngineUI::Text* label =
                    Label(b, b.Rect(kCaptionChild, 0, 0, panel), kResultsPanelWidth - 2.0f * kResultsPanelMargin,
                          kResultLineHeight, 18, kMiddleCentreAlignment))
                label->m_Text = ScriptText::New("Draw");
    }
}

// The screens' roots; the buttons of the pause and game-over screens that leave the game; the
// message screen with its label, selectable and buttons; the links menu and its panels.
void BuildScreens(SceneBuilder& b, GameSceneObjects& scene, std::vector<Wiring>& wirings)
{
    // Each screen spans the whole canvas, so that its parts can stand in its corners.
    for (int i = 0; i < screens::kCount; ++i)
    {
        scene.screens[i] = b.Part(std::string(screens::kPrefix) + screens::kKeys[i]);
        Fill(scene.screens[i]);
    }
    OzmirtClass* button = VirelEngineUI::Button::s_Class;
    wirings.push_back({b.Script(b.Part(kPauseQuitButton, scene.screens[7]), button), "QuitToMenuButton", -1});
    wirings.push_back({b.Script(b.Part(kGameOverQuitButton, scene.screens[8]), button), "QuitToMenuButton", -1});
    ::GameObject* message = scene.screens[9];
    scene.messageFirstChoice = b.Part(names::kMessageFirstChoice, message);
    b.Scripted(names::kMessageFirstCaption, VirelEngineUI::Text::s_Class, scene.messageFirstChoice);
    scene.messageSecondChoice = b.Part(names::kMessageSecondChoice, message);
    b.Scripted(names::kMessageSecondCaption, VirelEngineUI::Text::s_Class, scene.messageSecondChoice);
    scene.messageConfirm = b.Part(names::kMessageConfirm, message);
    b.Script(message, VirelEngineUI::Text::s_Class);
    b.Script(message, VirelEngineUI::Selectable::s_Class);
    b.Script(message, TurnScreen::s_Class);

    scene.linksMenu = b.Part(names::kLinksMenu, scene.screens[0]);
    Fill(scene.linksMenu);
    ::GameObject* loading = b.Part(names::kLinksLoading, scene.linksMenu);
    b.Part(names::kLinksLoadingIndicator, loading);
    b.Part(names::kLinksError, loading);
    ::GameObject* promo = b.Part(names::kLinksPromo, scene.linksMenu);
    b.Scripted(names::kLinksPromoImage, VirelEngineUI::TextureImage::s_Class, promo);
    b.Part(names::kLinksClose, promo);
    b.Script(scene.linksMenu, LinksMenu::s_Class);
}

// A toggle of the settings with its caption beside it, on when asked; the toggle.
VirelEngineUI::Toggle* SettingsToggle(SceneBuilder& b, ::GameObject* panel, const char* name, float y,
                                      const char* caption, bool on)
{
    ::GameObject* go = b.Rect(name, kSettingsToggleX, y, panel);
    auto* toggle = b.Script<VirelEngineUI::Toggle>(go);
    if (toggle != nullptr)
        toggle->m_IsOn = on;
    // The caption is the toggle's child, so that a tap on it flips the toggle too.
    if (VirelEngineUI::Text* label = Label(b, b.Rect(kCaptionChild, 124, 0, go), 220, 28, 16, kMiddleLeftAlignment))
        label->m_Text = ScriptText::New(caption);
    return toggle;
}

// The settings screen: its title, the sound panel (sound effects, crowd sounds and the music
// level) and the controls panel (steering or hooking, the two a radio set, and the statistics'
// reset), each opened and closed by the button above it, and the button that leaves the screen
// as the back key does. Both panels start collapsed; the back key collapses them again.
void BuildSettings(SceneBuilder& b, GameSceneObjects& scene, std::vector<Wiring>& wirings)
{
    using namespace names;
    ::GameObject* screen = scene.screens[11];
    if (VirelEngineUI::Text* title =
            Label(b, b.Rect(kSettingsTitle, 0, 270, screen), 300, 40, 24, kMiddleCentreAlignment))
        title->m_Text = ScriptText::New("Settings");
    OzmirtClass* button = VirelEngineUI::Button::s_Class;
    const struct
    {
        const char* panel;
        const char* opener;
        float y;
    } panels[2] = {{kSettingsPanelA, kSettingsSoundButton, 200}, {kSettingsPanelB, kSettingsControlsButton, 0}};
    for (int i = 0; i < 2; ++i)
    {
        scene.settingsPanels[i] = b.Rect(panels[i].panel, 0, panels[i].y - 100, screen);
        b.Group(scene.settingsPanels[i]);
        OzmirtObject* fade = b.Script(scene.settingsPanels[i], ScaleFade::s_Class);
        wirings.push_back(
            {b.Script(b.Rect(panels[i].opener, 0, panels[i].y, screen), button), "Toggle", -1, nullptr, fade});
    }
    wirings.push_back({b.Script(b.Rect(kSettingsBackButton, 0, -250, screen), button), "OnBackKey", -1});

    ::GameObject* sound = scene.settingsPanels[0];
    SettingsToggle(b, sound, kSoundToggle, 45, "Sound effects", true);
    SettingsToggle(b, sound, kCrowdToggle, 5, "Crowd sounds", true);
    if (VirelEngineUI::Text* music =
            Label(b, b.Rect(kMusicCaption, -94, -45, sound), 100, 28, 16, kMiddleLeftAlignment))
        music->m_Text = ScriptText::New("Music");
    b.Script(b.Rect(kMusicSlider, 50, -45, sound), VirelEngineUI::Slider::s_Class);

    // Steering is the first run's control mode; turning one of the two on turns the other off.
    ::GameObject* controls = scene.settingsPanels[1];
    VirelEngineUI::ToggleSet* modes = b.Script<VirelEngineUI::ToggleSet>(controls);
    for (VirelEngineUI::Toggle* mode : {SettingsToggle(b, controls, kSteerToggle, 45, "Steer the rolling ball", true),
                                        SettingsToggle(b, controls, kHookToggle, 5, "Hook on release", false)})
        if (mode != nullptr && modes != nullptr)
            VirelEngineUI::Toggle::SetToggleSet(mode, modes);
    wirings.push_back({b.Script(b.Rect(kResetStatisticsButton, 0, -45, controls), button), "ResetStatistics", -1});
}
// The game's clips (their sounds are the data builder's), assets of the scene.
::AudioClip* NativeClip(SceneMaker& maker, const char* name)
{
    return dynamic_cast<::AudioClip*>(maker.AddAsset(::AudioClip::kPersistentTypeID, name));
}

VirelEngine::AudioClip* SoundClip(SceneMaker& maker, const char* name)
{
    ::AudioClip* clip = NativeClip(maker, name);
    return clip != nullptr ? reinterpret_cast<VirelEngine::AudioClip*>(ManagedRuntime::GetOrCreateManagedObject(clip))
                           : nullptr;
}

OzmirtArray* SoundClips(SceneMaker& maker, std::initializer_list<const char*> names, bool& made)
{
    OzmirtArray* clips = ozmirt_array_new(VirelEngine::AudioClip::s_Class, uint32_t(names.size()));
    uint32_t i = 0;
    for (const char* name : names)
    {
        VirelEngine::AudioClip* clip = SoundClip(maker, name);
        made = made && clip != nullptr && clips != nullptr;
        if (clips != nullptr)
            *static_cast<VirelEngine::AudioClip**>(ozmirt_array_addr(clips, int32_t(sizeof(void*)), i++)) = clip;
    }
    return clips;
}

// The scene's sources start nothing by themselves: the game's scripts play them. They play in two
// dimensions, at the level the game sets, wherever their objects are.
::AudioSource* SceneSource(::GameObject* go)
{
    ::AudioSource* source = go != nullptr ? go->QueryComponent<::AudioSource>() : nullptr;
    if (source != nullptr)
        source->SetPlayOnAwake(false);
    return source;
}

// The ball controller's effects, the rolling ball's loop and the music's.
bool AddSounds(SceneMaker& maker, BallController& controller, const GameSceneObjects& scene)
{
    using namespace sounds;
    bool made = true;
    controller.clickClip = SoundClip(maker, kClick);
    controller.lightHitClip = SoundClip(maker, kLightHit);
    controller.hitClips = SoundClips(maker, {kPinHits[0], kPinHits[1], kPinHits[2]}, made);
    controller.strikeCheers = SoundClips(maker, {kCheers[0], kCheers[1]}, made);
    controller.spareCheers = SoundClips(maker, {kCheers[1]}, made);
    controller.gutterClips = SoundClips(maker, {kGutters[0], kGutters[1]}, made);
    controller.endCheer = SoundClip(maker, kCheers[2]);
    controller.endJingle = SoundClip(maker, kJingle);
    made = made && controller.clickClip != nullptr && controller.lightHitClip != nullptr &&
           controller.endCheer != nullptr && controller.endJingle != nullptr;
    ::AudioSource* music = SceneSource(scene.music);
    ::AudioSource* effects = SceneSource(scene.ball);
    ::AudioSource* rolling = SceneSource(scene.rollingSound);
    ::AudioClip* loop = NativeClip(maker, kRollingLoop);
    // The music source loops the track the music player gives it, which joins its end to its
    // start: played again only once it had stopped, it would fall silent until the next frame.
    if (music != nullptr)
        music->SetLoop(true);
    if (rolling != nullptr)
    {
        rolling->SetClip(loop);
        rolling->SetLoop(true);
    }
    return made && music != nullptr && effects != nullptr && rolling != nullptr && loop != nullptr;
}

// The managed game object scripts see for a scene object.
GameObject* ManagedObjectOf(::GameObject* go)
{
    return go != nullptr ? reinterpret_cast<GameObject*>(ManagedRuntime::GetOrCreateManagedObject(go)) : nullptr;
}

// The interface's small moving parts with their scene fields: the main screen's title and
// buttons sliding with the menus, the in-game bar following the inset, the swipe arrow swaying,
// the menu ball spinning, the how-to-play prompt pulsing, the cover scaled by the transition,
// the message text and the links toggle bound to the fields that drive them, the strike
// sparkles running on unscaled time, and the scene's note.
void BuildDecor(SceneBuilder& b, GameSceneObjects& scene)
{
    using namespace names;
    ::GameObject* menu = scene.screens[0];
    struct Slide
    {
        const char* name;
        ::GameObject* father;
        float x, y;
        bool slideX, slideY, scale, withPanel, fade, followInset;
    };
    const Slide slides[] = {
        {kMenuTitle, menu, 0, kMenuTitleY, false, true, true, false, true, false},
        {kMenuButtons, menu, 0, kMenuButtonsBottom, true, false, false, true, false, false},
        {kHudBar, nullptr, 0, 220, false, true, false, false, false, true},
    };
    for (const Slide& slide : slides)
    {
        ::GameObject* go = b.Rect(slide.name, slide.x, slide.y, slide.father);
        // The title hangs from the screen's top edge, over the dark hall above the pins, and the
        // buttons stand on its bottom edge, below the ball and its reflection on the lane: the
        // ball stands at a share of the screen's height, and on a 4:3 screen the interface's
        // points are fewest below it.
        if (slide.name == std::string(kMenuTitle))
        {
            HangFromEdge(go, Vector2f(0.5f, 1.0f), Vector2f(0.5f, 0.5f));
            PlaceRect(go, 0, kMenuTitleY, kMenuTitleWidth, kMenuTitleHeight);
        }
        if (slide.name == std::string(kMenuButtons))
        {
            HangFromEdge(go, Vector2f(0.5f, 0.0f), Vector2f(0.5f, 0.0f));
            PlaceRect(go, 0, kMenuButtonsBottom, kMenuButtonsWidth, kMenuButtonsHeight);
        }
        if (slide.fade)
            b.Group(go);
        if (SlidePanel* panel = b.Script<SlidePanel>(go))
        {
            panel->slideX = slide.slideX;
            panel->slideY = slide.slideY;
            panel->scaleX = panel->scaleY = slide.scale;
            panel->slideWithPanel = slide.withPanel;
            panel->fade = slide.fade;
            panel->followInset = slide.followInset;
        }
    }
    if (SwayX* sway = b.Script<SwayX>(b.Rect(kSwipeArrow, 0, -150)))
    {
        sway->positive = true;
        sway->speed = 15.0f;
        sway->range = 20.0f;
    }
    if (Spinner* spinner = b.Script<Spinner>(b.Part(kMenuBall, menu)))
        spinner->spin = Vector3{0.0f, 10.0f, 0.0f};
    // How to play, in a few words on a panel above the ball, and below it the prompt to tap,
    // pulsing.
    ::GameObject* howTo = b.Rect(kHowToPlayPanel, 0, kHowToPlayPanelY, scene.screens[10]);
    if (VirelEngineUI::Text* title =
            Label(b, b.Rect(kHowToPlayTitle, 0, 58, howTo), kHowToPlayPanelWidth - 20, 30, 22, kMiddleCentreAlignment))
        title->m_Text = ScriptText::New("How to Play");
    const char* const lines[] = {"Drag the ball sideways to aim.", "Swipe up to throw it: faster is harder.",
                                 "Slide your finger to steer it.", "Tap the ball twice to change it."};
    for (int i = 0; i < int(sizeof(lines) / sizeof(lines[0])); ++i)
        if (VirelEngineUI::Text* line =
                Label(b, b.Rect(kHowToPlayLinePrefix + std::to_string(i), 0, 22 - 28 * float(i), howTo),
                      kHowToPlayPanelWidth - 20, 26, 16, kMiddleCentreAlignment))
            line->m_Text = ScriptText::New(lines[i]);
    ::GameObject* prompt = b.Rect(kTapPrompt, 0, kHowToPlayPanelY - kHowToPlayPanelHeight / 2 - 30, scene.screens[10]);
    b.Group(prompt);
    b.Script(prompt, AlphaPulse::s_Class);
    if (VirelEngineUI::Text* tap = Label(b, b.Part("Text", prompt), 200, 30, 20, kMiddleCentreAlignment))
    {
        tap->m_Text = ScriptText::New("Tap to play");
        tap->m_Color = VirelEngine::Color(0.08f, 0.12f, 0.3f, 1.0f);
    }
    if (TransitionScale* cover = b.Script<TransitionScale>(b.Part(kTransitionCover)))
    {
        cover->scaleX = cover->scaleY = true;
        cover->scaleZ = false;
    }
    ::GameObject* messageText = b.Scripted(kMessageText, VirelEngineUI::Text::s_Class, scene.screens[9]);
    if (FieldTextBinding* binding = b.Script<FieldTextBinding>(messageText))
    {
        binding->source = ManagedObjectOf(scene.screens[9]);
        binding->componentName = ScriptText::New("TurnScreen");
        binding->fieldName = ScriptText::New("message");
    }
    // The links toggle stands in the main screen's top-right corner, clear of the lane and the
    // menu: a box, ticked while the promotion of more games shows, its caption to its left (its
    // child, so that a tap on the caption flips it too).
    ::GameObject* linksToggle = b.Rect(kLinksShownToggle, -12, -12, scene.linksMenu);
    HangFromEdge(linksToggle, Vector2f(1.0f, 1.0f), Vector2f(1.0f, 1.0f));
    if (linksToggle != nullptr)
        linksToggle->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(24, 24));
    b.Script(linksToggle, VirelEngineUI::Toggle::s_Class);
    b.Part(kToggleOffImageChild, linksToggle);
    if (VirelEngineUI::Text* caption =
            Label(b, b.Rect(kLinksCaption, -62, 0, linksToggle), 96, 24, 14, kMiddleRightAlignment))
        caption->m_Text = ScriptText::New("More games");
    if (FieldToggleBinding* binding = b.Script<FieldToggleBinding>(linksToggle))
    {
        binding->source = ManagedObjectOf(scene.linksMenu);
        binding->componentName = ScriptText::New("LinksMenu");
        binding->fieldName = ScriptText::New("isOpen");
    }
    ::GameObject* sparkles = b.Marker(kStrikeSparkles);
    b.Script(sparkles, VirelEngine::ParticleSystem::s_Class);
    b.Script(sparkles, UnscaledParticles::s_Class);
    if (DataHolder* note = b.Script<DataHolder>(b.Marker(kSceneNote)))
        note->note = ScriptText::New("The lane, the pins, the ball and the interface of Lane Ten Bowling.");
}

// The button's picture is the graphic its states tint: lighter under the finger, a darker
// orange while pressed, faded when it cannot be pressed.
void TintOnPress(::GameObject& owner, VirelEngineUI::Image& picture)
{
    auto* button = reinterpret_cast<VirelEngineUI::Button*>(ScriptOf(owner, VirelEngineUI::Button::s_Class));
    if (button == nullptr)
        return;
    button->m_StateGraphic = reinterpret_cast<VirelEngineUI::CanvasVisual*>(&picture);
    button->m_Transition = VirelEngineUI::kTransitionTint;
    VirelEngineUI::StateColorSet& colours = button->m_Colors;
    colours.m_NormalColor = VirelEngine::Color(1.0f, 1.0f, 1.0f, 1.0f);
    colours.m_HighlightedColor = VirelEngine::Color(1.0f, 0.96f, 0.9f, 1.0f);
    colours.m_PressedColor = VirelEngine::Color(0.78f, 0.62f, 0.5f, 1.0f);
    colours.m_DisabledColor = VirelEngine::Color(0.7f, 0.7f, 0.7f, 0.5f);
    colours.m_ColorMultiplier = 1.0f;
    colours.m_FadeDuration = 0.1f;
}

// A scoreboard tab: the one whose rows show cannot be pressed, and is the one a player must
// pick out at a glance, so it draws at the picture's full colour while the tabs still to press
// draw dimmed (a little less so when selected or pressed, so a tap still shows).
void TintAsTab(::GameObject& owner, VirelEngineUI::Image& picture)
{
    TintOnPress(owner, picture);
    auto* button = reinterpret_cast<VirelEngineUI::Button*>(ScriptOf(owner, VirelEngineUI::Button::s_Class));
    if (button == nullptr)
        return;
    VirelEngineUI::StateColorSet& colours = button->m_Colors;
    colours.m_NormalColor = VirelEngine::Color(0.55f, 0.55f, 0.55f, 0.85f);
    colours.m_HighlightedColor = VirelEngine::Color(0.65f, 0.63f, 0.6f, 0.9f);
    colours.m_PressedColor = VirelEngine::Color(0.78f, 0.62f, 0.5f, 1.0f);
    colours.m_DisabledColor = VirelEngine::Color(1.0f, 1.0f, 1.0f, 1.0f);
    // The button showed its state when it was enabled, before these colours were set: show it
    // again, or a tab whose state never changes keeps the full colour of the shown tab.
    VirelEngineUI::Selectable::ShowState(button, true);
}

// A button's caption: a label over the whole button, its text in the middle.
void Caption(SceneBuilder& b, ::GameObject* button, const char* text, float width, float height)
{
    if (VirelEngineUI::Text* label = Label(b, b.Part(kCaptionChild, button), width, height, 16, kMiddleCentreAlignment))
        label->m_Text = ScriptText::New(text);
}

// The interface's pictures: the scoreboard's and the settings' panels, the buttons that leave a
// game and answer the message screen, check marks in the settings toggles and the links toggle's
// off state, and the music slider's track, fill and handle, each an object of its own under the
// slider. The panels and buttons are sliced, so their frames keep their width at any size.
void DressInterface(SceneBuilder& b, GameSceneObjects& scene, const InterfaceSprites& sprites)
{
    using namespace names;
    using VirelEngineUI::kImageSimple;
    using VirelEngineUI::kImageSliced;
    auto find = [](::GameObject* root, const char* path) -> ::GameObject*
    {
        ::Transform* found = root != nullptr ? root->QueryComponent<::Transform>()->Find(path) : nullptr;
        return found != nullptr ? &found->GetGameObject() : nullptr;
    };
    b.Picture(scene.boardPanel, sprites.panel, kImageSliced, kBoardWidth, kBoardHeight);
    b.Picture(scene.nameBanner, sprites.panel, kImageSliced, 92, 32);
    // The frames' and marks' boxes keep the sizes the layout gave them.
    for (int i = 0; i < kRolls; ++i)
        for (const char* prefix : {kFrameBoxPrefix, kMarkBoxPrefix})
            if (::GameObject* cellBox = i < kFrames || prefix == kMarkBoxPrefix
                                            ? find(scene.boardPanel, (prefix + std::to_string(i)).c_str())
                                            : nullptr)
            {
                const Vector2f size = cellBox->QueryComponent<UI::RectTransform>()->GetSizeDelta();
                b.Picture(cellBox, sprites.cell, kImageSliced, size.x, size.y);
            }
    // The tabs are buttons: the one whose rows show cannot be pressed, and stands out.
    for (int i = 0; i < kPlayers; ++i)
        if (::GameObject* tab =
                find(scene.boardPanel, (std::string(kBoardTabs) + "/" + kTabPrefix + std::to_string(i)).c_str()))
            if (VirelEngineUI::Image* picture =
                    b.Picture(tab, sprites.button, kImageSliced, kTabStripUnits / float(kPlayers),
                              kTabStripHeight * kTabStripUnits / kBoardWidth))
                TintAsTab(*tab, *picture);
    for (::GameObject* panel : scene.settingsPanels)
        b.Picture(panel, sprites.panel, kImageSliced, 320, 150);
    // A name field is a sliced box under its text, and takes the taps on it.
    for (int i = 0; i < kPlayers; ++i)
        if (::GameObject* field = find(scene.screens[2], (std::string(kNameFieldPrefix) + std::to_string(i)).c_str()))
            b.Picture(field, sprites.button, kImageSliced, 240, 40);
    // The results panels keep the sizes their texts gave them.
    for (const char* name : {kDrawPanel, kSoloPanel, kVersusPanel, kRankingPanel})
        if (::GameObject* panel = find(scene.screens[8], name))
        {
            const Vector2f size = panel->QueryComponent<UI::RectTransform>()->GetSizeDelta();
            b.Picture(panel, sprites.panel, kImageSliced, size.x, size.y);
        }
    ::GameObject* settings = scene.screens[11];
    const struct
    {
        ::GameObject* button;
        float x, y, width, height;
        const char* caption; // null: the button shows its own
    } buttons[] = {
        {find(scene.screens[7], kPauseQuitButton), 0, -95, 200, 42, "Main Menu"},
        {find(scene.screens[8], kGameOverQuitButton), 0, -226, 160, 42, "Main Menu"},
        {scene.messageFirstChoice, -80, -150, 140, 40, nullptr},
        {scene.messageSecondChoice, 80, -150, 140, 40, nullptr},
        {scene.messageConfirm, 0, -210, 140, 40, nullptr},
        {find(settings, kSettingsSoundButton), 0, 200, 200, 40, "Sound"},
        {find(settings, kSettingsControlsButton), 0, 0, 200, 40, "Controls"},
        {find(settings, kSettingsBackButton), 0, -250, 160, 42, "Back"},
        {find(scene.settingsPanels[1], kResetStatisticsButton), 0, -45, 200, 36, "Reset statistics"},
    };
    for (const auto& entry : buttons)
        if (VirelEngineUI::Image* picture =
                b.Picture(entry.button, sprites.button, kImageSliced, entry.width, entry.height))
        {
            entry.button->QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(entry.x, entry.y));
            TintOnPress(*entry.button, *picture);
            if (entry.caption != nullptr)
                Caption(b, entry.button, entry.caption, entry.width, entry.height);
        }
    // The main menu's buttons go onto the menu's button panel, which slides with the menus: the
    // choice of a game of one to four people above the choice of a game against the computer and
    // the way to the players' names (whose screen has a start of its own under its fields), the
    // start, and below it the game service and the settings. The in-game buttons go onto the
    // controls the game shows while it is played: the scoreboard's in the screen's top-right
    // corner, clear of the frame rate in the other and of the shown board below it, and the pause
    // button in the bottom-left corner, where a press never starts a swipe. The scoreboard's
    // close button goes into the board's top corner, the pause screen's buttons in a column in its
    // middle, and the high scores' button onto the game-over screen, whose congratulation it puts
    // away.
    ::GameObject* menuButtons = find(scene.screens[0], kMenuButtons);
    ::GameObject* hud = find(b.Interface(), kHud);
    Fill(hud);
    const Vector2f middle(0.5f, 0.5f);
    const struct
    {
        const char* name;
        ::GameObject* father;
        float x, y, width, height;
        const char* caption;
        int32_t captionSize = 16;
        Vector2f anchor = Vector2f(0.5f, 0.5f);
    } placed[] = {
        {kOnePlayerButton, menuButtons, -130.5f, 57, 79, 30, "1 Player", 14},
        {kTwoPlayersButton, menuButtons, -43.5f, 57, 79, 30, "2 Players", 14},
        {kThreePlayersButton, menuButtons, 43.5f, 57, 79, 30, "3 Players", 14},
        {kFourPlayersButton, menuButtons, 130.5f, 57, 79, 30, "4 Players", 14},
        {kComputerButton, menuButtons, -87, 21, 166, 30, "Vs Computer"},
        {kNamesButton, menuButtons, 87, 21, 166, 30, "Names"},
        {kStartGameButton, menuButtons, 0, -19, 340, 40, "Start"},
        {kGameCenterButton, menuButtons, -87, -58, 166, 28, "Game Center"},
        {kSettingsButton, menuButtons, 87, -58, 166, 28, "Settings"},
        {kNamesStartButton, scene.screens[2], 0, -110, 200, 48, "Start"},
        {kResumeButton, scene.screens[7], 0, 70, 200, 46, "Resume"},
        {kChangeBallButton, scene.screens[7], 0, 15, 200, 42, "Change Ball"},
        {kPauseSettingsButton, scene.screens[7], 0, -40, 200, 42, "Settings"},
        {kHighScoresButton, scene.screens[8], 0, -180, 200, 40, "High Scores"},
        {kBoardButton, hud, -8, -6, 70, 36, "Scores", 16, Vector2f(1.0f, 1.0f)},
        {kPauseButton, hud, 6, 6, 50, 40, "Pause", 14, Vector2f(0.0f, 0.0f)},
        {kBoardCloseButton, scene.boardPanel, 162, 47, 30, 30, "X"},
    };
    for (const auto& entry : placed)
    {
        ::GameObject* button = find(b.Interface(), entry.name);
        if (button == nullptr || entry.father == nullptr)
        {
            ErrorStringMsg("The interface's button %s has no place to go.", entry.name);
            continue;
        }
        button->QueryComponent<::Transform>()->SetParent(entry.father->QueryComponent<::Transform>(),
                                                         kSetParentKeepLocal);
        // A button of a corner hangs from it, its pivot in the same corner.
        if (entry.anchor != middle)
            HangFromEdge(button, entry.anchor, entry.anchor);
        if (VirelEngineUI::Image* picture = b.Picture(button, sprites.button, kImageSliced, entry.width, entry.height))
        {
            button->QueryComponent<UI::RectTransform>()->SetAnchoredPosition(Vector2f(entry.x, entry.y));
            TintOnPress(*button, *picture);
        }
        if (VirelEngineUI::Text* label = Label(b, b.Part(kCaptionChild, button), entry.width, entry.height,
                                               entry.captionSize, kMiddleCentreAlignment))
            label->m_Text = ScriptText::New(entry.caption);
    }
    // The links toggle is a box like the settings' toggles, its check mark shown while it is on.
    if (::GameObject* links = find(scene.linksMenu, kLinksShownToggle))
    {
        b.Picture(links, sprites.sliderTrack, kImageSliced, 24, 24);
        VirelEngineUI::Image* mark = b.Picture(b.Part("Checkmark", links), sprites.checkmark, kImageSimple, 20, 20);
        if (auto* control = reinterpret_cast<VirelEngineUI::Toggle*>(ScriptOf(*links, VirelEngineUI::Toggle::s_Class));
            control != nullptr && mark != nullptr)
            control->m_MarkGraphic = reinterpret_cast<VirelEngineUI::CanvasVisual*>(mark);
    }
    // The how-to-play words stand on a panel of their own, so that they read over the lane.
    if (::GameObject* howTo = find(scene.screens[10], kHowToPlayPanel))
        b.Picture(howTo, sprites.panel, kImageSliced, kHowToPlayPanelWidth, kHowToPlayPanelHeight);
    // The settings' toggles: a box with a check mark, shown while the toggle is on.
    const struct
    {
        ::GameObject* panel;
        const char* name;
    } toggles[] = {{scene.settingsPanels[0], kSoundToggle},
                   {scene.settingsPanels[0], kCrowdToggle},
                   {scene.settingsPanels[1], kSteerToggle},
                   {scene.settingsPanels[1], kHookToggle}};
    for (const auto& entry : toggles)
        if (::GameObject* toggle = find(entry.panel, entry.name))
        {
            b.Picture(toggle, sprites.sliderTrack, kImageSliced, 28, 28);
            VirelEngineUI::Image* mark =
                b.Picture(b.Part("Checkmark", toggle), sprites.checkmark, kImageSimple, 22, 22);
            if (auto* control =
                    reinterpret_cast<VirelEngineUI::Toggle*>(ScriptOf(*toggle, VirelEngineUI::Toggle::s_Class));
                control != nullptr && mark != nullptr)
                control->m_MarkGraphic = reinterpret_cast<VirelEngineUI::CanvasVisual*>(mark);
        }
    // The music slider (180 x 24): its track, the fill over the track's left part up to the
    // level, and the handle at the level, kept inside the track's ends.
    if (::GameObject* slider = find(scene.settingsPanels[0], kMusicSlider))
    {
        slider->QueryComponent<UI::RectTransform>()->SetSizeDelta(Vector2f(180, 24));
        b.Picture(b.Part("Background", slider), sprites.sliderTrack, kImageSliced, 180, 12);
        ::GameObject* fillArea = b.Part("Fill Area", slider);
        ::GameObject* handleArea = b.Part("Handle Slide Area", slider);
        ::GameObject* fill = fillArea != nullptr ? b.Part("Fill", fillArea) : nullptr;
        ::GameObject* handle = handleArea != nullptr ? b.Part("Handle", handleArea) : nullptr;
        for (auto [area, inset] : {std::pair{fillArea, Vector2f(0, -12)}, {handleArea, Vector2f(-24, 0)}})
        {
            Fill(area);
            if (area != nullptr)
                area->QueryComponent<UI::RectTransform>()->SetSizeDelta(inset);
        }
        if (fill != nullptr)
            b.Picture(fill, sprites.sliderFill, kImageSliced, 0, 0);
        if (handle != nullptr)
            b.Picture(handle, sprites.sliderHandle, kImageSimple, 24, 0);
        auto* control = reinterpret_cast<VirelEngineUI::Slider*>(ScriptOf(*slider, VirelEngineUI::Slider::s_Class));
        if (control != nullptr && fill != nullptr && handle != nullptr)
        {
            // The level a first run plays the music at, until the controller sets the stored one.
            control->m_Value = 0.55f;
            control->m_FillRect = reinterpret_cast<VirelEngine::RectTransform*>(
                ManagedRuntime::GetOrCreateManagedObject(fill->QueryComponent<UI::RectTransform>()));
            control->m_HandleRect = reinterpret_cast<VirelEngine::RectTransform*>(
                ManagedRuntime::GetOrCreateManagedObject(handle->QueryComponent<UI::RectTransform>()));
        }
    }
}

// The settings' toggles set the controller's settings as they flip: the steering toggle the
// control mode (its radio set turns it off when the hook's goes on), the sound panel's the sound
// effects and the crowd sounds, which they show as the controller holds them each time the
// settings screen opens.
void WireSettings(SceneBuilder& b, GameSceneObjects& scene, OzmirtObject* controller)
{
    using namespace names;
    const struct
    {
        ::GameObject* panel;
        const char* name;
        const char* method;
        const char* field; // null: the controller sets the toggle itself
    } toggles[] = {{scene.settingsPanels[0], kSoundToggle, "SetSoundOn", "soundOn"},
                   {scene.settingsPanels[0], kCrowdToggle, "SetCheersOn", "cheersOn"},
                   {scene.settingsPanels[1], kSteerToggle, "SetControlMode", nullptr}};
    // Dragging the music slider sets the music's level as it moves.
    if (::Transform* found = scene.settingsPanels[0] != nullptr
                                 ? scene.settingsPanels[0]->QueryComponent<::Transform>()->Find(kMusicSlider)
                                 : nullptr)
        if (auto* slider = reinterpret_cast<VirelEngineUI::Slider*>(
                ScriptOf(found->GetGameObject(), VirelEngineUI::Slider::s_Class));
            slider != nullptr && slider->m_OnValueChanged != nullptr && controller != nullptr)
            AddSavedCall(slider->m_OnValueChanged->base, controller, "SetMusicVolume", VirelEngine::Events::kFromEvent,
                         0);
    for (const auto& entry : toggles)
    {
        ::Transform* found =
            entry.panel != nullptr ? entry.panel->QueryComponent<::Transform>()->Find(entry.name) : nullptr;
        ::GameObject* toggle = found != nullptr ? &found->GetGameObject() : nullptr;
        WireToggle(toggle, entry.method, controller);
        if (entry.field == nullptr)
            continue;
        if (FieldToggleBinding* binding = b.Script<FieldToggleBinding>(toggle))
        {
            binding->source = ManagedObjectOf(scene.ball);
            binding->componentName = ScriptText::New("BallController");
            binding->fieldName = ScriptText::New(entry.field);
        }
    }
}
} // namespace

bool BuildLoadingScene(SceneMaker& maker)
{
    SceneBuilder b(maker);
    b.MakeInterfaceRoot();
    // The loading screen's camera only clears to its background; the interface draws over it.
    ::GameObject* camera = b.Make(kLoaderCamera, {"Camera"}, 0, 0, -10);
    const CameraSettings loaderView = {
        60.0f, 0.3f, 1000.0f, ::Camera::kClearSolidColor, ColorRGBA(0, 0, 0, 1), -1.0f, ~(1u << kInterfaceLayer)};
    bool ok = SetUpCamera(camera, loaderView);
    b.Part(kLoaderSpinner);
    // The bar fills from the left as the game scene loads.
    if (VirelEngineUI::Image* bar = b.Picture(b.Rect(kLoaderProgressBar, 0, -210), MakeLoadingBarSprite(maker),
                                              VirelEngineUI::kImageFilled, 250, 12))
    {
        bar->m_FillMode = VirelEngineUI::kFillHorizontal;
        bar->m_FillFraction = 0.0f;
    }
    b.Rect(kLoaderLogo, 0, 0);
    b.Group(b.Part(kLoaderFader));
    b.Scripted(kLoaderLabel, VirelEngineUI::Text::s_Class);
    b.Script(b.Marker(kLoaderObject), SceneLoader::s_Class);
    return ok && !b.Failed();
}

// The lane's key light: a warm directional light from high behind the bowler and a little to
// the right, shining down the lane, with soft shadows.
::GameObject* MakeKeyLight(SceneBuilder& b)
{
    ::GameObject* go = b.Make(names::kKeyLight, {"Light"}, 4, 14, 40);
    ::Light* light = go != nullptr ? go->QueryComponent<::Light>() : nullptr;
    if (light == nullptr)
        return go;
    const float degrees = 3.14159265f / 180.0f;
    go->QueryComponent<::Transform>()->SetLocalRotation(
        QuaternionFromEuler(Vector3f(50.0f * degrees, -20.0f * degrees, 0.0f)));
    SharedLightData& data = light->GetWritableLightData();
    data.m_Type = kLightDirectional;
    data.m_Color = ColorRGBA(1.0f, 0.95f, 0.86f, 1.0f);
    data.m_Intensity = 1.0f;
    data.m_Shadows.m_Type = kKeyLightShadows;
    data.m_Shadows.m_Strength = 0.7f;
    light->RefreshDerivedData();
    return go;
}

bool BuildGameScene(SceneMaker& maker, GameSceneObjects& scene)
{
    SceneBuilder b(maker);
    b.MakeInterfaceRoot();
    MakeEventSystem(b);
    const int32_t pinTag = RegisterTagsAndLayers();
    PhysicMaterial* laneSurface = b.Material(kLaneMaterial, 0.6f, 0.0f);
    PhysicMaterial* gutterSurface = b.Material(kGutterMaterial, 0.6f, 0.0f);
    PhysicMaterial* pinSurface = b.Material(kPinMaterial, 0.6f, 0.0f);
    PhysicMaterial* ballSurface = b.Material(kBallMaterial, 0.6f, 0.0f);
    ::Material* laneLook = b.Look(kLaneRenderMaterial);
    ::Material* gutterLook = b.Look(kGutterRenderMaterial);
    ::Material* pinLook = b.Look(kPinRenderMaterial);
    ::Mesh* laneMesh = b.GameMesh(kLaneMesh);
    ::Mesh* gutterMesh = b.GameMesh(kGutterMesh);
    ::Mesh* pinMesh = b.GameMesh(kPinMesh);
    scene.stage.ballMesh = b.GameMesh(kBallMesh);

    // The lane from the approach to the end of the deck, wide enough for the gutters (LaneLayout.h).
    ::GameObject* laneBox = b.Box("Lane", 0, -0.5f, lane::kLaneMiddleZ, lane::kLaneWidth, 1, lane::kLaneLength, false,
                                  laneSurface, laneLook, laneMesh);
    if (laneBox != nullptr)
        laneBox->SetLayer(kLaneLayer);
    const bool surrounded = BuildLaneSurroundings(maker, scene, gutterSurface);
    // The lane's polish mirrors the pins and the ball. The mirror's plane goes through the lane's
    // place, the middle of its box, so it is pushed up to the top face by half the box's height
    // on top of the mirror's own small offset.
    // Its texture is as wide as the phone's screen in pixels, rounded up to a power of two, so
    // that the reflection's edges are not stretched into steps over the lane.
    if (PlanarMirror* mirror = b.Script<PlanarMirror>(laneBox))
    {
        mirror->clipPlaneOffset = 0.5f + kMirrorClipPlaneOffset;
        mirror->textureSize = kLaneReflectionSize;
    }
    // The pit's volume, from just behind the deck to the back wall, up to the lane's top: every
    // ball, a gutter ball too, drops into it off the deck's end.
    const float pitStart = lane::kDeckEndZ + 0.3f;
    scene.laneEnd = b.Box(names::kLaneEnd, 0, lane::kPitFloorY * 0.5f, (pitStart + lane::kBackWallZ) * 0.5f,
                          lane::kLaneWidth, -lane::kPitFloorY, lane::kBackWallZ - pitStart, true);
    const float gutterX = (lane::kWoodWidth + lane::kLaneWidth) * 0.25f;
    const float gutterWidth = (lane::kLaneWidth - lane::kWoodWidth) * 0.5f;
    for (int side = 0; side < 2; ++side)
        scene.gutters[side] = b.Box(names::kGutter, side == 0 ? -gutterX : gutterX, 0.5f, lane::kLaneMiddleZ,
                                    gutterWidth, 1, lane::kLaneLength, true, nullptr, gutterLook, gutterMesh);

    for (int i = 0; i < 10; ++i)
    {
        char name[16];
        std::snprintf(name, sizeof(name), "%s%d", names::kPinPrefix, i);
        const Vector3f spot = PinSpot(i);
        ::GameObject* pin =
            b.Make(name, {"BoxCollider", "Rigidbody", "MeshFilter", "MeshRenderer"}, spot.x, spot.y, spot.z);
        if (pin != nullptr)
        {
            b.Show(*pin, pinLook);
            b.ShowMesh(*pin, pinMesh);
            pin->QueryComponent<BoxCollider>()->SetSize(Vector3f(0.4f, 1.5f, 0.4f));
            if (pinSurface != nullptr)
                pin->QueryComponent<BoxCollider>()->SetMaterial(pinSurface->GetInstanceID());
            pin->QueryComponent<::Rigidbody>()->SetMass(1.5f);
            pin->SetTag(uint16_t(pinTag));
        }
        scene.pins[i] = pin;
        std::snprintf(name, sizeof(name), "%s%d", names::kPinIconPrefix, i);
        scene.pinIcons[i] = b.Part(name);
    }
    // Over the deck at the height of the pins' heads: a pin leaves it when it falls.
    scene.pinTrigger = b.Box("PinTrigger", 0, 1.6f, (lane::kHeadPinZ + lane::kBackRowZ) * 0.5f, 5, 0.8f, 6, true);
    b.Script(scene.pinTrigger, PinTrigger::s_Class);

    // The game camera is the scene's ears.
    scene.camera = b.Make(names::kCamera, {"Camera", "AudioListener"}, 0, 4, 45);
    if (scene.camera != nullptr)
        scene.camera->QueryComponent<::Transform>()->SetLocalRotation(Quaternionf(0.1305262f, 0, 0, 0.9914449f));
    // The ball controller widens the field of view as the ball runs away from the camera.
    const CameraSettings gameView = {60.0f,
                                     0.3f,
                                     1000.0f,
                                     ::Camera::kClearSolidColor,
                                     ColorRGBA(0.05f, 0.07f, 0.12f, 1),
                                     0.0f,
                                     ~(1u << kInterfaceLayer)};
    const bool cameraMade = SetUpCamera(scene.camera, gameView);
    scene.keyLight = MakeKeyLight(b);
    // The ball model draws the ball's mesh with the skin material (FitBallModel), which the
    // controller gives each roll's skin; it goes under the ball once the ball is made.
    scene.ballModel = b.Make(names::kBallModel, {"MeshFilter", "MeshRenderer"}, 0, -20, 0);
    // The ball's shadow and the aim marker are placed in the world; the rest is interface.
    b.Marker(names::kShadow);
    b.Marker(names::kAimMarker);
    for (const char* name : {names::kGutterNotice, names::kHud, names::kStartupCover, names::kStartCover,
                             names::kMenuBackdrop, names::kMenuOverlay})
        b.Part(name);
    // The notice line says whose turn it is while the computer bowls, in the game's font, where
    // the banners show, in a dark blue that reads on the lane; it says nothing until it is told.
    if (VirelEngineUI::Text* notice =
            Label(b, b.Rect(names::kNotice, 0, kResultBannerY), 300, 40, 24, kMiddleCentreAlignment))
        notice->m_Color = VirelEngine::Color(0.08f, 0.12f, 0.3f, 1.0f);
    scene.music = b.Make(names::kMusic, {"AudioSource"}, 0, -20, 0);
    b.Script(scene.music, MusicPlayer::s_Class);
    // The frame rate in small print in the screen's top-left corner, clear of the lane.
    scene.frameRate = b.Rect(names::kFrameRate, 6, -6);
    HangFromEdge(scene.frameRate, Vector2f(0.0f, 1.0f), Vector2f(0.0f, 1.0f));
    Label(b, scene.frameRate, 120, 20, 12, kUpperLeftAlignment);
    b.Script(scene.frameRate, FrameRateCounter::s_Class);
    // The rate popup: its root (with the canvas group), the panel it scales and the text.
    scene.ratePopup = b.Part(names::kRatePopup);
    ::GameObject* popupRoot = b.Part(kPopupRootChild, scene.ratePopup);
    b.Group(popupRoot);
    ::GameObject* panel = b.Rect("Panel", 0, 0, popupRoot);
    b.Scripted("Text", VirelEngineUI::Text::s_Class, panel);
    b.Script(scene.ratePopup, RatePopup::s_Class);
    scene.rollingSound = b.Make(names::kRollingSound, {"AudioSource"}, 0, -20, 0);

    std::vector<Wiring> wirings;
    BuildInterface(b, scene, wirings);

    scene.resultBanner = b.Rect(names::kResultBanner, 0, kResultBannerY);
    b.Part(kBannerExtraChild, scene.resultBanner);
    b.Script(scene.resultBanner, VirelEngineUI::Image::s_Class);
    AddBannerSprites(maker, b.Script<PanelAnimator>(scene.resultBanner));

    BuildScreens(b, scene, wirings);
    BuildSettings(b, scene, wirings);
    BuildResults(b, scene);
    // The game-over screen's congratulation stands in the top strip the in-game bar leaves.
    if (::Transform* congrats = scene.screens[8] != nullptr
                                    ? scene.screens[8]->QueryComponent<::Transform>()->Find(names::kCongrats)
                                    : nullptr)
    {
        HangFromEdge(&congrats->GetGameObject(), Vector2f(0.5f, 1.0f), Vector2f(0.5f, 1.0f));
        const WordPicture picture = {"CongratulationsBanner", "Well Done!", {40, 160, 80}};
        b.Picture(&congrats->GetGameObject(), MakeWordPicture(maker, picture), VirelEngineUI::kImageSimple, 160, 40);
        if (UI::RectTransform* rect = congrats->GetGameObject().QueryComponent<UI::RectTransform>())
            rect->SetAnchoredPosition(Vector2f(0.0f, -26.0f));
    }
    bool staged = BuildBallSelectionStage(maker, scene.screens[4], scene.stage);
    staged = scene.ballModel != nullptr && FitBallModel(maker, *scene.ballModel, scene.stage) && staged;
    BuildDecor(b, scene);
    DressInterface(b, scene, MakeInterfaceSprites(maker));
    // The game's name heads the main menu, and the pause screen says the game is paused, above
    // its buttons, in the game's font.
    ::GameObject* pauseTitle = b.Rect(names::kPauseTitle, 0, 150, scene.screens[7]);
    const struct
    {
        ::GameObject* part;
        WordPicture picture;
        float width, height;
    } titles[] = {
        {FindPart(scene.screens[0], names::kMenuTitle),
         {"MenuTitleBanner", "Lane Ten Bowling", {200, 80, 30}},
         kMenuTitleWidth,
         kMenuTitleHeight},
        {pauseTitle, {"PauseTitleBanner", "Paused", {40, 70, 150}}, 200, 50},
    };
    for (const auto& title : titles)
        b.Picture(title.part, MakeWordPicture(maker, title.picture), VirelEngineUI::kImageSimple, title.width,
                  title.height);

    // The ball last: its controller finds the rest by name as it wakes.
    scene.ball = b.Make(names::kBall, {"SphereCollider", "Rigidbody", "AudioSource"}, 0, 0.5f, lane::kFoulLineZ);
    if (scene.ball != nullptr)
    {
        SphereCollider* sphere = scene.ball->QueryComponent<SphereCollider>();
        sphere->SetRadius(0.5f);
        if (ballSurface != nullptr)
            sphere->SetMaterial(ballSurface->GetInstanceID());
        scene.ball->QueryComponent<::Rigidbody>()->SetMass(7.0f);
        // The ball model is the ball as it is seen: it rides at the ball's centre wherever the
        // physics rolls it, and the controller spins it there.
        if (scene.ballModel != nullptr)
        {
            ::Transform* model = scene.ballModel->QueryComponent<::Transform>();
            model->SetParent(scene.ball->QueryComponent<::Transform>(), kSetParentKeepLocal);
            model->SetLocalPosition(Vector3f(0, 0, 0));
        }
    }
    BallController* controller = b.Script<BallController>(scene.ball);
    if (controller != nullptr)
        controller->groundMask = int32_t(1u << kLaneLayer);
    const bool sounded = controller != nullptr && AddSounds(maker, *controller, scene);
    for (const Wiring& wiring : wirings)
        Wire(wiring, reinterpret_cast<OzmirtObject*>(controller));
    WireToggle(scene.stage.randomToggle, "SetRandomBall", reinterpret_cast<OzmirtObject*>(controller));
    WireSettings(b, scene, reinterpret_cast<OzmirtObject*>(controller));
    return !b.Failed() && surrounded && staged && cameraMade && sounded;
}

bool DrawsOnCanvas(OzmirtClass* klass)
{
    OzmirtClass* const drawing[] = {VirelEngineUI::Text::s_Class,           VirelEngineUI::Image::s_Class,
                                    VirelEngineUI::TextureImage::s_Class,   VirelEngineUI::Selectable::s_Class,
                                    VirelEngineUI::Toggle::s_Class,         VirelEngineUI::Slider::s_Class,
                                    VirelEngineUI::TextEntryField::s_Class, VirelEngineUI::Button::s_Class};
    for (OzmirtClass* candidate : drawing)
        if (klass != nullptr && klass == candidate)
            return true;
    return false;
}

::MonoBehaviour* AddSceneScript(SceneMaker& maker, ::GameObject& owner, OzmirtClass* klass)
{
    if (DrawsOnCanvas(klass) && owner.QueryComponent<UI::CanvasRenderer>() == nullptr &&
        !maker.AddComponents(owner, {"CanvasRenderer"}))
        return nullptr;
    ::MonoBehaviour* behaviour = maker.AddScript(owner, klass);
    auto* label = behaviour != nullptr && klass == VirelEngineUI::Text::s_Class
                      ? reinterpret_cast<VirelEngineUI::Text*>(behaviour->GetInstance())
                      : nullptr;
    if (label != nullptr && label->m_FontData != nullptr)
        if (::Object* font = maker.BuiltinFont())
            label->m_FontData->m_Font =
                reinterpret_cast<VirelEngine::Font*>(ManagedRuntime::GetOrCreateManagedObject(font));
    return behaviour;
}

bool ShowMesh(::GameObject& go, ::Mesh* mesh)
{
    MeshFilter* filter = go.QueryComponent<MeshFilter>();
    if (filter == nullptr || mesh == nullptr)
        return false;
    filter->SetMesh(mesh);
    return true;
}

::Shader* SceneMaker::FindShader(const char* name)
{
    return FindShaderByName(name);
}

::Object* SceneMaker::BuiltinFont()
{
    BuiltinResourceTable* table = GetBuiltinResourceTable();
    const int32_t id = table != nullptr ? table->FindInstanceId(TextRendering::Font::GetTypeStatic(),
                                                                VirelEngineUI::Text::kBuiltinFontName)
                                        : 0;
    return id != 0 ? Object::IDToPointer(id) : nullptr;
}

OzmirtObject* ScriptOf(::GameObject& object, OzmirtClass* klass)
{
    for (size_t i = 0; i < object.GetComponentCount(); ++i)
    {
        ::MonoBehaviour* behaviour = dynamic_cast<::MonoBehaviour*>(&object.GetComponentAtIndex(i));
        if (behaviour != nullptr && behaviour->GetManagedClass() == klass)
            return reinterpret_cast<OzmirtObject*>(behaviour->GetInstance());
    }
    return nullptr;
}
} // namespace Bowling
