#pragma once
// ByteReader: a bounded cursor over bytes that came from outside the program (a file header, an
// archive table, a serialized file's metadata), in the byte order chosen at construction. It
// reads fixed-width integers and floats, raw byte spans and NUL-terminated strings, and never
// touches a byte outside [data, data + size).
// Failure is sticky: the first read that does not fit, a count that cannot fit (ReadCount,
// CheckCount) or an explicit Fail fails the reader for good. From then on every read fails and
// yields zero or empty, nothing is left (Remaining is 0) and the position stays where the
// failure happened. A caller reads a run of fields and asks Failed() once, before it trusts or
// acts on what it read.
// Counts bound allocations: ReadCount refuses a count whose elements, each at its smallest
// stored size, could not fit in the bytes left, so a garbage count fails before anything is
// sized by it. What a string without its terminating NUL means is stated at every string read
// (CStringEnd).
// The reader neither owns nor copies the bytes (they must outlive it and its views), logs
// nothing (the caller names the failure), belongs to one thread at a time and is cheap to copy:
// a copy reads ahead without moving the original.

#include "Runtime/Core/Containers/StringFwd.h"
#include "Runtime/Core/Utilities/ByteOrder.h"

#include <cstddef>
#include <cstdint>

enum class CStringEnd : uint8_t
{
    // A string whose NUL does not come before the end fails the reader.
    kRequireNul,
    // A string ends at its NUL or at the end of the bytes, whichever comes first.
    kNulOrEnd,
};

class ByteReader
{
public:
    ByteReader(const void* data, size_t size, ByteOrder order)
        : m_Data(static_cast<const uint8_t*>(data)), m_Size(data != nullptr ? size : 0), m_Limit(m_Size), m_Position(0),
          m_Order(order), m_Failed(false)
    {
    }

    ByteOrder GetByteOrder() const { return m_Order; }
    bool Failed() const { return m_Failed; }
    // Fails the reader for a check the caller made on what it read.
    void Fail()
    {
        m_Failed = true;
        m_Limit = m_Position;
    }

    const uint8_t* Data() const { return m_Data; }
    size_t Size() const { return m_Size; }
    size_t Position() const { return m_Position; }
    size_t Remaining() const { return m_Limit - m_Position; }

    // A value of type T (an integer, enum, float or double) in the reader's byte order; 0 on
    // failure.
    template <typename T> T ReadValue()
    {
        if (sizeof(T) > m_Limit - m_Position)
        {
            Fail();
            return T();
        }
        const T value = LoadValue<T>(m_Data + m_Position, m_Order);
        m_Position += sizeof(T);
        return value;
    }
    uint8_t ReadU8() { return ReadValue<uint8_t>(); }
    int8_t ReadI8() { return ReadValue<int8_t>(); }
    uint16_t ReadU16() { return ReadValue<uint16_t>(); }
    int16_t ReadI16() { return ReadValue<int16_t>(); }
    uint32_t ReadU32() { return ReadValue<uint32_t>(); }
    int32_t ReadI32() { return ReadValue<int32_t>(); }
    uint64_t ReadU64() { return ReadValue<uint64_t>(); }
    int64_t ReadI64() { return ReadValue<int64_t>(); }
    float ReadF32() { return ReadValue<float>(); }
    double ReadF64() { return ReadValue<double>(); }

    // A 32-bit count of elements that are stored in at least minimumElementSize bytes each (0 is
    // taken as 1). A count of 2^31 or more (negative when stored signed), or one whose elements
    // could not fit in the bytes left, fails the reader and yields 0.
    uint32_t ReadCount(size_t minimumElementSize)
    {
        const uint32_t count = ReadU32();
        return CheckCount(count, minimumElementSize) ? count : 0;
    }
    // The check of ReadCount for a count the caller has read itself; false once failed.
    bool CheckCount(uint64_t count, size_t minimumElementSize);

    // Copies count bytes; on failure the destination is left as it was.
    bool ReadBytes(void* destination, size_t count);
    // The next count bytes in place; null on failure (and also for an empty span over no data,
    // so ask Failed(), not the pointer).
    const uint8_t* ReadSpan(size_t count);
    bool Skip(size_t count);
    // Moves to an absolute position, at most Size().
    bool Seek(size_t position);
    // Skips to the next multiple of alignment counted from the first byte of the reader.
    bool Align(size_t alignment);

    // The text up to its NUL, in place, and its length without the NUL; the NUL is consumed.
    // Under kRequireNul the text is NUL-terminated where it lies; under kNulOrEnd it may end at
    // the end of the bytes instead. Null and 0 on failure.
    const char* ReadCStringView(size_t& length, CStringEnd rule);
    // The same, copied into out (which keeps its memory label; left as it was on failure).
    bool ReadCString(core::string& out, CStringEnd rule);
    bool SkipCString(CStringEnd rule);

    // The shape that symmetric record code uses for both directions (ByteWriter has the same):
    // Transfer reads a value into its argument, Pad skips bytes that carry nothing.
    template <typename T> void Transfer(T& value) { value = ReadValue<T>(); }
    void TransferCString(core::string& text, CStringEnd rule) { ReadCString(text, rule); }
    void Pad(size_t count) { Skip(count); }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    // m_Size while the reader is good, the failing position once it has failed: every read
    // checks against this one bound.
    size_t m_Limit;
    size_t m_Position;
    ByteOrder m_Order;
    bool m_Failed;
};
