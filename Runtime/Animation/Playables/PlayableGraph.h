#pragma once
// Playable graphs: trees of Playable nodes joined by weighted ports, fed to PlayableOutputs, and
// evaluated once a frame by the director (DirectorManager.h). Nodes keep their ports in pooled
// blocks of five size classes (4, 8, 16, 32 and 64 entries); every object is reached from outside
// through a handle (PlayableNode.h) that dies with it. State changes that move a graph between
// the director's playing and stopped lists are queued as commands and applied at the director's
// next phase.
//
// Threads: structure changes on the main thread. A graph marked safe for workers is evaluated in
// a job, which writes only its own nodes and may queue the force-main-thread command. Failure:
// connection errors are logged and answered false; wrong ports do nothing.

#include "Runtime/Animation/Playables/PlayableNode.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <cfloat>
#include <cstdint>

class Playable;
class PlayableGraph;
class PlayableOutput;

// A port's playable pointer may hold this marker: the input cannot be connected, the output is
// taken by something that is not a playable.
Playable* const kReservedPlayablePort = reinterpret_cast<Playable*>(uintptr_t(2));

// A previous/next link of an intrusive list; the head is a link whose ends point at itself.
struct PlayableListLink
{
    PlayableListLink* m_Prev = this;
    PlayableListLink* m_Next = this;
    // The object the link belongs to; null in a head.
    void* m_Owner = nullptr;
    bool IsLinked() const { return m_Next != this; }
    void Unlink()
    {
        m_Prev->m_Next = m_Next;
        m_Next->m_Prev = m_Prev;
        m_Prev = m_Next = this;
    }
    // Links this element at the tail of the list whose head is given.
    void LinkAtTail(PlayableListLink& head)
    {
        Unlink();
        m_Prev = head.m_Prev;
        m_Next = &head;
        head.m_Prev->m_Next = this;
        head.m_Prev = this;
    }
};

struct PlayableInputPort
{
    float weight;
    Playable* source;
};

enum : int32_t
{
    kPortBlockSizeClassCount = 5,
};

struct PlayablePortBlock : AtomicNode
{
    dynamic_array<PlayableInputPort> inputs;
    dynamic_array<Playable*> outputs;
    int32_t sizeClass = 0;
    // Entries the block has room for; the largest class doubles its arrays in place instead.
    size_t Capacity() const
    {
        return sizeClass + 1 < kPortBlockSizeClassCount ? size_t(4) << sizeClass : inputs.capacity();
    }
};

enum PlayableFlags : uint32_t
{
    kPlayableDestroyed = 1u << 0,
    kPlayableTimeWasSet = 1u << 1,
    kPlayablePropagateSetTime = 1u << 2,
    kPlayableGraphStartDelivered = 1u << 3,
    kPlayableGraphStopDelivered = 1u << 4,
    kPlayableDone = 1u << 5,
    kPlayableAdvancedNormally = 1u << 6,
    kPlayableTopologyChanged = 1u << 7,
    kPlayableLooped = 1u << 8,
    kPlayableClamped = 1u << 9,
};

enum PlayableWrapMode : int32_t
{
    kPlayableWrapHold = 0,
    kPlayableWrapLoop = 1,
    kPlayableWrapNone = 2,
};

enum PlayablePlayState : int32_t
{
    kPlayablePaused = 0,
    kPlayablePlaying = 1,
};

// What a playable of this kind may feed: 0 animation; a generic playable every output accepts.
enum : int32_t
{
    kPlayableKindAnimation = 0,
    kPlayableKindGeneric = 3,
};

enum PlayableTraversalType : int32_t
{
    kTraversalFrame = 0,
    kTraversalGraphStart = 1,
    kTraversalGraphStop = 2,
    kTraversalEvaluate = 3,
    kTraversalGraphDestroy = 4,
};

// The record one evaluation of a graph walks its outputs with; each node sees a copy holding its
// own effective weight, speed and play state.
struct PlayableFrameData
{
    uint64_t frameId;
    double deltaTime;
    double rootTime;
    float one;
    uint64_t clockPosition;
    int32_t sampleRate;
    void* playerData;
    float effectiveWeight;
    float weight;
    float effectiveSpeed;
    int32_t effectivePlayState;
    int32_t type;
    int32_t inJob;
};

