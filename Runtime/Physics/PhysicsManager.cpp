/*
 * Holds the process-wide kit objects and drives the physics step. ClassInit builds the foundation,
 * the kit, the cooking object and the scene, and CleanupClass takes them down; the manager object
 * carries the settings and body lists and writes its settings into the shared scene. A step
 * carries changed transforms into the kit, runs it, writes the resulting poses back and sends the
 * buffered events last. Between steps one phase shows interpolated poses and another restores the
 * simulated ones. Passes that write poses end by consuming the change marks, so that physics does
 * not take its own writes for outside moves.
 */
#include "Runtime/Physics/PhysicsManager.h"

#include "Kits/PhysX/PhysicsKitCallbacks.h"
#include "Kits/PhysX/PxControllerManager.h"
#include "Kits/PhysX/PxCooking.h"
#include "Kits/PhysX/PxExtensions.h"
#include "Kits/PhysX/PxMaterial.h"
#include "Kits/PhysX/PxPhysics.h"
#include "Kits/PhysX/PxScene.h"
#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Log/LogMessageOnce.h"
#include "Runtime/Objects/BuiltinMessages.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Physics/Collider.h"
#include "Runtime/Physics/CompletionTask.h"
#include "Runtime/Physics/MeshCollider.h"
#include "Runtime/Physics/MeshCooking.h"
#include "Runtime/Physics/PhysXRaycast.h"
#include "Runtime/Physics/PhysicsConversions.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/FieldRenameRegistry.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <algorithm>
#include <cmath>

namespace
{
const uint32_t kAllLayers = 0xFFFFFFFFu;

// Positions in g_Physics.systems, not the dispatcher's own indices. Those are stored in that array
// at registration and become mask bits through SystemBit.
enum PhysicsSystem
{
    kColliderScaleSystem = 0,
    kColliderPoseSystem = 1,
    kRigidbodySystem = 2,
    kRigidbodyAnimatedSystem = 3,
    kPhysicsSystemCount = 4,
};

// The process-wide physics state, made by the class initialiser and dropped by its cleanup.
struct PhysicsGlobals
{
    physx::PxFoundation* foundation;
    physx::PxPhysics* physics;
    physx::PxCooking* cooking;
    physx::PxScene* scene;
    physx::PxControllerManager* controllers;
    physx::PxMaterial* defaultMaterial;
    CompletionTask* completion;
    // Dispatcher indices by PhysicsSystem. While unregistered they are -1, which SystemBit turns
    // into an empty mask and the interest setters take as a reason to return.
    int systems[kPhysicsSystemCount];
    int hierarchySystem;
    // ClassInit sets this whether or not the kit could be created, so it does not promise a scene;
    // the code below tests the pointers themselves.
    bool ready;
};

PhysicsGlobals g_Physics = {nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, {-1, -1, -1, -1}, -1, false};

physx::PxTolerancesScale KitScale()
{
    return physx::PxTolerancesScale();
}

// The cooking parameters of the kit's cooking object, from the tolerance scale.
physx::PxCookingParams CookingParams(const physx::PxTolerancesScale& scale)
{
    physx::PxCookingParams params(scale);
    params.targetPlatform = physx::PxPlatform::eARM;
    // The width grows with the tolerance length and the area with its square. A length of 1 gives
    // 0.025 and 0.06, a length of 100 gives 2.5 and 600.
    params.skinWidth = 0.025f * scale.length;
    params.areaTestEpsilon = 0.06f * scale.length * scale.length;
    params.meshPreprocessParams = 0;
    params.meshSizePerformanceTradeOff = 0.55f;
    return params;
}

// Runs for transforms whose parent changed. A new parent can put a collider under another
// rigidbody, so the colliders of the moved object are asked to rebuild themselves if that
// happened.
void OnColliderHierarchyChanged(const TransformRef* refs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        Transform* transform = refs[i].hierarchy->m_Transforms[refs[i].index];
        GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (gameObject == nullptr)
            continue;
        for (size_t c = 0; c < gameObject->GetComponentCount(); ++c)
        {
            Virel::Component& component = gameObject->GetComponentAtIndex(c);
            if (component.IsDerivedFrom(Collider::GetTypeStatic()))
                static_cast<Collider&>(component).ReCreateIfRigidbodyChanged();
        }
    }
}

// CreateScene calls this and ReleaseScene undoes it. Collider scale and collider pose are separate
// systems so that SyncTransforms can read from the mask which of the two collider updates is
// needed.
void RegisterPhysicsSystems()
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch != nullptr)
    {
        g_Physics.systems[kColliderScaleSystem] = dispatch->AddSystem(kTransformChangeKindScale);
        g_Physics.systems[kColliderPoseSystem] =
            dispatch->AddSystem(kTransformChangeKindPosition | kTransformChangeKindRotation);
        g_Physics.systems[kRigidbodySystem] = dispatch->AddSystem(kTransformChangeKindsTRS);
        g_Physics.systems[kRigidbodyAnimatedSystem] = dispatch->AddSystem(kTransformChangeKindAnimatePhysics);
    }
    if (TransformHierarchyChangeDispatch* hierarchy = GetTransformHierarchyChangeDispatch())
        g_Physics.hierarchySystem = hierarchy->AddSystem(kHierarchyChangeParent, &OnColliderHierarchyChanged);
}

void UnregisterPhysicsSystems()
{
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
    {
        for (int& system : g_Physics.systems)
            dispatch->RemoveSystem(system);
    }
    if (TransformHierarchyChangeDispatch* hierarchy = GetTransformHierarchyChangeDispatch())
        hierarchy->RemoveSystem(g_Physics.hierarchySystem);
    // The stale indices must not stay: the dispatcher could give them to other systems, and
    // SystemBit would then ask for changes that are not physics changes.
    for (int& system : g_Physics.systems)
        system = -1;
    g_Physics.hierarchySystem = -1;
}

// Index 5 gives 1 << 5 = 32, while an unregistered system gives 0 and so can be or-ed into a mask
// without effect. The 64-bit constant allows indices above 31.
uint64_t SystemBit(PhysicsSystem system)
{
    const int index = g_Physics.systems[system];
    return index >= 0 ? (1ull << index) : 0ull;
}

