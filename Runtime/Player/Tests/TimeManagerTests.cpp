/*
 * Drives a TimeManager from a hand-moved clock and checks its frame time, fixed steps, time scale,
 * level-load and capture handling, and the reading and writing of its settings. The fixture builds
 * managers on one shared FakeClock; Frame moves that clock and updates m_Manager, and RunFixedLoop
 * then runs the fixed steps that the frame made due. A reset leaves one skipped and one nominal
 * frame pending, so tests of ordinary frames call PastStartFrames first. The storage tests produce
 * bytes from StoredSettings, feed them through a plain or a checked read, and compare the getters
 * with the values put in.
 */
#include "Runtime/Player/TimeManager.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/TimeSource.h"
#include "Runtime/Objects/TypeRegistry.h"
#include "Runtime/Persistent/ObjectReading.h"
#include "Runtime/Serialize/BinaryReadTransfer.h"
#include "Runtime/Serialize/BinaryWriteTransfer.h"
#include "Runtime/Serialize/BlockMemoryCacheWriter.h"
#include "Runtime/Serialize/CheckedReadTransfer.h"
#include "Runtime/Serialize/MemoryCacherReadBlocks.h"
#include "Runtime/Serialize/RemapTransfer.h"
#include "Runtime/Serialize/TypeTree.h"
#include "Runtime/Serialize/TypeTreeTransfer.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

namespace
{
// A clock that moves only when a test changes it. Read has the function-plus-context form that
// SetPlatformClock takes, and the context is this object's address, so the clock must outlive each
// manager that uses it.
struct FakeClock
{
    // Starts away from zero, so a manager that used the raw reading instead of the time since its
    // reset would report 100 where the tests expect 0.
    double now = 100.0;
    static double Read(void* context) { return static_cast<FakeClock*>(context)->now; }
};

// The four stored settings, described by their own Transfer so the stored data does not come
// from the class under test. Double fixed step and a missing time scale are the layouts of
// other builds.
struct StoredSettings
{
    float fixedStep = 0.02f;
    float maximumStep = 1.0f / 3.0f;
    float timeScale = 1.0f;
    float particleStep = 0.03f;
    bool fixedStepAsDouble = false;
    bool withTimeScale = true;

