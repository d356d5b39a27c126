/*
 * Converts points, vectors, directions, rotations and whole poses between a slot's space and world
 * space, and builds the world-space members of Transform on that arithmetic. Local-to-world code
 * loops from the slot up to the root. World-to-local code for single values recurses to the root
 * first and applies its steps on the way back down. The getters read through a SpaceSource, so a
 * transform without hierarchy storage takes the same path as one with it. The setters turn a world
 * value into the father's space and then pass it on as a local write.
 */
#include "Runtime/Transform/TransformSpace.h"

#include "Runtime/Core/Math/Matrix4x4.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformHierarchy.h"

#include <cmath>
#include <cstring>

namespace
{
inline Vector3f PositionOf(const TransformHierarchy& h, int32_t a)
{
    return h.m_LocalTRS[a].position.xyz();
}

inline const Quaternionf& RotationOf(const TransformHierarchy& h, int32_t a)
{
    return h.m_LocalTRS[a].rotation;
}

inline Vector3f ScaleOf(const TransformHierarchy& h, int32_t a)
{
    return h.m_LocalTRS[a].scale.xyz();
}

// Reads the sign bit and not the value, so -0 gives -1 although it compares equal to 0.
inline float SignOf(float v)
{
    return std::signbit(v) ? -1.0f : 1.0f;
}

// Negates each component whose scale is below zero (0 and -0 leave it alone).
inline Vector3f FlipBySign(const Vector3f& d, const Vector3f& scale)
{
    return Vector3f(scale.x < 0.0f ? -d.x : d.x, scale.y < 0.0f ? -d.y : d.y, scale.z < 0.0f ? -d.z : d.z);
}

// diag(s) * m: row r of m scaled by s[r].
Matrix3x3f ScaleRows(const Vector3f& s, const Matrix3x3f& m)
{
    Matrix3x3f out;
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            out.Get(row, column) = s[row] * m.Get(row, column);
    return out;
}

// R(Q(a)) * diag(S(a)): the slot's local rotation-and-scale.
Matrix3x3f RotationScaleOf(const TransformHierarchy& h, int32_t a)
{
    Matrix3x3f m;
    QuaternionToMatrix3x3(RotationOf(h, a), m);
    const Vector3f s = ScaleOf(h, a);
    // Scaling column c by s[c] multiplies by diag(S) on the right, so a vector is scaled first and
    // rotated second, the order the point walks use.
    for (int column = 0; column < 3; ++column)
        for (int row = 0; row < 3; ++row)
            m.Get(row, column) *= s[column];
    return m;
}

// diag(safe reciprocal(S(a))) * R(conjugate(Q(a))): the inverse of the slot's rotation-and-scale.
Matrix3x3f InverseRotationScaleOf(const TransformHierarchy& h, int32_t a)
{
    Matrix3x3f r;
    QuaternionToMatrix3x3(Conjugate(RotationOf(h, a)), r);
    // Inverting a product reverses its order: the rotation is undone first and the scale second,
    // so the reciprocals multiply rows here and not columns. An axis with scale 0 gives a row of
    // zeros.
    return ScaleRows(SafeReciprocalScale(ScaleOf(h, a)), r);
}

// Undoes one slot in the reverse of the forward order: take off the position, turn back, divide by
// the scale. With position (1, 0, 0), no rotation and scale 2, the point (5, 0, 0) becomes (4, 0,
// 0) and then (2, 0, 0); forward, 1 + 2 * 2 gives 5 again.
Vector3f InversePointStep(const TransformHierarchy& h, int32_t a, const Vector3f& p)
{
    return Scale(SafeReciprocalScale(ScaleOf(h, a)),
                 RotateVectorByQuat(Conjugate(RotationOf(h, a)), p - PositionOf(h, a)));
}

// The root's inverse has to act first, but parent indices lead only upward, so the recursion
// climbs to the root and applies each slot's step while returning. Its depth is the number of
// slots on that path. No position is subtracted, since a vector has no place.
Vector3f InverseVectorToSlot(const TransformHierarchy& h, int32_t slot, const Vector3f& v)
{
    const int32_t parent = h.m_Parent[slot];
    const Vector3f above = parent != -1 ? InverseVectorToSlot(h, parent, v) : v;
    return Scale(SafeReciprocalScale(ScaleOf(h, slot)), RotateVectorByQuat(Conjugate(RotationOf(h, slot)), above));
}

// Starts at the slot itself, so the slot's own scale counts as well as that of its ancestors.
Vector3f TransformVectorFromSlot(const TransformHierarchy& h, int32_t slot, const Vector3f& v)
{
    Vector3f d = v;
    for (int32_t a = slot; a != -1; a = h.m_Parent[a])
        d = RotateVectorByQuat(RotationOf(h, a), Scale(ScaleOf(h, a), d));
    return d;
}

// The hierarchy and slot the world arithmetic reads for a transform: its storage, or, without
// storage, a one-slot root made of its serialized local values.
class SpaceSource
{
public:
    explicit SpaceSource(const Transform& transform)
    {
        if (transform.GetHierarchy() != nullptr)
        {
            m_Hierarchy = transform.GetHierarchy();
            m_Slot = transform.GetSlot();
            return;
        }
        // The arithmetic in this file reads just m_LocalTRS and m_Parent, which are set below; the
        // other fields of the stand-alone hierarchy stay zero.
        std::memset(&m_Own, 0, sizeof(m_Own));
        m_Trs = transform.GetSerializedTRS();
        // Slot 0 is its own root: -1 ends each walk after this one slot.
        m_Parent = -1;
        m_Own.m_LocalTRS = &m_Trs;
        m_Own.m_Parent = &m_Parent;
        m_Hierarchy = &m_Own;
        m_Slot = 0;
    }
    // The pointers may lead into this very object, so a copy would go on reading the members of
    // its source, even after that is gone.
    SpaceSource(const SpaceSource&) = delete;
    SpaceSource& operator=(const SpaceSource&) = delete;

