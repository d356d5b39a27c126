#pragma once
// BallController: the game's central component, on the ball. It reads the touches (the engine's
// mouse emulation), aims and throws the ball, scatters the pins on the first contact, follows the
// ball with the camera, counts the pins the pin triggers report, records and scores the rolls of
// one to four players (ten frames, strike and spare bonuses, the tenth frame's bonus balls), runs
// the turns and the computer opponent, and chooses the result banner. Its shared fields (Shared())
// are the game's global state that the other components read.
//
// Not built yet, declared so the callers are in place: the screens switch at once (GoToScreen),
// the scoreboard keeps only its panel state and the close's PrepareTurn rule, and the settings,
// statistics, Game Center, high-score, skin and results members do nothing.
//
// Scene contract (names under kNames): the ball object carries this component, its rigidbody, a
// sphere collider and the effects audio source; ten pins "Pin0".."Pin9" tagged kPinTag with
// rigidbodies; the end-of-lane and gutter trigger volumes; the camera object with its Camera.
// Every ball must reach the end-of-lane trigger; should one not, a fallback runs the end-of-lane
// handling kEndOfLaneFallbackDelay seconds after the throw, once, under the same guard.
//
// Main thread only: engine messages, delayed calls and the coroutine steps all run there.

#include "Managed/Game/ScriptApi.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/Collision.h"

#include <cstdint>

namespace Bowling
{
struct PanelAnimator;
struct RatePopup;

namespace names
{
inline constexpr const char kBall[] = "Ball";
inline constexpr const char kCamera[] = "GameCamera";
inline constexpr const char kBallModel[] = "BallModel";
inline constexpr const char kShadow[] = "BallShadow";
inline constexpr const char kGutterNotice[] = "GutterNotice";
inline constexpr const char kHud[] = "Hud";
inline constexpr const char kAimMarker[] = "AimMarker";
inline constexpr const char kStartupCover[] = "StartupCover";
inline constexpr const char kStartCover[] = "StartCover";
inline constexpr const char kMenuBackdrop[] = "MenuBackdrop";
inline constexpr const char kMenuOverlay[] = "MenuOverlay";
inline constexpr const char kMusic[] = "Music";
inline constexpr const char kRollingSound[] = "RollingSound";
inline constexpr const char kPinPrefix[] = "Pin";
inline constexpr const char kPinIconPrefix[] = "PinIcon";
inline constexpr const char kPinTag[] = "Pin";
inline constexpr const char kLaneEnd[] = "LaneEnd";
inline constexpr const char kGutter[] = "Gutter";
inline constexpr const char kResultBanner[] = "ResultBanner";
inline constexpr const char kNotice[] = "Notice";
inline constexpr const char kBoard[] = "Scoreboard";
inline constexpr const char kRatePopup[] = "RatePopup";
} // namespace names

// Texts of the score cells and the player names.
inline constexpr const char kStrikeMark[] = "X";
inline constexpr const char kSpareMark[] = "/";
inline constexpr const char kStrikeFiller[] = "-";
inline constexpr const char kAllStrikesTestName[] = "*strikes*";
inline constexpr const char kComputerName[] = "Computer";
inline constexpr const char kDefaultNamePrefix[] = "Player ";
inline constexpr float kEndOfLaneFallbackDelay = 12.0f;
// The preference counting the runs of the game.
inline constexpr const char kLaunchCountKey[] = "launches";

constexpr int kPlayers = 4;
constexpr int kFrames = 10;
constexpr int kRolls = 21;
constexpr int kPins = 10;

// The class-wide fields, in the class's static data.
struct BallControllerShared
{
    int32_t appId;
    OzmirtString* gameTitle;
    bool useAltStore;
    int32_t launchCount;
    int32_t playerCount;
    OzmirtString* playerNames[kPlayers];
    int32_t strikeTotal, spareTotal, throwTotal, gamesPlayed, scoreSum, bestScore;
    OzmirtString* averageText;
    bool soundOn, cheersOn;
    float musicVolume;
    OzmirtString* storeLinks[6];
    int32_t verticalInset;
    OzmirtString* currentScreen;
    float previousRealtime, currentRealtime, unscaledDelta;
    bool transitionActive;
    float menuTransition;
    float panelTransition;
};

struct BallController
{
    VirelEngine::MonoBehaviour base;

