#pragma once
// IAudio: what the engine below the audio module asks of it, through the audio slot of
// ModuleInterfaces.h: the player's pause, the frame's three audio phases, the audio clock and
// format, the script filters of behaviours and the output device. The operations keep this order;
// an empty slot means there is no audio, and callers skip the work.
//
// Threads: main thread. Failure: the module logs kit failures and answers the empty value (0,
// false, null); without a running audio system every operation does nothing.

#include <cstdint>

class MonoBehaviour;

namespace FMOD
{
class DSP;
}

class IAudio
{
public:
    virtual ~IAudio() {}

    virtual void SetListenerPause(bool pause) = 0;
    virtual void SetPlayerPause(bool pause) = 0;
    virtual void FixedUpdate() = 0;
    virtual void Update() = 0;
    // The kit's DSP clock, its high word in the upper 32 bits.
    virtual uint64_t GetDSPClock() = 0;
    virtual int GetOutputSampleRate() = 0;
    virtual int GetDSPBufferLength() = 0;
    // Walks of engine-wide object lists: at quit, per rendered frame, on scene load and two that
    // nothing calls.
    virtual void AudioQuit() = 0;
    virtual void RenderUpdate() = 0;
    virtual void SceneChanged() = 0;
    virtual void ListHookA() = 0;
    virtual void ListHookB() = 0;
    virtual void* CreateClipFromDownloadStream(void* stream) = 0;
    virtual bool IsURLAudioTypeStreamable(int32_t audioType) = 0;
    virtual FMOD::DSP* GetOrCreateScriptFilterDSP(MonoBehaviour* behaviour) = 0;
    virtual void* CreateScriptFilter(MonoBehaviour* behaviour) = 0;
    virtual void DestroyScriptFilter(void* filter) = 0;
    virtual FMOD::DSP* GetScriptFilterDSP(MonoBehaviour* behaviour) = 0;
    virtual void SetDSPBypass(FMOD::DSP* dsp, bool bypass) = 0;
    virtual void ReapplySettings() = 0;
    // 16-byte device identifiers; null or all zero is the default device.
    virtual bool SelectOutputDevice(const uint8_t* identifier) = 0;
    virtual void SetRequestedOutputDevice(const uint8_t* identifier) = 0;
    virtual int GetNumOutputDrivers() = 0;
    virtual bool IsAudioDisabled() = 0;
};
