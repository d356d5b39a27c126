/*
 * Answers requests about players, scores, leaderboards and achievements from the shared
 * GameKitState, and drives the sign-in and service screens. A typical request checks SignedIn,
 * takes the state's mutex, copies what it needs into strings or reference-counted objects, and
 * passes a closure to GKDeliver that calls the handler with a result or an error. Reports change
 * the state under the same mutex and call SaveStore before success is delivered. Sign-in is a flag
 * in that state, set by the authentication calls or the sign-in screen, so these have to come
 * before the requests that check it. Image loads do not check it.
 */
#include "Kits/GameKit/GameKit.h"
#include "Kits/GameKit/GameKitState.h"

#include "Kits/Foundation/MainQueue.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <algorithm>
#include <cstring>

namespace
{
// The request may go on: the kit exists and the local player is signed in. Otherwise the
// handler gets the not-signed-in error.
bool SignedIn(GameKitState* state)
{
    // A missing state counts as not signed in, so callers that get true can use the pointer
    // without a null check of their own.
    if (state == nullptr)
        return false;
    // The mutex is held only for this read. Callers ask before they lock it themselves, so the two
    // locks never nest.
    ScopedMutexLock lock(state->mutex);
    return state->authenticated;
}

// The text is copied into the closure, so it does not depend on the caller's buffer when it runs.
// The GKError lives on the closure's stack, so its pointer is good only during the handler call.
void DeliverError(GKErrorHandler handler, const char* text)
{
    const core::string copy(text);
    GKDeliver(
        [handler, copy]()
        {
            const GKError error(copy.c_str());
            handler(&error);
        });
}

// List appears in no parameter, so the caller has to name it; Handler is deduced. The cast gives
// the null list the pointer type the handler expects, and a null list is how a handler tells
// failure from an empty result.
template <typename List, typename Handler> void DeliverListError(Handler handler, const char* text)
{
    const core::string copy(text);
    GKDeliver(
        [handler, copy]()
        {
            const GKError error(copy.c_str());
            handler(static_cast<const List*>(nullptr), &error);
        });
}

// Takes over the caller's reference to the image: Adopt adds none, and the closure's copy keeps
// the image alive until the handler has run. A null errorText means success.
void DeliverImage(GKImageHandler handler, GKImage* image, const char* errorText)
{
    GKRef<GKImage> photo = GKRef<GKImage>::Adopt(image);
    const core::string text(errorText != nullptr ? errorText : "");
    // Kept apart from the text because the string copy cannot represent null, which is what marks
    // success.
    const bool failed = errorText != nullptr;
    GKDeliver(
        [handler, photo, text, failed]()
        {
            const GKError error(text.c_str());
            handler(photo.Get(), failed ? &error : nullptr);
        });
}

// The sign-in screen of the sign-in-screen mode: once finished it is dismissed, the player is
// signed in and the authentication handler gets the result.
class GKSignInViewController : public UIViewController
{
public:
    explicit GKSignInViewController(std::function<void(UIViewController*, const GKError*)> handler)
        : m_Handler(std::move(handler))
    {
    }

    // A plain function for the shown-screen registry. The downcast holds because ViewDidAppear
    // registers it together with a GKSignInViewController.
    static void FinishScreen(UIViewController* controller)
    {
        static_cast<GKSignInViewController*>(controller)->Finish();
    }

protected:
    // The screen is registered only while it is visible, so it can be finished from outside only
    // during that time.
    void ViewDidAppear(bool) override { GKRegisterShownScreen(this, &FinishScreen); }
    void ViewDidDisappear(bool) override { GKUnregisterShownScreen(this); }

private:
    // Completes the sign-in at most once: the flag is set before the dismissal, so a second call,
    // even one made during the dismissal, returns at once.
    void Finish()
    {
        if (m_Finished)
            return;
        m_Finished = true;
        DismissViewController(true);
        GKUnregisterShownScreen(this);
        // The flag is set before the handler is queued, so a handler that asks IsAuthenticated
        // finds the player signed in. The block releases the mutex before delivery.
        if (GameKitState* state = GetGameKitState())
        {
            ScopedMutexLock lock(state->mutex);
            state->authenticated = true;
        }
        // The closure captures this copy and not the screen, so it still works if the screen is
        // gone by the time it runs.
        auto handler = m_Handler;
        GKDeliver([handler]() { handler(nullptr, nullptr); });
    }

