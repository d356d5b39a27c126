#pragma once
// A 128-bit content hash: sixteen bytes compared byte for byte, so the order of hashes does not
// depend on the host's byte order. A hash computed with ComputeHash128 holds SpookyHash's first
// result word in bytes 0-7 and its second in bytes 8-15, each little-endian, so the stored bytes
// are the same on every platform. A plain value type: any thread, no allocation except the text
// form, which returns a new engine string under label String.

#include "Runtime/Core/Containers/StringFwd.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

struct Hash128
{
    uint8_t bytes[16];

    Hash128() : bytes() {}
    // The two SpookyHash result words, stored little-endian.
    Hash128(uint64_t word0, uint64_t word1) { SetWords(word0, word1); }

    void SetWords(uint64_t word0, uint64_t word1);
    uint64_t GetWord(int index) const;

    // An all-zero hash stands for "no hash computed".
    bool IsValid() const;
    void Reset() { memset(bytes, 0, sizeof(bytes)); }

    bool operator==(const Hash128& other) const { return memcmp(bytes, other.bytes, sizeof(bytes)) == 0; }
    bool operator!=(const Hash128& other) const { return !(*this == other); }
    bool operator<(const Hash128& other) const { return memcmp(bytes, other.bytes, sizeof(bytes)) < 0; }

    // Stored form: sixteen "UInt8" fields "bytes[0]" to "bytes[15]", one byte each.
    static const char* GetTypeString() { return "Hash128"; }
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        static const char* const kByteNames[16] = {
            "bytes[0]", "bytes[1]", "bytes[2]",  "bytes[3]",  "bytes[4]",  "bytes[5]",  "bytes[6]",  "bytes[7]",
            "bytes[8]", "bytes[9]", "bytes[10]", "bytes[11]", "bytes[12]", "bytes[13]", "bytes[14]", "bytes[15]",
        };
        for (int i = 0; i < 16; ++i)
            transfer.Transfer(bytes[i], kByteNames[i]);
    }
};

static_assert(sizeof(Hash128) == 16, "Hash128 is stored as exactly sixteen bytes");

// SpookyHash128 of the data from seeds 0 and 0.
Hash128 ComputeHash128(const void* data, size_t length);

// 32 lower-case hexadecimal digits, two per byte in byte order.
core::string Hash128ToString(const Hash128& hash);
