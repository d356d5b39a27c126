// The graph core: ports in pooled blocks, connections and their errors, wrap modes, the
// traversal, handles, destruction and a seeded random run of graph operations.
#include "Runtime/Animation/Testing/PlayableTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <map>
#include <random>

namespace
{
using namespace playabletest;

// Gives each test a new graph without outputs or playables. Tests drive it by hand through Frame,
// or through the shared director when they need commands applied or tables built.
class PlayableGraphTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_Director = GetDirectorManager();
        ASSERT_NE(nullptr, m_Director);
        m_Graph = CreatePlayableGraph();
        m_GraphHandle = GetPlayableGraphHandle(m_Graph);
    }
    void TearDown() override
    {
        // Graphs without outputs warn at their destroy traversal.
        ConsoleCapture console;
        DestroyGraph(m_GraphHandle);
        m_Director->ApplyCommands();
        EXPECT_FALSE(m_Director->HasPendingCommands());
    }
    // One frame update of the graph on the main thread.
    void Frame(double delta)
    {
        // The frame id goes up first so that each call counts as a new frame. The false passed to
        // EvaluateGraph means the walk is not in a job; the worker test passes true there.
        ++m_Graph->m_FrameId;
        EvaluateGraph(m_Graph, kTraversalFrame, 0, 0, false, delta);
    }

    DirectorManager* m_Director = nullptr;
    PlayableGraph* m_Graph = nullptr;
    // TearDown destroys through this handle and not the pointer, so a test may destroy the graph
    // itself: the dead handle then does nothing.
    PlayableHandle m_GraphHandle = {};
};

// Grows one node's inputs through the sizes around each switch. The 31st input still fits class 3
// and the 32nd moves the ports to class 4, where they stay even with 130 inputs.
TEST_F(PlayableGraphTest, AppendedInputsMoveUpTheSizeClassesWhenTheNextEntryWouldFillTheBlock)
{
    RecordingPlayable* mixer = AddNode(m_Graph);
    // Counted after the mixer was added, so its first block of class 0 is already included.
    const int32_t inUseBefore[] = {m_Director->GetBlocksInUse(0), m_Director->GetBlocksInUse(1),
                                   m_Director->GetBlocksInUse(4)};
    // The block switches when count + 1 reaches the capacity: the 4th input already needs 8.
    const struct
    {
        int inputs;
        int32_t sizeClass;
    } cases[] = {{1, 0}, {3, 0}, {4, 1}, {7, 1}, {8, 2}, {31, 3}, {32, 4}, {63, 4}, {64, 4}, {130, 4}};
    int count = 0;
    for (const auto& c : cases)
    {
        for (; count < c.inputs; ++count)
        {
            // A null source with port -1 appends an unconnected input.
            ASSERT_TRUE(mixer->SetInputConnection(nullptr, -1));
            // Each input gets a weight of its own, so an entry lost or shifted while the ports
            // move to a larger block would show in the loop below.
            mixer->SetInputWeight(count, 0.5f + float(count));
        }
        EXPECT_EQ(c.sizeClass, mixer->m_Ports->sizeClass) << c.inputs;
        EXPECT_EQ(size_t(c.inputs), mixer->m_Ports->inputs.size());
    }
    for (int i = 0; i < count; ++i)
        ASSERT_EQ(0.5f + float(i), mixer->GetInputWeight(i)) << i;
    // Only the mixer's final block is taken: each move gave the smaller one back.
    EXPECT_EQ(inUseBefore[0] - 1, m_Director->GetBlocksInUse(0));
    EXPECT_EQ(inUseBefore[1], m_Director->GetBlocksInUse(1));
    EXPECT_EQ(inUseBefore[2] + 1, m_Director->GetBlocksInUse(4));
}

