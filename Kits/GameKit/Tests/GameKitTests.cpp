/*
 * Plays a game's part against the GameKit kit: a text of definitions supplies the service's mode,
 * players, boards and achievements, requests go through the kit's classes, and the recorded
 * answers are compared with literal lists. The kit's state is shared by the whole process, so the
 * fixture resets it around each test. Definitions are loaded first, then the framework bundle,
 * then the handler is set. Under the default delivery an answer arrives only when the main queue
 * is drained, so a check placed before the drain shows the pending state. Scores and progress pass
 * through a store file that tests reopen to read back.
 */
#include "Kits/GameKit/GameKit.h"

#include "Kits/Foundation/MainQueue.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Threads/Thread.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

namespace
{
// One record per line, with fields split by tabs; the first line is a comment and must not count
// as an error. The final 1 makes P2 a friend of the local player and the 0 leaves P3 a stranger,
// which the friends-only checks depend on.
const char kDefinitions[] = "# the bowling game's service\n"
                            "mode\tsigned-in\n"
                            "local\tP1\tAnna\t0\n"
                            "player\tP2\tBen\t1\n"
                            "player\tP3\tCleo\t0\n"
                            "leaderboard\tbowling.score\tBest game\n"
                            "achievement\tstrike\t10\t0\tStrike\tYou bowled a strike\tBowl a strike\n";

class GameKitTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // Runs what earlier work left queued before the kit is reset, so no late answer reaches
        // this test's state.
        DrainMainQueue();
        GKResetKit();
        // A fatal failure in SetUp keeps the test body from running, so no test works without its
        // folder.
        ASSERT_TRUE(m_Folder.Create("gamekit"));
        // Only a path is formed here; a test that wants persistence opens it itself.
        m_Store = m_Folder.PathOf("Documents/GameKit.store");
    }
    void TearDown() override
    {
        // The reset comes first here, and the drain then empties whatever is still queued, so
        // nothing is left over for the next test.
        GKResetKit();
        DrainMainQueue();
    }

    // Expects every line to be accepted, since the result is the number of bad lines. The folder
    // is passed as the base for photo names, which is how "ben.png" is found in the photo test.
    void Define(const char* text = kDefinitions)
    {
        EXPECT_EQ(GKLoadDefinitions(text, strlen(text), "GameKit.definitions", m_Folder.Path().c_str()), 0);
    }
    // Needs definitions in the signed-in mode. The ASSERT macros return from this helper only, not
    // from the calling test.
    void SignIn()
    {
        ASSERT_TRUE(GKLoadFrameworkBundle(kGKFrameworkPath));
        bool done = false;
        // The handler holds a reference to a local, so the drain that runs it has to happen before
        // this method returns.
        GKLocalPlayer::LocalPlayer()->SetAuthenticateHandler(
            [&](UIViewController*, const GKError* error)
            {
                EXPECT_EQ(error, nullptr);
                done = true;
            });
        DrainMainQueue();
        ASSERT_TRUE(done);
    }
    static std::string ReadAll(const std::string& path)
    {
        // A file that cannot be opened reads as an empty string.
        std::ifstream in(path);
        std::stringstream text;
        text << in.rdbuf();
        return text.str();
    }
    // Loads one leaderboard range and answers "rank:player:value" per entry.
    std::vector<std::string> Load(GKLeaderboard* board, uint32_t* maxRange = nullptr, std::string* local = nullptr)
    {
        std::vector<std::string> out;
        // The request only queues the work; the handler fills the list during the drain below,
        // while the captured local is still alive.
        board->LoadScores(
            [&](const GKScoreList* scores, const GKError* error)
            {
                ASSERT_EQ(error, nullptr);
                for (const GKRef<GKScore>& score : *scores)
                    out.push_back(std::to_string(score->GetRank()) + ":" + score->GetPlayerID() + ":" +
                                  std::to_string(score->GetValue()));
            });
        // Loading is true from the request until the answer has been delivered, so it is checked
        // on both sides of the drain.
        EXPECT_TRUE(board->IsLoading());
        DrainMainQueue();
        EXPECT_FALSE(board->IsLoading());
        // The range and the local score are read after the drain, as results of this load and not
        // of an earlier one.
        if (maxRange != nullptr)
            *maxRange = board->GetMaxRange();
        // The local player's entry is written as "rank:value" without the player, for example
        // "1:300", or "none" when the board has no such entry.
        if (local != nullptr)
            *local = board->GetLocalPlayerScore() != nullptr
                         ? std::to_string(board->GetLocalPlayerScore()->GetRank()) + ":" +
                               std::to_string(board->GetLocalPlayerScore()->GetValue())
                         : "none";
        return out;
    }

    ScopedTempDirectory m_Folder;
    std::string m_Store;
};

