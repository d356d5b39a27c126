// Feeds arbitrary bytes as the stored form of a particle system (class 198): its component's
// fields, the main settings and the 22 module nodes. The first byte picks the read: bit 0 the
// checked read instead of the streamed one; with it, bits 1 to 3 the stored version whose type
// tree describes the bytes (0 or 5 the running class's own; 1 to 4 the older main settings, with
// an initial module of version 1). Whatever is read must hold the clamps of its blocks and
// evaluate; it is written again, and what it writes must read back without an error and write
// the same bytes. A read may log; it must not crash, leak, hang, touch memory outside its
// buffers or allocate what the input does not hold. Each system read is then asked for its
// emission counts and the start values of what it emits over a few seconds of steps, through the
// direct and the procedural road, and for its sub-emitters: the counts stay bounded, the start
// values finite where they must be, and every call returns.

#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Particles/ParticleSystem.h"
#include "Runtime/Particles/Testing/ParticleStoredForms.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <vector>

namespace
{
const int kStoredVersions = 5;
// Entry v - 1 describes stored version v.
TypeTree* s_Trees[kStoredVersions] = {};

bool ReadStreamed(const uint8_t* data, size_t size, ParticleSystem& system)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    system.VirtualTransferRead(transfer);
    const bool ok = !transfer.HasError();
    return transfer.GetCursor().Close() == size && ok;
}

void ReadChecked(const uint8_t* data, size_t size, const TypeTree& tree, ParticleSystem& system)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(0);
    transfer.SetupRead(reader, 0, size, tree);
    TransferObjectCheckedRead(system, transfer);
    transfer.EndRead();
}

std::vector<uint8_t> Write(ParticleSystem& system)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    system.VirtualTransferWrite(transfer);
    FuzzCheck(transfer.GetCursor().Finish());
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    if (!bytes.empty())
        writer.CopyTo(bytes.data());
    return bytes;
}

template <class Record> TypeTree* Describe(Record& record)
{
    TypeTree* tree = new TypeTree();
    TypeTreeTransfer transfer(*tree, 0);
    transfer.TransferRoot(record, Record::GetTypeString());
    return tree;
}

bool WithinOrNaN(float v, float low, float high)
{
    return std::isnan(v) || (v >= low && v <= high);
}

