/*
 * Derives mass, centre of mass and inertia for rigid bodies from their shapes, splits an
 * off-centre force into force and torque, and computes world-space boxes around geometries. For
 * mass, ComputeShapeMass gives volume, centre and inertia at density one in the body's frame;
 * setMassAndUpdateInertia sums these, scales them to the requested mass and diagonalizes the
 * result into the principal axes that the body stores. Inertia travels between the two as six
 * packed floats, which TensorOf and StoreTensor must read and write in the same order. The code
 * keeps no state of its own; results go to the body or back to the caller.
 */
#include "Kits/PhysX/KitInternal.h"

#include "Kits/PhysX/PxExtensions.h"

#include <LinearMath/btMatrix3x3.h>

#include <algorithm>
#include <cmath>

namespace physx
{
namespace kit
{
namespace
{
const PxReal kPi = 3.14159265358979f;

// Unpacks a symmetric tensor stored as xx, yy, zz, xy, xz, yz; the three products of inertia are
// mirrored across the diagonal.
btMatrix3x3 TensorOf(const PxReal i[6])
{
    return btMatrix3x3(i[0], i[3], i[4], i[3], i[1], i[5], i[4], i[5], i[2]);
}

void StoreTensor(const btMatrix3x3& m, PxReal out[6])
{
    out[0] = m[0][0];
    out[1] = m[1][1];
    out[2] = m[2][2];
    out[3] = m[0][1];
    out[4] = m[0][2];
    out[5] = m[1][2];
}

// The tensor of a point mass at offset d about the origin, per unit mass.
btMatrix3x3 ParallelAxis(const btVector3& d)
{
    const btScalar d2 = d.length2();
    return btMatrix3x3(d2 - d.x() * d.x(), -d.x() * d.y(), -d.x() * d.z(), -d.y() * d.x(), d2 - d.y() * d.y(),
                       -d.y() * d.z(), -d.z() * d.x(), -d.z() * d.y(), d2 - d.z() * d.z());
}

PxBounds3 BoundsAround(const PxVec3& centre, const PxVec3& extents)
{
    PxBounds3 b;
    b.minimum = centre - extents;
    b.maximum = centre + extents;
    return b;
}

// Half extents of the axis-aligned box that encloses a rotated box. Absolute matrix entries make
// every local axis add its full reach: (1, 2, 3) turned 90 degrees about z gives (2, 1, 3).
PxVec3 RotatedExtents(const PxQuat& q, const PxVec3& e)
{
    const btMatrix3x3 m(ToBt(q));
    PxVec3 out;
    for (int r = 0; r < 3; ++r)
        out[r] = std::fabs(m[r][0]) * e.x + std::fabs(m[r][1]) * e.y + std::fabs(m[r][2]) * e.z;
    return out;
}
} // namespace

// Fills volume, centre and inertia at unit density, so the caller can choose a density afterwards.
// Returns false for types without a case here, such as planes and triangle meshes, for a failed
// convex computation, and for a volume that is not positive; in that last case out has already
// been written.
bool ComputeShapeMass(const Shape& shape, MassProperties& out)
{
    // The box, sphere and capsule cases set only the volume and the diagonal, so they rely on the
    // centre and the off-diagonal entries that MassProperties starts with.
    MassProperties local;
    const GeometryHolder& g = shape.mGeometry;
    switch (g.type)
    {
    case PxGeometryType::eBOX:
    {
        const PxVec3 h = g.box.halfExtents;
        local.volume = 8 * h.x * h.y * h.z;
        // The usual m/12 times squared full sides becomes V/3 times squared half sides. Half
        // extents (1, 2, 3) give volume 48 and 16 * (4 + 9) = 208 about x.
        local.inertia[0] = local.volume / 3 * (h.y * h.y + h.z * h.z);
        local.inertia[1] = local.volume / 3 * (h.x * h.x + h.z * h.z);
        local.inertia[2] = local.volume / 3 * (h.x * h.x + h.y * h.y);
        break;
    }
    case PxGeometryType::eSPHERE:
    {
        const PxReal r = g.sphere.radius;
        local.volume = 4.0f / 3 * kPi * r * r * r;
        local.inertia[0] = local.inertia[1] = local.inertia[2] = 0.4f * local.volume * r * r;
        break;
    }
    case PxGeometryType::eCAPSULE:
    {
        const PxReal r = g.capsule.radius, h = g.capsule.halfHeight;
        const PxReal cylinder = kPi * r * r * 2 * h;
        // The two hemispherical caps together make one full sphere. The capsule's axis is local x,
        // so inertia[0] is the moment about that axis.
        const PxReal spheres = 4.0f / 3 * kPi * r * r * r;
        local.volume = cylinder + spheres;
        local.inertia[0] = cylinder * r * r / 2 + 0.4f * spheres * r * r;
        local.inertia[1] = local.inertia[2] =
            cylinder * (h * h / 3 + r * r / 4) + spheres * (0.4f * r * r + h * h / 2 + 0.375f * h * r);
        break;
    }
    case PxGeometryType::eCONVEXMESH:
        if (!ComputeConvexMass(*static_cast<const ConvexMesh*>(g.convex.convexMesh), g.convex.scale, local))
            return false;
        break;
    default:
        return false;
    }
    const btMatrix3x3 rotation(ToBt(shape.mLocalPose.q));
    out.volume = local.volume;
    out.centre = shape.mLocalPose.transform(local.centre);
    // R * I * R^T turns the tensor from the shape's axes to the body's. It stays about the shape's
    // own centre; the move to the body's centre of mass comes later, in setMassAndUpdateInertia.
    StoreTensor(rotation * TensorOf(local.inertia) * rotation.transpose(), out.inertia);
    return out.volume > 0;
}
} // namespace kit

bool PxRigidBodyExt::setMassAndUpdateInertia(PxRigidBody& pxBody, PxReal mass, const PxVec3* massLocalPose,
                                             bool includeNonSimShapes)
{
    // The casts are unchecked: pxBody has to be a kit RigidDynamic.
    kit::RigidDynamic& body = static_cast<kit::RigidDynamic&>(static_cast<PxRigidDynamic&>(pxBody));
    if (!(kit::IsFinite(mass) && mass > 0))
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBodyExt::setMassAndUpdateInertia: invalid mass %g", double(mass));
        return false;
    }
    if (massLocalPose && !massLocalPose->isFinite())
    {
        PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBodyExt::setMassAndUpdateInertia: invalid centre of mass");
        return false;
    }
    btAlignedObjectArray<kit::MassProperties> parts;
    double volume = 0;
    btVector3 weighted(0, 0, 0);
    for (int i = 0; i < body.mShapes.size(); ++i)
    {
        const kit::Shape& shape = *body.mShapes[i];
        // Triggers never count towards mass, even with includeNonSimShapes set.
        if (shape.isTrigger() || (!shape.isSimulation() && !includeNonSimShapes))
            continue;
        kit::MassProperties part;
        // A shape without a usable volume is left out of the sum rather than failing the call.
        if (!kit::ComputeShapeMass(shape, part))
            continue;
        parts.push_back(part);
        volume += part.volume;
        weighted += kit::ToBt(part.centre) * part.volume;
    }
    // A centre given by the caller replaces the computed one, and the inertia below is then taken
    // about it.
    btVector3 centre = massLocalPose ? kit::ToBt(*massLocalPose) : btVector3(0, 0, 0);
    btMatrix3x3 tensor(0, 0, 0, 0, 0, 0, 0, 0, 0);
    if (volume > 0)
    {
        if (!massLocalPose)
            centre = weighted / btScalar(volume);
        // One density is shared by the shapes, so mass divides by volume. Volumes 8 at x = 0 and
        // 24 at x = 4 with mass 64 give density 2 and a centre at x = 96 / 32 = 3.
        const btScalar density = btScalar(mass / volume);
        for (int i = 0; i < parts.size(); ++i)
        {
            const kit::MassProperties& part = parts[i];
            const btMatrix3x3 own = kit::TensorOf(part.inertia);
            // Parallel axis theorem: the offset term is per unit mass, so it is multiplied by the
            // part's volume and then by the density. A part of volume 8 at density 2, 3 units from
            // the centre along x, adds 9 * 16 = 144 about y and z and nothing about x.
            const btMatrix3x3 shifted = kit::ParallelAxis(kit::ToBt(part.centre) - centre);
            for (int r = 0; r < 3; ++r)
                tensor[r] += (own[r] + shifted[r] * part.volume) * density;
        }
    }
    else
    {
        // With no volume to work from, the body gets the mass itself as its moment about each
        // axis: mass 5 gives (5, 5, 5).
        tensor = btMatrix3x3::getIdentity();
        for (int r = 0; r < 3; ++r)
            tensor[r] *= mass;
    }
    btMatrix3x3 axes = btMatrix3x3::getIdentity();
    btMatrix3x3 diagonal = tensor;
    // Jacobi iteration leaves the principal moments on the diagonal and, in axes, the rotation
    // from the principal frame to the body's frame.
    diagonal.diagonalize(axes, 1e-9f, 32);
    btQuaternion rotation;
    axes.getRotation(rotation);
    // Rounding can leave a moment slightly below zero, so each is clamped.
    PxVec3 inertia(std::max<PxReal>(diagonal[0][0], 0), std::max<PxReal>(diagonal[1][1], 0),
                   std::max<PxReal>(diagonal[2][2], 0));
    body.setMass(mass);
    // The inertia set next is expressed in the axes of this pose, so the two must change together.
    body.setCMassLocalPose(PxTransform(kit::ToPx(centre), kit::ToPx(rotation).getNormalized()));
    body.setMassSpaceInertiaTensor(inertia);
    return true;
}

