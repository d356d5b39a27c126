/*
 * Plays a clip or a script filter from a game object, on one main channel plus a list of
 * one-shots. Channels go into a dry group, which normally sits inside a wet group that holds the
 * script filters. Play and PlayOneShot make channels, UpdateParameterCache turns settings, curves
 * and listener position into m_Cache, and ApplyToChannel pushes that cache to a channel; Update or
 * FixedUpdate repeats those two steps. Stop drops the channels and takes an idle source off the
 * manager's lists. The code ends with the stored form and its two older layouts.
 */
#include "Modules/Audio/Public/AudioSource.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioCustomFilter.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/AudioPluginWrapper.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/MonoBehaviour.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ManagedWrappers.h"
#include "Runtime/Scripting/ModuleCallProxies.h"
#include "Runtime/Scripting/ModuleClassCaches.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>
#include <cstring>
#include <limits>
#include <type_traits>

VIREL_IMPLEMENT_OBJECT_CLASS(AudioSource, "", AudioSource::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(AudioSource)

// A kit call logged under the text the call is known by.
#define AUDIO_CHECK_AS(call, text) CheckAudioCall(static_cast<int32_t>(call), __FILE__, __LINE__, text)

struct AudioSource::OneShot
{
    // Links of a list the source owns through m_OneShotHead and m_OneShotTail; PlayOneShot appends
    // a node and FreeOneShot unlinks and deletes it.
    OneShot* prev;
    OneShot* next;
    OneShot* owner;
    // A handle whose instance can become null when the sound ends; the node then stays in the list
    // until CollectChannels finds it.
    SoundChannel channel;
};

namespace
{
const char kDisabledSourceWarning[] = "Can not play a disabled audio source";
const char kSpatializerCreateWarning[] =
    "Audio source failed to initialize audio spatializer. Please check that the project audio settings and make sure "
    "that the selected spatializer is compatible with the target.";
const char kSpatializerMissingWarning[] =
    "Audio source failed to initialize audio spatializer. An audio spatializer is specified in the audio project "
    "settings, but the associated plugin was not found or initialized properly. Please make sure that the selected "
    "spatializer is compatible with the target.";

// Kit mode of a script filter played on its own: loop normal, 3D, software mixed.
const FMOD_MODE kPlayedFilterMode = 0x52;
// An effect definition flag: the spatializer applies the distance attenuation itself.
const uint64_t kEffectAppliesAttenuation = 8;
// The room level that mutes the reverb send, in hundredths of a decibel: -100 dB.
const int32_t kReverbRoomSilent = -10000;
// World units per second, which takes one unit as a metre; UpdateParameterCache divides by it for
// the Doppler shift.
const float kSpeedOfSound = 340.0f;

AudioManager* RunningManager()
{
    AudioManager* manager = GetAudioManager();
    // Disabled audio counts as not running as well, so that Play, PlayOneShot and
    // EnsureChannelGroups do nothing then.
    if (manager == nullptr || manager->IsAudioDisabled() || manager->GetFMODSystem() == nullptr)
        return nullptr;
    return manager;
}

FMOD_VECTOR ToKit(const Vector3f& v)
{
    return FMOD_VECTOR{v.x, v.y, v.z};
}

// The value of a curve at the distance: its first key's when there is no range to normalise
// by or only one key.
float CurveValue(AnimationCurve& curve, float distance, float maxDistance)
{
    if (curve.GetKeyCount() == 0)
        return 0.0f;
    // Curve time is a fraction of the maximum distance: at 125 with a maximum of 500 the curve is
    // read at 0.25.
    if (maxDistance > 0.0f && curve.GetKeyCount() != 1)
        return curve.Evaluate(distance / maxDistance);
    return curve.GetKey(0).value;
}

void ClampSingleKey(AnimationCurve& curve, float low, float high, float emptyValue)
{
    // Handles curves with no key or one key. Longer curves are left as they are, and
    // UpdateParameterCache clamps the values it reads from the pan, spread and reverb curves.
    if (curve.GetKeyCount() == 0)
        curve.AddKey(Keyframe(0.0f, emptyValue));
    else if (curve.GetKeyCount() == 1)
    {
        curve.GetKey(0).value = Clamp(curve.GetKey(0).value, low, high);
        // The key was changed in place, behind the curve's back, so whatever it had cached for
        // evaluation must be dropped.
        curve.InvalidateCache();
    }
}

void RemoveAllKeys(AnimationCurve& curve)
{
    if (curve.GetKeyCount() > 0)
        curve.RemoveKeys(curve.GetKeys().begin(), curve.GetKeys().end());
}

void CopyMatrix(float* destination, const Matrix4x4f& matrix)
{
    // Copies the whole matrix, so the destination needs room for 16 floats.
    std::memcpy(destination, matrix.m_Data, sizeof(matrix.m_Data));
}

bool ScriptAudioModuleLoaded()
{
    return ManagedRuntime::FindLoadedImage(kAudioModuleAssembly) != nullptr;
}

void OnDidAddComponentHandler(Virel::Component* receiver, int32_t, MessageData&)
{
    // Adding a component may bring a new script filter; connecting again puts its unit into the
    // wet group. Before the groups exist the call does nothing.
    static_cast<AudioSource*>(receiver)->ConnectFilterDSPs();
}
} // namespace

AudioSource::AudioSource(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Priority(128), m_DopplerLevel(1.0f), m_MinDistance(1.0f), m_MaxDistance(500.0f),
      m_Pan2D(0.0f), m_Pitch(1.0f), m_Volume(1.0f), m_RolloffMode(kRolloffLogarithmic), m_Loop(false), m_Mute(false),
      m_Spatialize(false), m_SpatializePostEffects(false), m_BypassEffects(false), m_BypassListenerEffects(false),
      m_BypassReverbZones(false), m_Cache(), m_Channels(kMemAudio), m_OneShotHead(nullptr), m_OneShotTail(nullptr),
      m_PlayingNode(this), m_ScheduledNode(this), m_ScheduledStartTime(0.0), m_DryGroup(nullptr), m_WetGroup(nullptr),
      m_PlayOnAwake(true), m_PlayOnAwakePending(false), m_HasScheduledStart(false), m_UpdateMode(kUpdateModeUndecided),
      m_PauseStartTick(0), m_Paused(true), m_AllChannelsVirtual(false), m_PlayingDSP(nullptr),
      m_SpatializerDSP(nullptr), m_SpatializerData(nullptr), m_DecoderData(nullptr),
      m_DecoderParameters(kMemDynamicArray), m_LoadedFromOlderFormat(false)
{
    // The zeroed cache also sets the previous Doppler level to 0, which is why the first update
    // gives no shift.
    std::memset(&m_Cache, 0, sizeof(m_Cache));
    // A newly constructed source has a pan level of 1, while Reset leaves the curve empty and
    // CheckConsistency then fills it with 0.
    m_PanLevelCustomCurve.AddKey(Keyframe(0.0f, 1.0f));
    m_ReverbZoneMixCustomCurve.AddKey(Keyframe(0.0f, 1.0f));
    m_SpreadCustomCurve.AddKey(Keyframe(0.0f, 0.0f));
}

AudioSource::~AudioSource()
{
    m_ExtensionProperties.release_storage();
    // Both nodes are members of this object; left in a manager's list they would point into freed
    // memory.
    m_ScheduledNode.RemoveFromList();
    m_PlayingNode.RemoveFromList();
    m_Channel = SoundChannel();
    // Frees the nodes without stopping their channels. Stopping is the work of Stop, which
    // RemoveFromManager calls when the source leaves the managers.
    while (m_OneShotHead != nullptr)
        FreeOneShot(m_OneShotHead);
    m_Channels.release_storage();
    FreeDecoderData();
    // A source that never joined the managers may still hold the groups a spatialize change made.
    if (m_SpatializerDSP != nullptr)
        AUDIO_CHECK(m_SpatializerDSP->release());
    if (m_DryGroup != nullptr)
        AUDIO_CHECK(m_DryGroup->release());
    if (m_WetGroup != nullptr)
        AUDIO_CHECK(m_WetGroup->release());
}

void AudioSource::InitializeClass()
{
    // A script filter whose unit goes away stops the source that plays it on its own.
    AudioCustomFilter::SetStopPlayingSource([](AudioSource* source) { source->Stop(true); });
    if (MessageDispatchTable* table = GetMessageDispatchTable())
        table->RegisterHandler(GetTypeStatic(), kDidAddComponent, &OnDidAddComponentHandler);
}

bool AudioSource::IsEnabledAndActive() const
{
    return GetEnabled() && IsGameObjectActive();
}

Vector3f AudioSource::WorldPosition() const
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    // Without a game object or a Transform the source counts as standing at the world origin.
    return transform != nullptr ? transform->GetWorldPosition() : Vector3f::zero;
}

// Settings, state and lifecycle ------------------------------------------------------------

void AudioSource::Reset()
{
    Super::Reset();
    m_Pitch = 1.0f;
    m_Volume = 1.0f;
    m_Priority = 128;
    m_Loop = false;
    m_DopplerLevel = 1.0f;
    m_MinDistance = 1.0f;
    m_MaxDistance = 500.0f;
    m_Pan2D = 0.0f;
    m_Mute = false;
    m_Spatialize = false;
    m_SpatializePostEffects = false;
    m_BypassEffects = false;
    m_BypassListenerEffects = false;
    m_BypassReverbZones = false;
    m_RolloffMode = kRolloffLogarithmic;
    m_PlayOnAwake = true;
    // The curves are emptied so that CheckConsistency below fills in the defaults: pan level 0,
    // reverb mix 1, spread 0 and a rolloff that falls from 1 to 0.
    RemoveAllKeys(m_PanLevelCustomCurve);
    RemoveAllKeys(m_ReverbZoneMixCustomCurve);
    RemoveAllKeys(m_SpreadCustomCurve);
    RemoveAllKeys(m_RolloffCustomCurve);
    // Clears the remembered position, velocity and Doppler level along with the rest, so nothing
    // from before the reset reaches the next computation.
    std::memset(&m_Cache, 0, sizeof(m_Cache));
    m_ExtensionProperties.release_storage();
    CheckConsistency();
}

void AudioSource::CheckConsistency()
{
    Super::CheckConsistency();
    m_Volume = Clamp(m_Volume, 0.0f, 1.0f);
    m_Priority = m_Priority < 0 ? 0 : (m_Priority > 256 ? 256 : m_Priority);
    m_Pitch = Clamp(m_Pitch, -3.0f, 3.0f);
    m_DopplerLevel = Clamp(m_DopplerLevel, 0.0f, 5.0f);
    // Written so that a stored NaN fails the test and is replaced too.
    if (!(m_MinDistance >= 0.0f))
        m_MinDistance = 0.0f;
    // The small gap keeps the maximum above zero even with a minimum of 0, so that distances can
    // be divided by it when the curves are read.
    if (!(m_MaxDistance >= m_MinDistance + 1e-6f))
        m_MaxDistance = m_MinDistance + 1e-6f;

    if (m_RolloffCustomCurve.GetKeyCount() == 0)
    {
        // The default rolloff runs from full volume at the source to silence at the maximum
        // distance; time 1 stands for that distance.
        m_RolloffCustomCurve.AddKey(Keyframe(0.0f, 1.0f));
        m_RolloffCustomCurve.AddKey(Keyframe(1.0f, 0.0f));
    }
    else
        ClampSingleKey(m_RolloffCustomCurve, 0.0f, 1.0f, 1.0f);
    ClampSingleKey(m_PanLevelCustomCurve, 0.0f, 1.0f, 0.0f);
    ClampSingleKey(m_SpreadCustomCurve, 0.0f, 1.0f, 0.0f);
    // The reverb mix may go up to 1.1, since a level above 1 raises the room level above 0 in
    // UpdateParameterCache.
    ClampSingleKey(m_ReverbZoneMixCustomCurve, 0.0f, 1.1f, 1.0f);

    // Older files had no pan level: a clip that was not marked 3D played in 2D.
    if (m_LoadedFromOlderFormat && m_PanLevelCustomCurve.GetKeyCount() == 1)
    {
        AudioClip* clip = m_AudioClip.Get();
        if (clip != nullptr && !clip->GetLegacy3D())
        {
            m_PanLevelCustomCurve.GetKey(0).value = 0.0f;
            m_PanLevelCustomCurve.InvalidateCache();
            if (m_ReverbZoneMixCustomCurve.GetKeyCount() == 1)
            {
                m_ReverbZoneMixCustomCurve.GetKey(0).value = 0.0f;
                m_ReverbZoneMixCustomCurve.InvalidateCache();
            }
        }
    }
}

void AudioSource::ApplySettings()
{
    // Routing comes first because the bypass flags may have changed and they decide which group is
    // the parent.
    RouteChannelGroups();
    m_DopplerLevel = Clamp(m_DopplerLevel, 0.0f, 5.0f);
    // Called with the stored value to push it to the live channels again; SetLoop below does the
    // same for the loop flag.
    SetPitch(m_Pitch);
    m_Priority = m_Priority < 0 ? 0 : (m_Priority > 256 ? 256 : m_Priority);
    // The test is negated so that a NaN fails it and becomes 0.
    if (!(m_MinDistance >= 0.0f))
        m_MinDistance = 0.0f;
    if (!(m_MaxDistance >= m_MinDistance))
        m_MaxDistance = m_MinDistance;
    m_Pan2D = Clamp(m_Pan2D, -1.0f, 1.0f);
    m_Volume = Clamp(m_Volume, 0.0f, 1.0f);
    SetLoop(m_Loop);
    // Creates a missing spatializer unit or releases one that is no longer wanted, so it must run
    // before the cache is built, whose volume depends on that unit.
    SetSpatialize(m_Spatialize);
    UpdateParameterCache();
}

void AudioSource::AwakeFromLoad(AwakeFromLoadMode mode)
{
    if (IsEnabledAndActive())
    {
        // Takes the present position as the previous one. Otherwise the first update would read
        // the jump from the old cached position as a huge velocity and shift the pitch.
        if ((mode & (kDidLoadFromDisk | kInstantiateOrCreateFromCodeAwakeFromLoad | kActivateAwakeFromLoad)) != 0)
            m_Cache.position = WorldPosition();
        ApplySettings();
    }
    else
    {
        GameObject* gameObject = GetGameObjectPtr();
        const AudioManager* manager = GetAudioManager();
        // A source that is not active gets its cache refreshed, but no groups are routed and no
        // channel is touched.
        if (gameObject != nullptr && gameObject->QueryComponent<Transform>() != nullptr && manager != nullptr &&
            manager->GetCurrentListener() != nullptr)
            UpdateParameterCache();
    }
    Super::AwakeFromLoad(mode);
}

void AudioSource::AddToManager()
{
    if (!m_PlayOnAwake || !IsPlayModeActive())
        return;
    AudioManager* manager = GetAudioManager();
    // With a listener present the source starts at once. Without one its distance would mean
    // nothing yet, so the start is left pending.
    if (manager != nullptr && manager->GetCurrentListener() != nullptr)
    {
        m_PlayOnAwakePending = false;
        Play(0.0);
        return;
    }
    m_PlayOnAwakePending = true;
    // Loading starts now so that the sound can be ready by the time Update begins the pending
    // playback.
    if (AudioClip* clip = m_AudioClip.Get())
        clip->EnsureSound();
    // On the playing list the source can be updated, and Update is where the pending start is
    // carried out.
    if (manager != nullptr)
        manager->AddPlayingSource(*this);
}

void AudioSource::RemoveFromManager()
{
    // Channels are stopped before the groups and filter units they play through are released.
    Stop(true);
    ReleaseChannelGroups();
}

void AudioSource::SetVolume(float volume)
{
    // Stores the value without touching a channel. It is heard once UpdateParameterCache and
    // ApplyToChannel next run.
    m_Volume = Clamp(volume, 0.0f, 1.0f);
}

void AudioSource::SetPitch(float pitch)
{
    // Infinite and NaN pitches are turned away before anything is stored, so the old pitch stays
    // in force on the source and its channels.
    if (std::isinf(pitch))
    {
        WarningStringObject("Attempt to set pitch to infinite value in AudioSource::SetPitch ignored!",
                            GetInstanceID());
        return;
    }
    if (std::isnan(pitch))
    {
        WarningStringObject("Attempt to set pitch to NaN value in AudioSource::SetPitch ignored!", GetInstanceID());
        return;
    }
    if (pitch < 0.0f)
    {
        const AudioClip* clip = m_AudioClip.Get();
        // Playing backwards needs the decoded samples in memory. A compressed clip that is not
        // decompressed on load cannot give them, so its pitch stays unchanged.
        if (clip != nullptr && clip->GetCompressionFormat() != 0 &&
            clip->GetLoadType() != SampleClip::kDecompressOnLoad)
        {
            WarningStringObject("Attempt to set pitch to a negative value in AudioSource::SetPitch ignored! This is "
                                "only supported for AudioClips which are stored in an uncompressed format or will be "
                                "decompressed at load time.",
                                GetInstanceID());
            return;
        }
    }
    m_Pitch = pitch;
    // The main channel and the one-shots change at once: the new base pitch is set, then each
    // channel works out its effective pitch again.
    ForEachChannel(
        [pitch](SoundChannelInstance& channel, bool)
        {
            channel.SetPitch(pitch);
            channel.UpdatePitch();
        });
}

void AudioSource::SetLoop(bool loop)
{
    m_Loop = loop;
    // One-shots are kept from looping, because a looping one would not end by itself and
    // CollectChannels would not free its node.
    ForEachChannel([loop](SoundChannelInstance& channel, bool oneShot) { channel.SetLoop(oneShot ? false : loop); });
}

void AudioSource::SetSpatialize(bool spatialize)
{
    const bool changed = spatialize != m_Spatialize;
    m_Spatialize = spatialize;
    // Compares the wish with the unit that exists, not with the old flag. A source that wants
    // spatialization but failed to get a unit therefore tries again on each call.
    if ((m_SpatializerDSP != nullptr) != spatialize)
    {
        EnsureChannelGroups();
        // ApplyToChannel hands this count to the channel's RefreshSpatialization, so a change here
        // can be noticed there.
        ++m_Cache.spatializeCounter;
    }
    else if (changed)
        ++m_Cache.spatializeCounter;
}

AudioClip* AudioSource::GetClip() const
{
    return m_AudioClip.Get();
}

void AudioSource::SetClip(AudioClip* clip)
{
    const int32_t id = clip != nullptr ? clip->GetInstanceID() : 0;
    // Setting the same clip again returns early and does not interrupt playback.
    if (id == m_AudioClip.GetInstanceID())
        return;
    // The main channel and the one-shots all stop, even those playing other clips.
    Stop(true);
    m_AudioClip.SetInstanceID(id);
}

template <typename Call> void AudioSource::ForEachChannel(Call call)
{
    if (SoundChannelInstance* main = m_Channel.GetInstance())
        call(*main, false);
    // The next link is read after the callback returns, so the callback must not free the one-shot
    // it is working on. Nodes whose channel has ended are skipped.
    for (OneShot* oneShot = m_OneShotHead; oneShot != nullptr; oneShot = oneShot->next)
    {
        if (SoundChannelInstance* channel = oneShot->channel.GetInstance())
            call(*channel, true);
    }
}

int32_t AudioSource::GetOneShotCount() const
{
    // Counts nodes, so a one-shot that has ended is included until CollectChannels removes it.
    int32_t count = 0;
    for (const OneShot* oneShot = m_OneShotHead; oneShot != nullptr; oneShot = oneShot->next)
        ++count;
    return count;
}

SoundChannel AudioSource::GetOneShotChannel(int32_t index) const
{
    for (const OneShot* oneShot = m_OneShotHead; oneShot != nullptr; oneShot = oneShot->next, --index)
    {
        // The index counts down as the walk goes on. A negative one does not reach 0, and like one
        // past the end it gives an empty handle.
        if (index == 0)
            return oneShot->channel;
    }
    return SoundChannel();
}

void AudioSource::FreeOneShot(OneShot* oneShot)
{
    // A missing neighbour means the node is an end of the list, so the head or tail moves instead.
    // The channel is not stopped here; Stop does that before it calls this.
    if (oneShot->prev != nullptr)
        oneShot->prev->next = oneShot->next;
    else
        m_OneShotHead = oneShot->next;
    if (oneShot->next != nullptr)
        oneShot->next->prev = oneShot->prev;
    else
        m_OneShotTail = oneShot->prev;
    VIREL_DELETE(oneShot, kMemAudio);
}

// Playback ---------------------------------------------------------------------------------

void AudioSource::InvokePlayHook()
{
    // The hook is a method in the audio script assembly, so there is nothing to call until that
    // assembly is loaded.
    if (!ScriptAudioModuleLoaded())
        return;
    AudioProxy::InvokeOnAudioSourcePlay(ManagedRuntime::GetOrCreateManagedObject(this));
}

void AudioSource::Play(double startTime)
{
    AudioManager* manager = RunningManager();
    if (manager == nullptr)
        return;
    if (!IsEnabledAndActive())
    {
        WarningStringObject(kDisabledSourceWarning, GetInstanceID());
        return;
    }
    AudioClip* clip = m_AudioClip.Get();
    if (clip != nullptr && clip->IsAmbisonic() && m_Spatialize)
        WarningStringObject("Playing an ambisonic audio clip on a spatialized audio source is not expected. "
                            "Spatialization, distance attenuation, and SetSpatializerFloat script calls may not work "
                            "as expected.",
                            GetInstanceID());
    // The groups must exist before the channel does, because the channel is put into the dry group
    // as soon as it is made.
    EnsureChannelGroups();
    // A clip that nobody has loaded yet starts loading on its first play.
    if (clip != nullptr && clip->GetLoadState() == SoundHandleAPI::kLoadStateNone)
        clip->EnsureSound();

    if (SoundChannelInstance* channel = m_Channel.GetInstance())
    {
        channel->setChannelGroup(m_DryGroup);
        if (channel->IsPaused())
        {
            // Still waiting for its start: it starts now instead of a new channel being made.
            ApplySettings();
            ApplyToChannel(m_Channel);
            m_Paused = false;
            UpdatePauseState();
            return;
        }
        // Restarting replaces the main channel only; one-shots already under way play on.
        Stop(false);
    }

    if (clip != nullptr)
    {
        m_Channel = clip->CreateChannel(true, 0);
        if (m_Channel.GetInstance() == nullptr)
        {
            // The play hook runs although no channel could be made, just as it does after a
            // successful start.
            InvokePlayHook();
            return;
        }
    }
    else if (!PlayScriptFilter())
        return;

    if (SoundChannelInstance* channel = m_Channel.GetInstance())
    {
        channel->setChannelGroup(m_DryGroup);
        // The decoder is attached before the settings are applied, because ApplyToChannel switches
        // to plugin panning and attenuation when it finds the channel's plugin effect.
        if (clip != nullptr && clip->IsAmbisonic())
            SetupAmbisonicDecoder(m_Channel);
        ConnectFilterDSPs();
        // This builds m_Cache, which is all that ApplyToChannel reads from; in the other order the
        // channel would start with old values.
        ApplySettings();
        ApplyToChannel(m_Channel);
        m_Paused = false;
        channel->SetPositionPCM(0);
        // The channel is complete by now: grouped, filtered, configured and rewound. The manager
        // then takes over its start time.
        manager->ScheduleSource(*this, startTime);
    }
    InvokePlayHook();
}

bool AudioSource::PlayScriptFilter()
{
    dynamic_array<FMOD::DSP*> dsps(kMemTempAlloc);
    // True tells Play to go on. With no filter there is no channel, so Play skips its setup and
    // still calls the play hook.
    if (!GetFilterDSPs(dsps, true))
        return true;
    // The first filter in component order becomes the sound source; the others stay effects in the
    // wet group.
    FMOD::DSP* dsp = dsps[0];
    void* filter = nullptr;
    dsp->getUserData(&filter);
    if (filter == nullptr)
    {
        GameObject* gameObject = GetGameObjectPtr();
        WarningStringMsg("Only custom filters can be played. Please add a custom filter or an audioclip to the "
                         "audiosource (%s).",
                         gameObject != nullptr ? gameObject->GetName() : "");
        return true;
    }
    AudioCustomFilter* customFilter = static_cast<AudioCustomFilter*>(filter);
    // A filter unit can sit in one place at a time. If the listener has it already, the source
    // leaves it there and Play returns without the hook.
    if (customFilter->GetListener() != nullptr)
    {
        WarningStringObject(
            "GameObject has both an AudioSource and an AudioListener attached. While built-in filters like lowpass are "
            "instantiated separately, the custom script DSP filter components may only be used by either the "
            "AudioSource or AudioListener at a time. In this case it was attached to the AudioListener first, so it "
            "remains connected to this.",
            GetInstanceID());
        return false;
    }
    // The filter remembers its source, so that the handler set in InitializeClass can stop the
    // source when the unit goes away.
    customFilter->SetPlayingSource(this);
    m_PlayingDSP = dsp;
    // Taken out of the effect chain, because the unit is now what the channel plays and must not
    // also filter it. ConnectFilterDSPs skips m_PlayingDSP for the same reason.
    AUDIO_CHECK(m_PlayingDSP->remove());

    FMOD::System* system = GetAudioManager()->GetFMODSystem();
    FMOD::Channel* fmodChannel = nullptr;
    // Starts paused, so nothing is heard before the mode, frequency and source settings are in
    // place.
    const FMOD_RESULT result = system->playDSP(FMOD_CHANNEL_FREE, m_PlayingDSP, true, &fmodChannel);
    // Running out of channels can happen in normal use, so it is a warning; the other failures
    // below are logged as errors.
    if (result == FMOD_ERR_CHANNEL_ALLOC)
    {
        WarningStringObject("Ran out of virtual channels. Sound will not be played.", GetInstanceID());
        return false;
    }
    if (result != FMOD_OK)
    {
        LogMessageFormat(kLogModeError, GetInstanceID(), __FILE__, __LINE__,
                         "Sound could not be played. FMOD Error: %s", GetAudioResultText(result));
        return false;
    }
    const FMOD_MODE mode = kPlayedFilterMode;
    AUDIO_CHECK(fmodChannel->setMode(mode));
    int samplerate = 0;
    AUDIO_CHECK_AS(system->getSoftwareFormat(&samplerate, NULL, NULL, NULL, NULL, NULL),
                   "GetAudioManager().GetFMODSystem()->getSoftwareFormat(&samplerate, NULL, NULL, NULL, NULL, NULL)");
    // The filter produces samples at the mixer's rate, so playing at that same rate leaves its
    // pitch unchanged.
    AUDIO_CHECK(fmodChannel->setFrequency(static_cast<float>(samplerate)));
    // There is no clip behind this sound, so the channel object is made from an empty sound handle
    // and then given the FMOD channel.
    m_Channel = SoundChannel::Create(SoundHandle(), true);
    m_Channel->SetFMODChannel(fmodChannel);
    return true;
}

void AudioSource::PlayOneShot(AudioClip& clip, float volumeScale)
{
    AudioManager* manager = RunningManager();
    if (manager == nullptr)
        return;
    if (!IsEnabledAndActive())
    {
        WarningStringObject(kDisabledSourceWarning, GetInstanceID());
        return;
    }
    if (clip.IsAmbisonic() && m_Spatialize)
        WarningStringObject("Playing an ambisonic audio clip on a spatialized audio source is not expected. "
                            "Spatialization, distance attenuation, and SetSpatializerFloat script calls will not work "
                            "as expected.",
                            GetInstanceID());
    EnsureChannelGroups();
    if (clip.GetLoadState() == SoundHandleAPI::kLoadStateNone)
        clip.EnsureSound();

    SoundChannel channel = clip.CreateChannel(true, 0);
    SoundChannelInstance* instance = channel.GetInstance();
    // Without a channel nothing has been added yet: the list, the pause flag and the manager stay
    // as they were, and no hook runs.
    if (instance == nullptr)
        return;
    OneShot* oneShot = VIREL_NEW(OneShot, kMemAudio)();
    oneShot->prev = nullptr;
    oneShot->next = nullptr;
    oneShot->owner = oneShot;
    oneShot->channel = channel;

    instance->SetOneShot(true);
    // The scale belongs to this one-shot alone; the source's volume is applied separately in
    // ApplyToChannel.
    instance->SetOneShotVolume(volumeScale);
    instance->UpdateVolume();
    instance->SetLoop(false);
    if (clip.IsAmbisonic())
        SetupAmbisonicDecoder(channel);
    ConnectFilterDSPs();
    if (m_DryGroup != nullptr)
        instance->setChannelGroup(m_DryGroup);
    const FMOD_VECTOR position = ToKit(WorldPosition());
    instance->set3DAttributes(&position, nullptr);

    // Appended at the tail, so the list runs from the oldest one-shot to the newest, which is the
    // order GetOneShotChannel counts in.
    oneShot->prev = m_OneShotTail;
    if (m_OneShotTail != nullptr)
        m_OneShotTail->next = oneShot;
    else
        m_OneShotHead = oneShot;
    m_OneShotTail = oneShot;

    ApplySettings();
    ApplyToChannel(channel);
    // Joins the manager's playing list even if the main channel is silent, so that the one-shot
    // follows the source's position and settings.
    manager->AddPlayingSource(*this);
    m_Paused = false;
    // Works out the pause state again with m_Paused now false, so the new channel runs unless the
    // manager has paused its sources.
    UpdatePauseState();
    InvokePlayHook();
}

void AudioSource::Stop(bool stopOneShots)
{
    // A pending start is cancelled too; otherwise the next Update would begin playback after the
    // stop.
    m_PlayOnAwakePending = false;
    m_HasScheduledStart = false;
    if (SoundChannelInstance* channel = m_Channel.GetInstance())
        channel->Stop();
    // The handle is dropped here, since DetachWhenIdle below takes an empty m_Channel as a sign
    // that the source is silent.
    m_Channel = SoundChannel();
    if (stopOneShots)
    {
        while (m_OneShotHead != nullptr)
        {
            // FreeOneShot moves the head on to the next node, which is what ends this loop.
            OneShot* oneShot = m_OneShotHead;
            if (SoundChannelInstance* channel = oneShot->channel.GetInstance())
                channel->Stop();
            FreeOneShot(oneShot);
        }
    }
    if (m_PlayingDSP != nullptr)
    {
        AUDIO_CHECK(m_PlayingDSP->remove());
        void* filter = nullptr;
        AUDIO_CHECK_AS(m_PlayingDSP->getUserData(&filter), "m_PlayingDSP->getUserData((void**)&filter)");
        // Clears the filter's link back to this source, so that the end of its unit no longer
        // stops a source that is not playing it.
        if (filter != nullptr)
            static_cast<AudioCustomFilter*>(filter)->SetPlayingSource(nullptr);
        // From here on ConnectFilterDSPs treats the unit as an ordinary effect again.
        m_PlayingDSP = nullptr;
    }
    // Comes last because it detaches the source only if neither a channel nor a one-shot remains.
    // After Stop(false) the remaining one-shots keep it attached.
    DetachWhenIdle();
}

bool AudioSource::IsPlaying() const
{
    // A scheduled source counts as playing before it sounds, and so does one with any one-shot
    // left in its list.
    if (!m_Paused && (m_ScheduledNode.IsInList() || m_OneShotHead != nullptr))
        return true;
    SoundChannelInstance* channel = m_Channel.GetInstance();
    if (channel == nullptr || channel->IsPaused())
        return false;
    bool playing = false;
    if (channel->isPlaying(&playing) == FMOD_OK && playing)
        return true;
    // A channel waiting for its start time counts as playing although FMOD does not report it so
    // yet.
    return channel->IsWaitingToStart();
}

void AudioSource::UpdatePauseState()
{
    const AudioManager* manager = GetAudioManager();
    const bool paused = manager != nullptr && manager->IsSourcePaused();
    if (paused && m_PauseStartTick == 0)
    {
        // 0 means no pause seen: a pause at the clock's very start is kept as tick 1.
        const uint64_t clock = manager->GetDSPClock();
        m_PauseStartTick = clock != 0 ? clock : 1;
    }
    else if (!paused && m_PauseStartTick != 0)
    {
        // The DSP clock runs on during a pause, so a scheduled start moves by the length of the
        // pause. Paused at tick 48000 and resumed at 96000, it comes 48000 ticks later.
        if (m_HasScheduledStart && manager != nullptr)
        {
            const uint64_t clock = manager->GetDSPClock();
            ShiftScheduledStart(clock > m_PauseStartTick ? clock - m_PauseStartTick : 0);
        }
        m_PauseStartTick = 0;
    }
    // Either the manager's pause or the source's own keeps a channel paused, so lifting one does
    // not undo the other.
    const bool channelPaused = paused || m_Paused;
    ForEachChannel(
        [channelPaused](SoundChannelInstance& channel, bool)
        {
            channel.SetPaused(channelPaused);
            channel.UpdatePauseState();
        });
}

void AudioSource::ShiftScheduledStart(uint64_t ticks)
{
    SoundChannelInstance* channel = m_Channel.GetInstance();
    if (channel == nullptr || !m_HasScheduledStart)
        return;
    uint32_t high = 0;
    uint32_t low = 0;
    channel->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &high, &low);
    // The halves are joined before adding so that a carry is kept: high 1 and low 0xFFFFFF00 plus
    // 0x200 ticks give high 2 and low 0x100.
    const uint64_t start = ((static_cast<uint64_t>(high) << 32) | low) + ticks;
    channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, static_cast<uint32_t>(start >> 32), static_cast<uint32_t>(start));
}

