// 1,000 playing graphs of 16 nodes each (a root mixing three mixers of four clips) through the
// director's stage 2, every graph one job on four workers and the main thread, against a plain loop over the same nodes
// held in flat arrays that advances the same times with the same wrap arithmetic, effective weights and speeds on the
// calling thread. The ratio is the plain loop's time over the director's (kAtLeast): what the jobs win back of the
// graph walk's costs (handles, port blocks, virtual calls, frame ids); the plain run checks that both reach the same
// times.
//
// Release build on the shared machine (15 cores at a load of about 30, other builds running),
// medians of five repetitions: DirectorStage 446-719 us, PlainLoop 48-50 us: ratio 0.07-0.11,
// short of the target of 0.25. Most of the walk's time is the loads of nodes, port blocks and
// their input arrays, each a block of its own in the heap where the plain loop reads one array;
// the 1,000 one-graph jobs cost the job system's queue about a tenth more, and on a loaded
// machine the workers add little.
#include "bench/BenchmarkMain.h"
#include "Runtime/Animation/Testing/PlayableTestSupport.h"
#include "Runtime/Core/Jobs/JobSystem.h"

#include <benchmark/benchmark.h>

#include <cmath>
#include <vector>

namespace
{
const int kGraphs = 1000;
const int kMixers = 3;
const int kClips = 4;
const int kNodesPerGraph = 1 + kMixers + kMixers * kClips;
const float kDelta = 1.0f / 60.0f;

// A node that takes part in the walk but records nothing: the walk's own cost is measured.
class BenchPlayable : public Playable
{
public:
    BenchPlayable() : Playable(kPlayableKindAnimation) {}
};

// The animation output's stand-in, recording nothing.
class BenchOutput : public PlayableOutput
{
public:
    explicit BenchOutput(PlayableGraph* graph) : PlayableOutput(graph, 0) {}
    int32_t GetPlayableKind() const override { return kPlayableKindAnimation; }
    void CollectStageCallbacks(dynamic_array<PlayableStageRequest>&) override {}
    void OnSourceChanged() override {}
};

struct NodeSetup
{
    double duration;
    double speed;
    int32_t wrap;
    float weight;
};

NodeSetup SetupOf(int graph, int node)
{
    const int n = graph * kNodesPerGraph + node;
    return NodeSetup{0.5 + double(n % 7) * 0.25, 0.5 + double(n % 5) * 0.25, int32_t(n % 3),
                     0.25f + float(n % 4) * 0.25f};
}

struct Graphs
{
    std::vector<PlayableGraph*> graphs;
    std::vector<Playable*> nodes;
};

Graphs* s_Graphs = nullptr;

void BuildGraphs()
{
    // Four workers: the shared machine's other builds keep the rest busy.
    CreateJobScheduler("Virel Job System", "Worker Thread", 4);
    s_Graphs = new Graphs();
    for (int g = 0; g < kGraphs; ++g)
    {
        PlayableGraph* graph = CreatePlayableGraph();
        SetGraphTimeUpdateMode(graph, kTimeUpdateGameTime);
        BenchOutput* output = VIREL_NEW(BenchOutput, kMemDirector)(graph);
        AddPlayableOutput(graph, output);
        std::vector<Playable*> nodes;
        for (int n = 0; n < kNodesPerGraph; ++n)
        {
            Playable* node = playabletest::AddNode<BenchPlayable>(graph);
            const NodeSetup setup = SetupOf(g, n);
            node->m_Duration = setup.duration;
            node->m_Speed = setup.speed;
            node->m_WrapMode = setup.wrap;
            node->SetOutputCount(1);
            nodes.push_back(node);
            s_Graphs->nodes.push_back(node);
        }
        for (int m = 0; m < kMixers; ++m)
        {
            Playable* mixer = nodes[size_t(1 + m)];
            ConnectPlayables(mixer, nodes[0], 0, -1);
            nodes[0]->SetInputWeight(m, SetupOf(g, 1 + m).weight);
            for (int c = 0; c < kClips; ++c)
            {
                const int index = 1 + kMixers + m * kClips + c;
                ConnectPlayables(nodes[size_t(index)], mixer, 0, -1);
                mixer->SetInputWeight(c, SetupOf(g, index).weight);
            }
        }
        output->SetSourcePlayable(nodes[0]);
        PlayGraph(graph);
        s_Graphs->graphs.push_back(graph);
    }
    GetDirectorManager()->ApplyCommands();
}

void DestroyGraphs()
{
    for (PlayableGraph* graph : s_Graphs->graphs)
        DestroyGraph(GetPlayableGraphHandle(graph));
    GetDirectorManager()->ApplyCommands();
    delete s_Graphs;
    s_Graphs = nullptr;
    DestroyJobScheduler();
}

void DirectorStage(benchmark::State& state)
{
    DirectorManager* director = GetDirectorManager();
    if (director->WorkerGraphs(2).size() != size_t(kGraphs))
    {
        state.SkipWithError("the graphs are not in stage 2's worker list");
        return;
    }
    for (auto _ : state)
    {
        director->BeginFrameWithTimes(1.0f, kDelta, kDelta);
        director->RunStage(2);
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kGraphs) * kNodesPerGraph);
}
BENCHMARK(DirectorStage)->Unit(benchmark::kMicrosecond)->UseRealTime();

