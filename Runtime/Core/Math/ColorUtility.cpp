/*
 * Supplies colour conversions that depend on their arguments alone, plus one process-wide setting.
 * The parser sends "#" text through a digit buffer and other text through a linear search of a
 * name table, and both paths end in a packed ColorRGBA32. The temperature, transfer-curve and HDR
 * functions pick a formula or constants by input range or mode. None of these conversions reads
 * the stored colour space, so the caller chooses between linear and gamma itself.
 */
#include "Runtime/Core/Math/ColorUtility.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cmath>

namespace
{
// Written by the player settings on the main thread; constant-initialised, so it reads
// kUninitializedColorSpace before any settings exist.
int s_ActiveColorSpace = kUninitializedColorSpace;

struct NamedColor
{
    // Must be lower case: EqualsNoCase folds only the text it is given, so a capital here could
    // not match.
    const char* name;
    uint8_t r, g, b, a;
};

// Searched in this order; the first match wins.
const NamedColor kNamedColors[] = {
    {"red", 255, 0, 0, 255},       {"cyan", 0, 255, 255, 255},        {"blue", 0, 0, 255, 255},
    {"darkblue", 0, 0, 160, 255},  {"lightblue", 173, 216, 230, 255}, {"purple", 128, 0, 128, 255},
    {"yellow", 255, 255, 0, 255},  {"lime", 0, 255, 0, 255},          {"fuchsia", 255, 0, 255, 255},
    {"white", 255, 255, 255, 255}, {"aqua", 0, 255, 255, 255},        {"silver", 192, 192, 192, 255},
    {"grey", 128, 128, 128, 255},  {"black", 0, 0, 0, 255},           {"orange", 255, 165, 0, 255},
    {"brown", 165, 42, 42, 255},   {"maroon", 128, 0, 0, 255},        {"green", 0, 128, 0, 255},
    {"olive", 128, 128, 0, 255},   {"navy", 0, 0, 128, 255},          {"teal", 0, 128, 128, 255},
    {"magenta", 255, 0, 255, 255},
};

// Exactly length characters, so an embedded NUL cannot end the comparison early.
bool EqualsNoCase(const char* text, size_t length, const char* name)
{
    size_t i = 0;
    for (; i < length; ++i)
    {
        // Testing for the end of the name first keeps a longer text from reading past it.
        if (name[i] == '\0' || ToLowerASCII(text[i]) != name[i])
            return false;
    }
    // Rejects a mere prefix: "re" uses up its text while "red" still has a letter left.
    return name[i] == '\0';
}

// The divisors passed in stay above zero over the range of u each formula is used for, so no zero
// check is needed; keep that true when changing coefficients or limits.
float Clamp01Ratio(float numerator, float denominator)
{
    return Clamp01(numerator / denominator);
}
} // namespace

ColorRGBA ColorFromTemperature(float kelvin)
{
    // !(kelvin >= 1000) also sends not-a-number to the 1000 K colour.
    const float u = !(kelvin >= 1000.0f) ? 1.0f : Min(kelvin, 40000.0f) / 1000.0f;
    // The fits work in thousands of kelvin, so u runs from 1 to 40. For 1000 K, u = 1 gives
    // roughly (1, 0.042, 0.003), a deep red.
    const float u2 = u * u;

    float red, green, blue;
    if (u < 6.57f)
    {
        red = 1.0f;
        green = Clamp01Ratio(111.543f * u2 + 414.271f * u - 399.809f, 84.7356f * u2 + 164.143f * u + 2779.24f);
    }
    else
    {
        red = Clamp01Ratio(0.000633715f * u2 + 0.216422f * u + 1.35651f, 0.918711f * u - 3.24223f);
        green = Clamp01Ratio(0.689955f * u2 + 734.616f * u + 1370.38f, 1699.87f * u - 4625.69f);
    }
    // Unlike the test above, this one includes 6.57: at 6570 K red comes from the upper formula,
    // about 1.004 clamped to 1, and blue from the lower one, about 0.998, so neither jumps
    // visibly.
    if (u <= 6.57f)
        blue = Clamp01Ratio(183.62f * u2 - 523.53f * u + 348.963f, 78.8614f * u2 - 214.52f * u + 2848.82f);
    else
        blue = 1.0f;
    return ColorRGBA(red, green, blue, 1.0f);
}

