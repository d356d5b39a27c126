/*
 * Holds the state of a simulated game service in one process-wide GameKitState and carries out its
 * configuration, storage and completion delivery. Definitions text describes the sign-in mode,
 * players, leaderboards and achievements, while a separate store text keeps scores and progress
 * between runs; both go through ForEachLine and are checked field by field. Callers reach the
 * state through GetGameKitState, which can return null, and most free functions then do nothing or
 * return a neutral value. Completions leave through GKDeliver, either to the main queue or to a
 * kit thread that is started on first use. Functions that lock the mutex themselves are called
 * with it released, and the kit thread is stopped before the state it reads is torn down.
 */
#include "Kits/GameKit/GameKitState.h"

#include "Kits/Foundation/Bundle.h"
#include "Kits/Foundation/DurableFile.h"
#include "Kits/Foundation/MainQueue.h"
#include "Kits/Foundation/SearchPaths.h"
#include "Kits/GameKit/GameKitLibrary.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Strings/StringUtility.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"

#include <cerrno>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>

namespace
{
StaticHeapHolder<GameKitState> s_Kit(kMemUtility);

// Uses the monotonic clock so that a change of the wall clock can't make a queued completion early
// or late. The value has no meaning as a date; GKNow gives that.
double MonotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

// Polls the queue once a millisecond until told to quit. Only the front entry is looked at, so
// completions run in the order they were queued: one queued with no delay behind one that is due
// in 0.5 s waits for it.
void* KitThreadMain(void* user)
{
    GameKitState& state = *static_cast<GameKitState*>(user);
    while (!state.thread.IsQuitSignaled())
    {
        std::function<void()> work;
        {
            ScopedMutexLock lock(state.mutex);
            if (!state.pending.empty() && state.pending.front().due <= MonotonicSeconds())
            {
                work = std::move(state.pending.front().work);
                state.pending.erase(state.pending.begin());
                // Counted in the same locked step that removes the entry, so
                // GKGetPendingCompletionCount can't see zero between taking the work and running
                // it.
                ++state.running;
            }
        }
        if (!work)
        {
            Thread::Sleep(0.001);
            continue;
        }
        // Runs with the mutex released, so a handler can call kit functions that lock it.
        work();
        ScopedMutexLock lock(state.mutex);
        --state.running;
    }
    return nullptr;
}

// Takes over the boxed function that GKDeliver allocated and frees it after the one call, so the
// box must not be queued twice.
void RunMainQueueCompletion(void* context)
{
    std::function<void()>* work = static_cast<std::function<void()>*>(context);
    (*work)();
    VIREL_DELETE(work, kMemUtility);
}

// Must be called without the mutex: the kit thread locks it between works, and waiting for its
// exit while holding it would deadlock. Work already started is finished by that wait; what is
// still queued afterwards is dropped without being called. A later GKDeliver can start the thread
// again.
void StopKitThread(GameKitState& state)
{
    if (state.thread.IsRunning())
        state.thread.WaitForExit(kThreadWaitSignalQuit);
    ScopedMutexLock lock(state.mutex);
    state.pending.clear();
}

// Parses a whole decimal int64; false for anything else.
bool ParseInt64(const core::string& text, int64_t& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    // strtoll reports overflow through errno but doesn't reset it on success, so an old error
    // would otherwise reject a good number.
    errno = 0;
    const long long value = strtoll(text.c_str(), &end, 10);
    // The end check refuses trailing text: "12x" stops at the x, one short of the end. An
    // out-of-range number such as 9223372036854775808 sets errno and is refused too.
    if (errno != 0 || end != text.c_str() + text.size())
        return false;
    out = value;
    return true;
}

// Accepts just the one-character texts 0 and 1, and leaves out untouched for anything else, so the
// caller's default survives.
bool ParseFlag(const core::string& text, bool& out)
{
    if (text == "0" || text == "1")
    {
        out = text == "1";
        return true;
    }
    return false;
}

// Checks that the text is one finite number, not that it lies between 0 and 100. The texts "nan"
// and "inf" parse in strtod and are turned away by the isfinite test, as is an overflow such as
// 1e999.
bool ParsePercent(const core::string& text, double& out)
{
    if (text.empty())
        return false;
    char* end = nullptr;
    const double value = strtod(text.c_str(), &end);
    if (end != text.c_str() + text.size() || !std::isfinite(value))
        return false;
    out = value;
    return true;
}

// Calls line(number, fields) for each line that is not blank or a comment; stops when it
// answers false.
template <typename LineFunction> void ForEachLine(const char* data, size_t size, LineFunction line)
{
    size_t start = 0;
    int number = 0;
    while (start < size)
    {
        size_t end = start;
        while (end < size && data[end] != '\n')
            ++end;
        // Counted before the blank and comment test, so skipped lines still advance the number and
        // messages point at the real line of the text, starting from 1.
        ++number;
        size_t stop = end;
        // Drops the carriage return of a Windows line end, which would otherwise stick to the last
        // field. A line holding nothing else then counts as blank.
        if (stop > start && data[stop - 1] == '\r')
            --stop;
        if (stop > start && data[start] != '#')
        {
            core::vector<core::string> fields;
            size_t fieldStart = start;
            // Runs up to and including stop, so the end of the line closes the last field as a tab
            // closes the others. Empty fields are kept: "a", two tabs and "b" give three fields,
            // the middle one empty. There is thus at least one field, and the callbacks can read
            // fields[0] without a check.
            for (size_t i = start; i <= stop; ++i)
            {
                if (i == stop || data[i] == '\t')
                {
                    fields.push_back(core::string(data + fieldStart, i - fieldStart));
                    fieldStart = i + 1;
                }
            }
            if (!line(number, fields))
                return;
        }
        // Steps over the newline. A last line without one is still handled, since end then equals
        // size and the loop stops after it.
        start = end + 1;
    }
}

bool HasNul(const char* data, size_t size)
{
    for (size_t i = 0; i < size; ++i)
        if (data[i] == '\0')
            return true;
    return false;
}

// Matches the whole name with case counted, and leaves mode unset on failure, so callers must test
// the result before using it.
bool ParseModeName(const core::string& name, GKMode& mode)
{
    static const struct
    {
        const char* name;
        GKMode mode;
    } kModes[] = {{"unavailable", kGKModeUnavailable},
                  {"signed-in", kGKModeSignedIn},
                  {"sign-in-fails", kGKModeSignInFails},
                  {"sign-in-screen", kGKModeSignInScreen}};
    for (const auto& entry : kModes)
        if (name == entry.name)
        {
            mode = entry.mode;
            return true;
        }
    return false;
}

// Resolves a relative file name against the folder. An empty name stays empty, which keeps "no
// image" distinct from the folder itself, and a name that starts with a slash is returned
// unchanged.
core::string InFolder(const char* folder, const core::string& file)
{
    if (file.empty() || folder == nullptr || folder[0] == '\0' || file[0] == '/')
        return file;
    return JoinPath(core::string(folder), file);
}
} // namespace

