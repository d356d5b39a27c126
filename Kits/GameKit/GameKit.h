#pragma once
// The game-service kit on Linux: a local player with friends and other players, leaderboards
// and achievements defined in a file of the main bundle, and the scores and progress kept in
// one store file in the user's Documents folder.
//
// Classes are found by name (GKClassFromString) once the framework bundle is loaded; in the
// unavailable mode the bundle does not load and no class is found. Which optional members the
// objects answer to comes from a capability set (GKRespondsTo), so that callers can be run
// down both of their branches.
//
// Modes: signed in (authentication succeeds at once), sign-in fails (with an error text), and
// sign-in screen (a view controller is handed out first; the result follows once the screen
// is finished). Screens (sign-in and the service's own) are finished by the back end: at once,
// or when GKFinishShownScreen is called (a key of the window, a scripted event, a test).
//
// Completion handlers never run inside the request: they run on the main queue of the
// foundation kit (drained between frames), or, in the kit-thread delivery, on the kit's own
// thread after a delay (as the real service does), which exercises callers' thread handling.
// Results are computed when the request is made; the handler receives them later.
//
// Objects are reference counted (GKRef holds one reference); the kit keeps what a pending
// request needs alive until its handler has run. Kit calls may come from any thread; the
// kit's state is locked inside.
//
// Definitions file (GameKit.definitions in the main bundle; tab-separated lines, '#' starts a
// comment line):
//   mode         unavailable | signed-in | sign-in-fails | sign-in-screen   [error text]
//   local        <id> <alias> <underage 0|1> [photo file]
//   player       <id> <alias> <friend 0|1>   [photo file]
//   leaderboard  <id> <title>
//   achievement  <id> <points> <hidden 0|1> <title> <achieved text> <unachieved text> [image file]
// Files are named relative to the definitions file's folder. A bad line is logged with the file
// name and line number and skipped.
//
// Store file (GameKit.store in Documents): the line "GameKitStore 1", then tab-separated lines
//   score     <leaderboard id> <player id> <value, 64-bit> <date, seconds since 1970, 64-bit>
//   progress  <achievement id> <percent> <date>
// It is replaced atomically after every change. A store that does not read is logged, moved
// aside (to its name with ".damaged" added) and the kit starts with an empty one.

#include "Kits/UIKit/UIViewController.h"
#include "Runtime/Core/Containers/StlContainers.h"
#include "Runtime/Core/Containers/String.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>

// ---- Reference counting --------------------------------------------------------------------

class GKObject
{
public:
    void Retain() { m_References.fetch_add(1, std::memory_order_relaxed); }
    void Release();
    int GetReferenceCount() const { return m_References.load(std::memory_order_acquire); }
    // Only Release frees an object.
    virtual ~GKObject() = default;

protected:
    GKObject() = default;
    GKObject(const GKObject&) = delete;
    GKObject& operator=(const GKObject&) = delete;

private:
    std::atomic<int> m_References{1};
};

// One strong reference. Adopt takes over the reference a new object is made with.
template <typename T> class GKRef
{
public:
    GKRef() = default;
    GKRef(T* object) : m_Object(object)
    {
        if (m_Object != nullptr)
            m_Object->Retain();
    }
    GKRef(const GKRef& other) : GKRef(other.m_Object) {}
    GKRef(GKRef&& other) noexcept : m_Object(other.m_Object) { other.m_Object = nullptr; }
    ~GKRef() { Reset(); }
    GKRef& operator=(GKRef other) noexcept
    {
        T* old = m_Object;
        m_Object = other.m_Object;
        other.m_Object = old;
        return *this;
    }
    static GKRef Adopt(T* object)
    {
        GKRef ref;
        ref.m_Object = object;
        return ref;
    }
    void Reset()
    {
        if (m_Object != nullptr)
            m_Object->Release();
        m_Object = nullptr;
    }
    T* Get() const { return m_Object; }
    T* operator->() const { return m_Object; }
    explicit operator bool() const { return m_Object != nullptr; }

private:
    T* m_Object = nullptr;
};

