// An engine event's raise at its per-frame cost: four runtime listeners raised through a
// PlainEvent against the same four delegates called one after another. Each run counts the
// bytes allocated on the managed heap while it ran ("managed bytes"): once the event's
// executing list is built, a raise allocates none. The raise checks each record's kind and its
// target's liveness, which the plain calls skip; it stays within twice their time.
#include "bench/BenchmarkMain.h"
#include "bench/ManagedHeapCounter.h"
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/Object.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace
{
using VirelEngine::Events::EventCallTarget;
using VirelEngine::Events::PlainEvent;

constexpr int kListenerCount = 4;
int64_t s_Count = 0;
int64_t s_Native = 0;

void OnRaised(VirelEngine::Object*)
{
    ++s_Count;
}

PlainEvent* s_Event = nullptr;
OzmirtObject* s_Delegates[kListenerCount] = {};
uint32_t s_Handles[kListenerCount + 2] = {};

void SetUp()
{
    ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    OzmirtImage* image = ozmirt_image_create("EngineEventBenchmark.dll");
    OzmirtClass* listenerClass =
        ozmirt::DeclareClass(image, "Bench", "Listener", VirelEngine::Object::s_Class, sizeof(VirelEngine::Object));
    OzmirtMethod* onRaised = ozmirt::AddInstanceMethod<&OnRaised>(listenerClass, "OnRaised");
    OzmirtObject* listener = ozmirt_object_new(listenerClass);
    reinterpret_cast<VirelEngine::Object*>(listener)->m_NativeObject = &s_Native;
    s_Handles[0] = ozmirt_gchandle_new(listener, 0);
    s_Event = PlainEvent::New();
    s_Handles[1] = ozmirt_gchandle_new(&s_Event->base.header, 0);
    for (int i = 0; i < kListenerCount; ++i)
    {
        s_Delegates[i] = ozmirt::CreateDelegate(EventCallTarget::s_ListenerDelegateClass, listener, onRaised);
        s_Handles[i + 2] = ozmirt_gchandle_new(s_Delegates[i], 0);
        PlainEvent::AddRuntimeListener(s_Event, s_Delegates[i]);
    }
    // The first raise builds the executing list; the runs measure the steady state.
    PlainEvent::Raise(s_Event);
}

void TearDown()
{
    for (uint32_t handle : s_Handles)
        ozmirt_gchandle_free(handle);
    ManagedRuntime::Shutdown();
}

void BM_FourDirectDelegateCalls(benchmark::State& state)
{
    ManagedBytes bytes(state);
    for (auto _ : state)
    {
        for (OzmirtObject* delegate : s_Delegates)
            ozmirt::InvokeDelegate(delegate, nullptr);
        benchmark::DoNotOptimize(s_Count);
    }
}
BENCHMARK(BM_FourDirectDelegateCalls);

void BM_FourListenerRaise(benchmark::State& state)
{
    ManagedBytes bytes(state);
    for (auto _ : state)
    {
        PlainEvent::Raise(s_Event);
        benchmark::DoNotOptimize(s_Count);
    }
}
BENCHMARK(BM_FourListenerRaise);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"a four-listener event raise against four direct delegate calls", "BM_FourListenerRaise",
         "BM_FourDirectDelegateCalls", kAtMost, 2.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
