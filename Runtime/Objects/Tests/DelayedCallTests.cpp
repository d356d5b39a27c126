/*
 * Runs DelayedCallManager through its passes on clocks that the tests move by hand, so no check
 * depends on real time. The fixture puts a new manager in its table slot and makes a target; tests
 * queue callbacks with a Probe as user data, then set the clocks and run a pass. The callbacks
 * count into the Probe and write its name to a shared log, a cleanup with a leading ~. Counts, log
 * order and queue length then tell whether a call ran, was released or is still waiting.
 */
#include "Runtime/Objects/DelayedCallManager.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TimeSource.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Objects/TypeRegistry.h"

#include <gtest/gtest.h>

#include <deque>
#include <functional>
#include <string>
#include <vector>

namespace
{
class DelayTarget : public EditorExtension
{
    VIREL_DECLARE_OBJECT_CLASS(DelayTarget, EditorExtension)
    DelayTarget(MemoryLabel label, ObjectCreationMode mode) : EditorExtension(label, mode) {}
};
VIREL_IMPLEMENT_OBJECT_CLASS(DelayTarget, "", 93100)

// The clocks, driven by hand.
struct ManualTime : ITimeSource
{
    double fixedTime = 0.0;
    double frameTime = 0.0;
    double currentTime = 0.0;
    // SetAll leaves the frame count alone: tests of the next-frame rule move it themselves, apart
    // from the time.
    int32_t frameCount = 0;

    double GetFixedTime() const override { return fixedTime; }
    double GetFrameTime() const override { return frameTime; }
    double GetCurrentTime() const override { return currentTime; }
    int32_t GetFrameCount() const override { return frameCount; }

    // Moves every clock to t, as between frames.
    void SetAll(double t) { fixedTime = frameTime = currentTime = t; }
};

// The callbacks are plain functions without access to the fixture, so they reach its log through
// this pointer. It is valid from SetUp to TearDown.
std::vector<std::string>* s_Log = nullptr;

// The user data of a test call: its name, what its callback returns, and what it does.
struct Probe
{
    std::string name;
    // For a one-shot call a result of 1 asks for the cleanup after the run; 0 and 2 do not.
    int32_t result = 0;
    std::function<void()> action;
    int runs = 0;
    int cleanups = 0;
};

// Counts and logs before it runs the action, so whatever the action causes, such as a cancelled
// call's cleanup, comes after this name in the log.
int32_t RecordCall(Object* target, void* userData)
{
    Probe* probe = static_cast<Probe*>(userData);
    EXPECT_NE(nullptr, target);
    ++probe->runs;
    s_Log->push_back(probe->name);
    if (probe->action)
        probe->action();
    return probe->result;
}

// Does the same as RecordCall under another address, so that a test can tell whether a cancel
// looks at the callback.
int32_t OtherCall(Object* target, void* userData)
{
    return RecordCall(target, userData);
}

void RecordCleanup(void* userData)
{
    Probe* probe = static_cast<Probe*>(userData);
    ++probe->cleanups;
    s_Log->push_back("~" + probe->name);
}

// Predicate for CancelMatching: userData belongs to a queued call, argument is the pointer given
// to the cancel. A result of 1 accepts the call for removal, 0 keeps it.
int32_t SameName(void* userData, void* argument)
{
    return static_cast<Probe*>(userData)->name == *static_cast<std::string*>(argument) ? 1 : 0;
}

std::vector<std::pair<Object*, bool>>* s_Destroyed = nullptr;

// Objects are remembered by instance ID because tests delete some of them, the manager included.
// The ID of a deleted object resolves to null, while a kept pointer would dangle.
class DelayedCalls : public testing::Test
{
protected:
    void SetUp() override
    {
        TypeRegistry* registry =
            ObjectTestSupport::PrepareTypeRegistry(93100, [](TypeRegistry& r) { DelayTarget::RegisterClassType(r); });
        ASSERT_NE(nullptr, registry);
        FillManagerTableTypes();
        s_Log = &m_Log;
        s_Destroyed = &m_Destroyed;
        SetTimeSource(&m_Time);
        m_Manager = Object::Produce<DelayedCallManager>();
        ASSERT_NE(nullptr, m_Manager);
        m_ManagerId = m_Manager->GetInstanceID();
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_Manager);
        m_Target = NewTarget();
    }
    void TearDown() override
    {
        // The probes outlive this, so the cleanups the manager's deletion runs find them.
        DestroySingleObject(Object::IDToPointer(m_ManagerId));
        for (int32_t id : m_TargetIds)
            DestroySingleObject(Object::IDToPointer(id));
        // The resets come after the deletions: cleanups run by deleting the manager still write
        // through s_Log, and destroy calls that are pending at that point still go through the
        // hook.
        SetManagerInTable(ManagerContext::kDelayedCallManager, nullptr);
        SetDestroyObjectImmediateHook(nullptr);
        SetTimeSource(nullptr);
        s_Log = nullptr;
        s_Destroyed = nullptr;
    }