// ---- Errors and images ---------------------------------------------------------------------

// Handed to a completion handler for the duration of the call; null means success.
class GKError
{
public:
    explicit GKError(const char* description) : m_Description(description) {}
    const core::string& GetLocalizedDescription() const { return m_Description; }

private:
    core::string m_Description;
};

// An image as the service hands it out: its size (from the PNG header; 0 by 0 when the header
// does not read) and its PNG bytes.
class GKImage : public GKObject
{
public:
    static GKImage* Create(int width, int height, const uint8_t* png, size_t size);
    int GetWidth() const { return m_Width; }
    int GetHeight() const { return m_Height; }
    const core::vector<uint8_t>& GetPNGRepresentation() const { return m_PNG; }

private:
    GKImage() = default;
    int m_Width = 0;
    int m_Height = 0;
    core::vector<uint8_t> m_PNG;
};

// Reads the width and height of PNG bytes from their header; false when it is not one.
bool GKReadPNGSize(const uint8_t* data, size_t size, int& width, int& height);

// ---- Players -------------------------------------------------------------------------------

class GKPlayer;
typedef core::vector<GKRef<GKPlayer>> GKPlayerList;
typedef core::vector<core::string> GKStringList;
typedef std::function<void(GKImage* photo, const GKError* error)> GKImageHandler;

class GKPlayer : public GKObject
{
public:
    // Null when the player has none.
    const char* GetAlias() const { return m_Alias.empty() ? nullptr : m_Alias.c_str(); }
    const char* GetPlayerID() const { return m_PlayerID.empty() ? nullptr : m_PlayerID.c_str(); }
    bool IsFriend() const { return m_IsFriend; }

    // The photo file of the player, or an error when there is none or it does not read.
    void LoadPhotoForSize(int size, GKImageHandler handler);

    // The known players of the ids, in their order; an id no one has is left out. An error
    // when the service is not signed in.
    static void LoadPlayersForIdentifiers(const GKStringList& ids,
                                          std::function<void(const GKPlayerList* players, const GKError*)> handler);

protected:
    friend struct GameKitState;
    friend class GKLeaderboard;
    GKPlayer() = default;
    core::string m_Alias;
    core::string m_PlayerID;
    core::string m_PhotoPath;
    bool m_IsFriend = false;
};

class GKLocalPlayer : public GKPlayer
{
public:
    // The one local player; null before the kit's start-up and after its cleanup.
    static GKLocalPlayer* LocalPlayer();

    bool IsAuthenticated() const;
    bool IsUnderage() const { return m_Underage; }

    // The handler may be called more than once: in the sign-in screen mode first with the
    // screen's controller, then, once the screen is finished, with the result.
    void SetAuthenticateHandler(std::function<void(UIViewController* controller, const GKError* error)> handler);
    void AuthenticateWithCompletionHandler(std::function<void(const GKError* error)> handler);

    void LoadFriendPlayers(std::function<void(const GKPlayerList* friends, const GKError* error)> handler);
    void LoadFriends(std::function<void(const GKStringList* friendIds, const GKError* error)> handler);

private:
    friend struct GameKitState;
    GKLocalPlayer() = default;
    bool m_Underage = false;
};

// ---- Scores and leaderboards ---------------------------------------------------------------

class GKScore;
typedef core::vector<GKRef<GKScore>> GKScoreList;
typedef std::function<void(const GKError* error)> GKErrorHandler;

class GKScore : public GKObject
{
public:
    static GKScore* Create();
    void InitWithLeaderboardIdentifier(const char* identifier) { m_Leaderboard = identifier; }
    void InitWithCategory(const char* category) { m_Leaderboard = category; }

    const char* GetLeaderboardIdentifier() const { return m_Leaderboard.empty() ? nullptr : m_Leaderboard.c_str(); }
    void SetValue(int64_t value) { m_Value = value; }
    int64_t GetValue() const { return m_Value; }
    int64_t GetDate() const { return m_Date; }
    const char* GetFormattedValue() const { return m_Formatted.empty() ? nullptr : m_Formatted.c_str(); }
    // The scoring player (answered when GKRespondsTo says scores know their player).
    GKPlayer* GetPlayer() const { return m_Player.Get(); }
    const char* GetPlayerID() const { return m_PlayerID.empty() ? nullptr : m_PlayerID.c_str(); }
    int GetRank() const { return m_Rank; }

