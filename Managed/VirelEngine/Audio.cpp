/*
 * Backs the audio script classes with native code: it declares them in a managed image, forwards
 * their members to the engine through internal calls, and runs the extension objects attached to
 * sources and listeners. An extension is found by matching the current plug-in name against the
 * entry lists in the manager's static data, is created from the entry's type, and is kept on its
 * source or listener. Playing a source attaches its extensions, raises OnPlay and puts them in
 * sourcesToUpdate; Tick raises OnUpdate on those and gradually drops the ones whose source no
 * longer plays. DeclareAudioModule must run first, because it fills the class pointers and makes
 * the lists.
 */
#include "Managed/VirelEngine/Audio.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/EngineEvent.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/ManagedFieldOffset.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/ScriptText.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstddef>
#include <string>

namespace VirelEngine
{
OzmirtClass* AudioClip::s_Class = nullptr;
OzmirtClass* AudioClip::s_PcmReadCallbackClass = nullptr;
OzmirtClass* AudioClip::s_PcmSetPositionCallbackClass = nullptr;
OzmirtClass* SourceAudioExtension::s_Class = nullptr;
// The method pointers hold the base class's virtual members. CallVirtual starts from them to find
// an object's override, and calls nothing while they are null.
OzmirtMethod* SourceAudioExtension::s_PropertyChanged = nullptr;
OzmirtMethod* SourceAudioExtension::s_OnPlay = nullptr;
OzmirtMethod* SourceAudioExtension::s_OnStop = nullptr;
OzmirtMethod* SourceAudioExtension::s_OnUpdate = nullptr;
OzmirtClass* ListenerAudioExtension::s_Class = nullptr;
OzmirtMethod* ListenerAudioExtension::s_PropertyChanged = nullptr;
OzmirtMethod* ListenerAudioExtension::s_OnUpdate = nullptr;
OzmirtClass* AudioSource::s_Class = nullptr;
OzmirtClass* AudioListener::s_Class = nullptr;
OzmirtClass* AudioSettings::s_Class = nullptr;
OzmirtClass* AudioSettings::s_ConfigChangedHandlerClass = nullptr;
OzmirtClass* AudioExtensionType::s_Class = nullptr;
OzmirtClass* SpatializerExtensionEntry::s_Class = nullptr;
OzmirtClass* AmbisonicExtensionEntry::s_Class = nullptr;
OzmirtClass* AudioExtensionManager::s_Class = nullptr;
OzmirtClass* Audio::AudioClipPlayable::s_Class = nullptr;
OzmirtClass* Audio::AudioMixerPlayable::s_Class = nullptr;
OzmirtClass* Audio::AudioPlayableOutput::s_Class = nullptr;

namespace
{
using Events::ManagedList;
using Events::ManagedListAt;

// Each binding pairs a C++ signature with the full managed name of an engine function. The two
// must agree in the order and types of the parameters; for an instance member the object itself is
// the first C++ parameter.
const InternalCall<void(AudioSource*, float)> s_SourceSetVolume("VirelEngine.AudioSource::set_volume(System.Single)");
const InternalCall<AudioClip*(AudioSource*)> s_SourceGetClip("VirelEngine.AudioSource::get_clip()");
const InternalCall<void(AudioSource*, AudioClip*)>
    s_SourceSetClip("VirelEngine.AudioSource::set_clip(VirelEngine.AudioClip)");
const InternalCall<void(AudioSource*, uint64_t)> s_SourcePlay("VirelEngine.AudioSource::Play(System.UInt64)");
const InternalCall<void(AudioSource*)> s_SourceStop("VirelEngine.AudioSource::Stop()");
const InternalCall<bool(AudioSource*)> s_SourceGetIsPlaying("VirelEngine.AudioSource::get_isPlaying()");
const InternalCall<void(AudioSource*, AudioClip*, float)>
    s_SourcePlayOneShotHelper("VirelEngine.AudioSource::PlayOneShotHelper(VirelEngine.AudioClip,System.Single)");
const InternalCall<bool(AudioClip*)> s_ClipGetAmbisonic("VirelEngine.AudioClip::get_ambisonic()");
const InternalCall<bool(AudioSource*)>
    s_SourceGetSpatializeInternal("VirelEngine.AudioSource::get_spatializeInternal()");
const InternalCall<int32_t(AudioSource*)>
    s_SourceGetNumExtensionProperties("VirelEngine.AudioSource::GetNumExtensionProperties()");
// A PropertyName crosses by address here, as the "&" in the name shows, and the managed name lists
// the object as an explicit first parameter. The result comes back through the pointer, so the
// function itself returns nothing.
const InternalCall<void(AudioSource*, int32_t, PropertyName*)> s_SourceReadExtensionName(
    "VirelEngine.AudioSource::INTERNAL_CALL_ReadExtensionName(VirelEngine.AudioSource,System.Int32,"
    "VirelEngine.PropertyName&)");
const InternalCall<void(AudioSource*, int32_t, PropertyName*)> s_SourceReadExtensionPropertyName(
    "VirelEngine.AudioSource::INTERNAL_CALL_ReadExtensionPropertyName(VirelEngine.AudioSource,System.Int32,"
    "VirelEngine.PropertyName&)");
const InternalCall<float(AudioSource*, int32_t)>
    s_SourceReadExtensionPropertyValue("VirelEngine.AudioSource::ReadExtensionPropertyValue(System.Int32)");
// Here the address carries an input: the name of the extension whose properties are to go.
const InternalCall<void(AudioSource*, PropertyName*)> s_SourceClearExtensionProperties(
    "VirelEngine.AudioSource::INTERNAL_CALL_ClearExtensionProperties(VirelEngine.AudioSource,"
    "VirelEngine.PropertyName&)");
const InternalCall<int32_t(AudioListener*)>
    s_ListenerGetNumExtensionProperties("VirelEngine.AudioListener::GetNumExtensionProperties()");
const InternalCall<void(AudioListener*, int32_t, PropertyName*)> s_ListenerReadExtensionName(
    "VirelEngine.AudioListener::INTERNAL_CALL_ReadExtensionName(VirelEngine.AudioListener,System.Int32,"
    "VirelEngine.PropertyName&)");
const InternalCall<void(AudioListener*, int32_t, PropertyName*)> s_ListenerReadExtensionPropertyName(
    "VirelEngine.AudioListener::INTERNAL_CALL_ReadExtensionPropertyName(VirelEngine.AudioListener,System.Int32,"
    "VirelEngine.PropertyName&)");
const InternalCall<float(AudioListener*, int32_t)>
    s_ListenerReadExtensionPropertyValue("VirelEngine.AudioListener::ReadExtensionPropertyValue(System.Int32)");
const InternalCall<void(AudioListener*, PropertyName*)> s_ListenerClearExtensionProperties(
    "VirelEngine.AudioListener::INTERNAL_CALL_ClearExtensionProperties(VirelEngine.AudioListener,"
    "VirelEngine.PropertyName&)");
const InternalCall<OzmirtString*()> s_GetSpatializerPluginName("VirelEngine.AudioSettings::GetSpatializerPluginName()");
const InternalCall<OzmirtString*()>
    s_GetAmbisonicDecoderPluginName("VirelEngine.AudioSettings::GetAmbisonicDecoderPluginName()");
const InternalCall<Object*()> s_GetAudioListener("VirelEngine.AudioExtensionManager::GetAudioListener()");

// The list class for SourceAudioExtension elements, from which the manager's sourcesToUpdate is
// made.
OzmirtClass* s_ListClass = nullptr;

// The extension's own member for the base's virtual one; a raised exception passes on.
void CallVirtual(OzmirtObject* self, OzmirtMethod* base, void** arguments)
{
    // A null object raises the managed NullReferenceException, as a call on null in a script does.
    // The return keeps the lines below from using the null object should control come back here.
    if (self == nullptr)
    {
        ozmirt::RaiseManaged("System", "NullReferenceException", "");
        return;
    }
    // The base member is null until the extension classes are declared; there is nothing to call
    // then.
    if (base == nullptr)
        return;
    // The lookup starts from the base member and yields the override of the object's real class.
    // Without a result the base member itself runs, which does nothing.
    OzmirtMethod* method = ozmirt_object_get_virtual_method(self, base);
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(method != nullptr ? method : base, self, arguments, &exception);
    if (exception != nullptr)
        ozmirt_raise_exception(exception);
}

// The bodies of the extension classes' virtual members. An extension class overrides just the
// members it cares about; the rest end up here and have no effect.
void Nothing(OzmirtObject*) {}
void NothingWithProperty(OzmirtObject*, PropertyName, float) {}

// The body of the managed constructor. Create does not call it, but sets the name and length
// itself.
void ConstructClip(AudioClip* self)
{
    self->m_ClipName = nullptr;
    self->m_Length = 0.0f;
    self->m_PCMReaderCallback = nullptr;
    self->m_PCMSetPositionCallback = nullptr;
}

OzmirtString* GetClipName(AudioClip* self)
{
    return self->m_ClipName;
}

PropertyName NameOf(OzmirtString* text)
{
    return PropertyNameUtils::PropertyNameFromString(text);
}

// The cast is unchecked, so the caller must name the type the list was made for. The result can be
// null, and the entry loops below test for that.
template <typename T> T* Element(ManagedList* list, int32_t index)
{
    return reinterpret_cast<T*>(ManagedListAt(list, index));
}

// Gives the name that pending properties are compared with in CopyPendingProperties. A null type,
// or one without a class, gives null rather than an empty string.
OzmirtString* TypeNameOf(SystemType* type)
{
    OzmirtClass* klass = type != nullptr ? ozmirt_type_object_get_class(&type->header) : nullptr;
    return klass != nullptr ? ScriptText::New(ozmirt_class_get_name(klass)) : nullptr;
}

// A new object of the type when it is of the extension class; null otherwise.
OzmirtObject* MakeExtension(SystemType* type, OzmirtClass* extensionClass)
{
    // The class is tested after creation because the type comes from an entry and may name any
    // class. Returning only objects derived from extensionClass is what makes the casts in the
    // Create...Extension methods valid.
    ScriptableObject* made = ScriptableObject::CreateInstance(type);
    if (made == nullptr)
        return nullptr;
    OzmirtClass* klass = ozmirt_object_get_class(&made->header);
    return klass != nullptr && ozmirt_class_is_subclass_of(klass, extensionClass, 0) != 0 ? &made->header : nullptr;
}

// Asks Object::IsTrue instead of comparing the pointer with null, so that Object's own rule
// decides whether a reference counts as set. Use it for extension, source and clip references.
bool IsSet(const Object* object)
{
    return Object::IsTrue(object);
}
} // namespace

AudioClip* AudioClip::Create(OzmirtString* name, float seconds)
{
    AudioClip* clip = reinterpret_cast<AudioClip*>(ozmirt_object_new(s_Class));
    if (clip == nullptr)
        return nullptr;
    clip->m_ClipName = name;
    // Only a length above zero is kept: 2.5 stays 2.5, while -1 becomes 0. NaN also becomes 0,
    // because every comparison with it is false.
    clip->m_Length = seconds > 0.0f ? seconds : 0.0f;
    return clip;
}

float AudioClip::GetLength(AudioClip* self)
{
    return self->m_Length;
}

bool AudioClip::GetAmbisonic(AudioClip* self)
{
    return s_ClipGetAmbisonic(self);
}

void AudioClip::InvokePCMReaderCallback(AudioClip* self, OzmirtArray* data)
{
    // Without a callback the data array is left as it came.
    if (self->m_PCMReaderCallback != nullptr)
    {
        // An array is a reference, so the argument slot holds the object itself and not the
        // address of the variable.
        void* arguments[] = {data};
        ozmirt::InvokeDelegate(self->m_PCMReaderCallback, arguments);
    }
}

void AudioClip::InvokePCMSetPositionCallback(AudioClip* self, int32_t position)
{
    if (self->m_PCMSetPositionCallback != nullptr)
    {
        // An int is a value type, so the slot holds its address. The parameter is this function's
        // own copy and outlives the call.
        void* arguments[] = {&position};
        ozmirt::InvokeDelegate(self->m_PCMSetPositionCallback, arguments);
    }
}

void SourceAudioExtension::Construct(SourceAudioExtension* self)
{
    ScriptableObject::Construct(self);
    // -1 means "not in sourcesToUpdate". Track adds an extension only when it finds -1, so one
    // that started with 0 would be taken for the first list element and never be updated.
    self->updateIndex = -1;
}

void SourceAudioExtension::CallPropertyChanged(SourceAudioExtension* self, PropertyName name, float value)
{
    // Both parameters are value types and are passed by address; they are local copies, so the
    // pointers stay valid until the call returns.
    void* arguments[] = {&name, &value};
    CallVirtual(&self->header, s_PropertyChanged, arguments);
}

void SourceAudioExtension::CallOnPlay(SourceAudioExtension* self)
{
    // Null is handed on as null, so that CallVirtual raises the managed exception before the
    // object is used. The same holds for OnStop and OnUpdate below.
    CallVirtual(self != nullptr ? &self->header : nullptr, s_OnPlay, nullptr);
}

void SourceAudioExtension::CallOnStop(SourceAudioExtension* self)
{
    CallVirtual(self != nullptr ? &self->header : nullptr, s_OnStop, nullptr);
}

void SourceAudioExtension::CallOnUpdate(SourceAudioExtension* self)
{
    CallVirtual(self != nullptr ? &self->header : nullptr, s_OnUpdate, nullptr);
}

void ListenerAudioExtension::CallPropertyChanged(ListenerAudioExtension* self, PropertyName name, float value)
{
    // The order of the slots must match the declared parameters of PropertyChanged: the property
    // name first, then the float.
    void* arguments[] = {&name, &value};
    CallVirtual(self != nullptr ? &self->header : nullptr, s_PropertyChanged, arguments);
}

void ListenerAudioExtension::CallOnUpdate(ListenerAudioExtension* self)
{
    CallVirtual(self != nullptr ? &self->header : nullptr, s_OnUpdate, nullptr);
}

AudioClip* AudioSource::GetClip(AudioSource* self)
{
    return s_SourceGetClip(self);
}

void AudioSource::SetClip(AudioSource* self, AudioClip* clip)
{
    s_SourceSetClip(self, clip);
}

void AudioSource::SetVolume(AudioSource* self, float volume)
{
    s_SourceSetVolume(self, volume);
}

// Attaches no extension and raises no OnPlay by itself; that work is in
// AudioSettings::InvokeOnAudioSourcePlay.
void AudioSource::Play(AudioSource* self)
{
    s_SourcePlay(self, 0);
}

void AudioSource::Stop(AudioSource* self)
{
    s_SourceStop(self);
}

void AudioSource::PlayOneShot(AudioSource* self, AudioClip* clip, float volumeScale)
{
    // The clip played here need not be the source's own clip, which is the one
    // InvokeOnAudioSourcePlay looks at, so the ambisonic test is made on the argument. The decoder
    // is attached and gets its OnPlay before the engine starts the sound. IsSet comes first so
    // that GetAmbisonic is not asked about a missing clip.
    if (IsSet(clip) && AudioClip::GetAmbisonic(clip))
        if (SourceAudioExtension* decoder = AudioExtensionManager::AttachAmbisonicDecoder(self))
            AudioExtensionManager::PrepareToPlay(decoder);
    // Reached in each case, also when the clip is not set or no decoder could be attached.
    s_SourcePlayOneShotHelper(self, clip, volumeScale);
}

void AudioSource::PlayOneShot(AudioSource* self, AudioClip* clip)
{
    PlayOneShot(self, clip, 1.0f);
}

bool AudioSource::GetIsPlaying(AudioSource* self)
{
    return s_SourceGetIsPlaying(self);
}

bool AudioSource::IsSpatialized(AudioSource* self)
{
    return s_SourceGetSpatializeInternal(self);
}

int32_t AudioSource::GetNumExtensionProperties(AudioSource* self)
{
    return s_SourceGetNumExtensionProperties(self);
}

// The internal call writes its result into the local through the pointer. The index is passed on
// unchecked; callers keep it from 0 to GetNumExtensionProperties - 1.
PropertyName AudioSource::ReadExtensionName(AudioSource* self, int32_t index)
{
    PropertyName name = {};
    s_SourceReadExtensionName(self, index, &name);
    return name;
}

PropertyName AudioSource::ReadExtensionPropertyName(AudioSource* self, int32_t index)
{
    PropertyName name = {};
    s_SourceReadExtensionPropertyName(self, index, &name);
    return name;
}

float AudioSource::ReadExtensionPropertyValue(AudioSource* self, int32_t index)
{
    return s_SourceReadExtensionPropertyValue(self, index);
}

// The parameter is a copy, so its address can be given to the engine without exposing the caller's
// value. CopyPendingProperties passes a field of the shared state this way.
void AudioSource::ClearExtensionProperties(AudioSource* self, PropertyName extensionName)
{
    s_SourceClearExtensionProperties(self, &extensionName);
}

// The type matters only while the source has no extension; one that is set is returned whatever
// its class. If creation fails, null is stored and returned, so a later call with another type can
// still succeed. AttachSpatializer relies on this when it goes on to the next entry.
SourceAudioExtension* AudioSource::CreateSpatializerExtension(AudioSource* self, SystemType* type)
{
    if (!IsSet(self->spatializerExtension))
        self->spatializerExtension =
            reinterpret_cast<SourceAudioExtension*>(MakeExtension(type, SourceAudioExtension::s_Class));
    return self->spatializerExtension;
}

// Works like CreateSpatializerExtension but on its own field, so one source can hold a spatializer
// and an ambisonic decoder at the same time.
SourceAudioExtension* AudioSource::CreateAmbisonicExtension(AudioSource* self, SystemType* type)
{
    if (!IsSet(self->ambisonicExtension))
        self->ambisonicExtension =
            reinterpret_cast<SourceAudioExtension*>(MakeExtension(type, SourceAudioExtension::s_Class));
    return self->ambisonicExtension;
}

int32_t AudioListener::GetNumExtensionProperties(AudioListener* self)
{
    return s_ListenerGetNumExtensionProperties(self);
}

PropertyName AudioListener::ReadExtensionName(AudioListener* self, int32_t index)
{
    PropertyName name = {};
    s_ListenerReadExtensionName(self, index, &name);
    return name;
}

PropertyName AudioListener::ReadExtensionPropertyName(AudioListener* self, int32_t index)
{
    PropertyName name = {};
    s_ListenerReadExtensionPropertyName(self, index, &name);
    return name;
}

float AudioListener::ReadExtensionPropertyValue(AudioListener* self, int32_t index)
{
    return s_ListenerReadExtensionPropertyValue(self, index);
}

void AudioListener::ClearExtensionProperties(AudioListener* self, PropertyName extensionName)
{
    s_ListenerClearExtensionProperties(self, &extensionName);
}

// Follows the same rule as the source's versions: an extension that is set stays, and a failed
// creation leaves null behind so that the next entry can be tried.
ListenerAudioExtension* AudioListener::CreateListenerExtension(AudioListener* self, SystemType* type)
{
    if (!IsSet(self->spatializerExtension))
        self->spatializerExtension =
            reinterpret_cast<ListenerAudioExtension*>(MakeExtension(type, ListenerAudioExtension::s_Class));
    return self->spatializerExtension;
}

// The state lives in the managed class's static data block, whose size DeclareAudioClasses sets.
// It can be read only after that.
AudioSettingsShared* AudioSettings::Shared()
{
    return static_cast<AudioSettingsShared*>(ozmirt_class_get_static_data(s_Class));
}

OzmirtString* AudioSettings::GetSpatializerPluginName()
{
    return s_GetSpatializerPluginName();
}

OzmirtString* AudioSettings::GetAmbisonicDecoderPluginName()
{
    return s_GetAmbisonicDecoderPluginName();
}

void AudioSettings::InvokeOnAudioConfigurationChanged(bool deviceWasChanged)
{
    // With no handler set there is no one to tell. The flag is a value type, so the slot below
    // holds its address.
    if (OzmirtObject* handler = Shared()->onAudioConfigurationChanged)
    {
        void* arguments[] = {&deviceWasChanged};
        ozmirt::InvokeDelegate(handler, arguments);
    }
}

void AudioSettings::InvokeOnAudioManagerUpdate()
{
    AudioExtensionManager::Tick();
}

// One play can prepare two extensions: the spatializer, if the source is spatialized, and the
// decoder, if its own clip is ambisonic. The two are independent, so a source without a
// spatializer still gets its decoder.
void AudioSettings::InvokeOnAudioSourcePlay(AudioSource* source)
{
    if (SourceAudioExtension* extension = AudioExtensionManager::AttachSpatializer(source))
        AudioExtensionManager::PrepareToPlay(extension);
    AudioClip* clip = AudioSource::GetClip(source);
    if (IsSet(clip) && AudioClip::GetAmbisonic(clip))
        if (SourceAudioExtension* decoder = AudioExtensionManager::AttachAmbisonicDecoder(source))
            AudioExtensionManager::PrepareToPlay(decoder);
}

// Turns the three name strings into a type and keeps the result in resolvedType. A failure is kept
// as null, which is also the mark for "not resolved yet", so each later call searches again and
// can succeed once the assembly has been loaded.
SystemType* AudioExtensionType::Resolve(AudioExtensionType* self)
{
    if (self->resolvedType != nullptr)
        return self->resolvedType;
    // "Namespace.Type, Assembly": the type's full name, then the assembly after ", ".
    const std::string nameSpace = ScriptText::Utf8(self->namespaceName);
    const std::string name = ScriptText::Utf8(self->typeName);
    const std::string assembly = ScriptText::Utf8(self->assemblyName);
    auto find = [&](const std::string& assemblyPart) -> OzmirtClass*
    {
        // The assembly part is its name before the first comma, with or without ".dll".
        const std::string bare = assemblyPart.substr(0, assemblyPart.find(','));
        OzmirtImage* image = ozmirt_image_loaded(bare.c_str());
        if (image == nullptr)
            image = ozmirt_image_loaded((bare + ".dll").c_str());
        return image != nullptr ? ozmirt_class_from_name(image, nameSpace.c_str(), name.c_str()) : nullptr;
    };
    OzmirtClass* klass = nullptr;
    // An entry that names no assembly is looked up in the audio module itself.
    if (assembly.empty())
        klass = find("VirelEngine.AudioModule, Version=0.0.0.0, Culture=neutral, PublicKeyToken=null");
    // A named assembly is the only place searched for it; there is no second try in the audio
    // module.
    if (klass == nullptr && !assembly.empty())
        klass = find(assembly);
    self->resolvedType =
        klass != nullptr ? reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(klass)) : nullptr;
    return self->resolvedType;
}

