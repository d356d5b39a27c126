/*
 * Controls a particle system from the main thread: it owns the settings, modules, playback state
 * and particle storage, starts and stops playback, follows the emitter's transform and joins or
 * leaves the manager's list of active systems. Play resets the playback state when a restart is
 * due, refreshes the matrices and lists the system; Stop and Deactivate mark the next Play as a
 * restart and empty the storage when nothing is to be kept. Update and geometry jobs work on the
 * same records, so Play, Stop, Clear and the property setters call CompletePendingUpdate before
 * they change anything. ClassInit has to run first, because it creates the manager and registers
 * the two transform change systems that SetTransformInterest refers to.
 */
#include "Runtime/Particles/ParticleSystem.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Interfaces/IPhysics.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Jobs/JobSystem.h"
#include "Runtime/Core/Math/Quaternion.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/Objects/MessageDispatch.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Particles/ParticleMainSettings.h"
#include "Runtime/Particles/ParticleModuleSet.h"
#include "Runtime/Particles/ParticlePlaybackState.h"
#include "Runtime/Particles/ParticleRandom.h"
#include "Runtime/Particles/ParticleStorage.h"
#include "Runtime/Particles/ParticleSystemManager.h"
#include "Runtime/Physics/Rigidbody.h"
#include "Runtime/Renderers/MeshRenderer.h"
#include "Runtime/Player/GameObjectUtility.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"
#include "Runtime/Transform/Transform.h"
#include "Runtime/Transform/TransformChangeDispatch.h"

#include <algorithm>
#include <cmath>
#include <new>

