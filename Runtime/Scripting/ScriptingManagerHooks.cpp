/*
 * Defines the table through which the wrapper and script-cache code reach the script manager, with
 * one slot per member in the struct's order.
 */
#include "Runtime/Scripting/ScriptingManagerHooks.h"

VIREL_DEFINE_HOOK_TABLE(ScriptingManagerHooks, kHookTableRequired, VIREL_HOOK_SLOT(classForNativeType),
                        VIREL_HOOK_SLOT(nativeTypeForClass), VIREL_HOOK_SLOT(nativeTypeByClassName),
                        VIREL_HOOK_SLOT(findScriptCache), VIREL_HOOK_SLOT(registerScriptCache),
                        VIREL_HOOK_SLOT(releaseScriptCache), VIREL_HOOK_SLOT(managerInstanceId))