TEST_F(GameKitTest, ClassesAreFoundByNameOnlyWhenTheServiceIsAvailable)
{
    // A single mode line is a valid set of definitions.
    Define("mode\tunavailable\n");
    EXPECT_FALSE(GKLoadFrameworkBundle(kGKFrameworkPath));
    EXPECT_EQ(GKClassFromString("GKLocalPlayer"), nullptr);

    // The mode can be changed without loading the definitions again; the same bundle path that
    // failed above then succeeds.
    GKSetMode(kGKModeSignedIn);
    // Availability alone is not enough: a different path is refused, and the classes stay hidden
    // until the right bundle is loaded.
    EXPECT_FALSE(GKLoadFrameworkBundle("/elsewhere/GameKit.framework"));
    EXPECT_EQ(GKClassFromString("GKLocalPlayer"), nullptr);
    EXPECT_TRUE(GKLoadFrameworkBundle(kGKFrameworkPath));
    EXPECT_NE(GKClassFromString("GKLocalPlayer"), nullptr);
    EXPECT_NE(GKClassFromString("GKGameCenterViewController"), nullptr);
    EXPECT_EQ(GKClassFromString("GKNothing"), nullptr);

    // The call replaces the set of capabilities, so naming one leaves the others unanswered.
    GKSetCapabilities(kGKCanLoadFriendPlayers);
    EXPECT_TRUE(GKRespondsTo(kGKCanLoadFriendPlayers));
    EXPECT_FALSE(GKRespondsTo(kGKCanSetAuthenticateHandler));
}

TEST_F(GameKitTest, SignInAnswersInAMainQueueDrainInEachMode)
{
    Define();
    struct Case
    {
        GKMode mode;
        bool authenticated;
        const char* error;
    };
    // The expected error is the same text that GKSetMode is given below, which shows that the
    // message is passed through unchanged.
    const Case cases[] = {{kGKModeSignedIn, true, nullptr}, {kGKModeSignInFails, false, "No network"}};
    for (const Case& c : cases)
    {
        // Each case starts from a reset kit, so the success of the first cannot make the failing
        // second look authenticated.
        GKResetKit();
        Define();
        GKSetMode(c.mode, "No network");
        ASSERT_TRUE(GKLoadFrameworkBundle(kGKFrameworkPath));
        int calls = 0;
        std::string error = "none";
        GKLocalPlayer::LocalPlayer()->SetAuthenticateHandler(
            [&](UIViewController* controller, const GKError* e)
            {
                EXPECT_EQ(controller, nullptr);
                ++calls;
                // Copied into a string at once, so the check after the drain does not depend on
                // how long the error object lives.
                error = e != nullptr ? e->GetLocalizedDescription().c_str() : "none";
            });
        EXPECT_EQ(calls, 0) << "never inside the request";
        DrainMainQueue();
        EXPECT_EQ(calls, 1);
        EXPECT_EQ(error, c.error != nullptr ? c.error : "none");
        EXPECT_EQ(GKLocalPlayer::LocalPlayer()->IsAuthenticated(), c.authenticated);
    }
    // The last case ended in a failed sign-in, yet the alias and ID are still those of the
    // definitions' local line.
    EXPECT_STREQ(GKLocalPlayer::LocalPlayer()->GetAlias(), "Anna");
    EXPECT_STREQ(GKLocalPlayer::LocalPlayer()->GetPlayerID(), "P1");
}

