/*
 * Turns a checked mixer constant into a live graph of kit channel groups and effect units, drives
 * it and takes it down. CreateMemory allocates the state, hands out side-chain buffers, builds the
 * group tree, then runs MakeEffects, ConnectDryPaths and a first Update, in that order. Later
 * Update calls evaluate the mixer values, pass on those that changed and decide whether the mixer
 * may suspend. Units hold pointers into AudioMixerMemory, so DestroyMemory releases them before it
 * frees that memory. Group 0 is the master: its fader carries the meters and the level that
 * suspending depends on.
 */
#include "Modules/Audio/Public/mixer/AudioMixerRuntime.h"

#include "Kits/FMOD/FMOD.h"
#include "Modules/Audio/Public/AudioErrors.h"
#include "Modules/Audio/Public/AudioManager.h"
#include "Modules/Audio/Public/AudioPluginWrapper.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>
#include <new>

namespace
{
// Mixer kit failures are printed, not logged, and the mixer goes on.
bool CheckMixerCall(int32_t result, const char* file, int line)
{
    if (result == 0)
        return true;
    PrintConsole("FMOD error in %s line %d: code=%s (%d)\n", AudioSourcePathForLog(file), line,
                 GetAudioResultText(result), result);
    return false;
}

#define MIXER_CHECK(call) CheckMixerCall(static_cast<int32_t>(call), __FILE__, __LINE__)

constexpr uint32_t kNoIndex = AudioMixerConstantView::kNoIndex;
constexpr uint32_t kMutedStateFlag = 1u << 2;

// Allocates and constructs count elements, or one for a count of 0, so that null means failure and
// nothing else. Failure clears ok and success leaves it alone, so a caller can make several
// allocations and test once at the end.
template <typename T> T* AllocateArray(AudioMixerAllocator& allocator, uint32_t count, bool& ok)
{
    void* block = allocator.Allocate(sizeof(T) * (count != 0 ? count : 1), alignof(T) < 4 ? 4 : alignof(T));
    if (block == nullptr)
    {
        ok = false;
        return nullptr;
    }
    T* array = static_cast<T*>(block);
    for (uint32_t i = 0; i < (count != 0 ? count : 1); ++i)
        new (&array[i]) T();
    return array;
}

// The count must be the one given to AllocateArray, because as many destructors run as
// constructors did. Null is accepted, which lets FreeMemory clean up a half-built mixer.
template <typename T> void FreeArray(AudioMixerAllocator& allocator, T*& array, uint32_t count)
{
    if (array == nullptr)
        return;
    for (uint32_t i = 0; i < (count != 0 ? count : 1); ++i)
        array[i].~T();
    allocator.Free(array);
    array = nullptr;
}

// Duck and Receive are targets by type; a plugin is one when its definition says so. CreateMemory
// counts and hands out buffers by this one test, so both passes agree.
bool IsSidechainTarget(const AudioMixerEffectRecord& effect, const AudioPluginEntry* plugin)
{
    if (effect.type == AudioMixerConstantView::kTypeDuckVolume || effect.type == AudioMixerConstantView::kTypeReceive)
        return true;
    return plugin != nullptr && (plugin->GetFlags() & AudioEffectDefinition::kSideChainTarget) != 0;
}

// The audio manager's plugin of that name, or null.
AudioPluginEntry* FindPlugin(const char* name)
{
    AudioManager* manager = GetAudioManager();
    if (manager == nullptr || name == nullptr)
        return nullptr;
    int32_t count = 0;
    AudioPluginEntry** entries = manager->GetAudioPlugins(count);
    for (int32_t i = 0; i < count; ++i)
    {
        if (entries[i] != nullptr && entries[i]->GetWrapper() != nullptr &&
            std::strcmp(entries[i]->GetName(), name) == 0)
            return entries[i];
    }
    return nullptr;
}

// A type of 1002 looks up plugin name 2. Built-in and kit types, below 1000, have no plugin.
const AudioPluginEntry* PluginOf(const AudioMixerConstantView& constant, const AudioMixerEffectRecord& effect)
{
    if (effect.type < AudioMixerConstantView::kTypeFirstPlugin)
        return nullptr;
    return FindPlugin(constant.GetPluginName(uint32_t(effect.type - AudioMixerConstantView::kTypeFirstPlugin)));
}

// The built-in definitions wrapped once for one creation; the units keep the wrappers alive.
class BuiltinEntries
{
public:
    ~BuiltinEntries()
    {
        for (AudioPluginEntry* entry : m_Entries)
            AudioPluginEntry::Destroy(entry);
    }
    const AudioPluginEntry* Get(AudioMixerEffects::Kind kind)
    {
        // Wrapped on first use; a failure stays null, which MakeUnit accepts.
        if (m_Entries[kind] == nullptr)
        {
            if (AudioPluginWrapper* wrapper = AudioPluginWrapper::Create(AudioMixerEffects::GetDefinition(kind)))
                m_Entries[kind] = AudioPluginEntry::Create(wrapper);
        }
        return m_Entries[kind];
    }

private:
    AudioPluginEntry* m_Entries[AudioMixerEffects::kKindCount] = {};
};

FMOD::DSP* MakeUnit(const AudioPluginEntry* entry, FMOD::System* system, const AudioPluginDSPParameters& parameters)
{
    return entry != nullptr ? CreateAudioPluginDSP(*entry, system, parameters) : nullptr;
}

// A new unit goes in bypassed, so that it is not heard before its first evaluation.
void AddToGroup(FMOD::DSP* unit, FMOD::ChannelGroup* group)
{
    MIXER_CHECK(unit->setBypass(true));
    if (group != nullptr)
        MIXER_CHECK(group->addDSP(unit, nullptr));
}

void ApplyBypass(const AudioMixerConstantView& constant, AudioMixerMemory& memory, uint32_t index)
{
    AudioMixerEffectRuntime& runtime = memory.effects[index];
    if (runtime.unit == nullptr)
        return;
    const AudioMixerEffectRecord effect = constant.GetEffect(index);
    const float mix = runtime.mixGain.load(std::memory_order_relaxed);
    const bool idle = mix == 0.0f || constant.GetGroup(effect.group).BypassesEffects() || effect.bypass != 0;
    // Only kit and plugin effects (type 0 and up) give way to the flags. A send is bypassed at mix
    // 0 alone, so one at 0.5 in a bypassed group still feeds its receiver; ducks, receives and
    // embedded faders are never bypassed here.
    const bool bypassable = effect.type >= 0 || (effect.type == AudioMixerConstantView::kTypeSend && mix == 0.0f);
    const bool bypass = idle && bypassable;
    bool current = false;
    if (MIXER_CHECK(runtime.unit->getBypass(&current)) && current != bypass)
        MIXER_CHECK(runtime.unit->setBypass(bypass));
}

// Makes the units in record order and adds each to its group. One that cannot be made leaves its
// unit null, which the later passes skip, and the mixer goes on without it.
void MakeEffects(const AudioMixerConstantView& constant, AudioMixerMemory& memory, FMOD::System* system)
{
    BuiltinEntries builtins;
    for (uint32_t e = 0; e < constant.GetEffectCount(); ++e)
    {
        const AudioMixerEffectRecord effect = constant.GetEffect(e);
        AudioMixerEffectRuntime& runtime = memory.effects[e];
        FMOD::ChannelGroup* group = memory.groupChannelGroups[effect.group];
        AudioPluginDSPParameters parameters;
        int32_t kitType = 1;
        switch (effect.type)
        {
        case AudioMixerConstantView::kTypeDuckVolume:
            parameters.sideChainBuffer = runtime.sidechain;
            // DuckCreate puts its own state in the effect data, so the record travels as extra
            // data; the receive below has no state of its own and takes the record directly.
            parameters.extraData = &runtime;
            runtime.unit = MakeUnit(builtins.Get(AudioMixerEffects::kDuckVolume), system, parameters);
            break;
        case AudioMixerConstantView::kTypeReceive:
            parameters.sideChainBuffer = runtime.sidechain;
            parameters.effectData = &runtime;
            runtime.unit = MakeUnit(builtins.Get(AudioMixerEffects::kReceive), system, parameters);
            break;
        case AudioMixerConstantView::kTypeSend:
        {
            // Without a receiver to send to there is nothing to make, and nothing to report.
            if (effect.sendTarget == kNoIndex || memory.effects[effect.sendTarget].sidechain == nullptr)
                continue;
            // The send borrows the receiver's buffer and owns nothing. CreateMemory has handed out
            // the buffers already, so a send may come before its receiver in the table.
            const AudioMixerEffectRuntime& target = memory.effects[effect.sendTarget];
            runtime.sidechain = target.sidechain;
            runtime.sidechainLength = target.sidechainLength;
            parameters.sideChainBuffer = runtime.sidechain;
            parameters.effectData = &runtime;
            runtime.unit = MakeUnit(builtins.Get(AudioMixerEffects::kSend), system, parameters);
            break;
        }
        case AudioMixerConstantView::kTypeEmbeddedFader:
        {
            // The group's volume is applied here in its chain instead of by its own fader.
            AudioMixerFaderState& embedded = memory.embeddedFaderStates[effect.group];
            embedded.InitForSampleRate(float(memory.sampleRate));
            // The gain flag moves from the group's fader to this one; with both set the volume
            // would be applied twice. A group other than 0 is then left with no flag and gets no
            // fader unit below.
            embedded.flags.fetch_or(AudioMixerFaderState::kApplyGain);
            memory.groupFaderStates[effect.group].flags.fetch_and(~uint32_t(AudioMixerFaderState::kApplyGain));
            parameters.effectData = &embedded;
            runtime.unit = MakeUnit(builtins.Get(AudioMixerEffects::kEmbeddedFader), system, parameters);
            break;
        }
        default:
            if (effect.type >= AudioMixerConstantView::kTypeFirstPlugin)
            {
                const char* name =
                    constant.GetPluginName(uint32_t(effect.type - AudioMixerConstantView::kTypeFirstPlugin));
                const AudioPluginEntry* plugin = FindPlugin(name);
                if (plugin != nullptr)
                {
                    parameters.sideChainBuffer = runtime.sidechain;
                    runtime.unit = MakeUnit(plugin, system, parameters);
                }
                if (runtime.unit == nullptr)
                {
                    ErrorStringMsg("Audio effect %s could not be found. Check that the project contains the correct "
                                   "native audio plugin libraries and that the importer settings are set up correctly.",
                                   name);
                    continue;
                }
            }
            else
            {
                kitType = effect.type == -1 ? 1 : effect.type;
                FMOD::DSP* unit = nullptr;
                if (system->createDSPByType(static_cast<FMOD_DSP_TYPE>(kitType), &unit) == FMOD_OK)
                    runtime.unit = unit;
                else
                    ErrorString("Could not initialise internal audio effect");
            }
            break;
        }
        if (runtime.unit == nullptr)
        {
            ErrorStringMsg("AudioMixer: Instantiation of DSP effect of type %d failed. The target platform does not "
                           "seem to support it.\n",
                           kitType);
            continue;
        }
        AddToGroup(runtime.unit, group);
    }

    // Every group whose fader applies its volume or meters gets one in its chain.
    for (uint32_t g = 0; g < constant.GetGroupCount(); ++g)
    {
        // Group 0 always passes this test, as CreateMemory gave it the meter flag; another group
        // passes unless an embedded fader took over its gain.
        AudioMixerFaderState& fader = memory.groupFaderStates[g];
        if ((fader.flags.load() & (AudioMixerFaderState::kApplyGain | AudioMixerFaderState::kMeter)) == 0)
            continue;
        AudioPluginDSPParameters parameters;
        parameters.effectData = &fader;
        memory.groupFaderUnits[g] = MakeUnit(builtins.Get(AudioMixerEffects::kVUFader), system, parameters);
        if (memory.groupFaderUnits[g] != nullptr)
            AddToGroup(memory.groupFaderUnits[g], memory.groupChannelGroups[g]);
    }
}

// The dry path around an effect with a mix level: its input goes straight to its output too.
void ConnectDryPaths(const AudioMixerConstantView& constant, AudioMixerMemory& memory)
{
    // Needs the units already in their groups, since it asks the kit for each unit's neighbours.
    for (uint32_t e = 0; e < constant.GetEffectCount(); ++e)
    {
        AudioMixerEffectRuntime& runtime = memory.effects[e];
        const AudioMixerEffectRecord effect = constant.GetEffect(e);
        runtime.mixGain.store(runtime.unit != nullptr ? 1.0f : 0.0f, std::memory_order_relaxed);
        // A send applies its level in SendProcess, and the duck and receive get no dry path, so no
        // connections are kept for them.
        if (runtime.unit == nullptr || effect.mixLevelIndex == kNoIndex ||
            effect.type == AudioMixerConstantView::kTypeDuckVolume ||
            effect.type == AudioMixerConstantView::kTypeReceive || effect.type == AudioMixerConstantView::kTypeSend)
            continue;
        FMOD::DSP* input = nullptr;
        FMOD::DSP* output = nullptr;
        if (!MIXER_CHECK(runtime.unit->getInput(0, &input, nullptr)) ||
            !MIXER_CHECK(runtime.unit->getOutput(0, &output, &runtime.wet)) || input == nullptr || output == nullptr)
            continue;
        // The input now reaches the output both through the unit and directly. Update sets the
        // mixes of the two connections.
        MIXER_CHECK(output->addInput(input, &runtime.dry));
    }
}

// Frees memory only; kit objects must have been released before or never made. Fields still null
// are skipped, as CreateMemory calls this after a failed allocation. The counts must be those of
// the constant it was made from.
void FreeMemory(AudioMixerMemory* memory, AudioMixerAllocator& allocator, uint32_t groups, uint32_t effects)
{
    if (memory->groupChannelGroups != nullptr)
        allocator.Free(memory->groupChannelGroups);
    if (memory->groupFaderUnits != nullptr)
        allocator.Free(memory->groupFaderUnits);
    FreeArray(allocator, memory->embeddedFaderStates, groups);
    FreeArray(allocator, memory->groupFaderStates, groups);
    FreeArray(allocator, memory->effects, effects);
    memory->values.Release(allocator);
    if (memory->groupMuted != nullptr)
        allocator.Free(memory->groupMuted);
    if (memory->sidechainArea != nullptr)
        allocator.Free(memory->sidechainArea);
    memory->~AudioMixerMemory();
    allocator.Free(memory);
}

// For plain types: zeroed bytes serve as null pointers, silent samples and unmuted groups, and no
// constructor or destructor runs. A count of 0 takes one element, as in AllocateArray.
template <typename T> T* AllocatePointers(AudioMixerAllocator& allocator, uint32_t count, bool& ok)
{
    const size_t size = sizeof(T) * (count != 0 ? count : 1);
    void* block = allocator.Allocate(size, alignof(T));
    if (block == nullptr)
    {
        ok = false;
        return nullptr;
    }
    std::memset(block, 0, size);
    return static_cast<T*>(block);
}
} // namespace

