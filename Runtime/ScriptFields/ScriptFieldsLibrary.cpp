/*
 * Hands RegisterLibraryOnce a function-local static flag, which keeps its value between calls, and
 * a list that names the four underlying libraries before this library's own records.
 */
#include "Runtime/ScriptFields/ScriptFieldsLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Objects/ObjectsLibrary.h"
#include "Runtime/Scripting/ScriptingLibrary.h"
#include "Runtime/Serialize/SerializeLibrary.h"

void RegisterScriptFieldsLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterSerializeLibrary, &RegisterObjectsLibrary,
                                       &RegisterScriptingLibrary, &RegisterScriptFieldSerializationRecords});
}
