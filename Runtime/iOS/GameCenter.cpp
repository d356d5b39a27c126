/*
 * Connects the managed GameCenterPlatform class to GameKit: sign-in, the local player's data and
 * picture, and lists of friends and users. Requests start kit calls whose answers arrive later
 * through closures. Player records and photos go straight to managed code from those closures,
 * while final answers are put in a locked queue that RunQueuedGameCenterCallback empties one at a
 * time from the player loop. Script callbacks travel as strong handles, taken when a request
 * starts and released after delivery. The kit's classes are looked up once, on first use, and
 * decide whether the service counts as supported.
 */
#include "Runtime/iOS/GameCenter.h"

#include "Kits/Foundation/MainQueue.h"
#include "Kits/UIKit/UIViewController.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Files/RuntimeLifecycleCallbacks.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Textures/ImageConversion.h"
#include "Runtime/Textures/Texture2D.h"
#include "Runtime/iOS/GameCenterInternal.h"
#include "Runtime/iOS/ShellSlots.h"

#include <algorithm>
#include <atomic>
#include <ctime>
#include <memory>

namespace
{
// One waiting call of a static GameCenterPlatform method. The name is kept as a pointer and not
// copied, so it must outlive the queue; the calls here pass string literals.
struct QueuedGameCenterCallback
{
    const char* methodName;
    ManagedHandle callback;
    GameCenterQueuedArguments arguments;
};

// The mutex guards both the records and the picture, since kit answers may touch them from other
// threads than the player loop.
struct GameCenterQueue
{
    Mutex mutex;
    core::vector<QueuedGameCenterCallback> records;
    // The local player's picture, kept alive while the bridge holds it.
    ManagedHandle localUserImage;
};

StaticHeapHolder<GameCenterQueue> s_Queue(kMemUtility);

// A name's position is the index under which LoadGameKit stores its class and GetGameKitClass
// looks it up, so the order must match the GameKitClassIndex values.
const char* const kGameKitClassNames[kGameKitClassCount] = {"GKLeaderboardViewController",
                                                            "GKScore",
                                                            "GKAchievement",
                                                            "GKAchievementDescription",
                                                            "GKLeaderboard",
                                                            "GKPlayer",
                                                            "GKAchievementViewController",
                                                            "GKGameCenterViewController",
                                                            "GKLocalPlayer"};

const void* s_GameKitClasses[kGameKitClassCount] = {};
bool s_GameKitLoaded = false;
bool s_StateCreated = false;
GameCenterState s_State = {false};
std::atomic<bool> s_AuthenticationScreenShown{false};

ScriptingClassPtr PlatformClass()
{
    const GameCenterModuleClassCache* cache = GetGameCenterModuleClassCache();
    return cache != nullptr ? cache->m_GameCenterPlatform : nullptr;
}

void InvokeLogged(ScriptingMethodPtr method, void* target, const ManagedCall& arguments)
{
    // The invoke call below receives a bare pointer array without a count, so a mismatch has to be
    // caught here, before the method reads arguments that are not there.
    if (ManagedRuntime::GetMethodParameterCount(method) != arguments.GetArgumentCount())
    {
        ErrorStringMsg("The game service's call of %s gives %d arguments where the method takes %d; it is not made.",
                       ManagedRuntime::GetMethodName(method), arguments.GetArgumentCount(),
                       ManagedRuntime::GetMethodParameterCount(method));
        return;
    }
    ScriptingObjectPtr exception = nullptr;
    ManagedRuntime::InvokeMethod(method, target, const_cast<void**>(arguments.GetArgumentPointers()), &exception);
    if (exception != nullptr)
        ManagedRuntime::LogException(exception, 0);
}

void SetApplicationFocusOnMainThread(bool focused)
{
    // The lambda captures nothing, so the flag travels as the context pointer itself: non-null for
    // focused, null for not. Nothing has to be allocated or freed.
    MainQueueAsync([](void* context) { SetApplicationFocus(context != nullptr); },
                   focused ? reinterpret_cast<void*>(1) : nullptr);
}

void SetLocalUserImage(ScriptingObjectPtr image)
{
    GameCenterQueue* queue = s_Queue.Get();
    if (queue == nullptr)
        return;
    ScopedMutexLock lock(queue->mutex);
    // The previous picture's handle is released before a new one is taken; a strong handle left
    // behind would keep that picture alive.
    queue->localUserImage.Release();
    queue->localUserImage.AcquireStrong(static_cast<OzmirtObject*>(image));
}

void QueueAuthenticationAnswer(int32_t result, const char* error)
{
    GameCenterQueuedArguments arguments;
    arguments.hasInt = true;
    arguments.intValue = result;
    arguments.hasString = true;
    // A missing error is remembered in a flag because the text member cannot hold null.
    // RunQueuedGameCenterCallback turns it back into a null string.
    arguments.stringIsNull = error == nullptr;
    arguments.text = error != nullptr ? error : "";
    QueueGameCenterCallback("AuthenticateCallbackWrapper", ManagedHandle(), arguments);
}

// The immediate form of QueueAuthenticationAnswer, for answers known while the script's own
// request is still running. The managed method runs before this returns.
void CallAuthenticationAnswer(int32_t result, const char* error)
{
    ManagedCall arguments(nullptr);
    arguments.AddInt(result);
    arguments.AddString(error);
    CallGameCenterPlatformMethod("AuthenticateCallbackWrapper", arguments);
}

// Takes one result of the sign-in and picks one of three ways: show the kit's screen, load the
// photo and report success, or report failure.
void OnAuthenticationResult(UIViewController* controller, const GKError* error)
{
    GKLocalPlayer* local = GKLocalPlayer::LocalPlayer();
    if (controller != nullptr)
    {
        // No answer is queued in this case. The script hears the outcome when this function is
        // called again without a screen; the flag tells that later call to give the focus back.
        s_AuthenticationScreenShown = true;
        // The screen is the application's: it is shown from the main thread.
        MainQueueAsync([](void* screen) { PresentGameCenterScreen(static_cast<UIViewController*>(screen)); },
                       controller);
        return;
    }
    // The exchange reads and clears the flag in one step, so the focus is restored once per shown
    // screen, and not at all when sign-in needed none.
    if (s_AuthenticationScreenShown.exchange(false))
        SetApplicationFocusOnMainThread(true);
    if (local != nullptr && local->IsAuthenticated())
    {
        // The success answer waits for the photo, whatever its outcome.
        local->LoadPhotoForSize(0,
                                [](GKImage* photo, const GKError* photoError)
                                {
                                    // The kit may answer on a thread the managed runtime does not
                                    // know, so the thread is attached before a managed object is
                                    // created.
                                    ManagedThreadAttachScope attach;
                                    // The picture is stored before the answer is queued, so a
                                    // script that asks for it in its callback already finds it.
                                    SetLocalUserImage(TextureFromPhotoResult(photo, photoError != nullptr));
                                    QueueAuthenticationAnswer(1, nullptr);
                                });
        return;
    }
    // The text is copied into the queued arguments within this statement, so the pointer does not
    // need to live longer.
    QueueAuthenticationAnswer(0, error != nullptr ? error->GetLocalizedDescription().c_str() : nullptr);
}

// ---- Players -------------------------------------------------------------------------------

// One load of friends or users: its own count of finished photos.
struct UserLoad
{
    // Atomic because photo answers may come in on different threads.
    std::atomic<int> finished{0};
    int total = 0;
    bool friends = false;
    std::function<void()> done;
};

void LoadUserPhoto(GKPlayer* player, const std::shared_ptr<UserLoad>& load, int index)
{
    // The closure shares ownership of the load, which outlives ProcessUsers this way and goes away
    // with the last photo answer.
    player->LoadPhotoForSize(0,
                             [load, index](GKImage* photo, const GKError* error)
                             {
                                 ManagedThreadAttachScope attach;
                                 ManagedCall arguments(nullptr);
                                 arguments.AddObject(TextureFromPhotoResult(photo, error != nullptr));
                                 // The index ties the photo to its record, so photos may arrive in
                                 // any order.
                                 arguments.AddInt(index);
                                 CallGameCenterPlatformMethod(load->friends ? "SetFriendImage" : "SetUserImage",
                                                              arguments);
                                 // fetch_add returns the value before the addition. With 3 users
                                 // it gives 0, 1 and 2, so just the last answer finds 2 + 1 == 3
                                 // and calls done, after its own image was delivered.
                                 if (load->finished.fetch_add(1) + 1 == load->total)
                                     load->done();
                             });
}

// Sends a list of players to managed code: the count first, then each record with a placeholder
// image, then the photos as they load. done runs once, after the last photo answer. isFriend is
// asked during this call and not kept.
void ProcessUsers(const GKPlayerList& players, bool friends, std::function<void()> done,
                  std::function<bool(GKPlayer*)> isFriend)
{
    ManagedThreadAttachScope attach;
    const int count = static_cast<int>(players.size());
    {
        ManagedCall arguments(nullptr);
        arguments.AddInt(count);
        CallGameCenterPlatformMethod(friends ? "ClearFriends" : "ClearUsers", arguments);
    }
    // Without players no photo answer would ever reach the total, so done is called here.
    if (count == 0)
    {
        done();
        return;
    }
    std::shared_ptr<UserLoad> load = std::make_shared<UserLoad>();
    load->total = count;
    load->friends = friends;
    load->done = std::move(done);
    // All records go out before the first photo is requested, so a photo answer, even one that
    // comes at once, cannot overtake a record.
    for (int i = 0; i < count; ++i)
    {
        GKPlayer* player = players[static_cast<size_t>(i)].Get();
        GcUserProfileData record;
        record.userName = GameCenterString(player->GetAlias());
        record.userID = GameCenterString(player->GetPlayerID());
        record.isFriend = isFriend(player) ? 1 : 0;
        record.image = CreatePlaceholderUserImage();
        ManagedCall arguments(nullptr);
        arguments.AddStruct(&record);
        arguments.AddInt(i);
        CallGameCenterPlatformMethod(friends ? "SetFriends" : "SetUser", arguments);
    }
    for (int i = 0; i < count; ++i)
        LoadUserPhoto(players[static_cast<size_t>(i)].Get(), load, i);
}

bool AlwaysFriend(GKPlayer*)
{
    return true;
}

void ProcessNonFriendUsers(const GKPlayerList& players, std::function<void()> done, const GKPlayerList& friends)
{
    // The friends' ids, sorted without duplicates, searched for each player.
    std::shared_ptr<core::vector<core::string>> ids = std::make_shared<core::vector<core::string>>();
    for (const GKRef<GKPlayer>& player : friends)
        if (player && player->GetPlayerID() != nullptr)
            ids->push_back(core::string(player->GetPlayerID()));
    // unique removes only neighbours that are equal, so the ids are sorted first: b, a, b becomes
    // a, b, b and then a, b. The search below must use this same order.
    std::sort(ids->begin(), ids->end(),
              [](const core::string& a, const core::string& b) { return strcmp(a.c_str(), b.c_str()) < 0; });
    ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
    ProcessUsers(players, false, std::move(done),
                 [ids](GKPlayer* player)
                 {
                     // A player without an id cannot be looked up and counts as no friend.
                     if (player->GetPlayerID() == nullptr)
                         return false;
                     const core::string id(player->GetPlayerID());
                     return std::binary_search(ids->begin(), ids->end(), id,
                                               [](const core::string& a, const core::string& b)
                                               { return strcmp(a.c_str(), b.c_str()) < 0; });
                 });
}

// Resolves ids to players and passes them to ProcessUsers. Each way out leads to done, at once or
// through a later answer, so the script's callback is queued and its handle released even when
// nothing loads.
void LoadUserIds(const GKStringList& ids, bool friends, std::function<void()> done)
{
    if (ids.empty())
    {
        done();
        return;
    }
    GKPlayer::LoadPlayersForIdentifiers(
        ids,
        [friends, done](const GKPlayerList* players, const GKError* error)
        {
            if (players == nullptr || error != nullptr)
            {
                done();
                return;
            }
            // The ids came from the local player's friend list, so no player needs a friend test.
            if (friends)
            {
                ProcessUsers(*players, true, done, &AlwaysFriend);
                return;
            }
            GKLocalPlayer* local = GKLocalPlayer::LocalPlayer();
            if (local != nullptr && GKRespondsTo(kGKCanLoadFriendPlayers))
            {
                // The list is copied into the next closure because the friends' answer may come
                // after this callback has returned. Without a friend list, the players are
                // reported as non-friends.
                const GKPlayerList loaded = *players;
                local->LoadFriendPlayers(
                    [loaded, done](const GKPlayerList* friendList, const GKError*)
                    { ProcessNonFriendUsers(loaded, done, friendList != nullptr ? *friendList : GKPlayerList()); });
                return;
            }
            // Where the kit cannot load friends as players, each player's own friend flag is used.
            ProcessUsers(*players, false, done, [](GKPlayer* player) { return player->IsFriend(); });
        });
}
} // namespace