// Interest is stored per slot of a transform hierarchy, so the hierarchy has to exist before the
// slot can be asked or changed. Nothing happens while the system is unregistered.
void SetTransformInterest(Transform& transform, PhysicsSystem system, bool on)
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    const int index = g_Physics.systems[system];
    if (dispatch == nullptr || index < 0)
        return;
    transform.EnsureHierarchy();
    if (transform.GetHierarchy() == nullptr)
        return;
    // Writes only on a real change, so repeated calls with the same state cost a lookup and no
    // more.
    if (dispatch->IsSlotInterested(transform.GetHierarchy(), transform.GetSlot(), index) != on)
        dispatch->SetSlotInterest(transform.GetHierarchy(), transform.GetSlot(), index, on);
}

// The counterpart of SetTransformInterest for parent changes, which go through a dispatcher of
// their own with its own index.
void SetHierarchyInterest(Transform& transform, bool on)
{
    TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch();
    if (dispatch == nullptr || g_Physics.hierarchySystem < 0)
        return;
    transform.EnsureHierarchy();
    if (transform.GetHierarchy() == nullptr)
        return;
    if (dispatch->IsSlotInterested(transform.GetHierarchy(), transform.GetSlot(), g_Physics.hierarchySystem) != on)
        dispatch->SetSlotInterest(transform.GetHierarchy(), transform.GetSlot(), g_Physics.hierarchySystem, on);
}

// Drops the kit side of the materials while the engine objects live on. It has to run before the
// kit is released, and RecreateSceneIfEmpty wakes the materials again afterwards.
void ReleaseAllKitMaterials()
{
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::CollectObjectsOfType(PhysicMaterial::GetTypeStatic(), materials, false);
    for (Object* material : materials)
        static_cast<PhysicMaterial*>(material)->ReleaseKitMaterial();
}

// Looks the manager up when the callback fires, because the callback is registered in ClassInit
// for the process and not for one manager object.
void RecreateSceneAfterUnload()
{
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->RecreateSceneIfEmpty();
}

Transform* TransformOfRef(const TransformRef& ref)
{
    return ref.hierarchy != nullptr ? ref.hierarchy->m_Transforms[ref.index] : nullptr;
}

// Linear search, -1 when absent. The index fits m_InterestIds and m_InterestCounts alike, and
// holds only until the next removal, which moves the last entry into the gap.
int32_t FindInterest(const dynamic_array<int32_t>& ids, int32_t id)
{
    for (size_t i = 0; i < ids.size(); ++i)
    {
        if (ids[i] == id)
            return static_cast<int32_t>(i);
    }
    return -1;
}
} // namespace

// A controller manager is bound to the scene it is made with, so without a scene none is made, and
// an existing one is never replaced here.
void CreateControllerManager()
{
    if (g_Physics.scene != nullptr && g_Physics.controllers == nullptr)
        g_Physics.controllers = physx::PxCreateControllerManager(*g_Physics.scene);
}

void ReleaseControllerManager()
{
    if (g_Physics.controllers != nullptr)
        g_Physics.controllers->release();
    g_Physics.controllers = nullptr;
}

// Does nothing when there is no controller manager yet. That is the case for the first scene,
// which is why ClassInit calls CreateControllerManager itself after CreateScene.
void RecreateControllerManager()
{
    if (g_Physics.controllers == nullptr)
        return;
    ReleaseControllerManager();
    CreateControllerManager();
}

// Queues the warning for FlushDeferredWarnings, which logs it when the next step is asked for.
// Without a manager the text is stored in the record but nothing is queued.
void DeferredColliderWarning::Link(const char* text)
{
    message = text;
    if (PhysicsManager* manager = GetPhysicsManagerIfExists())
        manager->LinkDeferredWarning(*this);
}

// Null before ClassInit, after CleanupClass and when the kit could not be created, so callers have
// to test it.
physx::PxPhysics* GetPhysicsKit()
{
    return g_Physics.physics;
}

// RecreateSceneIfEmpty replaces the scene, so fetch the pointer when it is needed instead of
// keeping it across a world unload.
physx::PxScene* GetPhysicsScene()
{
    return g_Physics.scene;
}

physx::PxCooking* GetPhysicsCooking()
{
    return g_Physics.cooking;
}

// The same object serves successive scenes: CreateScene resets its values instead of making
// another one.
physx::PxMaterial* GetDefaultKitMaterial()
{
    return g_Physics.defaultMaterial;
}

physx::PxControllerManager* GetPhysicsControllerManager()
{
    return g_Physics.controllers;
}

bool IsPhysicsReady()
{
    return g_Physics.ready;
}

PhysicsManager* GetPhysicsManagerIfExists()
{
    return GetManagerFromTableAs<PhysicsManager>(ManagerContext::kPhysicsManager);
}

// Dereferences without a test, so it may be called only where the manager is known to exist;
// elsewhere use GetPhysicsManagerIfExists.
PhysicsManager& GetPhysicsManager()
{
    return *GetPhysicsManagerIfExists();
}

