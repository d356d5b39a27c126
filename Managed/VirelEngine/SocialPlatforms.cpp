// The social front, the platform holder and GameCenterPlatform: requests gated on sign-in and
// sent through internal calls, the entry points the game service's bridge calls by name, and
// the module image's declaration.
#include "Managed/VirelEngine/SocialPlatforms.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/RuntimeChecks.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/SocialResults.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstring>

namespace VirelEngine
{
namespace social
{
// These class pointers stay null until DeclareSocialPlatformClasses fills them, so the module must
// be declared before a request allocates an object or builds a delegate.
OzmirtClass* GameCenterPlatform::s_Class = nullptr;
OzmirtClass* SocialCallbacks::s_Success = nullptr;
OzmirtClass* SocialCallbacks::s_SuccessError = nullptr;
OzmirtClass* SocialCallbacks::s_Profiles = nullptr;
OzmirtClass* SocialCallbacks::s_Descriptions = nullptr;
OzmirtClass* SocialCallbacks::s_Achievements = nullptr;
OzmirtClass* SocialCallbacks::s_Scores = nullptr;

// Runs the class initialiser before handing out the static data, so callers find the arrays that
// PlatformClassInitializer makes.
GameCenterPlatformStatics* GameCenterPlatform::Statics()
{
    ozmirt::EnsureClassInitialized(s_Class);
    return static_cast<GameCenterPlatformStatics*>(ozmirt_class_get_static_data(s_Class));
}

namespace
{
#define VIREL_GC_CALL(member) "VirelEngine.SocialPlatforms.GameCenter.GameCenterPlatform::" member
// Each call is named by its full managed signature, and the template argument has to agree with
// that text by hand, because the compiler cannot compare them. For example,
// (System.Int64,System.String,System.Object) goes with int64_t, OzmirtString* and OzmirtObject*.
const InternalCall<void()> s_Authenticate(VIREL_GC_CALL("Internal_Authenticate()"));
const InternalCall<bool()> s_Authenticated(VIREL_GC_CALL("Internal_Authenticated()"));
const InternalCall<OzmirtString*()> s_UserName(VIREL_GC_CALL("Internal_UserName()"));
const InternalCall<OzmirtString*()> s_UserID(VIREL_GC_CALL("Internal_UserID()"));
const InternalCall<bool()> s_Underage(VIREL_GC_CALL("Internal_Underage()"));
const InternalCall<OzmirtObject*()> s_UserImage(VIREL_GC_CALL("Internal_UserImage()"));
// The callback goes along as a plain object, and the matching entry points take a callback as a
// parameter, so these requests keep no static for it. Sign-in and the achievement reset pass none
// and store theirs instead.
const InternalCall<void(OzmirtObject*)> s_LoadFriends(VIREL_GC_CALL("Internal_LoadFriends(System.Object)"));
const InternalCall<void(OzmirtObject*)>
    s_LoadAchievementDescriptions(VIREL_GC_CALL("Internal_LoadAchievementDescriptions(System.Object)"));
const InternalCall<void(OzmirtObject*)> s_LoadAchievements(VIREL_GC_CALL("Internal_LoadAchievements(System.Object)"));
const InternalCall<void(OzmirtString*, double, OzmirtObject*)>
    s_ReportProgress(VIREL_GC_CALL("Internal_ReportProgress(System.String,System.Double,System.Object)"));
const InternalCall<void(int64_t, OzmirtString*, OzmirtObject*)>
    s_ReportScore(VIREL_GC_CALL("Internal_ReportScore(System.Int64,System.String,System.Object)"));
const InternalCall<void(OzmirtString*, OzmirtObject*)>
    s_LoadScores(VIREL_GC_CALL("Internal_LoadScores(System.String,System.Object)"));
const InternalCall<void()> s_ShowAchievementsUI(VIREL_GC_CALL("Internal_ShowAchievementsUI()"));
const InternalCall<void()> s_ShowLeaderboardUI(VIREL_GC_CALL("Internal_ShowLeaderboardUI()"));
const InternalCall<void(OzmirtArray*, OzmirtObject*)>
    s_LoadUsers(VIREL_GC_CALL("Internal_LoadUsers(System.String[],System.Object)"));
const InternalCall<void()> s_ResetAllAchievements(VIREL_GC_CALL("Internal_ResetAllAchievements()"));
const InternalCall<void(bool)>
    s_ShowDefaultAchievementBanner(VIREL_GC_CALL("Internal_ShowDefaultAchievementBanner(System.Boolean)"));
const InternalCall<void(OzmirtString*, int32_t)>
    s_ShowSpecificLeaderboardUI(VIREL_GC_CALL("Internal_ShowSpecificLeaderboardUI(System.String,System.Int32)"));
#undef VIREL_GC_CALL

// The script texts of the informational lines.
const char kNotSignedIn[] = "Not authenticated with the game service; the request is answered at once.";
const char kDescriptionImageOutOfRange[] = "An achievement description image's index is out of range.";
const char kNoDescriptions[] = "No achievement descriptions were returned.";
const char kNoAchievements[] = "No achievements were returned.";
const char kUserImageOutOfRange[] = "Failed to set a user image: the index is out of range.";
const char kUserImageLeftOut[] = "The image is left out.";

// Goes through the script facade, so a logger installed by a script receives these lines too.
void Log(const char* text)
{
    ScriptLog::Message(reinterpret_cast<OzmirtObject*>(ozmirt_string_new(text)));
}

// Delegate arguments of value type are passed by address, so the flag needs a local that lives
// through the call. A null callback is allowed and means nobody is told.
void CallSuccess(OzmirtObject* callback, bool success)
{
    if (callback == nullptr)
        return;
    bool value = success;
    void* args[] = {&value};
    ozmirt::InvokeDelegate(callback, args);
}

// An array is a reference, so the pointer itself is the argument, unlike the flag in CallSuccess.
void CallWithArray(OzmirtObject* callback, OzmirtArray* array)
{
    if (callback == nullptr)
        return;
    void* args[] = {array};
    ozmirt::InvokeDelegate(callback, args);
}

// Refused requests answer with this instead of null, so a callback can read the length without a
// test.
OzmirtArray* EmptyOf(OzmirtClass* element)
{
    return ozmirt_array_new(element, 0);
}

// The stride of one pointer fits arrays of references only; the bridge's record arrays hold
// structs inline and are addressed with their own size. Callers keep the index in range, by
// InRange or by a loop bound.
template <typename T> T* ElementAt(OzmirtArray* array, uint32_t index)
{
    return *static_cast<T**>(ozmirt_array_addr(array, sizeof(void*), index));
}

template <typename T> void StoreAt(OzmirtArray* array, uint32_t index, T* value)
{
    *static_cast<T**>(ozmirt_array_addr(array, sizeof(void*), index)) = value;
}

// For three elements 0 to 2 pass, and -1 and 3 fail; an empty array accepts no index. The sign is
// tested before the cast to unsigned.
bool InRange(OzmirtArray* array, int32_t index)
{
    return index >= 0 && static_cast<uint32_t>(index) < ozmirt_array_length(array);
}

// ---- AuthenticateAdapter -------------------------------------------------------------------

struct AuthenticateAdapter
{
    // Stands first so that the adapter's address is also that of a managed object, as the
    // delegate's target requires.
    OzmirtObject header;
    // The script's one-argument callback, or null when the sign-in was started without one.
    OzmirtObject* m_Callback;
    static OzmirtClass* s_Class;
};
OzmirtClass* AuthenticateAdapter::s_Class = nullptr;
// Kept from the declaration so that Authenticate can bind a delegate to it without a lookup by
// name.
OzmirtMethod* s_AdapterCallback = nullptr;

// Drops the error text, because the wrapped callback takes only the success flag.
void AdapterCallback(AuthenticateAdapter* self, bool success, OzmirtString*)
{
    // A sign-in without a callback has no one to tell.
    CallSuccess(self->m_Callback, success);
}

// ---- The holder and the local user ---------------------------------------------------------

struct SocialPlatformHolderStatics
{
    OzmirtObject* instance;
};
OzmirtClass* s_HolderClass = nullptr;

// No initialiser is requested, as none is declared for the holder class; HolderInstance fills the
// static on first use.
SocialPlatformHolderStatics* HolderStatics()
{
    return static_cast<SocialPlatformHolderStatics*>(ozmirt_class_get_static_data(s_HolderClass));
}

// Makes the object without running its constructor, which is empty; the platform's state is in the
// class's statics.
GameCenterPlatform* SelectPlatform()
{
    return reinterpret_cast<GameCenterPlatform*>(ozmirt_object_new(GameCenterPlatform::s_Class));
}

// Later calls return the same platform until the static is cleared.
GameCenterPlatform* HolderInstance()
{
    SocialPlatformHolderStatics* statics = HolderStatics();
    if (statics->instance == nullptr)
        statics->instance = reinterpret_cast<OzmirtObject*>(SelectPlatform());
    return reinterpret_cast<GameCenterPlatform*>(statics->instance);
}

// Copies the service's current answers into the one shared local user. The object is updated in
// place, so a script that already holds it sees the new name, ID and image.
void PopulateLocalUser()
{
    GameCenterPlatformStatics* statics = GameCenterPlatform::Statics();
    // A sign-in started without any request for the local user still fills one.
    if (statics->s_LocalUser == nullptr)
        statics->s_LocalUser = NewLocalUser();
    LocalUser* user = statics->s_LocalUser;
    user->m_Authenticated = s_Authenticated() ? 1 : 0;
    user->base.m_UserName = s_UserName();
    user->base.m_ID = s_UserID();
    user->m_Underage = s_Underage() ? 1 : 0;
    user->base.m_Image = s_UserImage();
}

// Returns the shared user, made on first request. If the service reports a sign-in while the
// stored ID is still "0", the details have not been copied yet and are fetched now; with any other
// ID the stored values are returned as they are.
LocalUser* PlatformLocalUser(GameCenterPlatform*)
{
    GameCenterPlatformStatics* statics = GameCenterPlatform::Statics();
    if (statics->s_LocalUser == nullptr)
        statics->s_LocalUser = NewLocalUser();
    LocalUser* user = statics->s_LocalUser;
    if (s_Authenticated())
    {
        OzmirtString* id = user->base.m_ID;
        // The UTF-8 copy belongs to this function, so the comparison is finished before it is
        // freed.
        char* text = id != nullptr ? ozmirt_string_to_utf8(id) : nullptr;
        const bool placeholder = text != nullptr && strcmp(text, "0") == 0;
        ozmirt_free(text);
        if (placeholder)
            PopulateLocalUser();
    }
    return statics->s_LocalUser;
}

// The gate for most requests. It goes by the flag stored in the local user, but asking for that
// user first may refresh it. A refusal is logged here, and the caller then answers its own
// callback.
bool VerifyAuthentication(GameCenterPlatform* self)
{
    LocalUser* user = PlatformLocalUser(self);
    if (user != nullptr && user->m_Authenticated != 0)
        return true;
    Log(kNotSignedIn);
    return false;
}

// ---- Platform operations -------------------------------------------------------------------

void AuthenticateWithError(GameCenterPlatform*, LocalUser*, OzmirtObject* callback)
{
    // Stored before the call, so it is in place whenever AuthenticateCallbackWrapper runs, even
    // during the call. There is a single slot: another sign-in started before the answer replaces
    // the callback.
    GameCenterPlatform::Statics()->s_AuthenticateCallback = callback;
    s_Authenticate();
}

// Reduces the one-argument form to the two-argument one: an adapter object holds the script's
// callback, and a delegate bound to AdapterCallback is what gets stored. A null callback is
// wrapped as well and ignored when the answer comes.
void Authenticate(GameCenterPlatform* self, LocalUser* user, OzmirtObject* callback)
{
    AuthenticateAdapter* adapter =
        reinterpret_cast<AuthenticateAdapter*>(ozmirt_object_new(AuthenticateAdapter::s_Class));
    if (adapter == nullptr)
        return;
    adapter->m_Callback = callback;
    OzmirtObject* wrapped =
        ozmirt::CreateDelegate(SocialCallbacks::s_SuccessError, &adapter->header, s_AdapterCallback);
    AuthenticateWithError(self, user, wrapped);
}

// When refused, the callback runs with false before this returns, so a caller must be ready for an
// answer inside its own call. The other gated requests with a callback behave the same way.
void LoadFriends(GameCenterPlatform* self, LocalUser*, OzmirtObject* callback)
{
    if (!VerifyAuthentication(self))
        return CallSuccess(callback, false);
    s_LoadFriends(callback);
}

// This callback type has no success flag, so a refusal looks to the script like an answer with no
// users.
void LoadUsers(GameCenterPlatform* self, OzmirtArray* ids, OzmirtObject* callback)
{
    if (!VerifyAuthentication(self))
        return CallWithArray(callback, EmptyOf(UserProfile::s_Class));
    s_LoadUsers(ids, callback);
}

void ReportProgress(GameCenterPlatform* self, OzmirtString* id, double progress, OzmirtObject* callback)
{
    if (!VerifyAuthentication(self))
        return CallSuccess(callback, false);
    s_ReportProgress(id, progress, callback);
}

void LoadAchievementDescriptions(GameCenterPlatform* self, OzmirtObject* callback)
{
    if (!VerifyAuthentication(self))
        return CallWithArray(callback, EmptyOf(AchievementDescription::s_Class));
    s_LoadAchievementDescriptions(callback);
}

void LoadAchievements(GameCenterPlatform* self, OzmirtObject* callback)
{
    if (!VerifyAuthentication(self))
        return CallWithArray(callback, EmptyOf(Achievement::s_Class));
    s_LoadAchievements(callback);
}

void ReportScore(GameCenterPlatform* self, int64_t score, OzmirtString* id, OzmirtObject* callback)
{
    if (!VerifyAuthentication(self))
        return CallSuccess(callback, false);
    s_ReportScore(score, id, callback);
}

void LoadScoresById(GameCenterPlatform* self, OzmirtString* id, OzmirtObject* callback)
{
    if (!VerifyAuthentication(self))
        return CallWithArray(callback, EmptyOf(Score::s_Class));
    s_LoadScores(id, callback);
}

// Registers a new GcLeaderboard for the board and starts its load. The registration comes before
// the start, so GetLoading can find the load as soon as it is under way.
void LoadScoresOfBoard(GameCenterPlatform* self, OzmirtObject* boardObject, OzmirtObject* callback)
{
    if (!VerifyAuthentication(self))
        return CallSuccess(callback, false);
    Leaderboard* board = reinterpret_cast<Leaderboard*>(CastTo(boardObject, Leaderboard::s_Class));
    // The cast gives null both for a null argument and for an object of another class. Only the
    // first raises; the second ends the request without a callback.
    if (board == nullptr)
    {
        if (boardObject == nullptr)
            RaiseNullReference();
        return;
    }
    GcLeaderboard* load = NewGcLeaderboard(board);
    GameCenterPlatformStatics* statics = GameCenterPlatform::Statics();
    const uint32_t capacity = statics->s_Leaderboards != nullptr ? ozmirt_array_length(statics->s_Leaderboards) : 0;
    // The array may be longer than the count, so it works as a growing list: capacity 0 becomes 4,
    // then 8, then 16. The fifth load copies four entries into an array of eight and is stored at
    // index 4.
    if (static_cast<uint32_t>(statics->s_LeaderboardCount) == capacity)
    {
        OzmirtArray* grown = ozmirt_array_new(GcLeaderboard::s_Class, capacity == 0 ? 4 : capacity * 2);
        for (uint32_t i = 0; i < capacity; ++i)
            StoreAt(grown, i, ElementAt<GcLeaderboard>(statics->s_Leaderboards, i));
        statics->s_Leaderboards = grown;
    }
    StoreAt(statics->s_Leaderboards, static_cast<uint32_t>(statics->s_LeaderboardCount++), load);
    // An empty list of user IDs is handed on as null, so both forms mean the same to the loader:
    // no filter by user.
    OzmirtArray* filter = board->m_UserIDs;
    if (filter != nullptr && ozmirt_array_length(filter) == 0)
        filter = nullptr;
    OzmirtString* id = board->m_ID;
    const int32_t from = board->m_Range.from;
    const int32_t count = board->m_Range.count;
    GcLeaderboardInternalLoadScores(load, id, from, count, filter, board->m_UserScope, board->m_TimeScope, callback);
}

// Searches the registered loads in the order they were started and answers with the state of the
// first one that belongs to the board. Without a sign-in, with no match or with an object of
// another class, the answer is false.
bool GetLoading(GameCenterPlatform* self, OzmirtObject* boardObject)
{
    if (!VerifyAuthentication(self))
        return false;
    GameCenterPlatformStatics* statics = GameCenterPlatform::Statics();
    for (int32_t i = 0; i < statics->s_LeaderboardCount; ++i)
    {
        Leaderboard* board = reinterpret_cast<Leaderboard*>(CastTo(boardObject, Leaderboard::s_Class));
        if (board == nullptr && boardObject != nullptr)
            return false;
        GcLeaderboard* load = ElementAt<GcLeaderboard>(statics->s_Leaderboards, static_cast<uint32_t>(i));
        if (GcLeaderboardContains(load, board))
            return GcLeaderboardLoading(load);
    }
    return false;
}

// Without a sign-in the only effect is the log line written by the gate.
void ShowAchievementsUI(GameCenterPlatform* self)
{
    if (VerifyAuthentication(self))
        s_ShowAchievementsUI();
}

void ShowLeaderboardUI(GameCenterPlatform* self)
{
    if (VerifyAuthentication(self))
        s_ShowLeaderboardUI();
}

// The interface's standard view: the achievements.
void ShowUI(GameCenterPlatform* self)
{
    ShowAchievementsUI(self);
}

// Needs no sign-in, since it only makes a local object.
Leaderboard* CreateLeaderboard(GameCenterPlatform*)
{
    return NewLeaderboard();
}

Achievement* CreateAchievement(GameCenterPlatform*)
{
    return NewDefaultAchievement();
}

// Not gated on sign-in. The callback is stored first because the native call takes none;
// TriggerResetAchievementCallback reads it from the static when the answer comes.
void ResetAllAchievements(OzmirtObject* callback)
{
    GameCenterPlatform::Statics()->s_ResetAchievementsCallback = callback;
    s_ResetAllAchievements();
}

// Passes straight to the native call, without the sign-in test that ShowLeaderboardUI makes.
void ShowSpecificLeaderboardUI(OzmirtString* id, int32_t timeScope)
{
    s_ShowSpecificLeaderboardUI(id, timeScope);
}

// ---- Entry points --------------------------------------------------------------------------

void AuthenticateCallbackWrapper(int32_t result, OzmirtString* error)
{
    // Done before the callback, so a script that reads the local user from inside it sees the new
    // state. It also happens when there is no callback to call.
    PopulateLocalUser();
    GameCenterPlatformStatics* statics = GameCenterPlatform::Statics();
    OzmirtObject* callback = statics->s_AuthenticateCallback;
    if (callback == nullptr)
        return;
    // Cleared before the call: a sign-in the callback starts keeps its own callback.
    statics->s_AuthenticateCallback = nullptr;
    // Only 1 is success; 0, 2 or any other code reaches the script as false, with the error text
    // beside it.
    bool success = result == 1;
    void* args[] = {&success, error};
    ozmirt::InvokeDelegate(callback, args);
}

// Makes room for the descriptions of the coming answer. An array that already has the right length
// is kept with its entries, which stay until SetAchievementDescription replaces them; a different
// length gives a new array of null entries.
void ClearAchievementDescriptions(int32_t size)
{
    GameCenterPlatformStatics* statics = GameCenterPlatform::Statics();
    if (statics->s_AchievementDescriptions == nullptr ||
        ozmirt_array_length(statics->s_AchievementDescriptions) != static_cast<uint32_t>(size))
        statics->s_AchievementDescriptions =
            ozmirt_array_new(AchievementDescription::s_Class, static_cast<uint32_t>(size));
}

// Converts one native record and stores it in the prepared array, so ClearAchievementDescriptions
// has to set the length first. An index out of range raises here, while the image setter only logs
// it.
void SetAchievementDescription(GcAchievementDescriptionData record, int32_t index)
{
    OzmirtArray* array = GameCenterPlatform::Statics()->s_AchievementDescriptions;
    if (array == nullptr)
        return RaiseNullReference();
    if (!InRange(array, index))
        return ozmirt::RaiseManaged("System", "IndexOutOfRangeException", "Index was outside the bounds of the array.");
    StoreAt(array, static_cast<uint32_t>(index), ToAchievementDescription(&record));
}

void SetAchievementDescriptionImage(OzmirtObject* texture, int32_t index)
{
    OzmirtArray* array = GameCenterPlatform::Statics()->s_AchievementDescriptions;
    if (array == nullptr)
        return RaiseNullReference();
    if (!InRange(array, index))
        return Log(kDescriptionImageOutOfRange);
    AchievementDescription* description = ElementAt<AchievementDescription>(array, static_cast<uint32_t>(index));
    // The image belongs to an existing description, so the record for this index must have been
    // set before its image.
    if (description == nullptr)
        return RaiseNullReference();
    description->m_Image = texture;
}

// Hands the script the stored array itself, not a copy. An empty array is logged and still
// delivered, so the request is answered.
void TriggerAchievementDescriptionCallback(OzmirtObject* callback)
{
    OzmirtArray* array = GameCenterPlatform::Statics()->s_AchievementDescriptions;
    if (callback == nullptr || array == nullptr)
        return;
    if (ozmirt_array_length(array) == 0)
        Log(kNoDescriptions);
    CallWithArray(callback, array);
}

void SafeClearArray(OzmirtArray** array, int32_t size)
{
    // Shared by friends and users. The cast turns a negative size into a huge number: -1 becomes
    // 4294967295, which does not match the length, and the new array then gets length 0. A
    // matching length keeps the array and its entries.
    if (*array == nullptr || ozmirt_array_length(*array) != static_cast<uint32_t>(size))
        *array = ozmirt_array_new(UserProfile::s_Class, static_cast<uint32_t>(size < 0 ? 0 : size));
}

// Takes the array by address to match the by-reference parameter in its managed declaration. A bad
// index costs only the image and two log lines, but a missing array or profile raises.
void SafeSetUserImage(OzmirtArray** array, OzmirtObject* texture, int32_t index)
{
    if (*array == nullptr)
        return RaiseNullReference();
    if (!InRange(*array, index))
    {
        Log(kUserImageOutOfRange);
        Log(kUserImageLeftOut);
        return;
    }
    UserProfile* profile = ElementAt<UserProfile>(*array, static_cast<uint32_t>(index));
    if (profile == nullptr)
        return RaiseNullReference();
    profile->m_Image = texture;
}

// The friends arrive in steps: this sets the length, SetFriends fills an index, SetFriendImage
// adds its picture, and TriggerFriendsCallbackWrapper delivers the result. An image sent before
// its profile finds a null entry and raises. Users follow the same order in their own array.
void ClearFriends(int32_t size)
{
    SafeClearArray(&GameCenterPlatform::Statics()->s_Friends, size);
}

void ClearUsers(int32_t size)
{
    SafeClearArray(&GameCenterPlatform::Statics()->s_Users, size);
}

void SetFriends(GcUserProfileData record, int32_t index)
{
    AddToArray(&record, &GameCenterPlatform::Statics()->s_Friends, index);
}

void SetUser(GcUserProfileData record, int32_t index)
{
    AddToArray(&record, &GameCenterPlatform::Statics()->s_Users, index);
}

void SetFriendImage(OzmirtObject* texture, int32_t index)
{
    SafeSetUserImage(&GameCenterPlatform::Statics()->s_Friends, texture, index);
}

void SetUserImage(OzmirtObject* texture, int32_t index)
{
    SafeSetUserImage(&GameCenterPlatform::Statics()->s_Users, texture, index);
}

void TriggerFriendsCallbackWrapper(OzmirtObject* callback, int32_t result)
{
    GameCenterPlatformStatics* statics = GameCenterPlatform::Statics();
    // The list is attached whatever the result code says, and a local user is made if there is
    // none yet. Both happen before the callback, so a script can read its friends from there.
    if (statics->s_Friends != nullptr)
    {
        if (statics->s_LocalUser == nullptr)
            statics->s_LocalUser = NewLocalUser();
        statics->s_LocalUser->m_Friends = statics->s_Friends;
    }
    CallSuccess(callback, result == 1);
}

// The array itself is the whole answer; this callback gets no result code.
void TriggerUsersCallbackWrapper(OzmirtObject* callback)
{
    CallWithArray(callback, GameCenterPlatform::Statics()->s_Users);
}

// Turns the native records into script objects before the callback sees them. The missing callback
// is tested first, so null records raise only when someone is waiting for them. No records means a
// log line and an empty array.
void AchievementCallbackWrapper(OzmirtObject* callback, OzmirtArray* records)
{
    if (callback == nullptr)
        return;
    if (records == nullptr)
        return RaiseNullReference();
    const uint32_t length = ozmirt_array_length(records);
    if (length == 0)
        Log(kNoAchievements);
    OzmirtArray* achievements = ozmirt_array_new(Achievement::s_Class, length);
    // The records lie inline in their array, so each is addressed with the record's own size,
    // while the result array stores references.
    for (uint32_t i = 0; i < length; ++i)
        StoreAt(
            achievements, i,
            ToAchievement(static_cast<GcAchievementData*>(ozmirt_array_addr(records, sizeof(GcAchievementData), i))));
    CallWithArray(callback, achievements);
}

// Works like AchievementCallbackWrapper, except that an empty answer is not logged.
void ScoreLoaderCallbackWrapper(OzmirtObject* callback, OzmirtArray* records)
{
    if (callback == nullptr)
        return;
    if (records == nullptr)
        return RaiseNullReference();
    const uint32_t length = ozmirt_array_length(records);
    OzmirtArray* scores = ozmirt_array_new(Score::s_Class, length);
    for (uint32_t i = 0; i < length; ++i)
        StoreAt(scores, i, ToScore(static_cast<GcScoreData*>(ozmirt_array_addr(records, sizeof(GcScoreData), i))));
    CallWithArray(callback, scores);
}

// Any nonzero value is success here, unlike the sign-in and friends results, where only 1 counts.
void SuccessCallbackWrapper(OzmirtObject* callback, int32_t success)
{
    CallSuccess(callback, success != 0);
}

// Reads the callback that ResetAllAchievements stored; the static is left as it is afterwards.
void TriggerResetAchievementCallback(int32_t success)
{
    CallSuccess(GameCenterPlatform::Statics()->s_ResetAchievementsCallback, success != 0);
}

// Puts the statics into their starting state, with empty arrays instead of null ones. It takes the
// data directly because it is itself the initialiser that Statics() would ask for.
// ResetSocialPlatformForTests calls it again by hand.
void PlatformClassInitializer()
{
    GameCenterPlatformStatics* statics =
        static_cast<GameCenterPlatformStatics*>(ozmirt_class_get_static_data(GameCenterPlatform::s_Class));
    statics->s_AuthenticateCallback = nullptr;
    statics->s_AchievementDescriptions = EmptyOf(AchievementDescription::s_Class);
    statics->s_Friends = EmptyOf(UserProfile::s_Class);
    statics->s_Users = EmptyOf(UserProfile::s_Class);
    statics->s_ResetAchievementsCallback = nullptr;
    statics->s_LocalUser = nullptr;
    statics->s_Leaderboards = EmptyOf(GcLeaderboard::s_Class);
    statics->s_LeaderboardCount = 0;
}

void PlatformConstruct(GameCenterPlatform*) {}
} // namespace

void ResetSocialPlatformForTests()
{
    // Before the declaration there is no static data to reset.
    if (GameCenterPlatform::s_Class == nullptr || s_HolderClass == nullptr)
        return;
    HolderStatics()->instance = nullptr;
    ozmirt::EnsureClassInitialized(GameCenterPlatform::s_Class);
    // The loaders of earlier loads go now rather than with their objects' finalizers.
    GameCenterPlatformStatics* statics = GameCenterPlatform::Statics();
    // Has to come before the initialiser below, which replaces the array and sets the count to 0,
    // after which the loaders could not be reached from here. Entries past the count were never
    // filled.
    for (int32_t i = 0; i < statics->s_LeaderboardCount; ++i)
        GcLeaderboardDispose(ElementAt<GcLeaderboard>(statics->s_Leaderboards, static_cast<uint32_t>(i)));
    PlatformClassInitializer();
}

// ---- The front -----------------------------------------------------------------------------

void GameCenterPlatform::ShowDefaultAchievementBanner(bool value)
{
    s_ShowDefaultAchievementBanner(value);
}

GameCenterPlatform* SocialFront::GetActive()
{
    return HolderInstance();
}

LocalUser* SocialFront::GetLocalUser()
{
    return PlatformLocalUser(HolderInstance());
}

void SocialFront::ReportProgress(OzmirtString* id, double progress, OzmirtObject* callback)
{
    // The full qualification is needed: inside the class the plain name finds this member, which
    // hides the free function. The same holds for the other forwarding members.
    VirelEngine::social::ReportProgress(HolderInstance(), id, progress, callback);
}

void SocialFront::ReportScore(int64_t score, OzmirtString* board, OzmirtObject* callback)
{
    VirelEngine::social::ReportScore(HolderInstance(), score, board, callback);
}

void SocialFront::ShowUI()
{
    VirelEngine::social::ShowUI(HolderInstance());
}

// Lets a script sign in from the user object. The platform works with its one shared user, so self
// is passed on but has no effect on the sign-in.
void LocalUser::Authenticate(LocalUser* self, OzmirtObject* callback)
{
    VirelEngine::social::Authenticate(HolderInstance(), self, callback);
}

// Declares the callback types, interfaces, adapter, platform, holder and front in an order where
// each finds the types it refers to. The result classes, such as UserProfile and Score, must exist
// already, because the first delegates take arrays of them.
void DeclareSocialPlatformClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* object = CorlibClass("System", "Object");
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* int32Type = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* objectType = TypeOf(object);
    const auto arrayOf = [](OzmirtClass* element) { return TypeOf(ozmirt_array_class_get(element, 1)); };

