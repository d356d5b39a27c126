// Reading the serialized fields of one managed object through the script-field streamed read
// (TransferScriptFields over a BinaryReadTransfer), against copying the same stored bytes with
// memcpy. The object has every supported small field kind (values, engine structs, strings,
// curves, nested classes) and two blittable arrays, an int[] and a List<float>, of the length
// given as the argument: with long arrays the read should approach a copy ("vs_memcpy" near 1),
// with short ones the counter shows the price of the per-field commands.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/ScriptFields/ScriptFieldSerialization.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestAssembly.h"
#include "Runtime/ScriptFields/Testing/ScriptFieldTestSupport.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using namespace scriptfieldtest;

constexpr uint64_t kCacheBlockSize = 64u * 1024u;

// What one array length needs: the stored bytes, the block list over them and the object read
// into. The managed objects are reachable from here, a static root of the collector.
struct Stored
{
    std::vector<uint8_t> bytes;
    std::vector<const uint8_t*> blocks;
    AllFields* target = nullptr;
    bool ready = false;
};

struct Fixture
{
    const Assemblies* assemblies = nullptr;
    ScriptClassCommandListsSlot slot{nullptr};
    AllFields* source = nullptr;
    Stored small;
    Stored large;
    std::vector<uint8_t> scratch;
};

Fixture s_Fixture;

void FillSource(AllFields& object, int32_t arrayLength)
{
    object.m_Int32 = -123456;
    object.m_Boolean = true;
    object.m_Single = 2.5f;
    object.m_String = ManagedRuntime::NewString("a name of a pin");
    object.m_Vector3 = {1.0f, 2.0f, 3.0f};
    object.m_Quaternion = {0.0f, 0.0f, 0.0f, 1.0f};
    object.m_Color = {0.25f, 0.5f, 0.75f, 1.0f};
    object.m_Int64 = 0x0102030405060708ll;
    object.m_Matrix4x4.m00 = object.m_Matrix4x4.m11 = object.m_Matrix4x4.m22 = object.m_Matrix4x4.m33 = 1.0f;
    object.m_Double = 0.125;

    OzmirtArray* ints = NewArray(Corlib("Int32"), arrayLength);
    for (int32_t i = 0; i < arrayLength; ++i)
        Elements<int32_t>(ints)[i] = i * 7;
    object.m_IntArray = ints;

    ManagedList* floats = As<ManagedList>(NewObject(s_Fixture.assemblies->scripts.floatList));
    if (floats != nullptr)
    {
        OzmirtArray* items = NewArray(Corlib("Single"), arrayLength);
        for (int32_t i = 0; i < arrayLength; ++i)
            Elements<float>(items)[i] = static_cast<float>(i) * 0.5f;
        floats->_items = items;
        floats->_size = arrayLength;
    }
    object.m_FloatList = floats;
}

bool MakeStored(Stored& stored, int32_t arrayLength)
{
    FillSource(*s_Fixture.source, arrayLength);
    BlockMemoryCacheWriter cache(kMemTempAlloc);
    {
        BinaryWriteTransfer transfer(0);
        transfer.GetCursor().Open(cache);
        TransferScriptFields(transfer, &s_Fixture.source->base.header, s_Fixture.assemblies->scripts.allFields,
                             &s_Fixture.slot);
        transfer.GetCursor().Finish();
    }
    stored.bytes.resize(static_cast<size_t>(cache.GetFileLength()));
    cache.CopyTo(stored.bytes.data());
    for (uint64_t at = 0; at < stored.bytes.size(); at += kCacheBlockSize)
        stored.blocks.push_back(stored.bytes.data() + at);
    stored.target = As<AllFields>(NewObject(s_Fixture.assemblies->scripts.allFields));
    stored.ready = stored.target != nullptr && !stored.bytes.empty();
    s_Fixture.scratch.resize(std::max(s_Fixture.scratch.size(), stored.bytes.size()));
    return stored.ready;
}

void SetUp()
{
    s_Fixture.assemblies = &Get();
    RegisterScriptFieldTransferTables();
    if (ObjectTestSupport::PrepareTypeRegistry() == nullptr)
        return;
    s_Fixture.source = As<AllFields>(NewObject(s_Fixture.assemblies->scripts.allFields));
    if (s_Fixture.source == nullptr)
        return;
    MakeStored(s_Fixture.small, 16);
    MakeStored(s_Fixture.large, 1 << 20);
}

void TearDown()
{
    ReleaseScriptClassCommandLists(&s_Fixture.slot);
}

// Reads the stored fields into the target; false when the read failed or stopped short.
bool ReadFields(Stored& stored)
{
    MemoryCacherReadBlocks reader(stored.blocks.data(), stored.bytes.size(), kCacheBlockSize);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, stored.bytes.size());
    TransferScriptFields(transfer, &stored.target->base.header, s_Fixture.assemblies->scripts.allFields,
                         &s_Fixture.slot);
    const bool error = transfer.HasError();
    return transfer.GetCursor().Close() == stored.bytes.size() && !error;
}

// The arrays read back as they were written: a benchmark of a read that lost data means nothing.
bool ReadBackIntact(const Stored& stored, int32_t arrayLength)
{
    const AllFields& read = *stored.target;
    if (read.m_IntArray == nullptr || ManagedRuntime::GetArrayLength(read.m_IntArray) != arrayLength)
        return false;
    if (read.m_FloatList == nullptr || read.m_FloatList->_size != arrayLength || read.m_FloatList->_items == nullptr)
        return false;
    const int32_t last = arrayLength - 1;
    return Elements<int32_t>(read.m_IntArray)[last] == last * 7 &&
           Elements<float>(read.m_FloatList->_items)[last] == static_cast<float>(last) * 0.5f &&
           read.m_Int64 == 0x0102030405060708ll && Text(read.m_String) == "a name of a pin";
}

void ScriptFieldRead(benchmark::State& state)
{
    const int32_t arrayLength = static_cast<int32_t>(state.range(0));
    Stored& stored = arrayLength > 16 ? s_Fixture.large : s_Fixture.small;
    if (!stored.ready)
    {
        state.SkipWithError("the stored fields could not be made");
        return;
    }
    if (!ReadFields(stored) || !ReadBackIntact(stored, arrayLength))
    {
        state.SkipWithError("the fields did not read back as written");
        return;
    }
    // Short reads are repeated so that each timing is long enough to mean something.
    const int repeats = std::max(1, static_cast<int>((4u << 20) / stored.bytes.size()));
    double read = 0.0;
    double copied = 0.0;
    for (auto _ : state)
    {
        auto start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i)
            benchmark::DoNotOptimize(ReadFields(stored));
        read += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();

        state.PauseTiming();
        start = std::chrono::steady_clock::now();
        for (int i = 0; i < repeats; ++i)
        {
            std::memcpy(s_Fixture.scratch.data(), stored.bytes.data(), stored.bytes.size());
            benchmark::DoNotOptimize(s_Fixture.scratch.data());
            benchmark::ClobberMemory();
        }
        copied += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        state.ResumeTiming();
    }
    state.SetBytesProcessed(static_cast<int64_t>(stored.bytes.size()) * repeats * state.iterations());
    state.counters["stored_bytes"] = static_cast<double>(stored.bytes.size());
    state.counters["vs_memcpy"] = copied > 0.0 ? read / copied : 0.0;
}
} // namespace

BENCHMARK(ScriptFieldRead)->Arg(16)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"script-field read of a 1M-element array against memcpy of its bytes", "ScriptFieldRead/1048576", nullptr,
         kAtMost, 2.0, "vs_memcpy"},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
