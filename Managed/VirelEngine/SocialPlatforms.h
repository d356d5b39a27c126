#pragma once
// The image "VirelEngine.GameCenterModule.dll": the scripts' social API. SocialFront forwards
// every request to the active platform, which is always GameCenterPlatform: it checks that the
// local player is signed in, starts the request through an internal call into the game
// service's bridge and keeps the callbacks and partial results in its statics; the bridge
// answers through its entry points (static methods found by name) with flat records, which
// become the result objects here (UserProfile, LocalUser, Achievement, AchievementDescription,
// Score, Leaderboard). GcLeaderboard is the companion of one leaderboard load: it owns the
// native loader (its m_InternalLeaderboard field, written by the native side) and copies the
// load's results into the Leaderboard it serves.
//
// Dates are the class library's date-time values as ticks (100 ns since 0001-01-01) of
// unspecified kind; a record's seconds since 1970 are added to the epoch in milliseconds.
//
// Threads: scripts call the front on the main thread; the entry points run on the main thread
// or on the thread that ran the service's completion handler (records only). Nothing locks.

#include "Kits/ozmirt/ozmirt.h"

#include <cstddef>
#include <cstdint>

namespace VirelEngine
{
namespace social
{
// Ticks of 1970-01-01 00:00:00.
inline constexpr int64_t kEpochTicks = 621355968000000000LL;
// epoch.AddSeconds((double)seconds): the class library adds whole milliseconds.
int64_t EpochPlusSeconds(int32_t seconds);

struct GcUserProfileData
{
    OzmirtString* userName;
    OzmirtString* userID;
    int32_t isFriend;
    OzmirtObject* image;
    static OzmirtClass* s_Class;
};

struct GcAchievementDescriptionData
{
    OzmirtString* m_Identifier;
    OzmirtString* m_Title;
    OzmirtObject* m_Image;
    OzmirtString* m_AchievedDescription;
    OzmirtString* m_UnachievedDescription;
    int32_t m_Hidden;
    int32_t m_Points;
    static OzmirtClass* s_Class;
};

struct GcAchievementData
{
    OzmirtString* m_Identifier;
    double m_PercentCompleted;
    int32_t m_Completed;
    int32_t m_Hidden;
    int32_t m_LastReportedDate;
    static OzmirtClass* s_Class;
};

struct GcScoreData
{
    OzmirtString* m_Category;
    int32_t m_ValueLow;
    int32_t m_ValueHigh;
    int32_t m_Date;
    OzmirtString* m_FormattedValue;
    OzmirtString* m_PlayerID;
    int32_t m_Rank;
    static OzmirtClass* s_Class;
};

struct ScoreRange
{
    int32_t from;
    int32_t count;
    static OzmirtClass* s_Class;
};

struct UserProfile
{
    OzmirtObject header;
    OzmirtString* m_UserName;
    OzmirtString* m_ID;
    int32_t m_IsFriend;
    int32_t m_State;
    OzmirtObject* m_Image;
    static OzmirtClass* s_Class;
};

struct LocalUser
{
    UserProfile base;
    OzmirtArray* m_Friends;
    int32_t m_Authenticated;
    int32_t m_Underage;
    static OzmirtClass* s_Class;

    // Signs the local player in through the active platform; callback: a SocialCallbacks::s_Success
    // delegate told the result (false at once when the service refuses).
    static void Authenticate(LocalUser* self, OzmirtObject* callback);
};

struct Achievement
{
    OzmirtObject header;
    int64_t m_LastReportedDate;
    OzmirtString* m_Identifier;
    double m_PercentCompleted;
    int32_t m_Completed;
    int32_t m_Hidden;
    static OzmirtClass* s_Class;
};

struct AchievementDescription
{
    OzmirtObject header;
    OzmirtString* m_Title;
    OzmirtObject* m_Image;
    OzmirtString* m_AchievedDescription;
    OzmirtString* m_UnachievedDescription;
    int32_t m_Hidden;
    int32_t m_Points;
    OzmirtString* m_Identifier;
    static OzmirtClass* s_Class;
};

struct Score
{
    OzmirtObject header;
    int64_t m_Date;
    OzmirtString* m_FormattedValue;
    OzmirtString* m_UserID;
    int32_t m_Rank;
    OzmirtString* m_LeaderboardID;
    int64_t m_Value;
    static OzmirtClass* s_Class;
};

struct Leaderboard
{
    OzmirtObject header;
    int32_t m_Loading;
    Score* m_LocalUserScore;
    uint32_t m_MaxRange;
    OzmirtArray* m_Scores;
    OzmirtString* m_Title;
    OzmirtArray* m_UserIDs;
    OzmirtString* m_ID;
    int32_t m_UserScope;
    ScoreRange m_Range;
    int32_t m_TimeScope;
    static OzmirtClass* s_Class;
};

struct GcLeaderboard
{
    OzmirtObject header;
    intptr_t m_InternalLeaderboard;
    Leaderboard* m_GenericLeaderboard;
    static OzmirtClass* s_Class;
};

// The platform's statics, in declaration order.
struct GameCenterPlatformStatics
{
    OzmirtObject* s_AuthenticateCallback;
    OzmirtArray* s_AchievementDescriptions;
    OzmirtArray* s_Friends;
    OzmirtArray* s_Users;
    OzmirtObject* s_ResetAchievementsCallback;
    LocalUser* s_LocalUser;
    // The list of every GcLeaderboard ever loaded: its items and its count.
    OzmirtArray* s_Leaderboards;
    int32_t s_LeaderboardCount;
};

struct GameCenterPlatform
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
    static GameCenterPlatformStatics* Statics();

    // Whether the service shows its own banner when an achievement completes.
    static void ShowDefaultAchievementBanner(bool value);
};

// VirelEngine.SocialPlatforms.SocialFront, the scripts' way to the active platform (made on first
// use). The callbacks are SocialCallbacks::s_Success delegates; a request made while signed out
// is logged and its callback told false.
struct SocialFront
{
    static GameCenterPlatform* GetActive();
    static LocalUser* GetLocalUser();
    static void ReportProgress(OzmirtString* id, double progress, OzmirtObject* callback);
    static void ReportScore(int64_t score, OzmirtString* board, OzmirtObject* callback);
    static void ShowUI();
};

// The delegate classes of the callbacks.
struct SocialCallbacks
{
    static OzmirtClass* s_Success;      // void(bool)
    static OzmirtClass* s_SuccessError; // void(bool, string)
    static OzmirtClass* s_Profiles;     // void(UserProfile[])
    static OzmirtClass* s_Descriptions; // void(AchievementDescription[])
    static OzmirtClass* s_Achievements; // void(Achievement[])
    static OzmirtClass* s_Scores;       // void(Score[])
};
} // namespace social
} // namespace VirelEngine

inline constexpr const char kGameCenterNamespace[] = "VirelEngine.SocialPlatforms.GameCenter";
inline constexpr const char kSocialNamespace[] = "VirelEngine.SocialPlatforms";

namespace VirelEngine
{
namespace social
{
// Back to a platform never used (tests): no active platform, the statics as the class
// initialiser leaves them.
void ResetSocialPlatformForTests();
} // namespace social
} // namespace VirelEngine

// Creates the image and declares its classes; an image of that name declared already is
// logged and left alone.
void DeclareGameCenterModule();
// The start-up record that adds DeclareGameCenterModule to the runtime's image declarations.
void RegisterGameCenterModuleRecords();
