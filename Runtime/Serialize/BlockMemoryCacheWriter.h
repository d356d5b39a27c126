#pragma once
// Collects a written stream in 256-byte memory blocks under the writer's label. The writer owns
// its blocks and frees them when destroyed; a MemoryCacherReadBlocks over GetBlocks and
// GetFileLength reads the stream back and must be destroyed first. Blocks are zeroed when made,
// so bytes skipped by a seek read back as zeros. One thread at a time.

#include "Runtime/Core/Allocator/MemoryLabels.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Serialize/CacheWriterBase.h"

class BlockMemoryCacheWriter : public CacheWriterBase
{
public:
    enum
    {
        kBlockSize = 256
    };

    explicit BlockMemoryCacheWriter(MemoryLabel label);
    ~BlockMemoryCacheWriter() override;
    BlockMemoryCacheWriter(const BlockMemoryCacheWriter&) = delete;
    BlockMemoryCacheWriter& operator=(const BlockMemoryCacheWriter&) = delete;

    // Keeps (finalSize / 256) + 1 blocks and frees the rest.
    bool CompleteWriting(uint64_t finalSize) override;
    void LockCacheBlock(int32_t block, uint8_t** start, uint8_t** end) override;
    void UnlockCacheBlock(int32_t block) override;
    uint64_t GetCacheSize() const override { return kBlockSize; }
    core::string GetPathName() const override;
    uint64_t GetFileLength() const override { return m_Length; }

    uint8_t* const* GetBlocks() const { return m_Blocks.data(); }
    size_t GetBlockCount() const { return m_Blocks.size(); }
    // Copies the whole written stream, GetFileLength() bytes, into destination.
    void CopyTo(void* destination) const;
    // Locks minus unlocks, for diagnostics.
    int64_t GetLockCount() const { return m_LockCount; }

private:
    bool ResizeBlocks(size_t count);

    uint64_t m_Length;
    int64_t m_LockCount;
    MemoryLabel m_Label;
    dynamic_array<uint8_t*> m_Blocks;
};