VIREL_IMPLEMENT_OBJECT_CLASS(ParticleSystem, "", ParticleSystem::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(ParticleSystem)

namespace
{
// Indices handed out by the two change dispatchers in ClassInit and shared by all particle
// systems; -1 means not registered.
int s_TransformChangeSystem = -1;
int s_HierarchyChangeSystem = -1;

// Returns null when the allocation fails. The record is built by placement new, so it has to go
// back through DeleteRecord with the same label, not through delete.
template <typename T> T* NewRecord(MemoryLabel label)
{
    void* memory = AllocateWithLabel(sizeof(T), 16, label, kAllocateOptionNone, __FILE__, __LINE__);
    return memory != nullptr ? new (memory) T() : nullptr;
}

// The counterpart of NewRecord: the destructor is called by hand because the memory belongs to the
// labelled allocator. Null is accepted.
template <typename T> void DeleteRecord(T* record, MemoryLabel label)
{
    if (record == nullptr)
        return;
    record->~T();
    FreeWithLabel(record, label);
}

// The clock for stopTime and cullTime. IsAliveAt subtracts those from a later reading, so all of
// them must come from here.
double CurrentTime()
{
    const TimeManager* time = GetTimeManager();
    return time != nullptr ? time->GetCurTime() : 0.0;
}

// The generators of the modules that draw their own random numbers start from the system's seed.
void SeedModuleGenerators(ParticleModuleSet& modules, uint32_t seed)
{
    // All four start from the one seed, so a system with a fixed randomSeed starts them from the
    // same value at each restart.
    SeedRandom4(modules.initial.random, seed);
    SeedRandom4(modules.force.random, seed);
    SeedRandom4(modules.collision.random, seed);
    SeedRandom(modules.lights.random, seed);
}

// A shape that emits from a renderer's mesh moves with that renderer's transform. The skinned
// renderer's shape never resolves: the engine has no skinned renderer component.
const Transform* ShapeRendererTransform(const ShapeModule& shape)
{
    // Null tells UpdateTransformState to use the emitter's own transform instead.
    if (!shape.enabled || shape.type != kShapeMeshRenderer)
        return nullptr;
    const MeshRenderer* renderer = shape.m_MeshRenderer.Get();
    if (renderer == nullptr || !renderer->IsAttached())
        return nullptr;
    return renderer->GetGameObject().QueryComponent<Transform>();
}

// Without a manager the caller's current seed comes back, so the seed simply stays as it was.
uint32_t NextManagerSeed(uint32_t fallback)
{
    ParticleSystemManager* manager = GetParticleSystemManager();
    return manager != nullptr ? manager->NextRandomSeed() : fallback;
}

} // namespace

// The new storage starts with a reference count of 1, which is this system's own reference; the
// destructor gives it back.
ParticleSystem::ParticleSystem(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_Storage(nullptr), m_MainSettings(nullptr), m_PlaybackState(nullptr), m_Modules(nullptr)
{
    m_PlaybackState = NewRecord<ParticlePlaybackState>(label);
    m_MainSettings = NewRecord<ParticleMainSettings>(label);
    m_Modules = NewRecord<ParticleModuleSet>(label);
    m_Storage = NewRecord<ParticleStorage>(label);
}

ParticleSystem::~ParticleSystem()
{
    const MemoryLabel label = GetMemoryLabel();
    // Modules shared with a later holder keep their mesh user node while it belongs to that
    // holder; this system is told of its mesh no more.
    if (m_Modules->shape.m_MeshUserNode.owner == this)
        m_Modules->shape.UnlinkMeshUser();
    // Geometry jobs share only the storage and the modules, so these two records are freed at once
    // and do not wait for the reference count.
    DeleteRecord(m_PlaybackState, label);
    DeleteRecord(m_MainSettings, label);
    // A geometry job that still holds the storage destroys it, and the modules, when it is done.
    ReleaseParticleStorageReference(m_Storage, m_Modules, label);
}

void AcquireParticleStorageReference(ParticleStorage& storage)
{
    // The caller must be covered by a reference that is still held: once the count has reached 0
    // the storage is already being destroyed, and adding to it cannot bring it back.
    storage.referenceCount.fetch_add(1);
}

void ReleaseParticleStorageReference(ParticleStorage* storage, ParticleModuleSet* modules, MemoryLabel label)
{
    // fetch_sub returns the count before the subtraction, so 1 means this was the last reference.
    // With the system and one geometry job the count is 2: the first release sees 2 and frees
    // nothing, the second sees 1 and frees both records. The modules have no count of their own
    // and live exactly as long as the storage, so both holders must pass the same modules and
    // label.
    if (storage != nullptr && storage->referenceCount.fetch_sub(1) == 1)
    {
        DeleteRecord(modules, label);
        DeleteRecord(storage, label);
    }
}

template <typename TransferFunction> void ParticleSystem::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    // The root's version tells a reader how the main settings are laid out: without it a
    // system's own file reads as version 1 and its start delay as a plain number.
    transfer.SetVersion(5);
    // Kept from before the transfer, since reading overwrites the setting in place.
    const int32_t scalingModeBefore = m_MainSettings->scalingMode;
    TransferParticleSystemSettings(transfer, *m_MainSettings, *m_Modules);
    if (transfer.IsReading())
    {
        ParticlePlaybackState& state = *m_PlaybackState;
        // Loaded modules are not trusted to the closed form until playback restarts.
        state.forceNonProcedural = true;
        // UpdateTransformState builds the matrices and scales differently for each scaling mode,
        // so those computed under the old mode no longer hold.
        if (m_MainSettings->scalingMode != scalingModeBefore)
            state.transformChanged = true;
    }
}

// The manager's list holds a plain pointer to this system, so the entry has to go before the
// object does. The jobs are finished first because they may still be using its records.
void ParticleSystem::MainThreadCleanup()
{
    Super::MainThreadCleanup();
    CompletePendingUpdate(true);
    RemoveFromActiveList();
}

void ParticleSystem::OnMeshModified(MessageData&)
{
    // The update reads the cache: it finishes before the cache changes.
    CompletePendingUpdate(true);
    m_Modules->shape.BuildTriangleCache();
}

void ParticleSystem::OnMeshDeleted(MessageData&)
{
    CompletePendingUpdate(true);
    m_Modules->shape.ClearCachedMesh();
}

// The attachment test comes first because GetGameObject is only meaningful for an attached
// component.
bool ParticleSystem::HasActiveGameObject() const
{
    return IsAttached() && GetGameObject().IsActiveInHierarchy();
}

void ParticleSystem::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    ParticlePlaybackState& state = *m_PlaybackState;
    // The generators and the shape's cached data are derived from the serialized settings, so they
    // are rebuilt here for every mode but the default one. The shape receives this system as well,
    // since it is the owner of the mesh user node that the destructor checks.
    if (HasActiveGameObject() && mode != kDefaultAwakeFromLoad)
    {
        SeedModuleGenerators(*m_Modules, m_MainSettings->randomSeed);
        m_Modules->shape.AwakeFromLoad(*this, *m_MainSettings);
        state.boundsSizeFloor = 0.0f;
        state.forceNonProcedural = false;
        state.keep3DRotation = false;
        state.keep3DSize = false;
    }
    if (IsPlayModeActive() && m_MainSettings->playOnAwake)
        Play(true);
    // A system with neither particles nor playback has nothing to update and stays off the list.
    // After the Play above this may be a second AddToActiveList, which does nothing for a system
    // already listed.
    if (m_Storage->GetParticleCount() == 0 && !IsPlaying())
        return;
    AddToActiveList();
}