VIREL_IMPLEMENT_OBJECT_CLASS(PhysicsManager, "", PhysicsManager::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(PhysicsManager)

PhysicsManager::PhysicsManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_LayerCollisionMatrix(label), m_CachedDefaultMaterial(nullptr), m_InSimulation(false),
      m_LastStepTime(0.0), m_LastStepLength(0.0f), m_InterestIds(label), m_InterestCounts(label),
      m_TriggerEvents(kMemPhysics), m_ContactPairs(kMemPhysics), m_ContactPoints(kMemPhysics), m_FastCooker(nullptr),
      m_QueryScratch(label)
{
    SetDefaults();
    if (g_Physics.foundation == nullptr)
        WarningString("Could not initialize FastCooker because PxFoundation is null.");
    else
    {
        physx::PxCookingParams params = CookingParams(KitScale());
        // The manager's own cooker shares the parameters of the global one but asks for quick
        // cooking, at the price of meshes that are less tuned for simulation.
        params.meshCookingHint = physx::PxMeshCookingHint::eCOOKING_PERFORMANCE;
        m_FastCooker = physx::PxCreateCooking(physx::PX_PHYSICS_VERSION, *g_Physics.foundation, params);
    }
    if (g_Physics.physics != nullptr)
    {
        ApplyDefaultMaterial();
        if (g_Physics.scene != nullptr)
        {
            // The scene is shared, so the manager constructed last is the one that receives its
            // reports. MainThreadCleanup gives the role up only if it still has it.
            g_Physics.scene->setSimulationEventCallback(nullptr, 0);
            g_Physics.scene->setSimulationEventCallback(this, 0);
        }
    }
}

// Only the fast cooker belongs to the object. It was made from the shared foundation, so the
// manager has to go before CleanupClass releases that.
PhysicsManager::~PhysicsManager()
{
    if (m_FastCooker != nullptr)
        m_FastCooker->release();
}

// Sets members only, for the constructor and Reset. Gravity and the bounce threshold reach the
// scene through AwakeFromLoad or their setters.
void PhysicsManager::SetDefaults()
{
    m_Gravity = Vector3f(0.0f, -9.81f, 0.0f);
    m_DefaultMaterial = PPtr<PhysicMaterial>();
    m_BounceThreshold = 2.0f;
    m_SleepThreshold = 0.005f;
    m_DefaultContactOffset = 0.01f;
    m_DefaultSolverIterations = 6;
    m_DefaultSolverVelocityIterations = 1;
    m_QueriesHitBackfaces = false;
    m_QueriesHitTriggers = true;
    m_EnableAdaptiveForce = false;
    m_EnablePCM = true;
    // The resize leaves the rows without defined values, so the loop has to fill them all.
    m_LayerCollisionMatrix.resize_uninitialized(kLayerCount);
    for (uint32_t& row : m_LayerCollisionMatrix)
        row = kAllLayers;
    m_AutoSimulation = true;
    m_AutoSyncTransforms = true;
}

// Builds the globals in order of dependence. If the foundation or the kit fails, an error is
// logged and the later pointers stay null; the loop phases are still installed, and Simulate and
// SyncTransforms return early on the missing kit.
void PhysicsManager::ClassInit()
{
    // Data stored under the names on the left is read into the members on the right. Two different
    // stored names lead to the velocity iterations.
    RegisterFieldRename("PhysicsManager", "m_BounceTreshold", "m_BounceThreshold");
    RegisterFieldRename("PhysicsManager", "m_SolverIterationCount", "m_DefaultSolverIterations");
    RegisterFieldRename("PhysicsManager", "m_SolverVelocityIterationCount", "m_DefaultSolverVelocityIterations");
    RegisterFieldRename("PhysicsManager", "m_SolverVelocityIterations", "m_DefaultSolverVelocityIterations");
    InitializeRaycastInterface();

    g_Physics.foundation =
        physx::PxCreateFoundation(physx::PX_PHYSICS_VERSION, GetNovodexAllocator(), GetPhysicsErrorStream());
    if (g_Physics.foundation == nullptr)
        ErrorString("Couldn't load physics");
    else
    {
        // The mask has every bit set except 0x02 and 0x80, so messages with those two error codes
        // are not reported.
        g_Physics.foundation->setErrorLevel(0xFFFFFF7Du);
        const physx::PxTolerancesScale scale = KitScale();
        g_Physics.physics =
            physx::PxCreateBasePhysics(physx::PX_PHYSICS_VERSION, *g_Physics.foundation, scale, false, nullptr);
        if (g_Physics.physics == nullptr)
            ErrorString("Couldn't load physics");
        else
        {
            // PxCreateBasePhysics leaves height fields out, so they are registered separately,
            // before the first scene exists.
            physx::PxRegisterHeightFields(*g_Physics.physics);
            if (!physx::PxInitExtensions(*g_Physics.physics))
                ErrorString("PxInitExtensions failed!");
            g_Physics.cooking =
                physx::PxCreateCooking(physx::PX_PHYSICS_VERSION, *g_Physics.foundation, CookingParams(scale));
            InitializeMeshCooking();
            // One task object serves all steps; Simulate initialises it again before each run.
            g_Physics.completion = VIREL_NEW(CompletionTask, kMemPhysics)();
            // The same choices as in SetDefaults. The values of a manager take effect when
            // RecreateSceneIfEmpty builds the scene again.
            CreateScene(false, true);
            CreateControllerManager();
        }
    }
    PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    loop.slots[kPlayerLoopPhysicsRestorePosesSlot] = &PhysicsRestorePosesPhase;
    loop.slots[kPlayerLoopPhysicsFixedStepSlot] = &PhysicsFixedStepPhase;
    loop.slots[kPlayerLoopPhysicsInterpolationSlot] = &PhysicsInterpolationPhase;
    GetGlobalCallbackTable().previousWorldUnloaded.Register(&RecreateSceneAfterUnload);
    g_Physics.ready = true;
}

// The callbacks are removed before anything is released, so no loop phase or unload callback can
// reach an object that is already gone.
void PhysicsManager::CleanupClass()
{
    g_Physics.ready = false;
    CleanupRaycastInterface();
    GetGlobalCallbackTable().previousWorldUnloaded.Unregister(&RecreateSceneAfterUnload);
    PlayerLoopCallbacks& loop = GetPlayerLoopCallbacks();
    loop.slots[kPlayerLoopPhysicsRestorePosesSlot] = nullptr;
    loop.slots[kPlayerLoopPhysicsFixedStepSlot] = nullptr;
    loop.slots[kPlayerLoopPhysicsInterpolationSlot] = nullptr;
    // Without the kit there is no scene, material, cooking object or completion task either, so
    // the foundation is all that can be left.
    if (g_Physics.physics == nullptr)
    {
        if (g_Physics.foundation != nullptr)
            g_Physics.foundation->release();
        g_Physics.foundation = nullptr;
        return;
    }
    // The controller manager goes before its scene, and the materials and the cooking object go
    // before the kit that has to outlive them.
    ReleaseControllerManager();
    ReleaseAllKitMaterials();
    if (g_Physics.scene != nullptr)
        g_Physics.scene->setSimulationEventCallback(nullptr, 0);
    ReleaseScene();
    if (g_Physics.defaultMaterial != nullptr)
        g_Physics.defaultMaterial->release();
    g_Physics.defaultMaterial = nullptr;
    if (g_Physics.cooking != nullptr)
        g_Physics.cooking->release();
    g_Physics.cooking = nullptr;
    CleanupMeshCooking();
    DeleteWithLabel(g_Physics.completion, kMemPhysics);
    g_Physics.completion = nullptr;
    // The extensions are closed while the kit still exists, then the kit is released, and the
    // foundation they all rest on goes last.
    physx::PxCloseExtensions();
    g_Physics.physics->release();
    g_Physics.physics = nullptr;
    g_Physics.foundation->release();
    g_Physics.foundation = nullptr;
}

// Starts every scene with fixed gravity and material values. The manager's own have to be pushed
// afterwards, through AwakeFromLoad, which is why RecreateSceneIfEmpty ends with that call.
void PhysicsManager::CreateScene(bool adaptiveForce, bool pcm)
{
    if (g_Physics.physics == nullptr)
        return;
    const physx::PxTolerancesScale& scale = g_Physics.physics->getTolerancesScale();
    physx::PxSceneDesc desc(scale);
    desc.gravity = physx::PxVec3(0.0f, -9.81f, 0.0f);
    desc.filterShader = &PhysicsFilterShader;
    desc.cpuDispatcher = &GetPhysxJobDispatcher();
    desc.flags = physx::PxSceneFlag::eENABLE_CCD | (adaptiveForce ? physx::PxSceneFlag::eADAPTIVE_FORCE : 0u) |
                 (pcm ? physx::PxSceneFlag::eENABLE_PCM : 0u);
    g_Physics.scene = g_Physics.physics->createScene(desc);
    RecreateControllerManager();
    if (g_Physics.scene != nullptr)
        g_Physics.scene->setGravity(physx::PxVec3(0.0f, -9.81f, 0.0f));
    // The material outlives a scene change. Both branches leave frictions of 1 and a restitution
    // of 0.01, which stand until ApplyDefaultMaterial writes over them.
    if (g_Physics.defaultMaterial == nullptr)
        g_Physics.defaultMaterial = g_Physics.physics->createMaterial(1.0f, 1.0f, 0.01f);
    else
    {
        g_Physics.defaultMaterial->setStaticFriction(1.0f);
        g_Physics.defaultMaterial->setDynamicFriction(1.0f);
        g_Physics.defaultMaterial->setRestitution(0.01f);
    }
    RegisterPhysicsSystems();
}

void PhysicsManager::ReleaseScene()
{
    UnregisterPhysicsSystems();
    if (g_Physics.scene != nullptr)
        g_Physics.scene->release();
    g_Physics.scene = nullptr;
}

// Without the kit only the base class is reset and the members keep their values.
void PhysicsManager::Reset()
{
    Super::Reset();
    if (g_Physics.physics == nullptr)
        return;
    SetDefaults();
    ClearTriggerPairs();
    m_InSimulation = false;
    m_LastStepTime = 0.0;
    m_LastStepLength = 0.0f;
    ApplyDefaultMaterial();
}

// Takes over stored settings one by one, and a value that is not finite leaves its member as it
// was. The found flags keep a field that is absent from the data from overwriting the default.
void PhysicsManager::ApplyReadSettings(const ReadSettings& read)
{
    if (IsFiniteVector(read.gravity))
        m_Gravity = read.gravity;
    else
        WarningStringObject("PhysicsManager: the stored m_Gravity is not finite; it is ignored", GetInstanceID());
    if (std::isfinite(read.bounceThreshold))
        m_BounceThreshold = read.bounceThreshold;
    else
        WarningStringObject("PhysicsManager: the stored m_BounceThreshold is not finite; it is ignored",
                            GetInstanceID());
    if (g_Physics.physics != nullptr)
    {
        if (read.sleepFound)
        {
            if (std::isfinite(read.sleepThreshold))
                m_SleepThreshold = read.sleepThreshold;
            else
                WarningStringObject("PhysicsManager: the stored m_SleepThreshold is not finite; it is ignored",
                                    GetInstanceID());
        }
        if (read.offsetFound)
            SetDefaultContactOffset(read.contactOffset);
        if (read.iterationsFound)
            SetDefaultSolverIterations(read.iterations);
        // Clamped to 1 to 255, so a stored 0 becomes 1 and a stored 300 becomes 255.
        if (read.velocityIterationsFound)
            m_DefaultSolverVelocityIterations = std::min(255, std::max(1, read.velocityIterations));
    }
    // Always 32 rows: a row that is missing lets its layer collide with every layer.
    const size_t stored = m_LayerCollisionMatrix.size();
    // With 8 stored rows, rows 0 to 7 are kept and rows 8 to 31 are set to all layers; surplus
    // rows are cut. Later lookups can thus index any valid layer without testing the size.
    m_LayerCollisionMatrix.resize_uninitialized(kLayerCount);
    for (size_t row = stored; row < static_cast<size_t>(kLayerCount); ++row)
        m_LayerCollisionMatrix[row] = kAllLayers;
}

void PhysicsManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    if (g_Physics.physics == nullptr || g_Physics.scene == nullptr)
        return;
    g_Physics.scene->setGravity(ToPx(m_Gravity));
    g_Physics.scene->setBounceThresholdVelocity(m_BounceThreshold);
    // The default material is shared by the process, so only the manager in the manager table may
    // write it; another instance being loaded must not replace its values.
    if (GetPhysicsManagerIfExists() == this)
        ApplyDefaultMaterial();
}

