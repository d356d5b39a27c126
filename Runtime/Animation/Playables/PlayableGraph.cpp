/*
 * Evaluates graphs of linked nodes and manages their connections, play state and deletion. Nodes
 * hang in a graph's intrusive list and are joined through input and output ports; an evaluation
 * starts at each output, takes its source and walks down the inputs, passing weight, speed and
 * play state from consumer to source. Playing, stopping and destroying a graph are queued with the
 * director and carried out later by ApplyGraphCommand. Node destruction also has two steps: nodes
 * are cut loose and flagged first, then freed by DeletePendingPlayables. Handles carry a version,
 * so a stale one can be told from a live one.
 */
#include "Runtime/Animation/Playables/PlayableGraph.h"

#include "Runtime/Animation/Playables/DirectorManager.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cmath>

namespace
{
// The reserved marker is the address 2, not an object, so a port entry has to pass this test
// before it is dereferenced.
bool IsPlayablePointer(const Playable* playable)
{
    return playable != nullptr && playable != kReservedPlayablePort;
}

// T must be the class whose constructor stored `this` in m_Owner, because a void pointer can only
// be cast back to the type it came from. A list head has a null owner, which is why the loops stop
// at the head before calling this.
template <typename T> T* OwnerOf(PlayableListLink* link)
{
    return static_cast<T*>(link->m_Owner);
}

// Calls the hook only on a change. m_LastReportedPlayState starts at -1, which is neither paused
// nor playing, so the first walk that reaches a node reports its state.
void ReportPlayState(Playable* node, PlayableWalkContext& context)
{
    const int32_t state = context.data.effectivePlayState;
    if (state != node->m_LastReportedPlayState)
    {
        node->m_LastReportedPlayState = state;
        node->OnPlayStateChanged(state);
    }
}

// Updates one node and answers whether its inputs should be walked as well. Start, stop and
// destroy walks only report the play state: they neither advance time nor consume the topology
// bit, which stays for the next frame walk.
bool Visit(Playable* node, PlayableWalkContext& context, bool atRoot)
{
    const int32_t type = context.data.type;
    if (type == kTraversalGraphStart || type == kTraversalGraphStop || type == kTraversalGraphDestroy)
    {
        ReportPlayState(node, context);
        return true;
    }
    // A node that feeds several consumers is reached several times in one evaluation. The frame id
    // lets the first arrival do the work; without it, time would advance once per path.
    if (node->m_LastVisitedFrame == context.data.frameId)
        return false;
    node->m_LastVisitedFrame = context.data.frameId;
    const bool playing = context.data.effectivePlayState == kPlayablePlaying;
    if (playing)
    {
        // The speed is already multiplied down from the source. With a delta of 0.02 and an
        // effective speed of 2, the node moves by 0.04.
        node->AdvanceTime(context.data.deltaTime * context.data.effectiveSpeed);
        if (atRoot)
            context.data.rootTime = node->GetTime();
    }
    ReportPlayState(node, context);
    if (playing)
        node->PrepareFrame(context);
    // The bit is consumed here and handed up through the context, from where Walk carries it to
    // the output.
    if ((node->m_Flags & kPlayableTopologyChanged) != 0)
    {
        context.topologyChangedBelow = true;
        node->m_Flags &= ~kPlayableTopologyChanged;
    }
    node->m_LastVisitedFrame = context.data.frameId;
    return true;
}

// Answers false once the walk met a node that cannot run in this job: nothing more is visited.
bool Walk(PlayableWalkContext& context, bool& threadSafe, bool atRoot)
{
    // The check comes before Visit, so a node that must stay on the main thread gets no callback
    // from a job. threadSafe is shared by the whole walk and stays false once cleared; outside a
    // job that does not stop the walk.
    Playable* node = context.node;
    threadSafe = threadSafe && node->CanRunOnWorkerThread();
    if (!threadSafe && context.data.inJob != 0)
        return false;
    if (!Visit(node, context, atRoot))
        return true;
    // Copied after Visit, so the children inherit the root time that Visit may just have written.
    const PlayableFrameData parent = context.data;
    const dynamic_array<PlayableInputPort>& inputs = node->m_Ports->inputs;
    for (size_t i = 0; i < inputs.size(); ++i)
    {
        Playable* child = inputs[i].source;
        if (!IsPlayablePointer(child))
            continue;
        PlayableWalkContext childContext = context;
        childContext.node = child;
        childContext.parent = node;
        childContext.edgeWeight = inputs[i].weight;
        childContext.topologyChangedBelow = false;
        childContext.data.weight = inputs[i].weight;
        // Weights multiply along the path: an input of weight 0.5 under the source gets 0.5, and
        // an input of weight 0.25 below that gets 0.125, while data.weight keeps the plain 0.25.
        childContext.data.effectiveWeight = parent.effectiveWeight * inputs[i].weight;
        childContext.data.effectiveSpeed = static_cast<float>(parent.effectiveSpeed * child->m_Speed);
        // A paused consumer pauses its whole subtree. The children are still walked, so that they
        // report the paused state and hand up their topology bits.
        childContext.data.effectivePlayState =
            parent.effectivePlayState == kPlayablePlaying && child->GetPlayState() == kPlayablePlaying
                ? kPlayablePlaying
                : kPlayablePaused;
        const bool go = Walk(childContext, threadSafe, false);
        // The child worked on its own copy of the context, so its result has to be merged back,
        // and before the early return so that it is not lost when the walk is cut short.
        context.topologyChangedBelow = context.topologyChangedBelow || childContext.topologyChangedBelow;
        if (!go)
            return false;
    }
    return true;
}

PlayablePortBlock* AcquireClassZeroBlock()
{
    return GetDirectorManager()->AcquireBlock(0);
}
} // namespace

