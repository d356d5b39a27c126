/*
 * Offers managed scripts static helpers that change one axis of a vector property, or add to a
 * whole position, scale or rotation. The public setters are thin wrappers: each picks a getter, a
 * setter and an axis at compile time and hands them to one of three templates, for Transform,
 * Rigidbody or RectTransform. Those templates and the vector forms of the add and rotate helpers
 * call Present before touching the target. No state is kept between calls except s_Class, which
 * Declare fills when it registers the methods with the runtime.
 */
#include "Managed/Game/AxisSetters.h"

#include "Kits/ozmirt/OzmirtDeclare.h"

namespace Bowling
{
OzmirtClass* AxisSetters::s_Class = nullptr;

namespace
{
// Null guard shared by all the helpers. It returns false after raising the exception, so a caller
// must return at once on false; carrying on would pass the null target to the engine accessors.
bool Present(const void* target)
{
    if (target != nullptr)
        return true;
    ozmirt::RaiseManaged("System", "NullReferenceException", "Object reference not set to an instance of an object");
    return false;
}

// The single-axis setters read the value afresh for each component they keep.
template <Vector3 (*Read)(Transform*), void (*Write)(Transform*, Vector3), int Axis>
void SetAxis(Transform* t, float value)
{
    if (!Present(t))
        return;
    // The conditional evaluates only the branch it picks, so the replaced axis is never read. With
    // Axis 1, value 5 and a current (1, 2, 3), Read runs twice, for x and z, and (1, 5, 3) is
    // written.
    const float x = Axis == 0 ? value : Read(t).x;
    const float y = Axis == 1 ? value : Read(t).y;
    const float z = Axis == 2 ? value : Read(t).z;
    Write(t, Vector3(x, y, z));
}
// Same scheme as SetAxis, but it reads and writes through the Rigidbody's own position accessors
// instead of a Transform's.
template <int Axis> void SetBodyAxis(Rigidbody* body, float value)
{
    if (!Present(body))
        return;
    const float x = Axis == 0 ? value : Rigidbody::GetPosition(body).x;
    const float y = Axis == 1 ? value : Rigidbody::GetPosition(body).y;
    const float z = Axis == 2 ? value : Rigidbody::GetPosition(body).z;
    Rigidbody::SetPosition(body, Vector3(x, y, z));
}
// Two-component version for RectTransform, so Axis must be 0 or 1; any other value would write
// both components back unchanged. One read and one write are made per call.
template <Vector2 (*Read)(RectTransform*), void (*Write)(RectTransform*, Vector2), int Axis>
void SetRectAxis(RectTransform* rect, float value)
{
    if (!Present(rect))
        return;
    const float x = Axis == 0 ? value : Read(rect).x;
    const float y = Axis == 1 ? value : Read(rect).y;
    Write(rect, Vector2(x, y));
}
} // namespace

void AxisSetters::SetPositionX(Transform* t, float x)
{
    SetAxis<&Transform::GetPosition, &Transform::SetPosition, 0>(t, x);
}
void AxisSetters::SetPositionY(Transform* t, float y)
{
    SetAxis<&Transform::GetPosition, &Transform::SetPosition, 1>(t, y);
}
void AxisSetters::SetPositionZ(Transform* t, float z)
{
    SetAxis<&Transform::GetPosition, &Transform::SetPosition, 2>(t, z);
}
void AxisSetters::AddPosition(Transform* t, Vector3 delta)
{
    if (!Present(t))
        return;
    // Reads once and adds per component, so a delta of (0, 1, 0) on (2, 3, 4) writes (2, 4, 4).
    const Vector3 old = Transform::GetPosition(t);
    Transform::SetPosition(t, Vector3(old.x + delta.x, old.y + delta.y, old.z + delta.z));
}
void AxisSetters::AddPosition(Transform* t, float x, float y, float z)
{
    // The null check is left to the Vector3 overload, as in the three-float forms of Rotate and
    // AddLocalScale.
    AddPosition(t, Vector3(x, y, z));
}
void AxisSetters::SetLocalPositionX(Transform* t, float x)
{
    SetAxis<&Transform::GetLocalPosition, &Transform::SetLocalPosition, 0>(t, x);
}
void AxisSetters::SetLocalPositionY(Transform* t, float y)
{
    SetAxis<&Transform::GetLocalPosition, &Transform::SetLocalPosition, 1>(t, y);
}
void AxisSetters::SetLocalPositionZ(Transform* t, float z)
{
    SetAxis<&Transform::GetLocalPosition, &Transform::SetLocalPosition, 2>(t, z);
}
void AxisSetters::SetEulerAnglesX(Transform* t, float x)
{
    // The two kept angles are what GetEulerAngles returns at this moment, not values remembered
    // from an earlier setter call.
    SetAxis<&Transform::GetEulerAngles, &Transform::SetEulerAngles, 0>(t, x);
}
void AxisSetters::SetEulerAnglesY(Transform* t, float y)
{
    SetAxis<&Transform::GetEulerAngles, &Transform::SetEulerAngles, 1>(t, y);
}
void AxisSetters::SetEulerAnglesZ(Transform* t, float z)
{
    SetAxis<&Transform::GetEulerAngles, &Transform::SetEulerAngles, 2>(t, z);
}
void AxisSetters::SetLocalEulerAnglesX(Transform* t, float x)
{
    SetAxis<&Transform::GetLocalEulerAngles, &Transform::SetLocalEulerAngles, 0>(t, x);
}
void AxisSetters::SetLocalEulerAnglesY(Transform* t, float y)
{
    SetAxis<&Transform::GetLocalEulerAngles, &Transform::SetLocalEulerAngles, 1>(t, y);
}
void AxisSetters::SetLocalEulerAnglesZ(Transform* t, float z)
{
    SetAxis<&Transform::GetLocalEulerAngles, &Transform::SetLocalEulerAngles, 2>(t, z);
}
void AxisSetters::Rotate(Transform* t, Vector3 degrees)
{
    if (!Present(t))
        return;
    // The order of the product matters: with the increment on the right, under the usual
    // quaternion convention, the turn is about the transform's own axes. Swapping the factors
    // would turn it about the outer axes instead.
    Transform::SetRotation(t, Transform::GetRotation(t) * Quaternion::EulerFromVector(degrees));
}
void AxisSetters::Rotate(Transform* t, float x, float y, float z)
{
    Rotate(t, Vector3(x, y, z));
}
void AxisSetters::RotateX(Transform* t, float degrees)
{
    Rotate(t, Vector3(degrees, 0.0f, 0.0f));
}
void AxisSetters::RotateY(Transform* t, float degrees)
{
    Rotate(t, Vector3(0.0f, degrees, 0.0f));
}
void AxisSetters::RotateZ(Transform* t, float degrees)
{
    Rotate(t, Vector3(0.0f, 0.0f, degrees));
}
void AxisSetters::SetLocalScaleX(Transform* t, float x)
{
    SetAxis<&Transform::GetLocalScale, &Transform::SetLocalScale, 0>(t, x);
}
void AxisSetters::SetLocalScaleY(Transform* t, float y)
{
    SetAxis<&Transform::GetLocalScale, &Transform::SetLocalScale, 1>(t, y);
}
void AxisSetters::SetLocalScaleZ(Transform* t, float z)
{
    SetAxis<&Transform::GetLocalScale, &Transform::SetLocalScale, 2>(t, z);
}
void AxisSetters::AddLocalScale(Transform* t, Vector3 delta)
{
    if (!Present(t))
        return;
    const Vector3 old = Transform::GetLocalScale(t);
    // The delta is added, not multiplied: a scale of 2 with a delta of 0.5 becomes 2.5, and a zero
    // delta leaves the scale as it was.
    Transform::SetLocalScale(t, Vector3(old.x + delta.x, old.y + delta.y, old.z + delta.z));
}
void AxisSetters::AddLocalScale(Transform* t, float x, float y, float z)
{
    AddLocalScale(t, Vector3(x, y, z));
}
void AxisSetters::SetPositionX(Rigidbody* body, float x)
{
    // The Rigidbody overloads share their names with the Transform ones, so the static type of the
    // first argument decides which runs; a bare nullptr would be ambiguous.
    SetBodyAxis<0>(body, x);
}
void AxisSetters::SetPositionY(Rigidbody* body, float y)
{
    SetBodyAxis<1>(body, y);
}
void AxisSetters::SetPositionZ(Rigidbody* body, float z)
{
    SetBodyAxis<2>(body, z);
}
void AxisSetters::SetAnchoredPositionX(RectTransform* rect, float x)
{
    SetRectAxis<&RectTransformMembers::GetAnchoredPosition, &RectTransformMembers::SetAnchoredPosition, 0>(rect, x);
}
void AxisSetters::SetAnchoredPositionY(RectTransform* rect, float y)
{
    SetRectAxis<&RectTransformMembers::GetAnchoredPosition, &RectTransformMembers::SetAnchoredPosition, 1>(rect, y);
}
void AxisSetters::SetSizeDeltaX(RectTransform* rect, float x)
{
    SetRectAxis<&RectTransformMembers::GetSizeDelta, &RectTransformMembers::SetSizeDelta, 0>(rect, x);
}
void AxisSetters::SetSizeDeltaY(RectTransform* rect, float y)
{
    SetRectAxis<&RectTransformMembers::GetSizeDelta, &RectTransformMembers::SetSizeDelta, 1>(rect, y);
}

// Registers each helper as a static method under its managed name. A helper added to this struct
// has to be added here too, or this function won't expose it to managed code.
void AxisSetters::Declare(OzmirtImage* image, const char* nameSpace)
{
    using namespace ozmirt;
    // The class derives from System.Object and its instance size is just the object header, as it
    // has no instance fields. s_Class is assigned before the check, so it is null if declaring
    // fails, and no methods are added.
    OzmirtClass* k = s_Class =
        DeclareClass(image, nameSpace, "AxisSetters", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize);
    if (k == nullptr)
        return;
    // These pointer types select one overload by its parameters. Without the cast, the address of
    // an overloaded name such as SetPositionX or Rotate would not identify a single function;
    // names with one signature are passed directly.
    typedef void (*TransformAxis)(Transform*, float);
    typedef void (*TransformVector)(Transform*, Vector3);
    typedef void (*TransformThree)(Transform*, float, float, float);
    typedef void (*BodyAxis)(Rigidbody*, float);
    AddStaticMethod<static_cast<TransformAxis>(&SetPositionX)>(k, "SetPositionX");
    AddStaticMethod<static_cast<TransformAxis>(&SetPositionY)>(k, "SetPositionY");
    AddStaticMethod<static_cast<TransformAxis>(&SetPositionZ)>(k, "SetPositionZ");
    AddStaticMethod<static_cast<TransformVector>(&AddPosition)>(k, "AddPosition");
    AddStaticMethod<static_cast<TransformThree>(&AddPosition)>(k, "AddPosition");
    AddStaticMethod<&SetLocalPositionX>(k, "SetLocalPositionX");
    AddStaticMethod<&SetLocalPositionY>(k, "SetLocalPositionY");
    AddStaticMethod<&SetLocalPositionZ>(k, "SetLocalPositionZ");
    AddStaticMethod<&SetEulerAnglesX>(k, "SetEulerAnglesX");
    AddStaticMethod<&SetEulerAnglesY>(k, "SetEulerAnglesY");
    AddStaticMethod<&SetEulerAnglesZ>(k, "SetEulerAnglesZ");
    AddStaticMethod<&SetLocalEulerAnglesX>(k, "SetLocalEulerAnglesX");
    AddStaticMethod<&SetLocalEulerAnglesY>(k, "SetLocalEulerAnglesY");
    AddStaticMethod<&SetLocalEulerAnglesZ>(k, "SetLocalEulerAnglesZ");
    AddStaticMethod<static_cast<TransformVector>(&Rotate)>(k, "Rotate");
    AddStaticMethod<static_cast<TransformThree>(&Rotate)>(k, "Rotate");
    AddStaticMethod<&RotateX>(k, "RotateX");
    AddStaticMethod<&RotateY>(k, "RotateY");
    AddStaticMethod<&RotateZ>(k, "RotateZ");
    AddStaticMethod<&SetLocalScaleX>(k, "SetLocalScaleX");
    AddStaticMethod<&SetLocalScaleY>(k, "SetLocalScaleY");
    AddStaticMethod<&SetLocalScaleZ>(k, "SetLocalScaleZ");
    AddStaticMethod<static_cast<TransformVector>(&AddLocalScale)>(k, "AddLocalScale");
    AddStaticMethod<static_cast<TransformThree>(&AddLocalScale)>(k, "AddLocalScale");
    // Second registration of these three names, this time with Rigidbody parameters, so the
    // managed class carries both overloads and they differ only in signature.
    AddStaticMethod<static_cast<BodyAxis>(&SetPositionX)>(k, "SetPositionX");
    AddStaticMethod<static_cast<BodyAxis>(&SetPositionY)>(k, "SetPositionY");
    AddStaticMethod<static_cast<BodyAxis>(&SetPositionZ)>(k, "SetPositionZ");
    AddStaticMethod<&SetAnchoredPositionX>(k, "SetAnchoredPositionX");
    AddStaticMethod<&SetAnchoredPositionY>(k, "SetAnchoredPositionY");
    AddStaticMethod<&SetSizeDeltaX>(k, "SetSizeDeltaX");
    AddStaticMethod<&SetSizeDeltaY>(k, "SetSizeDeltaY");
}
} // namespace Bowling
