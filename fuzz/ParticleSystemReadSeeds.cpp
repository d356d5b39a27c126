// Writes the seed corpus of fuzz_particlesystemread: the stored form of a new particle system
// (its component's fields, then the settings) and of one with values off their defaults in
// every block, each for the streamed and the checked read, and the main settings as versions 1
// to 4 stored them (with an initial module of version 1), for the checked read of that version.

#include "Runtime/Particles/Testing/ParticleStoredForms.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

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
    return ok ? 0 : 1;
}
