/*
 * Runs the player loop against recording callbacks and checks which slots, device hooks, delayed
 * calls and script entry points a frame reaches, and in what order. The loop reads a process-wide
 * table of callbacks indexed by slot, so the fixtures save that table, install what a test needs,
 * and put the old contents back. Recorders append to logs at file scope, because hooks and
 * callbacks are plain functions that cannot carry test state; a log must be cleared before the
 * frame it is to describe. Fixtures that need the player's own phases register them over the
 * emptied table, and tests then overwrite single slots. Managers and hook tables are also global,
 * so each is swapped in for a test and taken out again.
 */
#include "Runtime/Player/PlayerLoop.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/DelayedCallManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/KeyCodeNames.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/ScriptObjectCreation.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <utility>
#include <vector>

namespace
{
// Log shared by the slot recorders and several tests. Recorders append their slot number, and
// other helpers append negative markers so that the two cannot be confused.
std::vector<int> s_Calls;
// Number of fixed steps the countdown will still grant. A frame uses it up, so it must be set
// again before every PlayerLoop() that should run the fixed block.
int s_FixedStepsLeft = 0;
// Counts the refusals as well as the granted steps, which shows that the loop stops asking after
// the first false.
int s_StepFixedQueries = 0;

// Replaces the loop's fixed-step query. With three steps left it answers true three times and then
// false, so one frame makes four queries and leaves the count at zero.
bool StepFixedCountdown()
{
    ++s_StepFixedQueries;
    if (s_FixedStepsLeft == 0)
        return false;
    --s_FixedStepsLeft;
    return true;
}

// A callback takes no argument, so the slot number has to be part of the function itself. Each
// slot gets its own instantiation.
template <int Slot> void RecordSlot()
{
    s_Calls.push_back(Slot);
}

// Expands the sequence 0, 1, 2 and so on into an array whose element i is RecordSlot<i>. This way
// the table of recorders follows kPlayerLoopCallbackCount when that changes.
template <size_t... Slots>
constexpr std::array<PlayerLoopCallback, sizeof...(Slots)> MakeRecorders(std::index_sequence<Slots...>)
{
    return {{&RecordSlot<static_cast<int>(Slots)>...}};
}
const std::array<PlayerLoopCallback, kPlayerLoopCallbackCount> kRecorders =
    MakeRecorders(std::make_index_sequence<kPlayerLoopCallbackCount>());

// The frame as the loop must call it, written out from the frame's order rather than from the
// loop's own lists. The slots of modules this engine does not have are left out of the order.
const std::vector<int> kBeforeFixed = {0, 1, 8, 12, 13, 14, 16, 17, 18, 19, 21, 22, 23, 25, 26, 29, 31, 33, 34, 36};
// Repeated as a whole for each due step: two steps give 39 to 50 and then 39 to 50 again, not each
// slot twice in a row.
const std::vector<int> kFixedBlock = {39, 40, 41, 42, 43, 46, 48, 49, 50};
// The order is not numeric: 81 and 82 come before 77, and 113 sits between 101 and 103. Sorting
// this list would break the comparison with the recorded frame.
const std::vector<int> kAfterFixed = {53, 55, 56, 57,  59,  62,  63,  64,  66,  68,  69,  70,  71,  73, 74, 75,
                                      76, 81, 82, 77,  78,  79,  84,  85,  86,  87,  88,  90,  91,  92, 93, 95,
                                      96, 97, 98, 100, 101, 113, 103, 104, 105, 106, 107, 110, 111, 112};

// The slots that RegisterPlayerLoopPhases fills and UnregisterPlayerLoopPhases empties. There are
// 48 entries, a number that a test below repeats as a literal. Slot 126 is the one entry that does
// not occur in the three frame lists above.
const int kPlayerSlots[] = {0,  1,  8,  13, 14, 16, 17,  18,  19,  21,  22,  23,  26,  29,  31,  39,
                            42, 49, 50, 55, 57, 62, 64,  70,  71,  75,  76,  126, 78,  82,  85,  86,
                            87, 90, 95, 96, 97, 98, 100, 101, 113, 103, 104, 105, 106, 107, 110, 112};

// Saves the table and the player's flags, and leaves an empty table and a fixed-step query
// that the test controls.
class PlayerLoopTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The table is kept by value, so TearDown can restore every slot whatever a test stored in
        // it.
        m_Saved = GetPlayerLoopCallbacks();
        // With the table emptied, a frame runs only the slots a test fills, unless a derived
        // fixture registers the player's phases afterwards.
        GetPlayerLoopCallbacks() = PlayerLoopCallbacks{};
        m_WasPlaying = IsPlayModeActive();
        // From here on the step count comes from s_FixedStepsLeft and not from a clock, so a test
        // knows exactly how often the fixed block runs.
        SetPlayerLoopStepFixedFunction(&StepFixedCountdown);
        s_Calls.clear();
        s_FixedStepsLeft = 0;
        s_StepFixedQueries = 0;
    }
    // Undoes the global settings that tests change through this fixture. Camera, screen, scene
    // renderer and present hooks are not reset here, so a test that sets them has to clear them
    // itself.
    void TearDown() override
    {
        GetPlayerLoopCallbacks() = m_Saved;
        // Null removes the countdown and gives the decision back to the loop's own query, which
        // the time manager test relies on too.
        SetPlayerLoopStepFixedFunction(nullptr);
        SetPlayerDeviceHooks(nullptr);
        SetPlayerBatchMode(false);
        SetPlayerRenderingEnabled(true);
        SetPlayModeActive(m_WasPlaying);
    }

    // Fills the whole table, including slots outside the expected frame order, so that a slot the
    // loop should leave alone shows up in the log if it is called.
    static void FillEveryFrameSlot()
    {
        for (int slot = 0; slot < kPlayerLoopCallbackCount; ++slot)
            GetPlayerLoopCallbacks().slots[slot] = kRecorders[slot];
    }

    PlayerLoopCallbacks m_Saved;
    bool m_WasPlaying = false;
};