// Channel groups and effects ---------------------------------------------------------------

void AudioSource::EnsureChannelGroups()
{
    AudioManager* manager = RunningManager();
    if (manager == nullptr)
        return;
    FMOD::System* system = manager->GetFMODSystem();
    // Can be called repeatedly: existing groups and an existing spatializer are kept, and just
    // what is missing gets made.
    if (m_DryGroup == nullptr)
        AUDIO_CHECK_AS(system->createChannelGroup("ASrcDryGroup", &m_DryGroup),
                       "GetAudioManager().GetFMODSystem()->createChannelGroup(\"ASrcDryGroup\", &m_dryGroup)");
    if (m_WetGroup == nullptr)
        AUDIO_CHECK_AS(system->createChannelGroup("ASrcWetGroup", &m_WetGroup),
                       "GetAudioManager().GetFMODSystem()->createChannelGroup(\"ASrcWetGroup\", &m_wetGroup)");
    if (!m_Spatialize)
    {
        // The data block belongs to the unit's state and is freed with it, so this pointer is
        // cleared before the release.
        m_SpatializerData = nullptr;
        if (m_SpatializerDSP != nullptr)
            AUDIO_CHECK(m_SpatializerDSP->release());
        m_SpatializerDSP = nullptr;
    }
    else if (m_SpatializerDSP == nullptr && manager->IsSpatializerConfigured())
    {
        if (AudioPluginEntry* entry = manager->FindSpatializerPlugin())
        {
            void* spatializerData = nullptr;
            m_SpatializerDSP = CreateAudioPluginDSP(*entry, system, AudioPluginDSPParameters(), &spatializerData);
            if (m_SpatializerDSP != nullptr)
            {
                m_SpatializerData = static_cast<AudioSourcePluginData*>(spatializerData);
                ConnectFilterDSPs();
            }
            else
                WarningStringObject(kSpatializerCreateWarning, GetInstanceID());
        }
        else
            WarningStringObject(kSpatializerMissingWarning, GetInstanceID());
    }
    RouteChannelGroups();
}

