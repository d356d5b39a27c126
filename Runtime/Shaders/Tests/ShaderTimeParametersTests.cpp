#include "Runtime/Shaders/ShaderTimeParameters.h"

#include "Runtime/Core/Startup/RuntimeInitializeAndCleanup.h"
#include "Runtime/Core/Testing/ChildProcess.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/GfxDevice/BuiltinShaderParamNames.h"
#include "Runtime/GfxDevice/FastPropertyName.h"
#include "Runtime/GfxDevice/GfxDevice.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/ShaderKeyword.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/ShaderTags.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace
{
struct TimeVectorsExpected
{
    float time[4];
    float sinTime[4];
    float cosTime[4];
    float piTime[4];
    float deltaTime[4];
};

void ExpectTimeVector(const Vector4f& actual, const float (&expected)[4], const char* what)
{
    EXPECT_NEAR(expected[0], actual.x, 1e-5f) << what;
    EXPECT_NEAR(expected[1], actual.y, 1e-5f) << what;
    EXPECT_NEAR(expected[2], actual.z, 1e-5f) << what;
    EXPECT_NEAR(expected[3], actual.w, 1e-5f) << what;
}

// A device and a time manager whose clock the test steps (a capture rate of 1 advances each frame
// by exactly one second).
class ShaderTimeTest : public testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedDevice = IsGfxDevicePresent() ? &GetGfxDevice() : nullptr;
        SetGfxDevice(&m_Device);
        m_SavedTime = GetManagerFromTable(ManagerContext::kTimeManager);
        m_Time = Object::Produce<TimeManager>();
        ASSERT_NE(nullptr, m_Time);
        SetManagerInTable(ManagerContext::kTimeManager, m_Time);
    }
    void TearDown() override
    {
        SetManagerInTable(ManagerContext::kTimeManager, m_SavedTime);
        Object::Delete(m_Time);
        SetGfxDevice(m_SavedDevice);
    }

    void Written(const TimeVectorsExpected& expected)
    {
        const BuiltinShaderParams& builtins = m_Device.GetBuiltinParams();
        EXPECT_TRUE(builtins.dirty);
        ExpectTimeVector(builtins.vectors[kShaderVecTime], expected.time, "_Time");
        ExpectTimeVector(builtins.vectors[kShaderVecSinTime], expected.sinTime, "_SinTime");
        ExpectTimeVector(builtins.vectors[kShaderVecCosTime], expected.cosTime, "_CosTime");
        ExpectTimeVector(builtins.vectors[kShaderVecPiTime], expected.piTime, "_PiTime");
        ExpectTimeVector(builtins.vectors[kShaderVecDeltaTime], expected.deltaTime, "virel_DeltaTime");
    }
    void SetFromClock()
    {
        m_Device.GetBuiltinParams().dirty = false;
        SetShaderTimeParameters(-1.0f);
    }

    RecordingGfxDevice m_Device;
    GfxDevice* m_SavedDevice = nullptr;
    GameManager* m_SavedTime = nullptr;
    TimeManager* m_Time = nullptr;
};

TEST(ShaderTimeVectors, SitAtTheBuiltinIndexesOfTheirNames)
{
    EXPECT_STREQ("_Time", GetBuiltinVectorName(kShaderVecTime));
    EXPECT_STREQ("_SinTime", GetBuiltinVectorName(kShaderVecSinTime));
    EXPECT_STREQ("_CosTime", GetBuiltinVectorName(kShaderVecCosTime));
    EXPECT_STREQ("_PiTime", GetBuiltinVectorName(kShaderVecPiTime));
    EXPECT_STREQ("virel_DeltaTime", GetBuiltinVectorName(kShaderVecDeltaTime));
}

TEST_F(ShaderTimeTest, TheVectorsFollowTheSteppedClockAndItsReset)
{
    // Reset without play: time 0 and a delta of 0, held at the smallest step.
    m_Time->ResetTime(false);
    SetFromClock();
    Written({{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0.005f, 200, 0.005f, 200}});

    // Four frames of one second: t = 4, deltas of 1 held at the largest step.
    m_Time->SetCaptureRate(1);
    for (int frame = 0; frame < 4; ++frame)
        m_Time->UpdateFrameTime();
    ASSERT_DOUBLE_EQ(4.0, m_Time->GetCurTime());
    ASSERT_FLOAT_EQ(1.0f, m_Time->GetDeltaTime());
    SetFromClock();
    Written({{0.2f, 4, 8, 12},
             {0.4794255f, 0.8414710f, 0.9092974f, -0.7568025f},
             {0.8775826f, 0.5403023f, -0.4161468f, -0.6536436f},
             {0.858407f, 1.716815f, 2.575222f, 0.292036f},
             {0.2f, 5, 0.2f, 5}});

    // A reset honoured: the time since it starts again at 0; playing starts with a nominal
    // 0.02 s frame, which is inside the limits.
    m_Time->ResetTime(true);
    m_Time->UpdateFrameTime(); // only records real time
    m_Time->UpdateFrameTime(); // the nominal frame
    ASSERT_NEAR(0.02, m_Time->GetCurTime(), 1e-7);
    SetFromClock();
    const float t = 0.02f;
    Written({{t * 0.05f, t, 2 * t, 3 * t},
             {0.0024999974f, 0.0049999792f, 0.0099998333f, 0.0199986667f},
             {0.9999969f, 0.9999875f, 0.99995f, 0.9998f},
             {t, 2 * t, 3 * t, 4 * t},
             {0.02f, 50, 0.02f, 50}});
}

