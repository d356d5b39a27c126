#pragma once
// The kit's inner classes over Bullet, shared by its sources only. Every kit object and every
// Bullet allocation goes through the foundation's allocator; every refusal is reported through
// its error callback. Kit objects are touched from the caller's thread only, except what a
// scene's step task reads (and the filter shader it calls) while the scene simulates.

#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxHeightField.h"
#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "Kits/PhysX/PxShape.h"
#include "Kits/PhysX/PxTask.h"

#include <LinearMath/btAlignedObjectArray.h>
#include <LinearMath/btHashMap.h>
#include <LinearMath/btTransform.h>

#include <cstring>

#include <new>
#include <utility>

class btCollisionObject;
struct btDbvtNode;
class btCollisionShape;
class btCompoundShape;
class btConvexHullShape;
class btRigidBody;
class btBvhTriangleMeshShape;
class btTriangleIndexVertexArray;

namespace physx
{
namespace kit
{
void ReportError(PxErrorCode::Enum code, const char* file, int line, const char* format, ...)
#if defined(__GNUC__)
    __attribute__((format(printf, 4, 5)))
#endif
    ;
#define PX_KIT_ERROR(code, ...) ::physx::kit::ReportError(::physx::PxErrorCode::code, __FILE__, __LINE__, __VA_ARGS__)

void* Allocate(size_t size);
void Free(void* block);

template <class T, class... Args> T* New(Args&&... args)
{
    return new (Allocate(sizeof(T))) T(std::forward<Args>(args)...);
}
template <class T> void Delete(T* object)
{
    if (object)
    {
        object->~T();
        Free(object);
    }
}

inline btVector3 ToBt(const PxVec3& v)
{
    return btVector3(v.x, v.y, v.z);
}
inline btQuaternion ToBt(const PxQuat& q)
{
    return btQuaternion(q.x, q.y, q.z, q.w);
}
inline btTransform ToBt(const PxTransform& t)
{
    return btTransform(ToBt(t.q), ToBt(t.p));
}
inline PxVec3 ToPx(const btVector3& v)
{
    return PxVec3(v.x(), v.y(), v.z());
}
inline PxQuat ToPx(const btQuaternion& q)
{
    return PxQuat(q.x(), q.y(), q.z(), q.w());
}
inline PxTransform ToPx(const btTransform& t)
{
    return PxTransform(ToPx(t.getOrigin()), ToPx(t.getRotation()));
}

inline bool IsFinite(PxReal v)
{
    return std::isfinite(v);
}

class Physics;
class Scene;
class Shape;
class ActorCore;
class Material;
class ConvexMesh;
class TriangleMesh;
struct BakedHull;

// The one physics object, or null.
Physics* GetPhysics();
// Whether a physics object exists and its scene (if any) is not stepping; reports otherwise.
bool CheckWritable(const ActorCore* actor, const char* operation);

// What the collision objects' user index says they are.
enum ObjectRole : int
{
    kObjectMain = 1,    // user pointer: the ActorCore; its shapes are the actor's simulation shapes
    kObjectTrigger = 2, // user pointer: the trigger Shape
};

class Material final : public PxMaterial
{
public:
    Material(PxReal staticFriction, PxReal dynamicFriction, PxReal restitution);

    void release() override;
    void setDynamicFriction(PxReal coefficient) override;
    PxReal getDynamicFriction() const override { return mDynamicFriction; }
    void setStaticFriction(PxReal coefficient) override;
    PxReal getStaticFriction() const override { return mStaticFriction; }
    void setRestitution(PxReal restitution) override;
    PxReal getRestitution() const override { return mRestitution; }
    void setFrictionCombineMode(PxCombineMode::Enum mode) override;
    PxCombineMode::Enum getFrictionCombineMode() const override { return mFrictionCombine; }
    void setRestitutionCombineMode(PxCombineMode::Enum mode) override;
    PxCombineMode::Enum getRestitutionCombineMode() const override { return mRestitutionCombine; }

    void acquire() { ++mReferences; }
    void drop();

