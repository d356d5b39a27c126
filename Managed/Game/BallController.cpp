// BallController's life in the scene: construction with its defaults, finding the scene's
// objects at start, the frame update that hands each frame to the screens, the scoreboard's
// slide and the play input, and the class's declaration.

#include "Managed/Game/BallController.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/AxisSetters.h"
#include "Managed/Game/BallControllerCommon.h"
#include "Managed/Game/RatePopup.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Mathf.h"

#include <cmath>
#include <cstddef>
#include <string>
#include <utility>

namespace Bowling
{
using namespace controller;

namespace
{
using VirelEngine::AudioClip;
using VirelEngine::AudioSource;
using VirelEngine::Mathf;
using VirelEngineUI::Text;

// The back key's key code (Escape).
constexpr int32_t kEscapeKey = 27;

// The game's Game Center identifiers: the two leaderboards, then the eight achievements.
const char* const kLeaderboardIds[kLeaderboards] = {"lanegames.bowling.bestgame", "lanegames.bowling.strikes"};
// Construct copies these into achievementIds index by index, so the order here is the order of the
// entries there; a new identifier also needs kAchievements raised.
const char* const kAchievementIds[kAchievements] = {"lanegames.bowling.firststrike", "lanegames.bowling.firstspare",
                                                    "lanegames.bowling.gutterball",  "lanegames.bowling.double",
                                                    "lanegames.bowling.turkey",      "lanegames.bowling.perfectgame",
                                                    "lanegames.bowling.spares",      "lanegames.bowling.strikes"};

// Start runs this once, before a ball is thrown, because the positions read here are those the
// scene was laid out with. The camera and the pins may be missing from the scene: their dependent
// lookups are skipped and the fields keep their earlier values.
void FindPlayObjects(BallController* self)
{
    GameObject* ball = Component::GetGameObject(&self->base);
    self->ballBody = VirelEngine::GetComponent<Rigidbody>(ball);
    self->ballTransform = Component::GetTransform(&self->base);
    if (GameObject* camera = GameObject::Find(ScriptText::New(names::kCamera)))
    {
        self->cameraTransform = GameObject::GetTransform(camera);
        self->gameCamera = VirelEngine::GetComponent<VirelEngine::Camera>(camera);
    }
    // The ball model is a separate object from the ball that carries the body, so its transform is
    // kept apart from ballTransform.
    self->ballModel = GameObject::Find(ScriptText::New(names::kBallModel));
    self->ballModelTransform = GameObject::GetTransform(self->ballModel);
    self->shadowTransform = GameObject::GetTransform(GameObject::Find(ScriptText::New(names::kShadow)));
    // The notice and the HUD are looked up first and then hidden, so the stored pointers are what
    // later code uses to show them again.
    self->gutterNotice = GameObject::Find(ScriptText::New(names::kGutterNotice));
    GameObject::SetActive(self->gutterNotice, false);
    self->hud = GameObject::Find(ScriptText::New(names::kHud));
    GameObject::SetActive(self->hud, false);
    self->aimMarker = GameObject::GetTransform(GameObject::Find(ScriptText::New(names::kAimMarker)));
    for (int i = 0; i < kPins; ++i)
    {
        // The object's name is the prefix followed by the index, so pins[i], pinBodies[i],
        // pinStarts[i] and pinIcons[i] belong to the same pin number.
        self->pins[i] = GameObject::Find(ScriptText::Numbered(names::kPinPrefix, i));
        if (GameObject* pin = self->pins[i])
        {
            self->pinBodies[i] = VirelEngine::GetComponent<Rigidbody>(pin);
            // Taken while the pin still stands where the scene put it; reading it after a roll
            // would record a scattered position instead.
            self->pinStarts[i] = Transform::GetPosition(GameObject::GetTransform(pin));
        }
        // Outside the test for the pin, so an icon is found even where its pin is not.
        self->pinIcons[i] = GameObject::Find(ScriptText::Numbered(names::kPinIconPrefix, i));
    }
}

// Relies on the preferences having been loaded: the name fields are filled from the shared player
// names, and the control mode is applied from steerMode. Start therefore calls LoadPreferences
// before this.
void FindInterfaceObjects(BallController* self)
{
    BallControllerShared* shared = BallController::Shared();
    self->startCover = GameObject::Find(ScriptText::New(names::kStartCover));
    self->menuBackdrop = GameObject::Find(ScriptText::New(names::kMenuBackdrop));
    self->menuOverlay = GameObject::Find(ScriptText::New(names::kMenuOverlay));
    self->board = FindHidden(names::kBoard);
    self->boardRect = FindRect(names::kBoardPanel);
    if (self->boardRect != nullptr)
    {
        // The scene's own y is the place of the fully shown board. It is read before the next line
        // moves the panel, since afterwards the original value is gone.
        self->boardRestY = RectTransformMembers::GetAnchoredPosition(self->boardRect).y;
        // The position runs from 0, at the rest place, to 1, at anchored y 0. With a rest y of
        // -200, position 0.25 gives -200 + 50 = -150, and the 1 set in Construct gives 0, so the
        // board starts slid out.
        AxisSetters::SetAnchoredPositionY(self->boardRect, self->boardRestY - self->boardRestY * self->boardPosition);
    }
    self->boardArrow = GameObject::GetTransform(GameObject::Find(ScriptText::New(names::kBoardArrow)));
    // There is a single row of cells for the whole board, while the marks and totals are kept per
    // player; the cells have to be refilled when another player's scores are shown.
    for (int i = 0; i < kRolls; ++i)
        self->markCells[i] = FindText(KeyOf(names::kMarkCellPrefix, i));
    for (int i = 0; i < kFrames; ++i)
        self->totalCells[i] = FindText(KeyOf(names::kTotalCellPrefix, i));
    for (int i = 0; i < kPlayers; ++i)
    {
        self->playerTabs[i] = FindRect(KeyOf(names::kTabPrefix, i));
        // The label's lookup name is the tab's own name with a suffix added, so renaming a tab in
        // the scene means renaming its label too.
        self->tabLabels[i] = FindText(KeyOf(names::kTabPrefix, i) + names::kTabLabelSuffix);
    }
    self->notice = GameObject::Find(ScriptText::New(names::kNotice));
    // Kept as a plain Component pointer, so using it as a text again takes a cast back to Text.
    self->noticeLabel = reinterpret_cast<Component*>(TextOf(self->notice));
    self->resultBanner = FindHidden(names::kResultBanner);
    for (int i = 0; i < kPlayers; ++i)
    {
        self->nameFields[i] = VirelEngine::GetComponent<VirelEngineUI::TextEntryField>(
            GameObject::Find(ScriptText::New(KeyOf(names::kNameFieldPrefix, i))));
        // A scene without this field is accepted; the player's name then stays in the shared data
        // and is simply not shown for editing.
        if (self->nameFields[i] != nullptr)
            VirelEngineUI::TextEntryField::SetText(self->nameFields[i], shared->playerNames[i]);
    }
    self->drawPanel = GameObject::Find(ScriptText::New(names::kDrawPanel));
    self->soloPanel = GameObject::Find(ScriptText::New(names::kSoloPanel));
    self->versusPanel = GameObject::Find(ScriptText::New(names::kVersusPanel));
    self->rankingPanel = GameObject::Find(ScriptText::New(names::kRankingPanel));
    self->soloScoreLabel = FindText(names::kSoloScore);
    self->versusNameLabel = FindText(names::kVersusName);
    self->versusScoreLabel = FindText(names::kVersusScore);
    self->computerScoreLabel = FindText(names::kComputerScore);
    self->versusWinnerLabel = FindText(names::kVersusWinner);
    self->rankingLabel = FindText(names::kRanking);
    self->rankingWinnerLabel = FindText(names::kRankingWinner);
    self->newBestBadge = GameObject::Find(ScriptText::New(names::kNewBestBadge));
    self->perfectBadge = GameObject::Find(ScriptText::New(names::kPerfectBadge));
    self->resultsGroupA = GameObject::Find(ScriptText::New(names::kResultsGroupA));
    self->resultsGroupB = GameObject::Find(ScriptText::New(names::kResultsGroupB));
    self->congratsObject = GameObject::Find(ScriptText::New(names::kCongrats));
    self->highScoreLabel = FindText(names::kHighScoreLabel);
    // Comes after the lookup of highScoreLabel, so that the label is already set when the table is
    // shown.
    BallController::ShowHighScoreTable(self);
    self->markerForPage1 = GameObject::Find(ScriptText::New(names::kMarkerForPage1));
    self->markerForPage0 = GameObject::Find(ScriptText::New(names::kMarkerForPage0));
    self->selectTitleLabel = FindText(names::kSelectTitle);
    self->pageLabel = FindText(names::kPageLabel);
    self->selectExtra = GameObject::Find(ScriptText::New(names::kSelectExtra));
    self->steerModeToggle =
        VirelEngine::GetComponent<VirelEngineUI::Toggle>(GameObject::Find(ScriptText::New(names::kSteerToggle)));
    self->hookModeToggle =
        VirelEngine::GetComponent<VirelEngineUI::Toggle>(GameObject::Find(ScriptText::New(names::kHookToggle)));
    // Passes the controller's own mode back to its setter, after both toggles have been looked up,
    // so that the setter runs with them in place. The mode is the true from Construct unless
    // something has changed it since.
    BallController::SetControlMode(self, self->steerMode);
    self->ratePopup = VirelEngine::GetComponent<RatePopup>(GameObject::Find(ScriptText::New(names::kRatePopup)));
    if (self->ratePopup != nullptr)
        RatePopup::HideNow(self->ratePopup);
}
} // namespace

// Stays null until Declare has made the class. Shared() goes through it, so the shared fields
// can't be reached before then.
OzmirtClass* BallController::s_Class = nullptr;

// The class's static data is one raw block, which Declare sizes to BallControllerShared; viewing
// it as that struct is what lets the offsets given to AddField be plain offsetof values.
BallControllerShared* BallController::Shared()
{
    return static_cast<BallControllerShared*>(ozmirt_class_get_static_data(s_Class));
}

// Searches the scene by name on every call and keeps nothing, so a caller that needs the
// controller often should hold the result.
BallController* BallController::Find()
{
    return VirelEngine::GetComponent<BallController>(GameObject::Find(ScriptText::New(names::kBall)));
}

// Registered as the class's ".ctor". It sets what needs no scene object: sizes taken from the
// screen, slide positions, levels and strings. Awake and Start build on these values, above all on
// the two positions of 1, which place the board and the banner out of view.
void BallController::Construct(BallController* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    const int32_t height = Screen::GetHeight();
    const int32_t width = Screen::GetWidth();
    // Both sizes are in pixels and scale with the screen: a height of 960 gives a zone of 960 /
    // 3.2 = 300, and a width of 640 gives a corner of 640 / 6.4 = 100. They are worked out once
    // and do not follow a later change of screen size.
    self->swipeZoneHeight = float(height) / 3.2f;
    self->cornerSize = float(width) / 6.4f;
    self->ballLimitX = 4.5f;
    self->steerMode = true;
    self->firstGame = true;
    // Position and target are set equal so that the damping in Update has nothing to move until a
    // target changes.
    self->boardPosition = self->boardTarget = 1.0f;
    self->bannerPosition = self->bannerTarget = 1.0f;
    self->menuMusicLevel = 1.0f;
    self->gameMusicLevel = 0.75f;
    self->groundMask = 1;
    self->showHintOnce = true;
    for (int i = 0; i < kLeaderboards; ++i)
        self->leaderboardIds[i] = ScriptText::New(kLeaderboardIds[i]);
    for (int i = 0; i < kAchievements; ++i)
        self->achievementIds[i] = ScriptText::New(kAchievementIds[i]);
    // Gives every row a name from the start, so the table has text to show before any score has
    // been entered.
    for (int i = 0; i < kHighScoreEntries; ++i)
        self->highNames[i] = ScriptText::New(kNoHighScoreName);
    ResetScoreTables(self);
    // A managed array of references, hence the element size of one pointer when addressing a slot.
    // The keys go in kKeys order, which makes a key's place in the array its screen index. If the
    // array can't be made, the loop body never runs.
    self->screenKeys = ozmirt_array_new(ozmirt::CorlibClass("System", "String"), screens::kCount);
    for (int32_t i = 0; i < screens::kCount && self->screenKeys != nullptr; ++i)
        *static_cast<OzmirtString**>(ozmirt_array_addr(self->screenKeys, int32_t(sizeof(void*)), uint32_t(i))) =
            ScriptText::New(screens::kKeys[i]);
    // No screen change and no call are waiting at first. Both fields get real string objects, so
    // they are not null when first read.
    self->pendingScreen = ScriptText::New(screens::kNone);
    self->pendingCall = ScriptText::New("");
}

// Places the banner before Start runs. The formula is the board's, turned sideways: with a rest x
// of 300, position 1 gives 0 and position 0 gives 300. Without a banner object bannerRestX is left
// alone, and Update makes the same test before moving it.
void BallController::Awake(BallController* self)
{
    self->nameBanner = FindRect(names::kNameBanner);
    if (self->nameBanner != nullptr)
    {
        self->bannerRestX = RectTransformMembers::GetAnchoredPosition(self->nameBanner).x;
        AxisSetters::SetAnchoredPositionX(self->nameBanner,
                                          self->bannerRestX - self->bannerRestX * self->bannerPosition);
    }
    self->bannerLabel = FindText(names::kNameBannerLabel);
}

// The order matters. Preferences come before the interface objects that display them, the objects
// before the steps that move or fill them, and the music source before its level is applied. The
// start cover goes last but one, once the screens have been set up.
void BallController::Start(BallController* self)
{
    BallControllerShared* shared = Shared();
    // Pausing stops the game's time, so the scale is set back to normal here whatever it was
    // before.
    Time::SetTimeScale(1.0f);
    VirelEngine::MonoBehaviour::SetUseGUILayout(&self->base, false);
    self->screenWidth = Screen::GetWidth();
    // One unit is a 320th of the screen width, which makes swipe distances independent of
    // resolution: on a screen 640 pixels wide the unit is 2, so a swipe of 40 units covers 80
    // pixels.
    self->widthUnit = float(self->screenWidth) / 320.0f;
    GameObject::SetActive(GameObject::Find(ScriptText::New(names::kStartupCover)), false);
    SignInGameCenter(self);
    LoadPreferences(self);
    FindPlayObjects(self);
    FindInterfaceObjects(self);
    // A 4:3 screen shows the scoreboard smaller.
    const int32_t width = self->screenWidth > 0 ? self->screenWidth : 1;
    // The ratio is height over width, cut to whole hundredths: 1024 by 768 gives 133.3 and so 133,
    // while 1136 by 640 gives 177 and is left alone. The width was raised to at least 1 above, so
    // the division can't be by zero.
    if (int32_t(std::floor(float(Screen::GetHeight()) / float(width) * 100.0f)) == 133 && self->boardRect != nullptr)
    {
        const Vector3 scale = Transform::GetLocalScale(self->boardRect);
        Transform::SetLocalScale(self->boardRect, Vector3(scale.x * 0.8f, scale.y * 0.8f, scale.z));
        // The rest place has to shrink with the panel, or the smaller board would stop too far
        // along: a rest y of -200 becomes -160. The panel is then placed again, because
        // FindInterfaceObjects placed it with the old value.
        self->boardRestY *= 0.8f;
        AxisSetters::SetAnchoredPositionY(self->boardRect, self->boardRestY - self->boardRestY * self->boardPosition);
    }
    // The place the scene gives the ball, read before any throw has moved it.
    if (self->ballTransform != nullptr)
        self->ballStart = Transform::GetPosition(self->ballTransform);
    LoadBallSkins(self);
    self->musicSource = VirelEngine::GetComponent<AudioSource>(GameObject::Find(ScriptText::New(names::kMusic)));
    // The effects play from the source on the ball itself; the music and the rolling sound have
    // objects of their own.
    self->effectsSource = VirelEngine::GetComponent<AudioSource>(Component::GetGameObject(&self->base));
    self->rollingSource =
        VirelEngine::GetComponent<AudioSource>(GameObject::Find(ScriptText::New(names::kRollingSound)));
    GameObject* sliderObject = GameObject::Find(ScriptText::New(names::kMusicSlider));
    // Shows the stored volume on the slider; a scene without the slider or its object skips this,
    // and the music level below is applied all the same.
    if (VirelEngineUI::Slider* slider =
            sliderObject != nullptr ? VirelEngine::GetComponent<VirelEngineUI::Slider>(sliderObject) : nullptr)
        VirelEngineUI::Slider::SetValue(slider, shared->musicVolume);
    // The game opens on the menu, so the menu's level of 1 is used here and not the quieter 0.75
    // kept for play.
    ApplyMusicLevel(self, self->menuMusicLevel);
    SetUpScreens(self);
    GameObject::SetActive(self->startCover, false);
    // Shared fields belong to the class and outlive a single controller, so this one is cleared at
    // each start.
    shared->verticalInset = 0;
}

// Runs once a frame. The screen change and the back key are handled in every state; after them,
// ball selection takes the whole frame, and otherwise the board, the banner, the input and the
// camera follow in that order.
void BallController::Update(BallController* self)
{
    BallControllerShared* shared = Shared();
    // Comes first and before the early return below, so a screen change keeps moving during ball
    // selection too. The screen tests further down then see the screen as this step leaves it.
    StepTransition(self);
    if (Input::GetKeyUp(kEscapeKey))
        OnBackKey(self);
    // While a ball is being chosen, swipes must turn the carousel and not aim a throw, so the play
    // input and the camera are left out for the frame.
    if (self->selectingBall)
    {
        UpdateBallSelection(self);
        return;
    }
    if (self->boardShown)
    {
        // Eases towards the target, 0 for shown and 1 for away, with a smoothing time of 0.2
        // seconds. The velocity is kept in the controller between frames; resetting it midway
        // would make the slide jerk.
        self->boardPosition = Mathf::DampTowards(self->boardPosition, self->boardTarget, &self->boardVelocity, 0.2f);
        PlaceBoard(self);
        // Damping closes in on its target ever more slowly, so nearly 1 counts as arrived. With a
        // rest y of -200 the panel is then at most 0.4 units from its end. The object is switched
        // off and this block stops running until boardShown is set again.
        if (self->boardPosition > 0.998f)
        {
            self->boardShown = false;
            GameObject::SetActive(self->board, false);
        }
        const Vector3 mouse = Input::GetMousePosition();
        // A press puts the board away if it has practically arrived, no roll has just ended and
        // the game is still going. The press must also lie below 0.6 of the height: at a height of
        // 1000, a y of 599 closes the board and 600 does not.
        if (Input::GetMouseButtonDown(0) && !self->rollEnded && self->boardPosition < 0.02f && !self->gameOver &&
            mouse.y < 0.6f * float(Screen::GetHeight()))
            CloseScoreboard(self);
    }
    // With one player there is no turn to announce, so the banner is left where it is. For other
    // counts it eases on its own, whether or not the board is shown, with a shorter smoothing time
    // than the board's.
    if (shared->playerCount != 1)
    {
        self->bannerPosition =
            Mathf::DampTowards(self->bannerPosition, self->bannerTarget, &self->bannerVelocity, 0.15f);
        // The same placement as in Awake, recomputed from the stored rest x, so that rounding does
        // not build up over the frames.
        if (self->nameBanner != nullptr)
            AxisSetters::SetAnchoredPositionX(self->nameBanner,
                                              self->bannerRestX - self->bannerPosition * self->bannerRestX);
    }
    // On the how-to-play screen releasing a touch anywhere does what the back key does. Touches
    // reach the throw only on the in-game screen, and not while paused, after the game's end or
    // during the computer's turn.
    if (SameText(shared->currentScreen, screens::kHowToPlay))
    {
        if (Input::GetMouseButtonUp(0))
            OnBackKey(self);
    }
    else if (SameText(shared->currentScreen, screens::kInGame) && !self->paused && !self->gameOver &&
             !self->computerPlaying)
        PlayInput(self);
    // Outside the input branches, so the camera also follows the computer's ball, for which the
    // play input is skipped.
    FollowWithCamera(self);
}

namespace
{
// A field over an inline array, declared as compilers declare a fixed-size buffer: its type is a
// value type nested in the class, "<name>e__FixedBuffer", as large as the array, whose one
// field "FixedElementField" has the element's type.
void AddFixedBufferField(OzmirtClass* k, const char* name, OzmirtClass* element, int32_t count, int32_t offset,
                         uint32_t flags)
{
    using namespace ozmirt;
    // For playerNames this gives "<playerNames>e__FixedBuffer", the form by which a reader
    // recognises a fixed buffer.
    const std::string bufferName = std::string("<") + name + ">e__FixedBuffer";
    // A value type lies in the array itself and takes its own size; a reference takes one pointer.
    // The int32 frame totals of four players over ten frames come to 4 * 40 = 160 bytes.
    const int32_t elementSize =
        ozmirt_class_is_valuetype(element) ? ozmirt_class_value_size(element) : int32_t(sizeof(void*));
    // Declared as nested in the controller's class. If it can't be made, the field is left out
    // rather than added without a type.
    OzmirtClass* buffer = DeclareValueType(ozmirt_class_get_image(k), "", bufferName.c_str(), elementSize * count, k);
    if (buffer == nullptr)
        return;
    // Field offsets count from the object header, even for a value type, so this offset means the
    // very first byte of the buffer, where element 0 lies.
    AddField(buffer, "FixedElementField", TypeOf(element), kOzmirtObjectHeaderSize);
    AddField(k, name, TypeOf(buffer), offset, flags);
}

// What a host reads of a game by name (the headless player prints the score tables when the
// game-over screen shows, and keeps frames of what a player sees): the screen shown and whether it
// is still on its way in, whether a ball is rolling and has met the pins, how far the scoreboard
// has slid in, the players and their tables. The instance fields
// are private, so that no scene stores them.
void DeclareGameStateFields(OzmirtClass* k)
{
    using namespace ozmirt;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    OzmirtClass* text = CorlibClass("System", "String");
    // Static fields take their offsets from BallControllerShared and instance fields from
    // BallController. Mixing up the struct or leaving out the static flag would make a reader look
    // at the wrong memory.
    const uint32_t shared = kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic;
    AddField(k, "playerCount", TypeOf(int32), int32_t(offsetof(BallControllerShared, playerCount)), shared);
    AddFixedBufferField(k, "playerNames", text, kPlayers, int32_t(offsetof(BallControllerShared, playerNames)), shared);
    AddField(k, "currentScreen", TypeOf(text), int32_t(offsetof(BallControllerShared, currentScreen)), shared);
    AddField(k, "transitionActive", TypeOf(CorlibClass("System", "Boolean")),
             int32_t(offsetof(BallControllerShared, transitionActive)), shared);
    AddField(k, "panelTransition", TypeOf(CorlibClass("System", "Single")),
             int32_t(offsetof(BallControllerShared, panelTransition)), shared);
    AddField(k, "gameMode", TypeOf(int32), int32_t(offsetof(BallController, gameMode)), kOzmirtFieldAttrPrivate);
    AddField(k, "gameOver", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(BallController, gameOver)),
             kOzmirtFieldAttrPrivate);
    AddField(k, "ballThrown", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(BallController, ballThrown)),
             kOzmirtFieldAttrPrivate);
    AddField(k, "pinsHit", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(BallController, pinsHit)),
             kOzmirtFieldAttrPrivate);
    AddField(k, "boardShown", TypeOf(CorlibClass("System", "Boolean")), int32_t(offsetof(BallController, boardShown)),
             kOzmirtFieldAttrPrivate);
    AddField(k, "boardPosition", TypeOf(CorlibClass("System", "Single")),
             int32_t(offsetof(BallController, boardPosition)), kOzmirtFieldAttrPrivate);
    // The two-dimensional tables are declared as one flat run, player after player. Frame f of
    // player p is element p * kFrames + f, so with ten frames, player 2 and frame 3 are at 23; the
    // marks use kRolls in the same way.
    AddFixedBufferField(k, "rollMarks", text, kPlayers * kRolls, int32_t(offsetof(BallController, rollMarks)),
                        kOzmirtFieldAttrPrivate);
    AddFixedBufferField(k, "frameTotals", int32, kPlayers * kFrames, int32_t(offsetof(BallController, frameTotals)),
                        kOzmirtFieldAttrPrivate);
}
} // namespace