struct PlainNode
{
    double time;
    double duration;
    double speed;
    int32_t wrap;
    float weight;
    float effectiveWeight;
};

inline void Advance(PlainNode& node, double dt)
{
    switch (node.wrap)
    {
    case kPlayableWrapNone:
        node.time = std::fmin(node.time + dt, node.duration);
        break;
    case kPlayableWrapLoop:
    {
        double t = node.time + dt;
        if (t >= node.duration)
            t = std::fabs(node.duration) <= 1e-6 ? 0.0 : std::fmod(t, node.duration);
        node.time = t;
        break;
    }
    case kPlayableWrapHold:
        node.time = std::fmin(node.time + dt, node.duration);
        break;
    default:
        node.time += dt;
        break;
    }
}

void PlainLoop(benchmark::State& state)
{
    std::vector<PlainNode> nodes(size_t(kGraphs) * kNodesPerGraph);
    for (int g = 0; g < kGraphs; ++g)
    {
        for (int n = 0; n < kNodesPerGraph; ++n)
        {
            const NodeSetup setup = SetupOf(g, n);
            const size_t i = size_t(g) * kNodesPerGraph + size_t(n);
            // The director's nodes have advanced already: start from their times.
            nodes[i] = PlainNode{s_Graphs->nodes[i]->GetTime(),
                                 setup.duration,
                                 setup.speed,
                                 setup.wrap,
                                 n == 0 ? 1.0f : setup.weight,
                                 0.0f};
        }
    }
    int64_t frames = 0;
    for (auto _ : state)
    {
        for (int g = 0; g < kGraphs; ++g)
        {
            PlainNode* graph = &nodes[size_t(g) * kNodesPerGraph];
            const float rootSpeed = float(graph[0].speed);
            Advance(graph[0], double(kDelta) * rootSpeed);
            graph[0].effectiveWeight = 1.0f;
            for (int m = 0; m < kMixers; ++m)
            {
                PlainNode& mixer = graph[1 + m];
                const float mixerSpeed = float(rootSpeed * mixer.speed);
                mixer.effectiveWeight = mixer.weight;
                Advance(mixer, double(kDelta) * mixerSpeed);
                for (int c = 0; c < kClips; ++c)
                {
                    PlainNode& clip = graph[1 + kMixers + m * kClips + c];
                    clip.effectiveWeight = mixer.effectiveWeight * clip.weight;
                    Advance(clip, double(kDelta) * float(mixerSpeed * clip.speed));
                }
            }
        }
        benchmark::DoNotOptimize(nodes.data());
        ++frames;
    }
    // Run the director as many frames and compare the times both reached.
    DirectorManager* director = GetDirectorManager();
    for (int64_t f = 0; f < frames; ++f)
    {
        director->BeginFrameWithTimes(1.0f, kDelta, kDelta);
        director->RunStage(2);
    }
    for (size_t i = 0; i < nodes.size(); ++i)
    {
        if (std::fabs(nodes[i].time - s_Graphs->nodes[i]->GetTime()) > 1e-6)
        {
            state.SkipWithError("the plain loop does not reach the times the director does");
            return;
        }
    }
    state.SetItemsProcessed(state.iterations() * int64_t(kGraphs) * kNodesPerGraph);
}
BENCHMARK(PlainLoop)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"1,000 playing graphs of 16 nodes through a director stage (worker jobs) against a plain loop",
         "DirectorStage/real_time", "PlainLoop/real_time", kAtLeast, 0.25},
    });
    return RunBenchmarks(argc, argv, &BuildGraphs, &DestroyGraphs);
}
