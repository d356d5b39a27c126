#pragma once
// Reads a range of a block cache for one streamed transfer. The cursor keeps a pointer into the
// one block it has locked, so small values are read with a single comparison against the block
// end; values that cross a block boundary, reads past the locked bytes and large payloads take
// the out-of-line paths. The locked block's end is cut at the range end whenever the range ends
// inside it, so the inline path never reads past the range.
//
// Every access is checked against the stream length (taken from the reader at Open) and the
// range. The first access out of bounds logs that the file is corrupted and makes the cursor
// fail for good: from then on every read zero-fills its destination and changes nothing else,
// and seeks do nothing. Callers see the failure through HasError or the position that Close
// returns.
//
// A cursor belongs to one thread and one transfer at a time; it does not own the reader, which
// must outlive it (or at least Close). Nothing here throws.

#include <cstddef>
#include <cstdint>
#include <cstring>

class CacheReaderBase;
class ResourceImage;
struct ResourceImageGroup;

enum
{
    kStreamResourceImageCount = 3
};

class StreamReadCursor
{
public:
    StreamReadCursor();
    ~StreamReadCursor();
    StreamReadCursor(const StreamReadCursor&) = delete;
    StreamReadCursor& operator=(const StreamReadCursor&) = delete;

    // Forgets the reader (without unlocking: call Close first) and clears the error.
    void Reset();
    // Locks the block holding rangeStart and positions the cursor there. The cursor may read
    // [rangeStart, rangeStart + size).
    void Open(CacheReaderBase& reader, uint64_t rangeStart, uint64_t size);
    void Seek(uint64_t position);

    void Read(void* destination, size_t size)
    {
        if (m_Current <= m_BlockEnd && size <= static_cast<size_t>(m_BlockEnd - m_Current))
        {
            std::memcpy(destination, m_Current, size);
            m_Current += size;
        }
        else
            ReadSlow(destination, size);
    }
    template <typename T> void Read(T& value) { Read(&value, sizeof(T)); }

    // For values that cross into another block or lie past the locked bytes.
    void ReadSlow(void* destination, size_t size);
    // For payloads of any length: whole blocks go straight from the reader into the destination.
    void ReadLarge(void* destination, size_t size);
    void Skip(uint64_t size);
    // Moves to the next multiple of 4 (relative to the block start).
    void Align()
    {
        const uint32_t offset = static_cast<uint32_t>(m_Current - m_BlockStart);
        m_Current = m_BlockStart + ((offset + 3u) & ~3u);
    }

    uint64_t GetPosition() const
    {
        if (m_BlockIndex < 0)
            return m_RangeStart;
        return static_cast<uint64_t>(m_Current - m_BlockStart) + static_cast<uint64_t>(m_BlockIndex) * m_BlockSize;
    }
    // Checks the final position, unlocks the block and answers the position.
    uint64_t Close();

    void AttachResourceImages(const ResourceImageGroup& group);
    ResourceImage* GetResourceImage(int kind) const;

    bool HasError() const { return m_Error; }
    // True when the next size bytes lie in the locked block, and so inside the range and the
    // stream: the inline path would read them.
    bool IsInLockedBlock(uint64_t size) const
    {
        return m_Current <= m_BlockEnd && size <= static_cast<uint64_t>(m_BlockEnd - m_Current);
    }
    bool IsOpen() const { return m_Reader != nullptr && m_BlockIndex >= 0; }
    CacheReaderBase* GetReader() const { return m_Reader; }
    uint64_t GetRangeStart() const { return m_RangeStart; }
    uint64_t GetRangeEnd() const { return m_RangeEnd; }
    // False (with the corruption message logged) when [position, position + size) leaves the
    // stream or the range; sets the error. Answers false at once when already in error.
    bool CheckRange(uint64_t position, uint64_t size);

private:
    // The index of the block holding position (the block size is not 0).
    int32_t BlockOf(uint64_t position) const;
    void LockBlock(int32_t block);
    void UnlockBlock();
    // Detaches from any block; the next access locks the block that holds position, which must
    // be a multiple of the block size.
    void ReleaseBlockAt(uint64_t position);
    void SetError();
    void Fail(void* destination, size_t size);
    void LogCorrupted();

    const uint8_t* m_Current;
    const uint8_t* m_BlockStart;
    const uint8_t* m_BlockEnd;
    CacheReaderBase* m_Reader;
    int32_t m_BlockIndex;
    bool m_BlockLocked;
    uint64_t m_BlockSize;
    // The reader's length, taken at Open.
    uint64_t m_StreamLength;
    uint64_t m_RangeStart;
    uint64_t m_RangeEnd;
    bool m_Error;
    ResourceImage* m_ResourceImages[kStreamResourceImageCount];
};