    std::function<void(UIViewController*, const GKError*)> m_Handler;
    bool m_Finished = false;
};

struct RankedEntry
{
    const GKScoreEntry* entry;
    int rank;
};
} // namespace

// fetch_sub returns the count before the subtraction: with two references the first call sees 2
// and keeps the object, the second sees 1 and deletes it. Acquire-release order makes other
// threads' earlier writes visible to the deleting one. Objects must come from VIREL_NEW with the
// same kMemUtility label.
void GKObject::Release()
{
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VIREL_DELETE(this, kMemUtility);
}

// ---- Images --------------------------------------------------------------------------------

GKImage* GKImage::Create(int width, int height, const uint8_t* png, size_t size)
{
    // The caller receives the raw pointer with its first reference and has to adopt or release it.
    // Width and height are stored as given, not compared with the bytes.
    GKImage* image = VIREL_NEW(GKImage, kMemUtility)();
    image->m_Width = width;
    image->m_Height = height;
    // The bytes are copied, so the caller may free its buffer afterwards. With no bytes the image
    // still exists, with its size but empty PNG data.
    if (png != nullptr && size != 0)
        image->m_PNG.assign(png, png + size);
    return image;
}

// Reads the dimensions from the fixed start of a PNG without decoding it. True speaks only for
// these first 24 bytes; nothing after them is examined. On failure both outputs are 0.
bool GKReadPNGSize(const uint8_t* data, size_t size, int& width, int& height)
{
    static const uint8_t kSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    width = 0;
    height = 0;
    // The 24 bytes are the 8-byte signature, a 4-byte chunk length, the type "IHDR" at offset 12,
    // the width at 16 and the height at 20. The size test comes before the comparisons so that
    // they never read past the data.
    if (data == nullptr || size < 24 || memcmp(data, kSignature, 8) != 0 || memcmp(data + 12, "IHDR", 4) != 0)
        return false;
    // PNG integers are big-endian: the bytes 00 00 02 80 give 2 * 256 + 128 = 640. Each byte is
    // widened to uint32_t before the shift, since a first byte of 0x80 or more would otherwise
    // reach the sign bit of an int.
    const auto read32 = [](const uint8_t* at)
    { return (uint32_t(at[0]) << 24) | (uint32_t(at[1]) << 16) | (uint32_t(at[2]) << 8) | uint32_t(at[3]); };
    const uint32_t w = read32(data + 16);
    const uint32_t h = read32(data + 20);
    // Zero is not a valid PNG dimension, and anything above 0x7fffffff would not fit the int
    // outputs.
    if (w == 0 || h == 0 || w > 0x7fffffff || h > 0x7fffffff)
        return false;
    width = static_cast<int>(w);
    height = static_cast<int>(h);
    return true;
}

// ---- Players -------------------------------------------------------------------------------

void GKPlayer::LoadPhotoForSize(int, GKImageHandler handler)
{
    // The requested size is ignored; the same file serves every size. GKLoadImageFile sets
    // errorText through the reference, and DeliverImage then takes over the returned image.
    const char* errorText = nullptr;
    GKImage* photo = GKLoadImageFile(m_PhotoPath, "The player has no photo.", errorText);
    DeliverImage(std::move(handler), photo, errorText);
}