void AudioSource::RouteChannelGroups()
{
    AudioManager* manager = GetAudioManager();
    if (m_DryGroup == nullptr || m_WetGroup == nullptr || manager == nullptr)
        return;
    // The two possible parents differ in whether the listener's effects are heard; the dry and wet
    // groups both follow this choice.
    FMOD::ChannelGroup* newParentGroup =
        m_BypassListenerEffects ? manager->GetChannelGroup_NoFX_UseVolume() : manager->GetChannelGroup_FX_UseVolume();
    FMOD::ChannelGroup* parentGroup = nullptr;
    AUDIO_CHECK_AS(m_DryGroup->getParentGroup(&parentGroup), "m_dryGroup->getParentGroup(&parentGroup)");
    // With effects bypassed the dry group hangs directly under the parent and passes by the wet
    // group's filters. Otherwise the signal runs from the dry group through the wet group to the
    // parent.
    if (m_BypassEffects)
    {
        if (parentGroup != newParentGroup && newParentGroup != nullptr)
            AUDIO_CHECK_AS(newParentGroup->addGroup(m_DryGroup), "newParentGroup->addGroup(m_dryGroup)");
    }
    else if (parentGroup != m_WetGroup)
        AUDIO_CHECK_AS(m_WetGroup->addGroup(m_DryGroup), "m_wetGroup->addGroup(m_dryGroup)");
    parentGroup = nullptr;
    AUDIO_CHECK_AS(m_WetGroup->getParentGroup(&parentGroup), "m_wetGroup->getParentGroup(&parentGroup)");
    // Moves the group only when the parent is wrong, so repeated calls from ApplySettings do not
    // rebuild the graph.
    if (parentGroup != newParentGroup && newParentGroup != nullptr)
        AUDIO_CHECK_AS(newParentGroup->addGroup(m_WetGroup), "newParentGroup->addGroup(m_wetGroup)");
    ConnectFilterDSPs();
}

