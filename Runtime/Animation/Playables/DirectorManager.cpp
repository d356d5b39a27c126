/*
 * Turns queued graph commands and the player loop's phases into graph evaluations. The constructor
 * installs one callback per phase; the callbacks reach the single director through s_Director and
 * do nothing while it is null. A stage first drains the command queue, which may rebuild the stage
 * tables from the playing list, and only then evaluates from those tables, so jobs read tables
 * that hold still. The frame and fixed-step begin phases have to run ahead of their stages,
 * because they fill the two time records that evaluation copies.
 */
#include "Runtime/Animation/Playables/DirectorManager.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Interfaces/IAudio.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Threads/LockFreeStack.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"

#include <cmath>

namespace
{
DirectorManager* s_Director = nullptr;

// A command is its own stack node, so queuing one takes a single allocation; PushCommand makes it
// and ApplyCommands frees it.
struct alignas(16) DirectorCommand : AtomicNode
{
    PlayableGraph* graph;
    int32_t code;
};

// The cast is unchecked: it holds only for links of the playing and stopped lists, not for the
// list heads or for a graph's output and playable links.
PlayableGraph* GraphOf(PlayableListLink* link)
{
    return static_cast<PlayableGraph*>(link->m_Owner);
}

// The stage is a template argument because a loop slot holds a plain function that takes no
// arguments.
template <int Stage> void StagePhase()
{
    if (s_Director == nullptr)
        return;
    if (Stage == 6)
    {
        // The last stage runs while the world is stopped too, but only for a frame that renders
        // on a usable device.
        if (!GetPlayerRenderingEnabled() || GetPlayerBatchMode() || !HasPlayerDeviceHooks() ||
            GetPlayerDeviceHooks().isValid == nullptr || !GetPlayerDeviceHooks().isValid())
            return;
        s_Director->RunStage(Stage);
        return;
    }
    if (PlayerLoopWorldIsPlaying())
        s_Director->RunStage(Stage);
    // This sits outside the playing check, so pending deletions and queued commands still go
    // through while the world is stopped.
    if (Stage == 5)
        s_Director->RunLateProcessing();
}

void BeginFramePhase()
{
    if (s_Director != nullptr)
        s_Director->BeginFrame();
}

void BeginFixedStepPhase()
{
    if (s_Director != nullptr)
        s_Director->BeginFixedStep();
}

void ImmediatePhase()
{
    if (s_Director != nullptr)
        s_Director->RunImmediateEvaluations();
}

void OnPlayerPauseHook(bool paused)
{
    if (s_Director != nullptr)
        s_Director->OnPlayerPause(paused);
}

// The constructor and the destructor both walk this table, so a phase added here is installed and
// removed without further code.
const struct
{
    int slot;
    PlayerLoopCallback callback;
} kDirectorPhases[] = {
    {kPlayerLoopDirectorBeginFrameSlot, &BeginFramePhase},
    {kPlayerLoopDirectorBeginFixedStepSlot, &BeginFixedStepPhase},
    {kPlayerLoopDirectorStage0Slot, &StagePhase<0>},
    {kPlayerLoopDirectorStage1Slot, &StagePhase<1>},
    {kPlayerLoopDirectorStage2Slot, &StagePhase<2>},
    {kPlayerLoopDirectorStage3Slot, &StagePhase<3>},
    {kPlayerLoopDirectorStage4Slot, &StagePhase<4>},
    {kPlayerLoopDirectorImmediateSlot, &ImmediatePhase},
    {kPlayerLoopDirectorStage5Slot, &StagePhase<5>},
    {kPlayerLoopDirectorStage6Slot, &StagePhase<6>},
};

// Adds a whole and a fractional part of samples to a clock and its fraction.
void AdvanceClock(uint64_t& clock, double& fraction, double samples)
{
    const double whole = std::floor(samples);
    clock += uint64_t(whole);
    fraction += samples - whole;
    // Carries a full sample out of the fraction so that no part of a sample is lost between
    // frames. With a fraction of 0.75, adding 735.5 samples moves the clock by 735 and the
    // fraction to 1.25, which becomes one more sample and 0.25.
    if (fraction > 1.0)
    {
        clock += 1;
        fraction -= std::floor(fraction);
    }
}

void CreateDirector(void*)
{
    s_Director = VIREL_NEW(DirectorManager, kMemDirector)();
}

void DestroyDirector(void*)
{
    VIREL_DELETE(s_Director, kMemDirector);
    // Cleared only after the destructor has run, so code reached from it can still find the
    // director.
    s_Director = nullptr;
}
} // namespace

