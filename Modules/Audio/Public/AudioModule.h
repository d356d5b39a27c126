#pragma once
// AudioModule: the audio subsystem's IAudio, through which the core, the player loop and the
// scripting bridge reach audio; it forwards to the audio manager. Its registration puts the
// module's start-up (create the module, fill the audio slot and its three frame-table entries)
// and shutdown (clear them, free the module) on the runtime lifecycle lists. The frame entries:
// the fixed-step update while the world plays (slot 41), the frame update (slot 79) and the
// per-render update while rendering is on and the graphics device is usable (slot 92).
//
// Threads: main thread. Failure: without an audio manager or a running system every operation
// does nothing and answers 0, false or null.

#include "Runtime/Core/Interfaces/IAudio.h"

class AudioModule : public IAudio
{
public:
    static constexpr int kFixedUpdateSlot = 41;
    static constexpr int kFrameUpdateSlot = 79;
    static constexpr int kRenderUpdateSlot = 92;

    void SetListenerPause(bool pause) override;
    void SetPlayerPause(bool pause) override;
    void FixedUpdate() override;
    void Update() override;
    uint64_t GetDSPClock() override;
    int GetOutputSampleRate() override;
    int GetDSPBufferLength() override;
    void AudioQuit() override {}
    void RenderUpdate() override {}
    void SceneChanged() override {}
    void ListHookA() override {}
    void ListHookB() override {}
    void* CreateClipFromDownloadStream(void* /*stream*/) override { return nullptr; }
    bool IsURLAudioTypeStreamable(int32_t /*audioType*/) override { return false; }
    // The script filters of behaviours (AudioCustomFilter.h): the behaviour's DSP, made with its
    // filter when the script asks for one; a new filter; freeing one; the DSP if there is one.
    FMOD::DSP* GetOrCreateScriptFilterDSP(MonoBehaviour* behaviour) override;
    void* CreateScriptFilter(MonoBehaviour* behaviour) override;
    void DestroyScriptFilter(void* filter) override;
    FMOD::DSP* GetScriptFilterDSP(MonoBehaviour* behaviour) override;
    void SetDSPBypass(FMOD::DSP* dsp, bool bypass) override;
    void ReapplySettings() override;
    bool SelectOutputDevice(const uint8_t* identifier) override;
    void SetRequestedOutputDevice(const uint8_t* identifier) override;
    int GetNumOutputDrivers() override;
    bool IsAudioDisabled() override;
};

// The three frame phases, as the frame table calls them.
void AudioFixedUpdatePhase();
void AudioFrameUpdatePhase();
void AudioRenderUpdatePhase();

// The lifecycle callbacks: start-up creates the module and fills the slot and the frame table,
// installs the script components' filter hooks and rebuilds the filter array whenever scripting
// is loaded; shutdown undoes all of it.
void InitializeAudioModulePhases();
void CleanupAudioModulePhases();
// Puts the module's callbacks on the runtime lifecycle lists (once).
void RegisterAudioModule();
// The start-up record that calls RegisterAudioModule.
void RegisterAudioModuleRecords();