TEST_F(PlayableGraphTest, WeightsAndCountsRefuseWhatIsOutOfRange)
{
    RecordingPlayable* node = AddNode(m_Graph);
    ASSERT_TRUE(node->SetInputCount(2));
    node->SetInputWeight(1, 0.25f);
    // A negative weight is refused and 0.25 stays. The next two calls name ports outside 0 to 1
    // and change nothing either.
    node->SetInputWeight(1, -1.0f);
    node->SetInputWeight(2, 3.0f);
    node->SetInputWeight(-1, 3.0f);
    EXPECT_EQ(0.0f, node->GetInputWeight(0));
    EXPECT_EQ(0.25f, node->GetInputWeight(1));
    // Since negative weights are refused, -1 cannot be a stored weight and clearly means that
    // there is no such port.
    for (int32_t port : {-1, 2, 1 << 30})
        EXPECT_EQ(-1.0f, node->GetInputWeight(port)) << port;

    ConsoleCapture console;
    EXPECT_FALSE(node->SetInputCount(-1));
    EXPECT_FALSE(node->SetOutputCount(-3));
    EXPECT_TRUE(console.Contains("Playable Input Count cannot be a negative number."));
    EXPECT_TRUE(console.Contains("Playable Output Count cannot be a negative number."));
    // Both refused calls left the node with the two inputs it had.
    EXPECT_EQ(size_t(2), node->m_Ports->inputs.size());
}

TEST_F(PlayableGraphTest, ConnectionsRefuseBadPortsWithTheirMessages)
{
    RecordingPlayable* source = AddNode(m_Graph);
    RecordingPlayable* consumer = AddNode(m_Graph);
    RecordingPlayable* other = AddNode(m_Graph);
    // Output 0 and input 0 are taken by the connection below; output 1 and input 1 stay free for
    // the later cases.
    ASSERT_TRUE(source->SetOutputCount(2));
    ASSERT_TRUE(consumer->SetInputCount(2));
    ASSERT_TRUE(ConnectPlayables(source, consumer, 0, 0));
    EXPECT_EQ(source, consumer->m_Ports->inputs[0].source);
    EXPECT_EQ(consumer, source->m_Ports->outputs[0]);

    // Each row must be refused without leaving a trace. A null message means the refusal is
    // silent, which the loop checks through an empty console.
    const struct
    {
        const char* what;
        Playable* consumer;
        int32_t outPort;
        int32_t inPort;
        const char* message;
    } refusals[] = {
        {"output past the ports", other, 3, -1,
         "attempting to explicitely set an output connection to a non-existing port"},
        {"occupied output", other, 0, -1,
         "Cannot connect output 0, it is already connected, the tree topology will be invalid. Disconnect it "
         "first"},
        {"output below -1", other, -2, -1, nullptr},
        {"input past the ports", consumer, 1, 5, nullptr},
    };
    for (const auto& r : refusals)
    {
        ConsoleCapture console;
        // Three rows ask for an appended input with port -1, so a refusal that came too late would
        // show as an extra entry.
        const size_t otherInputs = other->m_Ports->inputs.size();
        EXPECT_FALSE(ConnectPlayables(source, r.consumer, r.outPort, r.inPort)) << r.what;
        if (r.message != nullptr)
            EXPECT_TRUE(console.Contains(r.message)) << r.what << ": " << console.Text();
        else
            EXPECT_EQ(size_t(0), console.Size()) << r.what << ": " << console.Text();
        EXPECT_EQ(otherInputs, other->m_Ports->inputs.size()) << r.what;
    }
    // A failed input connection takes back the output it had made.
    EXPECT_EQ(nullptr, source->m_Ports->outputs[1]);
    EXPECT_EQ(consumer, source->m_Ports->outputs[0]);

    // A reserved input cannot be connected; a reserved output port can be taken.
    consumer->m_Ports->inputs[1].source = kReservedPlayablePort;
    // The mark is written straight into the port; a real source must not replace it.
    EXPECT_FALSE(consumer->SetInputConnection(other, 1));
    other->SetOutputCount(1);
    EXPECT_TRUE(ConnectPlayables(other, kReservedPlayablePort, 0, -1));
    // The output holds the mark itself and no node. It stays there to the end, so destroying the
    // graph must also cope with marked ports.
    EXPECT_EQ(kReservedPlayablePort, other->m_Ports->outputs[0]);
    // A null source is accepted and reported as success.
    EXPECT_TRUE(ConnectPlayables(nullptr, consumer, 0, 0));

    ConsoleCapture console;
    // Invalid ports are only reported: neither call returns a result, so the console is the only
    // place to see the refusal.
    DisconnectInputFully(consumer, 7);
    consumer->DisconnectOutput(-1);
    EXPECT_TRUE(console.Contains("Attempt to disconnect invalid input (7)"));
    EXPECT_TRUE(console.Contains("Attempt to disconnect invalid output (-1)"));
}