void ParticleSystem::Reset()
{
    Super::Reset();
    m_MainSettings->Reset();
    // Drawn after the settings are reset, so that the reset cannot overwrite the new seed.
    m_MainSettings->randomSeed = NextManagerSeed(m_MainSettings->randomSeed);
    m_Modules->Reset();
}

void ParticleSystem::Deactivate(DeactivateOperation operation)
{
    Super::Deactivate(operation);
    CompletePendingUpdate(true);
    ParticlePlaybackState& state = *m_PlaybackState;
    // Set before ClearAndReset, which moves playState to stopped only when a restart is due.
    state.restartOnPlay = true;
    state.stopEmitting = true;
    state.stopTime = CurrentTime();
    ClearAndReset();
    RemoveFromActiveList();
    SetTransformInterest(false);
}

// Has two outcomes for a system that drives itself. After Stop or Deactivate restartOnPlay is set,
// and time, seed, delay and generators start afresh; otherwise the call only turns emission back
// on and leaves cycleTime and loopCount where they were. Nothing happens while the game object is
// inactive.
void ParticleSystem::Play(bool allowPrewarm)
{
    (void)allowPrewarm; // the prewarm runs with the fast-forward
    if (!HasActiveGameObject())
        return;
    CompletePendingUpdate(true);
    ParticlePlaybackState& state = *m_PlaybackState;
    ParticleMainSettings& settings = *m_MainSettings;

    // A system driven by its parent is only marked as playing and listed: its restart flag stays
    // set, and neither the transform state nor the transform interest is touched here. A repeated
    // call returns early, so it does not draw another seed in the middle of playback.
    if (state.drivenByParent)
    {
        if (state.playState == kParticleStatePlaying)
            return;
        state.playState = kParticleStatePlaying;
        state.restartOnPlay = true;
        AddToActiveList();
        if (settings.autoRandomSeed)
            settings.randomSeed = NextManagerSeed(settings.randomSeed);
        return;
    }

    if (state.restartOnPlay)
    {
        // The seed is chosen before everything that depends on it: the start delay, the emission
        // state and the module generators below. Choosing it later would leave them on the
        // previous run's seed.
        if (settings.autoRandomSeed)
            settings.randomSeed = NextManagerSeed(settings.randomSeed);
        state.playState = kParticleStatePlaying;
        // The random value depends on the seed alone, so equal seeds give equal delays. With
        // prewarm, startDelayRemaining is not assigned here.
        if (!settings.prewarm)
        {
            const float random = ParticleRandom01(settings.randomSeed);
            state.startDelayRemaining = settings.startDelay.Evaluate(0.0f, random);
        }
        state.cycleTime = 0.0f;
        state.loopCount = 0;
        state.forceNonProcedural = false;
        state.keep3DRotation = false;
        state.keep3DSize = false;
        // Closed-form simulation arrives with the fast-forward; until then every system steps.
        state.procedural = false;
        state.pendingTime = 0.0f;
        state.emissionState.Reset(settings.randomSeed);
        ResetModules();
        state.restartOnPlay = false;
    }

    state.playState = kParticleStatePlaying;
    state.stopEmitting = false;
    // Makes SampleRigidbodyVelocity take the body's current position as its previous one, so that
    // movement from before this Play is not counted.
    state.firstUpdate = true;

    // The matrices are brought up to date now, because changes made while the system had no
    // transform interest were not reported to it.
    if (Transform* transform = GetGameObject().QueryComponent<Transform>())
        UpdateTransformState(*transform);
    SetTransformInterest(true);

    // A culled system in closed form needs no stepping, so it stays off the list and its cull time
    // starts again from now. Any other system has to be listed to be updated, culled or not.
    if (state.culled && state.procedural && !state.forceNonProcedural)
        Cull();
    else
        AddToActiveList();
}

