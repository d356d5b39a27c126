#pragma once
// The mixer's built-in effects, native effect definitions run through the effect wrapper inside
// the kit's mixer: Send (adds its input, at a level ramping to its mix gain, into a receiver's
// side-chain buffer), Receive (adds its side-chain buffer to its input), the faders
// ("EmbeddedFader" and "VUFader": a gain ramp to the group's volume, level meters, and the
// smoothed power that lets an idle mixer suspend) and Duck Volume (a compressor driven by its
// input mixed with its side-chain buffer).
//
// Threads: the processes run on the kit's mixer thread. They share with the main thread only the
// fader states, the effect records and the side-chain buffers, without locks: every value that
// crosses is a single atomic word written by one side (the resume countdown, which both sides
// write, is counted down with a compare-exchange so that a value the main thread stores is never
// lost). Failure: none; the definitions are the engine's own.

#include "Modules/Audio/Public/AudioEffectDefinition.h"

#include <atomic>
#include <cstdint>

namespace FMOD
{
class DSP;
class DSPConnection;
} // namespace FMOD

// One channel's level meter.
struct AudioMixerMeter
{
    float peak;
    float peakHold;
    float rmsPower;
    float rmsHold;
    int32_t peakHoldCounter;
    int32_t rmsHoldCounter;
};

// A group's fader: its gain and meters. Zeroed by construction.
struct AudioMixerFaderState
{
    enum Flags : uint32_t
    {
        kApplyGain = 1u << 0,
        kMeter = 1u << 1,
        kTrackLevel = 1u << 2,
    };
    static constexpr int kMeteredChannels = 8;

    // The coefficients for metering at that sample rate: an RMS window of about 0.3 s, a peak
    // decay of 20 dB in 1.7 s, holds of two seconds decaying 0.5 dB a second.
    void InitForSampleRate(float sampleRate);

    std::atomic<float> targetGain{0.0f};
    float currentGain = 0.0f;
    float rmsCoefficient = 0.0f;
    float peakDecay = 0.0f;
    float holdDecay = 0.0f;
    std::atomic<float> smoothedPower{0.0f};
    int32_t holdTime = 0;
    std::atomic<uint32_t> flags{0};
    // Samples to go before an idle mixer may suspend again; -1 while suspended.
    std::atomic<int32_t> resumeCountdown{0};
    AudioMixerMeter meters[kMeteredChannels] = {};
    float maxPeak = 0.0f;
    float maxPeakHold = 0.0f;
    float maxRMSPower = 0.0f;
    float maxRMSHold = 0.0f;
};

// One effect of a mixer at run time. Zeroed by construction.
struct AudioMixerEffectRuntime
{
    FMOD::DSP* unit = nullptr;
    FMOD::DSPConnection* wet = nullptr;
    FMOD::DSPConnection* dry = nullptr;
    std::atomic<float> mixGain{0.0f};
    float sendRampLevel = 0.0f;
    float* sidechain = nullptr;
    // Floats in the side-chain buffer (block length times output channels).
    uint32_t sidechainLength = 0;
};

namespace AudioMixerEffects
{
enum Kind
{
    kDuckVolume,
    kReceive,
    kSend,
    kEmbeddedFader,
    kVUFader,
    kKindCount,
};

// The definition of that built-in (its size fields say 136 and 64).
const AudioEffectDefinition& GetDefinition(Kind kind);

// The duck effect's parameters, in their index order.
enum DuckParameter
{
    kDuckThreshold,
    kDuckRatio,
    kDuckAttackTime,
    kDuckReleaseTime,
    kDuckMakeUpGain,
    kDuckKnee,
    kDuckSidechainMix,
    kDuckParameterCount,
};
} // namespace AudioMixerEffects