    PxReal mStaticFriction, mDynamicFriction, mRestitution;
    PxCombineMode::Enum mFrictionCombine = PxCombineMode::eAVERAGE;
    PxCombineMode::Enum mRestitutionCombine = PxCombineMode::eAVERAGE;

private:
    ~Material() override {}
    PxU32 mReferences = 1;
    bool mReleased = false;
};

// The combined friction and restitution of two materials (the higher combine mode wins).
PxReal CombineFriction(const Material& a, const Material& b);
PxReal CombineRestitution(const Material& a, const Material& b);

class ConvexMesh final : public PxConvexMesh
{
public:
    ConvexMesh() = default;
    void release() override;
    void acquireReference() override { ++mReferences; }
    PxU32 getReferenceCount() const override { return mReferences; }
    PxU32 getNbVertices() const override { return PxU32(mVertices.size()); }
    const PxVec3* getVertices() const override { return mVertices.size() ? &mVertices[0] : nullptr; }
    PxBounds3 getLocalBounds() const override { return mBounds; }
    void getMassInformation(PxReal& mass, PxVec3& inertia, PxVec3& centre) const override;

    // Fills bounds and mass properties from vertices and triangles; false when degenerate.
    bool finish();

    btAlignedObjectArray<PxVec3> mVertices;
    btAlignedObjectArray<PxU16> mTriangles; // hull faces as triangles, outward winding
    PxReal mMargin = 0;                     // how far the vertices were pulled in
    PxBounds3 mBounds;
    PxReal mVolume = 0;
    PxVec3 mCentre;
    PxReal mInertia[6] = {}; // about the centre, per unit density: xx yy zz xy xz yz

    ~ConvexMesh() override {}

private:
    PxU32 mReferences = 1;
};

class TriangleMesh final : public PxTriangleMesh
{
public:
    TriangleMesh() = default;
    void release() override;
    void acquireReference() override { ++mReferences; }
    PxU32 getReferenceCount() const override { return mReferences; }
    PxU32 getNbVertices() const override { return PxU32(mVertices.size()); }
    const PxVec3* getVertices() const override { return mVertices.size() ? &mVertices[0] : nullptr; }
    PxU32 getNbTriangles() const override { return PxU32(mRemap.size()); }
    const void* getTriangles() const override;
    bool has16BitIndices() const override { return mIndices16.size() != 0; }
    const PxU32* getTrianglesRemap() const override { return mRemap.size() ? &mRemap[0] : nullptr; }
    PxBounds3 getLocalBounds() const override { return mBounds; }

    // Builds bounds and the Bullet tree; false when degenerate.
    bool finish();

    btAlignedObjectArray<PxVec3> mVertices;
    btAlignedObjectArray<PxU16> mIndices16;
    btAlignedObjectArray<PxU32> mIndices32;
    btAlignedObjectArray<PxU32> mRemap;
    PxBounds3 mBounds;
    btTriangleIndexVertexArray* mArray = nullptr;
    btBvhTriangleMeshShape* mBvh = nullptr;

    ~TriangleMesh() override;

private:
    PxU32 mReferences = 1;
};

// A height field: its samples and the mesh of its grid's triangles in grid units, whose remap
// table holds each triangle's face index in the grid.
class HeightField final : public PxHeightField
{
public:
    HeightField() = default;
    void release() override;
    void acquireReference() override { ++mReferences; }
    PxU32 getReferenceCount() const override { return mReferences; }
    PxU32 getNbRows() const override { return mRows; }
    PxU32 getNbColumns() const override { return mColumns; }
    PxHeightFieldSample getSample(PxU32 row, PxU32 column) const override;
    PxReal getThickness() const override { return mThickness; }

    // Copies the samples and builds the mesh; false when every triangle is a hole.
    bool build(const PxHeightFieldDesc& desc);

    PxU32 mRows = 0;
    PxU32 mColumns = 0;
    PxReal mThickness = -1.0f;
    btAlignedObjectArray<PxHeightFieldSample> mSamples;
    TriangleMesh* mMesh = nullptr;

