/*
 * Polls the audio source from Update and starts another track whenever it has fallen silent.
 * Construct fills the track names, Awake finds the source on the player's own object, and Update
 * ties them to two switches: the controller's volume setting and the shared musicEnabled, which
 * Declare turns on.
 */
#include "Managed/Game/MusicPlayer.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/Game/BallController.h"

#include <cstddef>

namespace Bowling
{
OzmirtClass* MusicPlayer::s_Class = nullptr;

MusicPlayerShared* MusicPlayer::Shared()
{
    return static_cast<MusicPlayerShared*>(ozmirt_class_get_static_data(s_Class));
}

void MusicPlayer::Construct(MusicPlayer* self)
{
    VirelEngine::MonoBehaviour::Construct(&self->base);
    OzmirtClass* stringClass = ozmirt::CorlibClass("System", "String");
    // Both entries hold the same name, so the random pick gives the same track for as long as the
    // array is left as built here.
    self->trackNames = ozmirt_array_new(stringClass, 2);
    for (uint32_t i = 0; i < 2; ++i)
        *static_cast<OzmirtString**>(ozmirt_array_addr(self->trackNames, int32_t(sizeof(void*)), i)) =
            ScriptText::New(kMusicTrack);
}

void MusicPlayer::Awake(MusicPlayer* self)
{
    self->audioSource = VirelEngine::GetComponent<VirelEngine::AudioSource>(Component::GetGameObject(&self->base));
}

void MusicPlayer::Update(MusicPlayer* self)
{
    using VirelEngine::AudioSource;
    // The class is tested first because Shared reads its static data through it.
    if (BallController::s_Class == nullptr || BallController::Shared()->musicVolume <= 0.0f)
        return;
    // Leaves a playing track alone; a player whose object has no audio source does nothing.
    if (self->audioSource == nullptr || AudioSource::GetIsPlaying(self->audioSource))
        return;
    if (!Shared()->musicEnabled || self->trackNames == nullptr)
        return;
    const int32_t count = int32_t(ozmirt_array_length(self->trackNames));
    if (count <= 0)
        return;
    // The result indexes the array directly, so it relies on the upper bound being left out: a
    // count of 2 gives 0 or 1.
    const int32_t index = Random::Range(0, count);
    OzmirtString* name =
        *static_cast<OzmirtString**>(ozmirt_array_addr(self->trackNames, int32_t(sizeof(void*)), uint32_t(index)));
    // The folder constant ends in a slash, so "LaneTheme" becomes "Music/LaneTheme".
    VirelEngine::AudioClip* clip =
        VirelEngine::LoadResource<VirelEngine::AudioClip>(ScriptText::New(kMusicFolder + ScriptText::Utf8(name)));
    AudioSource::SetClip(self->audioSource, clip);
    AudioSource::Play(self->audioSource);
}

void MusicPlayer::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "MusicPlayer", VirelEngine::MonoBehaviour::s_Class, sizeof(MusicPlayer));
    if (k == nullptr)
        return;
    SetStaticDataSize(k, int32_t(sizeof(MusicPlayerShared)));
    // Has to follow SetStaticDataSize, which provides the block this writes to.
    Shared()->musicEnabled = true;
    if (OzmirtClass* strings = ozmirt_array_class_get(CorlibClass("System", "String"), 1))
        AddField(k, "trackNames", TypeOf(strings), int32_t(offsetof(MusicPlayer, trackNames)));
    AddInstanceMethod<&Construct>(k, ".ctor");
    AddInstanceMethod<&Awake>(k, "Awake");
    AddInstanceMethod<&Update>(k, "Update");
}
} // namespace Bowling