Playable::Playable(int32_t kind) : m_Ports(AcquireClassZeroBlock()), m_Kind(kind)
{
    m_Link.m_Owner = this;
}

// Gives back the port block and the handle node, but neither unlinks the node nor lowers the
// graph's count; DeletePendingPlayables does both before it deletes. The handle release does
// nothing if OnDestroy has already done it.
Playable::~Playable()
{
    DirectorManager* director = GetDirectorManager();
    director->ReleaseBlock(m_Ports);
    m_Ports = nullptr;
    ReleaseHandleNode();
}

void Playable::ReleaseHandleNode()
{
    if (m_HandleNode == nullptr)
        return;
    GetDirectorManager()->ReleaseHandleNode(kDirectorPlayableNodes, m_HandleNode);
    m_HandleNode = nullptr;
}

// m_Graph is null until AddPlayable, so ports may be set up earlier. AddPlayable sets the graph's
// bit itself to make up for that.
void Playable::MarkTopologyChanged()
{
    m_Flags |= kPlayableTopologyChanged;
    if (m_Graph != nullptr)
        m_Graph->m_Flags |= kGraphTopologyChanged;
}

bool Playable::SetInputCount(int32_t count)
{
    if (count < 0)
    {
        ErrorString("Playable Input Count cannot be a negative number.");
        return false;
    }
    // New ports start with weight 0, unlike those appended by SetInputConnection, which start with
    // 1. A source connected to such a port contributes nothing until SetInputWeight is called.
    const PlayableInputPort empty = {0.0f, nullptr};
    return m_Ports->inputs.resize_initialized(size_t(count), empty, true);
}

bool Playable::SetOutputCount(int32_t count)
{
    if (count < 0)
    {
        ErrorString("Playable Output Count cannot be a negative number.");
        return false;
    }
    return m_Ports->outputs.resize_initialized(size_t(count), nullptr, true);
}

void Playable::SetInputWeight(int32_t port, float weight)
{
    // The unsigned cast turns a negative port into a huge number, so one comparison covers both
    // ends of the range. The weight test also rejects NaN, as comparisons with it are false.
    if (weight >= 0.0f && uint32_t(port) < m_Ports->inputs.size())
        m_Ports->inputs[size_t(port)].weight = weight;
}

float Playable::GetInputWeight(int32_t port) const
{
    return uint32_t(port) < m_Ports->inputs.size() ? m_Ports->inputs[size_t(port)].weight : -1.0f;
}