// A gravity that is not finite is dropped silently. The member is set even when there is no scene,
// and AwakeFromLoad can push it later.
void PhysicsManager::SetGravity(const Vector3f& gravity)
{
    if (!IsFiniteVector(gravity))
        return;
    m_Gravity = gravity;
    if (g_Physics.scene != nullptr)
        g_Physics.scene->setGravity(ToPx(gravity));
}

// Bodies, interpolation records and warnings own their nodes and may outlive the manager.
// Unlinking them here keeps their nodes from pointing at list heads that no longer exist.
void PhysicsManager::MainThreadCleanup()
{
    m_Interpolated.Clear();
    for (PhysicsList<Rigidbody>& bucket : m_DepthBuckets)
        bucket.Clear();
    m_DeferredWarnings.Clear();
    // A manager constructed later may have taken over the reports, and its registration must stay.
    if (g_Physics.scene != nullptr && g_Physics.scene->getSimulationEventCallback(0) == this)
        g_Physics.scene->setSimulationEventCallback(nullptr, 0);
    Super::MainThreadCleanup();
}

// Writes into the existing kit material instead of swapping it, so whatever already holds the
// pointer sees the new values. With no material assigned it falls back to a friction of 0.6 and no
// bounce.
void PhysicsManager::ApplyDefaultMaterial()
{
    m_CachedDefaultMaterial = m_DefaultMaterial.Get();
    if (g_Physics.defaultMaterial == nullptr)
        return;
    if (m_CachedDefaultMaterial != nullptr)
        m_CachedDefaultMaterial->ApplyToKitMaterial(g_Physics.defaultMaterial);
    else
    {
        g_Physics.defaultMaterial->setDynamicFriction(0.6f);
        g_Physics.defaultMaterial->setStaticFriction(0.6f);
        g_Physics.defaultMaterial->setRestitution(0.0f);
    }
}

