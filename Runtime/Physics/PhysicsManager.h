#pragma once
// PhysicsManager: the project-wide physics settings (global manager, table slot 9) and the
// owner of the physics world's step. The process-wide kit objects (foundation, physics object,
// cooking object, the one scene and its character-controller manager, the default kit
// material) are made by the class initialiser and dropped by the class cleanup; every path tests
// GetPhysicsKit() and does nothing without it. The manager attaches itself to the scene as its
// simulation event callback.
//
// Per frame, through the player loop's physics slots: before the fixed-step loop the
// interpolated bodies get their true poses back (when a step is due); each fixed step pushes
// changed transforms into the kit, steps it when the scene holds a dynamic body, writes the
// poses back parents first; after the loop interpolated bodies are placed between their last
// two poses.
//
// Stored form, version 3, after the GlobalGameManager part: "m_Gravity", "m_DefaultMaterial",
// "m_BounceThreshold", "m_SleepThreshold", "m_DefaultContactOffset", "m_DefaultSolverIterations",
// "m_DefaultSolverVelocityIterations", "m_QueriesHitBackfaces", "m_QueriesHitTriggers" (version
// 1: "m_RaycastsHitTriggers"), "m_EnableAdaptiveForce", "m_EnablePCM", alignment,
// "m_LayerCollisionMatrix", alignment, "m_AutoSimulation", "m_AutoSyncTransforms". On read the
// layer matrix always has 32 rows (missing rows collide with every layer, extra rows are
// ignored), iteration counts are kept within 1..255, a contact offset not above 0 is refused,
// and values that are not finite are refused with a warning and the old value kept.
//
// Main thread only, but for the rays that SceneQueries describes; the kit's own tasks run on the
// job system during a step, and the previous poses of interpolated bodies are captured by jobs
// while the kit steps.

#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Core/Math/Ray.h"
#include "Runtime/Core/Math/Vector3.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/PPtr.h"
#include "Runtime/Physics/PhysicMaterial.h"
#include "Runtime/Physics/PhysicsEvents.h"
#include "Runtime/Physics/PhysicsLists.h"
#include "Runtime/Physics/RaycastHit.h"
#include "Runtime/Serialize/TransferBase.h"

#include "Kits/PhysX/PxScene.h"

#include <atomic>
#include <cmath>
#include <cstdint>

namespace physx
{
class PxCooking;
class PxPhysics;
class PxMaterial;
class PxControllerManager;
} // namespace physx

class Collider;
class MessageDescriptor;
class Rigidbody;
class Transform;
namespace Virel
{
class Component;
}

// A message a collider owns and links into the manager's list; the next step logs it once.
struct DeferredColliderWarning
{
    PhysicsListNode<DeferredColliderWarning> node;
    const char* message = "";
    Collider* context = nullptr;
    // Set: logged as a warning; clear: as an error.
    bool isWarning = true;

    DeferredColliderWarning() { node.owner = this; }
    DeferredColliderWarning(const DeferredColliderWarning&) = delete;
    DeferredColliderWarning& operator=(const DeferredColliderWarning&) = delete;

    // Moves the record to the front of the manager's list (nothing without a manager).
    void Link(const char* text);
    void Unlink() { node.Unlink(); }
};

// What an interpolated body keeps of its pose before the last step.
struct RigidbodyInterpolationRecord
{
    PhysicsListNode<RigidbodyInterpolationRecord> node;
    Vector3f previousPosition = Vector3f(0, 0, 0);
    Quaternionf previousRotation = Quaternionf(0, 0, 0, 1);
    Rigidbody* body = nullptr;
    // Non-zero after linking or a teleport; cleared by every step.
    int32_t reset = 1;
};