void Playable::SetTime(double time)
{
    m_Time = time;
    // Tells the next AdvanceTime to leave this time alone for one step, so that the node is
    // evaluated exactly at the time set.
    m_Flags |= kPlayableTimeWasSet;
    if ((m_Flags & kPlayablePropagateSetTime) == 0)
        return;
    // Goes one level down; each input then goes further only if its own propagate flag is set.
    for (const PlayableInputPort& input : m_Ports->inputs)
    {
        if (IsPlayablePointer(input.source))
            input.source->SetTime(time);
    }
}

ScriptingClassPtr Playable::GetScriptClass() const
{
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    return classes != nullptr ? classes->m_Playable : nullptr;
}

void Playable::OnDestroy()
{
    ReleaseHandleNode();
}

// Moves the local time by one step and records how it ended in the flags. A time set since the
// last step is kept as it is: neither m_Time nor m_PreviousTime changes, and the set flag is used
// up at the end.
void Playable::AdvanceTime(double deltaTime)
{
    // Looped and clamped describe this step alone, so they are cleared first. The done bit is not
    // touched here and outlasts the step.
    m_Flags &= ~(kPlayableLooped | kPlayableClamped);
    if ((m_Flags & kPlayableTimeWasSet) == 0)
    {
        m_PreviousTime = m_Time;
        switch (m_WrapMode)
        {
        case kPlayableWrapNone:
            // Stops at the duration: 0.75 plus 0.5 with a duration of 1 gives 1, and the node is
            // marked done. The default duration is DBL_MAX, so a node without a set duration runs
            // on.
            m_Time = std::fmin(m_Time + deltaTime, m_Duration);
            if (std::fabs(m_Time - m_Duration) <= 1e-30)
                m_Flags |= kPlayableDone;
            break;
        case kPlayableWrapLoop:
        {
            double t = m_Time + deltaTime;
            // Keeps the overshoot instead of restarting at zero: 0.875 plus 0.25 with a duration
            // of 1 gives 1.125, then 0.125. That is below the previous 0.875, so the step counts
            // as looped. A duration near zero gives 0, since fmod by zero yields NaN.
            if (t >= m_Duration)
                t = std::fabs(m_Duration) <= 1e-6 ? 0.0 : std::fmod(t, m_Duration);
            m_Time = t;
            if (m_Time <= m_PreviousTime)
                m_Flags |= kPlayableLooped;
            break;
        }
        case kPlayableWrapHold:
            m_Time = std::fmin(m_Time + deltaTime, m_Duration);
            if (m_Time == m_Duration)
                m_Flags |= kPlayableClamped;
            break;
        default:
            m_Time += deltaTime;
            break;
        }
    }
    // Tested before the set flag is cleared below; in the other order a jump would pass for normal
    // playback.
    if ((m_Flags & kPlayableTimeWasSet) == 0)
        m_Flags |= kPlayableAdvancedNormally;
    else
        m_Flags &= ~kPlayableAdvancedNormally;
    m_Flags &= ~kPlayableTimeWasSet;
}

// Port -1 appends a new input with weight 1; an existing port takes the new source and keeps its
// weight. Only the consumer's side is written here; ConnectPlayables keeps both sides in step.
bool Playable::SetInputConnection(Playable* source, int32_t port)
{
    dynamic_array<PlayableInputPort>& inputs = m_Ports->inputs;
    if (port == -1)
    {
        if (inputs.size() + 1 >= m_Ports->Capacity())
            m_Ports = GetDirectorManager()->GrowBlock(m_Ports);
        // Goes through m_Ports again because GrowBlock may have replaced the block, which leaves
        // the `inputs` reference above pointing into the old one.
        m_Ports->inputs.push_back(PlayableInputPort{1.0f, source});
    }
    else if (port >= 0 && size_t(port) < inputs.size())
    {
        if (inputs[size_t(port)].source == kReservedPlayablePort)
            return false;
        inputs[size_t(port)].source = source;
    }
    else
        return false;
    MarkTopologyChanged();
    return true;
}

