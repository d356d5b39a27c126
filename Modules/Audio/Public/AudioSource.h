#pragma once
// AudioSource: the scene component that makes sound. It plays its clip on a main channel, any
// number of clips once on one-shot channels, and a script audio filter on its own when it has no
// clip. Every channel of a source plays on the source's dry channel group; the dry group sits
// under the wet group (which carries the source's script filters and, when spatialized, the
// spatializer) or, when the source bypasses its effects, straight under the output group:
// "NoFX_UseVol" when it bypasses the listener's effects, "FX_UseVol" otherwise.
//
// A play makes a paused channel, puts it on the dry group, connects the effect chain, sends
// every parameter and schedules the source with the audio manager, whose next frame update
// starts it (after a delay on the audio clock when one was asked for); a one-shot starts at
// once. Once per frame (or per fixed step, for a source under a rigidbody) the source computes
// one parameter cache from its settings, its transform and the current listener and sends it to
// each live channel; one-shots whose channel has ended are freed there.
//
// Settings are clamped by CheckConsistency (volume 0..1, priority 0..256, pitch -3..3, Doppler
// level 0..5, distances); a pitch that is infinite, not a number or (for a clip that is neither
// uncompressed nor decompressed at load) negative is refused with a warning and changes nothing.
//
// Stored form, version 4 (older versions 1 to 3 are read by the checked read): Behaviour's part,
// "OutputAudioMixerGroup" and "m_audioClip" (references), "m_PlayOnAwake" (bool, aligned),
// "m_Volume", "m_Pitch" (floats), "Loop", "Mute", "Spatialize", "SpatializePostEffects" (bools,
// aligned), "Priority" (int), "DopplerLevel", "MinDistance", "MaxDistance", "Pan2D" (floats),
// "rolloffMode" (int), "BypassEffects", "BypassListenerEffects", "BypassReverbZones" (bools,
// aligned), then the rolloff, pan-level, spread and reverb-zone-mix curves. The mixer-group
// reference is kept and written back but never resolves: this system has no mixer groups.
//
// Threads: main thread only; the channel operations check it. Failure: a kit failure is logged
// in the audio code's standard form and the operation goes on; with audio disabled or not
// running the operations do nothing and the queries answer false.

#include "Modules/Audio/Public/AudioListener.h"
#include "Modules/Audio/Public/sound/SoundChannel.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Math/AnimationCurve.h"
#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/PPtr.h"

#include <cstddef>
#include <cstdint>

class AudioClip;
class AudioMixerGroup;
class AudioSource;
class MonoBehaviour;
class TypeRegistry;

namespace FMOD
{
class ChannelGroup;
class DSP;
} // namespace FMOD

// The mixer-group class is not part of this system; its references keep their stored type name.
namespace TransferTraits
{
template <> struct ReferencedClass<PPtr<AudioMixerGroup>>
{
    static const char* Name() { return "AudioMixerGroup"; }
};
} // namespace TransferTraits

// The values computed for the channels in each update; one per source, shared by its channels.
struct AudioSourceCache
{
    Vector3f position;
    Vector3f velocity;
    float distance;
    Vector3f relativeVelocity;
    Vector3f direction;
    float spatialBlendLevel;
    float spread;
    float stereoPan;
    float minDistance;
    float maxDistance;
    float reverbLevel;
    int32_t reverbRoom;
    float dopplerPitch;
    float dopplerLevel;
    Matrix4x4f sourceMatrix;
    Matrix4x4f listenerMatrix;
    int32_t outputChannels;
    float distanceAttenuation;
    int32_t spatializeCounter;
    float volume;
    bool mute;
    int32_t priority;
};

// The block a spatializer or ambisonic decoder effect reads: the listener and source matrices,
// the blend, reverb level, spread and pan, the effect's own distance-attenuation callback and
// (decoder only) the output channel count.
struct AudioSourcePluginData
{
    typedef int32_t (*DistanceAttenuationCallback)(void* effectState, float distanceIn, float attenuationIn,
                                                   float* attenuationOut);
    float listenerMatrix[16];
    float sourceMatrix[16];
    float spatialBlend;
    float reverbZoneMix;
    float spread;
    float stereoPan;
    DistanceAttenuationCallback distanceAttenuationCallback;
    int32_t outputChannels;
};
static_assert(offsetof(AudioSourcePluginData, spatialBlend) == 128, "plugin data layout");
static_assert(offsetof(AudioSourcePluginData, reverbZoneMix) == 132, "plugin data layout");
static_assert(offsetof(AudioSourcePluginData, spread) == 136, "plugin data layout");
static_assert(offsetof(AudioSourcePluginData, stereoPan) == 140, "plugin data layout");
static_assert(offsetof(AudioSourcePluginData, distanceAttenuationCallback) == 144, "plugin data layout");
static_assert(offsetof(AudioSourcePluginData, outputChannels) == 152, "plugin data layout");

