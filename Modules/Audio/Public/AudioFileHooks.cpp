/*
 * Lets FMOD read sound files through the engine's FileAccessor. Four small adapters drop the
 * arguments that are not needed and cast the int results to the kit's codes. AudioFileOpen checks
 * the name and allocates an accessor whose address becomes the kit's handle; reads and seeks work
 * on it until AudioFileClose deletes it, so a handle is closed once and not used afterwards.
 */
#include "Modules/Audio/Public/AudioFileHooks.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/PathNameUtility.h"
#include "Runtime/Files/FileAccessor.h"
#include "Runtime/Files/FileUtilities.h"
#include "Runtime/Persistent/PersistentManager.h"

namespace
{
// The adapters cast these straight to FMOD_RESULT, so the numbers have to match the kit's.
enum AudioFileResult
{
    kAudioFileOk = 0,
    kAudioFileBad = 19,
    kAudioFileEnd = 22,
    kAudioFileNotFound = 23,
    kAudioFileInvalidHandle = 33,
    kAudioFileNoMemory = 43,
};

FMOD_RESULT OpenHook(const char* name, int /*unicode*/, unsigned int* size, void** handle, void** /*userData*/)
{
    return static_cast<FMOD_RESULT>(AudioFileOpen(name, size, handle));
}

FMOD_RESULT CloseHook(void* handle, void* /*userData*/)
{
    return static_cast<FMOD_RESULT>(AudioFileClose(handle));
}

FMOD_RESULT ReadHook(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead, void* /*userData*/)
{
    return static_cast<FMOD_RESULT>(AudioFileRead(handle, buffer, size, bytesRead));
}

FMOD_RESULT SeekHook(void* handle, unsigned int position, void* /*userData*/)
{
    return static_cast<FMOD_RESULT>(AudioFileSeek(handle, position));
}
} // namespace

void InstallAudioFileHooks(FMOD::System* system)
{
    // Block alignment -1 leaves it to the kit.
    AUDIO_CHECK(system->setFileSystem(&OpenHook, &CloseHook, &ReadHook, &SeekHook, NULL, NULL, -1));
}

bool IsAudioFileNameAllowed(const char* name)
{
    if (name == nullptr || name[0] == '\0')
    {
        ErrorString("The audio system was asked to open a file without a name.");
        return false;
    }
    // Stands before the mounted-handler test, which accepts at once, so "archive:/a/../b" is
    // refused too.
    if (HasDotDotComponent(name))
    {
        ErrorStringMsg("Refusing to open the sound file '%s': its path leaves its folder.", name);
        return false;
    }
    // What a mounted archive serves ("archive:/...") is data; any other absolute path or
    // scheme names something outside it.
    if (IsPathServedByMountedHandler(name))
        return true;
    // The leading separators are tested by hand, so they are refused whatever IsAbsolutePath makes
    // of them.
    if (name[0] == '/' || name[0] == '\\' || IsAbsolutePath(name))
    {
        ErrorStringMsg("Refusing to open the sound file '%s': absolute paths are not read.", name);
        return false;
    }
    if (HasURLScheme(name))
    {
        ErrorStringMsg("Refusing to open the sound file '%s': it names a location outside the data.", name);
        return false;
    }
    // A relative name is judged by where it resolves to. Without a manager there is no data folder
    // to compare with, and the name passes.
    PersistentManager* manager = GetPersistentManagerPtr();
    if (manager != nullptr && !manager->IsPathInsideDataFolder(ResolveAbsolutePath(name)))
    {
        ErrorStringMsg("Refusing to open the sound file '%s': it lies outside the data folder and the mounted "
                       "archives.",
                       name);
        return false;
    }
    return true;
}

int AudioFileOpen(const char* name, unsigned int* size, void** handle)
{
    if (!IsAudioFileNameAllowed(name))
        return kAudioFileNotFound;
    // May answer null instead of aborting, so the kit can be told that memory ran out.
    void* memory = AllocateWithLabel(sizeof(FileAccessor), alignof(FileAccessor), kMemAudio, kAllocateOptionMayFail,
                                     __FILE__, __LINE__);
    if (memory == nullptr)
        return kAudioFileNoMemory;
    FileAccessor* file = new (memory) FileAccessor();
    if (!file->Open(ResolveAbsolutePath(name).c_str(), FileRead))
    {
        // The kit gets no handle from a failed open and so would never close this one.
        VIREL_DELETE(file, kMemAudio);
        return kAudioFileNotFound;
    }
    if (size != nullptr)
        *size = static_cast<unsigned int>(file->Size());
    *handle = file;
    return kAudioFileOk;
}

int AudioFileClose(void* handle)
{
    if (handle == nullptr)
        return kAudioFileBad;
    FileAccessor* file = static_cast<FileAccessor*>(handle);
    const bool closed = file->Close();
    // Deleted even when closing failed, so the handle is gone whichever code is returned.
    VIREL_DELETE(file, kMemAudio);
    return closed ? kAudioFileOk : kAudioFileBad;
}

int AudioFileRead(void* handle, void* buffer, unsigned int size, unsigned int* bytesRead)
{
    if (handle == nullptr)
        return kAudioFileInvalidHandle;
    uint64_t read = 0;
    if (!static_cast<FileAccessor*>(handle)->Read(size, buffer, &read))
        return kAudioFileBad;
    if (bytesRead != nullptr)
        *bytesRead = static_cast<unsigned int>(read);
    // A short read still reports its bytes: asking for 4096 with 1000 left gives 1000 and the
    // end-of-file code. A read that stops exactly at the end answers success.
    return read < size ? kAudioFileEnd : kAudioFileOk;
}

int AudioFileSeek(void* handle, unsigned int position)
{
    if (handle == nullptr)
        return kAudioFileInvalidHandle;
    return static_cast<FileAccessor*>(handle)->Seek(position, kFileSeekBegin) ? kAudioFileOk : kAudioFileBad;
}
