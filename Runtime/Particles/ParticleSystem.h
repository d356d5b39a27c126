#pragma once
// ParticleSystem (class 198): the component that owns one particle emitter, with its main
// settings, its 22 modules, its particles and its playback state. It plays, stops and clears,
// keeps itself in the particle manager's list of systems that need per-frame work, follows its
// transform (the three scaling modes and the simulation spaces) and an attached rigidbody's
// velocity, and copies its play-on-awake setting down to the systems below it when its hierarchy
// changes. The per-frame simulation is driven from outside by the frame phases.
//
// Threads: every operation here runs on the main thread. A scheduled update job is the only
// other writer of the storage and the playback state; CompletePendingUpdate is the point every
// main-thread reader or writer passes first. The storage and the module set share one reference
// count with the geometry jobs: whoever drops it to 0 destroys both.
// Failure: playing a system without an active game object does nothing; a custom simulation space
// whose transform does not resolve is the identity.

#include "Runtime/Core/Jobs/JobTypes.h"
#include "Runtime/Objects/Component.h"

#include <cstdint>

class Transform;
struct MessageData;
class TypeRegistry;
struct ParticleMainSettings;
class ParticleModuleSet;
class ParticleStorage;
struct ParticlePlaybackState;
struct TransformRef;

class ParticleSystem : public Virel::Component
{
    VIREL_DECLARE_OBJECT_CLASS(ParticleSystem, Virel::Component)
    VIREL_DECLARE_SERIALIZE(ParticleSystem)

public:
    static constexpr int32_t kPersistentTypeID = 198;

    explicit ParticleSystem(MemoryLabel label, ObjectCreationMode mode = kCreateObjectDefault);
    ~ParticleSystem() override;

    // Leaves the active list before the destructor, which may run on the deletion thread.
    void MainThreadCleanup() override;
    void AwakeFromLoad(AwakeFromLoadMode mode) override;
    void Reset() override;
    void Deactivate(DeactivateOperation operation) override;

    // Starts the system (a restart after a stop: a new cycle, seed and start delay); prewarms a
    // looping system with prewarm set when allowed.
    void Play(bool allowPrewarm = true);
    // Stops emitting; without keepParticles, or with nothing left to show, clears at once.
    void Stop(bool keepParticles);
    void Clear();
    void ClearAndReset();
    bool IsPlaying() const;
    // Whether a system still has something to show at engine time t: a non-looping one until its
    // cycle and its longest lifetime have passed, a stopped one until the longest lifetime has.
    bool IsAliveAt(double time) const;

    void AddToActiveList();
    void RemoveFromActiveList();
    int32_t GetActiveIndex() const { return m_ActiveIndex; }
    void SetActiveIndex(int32_t index) { m_ActiveIndex = index; }

    // Waits for the scheduled update and runs its main-thread part; with waitForGeometry also for
    // the frame's geometry jobs.
    void CompletePendingUpdate(bool waitForGeometry);
    void SetUpdatePending(JobTicket fence);
    bool IsUpdatePending() const { return m_UpdatePending; }

    // Culling of a procedural system that no camera sees (play mode only).
    void Cull();

    void SetTransformInterest(bool on);
    void UpdateTransformState(const Transform& transform);
    // The previous position remembered, then the transform state and the rigidbody sample.
    void RefreshTransform();
    void SampleRigidbodyVelocity();
    void ReserveForExpectedParticles();
    // Sets play-on-awake here and in every system below, stopping at a child without one.
    void PropagatePlayOnAwake(bool value);
    // Re-seeds the modules' generators from the random seed, for the system and its sub-emitters.
    void ResetModules();
    // "OnDidModifyMesh" from the shape's mesh: its triangle cache is rebuilt.
    void OnMeshModified(MessageData& data);
    // "OnDidModifyMeshDelete": the shape's cached mesh is dropped.
    void OnMeshDeleted(MessageData& data);
    void GetUVTileCounts(int32_t& tilesX, int32_t& tilesY) const;

    float GetStartDelay() const;
    void SetStartDelay(float value);
    float GetSimulationSpeed() const;
    void SetSimulationSpeed(float value);
    bool GetLooping() const;
    void SetLooping(bool value);
    float GetLengthInSec() const;
    int32_t GetScalingMode() const;

    ParticleStorage& GetStorage() { return *m_Storage; }
    const ParticleStorage& GetStorage() const { return *m_Storage; }
    ParticleMainSettings& GetMainSettings() { return *m_MainSettings; }
    const ParticleMainSettings& GetMainSettings() const { return *m_MainSettings; }
    ParticlePlaybackState& GetPlaybackState() { return *m_PlaybackState; }
    const ParticlePlaybackState& GetPlaybackState() const { return *m_PlaybackState; }
    ParticleModuleSet& GetModules() { return *m_Modules; }
    const ParticleModuleSet& GetModules() const { return *m_Modules; }

    // The transform-change and hierarchy-change systems of the class (-1 outside its lifetime).
    static int GetTransformChangeSystem();
    static int GetHierarchyChangeSystem();
    static void ClassInit();
    static void ClassCleanup();
    static void OnHierarchyChanged(const TransformRef* refs, uint32_t count);

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    bool HasActiveGameObject() const;
    float GetLongestStartLifetime() const;

    ParticleStorage* m_Storage;
    ParticleMainSettings* m_MainSettings;
    ParticlePlaybackState* m_PlaybackState;
    ParticleModuleSet* m_Modules;
    int32_t m_CollisionQuality = 0;
    int32_t m_CollisionFrameInterval = 0;
    int32_t m_CollisionFrameCountdown = 0;
    int32_t m_RayBudget = 0;
    int32_t m_ActiveIndex = -1;
    bool m_UpdatePending = false;
    JobTicket m_UpdateFence;
};

void RegisterParticleSystemClass(TypeRegistry& registry);

// The storage and the module set of a system go together: a geometry job takes a reference while
// it reads them, and whoever gives back the last one (the system's destructor or that job)
// destroys both, freeing them with the system's memory label.
void AcquireParticleStorageReference(ParticleStorage& storage);
void ReleaseParticleStorageReference(ParticleStorage* storage, ParticleModuleSet* modules, MemoryLabel label);