void GKPlayer::LoadPlayersForIdentifiers(const GKStringList& ids,
                                         std::function<void(const GKPlayerList*, const GKError*)> handler)
{
    GameKitState* state = GetGameKitState();
    if (!SignedIn(state))
        return DeliverListError<GKPlayerList>(handler, kGKNotSignedInText);
    // Players follow the order of the ids, and unknown ids are skipped without an error. With "x"
    // unknown, the ids a, x, a give two players, both for a, so callers must not pair the lists by
    // index.
    GKPlayerList players;
    {
        ScopedMutexLock lock(state->mutex);
        for (const core::string& id : ids)
        {
            // The local player is accepted by id alone, whether or not FindPlayer has an entry for
            // it.
            const bool local = id == state->LocalPlayerId();
            if (local || state->FindPlayer(id) != nullptr)
                players.push_back(GKRef<GKPlayer>::Adopt(state->MakePlayerForId(id)));
        }
    }
    GKDeliver([handler, players]() { handler(&players, nullptr); });
}

// Returns the state's own pointer without adding a reference, or null when there is no state.
GKLocalPlayer* GKLocalPlayer::LocalPlayer()
{
    GameKitState* state = GetGameKitState();
    return state != nullptr ? state->localPlayer : nullptr;
}

bool GKLocalPlayer::IsAuthenticated() const
{
    return SignedIn(GetGameKitState());
}

// Starts sign-in and reports through the handler. In the screen mode the handler is called first
// with the screen to show and again with two nulls once that screen finishes, so it must cope with
// more than one call.
void GKLocalPlayer::SetAuthenticateHandler(std::function<void(UIViewController*, const GKError*)> handler)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr || !handler)
        return;
    GKMode mode;
    core::string failure;
    {
        ScopedMutexLock lock(state->mutex);
        // An earlier sign-in overrides the configured mode: with kGKModeSignInFails set but the
        // player already signed in, the handler gets success. Mode and failure text are copied
        // here so the switch can run without the mutex.
        mode = state->authenticated ? kGKModeSignedIn : state->mode;
        failure = state->failureText;
        if (mode == kGKModeSignedIn)
            state->authenticated = true;
    }
    switch (mode)
    {
    // The handler is not called at all in this mode, so callers cannot count on an answer.
    case kGKModeUnavailable:
        return;
    case kGKModeSignedIn:
        GKDeliver([handler]() { handler(nullptr, nullptr); });
        return;
    case kGKModeSignInFails:
        GKDeliver(
            [handler, failure]()
            {
                const GKError error(failure.c_str());
                handler(nullptr, &error);
            });
        return;
    case kGKModeSignInScreen:
    {
        // The screen gets its own copy of the handler, which Finish uses for the final result.
        GKSignInViewController* screen = VIREL_NEW(GKSignInViewController, kMemUtility)(handler);
        // The kit owns the screens it hands out; they go with the kit's state.
        MainQueueAsync(
            [](void* context)
            {
                if (GameKitState* kit = GetGameKitState())
                    kit->signInScreens.push_back(static_cast<UIViewController*>(context));
            },
            screen);
        // This only hands over the screen; the player is not signed in until its Finish runs.
        GKDeliver([handler, screen]() { handler(screen, nullptr); });
        return;
    }
    }
}

void GKLocalPlayer::AuthenticateWithCompletionHandler(std::function<void(const GKError*)> handler)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr || !handler)
        return;
    {
        // The older form shows no screen of its own: the screen mode signs in at once.
        ScopedMutexLock lock(state->mutex);
        // Setting the flag makes SetAuthenticateHandler take its signed-in branch instead of
        // creating a screen. The lock sits in its own block because that call takes the same
        // mutex.
        if (state->mode == kGKModeSignInScreen)
            state->authenticated = true;
    }
    SetAuthenticateHandler([handler](UIViewController*, const GKError* error) { handler(error); });
}

void GKLocalPlayer::LoadFriendPlayers(std::function<void(const GKPlayerList*, const GKError*)> handler)
{
    GameKitState* state = GetGameKitState();
    if (!SignedIn(state))
        return DeliverListError<GKPlayerList>(handler, kGKNotSignedInText);
    // Friends are listed in the order of the state's player definitions. Having none is a success
    // with an empty list, not an error.
    GKPlayerList friends;
    {
        ScopedMutexLock lock(state->mutex);
        for (const GKPlayerDefinition& player : state->players)
            if (player.isFriend)
                friends.push_back(GKRef<GKPlayer>::Adopt(state->MakePlayer(player)));
    }
    GKDeliver([handler, friends]() { handler(&friends, nullptr); });
}

