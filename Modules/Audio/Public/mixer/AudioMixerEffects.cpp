/*
 * Does the sample work of the mixer's built-in effects and packs it into definitions that
 * GetDefinition hands out. A send adds its scaled input to the side-chain buffer its runtime
 * record points to, and the receive or duck that owns this buffer reads it, so the two sides meet
 * only in that memory. Send, Receive and the faders work on a state given to them as effect data,
 * while the duck makes its own in DuckCreate and finds the record in the extra data.
 */
#include "Modules/Audio/Public/mixer/AudioMixerEffects.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

void AudioMixerFaderState::InitForSampleRate(float sampleRate)
{
    // The share of the old value left after 0.3 s of samples is 1 percent: at 48000 Hz that is
    // 14400 steps and a coefficient of about 0.00032.
    rmsCoefficient = 1.0f - std::pow(0.01f, 1.0f / (0.3f * sampleRate));
    peakDecay = std::pow(0.1f, 1.0f / (1.7f * sampleRate));
    holdDecay = std::pow(10.0f, -0.5f / sampleRate);
    holdTime = static_cast<int32_t>(2.0f * sampleRate);
}

namespace
{
// How many of the block's samples fit the side-chain buffer of the record.
uint32_t SidechainSamples(const AudioMixerEffectRuntime* record, uint32_t length, int32_t channels)
{
    // No record, no buffer or no channels gives 0, so the callers' loops never touch a buffer that
    // is not there.
    if (record == nullptr || record->sidechain == nullptr || channels <= 0)
        return 0;
    return std::min<uint32_t>(length * static_cast<uint32_t>(channels), record->sidechainLength);
}

void CopyBlock(const float* input, float* output, uint32_t length, int32_t inChannels, int32_t outChannels)
{
    if (inChannels == outChannels)
    {
        // Input and output may be the same buffer or overlap, hence the test and memmove rather
        // than memcpy.
        if (input != output)
            std::memmove(output, input, sizeof(float) * length * static_cast<size_t>(outChannels));
        return;
    }
    // With unlike channel counts, extra input channels are dropped and extra output channels are
    // silent: mono into stereo writes 0 to the second.
    for (uint32_t frame = 0; frame < length; ++frame)
        for (int32_t c = 0; c < outChannels; ++c)
            output[frame * outChannels + c] = c < inChannels ? input[frame * inChannels + c] : 0.0f;
}

int32_t SendProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inChannels,
                    int32_t outChannels)
{
    CopyBlock(input, output, length, inChannels, outChannels);
    AudioMixerEffectRuntime* record = static_cast<AudioMixerEffectRuntime*>(state->effectData);
    const uint32_t samples = SidechainSamples(record, length, inChannels);
    if (record == nullptr)
        return 0;
    const float target = record->mixGain.load(std::memory_order_relaxed);
    const float start = record->sendRampLevel;
    const uint32_t total = length * static_cast<uint32_t>(std::max(inChannels, 0));
    // The ramp runs over interleaved samples, not frames: from 0 to 1 over 512 stereo frames the
    // step is 1/1024. An empty block gets a step of 0 instead of a division by zero.
    const float step = total != 0 ? (target - start) / static_cast<float>(total) : 0.0f;
    // Added, not stored, so that several sends can share one receiver's buffer.
    for (uint32_t i = 0; i < samples; ++i)
        record->sidechain[i] += input[i] * (start + step * static_cast<float>(i));
    record->sendRampLevel = target;
    return 0;
}

int32_t ReceiveProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inChannels,
                       int32_t outChannels)
{
    CopyBlock(input, output, length, inChannels, outChannels);
    const AudioMixerEffectRuntime* record = static_cast<const AudioMixerEffectRuntime*>(state->effectData);
    // With unlike channel counts the interleaved buffer would not line up with the output, so
    // nothing is added then. The buffer is only read here.
    const uint32_t samples = inChannels == outChannels ? SidechainSamples(record, length, outChannels) : 0;
    for (uint32_t i = 0; i < samples; ++i)
        output[i] += record->sidechain[i];
    return 0;
}