// This form hands its caller no view controller, so even the sign-in screen mode must end signed
// in, with one answer and no screen shown.
TEST_F(GameKitTest, TheOlderSignInFormAnswersOnceInEveryMode)
{
    const GKMode modes[] = {kGKModeSignedIn, kGKModeSignInFails, kGKModeSignInScreen};
    for (GKMode mode : modes)
    {
        GKResetKit();
        Define();
        GKSetMode(mode, "No network");
        ASSERT_TRUE(GKLoadFrameworkBundle(kGKFrameworkPath));
        std::vector<std::string> answers;
        GKLocalPlayer::LocalPlayer()->AuthenticateWithCompletionHandler(
            [&](const GKError* error)
            { answers.push_back(error != nullptr ? error->GetLocalizedDescription().c_str() : "signed in"); });
        DrainMainQueue();
        // Comparing the whole list checks the number of answers as well as their text.
        EXPECT_EQ(answers, std::vector<std::string>{mode == kGKModeSignInFails ? "No network" : "signed in"}) << mode;
        EXPECT_EQ(GKLocalPlayer::LocalPlayer()->IsAuthenticated(), mode != kGKModeSignInFails) << mode;
        EXPECT_EQ(GKGetShownScreenCount(), 0u);
    }
}

TEST_F(GameKitTest, TheSignInScreenComesFirstAndTheResultOnceItIsFinished)
{
    Define();
    GKSetMode(kGKModeSignInScreen);
    // Keeps the screen up until GKFinishShownScreen is called, so the state between the two
    // handler calls can be examined.
    GKSetScreenFinishing(kGKScreenFinishOnRequest);
    ASSERT_TRUE(GKLoadFrameworkBundle(kGKFrameworkPath));
    UIViewController root;
    std::vector<std::string> calls;
    GKLocalPlayer::LocalPlayer()->SetAuthenticateHandler(
        [&](UIViewController* controller, const GKError* error)
        {
            // A controller means the screen is being offered; without one, the error decides
            // between success and failure.
            calls.push_back(controller != nullptr ? "screen" : error == nullptr ? "signed-in" : "failed");
            if (controller != nullptr)
                root.PresentViewController(controller, true);
        });
    DrainMainQueue();
    EXPECT_EQ(calls, std::vector<std::string>{"screen"});
    EXPECT_NE(root.GetPresentedViewController(), nullptr);
    EXPECT_FALSE(GKLocalPlayer::LocalPlayer()->IsAuthenticated());
    EXPECT_EQ(GKGetShownScreenCount(), 1u);

    // Finishing dismisses the screen and authenticates the player immediately, but the handler's
    // second call waits for the next drain.
    EXPECT_TRUE(GKFinishShownScreen());
    EXPECT_EQ(root.GetPresentedViewController(), nullptr);
    EXPECT_TRUE(GKLocalPlayer::LocalPlayer()->IsAuthenticated());
    DrainMainQueue();
    EXPECT_EQ(calls, (std::vector<std::string>{"screen", "signed-in"}));
    // With no screen left there is nothing to finish, and the call says so.
    EXPECT_FALSE(GKFinishShownScreen());
}

