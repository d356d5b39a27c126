#pragma once
// TimeManager: the project-wide global manager (manager-table slot 7) that keeps the game clock.
// Two clocks: the frame clock (the dynamic set), advanced once per frame by UpdateFrameTime from
// real time within fixed limits, and the fixed-step clock, advanced by StepFixed in whole steps
// of "Fixed Timestep" until it has caught up with the frame clock. Every getter reads the active
// set, a copy of the fixed set while a fixed step runs and of the dynamic set otherwise.
//
// The player loop calls, once per frame: UpdateFrameTime at the start of the frame, then
// `while (StepFixed()) { fixed-step phases }`; ResetTime(true) before the first scene, then
// OnLevelLoaded on each scene activation and RequestNominalFrame on each pause-state change.
// After a reset or a level load, the first frame update only records real time and the second
// advances by exactly 0.02 s x time scale, so a load's duration never shows as one long frame.
//
// Real time comes from a platform clock, GetTimeSinceStartup (the monotonic clock) unless
// another one is injected with SetPlatformClock. RegisterTimeManagerClasses installs, as the
// object model's time source, a clock that reads whichever manager sits in slot 7 (all zero
// while the slot is empty).
//
// Stored form, after the GlobalGameManager part (which stores nothing): "Fixed Timestep",
// "Maximum Allowed Timestep", "m_TimeScale", "Maximum Particle Timestep", four floats in that
// order. Nothing else of the manager is stored.
//
// Threads: main thread only, no locks. Failure: SetTimeScale refuses a scale outside [0, 100]
// (or NaN) with a logged error; stored settings out of range are corrected by CheckConsistency
// without a message. Nothing throws.

#include "Runtime/Objects/GameManager.h"

#include <cstdint>

class TypeRegistry;

// The values of one clock.
struct TimeSet
{
    double time = 0.0;
    // time before the last advance
    double previousTime = 0.0;
    // real time since the manager's real-time base that belongs to time
    double unscaledTime = 0.0;
    float deltaTime = 0.0f;
    float unscaledDeltaTime = 0.0f;
    float smoothDeltaTime = 0.0f;
    // bias correction of the smoothing; 0 restarts it
    float smoothingWeight = 0.0f;
    // 1 / deltaTime, or 1 when deltaTime is not above 0.00001
    float inverseDeltaTime = 0.0f;
};

// Seconds as a double since the first call, which answers 0 (CLOCK_MONOTONIC).
double GetTimeSinceStartup();