// The expected list is the part before the block, the block once per step, then the rest. For
// three steps that is 20 + 3 * 9 + 46 = 93 calls, and for none it is 66.
TEST_F(PlayerLoopTest, CallsTheFilledSlotsInFrameOrderWithTheFixedBlockOncePerDueStep)
{
    for (int steps : {0, 1, 3})
    {
        SCOPED_TRACE(steps);
        FillEveryFrameSlot();
        s_Calls.clear();
        // The previous round used up its steps, so the count is set anew for each one.
        s_FixedStepsLeft = steps;
        s_StepFixedQueries = 0;
        PlayerLoop();
        std::vector<int> expected = kBeforeFixed;
        for (int i = 0; i < steps; ++i)
            expected.insert(expected.end(), kFixedBlock.begin(), kFixedBlock.end());
        expected.insert(expected.end(), kAfterFixed.begin(), kAfterFixed.end());
        // The inner hooks belong to the callbacks that call them; slot 7 is never used.
        EXPECT_EQ(expected, s_Calls);
        // The loop asks until it hears false, hence one query more than there are steps: 1, 2 and
        // 4 for the three rounds.
        EXPECT_EQ(steps + 1, s_StepFixedQueries);
    }
}

TEST_F(PlayerLoopTest, SkipsEmptySlotsAndKeepsTheOrderOfTheFilledOnes)
{
    // The slots are filled in a mixed order on purpose: the frame's order must decide, not the
    // order in which they were stored. The rest stay null and must be passed over.
    for (int slot : {81, 13, 46, 112, 29})
        GetPlayerLoopCallbacks().slots[slot] = kRecorders[slot];
    // Slot 46 belongs to the fixed block, so two steps make it appear twice in a row while the
    // other slots appear once.
    s_FixedStepsLeft = 2;
    PlayerLoop();
    EXPECT_EQ((std::vector<int>{13, 29, 46, 46, 81, 112}), s_Calls);
}

// Brackets the inner call with -1 and -2. If the two markers end up next to each other in the log,
// the nested PlayerLoop() ran no recorder.
void CallPlayerLoopAgain()
{
    s_Calls.push_back(-1);
    PlayerLoop();
    s_Calls.push_back(-2);
}

TEST_F(PlayerLoopTest, RefusesANestedCallAndFinishesTheRunningFrame)
{
    GetPlayerLoopCallbacks().slots[0] = kRecorders[0];
    // Slot 62 lies between 0 and 112 in the frame. Seeing 112 after the markers proves that the
    // outer frame went on after refusing the inner one.
    GetPlayerLoopCallbacks().slots[62] = &CallPlayerLoopAgain;
    GetPlayerLoopCallbacks().slots[112] = kRecorders[112];
    {
        // Captures the message so that it can be checked; the scope ends the capture before the
        // second frame.
        ConsoleCapture console;
        PlayerLoop();
        EXPECT_NE(std::string::npos,
                  console.Text().find("An abnormal situation has occurred: the PlayerLoop internal function has been "
                                      "called recursively."))
            << console.Text();
    }
    EXPECT_EQ((std::vector<int>{0, -1, -2, 112}), s_Calls);

    // The flag is down again: the next frame runs.
    s_Calls.clear();
    // Without removing the nested caller, the second frame would log -1 and -2 again and could not
    // show a plain frame.
    GetPlayerLoopCallbacks().slots[62] = nullptr;
    PlayerLoop();
    EXPECT_EQ((std::vector<int>{0, 112}), s_Calls);
}

// Holds two samples per frame, one from slot 0 and one from slot 112.
std::vector<bool> s_PlayingSamples;
void RecordPlayingSample()
{
    s_PlayingSamples.push_back(PlayerLoopWorldIsPlaying());
}
// Ends play mode from inside a frame, between the two samples.
void StopPlaying()
{
    SetPlayModeActive(false);
}

// In the first frame slot 0 samples true, slot 62 stops play mode, and slot 112 still samples
// true. The second frame takes a new sample, so both of its entries are false.
TEST_F(PlayerLoopTest, SamplesWhetherTheWorldPlaysOncePerFrame)
{
    s_PlayingSamples.clear();
    GetPlayerLoopCallbacks().slots[0] = &RecordPlayingSample;
    GetPlayerLoopCallbacks().slots[62] = &StopPlaying;
    GetPlayerLoopCallbacks().slots[112] = &RecordPlayingSample;
    SetPlayModeActive(true);
    PlayerLoop();
    PlayerLoop();
    // Stopping in the middle of a frame changes the sample only at the next frame.
    EXPECT_EQ((std::vector<bool>{true, true, false, false}), s_PlayingSamples);
}

// A plain TEST without the fixture, because SetUp would empty the table and the slots stored at
// start-up could not be seen. It therefore depends on PlayerLoopTest putting the table back after
// each of its tests.
TEST(PlayerLoopPhases, StartUpStoresExactlyThePlayersSlots)
{
    const PlayerLoopCallbacks& table = GetPlayerLoopCallbacks();
    for (int slot = 0; slot < kPlayerLoopCallbackCount; ++slot)
    {
        const bool players =
            std::find(std::begin(kPlayerSlots), std::end(kPlayerSlots), slot) != std::end(kPlayerSlots);
        // No other module of this engine stores frame callbacks yet.
        EXPECT_EQ(players, table.slots[slot] != nullptr) << "slot " << slot;
    }
}

TEST_F(PlayerLoopTest, RegisteringTouchesOnlyThePlayersSlots)
{
    // Starting from a full table exposes both kinds of mistake: a player slot left filled, and a
    // foreign slot overwritten or emptied.
    FillEveryFrameSlot();
    RegisterPlayerLoopPhases();
    UnregisterPlayerLoopPhases();
    int filled = 0;
    for (int slot = 0; slot < kPlayerLoopCallbackCount; ++slot)
    {
        const bool players =
            std::find(std::begin(kPlayerSlots), std::end(kPlayerSlots), slot) != std::end(kPlayerSlots);
        const PlayerLoopCallback callback = GetPlayerLoopCallbacks().slots[slot];
        // A player slot ends as null, not as the recorder it held before: unregistering clears the
        // slot and does not bring back what registering replaced.
        EXPECT_EQ(players ? nullptr : kRecorders[slot], callback) << "slot " << slot;
        filled += callback != nullptr ? 1 : 0;
    }
    // 48 is the length of kPlayerSlots. When a slot is added to or removed from that list, this
    // number has to change with it.
    EXPECT_EQ(kPlayerLoopCallbackCount - 48, filled);
}