    ~HeightField() override;

private:
    PxU32 mReferences = 1;
};

// A geometry of any kind, by value.
struct GeometryHolder
{
    PxGeometryType::Enum type = PxGeometryType::eINVALID;
    PxBoxGeometry box;
    PxSphereGeometry sphere;
    PxCapsuleGeometry capsule;
    PxConvexMeshGeometry convex;
    PxTriangleMeshGeometry mesh;
    PxHeightFieldGeometry heightField;

    bool set(const PxGeometry& geometry); // false for an invalid geometry
    void acquireMesh() const;
    void releaseMesh() const;
};

bool IsGeometryValid(const PxGeometry& geometry);

class Shape final : public PxShape
{
public:
    Shape(ActorCore& actor, const GeometryHolder& geometry, Material& material, PxShapeFlags flags);
    ~Shape() override;

    PxGeometryType::Enum getGeometryType() const override { return mGeometry.type; }
    void setGeometry(const PxGeometry& geometry) override;
    bool getBoxGeometry(PxBoxGeometry& geometry) const override;
    bool getSphereGeometry(PxSphereGeometry& geometry) const override;
    bool getCapsuleGeometry(PxCapsuleGeometry& geometry) const override;
    bool getConvexMeshGeometry(PxConvexMeshGeometry& geometry) const override;
    bool getTriangleMeshGeometry(PxTriangleMeshGeometry& geometry) const override;
    bool getHeightFieldGeometry(PxHeightFieldGeometry& geometry) const override;
    void setLocalPose(const PxTransform& pose) override;
    PxTransform getLocalPose() const override { return mLocalPose; }
    void setFlag(PxShapeFlag::Enum flag, bool value) override;
    void setFlags(PxShapeFlags flags) override;
    PxShapeFlags getFlags() const override { return mFlags; }
    void setMaterials(PxMaterial* const* materials, PxU16 count) override;
    PxU16 getNbMaterials() const override { return 1; }
    PxU32 getMaterials(PxMaterial** buffer, PxU32 bufferSize) const override;
    void setSimulationFilterData(const PxFilterData& data) override;
    PxFilterData getSimulationFilterData() const override { return mSimulationFilter; }
    void setQueryFilterData(const PxFilterData& data) override;
    PxFilterData getQueryFilterData() const override { return mQueryFilter; }
    void setContactOffset(PxReal offset) override;
    PxReal getContactOffset() const override { return mContactOffset; }
    void setRestOffset(PxReal offset) override;
    PxReal getRestOffset() const override { return mRestOffset; }
    PxRigidActor* getActor() const override;

    bool isSimulation() const { return (mFlags & PxShapeFlag::eSIMULATION_SHAPE) && !isTrigger(); }
    bool isTrigger() const { return (mFlags & PxShapeFlag::eTRIGGER_SHAPE) != 0; }
    void rebuildCollisionShape();

    ActorCore& mActor;
    GeometryHolder mGeometry;
    PxTransform mLocalPose;
    PxShapeFlags mFlags;
    Material* mMaterial;
    PxFilterData mSimulationFilter, mQueryFilter;
    PxReal mContactOffset = 0.02f;
    PxReal mRestOffset = 0;
    btCollisionShape* mCollisionShape = nullptr; // user pointer: this shape
    bool mOwnsCollisionShape = true;
    btCollisionObject* mTriggerObject = nullptr; // while a trigger of an actor in a scene
    btDbvtNode* mQueryLeaf = nullptr;            // in the scene's query tree, while it is there
};

// What static and dynamic actors share. The actor's collision object carries its simulation
// shapes (one shape directly, or a compound); trigger shapes get objects of their own.
class ActorCore
{
public:
    ActorCore(PxRigidActor& self, bool dynamic);
    virtual ~ActorCore();

