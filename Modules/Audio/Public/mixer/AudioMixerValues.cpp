/*
 * Computes the current value of each mixer parameter, along with the decibel and curve arithmetic
 * behind it. Init allocates the arrays and picks the starting snapshot. Evaluate then moves each
 * value from its start towards a snapshot or blend target, lays exposed overrides on top and flags
 * what differs from the last committed values. Commit takes the current values as the new
 * baseline, so it belongs after the flags have been read. Release gives the arrays back to the
 * allocator that made them.
 */
#include "Modules/Audio/Public/mixer/AudioMixerValues.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <cmath>
#include <cstring>
#include <initializer_list>

namespace AudioMixerRuntime
{
float FastPowerOfTwo(float x)
{
    // The clamp keeps the biased exponent within 0 to 254, so the shift below cannot reach the
    // sign bit. At the low end the exponent bits are all zero, so anything below -126 yields
    // exactly 0.
    x = x < -127.0f ? -127.0f : (x > 127.0f ? 127.0f : x);
    const float whole = std::floor(x);
    const float f = x - whole;
    // The power of two of the whole part goes straight into the exponent bits.
    const uint32_t bits = static_cast<uint32_t>(static_cast<int32_t>(whole) + 127) << 23;
    float scale;
    std::memcpy(&scale, &bits, sizeof(scale));
    // The quadratic is 1 at f = 0 and about 2 at f = 1, so the curve joins up at whole numbers.
    // For x = 1.5 it gives 1.4206 * 2 = 2.841, against a true 2.828.
    return (1.0f + 0.6822701f * f + 0.31772992f * f * f) * scale;
}

float DecibelToGain(float decibels)
{
    // The negated test also sends NaN to silence. Above the cutoff, -6 dB becomes an exponent of
    // about -0.997 and a gain of about 0.501.
    if (!(decibels > -80.0f))
        return 0.0f;
    return FastPowerOfTwo(decibels * 0.05f * 3.3229959f);
}

float DecibelToPower(float decibels)
{
    // Power is the square of gain, hence 0.1 instead of 0.05: -20 dB is about 0.01 here but 0.1 as
    // a gain. There is no cutoff at -80 dB.
    return FastPowerOfTwo(decibels * 0.1f * 3.3229959f);
}

float EvaluateTransition(uint32_t type, float start, float target, float t)
{
    const float delta = target - start;
    switch (type)
    {
    case 0:
        return start + t * delta;
    case 1:
    {
        // Smoothstep, flat at both ends: t = 0.25 covers only 0.15625 of the distance.
        const float u = t < 0.0f ? 0.0f : (t > 1.0f ? 1.0f : t);
        return start + (3.0f * u * u - 2.0f * u * u * u) * delta;
    }
    case 2:
        return start + t * t * delta;
    case 3:
        return start + std::sqrt(t) * delta;
    case 4:
        // Jumps to the target as soon as any progress is made, whereas the next case holds the
        // start until t reaches 1.
        return t > 1e-9f ? target : start;
    case 5:
        return t < 1.0f ? start : target;
    default:
        return 0.0f;
    }
}
} // namespace AudioMixerRuntime

void* AudioMixerLabelAllocator::Allocate(size_t size, size_t alignment)
{
    return VIREL_MALLOC_ALIGNED(m_Label, size, alignment);
}

void AudioMixerLabelAllocator::Free(void* pointer)
{
    VIREL_FREE(m_Label, pointer);
}

namespace
{
// Only zeroes bytes and runs no constructor, so T must be a type for which that is a usable state.
template <typename T> T* AllocateZeroed(AudioMixerAllocator& allocator, uint32_t count)
{
    // A zero-length array still gets a block, so that null always means no memory.
    const size_t size = sizeof(T) * (count != 0 ? count : 1);
    void* block = allocator.Allocate(size, alignof(T));
    if (block != nullptr)
        std::memset(block, 0, size);
    return static_cast<T*>(block);
}
} // namespace

