#pragma once
// Float to half-float conversion through a 256-entry table indexed by the float's biased
// exponent. Each entry holds the half's base bits in bits 0-15 and a mantissa shift in bits
// 16-23, both prepared with one extra bit of precision so that the converter can round to
// nearest (ties upward) with a single add. The table is filled once by the start-up
// registry (order 0) and is read-only afterwards, so the converters may run on any thread
// once the runtime is up. Nothing here allocates or logs.

#include <cstdint>
#include <cstring>

extern uint32_t g_FloatToHalfTable[256];

// Fills g_FloatToHalfTable; idempotent.
void BuildFloatToHalfTable();

inline uint16_t FloatToHalf(float value)
{
    uint32_t bits;
    std::memcpy(&bits, &value, sizeof(bits));
    const uint32_t sign = (bits >> 16) & 0x8000u;
    const uint32_t exponent = (bits >> 23) & 0xFFu;
    const uint32_t mantissa = bits & 0x7FFFFFu;
    const uint32_t entry = g_FloatToHalfTable[exponent];
    const uint32_t base = entry & 0xFFFFu;
    const uint32_t shift = (entry >> 16) & 0xFFu;
    if (exponent == 0xFFu && mantissa != 0)
    {
        // Not-a-number keeps its top mantissa bits, and bit 8 is set so that the mantissa can
        // never come out zero and turn the value into an infinity.
        return static_cast<uint16_t>(sign | 0x100u | (((base | (mantissa >> 12)) >> 1) & 0x7FFFu));
    }
    return static_cast<uint16_t>(sign | (((base | (mantissa >> shift)) + 1u) >> 1));
}

// Exact: every half value is representable as a float (denormals included).
inline float HalfToFloat(uint16_t half)
{
    const uint32_t sign = static_cast<uint32_t>(half & 0x8000u) << 16;
    uint32_t exponent = (half >> 10) & 0x1Fu;
    uint32_t mantissa = half & 0x3FFu;
    uint32_t bits;
    if (exponent == 0x1Fu)
        bits = sign | 0x7F800000u | (mantissa << 13);
    else if (exponent != 0)
        bits = sign | ((exponent + 112u) << 23) | (mantissa << 13);
    else if (mantissa == 0)
        bits = sign;
    else
    {
        // Denormal half: normalise the mantissa into a float exponent.
        exponent = 113u;
        while ((mantissa & 0x400u) == 0)
        {
            mantissa <<= 1;
            --exponent;
        }
        bits = sign | (exponent << 23) | ((mantissa & 0x3FFu) << 13);
    }
    float result;
    std::memcpy(&result, &bits, sizeof(result));
    return result;
}