DirectorManager* GetDirectorManager()
{
    return s_Director;
}

void RegisterDirectorRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(&CreateDirector, &DestroyDirector, 0);
}

DirectorManager::DirectorManager()
{
    PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    for (const auto& phase : kDirectorPhases)
        loop.slots[phase.slot] = phase.callback;
    SetPlayerPauseHook(&OnPlayerPauseHook);
    for (int32_t c = 0; c < kPortBlockSizeClassCount; ++c)
    {
        // The atomics in these arrays have no initializer in the class, so they are set here
        // before a block can be counted.
        m_Allocated[c] = 0;
        m_InUse[c] = 0;
        m_FreeBlocks[c] = CreateLockFreeStack();
    }
    m_Commands = CreateLockFreeStack();
    for (LockFreeStack*& list : m_HandleNodes)
        list = CreateLockFreeStack();
    for (int32_t i = 0; i < kDirectorPreallocatedPlayableNodes; ++i)
    {
        // Only playable nodes are made ahead; graph and output nodes are allocated by
        // AcquireHandleNode whenever their lists are empty.
        PlayableNode* node =
            static_cast<PlayableNode*>(VIREL_MALLOC_ALIGNED(kMemDirector, sizeof(PlayableNode), alignof(PlayableNode)));
        new (node) PlayableNode();
        node->m_Version = 11;
        node->m_Target = nullptr;
        m_HandleNodes[kDirectorPlayableNodes]->Push(node);
    }
}

DirectorManager::~DirectorManager()
{
    // Queued commands are applied while the graphs they name still exist. The stage tables go
    // next, since their entries point at graphs destroyed below.
    ApplyCommands();
    ClearStageTables();
    PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    for (const auto& phase : kDirectorPhases)
    {
        // A slot that has since been given another callback is left alone.
        if (loop.slots[phase.slot] == phase.callback)
            loop.slots[phase.slot] = nullptr;
    }
    SetPlayerPauseHook(nullptr);
    // Graphs their owners left behind go with the director.
    for (PlayableListLink* list : {&m_Playing, &m_Stopped})
    {
        while (list->IsLinked())
        {
            PlayableGraph* graph = GraphOf(list->m_Next);
            // Unlinking before the destroy command shortens the list on each pass, so the loop
            // ends whatever the command does with the graph. The pools are torn down after this,
            // so anything a graph gives back still has a list to land on.
            graph->m_Link.Unlink();
            ApplyGraphCommand(graph, kGraphCommandDestroy);
        }
    }
    for (LockFreeStack* list : m_HandleNodes)
    {
        while (AtomicNode* node = list->Pop())
            VIREL_FREE(kMemDirector, node);
        DestroyLockFreeStack(list);
    }
    for (LockFreeStack* list : m_FreeBlocks)
    {
        // Blocks were made with VIREL_NEW and own their port arrays, so they need the destructor;
        // handle nodes came from a raw aligned allocation and are freed the same way.
        while (AtomicNode* node = list->Pop())
            VIREL_DELETE(static_cast<PlayablePortBlock*>(node), kMemDirector);
        DestroyLockFreeStack(list);
    }
    DestroyLockFreeStack(m_Commands);
}

void DirectorManager::PushCommand(PlayableGraph* graph, int32_t code)
{
    DirectorCommand* command = static_cast<DirectorCommand*>(
        VIREL_MALLOC_ALIGNED(kMemTempJobAlloc, sizeof(DirectorCommand), alignof(DirectorCommand)));
    new (command) DirectorCommand();
    command->graph = graph;
    command->code = code;
    m_Commands->Push(command);
}