    const TransformHierarchy& Hierarchy() const { return *m_Hierarchy; }
    int32_t Slot() const { return m_Slot; }

private:
    const TransformHierarchy* m_Hierarchy;
    int32_t m_Slot;
    // Filled only for a transform without storage; otherwise m_Hierarchy points at the shared
    // hierarchy and these three members are not read.
    TransformHierarchy m_Own;
    TransformTRS m_Trs;
    int32_t m_Parent;
};
} // namespace

// Mirroring a rotation on both sides by the signs of the scale multiplies each axis component by
// the signs of the other two axes. For scale (-2, 1, 1) x stays while y and z change sign, so a
// quarter turn about z becomes one the other way. With all three signs negative nothing changes,
// as each product is 1. The sizes of the scale play no part and the length of q is kept.
Quaternionf FoldRotationByScale(const Quaternionf& q, const Vector3f& scale)
{
    const float sx = SignOf(scale.x);
    const float sy = SignOf(scale.y);
    const float sz = SignOf(scale.z);
    return Quaternionf(q.x * sy * sz, q.y * sx * sz, q.z * sx * sy, q.w);
}

// Scale (2, 0, -4) gives (0.5, 0, -0.25): the sign survives, and a flattened axis yields 0. A NaN
// component fails the comparison and gives 0 too.
Vector3f SafeReciprocalScale(const Vector3f& scale)
{
    return Vector3f(std::fabs(scale.x) >= 1e-9f ? 1.0f / scale.x : 0.0f,
                    std::fabs(scale.y) >= 1e-9f ? 1.0f / scale.y : 0.0f,
                    std::fabs(scale.z) >= 1e-9f ? 1.0f / scale.z : 0.0f);
}

Quaternionf NormalizeTransformRotation(const Quaternionf& q)
{
    const float sqr = SqrMagnitude(q);
    // A NaN length fails this test as well, so such a quaternion also ends as the identity.
    if (sqr > 1e-30f)
        return q / std::sqrt(sqr);
    return Quaternionf(0.0f, 0.0f, 0.0f, 1.0f);
}

