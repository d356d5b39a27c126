// Achievements: descriptions with their images, the player's achievements, progress reports
// through a cache that leaves out reports that would not raise an achievement, the reset, the
// completion-banner flag and the achievements screen.

#include "Kits/Foundation/FoundationLog.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Threads/Mutex.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/iOS/GameCenterInternal.h"

#include <atomic>
#include <map>
#include <memory>

namespace
{
// Turns script requests about achievements into kit calls and sends the answers back to managed
// code, either directly from the completion handler or through the callback queue. Progress
// reports pass through a shared map of achievements by identifier. The first report loads that map
// from the kit if nothing has filled it yet, a plain achievements load refills it, and a
// successful reset empties it. Map and fill flag are read and changed under one mutex, which is
// released before reports are sent or managed callbacks run. The achievements screen stands apart,
// held by a single wrapper object that deletes itself when the screen finishes.
typedef std::map<core::string, GKRef<GKAchievement>> AchievementCache;

// The cache is shared by the main thread and the kit's completion handlers.
struct AchievementState
{
    Mutex mutex;
    // Kept apart from the map's size: a player without achievements gives an empty cache that
    // still counts as loaded, so later reports do not load again.
    bool cacheExists = false;
    AchievementCache cache;
};

StaticHeapHolder<AchievementState> s_Achievements(kMemUtility);

AchievementState& GetAchievementState()
{
    // A module may be asked before the init run has made it.
    if (!s_Achievements.IsCreated())
        s_Achievements.Create();
    return *s_Achievements.Get();
}

// Atomic because scripts set it while a report may read it on a completion handler's thread,
// outside any common lock.
std::atomic<bool> s_ShowsCompletionBanner{false};

// One description load: its own count of finished images.
struct DescriptionLoad
{
    std::atomic<int> finished{0};
    int total = 0;
    ManagedHandle callback;
};

class AchievementWrapper;
// At most one wrapper at a time; null while no screen has been shown or after the last one
// finished.
AchievementWrapper* s_AchievementWrapper = nullptr;

// Owns the screen it shows and is its delegate. It is created on the first show, reused if asked
// again while still open, and destroyed by the finish callback.
class AchievementWrapper : public GKGameCenterControllerDelegate
{
public:
    ~AchievementWrapper() override { ReleaseView(); }

    void ShowAchievementsUI()
    {
        // A screen still open from an earlier request is dismissed and deleted first, since the
        // member can hold just one.
        ReleaseView();
        m_AchievementsView = VIREL_NEW(GKGameCenterViewController, kMemUtility)();
        m_AchievementsView->SetGameCenterDelegate(this);
        m_AchievementsView->SetViewState(kGKGameCenterViewControllerStateAchievements);
        PresentGameCenterScreen(m_AchievementsView);
    }

    void GameCenterViewControllerDidFinish(GKGameCenterViewController* controller) override
    {
        // Dismissed before the wrapper (which owns the screen) goes.
        controller->DismissViewController(true);
        SetApplicationFocus(true);
        if (s_AchievementWrapper == this)
            s_AchievementWrapper = nullptr;
        // The destructor also deletes the controller through ReleaseView, so neither this object
        // nor the controller may be touched afterwards. The global pointer is cleared beforehand
        // so that the next request makes a new wrapper.
        VIREL_DELETE(this, kMemUtility);
    }

private:
    void ReleaseView()
    {
        if (m_AchievementsView == nullptr)
            return;
        m_AchievementsView->DismissViewController(false);
        VIREL_DELETE(m_AchievementsView, kMemUtility);
        m_AchievementsView = nullptr;
    }