// The local player object exists from the start with blank fields; ApplyLocalPlayer later fills
// that same object instead of replacing it.
GameKitState::GameKitState()
{
    thread.SetName("GameKit");
    localPlayer = VIREL_NEW(GKLocalPlayer, kMemUtility)();
}

GameKitState::~GameKitState()
{
    // Comes first because the kit thread holds a pointer to this state and uses its mutex and
    // queue.
    StopKitThread(*this);
    for (UIViewController* screen : signInScreens)
        VIREL_DELETE(screen, kMemUtility);
    signInScreens.clear();
    // The player is reference counted, so this gives up the state's own reference instead of
    // deleting the object, unlike the screens above, which the state owns outright.
    if (localPlayer != nullptr)
        localPlayer->Release();
    localPlayer = nullptr;
}

GameKitState* GetGameKitState()
{
    return s_Kit.Get();
}

void RegisterGameKitStateRecords()
{
    StaticHeapHolderBase::Register(&s_Kit, "GameKit", "GameKitState", kStaticHeapLazy, 0);
}

// Wall-clock time in whole seconds since 1970, for dates; delays are measured with
// MonotonicSeconds.
int64_t GKNow()
{
    return static_cast<int64_t>(time(nullptr));
}

// Picks the route under the mutex. On the kit thread the work is stamped with its due time from
// the current delay; on the main queue the delay isn't applied.
void GKDeliver(std::function<void()> work)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return;
    {
        ScopedMutexLock lock(state->mutex);
        if (state->delivery == kGKDeliverOnKitThread)
        {
            state->pending.push_back(GKPendingCompletion{MonotonicSeconds() + state->delay, std::move(work)});
            // Starting the thread under the mutex keeps two callers from both finding it stopped
            // and starting it twice.
            if (!state->thread.IsRunning())
                state->thread.Run(&KitThreadMain, state);
            return;
        }
    }
    // The main queue callback takes a plain pointer, so the function is moved into a heap box that
    // RunMainQueueCompletion frees.
    std::function<void()>* boxed = VIREL_NEW(std::function<void()>, kMemUtility)(std::move(work));
    // If the queue refuses the box, the callback won't free it, so it is freed here and the work
    // is never called.
    if (!MainQueueAsync(&RunMainQueueCompletion, boxed))
        VIREL_DELETE(boxed, kMemUtility);
}