    // Keeps the best value of the local player on each leaderboard; an error for a leaderboard
    // that is not defined, when not signed in, or when the store could not be written.
    static void ReportScores(const GKScoreList& scores, GKErrorHandler handler);

private:
    friend struct GameKitState;
    friend class GKLeaderboard;
    GKScore() = default;
    core::string m_Leaderboard;
    int64_t m_Value = 0;
    int64_t m_Date = 0;
    core::string m_Formatted;
    GKRef<GKPlayer> m_Player;
    core::string m_PlayerID;
    int m_Rank = 0;
};

enum GKLeaderboardTimeScope : int
{
    kGKLeaderboardTimeScopeToday = 0,
    kGKLeaderboardTimeScopeWeek = 1,
    kGKLeaderboardTimeScopeAllTime = 2,
};

enum GKLeaderboardPlayerScope : int
{
    kGKLeaderboardPlayerScopeGlobal = 0,
    kGKLeaderboardPlayerScopeFriendsOnly = 1,
};

class GKLeaderboard : public GKObject
{
public:
    static GKLeaderboard* Create();
    static GKLeaderboard* CreateWithPlayers(const GKPlayerList& players);
    static GKLeaderboard* CreateWithPlayerIDs(const GKStringList& ids);

    void SetIdentifier(const char* identifier) { m_Identifier = identifier != nullptr ? identifier : ""; }
    const char* GetIdentifier() const { return m_Identifier.c_str(); }
    void SetTimeScope(int scope) { m_TimeScope = scope; }
    void SetPlayerScope(int scope) { m_PlayerScope = scope; }
    // Ranks from location (1 is the best) on, at most length of them.
    void SetRange(int location, int length)
    {
        m_RangeLocation = location;
        m_RangeLength = length;
    }
    int GetTimeScope() const { return m_TimeScope; }
    int GetPlayerScope() const { return m_PlayerScope; }
    int GetRangeLocation() const { return m_RangeLocation; }
    int GetRangeLength() const { return m_RangeLength; }

    // True from LoadScores until its handler has run.
    bool IsLoading() const { return m_Loading.load(std::memory_order_acquire); }
    // Set by a load: the leaderboard's title (null before), the number of entries the query
    // matches and the local player's own entry (null when the player has none).
    const char* GetTitle() const { return m_Title.empty() ? nullptr : m_Title.c_str(); }
    uint32_t GetMaxRange() const { return m_MaxRange; }
    GKScore* GetLocalPlayerScore() const { return m_LocalPlayerScore.Get(); }

    // The entries of the range, best first (higher values first, an earlier date first on a
    // tie). An error for a leaderboard that is not defined and when not signed in.
    void LoadScores(std::function<void(const GKScoreList* scores, const GKError* error)> handler);

private:
    friend struct GameKitState;
    GKLeaderboard() = default;
    core::string m_Identifier;
    int m_TimeScope = kGKLeaderboardTimeScopeAllTime;
    int m_PlayerScope = kGKLeaderboardPlayerScopeGlobal;
    int m_RangeLocation = 1;
    int m_RangeLength = 25;
    bool m_HasPlayerFilter = false;
    GKStringList m_PlayerFilter;
    std::atomic<bool> m_Loading{false};
    core::string m_Title;
    uint32_t m_MaxRange = 0;
    GKRef<GKScore> m_LocalPlayerScore;
};

// ---- Achievements --------------------------------------------------------------------------

class GKAchievement;
class GKAchievementDescription;
typedef core::vector<GKRef<GKAchievement>> GKAchievementList;
typedef core::vector<GKRef<GKAchievementDescription>> GKAchievementDescriptionList;