void PhysicsManager::SetDefaultContactOffset(float offset)
{
    if (g_Physics.physics == nullptr)
        return;
    // The negated comparison also refuses NaN, for which offset > 0 is false. Infinity passes that
    // test and is caught by the second one.
    if (!(offset > 0.0f) || !std::isfinite(offset))
    {
        ErrorStringObject("The default contact offset must be greater than zero", GetInstanceID());
        return;
    }
    m_DefaultContactOffset = offset;
}

void PhysicsManager::SetSleepThreshold(float threshold)
{
    // Zero is accepted; NaN, infinity and negative values leave the old threshold in place.
    if (std::isfinite(threshold) && threshold >= 0.0f)
        m_SleepThreshold = threshold;
}

void PhysicsManager::SetDefaultSolverIterations(int32_t iterations)
{
    // The kit takes solver iteration counts from 1 to 255, so a request outside is moved to the
    // nearer end instead of being refused.
    m_DefaultSolverIterations = std::min(255, std::max(1, iterations));
}

// Keeps the member and the scene in step, so that a scene built later gets the same threshold from
// AwakeFromLoad.
void PhysicsManager::SetBounceThreshold(float threshold)
{
    if (!std::isfinite(threshold) || threshold < 0.0f)
        return;
    m_BounceThreshold = threshold;
    if (g_Physics.scene != nullptr)
        g_Physics.scene->setBounceThresholdVelocity(threshold);
}

// A set bit means that the layers collide, so the answer is the inverse of the bit. If row 2 is
// 0xFFFFFFDF, bit 5 is clear and the pair (2, 5) is ignored. Only the row of layerA is read, and a
// layer out of range logs an error and counts as not ignored.
bool PhysicsManager::GetIgnoreLayerCollision(int layerA, int layerB) const
{
    if (layerA < 0 || layerA >= kLayerCount || layerB < 0 || layerB >= kLayerCount)
    {
        ErrorStringMsg("layer numbers must be between 0 and %d", kLayerCount - 1);
        return false;
    }
    return (m_LayerCollisionMatrix[static_cast<size_t>(layerA)] & (1u << layerB)) == 0;
}

// Changes one row only. The matching bits in the other rows are up to the caller, since the kit
// may present a pair in either order and the lookup reads one row. An invalid layer is skipped
// silently.
void PhysicsManager::SetLayerCollisionRow(int layer, uint32_t row)
{
    if (layer >= 0 && layer < kLayerCount)
        m_LayerCollisionMatrix[static_cast<size_t>(layer)] = row;
}

void PhysicsManager::RecreateSceneIfEmpty()
{
    if (g_Physics.physics == nullptr || g_Physics.scene == nullptr)
        return;
    ClearTriggerPairs();
    // Waits for a step that may still be running, since actors must not be counted nor the scene
    // released in the middle of one.
    g_Physics.scene->fetchResults(true);
    // Any actor that survived the unload still lives in this scene, so the scene is kept.
    if (g_Physics.scene->getNbActors(physx::PxActorTypeFlag::eRIGID_DYNAMIC | physx::PxActorTypeFlag::eRIGID_STATIC) !=
        0)
        return;
    ReleaseAllKitMaterials();
    g_Physics.scene->setSimulationEventCallback(nullptr, 0);
    ReleaseScene();
    // Here the manager's adaptive force and contact generation choices reach a scene, as they are
    // passed only at creation.
    CreateScene(m_EnableAdaptiveForce, m_EnablePCM);
    if (g_Physics.scene != nullptr)
    {
        g_Physics.scene->setSimulationEventCallback(nullptr, 0);
        g_Physics.scene->setSimulationEventCallback(this, 0);
    }
    // The kit materials were released above and the new scene started with fixed values, so first
    // the materials and then the manager are woken to apply their settings again.
    dynamic_array<Object*> materials(kMemTempAlloc);
    Object::CollectObjectsOfType(PhysicMaterial::GetTypeStatic(), materials, false);
    for (Object* material : materials)
        material->AwakeFromLoad(kDefaultAwakeFromLoad);
    AwakeFromLoad(kDefaultAwakeFromLoad);
}

// Files a body by its depth in the hierarchy, so that WriteBackPoses reaches parents before
// children. The last bucket takes everything too deep; inside it the order is that of insertion,
// so a child can come before its parent. A node already in a bucket is moved.
void PhysicsManager::PlaceInDepthBucket(int depth, PhysicsListNode<Rigidbody>& node)
{
    if (depth >= kDepthBucketCount - 1)
    {
        ErrorString("Too deep hierarchy to perform rigidbody ordering. Nested rigidbodies might look strange");
        depth = kDepthBucketCount - 1;
    }
    if (depth < 0)
        depth = 0;
    m_DepthBuckets[depth].PushBack(node);
}

int32_t PhysicsManager::GetColliderInterestCount(int32_t gameObjectInstanceId) const
{
    const int32_t at = FindInterest(m_InterestIds, gameObjectInstanceId);
    return at >= 0 ? m_InterestCounts[static_cast<size_t>(at)] : 0;
}

// Counts the registered colliders of a game object, because they share one transform and so one
// interest. With two colliders the count goes 1, 2, then 1 again on the first removal; the second
// removal drops the entry and switches the interest off. A removal without an entry is ignored.
void PhysicsManager::RegisterColliderTransformInterest(Collider& collider, bool add)
{
    GameObject* gameObject = collider.GetGameObjectPtr();
    Transform* transform = collider.GetTransform();
    if (gameObject == nullptr)
        return;
    const int32_t id = gameObject->GetInstanceID();
    const int32_t at = FindInterest(m_InterestIds, id);
    if (add)
    {
        if (at >= 0)
        {
            ++m_InterestCounts[static_cast<size_t>(at)];
            return;
        }
        m_InterestIds.push_back(id);
        m_InterestCounts.push_back(1);
        if (transform != nullptr)
        {
            SetTransformInterest(*transform, kColliderScaleSystem, true);
            SetTransformInterest(*transform, kColliderPoseSystem, true);
            SetHierarchyInterest(*transform, true);
        }
        return;
    }
    if (at < 0)
        return;
    if (--m_InterestCounts[static_cast<size_t>(at)] > 0)
        return;
    // The last entry fills the gap in both arrays, which keeps them parallel without shifting. If
    // the removed entry is the last one, it is copied onto itself and then popped.
    const size_t last = m_InterestIds.size() - 1;
    m_InterestIds[static_cast<size_t>(at)] = m_InterestIds[last];
    m_InterestCounts[static_cast<size_t>(at)] = m_InterestCounts[last];
    m_InterestIds.pop_back();
    m_InterestCounts.pop_back();
    if (transform != nullptr)
    {
        SetTransformInterest(*transform, kColliderScaleSystem, false);
        SetTransformInterest(*transform, kColliderPoseSystem, false);
        SetHierarchyInterest(*transform, false);
    }
}