    // Returns a reference that stays valid while more probes are added: a deque does not move its
    // elements on emplace_back, as a vector would when it grows. The manager is given the same
    // address as user data.
    Probe& NewProbe(const char* name)
    {
        m_Probes.emplace_back();
        m_Probes.back().name = name;
        return m_Probes.back();
    }
    // Without a target the call goes to m_Target. The probe stays the fixture's own: its cleanup
    // counts and logs but frees nothing.
    void Schedule(Probe& probe, int32_t mode, float delay, float rate = 0.0f, Object* target = nullptr)
    {
        m_Manager->Schedule(&RecordCall, (target != nullptr ? target : m_Target)->GetInstanceID(), &probe,
                            &RecordCleanup, mode, delay, rate);
    }
    Object* NewTarget()
    {
        Object* target = Object::Produce<DelayTarget>();
        m_TargetIds.push_back(target->GetInstanceID());
        return target;
    }
    // One pass at time t on every clock.
    void PassAt(double t, int32_t mask = kDynamicDelayedCallsPass)
    {
        m_Time.SetAll(t);
        m_Manager->Update(mask);
    }

    ManualTime m_Time;
    DelayedCallManager* m_Manager = nullptr;
    int32_t m_ManagerId = 0;
    Object* m_Target = nullptr;
    std::vector<int32_t> m_TargetIds;
    std::deque<Probe> m_Probes;
    std::vector<std::string> m_Log;
    std::vector<std::pair<Object*, bool>> m_Destroyed;
};

TEST_F(DelayedCalls, TheManagerIsAGlobalManagerInItsSlot)
{
    EXPECT_EQ(m_Manager, GetDelayedCallManager());
    EXPECT_EQ(98, DelayedCallManager::GetTypeStatic()->persistentTypeID);
    EXPECT_TRUE(m_Manager->Is<GlobalGameManager>());
    EXPECT_EQ(DelayedCallManager::GetTypeStatic(), GetExpectedManagerType(ManagerContext::kDelayedCallManager));
    EXPECT_STREQ("DelayedCallManager", m_Manager->GetName());
}

// The due time is fixed when a call is queued, and passes compare it with the current time, which
// is why just currentTime moves after Schedule. With delay 1, the mode on both clocks is due at
// min(10, 20) + 1 = 11: it must not run at 10.999 and must run at 11 itself.
TEST_F(DelayedCalls, DueTimeIsMeasuredOnTheClockTheModeNames)
{
    struct Row
    {
        const char* what;
        int32_t mode;
        int32_t mask;
        double due;
    };
    // fixed-step time 10, frame time 20, current time 30; every call has delay 1.
    const Row rows[] = {
        {"fixed-step clock", kRunFixedFrameRate, kFixedDelayedCallsPass, 11.0},
        {"frame clock", kRunDynamicFrameRate, kDynamicDelayedCallsPass, 21.0},
        {"both clocks take the earlier", kDelayedCallModeInvoke, kDynamicDelayedCallsPass, 11.0},
        {"neither takes the current time", kEndOfFrame, kEndOfFrameCallsPass, 31.0},
    };
    for (const Row& row : rows)
    {
        m_Time.fixedTime = 10.0;
        m_Time.frameTime = 20.0;
        m_Time.currentTime = 30.0;
        Probe& probe = NewProbe(row.what);
        Schedule(probe, row.mode, 1.0f);
        m_Time.currentTime = row.due - 0.001;
        m_Manager->Update(row.mask);
        EXPECT_EQ(0, probe.runs) << row.what;
        m_Time.currentTime = row.due;
        m_Manager->Update(row.mask);
        EXPECT_EQ(1, probe.runs) << row.what;
        EXPECT_EQ(0u, m_Manager->GetQueuedCallCount()) << row.what;
    }
}