    PxRigidActor& mSelf;
    const bool mDynamic;
    Scene* mScene = nullptr;
    PxTransform mPose; // the published pose: unchanged while the scene steps
    PxActorFlags mActorFlags = PxActorFlag::eVISUALIZATION;
    btAlignedObjectArray<Shape*> mShapes;
    btAlignedObjectArray<Shape*> mSimulationShapes; // in compound child order
    btCollisionObject* mObject = nullptr;           // user pointer: this actor
    btCollisionShape* mBuiltShape = nullptr;        // the compound, when there is one
    BakedHull* mBakedHull = nullptr;                // the shared pose-baked hull, when used
    bool mCollisionDirty = true;
    bool mHasTriggers = false;
    PxU32 mFilterEpoch = 1;   // moves on whenever the filter shader must see this actor's pairs again
    bool mQueryDirty = false; // listed for the query tree's next refresh
    PxU32 mQueryOrder = 0;    // when it came into its scene: queries visit shapes in this order

    PxShape* createShapeImpl(const PxGeometry& geometry, const PxMaterial& material, PxShapeFlags flags);
    void detachShapeImpl(PxShape& shape, bool wakeOnLostTouch);
    PxU32 getShapesImpl(PxShape** buffer, PxU32 size, PxU32 start) const;
    void releaseShapes();

    // The shapes changed: rebuild the collision object before the next step (or query).
    void markCollisionDirty();
    // The pose or the shapes changed: the scene's query tree learns it before the next query.
    void markQueryDirty();
    void markFilterDirty() { ++mFilterEpoch; }
    // The transform of the collision object for the published pose.
    virtual btTransform objectTransform() const = 0;
    // Rebuilds the collision shape from the simulation shapes; the object is out of the world.
    virtual void rebuildCollision() = 0;
    void syncTriggerTransforms();
    // The caller moved the actor: the world's bounds of its objects follow at once (the step
    // brings only moving objects' bounds up to date).
    void updateWorldBounds();
    bool isKinematic() const;
    bool isAsleep() const;
};

class RigidStatic final : public PxRigidStatic, public ActorCore
{
public:
    explicit RigidStatic(const PxTransform& pose);
    ~RigidStatic() override;

    void release() override;
    PxConcreteType::Enum getConcreteType() const override { return PxConcreteType::eRIGID_STATIC; }
    PxScene* getScene() const override;
    PxTransform getGlobalPose() const override { return mPose; }
    void setGlobalPose(const PxTransform& pose, bool autowake) override;
    void setActorFlag(PxActorFlag::Enum flag, bool value) override;
    PxActorFlags getActorFlags() const override { return mActorFlags; }
    PxShape* createShape(const PxGeometry& geometry, const PxMaterial& material, PxShapeFlags flags) override
    {
        return createShapeImpl(geometry, material, flags);
    }
    void detachShape(PxShape& shape, bool wakeOnLostTouch) override { detachShapeImpl(shape, wakeOnLostTouch); }
    PxU32 getNbShapes() const override { return PxU32(mShapes.size()); }
    PxU32 getShapes(PxShape** buffer, PxU32 size, PxU32 start) const override
    {
        return getShapesImpl(buffer, size, start);
    }

    btTransform objectTransform() const override { return ToBt(mPose); }
    void rebuildCollision() override;
};

class RigidDynamic final : public PxRigidDynamic, public ActorCore
{
public:
    explicit RigidDynamic(const PxTransform& pose);
    ~RigidDynamic() override;

    void release() override;
    PxConcreteType::Enum getConcreteType() const override { return PxConcreteType::eRIGID_DYNAMIC; }
    PxScene* getScene() const override;
    PxTransform getGlobalPose() const override { return mPose; }
    void setGlobalPose(const PxTransform& pose, bool autowake) override;
    void setActorFlag(PxActorFlag::Enum flag, bool value) override;
    PxActorFlags getActorFlags() const override { return mActorFlags; }
    PxShape* createShape(const PxGeometry& geometry, const PxMaterial& material, PxShapeFlags flags) override
    {
        return createShapeImpl(geometry, material, flags);
    }
    void detachShape(PxShape& shape, bool wakeOnLostTouch) override { detachShapeImpl(shape, wakeOnLostTouch); }
    PxU32 getNbShapes() const override { return PxU32(mShapes.size()); }
    PxU32 getShapes(PxShape** buffer, PxU32 size, PxU32 start) const override
    {
        return getShapesImpl(buffer, size, start);
    }

