#pragma once
// SoundChannelInstance: the engine's side of one playing voice. It exists as soon as somebody
// asks to play a sound, also while the sound loads or the kit has deferred the start. Every
// parameter set on it is kept in its ParameterBuffer; without a kit channel the parameter is
// marked pending, and when the kit channel arrives (SetFMODChannel) the pending ones are replayed
// in a fixed order, then volume, pitch and pause state. The buffer keeps values as given; the
// clamps of the setters apply to what goes to the kit. The instance destroys itself when the kit
// reports its channel's end, or at once when it is stopped without a kit channel; its
// SoundChannel handles then yield null.
//
// Threads: main thread only (see SoundManager.h for the rule); the end callback comes from the
// kit's update and stop calls on the main thread. Failure: a kit failure is logged in the audio
// code's standard form and the setter answers the kit's result; the buffered value stays.

#include "Kits/FMOD/FMODCommon.h"
#include "Kits/FMOD/FMODSound.h"
#include "Modules/Audio/Public/sound/AudioList.h"
#include "Modules/Audio/Public/sound/SoundManager.h"
#include "Modules/Audio/Public/sound/SoundUserData.h"
#include "Runtime/Core/Containers/WeakPtr.h"

#include <cstdint>

namespace FMOD
{
class Channel;
class ChannelGroup;
class DSP;
} // namespace FMOD

class SoundChannelInstance;

// A counted weak handle to a channel instance; null once the instance is gone.
class SoundChannel
{
public:
    typedef WeakPtr<SoundChannelInstance>::SharedData SharedData;

    SoundChannel() : m_Data(nullptr) {}
    explicit SoundChannel(SharedData* data);
    SoundChannel(const SoundChannel& other);
    SoundChannel& operator=(const SoundChannel& other);
    ~SoundChannel();

    // A new instance for the sound, with its paused flag; the manager decides when it starts.
    static SoundChannel Create(const SoundHandle& sound, bool paused);

    SoundChannelInstance* operator->() const;
    SoundChannelInstance* GetInstance() const;
    bool IsNull() const;
    bool IsValid() const { return !IsNull(); }

private:
    SharedData* m_Data;
};

class SoundChannelInstance
{
public:
    typedef WeakPtr<SoundChannelInstance>::SharedData SharedData;

    struct ParameterBuffer
    {
        enum Bit : uint32_t
        {
            kPosition = 1u << 0,
            kVelocity = 1u << 1,
            kConeOrientation = 1u << 2,
            kConeInsideAngle = 1u << 3,
            kConeOutsideAngle = 1u << 4,
            kConeOutsideVolume = 1u << 5,
            kMinDistance = 1u << 6,
            kMaxDistance = 1u << 7,
            kPanLevel = 1u << 8,
            kSpread = 1u << 9,
            kCallback = 1u << 10,
            kChannelGroup = 1u << 11,
            kDelayHigh = 1u << 12, // + delay type
            kDelayLow = 1u << 16,  // + delay type
            kPan = 1u << 20,
            kPositionPCM = 1u << 21,
            kPriority = 1u << 22,
            kReverb = 1u << 23,
            kMute = 1u << 24,
            kLoop = 1u << 25,
            kAnyPending = 1u << 26,
        };

        FMOD_VECTOR position = {0.0f, 0.0f, 0.0f};
        FMOD_VECTOR velocity = {0.0f, 0.0f, 0.0f};
        FMOD_VECTOR coneOrientation = {0.0f, 0.0f, 0.0f};
        float insideConeAngle = 0.0f;
        float outsideConeAngle = 0.0f;
        float outsideVolume = 0.0f;
        float minDistance = 0.0f;
        float maxDistance = 0.0f;
        float panLevel = 0.0f;
        float spread = 0.0f;
        FMOD_CHANNEL_CALLBACK callback = nullptr;
        FMOD::ChannelGroup* channelGroup = nullptr;
        uint32_t delayHigh[4] = {0, 0, 0, 0};
        uint32_t delayLow[4] = {0, 0, 0, 0};
        float pan = 0.0f;
        uint32_t positionPCM = 0;
        int32_t priority = 0;
        FMOD_REVERB_CHANNELPROPERTIES reverbProperties = {0, 0, 0, nullptr};
        bool mute = false;
        bool loop = false;
        uint32_t pending = 0;

        // Replays the pending parameters in their fixed order; each leaves the pending mask
        // whether or not the kit took it.
        void Apply(FMOD::Channel* channel);
    };

    SoundChannelInstance(const SoundHandle& sound, bool paused);
    virtual ~SoundChannelInstance();
    SoundChannelInstance(const SoundChannelInstance&) = delete;
    SoundChannelInstance& operator=(const SoundChannelInstance&) = delete;

