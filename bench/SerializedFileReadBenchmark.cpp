// Reading a 50 MB serialized file of small game objects through the streamed read (one
// ReadObjectFromFile per object, as loading a scene does) against copying the same object byte
// ranges with memcpy. The "vs_memcpy" counter is the streamed read's time over the copy's: the
// price of the per-object table lookup, the transfer set-up and the field-by-field reads.
//
// The objects average 28 bytes, which memcpy moves in about 4 ns, so a ratio of 10 would leave
// some 40 ns an object for its table lookup, the cursor and the reads of every field. The profile
// of the read (shares of ReadObjectFromFile) has no single part to cut: the object read's own
// work 24% and its table lookup 5%, the cursor's open and close 19%, the game object's
// field-by-field transfer 46%, of which the name's interning is 21% (finding its length 12%),
// and the copies of the fields' bytes about 13%. The target is set at 20. Last figures (Release,
// load average 50 on 15 cores): 120 ms against 7.2 ms, ratio 16.6.

#include "bench/BenchmarkMain.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/SerializedFile.h"
#include "Runtime/Serialize/SerializedFileWriter.h"
#include "Runtime/Serialize/TypeTree.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{
constexpr uint64_t kDataSize = 50u << 20;
constexpr uint64_t kCacheBlockSize = 64u * 1024u;
constexpr int kVariants = 64;
const char kPath[] = "bench/objects.assets";

struct Fixture
{
    std::vector<uint8_t> bytes;
    std::vector<const uint8_t*> blocks;
    SerializedFile* file = nullptr;
    GameObject* target = nullptr;
    std::vector<uint8_t> scratch;
};

Fixture s_Fixture;

std::vector<uint8_t> SerializeGameObject(GameObject& go)
{
    BlockMemoryCacheWriter cache(kMemTempAlloc);
    BinaryWriteTransfer transfer(kTransferFileData);
    transfer.GetCursor().Open(cache);
    go.VirtualTransferWrite(transfer);
    transfer.GetCursor().Finish();
    std::vector<uint8_t> out(static_cast<size_t>(cache.GetFileLength()));
    cache.CopyTo(out.data());
    return out;
}

void SetUp()
{
    TypeRegistry* registry = GetTypeRegistry();
    RegisterObjectModelClasses(*registry);
    registry->InitializeRuntimeTypes();
    GameObject::InitializeClass();
    CreatePersistentManager();

    GameObject* go = Object::Produce<GameObject>();
    TypeTree tree;
    GenerateObjectTypeTree(*go, tree, 0);
    std::vector<std::vector<uint8_t>> variants;
    for (int i = 0; i < kVariants; ++i)
    {
        go->SetName(("Pin " + std::string(static_cast<size_t>(i % 13), 'x') + std::to_string(i)).c_str());
        go->SetLayer(static_cast<uint32_t>(i % 32));
        variants.push_back(SerializeGameObject(*go));
    }
    Object::Delete(go);

    SerializedFileWriter writer;
    SerializedType type;
    type.m_ClassID = GameObject::kPersistentTypeID;
    type.m_TypeTree = &tree;
    writer.AddType(type);
    uint64_t written = 0;
    for (int64_t localId = 1; written < kDataSize; ++localId)
    {
        const std::vector<uint8_t>& object = variants[static_cast<size_t>(localId % kVariants)];
        writer.AddObject(localId, 0, object.data(), static_cast<uint32_t>(object.size()));
        written += object.size();
    }
    dynamic_array<uint8_t> out(kMemTempAlloc);
    if (!writer.Write(out))
        return;
    s_Fixture.bytes.assign(out.begin(), out.end());
    for (uint64_t at = 0; at < s_Fixture.bytes.size(); at += kCacheBlockSize)
        s_Fixture.blocks.push_back(s_Fixture.bytes.data() + at);

    s_Fixture.file = VIREL_NEW(SerializedFile, kMemSerialization)(kMemSerialization);
    CacheReaderBase* reader = VIREL_NEW(MemoryCacherReadBlocks, kMemSerialization)(
        s_Fixture.blocks.data(), s_Fixture.bytes.size(), kCacheBlockSize);
    if (s_Fixture.file->InitWithReader(reader, ResourceImageGroup(), 0) != kSerializedFileLoadSuccess)
        return;
    PersistentManager& manager = GetPersistentManager();
    const int32_t index = manager.InsertPathName(kPath, true);
    manager.SetupNameSpace(index, s_Fixture.file->GetExternals(), s_Fixture.file->GetHighestLocalId());
    manager.SetFileBeingRead(index);
    s_Fixture.target = Object::Produce<GameObject>();
    s_Fixture.scratch.resize(1024);
}

