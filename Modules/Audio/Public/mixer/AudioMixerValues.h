#pragma once
// The value side of the mixer runtime: the mixer's N values (group volumes and pitches, effect
// mix levels and parameters) moving from their start values to a snapshot's targets along each
// value's transition curve, or blended towards a target set, with exposed-parameter overrides on
// top, and which of them changed since the last evaluation. Decibel values become gains through
// the mixer's fast power of two.
//
// Threads: main thread, like every evaluation of a mixer. Failure: Init answers false when the
// allocator gives no memory; the constant was checked when its view opened.

#include "Modules/Audio/Public/mixer/AudioMixerConstant.h"
#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <cstdint>
#include <limits>

// Where a mixer takes every array it holds: the owner of the constant supplies it.
class AudioMixerAllocator
{
public:
    // Null when there is no memory.
    virtual void* Allocate(size_t size, size_t alignment) = 0;
    virtual void Free(void* pointer) = 0;

protected:
    ~AudioMixerAllocator() = default;
};

// The engine's labelled allocation as a mixer allocator.
class AudioMixerLabelAllocator final : public AudioMixerAllocator
{
public:
    explicit AudioMixerLabelAllocator(MemoryLabel label) : m_Label(label) {}
    void* Allocate(size_t size, size_t alignment) override;
    void Free(void* pointer) override;

private:
    MemoryLabel m_Label;
};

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
    // evaluation counts every value as changed. The arrays come from the allocator, zeroed;
    // false (nothing kept) when it gives none.
    bool Init(const AudioMixerConstantView& constant, int32_t startSnapshot, AudioMixerAllocator& allocator);
    // Gives the arrays back to the allocator Init took them from.
    void Release(AudioMixerAllocator& allocator);
    // Advances the progress by dt over the duration, computes the current values, applies the
    // overrides and marks what differs from the previous values.
    void Evaluate(const AudioMixerConstantView& constant, float dt);
    // The current values become the previous ones, once the changes have been applied.
    void Commit();

    uint32_t GetCount() const { return m_Count; }
    uint32_t GetExposedCount() const { return m_ExposedCount; }
    float GetValue(uint32_t index) const { return m_Current[index]; }
    bool HasChanged(uint32_t index) const { return m_Changed[index] != 0; }
    int32_t GetSnapshot() const { return m_Snapshot; }

    // What the owner of the constant changes between evaluations: the start values, the
    // exposed overrides (P of them), the progress and duration of the transition, the blend's
    // targets, the blend flag and the snapshot moved to.
    float* m_Start = nullptr;
    float* m_Exposed = nullptr;
    float m_Progress = 1.0f;
    float m_Duration = 0.0f;
    float* m_BlendTarget = nullptr;
    bool m_Blend = false;
    int32_t m_Snapshot = 0;

private:
    uint32_t m_Count = 0;
    uint32_t m_ExposedCount = 0;
    float* m_Current = nullptr;
    float* m_Previous = nullptr;
    uint8_t* m_Changed = nullptr;
};