AudioExtensionManagerShared* AudioExtensionManager::Shared()
{
    return static_cast<AudioExtensionManagerShared*>(ozmirt_class_get_static_data(s_Class));
}

void AudioExtensionManager::EnsureBuiltinsRegistered()
{
    // No definition is built in: the entry lists are only ever filled from outside.
    Shared()->builtinsRegistered = true;
}

// Returns the source's spatializer extension, creating it on first need, or null when the source
// is not spatialized or no entry yields an extension. An entry is tried when its plug-in name
// equals the current spatializer's, in list order.
SourceAudioExtension* AudioExtensionManager::AttachSpatializer(AudioSource* source)
{
    // Tested before the existing extension, so a source whose spatialization was switched off gets
    // null here even while it still holds one.
    if (!AudioSource::IsSpatialized(source))
        return nullptr;
    if (IsSet(source->spatializerExtension))
        return source->spatializerExtension;
    EnsureBuiltinsRegistered();
    ManagedList* entries = Shared()->sourceSpatializers;
    const PropertyName plugin = NameOf(AudioSettings::GetSpatializerPluginName());
    // The list can be null when the entry classes were not declared; the loop then does nothing
    // and the result is null.
    for (int32_t i = 0; entries != nullptr && i < entries->size; ++i)
    {
        SpatializerExtensionEntry* entry = Element<SpatializerExtensionEntry>(entries, i);
        if (entry == nullptr || !entry->pluginName.EqualsValue(plugin))
            continue;
        // An entry without a runtime type, or with one that does not resolve, leaves type null,
        // and that null goes on to the creation call.
        SystemType* type = entry->runtimeType != nullptr ? AudioExtensionType::Resolve(entry->runtimeType) : nullptr;
        SourceAudioExtension* extension = AudioSource::CreateSpatializerExtension(source, type);
        // A matching entry that yields no extension does not end the search; a later entry for the
        // same plug-in may still work.
        if (extension == nullptr)
            continue;
        // The back reference must be set before CopyPendingProperties, which reads the stored
        // properties through extension->audioSource. Tick needs it later to see whether the source
        // still plays.
        extension->audioSource = source;
        source->spatializerExtension = extension;
        CopyPendingProperties(extension, TypeNameOf(type));
        return extension;
    }
    return nullptr;
}