    // A plain binary read has no layout description, so the order here must match the manager's
    // own. The checked read also gets a tree built from this function, so the names have to match
    // too.
    template <typename TransferFunction> void Transfer(TransferFunction& transfer)
    {
        if (fixedStepAsDouble)
        {
            // Widening a float to double is exact, so narrowing it again on reading gives back the
            // same float and the tests can compare with EXPECT_EQ. fixedStep itself is not
            // changed.
            double stored = fixedStep;
            transfer.Transfer(stored, "Fixed Timestep");
        }
        else
            transfer.Transfer(fixedStep, "Fixed Timestep");
        transfer.Transfer(maximumStep, "Maximum Allowed Timestep");
        // Leaving the field out shifts the particle step forward by four bytes, so such data can
        // be read only with the tree that describes it.
        if (withTimeScale)
            transfer.Transfer(timeScale, "m_TimeScale");
        transfer.Transfer(particleStep, "Maximum Particle Timestep");
    }
};

// Runs the callback on a transfer that writes to memory and returns what was written. It takes any
// callable, so StoredSettings and a real manager are written the same way and their bytes can be
// compared.
template <typename Writable> std::vector<uint8_t> Write(Writable&& write)
{
    BlockMemoryCacheWriter writer(kMemTempAlloc);
    BinaryWriteTransfer transfer(0);
    transfer.GetCursor().Open(writer);
    write(transfer);
    // The cursor has to finish before the writer is asked for its length and contents.
    transfer.GetCursor().Finish();
    std::vector<uint8_t> bytes(static_cast<size_t>(writer.GetFileLength()));
    writer.CopyTo(bytes.data());
    return bytes;
}

// The parameter is not const because Transfer takes its fields by mutable reference. With the
// default flags the result is four floats, 16 bytes.
std::vector<uint8_t> WriteSettings(StoredSettings& settings)
{
    return Write([&](BinaryWriteTransfer& transfer) { settings.Transfer(transfer); });
}

// Reads settings without a type tree and returns true only if the transfer reports no error and
// the cursor stopped exactly at the end of the bytes. It neither corrects values nor wakes the
// manager; tests call CheckConsistency or AwakeFromLoad themselves.
bool ReadInto(TimeManager& manager, const std::vector<uint8_t>& bytes)
{
    std::vector<uint8_t> storage = bytes;
    // The extra byte keeps the block from being empty even for empty input. The cursor is opened
    // with bytes.size(), so this byte is not part of the readable data.
    storage.push_back(0);
    const uint8_t* blocks[] = {storage.data()};
    MemoryCacherReadBlocks reader(blocks, storage.size(), storage.size());
    BinaryReadTransfer read(0);
    read.GetCursor().Open(reader, 0, bytes.size());
    manager.VirtualTransferRead(read);
    const bool ok = !read.HasError();
    return read.GetCursor().Close() == bytes.size() && ok;
}

// Reads bytes whose layout is given by the tree and may differ from the manager's own. It returns
// nothing; callers judge the result by the manager's getters.
void ReadChecked(TimeManager& manager, const TypeTree& tree, const std::vector<uint8_t>& bytes, uint32_t flags)
{
    std::vector<uint8_t> storage = bytes;
    storage.push_back(0);
    const uint8_t* blocks[] = {storage.data()};
    MemoryCacherReadBlocks reader(blocks, storage.size(), storage.size());
    CheckedReadTransfer transfer(flags);
    transfer.SetupRead(reader, 0, bytes.size(), tree);
    TransferObjectCheckedRead(manager, transfer);
    transfer.EndRead();
}

// Counts how many object references a remap visits. It hands each ID back unchanged, so the remap
// alters nothing.
class CountingFunctor : public GenerateIDFunctor
{
public:
    int calls = 0;
    int32_t GenerateInstanceID(int32_t instanceId, uint32_t) override
    {
        ++calls;
        return instanceId;
    }
};

class TimeManagerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Whatever manager was in the global table is remembered, because a test may replace it.
        // The new manager is not put in the table here; a test that needs it there does so itself.
        m_Previous = GetManagerFromTable(ManagerContext::kTimeManager);
        m_Manager = Make();
    }

    void TearDown() override
    {
        // The table is restored before the managers are deleted, so it does not point at a deleted
        // manager in between.
        SetManagerInTable(ManagerContext::kTimeManager, m_Previous);
        for (TimeManager* manager : m_Made)
            Object::Delete(manager);
    }

    // A manager on the fake clock, reset for playing.
    TimeManager* Make()
    {
        TimeManager* manager = Object::Produce<TimeManager>();
        // Recorded at once so that TearDown deletes it, even when a failed ASSERT leaves the test
        // early.
        m_Made.push_back(manager);
        // The clock is set before the reset because the reset takes its starting point from it. In
        // the other order, real time since startup would not begin at 0 on the fake clock.
        manager->SetPlatformClock(&FakeClock::Read, &m_Clock);
        manager->ResetTime(true);
        return manager;
    }

    // Only m_Manager is updated. Other managers from Make share the clock but take no frame from
    // this call.
    void Frame(double seconds)
    {
        m_Clock.now += seconds;
        m_Manager->UpdateFrameTime();
    }

    // Past the skipped and the nominal frame that follow a reset.
    void PastStartFrames()
    {
        // After a playing reset at scale 1 these two frames leave game time at 0.02 and unscaled
        // time at 1.0; later expectations build on these numbers.
        Frame(0.5);
        Frame(0.5);
    }

    // Steps until no fixed step is due and returns how many ran. The last StepFixed, the one that
    // returns false, also makes the frame set active again, so afterwards GetCurTime reads frame
    // time.
    int RunFixedLoop()
    {
        int steps = 0;
        for (;;)
        {
            // Asked before stepping, since StepFixed changes the state that the answer depends on.
            // Both must agree on every pass, including the last.
            const bool due = m_Manager->IsFixedStepDue();
            const bool stepped = m_Manager->StepFixed();
            EXPECT_EQ(due, stepped);
            if (!stepped)
                break;
            // Turns an endless loop into a test failure instead of a hang.
            if (++steps > 10000)
            {
                ADD_FAILURE() << "the fixed loop does not end";
                break;
            }
        }
        return steps;
    }

    // Managers hold this member's address; TearDown deletes them while the fixture, and so the
    // clock, still exists.
    FakeClock m_Clock;
    TimeManager* m_Manager = nullptr;
    GameManager* m_Previous = nullptr;
    std::vector<TimeManager*> m_Made;
};