TEST_F(ShaderTimeTest, AGivenTimeReplacesTheClocksButNotItsDeltas)
{
    m_Time->SetCaptureRate(1);
    m_Time->UpdateFrameTime();
    m_Device.GetBuiltinParams().dirty = false;
    SetShaderTimeParameters(4.0f);
    Written({{0.2f, 4, 8, 12},
             {0.4794255f, 0.8414710f, 0.9092974f, -0.7568025f},
             {0.8775826f, 0.5403023f, -0.4161468f, -0.6536436f},
             {0.858407f, 1.716815f, 2.575222f, 0.292036f},
             {0.2f, 5, 0.2f, 5}});
    SetShaderTimeParameters(0.0f);
    Written({{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0.2f, 5, 0.2f, 5}});

    // Without a time manager the clock reads 0.
    SetManagerInTable(ManagerContext::kTimeManager, nullptr);
    SetFromClock();
    Written({{0, 0, 0, 0}, {0, 0, 0, 0}, {1, 1, 1, 1}, {0, 0, 0, 0}, {0.005f, 200, 0.005f, 200}});

    // Without a device nothing is written, to the device that was there before either.
    m_Device.GetBuiltinParams().dirty = false;
    SetGfxDevice(nullptr);
    SetShaderTimeParameters(4.0f);
    SetGfxDevice(&m_Device);
    EXPECT_FALSE(m_Device.GetBuiltinParams().dirty);
    EXPECT_EQ(0.0f, m_Device.GetBuiltinParams().vectors[kShaderVecTime].y);
}

// The registries' start-up order: keywords and tags before the property names, and after them at
// shutdown. Seen from two probes added to the start-up table in a child: the one at order -1
// comes after the keyword and tag records, the one at order 0 after the property names.
std::string s_StartupProbeLog;

void AppendRegistryState(const char* when)
{
    char line[160];
    std::snprintf(line, sizeof(line), "%s: keywords %d tags %d names %d\n", when, FindShaderKeywordIndex("SPOT") == 0,
                  GetShaderTagName(kShaderTagLightMode) == "LIGHTMODE", AreFastPropertyNamesInitialized() ? 1 : 0);
    s_StartupProbeLog += line;
}

TEST(ShaderRuntimeStartup, KeywordsAndTagsComeUpBeforeThePropertyNamesAndGoAfterThem)
{
#if defined(VIREL_THREAD_SANITIZER)
    GTEST_SKIP() << "the child restarts the runtime's records";
#endif
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("shader-startup"));
    const ChildProcessResult result = RunInChildProcess(
        folder.PathOf("out"), folder.PathOf("err"),
        []
        {
            RegisterRuntimeInitializeAndCleanup::Register([](void*) { AppendRegistryState("init -1"); },
                                                          [](void*) { AppendRegistryState("cleanup -1"); }, -1);
            RegisterRuntimeInitializeAndCleanup::Register([](void*) { AppendRegistryState("init 0"); },
                                                          [](void*) { AppendRegistryState("cleanup 0"); }, 0);
            RunRuntimeCleanupCallbacks();
            RunRuntimeInitializeCallbacks();
            std::fputs(s_StartupProbeLog.c_str(), stdout);
            std::fflush(stdout);
        });
    ASSERT_TRUE(result.exited) << result.err;
    // The probes' first cleanup did not run: they had not been initialised.
    EXPECT_EQ("init -1: keywords 1 tags 1 names 0\n"
              "init 0: keywords 1 tags 1 names 1\n",
              result.out)
        << result.err;

    const ChildProcessResult shutdown =
        RunInChildProcess(folder.PathOf("out2"), folder.PathOf("err2"),
                          []
                          {
                              RegisterRuntimeInitializeAndCleanup::Register(
                                  nullptr, [](void*) { AppendRegistryState("cleanup -1"); }, -1);
                              RegisterRuntimeInitializeAndCleanup::Register(
                                  nullptr, [](void*) { AppendRegistryState("cleanup 0"); }, 0);
                              RunRuntimeInitializeCallbacks();
                              RunRuntimeCleanupCallbacks();
                              std::fputs(s_StartupProbeLog.c_str(), stdout);
                              std::fflush(stdout);
                          });
    ASSERT_TRUE(shutdown.exited) << shutdown.err;
    EXPECT_EQ("cleanup 0: keywords 1 tags 1 names 1\n"
              "cleanup -1: keywords 1 tags 1 names 0\n",
              shutdown.out)
        << shutdown.err;
}
} // namespace
