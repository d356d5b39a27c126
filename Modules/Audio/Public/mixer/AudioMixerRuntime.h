#pragma once
// The mixer runtime: turns a mixer constant into a graph of kit channel groups and effect units
// and evaluates it once a frame (snapshot transitions and exposed overrides through
// AudioMixerValues, decibels to gains for group volumes and effect mix levels, group pitch,
// effect parameters, bypass of idle effects), suspending the whole graph while nothing has
// played for a while. Nothing in the engine owns a constant yet: its owner supplies the opened
// constant, an allocator for every array the mixer holds, and the per-frame calls.
//
// The graph: a kit channel group per group of the constant (the master group under a muted
// "MuteGroup" until AttachToParent places it under an output, every other group under its
// parent), the group's effects in constant order, and a "VUFader" on every group whose fader
// applies its volume or meters. An effect with a mix level gets a dry path around it, so its
// level blends between the effect and its input.
//
// Threads: creation, evaluation and release on the main thread; the built-in effects run on the
// kit's mixer thread (AudioMixerEffects.h says what they share). Failure: a failed kit call
// prints "FMOD error in <source> line <n>: code=<text> (<code>)" and processing goes on; an
// effect that cannot be made is logged and left without unit (no mix, bypass or parameters for
// it); CreateMemory answers null, having released what it made, when the allocator gives none.

#include "Modules/Audio/Public/mixer/AudioMixerConstant.h"
#include "Modules/Audio/Public/mixer/AudioMixerEffects.h"
#include "Modules/Audio/Public/mixer/AudioMixerValues.h"

#include <cstdint>

namespace FMOD
{
class ChannelGroup;
class DSP;
class System;
} // namespace FMOD

// What CreateMemory makes; everything in it came from the caller's allocator.
struct AudioMixerMemory
{
    FMOD::ChannelGroup** groupChannelGroups = nullptr;
    FMOD::DSP** groupFaderUnits = nullptr;
    AudioMixerFaderState* embeddedFaderStates = nullptr;
    AudioMixerFaderState* groupFaderStates = nullptr;
    AudioMixerEffectRuntime* effects = nullptr;
    AudioMixerValues values;
    uint8_t* groupMuted = nullptr;
    FMOD::ChannelGroup* muteGroup = nullptr;
    float* sidechainArea = nullptr;
    AudioMixerConstantView constant;
    // The output format the mixer was made for.
    int32_t sampleRate = 0;
    int32_t outputChannels = 0;
    uint32_t blockLength = 0;
};

namespace AudioMixerRuntime
{
enum CreateFlags : uint32_t
{
    // The mixer suspends itself while nothing plays and its level has died away.
    kAutoSuspend = 1u << 0,
};

// The graph of the constant on the system, evaluated once at delta time 0, or null when the
// allocator gives no memory.
AudioMixerMemory* CreateMemory(const AudioMixerConstantView& constant, FMOD::System* system,
                               AudioMixerAllocator& allocator, int32_t startSnapshot, uint32_t flags);
// One frame: values, group volumes and pitches, effect levels, bypass and parameters, then
// suspension by the master level against the threshold (linear power).
void Update(const AudioMixerConstantView& constant, AudioMixerMemory& memory, FMOD::System* system, float deltaTime,
            float suspendThreshold);
// Releases every unit and channel group, runs the system's update and frees the memory.
void DestroyMemory(AudioMixerMemory* memory, const AudioMixerConstantView& constant, FMOD::System* system,
                   AudioMixerAllocator& allocator);

void SetSuspended(AudioMixerMemory& memory, bool suspend);
// Whether any channel of the group or of a group under it plays.
bool IsAnyChannelPlaying(FMOD::ChannelGroup* group);

int32_t FindGroupIndex(const AudioMixerConstantView& constant, const uint8_t guid[16]);
// That group's channel group, the "MuteGroup" while the group is muted, null for no such group.
FMOD::ChannelGroup* GetGroupChannelGroup(const AudioMixerConstantView& constant, const AudioMixerMemory& memory,
                                         const uint8_t guid[16]);
// The mixer's master group goes under the channel group.
void AttachToParent(AudioMixerMemory& memory, FMOD::ChannelGroup* parent);
// The bypass rule applied to every effect with its stored mix gain.
void UpdateBypass(const AudioMixerConstantView& constant, AudioMixerMemory& memory);
// Marks the group muted and sets or clears the muted flag of its plugin effects' states.
void MuteGroupByIndex(const AudioMixerConstantView& constant, AudioMixerMemory& memory, uint32_t group, bool mute);
} // namespace AudioMixerRuntime