TEST_F(TimeManagerTest, IsTheGlobalManagerOfSlotSevenAndTheObjectModelsClock)
{
    const TypeRecord* record = GetTypeRegistry()->FindByPersistentId(5);
    ASSERT_NE(nullptr, record);
    EXPECT_STREQ("TimeManager", record->className);
    EXPECT_STREQ("", record->classNamespace);
    EXPECT_EQ(TimeManager::GetTypeStatic(), GetExpectedManagerType(ManagerContext::kTimeManager));

    // The source is fetched once and kept while the table changes. It must look the manager up on
    // each call: zeros while the slot is empty, m_Manager's values once it is filled.
    ITimeSource* source = GetTimeSource();
    ASSERT_NE(nullptr, source);
    SetManagerInTable(ManagerContext::kTimeManager, nullptr);
    EXPECT_EQ(nullptr, GetTimeManager());
    EXPECT_EQ(0.0, source->GetCurrentTime());
    EXPECT_EQ(0, source->GetFrameCount());

    SetManagerInTable(ManagerContext::kTimeManager, m_Manager);
    EXPECT_EQ(m_Manager, GetTimeManager());
    PastStartFrames();
    Frame(0.1);
    // One step is left open on purpose, so the current time is the fixed set's. RunFixedLoop below
    // closes it, and the current time becomes the frame time again.
    ASSERT_TRUE(m_Manager->StepFixed());
    EXPECT_EQ(m_Manager->GetFixedSet().time, source->GetFixedTime());
    EXPECT_EQ(m_Manager->GetDynamicSet().time, source->GetFrameTime());
    EXPECT_EQ(m_Manager->GetFixedSet().time, source->GetCurrentTime());
    EXPECT_EQ(3, source->GetFrameCount());
    RunFixedLoop();
    EXPECT_EQ(m_Manager->GetDynamicSet().time, source->GetCurrentTime());
}

TEST_F(TimeManagerTest, ConstructionGivesTheStoredDefaultsAndAResetClock)
{
    EXPECT_EQ(0.02f, m_Manager->GetFixedTimestep());
    EXPECT_EQ(1.0f, m_Manager->GetTimeScale());
    EXPECT_EQ(0.33333334f, m_Manager->GetMaximumTimestep());
    EXPECT_EQ(0.03f, m_Manager->GetMaximumParticleTimestep());

    struct Case
    {
        bool playing;
        float delta;
        float inverse;
    };
    // The playing flag affects only the active set: a reset for playing starts with a 0.02 delta
    // and inverse 50, any other with 0 for both. The fixed set is the same either way.
    for (const Case& c : {Case{true, 0.02f, 50.0f}, Case{false, 0.0f, 0.0f}})
    {
        m_Manager->ResetTime(c.playing);
        const TimeSet& active = m_Manager->GetActiveSet();
        EXPECT_EQ(0.0, active.time);
        EXPECT_EQ(c.delta, active.deltaTime) << c.playing;
        EXPECT_EQ(c.delta, active.unscaledDeltaTime) << c.playing;
        EXPECT_EQ(c.inverse, active.inverseDeltaTime) << c.playing;
        EXPECT_EQ(0.02f, m_Manager->GetFixedSet().unscaledDeltaTime);
        EXPECT_EQ(50.0f, m_Manager->GetFixedSet().inverseDeltaTime);
        EXPECT_EQ(0, m_Manager->GetFrameCount());
        EXPECT_EQ(0.0, m_Manager->GetRealtimeSinceStartup());
    }
}

TEST_F(TimeManagerTest, AfterAResetOneFrameIsSkippedOneIsNominalThenRealTimeIsFollowed)
{
    // Copied by value, so the values from the reset remain for comparison after the frame update.
    const TimeSet before = m_Manager->GetActiveSet();
    Frame(0.5);
    // Skipped: only real time is recorded, and the getters still read the reset values.
    EXPECT_EQ(1, m_Manager->GetFrameCount());
    EXPECT_EQ(1, m_Manager->GetAuxFrameCount());
    EXPECT_EQ(0.0, m_Manager->GetDynamicSet().time);
    EXPECT_EQ(0.5, m_Manager->GetDynamicSet().unscaledTime);
    EXPECT_EQ(0.5f, m_Manager->GetDynamicSet().unscaledDeltaTime);
    EXPECT_EQ(before.deltaTime, m_Manager->GetDeltaTime());
    EXPECT_EQ(before.unscaledTime, m_Manager->GetUnscaledTime());

    // The nominal frame moves game time by 0.02 however long it really took, while unscaled time
    // takes all of it: 0.5 + 3.0 = 3.5.
    Frame(3.0);
    EXPECT_EQ(static_cast<double>(0.02f), m_Manager->GetCurTime());
    EXPECT_EQ(0.02f, m_Manager->GetDeltaTime());
    EXPECT_EQ(0.02f, m_Manager->GetSmoothDeltaTime());
    EXPECT_EQ(3.5, m_Manager->GetUnscaledTime());
    EXPECT_EQ(3.0f, m_Manager->GetUnscaledDeltaTime());

    Frame(0.05);
    EXPECT_NEAR(static_cast<double>(0.02f) + 0.05, m_Manager->GetCurTime(), 1e-12);
    EXPECT_NEAR(0.05f, m_Manager->GetDeltaTime(), 1e-7f);
    // The smoothing restarted after the nominal frame.
    EXPECT_EQ(m_Manager->GetDeltaTime(), m_Manager->GetSmoothDeltaTime());
    // previousTime is the game time before this frame, 0.02 from the nominal one; the frame then
    // moved it to 0.07.
    EXPECT_EQ(static_cast<double>(0.02f), m_Manager->GetActiveSet().previousTime);
    EXPECT_EQ(3, m_Manager->GetFrameCount());
    EXPECT_NEAR(3.55, m_Manager->GetRealtimeSinceStartup(), 1e-12);
}

