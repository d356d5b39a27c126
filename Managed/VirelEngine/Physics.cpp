// The physics script API (PhysicsModule.h): Physics with its ray-cast overloads, the hit
// records, Rigidbody, and the collider classes.
#include "Managed/VirelEngine/PhysicsModule.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Plane.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstddef>
#include <cstdio>
#include <limits>

namespace VirelEngine
{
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

static_assert(sizeof(RaycastHit) == 48 && offsetof(RaycastHit, m_FaceID) == 24 && offsetof(RaycastHit, m_UV) == 32 &&
                  offsetof(RaycastHit, m_Collider) == 40,
              "RaycastHit is filled by the native side in this layout");
static_assert(offsetof(RaycastHit2D, m_Distance) == 24 && offsetof(RaycastHit2D, m_Collider) == 32,
              "RaycastHit2D is filled by the 2D physics in this layout");


namespace
{
// The defaults of the overloads: an unlimited ray, every layer but 2 ("Ignore Raycast"), the
// project's trigger setting.
const float kMaxRayDistance = std::numeric_limits<float>::infinity();
constexpr int32_t kDefaultRaycastLayers = -5;
constexpr QueryTriggerInteraction kUseGlobal = {0};
// The force mode every explosion of the script API uses.
constexpr int32_t kExplosionForceMode = 0;

const InternalCall<bool(const Vector3*, const Vector3*, float, int32_t, int32_t)> s_RaycastTest(
    "VirelEngine.Physics::INTERNAL_CALL_Internal_RaycastTest(VirelEngine.Vector3&,VirelEngine.Vector3&,System.Single,"
    "System.Int32,VirelEngine.QueryTriggerInteraction)");
const InternalCall<bool(const Vector3*, const Vector3*, RaycastHit*, float, int32_t, int32_t)> s_Raycast(
    "VirelEngine.Physics::INTERNAL_CALL_Internal_Raycast(VirelEngine.Vector3&,VirelEngine.Vector3&,"
    "VirelEngine.RaycastHit&,System.Single,System.Int32,VirelEngine.QueryTriggerInteraction)");
const InternalCall<OzmirtArray*(const Vector3*, const Vector3*, float, int32_t, int32_t)> s_RaycastAll(
    "VirelEngine.Physics::INTERNAL_CALL_RaycastAll(VirelEngine.Vector3&,VirelEngine.Vector3&,System.Single,"
    "System.Int32,VirelEngine.QueryTriggerInteraction)");

template <typename T> using ValueGetter = InternalCall<void(Rigidbody*, T*)>;
template <typename T> using ValueSetter = InternalCall<void(Rigidbody*, const T*)>;
const ValueGetter<Vector3> s_GetVelocity("VirelEngine.Rigidbody::INTERNAL_get_velocity(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetVelocity("VirelEngine.Rigidbody::INTERNAL_set_velocity(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetAngularVelocity(
    "VirelEngine.Rigidbody::INTERNAL_set_angularVelocity(VirelEngine.Vector3&)");
const ValueGetter<Vector3> s_GetPosition("VirelEngine.Rigidbody::INTERNAL_get_position(VirelEngine.Vector3&)");
const ValueSetter<Vector3> s_SetPosition("VirelEngine.Rigidbody::INTERNAL_set_position(VirelEngine.Vector3&)");
const InternalCall<void(Rigidbody*, float, const Vector3*, float, float, int32_t)> s_AddExplosionForce(
    "VirelEngine.Rigidbody::INTERNAL_CALL_AddExplosionForce(VirelEngine.Rigidbody,System.Single,VirelEngine.Vector3&,"
    "System.Single,System.Single,VirelEngine.ForceMode)");

// Physics.
bool InternalRaycastTest(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask,
                         QueryTriggerInteraction interaction)
{
    return s_RaycastTest(&origin, &direction, maxDistance, layerMask, interaction.value__);
}
bool InternalRaycast(Vector3 origin, Vector3 direction, RaycastHit* hit, float maxDistance, int32_t layerMask,
                     QueryTriggerInteraction interaction)
{
    return s_Raycast(&origin, &direction, hit, maxDistance, layerMask, interaction.value__);
}
OzmirtArray* RaycastAllOf(Vector3 origin, Vector3 direction, float maxDistance, int32_t layerMask,
                          QueryTriggerInteraction interaction)
{
    return s_RaycastAll(&origin, &direction, maxDistance, layerMask, interaction.value__);
}

bool Test4(Vector3 o, Vector3 d, float distance, int32_t mask)
{
    return InternalRaycastTest(o, d, distance, mask, kUseGlobal);
}
bool Test3(Vector3 o, Vector3 d, float distance)
{
    return InternalRaycastTest(o, d, distance, kDefaultRaycastLayers, kUseGlobal);
}
bool Test2(Vector3 o, Vector3 d)
{
    return InternalRaycastTest(o, d, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
bool Hit5(Vector3 o, Vector3 d, RaycastHit* hit, float distance, int32_t mask)
{
    return InternalRaycast(o, d, hit, distance, mask, kUseGlobal);
}
bool Hit4(Vector3 o, Vector3 d, RaycastHit* hit, float distance)
{
    return InternalRaycast(o, d, hit, distance, kDefaultRaycastLayers, kUseGlobal);
}
bool Hit3(Vector3 o, Vector3 d, RaycastHit* hit)
{
    return InternalRaycast(o, d, hit, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
bool RayTest4(Ray ray, float distance, int32_t mask, QueryTriggerInteraction interaction)
{
    return InternalRaycastTest(ray.m_Origin, ray.m_Direction, distance, mask, interaction);
}
bool RayTest3(Ray ray, float distance, int32_t mask)
{
    return RayTest4(ray, distance, mask, kUseGlobal);
}
bool RayTest2(Ray ray, float distance)
{
    return RayTest4(ray, distance, kDefaultRaycastLayers, kUseGlobal);
}
bool RayTest1(Ray ray)
{
    return RayTest4(ray, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
bool RayHit5(Ray ray, RaycastHit* hit, float distance, int32_t mask, QueryTriggerInteraction interaction)
{
    return InternalRaycast(ray.m_Origin, ray.m_Direction, hit, distance, mask, interaction);
}
bool RayHit4(Ray ray, RaycastHit* hit, float distance, int32_t mask)
{
    return RayHit5(ray, hit, distance, mask, kUseGlobal);
}
bool RayHit3(Ray ray, RaycastHit* hit, float distance)
{
    return RayHit5(ray, hit, distance, kDefaultRaycastLayers, kUseGlobal);
}
bool RayHit2(Ray ray, RaycastHit* hit)
{
    return RayHit5(ray, hit, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
OzmirtArray* RayAll4(Ray ray, float distance, int32_t mask, QueryTriggerInteraction interaction)
{
    return RaycastAllOf(ray.m_Origin, ray.m_Direction, distance, mask, interaction);
}
OzmirtArray* RayAll3(Ray ray, float distance, int32_t mask)
{
    return RayAll4(ray, distance, mask, kUseGlobal);
}
OzmirtArray* RayAll2(Ray ray, float distance)
{
    return RayAll4(ray, distance, kDefaultRaycastLayers, kUseGlobal);
}
OzmirtArray* RayAll1(Ray ray)
{
    return RayAll4(ray, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}
OzmirtArray* All4(Vector3 o, Vector3 d, float distance, int32_t mask)
{
    return RaycastAllOf(o, d, distance, mask, kUseGlobal);
}
OzmirtArray* All3(Vector3 o, Vector3 d, float distance)
{
    return RaycastAllOf(o, d, distance, kDefaultRaycastLayers, kUseGlobal);
}
OzmirtArray* All2(Vector3 o, Vector3 d)
{
    return RaycastAllOf(o, d, kMaxRayDistance, kDefaultRaycastLayers, kUseGlobal);
}

// The hit records' accessors.
Vector3 HitPoint(RaycastHit* self)
{
    return self->m_Point;
}
Vector3 HitNormal(RaycastHit* self)
{
    return self->m_Normal;
}
float HitDistance(RaycastHit* self)
{
    return self->m_Distance;
}
Collider* HitCollider(RaycastHit* self)
{
    return self->m_Collider;
}
Vector2 Hit2DPoint(RaycastHit2D* self)
{
    return self->m_Point;
}
Vector2 Hit2DNormal(RaycastHit2D* self)
{
    return self->m_Normal;
}
float Hit2DDistance(RaycastHit2D* self)
{
    return self->m_Distance;
}
OzmirtObject* Hit2DCollider(RaycastHit2D* self)
{
    return self->m_Collider;
}

// Rigidbody.
Vector3 GetVelocity(Rigidbody* self)
{
    return CallForValue<Vector3>(s_GetVelocity, self);
}
void SetVelocity(Rigidbody* self, Vector3 value)
{
    s_SetVelocity(self, &value);
}
void SetAngularVelocity(Rigidbody* self, Vector3 value)
{
    s_SetAngularVelocity(self, &value);
}
Vector3 GetPosition(Rigidbody* self)
{
    return CallForValue<Vector3>(s_GetPosition, self);
}
void SetPosition(Rigidbody* self, Vector3 value)
{
    s_SetPosition(self, &value);
}
void AddExplosionForce(Rigidbody* self, float force, Vector3 position, float radius, float upwardsModifier)
{
    s_AddExplosionForce(self, force, &position, radius, upwardsModifier, kExplosionForceMode);
}

void ConstructComponent(Component* self)
{
    Component::Construct(self);
}

OzmirtClass* DeclareComponentClass(OzmirtImage* image, const char* name, OzmirtClass* parent, int32_t size)
{
    OzmirtClass* klass = ozmirt::DeclareClass(image, "VirelEngine", name, parent, size);
    if (klass != nullptr)
        ozmirt::AddInstanceMethod<&ConstructComponent>(klass, ".ctor");
    return klass;
}

void DeclareRecords(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* int32 = CorlibClass("System", "Int32");
    QueryTriggerInteraction::s_Class = DeclareEnum(image, "VirelEngine", "QueryTriggerInteraction", int32);
    ForceMode::s_Class = DeclareEnum(image, "VirelEngine", "ForceMode", int32);
    RaycastHit::s_Class = DeclareValueType(image, "VirelEngine", "RaycastHit", sizeof(RaycastHit));
    RaycastHit2D::s_Class = DeclareValueType(image, "VirelEngine", "RaycastHit2D", sizeof(RaycastHit2D));
    ControllerColliderHit::s_Class = DeclareClass(image, "VirelEngine", "ControllerColliderHit",
                                                  CorlibClass("System", "Object"), sizeof(ControllerColliderHit));
    const int32_t header = kManagedObjectHeaderSize;
    OzmirtType* vector3 = TypeOf(Vector3::s_Class);
    OzmirtType* vector2 = TypeOf(Vector2::s_Class);
    OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
    if (OzmirtClass* hit = RaycastHit::s_Class)
    {
        AddField(hit, "m_Point", vector3, header + offsetof(RaycastHit, m_Point), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Normal", vector3, header + offsetof(RaycastHit, m_Normal), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_FaceID", TypeOf(int32), header + offsetof(RaycastHit, m_FaceID), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Distance", single, header + offsetof(RaycastHit, m_Distance), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_UV", vector2, header + offsetof(RaycastHit, m_UV), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Collider", TypeOf(Collider::s_Class), header + offsetof(RaycastHit, m_Collider),
                 kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&HitPoint>(hit, "get_point");
        AddInstanceMethod<&HitNormal>(hit, "get_normal");
        AddInstanceMethod<&HitDistance>(hit, "get_distance");
        AddInstanceMethod<&HitCollider>(hit, "get_collider");
    }
    if (OzmirtClass* hit = RaycastHit2D::s_Class)
    {
        AddField(hit, "m_Centroid", vector2, header + offsetof(RaycastHit2D, m_Centroid), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Point", vector2, header + offsetof(RaycastHit2D, m_Point), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Normal", vector2, header + offsetof(RaycastHit2D, m_Normal), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Distance", single, header + offsetof(RaycastHit2D, m_Distance), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Fraction", single, header + offsetof(RaycastHit2D, m_Fraction), kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Collider", TypeOf(Component::s_Class), header + offsetof(RaycastHit2D, m_Collider),
                 kOzmirtFieldAttrPrivate);
        AddInstanceMethod<&Hit2DPoint>(hit, "get_point");
        AddInstanceMethod<&Hit2DNormal>(hit, "get_normal");
        AddInstanceMethod<&Hit2DDistance>(hit, "get_distance");
        AddInstanceMethodTyped<&Hit2DCollider>(hit, "get_collider", TypeOf(Component::s_Class), {});
    }
    if (OzmirtClass* hit = ControllerColliderHit::s_Class)
    {
        AddField(hit, "m_Controller", TypeOf(Component::s_Class), offsetof(ControllerColliderHit, m_Controller),
                 kOzmirtFieldAttrPrivate);
        AddField(hit, "m_Collider", TypeOf(Collider::s_Class), offsetof(ControllerColliderHit, m_Collider),
                 kOzmirtFieldAttrPrivate);
    }
}

void DeclarePhysics(OzmirtImage* image)
{
    using namespace ozmirt;
    OzmirtClass* physics = DeclareClass(image, "VirelEngine", "Physics", CorlibClass("System", "Object"),
                                        sizeof(OzmirtObject), kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract |
                                                                  kOzmirtTypeAttrSealed);
    if (physics == nullptr || RaycastHit::s_Class == nullptr)
        return;
    AddStaticMethod<&InternalRaycastTest>(physics, "Raycast");
    AddStaticMethod<&Test4>(physics, "Raycast");
    AddStaticMethod<&Test3>(physics, "Raycast");
    AddStaticMethod<&Test2>(physics, "Raycast");
    AddStaticMethod<&InternalRaycast>(physics, "Raycast");
    AddStaticMethod<&Hit5>(physics, "Raycast");
    AddStaticMethod<&Hit4>(physics, "Raycast");
    AddStaticMethod<&Hit3>(physics, "Raycast");
    AddStaticMethod<&RayTest4>(physics, "Raycast");
    AddStaticMethod<&RayTest3>(physics, "Raycast");
    AddStaticMethod<&RayTest2>(physics, "Raycast");
    AddStaticMethod<&RayTest1>(physics, "Raycast");
    AddStaticMethod<&RayHit5>(physics, "Raycast");
    AddStaticMethod<&RayHit4>(physics, "Raycast");
    AddStaticMethod<&RayHit3>(physics, "Raycast");
    AddStaticMethod<&RayHit2>(physics, "Raycast");
    OzmirtType* hits = TypeOf(ozmirt_array_class_get(RaycastHit::s_Class, 1));
    OzmirtType* vector3 = TypeOf(Vector3::s_Class);
    OzmirtType* ray = TypeOf(Ray::s_Class);
    OzmirtType* single = TypeOf(CorlibClass("System", "Single"));
    OzmirtType* int32 = TypeOf(CorlibClass("System", "Int32"));
    OzmirtType* interaction = TypeOf(QueryTriggerInteraction::s_Class);
    AddStaticMethodTyped<&RayAll4>(physics, "RaycastAll", hits, {ray, single, int32, interaction});
    AddStaticMethodTyped<&RayAll3>(physics, "RaycastAll", hits, {ray, single, int32});
    AddStaticMethodTyped<&RayAll2>(physics, "RaycastAll", hits, {ray, single});
    AddStaticMethodTyped<&RayAll1>(physics, "RaycastAll", hits, {ray});
    AddStaticMethodTyped<&RaycastAllOf>(physics, "RaycastAll", hits, {vector3, vector3, single, int32, interaction});
    AddStaticMethodTyped<&All4>(physics, "RaycastAll", hits, {vector3, vector3, single, int32});
    AddStaticMethodTyped<&All3>(physics, "RaycastAll", hits, {vector3, vector3, single});
    AddStaticMethodTyped<&All2>(physics, "RaycastAll", hits, {vector3, vector3});
    AddStaticMethod<&InternalRaycast>(physics, "Internal_Raycast", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&InternalRaycastTest>(physics, "Internal_RaycastTest", kOzmirtMethodAttrPrivate);
}

void DeclareComponents(OzmirtImage* image)
{
    using namespace ozmirt;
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
    OzmirtClass* rigidbody = DeclareComponentClass(image, "Rigidbody", Component::s_Class, sizeof(Rigidbody));
    Rigidbody::s_Class = rigidbody;
    if (rigidbody == nullptr)
        return;
    AddInstanceMethod<&GetVelocity>(rigidbody, "get_velocity");
    AddInstanceMethod<&SetVelocity>(rigidbody, "set_velocity");
    AddInstanceMethod<&SetAngularVelocity>(rigidbody, "set_angularVelocity");
    AddInstanceMethod<&GetPosition>(rigidbody, "get_position");
    AddInstanceMethod<&SetPosition>(rigidbody, "set_position");
    AddInstanceMethod<&AddExplosionForce>(rigidbody, "AddExplosionForce");
}
} // namespace
} // namespace VirelEngine

void DeclarePhysicsClasses(OzmirtImage* image)
{
    // Components first: the records name the collider class.
    VirelEngine::DeclareComponents(image);
    VirelEngine::DeclareRecords(image);
    VirelEngine::DeclarePhysics(image);
}
