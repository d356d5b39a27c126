/*
 * Implements rotations stored as four floats: inversion, conversion to and from Euler angles, and
 * turning a point. Inversion and the Euler mathematics are native and work in radians, while
 * scripts deal in degrees, so the code here converts units on the way in and out and wraps the
 * angles it returns. Rotating a point is done entirely in this code. The second half declares the
 * class and its members to the script runtime.
 */
#include "Managed/VirelEngine/Quaternion.h"

#include "Managed/VirelEngine/InternalCall.h"

namespace VirelEngine
{
namespace
{
const InternalCall<void(const Quaternion*, Quaternion*)>
    s_Inverse("VirelEngine.Quaternion::INTERNAL_CALL_Inverse(VirelEngine.Quaternion&,VirelEngine.Quaternion&)");
const InternalCall<void(const Quaternion*, Vector3*)> s_ToEulerRad(
    "VirelEngine.Quaternion::INTERNAL_CALL_Internal_ToEulerRad(VirelEngine.Quaternion&,VirelEngine.Vector3&)");
const InternalCall<void(const Vector3*, Quaternion*)> s_FromEulerRad(
    "VirelEngine.Quaternion::INTERNAL_CALL_Internal_FromEulerRad(VirelEngine.Vector3&,VirelEngine.Quaternion&)");

// Shifts by one full turn at most, so an angle several turns out stays out of range. When -90 lies
// below the lower bound it becomes 270. The tests are strict: a value equal to a bound, or NaN,
// comes back unchanged.
float WrapEulerAngle(float c)
{
    if (c < kEulerWrapLowerBound)
        return c + 360.0f;
    if (c > kEulerWrapUpperBound)
        return c - 360.0f;
    return c;
}
} // namespace

Quaternion Quaternion::Inverse(Quaternion rotation)
{
    // The address is that of the by-value parameter, so the caller's quaternion is not exposed to
    // the native side.
    return CallForValue<Quaternion>(s_Inverse, &rotation);
}

Vector3 Quaternion::Internal_ToEulerRad(Quaternion rotation)
{
    return CallForValue<Vector3>(s_ToEulerRad, &rotation);
}

Quaternion Quaternion::Internal_FromEulerRad(Vector3 radians)
{
    return CallForValue<Quaternion>(s_FromEulerRad, &radians);
}

Vector3 Quaternion::ToEulerDegrees() const
{
    return EulerDegreesFromRadians(Internal_ToEulerRad(*this));
}

Quaternion Quaternion::Euler(float x, float y, float z)
{
    // Angles go in without wrapping; only the way back to degrees wraps them.
    return Internal_FromEulerRad(EulerRadiansFromDegrees(Vector3(x, y, z)));
}

Quaternion Quaternion::EulerFromVector(Vector3 degrees)
{
    return Internal_FromEulerRad(EulerRadiansFromDegrees(degrees));
}

Vector3 Quaternion::WrapEulerDegrees(Vector3 v)
{
    return Vector3(WrapEulerAngle(v.x), WrapEulerAngle(v.y), WrapEulerAngle(v.z));
}

Vector3 Quaternion::EulerDegreesFromRadians(Vector3 r)
{
    // Scaling has to come first, because the wrap adds and subtracts 360 and so expects degrees.
    return WrapEulerDegrees(Vector3(r.x * kQuaternionRadiansToDegrees, r.y * kQuaternionRadiansToDegrees,
                                    r.z * kQuaternionRadiansToDegrees));
}

Vector3 Quaternion::EulerRadiansFromDegrees(Vector3 d)
{
    return Vector3(d.x * kQuaternionDegreesToRadians, d.y * kQuaternionDegreesToRadians,
                   d.z * kQuaternionDegreesToRadians);
}

// Expands the quaternion into a 3x3 rotation matrix and applies it to the point. It assumes unit
// length and does not normalise, so another length distorts the result. For a quarter turn about
// z, q is about (0, 0, 0.707, 0.707): zz and wz are both 1 and the other products 0, so (1, 0, 0)
// goes to (0, 1, 0).
Vector3 operator*(Quaternion q, Vector3 p)
{
    // Doubling the components first puts the factor 2 of the matrix terms into each product below.
    const float tx = q.x + q.x;
    const float ty = q.y + q.y;
    const float tz = q.z + q.z;
    const float xx = q.x * tx;
    const float yy = q.y * ty;
    const float zz = q.z * tz;
    const float xy = q.x * ty;
    const float xz = q.x * tz;
    const float yz = q.y * tz;
    const float wx = q.w * tx;
    const float wy = q.w * ty;
    const float wz = q.w * tz;
    return Vector3((1.0f - (yy + zz)) * p.x + (xy - wz) * p.y + (xz + wy) * p.z,
                   (xy + wz) * p.x + (1.0f - (xx + zz)) * p.y + (yz - wx) * p.z,
                   (xz - wy) * p.x + (yz + wx) * p.y + (1.0f - (xx + yy)) * p.z);
}
} // namespace VirelEngine

