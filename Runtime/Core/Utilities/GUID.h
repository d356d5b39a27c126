#pragma once
// A 128-bit identifier of four 32-bit words. A default-constructed GUID is all zero, the empty
// GUID, which stands for "none". Init fills it from the platform's random source; any thread may
// call it. The text form is 32 lower-case hexadecimal digits; parsing text that is not exactly
// that gives the empty GUID, which the caller treats as the failure (nothing is logged, so
// parsing can also be used to ask whether a text is a GUID).

#include "Runtime/Core/Containers/StringFwd.h"

#include <cstddef>
#include <cstdint>

struct GUID
{
    uint32_t data[4];

    GUID() : data{0, 0, 0, 0} {}
    GUID(uint32_t a, uint32_t b, uint32_t c, uint32_t d) : data{a, b, c, d} {}

    // A new random (version 4) identifier: sixteen random bytes in order, word i taking bytes
    // 4i..4i+3 in memory order.
    void Init();

    bool IsValid() const { return (data[0] | data[1] | data[2] | data[3]) != 0; }
    uint32_t GetHash() const { return data[0] ^ data[1] ^ data[2] ^ data[3]; }

    bool operator==(const GUID& other) const
    {
        return data[0] == other.data[0] && data[1] == other.data[1] && data[2] == other.data[2] &&
               data[3] == other.data[3];
    }
    bool operator!=(const GUID& other) const { return !(*this == other); }
    // Word by word, first word most significant.
    bool operator<(const GUID& other) const;

    // Stored form: the type-tree name and the four words in order. TransferFunction is any of the
    // serialization transfers: Transfer(value, name) visits one named field.
    static const char* GetTypeString() { return "GUID"; }
    template <class TransferFunction> void Transfer(TransferFunction& transfer)
    {
        transfer.Transfer(data[0], "data[0]");
        transfer.Transfer(data[1], "data[1]");
        transfer.Transfer(data[2], "data[2]");
        transfer.Transfer(data[3], "data[3]");
    }
};

const size_t kGUIDStringLength = 32;

// For each word i its eight digits go to positions 8i..8i+7, least significant digit first.
// Writes exactly kGUIDStringLength characters and no terminator.
void GUIDToString(const GUID& guid, char* buffer);
core::string GUIDToString(const GUID& guid);

// The inverse of GUIDToString: exactly 32 hexadecimal digits (either letter case), otherwise the
// empty GUID.
GUID StringToGUID(const char* text, size_t length);
GUID StringToGUID(const core::string& text);