class GKAchievement : public GKObject
{
public:
    static GKAchievement* CreateWithIdentifier(const char* identifier);
    const char* GetIdentifier() const { return m_Identifier.c_str(); }
    double GetPercentComplete() const { return m_Percent; }
    void SetPercentComplete(double percent) { m_Percent = percent; }
    bool IsCompleted() const { return m_Percent >= 100.0; }
    bool IsHidden() const { return m_Hidden; }
    int64_t GetLastReportedDate() const { return m_Date; }
    bool GetShowsCompletionBanner() const { return m_ShowsBanner; }
    void SetShowsCompletionBanner(bool shows) { m_ShowsBanner = shows; }

    // The player's achievements with progress, in the definitions' order.
    static void LoadAchievements(std::function<void(const GKAchievementList* achievements, const GKError*)> handler);
    // Stores each achievement's progress when it is above what is stored; an error for an
    // achievement that is not defined, when not signed in, or when the store was not written.
    static void ReportAchievements(const GKAchievementList& achievements, GKErrorHandler handler);
    // Clears all progress.
    static void ResetAchievements(GKErrorHandler handler);

private:
    friend struct GameKitState;
    GKAchievement() = default;
    core::string m_Identifier;
    double m_Percent = 0.0;
    bool m_Hidden = false;
    int64_t m_Date = 0;
    bool m_ShowsBanner = false;
};

class GKAchievementDescription : public GKObject
{
public:
    const char* GetIdentifier() const { return m_Identifier.c_str(); }
    const char* GetTitle() const { return m_Title.c_str(); }
    const char* GetAchievedDescription() const { return m_Achieved.c_str(); }
    const char* GetUnachievedDescription() const { return m_Unachieved.c_str(); }
    bool IsHidden() const { return m_Hidden; }
    int GetMaximumPoints() const { return m_Points; }

    // The image file of the description, or an error when it has none or it does not read.
    void LoadImage(GKImageHandler handler);

    static void LoadAchievementDescriptions(
        std::function<void(const GKAchievementDescriptionList* descriptions, const GKError*)> handler);

private:
    friend struct GameKitState;
    GKAchievementDescription() = default;
    core::string m_Identifier;
    core::string m_Title;
    core::string m_Achieved;
    core::string m_Unachieved;
    core::string m_ImagePath;
    bool m_Hidden = false;
    int m_Points = 0;
};

// ---- The service's screen ------------------------------------------------------------------

class GKGameCenterViewController;

class GKGameCenterControllerDelegate
{
public:
    virtual ~GKGameCenterControllerDelegate() = default;
    virtual void GameCenterViewControllerDidFinish(GKGameCenterViewController* controller) = 0;
};

enum GKGameCenterViewControllerState : int
{
    kGKGameCenterViewControllerStateLeaderboards = 0,
    kGKGameCenterViewControllerStateAchievements = 1,
};

// Once shown, the screen waits to be finished (see the top); finishing it tells its delegate,
// which dismisses it.
class GKGameCenterViewController : public UIViewController
{
public:
    GKGameCenterViewController() = default;
    ~GKGameCenterViewController() override;

    void SetGameCenterDelegate(GKGameCenterControllerDelegate* delegate) { m_Delegate = delegate; }
    GKGameCenterControllerDelegate* GetGameCenterDelegate() const { return m_Delegate; }
    void SetViewState(int state) { m_ViewState = state; }
    int GetViewState() const { return m_ViewState; }
    void SetLeaderboardIdentifier(const char* identifier) { m_Leaderboard = identifier != nullptr ? identifier : ""; }
    const char* GetLeaderboardIdentifier() const { return m_Leaderboard.empty() ? nullptr : m_Leaderboard.c_str(); }
    void SetLeaderboardTimeScope(int scope) { m_TimeScope = scope; }
    int GetLeaderboardTimeScope() const { return m_TimeScope; }

    // Tells the delegate (the user closed the screen).
    void Finish();

protected:
    void ViewDidAppear(bool animated) override;
    void ViewDidDisappear(bool animated) override;

private:
    GKGameCenterControllerDelegate* m_Delegate = nullptr;
    int m_ViewState = -1;
    int m_TimeScope = kGKLeaderboardTimeScopeAllTime;
    core::string m_Leaderboard;
};