// ---- Shared helpers ------------------------------------------------------------------------

int32_t ClampDateToRecord(int64_t seconds)
{
    // Limits 64-bit seconds to the record's 32-bit field instead of letting them wrap: 3000000000
    // becomes 2147483647.
    return static_cast<int32_t>(std::min<int64_t>(std::max<int64_t>(seconds, INT32_MIN), INT32_MAX));
}

ScriptingStringPtr GameCenterString(const char* utf8)
{
    return utf8 != nullptr ? ManagedRuntime::NewString(utf8) : nullptr;
}

GKStringList ManagedStringArrayToNSArray(ScriptingArrayPtr array)
{
    GKStringList out;
    if (array == nullptr)
        return out;
    const int length = ManagedRuntime::GetArrayLength(array);
    for (int i = 0; i < length; ++i)
    {
        ScriptingStringPtr element =
            *static_cast<ScriptingStringPtr*>(ManagedRuntime::GetArrayElementAddress(array, i, sizeof(void*)));
        // A null element becomes an empty string and is not skipped, so the result has as many
        // entries as the array.
        out.push_back(element != nullptr ? ManagedRuntime::StringToEngineString(element) : core::string());
    }
    return out;
}

// The strong handle keeps the delegate from being collected while the kit works on the request.
// RunQueuedGameCenterCallback releases it after delivery, so a handle belongs in the queue once.
ManagedHandle TakeCallbackHandle(ScriptingObjectPtr callback)
{
    ManagedHandle handle;
    handle.AcquireStrong(static_cast<OzmirtObject*>(callback));
    return handle;
}

