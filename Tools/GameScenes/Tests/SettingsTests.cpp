// Settings, statistics and Game Center on the bowling scene: the preferences the game reads at
// start and writes when they change, across a restart; the music level by context; a store the
// preferences refuse; sign-in and reports against each mode of the game-service kit; and the
// test games that record and report nothing.

#include "Kits/Foundation/UserDefaults.h"
#include "Kits/GameKit/GameKit.h"
#include "Kits/UIKit/UIViewController.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Managed/Game/BallController.h"
#include "Managed/Game/PinTrigger.h"
#include "Managed/Game/ScriptClasses.h"
#include "Tools/GameScenes/Tests/BowlingScene.h"
#include "Managed/VirelEngine.UI/Controls/TextEntryField.h"
#include "Managed/VirelEngine.UI/ImagesAndText/Text.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Audio.h"
#include "Managed/VirelEngine/SocialPlatforms.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace
{
using Bowling::BallController;
using bowlingtest::BowlingSession;

// Copies the script string into a UTF-8 std::string, so that the comparisons below check the
// characters and not the identity of two string objects.
std::string SettingText(OzmirtString* text)
{
    return VirelEngine::ScriptText::Utf8(text);
}

// The lookup takes two steps, the object by its name and then the script of class T on it. The
// cast is right only because the class asked for is T's own. An absent object gives null, and many
// callers use the result at once, so the name must be one the scene has.
template <typename T> T* ScriptNamed(const char* name)
{
    GameObject* go = bowlingtest::Named(name);
    return go != nullptr ? reinterpret_cast<T*>(bowlingtest::ScriptOf(*go, T::s_Class)) : nullptr;
}

bool Contains(const std::string& text, const std::string& part)
{
    return text.find(part) != std::string::npos;
}

// Sessions restarted at will, each as a fresh run of the game on what the last one stored.
class SettingsTest : public bowlingtest::SessionTest
{
protected:
    // Each test opens its sessions itself.
    void SetUp() override {}
    // Default options carry no stored preferences, so a plain Run is a first launch, and each
    // further Run in a test starts from nothing again.
    void Run(const bowlingtest::SessionOptions& options = bowlingtest::SessionOptions()) { Open(options); }
    // A run with the game-service kit in the mode, past the sign-in's answer.
    void RunWithKit(int gameKitMode)
    {
        bowlingtest::SessionOptions options;
        options.gameKitMode = gameKitMode;
        Open(options);
        // The answer to the sign-in does not come within Open, so gameCenterReady is only worth
        // reading after these frames.
        m_Session->Frames(3);
    }
    // Quits and starts again on the stored preferences.
    void Restart(int gameKitMode = kGKModeUnavailable)
    {
        bowlingtest::SessionOptions options;
        // The preferences have to be read before Open, because Open puts a new session in
        // m_Session and the old one's store can no longer be asked.
        options.storedPreferences = m_Session->StoredPreferences();
        options.gameKitMode = gameKitMode;
        Open(options);
    }
    // Values go in by address (&off, &volume) while script objects such as strings go in as they
    // are. The method is found by its name, so a renamed script method shows up here at run time
    // and not when the tests are built. A result other than null fails the test with the method's
    // name.
    void Call(const char* method, std::initializer_list<void*> args = {})
    {
        EXPECT_EQ(nullptr, BowlingSession::Call(Managed(), method, args)) << method;
    }
    // Bowls a full game of strikes for the player alone in the game: ten frames and the two bonus
    // balls of the last one make twelve rolls, for 300 points.
    void PerfectGame()
    {
        // The check of gameOver keeps a game that ends early from being rolled on; the assertion
        // after the loop catches one that has not ended after twelve.
        for (int i = 0; i < 12 && !m_Controller->gameOver; ++i)
            RollAndClose(10);
        // A failed ASSERT leaves only this helper, so the calling test still runs on and may
        // report follow-up failures.
        ASSERT_TRUE(m_Controller->gameOver);
    }
    // Puts the name straight into the shared state, past the name fields and the preferences, so
    // by itself it does not last over a restart.
    void SetName(int player, const char* name)
    {
        BallController::Shared()->playerNames[player] = ozmirt_string_new(name);
    }
    // Reads the level from the native audio source behind the script object. That is the level in
    // effect, which in a game differs from the preference in Shared()->musicVolume.
    float MusicVolume()
    {
        return static_cast<const ::AudioSource*>(m_Controller->musicSource->m_NativeObject)->GetVolume();
    }
};

TEST_F(SettingsTest, TheFirstRunStartsFromTheDefaults)
{
    Run();
    const Bowling::BallControllerShared* shared = BallController::Shared();
    // The run counts itself, so a first launch reads 1 and not 0.
    EXPECT_EQ(1, shared->launchCount);
    EXPECT_TRUE(shared->soundOn);
    EXPECT_TRUE(shared->cheersOn);
    EXPECT_FLOAT_EQ(0.55f, shared->musicVolume);
    EXPECT_TRUE(m_Controller->steerMode);
    EXPECT_TRUE(ScriptNamed<VirelEngineUI::Toggle>(Bowling::names::kSteerToggle)->m_IsOn);
    EXPECT_FALSE(ScriptNamed<VirelEngineUI::Toggle>(Bowling::names::kHookToggle)->m_IsOn);
    EXPECT_FLOAT_EQ(0.55f, ScriptNamed<VirelEngineUI::Slider>(Bowling::names::kMusicSlider)->m_Value);
    // With no games there is no mean to work out, and the text is a dash in place of a number.
    EXPECT_EQ("-", SettingText(shared->averageText));
    for (int i = 0; i < Bowling::kPlayers; ++i)
    {
        EXPECT_EQ("Player " + std::to_string(i + 1), SettingText(shared->playerNames[i]));
        EXPECT_EQ(0, m_Controller->skinPage[i]);
        EXPECT_EQ(1, m_Controller->randomSkin[i]);
        // Apart from the first player's, the starting slots are not fixed, so only the range 0 to
        // 7 is checked.
        EXPECT_GE(m_Controller->skinSlot[i], 0);
        EXPECT_LE(m_Controller->skinSlot[i], 7);
    }
    EXPECT_EQ(0, m_Controller->skinSlot[0]);
    // One sum stands for six checks: the counters only count upwards from zero, so the sum is 0
    // just when each of them is.
    EXPECT_EQ(0, shared->gamesPlayed + shared->scoreSum + shared->bestScore + shared->strikeTotal + shared->spareTotal +
                     shared->throwTotal);
    // The table has five rows whatever it holds; a free row is three dashes, two spaces and one
    // dash.
    EXPECT_EQ("---  -\n---  -\n---  -\n---  -\n---  -",
              SettingText(ScriptNamed<VirelEngineUI::Text>(Bowling::names::kHighScoreLabel)->m_Text));
    EXPECT_EQ(1, BallController::Shared()->launchCount);
}

TEST_F(SettingsTest, SettingsTakeEffectAtOnceAndAreStoredOnlyWhenSaved)
{
    Run();
    // Call takes arguments by address, so the values need variables that live through the calls.
    bool off = false;
    float volume = 0.2f;
    Call("SetSoundOn", {&off});
    Call("SetCheersOn", {&off});
    Call("SetMusicVolume", {&volume});
    Call("SetControlMode", {&off});
    const Bowling::BallControllerShared* shared = BallController::Shared();
    EXPECT_FALSE(shared->soundOn);
    EXPECT_FALSE(shared->cheersOn);
    EXPECT_FALSE(m_Controller->steerMode);
    // The two toggles mirror one setting: with steering off the hook toggle must be on, though
    // only SetControlMode was called.
    EXPECT_FALSE(ScriptNamed<VirelEngineUI::Toggle>(Bowling::names::kSteerToggle)->m_IsOn);
    EXPECT_TRUE(ScriptNamed<VirelEngineUI::Toggle>(Bowling::names::kHookToggle)->m_IsOn);
    EXPECT_FLOAT_EQ(0.2f, MusicVolume());
    // Not saved: the next run has the defaults again (and counts its launch).
    Restart();
    // The launch count reaches the store without SaveSettings, which is why it has gone up to 2
    // while the settings are back at their defaults.
    EXPECT_EQ(2, BallController::Shared()->launchCount);
    EXPECT_TRUE(BallController::Shared()->soundOn);
    EXPECT_TRUE(m_Controller->steerMode);

    // The cheers are left alone in this round, so that the check after the restart can tell an
    // unchanged setting from the changed ones saved by the same call.
    Call("SetSoundOn", {&off});
    Call("SetMusicVolume", {&volume});
    Call("SetControlMode", {&off});
    Call("SaveSettings");
    Restart();
    // Shared() is asked again after a restart, since a pointer taken in the earlier run belongs to
    // that run's state.
    EXPECT_EQ(3, BallController::Shared()->launchCount);
    EXPECT_FALSE(BallController::Shared()->soundOn);
    EXPECT_TRUE(BallController::Shared()->cheersOn);
    EXPECT_FLOAT_EQ(0.2f, BallController::Shared()->musicVolume);
    EXPECT_FALSE(m_Controller->steerMode);
    EXPECT_TRUE(ScriptNamed<VirelEngineUI::Toggle>(Bowling::names::kHookToggle)->m_IsOn);
    EXPECT_FLOAT_EQ(0.2f, ScriptNamed<VirelEngineUI::Slider>(Bowling::names::kMusicSlider)->m_Value);
}

TEST_F(SettingsTest, MovingTheMusicSliderSetsTheMusicLevel)
{
    Run();
    auto* slider = ScriptNamed<VirelEngineUI::Slider>(Bowling::names::kMusicSlider);
    ASSERT_NE(nullptr, slider);
    ASSERT_NE(nullptr, slider->m_HandleRect) << "the data builder gives the slider its handle";
    ASSERT_NE(nullptr, slider->m_FillRect) << "and its fill";
    // The value is set on the slider and not through SetMusicVolume, so the test fails if the
    // slider's change event is no longer tied to the controller.
    BowlingSession::AsScript([&] { VirelEngineUI::Slider::SetValue(slider, 0.8f); });
    EXPECT_FLOAT_EQ(0.8f, BallController::Shared()->musicVolume);
    EXPECT_FLOAT_EQ(0.8f, MusicVolume());
}

TEST_F(SettingsTest, TheMusicLevelFollowsTheContext)
{
    Run();
    float volume = 0.8f;
    Call("SetMusicVolume", {&volume});
    EXPECT_FLOAT_EQ(0.8f, MusicVolume());
    StartGame(0, 1);
    // In a game the music plays at three quarters of the preference: 0.8 * 0.75 = 0.6.
    EXPECT_FLOAT_EQ(0.6f, MusicVolume());
    // Changed on the pause screen: the game's level.
    m_Controller->paused = true;
    // The factor for a game holds on the pause screen too, so 0.4 is heard as 0.3, and leaving for
    // the menu brings back the full 0.4 without another call to SetMusicVolume.
    volume = 0.4f;
    Call("SetMusicVolume", {&volume});
    EXPECT_FLOAT_EQ(0.3f, MusicVolume());
    Call("QuitToMenu");
    EXPECT_FLOAT_EQ(0.4f, MusicVolume());
}

TEST_F(SettingsTest, NamesStatisticsAndHighScoresSurviveARestart)
{
    Run();
    SetName(0, "Ann");
    StartGame(0, 1);
    // Three and seven pins close the frame as a spare, and the total counts it at the roll, not at
    // the end of the game.
    RollAndClose(3);
    RollAndClose(7); // a spare
    const Bowling::BallControllerShared* shared = BallController::Shared();
    EXPECT_EQ(1, shared->spareTotal);
    // The game is left unfinished. Its spare stays counted, but it adds no played game and no
    // score, hence one game and a sum of 300 further down.
    Call("QuitToMenu");
    m_Controller->firstGame = false;
    Call("StartGame");
    PerfectGame();
    EXPECT_EQ(12, shared->strikeTotal);
    // Names are stored when a game starts from the name screen (they are taken from the fields).
    VirelEngineUI::TextEntryField* field = ScriptNamed<VirelEngineUI::TextEntryField>("NameField1");
    ASSERT_NE(nullptr, field);
    // Text fields are script objects, so they are filled inside AsScript. The blanks around the
    // second name are there for SaveNames to trim.
    BowlingSession::AsScript(
        [&]()
        {
            VirelEngineUI::TextEntryField::SetText(ScriptNamed<VirelEngineUI::TextEntryField>("NameField0"),
                                                   VirelEngine::ScriptText::New("Ann"));
            VirelEngineUI::TextEntryField::SetText(field, VirelEngine::ScriptText::New("  Ben  "));
        });
    Call("SaveNames");
    EXPECT_EQ("Ben", SettingText(shared->playerNames[1]));

    Restart();
    // The pointer is fetched anew for the new run; every value read through it from here on came
    // out of the stored preferences.
    shared = BallController::Shared();
    EXPECT_EQ("Ann", SettingText(shared->playerNames[0]));
    EXPECT_EQ("Ben", SettingText(shared->playerNames[1]));
    EXPECT_EQ(1, shared->spareTotal);
    EXPECT_EQ(12, shared->strikeTotal);
    // Two games were started but only the perfect one reached its end, so the mean is 300 / 1.
    EXPECT_EQ(1, shared->gamesPlayed);
    EXPECT_EQ(300, shared->scoreSum);
    EXPECT_EQ(300, shared->bestScore);
    EXPECT_EQ("300", SettingText(shared->averageText));
    EXPECT_EQ(300, m_Controller->highScores[0]);
    EXPECT_EQ("Ann", SettingText(m_Controller->highNames[0]));
    EXPECT_EQ("Ann  300\n---  -\n---  -\n---  -\n---  -",
              SettingText(ScriptNamed<VirelEngineUI::Text>(Bowling::names::kHighScoreLabel)->m_Text));

    // The reset is on the settings screen.
    Call("GoToScreen", {VirelEngine::ScriptText::New(Bowling::screens::kSettings)});
    // The move to another screen takes some frames. The reset button is pressed only once the
    // settings screen has settled.
    ASSERT_TRUE(m_Session->SettleScreens());
    bowlingtest::Press(Bowling::names::kResetStatisticsButton);
    // The text changes with the press itself; the restart below then shows that the zeros were
    // stored too.
    EXPECT_EQ("-", SettingText(shared->averageText));
    Restart();
    shared = BallController::Shared();
    EXPECT_EQ(0, shared->gamesPlayed + shared->scoreSum + shared->bestScore + shared->strikeTotal + shared->spareTotal +
                     shared->throwTotal);
    EXPECT_EQ("-", SettingText(shared->averageText));
    // The high-score table is not a statistic.
    EXPECT_EQ(300, m_Controller->highScores[0]);
}

// Games ended with their final totals in place, as scoring leaves them.
TEST_F(SettingsTest, StatisticsGrowFromTheFirstPlayersTotalInEveryModeWithTheIntegerMean)
{
    // The figures for games, sum and best are running totals after the case, so the cases depend
    // on their order and a new one in the middle changes all that follow.
    struct Case
    {
        int mode, players;
        std::vector<int> totals;
        int games, sum, best;
        const char* average;
    };
    // The sum takes the first total of each case: 150, then 160, 251 and 251. The means are cut
    // and not rounded: 251 / 3 = 83.67 gives 83 and 251 / 4 = 62.75 gives 62. The 300 of the
    // fourth player in the second case must leave the best at 150.
    const Case cases[] = {
        {0, 1, {150}, 1, 150, 150, "150"},
        {0, 4, {10, 200, 250, 300}, 2, 160, 150, "80"},
        {1, 2, {91, 120}, 3, 251, 150, "83"},
        {0, 1, {0}, 4, 251, 150, "62"},
    };
    Run();
    const Bowling::BallControllerShared* shared = BallController::Shared();
    for (const Case& c : cases)
    {
        // The number of games differs from case to case, so it names the failing one.
        SCOPED_TRACE(c.games);
        StartGame(c.mode, c.players);
        // Index 9 is the tenth frame, whose running total is the final score of that player. The
        // other frames stay as StartGame left them.
        for (size_t p = 0; p < c.totals.size(); ++p)
            m_Controller->frameTotals[p][9] = c.totals[p];
        m_Controller->gameOver = true;
        Call("EndOfGame");
        EXPECT_EQ(c.games, shared->gamesPlayed);
        EXPECT_EQ(c.sum, shared->scoreSum);
        EXPECT_EQ(c.best, shared->bestScore);
        EXPECT_EQ(c.average, SettingText(shared->averageText));
        // Strikes and spares count only in one-player games; high scores only from them.
        EXPECT_EQ(c.mode == 0 && c.players == 1 && c.totals[0] > 0 ? c.totals[0] : 150, m_Controller->highScores[0]);
        Call("QuitToMenu");
    }
    Restart();
    // The count and the mean must come back from the store as they stood after the last case, with
    // the game of zero points included.
    EXPECT_EQ(4, BallController::Shared()->gamesPlayed);
    EXPECT_EQ("62", SettingText(BallController::Shared()->averageText));
}

TEST_F(SettingsTest, AStoreThePreferencesRefuseIsReportedAndTheGameGoesOn)
{
    Run();
    StaticHeapHolderBase& store = GetStandardUserDefaultsHolder();
    // The capture starts before the store is taken away, so that it holds the messages of every
    // refused write.
    ConsoleCapture console;
    // With the standard defaults gone, each write of a preference fails until Create. The game
    // must take this as a message and not as an error that stops the call, which Call would
    // report.
    store.Destroy();
    StartGame(0, 1);
    RollAndClose(10);
    Call("SaveSettings");
    SetName(0, "Ann");
    Call("SaveNames");
    // The store has to be back before the next roll can be kept and before Restart reads the
    // preferences from it.
    store.Create();
    // The game counted on in memory and said what it could not keep.
    EXPECT_EQ(1, BallController::Shared()->strikeTotal);
    EXPECT_TRUE(Contains(console.Text(), "The preference 'strikes' could not be stored.")) << console.Text();
    EXPECT_TRUE(Contains(console.Text(), "The preference 'soundEffects' could not be stored."));
    EXPECT_TRUE(Contains(console.Text(), "The preference 'playerName0' could not be stored."));
    // The strike total is written whole and not as a step of one, so this second write stores 2
    // and makes up for the refused one. No later write does the same for the name, and the next
    // run has the default.
    RollAndClose(10);
    EXPECT_EQ(2, BallController::Shared()->strikeTotal);
    Restart();
    EXPECT_EQ(2, BallController::Shared()->strikeTotal);
    EXPECT_EQ("Player 1", SettingText(BallController::Shared()->playerNames[0]));
}

// ---- Game Center --------------------------------------------------------------------------

std::vector<std::string> Reports(const std::string& store)
{
    // Lines of other kinds in the kit's store are passed over, so an empty result means that
    // nothing was reported, not that the store is empty.
    std::vector<std::string> lines;
    size_t start = 0;
    while (start < store.size())
    {
        size_t end = store.find('\n', start);
        // A last line without a line break runs to the end of the text. The start then moves one
        // past the size, which ends the loop.
        if (end == std::string::npos)
            end = store.size();
        const std::string line = store.substr(start, end - start);
        // "score <board> <player> <value> <date>", "progress <id> <percent> <date>": the date dropped.
        if (line.rfind("score\t", 0) == 0 || line.rfind("progress\t", 0) == 0)
            lines.push_back(line.substr(0, line.rfind('\t')));
        start = end + 1;
    }
    return lines;
}

// The whole line must match, so a report of 1 is not taken for one of 12. The order of the reports
// and repeated ones play no part.
bool HasReport(const std::vector<std::string>& reports, const std::string& report)
{
    for (const std::string& line : reports)
        if (line == report)
            return true;
    return false;
}

TEST_F(SettingsTest, EachKitModeSignsInOnceAndOnlyASignedInPlayerReports)
{
    struct Case
    {
        int mode;
        bool ready;
    };
    // Each case opens a session of its own, so a signed-in case leaves no reports behind for the
    // failing one after it.
    for (const Case& c :
         {Case{kGKModeUnavailable, false}, Case{kGKModeSignedIn, true}, Case{kGKModeSignInFails, false}})
    {
        SCOPED_TRACE(c.mode);
        RunWithKit(c.mode);
        EXPECT_EQ(c.ready, m_Controller->gameCenterReady);
        StartGame(0, 1);
        PerfectGame();
        m_Session->Frames(3);
        const std::vector<std::string> reports = Reports(m_Session->GameKitStore());
        if (!c.ready)
        {
            EXPECT_TRUE(reports.empty()) << m_Session->GameKitStore();
            continue;
        }
        // Twelve strikes give the board a value of 12 and the strikes achievement a progress of
        // 12, while the achievements for a single feat go straight to 100.
        for (const char* line :
             {"score\tlanegames.bowling.bestgame\tP1\t300", "score\tlanegames.bowling.strikes\tP1\t12",
              "progress\tlanegames.bowling.firststrike\t100", "progress\tlanegames.bowling.double\t100",
              "progress\tlanegames.bowling.turkey\t100", "progress\tlanegames.bowling.perfectgame\t100",
              "progress\tlanegames.bowling.strikes\t12"})
            EXPECT_TRUE(HasReport(reports, line)) << line << "\n" << m_Session->GameKitStore();
        // A perfect game has no spare, so this achievement must be missing.
        EXPECT_FALSE(HasReport(reports, "progress\tlanegames.bowling.firstspare\t100"));
        // Signed in, a second sign-in asks nothing more of the service.
        Call("SignInGameCenter");
        // A callback still held here would mean that the second call had started another request
        // and was waiting for its answer.
        EXPECT_EQ(nullptr, VirelEngine::social::GameCenterPlatform::Statics()->s_AuthenticateCallback);
    }
}

TEST_F(SettingsTest, AchievementsComeOnlyFromOneOfPlayerGamesButLeaderboardsFromEveryGame)
{
    RunWithKit(kGKModeSignedIn);
    ASSERT_TRUE(m_Controller->gameCenterReady);
    for (int mode : {0, 1})
    {
        SCOPED_TRACE(mode);
        StartGame(mode, 2);
        // A strike by the first player and a spare of 3 and 7 by the second, the rolls that would
        // earn achievements in a game for one. The list must stay empty for the boards as well,
        // since neither game reaches its end.
        RollAndClose(10);
        RollAndClose(3);
        RollAndClose(7);
        m_Session->Frames(3);
        EXPECT_TRUE(Reports(m_Session->GameKitStore()).empty()) << m_Session->GameKitStore();
        Call("QuitToMenu");
    }
    // Every game's end reports both boards, whatever the mode.
    StartGame(1, 2);
    // The two totals differ so that the report shows whose score was sent: 150 is the first
    // player's.
    m_Controller->frameTotals[0][9] = 150;
    m_Controller->frameTotals[1][9] = 170;
    m_Controller->gameOver = true;
    Call("EndOfGame");
    m_Session->Frames(3);
    const std::vector<std::string> reports = Reports(m_Session->GameKitStore());
    EXPECT_TRUE(HasReport(reports, "score\tlanegames.bowling.bestgame\tP1\t150")) << m_Session->GameKitStore();
    // No ball was rolled in this game, and a count of zero is still reported.
    EXPECT_TRUE(HasReport(reports, "score\tlanegames.bowling.strikes\tP1\t0"));
    // Exactly the two board scores, which rules out a report of the 170 and any achievement.
    EXPECT_EQ(2u, reports.size());
}

TEST_F(SettingsTest, NothingReportedWhileSignedOutIsSentLater)
{
    RunWithKit(kGKModeSignInFails);
    ASSERT_FALSE(m_Controller->gameCenterReady);
    StartGame(0, 1);
    RollAndClose(3);
    RollAndClose(7); // the first spare, while signed out
    // Signed in later in the run.
    GKSetMode(kGKModeSignedIn);
    Call("SignInGameCenter");
    // The first frames let the sign-in be answered; those after the check give a held-back report
    // the time to arrive, so that the empty list means something.
    m_Session->Frames(3);
    ASSERT_TRUE(m_Controller->gameCenterReady);
    m_Session->Frames(3);
    EXPECT_TRUE(Reports(m_Session->GameKitStore()).empty()) << m_Session->GameKitStore();
    // A new feat after the sign-in is reported as usual, which shows that the reports work and
    // that only the earlier spare was dropped.
    RollAndClose(10);
    m_Session->Frames(3);
    const std::vector<std::string> reports = Reports(m_Session->GameKitStore());
    EXPECT_TRUE(HasReport(reports, "progress\tlanegames.bowling.firststrike\t100")) << m_Session->GameKitStore();
    EXPECT_FALSE(HasReport(reports, "progress\tlanegames.bowling.firstspare\t100"));
}

// The shell slot takes a plain function, which cannot carry the test's local controller, so it
// goes through this variable. It is set only while that test runs.
UIViewController* s_Root = nullptr;
UIViewController* RootController()
{
    return s_Root;
}

TEST_F(SettingsTest, TheGameCenterButtonShowsTheServicesViewOnlyToASignedInPlayer)
{
    UIViewController root;
    s_Root = &root;
    const ShellSlots shell = GetShellSlots();
    // Starting from a copy of the installed slots changes the root controller alone and leaves the
    // other slots as they were.
    ShellSlots slots = shell;
    slots.getRootViewController = &RootController;
    InstallShellSlots(&slots);
    for (int mode : {kGKModeSignInFails, kGKModeSignedIn})
    {
        SCOPED_TRACE(mode);
        RunWithKit(mode);
        // A view that finishes on request stays up until it is told to close, so the count below
        // cannot miss one that came and went.
        GKSetScreenFinishing(kGKScreenFinishOnRequest);
        bowlingtest::Press(Bowling::names::kGameCenterButton);
        m_Session->Frames(3);
        EXPECT_EQ(mode == kGKModeSignedIn ? 1u : 0u, GKGetShownScreenCount());
        // Closes whatever the case has shown before the next session opens; with no view shown the
        // loop does not run. The frame after each closing lets the game take note of it.
        while (GKFinishShownScreen())
            m_Session->Frames(1);
    }
    // The saved slots go back in before the local controller ends, so that no later test can reach
    // it.
    InstallShellSlots(&shell);
    s_Root = nullptr;
}

TEST_F(SettingsTest, TestGamesRecordAndReportNothing)
{
    // A one-frame game keeps its results and its high score from the last scored total; a game
    // under the all-strikes test name keeps no high score either.
    struct Case
    {
        const char* what;
        bool oneFrame;
        const char* name;
        int highScore;
    };
    // RunWithKit starts without stored preferences, so the high score of 7 from the first case
    // cannot turn up in the second, which expects 0.
    for (const Case& c : {Case{"one-frame game", true, "Ann", 7}, Case{"all-strikes name", false, "*strikes*", 0}})
    {
        SCOPED_TRACE(c.what);
        RunWithKit(kGKModeSignedIn);
        ASSERT_TRUE(m_Controller->gameCenterReady);
        // Ten taps switch on the game of one frame, and they have to come before StartGame.
        if (c.oneFrame)
            for (int i = 0; i < 10; ++i)
                Call("CountSecretTap");
        SetName(0, c.name);
        StartGame(0, 1);
        if (c.oneFrame)
        {
            // 3 + 4 = 7 leaves the frame open, and with only one frame the game is over after
            // these two balls.
            RollAndClose(3);
            RollAndClose(4);
        }
        else
        {
            PerfectGame();
        }
        ASSERT_TRUE(m_Controller->gameOver);
        // The score on the screen is the real one in both cases; only the keeping of it differs.
        EXPECT_EQ(c.oneFrame ? "7" : "300",
                  SettingText(ScriptNamed<VirelEngineUI::Text>(Bowling::names::kSoloScore)->m_Text));
        EXPECT_EQ(c.highScore, m_Controller->highScores[0]);
        m_Session->Frames(3);
        EXPECT_TRUE(Reports(m_Session->GameKitStore()).empty()) << m_Session->GameKitStore();
        Restart();
        const Bowling::BallControllerShared* shared = BallController::Shared();
        EXPECT_EQ(0, shared->gamesPlayed + shared->scoreSum + shared->bestScore + shared->strikeTotal +
                         shared->spareTotal + shared->throwTotal);
        // Read from the store by the new run: the 7 was stored although the statistics beside it
        // stayed at zero.
        EXPECT_EQ(c.highScore, m_Controller->highScores[0]);
    }
}
} // namespace
