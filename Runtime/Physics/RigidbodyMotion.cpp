// Rigidbody motion: velocities, forces, poses, kinematic targets, synchronisation with the
// transform and root motion.

#include "Runtime/Physics/Rigidbody.h"

#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Transform/Transform.h"

#include <cmath>

namespace
{
// Squared limit: the root is about 1e-5, so two positions match when they are no more than about
// 0.00001 units apart. PosesMatch uses the same figure for the quaternion difference.
const float kPoseMatchDistanceSquared = 9.9999994e-11f;
const float kDirectionEpsilon = 1e-5f;

bool IsZero(const Vector3f& v)
{
    return v.x == 0.0f && v.y == 0.0f && v.z == 0.0f;
}

// Accepts a finite quaternion whose length is within 0.01 of 1, which tolerates rounding: length
// 0.995 passes, 1.02 does not. The rotation is not renormalised here.
bool IsValidRotation(const Quaternionf& q)
{
    if (!IsFiniteQuaternion(q))
        return false;
    const float length = std::sqrt(q.x * q.x + q.y * q.y + q.z * q.z + q.w * q.w);
    return std::fabs(length - 1.0f) < 0.01f;
}

bool PosesMatch(const physx::PxTransform& a, const physx::PxTransform& b)
{
    if ((a.p - b.p).magnitudeSquared() > kPoseMatchDistanceSquared)
        return false;
    const float same = (a.q.x - b.q.x) * (a.q.x - b.q.x) + (a.q.y - b.q.y) * (a.q.y - b.q.y) +
                       (a.q.z - b.q.z) * (a.q.z - b.q.z) + (a.q.w - b.q.w) * (a.q.w - b.q.w);
    // q and -q describe the same rotation, so the sum is tested as well as the difference. For
    // (0,0,0,1) against (0,0,0,-1) the difference gives 4 but the sum gives 0, and the poses
    // match.
    const float negated = (a.q.x + b.q.x) * (a.q.x + b.q.x) + (a.q.y + b.q.y) * (a.q.y + b.q.y) +
                          (a.q.z + b.q.z) * (a.q.z + b.q.z) + (a.q.w + b.q.w) * (a.q.w + b.q.w);
    return same <= kPoseMatchDistanceSquared || negated <= kPoseMatchDistanceSquared;
}

bool IsKinematic(const physx::PxRigidDynamic& actor)
{
    return (actor.getRigidBodyFlags() & physx::PxRigidBodyFlag::eKINEMATIC) != 0;
}

// The kit only ever receives force or impulse; velocity change and acceleration are scaled by
// the stored mass.
physx::PxForceMode::Enum ConvertForceMode(int32_t mode, float mass, Vector3f& vector)
{
    switch (mode)
    {
    case kForceModeImpulse:
        return physx::PxForceMode::eIMPULSE;
    // Impulse is mass times velocity change, so the caller's vector is scaled in place. With mass
    // 2, a change of (0,3,0) becomes an impulse of (0,6,0).
    case kForceModeVelocityChange:
        vector = vector * mass;
        return physx::PxForceMode::eIMPULSE;
    case kForceModeAcceleration:
        vector = vector * mass;
        return physx::PxForceMode::eFORCE;
    // Force, and any value outside the enum such as 3, lands here and leaves the vector unscaled.
    default:
        return physx::PxForceMode::eFORCE;
    }
}

void SyncIfAuto()
{
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->SyncTransformsIfAuto();
}

// Returns v at unit length, or v unchanged with ok false when it is too short to give a direction.
// Callers must test ok before using the result as a direction.
Vector3f NormalizedOr(const Vector3f& v, bool& ok)
{
    const float length = std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z);
    ok = length > kDirectionEpsilon;
    return ok ? v * (1.0f / length) : v;
}

// The vector with the axes the constraints freeze set to 0; the x, y and z flags of a group
// are consecutive bits, the x flag given.
Vector3f WithoutFrozenAxes(const Vector3f& v, int32_t constraints, int32_t xFlag)
{
    // With xFlag 0x02 the tested bits are 0x02, 0x04 and 0x08; with 0x10 they are 0x10, 0x20 and
    // 0x40. Constraints 0x0C turn a velocity of (1,2,3) into (1,0,0).
    return Vector3f((constraints & xFlag) != 0 ? 0.0f : v.x, (constraints & (xFlag << 1)) != 0 ? 0.0f : v.y,
                    (constraints & (xFlag << 2)) != 0 ? 0.0f : v.z);
}
} // namespace

Vector3f Rigidbody::GetVelocity() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getLinearVelocity()) : Vector3f(0, 0, 0);
}