TEST_F(DelayedCalls, OneShotRunsOnceAndRunsItsCleanupOnlyWhenItAsksForIt)
{
    for (int32_t result : {0, 1, 2})
    {
        Probe& probe = NewProbe("once");
        probe.result = result;
        PassAt(0.0);
        Schedule(probe, kDelayedCallModeInvoke, 1.0f);
        PassAt(0.5);
        EXPECT_EQ(0, probe.runs);
        PassAt(1.0);
        PassAt(2.0);
        EXPECT_EQ(1, probe.runs) << result;
        EXPECT_EQ(result == 1 ? 1 : 0, probe.cleanups) << result;
    }
}

// Due times are 1.0, 1.5 and 2.0, so the passes at 0.9, 1.2 and 1.9 run nothing and the count ends
// at 3. The user data is needed again for each run, so its cleanup waits until the call is
// cancelled.
TEST_F(DelayedCalls, RepeatingCallRunsAtItsRateAndStaysQueued)
{
    Probe& probe = NewProbe("repeat");
    PassAt(0.0);
    Schedule(probe, kDelayedCallModeInvoke, 1.0f, 0.5f);
    const double times[] = {0.9, 1.0, 1.2, 1.5, 1.9, 2.0};
    const int expectedRuns[] = {0, 1, 1, 2, 2, 3};
    for (size_t i = 0; i < 6; ++i)
    {
        PassAt(times[i]);
        EXPECT_EQ(expectedRuns[i], probe.runs) << "at " << times[i];
    }
    EXPECT_EQ(1u, m_Manager->GetQueuedCallCount());
    EXPECT_EQ(0, probe.cleanups);
    std::string name = "repeat";
    m_Manager->CancelMatching(m_Target->GetInstanceID(), &RecordCall, &SameName, &name);
    EXPECT_EQ(1, probe.cleanups);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}

TEST_F(DelayedCalls, OnlyPassesWhoseMaskTheModeSharesRunACall)
{
    struct Row
    {
        int32_t mode;
        int32_t mask;
        bool runs;
    };
    const Row rows[] = {
        {kDelayedCallModeStart, kStartCallsPass, true},
        {kDelayedCallModeStart, kFixedDelayedCallsPass, true},
        {kDelayedCallModeInvoke, kStartCallsPass, false},
        {kDelayedCallModeInvoke, kFixedDelayedCallsPass, true},
        {kDelayedCallModeWaitForFixedUpdate, kDynamicDelayedCallsPass, false},
        {kDelayedCallModeWaitForEndOfFrame, kEndOfFrameCallsPass, true},
        {kDelayedCallModeWaitForEndOfFrame, kDynamicDelayedCallsPass, false},
        {kAfterLoadingCompleted, kSceneLoadCompletedPass, true},
        {kDelayedCallModeDestroy, kEndOfFrameCallsPass, false},
    };
    for (const Row& row : rows)
    {
        Probe& probe = NewProbe("masked");
        PassAt(5.0);
        // Delay -1 at time 5 makes the call due at 4, already past, so the mask alone decides
        // whether it runs.
        Schedule(probe, row.mode, -1.0f);
        PassAt(5.0, row.mask);
        EXPECT_EQ(row.runs ? 1 : 0, probe.runs) << "mode " << row.mode << " mask " << row.mask;
        // An excluded call stays queued for its own passes.
        EXPECT_EQ(row.runs ? 0u : 1u, m_Manager->GetQueuedCallCount()) << "mode " << row.mode;
        // Removes a call that the mask kept back; left in the queue, it would spoil the next row's
        // count.
        m_Manager->CancelByCallbacks(m_Target->GetInstanceID(), &RecordCall, nullptr);
    }
}