// With keepParticles the live particles remain and playState is left alone; emission ends, and
// stopTime lets IsAliveAt work out when the last of them must be gone.
void ParticleSystem::Stop(bool keepParticles)
{
    CompletePendingUpdate(true);
    ParticlePlaybackState& state = *m_PlaybackState;
    state.restartOnPlay = true;
    state.stopEmitting = true;
    state.stopTime = CurrentTime();
    // With no particles and no emission batches there is nothing to keep, so the system is cleared
    // at once even if keepParticles is set.
    if (!keepParticles || (m_Storage->GetParticleCount() == 0 && state.emissionBatches.empty()))
        ClearAndReset();
}

// Leaves playState, cycleTime and restartOnPlay as they are, so clearing a playing system does not
// stop it. The wait comes first because jobs may be writing or reading the arrays emptied here.
void ParticleSystem::Clear()
{
    CompletePendingUpdate(true);
    m_Storage->Clear();
    ParticlePlaybackState& state = *m_PlaybackState;
    state.emissionBatches.clear();
    state.cullTime = 0.0;
    state.stopTime = 0.0;
}

void ParticleSystem::ClearAndReset()
{
    Clear();
    ParticlePlaybackState& state = *m_PlaybackState;
    // Stop and Deactivate set this flag beforehand. Without it the particles are dropped but the
    // system keeps its play state.
    if (state.restartOnPlay)
    {
        state.playState = kParticleStateStopped;
    }
    // No particles: the bounds close around the emitter.
    state.bounds.m_Min = Vector3f(0.0f, 0.0f, 0.0f);
    state.bounds.m_Max = Vector3f(0.0f, 0.0f, 0.0f);
}

// A culled system is off the active list, so its state does not advance and cannot show that it
// has ended; whether it would still be alive is worked out from the clock instead.
bool ParticleSystem::IsPlaying() const
{
    const ParticlePlaybackState& state = *m_PlaybackState;
    if (state.playState != kParticleStatePlaying)
        return false;
    return !state.culled || IsAliveAt(CurrentTime());
}

float ParticleSystem::GetLongestStartLifetime() const
{
    // The upper end of the lifetime's range: with two constants the lower one may be the larger.
    const Vector2f range = m_Modules->initial.startLifetime.GetRange();
    return std::max(range.x, range.y);
}

bool ParticleSystem::IsAliveAt(double time) const
{
    const ParticlePlaybackState& state = *m_PlaybackState;
    const double longest = GetLongestStartLifetime();
    // cycleTime stands still from the moment of culling, so the time since cullTime is added to
    // it. With a length of 5, a longest lifetime of 2, and culling at time 10 with cycleTime 1,
    // the system counts as dead once time - 10 + 1 exceeds 7, which is after time 16. A looping
    // system never ends this way.
    if (!m_MainSettings->looping &&
        time - state.cullTime + state.cycleTime > static_cast<double>(m_MainSettings->lengthInSec) + longest)
        return false;
    // The last particle can have been emitted no later than stopTime. Stopped at time 20 with a
    // longest lifetime of 2, the system is dead after time 22.
    if (state.stopEmitting && time - state.stopTime > longest)
        return false;
    return true;
}