bool Playable::SetOutputConnection(Playable* consumer, int32_t port)
{
    // Unlike on the input side, -1 does not append: it means the first output, which must already
    // exist.
    if (port == -1)
        port = 0;
    if (port < -1)
        return false;
    dynamic_array<Playable*>& outputs = m_Ports->outputs;
    if (size_t(port) >= outputs.size())
    {
        ErrorString("attempting to explicitely set an output connection to a non-existing port");
        return false;
    }
    // Clearing a port (the undo of a failed connection) is always allowed.
    Playable*& entry = outputs[size_t(port)];
    // A port holding a real consumer must be cleared before it takes another one. An empty or
    // reserved port can be written directly.
    if (consumer != nullptr && entry != nullptr && entry != kReservedPlayablePort)
    {
        ErrorStringMsg("Cannot connect output %d, it is already connected, the tree topology will be invalid. "
                       "Disconnect it first",
                       port);
        return false;
    }
    entry = consumer;
    MarkTopologyChanged();
    return true;
}

void Playable::DisconnectInput(int32_t port)
{
    if (uint32_t(port) >= m_Ports->inputs.size())
    {
        ErrorStringMsg("Attempt to disconnect invalid input (%d)", port);
        return;
    }
    // The port itself stays, so the indices of the other inputs do not shift; its weight goes back
    // to 1.
    m_Ports->inputs[size_t(port)] = PlayableInputPort{1.0f, nullptr};
    MarkTopologyChanged();
}

void Playable::DisconnectOutput(int32_t port)
{
    if (uint32_t(port) >= m_Ports->outputs.size())
    {
        ErrorStringMsg("Attempt to disconnect invalid output (%d)", port);
        return;
    }
    m_Ports->outputs[size_t(port)] = nullptr;
    MarkTopologyChanged();
}

// Later calls reuse the same handle node, so the handles of one node agree. They carry the version
// of the moment, and the target lookup can reject them once the node has been released.
PlayableHandle GetPlayableHandle(Playable* playable)
{
    if (playable->m_HandleNode == nullptr)
    {
        playable->m_HandleNode = GetDirectorManager()->AcquireHandleNode(kDirectorPlayableNodes);
        playable->m_HandleNode->m_Target = playable;
    }
    return PlayableHandle{playable->m_HandleNode, playable->m_HandleNode->m_Version};
}

// Writes the output side first and the input side second, and undoes the first if the second
// fails, so that no half connection remains. With the reserved marker as consumer, only the
// source's output is marked as taken; with a null consumer nothing happens and the answer is true.
bool ConnectPlayables(Playable* source, Playable* consumer, int32_t outPort, int32_t inPort)
{
    if (consumer == nullptr || consumer == kReservedPlayablePort)
    {
        if (source != nullptr && consumer == kReservedPlayablePort)
            return source->SetOutputConnection(kReservedPlayablePort, outPort);
        return true;
    }
    if (source != nullptr && !source->SetOutputConnection(consumer, outPort))
        return false;
    if (consumer->SetInputConnection(source, inPort))
        return true;
    if (source != nullptr)
        source->SetOutputConnection(nullptr, outPort);
    return false;
}

void DisconnectInputFully(Playable* playable, int32_t port)
{
    if (playable == nullptr)
        return;
    if (uint32_t(port) >= playable->m_Ports->inputs.size())
    {
        ErrorStringMsg("Attempt to disconnect invalid input (%d)", port);
        return;
    }
    // Read before DisconnectInput, which clears the entry.
    Playable* source = playable->m_Ports->inputs[size_t(port)].source;
    playable->DisconnectInput(port);
    if (IsPlayablePointer(source) && !source->m_Ports->outputs.empty())
        source->m_Ports->outputs[0] = nullptr;
    playable->m_Ports->inputs[size_t(port)].source = nullptr;
    playable->MarkTopologyChanged();
}

void DisconnectFromConsumers(Playable* playable)
{
    // Copied: disconnecting clears the playable's own output ports.
    dynamic_array<Playable*> consumers(playable->m_Ports->outputs);
    for (Playable* consumer : consumers)
    {
        if (!IsPlayablePointer(consumer))
            continue;
        const dynamic_array<PlayableInputPort>& inputs = consumer->m_Ports->inputs;
        for (size_t i = 0; i < inputs.size(); ++i)
        {
            // One port is cut per entry of the copied list. A consumer listed twice has its second
            // port found on its second turn, as the first one is null by then.
            if (inputs[i].source == playable)
            {
                DisconnectInputFully(consumer, int32_t(i));
                break;
            }
        }
    }
}

