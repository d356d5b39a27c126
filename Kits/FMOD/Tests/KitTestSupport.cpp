/*
 * Supplies the audio tests with a predictable sound source, an independent reader for WAV files
 * and a guard for the kit's global state. A test hands a RampState to RampDescription, and the
 * mixer's calls to RampRead then advance that state.
 */
#include "Kits/FMOD/Tests/KitTestSupport.h"

#include <sndfile.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <sstream>

namespace KitTest
{
namespace
{
// Ignores its input and writes interleaved frames, one value per frame. With next at 1, two stereo
// frames come out as 1, 1, 2, 2 and next becomes 3, so the following block carries on without a
// gap. Floats hold whole numbers exactly up to 16777216.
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
    SF_INFO info = {};
    SNDFILE* file = sf_open(path.c_str(), SFM_READ, &info);
    if (file == nullptr)
    {
        // Without a handle, libsndfile returns the error of the failed open.
        wav.problems = sf_strerror(nullptr);
        return wav;
    }
    // The reader marks what it overlooked with a line of asterisks first.
    std::vector<char> log(16384, '\0');
    sf_command(file, SFC_GET_LOG_INFO, log.data(), static_cast<int>(log.size()));
    std::istringstream lines(std::string(log.data()));
    for (std::string line; std::getline(lines, line);)
        if (!line.empty() && line[0] == '*')
            wav.problems += line + "\n";
    const int type = info.format & SF_FORMAT_TYPEMASK;
    const int subtype = info.format & SF_FORMAT_SUBMASK;
    if (subtype != SF_FORMAT_FLOAT || (type != SF_FORMAT_WAV && type != SF_FORMAT_WAVEX))
        wav.problems += "not a WAVE file of 32-bit float samples\n";
    wav.format = type == SF_FORMAT_WAVEX ? 0xFFFE : (type == SF_FORMAT_WAV ? 3 : 0);
    wav.bits = subtype == SF_FORMAT_FLOAT ? 32 : 0;
    wav.channels = info.channels;
    wav.rate = info.samplerate;
    wav.samples.resize(static_cast<size_t>(info.frames) * static_cast<size_t>(info.channels));
    // A file without frames is not read, and 0 still matches the header's count.
    const sf_count_t read = wav.samples.empty() ? 0 : sf_readf_float(file, wav.samples.data(), info.frames);
    if (read != info.frames)
        wav.problems += "fewer frames than the header gives\n";
    sf_close(file);
    wav.valid = wav.problems.empty();
    return wav;
}

// Zeroing leaves the unused callbacks null. Only the pointer to state is stored, so state must
// outlive the DSP.
FMOD_DSP_DESCRIPTION RampDescription(RampState* state)
{
    FMOD_DSP_DESCRIPTION description;
    std::memset(&description, 0, sizeof(description));
    std::strcpy(description.name, "Ramp");
    description.read = &RampRead;
    description.userdata = state;
    return description;
}

// The path is copied into m_Path and the saved output pointed at that copy, so later output
// changes can't invalidate it.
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
