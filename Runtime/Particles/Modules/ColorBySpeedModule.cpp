/*
 * Sets the defaults of a speed tint and keeps its range from collapsing.
 */
#include "Runtime/Particles/Modules/ColorBySpeedModule.h"

ColorBySpeedModule::ColorBySpeedModule()
{
    Reset();
}

void ColorBySpeedModule::Reset()
{
    enabled = false;
    gradient.Reset(kMinMaxGradientGradient);
    range = Vector2f(0.0f, 1.0f);
}

void ColorBySpeedModule::Validate()
{
    // Only x moves: (5, 5) becomes (4.999, 5).
    const float t = range.y - 0.001f;
    if (t < range.x)
        range.x = t;
}