// m_ActiveIndex is this system's position in the manager's list, or -1 when it is not listed. It
// prevents double entries and lets RemoveFromActiveList work without a search.
void ParticleSystem::AddToActiveList()
{
    ParticleSystemManager* manager = GetParticleSystemManager();
    if (m_ActiveIndex != -1 || manager == nullptr)
        return;
    dynamic_array<ParticleSystem*>& list = manager->activeSystems;
    m_ActiveIndex = static_cast<int32_t>(list.size());
    list.push_back(this);
}

void ParticleSystem::RemoveFromActiveList()
{
    ParticleSystemManager* manager = GetParticleSystemManager();
    if (m_ActiveIndex < 0 || manager == nullptr)
        return;
    dynamic_array<ParticleSystem*>& list = manager->activeSystems;
    const size_t index = static_cast<size_t>(m_ActiveIndex);
    // The last system moves into the freed place and takes over its index: removing A from A, B, C
    // leaves C, B with C at 0. The list's order is therefore not kept, and code that walks it by
    // index finds another system at the same place after a removal. When this system is itself the
    // last, it is copied onto itself, which is why m_ActiveIndex may become -1 only at the end.
    ParticleSystem* last = list.back();
    list[index] = last;
    last->m_ActiveIndex = m_ActiveIndex;
    list.pop_back();
    m_ActiveIndex = -1;
}

// Records the job that CompletePendingUpdate must wait for. The separate flag allows an update to
// be pending with an empty ticket.
void ParticleSystem::SetUpdatePending(JobTicket fence)
{
    m_UpdatePending = true;
    m_UpdateFence = fence;
}

// Must be called before the main thread touches data that the update uses. Waiting for the update
// alone is enough to read its results; changing the storage or modules also needs waitForGeometry,
// as geometry jobs go on reading them after the update.
void ParticleSystem::CompletePendingUpdate(bool waitForGeometry)
{
    if (m_UpdatePending)
    {
        m_UpdatePending = false;
        if (!m_UpdateFence.IsEmpty())
            WaitForJobTicket(m_UpdateFence);
    }
    if (!waitForGeometry)
        return;
    // The tickets belong to the manager and not to one system, so this waits for the geometry of
    // other systems too, and it does so even when this system had no update pending.
    if (ParticleSystemManager* manager = GetParticleSystemManager())
    {
        for (JobTicket& ticket : manager->geometryJobTicket)
            if (!ticket.IsEmpty())
                WaitForJobTicket(ticket);
    }
}

void ParticleSystem::Cull()
{
    if (!IsPlayModeActive())
        return;
    ParticlePlaybackState& state = *m_PlaybackState;
    state.culled = true;
    // The starting point from which IsAliveAt counts the time this system goes without updates.
    state.cullTime = CurrentTime();
    RemoveFromActiveList();
}

void ParticleSystem::SetTransformInterest(bool on)
{
    if (!IsAttached())
        return;
    Transform* transform = GetGameObject().QueryComponent<Transform>();
    TransformHierarchyChangeDispatch* hierarchyDispatch = GetTransformHierarchyChangeDispatch();
    if (transform == nullptr || transform->GetHierarchy() == nullptr || hierarchyDispatch == nullptr)
        return;
    TransformHierarchy* hierarchy = transform->GetHierarchy();
    const int32_t slot = transform->GetSlot();
    // Both dispatchers are switched together, so the hierarchy dispatcher's answer stands for the
    // two of them and a repeated request costs nothing.
    if (hierarchyDispatch->IsSlotInterested(hierarchy, slot, s_HierarchyChangeSystem) == on)
        return;
    hierarchyDispatch->SetSlotInterest(hierarchy, slot, s_HierarchyChangeSystem, on);
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->SetSlotInterest(hierarchy, slot, s_TransformChangeSystem, on);
}

