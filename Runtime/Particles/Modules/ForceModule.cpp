/*
 * Starts disabled with zero local force; the constructor seeds the generator, and Reset leaves it
 * alone.
 */
#include "Runtime/Particles/Modules/ForceModule.h"

ForceModule::ForceModule()
{
    SeedModuleRandom(random);
    Reset();
}

void ForceModule::Reset()
{
    enabled = false;
    x.Reset(kMinMaxCurveConstant, 0.0f);
    y.Reset(kMinMaxCurveConstant, 0.0f);
    z.Reset(kMinMaxCurveConstant, 0.0f);
    inWorldSpace = false;
    randomizePerFrame = false;
}