// Replaces the content of out. After a read error it can hold the part read so far, so it is
// usable only when the result is true; an empty file gives true and no bytes.
bool GKReadFile(const core::string& path, core::vector<uint8_t>& out)
{
    out.clear();
    const int descriptor = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (descriptor < 0)
        return false;
    uint8_t buffer[4096];
    bool ok = true;
    for (;;)
    {
        const ssize_t got = read(descriptor, buffer, sizeof(buffer));
        // A signal can interrupt the read before any data arrives; that isn't a failure, so it is
        // tried again.
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
        {
            ok = false;
            break;
        }
        if (got == 0)
            break;
        out.insert(out.end(), buffer, buffer + got);
    }
    close(descriptor);
    return ok;
}

// Exactly one of the result and errorText is meant to speak: errorText is cleared first and set
// only on the two early exits, to noneText for an empty path or to a fixed text for an unreadable
// file.
GKImage* GKLoadImageFile(const core::string& path, const char* noneText, const char*& errorText)
{
    errorText = nullptr;
    if (path.empty())
    {
        errorText = noneText;
        return nullptr;
    }
    core::vector<uint8_t> bytes;
    if (!GKReadFile(path, bytes))
    {
        errorText = "The image file could not be read.";
        return nullptr;
    }
    // Both start at zero so that defined values reach Create even if no size is read from the
    // bytes.
    int width = 0;
    int height = 0;
    GKReadPNGSize(bytes.data(), bytes.size(), width, height);
    return GKImage::Create(width, height, bytes.data(), bytes.size());
}

void GKRegisterShownScreen(UIViewController* controller, void (*finish)(UIViewController*))
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return;
    // Appended at the end, so GKFinishShownScreen closes screens in the order they were shown.
    state->shown.push_back(GKShownScreen{controller, finish});
    if (state->finishing != kGKScreenFinishAtOnce)
        return;
    // The back end closes it right away, after the presentation that showed it.
    MainQueueAsync(
        [](void* context)
        {
            // Looks everything up again when the queue gets here, because the screen may have been
            // closed or the kit cleaned up meanwhile. The pointer in context is only compared, not
            // followed, until an entry in the list matches it.
            GameKitState* kit = GetGameKitState();
            if (kit == nullptr)
                return;
            for (const GKShownScreen& screen : kit->shown)
                if (screen.controller == context)
                {
                    screen.finish(screen.controller);
                    // Leaves at once because finish can lead to GKUnregisterShownScreen, which
                    // erases from the list being walked.
                    return;
                }
        },
        controller);
}

// Does nothing for a controller that isn't listed, so it can be called twice for the same screen,
// as happens when finish already dismissed it.
void GKUnregisterShownScreen(UIViewController* controller)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return;
    for (size_t i = 0; i < state->shown.size(); ++i)
        if (state->shown[i].controller == controller)
        {
            state->shown.erase(state->shown.begin() + static_cast<std::ptrdiff_t>(i));
            return;
        }
}