// Derives the matrices and scales from the current transform. The result is localToWorld for the
// space particles are simulated from, its inverse, and emitterToSimulation for placing new
// particles.
void ParticleSystem::UpdateTransformState(const Transform& emitterTransform)
{
    ParticlePlaybackState& state = *m_PlaybackState;
    const ParticleMainSettings& settings = *m_MainSettings;
    const Transform* shapeTransform = ShapeRendererTransform(m_Modules->shape);
    const Transform& transform = shapeTransform != nullptr ? *shapeTransform : emitterTransform;

    // The modes differ in which scale reaches the matrix. With an unrotated parent scaled by 2 and
    // an own scale of 3, the hierarchy mode has 6 in the matrix and in emitterScale, and the local
    // mode has 3 in both, each with a shapeScale of 1. The remaining mode keeps the matrix
    // unscaled and emitterScale at 1, and passes the 6 to the shape alone.
    switch (settings.scalingMode)
    {
    case kScalingHierarchy:
        state.shapeScale = Vector3f(1.0f, 1.0f, 1.0f);
        state.localToWorld = transform.GetLocalToWorldMatrix();
        state.emitterScale = transform.GetLossyWorldScale();
        break;
    case kScalingLocal:
        state.emitterScale = transform.GetLocalScale();
        state.shapeScale = Vector3f(1.0f, 1.0f, 1.0f);
        state.localToWorld = transform.GetUnscaledLocalToWorldMatrix();
        state.localToWorld.ApplyScale(state.emitterScale);
        break;
    default:
        state.emitterScale = Vector3f(1.0f, 1.0f, 1.0f);
        state.localToWorld = transform.GetUnscaledLocalToWorldMatrix();
        state.shapeScale = transform.GetLossyWorldScale();
        break;
    }

    // Outside custom space the two matrices are equal. In custom space the emitter is expressed
    // relative to the chosen transform: with the emitter at x = 5 and that transform at x = 2,
    // both unrotated and unscaled, emitterToSimulation moves by 3 and localToWorld by 2. The
    // product has to be taken before localToWorld is replaced. If no transform is set, the
    // identity makes this world space.
    state.emitterToSimulation = state.localToWorld;
    if (settings.moveWithTransform == kSpaceCustom)
    {
        Matrix4x4f custom;
        custom.MakeIdentity();
        if (const Transform* space = settings.moveWithCustomTransform.Get())
            custom = space->GetLocalToWorldMatrix();
        Matrix4x4f inverse;
        InvertAffineMatrix(custom, inverse);
        MultiplyAffineMatrices(inverse, state.localToWorld, state.emitterToSimulation);
        state.localToWorld = custom;
    }

    QuaternionToMatrix3x3(transform.GetLocalRotation(), state.emitterLocalRotation);
    // Inverted last, so that it matches the final localToWorld, including one replaced by the
    // custom space.
    InvertAffineMatrix(state.localToWorld, state.worldToLocal);
}

void ParticleSystem::RefreshTransform()
{
    if (!IsAttached())
        return;
    Transform* transform = GetGameObject().QueryComponent<Transform>();
    if (transform == nullptr)
        return;
    // Saved before UpdateTransformState replaces the matrices, so that the emitter's movement
    // since the last refresh can be measured.
    m_PlaybackState->previousPosition = m_PlaybackState->GetEmitterPosition();
    UpdateTransformState(*transform);
    SampleRigidbodyVelocity();
}

