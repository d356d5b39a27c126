#pragma once
// CastFilter: the engine's filter of the kit's scene queries. A shape counts, with the filter's
// hit type, when it is not the actor to skip, is no trigger unless the query hits triggers, does
// not belong to a body whose detect-collisions switch is off, is not paired away by the
// colliders' ignore lists, and its layer (the low bits of its
// query word 0) has its bit set in the layer mask. Hits at distance 0 or less (a ray starting
// inside the shape) are dropped. On the querying thread, during the kit's query.

#include "Kits/PhysX/PxQuery.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Runtime/Physics/PhysicsManager.h"
#include "Runtime/Physics/Rigidbody.h"

#include <cstdint>

class CastFilter : public physx::PxQueryFilterCallback
{
public:
    CastFilter(physx::PxQueryHitType::Enum hitType, int32_t layerMask, bool hitTriggers)
        : m_HitType(hitType), m_LayerMask(static_cast<uint32_t>(layerMask)), m_HitTriggers(hitTriggers)
    {
    }
    virtual ~CastFilter() {}

    physx::PxQueryHitType::Enum preFilter(const physx::PxFilterData& filterData, const physx::PxShape* shape,
                                          const physx::PxRigidActor* actor, physx::PxHitFlags&) override
    {
        if (actor != nullptr && actor == m_SkipActor)
            return physx::PxQueryHitType::eNONE;
        if (!m_HitTriggers && (shape->getFlags() & physx::PxShapeFlag::eTRIGGER_SHAPE) != 0)
            return physx::PxQueryHitType::eNONE;
        if (actor != nullptr && actor->getConcreteType() == physx::PxConcreteType::eRIGID_DYNAMIC)
        {
            const Rigidbody* body = static_cast<const Rigidbody*>(actor->userData);
            if (body != nullptr && !body->GetDetectCollisions())
                return physx::PxQueryHitType::eNONE;
        }
        // The colliders' ignore lists; a query with all-zero filter data never rejects a shape.
        const physx::PxFilterData shapeData = shape->getQueryFilterData();
        if (PairIgnoredByColliders(filterData, shapeData))
            return physx::PxQueryHitType::eNONE;
        const uint32_t layer = (shapeData.word0 & 0xFF) & 31;
        return (m_LayerMask >> layer) & 1 ? m_HitType : physx::PxQueryHitType::eNONE;
    }

    physx::PxQueryHitType::Enum postFilter(const physx::PxFilterData&, const physx::PxQueryHit& hit) override
    {
        return static_cast<const physx::PxLocationHit&>(hit).distance > 0 ? m_HitType : physx::PxQueryHitType::eNONE;
    }

protected:
    physx::PxQueryHitType::Enum m_HitType;
    const physx::PxRigidActor* m_SkipActor = nullptr;
    uint32_t m_LayerMask;
    bool m_HitTriggers;
};
