#pragma once
// The engine's side of the game service: the script-facing social calls of the managed
// GameCenterPlatform and GcLeaderboard (VirelEngine.GameCenterModule.dll) land here, go to the
// game-service kit (Kits/GameKit), and every result goes back to managed code by calling
// static methods of GameCenterPlatform (or instance methods of the GcLeaderboard) by name.
//
// The kit is loaded at run time and its classes taken by name; without them only
// authentication answers ("GameCenter is not supported"), queries answer false or empty, and
// other requests do nothing.
//
// Two deliveries: immediate (records of users, achievements and scores, on the thread that
// runs the kit's completion handler, attached to the managed runtime) and queued (each
// request's final trigger, with the script's callback). The player loop's game-service slot
// runs RunQueuedGameCenterCallback once per frame on the main thread: it takes the oldest
// queued record out under the queue's lock, releases the lock, then invokes it, so a callback
// that starts another request answered at once simply queues behind it for a later frame.
//
// A request keeps its callback object alive (a strong handle) until its queued trigger has
// run. Loads of friends, users and description images count their own completions, so
// overlapping loads each finish once. An exception thrown by a managed method is logged and
// delivery goes on.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/ManagedHandle.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstdint>

class ManagedCall;
class GKImage;
class UIViewController;

// The records handed to scripts, in the managed module's layouts.
struct GcUserProfileData
{
    ScriptingStringPtr userName;
    ScriptingStringPtr userID;
    int32_t isFriend;
    ScriptingObjectPtr image;
};

struct GcAchievementDescriptionData
{
    ScriptingStringPtr identifier;
    ScriptingStringPtr title;
    ScriptingObjectPtr image;
    ScriptingStringPtr achievedDescription;
    ScriptingStringPtr unachievedDescription;
    int32_t hidden;
    int32_t points;
};

struct GcAchievementData
{
    ScriptingStringPtr identifier;
    double percentComplete;
    int32_t completed;
    int32_t hidden;
    int32_t lastReportedDate;
};

struct GcScoreData
{
    ScriptingStringPtr category;
    int32_t valueLow;
    int32_t valueHigh;
    int32_t date;
    ScriptingStringPtr formattedValue;
    ScriptingStringPtr playerID;
    int32_t rank;
};

static_assert(sizeof(GcUserProfileData) == 32 && sizeof(GcAchievementDescriptionData) == 48 &&
                  sizeof(GcAchievementData) == 32 && sizeof(GcScoreData) == 48,
              "the records' sizes are the managed module's");

// Seconds since 1970 as the records hold them: clamped to 32 bits.
int32_t ClampDateToRecord(int64_t seconds);

// The kit's classes, in the order they are looked up.
enum GameKitClassIndex
{
    kGKLeaderboardViewControllerClass,
    kGKScoreClass,
    kGKAchievementClass,
    kGKAchievementDescriptionClass,
    kGKLeaderboardClass,
    kGKPlayerClass,
    kGKAchievementViewControllerClass,
    kGKGameCenterViewControllerClass,
    kGKLocalPlayerClass,
    kGameKitClassCount
};
// Loads the kit once per process (a failed load is not retried) and takes its classes by name.
void LoadGameKit();
const void* GetGameKitClass(GameKitClassIndex index);

struct GameCenterState
{
    bool supported;
};
// Made on first use; supported when the local-player class was found.
GameCenterState& GetGameCenterState();

// The answer of authentication without the service, word for word.
inline constexpr const char kGameCenterNotSupported[] = "GameCenter is not supported";

// ---- Script-facing operations --------------------------------------------------------------

void GameCenterAuthenticate();
bool GameCenterIsAuthenticated();
core::string GameCenterGetUserName();
core::string GameCenterGetUserID();
bool GameCenterIsUnderage();
ScriptingObjectPtr GameCenterGetUserImage();
void GameCenterLoadFriends(ScriptingObjectPtr callback);
void GameCenterLoadUsers(ScriptingArrayPtr userIds, ScriptingObjectPtr callback);

void GameCenterLoadAchievementDescriptions(ScriptingObjectPtr callback);
void GameCenterLoadAchievements(ScriptingObjectPtr callback);
void GameCenterReportProgress(const core::string& identifier, double progress, ScriptingObjectPtr callback);
void GameCenterResetAllAchievements();
void GameCenterSetShowDefaultAchievementBanner(bool value);
bool GameCenterShowsDefaultAchievementBanner();
void GameCenterShowAchievementsUI();

void GameCenterReportScore(int64_t score, const core::string& leaderboard, ScriptingObjectPtr callback);
void GameCenterLoadScores(const core::string& leaderboard, ScriptingObjectPtr callback);
void GameCenterShowLeaderboardUI();
void GameCenterShowSpecificLeaderboardUI(const core::string& leaderboard, int timeScope);
// Creates the leaderboard's native loader, stores it in the managed object (releasing one a
// previous load left there) and starts the range load.
void GcLeaderboardLoadScores(ScriptingObjectPtr leaderboard, const core::string& identifier, int from, int count,
                             ScriptingArrayPtr userIds, int playerScope, int timeScope, ScriptingObjectPtr callback);
bool GcLeaderboardIsLoading(ScriptingObjectPtr leaderboard);
void GcLeaderboardDispose(ScriptingObjectPtr leaderboard);

// ---- Delivery ------------------------------------------------------------------------------

// Calls the static method of GameCenterPlatform with the arguments, on the calling thread
// (attached to the managed runtime for the call).
void CallGameCenterPlatformMethod(const char* methodName, const ManagedCall& arguments);

// One queued trigger: the method, the callback (strong handle, taken when the request
// started; released once the trigger ran) and at most one int and one string after it.
struct GameCenterQueuedArguments
{
    bool hasCallback = false;
    bool hasInt = false;
    int32_t intValue = 0;
    bool hasString = false;
    bool stringIsNull = true;
    core::string text;
};
// The record takes over the callback handle (the empty handle when the request has none).
void QueueGameCenterCallback(const char* methodName, const ManagedHandle& callback,
                             const GameCenterQueuedArguments& arguments);
// Runs the oldest queued trigger; the player loop's game-service slot. Main thread.
void RunQueuedGameCenterCallback();
size_t GetQueuedGameCenterCallbackCount();

// A new 76 by 76 ARGB32 texture without contents, as its managed object.
ScriptingObjectPtr CreatePlaceholderUserImage();
// A texture decoded from the image, as its managed object (empty when it does not decode).
ScriptingObjectPtr TextureFromUIImage(GKImage* image);
ScriptingObjectPtr TextureFromPhotoResult(GKImage* photo, bool failed);
// The application's root view controller, on which the service's screens are shown; null
// when the shell gives none (the screen is then not shown).
UIViewController* GetRootViewControllerOfApp();

// The game-service module's start-up: its initialise callback fills the player loop's slot.
void RegisterGameCenterModule();
// Back to the state after start-up (tests): an empty queue, the kit reloaded on next use, no
// cached achievements, no banner flag, no screens.
void ResetGameCenterBridgeForTests();
