#pragma once
// A small string of 16-bit units converted from UTF-8, for the font and text code. It owns
// its storage (allocated under the label given, 16-byte aligned) unless it is empty, in
// which case it holds nothing at all. Not thread-safe; a string belongs to one thread at a
// time. Malformed UTF-8 or a failed allocation leaves the string empty (the allocator logs
// its failure; the conversion's is silent, as with every UTF-8 conversion).

#include "Runtime/Core/Allocator/MemoryLabels.h"

#include <cstddef>
#include <cstdint>

class UTF16String
{
public:
    explicit UTF16String(MemoryLabel label = kMemString);
    UTF16String(const char* utf8, MemoryLabel label);
    UTF16String(const char* utf8, size_t byteLength, MemoryLabel label);
    UTF16String(const UTF16String& other, MemoryLabel label);
    UTF16String(const UTF16String& other) : UTF16String(other, other.m_Label) {}
    ~UTF16String();

    UTF16String& operator=(const UTF16String& other);

    const uint16_t* GetData() const { return m_Data; }
    int32_t GetLength() const { return m_Length; }
    bool OwnsData() const { return m_Owns != 0; }
    bool IsEmpty() const { return m_Length == 0; }
    MemoryLabel GetMemoryLabel() const { return m_Label; }

private:
    void Assign(const uint16_t* units, int32_t length);
    void Release();

    uint16_t* m_Data;
    int32_t m_Length;
    uint8_t m_Owns;
    MemoryLabel m_Label;
};