TEST_F(TimeManagerTest, FrameAdvanceIsCappedFlooredAndScaled)
{
    struct Case
    {
        float scale;
        double elapsed;
        double advance;
    };
    // Cap and floor apply to the real elapsed time, before the scale. Two seconds at scale 2
    // become 0.33333334 * 2, and 0.01 s at scale 100 becomes 1.0, beyond the cap. A scale of
    // 1.0000005 counts as 1: multiplying would give 0.10000005, far outside the 1e-12 tolerance.
    const Case cases[] = {
        {1.0f, 2.0, static_cast<double>(0.33333334f)},
        {2.0f, 2.0, static_cast<double>(0.33333334f * 2.0f)},
        {1.0f, 0.0, static_cast<double>(0.00001f)},
        {3.0f, 0.000001, static_cast<double>(3.0f * 0.00001f)},
        {0.5f, 0.1, static_cast<double>(static_cast<float>(0.1) * 0.5f)},
        {1.0000005f, 0.1, 0.1},
        {100.0f, 0.01, static_cast<double>(static_cast<float>(0.01) * 100.0f)},
    };
    for (const Case& c : cases)
    {
        m_Manager->ResetTime(true);
        m_Manager->SetTimeScale(c.scale);
        PastStartFrames();
        Frame(0.05);
        const double before = m_Manager->GetCurTime();
        Frame(c.elapsed);
        EXPECT_NEAR(c.advance, m_Manager->GetCurTime() - before, 1e-12) << c.scale << " " << c.elapsed;
        // The delta is the difference of the two double times rounded to float, so it agrees with
        // how far game time really moved.
        EXPECT_EQ(static_cast<float>(m_Manager->GetCurTime() - before), m_Manager->GetDeltaTime());
        // The smallest advance counts as no time for the inverse.
        const float delta = m_Manager->GetDeltaTime();
        EXPECT_EQ(delta > 0.00001f ? 1.0f / delta : 1.0f, m_Manager->GetInverseDeltaTime());
        // The unscaled delta is the raw elapsed time, without cap, floor or scale.
        EXPECT_EQ(static_cast<float>(c.elapsed), m_Manager->GetUnscaledDeltaTime());
    }
}

TEST_F(TimeManagerTest, AtScaleOneFrameTimeStaysLockedToRealTime)
{
    PastStartFrames();
    const double start = m_Clock.now;
    const double startTime = m_Manager->GetCurTime();
    const int frames = 20000;
    for (int i = 1; i <= frames; ++i)
    {
        // Each reading is computed from the start instead of added up, so the test clock gathers
        // no rounding error of its own over the 333 seconds.
        m_Clock.now = start + i / 60.0;
        m_Manager->UpdateFrameTime();
    }
    // Summing float frame lengths would drift by several microseconds here.
    EXPECT_NEAR(startTime + frames / 60.0, m_Manager->GetCurTime(), 1e-9);
}

TEST_F(TimeManagerTest, SmoothedDeltaIsBiasCorrected)
{
    PastStartFrames();
    for (int i = 0; i < 5; ++i)
    {
        Frame(0.04);
        // A smoothing that started from 0 without correction would read far below 0.04.
        EXPECT_NEAR(0.04f, m_Manager->GetSmoothDeltaTime(), 1e-6f) << i;
    }
    Frame(0.09);
    // One longer frame must pull the average up, but by less than 0.02 of the 0.05 jump.
    const float smooth = m_Manager->GetSmoothDeltaTime();
    EXPECT_GT(smooth, 0.04f);
    EXPECT_LT(smooth, 0.06f);
}

