/*
 * Moves a read position through the blocks of a cache reader while holding at most one block
 * locked. Open fixes the block size, stream length and range; after that the slow reads, Skip and
 * Seek work with absolute positions, check them and change blocks when needed, and Close gives the
 * lock back. The block index and the block start must change together, because the position is
 * computed from both. An error stays set until the next Open or Reset.
 */
#include "Runtime/Serialize/StreamReadCursor.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/CacheReaderBase.h"
#include "Runtime/Serialize/ResourceImage.h"

#include <algorithm>
#include <limits>

namespace
{
// Corruption of a stored file is logged as an error without a stack-trace mode of its own.
constexpr int kCorruptedFileLogMode = 0x8011;

// Where the cursor points while it holds no block: a valid address with no readable bytes.
const uint8_t* NoBlock()
{
    // With all three pointers at this address, a read of one byte or more fails the inline
    // comparison, and the offset into the block is 0.
    static const uint8_t s_NoBlock[1] = {0};
    return s_NoBlock;
}
} // namespace

// A block index of -1 marks a cursor that is not open: GetPosition then answers the range start
// and ReadSlow refuses to read.
StreamReadCursor::StreamReadCursor()
    : m_Current(NoBlock()), m_BlockStart(NoBlock()), m_BlockEnd(NoBlock()), m_Reader(nullptr), m_BlockIndex(-1),
      m_BlockLocked(false), m_BlockSize(0), m_StreamLength(0), m_RangeStart(0), m_RangeEnd(0), m_Error(false)
{
    for (ResourceImage*& image : m_ResourceImages)
        image = nullptr;
}

StreamReadCursor::~StreamReadCursor()
{
    // A transfer that bailed out early must not leave the reader's block locked.
    UnlockBlock();
}

void StreamReadCursor::Reset()
{
    m_Reader = nullptr;
    m_BlockIndex = -1;
    // Once the flag is dropped, neither the destructor nor a later Open gives the block back,
    // which is why Close has to come first.
    m_BlockLocked = false;
    m_StreamLength = 0;
    m_Current = m_BlockStart = m_BlockEnd = NoBlock();
    m_Error = false;
    for (ResourceImage*& image : m_ResourceImages)
        image = nullptr;
}

void StreamReadCursor::Open(CacheReaderBase& reader, uint64_t rangeStart, uint64_t size)
{
    // Must come before m_Reader changes, since the old block belongs to the old reader.
    UnlockBlock();
    m_Reader = &reader;
    m_BlockSize = reader.GetCacheSize();
    // A reader's stream does not change length, and every bounds check needs it.
    m_StreamLength = reader.GetFileLength();
    m_RangeStart = rangeStart;
    // The end is clamped instead of wrapping: a start of 100 with the largest 64-bit size would
    // otherwise end at 99.
    m_RangeEnd = size > std::numeric_limits<uint64_t>::max() - rangeStart ? std::numeric_limits<uint64_t>::max()
                                                                          : rangeStart + size;
    m_Error = false;
    m_Current = m_BlockStart = m_BlockEnd = NoBlock();
    m_BlockIndex = -1;
    // Stops before BlockOf, whose trailing-zero count is undefined for 0.
    if (m_BlockSize == 0)
    {
        ErrorStringMsg("The cache of '%s' has a block size of 0; nothing can be read from it",
                       reader.GetPathName().c_str());
        SetError();
        return;
    }
    // Only the start is checked. A range that runs past the stream opens normally and fails at the
    // first access beyond the stream's end.
    if (!CheckRange(rangeStart, 0))
        return;
    const int32_t block = BlockOf(rangeStart);
    LockBlock(block);
    m_Current = m_BlockStart + (rangeStart - static_cast<uint64_t>(block) * m_BlockSize);
}

// With blocks of 4096 bytes, position 10000 is shifted right by 12 and gives block 2; with blocks
// of 6000 bytes the division gives block 1.
int32_t StreamReadCursor::BlockOf(uint64_t position) const
{
    // Block sizes are nearly always powers of two, and a division costs more than the rest of
    // opening a cursor.
    if ((m_BlockSize & (m_BlockSize - 1)) == 0)
        return static_cast<int32_t>(position >> __builtin_ctzll(m_BlockSize));
    return static_cast<int32_t>(position / m_BlockSize);
}

