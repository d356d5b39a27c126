/*
 * Gathers the registration functions of the asset bundle library, the script component library and
 * the player's own parts into one list for RegisterLibraryOnce.
 */
#include "Runtime/Player/PlayerLibrary.h"

#include "Runtime/AssetBundles/AssetBundlesLibrary.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Player/BuiltinResourceTable.h"
#include "Runtime/Player/GUIEventManager.h"
#include "Runtime/Player/NativePluginRegistry.h"
#include "Runtime/Player/RuntimeSceneManager.h"
#include "Runtime/ScriptComponents/ScriptComponentsLibrary.h"

void RegisterPlayerLibrary()
{
    // Static, so the flag keeps its value from one call to the next.
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterAssetBundlesLibrary, &RegisterScriptComponentsLibrary,
                                       &RegisterGUIEventManagerRecords, &RegisterBuiltinResourceTableRecords,
                                       &RegisterRuntimeSceneManagerRecords, &RegisterNativePluginRegistryRecords});
}
