// The director: commands applied in push order (and kept past the tenth batch), stage tables
// rebuilt only when asked, its phases in the real player loop, grouped stage callbacks, the
// audio clock on a fake clock and the player's pause.
#include "Runtime/Animation/Testing/PlayableTestSupport.h"
#include "Runtime/Core/Interfaces/IAudio.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ScriptManager.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
using namespace playabletest;

// Every test works on the shared director, so a graph or command left behind would reach the next
// test. Make therefore records each graph's handle, and TearDown destroys what is recorded.
class DirectorTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Director = GetDirectorManager();
        ASSERT_NE(nullptr, m_Director);
    }
    void TearDown() override
    {
        for (const PlayableHandle& handle : m_Graphs)
            DestroyGraph(handle);
        // DestroyGraph only queues the deletion; this call carries it out, and the check after it
        // shows that the queue is empty for the next test.
        m_Director->ApplyCommands();
        EXPECT_FALSE(m_Director->HasPendingCommands());
    }
    struct Built
    {
        PlayableGraph* graph;
        TestOutput* output;
        RecordingPlayable* root;
    };
    // Builds the smallest graph a traversal can walk: one output with one root as its source. Both
    // are of the animation kind, since an output refuses a source of another specific kind.
    Built Make(int32_t stage = 2, int32_t mode = kTimeUpdateGameTime)
    {
        PlayableGraph* graph = CreatePlayableGraph();
        m_Graphs.push_back(GetPlayableGraphHandle(graph));
        SetGraphStage(graph, stage);
        SetGraphTimeUpdateMode(graph, mode);
        TestOutput* output = AddOutput(graph);
        RecordingPlayable* root = AddNode(graph, kPlayableKindAnimation);
        output->SetSourcePlayable(root);
        return Built{graph, output, root};
    }
    // The list is circular and its head owns no graph, so the walk starts behind the head and ends
    // on reaching it again. Owners are compared by address and not read.
    static bool IsIn(PlayableListLink& list, PlayableGraph* graph)
    {
        for (PlayableListLink* link = list.m_Next; link != &list; link = link->m_Next)
        {
            if (link->m_Owner == graph)
                return true;
        }
        return false;
    }

    DirectorManager* m_Director = nullptr;
    // Handles of the graphs TearDown has to destroy. A test that destroys its graph itself takes
    // the handle out first.
    std::vector<PlayableHandle> m_Graphs;
};

// Neither command cancels the other: one ApplyCommands runs the start traversal and then the stop
// traversal, so the output sees both types and the root is told playing, then paused.
TEST_F(DirectorTest, PlayThenStopBeforeTheNextPhaseLeavesTheGraphStoppedAfterBothTraversals)
{
    Built b = Make();
    PlayGraph(b.graph);
    StopGraph(b.graph);
    // PlayGraph has only queued its command so far, so the graph has not left the stopped list.
    EXPECT_TRUE(IsIn(m_Director->StoppedGraphs(), b.graph));
    m_Director->ApplyCommands();
    EXPECT_TRUE(IsIn(m_Director->StoppedGraphs(), b.graph));
    EXPECT_FALSE(IsIn(m_Director->PlayingGraphs(), b.graph));
    EXPECT_EQ((std::vector<int32_t>{kTraversalGraphStart, kTraversalGraphStop}), b.output->m_Types);
    EXPECT_EQ((std::vector<int32_t>{kPlayablePlaying, kPlayablePaused}), b.root->m_States);
}

TEST_F(DirectorTest, AManualGraphIsMarkedPlayingButNeverEntersThePlayingList)
{
    Built b = Make(2, kTimeUpdateManual);
    // Empties the queue of whatever building the graph pushed, so that the pending check further
    // down speaks of PlayGraph alone.
    m_Director->ApplyCommands();
    PlayGraph(b.graph);
    // The flag is set by PlayGraph itself and not by a command, which is why it can be read before
    // the next ApplyCommands.
    EXPECT_NE(0, b.graph->m_Flags & kGraphPlaying);
    EXPECT_FALSE(m_Director->HasPendingCommands());
    m_Director->ApplyCommands();
    EXPECT_FALSE(IsIn(m_Director->PlayingGraphs(), b.graph));
}

