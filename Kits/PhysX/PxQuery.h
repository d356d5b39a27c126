#pragma once
// Scene queries: rays and box overlaps against the scene-query shapes of a scene's actors, each
// shape of an actor (the children of a compound included) tried on its own. For every candidate
// shape (for an overlap, every shape whose bounds meet the box's) the filter callback's preFilter
// decides whether it counts and whether it blocks or touches; for every hit its postFilter may
// change that or drop the hit. A query keeps the closest blocking hit in the callback's `block`
// (any blocking hit with eANY_HIT) and hands the touching hits nearer than it to processTouches in
// batches of the callback's touch buffer: each time the buffer is full and once at the end (the
// last batch stays in `touches`). A ray that starts inside a solid shape gives a hit at distance 0
// with the normal against the ray. Rays with a non-finite or zero-length direction, a non-finite
// origin, or a distance that is negative or NaN find nothing; a distance of any size is clipped to
// the shapes' bounds. Queries may run while the scene steps (they see the published poses).
//
// Threads: rays and overlaps may be asked from several threads at once, each with its own
// callback and filter, as long as no thread changes the scene meanwhile: no actor or shape
// added, removed or changed, no pose set and no results fetched. Each query takes its own
// working lists (a query made from a filter too), and the first one after a change brings the
// scene's query trees up to date while the others wait.

#include "Kits/PhysX/PxShape.h"

namespace physx
{
class PxRigidActor;

struct PxQueryHitType
{
    enum Enum : PxU32
    {
        eNONE = 0,
        eTOUCH = 1,
        eBLOCK = 2,
    };
};

struct PxQueryFlag
{
    enum Enum : PxU16
    {
        eSTATIC = 1 << 0,
        eDYNAMIC = 1 << 1,
        ePREFILTER = 1 << 2,
        ePOSTFILTER = 1 << 3,
        eANY_HIT = 1 << 4,
    };
};
typedef PxU16 PxQueryFlags;

struct PxHitFlag
{
    enum Enum : PxU16
    {
        ePOSITION = 1 << 0,
        eNORMAL = 1 << 1,
        eDISTANCE = 1 << 2,
        eUV = 1 << 3,
        eMESH_BOTH_SIDES = 1 << 7,
        eMTD = 1 << 9,
        eDEFAULT = ePOSITION | eNORMAL | eDISTANCE,
    };
};
typedef PxU16 PxHitFlags;

struct PxQueryFilterData
{
    PxQueryFilterData() = default;
    PxQueryFilterData(const PxFilterData& d, PxQueryFlags f) : data(d), flags(f) {}
    explicit PxQueryFilterData(PxQueryFlags f) : flags(f) {}

    PxFilterData data;
    PxQueryFlags flags = PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC;
};

struct PxQueryHit
{
    PxRigidActor* actor = nullptr;
    PxShape* shape = nullptr;
    // The triangle of a triangle mesh in the kit's order (the mesh's remap table gives the
    // source triangle); 0xFFFFFFFF for other shapes.
    PxU32 faceIndex = 0xFFFFFFFF;
};

struct PxLocationHit : PxQueryHit
{
    PxHitFlags flags = 0;
    PxVec3 position;
    PxVec3 normal;
    PxReal distance = 0;
};

struct PxRaycastHit : PxLocationHit
{
    PxReal u = 0, v = 0;
};

struct PxOverlapHit : PxQueryHit
{
};

struct PxSweepHit : PxLocationHit
{
};

// Receives a query's hits; see the top of the file.
template <class HitType> struct PxHitCallback
{
    PxHitCallback(HitType* touchBuffer, PxU32 touchCount) : touches(touchBuffer), maxNbTouches(touchCount) {}
    virtual ~PxHitCallback() {}

    // Answers whether the query goes on.
    virtual bool processTouches(const HitType* buffer, PxU32 count) = 0;
    virtual void finalizeQuery() {}

    bool hasAnyHits() const { return hasBlock || nbTouches > 0; }

    HitType block;
    bool hasBlock = false;
    HitType* touches;
    PxU32 maxNbTouches;
    PxU32 nbTouches = 0;
};

// A callback that keeps the block and at most the buffer's touches.
template <class HitType, PxU32 N = 1> struct PxHitBuffer : PxHitCallback<HitType>
{
    PxHitBuffer() : PxHitCallback<HitType>(N > 1 ? buffer : nullptr, N > 1 ? N : 0) {}
    bool processTouches(const HitType*, PxU32) override { return false; }
    HitType buffer[N];
};

typedef PxHitCallback<PxRaycastHit> PxRaycastCallback;
typedef PxHitCallback<PxOverlapHit> PxOverlapCallback;
typedef PxHitBuffer<PxRaycastHit> PxRaycastBuffer;
typedef PxHitBuffer<PxOverlapHit> PxOverlapBuffer;

class PxQueryFilterCallback
{
public:
    virtual PxQueryHitType::Enum preFilter(const PxFilterData& filterData, const PxShape* shape,
                                           const PxRigidActor* actor, PxHitFlags& queryFlags) = 0;
    virtual PxQueryHitType::Enum postFilter(const PxFilterData& filterData, const PxQueryHit& hit) = 0;

protected:
    virtual ~PxQueryFilterCallback() {}
};

class PxScene;

// Answers whether a blocking hit was found. Without ePREFILTER (or a callback) every shape blocks.
bool PxSceneRaycast(const PxScene& scene, const PxVec3& origin, const PxVec3& unitDir, PxReal distance,
                    PxRaycastCallback& hits, PxHitFlags hitFlags = PxHitFlag::eDEFAULT,
                    const PxQueryFilterData& filterData = PxQueryFilterData(),
                    PxQueryFilterCallback* filterCall = nullptr);
// The geometry must be a box; overlap hits carry no location.
bool PxSceneOverlap(const PxScene& scene, const PxGeometry& geometry, const PxTransform& pose, PxOverlapCallback& hits,
                    const PxQueryFilterData& filterData = PxQueryFilterData(),
                    PxQueryFilterCallback* filterCall = nullptr);
} // namespace physx
