#pragma once
// Colour helpers: the colour of a black body at a temperature, the parser of HTML-style
// colour strings used by rich-text colour tags, and the project's active colour space.
// ColorFromTemperature and ParseHtmlColor are pure and may run on any thread; a string that
// does not parse is answered with false (no log: rich text passes user text through here).
// The active colour space is set by the player settings on the main thread when they load
// and read from anywhere afterwards.

#include "Runtime/Core/Containers/StringFwd.h"
#include "Runtime/Core/Math/Color.h"

#include <cstddef>

enum ColorSpace
{
    // No player settings exist (yet).
    kUninitializedColorSpace = -1,
    kGammaColorSpace = 0,
    kLinearColorSpace = 1
};

// Kelvin; below 1000 K every input gives the colour of 1000 K, above 40000 K that of 40000 K.
ColorRGBA ColorFromTemperature(float kelvin);

// "#RGB", "#RGBA", "#RRGGBB", "#RRGGBBAA" (hexadecimal, either case) or one of the 22 named
// colours (case ignored). out is set to opaque white first, so a failed parse leaves white.
bool ParseHtmlColor(const core::string& text, ColorRGBA32& out);
bool ParseHtmlColor(const char* text, size_t length, ColorRGBA32& out);

// The player settings' "m_ActiveColorSpace" once the player settings exist, else
// kUninitializedColorSpace.
int GetActiveColorSpace();
// Called by the player settings when they load (their value) and when they go away
// (kUninitializedColorSpace).
void SetActiveColorSpace(int colorSpace);

// The sRGB transfer curve one channel at a time, for values kept linear in a linear project:
// exactly 1 stays 1 and values above 1 use the power 2.2 (0.45454547 back), not the curve.
float GammaToLinearSpace(float value);
float LinearToGammaSpace(float value);

// The decode values (multiplier, exponent, bias, encoding flag) shaders read beside a texture
// in an HDR-encoded usage mode; linearDecode is the texture's colour space of the data in a
// linear project and 0 otherwise. Usage mode 0 gives (1, 1, 0, 0).
void TextureHDRDecodeValues(int usageMode, int linearDecode, float out[4]);