TEST_F(PlayableGraphTest, DisconnectingClearsBothEndsAndMarksTheTopology)
{
    RecordingPlayable* source = AddNode(m_Graph);
    RecordingPlayable* consumer = AddNode(m_Graph);
    source->SetOutputCount(1);
    consumer->SetInputCount(1);
    // Differs from the weight that a disconnect leaves, so the reset to 1 is visible.
    consumer->SetInputWeight(0, 0.5f);
    ASSERT_TRUE(ConnectPlayables(source, consumer, 0, 0));
    // Connecting has raised both topology flags. They are lowered here so that the checks at the
    // end speak of the disconnect alone.
    consumer->m_Flags &= ~kPlayableTopologyChanged;
    m_Graph->m_Flags &= ~kGraphTopologyChanged;
    // Called for the source, yet it must also clear the consumer's input, its weight and its flag.
    DisconnectFromConsumers(source);
    EXPECT_EQ(nullptr, consumer->m_Ports->inputs[0].source);
    EXPECT_EQ(1.0f, consumer->GetInputWeight(0));
    EXPECT_EQ(nullptr, source->m_Ports->outputs[0]);
    EXPECT_NE(0u, consumer->m_Flags & kPlayableTopologyChanged);
    EXPECT_NE(0, m_Graph->m_Flags & kGraphTopologyChanged);
}

// With a duration of 2, a step from 1.5 to 2.5 shows the modes apart: loop wraps to 0.5, none
// stops at 2 and is done, hold stops at 2 and is clamped. The unknown mode 7 runs on to 2.5. A
// loop with no duration goes to 0.
TEST(PlayableTime, EveryWrapModeAdvancesWithItsFlags)
{
    const struct
    {
        int32_t wrap;
        double duration, time, delta, expected;
        uint32_t flags;
    } cases[] = {
        {kPlayableWrapLoop, 2.0, 1.5, 1.0, 0.5, kPlayableLooped},
        {kPlayableWrapLoop, 2.0, 0.5, 1.0, 1.5, 0},
        {kPlayableWrapLoop, 0.0, 0.5, 1.0, 0.0, kPlayableLooped},
        {kPlayableWrapLoop, 2.0, 1.0, 0.0, 1.0, kPlayableLooped},
        {kPlayableWrapNone, 2.0, 1.5, 1.0, 2.0, kPlayableDone},
        {kPlayableWrapNone, 2.0, 0.5, 1.0, 1.5, 0},
        {kPlayableWrapHold, 2.0, 1.5, 1.0, 2.0, kPlayableClamped},
        {kPlayableWrapHold, 2.0, 0.5, 1.0, 1.5, 0},
        {7, 2.0, 1.5, 1.0, 2.5, 0},
    };
    for (const auto& c : cases)
    {
        // The node is in no graph: advancing time needs only its own fields.
        RecordingPlayable node;
        node.m_WrapMode = c.wrap;
        node.m_Duration = c.duration;
        node.m_Time = c.time;
        // Both flags start raised, so the rows that expect 0 show that an advance lowers stale
        // ones. With a delta of 0 the looped flag is still up afterwards.
        node.m_Flags |= kPlayableLooped | kPlayableClamped;
        node.AdvanceTime(c.delta);
        EXPECT_DOUBLE_EQ(c.expected, node.GetTime()) << c.wrap << " " << c.time;
        EXPECT_EQ(c.time, node.m_PreviousTime);
        EXPECT_EQ(c.flags | kPlayableAdvancedNormally,
                  node.m_Flags & (kPlayableLooped | kPlayableClamped | kPlayableDone | kPlayableAdvancedNormally))
            << c.wrap << " " << c.time;
    }
}

