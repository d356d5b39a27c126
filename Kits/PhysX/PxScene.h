#pragma once
// The scene: the world that steps. simulate(dt) returns at once after handing one step of
// exactly dt to the dispatcher; the completion task given to it runs once the step is done.
// On a dispatcher of several threads, a step with fewer awake moving bodies than
// getSpreadStepBodies() costs less than spreading it: simulate runs it on the caller's thread
// before it returns, and the tasks bound to the scene's task manager until the next simulate
// run at once on the thread that lets them go (the completion task among them).
// fetchResults(true) waits for the step, publishes the new poses and calls the simulation
// event callback on the caller's thread with what changed since the previous step: contact
// pairs found, persisting and lost (with their points and impulses when asked), trigger pairs
// found and lost, and pairs whose shapes were removed. Between the two calls the scene and its
// actors may be read (poses are those before the step) but not changed. The filter shader
// decides each new pair of shapes once; its answer holds until either shape's simulation filter
// data are set again. All calls come from one thread at a time; the filter shader runs on the
// dispatcher's threads.

#include "Kits/PhysX/PxRigidActor.h"

namespace physx
{
class PxBaseTask;
class PxCpuDispatcher;
class PxTaskManager;
struct PxTolerancesScale;

struct PxPairFlag
{
    enum Enum : PxU32
    {
        eSOLVE_CONTACT = 1 << 0,
        eMODIFY_CONTACTS = 1 << 1,
        eNOTIFY_TOUCH_FOUND = 1 << 2,
        eNOTIFY_TOUCH_PERSISTS = 1 << 3,
        eNOTIFY_TOUCH_LOST = 1 << 4,
        eNOTIFY_TOUCH_CCD = 1 << 5,
        eNOTIFY_THRESHOLD_FORCE_FOUND = 1 << 6,
        eNOTIFY_THRESHOLD_FORCE_PERSISTS = 1 << 7,
        eNOTIFY_THRESHOLD_FORCE_LOST = 1 << 8,
        eNOTIFY_CONTACT_POINTS = 1 << 9,
        eDETECT_DISCRETE_CONTACT = 1 << 10,
        eDETECT_CCD_CONTACT = 1 << 11,
        ePRE_SOLVER_VELOCITY = 1 << 12,
        ePOST_SOLVER_VELOCITY = 1 << 13,
        eCONTACT_EVENT_POSE = 1 << 14,
        eNEXT_FREE = 1 << 15,
        eCONTACT_DEFAULT = eSOLVE_CONTACT | eDETECT_DISCRETE_CONTACT,
        eTRIGGER_DEFAULT = eNOTIFY_TOUCH_FOUND | eNOTIFY_TOUCH_LOST | eDETECT_DISCRETE_CONTACT,
    };
};
typedef PxU32 PxPairFlags;

struct PxFilterFlag
{
    enum Enum : PxU16
    {
        eKILL = 1 << 0,
        eSUPPRESS = 1 << 1,
        eCALLBACK = 1 << 2,
        eNOTIFY = eCALLBACK | (1 << 3),
        eDEFAULT = 0,
    };
};
typedef PxU16 PxFilterFlags;

// What the filter shader learns of a shape besides its filter data.
typedef PxU32 PxFilterObjectAttributes;
struct PxFilterObjectType
{
    enum Enum : PxU32
    {
        eRIGID_STATIC = 0,
        eRIGID_DYNAMIC = 1,
    };
};
struct PxFilterObjectFlag
{
    enum Enum : PxU32
    {
        eKINEMATIC = 1 << 4,
        eTRIGGER = 1 << 5,
    };
};
inline bool PxFilterObjectIsTrigger(PxFilterObjectAttributes attributes)
{
    return (attributes & PxFilterObjectFlag::eTRIGGER) != 0;
}
inline bool PxFilterObjectIsKinematic(PxFilterObjectAttributes attributes)
{
    return (attributes & PxFilterObjectFlag::eKINEMATIC) != 0;
}
inline PxFilterObjectType::Enum PxGetFilterObjectType(PxFilterObjectAttributes attributes)
{
    return static_cast<PxFilterObjectType::Enum>(attributes & 0xF);
}

typedef PxFilterFlags (*PxSimulationFilterShader)(PxFilterObjectAttributes attributes0, PxFilterData filterData0,
                                                  PxFilterObjectAttributes attributes1, PxFilterData filterData1,
                                                  PxPairFlags& pairFlags, const void* constantBlock,
                                                  PxU32 constantBlockSize);

struct PxSceneFlag
{
    enum Enum : PxU32
    {
        eENABLE_ACTIVETRANSFORMS = 1 << 1,
        eENABLE_CCD = 1 << 2,
        eDISABLE_CCD_RESWEEP = 1 << 3,
        eADAPTIVE_FORCE = 1 << 4,
        eENABLE_PCM = 1 << 9,
    };
};
typedef PxU32 PxSceneFlags;

struct PxFrictionType
{
    enum Enum : PxI32
    {
        ePATCH = 0,
        eONE_DIRECTIONAL = 1,
        eTWO_DIRECTIONAL = 2,
    };
};

class PxSimulationEventCallback;

// Scene settings; the kit keeps only those it can honour over its simulation library (the
// rest are accepted and ignored).
struct PxSceneDesc
{
    explicit PxSceneDesc(const PxTolerancesScale& scale);
    bool isValid() const;