// Each thread pushes for a graph of its own, so the order between threads does not matter. Its 50
// play and stop pairs must come out as 100 alternating traversals, with none lost, merged or
// swapped.
TEST_F(DirectorTest, CommandsPushedFromManyThreadsApplyInEachThreadsPushOrder)
{
    constexpr int kThreads = 4;
    constexpr int kRounds = 50;
    std::vector<Built> built;
    for (int t = 0; t < kThreads; ++t)
        built.push_back(Make());
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
    {
        PlayableGraph* graph = built[size_t(t)].graph;
        threads.emplace_back(
            [this, graph]
            {
                for (int i = 0; i < kRounds; ++i)
                {
                    m_Director->PushCommand(graph, kGraphCommandPlay);
                    m_Director->PushCommand(graph, kGraphCommandStop);
                }
            });
    }
    // All pushes must be in before the queue is applied: the single ApplyCommands below has to
    // take all 4 * 50 * 2 = 400 of them.
    for (std::thread& thread : threads)
        thread.join();
    m_Director->ApplyCommands();
    for (const Built& b : built)
    {
        ASSERT_EQ(size_t(2 * kRounds), b.output->m_Types.size());
        for (size_t i = 0; i < b.output->m_Types.size(); ++i)
            ASSERT_EQ(i % 2 == 0 ? kTraversalGraphStart : kTraversalGraphStop, b.output->m_Types[i]) << i;
        EXPECT_TRUE(IsIn(m_Director->StoppedGraphs(), b.graph));
    }
}

// A graph whose start and stop traversals queue the opposite change keeps the queue busy for
// more batches than one ApplyCommands applies; what is left waits for the next phase, down to
// the destroy that ends the chain.
TEST_F(DirectorTest, CommandsPastTheTenthBatchWaitForTheNextPhase)
{
    Built b = Make();
    const PlayableHandle handle = m_Graphs.back();
    // The chain destroys this graph itself, so TearDown must not find its handle.
    m_Graphs.pop_back();
    int destroyed = 0;
    int transitions = 0;
    b.output->m_Destroyed = &destroyed;
    PlayableGraph* graph = b.graph;
    // The counters are captured by reference, which holds because the output dies in the second
    // ApplyCommands, while they are still in scope.
    b.output->m_OnPrepare = [&, graph](const PlayableFrameData& data)
    {
        // Other traversal types reach this hook too and must not count as transitions.
        if (data.type != kTraversalGraphStart && data.type != kTraversalGraphStop)
            return;
        // Odd transitions are starts and queue a stop, even ones are stops and queue a play. The
        // fourteenth is a stop that queues the destroy instead, which ends the chain.
        if (++transitions == 14)
            DestroyGraph(handle);
        else if (data.type == kTraversalGraphStart)
            StopGraph(graph);
        else
            PlayGraph(graph);
    };
    PlayGraph(b.graph);
    m_Director->ApplyCommands();
    // A command queued during one batch waits for the next, so each batch makes one transition:
    // the first call ends after ten with the eleventh still queued, the second runs 11 to 14 and
    // then the destroy.
    EXPECT_EQ(kDirectorMaxCommandBatches, transitions);
    EXPECT_TRUE(m_Director->HasPendingCommands());
    EXPECT_EQ(0, destroyed);
    m_Director->ApplyCommands();
    EXPECT_EQ(14, transitions);
    EXPECT_EQ(1, destroyed);
    EXPECT_FALSE(m_Director->HasPendingCommands());
}

// An owner that changes a graph after destroying it queues commands for memory the destroy frees:
// they are dropped, not applied to freed memory.
TEST_F(DirectorTest, CommandsQueuedAfterAGraphsDestroyAreDropped)
{
    Built b = Make();
    const PlayableHandle handle = m_Graphs.back();
    // The test destroys the graph, so its handle must not be left for TearDown.
    m_Graphs.pop_back();
    int destroyed = 0;
    b.output->m_Destroyed = &destroyed;
    PlayGraph(b.graph);
    DestroyGraph(handle);
    // PushCommand takes the bare pointer. The graph's memory is still there at this point, because
    // the destroy is only queued, but both commands stand behind that destroy in the queue.
    m_Director->PushCommand(b.graph, kGraphCommandStop);
    m_Director->PushCommand(b.graph, kGraphCommandRecheckThreadSafety);
    m_Director->ApplyCommands();
    // The output was torn down exactly once, so the two late commands did not set off a second
    // destruction.
    EXPECT_EQ(1, destroyed);
    EXPECT_FALSE(IsPlayableHandleValid(handle));
    // A graph made afterwards is played as usual, wherever its memory comes from.
    Built next = Make();
    PlayGraph(next.graph);
    m_Director->ApplyCommands();
    EXPECT_TRUE(IsIn(m_Director->PlayingGraphs(), next.graph));
}