// Unlike the collider interest this one is not counted: the latest call decides.
void PhysicsManager::SetRigidbodyTransformInterest(Virel::Component& component, bool on)
{
    GameObject* gameObject = component.GetGameObjectPtr();
    Transform* transform = gameObject != nullptr ? gameObject->QueryComponent<Transform>() : nullptr;
    if (transform == nullptr)
        return;
    SetTransformInterest(*transform, kRigidbodySystem, on);
    SetTransformInterest(*transform, kRigidbodyAnimatedSystem, on);
}

// Only callers of this method are subject to the setting; the step, the pose restoring and the
// interpolation sync regardless of it.
void PhysicsManager::SyncTransformsIfAuto()
{
    if (m_AutoSyncTransforms)
        SyncTransforms();
}

// Carries transform changes made outside physics into the kit, in two passes: first the
// rigidbodies, then the colliders. The masks say which system saw the change of each transform,
// and they run parallel to the refs.
void PhysicsManager::SyncTransforms()
{
    TransformChangeDispatch* dispatch = GetTransformChangeDispatch();
    if (dispatch == nullptr || g_Physics.physics == nullptr)
        return;
    dynamic_array<TransformRef> refs(kMemTempAlloc);
    dynamic_array<uint64_t> masks(kMemTempAlloc);
    const uint64_t body = SystemBit(kRigidbodySystem);
    const uint64_t animated = SystemBit(kRigidbodyAnimatedSystem);
    if ((body | animated) != 0)
    {
        dispatch->CollectChangedTransformsAndMasks(body | animated, refs, masks);
        for (size_t i = 0; i < refs.size(); ++i)
        {
            Transform* transform = TransformOfRef(refs[i]);
            GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
            Rigidbody* rigidbody = gameObject != nullptr ? gameObject->QueryComponent<Rigidbody>() : nullptr;
            // The argument is false for a change that the animated system reported and true for
            // any other.
            if (rigidbody != nullptr)
                rigidbody->UpdateFromTransform((masks[i] & animated) == 0);
        }
    }
    const uint64_t scale = SystemBit(kColliderScaleSystem);
    const uint64_t pose = SystemBit(kColliderPoseSystem);
    if ((scale | pose) == 0)
        return;
    refs.clear();
    masks.clear();
    dispatch->CollectChangedTransformsAndMasks(scale | pose, refs, masks);
    for (size_t i = 0; i < refs.size(); ++i)
    {
        Transform* transform = TransformOfRef(refs[i]);
        GameObject* gameObject = transform != nullptr ? transform->GetGameObjectPtr() : nullptr;
        if (gameObject == nullptr)
            continue;
        for (size_t c = 0; c < gameObject->GetComponentCount(); ++c)
        {
            Virel::Component& component = gameObject->GetComponentAtIndex(c);
            if (!component.IsDerivedFrom(Collider::GetTypeStatic()))
                continue;
            Collider& collider = static_cast<Collider&>(component);
            // Both bits can be set for one transform, and then the scale is handled before the
            // pose.
            if ((masks[i] & scale) != 0)
                collider.ScaleChanged();
            if ((masks[i] & pose) != 0)
                collider.TransformChanged(0);
        }
    }
}

// Called after physics itself has written transforms; otherwise the next SyncTransforms would push
// those poses back into the bodies as if they were outside moves. The animated system is left out,
// so its changes stay pending.
void PhysicsManager::ClearPhysicsTransformChanges()
{
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->ConsumeChanges(SystemBit(kColliderScaleSystem) | SystemBit(kColliderPoseSystem) |
                                 SystemBit(kRigidbodySystem));
}

void PhysicsManager::FlushDeferredWarnings()
{
    for (PhysicsListNode<DeferredColliderWarning>* node = m_DeferredWarnings.First(); node != m_DeferredWarnings.End();
         node = node->next)
    {
        const DeferredColliderWarning& record = *node->owner;
        core::string details = GetHierarchyPathMessage(record.context);
        if (record.context != nullptr && record.context->IsDerivedFrom(MeshCollider::GetTypeStatic()))
        {
            if (Mesh* mesh = static_cast<MeshCollider*>(record.context)->GetMeshPtr())
            {
                // For a message M, a path text P and a mesh named Rock the log reads M P, Mesh
                // asset path "" Mesh name "Rock". Separators are added only between parts that are
                // not empty.
                if (!details.empty())
                    details += ", ";
                details += "Mesh asset path \"\" Mesh name \"";
                details += mesh->GetName();
                details += "\"";
            }
        }
        core::string text(record.message, kMemTempAlloc);
        if (!text.empty() && !details.empty())
            text += " ";
        text += details;
        LogMessageOnce(text.c_str(), record.isWarning ? kLogModeWarning : kLogModeError,
                       record.context != nullptr ? record.context->GetInstanceID() : 0);
    }
    // The nodes are unlinked together after the loop, since unlinking one inside it would clear
    // the next pointer the loop advances by.
    m_DeferredWarnings.Clear();
}

void PhysicsManager::CapturePreviousPoses()
{
    // Read just before the step: the kit answers the same pre-step poses while it steps, and
    // the records of a scene are few, so this costs less than handing them to jobs.
    for (PhysicsListNode<RigidbodyInterpolationRecord>* node = m_Interpolated.First(); node != m_Interpolated.End();
         node = node->next)
    {
        RigidbodyInterpolationRecord& record = *node->owner;
        // InterpolateBody skips a record while reset is set, so clearing it here lets the body be
        // interpolated again from this step on. Only mode 1 needs the previous pose; mode 2 works
        // from velocities.
        record.reset = 0;
        if (record.body->GetInterpolation() == 1)
            record.body->GetActorPose(record.previousPosition, record.previousRotation);
    }
}

