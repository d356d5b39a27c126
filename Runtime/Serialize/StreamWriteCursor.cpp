/*
 * Splits a running stream position into a block index and an offset, and holds the lock on one
 * writer block at a time. GetPosition joins the two again as index * block size + offset, and Seek
 * does the split. WriteSlow fills the block and then seeks to its own position, which by then
 * belongs to the next block. An index of -1 means that no block is locked.
 */
#include "Runtime/Serialize/StreamWriteCursor.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/CacheWriterBase.h"

#include <algorithm>

StreamWriteCursor::StreamWriteCursor()
    : m_Current(nullptr), m_BlockStart(nullptr), m_BlockEnd(nullptr), m_BlockIndex(-1), m_Writer(nullptr),
      m_BlockSize(0)
{
}

StreamWriteCursor::~StreamWriteCursor()
{
    if (m_Writer != nullptr && m_BlockIndex >= 0)
        m_Writer->UnlockCacheBlock(m_BlockIndex);
}

void StreamWriteCursor::Open(CacheWriterBase& writer)
{
    // Opening a cursor again gives back the block it still holds, since the writer and the index
    // are overwritten next.
    if (m_Writer != nullptr && m_BlockIndex >= 0)
        m_Writer->UnlockCacheBlock(m_BlockIndex);
    m_Writer = &writer;
    m_BlockSize = writer.GetCacheSize();
    m_BlockIndex = 0;
    writer.LockCacheBlock(0, &m_BlockStart, &m_BlockEnd);
    m_Current = m_BlockStart;
}

void StreamWriteCursor::WriteSlow(const void* source, size_t size)
{
    if (m_Writer == nullptr || m_BlockIndex < 0 || m_BlockSize == 0)
    {
        ErrorString("Write to a stream cursor that is not open");
        return;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    while (size > 0)
    {
        const size_t available = static_cast<size_t>(m_BlockEnd - m_Current);
        if (available == 0)
        {
            ErrorStringMsg("The block of '%s' at position %llu cannot be written", m_Writer->GetPathName().c_str(),
                           static_cast<unsigned long long>(GetPosition()));
            return;
        }
        const size_t take = std::min(available, size);
        std::memcpy(m_Current, in, take);
        m_Current += take;
        in += take;
        size -= take;
        // A filled block is left at once, so the cursor always has room for the next byte.
        if (m_Current == m_BlockEnd)
        {
            // For a full-size block the position now divides to the next index: with 256-byte
            // blocks, filling block 0 gives 256 / 256 = 1 and offset 0.
            Seek(GetPosition());
            if (m_Current == m_BlockEnd)
            {
                if (size > 0)
                    continue; // reported above on the next turn
                return;
            }
        }
    }
}

void StreamWriteCursor::Seek(uint64_t position)
{
    if (m_Writer == nullptr || m_BlockSize == 0)
        return;
    const int32_t block = static_cast<int32_t>(position / m_BlockSize);
    if (block != m_BlockIndex)
    {
        if (m_BlockIndex >= 0)
            m_Writer->UnlockCacheBlock(m_BlockIndex);
        m_BlockIndex = block;
        m_Writer->LockCacheBlock(block, &m_BlockStart, &m_BlockEnd);
    }
    const uint64_t offset = position - static_cast<uint64_t>(block) * m_BlockSize;
    // Clamping to the locked range leaves m_Current at m_BlockEnd when the block has no room,
    // which is how WriteSlow notices it.
    m_Current = m_BlockStart + std::min<uint64_t>(offset, static_cast<uint64_t>(m_BlockEnd - m_BlockStart));
}

void StreamWriteCursor::Align()
{
    static const uint8_t kZero = 0;
    while (m_Current != nullptr && (m_Current - m_BlockStart) % 4 != 0)
    {
        const uint64_t before = GetPosition();
        Write(&kZero, 1);
        if (GetPosition() == before)
            break; // the byte could not be written; already reported
    }
}

uint64_t StreamWriteCursor::GetPosition() const
{
    if (m_BlockIndex < 0)
        return 0;
    return static_cast<uint64_t>(m_Current - m_BlockStart) + static_cast<uint64_t>(m_BlockIndex) * m_BlockSize;
}

bool StreamWriteCursor::Finish()
{
    if (m_Writer == nullptr || m_BlockIndex < 0)
    {
        ErrorString("Finish called on a stream cursor that is not open");
        return false;
    }
    // Taken before the index becomes -1, because GetPosition returns 0 from then on.
    const uint64_t position = GetPosition();
    m_Writer->UnlockCacheBlock(m_BlockIndex);
    m_BlockIndex = -1;
    // Null pointers leave no room, so a later Write ends up in WriteSlow and is reported.
    m_Current = m_BlockStart = m_BlockEnd = nullptr;
    return m_Writer->CompleteWriting(position);
}
