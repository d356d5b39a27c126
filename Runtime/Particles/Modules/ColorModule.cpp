/*
 * Starts the colour module disabled, with its tint in gradient mode.
 */
#include "Runtime/Particles/Modules/ColorModule.h"

ColorModule::ColorModule()
{
    Reset();
}

void ColorModule::Reset()
{
    enabled = false;
    gradient.Reset(kMinMaxGradientGradient);
}