void DirectorManager::AddGraph(PlayableGraph* graph)
{
    // A new graph may take the memory of one destroyed while commands are still queued: the
    // commands it gets are its own.
    for (size_t i = 0; i < m_DestroyedGraphs.size();)
    {
        // After an erase the next entry moves into position i, so i advances only when nothing was
        // removed.
        if (m_DestroyedGraphs[i] == graph)
            m_DestroyedGraphs.erase(m_DestroyedGraphs.begin() + i);
        else
            ++i;
    }
    // A new graph starts out stopped and so is not evaluated: the stage tables are built from the
    // playing list alone.
    graph->m_Link.LinkAtTail(m_Stopped);
}

bool DirectorManager::HasPendingCommands() const
{
    return !m_Commands->IsEmpty();
}

PlayableNode* DirectorManager::AcquireHandleNode(DirectorHandleList list)
{
    // A recycled node keeps the version ReleaseHandleNode gave it, which sets its new handles
    // apart from the earlier ones.
    if (AtomicNode* node = m_HandleNodes[list]->Pop())
        return static_cast<PlayableNode*>(node);
    PlayableNode* node =
        static_cast<PlayableNode*>(VIREL_MALLOC_ALIGNED(kMemDirector, sizeof(PlayableNode), alignof(PlayableNode)));
    new (node) PlayableNode();
    node->m_Version = 10;
    node->m_Target = nullptr;
    return node;
}

void DirectorManager::ReleaseHandleNode(DirectorHandleList list, PlayableNode* node)
{
    // Target and version are changed before the push, because once the node is on the list another
    // thread may take it. A node released at version 10 comes back as 11, so handles made with 10
    // no longer match.
    node->m_Target = nullptr;
    ++node->m_Version;
    // 0 is the default handle's version: a node never takes it.
    if (node->m_Version == 0)
        node->m_Version = 1;
    m_HandleNodes[list]->Push(node);
}

PlayablePortBlock* DirectorManager::AcquireBlock(int32_t sizeClass)
{
    PlayablePortBlock* block = static_cast<PlayablePortBlock*>(m_FreeBlocks[sizeClass]->Pop());
    if (block == nullptr)
    {
        block = VIREL_NEW(PlayablePortBlock, kMemDirector)();
        block->sizeClass = sizeClass;
        block->inputs.reserve(block->Capacity());
        block->outputs.reserve(block->Capacity());
        m_Allocated[sizeClass].fetch_add(1);
        int32_t clean = 0;
        // An empty free list marks the pool dirty, which is what makes the next MaintainPool look
        // at the size classes at all.
        m_PoolDirty.compare_exchange_strong(clean, 1);
    }
    m_InUse[sizeClass].fetch_add(1);
    // Ports are cleared on the way out rather than on release, so a block waiting in the pool may
    // still hold old entries. Clearing covers recycled and new blocks alike.
    block->inputs.clear();
    block->outputs.clear();
    return block;
}

void DirectorManager::ReleaseBlock(PlayablePortBlock* block)
{
    // The size class is read before the push; afterwards the block may already belong to another
    // thread.
    m_InUse[block->sizeClass].fetch_sub(1);
    m_FreeBlocks[block->sizeClass]->Push(block);
}

PlayablePortBlock* DirectorManager::GrowBlock(PlayablePortBlock* block)
{
    // The largest class has no bigger one to move to, so the same block is kept and its arrays get
    // twice the room.
    if (block->sizeClass + 1 >= kPortBlockSizeClassCount)
    {
        block->inputs.reserve(block->inputs.capacity() * 2);
        block->outputs.reserve(block->outputs.capacity() * 2);
        return block;
    }
    // The ports are copied into a block of the next class and the old block returns to the pool.
    // Callers must go on with the returned pointer, as the one they passed in may be reused at
    // once.
    PlayablePortBlock* grown = AcquireBlock(block->sizeClass + 1);
    grown->inputs = block->inputs;
    grown->outputs = block->outputs;
    ReleaseBlock(block);
    return grown;
}

