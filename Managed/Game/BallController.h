#pragma once
// BallController: the game's central component, on the ball. It reads the touches (the engine's
// mouse emulation), aims and throws the ball, scatters the pins on the first contact, follows the
// ball with the camera, counts the pins the pin triggers report, records and scores the rolls of
// one to four players (ten frames, strike and spare bonuses, the tenth frame's bonus balls), runs
// the turns and the computer opponent, and chooses the result banner. Its shared fields (Shared())
// are the game's global state that the other components read.
//
// The thirteen screens (screens::kKeys, root objects kScreenPrefix + key) change behind a cover:
// a request raises the shared menuTransition towards 1 on real time (so it runs while paused),
// the screens swap and the pending call runs at full cover, and the value damps back to 0. The
// back key (Escape) acts per screen; Pause and Resume stop and start the game's time.
//
// The scoreboard slides in after each roll (and on its button) with one tab per player, the name
// banner announces whose turn it is, and the end of the game writes the high-score table, the
// statistics, the Game Center reports and the results panels. Settings, names, statistics, ball
// choices and the high-score table live in the engine's preferences (read once at start; a store
// the preferences refuse is logged and play goes on). Game Center is signed in once a run;
// achievements go only from one-player games and nothing is sent while signed out.
//
// Test games report nothing: a game under the all-strikes test name, and every game once the
// secret taps switched on one-frame games, records no statistics, high scores, achievements or
// leaderboard scores. A one-frame game's results use each player's last scored total.
//
// Ball skins: sixteen textures from the resources (kSkinResourcePrefix + index), two pages of
// eight; the skin of the player whose turn it is goes on the ball model's shared material before
// every roll. The ball-selection stage turns a carousel of display balls with horizontal swipes
// (one slot per 40 units of 320ths of the screen width) and stores each player's slot, page and
// random-skin choice in the preferences when confirmed.
//
// Scene contract (names under kNames): the ball object carries this component, its rigidbody, a
// sphere collider and the effects audio source; ten pins "Pin0".."Pin9" tagged kPinTag with
// rigidbodies; the end-of-lane and gutter trigger volumes; the camera object with its Camera.
// Every ball must reach the end-of-lane trigger; should one not, a fallback runs the end-of-lane
// handling kEndOfLaneFallbackDelay seconds after the throw, once, under the same guard.
//
// Main thread only: engine messages, delayed calls and the coroutine steps all run there.
//
// The members are defined by concern: BallController.cpp (lifecycle, the scene's objects, the
// declaration), BallControllerThrow.cpp, BallControllerScoring.cpp, BallControllerTurns.cpp,
// BallControllerBoard.cpp, BallControllerStatistics.cpp, BallControllerPreferences.cpp,
// BallControllerScreens.cpp and BallControllerSkins.cpp; BallControllerNames.h holds the names
// and texts the scenes share with it.

#include "Managed/Game/BallControllerNames.h"
#include "Managed/Game/ScriptClasses.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/Camera.h"
#include "Managed/VirelEngine/Collision.h"
#include "Managed/VirelEngine.UI/UIClasses.h"

#include <cstdint>

namespace VirelEngine
{
struct Texture;
}

namespace VirelEngineUI
{
struct Text;
struct TextEntryField;
} // namespace VirelEngineUI

namespace Bowling
{
struct PanelAnimator;
struct RatePopup;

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
    // The Game Center result callbacks, made once; they ignore the result.
    OzmirtObject* scoreReported;
    OzmirtObject* progressReported;
    // Screen index -> back-key case (-1: none), int32[13], built at the first back key.
    OzmirtArray* backKeyTable;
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
    // Each frame's tenpin::FrameKind (TenPinScoring.h).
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
    // The screens: their root objects (GameObject[13]) and keys (string[13]) in screen order.
    OzmirtArray* screens;
    OzmirtArray* screenKeys;
    OzmirtString* previousScreen;
    OzmirtString* pendingScreen;
    float transitionVelocity, transitionTarget, transitionTolerance;
    OzmirtString* pendingCall;
    float panelTarget, panelVelocity;
    bool oneFrameGames;
    int32_t tapCount;
    // How many times the end-of-lane handling ran for the current roll's throw (0 or 1).
    int32_t endOfLaneRuns;
    // The computer's last roll (a ComputerTurn), stopped when the game is left; null before any.
    OzmirtObject* computerTurn;

