// The social result objects, the flat records the game service's bridge writes and their
// conversions, ScoreRange and GcLeaderboard.
#include "Managed/VirelEngine/SocialPlatforms.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/HandleFinalizer.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Managed/VirelEngine/SocialResults.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/iOS/GameCenter.h"

#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <string>

namespace VirelEngine
{
namespace social
{
// The class handles stay null until DeclareSocialResultClasses fills them. New<T> allocates from
// T::s_Class, and the array factories take their element class from the same handles, so that
// function has to run before any object here is created or any record converted.
OzmirtClass* GcUserProfileData::s_Class = nullptr;
OzmirtClass* GcAchievementDescriptionData::s_Class = nullptr;
OzmirtClass* GcAchievementData::s_Class = nullptr;
OzmirtClass* GcScoreData::s_Class = nullptr;
OzmirtClass* ScoreRange::s_Class = nullptr;
OzmirtClass* UserProfile::s_Class = nullptr;
OzmirtClass* LocalUser::s_Class = nullptr;
OzmirtClass* Achievement::s_Class = nullptr;
OzmirtClass* AchievementDescription::s_Class = nullptr;
OzmirtClass* Score::s_Class = nullptr;
OzmirtClass* Leaderboard::s_Class = nullptr;
OzmirtClass* GcLeaderboard::s_Class = nullptr;
// Null when the core module is not loaded, or has no Texture2D, at declaration time. Profiles then
// get no placeholder image, and image fields are declared as plain Object.
OzmirtClass* s_Texture2DClass = nullptr;

// The records are the bridge's, field for field, at the offsets scripts rely on.
#define VIREL_SAME_RECORD_FIELD(Managed, managedField, Native, nativeField, offset)                                    \
    static_assert(offsetof(Managed, managedField) == offsetof(::Native, nativeField) &&                                \
                      offsetof(Managed, managedField) == (offset),                                                     \
                  #Managed "." #managedField " is at " #offset);
// ToUserProfile, ToScore and the other conversions read bridge memory directly through the managed
// record types, so a field moved on either side must stop the build rather than shift data at run
// time. Gaps are alignment: isFriend is four bytes at 16, yet image, a pointer, starts at 24.
VIREL_SAME_RECORD_FIELD(GcUserProfileData, userName, GcUserProfileData, userName, 0)
VIREL_SAME_RECORD_FIELD(GcUserProfileData, userID, GcUserProfileData, userID, 8)
VIREL_SAME_RECORD_FIELD(GcUserProfileData, isFriend, GcUserProfileData, isFriend, 16)
VIREL_SAME_RECORD_FIELD(GcUserProfileData, image, GcUserProfileData, image, 24)
VIREL_SAME_RECORD_FIELD(GcAchievementDescriptionData, m_Identifier, GcAchievementDescriptionData, identifier, 0)
VIREL_SAME_RECORD_FIELD(GcAchievementDescriptionData, m_Title, GcAchievementDescriptionData, title, 8)
VIREL_SAME_RECORD_FIELD(GcAchievementDescriptionData, m_Image, GcAchievementDescriptionData, image, 16)
VIREL_SAME_RECORD_FIELD(GcAchievementDescriptionData, m_AchievedDescription, GcAchievementDescriptionData,
                        achievedDescription, 24)
VIREL_SAME_RECORD_FIELD(GcAchievementDescriptionData, m_UnachievedDescription, GcAchievementDescriptionData,
                        unachievedDescription, 32)
VIREL_SAME_RECORD_FIELD(GcAchievementDescriptionData, m_Hidden, GcAchievementDescriptionData, hidden, 40)
VIREL_SAME_RECORD_FIELD(GcAchievementDescriptionData, m_Points, GcAchievementDescriptionData, points, 44)
VIREL_SAME_RECORD_FIELD(GcAchievementData, m_Identifier, GcAchievementData, identifier, 0)
VIREL_SAME_RECORD_FIELD(GcAchievementData, m_PercentCompleted, GcAchievementData, percentComplete, 8)
VIREL_SAME_RECORD_FIELD(GcAchievementData, m_Completed, GcAchievementData, completed, 16)
VIREL_SAME_RECORD_FIELD(GcAchievementData, m_Hidden, GcAchievementData, hidden, 20)
VIREL_SAME_RECORD_FIELD(GcAchievementData, m_LastReportedDate, GcAchievementData, lastReportedDate, 24)
VIREL_SAME_RECORD_FIELD(GcScoreData, m_Category, GcScoreData, category, 0)
VIREL_SAME_RECORD_FIELD(GcScoreData, m_ValueLow, GcScoreData, valueLow, 8)
VIREL_SAME_RECORD_FIELD(GcScoreData, m_ValueHigh, GcScoreData, valueHigh, 12)
VIREL_SAME_RECORD_FIELD(GcScoreData, m_Date, GcScoreData, date, 16)
VIREL_SAME_RECORD_FIELD(GcScoreData, m_FormattedValue, GcScoreData, formattedValue, 24)
VIREL_SAME_RECORD_FIELD(GcScoreData, m_PlayerID, GcScoreData, playerID, 32)
VIREL_SAME_RECORD_FIELD(GcScoreData, m_Rank, GcScoreData, rank, 40)
#undef VIREL_SAME_RECORD_FIELD
static_assert(sizeof(GcUserProfileData) == 32 && sizeof(GcAchievementDescriptionData) == 48 &&
                  sizeof(GcAchievementData) == 32 && sizeof(GcScoreData) == 48 && sizeof(ScoreRange) == 8,
              "the records' sizes");

namespace
{
const char kSeparator[] = " - ";
// Given to every profile by ConstructUserProfileDefaults, together with the id "0", until
// SetUserName and SetUserID replace them.
const char kPlaceholderUserName[] = "Uninitialized";
const char kPlaceholderAchievement[] = "unknown";
// Serves three places in NewLeaderboard: the board's id, its title and the leaderboard id of its
// placeholder score.
const char kPlaceholderLeaderboard[] = "unkown";

// No length is passed along, so the text ends at its first zero byte.
OzmirtString* Str(const char* text)
{
    return ozmirt_string_new(text);
}

// Any non-zero value counts as true. The capitalised words are the ones .NET prints for a Boolean.
const char* BoolText(int32_t value)
{
    return value != 0 ? "True" : "False";
}

// Ticks are 100-nanosecond units, 10,000,000 to the second. Integer division truncates toward
// zero, so the last term takes off one second when the remainder is negative, which makes it round
// down. For half a second before the epoch, -5,000,000 / 10,000,000 is 0, and the correction gives
// -1, printed as 12/31/1969 23:59:59.
std::string DateText(int64_t ticks)
{
    // The default text form of a date: month/day/year hours:minutes:seconds.
    const int64_t seconds = (ticks - kEpochTicks) / 10000000 - ((ticks - kEpochTicks) % 10000000 < 0 ? 1 : 0);
    // No time zone is applied from here on: the ticks are printed as they stand, so ticks that
    // hold local time come out as local time.
    const time_t when = static_cast<time_t>(seconds);
    tm parts;
    // A 64-bit tick count spans roughly 29,000 years either way, so the year has at most five
    // digits and the result fits easily.
    char text[48];
    // A time that cannot be broken into calendar parts yields empty text, so parts is not read
    // unless it was filled.
    if (gmtime_r(&when, &parts) == nullptr)
        return std::string();
    strftime(text, sizeof(text), "%m/%d/%Y %H:%M:%S", &parts);
    return std::string(text);
}

// Fifteen significant digits hide binary rounding noise and %g drops trailing zeros: 50.0 prints
// as "50" and 0.1 + 0.2 as "0.3".
std::string DoubleText(double value)
{
    // The longest result is a sign, fifteen digits, a point and an exponent such as e-308, well
    // under 40 characters.
    char text[40];
    snprintf(text, sizeof(text), "%.15g", value);
    return std::string(text);
}

// The scope setters store whatever integer they are given, so a value outside the known ones has
// to be printable too and becomes "?". TimeScopeName follows the same rule.
const char* ScopeName(int32_t scope)
{
    return scope == 0 ? "Global" : scope == 1 ? "FriendsOnly" : "?";
}

const char* TimeScopeName(int32_t scope)
{
    return scope == 0 ? "Today" : scope == 1 ? "Week" : scope == 2 ? "AllTime" : "?";
}

// The state is the index into the table, so the order of the names is significant: 0 prints Online
// and 3 prints Offline. Both bounds are tested first because a stored state can be any 32-bit
// integer.
const char* StateName(int32_t state)
{
    static const char* const kNames[] = {"Online", "OnlineAndAway", "OnlineAndBusy", "Offline", "Playing"};
    return state >= 0 && state < 5 ? kNames[state] : "?";
}

// Adds the zone's offset from UTC so that the ticks read as local wall-clock time. Two hours ahead
// of UTC, tm_gmtoff is 7200 and 72,000,000,000 ticks are added. The result has whole-second
// precision. Dates from EpochPlusSeconds carry no such offset.
int64_t CurrentLocalTicks()
{
    const time_t now = time(nullptr);
    tm local;
    localtime_r(&now, &local);
    return kEpochTicks + (static_cast<int64_t>(now) + local.tm_gmtoff) * 10000000LL;
}

// Fields start with a zero-length array instead of null, so scripts can read a length or loop over
// it before any data arrives.
OzmirtArray* EmptyArray(OzmirtClass* element)
{
    return ozmirt_array_new(element, 0);
}

// Only allocates; no constructor is called, so each factory sets the fields itself. The cast
// relies on T mirroring the managed layout, which holds because the classes are declared with
// sizeof(T) and offsetof. Callers test for null and pass it on.
template <typename T> T* New()
{
    return reinterpret_cast<T*>(ozmirt_object_new(T::s_Class));
}
} // namespace

// Turns seconds since the Unix epoch into ticks by way of whole milliseconds, at 10,000 ticks
// each. For 2 seconds: 2000.0 ms, rounded to 2000, gives kEpochTicks + 20,000,000. Negative
// seconds give dates before the epoch, and 0 gives the epoch itself.
int64_t EpochPlusSeconds(int32_t seconds)
{
    // Computed in double because the product would overflow 32 bits beyond about 2.1 million
    // seconds. Every 32-bit second count times 1000 is exact in a double.
    const double milliseconds = static_cast<double>(seconds) * 1000.0;
    // Halves round away from zero. The negative side is mirrored, since floor alone would move it
    // the other way: -1000.0 becomes -floor(1000.5), which is -1000.
    const double rounded = milliseconds >= 0 ? std::floor(milliseconds + 0.5) : -std::floor(-milliseconds + 0.5);
    return kEpochTicks + static_cast<int64_t>(rounded) * 10000LL;
}

// ---- Result objects ------------------------------------------------------------------------

UserProfile* NewUserProfile(OzmirtString* name, OzmirtString* id, bool isFriend, int32_t state, OzmirtObject* image)
{
    UserProfile* profile = New<UserProfile>();
    // A failed allocation is reported to the caller as null, and no field is touched. The other
    // factories do the same.
    if (profile == nullptr)
        return nullptr;
    profile->m_UserName = name;
    profile->m_ID = id;
    // The field is read by scripts as a managed Boolean, so exactly 0 or 1 is stored.
    profile->m_IsFriend = isFriend ? 1 : 0;
    profile->m_State = state;
    profile->m_Image = image;
    return profile;
}

// Creates a Texture2D by running its managed two-argument constructor. The result can be null, so
// whoever stores it has to accept a profile without an image.
OzmirtObject* NewPlaceholderTexture(int32_t width, int32_t height)
{
    if (s_Texture2DClass == nullptr)
        return nullptr;
    // The constructor is picked by its parameter count alone, so it is the two-parameter one that
    // receives width and height.
    OzmirtMethod* constructor = ManagedRuntime::FindMethod(s_Texture2DClass, ".ctor", 2);
    OzmirtObject* texture = ozmirt_object_new(s_Texture2DClass);
    if (texture == nullptr || constructor == nullptr)
        return texture;
    // Value-type arguments are handed over as pointers to the values. They point at this
    // function's own parameters, which stay alive for the whole call.
    void* args[] = {&width, &height};
    // A texture that cannot be made leaves the profile without an image.
    OzmirtObject* exception = nullptr;
    // Passing an exception slot keeps a managed exception from travelling further. It is examined
    // below, and a half-constructed texture is dropped.
    ozmirt_runtime_invoke(constructor, texture, args, &exception);
    return exception == nullptr ? texture : nullptr;
}

// Fills an object that is already allocated. It is shared by the script constructors and
// NewLocalUser, so a profile starts the same way whichever path made it. It also allocates a 32 by
// 32 texture each time, which runs managed code.
void ConstructUserProfileDefaults(UserProfile* self)
{
    self->m_UserName = Str(kPlaceholderUserName);
    self->m_ID = Str("0");
    self->m_IsFriend = 0;
    self->m_State = kUserProfileStateOffline;
    self->m_Image = NewPlaceholderTexture(32, 32);
}

LocalUser* NewLocalUser()
{
    LocalUser* user = New<LocalUser>();
    if (user == nullptr)
        return nullptr;
    // The inherited profile part sits inside LocalUser as base, so the same defaults apply to it.
    // The fields that LocalUser adds are set afterwards.
    ConstructUserProfileDefaults(&user->base);
    user->m_Friends = EmptyArray(UserProfile::s_Class);
    user->m_Authenticated = 0;
    user->m_Underage = 0;
    return user;
}

// The date is in ticks, not seconds. ToAchievement converts the record's seconds before calling
// this.
Achievement* NewAchievement(OzmirtString* id, double percent, bool completed, bool hidden, int64_t date)
{
    Achievement* achievement = New<Achievement>();
    if (achievement == nullptr)
        return nullptr;
    achievement->m_Identifier = id;
    achievement->m_PercentCompleted = percent;
    achievement->m_Completed = completed ? 1 : 0;
    achievement->m_Hidden = hidden ? 1 : 0;
    achievement->m_LastReportedDate = date;
    return achievement;
}

Achievement* NewDefaultAchievement()
{
    // The date is tick zero, which lies kEpochTicks before the Unix epoch, so a new achievement
    // does not show a date in 1970.
    return NewAchievement(Str(kPlaceholderAchievement), 0.0, false, false, 0);
}

// Value and rank are stored unchecked, so -1 is accepted as a rank and NewLeaderboard uses it for
// the placeholder score. The date is in ticks.
Score* NewScore(OzmirtString* leaderboard, int64_t value, OzmirtString* userID, int64_t date, OzmirtString* formatted,
                int32_t rank)
{
    Score* score = New<Score>();
    if (score == nullptr)
        return nullptr;
    score->m_LeaderboardID = leaderboard;
    score->m_Value = value;
    score->m_UserID = userID;
    score->m_Date = date;
    score->m_FormattedValue = formatted;
    score->m_Rank = rank;
    return score;
}

// Builds a complete board with defaults, so strings, arrays and the local score can be read before
// anything is loaded. LeaderboardConstruct copies its fields from a board made here, so a changed
// default reaches script-created boards as well.
Leaderboard* NewLeaderboard()
{
    Leaderboard* board = New<Leaderboard>();
    if (board == nullptr)
        return nullptr;
    board->m_ID = Str(kPlaceholderLeaderboard);
    // The second number is a count, not an end: ten scores starting from 1.
    board->m_Range = ScoreRange{1, 10};
    // User scope 0 prints as Global, and the time scope 2 below prints as AllTime.
    board->m_UserScope = 0;
    board->m_TimeScope = 2;
    board->m_Loading = 0;
    // The placeholder score has value 0, user id "0" and rank -1, dated with the current local
    // time. If its allocation fails, the field is null while the board itself is still returned.
    board->m_LocalUserScore = NewScore(Str(kPlaceholderLeaderboard), 0, Str("0"), CurrentLocalTicks(), Str(""), -1);
    board->m_MaxRange = 0;
    board->m_Scores = EmptyArray(Score::s_Class);
    board->m_Title = Str(kPlaceholderLeaderboard);
    // The user filter is an array of strings. With length 0, LeaderboardToString reports
    // UserFilter: 0.
    board->m_UserIDs = EmptyArray(ozmirt::CorlibClass("System", "String"));
    return board;
}

// ---- Record conversions --------------------------------------------------------------------

UserProfile* ToUserProfile(GcUserProfileData* self)
{
    // Only the exact value 1 makes a friend; a 2 would not, unlike the achievement flags, where
    // any non-zero value counts. The record carries no online state, so the profile is always
    // given the offline one.
    return NewUserProfile(self->userName, self->userID, self->isFriend == 1, kUserProfileStateOffline, self->image);
}

// Converts the record and stores the profile in one existing slot. The array arrives by reference,
// hence the double pointer, but it is neither replaced nor grown, so the caller has to size it
// beforehand.
void AddToArray(GcUserProfileData* self, OzmirtArray** array, int32_t index)
{
    // Tests the caller's array variable, not the address of it; a null there raises a null
    // reference exception in the script.
    if (*array == nullptr)
    {
        RaiseNullReference();
        return;
    }
    // The negative test comes first because the cast would turn -1 into a huge unsigned number.
    // With length 3, indexes 0 to 2 pass and 3 is refused.
    if (index < 0 || static_cast<uint32_t>(index) >= ozmirt_array_length(*array))
    {
        // A bad index is logged rather than thrown, and the array stays as it was, so the script
        // continues without that profile.
        ScriptLog::Message(
            reinterpret_cast<OzmirtObject*>(Str("Failed to add a user profile: the index is out of range.")));
        return;
    }
    *static_cast<UserProfile**>(ozmirt_array_addr(*array, sizeof(void*), static_cast<uint32_t>(index))) =
        ToUserProfile(self);
}

// The strings and the image are passed on as references, so the description shares them with the
// record. Only the hidden flag changes form.
AchievementDescription* ToAchievementDescription(GcAchievementDescriptionData* self)
{
    AchievementDescription* description = New<AchievementDescription>();
    if (description == nullptr)
        return nullptr;
    description->m_Identifier = self->m_Identifier;
    description->m_Title = self->m_Title;
    description->m_Image = self->m_Image;
    description->m_AchievedDescription = self->m_AchievedDescription;
    description->m_UnachievedDescription = self->m_UnachievedDescription;
    // The record holds a 32-bit integer while the object holds a managed Boolean, so any non-zero
    // value is reduced to 1.
    description->m_Hidden = self->m_Hidden != 0 ? 1 : 0;
    description->m_Points = self->m_Points;
    return description;
}

Achievement* ToAchievement(GcAchievementData* self)
{
    // The record's date is a 32-bit count of seconds since the Unix epoch, while the achievement
    // keeps ticks.
    return NewAchievement(self->m_Identifier, self->m_PercentCompleted, self->m_Completed != 0, self->m_Hidden != 0,
                          EpochPlusSeconds(self->m_LastReportedDate));
}

// Joins the two 32-bit halves into one signed 64-bit score. High 1 and low 5 give 4,294,967,296 +
// 5 = 4,294,967,301, and both halves at -1 give -1.
int64_t ScoreValueOf(const GcScoreData& record)
{
    // Each half goes through uint32_t first, so that a low half with its top bit set is not
    // sign-extended over the high half. High 0 with low -1 has to give 4,294,967,295, not -1.
    return static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(record.m_ValueHigh)) << 32) |
                                static_cast<uint64_t>(static_cast<uint32_t>(record.m_ValueLow)));
}

