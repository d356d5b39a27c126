/*
 * Turns a stored radius and centre into a kit sphere that follows its transform. The radius is
 * part of the geometry, so a new radius or scale goes through ScaleChanged, which replaces a live
 * shape's geometry with one from ComputeRadius. The centre is part of the pose and goes through
 * TransformChanged. While there is no shape the setters only store their values, and Create reads
 * the stored radius later.
 */
#include "Runtime/Physics/SphereCollider.h"

#include "Kits/PhysX/PxShape.h"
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
} // namespace

VIREL_IMPLEMENT_OBJECT_CLASS(SphereCollider, "", SphereCollider::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(SphereCollider)

SphereCollider::SphereCollider(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Radius(0.5f), m_Center(0, 0, 0)
{
}

SphereCollider::~SphereCollider() = default;

void SphereCollider::Reset()
{
    Super::Reset();
    m_Radius = 0.5f;
    m_Center = Vector3f(0, 0, 0);
}

void SphereCollider::SmartReset()
{
    // The setters carry the defaults to a live shape as well; Reset writes only the fields.
    Super::SmartReset();
    // No renderer bounds in this build: the defaults.
    SetRadius(0.5f);
    SetCenter(Vector3f(0, 0, 0));
}

void SphereCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // The fields are already loaded; handing them back to their own setters brings an existing
    // shape up to date before the base class wakes.
    if (m_Shape != nullptr)
    {
        SetRadius(m_Radius);
        SetCenter(m_Center);
    }
    Super::AwakeFromLoad(mode);
}

float SphereCollider::ComputeRadius(const Vector3f& factor) const
{
    Transform* transform = GetTransform();
    const Vector3f scale = transform != nullptr ? transform->GetLossyWorldScale() : Vector3f(1, 1, 1);
    // std::fmax passes over a NaN operand, so one NaN component leaves the largest of the others.
    const float largest = std::fmax(std::fabs(scale.x * factor.x),
                                    std::fmax(std::fabs(scale.y * factor.y), std::fabs(scale.z * factor.z)));
    // Radius 0.5 under scale (1, 3, -2) gives 1.5; a zero radius or scale gives 1e-5.
    return AtLeast(std::fabs(m_Radius * largest), kMinimumSize);
}

void SphereCollider::Create(Rigidbody* excluded)
{
    if (m_Shape != nullptr)
        DestroyShape();
    CreateWithGeometry(physx::PxSphereGeometry(ComputeRadius(Vector3f(1, 1, 1))), excluded);
}

void SphereCollider::ScaleChanged()
{
    if (m_Shape != nullptr)
        ReplaceGeometry(physx::PxSphereGeometry(ComputeRadius(Vector3f(1, 1, 1))));
}

void SphereCollider::SetRadius(float radius)
{
    m_Radius = radius;
    ScaleChanged();
}

void SphereCollider::SetCenter(const Vector3f& center)
{
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(1);
}

Vector3f SphereCollider::GetGlobalCenter() const
{
    Transform* transform = GetTransform();
    return transform != nullptr ? transform->TransformPoint(m_Center) : m_Center;
}

void SphereCollider::GetShapeWorldPose(const Transform& transform, Vector3f& position, Quaternionf& rotation) const
{
    position = transform.TransformPoint(m_Center);
    rotation = transform.GetWorldRotation();
}