class PhysicsManager : public GlobalGameManager, public physx::PxSimulationEventCallback
{
    VIREL_DECLARE_OBJECT_CLASS(PhysicsManager, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(PhysicsManager)
    static constexpr int32_t kPersistentTypeID = 55;
    static constexpr int kSerializedVersion = 3;
    static constexpr int kLayerCount = 32;
    static constexpr int kDepthBucketCount = 64;

    PhysicsManager(MemoryLabel label, ObjectCreationMode mode);
    ~PhysicsManager() override;

    // The class's initialiser and cleanup: the kit objects, the first scene, the frame phases.
    static void ClassInit();
    static void CleanupClass();
    static void CreateScene(bool adaptiveForce, bool pcm);
    static void ReleaseScene();

    void Reset() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void MainThreadCleanup() override;

    void ApplyDefaultMaterial();
    PhysicMaterial* GetCachedDefaultMaterial() const { return m_CachedDefaultMaterial; }
    void SetDefaultContactOffset(float offset);
    float GetDefaultContactOffset() const { return m_DefaultContactOffset; }
    float GetSleepThreshold() const { return m_SleepThreshold; }
    // Taken by bodies made from now on; a value that is not finite or is negative is refused.
    void SetSleepThreshold(float threshold);
    int32_t GetDefaultSolverIterations() const { return m_DefaultSolverIterations; }
    // Taken by bodies made from now on, kept within 1..255.
    void SetDefaultSolverIterations(int32_t iterations);
    int32_t GetDefaultSolverVelocityIterations() const { return m_DefaultSolverVelocityIterations; }
    const Vector3f& GetGravity() const { return m_Gravity; }
    void SetGravity(const Vector3f& gravity);
    float GetBounceThreshold() const { return m_BounceThreshold; }
    // Handed to the scene at once; a value that is not finite or is negative is refused.
    void SetBounceThreshold(float threshold);
    bool GetEnableAdaptiveForce() const { return m_EnableAdaptiveForce; }
    bool GetEnablePCM() const { return m_EnablePCM; }
    bool GetQueriesHitTriggers() const { return m_QueriesHitTriggers; }
    void SetQueriesHitTriggers(bool on) { m_QueriesHitTriggers = on; }
    bool GetQueriesHitBackfaces() const { return m_QueriesHitBackfaces; }
    void SetQueriesHitBackfaces(bool on) { m_QueriesHitBackfaces = on; }
    bool GetAutoSimulation() const { return m_AutoSimulation; }
    void SetAutoSimulation(bool on) { m_AutoSimulation = on; }
    bool GetAutoSyncTransforms() const { return m_AutoSyncTransforms; }
    void SetAutoSyncTransforms(bool on) { m_AutoSyncTransforms = on; }
    void SetDefaultMaterial(PhysicMaterial* material) { m_DefaultMaterial = PPtr<PhysicMaterial>(material); }
    // True when layers a and b do not collide; layers outside 0..31 are an error and collide.
    bool GetIgnoreLayerCollision(int layerA, int layerB) const;
    const dynamic_array<uint32_t>& GetLayerCollisionMatrix() const { return m_LayerCollisionMatrix; }
    void SetLayerCollisionRow(int layer, uint32_t row);

    // After a world is unloaded: a scene without actors is made anew with the stored settings.
    void RecreateSceneIfEmpty();

    // The step and its parts.
    void Simulate(float seconds);
    void AutoSimulate();
    void SyncTransforms();
    void SyncTransformsIfAuto();
    void RestorePoses();
    void InterpolatePoses();
    bool IsInSimulation() const { return m_InSimulation; }
    physx::PxCooking* GetFastCooker() const { return m_FastCooker; }
    double GetLastStepTime() const { return m_LastStepTime; }
    float GetLastStepLength() const { return m_LastStepLength; }

    // Registrations of bodies and colliders.
    void PlaceInDepthBucket(int depth, PhysicsListNode<Rigidbody>& node);
    void LinkInterpolation(RigidbodyInterpolationRecord& record) { m_Interpolated.PushFront(record.node); }
    void LinkDeferredWarning(DeferredColliderWarning& record) { m_DeferredWarnings.PushFront(record.node); }
    void RegisterColliderTransformInterest(Collider& collider, bool add);
    void SetRigidbodyTransformInterest(Virel::Component& component, bool on);
    // The number of colliders counted for a game object (0 when none).
    int32_t GetColliderInterestCount(int32_t gameObjectInstanceId) const;

    // Scene queries (SceneQueries.cpp), against the kit scene after pending transform changes
    // are pushed when automatic sync is on. Rays take a unit direction; an unlimited distance is
    // cut to the world, a negative or NaN one and non-finite rays or boxes find nothing. A shape
    // counts when bit (layer & 31) of the mask is set, it is no trigger or the trigger rule hits
    // triggers, and its body (if any) detects collisions; hits at distance 0 (a ray starting
    // inside the shape) are dropped. RaycastAll and OverlapBox are main thread only: a call
    // from another thread is refused with an error and finds nothing, so it never touches the
    // shared hit list. RaycastTest and Raycast may also be called from worker threads, several
    // at once, while the world stands still: the main thread waits for those workers and changes
    // nothing meanwhile (no step, no collider, body or transform change). A worker's ray never
    // synchronises transforms (it sees the world as last synchronised, so the main thread syncs
    // before it hands rays to workers), and one cast while a step runs is refused with an error.
    // The physics module interface offers the same query with the same callback.
    typedef PhysicsOverlapCallback OverlapCallback;
    // Whether anything blocks the ray.
    bool RaycastTest(const Ray& ray, float maxDistance, int32_t layerMask, QueryTriggerInteraction interaction);
    // The closest hit into hit (left as it was when nothing is hit).
    bool Raycast(const Ray& ray, RaycastHit& hit, float maxDistance, int32_t layerMask,
                 QueryTriggerInteraction interaction);
    // Every hit in the kit's order, unsorted and unlimited, in the manager's list: valid until
    // the next all-hits query.
    const dynamic_array<RaycastHit>& RaycastAll(const Ray& ray, float maxDistance, int32_t layerMask,
                                                QueryTriggerInteraction interaction);
    // Calls the callback once for every collider whose shape overlaps the box.
    void OverlapBox(const Vector3f& center, const Vector3f& halfExtents, const Quaternionf& rotation, int32_t layerMask,
                    QueryTriggerInteraction interaction, OverlapCallback& callback);
    PhysicsQueryScratch& GetQueryScratch() { return m_QueryScratch; }

    // The kit's event callback, called inside fetchResults: the reports are only buffered here
    // (PhysicsEvents.cpp). The kit has no joints, so no constraint ever breaks.
    void onConstraintBreak(physx::PxConstraintInfo*, physx::PxU32) override {}
    void onWake(physx::PxRigidActor**, physx::PxU32) override {}
    void onSleep(physx::PxRigidActor**, physx::PxU32) override {}
    void onContact(const physx::PxContactPairHeader& header, const physx::PxContactPair* pairs,
                   physx::PxU32 count) override;
    void onTrigger(physx::PxTriggerPair* pairs, physx::PxU32 count) override;

    // Trigger and contact reporting (PhysicsEvents.cpp). After a step: the trigger messages, the
    // stay messages and the collision messages with immediate destruction forbidden, then the
    // purge of the pairs marked removed during the step.
    void ProcessEvents();
    void PurgeRemovedTriggerPairs();
    // A body or collider that starts wanting OnTriggerStay: its quiet pairs become stay pairs.
    void PromoteTriggerPairsOfBody(const Rigidbody& owner);
    void PromoteTriggerPairsOfCollider(const Collider& collider);
    // A body or collider leaving the simulation: its pairs are forgotten without OnTriggerExit.
    void ForgetTriggerPairsOfBody(const Rigidbody& owner);
    void ForgetTriggerPairsOfCollider(const Collider& collider);
    // Empties both pair maps and their removal lists.
    void ClearTriggerPairs();
    TriggerPairMap& GetStayTriggerPairs() { return m_StayPairs; }
    TriggerPairMap& GetQuietTriggerPairs() { return m_QuietPairs; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    void SetDefaults();
    void FlushDeferredWarnings();
    void CapturePreviousPoses();
    void WriteBackPoses();
    void ClearPhysicsTransformChanges();
    void InterpolateBody(RigidbodyInterpolationRecord& record, float alpha, float elapsed);
    void ProcessTriggerEvents();
    void SendTriggerStay();
    void SendCollisionMessages();
    void SendTriggerMessage(Collider& trigger, Collider& other, const MessageDescriptor& message);
    // What a read found, applied with the rules of the stored form.
    struct ReadSettings
    {
        Vector3f gravity;
        float bounceThreshold;
        float sleepThreshold;
        float contactOffset;
        int32_t iterations;
        int32_t velocityIterations;
        bool sleepFound;
        bool offsetFound;
        bool iterationsFound;
        bool velocityIterationsFound;
    };
    void ApplyReadSettings(const ReadSettings& read);

    Vector3f m_Gravity;
    PPtr<PhysicMaterial> m_DefaultMaterial;
    float m_BounceThreshold;
    float m_SleepThreshold;
    float m_DefaultContactOffset;
    int32_t m_DefaultSolverIterations;
    int32_t m_DefaultSolverVelocityIterations;
    bool m_QueriesHitBackfaces;
    bool m_QueriesHitTriggers;
    bool m_EnableAdaptiveForce;
    bool m_EnablePCM;
    dynamic_array<uint32_t> m_LayerCollisionMatrix;
    bool m_AutoSimulation;
    bool m_AutoSyncTransforms;

    PhysicMaterial* m_CachedDefaultMaterial;
    // Read by rays cast from worker threads.
    std::atomic<bool> m_InSimulation;
    double m_LastStepTime;
    float m_LastStepLength;
    PhysicsList<RigidbodyInterpolationRecord> m_Interpolated;
    PhysicsList<Rigidbody> m_DepthBuckets[kDepthBucketCount];
    PhysicsList<DeferredColliderWarning> m_DeferredWarnings;
    // Game object instance id -> count of its registered colliders.
    dynamic_array<int32_t> m_InterestIds;
    dynamic_array<int32_t> m_InterestCounts;
    // The step's buffered reports and the touching trigger pairs (PhysicsEvents.h).
    dynamic_array<TriggerEvent> m_TriggerEvents;
    dynamic_array<ContactPairRecord> m_ContactPairs;
    dynamic_array<ContactPointNode> m_ContactPoints;
    TriggerPairMap m_StayPairs;
    TriggerPairMap m_QuietPairs;
    // A second cooking object set up for cooking speed, made and released with the manager.
    physx::PxCooking* m_FastCooker;
    PhysicsQueryScratch m_QueryScratch;
};

// The manager in table slot 9, or null.
PhysicsManager* GetPhysicsManagerIfExists();
// The same; callers that run only with a loaded manager.
PhysicsManager& GetPhysicsManager();
// The process-wide kit objects; null before set-up, after shutdown, or when the kit failed.
physx::PxPhysics* GetPhysicsKit();
physx::PxScene* GetPhysicsScene();
physx::PxCooking* GetPhysicsCooking();
physx::PxMaterial* GetDefaultKitMaterial();
physx::PxControllerManager* GetPhysicsControllerManager();
bool IsPhysicsReady();

// True when a pair of shapes is ignored by the colliders their filter data name (words 1 and
// 3): both name a collider and one ignores the other.
bool PairIgnoredByColliders(const physx::PxFilterData& data0, const physx::PxFilterData& data1);

// The scene's filter shader.
physx::PxFilterFlags PhysicsFilterShader(physx::PxFilterObjectAttributes attributes0, physx::PxFilterData data0,
                                         physx::PxFilterObjectAttributes attributes1, physx::PxFilterData data1,
                                         physx::PxPairFlags& pairFlags, const void* constantBlock,
                                         physx::PxU32 constantBlockSize);

// The player-loop phases.
void PhysicsFixedStepPhase();
void PhysicsRestorePosesPhase();
void PhysicsInterpolationPhase();

template <typename TransferFunction> void PhysicsManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.SetVersion(kSerializedVersion);
    Vector3f gravity = m_Gravity;
    transfer.Transfer(gravity, "m_Gravity");
    transfer.Transfer(m_DefaultMaterial, "m_DefaultMaterial");
    float bounceThreshold = m_BounceThreshold;
    transfer.Transfer(bounceThreshold, "m_BounceThreshold");
    float sleepThreshold = m_SleepThreshold;
    transfer.Transfer(sleepThreshold, "m_SleepThreshold");
    const bool sleepFound = transfer.DidReadLastProperty();
    float contactOffset = m_DefaultContactOffset;
    transfer.Transfer(contactOffset, "m_DefaultContactOffset");
    const bool offsetFound = transfer.DidReadLastProperty();
    int32_t iterations = m_DefaultSolverIterations;
    transfer.Transfer(iterations, "m_DefaultSolverIterations");
    const bool iterationsFound = transfer.DidReadLastProperty();
    int32_t velocityIterations = m_DefaultSolverVelocityIterations;
    transfer.Transfer(velocityIterations, "m_DefaultSolverVelocityIterations");
    const bool velocityIterationsFound = transfer.DidReadLastProperty();
    transfer.Transfer(m_QueriesHitBackfaces, "m_QueriesHitBackfaces");
    if (transfer.IsVersionOlderOrSame(1))
        transfer.Transfer(m_QueriesHitTriggers, "m_RaycastsHitTriggers");
    else
        transfer.Transfer(m_QueriesHitTriggers, "m_QueriesHitTriggers");
    transfer.Transfer(m_EnableAdaptiveForce, "m_EnableAdaptiveForce");
    transfer.Transfer(m_EnablePCM, "m_EnablePCM");
    transfer.Align();
    transfer.Transfer(m_LayerCollisionMatrix, "m_LayerCollisionMatrix");
    transfer.Align();
    transfer.Transfer(m_AutoSimulation, "m_AutoSimulation");
    transfer.Transfer(m_AutoSyncTransforms, "m_AutoSyncTransforms");
    if (transfer.IsReading())
        ApplyReadSettings({gravity, bounceThreshold, sleepThreshold, contactOffset, iterations, velocityIterations,
                           sleepFound, offsetFound, iterationsFound, velocityIterationsFound});
}
