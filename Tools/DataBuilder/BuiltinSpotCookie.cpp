/*
 * Computes a round falloff and stores it, texel by texel, as the alpha of a one-level square
 * texture added to the given file.
 */
#include "Tools/DataBuilder/BuiltinSpotCookie.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Textures/Texture2D.h"
#include "Tools/DataBuilder/DataFileBuilder.h"

#include <algorithm>
#include <cmath>

float BuiltinSpotCookieValue(float x, float y)
{
    // Moves 0..1 to -1..1, so that the distance is measured from the middle.
    const float dx = x * 2.0f - 1.0f, dy = y * 2.0f - 1.0f;
    // The disc reaches 0 a little inside the edge so that the clamped border stays dark.
    const float r = std::sqrt(dx * dx + dy * dy) / 0.9f;
    const float t = std::min(std::max(1.0f - r, 0.0f), 1.0f);
    // Smoothstep, flat at both ends. At x 0.725, y 0.5, dx is 0.45, r and t are 0.5, and the value
    // is 0.25 * 2 = 0.5.
    return t * t * (3.0f - 2.0f * t);
}

bool AddBuiltinSpotCookie(DataFileBuilder& file)
{
    Texture2D* texture = file.Add<Texture2D>(kBuiltinSpotCookieLocalId);
    if (texture == nullptr)
        return false;
    texture->Reset();
    texture->SetName("Soft");
    const int size = kBuiltinSpotCookieSize;
    if (!texture->InitTexture(size, size, kTexFormatAlpha8, 1, 1))
    {
        ErrorString("The built-in spot cookie could not be made.");
        return false;
    }
    uint8_t* pixels = texture->GetRawImageDataForWrite();
    if (pixels == nullptr)
        return false;
    for (int y = 0; y < size; ++y)
        for (int x = 0; x < size; ++x)
        {
            // Half a texel is added to sample at texel centres, which keeps the disc symmetric:
            // columns 0 and 63 lie equally far from the middle.
            const float value =
                BuiltinSpotCookieValue((float(x) + 0.5f) / float(size), (float(y) + 0.5f) / float(size));
            pixels[y * size + x] = uint8_t(std::lround(value * 255.0f));
        }
    texture->RebuildMipMap();
    texture->SetWrapMode(1);
    return true;
}
