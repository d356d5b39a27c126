/*
 * Gives scripts the Resources class and forwards its loads to two engine functions, each bound by
 * its full signature text. Native callers use the Resources members directly; script calls arrive
 * through the methods registered in DeclareResourcesClasses, and both end in the same bound calls.
 */
#include "Managed/VirelEngine/Resources.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/EngineCallbacks.h"
#include "Managed/VirelEngine/InternalCall.h"

namespace VirelEngine
{
namespace
{
const InternalCall<Object*(OzmirtString*, SystemType*)>
    s_Load("VirelEngine.Resources::Load(System.String,System.Type)");
const InternalCall<Object*(SystemType*, OzmirtString*)>
    s_GetBuiltinResource("VirelEngine.Resources::GetBuiltinResource(System.Type,System.String)");

// Load is overloaded, so its address alone would not say which version is meant. These two
// wrappers give each overload a name of its own for the registration template.
Object* LoadAnyObject(OzmirtString* path)
{
    return Resources::Load(path);
}
Object* LoadOfType(OzmirtString* path, SystemType* type)
{
    return Resources::Load(path, type);
}
} // namespace

OzmirtClass* Resources::s_Class = nullptr;

Object* Resources::Load(OzmirtString* path)
{
    // Passing Object's own type object as the filter lets one engine function serve both
    // overloads.
    return s_Load(path, reinterpret_cast<SystemType*>(ozmirt_class_get_type_object(Object::s_Class)));
}

Object* Resources::Load(OzmirtString* path, SystemType* type)
{
    return s_Load(path, type);
}

Object* Resources::GetBuiltinResource(SystemType* type, OzmirtString* path)
{
    return s_GetBuiltinResource(type, path);
}
} // namespace VirelEngine

void DeclareResourcesClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    Resources::s_Class =
        DeclareClass(image, "VirelEngine", "Resources", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed | kOzmirtTypeAttrAbstract);
    // Stopping here also leaves the asynchronous request classes undeclared.
    if (Resources::s_Class == nullptr)
        return;
    // Both are registered as "Load"; their parameter lists tell them apart.
    AddStaticMethod<&LoadAnyObject>(Resources::s_Class, "Load");
    AddStaticMethod<&LoadOfType>(Resources::s_Class, "Load");
    AddStaticMethod<&Resources::GetBuiltinResource>(Resources::s_Class, "GetBuiltinResource");

    // The operations of asynchronous resource and asset-bundle loads, told from other operations by
    // their class; they add nothing to AsyncOperation.
    if (AsyncOperation::s_Class != nullptr)
        for (const char* name : {"ResourceRequest", "AssetBundleRequest", "AssetBundleCreateRequest"})
            DeclareClass(image, "VirelEngine", name, AsyncOperation::s_Class, sizeof(AsyncOperation));
}
