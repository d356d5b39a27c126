#pragma once
// The image "VirelEngine.AudioModule.dll": the engine's audio script classes, declared when the
// managed runtime starts (the start-up record adds DeclareAudioModule to the runtime's image
// declarations), after the core module, whose classes they name.
//
// AudioClip, AudioSource and AudioListener are engine objects whose members reach the native
// audio objects through the "VirelEngine.Audio...::" internal calls; AudioSettings names the
// configured spatializer and ambisonic-decoder plug-ins and holds the three entry points the
// native audio manager calls by name (configuration changed, once per audio update, a source
// started playing). AudioClip keeps the two script callbacks of a clip its script fills.
//
// The audio extension manager attaches script-defined spatializer and ambisonic-decoder
// extensions (SourceAudioExtension, ListenerAudioExtension) to sources and listeners, hands them
// the properties the native side collected for them, updates them every audio frame and stops
// those whose source is gone, disabled or silent, looking at 1 + count / 8 of them per frame. No
// extension definition is registered by this system, so a frame's tick only compares the
// plug-in name; the mechanism stays for definitions added from outside.
//
// A clip made by a script (AudioClip::Create) has a name and a length of its own and no native
// clip, so sources take it as no clip; a native clip bound to the class answers the length 0.
//
// Threads: main thread only, as every script call; the extension manager's state is not locked.
// Failure: a lookup that finds no entry, type or extension gives null and the caller does
// nothing further; an exception raised by an extension passes out to the caller.

#include "Managed/VirelEngine/PlayerConnection.h"
#include "Managed/VirelEngine/Playables.h"
#include "Managed/VirelEngine/PropertyName.h"
#include "Managed/VirelEngine/SceneObjects.h"

#include <cstdint>

namespace VirelEngine
{
namespace Events
{
struct ManagedList;
}

struct AudioClip : Object
{
    OzmirtString* m_ClipName;
    float m_Length;
    // PcmReadCallback (float[]) and PcmSetPositionCallback (int), or null; the constructor
    // clears both.
    OzmirtObject* m_PCMReaderCallback;
    OzmirtObject* m_PCMSetPositionCallback;

    static OzmirtClass* s_Class;
    static OzmirtClass* s_PcmReadCallbackClass;
    static OzmirtClass* s_PcmSetPositionCallbackClass;
    // A new clip of that name (may be null) and length (negative lengths count as 0).
    static AudioClip* Create(OzmirtString* name, float seconds);
    static float GetLength(AudioClip* self);
    static bool GetAmbisonic(AudioClip* self);
    // The callbacks, when set, with the samples to fill or the new sample position.
    static void InvokePCMReaderCallback(AudioClip* self, OzmirtArray* data);
    static void InvokePCMSetPositionCallback(AudioClip* self, int32_t position);
};

struct AudioSource;
struct AudioListener;

// The base of script-defined source extensions. Its four virtual members do nothing here;
// the Call forms dispatch to the extension's own class.
struct SourceAudioExtension : ScriptableObject
{
    AudioSource* audioSource;
    // Its index in the manager's update list, -1 when not listed.
    int32_t updateIndex;

    static OzmirtClass* s_Class;
    static OzmirtMethod* s_PropertyChanged;
    static OzmirtMethod* s_OnPlay;
    static OzmirtMethod* s_OnStop;
    static OzmirtMethod* s_OnUpdate;

    static void Construct(SourceAudioExtension* self);
    static void CallPropertyChanged(SourceAudioExtension* self, PropertyName name, float value);
    static void CallOnPlay(SourceAudioExtension* self);
    static void CallOnStop(SourceAudioExtension* self);
    static void CallOnUpdate(SourceAudioExtension* self);
};

struct ListenerAudioExtension : ScriptableObject
{
    AudioListener* audioListener;

    static OzmirtClass* s_Class;
    static OzmirtMethod* s_PropertyChanged;
    static OzmirtMethod* s_OnUpdate;

    static void CallPropertyChanged(ListenerAudioExtension* self, PropertyName name, float value);
    static void CallOnUpdate(ListenerAudioExtension* self);
};

// The script face of the native source: every member is an internal call but the one-shot's
// decoder preparation.
struct AudioSource : Behaviour
{
    SourceAudioExtension* spatializerExtension;
    SourceAudioExtension* ambisonicExtension;

    static OzmirtClass* s_Class;

    // Null when unset or not loaded.
    static AudioClip* GetClip(AudioSource* self);
    // Another clip stops the source with its one-shots first.
    static void SetClip(AudioSource* self, AudioClip* clip);
    // Held to 0..1.
    static void SetVolume(AudioSource* self, float volume);
    static void Play(AudioSource* self);
    // Also stops the one-shots.
    static void Stop(AudioSource* self);
    // An ambisonic clip first gets the source's ambisonic decoder extension ready to play; a null
    // clip still goes to the native side, which plays nothing.
    static void PlayOneShot(AudioSource* self, AudioClip* clip, float volumeScale);
    static void PlayOneShot(AudioSource* self, AudioClip* clip);
    static bool GetIsPlaying(AudioSource* self);
    static bool IsSpatialized(AudioSource* self);
    // The pending extension properties the native source collected, by index.
    static int32_t GetNumExtensionProperties(AudioSource* self);
    static PropertyName ReadExtensionName(AudioSource* self, int32_t index);
    static PropertyName ReadExtensionPropertyName(AudioSource* self, int32_t index);
    static float ReadExtensionPropertyValue(AudioSource* self, int32_t index);
    static void ClearExtensionProperties(AudioSource* self, PropertyName extensionName);
    // The extension of that field, made from the type when the field is null; null when the
    // type makes no extension.
    static SourceAudioExtension* CreateSpatializerExtension(AudioSource* self, SystemType* type);
    static SourceAudioExtension* CreateAmbisonicExtension(AudioSource* self, SystemType* type);
};

struct AudioListener : Behaviour
{
    ListenerAudioExtension* spatializerExtension;