    void setCMassLocalPose(const PxTransform& pose) override;
    PxTransform getCMassLocalPose() const override { return mCMassLocalPose; }
    void setMass(PxReal mass) override;
    PxReal getMass() const override { return mMass; }
    void setMassSpaceInertiaTensor(const PxVec3& m) override;
    PxVec3 getMassSpaceInertiaTensor() const override { return mInertia; }
    void setLinearDamping(PxReal damping) override;
    PxReal getLinearDamping() const override { return mLinearDamping; }
    void setAngularDamping(PxReal damping) override;
    PxReal getAngularDamping() const override { return mAngularDamping; }
    PxVec3 getLinearVelocity() const override;
    void setLinearVelocity(const PxVec3& velocity, bool autowake) override;
    PxVec3 getAngularVelocity() const override;
    void setAngularVelocity(const PxVec3& velocity, bool autowake) override;
    void setMaxAngularVelocity(PxReal value) override;
    PxReal getMaxAngularVelocity() const override { return mMaxAngularVelocity; }
    void setMaxDepenetrationVelocity(PxReal value) override;
    PxReal getMaxDepenetrationVelocity() const override { return mMaxDepenetrationVelocity; }
    void addForce(const PxVec3& force, PxForceMode::Enum mode, bool autowake) override;
    void addTorque(const PxVec3& torque, PxForceMode::Enum mode, bool autowake) override;
    void clearForce() override;
    void setRigidBodyFlag(PxRigidBodyFlag::Enum flag, bool value) override;
    PxRigidBodyFlags getRigidBodyFlags() const override { return mBodyFlags; }
    void setKinematicTarget(const PxTransform& destination) override;
    bool getKinematicTarget(PxTransform& target) const override;
    bool isSleeping() const override;
    void wakeUp() override;
    void putToSleep() override;
    void setSleepThreshold(PxReal threshold) override;
    PxReal getSleepThreshold() const override { return mSleepThreshold; }
    void setSolverIterationCounts(PxU32 positionIters, PxU32 velocityIters) override;
    void getSolverIterationCounts(PxU32& positionIters, PxU32& velocityIters) const override;

    btTransform objectTransform() const override { return ToBt(mPose * mCMassLocalPose); }
    void rebuildCollision() override;
    void applyMassProperties();
    // Before a step: kinematic motion towards the target, damping, the speed limit.
    void prepareStep(PxReal dt);
    // At the end of a step, on any of its threads: the new pose from the body, kept aside.
    void stagePose();
    // After a step: the staged pose becomes the body's.
    void publishPose();

    btRigidBody* mBody = nullptr;
    PxTransform mCMassLocalPose;
    PxReal mMass = 1;
    PxVec3 mInertia{1.0f};
    PxReal mLinearDamping = 0;
    PxReal mAngularDamping = 0.05f;
    PxReal mMaxAngularVelocity = 100.0f;
    PxReal mMaxDepenetrationVelocity = 1e32f;
    PxReal mSleepThreshold = 0.005f;
    PxU32 mPositionIterations = 4, mVelocityIterations = 1;
    PxRigidBodyFlags mBodyFlags = 0;
    bool mHasTarget = false;
    PxTransform mTarget;
    bool mMovingToTarget = false;
    bool mActiveBeforeStep = true;
    PxTransform mStagedPose;
};

// A hull with its shape's scale and pose in its actor's mass frame baked into the points,
// shared by every actor whose single shape is the same mesh at the same scale and offset.
struct BakedHullKey
{
    const void* mesh;
    float values[14]; // scale, scale rotation, offset rotation, offset position

    unsigned int getHash() const
    {
        unsigned int h = unsigned(reinterpret_cast<size_t>(mesh) >> 4) * 2654435761u;
        for (float v : values)
        {
            unsigned int bits;
            std::memcpy(&bits, &v, 4);
            h = (h ^ bits) * 16777619u;
        }
        return h;
    }
    bool equals(const BakedHullKey& o) const
    {
        return mesh == o.mesh && std::memcmp(values, o.values, sizeof(values)) == 0;
    }
};

struct BakedHull
{
    BakedHullKey key;
    btConvexHullShape* shape;
    int references;
};

class Physics final : public PxPhysics
{
public:
    Physics(PxFoundation& foundation, const PxTolerancesScale& scale);
    ~Physics() override;

