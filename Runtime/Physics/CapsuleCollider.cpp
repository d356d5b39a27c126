/*
 * Turns a radius, a height and an axis index into a kit capsule. ComputeRadiusAndHeight applies
 * the world scale and yields a radius and the length of the straight part, which creation and
 * UpdateGeometry pass to the kit as a half length. The kit's capsule lies along X, so the chosen
 * axis is reached by an extra rotation in the shape's pose, not by the geometry. A change of
 * radius or height therefore swaps the geometry, and a change of centre redoes the pose.
 */
#include "Runtime/Physics/CapsuleCollider.h"

#include "Kits/PhysX/PxShape.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>

namespace
{
const float kMinimumSize = 1e-5f;

float AtLeast(float value, float minimum)
{
    return value > minimum ? value : minimum; // NaN gives the minimum
}

float AxisValue(const Vector3f& v, int axis)
{
    return axis == 0 ? v.x : (axis == 1 ? v.y : v.z);
}
} // namespace

VIREL_IMPLEMENT_OBJECT_CLASS(CapsuleCollider, "", CapsuleCollider::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(CapsuleCollider)

CapsuleCollider::CapsuleCollider(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Radius(0.5f), m_Height(1.0f), m_Direction(1), m_Center(0, 0, 0)
{
}

CapsuleCollider::~CapsuleCollider() = default;

void CapsuleCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Height = 1.0f;
    m_Direction = 1;
    m_Center = Vector3f(0, 0, 0);
}

void CapsuleCollider::SanitizeReadValues()
{
    KeepFiniteOrWarn(m_Radius, 0.5f, *this, "m_Radius");
    KeepFiniteOrWarn(m_Height, 1.0f, *this, "m_Height");
    KeepFiniteOrWarn(m_Center, Vector3f(0, 0, 0), *this, "m_Center");
    // The direction selects a scale component and a rotation, so a stored value outside the three
    // axes is replaced before either is computed.
    if (m_Direction < 0 || m_Direction > 2)
    {
        WarningStringObject("CapsuleCollider: the stored m_Direction is not 0, 1 or 2; the capsule lies along Y (1)",
                            GetInstanceID());
        m_Direction = 1;
    }
}

void CapsuleCollider::SmartReset()
{
    Super::SmartReset();
    // No renderer bounds in this build: the defaults, along Y.
    SetRadius(0.5f);
    SetHeight(1.0f);
    SetCenter(Vector3f(0, 0, 0));
    m_Direction = 1;
    if (m_Shape != nullptr)
        TransformChanged(1);
}

void CapsuleCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // An existing shape is not rebuilt by the base class, so it takes the loaded values here;
    // otherwise the base class creates one from the fields when the collider is active.
    if (m_Shape != nullptr)
    {
        SetRadius(m_Radius);
        SetHeight(m_Height);
        SetCenter(m_Center);
        TransformChanged(1);
    }
    Super::AwakeFromLoad(mode);
}

void CapsuleCollider::ComputeRadiusAndHeight(const Vector3f& factor, float& radius, float& cylinderLength) const
{
    Transform* transform = GetTransform();
    const Vector3f lossy = transform != nullptr ? transform->GetLossyWorldScale() : Vector3f(1, 1, 1);
    const Vector3f scale(lossy.x * factor.x, lossy.y * factor.y, lossy.z * factor.z);
    const int d = m_Direction >= 0 && m_Direction <= 2 ? m_Direction : 1;
    // The two axes across the capsule, found by wrapping round: for d = 1 they are 2 and 0.
    const int a = (d + 1) % 3;
    const int b = (d + 2) % 3;
    const float h = AtLeast(std::fabs(m_Height * AxisValue(scale, d)), kMinimumSize);
    // The larger side scale wins because a capsule has one radius. With radius 0.5, height 2,
    // direction Y and scale (1, 2, 3), h is 4, r0 is 1.5 and the straight part is 4 - 3 = 1.
    const float r0 = m_Radius * std::fmax(std::fabs(AxisValue(scale, a)), std::fabs(AxisValue(scale, b)));
    radius = AtLeast(r0, kMinimumSize);
    // When the two caps use up the whole height, as with the default radius 0.5 and height 1, the
    // straight part becomes the minimum length instead of zero or less.
    cylinderLength = AtLeast(h - 2.0f * r0, kMinimumSize);
}

Quaternionf CapsuleCollider::GetAxisRotation() const
{
    const float s = 0.70710677f;
    // A quarter turn about Z brings the kit's X axis onto the Y line, and the one below about Y
    // brings it onto the Z line. The sign of the turn does not matter, as both ends of a capsule
    // are alike.
    if (m_Direction == 1)
        return Quaternionf(0, 0, -s, s);
    if (m_Direction == 2)
        return Quaternionf(0, s, 0, s);
    return Quaternionf(0, 0, 0, 1);
}

void CapsuleCollider::Create(Rigidbody* excluded)
{
    if (m_Shape != nullptr)
        DestroyShape();
    float radius;
    float length;
    ComputeRadiusAndHeight(Vector3f(1, 1, 1), radius, length);
    CreateWithGeometry(physx::PxCapsuleGeometry(radius, length * 0.5f), excluded);
}

void CapsuleCollider::UpdateGeometry()
{
    if (m_Shape == nullptr)
        return;
    float radius;
    float length;
    ComputeRadiusAndHeight(Vector3f(1, 1, 1), radius, length);
    ReplaceGeometry(physx::PxCapsuleGeometry(radius, length * 0.5f));
}

void CapsuleCollider::ScaleChanged()
{
    UpdateGeometry();
}

void CapsuleCollider::SetRadius(float radius)
{
    m_Radius = radius;
    UpdateGeometry();
}

void CapsuleCollider::SetHeight(float height)
{
    m_Height = height;
    UpdateGeometry();
}

void CapsuleCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(1);
}

Vector3f CapsuleCollider::GetGlobalCenter() const
{
    Transform* transform = GetTransform();
    return transform != nullptr ? transform->TransformPoint(m_Center) : m_Center;
}

void CapsuleCollider::GetShapeWorldPose(const Transform& transform, Vector3f& position, Quaternionf& rotation) const
{
    position = transform.TransformPoint(m_Center);
    // The axis rotation is the right-hand factor, so it is applied first, in the collider's own
    // space, and the transform's rotation after it.
    rotation = transform.GetWorldRotation() * GetAxisRotation();
}