    PxVec3 gravity;
    PxSimulationEventCallback* simulationEventCallback = nullptr;
    PxSimulationFilterShader filterShader = nullptr;
    const void* filterShaderData = nullptr;
    PxU32 filterShaderDataSize = 0;
    PxCpuDispatcher* cpuDispatcher = nullptr;
    PxSceneFlags flags = 0;
    PxFrictionType::Enum frictionType = PxFrictionType::ePATCH;
    PxReal bounceThresholdVelocity;
    PxReal frictionOffsetThreshold;
    PxReal contactCorrelationDistance;
    PxReal meshContactMargin;
    PxReal wakeCounterResetValue = 0.4f;
    PxBounds3 sanityBounds;
    PxU32 solverBatchSize = 32;
    PxU32 nbContactDataBlocks = 0;
    PxU32 maxNbContactDataBlocks = 65536;
    PxU32 contactReportStreamBufferSize = 8192;
    PxU32 ccdMaxPasses = 1;
    void* userData = nullptr;
};

struct PxSimulationStatistics
{
    PxU32 nbActiveConstraints = 0;
    PxU32 nbActiveDynamicBodies = 0;
    PxU32 nbActiveKinematicBodies = 0;
    PxU32 nbStaticBodies = 0;
    PxU32 nbDynamicBodies = 0;
    PxU32 nbShapes[PxGeometryType::eGEOMETRY_COUNT] = {};
};

struct PxActorTypeFlag
{
    enum Enum : PxU16
    {
        eRIGID_STATIC = 1 << 0,
        eRIGID_DYNAMIC = 1 << 1,
    };
};
typedef PxU16 PxActorTypeFlags;

// One contact point of a pair, in world space; the impulse is the normal impulse the solver
// applied at the point during the step, along the normal (which points from the second shape
// towards the first).
struct PxContactPairPoint
{
    PxVec3 position;
    PxReal separation = 0;
    PxVec3 normal;
    PxU32 internalFaceIndex0 = 0;
    PxVec3 impulse;
    PxU32 internalFaceIndex1 = 0;
};

struct PxContactPairFlag
{
    enum Enum : PxU16
    {
        eREMOVED_SHAPE_0 = 1 << 0,
        eREMOVED_SHAPE_1 = 1 << 1,
        eACTOR_PAIR_HAS_FIRST_TOUCH = 1 << 2,
        eACTOR_PAIR_LOST_TOUCH = 1 << 3,
        eINTERNAL_HAS_IMPULSES = 1 << 4,
    };
};
typedef PxU16 PxContactPairFlags;

// A pair of shapes in contact. The shapes of a pair flagged removed are gone: compare the
// pointers, never dereference them.
struct PxContactPair
{
    PxShape* shapes[2] = {nullptr, nullptr};
    PxU32 contactCount = 0;
    PxContactPairFlags flags = 0;
    PxPairFlags events = 0;
    // Copies up to bufferSize points into the buffer; answers how many it copied.
    PxU32 extractContacts(PxContactPairPoint* userBuffer, PxU32 bufferSize) const;