// With delay 0 the call is due at once, so time is not what holds it back at 1.0: it waits because
// the frame count is still the 5 it was queued in.
TEST_F(DelayedCalls, WaitForNextFrameSkipsTheRestOfTheQueuingFrame)
{
    Probe& probe = NewProbe("next frame");
    m_Time.frameCount = 5;
    PassAt(1.0);
    Schedule(probe, kDelayedCallModeWaitForSeconds, 0.0f);
    PassAt(1.0); // the later per-frame pass of the same frame
    EXPECT_EQ(0, probe.runs);
    m_Time.frameCount = 6;
    PassAt(1.1);
    EXPECT_EQ(1, probe.runs);
}

// Two passes per frame and a tiny rate mean that time alone would allow a second run: after the
// run at 2.0 the next due time is about 0.001, long past. Six passes in three frames still give 3
// runs.
TEST_F(DelayedCalls, RepeatingNextFrameCallWaitsAFrameAfterEveryRun)
{
    Probe& probe = NewProbe("each frame");
    m_Time.frameCount = 1;
    PassAt(0.0);
    Schedule(probe, kDelayedCallModeWaitForSeconds, 0.0f, 0.001f);
    for (int frame = 2; frame <= 4; ++frame)
    {
        m_Time.frameCount = frame;
        PassAt(frame * 1.0);
        PassAt(frame * 1.0);
    }
    EXPECT_EQ(3, probe.runs);
}

TEST_F(DelayedCalls, CallQueuedDuringAPassWaitsForALaterPass)
{
    Probe& start = NewProbe("start");
    Probe& trigger = NewProbe("trigger");
    // Runs while the pass is under way. If the walk took in calls queued meanwhile, a callback
    // that queues itself again could keep one pass going without end.
    trigger.action = [&] { Schedule(start, kDelayedCallModeStart, kDelayedCallStartDelay); };
    PassAt(0.0);
    Schedule(trigger, kDelayedCallModeStart, kDelayedCallStartDelay);
    PassAt(0.0, kStartCallsPass);
    EXPECT_EQ(1, trigger.runs);
    EXPECT_EQ(0, start.runs) << "already due, but queued in this pass";
    PassAt(0.0, kFixedDelayedCallsPass);
    EXPECT_EQ(1, start.runs);
}

// All four are due by 3.0 and run in one pass. Their due times are 2, 1, 2 and 2, so a moves to
// the front and the equal ones stay in the order they were queued.
TEST_F(DelayedCalls, CallsRunInDueTimeOrderAndEqualTimesInQueuingOrder)
{
    const char* names[] = {"b1", "a", "b2", "b3"};
    const float delays[] = {2.0f, 1.0f, 2.0f, 2.0f};
    PassAt(0.0);
    for (int i = 0; i < 4; ++i)
    {
        Schedule(NewProbe(names[i]), kDelayedCallModeInvoke, delays[i]);
    }
    PassAt(3.0);
    EXPECT_EQ((std::vector<std::string>{"a", "b1", "b2", "b3"}), m_Log);
}

