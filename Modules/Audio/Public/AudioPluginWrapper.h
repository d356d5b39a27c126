#pragma once
// The native audio effect wrapper: turns an effect definition (AudioEffectDefinition.h) into an
// audio-kit DSP description, makes DSP units from it and translates the kit's DSP callbacks into
// the definition's, handing each unit an effect state that carries the audio clock. The master
// DSP is built through it from a definition of the engine's own; the audio manager keeps the
// wrapped definitions of the registered native plugins.
//
// A definition is copied when it is wrapped (with its parameter array and description texts),
// so the wrapper never reads the plugin's record again; only its callbacks are called. A
// definition whose size fields are smaller than the layouts, whose parameter count has no
// parameter array, or whose process callback is missing is refused with a logged error.
//
// Threads: wrapping, creating units and the entry lists run on the main thread; the DSP
// callbacks run on the kit's mixer thread and read the shared timing without a lock. Wrappers
// are reference counted (the list entry holds one reference, every unit's state another) and
// freed with label Audio when the last goes.

#include "Modules/Audio/Public/AudioEffectDefinition.h"

#include <atomic>
#include <cstdint>

namespace FMOD
{
class DSP;
class System;
} // namespace FMOD

struct FMOD_DSP_DESCRIPTION;

class AudioPluginWrapper
{
public:
    // The wrapped copy of the definition, or null (logged) when it is refused.
    static AudioPluginWrapper* Create(const AudioEffectDefinition& definition);

    void Retain();
    // Frees the wrapper when this was the last reference.
    void Release();
    int32_t GetReferenceCount() const { return m_References.load(std::memory_order_relaxed); }

    const AudioEffectDefinition& GetDefinition() const { return m_Definition; }
    // The definition's name, ended even when it fills all 32 characters.
    const char* GetName() const { return m_Name; }
    FMOD_DSP_DESCRIPTION& GetDescription() { return *m_Description; }

    // Use Release; public for the labelled delete only.
    ~AudioPluginWrapper();

private:
    AudioPluginWrapper() = default;

    AudioEffectDefinition m_Definition{};
    char m_Name[33] = {};
    FMOD_DSP_DESCRIPTION* m_Description = nullptr;
    std::atomic<int32_t> m_References{1};
};

// One wrapped definition in the manager's list, or one of the kit's built-in DSP types.
class AudioPluginEntry
{
public:
    // The wrapper's reference passes to the entry.
    static AudioPluginEntry* Create(AudioPluginWrapper* wrapper);
    static void Destroy(AudioPluginEntry* entry);

    AudioPluginWrapper* GetWrapper() const { return m_Wrapper; }
    // Non-zero: the kit's own DSP of that type is made instead of the wrapper's.
    int32_t GetBuiltinType() const { return m_BuiltinType; }
    void SetBuiltinType(int32_t type) { m_BuiltinType = type; }
    const char* GetName() const;
    uint64_t GetFlags() const;

    bool m_Seen = false;

private:
    AudioPluginWrapper* m_Wrapper = nullptr;
    int32_t m_BuiltinType = 0;
};

// What a unit's creator gives its state.
struct AudioPluginDSPParameters
{
    void* effectData = nullptr;
    float* sideChainBuffer = nullptr;
    void* extraData = nullptr;
};

// A new unit for the entry: the kit's built-in type, or a unit over the wrapper with its own
// effect state. Null when the kit refuses (logged); spatializerData receives the state's
// spatializer data when asked for.
FMOD::DSP* CreateAudioPluginDSP(const AudioPluginEntry& entry, FMOD::System* system,
                                const AudioPluginDSPParameters& parameters, void** spatializerData = nullptr);

// The effect state of a unit made by CreateAudioPluginDSP, or null.
AudioEffectState* GetAudioPluginDSPState(FMOD::DSP* dsp);
// The definition a unit made by CreateAudioPluginDSP runs, or null.
const AudioEffectDefinition* GetAudioPluginDSPDefinition(FMOD::DSP* dsp);
// Sets and clears bits of a state's flags in one atomic step: the mixer thread refreshes the
// timing bits of the same word while the main thread changes others.
void ChangeAudioPluginStateFlags(AudioEffectState& state, uint32_t set, uint32_t clear);