void Rigidbody::SetVelocity(const Vector3f& velocity)
{
    if (m_Actor == nullptr || !IsFiniteVector(velocity))
        return;
    // Frozen axes are cleared before the kit sees the vector, so a script cannot set motion along
    // them. The last argument wakes a sleeping actor.
    m_Actor->setLinearVelocity(ToPx(WithoutFrozenAxes(velocity, m_Constraints, kFreezePositionX)), true);
}

Vector3f Rigidbody::GetAngularVelocity() const
{
    return m_Actor != nullptr ? FromPx(m_Actor->getAngularVelocity()) : Vector3f(0, 0, 0);
}

void Rigidbody::SetAngularVelocity(const Vector3f& velocity)
{
    if (m_Actor == nullptr || !IsFiniteVector(velocity))
        return;
    m_Actor->setAngularVelocity(ToPx(WithoutFrozenAxes(velocity, m_Constraints, kFreezeRotationX)), true);
}

void Rigidbody::AddForce(const Vector3f& force, int32_t mode)
{
    // A zero force returns early because the call below passes the wake flag and would otherwise
    // disturb a sleeping body for nothing. Forces need an actor in a scene and do not apply to
    // kinematic ones.
    if (m_Actor == nullptr || !m_InScene || IsZero(force) || IsKinematic(*m_Actor) || !IsFiniteVector(force))
        return;
    Vector3f vector = force;
    const physx::PxForceMode::Enum kitMode = ConvertForceMode(mode, m_Mass, vector);
    m_Actor->addForce(ToPx(vector), kitMode, true);
}

void Rigidbody::AddForceAtPosition(const Vector3f& force, const Vector3f& position, int32_t mode)
{
    if (m_Actor == nullptr || !m_InScene || IsZero(force) || IsKinematic(*m_Actor) || !IsFiniteVector(force) ||
        !IsFiniteVector(position))
        return;
    Vector3f vector = force;
    const physx::PxForceMode::Enum kitMode = ConvertForceMode(mode, m_Mass, vector);
    // The kit helper splits the push into a linear part and a torque about the centre of mass. It
    // takes only force and impulse modes, hence the conversion first.
    physx::PxRigidBodyExt::addForceAtPos(*m_Actor, ToPx(vector), ToPx(position), kitMode, true);
}

void Rigidbody::AddExplosionForce(float force, const Vector3f& position, float radius, float upwardsModifier,
                                  int32_t mode)
{
    if (m_Actor == nullptr || !m_InScene)
        return;
    // The modifier lowers the origin used for direction only, which tilts the push upwards.
    // Distance falloff is still measured from the real position.
    const Vector3f origin(position.x, position.y - upwardsModifier, position.z);
    float distanceSquared = 0.0f;
    Vector3f closest = ClosestPointOnBounds(position, distanceSquared);
    if (upwardsModifier != 0.0f)
    {
        float unused = 0.0f;
        closest = ClosestPointOnBounds(origin, unused);
    }
    float falloff = 1.0f;
    // Linear falloff: at distance 2.5 with radius 10 the factor is 0.75, and from the radius
    // outwards it is 0, so AddForceAtPosition drops the zero force. A radius of 1e-5 or less means
    // full strength at any distance.
    if (radius > kDirectionEpsilon)
    {
        const float ratio = std::sqrt(distanceSquared) / radius;
        falloff = 1.0f - (ratio < 1.0f ? ratio : 1.0f);
    }
    bool ok = false;
    Vector3f direction = NormalizedOr(closest - origin, ok);
    // When the origin lies inside a shape's bounds, the closest point is the origin itself and
    // gives no direction. The push then goes towards the centre of mass, or straight up if that
    // coincides too.
    if (!ok)
    {
        direction = NormalizedOr(GetWorldCenterOfMass() - origin, ok);
        if (!ok)
            direction = Vector3f(0, 1, 0);
    }
    AddForceAtPosition(direction * (falloff * force), closest, mode);
}