void QueueCallbackTrigger(const char* methodName, const ManagedHandle& callback)
{
    GameCenterQueuedArguments arguments;
    arguments.hasCallback = true;
    QueueGameCenterCallback(methodName, callback, arguments);
}

// As above with a number; the managed method receives the callback first and the number second.
void QueueCallbackTrigger(const char* methodName, const ManagedHandle& callback, int32_t value)
{
    GameCenterQueuedArguments arguments;
    arguments.hasCallback = true;
    arguments.hasInt = true;
    arguments.intValue = value;
    QueueGameCenterCallback(methodName, callback, arguments);
}

void CallInstanceMethodByName(ScriptingObjectPtr target, const char* methodName, const ManagedCall& arguments,
                              bool quietWhenMissing)
{
    if (target == nullptr)
        return;
    // The method is looked up by name on the object's own class; InvokeLogged then compares the
    // argument count.
    ScriptingMethodPtr method = ManagedRuntime::FindMethod(ManagedRuntime::GetObjectClass(target), methodName, -1);
    if (method == nullptr)
    {
        if (!quietWhenMissing)
            ErrorStringMsg("The game service's call of %s finds no such method; it is not made.", methodName);
        return;
    }
    InvokeLogged(method, target, arguments);
}

void PresentGameCenterScreen(UIViewController* screen)
{
    UIViewController* root = GetRootViewControllerOfApp();
    if (root == nullptr)
    {
        ErrorString("The game service's screen is not shown: the application has no root view controller.");
        return;
    }
    // The focus is taken away once the screen was presented. The early return above leaves it
    // alone, as nothing covers the application then.
    root->PresentViewController(screen, true);
    SetApplicationFocus(false);
}