struct PlayableWalkContext
{
    PlayableFrameData data;
    Playable* node;
    Playable* parent;
    float edgeWeight;
    bool topologyChangedBelow;
};

class Playable
{
public:
    // Takes a class-0 port block; kind as above.
    explicit Playable(int32_t kind);
    virtual ~Playable();

    // Safe on a worker thread: no script behaviour is attached.
    virtual bool CanRunOnWorkerThread() const { return m_CallbackSetId == 0; }
    // Negative counts are refused: false after a logged error.
    virtual bool SetInputCount(int32_t count);
    virtual bool SetOutputCount(int32_t count);
    virtual void SetInputWeight(int32_t port, float weight);
    // -1 for a port past the inputs.
    virtual float GetInputWeight(int32_t port) const;
    virtual void PrepareFrame(const PlayableWalkContext& context) { (void)context; }
    virtual void SetTime(double time);
    virtual double GetTime() const { return m_Time; }
    virtual void SetPlayState(int32_t state) { m_PlayState = state; }
    virtual int32_t GetPlayState() const { return m_PlayState; }
    virtual ScriptingClassPtr GetScriptClass() const;
    bool IsOfScriptClass(ScriptingClassPtr klass) const { return klass == GetScriptClass(); }
    virtual void OnPlayerPause(bool paused) { (void)paused; }
    virtual void OnPlayStateChanged(int32_t state) { (void)state; }
    // Called just before deletion: the handle dies here.
    virtual void OnDestroy();
    virtual void AdvanceTime(double deltaTime);
    virtual bool SetInputConnection(Playable* source, int32_t port);
    virtual bool SetOutputConnection(Playable* consumer, int32_t port);
    virtual void DisconnectInput(int32_t port);
    virtual void DisconnectOutput(int32_t port);

    // Sets the node's topology bit and its graph's.
    void MarkTopologyChanged();
    void ReleaseHandleNode();

    PlayableListLink m_Link;
    PlayablePortBlock* m_Ports;
    uint64_t m_LastVisitedFrame = ~uint64_t(0);
    double m_Time = 0.0;
    double m_PreviousTime = 0.0;
    double m_Duration = DBL_MAX;
    double m_Speed = 1.0;
    int32_t m_PlayState = kPlayablePlaying;
    int32_t m_LastReportedPlayState = -1;
    int32_t m_Kind;
    PlayableNode* m_HandleNode = nullptr;
    // 0: no behaviour (runs anywhere); set by the script callbacks.
    int16_t m_CallbackSetId = 0;
    PlayableGraph* m_Graph = nullptr;
    uint32_t m_Flags = kPlayableTopologyChanged;
    int32_t m_WrapMode = kPlayableWrapNone;
};

// The node's handle; its handle node is taken on first request.
PlayableHandle GetPlayableHandle(Playable* playable);
bool ConnectPlayables(Playable* source, Playable* consumer, int32_t sourceOutputPort, int32_t consumerInputPort);
void DisconnectInputFully(Playable* playable, int32_t port);
void DisconnectFromConsumers(Playable* playable);
void DisconnectAllInputs(Playable* playable);

enum PlayableGraphFlags : uint8_t
{
    kGraphPlaying = 1u << 0,
    kGraphImmediateRequested = 1u << 1,
    kGraphWorkerThreadSafe = 1u << 2,
    kGraphTopologyChanged = 1u << 3,
};

enum PlayableTimeUpdateMode : int32_t
{
    kTimeUpdateDSPClock = 0,
    kTimeUpdateGameTime = 1,
    kTimeUpdateUnscaledGameTime = 2,
    kTimeUpdateManual = 3,
};

class PlayableGraph
{
public:
    PlayableListLink m_Link;
    PlayableNode* m_HandleNode = nullptr;
    int32_t m_TimeUpdateMode = kTimeUpdateDSPClock;
    uint64_t m_FrameId = 0xdeadbeef;
    int32_t m_Stage = 2;
    int32_t m_PlayableCount = 0;
    double m_LastDeltaTime = 0.0;
    PlayableListLink m_Playables;
    dynamic_array<PlayableHandle> m_PendingDestroy;
    PlayableListLink m_Outputs;
    uint8_t m_Flags = kGraphWorkerThreadSafe | kGraphTopologyChanged;