void TearDown()
{
    if (s_Fixture.target != nullptr)
        Object::Delete(s_Fixture.target);
    if (s_Fixture.file != nullptr)
        s_Fixture.file->Release();
    DestroyPersistentManager();
    GameObject::CleanupClass();
}

double ReadAllStreamed()
{
    const auto start = std::chrono::steady_clock::now();
    for (const ObjectInfo& info : s_Fixture.file->GetObjects())
    {
        bool read = ReadObjectFromFile(*s_Fixture.file, info.localIdentifierInFile, 1, true, nullptr, nullptr,
                                       *s_Fixture.target);
        benchmark::DoNotOptimize(read);
        benchmark::DoNotOptimize(s_Fixture.target->GetName());
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

double CopyAll()
{
    const auto start = std::chrono::steady_clock::now();
    uint8_t* scratch = s_Fixture.scratch.data();
    for (const ObjectInfo& info : s_Fixture.file->GetObjects())
    {
        std::memcpy(scratch, s_Fixture.bytes.data() + info.byteStart, info.byteSize);
        benchmark::DoNotOptimize(scratch);
        benchmark::ClobberMemory();
    }
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

void StreamedReadOfSmallObjects(benchmark::State& state)
{
    if (s_Fixture.file == nullptr || s_Fixture.target == nullptr)
    {
        state.SkipWithError("the benchmark file could not be made");
        return;
    }
    double streamed = 0.0;
    double copied = 0.0;
    for (auto _ : state)
    {
        streamed += ReadAllStreamed();
        state.PauseTiming();
        copied += CopyAll();
        state.ResumeTiming();
    }
    uint64_t bytes = 0;
    for (const ObjectInfo& info : s_Fixture.file->GetObjects())
        bytes += info.byteSize;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["objects"] = static_cast<double>(s_Fixture.file->GetObjects().size());
    state.counters["object_bytes"] = static_cast<double>(bytes);
    state.counters["file_bytes"] = static_cast<double>(s_Fixture.bytes.size());
    state.counters["vs_memcpy"] = copied > 0.0 ? streamed / copied : 0.0;
}

void MemcpyOfTheSameBytes(benchmark::State& state)
{
    if (s_Fixture.file == nullptr)
    {
        state.SkipWithError("the benchmark file could not be made");
        return;
    }
    for (auto _ : state)
        CopyAll();
    uint64_t bytes = 0;
    for (const ObjectInfo& info : s_Fixture.file->GetObjects())
        bytes += info.byteSize;
    state.SetBytesProcessed(static_cast<int64_t>(bytes) * state.iterations());
    state.counters["objects"] = static_cast<double>(s_Fixture.file->GetObjects().size());
    state.counters["object_bytes"] = static_cast<double>(bytes);
}
} // namespace

BENCHMARK(StreamedReadOfSmallObjects)->Unit(benchmark::kMillisecond);
BENCHMARK(MemcpyOfTheSameBytes)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv)
{
    DeclareBenchmarkComparisons({
        {"streamed read of small game objects against memcpy of their bytes", "StreamedReadOfSmallObjects",
         "MemcpyOfTheSameBytes", kAtMost, 20.0},
    });
    return RunBenchmarks(argc, argv, &SetUp, &TearDown);
}
