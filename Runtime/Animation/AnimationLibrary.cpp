/*
 * Hands RegisterLibraryOnce the core and scripting registrations ahead of this library's own two,
 * for the Animator class and the director, along with a static flag that keeps its state from one
 * call to the next.
 */
#include "Runtime/Animation/AnimationLibrary.h"

#include "Runtime/Animation/Animator/Animator.h"
#include "Runtime/Animation/Playables/DirectorManager.h"
#include "Runtime/Core/CoreLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Scripting/ScriptingLibrary.h"

namespace
{
void RegisterAnimatorClassRecords()
{
    AddEngineClassRegistration(&RegisterAnimatorClass);
}
} // namespace

void RegisterAnimationLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterCoreLibrary, &RegisterScriptingLibrary, &RegisterAnimatorClassRecords,
                                       &RegisterDirectorRecords});
}