// The record's category becomes the score's leaderboard id and its player id becomes the user id.
// GcLeaderboard uses this both for whole score lists and for the local player's score.
Score* ToScore(GcScoreData* self)
{
    return NewScore(self->m_Category, ScoreValueOf(*self), self->m_PlayerID, EpochPlusSeconds(self->m_Date),
                    self->m_FormattedValue, self->m_Rank);
}

// ---- Text forms ----------------------------------------------------------------------------

OzmirtString* UserProfileToString(UserProfile* self)
{
    // A profile with id 0, name Uninitialized, no friendship and state 3 prints as "0 -
    // Uninitialized - False - Offline". The image is left out.
    const std::string text = ScriptText::Utf8(self->m_ID) + kSeparator + ScriptText::Utf8(self->m_UserName) +
                             kSeparator + BoolText(self->m_IsFriend) + kSeparator + StateName(self->m_State);
    return Str(text.c_str());
}

OzmirtString* AchievementToString(Achievement* self)
{
    // The order is id, percentage, completed, hidden, date. A default achievement starts "unknown
    // - 0 - False - False - ", followed by its date.
    const std::string text = ScriptText::Utf8(self->m_Identifier) + kSeparator + DoubleText(self->m_PercentCompleted) +
                             kSeparator + BoolText(self->m_Completed) + kSeparator + BoolText(self->m_Hidden) +
                             kSeparator + DateText(self->m_LastReportedDate);
    return Str(text.c_str());
}