    GKGameCenterViewController* m_AchievementsView = nullptr;
};

void ReportSingleAchievement(GKAchievement* achievement, std::function<void(int32_t)> done)
{
    GKAchievement::ReportAchievements({GKRef<GKAchievement>(achievement)},
                                      [done](const GKError* error) { done(error == nullptr ? 1 : 0); });
}

// Must be called without the state's mutex held, as it takes it itself. It decides under the lock
// whether there is something to send, and passes 0 to done when there is not.
void ReportProgressWithCache(double progress, const core::string& identifier, std::function<void(int32_t)> done)
{
    AchievementState& state = GetAchievementState();
    GKRef<GKAchievement> report;
    {
        ScopedMutexLock lock(state.mutex);
        AchievementCache::iterator found = state.cache.find(identifier);
        if (found != state.cache.end())
        {
            GKAchievement* cached = found->second.Get();
            // Only a rise is sent, and nothing after completion. With 40 cached, a report of 40 or
            // 30 is left out and 55 goes out; with 100 cached, every report is left out.
            if (cached->GetPercentComplete() < 100.0 && progress > cached->GetPercentComplete())
            {
                cached->SetShowsCompletionBanner(s_ShowsCompletionBanner.load());
                // The cache and the report share this object, so raising it here also sets the
                // value that the next report is compared with.
                cached->SetPercentComplete(progress);
                report = found->second;
            }
        }
        else
        {
            // An identifier the cache does not hold is sent whatever its progress, even 0, and is
            // cached from then on.
            report = GKRef<GKAchievement>::Adopt(GKAchievement::CreateWithIdentifier(identifier.c_str()));
            report->SetPercentComplete(progress);
            report->SetShowsCompletionBanner(s_ShowsCompletionBanner.load());
            state.cache[core::string(report->GetIdentifier())] = report;
        }
    }
    // The lock has ended by here, so neither the kit call nor done runs under the mutex.
    if (report)
        ReportSingleAchievement(report.Get(), std::move(done));
    else
        done(0);
}

// The caller must hold the state's mutex. The previous contents are dropped, and the entries share
// the kit's achievement objects instead of copying them.
void FillCache(const GKAchievementList& achievements)
{
    AchievementState& state = GetAchievementState();
    state.cache.clear();
    for (const GKRef<GKAchievement>& achievement : achievements)
        state.cache[core::string(achievement->GetIdentifier())] = achievement;
    state.cacheExists = true;
}
} // namespace

// Delivers in stages: clear the managed list with the new count, fill in each record, then add
// images as they arrive. The script's callback is queued once the last image has answered. Without
// the service it returns before a handle is taken, and the callback does not run.
void GameCenterLoadAchievementDescriptions(ScriptingObjectPtr callback)
{
    if (!GetGameCenterState().supported)
        return;
    std::shared_ptr<DescriptionLoad> load = std::make_shared<DescriptionLoad>();
    load->callback = TakeCallbackHandle(callback);
    GKAchievementDescription::LoadAchievementDescriptions(
        [load](const GKAchievementDescriptionList* descriptions, const GKError* error)
        {
            ManagedThreadAttachScope attach;
            if (error != nullptr)
            {
                NSLog("Failed to load achievement descriptions %s\n", error->GetLocalizedDescription().c_str());
                // Here the clear is queued, not called directly. The queue runs oldest first, so
                // it takes effect before the trigger queued after it.
                GameCenterQueuedArguments clear;
                clear.hasInt = true;
                clear.intValue = 0;
                QueueGameCenterCallback("ClearAchievementDescriptions", ManagedHandle(), clear);
                QueueCallbackTrigger("TriggerAchievementDescriptionCallback", load->callback);
                return;
            }
            const int count = static_cast<int>(descriptions->size());
            {
                ManagedCall arguments(nullptr);
                arguments.AddInt(count);
                CallGameCenterPlatformMethod("ClearAchievementDescriptions", arguments);
            }
            // With no images to wait for, no image handler would ever queue the trigger, so it is
            // queued here.
            if (count == 0)
            {
                QueueCallbackTrigger("TriggerAchievementDescriptionCallback", load->callback);
                return;
            }
            load->total = count;
            for (int i = 0; i < count; ++i)
            {
                GKAchievementDescription* description = (*descriptions)[static_cast<size_t>(i)].Get();
                GcAchievementDescriptionData record;
                record.identifier = GameCenterString(description->GetIdentifier());
                record.title = GameCenterString(description->GetTitle());
                // The image comes later through SetAchievementDescriptionImage, matched to this
                // record by the same index.
                record.image = nullptr;
                record.achievedDescription = GameCenterString(description->GetAchievedDescription());
                record.unachievedDescription = GameCenterString(description->GetUnachievedDescription());
                record.hidden = description->IsHidden() ? 1 : 0;
                record.points = description->GetMaximumPoints();
                ManagedCall arguments(nullptr);
                arguments.AddStruct(&record);
                arguments.AddInt(i);
                CallGameCenterPlatformMethod("SetAchievementDescription", arguments);
            }
            // A second loop, so that every record is already in place when an image arrives, even
            // if the kit answers at once.
            for (int i = 0; i < count; ++i)
                (*descriptions)[static_cast<size_t>(i)]->LoadImage(
                    [load, i](GKImage* image, const GKError* e)
                    {
                        ManagedThreadAttachScope imageAttach;
                        if (e == nullptr)
                        {
                            ManagedCall arguments(nullptr);
                            arguments.AddObject(TextureFromUIImage(image));
                            arguments.AddInt(i);
                            CallGameCenterPlatformMethod("SetAchievementDescriptionImage", arguments);
                        }
                        // Failed images count too, otherwise one failure would hold the callback
                        // back for good. fetch_add returns the old value: with three images the
                        // handlers see 0, 1 and 2, and only the one that gets 2 reaches the total.
                        if (load->finished.fetch_add(1) + 1 == load->total)
                            QueueCallbackTrigger("TriggerAchievementDescriptionCallback", load->callback);
                    });
        });
}

