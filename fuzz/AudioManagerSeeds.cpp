// Writes the seed corpus of fuzz_audiomanager: the default settings and settings with every
// stored field set (plugin names included), each for the streamed read, the checked read and the
// checked read in the other byte order.

#include "Modules/Audio/Public/AudioManager.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

#include <algorithm>
#include <vector>

namespace
{
std::vector<uint8_t> Write(AudioManager& manager, uint8_t mode)
{
    std::vector<uint8_t> bytes = StoredObjectSeed(manager, mode);
    // The other byte order: the eight 4-byte settings at the front.
    if ((mode & 2) != 0)
        for (size_t at = 1; at + 4 <= bytes.size() && at < 33; at += 4)
            std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(at),
                         bytes.begin() + static_cast<std::ptrdiff_t>(at + 4));
    return bytes;
}

void Fill(AudioManager& manager)
{
    manager.SetVolume(0.75f);
    manager.SetRolloffScale(2.0f);
    manager.SetSpeakerModeSetting(5);
    manager.SetSampleRateSetting(22050);
    manager.SetDSPBufferSizeSetting(512);
    manager.SetVirtualVoiceCount(64);
    manager.SetRealVoiceCount(16);
    manager.SetSpatializerPluginSetting("Spatializer");
    manager.SetAmbisonicDecoderPluginSetting("Decoder");
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    StartFuzzedEngineWithClasses(&argc, &argv, {&RegisterObjectModelClasses, &RegisterAudioManagerClasses});

    return WritePlainAndFullObjectSeeds<AudioManager>(folder, {0, 1, 3}, &Fill, &Write) ? 0 : 1;
}