// The player's own phases over the delayed-call manager: which passes a frame runs depends on
// whether the world plays, on batch mode and on the due fixed steps.
class PlayerPhasesTest : public PlayerLoopTest
{
protected:
    void SetUp() override
    {
        // The base comes first because it empties the table; registering the phases before it
        // would lose them.
        PlayerLoopTest::SetUp();
        RegisterPlayerLoopPhases();
        // Remembers the manager that was in the table, so the test can put its own there and
        // TearDown can restore the old one.
        m_PreviousManager = GetManagerFromTable(ManagerContext::kDelayedCallManager);
        m_Manager = Object::Produce<DelayedCallManager>();
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_Manager);
        m_Target = CreateGameObjectForScript("Target");
        s_Runs.clear();
    }
    void TearDown() override
    {
        m_Manager->ClearAll();
        Object::Delete(m_Manager);
        SetManagerInTable(ManagerContext::kDelayedCallManager, m_PreviousManager);
        ObjectTestSupport::DeleteGameObjectWithComponents(m_Target);
        // The base goes last and replaces the table, which also removes the phases registered in
        // SetUp.
        PlayerLoopTest::TearDown();
    }

    // The user data is not a pointer to anything: Schedule packs the mode number into it, and this
    // turns it back into an integer for the log.
    static int32_t RecordRun(Object*, void* userData)
    {
        s_Runs.push_back(static_cast<int>(reinterpret_cast<intptr_t>(userData)));
        return 0;
    }
    // The mode is passed twice, once as the mode that selects the passes and once as the user data
    // that RecordRun logs. The log thus tells which call ran and not just that one did.
    void Schedule(int32_t mode)
    {
        m_Manager->Schedule(&RecordRun, m_Target->GetInstanceID(), reinterpret_cast<void*>(static_cast<intptr_t>(mode)),
                            nullptr, mode, 0.0f, 0.0f);
    }

    static std::vector<int> s_Runs;
    GameManager* m_PreviousManager = nullptr;
    DelayedCallManager* m_Manager = nullptr;
    GameObject* m_Target = nullptr;
};
std::vector<int> PlayerPhasesTest::s_Runs;

// Each case schedules one call per mode, runs a single frame and compares the modes in the order
// they ran. A call that is missing from the list did not run in that frame.
TEST_F(PlayerPhasesTest, RunTheDelayedCallPassesTheFrameAllows)
{
    struct Case
    {
        const char* name;
        bool playing;
        bool batchMode;
        int fixedSteps;
        std::vector<int> runs; // modes, in the order the frame reached them
    };
    const Case cases[] = {
        // An invoke may run in the fixed-step pass as well; it runs at the first of them.
        {"playing, a fixed step due",
         true,
         false,
         1,
         {kDelayedCallModeStart, kDelayedCallModeWaitForFixedUpdate, kDelayedCallModeInvoke,
          kDelayedCallModeWaitForEndOfFrame}},
        // No fixed step due: the fixed block and its delayed calls do not run at all.
        {"playing, no fixed step",
         true,
         false,
         0,
         {kDelayedCallModeStart, kDelayedCallModeInvoke, kDelayedCallModeWaitForEndOfFrame}},
        // Not playing: the fixed-step delayed calls wait; the per-frame ones still run.
        {"stopped",
         false,
         false,
         1,
         {kDelayedCallModeStart, kDelayedCallModeInvoke, kDelayedCallModeWaitForEndOfFrame}},
        // Batch mode renders nothing, so the end of frame never comes; the rest runs.
        {"batch mode",
         true,
         true,
         1,
         {kDelayedCallModeStart, kDelayedCallModeWaitForFixedUpdate, kDelayedCallModeInvoke}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A case can leave calls waiting, as batch mode does with the end-of-frame call. They must
        // go, or they would run in the next case's frame.
        m_Manager->ClearAll();
        s_Runs.clear();
        SetPlayModeActive(c.playing);
        SetPlayerBatchMode(c.batchMode);
        // Rendering is switched off together with batch mode, and switched on again for the cases
        // without it.
        SetPlayerRenderingEnabled(!c.batchMode);
        s_FixedStepsLeft = c.fixedSteps;
        // The end-of-frame call is scheduled first and the start call last, so the expected order
        // can come only from the frame's passes and not from the order of scheduling.
        for (int32_t mode : {kDelayedCallModeWaitForEndOfFrame, kDelayedCallModeWaitForFixedUpdate,
                             kDelayedCallModeInvoke, kDelayedCallModeStart})
            Schedule(mode);
        PlayerLoop();
        // A start call is also runnable in the later passes; it runs once.
        EXPECT_EQ(c.runs, s_Runs);
    }
}

// The clock the time manager reads in its test. It is at file scope because the clock callback
// captures nothing; advancing it by hand makes frame lengths exact.
double s_PlatformSeconds = 0.0;
int s_FixedRuns = 0;
// Counts fixed-block runs that found the time manager outside a fixed step. The test expects this
// to stay at zero.
int s_FixedRunsOnFrameClock = 0;

// Runs in a slot of the fixed block, so one call equals one fixed step.
void CountFixedStep()
{
    ++s_FixedRuns;
    if (!GetTimeManager()->IsInFixedStep())
        ++s_FixedRunsOnFrameClock;
}

// The time manager decides the fixed steps: a frame that lags runs the fixed block once per
// step it lags, with the fixed clock active, up to the maximum allowed time step.
TEST_F(PlayerLoopTest, TheTimeManagerDecidesHowOftenTheFixedBlockRuns)
{
    RegisterPlayerLoopPhases();
    // Has to follow the registration, since slot 42 is one of the player's own and registering
    // would overwrite the counter.
    GetPlayerLoopCallbacks().slots[42] = &CountFixedStep;
    // Takes out the countdown that SetUp installed, so that the time manager in the table answers
    // the query.
    SetPlayerLoopStepFixedFunction(nullptr);
    GameManager* previous = GetManagerFromTable(ManagerContext::kTimeManager);
    TimeManager* time = Object::Produce<TimeManager>();
    SetManagerInTable(ManagerContext::kTimeManager, time);
    time->SetPlatformClock([](void*) { return s_PlatformSeconds; }, nullptr);
    s_PlatformSeconds = 0.0;
    time->ResetTime(true);
    // After a reset the first frames are nominal; what follows follows real time.
    for (int i = 0; i < 3; ++i)
    {
        s_PlatformSeconds += 0.02;
        PlayerLoop();
    }

    struct Case
    {
        double frameSeconds;
        // The bounds leave room for time carried over between frames. 0.005 s is a quarter of a
        // step, so it completes one step or none; 1/3 s holds about 16.7 steps, so 16 or 17 are
        // due; 0.1 s is exactly five.
        int minimumSteps;
        int maximumSteps;
    };
    // 0.02 s steps; a two-second stall counts as the maximum allowed time step (1/3 s).
    const Case cases[] = {{0.005, 0, 1}, {0.1, 5, 5}, {2.0, 16, 17}};
    // The clock and the time manager carry on from case to case and only the counters restart, so
    // each case builds on the time the one before it left.
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.frameSeconds);
        s_FixedRuns = 0;
        s_FixedRunsOnFrameClock = 0;
        s_PlatformSeconds += c.frameSeconds;
        const double fixedBefore = time->GetFixedTime();
        PlayerLoop();
        EXPECT_GE(s_FixedRuns, c.minimumSteps);
        EXPECT_LE(s_FixedRuns, c.maximumSteps);
        // The fixed clock moves by one timestep per run and by nothing else: five runs of 0.02 s
        // advance it by 0.1 s.
        EXPECT_NEAR(time->GetFixedTime() - fixedBefore, s_FixedRuns * time->GetFixedTimestep(), 1e-6);
        EXPECT_EQ(0, s_FixedRunsOnFrameClock);
        EXPECT_FALSE(time->IsInFixedStep()) << "the frame clock is active again after the block";
    }
    // The table gets its previous manager back before the test's own is deleted, so it does not
    // keep a pointer to a deleted object.
    SetManagerInTable(ManagerContext::kTimeManager, previous);
    Object::Delete(time);
}

