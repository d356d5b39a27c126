#include "Managed/VirelEngine/Quaternion.h"

namespace VirelEngine
{
namespace
{
float WrapEulerAngle(float c)
{
    if (c < kEulerWrapLowerBound)
        return c + 360.0f;
    if (c > kEulerWrapUpperBound)
        return c - 360.0f;
    return c;
}
} // namespace

Vector3 Quaternion::WrapEulerDegrees(Vector3 v)
{
    return Vector3(WrapEulerAngle(v.x), WrapEulerAngle(v.y), WrapEulerAngle(v.z));
}

Vector3 Quaternion::EulerDegreesFromRadians(Vector3 r)
{
    return WrapEulerDegrees(Vector3(r.x * kQuaternionRadiansToDegrees, r.y * kQuaternionRadiansToDegrees,
                                    r.z * kQuaternionRadiansToDegrees));
}

Vector3 Quaternion::EulerRadiansFromDegrees(Vector3 d)
{
    return Vector3(d.x * kQuaternionDegreesToRadians, d.y * kQuaternionDegreesToRadians,
                   d.z * kQuaternionDegreesToRadians);
}

Vector3 operator*(Quaternion q, Vector3 p)
{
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

Vector3 RotatePoint(Quaternion rotation, Vector3 point)
{
    return rotation * point;
}
} // namespace
} // namespace VirelEngine

void DeclareQuaternionClasses(OzmirtImage* image)
{
    using namespace VirelEngine;
    using namespace VirelEngine::declare;
    OzmirtClass* k = ValueType<Quaternion>(image, "Quaternion");
    PackedFields(k, Single(), 4, {"x", "y", "z", "w"});
    AddStatics<Quaternion, kQuaternionStatics, 1>(k);
    ozmirt::AddInstanceMethod<&Construct<Quaternion, float, float, float, float>>(k, ".ctor");
    AddHashAndEquals<Quaternion>(k);
    ozmirt::AddStaticMethod<&Quaternion::Dot>(k, "Dot");
    ozmirt::AddStaticMethod<&Quaternion::WrapEulerDegrees>(k, "WrapEulerDegrees");
    ozmirt::AddStaticMethod<&Scale<Quaternion, Quaternion>>(k, "op_Multiply");
    ozmirt::AddStaticMethod<&RotatePoint>(k, "op_Multiply");
    ozmirt::AddStaticMethod<&Equal<Quaternion>>(k, "op_Equality");
    ozmirt::AddStaticMethod<&Unequal<Quaternion>>(k, "op_Inequality");
}