OzmirtString* AchievementDescriptionToString(AchievementDescription* self)
{
    // Here the points come before the hidden flag, and both descriptions are printed whether or
    // not the achievement has been reached.
    const std::string text = ScriptText::Utf8(self->m_Identifier) + kSeparator + ScriptText::Utf8(self->m_Title) +
                             kSeparator + ScriptText::Utf8(self->m_AchievedDescription) + kSeparator +
                             ScriptText::Utf8(self->m_UnachievedDescription) + kSeparator +
                             std::to_string(self->m_Points) + kSeparator + BoolText(self->m_Hidden);
    return Str(text.c_str());
}

OzmirtString* ScoreToString(Score* self)
{
    // Prints the raw 64-bit value, not m_FormattedValue. The leaderboard id appears under the
    // label Category.
    const std::string text = "Rank: '" + std::to_string(self->m_Rank) + "' Value: '" + std::to_string(self->m_Value) +
                             "' Category: '" + ScriptText::Utf8(self->m_LeaderboardID) + "' PlayerID: '" +
                             ScriptText::Utf8(self->m_UserID) + "' Date: '" + DateText(self->m_Date) + "'";
    return Str(text.c_str());
}

OzmirtString* LeaderboardToString(Leaderboard* self)
{
    // Prints how many scores and filter ids there are, not their contents, and counts a null array
    // as 0 because scripts can set either array to null. A fresh board ends with "Range: [1,10]
    // MaxRange: 0 Scores: 0 UserScope: Global TimeScope: AllTime UserFilter: 0".
    const std::string text =
        "ID: '" + ScriptText::Utf8(self->m_ID) + "' Title: '" + ScriptText::Utf8(self->m_Title) + "' Loading: '" +
        BoolText(self->m_Loading) + "' Range: [" + std::to_string(self->m_Range.from) + "," +
        std::to_string(self->m_Range.count) + "] MaxRange: " + std::to_string(self->m_MaxRange) +
        " Scores: " + std::to_string(self->m_Scores != nullptr ? ozmirt_array_length(self->m_Scores) : 0) +
        " UserScope: " + ScopeName(self->m_UserScope) + " TimeScope: " + TimeScopeName(self->m_TimeScope) +
        " UserFilter: " + std::to_string(self->m_UserIDs != nullptr ? ozmirt_array_length(self->m_UserIDs) : 0);
    return Str(text.c_str());
}