TEST(PlayableTime, AnExplicitTimeSkipsTheNextAdvanceAndPropagatesWhenAsked)
{
    RecordingPlayable root;
    RecordingPlayable child;
    child.SetOutputCount(1);
    // Port -1 appends an input, since the root has none yet.
    ASSERT_TRUE(ConnectPlayables(&child, &root, 0, -1));
    root.m_Flags |= kPlayablePropagateSetTime;
    root.SetTime(3.0);
    EXPECT_EQ(3.0, child.GetTime());
    // The advance after SetTime only uses up the mark, so the root stays at 3 and does not count
    // as advanced normally; the next one moves it to 4.
    root.AdvanceTime(1.0);
    EXPECT_EQ(3.0, root.GetTime());
    EXPECT_EQ(0u, root.m_Flags & (kPlayableTimeWasSet | kPlayableAdvancedNormally));
    root.AdvanceTime(1.0);
    EXPECT_EQ(4.0, root.GetTime());
    EXPECT_NE(0u, root.m_Flags & kPlayableAdvancedNormally);
    // Both nodes are local objects and the child is destroyed first, so the link is cut while both
    // still exist.
    DisconnectAllInputs(&root);
}

// The root feeds from left and right, and both feed from the shared node; right also has a paused
// input. The shared node can therefore be reached by two paths, but it must be prepared and
// advanced once per frame.
TEST_F(PlayableGraphTest, TheWalkCarriesWeightSpeedAndPlayStateAndAdvancesASharedNodeOnce)
{
    TestOutput* output = AddOutput(m_Graph);
    RecordingPlayable* root = AddNode(m_Graph);
    RecordingPlayable* left = AddNode(m_Graph);
    RecordingPlayable* right = AddNode(m_Graph);
    RecordingPlayable* shared = AddNode(m_Graph);
    RecordingPlayable* paused = AddNode(m_Graph);
    left->SetOutputCount(1);
    right->SetOutputCount(1);
    shared->SetOutputCount(2);
    paused->SetOutputCount(1);
    ASSERT_TRUE(ConnectPlayables(left, root, 0, -1));
    ASSERT_TRUE(ConnectPlayables(right, root, 0, -1));
    ASSERT_TRUE(ConnectPlayables(shared, left, 0, -1));
    ASSERT_TRUE(ConnectPlayables(shared, right, 1, -1));
    ASSERT_TRUE(ConnectPlayables(paused, right, 0, -1));
    // Inputs were appended in order, so input 0 of the root is left and input 1 is right; input 0
    // of left is the shared node.
    root->SetInputWeight(0, 0.5f);
    root->SetInputWeight(1, 0.25f);
    left->SetInputWeight(0, 0.5f);
    root->m_Speed = 2.0;
    left->m_Speed = 3.0;
    shared->m_Speed = 0.5;
    paused->SetPlayState(kPlayablePaused);
    ASSERT_TRUE(output->SetSourcePlayable(root));

    Frame(0.1);
    ASSERT_EQ(size_t(1), root->m_Prepared.size());
    // The root moves by its own speed: 0.1 * 2 = 0.2.
    EXPECT_FLOAT_EQ(0.2f, float(root->GetTime()));
    EXPECT_FLOAT_EQ(0.5f, left->m_Prepared[0].effectiveWeight);
    EXPECT_FLOAT_EQ(6.0f, left->m_Prepared[0].effectiveSpeed);
    // Reached through both parents, advanced through the first only.
    ASSERT_EQ(size_t(1), shared->m_Prepared.size());
    // Weights and speeds multiply down the path through left: weight 0.5 * 0.5 = 0.25 and speed 2
    // * 3 * 0.5 = 3, so the time becomes 0.1 * 3 = 0.3.
    EXPECT_FLOAT_EQ(0.25f, shared->m_Prepared[0].effectiveWeight);
    EXPECT_FLOAT_EQ(3.0f, shared->m_Prepared[0].effectiveSpeed);
    EXPECT_NEAR(0.3, shared->GetTime(), 1e-6);
    // A paused node is told its state but is not prepared, and its time stands still.
    EXPECT_TRUE(paused->m_Prepared.empty());
    EXPECT_EQ(0.0, paused->GetTime());
    EXPECT_EQ(std::vector<int32_t>{kPlayablePaused}, paused->m_States);
    EXPECT_EQ(std::vector<int32_t>{kPlayablePlaying}, root->m_States);
    // The first walk saw the new connections below the source.
    EXPECT_EQ(1, output->m_Changed);

    Frame(0.1);
    EXPECT_EQ(size_t(2), shared->m_Prepared.size());
    // Play states are told only when they change, so a second playing frame adds nothing.
    EXPECT_EQ(std::vector<int32_t>{kPlayablePlaying}, root->m_States);
    root->SetPlayState(kPlayablePaused);
    Frame(0.1);
    // Pausing the root pauses what lies below it: the shared node is told so though its own state
    // was not set, and it gets no third record.
    EXPECT_EQ((std::vector<int32_t>{kPlayablePlaying, kPlayablePaused}), shared->m_States);
    EXPECT_EQ(size_t(2), shared->m_Prepared.size());
}