// Walks the buckets from the root downwards. Moving a parent transform carries its children along,
// so a child written before its parent would end up in the wrong place.
void PhysicsManager::WriteBackPoses()
{
    for (PhysicsList<Rigidbody>& bucket : m_DepthBuckets)
    {
        for (PhysicsListNode<Rigidbody>* node = bucket.First(); node != bucket.End(); node = node->next)
        {
            Rigidbody& body = *node->owner;
            // Such a body follows its transform, so the pose goes the other way here: from the
            // transform into the body.
            if (body.GetIsKinematic() && body.IsKinematicTargetFromTransform())
            {
                body.UpdateFromTransform(true);
                continue;
            }
            if (body.IsSleeping())
                continue;
            // Constraints are applied before the pose is read, so that the transform receives the
            // constrained pose.
            if (body.GetConstraints() != 0)
                body.ApplyConstraints();
            Transform* transform = body.GetTransform();
            if (transform == nullptr)
                continue;
            Vector3f position;
            Quaternionf rotation;
            body.GetActorPose(position, rotation);
            transform->SetPositionAndRotation(position, rotation);
            GameObject* gameObject = body.GetGameObjectPtr();
            if (gameObject != nullptr && gameObject->WillHandleMessage(kDidVelocityChange))
            {
                Vector3f velocity = body.GetVelocity();
                MessageData data(kDidVelocityChange.GetParameterType(), &velocity);
                gameObject->SendMessage(kDidVelocityChange, data);
            }
        }
    }
}

// Runs one step from start to end and blocks until the kit is done. The flag m_InSimulation stays
// set until the messages are sent, so a handler that calls Simulate is turned away.
void PhysicsManager::Simulate(float seconds)
{
    // Written as a negation so that NaN is refused together with zero and negative lengths.
    if (!(seconds > 0.0f))
    {
        WarningString("Physics.Simulate(...) was called with a negative time. This is not supported therefore the "
                      "simulation was not run.");
        return;
    }
    if (m_InSimulation)
    {
        WarningString("Physics.Simulate(...) was called from a physics callback. This is not supported as it can "
                      "cause many side effects therefore the simulation was not run.");
        return;
    }
    // Comes before the early returns, so queued warnings are logged even when there is no kit or
    // no dynamic body.
    FlushDeferredWarnings();
    physx::PxScene* scene = g_Physics.scene;
    if (g_Physics.physics == nullptr || scene == nullptr)
        return;
    // Counted as the scene keeps it: the statistics would walk every actor and shape a step.
    if (scene->getNbActors(physx::PxActorTypeFlag::eRIGID_DYNAMIC) == 0)
        return;
    // The sync comes first so that the captured previous poses already include moves made since
    // the last step.
    SyncTransforms();
    CapturePreviousPoses();
    m_InSimulation = true;
    const TimeManager* time = GetTimeManager();
    // InterpolatePoses measures the elapsed time from this moment and divides it by the length
    // stored next to it.
    m_LastStepTime = time != nullptr ? time->GetFixedTime() : 0.0;
    m_LastStepLength = seconds;

    CompletionTask& completion = *g_Physics.completion;
    completion.Init(*scene);
    if (scene->simulate(seconds, &completion, nullptr, 0, true))
    {
        // Gives up the caller's own reference, so that the task can run as soon as the kit has
        // dropped its reference at the end of the step. With that reference still held, the wait
        // would not end.
        completion.removeReference();
        completion.WaitUntilDone();
        // Must follow the wait and precede the write-back: it makes the new poses current and
        // delivers the trigger and contact reports that ProcessEvents reads.
        scene->fetchResults(true);
    }
    WriteBackPoses();
    // Changes are consumed before the events are sent, so transforms moved by trigger and
    // collision handlers stay marked and reach the kit with the next sync. The purge waits until
    // the messages no longer need the entries.
    ClearPhysicsTransformChanges();
    ProcessEvents();
    PurgeRemovedTriggerPairs();
    m_InSimulation = false;
}

void PhysicsManager::AutoSimulate()
{
    if (!m_AutoSimulation)
        return;
    const TimeManager* time = GetTimeManager();
    // Without a time manager the length is 0, which Simulate refuses.
    Simulate(time != nullptr ? time->GetFixedTimestep() : 0.0f);
}

// Takes back what InterpolatePoses showed, so the coming fixed step starts from simulated poses.
// The sync runs first, because a move made from outside would otherwise be overwritten by the
// actor's old pose.
void PhysicsManager::RestorePoses()
{
    if (m_Interpolated.Empty())
        return;
    SyncTransforms();
    for (PhysicsListNode<RigidbodyInterpolationRecord>* node = m_Interpolated.First(); node != m_Interpolated.End();
         node = node->next)
    {
        Rigidbody& body = *node->owner->body;
        if (body.IsSleeping())
            continue;
        if (Transform* transform = body.GetTransform())
        {
            Vector3f position;
            Quaternionf rotation;
            body.GetActorPose(position, rotation);
            transform->SetPositionAndRotation(position, rotation);
        }
    }
    ClearPhysicsTransformChanges();
}

void PhysicsManager::InterpolatePoses()
{
    SyncTransforms();
    const TimeManager* time = GetTimeManager();
    // With the last step at 10.00, a length of 0.02 and the time at 10.015, elapsed is 0.015 and
    // alpha 0.75. At 10.05 the ratio of 2.5 is cut to 1, while elapsed stays uncut for
    // extrapolation. Before the first step the length is 0 and so is alpha.
    const double elapsed = (time != nullptr ? time->GetCurTime() : 0.0) - m_LastStepTime;
    const double ratio = m_LastStepLength > 0.0f ? elapsed / m_LastStepLength : 0.0;
    const float alpha = ratio < 0.0 ? 0.0f : static_cast<float>(std::min(ratio, 1.0));
    struct Entry
    {
        RigidbodyInterpolationRecord* record;
        int depth;
    };
    dynamic_array<Entry> entries(kMemTempAlloc);
    for (PhysicsListNode<RigidbodyInterpolationRecord>* node = m_Interpolated.First(); node != m_Interpolated.End();
         node = node->next)
    {
        Transform* transform = node->owner->body->GetTransform();
        entries.push_back({node->owner, transform != nullptr ? transform->GetDepth() : 0});
    }
    // Parents come before their children for the same reason as in WriteBackPoses; equal depths
    // keep the list order.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) { return a.depth < b.depth; });
    for (const Entry& entry : entries)
        InterpolateBody(*entry.record, alpha, static_cast<float>(elapsed));
    ClearPhysicsTransformChanges();
}

