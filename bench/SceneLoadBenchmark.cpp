#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Player/BatchDelete.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/LoadSceneOperation.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/Player/Testing/SceneFileTestWriter.h"
#include "Runtime/Transform/Transform.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include <unistd.h>

// A synchronous single load of a scene file against reading the same file with
// LoadFileAndIntegrate: the load adds the loading thread's hand-over, the integration a frame
// apart from the activation, the previous world's unload and the waits of a blocking load. The
// scene is a tree of 585 game objects with a transform each. Before each iteration (untimed)
// the world is emptied and the persistent manager starts afresh, so both sides read every
// object from the file. Wall-clock time: the blocking load's waits are part of its cost. The
// ratio is the load's time over the plain read's.
namespace
{
const int kChildrenPerNode = 8;
const int kDepth = 3;
const char kSceneFile[] = "level0";

std::string s_Folder;
std::string s_PreviousDirectory;
BuildSettings* s_Build = nullptr;

// Game object i's children are 8i+1 to 8i+8, level by level.
void WriteScene()
{
    std::vector<SceneFileObject> objects;
    for (int level = 0, count = 1, first = 0; level <= kDepth; ++level, first += count, count *= kChildrenPerNode)
        for (int i = 0; i < count; ++i)
        {
            const int index = first + i;
            objects.push_back({"node", index == 0 ? -1 : (index - 1) / kChildrenPerNode});
        }
    WriteSceneFile(s_Folder + "/" + kSceneFile, objects);
}

// The world emptied, persistent or not, and a fresh persistent manager.
void StartAfresh()
{
    dynamic_array<Object*> objects(kMemTempAlloc);
    Object::CollectObjectsOfType(GameObject::GetTypeStatic(), objects, true);
    dynamic_array<int32_t> roots(kMemTempAlloc);
    for (Object* object : objects)
    {
        Transform* transform = static_cast<GameObject*>(object)->QueryComponent<Transform>();
        if (transform == nullptr || transform->GetParent() == nullptr)
            roots.push_back(object->GetInstanceID());
    }
    for (int32_t id : roots)
        if (Object* object = Object::IDToPointer(id))
            DestroyObjectImmediate(object);
    // Everything handed to the deletion thread is gone before the files are read again.
    StopBatchDeleteThread();
    StartBatchDeleteThread();
    if (RuntimeSceneManager* manager = GetRuntimeSceneManagerPtr())
        manager->ReleaseUnloadedScenes();
    DestroyPersistentManager();
    CreatePersistentManager();
}

template <typename Load> void Measure(benchmark::State& state, Load load)
{
    for (auto _ : state)
    {
        StartAfresh();
        const auto start = std::chrono::steady_clock::now();
        load();
        state.SetIterationTime(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    state.SetItemsProcessed(state.iterations() * 585 * 2);
    StartAfresh();
}

void SynchronousSceneLoad(benchmark::State& state)
{
    Measure(state,
            []
            {
                GetRuntimeSceneManager().LoadSceneSync(core::string("Assets/Bench.scene"), core::string(kSceneFile),
                                                       core::string(), nullptr, 0, LoadSceneOperation::kLoadSingle);
            });
}
BENCHMARK(SynchronousSceneLoad)->UseManualTime()->Unit(benchmark::kMillisecond);

void LoadFileAndIntegrateOfTheScene(benchmark::State& state)
{
    Measure(state, [] { GetPersistentManager().LoadFileAndIntegrate(kSceneFile); });
}
BENCHMARK(LoadFileAndIntegrateOfTheScene)->UseManualTime()->Unit(benchmark::kMillisecond);

void SetUp()
{
    // The core runtime the benchmark main starts has no file system; the scene files need one.
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    InitializeEngine();
    char pattern[] = "/tmp/virel-scene-bench.XXXXXX";
    if (mkdtemp(pattern) != nullptr)
        s_Folder = pattern;
    s_PreviousDirectory = GetFileSystem()->SetCurrentDirectory(s_Folder.c_str()).c_str();
    CreatePersistentManager();
    WriteScene();
    s_Build = Object::Produce<BuildSettings>();
    s_Build->m_Scenes.push_back(core::string("Assets/Bench.scene"));
    s_Build->AwakeFromLoad(kDefaultAwakeFromLoad);
    SetManagerInTable(ManagerContext::kBuildSettings, s_Build);
}

void TearDown()
{
    StartAfresh();
    StopPreloadManager();
    DestroyPreloadManager();
    SetManagerInTable(ManagerContext::kBuildSettings, nullptr);
    Object::Delete(s_Build);
    DestroyPersistentManager();
    GetFileSystem()->SetCurrentDirectory(s_PreviousDirectory.c_str());
    std::remove((s_Folder + "/" + kSceneFile).c_str());
    rmdir(s_Folder.c_str());
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a synchronous single load of a scene of 585 game objects, slowdown over LoadFileAndIntegrate of its file",
         "SynchronousSceneLoad/manual_time", "LoadFileAndIntegrateOfTheScene/manual_time", kAtMost, 20.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