TEST_F(TimeManagerTest, FixedLoopRunsTheForcedStepThenCatchesUpWithTheFrameClock)
{
    Frame(0.5);
    // The forced first step runs at fixed time 0 with the fixed set active.
    EXPECT_TRUE(m_Manager->IsFixedStepDue());
    ASSERT_TRUE(m_Manager->StepFixed());
    EXPECT_TRUE(m_Manager->IsInFixedStep());
    EXPECT_EQ(0.0, m_Manager->GetCurTime());
    EXPECT_EQ(0.02f, m_Manager->GetDeltaTime());
    // With no step due, StepFixed returns false and hands the active set back to the frame clock.
    EXPECT_FALSE(m_Manager->StepFixed());
    EXPECT_FALSE(m_Manager->IsInFixedStep());
    EXPECT_EQ(m_Manager->GetDynamicSet().time, m_Manager->GetCurTime());

    Frame(0.5);
    // Fixed time 0 plus 0.02 lands exactly on frame time 0.02, and a step that just reaches frame
    // time counts as due.
    EXPECT_EQ(1, RunFixedLoop());
    EXPECT_EQ(static_cast<double>(0.02f), m_Manager->GetFixedTime());

    // A 2 s frame adds the capped 0.33333334 s: with 0.02 carried, sixteen steps follow.
    Frame(2.0);
    EXPECT_EQ(16, RunFixedLoop());
    // Fixed time stops at about 0.34 with frame time at about 0.3533; one more step to 0.36 would
    // pass it.
    const double fixedTime = m_Manager->GetFixedTime();
    const double frameTime = m_Manager->GetFrameTime();
    EXPECT_LE(fixedTime, frameTime);
    EXPECT_GT(fixedTime + 0.02f, frameTime);
    EXPECT_NEAR(fixedTime - 0.02f, m_Manager->GetFixedSet().previousTime, 1e-12);

    // Each step's unscaled time is where real time stood when frame time reached the step.
    const TimeSet& fixed = m_Manager->GetFixedSet();
    const TimeSet& dynamic = m_Manager->GetDynamicSet();
    // At scale 1 a gap in game time is the same gap in real time: 3.0 + (0.34 - 0.3533) is about
    // 2.9867.
    EXPECT_NEAR(dynamic.unscaledTime + (fixed.time - dynamic.time), fixed.unscaledTime, 1e-12);
}

TEST_F(TimeManagerTest, FixedStepsPerFrameAreBoundedByTheMaximumStep)
{
    PastStartFrames();
    // Clears the forced step and the catch-up from the start frames, which would otherwise be
    // counted in the first frame below.
    RunFixedLoop();
    for (int frame = 0; frame < 50; ++frame)
    {
        Frame(5.0);
        // The cap of 0.33333334 s holds about 16.67 steps of 0.02, so the carried remainder makes
        // it 16 in some frames and 17 in others.
        const int steps = RunFixedLoop();
        EXPECT_GE(steps, 16) << frame;
        EXPECT_LE(steps, 17) << frame;
    }
}

TEST_F(TimeManagerTest, AtScaleZeroGameTimeStandsStillWhileRealTimeRuns)
{
    PastStartFrames();
    RunFixedLoop();
    m_Manager->SetTimeScale(0.0f);
    const double time = m_Manager->GetCurTime();
    for (int i = 0; i < 3; ++i)
    {
        Frame(0.1);
        EXPECT_EQ(time, m_Manager->GetCurTime());
        EXPECT_EQ(0.0f, m_Manager->GetDeltaTime());
        // A zero delta from scale 0 gives an inverse of 1, unlike the reset for not playing, where
        // it is 0.
        EXPECT_EQ(1.0f, m_Manager->GetInverseDeltaTime());
        EXPECT_FLOAT_EQ(0.1f, m_Manager->GetUnscaledDeltaTime());
        EXPECT_EQ(0, RunFixedLoop());
    }
    // Two start frames of 0.5 and three of 0.1 add up to 1.3, although game time did not move in
    // the last three.
    EXPECT_NEAR(1.3, m_Manager->GetUnscaledTime(), 1e-12);

    // Only a pending forced step runs, and it leaves the fixed clock's unscaled values.
    m_Manager->ResetTime(true);
    m_Manager->SetTimeScale(0.0f);
    Frame(0.1);
    // A copy from before the step, since the loop below works on the fixed set.
    const TimeSet fixedAfterReset = m_Manager->GetFixedSet();
    EXPECT_EQ(1, RunFixedLoop());
    EXPECT_EQ(fixedAfterReset.unscaledTime, m_Manager->GetFixedSet().unscaledTime);
    EXPECT_EQ(fixedAfterReset.unscaledDeltaTime, m_Manager->GetFixedSet().unscaledDeltaTime);
}