// Lets the callback stay in its slot for the whole test and act only in the cases that ask for it.
bool s_RequestResetDuringFrame = false;
void RequestInputReset()
{
    if (s_RequestResetDuringFrame)
        GetInputManager()->SetResetRequested(true);
}

// The scene renderer registry's phases: renderers no camera saw are told so early in the frame,
// only while rendering, and the frame's intermediate renderers go after its end.
TEST_F(PlayerLoopTest, TheSceneRendererPhasesRunTheRegistrysHooks)
{
    // Static, so the hooks outlive the calls that use them through the pointer. The negative
    // markers keep them apart from slot numbers in the shared log.
    static const PlayerSceneRendererHooks kHooks = {[] { s_Calls.push_back(-22); }, [] { s_Calls.push_back(-101); }};
    RegisterPlayerLoopPhases();
    // Replaces the registered phase in the middle of the frame with a recorder. Its 62 is the
    // landmark that shows one hook running before it and the other after it.
    GetPlayerLoopCallbacks().slots[62] = kRecorders[62];
    SetPlayerSceneRendererHooks(&kHooks);
    for (bool rendering : {true, false})
    {
        SCOPED_TRACE(rendering ? "rendering" : "not rendering");
        s_Calls.clear();
        SetPlayerRenderingEnabled(rendering);
        PlayerLoop();
        EXPECT_EQ(rendering ? (std::vector<int>{-22, 62, -101}) : (std::vector<int>{62, -101}), s_Calls);
    }
    // With no hooks set the phases must simply do nothing, which leaves 62 alone in the log. This
    // also clears the global pointer for later tests.
    SetPlayerSceneRendererHooks(nullptr);
    s_Calls.clear();
    PlayerLoop();
    EXPECT_EQ(std::vector<int>{62}, s_Calls);
}

