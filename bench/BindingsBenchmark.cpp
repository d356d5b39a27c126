// Transform position get and set through the registered internal calls, as the managed side
// calls them, against direct calls of the native operations on the same transform. The binding
// runs also count what they allocate: engine blocks still live after the run and managed bytes
// allocated during it, per call (both must stay 0).
#include "bench/AllocationCount.h"
#include "bench/BenchmarkMain.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/ScriptComponents/Testing/ScriptsTestAssembly.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Transform/Transform.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

#include <benchmark/benchmark.h>

namespace
{
// The signature text is the key by which the call is looked up; SetUp reads it back to check that
// it is registered.
const VirelEngine::InternalCall<void(OzmirtObject*, Bindings::ManagedVector3*)>
    s_Get("VirelEngine.Transform::INTERNAL_get_position(VirelEngine.Vector3&)");
const VirelEngine::InternalCall<void(OzmirtObject*, const Bindings::ManagedVector3*)>
    s_Set("VirelEngine.Transform::INTERNAL_set_position(VirelEngine.Vector3&)");

GameObject* s_Lane = nullptr;
GameObject* s_Ball = nullptr;
Transform* s_Transform = nullptr;
// The loops pass this raw pointer straight to the calls, so the handle below is held from SetUp
// until TearDown to keep the object alive.
OzmirtObject* s_Managed = nullptr;
Bindings::ManagedVector3 s_Resolved = {};
uint32_t s_ManagedHandle = 0;

// The transform is added before parenting, which looks it up on both objects, and activation comes
// last, once the object has its place in the hierarchy.
GameObject* MakeGameObject(const char* name, GameObject* father)
{
    GameObject* go = Object::Produce<GameObject>();
    go->SetName(name);
    go->AddComponentInternal(Object::Produce<Transform>());
    if (father != nullptr)
        go->QueryComponent<Transform>()->SetParent(father->QueryComponent<Transform>(), kSetParentKeepLocal);
    go->Activate();
    return go;
}

void SetUp()
{
    // The script manager and the transform class come up before the first transform is produced;
    // TearDown cleans the class up only after both objects are deleted.
    scriptstest::GetManager();
    Transform::InitializeClass();
    s_Lane = MakeGameObject("Lane", nullptr);
    // A parent away from the origin makes the ball's world position differ from its local one, so
    // both paths have to take the parent into account.
    s_Lane->QueryComponent<Transform>()->SetLocalPosition(Vector3f(1, 2, 3));
    s_Ball = MakeGameObject("Ball", s_Lane);
    s_Transform = s_Ball->QueryComponent<Transform>();
    s_Managed = ManagedRuntime::GetOrCreateManagedObject(s_Transform);
    s_ManagedHandle = ozmirt_gchandle_new(s_Managed, 1);
    // Resolved here, outside the runs, as a script's first call resolves it.
    if (ozmirt_resolve_internal_call(s_Get.GetSignature()) != nullptr)
        s_Get(s_Managed, &s_Resolved);
    // Writes back the position just read, so resolving the setter leaves the ball where it was. An
    // unregistered call is not made here, and its benchmark then reports an error.
    if (ozmirt_resolve_internal_call(s_Set.GetSignature()) != nullptr)
        s_Set(s_Managed, &s_Resolved);
}

// The child is deleted before its parent, and the scripting runtime goes last, after the handle
// and the objects that used it.
void TearDown()
{
    ozmirt_gchandle_free(s_ManagedHandle);
    ObjectTestSupport::DeleteGameObjectWithComponents(s_Ball);
    ObjectTestSupport::DeleteGameObjectWithComponents(s_Lane);
    Transform::CleanupClass();
    ManagedRuntime::Shutdown();
}

void BM_GetPositionDirect(benchmark::State& state)
{
    for (auto _ : state)
    {
        // The world position, as the binding returns; DoNotOptimize keeps the compiler from
        // dropping the unused result.
        Vector3f position = s_Transform->GetWorldPosition();
        benchmark::DoNotOptimize(position);
    }
}
BENCHMARK(BM_GetPositionDirect);

void BM_GetPositionBinding(benchmark::State& state)
{
    // A run skipped with an error is not recorded by the reporter, so its comparison prints no
    // line.
    if (!s_Get.IsResolved())
    {
        state.SkipWithError("INTERNAL_get_position is not registered");
        return;
    }
    // Taken right before the loop, so allocations made while resolving the call in SetUp are not
    // counted.
    const AllocationCount before = AllocationCount::Now();
    for (auto _ : state)
    {
        Bindings::ManagedVector3 position;
        s_Get(s_Managed, &position);
        benchmark::DoNotOptimize(position);
    }
    ReportAllocations(state, before, "the binding allocates");
}
BENCHMARK(BM_GetPositionBinding);

// Each call gets a new value made in place, as a managed caller makes its argument.
void BM_SetPositionDirect(benchmark::State& state)
{
    float x = 0.0f;
    for (auto _ : state)
    {
        // The first call sets x = 1, the next x = 2, so a setter that skips unchanged values would
        // still have to do its work.
        x += 1.0f;
        const Vector3f position(x, 2.0f, 3.0f);
        s_Transform->SetPosition(position);
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_SetPositionDirect);

void BM_SetPositionBinding(benchmark::State& state)
{
    if (!s_Set.IsResolved())
    {
        state.SkipWithError("INTERNAL_set_position is not registered");
        return;
    }
    float x = 0.0f;
    const AllocationCount before = AllocationCount::Now();
    for (auto _ : state)
    {
        x += 1.0f;
        // The same values as in the direct run, so the difference between the two is the cost of
        // the call itself.
        const Bindings::ManagedVector3 position = {x, 2.0f, 3.0f};
        s_Set(s_Managed, &position);
        benchmark::ClobberMemory();
    }
    ReportAllocations(state, before, "the binding allocates");
}
BENCHMARK(BM_SetPositionBinding);
} // namespace

int main(int argc, char** argv)
{
    // No time suffix, because these benchmarks are registered without UseRealTime. A binding call
    // of 12 ns against a direct one of 10 ns gives 1.2, within the target.
    DeclareBenchmarkComparisons({
        {"transform position get through its internal call against the direct call", "BM_GetPositionBinding",
         "BM_GetPositionDirect", kAtMost, 1.3},
        {"transform position set through its internal call against the direct call", "BM_SetPositionBinding",
         "BM_SetPositionDirect", kAtMost, 1.3},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
