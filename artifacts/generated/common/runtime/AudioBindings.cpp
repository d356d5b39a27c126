// The audio internal calls: the configured plug-in names, the active listener, a clip's
// ambisonic flag, the extension properties a listener or a source collected, and the source's
// clip, volume, playback and spatialize flag. Main thread. Without an audio manager the names
// are empty; an index outside a record list reads 0; a call on a null or dead source raises
// NullReferenceException, except a one-shot without a clip, which does nothing.
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/AudioSource.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
using Bindings::GetNative;
using Bindings::ManagedPropertyName;

ScriptingStringPtr GetSpatializerPluginName()
{
    AudioManager* manager = GetAudioManager();
    return Bindings::StringOut(manager != nullptr ? manager->GetSpatializerPluginName() : core::string());
}

ScriptingStringPtr GetAmbisonicDecoderPluginName()
{
    AudioManager* manager = GetAudioManager();
    return Bindings::StringOut(manager != nullptr ? manager->GetAmbisonicDecoderPluginName() : core::string());
}

ScriptingObjectPtr GetAudioListener()
{
    return Bindings::ObjectOut(GetActiveAudioListener());
}

bool ClipGetAmbisonic(ScriptingObjectPtr self)
{
    AudioClip* clip = GetNative<AudioClip>(self);
    return clip != nullptr && clip->IsAmbisonic();
}

// The extension property records of a listener (and, with the same rules, of a source).
template <typename T> int32_t GetNumExtensionProperties(ScriptingObjectPtr self)
{
    T* object = GetNative<T>(self);
    return object != nullptr ? object->GetExtensionPropertyCount() : 0;
}

template <typename T> void ReadExtensionName(ScriptingObjectPtr self, int32_t index, ManagedPropertyName* name)
{
    if (T* object = GetNative<T>(self))
        name->id = object->GetExtensionName(index);
}

template <typename T> void ReadExtensionPropertyName(ScriptingObjectPtr self, int32_t index, ManagedPropertyName* name)
{
    if (T* object = GetNative<T>(self))
        name->id = object->GetExtensionPropertyName(index);
}

template <typename T> float ReadExtensionPropertyValue(ScriptingObjectPtr self, int32_t index)
{
    T* object = GetNative<T>(self);
    return object != nullptr ? object->GetExtensionPropertyValue(index) : 0.0f;
}

template <typename T> void ClearExtensionProperties(ScriptingObjectPtr self, const ManagedPropertyName* name)
{
    if (T* object = GetNative<T>(self))
        object->ClearExtensionProperties(name->id);
}

// The source's calls.
void SourceSetVolume(ScriptingObjectPtr self, float volume)
{
    if (AudioSource* source = GetNative<AudioSource>(self))
        source->SetVolume(volume);
}

ScriptingObjectPtr SourceGetClip(ScriptingObjectPtr self)
{
    AudioSource* source = GetNative<AudioSource>(self);
    return source != nullptr ? Bindings::ObjectOut(source->GetClip()) : nullptr;
}

void SourceSetClip(ScriptingObjectPtr self, ScriptingObjectPtr clip)
{
    if (AudioSource* source = GetNative<AudioSource>(self))
        source->SetClip(Bindings::GetNativeOrNull<AudioClip>(clip));
}

// The delay is a count of samples at 44 100 Hz; the source takes a negative start time as a
// delay in seconds, and -0.0 as at once.
void SourcePlay(ScriptingObjectPtr self, uint64_t delay)
{
    if (delay != 0)
    {
        Object* native = Bindings::CachedPtrOf(self);
        WarningStringObject(
            "Delayed playback via the optional argument of Play is deprecated. Use PlayDelayed instead!",
            native != nullptr ? native->GetInstanceID() : 0);
    }
    if (AudioSource* source = GetNative<AudioSource>(self))
        source->Play(double(delay) * -2.2675736961451248e-05);
}

void SourceStop(ScriptingObjectPtr self)
{
    if (AudioSource* source = GetNative<AudioSource>(self))
        source->Stop(true);
}

bool SourceGetIsPlaying(ScriptingObjectPtr self)
{
    AudioSource* source = GetNative<AudioSource>(self);
    return source != nullptr && source->IsPlaying();
}

// A missing clip plays nothing and raises nothing, whatever the source.
void SourcePlayOneShotHelper(ScriptingObjectPtr self, ScriptingObjectPtr clip, float volumeScale)
{
    AudioClip* native = Bindings::GetNativeOrNull<AudioClip>(clip);
    if (native == nullptr)
        return;
    if (AudioSource* source = GetNative<AudioSource>(self))
        source->PlayOneShot(*native, volumeScale);
}

bool SourceGetSpatializeInternal(ScriptingObjectPtr self)
{
    AudioSource* source = GetNative<AudioSource>(self);
    return source != nullptr && source->GetSpatialize();
}

// The five calls of a class's extension property records, the same for listeners and sources.
#define VIREL_EXTENSION_PROPERTY_CALLS(Class)                                                                          \
    VIREL_BINDING("VirelEngine." #Class "::GetNumExtensionProperties", GetNumExtensionProperties<Class>),              \
        VIREL_BINDING("VirelEngine." #Class "::INTERNAL_CALL_ReadExtensionName", ReadExtensionName<Class>),            \
        VIREL_BINDING("VirelEngine." #Class "::INTERNAL_CALL_ReadExtensionPropertyName",                               \
                      ReadExtensionPropertyName<Class>),                                                               \
        VIREL_BINDING("VirelEngine." #Class "::ReadExtensionPropertyValue", ReadExtensionPropertyValue<Class>),        \
        VIREL_BINDING("VirelEngine." #Class "::INTERNAL_CALL_ClearExtensionProperties",                                \
                      ClearExtensionProperties<Class>)

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.AudioSettings::GetSpatializerPluginName", GetSpatializerPluginName),
    VIREL_BINDING("VirelEngine.AudioSettings::GetAmbisonicDecoderPluginName", GetAmbisonicDecoderPluginName),
    VIREL_BINDING("VirelEngine.AudioExtensionManager::GetAudioListener", GetAudioListener),
    VIREL_BINDING("VirelEngine.AudioClip::get_ambisonic", ClipGetAmbisonic),
    VIREL_EXTENSION_PROPERTY_CALLS(AudioListener),
    VIREL_BINDING("VirelEngine.AudioSource::set_volume", SourceSetVolume),
    VIREL_BINDING("VirelEngine.AudioSource::get_clip", SourceGetClip),
    VIREL_BINDING("VirelEngine.AudioSource::set_clip", SourceSetClip),
    VIREL_BINDING("VirelEngine.AudioSource::Play", SourcePlay),
    VIREL_BINDING("VirelEngine.AudioSource::Stop", SourceStop),
    VIREL_BINDING("VirelEngine.AudioSource::get_isPlaying", SourceGetIsPlaying),
    VIREL_BINDING("VirelEngine.AudioSource::PlayOneShotHelper", SourcePlayOneShotHelper),
    VIREL_BINDING("VirelEngine.AudioSource::get_spatializeInternal", SourceGetSpatializeInternal),
    VIREL_EXTENSION_PROPERTY_CALLS(AudioSource),
};
#undef VIREL_EXTENSION_PROPERTY_CALLS
} // namespace

void RegisterAudioBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