// A chain of three with the unsafe node in the middle shows both sides of the stop: the root above
// it is prepared, the node itself and what lies below are not.
TEST_F(PlayableGraphTest, AWorkerWalkStopsAtAnUnsafeNodeAndSendsItsGraphToTheMainThread)
{
    TestOutput* output = AddOutput(m_Graph);
    RecordingPlayable* root = AddNode(m_Graph);
    RecordingPlayable* unsafe = AddNode(m_Graph);
    RecordingPlayable* below = AddNode(m_Graph);
    unsafe->SetOutputCount(1);
    below->SetOutputCount(1);
    ASSERT_TRUE(ConnectPlayables(unsafe, root, 0, -1));
    ASSERT_TRUE(ConnectPlayables(below, unsafe, 0, -1));
    output->SetSourcePlayable(root);
    PlayGraph(m_Graph);
    // The graph is sorted while all its nodes are still fit for workers; the node turns unsafe
    // only afterwards.
    m_Director->ApplyCommands();
    unsafe->m_WorkerSafe = false;
    ASSERT_NE(0, m_Graph->m_Flags & kGraphWorkerThreadSafe);
    ++m_Graph->m_FrameId;
    // Passing true makes this a worker's walk although it runs on the test's own thread, so the
    // result does not depend on job timing.
    EvaluateGraph(m_Graph, kTraversalFrame, 0, 0, true, 0.1);
    EXPECT_EQ(size_t(1), root->m_Prepared.size());
    EXPECT_TRUE(unsafe->m_Prepared.empty());
    EXPECT_TRUE(below->m_Prepared.empty());
    // The walk lowers the bit itself, while the move between the tables waits for the queued
    // command.
    EXPECT_EQ(0, m_Graph->m_Flags & kGraphWorkerThreadSafe);
    EXPECT_TRUE(m_Director->HasPendingCommands());
    m_Director->ApplyCommands();
    EXPECT_EQ(size_t(0), m_Director->WorkerGraphs(m_Graph->m_Stage).size());
    ASSERT_EQ(size_t(1), m_Director->MainThreadGraphs(m_Graph->m_Stage).size());
    EXPECT_EQ(m_Graph, m_Director->MainThreadGraphs(m_Graph->m_Stage)[0].graph);
}

TEST_F(PlayableGraphTest, AGraphWithoutOutputsWarnsAndAdvancesNothing)
{
    RecordingPlayable* node = AddNode(m_Graph);
    ConsoleCapture console;
    Frame(0.5);
    EXPECT_EQ(1, console.Count("PlayableGraph being evaluated with no outputs. Playables will not be updated"));
    EXPECT_EQ(0.0, node->GetTime());
    // The delta is stored even though no playable was advanced by it.
    EXPECT_EQ(0.5, m_Graph->m_LastDeltaTime);
}

