// Leaderboards: reporting a score, the one-shot best-score query, range loads for the script's
// GcLeaderboard (ranges, scopes, player filters) and the leaderboard screen.

#include "Kits/Foundation/FoundationLog.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/iOS/GameCenterInternal.h"

#include <atomic>

namespace
{
// The native loader behind a managed GcLeaderboard. One reference belongs to the managed
// object's link (dropped by Dispose, or when a new load replaces the loader), one to each load
// in flight, so a load that delivers after Dispose still finds its loader.
struct NativeLeaderboard
{
    // Starts at 1 for the managed object's link, so a new loader needs no retain before it goes
    // into the field.
    std::atomic<int> references{1};
    // Null until the board has been made. The loader owns one reference to the board stored here,
    // separate from the references the callbacks hold.
    std::atomic<GKLeaderboard*> leaderboard{nullptr};
    ScriptingObjectPtr managed = nullptr;
};

void RetainNativeLeaderboard(NativeLeaderboard* native)
{
    native->references.fetch_add(1);
}

// Drops one reference. fetch_sub returns the count before the subtraction, so a result of 1 means
// this was the last holder. Only then are the board's reference and the loader itself given up,
// and the caller must not touch native afterwards.
void ReleaseNativeLeaderboard(NativeLeaderboard* native)
{
    if (native->references.fetch_sub(1) != 1)
        return;
    if (GKLeaderboard* board = native->leaderboard.exchange(nullptr))
        board->Release();
    VIREL_DELETE(native, kMemUtility);
}

// The managed object's native-pointer field; null when its class has none.
NativeLeaderboard** NativeLeaderboardSlot(ScriptingObjectPtr managed)
{
    // The result points into the managed object itself, at its address plus the field's offset, so
    // writing through it changes the field the script object carries. Callers look it up afresh on
    // each call instead of keeping it.
    if (managed == nullptr)
        return nullptr;
    ScriptingFieldPtr field =
        ManagedRuntime::FindField(ManagedRuntime::GetObjectClass(managed), "m_InternalLeaderboard");
    if (field == nullptr)
    {
        ErrorString("The leaderboard object has no m_InternalLeaderboard field; its load is not made.");
        return nullptr;
    }
    return reinterpret_cast<NativeLeaderboard**>(reinterpret_cast<char*>(managed) +
                                                 ManagedRuntime::GetFieldOffset(field));
}

void FillScoreData(GcScoreData& record, GKScore* score)
{
    // The 64-bit score travels as two 32-bit halves. 5000000000 gives valueHigh 1 and valueLow
    // 705032704, and -1 gives -1 in both. Going through unsigned types keeps the shift from
    // smearing the sign bit.
    const uint64_t value = static_cast<uint64_t>(score->GetValue());
    record.category = GameCenterString(score->GetLeaderboardIdentifier());
    record.valueLow = static_cast<int32_t>(static_cast<uint32_t>(value & 0xffffffffu));
    record.valueHigh = static_cast<int32_t>(static_cast<uint32_t>(value >> 32));
    record.date = ClampDateToRecord(score->GetDate());
    record.formattedValue = GameCenterString(score->GetFormattedValue());
    // The id comes from the score's player object when the kit offers one and it is set, and
    // otherwise from the score itself. Either may be null, which becomes a null managed string.
    const char* player = GKRespondsTo(kGKScoreKnowsPlayer) && score->GetPlayer() != nullptr
                             ? score->GetPlayer()->GetPlayerID()
                             : score->GetPlayerID();
    record.playerID = GameCenterString(player);
    record.rank = score->GetRank();
}

// The shared score loader. A GcLeaderboard load (native given) fills the object and queues its
// answer; the one-shot load answers at once with the array.
void LoadLeaderboardScores(GKLeaderboard* board, NativeLeaderboard* native, ScriptingObjectPtr managed,
                           ScriptingObjectPtr callback)
{
    // The answer can come long after this call returns, so both objects are held by strong
    // handles, not by raw pointers. For the one-shot load managed is null and target is the empty
    // handle.
    const ManagedHandle handle = TakeCallbackHandle(callback);
    const ManagedHandle target = TakeCallbackHandle(managed);
    // Taken before the load starts, so that a Dispose in between cannot delete the loader. The
    // last lines of the completion give it back.
    if (native != nullptr)
        RetainNativeLeaderboard(native);
    // Keeps the board alive until the answer, which still reads its local score, maximum range and
    // title, even if the loader has been given another board meanwhile.
    GKRef<GKLeaderboard> kept(board);
    board->LoadScores(
        [handle, target, native, kept](const GKScoreList* scores, const GKError* error)
        {
            // Must come before the first managed call below, as the completion may run on a thread
            // the managed runtime does not know.
            ManagedThreadAttachScope attach;
            // Captures are const inside the lambda, so the handles are copied to locals that can
            // be released.
            ManagedHandle held = handle;
            ManagedHandle object = target;
            ScriptingClassPtr elementClass = GameCenterRecordClass(kGameCenterScoreRecord);
            const int count = scores != nullptr ? static_cast<int>(scores->size()) : 0;
            // A null score list gives an empty array. A missing element class gives a null array,
            // which also stops the fill loop.
            ScriptingArrayPtr array =
                elementClass != nullptr ? ManagedRuntime::NewArray(elementClass, sizeof(GcScoreData), count) : nullptr;
            if (error != nullptr)
            {
                NSLog("Failed to load scores %s\n", error->GetLocalizedDescription().c_str());
                // A failed range load leaves the managed object as it was and reports 0. The
                // one-shot load queues nothing here and gets its answer in the shared branch
                // further down.
                if (native != nullptr)
                    QueueCallbackTrigger("LeaderboardCallbackWrapper", held, 0);
            }
            else
            {
                for (int i = 0; i < count && array != nullptr; ++i)
                {
                    GKScore* score = (*scores)[static_cast<size_t>(i)].Get();
#ifndef NDEBUG
                    NSLog("Nr %d: %s - %s - %s\n", i, score->GetPlayerID() != nullptr ? score->GetPlayerID() : "(null)",
                          score->GetFormattedValue() != nullptr ? score->GetFormattedValue() : "(null)",
                          DescribeDate(score->GetDate()).c_str());
#endif
                    FillScoreData(*static_cast<GcScoreData*>(
                                      ManagedRuntime::GetArrayElementAddress(array, i, sizeof(GcScoreData))),
                                  score);
                }
                if (native != nullptr)
                {
                    // The object gets its scores, local score, maximum range and title before the
                    // trigger is queued, so the script's callback finds them in place.
                    ScriptingObjectPtr leaderboard = static_cast<ScriptingObjectPtr>(object.Resolve());
                    {
                        ManagedCall arguments(nullptr);
                        arguments.AddArray(array);
                        CallInstanceMethodByName(leaderboard, "SetScores", arguments, true);
                    }
                    // When the board has no score for the local player, SetLocalScore is not
                    // called and the object keeps its earlier value.
                    if (GKScore* local = kept->GetLocalPlayerScore())
                    {
                        GcScoreData record;
                        FillScoreData(record, local);
                        ManagedCall arguments(nullptr);
                        arguments.AddStruct(&record);
                        CallInstanceMethodByName(leaderboard, "SetLocalScore", arguments, false);
                    }
                    {
                        const uint32_t maxRange = kept->GetMaxRange();
                        ScriptingClassPtr uint32Class = ManagedRuntime::RequireCorlibClass("System", "UInt32");
                        ScriptingObjectPtr boxed =
                            uint32Class != nullptr ? ManagedRuntime::Box(uint32Class, &maxRange) : nullptr;
                        // A value parameter takes the boxed value's contents.
                        ManagedCall arguments(nullptr);
                        arguments.AddStruct(boxed != nullptr ? ManagedRuntime::Unbox(boxed) : nullptr);
                        CallInstanceMethodByName(leaderboard, "SetMaxRange", arguments, false);
                    }
                    {
                        ManagedCall arguments(nullptr);
                        arguments.AddString(kept->GetTitle() != nullptr ? kept->GetTitle() : "");
                        CallInstanceMethodByName(leaderboard, "SetTitle", arguments, false);
                    }
                    QueueCallbackTrigger("LeaderboardCallbackWrapper", held, 1);
                }
            }
            // The one-shot answer is a direct call on this thread, made after success and failure
            // alike. The handle is released only after the call, because the callback object is
            // one of its arguments.
            if (native == nullptr)
            {
                ManagedCall arguments(nullptr);
                arguments.AddObject(static_cast<ScriptingObjectPtr>(held.Resolve()));
                arguments.AddArray(array);
                CallGameCenterPlatformMethod("ScoreLoaderCallbackWrapper", arguments);
                held.Release();
            }
            object.Release();
            // Comes last: if Dispose or a newer load has already dropped the link's reference,
            // this deletes the loader.
            if (native != nullptr)
                ReleaseNativeLeaderboard(native);
        });
}

// Makes the GKLeaderboard of a range load: unfiltered, or for the players of the ids.
void PerformCreateLeaderboard(ScriptingArrayPtr userIds, std::function<void(GKLeaderboard*)> created)
{
    // The board passed to created is owned here and let go once created returns, so the receiver
    // must retain it to keep it. This path and the next run created before returning, while the
    // player lookup runs it from its completion.
    if (userIds == nullptr)
    {
        GKRef<GKLeaderboard> board = GKRef<GKLeaderboard>::Adopt(GKLeaderboard::Create());
        created(board.Get());
        return;
    }
    const GKStringList ids = ManagedStringArrayToNSArray(userIds);
    // Without the player lookup the kit takes the raw ids. An empty but non-null id array still
    // counts as a filter and does not reach the unfiltered path above.
    if (!GKRespondsTo(kGKCanLoadPlayersForIdentifiers))
    {
        GKRef<GKLeaderboard> board = GKRef<GKLeaderboard>::Adopt(GKLeaderboard::CreateWithPlayerIDs(ids));
        created(board.Get());
        return;
    }
    GKPlayer::LoadPlayersForIdentifiers(
        ids,
        [created](const GKPlayerList* players, const GKError* error)
        {
            GKRef<GKLeaderboard> board;
            // A failed lookup falls back to an unfiltered board instead of giving up. created
            // therefore still runs, and the handles and the loader reference its caller holds for
            // it are released.
            if (error != nullptr || players == nullptr)
            {
                NSLog("Failed to init leaderboard with player ids %s\n",
                      error != nullptr ? error->GetLocalizedDescription().c_str() : "(no players)");
                board = GKRef<GKLeaderboard>::Adopt(GKLeaderboard::Create());
            }
            else
                board = GKRef<GKLeaderboard>::Adopt(GKLeaderboard::CreateWithPlayers(*players));
            created(board.Get());
        });
}

class LeaderboardWrapper;
// The one wrapper alive at a time, or null when no screen is up. The wrapper clears it before
// deleting itself.
LeaderboardWrapper* s_LeaderboardWrapper = nullptr;

// Owns the leaderboard screen and is its delegate. It deletes itself when the screen finishes, so
// it must be created with VIREL_NEW under kMemUtility and not used after that callback.
class LeaderboardWrapper : public GKGameCenterControllerDelegate
{
public:
    ~LeaderboardWrapper() override { ReleaseController(); }

