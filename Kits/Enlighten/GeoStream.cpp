/*
 * Provides the default read-to-end loop for streams and a memory stream that can be read, written
 * and repositioned. Both grow their storage through AppendBytes. The memory stream has one
 * position for reading and writing, so a caller that writes and then reads back has to Seek first.
 * Once its ok flag is cleared, nothing here sets it again.
 */
#include "Kits/Enlighten/GeoStream.h"

#include "Kits/Enlighten/GeoCore.h"

#include <cstring>

namespace Geo
{
namespace
{
// Appends to a kit block that grows by doubling; false when the allocator fails.
bool AppendBytes(uint8_t*& data, size_t& size, size_t& capacity, const void* bytes, size_t count)
{
    if (size + count > capacity)
    {
        // Holding 1000 bytes of 1024 and adding 1500 needs 2500, so the capacity goes 2048, then
        // 4096.
        size_t grown = capacity == 0 ? 1024 : capacity * 2;
        while (grown < size + count)
            grown *= 2;
        uint8_t* larger = static_cast<uint8_t*>(GeoAlignedMalloc(grown, 16, "GeoStreamBuffer"));
        if (larger == nullptr)
            return false;
        if (size != 0)
            memcpy(larger, data, size);
        // The old block goes only after the copy, so a failed allocation leaves the caller's data,
        // size and capacity as they were.
        GeoAlignedFree(data);
        data = larger;
        capacity = grown;
    }
    memcpy(data + size, bytes, count);
    size += count;
    return true;
}
} // namespace

size_t IGeoStream::ReadToEnd(void** data)
{
    *data = nullptr;
    uint8_t* bytes = nullptr;
    size_t size = 0;
    size_t capacity = 0;
    uint8_t chunk[1024];
    while (!IsEof() && IsOk())
    {
        // A stream that knows what is left is never asked for bytes past the end; one that does not
        // gives its last partial chunk a byte at a time.
        const int64_t remaining = GetRemaining();
        size_t want = sizeof(chunk);
        if (remaining >= 0 && uint64_t(remaining) < want)
            want = size_t(remaining);
        if (want == 0)
            break;
        if (Read(chunk, 1, want) == want)
        {
            if (!AppendBytes(bytes, size, capacity, chunk, want))
                break;
            continue;
        }
        while (!IsEof() && Read(chunk, 1, 1) == 1)
            if (!AppendBytes(bytes, size, capacity, chunk, 1))
                break;
        break;
    }
    if (size == 0)
    {
        GeoAlignedFree(bytes);
        return 0;
    }
    *data = bytes;
    return size;
}

GeoMemoryStream::GeoMemoryStream(const void* data, size_t size)
{
    if (size != 0 && AppendBytes(m_Data, m_Size, m_Capacity, data, size))
        return;
    m_Ok = size == 0;
}

GeoMemoryStream::~GeoMemoryStream()
{
    GeoAlignedFree(m_Data);
}

size_t GeoMemoryStream::Read(void* destination, size_t elementSize, size_t count)
{
    const uint64_t n = uint64_t(elementSize) * count;
    if (n == 0)
        return 0;
    // Comparing with what is left cannot wrap, as position plus length could; the first test keeps
    // the unsigned subtraction from going below zero.
    if (m_Position > m_Size || n > m_Size - m_Position)
    {
        m_Ok = false;
        return 0;
    }
    memcpy(destination, m_Data + m_Position, size_t(n));
    m_Position += n;
    return count;
}

bool GeoMemoryStream::Seek(uint64_t position)
{
    // Accepts a position past the end: a non-empty Read there fails, while a Write first fills the
    // gap.
    m_Position = position;
    return true;
}

size_t GeoMemoryStream::Write(const void* source, size_t elementSize, size_t count)
{
    const size_t n = elementSize * count;
    if (n == 0)
        return 0;
    if (m_Position > m_Size)
    {
        // A seek past the end leaves zeros behind when the write lands.
        static const uint8_t kZeros[256] = {};
        while (m_Size < m_Position)
        {
            size_t gap = size_t(m_Position - m_Size);
            if (!AppendBytes(m_Data, m_Size, m_Capacity, kZeros, gap < sizeof(kZeros) ? gap : sizeof(kZeros)))
            {
                m_Ok = false;
                return 0;
            }
        }
    }
    // Overwrites what already exists and appends the rest: with 10 bytes stored, a write of 8 at
    // position 6 replaces 4 and appends 4, giving a size of 14.
    const size_t overlap = m_Size - size_t(m_Position) < n ? m_Size - size_t(m_Position) : n;
    if (overlap != 0)
        memcpy(m_Data + m_Position, source, overlap);
    if (overlap < n &&
        !AppendBytes(m_Data, m_Size, m_Capacity, static_cast<const uint8_t*>(source) + overlap, n - overlap))
    {
        m_Ok = false;
        return 0;
    }
    m_Position += n;
    return count;
}
} // namespace Geo
