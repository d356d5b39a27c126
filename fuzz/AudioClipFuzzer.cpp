// Feeds arbitrary bytes as the stored form of an audio clip and as the file its sound comes from.
// Byte 0 picks the read: bit 0 the checked read (through the tree the clip describes) instead of
// the streamed one, bit 1 the other byte order for the checked read, bit 2 a load on the loading
// thread (the threaded after-load, then the main thread's) instead of the main thread's alone,
// bit 3 keeps the resource's file name as read instead of pointing it at the input's file (its
// offset and size stay as read either way). Bytes 1-4 are the stored form's length S, then S bytes
// of it; the rest is the file. A loaded clip is used as a scene uses it: its sound opened from the
// resource's range on a running audio manager, played, a few frames mixed, its data unloaded and
// loaded again, then the clip destroyed. Reads and opens may log; nothing may crash, leak, hang or
// touch memory outside its buffers, and a clip whose sound opened plays from that sound.
//
// Speed: 129 inputs a second before the mixer's per-sample loops were left out of the coverage
// (fuzz/coverage-ignorelist.txt; the main thread waits for every block mixed), 240 after.
// (Inputs a second over 15 s from the seed corpus, leak check off, on a machine shared with
// other builds.)

#include "Kits/FMOD/FMOD.h"
#include "Kits/FMOD/FMODPlatform.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/sound/SoundChannel.h"
#include "Modules/Audio/Public/sound/SoundManager.h"
#include "Runtime/Files/FileSystem.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Persistent/PersistentManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/TypeTree.h"
#include "fuzz/FuzzSupport.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>

namespace
{
TypeTree* s_Tree = nullptr;
AudioManager* s_Manager = nullptr;
std::string s_File;
const char kFileName[] = "sharedassets0.resS";

void ReadStreamed(const uint8_t* data, size_t size, AudioClip& clip)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    BinaryReadTransfer transfer(0);
    transfer.GetCursor().Open(reader, 0, size);
    clip.VirtualTransferRead(transfer);
    transfer.GetCursor().Close();
}

void ReadChecked(const uint8_t* data, size_t size, uint32_t flags, AudioClip& clip)
{
    const uint8_t* block = data;
    MemoryCacherReadBlocks reader(&block, size, size == 0 ? 1 : size);
    CheckedReadTransfer transfer(flags);
    transfer.SetupRead(reader, 0, size, *s_Tree);
    TransferObjectCheckedRead(clip, transfer);
    transfer.EndRead();
}

void Frame()
{
    s_Manager->GetSoundManager()->Update();
    s_Manager->GetFMODSystem()->update();
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngineWithClasses(
        argc, argv, {&RegisterObjectModelClasses, &RegisterAudioManagerClasses, &RegisterAudioClipClasses});
    if (GetFileSystem() == nullptr)
        CreateFileSystem();
    CreatePersistentManager();
    // Sound files are named relative to the data folder, the current directory as in the player.
    const std::string folder = MakeFuzzFolder("audioclip");
    GetPersistentManager().SetDataFolder(folder.c_str());
    GetFileSystem()->SetCurrentDirectory(folder.c_str());
    s_File = folder + "/" + kFileName;
    FMOD::PlatformOutput output;
    output.output = FMOD_OUTPUTTYPE_WAVWRITER;
    output.wavPath = "/dev/null";
    FuzzCheck(FMOD::Platform_SetOutput(output) == FMOD_OK);
    s_Manager = Object::Produce<AudioManager>();
    FuzzCheck(s_Manager != nullptr);
    s_Manager->AwakeFromLoad(kDidLoadFromDisk);
    SetManagerInTable(ManagerContext::kAudioManager, s_Manager);
    FuzzCheck(s_Manager->GetSoundManager() != nullptr && s_Manager->GetFMODSystem() != nullptr);
    AudioClip* clip = Object::Produce<AudioClip>();
    FuzzCheck(clip != nullptr);
    s_Tree = new TypeTree();
    GenerateObjectTypeTree(*clip, *s_Tree, 0);
    Object::Delete(clip);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 5)
        return 0;
    const uint8_t mode = data[0];
    uint32_t storedSize = 0;
    std::memcpy(&storedSize, data + 1, sizeof(storedSize));
    if (storedSize > size - 5)
        storedSize = uint32_t(size - 5);
    const uint8_t* stored = data + 5;
    WriteFuzzFile(s_File, stored + storedSize, size - 5 - storedSize);

    AudioClip* clip = Object::Produce<AudioClip>();
    FuzzCheck(clip != nullptr);
    if ((mode & 1) != 0)
        ReadChecked(stored, storedSize, (mode & 2) != 0 ? kTransferOtherByteOrder : 0, *clip);
    else
        ReadStreamed(stored, storedSize, *clip);
    if ((mode & 8) == 0)
    {
        StreamedResource resource = clip->GetResource();
        resource.m_Source = kFileName;
        clip->SetResource(resource);
    }
    if ((mode & 4) != 0)
    {
        clip->AwakeFromLoadThreaded();
        clip->AwakeFromLoad(kDidLoadThreaded);
    }
    else
        clip->AwakeFromLoad(kDidLoadFromDisk);

    SoundChannel channel = clip->CreateChannel(false, 0);
    FuzzCheck(!channel.IsValid() || clip->GetLoadState() != SoundHandleAPI::kLoadStateNone);
    for (int i = 0; i < 3; ++i)
        Frame();
    clip->GetLoadState();
    clip->UnloadAudioData();
    Frame();
    clip->LoadSound();
    Frame();
    Object::Delete(clip);
    Frame();
    return 0;
}
