/*
 * Hands RegisterLibraryOnce a flag that outlives the call and the registration functions to run,
 * those of the libraries this one builds on listed before its own.
 */
#include "Runtime/Transform/TransformLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Objects/ObjectsLibrary.h"
#include "Runtime/Serialize/SerializeLibrary.h"

void RegisterTransformLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterSerializeLibrary, &RegisterObjectsLibrary,
                                       &RegisterTransformChangeDispatchRecords});
}
