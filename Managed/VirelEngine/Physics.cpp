/*
 * Carries ray queries and rigid body calls from script code to native physics through internal
 * calls identified by name, and registers the script classes behind them. The shorter query
 * overloads fill in defaults and end in one of four full forms, which pass vectors by address and
 * the trigger enum as its int32 value. Hits come back in records or arrays of records whose memory
 * layout is pinned at compile time. Registration runs in steps that share the static s_Class
 * pointers, so a step can use a class only after an earlier one has stored it.
 */
#include "Managed/VirelEngine/Physics.h"

#include "Managed/VirelEngine/PhysicsModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstddef>
#include <cstdio>
#include <limits>

namespace VirelEngine
{
// These stay null until DeclarePhysicsClasses runs, and a declaration that fails leaves its
// pointer null. The declaring functions test some of them before building on them.
OzmirtClass* Collider::s_Class = nullptr;
OzmirtClass* BoxCollider::s_Class = nullptr;
OzmirtClass* SphereCollider::s_Class = nullptr;
OzmirtClass* CapsuleCollider::s_Class = nullptr;
OzmirtClass* MeshCollider::s_Class = nullptr;
OzmirtClass* Rigidbody::s_Class = nullptr;
OzmirtClass* QueryTriggerInteraction::s_Class = nullptr;
OzmirtClass* ForceMode::s_Class = nullptr;
OzmirtClass* RaycastHit::s_Class = nullptr;
OzmirtClass* RaycastHit2D::s_Class = nullptr;
OzmirtClass* ControllerColliderHit::s_Class = nullptr;

// Two 12-byte vectors put m_FaceID at 24, m_Distance follows at 28, m_UV at 32 and the 8-byte
// collider pointer at 40, which makes 48. Reordering or resizing a field stops the build here
// instead of letting native writes land in the wrong fields.
static_assert(sizeof(RaycastHit) == 48 && offsetof(RaycastHit, m_FaceID) == 24 && offsetof(RaycastHit, m_UV) == 32 &&
                  offsetof(RaycastHit, m_Collider) == 40,
              "RaycastHit is filled by the native side in this layout");
// Three 8-byte vectors come first, so m_Distance sits at 24, m_Fraction at 28 and the collider
// pointer at 32.
static_assert(offsetof(RaycastHit2D, m_Distance) == 24 && offsetof(RaycastHit2D, m_Collider) == 32,
              "RaycastHit2D is filled by the 2D physics in this layout");

namespace
{
// The defaults of the overloads: an unlimited ray, every layer but 2 (Physics::kDefaultRaycastLayers),
// the project's trigger setting.
const float kMaxRayDistance = std::numeric_limits<float>::infinity();
constexpr QueryTriggerInteraction kUseGlobal = {0};
// The force mode every explosion of the script API uses.
constexpr int32_t kExplosionForceMode = 0;

// The text names the native function with its script parameter types, while the template argument
// gives the C++ signature. The compiler does not compare the two, so they have to be changed
// together: a Vector3& in the text is a pointer here, and the enum travels as int32_t.
const InternalCall<bool(const Vector3*, const Vector3*, float, int32_t, int32_t)> s_RaycastTest(
    "VirelEngine.Physics::INTERNAL_CALL_Internal_RaycastTest(VirelEngine.Vector3&,VirelEngine.Vector3&,System.Single,"
    "System.Int32,VirelEngine.QueryTriggerInteraction)");
// Same as the test above, with a RaycastHit pointer in third place for the native side to fill.
const InternalCall<bool(const Vector3*, const Vector3*, RaycastHit*, float, int32_t, int32_t)>
    s_Raycast("VirelEngine.Physics::INTERNAL_CALL_Internal_Raycast(VirelEngine.Vector3&,VirelEngine.Vector3&,"
              "VirelEngine.RaycastHit&,System.Single,System.Int32,VirelEngine.QueryTriggerInteraction)");
const InternalCall<OzmirtArray*(const Vector3*, const Vector3*, float, int32_t, int32_t)> s_RaycastAll(
    "VirelEngine.Physics::INTERNAL_CALL_RaycastAll(VirelEngine.Vector3&,VirelEngine.Vector3&,System.Single,"
    "System.Int32,VirelEngine.QueryTriggerInteraction)");
// The array comes from the caller and the int32_t result is the number of records written, whereas
// s_RaycastAll hands back an array of its own.
const InternalCall<int32_t(const Vector3*, const Vector3*, OzmirtArray*, float, int32_t, int32_t)>
    s_RaycastNonAlloc("VirelEngine.Physics::INTERNAL_CALL_RaycastNonAlloc(VirelEngine.Vector3&,VirelEngine.Vector3&,"
                      "VirelEngine.RaycastHit[],System.Single,System.Int32,VirelEngine.QueryTriggerInteraction)");

// Vector properties cross the boundary by address in both directions: a getter writes through the
// pointer, a setter reads through a const one.
template <typename T> using ValueGetter = InternalCall<void(Rigidbody*, T*)>;
template <typename T> using ValueSetter = InternalCall<void(Rigidbody*, const T*)>;
const ValueGetter<Vector3> s_GetVelocity("VirelEngine.Rigidbody::INTERNAL_get_velocity(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetVelocity("VirelEngine.Rigidbody::INTERNAL_set_velocity(VirelEngine.Vector3&)");
const ValueSetter<Vector3>
    s_SetAngularVelocity("VirelEngine.Rigidbody::INTERNAL_set_angularVelocity(VirelEngine.Vector3&)");
const ValueGetter<Vector3> s_GetPosition("VirelEngine.Rigidbody::INTERNAL_get_position(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetPosition("VirelEngine.Rigidbody::INTERNAL_set_position(VirelEngine.Vector3&)");
// The body is an explicit first parameter in this name, unlike the property accessors above, whose
// text lists the vector alone.
const InternalCall<void(Rigidbody*, float, const Vector3*, float, float, int32_t)> s_AddExplosionForce(
    "VirelEngine.Rigidbody::INTERNAL_CALL_AddExplosionForce(VirelEngine.Rigidbody,System.Single,VirelEngine.Vector3&,"
    "System.Single,System.Single,VirelEngine.ForceMode)");

} // namespace

// Full form of the yes-or-no test; the other overloads without a hit record end here. o and d are
// this function's own copies, so the addresses handed over are good only until the call returns.
bool Physics::Raycast(Vector3 o, Vector3 d, float distance, int32_t mask, QueryTriggerInteraction interaction)
{
    return s_RaycastTest(&o, &d, distance, mask, interaction.value__);
}
bool Physics::Raycast(Vector3 o, Vector3 d, float distance, int32_t mask)
{
    return Raycast(o, d, distance, mask, kUseGlobal);
}
bool Physics::Raycast(Vector3 o, Vector3 d, float distance)
{
    // The default mask -5 has all bits set except bit 2: layer 2 gives 4 & -5 = 0 and is skipped,
    // while layer 3 gives 8 & -5 = 8 and is tested.
    return Raycast(o, d, distance, kDefaultRaycastLayers, kUseGlobal);
}
bool Physics::Raycast(Vector3 o, Vector3 d)
{
    // Infinity stands for no limit, so the native side has to accept a distance that is not
    // finite.
    return Raycast(o, d, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
// Full form that also reports the closest hit. The hit pointer goes through unchecked and has to
// point at a whole RaycastHit, since the native side writes the record in the layout asserted
// above.
bool Physics::Raycast(Vector3 o, Vector3 d, RaycastHit* hit, float distance, int32_t mask,
                      QueryTriggerInteraction interaction)
{
    return s_Raycast(&o, &d, hit, distance, mask, interaction.value__);
}
bool Physics::Raycast(Vector3 o, Vector3 d, RaycastHit* hit, float distance, int32_t mask)
{
    return Raycast(o, d, hit, distance, mask, kUseGlobal);
}
bool Physics::Raycast(Vector3 o, Vector3 d, RaycastHit* hit, float distance)
{
    return Raycast(o, d, hit, distance, kDefaultRaycastLayers, kUseGlobal);
}
bool Physics::Raycast(Vector3 o, Vector3 d, RaycastHit* hit)
{
    // A literal distance in the third place would choose the plain test instead: the type of that
    // argument, RaycastHit* or float, decides which family of overloads is called.
    return Raycast(o, d, hit, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
// Splits the ray and joins the vector form, so a Ray and its separate origin and direction give
// the same query.
bool Physics::Raycast(Ray ray, float distance, int32_t mask, QueryTriggerInteraction interaction)
{
    return Raycast(ray.m_Origin, ray.m_Direction, distance, mask, interaction);
}
bool Physics::Raycast(Ray ray, float distance, int32_t mask)
{
    return Raycast(ray, distance, mask, kUseGlobal);
}
bool Physics::Raycast(Ray ray, float distance)
{
    return Raycast(ray, distance, kDefaultRaycastLayers, kUseGlobal);
}
bool Physics::Raycast(Ray ray)
{
    // Fills in all three defaults at once and goes straight to the full Ray form, not through the
    // shorter overloads.
    return Raycast(ray, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
// Ray counterpart of the hit-reporting form; the hit pointer is handed on untouched to the vector
// overload.
bool Physics::Raycast(Ray ray, RaycastHit* hit, float distance, int32_t mask, QueryTriggerInteraction interaction)
{
    return Raycast(ray.m_Origin, ray.m_Direction, hit, distance, mask, interaction);
}
bool Physics::Raycast(Ray ray, RaycastHit* hit, float distance, int32_t mask)
{
    return Raycast(ray, hit, distance, mask, kUseGlobal);
}
bool Physics::Raycast(Ray ray, RaycastHit* hit, float distance)
{
    return Raycast(ray, hit, distance, kDefaultRaycastLayers, kUseGlobal);
}
bool Physics::Raycast(Ray ray, RaycastHit* hit)
{
    return Raycast(ray, hit, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
// Ray entry to the vector form below, which makes the native call for the whole RaycastAll family.
OzmirtArray* Physics::RaycastAll(Ray ray, float distance, int32_t mask, QueryTriggerInteraction interaction)
{
    return RaycastAll(ray.m_Origin, ray.m_Direction, distance, mask, interaction);
}
OzmirtArray* Physics::RaycastAll(Ray ray, float distance, int32_t mask)
{
    return RaycastAll(ray, distance, mask, kUseGlobal);
}
OzmirtArray* Physics::RaycastAll(Ray ray, float distance)
{
    return RaycastAll(ray, distance, kDefaultRaycastLayers, kUseGlobal);
}
OzmirtArray* Physics::RaycastAll(Ray ray)
{
    return RaycastAll(ray, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
// Returns the array exactly as the native call gives it. The C++ type does not show the element
// type; DeclarePhysics registers it as a RaycastHit array.
OzmirtArray* Physics::RaycastAll(Vector3 o, Vector3 d, float distance, int32_t mask,
                                 QueryTriggerInteraction interaction)
{
    return s_RaycastAll(&o, &d, distance, mask, interaction.value__);
}
OzmirtArray* Physics::RaycastAll(Vector3 o, Vector3 d, float distance, int32_t mask)
{
    return RaycastAll(o, d, distance, mask, kUseGlobal);
}
OzmirtArray* Physics::RaycastAll(Vector3 o, Vector3 d, float distance)
{
    return RaycastAll(o, d, distance, kDefaultRaycastLayers, kUseGlobal);
}
OzmirtArray* Physics::RaycastAll(Vector3 o, Vector3 d)
{
    return RaycastAll(o, d, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
// Caller-supplied buffer version. It is the one query here that tests an argument itself: a null
// results raises the argument-null exception naming that parameter.
int32_t Physics::RaycastNonAlloc(Ray ray, OzmirtArray* results, float distance, int32_t mask,
                                 QueryTriggerInteraction interaction)
{
    if (results == nullptr)
    {
        ozmirt_raise_exception(reinterpret_cast<OzmirtObject*>(ozmirt_get_exception_argument_null("results")));
        // Zero means no records written, and returning here keeps the null array away from the
        // native call.
        return 0;
    }
    // ray was passed by value, so the addresses of its two vectors point into a local copy and no
    // separate vector overload is needed.
    return s_RaycastNonAlloc(&ray.m_Origin, &ray.m_Direction, results, distance, mask, interaction.value__);
}
int32_t Physics::RaycastNonAlloc(Ray ray, OzmirtArray* results, float distance, int32_t mask)
{
    return RaycastNonAlloc(ray, results, distance, mask, kUseGlobal);
}

// self is the address of the bare record, with no object header ahead of m_Point. This accessor
// and those after it read the field without a null test, so the pointer has to be valid.
Vector3 RaycastHit::GetPoint(RaycastHit* self)
{
    return self->m_Point;
}
Vector3 RaycastHit::GetNormal(RaycastHit* self)
{
    return self->m_Normal;
}
float RaycastHit::GetDistance(RaycastHit* self)
{
    return self->m_Distance;
}
Collider* RaycastHit::GetCollider(RaycastHit* self)
{
    return self->m_Collider;
}
Vector2 RaycastHit2D::GetPoint(RaycastHit2D* self)
{
    return self->m_Point;
}
Vector2 RaycastHit2D::GetNormal(RaycastHit2D* self)
{
    return self->m_Normal;
}
float RaycastHit2D::GetDistance(RaycastHit2D* self)
{
    return self->m_Distance;
}
// The static type is a plain object pointer, which is why registration has to spell out the return
// type for scripts.
OzmirtObject* RaycastHit2D::GetCollider(RaycastHit2D* self)
{
    return self->m_Collider;
}

// CallForValue turns the native getter, which writes through a pointer, into a function that
// returns the vector. self is passed on without a test here.
Vector3 Rigidbody::GetVelocity(Rigidbody* self)
{
    return CallForValue<Vector3>(s_GetVelocity, self);
}
// The setter takes the address of its own copy of the vector, so changes the caller makes
// afterwards have no effect on the call.
void Rigidbody::SetVelocity(Rigidbody* self, Vector3 value)
{
    s_SetVelocity(self, &value);
}
// Write-only from scripts as registered below: no matching getter is declared for the angular
// velocity.
void Rigidbody::SetAngularVelocity(Rigidbody* self, Vector3 value)
{
    s_SetAngularVelocity(self, &value);
}
Vector3 Rigidbody::GetPosition(Rigidbody* self)
{
    return CallForValue<Vector3>(s_GetPosition, self);
}
void Rigidbody::SetPosition(Rigidbody* self, Vector3 value)
{
    s_SetPosition(self, &value);
}
// The mode is fixed here and is not a parameter, so the script overload has four arguments while
// the native call receives five after the body.
void Rigidbody::AddExplosionForce(Rigidbody* self, float force, Vector3 position, float radius, float upwardsModifier)
{
    s_AddExplosionForce(self, force, &position, radius, upwardsModifier, kExplosionForceMode);
}

namespace
{
// Constructor body shared by the collider kinds and Rigidbody. It takes a Component pointer, so
// one function can be registered as the .ctor of all of them, and it does nothing beyond the base
// construction.
void ConstructComponent(Component* self)
{
    Component::Construct(self);
}

// Declares one component class together with its constructor. The result is null when the
// declaration fails, and in that case no constructor is added, so callers have to test it before
// adding methods or deriving from it.
OzmirtClass* DeclareComponentClass(OzmirtImage* image, const char* name, OzmirtClass* parent, int32_t size)
{
    OzmirtClass* klass = ozmirt::DeclareClass(image, "VirelEngine", name, parent, size);
    if (klass != nullptr)
        ozmirt::AddInstanceMethod<&ConstructComponent>(klass, ".ctor");
    return klass;
}

// Declares the enums and hit records. It reads the class pointers of Vector2, Vector3, Component
// and Collider, so those have to be stored before it runs.
void DeclareRecords(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    QueryTriggerInteraction::s_Class = DeclareEnum(image, "VirelEngine", "QueryTriggerInteraction", int32);
    ForceMode::s_Class = DeclareEnum(image, "VirelEngine", "ForceMode", int32);
    // Value types are registered with the size of the bare struct, without an object header.
    RaycastHit::s_Class = DeclareValueType(image, "VirelEngine", "RaycastHit", sizeof(RaycastHit));
    RaycastHit2D::s_Class = DeclareValueType(image, "VirelEngine", "RaycastHit2D", sizeof(RaycastHit2D));
    // This one is a reference type: its struct starts with its own header, so sizeof already
    // counts it.
    ControllerColliderHit::s_Class = DeclareClass(image, "VirelEngine", "ControllerColliderHit",
                                                  CorlibClass("System", "Object"), sizeof(ControllerColliderHit));
    // Value type field offsets are registered as if the record were boxed, behind an object
    // header, though the C++ struct has none. Should the header take 16 bytes, m_Collider at 40 is
    // registered at 56.
    const int32_t header = kManagedObjectHeaderSize;
    OzmirtType* vector3 = TypeOf(Vector3::s_Class);
    OzmirtType* vector2 = TypeOf(Vector2::s_Class);
    OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
    // A record that failed to declare loses just its own fields and methods; the blocks after it
    // still run.
    if (OzmirtClass* hit = RaycastHit::s_Class)
    {
        AddField(hit, "m_Point", vector3, header + offsetof(RaycastHit, m_Point), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Normal", vector3, header + offsetof(RaycastHit, m_Normal), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_FaceID", TypeOf(int32), header + offsetof(RaycastHit, m_FaceID), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Distance", single, header + offsetof(RaycastHit, m_Distance), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_UV", vector2, header + offsetof(RaycastHit, m_UV), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Collider", TypeOf(Collider::s_Class), header + offsetof(RaycastHit, m_Collider),
                 kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&RaycastHit::GetPoint>(hit, "get_point");
        AddInstanceMethod<&RaycastHit::GetNormal>(hit, "get_normal");
        AddInstanceMethod<&RaycastHit::GetDistance>(hit, "get_distance");
        AddInstanceMethod<&RaycastHit::GetCollider>(hit, "get_collider");
    }
    if (OzmirtClass* hit = RaycastHit2D::s_Class)
    {
        AddField(hit, "m_Centroid", vector2, header + offsetof(RaycastHit2D, m_Centroid), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Point", vector2, header + offsetof(RaycastHit2D, m_Point), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Normal", vector2, header + offsetof(RaycastHit2D, m_Normal), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Distance", single, header + offsetof(RaycastHit2D, m_Distance), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Fraction", single, header + offsetof(RaycastHit2D, m_Fraction), kOzmirtFieldAttrPrivate);
        // Scripts see the 2D collider as a Component, since no separate 2D collider class is
        // declared here.
        AddField(hit, "m_Collider", TypeOf(Component::s_Class), header + offsetof(RaycastHit2D, m_Collider),
                 kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&RaycastHit2D::GetPoint>(hit, "get_point");
        AddInstanceMethod<&RaycastHit2D::GetNormal>(hit, "get_normal");
        AddInstanceMethod<&RaycastHit2D::GetDistance>(hit, "get_distance");
        // The typed variant names the return type because OzmirtObject* alone would not say
        // Component. The empty list means the method takes no arguments besides the record.
        AddInstanceMethodTyped<&RaycastHit2D::GetCollider>(hit, "get_collider", TypeOf(Component::s_Class), {});
    }
    if (OzmirtClass* hit = ControllerColliderHit::s_Class)
    {
        // No header is added to the offset this time: offsetof counts from the start of the
        // object, and the header is the struct's first member.
        AddField(hit, "m_Controller", TypeOf(Component::s_Class), offsetof(ControllerColliderHit, m_Controller),
                 kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Collider", TypeOf(Collider::s_Class), offsetof(ControllerColliderHit, m_Collider),
                 kOzmirtFieldAttrPrivate);
    }
}

// Registers the query overloads under their script names. It depends on RaycastHit, Ray, Vector3
// and the trigger enum being declared already.
void DeclarePhysics(OzmirtImage* image)
{
    using namespace ozmirt;
    // Abstract and sealed together are how .NET marks a static class. It has no instance fields,
    // so its size is just the object header.
    OzmirtClass* physics =
        DeclareClass(image, "VirelEngine", "Physics", CorlibClass("System", "Object"), sizeof(OzmirtObject),
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    // Without RaycastHit neither the hit parameters nor the array type below can be described, so
    // Physics is then left declared but without methods.
    if (physics == nullptr || RaycastHit::s_Class == nullptr)
        return;
    using QTI = QueryTriggerInteraction;
    // Raycast names sixteen functions, so each cast picks one by its exact signature. No type list
    // is given, because these C++ parameter types are specific enough to describe the script ones.
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, float, int32_t, QTI)>(&Physics::Raycast)>(physics,
                                                                                                     "Raycast");
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, float, int32_t)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, float)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, RaycastHit*, float, int32_t, QTI)>(&Physics::Raycast)>(
        physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, RaycastHit*, float, int32_t)>(&Physics::Raycast)>(physics,
                                                                                                             "Raycast");
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, RaycastHit*, float)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, RaycastHit*)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Ray, float, int32_t, QTI)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Ray, float, int32_t)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Ray, float)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Ray)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Ray, RaycastHit*, float, int32_t, QTI)>(&Physics::Raycast)>(physics,
                                                                                                     "Raycast");
    AddStaticMethod<static_cast<bool (*)(Ray, RaycastHit*, float, int32_t)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Ray, RaycastHit*, float)>(&Physics::Raycast)>(physics, "Raycast");
    AddStaticMethod<static_cast<bool (*)(Ray, RaycastHit*)>(&Physics::Raycast)>(physics, "Raycast");
    // One-dimensional array of RaycastHit. The C++ signatures say just OzmirtArray*, which carries
    // no element type, so the array methods below use the typed registration with this as result
    // or parameter.
    OzmirtType* hits = TypeOf(ozmirt_array_class_get(RaycastHit::s_Class, 1));
    OzmirtType* vector3 = TypeOf(Vector3::s_Class);
    OzmirtType* ray = TypeOf(Ray::s_Class);
    OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* interaction = TypeOf(QueryTriggerInteraction::s_Class);
    using AllOfRay4 = OzmirtArray* (*)(Ray, float, int32_t, QTI);
    using AllOfRay3 = OzmirtArray* (*)(Ray, float, int32_t);
    using AllOfRay2 = OzmirtArray* (*)(Ray, float);
    using AllOfRay1 = OzmirtArray* (*)(Ray);
    using AllOf5 = OzmirtArray* (*)(Vector3, Vector3, float, int32_t, QTI);
    using AllOf4 = OzmirtArray* (*)(Vector3, Vector3, float, int32_t);
    using AllOf3 = OzmirtArray* (*)(Vector3, Vector3, float);
    using AllOf2 = OzmirtArray* (*)(Vector3, Vector3);
    // The list has to follow the C++ parameters in number and order: here Ray, float, int32_t and
    // the enum. Changing a signature means changing its list as well.
    AddStaticMethodTyped<static_cast<AllOfRay4>(&Physics::RaycastAll)>(physics, "RaycastAll", hits,
                                                                       {ray, single, int32, interaction});
    AddStaticMethodTyped<static_cast<AllOfRay3>(&Physics::RaycastAll)>(physics, "RaycastAll", hits,
                                                                       {ray, single, int32});
    AddStaticMethodTyped<static_cast<AllOfRay2>(&Physics::RaycastAll)>(physics, "RaycastAll", hits, {ray, single});
    AddStaticMethodTyped<static_cast<AllOfRay1>(&Physics::RaycastAll)>(physics, "RaycastAll", hits, {ray});
    AddStaticMethodTyped<static_cast<AllOf5>(&Physics::RaycastAll)>(physics, "RaycastAll", hits,
                                                                    {vector3, vector3, single, int32, interaction});
    AddStaticMethodTyped<static_cast<AllOf4>(&Physics::RaycastAll)>(physics, "RaycastAll", hits,
                                                                    {vector3, vector3, single, int32});
    AddStaticMethodTyped<static_cast<AllOf3>(&Physics::RaycastAll)>(physics, "RaycastAll", hits,
                                                                    {vector3, vector3, single});
    AddStaticMethodTyped<static_cast<AllOf2>(&Physics::RaycastAll)>(physics, "RaycastAll", hits, {vector3, vector3});
    OzmirtType* int32Result = int32;
    // The results array is the second entry, registered as a RaycastHit array, so scripts cannot
    // pass an array of some other value type.
    AddStaticMethodTyped<static_cast<int32_t (*)(Ray, OzmirtArray*, float, int32_t, QTI)>(&Physics::RaycastNonAlloc)>(
        physics, "RaycastNonAlloc", int32Result, {ray, hits, single, int32, interaction});
    AddStaticMethodTyped<static_cast<int32_t (*)(Ray, OzmirtArray*, float, int32_t)>(&Physics::RaycastNonAlloc)>(
        physics, "RaycastNonAlloc", int32Result, {ray, hits, single, int32});
    // The two private names lead to the same full overloads registered as Raycast above, so a
    // lookup by either name runs the same code.
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, RaycastHit*, float, int32_t, QTI)>(&Physics::Raycast)>(
        physics, "Internal_Raycast", kOzmirtMethodAttrPrivate);
    AddStaticMethod<static_cast<bool (*)(Vector3, Vector3, float, int32_t, QTI)>(&Physics::Raycast)>(
        physics, "Internal_RaycastTest", kOzmirtMethodAttrPrivate);
}

void DeclareComponents(OzmirtImage* image)
{
    using namespace ozmirt;
    // The four kinds below use this class as their parent, so it comes first. If it fails they are
    // skipped and their pointers stay null.
    Collider::s_Class = DeclareComponentClass(image, "Collider", Component::s_Class, sizeof(Collider));
    if (Collider::s_Class != nullptr)
    {
        BoxCollider::s_Class = DeclareComponentClass(image, "BoxCollider", Collider::s_Class, sizeof(BoxCollider));
        SphereCollider::s_Class =
            DeclareComponentClass(image, "SphereCollider", Collider::s_Class, sizeof(SphereCollider));
        CapsuleCollider::s_Class =
            DeclareComponentClass(image, "CapsuleCollider", Collider::s_Class, sizeof(CapsuleCollider));
        MeshCollider::s_Class = DeclareComponentClass(image, "MeshCollider", Collider::s_Class, sizeof(MeshCollider));
    }
    // Derives from Component directly, so it is declared even when Collider failed.
    OzmirtClass* rigidbody = DeclareComponentClass(image, "Rigidbody", Component::s_Class, sizeof(Rigidbody));
    Rigidbody::s_Class = rigidbody;
    if (rigidbody == nullptr)
        return;
    // The get_ and set_ prefixes are the .NET accessor names for properties, so they have to match
    // the property names scripts use, including case.
    AddInstanceMethod<&Rigidbody::GetVelocity>(rigidbody, "get_velocity");
    AddInstanceMethod<&Rigidbody::SetVelocity>(rigidbody, "set_velocity");
    AddInstanceMethod<&Rigidbody::SetAngularVelocity>(rigidbody, "set_angularVelocity");
    AddInstanceMethod<&Rigidbody::GetPosition>(rigidbody, "get_position");
    AddInstanceMethod<&Rigidbody::SetPosition>(rigidbody, "set_position");
    AddInstanceMethod<&Rigidbody::AddExplosionForce>(rigidbody, "AddExplosionForce");
}
} // namespace
} // namespace VirelEngine

// Entry point for registering the physics classes. The basic classes it builds on, Component,
// Vector2, Vector3 and Ray, have to be declared before this call, because their s_Class pointers
// are read along the way.
void DeclarePhysicsClasses(OzmirtImage* image)
{
    // Components first: the records name the collider class.
    VirelEngine::DeclareComponents(image);
    VirelEngine::DeclareRecords(image);
    // Comes last because it needs the RaycastHit and QueryTriggerInteraction classes that
    // DeclareRecords stores; run earlier, it would find RaycastHit null and add no methods.
    VirelEngine::DeclarePhysics(image);
}
