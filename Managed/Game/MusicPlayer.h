#pragma once
// MusicPlayer: keeps background music going. Whenever its audio source is silent, the music
// volume setting (BallController's musicVolume) is above 0 and the shared musicEnabled is set, it
// loads a track picked at random from trackNames out of the resources folder kMusicFolder and
// plays it; a name that is no audio clip leaves the source without a clip and plays nothing,
// and the next frame tries again. It never sets a volume or stops a track. Main thread only.

#include "Managed/Game/ScriptClasses.h"
#include "Managed/VirelEngine/Audio.h"

namespace Bowling
{
inline constexpr const char kMusicFolder[] = "Music/";
inline constexpr const char kMusicTrack[] = "LaneTheme";

struct MusicPlayerShared
{
    bool musicEnabled;
};

struct MusicPlayer
{
    VirelEngine::MonoBehaviour base;
    OzmirtArray* trackNames;
    VirelEngine::AudioSource* audioSource;

    static OzmirtClass* s_Class;
    static MusicPlayerShared* Shared();

    static void Construct(MusicPlayer* self);
    static void Awake(MusicPlayer* self);
    static void Update(MusicPlayer* self);

    static void Declare(OzmirtImage* image, const char* nameSpace);
};
} // namespace Bowling
