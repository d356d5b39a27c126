#include "Tools/DataBuilder/DataBuilderLibrary.h"

#include "Managed/Game/GameLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Physics/PhysicsLibrary.h"
#include "Runtime/Player/PlayerLibrary.h"
#include "artifacts/generated/common/runtime/BindingsLibrary.h"

void RegisterDataBuilderLibrary()
{
    static bool s_Registered = false;
    // The game's scripts are made while the scenes are written: their classes, and the internal
    // calls their constructors make.
    RegisterLibraryOnce(s_Registered, {&RegisterPlayerLibrary, &RegisterPhysicsLibrary, &RegisterBindingsLibrary,
                                       &RegisterGameLibrary});
}