void DirectorManager::MaintainPool()
{
    if (m_PoolDirty.load() == 0)
        return;
    for (int32_t c = 0; c < kPortBlockSizeClassCount; ++c)
    {
        const int32_t allocated = m_Allocated[c].load();
        // Only a class that has been used and has no free block left is topped up.
        if (allocated < 1 || !m_FreeBlocks[c]->IsEmpty())
            continue;
        // At the growth factor of 1.0 the class doubles: with 8 blocks allocated and none free, 8
        // more are made, giving 16.
        const int32_t count = int32_t(float(allocated) * m_GrowthFactor);
        for (int32_t i = 0; i < count; ++i)
        {
            PlayablePortBlock* block = VIREL_NEW(PlayablePortBlock, kMemDirector)();
            block->sizeClass = c;
            block->inputs.reserve(block->Capacity());
            block->outputs.reserve(block->Capacity());
            m_Allocated[c].fetch_add(1);
            m_FreeBlocks[c]->Push(block);
        }
    }
    m_PoolDirty.store(0);
}

void DirectorManager::BeginFrame()
{
    // Without a time manager the previous frame's times are used again; at first these are a scale
    // of 1 and zero deltas.
    if (TimeManager* time = GetTimeManager())
        BeginFrameWithTimes(time->GetTimeScale(), time->GetDynamicSet().deltaTime,
                            time->GetDynamicSet().unscaledDeltaTime);
    else
        BeginFrameWithTimes(m_Frame.timeScale, m_Frame.deltaTime, m_Frame.realtimeDelta);
}

void DirectorManager::BeginFrameWithTimes(float timeScale, float deltaTime, float realtimeDelta)
{
    MaintainPool();
    m_Frame.timeScale = timeScale;
    m_Frame.deltaTime = deltaTime;
    m_Frame.realtimeDelta = realtimeDelta;
    UpdateAudioClock(m_Frame);
    // Stages 0 and 1 are left out because BeginFixedStep advances their frame ids, once per fixed
    // step instead of once per frame.
    for (int32_t s = 2; s < kDirectorStageCount; ++s)
    {
        for (DirectorGraphEntry& entry : m_WorkerGraphs[s])
            ++entry.graph->m_FrameId;
        for (DirectorGraphEntry& entry : m_MainGraphs[s])
            ++entry.graph->m_FrameId;
    }
}

void DirectorManager::BeginFixedStep()
{
    if (TimeManager* time = GetTimeManager())
    {
        m_Fixed.timeScale = time->GetTimeScale();
        m_Fixed.deltaTime = time->GetFixedTimestep();
    }
    // The real-time delta is the frame's own, so each fixed step within one frame sees the same
    // value. Without a time manager the scale and delta keep what they held.
    m_Fixed.realtimeDelta = m_Frame.realtimeDelta;
    for (int32_t s = 0; s < 2; ++s)
    {
        for (DirectorGraphEntry& entry : m_WorkerGraphs[s])
            ++entry.graph->m_FrameId;
        for (DirectorGraphEntry& entry : m_MainGraphs[s])
            ++entry.graph->m_FrameId;
    }
}

void DirectorManager::RunStage(int32_t stage)
{
    ApplyCommands();
    EvaluateStage(stage);
    CallStageCallbacks(stage);
}

void DirectorManager::RunLateProcessing()
{
    // The walk reads the link's next pointer after the call, so the graph must stay in the playing
    // list throughout it. Commands that would move graphs wait for ApplyCommands below.
    for (PlayableListLink* link = m_Playing.m_Next; link != &m_Playing; link = link->m_Next)
        DeletePendingPlayables(GraphOf(link));
    ApplyCommands();
}

void DirectorManager::RunImmediateEvaluations()
{
    // Draining the command queue is all this phase does; it evaluates no stage table.
    ApplyCommands();
}