// The kit's clock for dates: seconds since 1970.
int64_t GKNow();

// ---- Finding classes and members -----------------------------------------------------------

// Loads the framework bundle at the path; false in the unavailable mode (or for another path).
bool GKLoadFrameworkBundle(const char* path);
// The class of the name once the bundle is loaded; null otherwise and for unknown names.
const void* GKClassFromString(const char* name);

enum GKCapability : uint32_t
{
    // GKLocalPlayer answers SetAuthenticateHandler (else AuthenticateWithCompletionHandler).
    kGKCanSetAuthenticateHandler = 1u << 0,
    // GKLocalPlayer answers LoadFriendPlayers (else LoadFriends with ids).
    kGKCanLoadFriendPlayers = 1u << 1,
    // GKPlayer answers LoadPlayersForIdentifiers (else leaderboards take player ids).
    kGKCanLoadPlayersForIdentifiers = 1u << 2,
    // GKScore answers InitWithLeaderboardIdentifier (else InitWithCategory).
    kGKCanInitScoreWithLeaderboardIdentifier = 1u << 3,
    // GKScore answers GetPlayer (else only GetPlayerID).
    kGKScoreKnowsPlayer = 1u << 4,
    kGKAllCapabilities = (1u << 5) - 1,
};
bool GKRespondsTo(GKCapability capability);

// ---- Configuration -------------------------------------------------------------------------

enum GKMode : int
{
    kGKModeUnavailable = 0,
    kGKModeSignedIn = 1,
    kGKModeSignInFails = 2,
    kGKModeSignInScreen = 3,
};

enum GKCompletionDelivery : int
{
    kGKDeliverOnMainQueue = 0,
    kGKDeliverOnKitThread = 1,
};

enum GKScreenFinishing : int
{
    kGKScreenFinishAtOnce = 0,
    kGKScreenFinishOnRequest = 1,
};

inline constexpr const char kGKFrameworkPath[] = "/System/Library/Frameworks/GameKit.framework";
inline constexpr const char kGKDefinitionsFileName[] = "GameKit.definitions";
inline constexpr const char kGKStoreFileName[] = "GameKit.store";

void GKSetMode(GKMode mode, const char* failureText = nullptr);
GKMode GKGetMode();
void GKSetCapabilities(uint32_t capabilities);
uint32_t GKGetCapabilities();
// Kit-thread delivery waits the delay (seconds) before each handler.
void GKSetCompletionDelivery(GKCompletionDelivery delivery, double delaySeconds = 0.0);
void GKSetScreenFinishing(GKScreenFinishing finishing);
// Finishes the oldest screen shown; false when none is shown. Main thread.
bool GKFinishShownScreen();
size_t GKGetShownScreenCount();

// Replaces the definitions with those of the file (a missing file leaves none); the mode and
// players it names are applied. Logged per bad line. True when the file was read.
bool GKLoadDefinitionsFile(const char* path);
// The same from bytes; fileName names them in the log lines. Answers the number of bad lines.
int GKLoadDefinitions(const char* data, size_t size, const char* fileName, const char* folder);
// Opens the store at the path (read now; a damaged one moved aside); empty path: closed.
void GKOpenStore(const char* path);
// Parses store bytes into the kit's tables, which are cleared first; false at the first bad
// line (logged with the file name and line number), the tables then left empty.
bool GKParseStore(const char* data, size_t size, const char* fileName);
// The store's contents as they would be written.
core::string GKStoreText();
// Handlers still waiting on the kit thread; the main-queue ones count as the main queue's.
size_t GKGetPendingCompletionCount();
// Waits until the kit thread has no handler left (tests); false after the timeout.
bool GKWaitForKitThread(double timeoutSeconds);
// Back to the state after start-up: no definitions, the default mode (signed in only when a
// definitions file says so), all capabilities, main-queue delivery, screens finished at once,
// not signed in, the store closed.
void GKResetKit();