class AudioSource : public AudioBehaviour
{
    VIREL_DECLARE_OBJECT_CLASS(AudioSource, AudioBehaviour)
    VIREL_DECLARE_SERIALIZE(AudioSource)
    static constexpr int32_t kPersistentTypeID = 82;
    static constexpr int32_t kStoredVersion = 4;

    enum RolloffMode : int32_t
    {
        kRolloffLogarithmic = 0,
        kRolloffLinear = 1,
        kRolloffCustom = 2,
    };

    AudioSource(MemoryLabel label, ObjectCreationMode mode);
    ~AudioSource() override;

    // Class initialiser: the "OnDidAddComponent" handler, which connects a filter added later.
    static void InitializeClass();

    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void CheckConsistency() override;
    void Reset() override;
    void Update() override;
    void FixedUpdate() override;
    void AddToManager() override;
    void RemoveFromManager() override;

    // Playback. The start time: 0 at once, negative a delay in seconds from the manager's start,
    // positive an absolute time on the audio clock.
    void Play(double startTime = 0.0);
    void PlayOneShot(AudioClip& clip, float volumeScale = 1.0f);
    void Stop(bool stopOneShots);
    bool IsPlaying() const;
    // The pause of the manager (and the source's own, until its first play) on every channel.
    void UpdatePauseState();
    // Moves a scheduled start later by the ticks (the span the manager was paused).
    void ShiftScheduledStart(uint64_t ticks);

    // Settings.
    float GetVolume() const { return m_Volume; }
    void SetVolume(float volume);
    float GetPitch() const { return m_Pitch; }
    void SetPitch(float pitch);
    bool GetLoop() const { return m_Loop; }
    void SetLoop(bool loop);
    bool GetSpatialize() const { return m_Spatialize; }
    void SetSpatialize(bool spatialize);
    // None when unset or not loadable.
    AudioClip* GetClip() const;
    // The same clip changes nothing; another stops the source with its one-shots first.
    void SetClip(AudioClip* clip);
    int32_t GetClipInstanceID() const { return m_AudioClip.GetInstanceID(); }
    int32_t GetOutputMixerGroupInstanceID() const { return m_OutputAudioMixerGroup.GetInstanceID(); }
    bool GetPlayOnAwake() const { return m_PlayOnAwake; }
    void SetPlayOnAwake(bool playOnAwake) { m_PlayOnAwake = playOnAwake; }
    bool GetMute() const { return m_Mute; }
    void SetMute(bool mute) { m_Mute = mute; }
    int32_t GetPriority() const { return m_Priority; }
    void SetPriority(int32_t priority) { m_Priority = priority; }
    float GetDopplerLevel() const { return m_DopplerLevel; }
    void SetDopplerLevel(float level) { m_DopplerLevel = level; }
    float GetMinDistance() const { return m_MinDistance; }
    void SetMinDistance(float distance) { m_MinDistance = distance; }
    float GetMaxDistance() const { return m_MaxDistance; }
    void SetMaxDistance(float distance) { m_MaxDistance = distance; }
    float GetPan2D() const { return m_Pan2D; }
    void SetPan2D(float pan) { m_Pan2D = pan; }
    int32_t GetRolloffMode() const { return m_RolloffMode; }
    void SetRolloffMode(int32_t mode) { m_RolloffMode = static_cast<RolloffMode>(mode); }
    bool GetSpatializePostEffects() const { return m_SpatializePostEffects; }
    void SetSpatializePostEffects(bool post) { m_SpatializePostEffects = post; }
    bool GetBypassEffects() const { return m_BypassEffects; }
    void SetBypassEffects(bool bypass) { m_BypassEffects = bypass; }
    bool GetBypassListenerEffects() const { return m_BypassListenerEffects; }
    void SetBypassListenerEffects(bool bypass) { m_BypassListenerEffects = bypass; }
    bool GetBypassReverbZones() const { return m_BypassReverbZones; }
    void SetBypassReverbZones(bool bypass) { m_BypassReverbZones = bypass; }
    AnimationCurve& GetRolloffCurve() { return m_RolloffCustomCurve; }
    AnimationCurve& GetPanLevelCurve() { return m_PanLevelCustomCurve; }
    AnimationCurve& GetSpreadCurve() { return m_SpreadCustomCurve; }
    AnimationCurve& GetReverbZoneMixCurve() { return m_ReverbZoneMixCustomCurve; }

    // The clamps of the play path, routing, pitch, loop, spatialize and the parameter cache.
    void ApplySettings();