    // Scoreboard, name banner, results and settings objects, found at start.
    RectTransform* boardRect;
    float boardRestY;
    Transform* boardArrow;
    VirelEngineUI::Text* markCells[kRolls];
    VirelEngineUI::Text* totalCells[kFrames];
    RectTransform* playerTabs[kPlayers];
    VirelEngineUI::Text* tabLabels[kPlayers];
    RectTransform* nameBanner;
    float bannerRestX;
    VirelEngineUI::Text* bannerLabel;
    VirelEngineUI::TextEntryField* nameFields[kPlayers];
    GameObject* drawPanel;
    GameObject* soloPanel;
    GameObject* versusPanel;
    GameObject* rankingPanel;
    VirelEngineUI::Text* soloScoreLabel;
    VirelEngineUI::Text* versusNameLabel;
    VirelEngineUI::Text* versusScoreLabel;
    VirelEngineUI::Text* computerScoreLabel;
    VirelEngineUI::Text* versusWinnerLabel;
    VirelEngineUI::Text* rankingLabel;
    VirelEngineUI::Text* rankingWinnerLabel;
    GameObject* newBestBadge;
    GameObject* perfectBadge;
    GameObject* resultsGroupA;
    GameObject* resultsGroupB;
    GameObject* congratsObject;
    VirelEngineUI::Text* highScoreLabel;
    int32_t highScores[kHighScoreEntries];
    OzmirtString* highNames[kHighScoreEntries];
    VirelEngineUI::Toggle* steerModeToggle;
    VirelEngineUI::Toggle* hookModeToggle;
    OzmirtString* leaderboardIds[kLeaderboards];
    OzmirtString* achievementIds[kAchievements];
    // The stored ball choices of each player.
    int32_t skinSlot[kPlayers];
    int32_t skinPage[kPlayers];
    int32_t randomSkin[kPlayers];
    // The skins and the ball-selection stage (found at start). The carousel's target angle puts
    // slot s at -45 * s; the shown holder spins by spinAxis * 100 degrees a second.
    VirelEngine::Texture* ballTextures[kSkins];
    GameObject* selectRoot;
    GameObject* carousel;
    float carouselAngle, carouselVelocity;
    GameObject* swipeHint;
    GameObject* ballRows[kSkinPages][kSkinSlots];
    Transform* slotHolders[kSkins];
    Vector3 spinAxis;
    bool showHintOnce;
    VirelEngineUI::Toggle* randomToggle;
    GameObject* markerForPage1;
    GameObject* markerForPage0;
    VirelEngineUI::Text* selectTitleLabel;
    VirelEngineUI::Text* pageLabel;
    GameObject* selectExtra;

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
    static void QuitToMenuButton(BallController* self);
    static void CountSecretTap(BallController* self);

    // Screens, transitions and the back key.
    static void SetUpScreens(BallController* self);
    static void StepTransition(BallController* self);
    // The index of the screen key, or -1.
    static int32_t ScreenIndex(BallController* self, OzmirtString* key);
    static void GoToScreen(BallController* self, OzmirtString* key);
    static void SetPendingCall(BallController* self, OzmirtString* method);
    static void GoBack(BallController* self);
    static void OnBackKey(BallController* self);
    static void Pause(BallController* self);
    static void Resume(BallController* self);
    static void ShowHowToPlay(BallController* self);
    static void LowerPanel(BallController* self);
    static void RaisePanel(BallController* self);
    static void ShowMessage(BallController* self, OzmirtString* text, OzmirtString* action);
    static void ShowChoice(BallController* self, OzmirtString* text, OzmirtString* firstAction,
                           OzmirtString* secondAction, OzmirtString* firstCaption, OzmirtString* secondCaption);
    static void AskQuit(BallController* self);
    static void AskConfirm1(BallController* self);
    static void AskConfirm2(BallController* self);
    static void AskConfirm3(BallController* self);
    static void OnMessageFirstChoice(BallController* self);
    static void OnMessageSecondChoice(BallController* self);
    static void OpenLink1(BallController* self);
    static void OpenLink2(BallController* self);
    static void OpenLink3(BallController* self);
    static void OpenLink4(BallController* self);
    static void OpenStorePage(BallController* self);
    static void QuitGame(BallController* self);
    static void DeclareScreenMembers(OzmirtClass* klass);

