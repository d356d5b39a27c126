/*
 * Starts the module disabled, with a neutral multiplier of 1.
 */
#include "Runtime/Particles/Modules/ExternalForcesModule.h"

ExternalForcesModule::ExternalForcesModule()
{
    Reset();
}

void ExternalForcesModule::Reset()
{
    enabled = false;
    multiplier = 1.0f;
}
