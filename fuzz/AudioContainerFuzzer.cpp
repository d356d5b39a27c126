// Feeds arbitrary bytes as a sound file to the audio kit through memory file hooks: the clip
// container with its PCM16 and Ogg Vorbis decoders, and plain WAV files, opened blocking and
// non-blocking (the size modulo three chooses) and as a stream, each playable sub-sound then played
// through the WAV writer's mix. A sound either opens with sub-sounds of one to eight channels
// and at least one frame, or is refused with the open's error; a non-blocking open has finished
// (ready or error) by the update after it. Any break of that, a crash or a sanitizer report is a
// finding.

#include "Kits/FMOD/FMOD.h"
#include "Kits/FMOD/FMODPlatform.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>

namespace
{
const uint8_t* s_Data = nullptr;
size_t s_Size = 0;
FMOD::System* s_System = nullptr;

struct MemoryFile
{
    size_t at;
};

FMOD_RESULT Open(const char*, int, unsigned int* size, void** handle, void**)
{
    *size = static_cast<unsigned int>(s_Size);
    *handle = new MemoryFile{0};
    return FMOD_OK;
}

FMOD_RESULT Close(void* handle, void*)
{
    delete static_cast<MemoryFile*>(handle);
    return FMOD_OK;
}

FMOD_RESULT Read(void* handle, void* buffer, unsigned int size, unsigned int* read, void*)
{
    MemoryFile* file = static_cast<MemoryFile*>(handle);
    const size_t count = size < s_Size - file->at ? size : s_Size - file->at;
    std::memcpy(buffer, s_Data + file->at, count);
    file->at += count;
    *read = static_cast<unsigned int>(count);
    return count < size ? FMOD_ERR_FILE_EOF : FMOD_OK;
}

FMOD_RESULT Seek(void* handle, unsigned int position, void*)
{
    if (position > s_Size)
        return FMOD_ERR_FILE_COULDNOTSEEK;
    static_cast<MemoryFile*>(handle)->at = position;
    return FMOD_OK;
}

void Require(bool condition)
{
    if (!condition)
        std::abort();
}

void Check(FMOD_RESULT result)
{
    Require(result == FMOD_OK);
}

bool Start()
{
    FMOD::PlatformOutput output;
    output.output = FMOD_OUTPUTTYPE_WAVWRITER;
    output.wavPath = "/dev/null";
    Check(FMOD::Platform_SetOutput(output));
    Check(FMOD::System_Create(&s_System));
    Check(s_System->setDSPBufferSize(256, 2));
    Check(s_System->setFileSystem(&Open, &Close, &Read, &Seek, nullptr, nullptr, -1));
    Check(s_System->init(32, FMOD_INIT_NORMAL, nullptr));
    return true;
}

void PlayEach(FMOD::Sound* sound)
{
    int count = 0;
    Check(sound->getNumSubSounds(&count));
    FMOD::Channel* channels[4] = {};
    for (int i = 0; i < count && i < 4; ++i)
    {
        FMOD::Sound* sub = nullptr;
        Check(sound->getSubSound(i, &sub));
        int subChannels = 0;
        unsigned int length = 0;
        Check(sub->getFormat(nullptr, nullptr, &subChannels, nullptr));
        Check(sub->getLength(&length, FMOD_TIMEUNIT_PCM));
        Require(subChannels >= 1 && subChannels <= 8 && length >= 1);
        Check(sub->setLoopPoints(length / 3, FMOD_TIMEUNIT_PCM, length, FMOD_TIMEUNIT_PCM));
        Check(s_System->playSound(FMOD_CHANNEL_FREE, sub, false, &channels[i]));
        const FMOD_RESULT moved = channels[i]->setPosition(length / 2, FMOD_TIMEUNIT_PCM);
        Require(moved == FMOD_OK || moved == FMOD_ERR_NOTREADY);
        Check(channels[i]->setMode(FMOD_LOOP_NORMAL));
    }
    if (count == 0)
    {
        FMOD::Channel* channel = nullptr;
        Check(s_System->playSound(FMOD_CHANNEL_FREE, sound, false, &channel));
    }
    Check(s_System->update());
    Check(s_System->update());
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool started = Start();
    (void)started;
    s_Data = data;
    s_Size = size;
    const size_t choice = size % 3;
    const FMOD_MODE mode = choice == 1 ? FMOD_NONBLOCKING : choice == 2 ? FMOD_CREATESTREAM : FMOD_DEFAULT;
    FMOD::Sound* sound = nullptr;
    const FMOD_RESULT result = s_System->createSound("fuzzed", mode | FMOD_LOOP_OFF, nullptr, &sound);
    if (result != FMOD_OK)
    {
        Require(sound == nullptr && (result == FMOD_ERR_FORMAT || result == FMOD_ERR_FILE_BAD));
        return 0;
    }
    Check(s_System->update());
    FMOD_OPENSTATE state = FMOD_OPENSTATE_LOADING;
    FMOD_RESULT opened = FMOD_OK;
    Check(sound->getOpenState(&state, nullptr, nullptr, &opened));
    Require(state == FMOD_OPENSTATE_READY || state == FMOD_OPENSTATE_ERROR);
    Require((state == FMOD_OPENSTATE_ERROR) == (opened != FMOD_OK));
    if (state == FMOD_OPENSTATE_READY)
        PlayEach(sound);
    Check(sound->release());
    // The ended channels are finished here, so none outlives its input.
    Check(s_System->update());
    return 0;
}