void GKLocalPlayer::LoadFriends(std::function<void(const GKStringList*, const GKError*)> handler)
{
    GameKitState* state = GetGameKitState();
    if (!SignedIn(state))
        return DeliverListError<GKStringList>(handler, kGKNotSignedInText);
    // Gives the same friends as LoadFriendPlayers, but as copied id strings, without creating
    // player objects.
    GKStringList ids;
    {
        ScopedMutexLock lock(state->mutex);
        for (const GKPlayerDefinition& player : state->players)
            if (player.isFriend)
                ids.push_back(player.id);
    }
    GKDeliver([handler, ids]() { handler(&ids, nullptr); });
}

// ---- Scores and leaderboards ---------------------------------------------------------------

GKScore* GKScore::Create()
{
    return VIREL_NEW(GKScore, kMemUtility)();
}

// Stores one best score for each leaderboard and player. Entries are always filed under the local
// player, whatever player the score objects carry.
void GKScore::ReportScores(const GKScoreList& scores, GKErrorHandler handler)
{
    GameKitState* state = GetGameKitState();
    if (!SignedIn(state))
        return DeliverError(handler, kGKNotSignedInText);
    bool saved;
    {
        ScopedMutexLock lock(state->mutex);
        // The whole batch is checked before anything is stored, so one null score or unknown
        // leaderboard rejects all of it and leaves the state unchanged.
        for (const GKRef<GKScore>& score : scores)
            if (score.Get() == nullptr || state->FindLeaderboard(score->m_Leaderboard) == nullptr)
                return DeliverError(handler, "The leaderboard does not exist.");
        const core::string local = state->LocalPlayerId();
        const int64_t now = GKNow();
        for (const GKRef<GKScore>& score : scores)
        {
            // Looked up afresh for each score, because push_back may move the entries and leave an
            // older pointer dangling. It also lets a second score for the same leaderboard find
            // the entry the first one added.
            GKScoreEntry* kept = nullptr;
            for (GKScoreEntry& entry : state->scores)
                if (entry.leaderboard == score->m_Leaderboard && entry.player == local)
                    kept = &entry;
            // Only a higher value replaces the entry. With 500 stored, 400 or another 500 changes
            // nothing and 700 replaces both value and date. Keeping the date on a tie matters
            // because LoadScores ranks the earlier date first.
            if (kept == nullptr)
                state->scores.push_back(GKScoreEntry{score->m_Leaderboard, local, score->m_Value, now});
            else if (score->m_Value > kept->value)
            {
                kept->value = score->m_Value;
                kept->date = now;
            }
        }
        // One save covers the whole batch, made under the mutex so that the scores cannot change
        // while they are written.
        saved = state->SaveStore();
    }
    if (!saved)
        return DeliverError(handler, "The score could not be saved.");
    GKDeliver([handler]() { handler(nullptr); });
}

GKLeaderboard* GKLeaderboard::Create()
{
    return VIREL_NEW(GKLeaderboard, kMemUtility)();
}

GKLeaderboard* GKLeaderboard::CreateWithPlayers(const GKPlayerList& players)
{
    GKLeaderboard* board = Create();
    // The flag separates an empty filter from no filter: a board made from an empty list matches
    // no scores, while one from Create matches all players. Null players and those without an id
    // are left out.
    board->m_HasPlayerFilter = true;
    for (const GKRef<GKPlayer>& player : players)
        if (player && player->GetPlayerID() != nullptr)
            board->m_PlayerFilter.push_back(core::string(player->GetPlayerID()));
    return board;
}

GKLeaderboard* GKLeaderboard::CreateWithPlayerIDs(const GKStringList& ids)
{
    GKLeaderboard* board = Create();
    board->m_HasPlayerFilter = true;
    // The ids are taken as they are; one that matches no score simply has no effect in LoadScores.
    board->m_PlayerFilter = ids;
    return board;
}