TEST_F(DirectorTest, StageTablesAreRebuiltOnlyWhenACommandAsksForIt)
{
    Built worker = Make(3);
    Built main = Make(3);
    // Turned unsafe before the graph is first sorted, so the first rebuild already puts it in the
    // main thread's table.
    main.root->m_WorkerSafe = false;
    PlayGraph(worker.graph);
    PlayGraph(main.graph);
    // The count runs on across tests, so only differences from this value mean anything.
    const uint32_t before = m_Director->GetRebuildCount();
    m_Director->ApplyCommands();
    // Two graphs began to play, yet the tables were rebuilt once for the whole call.
    EXPECT_EQ(before + 1, m_Director->GetRebuildCount());
    ASSERT_EQ(size_t(1), m_Director->WorkerGraphs(3).size());
    ASSERT_EQ(size_t(1), m_Director->MainThreadGraphs(3).size());
    EXPECT_EQ(worker.graph, m_Director->WorkerGraphs(3)[0].graph);
    EXPECT_EQ(main.graph, m_Director->MainThreadGraphs(3)[0].graph);

    for (int i = 0; i < 3; ++i)
    {
        m_Director->BeginFrame();
        m_Director->RunStage(3);
    }
    // A recheck that changes nothing asks for nothing; one that clears the bit does.
    RecheckWorkerThreadSafety(worker.graph);
    m_Director->ApplyCommands();
    EXPECT_EQ(before + 1, m_Director->GetRebuildCount());
    // The root is now really unsafe, so this recheck clears the graph's worker bit and the rebuild
    // moves the graph to the other table.
    worker.root->m_WorkerSafe = false;
    RecheckWorkerThreadSafety(worker.graph);
    m_Director->ApplyCommands();
    EXPECT_EQ(before + 2, m_Director->GetRebuildCount());
    EXPECT_EQ(size_t(0), m_Director->WorkerGraphs(3).size());
    EXPECT_EQ(size_t(2), m_Director->MainThreadGraphs(3).size());
    // Three frames gave three records: the start traversal and the two rechecks do not call
    // PrepareFrame.
    EXPECT_EQ(size_t(3), worker.root->m_Prepared.size());
    EXPECT_EQ(1, worker.root->m_Prepared[0].inJob);
    EXPECT_EQ(0, main.root->m_Prepared[0].inJob);
}

// The walks run as jobs; the one that meets a node unsafe for workers stops there, and its graph
// moves to the main thread at the next phase.
TEST_F(DirectorTest, WorkerGraphsRunAsJobsAndOneThatMeetsAnUnsafeNodeMovesToTheMainThread)
{
    std::vector<Built> built;
    for (int i = 0; i < 8; ++i)
    {
        built.push_back(Make(3));
        PlayGraph(built.back().graph);
    }
    m_Director->ApplyCommands();
    ASSERT_EQ(size_t(8), m_Director->WorkerGraphs(3).size());
    // The tables are already built, so a job still walks graph 5 and finds the unsafe root only on
    // the way.
    built[5].root->m_WorkerSafe = false;
    m_Director->BeginFrame();
    m_Director->RunStage(3);
    for (size_t i = 0; i < built.size(); ++i)
    {
        // The job gives up before preparing the root, so graph 5 misses this frame while the other
        // seven get theirs.
        ASSERT_EQ(i == 5 ? size_t(0) : size_t(1), built[i].root->m_Prepared.size()) << i;
        if (i != 5)
        {
            EXPECT_EQ(1, built[i].root->m_Prepared[0].inJob);
        }
    }
    // The job does not change the tables itself; it leaves a command for the main thread to apply.
    EXPECT_TRUE(m_Director->HasPendingCommands());
    m_Director->BeginFrame();
    m_Director->RunStage(3);
    EXPECT_EQ(size_t(7), m_Director->WorkerGraphs(3).size());
    ASSERT_EQ(size_t(1), m_Director->MainThreadGraphs(3).size());
    EXPECT_EQ(built[5].graph, m_Director->MainThreadGraphs(3)[0].graph);
    // One record after two frames: the missed frame is not made up later, and this one ran outside
    // a job.
    ASSERT_EQ(size_t(1), built[5].root->m_Prepared.size());
    EXPECT_EQ(0, built[5].root->m_Prepared[0].inJob);
}

