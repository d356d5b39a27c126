#include "bench/BenchmarkMain.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <time.h>

// The main thread's share of destroying a large hierarchy: with the background deletion thread
// the main thread only runs the callbacks and takes the objects out of the registry, and the
// thread runs the destructors and frees the memory; inline (no thread) the main thread does
// all of it. Both destroy the same tree of game objects with a transform each, built afresh
// (untimed) before every destruction. The time is the main thread's own processor time: on a
// loaded machine the wall clock mostly measures the scheduler, and the stream is large enough
// that the main thread never waits for the thread here. The ratio is the inline time over the
// threaded time.
namespace
{
const int kChildrenPerNode = 8;

double MainThreadSeconds()
{
    timespec now = {};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

GameObject* BuildTree(int depth)
{
    GameObject* node = CreateGameObject("node", {"Transform"});
    if (depth == 0)
        return node;
    Transform* transform = node->QueryComponent<Transform>();
    for (int i = 0; i < kChildrenPerNode; ++i)
        BuildTree(depth - 1)->QueryComponent<Transform>()->SetParent(transform, kSetParentKeepLocal);
    return node;
}

void DestroyHierarchy(benchmark::State& state, bool threaded)
{
    if (threaded)
        StartBatchDeleteThread();
    else
        StopBatchDeleteThread();
    const int depth = static_cast<int>(state.range(0));
    for (auto _ : state)
    {
        GameObject* root = BuildTree(depth);
        const double start = MainThreadSeconds();
        DestroyObjectImmediate(root);
        state.SetIterationTime(MainThreadSeconds() - start);
    }
    // 1 + 8 + 64 + ... game objects, each with its transform.
    int64_t gameObjects = 0;
    for (int level = 0, count = 1; level <= depth; ++level, count *= kChildrenPerNode)
        gameObjects += count;
    state.SetItemsProcessed(state.iterations() * gameObjects * 2);
    StartBatchDeleteThread();
}

void DestroyHierarchyThroughTheThread(benchmark::State& state)
{
    DestroyHierarchy(state, true);
}
BENCHMARK(DestroyHierarchyThroughTheThread)->Arg(3)->UseManualTime();

void DestroyHierarchyInline(benchmark::State& state)
{
    DestroyHierarchy(state, false);
}
BENCHMARK(DestroyHierarchyInline)->Arg(3)->UseManualTime();

void SetUp()
{
    InitializeEngine();
}

void TearDown()
{
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"destroying a hierarchy of 585 game objects, main-thread speed-up of the deletion thread over inline",
         "DestroyHierarchyThroughTheThread/3/manual_time", "DestroyHierarchyInline/3/manual_time", kAtLeast, 1.2},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
