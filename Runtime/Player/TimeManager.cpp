/*
 * Turns readings of a platform clock into a scaled frame time and lets a fixed-step time follow
 * it. UpdateFrameTime writes the dynamic set; StepFixed then moves the fixed set towards it and
 * switches the active set, returning it to the dynamic set only on the call that answers false, so
 * the caller must loop until then. One-shot flags left by ResetTime, OnLevelLoaded and
 * RequestNominalFrame steer the next update or step. m_DynamicBase links the platform clock to
 * frame time and is moved after each advance.
 */
#include "Runtime/Player/TimeManager.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TimeSource.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <cmath>
#include <time.h>

VIREL_IMPLEMENT_OBJECT_CLASS(TimeManager, "", TimeManager::kPersistentTypeID)
VIREL_IMPLEMENT_SERIALIZE(TimeManager)

namespace
{
// Timestep comparisons are made against these float constants widened to double, so they
// match the float values a project stores.
const double kMinimumFrameTimeDouble = static_cast<double>(TimeManager::kMinimumFrameTime);
const float kTimeScaleOneTolerance = 0.000001f;
const float kSmoothingFactor = 0.2f;

double MonotonicSeconds()
{
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

double DefaultPlatformClock(void* /*context*/)
{
    return GetTimeSinceStartup();
}

// What the object model's timed work reads: the manager in slot 7, whichever it is, so loading
// or replacing the manager needs no re-installation.
class SlotTimeSource : public ITimeSource
{
public:
    double GetFixedTime() const override
    {
        const TimeManager* manager = GetTimeManager();
        return manager != nullptr ? manager->GetFixedTime() : 0.0;
    }
    double GetFrameTime() const override
    {
        const TimeManager* manager = GetTimeManager();
        return manager != nullptr ? manager->GetFrameTime() : 0.0;
    }
    double GetCurrentTime() const override
    {
        const TimeManager* manager = GetTimeManager();
        return manager != nullptr ? manager->GetCurTime() : 0.0;
    }
    int32_t GetFrameCount() const override
    {
        const TimeManager* manager = GetTimeManager();
        return manager != nullptr ? manager->GetFrameCount() : 0;
    }
};

// Has static lifetime because RegisterTimeManagerClasses hands out its address.
SlotTimeSource s_SlotTimeSource;
} // namespace

double GetTimeSinceStartup()
{
    static const double s_Start = MonotonicSeconds();
    return MonotonicSeconds() - s_Start;
}

TimeManager::TimeManager(MemoryLabel label, ObjectCreationMode mode)
    : Super(label, mode), m_SkipNextFrame(false), m_NominalNextFrame(false), m_ForceFixedStep(false), m_FrameCounter(0),
      m_AuxFrameCounter(0), m_CaptureRate(0), m_DynamicBase(0.0), m_RealtimeBase(0.0), m_LevelOffset(0.0),
      m_InFixedStep(false), m_TimeScale(0.0f), m_MaximumTimestep(0.0f), m_MaximumParticleTimestep(0.0f),
      m_PlatformClock(&DefaultPlatformClock), m_PlatformClockContext(nullptr)
{
    // Objects made at run time are not always reset after construction; a time scale and
    // maximum step of 0 would freeze the clock.
    TimeManager::Reset();
    // Must follow Reset: it divides by the fixed step, which is 0 in a fresh TimeSet. It also
    // reads the platform clock set in the initialiser list.
    ResetTime(IsPlayModeActive());
}

TimeManager::~TimeManager() = default;

void TimeManager::Reset()
{
    Super::Reset();
    // The setting is stored in the fixed set's own deltaTime, so ResetTime must not clear that
    // field with the others.
    m_FixedSet.deltaTime = kDefaultFixedTimestep;
    m_TimeScale = 1.0f;
    m_MaximumTimestep = kDefaultMaximumTimestep;
    m_MaximumParticleTimestep = kDefaultMaximumParticleTimestep;
}

void TimeManager::CheckConsistency()
{
    Super::CheckConsistency();
    // Written so that NaN takes the lower bound too.
    float& fixedStep = m_FixedSet.deltaTime;
    if (!(fixedStep >= kMinimumFixedTimestep))
        fixedStep = kMinimumFixedTimestep;
    else if (fixedStep > kMaximumFixedTimestep)
        fixedStep = kMaximumFixedTimestep;
    // Runs after the fixed step is clamped, since both maximums are raised to the final value: a
    // stored step of 0.5 lifts a maximum of 0.333 to 0.5.
    if (!(m_MaximumTimestep >= fixedStep))
        m_MaximumTimestep = fixedStep;
    if (!(m_MaximumParticleTimestep >= fixedStep))
        m_MaximumParticleTimestep = fixedStep;
    // NaN fails both range comparisons below, so it needs a branch of its own.
    if (std::isnan(m_TimeScale))
        m_TimeScale = 1.0f;
    else if (m_TimeScale < 0.0f)
        m_TimeScale = 0.0f;
    else if (m_TimeScale > kMaximumTimeScale)
        m_TimeScale = kMaximumTimeScale;
}

void TimeManager::AwakeFromLoad(AwakeFromLoadMode mode)
{
    Super::AwakeFromLoad(mode);
    // Not every load runs the consistency check, and StepFixed never ends with a step of 0.
    CheckConsistency();
    // StepFixed copies these two values without recomputing them, so they must be refitted
    // whenever a load changes the step. A step of 0.02 gives an inverse of 50.
    m_FixedSet.smoothDeltaTime = m_FixedSet.deltaTime;
    m_FixedSet.inverseDeltaTime = 1.0f / m_FixedSet.deltaTime;
}

double TimeManager::PlatformTime() const
{
    return m_PlatformClock(m_PlatformClockContext);
}

void TimeManager::SetPlatformClock(PlatformClockFunction clock, void* context)
{
    // Both time bases still hold readings of the previous clock. Without a ResetTime, a clock with
    // another origin makes the next real-time difference jump.
    m_PlatformClock = clock != nullptr ? clock : &DefaultPlatformClock;
    m_PlatformClockContext = clock != nullptr ? context : nullptr;
}

void TimeManager::ResetTime(bool playing)
{
    m_DynamicSet.time = 0.0;
    m_DynamicSet.previousTime = 0.0;
    m_DynamicSet.unscaledTime = 0.0;
    const float startDelta = playing ? kNominalFrameTime : 0.0f;
    m_DynamicSet.deltaTime = startDelta;
    m_DynamicSet.unscaledDeltaTime = startDelta;
    m_DynamicSet.inverseDeltaTime = playing ? 1.0f / kNominalFrameTime : 0.0f;
    m_DynamicSet.smoothDeltaTime = 0.0f;
    m_DynamicSet.smoothingWeight = 0.0f;

    m_FixedSet.time = 0.0;
    m_FixedSet.previousTime = 0.0;
    m_FixedSet.unscaledTime = 0.0;
    m_FixedSet.unscaledDeltaTime = m_FixedSet.deltaTime;
    m_FixedSet.inverseDeltaTime = 1.0f / m_FixedSet.deltaTime;

    m_ActiveSet = m_DynamicSet;
    m_InFixedStep = false;

    m_SkipNextFrame = true;
    m_NominalNextFrame = true;
    // Lets the first StepFixed answer true although both clocks stand at 0, so one fixed step runs
    // at time 0 before the regular ones.
    m_ForceFixedStep = true;
    m_FrameCounter = 0;
    m_AuxFrameCounter = 0;
    m_CaptureRate = 0;

    // One reading serves both bases, so real time and frame time start from the same instant.
    m_RealtimeBase = PlatformTime();
    m_DynamicBase = m_RealtimeBase;
    m_LevelOffset = 0.0;
}

void TimeManager::UpdateFrameTime()
{
    ++m_FrameCounter;
    ++m_AuxFrameCounter;

    const double now = PlatformTime();
    const double real = now - m_RealtimeBase;
    // Unscaled time follows the clock on skipped and captured frames too, and its delta is not
    // limited by the maximum timestep.
    m_DynamicSet.unscaledDeltaTime = static_cast<float>(real - m_DynamicSet.unscaledTime);
    m_DynamicSet.unscaledTime = real;

    const double oldTime = m_DynamicSet.time;
    const bool nominal = m_NominalNextFrame;
    double newTime;
    // A rate of 25 at time scale 0.5 advances 0.02 s per frame. A pending nominal request is used
    // up by a captured frame, because the flag is cleared at the end either way.
    if (m_CaptureRate >= 1)
    {
        // Capture mode advances by the rate alone; the skip flag waits for it to end.
        newTime = oldTime + static_cast<double>(1.0f / static_cast<float>(m_CaptureRate) * m_TimeScale);
    }
    else
    {
        if (m_SkipNextFrame)
        {
            // Returning here leaves m_NominalNextFrame set, so after a reset or level load the
            // next update takes the nominal branch. That branch does not read m_DynamicBase, which
            // is stale after the skip.
            m_SkipNextFrame = false;
            return;
        }
        if (nominal)
            newTime = oldTime + static_cast<double>(m_TimeScale * kNominalFrameTime);
        else
        {
            // Real time since the last advance. If that one ended at clock 10.0 with frame time
            // 4.0, the base is 6.0; at clock 10.05 elapsed is 0.05. Scale 1 then gives 4.05 and
            // scale 0.5 gives 4.025.
            const double elapsed = (now - m_DynamicBase) - oldTime;
            // The limit applies before scaling, so at time scale 2 a frame can advance by twice
            // the maximum timestep.
            if (elapsed > static_cast<double>(m_MaximumTimestep))
                newTime = oldTime + static_cast<double>(m_MaximumTimestep * m_TimeScale);
            else if (elapsed < kMinimumFrameTimeDouble)
                newTime = oldTime + static_cast<double>(m_TimeScale * kMinimumFrameTime);
            else if (std::fabs(m_TimeScale - 1.0f) <= kTimeScaleOneTolerance)
                // Locked to real time in double, so no float error accumulates.
                newTime = now - m_DynamicBase;
            else
                newTime = oldTime + static_cast<double>(static_cast<float>(elapsed) * m_TimeScale);
        }
    }

    const float delta = static_cast<float>(newTime - oldTime);
    // At time scale 0 delta is 0, and this test avoids the division.
    m_DynamicSet.inverseDeltaTime = delta > kMinimumFrameTime ? 1.0f / delta : 1.0f;

    // The weight corrects the bias of a smoothing that starts from 0: the first value after a
    // restart is delta itself.
    m_DynamicSet.smoothingWeight = m_DynamicSet.smoothingWeight * (1.0f - kSmoothingFactor) + kSmoothingFactor;
    // The weight runs 0.2, 0.36, 0.488 and on towards 1, so k falls from 1 through 0.556 towards
    // 0.2. Deltas of 0.02 and then 0.04 smooth to 0.02 and about 0.031.
    const float k = kSmoothingFactor / m_DynamicSet.smoothingWeight;
    m_DynamicSet.smoothDeltaTime = delta * k + m_DynamicSet.smoothDeltaTime * (1.0f - k);

    m_DynamicSet.previousTime = oldTime;
    m_DynamicSet.time = newTime;
    m_DynamicSet.deltaTime = delta;
    m_ActiveSet = m_DynamicSet;
    // Moving the base drops real time that clamping or scaling left out, so later frames do not
    // try to catch up.
    m_DynamicBase = now - newTime;

    if (nominal)
    {
        m_NominalNextFrame = false;
        // Cleared after the copy to the active set, so the next frame's k is 1 and the nominal
        // delta drops out of the smoothing.
        m_DynamicSet.smoothingWeight = 0.0f;
    }
}

bool TimeManager::StepFixed()
{
    // With a step of 0.02 and a frame time of 0.05, steps run to 0.02 and 0.04; 0.06 is not due,
    // and the remaining 0.01 waits for a later frame.
    const bool due = m_FixedSet.time + static_cast<double>(m_FixedSet.deltaTime) <= m_DynamicSet.time;
    if (!due && !m_ForceFixedStep)
    {
        m_ActiveSet = m_DynamicSet;
        m_InFixedStep = false;
        return false;
    }

    m_FixedSet.previousTime = m_FixedSet.time;
    // A forced step runs at the current fixed time.
    if (due && !m_ForceFixedStep)
        m_FixedSet.time += static_cast<double>(m_FixedSet.deltaTime);

    if (m_TimeScale != 0.0f)
    {
        // Converts the fixed clock's lag back to real time. Frame time 0.05, unscaled time 1.0,
        // fixed time 0.04 and scale 0.5 give 1.0 - 0.01 / 0.5 = 0.98. At scale 0 the last values
        // stay, since the division has no answer.
        const double unscaled =
            m_DynamicSet.unscaledTime + (m_FixedSet.time - m_DynamicSet.time) / static_cast<double>(m_TimeScale);
        m_FixedSet.unscaledDeltaTime = static_cast<float>(unscaled - m_FixedSet.unscaledTime);
        m_FixedSet.unscaledTime = unscaled;
    }

    m_ActiveSet = m_FixedSet;
    m_InFixedStep = true;
    m_ForceFixedStep = false;
    return true;
}

bool TimeManager::IsFixedStepDue() const
{
    // Must stay the same condition as in StepFixed, or the two answers drift apart.
    return m_FixedSet.time + static_cast<double>(m_FixedSet.deltaTime) <= m_DynamicSet.time || m_ForceFixedStep;
}

void TimeManager::OnLevelLoaded()
{
    m_LevelOffset = -m_DynamicSet.time;
    m_SkipNextFrame = true;
    m_NominalNextFrame = true;
}

void TimeManager::RequestNominalFrame()
{
    m_NominalNextFrame = true;
}

void TimeManager::SetTimeScale(float scale)
{
    if (scale >= 0.0f && scale <= kMaximumTimeScale)
        m_TimeScale = scale;
    else
        ErrorString("Time.timeScale is out of range. Needs to be between 0 and 100.");
}

double TimeManager::GetRealtimeSinceStartup() const
{
    // Reads the clock anew, so it moves on within a frame, unlike the unscaled time of the active
    // set.
    return PlatformTime() - m_RealtimeBase;
}

TimeManager* GetTimeManager()
{
    return GetManagerFromTableAs<TimeManager>(ManagerContext::kTimeManager);
}

void RegisterTimeManagerClasses(TypeRegistry& registry)
{
    TimeManager::RegisterClassType(registry);
    SetTimeSource(&s_SlotTimeSource);
}