void AudioSource::ConnectFilterDSPs()
{
    if (m_WetGroup == nullptr)
        return;
    dynamic_array<FMOD::DSP*> dsps(kMemTempAlloc);
    GetFilterDSPs(dsps, true);
    for (FMOD::DSP* dsp : dsps)
    {
        if (dsp == m_PlayingDSP)
            continue;
        // Each unit is taken out before it is added, so a repeated call neither chains it twice
        // nor leaves it in an old group.
        AUDIO_CHECK(dsp->remove());
        AUDIO_CHECK_AS(m_WetGroup->addDSP(dsp, 0), "m_wetGroup->addDSP(dsp, 0)");
    }
    if (m_SpatializerDSP != nullptr)
    {
        AUDIO_CHECK(m_SpatializerDSP->remove());
        // The spatializer works after the effects only when asked to and the effects are heard.
        if (m_SpatializePostEffects && !m_BypassEffects)
            AUDIO_CHECK_AS(m_WetGroup->addDSP(m_SpatializerDSP, NULL), "m_wetGroup->addDSP(m_SpatializerDSP, NULL)");
        else if (m_DryGroup != nullptr)
            AUDIO_CHECK_AS(m_DryGroup->addDSP(m_SpatializerDSP, NULL), "m_dryGroup->addDSP(m_SpatializerDSP, NULL)");
    }
    // The unit has just been reattached, so it is given the active state that UpdateChannels last
    // decided on.
    SetSpatializerActive(!m_AllChannelsVirtual);
}