// Differs from AttachSpatializer in three ways: it compares with the ambisonic decoder's plug-in
// name, does not ask whether the source is spatialized, and copies no pending properties. Whether
// the clip is ambisonic is for the caller to test.
SourceAudioExtension* AudioExtensionManager::AttachAmbisonicDecoder(AudioSource* source)
{
    if (IsSet(source->ambisonicExtension))
        return source->ambisonicExtension;
    EnsureBuiltinsRegistered();
    ManagedList* entries = Shared()->sourceAmbisonicDecoders;
    const PropertyName plugin = NameOf(AudioSettings::GetAmbisonicDecoderPluginName());
    for (int32_t i = 0; entries != nullptr && i < entries->size; ++i)
    {
        AmbisonicExtensionEntry* entry = Element<AmbisonicExtensionEntry>(entries, i);
        if (entry == nullptr || !entry->pluginName.EqualsValue(plugin))
            continue;
        SystemType* type = entry->runtimeType != nullptr ? AudioExtensionType::Resolve(entry->runtimeType) : nullptr;
        SourceAudioExtension* extension = AudioSource::CreateAmbisonicExtension(source, type);
        if (extension == nullptr)
            continue;
        // Tick reads the source through this reference, so it has to be set before PrepareToPlay
        // puts the extension in the update list.
        extension->audioSource = source;
        source->ambisonicExtension = extension;
        return extension;
    }
    return nullptr;
}