bool GKFinishShownScreen()
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr || state->shown.empty())
        return false;
    // A copy, not a reference: finish can remove the entry from the list, and the controller is
    // still needed after it.
    const GKShownScreen screen = state->shown.front();
    screen.finish(screen.controller);
    // A screen whose owner did not dismiss it is no longer waiting either.
    GKUnregisterShownScreen(screen.controller);
    return true;
}

size_t GKGetShownScreenCount()
{
    GameKitState* state = GetGameKitState();
    return state != nullptr ? state->shown.size() : 0;
}

// Creates a new object on each call and keeps no pointer to it, so the caller is responsible for
// it.
GKPlayer* GameKitState::MakePlayer(const GKPlayerDefinition& definition)
{
    GKPlayer* player = VIREL_NEW(GKPlayer, kMemUtility)();
    player->m_PlayerID = definition.id;
    player->m_Alias = definition.alias;
    player->m_PhotoPath = definition.photo;
    player->m_IsFriend = definition.isFriend;
    return player;
}

// Gives a player for any id. A listed definition comes first, even when the id is also the local
// player's; next the local player's own alias and photo are used; any other id yields a player
// with an empty alias and photo who isn't a friend.
GKPlayer* GameKitState::MakePlayerForId(const core::string& id)
{
    if (const GKPlayerDefinition* definition = FindPlayer(id))
        return MakePlayer(*definition);
    GKPlayerDefinition unknown;
    unknown.id = id;
    if (localPlayer != nullptr && id == localPlayer->m_PlayerID)
    {
        unknown.alias = localPlayer->m_Alias;
        unknown.photo = localPhoto;
    }
    return MakePlayer(unknown);
}

// The pointer leads into the players vector, so it holds only until that list is changed or
// cleared. The same goes for the leaderboard and achievement lookups.
const GKPlayerDefinition* GameKitState::FindPlayer(const core::string& id) const
{
    for (const GKPlayerDefinition& player : players)
        if (player.id == id)
            return &player;
    return nullptr;
}

const GKLeaderboardDefinition* GameKitState::FindLeaderboard(const core::string& id) const
{
    for (const GKLeaderboardDefinition& board : leaderboards)
        if (board.id == id)
            return &board;
    return nullptr;
}

const GKAchievementDefinition* GameKitState::FindAchievement(const core::string& id) const
{
    for (const GKAchievementDefinition& achievement : achievements)
        if (achievement.id == id)
            return &achievement;
    return nullptr;
}

core::string GameKitState::LocalPlayerId() const
{
    return localPlayer != nullptr ? localPlayer->m_PlayerID : core::string();
}

// An id without a player definition counts as no friend, and so does the local player unless
// listed as one.
bool GameKitState::IsFriendId(const core::string& id) const
{
    const GKPlayerDefinition* player = FindPlayer(id);
    return player != nullptr && player->isFriend;
}

// Writes the format that GKParseStore reads, so a change of field order or count must be made in
// both: five tab-separated fields for a score, four for progress.
core::string GameKitState::StoreText() const
{
    core::string text("GameKitStore 1\n");
    for (const GKScoreEntry& score : scores)
        text += Format("score\t%s\t%s\t%lld\t%lld\n", score.leaderboard.c_str(), score.player.c_str(),
                       static_cast<long long>(score.value), static_cast<long long>(score.date));
    for (const GKProgressEntry& entry : progress)
        text += Format("progress\t%s\t%.17g\t%lld\n", entry.achievement.c_str(), entry.percent,
                       static_cast<long long>(entry.date));
    return text;
}

core::string GKStoreText()
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return core::string();
    ScopedMutexLock lock(state->mutex);
    return state->StoreText();
}