// Makes the class known to the runtime: first the class and its static block, then the shared
// defaults, then fields and methods by name. The defaults are written here and not in Construct,
// so a new controller doesn't reset them.
void BallController::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    // The instance size is that of the struct, so an object of this class can be used directly as
    // a BallController and offsetof gives its field offsets.
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "BallController", VirelEngine::MonoBehaviour::s_Class, sizeof(BallController));
    if (k == nullptr)
        return;
    // Must come before the first use of Shared(), which returns this block.
    SetStaticDataSize(k, int32_t(sizeof(BallControllerShared)));
    BallControllerShared* shared = Shared();
    shared->appId = 29;
    shared->gameTitle = ScriptText::New("Lane Ten Bowling");
    shared->playerCount = 1;
    // Players are counted from 0 in the tables but named from 1, so slot 0 gets the number 1.
    for (int i = 0; i < kPlayers; ++i)
        shared->playerNames[i] = ScriptText::Numbered(kDefaultNamePrefix, i + 1);
    shared->averageText = ScriptText::New("");
    const char* const links[6] = {"https://lanegames.example/",
                                  "https://store.example/app/lane-ten-bowling",
                                  "https://store-alt.example/app/lane-ten-bowling",
                                  "https://lanegames.example/more",
                                  "https://lanegames.example/links/store.txt",
                                  "https://lanegames.example/links/store-alt.txt"};
    for (int i = 0; i < 6; ++i)
        shared->storeLinks[i] = ScriptText::New(links[i]);
    // The game begins fully covered: a menuTransition of 1 is the point at which screens swap, and
    // from there the value falls to 0 and uncovers the first screen.
    shared->transitionActive = true;
    shared->menuTransition = 1.0f;
    shared->panelTransition = 1.0f;

    AddField(k, "groundMask", TypeOf(CorlibClass("System", "Int32")), int32_t(offsetof(BallController, groundMask)));
    // The sound settings, which the settings screen's toggles show by name.
    for (const auto& setting : {std::pair<const char*, size_t>{"soundOn", offsetof(BallControllerShared, soundOn)},
                                std::pair<const char*, size_t>{"cheersOn", offsetof(BallControllerShared, cheersOn)}})
        AddField(k, setting.first, TypeOf(CorlibClass("System", "Boolean")), int32_t(setting.second),
                 kOzmirtFieldAttrPublic | kOzmirtFieldAttrStatic);
    // The sounds the scene gives the controller.
    if (OzmirtClass* clip = VirelEngine::AudioClip::s_Class)
    {
        // A field holds either a single clip or a one-dimensional array of clips. Without the
        // AudioClip class neither type can be formed, so the whole group is left out.
        OzmirtType* one = TypeOf(clip);
        OzmirtType* many = TypeOf(ozmirt_array_class_get(clip, 1));
        AddField(k, "clickClip", one, int32_t(offsetof(BallController, clickClip)));
        AddField(k, "lightHitClip", one, int32_t(offsetof(BallController, lightHitClip)));
        AddField(k, "hitClips", many, int32_t(offsetof(BallController, hitClips)));
        AddField(k, "strikeCheers", many, int32_t(offsetof(BallController, strikeCheers)));
        AddField(k, "spareCheers", many, int32_t(offsetof(BallController, spareCheers)));
        AddField(k, "gutterClips", many, int32_t(offsetof(BallController, gutterClips)));
        AddField(k, "endCheer", one, int32_t(offsetof(BallController, endCheer)));
        AddField(k, "endJingle", one, int32_t(offsetof(BallController, endJingle)));
    }
    DeclareGameStateFields(k);
    // The strings are the names by which the engine, the scene and delayed calls reach these
    // methods. Changing one breaks whoever asks for the old name, while the C++ function can be
    // renamed freely.
    AddInstanceMethod<&Construct>(k, ".ctor");
    AddInstanceMethod<&Awake>(k, "Awake");
    AddInstanceMethod<&Start>(k, "Start");
    AddInstanceMethod<&Update>(k, "Update");
    // Here and in the next two lines the engine's message name differs from the function's: the
    // engine looks for the string, so StepUpdate runs on the fixed physics step.
    AddInstanceMethod<&StepUpdate>(k, "FixedUpdate");
    AddInstanceMethod<&OnBallHitPins>(k, "OnCollisionEnter");
    AddInstanceMethod<&OnLaneTrigger>(k, "OnTriggerEnter");
    AddInstanceMethod<&ThrowBall>(k, "ThrowBall");
    AddInstanceMethod<&PlayGutterSound>(k, "PlayGutterSound");
    // Needs its entry because the fallback is reached as a delayed call after a throw and not
    // straight from Update.
    AddInstanceMethod<&EndOfLaneFallback>(k, "EndOfLaneFallback");
    AddInstanceMethod<&EndOfRoll>(k, "EndOfRoll");
    AddInstanceMethod<&OnPinDown>(k, "OnPinDown");
    AddInstanceMethod<&SetGameMode>(k, "SetGameMode");
    AddInstanceMethod<&SetPlayerCount>(k, "SetPlayerCount");
    AddInstanceMethod<&StartGame>(k, "StartGame");
    AddInstanceMethod<&ResetPins>(k, "ResetPins");
    AddInstanceMethod<&PrepareTurn>(k, "PrepareTurn");
    AddInstanceMethod<&QuitToMenu>(k, "QuitToMenu");
    AddInstanceMethod<&QuitToMenuButton>(k, "QuitToMenuButton");
    AddInstanceMethod<&CountSecretTap>(k, "CountSecretTap");
    AddInstanceMethod<&ShowScoreboard>(k, "ShowScoreboard");
    AddInstanceMethod<&CloseScoreboard>(k, "CloseScoreboard");
    AddInstanceMethod<&StartComputerTurn>(k, "StartComputerTurn");
    AddInstanceMethod<&OpenScoreboard>(k, "OpenScoreboard");
    AddInstanceMethod<&CloseScoreboardButton>(k, "CloseScoreboardButton");
    AddInstanceMethod<&ShowPlayerScores>(k, "ShowPlayerScores");
    AddInstanceMethod<&EndOfGame>(k, "EndOfGame");
    AddInstanceMethod<&SubmitHighScore>(k, "SubmitHighScore");
    AddInstanceMethod<&SignInGameCenter>(k, "SignInGameCenter");
    AddInstanceMethod<&FinishResults>(k, "FinishResults");
    AddInstanceMethod<&ShowHighScores>(k, "ShowHighScores");
    AddInstanceMethod<&FormatDuration>(k, "FormatDuration");
    AddInstanceMethod<&SaveNames>(k, "SaveNames");
    AddInstanceMethod<&SaveSettings>(k, "SaveSettings");
    AddInstanceMethod<&SetSoundOn>(k, "SetSoundOn");
    AddInstanceMethod<&SetCheersOn>(k, "SetCheersOn");
    AddInstanceMethod<&SetMusicVolume>(k, "SetMusicVolume");
    AddInstanceMethod<&SetControlMode>(k, "SetControlMode");
    AddInstanceMethod<&ResetStatistics>(k, "ResetStatistics");
    // These three add further members to the same class, so a method absent from the list above,
    // such as Pause, should be looked for there before it is added here.
    DeclareGameCenterMembers(k);
    DeclareScreenMembers(k);
    DeclareSkinMembers(k);
}
} // namespace Bowling
