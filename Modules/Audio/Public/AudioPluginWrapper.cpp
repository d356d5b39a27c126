/*
 * Turns a plugin's effect record into an FMOD DSP description and runs the units made from it.
 * Create checks and deep-copies the record. CreateAudioPluginDSP allocates a state and passes it
 * through the description's user data, where CreateCallback picks it up during createDSP. The
 * callbacks then find the state through their unit and hand its effect part to the plugin's
 * functions. ReleaseCallback frees the state, or CreateAudioPluginDSP does when createDSP fails.
 * The units share one timing block, from which the state is refreshed at creation and before each
 * block is processed.
 */
#include "Modules/Audio/Public/AudioPluginWrapper.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

namespace
{
// The one clock block for every wrapped unit: each effect state points at it, and RefreshClock
// copies its fields into the state.
PluginSharedTiming s_SharedTiming = {};

// The effect state of one unit: what the callbacks see, then the engine's part.
struct AudioPluginState
{
    AudioEffectState effect;
    // A counted reference, taken in CreateAudioPluginDSP and given back in DestroyState, so that
    // the definition outlives the unit.
    AudioPluginWrapper* wrapper;
    FMOD::DSP* dsp;
};

char* CopyText(const char* text)
{
    // Null stays null, which the wrapper's destructor checks before it frees the text.
    if (text == nullptr)
        return nullptr;
    const size_t length = std::strlen(text);
    char* copy = static_cast<char*>(VIREL_MALLOC(kMemAudio, length + 1));
    std::memcpy(copy, text, length + 1);
    return copy;
}

// Copies at most size - 1 characters of a field that need not end in NUL, and ends the copy.
void CopyField(char* destination, const char* source, size_t size)
{
    // With size 33 and a 32-character field without a NUL, the loop stops at length 32 before it
    // reads source[32], and the copy still gets its end mark. The rest of the destination is
    // filled with zeros.
    size_t length = 0;
    while (length + 1 < size && source[length] != '\0')
        ++length;
    std::memcpy(destination, source, length);
    std::memset(destination + length, 0, size - length);
}

AudioPluginState* StateOf(FMOD_DSP_STATE* dspState)
{
    if (dspState == nullptr || dspState->instance == nullptr)
        return nullptr;
    void* userData = nullptr;
    // The state hangs on the unit's user data. ReleaseCallback and a failed create set that to
    // null, after which the other callbacks answer an invalid handle instead of touching freed
    // memory.
    if (dspState->instance->getUserData(&userData) != FMOD_OK)
        return nullptr;
    return static_cast<AudioPluginState*>(userData);
}

void RefreshClock(AudioPluginState& state)
{
    const PluginSharedTiming& timing = *state.effect.timing;
    const uint32_t status = LoadTimingField(timing.status) & AudioEffectState::kTimingStatusMask;
    // Bits on in the shared status are set and the remaining timing bits cleared in one step; flag
    // bits outside the mask, such as the side-chain mark, keep their value.
    ChangeAudioPluginStateFlags(state.effect, status, AudioEffectState::kTimingStatusMask & ~status);
    state.effect.currentTick = LoadTimingField(timing.dspTick);
    state.effect.sampleRate = LoadTimingField(timing.sampleRate);
    state.effect.blockLength = LoadTimingField(timing.blockLength);
}

void FreeSpatializerData(AudioPluginState& state)
{
    if (state.effect.spatializerData != nullptr)
        VIREL_FREE(kMemAudio, state.effect.spatializerData);
    state.effect.spatializerData = nullptr;
}

void DestroyState(AudioPluginState* state)
{
    FreeSpatializerData(*state);
    // This may free the wrapper and its definition, so a caller must be done with any reference
    // into the definition before it calls DestroyState.
    state->wrapper->Release();
    VIREL_DELETE(state, kMemAudio);
}

FMOD_RESULT CreateCallback(FMOD_DSP_STATE* dspState)
{
    AudioPluginState* state = StateOf(dspState);
    if (state == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    // The clock is filled in first so that the plugin's create callback already sees valid timing.
    RefreshClock(*state);
    const AudioEffectDefinition& definition = state->wrapper->GetDefinition();
    if ((definition.flags & AudioEffectDefinition::kSpatializer) != 0)
    {
        AudioSpatializerData* data =
            static_cast<AudioSpatializerData*>(VIREL_MALLOC(kMemAudio, sizeof(AudioSpatializerData)));
        std::memset(data, 0, sizeof(*data));
        for (int i = 0; i < 4; ++i)
        {
            // Entries 0, 5, 10 and 15 are the diagonal of a 4x4 matrix, so both matrices start as
            // identity over the zeroed block.
            data->listenerMatrix[i * 5] = 1.0f;
            data->sourceMatrix[i * 5] = 1.0f;
        }
        state->effect.spatializerData = data;
    }
    if (definition.create != nullptr && definition.create(&state->effect) != 0)
    {
        // The creator still owns the state and frees it; the unit must not.
        FreeSpatializerData(*state);
        dspState->instance->setUserData(nullptr);
        return FMOD_ERR_UNSUPPORTED;
    }
    dspState->plugindata = state;
    return FMOD_OK;
}

FMOD_RESULT ReleaseCallback(FMOD_DSP_STATE* dspState)
{
    AudioPluginState* state = StateOf(dspState);
    if (state == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    // Detached before the plugin's release runs, so that a lookup through the unit can no longer
    // find a state that is about to be freed.
    dspState->instance->setUserData(nullptr);
    dspState->plugindata = nullptr;
    const AudioEffectDefinition& definition = state->wrapper->GetDefinition();
    // The result is kept in a local because DestroyState may free the wrapper that holds this
    // definition. The state is freed even when the plugin reports a failure.
    const int32_t result = definition.release != nullptr ? definition.release(&state->effect) : 0;
    DestroyState(state);
    return result == 0 ? FMOD_OK : FMOD_ERR_UNSUPPORTED;
}

FMOD_RESULT Forwarded(int32_t result)
{
    // Plugin callbacks answer 0 for success; any other number becomes the one FMOD error, so the
    // plugin's own code is lost here.
    return result == 0 ? FMOD_OK : FMOD_ERR_UNSUPPORTED;
}

FMOD_RESULT ResetCallback(FMOD_DSP_STATE* dspState)
{
    AudioPluginState* state = StateOf(dspState);
    if (state == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    const AudioEffectDefinition& definition = state->wrapper->GetDefinition();
    // The callback is optional: a definition without one counts as success, as it does for
    // position and parameters.
    return definition.reset != nullptr ? Forwarded(definition.reset(&state->effect)) : FMOD_OK;
}

FMOD_RESULT SetPositionCallback(FMOD_DSP_STATE* dspState, unsigned int position)
{
    AudioPluginState* state = StateOf(dspState);
    if (state == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    const AudioEffectDefinition& definition = state->wrapper->GetDefinition();
    return definition.setPosition != nullptr ? Forwarded(definition.setPosition(&state->effect, position)) : FMOD_OK;
}

FMOD_RESULT SetParameterCallback(FMOD_DSP_STATE* dspState, int index, float value)
{
    AudioPluginState* state = StateOf(dspState);
    if (state == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    const AudioEffectDefinition& definition = state->wrapper->GetDefinition();
    return definition.setFloatParameter != nullptr
               ? Forwarded(definition.setFloatParameter(&state->effect, index, value))
               : FMOD_OK;
}

FMOD_RESULT GetParameterCallback(FMOD_DSP_STATE* dspState, int index, float* value, char* text)
{
    AudioPluginState* state = StateOf(dspState);
    if (state == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    const AudioEffectDefinition& definition = state->wrapper->GetDefinition();
    // Without a getter the call succeeds but leaves value and text as the caller passed them.
    return definition.getFloatParameter != nullptr
               ? Forwarded(definition.getFloatParameter(&state->effect, index, value, text))
               : FMOD_OK;
}

FMOD_RESULT ReadCallback(FMOD_DSP_STATE* dspState, float* input, float* output, unsigned int length, int inputChannels,
                         int outputChannels)
{
    AudioPluginState* state = StateOf(dspState);
    if (state == nullptr)
        return FMOD_ERR_INVALID_HANDLE;
    RefreshClock(*state);
    AudioEffectState& effect = state->effect;
    const size_t sideChainBytes = sizeof(float) * length * static_cast<size_t>(inputChannels);
    // A side-chain source that missed blocks left stale samples behind: clear them before they
    // are heard. Otherwise clear after this block so that a source that stops is not repeated.
    const bool sideChain = effect.sideChainBuffer != nullptr && (effect.flags & AudioEffectState::kIsSideChainTarget);
    bool clearAfter = false;
    if (sideChain)
    {
        // In step, the clock has moved by exactly one block: from 4096 to 5120 for a length of
        // 1024. At 6144 a block was missed, so the buffer is cleared before the plugin reads it.
        if (effect.currentTick - effect.previousTick != length)
            std::memset(effect.sideChainBuffer, 0, sideChainBytes);
        else
            clearAfter = true;
    }
    // No null test is needed on process, because Create refuses a definition without one.
    const int32_t result =
        state->wrapper->GetDefinition().process(&effect, input, output, length, inputChannels, outputChannels);
    if (clearAfter)
        std::memset(effect.sideChainBuffer, 0, sideChainBytes);
    // Moved on only after process, so the plugin sees the tick of the block before as
    // previousTick.
    effect.previousTick = effect.currentTick;
    return Forwarded(result);
}
} // namespace

PluginSharedTiming& GetPluginSharedTiming()
{
    return s_SharedTiming;
}

AudioPluginWrapper* AudioPluginWrapper::Create(const AudioEffectDefinition& definition)
{
    // Read the size fields before anything behind them: a smaller record would be read past its end.
    if (definition.structSize < AudioEffectDefinition::kSize ||
        definition.parameterStructSize < AudioEffectParameterDefinition::kSize)
    {
        ErrorStringMsg("Refusing the audio effect definition: its record sizes (%u, %u) are smaller than %u and %u.",
                       definition.structSize, definition.parameterStructSize, AudioEffectDefinition::kSize,
                       AudioEffectParameterDefinition::kSize);
        return nullptr;
    }
    // One character longer than the record's field, so that a name filling the whole field still
    // ends in NUL.
    char name[sizeof(definition.name) + 1];
    CopyField(name, definition.name, sizeof(name));
    if (definition.parameterCount != 0 && definition.parameters == nullptr)
    {
        ErrorStringMsg("Refusing the audio effect '%s': it names %u parameters but has no parameter definitions.", name,
                       definition.parameterCount);
        return nullptr;
    }
    if (definition.process == nullptr)
    {
        ErrorStringMsg("Refusing the audio effect '%s': it has no process callback.", name);
        return nullptr;
    }

    // The wrapper starts with one reference, which belongs to the caller; AudioPluginEntry::Create
    // takes it over.
    AudioPluginWrapper* wrapper = VIREL_NEW(AudioPluginWrapper, kMemAudio)();
    std::memcpy(&wrapper->m_Definition, &definition, sizeof(AudioEffectDefinition));
    // The copy states our own record sizes, because the parameter array built below has our stride
    // and not the plugin's.
    wrapper->m_Definition.structSize = AudioEffectDefinition::kSize;
    wrapper->m_Definition.parameterStructSize = AudioEffectParameterDefinition::kSize;
    const uint32_t count = definition.parameterCount;
    AudioEffectParameterDefinition* parameters = nullptr;
    FMOD_DSP_PARAMETERDESC* descriptions = nullptr;
    if (count != 0)
    {
        parameters = static_cast<AudioEffectParameterDefinition*>(
            VIREL_MALLOC(kMemAudio, sizeof(AudioEffectParameterDefinition) * count));
        descriptions =
            static_cast<FMOD_DSP_PARAMETERDESC*>(VIREL_MALLOC(kMemAudio, sizeof(FMOD_DSP_PARAMETERDESC) * count));
    }
    // The plugin's parameter records may be larger than ours; only their first 64 bytes are read.
    const uint8_t* source = reinterpret_cast<const uint8_t*>(definition.parameters);
    for (uint32_t i = 0; i < count; ++i)
    {
        AudioEffectParameterDefinition& parameter = parameters[i];
        // Steps by the plugin's record size but copies ours: with 80-byte records the third one is
        // read from byte 160. Stepping by our own size would read the wrong fields from the second
        // record on.
        std::memcpy(&parameter, source + size_t(i) * definition.parameterStructSize, sizeof(parameter));
        // After the copy the field still points at the plugin's text; it is replaced by a text of
        // our own that the destructor frees.
        parameter.description = CopyText(parameter.description);
        FMOD_DSP_PARAMETERDESC& description = descriptions[i];
        std::memset(&description, 0, sizeof(description));
        description.min = parameter.minimum;
        description.max = parameter.maximum;
        description.defaultval = parameter.defaultValue;
        CopyField(description.name, parameter.name, sizeof(description.name));
        CopyField(description.label, parameter.unit, sizeof(description.label));
        // Shares the text owned by the parameter copy. It is freed once, through
        // m_Definition.parameters, so the description must not free it.
        description.description = parameter.description;
    }
    wrapper->m_Definition.parameters = parameters;

    FMOD_DSP_DESCRIPTION* dsp = VIREL_NEW(FMOD_DSP_DESCRIPTION, kMemAudio)();
    std::memset(dsp, 0, sizeof(*dsp));
    CopyField(dsp->name, name, sizeof(dsp->name));
    dsp->channels = static_cast<int>(definition.channels);
    dsp->create = &CreateCallback;
    dsp->release = &ReleaseCallback;
    dsp->reset = &ResetCallback;
    dsp->read = &ReadCallback;
    dsp->setposition = &SetPositionCallback;
    dsp->numparameters = static_cast<int>(count);
    dsp->paramdesc = descriptions;
    dsp->setparameter = &SetParameterCallback;
    dsp->getparameter = &GetParameterCallback;
    wrapper->m_Description = dsp;
    std::memcpy(wrapper->m_Name, name, sizeof(wrapper->m_Name));
    return wrapper;
}

AudioPluginWrapper::~AudioPluginWrapper()
{
    AudioEffectParameterDefinition* parameters = m_Definition.parameters;
    // The texts go before the array that holds their pointers. The kit descriptions point at the
    // same texts, so for those just the array is freed.
    for (uint32_t i = 0; i < m_Definition.parameterCount && parameters != nullptr; ++i)
    {
        if (parameters[i].description != nullptr)
            VIREL_FREE(kMemAudio, const_cast<char*>(parameters[i].description));
    }
    if (parameters != nullptr)
        VIREL_FREE(kMemAudio, parameters);
    if (m_Description != nullptr && m_Description->paramdesc != nullptr)
        VIREL_FREE(kMemAudio, m_Description->paramdesc);
    VIREL_DELETE(m_Description, kMemAudio);
}

void AudioPluginWrapper::Retain()
{
    // Relaxed order is enough, as a caller can only add a reference through one that already keeps
    // the wrapper alive.
    m_References.fetch_add(1, std::memory_order_relaxed);
}

void AudioPluginWrapper::Release()
{
    // The subtraction returns the count before it, so 1 marks the last holder. The acquire-release
    // order makes the other holders' earlier writes visible before the wrapper is deleted.
    if (m_References.fetch_sub(1, std::memory_order_acq_rel) == 1)
        VIREL_DELETE(this, kMemAudio);
}

AudioPluginEntry* AudioPluginEntry::Create(AudioPluginWrapper* wrapper)
{
    AudioPluginEntry* entry = VIREL_NEW(AudioPluginEntry, kMemAudio)();
    // Takes over the caller's reference without a Retain; Destroy gives it back. Units made from
    // the entry hold their own, so they survive the entry.
    entry->m_Wrapper = wrapper;
    return entry;
}

void AudioPluginEntry::Destroy(AudioPluginEntry* entry)
{
    if (entry == nullptr)
        return;
    if (entry->m_Wrapper != nullptr)
        entry->m_Wrapper->Release();
    VIREL_DELETE(entry, kMemAudio);
}

const char* AudioPluginEntry::GetName() const
{
    return m_Wrapper != nullptr ? m_Wrapper->GetName() : "";
}

uint64_t AudioPluginEntry::GetFlags() const
{
    return m_Wrapper != nullptr ? m_Wrapper->GetDefinition().flags : 0;
}

FMOD::DSP* CreateAudioPluginDSP(const AudioPluginEntry& entry, FMOD::System* system,
                                const AudioPluginDSPParameters& parameters, void** spatializerData)
{
    FMOD::DSP* dsp = nullptr;
    if (entry.GetBuiltinType() != 0)
    {
        // A built-in unit gets no effect state: the parameters are not used, and the caller's
        // spatializerData is left as it was.
        if (!AUDIO_CHECK(system->createDSPByType(static_cast<FMOD_DSP_TYPE>(entry.GetBuiltinType()), &dsp)))
            return nullptr;
        return dsp;
    }
    AudioPluginWrapper* wrapper = entry.GetWrapper();
    if (wrapper == nullptr)
        return nullptr;

    AudioPluginState* state = VIREL_NEW(AudioPluginState, kMemAudio)();
    std::memset(state, 0, sizeof(*state));
    AudioEffectState& effect = state->effect;
    effect.structSize = AudioEffectState::kSize;
    effect.effectData = parameters.effectData;
    effect.sideChainBuffer = parameters.sideChainBuffer;
    effect.extraData = parameters.extraData;
    effect.timing = &GetPluginSharedTiming();
    effect.hostVersion = AudioEffectState::kHostVersion;
    if ((wrapper->GetDefinition().flags & AudioEffectDefinition::kSideChainTarget) != 0)
        effect.flags |= AudioEffectState::kIsSideChainTarget;
    // Retained before createDSP, because both ways of freeing the state, a failed creation and
    // ReleaseCallback, end in DestroyState, which releases it.
    wrapper->Retain();
    state->wrapper = wrapper;

    FMOD_DSP_DESCRIPTION& description = wrapper->GetDescription();
    // The description is shared by all units of the wrapper, so it carries this state just for the
    // length of createDSP, during which CreateCallback reads it. Creating two units at once from
    // one wrapper would mix up their states.
    description.userdata = state;
    const bool created = AUDIO_CHECK(system->createDSP(&description, &dsp));
    description.userdata = nullptr;
    if (!created)
    {
        // CreateCallback has not freed the state on its failure path, so this is the single place
        // that does so when no unit comes into being.
        DestroyState(state);
        return nullptr;
    }
    state->dsp = dsp;
    // Allocated by CreateCallback for spatializer definitions and null for others. It still
    // belongs to the state, so the caller must drop the pointer when the unit is released.
    if (spatializerData != nullptr)
        *spatializerData = effect.spatializerData;
    return dsp;
}

void ChangeAudioPluginStateFlags(AudioEffectState& state, uint32_t set, uint32_t clear)
{
    // A failed exchange loads the current flags and the loop computes from those, so another
    // thread's change is kept. Flags 5 with set 2 and clear 1 give 6; a bit named in both set and
    // clear ends up set.
    uint32_t flags = __atomic_load_n(&state.flags, __ATOMIC_RELAXED);
    while (!__atomic_compare_exchange_n(&state.flags, &flags, (flags & ~clear) | set, true, __ATOMIC_RELAXED,
                                        __ATOMIC_RELAXED))
    {
    }
}

AudioEffectState* GetAudioPluginDSPState(FMOD::DSP* dsp)
{
    // Valid for units made by CreateAudioPluginDSP. A script filter's unit carries another type in
    // its user data, and the cast below would misread it.
    void* userData = nullptr;
    if (dsp == nullptr || dsp->getUserData(&userData) != FMOD_OK || userData == nullptr)
        return nullptr;
    return &static_cast<AudioPluginState*>(userData)->effect;
}

const AudioEffectDefinition* GetAudioPluginDSPDefinition(FMOD::DSP* dsp)
{
    void* userData = nullptr;
    if (dsp == nullptr || dsp->getUserData(&userData) != FMOD_OK || userData == nullptr)
        return nullptr;
    const AudioPluginWrapper* wrapper = static_cast<AudioPluginState*>(userData)->wrapper;
    return wrapper != nullptr ? &wrapper->GetDefinition() : nullptr;
}
