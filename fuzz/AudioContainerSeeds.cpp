// Writes the seed corpus of fuzz_audiocontainer: clip containers with a PCM16 entry, a stereo
// Ogg Vorbis entry and both, each padded to the size (modulo three) that chooses a blocking,
// non-blocking or streaming open, and a 16-bit WAV file.

#include "Kits/FMOD/FMODSound.h"
#include "fuzz/SeedWriter.h"

#include <cmath>
#include <cstdint>
#include <string>
#include <vector>

namespace
{
FMOD::ClipEntry Tone(int channels, int codec, size_t frames)
{
    FMOD::ClipEntry entry;
    entry.channels = channels;
    entry.rate = 22050;
    entry.codec = codec;
    entry.samples.resize(frames * channels);
    for (size_t i = 0; i < entry.samples.size(); ++i)
        entry.samples[i] = static_cast<int16_t>(8000 * std::sin(i * 0.07));
    return entry;
}

std::vector<unsigned char> Wav()
{
    std::vector<unsigned char> bytes = {'R', 'I', 'F', 'F', 0,  0, 0,   0,   'W', 'A',  'V',  'E', 'f', 'm',  't',
                                        ' ', 16,  0,   0,   0,  1, 0,   1,   0,   0x22, 0x56, 0,   0,   0x44, 0xAC,
                                        0,   0,   2,   0,   16, 0, 'd', 'a', 't', 'a',  16,   0,   0,   0};
    for (int i = 0; i < 8; ++i)
    {
        bytes.push_back(static_cast<unsigned char>(i * 31));
        bytes.push_back(static_cast<unsigned char>(i * 7));
    }
    bytes[4] = static_cast<unsigned char>(bytes.size() - 8);
    return bytes;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    const std::vector<std::vector<FMOD::ClipEntry>> containers = {
        {Tone(1, 0, 64)}, {Tone(2, 1, 600)}, {Tone(1, 0, 32), Tone(2, 1, 300)}};
    int written = 0;
    for (size_t i = 0; i < containers.size(); ++i)
    {
        std::vector<unsigned char> bytes;
        if (FMOD::ClipContainer_Write(containers[i].data(), static_cast<int>(containers[i].size()), &bytes) != FMOD_OK)
            return 1;
        // Bytes after the last payload are not read, so padding only picks the kind of open.
        for (size_t open = 0; open < 3; ++open)
        {
            std::vector<unsigned char> seed = bytes;
            while (seed.size() % 3 != open)
                seed.push_back(0);
            if (!WriteSeed(folder, "container" + std::to_string(i) + "-" + std::to_string(open), seed))
                return 1;
            ++written;
        }
    }
    if (!WriteSeed(folder, "wav16", Wav()))
        return 1;
    return written > 0 ? 0 : 1;
}