void ParticleSystem::SampleRigidbodyVelocity()
{
    ParticlePlaybackState& state = *m_PlaybackState;
    // The flag is cleared before the attempt, so every path that finds no usable body leaves the
    // state without a sample. The old value shows whether rigidbodyPosition is recent enough to
    // serve as the previous position.
    const bool hadSample = state.hasRigidbodySample;
    state.hasRigidbodySample = false;
    if (IsPlayModeActive() && m_MainSettings->useRigidbodyForVelocity && IsAttached())
    {
        GameObject& gameObject = GetGameObject();
        Rigidbody* body = gameObject.QueryComponent<Rigidbody>();
        // A body on the system's own object takes precedence over one on a parent.
        if (body == nullptr)
            body = static_cast<Rigidbody*>(FindComponentInParents(gameObject, Rigidbody::GetTypeStatic()));
        IPhysics* physics = GetPhysicsInterface();
        // A kinematic body's velocity is not the emitter's motion: it is not sampled. Without a
        // 3D body there is nothing further to try, as there is no 2D physics here.
        if (body != nullptr && physics != nullptr && !physics->IsRigidbodyKinematic(*body) && body->IsAttached())
        {
            state.rigidbodyVelocity = physics->GetRigidbodyVelocity(*body);
            const Transform* bodyTransform = body->GetGameObject().QueryComponent<Transform>();
            const Vector3f position =
                bodyTransform != nullptr ? bodyTransform->GetWorldPosition() : Vector3f(0.0f, 0.0f, 0.0f);
            // In a continuous run the last position becomes the previous one: a body moving from 4
            // to 7 gives 4 and 7. On the first update, or after a refresh without a sample, both
            // are 7, so the gap does not show up as a sudden jump.
            state.rigidbodyPreviousPosition = state.firstUpdate || !hadSample ? position : state.rigidbodyPosition;
            state.rigidbodyPosition = position;
            state.hasRigidbodySample = true;
        }
    }
    // Done whether or not a body was found. Once the attribute is on the call changes nothing, so
    // it can be repeated at each refresh.
    if (m_Modules->inheritVelocity.enabled && m_Modules->inheritVelocity.mode == 0)
        m_Storage->EnableInheritedVelocity();
}

void ParticleSystem::PropagatePlayOnAwake(bool value)
{
    m_MainSettings->playOnAwake = value;
    if (!IsAttached())
        return;
    const Transform* transform = GetGameObject().QueryComponent<Transform>();
    if (transform == nullptr)
        return;
    for (size_t i = 0; i < transform->GetChildCount(); ++i)
    {
        const Transform* child = transform->GetChild(i);
        if (child == nullptr || !child->IsAttached())
            continue;
        // The recursion goes on only through children that have a particle system. A child without
        // one ends its branch, and systems further down keep their own value.
        if (ParticleSystem* childSystem = child->GetGameObject().QueryComponent<ParticleSystem>())
            childSystem->PropagatePlayOnAwake(value);
    }
}

void ParticleSystem::ResetModules()
{
    SeedModuleGenerators(*m_Modules, m_MainSettings->randomSeed);
    m_Modules->shape.ResetSeed(*m_MainSettings);
    if (!m_Modules->sub.enabled)
        return;
    for (const SubEmitterData& entry : m_Modules->sub.subEmitters)
    {
        ParticleSystem* child = entry.emitter.Get();
        // Sub-emitters are seeded from their own settings, so they restart together with this
        // system. An entry that points back to this system is skipped, as it was seeded above, and
        // the sub-emitters of a sub-emitter are not followed.
        if (child != nullptr && child != this)
        {
            SeedModuleGenerators(child->GetModules(), child->GetMainSettings().randomSeed);
            child->GetModules().shape.ResetSeed(child->GetMainSettings());
        }
    }
}

void ParticleSystem::GetUVTileCounts(int32_t& tilesX, int32_t& tilesY) const
{
    // With the module off the texture counts as a single tile, so callers can divide by these
    // without checking the module.
    tilesX = 1;
    tilesY = 1;
    if (m_Modules->uv.enabled)
    {
        tilesX = m_Modules->uv.tilesX;
        tilesY = m_Modules->uv.tilesY;
    }
}