// Returns the listener's one extension, creating it on first need. Tick calls this each time it
// finds a listener, so after a failure the search is repeated on the next tick, and entries added
// in the meantime are found.
ListenerAudioExtension* AudioExtensionManager::AttachListenerSpatializer(AudioListener* listener)
{
    if (IsSet(listener->spatializerExtension))
        return listener->spatializerExtension;
    EnsureBuiltinsRegistered();
    ManagedList* entries = Shared()->listenerSpatializers;
    // A listener has a single extension slot, so an entry for either plug-in will do. List order
    // decides between them: an entry for the decoder that stands before one for the spatializer is
    // tried first.
    const PropertyName spatializer = NameOf(AudioSettings::GetSpatializerPluginName());
    const PropertyName decoder = NameOf(AudioSettings::GetAmbisonicDecoderPluginName());
    for (int32_t i = 0; entries != nullptr && i < entries->size; ++i)
    {
        SpatializerExtensionEntry* entry = Element<SpatializerExtensionEntry>(entries, i);
        if (entry == nullptr || !(entry->pluginName.EqualsValue(spatializer) || entry->pluginName.EqualsValue(decoder)))
            continue;
        SystemType* type = entry->runtimeType != nullptr ? AudioExtensionType::Resolve(entry->runtimeType) : nullptr;
        ListenerAudioExtension* extension = AudioListener::CreateListenerExtension(listener, type);
        if (extension == nullptr)
            continue;
        // Must come before CopyPendingProperties, which takes the listener from this field.
        extension->audioListener = listener;
        listener->spatializerExtension = extension;
        CopyPendingProperties(extension, TypeNameOf(type));
        return extension;
    }
    return nullptr;
}

