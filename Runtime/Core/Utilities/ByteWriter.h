#pragma once
// ByteWriter: the mirror of ByteReader. It appends fixed-width integers and floats, raw bytes
// and NUL-terminated strings to a growable byte buffer, in the byte order chosen at
// construction. The buffer is the caller's and must outlive the writer; the writer appends
// after whatever the buffer already holds, and Position and Align count from where it started.
// A growth that fails (the memory manager logs it) fails the writer for good: later writes do
// nothing, Failed() answers true, and the buffer keeps what was written before. One thread at a
// time.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Containers/StringFwd.h"
#include "Runtime/Core/Utilities/ByteOrder.h"
#include "Runtime/Core/Utilities/ByteReader.h"

#include <cstddef>
#include <cstdint>

class ByteWriter
{
public:
    ByteWriter(dynamic_array<uint8_t>& out, ByteOrder order)
        : m_Out(out), m_Origin(out.size()), m_Order(order), m_Failed(false)
    {
    }

    ByteOrder GetByteOrder() const { return m_Order; }
    bool Failed() const { return m_Failed; }
    // Bytes written by this writer so far.
    size_t Position() const { return m_Out.size() - m_Origin; }

    // A value of type T (an integer, enum, float or double) in the writer's byte order.
    template <typename T> void WriteValue(T value)
    {
        if (uint8_t* at = Grow(sizeof(T)))
            StoreValue<T>(at, value, m_Order);
    }
    void WriteU8(uint8_t value) { WriteValue(value); }
    void WriteI8(int8_t value) { WriteValue(value); }
    void WriteU16(uint16_t value) { WriteValue(value); }
    void WriteI16(int16_t value) { WriteValue(value); }
    void WriteU32(uint32_t value) { WriteValue(value); }
    void WriteI32(int32_t value) { WriteValue(value); }
    void WriteU64(uint64_t value) { WriteValue(value); }
    void WriteI64(int64_t value) { WriteValue(value); }
    void WriteF32(float value) { WriteValue(value); }
    void WriteF64(double value) { WriteValue(value); }

    void WriteBytes(const void* data, size_t count);
    // The text and its NUL; a null text writes the empty string.
    void WriteCString(const char* text);
    void WriteCString(const char* text, size_t length);
    void WriteCString(const core::string& text);
    // count zero bytes.
    void WriteZeros(size_t count);
    // Zero bytes up to the next multiple of alignment counted from where the writer started.
    void Align(size_t alignment);

    // The shape that symmetric record code uses for both directions (ByteReader has the same):
    // Transfer writes its argument, Pad writes zero bytes that carry nothing.
    // A written string always ends with its NUL, so the reader's rule for a missing one does
    // not apply.
    template <typename T> void Transfer(T& value) { WriteValue<T>(value); }
    void TransferCString(core::string& text, CStringEnd) { WriteCString(text); }
    void Pad(size_t count) { WriteZeros(count); }

private:
    // Room for count more bytes at the end of the buffer, or null once failed.
    uint8_t* Grow(size_t count)
    {
        const size_t at = m_Out.size();
        if (m_Failed || !m_Out.resize_uninitialized(at + count))
        {
            m_Failed = true;
            return nullptr;
        }
        return m_Out.data() + at;
    }

    dynamic_array<uint8_t>& m_Out;
    size_t m_Origin;
    ByteOrder m_Order;
    bool m_Failed;
};