// Does not release a block that is still held, so callers unlock first.
void StreamReadCursor::LockBlock(int32_t block)
{
    const uint8_t* start = nullptr;
    const uint8_t* end = nullptr;
    m_Reader->LockCacheBlock(block, &start, &end);
    m_BlockIndex = block;
    m_BlockLocked = true;
    m_BlockStart = start;
    m_BlockEnd = end;
    // Cut at the range end so that the inline path cannot read past the range.
    const uint64_t blockBegin = static_cast<uint64_t>(block) * m_BlockSize;
    const uint64_t blockLength = static_cast<uint64_t>(end - start);
    // Happens when seeking to a range end that lies on a block boundary: with 4096-byte blocks and
    // a range ending at 8192, block 2 has nothing to read. A range ending at 10000 leaves 1808
    // bytes of that block.
    if (m_RangeEnd <= blockBegin)
        m_BlockEnd = m_BlockStart;
    else if (m_RangeEnd - blockBegin < blockLength)
        m_BlockEnd = m_BlockStart + (m_RangeEnd - blockBegin);
}

// Can be called repeatedly. The block index is kept, so the position can still be computed after
// the unlock.
void StreamReadCursor::UnlockBlock()
{
    if (m_BlockLocked && m_Reader != nullptr)
        m_Reader->UnlockCacheBlock(m_BlockIndex);
    m_BlockLocked = false;
}

void StreamReadCursor::ReleaseBlockAt(uint64_t position)
{
    UnlockBlock();
    m_BlockIndex = BlockOf(position);
    // Current and start are now equal, so GetPosition answers index times block size. That matches
    // position only on a block boundary, such as 8192 for block 2 of 4096 bytes.
    m_Current = m_BlockStart = m_BlockEnd = NoBlock();
}

void StreamReadCursor::Seek(uint64_t position)
{
    if (!CheckRange(position, 0) || m_Reader == nullptr || m_BlockSize == 0)
        return;
    const int32_t block = BlockOf(position);
    // The index alone is not enough: ReleaseBlockAt leaves a valid index with no block locked.
    if (!m_BlockLocked || block != m_BlockIndex)
    {
        UnlockBlock();
        LockBlock(block);
    }
    m_Current = m_BlockStart + (position - static_cast<uint64_t>(block) * m_BlockSize);
}

bool StreamReadCursor::CheckRange(uint64_t position, uint64_t size)
{
    if (m_Error)
        return false;
    const uint64_t length = m_Reader != nullptr ? m_StreamLength : 0;
    bool outOfBounds = false;
    // Each violated bound is reported on its own.
    if (size > length || position > length - size)
    {
        LogCorrupted();
        outOfBounds = true;
    }
    if (size > m_RangeEnd || position > m_RangeEnd - size)
    {
        LogCorrupted();
        outOfBounds = true;
    }
    if (position < m_RangeStart)
    {
        LogCorrupted();
        outOfBounds = true;
    }
    if (outOfBounds)
        SetError();
    return !outOfBounds;
}

void StreamReadCursor::LogCorrupted()
{
    core::string message("The file '");
    if (m_Reader != nullptr)
        message += m_Reader->GetPathName();
    message += "' is corrupted! Remove it and launch virel again!\n[Position out of bounds!]";
    LogMessage(message.c_str(), 0, __FILE__, __LINE__, kCorruptedFileLogMode);
}

void StreamReadCursor::SetError()
{
    // The end moves to the current pointer rather than the reverse, so GetPosition still tells
    // where reading stopped.
    m_Error = true;
    // Nothing more may come from the block: the inline paths fall through to the failing ones.
    if (m_Current < m_BlockEnd)
        m_BlockEnd = m_Current;
}

void StreamReadCursor::Fail(void* destination, size_t size)
{
    // A size of 0 may come with a null destination, which memset must not be given.
    if (size != 0)
        std::memset(destination, 0, size);
}