// Hands the property values stored on the source to a newly attached extension, one
// PropertyChanged call for each, and then clears them from the source. The source may hold values
// for several extension types, so only those stored under sourceExtensionName are taken.
void AudioExtensionManager::CopyPendingProperties(SourceAudioExtension* extension, OzmirtString* typeName)
{
    AudioExtensionManagerShared* shared = Shared();
    // An id of 0 means that no name has been set yet. The first attached extension type then
    // supplies it; after that, only Tick replaces it, when the spatializer plug-in changes.
    if (shared->sourceExtensionName.id == 0)
        shared->sourceExtensionName = NameOf(typeName);
    AudioSource* source = extension->audioSource;
    // With three stored properties of which the first and third carry the extension's name,
    // PropertyChanged is called for indices 0 and 2, and index 1 is skipped.
    for (int32_t i = 0; i < AudioSource::GetNumExtensionProperties(source); ++i)
    {
        if (!AudioSource::ReadExtensionName(source, i).EqualsValue(shared->sourceExtensionName))
            continue;
        const PropertyName property = AudioSource::ReadExtensionPropertyName(source, i);
        const float value = AudioSource::ReadExtensionPropertyValue(source, i);
        SourceAudioExtension::CallPropertyChanged(extension, property, value);
    }
    // Clearing waits until the loop is done, because removing values inside it could shift the
    // indices still to be read. It also keeps an extension attached later from getting the same
    // values again.
    AudioSource::ClearExtensionProperties(source, shared->sourceExtensionName);
}

// The listener's counterpart, with its own name in the shared state, so the source and listener
// extension types can differ.
void AudioExtensionManager::CopyPendingProperties(ListenerAudioExtension* extension, OzmirtString* typeName)
{
    AudioExtensionManagerShared* shared = Shared();
    if (shared->listenerExtensionName.id == 0)
        shared->listenerExtensionName = NameOf(typeName);
    AudioListener* listener = extension->audioListener;
    for (int32_t i = 0; i < AudioListener::GetNumExtensionProperties(listener); ++i)
    {
        if (!AudioListener::ReadExtensionName(listener, i).EqualsValue(shared->listenerExtensionName))
            continue;
        const PropertyName property = AudioListener::ReadExtensionPropertyName(listener, i);
        const float value = AudioListener::ReadExtensionPropertyValue(listener, i);
        ListenerAudioExtension::CallPropertyChanged(extension, property, value);
    }
    // As for sources, the values are cleared only after all of them have been read.
    AudioListener::ClearExtensionProperties(listener, shared->listenerExtensionName);
}

namespace
{
// The resolved type of the first entry of the list for the spatializer plug-in, or null.
SystemType* SpatializerEntryType(ManagedList* entries, bool editor)
{
    const PropertyName plugin = NameOf(AudioSettings::GetSpatializerPluginName());
    for (int32_t i = 0; entries != nullptr && i < entries->size; ++i)
    {
        SpatializerExtensionEntry* entry = Element<SpatializerExtensionEntry>(entries, i);
        if (entry == nullptr || !entry->pluginName.EqualsValue(plugin))
            continue;
        AudioExtensionType* type = editor ? entry->editorType : entry->runtimeType;
        // The first matching entry decides. If its type is missing or does not resolve, the answer
        // is null and later entries are not looked at, whereas the Attach methods would go on.
        return type != nullptr ? AudioExtensionType::Resolve(type) : nullptr;
    }
    return nullptr;
}
} // namespace

SystemType* AudioExtensionManager::SourceSpatializerType()
{
    return SpatializerEntryType(Shared()->sourceSpatializers, false);
}

SystemType* AudioExtensionManager::ListenerSpatializerType()
{
    return SpatializerEntryType(Shared()->listenerSpatializers, false);
}

SystemType* AudioExtensionManager::ListenerSpatializerEditorType()
{
    return SpatializerEntryType(Shared()->listenerSpatializers, true);
}

// Puts an extension in the list that Tick works through. The rule kept here and in Untrack is that
// updateIndex is the extension's position in sourcesToUpdate, or -1 when it is not in it.
void AudioExtensionManager::Track(SourceAudioExtension* extension)
{
    EnsureBuiltinsRegistered();
    ManagedList* list = Shared()->sourcesToUpdate;
    // An extension that is in the list already is left alone, so playing a source repeatedly does
    // not add it twice. Without a list the index stays -1.
    if (extension->updateIndex != -1 || list == nullptr)
        return;
    Events::ManagedListAppend(list, &extension->header);
    // Taken after the append: with three extensions in the list, the new one makes the size 4 and
    // gets index 3.
    extension->updateIndex = list->size - 1;
}

// Removes an extension in constant time by moving the last element into its place, so the list's
// order is not kept. From A, B, C, D, removing B (index 1) moves D to index 1 and cuts the size to
// 3, leaving A, D, C.
void AudioExtensionManager::Untrack(SourceAudioExtension* extension)
{
    ManagedList* list = Shared()->sourcesToUpdate;
    const int32_t index = extension->updateIndex;
    // An index outside the list, -1 included, removes nothing; the extension is then only marked
    // as untracked.
    if (list != nullptr && index >= 0 && index < list->size)
    {
        const int32_t last = list->size - 1;
        SourceAudioExtension* moved = Element<SourceAudioExtension>(list, last);
        // Writes straight into the list's backing array, whose elements begin
        // kOzmirtArrayHeaderSize bytes after the start of the array object.
        reinterpret_cast<OzmirtObject**>(reinterpret_cast<char*>(list->items) + kOzmirtArrayHeaderSize)[index] =
            &moved->header;
        // The moved extension must learn its new position, or its own Untrack would later remove
        // the wrong element.
        moved->updateIndex = index;
        Events::ManagedListRemoveAt(list, last);
    }
    // Has to come last: when the extension is itself the last element, moved is the same object,
    // and the line above has just given it a valid index again.
    extension->updateIndex = -1;
}

// Raises OnPlay on every call, also for an extension that is tracked already, and then makes sure
// that it gets updates. OnPlay therefore runs before the first OnUpdate that tracking brings.
void AudioExtensionManager::PrepareToPlay(SourceAudioExtension* extension)
{
    if (!IsSet(extension))
        return;
    SourceAudioExtension::CallOnPlay(extension);
    Track(extension);
}