void Meter(AudioMixerFaderState& fader, const float* samples, uint32_t length, int32_t channels)
{
    const int32_t metered = std::min(channels, AudioMixerFaderState::kMeteredChannels);
    for (uint32_t frame = 0; frame < length; ++frame)
    {
        // Started afresh for each frame, so after the loop the fader holds the largest values
        // among the channels at the last frame, not over the block.
        float maxima[4] = {0.0f, 0.0f, 0.0f, 0.0f};
        for (int32_t c = 0; c < metered; ++c)
        {
            AudioMixerMeter& meter = fader.meters[c];
            const float x = samples[frame * static_cast<uint32_t>(channels) + static_cast<uint32_t>(c)];
            // A one-pole average of the squared sample. The tiny addend keeps the value from
            // sinking into denormal numbers, which can be slow, during silence.
            meter.rmsPower += (x * x - meter.rmsPower) * fader.rmsCoefficient + 1e-16f;
            // A new high is held and rearms the counter; the hold starts to decay only once the
            // counter has run down to 0.
            if (meter.rmsPower > meter.rmsHold)
            {
                meter.rmsHold = meter.rmsPower;
                meter.rmsHoldCounter = fader.holdTime;
            }
            else if (meter.rmsHoldCounter <= 0)
                meter.rmsHold = meter.rmsHold * fader.holdDecay + 1e-16f;
            else
                --meter.rmsHoldCounter;
            const float magnitude = std::fabs(x);
            meter.peak = magnitude >= meter.peak ? magnitude : meter.peak * fader.peakDecay + 1e-16f;
            if (meter.peak > meter.peakHold)
            {
                meter.peakHold = meter.peak;
                meter.peakHoldCounter = fader.holdTime;
            }
            else if (meter.peakHoldCounter <= 0)
                meter.peakHold = meter.peakHold * fader.holdDecay + 1e-16f;
            else
                --meter.peakHoldCounter;
            maxima[0] = std::max(maxima[0], meter.peak);
            maxima[1] = std::max(maxima[1], meter.peakHold);
            maxima[2] = std::max(maxima[2], meter.rmsPower);
            maxima[3] = std::max(maxima[3], meter.rmsHold);
        }
        fader.maxPeak = maxima[0];
        fader.maxPeakHold = maxima[1];
        fader.maxRMSPower = maxima[2];
        fader.maxRMSHold = maxima[3];
    }
}

int32_t FaderProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inChannels,
                     int32_t outChannels)
{
    AudioMixerFaderState* fader = static_cast<AudioMixerFaderState*>(state->effectData);
    CopyBlock(input, output, length, inChannels, outChannels);
    if (fader == nullptr)
        return 0;
    const uint32_t flags = fader->flags.load(std::memory_order_relaxed);
    const uint32_t channels = static_cast<uint32_t>(std::max(outChannels, 0));
    if ((flags & AudioMixerFaderState::kApplyGain) != 0)
    {
        const float target = fader->targetGain.load(std::memory_order_relaxed);
        if (std::fabs(target - 1.0f) >= 0.001f)
        {
            const float start = fader->currentGain;
            const float step = length != 0 ? (target - start) / static_cast<float>(length) : 0.0f;
            for (uint32_t frame = 0; frame < length; ++frame)
            {
                // Counting from frame + 1 makes the last frame reach the target: from 0 to 0.5 in
                // four frames the gains are 0.125, 0.25, 0.375 and 0.5.
                const float gain = start + step * static_cast<float>(frame + 1);
                for (uint32_t c = 0; c < channels; ++c)
                    output[frame * channels + c] *= gain;
            }
        }
        // Also when the gain was close enough to 1 to copy: the next ramp starts from what was
        // applied, not from a gain left over from before.
        fader->currentGain = target;
    }
    if ((flags & AudioMixerFaderState::kMeter) != 0)
        Meter(*fader, output, length, outChannels);
    if ((flags & AudioMixerFaderState::kTrackLevel) != 0)
    {
        // A running average of the loudest channel's power per frame; AudioMixerRuntime::Update
        // compares it with the suspend threshold.
        float power = fader->smoothedPower.load(std::memory_order_relaxed);
        for (uint32_t frame = 0; frame < length; ++frame)
        {
            float largest = 0.0f;
            for (uint32_t c = 0; c < channels; ++c)
                largest = std::max(largest, std::fabs(output[frame * channels + c]));
            power += (largest * largest - power) * fader->rmsCoefficient + 1e-16f;
        }
        fader->smoothedPower.store(power, std::memory_order_relaxed);
        int32_t countdown = fader->resumeCountdown.load(std::memory_order_relaxed);
        // A failed exchange reloads countdown, so a value stored meanwhile by the main thread is
        // counted down instead of overwritten. The count stops at 0 (500 less a block of 1024
        // gives 0), because -1 means suspended, and the loop leaves that alone.
        while (countdown > 0 &&
               !fader->resumeCountdown.compare_exchange_weak(
                   countdown, std::max(0, countdown - static_cast<int32_t>(length)), std::memory_order_relaxed))
        {
        }
    }
    return 0;
}

