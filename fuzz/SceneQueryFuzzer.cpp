// Casts arbitrary rays, boxes and swept spheres into a fixed scene of the physics kit: a floor
// mesh, boxes, spheres, a capsule, a hull, a body of two shapes and a trigger. The input is read
// as a stream of operations, each a byte followed by raw floats (so NaNs, infinities and huge
// values come up as they are). A query returns, hits lie on the ray within its distance with
// finite points and unit normals, touches come in batches no larger than the buffer, and a
// rejected input reports no hit. Any break of that is a finding.

#include "Kits/PhysX/PhysicsKitCallbacks.h"
#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxQuery.h"
#include "Kits/PhysX/PxRigidActor.h"
#include "Kits/PhysX/PxScene.h"
#include "fuzz/FuzzSupport.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace
{
using namespace physx;

// Built once by LLVMFuzzerInitialize and only queried afterwards. Inputs share it, so an operation
// that moved or added an actor would make a finding depend on the inputs before it.
PxScene* s_Scene = nullptr;
PxTriangleMesh* s_Mesh = nullptr;
PxBoxGeometry s_Box;
PxSphereGeometry s_Sphere;
PxCapsuleGeometry s_Capsule;
PxConvexMeshGeometry s_Hull;
PxTriangleMeshGeometry s_Floor, s_StretchedFloor;
// Holds addresses, not copies: the geometries are still default-built here and get their sizes in
// LLVMFuzzerInitialize, which must assign them before the array is used. The order fixes both the
// layer of each actor and the target that a sweep picks.
const PxGeometry* const s_Targets[6] = {&s_Box, &s_Sphere, &s_Capsule, &s_Hull, &s_Floor, &s_StretchedFloor};

// Runs every task on the thread that submits it, so the simulation step needs no worker threads.
struct InlineDispatcher : PxCpuDispatcher
{
    void submitTask(PxBaseTask& task) override
    {
        task.run();
        // Releasing after the run lets a task that waits on this one start; without it the step
        // would not complete.
        task.release();
    }
    PxU32 getWorkerCount() const override { return 1; }
} s_Dispatcher;

PxFilterFlags KeepAll(PxFilterObjectAttributes, PxFilterData, PxFilterObjectAttributes, PxFilterData,
                      PxPairFlags& flags, const void*, PxU32)
{
    flags = PxPairFlag::eCONTACT_DEFAULT;
    return PxFilterFlag::eDEFAULT;
}

// Carries a cooked mesh from the cooker to the physics object: write appends at the end, read goes
// on from its own position, so one object serves both in turn.
struct Bytes : PxOutputStream, PxInputStream
{
    std::vector<unsigned char> bytes;
    size_t position = 0;
    PxU32 write(const void* src, PxU32 count) override
    {
        bytes.insert(bytes.end(), static_cast<const unsigned char*>(src),
                     static_cast<const unsigned char*>(src) + count);
        return count;
    }
    PxU32 read(void* dest, PxU32 count) override
    {
        // A read past the end is cut short and returns the smaller count. The subtraction cannot
        // wrap, because position grows only by what was copied and so stays within the size.
        const size_t n = count < bytes.size() - position ? count : bytes.size() - position;
        if (n)
            std::memcpy(dest, bytes.data() + position, n);
        position += n;
        return PxU32(n);
    }
};

// Touches with a layer bit from the input, blocks otherwise.
struct Filter : PxQueryFilterCallback
{
    PxU32 touchMask = 0;
    PxQueryHitType::Enum preFilter(const PxFilterData&, const PxShape* shape, const PxRigidActor*, PxHitFlags&) override
    {
        // The mask keeps the shift below 32. With touchMask 0x0101, shapes of layers 0 and 8 are
        // touches and the others block. postFilter applies the same rule, so both stages agree on
        // a shape.
        return (touchMask >> (shape->getQueryFilterData().word0 & 31)) & 1 ? PxQueryHitType::eTOUCH
                                                                           : PxQueryHitType::eBLOCK;
    }
    PxQueryHitType::Enum postFilter(const PxFilterData&, const PxQueryHit& hit) override
    {
        return (touchMask >> (hit.shape->getQueryFilterData().word0 & 31)) & 1 ? PxQueryHitType::eTOUCH
                                                                               : PxQueryHitType::eBLOCK;
    }
};

// A NaN or infinite component fails too, since the comparison is then false.
bool UnitLength(const PxVec3& n)
{
    const PxReal l = std::sqrt(n.x * n.x + n.y * n.y + n.z * n.z);
    return std::fabs(l - 1.0f) < 1e-3f;
}

// Used for touches and for the block alike. The caller passes a finite distance, so the upper
// bound always means something.
void CheckRayHit(const PxRaycastHit& hit, PxReal distance)
{
    FuzzCheck(std::isfinite(hit.distance) && hit.distance >= 0 && hit.distance <= distance);
    FuzzCheck(hit.position.isFinite() && UnitLength(hit.normal));
    FuzzCheck(hit.shape != nullptr && hit.actor != nullptr);
}

struct Touches : PxRaycastCallback
{
    // The base receives the address of a member that is constructed after it, so it may keep the
    // pointer but must not use the elements yet. The 4 has to match the array's size and the check
    // in processTouches.
    Touches() : PxRaycastCallback(buffer, 4) {}
    bool processTouches(const PxRaycastHit* hits, PxU32 count) override
    {
        FuzzCheck(count >= 1 && count <= 4);
        for (PxU32 i = 0; i < count; ++i)
            CheckRayHit(hits[i], distance);
        total += count;
        // True asks the query to go on, so a ray with more than four touches comes back with
        // further batches, and total sums them.
        return true;
    }
    PxRaycastHit buffer[4];
    PxReal distance = 0;
    PxU32 total = 0;
};

// The buffer of two is smaller than the number of shapes a large box can meet, which forces
// several batches.
struct Overlaps : PxOverlapCallback
{
    Overlaps() : PxOverlapCallback(buffer, 2) {}
    bool processTouches(const PxOverlapHit* hits, PxU32 count) override
    {
        FuzzCheck(count >= 1 && count <= 2);
        for (PxU32 i = 0; i < count; ++i)
            FuzzCheck(hits[i].shape != nullptr);
        return true;
    }
    PxOverlapHit buffer[2];
};

PxRigidActor* AddActor(PxPhysics& physics, bool dynamic, const PxVec3& at, const PxGeometry& geometry,
                       PxMaterial& material, PxU32 layer)
{
    PxRigidActor* actor = dynamic ? static_cast<PxRigidActor*>(physics.createRigidDynamic(PxTransform(at)))
                                  : static_cast<PxRigidActor*>(physics.createRigidStatic(PxTransform(at)));
    PxShape* shape = actor->createShape(geometry, material);
    // The layer goes into word0 of the query filter data, where Filter looks for it.
    shape->setQueryFilterData(PxFilterData(layer, 0, 0, 0));
    s_Scene->addActor(*actor);
    return actor;
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv)
{
    StartFuzzedEngine(argc, argv);
    PxFoundation* foundation = PxCreateFoundation(PX_PHYSICS_VERSION, GetNovodexAllocator(), GetPhysicsErrorStream());
    PxPhysics& physics = *PxCreateBasePhysics(PX_PHYSICS_VERSION, *foundation, PxTolerancesScale());
    PxCooking& cooking = *PxCreateCooking(PX_PHYSICS_VERSION, *foundation, PxCookingParams(PxTolerancesScale()));
    PxMaterial& material = *physics.createMaterial(0.5f, 0.5f, 0);
    PxSceneDesc desc(physics.getTolerancesScale());
    desc.filterShader = &KeepAll;
    desc.cpuDispatcher = &s_Dispatcher;
    s_Scene = physics.createScene(desc);

    const std::vector<PxVec3> floor = {{-10, 0, -10}, {10, 0, -10}, {10, 0, 10}, {-10, 0, 10}, {0, 1, 0}};
    // All three triangles wind so that their normals point upwards; the last one slopes up to the
    // raised fifth point. A ray from below therefore depends on the both-sides flags.
    const std::vector<PxU32> triangles = {0, 2, 1, 0, 3, 2, 0, 4, 1};
    PxTriangleMeshDesc meshDesc;
    meshDesc.points.count = PxU32(floor.size());
    meshDesc.points.stride = sizeof(PxVec3);
    meshDesc.points.data = floor.data();
    meshDesc.triangles.count = 3;
    // Three 32-bit indices to a triangle, matching the PxU32 elements of the vector.
    meshDesc.triangles.stride = 12;
    meshDesc.triangles.data = triangles.data();
    Bytes meshBytes;
    FuzzCheck(cooking.cookTriangleMesh(meshDesc, meshBytes));
    s_Mesh = physics.createTriangleMesh(meshBytes);
    FuzzCheck(s_Mesh != nullptr);

    const std::vector<PxVec3> hullPoints = {{-1, -1, -1}, {1, -1, -1}, {0, 1, 0}, {0, -1, 1}};
    PxConvexMeshDesc hullDesc;
    hullDesc.points.count = PxU32(hullPoints.size());
    hullDesc.points.stride = sizeof(PxVec3);
    hullDesc.points.data = hullPoints.data();
    // Only points are given, so the cooker has to work out the hull's faces itself.
    hullDesc.flags = PxConvexFlag::eCOMPUTE_CONVEX;
    Bytes hullBytes;
    FuzzCheck(cooking.cookConvexMesh(hullDesc, hullBytes));
    PxConvexMesh* hull = physics.createConvexMesh(hullBytes);
    FuzzCheck(hull != nullptr);
    cooking.release();

    s_Box = PxBoxGeometry(1, 0.5f, 2);
    s_Sphere = PxSphereGeometry(0.75f);
    s_Capsule = PxCapsuleGeometry(0.3f, 1);
    s_Hull = PxConvexMeshGeometry(hull, PxMeshScale(2));
    s_Floor = PxTriangleMeshGeometry(s_Mesh);
    // Shares the floor's mesh under a non-uniform scale, where normals need rescaling to stay at
    // unit length, and counts hits from either side.
    s_StretchedFloor =
        PxTriangleMeshGeometry(s_Mesh, PxMeshScale(PxVec3(2, 1, 0.5f), PxQuat()), PxMeshGeometryFlag::eDOUBLE_SIDED);
    // Actor i takes layer i, so mask bits 0 to 5 each turn one target into a touch. The x
    // positions run from -7 to 8 in steps of 3.
    for (int i = 0; i < 6; ++i)
        AddActor(physics, i % 2 == 1, PxVec3(PxReal(3 * i - 7), 2, PxReal(i)), *s_Targets[i], material, PxU32(i));
    PxRigidActor* pair = AddActor(physics, true, PxVec3(0, 5, 0), PxBoxGeometry(0.5f, 0.5f, 0.5f), material, 8);
    PxShape* second = pair->createShape(PxSphereGeometry(0.5f), material);
    // Sits one unit above the box of the same body and has a layer of its own, so one actor can
    // give a touch and a block in the same query.
    second->setLocalPose(PxTransform(PxVec3(0, 1, 0)));
    second->setQueryFilterData(PxFilterData(9, 0, 0, 0));
    PxRigidActor* trigger = physics.createRigidStatic(PxTransform(PxVec3(0, 1, 0)));
    // Gets no filter data, so it shares layer 0 with the first box. The simulation flag is left
    // out because a shape cannot be both a trigger and a simulation shape.
    trigger->createShape(PxBoxGeometry(2, 1, 2), material,
                         PxShapeFlag::eSCENE_QUERY_SHAPE | PxShapeFlag::eTRIGGER_SHAPE);
    s_Scene->addActor(*trigger);
    FuzzCheck(s_Scene->simulate(0.02f) && s_Scene->fetchResults(true));
    return 0;
}

namespace
{
// Past the end it yields zero bytes, so an operation cut off by the end of the input still runs,
// with zeros for the rest.
class Reader
{
public:
    Reader(const uint8_t* data, size_t size) : m_Data(data), m_Size(size) {}
    bool more() const { return m_Position < m_Size; }
    uint8_t byte() { return m_Position < m_Size ? m_Data[m_Position++] : 0; }
    PxReal real()
    {
        // Assembled low byte first, so a saved input means the same on any host: 00 00 80 3F gives
        // 1.0.
        uint32_t bits = 0;
        for (int i = 0; i < 4; ++i)
            bits |= uint32_t(byte()) << (8 * i);
        PxReal value;
        std::memcpy(&value, &bits, 4);
        return value;
    }
    PxVec3 vec() { return PxVec3(real(), real(), real()); }

private:
    const uint8_t* m_Data;
    size_t m_Size;
    size_t m_Position = 0;
};

bool Finite(const PxVec3& v)
{
    return v.isFinite();
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    Reader in(data, size);
    // An operation takes 31 bytes (1 + 12 + 12 + 4 + 2), so at most 1984 bytes of an input are
    // used; the cap bounds the time it takes.
    for (int op = 0; op < 64 && in.more(); ++op)
    {
        const uint8_t kind = in.byte();
        const PxVec3 origin = in.vec(), dir = in.vec();
        const PxReal distance = in.real();
        const PxU32 mask = PxU32(in.byte()) | PxU32(in.byte()) << 8;
        const bool valid = Finite(origin) && Finite(dir) && std::isfinite(distance) && distance >= 0;
        Filter filter;
        filter.touchMask = mask;
        // The two filter flags are what get Filter called. The option bits also count in kind % 3:
        // 0x12 is a ray with any-hit, while 0x10 is an overlap with it.
        const PxQueryFilterData filtered(PxQueryFlag::eSTATIC | PxQueryFlag::eDYNAMIC | PxQueryFlag::ePREFILTER |
                                         PxQueryFlag::ePOSTFILTER | (kind & 0x10 ? PxQueryFlag::eANY_HIT : 0));
        const PxHitFlags flags = PxHitFlag::eDEFAULT | PxHitFlag::eUV | (kind & 0x20 ? PxHitFlag::eMESH_BOTH_SIDES : 0);
        switch (kind % 3)
        {
        case 0:
        {
            Touches touches;
            // An infinite distance is a legal ray, so its hits are held to the largest finite
            // float instead.
            touches.distance = std::isfinite(distance) ? distance : 3.4028235e38f;
            const bool hit = PxSceneRaycast(*s_Scene, origin, dir, distance, touches, flags, filtered, &filter);
            // The result stands for a block only; a ray with nothing but touches must return
            // false.
            FuzzCheck(hit == touches.hasBlock);
            if (hit)
                CheckRayHit(touches.block, touches.distance);
            // The scene holds nine shapes, so 64 is a generous ceiling that trips when a query
            // keeps handing out batches.
            FuzzCheck(touches.nbTouches <= 4 && touches.total <= 64);
            // Written as a negated comparison so that a NaN distance counts as rejected along with
            // a negative one.
            if (!Finite(origin) || !Finite(dir) || !(distance >= 0))
                FuzzCheck(!hit && touches.total == 0);
            break;
        }
        case 1:
        {
            Overlaps overlaps;
            // Reuses the ray's floats as half extents, position and rotation, so the box may be
            // negative in size and the quaternion far from unit length.
            const PxQuat rotation(dir.x, dir.y, dir.z, distance);
            PxSceneOverlap(*s_Scene, PxBoxGeometry(origin.x, origin.y, origin.z),
                           PxTransform(PxVec3(dir.z, distance, dir.x), rotation), overlaps, filtered, &filter);
            FuzzCheck(overlaps.nbTouches <= 2);
            break;
        }
        default:
        {
            PxSweepHit hit;
            const PxGeometry& target = *s_Targets[mask % 6];
            // For mask 0x0207, 519 % 6 is 3, the hull, and the radius is 2 / 16 + 0.01 = 0.135.
            // The added 0.01 keeps it above zero.
            const PxReal radius = std::fabs(PxReal(mask >> 8) / 16.0f) + 0.01f;
            const PxHitFlags sweepFlags =
                PxHitFlag::eNORMAL | PxHitFlag::eDISTANCE | (kind & 0x40 ? PxHitFlag::eMTD : 0);
            // Tests one geometry directly at a fixed pose, without the scene or the filter.
            const bool found = PxGeometryQuery::sweep(dir, distance, PxSphereGeometry(radius), PxTransform(origin),
                                                      target, PxTransform(PxVec3(1, 2, 3)), hit, sweepFlags);
            if (found)
            {
                FuzzCheck(std::isfinite(hit.distance) && hit.distance <= distance && UnitLength(hit.normal));
                // With eMTD a sweep that starts in overlap reports its penetration as a negative
                // distance; without it, none may be below zero.
                FuzzCheck(hit.distance >= 0 || (sweepFlags & PxHitFlag::eMTD));
            }
            // An infinite distance makes valid false although the sweep may rightly hit, so it is
            // exempt.
            if (!valid && !(std::isinf(distance) && distance > 0))
                FuzzCheck(!found);
            break;
        }
        }
    }
    return 0;
}