    static OzmirtClass* s_Class;

    static int32_t GetNumExtensionProperties(AudioListener* self);
    static PropertyName ReadExtensionName(AudioListener* self, int32_t index);
    static PropertyName ReadExtensionPropertyName(AudioListener* self, int32_t index);
    static float ReadExtensionPropertyValue(AudioListener* self, int32_t index);
    static void ClearExtensionProperties(AudioListener* self, PropertyName extensionName);
    static ListenerAudioExtension* CreateListenerExtension(AudioListener* self, SystemType* type);
};

struct AudioSettingsShared
{
    // AudioConfigChangedHandler (bool), or null.
    OzmirtObject* onAudioConfigurationChanged;
};

struct AudioSettings
{
    static OzmirtClass* s_Class;
    static OzmirtClass* s_ConfigChangedHandlerClass;
    static AudioSettingsShared* Shared();

    static OzmirtString* GetSpatializerPluginName();
    static OzmirtString* GetAmbisonicDecoderPluginName();
    static void InvokeOnAudioConfigurationChanged(bool deviceWasChanged);
    static void InvokeOnAudioManagerUpdate();
    static void InvokeOnAudioSourcePlay(AudioSource* source);
};

// A type named by assembly, namespace and name, resolved once found.
struct AudioExtensionType
{
    OzmirtObject header;
    OzmirtString* assemblyName;
    OzmirtString* namespaceName;
    OzmirtString* typeName;
    SystemType* resolvedType;

    static OzmirtClass* s_Class;
    // The type, looked up (without raising) with the audio module's assembly when the name has
    // none, then as written; null when it is not found, and looked up again next time.
    static SystemType* Resolve(AudioExtensionType* self);
};

struct SpatializerExtensionEntry
{
    OzmirtObject header;
    PropertyName pluginName;
    AudioExtensionType* runtimeType;
    AudioExtensionType* editorType;
    static OzmirtClass* s_Class;
};

struct AmbisonicExtensionEntry
{
    OzmirtObject header;
    PropertyName pluginName;
    AudioExtensionType* runtimeType;
    static OzmirtClass* s_Class;
};

struct AudioExtensionManagerShared
{
    Events::ManagedList* listenerSpatializers;
    Events::ManagedList* sourceSpatializers;
    Events::ManagedList* sourceAmbisonicDecoders;
    Events::ManagedList* sourcesToUpdate;
    int32_t nextStopIndex;
    bool builtinsRegistered;
    PropertyName spatializerName;
    PropertyName sourceExtensionName;
    PropertyName listenerExtensionName;
};

struct AudioExtensionManager
{
    static OzmirtClass* s_Class;
    static AudioExtensionManagerShared* Shared();

    static void EnsureBuiltinsRegistered();
    static SourceAudioExtension* AttachSpatializer(AudioSource* source);
    static SourceAudioExtension* AttachAmbisonicDecoder(AudioSource* source);
    static ListenerAudioExtension* AttachListenerSpatializer(AudioListener* listener);
    static void CopyPendingProperties(SourceAudioExtension* extension, OzmirtString* typeName);
    static void CopyPendingProperties(ListenerAudioExtension* extension, OzmirtString* typeName);
    static SystemType* SourceSpatializerType();
    static SystemType* ListenerSpatializerType();
    static SystemType* ListenerSpatializerEditorType();
    static void Track(SourceAudioExtension* extension);
    static void Untrack(SourceAudioExtension* extension);
    static void PrepareToPlay(SourceAudioExtension* extension);
    static void Tick();
    // The active listener's script object, or null.
    static Object* GetAudioListener();
};

namespace Audio
{
struct AudioClipPlayable
{
    Playables::PlayableHandle m_Handle;
    static OzmirtClass* s_Class;
    static Playables::PlayableHandle GetHandle(AudioClipPlayable* self) { return self->m_Handle; }
    static bool Equals(AudioClipPlayable* self, AudioClipPlayable other);
};

struct AudioMixerPlayable
{
    Playables::PlayableHandle m_Handle;
    static OzmirtClass* s_Class;
    static Playables::PlayableHandle GetHandle(AudioMixerPlayable* self) { return self->m_Handle; }
    static bool Equals(AudioMixerPlayable* self, AudioMixerPlayable other);
};

// The audio output of a playable graph, as the graph's native side names it.
struct AudioPlayableOutput
{
    void* m_NativeHandle;
    int32_t m_Version;
    static OzmirtClass* s_Class;
};
} // namespace Audio
} // namespace VirelEngine

// Creates the image and declares the audio classes into it. When an image of that name already
// exists it logs an error and declares nothing.
void DeclareAudioModule();

// The start-up record that adds DeclareAudioModule to the runtime's image declarations.
void RegisterAudioScriptModuleRecords();
