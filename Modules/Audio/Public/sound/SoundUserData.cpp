/*
 * Supplies the type-name texts and CRC-32 tags for two kinds of sound user data, and the check
 * that halts audio calls made off the main thread. Each tag is hashed from the same text its
 * string getter returns, so editing a text changes its tag as well.
 */
#include "Modules/Audio/Public/sound/SoundUserData.h"

#include "Runtime/Core/Hash/CRC32.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Core/Utilities/TrapProgram.h"

#include <cstring>

namespace
{
const char* const kSoundInstanceTypeName =
    "static const char *SoundUserDataGeneric::GetUserDataString() [T = SoundHandle::Instance]";
const char* const kChannelInstanceTypeName =
    "static const char *SoundUserDataGeneric::GetUserDataString() [T = SoundChannelInstance]";

uint32_t TagOf(const char* text)
{
    return ComputeCRC32(text, std::strlen(text));
}
} // namespace

const char* GetSoundUserDataString_SoundInstance()
{
    return kSoundInstanceTypeName;
}

const char* GetSoundUserDataString_ChannelInstance()
{
    return kChannelInstanceTypeName;
}

uint32_t GetSoundUserDataTag_SoundInstance()
{
    // A function-local static is set on the first call; in C++11 and later, threads arriving
    // meanwhile wait for it.
    static const uint32_t s_Tag = TagOf(kSoundInstanceTypeName);
    return s_Tag;
}

uint32_t GetSoundUserDataTag_ChannelInstance()
{
    static const uint32_t s_Tag = TagOf(kChannelInstanceTypeName);
    return s_Tag;
}

void AudioMainThreadCheck(const char* signature)
{
    if (!CurrentThread::HasMainThread() || CurrentThread::IsMainThread())
        return;
    ErrorStringMsg("Function %s may only be called from main thread!", signature);
    TrapProgram();
}