ScriptingClassPtr GameCenterRecordClass(int which)
{
    const GameCenterModuleClassCache* cache = GetGameCenterModuleClassCache();
    if (cache == nullptr)
        return nullptr;
    // Any value other than kGameCenterScoreRecord selects the achievement class.
    return which == kGameCenterScoreRecord ? cache->m_GcScoreData : cache->m_GcAchievementData;
}

core::string DescribeDate(int64_t seconds)
{
    const time_t when = static_cast<time_t>(seconds);
    tm parts;
    char text[64];
    // gmtime_r converts to UTC, which makes the fixed "+0000" correct, and writes to a local
    // buffer, so threads do not share one. For example, 0 gives "1970-01-01 00:00:00 +0000".
    if (gmtime_r(&when, &parts) == nullptr || strftime(text, sizeof(text), "%Y-%m-%d %H:%M:%S +0000", &parts) == 0)
        return core::string("(no date)");
    return core::string(text);
}

UIViewController* GetRootViewControllerOfApp()
{
    const ShellSlots& shell = GetShellSlots();
    return shell.getRootViewController != nullptr ? shell.getRootViewController() : nullptr;
}

// ---- Loading the kit and the state ---------------------------------------------------------

void LoadGameKit()
{
    if (s_GameKitLoaded)
        return;
    // Set before the attempt, so a framework that fails to load is not tried again on each lookup.
    s_GameKitLoaded = true;
    if (!GKLoadFrameworkBundle(kGKFrameworkPath))
        return;
    for (int i = 0; i < kGameKitClassCount; ++i)
        s_GameKitClasses[i] = GKClassFromString(kGameKitClassNames[i]);
}

