/*
 * Defaults leave each stream off, with full width and every curve at constant zero.
 */
#include "Runtime/Particles/Modules/CustomDataModule.h"

CustomDataModule::CustomDataModule()
{
    Reset();
}

void CustomDataModule::Reset()
{
    enabled = false;
    for (int i = 0; i < kStreams; ++i)
    {
        mode[i] = kModeOff;
        vectorComponentCount[i] = kComponents;
        color[i].Reset(kMinMaxGradientColor);
        for (int j = 0; j < kComponents; ++j)
            vector[i][j].Reset(kMinMaxCurveConstant, 0.0f);
    }
}

void CustomDataModule::Validate()
{
    // Both ends are brought inside the curve table: 0 or -3 becomes 1 and 9 becomes 4.
    for (int i = 0; i < kStreams; ++i)
    {
        if (vectorComponentCount[i] <= 0)
            vectorComponentCount[i] = 1;
        if (vectorComponentCount[i] > kComponents)
            vectorComponentCount[i] = kComponents;
    }
}