// The input manager's frame: the one-frame key state is forgotten at the end of each frame, a
// reset asked for during the frame clears everything, and the GUI events of the frame go.
TEST_F(PlayerLoopTest, TheFrameEndsTheInputFrameAndResetsInputAskedForDuringIt)
{
    const int32_t kSpace = 32;
    RegisterPlayerLoopPhases();
    // Slot 63 runs during the frame, after the fixed block, so the request arrives once the frame
    // is already under way.
    GetPlayerLoopCallbacks().slots[63] = &RequestInputReset;
    GameManager* previous = GetManagerFromTable(ManagerContext::kInputManager);
    InputManager* input = Object::Produce<InputManager>();
    SetManagerInTable(ManagerContext::kInputManager, input);
    SetPlayModeActive(true);

    struct Case
    {
        const char* name;
        // Sets the request flag before PlayerLoop() starts; the next field raises it from slot 63
        // instead. The difference decides whether the held key survives the frame.
        bool requestedBeforeFrame;
        bool requestedDuringFrame;
        bool heldAfterFrame;
    };
    const Case cases[] = {
        {"no reset", false, false, true},
        {"reset asked for during the frame", false, true, false},
        // Still set from an earlier frame: that request has had its reset.
        {"reset asked for before the frame", true, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // The reset comes first because it clears the key state; done after SetKeyState it would
        // wipe the key the case is about.
        input->ResetInputState();
        input->SetResetRequested(c.requestedBeforeFrame);
        s_RequestResetDuringFrame = c.requestedDuringFrame;
        input->SetKeyState(kSpace, true);
        // Confirms the starting point. Without it, the check after the frame would also pass if
        // the key had never registered.
        ASSERT_TRUE(input->GetKeyDown(kSpace));
        ASSERT_NE(nullptr, GetGUIEventManager());
        // Puts one event in the queue, so a size of zero afterwards means that the frame removed
        // it.
        GetGUIEventManager()->Push(InputEventRecord());
        PlayerLoop();
        EXPECT_FALSE(input->GetKeyDown(kSpace)) << "the key went down in the frame that ended";
        EXPECT_EQ(c.heldAfterFrame, input->GetKey(kSpace));
        EXPECT_EQ(0, GetGUIEventManager()->Size());
    }
    // The requesting callback is still in slot 63. Left on, the flag would reset the input in the
    // axis frames below and clear the key they hold.
    s_RequestResetDuringFrame = false;

    // The axes follow the keys only while the world plays.
    const int32_t kRight = KeyFromName("right");
    ASSERT_NE(0, kRight);
    // The same held key gives a raw axis of 0 while stopped and 1 while playing. The state is
    // reset each round so that nothing remains from the one before.
    for (bool playing : {false, true})
    {
        SCOPED_TRACE(playing);
        input->ResetInputState();
        input->SetResetRequested(false);
        input->SetKeyState(kRight, true);
        SetPlayModeActive(playing);
        PlayerLoop();
        EXPECT_EQ(playing ? 1.0f : 0.0f, input->GetAxisRaw(core::string("Horizontal")));
    }
    SetManagerInTable(ManagerContext::kInputManager, previous);
    Object::Delete(input);
}

// The state a pretend graphics device reports, together with a log of the calls made to it.
// PlayerPresentTest assigns a fresh one before each test, which brings back these defaults.
struct DeviceLog
{
    std::vector<std::string> calls;
    int presentMode = 1;
    bool valid = true;
    // What the recover hook turns valid into: false keeps the device lost, true brings it back.
    bool recovers = false;
    // Kept up to date by the begin and end hooks and reported to the loop through its own query.
    bool insideFrame = false;
    bool srgbWrite = true;
    // Off by default, so the sRGB switches around a display's GUI do not appear in the logs of
    // tests about something else.
    bool recordSRGB = false;
};
DeviceLog s_Device;

// The entries are matched to the members of PlayerDeviceHooks by position, so their order must
// follow that struct. The lambdas capture nothing and work on s_Device, and the hooks that only
// answer a question leave no entry in the log.
const PlayerDeviceHooks kRecordingDevice = {
    []() { return s_Device.presentMode; },
    []() { return s_Device.valid; },
    []()
    {
        s_Device.calls.push_back("recover");
        s_Device.valid = s_Device.recovers;
        return s_Device.valid;
    },
    []() { return s_Device.insideFrame; },
    []()
    {
        s_Device.calls.push_back("begin");
        s_Device.insideFrame = true;
    },
    []()
    {
        s_Device.calls.push_back("end");
        s_Device.insideFrame = false;
    },
    []() { s_Device.calls.push_back("present"); },
    []() { s_Device.calls.push_back("stats"); },
    []() { s_Device.calls.push_back("clear"); },
    []() { return s_Device.srgbWrite; },
    [](bool enable)
    {
        // The state changes whether or not the call is logged, so a test can check the final value
        // in both cases.
        s_Device.srgbWrite = enable;
        if (s_Device.recordSRGB)
            s_Device.calls.push_back(enable ? "srgb on" : "srgb off");
    },
    nullptr,
    nullptr,
    nullptr,
};

class PlayerPresentTest : public PlayerLoopTest
{
protected:
    void SetUp() override
    {
        PlayerLoopTest::SetUp();
        RegisterPlayerLoopPhases();
        // Comes before the hooks are installed, so the first call through them already meets a
        // fresh device.
        s_Device = DeviceLog();
        SetPlayerDeviceHooks(&kRecordingDevice);
        // A frame with a fresh start: nothing rendered and no present pending.
        PresentIfDue(-1);
        PresentFrame();
        // The two calls above may themselves have logged something, and a test should see only its
        // own entries.
        s_Device.calls.clear();
    }
};

// Two frames per case are needed to see mode 0. Its first frame has nothing to present and logs
// only the statistics and the rendering; the second begins with the present of what the first
// rendered. In mode 1 both frames look the same.
TEST_F(PlayerPresentTest, AFrameRendersAndPresentsByTheDevicesPresentMode)
{
    struct Case
    {
        const char* name;
        int presentMode;
        bool batchMode;
        std::vector<std::string> firstFrame;
        std::vector<std::string> secondFrame;
    };
    const Case cases[] = {
        // Mode 1 presents at the end of the frame that rendered.
        {"present at the end",
         1,
         false,
         {"begin", "clear", "end", "present", "stats"},
         {"begin", "clear", "end", "present", "stats"}},
        // Mode 0 presents what the previous frame rendered at the start of the next one.
        {"present at the next start",
         0,
         false,
         {"stats", "begin", "clear", "end"},
         {"present", "stats", "begin", "clear", "end"}},
        {"batch mode", 1, true, {"stats"}, {"stats"}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Uses up a frame the previous case may have rendered but not presented, as mode 0 does.
        // Otherwise a leftover present could show up in this case; the entry it logs is cleared
        // right after.
        PresentFrame();
        s_Device.calls.clear();
        s_Device.presentMode = c.presentMode;
        SetPlayerBatchMode(c.batchMode);
        SetPlayerRenderingEnabled(!c.batchMode);
        PlayerLoop();
        EXPECT_EQ(c.firstFrame, s_Device.calls);
        s_Device.calls.clear();
        PlayerLoop();
        EXPECT_EQ(c.secondFrame, s_Device.calls);
    }
}

TEST_F(PlayerPresentTest, AnAppliedResolutionChangeMakesTheNextModeZeroPresentHappen)
{
    // Nothing has been rendered and no present was requested, so this call must leave the log
    // empty.
    PresentIfDue(0);
    EXPECT_TRUE(s_Device.calls.empty());
    // Asks for a present without claiming that a frame was rendered. The next mode 0 call presents
    // because of that request alone.
    NotePlayerResolutionApplied();
    EXPECT_FALSE(GetPlayerFrameRendered());
    PresentIfDue(0);
    EXPECT_EQ(std::vector<std::string>{"present"}, s_Device.calls);
    // The request is used up.
    PresentIfDue(0);
    // The log is not cleared in between, so still having a single entry means the last call
    // presented nothing.
    EXPECT_EQ(std::vector<std::string>{"present"}, s_Device.calls);
    EXPECT_FALSE(GetPlayerPresentRequested());
}

std::vector<int> s_PresentHookCalls;

TEST_F(PlayerPresentTest, PresentingWithHooksWrapsThePresent)
{
    s_PresentHookCalls.clear();
    // The hook receives 1 on its first call and 0 on its second, with one present logged for the
    // pair.
    SetPlayerPresentHook([](int before) { s_PresentHookCalls.push_back(before); });
    PresentFrameWithHooks();
    SetPlayerPresentHook(nullptr);
    EXPECT_EQ((std::vector<int>{1, 0}), s_PresentHookCalls);
    EXPECT_EQ(std::vector<std::string>{"present"}, s_Device.calls);
}

TEST_F(PlayerPresentTest, ALostDeviceSkipsRenderingButNotTheRestOfTheFrame)
{
    // With recovers still false, the recover hook is tried once and reports failure. The frame is
    // then skipped with a message, before begin is reached.
    s_Device.valid = false;
    GetPlayerLoopCallbacks().slots[112] = kRecorders[112];
    {
        ConsoleCapture console;
        RenderFrame(false);
        EXPECT_NE(std::string::npos,
                  console.Text().find("Skipped rendering frame because GfxDevice is in invalid state (device lost)"))
            << console.Text();
    }
    EXPECT_EQ(std::vector<std::string>{"recover"}, s_Device.calls);
    EXPECT_FALSE(GetPlayerFrameRendered());

    s_Device.calls.clear();
    // Now the same lost device comes back when asked, so the frame goes ahead right after the
    // recovery. The true argument adds the present at the end, which the calls with false do not
    // have.
    s_Device.recovers = true;
    RenderFrame(true);
    EXPECT_EQ((std::vector<std::string>{"recover", "begin", "clear", "end", "present"}), s_Device.calls);
}

TEST_F(PlayerPresentTest, ADeviceThatClaimsToRecoverButStaysLostDoesNotHoldTheFrame)
{
    // Answers true to the recovery but false to every validity query. The remaining hooks are
    // borrowed from kRecordingDevice, so they write to the same log.
    static const PlayerDeviceHooks kStubborn = {
        []() { return 1; },
        []() { return false; },
        []()
        {
            s_Device.calls.push_back("recover");
            return true;
        },
        kRecordingDevice.isInsideFrame,
        kRecordingDevice.beginFrame,
        kRecordingDevice.endFrame,
        kRecordingDevice.present,
        kRecordingDevice.frameStatistics,
        kRecordingDevice.clearBackBuffer,
        kRecordingDevice.getSRGBWrite,
        kRecordingDevice.setSRGBWrite,
        nullptr,
        nullptr,
        nullptr,
    };
    SetPlayerDeviceHooks(&kStubborn);
    RenderFrame(false);
    // A single recover entry shows that the loop does not keep retrying until the device is valid.
    // The frame is begun on the strength of the recovery's answer, and no end is logged.
    EXPECT_EQ((std::vector<std::string>{"recover", "begin", "clear"}), s_Device.calls);
}

bool s_CameraWantsMotionVectors = false;
// The displays the screen hook reports as active. Their order here has no effect, because the hook
// only looks a number up.
std::vector<int32_t> s_ActiveDisplays;

// Writes to the device's log, so that camera work and device calls can be compared as one
// sequence.
const PlayerCameraHooks kRecordingCameras = {
    []() { return s_CameraWantsMotionVectors; },
    []() { s_Device.calls.push_back("motion vectors"); },
    []() { s_Device.calls.push_back("texture cameras"); },
    [](int32_t display) { s_Device.calls.push_back("cameras " + std::to_string(display)); },
    []() { s_Device.calls.push_back("drop one-frame draws"); },
};

// Only the query for active displays is provided; the other hooks are null.
const PlayerScreenHooks kScreenWithDisplays = {
    nullptr,
    nullptr,
    nullptr,
    [](int32_t display)
    { return std::find(s_ActiveDisplays.begin(), s_ActiveDisplays.end(), display) != s_ActiveDisplays.end(); },
};

TEST_F(PlayerPresentTest, TheCamerasRenderInTheirPlaceInTheFrame)
{
    struct Case
    {
        const char* name;
        bool batchMode;
        bool motionVectors;
        // When false the screen hooks are null, and the frame then draws display 0 only, whatever
        // activeDisplays holds.
        bool screenHooks;
        std::vector<int32_t> activeDisplays;
        std::vector<std::string> frame;
    };
    const Case cases[] = {
        {"one display without a platform",
         false,
         false,
         false,
         {},
         {"texture cameras", "begin", "clear", "cameras 0", "overlay 0", "gui 0", "end", "present", "stats"}},
        {"the active displays in index order, each before its overlay and GUI, which draw for it",
         false,
         false,
         true,
         {2, 0},
         {"texture cameras", "begin", "clear", "cameras 0", "overlay 0", "gui 0", "cameras 2", "overlay 2", "gui 2",
          "end", "present", "stats"}},
        {"motion vectors move on at the frame's start",
         false,
         true,
         false,
         {},
         {"motion vectors", "texture cameras", "begin", "clear", "cameras 0", "overlay 0", "gui 0", "end", "present",
          "stats"}},
        {"batch mode drops the one-frame draws instead of rendering",
         true,
         false,
         false,
         {},
         {"drop one-frame draws", "stats"}},
    };
    // Both slots log the display that is current when they are called, which ties each overlay and
    // GUI entry to the cameras entry before it.
    GetPlayerLoopCallbacks().slots[kPlayerLoopCanvasOverlaySlot] = []()
    { s_Device.calls.push_back("overlay " + std::to_string(GetPlayerRenderingDisplay())); };
    GetPlayerLoopCallbacks().slots[kPlayerLoopDisplayGUISlot] = []()
    { s_Device.calls.push_back("gui " + std::to_string(GetPlayerRenderingDisplay())); };
    SetPlayerCameraHooks(&kRecordingCameras);
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        s_Device.presentMode = 1;
        s_CameraWantsMotionVectors = c.motionVectors;
        s_ActiveDisplays = c.activeDisplays;
        SetPlayerScreenHooks(c.screenHooks ? &kScreenWithDisplays : nullptr);
        SetPlayerBatchMode(c.batchMode);
        // The batch-mode phase runs only in a frame that is both rendering and in batch mode.
        SetPlayerRenderingEnabled(true);
        s_Device.calls.clear();
        PlayerLoop();
        EXPECT_EQ(c.frame, s_Device.calls);
    }
    // The fixture's TearDown does not clear these two hook pointers, so the test does.
    SetPlayerScreenHooks(nullptr);
    SetPlayerCameraHooks(nullptr);
}

// With writing on before the frame, the log reads off, GUI, on. With it off, it reads off, GUI,
// off: both switches are made even when they change nothing.
TEST_F(PlayerPresentTest, EachDisplaysGUIDrawsWithSRGBWritingOffAndPutsItBackAsItWas)
{
    GetPlayerLoopCallbacks().slots[kPlayerLoopDisplayGUISlot] = []()
    { s_Device.calls.push_back(s_Device.srgbWrite ? "gui with srgb" : "gui without srgb"); };
    for (bool before : {true, false})
    {
        SCOPED_TRACE(before);
        s_Device.srgbWrite = before;
        s_Device.recordSRGB = true;
        s_Device.presentMode = 1;
        s_Device.calls.clear();
        PlayerLoop();
        EXPECT_EQ((std::vector<std::string>{"begin", "clear", "srgb off", "gui without srgb",
                                            before ? "srgb on" : "srgb off", "end", "present", "stats"}),
                  s_Device.calls);
        EXPECT_EQ(before, s_Device.srgbWrite);
    }
}

std::vector<int> s_PauseNotifications;

// Does not derive from PlayerLoopTest, since no frame runs here: the tests call
// SetPlayerPauseState directly.
class PlayerPauseTest : public testing::Test
{
protected:
    void SetUp() override
    {
        // The pause state only changes once the engine has its build settings.
        m_Stand = Object::Produce<BuildSettings>();
        m_Previous = GetManagerFromTable(ManagerContext::kBuildSettings);
        s_PauseNotifications.clear();
        GetGlobalCallbackTable().playerPauseStateChanged.Register(&Notify);
    }
    void TearDown() override
    {
        // The state changes only with build settings in the table, so they are put there first.
        // Otherwise the return to 0 would be ignored and the state would leak into later tests.
        SetManagerInTable(ManagerContext::kBuildSettings, m_Stand);
        // Goes back to 0 without notifying, while the callback is still registered.
        SetPlayerPauseState(0, false);
        GetGlobalCallbackTable().playerPauseStateChanged.Unregister(&Notify);
        SetManagerInTable(ManagerContext::kBuildSettings, m_Previous);
        Object::Delete(m_Stand);
    }
    // Logs the argument it is given, so the test can tell a resume from a deactivation.
    static void Notify(int inactive) { s_PauseNotifications.push_back(inactive); }

    BuildSettings* m_Stand = nullptr;
    GameManager* m_Previous = nullptr;
};

TEST_F(PlayerPauseTest, FollowsTheAllowedTransitionsAndNotifiesOnResumeAndDeactivation)
{
    SetManagerInTable(ManagerContext::kBuildSettings, nullptr);
    SetPlayerPauseState(1, true);
    EXPECT_EQ(0, GetPlayerPauseState()) << "without build settings nothing changes";

    SetManagerInTable(ManagerContext::kBuildSettings, m_Stand);
    struct Step
    {
        int state;
        bool notify;
        int expected;
    };
    // From 0 the steps go to 1, back to 0, and on to 2. The request for 1 is then refused and the
    // state stays 2, which is why that step expects 2. The last two moves, to 0 and to 2, ask for
    // no notification, so only the second and third steps add to the log.
    const Step steps[] = {{1, true, 1}, {0, true, 0}, {2, true, 2}, {1, true, 2}, {0, false, 0}, {2, false, 2}};
    for (const Step& step : steps)
    {
        SetPlayerPauseState(step.state, step.notify);
        EXPECT_EQ(step.expected, GetPlayerPauseState()) << "to " << step.state;
    }
    // Pausing (1) tells nobody; resuming reports 0, becoming inactive 1.
    EXPECT_EQ((std::vector<int>{0, 1}), s_PauseNotifications);
}
} // namespace