const void* GetGameKitClass(GameKitClassIndex index)
{
    // A null slot means either not loaded yet or not found. After the first attempt LoadGameKit
    // returns at once, so a class that is missing stays null at little cost.
    if (s_GameKitClasses[index] == nullptr)
        LoadGameKit();
    return s_GameKitClasses[index];
}

GameCenterState& GetGameCenterState()
{
    // The answer is worked out once and kept: the service is supported when the kit's local player
    // class can be found.
    if (!s_StateCreated)
    {
        s_StateCreated = true;
        s_State.supported = false;
        s_State.supported = GetGameKitClass(kGKLocalPlayerClass) != nullptr;
    }
    return s_State;
}

// ---- Delivery ------------------------------------------------------------------------------

void CallGameCenterPlatformMethod(const char* methodName, const ManagedCall& arguments)
{
    ManagedThreadAttachScope attach;
    ScriptingClassPtr platform = PlatformClass();
    ScriptingMethodPtr method =
        platform != nullptr ? ManagedRuntime::FindMethodWithFlags(platform, methodName, -1, kMethodSearchStaticOnly)
                            : nullptr;
    if (method == nullptr)
    {
        ErrorStringMsg("The game service's call of GameCenterPlatform.%s finds no such method; it is not made.",
                       methodName);
        return;
    }
    InvokeLogged(method, nullptr, arguments);
}

void QueueGameCenterCallback(const char* methodName, const ManagedHandle& callback,
                             const GameCenterQueuedArguments& arguments)
{
    GameCenterQueue* queue = s_Queue.Get();
    if (queue == nullptr)
    {
        // Without a queue nobody would deliver the callback and release its handle, so it is
        // released here, through a copy because the parameter is const.
        ManagedHandle dropped = callback;
        dropped.Release();
        return;
    }
    ScopedMutexLock lock(queue->mutex);
    queue->records.push_back(QueuedGameCenterCallback{methodName, callback, arguments});
}

// Delivers one record per call, oldest first, so three waiting answers need three calls.
void RunQueuedGameCenterCallback()
{
    GameCenterQueue* queue = s_Queue.Get();
    if (queue == nullptr)
        return;
    QueuedGameCenterCallback record;
    {
        // The record is taken out first: managed code runs without the lock, so a request it
        // starts can queue from any thread meanwhile.
        ScopedMutexLock lock(queue->mutex);
        if (queue->records.empty())
            return;
        record = queue->records.front();
        queue->records.erase(queue->records.begin());
    }
    // The order is fixed as callback, number, text, with absent ones left out, and the managed
    // method must declare its parameters that way. The text stays valid because the record lives
    // until the end of this function.
    ManagedCall arguments(nullptr);
    if (record.arguments.hasCallback)
        arguments.AddObject(static_cast<ScriptingObjectPtr>(record.callback.Resolve()));
    if (record.arguments.hasInt)
        arguments.AddInt(record.arguments.intValue);
    if (record.arguments.hasString)
        arguments.AddString(record.arguments.stringIsNull ? nullptr : record.arguments.text.c_str());
    CallGameCenterPlatformMethod(record.methodName, arguments);
    // Released after the call because the handle keeps the delegate alive until then. This is also
    // reached when the method was missing or threw, since both are logged and not passed on.
    record.callback.Release();
}

size_t GetQueuedGameCenterCallbackCount()
{
    GameCenterQueue* queue = s_Queue.Get();
    if (queue == nullptr)
        return 0;
    ScopedMutexLock lock(queue->mutex);
    return queue->records.size();
}

// ---- Textures ------------------------------------------------------------------------------

namespace
{
// The texture's script object; a texture no script class can hold is not kept.
ScriptingObjectPtr HandOutTexture(Texture2D* texture)
{
    ScriptingObjectPtr managed = ManagedRuntime::GetOrCreateManagedObject(texture);
    if (managed == nullptr)
        DestroySingleObject(texture);
    return managed;
}
} // namespace

