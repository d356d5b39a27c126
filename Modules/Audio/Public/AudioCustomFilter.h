#pragma once
// AudioCustomFilter: a script behaviour whose script defines "OnAudioFilterRead" as an audio
// effect. Its kit DSP unit hands every block the mixer reads to the script method (a float array
// of frames x channels samples and the channel count) and takes the changed samples back. The
// unit is created bypassed; the behaviour's enabled state sets its bypass from then on, and a
// callback that runs while the behaviour is disabled leaves the output alone. The unit sits in a
// listener's chain (on the "FX_IgnoreVol" group), in a source's chain, or is played by a source
// on its own; the filter records which.
//
// One managed float array of the output's block size serves every filter, behind a mutex; a block
// of another size gets a fresh array of exactly its size for that call. A script exception is
// logged with the behaviour's instance id and the block passes through as the kit handed it in.
//
// Threads: the filter is made, changed and destroyed on the main thread; the read callback runs on
// the kit's mixer thread, which is registered with the managed runtime for the call when it is
// not attached already. Ownership: the behaviour owns its filter (created with operator new);
// the filter owns its DSP. Failure: kit failures are logged in the audio format and the filter
// goes on without (or with its old) DSP.

#include "Kits/FMOD/FMODCommon.h"

class AudioListener;
class AudioSource;
class MonoBehaviour;

namespace FMOD
{
class DSP;
}

class AudioCustomFilter
{
public:
    // Creates the DSP at once (nothing when audio is disabled or not running).
    explicit AudioCustomFilter(MonoBehaviour* behaviour);
    // Releases the DSP.
    ~AudioCustomFilter();
    AudioCustomFilter(const AudioCustomFilter&) = delete;
    AudioCustomFilter& operator=(const AudioCustomFilter&) = delete;

    // Makes the DSP when there is none (bypassed); nothing without a running audio system.
    void Init();
    // Releases the DSP, keeping the filter; a source that plays the filter stops playing it first.
    void Cleanup();

    FMOD::DSP* GetOrCreateDSP();
    FMOD::DSP* GetDSP() const { return m_DSP; }
    MonoBehaviour* GetBehaviour() const { return m_Behaviour; }
    bool IsProcessing() const { return m_Processing; }

    // The source that plays this filter on its own, or null; set and cleared by the source.
    AudioSource* GetPlayingSource() const { return m_PlayingSource; }
    void SetPlayingSource(AudioSource* source) { m_PlayingSource = source; }
    // The source's stop (with its one-shots) for a filter it plays, called when the DSP is
    // released; the source installs it.
    typedef void (*StopPlayingSource)(AudioSource* source);
    static void SetStopPlayingSource(StopPlayingSource stop);

    AudioListener* GetListener() const { return m_Listener; }
    void SetListener(AudioListener* listener) { m_Listener = listener; }

    // Across an audio-system reload: the DSPs of every filter are released with their bypass
    // state kept, and made again with it restored.
    static void ReleaseAllDSPs();
    static void RecreateAllDSPs();

    static FMOD_RESULT ReadCallback(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inChannels,
                                    int outChannels);

private:
    MonoBehaviour* m_Behaviour;
    FMOD::DSP* m_DSP;
    void* m_Domain;
    bool m_Processing;
    bool m_SavedBypassState;
    bool m_HasSavedBypassState;
    AudioSource* m_PlayingSource;
    AudioListener* m_Listener;
    AudioCustomFilter* m_Next;
    AudioCustomFilter* m_Prev;
};

// The shared filter array: (re)made at the output's block length x the larger of the software
// format's output and input channel counts, dropped with the audio module. Main thread.
void RebuildScriptSampleBuffers();
void DestroyScriptSampleBuffers();
// The filter array's length, 0 without one (tests).
int GetScriptSampleBufferLength();

// The behaviour hooks of the script components' audio filters, installed with the audio module
// (keeping every other hook already installed) and removed with it.
void InstallAudioFilterHooks();
void RemoveAudioFilterHooks();