namespace
{
// One log for the script entry points and the native low-memory callback, so that their relative
// order can be checked.
std::vector<std::string> s_ScriptCalls;

void ExecuteTasks()
{
    s_ScriptCalls.push_back("ExecuteTasks");
}
// Set by a test whose scripts' handlers of the application's notices raise.
bool s_NoticesRaise = false;
// Called after the entry point has logged itself, so a handler that raises still counts as called.
void RaiseIfAsked()
{
    if (s_NoticesRaise)
        ozmirt::RaiseManaged("System", "InvalidOperationException", "the script's handler refused");
}
void InvokeOnBeforeRender()
{
    s_ScriptCalls.push_back("InvokeOnBeforeRender");
    RaiseIfAsked();
}
void CallLowMemory()
{
    s_ScriptCalls.push_back("CallLowMemory");
    RaiseIfAsked();
}
// The argument goes into the log too, so the tests also check which mode the frame passes.
void DoSendMouseEvents(int32_t mode)
{
    s_ScriptCalls.push_back("DoSendMouseEvents " + std::to_string(mode));
}
void RecordLowMemoryList()
{
    s_ScriptCalls.push_back("lowMemoryList");
}

// The core module's entry points that the frame calls by name, declared once per process on a
// runtime started for them.
void DeclareFrameEntryPoints()
{
    // The classes belong to a runtime that lasts longer than one test. The flag keeps a second
    // fixture from declaring them again.
    static bool s_Declared = false;
    if (s_Declared)
        return;
    s_Declared = true;
    // Another test may already have started the runtime in this process, so it is started only
    // when none is running.
    if (!ozmirt_is_running())
        ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
    OzmirtImage* image = ozmirt_image_create(kCoreModuleAssembly);
    // The declared classes have static methods and no instance fields, so the bare object header
    // is size enough.
    const int32_t size = static_cast<int32_t>(sizeof(OzmirtObject));
    OzmirtClass* context = ozmirt::DeclareClass(image, "VirelEngine", "VirelSynchronizationContext", object, size);
    ozmirt::AddStaticMethod<&ExecuteTasks>(context, "ExecuteTasks");
    OzmirtClass* application = ozmirt::DeclareClass(image, "VirelEngine", "Application", object, size);
    ozmirt::AddStaticMethod<&InvokeOnBeforeRender>(application, "InvokeOnBeforeRender");
    ozmirt::AddStaticMethod<&CallLowMemory>(application, "CallLowMemory");
    OzmirtClass* mouse = ozmirt::DeclareClass(image, "VirelEngine", "SendMouseEvents", object, size);
    ozmirt::AddStaticMethod<&DoSendMouseEvents>(mouse, "DoSendMouseEvents");
}

// The player's phases with a script manager in its slot and the class cache built over the
// declared entry points; build settings that ask for mouse events.
class ManagedPhasesTest : public PlayerLoopTest
{
protected:
    void SetUp() override
    {
        PlayerLoopTest::SetUp();
        RegisterPlayerLoopPhases();
        // Must come before the class cache is built, which can pick up only classes that already
        // exist.
        DeclareFrameEntryPoints();
        m_PreviousScripts = GetManagerFromTable(ManagerContext::kMonoManager);
        m_PreviousBuild = GetManagerFromTable(ManagerContext::kBuildSettings);
        m_Scripts = Object::Produce<MonoManager>();
        m_Build = Object::Produce<BuildSettings>();
        m_Build->m_UsesOnMouseEvents = true;
        SetManagerInTable(ManagerContext::kMonoManager, m_Scripts);
        SetManagerInTable(ManagerContext::kBuildSettings, m_Build);
        {
            // The rest of the cache's classes are not declared here.
            ConsoleCapture quiet;
            BuildCoreModuleClassCache();
        }
        s_ScriptCalls.clear();
    }
    void TearDown() override
    {
        // The cache was built for this fixture and is released before the managers are swapped
        // back and deleted.
        ReleaseCoreModuleClassCache();
        SetManagerInTable(ManagerContext::kMonoManager, m_PreviousScripts);
        SetManagerInTable(ManagerContext::kBuildSettings, m_PreviousBuild);
        Object::Delete(m_Scripts);
        Object::Delete(m_Build);
        PlayerLoopTest::TearDown();
    }

