#pragma once
// The director: the one engine-wide scheduler of playable graphs (PlayableGraph.h). It owns the
// playing and stopped graph lists, the command queue through which graphs change state, the free
// lists of handle nodes and the port-block pool, and two frame records with the frame's times.
// Its phases sit in the player loop's frame table: frame begin, fixed-step begin, seven
// evaluation stages (0 and 1 inside every fixed step, around the physics step) and the immediate
// evaluations. A stage applies the queued commands, evaluates its playing graphs (worker-safe
// ones one job each, waited for, then the main-thread ones) and calls the stage callbacks its
// graphs' outputs asked for, one call per function for every output that asked.
//
// Made and freed by its start-up record (RegisterDirectorRecords, from the animation library's
// registration). Threads: PushGraphCommand, the handle-node lists and the pool from any thread;
// everything else on the main thread.

#include "Runtime/Animation/Playables/PlayableGraph.h"

#include <atomic>

class LockFreeStack;

struct DirectorFrameRecord
{
    float timeScale = 1.0f;
    float deltaTime = 0.0f;
    float realtimeDelta = 0.0f;
    float audioDeltaTime = 0.0f;
    uint64_t smoothedClock = 0;
    double smoothedFraction = 0.0;
    double drift = 0.0;
    uint64_t estimatedClock = 0;
    double estimatedFraction = 0.0;
    uint32_t sampleRate = 0;
    uint32_t bufferSize = 0;
    uint64_t lastAudioClock = 0;
};

struct DirectorGraphEntry
{
    DirectorFrameRecord record;
    PlayableGraph* graph;
};

typedef void (*DirectorStageFunction)(dynamic_array<PlayableOutput*>* outputs, int32_t stage);

struct DirectorStageCallbacks
{
    DirectorStageFunction function;
    dynamic_array<PlayableOutput*> outputs;
};

enum : int32_t
{
    kDirectorStageCount = 7,
    // Batches of commands one ApplyCommands applies; later ones wait for the next phase.
    kDirectorMaxCommandBatches = 10,
    kDirectorPreallocatedPlayableNodes = 128,
};

enum DirectorHandleList : int32_t
{
    kDirectorPlayableNodes = 0,
    kDirectorGraphNodes = 1,
    kDirectorOutputNodes = 2,
};

class DirectorManager
{
public:
    DirectorManager();
    ~DirectorManager();

    // Reads the frame's times from the time manager (when there is one), then SetFrameTimes.
    void BeginFrame();
    // What BeginFrame does past the time manager's read: pool upkeep, the frame record's times and
    // audio clock, the frame ids of the graphs in the frame stages.
    void BeginFrameWithTimes(float timeScale, float deltaTime, float realtimeDelta);
    void BeginFixedStep();
    // ApplyCommands, EvaluateStage, CallStageCallbacks.
    void RunStage(int32_t stage);
    // Stage 5's late part: pending deletions of every playing graph, then the commands again.
    void RunLateProcessing();
    void RunImmediateEvaluations();
    void ApplyCommands();
    void EvaluateStage(int32_t stage);
    void CallStageCallbacks(int32_t stage);
    void OnPlayerPause(bool paused);
    void ResetAudioClock();
    void UpdateAudioClock(DirectorFrameRecord& record);

    // Any thread.
    void PushCommand(PlayableGraph* graph, int32_t code);
    PlayableNode* AcquireHandleNode(DirectorHandleList list);
    // Kills every handle of the node and puts it back on its list.
    void ReleaseHandleNode(DirectorHandleList list, PlayableNode* node);
    PlayablePortBlock* AcquireBlock(int32_t sizeClass);
    void ReleaseBlock(PlayablePortBlock* block);
    PlayablePortBlock* GrowBlock(PlayablePortBlock* block);
    void MaintainPool();

    // Links a new graph into the stopped list.
    void AddGraph(PlayableGraph* graph);
    PlayableListLink& PlayingGraphs() { return m_Playing; }
    PlayableListLink& StoppedGraphs() { return m_Stopped; }
    const dynamic_array<DirectorGraphEntry>& WorkerGraphs(int32_t stage) const { return m_WorkerGraphs[stage]; }
    const dynamic_array<DirectorGraphEntry>& MainThreadGraphs(int32_t stage) const { return m_MainGraphs[stage]; }
    const dynamic_array<DirectorStageCallbacks>& StageCallbacks(int32_t stage) const { return m_Callbacks[stage]; }
    const DirectorFrameRecord& FrameRecord() const { return m_Frame; }
    const DirectorFrameRecord& FixedRecord() const { return m_Fixed; }
    int32_t GetBlocksAllocated(int32_t sizeClass) const { return m_Allocated[sizeClass].load(); }
    int32_t GetBlocksInUse(int32_t sizeClass) const { return m_InUse[sizeClass].load(); }
    bool HasPendingCommands() const;
    // How many times the stage tables were rebuilt.
    uint32_t GetRebuildCount() const { return m_RebuildCount; }

private:
    void RebuildStageTables();
    void EvaluateFromRecord(PlayableGraph* graph, const DirectorFrameRecord& record, bool inJob);
    static void EvaluateJob(void* userData, uint32_t index);
    void ClearStageTables();

    DirectorFrameRecord m_Frame;
    DirectorFrameRecord m_Fixed;
    dynamic_array<DirectorGraphEntry> m_WorkerGraphs[kDirectorStageCount];
    dynamic_array<DirectorGraphEntry> m_MainGraphs[kDirectorStageCount];
    dynamic_array<DirectorStageCallbacks> m_Callbacks[kDirectorStageCount];
    PlayableListLink m_Playing;
    PlayableListLink m_Stopped;
    bool m_Processing = false;
    dynamic_array<PlayableGraph*> m_DestroyedGraphs;
    int32_t m_EvaluatingStage = -1;
    uint32_t m_RebuildCount = 0;

    LockFreeStack* m_Commands;
    LockFreeStack* m_HandleNodes[3];
    float m_GrowthFactor = 1.0f;
    std::atomic<int32_t> m_PoolDirty{0};
    std::atomic<int32_t> m_Allocated[kPortBlockSizeClassCount];
    std::atomic<int32_t> m_InUse[kPortBlockSizeClassCount];
    LockFreeStack* m_FreeBlocks[kPortBlockSizeClassCount];
    std::atomic<int32_t> m_LiveHandleNodes{0};
};

// Null outside the engine's run (before its start-up record, after its cleanup).
DirectorManager* GetDirectorManager();
// Adds the director's start-up record; the animation library's registration calls it.
void RegisterDirectorRecords();