void DisconnectAllInputs(Playable* playable)
{
    // Reserved inputs are cleared too: they are not null, and DisconnectInputFully does not
    // dereference them.
    for (size_t i = 0; i < playable->m_Ports->inputs.size(); ++i)
    {
        if (playable->m_Ports->inputs[i].source != nullptr)
            DisconnectInputFully(playable, int32_t(i));
    }
}

PlayableGraph::PlayableGraph() : m_PendingDestroy(kMemDirector)
{
    m_Link.m_Owner = this;
}

PlayableGraph* CreatePlayableGraph()
{
    PlayableGraph* graph = VIREL_NEW(PlayableGraph, kMemDirector)();
    GetDirectorManager()->AddGraph(graph);
    return graph;
}

PlayableHandle GetPlayableGraphHandle(PlayableGraph* graph)
{
    if (graph->m_HandleNode == nullptr)
    {
        graph->m_HandleNode = GetDirectorManager()->AcquireHandleNode(kDirectorGraphNodes);
        graph->m_HandleNode->m_Target = graph;
    }
    return PlayableHandle{graph->m_HandleNode, graph->m_HandleNode->m_Version};
}

void AddPlayable(PlayableGraph* graph, Playable* playable)
{
    playable->m_Link.LinkAtTail(graph->m_Playables);
    ++graph->m_PlayableCount;
    graph->m_Flags |= kGraphTopologyChanged;
    playable->m_Graph = graph;
}

namespace
{
bool AllPlayablesRunOnWorkers(PlayableGraph* graph)
{
    for (PlayableListLink* link = graph->m_Playables.m_Next; link != &graph->m_Playables; link = link->m_Next)
    {
        if (!OwnerOf<Playable>(link)->CanRunOnWorkerThread())
            return false;
    }
    return true;
}
} // namespace

// The playing flag changes at once, while the move to the director's playing list waits for the
// queued command. A manual graph gets the flag but no command, so playing does not put it in that
// list.
void PlayGraph(PlayableGraph* graph)
{
    if ((graph->m_Flags & kGraphPlaying) != 0)
        return;
    // Nodes may have gained script callbacks since the flag was set, so it is checked again before
    // jobs can rely on it.
    if ((graph->m_Flags & kGraphWorkerThreadSafe) != 0 && !AllPlayablesRunOnWorkers(graph))
        graph->m_Flags &= ~kGraphWorkerThreadSafe;
    if (graph->m_TimeUpdateMode != kTimeUpdateManual)
        GetDirectorManager()->PushCommand(graph, kGraphCommandPlay);
    graph->m_Flags |= kGraphPlaying;
}

void StopGraph(PlayableGraph* graph)
{
    if ((graph->m_Flags & kGraphPlaying) == 0)
        return;
    GetDirectorManager()->PushCommand(graph, kGraphCommandStop);
    graph->m_Flags &= ~kGraphPlaying;
}

void RecheckWorkerThreadSafety(PlayableGraph* graph)
{
    if ((graph->m_Flags & kGraphPlaying) != 0)
        GetDirectorManager()->PushCommand(graph, kGraphCommandRecheckThreadSafety);
}

void ForceMainThread(PlayableGraph* graph)
{
    // A relaxed read-modify-write would race with nothing: only the graph's own job calls this
    // while the main thread waits for it.
    const uint8_t flags = graph->m_Flags;
    // The command is sent only while the worker bit is still set. The bit is cleared right below,
    // so further calls do not queue it again.
    if ((flags & kGraphPlaying) != 0 && (flags & kGraphWorkerThreadSafe) != 0)
        GetDirectorManager()->PushCommand(graph, kGraphCommandForceMainThread);
    graph->m_Flags = uint8_t(flags & ~kGraphWorkerThreadSafe);
}

void SetGraphTimeUpdateMode(PlayableGraph* graph, int32_t mode)
{
    // Takes the graph out of the playing list but leaves kGraphPlaying as it is, which matches
    // what PlayGraph does for a manual graph.
    if (mode == kTimeUpdateManual)
        GetDirectorManager()->PushCommand(graph, kGraphCommandStop);
    graph->m_TimeUpdateMode = mode;
}