Vector3f Rigidbody::ClosestPointOnBounds(const Vector3f& point, float& distanceSquared) const
{
    const Vector3f centre = GetWorldCenterOfMass();
    // Fallback result for a body without shapes: the centre of mass and its distance. With shapes,
    // both are replaced after the loop.
    distanceSquared = (centre - point).x * (centre - point).x + (centre - point).y * (centre - point).y +
                      (centre - point).z * (centre - point).z;
    if (m_Actor == nullptr || m_Actor->getNbShapes() == 0)
        return centre;
    const physx::PxU32 count = m_Actor->getNbShapes();
    dynamic_array<physx::PxShape*> shapes(kMemTempAlloc);
    shapes.resize_uninitialized(count);
    m_Actor->getShapes(shapes.data(), count, 0);
    const physx::PxTransform actorPose = m_Actor->getGlobalPose();
    Vector3f best = centre;
    float bestDistance = 0.0f;
    bool found = false;
    for (physx::PxShape* shape : shapes)
    {
        const physx::PxBounds3 bounds = GetShapeWorldBounds(*shape, actorPose * shape->getLocalPose());
        Vector3f p = point;
        // Clamping each axis to the box gives its nearest point: for x bounds 1 to 3, a point at 5
        // becomes 3 and one at 2 stays 2. A point inside the box yields itself at distance 0.
        p.x = std::fmin(std::fmax(p.x, bounds.minimum.x), bounds.maximum.x);
        p.y = std::fmin(std::fmax(p.y, bounds.minimum.y), bounds.maximum.y);
        p.z = std::fmin(std::fmax(p.z, bounds.minimum.z), bounds.maximum.z);
        const Vector3f d = p - point;
        const float distance = d.x * d.x + d.y * d.y + d.z * d.z;
        // bestDistance starts at 0, so found lets the first shape in regardless. On equal
        // distances the earlier shape is kept.
        if (!found || distance < bestDistance)
        {
            best = p;
            bestDistance = distance;
            found = true;
        }
    }
    distanceSquared = bestDistance;
    return best;
}

Vector3f Rigidbody::GetWorldCenterOfMass() const
{
    if (m_Actor == nullptr)
        return Vector3f(0, 0, 0);
    // The kit stores the centre of mass relative to the actor, so the actor's pose takes it to
    // world space.
    return FromPx(m_Actor->getGlobalPose().transform(m_Actor->getCMassLocalPose().p));
}

Vector3f Rigidbody::GetPosition() const
{
    // Synchronisation must come before the read, since it may change the actor's pose.
    SyncIfAuto();
    return m_Actor != nullptr ? FromPx(m_Actor->getGlobalPose().p) : Vector3f(0, 0, 0);
}

Quaternionf Rigidbody::GetRotation() const
{
    SyncIfAuto();
    return m_Actor != nullptr ? FromPx(m_Actor->getGlobalPose().q) : Quaternionf(0, 0, 0, 1);
}

// Reads the actor's pose as it stands, without the synchronisation that GetPosition and
// GetRotation do first.
void Rigidbody::GetActorPose(Vector3f& position, Quaternionf& rotation) const
{
    const physx::PxTransform pose = m_Actor != nullptr ? m_Actor->getGlobalPose() : physx::PxTransform();
    position = FromPx(pose.p);
    rotation = FromPx(pose.q);
}

