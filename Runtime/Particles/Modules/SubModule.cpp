#include "Runtime/Particles/Modules/SubModule.h"

SubModule::SubModule()
{
    Reset();
}

void SubModule::Reset()
{
    enabled = false;
    subEmitters.clear();
}