// The duck compressor's own state, made with the unit.
struct DuckState
{
    float level;
    float gain;
    float gainStep;
    float parameters[AudioMixerEffects::kDuckParameterCount];
    uint32_t frames;
};

// Rows stand in the order of DuckParameter, which indexes them; the three numbers are minimum,
// maximum and default. The ratio's minimum of 0.2 keeps DuckTargetGain from dividing by zero.
AudioEffectParameterDefinition s_DuckParameters[AudioMixerEffects::kDuckParameterCount] = {
    {"Threshold", "dB", "Sidechain threshold above which ducking is applied", -80.0f, 0.0f, -10.0f, {}},
    {"Ratio", "%", "Ducking ratio", 0.2f, 10.0f, 2.0f, {}},
    {"Attack Time", "s", "Attack time for sidechain level detector", 0.0f, 10.0f, 0.1f, {}},
    {"Release Time", "s", "Release time for sidechain level detector", 0.0f, 10.0f, 0.3f, {}},
    {"Make-up Gain", "dB", "Make-up gain", -80.0f, 40.0f, 0.0f, {}},
    {"Knee", "dB", "Sharpness of compression curve knee", 0.0f, 50.0f, 10.0f, {}},
    {"Sidechain Mix",
     "%",
     "Sidechain/source mix. If set to 100% the compressor detects level entirely from sidechain signal.",
     0.0f,
     1.0f,
     1.0f,
     {}},
};

int32_t DuckCreate(AudioEffectState* state)
{
    DuckState* duck = VIREL_NEW(DuckState, kMemAudio)();
    std::memset(duck, 0, sizeof(*duck));
    duck->gain = 1.0f;
    for (int i = 0; i < AudioMixerEffects::kDuckParameterCount; ++i)
        duck->parameters[i] = s_DuckParameters[i].defaultValue;
    state->effectData = duck;
    return 0;
}

int32_t DuckRelease(AudioEffectState* state)
{
    VIREL_DELETE(static_cast<DuckState*>(state->effectData), kMemAudio);
    state->effectData = nullptr;
    return 0;
}

int32_t DuckSetParameter(AudioEffectState* state, int32_t index, float value)
{
    DuckState* duck = static_cast<DuckState*>(state->effectData);
    if (duck == nullptr || index < 0 || index >= AudioMixerEffects::kDuckParameterCount)
        return 1;
    const AudioEffectParameterDefinition& parameter = s_DuckParameters[index];
    // Values outside the table's range are clamped, not refused: a ratio of 0 is stored as 0.2.
    duck->parameters[index] = std::min(std::max(value, parameter.minimum), parameter.maximum);
    return 0;
}