// Without a store path the data lives in memory only, and that counts as success. On failure the
// entries in memory are left as they are, so undoing a change is up to the caller.
bool GameKitState::SaveStore()
{
    if (storePath.empty())
        return true;
    const core::string text = StoreText();
    const core::string folder = ParentPath(storePath);
    if (!folder.empty() && !CreateFolders(folder))
    {
        ErrorStringMsg("The game service store folder '%s' could not be made; the change is not kept.", folder.c_str());
        return false;
    }
    const int error = ReplaceFileDurably(storePath, text.c_str(), text.size());
    if (error != 0)
    {
        ErrorStringMsg("The game service store '%s' could not be written (%s); the change is not kept.",
                       storePath.c_str(), strerror(error));
        return false;
    }
    return true;
}

// Blanks the local player but keeps the object, and leaves the scores, progress and mode alone.
void GameKitState::ClearDefinitions()
{
    players.clear();
    leaderboards.clear();
    achievements.clear();
    ApplyLocalPlayer("", "", false, "");
}

void GameKitState::ApplyLocalPlayer(const core::string& id, const core::string& alias, bool underage,
                                    const core::string& photo)
{
    if (localPlayer == nullptr)
        return;
    localPlayer->m_PlayerID = id;
    localPlayer->m_Alias = alias;
    localPlayer->m_PhotoPath = photo;
    localPlayer->m_Underage = underage;
    // Kept beside the player's own copy because MakePlayerForId takes the local photo from here.
    localPhoto = photo;
}

// Call without the mutex, since GKLoadDefinitionsFile and GKOpenStore lock it through the
// functions they use.
void GameKitState::ConfigureFromBundle(GameKitState& state)
{
    // Set before any loading, so a missing definitions file or documents folder doesn't cause
    // another attempt on the next call.
    state.configured = true;
    if (const Bundle* bundle = GetMainBundle())
    {
        const core::string path = bundle->GetPathForResource(kGKDefinitionsFileName);
        // Tested first because GKLoadDefinitionsFile logs an error for a file it can't read, while
        // a bundle without definitions is a normal case that just leaves the kit unavailable.
        if (access(path.c_str(), F_OK) == 0)
            GKLoadDefinitionsFile(path.c_str());
    }
    const core::string documents = GetSearchPathForDirectory(kDocumentDirectory);
    if (!documents.empty())
        GKOpenStore(JoinPath(documents, core::string(kGKStoreFileName)).c_str());
}

// ---- Configuration -------------------------------------------------------------------------

void GKSetMode(GKMode mode, const char* failureText)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return;
    ScopedMutexLock lock(state->mutex);
    // An explicit mode counts as configuration, so GKLoadFrameworkBundle won't afterwards load the
    // bundled definitions over it.
    state->configured = true;
    state->mode = mode;
    state->failureText = failureText != nullptr ? failureText : "The sign-in failed.";
    // An unavailable kit also loses its loaded bundle, so GKClassFromString finds nothing until
    // GKLoadFrameworkBundle succeeds again.
    if (mode == kGKModeUnavailable)
        state->bundleLoaded = false;
}

GKMode GKGetMode()
{
    GameKitState* state = GetGameKitState();
    return state != nullptr ? state->mode : kGKModeUnavailable;
}

void GKSetCapabilities(uint32_t capabilities)
{
    if (GameKitState* state = GetGameKitState())
    {
        ScopedMutexLock lock(state->mutex);
        // Bits outside the known set are dropped, so GKGetCapabilities may return less than was
        // passed in.
        state->capabilities = capabilities & kGKAllCapabilities;
    }
}

uint32_t GKGetCapabilities()
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return 0;
    ScopedMutexLock lock(state->mutex);
    return state->capabilities;
}

bool GKRespondsTo(GKCapability capability)
{
    return (GKGetCapabilities() & capability) != 0;
}

void GKSetCompletionDelivery(GKCompletionDelivery delivery, double delaySeconds)
{
    if (GameKitState* state = GetGameKitState())
    {
        ScopedMutexLock lock(state->mutex);
        state->delivery = delivery;
        // Written so that a negative delay and NaN both become zero. Completions already queued
        // keep the due time they were given.
        state->delay = delaySeconds > 0.0 ? delaySeconds : 0.0;
    }
}