    SocialCallbacks::s_Success = DeclareDelegate(image, kSocialNamespace, "SuccessCallback", voidType, {boolType});
    SocialCallbacks::s_SuccessError =
        DeclareDelegate(image, kSocialNamespace, "SuccessErrorCallback", voidType, {boolType, stringType});
    SocialCallbacks::s_Profiles =
        DeclareDelegate(image, kSocialNamespace, "UserProfilesCallback", voidType, {arrayOf(UserProfile::s_Class)});
    SocialCallbacks::s_Descriptions = DeclareDelegate(image, kSocialNamespace, "AchievementDescriptionsCallback",
                                                      voidType, {arrayOf(AchievementDescription::s_Class)});
    SocialCallbacks::s_Achievements =
        DeclareDelegate(image, kSocialNamespace, "AchievementsCallback", voidType, {arrayOf(Achievement::s_Class)});
    SocialCallbacks::s_Scores =
        DeclareDelegate(image, kSocialNamespace, "ScoresCallback", voidType, {arrayOf(Score::s_Class)});

    // Interface members have no body, which is why each is added with a null function.
    const uint32_t kAbstract = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual | kOzmirtMethodAttrAbstract;
    OzmirtClass* signedInUser = DeclareInterface(image, kSocialNamespace, "ISignedInUser");
    AddMethod(signedInUser, "Authenticate", voidType, {objectType}, kAbstract, nullptr);
    AddMethod(signedInUser, "get_authenticated", boolType, {}, kAbstract, nullptr);
    OzmirtClass* scoreQuery = DeclareInterface(image, kSocialNamespace, "IScoreQuery");
    AddMethod(scoreQuery, "get_id", stringType, {}, kAbstract, nullptr);
    AddMethod(scoreQuery, "get_userScope", int32Type, {}, kAbstract, nullptr);
    AddMethod(scoreQuery, "get_range", TypeOf(ScoreRange::s_Class), {}, kAbstract, nullptr);
    AddMethod(scoreQuery, "get_timeScope", int32Type, {}, kAbstract, nullptr);
    OzmirtClass* service = DeclareInterface(image, kSocialNamespace, "ISocialService");
    AddMethod(service, "get_localUser", TypeOf(signedInUser), {}, kAbstract, nullptr);
    AddMethod(service, "ReportProgress", voidType, {stringType, TypeOf(CorlibClass("System", "Double")), objectType},
              kAbstract, nullptr);
    AddMethod(service, "ReportScore", voidType, {TypeOf(CorlibClass("System", "Int64")), stringType, objectType},
              kAbstract, nullptr);
    AddMethod(service, "ShowUI", voidType, {}, kAbstract, nullptr);
    AddMethod(service, "Authenticate", voidType, {TypeOf(signedInUser), TypeOf(SocialCallbacks::s_Success)}, kAbstract,
              nullptr);
    AddMethod(service, "Authenticate", voidType, {TypeOf(signedInUser), TypeOf(SocialCallbacks::s_SuccessError)},
              kAbstract, nullptr);
    // The user and leaderboard classes were declared earlier, but these interfaces exist only from
    // here on, so the links are made now.
    AddInterface(LocalUser::s_Class, signedInUser);
    AddInterface(Leaderboard::s_Class, scoreQuery);
    // Added here and not with the rest of the class, because its parameter type is one of the
    // delegates declared above.
    AddInstanceMethodTyped<&LocalUser::Authenticate>(LocalUser::s_Class, "Authenticate", voidType,
                                                     {TypeOf(SocialCallbacks::s_Success)});