// Apart from dropName, each call differs from what is cancelled in one respect: name, target or
// callback. All three must survive, which shows that the cancel checks each of these.
TEST_F(DelayedCalls, CancelMatchingRemovesOnlyTheTargetsCallsThePredicateAccepts)
{
    Object* other = NewTarget();
    Probe& keepName = NewProbe("keep");
    Probe& dropName = NewProbe("drop");
    Probe& otherTarget = NewProbe("drop");
    Probe& otherCallback = NewProbe("drop");
    PassAt(0.0);
    Schedule(keepName, kDelayedCallModeInvoke, 1.0f);
    Schedule(dropName, kDelayedCallModeInvoke, 1.0f);
    Schedule(otherTarget, kDelayedCallModeInvoke, 1.0f, 0.0f, other);
    m_Manager->Schedule(&OtherCall, m_Target->GetInstanceID(), &otherCallback, &RecordCleanup, kDelayedCallModeInvoke,
                        1.0f, 0.0f);

    std::string name = "drop";
    m_Manager->CancelMatching(m_Target->GetInstanceID(), &RecordCall, &SameName, &name);
    EXPECT_EQ(1, dropName.cleanups);
    EXPECT_EQ(3u, m_Manager->GetQueuedCallCount());
    PassAt(1.0);
    EXPECT_EQ(0, dropName.runs);
    EXPECT_EQ(1, keepName.runs);
    EXPECT_EQ(1, otherTarget.runs);
    EXPECT_EQ(1, otherCallback.runs);

    // No predicate: every call of the target with that callback goes.
    Probe& a = NewProbe("a");
    Probe& b = NewProbe("b");
    Schedule(a, kDelayedCallModeInvoke, 1.0f);
    Schedule(b, kDelayedCallModeInvoke, 1.0f, 1.0f);
    m_Manager->CancelMatching(m_Target->GetInstanceID(), &RecordCall, nullptr, nullptr);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
    EXPECT_EQ(1, a.cleanups);
    EXPECT_EQ(1, b.cleanups);
}

TEST_F(DelayedCalls, CancelByCallbacksRemovesEitherCallbackOfTheTarget)
{
    Object* other = NewTarget();
    Probe& viaA = NewProbe("a");
    Probe& viaB = NewProbe("b");
    Probe& otherTarget = NewProbe("other");
    PassAt(0.0);
    Schedule(viaA, kDelayedCallModeInvoke, 1.0f);
    m_Manager->Schedule(&OtherCall, m_Target->GetInstanceID(), &viaB, &RecordCleanup, kDelayedCallModeInvoke, 1.0f,
                        0.0f);
    Schedule(otherTarget, kDelayedCallModeInvoke, 1.0f, 0.0f, other);
    m_Manager->CancelByCallbacks(m_Target->GetInstanceID(), &RecordCall, &OtherCall);
    EXPECT_EQ(1, viaA.cleanups);
    EXPECT_EQ(1, viaB.cleanups);
    PassAt(1.0);
    EXPECT_EQ((std::vector<std::string>{"~a", "~b", "other"}), m_Log);
}

TEST_F(DelayedCalls, DestroyedTargetDropsItsCallsWithTheirCleanup)
{
    Object* doomed = NewTarget();
    Probe& oneShot = NewProbe("once");
    Probe& repeating = NewProbe("repeat");
    PassAt(0.0);
    Schedule(oneShot, kDelayedCallModeInvoke, 1.0f, 0.0f, doomed);
    Schedule(repeating, kDelayedCallModeInvoke, 1.0f, 1.0f, doomed);
    // The target is deleted with no cancel before it. Both calls must be gone once they would be
    // due, and their user data released once, although no callback ran to return 1.
    Object::Delete(doomed);
    PassAt(1.0);
    EXPECT_EQ(0, oneShot.runs);
    EXPECT_EQ(0, repeating.runs);
    EXPECT_EQ(1, oneShot.cleanups);
    EXPECT_EQ(1, repeating.cleanups);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}

TEST_F(DelayedCalls, CallbacksMayCancelAndScheduleWhileThePassWalks)
{
    Probe& first = NewProbe("first");
    Probe& second = NewProbe("second");
    Probe& third = NewProbe("third");
    Probe& added = NewProbe("added");
    std::string secondName = "second";
    first.action = [&]
    {
        // Cancels the record the walk goes on with, and queues one that is already due.
        m_Manager->CancelMatching(m_Target->GetInstanceID(), &RecordCall, &SameName, &secondName);
        Schedule(added, kDelayedCallModeInvoke, -5.0f);
    };
    PassAt(0.0);
    Schedule(first, kDelayedCallModeInvoke, 1.0f);
    Schedule(second, kDelayedCallModeInvoke, 1.0f);
    Schedule(third, kDelayedCallModeInvoke, 1.0f);
    PassAt(1.0);
    // The added call is due at -4, earlier than the records still ahead of the walk, yet it waits
    // for the next pass. That third still runs shows that cancelling the record after first did
    // not lose the walk its place.
    EXPECT_EQ((std::vector<std::string>{"first", "~second", "third"}), m_Log);
    PassAt(1.0);
    EXPECT_EQ(1, added.runs);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}