void GKSetScreenFinishing(GKScreenFinishing finishing)
{
    if (GameKitState* state = GetGameKitState())
        state->finishing = finishing;
}

// Configures the kit from the main bundle on first use, then succeeds only for the exact framework
// path and a mode other than unavailable.
bool GKLoadFrameworkBundle(const char* path)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr || path == nullptr)
        return false;
    // Done before the lock because the loading functions take the mutex themselves, and before the
    // mode check because a definitions file can set the mode.
    if (!state->configured)
        GameKitState::ConfigureFromBundle(*state);
    ScopedMutexLock lock(state->mutex);
    if (state->mode == kGKModeUnavailable || strcmp(path, kGKFrameworkPath) != 0)
        return false;
    state->bundleLoaded = true;
    return true;
}

const void* GKClassFromString(const char* name)
{
    static const char* const kClassNames[] = {"GKLeaderboardViewController",
                                              "GKScore",
                                              "GKAchievement",
                                              "GKAchievementDescription",
                                              "GKLeaderboard",
                                              "GKPlayer",
                                              "GKAchievementViewController",
                                              "GKGameCenterViewController",
                                              "GKLocalPlayer"};
    GameKitState* state = GetGameKitState();
    if (state == nullptr || name == nullptr)
        return nullptr;
    {
        ScopedMutexLock lock(state->mutex);
        if (!state->bundleLoaded)
            return nullptr;
    }
    // The result is the address of the table slot, not of the text, which is why the loop goes by
    // reference and the table is static. The same name gives the same pointer each time, so
    // callers can compare it or test it for null.
    for (const char* const& known : kClassNames)
        if (strcmp(known, name) == 0)
            return &known;
    return nullptr;
}

// Replaces all earlier definitions and returns how many lines were refused. The mode stays as it
// was unless a mode line changes it.
int GKLoadDefinitions(const char* data, size_t size, const char* fileName, const char* folder)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return 0;
    ScopedMutexLock lock(state->mutex);
    state->configured = true;
    // Cleared before the data is checked, so text refused for a NUL byte leaves no definitions
    // instead of the old ones.
    state->ClearDefinitions();
    int bad = 0;
    if (HasNul(data, size))
    {
        ErrorStringMsg("%s: the game service definitions hold a NUL byte; none of them is used.", fileName);
        return 1;
    }
    ForEachLine(
        data, size,
        [&](int number, const core::vector<core::string>& fields)
        {
            const core::string& kind = fields[0];
            const size_t count = fields.size();
            bool ok = false;
            if (kind == "mode" && (count == 2 || count == 3))
            {
                GKMode mode;
                ok = ParseModeName(fields[1], mode);
                if (ok)
                {
                    // A later mode line overrides an earlier one, and its failure text goes with
                    // it: without a third field the default text returns.
                    state->mode = mode;
                    state->failureText = count == 3 ? fields[2] : core::string("The sign-in failed.");
                }
            }
            else if (kind == "local" && (count == 4 || count == 5))
            {
                bool underage = false;
                // A local line needs an id, but the alias may be empty. If there are several such
                // lines, the last good one stands.
                ok = !fields[1].empty() && ParseFlag(fields[3], underage);
                if (ok)
                    state->ApplyLocalPlayer(fields[1], fields[2], underage,
                                            count == 5 ? InFolder(folder, fields[4]) : core::string());
            }
            else if (kind == "player" && (count == 4 || count == 5))
            {
                GKPlayerDefinition player;
                // For a repeated id the first definition stays and the later line is counted as
                // bad. Leaderboards and achievements follow the same rule.
                ok = !fields[1].empty() && ParseFlag(fields[3], player.isFriend) &&
                     state->FindPlayer(fields[1]) == nullptr;
                if (ok)
                {
                    player.id = fields[1];
                    player.alias = fields[2];
                    if (count == 5)
                        player.photo = InFolder(folder, fields[4]);
                    state->players.push_back(player);
                }
            }
            else if (kind == "leaderboard" && count == 3)
            {
                ok = !fields[1].empty() && state->FindLeaderboard(fields[1]) == nullptr;
                if (ok)
                    state->leaderboards.push_back(GKLeaderboardDefinition{fields[1], fields[2]});
            }
            else if (kind == "achievement" && (count == 7 || count == 8))
            {
                GKAchievementDefinition achievement;
                int64_t points = 0;
                // The upper limit, 2147483647, is the largest 32-bit int, so the cast below loses
                // nothing: 2147483648 parses as an int64 but the line is refused.
                ok = !fields[1].empty() && ParseInt64(fields[2], points) && points >= 0 && points <= 0x7fffffff &&
                     ParseFlag(fields[3], achievement.hidden) && state->FindAchievement(fields[1]) == nullptr;
                if (ok)
                {
                    achievement.id = fields[1];
                    achievement.points = static_cast<int>(points);
                    achievement.title = fields[4];
                    achievement.achieved = fields[5];
                    achievement.unachieved = fields[6];
                    if (count == 8)
                        achievement.image = InFolder(folder, fields[7]);
                    state->achievements.push_back(achievement);
                }
            }
            if (!ok)
            {
                ++bad;
                ErrorStringMsg("%s:%d: a game service definition that does not read ('%s' with %d fields); the line is "
                               "skipped.",
                               fileName, number, kind.c_str(), static_cast<int>(count));
            }
            // Goes on after a bad line, so one mistake costs only its own line; GKParseStore, in
            // contrast, stops at the first.
            return true;
        });
    return bad;
}

