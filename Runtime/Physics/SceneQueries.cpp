// The physics manager's scene queries: rays and box overlaps through the kit with the engine's
// filter (layer mask, trigger rule, the body's detect-collisions switch, colliders that ignore
// each other) and hits converted into the script-shared record.
#include "Runtime/Physics/PhysicsManager.h"

#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxGeometry.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxShape.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "Runtime/Physics/CastFilter.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/Rigidbody.h"

#include <cmath>

PhysicsQueryScratch::PhysicsQueryScratch(MemoryLabel label)
    : sweepHits(label), raycastHits(label), overlapHits(label), pointers(label), hits(label)
{
    sweepHits.resize_initialized(kBufferSize);
    raycastHits.resize_initialized(kBufferSize);
    overlapHits.resize_initialized(kBufferSize);
    pointers.resize_initialized(kBufferSize, nullptr);
    hits.reserve(kBufferSize);
}

namespace
{
// The kit takes the largest float for an unlimited distance and cuts it to the world.
const float kUnlimitedDistance = 3.4028235e38f;

const physx::PxQueryFlags kQueryFlags = physx::PxQueryFlag::eSTATIC | physx::PxQueryFlag::eDYNAMIC |
                                        physx::PxQueryFlag::ePREFILTER | physx::PxQueryFlag::ePOSTFILTER;

// The shared hit list and the kit's buffers belong to the main thread; a query from elsewhere
// would race them, so it is refused.
bool QueryAllowedOnThisThread()
{
    if (!CurrentThread::HasMainThread() || CurrentThread::IsMainThread())
        return true;
    ErrorString("Physics scene queries can only be made from the main thread; the query is refused and hits nothing.");
    return false;
}

// Rays need nothing shared: any thread may cast them while the world stands still. A worker
// never synchronises transforms (that changes the world under the other workers' rays); it sees
// the world as the main thread last synchronised it. While a step runs the world is changing,
// so a worker's ray is refused then.
bool PrepareRay(PhysicsManager& manager)
{
    if (!CurrentThread::HasMainThread() || CurrentThread::IsMainThread())
    {
        manager.SyncTransformsIfAuto();
        return true;
    }
    if (!manager.IsInSimulation())
        return true;
    ErrorString("Physics raycasts from other threads cannot be made while the physics world steps; the ray is refused "
                "and hits nothing.");
    return false;
}

float KitDistance(float maxDistance)
{
    return maxDistance == INFINITY ? kUnlimitedDistance : maxDistance;
}

bool HitsTriggers(const PhysicsManager& manager, QueryTriggerInteraction interaction)
{
    if (interaction == kQueryTriggerInteractionIgnore)
        return false;
    if (interaction == kQueryTriggerInteractionCollide)
        return true;
    return manager.GetQueriesHitTriggers();
}

// The hit data of rays that return hits (none for the any-hit test); mesh back faces count for
// every ray when the setting asks for them, so that the test and the closest hit agree.
physx::PxHitFlags RayHitFlags(const PhysicsManager& manager, bool withHitData)
{
    physx::PxHitFlags flags = withHitData ? physx::PxHitFlag::ePOSITION | physx::PxHitFlag::eNORMAL |
                                                physx::PxHitFlag::eDISTANCE | physx::PxHitFlag::eUV
                                          : 0;
    if (manager.GetQueriesHitBackfaces())
        flags |= physx::PxHitFlag::eMESH_BOTH_SIDES;
    return flags;
}

// The overlap's filter: every accepted shape's collider goes to the callback and the hit is
// dropped, so the kit stores nothing and visits every overlapping shape.
class PostFilteredUserCollector : public CastFilter
{
public:
    PostFilteredUserCollector(int32_t layerMask, bool hitTriggers, PhysicsManager::OverlapCallback& callback)
        : CastFilter(physx::PxQueryHitType::eTOUCH, layerMask, hitTriggers), m_Callback(callback)
    {
    }

    physx::PxQueryHitType::Enum postFilter(const physx::PxFilterData&, const physx::PxQueryHit& hit) override
    {
        if (hit.shape != nullptr)
            if (Collider* collider = static_cast<Collider*>(hit.shape->userData))
                m_Callback.OnOverlap(*collider, static_cast<const physx::PxOverlapHit&>(hit));
        return physx::PxQueryHitType::eNONE;
    }

private:
    PhysicsManager::OverlapCallback& m_Callback;
};

int32_t SourceFaceIndex(const physx::PxShape& shape, physx::PxU32 kitFace)
{
    if (shape.getGeometryType() != physx::PxGeometryType::eTRIANGLEMESH)
        return -1;
    physx::PxTriangleMeshGeometry geometry;
    if (!shape.getTriangleMeshGeometry(geometry) || geometry.triangleMesh == nullptr)
        return -1;
    const physx::PxU32* remap = geometry.triangleMesh->getTrianglesRemap();
    if (remap == nullptr || kitFace >= geometry.triangleMesh->getNbTriangles())
        return static_cast<int32_t>(kitFace);
    return static_cast<int32_t>(remap[kitFace]);
}

void ConvertHit(const physx::PxRaycastHit& in, RaycastHit& out)
{
    out.collider = in.shape != nullptr ? static_cast<Collider*>(in.shape->userData) : nullptr;
    out.point = FromPx(in.position);
    out.normal = FromPx(in.normal);
    out.distance = in.distance;
    out.faceID = in.shape != nullptr ? SourceFaceIndex(*in.shape, in.faceIndex) : -1;
    out.barycentricCoordinate = Vector2f(in.u, in.v);
}

// Receives the touches of an all-hits ray in batches of the manager's buffer.
class RaycastCallback : public physx::PxRaycastCallback
{
public:
    RaycastCallback(physx::PxRaycastHit* buffer, physx::PxU32 count, dynamic_array<RaycastHit>& hits)
        : physx::PxRaycastCallback(buffer, count), m_Hits(hits)
    {
    }