bool AudioSource::GetFilterDSPs(dynamic_array<FMOD::DSP*>& dsps, bool createMissing)
{
    dsps.clear();
    GameObject* gameObject = GetGameObjectPtr();
    if (gameObject == nullptr)
        return false;
    for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
    {
        Virel::Component& component = gameObject->GetComponentAtIndex(i);
        if (!component.IsDerivedFrom(MonoBehaviour::GetTypeStatic()))
            continue;
        MonoBehaviour& behaviour = static_cast<MonoBehaviour&>(component);
        // DetachWhenIdle passes false so that units are not created merely to be unhooked; the
        // playing and connecting paths pass true.
        void* dsp = createMissing ? behaviour.GetOrCreateAudioFilter() : behaviour.GetAudioFilter();
        if (dsp != nullptr)
            dsps.push_back(static_cast<FMOD::DSP*>(dsp));
    }
    return !dsps.empty();
}

void AudioSource::DetachWhenIdle()
{
    // Any remaining sound keeps the filters and list membership, since it still needs both.
    if (m_Channel.GetInstance() != nullptr || m_OneShotHead != nullptr)
        return;
    dynamic_array<FMOD::DSP*> dsps(kMemTempAlloc);
    GetFilterDSPs(dsps, false);
    for (FMOD::DSP* dsp : dsps)
        AUDIO_CHECK(dsp->remove());
    // The manager takes the source off its lists; without one the nodes are unlinked here.
    if (AudioManager* manager = GetAudioManager())
        manager->RemoveSource(*this);
    else
    {
        m_PlayingNode.RemoveFromList();
        m_ScheduledNode.RemoveFromList();
    }
}

void AudioSource::ReleaseChannelGroups()
{
    // Stops first, as the channels play inside the groups released below and m_PlayingDSP may be
    // one of the filter units.
    Stop(true);
    if (GameObject* gameObject = GetGameObjectPtr())
    {
        for (size_t i = 0; i < gameObject->GetComponentCount(); ++i)
        {
            Virel::Component& component = gameObject->GetComponentAtIndex(i);
            if (!component.IsDerivedFrom(MonoBehaviour::GetTypeStatic()))
                continue;
            FMOD::DSP* dsp = static_cast<FMOD::DSP*>(static_cast<MonoBehaviour&>(component).GetAudioFilter());
            void* filter = nullptr;
            // The unit's user data is its script filter, as PlayScriptFilter also relies on; a
            // unit without one has nothing to clean up.
            if (dsp != nullptr && dsp->getUserData(&filter) == FMOD_OK && filter != nullptr)
                static_cast<AudioCustomFilter*>(filter)->Cleanup();
        }
    }
    m_SpatializerData = nullptr;
    if (m_SpatializerDSP != nullptr)
        AUDIO_CHECK(m_SpatializerDSP->release());
    m_SpatializerDSP = nullptr;
    FreeDecoderData();
    if (m_DryGroup != nullptr)
        AUDIO_CHECK_AS(m_DryGroup->release(), "m_dryGroup->release()");
    // Set to null so that the next EnsureChannelGroups makes new groups and the destructor does
    // not release them a second time.
    m_DryGroup = nullptr;
    if (m_WetGroup != nullptr)
        AUDIO_CHECK_AS(m_WetGroup->release(), "m_wetGroup->release()");
    m_WetGroup = nullptr;
    m_Channels.release_storage();
}

void AudioSource::FreeDecoderData()
{
    m_DecoderParameters.release_storage();
    if (m_DecoderData != nullptr)
        VIREL_FREE(kMemAudio, m_DecoderData);
    m_DecoderData = nullptr;
}

void AudioSource::SetSpatializerActive(bool active)
{
    if (m_SpatializerDSP != nullptr)
        AUDIO_CHECK(m_SpatializerDSP->setActive(active));
}

void AudioSource::SetSpatializerMix(FMOD::DSP* dsp, float gain)
{
    if (dsp == nullptr)
        return;
    FMOD::DSPConnection* dspCon = nullptr;
    // The gain is set on the connection feeding the unit, so it scales what enters the
    // spatializer. With no input connected there is nothing to set.
    AUDIO_CHECK(dsp->getInput(0, NULL, &dspCon));
    if (dspCon != nullptr)
        AUDIO_CHECK(dspCon->setMix(gain));
}

