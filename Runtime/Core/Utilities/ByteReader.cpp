/*
 * Moves the reader's cursor through its bytes, testing each move against the bounds first.
 * ReadBytes, Skip and Align go through ReadSpan, and ReadCString and SkipCString through
 * ReadCStringView, so the checks and position changes for them sit in those two. CheckCount only
 * compares and leaves the cursor alone.
 */
#include "Runtime/Core/Utilities/ByteReader.h"

#include "Runtime/Core/Containers/String.h"

#include <cstring>

bool ByteReader::CheckCount(uint64_t count, size_t minimumElementSize)
{
    // With a size of 0 the product would be 0 and a count below 2^31 would pass whatever was left.
    // With 10 bytes left, 2 elements of 4 bytes pass (8) and 3 fail (12).
    const uint64_t elementSize = minimumElementSize != 0 ? minimumElementSize : 1;
    // Below 2^31 elements of at most 2^32 bytes the product cannot wrap; a larger element size
    // is checked by division.
    if (m_Failed || count >= (uint64_t(1) << 31) ||
        (elementSize <= UINT32_MAX ? count * elementSize > Remaining() : count > Remaining() / elementSize))
    {
        Fail();
        return false;
    }
    return true;
}

bool ByteReader::ReadBytes(void* destination, size_t count)
{
    const uint8_t* bytes = ReadSpan(count);
    if (m_Failed)
        return false;
    // An empty read may have null pointers on either side, which memcpy does not accept even for
    // zero bytes.
    if (count != 0)
        std::memcpy(destination, bytes, count);
    return true;
}

const uint8_t* ByteReader::ReadSpan(size_t count)
{
    // Comparing with what is left, not adding to the position, keeps a huge count from wrapping.
    // The flag is tested too because a count of 0 would still fit after a failure.
    if (m_Failed || count > Remaining())
    {
        Fail();
        return nullptr;
    }
    const uint8_t* bytes = m_Data + m_Position;
    m_Position += count;
    return bytes;
}

bool ByteReader::Skip(size_t count)
{
    ReadSpan(count);
    return !m_Failed;
}

bool ByteReader::Seek(size_t position)
{
    // The end itself is a valid target and leaves nothing to read.
    if (m_Failed || position > m_Size)
    {
        Fail();
        return false;
    }
    m_Position = position;
    return true;
}

bool ByteReader::Align(size_t alignment)
{
    if (alignment <= 1)
        return !m_Failed;
    const size_t over = m_Position % alignment;
    // At position 6 with alignment 4, over is 2 and 2 bytes are skipped, to 8. Padding that runs
    // past the end fails the reader.
    return Skip(over == 0 ? 0 : alignment - over);
}

const char* ByteReader::ReadCStringView(size_t& length, CStringEnd rule)
{
    length = 0;
    if (m_Failed)
        return nullptr;
    const size_t remaining = Remaining();
    const uint8_t* start = m_Data + m_Position;
    // No bytes left may also mean no address at all.
    const void* nul = remaining != 0 ? std::memchr(start, 0, remaining) : nullptr;
    if (nul == nullptr)
    {
        if (rule == CStringEnd::kRequireNul)
        {
            Fail();
            return nullptr;
        }
        length = remaining;
        m_Position += remaining;
        return reinterpret_cast<const char*>(start);
    }
    length = static_cast<size_t>(static_cast<const uint8_t*>(nul) - start);
    // For "ab" and its NUL, length is 2 and the position moves by 3.
    m_Position += length + 1;
    return reinterpret_cast<const char*>(start);
}

bool ByteReader::ReadCString(core::string& out, CStringEnd rule)
{
    size_t length = 0;
    const char* text = ReadCStringView(length, rule);
    if (m_Failed)
        return false;
    out.assign(text, length);
    return true;
}

bool ByteReader::SkipCString(CStringEnd rule)
{
    size_t length = 0;
    ReadCStringView(length, rule);
    return !m_Failed;
}