TEST_F(TimeManagerTest, TimeScaleOutsideTheRangeIsRefused)
{
    const char kMessage[] = "Time.timeScale is out of range. Needs to be between 0 and 100.";
    struct Case
    {
        float scale;
        bool accepted;
    };
    // Both ends of the range are accepted. NaN has to be refused as well, although it compares
    // false with both limits.
    const Case cases[] = {
        {0.0f, true},
        {100.0f, true},
        {42.5f, true},
        {100.5f, false},
        {-0.1f, false},
        {std::numeric_limits<float>::quiet_NaN(), false},
        {-std::numeric_limits<float>::infinity(), false},
    };
    for (const Case& c : cases)
    {
        // A known accepted value is set first, so a refusal shows as 3.0 staying in place. The
        // capture begins after it and sees only the call under test.
        m_Manager->SetTimeScale(3.0f);
        ConsoleCapture console;
        m_Manager->SetTimeScale(c.scale);
        if (c.accepted)
        {
            EXPECT_EQ(c.scale, m_Manager->GetTimeScale());
            EXPECT_EQ(0u, console.Size()) << console.Text();
        }
        else
        {
            EXPECT_EQ(3.0f, m_Manager->GetTimeScale()) << c.scale;
            EXPECT_EQ(1, console.Count(kMessage)) << console.Text();
        }
    }
}

TEST_F(TimeManagerTest, TimeSinceLevelLoadRestartsAtTheLoadAndStaysUntilTheClockMoves)
{
    PastStartFrames();
    Frame(0.1);
    Frame(0.1);
    const int frames = m_Manager->GetFrameCount();
    // Game time is 0.22 here. The load asks for a skipped and a nominal frame as a reset does, but
    // keeps game time and frame count, so the last check finds about 0.34.
    m_Manager->OnLevelLoaded();
    EXPECT_EQ(0.0, m_Manager->GetTimeSinceLevelLoad());
    Frame(4.0); // the load's duration: skipped
    EXPECT_EQ(0.0, m_Manager->GetTimeSinceLevelLoad());
    Frame(0.1); // nominal
    EXPECT_NEAR(0.02f, m_Manager->GetTimeSinceLevelLoad(), 1e-9);
    Frame(0.1);
    EXPECT_NEAR(0.12, m_Manager->GetTimeSinceLevelLoad(), 1e-7);
    // A level load does not reset the clocks.
    EXPECT_EQ(frames + 3, m_Manager->GetFrameCount());
    EXPECT_GT(m_Manager->GetCurTime(), 0.3);
}

TEST_F(TimeManagerTest, ANominalFrameIgnoresTimeSpentPausedAndRestartsTheSmoothing)
{
    PastStartFrames();
    Frame(0.05);
    Frame(0.05);
    m_Manager->RequestNominalFrame();
    // Unlike after a reset, no frame is skipped first: this one is already nominal and swallows
    // the 30 seconds. The next frame measures from here, and its smoothed value has no trace of
    // the earlier 0.05 frames.
    Frame(30.0);
    EXPECT_EQ(0.02f, m_Manager->GetDeltaTime());
    Frame(0.03);
    EXPECT_NEAR(0.03f, m_Manager->GetDeltaTime(), 1e-6f);
    EXPECT_EQ(m_Manager->GetDeltaTime(), m_Manager->GetSmoothDeltaTime());
}

TEST_F(TimeManagerTest, CaptureRateAdvancesByTheRateAndLeavesTheSkipPending)
{
    m_Manager->SetTimeScale(2.0f);
    m_Manager->SetCaptureRate(25);
    // A capture frame advances by 1 / 25 * 2 = 0.08 whatever the clock does. The 3 s here and the
    // 0 s in the next frame count the same, giving 0.08 and then 0.16.
    Frame(3.0);
    EXPECT_NEAR(static_cast<double>(1.0f / 25.0f * 2.0f), m_Manager->GetCurTime(), 1e-12);
    Frame(0.0);
    EXPECT_NEAR(static_cast<double>(1.0f / 25.0f * 2.0f) * 2.0, m_Manager->GetCurTime(), 1e-12);
    const double time = m_Manager->GetCurTime();
    m_Manager->SetCaptureRate(0);
    Frame(1.0); // the skip from the reset still waits
    EXPECT_EQ(time, m_Manager->GetCurTime());
    m_Manager->ResetTime(true);
    EXPECT_EQ(0, m_Manager->GetCaptureRate());
}