// ---- GcLeaderboard -------------------------------------------------------------------------

namespace
{
// The C++ signature and the name have to describe the same call. The instance comes first in C++
// and is absent from the name's parameter list; the seven other parameters match one to one.
const InternalCall<void(GcLeaderboard*, OzmirtString*, int32_t, int32_t, OzmirtArray*, int32_t, int32_t, OzmirtObject*)>
    s_LeaderboardLoadScores("VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::Internal_LoadScores(System.String,"
                            "System.Int32,System.Int32,System.String[],System.Int32,System.Int32,System.Object)");
const InternalCall<bool(GcLeaderboard*)>
    s_LeaderboardLoading("VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::Loading()");
const InternalCall<void(GcLeaderboard*)>
    s_LeaderboardDispose("VirelEngine.SocialPlatforms.GameCenter.GcLeaderboard::Dispose()");

// Declared as the managed Finalize method, so the collector runs it for a board that has become
// unreachable. It hands FinalizeHandle the same engine call that Dispose makes.
void LeaderboardFinalize(GcLeaderboard* self)
{
    FinalizeHandle(&self->header, GcLeaderboard::s_Class, [self]() { s_LeaderboardDispose(self); });
}
} // namespace

// Ties a wrapper to the generic board that will receive results. A null board is accepted, and the
// setters below then do nothing. The native handle starts at zero.
GcLeaderboard* NewGcLeaderboard(Leaderboard* board)
{
    GcLeaderboard* leaderboard = New<GcLeaderboard>();
    if (leaderboard == nullptr)
        return nullptr;
    leaderboard->m_GenericLeaderboard = board;
    leaderboard->m_InternalLeaderboard = 0;
    return leaderboard;
}

// Compares object identity, so another board with the same id does not match. A null argument
// matches a wrapper that has no board.
bool GcLeaderboardContains(GcLeaderboard* self, Leaderboard* board)
{
    return self->m_GenericLeaderboard == board;
}

// Replaces the board's whole score list with converted copies of the records. Nothing is appended,
// and an empty input leaves an empty list.
void GcLeaderboardSetScores(GcLeaderboard* self, OzmirtArray* records)
{
    // Tested before the records, so without a board even a null array is ignored quietly instead
    // of raising an exception.
    if (self->m_GenericLeaderboard == nullptr)
        return;
    if (records == nullptr)
    {
        RaiseNullReference();
        return;
    }
    const uint32_t length = ozmirt_array_length(records);
    // The new array is filled completely before it is assigned at the end, so the board keeps its
    // previous scores until every record has been converted.
    OzmirtArray* scores = ozmirt_array_new(Score::s_Class, length);
    // The two arrays have different strides. Records lie inline, 48 bytes each, so record 2 starts
    // at byte 96, while the result holds object references one pointer wide.
    for (uint32_t i = 0; i < length; ++i)
        *static_cast<Score**>(ozmirt_array_addr(scores, sizeof(void*), i)) =
            ToScore(static_cast<GcScoreData*>(ozmirt_array_addr(records, sizeof(GcScoreData), i)));
    self->m_GenericLeaderboard->m_Scores = scores;
}

// The record arrives by value, so ToScore can be given the address of this function's own copy.
// The score it creates takes over the values and string references and does not keep that address.
void GcLeaderboardSetLocalScore(GcLeaderboard* self, GcScoreData record)
{
    if (self->m_GenericLeaderboard != nullptr)
        self->m_GenericLeaderboard->m_LocalUserScore = ToScore(&record);
}

// Changes only the number on the generic board; the requested range and the scores already stored
// are left alone.
void GcLeaderboardSetMaxRange(GcLeaderboard* self, uint32_t maxRange)
{
    if (self->m_GenericLeaderboard != nullptr)
        self->m_GenericLeaderboard->m_MaxRange = maxRange;
}

void GcLeaderboardSetTitle(GcLeaderboard* self, OzmirtString* title)
{
    if (self->m_GenericLeaderboard != nullptr)
        self->m_GenericLeaderboard->m_Title = title;
}

// Forwards the request unchanged. From, count and the two scopes are all plain 32-bit integers, so
// arguments in the wrong order would still compile; the order is id, from, count, filter, user
// scope, time scope, callback.
void GcLeaderboardInternalLoadScores(GcLeaderboard* self, OzmirtString* id, int32_t from, int32_t count,
                                     OzmirtArray* filter, int32_t userScope, int32_t timeScope, OzmirtObject* callback)
{
    s_LeaderboardLoadScores(self, id, from, count, filter, userScope, timeScope, callback);
}

// Asks the engine about this wrapper. The m_Loading field of the generic board is separate and is
// not consulted.
bool GcLeaderboardLoading(GcLeaderboard* self)
{
    return s_LeaderboardLoading(self);
}

// Lets scripts release the native side at a time they choose, through the engine call that the
// finaliser also uses.
void GcLeaderboardDispose(GcLeaderboard* self)
{
    s_LeaderboardDispose(self);
}

// ---- Declaration ---------------------------------------------------------------------------

