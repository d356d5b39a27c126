// Writes the seed corpus of fuzz_audiosource: a source as produced and one with every stored
// field set away from its default (curves of several keys included), each for the streamed read
// and for the checked read as every stored version.

#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Runtime/Objects/ObjectRuntime.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "fuzz/FuzzSupport.h"
#include "fuzz/SeedWriter.h"

namespace
{
void Fill(AudioSource& source)
{
    source.SetVolume(0.5f);
    source.SetPitch(-1.5f);
    source.SetLoop(true);
    source.SetMute(true);
    source.SetPriority(12);
    source.SetDopplerLevel(2.0f);
    source.SetMinDistance(3.0f);
    source.SetMaxDistance(40.0f);
    source.SetPan2D(-0.5f);
    source.SetRolloffMode(AudioSource::kRolloffCustom);
    source.SetBypassEffects(true);
    source.SetBypassReverbZones(true);
    source.GetRolloffCurve().AddKey(Keyframe(0.0f, 1.0f, 0.0f, -2.0f));
    source.GetRolloffCurve().AddKey(Keyframe(0.5f, 0.2f));
    source.GetRolloffCurve().AddKey(Keyframe(1.0f, 0.0f));
    source.GetSpreadCurve().AddKey(Keyframe(1.0f, 0.5f));
    source.GetReverbZoneMixCurve().GetKey(0).value = 1.1f;
}
} // namespace

int main(int argc, char** argv)
{
    const char* folder = SeedFolderFromArguments(argc, argv);
    if (folder == nullptr)
        return 2;
    StartFuzzedEngineWithClasses(&argc, &argv,
                                 {&RegisterObjectModelClasses, &RegisterAudioClipClasses, &RegisterAudioListenerClasses,
                                  &RegisterAudioSourceClasses});
    // Mode: bit 0 checked, bit 1 other byte order, bits 2-3 the stored version less one.
    return WritePlainAndFullObjectSeeds<AudioSource>(folder, {0, 1, 5, 9, 13, 15}, &Fill) ? 0 : 1;
}