    int32_t scanIndex, scanIndex2;
    int32_t screenWidth;
    float widthUnit;
    int32_t gameMode;
    int32_t groundMask;
    VirelEngine::RaycastHit rayHit;
    float cameraVelocityX, cameraVelocityZ, cameraTargetZ, cameraTargetX;
    float touchX, previousTouchX;
    float swipeZoneHeight;
    bool touching;
    Vector2 swipeStart, swipeEnd;
    float swipeStartTime, swipeEndTime, swipeFactor, lastReleaseTime;
    float throwPower, throwSide;
    bool paused, gameOver, ballThrown, pinsHit, rollEnded, gutterBall;
    int32_t rollIndex[kPlayers];
    int32_t markIndex[kPlayers];
    int32_t secondRoll;
    int32_t frameIndex;
    int32_t scoredFrames[kPlayers];
    int32_t nextFrameRoll[kPlayers];
    int32_t frameTotals[kPlayers][kFrames];
    int32_t rolls[kPlayers][kRolls];
    OzmirtString* rollMarks[kPlayers][kRolls];
    int32_t frameKinds[kPlayers][kFrames];
    int32_t streakStart[kPlayers];
    int32_t currentPlayer, winnerIndex;
    float ballLimitX;
    Vector3 ballStart;
    Vector3 pinStarts[kPins];
    int32_t pinsDown[kPins];
    int32_t pinsDownCount;
    bool boardShown;
    float boardPosition, boardTarget, boardVelocity;
    OzmirtString* currentName;
    int32_t boardPlayer;
    bool boardOpenedByButton;
    float bannerPosition, bannerTarget, bannerVelocity;
    float cornerSize;
    bool firstGame, computerPlaying;
    bool selectingBall;
    bool hitSoundPlayed;
    VirelEngine::AudioSource* musicSource;
    VirelEngine::AudioSource* effectsSource;
    VirelEngine::AudioSource* rollingSource;
    VirelEngine::AudioClip* clickClip;
    VirelEngine::AudioClip* lightHitClip;
    OzmirtArray* hitClips;
    OzmirtArray* strikeCheers;
    OzmirtArray* spareCheers;
    OzmirtArray* gutterClips;
    VirelEngine::AudioClip* endCheer;
    VirelEngine::AudioClip* endJingle;
    float menuMusicLevel, gameMusicLevel;
    bool steerMode;
    float hook;
    float swipeStartX, swipeMinX, swipeMaxX, swipeReleaseX;
    bool gameCenterReady;
    Rigidbody* ballBody;
    Transform* ballTransform;
    Transform* cameraTransform;
    VirelEngine::Camera* gameCamera;
    GameObject* ballModel;
    Transform* ballModelTransform;
    Transform* shadowTransform;
    GameObject* gutterNotice;
    GameObject* pins[kPins];
    Rigidbody* pinBodies[kPins];
    GameObject* hud;
    Transform* aimMarker;
    GameObject* startCover;
    GameObject* menuBackdrop;
    GameObject* menuOverlay;
    GameObject* pinIcons[kPins];
    GameObject* board;
    GameObject* notice;
    Component* noticeLabel;
    GameObject* resultBanner;
    RatePopup* ratePopup;
    bool oneFrameGames;
    int32_t tapCount;
    // How many times the end-of-lane handling ran for the current roll's throw (0 or 1).
    int32_t endOfLaneRuns;

    static OzmirtClass* s_Class;
    static BallControllerShared* Shared();
    // The controller on the ball object, or null.
    static BallController* Find();

    // Engine messages.
    static void Construct(BallController* self);
    static void Awake(BallController* self);
    static void Start(BallController* self);
    static void Update(BallController* self);
    static void StepUpdate(BallController* self);
    static void OnBallHitPins(BallController* self, VirelEngine::Collision* collision);
    static void OnLaneTrigger(BallController* self, VirelEngine::Collider* other);
    static void ThrowBall(BallController* self);
    // The computer's throw: no throw count, hook or steering.
    static void ThrowForComputer(BallController* self, Vector3 velocity);
    static void PlayGutterSound(BallController* self);
    static void EndOfLaneFallback(BallController* self);

    // Scoring.
    static void ResetScoreTables(BallController* self);
    static void OnPinDown(BallController* self, int32_t pin);
    static void EndOfRoll(BallController* self);
    static void ShowRollBanner(BallController* self);
    static void ScoreFrames(BallController* self);

    // Turns and the computer opponent.
    static void SetGameMode(BallController* self, int32_t mode);
    static void SetPlayerCount(BallController* self, int32_t count);
    static void StartGame(BallController* self);
    static void ResetPins(BallController* self);
    static void AdvanceTurn(BallController* self);
    static void PrepareTurn(BallController* self);
    static void StartComputerTurn(BallController* self);
    static void QuitToMenu(BallController* self);
    static void CountSecretTap(BallController* self);

    // Screens, scoreboard, results, settings and skins (the least for now).
    static void GoToScreen(BallController* self, OzmirtString* key);
    static void ShowScoreboard(BallController* self);
    static void CloseScoreboard(BallController* self);
    static void FillScoreboard(BallController* self);
    static void ShowNameBanner(BallController* self);
    static void HideNameBanner(BallController* self);
    static void ShowNotice(BallController* self, OzmirtString* text);
    static void HideNotice(BallController* self);
    static void EndOfGame(BallController* self);
    static void ApplyMusicLevel(BallController* self, float level);
    static void ApplyBallSkin(BallController* self);
    static void OpenBallSelection(BallController* self);
    static void SaveNames(BallController* self);
    static void ReportAchievement(BallController* self, int32_t entry, double progress);
    static void StoreStatistic(BallController* self, const char* key, int32_t value);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};

// The screen keys the controller switches between.
namespace screens
{
inline constexpr const char kMain[] = "main";
inline constexpr const char kInGame[] = "game";
inline constexpr const char kHowToPlay[] = "howto";
inline constexpr const char kNameEntry[] = "names";
inline constexpr const char kGameOver[] = "gameover";
inline constexpr const char kMessage[] = "message";
} // namespace screens
} // namespace Bowling
