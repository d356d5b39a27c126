/*
 * Covers three colour helpers: parsing HTML colour text, turning a temperature in kelvin into a
 * colour, and the process-wide active colour space. The first two run from tables of inputs and
 * expected channels, including malformed text and out-of-range temperatures. The last changes
 * shared state and puts it back.
 */
#include "Runtime/Core/Math/ColorUtility.h"

#include "Runtime/Core/Containers/String.h"

#include <gtest/gtest.h>

#include <limits>

namespace
{
TEST(ColorUtility, ParseHtmlColor)
{
    struct Row
    {
        const char* text;
        bool ok;
        uint8_t r, g, b, a;
    };
    // Three or four digits are doubled, so "#1234" gives 0x11, 0x22, 0x33, 0x44, while six or
    // eight are read in pairs. Without alpha digits alpha is 255. Names match as a whole and
    // ignore case; "grey" is known but "gray" is not.
    const Row rows[] = {
        {"#F00", true, 255, 0, 0, 255},
        {"#ff000080", true, 255, 0, 0, 128},
        {"#aBc", true, 0xAA, 0xBB, 0xCC, 255},
        {"#1234", true, 0x11, 0x22, 0x33, 0x44},
        {"#123456", true, 0x12, 0x34, 0x56, 255},
        {"#0a0B0c0D", true, 0x0A, 0x0B, 0x0C, 0x0D},
        {"Red", true, 255, 0, 0, 255},
        {"MAGENTA", true, 255, 0, 255, 255},
        {"lightBlue", true, 173, 216, 230, 255},
        {"grey", true, 128, 128, 128, 255},
        {"darkblue", true, 0, 0, 160, 255},
        {"#12345", false, 255, 255, 255, 255},
        {"#GG0000", false, 255, 255, 255, 255},
        {"#12", false, 255, 255, 255, 255},
        {"#12345678", true, 0x12, 0x34, 0x56, 0x78},
        {"#123456789", false, 255, 255, 255, 255},
        {"#1234567890", false, 255, 255, 255, 255},
        {"#", false, 255, 255, 255, 255},
        {"", false, 255, 255, 255, 255},
        {"gray", false, 255, 255, 255, 255},
        {"reds", false, 255, 255, 255, 255},
        {"re", false, 255, 255, 255, 255},
        {" red", false, 255, 255, 255, 255},
    };
    for (const Row& row : rows)
    {
        // Starts as all zero, so the rows that fail prove that the parser writes opaque white
        // itself and does not leave the output untouched.
        ColorRGBA32 out(0u);
        EXPECT_EQ(row.ok, ParseHtmlColor(core::string(row.text), out)) << row.text;
        EXPECT_EQ(ColorRGBA32(row.r, row.g, row.b, row.a), out) << row.text << " gave 0x" << std::hex << out.rgba;
    }
}

TEST(ColorUtility, ParseHtmlColorComparesTheWholeText)
{
    // An embedded NUL must not let "red" match a longer text.
    const char text[] = {'r', 'e', 'd', '\0', 'x'};
    ColorRGBA32 out(0u);
    // sizeof passes all five bytes, including the NUL and the 'x'; the array has no terminator, so
    // the length alone bounds the read.
    EXPECT_FALSE(ParseHtmlColor(text, sizeof(text), out));
    EXPECT_EQ(ColorRGBA32(255, 255, 255, 255), out);
    EXPECT_FALSE(ParseHtmlColor(nullptr, 0, out));
}

TEST(ColorUtility, ColorFromTemperature)
{
    struct Row
    {
        float kelvin;
        float r, g, b;
    };
    // Expected values from the rational fits evaluated in double precision (python3).
    const Row rows[] = {
        {500.0f, 1.0f, 0.0416116f, 0.0033367f}, // below 1000 K: as 1000 K
        {1000.0f, 1.0f, 0.0416116f, 0.0033367f},
        {2700.0f, 1.0f, 0.3989093f, 0.0963334f},
        {6500.0f, 1.0f, 0.9433625f, 0.9827903f},
        {6570.0f, 1.0f, 0.9517204f, 0.9983156f}, // red and green upper fits, blue lower fit
        {6600.0f, 0.9968940f, 0.9477433f, 1.0f},
        {10000.0f, 0.6028888f, 0.7100564f, 1.0f},
        {40000.0f, 0.3291131f, 0.5027520f, 1.0f},
        {60000.0f, 0.3291131f, 0.5027520f, 1.0f}, // above 40000 K: as 40000 K
        {-5.0f, 1.0f, 0.0416116f, 0.0033367f},
        {std::numeric_limits<float>::quiet_NaN(), 1.0f, 0.0416116f, 0.0033367f},
    };
    // The NaN row expects the 1000 K colour. Comparisons with NaN are false, so the limiting of
    // the input has to be written so that NaN ends at the lower bound.
    for (const Row& row : rows)
    {
        const ColorRGBA c = ColorFromTemperature(row.kelvin);
        // The tolerance allows for single-precision arithmetic and for expected values rounded to
        // seven decimals. Alpha is not computed from the temperature here and must be exactly 1.
        EXPECT_NEAR(row.r, c.r, 2e-5f) << row.kelvin;
        EXPECT_NEAR(row.g, c.g, 2e-5f) << row.kelvin;
        EXPECT_NEAR(row.b, c.b, 2e-5f) << row.kelvin;
        EXPECT_EQ(1.0f, c.a) << row.kelvin;
    }
}

TEST(ColorUtility, ActiveColorSpaceIsUninitialisedUntilTheSettingsSetIt)
{
    // The colour space is shared by the whole process, so this also fails if an earlier test sets
    // it without putting it back.
    const int saved = GetActiveColorSpace();
    EXPECT_EQ(kUninitializedColorSpace, saved) << "no player settings exist in the core tests";
    SetActiveColorSpace(kLinearColorSpace);
    EXPECT_EQ(kLinearColorSpace, GetActiveColorSpace());
    SetActiveColorSpace(saved);
    EXPECT_EQ(saved, GetActiveColorSpace());
}
} // namespace