    FMOD_RESULT set3DAttributes(const FMOD_VECTOR* position, const FMOD_VECTOR* velocity);
    FMOD_RESULT set3DMinMaxDistance(float minDistance, float maxDistance);
    FMOD_RESULT set3DPanLevel(float level);
    FMOD_RESULT set3DSpread(float angle);
    FMOD_RESULT setChannelGroup(FMOD::ChannelGroup* group);
    FMOD_RESULT setDelay(FMOD_DELAYTYPE type, uint32_t high, uint32_t low);
    FMOD_RESULT getDelay(FMOD_DELAYTYPE type, uint32_t* high, uint32_t* low);
    FMOD_RESULT setMute(bool mute);
    FMOD_RESULT setPan(float pan);
    FMOD_RESULT setPriority(int32_t priority);
    FMOD_RESULT setReverbProperties(const FMOD_REVERB_CHANNELPROPERTIES* properties);
    FMOD_RESULT getReverbProperties(FMOD_REVERB_CHANNELPROPERTIES* properties);
    FMOD_RESULT SetPositionPCM(uint32_t position);
    FMOD_RESULT SetLoop(bool loop);
    FMOD_RESULT isPlaying(bool* playing);
    FMOD_RESULT isVirtual(bool* isVirtual);

    void SetFMODChannel(FMOD::Channel* channel);
    void ApplyBufferedParameters();
    void UpdateVolume();
    void UpdatePitch();
    void UpdatePauseState();
    // Ends the voice: at once without a kit channel, else through the kit's end callback during
    // the kit's stop. Either way the instance is gone when this returns.
    void Stop();
    // The per-frame retry of a PCM position the kit was not ready for.
    void Update();

    FMOD::DSP* AttachPluginEffect(int32_t pluginKind, void* parameterBlock);
    void RefreshSpatialization(int32_t spatializeCounter);

    static FMOD_RESULT FMODChannelCallback(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type, void* data1,
                                           void* data2);

    FMOD::Channel* GetFMODChannel() const { return m_FMODChannel; }
    const SoundHandle& GetSound() const { return m_Sound; }
    const ParameterBuffer& GetParameters() const { return m_Parameters; }
    const SoundUserDataGeneric* GetUserData() const { return &m_UserData; }
    SharedData* GetSharedData() const { return m_WeakData; }

    void SetSourceVolume(float volume) { m_SourceVolume = volume; }
    float GetSourceVolume() const { return m_SourceVolume; }
    void SetOneShotVolume(float volume) { m_OneShotVolume = volume; }
    void SetOneShot(bool oneShot) { m_OneShotFlags = oneShot ? 1 : 0; }
    void SetPitch(float pitch) { m_Pitch = pitch; }
    void SetDopplerPitch(float pitch) { m_DopplerPitch = pitch; }
    float GetBaseFrequency() const { return m_BaseFrequency; }
    void SetPaused(bool paused) { m_Paused = paused; }
    bool IsPaused() const { return m_Paused; }
    void SetDistanceAttenuation(float attenuation) { m_DistanceAttenuation = attenuation; }
    float GetDistanceAttenuation() const { return m_DistanceAttenuation; }
    void SetPluginAttenuation(float attenuation) { m_PluginAttenuation = attenuation; }
    float GetPluginAttenuation() const { return m_PluginAttenuation; }
    // The effect unit AttachPluginEffect made (an ambisonic decoder), or null.
    FMOD::DSP* GetPluginEffect() const { return m_PluginEffect; }
    // Whether the voice waits for its sound (or the kit) before it can start.
    bool IsWaitingToStart() const { return m_PendingNode.IsLinked(); }

private:
    friend class SoundHandle::Instance;
    friend class SoundManager;

    // The pending rule: true when there is a kit channel to call now.
    bool Store(uint32_t bits);
    void Destroy();

    ParameterBuffer m_Parameters;
    SoundUserDataGeneric m_UserData;
    FMOD::Channel* m_FMODChannel;
    SoundHandle m_Sound;
    AudioListNode<SoundChannelInstance> m_SoundNode;
    AudioListNode<SoundChannelInstance> m_PendingNode;
    AudioListNode<SoundChannelInstance> m_ManagerNode;
    // The first two factors are fixed at 1 in this engine; the source and one-shot ones vary.
    float m_FixedVolumeA;
    float m_FixedVolumeB;
    float m_SourceVolume;
    float m_OneShotVolume;
    float m_Pitch;
    float m_DopplerPitch;
    float m_BaseFrequency;
    float m_DistanceAttenuation;
    int32_t m_SpatializeCounter;
    bool m_Paused;
    FMOD::DSP* m_PluginEffect;
    float m_PluginAttenuation;
    uint8_t m_OneShotFlags;
    SharedData* m_WeakData;
};