void Rigidbody::SetPosition(const Vector3f& position)
{
    if (m_Actor == nullptr || !IsFiniteVector(position))
        return;
    physx::PxTransform pose = m_Actor->getGlobalPose();
    pose.p = ToPx(position);
    // A kinematic actor also gets a new target, or a target set earlier could pull it away from
    // the new pose in the next step. The flag is cleared because this target came from a caller,
    // not from the transform.
    if (IsKinematic(*m_Actor))
    {
        MovePosition(position);
        m_KinematicTargetFromTransform = false;
    }
    else if (m_Interpolation != nullptr)
        m_Interpolation->reset = 1;
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::SetRotation(const Quaternionf& rotation)
{
    if (m_Actor == nullptr)
        return;
    // Unlike MoveRotation, which ignores a bad rotation silently, this reports it and leaves the
    // pose alone.
    if (!IsValidRotation(rotation))
    {
        ErrorStringObject("Rotation quaternions must be unit length.", GetInstanceID());
        return;
    }
    physx::PxTransform pose = m_Actor->getGlobalPose();
    pose.q = ToPx(rotation);
    if (IsKinematic(*m_Actor))
    {
        MoveRotation(rotation);
        m_KinematicTargetFromTransform = false;
    }
    else if (m_Interpolation != nullptr)
        m_Interpolation->reset = 1;
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::MovePosition(const Vector3f& position)
{
    if (m_Actor == nullptr || !m_InScene || !IsFiniteVector(position))
        return;
    physx::PxTransform target;
    // A pending target is reused so its rotation survives, letting MovePosition and MoveRotation
    // combine within one step. Without one, the current rotation is held; the position left at
    // zero by this constructor is filled in next.
    if (!m_Actor->getKinematicTarget(target))
        target = physx::PxTransform(ToPx(GetRotation()));
    target.p = ToPx(position);
    m_Actor->setKinematicTarget(target);
}

void Rigidbody::MoveRotation(const Quaternionf& rotation)
{
    if (m_Actor == nullptr || !m_InScene || !IsValidRotation(rotation))
        return;
    physx::PxTransform target;
    // Mirrors MovePosition: a pending target keeps its position, otherwise the current position is
    // used after synchronising.
    if (!m_Actor->getKinematicTarget(target))
    {
        SyncIfAuto();
        target = m_Actor->getGlobalPose();
    }
    target.q = ToPx(rotation);
    m_Actor->setKinematicTarget(target);
}

// Brings the actor in line with the transform. Without teleport, a kinematic actor only gets a
// target to move to, and a dynamic one keeps its pose with only its interpolation record marked
// for reset.
void Rigidbody::UpdateFromTransform(bool teleport)
{
    Transform* transform = GetTransform();
    if (m_Actor == nullptr || transform == nullptr)
        return;
    Vector3f position;
    Quaternionf rotation;
    transform->GetWorldPositionAndRotation(position, rotation);
    if (!IsFiniteVector(position) || !IsFiniteQuaternion(rotation))
        return; // the kit never sees a pose that is not finite
    const physx::PxTransform pose = ToPxPose(position, rotation);
    if (IsKinematic(*m_Actor))
    {
        physx::PxTransform current;
        if (!m_Actor->getKinematicTarget(current))
            current = m_Actor->getGlobalPose();
        // Compared with the pending target rather than the pose when there is one, so an unchanged
        // transform does not set the target again.
        if (!PosesMatch(current, pose) && m_InScene)
            m_Actor->setKinematicTarget(pose);
        m_KinematicTargetFromTransform = true;
    }
    else if (m_Interpolation != nullptr)
        m_Interpolation->reset = 1;
    // Skipping a matching pose avoids waking the actor without need, as setGlobalPose is called
    // with its wake flag on.
    if (teleport && !PosesMatch(pose, m_Actor->getGlobalPose()))
        m_Actor->setGlobalPose(pose, true);
}

// Unconditional counterpart of UpdateFromTransform: it sets target and pose without comparing them
// and leaves the interpolation record alone.
void Rigidbody::PlaceAtTransform()
{
    Transform* transform = GetTransform();
    if (m_Actor == nullptr || transform == nullptr)
        return;
    Vector3f position;
    Quaternionf rotation;
    transform->GetWorldPositionAndRotation(position, rotation);
    if (!IsFiniteVector(position) || !IsFiniteQuaternion(rotation))
        return;
    const physx::PxTransform pose = ToPxPose(position, rotation);
    if (IsKinematic(*m_Actor))
    {
        if (m_InScene)
            m_Actor->setKinematicTarget(pose);
        m_KinematicTargetFromTransform = true;
    }
    m_Actor->setGlobalPose(pose, true);
}

void Rigidbody::ApplyAnimatorMove(RootMotionData& motion)
{
    // didApply makes each motion record count once; a second call with the same record does
    // nothing. Without an actor it stays false.
    if (motion.didApply || m_Actor == nullptr)
        return;
    if (!IsKinematic(*m_Actor))
    {
        const Quaternionf q = GetRotation();
        const Vector3f v = FromPx(m_Actor->getLinearVelocity());
        const TimeManager* time = GetTimeManager();
        // Turns the step's displacement into a velocity: 0.1 units over 0.02 s gives 5 units per
        // second. A missing manager or zero delta time gives 0 instead of a division by zero.
        const float inverseDelta = time != nullptr && time->GetDeltaTime() > 0.0f ? 1.0f / time->GetDeltaTime() : 0.0f;
        const Vector3f a = motion.deltaPosition * inverseDelta;
        const Quaternionf inverse = Inverse(q);
        const Vector3f localV = RotateVectorByQuat(inverse, v);
        const Vector3f localA = RotateVectorByQuat(inverse, a);
        const float g = motion.gravityWeight;
        // In the body's own axes, x and z come from the animation and y is blended by
        // gravityWeight. With weight 0.25, a body velocity of -4 and an animation velocity of 2
        // give -1 + 1.5 = 0.5.
        const Vector3f blended(localA.x, g * localV.y + (1.0f - g) * localA.y, localA.z);
        if ((m_Actor->getActorFlags() & physx::PxActorFlag::eDISABLE_GRAVITY) == 0)
        {
            if (PhysicsManager* manager = GetPhysicsManagerIfExists())
                AddForce(manager->GetGravity() * -(1.0f - g), kForceModeForce);
        }
        // Back to world space with the same q used for the inverse. SetVelocity then removes the
        // frozen axes.
        SetVelocity(RotateVectorByQuat(q, blended));
        // A bad target rotation is reported and skipped, but the velocity set above stays.
        if (!IsValidRotation(motion.targetRotation))
            ErrorStringObject("Rotation quaternions must be unit length.", GetInstanceID());
        else
            m_Actor->setGlobalPose(physx::PxTransform(m_Actor->getGlobalPose().p, ToPx(motion.targetRotation)), true);
    }
    else
    {
        SyncIfAuto();
        // Position goes first; SetRotation then reads the pose again and so keeps the moved
        // position.
        SetPosition(FromPx(m_Actor->getGlobalPose().p) + motion.deltaPosition);
        SetRotation(motion.targetRotation);
    }
    motion.didApply = true;
}