// Filters, sorts and ranks the stored scores for this board, then delivers the requested range.
// The loading flag is raised here and lowered in the delivered closure, just before the handler,
// on success and failure alike.
void GKLeaderboard::LoadScores(std::function<void(const GKScoreList*, const GKError*)> handler)
{
    GameKitState* state = GetGameKitState();
    m_Loading.store(true, std::memory_order_release);
    // This reference travels in the closure, so the board survives until delivery even if the
    // caller releases it right after the call.
    GKRef<GKLeaderboard> self(this);
    // The outer lambda may capture by reference because it is called only within this method; the
    // inner one copies everything because it can outlive it. A failed load leaves the title, range
    // and local score of an earlier load in place.
    const auto fail = [&](const char* text)
    {
        const core::string copy(text);
        GKDeliver(
            [self, handler, copy]()
            {
                self->m_Loading.store(false, std::memory_order_release);
                const GKError error(copy.c_str());
                handler(nullptr, &error);
            });
    };
    if (!SignedIn(state))
        return fail(kGKNotSignedInText);
    GKScoreList scores;
    GKRef<GKScore> localScore;
    core::string title;
    uint32_t maxRange = 0;
    {
        ScopedMutexLock lock(state->mutex);
        const GKLeaderboardDefinition* definition = state->FindLeaderboard(m_Identifier);
        if (definition == nullptr)
            return fail("The leaderboard does not exist.");
        title = definition->title;
        const core::string local = state->LocalPlayerId();
        const int64_t now = GKNow();
        // The windows reach back from the current time and not from midnight: today covers the
        // last 86400 and a week the last 604800. An entry dated exactly at the limit still counts,
        // and INT64_MIN lets every date through.
        const int64_t since = m_TimeScope == kGKLeaderboardTimeScopeToday  ? now - 86400
                              : m_TimeScope == kGKLeaderboardTimeScopeWeek ? now - 7 * 86400
                                                                           : INT64_MIN;
        // These point into state->scores, so they are valid only while the mutex is held and the
        // scores stay unchanged. makeScore copies out all that leaves the block.
        core::vector<const GKScoreEntry*> matching;
        for (const GKScoreEntry& entry : state->scores)
        {
            if (entry.leaderboard != m_Identifier || entry.date < since)
                continue;
            // The local player stays in a friends-only list although not a friend of their own.
            if (m_PlayerScope == kGKLeaderboardPlayerScopeFriendsOnly && entry.player != local &&
                !state->IsFriendId(entry.player))
                continue;
            if (m_HasPlayerFilter &&
                std::find(m_PlayerFilter.begin(), m_PlayerFilter.end(), entry.player) == m_PlayerFilter.end())
                continue;
            matching.push_back(&entry);
        }
        // Higher values come first, then earlier dates, then smaller player ids. Ranks are plain
        // positions, so equal values do not share one: 700, 500, 500 get ranks 1, 2 and 3.
        std::stable_sort(matching.begin(), matching.end(),
                         [](const GKScoreEntry* a, const GKScoreEntry* b)
                         {
                             if (a->value != b->value)
                                 return a->value > b->value;
                             if (a->date != b->date)
                                 return a->date < b->date;
                             return a->player < b->player;
                         });
        // Counts the matches before the range is cut out, so a caller can tell how far it may
        // page.
        maxRange = static_cast<uint32_t>(matching.size());
        const bool knowsPlayer = (state->capabilities & kGKScoreKnowsPlayer) != 0;
        const auto makeScore = [&](const GKScoreEntry& entry, int rank)
        {
            GKScore* score = GKScore::Create();
            score->m_Leaderboard = entry.leaderboard;
            score->m_Value = entry.value;
            score->m_Date = entry.date;
            score->m_Formatted = Format("%lld", static_cast<long long>(entry.value));
            score->m_PlayerID = entry.player;
            // The player object depends on this capability, while the player id is filled in
            // either way.
            if (knowsPlayer)
                score->m_Player = GKRef<GKPlayer>::Adopt(state->MakePlayerForId(entry.player));
            score->m_Rank = rank;
            return GKRef<GKScore>::Adopt(score);
        };
        // The range location counts from 1. Location 11 with length 10 gives first = 10, so
        // indexes 10 to 19 are delivered with ranks 11 to 20. Locations below 1 start at the top
        // and a negative length selects nothing. The 64-bit sums cannot overflow with int-sized
        // ranges.
        const int64_t first = m_RangeLocation < 1 ? 0 : static_cast<int64_t>(m_RangeLocation) - 1;
        const int64_t length = m_RangeLength < 0 ? 0 : m_RangeLength;
        for (size_t i = 0; i < matching.size(); ++i)
        {
            const int64_t index = static_cast<int64_t>(i);
            if (index >= first && index < first + length)
                scores.push_back(makeScore(*matching[i], static_cast<int>(i) + 1));
            // The local player's best entry is taken from the whole sorted list, so it is found,
            // with its true rank, even when it lies outside the range. That is why the loop does
            // not stop at the range's end.
            if (matching[i]->player == local && !localScore)
                localScore = makeScore(*matching[i], static_cast<int>(i) + 1);
        }
    }
    GKDeliver(
        [self, handler, scores, localScore, title, maxRange]()
        {
            // The board's results are set here, right before the handler, so that they change
            // together with the delivery and not while the load is being prepared.
            self->m_Title = title;
            self->m_MaxRange = maxRange;
            self->m_LocalPlayerScore = localScore;
            self->m_Loading.store(false, std::memory_order_release);
            handler(&scores, nullptr);
        });
}

