#include "Runtime/Serialize/MemoryCacherReadBlocks.h"

#include <algorithm>

MemoryCacherReadBlocks::MemoryCacherReadBlocks(const uint8_t* const* blocks, uint64_t length, uint64_t blockSize)
    : m_Blocks(blocks), m_Length(length), m_BlockSize(blockSize),
      m_BlockCount(blockSize == 0 ? 0 : (length + blockSize - 1) / blockSize)
{
}

bool MemoryCacherReadBlocks::DirectRead(void* destination, uint64_t position, uint64_t size)
{
    return ReadFileCache(*this, destination, position, size);
}

void MemoryCacherReadBlocks::LockCacheBlock(int32_t block, const uint8_t** start, const uint8_t** end)
{
    const uint64_t blockCount = m_BlockCount;
    if (block < 0 || static_cast<uint64_t>(block) >= blockCount || m_Blocks == nullptr)
    {
        // Past the last byte: an empty block at the end of the data, so that a position equal
        // to the length stays addressable without touching a block that does not exist.
        const uint8_t* at = EmptyBlock();
        if (blockCount != 0 && m_Blocks != nullptr && block >= 0)
            at = m_Blocks[blockCount - 1] + (m_Length - (blockCount - 1) * m_BlockSize);
        *start = *end = at;
        return;
    }
    const uint64_t begin = static_cast<uint64_t>(block) * m_BlockSize;
    *start = m_Blocks[block];
    *end = *start + std::min(m_BlockSize, m_Length - begin);
}

void MemoryCacherReadBlocks::UnlockCacheBlock(int32_t) {}

core::string MemoryCacherReadBlocks::GetPathName() const
{
    return core::string("none");
}

const void* MemoryCacherReadBlocks::GetAddressOfMemory()
{
    return m_Blocks != nullptr ? m_Blocks[0] : nullptr;
}