void SetGraphStage(PlayableGraph* graph, int32_t stage)
{
    if (stage < 0 || stage >= kDirectorStageCount)
    {
        ErrorStringMsg("A playable graph's stage must be 0 to %d, not %d", kDirectorStageCount - 1, stage);
        return;
    }
    if ((graph->m_Flags & kGraphPlaying) == 0 && graph->m_Stage != stage)
        graph->m_Stage = stage;
}

void DestroyGraph(const PlayableHandle& graphHandle)
{
    PlayableGraph* graph = GetPlayableHandleTarget<PlayableGraph>(graphHandle);
    if (graph == nullptr)
        return;
    // Every handle of the graph dies now; the node goes back to its list with the graph.
    ++graph->m_HandleNode->m_Version;
    graph->m_HandleNode->m_Target = nullptr;
    GetDirectorManager()->PushCommand(graph, kGraphCommandDestroy);
}

namespace
{
// Destroys the node together with everything that feeds it, even if an input also serves a
// consumer outside this subtree. Inputs are queued before their consumers. The flag is set after
// the recursion, so it keeps a shared node from being queued twice, but the inputs must not form a
// cycle.
void MarkDestroyed(PlayableGraph* graph, Playable* node)
{
    if ((node->m_Flags & kPlayableDestroyed) != 0)
        return;
    // Inputs first: the subtree is collected before the links to it are cut.
    dynamic_array<Playable*> inputs(kMemTempAlloc);
    for (const PlayableInputPort& input : node->m_Ports->inputs)
    {
        if (IsPlayablePointer(input.source))
            inputs.push_back(input.source);
    }
    for (Playable* input : inputs)
        MarkDestroyed(graph, input);
    DisconnectAllInputs(node);
    DisconnectFromConsumers(node);
    node->m_Flags |= kPlayableDestroyed;
    graph->m_PendingDestroy.push_back(GetPlayableHandle(node));
}
} // namespace

void DestroyPlayable(PlayableGraph* graph, const PlayableHandle& playableHandle)
{
    Playable* node = GetPlayableHandleTarget<Playable>(playableHandle);
    if (node == nullptr || (node->m_Flags & kPlayableDestroyed) != 0)
        return;
    DisconnectFromConsumers(node);
    MarkDestroyed(graph, node);
    graph->m_Flags |= kGraphTopologyChanged;
}

// Frees the queued nodes. Outputs let go of destroyed sources first, so that none still refers to
// a node when its memory goes.
void DeletePendingPlayables(PlayableGraph* graph)
{
    for (PlayableListLink* link = graph->m_Outputs.m_Next; link != &graph->m_Outputs; link = link->m_Next)
    {
        PlayableOutput* output = OwnerOf<PlayableOutput>(link);
        if (GetOutputSource(output) == nullptr)
            output->SetSourcePlayable(nullptr);
    }
    if (graph->m_PendingDestroy.empty())
        return;
    // Works on a copy with the member list already emptied, so a node queued from inside OnDestroy
    // cannot disturb this loop and waits for the next call.
    dynamic_array<PlayableHandle> pending(graph->m_PendingDestroy);
    graph->m_PendingDestroy.clear();
    for (const PlayableHandle& handle : pending)
    {
        Playable* node = GetPlayableHandleTarget<Playable>(handle);
        if (node == nullptr)
            continue;
        // OnDestroy runs while the node is still linked and whole. Unlinking has to come before
        // the delete, as the list runs through the node's own memory.
        node->OnDestroy();
        node->m_Link.Unlink();
        --graph->m_PlayableCount;
        VIREL_DELETE(node, kMemDirector);
    }
}