    // Ball skins and ball selection.
    static void LoadBallSkins(BallController* self);
    static void ApplyBallSkin(BallController* self);
    // The ball-selection screen with the pending call that opens it; selection mode starts now.
    static void RequestBallSelection(BallController* self);
    static void ChangeBall(BallController* self);
    static void OpenBallSelection(BallController* self);
    static void UpdateBallSelection(BallController* self);
    static void ChooseBallPage(BallController* self, bool secondPage);
    static void ChooseBallPageButton(BallController* self, bool secondPage);
    // The random-skin toggle's value: on, a random skin of the page for every roll.
    static void SetRandomBall(BallController* self, bool random);
    static void ConfirmBall(BallController* self);
    static void LeaveBallSelection(BallController* self);
    static void HideHud(BallController* self);
    static void DeclareSkinMembers(OzmirtClass* klass);

    // Scoreboard, name banner and results.
    static void ShowScoreboard(BallController* self);
    static void OpenScoreboard(BallController* self);
    static void CloseScoreboard(BallController* self);
    static void CloseScoreboardButton(BallController* self);
    static void ShowPlayerScores(BallController* self, int32_t player);
    static void FillScoreboard(BallController* self);
    static void ShowNameBanner(BallController* self);
    static void HideNameBanner(BallController* self);
    static void ShowNotice(BallController* self, OzmirtString* text);
    static void HideNotice(BallController* self);
    static void PlayClick(BallController* self);
    static void EndOfGame(BallController* self);
    static void SubmitHighScore(BallController* self, OzmirtString* name, int32_t score);
    static void ShowHighScoreTable(BallController* self);
    static void FinishResults(BallController* self);
    static void ShowHighScores(BallController* self);
    static OzmirtString* FormatDuration(BallController* self, int32_t seconds);
    // The final total of the player: the tenth frame's, or in a one-frame game the last scored
    // frame's (0 before any); -1 for a row no player had.
    int32_t FinalTotal(int32_t player) const;
    // False for test games (one-frame games, the all-strikes test name): they record no
    // statistics and report nothing to Game Center.
    static bool RecordsResults(BallController* self);
    // False for games under the all-strikes test name, which enter no high score either.
    static bool RecordsHighScores(BallController* self);

    // Settings, statistics and Game Center.
    static void LoadPreferences(BallController* self);
    static void SaveNames(BallController* self);
    static void SaveSettings(BallController* self);
    static void SetSoundOn(BallController* self, bool on);
    static void SetCheersOn(BallController* self, bool on);
    static void SetMusicVolume(BallController* self, float volume);
    static void SetControlMode(BallController* self, bool steer);
    static void ApplyMusicLevel(BallController* self, float level);
    static void ResetStatistics(BallController* self);
    static void SignInGameCenter(BallController* self);
    static void OnGameCenterSignIn(BallController* self, bool success);
    static void ReportAchievement(BallController* self, int32_t entry, double progress);
    static void ReportScore(BallController* self, int64_t score, OzmirtString* board);
    static void ShowGameCenter(BallController* self);
    static void StoreStatistic(BallController* self, const char* key, int32_t value);
    static void DeclareGameCenterMembers(OzmirtClass* klass);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};

} // namespace Bowling
