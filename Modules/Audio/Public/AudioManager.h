#pragma once
// AudioManager: the project-wide audio settings (manager-table slot 3, loaded from the global
// managers file) and the owner of the audio kit's system. Its after-load starts the kit with the
// settings: the output (falling back to no sound when the device cannot be opened), the fixed
// channel-group graph every sound plays into (the four output groups under the master, the
// master volume on the two "UseVol" groups) and the master DSP, which advances the shared audio
// clock by one block per mix. A later after-load whose start-up settings (speaker mode, sample
// rate, DSP buffer size, virtual and real voice counts) differ from the running ones restarts
// the system.
//
// Stored form, after the GlobalGameManager part (which stores nothing): "m_Volume",
// "Rolloff Scale", "Doppler Factor" (floats), "Default Speaker Mode", "m_SampleRate",
// "m_DSPBufferSize", "m_VirtualVoiceCount", "m_RealVoiceCount" (int32), "m_SpatializerPlugin",
// "m_AmbisonicDecoderPlugin" (strings, each padded to 4 bytes), "m_DisableAudio",
// "m_VirtualizeEffects" (bools, then padding to 4 bytes). CheckConsistency clamps each to its
// range; nothing else is stored.
//
// Threads: main thread only, no locks. The kit calls the memory and file hooks on its own
// threads (they use only the thread-safe allocator and file accessors) and the master DSP on its
// mixer thread. Failure: a kit call on the start-up path logs its prefix with the kit's result
// text and start-up stops there (StartSystem answers false); elsewhere a failure is logged as
// "<path>(<line>) : Error executing <call> (<result text>)" and the manager goes on. A failed
// output set-up releases the system and disables audio for the rest of the run. With audio
// disabled or not running every query answers its empty value. Nothing throws.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Objects/Behaviour.h"
#include "Runtime/Objects/GameManager.h"

#include <cstdint>

class AudioListener;
class AudioPluginEntry;
class AudioSource;
class SoundManager;
class TypeRegistry;

namespace FMOD
{
class ChannelGroup;
class DSP;
class System;
} // namespace FMOD

// The start-up values a running system was made with, compared with the settings to tell
// whether a restart is needed.
struct AudioStartupConfiguration
{
    int32_t speakerMode = 2;
    int32_t sampleRate = 0;
    int32_t dspBufferSize = 0;
    int32_t virtualVoiceCount = 512;
    int32_t realVoiceCount = 32;

    bool operator==(const AudioStartupConfiguration& other) const;
    bool operator!=(const AudioStartupConfiguration& other) const { return !(*this == other); }
};