// Walks the outputs in the order they were added. The caller must advance m_FrameId between frame
// walks, because nodes that already carry the current id are skipped.
void EvaluateGraph(PlayableGraph* graph, int32_t type, uint64_t clockPosition, int32_t sampleRate, bool inJob,
                   double deltaTime)
{
    PlayableFrameData data = {};
    data.frameId = graph->m_FrameId;
    data.deltaTime = deltaTime;
    data.one = 1.0f;
    data.clockPosition = clockPosition;
    data.sampleRate = sampleRate;
    data.effectiveWeight = 1.0f;
    data.weight = 1.0f;
    data.effectiveSpeed = 1.0f;
    // Stop and destroy walks start out paused, so each node they reach that last reported playing
    // is told that it paused.
    data.effectivePlayState =
        type == kTraversalGraphStop || type == kTraversalGraphDestroy ? kPlayablePaused : kPlayablePlaying;
    data.type = type;
    data.inJob = inJob ? 1 : 0;
    graph->m_LastDeltaTime = deltaTime;
    if (!graph->m_Outputs.IsLinked())
        WarningString("PlayableGraph being evaluated with no outputs. Playables will not be updated");
    for (PlayableListLink* link = graph->m_Outputs.m_Next; link != &graph->m_Outputs; link = link->m_Next)
        TraverseOutput(OwnerOf<PlayableOutput>(link), data);
}

bool ApplyGraphCommand(PlayableGraph* graph, int32_t code)
{
    DirectorManager* director = GetDirectorManager();
    // A new id for each command, so nodes visited under the previous one count as unvisited again.
    ++graph->m_FrameId;
    switch (code)
    {
    case kGraphCommandPlay:
        // The graph is in neither director list while the callbacks of the start walk run; it
        // joins the playing list afterwards. Stop works the same way with the stopped list.
        graph->m_Link.Unlink();
        EvaluateGraph(graph, kTraversalGraphStart, 0, 0, false, 0.0);
        graph->m_Link.LinkAtTail(director->PlayingGraphs());
        return true;
    case kGraphCommandStop:
        graph->m_Link.Unlink();
        EvaluateGraph(graph, kTraversalGraphStop, 0, 0, false, 0.0);
        graph->m_Link.LinkAtTail(director->StoppedGraphs());
        return true;
    case kGraphCommandDestroy:
    {
        graph->m_Link.Unlink();
        EvaluateGraph(graph, kTraversalGraphDestroy, 0, 0, false, 0.0);
        for (PlayableListLink* link = graph->m_Playables.m_Next; link != &graph->m_Playables; link = link->m_Next)
        {
            Playable* node = OwnerOf<Playable>(link);
            DisconnectAllInputs(node);
            DisconnectFromConsumers(node);
            // Nodes flagged by an earlier DestroyPlayable are already queued; a second entry is
            // avoided. Nothing is freed inside this loop, because it still follows the links of
            // the nodes.
            if ((node->m_Flags & kPlayableDestroyed) == 0)
            {
                node->m_Flags |= kPlayableDestroyed;
                graph->m_PendingDestroy.push_back(GetPlayableHandle(node));
            }
        }
        DeletePendingPlayables(graph);
        // Runs after the nodes are gone, when DeletePendingPlayables has already cleared the
        // sources. Unlinking the first output is what moves the loop on.
        while (graph->m_Outputs.IsLinked())
        {
            PlayableOutput* output = OwnerOf<PlayableOutput>(graph->m_Outputs.m_Next);
            DestroyOutput(output);
            output->m_Link.Unlink();
            VIREL_DELETE(output, kMemDirector);
        }
        if (graph->m_HandleNode != nullptr)
            director->ReleaseHandleNode(kDirectorGraphNodes, graph->m_HandleNode);
        // The graph pointer is dead from here on; the caller may use the returned answer but not
        // the graph.
        VIREL_DELETE(graph, kMemDirector);
        return true;
    }
    case kGraphCommandRecheckThreadSafety:
    {
        const uint8_t before = graph->m_Flags;
        graph->m_Flags |= kGraphWorkerThreadSafe;
        if (!AllPlayablesRunOnWorkers(graph))
            graph->m_Flags &= ~kGraphWorkerThreadSafe;
        // Asks for a rebuild only if the worker bit flipped: flags 5 (playing and worker safe)
        // becoming 1 differ by 4, which is that bit, while 5 staying 5 gives 0.
        return ((before ^ graph->m_Flags) & kGraphWorkerThreadSafe) != 0;
    }
    case kGraphCommandForceMainThread:
        graph->m_Flags &= ~kGraphWorkerThreadSafe;
        return true;
    default:
        ErrorStringMsg("Unknown playable graph command %d", code);
        return false;
    }
}

