/*
 * Registers the persistent library by handing RegisterLibraryOnce a static flag that persists
 * between calls, together with the register functions of the four libraries listed with it.
 */
#include "Runtime/Persistent/PersistentLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Files/FilesLibrary.h"
#include "Runtime/Objects/ObjectsLibrary.h"
#include "Runtime/Serialize/SerializeLibrary.h"

void RegisterPersistentLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterFilesLibrary, &RegisterSerializeLibrary,
                                       &RegisterObjectsLibrary});
}