// A repeating call's next due time is its last due time plus the rate, not the time of the pass
// plus the rate. With rate 0.5 and a stall to 10, first was due at 1.0 and is due again at 1.5,
// still long past, so a second pass at 10 runs it again. A negative rate even moves the due time
// back, from 1.0 to 0.0; the limit of one run per pass keeps such a call from looping.
TEST_F(DelayedCalls, RepeatingCallRunsAtMostOncePerPass)
{
    struct Row
    {
        const char* what;
        float rate;
        double stallUntil;
    };
    const Row rows[] = {
        {"small rate after a long stall", 0.0001f, 100.0},
        {"rate after a stall", 0.5f, 10.0},
        {"negative rate", -1.0f, 1.0},
        {"zero rate is a one-shot", 0.0f, 1.0},
    };
    for (const Row& row : rows)
    {
        // Two repeating calls half a rate apart: each re-queued copy sorts behind the other's
        // record, so a walk that let copies run again would leapfrog until the clock caught up.
        Probe& first = NewProbe("first");
        Probe& second = NewProbe("second");
        PassAt(0.0);
        Schedule(first, kDelayedCallModeInvoke, 1.0f, row.rate);
        Schedule(second, kDelayedCallModeInvoke, 1.0f + row.rate / 2.0f, row.rate);
        PassAt(row.stallUntil);
        EXPECT_EQ(1, first.runs) << row.what;
        EXPECT_EQ(1, second.runs) << row.what;
        EXPECT_EQ(row.rate != 0.0f ? 2u : 0u, m_Manager->GetQueuedCallCount()) << row.what;
        PassAt(row.stallUntil);
        const int expected = row.rate != 0.0f ? 2 : 1;
        EXPECT_EQ(expected, first.runs) << row.what << ": one catch-up run per pass";
        EXPECT_EQ(expected, second.runs) << row.what << ": one catch-up run per pass";
        m_Manager->CancelByCallbacks(m_Target->GetInstanceID(), &RecordCall, nullptr);
    }
}

TEST_F(DelayedCalls, NestedPassIsRefusedWithAnError)
{
    Probe& outer = NewProbe("outer");
    Probe& inner = NewProbe("inner");
    ConsoleCapture capture;
    // Starts a pass on a manager that is already in one. Refusing it leaves inner to the outer
    // pass, which goes on to it afterwards, so each name is logged once.
    outer.action = [&] { m_Manager->Update(kDynamicDelayedCallsPass); };
    PassAt(0.0);
    Schedule(outer, kDelayedCallModeInvoke, 1.0f);
    Schedule(inner, kDelayedCallModeInvoke, 1.0f);
    PassAt(1.0);
    EXPECT_EQ(1, capture.Count("nested pass is skipped"));
    EXPECT_EQ((std::vector<std::string>{"outer", "inner"}), m_Log);
}

// Clearing ignores due times: destroy runs at time 0 although it is due at 5. The start-mode call
// is released without a run, and so is missing, whose target is gone. The result of a callback
// does not matter here: destroy returns 0 and is still cleaned up. Since late is not run despite
// its destroy mode, callbacks cannot keep the clearing going.
TEST_F(DelayedCalls, ClearAllRunsPendingDestroysAndReleasesEveryUserData)
{
    Probe& destroy = NewProbe("destroy");
    Probe& start = NewProbe("start");
    Probe& missing = NewProbe("missing");
    Probe& late = NewProbe("late");
    // A callback run by the clearing queues another call: that one is only released.
    destroy.action = [&] { Schedule(late, kDelayedCallModeDestroy, 0.0f); };
    Object* gone = NewTarget();
    PassAt(0.0);
    Schedule(destroy, kDelayedCallModeDestroy, 5.0f);
    Schedule(start, kDelayedCallModeStart, kDelayedCallStartDelay);
    Schedule(missing, kDelayedCallModeDestroy, 5.0f, 0.0f, gone);
    Object::Delete(gone);
    m_Manager->ClearAll();
    EXPECT_EQ(1, destroy.runs);
    EXPECT_EQ(0, start.runs);
    EXPECT_EQ(0, missing.runs);
    EXPECT_EQ(0, late.runs);
    for (const Probe* probe : {&destroy, &start, &missing, &late})
        EXPECT_EQ(1, probe->cleanups) << probe->name;
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}