namespace
{
// Getters and setters of plain fields.
OzmirtString* ProfileUserName(UserProfile* self)
{
    return self->m_UserName;
}
OzmirtString* ProfileId(UserProfile* self)
{
    return self->m_ID;
}
bool ProfileIsFriend(UserProfile* self)
{
    return self->m_IsFriend != 0;
}
int32_t ProfileState(UserProfile* self)
{
    return self->m_State;
}
OzmirtObject* ProfileImage(UserProfile* self)
{
    return self->m_Image;
}
// The setters in this group keep the reference they are given, without a copy or a null check, so
// a null passed in is what the getter later returns.
void ProfileSetUserName(UserProfile* self, OzmirtString* name)
{
    self->m_UserName = name;
}
void ProfileSetUserID(UserProfile* self, OzmirtString* id)
{
    self->m_ID = id;
}
void ProfileSetImage(UserProfile* self, OzmirtObject* image)
{
    self->m_Image = image;
}
void LocalUserSetFriends(LocalUser* self, OzmirtArray* friends)
{
    self->m_Friends = friends;
}
OzmirtArray* LocalUserFriends(LocalUser* self)
{
    return self->m_Friends;
}
// The native bool is written as 0 or 1, and the getter accepts any non-zero value as true.
void LocalUserSetAuthenticated(LocalUser* self, bool value)
{
    self->m_Authenticated = value ? 1 : 0;
}
bool LocalUserAuthenticated(LocalUser* self)
{
    return self->m_Authenticated != 0;
}
void LocalUserSetUnderage(LocalUser* self, bool value)
{
    self->m_Underage = value ? 1 : 0;
}
bool LocalUserUnderage(LocalUser* self)
{
    return self->m_Underage != 0;
}
// The script constructor: the runtime has already allocated the object, so only its fields are
// filled.
void UserProfileConstruct(UserProfile* self)
{
    ConstructUserProfileDefaults(self);
}
// The authenticated and underage flags are not written here, because a managed object's fields are
// zero before its constructor runs. NewLocalUser arrives at the same state by setting them itself.
void LocalUserConstruct(LocalUser* self)
{
    ConstructUserProfileDefaults(&self->base);
    self->m_Friends = EmptyArray(UserProfile::s_Class);
}
OzmirtString* AchievementId(Achievement* self)
{
    return self->m_Identifier;
}
void AchievementSetId(Achievement* self, OzmirtString* id)
{
    self->m_Identifier = id;
}
double AchievementPercent(Achievement* self)
{
    return self->m_PercentCompleted;
}
void AchievementSetPercent(Achievement* self, double percent)
{
    self->m_PercentCompleted = percent;
}
bool AchievementCompleted(Achievement* self)
{
    return self->m_Completed != 0;
}
bool AchievementHidden(Achievement* self)
{
    return self->m_Hidden != 0;
}
// Returns raw ticks as a 64-bit integer, matching the type the field is declared with.
int64_t AchievementDate(Achievement* self)
{
    return self->m_LastReportedDate;
}
OzmirtString* DescriptionId(AchievementDescription* self)
{
    return self->m_Identifier;
}
void DescriptionSetId(AchievementDescription* self, OzmirtString* id)
{
    self->m_Identifier = id;
}
OzmirtString* DescriptionTitle(AchievementDescription* self)
{
    return self->m_Title;
}
OzmirtObject* DescriptionImage(AchievementDescription* self)
{
    return self->m_Image;
}
void DescriptionSetImage(AchievementDescription* self, OzmirtObject* image)
{
    self->m_Image = image;
}
int32_t DescriptionPoints(AchievementDescription* self)
{
    return self->m_Points;
}
bool DescriptionHidden(AchievementDescription* self)
{
    return self->m_Hidden != 0;
}
OzmirtString* ScoreLeaderboardId(Score* self)
{
    return self->m_LeaderboardID;
}
void ScoreSetLeaderboardId(Score* self, OzmirtString* id)
{
    self->m_LeaderboardID = id;
}
int64_t ScoreValue(Score* self)
{
    return self->m_Value;
}
void ScoreSetValue(Score* self, int64_t value)
{
    self->m_Value = value;
}
OzmirtString* ScoreUserId(Score* self)
{
    return self->m_UserID;
}
int32_t ScoreRank(Score* self)
{
    return self->m_Rank;
}
int64_t ScoreDate(Score* self)
{
    return self->m_Date;
}
OzmirtString* LeaderboardId(Leaderboard* self)
{
    return self->m_ID;
}
void LeaderboardSetId(Leaderboard* self, OzmirtString* id)
{
    self->m_ID = id;
}
int32_t LeaderboardUserScope(Leaderboard* self)
{
    return self->m_UserScope;
}
void LeaderboardSetUserScope(Leaderboard* self, int32_t scope)
{
    self->m_UserScope = scope;
}
// The range is a value type and is returned as a copy. Changing the copy has no effect on the
// board until it is passed to set_range.
ScoreRange LeaderboardRange(Leaderboard* self)
{
    return self->m_Range;
}
void LeaderboardSetRange(Leaderboard* self, ScoreRange range)
{
    self->m_Range = range;
}
int32_t LeaderboardTimeScope(Leaderboard* self)
{
    return self->m_TimeScope;
}
void LeaderboardSetTimeScope(Leaderboard* self, int32_t scope)
{
    self->m_TimeScope = scope;
}
void LeaderboardSetLocalUserScore(Leaderboard* self, Score* score)
{
    self->m_LocalUserScore = score;
}
Score* LeaderboardLocalUserScore(Leaderboard* self)
{
    return self->m_LocalUserScore;
}
void LeaderboardSetMaxRange(Leaderboard* self, uint32_t value)
{
    self->m_MaxRange = value;
}
uint32_t LeaderboardMaxRange(Leaderboard* self)
{
    return self->m_MaxRange;
}
// Stores the array itself, so later changes to its elements show through the board.
// GcLeaderboardSetScores, by contrast, assigns an array it has just built.
void LeaderboardSetScores(Leaderboard* self, OzmirtArray* scores)
{
    self->m_Scores = scores;
}
OzmirtArray* LeaderboardScores(Leaderboard* self)
{
    return self->m_Scores;
}
void LeaderboardSetTitle(Leaderboard* self, OzmirtString* title)
{
    self->m_Title = title;
}
OzmirtString* LeaderboardTitle(Leaderboard* self)
{
    return self->m_Title;
}
// Returns the board's own array rather than a copy, so a script that edits an element edits the
// filter.
OzmirtArray* LeaderboardGetUserFilter(Leaderboard* self)
{
    return self->m_UserIDs;
}
void LeaderboardSetUserFilter(Leaderboard* self, OzmirtArray* ids)
{
    self->m_UserIDs = ids;
}
// Builds a second board with NewLeaderboard and takes over its fields, which keeps the defaults in
// one place. The strings, arrays and score are then shared by reference, and the temporary board
// is left for the collector. If it cannot be made, the object keeps its zeroed fields.
void LeaderboardConstruct(Leaderboard* self)
{
    Leaderboard* made = NewLeaderboard();
    // The copy starts after the object header, because the header belongs to each object and must
    // not be overwritten. Taking the length from sizeof means a field added to Leaderboard is
    // carried over too.
    if (made != nullptr)
        memcpy(reinterpret_cast<char*>(self) + sizeof(OzmirtObject),
               reinterpret_cast<char*>(made) + sizeof(OzmirtObject), sizeof(Leaderboard) - sizeof(OzmirtObject));
}
// For a value type, self points straight at the fields with no object header before them. The
// record conversions, such as ToScore, receive their records in the same way.
void ScoreRangeConstruct(ScoreRange* self, int32_t from, int32_t count)
{
    self->from = from;
    self->count = count;
}
void GcLeaderboardConstruct(GcLeaderboard* self, Leaderboard* board)
{
    self->m_GenericLeaderboard = board;
    self->m_InternalLeaderboard = 0;
}
} // namespace