    GameManager* m_PreviousScripts = nullptr;
    GameManager* m_PreviousBuild = nullptr;
    MonoManager* m_Scripts = nullptr;
    BuildSettings* m_Build = nullptr;
};
} // namespace

// Each condition governs its own call. ExecuteTasks runs once per fixed step, playing or not; the
// mouse events need both play mode and the build's setting; InvokeOnBeforeRender needs neither.
// Without a script manager none of them is called.
TEST_F(ManagedPhasesTest, TheFrameCallsTheScriptEntryPointsItsConditionsAllow)
{
    struct Case
    {
        const char* what;
        bool playing;
        bool mouseEvents;
        bool scriptManager;
        int fixedSteps;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {"playing, one fixed step",
         true,
         true,
         true,
         1,
         {"ExecuteTasks", "DoSendMouseEvents 1", "InvokeOnBeforeRender"}},
        {"two fixed steps",
         true,
         true,
         true,
         2,
         {"ExecuteTasks", "ExecuteTasks", "DoSendMouseEvents 1", "InvokeOnBeforeRender"}},
        {"no fixed step", true, true, true, 0, {"DoSendMouseEvents 1", "InvokeOnBeforeRender"}},
        {"not playing", false, true, true, 1, {"ExecuteTasks", "InvokeOnBeforeRender"}},
        {"no mouse events in the build", true, false, true, 1, {"ExecuteTasks", "InvokeOnBeforeRender"}},
        {"without a script manager", true, true, false, 1, {}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        SetPlayModeActive(c.playing);
        m_Build->m_UsesOnMouseEvents = c.mouseEvents;
        // The last case leaves the slot null; TearDown then stores the manager that was there
        // before the test.
        SetManagerInTable(ManagerContext::kMonoManager, c.scriptManager ? m_Scripts : nullptr);
        s_FixedStepsLeft = c.fixedSteps;
        s_ScriptCalls.clear();
        ConsoleCapture console;
        PlayerLoop();
        EXPECT_EQ(c.calls, s_ScriptCalls);
        // No case may write to the console, and that includes the one without a script manager.
        EXPECT_EQ(0u, console.Writes().size()) << console.Text();
    }
}

TEST_F(ManagedPhasesTest, AnExceptionOfTheScriptsNoticeHandlersIsLoggedAndTheFrameGoesOn)
{
    // Stopped, without mouse events and without fixed steps, the frame has only
    // InvokeOnBeforeRender left to call, so every logged exception can be traced to one of two
    // notices.
    SetPlayModeActive(false);
    m_Build->m_UsesOnMouseEvents = false;
    s_FixedStepsLeft = 0;
    s_NoticesRaise = true;
    std::string logged;
    {
        ConsoleCapture console;
        HandleLowMemory();
        PlayerLoop();
        logged = console.Text();
    }
    // Lowered before the assertions, because a failing ASSERT leaves the test at once and the flag
    // would stay up for later tests.
    s_NoticesRaise = false;
    EXPECT_EQ((std::vector<std::string>{"CallLowMemory", "InvokeOnBeforeRender"}), s_ScriptCalls);
    const std::string line = "System.InvalidOperationException: the script's handler refused";
    const size_t first = logged.find(line);
    ASSERT_NE(std::string::npos, first) << logged;
    // Each search starts after the previous match. Two hits and then none mean the line was logged
    // exactly twice, once for each notice.
    const size_t second = logged.find(line, first + line.size());
    EXPECT_NE(std::string::npos, second) << "each notice's exception is logged: " << logged;
    EXPECT_EQ(std::string::npos, logged.find(line, second + line.size())) << logged;
}

TEST_F(ManagedPhasesTest, LowMemoryRunsItsCallbackListBeforeTheScripts)
{
    GetGlobalCallbackTable().didReceiveLowMemory.Register(&RecordLowMemoryList);
    HandleLowMemory();
    // The second round has no script manager, so only the native list runs. That is why the
    // expected log ends with a lone lowMemoryList.
    SetManagerInTable(ManagerContext::kMonoManager, nullptr);
    HandleLowMemory();
    GetGlobalCallbackTable().didReceiveLowMemory.Unregister(&RecordLowMemoryList);
    EXPECT_EQ((std::vector<std::string>{"lowMemoryList", "CallLowMemory", "lowMemoryList"}), s_ScriptCalls);
}