    // Size and offset come from the native struct, so native code and the managed class read
    // m_Callback at the same place.
    AuthenticateAdapter::s_Class = DeclareClass(image, kGameCenterNamespace, "AuthenticateAdapter", object,
                                                int32_t(sizeof(AuthenticateAdapter)), kOzmirtTypeAttrSealed);
    AddField(AuthenticateAdapter::s_Class, "m_Callback", TypeOf(SocialCallbacks::s_Success),
             int32_t(offsetof(AuthenticateAdapter, m_Callback)), kOzmirtFieldAttrPrivate);
    s_AdapterCallback = AddInstanceMethod<&AdapterCallback>(AuthenticateAdapter::s_Class, "Callback");

    GameCenterPlatform::s_Class =
        DeclareClass(image, kGameCenterNamespace, "GameCenterPlatform", object, int32_t(sizeof(GameCenterPlatform)));
    OzmirtClass* platform = GameCenterPlatform::s_Class;
    AddInterface(platform, service);
    // Reserves the whole native struct. The fields below are placed by their offsets in it;
    // s_LeaderboardCount lies in the same block without a managed field.
    SetStaticDataSize(platform, int32_t(sizeof(GameCenterPlatformStatics)));
    const uint32_t kStatic = kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic;
    AddField(platform, "s_AuthenticateCallback", TypeOf(SocialCallbacks::s_SuccessError),
             int32_t(offsetof(GameCenterPlatformStatics, s_AuthenticateCallback)), kStatic);
    AddField(platform, "s_AchievementDescriptions", arrayOf(AchievementDescription::s_Class),
             int32_t(offsetof(GameCenterPlatformStatics, s_AchievementDescriptions)), kStatic);
    AddField(platform, "s_Friends", arrayOf(UserProfile::s_Class),
             int32_t(offsetof(GameCenterPlatformStatics, s_Friends)), kStatic);
    AddField(platform, "s_Users", arrayOf(UserProfile::s_Class), int32_t(offsetof(GameCenterPlatformStatics, s_Users)),
             kStatic);
    AddField(platform, "s_ResetAchievementsCallback", TypeOf(SocialCallbacks::s_Success),
             int32_t(offsetof(GameCenterPlatformStatics, s_ResetAchievementsCallback)), kStatic);
    AddField(platform, "s_LocalUser", TypeOf(LocalUser::s_Class),
             int32_t(offsetof(GameCenterPlatformStatics, s_LocalUser)), kStatic);
    AddField(platform, "s_Leaderboards", arrayOf(GcLeaderboard::s_Class),
             int32_t(offsetof(GameCenterPlatformStatics, s_Leaderboards)), kStatic);
    // Makes PlatformClassInitializer the class initialiser, which Statics() relies on before each
    // access.
    AddStaticMethod<&PlatformClassInitializer>(platform, ".cctor", kOzmirtMethodAttrPrivate);
    AddInstanceMethod<&PlatformConstruct>(platform, ".ctor");

