/*
 * Turns checked geometry descriptions into Bullet collision shapes and holds the per-shape state
 * around them. A geometry passes IsGeometryValid on its way into a GeometryHolder; the Shape then
 * takes references on the mesh and the material and builds its Bullet shape from the holder.
 * Setters first ask CheckWritable, then check their argument, and only then store it, so a refused
 * call changes nothing. Changes of geometry, pose or flags also mark the actor's collision dirty,
 * and the scene rebuilds the collision objects of changed actors while preparing a step.
 */
#include "Kits/PhysX/KitHullShape.h"
#include "Kits/PhysX/KitInternal.h"

#include <BulletCollision/CollisionShapes/btBoxShape.h>
#include <BulletCollision/CollisionShapes/btBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btCapsuleShape.h>
#include <BulletCollision/CollisionShapes/btConvexHullShape.h>
#include <BulletCollision/CollisionShapes/btScaledBvhTriangleMeshShape.h>
#include <BulletCollision/CollisionShapes/btSphereShape.h>

#include <algorithm>

namespace physx
{
namespace kit
{
namespace
{
// The finite test is there for infinity; NaN would already fail the comparison with zero.
bool PositiveFinite(PxReal v)
{
    return IsFinite(v) && v > 0;
}

// A zero component would flatten the mesh, so it is refused; negative components pass.
bool ValidScale(const PxMeshScale& s)
{
    return s.scale.isFinite() && s.scale.x != 0 && s.scale.y != 0 && s.scale.z != 0 && s.rotation.isSane();
}

} // namespace

// Scales along the axes of the scale's own rotation: the vertex is turned into that frame,
// multiplied per component and turned back. With scale (2, 1, 1) and a rotation of 90 degrees
// about z, (0, 1, 0) becomes (1, 0, 0), then (2, 0, 0), then (0, 2, 0), so the mesh is stretched
// along its y axis.
PxVec3 ApplyMeshScale(const PxMeshScale& s, const PxVec3& v)
{
    return s.rotation.rotate(s.scale.multiply(s.rotation.rotateInv(v)));
}

// Bakes the scale into the points, so each scaled use of a mesh needs a hull of its own. The
// caller owns the result.
btConvexHullShape* NewHullShape(const ConvexMesh& mesh, const PxMeshScale& scale)
{
    KitHullShape* hull = New<KitHullShape>();
    // Passing false puts off the bounds update that addPoint would otherwise make for each point;
    // recalcLocalAabb below does it once for all of them.
    for (int i = 0; i < mesh.mVertices.size(); ++i)
        hull->addPoint(ToBt(ApplyMeshScale(scale, mesh.mVertices[i])), false);
    // An empty array has no element 0 to take the address of, so a mesh without triangles leaves
    // the hull without faces.
    if (mesh.mTriangles.size())
        hull->setFaces(&mesh.mTriangles[0], mesh.mTriangles.size());
    // The cached bounds hold the margin of their making.
    hull->setMargin(mesh.mMargin);
    hull->recalcLocalAabb();
    return hull;
}

// Gives the triangles behind a mesh or height field along with the scale to apply to them. For
// other types it returns null and leaves scale as the caller passed it.
const TriangleMesh* ShapeTriangles(const GeometryHolder& geometry, PxMeshScale& scale)
{
    if (geometry.type == PxGeometryType::eTRIANGLEMESH)
    {
        scale = geometry.mesh.scale;
        return static_cast<const TriangleMesh*>(geometry.mesh.triangleMesh);
    }
    if (geometry.type == PxGeometryType::eHEIGHTFIELD)
    {
        // Rows run along x, heights along y and columns along z. With rowScale 2, heightScale 0.5
        // and columnScale 3, the mesh vertex (4, 10, 1) lands at (8, 5, 3).
        const PxHeightFieldGeometry& g = geometry.heightField;
        scale = PxMeshScale(PxVec3(g.rowScale, g.heightScale, g.columnScale), PxQuat());
        return static_cast<const HeightField*>(g.heightField)->mMesh;
    }
    return nullptr;
}

bool IsDoubleSided(const GeometryHolder& geometry)
{
    if (geometry.type == PxGeometryType::eTRIANGLEMESH)
        return (geometry.mesh.meshFlags & PxMeshGeometryFlag::eDOUBLE_SIDED) != 0;
    if (geometry.type == PxGeometryType::eHEIGHTFIELD)
        return (geometry.heightField.heightFieldFlags & PxMeshGeometryFlag::eDOUBLE_SIDED) != 0;
    return false;
}

// The type tag decides which class the geometry is cast to, so it must match the real object.
// Types without a case here count as invalid, which keeps them out of GeometryHolder::set.
bool IsGeometryValid(const PxGeometry& geometry)
{
    switch (geometry.getType())
    {
    case PxGeometryType::eBOX:
        return static_cast<const PxBoxGeometry&>(geometry).isValid();
    case PxGeometryType::eSPHERE:
        return static_cast<const PxSphereGeometry&>(geometry).isValid();
    case PxGeometryType::eCAPSULE:
        return static_cast<const PxCapsuleGeometry&>(geometry).isValid();
    case PxGeometryType::eCONVEXMESH:
        return static_cast<const PxConvexMeshGeometry&>(geometry).isValid();
    case PxGeometryType::eTRIANGLEMESH:
        return static_cast<const PxTriangleMeshGeometry&>(geometry).isValid();
    case PxGeometryType::eHEIGHTFIELD:
        return static_cast<const PxHeightFieldGeometry&>(geometry).isValid();
    default:
        return false;
    }
}

// Checks before it writes, so on false the holder keeps its former content. It takes no reference
// on a mesh; whoever keeps the holder pairs acquireMesh with releaseMesh.
bool GeometryHolder::set(const PxGeometry& geometry)
{
    if (!IsGeometryValid(geometry))
        return false;
    type = geometry.getType();
    switch (type)
    {
    case PxGeometryType::eBOX:
        box = static_cast<const PxBoxGeometry&>(geometry);
        break;
    case PxGeometryType::eSPHERE:
        sphere = static_cast<const PxSphereGeometry&>(geometry);
        break;
    case PxGeometryType::eCAPSULE:
        capsule = static_cast<const PxCapsuleGeometry&>(geometry);
        break;
    case PxGeometryType::eCONVEXMESH:
        convex = static_cast<const PxConvexMeshGeometry&>(geometry);
        break;
    case PxGeometryType::eTRIANGLEMESH:
        mesh = static_cast<const PxTriangleMeshGeometry&>(geometry);
        break;
    case PxGeometryType::eHEIGHTFIELD:
        heightField = static_cast<const PxHeightFieldGeometry&>(geometry);
        break;
    default:
        break;
    }
    return true;
}

// Const because the count lives in the mesh, not in the holder. The pointers are followed
// unchecked, relying on set having refused a null mesh. Boxes, spheres and capsules have nothing
// to count.
void GeometryHolder::acquireMesh() const
{
    if (type == PxGeometryType::eCONVEXMESH)
        convex.convexMesh->acquireReference();
    else if (type == PxGeometryType::eTRIANGLEMESH)
        mesh.triangleMesh->acquireReference();
    else if (type == PxGeometryType::eHEIGHTFIELD)
        heightField.heightField->acquireReference();
}

void GeometryHolder::releaseMesh() const
{
    if (type == PxGeometryType::eCONVEXMESH)
        convex.convexMesh->release();
    else if (type == PxGeometryType::eTRIANGLEMESH)
        mesh.triangleMesh->release();
    else if (type == PxGeometryType::eHEIGHTFIELD)
        heightField.heightField->release();
}

// The references come before the build, because the Bullet shape of a triangle mesh or height
// field points at the mesh's mBvh instead of copying it.
Shape::Shape(ActorCore& actor, const GeometryHolder& geometry, Material& material, PxShapeFlags flags)
    : mActor(actor), mGeometry(geometry), mFlags(flags), mMaterial(&material)
{
    mGeometry.acquireMesh();
    mMaterial->acquire();
    rebuildCollisionShape();
}

// Undoes the constructor in reverse: the Bullet shape goes while the mesh it may point into is
// still held, then the references are given back.
Shape::~Shape()
{
    if (mOwnsCollisionShape)
        Delete(mCollisionShape);
    mGeometry.releaseMesh();
    mMaterial->drop();
}

// Deletes the former Bullet shape, so pointers to it kept elsewhere are stale afterwards; on a
// shape already in use the caller must mark the actor's collision dirty, as setGeometry does.
void Shape::rebuildCollisionShape()
{
    if (mOwnsCollisionShape)
        Delete(mCollisionShape);
    // Cleared first so that a type without a case below leaves null, not a pointer to the deleted
    // shape.
    mCollisionShape = nullptr;
    mOwnsCollisionShape = true;
    switch (mGeometry.type)
    {
    case PxGeometryType::eBOX:
    {
        // With half extents (0.5, 0.02, 1) the margin is at most 0.8 * 0.02 = 0.016, which leaves
        // a core 0.004 thick on either side of the centre.
        const PxVec3& h = mGeometry.box.halfExtents;
        btBoxShape* box = New<btBoxShape>(ToBt(h));
        // The margin stays inside the box, so it must fit into its thinnest side.
        box->setMargin(std::min(kBoxMargin, 0.8f * std::min(h.x, std::min(h.y, h.z))));
        mCollisionShape = box;
        break;
    }
    case PxGeometryType::eSPHERE:
        mCollisionShape = New<btSphereShape>(mGeometry.sphere.radius);
        break;
    case PxGeometryType::eCAPSULE:
        // Bullet wants the full distance between the centres of the two caps, hence the doubling.
        // Radius 0.5 and halfHeight 1 give a height of 2 and a total length of 3 along x.
        mCollisionShape = New<btCapsuleShapeX>(mGeometry.capsule.radius, 2.0f * mGeometry.capsule.halfHeight);
        break;
    case PxGeometryType::eCONVEXMESH:
    {
        mCollisionShape =
            NewHullShape(*static_cast<const ConvexMesh*>(mGeometry.convex.convexMesh), mGeometry.convex.scale);
        break;
    }
    case PxGeometryType::eTRIANGLEMESH:
    {
        // The triangle tree is shared by the shapes that use this mesh; only the thin scaling
        // wrapper belongs to this one.
        TriangleMesh& mesh = *static_cast<TriangleMesh*>(mGeometry.mesh.triangleMesh);
        // A wrapper of its own even at unit scale, so contacts find the shape through it.
        mCollisionShape = New<btScaledBvhTriangleMeshShape>(mesh.mBvh, ToBt(mGeometry.mesh.scale.scale));
        break;
    }
    case PxGeometryType::eHEIGHTFIELD:
    {
        PxMeshScale scale;
        const TriangleMesh& mesh = *ShapeTriangles(mGeometry, scale);
        mCollisionShape = New<btScaledBvhTriangleMeshShape>(mesh.mBvh, ToBt(scale.scale));
        break;
    }
    default:
        break;
    }
    // The user pointer leads from the Bullet shape back to this object.
    if (mCollisionShape && mOwnsCollisionShape)
        mCollisionShape->setUserPointer(this);
}

// The type is fixed at construction; only the dimensions, mesh or scale within that type can
// change.
void Shape::setGeometry(const PxGeometry& geometry)
{
    if (!CheckWritable(&mActor, "PxShape::setGeometry"))
        return;
    if (geometry.getType() != mGeometry.type)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxShape::setGeometry: the geometry type cannot change");
    // Filled apart from mGeometry so that an invalid geometry leaves the shape as it was.
    GeometryHolder next;
    if (!next.set(geometry))
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxShape::setGeometry: invalid geometry");
    // Acquire before release: old and new geometry may name the same mesh, for instance when only
    // its scale changes. If this shape held the last reference, the count goes 1, 2, 1 this way,
    // while the other order would pass through 0 and destroy the mesh.
    next.acquireMesh();
    mGeometry.releaseMesh();
    mGeometry = next;
    rebuildCollisionShape();
    mActor.markCollisionDirty();
}

// On a type mismatch it returns false and leaves the output untouched; the getters for the other
// types work the same way.
bool Shape::getBoxGeometry(PxBoxGeometry& geometry) const
{
    if (mGeometry.type != PxGeometryType::eBOX)
        return false;
    geometry = mGeometry.box;
    return true;
}

bool Shape::getSphereGeometry(PxSphereGeometry& geometry) const
{
    if (mGeometry.type != PxGeometryType::eSPHERE)
        return false;
    geometry = mGeometry.sphere;
    return true;
}

bool Shape::getCapsuleGeometry(PxCapsuleGeometry& geometry) const
{
    if (mGeometry.type != PxGeometryType::eCAPSULE)
        return false;
    geometry = mGeometry.capsule;
    return true;
}

bool Shape::getConvexMeshGeometry(PxConvexMeshGeometry& geometry) const
{
    if (mGeometry.type != PxGeometryType::eCONVEXMESH)
        return false;
    geometry = mGeometry.convex;
    return true;
}

bool Shape::getTriangleMeshGeometry(PxTriangleMeshGeometry& geometry) const
{
    if (mGeometry.type != PxGeometryType::eTRIANGLEMESH)
        return false;
    geometry = mGeometry.mesh;
    return true;
}

bool Shape::getHeightFieldGeometry(PxHeightFieldGeometry& geometry) const
{
    if (mGeometry.type != PxGeometryType::eHEIGHTFIELD)
        return false;
    geometry = mGeometry.heightField;
    return true;
}

void Shape::setLocalPose(const PxTransform& pose)
{
    if (!CheckWritable(&mActor, "PxShape::setLocalPose"))
        return;
    if (!pose.isValid())
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxShape::setLocalPose: invalid pose");
    // The rotation is stored at unit length, so a small rounding error in the caller's quaternion
    // does not scale what is rotated by it.
    mLocalPose = PxTransform(pose.p, pose.q.getNormalized());
    mActor.markCollisionDirty();
}

// Goes through setFlags with the whole new mask, so its rules apply to each single change. To turn
// a simulation shape into a trigger, clear eSIMULATION_SHAPE first; setting eTRIGGER_SHAPE while
// it is still on is refused.
void Shape::setFlag(PxShapeFlag::Enum flag, bool value)
{
    setFlags(value ? PxShapeFlags(mFlags | flag) : PxShapeFlags(mFlags & ~flag));
}

void Shape::setFlags(PxShapeFlags flags)
{
    if (!CheckWritable(&mActor, "PxShape::setFlags"))
        return;
    if ((flags & PxShapeFlag::eTRIGGER_SHAPE) && (flags & PxShapeFlag::eSIMULATION_SHAPE))
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxShape::setFlags: a shape cannot be trigger and simulation shape");
    if ((flags & PxShapeFlag::eTRIGGER_SHAPE) &&
        (mGeometry.type == PxGeometryType::eTRIANGLEMESH || mGeometry.type == PxGeometryType::eHEIGHTFIELD))
        return PX_KIT_ERROR(eINVALID_PARAMETER,
                            "PxShape::setFlags: a triangle mesh or height field cannot be a trigger");
    // Setting the same flags again must not cost a rebuild of the actor's collision object.
    if (flags == mFlags)
        return;
    mFlags = flags;
    mActor.markCollisionDirty();
}

void Shape::setMaterials(PxMaterial* const* materials, PxU16 count)
{
    if (!CheckWritable(&mActor, "PxShape::setMaterials"))
        return;
    if (count != 1 || !materials || !materials[0])
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxShape::setMaterials: exactly one material is supported");
    Material* material = static_cast<Material*>(materials[0]);
    // Acquired before the old one is dropped, since both may be the same material with this shape
    // as its last holder.
    material->acquire();
    mMaterial->drop();
    mMaterial = material;
}

// Writes at most one pointer and returns how many it wrote. No reference is added for the caller.
PxU32 Shape::getMaterials(PxMaterial** buffer, PxU32 bufferSize) const
{
    if (bufferSize == 0 || !buffer)
        return 0;
    buffer[0] = mMaterial;
    return 1;
}

void Shape::setSimulationFilterData(const PxFilterData& data)
{
    if (!CheckWritable(&mActor, "PxShape::setSimulationFilterData"))
        return;
    mSimulationFilter = data;
    // Marks the filtering, not the collision object, because the shape itself stays the same.
    mActor.markFilterDirty();
}

void Shape::setQueryFilterData(const PxFilterData& data)
{
    if (!CheckWritable(&mActor, "PxShape::setQueryFilterData"))
        return;
    mQueryFilter = data;
}

// Keeps the contact offset above the rest offset, as setRestOffset does from its side, so the
// order of calls matters. From contact 0.02 and rest 0 to contact 0.5 and rest 0.1, raise the
// contact offset first: a rest offset of 0.1 is refused while contact is 0.02.
void Shape::setContactOffset(PxReal offset)
{
    if (!CheckWritable(&mActor, "PxShape::setContactOffset"))
        return;
    // NaN would slip through both comparisons, so it needs the finite test. The test against zero
    // matters when the rest offset is negative.
    if (!IsFinite(offset) || offset < 0 || offset <= mRestOffset)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxShape::setContactOffset: invalid offset %g", double(offset));
    mContactOffset = offset;
}

void Shape::setRestOffset(PxReal offset)
{
    if (!CheckWritable(&mActor, "PxShape::setRestOffset"))
        return;
    if (!IsFinite(offset) || offset >= mContactOffset)
        return PX_KIT_ERROR(eINVALID_PARAMETER, "PxShape::setRestOffset: invalid offset %g", double(offset));
    mRestOffset = offset;
}

PxRigidActor* Shape::getActor() const
{
    return &mActor.mSelf;
}
} // namespace kit

bool PxBoxGeometry::isValid() const
{
    return kit::PositiveFinite(halfExtents.x) && kit::PositiveFinite(halfExtents.y) &&
           kit::PositiveFinite(halfExtents.z);
}

bool PxSphereGeometry::isValid() const
{
    return kit::PositiveFinite(radius);
}

// A half height of zero is allowed and leaves a sphere.
bool PxCapsuleGeometry::isValid() const
{
    return kit::PositiveFinite(radius) && kit::IsFinite(halfHeight) && halfHeight >= 0;
}

// Refusing a null mesh here is what lets acquireMesh and the shape building follow the pointer
// without a test.
bool PxConvexMeshGeometry::isValid() const
{
    return convexMesh && kit::ValidScale(scale);
}

bool PxTriangleMeshGeometry::isValid() const
{
    return triangleMesh && kit::ValidScale(scale);
}
} // namespace physx
