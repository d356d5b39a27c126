#pragma once
// VirelEngine.Resources: assets by path from the resource folders the build recorded, and the
// engine's built-in resources by name. Both searches are the native side's (the resource
// manager and the built-in resource table); a null type raises NullReferenceException there.
// The generic forms (GenericAccess.h) cast what comes back to their type argument. Main thread.
// The area also declares the request classes of asynchronous resource and asset-bundle loads
// (ResourceRequest, AssetBundleRequest, AssetBundleCreateRequest: AsyncOperation and nothing more).

#include "Managed/VirelEngine/SceneObjects.h"

namespace VirelEngine
{
struct Resources
{
    static OzmirtClass* s_Class;

    // Load(path): a load with the type of Object.
    static Object* Load(OzmirtString* path);
    // The first resource at the path whose class is the type or derives from it; null when none.
    static Object* Load(OzmirtString* path, SystemType* type);
    static Object* GetBuiltinResource(SystemType* type, OzmirtString* path);
};
} // namespace VirelEngine