// Stage functions are plain function pointers without user data, so their results go through these
// globals, which the test must reset before it uses them.
int s_GroupedCalls = 0;
size_t s_GroupedOutputs = 0;
void GroupedStageFunction(dynamic_array<PlayableOutput*>* outputs, int32_t stage)
{
    EXPECT_EQ(4, stage);
    ++s_GroupedCalls;
    s_GroupedOutputs = outputs->size();
}
// Requested for stage 1, which the test does not run, so this count has to stay 0.
int s_OtherCalls = 0;
void OtherStageFunction(dynamic_array<PlayableOutput*>*, int32_t)
{
    ++s_OtherCalls;
}

// The graphs belong to stages 2 and 5, but both outputs ask for the same function at stage 4. The
// director keeps one entry with two outputs for it and calls it once.
TEST_F(DirectorTest, OutputsAskingForTheSameStageFunctionShareOneCallAndSourceChangesAreTold)
{
    s_GroupedCalls = 0;
    s_OtherCalls = 0;
    Built a = Make(2);
    Built b = Make(5);
    a.output->m_Requests = {{&GroupedStageFunction, 4}, {&OtherStageFunction, 1}};
    b.output->m_Requests = {{&GroupedStageFunction, 4}};
    PlayGraph(a.graph);
    PlayGraph(b.graph);
    m_Director->BeginFrame();
    m_Director->RunStage(2);
    ASSERT_EQ(size_t(1), m_Director->StageCallbacks(4).size());
    EXPECT_EQ(size_t(2), m_Director->StageCallbacks(4)[0].outputs.size());
    EXPECT_EQ(1, a.output->m_SourceChanges);
    // A source change is told when the output's own graph runs, and stage 5 has not run yet.
    EXPECT_EQ(0, b.output->m_SourceChanges);
    m_Director->RunStage(4);
    EXPECT_EQ(1, s_GroupedCalls);
    EXPECT_EQ(size_t(2), s_GroupedOutputs);
    EXPECT_EQ(0, s_OtherCalls);
    m_Director->RunStage(5);
    EXPECT_EQ(1, b.output->m_SourceChanges);
    m_Director->BeginFrame();
    m_Director->RunStage(2);
    // The first notice used up the change, so a second frame with the same source tells nothing.
    EXPECT_EQ(1, a.output->m_SourceChanges);
}

// The clock and device hooks are lambdas without captures, so what they answer has to live in
// globals.
double s_PlatformSeconds = 0.0;
bool s_DeviceValid = true;
// A device that draws nothing and is valid or lost as the test says.
const PlayerDeviceHooks kTestDevice = {
    [] { return 0; },
    [] { return s_DeviceValid; },
    [] { return s_DeviceValid; },
    [] { return false; },
    [] {},
    [] {},
    [] {},
    [] {},
    [] {},
    [] { return false; },
    [](bool) {},
    [] {},
    [] {},
    [](int32_t) {},
};
// Makes one fixed step due per armed frame: the first call takes the flag and returns true, and
// later calls return false until the test arms it again.
bool s_OneFixedStep = false;
bool StepOnceFixed()
{
    const bool due = s_OneFixedStep;
    s_OneFixedStep = false;
    return due;
}

