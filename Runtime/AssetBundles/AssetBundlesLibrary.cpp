/*
 * Hooks the persistent library and the bundle manager's records into startup, with one static flag
 * shared by repeated calls.
 */
#include "Runtime/AssetBundles/AssetBundlesLibrary.h"

#include "Runtime/AssetBundles/AssetBundleManager.h"
#include "Runtime/Core/Startup/LibraryRegistration.h"
#include "Runtime/Persistent/PersistentLibrary.h"

void RegisterAssetBundlesLibrary()
{
    static bool s_Registered = false;
    RegisterLibraryOnce(s_Registered, {&RegisterPersistentLibrary, &RegisterAssetBundleManagerRecords});
}
