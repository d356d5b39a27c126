/*
 * Moves between two 64-bit words and the sixteen stored bytes by shifting, never by copying
 * memory, so host byte order plays no part.
 */
#include "Runtime/Core/Hash/Hash128.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Hash/SpookyHash.h"

#include <cstdio>

void Hash128::SetWords(uint64_t word0, uint64_t word1)
{
    for (int i = 0; i < 8; ++i)
    {
        bytes[i] = static_cast<uint8_t>(word0 >> (8 * i));
        bytes[8 + i] = static_cast<uint8_t>(word1 >> (8 * i));
    }
}

uint64_t Hash128::GetWord(int index) const
{
    // Any index other than 0 selects the second word.
    const uint8_t* p = bytes + (index == 0 ? 0 : 8);
    uint64_t word = 0;
    // Starts at the most significant byte, undoing SetWords.
    for (int i = 7; i >= 0; --i)
        word = (word << 8) | p[i];
    return word;
}

bool Hash128::IsValid() const
{
    for (uint8_t b : bytes)
    {
        if (b != 0)
            return true;
    }
    return false;
}

Hash128 ComputeHash128(const void* data, size_t length)
{
    uint64_t word0 = 0;
    uint64_t word1 = 0;
    SpookyHash128(data, length, &word0, &word1);
    return Hash128(word0, word1);
}

core::string Hash128ToString(const Hash128& hash)
{
    // Room for 32 digits and a terminator; each snprintf call's terminator is overwritten by the
    // next pair.
    char text[33];
    for (int i = 0; i < 16; ++i)
        snprintf(text + 2 * i, 3, "%02hhx", hash.bytes[i]);
    return core::string(text, 32, kMemString);
}