// ---- Achievements --------------------------------------------------------------------------

GKAchievement* GKAchievement::CreateWithIdentifier(const char* identifier)
{
    GKAchievement* achievement = VIREL_NEW(GKAchievement, kMemUtility)();
    // A null identifier becomes an empty string, since the string cannot be assigned from null.
    achievement->m_Identifier = identifier != nullptr ? identifier : "";
    return achievement;
}

void GKAchievement::LoadAchievements(std::function<void(const GKAchievementList*, const GKError*)> handler)
{
    GameKitState* state = GetGameKitState();
    if (!SignedIn(state))
        return DeliverListError<GKAchievementList>(handler, kGKNotSignedInText);
    // Only achievements with a progress entry are listed, in the order of the definitions.
    // Progress whose definition no longer exists is left out, and the break takes at most one
    // entry for each definition.
    GKAchievementList achievements;
    {
        ScopedMutexLock lock(state->mutex);
        for (const GKAchievementDefinition& definition : state->achievements)
            for (const GKProgressEntry& entry : state->progress)
                if (entry.achievement == definition.id)
                {
                    GKAchievement* achievement = CreateWithIdentifier(definition.id.c_str());
                    achievement->m_Percent = entry.percent;
                    achievement->m_Hidden = definition.hidden;
                    achievement->m_Date = entry.date;
                    achievements.push_back(GKRef<GKAchievement>::Adopt(achievement));
                    break;
                }
    }
    GKDeliver([handler, achievements]() { handler(&achievements, nullptr); });
}

void GKAchievement::ReportAchievements(const GKAchievementList& achievements, GKErrorHandler handler)
{
    GameKitState* state = GetGameKitState();
    if (!SignedIn(state))
        return DeliverError(handler, kGKNotSignedInText);
    bool saved;
    {
        ScopedMutexLock lock(state->mutex);
        // As with scores, a null or unknown achievement rejects the batch before any progress is
        // stored.
        for (const GKRef<GKAchievement>& achievement : achievements)
            if (!achievement || state->FindAchievement(achievement->m_Identifier) == nullptr)
                return DeliverError(handler, "The achievement does not exist.");
        const int64_t now = GKNow();
        for (const GKRef<GKAchievement>& achievement : achievements)
        {
            GKProgressEntry* kept = nullptr;
            for (GKProgressEntry& entry : state->progress)
                if (entry.achievement == achievement->m_Identifier)
                    kept = &entry;
            // Progress never goes down: with 60 stored, a report of 40 keeps 60 and its old date,
            // while 80 replaces both.
            if (kept == nullptr)
                state->progress.push_back(GKProgressEntry{achievement->m_Identifier, achievement->m_Percent, now});
            else if (achievement->m_Percent > kept->percent)
            {
                kept->percent = achievement->m_Percent;
                kept->date = now;
            }
            // The reported object gets the current date even when the stored entry keeps its older
            // one.
            achievement->m_Date = now;
        }
        saved = state->SaveStore();
    }
    if (!saved)
        return DeliverError(handler, "The progress could not be saved.");
    GKDeliver([handler]() { handler(nullptr); });
}