void PxRigidBodyExt::addForceAtPos(PxRigidBody& body, const PxVec3& force, const PxVec3& pos, PxForceMode::Enum mode,
                                   bool wakeup)
{
    // Both inputs are checked before anything is applied, so a bad position does not leave the
    // force acting without its torque.
    if (!force.isFinite() || !pos.isFinite())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxRigidBodyExt::addForceAtPos: invalid force or position");
    const PxTransform massFrame = body.getGlobalPose() * body.getCMassLocalPose();
    // The lever arm runs from the world-space centre of mass, not the actor's origin. An arm of
    // (0, 1, 0) and a force of (0, 0, 10) give a torque of (10, 0, 0).
    const PxVec3 torque = (pos - massFrame.p).cross(force);
    body.addForce(force, mode, wakeup);
    body.addTorque(torque, mode, wakeup);
}

PxBounds3 PxGeometryQuery::getWorldBounds(const PxGeometry& geometry, const PxTransform& pose, PxReal inflation)
{
    // A point at the pose is the result for types without a case below and for meshes that are
    // missing or have no vertices.
    PxBounds3 bounds = kit::BoundsAround(pose.p, PxVec3(0.0f));
    switch (geometry.getType())
    {
    case PxGeometryType::eBOX:
        bounds = kit::BoundsAround(
            pose.p, kit::RotatedExtents(pose.q, static_cast<const PxBoxGeometry&>(geometry).halfExtents));
        break;
    case PxGeometryType::eSPHERE:
        bounds = kit::BoundsAround(pose.p, PxVec3(static_cast<const PxSphereGeometry&>(geometry).radius));
        break;
    case PxGeometryType::eCAPSULE:
    {
        const PxCapsuleGeometry& capsule = static_cast<const PxCapsuleGeometry&>(geometry);
        // The segment's half reach on each world axis, widened by the radius on all of them: half
        // height 2 and radius 0.5, turned to lie along y, give extents (0.5, 2.5, 0.5).
        const PxVec3 axis = pose.q.rotate(PxVec3(capsule.halfHeight, 0, 0));
        bounds = kit::BoundsAround(pose.p, PxVec3(std::fabs(axis.x), std::fabs(axis.y), std::fabs(axis.z)) +
                                               PxVec3(capsule.radius));
        break;
    }
    case PxGeometryType::eCONVEXMESH:
    case PxGeometryType::eTRIANGLEMESH:
    {
        const bool convex = geometry.getType() == PxGeometryType::eCONVEXMESH;
        const PxMeshScale& scale = convex ? static_cast<const PxConvexMeshGeometry&>(geometry).scale
                                          : static_cast<const PxTriangleMeshGeometry&>(geometry).scale;
        const PxVec3* vertices = nullptr;
        PxU32 count = 0;
        PxReal margin = 0;
        if (convex && static_cast<const PxConvexMeshGeometry&>(geometry).convexMesh)
        {
            const kit::ConvexMesh& mesh =
                *static_cast<const kit::ConvexMesh*>(static_cast<const PxConvexMeshGeometry&>(geometry).convexMesh);
            vertices = mesh.getVertices();
            count = mesh.getNbVertices();
            margin = mesh.mMargin;
        }
        else if (!convex && static_cast<const PxTriangleMeshGeometry&>(geometry).triangleMesh)
        {
            const PxTriangleMesh& mesh = *static_cast<const PxTriangleMeshGeometry&>(geometry).triangleMesh;
            vertices = mesh.getVertices();
            count = mesh.getNbVertices();
        }
        if (count == 0)
            break;
        // Vertices are scaled in mesh space before the pose is applied. Visiting each one fits the
        // box to the turned mesh, at a cost that grows with the vertex count.
        PxVec3 lo = pose.transform(kit::ApplyMeshScale(scale, vertices[0])), hi = lo;
        for (PxU32 i = 1; i < count; ++i)
        {
            const PxVec3 p = pose.transform(kit::ApplyMeshScale(scale, vertices[i]));
            for (int a = 0; a < 3; ++a)
            {
                lo[a] = std::min(lo[a], p[a]);
                hi[a] = std::max(hi[a], p[a]);
            }
        }
        // The convex mesh's margin is added in world units, after the scale; for triangle meshes
        // it stays 0.
        bounds.minimum = lo - PxVec3(margin);
        bounds.maximum = hi + PxVec3(margin);
        break;
    }
    case PxGeometryType::eHEIGHTFIELD:
    {
        // The grid's own bounds, scaled and turned: a box around the field without visiting
        // its samples.
        const PxHeightFieldGeometry& field = static_cast<const PxHeightFieldGeometry&>(geometry);
        if (!field.heightField)
            break;
        const PxBounds3 local = static_cast<const kit::HeightField*>(field.heightField)->mMesh->mBounds;
        const PxVec3 scale(field.rowScale, field.heightScale, field.columnScale);
        const PxVec3 centre = local.getCenter().multiply(scale);
        const PxVec3 half = local.getExtents().multiply(scale);
        // A negative scale would turn half extents negative, hence the absolute values; the centre
        // keeps its sign so that it follows the mirrored field.
        bounds = kit::BoundsAround(
            pose.transform(centre),
            kit::RotatedExtents(pose.q, PxVec3(std::fabs(half.x), std::fabs(half.y), std::fabs(half.z))));
        break;
    }
    default:
        break;
    }
    // Inflation is a factor on the extents, not a distance: 1 leaves the box as it is, and 1.1
    // makes a sphere of radius 2 reach 2.2 from its centre.
    const PxVec3 centre = bounds.getCenter();
    const PxVec3 extents = bounds.getExtents() * inflation;
    return kit::BoundsAround(centre, extents);
}
} // namespace physx