TEST_F(GameKitTest, ScoresSurviveAReopenRankBestFirstAndKeepTheirWholeValue)
{
    Define();
    // A header with the format version, then board, player, value and time in seconds. P2's time
    // of 1000 lies in 1970; P3's is 3 * 86400 = 259200 seconds ago, inside the week but outside
    // today.
    const std::string store = "GameKitStore 1\n"
                              "score\tbowling.score\tP2\t250\t1000\n"
                              "score\tbowling.score\tP3\t300\t" +
                              std::to_string(GKNow() - 3 * 86400) + "\n";
    m_Folder.WriteFile("seed.store", store.data(), store.size());
    GKOpenStore(m_Folder.PathOf("seed.store").c_str());
    SignIn();

    GKRef<GKScore> score = GKRef<GKScore>::Adopt(GKScore::Create());
    score->InitWithLeaderboardIdentifier("bowling.score");
    // This is 30064771077. Cut to 32 bits it would be 5 and rank below 250, so a lost upper half
    // would change the order as well as the value.
    const int64_t big = (int64_t(7) << 32) + 5;
    score->SetValue(big);
    bool reported = false;
    GKScore::ReportScores({score}, [&](const GKError* error) { reported = error == nullptr; });
    DrainMainQueue();
    EXPECT_TRUE(reported);

    // Read again from the file: the 64-bit value and the other players' entries.
    GKOpenStore(m_Folder.PathOf("seed.store").c_str());
    GKRef<GKLeaderboard> board = GKRef<GKLeaderboard>::Adopt(GKLeaderboard::Create());
    board->SetIdentifier("bowling.score");
    uint32_t maxRange = 0;
    std::string local;
    EXPECT_EQ(Load(board.Get(), &maxRange, &local),
              (std::vector<std::string>{"1:P1:" + std::to_string(big), "2:P3:300", "3:P2:250"}));
    // The maximum range counts all three matching entries.
    EXPECT_EQ(maxRange, 3u);
    EXPECT_EQ(local, "1:" + std::to_string(big));
    EXPECT_STREQ(board->GetTitle(), "Best game");

    // Ranges, friends only (P2 is a friend), and the week (P2's entry is from 1970).
    board->SetRange(2, 1);
    EXPECT_EQ(Load(board.Get(), &maxRange), (std::vector<std::string>{"2:P3:300"}));
    EXPECT_EQ(maxRange, 3u);
    // A length beyond the end is allowed and yields the entries there are.
    board->SetRange(1, 10);
    board->SetPlayerScope(kGKLeaderboardPlayerScopeFriendsOnly);
    // Ranks are counted again within the scope: P2, third on the whole board, is second here. The
    // local player is included among the friends.
    EXPECT_EQ(Load(board.Get()), (std::vector<std::string>{"1:P1:" + std::to_string(big), "2:P2:250"}));
    board->SetPlayerScope(kGKLeaderboardPlayerScopeGlobal);
    board->SetTimeScope(kGKLeaderboardTimeScopeWeek);
    // P3's three-day-old entry stays in and moves up to second, as P2's has dropped out.
    EXPECT_EQ(Load(board.Get()), (std::vector<std::string>{"1:P1:" + std::to_string(big), "2:P3:300"}));
    board->SetTimeScope(kGKLeaderboardTimeScopeToday);
    EXPECT_EQ(Load(board.Get()), (std::vector<std::string>{"1:P1:" + std::to_string(big)}));

    // A board made for given players ranks just those, so P2 comes first, and the local score is
    // absent although P1 has one on the full board.
    GKRef<GKLeaderboard> filtered = GKRef<GKLeaderboard>::Adopt(GKLeaderboard::CreateWithPlayerIDs({"P2"}));
    filtered->SetIdentifier("bowling.score");
    std::string none;
    EXPECT_EQ(Load(filtered.Get(), nullptr, &none), (std::vector<std::string>{"1:P2:250"}));
    EXPECT_EQ(none, "none");

    // A lower report keeps the best.
    score->SetValue(1);
    GKScore::ReportScores({score}, [](const GKError*) {});
    DrainMainQueue();
    // Looks in the file itself, since the best value must survive there and not just in memory.
    EXPECT_NE(ReadAll(m_Folder.PathOf("seed.store")).find(std::to_string(big)), std::string::npos);
}

TEST_F(GameKitTest, RequestsBeforeSignInAndForUnknownIdsGetErrors)
{
    Define();
    ASSERT_TRUE(GKLoadFrameworkBundle(kGKFrameworkPath));
    std::vector<std::string> errors;
    // One recorder serves all three requests, so the final list also checks the order of the
    // answers.
    const auto record = [&](const GKError* error)
    { errors.push_back(error != nullptr ? error->GetLocalizedDescription().c_str() : "none"); };
    // The bundle is loaded but nobody has signed in, which is the first error expected.
    GKAchievement::ResetAchievements(record);
    DrainMainQueue();
    SignIn();
    GKRef<GKScore> score = GKRef<GKScore>::Adopt(GKScore::Create());
    score->InitWithCategory("no.such.board");
    GKScore::ReportScores({score}, record);
    // "spare" is missing from the definitions, just as "no.such.board" is, so both reports fail
    // despite the sign-in.
    GKRef<GKAchievement> achievement = GKRef<GKAchievement>::Adopt(GKAchievement::CreateWithIdentifier("spare"));
    GKAchievement::ReportAchievements({achievement}, record);
    DrainMainQueue();
    EXPECT_EQ(errors, (std::vector<std::string>{"The local player is not signed in.", "The leaderboard does not exist.",
                                                "The achievement does not exist."}));
}

