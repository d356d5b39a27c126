// The engine's script classes at their per-frame costs, each against its plain counterpart: a
// resolved internal-call wrapper against a call through a plain function pointer, the engine
// null test of a script object and GetInstanceID against plain pointer reads. Each run counts
// the bytes allocated on the managed heap while it ran ("managed bytes"): the steady state
// allocates none.
#include "bench/BenchmarkMain.h"
#include "bench/ManagedHeapCounter.h"
#include "Kits/ozmirt/OzmirtInternalCall.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Object.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <benchmark/benchmark.h>

#include <cstddef>

namespace
{
__attribute__((noinline)) int32_t AddOne(int32_t value)
{
    return value + 1;
}

const VirelEngine::InternalCall<int32_t(int32_t)> s_AddOne("Bench.Wrapper::AddOne(System.Int32)");
int32_t (*volatile s_PlainAddOne)(int32_t) = &AddOne;

struct NativeStandIn
{
    int64_t before;
    int32_t padding;
    int32_t instanceId;
};
NativeStandIn s_Native = {0, 0, 4711};

int32_t InstanceIdOffset()
{
    return int32_t(offsetof(NativeStandIn, instanceId));
}

// The plain counterpart of a script object: a struct holding a native pointer.
struct PlainHolder
{
    void* native;
};

VirelEngine::Object* s_Object = nullptr;
uint32_t s_ObjectHandle = 0;
PlainHolder s_Plain = {&s_Native};

void SetUp()
{
    ManagedRuntime::Initialize("Managed", "Managed", 0, nullptr);
    ozmirt_add_internal_call("Bench.Wrapper::AddOne", ozmirt::InternalCallEntry<&AddOne>());
    ozmirt_add_internal_call("VirelEngine.Object::GetOffsetOfInstanceIDInCPlusPlusObject",
                             ozmirt::InternalCallEntry<&InstanceIdOffset>());
    OzmirtObject* object = ozmirt_object_new(VirelEngine::Object::s_Class);
    s_ObjectHandle = ozmirt_gchandle_new(object, 0);
    s_Object = reinterpret_cast<VirelEngine::Object*>(object);
    s_Object->m_NativeObject = &s_Native;
    // The first call resolves; the runs measure the resolved wrapper and offset.
    s_AddOne(0);
    VirelEngine::Object::GetInstanceID(s_Object);
}

void TearDown()
{
    ozmirt_gchandle_free(s_ObjectHandle);
    ManagedRuntime::Shutdown();
}

void BM_PlainFunctionPointerCall(benchmark::State& state)
{
    int32_t value = 0;
    for (auto _ : state)
    {
        value = s_PlainAddOne(value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_PlainFunctionPointerCall);

void BM_ResolvedWrapperCall(benchmark::State& state)
{
    ManagedBytes bytes(state);
    int32_t value = 0;
    for (auto _ : state)
    {
        value = s_AddOne(value);
        benchmark::DoNotOptimize(value);
    }
}
BENCHMARK(BM_ResolvedWrapperCall);

void BM_PlainPointerTest(benchmark::State& state)
{
    PlainHolder* volatile holder = &s_Plain;
    for (auto _ : state)
    {
        PlainHolder* h = holder;
        bool alive = h != nullptr && h->native != nullptr;
        benchmark::DoNotOptimize(alive);
    }
}
BENCHMARK(BM_PlainPointerTest);

void BM_ScriptObjectNullTest(benchmark::State& state)
{
    ManagedBytes bytes(state);
    VirelEngine::Object* volatile object = s_Object;
    for (auto _ : state)
    {
        bool alive = VirelEngine::Object::IsTrue(object);
        benchmark::DoNotOptimize(alive);
    }
}
BENCHMARK(BM_ScriptObjectNullTest);

void BM_PlainInstanceIdRead(benchmark::State& state)
{
    PlainHolder* volatile holder = &s_Plain;
    volatile std::ptrdiff_t offset = offsetof(NativeStandIn, instanceId);
    for (auto _ : state)
    {
        PlainHolder* h = holder;
        int32_t id = 0;
        if (h->native != nullptr)
            std::memcpy(&id, static_cast<const char*>(h->native) + offset, sizeof(id));
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_PlainInstanceIdRead);

void BM_GetInstanceID(benchmark::State& state)
{
    ManagedBytes bytes(state);
    VirelEngine::Object* volatile object = s_Object;
    for (auto _ : state)
    {
        int32_t id = VirelEngine::Object::GetInstanceID(object);
        benchmark::DoNotOptimize(id);
    }
}
BENCHMARK(BM_GetInstanceID);
} // namespace

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"resolved internal-call wrapper against a plain function-pointer call", "BM_ResolvedWrapperCall",
         "BM_PlainFunctionPointerCall", kAtMost, 1.2},
        {"engine null test of a script object against a plain pointer test", "BM_ScriptObjectNullTest",
         "BM_PlainPointerTest", kAtMost, 1.5},
        {"GetInstanceID against a plain read through the native pointer", "BM_GetInstanceID", "BM_PlainInstanceIdRead",
         kAtMost, 1.5},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