bool AudioMixerValues::Init(const AudioMixerConstantView& constant, int32_t startSnapshot,
                            AudioMixerAllocator& allocator)
{
    const uint32_t count = constant.GetValueCount();
    m_Count = count;
    m_ExposedCount = constant.GetExposedCount();
    m_Start = AllocateZeroed<float>(allocator, count);
    m_Current = AllocateZeroed<float>(allocator, count);
    m_Previous = AllocateZeroed<float>(allocator, count);
    m_Changed = AllocateZeroed<uint8_t>(allocator, count);
    m_Exposed = AllocateZeroed<float>(allocator, m_ExposedCount);
    m_BlendTarget = AllocateZeroed<float>(allocator, count);
    // Some of the arrays may exist by now; Release skips the null ones.
    if (m_Start == nullptr || m_Current == nullptr || m_Previous == nullptr || m_Changed == nullptr ||
        m_Exposed == nullptr || m_BlendTarget == nullptr)
    {
        Release(allocator);
        return false;
    }

    const int32_t last = static_cast<int32_t>(constant.GetSnapshotCount()) - 1;
    m_Snapshot = startSnapshot < 0 ? 0 : (startSnapshot > last ? last : startSnapshot);
    const AudioMixerSnapshotRecord first = constant.GetSnapshot(0);
    for (uint32_t i = 0; i < count; ++i)
    {
        m_Start[i] = first.targets != nullptr ? AudioMixerConstantView::ReadFloat(first.targets, i) : 0.0f;
        // Evaluate compares against this array, so the sentinel makes the first pass flag every
        // value that differs from it, zeros included.
        m_Previous[i] = kNoOverride;
    }
    for (uint32_t p = 0; p < m_ExposedCount; ++p)
        m_Exposed[p] = kNoOverride;
    // With no duration the first Evaluate sits at the end of the transition, so it takes the
    // chosen snapshot's targets even though m_Start was filled from snapshot 0.
    m_Progress = 1.0f;
    m_Duration = 0.0f;
    m_Blend = false;
    return true;
}

void AudioMixerValues::Release(AudioMixerAllocator& allocator)
{
    for (void* array :
         {static_cast<void*>(m_Start), static_cast<void*>(m_Current), static_cast<void*>(m_Previous),
          static_cast<void*>(m_Changed), static_cast<void*>(m_Exposed), static_cast<void*>(m_BlendTarget)})
    {
        if (array != nullptr)
            allocator.Free(array);
    }
    // Cleared pointers make a repeated Release harmless.
    m_Start = m_Current = m_Previous = m_Exposed = m_BlendTarget = nullptr;
    m_Changed = nullptr;
    m_Count = m_ExposedCount = 0;
}

void AudioMixerValues::Evaluate(const AudioMixerConstantView& constant, float dt)
{
    // A zero duration means the transition is already complete, which also avoids the division.
    // With a duration of 2, a dt of 0.5 adds 0.25.
    m_Progress = m_Duration > 0.0f ? m_Progress + dt / m_Duration : 1.0f;
    if (m_Progress > 1.0f)
        m_Progress = 1.0f;

    const uint32_t count = GetCount();
    const auto interpolate = [&](uint32_t type, uint32_t i, float target) {
        // Equal ends skip the curve, so a resting value stays exact whatever its transition type.
        return m_Start[i] == target ? target
                                    : AudioMixerRuntime::EvaluateTransition(type, m_Start[i], target, m_Progress);
    };
    if (m_Blend)
    {
        // A blend uses the linear curve for every value and ignores the snapshot's transition
        // types.
        for (uint32_t i = 0; i < count; ++i)
            m_Current[i] = interpolate(0, i, m_BlendTarget[i]);
    }
    else
    {
        const AudioMixerSnapshotRecord snapshot = constant.GetSnapshot(uint32_t(m_Snapshot));
        const auto target = [&](uint32_t i)
        { return snapshot.targets != nullptr ? AudioMixerConstantView::ReadFloat(snapshot.targets, i) : 0.0f; };
        for (uint32_t i = 0; i < count; ++i)
            m_Current[i] = interpolate(snapshot.defaultTransition, i, target(i));
        // These values are worked out again from m_Start with their own curve, replacing the
        // default result; if an index is listed twice, the last entry wins.
        for (uint32_t o = 0; o < snapshot.overrideCount; ++o)
        {
            const uint32_t i = AudioMixerConstantView::ReadIndex(snapshot.overrideIndices, o);
            m_Current[i] =
                interpolate(AudioMixerConstantView::ReadIndex(snapshot.overrideTransitions, o), i, target(i));
        }
    }

    // Runs after both branches so that an exposed override beats snapshot and blend alike.
    for (uint32_t p = 0; p < m_ExposedCount; ++p)
    {
        if (m_Exposed[p] != kNoOverride)
            m_Current[constant.GetExposedValueIndex(p)] = m_Exposed[p];
    }
    // The comparison is with the last Commit, not the last Evaluate, so changes stay flagged
    // across several evaluations until they are committed.
    for (uint32_t i = 0; i < count; ++i)
        m_Changed[i] = m_Current[i] != m_Previous[i] ? 1 : 0;
}

void AudioMixerValues::Commit()
{
    for (uint32_t i = 0; i < GetCount(); ++i)
        m_Previous[i] = m_Current[i];
}
