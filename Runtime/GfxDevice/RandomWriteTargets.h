#pragma once
// The eight random-write targets a device keeps for the fragment programs of its draws: per
// index a texture or a compute buffer (setting one clears the other), and the highest index set
// (-1 when none). An index outside 0..7 is refused with the warning "Random write target index
// out of bounds", changing nothing. Used on the thread that owns the device.

#include "Runtime/GfxDevice/GfxDeviceTypes.h"

#include <cstdint>

class RandomWriteTargets
{
public:
    enum
    {
        kCount = 8,
    };

    void SetTexture(int index, TextureHandle texture);
    void SetBuffer(int index, ComputeBufferHandle buffer);
    void Clear();
    // A buffer that goes is no target any more.
    void ForgetBuffer(ComputeBufferHandle buffer);
    bool HasAny() const { return m_Max != -1; }
    // Whether the index names a target (0..7), without a warning.
    static bool IsIndex(int index) { return index >= 0 && index < kCount; }
    int GetMax() const { return m_Max; }
    // Index 0..7.
    TextureHandle GetTexture(int index) const { return m_Textures[index]; }
    ComputeBufferHandle GetBuffer(int index) const { return m_Buffers[index]; }

private:
    static bool InRange(int index);

    int32_t m_Max = -1;
    TextureHandle m_Textures[kCount] = {};
    ComputeBufferHandle m_Buffers[kCount] = {};
};