TEST_F(TimeManagerTest, ConsistencyCheckCorrectsStoredSettings)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // The stored input, followed by the four values expected after correction.
    struct Case
    {
        StoredSettings stored;
        float fixedStep;
        float maximumStep;
        float timeScale;
        float particleStep;
    };
    auto settings = [](float fixed, float maximum, float scale, float particle)
    {
        StoredSettings s;
        s.fixedStep = fixed;
        s.maximumStep = maximum;
        s.timeScale = scale;
        s.particleStep = particle;
        return s;
    };
    // The fixed step is held between 0.0001 and 10, with NaN going to the lower end. The maximum
    // and particle steps are then raised to at least the corrected fixed step, so a stored 20
    // turns all three into 10. The time scale is held between 0 and 100, and NaN becomes 1.
    const Case cases[] = {
        {settings(0.0f, 0.5f, 1.0f, 0.03f), 0.0001f, 0.5f, 1.0f, 0.03f},
        {settings(-1.0f, 0.5f, 1.0f, 0.03f), 0.0001f, 0.5f, 1.0f, 0.03f},
        {settings(nan, 0.5f, 1.0f, 0.03f), 0.0001f, 0.5f, 1.0f, 0.03f},
        {settings(20.0f, 0.5f, 1.0f, 0.03f), 10.0f, 10.0f, 1.0f, 10.0f},
        {settings(0.02f, 0.01f, 1.0f, 0.005f), 0.02f, 0.02f, 1.0f, 0.02f},
        {settings(0.02f, nan, 1.0f, 0.03f), 0.02f, 0.02f, 1.0f, 0.03f},
        {settings(0.02f, 0.5f, 150.0f, 0.03f), 0.02f, 0.5f, 100.0f, 0.03f},
        {settings(0.02f, 0.5f, -2.0f, 0.03f), 0.02f, 0.5f, 0.0f, 0.03f},
        {settings(0.02f, 0.5f, nan, 0.03f), 0.02f, 0.5f, 1.0f, 0.03f},
        {settings(0.05f, 0.5f, 0.5f, 0.1f), 0.05f, 0.5f, 0.5f, 0.1f},
    };
    int index = 0;
    // Taken by value because WriteSettings needs a settings object it may modify.
    for (Case c : cases)
    {
        TimeManager* manager = Make();
        ConsoleCapture console;
        ASSERT_TRUE(ReadInto(*manager, WriteSettings(c.stored)));
        manager->CheckConsistency();
        EXPECT_EQ(c.fixedStep, manager->GetFixedTimestep()) << index;
        EXPECT_EQ(c.maximumStep, manager->GetMaximumTimestep()) << index;
        EXPECT_EQ(c.timeScale, manager->GetTimeScale()) << index;
        EXPECT_EQ(c.particleStep, manager->GetMaximumParticleTimestep()) << index;
        // Corrections to stored values are silent, whereas SetTimeScale logs a message when it
        // refuses one.
        EXPECT_EQ(0u, console.Size()) << console.Text();
        ++index;
    }
}

TEST_F(TimeManagerTest, AfterLoadFitsTheFixedSetAndAZeroStepCannotHangTheFixedLoop)
{
    StoredSettings stored;
    stored.fixedStep = 0.0f;
    stored.maximumStep = 0.01f;
    ASSERT_TRUE(ReadInto(*m_Manager, WriteSettings(stored)));
    // AwakeFromLoad must both correct the stored zero and carry the new step into the fixed set,
    // whose inverse becomes 1 / 0.0001.
    m_Manager->AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(0.0001f, m_Manager->GetFixedTimestep());
    EXPECT_EQ(0.0001f, m_Manager->GetFixedSet().smoothDeltaTime);
    EXPECT_EQ(1.0f / 0.0001f, m_Manager->GetFixedSet().inverseDeltaTime);
    m_Manager->ResetTime(true);
    PastStartFrames();
    // The stored maximum of 0.01 caps this frame, so it adds only about 100 steps of 0.0001, well
    // below the limit in RunFixedLoop.
    Frame(0.05);
    RunFixedLoop(); // fails the test when it does not end
    EXPECT_LE(m_Manager->GetFixedTime(), m_Manager->GetFrameTime());
}

