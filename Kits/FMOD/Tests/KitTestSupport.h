#pragma once
// Test support for the audio kit: a system on a chosen output, torn down with the test, and the
// samples of a WAV file the WAV writer wrote.

#include "Kits/FMOD/FMOD.h"
#include "Kits/FMOD/FMODPlatform.h"
#include "Kits/FMOD/FMODTesting.h"

#include <string>
#include <vector>

namespace KitTest
{
struct WavFile
{
    bool valid = false;
    // What the reader complained of, one line each; a valid file has nothing here.
    std::string problems;
    // The format tag: 3 (float) or 0xFFFE (extensible, of float samples).
    int format = 0;
    int channels = 0;
    int rate = 0;
    int bits = 0;
    std::vector<float> samples;
};
// Reads a 32-bit float WAVE file through libsndfile rather than the kit's own reader, as other
// programs would; valid is false when the file is not one or the reader had to overlook
// anything in it.
WavFile ReadWav(const std::string& path);

// A DSP description whose read writes a ramp: sample value = start + frame number (counted
// from the unit's first read) on every output channel, so each output sample says which source
// frame it came from. Its user data (a RampState) keeps the count.
struct RampState
{
    double next = 1.0;
    int reads = 0;
    int lastInChannels = 0;
    int lastOutChannels = 0;
    unsigned int lastLength = 0;
};
FMOD_DSP_DESCRIPTION RampDescription(RampState* state);

// Puts the platform output and the kit's test hooks back as a test found them.
class ScopedKitState
{
public:
    ScopedKitState();
    ~ScopedKitState();

private:
    FMOD::PlatformOutput m_Output;
    std::string m_Path;
};
} // namespace KitTest
