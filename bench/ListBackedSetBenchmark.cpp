// The UI's list-backed set against a plain list searched item by item, at the size of a busy
// rebuild queue (256 elements): membership of every element, and removing every element (in a
// scattered order) then adding it back. The plain list finds an item by comparing references
// from the front and removes it by shifting the rest down, as List.Contains and List.Remove do;
// the set answers from its identity map and fills the freed place with its last item. Both
// sides append the same way. The ratios are the set's time over the plain list's. At this size
// the plain list's searches stay in the cache, so removal gains less than membership; the set
// must still never be the slower one.
#include "bench/BenchmarkMain.h"
#include "bench/ManagedHeapCounter.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/ListBackedSet.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <benchmark/benchmark.h>

#include <cstdint>

namespace
{
using VirelEngine::Events::ManagedList;
using VirelEngineUI::ListBackedSet;

constexpr int kItemCount = 256;
// A stride coprime with the count visits every item once in a scattered order.
constexpr int kStride = 97;

OzmirtArray* s_Items = nullptr;
ListBackedSet* s_Set = nullptr;
ManagedList* s_List = nullptr;
uint32_t s_Handles[3] = {};

OzmirtObject* ItemAt(int i)
{
    return *static_cast<OzmirtObject**>(ozmirt_array_addr(s_Items, sizeof(void*), uint32_t(i)));
}

int32_t PlainIndexOf(ManagedList* list, const OzmirtObject* item)
{
    for (int32_t i = 0; i < list->size; ++i)
        if (VirelEngine::Events::ManagedListAt(list, i) == item)
            return i;
    return -1;
}

void SetUp()
{
    ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtClass* objectClass = ozmirt::CorlibClass("System", "Object");
    s_Items = ozmirt_array_new(objectClass, kItemCount);
    s_Handles[0] = ozmirt_gchandle_new(&s_Items->header, 0);
    s_Set = ListBackedSet::New(objectClass);
    s_Handles[1] = ozmirt_gchandle_new(&s_Set->header, 0);
    s_List = VirelEngine::Events::NewManagedList(VirelEngine::Events::ManagedListClassOf(objectClass));
    s_Handles[2] = ozmirt_gchandle_new(&s_List->header, 0);
    for (int i = 0; i < kItemCount; ++i)
    {
        OzmirtObject* item = ozmirt_object_new(objectClass);
        *static_cast<OzmirtObject**>(ozmirt_array_addr(s_Items, sizeof(void*), uint32_t(i))) = item;
        ListBackedSet::Add(s_Set, item);
        VirelEngine::Events::ManagedListAppend(s_List, item);
    }
}

void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    ManagedRuntime::Shutdown();
}

void SetMembership(benchmark::State& state)
{
    int64_t found = 0;
    for (auto _ : state)
        for (int i = 0; i < kItemCount; ++i)
            found += ListBackedSet::Contains(s_Set, ItemAt(i)) ? 1 : 0;
    if (found != state.iterations() * kItemCount)
        state.SkipWithError("the set lost an item");
    state.SetItemsProcessed(state.iterations() * kItemCount);
}
BENCHMARK(SetMembership);

void PlainListMembership(benchmark::State& state)
{
    int64_t found = 0;
    for (auto _ : state)
        for (int i = 0; i < kItemCount; ++i)
            found += PlainIndexOf(s_List, ItemAt(i)) >= 0 ? 1 : 0;
    if (found != state.iterations() * kItemCount)
        state.SkipWithError("the list lost an item");
    state.SetItemsProcessed(state.iterations() * kItemCount);
}
BENCHMARK(PlainListMembership);

void SetRemoveAndAddBack(benchmark::State& state)
{
    ManagedBytes bytes(state);
    for (auto _ : state)
    {
        for (int i = 0, k = 0; i < kItemCount; ++i, k = (k + kStride) % kItemCount)
            ListBackedSet::Remove(s_Set, ItemAt(k));
        for (int i = 0; i < kItemCount; ++i)
            ListBackedSet::Add(s_Set, ItemAt(i));
    }
    if (ListBackedSet::GetCount(s_Set) != kItemCount)
        state.SkipWithError("the set lost an item");
    state.SetItemsProcessed(state.iterations() * kItemCount);
}
BENCHMARK(SetRemoveAndAddBack);

void PlainListRemoveAndAddBack(benchmark::State& state)
{
    ManagedBytes bytes(state);
    for (auto _ : state)
    {
        for (int i = 0, k = 0; i < kItemCount; ++i, k = (k + kStride) % kItemCount)
        {
            const int32_t index = PlainIndexOf(s_List, ItemAt(k));
            if (index >= 0)
                VirelEngine::Events::ManagedListRemoveAt(s_List, index);
        }
        for (int i = 0; i < kItemCount; ++i)
            VirelEngine::Events::ManagedListAppend(s_List, ItemAt(i));
    }
    if (s_List->size != kItemCount)
        state.SkipWithError("the list lost an item");
    state.SetItemsProcessed(state.iterations() * kItemCount);
}
BENCHMARK(PlainListRemoveAndAddBack);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"membership of 256 items, list-backed set time over a plain list search", "SetMembership",
         "PlainListMembership", kAtMost, 0.5},
        {"removing and adding back 256 items, list-backed set time over a plain list", "SetRemoveAndAddBack",
         "PlainListRemoveAndAddBack", kAtMost, 1.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