// Writes only the transform and never the body, so the simulation does not notice the shown pose.
// Mode 1 blends the last two poses, mode 2 moves ahead of the last one, and any other mode leaves
// the transform alone.
void PhysicsManager::InterpolateBody(RigidbodyInterpolationRecord& record, float alpha, float elapsed)
{
    Rigidbody& body = *record.body;
    if (record.reset != 0 || body.IsSleeping())
        return;
    Transform* transform = body.GetTransform();
    if (transform == nullptr)
        return;
    Vector3f position;
    Quaternionf rotation;
    body.GetActorPose(position, rotation);
    if (body.GetInterpolation() == 1)
    {
        // With a previous x of 1, a current x of 2 and an alpha of 0.75 the shown x is 1.75.
        position = position * alpha + record.previousPosition * (1.0f - alpha);
        rotation = Slerp(record.previousRotation, rotation, alpha);
    }
    else if (body.GetInterpolation() == 2)
    {
        position = position + body.GetVelocity() * elapsed;
        const Vector3f w = body.GetAngularVelocity();
        const float length = std::sqrt(w.x * w.x + w.y * w.y + w.z * w.z);
        Quaternionf delta(0, 0, 0, 1);
        // Below this speed the turn is negligible and the division by length would be unstable, so
        // the identity rotation stays.
        if (length > 0.00001f)
        {
            // Builds the quaternion of a turn by length * elapsed around w. Dividing the sine by
            // length normalises the axis at the same time: w = (0, 2, 0) with elapsed 0.5 gives
            // half = 0.5 and delta of about (0, 0.479, 0, 0.878), a turn of one radian.
            const float half = length * elapsed * 0.5f;
            const float s = std::sin(half) / length;
            delta = NormalizeSafe(Quaternionf(w.x * s, w.y * s, w.z * s, std::cos(half)));
        }
        // Multiplied from the left, so the turn is made around world axes and not the body's own.
        rotation = delta * rotation;
    }
    else
        return;
    transform->SetPositionAndRotation(position, rotation);
}

// Each shape's filter data carries its collider pointer in two halves, word3 the upper and word1
// the lower. Words of 0x7F and 0x12345678 give 0x7F12345678. A side without a collider makes the
// pair count as not ignored.
bool PairIgnoredByColliders(const physx::PxFilterData& data0, const physx::PxFilterData& data1)
{
    const Collider* collider0 = reinterpret_cast<const Collider*>(
        static_cast<uintptr_t>((static_cast<uint64_t>(data0.word3) << 32) | data0.word1));
    const Collider* collider1 = reinterpret_cast<const Collider*>(
        static_cast<uintptr_t>((static_cast<uint64_t>(data1.word3) << 32) | data1.word1));
    // Both lists: the kit may hand the pair in either order.
    return collider0 != nullptr && collider1 != nullptr &&
           (collider0->IsIgnoring(collider1) || collider1->IsIgnoring(collider0));
}

// Decides for the kit, from the filter words alone, whether a pair is processed and what is
// reported. It runs during the step, possibly on worker threads, so it must not change shared
// state. Suppressed pairs are filtered again when the filter data of either side changes.
physx::PxFilterFlags PhysicsFilterShader(physx::PxFilterObjectAttributes attributes0, physx::PxFilterData data0,
                                         physx::PxFilterObjectAttributes attributes1, physx::PxFilterData data1,
                                         physx::PxPairFlags& pairFlags, const void*, physx::PxU32)
{
    const physx::PxFilterFlags suppress = physx::PxFilterFlag::eSUPPRESS;
    if ((data0.word2 & Collider::kCollisionsDisabledBit) != 0 || (data1.word2 & Collider::kCollisionsDisabledBit) != 0)
    {
        pairFlags = 0;
        return suppress;
    }
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    const int layer0 = static_cast<int>(data0.word0 & 0xFF);
    const int layer1 = static_cast<int>(data1.word0 & 0xFF);
    // The range is tested first because the low byte can hold up to 255 and
    // GetIgnoreLayerCollision logs an error for invalid layers. Without a manager no layer is
    // filtered out.
    if (manager != nullptr && layer0 < PhysicsManager::kLayerCount && layer1 < PhysicsManager::kLayerCount &&
        manager->GetIgnoreLayerCollision(layer0, layer1))
    {
        pairFlags = 0;
        return suppress;
    }
    if (PairIgnoredByColliders(data0, data1))
    {
        pairFlags = 0;
        return suppress;
    }
    // Above the layer byte, word0 holds the pair flags a shape asks for, and the pair gets those
    // of both sides. Words 0x0405 and 0x1002 combine to 0x1407, which leaves 0x14: touch found (4)
    // and touch lost (16).
    pairFlags = (data0.word0 | data1.word0) >> 8;
    if (physx::PxFilterObjectIsTrigger(attributes0) || physx::PxFilterObjectIsTrigger(attributes1))
        pairFlags |= physx::PxPairFlag::eTRIGGER_DEFAULT;
    else
        pairFlags |= physx::PxPairFlag::eCONTACT_DEFAULT;
    // A bit n of one side matches when the other side has bit n + 2, tested in both directions;
    // the mask admits n = 0, 1 and 4 to 13. With 0x1 on one side and 0x4 on the other the pair
    // gets continuous detection, which also relies on the scene's CCD flag.
    if ((((data0.word2 & (data1.word2 >> 2)) | (data1.word2 & (data0.word2 >> 2))) & 0x3FF3u) != 0)
        pairFlags |= physx::PxPairFlag::eSOLVE_CONTACT | physx::PxPairFlag::eDETECT_CCD_CONTACT;
    return physx::PxFilterFlag::eDEFAULT;
}

// While the world is not playing no step runs, but transforms are still synced so that the kit's
// shapes follow them.
void PhysicsFixedStepPhase()
{
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    if (manager == nullptr)
        return;
    if (PlayerLoopWorldIsPlaying())
        manager->AutoSimulate();
    else
        manager->SyncTransforms();
}

void PhysicsRestorePosesPhase()
{
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    const TimeManager* time = GetTimeManager();
    // Restoring is needed only before a fixed step. In other frames the transforms keep their
    // shown poses until InterpolatePoses writes new ones.
    if (manager != nullptr && time != nullptr && time->IsFixedStepDue() && PlayerLoopWorldIsPlaying())
        manager->RestorePoses();
}

void PhysicsInterpolationPhase()
{
    PhysicsManager* manager = GetPhysicsManagerIfExists();
    if (manager != nullptr && PlayerLoopWorldIsPlaying())
        manager->InterpolatePoses();
}
