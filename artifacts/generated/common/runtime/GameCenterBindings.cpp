// The social calls of GameCenterPlatform and GcLeaderboard: arguments converted (strings to
// engine strings through UTF-8, callback objects passed unchanged) and handed to the game
// service's bridge (Runtime/iOS/GameCenter.h), which answers through the module's entry points.
// Requests never raise here: failures of the service reach the callbacks as failure results.
#include "Runtime/iOS/GameCenter.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// A prefix macro rather than a constant, because the table below joins it to the method name as
// adjacent string literals. The closing "::" is part of the prefix: the platform one followed by
// "Internal_UserID" gives
// "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::Internal_UserID".
#define VIREL_GC_PLATFORM "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::"
#define VIREL_GC_LEADERBOARD "VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::"

void Authenticate()
{
    // The returned value is dropped; the call is made for its effect alone and comes before the
    // bridge is asked for anything. Keep that order in the functions below that do the same.
    GetGameCenterState();
    GameCenterAuthenticate();
}

bool Authenticated()
{
    GetGameCenterState();
    return GameCenterIsAuthenticated();
}

ScriptingStringPtr UserName()
{
    GetGameCenterState();
    // The name is copied into an engine string under the kMemString label before it is converted.
    // The copy goes through c_str(), so it ends at the first zero character. The full expression
    // keeps a temporary returned by the bridge alive until the copy is done.
    const core::string name(GameCenterGetUserName().c_str(), kMemString);
    return Bindings::StringOut(name);
}

ScriptingStringPtr UserID()
{
    GetGameCenterState();
    return Bindings::StringOut(GameCenterGetUserID());
}

bool Underage()
{
    GetGameCenterState();
    return GameCenterIsUnderage();
}

ScriptingObjectPtr UserImage()
{
    GetGameCenterState();
    return GameCenterGetUserImage();
}

// Nothing is returned to the script here; the callback object goes to the bridge as it came,
// without a null check on this side.
void LoadFriends(ScriptingObjectPtr callback)
{
    GetGameCenterState();
    GameCenterLoadFriends(callback);
}

void LoadUsers(ScriptingArrayPtr userIds, ScriptingObjectPtr callback)
{
    GameCenterLoadUsers(userIds, callback);
}

void LoadAchievementDescriptions(ScriptingObjectPtr callback)
{
    GetGameCenterState();
    GameCenterLoadAchievementDescriptions(callback);
}

void LoadAchievements(ScriptingObjectPtr callback)
{
    GetGameCenterState();
    GameCenterLoadAchievements(callback);
}

void ReportProgress(ScriptingStringPtr identifier, double progress, ScriptingObjectPtr callback)
{
    GetGameCenterState();
    // The converted identifier is a temporary that dies at the end of this statement. A bridge
    // that needs the text for a request still running after the call has to hold its own copy, not
    // a reference. The same goes for the other calls that convert a string inside the argument
    // list.
    GameCenterReportProgress(Bindings::StringIn(identifier), progress, callback);
}

// The score stays a 64-bit integer all the way to the bridge, so large values are not narrowed.
void ReportScore(int64_t score, ScriptingStringPtr leaderboard, ScriptingObjectPtr callback)
{
    GetGameCenterState();
    GameCenterReportScore(score, Bindings::StringIn(leaderboard), callback);
}

void LoadScores(ScriptingStringPtr leaderboard, ScriptingObjectPtr callback)
{
    GetGameCenterState();
    GameCenterLoadScores(Bindings::StringIn(leaderboard), callback);
}

void ShowAchievementsUI()
{
    GetGameCenterState();
    GameCenterShowAchievementsUI();
}

void ShowLeaderboardUI()
{
    GetGameCenterState();
    GameCenterShowLeaderboardUI();
}

void ResetAllAchievements()
{
    GetGameCenterState();
    GameCenterResetAllAchievements();
}

void ShowDefaultAchievementBanner(bool value)
{
    GetGameCenterState();
    GameCenterSetShowDefaultAchievementBanner(value);
}

void ShowSpecificLeaderboardUI(ScriptingStringPtr leaderboard, int32_t timeScope)
{
    GetGameCenterState();
    GameCenterShowSpecificLeaderboardUI(Bindings::StringIn(leaderboard), timeScope);
}

// The receiver is handed on as the managed object itself and is not resolved to a native one. The
// range and both scopes pass through unchecked, and the two scopes are plain integers side by
// side, so the compiler would not notice them being swapped.
void LeaderboardLoadScores(ScriptingObjectPtr self, ScriptingStringPtr category, int32_t from, int32_t count,
                           ScriptingArrayPtr userIds, int32_t playerScope, int32_t timeScope,
                           ScriptingObjectPtr callback)
{
    GetGameCenterState();
    GcLeaderboardLoadScores(self, Bindings::StringIn(category), from, count, userIds, playerScope, timeScope, callback);
}

bool LeaderboardLoading(ScriptingObjectPtr self)
{
    GetGameCenterState();
    return GcLeaderboardIsLoading(self);
}

void LeaderboardDispose(ScriptingObjectPtr self)
{
    GetGameCenterState();
    GcLeaderboardDispose(self);
}

// Both classes have an "Internal_LoadScores"; only the prefix tells the two entries apart. The
// names are plain text, so the compiler cannot notice one that is paired with the wrong function.
const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_Authenticate", Authenticate),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_Authenticated", Authenticated),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_UserName", UserName),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_UserID", UserID),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_Underage", Underage),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_UserImage", UserImage),
    VIREL_STATIC_BINDING(VIREL_GC_PLATFORM "Internal_LoadFriends", LoadFriends),
    VIREL_STATIC_BINDING(VIREL_GC_PLATFORM "Internal_LoadAchievementDescriptions", LoadAchievementDescriptions),
    VIREL_STATIC_BINDING(VIREL_GC_PLATFORM "Internal_LoadAchievements", LoadAchievements),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_ReportProgress", ReportProgress),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_ReportScore", ReportScore),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_LoadScores", LoadScores),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_ShowAchievementsUI", ShowAchievementsUI),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_ShowLeaderboardUI", ShowLeaderboardUI),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_LoadUsers", LoadUsers),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_ResetAllAchievements", ResetAllAchievements),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_ShowDefaultAchievementBanner", ShowDefaultAchievementBanner),
    VIREL_BINDING(VIREL_GC_PLATFORM "Internal_ShowSpecificLeaderboardUI", ShowSpecificLeaderboardUI),
    VIREL_BINDING(VIREL_GC_LEADERBOARD "Internal_LoadScores", LeaderboardLoadScores),
    VIREL_BINDING(VIREL_GC_LEADERBOARD "Loading", LeaderboardLoading),
    VIREL_BINDING(VIREL_GC_LEADERBOARD "Dispose", LeaderboardDispose),
};
} // namespace

void RegisterGameCenterBindings()
{
    // The table and the functions it points to have internal linkage, which lets other binding
    // files reuse names such as kCalls; this function is the way in from outside.
    Bindings::RegisterInternalCalls(kCalls);
}