// The loop begins at the parent because a slot's own rotation and scale do not move its origin.
// With a father at (10, 0, 0), scale 2 and no rotation, the local position (3, 0, 0) becomes 10 +
// 2 * 3 = 16 on x.
Vector3f CalculateWorldPosition(const TransformHierarchy& h, int32_t slot)
{
    Vector3f p = PositionOf(h, slot);
    for (int32_t a = h.m_Parent[slot]; a != -1; a = h.m_Parent[a])
        p = PositionOf(h, a) + RotateVectorByQuat(RotationOf(h, a), Scale(ScaleOf(h, a), p));
    return p;
}

// Each ancestor's scale mirrors what lies below it, so q is folded by that scale before the
// ancestor's rotation goes in front. The slot's own scale has no influence on the result.
Quaternionf CalculateWorldRotation(const TransformHierarchy& h, int32_t slot)
{
    Quaternionf q = RotationOf(h, slot);
    for (int32_t a = h.m_Parent[slot]; a != -1; a = h.m_Parent[a])
        q = RotationOf(h, a) * FoldRotationByScale(q, ScaleOf(h, a));
    return q;
}

// Takes the same steps as CalculateWorldPosition and CalculateWorldRotation, but climbs the
// parents once; a change to one of them belongs here too.
void CalculateWorldPositionAndRotation(const TransformHierarchy& h, int32_t slot, Vector3f& position,
                                       Quaternionf& rotation)
{
    Vector3f p = PositionOf(h, slot);
    Quaternionf q = RotationOf(h, slot);
    for (int32_t a = h.m_Parent[slot]; a != -1; a = h.m_Parent[a])
    {
        const Vector3f s = ScaleOf(h, a);
        p = PositionOf(h, a) + RotateVectorByQuat(RotationOf(h, a), Scale(s, p));
        q = RotationOf(h, a) * FoldRotationByScale(q, s);
    }
    position = p;
    rotation = q;
}

// Carries two products up the same walk: the full rotation-and-scale matrix, which includes the
// slot's own scale, and the folded rotation that CalculateWorldRotation would return.
Matrix3x3f CalculateWorldScaleMatrix(const TransformHierarchy& h, int32_t slot)
{
    Matrix3x3f a = RotationScaleOf(h, slot);
    Quaternionf q = RotationOf(h, slot);
    for (int32_t p = h.m_Parent[slot]; p != -1; p = h.m_Parent[p])
    {
        a = RotationScaleOf(h, p) * a;
        q = RotationOf(h, p) * FoldRotationByScale(q, ScaleOf(h, p));
    }
    // For a root the rotation cancels and diag(S) is left. A rotated child below an unevenly
    // scaled ancestor can also leave values off the diagonal, which are the skew.
    Matrix3x3f unrotate;
    QuaternionToMatrix3x3(Conjugate(q), unrotate);
    return unrotate * a;
}

void CalculateWorldToLocalMatrix(const TransformHierarchy& h, int32_t slot, Matrix4x4f& out)
{
    out = Matrix4x4f::identity;
    for (int32_t a = slot; a != -1; a = h.m_Parent[a])
    {
        // I(a) = diag(1/S) * R(conjugate(Q)) * T(-P).
        const Matrix3x3f m = InverseRotationScaleOf(h, a);
        Matrix4x4f step;
        step.MakeFromMatrix3x3(m);
        // The position is taken off before m acts, and m * (x - P) equals m * x - m * P, hence the
        // translation -(m * P).
        step.SetPosition(m.MultiplyVector3(-PositionOf(h, a)));
        // Each step joins on the right, giving I(slot) * I(parent) * ... * I(root); the root's
        // inverse is then the first to act on a world point.
        MultiplyAffineMatrices(out, step, out);
    }
    out.Get(3, 0) = 0.0f;
    out.Get(3, 1) = 0.0f;
    out.Get(3, 2) = 0.0f;
    out.Get(3, 3) = 1.0f;
}

// Unlike CalculateWorldPosition this applies the slot's own rotation and scale too, because the
// point lies inside the slot's space.
Vector3f TransformPointFromSlot(const TransformHierarchy& h, int32_t slot, const Vector3f& point)
{
    Vector3f p = point;
    for (int32_t a = slot; a != -1; a = h.m_Parent[a])
        p = PositionOf(h, a) + RotateVectorByQuat(RotationOf(h, a), Scale(ScaleOf(h, a), p));
    return p;
}

