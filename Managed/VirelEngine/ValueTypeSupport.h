#pragma once
// Helpers shared by the script math value types: the float bit pattern their hash codes start
// from, the hash combination, the float equality of Equals (NaN equals NaN) and the class
// library's smaller/larger of two floats (NaN propagates). Pure inline functions, callable from
// any thread.
//
// Hash codes combine 32-bit patterns with shifts. The shifts run on unsigned values: a left
// shift drops the bits that leave the word, a right shift is arithmetic (copies the sign bit)
// as the class library's int shift is; nothing overflows a signed integer.

#include <cstdint>
#include <cstring>

namespace VirelEngine
{
// The 32-bit pattern of f read as a signed integer.
inline int32_t FloatHash(float f)
{
    int32_t bits;
    memcpy(&bits, &f, sizeof(bits));
    return bits;
}

inline int32_t HashShiftLeft(int32_t value, unsigned count)
{
    return static_cast<int32_t>(static_cast<uint32_t>(value) << count);
}

inline int32_t HashShiftRight(int32_t value, unsigned count)
{
    const uint32_t bits = static_cast<uint32_t>(value);
    const uint32_t sign = (bits & 0x80000000u) != 0 ? ~(0xFFFFFFFFu >> count) : 0u;
    return static_cast<int32_t>((bits >> count) | sign);
}

// a ^ (b << 2) ^ (c >> 2) ^ (d >> 1): the combination of every value type's hash code.
inline int32_t HashCombine(int32_t a, int32_t b, int32_t c = 0, int32_t d = 0)
{
    return a ^ HashShiftLeft(b, 2) ^ HashShiftRight(c, 2) ^ HashShiftRight(d, 1);
}

// Equality of Equals: == for numbers (so +0 equals -0), and a NaN equals a NaN.
inline bool FloatEquals(float a, float b)
{
    return a == b || (a != a && b != b);
}

// The smaller and larger of two floats as the class library computes them: a NaN operand gives
// NaN (unlike Mathf's Min and Max, which pick by one comparison).
inline float SmallerOf(float a, float b)
{
    if (a < b)
        return a;
    if (a != a)
        return a;
    return b;
}

inline float LargerOf(float a, float b)
{
    if (a > b)
        return a;
    if (a != a)
        return a;
    return b;
}
} // namespace VirelEngine