// The phases sit in the player's own frame table: each stage runs where and when it should.
TEST_F(DirectorTest, ThePlayerLoopRunsEachStageWhereAndWhenItShould)
{
    const PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    for (int slot : {kPlayerLoopDirectorBeginFrameSlot, kPlayerLoopDirectorBeginFixedStepSlot,
                     kPlayerLoopDirectorStage0Slot, kPlayerLoopDirectorStage1Slot, kPlayerLoopDirectorStage2Slot,
                     kPlayerLoopDirectorStage3Slot, kPlayerLoopDirectorStage4Slot, kPlayerLoopDirectorImmediateSlot,
                     kPlayerLoopDirectorStage5Slot, kPlayerLoopDirectorStage6Slot})
        EXPECT_NE(nullptr, loop.slots[slot]) << slot;
    // One playing graph for each stage, made in stage order, so that stages[s] is the graph of
    // stage s.
    std::vector<Built> stages;
    for (int32_t s = 0; s < kDirectorStageCount; ++s)
    {
        stages.push_back(Make(s));
        PlayGraph(stages.back().graph);
    }
    // A DSP-clock graph in a fixed stage: no audio, no time.
    Built audio = Make(0, kTimeUpdateDSPClock);
    PlayGraph(audio.graph);

    // A fresh time manager on the test's clock takes the engine's place in the manager table. The
    // old pointer is kept so it can be put back at the end.
    GameManager* savedTime = GetManagerFromTable(ManagerContext::kTimeManager);
    TimeManager* time = Object::Produce<TimeManager>();
    SetManagerInTable(ManagerContext::kTimeManager, time);
    time->SetPlatformClock([](void*) { return s_PlatformSeconds; }, nullptr);
    time->ResetTime(true);
    const bool savedPlay = IsPlayModeActive();
    const bool savedRendering = GetPlayerRenderingEnabled();
    SetPlayerLoopStepFixedFunction(&StepOnceFixed);
    // The getter returns a reference, so it is asked only when hooks are set; a null pointer here
    // restores the state without hooks.
    const PlayerDeviceHooks* savedDevice = HasPlayerDeviceHooks() ? &GetPlayerDeviceHooks() : nullptr;
    SetPlayerDeviceHooks(&kTestDevice);
    const struct
    {
        bool playing;
        bool rendering;
        bool deviceValid;
    } frames[] = {{true, true, true},  {false, true, true}, {false, false, true},
                  {true, false, true}, {true, true, false}, {false, true, false}};
    for (const auto& f : frames)
    {
        // Old records are dropped so that each size below counts this frame alone.
        for (Built& b : stages)
            b.root->m_Prepared.clear();
        SetPlayModeActive(f.playing);
        SetPlayerRenderingEnabled(f.rendering);
        s_DeviceValid = f.deviceValid;
        s_OneFixedStep = true;
        // The clock must move between frames, or the frame delta checked below would not be above
        // zero.
        s_PlatformSeconds += 0.05;
        PlayerLoop();
        for (int32_t s = 0; s < kDirectorStageCount; ++s)
        {
            // Stage 6 depends on rendering and a valid device and not on play mode; the other
            // stages depend on play mode alone. In the second frame only stage 6 runs, in the
            // fourth every stage but 6.
            const bool runs = s == 6 ? f.rendering && f.deviceValid : f.playing;
            EXPECT_EQ(runs ? size_t(1) : size_t(0), stages[size_t(s)].root->m_Prepared.size())
                << "stage " << s << " playing " << f.playing << " rendering " << f.rendering << " device "
                << f.deviceValid;
        }
        if (f.playing)
        {
            // Stage 0 belongs to the fixed step and gets the fixed timestep, while stage 3 gets
            // the delta of the director's frame record.
            EXPECT_FLOAT_EQ(time->GetFixedTimestep(), float(stages[0].root->m_Prepared[0].deltaTime));
            EXPECT_GT(m_Director->FrameRecord().deltaTime, 0.0f);
            EXPECT_FLOAT_EQ(m_Director->FrameRecord().deltaTime, float(stages[3].root->m_Prepared[0].deltaTime));
            EXPECT_EQ(0.0, audio.root->GetTime());
        }
    }
    s_DeviceValid = true;
    SetPlayerDeviceHooks(savedDevice);
    SetPlayerLoopStepFixedFunction(nullptr);
    // The saved manager goes back into the table before the test's own is deleted, so the table
    // does not point to a deleted object.
    SetManagerInTable(ManagerContext::kTimeManager, savedTime);
    Object::Delete(time);
    SetPlayModeActive(savedPlay);
    SetPlayerRenderingEnabled(savedRendering);
}

TEST_F(DirectorTest, ThePlayersPauseReachesEveryPlayableOfEveryPlayingGraph)
{
    Built playing = Make();
    // Connected to nothing, so no traversal from the output would reach it; the pause has to go
    // through all of the graph's playables.
    RecordingPlayable* second = AddNode(playing.graph);
    Built stopped = Make();
    PlayGraph(playing.graph);
    m_Director->ApplyCommands();
    // The pause state only changes once the engine has its build settings.
    BuildSettings* settings = Object::Produce<BuildSettings>();
    GameManager* savedSettings = GetManagerFromTable(ManagerContext::kBuildSettings);
    SetManagerInTable(ManagerContext::kBuildSettings, settings);
    // Only the two real changes are recorded: state 1 gives true and state 0 gives false.
    SetPlayerPauseState(1, true);
    SetPlayerPauseState(0, true);
    SetManagerInTable(ManagerContext::kBuildSettings, savedSettings);
    Object::Delete(settings);
    EXPECT_EQ((std::vector<bool>{true, false}), playing.root->m_Pauses);
    EXPECT_EQ((std::vector<bool>{true, false}), second->m_Pauses);
    EXPECT_TRUE(stopped.root->m_Pauses.empty());
}