int32_t DuckGetParameter(AudioEffectState* state, int32_t index, float* value, char* text)
{
    const DuckState* duck = static_cast<const DuckState*>(state->effectData);
    if (duck == nullptr || index < 0 || index >= AudioMixerEffects::kDuckParameterCount)
        return 1;
    const float stored = duck->parameters[index];
    if (value != nullptr)
        *value = stored;
    if (text != nullptr)
    {
        // The side-chain mix is a fraction shown as a percentage.
        const float shown = index == AudioMixerEffects::kDuckSidechainMix ? stored * 100.0f : stored;
        std::snprintf(text, 16, "%.2f", static_cast<double>(shown));
    }
    return 0;
}

// The metering read-out: the detector level and the applied gain, in decibels.
int32_t DuckGetBuffer(AudioEffectState* state, const char*, float* buffer, int32_t count)
{
    const DuckState* duck = static_cast<const DuckState*>(state->effectData);
    if (duck == nullptr || buffer == nullptr || count < 2)
        return 1;
    // Level is a power and takes a factor of 10, gain is an amplitude and takes 20.
    buffer[0] = 10.0f * std::log10(duck->level);
    buffer[1] = 20.0f * std::log10(duck->gain);
    return 0;
}

// The share of the distance to a new level covered per step, chosen so that 1 percent is left
// after product steps: 0.1 s, one channel and 48000 Hz give 4800. A time of 0 gives 1, so the
// level follows at once.
float DetectorCoefficient(float seconds, int32_t channels, float rate)
{
    const float product = static_cast<float>(channels) * seconds * rate;
    return product > 0.0f ? 1.0f - std::pow(0.01f, 1.0f / product) : 1.0f;
}

// Maps the detector level to a gain. The level times thresholdFactor is 1 exactly at the
// threshold, so r is a power ratio to it. Three zones follow: make-up gain alone below the knee, a
// curve inside it, a fixed slope above.
float DuckTargetGain(const DuckState& duck, float thresholdFactor, float kneeFactor, float makeUp)
{
    const float r = duck.level * thresholdFactor;
    if (r < kneeFactor)
        return makeUp;
    const float slope = 1.0f / duck.parameters[AudioMixerEffects::kDuckRatio] - 1.0f;
    // The knee reaches its width to each side of the threshold: 10 dB covers r from 0.1 to 10. A
    // knee of 0 makes kneeFactor 1 and leaves this zone empty.
    if (r < 1.0f / kneeFactor)
    {
        float knee = duck.parameters[AudioMixerEffects::kDuckKnee];
        if (knee <= 0.0f)
            knee = 1.0f;
        // Quadratic in decibels, meeting both neighbours: with ratio 2 and a knee of 10 dB, r =
        // 0.1 gives a factor of 1 and r = 10 gives 10^-0.25, about -5 dB, as the slope above does.
        const float over = 10.0f * std::log10(r) + knee;
        return makeUp * std::pow(10.0f, 0.0125f * slope / knee * over * over);
    }
    // The halved exponent turns a power ratio into an amplitude factor: at ratio 2, r = 100 (20 dB
    // over) gives 100^-0.25, a cut of 10 dB.
    return makeUp * std::pow(r, slope * 0.5f);
}

