#pragma once
// The value side of the mixer runtime: the mixer's N values (group volumes and pitches, effect
// mix levels and parameters) moving from their start values to a snapshot's targets along each
// value's transition curve, or blended towards a target set, with exposed-parameter overrides on
// top, and which of them changed since the last evaluation. Decibel values become gains through
// the mixer's fast power of two.
//
// Threads: main thread, like every evaluation of a mixer. Failure: none; the constant was
// checked when its view opened.

#include "Modules/Audio/Public/mixer/AudioMixerConstant.h"
#include "Runtime/Core/Containers/DynamicArray.h"

#include <cstdint>
#include <limits>

namespace AudioMixerRuntime
{
// 2^x as (1 + 0.6822701 f + 0.31772992 f^2) * 2^i, i and f the floor and fraction of x, x held
// to -127..127.
float FastPowerOfTwo(float x);
// 0 at or below -80 dB, else 10^(dB/20) through FastPowerOfTwo.
float DecibelToGain(float decibels);
// 10^(dB/10) through FastPowerOfTwo: a suspend threshold as linear power.
float DecibelToPower(float decibels);
// The value at progress t of a transition of that type: 0 linear, 1 smooth step, 2 square,
// 3 square root, 4 the target once t > 1e-9, 5 the target once t reaches 1; other types give 0.
float EvaluateTransition(uint32_t type, float start, float target, float t);
} // namespace AudioMixerRuntime

class AudioMixerValues
{
public:
    static constexpr float kNoOverride = -std::numeric_limits<float>::infinity();

    // Start values from snapshot 0, the start snapshot clamped into the snapshots, progress 1,
    // no duration, no blend, previous values and overrides at -infinity so that the first
    // evaluation counts every value as changed.
    void Init(const AudioMixerConstantView& constant, int32_t startSnapshot, MemoryLabel label);
    // Advances the progress by dt over the duration, computes the current values, applies the
    // overrides and marks what differs from the previous values.
    void Evaluate(const AudioMixerConstantView& constant, float dt);
    // The current values become the previous ones, once the changes have been applied.
    void Commit();

    uint32_t GetCount() const { return static_cast<uint32_t>(m_Current.size()); }
    float GetValue(uint32_t index) const { return m_Current[index]; }
    bool HasChanged(uint32_t index) const { return m_Changed[index] != 0; }
    int32_t GetSnapshot() const { return m_Snapshot; }

    // What the owner of the constant changes between evaluations.
    dynamic_array<float> m_Start;
    dynamic_array<float> m_BlendTarget;
    dynamic_array<float> m_Exposed;
    float m_Progress = 1.0f;
    float m_Duration = 0.0f;
    bool m_Blend = false;
    int32_t m_Snapshot = 0;

private:
    dynamic_array<float> m_Current;
    dynamic_array<float> m_Previous;
    dynamic_array<uint8_t> m_Changed;
};