// The clock, rate and buffer length are the values the test steers; the other overrides do nothing
// or return an empty answer.
class FakeAudio : public IAudio
{
public:
    void SetListenerPause(bool) override {}
    void SetPlayerPause(bool) override {}
    void FixedUpdate() override {}
    void Update() override {}
    uint64_t GetDSPClock() override { return clock; }
    int GetOutputSampleRate() override { return rate; }
    int GetDSPBufferLength() override { return buffer; }
    void AudioQuit() override {}
    void RenderUpdate() override {}
    void SceneChanged() override {}
    void ListHookA() override {}
    void ListHookB() override {}
    void* CreateClipFromDownloadStream(void*) override { return nullptr; }
    bool IsURLAudioTypeStreamable(int32_t) override { return false; }
    FMOD::DSP* GetOrCreateScriptFilterDSP(MonoBehaviour*) override { return nullptr; }
    void* CreateScriptFilter(MonoBehaviour*) override { return nullptr; }
    void DestroyScriptFilter(void*) override {}
    FMOD::DSP* GetScriptFilterDSP(MonoBehaviour*) override { return nullptr; }
    void SetDSPBypass(FMOD::DSP*, bool) override {}
    void ReapplySettings() override {}
    bool SelectOutputDevice(const uint8_t*) override { return false; }
    void SetRequestedOutputDevice(const uint8_t*) override {}
    int GetNumOutputDrivers() override { return 0; }
    bool IsAudioDisabled() override { return false; }

    uint64_t clock = 0;
    // With this rate and buffer, a frame of 0.1 seconds is exactly one buffer of 100 samples.
    int rate = 1000;
    int buffer = 100;
};

TEST_F(DirectorTest, TheAudioClockIsEstimatedSmoothedAndResetOnAFakeClock)
{
    IAudio* saved = GetAudioInterface();
    FakeAudio audio;
    SetAudioInterface(&audio);
    // One record goes through all the calls, because each update builds on the estimate, drift and
    // smoothed clock that the previous one left there.
    DirectorFrameRecord record;
    record.realtimeDelta = 0.1f; // 100 samples a frame at rate 1000
    audio.clock = 5000;
    m_Director->UpdateAudioClock(record);
    // A first frame takes the clock and does not advance the smoothed clock.
    EXPECT_EQ(1000u, record.sampleRate);
    EXPECT_EQ(100u, record.bufferSize);
    EXPECT_EQ(5000u, record.smoothedClock);
    EXPECT_EQ(0.0f, record.audioDeltaTime);
    EXPECT_EQ(5000u, record.estimatedClock); // 0 + 100 is far from 5000: reset to the clock

    audio.clock = 5100;
    m_Director->UpdateAudioClock(record);
    // The prediction of 5000 + 100 meets the clock exactly.
    EXPECT_EQ(5100u, record.estimatedClock);
    // The drift of (5100 - 5000) / 2 = 50 is not above half the buffer: no correction.
    EXPECT_DOUBLE_EQ(50.0, record.drift);
    EXPECT_NEAR(5100.0, double(record.smoothedClock) + record.smoothedFraction, 1.0);
    EXPECT_NEAR(0.1f, record.audioDeltaTime, 1e-3f);

    // The clock jumps ahead by more than twice the buffer: the estimate follows it, the smoothed
    // clock catches up through the drift.
    audio.clock = 6000;
    m_Director->UpdateAudioClock(record);
    // The prediction is 5100 + 100 = 5200, which is 800 away from the clock and so past the limit
    // of 2 * 100 samples.
    EXPECT_EQ(6000u, record.estimatedClock);
    EXPECT_GT(record.drift, 50.0);
    // The drift correction is added to the frame's own time, so the smoothed clock moves by more
    // than 0.1 seconds.
    EXPECT_GT(record.audioDeltaTime, 0.1f);
    // A clock that stands still leaves the drift as it was.
    const double drift = record.drift;
    m_Director->UpdateAudioClock(record);
    EXPECT_EQ(drift, record.drift);

    // Without an audio interface the update clears the smoothed clock and reports no elapsed time.
    SetAudioInterface(nullptr);
    m_Director->UpdateAudioClock(record);
    EXPECT_EQ(0u, record.smoothedClock);
    EXPECT_EQ(0.0f, record.audioDeltaTime);
    // The fake is a local object, so the engine must be given its own interface back before the
    // fake goes out of scope.
    SetAudioInterface(saved);
}
} // namespace