void DirectorManager::EvaluateFromRecord(PlayableGraph* graph, const DirectorFrameRecord& record, bool inJob)
{
    double delta = 0.0;
    switch (graph->m_TimeUpdateMode)
    {
    case kTimeUpdateDSPClock:
        delta = record.audioDeltaTime;
        break;
    case kTimeUpdateGameTime:
        delta = record.deltaTime;
        break;
    case kTimeUpdateUnscaledGameTime:
        delta = record.realtimeDelta;
        break;
    // A mode outside the three above evaluates with a delta of zero and, below, the estimated
    // clock.
    default:
        break;
    }
    // Graphs on the DSP clock get the smoothed clock, which matches the audio delta chosen above;
    // other modes get the estimated one.
    const uint64_t clock =
        graph->m_TimeUpdateMode == kTimeUpdateDSPClock ? record.smoothedClock : record.estimatedClock;
    EvaluateGraph(graph, kTraversalFrame, clock, int32_t(record.sampleRate), inJob, delta);
}

void DirectorManager::EvaluateJob(void* userData, uint32_t index)
{
    // The user data is the stage's entry array, so each job works on its own graph and its own
    // copy of the times. The director has to come from s_Director because the function is static.
    DirectorGraphEntry& entry = static_cast<DirectorGraphEntry*>(userData)[index];
    s_Director->EvaluateFromRecord(entry.graph, entry.record, true);
}

void DirectorManager::EvaluateStage(int32_t stage)
{
    // Stages 0 and 1 belong to the fixed step and take its record; the others take the frame's.
    const DirectorFrameRecord& source = stage < 2 ? m_Fixed : m_Frame;
    dynamic_array<DirectorGraphEntry>& workers = m_WorkerGraphs[stage];
    dynamic_array<DirectorGraphEntry>& mains = m_MainGraphs[stage];
    m_EvaluatingStage = stage;
    if (!workers.empty())
    {
        for (DirectorGraphEntry& entry : workers)
            entry.record = source;
        JobTicket ticket;
        SubmitJobForEach(ticket, &EvaluateJob, workers.data(), int(workers.size()), nullptr);
        // The jobs point into the table's storage, so they must finish before anything can change
        // the table. It also keeps main-thread graphs from running alongside them.
        WaitForJobTicket(ticket);
    }
    for (DirectorGraphEntry& entry : mains)
    {
        entry.record = source;
        EvaluateFromRecord(entry.graph, entry.record, false);
    }
    // Outputs are notified only once every graph of the stage has been evaluated, and on this
    // thread even for graphs that ran in jobs.
    for (dynamic_array<DirectorGraphEntry>* list : {&workers, &mains})
    {
        for (DirectorGraphEntry& entry : *list)
        {
            PlayableGraph* graph = entry.graph;
            for (PlayableListLink* link = graph->m_Outputs.m_Next; link != &graph->m_Outputs; link = link->m_Next)
                NotifyOutputIfChanged(static_cast<PlayableOutput*>(link->m_Owner));
        }
    }
    m_EvaluatingStage = -1;
}

void DirectorManager::CallStageCallbacks(int32_t stage)
{
    for (DirectorStageCallbacks& entry : m_Callbacks[stage])
    {
        // The function gets the table's own output array rather than a copy, so changes it makes
        // there last until the next rebuild.
        if (entry.function != nullptr)
            entry.function(&entry.outputs, stage);
    }
}

void DirectorManager::ClearStageTables()
{
    for (int32_t s = 0; s < kDirectorStageCount; ++s)
    {
        m_WorkerGraphs[s].clear();
        m_MainGraphs[s].clear();
        m_Callbacks[s].clear();
    }
}