    void release() override;
    PxFoundation& getFoundation() override { return mFoundation; }
    const PxTolerancesScale& getTolerancesScale() const override { return mScale; }
    PxScene* createScene(const PxSceneDesc& desc) override;
    PxU32 getNbScenes() const override { return mSceneCount; }
    PxRigidStatic* createRigidStatic(const PxTransform& pose) override;
    PxRigidDynamic* createRigidDynamic(const PxTransform& pose) override;
    PxMaterial* createMaterial(PxReal staticFriction, PxReal dynamicFriction, PxReal restitution) override;
    PxU32 getNbMaterials() const override { return PxU32(mMaterials.size()); }
    PxU32 getMaterials(PxMaterial** buffer, PxU32 bufferSize, PxU32 startIndex) const override;
    PxTriangleMesh* createTriangleMesh(PxInputStream& stream) override;
    PxConvexMesh* createConvexMesh(PxInputStream& stream) override;
    PxU32 getNbTriangleMeshes() const override { return mTriangleMeshCount; }
    PxU32 getNbConvexMeshes() const override { return mConvexMeshCount; }
    PxHeightField* createHeightField(const PxHeightFieldDesc& desc) override;
    PxU32 getNbHeightFields() const override { return mHeightFieldCount; }
    PxU32 getNbShapes() const override { return mShapeCount; }

    PxFoundation& mFoundation;
    PxTolerancesScale mScale;
    btAlignedObjectArray<Material*> mMaterials; // in creation order, released ones removed
    PxU32 mShapeCount = 0;
    PxU32 mSceneCount = 0;
    PxU32 mActorCount = 0;
    PxU32 mTriangleMeshCount = 0;
    PxU32 mConvexMeshCount = 0;
    PxU32 mHeightFieldCount = 0;
    btHashMap<BakedHullKey, BakedHull*> mBakedHulls;
};

// Cooked streams. The checksum is the one a stream ends with, over all bytes before it.
PxU32 CookedStreamChecksum(const void* data, PxU32 size);
bool WriteConvexStream(const ConvexMesh& mesh, PxOutputStream& stream);
bool WriteTriangleStream(const TriangleMesh& mesh, PxOutputStream& stream);
ConvexMesh* ReadConvexStream(PxInputStream& stream);
TriangleMesh* ReadTriangleStream(PxInputStream& stream);

// Mass properties of one shape at unit density, in the actor's frame.
struct MassProperties
{
    PxReal volume = 0;
    PxVec3 centre;
    PxReal inertia[6] = {}; // about the centre, in the actor's axes: xx yy zz xy xz yz
};
bool ComputeShapeMass(const Shape& shape, MassProperties& out);
// The scaled hull's volume, centre and inertia per unit density, in the mesh's frame.
bool ComputeConvexMass(const ConvexMesh& mesh, const PxMeshScale& scale, MassProperties& out);
PxVec3 ApplyMeshScale(const PxMeshScale& scale, const PxVec3& v);
// The scaled hull as a shape of the simulation library, its bounds taken with the hull's margin.
btConvexHullShape* NewHullShape(const ConvexMesh& mesh, const PxMeshScale& scale);
// The triangles of a triangle-mesh or height-field shape and the scale of the shape's geometry
// (a height field's row, height and column scales); null for other shapes.
const TriangleMesh* ShapeTriangles(const GeometryHolder& geometry, PxMeshScale& scale);
// Whether queries hit the underside of the shape's triangles by its geometry's flags.
bool IsDoubleSided(const GeometryHolder& geometry);

// The collision margin kept inside convex hulls and small boxes.
const PxReal kHullMargin = 0.004f;
const PxReal kBoxMargin = 0.04f;
} // namespace kit
} // namespace physx