// Makes the 76 by 76 texture that stands for a player until a photo arrives, or in place of one
// that failed.
ScriptingObjectPtr CreatePlaceholderUserImage()
{
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    if (texture == nullptr)
        return nullptr;
    texture->InitTexture(76, 76, kTexFormatARGB32, 0, 1);
    return HandOutTexture(texture);
}

// Builds a texture from the image's PNG data. A null image gives an empty texture without a
// message, while an image with an unusable size gives one and logs it.
ScriptingObjectPtr TextureFromUIImage(GKImage* image)
{
    Texture2D* texture = CreateTexture2DObject(kInstantiateOrCreateFromCodeAwakeFromLoad, kMemTexture);
    if (texture == nullptr)
        return nullptr;
    // A texture may be empty, a photo may not: a side below 1 is a size that does not read.
    if (image != nullptr && image->GetWidth() > 0 && image->GetHeight() > 0 &&
        texture->InitTexture(image->GetWidth(), image->GetHeight(), kTexFormatARGB32, 0, 1))
    {
        const core::vector<uint8_t>& png = image->GetPNGRepresentation();
        LoadImageIntoTexture(*texture, png.data(), png.size(), 0, false);
    }
    else if (image != nullptr)
        ErrorString("A game service image whose size does not read is left as an empty texture.");
    return HandOutTexture(texture);
}

ScriptingObjectPtr TextureFromPhotoResult(GKImage* photo, bool failed)
{
    // The placeholder is used when the load failed and brought no photo. A photo that comes with
    // an error is still shown, and no photo without an error gives an empty texture.
    if (!failed || photo != nullptr)
        return TextureFromUIImage(photo);
    return CreatePlaceholderUserImage();
}

// ---- Authentication and the local player ---------------------------------------------------

void GameCenterAuthenticate()
{
    if (!GetGameCenterState().supported)
    {
        CallAuthenticationAnswer(0, kGameCenterNotSupported);
        return;
    }
    if (GameCenterIsAuthenticated())
    {
        CallAuthenticationAnswer(1, nullptr);
        return;
    }
    GKLocalPlayer* local = GKLocalPlayer::LocalPlayer();
    if (local == nullptr)
        return;
    // The handler form can bring a screen to show. The other form reports only an error, so null
    // is passed as its screen and both share one result function.
    if (GKRespondsTo(kGKCanSetAuthenticateHandler))
        local->SetAuthenticateHandler([](UIViewController* controller, const GKError* error)
                                      { OnAuthenticationResult(controller, error); });
    else
        local->AuthenticateWithCompletionHandler([](const GKError* error) { OnAuthenticationResult(nullptr, error); });
}

bool GameCenterIsAuthenticated()
{
    GKLocalPlayer* local = GKLocalPlayer::LocalPlayer();
    return GetGameCenterState().supported && local != nullptr && local->IsAuthenticated();
}

core::string GameCenterGetUserName()
{
    GKLocalPlayer* local = GKLocalPlayer::LocalPlayer();
    if (!GetGameCenterState().supported || local == nullptr || local->GetAlias() == nullptr)
        return core::string();
    return core::string(local->GetAlias());
}

core::string GameCenterGetUserID()
{
    GKLocalPlayer* local = GKLocalPlayer::LocalPlayer();
    if (!GetGameCenterState().supported || local == nullptr || local->GetPlayerID() == nullptr)
        return core::string();
    return core::string(local->GetPlayerID());
}

bool GameCenterIsUnderage()
{
    GKLocalPlayer* local = GKLocalPlayer::LocalPlayer();
    return GetGameCenterState().supported && local != nullptr && local->IsUnderage();
}

ScriptingObjectPtr GameCenterGetUserImage()
{
    GameCenterQueue* queue = s_Queue.Get();
    if (queue != nullptr && GameCenterIsAuthenticated())
    {
        // The lock ends with this block, before SetLocalUserImage below takes the same mutex.
        ScopedMutexLock lock(queue->mutex);
        if (ScriptingObjectPtr image = static_cast<ScriptingObjectPtr>(queue->localUserImage.Resolve()))
            return image;
    }
    ScriptingObjectPtr placeholder = CreatePlaceholderUserImage();
    // The placeholder is kept as the current picture, so a signed-in player's next request returns
    // this object and does not create another.
    SetLocalUserImage(placeholder);
    return placeholder;
}