void DirectorManager::RebuildStageTables()
{
    ++m_RebuildCount;
    ClearStageTables();
    dynamic_array<PlayableStageRequest> requests(kMemTempAlloc);
    for (PlayableListLink* link = m_Playing.m_Next; link != &m_Playing; link = link->m_Next)
    {
        PlayableGraph* graph = GraphOf(link);
        DirectorGraphEntry entry = {};
        entry.graph = graph;
        // The stage indexes the tables directly and must lie between 0 and 6. The entry's times
        // stay at their defaults until EvaluateStage fills them.
        const int32_t stage = graph->m_Stage;
        if ((graph->m_Flags & kGraphWorkerThreadSafe) != 0)
            m_WorkerGraphs[stage].push_back(entry);
        else
            m_MainGraphs[stage].push_back(entry);
        for (PlayableListLink* o = graph->m_Outputs.m_Next; o != &graph->m_Outputs; o = o->m_Next)
        {
            PlayableOutput* output = static_cast<PlayableOutput*>(o->m_Owner);
            requests.clear();
            output->CollectStageCallbacks(requests);
            for (const PlayableStageRequest& request : requests)
            {
                // The request's stage is used as an index below, so one outside 0 to 6 is reported
                // and dropped while the output's other requests still count.
                if (request.stage < 0 || request.stage >= kDirectorStageCount)
                {
                    ErrorStringMsg("A playable output asked for a callback in stage %d, past the last stage",
                                   request.stage);
                    continue;
                }
                dynamic_array<DirectorStageCallbacks>& callbacks = m_Callbacks[request.stage];
                DirectorStageCallbacks* found = nullptr;
                for (DirectorStageCallbacks& existing : callbacks)
                {
                    // Requests are grouped by function: two outputs asking for the same function
                    // in stage 4 share one entry and get one call with both in its list. An output
                    // that asks twice is listed twice.
                    if (existing.function == request.function)
                        found = &existing;
                }
                if (found == nullptr)
                {
                    callbacks.push_back(DirectorStageCallbacks{request.function, dynamic_array<PlayableOutput*>()});
                    // The pointer is taken after the push, which may have moved the entries.
                    found = &callbacks.back();
                }
                found->outputs.push_back(output);
            }
        }
    }
}

void DirectorManager::ApplyCommands()
{
    // A call made while commands are being applied returns at once; what it would have applied is
    // left to the outer loop or a later phase.
    if (m_Processing)
        return;
    m_Processing = true;
    bool rebuild = false;
    dynamic_array<DirectorCommand*> batch(kMemTempAlloc);
    for (int32_t applied = 0; applied < kDirectorMaxCommandBatches; ++applied)
    {
        batch.clear();
        // The whole stack is taken at once, so commands pushed while this batch is applied form
        // the next batch.
        for (AtomicNode* node = m_Commands->PopAll(); node != nullptr;)
        {
            AtomicNode* next = node->Next();
            batch.push_back(static_cast<DirectorCommand*>(node));
            node = next;
        }
        if (batch.empty())
            break;
        // Popped newest first: applied from the last, so in push order. A command naming a
        // graph an earlier one destroyed is dropped: the graph's memory is gone.
        for (size_t i = batch.size(); i-- > 0;)
        {
            DirectorCommand* command = batch[i];
            bool destroyed = false;
            // Only addresses are compared, so a graph that is gone is never read. With a destroy
            // followed by another command for the same graph, the second is skipped but still
            // freed.
            for (PlayableGraph* gone : m_DestroyedGraphs)
                destroyed = destroyed || gone == command->graph;
            if (!destroyed)
            {
                // The address is noted first because applying the destroy ends the graph.
                if (command->code == kGraphCommandDestroy)
                    m_DestroyedGraphs.push_back(command->graph);
                if (ApplyGraphCommand(command->graph, command->code))
                    rebuild = true;
            }
            VIREL_FREE(kMemTempJobAlloc, command);
        }
    }
    // Commands the tenth batch pushed stay on the queue for the next phase; the graphs destroyed
    // meanwhile are remembered until the queue has run dry.
    if (m_Commands->IsEmpty())
        m_DestroyedGraphs.clear();
    // One rebuild serves all batches, however many commands asked for it. It must come before the
    // stage is evaluated, as the old tables may point at destroyed graphs, and m_Processing is
    // still set so that a nested ApplyCommands can't start a second one.
    if (rebuild)
        RebuildStageTables();
    m_Processing = false;
}

void DirectorManager::OnPlayerPause(bool paused)
{
    // Only playables of playing graphs are told; those of stopped graphs miss the change.
    for (PlayableListLink* link = m_Playing.m_Next; link != &m_Playing; link = link->m_Next)
    {
        PlayableGraph* graph = GraphOf(link);
        for (PlayableListLink* p = graph->m_Playables.m_Next; p != &graph->m_Playables; p = p->m_Next)
            static_cast<Playable*>(p->m_Owner)->OnPlayerPause(paused);
    }
}