void GKAchievement::ResetAchievements(GKErrorHandler handler)
{
    GameKitState* state = GetGameKitState();
    if (!SignedIn(state))
        return DeliverError(handler, kGKNotSignedInText);
    bool saved;
    {
        ScopedMutexLock lock(state->mutex);
        // Entries are removed and not set to zero, so LoadAchievements gives an empty list
        // afterwards. The definitions stay.
        state->progress.clear();
        saved = state->SaveStore();
    }
    if (!saved)
        return DeliverError(handler, "The reset could not be saved.");
    GKDeliver([handler]() { handler(nullptr); });
}

void GKAchievementDescription::LoadImage(GKImageHandler handler)
{
    // Works like GKPlayer::LoadPhotoForSize: a null errorText after the load means success, and
    // DeliverImage takes over the image.
    const char* errorText = nullptr;
    GKImage* image = GKLoadImageFile(m_ImagePath, "The achievement has no image.", errorText);
    DeliverImage(std::move(handler), image, errorText);
}

void GKAchievementDescription::LoadAchievementDescriptions(
    std::function<void(const GKAchievementDescriptionList*, const GKError*)> handler)
{
    GameKitState* state = GetGameKitState();
    if (!SignedIn(state))
        return DeliverListError<GKAchievementDescriptionList>(handler, kGKNotSignedInText);
    // Every defined achievement is described, with or without progress, unlike in
    // LoadAchievements. Only the image path is copied; the file is read when LoadImage is called.
    GKAchievementDescriptionList descriptions;
    {
        ScopedMutexLock lock(state->mutex);
        for (const GKAchievementDefinition& definition : state->achievements)
        {
            GKAchievementDescription* description = VIREL_NEW(GKAchievementDescription, kMemUtility)();
            description->m_Identifier = definition.id;
            description->m_Title = definition.title;
            description->m_Achieved = definition.achieved;
            description->m_Unachieved = definition.unachieved;
            description->m_ImagePath = definition.image;
            description->m_Hidden = definition.hidden;
            description->m_Points = definition.points;
            descriptions.push_back(GKRef<GKAchievementDescription>::Adopt(description));
        }
    }
    GKDeliver([handler, descriptions]() { handler(&descriptions, nullptr); });
}

// ---- The service's screen ------------------------------------------------------------------

GKGameCenterViewController::~GKGameCenterViewController()
{
    // Covers a screen destroyed without having disappeared, which would otherwise leave a dangling
    // pointer in the registry.
    GKUnregisterShownScreen(this);
}

// Leaves the registry before telling the delegate, because the delegate may release this screen;
// nothing of it is touched after that call. Dismissal is left to the delegate.
void GKGameCenterViewController::Finish()
{
    GKUnregisterShownScreen(this);
    if (m_Delegate != nullptr)
        m_Delegate->GameCenterViewControllerDidFinish(this);
}

void GKGameCenterViewController::ViewDidAppear(bool)
{
    // The lambda captures nothing and gets the screen as its argument; the downcast holds because
    // this very object is registered with it.
    GKRegisterShownScreen(this, [](UIViewController* controller)
                          { static_cast<GKGameCenterViewController*>(controller)->Finish(); });
}

void GKGameCenterViewController::ViewDidDisappear(bool)
{
    GKUnregisterShownScreen(this);
}