void AudioSource::SetupAmbisonicDecoder(const SoundChannel& channel)
{
    // One decoder block serves the source, shared by the main channel and the one-shots that play
    // ambisonic clips.
    if (m_DecoderData == nullptr)
    {
        m_DecoderData = static_cast<AudioSourcePluginData*>(VIREL_MALLOC(kMemAudio, sizeof(AudioSourcePluginData)));
        std::memset(m_DecoderData, 0, sizeof(AudioSourcePluginData));
        // Identity matrices give the decoder a valid orientation until UpdateChannels copies in
        // the real ones.
        CopyMatrix(m_DecoderData->listenerMatrix, Matrix4x4f::identity);
        CopyMatrix(m_DecoderData->sourceMatrix, Matrix4x4f::identity);
    }
    AudioManager* manager = GetAudioManager();
    if (AudioPluginEntry* entry = manager != nullptr ? manager->FindAmbisonicDecoderPlugin() : nullptr)
    {
        const size_t count = entry->GetWrapper() != nullptr ? entry->GetWrapper()->GetDefinition().parameterCount : 0;
        // A different parameter count means another set of parameters, so the remembered values
        // are dropped. Infinity marks a value not known yet.
        if (m_DecoderParameters.size() != count)
        {
            m_DecoderParameters.resize_uninitialized(count);
            for (float& value : m_DecoderParameters)
                value = std::numeric_limits<float>::infinity();
        }
    }
    SoundChannelInstance* instance = channel.GetInstance();
    // A channel that already has its plugin effect is left alone, so calling this twice does not
    // attach a second one.
    if (instance == nullptr || instance->GetPluginEffect() != nullptr)
        return;
    instance->AttachPluginEffect(4, m_DecoderData);
    FMOD::DSP* unit = instance->GetPluginEffect();
    if (unit == nullptr)
    {
        WarningStringObject("Audio source is playing an ambisonic audio clip, but an ambisonic decoder could not be "
                            "created successfully. Make sure an ambisonic decoder is selected in the audio settings.",
                            GetInstanceID());
        return;
    }
    for (size_t i = 0; i < m_DecoderParameters.size(); ++i)
    {
        float& value = m_DecoderParameters[i];
        // Finite values are pushed to the new unit. Those still marked infinite are read from it
        // instead, so the list then holds its current setting.
        if (std::isfinite(value))
            unit->setParameter(static_cast<int>(i), value);
        else if (value == std::numeric_limits<float>::infinity())
        {
            float current = 0.0f;
            if (unit->getParameter(static_cast<int>(i), &current, nullptr, 0) == FMOD_OK)
                value = current;
        }
    }
}

void AudioSource::ComputeDistanceAttenuation()
{
    // A local copy, since the rolloff scale may stretch it. The cached distance stays true for the
    // curves and for ApplyToChannel.
    float d = m_Cache.distance;
    float a = 1.0f;
    switch (m_RolloffMode)
    {
    case kRolloffLogarithmic:
    {
        const AudioManager* manager = GetAudioManager();
        const float r = manager != nullptr ? manager->GetRolloffScale() : 1.0f;
        // Only the part beyond the minimum distance is scaled: minimum 1, distance 4 and scale 2
        // give 1 + 2 * 3 = 7.
        if (r != 1.0f && m_MinDistance < d)
            d = m_MinDistance + r * (d - m_MinDistance);
        // Minimum 1 at distance 4 gives 0.25. Closer than the minimum the quotient exceeds 1 and
        // is clamped below; the small floor avoids dividing by zero.
        a = m_MinDistance / (d > 1e-6f ? d : 1e-6f);
        break;
    }
    case kRolloffLinear:
        // Minimum 1, maximum 5 and distance 4 give 1/4. With no range between the two the
        // attenuation stays 1.
        if (m_MaxDistance - m_MinDistance > 0.0f)
            a = (m_MaxDistance - d) / (m_MaxDistance - m_MinDistance);
        break;
    case kRolloffCustom:
        if (m_MaxDistance > 0.0f)
            a = m_RolloffCustomCurve.Evaluate(d / m_MaxDistance);
        break;
    default:
        break;
    }
    // Clamped before the plugin sees it; the value the plugin answers with is taken as it is.
    a = Clamp(a, 0.0f, 1.0f);
    if (m_SpatializerDSP != nullptr && m_SpatializerData != nullptr &&
        m_SpatializerData->distanceAttenuationCallback != nullptr)
    {
        void* effectState = nullptr;
        if (m_SpatializerDSP->getUserData(&effectState) == FMOD_OK)
        {
            float out = a;
            // The callback may replace the engine's value. A result other than 0 means it
            // declined, and the computed attenuation stands.
            if (m_SpatializerData->distanceAttenuationCallback(effectState, d, a, &out) == 0)
                a = out;
        }
    }
    m_Cache.distanceAttenuation = a;
}

// Per-frame update -------------------------------------------------------------------------

void AudioSource::Update()
{
    if (m_PlayOnAwakePending)
    {
        // Cleared before Play, so a start that fails is not tried again on the next update.
        m_PlayOnAwakePending = false;
        UpdateParameterCache();
        Play(0.0);
        // If the start came to nothing, the source leaves the manager's list, which it had joined
        // just to wait for this moment.
        if (!IsPlaying())
        {
            if (AudioManager* manager = GetAudioManager())
                manager->RemoveSource(*this);
            return;
        }
    }
    // The mode picks the step that moves the channels. FixedUpdate makes the same decision, so one
    // of the two does the work and not both in one frame.
    DecideUpdateMode(m_UpdateMode);
    if (m_UpdateMode == kUpdateModeFrame)
        UpdateChannels();
}

void AudioSource::FixedUpdate()
{
    DecideUpdateMode(m_UpdateMode);
    if (m_UpdateMode == kUpdateModeFixed)
        UpdateChannels();
}

void AudioSource::UpdateChannels()
{
    if (!IsEnabledAndActive())
        return;
    // The cache is refreshed once and then applied to every channel, so the main sound and the
    // one-shots agree on position and level.
    UpdateParameterCache();
    CollectChannels();
    bool allVirtual = true;
    // ApplyToChannel stands on the left of the test so that it runs for each channel; the other
    // way round the first audible channel would stop the rest from being updated.
    for (const SoundChannel& channel : m_Channels)
        allVirtual = ApplyToChannel(channel) && allVirtual;
    // The list is scratch space for this update; clearing it drops the handles collected above.
    m_Channels.clear();
    const AudioManager* manager = GetAudioManager();
    // The spatializer is switched off only if all channels are virtual and the manager allows it.
    // With no channels the first condition holds too.
    allVirtual = allVirtual && manager != nullptr && manager->GetVirtualizeEffects();
    // Acts on a change alone, so the unit is not switched on every update.
    if (allVirtual != m_AllChannelsVirtual)
    {
        SetSpatializerActive(!allVirtual);
        m_AllChannelsVirtual = allVirtual;
    }
    if (m_SpatializerDSP != nullptr && m_SpatializerData != nullptr)
    {
        CopyMatrix(m_SpatializerData->listenerMatrix, m_Cache.listenerMatrix);
        CopyMatrix(m_SpatializerData->sourceMatrix, m_Cache.sourceMatrix);
    }
    if (m_DecoderData != nullptr)
    {
        CopyMatrix(m_DecoderData->listenerMatrix, m_Cache.listenerMatrix);
        CopyMatrix(m_DecoderData->sourceMatrix, m_Cache.sourceMatrix);
        m_DecoderData->outputChannels = m_Cache.outputChannels;
    }
}

void AudioSource::CollectChannels()
{
    if (m_Channel.GetInstance() != nullptr)
        m_Channels.push_back(m_Channel);
    else
    {
        // The main sound has ended, so its scheduled start no longer applies. One-shots may still
        // keep the source on the playing list.
        m_HasScheduledStart = false;
        m_ScheduledNode.RemoveFromList();
    }
    for (OneShot* oneShot = m_OneShotHead; oneShot != nullptr;)
    {
        // Read before the node may be freed.
        OneShot* next = oneShot->next;
        if (oneShot->channel.GetInstance() != nullptr)
            m_Channels.push_back(oneShot->channel);
        else
            FreeOneShot(oneShot);
        oneShot = next;
    }
}