    void ShowLeaderboardUI(const char* identifier, int timeScope)
    {
        // A second request while a screen is up takes the old one down first and reuses this
        // wrapper.
        ReleaseController();
        m_LeaderboardController = VIREL_NEW(GKGameCenterViewController, kMemUtility)();
        m_LeaderboardController->SetGameCenterDelegate(this);
        m_LeaderboardController->SetViewState(kGKGameCenterViewControllerStateLeaderboards);
        // With no identifier the time scope is not set either, so the value passed along with null
        // has no effect.
        if (identifier != nullptr)
        {
            m_LeaderboardController->SetLeaderboardIdentifier(identifier);
            m_LeaderboardController->SetLeaderboardTimeScope(timeScope);
        }
        PresentGameCenterScreen(m_LeaderboardController);
    }

    void GameCenterViewControllerDidFinish(GKGameCenterViewController* controller) override
    {
        // Dismissed before the wrapper (which owns the screen) goes.
        controller->DismissViewController(true);
        // Gives back the focus that PresentGameCenterScreen took away.
        SetApplicationFocus(true);
        if (s_LeaderboardWrapper == this)
            s_LeaderboardWrapper = nullptr;
        // The destructor releases the controller too, so neither this nor controller may be
        // touched after this line.
        VIREL_DELETE(this, kMemUtility);
    }

private:
    void ReleaseController()
    {
        if (m_LeaderboardController == nullptr)
            return;
        m_LeaderboardController->DismissViewController(false);
        VIREL_DELETE(m_LeaderboardController, kMemUtility);
        m_LeaderboardController = nullptr;
    }