// One step of the extension system, in four stages: refresh the extension names if the spatializer
// plug-in changed, update the listener's extension, update each tracked source extension, and
// check a few of those for a source that has stopped.
void AudioExtensionManager::Tick()
{
    EnsureBuiltinsRegistered();
    AudioExtensionManagerShared* shared = Shared();
    const PropertyName plugin = NameOf(AudioSettings::GetSpatializerPluginName());
    // The type lookups run only when the plug-in name differs from the one seen last. If no type
    // is found for the new plug-in, the previous extension name stays in use.
    if (!shared->spatializerName.EqualsValue(plugin))
    {
        shared->spatializerName = plugin;
        if (SystemType* type = SourceSpatializerType())
            shared->sourceExtensionName = NameOf(TypeNameOf(type));
        // The listener's name changes only if the matching entry's editor type resolves as well as
        // its runtime type.
        if (ListenerSpatializerEditorType() != nullptr)
            if (SystemType* type = ListenerSpatializerType())
                shared->listenerExtensionName = NameOf(TypeNameOf(type));
    }

    Object* active = GetAudioListener();
    // The internal call returns a plain Object, so its class is checked before the cast; an object
    // of another class is treated as no listener.
    AudioListener* listener = active != nullptr && ozmirt_class_is_subclass_of(ozmirt_object_get_class(&active->header),
                                                                               AudioListener::s_Class, 0) != 0
                                  ? static_cast<AudioListener*>(active)
                                  : nullptr;
    if (listener != nullptr)
        if (ListenerAudioExtension* extension = AttachListenerSpatializer(listener))
            ListenerAudioExtension::CallOnUpdate(extension);

    // Without a list there are no source extensions to update or to check; the listener has had
    // its update by now.
    ManagedList* list = shared->sourcesToUpdate;
    if (list == nullptr)
        return;
    // The size is read again in each round, so an extension appended by an OnUpdate call is
    // updated in this same tick.
    for (int32_t i = 0; i < list->size; ++i)
        SourceAudioExtension::CallOnUpdate(Element<SourceAudioExtension>(list, i));

    // nextStopIndex carries over from tick to tick, and Untrack can shorten the list in between,
    // so it may now lie past the end. This also resets it to 0 for an empty list, before the
    // return below.
    if (shared->nextStopIndex >= list->size)
        shared->nextStopIndex = 0;
    if (list->size == 0)
        return;
    // A few per tick: every extension is looked at within eight ticks.
    const int32_t checks = 1 + list->size / 8;
    // With 7 extensions there is 1 check per tick, so a full round takes 7 ticks; with 15 there
    // are 2 checks and a round takes 8. The size is tested each time because the checks themselves
    // shorten the list.
    for (int32_t check = 0; check < checks && list->size > 0; ++check)
    {
        SourceAudioExtension* extension = Element<SourceAudioExtension>(list, shared->nextStopIndex);
        AudioSource* source = extension->audioSource;
        // An extension is dropped when its source is gone, disabled or not playing. IsSet has to
        // be first, since the other two tests call into the source.
        if (!IsSet(source) || !Behaviour::GetEnabled(source) || !AudioSource::GetIsPlaying(source))
        {
            // OnStop comes before the removal. A stopped source can therefore still get some
            // OnUpdate calls, until the check reaches its extension.
            SourceAudioExtension::CallOnStop(extension);
            // The index does not move on after a removal, because Untrack has put the last
            // extension in this slot and that one has not been looked at yet.
            Untrack(extension);
        }
        else
        {
            shared->nextStopIndex += 1;
        }
        // Wraps around at the end, also after removing the last element: with 5 extensions and
        // index 4, a removal leaves size 4, so the index goes back to 0.
        if (shared->nextStopIndex >= list->size)
            shared->nextStopIndex = 0;
    }
}

Object* AudioExtensionManager::GetAudioListener()
{
    return s_GetAudioListener();
}

// Two playables are equal when their handles are; nothing else is compared.
bool Audio::AudioClipPlayable::Equals(AudioClipPlayable* self, AudioClipPlayable other)
{
    return self->m_Handle.EqualsValue(other.m_Handle);
}

bool Audio::AudioMixerPlayable::Equals(AudioMixerPlayable* self, AudioMixerPlayable other)
{
    return self->m_Handle.EqualsValue(other.m_Handle);
}
} // namespace VirelEngine

