/*
 * Each callback appends to a vector or raises a counter, so a test can run a phase and then
 * compare the whole sequence. AddNode and AddOutput create objects and register them with a graph,
 * and the tests end them through DestroyPlayable or DestroyGraph. The vectors have no lock, so
 * read a node's records only after the stage that walks it has returned.
 */
#pragma once
// Test support for playable graphs: a playable that records what the traversal told it, and an
// output of a chosen kind that stands in for the animation output, records its notices and asks
// for the stage callbacks it is given. Main thread, except what a worker job's traversal calls.

#include "Runtime/Animation/Playables/DirectorManager.h"
#include "Runtime/Core/Allocator/Allocation.h"

#include <atomic>
#include <functional>
#include <vector>

namespace playabletest
{
struct Prepared
{
    uint64_t frameId;
    double deltaTime;
    float effectiveWeight;
    float effectiveSpeed;
    int32_t type;
    int32_t inJob;
};

class RecordingPlayable : public Playable
{
public:
    explicit RecordingPlayable(int32_t kind = kPlayableKindGeneric) : Playable(kind) {}

    // Read at every call, so a test can turn a node unsafe after its graph was sorted as fit for
    // workers.
    bool CanRunOnWorkerThread() const override { return m_WorkerSafe && Playable::CanRunOnWorkerThread(); }
    void PrepareFrame(const PlayableWalkContext& context) override
    {
        m_Prepared.push_back(Prepared{context.data.frameId, context.data.deltaTime, context.data.effectiveWeight,
                                      context.data.effectiveSpeed, context.data.type, context.data.inJob});
    }
    void OnPlayStateChanged(int32_t state) override { m_States.push_back(state); }
    void OnPlayerPause(bool paused) override { m_Pauses.push_back(paused); }

    bool m_WorkerSafe = true;
    std::vector<Prepared> m_Prepared;
    std::vector<int32_t> m_States;
    std::vector<bool> m_Pauses;
};

class TestOutput : public PlayableOutput
{
public:
    TestOutput(PlayableGraph* graph, int32_t kind = kPlayableKindAnimation) : PlayableOutput(graph, 0), m_Kind(kind) {}
    int32_t GetPlayableKind() const override { return m_Kind; }
    void CollectStageCallbacks(dynamic_array<PlayableStageRequest>& requests) override
    {
        for (const PlayableStageRequest& request : m_Requests)
            requests.push_back(request);
    }
    void OnSourceChanged() override { ++m_SourceChanges; }
    void PrepareOutputFrame(const PlayableFrameData& data) override
    {
        m_Types.push_back(data.type);
        if (m_OnPrepare)
            m_OnPrepare(data);
    }
    void OnOutputDestroy() override
    {
        if (m_Destroyed != nullptr)
            ++*m_Destroyed;
    }

    int32_t m_Kind;
    std::vector<PlayableStageRequest> m_Requests;
    int m_SourceChanges = 0;
    std::vector<int32_t> m_Types;
    // Runs inside the traversal, after the type is recorded, and may itself queue graph commands.
    std::function<void(const PlayableFrameData&)> m_OnPrepare;
    // Points at a counter the test owns, which must outlive the output; null means nothing is
    // counted.
    int* m_Destroyed = nullptr;
};

// Arguments go by value to T's constructor; without them a RecordingPlayable is of the generic
// kind.
template <typename T = RecordingPlayable, typename... Args> T* AddNode(PlayableGraph* graph, Args... args)
{
    T* node = VIREL_NEW(T, kMemDirector)(args...);
    AddPlayable(graph, node);
    return node;
}

inline TestOutput* AddOutput(PlayableGraph* graph, int32_t kind = kPlayableKindAnimation)
{
    TestOutput* output = VIREL_NEW(TestOutput, kMemDirector)(graph, kind);
    AddPlayableOutput(graph, output);
    return output;
}
} // namespace playabletest