    GKGameCenterViewController* m_LeaderboardController = nullptr;
};

void ShowLeaderboardScreen(const char* identifier, int timeScope)
{
    // Does nothing when the service is unsupported or the kit has no such view controller class.
    if (!GetGameCenterState().supported || GetGameKitClass(kGKGameCenterViewControllerClass) == nullptr)
        return;
    if (s_LeaderboardWrapper == nullptr)
        s_LeaderboardWrapper = VIREL_NEW(LeaderboardWrapper, kMemUtility)();
    s_LeaderboardWrapper->ShowLeaderboardUI(identifier, timeScope);
}
} // namespace

void GameCenterReportScore(int64_t score, const core::string& leaderboard, ScriptingObjectPtr callback)
{
    if (!GetGameCenterState().supported)
        return;
    GKRef<GKScore> report = GKRef<GKScore>::Adopt(GKScore::Create());
    // Picks the initializer the kit answers to; both receive the same leaderboard id.
    if (GKRespondsTo(kGKCanInitScoreWithLeaderboardIdentifier))
        report->InitWithLeaderboardIdentifier(leaderboard.c_str());
    else
        report->InitWithCategory(leaderboard.c_str());
    report->SetValue(score);
    const ManagedHandle handle = TakeCallbackHandle(callback);
    // The trigger carries 1 when the score was accepted and 0 when an error came back.
    GKScore::ReportScores({report}, [handle](const GKError* error)
                          { QueueCallbackTrigger("ScoreCallbackWrapper", handle, error == nullptr ? 1 : 0); });
}

