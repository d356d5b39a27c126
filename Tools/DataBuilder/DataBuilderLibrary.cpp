#include "Tools/DataBuilder/DataBuilderLibrary.h"

#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Physics/PhysicsLibrary.h"
#include "Runtime/Player/PlayerLibrary.h"

void RegisterDataBuilderLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterPlayerLibrary, &RegisterPhysicsLibrary});
}
