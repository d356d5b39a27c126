#include "Kits/FMOD/Tests/KitTestSupport.h"

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace KitTest
{
namespace
{
uint32_t U32(const unsigned char* at)
{
    return at[0] | (at[1] << 8) | (at[2] << 16) | (static_cast<uint32_t>(at[3]) << 24);
}

FMOD_RESULT RampRead(FMOD_DSP_STATE* state, float*, float* out, unsigned int length, int inchannels, int outchannels)
{
    void* data = nullptr;
    FMOD_RESULT result = state->instance->getUserData(&data);
    if (result != FMOD_OK)
        return result;
    RampState* ramp = static_cast<RampState*>(data);
    ++ramp->reads;
    ramp->lastInChannels = inchannels;
    ramp->lastOutChannels = outchannels;
    ramp->lastLength = length;
    for (unsigned int f = 0; f < length; ++f)
    {
        for (int c = 0; c < outchannels; ++c)
            out[f * outchannels + c] = static_cast<float>(ramp->next);
        ramp->next += 1.0;
    }
    return FMOD_OK;
}
} // namespace

WavFile ReadWav(const std::string& path)
{
    WavFile wav;
    FILE* file = std::fopen(path.c_str(), "rb");
    if (file == nullptr)
        return wav;
    std::vector<unsigned char> bytes;
    unsigned char chunk[4096];
    size_t got = 0;
    while ((got = std::fread(chunk, 1, sizeof(chunk), file)) > 0)
        bytes.insert(bytes.end(), chunk, chunk + got);
    std::fclose(file);
    if (bytes.size() < 44 || std::memcmp(bytes.data(), "RIFF", 4) != 0 || std::memcmp(bytes.data() + 8, "WAVE", 4) != 0)
        return wav;
    if (U32(bytes.data() + 4) != bytes.size() - 8)
        return wav;
    wav.format = bytes[20] | (bytes[21] << 8);
    wav.channels = bytes[22] | (bytes[23] << 8);
    wav.rate = static_cast<int>(U32(bytes.data() + 24));
    wav.bits = bytes[34] | (bytes[35] << 8);
    const uint32_t data = U32(bytes.data() + 40);
    if (std::memcmp(bytes.data() + 36, "data", 4) != 0 || data != bytes.size() - 44)
        return wav;
    wav.samples.resize(data / 4);
    std::memcpy(wav.samples.data(), bytes.data() + 44, wav.samples.size() * 4);
    wav.valid = true;
    return wav;
}

FMOD_DSP_DESCRIPTION RampDescription(RampState* state)
{
    FMOD_DSP_DESCRIPTION description;
    std::memset(&description, 0, sizeof(description));
    std::strcpy(description.name, "Ramp");
    description.read = &RampRead;
    description.userdata = state;
    return description;
}

ScopedKitState::ScopedKitState() : m_Output(FMOD::Platform_GetOutput())
{
    if (m_Output.wavPath != nullptr)
        m_Path = m_Output.wavPath;
    m_Output.wavPath = m_Path.c_str();
    FMOD::Testing_Reset();
}

ScopedKitState::~ScopedKitState()
{
    FMOD::Testing_Reset();
    FMOD::Platform_SetOutput(m_Output);
}
} // namespace KitTest
