#include "Runtime/Animation/AnimationLibrary.h"

#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Scripting/ScriptingLibrary.h"

void RegisterAnimationLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterScriptingLibrary});
}