void DirectorManager::ResetAudioClock()
{
    for (DirectorFrameRecord* record : {&m_Frame, &m_Fixed})
    {
        // The three times are carried over the reset and everything else returns to zero, which
        // makes UpdateAudioClock read the sample rate and buffer length again and restart both
        // clocks.
        const float timeScale = record->timeScale;
        const float deltaTime = record->deltaTime;
        const float realtimeDelta = record->realtimeDelta;
        *record = DirectorFrameRecord();
        record->timeScale = timeScale;
        record->deltaTime = deltaTime;
        record->realtimeDelta = realtimeDelta;
    }
}

void DirectorManager::UpdateAudioClock(DirectorFrameRecord& record)
{
    IAudio* audio = GetAudioInterface();
    if (audio == nullptr)
    {
        // Clearing the whole audio state means that audio appearing later starts afresh instead of
        // being compared with old clocks.
        record.audioDeltaTime = 0.0f;
        record.smoothedClock = record.estimatedClock = record.lastAudioClock = 0;
        record.smoothedFraction = record.estimatedFraction = record.drift = 0.0;
        record.sampleRate = record.bufferSize = 0;
        return;
    }
    // Rate and buffer length are asked for only while they are zero, so a change in the audio
    // output is picked up after ResetAudioClock.
    if (record.sampleRate == 0)
        record.sampleRate = uint32_t(audio->GetOutputSampleRate());
    if (record.bufferSize == 0)
        record.bufferSize = uint32_t(audio->GetDSPBufferLength());
    const uint64_t current = audio->GetDSPClock();
    // On the first update this makes the clock look unmoved, so no drift is measured yet.
    if (record.lastAudioClock == 0)
        record.lastAudioClock = current;
    // Real time expressed in samples: 0.02 seconds at 48000 Hz is about 960.
    double samples = double(record.sampleRate) * double(record.realtimeDelta);

    AdvanceClock(record.estimatedClock, record.estimatedFraction, samples);
    const uint64_t limit = uint64_t(record.bufferSize) * 2;
    // The values are unsigned, so the smaller is taken from the larger. With a buffer of 1024 the
    // estimate may stray up to 2048 samples from the audio clock before it is set back to it.
    const uint64_t apart =
        record.estimatedClock > current ? record.estimatedClock - current : current - record.estimatedClock;
    if (apart > limit)
    {
        record.estimatedClock = current;
        record.estimatedFraction = 0.0;
    }

    // Zero means the smoothed clock has not started: it takes the audio clock as it is, and
    // dropping this frame's samples keeps it from stepping past that.
    if (record.smoothedClock == 0)
    {
        record.smoothedClock = current;
        record.smoothedFraction = 0.0;
        record.drift = 0.0;
        samples = 0.0;
    }
    if (current != record.lastAudioClock)
    {
        // Subtracting the low 32 bits and reading the result as signed gives the right distance,
        // ahead or behind, while the clocks are less than 2^31 samples apart. Each measurement is
        // averaged with the old drift: a steady difference of 1000 gives 500, then 750.
        const int32_t difference = int32_t(uint32_t(current) - uint32_t(record.smoothedClock));
        record.drift = record.drift * 0.5 + double(difference) * 0.5;
    }
    double correction = 0.0;
    // Drift within half a buffer is tolerated. Past that, half of it is worked off per second:
    // with a buffer of 1024 the bound is 512, and a drift of 750 over 0.02 seconds adds 7.5
    // samples.
    if (std::fabs(record.drift) > double(record.bufferSize / 2))
        correction = record.drift * double(record.realtimeDelta) * 0.5;
    // A large negative correction can at most hold the clock still; it never runs backwards, and
    // AdvanceClock needs a count that is not negative.
    const double advance = std::fmax(samples + correction, 0.0);
    AdvanceClock(record.smoothedClock, record.smoothedFraction, advance);
    // The delta comes from the corrected advance, so DSP-clock graphs move exactly as far as the
    // smoothed clock: 967.5 samples at 48000 Hz is about 0.0202 seconds.
    record.audioDeltaTime = record.sampleRate != 0 ? float(advance / double(record.sampleRate)) : 0.0f;
    record.lastAudioClock = current;
}