    // Operations.
    AddInstanceMethod<&PlatformLocalUser>(platform, "get_localUser");
    // The native functions see every callback as OzmirtObject*, so the managed parameter types are
    // spelled out. They are also what separates this overload from the next, which differs only in
    // its delegate type.
    AddInstanceMethodTyped<&Authenticate>(platform, "Authenticate", voidType,
                                          {TypeOf(LocalUser::s_Class), TypeOf(SocialCallbacks::s_Success)});
    AddInstanceMethodTyped<&AuthenticateWithError>(
        platform, "Authenticate", voidType, {TypeOf(LocalUser::s_Class), TypeOf(SocialCallbacks::s_SuccessError)});
    AddInstanceMethodTyped<&LoadFriends>(platform, "LoadFriends", voidType,
                                         {TypeOf(LocalUser::s_Class), TypeOf(SocialCallbacks::s_Success)});
    AddInstanceMethodTyped<&LoadUsers>(platform, "LoadUsers", voidType,
                                       {arrayOf(CorlibClass("System", "String")), TypeOf(SocialCallbacks::s_Profiles)});
    AddInstanceMethodTyped<&ReportProgress>(
        platform, "ReportProgress", voidType,
        {stringType, TypeOf(CorlibClass("System", "Double")), TypeOf(SocialCallbacks::s_Success)});
    AddInstanceMethodTyped<&LoadAchievementDescriptions>(platform, "LoadAchievementDescriptions", voidType,
                                                         {TypeOf(SocialCallbacks::s_Descriptions)});
    AddInstanceMethodTyped<&LoadAchievements>(platform, "LoadAchievements", voidType,
                                              {TypeOf(SocialCallbacks::s_Achievements)});
    AddInstanceMethodTyped<&ReportScore>(
        platform, "ReportScore", voidType,
        {TypeOf(CorlibClass("System", "Int64")), stringType, TypeOf(SocialCallbacks::s_Success)});
    AddInstanceMethodTyped<&LoadScoresById>(platform, "LoadScores", voidType,
                                            {stringType, TypeOf(SocialCallbacks::s_Scores)});
    // Shares its managed name with the version above: a string loads scores by ID, while an object
    // is taken as a leaderboard and answered with a success flag.
    AddInstanceMethodTyped<&LoadScoresOfBoard>(platform, "LoadScores", voidType,
                                               {objectType, TypeOf(SocialCallbacks::s_Success)});
    AddInstanceMethodTyped<&GetLoading>(platform, "GetLoading", boolType, {objectType});
    AddInstanceMethod<&ShowAchievementsUI>(platform, "ShowAchievementsUI");
    AddInstanceMethod<&ShowLeaderboardUI>(platform, "ShowLeaderboardUI");
    AddInstanceMethod<&ShowUI>(platform, "ShowUI");
    AddInstanceMethod<&CreateLeaderboard>(platform, "CreateLeaderboard");
    AddInstanceMethod<&CreateAchievement>(platform, "CreateAchievement");
    AddStaticMethodTyped<&ResetAllAchievements>(platform, "ResetAllAchievements", voidType,
                                                {TypeOf(SocialCallbacks::s_Success)});
    AddStaticMethod<&GameCenterPlatform::ShowDefaultAchievementBanner>(platform, "ShowDefaultAchievementBanner");
    AddStaticMethod<&ShowSpecificLeaderboardUI>(platform, "ShowSpecificLeaderboardUI");