void AudioSource::UpdateParameterCache()
{
    GameObject* gameObject = GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    // One walk of the hierarchy gives both: the world position is the matrix's translation.
    if (transform != nullptr)
        transform->GetLocalToWorldMatrix(m_Cache.sourceMatrix);
    else
        m_Cache.sourceMatrix = Matrix4x4f::identity;
    const Vector3f position = transform != nullptr
                                  ? Vector3f(m_Cache.sourceMatrix.m_Data[12], m_Cache.sourceMatrix.m_Data[13],
                                             m_Cache.sourceMatrix.m_Data[14])
                                  : m_Cache.position;
    // A body knows its own velocity. Without one it is derived from the distance moved since the
    // previous call.
    if (Rigidbody* body = gameObject != nullptr ? gameObject->QueryComponent<Rigidbody>() : nullptr)
        m_Cache.velocity = body->GetVelocity();
    else
    {
        // A step of no time has no velocity to give: the last one stands rather than an infinite
        // or undefined one reaching the channels.
        const TimeManager* time = GetTimeManager();
        if (time != nullptr && time->GetDeltaTime() > 0.0f && std::isfinite(time->GetInverseDeltaTime()))
        {
            // Moving 0.5 units in a step of 0.02 seconds gives 0.5 * 50 = 25 units per second.
            const Vector3f velocity = (position - m_Cache.position) * time->GetInverseDeltaTime();
            if (std::isfinite(velocity.x) && std::isfinite(velocity.y) && std::isfinite(velocity.z))
                m_Cache.velocity = velocity;
        }
    }
    AudioManager* manager = GetAudioManager();
    const AudioListener* listener = manager != nullptr ? manager->GetCurrentListener() : nullptr;
    if (listener != nullptr)
    {
        // Points from the listener to the source; the sign matters for the Doppler shift below.
        m_Cache.direction = position - listener->GetPreviousPosition();
        m_Cache.distance = Magnitude(m_Cache.direction);
        m_Cache.relativeVelocity = m_Cache.velocity - listener->GetVelocity();
    }
    else
    {
        // With no listener the source counts as being at distance 0, with a unit direction in
        // place of a zero vector and no relative speed.
        m_Cache.direction = Vector3f(0.0f, 0.0f, 1.0f);
        m_Cache.distance = 0.0f;
        m_Cache.relativeVelocity = Vector3f::zero;
    }
    // Stored after the velocity was worked out, which needs the old value.
    m_Cache.position = position;

    const float distance = m_Cache.distance;
    m_Cache.spatialBlendLevel = Clamp(CurveValue(m_PanLevelCustomCurve, distance, m_MaxDistance), 0.0f, 1.0f);
    // The curve gives a share of the full circle: 0.25 becomes a spread of 90 degrees.
    m_Cache.spread = Clamp(CurveValue(m_SpreadCustomCurve, distance, m_MaxDistance), 0.0f, 1.0f) * 360.0f;
    m_Cache.stereoPan = Clamp(m_Pan2D, -1.0f, 1.0f);
    m_Cache.minDistance = m_MinDistance;
    m_Cache.maxDistance = m_MaxDistance;

    // Bypassing the reverb zones forces the level to 0, which ends in the silent room value below.
    const float level =
        m_BypassReverbZones ? 0.0f : Clamp(CurveValue(m_ReverbZoneMixCustomCurve, distance, m_MaxDistance), 0.0f, 1.1f);
    m_Cache.reverbLevel = level;
    // Three ranges: above 1 it rises linearly, so 1.1 gives 1000; between 0 and 1 it is a decibel
    // scale, so 0.5 gives -602 and 1 gives 0; at 0 the logarithm has no value and the silent level
    // is used.
    if (level > 1.0f)
        m_Cache.reverbRoom = static_cast<int32_t>((level - 1.0f) * 10000.0f);
    else if (level > 0.0f)
        m_Cache.reverbRoom = static_cast<int32_t>(2000.0f * std::log10(level));
    else
        m_Cache.reverbRoom = kReverbRoomSilent;

    // The Doppler level of the previous update scales the shift: the first update gives pitch 1.
    const float blend = m_Cache.spatialBlendLevel;
    m_Cache.dopplerPitch = 1.0f;
    if (m_DopplerLevel > 0.0f && blend > 0.0f)
    {
        const float factor = manager != nullptr ? manager->GetDopplerFactor() : 1.0f;
        const float length = Magnitude(m_Cache.direction);
        // The speed along the line between the two: positive when the source moves away. At zero
        // length there is no such line, so it is 0.
        const float h = length != 0.0f ? Dot(m_Cache.direction, m_Cache.relativeVelocity) / length : 0.0f;
        // Moving away at 34 units per second with factor and level 1 gives (340 - 34) / 340 = 0.9,
        // a lower pitch.
        float q = (kSpeedOfSound - factor * m_Cache.dopplerLevel * h) / kSpeedOfSound;
        // A source receding at the speed of sound or faster would give zero or a negative pitch.
        // The negated test also catches NaN.
        if (!(q >= 1e-6f))
            q = 1e-6f;
        // Shifts only as far as the sound is 3D: a q of 0.9 at a blend of 0.5 gives 0.95.
        m_Cache.dopplerPitch = 1.0f - blend + blend * q;
    }
    m_Cache.dopplerLevel = m_DopplerLevel;

    m_Cache.listenerMatrix = listener != nullptr ? listener->GetWorldToLocalMatrix() : m_Cache.sourceMatrix;
    m_Cache.outputChannels = manager != nullptr ? manager->GetOutputChannelCount() : 2;

    // Needs the cached distance from above and must run before the volume below, which uses its
    // result.
    ComputeDistanceAttenuation();

    float volume = m_Volume;
    float audibility = 1.0f;
    if (m_SpatializerData != nullptr && m_SpatializerDSP != nullptr)
    {
        // The attenuation as far as the sound is 3D: 0.25 at a blend of 0.5 gives 0.625, and at
        // blend 0 the volume is untouched. The blend is the one the last ApplyToChannel stored.
        const float b = (m_Cache.distanceAttenuation - 1.0f) * m_SpatializerData->spatialBlend + 1.0f;
        const AudioEffectDefinition* definition = GetAudioPluginDSPState(m_SpatializerDSP) != nullptr
                                                      ? GetAudioPluginDSPDefinition(m_SpatializerDSP)
                                                      : nullptr;
        if (definition != nullptr && (definition->flags & kEffectAppliesAttenuation) != 0)
        {
            // The plugin attenuates by itself, so its input stays at full level and the result is
            // passed on just as audibility.
            SetSpatializerMix(m_SpatializerDSP, 1.0f);
            audibility = b;
        }
        else if (m_SpatializePostEffects && !m_BypassEffects)
        {
            // The spatializer sits after the effects here. Attenuating at its input lets the
            // effects work on the full signal.
            SetSpatializerMix(m_SpatializerDSP, b);
            audibility = b;
        }
        else
        {
            SetSpatializerMix(m_SpatializerDSP, 1.0f);
            // The spatializer comes before the effects, so the attenuation goes into the source
            // volume and the audibility factor stays 1.
            volume *= b;
        }
    }
    if (m_DryGroup != nullptr)
    {
        const float audibilityFactor = audibility;
        // Tells the dry group about attenuation that happens in the spatializer, where the
        // channel's own volume does not show it.
        AUDIO_CHECK_AS(m_DryGroup->setAudibilityFactor(audibilityFactor),
                       "m_dryGroup->setAudibilityFactor(audibilityFactor)");
    }
    m_Cache.volume = volume;
    m_Cache.mute = m_Mute;
    m_Cache.priority = m_Priority;
}