// True means the file was read, even if some of its lines were skipped.
bool GKLoadDefinitionsFile(const char* path)
{
    core::vector<uint8_t> bytes;
    const core::string file(path != nullptr ? path : "");
    if (file.empty() || !GKReadFile(file, bytes))
    {
        if (!file.empty())
            ErrorStringMsg("The game service definitions '%s' could not be read; none are used.", file.c_str());
        // An empty load clears the earlier definitions, so a failed read doesn't leave the
        // previous set in use. A null or empty path does the same without a message.
        GKLoadDefinitions("", 0, file.c_str(), "");
        return false;
    }
    // Photo and image names in the file are relative to the folder that holds it.
    const core::string folder = ParentPath(file);
    GKLoadDefinitions(reinterpret_cast<const char*>(bytes.data()), bytes.size(), file.c_str(), folder.c_str());
    return true;
}

// All or nothing: scores and progress end up holding the whole store or nothing at all. Unlike
// definitions, repeated entries are kept as they come.
bool GKParseStore(const char* data, size_t size, const char* fileName)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return false;
    ScopedMutexLock lock(state->mutex);
    state->scores.clear();
    state->progress.clear();
    static const char kHeader[] = "GameKitStore 1\n";
    // Leaves out the terminating zero, giving 15 bytes with the newline. As the newline is part of
    // the comparison, a header that ends in a carriage return and newline doesn't match.
    const size_t headerSize = sizeof(kHeader) - 1;
    if (size < headerSize || memcmp(data, kHeader, headerSize) != 0)
    {
        ErrorStringMsg("%s:1: not a game service store (the first line is not 'GameKitStore 1').", fileName);
        return false;
    }
    if (HasNul(data, size))
    {
        ErrorStringMsg("%s: the game service store holds a NUL byte.", fileName);
        return false;
    }
    bool ok = true;
    ForEachLine(data + headerSize, size - headerSize,
                [&](int number, const core::vector<core::string>& fields)
                {
                    bool good = false;
                    if (fields[0] == "score" && fields.size() == 5)
                    {
                        GKScoreEntry entry;
                        good = !fields[1].empty() && !fields[2].empty() && ParseInt64(fields[3], entry.value) &&
                               ParseInt64(fields[4], entry.date);
                        if (good)
                        {
                            entry.leaderboard = fields[1];
                            entry.player = fields[2];
                            state->scores.push_back(entry);
                        }
                    }
                    else if (fields[0] == "progress" && fields.size() == 4)
                    {
                        GKProgressEntry entry;
                        good = !fields[1].empty() && ParsePercent(fields[2], entry.percent) &&
                               ParseInt64(fields[3], entry.date);
                        if (good)
                        {
                            entry.achievement = fields[1];
                            state->progress.push_back(entry);
                        }
                    }
                    if (!good)
                    {
                        ErrorStringMsg("%s:%d: a game service store line that does not read ('%s' with %d fields).",
                                       fileName, number + 1, fields[0].c_str(), static_cast<int>(fields.size()));
                        ok = false;
                    }
                    return good;
                });
    if (!ok)
    {
        // Entries read before the bad line are already in the lists and have to go, or a later
        // save would write a partial store.
        state->scores.clear();
        state->progress.clear();
    }
    return ok;
}

