/*
 * Interpolates between rotations, splits one into axis and angle, and measures the angle between
 * two.
 */
#include "Runtime/Core/Math/Quaternion.h"

Quaternionf Slerp(const Quaternionf& a, const Quaternionf& b, float t)
{
    float d = Dot(a, b);
    Quaternionf target = b;
    // q and -q are the same rotation, so negating b when the dot is negative selects the shorter
    // arc.
    if (d < 0.0f)
    {
        d = -d;
        target = -b;
    }

    // For unit inputs sinAngle stays above about 0.31 here, so the division is well conditioned.
    if (d < 0.95f)
    {
        const float angle = std::acos(d);
        const float sinAngle = std::sin(angle);
        const float wa = std::sin((1.0f - t) * angle);
        const float wb = std::sin(t * angle);
        return (a * wa + target * wb) / sinAngle;
    }

    // Close to parallel the sine ratio loses precision; the chord is as good as the arc.
    const Quaternionf lerped = a + (target - a) * t;
    return Normalize(lerped);
}

void QuaternionToAxisAngle(const Quaternionf& q, Vector3f& axis, float& angle)
{
    const float sinHalf2 = q.x * q.x + q.y * q.y + q.z * q.z;
    if (sinHalf2 > 1e-12f)
    {
        const float inv = 1.0f / std::sqrt(sinHalf2);
        axis = Vector3f(q.x * inv, q.y * inv, q.z * inv);
        // Rounding can push w just past 1, where acos would return NaN.
        angle = 2.0f * std::acos(Clamp(q.w, -1.0f, 1.0f));
    }
    else
    {
        axis = Vector3f::xAxis;
        angle = 0.0f;
    }
}

float AngularDistance(const Quaternionf& a, const Quaternionf& b)
{
    // The absolute value makes q and -q zero apart; d = 0.7071 gives pi / 2.
    const float d = std::fabs(Dot(a, b));
    return 2.0f * std::acos(Min(d, 1.0f));
}
