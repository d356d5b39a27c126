// Feeds arbitrary bytes as the stored form of the audio manager. The first byte picks the read:
// bit 0 the checked read (through the tree the manager describes) instead of the streamed one,
// bit 1 the other byte order for the checked read. The manager read is then started as a loaded
// one is, on the no-sound output, and shut down again. A read may log, and so may a start-up
// the settings make fail; neither may crash, leak, hang or touch memory outside its buffers.
//
// Speed: 52 inputs a second before the hash tables' bucket walks were left out of the
// coverage (fuzz/coverage-ignorelist.txt), 123 after; 155 before the mixer's per-sample loops
// were left out too, 307 after. (Inputs a second over 15 s from
// the seed corpus, leak check off, on a machine shared with other builds at load 40 to 70.)

#include "Kits/FMOD/FMODPlatform.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>

namespace
{
TypeTree* s_Tree = nullptr;

void ReadStreamed(const uint8_t* data, size_t size, AudioManager& manager)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    manager.VirtualTransferRead(transfer);
    transfer.GetCursor().Close();
}

void ReadChecked(const uint8_t* data, size_t size, uint32_t flags, AudioManager& manager)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(flags);
    transfer.SetupRead(reader, 0, size, *s_Tree);
    TransferObjectCheckedRead(manager, transfer);
    transfer.EndRead();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(argc, argv, {&RegisterObjectModelClasses, &RegisterAudioManagerClasses});
    FuzzCheck(FMOD::Platform_SetOutput(FMOD::PlatformOutput()) == FMOD_OK);
    AudioManager* manager = Object::Produce<AudioManager>();
    FuzzCheck(manager != nullptr);
    s_Tree = new TypeTree();
    GenerateObjectTypeTree(*manager, *s_Tree, 0);
    Object::Delete(manager);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 1)
        return 0;
    AudioManager* manager = Object::Produce<AudioManager>();
    FuzzCheck(manager != nullptr);
    if ((data[0] & 1) != 0)
        ReadChecked(data + 1, size - 1, (data[0] & 2) != 0 ? kTransferOtherByteOrder : 0, *manager);
    else
        ReadStreamed(data + 1, size - 1, *manager);
    manager->AwakeFromLoad(kDidLoadFromDisk);
    // Whatever was read, the settings in force are in range.
    FuzzCheck(manager->GetVolume() >= 0.0f && manager->GetVolume() <= 1.0f);
    FuzzCheck(manager->GetRealVoiceCount() >= 1 && manager->GetRealVoiceCount() <= 255);
    FuzzCheck(manager->GetVirtualVoiceCount() >= 1 && manager->GetVirtualVoiceCount() <= 4095);
    FuzzCheck(manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr ||
              manager->GetAppliedConfiguration().realVoiceCount == manager->GetRealVoiceCount());
    manager->ShutdownSystem();
    Object::Delete(manager);
    return 0;
}