// Answers by calling the managed wrapper straight from the completion handler, not through the
// queue. A failed load still answers, with an empty array.
void GameCenterLoadAchievements(ScriptingObjectPtr callback)
{
    if (!GetGameCenterState().supported)
        return;
    const ManagedHandle handle = TakeCallbackHandle(callback);
    GKAchievement::LoadAchievements(
        [handle](const GKAchievementList* achievements, const GKError* error)
        {
            ManagedThreadAttachScope attach;
            ManagedHandle held = handle;
            ScriptingClassPtr elementClass = GameCenterRecordClass(kGameCenterAchievementRecord);
            const int count = error == nullptr && achievements != nullptr ? static_cast<int>(achievements->size()) : 0;
            // If the record class is not found the array stays null and the copy loop is skipped,
            // but the cache is still filled.
            ScriptingArrayPtr array = elementClass != nullptr
                                          ? ManagedRuntime::NewArray(elementClass, sizeof(GcAchievementData), count)
                                          : nullptr;
            if (error != nullptr)
                NSLog("Failed to load achievements %s\n", error->GetLocalizedDescription().c_str());
            else if (achievements != nullptr)
            {
                AchievementState& state = GetAchievementState();
                ScopedMutexLock lock(state.mutex);
                FillCache(*achievements);
                for (int i = 0; i < count && array != nullptr; ++i)
                {
                    GKAchievement* achievement = (*achievements)[static_cast<size_t>(i)].Get();
#ifndef NDEBUG
                    NSLog("Nr %d: %s - %d - %s\n", i, achievement->GetIdentifier(), achievement->IsCompleted() ? 1 : 0,
                          DescribeDate(achievement->GetLastReportedDate()).c_str());
#endif
                    GcAchievementData* record = static_cast<GcAchievementData*>(
                        ManagedRuntime::GetArrayElementAddress(array, i, sizeof(GcAchievementData)));
                    record->identifier = GameCenterString(achievement->GetIdentifier());
                    record->percentComplete = achievement->GetPercentComplete();
                    record->completed = achievement->IsCompleted() ? 1 : 0;
                    record->hidden = achievement->IsHidden() ? 1 : 0;
                    record->lastReportedDate = ClampDateToRecord(achievement->GetLastReportedDate());
                }
            }
            // The mutex is no longer held, so script code reached from this call can report
            // progress, which takes it.
            ManagedCall arguments(nullptr);
            arguments.AddObject(static_cast<ScriptingObjectPtr>(held.Resolve()));
            arguments.AddArray(array);
            CallGameCenterPlatformMethod("AchievementCallbackWrapper", arguments);
            // No queue record takes over this handle, so it is released here once the call has
            // returned.
            held.Release();
        });
}