    PlayableGraph();
};

// Made stopped, in the director's stopped list.
PlayableGraph* CreatePlayableGraph();
PlayableHandle GetPlayableGraphHandle(PlayableGraph* graph);
// Takes ownership of a playable made with VIREL_NEW(..., kMemDirector).
void AddPlayable(PlayableGraph* graph, Playable* playable);
void PlayGraph(PlayableGraph* graph);
void StopGraph(PlayableGraph* graph);
// Every handle of the graph dies now; the graph itself at the next command processing.
void DestroyGraph(const PlayableHandle& graphHandle);
void RecheckWorkerThreadSafety(PlayableGraph* graph);
void ForceMainThread(PlayableGraph* graph);
void SetGraphTimeUpdateMode(PlayableGraph* graph, int32_t mode);
// Refused (logged) outside stages 0-6; ignored while the graph plays.
void SetGraphStage(PlayableGraph* graph, int32_t stage);
void DestroyPlayable(PlayableGraph* graph, const PlayableHandle& playableHandle);
void EvaluateGraph(PlayableGraph* graph, int32_t type, uint64_t clockPosition, int32_t sampleRate, bool inJob,
                   double deltaTime);
void DeletePendingPlayables(PlayableGraph* graph);

// Graph command codes, applied by the director in push order.
enum PlayableGraphCommand : int32_t
{
    kGraphCommandPlay = 0,
    kGraphCommandStop = 1,
    kGraphCommandDestroy = 2,
    kGraphCommandRecheckThreadSafety = 3,
    kGraphCommandForceMainThread = 4,
};
// Applies one command (director side); answers whether the stage tables need a rebuild.
bool ApplyGraphCommand(PlayableGraph* graph, int32_t code);

// The end point of a graph: one source node whose subtree is walked every evaluation.
struct PlayableStageRequest
{
    void (*function)(dynamic_array<PlayableOutput*>* outputs, int32_t stage);
    int32_t stage;
};

class PlayableOutput
{
public:
    PlayableOutput(PlayableGraph* graph, uint32_t nameId);
    virtual ~PlayableOutput() {}
    virtual void OnOutputDestroy() {}
    virtual ScriptingClassPtr GetScriptClass() const;
    bool IsOfScriptClass(ScriptingClassPtr klass) const { return klass == GetScriptClass(); }
    virtual int32_t GetPlayableKind() const = 0;
    virtual void CollectStageCallbacks(dynamic_array<PlayableStageRequest>& requests) = 0;
    // A playable of another kind than GetPlayableKind (and not generic) is refused: false.
    virtual bool SetSourcePlayable(Playable* playable);
    virtual void OnTargetDestroyed(void* object) { (void)object; }
    virtual void SetSourceOutputPort(int32_t port) { m_SourceOutputPort = port; }
    virtual void OnSourceChanged() = 0;
    virtual void PrepareOutputFrame(const PlayableFrameData& data) { (void)data; }

    PlayableListLink m_Link;
    PlayableNode* m_HandleNode = nullptr;
    PlayableGraph* m_Graph;
    PlayableHandle m_Source;
    float m_Weight = 1.0f;
    uint32_t m_NameId;
    int32_t m_SourceOutputPort = -1;
    uint8_t m_Changed = 0;
};

// The handle a cleared source holds.
constexpr uint32_t kNullSourceVersion = 10;
// Links the output at the tail of its graph's outputs; made with VIREL_NEW(..., kMemDirector).
void AddPlayableOutput(PlayableGraph* graph, PlayableOutput* output);
PlayableHandle GetPlayableOutputHandle(PlayableOutput* output);
// The source when its handle is valid and it is not flagged destroyed.
Playable* GetOutputSource(const PlayableOutput* output);
void TraverseOutput(PlayableOutput* output, const PlayableFrameData& data);
void NotifyOutputIfChanged(PlayableOutput* output);
// The output's hook, its handle: the owner unlinks and frees it afterwards.
void DestroyOutput(PlayableOutput* output);
