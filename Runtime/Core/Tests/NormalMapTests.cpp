/*
 * Checks the in-place conversion of four-byte normal map pixels that hold y in byte 1 and x in
 * byte 3 into x, y, z and full alpha.
 */
#include "Runtime/Core/Math/NormalMap.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>

namespace
{
TEST(NormalMap, TwoChannelPixelsGetTheirZAndFullAlpha)
{
    struct Case
    {
        uint8_t in[4];
        uint8_t out[4];
    };
    // A byte b means b / 255 * 2 - 1 for x and y, but z is stored as z * 255, cut to a whole
    // number: bytes 200 and 64 give x = 0.569, y = -0.498, z = 0.655, so 166. Past the unit circle
    // z is 0.
    const Case cases[] = {
        {{7, 128, 9, 128}, {128, 128, 254, 255}}, // flat: x = y = 1/255
        {{0, 255, 0, 255}, {255, 255, 0, 255}},   // x = y = 1: past the unit circle
        {{0, 0, 0, 0}, {0, 0, 0, 255}},           // x = y = -1
        {{0, 128, 0, 255}, {255, 128, 0, 255}},   // x = 1, y = 1/255: just past the circle
        {{0, 64, 0, 200}, {200, 64, 166, 255}},
    };
    uint8_t pixels[sizeof(cases) / sizeof(cases[0])][4];
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        for (int b = 0; b < 4; ++b)
            pixels[i][b] = cases[i].in[b];
    ConvertNormalMapXYToXYZ(&pixels[0][0], sizeof(cases) / sizeof(cases[0]));
    for (size_t i = 0; i < sizeof(cases) / sizeof(cases[0]); ++i)
        for (int b = 0; b < 4; ++b)
            EXPECT_EQ(int(cases[i].out[b]), int(pixels[i][b])) << "pixel " << i << " byte " << b;
    ConvertNormalMapXYToXYZ(nullptr, 4);
}
} // namespace