namespace
{
using namespace VirelEngine;
using namespace ozmirt;

// Declares the classes on the given image and links them to the functions above. Object,
// Behaviour, ScriptableObject, PropertyName and SystemType must have been declared before, because
// their class pointers are read here as bases and field types. The structs' sizes and member
// offsets are used for the managed classes, so scripts and this code work on the same memory.
void DeclareAudioClasses(OzmirtImage* image)
{
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* floatType = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* intType = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* boolType = TypeOf(CorlibClass("System", "Boolean"));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* floatArrayType = TypeOf(ozmirt_array_class_get(CorlibClass("System", "Single"), 1));
    OzmirtType* propertyNameType = TypeOf(PropertyName::s_Class);
    // Public and virtual, so that script classes can override the members and CallVirtual can find
    // the overrides.
    const uint32_t virtualMember = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;

    OzmirtClass* clip = AudioClip::s_Class =
        DeclareClass(image, "VirelEngine", "AudioClip", Object::s_Class, sizeof(AudioClip));
    if (clip != nullptr)
    {
        // The two callback types are nested in AudioClip, so they can be declared only once that
        // class exists.
        AudioClip::s_PcmReadCallbackClass =
            DeclareDelegate(image, "VirelEngine", "PCMReaderCallback", voidType, {floatArrayType}, clip);
        AudioClip::s_PcmSetPositionCallbackClass =
            DeclareDelegate(image, "VirelEngine", "PCMSetPositionCallback", voidType, {intType}, clip);
        AddField(clip, "m_ClipName", stringType, FieldOffset(&AudioClip::m_ClipName), kOzmirtFieldAttrPrivate);
        AddField(clip, "m_Length", floatType, FieldOffset(&AudioClip::m_Length), kOzmirtFieldAttrPrivate);
        // A field needs its type, so it is left out if the delegate class could not be declared.
        if (AudioClip::s_PcmReadCallbackClass != nullptr)
            AddField(clip, "m_PCMReaderCallback", TypeOf(AudioClip::s_PcmReadCallbackClass),
                     FieldOffset(&AudioClip::m_PCMReaderCallback), kOzmirtFieldAttrPrivate);
        if (AudioClip::s_PcmSetPositionCallbackClass != nullptr)
            AddField(clip, "m_PCMSetPositionCallback", TypeOf(AudioClip::s_PcmSetPositionCallbackClass),
                     FieldOffset(&AudioClip::m_PCMSetPositionCallback), kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&ConstructClip>(clip, ".ctor");
        AddInstanceMethod<&AudioClip::GetLength>(clip, "get_length");
        AddInstanceMethod<&GetClipName>(clip, "get_clipName");
        AddInstanceMethod<&AudioClip::GetAmbisonic>(clip, "get_ambisonic");
        AddStaticMethod<&AudioClip::Create>(clip, "Create");
        // The managed types are spelled out because OzmirtArray* does not say what the elements
        // are; the script side has to see a float array.
        AddInstanceMethodTyped<&AudioClip::InvokePCMReaderCallback>(clip, "InvokePCMReaderCallback_Internal", voidType,
                                                                    {floatArrayType});
        AddInstanceMethod<&AudioClip::InvokePCMSetPositionCallback>(clip, "InvokePCMSetPositionCallback_Internal");
    }

    // The four classes are declared before any of their fields, because they refer to each other:
    // an extension has a field of its source or listener type, and these have fields of the
    // extension types.
    OzmirtClass* sourceExtension = SourceAudioExtension::s_Class = DeclareClass(
        image, "VirelEngine", "SourceAudioExtension", ScriptableObject::s_Class, sizeof(SourceAudioExtension));
    OzmirtClass* listenerExtension = ListenerAudioExtension::s_Class = DeclareClass(
        image, "VirelEngine", "ListenerAudioExtension", ScriptableObject::s_Class, sizeof(ListenerAudioExtension));
    OzmirtClass* source = AudioSource::s_Class =
        DeclareClass(image, "VirelEngine", "AudioSource", Behaviour::s_Class, sizeof(AudioSource));
    OzmirtClass* listener = AudioListener::s_Class =
        DeclareClass(image, "VirelEngine", "AudioListener", Behaviour::s_Class, sizeof(AudioListener));
    // If any of these is missing, the rest is not declared either, including the settings and the
    // extension manager.
    if (sourceExtension == nullptr || listenerExtension == nullptr || source == nullptr || listener == nullptr ||
        clip == nullptr)
        return;

    AddField(sourceExtension, "audioSource", TypeOf(source), FieldOffset(&SourceAudioExtension::audioSource));
    AddField(sourceExtension, "updateIndex", intType, FieldOffset(&SourceAudioExtension::updateIndex));
    AddInstanceMethod<&SourceAudioExtension::Construct>(sourceExtension, ".ctor");
    // The returned method is kept, because CallVirtual needs the base member to look up an
    // override. The same goes for the other virtual members below.
    SourceAudioExtension::s_PropertyChanged = AddInstanceMethodTyped<&NothingWithProperty>(
        sourceExtension, "PropertyChanged", voidType, {propertyNameType, floatType}, virtualMember);
    SourceAudioExtension::s_OnPlay =
        AddInstanceMethodTyped<&Nothing>(sourceExtension, "OnPlay", voidType, {}, virtualMember);
    SourceAudioExtension::s_OnStop =
        AddInstanceMethodTyped<&Nothing>(sourceExtension, "OnStop", voidType, {}, virtualMember);
    SourceAudioExtension::s_OnUpdate =
        AddInstanceMethodTyped<&Nothing>(sourceExtension, "OnUpdate", voidType, {}, virtualMember);

    AddField(listenerExtension, "audioListener", TypeOf(listener), FieldOffset(&ListenerAudioExtension::audioListener));
    ListenerAudioExtension::s_PropertyChanged = AddInstanceMethodTyped<&NothingWithProperty>(
        listenerExtension, "PropertyChanged", voidType, {propertyNameType, floatType}, virtualMember);
    ListenerAudioExtension::s_OnUpdate =
        AddInstanceMethodTyped<&Nothing>(listenerExtension, "OnUpdate", voidType, {}, virtualMember);

    AddField(source, "spatializerExtension", TypeOf(sourceExtension), FieldOffset(&AudioSource::spatializerExtension),
             kOzmirtFieldAttrPrivate);
    AddField(source, "ambisonicExtension", TypeOf(sourceExtension), FieldOffset(&AudioSource::ambisonicExtension),
             kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&AudioSource::GetClip>(source, "get_clip");
    AddInstanceMethod<&AudioSource::SetClip>(source, "set_clip");
    AddInstanceMethod<&AudioSource::SetVolume>(source, "set_volume");
    AddInstanceMethod<&AudioSource::Play>(source, "Play");
    AddInstanceMethod<&AudioSource::Stop>(source, "Stop");
    // PlayOneShot is overloaded, so its address alone is ambiguous; the casts pick one overload
    // each. Both go by the same managed name and differ in their parameters.
    typedef void (*OneShotScaled)(AudioSource*, AudioClip*, float);
    typedef void (*OneShot)(AudioSource*, AudioClip*);
    AddInstanceMethod<static_cast<OneShotScaled>(&AudioSource::PlayOneShot)>(source, "PlayOneShot");
    AddInstanceMethod<static_cast<OneShot>(&AudioSource::PlayOneShot)>(source, "PlayOneShot");
    AddInstanceMethod<&AudioSource::GetIsPlaying>(source, "get_isPlaying");
    AddInstanceMethod<&AudioSource::IsSpatialized>(source, "IsSpatialized");
    AddInstanceMethod<&AudioSource::GetNumExtensionProperties>(source, "GetNumExtensionProperties");

    AddField(listener, "spatializerExtension", TypeOf(listenerExtension),
             FieldOffset(&AudioListener::spatializerExtension), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&AudioListener::GetNumExtensionProperties>(listener, "GetNumExtensionProperties");

    OzmirtClass* objectClass = CorlibClass("System", "Object");
    // Abstract and sealed together is how a static class is expressed: it can be neither created
    // nor derived from. The instance size is therefore just the object header.
    OzmirtClass* settings = AudioSettings::s_Class =
        DeclareClass(image, "VirelEngine", "AudioSettings", objectClass, kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (settings != nullptr)
    {
        // The size must be set before the first Shared() call, which returns this block.
        SetStaticDataSize(settings, int32_t(sizeof(AudioSettingsShared)));
        AudioSettings::s_ConfigChangedHandlerClass =
            DeclareDelegate(image, "VirelEngine", "AudioConfigurationChangeHandler", voidType, {boolType}, settings);
        AddStaticMethod<&AudioSettings::GetSpatializerPluginName>(settings, "GetSpatializerPluginName");
        AddStaticMethod<&AudioSettings::GetAmbisonicDecoderPluginName>(settings, "GetAmbisonicDecoderPluginName");
        AddStaticMethod<&AudioSettings::InvokeOnAudioConfigurationChanged>(settings,
                                                                           "InvokeOnAudioConfigurationChanged");
        AddStaticMethod<&AudioSettings::InvokeOnAudioManagerUpdate>(settings, "InvokeOnAudioManagerUpdate");
        AddStaticMethod<&AudioSettings::InvokeOnAudioSourcePlay>(settings, "InvokeOnAudioSourcePlay");
    }

    OzmirtClass* extensionType = AudioExtensionType::s_Class =
        DeclareClass(image, "VirelEngine", "AudioExtensionType", objectClass, sizeof(AudioExtensionType));
    if (extensionType != nullptr)
    {
        // These strings are what Resolve reads. The resolvedType field below is private, as it is
        // only Resolve's stored result.
        AddField(extensionType, "assemblyName", stringType, offsetof(AudioExtensionType, assemblyName));
        AddField(extensionType, "namespaceName", stringType, offsetof(AudioExtensionType, namespaceName));
        AddField(extensionType, "typeName", stringType, offsetof(AudioExtensionType, typeName));
        AddField(extensionType, "resolvedType", TypeOf(SystemType::s_Class), offsetof(AudioExtensionType, resolvedType),
                 kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&AudioExtensionType::Resolve>(extensionType, "Resolve");
    }
    OzmirtClass* spatializerEntry = SpatializerExtensionEntry::s_Class =
        DeclareClass(image, "VirelEngine", "SpatializerExtensionEntry", objectClass, sizeof(SpatializerExtensionEntry));
    OzmirtClass* ambisonicEntry = AmbisonicExtensionEntry::s_Class =
        DeclareClass(image, "VirelEngine", "AmbisonicExtensionEntry", objectClass, sizeof(AmbisonicExtensionEntry));
    // The entries' type fields refer to AudioExtensionType, so without that class the entries get
    // no fields.
    if (spatializerEntry != nullptr && extensionType != nullptr)
    {
        AddField(spatializerEntry, "pluginName", propertyNameType, offsetof(SpatializerExtensionEntry, pluginName));
        AddField(spatializerEntry, "runtimeType", TypeOf(extensionType),
                 offsetof(SpatializerExtensionEntry, runtimeType));
        AddField(spatializerEntry, "editorType", TypeOf(extensionType),
                 offsetof(SpatializerExtensionEntry, editorType));
    }
    if (ambisonicEntry != nullptr && extensionType != nullptr)
    {
        AddField(ambisonicEntry, "pluginName", propertyNameType, offsetof(AmbisonicExtensionEntry, pluginName));
        AddField(ambisonicEntry, "runtimeType", TypeOf(extensionType), offsetof(AmbisonicExtensionEntry, runtimeType));
    }

    OzmirtClass* manager = AudioExtensionManager::s_Class =
        DeclareClass(image, "VirelEngine", "AudioExtensionManager", objectClass, kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    if (manager != nullptr)
    {
        // Gives the class its static block, which the Shared() call on the next line then returns
        // for filling in.
        SetStaticDataSize(manager, int32_t(sizeof(AudioExtensionManagerShared)));
        AudioExtensionManagerShared* shared = AudioExtensionManager::Shared();
        // The state the class's static initialisation makes: four empty lists, index 0.
        if (spatializerEntry != nullptr && ambisonicEntry != nullptr)
        {
            // Listener and source spatializers share one entry class and so one list class, but
            // each has its own list. If an entry class is missing, no lists are made, which is why
            // the code that uses them tests for null.
            OzmirtClass* spatializers = Events::ManagedListClassOf(spatializerEntry);
            OzmirtClass* decoders = Events::ManagedListClassOf(ambisonicEntry);
            s_ListClass = Events::ManagedListClassOf(sourceExtension);
            shared->listenerSpatializers = Events::NewManagedList(spatializers);
            shared->sourceSpatializers = Events::NewManagedList(spatializers);
            shared->sourceAmbisonicDecoders = Events::NewManagedList(decoders);
            shared->sourcesToUpdate = Events::NewManagedList(s_ListClass);
        }
        AddStaticMethod<&AudioExtensionManager::Tick>(manager, "Tick");
        AddStaticMethod<&AudioExtensionManager::GetAudioListener>(manager, "GetAudioListener");
        AddStaticMethod<&AudioExtensionManager::AttachSpatializer>(manager, "AttachSpatializer");
        AddStaticMethod<&AudioExtensionManager::AttachAmbisonicDecoder>(manager, "AttachAmbisonicDecoder");
        AddStaticMethod<&AudioExtensionManager::AttachListenerSpatializer>(manager, "AttachListenerSpatializer");
        AddStaticMethod<&AudioExtensionManager::Track>(manager, "Track");
        AddStaticMethod<&AudioExtensionManager::Untrack>(manager, "Untrack");
        AddStaticMethod<&AudioExtensionManager::PrepareToPlay>(manager, "PrepareToPlay");
    }

    // The playables consist of a handle, so they are left out when its class has not been
    // declared. The classes above stay declared.
    if (Playables::PlayableHandle::s_Class == nullptr)
        return;
    OzmirtType* handleType = TypeOf(Playables::PlayableHandle::s_Class);
    OzmirtClass* clipPlayable = Audio::AudioClipPlayable::s_Class =
        DeclareValueType(image, "VirelEngine.Audio", "AudioClipPlayable", int32_t(sizeof(Audio::AudioClipPlayable)));
    OzmirtClass* mixerPlayable = Audio::AudioMixerPlayable::s_Class =
        DeclareValueType(image, "VirelEngine.Audio", "AudioMixerPlayable", int32_t(sizeof(Audio::AudioMixerPlayable)));
    Audio::AudioPlayableOutput::s_Class = DeclareValueType(image, "VirelEngine.Audio", "AudioPlayableOutput",
                                                           int32_t(sizeof(Audio::AudioPlayableOutput)));
    if (clipPlayable != nullptr)
    {
        // The struct has no object header of its own, but the declared offset counts from the
        // start of the boxed object, so the header size is added. A handle at offset 0 in the
        // struct is declared at kOzmirtObjectHeaderSize.
        AddField(clipPlayable, "m_Handle", handleType,
                 kOzmirtObjectHeaderSize + int32_t(offsetof(Audio::AudioClipPlayable, m_Handle)),
                 kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&Audio::AudioClipPlayable::GetHandle>(clipPlayable, "GetHandle");
        AddInstanceMethod<&Audio::AudioClipPlayable::Equals>(clipPlayable, "Equals");
    }
    if (mixerPlayable != nullptr)
    {
        AddField(mixerPlayable, "m_Handle", handleType,
                 kOzmirtObjectHeaderSize + int32_t(offsetof(Audio::AudioMixerPlayable, m_Handle)),
                 kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&Audio::AudioMixerPlayable::GetHandle>(mixerPlayable, "GetHandle");
        AddInstanceMethod<&Audio::AudioMixerPlayable::Equals>(mixerPlayable, "Equals");
    }
}

// Only hands over the function; the classes are declared when ManagedRuntime calls it.
void AddAudioModuleDeclaration(void*)
{
    ManagedRuntime::AddImageDeclaration(&DeclareAudioModule);
}

// Must name the same function as the registration above, so that ManagedRuntime can find the entry
// to remove.
void RemoveAudioModuleDeclaration(void*)
{
    ManagedRuntime::RemoveImageDeclaration(&DeclareAudioModule);
}
} // namespace

// Creates the audio module's image and fills it. It can run only once for a given set of images,
// because a second image of the same name is refused.
void DeclareAudioModule()
{
    // If an image of this name is there already, an error is logged and nothing is changed, so the
    // class pointers keep the values they had.
    if (ozmirt_image_loaded(kAudioModuleAssembly) != nullptr)
    {
        ErrorStringMsg("The image '%s' exists already; the audio script classes are not declared.",
                       kAudioModuleAssembly);
        return;
    }
    // If the image cannot be created, the class pointers are not set by this call.
    if (OzmirtImage* image = ozmirt_image_create(kAudioModuleAssembly))
        DeclareAudioClasses(image);
}

// Pairs the two functions above as one startup and cleanup record, so the declaration is added
// when the runtime initialises and taken out again when it cleans up.
void RegisterAudioScriptModuleRecords()
{
    RegisterRuntimeInitializeAndCleanup::Register(AddAudioModuleDeclaration, RemoveAudioModuleDeclaration, 0);
}
