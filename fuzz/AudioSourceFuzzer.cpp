// Feeds arbitrary bytes as the stored form of an audio source. The first byte picks the read:
// bit 0 the checked read instead of the streamed one, bit 1 the other byte order for the checked
// read, bits 2-3 the stored version the checked read is told (1 to 4; the first layout has a tree
// of its own, the later ones share the current fields). The read source then runs its consistency
// check, its settings and one parameter update, as a loaded source does. A read may log, and so
// may a refused pitch; nothing may crash, leak, hang or touch memory outside its buffers, and the
// settings in force afterwards are in range.

#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>

namespace
{
// The first layout: a clip, the play-on-awake flag and a volume range with a rolloff factor.
struct FirstLayout
{
    PPtr<Object> gameObject;
    uint8_t enabled = 1;
    PPtr<AudioClip> clip;
    bool playOnAwake = true;
    float volume = 1.0f;
    float pitch = 1.0f;
    float minVolume = 0.0f;
    float maxVolume = 1.0f;
    float rolloffFactor = 1.0f;
    bool loop = false;

    static const char* GetTypeString() { return "AudioSource"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.SetVersion(1);
        transfer.Transfer(gameObject, "m_GameObject");
        transfer.Transfer(enabled, "m_Enabled");
        transfer.Align();
        transfer.Transfer(clip, "m_audioClip");
        transfer.Transfer(playOnAwake, "m_PlayOnAwake");
        transfer.Transfer(volume, "m_Volume");
        transfer.Transfer(pitch, "m_Pitch");
        transfer.Transfer(minVolume, "m_MinVolume");
        transfer.Transfer(maxVolume, "m_MaxVolume");
        transfer.Transfer(rolloffFactor, "m_RolloffFactor");
        transfer.Transfer(loop, "Loop");
    }
};

TypeTree* s_Trees[4] = {};

void ReadStreamed(const uint8_t* data, size_t size, AudioSource& source)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    source.VirtualTransferRead(transfer);
    transfer.GetCursor().Close();
}

void ReadChecked(const uint8_t* data, size_t size, uint32_t flags, const TypeTree& tree, AudioSource& source)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(flags);
    transfer.SetupRead(reader, 0, size, tree);
    TransferObjectCheckedRead(source, transfer);
    transfer.EndRead();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv,
                                 {&RegisterObjectModelClasses, &RegisterAudioClipClasses, &RegisterAudioListenerClasses,
                                  &RegisterAudioSourceClasses});
    AudioSource* source = Object::Produce<AudioSource>();
    FuzzCheck(source != nullptr);
    FirstLayout first;
    s_Trees[0] = new TypeTree();
    TypeTreeTransfer(*s_Trees[0], 0).TransferRoot(first, "AudioSource");
    for (int version = 2; version <= 4; ++version)
    {
        TypeTree* tree = new TypeTree();
        GenerateObjectTypeTree(*source, *tree, 0);
        tree->GetNode(tree->Root())->m_Version = version;
        s_Trees[version - 1] = tree;
    }
    Object::Delete(source);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    AudioSource* source = Object::Produce<AudioSource>();
    FuzzCheck(source != nullptr);
    const uint8_t mode = data[0];
    if ((mode & 1) != 0)
        ReadChecked(data + 1, size - 1, (mode & 2) != 0 ? kTransferOtherByteOrder : 0, *s_Trees[(mode >> 2) & 3],
                    *source);
    else
        ReadStreamed(data + 1, size - 1, *source);
    source->CheckConsistency();
    source->ApplySettings();
    source->UpdateParameterCache();

    FuzzCheck(source->GetVolume() >= 0.0f && source->GetVolume() <= 1.0f);
    FuzzCheck(source->GetPriority() >= 0 && source->GetPriority() <= 256);
    FuzzCheck(source->GetPitch() >= -3.0f && source->GetPitch() <= 3.0f);
    FuzzCheck(source->GetDopplerLevel() >= 0.0f && source->GetDopplerLevel() <= 5.0f);
    FuzzCheck(source->GetMinDistance() >= 0.0f && source->GetMaxDistance() >= source->GetMinDistance());
    const AudioSourceCache& cache = source->GetCache();
    FuzzCheck(cache.spatialBlendLevel >= 0.0f && cache.spatialBlendLevel <= 1.0f);
    FuzzCheck(cache.spread >= 0.0f && cache.spread <= 360.0f);
    FuzzCheck(cache.stereoPan >= -1.0f && cache.stereoPan <= 1.0f);
    FuzzCheck(cache.reverbLevel >= 0.0f && cache.reverbLevel <= 1.1f);
    FuzzCheck(cache.distanceAttenuation >= 0.0f && cache.distanceAttenuation <= 1.0f);
    FuzzCheck(std::isfinite(cache.dopplerPitch) && cache.dopplerPitch > 0.0f);
    Object::Delete(source);
    return 0;
}