// Reports through the cache, loading the player's achievements first if no load has filled it. The
// outcome, 1 or 0, reaches the script through the queue.
void GameCenterReportProgress(const core::string& identifier, double progress, ScriptingObjectPtr callback)
{
    if (!GetGameCenterState().supported)
        return;
    const ManagedHandle handle = TakeCallbackHandle(callback);
    std::function<void(int32_t)> done = [handle](int32_t success)
    { QueueCallbackTrigger("ProgressCallbackWrapper", handle, success); };
    AchievementState& state = GetAchievementState();
    bool cached;
    {
        // The flag is read in its own scope because ReportProgressWithCache locks the same mutex.
        ScopedMutexLock lock(state.mutex);
        cached = state.cacheExists;
    }
    if (cached)
    {
        ReportProgressWithCache(progress, identifier, std::move(done));
        return;
    }
    GKAchievement::LoadAchievements(
        [identifier, progress, done](const GKAchievementList* achievements, const GKError* error)
        {
            if (error != nullptr || achievements == nullptr)
            {
                // The cache stays unfilled, so the next report tries the load again.
                done(0);
                return;
            }
            {
                AchievementState& loaded = GetAchievementState();
                ScopedMutexLock lock(loaded.mutex);
                // Several reports may have started a load before the first one answered. Only the
                // first answer fills the cache; a later one would overwrite progress raised since
                // then with older values.
                if (!loaded.cacheExists)
                    FillCache(*achievements);
            }
            ReportProgressWithCache(progress, identifier, done);
        });
}

void GameCenterResetAllAchievements()
{
    if (!GetGameCenterState().supported)
        return;
    GKAchievement::ResetAchievements(
        [](const GKError* error)
        {
            if (error == nullptr)
            {
                // Progress reached before the reset is to be sent again.
                AchievementState& state = GetAchievementState();
                ScopedMutexLock lock(state.mutex);
                // Otherwise an achievement cached at 100 would block every later report. Clearing
                // the flag makes the next report load the list afresh; a failed reset leaves the
                // cache as it was.
                state.cache.clear();
                state.cacheExists = false;
            }
            GameCenterQueuedArguments arguments;
            arguments.hasInt = true;
            arguments.intValue = error == nullptr ? 1 : 0;
            QueueGameCenterCallback("TriggerResetAchievementCallback", ManagedHandle(), arguments);
        });
}

void GameCenterSetShowDefaultAchievementBanner(bool value)
{
    // Read when a report is prepared, so a change affects later reports and not those already
    // sent.
    s_ShowsCompletionBanner = value;
}

bool GameCenterShowsDefaultAchievementBanner()
{
    return s_ShowsCompletionBanner.load();
}

void GameCenterShowAchievementsUI()
{
    // The screen needs its own kit class besides the service, so both are checked before a wrapper
    // is made.
    if (!GetGameCenterState().supported || GetGameKitClass(kGKGameCenterViewControllerClass) == nullptr)
        return;
    if (s_AchievementWrapper == nullptr)
        s_AchievementWrapper = VIREL_NEW(AchievementWrapper, kMemUtility)();
    s_AchievementWrapper->ShowAchievementsUI();
}

void RegisterGameCenterAchievementRecords()
{
    StaticHeapHolderBase::Register(&s_Achievements, "iOS", "GameCenterAchievements", kStaticHeapLazy, 0);
}

void ResetGameCenterAchievementsForTests()
{
    AchievementState& state = GetAchievementState();
    {
        ScopedMutexLock lock(state.mutex);
        state.cache.clear();
        state.cacheExists = false;
    }
    s_ShowsCompletionBanner = false;
    // Deleting the wrapper also dismisses and deletes a screen that is still open.
    if (s_AchievementWrapper != nullptr)
        VIREL_DELETE(s_AchievementWrapper, kMemUtility);
    s_AchievementWrapper = nullptr;
}
