/*
 * Turns a stored size and centre into a kit box and keeps it in step with the transform. The size
 * reaches the shape as half extents, at creation or by a geometry swap, while the centre reaches
 * it only as part of the pose. ComputeHalfExtents serves both routes and also links or unlinks the
 * negative-scale warning, so calling it has a side effect. The warning points back at the collider
 * and is unlinked before the shape or the object goes away.
 */
#include "Runtime/Physics/BoxCollider.h"

#include "Kits/PhysX/PxShape.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>

namespace
{
const float kMinimumHalfExtent = 1.1920929e-7f;
const char* kNegativeScaleMessage =
    "BoxColliders does not support negative scale or size.\nThe effective box size has been forced positive and is "
    "likely to give unexpected collision geometry.\nIf you absolutely need to use negative scaling you can use the "
    "convex MeshCollider.";
} // namespace

VIREL_IMPLEMENT_OBJECT_CLASS(BoxCollider, "", BoxCollider::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(BoxCollider)

BoxCollider::BoxCollider(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Center(0, 0, 0), m_Size(1, 1, 1)
{
    m_NegativeScaleWarning.context = this;
    m_NegativeScaleWarning.isWarning = true;
}

BoxCollider::~BoxCollider()
{
    m_NegativeScaleWarning.Unlink();
}

void BoxCollider::Reset()
{
    Super::Reset();
    m_Center = Vector3f(0, 0, 0);
    m_Size = Vector3f(1, 1, 1);
}

void BoxCollider::SmartReset()
{
    Super::SmartReset();
    // Renderers are not part of this build, so there are never renderer bounds to fit.
    SetSize(Vector3f(1, 1, 1));
    SetCenter(Vector3f(0, 0, 0));
}

void BoxCollider::AwakeFromLoad(AwakeFromLoadMode mode)
{
    // The base class does not rebuild a shape that already exists, so the loaded values are pushed
    // into it here. Without a shape, the base class creates one from the same fields if the
    // collider is active.
    if (m_Shape != nullptr)
    {
        SetSize(m_Size);
        SetCenter(m_Center);
    }
    Super::AwakeFromLoad(mode);
}

void BoxCollider::MainThreadCleanup()
{
    m_NegativeScaleWarning.Unlink();
    Super::MainThreadCleanup();
}

void BoxCollider::DestroyShape()
{
    m_NegativeScaleWarning.Unlink();
    Super::DestroyShape();
}

Vector3f BoxCollider::ComputeHalfExtents(const Vector3f& factor)
{
    Transform* transform = GetTransform();
    const Vector3f scale = transform != nullptr ? transform->GetLossyWorldScale() : Vector3f(1, 1, 1);
    // Size (2, 1, 1) with scale (-1, 1, 1) gives -1, 0.5 and 0.5 here, and (1, 0.5, 0.5) after the
    // loop.
    float h[3] = {m_Size.x * scale.x * factor.x * 0.5f, m_Size.y * scale.y * factor.y * 0.5f,
                  m_Size.z * scale.z * factor.z * 0.5f};
    bool negative = false;
    for (float& v : h)
    {
        // The negated test also lets NaN in: it counts as negative, stays NaN here and becomes the
        // minimum below. Zero is raised to the minimum without a warning.
        if (!(v >= 0.0f))
        {
            negative = true;
            v = -v;
        }
        // Not above the minimum, or NaN.
        if (!(v > kMinimumHalfExtent))
            v = kMinimumHalfExtent;
    }
    // Unlinking first means that a scale turned positive again takes back a warning still waiting
    // to be logged.
    m_NegativeScaleWarning.Unlink();
    if (m_Shape != nullptr && negative)
        m_NegativeScaleWarning.Link(kNegativeScaleMessage);
    return Vector3f(h[0], h[1], h[2]);
}

void BoxCollider::Create(Rigidbody* excluded)
{
    if (m_Shape != nullptr)
        DestroyShape();
    const physx::PxBoxGeometry geometry(ToPx(ComputeHalfExtents(Vector3f(1, 1, 1))));
    CreateWithGeometry(geometry, excluded);
    // The warning is linked only for a collider with a shape: check again now that it has one.
    if (m_Shape != nullptr)
        ComputeHalfExtents(Vector3f(1, 1, 1));
}

void BoxCollider::ScaleChanged()
{
    if (m_Shape == nullptr)
        return;
    ReplaceGeometry(physx::PxBoxGeometry(ToPx(ComputeHalfExtents(Vector3f(1, 1, 1)))));
}

void BoxCollider::SetSize(const Vector3f& size)
{
    m_Size = size;
    ScaleChanged();
}

void BoxCollider::SetCenter(const Vector3f& center)
{
    // The centre is no part of the geometry, so only the pose is redone; the 1 forces a mass
    // update even when the body sits on the same object.
    m_Center = center;
    if (m_Shape != nullptr)
        TransformChanged(1);
}

Vector3f BoxCollider::GetGlobalCenter() const
{
    Transform* transform = GetTransform();
    return transform != nullptr ? transform->TransformPoint(m_Center) : m_Center;
}

void BoxCollider::GetShapeWorldPose(const Transform& transform, Vector3f& position, Quaternionf& rotation) const
{
    position = transform.TransformPoint(m_Center);
    rotation = transform.GetWorldRotation();
}
