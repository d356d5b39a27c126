// Writes the seed corpus of fuzz_particlesystemread: the stored form of a new particle system
// (its component's fields, then the settings) and of one with values off their defaults in
// every block, each for the streamed and the checked read, and the main settings as versions 1
// to 4 stored them (with an initial module of version 1), for the checked read of that version.
// Then systems whose start values and emission are out of every range: NaN, infinite and huge
// rates, burst counts, lifetimes and particle limits, eight bursts repeating without limit, a
// streamed burst array of twelve, and sub-emitters naming missing systems.

#include "Runtime/Particles/Testing/ParticleStoredForms.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// The component's fields come first in a particle system's stored form: its game object, null.
struct ComponentFields
{
    PPtr<Object> gameObject;
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(gameObject, "m_GameObject");
    }
};

template <class Record> std::vector<uint8_t> Seed(Record& record, uint8_t mode, bool withComponent)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    ComponentFields component;
    if (withComponent)
        component.Transfer(transfer);
    record.Transfer(transfer);
    transfer.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()) + 1);
    bytes[0] = mode;
    if (bytes.size() > 1)
        writer.CopyTo(bytes.data() + 1);
    return bytes;
}
// Values out of range in the blocks the start values and emission read.
void FillExtremes(StoredParticleSystem& s, float extreme)
{
    ParticleModuleSet& m = *s.modules;
    s.settings.lengthInSec = 0.1f;
    m.initial.maxNumParticles = std::numeric_limits<int32_t>::max();
    m.initial.startLifetime.Reset(kMinMaxCurveTwoConstants, extreme);
    m.initial.startSize.Reset(kMinMaxCurveConstant, extreme);
    m.initial.size3D = true;
    m.initial.rotation3D = true;
    m.initial.gravityModifier.Reset(kMinMaxCurveTwoConstants, extreme);
    m.initial.randomizeRotationDirection = extreme;
    m.emission.rateOverTime.Reset(kMinMaxCurveConstant, extreme);
    m.emission.rateOverDistance.Reset(kMinMaxCurveTwoConstants, extreme);
    m.emission.m_BurstCount = EmissionModule::kMaxEmissionBursts;
    for (int i = 0; i < EmissionModule::kMaxEmissionBursts; ++i)
    {
        ParticleSystemEmissionBurst& burst = m.emission.m_Bursts[i];
        burst.time = 1000.0f + static_cast<float>(i); // markers for the twelve-burst seed
        burst.cycleCount = 0;
        burst.repeatInterval = 0.0f;
        burst.countCurve.Reset(kMinMaxCurveTwoConstants, extreme);
        burst.countCurve.minScalar = -extreme;
    }
    m.sub.enabled = true;
    m.sub.subEmitters.resize(3);
    m.sub.subEmitters[0].emitter = PPtr<ParticleSystem>(41);
    m.sub.subEmitters[2].type = 9;
}

// The streamed bytes with the eight bursts' array grown to twelve (the last burst repeated) and
// the stored count saying so: more than the slots hold.
std::vector<uint8_t> TwelveBursts(std::vector<uint8_t> bytes)
{
    const auto find = [&](float value, size_t from)
    {
        uint8_t pattern[4];
        std::memcpy(pattern, &value, 4);
        for (size_t i = from; i + 4 <= bytes.size(); ++i)
            if (std::memcmp(bytes.data() + i, pattern, 4) == 0)
                return i;
        return bytes.size();
    };
    const size_t first = find(1000.0f, 0);
    const size_t second = find(1001.0f, first);
    const size_t last = find(1007.0f, second);
    if (first < 8 || last >= bytes.size())
        return bytes;
    const size_t stride = second - first;
    const std::vector<uint8_t> burst(bytes.begin() + static_cast<long>(last),
                                     bytes.begin() + static_cast<long>(last + stride));
    for (int i = 0; i < 4; ++i)
        bytes.insert(bytes.begin() + static_cast<long>(last + stride), burst.begin(), burst.end());
    const int32_t twelve = 12;
    std::memcpy(bytes.data() + first - 8, &twelve, 4); // m_BurstCount
    std::memcpy(bytes.data() + first - 4, &twelve, 4); // the array's size
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    StartFuzzedEngine(&argc, &argv);
    bool ok = true;
    for (uint8_t mode : {uint8_t(0), uint8_t(1)})
    {
        StoredParticleSystem plain;
        ok = WriteSeed(folder, "plain-" + std::to_string(mode), Seed(plain, mode, true)) && ok;
        StoredParticleSystem full;
        FillStoredParticleSystem(full);
        ok = WriteSeed(folder, "full-" + std::to_string(mode), Seed(full, mode, true)) && ok;
    }
    for (int version = 1; version <= 4; ++version)
    {
        StoredParticleSystemOld old;
        old.version = version;
        old.withInitialModule = true;
        old.initial.inheritVelocity = 0.5f;
        old.randomSeed = version == 3 ? 1234 : 0;
        old.moveWithTransform = version != 2;
        old.startDelay = 1.5f;
        const uint8_t mode = static_cast<uint8_t>(1 | (version << 1));
        ok = WriteSeed(folder, "version" + std::to_string(version), Seed(old, mode, false)) && ok;
    }
    const float extremes[] = {std::numeric_limits<float>::quiet_NaN(), std::numeric_limits<float>::infinity(), 3e38f,
                              1e10f};
    for (size_t e = 0; e < sizeof(extremes) / sizeof(extremes[0]); ++e)
        for (uint8_t mode : {uint8_t(0), uint8_t(1)})
        {
            StoredParticleSystem extreme;
            FillExtremes(extreme, extremes[e]);
            std::vector<uint8_t> bytes = Seed(extreme, mode, true);
            const std::string name = "extreme" + std::to_string(e) + "-" + std::to_string(mode);
            ok = WriteSeed(folder, name, bytes) && ok;
            if (mode == 0)
                ok = WriteSeed(folder, name + "-twelve-bursts", TwelveBursts(bytes)) && ok;
        }
    return ok ? 0 : 1;
}