bool AudioSource::ApplyToChannel(const SoundChannel& handle)
{
    SoundChannelInstance* instance = handle.GetInstance();
    // A channel that is gone counts as virtual, so it does not keep the spatializer running.
    if (instance == nullptr)
        return true;
    SoundChannelInstance& channel = *instance;
    const AudioSourceCache& cache = m_Cache;
    FMOD::DSP* unit = channel.GetPluginEffect();

    // The spatializer attenuates by itself; the decoder's share is the plugin factor.
    channel.SetDistanceAttenuation(m_SpatializerData != nullptr ? 1.0f : cache.distanceAttenuation);
    if (unit != nullptr && m_DecoderData != nullptr)
    {
        float x = cache.distanceAttenuation;
        void* effectState = nullptr;
        if (m_DecoderData->distanceAttenuationCallback != nullptr && unit->getUserData(&effectState) == FMOD_OK)
        {
            float out = x;
            // As with the spatializer, a result other than 0 keeps the engine's own attenuation.
            if (m_DecoderData->distanceAttenuationCallback(effectState, cache.distance, x, &out) == 0)
                x = out;
        }
        // Fades the attenuation in with the spatial blend: 0.25 at a blend of 0.5 gives 0.625. The
        // factor is read back below for the volume.
        channel.SetPluginAttenuation((x - 1.0f) * m_DecoderData->spatialBlend + 1.0f);
    }

    const FMOD_VECTOR position = ToKit(cache.position);
    const FMOD_VECTOR velocity = ToKit(cache.velocity);
    AUDIO_CHECK_AS(channel.set3DAttributes(&position, &velocity), "channel.set3DAttributes(&pos, &vel)");

    if (m_SpatializerDSP != nullptr || unit != nullptr)
    {
        // With a spatializer or decoder at work the kit's own 3D panning is turned off, or the
        // sound would be placed twice.
        AUDIO_CHECK_AS(channel.set3DPanLevel(0.0f), "channel.set3DPanLevel(0.0f)");
        AUDIO_CHECK_AS(channel.setPan(0.0f), "channel.setPan(0.0f)");
    }
    else
    {
        AUDIO_CHECK_AS(channel.set3DPanLevel(cache.spatialBlendLevel),
                       "channel.set3DPanLevel(cache.spatialBlendLevel)");
        AUDIO_CHECK_AS(channel.set3DSpread(cache.spread), "channel.set3DSpread(cache.spread)");
        AUDIO_CHECK_AS(channel.setPan(cache.stereoPan), "channel.setPan(cache.stereoPan)");
    }
    for (AudioSourcePluginData* data : {m_SpatializerData, m_DecoderData})
    {
        if (data == nullptr)
            continue;
        // The plugins get the values the kit would otherwise have used and do the placing
        // themselves.
        data->spatialBlend = cache.spatialBlendLevel;
        data->spread = cache.spread;
        data->stereoPan = cache.stereoPan;
    }

    AUDIO_CHECK_AS(channel.set3DMinMaxDistance(cache.minDistance, cache.maxDistance),
                   "channel.set3DMinMaxDistance(cache.minDistance, cache.maxDistance)");

    FMOD_REVERB_CHANNELPROPERTIES props = {0, 0, 0, nullptr};
    // The present properties are read first, as the setter takes the whole record and just the
    // room level is to change.
    AUDIO_CHECK_AS(channel.getReverbProperties(&props), "channel.getReverbProperties(&props)");
    for (AudioSourcePluginData* data : {m_SpatializerData, m_DecoderData})
    {
        if (data != nullptr)
            data->reverbZoneMix = cache.reverbLevel;
    }
    // With plugin data present the kit's own reverb send is silenced, since the plugin has
    // received the reverb level and is left to deal with it.
    props.Room = (m_SpatializerData != nullptr || m_DecoderData != nullptr) ? kReverbRoomSilent : cache.reverbRoom;
    AUDIO_CHECK_AS(channel.setReverbProperties(&props), "channel.setReverbProperties(&props)");

    channel.SetDopplerPitch(cache.dopplerPitch);
    channel.UpdatePitch();
    channel.RefreshSpatialization(cache.spatializeCounter);

    float volume = cache.volume;
    // Only ambisonic channels carry a plugin unit, so this factor does not touch the other
    // channels of the source.
    if (unit != nullptr && m_DecoderData != nullptr)
        volume *= channel.GetPluginAttenuation();
    channel.SetSourceVolume(volume);
    channel.UpdateVolume();

    AUDIO_CHECK_AS(channel.setMute(cache.mute), "channel.setMute(cache.mute)");
    AUDIO_CHECK_AS(channel.setPriority(cache.priority), "channel.setPriority(cache.priority)");

    bool isVirtual = true;
    // A failed query counts as virtual, whatever it may have written, so a broken channel does not
    // hold the spatializer active.
    if (!AUDIO_CHECK_AS(channel.isVirtual(&isVirtual), "channel->isVirtual(&isVirtual)"))
        isVirtual = true;
    return isVirtual;
}

// Stored form ------------------------------------------------------------------------------

void AudioSource::RebuildRolloffFromVersion1(float volume, float rolloffFactor, float minVolume, float maxVolume)
{
    auto v = [=](float t)
    {
        // With factor 1 and volume 1, t = 2 gives 1/2, while t = 0.5 gives 2 and is cut to the
        // maximum volume. At t = 0 the denominator is 0, and the plain volume is used instead of a
        // division.
        const float denominator = (t - 1.0f) * rolloffFactor + 1.0f;
        float value = volume * (denominator > 0.0f ? 1.0f / denominator : 1.0f);
        if (value > maxVolume)
            value = maxVolume;
        if (value < minVolume)
            value = minVolume;
        return value;
    };
    RemoveAllKeys(m_RolloffCustomCurve);
    m_RolloffCustomCurve.AddKey(Keyframe(0.0f, v(0.0f)));
    const float maxDistance = m_MaxDistance;
    // Keys at doubling steps put most of the detail near the start, where the curve bends hardest.
    // A maximum distance of 500 gives 13 of them, from 0.1 to 409.6.
    for (float t = 0.1f; t < maxDistance; t *= 2.0f)
    {
        const float step = t / 10.0f;
        const float value = v(t);
        // The slopes are measured separately on either side, a tenth of t away, so a corner made
        // by the volume limits stays sharp.
        m_RolloffCustomCurve.AddKey(Keyframe(t, value, (value - v(t - step)) / step, (v(t + step) - value) / step));
    }
    m_RolloffCustomCurve.AddKey(Keyframe(maxDistance, v(maxDistance)));
}

template <typename TransferFunction> void AudioSource::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // One function serves reading, writing and the other transfers, so the order of the fields and
    // their names are the stored format; a change to either needs a new version.
    transfer.SetVersion(kStoredVersion);
    // Older layouts are understood by the checked read alone; for the other transfer types this
    // block is not even compiled.
    if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        // CheckConsistency uses this mark later to give old 2D clips a pan level of 0.
        if (!transfer.IsCurrentVersion())
            m_LoadedFromOlderFormat = true;
        if (transfer.IsOldVersion(1))
        {
            // The first layout described the rolloff by a factor and a volume range.
            float minVolume = 0.0f;
            // Values used when the old data does not have these fields: full range and a factor of
            // 1.
            float maxVolume = 1.0f;
            float rolloffFactor = 1.0f;
            transfer.Transfer(m_AudioClip, "m_audioClip");
            transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
            transfer.Transfer(m_Volume, "m_Volume");
            transfer.Transfer(m_Pitch, "m_Pitch");
            transfer.Transfer(minVolume, "m_MinVolume");
            transfer.Transfer(maxVolume, "m_MaxVolume");
            transfer.Transfer(rolloffFactor, "m_RolloffFactor");
            transfer.Transfer(m_Loop, "Loop");
            RebuildRolloffFromVersion1(m_Volume, rolloffFactor, minVolume, maxVolume);
            m_RolloffMode = kRolloffCustom;
            // The first layout has none of the fields below, so the rest of the settings keep the
            // values they had.
            return;
        }
    }
    transfer.Transfer(m_OutputAudioMixerGroup, "OutputAudioMixerGroup");
    transfer.Transfer(m_AudioClip, "m_audioClip");
    transfer.Transfer(m_PlayOnAwake, "m_PlayOnAwake");
    // Pads the stream after the single-byte flag. It must stay in the same place for reading and
    // writing, or the fields after it would shift.
    transfer.Align();
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_Pitch, "m_Pitch");
    transfer.Transfer(m_Loop, "Loop");
    transfer.Transfer(m_Mute, "Mute");
    transfer.Transfer(m_Spatialize, "Spatialize");
    transfer.Transfer(m_SpatializePostEffects, "SpatializePostEffects");
    transfer.Align();
    transfer.Transfer(m_Priority, "Priority");
    transfer.Transfer(m_DopplerLevel, "DopplerLevel");
    transfer.Transfer(m_MinDistance, "MinDistance");
    transfer.Transfer(m_MaxDistance, "MaxDistance");
    transfer.Transfer(m_Pan2D, "Pan2D");
    // The mode is stored as a fixed 32-bit number through a local and goes back into the member
    // only when data is being read.
    int32_t rolloffMode = m_RolloffMode;
    transfer.Transfer(rolloffMode, "rolloffMode");
    if (transfer.IsReading())
        m_RolloffMode = static_cast<RolloffMode>(rolloffMode);
    transfer.Transfer(m_BypassEffects, "BypassEffects");
    transfer.Transfer(m_BypassListenerEffects, "BypassListenerEffects");
    transfer.Transfer(m_BypassReverbZones, "BypassReverbZones");
    transfer.Align();
    transfer.Transfer(m_RolloffCustomCurve, "rolloffCustomCurve");
    transfer.Transfer(m_PanLevelCustomCurve, "panLevelCustomCurve");
    transfer.Transfer(m_SpreadCustomCurve, "spreadCustomCurve");
    transfer.Transfer(m_ReverbZoneMixCustomCurve, "reverbZoneMixCustomCurve");
    if constexpr (std::is_same<TransferFunction, CheckedReadTransfer>::value)
    {
        // The second layout keyed the curves by distance; they are fractions of MaxDistance now.
        if (transfer.IsOldVersion(2))
        {
            // With a maximum distance of 500 a key at 250 moves to 0.5. This has to wait until
            // MaxDistance has been read above.
            const float factor = 1.0f / m_MaxDistance;
            m_RolloffCustomCurve.ScaleTime(factor);
            m_PanLevelCustomCurve.ScaleTime(factor);
            m_SpreadCustomCurve.ScaleTime(factor);
        }
    }
}

void RegisterAudioSourceClasses(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    // Type registration carries InitializeClass along, which sets the filter stop handler and the
    // message handler.
    callbacks.initializer = &AudioSource::InitializeClass;
    AudioSource::RegisterClassType(registry, callbacks);
}