// Declaration of the script class.

#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/ValueTypeDeclare.h"

namespace VirelEngine
{
namespace
{
const declare::StaticValue<Quaternion> kQuaternionStatics[] = {
    {"identityQuaternion", "get_identity", Quaternion(0.0f, 0.0f, 0.0f, 1.0f)},
};

// Gives the operator a plain function name under which it can be declared as op_Multiply.
Vector3 RotatePoint(Quaternion rotation, Vector3 point)
{
    return rotation * point;
}

// Adapts the const member function to a free function taking the instance as a pointer.
Vector3 ToEulerDegreesOf(Quaternion* self)
{
    return self->ToEulerDegrees();
}
} // namespace

// One decimal per component, so a slight rotation can print the same as the identity.
OzmirtString* Quaternion::ToManagedString() const
{
    OzmirtClass* single = declare::SingleClass();
    return declare::FormatBoxed("({0:F1}, {1:F1}, {2:F1}, {3:F1})", {&x, &y, &z, &w}, {single, single, single, single});
}
} // namespace VirelEngine

void DeclareQuaternionClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace VirelEngine::declare;
    OzmirtClass* k = ValueType<Quaternion>(image, "Quaternion");
    PackedFields(k, Single(), 4, {"x", "y", "z", "w"});
    // The 1 equals the number of entries in kQuaternionStatics and has to follow that table when
    // it grows.
    AddStatics<Quaternion, kQuaternionStatics, 1>(k);
    ozmirt::AddInstanceMethod<&Construct<Quaternion, float, float, float, float>>(k, ".ctor");
    AddHashAndEquals<Quaternion>(k);
    AddToString<Quaternion>(k);
    ozmirt::AddStaticMethod<&Quaternion::Inverse>(k, "Inverse");
    // The radian conversions are private to scripts, which use the degree methods declared after
    // them.
    ozmirt::AddStaticMethod<&Quaternion::Internal_ToEulerRad>(k, "Internal_ToEulerRad", kOzmirtMethodAttrPrivate);
    ozmirt::AddStaticMethod<&Quaternion::Internal_FromEulerRad>(k, "Internal_FromEulerRad", kOzmirtMethodAttrPrivate);
    ozmirt::AddInstanceMethod<&ToEulerDegreesOf>(k, "ToEulerDegrees");
    ozmirt::AddStaticMethod<&Quaternion::Euler>(k, "Euler");
    ozmirt::AddStaticMethod<&Quaternion::EulerFromVector>(k, "EulerFromVector");
    ozmirt::AddStaticMethod<&Quaternion::Dot>(k, "Dot");
    ozmirt::AddStaticMethod<&Quaternion::WrapEulerDegrees>(k, "WrapEulerDegrees");
    // The two op_Multiply overloads differ in the second operand, a quaternion here and a point on
    // the next line.
    ozmirt::AddStaticMethod<&Scale<Quaternion, Quaternion>>(k, "op_Multiply");
    ozmirt::AddStaticMethod<&RotatePoint>(k, "op_Multiply");
    ozmirt::AddStaticMethod<&Equal<Quaternion>>(k, "op_Equality");
    ozmirt::AddStaticMethod<&Unequal<Quaternion>>(k, "op_Inequality");
}