class AudioManager : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(AudioManager, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(AudioManager)
    static constexpr int32_t kPersistentTypeID = 11;

    // The kit's speaker modes: 1 mono, 2 stereo, 3 quad, 4 surround, 5 5.1, 6 7.1, 7 the
    // matrix-encoded stereo mode that a device's own mode never lowers.
    static constexpr int32_t kSpeakerModeStereo = 2;
    static constexpr int32_t kSpeakerModeMatrixStereo = 7;
    static constexpr uint32_t kDebugLevel = 0x09000000;
    static constexpr uint32_t kStreamBufferBytes = 64000;

    AudioManager(MemoryLabel label, ObjectCreationMode mode);
    ~AudioManager() override;

    // The stored settings back to their defaults, both plugin names empty, both device
    // identifiers zeroed.
    void Reset() override;
    // Clamps every stored setting to its range.
    void CheckConsistency() override;
    // Starts the system when none runs, restarts it when a start-up setting changed, then
    // applies the master volume and the 3D settings. Nothing when audio is disabled.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    // Shuts the system down, releases it and the wrapped plugins, then the manager's cleanup.
    void MainThreadCleanup() override;

    // The start-up sequence; true when audio runs.
    bool StartSystem();
    // Shutdown, then start-up, then the configuration counts as changed. Nothing without a system.
    void ReloadSystem();
    // Releases every kit resource the manager holds and closes the system; the system object
    // itself survives for the next StartSystem.
    void ShutdownSystem();
    // True for result 0; else logs prefix + the kit's result text as an error.
    static bool CheckResult(int32_t result, const char* prefix);

    FMOD::System* GetFMODSystem() const { return m_FMODSystem; }
    FMOD::ChannelGroup* GetChannelGroup_FMODMaster() const { return m_ChannelGroup_FMODMaster; }
    FMOD::ChannelGroup* GetChannelGroup_FX_IgnoreVolume() const { return m_ChannelGroup_FX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_FX_UseVolume() const { return m_ChannelGroup_FX_UseVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_IgnoreVolume() const { return m_ChannelGroup_NoFX_IgnoreVolume; }
    FMOD::ChannelGroup* GetChannelGroup_NoFX_UseVolume() const { return m_ChannelGroup_NoFX_UseVolume; }
    FMOD::DSP* GetMasterDSP() const { return m_MasterDSP; }
    SoundManager* GetSoundManager() const { return m_SoundManager; }

    // The wrapped native effects, re-read from the plugin table first; count 0 (and null) when
    // there are none or audio is disabled.
    AudioPluginEntry** GetAudioPlugins(int32_t& count);
    // The wrapped effects whose definition flags share a bit with the mask.
    dynamic_array<AudioPluginEntry*> GetAudioPluginsWithFlags(uint64_t mask);
    // The first spatializer (or ambisonic decoder) whose name equals the setting; null when the
    // setting is empty or nothing matches.
    AudioPluginEntry* FindSpatializerPlugin();
    AudioPluginEntry* FindAmbisonicDecoderPlugin();
    // The found effect's name, or the empty text.
    core::string GetSpatializerPluginName();
    core::string GetAmbisonicDecoderPluginName();
    bool IsSpatializerConfigured() const { return !m_SpatializerPlugin.empty(); }

    float GetVolume() const { return m_Volume; }
    void SetVolume(float volume) { m_Volume = volume; }
    float GetRolloffScale() const { return m_RolloffScale; }
    void SetRolloffScale(float scale) { m_RolloffScale = scale; }
    float GetDopplerFactor() const { return m_DopplerFactor; }
    int32_t GetSpeakerModeSetting() const { return m_DefaultSpeakerMode; }
    void SetSpeakerModeSetting(int32_t mode) { m_DefaultSpeakerMode = mode; }
    int32_t GetSampleRateSetting() const { return m_SampleRate; }
    void SetSampleRateSetting(int32_t rate) { m_SampleRate = rate; }
    int32_t GetDSPBufferSizeSetting() const { return m_DSPBufferSize; }
    void SetDSPBufferSizeSetting(int32_t size) { m_DSPBufferSize = size; }
    int32_t GetVirtualVoiceCount() const { return m_VirtualVoiceCount; }
    void SetVirtualVoiceCount(int32_t count) { m_VirtualVoiceCount = count; }
    int32_t GetRealVoiceCount() const { return m_RealVoiceCount; }
    void SetRealVoiceCount(int32_t count) { m_RealVoiceCount = count; }
    const core::string& GetSpatializerPluginSetting() const { return m_SpatializerPlugin; }
    void SetSpatializerPluginSetting(const char* name) { m_SpatializerPlugin = name; }
    const core::string& GetAmbisonicDecoderPluginSetting() const { return m_AmbisonicDecoderPlugin; }
    void SetAmbisonicDecoderPluginSetting(const char* name) { m_AmbisonicDecoderPlugin = name; }
    bool IsAudioDisabled() const { return m_DisableAudio; }
    void SetAudioDisabled(bool disabled) { m_DisableAudio = disabled; }
    bool GetVirtualizeEffects() const { return m_VirtualizeEffects; }

    // What the running system was started with.
    const AudioStartupConfiguration& GetAppliedConfiguration() const { return m_Applied; }
    // The driver's own speaker mode, read during start-up.
    int32_t GetDriverSpeakerMode() const { return m_DriverSpeakerMode; }
    float GetAppliedVolume() const { return m_AppliedVolume; }
    // Set by ReloadSystem and by a device switch; the frame update (and the end of a reload)
    // delivers the notification and clears it.
    bool IsConfigurationChanged() const { return m_ConfigurationChanged; }
    void ClearConfigurationChanged() { m_ConfigurationChanged = false; }
    // Marks a configuration change (with or without a device change) for the next delivery.
    void RaiseConfigurationChanged(bool deviceChanged);
    // Delivers a pending notification: the engine's audio-configuration list, then the scripts'
    // "InvokeOnAudioConfigurationChanged" with whether the device changed. Two nested deliveries
    // at most; a third is refused with a logged error.
    void DeliverConfigurationChanged();

    // The frame's audio: scheduled starts, listeners, the shared timing's flags, one kit update,
    // a reload when a device change asked for one, the configuration notification and the
    // scripts' "InvokeOnAudioManagerUpdate". Nothing without a system.
    void UpdateFrame();
    // The fixed-step updates of the listeners, then of the playing sources. Nothing without a
    // system.
    void FixedUpdate();

    // The sources the frame update reaches. A source sits in the playing list from its first
    // started play until it stops; a scheduled source waits for the next frame update, which
    // gives its main channel the start delay, moves it into the playing list and applies the
    // pause. Each walk takes the next node before the call, so a source may leave meanwhile.
    void AddPlayingSource(AudioSource& source);
    void ScheduleSource(AudioSource& source, double startTime);
    // Detaches the source from both lists.
    void RemoveSource(AudioSource& source);
    bool IsSourceScheduled(const AudioSource& source) const;
    bool IsSourcePlaying(const AudioSource& source) const;
    // The player pause, or the listener pause unless the source ignores it.
    bool IsSourcePaused(bool ignoresListenerPause = false) const;
    // The listener most recently added to the listener list, or null.
    AudioListener* GetCurrentListener() const;

    // Pause bookkeeping: the DSP ticks spent paused (either flag set) add up, so that positive
    // scheduled start times keep to an audio clock without the paused spans.
    void SetListenerPause(bool pause);
    void SetPlayerPause(bool pause);
    bool IsListenerPaused() const { return m_ListenerPaused; }
    bool IsPlayerPaused() const { return m_PlayerPaused; }
    uint64_t GetPausedTicks() const { return m_PausedTicks; }
    // The DSP tick a scheduled start time stands for: 0 none; a positive time is seconds on the
    // audio clock (paused ticks left out), a negative one a delay from the clock given.
    uint64_t ScheduledStartTick(double startTime, uint64_t dspClock) const;

    // The kit's DSP clock (high word above), output sample rate and DSP block length; 0 without
    // a system.
    uint64_t GetDSPClock() const;
    int GetOutputSampleRate() const;
    int GetDSPBufferLength() const;
    int GetNumOutputDrivers() const;
    // Channels of the applied speaker mode (2 without a system).
    int GetOutputChannelCount() const;

    // Selects the driver with the 16-byte identifier (null or zero: driver 0); true when it is
    // the current one afterwards.
    bool SelectOutputDevice(const uint8_t* identifier);
    void SetRequestedOutputDevice(const uint8_t* identifier);
    const uint8_t* GetSelectedOutputDevice() const { return m_SelectedDevice; }
    // The kit's report of a changed device list: the current device is selected again, and when
    // that fails the next frame update reloads the system.
    void OnDeviceListChanged();
    bool IsResetRequested() const { return m_ResetRequested; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    bool ConfigureOutput();
    void StartScheduledSources();
    template <typename Call> void ForEachPlayingSource(Call call);
    void RerouteSfxReverb();
    AudioStartupConfiguration SettingsConfiguration() const;
    AudioPluginEntry* FindPluginWithFlag(const core::string& name, uint64_t flag);
    void ReleasePlugins();
    void ReleaseSystem();

    float m_Volume;
    float m_RolloffScale;
    float m_DopplerFactor;
    int32_t m_DefaultSpeakerMode;
    int32_t m_SampleRate;
    int32_t m_DSPBufferSize;
    int32_t m_VirtualVoiceCount;
    int32_t m_RealVoiceCount;
    core::string m_SpatializerPlugin;
    core::string m_AmbisonicDecoderPlugin;
    bool m_DisableAudio;
    bool m_VirtualizeEffects;

    FMOD::System* m_FMODSystem;
    FMOD::ChannelGroup* m_ChannelGroup_FMODMaster;
    FMOD::ChannelGroup* m_ChannelGroup_FX_IgnoreVolume;
    FMOD::ChannelGroup* m_ChannelGroup_FX_UseVolume;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_IgnoreVolume;
    FMOD::ChannelGroup* m_ChannelGroup_NoFX_UseVolume;
    FMOD::DSP* m_MasterDSP;
    AudioPluginEntry* m_MasterDSPEntry;
    int32_t m_DriverSpeakerMode;
    AudioStartupConfiguration m_Applied;
    // 0 until the first start-up reads the platform's default.
    uint32_t m_DefaultDSPBufferLength;
    float m_AppliedVolume;
    bool m_ListenerPaused;
    bool m_PlayerPaused;
    uint64_t m_PausedTicks;
    uint64_t m_PauseStartTick;
    bool m_ConfigurationChanged;
    bool m_DeviceChanged;
    bool m_ResetRequested;
    int32_t m_ConfigurationRecursion;
    uint8_t m_RequestedDevice[16];
    uint8_t m_SelectedDevice[16];
    SoundManager* m_SoundManager;
    dynamic_array<AudioPluginEntry*> m_Plugins;
    core::string m_FoundSpatializerName;
    core::string m_FoundAmbisonicDecoderName;
    BehaviourListLink m_PlayingSources;
    BehaviourListLink m_ScheduledSources;
};

// The manager in slot 3, or null when the slot is empty or holds another class.
AudioManager* GetAudioManager();

void RegisterAudioManagerClasses(TypeRegistry& registry);

template <typename TransferFunction> void AudioManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_Volume, "m_Volume");
    transfer.Transfer(m_RolloffScale, "Rolloff Scale");
    transfer.Transfer(m_DopplerFactor, "Doppler Factor");
    transfer.Transfer(m_DefaultSpeakerMode, "Default Speaker Mode");
    transfer.Transfer(m_SampleRate, "m_SampleRate");
    transfer.Transfer(m_DSPBufferSize, "m_DSPBufferSize");
    transfer.Transfer(m_VirtualVoiceCount, "m_VirtualVoiceCount");
    transfer.Transfer(m_RealVoiceCount, "m_RealVoiceCount");
    transfer.Transfer(m_SpatializerPlugin, "m_SpatializerPlugin");
    transfer.Transfer(m_AmbisonicDecoderPlugin, "m_AmbisonicDecoderPlugin");
    transfer.Transfer(m_DisableAudio, "m_DisableAudio");
    transfer.Transfer(m_VirtualizeEffects, "m_VirtualizeEffects");
    transfer.Align();
}