// The outer loop goes over slots and the inner one over points, so every point has passed one slot
// before the next slot is read. A count of 0 leaves the array untouched.
void TransformPointsFromSlot(const TransformHierarchy& h, int32_t slot, Vector3f* points, int count)
{
    // The same steps as one point at a time, so each point comes out bit for bit as it would
    // alone; the walk up the parents is shared.
    for (int32_t a = slot; a != -1; a = h.m_Parent[a])
    {
        const Vector3f position = PositionOf(h, a);
        const Quaternionf rotation = RotationOf(h, a);
        const Vector3f scale = ScaleOf(h, a);
        for (int i = 0; i < count; ++i)
            points[i] = position + RotateVectorByQuat(rotation, Scale(scale, points[i]));
    }
}

// The slot's own scale is left out entirely, and an ancestor's scale adds only its signs. Below an
// ancestor with scale (-2, 1, 1) and no rotations, (1, 0, 0) becomes (-1, 0, 0) and not (-2, 0,
// 0).
Vector3f TransformDirectionFromSlot(const TransformHierarchy& h, int32_t slot, const Vector3f& direction)
{
    Vector3f d = RotateVectorByQuat(RotationOf(h, slot), direction);
    for (int32_t a = h.m_Parent[slot]; a != -1; a = h.m_Parent[a])
        d = RotateVectorByQuat(RotationOf(h, a), FlipBySign(d, ScaleOf(h, a)));
    return d;
}

// Works from the root down by recursion, as InverseVectorToSlot does. With a root at x = 10 with
// scale 2 and a child at x = 3 with scale 1, world x = 20 becomes (20 - 10) / 2 = 5 in the root
// and 5 - 3 = 2 in the child.
Vector3f InverseTransformPointToSlot(const TransformHierarchy& h, int32_t slot, const Vector3f& point)
{
    const int32_t parent = h.m_Parent[slot];
    const Vector3f above = parent != -1 ? InverseTransformPointToSlot(h, parent, point) : point;
    return InversePointStep(h, slot, above);
}

namespace
{
// The root-down direction walk; the mirror flip applies at every slot but the last one.
Vector3f InverseDirectionStep(const TransformHierarchy& h, int32_t slot, const Vector3f& direction, bool last)
{
    const int32_t parent = h.m_Parent[slot];
    const Vector3f above = parent != -1 ? InverseDirectionStep(h, parent, direction, false) : direction;
    const Vector3f d = RotateVectorByQuat(Conjugate(RotationOf(h, slot)), above);
    // The forward walk rotates by the slot's own rotation without a flip, so its inverse must skip
    // the flip there as well; at an ancestor the flip undoes itself, being a change of sign.
    return last ? d : FlipBySign(d, ScaleOf(h, slot));
}
} // namespace

Vector3f InverseTransformDirectionToSlot(const TransformHierarchy& h, int32_t slot, const Vector3f& direction)
{
    return InverseDirectionStep(h, slot, direction, true);
}

// Inverts the forward step, which folds and then rotates: here the rotation is undone first and
// the fold comes second. Folding twice by one scale gives the start value back, so the same
// function serves both ways. The fold also applies at the given slot, since that slot is an
// ancestor of the transform the result is for.
Quaternionf WorldToLocalRotation(const TransformHierarchy& h, int32_t slot, const Quaternionf& rotation)
{
    const int32_t parent = h.m_Parent[slot];
    const Quaternionf above = parent != -1 ? WorldToLocalRotation(h, parent, rotation) : rotation;
    return FoldRotationByScale(Conjugate(RotationOf(h, slot)) * above, ScaleOf(h, slot));
}

void WorldToLocalPositionAndRotation(const TransformHierarchy& h, int32_t slot, Vector3f& position,
                                     Quaternionf& rotation)
{
    const int32_t parent = h.m_Parent[slot];
    // The call rewrites both values in place into the parent's space, and the steps below need
    // them in that space.
    if (parent != -1)
        WorldToLocalPositionAndRotation(h, parent, position, rotation);
    position = InversePointStep(h, slot, position);
    rotation = FoldRotationByScale(Conjugate(RotationOf(h, slot)) * rotation, ScaleOf(h, slot));
}