TEST_F(GameKitTest, ProgressIsKeptAtItsBestAndResetClearsIt)
{
    Define();
    GKOpenStore(m_Store.c_str());
    SignIn();
    GKRef<GKAchievement> strike = GKRef<GKAchievement>::Adopt(GKAchievement::CreateWithIdentifier("strike"));
    // The lower figure is reported second, so a kit that kept the latest value would load 40 and
    // fail the check below.
    for (double percent : {60.0, 40.0})
    {
        strike->SetPercentComplete(percent);
        GKAchievement::ReportAchievements({strike}, [](const GKError* error) { EXPECT_EQ(error, nullptr); });
    }
    DrainMainQueue();
    // Reopening makes the load below answer from what was written to the file.
    GKOpenStore(m_Store.c_str());
    std::vector<double> loaded;
    GKAchievement::LoadAchievements(
        [&](const GKAchievementList* list, const GKError*)
        {
            for (const GKRef<GKAchievement>& a : *list)
                loaded.push_back(a->GetPercentComplete());
        });
    DrainMainQueue();
    EXPECT_EQ(loaded, std::vector<double>{60.0});

    GKAchievement::ResetAchievements([](const GKError* error) { EXPECT_EQ(error, nullptr); });
    DrainMainQueue();
    GKOpenStore(m_Store.c_str());
    loaded.clear();
    // Records the size of the list instead of its items: {0.0} means an empty list was delivered,
    // whereas an empty vector would mean that the handler never ran.
    GKAchievement::LoadAchievements([&](const GKAchievementList* list, const GKError*)
                                    { loaded.push_back(static_cast<double>(list->size())); });
    DrainMainQueue();
    EXPECT_EQ(loaded, std::vector<double>{0.0});
}

TEST_F(GameKitTest, ADamagedStoreIsLoggedMovedAsideAndStartedEmpty)
{
    // In order: no header at all, an unknown version, a number with trailing text, progress that
    // is not a number, and a score too large for 64 bits. One bad record condemns the whole file.
    const char* const damaged[] = {"", "GameKitStore 2\n", "GameKitStore 1\nscore\tb\tP1\t12x\t0\n",
                                   "GameKitStore 1\nprogress\tstrike\tnan\t0\n",
                                   "GameKitStore 1\nscore\tb\tP1\t99999999999999999999\t0\n"};
    for (const char* text : damaged)
    {
        const std::string path = m_Folder.WriteFile("GameKit.store", text, strlen(text));
        // Capturing has to begin before the store is opened, because the message is written during
        // that call.
        ConsoleCapture capture;
        GKOpenStore(path.c_str());
        EXPECT_NE(capture.Text().find("moved to"), std::string::npos) << text;
        // The damaged text is kept byte for byte under the new name, so nothing is lost by
        // starting empty.
        EXPECT_EQ(ReadAll(path + ".damaged"), text);
        // The original name must be free afterwards; opening does not write a new file in its
        // place.
        std::ifstream gone(path);
        EXPECT_FALSE(gone.good()) << text;
    }
}

TEST_F(GameKitTest, BadDefinitionLinesAreLoggedWithTheirNumberAndSkipped)
{
    const char text[] = "leaderboard\tboard\tTitle\n"
                        "achievement\tstrike\tten\t0\tT\tA\tU\n"
                        "mode\tsometimes\n"
                        "leaderboard\tboard\tAgain\n"
                        "player\tP2\tBen\t1\n";
    ConsoleCapture capture;
    // The length leaves out the terminating zero, which is not part of the text.
    EXPECT_EQ(GKLoadDefinitions(text, sizeof(text) - 1, "GameKit.definitions", ""), 3);
    const std::string log = capture.Text();
    for (const char* where : {"GameKit.definitions:2:", "GameKit.definitions:3:", "GameKit.definitions:4:"})
        EXPECT_NE(log.find(where), std::string::npos) << where << "\n" << log;
    // Numbering starts at 1, and the first use of a board ID is not blamed for the later
    // duplicate.
    EXPECT_EQ(log.find("GameKit.definitions:1:"), std::string::npos);
}

