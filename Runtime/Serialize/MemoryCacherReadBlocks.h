#pragma once
// Reads a stream held in a list of equal-sized memory blocks (the last may be shorter), such as
// the blocks a BlockMemoryCacheWriter filled. It owns nothing: the block list and the blocks must
// outlive the reader. One thread at a time; locking is free and cannot fail.

#include "Runtime/Serialize/CacheReaderBase.h"

class MemoryCacherReadBlocks : public CacheReaderBase
{
public:
    MemoryCacherReadBlocks(const uint8_t* const* blocks, uint64_t length, uint64_t blockSize);

    bool DirectRead(void* destination, uint64_t position, uint64_t size) override;
    void LockCacheBlock(int32_t block, const uint8_t** start, const uint8_t** end) override;
    void UnlockCacheBlock(int32_t block) override;
    uint64_t GetCacheSize() const override { return m_BlockSize; }
    core::string GetPathName() const override;
    uint64_t GetFileLength() const override { return m_Length; }
    // The first block.
    const void* GetAddressOfMemory() override;

private:
    const uint8_t* const* m_Blocks;
    uint64_t m_Length;
    uint64_t m_BlockSize;
    // Locked once per object read: worth not dividing each time.
    uint64_t m_BlockCount;
};
