#pragma once
// The layout of a block taken from the platform heap and realigned by hand:
//   [gap bytes 0xAA ...][gap length u32][header word u64][user data ...]
// The header word is size * 2, plus 1 when there is a gap; the gap length sits in the four
// bytes just before the header word only when there is a gap (a gap is then at least 8
// bytes, since the header word itself is 8). A platform block of size + alignment + 7 bytes
// always has room.

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace GappedBlock
{
constexpr size_t kHeaderSize = 8;
constexpr uint8_t kGapFill = 0xAA;

inline size_t PlatformSize(size_t size, size_t alignment)
{
    return size + alignment + kHeaderSize - 1;
}

// The smallest gap that puts platformBlock + gap + 8 on the alignment (a power of two).
inline size_t ComputeGap(const void* platformBlock, size_t alignment)
{
    uintptr_t start = reinterpret_cast<uintptr_t>(platformBlock) + kHeaderSize;
    return ((start + alignment - 1) & ~(uintptr_t(alignment) - 1)) - start;
}

// Writes gap bytes, gap length and header word; returns the user pointer.
inline void* Write(void* platformBlock, size_t gap, size_t size)
{
    uint8_t* base = static_cast<uint8_t*>(platformBlock);
    uint8_t* user = base + gap + kHeaderSize;
    uint64_t header = uint64_t(size) * 2 + (gap != 0 ? 1 : 0);
    if (gap != 0)
    {
        // The usual gap (8 bytes under a 16-aligned platform block) is filled with one store;
        // the gap length written below overwrites the part of it that is not fill.
        if (gap >= 8 && gap <= 12)
        {
            const uint64_t fill = 0xAAAAAAAAAAAAAAAAull;
            static_assert(kGapFill == 0xAA, "the fill word repeats the gap fill byte");
            std::memcpy(base, &fill, sizeof(fill));
        }
        else
        {
            std::memset(base, kGapFill, gap - sizeof(uint32_t));
        }
        uint32_t gapLength = static_cast<uint32_t>(gap);
        std::memcpy(user - kHeaderSize - sizeof(uint32_t), &gapLength, sizeof(gapLength));
    }
    std::memcpy(user - kHeaderSize, &header, sizeof(header));
    return user;
}

inline uint64_t ReadHeader(const void* user)
{
    uint64_t header;
    std::memcpy(&header, static_cast<const uint8_t*>(user) - kHeaderSize, sizeof(header));
    return header;
}

inline size_t GetSize(const void* user)
{
    return static_cast<size_t>(ReadHeader(user) / 2);
}

inline size_t GetGap(const void* user)
{
    if ((ReadHeader(user) & 1) == 0)
        return 0;
    uint32_t gapLength;
    std::memcpy(&gapLength, static_cast<const uint8_t*>(user) - kHeaderSize - sizeof(uint32_t), sizeof(gapLength));
    return gapLength;
}

inline void* GetPlatformBlock(const void* user)
{
    return const_cast<uint8_t*>(static_cast<const uint8_t*>(user)) - kHeaderSize - GetGap(user);
}
} // namespace GappedBlock