TEST_F(GameKitTest, PhotosAreTheirFilesOrAnError)
{
    const unsigned char header[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n', 0,  0, 0, 13, 'I', 'H', 'D',
                                    'R',  0,   0,   0,   76,   0,    0,    0,    50, 8, 6, 0,  0,   0};
    m_Folder.WriteFile("ben.png", header, sizeof(header));
    // The local line's 1 marks the player as underage. Its photo "missing.png" is never written,
    // while P2's was written just above.
    const std::string text = "mode\tsigned-in\nlocal\tP1\tAnna\t1\tmissing.png\nplayer\tP2\tBen\t1\tben.png\n";
    Define(text.c_str());
    SignIn();
    EXPECT_TRUE(GKLocalPlayer::LocalPlayer()->IsUnderage());
    std::vector<std::string> got;
    // The friend's photo is requested from inside the friends answer, so it is queued behind the
    // local player's photo request made below.
    GKLocalPlayer::LocalPlayer()->LoadFriendPlayers(
        [&](const GKPlayerList* friends, const GKError*)
        {
            ASSERT_EQ(friends->size(), 1u);
            (*friends)[0]->LoadPhotoForSize(0,
                                            [&](GKImage* photo, const GKError* error)
                                            {
                                                ASSERT_EQ(error, nullptr);
                                                got.push_back(std::to_string(photo->GetWidth()) + "x" +
                                                              std::to_string(photo->GetHeight()));
                                            });
        });
    GKLocalPlayer::LocalPlayer()->LoadPhotoForSize(
        0, [&](GKImage* photo, const GKError* error)
        { got.push_back(photo == nullptr && error != nullptr ? "error" : "photo"); });
    // The first drain runs the friends handler, which makes a further request; the second delivers
    // that answer if the first did not. The nesting also explains why "error" comes before
    // "76x50".
    DrainMainQueue();
    DrainMainQueue();
    EXPECT_EQ(got, (std::vector<std::string>{"error", "76x50"}));
}

TEST_F(GameKitTest, TheKitThreadRunsHandlersOffTheMainThreadAfterTheDelay)
{
    Define();
    SignIn();
    // Set after SignIn, which relies on its answer coming from a main queue drain.
    GKSetCompletionDelivery(kGKDeliverOnKitThread, 0.02);
    const ThreadId main = Thread::GetCurrentThreadID();
    // Atomic because the handlers add to it on the kit's thread while this thread reads it.
    std::atomic<int> offMain{0};
    for (int i = 0; i < 3; ++i)
        GKLocalPlayer::LocalPlayer()->LoadFriends(
            [&](const GKStringList* ids, const GKError*)
            {
                // Counts an answer only when it runs on another thread and carries exactly one ID,
                // Ben being the only friend defined.
                if (!pthread_equal(main, Thread::GetCurrentThreadID()) && ids->size() == 1)
                    ++offMain;
            });
    // The delay leaves time to see that no handler ran inside the request.
    EXPECT_EQ(offMain.load(), 0);
    // Nothing may be posted to the main queue either, so the answers cannot be coming from there.
    EXPECT_EQ(GetMainQueuePendingCount(), 0u);
    // The handlers refer to locals of this test, so they must have finished before it returns.
    EXPECT_TRUE(GKWaitForKitThread(5.0));
    EXPECT_EQ(offMain.load(), 3);
}

// Counts how often the screen reports its end and dismisses it, as a game's delegate would; the
// test relies on this for the root to have nothing presented afterwards.
class RecordingDelegate : public GKGameCenterControllerDelegate
{
public:
    void GameCenterViewControllerDidFinish(GKGameCenterViewController* controller) override
    {
        ++finished;
        controller->DismissViewController(true);
    }
    int finished = 0;
};

TEST_F(GameKitTest, AScreenIsFinishedAtOnceOrOnRequest)
{
    for (GKScreenFinishing finishing : {kGKScreenFinishAtOnce, kGKScreenFinishOnRequest})
    {
        GKSetScreenFinishing(finishing);
        // Root, delegate and screen live on the stack, so each round has to end with the screen
        // dismissed before they are destroyed.
        UIViewController root;
        RecordingDelegate delegate;
        GKGameCenterViewController screen;
        screen.SetGameCenterDelegate(&delegate);
        root.PresentViewController(&screen, true);
        // Even the at-once setting leaves the screen up until the main queue is drained.
        EXPECT_EQ(GKGetShownScreenCount(), 1u);
        DrainMainQueue();
        if (finishing == kGKScreenFinishOnRequest)
        {
            // On request, the drain alone must not finish the screen. GKFinishShownScreen then
            // reaches the delegate before it returns, as no further drain follows.
            EXPECT_EQ(delegate.finished, 0);
            EXPECT_TRUE(GKFinishShownScreen());
        }
        EXPECT_EQ(delegate.finished, 1);
        EXPECT_EQ(root.GetPresentedViewController(), nullptr);
        EXPECT_EQ(GKGetShownScreenCount(), 0u);
    }
}
} // namespace