// Creates the managed classes and binds the functions above as their methods. The order matters,
// because a class has to exist before another uses it: UserProfile before LocalUser and the
// AddToArray signature, ScoreRange and Score before Leaderboard, GcScoreData and Leaderboard
// before GcLeaderboard.
void DeclareSocialResultClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* object = CorlibClass("System", "Object");
    OzmirtClass* string = CorlibClass("System", "String");
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    OzmirtClass* int64 = CorlibClass("System", "Int64");
    OzmirtClass* uint32 = CorlibClass("System", "UInt32");
    OzmirtClass* boolean = CorlibClass("System", "Boolean");
    OzmirtClass* float64 = CorlibClass("System", "Double");
    OzmirtClass* intptr = CorlibClass("System", "IntPtr");
    // Only looks for a core module that is already loaded, so that module has to be in place first
    // if textures are to be found.
    OzmirtImage* core = ozmirt_image_loaded("VirelEngine.CoreModule.dll");
    s_Texture2DClass = core != nullptr ? ozmirt_class_from_name(core, "VirelEngine", "Texture2D") : nullptr;
    // Image fields need some type even without Texture2D. Object can hold any reference, so the
    // classes can still be declared.
    OzmirtClass* texture = s_Texture2DClass != nullptr ? s_Texture2DClass : object;
    // Managed field offsets count from the start of an object, header included. This is what has
    // to be added for structs that do not contain the header themselves.
    const int32_t header = kOzmirtObjectHeaderSize;
    const uint32_t kPrivate = kOzmirtFieldAttrPrivate;
    struct Field
    {
        const char* name;
        OzmirtClass* type;
        size_t offset;
    };
    // The base depends on the kind of type. Reference classes pass 0, because their C++ structs
    // already begin with the header; value types pass the header size, because theirs begin at the
    // first field. Rank in GcScoreData is thus declared at header + 40. The wrong base would make
    // scripts read neighbouring data.
    const auto addFields = [&](OzmirtClass* klass, int32_t base, std::initializer_list<Field> fields)
    {
        for (const Field& field : fields)
            AddField(klass, field.name, TypeOf(field.type), base + int32_t(field.offset), kPrivate);
    };

    // Fields that use one of these enums fall back to Int32 if its declaration gives null. The
    // storage is the same 32 bits either way.
    OzmirtClass* status = DeclareEnum(image, kSocialNamespace, "UserProfileStatus", int32);
    OzmirtClass* userScope = DeclareEnum(image, kSocialNamespace, "ScoreQueryUserScope", int32);
    OzmirtClass* timeScope = DeclareEnum(image, kSocialNamespace, "LeaderboardTimeScope", int32);
    (void)status;

    // The declared size is that of the bare fields, 8 bytes, without a header.
    ScoreRange::s_Class = DeclareValueType(image, kSocialNamespace, "ScoreRange", int32_t(sizeof(ScoreRange)));
    addFields(ScoreRange::s_Class, header,
              {{"from", int32, offsetof(ScoreRange, from)}, {"count", int32, offsetof(ScoreRange, count)}});
    AddInstanceMethod<&ScoreRangeConstruct>(ScoreRange::s_Class, ".ctor");

    UserProfile::s_Class = DeclareClass(image, kSocialNamespace, "UserProfile", object, int32_t(sizeof(UserProfile)));
    addFields(UserProfile::s_Class, 0,
              {{"m_UserName", string, offsetof(UserProfile, m_UserName)},
               {"m_ID", string, offsetof(UserProfile, m_ID)},
               {"m_IsFriend", boolean, offsetof(UserProfile, m_IsFriend)},
               {"m_State", status != nullptr ? status : int32, offsetof(UserProfile, m_State)},
               {"m_Image", texture, offsetof(UserProfile, m_Image)}});
    AddInstanceMethod<&UserProfileConstruct>(UserProfile::s_Class, ".ctor");
    AddInstanceMethod<&ProfileUserName>(UserProfile::s_Class, "get_userName");
    AddInstanceMethod<&ProfileId>(UserProfile::s_Class, "get_id");
    AddInstanceMethod<&ProfileIsFriend>(UserProfile::s_Class, "get_isFriend");
    AddInstanceMethod<&ProfileState>(UserProfile::s_Class, "get_state");
    AddInstanceMethod<&ProfileImage>(UserProfile::s_Class, "get_image");
    AddInstanceMethod<&ProfileSetUserName>(UserProfile::s_Class, "SetUserName");
    AddInstanceMethod<&ProfileSetUserID>(UserProfile::s_Class, "SetUserID");
    AddInstanceMethod<&ProfileSetImage>(UserProfile::s_Class, "SetImage");
    // The virtual attribute makes this override Object's ToString, so converting a profile to text
    // through a plain object reference reaches it as well. The other ToString methods are declared
    // the same way.
    AddInstanceMethod<&UserProfileToString>(UserProfile::s_Class, "ToString",
                                            kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);

    // UserProfile is the parent, so the profile's getters and setters also work on a LocalUser.
    // That depends on the profile part lying at the very start of the C++ struct.
    LocalUser::s_Class =
        DeclareClass(image, kSocialNamespace, "LocalUser", UserProfile::s_Class, int32_t(sizeof(LocalUser)));
    // Only the added fields are listed, since the inherited ones come from the parent. The friends
    // field is typed Object although it holds an array.
    addFields(LocalUser::s_Class, 0,
              {{"m_Friends", object, offsetof(LocalUser, m_Friends)},
               {"m_Authenticated", boolean, offsetof(LocalUser, m_Authenticated)},
               {"m_Underage", boolean, offsetof(LocalUser, m_Underage)}});
    AddInstanceMethod<&LocalUserConstruct>(LocalUser::s_Class, ".ctor");
    AddInstanceMethod<&LocalUserSetFriends>(LocalUser::s_Class, "SetFriends");
    AddInstanceMethod<&LocalUserFriends>(LocalUser::s_Class, "get_friends");
    AddInstanceMethod<&LocalUserSetAuthenticated>(LocalUser::s_Class, "SetAuthenticated");
    AddInstanceMethod<&LocalUserAuthenticated>(LocalUser::s_Class, "get_authenticated");
    AddInstanceMethod<&LocalUserSetUnderage>(LocalUser::s_Class, "SetUnderage");
    AddInstanceMethod<&LocalUserUnderage>(LocalUser::s_Class, "get_underage");

    Achievement::s_Class = DeclareClass(image, kSocialNamespace, "Achievement", object, int32_t(sizeof(Achievement)));
    // The entries need not follow memory order, because each one carries its own offset.
    addFields(Achievement::s_Class, 0,
              {{"m_LastReportedDate", int64, offsetof(Achievement, m_LastReportedDate)},
               {"m_Identifier", string, offsetof(Achievement, m_Identifier)},
               {"m_PercentCompleted", float64, offsetof(Achievement, m_PercentCompleted)},
               {"m_Completed", boolean, offsetof(Achievement, m_Completed)},
               {"m_Hidden", boolean, offsetof(Achievement, m_Hidden)}});
    AddInstanceMethod<&AchievementId>(Achievement::s_Class, "get_id");
    AddInstanceMethod<&AchievementSetId>(Achievement::s_Class, "set_id");
    AddInstanceMethod<&AchievementPercent>(Achievement::s_Class, "get_percentCompleted");
    AddInstanceMethod<&AchievementSetPercent>(Achievement::s_Class, "set_percentCompleted");
    AddInstanceMethod<&AchievementCompleted>(Achievement::s_Class, "get_completed");
    AddInstanceMethod<&AchievementHidden>(Achievement::s_Class, "get_hidden");
    AddInstanceMethod<&AchievementDate>(Achievement::s_Class, "get_lastReportedDate");
    AddInstanceMethod<&AchievementToString>(Achievement::s_Class, "ToString",
                                            kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);

    AchievementDescription::s_Class = DeclareClass(image, kSocialNamespace, "AchievementDescription", object,
                                                   int32_t(sizeof(AchievementDescription)));
    addFields(AchievementDescription::s_Class, 0,
              {{"m_Title", string, offsetof(AchievementDescription, m_Title)},
               {"m_Image", texture, offsetof(AchievementDescription, m_Image)},
               {"m_AchievedDescription", string, offsetof(AchievementDescription, m_AchievedDescription)},
               {"m_UnachievedDescription", string, offsetof(AchievementDescription, m_UnachievedDescription)},
               {"m_Hidden", boolean, offsetof(AchievementDescription, m_Hidden)},
               {"m_Points", int32, offsetof(AchievementDescription, m_Points)},
               {"m_Identifier", string, offsetof(AchievementDescription, m_Identifier)}});
    AddInstanceMethod<&DescriptionId>(AchievementDescription::s_Class, "get_id");
    AddInstanceMethod<&DescriptionSetId>(AchievementDescription::s_Class, "set_id");
    AddInstanceMethod<&DescriptionTitle>(AchievementDescription::s_Class, "get_title");
    AddInstanceMethod<&DescriptionImage>(AchievementDescription::s_Class, "get_image");
    AddInstanceMethod<&DescriptionSetImage>(AchievementDescription::s_Class, "SetImage");
    AddInstanceMethod<&DescriptionPoints>(AchievementDescription::s_Class, "get_points");
    AddInstanceMethod<&DescriptionHidden>(AchievementDescription::s_Class, "get_hidden");
    AddInstanceMethod<&AchievementDescriptionToString>(AchievementDescription::s_Class, "ToString",
                                                       kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);

    Score::s_Class = DeclareClass(image, kSocialNamespace, "Score", object, int32_t(sizeof(Score)));
    addFields(Score::s_Class, 0,
              {{"m_Date", int64, offsetof(Score, m_Date)},
               {"m_FormattedValue", string, offsetof(Score, m_FormattedValue)},
               {"m_UserID", string, offsetof(Score, m_UserID)},
               {"m_Rank", int32, offsetof(Score, m_Rank)},
               {"m_LeaderboardID", string, offsetof(Score, m_LeaderboardID)},
               {"m_Value", int64, offsetof(Score, m_Value)}});
    AddInstanceMethod<&ScoreLeaderboardId>(Score::s_Class, "get_leaderboardID");
    AddInstanceMethod<&ScoreSetLeaderboardId>(Score::s_Class, "set_leaderboardID");
    AddInstanceMethod<&ScoreValue>(Score::s_Class, "get_value");
    AddInstanceMethod<&ScoreSetValue>(Score::s_Class, "set_value");
    AddInstanceMethod<&ScoreUserId>(Score::s_Class, "get_userID");
    AddInstanceMethod<&ScoreRank>(Score::s_Class, "get_rank");
    AddInstanceMethod<&ScoreDate>(Score::s_Class, "get_date");
    AddInstanceMethod<&ScoreToString>(Score::s_Class, "ToString", kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);

    Leaderboard::s_Class = DeclareClass(image, kSocialNamespace, "Leaderboard", object, int32_t(sizeof(Leaderboard)));
    // Score and ScoreRange are used as field types here, so their handles must already be set. The
    // two arrays are typed as Object.
    addFields(Leaderboard::s_Class, 0,
              {{"m_Loading", boolean, offsetof(Leaderboard, m_Loading)},
               {"m_LocalUserScore", Score::s_Class, offsetof(Leaderboard, m_LocalUserScore)},
               {"m_MaxRange", uint32, offsetof(Leaderboard, m_MaxRange)},
               {"m_Scores", object, offsetof(Leaderboard, m_Scores)},
               {"m_Title", string, offsetof(Leaderboard, m_Title)},
               {"m_UserIDs", object, offsetof(Leaderboard, m_UserIDs)},
               {"m_ID", string, offsetof(Leaderboard, m_ID)},
               {"m_UserScope", userScope != nullptr ? userScope : int32, offsetof(Leaderboard, m_UserScope)},
               {"m_Range", ScoreRange::s_Class, offsetof(Leaderboard, m_Range)},
               {"m_TimeScope", timeScope != nullptr ? timeScope : int32, offsetof(Leaderboard, m_TimeScope)}});
    AddInstanceMethod<&LeaderboardConstruct>(Leaderboard::s_Class, ".ctor");
    AddInstanceMethod<&LeaderboardId>(Leaderboard::s_Class, "get_id");
    AddInstanceMethod<&LeaderboardSetId>(Leaderboard::s_Class, "set_id");
    AddInstanceMethod<&LeaderboardUserScope>(Leaderboard::s_Class, "get_userScope");
    AddInstanceMethod<&LeaderboardSetUserScope>(Leaderboard::s_Class, "set_userScope");
    AddInstanceMethod<&LeaderboardRange>(Leaderboard::s_Class, "get_range");
    AddInstanceMethod<&LeaderboardSetRange>(Leaderboard::s_Class, "set_range");
    AddInstanceMethod<&LeaderboardTimeScope>(Leaderboard::s_Class, "get_timeScope");
    AddInstanceMethod<&LeaderboardSetTimeScope>(Leaderboard::s_Class, "set_timeScope");
    AddInstanceMethod<&LeaderboardSetLocalUserScore>(Leaderboard::s_Class, "SetLocalUserScore");
    AddInstanceMethod<&LeaderboardLocalUserScore>(Leaderboard::s_Class, "get_localUserScore");
    AddInstanceMethod<&LeaderboardSetMaxRange>(Leaderboard::s_Class, "SetMaxRange");
    AddInstanceMethod<&LeaderboardMaxRange>(Leaderboard::s_Class, "get_maxRange");
    AddInstanceMethod<&LeaderboardSetScores>(Leaderboard::s_Class, "SetScores");
    AddInstanceMethod<&LeaderboardScores>(Leaderboard::s_Class, "get_scores");
    AddInstanceMethod<&LeaderboardSetTitle>(Leaderboard::s_Class, "SetTitle");
    AddInstanceMethod<&LeaderboardTitle>(Leaderboard::s_Class, "get_title");
    AddInstanceMethod<&LeaderboardGetUserFilter>(Leaderboard::s_Class, "GetUserFilter");
    AddInstanceMethod<&LeaderboardSetUserFilter>(Leaderboard::s_Class, "SetUserFilter");
    AddInstanceMethod<&LeaderboardToString>(Leaderboard::s_Class, "ToString",
                                            kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);

    // The size has to equal the C++ size, because arrays of records are walked with sizeof as the
    // stride.
    GcUserProfileData::s_Class =
        DeclareValueType(image, kGameCenterNamespace, "GcUserProfileData", int32_t(sizeof(GcUserProfileData)));
    // The friend flag is an Int32 here, as the bridge writes it, and becomes a Boolean in the
    // UserProfile.
    addFields(GcUserProfileData::s_Class, header,
              {{"userName", string, offsetof(GcUserProfileData, userName)},
               {"userID", string, offsetof(GcUserProfileData, userID)},
               {"isFriend", int32, offsetof(GcUserProfileData, isFriend)},
               {"image", texture, offsetof(GcUserProfileData, image)}});
    AddInstanceMethod<&ToUserProfile>(GcUserProfileData::s_Class, "ToUserProfile");
    // The signature is written out because an OzmirtArray** parameter does not tell its element
    // type. Scripts see a UserProfile array passed by reference.
    AddInstanceMethodTyped<&AddToArray>(GcUserProfileData::s_Class, "AddToArray", TypeOf(CorlibClass("System", "Void")),
                                        {ByRefTypeOf(ozmirt_array_class_get(UserProfile::s_Class, 1)), TypeOf(int32)});

    GcAchievementDescriptionData::s_Class = DeclareValueType(
        image, kGameCenterNamespace, "GcAchievementDescriptionData", int32_t(sizeof(GcAchievementDescriptionData)));
    addFields(GcAchievementDescriptionData::s_Class, header,
              {{"m_Identifier", string, offsetof(GcAchievementDescriptionData, m_Identifier)},
               {"m_Title", string, offsetof(GcAchievementDescriptionData, m_Title)},
               {"m_Image", texture, offsetof(GcAchievementDescriptionData, m_Image)},
               {"m_AchievedDescription", string, offsetof(GcAchievementDescriptionData, m_AchievedDescription)},
               {"m_UnachievedDescription", string, offsetof(GcAchievementDescriptionData, m_UnachievedDescription)},
               {"m_Hidden", int32, offsetof(GcAchievementDescriptionData, m_Hidden)},
               {"m_Points", int32, offsetof(GcAchievementDescriptionData, m_Points)}});
    AddInstanceMethod<&ToAchievementDescription>(GcAchievementDescriptionData::s_Class, "ToAchievementDescription");

    GcAchievementData::s_Class =
        DeclareValueType(image, kGameCenterNamespace, "GcAchievementData", int32_t(sizeof(GcAchievementData)));
    // Both flags and the date are 32-bit integers in the record. The Achievement class stores
    // Booleans and 64-bit ticks instead, so the two field tables are not interchangeable.
    addFields(GcAchievementData::s_Class, header,
              {{"m_Identifier", string, offsetof(GcAchievementData, m_Identifier)},
               {"m_PercentCompleted", float64, offsetof(GcAchievementData, m_PercentCompleted)},
               {"m_Completed", int32, offsetof(GcAchievementData, m_Completed)},
               {"m_Hidden", int32, offsetof(GcAchievementData, m_Hidden)},
               {"m_LastReportedDate", int32, offsetof(GcAchievementData, m_LastReportedDate)}});
    AddInstanceMethod<&ToAchievement>(GcAchievementData::s_Class, "ToAchievement");

    GcScoreData::s_Class = DeclareValueType(image, kGameCenterNamespace, "GcScoreData", int32_t(sizeof(GcScoreData)));
    // The score value is exposed as its two 32-bit halves; ToScore joins them.
    addFields(GcScoreData::s_Class, header,
              {{"m_Category", string, offsetof(GcScoreData, m_Category)},
               {"m_ValueLow", int32, offsetof(GcScoreData, m_ValueLow)},
               {"m_ValueHigh", int32, offsetof(GcScoreData, m_ValueHigh)},
               {"m_Date", int32, offsetof(GcScoreData, m_Date)},
               {"m_FormattedValue", string, offsetof(GcScoreData, m_FormattedValue)},
               {"m_PlayerID", string, offsetof(GcScoreData, m_PlayerID)},
               {"m_Rank", int32, offsetof(GcScoreData, m_Rank)}});
    AddInstanceMethod<&ToScore>(GcScoreData::s_Class, "ToScore");

    GcLeaderboard::s_Class =
        DeclareClass(image, kGameCenterNamespace, "GcLeaderboard", object, int32_t(sizeof(GcLeaderboard)));
    // The native handle is declared as IntPtr, so it is as wide as a pointer.
    addFields(GcLeaderboard::s_Class, 0,
              {{"m_InternalLeaderboard", intptr, offsetof(GcLeaderboard, m_InternalLeaderboard)},
               {"m_GenericLeaderboard", Leaderboard::s_Class, offsetof(GcLeaderboard, m_GenericLeaderboard)}});
    AddInstanceMethod<&GcLeaderboardConstruct>(GcLeaderboard::s_Class, ".ctor");
    AddInstanceMethod<&GcLeaderboardContains>(GcLeaderboard::s_Class, "Contains");
    // Typed by hand for the same reason as AddToArray: the element type, GcScoreData, decides the
    // layout that GcLeaderboardSetScores walks through.
    AddInstanceMethodTyped<&GcLeaderboardSetScores>(GcLeaderboard::s_Class, "SetScores",
                                                    TypeOf(CorlibClass("System", "Void")),
                                                    {TypeOf(ozmirt_array_class_get(GcScoreData::s_Class, 1))});
    AddInstanceMethod<&GcLeaderboardSetLocalScore>(GcLeaderboard::s_Class, "SetLocalScore");
    AddInstanceMethod<&GcLeaderboardSetMaxRange>(GcLeaderboard::s_Class, "SetMaxRange");
    AddInstanceMethod<&GcLeaderboardSetTitle>(GcLeaderboard::s_Class, "SetTitle");
    AddInstanceMethod<&GcLeaderboardInternalLoadScores>(GcLeaderboard::s_Class, "Internal_LoadScores");
    AddInstanceMethod<&GcLeaderboardLoading>(GcLeaderboard::s_Class, "Loading");
    AddInstanceMethod<&GcLeaderboardDispose>(GcLeaderboard::s_Class, "Dispose");
    // The name together with the virtual and family attributes makes this an override of Object's
    // Finalize, which is how the runtime knows that the class needs finalisation.
    AddInstanceMethod<&LeaderboardFinalize>(GcLeaderboard::s_Class, "Finalize",
                                            kOzmirtMethodAttrFamily | kOzmirtMethodAttrVirtual);
}
} // namespace social
} // namespace VirelEngine