TEST_F(PlayableGraphTest, OutputsAcceptTheirKindOrGenericAndTellSourceChangesOnce)
{
    // Kind 5 is neither animation nor generic, so the animation node is refused and the generic
    // one accepted.
    TestOutput* output = AddOutput(m_Graph, 5);
    RecordingPlayable* animation = AddNode(m_Graph, kPlayableKindAnimation);
    RecordingPlayable* generic = AddNode(m_Graph, kPlayableKindGeneric);
    EXPECT_FALSE(output->SetSourcePlayable(animation));
    // A refusal leaves the source as it was and does not mark a change.
    EXPECT_EQ(nullptr, GetOutputSource(output));
    EXPECT_EQ(0, output->m_Changed);
    EXPECT_TRUE(output->SetSourcePlayable(generic));
    EXPECT_EQ(generic, GetOutputSource(output));
    EXPECT_EQ(1, output->m_Changed);
    NotifyOutputIfChanged(output);
    // The first call used up the change mark, so this one has nothing to tell.
    NotifyOutputIfChanged(output);
    EXPECT_EQ(1, output->m_SourceChanges);
    // Clearing leaves the changed byte as it was.
    output->m_Changed = 0;
    EXPECT_TRUE(output->SetSourcePlayable(nullptr));
    EXPECT_EQ(0, output->m_Changed);
    EXPECT_EQ(nullptr, output->m_Source.m_Node);
    // A cleared source carries a version of its own for "no source", next to a null node.
    EXPECT_EQ(kNullSourceVersion, output->m_Source.m_Version);
}

TEST_F(PlayableGraphTest, HandlesDieWithTheirObjectsAndADestroyedSourceIsSkippedThenCleared)
{
    TestOutput* output = AddOutput(m_Graph);
    RecordingPlayable* root = AddNode(m_Graph);
    RecordingPlayable* child = AddNode(m_Graph);
    RecordingPlayable* grandchild = AddNode(m_Graph);
    child->SetOutputCount(1);
    grandchild->SetOutputCount(1);
    ASSERT_TRUE(ConnectPlayables(child, root, 0, -1));
    ASSERT_TRUE(ConnectPlayables(grandchild, child, 0, -1));
    output->SetSourcePlayable(root);
    const PlayableHandle rootHandle = GetPlayableHandle(root);
    const PlayableHandle childHandle = GetPlayableHandle(child);
    const PlayableHandle grandchildHandle = GetPlayableHandle(grandchild);
    const PlayableHandle outputHandle = GetPlayableOutputHandle(output);
    for (const PlayableHandle& handle : {rootHandle, childHandle, grandchildHandle, outputHandle})
    {
        EXPECT_TRUE(IsPlayableHandleValid(handle));
        // Live versions start well above 0, the version of a default handle.
        EXPECT_GE(handle.m_Version, 10u);
    }
    EXPECT_EQ(root, GetPlayableHandleTarget<Playable>(rootHandle));

    // Destroying the child takes the grandchild with it, since that is connected below.
    DestroyPlayable(m_Graph, childHandle);
    // Flagged and cut loose at once, deleted only with the pending list.
    EXPECT_NE(0u, child->m_Flags & kPlayableDestroyed);
    EXPECT_NE(0u, grandchild->m_Flags & kPlayableDestroyed);
    EXPECT_EQ(nullptr, root->m_Ports->inputs[0].source);
    // A flagged playable still has its object, so its handle stays valid until the pending list is
    // deleted.
    EXPECT_TRUE(IsPlayableHandleValid(childHandle));
    DestroyPlayable(m_Graph, rootHandle);
    // The flagged root is already hidden from readers of the source, while the output's own handle
    // is cleared only by the deletion below.
    EXPECT_EQ(nullptr, GetOutputSource(output));
    Frame(0.1);
    EXPECT_TRUE(root->m_Prepared.empty());
    // Read through the node, which outlives its playable; that is also why the handle can still be
    // looked at after the deletion.
    const uint32_t rootVersion = rootHandle.m_Node->m_Version;
    DeletePendingPlayables(m_Graph);
    EXPECT_EQ(nullptr, output->m_Source.m_Node);
    // The version goes up by exactly one, which is enough to make every older handle fail its
    // comparison.
    EXPECT_EQ(rootVersion + 1, rootHandle.m_Node->m_Version);
    for (const PlayableHandle& handle : {rootHandle, childHandle, grandchildHandle})
        EXPECT_FALSE(IsPlayableHandleValid(handle));
    EXPECT_TRUE(IsPlayableHandleValid(outputHandle));
    EXPECT_EQ(0, m_Graph->m_PlayableCount);
    DestroyPlayable(m_Graph, rootHandle); // a dead handle does nothing

    // The graph's handle dies at Destroy, its outputs' with the command.
    DestroyGraph(m_GraphHandle);
    EXPECT_FALSE(IsPlayableHandleValid(m_GraphHandle));
    // DestroyGraph ends only the graph's own handle at once; the output lives on until the command
    // is applied.
    EXPECT_TRUE(IsPlayableHandleValid(outputHandle));
    m_Director->ApplyCommands();
    EXPECT_FALSE(IsPlayableHandleValid(outputHandle));
}