float ParticleSystem::GetStartDelay() const
{
    // The curve's scalar only. Play evaluates the whole startDelay with a random value, so the
    // delay actually used may differ.
    return m_MainSettings->startDelay.scalar;
}

void ParticleSystem::SetStartDelay(float value)
{
    // The pending update may be reading the settings, so it is finished first, as in the setters
    // below. A delay already running is not changed: Play evaluates startDelay only on a restart.
    CompletePendingUpdate(true);
    m_MainSettings->startDelay.SetScalar(value);
}

float ParticleSystem::GetSimulationSpeed() const
{
    return m_MainSettings->simulationSpeed;
}

void ParticleSystem::SetSimulationSpeed(float value)
{
    CompletePendingUpdate(true);
    m_MainSettings->simulationSpeed = value;
}

bool ParticleSystem::GetLooping() const
{
    return m_MainSettings->looping;
}

void ParticleSystem::SetLooping(bool value)
{
    CompletePendingUpdate(true);
    m_MainSettings->looping = value;
}

float ParticleSystem::GetLengthInSec() const
{
    return m_MainSettings->lengthInSec;
}

int32_t ParticleSystem::GetScalingMode() const
{
    return m_MainSettings->scalingMode;
}

int ParticleSystem::GetTransformChangeSystem()
{
    return s_TransformChangeSystem;
}

int ParticleSystem::GetHierarchyChangeSystem()
{
    return s_HierarchyChangeSystem;
}

// Called with the transforms whose children changed. Each one's particle system passes its own
// playOnAwake down again, so a newly attached child system takes its parent's value in place of
// its own.
void ParticleSystem::OnHierarchyChanged(const TransformRef* refs, uint32_t count)
{
    for (uint32_t i = 0; i < count; ++i)
    {
        const Transform* transform = refs[i].hierarchy->m_Transforms[refs[i].index];
        if (transform == nullptr || !transform->IsAttached())
            continue;
        if (ParticleSystem* system = transform->GetGameObject().QueryComponent<ParticleSystem>())
            system->PropagatePlayOnAwake(system->GetMainSettings().playOnAwake);
    }
}

void ParticleSystem::ClassInit()
{
    ParticleMainSettings::RegisterFieldRenames();
    InitializeShapeModuleProperties();
    CreateParticleSystemManager();
    if (MessageDispatchTable* table = GetMessageDispatchTable())
    {
        table->RegisterHandler(GetTypeStatic(), kDidModifyMesh,
                               &MemberMessageHandler<ParticleSystem, &ParticleSystem::OnMeshModified>);
        table->RegisterHandler(GetTypeStatic(), kDidModifyMeshDelete,
                               &MemberMessageHandler<ParticleSystem, &ParticleSystem::OnMeshDeleted>);
    }
    // Each index stays at -1 when its dispatcher does not exist. The first system is registered
    // without a callback, while the second has hierarchy changes delivered to OnHierarchyChanged.
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        s_TransformChangeSystem = dispatch->AddSystem(kTransformChangeKindsTRS);
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
        s_HierarchyChangeSystem = dispatch->AddSystem(kHierarchyChangeChildren, &ParticleSystem::OnHierarchyChanged);
}

// The change systems are removed before the manager is destroyed, the reverse of the order in
// ClassInit.
void ParticleSystem::ClassCleanup()
{
    if (TransformChangeDispatch* dispatch = GetTransformChangeDispatch())
        dispatch->RemoveSystem(s_TransformChangeSystem);
    if (TransformHierarchyChangeDispatch* dispatch = GetTransformHierarchyChangeDispatch())
        dispatch->RemoveSystem(s_HierarchyChangeSystem);
    DestroyParticleSystemManager();
}

// Only hands the two class callbacks to the registry; neither is called here.
void RegisterParticleSystemClass(TypeRegistry& registry)
{
    TypeCallbacks callbacks;
    callbacks.initializer = &ParticleSystem::ClassInit;
    callbacks.cleanup = &ParticleSystem::ClassCleanup;
    ParticleSystem::RegisterClassType(registry, callbacks);
}