bool ParseHtmlColor(const char* text, size_t length, ColorRGBA32& out)
{
    out = ColorRGBA32(255, 255, 255, 255);
    if (text == nullptr || length == 0)
        return false;

    if (text[0] == '#')
    {
        // Lengths count the '#', so the longest form, eight digits, has length 9.
        if (length > 9)
            return false;
        // Every digit is checked before out is written again, so a bad one leaves it white and the
        // conversion below never sees -1.
        for (size_t i = 1; i < length; ++i)
            if (HexDigitValue(text[i]) < 0)
                return false;

        // Short forms double each digit: #F80 reads as #FF8800.
        char digits[8];
        size_t digitCount;
        if (length == 4 || length == 5)
        {
            digitCount = (length - 1) * 2;
            for (size_t i = 1; i < length; ++i)
                digits[(i - 1) * 2] = digits[(i - 1) * 2 + 1] = text[i];
        }
        else if (length == 7 || length == 9)
        {
            digitCount = length - 1;
            for (size_t i = 1; i < length; ++i)
                digits[i - 1] = text[i];
        }
        else
            return false;

        // Alpha starts at 255 and is replaced only when eight digits are present. "#F80" has
        // digitCount 6 and gives 255, 136, 0 with alpha 255.
        uint8_t bytes[4] = {255, 255, 255, 255};
        for (size_t b = 0; b < digitCount / 2; ++b)
            bytes[b] = static_cast<uint8_t>(HexDigitValue(digits[b * 2]) * 16 + HexDigitValue(digits[b * 2 + 1]));
        out = ColorRGBA32(bytes[0], bytes[1], bytes[2], bytes[3]);
        return true;
    }

    for (const NamedColor& color : kNamedColors)
    {
        if (EqualsNoCase(text, length, color.name))
        {
            out = ColorRGBA32(color.r, color.g, color.b, color.a);
            return true;
        }
    }
    return false;
}

bool ParseHtmlColor(const core::string& text, ColorRGBA32& out)
{
    return ParseHtmlColor(text.c_str(), text.size(), out);
}

int GetActiveColorSpace()
{
    return s_ActiveColorSpace;
}

void SetActiveColorSpace(int colorSpace)
{
    s_ActiveColorSpace = colorSpace;
}

float GammaToLinearSpace(float value)
{
    // Negative input also takes this straight segment and stays negative, whereas
    // LinearToGammaSpace turns it into 0, so negatives do not survive a round trip.
    if (value <= 0.04045f)
        return value / 12.92f;
    if (value < 1.0f)
        return std::pow((value + 0.055f) / 1.055f, 2.4f);
    if (value == 1.0f)
        return 1.0f;
    return std::pow(value, 2.2f);
}

float LinearToGammaSpace(float value)
{
    if (value <= 0.0f)
        return 0.0f;
    if (value <= 0.0031308f)
        return value * 12.92f;
    if (value < 1.0f)
        return 1.055f * std::pow(value, 0.4166667f) - 0.055f;
    if (value == 1.0f)
        return 1.0f;
    return std::pow(value, 0.45454547f);
}

void TextureHDRDecodeValues(int usageMode, int linearDecode, float out[4])
{
    const bool linear = linearDecode != 0;
    // Modes without a case keep these neutral values, the same as mode 0.
    float values[4] = {1.0f, 1.0f, 0.0f, 0.0f};
    switch (usageMode)
    {
    case 1:
    case 7:
        // The linear multipliers are the gamma ones raised to 2.2: 2 becomes 4.594794 here, and 5
        // becomes 34.493244 below.
        values[0] = linear ? 4.594794f : 2.0f;
        break;
    case 2:
    case 5:
        values[0] = linear ? 34.493244f : 5.0f;
        values[1] = linear ? 2.2f : 1.0f;
        values[3] = 1.0f;
        break;
    case 4:
        values[0] = 2.0f;
        values[2] = -1.0f;
        break;
    default:
        break;
    }
    for (int i = 0; i < 4; ++i)
        out[i] = values[i];
}
