/*
 * Gives native UI code access to the physics queries without linking to them: the managed methods
 * are looked up by name and signature, and their handles are kept in one shared object. Instance
 * creates that object on first use and runs the lookup; the query functions then just pack their
 * arguments and invoke the stored handle. A class, type or method that is not found leaves a null
 * handle, and a query with a null handle answers false, null or 0 instead of raising.
 * DeclarePhysicsQueryCache has to run before Instance, because the shared pointer lives in the
 * managed class's static data.
 */
#include "Managed/VirelEngine.UI/EventSystem/PhysicsQueryCache.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine.UI/UIClasses.h"
#include "Managed/VirelEngine/Physics.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstddef>
#include <initializer_list>

namespace VirelEngineUI
{
namespace
{
// The 2D physics classes would come in an image of their own; this build may have none.
constexpr const char kPhysics2DAssembly[] = "VirelEngine.Physics2DModule.dll";

// Native view of the managed class's static data block. The size and field offset given in
// DeclarePhysicsQueryCache are taken from this struct, so a change here carries over to them.
struct Statics
{
    PhysicsQueryCache* instance;
    // Counts how often the method lookup ran; it is not declared as a managed field, and
    // LookupRuns reads it.
    int32_t lookupRuns;
};

Statics& GetStatics()
{
    // The class must be initialised before its static data is used.
    ozmirt::EnsureClassInitialized(PhysicsQueryCache::s_Class);
    return *static_cast<Statics*>(ozmirt_class_get_static_data(PhysicsQueryCache::s_Class));
}

// An assembly that is not loaded gives null, which passes through Resolve and ends as an empty
// handle.
OzmirtClass* ApiClass(const char* assembly, const char* name)
{
    OzmirtImage* image = ozmirt_image_loaded(assembly);
    return image != nullptr ? ozmirt_class_from_name(image, "VirelEngine", name) : nullptr;
}

// The type of a one-dimensional array; a null element class gives a null type, which makes Resolve
// give up on that method.
OzmirtType* ArrayOf(OzmirtClass* element)
{
    return element != nullptr ? ozmirt::TypeOf(ozmirt_array_class_get(element, 1)) : nullptr;
}

// The public static method of that name taking exactly those types; null when the class, a type
// or the method is missing.
OzmirtMethod* Resolve(OzmirtClass* api, const char* name, std::initializer_list<OzmirtType*> types)
{
    if (api == nullptr)
        return nullptr;
    // A null type means its class was not found, so no method can match and the runtime is not
    // asked.
    for (OzmirtType* type : types)
        if (type == nullptr)
            return nullptr;
    return ozmirt_class_get_method_by_signature(api, name, kOzmirtBindingStatic | kOzmirtBindingPublic, types.begin(),
                                                int32_t(types.size()), nullptr);
}

// Each handle is resolved on its own, so when the 2D module is absent the 3D queries still work.
void Resolve(PhysicsQueryCache* cache)
{
    using ozmirt::TypeOf;
    OzmirtClass* physics3D = ApiClass(kPhysicsModuleAssembly, "Physics");
    OzmirtClass* physics2D = ApiClass(kPhysics2DAssembly, "Physics2D");
    OzmirtClass* ray = VirelEngine::Ray::s_Class;
    OzmirtClass* hit3D = ApiClass(kPhysicsModuleAssembly, "RaycastHit");
    // The 2D hit record is declared beside the 3D one; the 2D queries need the 2D module too.
    OzmirtClass* hit2D = ApiClass(kPhysicsModuleAssembly, "RaycastHit2D");
    OzmirtType* rayType = ray != nullptr ? TypeOf(ray) : nullptr;
    OzmirtType* single = TypeOf(ozmirt::CorlibClass("System", "Single"));
    OzmirtType* int32 = TypeOf(ozmirt::CorlibClass("System", "Int32"));
    OzmirtType* vector2 = VirelEngine::Vector2::s_Class != nullptr ? TypeOf(VirelEngine::Vector2::s_Class) : nullptr;
    // The single-hit query writes its hit through a by-reference parameter, so the signature needs
    // the by-ref type and not the record type itself.
    OzmirtType* hitRef = hit3D != nullptr ? ozmirt::ByRefTypeOf(hit3D) : nullptr;
    ++GetStatics().lookupRuns;
    cache->m_Raycast3D = Resolve(physics3D, "Raycast", {rayType, hitRef, single, int32});
    cache->m_Raycast2D = Resolve(physics2D, "Raycast", {vector2, vector2, single, int32});
    cache->m_RaycastAll3D = Resolve(physics3D, "RaycastAll", {rayType, single, int32});
    cache->m_RayIntersectionAll2D = Resolve(physics2D, "GetRayIntersectionAll", {rayType, single, int32});
    // The array parameter makes this signature depend on the hit record's class too: without it
    // the handle stays null even if the 2D module is loaded.
    cache->m_RayIntersectionInto2D =
        Resolve(physics2D, "GetRayIntersectionNonAlloc", {rayType, ArrayOf(hit2D), single, int32});
    cache->m_RaycastInto3D = Resolve(physics3D, "RaycastNonAlloc", {rayType, ArrayOf(hit3D), single, int32});
}
} // namespace

// The lookup happens once per stored instance. A handle that came out null stays null, so a module
// loaded later is not noticed by an existing cache.
PhysicsQueryCache* PhysicsQueryCache::Instance()
{
    Statics& statics = GetStatics();
    if (statics.instance == nullptr)
    {
        auto* cache = reinterpret_cast<PhysicsQueryCache*>(ozmirt_object_new(s_Class));
        // Nothing has been stored at this point, so the next call tries again.
        if (cache == nullptr)
            return nullptr;
        Resolve(cache);
        // Stored after Resolve has filled the handles, so statics.instance does not point to a
        // cache whose lookup has not run.
        statics.instance = cache;
    }
    return statics.instance;
}

int32_t PhysicsQueryCache::LookupRuns()
{
    return GetStatics().lookupRuns;
}

bool PhysicsQueryCache::Raycast3D(PhysicsQueryCache* self, VirelEngine::Ray ray, VirelEngine::RaycastHit* hit,
                                  float maxDistance, int32_t layerMask)
{
    if (self == nullptr || self->m_Raycast3D == nullptr)
        return false;
    // The runtime takes value arguments by address. hit is passed as it is, because a by-reference
    // parameter expects the address of the caller's record, which the query then fills.
    void* args[] = {&ray, hit, &maxDistance, &layerMask};
    // The receiver is null because the resolved methods are static.
    OzmirtObject* boxed = ozmirt::CallManaged(self->m_Raycast3D, nullptr, args);
    return boxed != nullptr && *static_cast<const bool*>(ozmirt_object_unbox(boxed));
}

OzmirtArray* PhysicsQueryCache::RaycastAll3D(PhysicsQueryCache* self, VirelEngine::Ray ray, float maxDistance,
                                             int32_t layerMask)
{
    if (self == nullptr || self->m_RaycastAll3D == nullptr)
        return nullptr;
    void* args[] = {&ray, &maxDistance, &layerMask};
    // The result is already an array object, so it needs a cast and no unboxing. Null comes back
    // both when the query is missing and when the call returns null.
    return reinterpret_cast<OzmirtArray*>(ozmirt::CallManaged(self->m_RaycastAll3D, nullptr, args));
}

OzmirtArray* PhysicsQueryCache::RayIntersectionAll2D(PhysicsQueryCache* self, VirelEngine::Ray ray, float maxDistance,
                                                     int32_t layerMask)
{
    if (self == nullptr || self->m_RayIntersectionAll2D == nullptr)
        return nullptr;
    void* args[] = {&ray, &maxDistance, &layerMask};
    return reinterpret_cast<OzmirtArray*>(ozmirt::CallManaged(self->m_RayIntersectionAll2D, nullptr, args));
}

namespace
{
// Shared by the two buffer queries, which differ just in the method handle. The managed method
// writes its hits into results and returns how many.
int32_t CountInto(OzmirtMethod* query, VirelEngine::Ray ray, OzmirtArray* results, float maxDistance, int32_t layerMask)
{
    if (query == nullptr)
        return 0;
    // The array is a reference type, so its pointer is passed directly, while the ray, distance
    // and mask go by address.
    void* args[] = {&ray, results, &maxDistance, &layerMask};
    OzmirtObject* boxed = ozmirt::CallManaged(query, nullptr, args);
    return boxed != nullptr ? *static_cast<const int32_t*>(ozmirt_object_unbox(boxed)) : 0;
}
} // namespace

// The null check on self comes first because the handle is read from it; a null handle is dealt
// with in CountInto.
int32_t PhysicsQueryCache::RaycastInto3D(PhysicsQueryCache* self, VirelEngine::Ray ray, OzmirtArray* results,
                                         float maxDistance, int32_t layerMask)
{
    return self != nullptr ? CountInto(self->m_RaycastInto3D, ray, results, maxDistance, layerMask) : 0;
}

int32_t PhysicsQueryCache::RayIntersectionInto2D(PhysicsQueryCache* self, VirelEngine::Ray ray, OzmirtArray* results,
                                                 float maxDistance, int32_t layerMask)
{
    return self != nullptr ? CountInto(self->m_RayIntersectionInto2D, ray, results, maxDistance, layerMask) : 0;
}

void DeclarePhysicsQueryCache(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* k = PhysicsQueryCache::s_Class =
        DeclareClass(image, kNamespace, "PhysicsQueryCache", CorlibClass("System", "Object"), sizeof(PhysicsQueryCache),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrSealed);
    if (k == nullptr)
        return;
    // The handles are native pointers and not managed objects. Declaring them as IntPtr keeps the
    // garbage collector from following them as references.
    OzmirtType* handle = TypeOf(CorlibClass("System", "IntPtr"));
    AddField(k, "m_Raycast3D", handle, offsetof(PhysicsQueryCache, m_Raycast3D), kOzmirtFieldAttrPrivate);
    AddField(k, "m_RaycastAll3D", handle, offsetof(PhysicsQueryCache, m_RaycastAll3D), kOzmirtFieldAttrPrivate);
    AddField(k, "m_Raycast2D", handle, offsetof(PhysicsQueryCache, m_Raycast2D), kOzmirtFieldAttrPrivate);
    AddField(k, "m_RayIntersectionAll2D", handle, offsetof(PhysicsQueryCache, m_RayIntersectionAll2D),
             kOzmirtFieldAttrPrivate);
    AddField(k, "m_RayIntersectionInto2D", handle, offsetof(PhysicsQueryCache, m_RayIntersectionInto2D),
             kOzmirtFieldAttrPrivate);
    AddField(k, "m_RaycastInto3D", handle, offsetof(PhysicsQueryCache, m_RaycastInto3D), kOzmirtFieldAttrPrivate);
    // Reserves room for the whole Statics struct, including the counter that has no managed field.
    SetStaticDataSize(k, int32_t(sizeof(Statics)));
    // Typed as the class itself, so the runtime knows this slot as an object reference and the
    // cached instance stays reachable.
    AddField(k, "s_Instance", TypeOf(k), int32_t(offsetof(Statics, instance)),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&PhysicsQueryCache::Instance>(k, "get_Instance");
}
} // namespace VirelEngineUI
