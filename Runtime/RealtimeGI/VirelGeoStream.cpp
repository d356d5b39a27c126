/*
 * Moves data between a borrowed file and the caller through one page-sized buffer, keeping its own
 * position and file size so that a seek does no file access. Reads and writes share that buffer,
 * so dirty bytes are flushed before a page is loaded, the buffer is moved or the file is accessed
 * directly. Once a failure has cleared the ok flag, nothing here sets it again.
 */
#include "Runtime/RealtimeGI/VirelGeoStream.h"

#include "Runtime/Files/FileAccessor.h"

#include <algorithm>
#include <cstring>

namespace
{
// size x count, or false when the product does not fit.
bool ByteCount(size_t elementSize, size_t count, uint64_t& bytes)
{
    // Dividing avoids the overflow that multiplying first would cause; the zero test guards the
    // division.
    if (elementSize != 0 && count > UINT64_MAX / elementSize)
        return false;
    bytes = uint64_t(elementSize) * count;
    return true;
}
} // namespace

VirelGeoStream::VirelGeoStream(FileAccessor& file) : m_File(file)
{
    // The size is taken once; afterwards only Write raises it.
    m_FileSize = m_File.Size();
    UpdateEnd();
}

VirelGeoStream::~VirelGeoStream()
{
    // The result is lost here, so a caller that must know whether the last bytes were stored calls
    // FlushBuffer first.
    FlushBuffer();
}

bool VirelGeoStream::Fail()
{
    m_Ok = false;
    return false;
}

int64_t VirelGeoStream::GetRemaining() const
{
    return m_Position >= m_FileSize ? 0 : int64_t(m_FileSize - m_Position);
}

bool VirelGeoStream::Seek(uint64_t position)
{
    // A position past the end is accepted; the next non-empty read there fails.
    m_Position = position;
    UpdateEnd();
    return true;
}

size_t VirelGeoStream::Read(void* destination, size_t elementSize, size_t count)
{
    uint64_t n = 0;
    if (!ByteCount(elementSize, count, n))
        return Fail(), 0;
    if (n == 0)
        return 0;
    const auto buffered = [&]
    { return m_Position >= m_BufferStart && m_Position + n <= m_BufferStart + m_BufferedLength; };
    if (!buffered())
    {
        // The mask works because the page size is a power of two: 5000 gives 4096.
        const uint64_t page = m_Position & ~uint64_t(kPageSize - 1);
        if (m_Position + n <= page + kPageSize)
        {
            // The last page asks only for what the file has: asking for more makes the file
            // look once more for bytes past its end.
            const uint64_t want = page < m_FileSize ? std::min<uint64_t>(kPageSize, m_FileSize - page) : kPageSize;
            uint64_t got = 0;
            // The flush comes first because the load overwrites the buffer.
            if (!FlushBuffer() || !m_File.ReadAt(page, want, m_Buffer, &got))
            {
                m_BufferedLength = 0;
                return Fail(), 0;
            }
            m_BufferStart = page;
            m_BufferedLength = got;
        }
    }
    // Asked again because the load may have changed the range or come back short. For 8 bytes at
    // 9996 of a 10000-byte file, the page at 8192 yields 1808 bytes, ending at 10000, so the read
    // goes on below, gets 4 bytes and then fails.
    if (buffered())
    {
        memcpy(destination, m_Buffer + (m_Position - m_BufferStart), size_t(n));
        m_Position += n;
        UpdateEnd();
        return count;
    }
    // A read that starts inside the buffered page (a block's contents after its frame) takes
    // that part from the buffer and the rest from the page's end on: the file is not read again
    // from an offset inside a page it has already given.
    uint8_t* out = static_cast<uint8_t*>(destination);
    uint64_t done = 0;
    if (m_Position >= m_BufferStart && m_Position < m_BufferStart + m_BufferedLength)
    {
        done = m_BufferStart + m_BufferedLength - m_Position;
        memcpy(out, m_Buffer + (m_Position - m_BufferStart), size_t(done));
        m_Position += done;
    }
    // Unstored bytes must reach the file before it is read directly. A clean buffer is kept.
    if (!FlushBuffer())
        return 0;
    while (done < n)
    {
        const uint64_t chunk = std::min<uint64_t>(n - done, kMaxDirectChunk);
        uint64_t got = 0;
        if (!m_File.ReadAt(m_Position, chunk, out + done, &got) || got == 0)
        {
            UpdateEnd();
            // The position stays after the bytes that did arrive, although 0 is returned.
            return Fail(), 0;
        }
        done += got;
        m_Position += got;
    }
    UpdateEnd();
    return count;
}

bool VirelGeoStream::FlushBuffer()
{
    if (!m_Dirty)
        return true;
    m_Dirty = false;
    uint64_t written = 0;
    const bool stored =
        m_File.WriteAt(m_BufferStart, m_BufferedLength, m_Buffer, &written) && written == m_BufferedLength;
    m_BufferedLength = 0;
    return stored ? true : Fail();
}

size_t VirelGeoStream::Write(const void* source, size_t elementSize, size_t count)
{
    uint64_t n = 0;
    if (!ByteCount(elementSize, count, n))
        return Fail(), 0;
    if (n == 0)
        return 0;
    // A write may start exactly at the buffer's end, which appends, but not beyond it, since the
    // gap would hold stale bytes. With 400 bytes buffered from 0, a write at 400 joins them and
    // one at 404 starts a new run.
    if (m_Position < m_BufferStart || m_Position > m_BufferStart + m_BufferedLength ||
        m_Position + n > m_BufferStart + kPageSize)
    {
        if (!FlushBuffer())
            return 0;
        // The run starts at the write position, not at a page boundary.
        m_BufferStart = m_Position;
        m_BufferedLength = 0;
    }
    if (m_Position + n <= m_BufferStart + kPageSize)
    {
        memcpy(m_Buffer + (m_Position - m_BufferStart), source, size_t(n));
        // Overwriting bytes in the middle must not shorten the buffered range.
        m_BufferedLength = std::max(m_BufferedLength, m_Position + n - m_BufferStart);
        m_Dirty = true;
        m_Position += n;
        m_FileSize = std::max(m_FileSize, m_Position);
        UpdateEnd();
        return count;
    }
    const uint8_t* in = static_cast<const uint8_t*>(source);
    // Only writes larger than a page get here, and the branch above has already emptied the buffer
    // for them.
    for (uint64_t done = 0; done < n;)
    {
        const uint64_t chunk = std::min<uint64_t>(n - done, kMaxDirectChunk);
        uint64_t wrote = 0;
        if (!m_File.WriteAt(m_Position, chunk, in + done, &wrote) || wrote == 0)
            return Fail(), 0;
        done += wrote;
        m_Position += wrote;
    }
    m_FileSize = std::max(m_FileSize, m_Position);
    UpdateEnd();
    return count;
}
