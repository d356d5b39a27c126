#pragma once
// The names and texts BallController and the game's scenes agree on: the scene objects the
// controller finds by name, the screen keys in screen order, the preference keys of the ball
// choices, the texts of the score cells, names and results, and the sizes of the score tables.
// Constants only; any thread.

namespace Bowling
{
// The texture the lane's mirror (PlanarMirror) renders its reflection into, sampled by the lane's
// shader at the screen position of each fragment; the mirror sets it on the lane's material.
inline constexpr const char kReflectionTextureProperty[] = "_ReflectionTex";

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
inline constexpr const char kBoardPanel[] = "ScoreboardPanel";
inline constexpr const char kBoardArrow[] = "ScoreboardArrow";
inline constexpr const char kMarkCellPrefix[] = "Cell";
inline constexpr const char kTotalCellPrefix[] = "Total";
inline constexpr const char kTabPrefix[] = "Tab";
inline constexpr const char kTabLabelSuffix[] = "Label";
inline constexpr const char kNameBanner[] = "NameBanner";
inline constexpr const char kNameBannerLabel[] = "NameBannerLabel";
inline constexpr const char kNameFieldPrefix[] = "NameField";
inline constexpr const char kDrawPanel[] = "DrawPanel";
inline constexpr const char kSoloPanel[] = "SoloPanel";
inline constexpr const char kVersusPanel[] = "VersusPanel";
inline constexpr const char kRankingPanel[] = "RankingPanel";
inline constexpr const char kSoloScore[] = "SoloScore";
inline constexpr const char kVersusName[] = "VersusName";
inline constexpr const char kVersusScore[] = "VersusScore";
inline constexpr const char kComputerScore[] = "ComputerScore";
inline constexpr const char kVersusWinner[] = "VersusWinner";
inline constexpr const char kRanking[] = "Ranking";
inline constexpr const char kRankingWinner[] = "RankingWinner";
inline constexpr const char kNewBestBadge[] = "NewBestBadge";
inline constexpr const char kPerfectBadge[] = "PerfectBadge";
inline constexpr const char kResultsGroupA[] = "ResultsGroupA";
inline constexpr const char kResultsGroupB[] = "ResultsGroupB";
inline constexpr const char kCongrats[] = "Congratulations";
inline constexpr const char kHighScoreLabel[] = "HighScores";
inline constexpr const char kSteerToggle[] = "SteerModeToggle";
inline constexpr const char kHookToggle[] = "HookModeToggle";
inline constexpr const char kMusicSlider[] = "MusicSlider";
inline constexpr const char kBoardButton[] = "ScoreboardButton";
inline constexpr const char kBoardCloseButton[] = "ScoreboardCloseButton";
inline constexpr const char kHighScoresButton[] = "HighScoresButton";
inline constexpr const char kResetStatisticsButton[] = "ResetStatisticsButton";
inline constexpr const char kGameCenterButton[] = "GameCenterButton";
// The ball-selection stage: its root, the carousel, the swipe hint, the slot holders
// kSlotPrefix + s (s = 0..7) and their display balls kSlotPrefix + s + kPageInfix + r (page r);
// on the ball-selection screen the random-skin toggle, the page markers, the title and page
// labels, the extra object and the one-time hint.
inline constexpr const char kSelectRoot[] = "BallSelectStage";
inline constexpr const char kCarousel[] = "BallCarousel";
inline constexpr const char kSwipeHint[] = "BallSwipeHint";
inline constexpr const char kSlotPrefix[] = "BallSlot";
inline constexpr const char kPageInfix[] = "Page";
inline constexpr const char kRandomToggle[] = "RandomBallToggle";
inline constexpr const char kMarkerForPage0[] = "BallPageMarker0";
inline constexpr const char kMarkerForPage1[] = "BallPageMarker1";
inline constexpr const char kSelectTitle[] = "BallSelectTitle";
inline constexpr const char kPageLabel[] = "BallPageLabel";
inline constexpr const char kSelectExtra[] = "BallSelectExtra";
inline constexpr const char kSelectHint[] = "BallSelectHint";
} // namespace names

// The skins: texture i is the resource kSkinResourcePrefix followed by i (0..15).
inline constexpr const char kSkinResourcePrefix[] = "BallSkins/Ball";
inline constexpr const char kSelectTitleText[] = "Choose your ball";
inline constexpr const char kPageTexts[2][16] = {"Classic balls", "Fancy balls"};
inline constexpr const char kChangeBallRefused[] = "You can change the ball when it is your turn.";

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
// The preferences of each player's ball: the key is the prefix followed by the player index.
namespace prefs
{
inline constexpr const char kBallSlotPrefix[] = "ballSlot";
inline constexpr const char kBallPagePrefix[] = "ballPage";
inline constexpr const char kRandomBallPrefix[] = "randomBall";
} // namespace prefs
// Texts of the results, the high-score table and the statistics.
inline constexpr const char kScoreSeparator[] = "  ";
inline constexpr const char kLineBreak[] = "\n";
inline constexpr const char kNoScoreText[] = "-";
inline constexpr const char kNoHighScoreName[] = "---";
inline constexpr const char kEmptyNameMessage[] = "Every player needs a name.";
inline constexpr const char kTestModeMessage[] = "Test mode: every game now ends after each player's first frame.";

constexpr int kPlayers = 4;
constexpr int kFrames = 10;
constexpr int kRolls = 21;
constexpr int kPins = 10;
constexpr int kHighScoreEntries = 5;
constexpr int kAchievements = 8;
constexpr int kLeaderboards = 2;
constexpr int kSkinPages = 2;
constexpr int kSkinSlots = 8;
constexpr int kSkins = kSkinPages * kSkinSlots;

// The screen keys the controller switches between, in screen order (kKeys).
namespace screens
{
inline constexpr const char kMain[] = "main";
inline constexpr const char kPlayerCount[] = "players";
inline constexpr const char kNameEntry[] = "names";
inline constexpr const char kFirstExtra[] = "extra1";
inline constexpr const char kBallSelection[] = "ball";
inline constexpr const char kHighScores[] = "highscores";
inline constexpr const char kInGame[] = "game";
inline constexpr const char kPause[] = "pause";
inline constexpr const char kGameOver[] = "gameover";
inline constexpr const char kMessage[] = "message";
inline constexpr const char kHowToPlay[] = "howto";
inline constexpr const char kSettings[] = "settings";
inline constexpr const char kSecondExtra[] = "extra2";
constexpr int kCount = 13;
inline constexpr const char* const kKeys[kCount] = {kMain,       kPlayerCount, kNameEntry,  kFirstExtra, kBallSelection,
                                                    kHighScores, kInGame,      kPause,      kGameOver,   kMessage,
                                                    kHowToPlay,  kSettings,    kSecondExtra};
// The pending screen when no screen waits; differs from every key.
inline constexpr const char kNone[] = "-";
// A screen's root object is named kPrefix followed by its key.
inline constexpr const char kPrefix[] = "Screen_";
} // namespace screens

namespace names
{
// The two settings panels the back key collapses on the settings screen.
inline constexpr const char kSettingsPanelA[] = "SettingsSoundPanel";
inline constexpr const char kSettingsPanelB[] = "SettingsControlsPanel";
} // namespace names
} // namespace Bowling
