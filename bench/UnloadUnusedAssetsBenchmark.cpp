#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Files/AsyncReadManager.h"
#include "Runtime/Objects/Component.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/Object.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Player/ObjectDestruction.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/UnloadUnusedAssets.h"
#include "Runtime/ScriptComponents/ComponentRules.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <benchmark/benchmark.h>

#include <cstdarg>
#include <vector>

// The unloader's whole pass over a world of N registered objects, per object, against one plain
// pass over the instance-id map that collects every object. The world is a scene of groups of
// four: a game object, its transform, a component that names an asset, and that persistent
// asset, which names nothing. Nothing is unused, so every pass finds, maps, marks and traces
// the same objects and deletes none; the console lines of each pass are silenced.
namespace
{
class BenchAsset : public Object
{
public:
    VIREL_DECLARE_OBJECT_CLASS(BenchAsset, Object)
    VIREL_DECLARE_SERIALIZE(BenchAsset)
    BenchAsset(MemoryLabel label, ObjectCreationMode mode) : Object(label, mode) {}
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Reference, "m_Reference");
    }
    PPtr<Object> m_Reference;
};
VIREL_IMPLEMENT_OBJECT_CLASS(BenchAsset, "", 93201)
VIREL_IMPLEMENT_SERIALIZE(BenchAsset)

class BenchComponent : public Virel::Component
{
public:
    VIREL_DECLARE_OBJECT_CLASS(BenchComponent, Virel::Component)
    VIREL_DECLARE_SERIALIZE(BenchComponent)
    BenchComponent(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        Super::Transfer(transfer);
        transfer.Transfer(m_Asset, "m_Asset");
    }
    PPtr<Object> m_Asset;
};
VIREL_IMPLEMENT_OBJECT_CLASS(BenchComponent, "", 93202)
VIREL_IMPLEMENT_SERIALIZE(BenchComponent)

bool Silence(int, const char*, va_list)
{
    return false;
}

std::vector<int32_t> s_World;
int64_t s_WorldSize = 0;

// Builds (or rebuilds) the world to hold about `objects` registered objects in all.
void BuildWorld(int64_t objects)
{
    if (s_WorldSize == objects)
        return;
    for (int32_t id : s_World)
        if (Object* object = Object::IDToPointer(id))
            DestroyObjectImmediate(object);
    s_World.clear();
    const int64_t groups = (objects - static_cast<int64_t>(Object::GetRegisteredObjectCount())) / 4;
    for (int64_t i = 0; i < groups; ++i)
    {
        GameObject* gameObject = CreateGameObject("node", {"Transform", "BenchComponent"});
        BenchAsset* asset = Object::Produce<BenchAsset>();
        asset->SetIsPersistent(true);
        gameObject->QueryComponent<BenchComponent>()->m_Asset = asset;
        s_World.push_back(gameObject->GetInstanceID());
        s_World.push_back(asset->GetInstanceID());
    }
    s_WorldSize = objects;
}

void UnloadUnusedAssetsPass(benchmark::State& state)
{
    BuildWorld(state.range(0));
    for (auto _ : state)
        UnloadUnusedAssets(0);
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Object::GetRegisteredObjectCount()));
}

void InstanceIdMapPass(benchmark::State& state)
{
    BuildWorld(state.range(0));
    dynamic_array<Object*> objects(kMemTempAlloc);
    for (auto _ : state)
    {
        objects.clear();
        Object::CollectObjectsOfType(Object::GetTypeStatic(), objects, false);
        benchmark::DoNotOptimize(objects.data());
    }
    state.SetItemsProcessed(state.iterations() * static_cast<int64_t>(Object::GetRegisteredObjectCount()));
}
// Each size's two runs side by side: the instance-id map only grows, so the smaller world is
// measured before the larger one has widened the table.
BENCHMARK(UnloadUnusedAssetsPass)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(InstanceIdMapPass)->Arg(10000)->Unit(benchmark::kMicrosecond);
BENCHMARK(UnloadUnusedAssetsPass)->Arg(100000)->Unit(benchmark::kMicrosecond);
BENCHMARK(InstanceIdMapPass)->Arg(100000)->Unit(benchmark::kMicrosecond);

void SetUp()
{
    BenchAsset::RegisterClassType(*GetTypeRegistry());
    BenchComponent::RegisterClassType(*GetTypeRegistry());
    InitializeEngine();
    SetConsoleHook(&Silence);
}

void TearDown()
{
    SetConsoleHook(nullptr);
    for (int32_t id : s_World)
        if (Object* object = Object::IDToPointer(id))
            DestroyObjectImmediate(object);
    s_World.clear();
    CleanupEngine();
    DestroyAsyncReadManager();
}
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"unloading unused assets over 10,000 objects, against one pass over the instance-id map",
         "UnloadUnusedAssetsPass/10000", "InstanceIdMapPass/10000", kAtMost, 10.0},
        {"unloading unused assets over 100,000 objects, against one pass over the instance-id map",
         "UnloadUnusedAssetsPass/100000", "InstanceIdMapPass/100000", kAtMost, 10.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