void StreamReadCursor::ReadSlow(void* destination, size_t size)
{
    if (m_Error)
        return Fail(destination, size);
    if (m_Reader == nullptr || m_BlockIndex < 0)
    {
        ErrorString("Read from a stream cursor that is not open");
        SetError();
        return Fail(destination, size);
    }
    const uint64_t position = GetPosition();
    // The whole size is checked before any copying, so a read that leaves the range yields only
    // zeros.
    if (!CheckRange(position, size))
        return Fail(destination, size);

    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    while (done < size)
    {
        // Locks the next block once the current one is used up. With 4096-byte blocks, 10 bytes at
        // 4090 take 6 from block 0 and 4 from block 1.
        Seek(position + done);
        // The current pointer can lie past the end when a block is short, and the subtraction
        // would then give a huge size.
        const size_t available = m_Current <= m_BlockEnd ? static_cast<size_t>(m_BlockEnd - m_Current) : 0;
        if (m_Error || available == 0)
        {
            // The reader handed out fewer bytes than its length promises.
            if (!m_Error)
            {
                LogCorrupted();
                SetError();
            }
            return Fail(out + done, size - done);
        }
        const size_t take = std::min(available, size - done);
        std::memcpy(out + done, m_Current, take);
        m_Current += take;
        done += take;
    }
}

// Reads up to a block boundary, then whole blocks directly, then the rest. With 4096-byte blocks,
// 10000 bytes at position 1000 split into 3096, 4096 and 2808.
void StreamReadCursor::ReadLarge(void* destination, size_t size)
{
    if (m_Current <= m_BlockEnd && size <= static_cast<size_t>(m_BlockEnd - m_Current))
    {
        std::memcpy(destination, m_Current, size);
        m_Current += size;
        return;
    }
    if (m_Error || m_Reader == nullptr || m_BlockIndex < 0)
        return ReadSlow(destination, size);
    const uint64_t position = GetPosition();
    if (!CheckRange(position, size))
        return Fail(destination, size);

    uint8_t* out = static_cast<uint8_t*>(destination);
    size_t done = 0;
    if (position % m_BlockSize != 0)
    {
        // Up to the next block boundary from the block holding the position.
        Seek(position);
        const size_t available = m_Current <= m_BlockEnd ? static_cast<size_t>(m_BlockEnd - m_Current) : 0;
        // If the block came back short, the next position is not on a boundary; the direct read is
        // then skipped and ReadSlow reports the failure.
        const size_t take =
            std::min<size_t>({size, static_cast<size_t>(m_BlockSize - position % m_BlockSize), available});
        std::memcpy(out, m_Current, take);
        m_Current += take;
        done = take;
    }

    const uint64_t next = position + done;
    const uint64_t whole = (size - done) / m_BlockSize;
    if (whole > 0 && next % m_BlockSize == 0)
    {
        const uint64_t bytes = whole * m_BlockSize;
        UnlockBlock();
        const bool complete = m_Reader->DirectRead(out + done, next, bytes);
        // Runs before the result is looked at, so the position moves past these blocks even when
        // the read failed.
        ReleaseBlockAt(next + bytes);
        if (!complete)
        {
            // A partial direct read is wiped as a whole; only the bytes copied before the boundary
            // remain.
            std::memset(out + done, 0, static_cast<size_t>(bytes));
            LogCorrupted();
            SetError();
            return Fail(out + done + bytes, size - done - static_cast<size_t>(bytes));
        }
        done += static_cast<size_t>(bytes);
    }
    if (done < size)
        ReadSlow(out + done, size - done);
}

void StreamReadCursor::Skip(uint64_t size)
{
    if (m_Current <= m_BlockEnd && size <= static_cast<uint64_t>(m_BlockEnd - m_Current))
    {
        m_Current += size;
        return;
    }
    const uint64_t position = GetPosition();
    // The check also rules out overflow in the sum. Skipping exactly to the range end is allowed.
    if (CheckRange(position, size))
        Seek(position + size);
}

uint64_t StreamReadCursor::Close()
{
    const uint64_t position = GetPosition();
    // Align moves the pointer without a check, so a position past the range may first be noticed
    // here. The error stays set after closing, so callers can still ask HasError.
    if (m_Reader != nullptr && m_BlockIndex >= 0)
        CheckRange(position, 0);
    UnlockBlock();
    m_BlockIndex = -1;
    m_Current = m_BlockStart = m_BlockEnd = NoBlock();
    return position;
}

// Only the pointers are copied. Open leaves them in place, while Reset clears them.
void StreamReadCursor::AttachResourceImages(const ResourceImageGroup& group)
{
    for (int kind = 0; kind < kStreamResourceImageCount; ++kind)
        m_ResourceImages[kind] = group.images[kind];
}

// Null stands both for a kind outside the array and for one with no image attached.
ResourceImage* StreamReadCursor::GetResourceImage(int kind) const
{
    return kind >= 0 && kind < kStreamResourceImageCount ? m_ResourceImages[kind] : nullptr;
}