TEST_F(DelayedCalls, DelayedDestroyGoesThroughTheInstalledDestroyFunction)
{
    // The hook records the request and leaves the object alone, so m_Target survives for TearDown
    // to delete. The lambda captures nothing and writes through s_Destroyed.
    SetDestroyObjectImmediateHook(
        [](Object* object, bool allowAssets) {
            s_Destroyed->push_back({object, allowAssets});
        });
    PassAt(0.0);
    ScheduleGameObjectDestroy(m_Target, 2.0f);
    PassAt(1.9);
    EXPECT_TRUE(m_Destroyed.empty());
    PassAt(2.0);
    ASSERT_EQ(1u, m_Destroyed.size());
    EXPECT_EQ(m_Target, m_Destroyed[0].first);
    EXPECT_FALSE(m_Destroyed[0].second);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}

TEST_F(DelayedCalls, DelayedDestroyWithoutDestroyFunctionDeletesTheObjectUnlessForbidden)
{
    Object* doomed = NewTarget();
    const int32_t doomedId = doomed->GetInstanceID();
    PassAt(0.0);
    ScheduleGameObjectDestroy(doomed, 1.0f);
    {
        ConsoleCapture capture;
        // The previous setting is put back after the pass, since the flag outlives this block and
        // the second attempt below needs destruction to be permitted.
        const bool previous = SetImmediateDestroyForbidden(true);
        PassAt(1.0);
        SetImmediateDestroyForbidden(previous);
        EXPECT_EQ(1, capture.Count("not permitted"));
        EXPECT_EQ(doomed, Object::IDToPointer(doomedId));
    }
    ScheduleGameObjectDestroy(doomed, 1.0f);
    PassAt(2.0);
    EXPECT_EQ(nullptr, Object::IDToPointer(doomedId));
    // A null object queues a call for no target, which drops without harm.
    ScheduleGameObjectDestroy(nullptr, 0.0f);
    PassAt(3.0);
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
}

TEST_F(DelayedCalls, DeletingTheManagerStillDestroysPendingTargetsAndEmptiesItsSlot)
{
    SetDestroyObjectImmediateHook(
        [](Object* object, bool allowAssets) {
            s_Destroyed->push_back({object, allowAssets});
        });
    Probe& start = NewProbe("start");
    PassAt(0.0);
    ScheduleGameObjectDestroy(m_Target, 60.0f);
    Schedule(start, kDelayedCallModeStart, kDelayedCallStartDelay);
    // The destroy is due at 60 and the clock is at 0, so the deletion itself has to run it. From
    // here m_Manager dangles; TearDown looks the manager up by ID instead. The slot must be
    // emptied too, or later lookups would return a pointer to a deleted object.
    Object::Delete(m_Manager);
    ASSERT_EQ(1u, m_Destroyed.size());
    EXPECT_EQ(m_Target, m_Destroyed[0].first);
    EXPECT_EQ(0, start.runs);
    EXPECT_EQ(1, start.cleanups);
    EXPECT_EQ(nullptr, GetDelayedCallManager());
    EXPECT_EQ(nullptr, GetManagerFromTable(ManagerContext::kDelayedCallManager));
}

TEST_F(DelayedCalls, WithoutAManagerADelayedDestroyIsALoggedError)
{
    // The manager stays alive, but ScheduleGameObjectDestroy finds it through the slot, so an
    // empty slot gives an error and nothing is queued, as the zero count shows.
    SetManagerInTable(ManagerContext::kDelayedCallManager, nullptr);
    ConsoleCapture capture;
    ScheduleGameObjectDestroy(m_Target, 1.0f);
    EXPECT_EQ(1, capture.Count("no DelayedCallManager"));
    EXPECT_EQ(0u, m_Manager->GetQueuedCallCount());
    SetManagerInTable(ManagerContext::kDelayedCallManager, m_Manager);
}
} // namespace