// Many frames of random structure changes on a few graphs: nothing crashes, and a handle is
// valid exactly while its object lives.
TEST(PlayableGraphRandom, HandlesStayValidExactlyWhileTheirObjectsLive)
{
    DirectorManager* director = GetDirectorManager();
    ASSERT_NE(nullptr, director);
    // The fixed seed gives the same numbers in every run, so a failure can be repeated, and the
    // frame number in the messages tells where it happened.
    std::mt19937 random(20261228u);
    struct GraphState
    {
        PlayableGraph* graph;
        PlayableHandle handle;
        TestOutput* output;
        // Kept in creation order, which the connect step relies on to avoid cycles.
        std::vector<PlayableHandle> nodes;
    };
    std::vector<GraphState> graphs;
    // Handles stay here to the end of the run, so an old one that became valid again when its node
    // was reused would be caught in a later frame.
    std::vector<PlayableHandle> dead;
    size_t graphsDestroyed = 0;
    ConsoleCapture console;
    for (int frame = 0; frame < 400; ++frame)
    {
        for (int op = 0; op < 6; ++op)
        {
            // The number picks the operation: below 6 a new graph, then up to 40 a node, 65 a
            // connection, 75 a destroy, 88 play or stop, 92 the time mode and 95 the graph's end;
            // the rest do nothing. A connection needs two nodes: with one, a pick of 50 falls
            // through to the destroy branch, and with none to play or stop.
            const unsigned pick = random() % 100;
            if (graphs.empty() || pick < 6)
            {
                GraphState state = {CreatePlayableGraph(), {}, nullptr, {}};
                state.handle = GetPlayableGraphHandle(state.graph);
                state.output = AddOutput(state.graph);
                graphs.push_back(state);
                continue;
            }
            // The reference holds only while the vector is unchanged: the branch that adds a graph
            // has already continued, and the one that erases a graph does so last.
            GraphState& g = graphs[random() % graphs.size()];
            if (pick < 40)
            {
                RecordingPlayable* node = AddNode(g.graph, kPlayableKindAnimation);
                // With one or two outputs, the connect step's choice of port 0 or 1 sometimes
                // names a missing or occupied port, so refusals are exercised too.
                node->SetOutputCount(1 + int32_t(random() % 2));
                node->m_WrapMode = int32_t(random() % 3);
                node->m_Duration = 0.5 + double(random() % 4);
                g.nodes.push_back(GetPlayableHandle(node));
                if (g.output->m_Source.m_Node == nullptr || random() % 4 == 0)
                    g.output->SetSourcePlayable(node);
            }
            else if (pick < 65 && g.nodes.size() >= 2)
            {
                Playable* a = GetPlayableHandleTarget<Playable>(g.nodes[random() % g.nodes.size()]);
                Playable* b = GetPlayableHandleTarget<Playable>(g.nodes[random() % g.nodes.size()]);
                // Connecting a node below itself would make a cycle: only later nodes feed earlier.
                if (a != nullptr && b != nullptr && a != b && (a->m_Flags & kPlayableDestroyed) == 0 &&
                    (b->m_Flags & kPlayableDestroyed) == 0)
                {
                    size_t ia = 0, ib = 0;
                    // Nodes stay readable after their objects die, so targets can be compared
                    // without checking each handle first.
                    for (size_t i = 0; i < g.nodes.size(); ++i)
                    {
                        if (g.nodes[i].m_Node->m_Target == a)
                            ia = i;
                        if (g.nodes[i].m_Node->m_Target == b)
                            ib = i;
                    }
                    // Every connection runs from a higher index to a lower one. Erasing dead
                    // handles keeps the order and new nodes go to the end, so no cycle can form.
                    if (ia > ib)
                        ConnectPlayables(a, b, int32_t(random() % 2), -1);
                    b->SetInputWeight(0, float(random() % 3) * 0.5f);
                }
            }
            else if (pick < 75 && !g.nodes.empty())
            {
                const size_t index = random() % g.nodes.size();
                // The handle may name a node that is already flagged through its parent, and
                // destroying it again must do no harm.
                DestroyPlayable(g.graph, g.nodes[index]);
            }
            else if (pick < 88)
            {
                if (random() % 2 == 0)
                    PlayGraph(g.graph);
                else
                    StopGraph(g.graph);
            }
            else if (pick < 92)
                SetGraphTimeUpdateMode(g.graph, 1 + int32_t(random() % 2));
            else if (pick < 95)
            {
                DestroyGraph(g.handle);
                // These handles may still be valid now. They are checked only after the frame
                // below has applied the queued destroy.
                for (const PlayableHandle& node : g.nodes)
                    dead.push_back(node);
                dead.push_back(g.handle);
                ++graphsDestroyed;
                // The index was not kept, so it is worked out from the element's address; g must
                // not be used after this line.
                graphs.erase(graphs.begin() + (&g - graphs.data()));
            }
        }
        // Running the frame applies the queued commands and walks the playing graphs, so the
        // checks below see the settled state.
        director->BeginFrame();
        for (int32_t stage = 2; stage <= 5; ++stage)
            director->RunStage(stage);
        director->RunLateProcessing();
        // Every remembered handle: valid exactly when its node is still in its graph.
        for (GraphState& g : graphs)
        {
            ASSERT_TRUE(IsPlayableHandleValid(g.handle));
            for (size_t i = 0; i < g.nodes.size();)
            {
                Playable* node = GetPlayableHandleTarget<Playable>(g.nodes[i]);
                bool inGraph = false;
                // Searches the graph's own list, so the handle is checked against a second source
                // and not against its own version.
                for (PlayableListLink* link = g.graph->m_Playables.m_Next; link != &g.graph->m_Playables;
                     link = link->m_Next)
                    inGraph = inGraph || link->m_Owner == node;
                ASSERT_EQ(node != nullptr, inGraph) << frame;
                if (node == nullptr)
                {
                    dead.push_back(g.nodes[i]);
                    // The next handle moves into this place, so the index goes up only in the
                    // other branch.
                    g.nodes.erase(g.nodes.begin() + ptrdiff_t(i));
                }
                else
                    ++i;
            }
        }
        for (const PlayableHandle& handle : dead)
            ASSERT_FALSE(IsPlayableHandleValid(handle)) << frame;
    }
    // The run did what it is for: nodes and graphs died on the way.
    EXPECT_GT(graphsDestroyed, size_t(5));
    // Each destroyed graph adds one handle of its own, so passing twice that number shows that
    // many playables died as well.
    EXPECT_GT(dead.size(), graphsDestroyed * 2);
    for (GraphState& g : graphs)
        DestroyGraph(g.handle);
    director->ApplyCommands();
    EXPECT_FALSE(director->HasPendingCommands());
}
} // namespace