    // Channel groups and the effect chain.
    void EnsureChannelGroups();
    void RouteChannelGroups();
    void ConnectFilterDSPs();
    // The script filters' DSPs of the game object's behaviours, in component order; true when
    // there is at least one.
    bool GetFilterDSPs(dynamic_array<FMOD::DSP*>& dsps, bool createMissing);
    // With no channel left: the filters leave the chain and the source leaves the manager.
    void DetachWhenIdle();
    void ReleaseChannelGroups();
    void SetSpatializerActive(bool active);
    static void SetSpatializerMix(FMOD::DSP* dsp, float gain);
    void SetupAmbisonicDecoder(const SoundChannel& channel);
    void ComputeDistanceAttenuation();

    // The per-frame update's steps.
    void UpdateChannels();
    void CollectChannels();
    void UpdateParameterCache();
    // Sends the cache to the channel; true when it is virtual (or has no instance).
    bool ApplyToChannel(const SoundChannel& channel);

    // The manager's lists.
    BehaviourListNode& GetPlayingNode() { return m_PlayingNode; }
    BehaviourListNode& GetScheduledNode() { return m_ScheduledNode; }
    double GetScheduledStartTime() const { return m_ScheduledStartTime; }
    void SetScheduledStartTime(double time) { m_ScheduledStartTime = time; }
    void SetScheduledStart(bool scheduled) { m_HasScheduledStart = scheduled; }
    bool HasScheduledStart() const { return m_HasScheduledStart; }

    // State, for the tests and the bindings.
    const AudioSourceCache& GetCache() const { return m_Cache; }
    const SoundChannel& GetMainChannel() const { return m_Channel; }
    int32_t GetOneShotCount() const;
    // The channel of the one-shot at index (list order), or an empty handle.
    SoundChannel GetOneShotChannel(int32_t index) const;
    UpdateMode GetUpdateMode() const { return m_UpdateMode; }
    bool IsPaused() const { return m_Paused; }
    bool IsPlayOnAwakePending() const { return m_PlayOnAwakePending; }
    bool IsLoadedFromOlderFormat() const { return m_LoadedFromOlderFormat; }
    FMOD::ChannelGroup* GetDryGroup() const { return m_DryGroup; }
    FMOD::ChannelGroup* GetWetGroup() const { return m_WetGroup; }
    FMOD::DSP* GetSpatializerDSP() const { return m_SpatializerDSP; }
    FMOD::DSP* GetPlayingDSP() const { return m_PlayingDSP; }
    bool AreAllChannelsVirtual() const { return m_AllChannelsVirtual; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    struct OneShot;

    bool IsEnabledAndActive() const;
    Vector3f WorldPosition() const;
    // Plays the script filter of the game object on its own; false when Play ends without the
    // script hook.
    bool PlayScriptFilter();
    void InvokePlayHook();
    void FreeOneShot(OneShot* oneShot);
    void FreeDecoderData();
    void RebuildRolloffFromVersion1(float volume, float rolloffFactor, float minVolume, float maxVolume);
    template <typename Call> void ForEachChannel(Call call);

    AnimationCurve m_PanLevelCustomCurve;
    AnimationCurve m_ReverbZoneMixCustomCurve;
    AnimationCurve m_SpreadCustomCurve;
    AnimationCurve m_RolloffCustomCurve;
    int32_t m_Priority;
    float m_DopplerLevel;
    float m_MinDistance;
    float m_MaxDistance;
    float m_Pan2D;
    float m_Pitch;
    float m_Volume;
    RolloffMode m_RolloffMode;
    bool m_Loop;
    bool m_Mute;
    bool m_Spatialize;
    bool m_SpatializePostEffects;
    bool m_BypassEffects;
    bool m_BypassListenerEffects;
    bool m_BypassReverbZones;
    AudioSourceCache m_Cache;
    dynamic_array<SoundChannel> m_Channels;
    OneShot* m_OneShotHead;
    OneShot* m_OneShotTail;
    PPtr<AudioClip> m_AudioClip;
    PPtr<AudioMixerGroup> m_OutputAudioMixerGroup;
    BehaviourListNode m_PlayingNode;
    SoundChannel m_Channel;
    BehaviourListNode m_ScheduledNode;
    double m_ScheduledStartTime;
    FMOD::ChannelGroup* m_DryGroup;
    FMOD::ChannelGroup* m_WetGroup;
    bool m_PlayOnAwake;
    bool m_PlayOnAwakePending;
    bool m_HasScheduledStart;
    UpdateMode m_UpdateMode;
    uint64_t m_PauseStartTick;
    bool m_Paused;
    bool m_AllChannelsVirtual;
    FMOD::DSP* m_PlayingDSP;
    FMOD::DSP* m_SpatializerDSP;
    AudioSourcePluginData* m_SpatializerData;
    AudioSourcePluginData* m_DecoderData;
    dynamic_array<float> m_DecoderParameters;
    bool m_LoadedFromOlderFormat;
};

void RegisterAudioSourceClasses(TypeRegistry& registry);
