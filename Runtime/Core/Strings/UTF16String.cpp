/*
 * Builds 16-bit text from UTF-8 or from another string and frees its own buffer. Constructors
 * begin in the empty state and set m_Data, m_Length and m_Owns together once a buffer holds
 * converted or copied units, so a failure path can simply return. Assign overwrites those fields
 * without freeing, so an existing buffer has to go through Release first.
 */
#include "Runtime/Core/Strings/UTF16String.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Strings/UTF8.h"

#include <cstring>

namespace
{
// The length is a signed 32-bit count; longer text is converted up to this many bytes.
const size_t kMaxBytes = 0x7FFFFFFF;
} // namespace

UTF16String::UTF16String(MemoryLabel label) : m_Data(nullptr), m_Length(0), m_Owns(0), m_Label(label) {}

UTF16String::UTF16String(const char* utf8, MemoryLabel label)
    : UTF16String(utf8, utf8 != nullptr ? std::strlen(utf8) : 0, label)
{
}

UTF16String::UTF16String(const char* utf8, size_t byteLength, MemoryLabel label)
    : m_Data(nullptr), m_Length(0), m_Owns(0), m_Label(label)
{
    if (utf8 == nullptr || byteLength == 0)
        return;
    // One unit per byte is always enough for UTF-8.
    const size_t bytes = byteLength < kMaxBytes ? byteLength : kMaxBytes;
    uint16_t* units =
        static_cast<uint16_t*>(AllocateWithLabel(bytes * sizeof(uint16_t), 16, label, 0, __FILE__, __LINE__));
    if (units == nullptr)
        return;
    size_t produced = 0;
    // A lone byte 0xE2 converts successfully to zero units, because a sequence cut off at the end
    // is dropped; the buffer is then freed so that an empty string owns nothing.
    if (!UTF8ToUTF16(utf8, bytes, units, produced) || produced == 0)
    {
        FreeWithLabel(units, label);
        return;
    }
    m_Data = units;
    m_Length = static_cast<int32_t>(produced);
    m_Owns = 1;
}

UTF16String::UTF16String(const UTF16String& other, MemoryLabel label)
    : m_Data(nullptr), m_Length(0), m_Owns(0), m_Label(label)
{
    Assign(other.m_Data, other.m_Length);
}

UTF16String::~UTF16String()
{
    Release();
}

UTF16String& UTF16String::operator=(const UTF16String& other)
{
    if (this != &other)
    {
        // The old units go first, so a failed copy leaves this string empty rather than unchanged.
        // m_Label stays as it was, and the copy is allocated under it.
        Release();
        Assign(other.m_Data, other.m_Length);
    }
    return *this;
}

void UTF16String::Assign(const uint16_t* units, int32_t length)
{
    if (units == nullptr || length <= 0)
        return;
    uint16_t* copy = static_cast<uint16_t*>(
        AllocateWithLabel(static_cast<size_t>(length) * sizeof(uint16_t), 16, m_Label, 0, __FILE__, __LINE__));
    if (copy == nullptr)
        return;
    std::memcpy(copy, units, static_cast<size_t>(length) * sizeof(uint16_t));
    m_Data = copy;
    m_Length = length;
    m_Owns = 1;
}

void UTF16String::Release()
{
    if (m_Owns != 0)
        FreeWithLabel(m_Data, m_Label);
    m_Data = nullptr;
    m_Length = 0;
    m_Owns = 0;
}