class TimeManager : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(TimeManager, GlobalGameManager)
    VIREL_DECLARE_SERIALIZE(TimeManager)
    static constexpr int32_t kPersistentTypeID = 5;

    static constexpr float kDefaultFixedTimestep = 0.02f;
    static constexpr float kDefaultMaximumTimestep = 1.0f / 3.0f;
    static constexpr float kDefaultMaximumParticleTimestep = 0.03f;
    // The length of a nominal frame at time scale 1.
    static constexpr float kNominalFrameTime = 0.02f;
    // The smallest advance of a frame at time scale 1.
    static constexpr float kMinimumFrameTime = 0.00001f;
    static constexpr float kMinimumFixedTimestep = 0.0001f;
    static constexpr float kMaximumFixedTimestep = 10.0f;
    static constexpr float kMaximumTimeScale = 100.0f;

    // Real time in seconds; context is what SetPlatformClock was given.
    typedef double (*PlatformClockFunction)(void* context);

    // Every field zero but the four stored settings, which take their defaults, then
    // ResetTime with the engine's play-mode flag.
    TimeManager(MemoryLabel label, ObjectCreationMode mode);
    ~TimeManager() override;

    // The four stored settings back to their defaults.
    void Reset() override;
    // Clamps "Fixed Timestep" to [0.0001, 10], raises both maximum steps to it and brings a
    // stored time scale into [0, 100].
    void CheckConsistency() override;
    // Runs CheckConsistency (a fixed step of 0 would make StepFixed loop for ever), then fits
    // the fixed set's smoothed and inverse delta to the fixed step.
    void AwakeFromLoad(AwakeFromLoadMode mode) override;

    // Restarts both clocks at 0; playing gives the frame clock a delta of 0.02 s.
    void ResetTime(bool playing);
    // Advances the frame clock; once per frame, before the fixed steps.
    void UpdateFrameTime();
    // True: one fixed step is to run now and the fixed set is active. False: the fixed clock
    // has caught up and the dynamic set is active again.
    bool StepFixed();
    // Whether the next StepFixed answers true.
    bool IsFixedStepDue() const;
    // A scene was activated: the time since level load restarts and the next two frame
    // updates skip, then advance nominally.
    void OnLevelLoaded();
    // The next frame advance is nominal and the smoothing restarts.
    void RequestNominalFrame();

    // Stores a scale in [0, 100]; anything else, NaN too, is a logged error and changes nothing.
    void SetTimeScale(float scale);
    float GetTimeScale() const { return m_TimeScale; }
    // Platform clock minus the base of the last ResetTime.
    double GetRealtimeSinceStartup() const;
    // Null restores GetTimeSinceStartup. Takes effect from the next clock read; the caller
    // usually calls ResetTime next.
    void SetPlatformClock(PlatformClockFunction clock, void* context);

    // The values of the active set.
    double GetCurTime() const { return m_ActiveSet.time; }
    float GetDeltaTime() const { return m_ActiveSet.deltaTime; }
    double GetUnscaledTime() const { return m_ActiveSet.unscaledTime; }
    float GetUnscaledDeltaTime() const { return m_ActiveSet.unscaledDeltaTime; }
    float GetSmoothDeltaTime() const { return m_ActiveSet.smoothDeltaTime; }
    float GetInverseDeltaTime() const { return m_ActiveSet.inverseDeltaTime; }
    // Active time minus the frame time of the last level load, in double.
    double GetTimeSinceLevelLoad() const { return m_ActiveSet.time + m_LevelOffset; }
    const TimeSet& GetActiveSet() const { return m_ActiveSet; }
    const TimeSet& GetFixedSet() const { return m_FixedSet; }
    const TimeSet& GetDynamicSet() const { return m_DynamicSet; }
    double GetFixedTime() const { return m_FixedSet.time; }
    double GetFrameTime() const { return m_DynamicSet.time; }
    bool IsInFixedStep() const { return m_InFixedStep; }

    // Frames updated since the last ResetTime.
    int32_t GetFrameCount() const { return m_FrameCounter; }
    int32_t GetAuxFrameCount() const { return m_AuxFrameCounter; }
    // 0 = off; with a rate each frame advances by 1 / rate x time scale, whatever real time did.
    int32_t GetCaptureRate() const { return m_CaptureRate; }
    void SetCaptureRate(int32_t rate) { m_CaptureRate = rate > 0 ? rate : 0; }

    float GetFixedTimestep() const { return m_FixedSet.deltaTime; }
    float GetMaximumTimestep() const { return m_MaximumTimestep; }
    float GetMaximumParticleTimestep() const { return m_MaximumParticleTimestep; }

    template <typename TransferFunction> void Transfer(TransferFunction& transfer);

private:
    double PlatformTime() const;

    TimeSet m_FixedSet;
    TimeSet m_DynamicSet;
    TimeSet m_ActiveSet;
    bool m_SkipNextFrame;
    bool m_NominalNextFrame;
    bool m_ForceFixedStep;
    int32_t m_FrameCounter;
    int32_t m_AuxFrameCounter;
    int32_t m_CaptureRate;
    // real time minus frame time, re-based after every advance
    double m_DynamicBase;
    // platform clock at the last ResetTime
    double m_RealtimeBase;
    // minus the frame time at the last level load
    double m_LevelOffset;
    bool m_InFixedStep;
    float m_TimeScale;
    float m_MaximumTimestep;
    float m_MaximumParticleTimestep;
    PlatformClockFunction m_PlatformClock;
    void* m_PlatformClockContext;
};

// The manager in slot 7, or null when the slot is empty or holds another class.
TimeManager* GetTimeManager();

// Registers the class and installs the time source that reads the manager in slot 7.
void RegisterTimeManagerClasses(TypeRegistry& registry);

template <typename TransferFunction> void TimeManager::Transfer(TransferFunction& transfer)
{
    Super::Transfer(transfer);
    transfer.Transfer(m_FixedSet.deltaTime, "Fixed Timestep");
    transfer.Transfer(m_MaximumTimestep, "Maximum Allowed Timestep");
    transfer.Transfer(m_TimeScale, "m_TimeScale");
    transfer.Transfer(m_MaximumParticleTimestep, "Maximum Particle Timestep");
}