int32_t DuckProcess(AudioEffectState* state, float* input, float* output, uint32_t length, int32_t inChannels,
                    int32_t outChannels)
{
    DuckState* duck = static_cast<DuckState*>(state->effectData);
    if (duck == nullptr || inChannels != outChannels)
    {
        CopyBlock(input, output, length, inChannels, outChannels);
        return 0;
    }
    const int32_t channels = outChannels;
    const float rate = static_cast<float>(state->sampleRate);
    const float attack = DetectorCoefficient(duck->parameters[AudioMixerEffects::kDuckAttackTime], channels, rate);
    const float release = DetectorCoefficient(duck->parameters[AudioMixerEffects::kDuckReleaseTime], channels, rate);
    const float makeUp = std::pow(10.0f, duck->parameters[AudioMixerEffects::kDuckMakeUpGain] / 20.0f);
    const float thresholdFactor = std::pow(10.0f, -duck->parameters[AudioMixerEffects::kDuckThreshold] / 10.0f);
    const float kneeFactor = std::pow(10.0f, -duck->parameters[AudioMixerEffects::kDuckKnee] / 10.0f);
    const float mix = duck->parameters[AudioMixerEffects::kDuckSidechainMix];
    const AudioMixerEffectRuntime* record = static_cast<const AudioMixerEffectRuntime*>(state->extraData);
    const uint32_t sidechainSamples = SidechainSamples(record, length, channels);
    for (uint32_t frame = 0; frame < length; ++frame)
    {
        float detected = 1e-11f;
        for (int32_t c = 0; c < channels; ++c)
        {
            const uint32_t i = frame * static_cast<uint32_t>(channels) + static_cast<uint32_t>(c);
            const float sidechain = i < sidechainSamples ? record->sidechain[i] : 0.0f;
            const float x = input[i] + (sidechain - input[i]) * mix;
            detected = std::max(detected, x * x);
        }
        duck->level += (detected - duck->level) * (detected > duck->level ? attack : release) + 1e-16f;
        // The costly gain curve is worked out every eighth frame and the gain walks there in eight
        // equal steps: from 1 to 0.6 the step is -0.05. The wrap of the 32-bit counter keeps the
        // rhythm, since 2^32 is a multiple of 8.
        if (duck->frames % 8 == 0)
            duck->gainStep = (DuckTargetGain(*duck, thresholdFactor, kneeFactor, makeUp) - duck->gain) / 8.0f;
        duck->gain += duck->gainStep;
        ++duck->frames;
        for (int32_t c = 0; c < channels; ++c)
        {
            const uint32_t i = frame * static_cast<uint32_t>(channels) + static_cast<uint32_t>(c);
            // The frame's detection is finished before the frame is written, so input and output
            // may be one buffer.
            output[i] = duck->gain * input[i];
        }
    }
    return 0;
}

AudioEffectDefinition MakeDefinition(const char* name, AudioEffectProcessCallback process, uint64_t flags)
{
    AudioEffectDefinition definition{};
    definition.structSize = AudioEffectDefinition::kSize;
    definition.parameterStructSize = AudioEffectParameterDefinition::kSize;
    definition.flags = flags;
    std::strncpy(definition.name, name, sizeof(definition.name) - 1);
    definition.process = process;
    return definition;
}

AudioEffectDefinition MakeDuckDefinition()
{
    AudioEffectDefinition definition =
        MakeDefinition("Duck Volume", &DuckProcess, AudioEffectDefinition::kSideChainTarget);
    definition.create = &DuckCreate;
    definition.release = &DuckRelease;
    definition.parameterCount = AudioMixerEffects::kDuckParameterCount;
    definition.parameters = s_DuckParameters;
    definition.setFloatParameter = &DuckSetParameter;
    definition.getFloatParameter = &DuckGetParameter;
    definition.getFloatBuffer = &DuckGetBuffer;
    return definition;
}
} // namespace

namespace AudioMixerEffects
{
const AudioEffectDefinition& GetDefinition(Kind kind)
{
    // In the order of Kind, which indexes the table. Built on the first call and kept from then
    // on, so callers may hold the reference. Both fader names run the same process.
    static const AudioEffectDefinition s_Definitions[kKindCount] = {
        MakeDuckDefinition(),
        MakeDefinition("Receive", &ReceiveProcess, AudioEffectDefinition::kSideChainTarget),
        MakeDefinition("Send", &SendProcess, 0),
        MakeDefinition("EmbeddedFader", &FaderProcess, 0),
        MakeDefinition("VUFader", &FaderProcess, 0),
    };
    return s_Definitions[kind];
}
} // namespace AudioMixerEffects