Vector3f Transform::GetWorldPosition() const
{
    // For a transform without storage the hierarchy lives inside source, so source has to stay in
    // scope until the walk is done.
    const SpaceSource source(*this);
    return CalculateWorldPosition(source.Hierarchy(), source.Slot());
}

Quaternionf Transform::GetWorldRotation() const
{
    const SpaceSource source(*this);
    return CalculateWorldRotation(source.Hierarchy(), source.Slot());
}

void Transform::GetWorldPositionAndRotation(Vector3f& position, Quaternionf& rotation) const
{
    const SpaceSource source(*this);
    CalculateWorldPositionAndRotation(source.Hierarchy(), source.Slot(), position, rotation);
}

Matrix3x3f Transform::GetWorldScaleMatrix() const
{
    const SpaceSource source(*this);
    return CalculateWorldScaleMatrix(source.Hierarchy(), source.Slot());
}

// Keeps the diagonal and drops any skew, so below unevenly scaled, rotated ancestors this only
// approximates the real scaling.
Vector3f Transform::GetLossyWorldScale() const
{
    const Matrix3x3f m = GetWorldScaleMatrix();
    return Vector3f(m.Get(0, 0), m.Get(1, 1), m.Get(2, 2));
}

Matrix4x4f Transform::GetLocalToWorldMatrix() const
{
    Matrix4x4f m;
    GetLocalToWorldMatrix(m);
    return m;
}

void Transform::GetLocalToWorldMatrix(Matrix4x4f& out) const
{
    const SpaceSource source(*this);
    TransformHierarchy::CalculateLocalToWorldMatrix(&source.Hierarchy(), source.Slot(), out);
}

Matrix4x4f Transform::GetWorldToLocalMatrix() const
{
    Matrix4x4f m;
    GetWorldToLocalMatrix(m);
    return m;
}

void Transform::GetWorldToLocalMatrix(Matrix4x4f& out) const
{
    const SpaceSource source(*this);
    CalculateWorldToLocalMatrix(source.Hierarchy(), source.Slot(), out);
}

// Built from the folded world rotation, so mirrored ancestors still give a matrix without
// reflection.
Matrix4x4f Transform::GetUnscaledLocalToWorldMatrix() const
{
    Vector3f position;
    Quaternionf rotation;
    GetWorldPositionAndRotation(position, rotation);
    Matrix4x4f m;
    m.MakeTranslationRotation(position, rotation);
    return m;
}

Matrix4x4f Transform::GetUnscaledWorldToLocalMatrix() const
{
    Vector3f position;
    Quaternionf rotation;
    GetWorldPositionAndRotation(position, rotation);
    Matrix3x3f r;
    QuaternionToMatrix3x3(rotation, r);
    // The transpose of a rotation matrix is its inverse, so together with the translation below
    // this inverts GetUnscaledLocalToWorldMatrix. It relies on a world rotation of unit length.
    r.Transpose();
    Matrix4x4f m;
    m.MakeFromMatrix3x3(r);
    m.SetPosition(-r.MultiplyVector3(position));
    return m;
}

Vector3f Transform::TransformPoint(const Vector3f& point) const
{
    const SpaceSource source(*this);
    return TransformPointFromSlot(source.Hierarchy(), source.Slot(), point);
}

void Transform::TransformPoints(Vector3f* points, int count) const
{
    const SpaceSource source(*this);
    TransformPointsFromSlot(source.Hierarchy(), source.Slot(), points, count);
}

Vector3f Transform::InverseTransformPoint(const Vector3f& point) const
{
    const SpaceSource source(*this);
    return InverseTransformPointToSlot(source.Hierarchy(), source.Slot(), point);
}

Vector3f Transform::TransformDirection(const Vector3f& direction) const
{
    const SpaceSource source(*this);
    return TransformDirectionFromSlot(source.Hierarchy(), source.Slot(), direction);
}

Vector3f Transform::InverseTransformDirection(const Vector3f& direction) const
{
    const SpaceSource source(*this);
    return InverseTransformDirectionToSlot(source.Hierarchy(), source.Slot(), direction);
}

