/*
 * Builds planes, intersects rays with them, and declares the script ray, plane and integer range
 * over the C++ structs. Script calls reach small forwarding functions, which take the value by
 * pointer and hand on to the struct's own members. The script fields are registered at the
 * structs' own offsets, so both sides work on the same bytes. Vector3's class has to exist before
 * the declaration runs, because fields take their type from it.
 */
#include "Managed/VirelEngine/Plane.h"

#include "Managed/VirelEngine/Mathf.h"

namespace VirelEngine
{
Plane::Plane(Vector3 inNormal, Vector3 inPoint) : m_Normal(Vector3::Normalize(inNormal))
{
    // Uses the normalised normal, not inNormal, so that the distance is a true length: normal (0,
    // 2, 0) with point (0, 3, 0) gives (0, 1, 0) and -3.
    m_Distance = -(inPoint.x * m_Normal.x + inPoint.y * m_Normal.y + inPoint.z * m_Normal.z);
}

bool Plane::Raycast(const Ray& ray, float* enter) const
{
    const float a = ray.m_Direction.x * m_Normal.x + ray.m_Direction.y * m_Normal.y + ray.m_Direction.z * m_Normal.z;
    // Putting origin + t * direction into the plane equation gives t = b / a. Origin (0, 5, 0),
    // direction (0, -1, 0) and the plane y = 0 give a = -1, b = -5, t = 5.
    const float b =
        -(ray.m_Origin.x * m_Normal.x + ray.m_Origin.y * m_Normal.y + ray.m_Origin.z * m_Normal.z) - m_Distance;
    // A ray almost parallel to the plane would divide by a value near zero.
    if (Mathf::NearlyEqual(a, 0.0f))
    {
        *enter = 0.0f;
        return false;
    }
    *enter = b / a;
    // A plane behind the origin leaves its negative distance in *enter and returns false; an
    // origin on the plane also returns false, with 0.
    return *enter > 0.0f;
}
} // namespace VirelEngine

// Declaration of the script classes.

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

namespace VirelEngine
{
namespace
{
Vector3 RayOrigin(Ray* self)
{
    return self->m_Origin;
}
Vector3 RayDirection(Ray* self)
{
    return self->m_Direction;
}
Vector3 RayGetPoint(Ray* self, float distance)
{
    return self->GetPoint(distance);
}
bool PlaneRaycast(Plane* self, Ray ray, float* enter)
{
    return self->Raycast(ray, enter);
}
int32_t RangeEnd(RangeInt* self)
{
    return self->end();
}
} // namespace

OzmirtString* Ray::ToManagedString() const
{
    return declare::FormatBoxed("Origin: {0}, Dir: {1}", {&m_Origin, &m_Direction},
                                {Vector3::s_Class, Vector3::s_Class});
}

OzmirtString* Plane::ToManagedString() const
{
    OzmirtClass* single = declare::SingleClass();
    return declare::FormatBoxed("(normal:({0:F1}, {1:F1}, {2:F1}), distance:{3:F1})",
                                {&m_Normal.x, &m_Normal.y, &m_Normal.z, &m_Distance}, {single, single, single, single});
}
} // namespace VirelEngine

void DeclarePlaneClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace VirelEngine::declare;
    OzmirtType* vector3 = ozmirt::TypeOf(Vector3::s_Class);

    OzmirtClass* ray = ValueType<Ray>(image, "Ray");
    // A value type's field offsets are given as in its boxed form, after the object header.
    ozmirt::AddField(ray, "m_Origin", vector3, kOzmirtObjectHeaderSize + int32_t(offsetof(Ray, m_Origin)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddField(ray, "m_Direction", vector3, kOzmirtObjectHeaderSize + int32_t(offsetof(Ray, m_Direction)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddInstanceMethod<&Construct<Ray, Vector3, Vector3>>(ray, ".ctor");
    ozmirt::AddInstanceMethod<&RayOrigin>(ray, "get_origin");
    ozmirt::AddInstanceMethod<&RayDirection>(ray, "get_direction");
    ozmirt::AddInstanceMethod<&RayGetPoint>(ray, "GetPoint");
    AddToString<Ray>(ray);

    OzmirtClass* plane = ValueType<Plane>(image, "Plane");
    ozmirt::AddField(plane, "m_Normal", vector3, kOzmirtObjectHeaderSize + int32_t(offsetof(Plane, m_Normal)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddField(plane, "m_Distance", Single(), kOzmirtObjectHeaderSize + int32_t(offsetof(Plane, m_Distance)),
                     kOzmirtFieldAttrPrivate);
    ozmirt::AddInstanceMethod<&Construct<Plane, Vector3, Vector3>>(plane, ".ctor");
    ozmirt::AddInstanceMethod<&PlaneRaycast>(plane, "Raycast");
    AddToString<Plane>(plane);

    OzmirtClass* range = ValueType<RangeInt>(image, "RangeInt");
    PackedFields(range, Int32(), 4, {"start", "length"});
    ozmirt::AddInstanceMethod<&RangeEnd>(range, "get_end");
}