namespace AudioMixerRuntime
{
// Returns null without a system or when memory runs out. Kit failures do not stop it: they are
// printed and leave null pointers that later code checks. The view is copied into the memory but
// not the block it points to, so the block must outlive the mixer.
AudioMixerMemory* CreateMemory(const AudioMixerConstantView& constant, FMOD::System* system,
                               AudioMixerAllocator& allocator, int32_t startSnapshot, uint32_t flags)
{
    if (system == nullptr)
        return nullptr;
    int sampleRate = 0;
    int channels = 0;
    if (system->getSoftwareFormat(&sampleRate, nullptr, &channels, nullptr, nullptr, nullptr) != FMOD_OK ||
        sampleRate <= 0 || channels <= 0)
    {
        sampleRate = 48000;
        channels = 8;
    }
    unsigned int blockLength = 0;
    int blockCount = 0;
    // A length of 0 leads to no side-chain area, and then no sends are made.
    if (system->getDSPBufferSize(&blockLength, &blockCount) != FMOD_OK)
        blockLength = 0;

    void* block = allocator.Allocate(sizeof(AudioMixerMemory), 8);
    if (block == nullptr)
        return nullptr;
    AudioMixerMemory* memory = new (block) AudioMixerMemory();
    memory->constant = constant;
    memory->sampleRate = sampleRate;
    memory->outputChannels = channels;
    memory->blockLength = blockLength;

    const uint32_t groups = constant.GetGroupCount();
    const uint32_t effects = constant.GetEffectCount();
    bool ok = true;
    memory->groupChannelGroups = AllocatePointers<FMOD::ChannelGroup*>(allocator, groups, ok);
    memory->groupFaderUnits = AllocatePointers<FMOD::DSP*>(allocator, groups, ok);
    memory->embeddedFaderStates = AllocateArray<AudioMixerFaderState>(allocator, groups, ok);
    memory->groupFaderStates = AllocateArray<AudioMixerFaderState>(allocator, groups, ok);
    memory->effects = AllocateArray<AudioMixerEffectRuntime>(allocator, effects, ok);
    // Init stands left of the && so that it runs even after an earlier allocation failed;
    // FreeMemory calls Release in either case.
    ok = memory->values.Init(constant, startSnapshot, allocator) && ok;
    memory->groupMuted = AllocatePointers<uint8_t>(allocator, groups, ok);

    // One side-chain buffer per receiving effect, as many as the constant provides for.
    const uint32_t bufferLength = blockLength * static_cast<uint32_t>(channels);
    // The targets are counted first to size one area for them. With a limit of two and three
    // targets, the first two in record order get buffers; sends to the third are not made.
    uint32_t targets = 0;
    for (uint32_t e = 0; e < effects && targets < constant.GetSidechainBufferCount(); ++e)
    {
        const AudioMixerEffectRecord effect = constant.GetEffect(e);
        if (IsSidechainTarget(effect, PluginOf(constant, effect)))
            ++targets;
    }
    if (ok && bufferLength != 0 && targets != 0)
        memory->sidechainArea = AllocatePointers<float>(allocator, targets * bufferLength, ok);
    // No kit object exists yet, so freeing the memory is all the cleanup needed.
    if (!ok)
    {
        FreeMemory(memory, allocator, groups, effects);
        return nullptr;
    }
    if (memory->sidechainArea != nullptr)
    {
        uint32_t handed = 0;
        for (uint32_t e = 0; e < effects && handed < targets; ++e)
        {
            const AudioMixerEffectRecord effect = constant.GetEffect(e);
            if (!IsSidechainTarget(effect, PluginOf(constant, effect)))
                continue;
            // With blocks of 1024 frames and two channels a buffer is 2048 floats, so the second
            // target's starts 2048 floats into the area.
            memory->effects[e].sidechain = memory->sidechainArea + size_t(handed++) * bufferLength;
            memory->effects[e].sidechainLength = bufferLength;
        }
    }

    // A silent parent for the master until AttachToParent, and for whatever is routed to a muted
    // group.
    if (MIXER_CHECK(system->createChannelGroup("MuteGroup", &memory->muteGroup)))
        MIXER_CHECK(memory->muteGroup->setMute(true));
    for (uint32_t g = 0; g < groups; ++g)
    {
        // Of the group faders only the master's is metered and level-tracked, so only it needs the
        // sample-rate coefficients; a gain ramp uses none.
        if (g == 0)
        {
            memory->groupFaderStates[g].InitForSampleRate(float(sampleRate));
            memory->groupFaderStates[g].flags.fetch_or(AudioMixerFaderState::kMeter);
        }
        memory->groupFaderStates[g].flags.fetch_or(AudioMixerFaderState::kApplyGain);
        MIXER_CHECK(system->createChannelGroup(constant.GetGroupName(g), &memory->groupChannelGroups[g]));
    }
    // Parents may come after their children in the constant.
    for (uint32_t g = 0; g < groups; ++g)
    {
        FMOD::ChannelGroup* group = memory->groupChannelGroups[g];
        FMOD::ChannelGroup* parent =
            g == 0 ? memory->muteGroup : memory->groupChannelGroups[constant.GetGroup(g).parent];
        if (group != nullptr && parent != nullptr)
            MIXER_CHECK(parent->addGroup(group));
    }

    MakeEffects(constant, *memory, system);
    ConnectDryPaths(constant, *memory);

    // AddToGroup left the units bypassed; with the graph complete that is lifted. Update may
    // bypass idle effects again.
    for (uint32_t e = 0; e < effects; ++e)
        if (memory->effects[e].unit != nullptr)
            MIXER_CHECK(memory->effects[e].unit->setBypass(false));
    for (uint32_t g = 0; g < groups; ++g)
        if (memory->groupFaderUnits[g] != nullptr)
            MIXER_CHECK(memory->groupFaderUnits[g]->setBypass(false));
    if ((flags & kAutoSuspend) != 0)
        memory->groupFaderStates[0].flags.fetch_or(AudioMixerFaderState::kTrackLevel);
    // No time passes, and a fresh mixer's power is far below this threshold, so with kAutoSuspend
    // a mixer with nothing playing starts out suspended.
    Update(constant, *memory, system, 0.0f, 10000.0f);
    return memory;
}

// Evaluates the values for this step and hands the changed ones to the kit. Commit comes after the
// last HasChanged, as both loops depend on what changed in this step.
void Update(const AudioMixerConstantView& constant, AudioMixerMemory& memory, FMOD::System*, float deltaTime,
            float suspendThreshold)
{
    AudioMixerValues& values = memory.values;
    values.Evaluate(constant, deltaTime);

    for (uint32_t g = 0; g < constant.GetGroupCount(); ++g)
    {
        const AudioMixerGroupRecord group = constant.GetGroup(g);
        FMOD::ChannelGroup* channelGroup = memory.groupChannelGroups[g];
        if (values.HasChanged(group.volumeIndex))
        {
            const float gain = AudioMixerRuntime::DecibelToGain(values.GetValue(group.volumeIndex));
            // Exactly one of the two faders holds the gain flag after MakeEffects. It ramps to the
            // new target in the next block it processes.
            for (AudioMixerFaderState* fader : {&memory.embeddedFaderStates[g], &memory.groupFaderStates[g]})
            {
                if ((fader->flags.load(std::memory_order_relaxed) & AudioMixerFaderState::kApplyGain) == 0)
                    continue;
                fader->targetGain.store(gain, std::memory_order_relaxed);
                if (channelGroup != nullptr)
                    MIXER_CHECK(channelGroup->setAudibilityFactor(gain));
            }
        }
        if (values.HasChanged(group.pitchIndex) && channelGroup != nullptr)
            MIXER_CHECK(channelGroup->setPitch(values.GetValue(group.pitchIndex)));
    }

    for (uint32_t e = 0; e < constant.GetEffectCount(); ++e)
    {
        AudioMixerEffectRuntime& runtime = memory.effects[e];
        if (runtime.unit == nullptr)
            continue;
        const AudioMixerEffectRecord effect = constant.GetEffect(e);
        if (effect.mixLevelIndex != kNoIndex && values.HasChanged(effect.mixLevelIndex))
        {
            const float mix = AudioMixerRuntime::DecibelToGain(values.GetValue(effect.mixLevelIndex));
            // Stored before ApplyBypass reads it below; a send's process also picks it up and
            // ramps to it.
            runtime.mixGain.store(mix, std::memory_order_relaxed);
            // A mix of 0.25 gives the wet connection 0.25 and, with no linked effect, the dry one
            // 0.75.
            if (runtime.wet != nullptr)
                MIXER_CHECK(runtime.wet->setMix(mix));
            if (runtime.dry != nullptr)
            {
                float linked = 1.0f;
                if (effect.linkedEffect != kNoIndex && memory.effects[effect.linkedEffect].dry != nullptr)
                    linked = AudioMixerRuntime::DecibelToGain(
                        memory.effects[effect.linkedEffect].mixGain.load(std::memory_order_relaxed));
                MIXER_CHECK(runtime.dry->setMix((1.0f - mix) * linked));
            }
            ApplyBypass(constant, memory, e);
        }
        for (uint32_t k = 0; k < effect.parameterCount; ++k)
        {
            const uint32_t index = AudioMixerConstantView::ReadIndex(effect.parameterIndices, k);
            if (!values.HasChanged(index))
                continue;
            const FMOD_RESULT result = runtime.unit->setParameter(int(k), values.GetValue(index));
            // A value the kit rejects as an invalid float is passed over in silence; other
            // failures are printed.
            if (result != FMOD_ERR_INVALID_FLOAT)
                MIXER_CHECK(result);
        }
    }
    values.Commit();

    AudioMixerFaderState& master = memory.groupFaderStates[0];
    // While anything plays, each update renews the resume countdown. Otherwise, with level
    // tracking on, the mixer suspends once its power is low and the countdown has reached 0.
    if (IsAnyChannelPlaying(memory.groupChannelGroups[0]))
        SetSuspended(memory, false);
    else if ((master.flags.load(std::memory_order_relaxed) & AudioMixerFaderState::kTrackLevel) != 0 &&
             master.smoothedPower.load(std::memory_order_relaxed) < suspendThreshold &&
             master.resumeCountdown.load(std::memory_order_relaxed) == 0)
    {
        // With -1 stored the countdown is no longer 0, so the next updates do not suspend again,
        // and FaderProcess leaves a negative value alone.
        master.resumeCountdown.store(-1, std::memory_order_relaxed);
        SetSuspended(memory, true);
    }
}

void DestroyMemory(AudioMixerMemory* memory, const AudioMixerConstantView& constant, FMOD::System* system,
                   AudioMixerAllocator& allocator)
{
    if (memory == nullptr)
        return;
    const uint32_t groups = constant.GetGroupCount();
    const uint32_t effects = constant.GetEffectCount();
    for (uint32_t e = 0; e < effects; ++e)
        if (memory->effects[e].unit != nullptr)
            MIXER_CHECK(memory->effects[e].unit->release());
    for (uint32_t g = 0; g < groups; ++g)
        if (memory->groupFaderUnits[g] != nullptr)
            MIXER_CHECK(memory->groupFaderUnits[g]->release());
    for (uint32_t g = 0; g < groups; ++g)
        if (memory->groupChannelGroups[g] != nullptr)
            MIXER_CHECK(memory->groupChannelGroups[g]->release());
    if (memory->muteGroup != nullptr)
        MIXER_CHECK(memory->muteGroup->release());
    // The update comes between the releases and the freeing: the units' processes read fader
    // states, effect records and side-chain buffers that FreeMemory gives back.
    if (system != nullptr)
        MIXER_CHECK(system->update());
    FreeMemory(memory, allocator, groups, effects);
}

void SetSuspended(AudioMixerMemory& memory, bool suspend)
{
    FMOD::ChannelGroup* master = memory.groupChannelGroups[0];
    FMOD::DSP* head = nullptr;
    if (master == nullptr || !MIXER_CHECK(master->getDSPHead(&head)) || head == nullptr)
        return;
    // Every resume, also one that finds the mixer suspended, gives it a second of samples
    // before it may suspend again; otherwise a mixer woken for a single frame stayed awake.
    if (!suspend)
        memory.groupFaderStates[0].resumeCountdown.store(memory.sampleRate, std::memory_order_relaxed);
    // At 48000 Hz and blocks of 1024 frames the second lasts 47 blocks (48000 / 1024 = 46.9). The
    // countdown is stored before the head becomes active, so the first block already finds it.
    MIXER_CHECK(head->setActive(!suspend));
}

// Searches depth first, the group's own channels before its child groups, and stops at the first
// that plays. A channel or group the kit cannot deliver counts as not playing, as does a null
// group.
bool IsAnyChannelPlaying(FMOD::ChannelGroup* group)
{
    if (group == nullptr)
        return false;
    int channels = 0;
    if (MIXER_CHECK(group->getNumChannels(&channels)))
    {
        for (int i = 0; i < channels; ++i)
        {
            FMOD::Channel* channel = nullptr;
            bool playing = false;
            if (group->getChannel(i, &channel) == FMOD_OK && channel != nullptr &&
                channel->isPlaying(&playing) == FMOD_OK && playing)
                return true;
        }
    }
    int groups = 0;
    if (MIXER_CHECK(group->getNumGroups(&groups)))
    {
        for (int i = 0; i < groups; ++i)
        {
            FMOD::ChannelGroup* child = nullptr;
            if (group->getGroup(i, &child) == FMOD_OK && IsAnyChannelPlaying(child))
                return true;
        }
    }
    return false;
}

int32_t FindGroupIndex(const AudioMixerConstantView& constant, const uint8_t guid[16])
{
    return constant.FindGroupIndex(guid);
}

// Null for an unknown GUID. A muted group answers with the mute group, so what is routed there
// falls silent; a caller that fetched the group before a mute change has to ask again.
FMOD::ChannelGroup* GetGroupChannelGroup(const AudioMixerConstantView& constant, const AudioMixerMemory& memory,
                                         const uint8_t guid[16])
{
    const int32_t index = constant.FindGroupIndex(guid);
    if (index < 0)
        return nullptr;
    return memory.groupMuted[index] != 0 ? memory.muteGroup : memory.groupChannelGroups[index];
}

// Moves the master from the mute group, where CreateMemory put it, to the given parent; until then
// the mixer is silent.
void AttachToParent(AudioMixerMemory& memory, FMOD::ChannelGroup* parent)
{
    if (parent != nullptr && memory.groupChannelGroups[0] != nullptr)
        MIXER_CHECK(parent->addGroup(memory.groupChannelGroups[0]));
}

// Update reapplies the bypass only where a mix level changed; this covers the effects of the whole
// mixer.
void UpdateBypass(const AudioMixerConstantView& constant, AudioMixerMemory& memory)
{
    for (uint32_t e = 0; e < constant.GetEffectCount(); ++e)
        ApplyBypass(constant, memory, e);
}

// Records the mute for later GetGroupChannelGroup calls and sets or clears the muted flag in the
// states of the group's plugin effects. Child groups are not touched, and an index out of range is
// logged and ignored.
void MuteGroupByIndex(const AudioMixerConstantView& constant, AudioMixerMemory& memory, uint32_t group, bool mute)
{
    if (group >= constant.GetGroupCount())
    {
        ErrorStringMsg("AudioMixer: group index %u is out of range (the mixer has %u groups).", group,
                       constant.GetGroupCount());
        return;
    }
    memory.groupMuted[group] = mute ? 1 : 0;
    for (uint32_t e = 0; e < constant.GetEffectCount(); ++e)
    {
        const AudioMixerEffectRecord effect = constant.GetEffect(e);
        if (effect.group != group || effect.type < 0)
            continue;
        // Effects without a plugin state are skipped. Muting sets the flag and clears nothing;
        // unmuting clears it and sets nothing.
        if (AudioEffectState* state = GetAudioPluginDSPState(memory.effects[e].unit))
            ChangeAudioPluginStateFlags(*state, mute ? kMutedStateFlag : 0, mute ? 0 : kMutedStateFlag);
    }
}
} // namespace AudioMixerRuntime
