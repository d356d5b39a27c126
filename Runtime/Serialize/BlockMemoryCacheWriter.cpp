/*
 * Keeps the stream as a table of separately allocated blocks, so growth moves only the table and
 * never the bytes behind a locked pointer. Locking a block past the end creates it and those
 * missing before it. CompleteWriting sets the length and fits the table to it, and CopyTo relies
 * on the two agreeing; until it has run, the length is 0 and CopyTo copies nothing.
 */
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstring>

BlockMemoryCacheWriter::BlockMemoryCacheWriter(MemoryLabel label)
    : m_Length(0), m_LockCount(0), m_Label(label), m_Blocks(label)
{
    m_Blocks.reserve(256);
}

BlockMemoryCacheWriter::~BlockMemoryCacheWriter()
{
    ResizeBlocks(0);
}

bool BlockMemoryCacheWriter::ResizeBlocks(size_t count)
{
    for (size_t i = count; i < m_Blocks.size(); ++i)
        VIREL_FREE(m_Label, m_Blocks[i]);
    const size_t old = m_Blocks.size();
    if (count <= old)
    {
        m_Blocks.resize_uninitialized(count);
        return true;
    }
    // Growing the table to at least twice its old count keeps a stream locked block by block from
    // reallocating it at every step.
    if (m_Blocks.capacity() < count && !m_Blocks.reserve(count > old * 2 ? count : old * 2))
        return false;
    m_Blocks.resize_uninitialized(count);
    for (size_t i = old; i < count; ++i)
    {
        m_Blocks[i] = static_cast<uint8_t*>(VIREL_MALLOC_ALIGNED(m_Label, kBlockSize, 16));
        std::memset(m_Blocks[i], 0, kBlockSize);
    }
    return true;
}

bool BlockMemoryCacheWriter::CompleteWriting(uint64_t finalSize)
{
    m_Length = finalSize;
    // 1000 bytes keep 1000 / 256 + 1 = 4 blocks; exactly 512 bytes keep 3, the last holding no
    // stream bytes.
    return ResizeBlocks(static_cast<size_t>(finalSize / kBlockSize) + 1);
}

void BlockMemoryCacheWriter::LockCacheBlock(int32_t block, uint8_t** start, uint8_t** end)
{
    if (block < 0 || (static_cast<size_t>(block) >= m_Blocks.size() && !ResizeBlocks(static_cast<size_t>(block) + 1)))
    {
        ErrorStringMsg("MemoryStream: block %d cannot be made writable", block);
        *start = *end = nullptr;
        return;
    }
    *start = m_Blocks[block];
    *end = *start + kBlockSize;
    ++m_LockCount;
}

void BlockMemoryCacheWriter::UnlockCacheBlock(int32_t)
{
    --m_LockCount;
}

core::string BlockMemoryCacheWriter::GetPathName() const
{
    return core::string("MemoryStream");
}

void BlockMemoryCacheWriter::CopyTo(void* destination) const
{
    uint8_t* out = static_cast<uint8_t*>(destination);
    for (uint64_t at = 0; at < m_Length; at += kBlockSize)
    {
        // A length of 600 is copied as 256, 256 and 88 bytes.
        const uint64_t part = m_Length - at < kBlockSize ? m_Length - at : uint64_t(kBlockSize);
        std::memcpy(out + at, m_Blocks[static_cast<size_t>(at / kBlockSize)], static_cast<size_t>(part));
    }
}