    const PxContactPairPoint* contactPoints = nullptr;
};

struct PxContactPairHeaderFlag
{
    enum Enum : PxU16
    {
        eREMOVED_ACTOR_0 = 1 << 0,
        eREMOVED_ACTOR_1 = 1 << 1,
    };
};
typedef PxU16 PxContactPairHeaderFlags;

struct PxContactPairHeader
{
    PxRigidActor* actors[2] = {nullptr, nullptr};
    PxContactPairHeaderFlags flags = 0;
};

struct PxTriggerPairFlag
{
    enum Enum : PxU8
    {
        eREMOVED_SHAPE_TRIGGER = 1 << 0,
        eREMOVED_SHAPE_OTHER = 1 << 1,
    };
};
typedef PxU8 PxTriggerPairFlags;

struct PxTriggerPair
{
    PxShape* triggerShape = nullptr;
    PxRigidActor* triggerActor = nullptr;
    PxShape* otherShape = nullptr;
    PxRigidActor* otherActor = nullptr;
    // eNOTIFY_TOUCH_FOUND or eNOTIFY_TOUCH_LOST.
    PxPairFlag::Enum status = PxPairFlag::eNOTIFY_TOUCH_FOUND;
    PxTriggerPairFlags flags = 0;
};

struct PxConstraintInfo
{
    void* constraint = nullptr;
    void* externalReference = nullptr;
    PxU32 type = 0;
};

class PxSimulationEventCallback
{
public:
    virtual void onConstraintBreak(PxConstraintInfo* constraints, PxU32 count) = 0;
    virtual void onWake(PxRigidActor** actors, PxU32 count) = 0;
    virtual void onSleep(PxRigidActor** actors, PxU32 count) = 0;
    virtual void onContact(const PxContactPairHeader& pairHeader, const PxContactPair* pairs, PxU32 nbPairs) = 0;
    virtual void onTrigger(PxTriggerPair* pairs, PxU32 count) = 0;

protected:
    virtual ~PxSimulationEventCallback() {}
};

class PxScene
{
public:
    virtual void release() = 0;

    // Adds an actor made by the same physics object; an actor already in a scene is refused.
    virtual void addActor(PxRigidActor& actor) = 0;
    virtual void removeActor(PxRigidActor& actor, bool wakeOnLostTouch = true) = 0;
    virtual PxU32 getNbActors(PxActorTypeFlags types) const = 0;

    virtual void setGravity(const PxVec3& gravity) = 0;
    virtual PxVec3 getGravity() const = 0;
    virtual void setBounceThresholdVelocity(PxReal velocity) = 0;
    virtual PxReal getBounceThresholdVelocity() const = 0;
    virtual PxSceneFlags getFlags() const = 0;

    // One callback per client; the engine uses client 0.
    virtual void setSimulationEventCallback(PxSimulationEventCallback* callback, PxU8 client = 0) = 0;
    virtual PxSimulationEventCallback* getSimulationEventCallback(PxU8 client = 0) const = 0;

    virtual void getSimulationStatistics(PxSimulationStatistics& stats) const = 0;
    virtual PxTaskManager* getTaskManager() const = 0;

    // False (with an error, nothing started) for a step length that is not finite and above
    // zero, or while a step is running. The completion task gains a reference for the step.
    virtual bool simulate(PxReal elapsedTime, PxBaseTask* completionTask = nullptr, void* scratchMemBlock = nullptr,
                          PxU32 scratchMemBlockSize = 0, bool controlSimulation = true) = 0;
    // The fewest awake moving bodies for which a step is handed to a dispatcher of several
    // threads and spread over them (kit extension); set it before simulate.
    virtual void setSpreadStepBodies(PxU32 bodies) = 0;
    virtual PxU32 getSpreadStepBodies() const = 0;
    // Whether the running step has finished (true when none runs).
    virtual bool checkResults(bool block = false) = 0;
    // False when no step was started, or when not blocking and the step is still running.
    virtual bool fetchResults(bool block = false, PxU32* errorState = nullptr) = 0;

    void* userData = nullptr;

protected:
    virtual ~PxScene() {}
};
} // namespace physx
