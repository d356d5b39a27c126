// BallController's statistics and high scores: the high-score table kept in the preferences,
// the statistics reset, and Game Center (sign-in, achievements and leaderboard scores, never
// sent while signed out or from test games).

#include "Managed/Game/BallController.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/BallControllerCommon.h"
#include "Managed/Game/PreferenceWrites.h"
#include "Managed/VirelEngine/SocialPlatforms.h"

#include <string>

namespace Bowling
{
using namespace controller;

namespace
{
// The social service's callbacks: delegates on the methods the class declared.
OzmirtMethod* s_OnGameCenterSignIn = nullptr;
OzmirtMethod* s_IgnoreReportResult = nullptr;

void IgnoreReportResult(bool) {}

// A static method is passed with a null target, an instance method with the object it runs on. The
// method handles are null until DeclareGameCenterMembers has run, so that must come before a
// callback is built here.
OzmirtObject* SuccessCallback(OzmirtObject* target, OzmirtMethod* method)
{
    return ozmirt::CreateDelegate(VirelEngine::social::SocialCallbacks::s_Success, target, method);
}
} // namespace

// Inserts by carrying: the new entry takes the first slot whose score it equals or beats, and the
// entry pushed out is carried down to the next slot. With 200, 150 and 100 stored, a 170 skips
// 200, replaces 150, and the 150 then replaces 100. Whatever is still carried after the last slot
// drops out of the table.
void BallController::SubmitHighScore(BallController* self, OzmirtString* name, int32_t score)
{
    std::string carriedName = ScriptText::Utf8(name);
    int32_t carriedScore = score;
    for (int i = 0; i < kHighScoreEntries; ++i)
    {
        const std::string nameKey = KeyOf(kHighNameKeyPrefix, i);
        const std::string scoreKey = KeyOf(kHighScoreKeyPrefix, i);
        if (PlayerPrefs::HasKey(ScriptText::New(scoreKey)))
        {
            const int32_t stored = PlayerPrefs::GetInt(ScriptText::New(scoreKey), 0);
            // A tie is not skipped, so a new score goes above an older equal one.
            if (carriedScore < stored)
                continue;
            // The old name has to be read before the slot is overwritten, or the entry pushed down
            // would lose it.
            const std::string storedName =
                ScriptText::Utf8(PlayerPrefs::GetString(ScriptText::New(nameKey), ScriptText::New("")));
            StoreString(nameKey.c_str(), carriedName);
            StoreInt(scoreKey.c_str(), carriedScore);
            carriedName = storedName;
            carriedScore = stored;
        }
        else if (carriedScore >= 1)
        {
            // An unused slot ends the carrying: the entry is stored and the carried score becomes
            // 0, so later unused slots stay without keys. For the same reason a game that scored 0
            // does not claim an unused slot.
            StoreString(nameKey.c_str(), carriedName);
            StoreInt(scoreKey.c_str(), carriedScore);
            carriedName.clear();
            carriedScore = 0;
        }
    }
    // The fields are read back from the preferences, so the table shown matches what is stored. An
    // unused slot reads as the placeholder name and 0.
    for (int i = 0; i < kHighScoreEntries; ++i)
    {
        self->highNames[i] = StoredText(KeyOf(kHighNameKeyPrefix, i), kNoHighScoreName);
        self->highScores[i] = PlayerPrefs::GetInt(ScriptText::New(KeyOf(kHighScoreKeyPrefix, i)), 0);
    }
    ShowHighScoreTable(self);
}

// Works from highNames and highScores, not from the preferences, so both must be filled before the
// call.
void BallController::ShowHighScoreTable(BallController* self)
{
    std::string text;
    for (int i = 0; i < kHighScoreEntries; ++i)
    {
        if (i > 0)
            text += kLineBreak;
        text += ScriptText::Utf8(self->highNames[i]) + kScoreSeparator +
                (self->highScores[i] < 1 ? std::string(kNoScoreText) : Decimal(self->highScores[i]));
    }
    SetLabel(self->highScoreLabel, text);
}

// Clears the totals in memory and their stored copies together; clearing one side alone would
// bring old totals back. The high-score table is left as it is.
void BallController::ResetStatistics(BallController* self)
{
    BallControllerShared* shared = Shared();
    shared->strikeTotal = shared->spareTotal = shared->throwTotal = 0;
    shared->gamesPlayed = shared->scoreSum = shared->bestScore = 0;
    shared->averageText = ScriptText::New(kNoScoreText);
    StoreStatistic(self, kStrikesKey, 0);
    StoreStatistic(self, kSparesKey, 0);
    StoreStatistic(self, kThrowsKey, 0);
    StoreStatistic(self, kGamesKey, 0);
    StoreStatistic(self, kScoreSumKey, 0);
    StoreStatistic(self, kBestScoreKey, 0);
}

void BallController::SignInGameCenter(BallController* self)
{
    if (self->gameCenterReady)
        return;
    VirelEngine::social::GameCenterPlatform::ShowDefaultAchievementBanner(true);
    // The answer arrives through the delegate, so gameCenterReady is still false when this returns
    // and reports made until then are dropped.
    VirelEngine::social::LocalUser::Authenticate(
        VirelEngine::social::SocialFront::GetLocalUser(),
        SuccessCallback(reinterpret_cast<OzmirtObject*>(self), s_OnGameCenterSignIn));
}

void BallController::OnGameCenterSignIn(BallController* self, bool success)
{
    // A failed sign-in leaves the flag as it was, so SignInGameCenter can be tried again.
    if (success)
        self->gameCenterReady = true;
}

void BallController::ReportAchievement(BallController* self, int32_t entry, double progress)
{
    BallControllerShared* shared = Shared();
    // Achievements count in one-player games only; ReportScore has no such condition. This test
    // comes before the range check, so a bad entry goes unmentioned while reports are off.
    if (!self->gameCenterReady || shared->playerCount != 1 || !RecordsResults(self))
        return;
    if (entry < 0 || entry >= kAchievements)
    {
        ScriptLog::Warning(reinterpret_cast<OzmirtObject*>(
                               ScriptText::New("There is no achievement " + Decimal(entry) + " to report.")),
                           nullptr);
        return;
    }
    // The delegate is made on the first report and kept in the shared state for later ones. It can
    // be shared because its method is static and holds no controller.
    if (shared->progressReported == nullptr)
        shared->progressReported = SuccessCallback(nullptr, s_IgnoreReportResult);
    VirelEngine::social::SocialFront::ReportProgress(self->achievementIds[entry], progress, shared->progressReported);
}

void BallController::ReportScore(BallController* self, int64_t score, OzmirtString* board)
{
    BallControllerShared* shared = Shared();
    if (!self->gameCenterReady || !RecordsResults(self))
        return;
    if (shared->scoreReported == nullptr)
        shared->scoreReported = SuccessCallback(nullptr, s_IgnoreReportResult);
    VirelEngine::social::SocialFront::ReportScore(score, board, shared->scoreReported);
}

void BallController::ShowGameCenter(BallController*)
{
    VirelEngine::social::SocialFront::ShowUI();
}

// Takes the new total, not an increment: the caller adds first and passes the sum.
void BallController::StoreStatistic(BallController*, const char* key, int32_t value)
{
    StoreInt(key, value);
}

void BallController::DeclareGameCenterMembers(OzmirtClass* k)
{
    using namespace ozmirt;
    // The two callback methods keep their handles because SuccessCallback needs them to build
    // delegates.
    s_OnGameCenterSignIn = AddInstanceMethod<&OnGameCenterSignIn>(k, "OnGameCenterSignIn");
    AddInstanceMethod<&ShowGameCenter>(k, "ShowGameCenter");
    s_IgnoreReportResult = AddStaticMethod<&IgnoreReportResult>(k, "IgnoreReportResult", kOzmirtMethodAttrPrivate);
}
} // namespace Bowling