// The clamps the reads leave behind, and an evaluation of the loaded values.
void CheckLoaded(ParticleSystem& system)
{
    const ParticleMainSettings& s = system.GetMainSettings();
    FuzzCheck(WithinOrNaN(s.lengthInSec, 0.1f, 100000.0f));
    FuzzCheck(WithinOrNaN(s.simulationSpeed, 0.0f, 100.0f));
    FuzzCheck(!(s.prewarm && !s.looping));
    const ParticleModuleSet& m = system.GetModules();
    FuzzCheck(m.initial.enabled);
    FuzzCheck(m.initial.maxNumParticles >= 0);
    FuzzCheck(m.emission.m_BurstCount >= 0 && m.emission.m_BurstCount <= EmissionModule::kMaxEmissionBursts);
    FuzzCheck(m.shape.type >= 0 && m.shape.type < kShapeTypeCount);
    FuzzCheck(m.uv.tilesX >= 1 && m.uv.tilesY >= 1 && m.uv.rowIndex >= 0 && m.uv.rowIndex < m.uv.tilesY);
    FuzzCheck(m.noise.octaves >= 1 && m.noise.octaves <= 4 && m.noise.quality >= 0 && m.noise.quality <= 2);
    for (int i = 0; i < CustomDataModule::kStreams; ++i)
        FuzzCheck(m.customData.vectorComponentCount[i] >= 1 && m.customData.vectorComponentCount[i] <= 4);

    const float times[4] = {0.0f, 0.33f, 0.8f, 1.0f};
    const float randoms[4] = {1.0f, 0.5f, 0.0f, 0.25f};
    float values[4];
    ColorRGBA32 colors[4];
    for (const MinMaxCurve* curve : {&s.startDelay, &m.initial.startLifetime, &m.size.curve, &m.noise.remap,
                                     &m.emission.rateOverTime, &m.customData.vector[1][3]})
    {
        curve->Evaluate4(times, randoms, values);
        curve->GetRange();
        curve->GetIntegralRange();
        curve->GetDoubleIntegralRange();
    }
    for (const MinMaxGradient* gradient : {&m.initial.startColor, &m.color.gradient, &m.trail.colorOverTrail})
        gradient->Evaluate4(times, randoms, colors);
}
// A few seconds of steps of the system's emission and start values, on a storage of its own.
void EmitForAWhile(ParticleSystem& system)
{
    ParticleModuleSet& m = system.GetModules();
    const ParticleMainSettings& s = system.GetMainSettings();
    const float duration = std::isfinite(s.lengthInSec) ? s.lengthInSec : 1.0f;
    EmissionState state;
    state.Reset(s.randomSeed);
    m.initial.InitRandom(s);
    ParticleStorage storage;
    if (m.initial.size3D)
        storage.Enable3DSize();
    if (m.initial.rotation3D)
        storage.Enable3DRotation();
    storage.EnableRotationalSpeed();
    Matrix4x4f identity;
    identity.MakeIdentity();
    ParticlePlaybackState playback;
    playback.worldToLocal.MakeIdentity();
    // A bounded number of particles a step, whatever the counts say: the limits are what is
    // checked here, not the storage's growth.
    const uint64_t kMostPerStep = 64;
    const float dt = 0.05f;
    float t = 0.0f;
    for (int step = 0; step < 60; ++step)
    {
        float next = t + dt;
        if (next >= duration)
            next = std::fmod(next, duration);
        uint64_t rate = 0;
        const int64_t total = m.emission.EmitOverTime(state, rate, t, next, duration);
        FuzzCheck(rate <= EmissionModule::kMaxEmissionCount);
        FuzzCheck(total <= static_cast<int64_t>(EmissionModule::kMaxEmissionCount) +
                               EmissionModule::kMaxEmissionBursts * int64_t(INT32_MAX) * 2);
        FuzzCheck(total >= EmissionModule::kMaxEmissionBursts * int64_t(INT32_MIN) * 2);
        const uint64_t distance = m.emission.EmitOverDistance(state, Vector3f(1.0f, 2.0f, 0.0f), t, dt, duration);
        FuzzCheck(distance <= EmissionModule::kMaxEmissionCount);
        FuzzCheck(state.carry >= 0.0f && state.carry < 1.0f);
        FuzzCheck(std::isfinite(state.interval));

        size_t requested = static_cast<size_t>(std::min<uint64_t>(total > 0 ? uint64_t(total) : 0u, kMostPerStep));
        size_t writeIndex = 0;
        size_t firstNew = 0;
        storage.AddParticles(static_cast<size_t>(m.initial.maxNumParticles), requested, writeIndex, firstNew);
        FuzzCheck(requested <= kMostPerStep &&
                  storage.GetParticleCount() <= size_t(InitialModule::kMaxParticleLimit) + 3);
        const float times[4] = {t / duration, t / duration, t / duration, t / duration};
        m.initial.Start(storage, identity, writeIndex, times);
        storage.CloseEmissionGap(writeIndex, firstNew, requested);
        for (size_t i = firstNew; i < firstNew + requested; ++i)
            FuzzCheck(storage.invStartLifetime[i] >= 0.0f && storage.invStartLifetime[i] <= 1e5f);

        // The same step as a procedural batch.
        ParticleEmissionBatch batch;
        batch.cycleTime = t;
        batch.age = dt;
        batch.firstSubStep = 0.0f;
        batch.subStepInterval = dt / 8.0f;
        batch.count = static_cast<uint32_t>(std::min<uint64_t>(distance + rate, 8u));
        batch.spreadCount = batch.count / 2;
        const size_t count = storage.GetParticleCount();
        // Whole groups of four are written from the count on.
        storage.Resize(count + RoundUpToMultipleOf(batch.count, 4));
        size_t written = count;
        m.initial.StartScheduled(s, storage, identity, Vector3f(0.0f, 0.0f, 0.0f), batch, written);
        FuzzCheck(written >= count && written <= count + batch.count);
        storage.Resize(written);

        playback.cycleTime = t;
        const float dts[4] = {dt, dt, dt, dt};
        m.initial.Update(s, playback, storage, 0, storage.GetParticleCount(), dts, true);
        if (storage.GetParticleCount() > 1024)
            storage.Resize(0);
        t = next;
    }

    const int room = m.sub.GetSubEmittersCount();
    std::vector<ParticleSystem*> systems(static_cast<size_t>(room));
    std::vector<int32_t> properties(static_cast<size_t>(room));
    int32_t births = 0, collisions = 0, deaths = 0;
    const int n = m.sub.GetSubEmitters(&system, systems.data(), properties.data(), births, collisions, deaths);
    FuzzCheck(n >= 0 && n <= room && births + collisions + deaths == n);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(
        argc, argv, {&RegisterObjectModelClasses, &RegisterTransformClasses, &RegisterParticleSystemClass});
    ParticleSystem* current = Object::Produce<ParticleSystem>();
    FuzzCheck(current != nullptr);
    s_Trees[kStoredVersions - 1] = new TypeTree();
    GenerateObjectTypeTree(*current, *s_Trees[kStoredVersions - 1], 0);
    Object::Delete(current);
    for (int version = 1; version < kStoredVersions; ++version)
    {
        StoredParticleSystemOld old;
        old.version = version;
        old.withInitialModule = true;
        s_Trees[version - 1] = Describe(old);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    const bool checked = (data[0] & 1) != 0;
    const int version = (data[0] >> 1) & 7;
    ParticleSystem* system = Object::Produce<ParticleSystem>();
    FuzzCheck(system != nullptr);
    if (checked)
    {
        const TypeTree& tree = *s_Trees[version >= 1 && version <= kStoredVersions ? version - 1 : kStoredVersions - 1];
        ReadChecked(data + 1, size - 1, tree, *system);
    }
    else
        ReadStreamed(data + 1, size - 1, *system);
    CheckLoaded(*system);
    EmitForAWhile(*system);

    // The game object the bytes name is not there; the rest writes and reads back as it is.
    const std::vector<uint8_t> written = Write(*system);
    ParticleSystem* again = Object::Produce<ParticleSystem>();
    FuzzCheck(again != nullptr);
    FuzzCheck(ReadStreamed(written.data(), written.size(), *again));
    FuzzCheck(Write(*again) == written);
    Object::Delete(again);
    Object::Delete(system);
    return 0;
}
