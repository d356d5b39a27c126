#include "Runtime/iOS/MasterGLContext.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/GfxDevice/opengles/GLCapabilities.h"
#include "Runtime/GfxDevice/opengles/GLPlatformServices.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <sys/sysinfo.h>

namespace
{
class MasterGLContext : public testing::Test
{
protected:
    void TearDown() override
    {
        ClearCurrentGLContext();
        ReleaseMasterGLContextObjects();
        SelectRenderingAPI(kRenderingAPINone);
    }
};

TEST_F(MasterGLContext, SelectedAPIDefaultsToES3AndTestsCanSelectES2)
{
    EXPECT_EQ(kRenderingAPIOpenGLES3, GetSelectedRenderingAPI());
    SelectRenderingAPI(kRenderingAPIOpenGLES2);
    EXPECT_EQ(kRenderingAPIOpenGLES2, GetSelectedRenderingAPI());
    ASSERT_TRUE(AcquireMasterGLContext());
    ASSERT_NE(nullptr, GetMasterGLContext());
    EXPECT_EQ(EAGLContext::kAPIOpenGLES2, GetMasterGLContext()->GetAPI());
}

TEST_F(MasterGLContext, AcquireMakeCurrentClearAndRelease)
{
    EXPECT_EQ(nullptr, GetCurrentEAGLContext());
    ASSERT_TRUE(AcquireMasterGLContext());
    EAGLContext* master = GetMasterGLContext();
    ASSERT_NE(nullptr, master);
    EXPECT_EQ(master, GetCurrentEAGLContext());
    EXPECT_EQ(EAGLContext::kAPIOpenGLES3, master->GetAPI());
    ClearCurrentGLContext();
    EXPECT_EQ(nullptr, GetCurrentEAGLContext());
    EXPECT_TRUE(MakeMasterGLContextCurrent());
    EXPECT_EQ(master, GetCurrentEAGLContext()) << "the same context again";
    ReleaseMasterGLContextObjects();
    EXPECT_EQ(nullptr, GetMasterGLContext());
    EXPECT_EQ(nullptr, GetCurrentEAGLContext());
    EXPECT_TRUE(MakeMasterGLContextCurrent()) << "acquires a new one";
    EXPECT_NE(nullptr, GetCurrentEAGLContext());
}

TEST_F(MasterGLContext, NoContextForMetalOrNoAPI)
{
    SelectRenderingAPI(kRenderingAPIMetal);
    EXPECT_FALSE(AcquireMasterGLContext());
    EXPECT_EQ(nullptr, GetMasterGLContext());
    EXPECT_TRUE(MakeMasterGLContextCurrent()) << "answers true whatever happened";
    EXPECT_EQ(nullptr, GetCurrentEAGLContext());
}

TEST_F(MasterGLContext, ContextNeverLostAndDeviceUsable)
{
    bool lost = true;
    EXPECT_TRUE(QueryGLContextLost(lost));
    EXPECT_FALSE(lost);
    EXPECT_TRUE(IsGLDeviceUsable());
}

TEST_F(MasterGLContext, SystemMemoryFromTheKernelReachesTheGLLayer)
{
    struct sysinfo info;
    ASSERT_EQ(0, sysinfo(&info));
    const unsigned long long bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
    EXPECT_EQ(static_cast<int>(bytes >> 20), GetSystemMemoryMB());
    EXPECT_GT(GetSystemMemoryMB(), 0);
    // Installed by the platform layer's start-up record.
    EXPECT_EQ(GetSystemMemoryMB(), GetGLPlatformPhysicalMemoryMB());
    // A quarter of the memory rounded up to a power of two.
    const int video = GetVideoMemoryMB();
    EXPECT_GE(video * 4, GetSystemMemoryMB());
    EXPECT_LT(video * 2, GetSystemMemoryMB());
    EXPECT_EQ(video & (video - 1), 0) << video;
}

TEST(DeviceQueries, VersionNumbersAndTheVideoMemoryEstimate)
{
    const struct
    {
        const char* text;
        int number;
    } versions[] = {
        {"10.3", 100300}, {"9.0.2", 90002}, {"12", 120000}, {"8.1.3\n", 80103}, {"", 0}, {"beta", 0}, {nullptr, 0},
    };
    for (const auto& v : versions)
        EXPECT_EQ(v.number, ParseVersionNumber(v.text)) << (v.text != nullptr ? v.text : "(null)");
    const struct
    {
        int systemMB;
        float videoMB;
    } memories[] = {{2048, 512.0f}, {1000, 256.0f}, {3000, 1024.0f}, {0, 0.0f}};
    for (const auto& m : memories)
        EXPECT_EQ(m.videoMB, VideoMemoryFromPhysical(m.systemMB)) << m.systemMB;
}

TEST_F(MasterGLContext, TheSystemVersionNumberComesFromTheShellsVersionText)
{
    const ShellSlots saved = GetShellSlots();
    ShellSlots slots = saved;
    slots.getSystemVersion = [] { return "10.3"; };
    InstallShellSlots(&slots);
    EXPECT_EQ(100300, GetIOSVersionNumber());
    // Kept once computed.
    slots.getSystemVersion = [] { return "9.0.2"; };
    InstallShellSlots(&slots);
    EXPECT_EQ(100300, GetIOSVersionNumber());
    InstallShellSlots(&saved);
}

// A shell that made its own context and a display context of its share group.
struct FakeShell
{
    static inline EAGLContext* main = nullptr;
    static inline EAGLContext* display = nullptr;
    static inline int displayBuilds = 0;
};

TEST_F(MasterGLContext, TheShellsContextIsTakenAndTheDisplaysMadeCurrentButNeverDestroyed)
{
    const ShellSlots saved = GetShellSlots();
    FakeShell::main = EAGLContext::Create(EAGLContext::kAPIOpenGLES3);
    ASSERT_NE(nullptr, FakeShell::main);
    FakeShell::display = nullptr;
    FakeShell::displayBuilds = 0;
    ShellSlots slots = saved;
    slots.getMainEAGLContext = [] { return FakeShell::main; };
    slots.getMainDisplayContext = [] { return FakeShell::display; };
    slots.initMainDisplayRendering = []
    {
        ++FakeShell::displayBuilds;
        FakeShell::display = EAGLContext::Create(EAGLContext::kAPIOpenGLES3, FakeShell::main);
    };
    InstallShellSlots(&slots);

    ASSERT_TRUE(AcquireMasterGLContext());
    EXPECT_EQ(FakeShell::main, GetMasterGLContext());
    EXPECT_EQ(1, FakeShell::displayBuilds) << "the shell builds the main display's surface";
    ASSERT_NE(nullptr, FakeShell::display);
    EXPECT_EQ(FakeShell::display, GetCurrentEAGLContext());
    ClearCurrentGLContext();
    EXPECT_TRUE(MakeMasterGLContextCurrent());
    EXPECT_EQ(FakeShell::display, GetCurrentEAGLContext());

    ReleaseMasterGLContextObjects();
    EXPECT_EQ(nullptr, GetMasterGLContext());
    // The shell's contexts are still usable: making one current succeeds.
    EXPECT_TRUE(EAGLContext::SetCurrent(FakeShell::main));
    ClearCurrentGLContext();
    InstallShellSlots(&saved);
    EAGLContext::Destroy(FakeShell::display);
    EAGLContext::Destroy(FakeShell::main);
}

TEST_F(MasterGLContext, DeviceGenerationComesFromTheShellSlotWhenFilled)
{
    const ShellSlots saved = GetShellSlots();
    ShellSlots slots = saved;
    slots.getDeviceGeneration = nullptr;
    InstallShellSlots(&slots);
    EXPECT_EQ(0, GetGLPlatformDeviceGeneration()) << "the oldest generation without a shell";
    slots.getDeviceGeneration = [] { return 18; };
    InstallShellSlots(&slots);
    EXPECT_EQ(18, GetGLPlatformDeviceGeneration()) << "asked at each query, whenever the shell installed it";
    InstallShellSlots(&saved);
}
} // namespace