void GameCenterLoadScores(const core::string& leaderboard, ScriptingObjectPtr callback)
{
    if (!GetGameCenterState().supported)
        return;
    GKRef<GKLeaderboard> board = GKRef<GKLeaderboard>::Adopt(GKLeaderboard::Create());
    board->SetIdentifier(leaderboard.c_str());
    board->SetTimeScope(kGKLeaderboardTimeScopeAllTime);
    // Starts at rank 1 with a length of 1, which is the single top score. The null loader in the
    // next call selects the direct answer.
    board->SetRange(1, 1);
    LoadLeaderboardScores(board.Get(), nullptr, nullptr, callback);
}

void GameCenterShowLeaderboardUI()
{
    ShowLeaderboardScreen(nullptr, kGKLeaderboardTimeScopeAllTime);
}

void GameCenterShowSpecificLeaderboardUI(const core::string& leaderboard, int timeScope)
{
    ShowLeaderboardScreen(leaderboard.c_str(), timeScope);
}

void GcLeaderboardLoadScores(ScriptingObjectPtr leaderboard, const core::string& identifier, int from, int count,
                             ScriptingArrayPtr userIds, int playerScope, int timeScope, ScriptingObjectPtr callback)
{
    NativeLeaderboard** slot = NativeLeaderboardSlot(leaderboard);
    // Checked before anything is changed, so an unsupported service leaves an earlier loader
    // linked and running.
    if (slot == nullptr || !GetGameCenterState().supported)
        return;
    NativeLeaderboard* native = VIREL_NEW(NativeLeaderboard, kMemUtility)();
    native->managed = leaderboard;
    // A loader left by an earlier load is released, not leaked; a load still running on it
    // keeps it until it has delivered.
    if (NativeLeaderboard* previous = *slot)
        ReleaseNativeLeaderboard(previous);
    *slot = native;
    // Covers the time until the board exists, which may include a player lookup. The count goes
    // from 1 to 2 here, to 3 when the load starts, back to 2 when the creation callback ends, and
    // to 1 after delivery; Dispose then brings it to 0.
    RetainNativeLeaderboard(native);
    const ManagedHandle object = TakeCallbackHandle(leaderboard);
    const ManagedHandle handle = TakeCallbackHandle(callback);
    PerformCreateLeaderboard(userIds,
                             [=](GKLeaderboard* board)
                             {
                                 // The creator drops its own reference after this callback, so the
                                 // loader takes one before storing the board. The exchange returns
                                 // any board stored earlier, which is released.
                                 board->Retain();
                                 if (GKLeaderboard* old = native->leaderboard.exchange(board))
                                     old->Release();
                                 board->SetIdentifier(identifier.c_str());
                                 board->SetTimeScope(timeScope);
                                 board->SetPlayerScope(playerScope);
                                 board->SetRange(from, count);
                                 ManagedHandle heldObject = object;
                                 ManagedHandle heldCallback = handle;
                                 LoadLeaderboardScores(board, native,
                                                       static_cast<ScriptingObjectPtr>(heldObject.Resolve()),
                                                       static_cast<ScriptingObjectPtr>(heldCallback.Resolve()));
                                 // LoadLeaderboardScores has taken handles of its own by now, so
                                 // those that bridged the board's creation can go.
                                 heldObject.Release();
                                 heldCallback.Release();
                                 ReleaseNativeLeaderboard(native);
                             });
}

bool GcLeaderboardIsLoading(ScriptingObjectPtr leaderboard)
{
    NativeLeaderboard** slot = NativeLeaderboardSlot(leaderboard);
    if (slot == nullptr || *slot == nullptr)
        return false;
    // Null while the board is still being made, which counts as not loading.
    GKLeaderboard* board = (*slot)->leaderboard.load();
    return board != nullptr && board->IsLoading();
}

void GcLeaderboardDispose(ScriptingObjectPtr leaderboard)
{
    NativeLeaderboard** slot = NativeLeaderboardSlot(leaderboard);
    if (slot == nullptr || *slot == nullptr)
        return;
    // The field is cleared before the release, so a second Dispose finds null and returns. A load
    // in flight is not cancelled; it holds its own reference and still delivers.
    NativeLeaderboard* native = *slot;
    *slot = nullptr;
    ReleaseNativeLeaderboard(native);
}

void ResetGameCenterLeaderboardsForTests()
{
    // The destructor dismisses the screen without animation. The finish callback does not run, so
    // the focus is not given back here.
    if (s_LeaderboardWrapper != nullptr)
        VIREL_DELETE(s_LeaderboardWrapper, kMemUtility);
    s_LeaderboardWrapper = nullptr;
}