// Scale counts here, unlike in TransformDirection: with scale 2 and no rotation, (1, 0, 0) becomes
// (2, 0, 0).
Vector3f Transform::TransformVector(const Vector3f& vector) const
{
    const SpaceSource source(*this);
    return TransformVectorFromSlot(source.Hierarchy(), source.Slot(), vector);
}

// An axis flattened by a zero scale comes back as 0, so the round trip through TransformVector
// does not restore it.
Vector3f Transform::InverseTransformVector(const Vector3f& vector) const
{
    const SpaceSource source(*this);
    return InverseVectorToSlot(source.Hierarchy(), source.Slot(), vector);
}

namespace
{
// The world position in the father's space; a root takes it as it is.
Vector3f PositionInFatherSpace(const TransformHierarchy& h, int32_t slot, const Vector3f& world)
{
    const int32_t father = h.m_Parent[slot];
    return father != -1 ? InverseTransformPointToSlot(h, father, world) : world;
}

// Not normalised: the local write does that.
Quaternionf RotationInFatherSpace(const TransformHierarchy& h, int32_t slot, const Quaternionf& world)
{
    const int32_t father = h.m_Parent[slot];
    return father != -1 ? WorldToLocalRotation(h, father, world) : world;
}

// A root leaves both values as they came, because its father space is world space.
void PoseInFatherSpace(const TransformHierarchy& h, int32_t slot, Vector3f& position, Quaternionf& rotation)
{
    const int32_t father = h.m_Parent[slot];
    if (father != -1)
        WorldToLocalPositionAndRotation(h, father, position, rotation);
}
} // namespace

// The conversion stops at the father: the transform's own rotation and scale do not bear on where
// its origin lies. Without storage the world value is used as the local one, matching the getters,
// which then treat the transform as a root.
void Transform::SetPosition(const Vector3f& worldPosition)
{
    const Vector3f local =
        m_Hierarchy != nullptr ? PositionInFatherSpace(*m_Hierarchy, m_Slot, worldPosition) : worldPosition;
    WriteLocal(&local, nullptr, nullptr, 0, kReportChangeNow);
}

void Transform::SetRotation(const Quaternionf& worldRotation)
{
    const Quaternionf local =
        m_Hierarchy != nullptr ? RotationInFatherSpace(*m_Hierarchy, m_Slot, worldRotation) : worldRotation;
    WriteLocal(nullptr, &local, nullptr, 0, kReportChangeNow);
}

// Converts both parts in one walk and stores them with a single WriteLocal call, where SetPosition
// followed by SetRotation would make two.
void Transform::SetPositionAndRotation(const Vector3f& worldPosition, const Quaternionf& worldRotation)
{
    Vector3f position = worldPosition;
    Quaternionf rotation = worldRotation;
    if (m_Hierarchy != nullptr)
        PoseInFatherSpace(*m_Hierarchy, m_Slot, position, rotation);
    WriteLocal(&position, &rotation, nullptr, 0, kReportChangeNow);
}

// Converts exactly as SetPosition does; only the report mode handed to WriteLocal differs.
void Transform::SetPositionNoNotify(const Vector3f& worldPosition)
{
    const Vector3f local =
        m_Hierarchy != nullptr ? PositionInFatherSpace(*m_Hierarchy, m_Slot, worldPosition) : worldPosition;
    WriteLocal(&local, nullptr, nullptr, 0, kReportChangeToSystemsOnly);
}

void Transform::SetRotationNoNotify(const Quaternionf& worldRotation)
{
    const Quaternionf local =
        m_Hierarchy != nullptr ? RotationInFatherSpace(*m_Hierarchy, m_Slot, worldRotation) : worldRotation;
    WriteLocal(nullptr, &local, nullptr, 0, kReportChangeToSystemsOnly);
}

