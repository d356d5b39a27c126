#pragma once
// Test support for PNG readers: a PNG stream whose header claims another size than its data
// holds (the header chunk rewritten, its CRC made right, so that a decoder takes the header at
// its word), and a watch on an allocator's peak, to show that a reader allocated nothing large
// for such a stream.

#include "Runtime/Core/Allocator/BaseAllocator.h"
#include "Runtime/Core/Allocator/MemoryManager.h"

#include <cstddef>
#include <cstdint>
#include <vector>

inline uint32_t PNGChunkCRC(const uint8_t* data, size_t size)
{
    uint32_t crc = 0xFFFFFFFFu;
    for (size_t i = 0; i < size; ++i)
    {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc ^ 0xFFFFFFFFu;
}

// The stream with the header's width and height replaced; the rest, image data included, as
// it was. The stream must begin with its signature and header chunk.
inline std::vector<uint8_t> WithPNGHeaderSize(std::vector<uint8_t> png, uint32_t width, uint32_t height)
{
    const auto put = [&png](size_t at, uint32_t value)
    {
        for (int i = 0; i < 4; ++i)
            png[at + size_t(i)] = uint8_t(value >> (24 - 8 * i));
    };
    if (png.size() < 33)
        return png;
    put(16, width);
    put(20, height);
    // The CRC covers the chunk type and its 13 bytes of data.
    put(29, PNGChunkCRC(png.data() + 12, 17));
    return png;
}

// How far an allocator's use rose above where it stood when the watch began: 0 when it never
// went past its earlier peak.
class AllocationPeakWatch
{
public:
    explicit AllocationPeakWatch(MemoryLabel label)
        : m_Allocator(GetMemoryManager().GetAllocator(label)),
          m_StartBytes(m_Allocator != nullptr ? m_Allocator->GetAllocatedBytes() : 0),
          m_StartPeak(m_Allocator != nullptr ? m_Allocator->GetPeakAllocatedBytes() : 0)
    {
    }
    size_t Rise() const
    {
        if (m_Allocator == nullptr || m_Allocator->GetPeakAllocatedBytes() == m_StartPeak)
            return 0;
        return m_Allocator->GetPeakAllocatedBytes() - m_StartBytes;
    }

private:
    BaseAllocator* m_Allocator;
    size_t m_StartBytes;
    size_t m_StartPeak;
};
