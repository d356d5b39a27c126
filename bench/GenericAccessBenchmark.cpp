// A script's GetComponent<T> (one internal call through the two-slot result record) against a
// direct call of the native search it ends in, GetComponentByManagedType, on the same game
// object, with the core module's script classes and the registered bindings of the player.
// The comparison times both in alternating batches within one run, so that the load of a shared
// machine falls on both alike; the separate runs give their absolute times, and the script
// side's run counts what it allocates per call, engine blocks and managed bytes (both must stay
// 0).
#include "bench/AllocationCount.h"
#include "bench/BenchmarkMain.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/GenericAccess.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/ScriptComponents/ScriptQueries.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

#include <benchmark/benchmark.h>

#include <chrono>

namespace
{
// Filled by SetUp and read by the three benchmarks, which change none of it: the native game
// object, the managed objects that stand for it and its transform, and the script manager.
GameObject* s_Pin = nullptr;
OzmirtObject* s_ManagedPin = nullptr;
OzmirtObject* s_ManagedTransform = nullptr;
// One handle per managed object, the pin's first and the transform's second; held from SetUp to
// TearDown because the raw pointers above are used across all the runs.
uint32_t s_Handles[2] = {};
MonoManager* s_Scripts = nullptr;

// Passed to PrepareTypeRegistry as its callback. The transform classes are registered only if
// their id isn't found yet, so a registry that already has them doesn't get them twice.
void RegisterClasses(TypeRegistry& registry)
{
    if (registry.FindByPersistentId(Transform::kPersistentTypeID) == nullptr)
        RegisterTransformClasses(registry);
    RegisterScriptClasses(registry);
}

// The order matters: the runtime, the type registry and the class set-up come before the first
// Produce, and the script manager has its assemblies before any managed object is asked for.
void SetUp()
{
    ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    ObjectTestSupport::PrepareTypeRegistry(MonoManager::kPersistentTypeID, &RegisterClasses);
    GameObject::InitializeClass();
    Transform::InitializeClass();
    Behaviour::InitializeClass();
    MonoBehaviour::InitializeClass();
    RegisterAllInternalCalls();
    ManagedRuntime::InstallManagedWrapperHooks();
    s_Scripts = Object::Produce<MonoManager>();
    dynamic_array<core::string> names(kMemTempAlloc);
    names.push_back(core::string(kUmbrellaAssembly));
    names.push_back(core::string(kCoreModuleAssembly));
    s_Scripts->SetAssemblyNames(names);
    s_Scripts->AwakeFromLoad(kDefaultAwakeFromLoad);
    InstallScriptManagerHooks();

    // Transform is the one component added here, so both sides time a search that succeeds on a
    // very small object, not a miss or a long walk.
    s_Pin = Object::Produce<GameObject>();
    s_Pin->SetName("Pin");
    s_Pin->AddComponentInternal(Object::Produce<Transform>());
    s_Pin->Activate();
    // Both managed objects are made now, so the timed calls find them existing instead of paying
    // for their creation.
    s_ManagedPin = ManagedRuntime::GetOrCreateManagedObject(s_Pin);
    s_ManagedTransform = ManagedRuntime::GetOrCreateManagedObject(s_Pin->QueryComponent<Transform>());
    s_Handles[0] = ozmirt_gchandle_new(s_ManagedPin, 1);
    s_Handles[1] = ozmirt_gchandle_new(s_ManagedTransform, 1);
}

// Undoes SetUp roughly backwards: handles first, then the native objects, and the runtime last,
// since the earlier steps still need it.
void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    ObjectTestSupport::DeleteGameObjectWithComponents(s_Pin);
    Object::Delete(s_Scripts);
    Transform::CleanupClass();
    ManagedRuntime::Shutdown();
}

void BM_GetComponentByManagedTypeDirect(benchmark::State& state)
{
    // Looked up once outside the loop, so that only the search is timed.
    OzmirtObject* type = ozmirt_class_get_type_object(VirelEngine::Transform::s_Class);
    for (auto _ : state)
    {
        ScriptingObjectPtr found = GetComponentByManagedType(*s_Pin, type);
        benchmark::DoNotOptimize(found);
    }
}
BENCHMARK(BM_GetComponentByManagedTypeDirect);

void BM_ScriptGetComponent(benchmark::State& state)
{
    VirelEngine::GameObject* pin = reinterpret_cast<VirelEngine::GameObject*>(s_ManagedPin);
    // Run before the timing, this proves that the call returns the very object made in SetUp; a
    // null or a different object ends the run with an error. It also keeps any first-call work out
    // of the allocation count taken next.
    if (VirelEngine::GetComponent<VirelEngine::Transform>(pin) != reinterpret_cast<void*>(s_ManagedTransform))
    {
        state.SkipWithError("GetComponent<Transform> does not find the transform");
        return;
    }
    const AllocationCount before = AllocationCount::Now();
    for (auto _ : state)
    {
        VirelEngine::Transform* found = VirelEngine::GetComponent<VirelEngine::Transform>(pin);
        benchmark::DoNotOptimize(found);
    }
    ReportAllocations(state, before, "GetComponent<T> allocates");
}
BENCHMARK(BM_ScriptGetComponent);

// One iteration is 1000 direct calls and then 1000 script calls, so the time the library prints
// covers 2000 calls; the figure to read is the counter.
void BM_GetComponentAlternating(benchmark::State& state)
{
    // Large enough that the three clock reads per iteration weigh little, small enough that both
    // halves meet much the same machine load.
    constexpr int kBatch = 1000;
    VirelEngine::GameObject* pin = reinterpret_cast<VirelEngine::GameObject*>(s_ManagedPin);
    OzmirtObject* type = ozmirt_class_get_type_object(VirelEngine::Transform::s_Class);
    double script = 0.0, direct = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
        {
            ScriptingObjectPtr found = GetComponentByManagedType(*s_Pin, type);
            benchmark::DoNotOptimize(found);
        }
        // Ends the direct batch and starts the script batch with one reading.
        auto middle = std::chrono::steady_clock::now();
        for (int i = 0; i < kBatch; ++i)
        {
            VirelEngine::Transform* found = VirelEngine::GetComponent<VirelEngine::Transform>(pin);
            benchmark::DoNotOptimize(found);
        }
        auto end = std::chrono::steady_clock::now();
        direct += std::chrono::duration<double>(middle - start).count();
        script += std::chrono::duration<double>(end - middle).count();
    }
    // Both sums cover equally many calls, so their quotient is the ratio per call: 44 us of script
    // batches over 40 us of direct ones gives 1.1, within the limit of 1.2 set in main.
    state.counters["vs_direct"] = direct > 0.0 ? script / direct : 0.0;
}
BENCHMARK(BM_GetComponentAlternating);
} // namespace

int main(int argc, char** argv)
{
    // No reference benchmark is named, as the ratio is already formed inside one run; the last
    // string must match the counter's key.
    DeclareBenchmarkComparisons({
        {"script GetComponent<T> against a direct GetComponentByManagedType", "BM_GetComponentAlternating", nullptr,
         kAtMost, 1.2, "vs_direct"},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
