/*
 * Tests the conversion between 32-bit floats and 16-bit halves in both directions. Hand-made bit
 * patterns fix the special cases and the rounding, then all 65536 halves are decoded, compared
 * with the format's formula and, except for infinities and not-a-number, encoded again. The last
 * test samples neighbouring halves and probes the rounding at their midpoint.
 */
#include "Runtime/Core/Math/Half.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace
{
// Copies the bytes because reading a float through an integer pointer is undefined behaviour.
uint32_t FloatBits(float f)
{
    uint32_t bits;
    std::memcpy(&bits, &f, sizeof(bits));
    return bits;
}

TEST(HalfFloat, ConvertsKnownValues)
{
    struct Row
    {
        float value;
        uint16_t half;
        const char* what;
    };
    // Half bit patterns from the IEEE 754 binary16 layout, by hand.
    const Row rows[] = {
        {1.0f, 0x3C00, "one"},
        {-2.0f, 0xC000, "minus two"},
        {0.0f, 0x0000, "zero"},
        {-0.0f, 0x8000, "negative zero"},
        {65504.0f, 0x7BFF, "largest half"},
        {65519.0f, 0x7BFF, "below the rounding midpoint to infinity"},
        {65520.0f, 0x7C00, "rounds to infinity"},
        {1e6f, 0x7C00, "overflow"},
        {std::numeric_limits<float>::infinity(), 0x7C00, "infinity"},
        {-std::numeric_limits<float>::infinity(), 0xFC00, "negative infinity"},
        {std::ldexp(1.0f, -14), 0x0400, "smallest normal"},
        {std::ldexp(1.0f, -24), 0x0001, "smallest denormal"},
        {std::ldexp(1.0f, -25), 0x0001, "half the smallest denormal rounds up"},
        {std::ldexp(1.0f, -26), 0x0000, "underflow"},
        {std::ldexp(3.0f, -16), 0x0300, "denormal 0.75 * 2^-14"},
        {1.0f + std::ldexp(1.0f, -11), 0x3C01, "tie between 1 and the next half rounds upward"},
        {1.0f / 3.0f, 0x3555, "one third"},
        {0.1f, 0x2E66, "one tenth"},
    };
    for (const Row& row : rows)
        EXPECT_EQ(row.half, FloatToHalf(row.value)) << row.what;
}

TEST(HalfFloat, NotANumberStaysNotANumber)
{
    const float nans[] = {std::numeric_limits<float>::quiet_NaN(), -std::numeric_limits<float>::quiet_NaN(),
                          std::numeric_limits<float>::signaling_NaN()};
    // The smallest payload: only the lowest float mantissa bit set, which the shift drops.
    uint32_t tinyPayloadBits = 0x7F800001u;
    float tinyPayload;
    std::memcpy(&tinyPayload, &tinyPayloadBits, sizeof(tinyPayload));
    for (float nan : nans)
    {
        const uint16_t h = FloatToHalf(nan);
        // Not-a-number needs all exponent bits set and a mantissa other than zero. With a zero
        // mantissa the same exponent means infinity.
        EXPECT_EQ(0x7C00, h & 0x7C00);
        EXPECT_NE(0, h & 0x3FF);
        EXPECT_EQ((FloatBits(nan) >> 16) & 0x8000u, h & 0x8000u) << "sign kept";
    }
    const uint16_t h = FloatToHalf(tinyPayload);
    EXPECT_EQ(0x7C00, h & 0x7C00);
    EXPECT_NE(0, h & 0x3FF) << "a tiny payload must not turn into infinity";
}

TEST(HalfFloat, HalfToFloatMatchesTheBinary16Formula)
{
    // The counter is wider than a half, since a 16-bit one would wrap to 0 and loop forever.
    for (uint32_t h = 0; h < 0x10000u; ++h)
    {
        const uint32_t exponent = (h >> 10) & 0x1F, mantissa = h & 0x3FF;
        const float sign = (h & 0x8000u) ? -1.0f : 1.0f;
        const float value = HalfToFloat(static_cast<uint16_t>(h));
        if (exponent == 0x1F)
        {
            if (mantissa == 0)
                EXPECT_EQ(sign * std::numeric_limits<float>::infinity(), value);
            else
                EXPECT_TRUE(std::isnan(value)) << h;
            continue;
        }
        const double expected =
            exponent == 0 ? std::ldexp(double(mantissa), -24) : std::ldexp(1.0 + mantissa / 1024.0, int(exponent) - 15);
        // Negative and positive zero compare equal here. The round trip on bit patterns is what
        // tells 0x8000 from 0x0000.
        ASSERT_EQ(float(sign * expected), value) << "half 0x" << std::hex << h;
        // Every half survives the round trip through float.
        ASSERT_EQ(h, FloatToHalf(value)) << "half 0x" << std::hex << h;
    }
}

TEST(HalfFloat, RoundsToTheNearestHalf)
{
    // Between two neighbouring positive halves, a float below the midpoint goes down and one at
    // or above it goes up.
    for (uint16_t h = 0x0001; h < 0x7BFF; h = static_cast<uint16_t>(h + 97))
    {
        const double low = HalfToFloat(h), high = HalfToFloat(static_cast<uint16_t>(h + 1));
        // The midpoint needs just one bit more than a half's mantissa, so it fits a float exactly
        // and the float next to it is truly below the tie.
        const double mid = (low + high) * 0.5;
        const float below = std::nextafter(static_cast<float>(mid), 0.0f);
        EXPECT_EQ(h, FloatToHalf(below)) << std::hex << h;
        EXPECT_EQ(h + 1, FloatToHalf(static_cast<float>(mid))) << std::hex << h;
    }
}
} // namespace
