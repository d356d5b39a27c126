#pragma once
// The kit's process-wide state, shared by its units. Fields are read and written under mutex,
// except the shown screens (main thread only).

#include "Kits/GameKit/GameKit.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Core/Threads/Thread.h"

struct GKPlayerDefinition
{
    core::string id;
    core::string alias;
    core::string photo;
    bool isFriend = false;
};

struct GKLeaderboardDefinition
{
    core::string id;
    core::string title;
};

struct GKAchievementDefinition
{
    core::string id;
    core::string title;
    core::string achieved;
    core::string unachieved;
    core::string image;
    int points = 0;
    bool hidden = false;
};

struct GKScoreEntry
{
    core::string leaderboard;
    core::string player;
    int64_t value = 0;
    int64_t date = 0;
};

struct GKProgressEntry
{
    core::string achievement;
    double percent = 0.0;
    int64_t date = 0;
};

struct GKPendingCompletion
{
    double due = 0.0;
    std::function<void()> work;
};

struct GKShownScreen
{
    UIViewController* controller;
    void (*finish)(UIViewController* controller);
};

struct GameKitState
{
    GameKitState();
    ~GameKitState();

    Mutex mutex;
    bool configured = false;
    GKMode mode = kGKModeUnavailable;
    core::string failureText;
    uint32_t capabilities = kGKAllCapabilities;
    GKCompletionDelivery delivery = kGKDeliverOnMainQueue;
    double delay = 0.0;
    GKScreenFinishing finishing = kGKScreenFinishAtOnce;
    bool bundleLoaded = false;
    bool authenticated = false;

    GKLocalPlayer* localPlayer = nullptr;
    core::string localPhoto;
    core::vector<GKPlayerDefinition> players;
    core::vector<GKLeaderboardDefinition> leaderboards;
    core::vector<GKAchievementDefinition> achievements;
    core::vector<GKScoreEntry> scores;
    core::vector<GKProgressEntry> progress;
    core::string storePath;

    // Kit-thread delivery.
    Thread thread;
    core::vector<GKPendingCompletion> pending;
    int running = 0;

    // Main thread only.
    core::vector<GKShownScreen> shown;
    core::vector<UIViewController*> signInScreens;

    // Helpers; the caller holds mutex unless said otherwise.
    GKPlayer* MakePlayer(const GKPlayerDefinition& definition);
    GKPlayer* MakePlayerForId(const core::string& id);
    const GKPlayerDefinition* FindPlayer(const core::string& id) const;
    const GKLeaderboardDefinition* FindLeaderboard(const core::string& id) const;
    const GKAchievementDefinition* FindAchievement(const core::string& id) const;
    bool IsFriendId(const core::string& id) const;
    core::string LocalPlayerId() const;
    // Writes the store; false (logged) when it could not be written.
    bool SaveStore();
    core::string StoreText() const;
    void ClearDefinitions();
    void ApplyLocalPlayer(const core::string& id, const core::string& alias, bool underage, const core::string& photo);

    static void ConfigureFromBundle(GameKitState& state);
};

// Null before the kit's start-up and after its cleanup.
GameKitState* GetGameKitState();
// Runs the work as a completion handler, as the delivery mode says (any thread, no lock held).
void GKDeliver(std::function<void()> work);
// Reads a whole file; false when it cannot be read.
bool GKReadFile(const core::string& path, core::vector<uint8_t>& out);
// Loads the image file for a handler: the image, or the error text to hand out.
GKImage* GKLoadImageFile(const core::string& path, const char* noneText, const char*& errorText);
void GKRegisterShownScreen(UIViewController* controller, void (*finish)(UIViewController*));
void GKUnregisterShownScreen(UIViewController* controller);
// The error texts of the kit.
inline constexpr const char kGKNotSignedInText[] = "The local player is not signed in.";