// Works on a slot directly and returns false, with nothing written, for a null hierarchy or an
// unused slot; otherwise the result tells whether StoreLocalInSlot returned something other than
// 0.
bool Transform::SetWorldPositionRotationScale(TransformHierarchy* hierarchy, int32_t slot,
                                              const Vector3f& worldPosition, const Quaternionf& worldRotation,
                                              const Matrix3x3f& worldScale)
{
    if (hierarchy == nullptr || !TransformHierarchy::IsSlotUsed(hierarchy, slot))
        return false;
    TransformHierarchy& h = *hierarchy;
    Vector3f position = worldPosition;
    Quaternionf rotation = worldRotation;
    PoseInFatherSpace(h, slot, position, rotation);
    // Normalised before use, because the conjugate taken further down undoes a rotation only when
    // its length is 1.
    rotation = NormalizeTransformRotation(rotation);

    // The target world rotation-and-scale, brought into the father's space and stripped of the
    // new local rotation: what remains on the diagonal is the local scale.
    Matrix3x3f target;
    QuaternionToMatrix3x3(worldRotation, target);
    // Reverses the split made by CalculateWorldScaleMatrix: the world rotation times that matrix
    // is the full rotation-and-scale again.
    target = target * worldScale;
    const int32_t father = h.m_Parent[slot];
    if (father != -1)
    {
        // Builds I(father) * I(grandfather) * ... * I(root) by joining each inverse on the right,
        // so that the root's acts first on the target.
        Matrix3x3f inverseFather = InverseRotationScaleOf(h, father);
        for (int32_t a = h.m_Parent[father]; a != -1; a = h.m_Parent[a])
            inverseFather = inverseFather * InverseRotationScaleOf(h, a);
        target = inverseFather * target;
    }
    Matrix3x3f unrotate;
    QuaternionToMatrix3x3(Conjugate(rotation), unrotate);
    const Matrix3x3f local = unrotate * target;
    // Skew off the diagonal cannot be held in a local scale and is dropped. With no rotations, a
    // father of scale 2 and a world scale of 6, the target becomes 3, and 3 is stored.
    const Vector3f scale(local.Get(0, 0), local.Get(1, 1), local.Get(2, 2));
    // The derived scale replaces the stored one only when a component differs, so that a
    // computed -0 never takes the place of a stored 0 (the sign of a zero is read as mirroring).
    const Vector4f& stored = h.m_LocalTRS[slot].scale;
    const bool scaleDiffers = stored.x != scale.x || stored.y != scale.y || stored.z != scale.z;
    return StoreLocalInSlot(h, slot, &position, &rotation, scaleDiffers ? &scale : nullptr, 0) != 0;
}

// A self-space delta is turned and mirrored but not scaled: on a transform of scale 5, (1, 0, 0)
// still moves it by one world unit. The step is then added to the world position in either case.
void Transform::Translate(const Vector3f& delta, TransformSpace space)
{
    const Vector3f step = space == kWorldSpace ? delta : TransformDirection(delta);
    SetPosition(GetWorldPosition() + step);
}

void Transform::Rotate(const Quaternionf& rotation, TransformSpace space)
{
    // A factor on the right turns about the transform's own axes, one on the left about the
    // world's.
    if (space == kSelfSpace)
        SetLocalRotation(GetLocalRotation() * rotation);
    else
        SetRotation(rotation * GetWorldRotation());
}

void Transform::RotateAround(const Vector3f& point, const Vector3f& axis, float angle)
{
    const float length = Magnitude(axis);
    // Written as a negated comparison so that a NaN length returns as well; with no usable axis
    // the transform is not written at all.
    if (!(length >= 1e-6f))
        return;
    const Quaternionf turn = AxisAngleToQuaternion(axis / length, angle);
    Vector3f position;
    Quaternionf rotation;
    GetWorldPositionAndRotation(position, rotation);
    // The offset from the point is turned, and the orientation turns along with it. For point (1,
    // 0, 0), position (3, 0, 0) and half a turn about z, the offset (2, 0, 0) becomes (-2, 0, 0)
    // and the new position is (-1, 0, 0).
    SetPositionAndRotation(point + RotateVectorByQuat(turn, position - point), turn * rotation);
}

void Transform::LookAt(const Vector3f& target, const Vector3f& worldUp)
{
    Quaternionf rotation;
    // When no rotation can be made from the direction and up vector, the call returns false and
    // the present rotation stays.
    if (LookRotationToQuaternion(target - GetWorldPosition(), worldUp, rotation))
        SetRotation(rotation);
}