void GameCenterLoadFriends(ScriptingObjectPtr callback)
{
    GKLocalPlayer* local = GKLocalPlayer::LocalPlayer();
    if (!GetGameCenterState().supported || local == nullptr)
        return;
    // The handle is taken after the early return, which would otherwise leave it unreleased.
    const ManagedHandle handle = TakeCallbackHandle(callback);
    std::function<void()> done = [handle]() { QueueCallbackTrigger("TriggerFriendsCallbackWrapper", handle, 1); };
    // Friends come either directly as players or, in the other form, as ids that LoadUserIds must
    // first resolve. A missing list is treated as an empty one in both, so done is still reached.
    if (GKRespondsTo(kGKCanLoadFriendPlayers))
    {
        local->LoadFriendPlayers(
            [done](const GKPlayerList* friends, const GKError*)
            { ProcessUsers(friends != nullptr ? *friends : GKPlayerList(), true, done, &AlwaysFriend); });
        return;
    }
    local->LoadFriends([done](const GKStringList* ids, const GKError*)
                       { LoadUserIds(ids != nullptr ? *ids : GKStringList(), true, done); });
}

void GameCenterLoadUsers(ScriptingArrayPtr userIds, ScriptingObjectPtr callback)
{
    if (!GetGameCenterState().supported)
        return;
    // The ids are copied to engine strings first, so the managed array is not needed once the load
    // runs on its own.
    const GKStringList ids = ManagedStringArrayToNSArray(userIds);
    const ManagedHandle handle = TakeCallbackHandle(callback);
    LoadUserIds(ids, false, [handle]() { QueueCallbackTrigger("TriggerUsersCallbackWrapper", handle); });
}

// ---- Start-up ------------------------------------------------------------------------------

namespace
{
void RegisteredGameCenterModule() {}
void InitializeGameCenterModule()
{
    PlayerLoopCallback& slot = GetPlayerLoopCallbacks().slots[kPlayerLoopGameCenterSlot];
    // The slot is taken only when free, and RemoveGameCenterModule clears it only when it still
    // holds this function, so a callback installed by other code stays.
    if (slot == nullptr)
        slot = &RunQueuedGameCenterCallback;
}
void CleanupGameCenterModule() {}
bool s_ModuleRegistered = false;

void AddGameCenterModule(void*)
{
    RegisterGameCenterModule();
}

void RemoveGameCenterModule(void*)
{
    PlayerLoopCallback& slot = GetPlayerLoopCallbacks().slots[kPlayerLoopGameCenterSlot];
    if (slot == &RunQueuedGameCenterCallback)
        slot = nullptr;
}
} // namespace

void RegisterGameCenterModule()
{
    // Keeps a repeated start-up from adding the three callbacks to the lifecycle table twice.
    if (s_ModuleRegistered)
        return;
    s_ModuleRegistered = true;
    RuntimeLifecycleCallbacks* table = GetRuntimeLifecycleCallbacks();
    table->registeredCallbacks.Register(&RegisteredGameCenterModule);
    table->initializeCallbacks.Register(&InitializeGameCenterModule);
    table->cleanupCallbacks.Register(&CleanupGameCenterModule);
}

// Registers the queue's storage and the pair of functions that add and remove the module, then
// lets the achievement code register its own records.
void RegisterGameCenterRecords()
{
    StaticHeapHolderBase::Register(&s_Queue, "iOS", "GameCenterQueue", kStaticHeapLazy, 0);
    RegisterRuntimeInitializeAndCleanup::Register(&AddGameCenterModule, &RemoveGameCenterModule, 0);
    RegisterGameCenterAchievementRecords();
}

void ResetGameCenterBridgeForTests()
{
    if (GameCenterQueue* queue = s_Queue.Get())
    {
        // Undelivered records still own strong handles, so these are released before the list is
        // cleared.
        ScopedMutexLock lock(queue->mutex);
        for (QueuedGameCenterCallback& record : queue->records)
            record.callback.Release();
        queue->records.clear();
        queue->localUserImage.Release();
    }
    // With both flags cleared and the class slots emptied, the next query loads the kit and works
    // out support again.
    s_GameKitLoaded = false;
    s_StateCreated = false;
    for (const void*& klass : s_GameKitClasses)
        klass = nullptr;
    s_AuthenticationScreenShown = false;
    ResetGameCenterAchievementsForTests();
    ResetGameCenterLeaderboardsForTests();
}
