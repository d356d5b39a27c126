/*
 * Rebuilds the third component of normals in place, pixel by pixel.
 */
#include "Runtime/Core/Math/NormalMap.h"

#include <cmath>

void ConvertNormalMapXYToXYZ(uint8_t* pixels, size_t count)
{
    if (pixels == nullptr)
        return;
    for (size_t i = 0; i < count; ++i)
    {
        uint8_t* p = pixels + i * 4;
        const float x = 2.0f * p[3] / 255.0f - 1.0f;
        const float y = 2.0f * p[1] / 255.0f - 1.0f;
        const float zSquared = 1.0f - x * x - y * y;
        uint8_t z = 0;
        if (zSquared >= 0.0f)
        {
            // For x = y = 128 the root is about 0.99998, scaled is about 254.996, and z becomes
            // 254.
            const float scaled = std::sqrt(zSquared) * 255.0f;
            z = scaled >= 255.0f ? uint8_t(255) : static_cast<uint8_t>(scaled);
        }
        // Must come before p[3] is set to 255, which destroys x.
        p[0] = p[3];
        p[2] = z;
        p[3] = 255;
    }
}