// Makes path the store for later saves and loads what it holds. The path is kept even when there
// is no file yet, so that SaveStore can create it; a null or empty path turns saving off.
void GKOpenStore(const char* path)
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return;
    const core::string file(path != nullptr ? path : "");
    {
        // The lock ends with this block because GKParseStore takes the same mutex further down.
        ScopedMutexLock lock(state->mutex);
        state->storePath = file;
        state->scores.clear();
        state->progress.clear();
    }
    if (file.empty())
        return;
    core::vector<uint8_t> bytes;
    if (!GKReadFile(file, bytes))
        return; // no store yet
    if (GKParseStore(reinterpret_cast<const char*>(bytes.data()), bytes.size(), file.c_str()))
        return;
    const core::string aside = file + ".damaged";
    // Moving the damaged file away keeps its content, which the next SaveStore would otherwise
    // replace. An older file with the ".damaged" name is overwritten by the rename.
    if (rename(file.c_str(), aside.c_str()) != 0)
        ErrorStringMsg("The damaged game service store '%s' could not be moved aside (%s); the service starts with an "
                       "empty one.",
                       file.c_str(), strerror(errno));
    else
        ErrorStringMsg("The game service store '%s' is damaged; it was moved to '%s' and the service starts with an "
                       "empty one.",
                       file.c_str(), aside.c_str());
}

// Counts work queued for the kit thread plus work it is running now; completions sent to the main
// queue aren't included.
size_t GKGetPendingCompletionCount()
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return 0;
    ScopedMutexLock lock(state->mutex);
    return state->pending.size() + static_cast<size_t>(state->running);
}

// Polls until the kit thread has nothing left or the time is up. Called from a handler on that
// thread it can't succeed, because the handler itself is counted as running.
bool GKWaitForKitThread(double timeoutSeconds)
{
    const double until = MonotonicSeconds() + timeoutSeconds;
    while (GKGetPendingCompletionCount() != 0)
    {
        if (MonotonicSeconds() > until)
            return false;
        Thread::Sleep(0.001);
    }
    return true;
}

// Returns the kit to its defaults, discarding queued completions without calling them and leaving
// any store file on disk untouched.
void GKResetKit()
{
    GameKitState* state = GetGameKitState();
    if (state == nullptr)
        return;
    // Before the lock below, because the thread needs the mutex to finish its current work.
    StopKitThread(*state);
    // Emptied before the sign-in screens are deleted, so the list can't be left with pointers to
    // them.
    state->shown.clear();
    for (UIViewController* screen : state->signInScreens)
        VIREL_DELETE(screen, kMemUtility);
    state->signInScreens.clear();
    ScopedMutexLock lock(state->mutex);
    // Remains true, so after a reset the kit waits for explicit setup and doesn't load the bundled
    // definitions on its own.
    state->configured = true;
    state->mode = kGKModeUnavailable;
    state->failureText = "The sign-in failed.";
    state->capabilities = kGKAllCapabilities;
    state->delivery = kGKDeliverOnMainQueue;
    state->delay = 0.0;
    state->finishing = kGKScreenFinishAtOnce;
    state->bundleLoaded = false;
    state->authenticated = false;
    state->ClearDefinitions();
    state->scores.clear();
    state->progress.clear();
    // Clearing the path makes later saves succeed without writing, until GKOpenStore names a store
    // again.
    state->storePath.clear();
}