    // Entry points the bridge calls by name.
    const uint32_t kEntry = kOzmirtMethodAttrPrivate;
    // The quoted names are the contract with the bridge. The C++ functions can be renamed freely,
    // but a changed string would no longer be found.
    AddStaticMethod<&AuthenticateCallbackWrapper>(platform, "AuthenticateCallbackWrapper", kEntry);
    AddStaticMethod<&ClearAchievementDescriptions>(platform, "ClearAchievementDescriptions", kEntry);
    AddStaticMethod<&SetAchievementDescription>(platform, "SetAchievementDescription", kEntry);
    AddStaticMethod<&SetAchievementDescriptionImage>(platform, "SetAchievementDescriptionImage", kEntry);
    AddStaticMethod<&TriggerAchievementDescriptionCallback>(platform, "TriggerAchievementDescriptionCallback", kEntry);
    AddStaticMethod<&ClearFriends>(platform, "ClearFriends", kEntry);
    AddStaticMethod<&ClearUsers>(platform, "ClearUsers", kEntry);
    AddStaticMethod<&SetFriends>(platform, "SetFriends", kEntry);
    AddStaticMethod<&SetUser>(platform, "SetUser", kEntry);
    AddStaticMethod<&SetFriendImage>(platform, "SetFriendImage", kEntry);
    AddStaticMethod<&SetUserImage>(platform, "SetUserImage", kEntry);
    AddStaticMethod<&TriggerFriendsCallbackWrapper>(platform, "TriggerFriendsCallbackWrapper", kEntry);
    AddStaticMethod<&TriggerUsersCallbackWrapper>(platform, "TriggerUsersCallbackWrapper", kEntry);
    AddStaticMethod<&AchievementCallbackWrapper>(platform, "AchievementCallbackWrapper", kEntry);
    AddStaticMethod<&ScoreLoaderCallbackWrapper>(platform, "ScoreLoaderCallbackWrapper", kEntry);
    // One function serves three managed names, because progress, score and leaderboard answers all
    // come down to passing a flag to a callback.
    AddStaticMethod<&SuccessCallbackWrapper>(platform, "ProgressCallbackWrapper", kEntry);
    AddStaticMethod<&SuccessCallbackWrapper>(platform, "ScoreCallbackWrapper", kEntry);
    AddStaticMethod<&SuccessCallbackWrapper>(platform, "LeaderboardCallbackWrapper", kEntry);
    AddStaticMethod<&TriggerResetAchievementCallback>(platform, "TriggerResetAchievementCallback", kEntry);
    AddStaticMethod<&PopulateLocalUser>(platform, "PopulateLocalUser", kEntry);
    // The by-reference array type corresponds to the OzmirtArray** parameter, through which the
    // function reaches the caller's own variable.
    AddStaticMethodTyped<&SafeSetUserImage>(
        platform, "SafeSetUserImage", voidType,
        {ByRefTypeOf(ozmirt_array_class_get(UserProfile::s_Class, 1)), objectType, int32Type}, kEntry);

