#include "Managed/VirelEngine/Audio.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/ScriptLogging.h"

#include <cstddef>

namespace VirelEngine
{
OzmirtClass* AudioClip::s_Class = nullptr;
OzmirtClass* AudioSource::s_Class = nullptr;

namespace
{
const InternalCall<float()> s_RealtimeSinceStartup("VirelEngine.Time::get_realtimeSinceStartup()");

void ConstructClip(AudioClip* self)
{
    self->m_ClipName = nullptr;
    self->m_Length = 0.0f;
}
OzmirtString* GetClipName(AudioClip* self)
{
    return self->m_ClipName;
}
} // namespace

AudioClip* AudioClip::Create(OzmirtString* name, float seconds)
{
    AudioClip* clip = reinterpret_cast<AudioClip*>(ozmirt_object_new(s_Class));
    if (clip == nullptr)
        return nullptr;
    clip->m_ClipName = name;
    clip->m_Length = seconds > 0.0f ? seconds : 0.0f;
    return clip;
}

float AudioClip::GetLength(AudioClip* self)
{
    return self->m_Length;
}

void AudioSource::Construct(AudioSource* self)
{
    MonoBehaviour::Construct(self);
    self->m_Volume = 1.0f;
}

AudioClip* AudioSource::GetClip(AudioSource* self)
{
    return self->m_Clip;
}

void AudioSource::SetClip(AudioSource* self, AudioClip* clip)
{
    self->m_Clip = clip;
}

float AudioSource::GetVolume(AudioSource* self)
{
    return self->m_Volume;
}

void AudioSource::SetVolume(AudioSource* self, float volume)
{
    self->m_Volume = volume < 0.0f ? 0.0f : (volume > 1.0f ? 1.0f : volume);
}

void AudioSource::Play(AudioSource* self)
{
    self->m_PlayCount += 1;
    self->m_Started = true;
    self->m_StartedAt = double(s_RealtimeSinceStartup());
}

void AudioSource::Stop(AudioSource* self)
{
    self->m_StopCount += 1;
    self->m_Started = false;
}

void AudioSource::PlayOneShot(AudioSource* self, AudioClip* clip, float volumeScale)
{
    if (clip == nullptr)
    {
        ScriptLog::Error(reinterpret_cast<OzmirtObject*>(ozmirt_string_new("PlayOneShot was called with a null "
                                                                           "AudioClip.")),
                         self);
        return;
    }
    self->m_OneShotCount += 1;
    self->m_LastOneShot = clip;
    self->m_LastOneShotScale = volumeScale;
}

void AudioSource::PlayOneShot(AudioSource* self, AudioClip* clip)
{
    PlayOneShot(self, clip, 1.0f);
}

bool AudioSource::GetIsPlaying(AudioSource* self)
{
    if (!self->m_Started || self->m_Clip == nullptr)
        return false;
    return double(s_RealtimeSinceStartup()) - self->m_StartedAt < double(self->m_Clip->m_Length);
}
} // namespace VirelEngine

void DeclareAudioClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace ozmirt;
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));

    OzmirtClass* clip = DeclareClass(image, "VirelEngine", "AudioClip", Object::s_Class, sizeof(AudioClip));
    AudioClip::s_Class = clip;
    if (clip != nullptr)
    {
        AddField(clip, "m_ClipName", stringType, FieldOffset(&AudioClip::m_ClipName), kOzmirtFieldAttrPrivate);
        AddField(clip, "m_Length", floatType, FieldOffset(&AudioClip::m_Length), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&ConstructClip>(clip, ".ctor");
        AddInstanceMethod<&AudioClip::GetLength>(clip, "get_length");
        AddInstanceMethod<&GetClipName>(clip, "get_clipName");
        AddStaticMethod<&AudioClip::Create>(clip, "Create");
    }

    OzmirtClass* source =
        DeclareClass(image, "VirelEngine", "AudioSource", MonoBehaviour::s_Class, sizeof(AudioSource));
    AudioSource::s_Class = source;
    if (source == nullptr || clip == nullptr)
        return;
    AddField(source, "m_Clip", TypeOf(clip), FieldOffset(&AudioSource::m_Clip));
    AddField(source, "m_Volume", floatType, FieldOffset(&AudioSource::m_Volume));
    AddInstanceMethod<&AudioSource::Construct>(source, ".ctor");
    AddInstanceMethod<&AudioSource::GetClip>(source, "get_clip");
    AddInstanceMethod<&AudioSource::SetClip>(source, "set_clip");
    AddInstanceMethod<&AudioSource::GetVolume>(source, "get_volume");
    AddInstanceMethod<&AudioSource::SetVolume>(source, "set_volume");
    AddInstanceMethod<&AudioSource::Play>(source, "Play");
    AddInstanceMethod<&AudioSource::Stop>(source, "Stop");
    typedef void (*OneShotScaled)(AudioSource*, AudioClip*, float);
    typedef void (*OneShot)(AudioSource*, AudioClip*);
    AddInstanceMethod<static_cast<OneShotScaled>(&AudioSource::PlayOneShot)>(source, "PlayOneShot");
    AddInstanceMethod<static_cast<OneShot>(&AudioSource::PlayOneShot)>(source, "PlayOneShot");
    AddInstanceMethod<&AudioSource::GetIsPlaying>(source, "get_isPlaying");
}