TEST_F(TimeManagerTest, StoredFormIsTheFourSettingsInOrder)
{
    TypeTree tree;
    GenerateObjectTypeTree(*m_Manager, tree, 0);
    TypeTreeIterator root = tree.Root();
    EXPECT_STREQ("TimeManager", root.Type());
    std::vector<std::string> names;
    // Walks the direct children of the root, so an added, missing or reordered field changes the
    // list of names.
    for (TypeTreeIterator child = root.Children(); !child.IsNull(); child = child.Next())
    {
        names.push_back(child.Name());
        EXPECT_STREQ("float", child.Type()) << child.Name();
        EXPECT_EQ(4, child.GetNode()->m_ByteSize) << child.Name();
    }
    const std::vector<std::string> expected = {"Fixed Timestep", "Maximum Allowed Timestep", "m_TimeScale",
                                               "Maximum Particle Timestep"};
    EXPECT_EQ(expected, names);

    StoredSettings stored;
    stored.fixedStep = 0.025f;
    stored.maximumStep = 0.25f;
    stored.timeScale = 1.5f;
    stored.particleStep = 0.04f;
    const std::vector<uint8_t> bytes = WriteSettings(stored);
    ASSERT_TRUE(ReadInto(*m_Manager, bytes));
    EXPECT_EQ(0.025f, m_Manager->GetFixedTimestep());
    EXPECT_EQ(0.25f, m_Manager->GetMaximumTimestep());
    EXPECT_EQ(1.5f, m_Manager->GetTimeScale());
    EXPECT_EQ(0.04f, m_Manager->GetMaximumParticleTimestep());

    // The clock state is not stored: writing gives back exactly the four floats.
    PastStartFrames();
    // Frames have run since the read, so any clock state in the stored form would make these bytes
    // differ.
    EXPECT_EQ(bytes, Write([&](BinaryWriteTransfer& transfer) { m_Manager->VirtualTransferWrite(transfer); }));

    TimeManager* copy = Make();
    ASSERT_TRUE(ReadInto(*copy, bytes));
    EXPECT_EQ(1.5f, copy->GetTimeScale());
    EXPECT_EQ(0.04f, copy->GetMaximumParticleTimestep());

    CountingFunctor functor;
    // The settings hold no object references, so the remap must not call the functor and must
    // leave the values as they are.
    RemapTransfer remap(0, &functor, true);
    m_Manager->VirtualTransferRemap(remap);
    EXPECT_EQ(0, functor.calls);
    EXPECT_EQ(0.025f, m_Manager->GetFixedTimestep());
    EXPECT_EQ(1.5f, m_Manager->GetTimeScale());

    // A read that runs out of data is reported, not crashed on.
    const std::vector<uint8_t> truncated(bytes.begin(), bytes.begin() + 6);
    ConsoleCapture console;
    // Six bytes hold the first float and half of the second, so the read fails partway and its
    // message goes to the captured console.
    EXPECT_FALSE(ReadInto(*copy, truncated));
    EXPECT_TRUE(console.Contains("corrupted")) << console.Text();
}

TEST_F(TimeManagerTest, CheckedReadTakesOtherLayoutsAndTheOtherByteOrder)
{
    struct Case
    {
        const char* name;
        bool fixedStepAsDouble;
        bool withTimeScale;
        bool swapped;
    };
    const Case cases[] = {
        {"current layout", false, true, false},
        {"fixed step stored as double", true, true, false},
        {"no time scale stored", false, false, false},
        {"other byte order", false, true, true},
    };
    for (const Case& c : cases)
    {
        StoredSettings stored;
        stored.fixedStep = 0.015f;
        stored.maximumStep = 0.2f;
        stored.timeScale = 0.75f;
        stored.particleStep = 0.05f;
        stored.fixedStepAsDouble = c.fixedStepAsDouble;
        stored.withTimeScale = c.withTimeScale;
        TypeTree tree;
        {
            // The tree comes from the same Transfer and flags that write the bytes, so it
            // describes exactly the layout stored in this case.
            TypeTreeTransfer describe(tree, 0);
            describe.TransferRoot(stored, "TimeManager");
        }
        std::vector<uint8_t> bytes = WriteSettings(stored);
        if (c.swapped)
        {
            // Reversing groups of four bytes works because the swapped case stores only floats; a
            // double would need its eight bytes reversed together.
            for (size_t i = 0; i + 4 <= bytes.size(); i += 4)
                std::reverse(bytes.begin() + static_cast<std::ptrdiff_t>(i),
                             bytes.begin() + static_cast<std::ptrdiff_t>(i + 4));
        }

        TimeManager* manager = Make();
        // A value that differs from both the default and the stored 0.75, so the case without a
        // stored time scale shows that the read leaves the present value alone.
        manager->SetTimeScale(2.0f);
        ReadChecked(*manager, tree, bytes, c.swapped ? kTransferOtherByteOrder : 0);
        EXPECT_EQ(0.015f, manager->GetFixedTimestep()) << c.name;
        EXPECT_EQ(0.2f, manager->GetMaximumTimestep()) << c.name;
        EXPECT_EQ(c.withTimeScale ? 0.75f : 2.0f, manager->GetTimeScale()) << c.name;
        EXPECT_EQ(0.05f, manager->GetMaximumParticleTimestep()) << c.name;
    }
}
} // namespace