    // Sealed together with abstract is how the runtime's type system expresses a static class: it
    // can be neither instantiated nor derived from.
    s_HolderClass = DeclareClass(image, kSocialNamespace, "SocialPlatformHolder", object, kOzmirtObjectHeaderSize,
                                 kOzmirtTypeAttrSealed | kOzmirtTypeAttrAbstract);
    SetStaticDataSize(s_HolderClass, int32_t(sizeof(SocialPlatformHolderStatics)));
    AddField(s_HolderClass, "s_Instance", TypeOf(service), int32_t(offsetof(SocialPlatformHolderStatics, instance)),
             kStatic);

    OzmirtClass* front = DeclareClass(image, kSocialNamespace, "SocialFront", object, kOzmirtObjectHeaderSize,
                                      kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed | kOzmirtTypeAttrAbstract);
    AddStaticMethod<&SocialFront::GetActive>(front, "get_Active");
    AddStaticMethod<&SocialFront::GetLocalUser>(front, "get_localUser");
    AddStaticMethod<&SocialFront::ReportProgress>(front, "ReportProgress");
    AddStaticMethod<&SocialFront::ReportScore>(front, "ReportScore");
    AddStaticMethod<&SocialFront::ShowUI>(front, "ShowUI");
}
} // namespace social
} // namespace VirelEngine

namespace
{
void AddGameCenterModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareGameCenterModule);
}

void RemoveGameCenterModuleDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclareGameCenterModule);
}
} // namespace

// Builds the module's image while the runtime sets up its images. If one of that name is already
// loaded, the error is logged and it is left untouched, so the class pointers here keep their
// values.
void DeclareGameCenterModule()
{
    if (ozmirt_image_loaded(kGameCenterModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the social classes are not declared.",
                       kGameCenterModuleAssembly);
        return;
    }
    OzmirtImage* image = ozmirt_image_create(kGameCenterModuleAssembly);
    // Without an image nothing can be declared, and the class pointers stay as they were.
    if (image == nullptr)
        return;
    // The result classes go first, because the platform declaration builds array types from them
    // and adds interfaces to them.
    VirelEngine::social::DeclareSocialResultClasses(image);
    VirelEngine::social::DeclareSocialPlatformClasses(image);
}

// Registers the pair, so the declaration added at startup is taken back at cleanup; the image
// itself is built when the runtime calls DeclareGameCenterModule.
void RegisterGameCenterModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddGameCenterModuleDeclaration, RemoveGameCenterModuleDeclaration, 0);
}