    bool processTouches(const physx::PxRaycastHit* buffer, physx::PxU32 count) override
    {
        const size_t first = m_Hits.size();
        m_Hits.resize_uninitialized(first + count);
        for (physx::PxU32 i = 0; i < count; ++i)
            ConvertHit(buffer[i], m_Hits[first + i]);
        return true;
    }

private:
    dynamic_array<RaycastHit>& m_Hits;
};

// The closest blocking hit into block (with anyHit, any blocking hit and no hit data); false
// when nothing blocks the ray.
bool RaycastBlock(PhysicsManager& manager, const Ray& ray, float maxDistance, int32_t layerMask,
                  QueryTriggerInteraction interaction, bool anyHit, physx::PxRaycastHit& block)
{
    physx::PxScene* scene = GetPhysicsScene();
    if (scene == nullptr || !PrepareRay(manager))
        return false;
    CastFilter filter(physx::PxQueryHitType::eBLOCK, layerMask, HitsTriggers(manager, interaction));
    physx::PxRaycastBuffer buffer;
    const physx::PxQueryFilterData filterData(physx::PxFilterData(),
                                              anyHit ? kQueryFlags | physx::PxQueryFlag::eANY_HIT : kQueryFlags);
    if (!physx::PxSceneRaycast(*scene, ToPx(ray.origin), ToPx(ray.direction), KitDistance(maxDistance), buffer,
                               RayHitFlags(manager, !anyHit), filterData, &filter))
        return false;
    block = buffer.block;
    return true;
}

// The empty answer of a refused all-hits query.
const dynamic_array<RaycastHit>& NoHits()
{
    static const dynamic_array<RaycastHit> s_None(kMemPhysics);
    return s_None;
}
} // namespace

bool PhysicsManager::RaycastTest(const Ray& ray, float maxDistance, int32_t layerMask,
                                 QueryTriggerInteraction interaction)
{
    physx::PxRaycastHit block;
    return RaycastBlock(*this, ray, maxDistance, layerMask, interaction, true, block);
}

bool PhysicsManager::Raycast(const Ray& ray, RaycastHit& hit, float maxDistance, int32_t layerMask,
                             QueryTriggerInteraction interaction)
{
    physx::PxRaycastHit block;
    if (!RaycastBlock(*this, ray, maxDistance, layerMask, interaction, false, block))
        return false;
    ConvertHit(block, hit);
    return true;
}

const dynamic_array<RaycastHit>& PhysicsManager::RaycastAll(const Ray& ray, float maxDistance, int32_t layerMask,
                                                            QueryTriggerInteraction interaction)
{
    if (!QueryAllowedOnThisThread())
        return NoHits();
    dynamic_array<RaycastHit>& hits = m_QueryScratch.hits;
    hits.clear();
    physx::PxScene* scene = GetPhysicsScene();
    if (scene == nullptr)
        return hits;
    SyncTransformsIfAuto();
    CastFilter filter(physx::PxQueryHitType::eTOUCH, layerMask, HitsTriggers(*this, interaction));
    RaycastCallback callback(m_QueryScratch.raycastHits.data(),
                             static_cast<physx::PxU32>(m_QueryScratch.raycastHits.size()), hits);
    const physx::PxQueryFilterData filterData(physx::PxFilterData(), kQueryFlags);
    physx::PxSceneRaycast(*scene, ToPx(ray.origin), ToPx(ray.direction), KitDistance(maxDistance), callback,
                          RayHitFlags(*this, true), filterData, &filter);
    return hits;
}

void PhysicsManager::OverlapBox(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& rotation,
                                int32_t layerMask, QueryTriggerInteraction interaction, OverlapCallback& callback)
{
    physx::PxScene* scene = GetPhysicsScene();
    if (scene == nullptr || !QueryAllowedOnThisThread())
        return;
    // The kit refuses geometry it cannot build; these never reach it.
    if (!IsFiniteVector(center) || !IsFiniteVector(halfExtents) || !IsFiniteQuaternion(rotation))
        return;
    SyncTransformsIfAuto();
    PostFilteredUserCollector filter(layerMask, HitsTriggers(*this, interaction), callback);
    physx::PxOverlapBuffer buffer;
    const physx::PxQueryFilterData filterData(physx::PxFilterData(), kQueryFlags);
    physx::PxSceneOverlap(*scene, physx::PxBoxGeometry(ToPx(halfExtents)), ToPxPose(center, rotation), buffer,
                          filterData, &filter);
}
