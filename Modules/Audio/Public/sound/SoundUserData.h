#pragma once
// SoundUserDataGeneric: the user data the engine hands to kit sounds and channels, tagged with
// the CRC-32 of its owner type's name so that a kit callback accepts only user data of the type
// it expects. AudioMainThreadCheck: the audio main-thread rule.

#include <cstdint>

struct SoundUserDataGeneric
{
    uint32_t typeTag;
    void* owner;
    const char* typeName;
};

// The type-name texts and their tags (computed once per process).
const char* GetSoundUserDataString_SoundInstance();
const char* GetSoundUserDataString_ChannelInstance();
uint32_t GetSoundUserDataTag_SoundInstance();
uint32_t GetSoundUserDataTag_ChannelInstance();

// On any thread but the main one: logs "Function <signature> may only be called from main
// thread!" and halts the process on a trap. Nothing before the main thread is recorded.
void AudioMainThreadCheck(const char* signature);
#define AUDIO_MAIN_THREAD_CHECK(signature) AudioMainThreadCheck(signature)
