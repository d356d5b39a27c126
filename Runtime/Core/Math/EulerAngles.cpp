/*
 * Converts between three angles in radians and a quaternion, for six axis orders. The two
 * functions are inverses as rotations, not as numbers: extraction keeps the middle angle within
 * +-90 degrees, so other inputs come back as an equivalent triple. Each order's case in one
 * function has to match its case in the other, so change them together.
 */
#include "Runtime/Core/Math/EulerAngles.h"

namespace
{
// Below this |test value| the middle angle is away from +-90 degrees.
const float kGimbalLockLimit = 0.499999f;

// Rounding can push a doubled product slightly past 1, where asin would give not-a-number; the
// clamp turns that into exactly +-90 degrees. A not-a-number input passes both tests and stays so.
float SafeAsin(float v)
{
    double d = static_cast<double>(v);
    if (d < -1.0)
        d = -1.0;
    else if (d > 1.0)
        d = 1.0;
    return static_cast<float>(std::asin(d));
}

float Atan2(float sinePart, float cosinePart)
{
    return std::atan2(sinePart, cosinePart);
}
} // namespace

// Builds one half-angle quaternion per axis and multiplies them. The factors are passed in reverse
// of the order's name, so kOrderXYZ passes qz, qy, qx and the x rotation acts first. An unknown
// order yields the identity.
Quaternionf QuaternionFromEuler(const Vector3f& angles, RotationOrder order)
{
    const Quaternionf qx(std::sin(angles.x * 0.5f), 0.0f, 0.0f, std::cos(angles.x * 0.5f));
    const Quaternionf qy(0.0f, std::sin(angles.y * 0.5f), 0.0f, std::cos(angles.y * 0.5f));
    const Quaternionf qz(0.0f, 0.0f, std::sin(angles.z * 0.5f), std::cos(angles.z * 0.5f));

    Quaternionf out = Quaternionf::identity;
    switch (order)
    {
    case kOrderXYZ:
        QuaternionMultiply3(qz, qy, qx, out);
        break;
    case kOrderXZY:
        QuaternionMultiply3(qy, qz, qx, out);
        break;
    case kOrderYZX:
        QuaternionMultiply3(qx, qz, qy, out);
        break;
    case kOrderYXZ:
        QuaternionMultiply3(qz, qx, qy, out);
        break;
    case kOrderZXY:
        QuaternionMultiply3(qy, qx, qz, out);
        break;
    case kOrderZYX:
        QuaternionMultiply3(qx, qy, qz, out);
        break;
    default:
        break;
    }
    return out;
}

// Expects a unit quaternion: a scale factor would cancel in the two-argument arctangents but not
// in the arcsine.
Vector3f EulerFromQuaternion(const Quaternionf& q, RotationOrder order)
{
    const float xx = q.x * q.x, yy = q.y * q.y, zz = q.z * q.z, ww = q.w * q.w;
    const float xy = q.x * q.y, xz = q.x * q.z, xw = q.x * q.w;
    const float yz = q.y * q.z, yw = q.y * q.w, zw = q.z * q.w;

    // Angles not assigned below stay 0; this covers an unknown order and the outer angle given up
    // near +-90 degrees.
    Vector3f r = Vector3f::zero;
    switch (order)
    {
    case kOrderXYZ:
    {
        // Here t is half the sine of the middle angle, up to sign. A pure y turn of 30 degrees
        // gives t = -0.25, and -asin(-0.5) is 30 degrees again. The sign differs between orders.
        const float t = xz - yw;
        r.y = -SafeAsin(2.0f * t);
        // Both arguments of each arctangent below carry the cosine of the middle angle, which
        // cancels. Within about 0.11 degrees of +-90 it is too close to zero to divide out, so the
        // other branch puts the whole remaining turn into one outer angle: x 20, y 90, z 50
        // degrees comes back as x 0, y 90, z 30.
        if (std::fabs(t) < kGimbalLockLimit)
        {
            r.x = Atan2(2.0f * (yz + xw), ww - xx - yy + zz);
            r.z = Atan2(2.0f * (xy + zw), ww + xx - yy - zz);
        }
        else
            r.z = Atan2((xz - yw) * (xw - yz) + (yz + xw) * (xz + yw), (yz + xw) * (xw - yz) - (xz - yw) * (xz + yw));
        break;
    }
    case kOrderXZY:
    {
        const float t = xy + zw;
        r.z = SafeAsin(2.0f * t);
        if (std::fabs(t) < kGimbalLockLimit)
        {
            r.x = Atan2(2.0f * (xw - yz), ww - xx + yy - zz);
            r.y = Atan2(2.0f * (yw - xz), ww + xx - yy - zz);
        }
        else
            r.y = Atan2((xy + zw) * (yz + xw) + (xw - yz) * (xy - zw), (xw - yz) * (yz + xw) - (xy + zw) * (xy - zw));
        break;
    }
    case kOrderYZX:
    {
        const float t = xy - zw;
        r.z = -SafeAsin(2.0f * t);
        if (std::fabs(t) < kGimbalLockLimit)
        {
            r.x = Atan2(2.0f * (yz + xw), ww - xx + yy - zz);
            r.y = Atan2(2.0f * (xz + yw), ww + xx - yy - zz);
        }
        else
            r.x = Atan2((xy - zw) * (yw - xz) + (xz + yw) * (xy + zw), (xz + yw) * (yw - xz) - (xy - zw) * (xy + zw));
        break;
    }
    case kOrderYXZ:
    {
        const float t = yz + xw;
        r.x = SafeAsin(2.0f * t);
        if (std::fabs(t) < kGimbalLockLimit)
        {
            r.y = Atan2(2.0f * (yw - xz), ww - xx - yy + zz);
            r.z = Atan2(2.0f * (zw - xy), ww - xx + yy - zz);
        }
        else
            r.z = Atan2((yz + xw) * (xz + yw) + (yw - xz) * (yz - xw), (yw - xz) * (xz + yw) - (yz + xw) * (yz - xw));
        break;
    }
    case kOrderZXY:
    {
        const float t = yz - xw;
        r.x = -SafeAsin(2.0f * t);
        // In this order x is the middle angle, so at the limit y takes the combined turn and z
        // stays 0.
        if (std::fabs(t) < kGimbalLockLimit)
        {
            r.y = Atan2(2.0f * (xz + yw), ww - xx - yy + zz);
            r.z = Atan2(2.0f * (xy + zw), ww - xx + yy - zz);
        }
        else
            r.y = Atan2((xy + zw) * (yz + xw) + (xw - yz) * (xy - zw), (xw - yz) * (yz + xw) - (xy + zw) * (xy - zw));
        break;
    }
    case kOrderZYX:
    {
        const float t = xz + yw;
        r.y = SafeAsin(2.0f * t);
        if (std::fabs(t) < kGimbalLockLimit)
        {
            r.x = Atan2(2.0f * (xw - yz), ww - xx - yy + zz);
            r.z = Atan2(2.0f * (zw - xy), ww + xx - yy - zz);
        }
        else
            r.x = Atan2((xz + yw) * (xy + zw) + (zw - xy) * (xz - yw), (zw - xy) * (xy + zw) - (xz + yw) * (xz - yw));
        break;
    }
    default:
        break;
    }
    return r;
}