PlayableOutput::PlayableOutput(PlayableGraph* graph, uint32_t nameId)
    : m_Graph(graph), m_Source{nullptr, kNullSourceVersion}, m_NameId(nameId)
{
    m_Link.m_Owner = this;
}

ScriptingClassPtr PlayableOutput::GetScriptClass() const
{
    const CoreModuleClassCache* classes = GetCoreModuleClassCache();
    return classes != nullptr ? classes->m_PlayableOutput : nullptr;
}

// The source is kept as a handle, not a pointer, so a deleted node can be noticed. Setting a
// source marks the output as changed even if it is the same node as before.
bool PlayableOutput::SetSourcePlayable(Playable* playable)
{
    if (playable == nullptr)
    {
        m_Source = PlayableHandle{nullptr, kNullSourceVersion};
        return true;
    }
    if (playable->m_Kind != kPlayableKindGeneric && playable->m_Kind != GetPlayableKind())
        return false;
    m_Changed = 1;
    m_Source = GetPlayableHandle(playable);
    return true;
}

// Does not set m_Graph, which comes from the constructor, so the graph given here must be the same
// one; TraverseOutput uses m_Graph to force the main thread.
void AddPlayableOutput(PlayableGraph* graph, PlayableOutput* output)
{
    output->m_Link.LinkAtTail(graph->m_Outputs);
}

PlayableHandle GetPlayableOutputHandle(PlayableOutput* output)
{
    if (output->m_HandleNode == nullptr)
    {
        output->m_HandleNode = GetDirectorManager()->AcquireHandleNode(kDirectorOutputNodes);
        output->m_HandleNode->m_Target = output;
    }
    return PlayableHandle{output->m_HandleNode, output->m_HandleNode->m_Version};
}

// A node flagged as destroyed keeps a working handle until it is deleted, so the flag needs its
// own test.
Playable* GetOutputSource(const PlayableOutput* output)
{
    Playable* source = GetPlayableHandleTarget<Playable>(output->m_Source);
    return source != nullptr && (source->m_Flags & kPlayableDestroyed) == 0 ? source : nullptr;
}

void TraverseOutput(PlayableOutput* output, const PlayableFrameData& data)
{
    Playable* source = GetOutputSource(output);
    // Called even without a source, so an output still hears of each evaluation.
    output->PrepareOutputFrame(data);
    if (source == nullptr)
        return;
    PlayableWalkContext context = {data, source, nullptr, 1.0f, false};
    // The starting values for the walk. Visit replaces rootTime once the source has advanced. The
    // source has no consumer to inherit from, so its own speed and play state are used here; a
    // stop or destroy walk stays paused whatever the source says.
    context.data.rootTime = source->GetTime();
    if (context.data.effectivePlayState == kPlayablePlaying)
        context.data.effectivePlayState = source->GetPlayState();
    context.data.effectiveSpeed = static_cast<float>(source->m_Speed);
    context.data.effectiveWeight = 1.0f;
    context.data.weight = 1.0f;
    bool threadSafe = true;
    Walk(context, threadSafe, true);
    // The walk broke off at a node that cannot run in a job. The graph loses its worker flag so
    // that later evaluations can be moved to the main thread.
    if (!threadSafe && data.inJob != 0)
        ForceMainThread(output->m_Graph);
    if (context.topologyChangedBelow)
        output->m_Changed = 1;
}

// Delivers the changes gathered by SetSourcePlayable and TraverseOutput in one call, however many
// there were.
void NotifyOutputIfChanged(PlayableOutput* output)
{
    if (output->m_Changed == 0)
        return;
    output->OnSourceChanged();
    output->m_Changed = 0;
}

// The hook runs first, while handles to the output still resolve.
void DestroyOutput(PlayableOutput* output)
{
    output->OnOutputDestroy();
    if (output->m_HandleNode != nullptr)
    {
        GetDirectorManager()->ReleaseHandleNode(kDirectorOutputNodes, output->m_HandleNode);
        output->m_HandleNode = nullptr;
    }
}
