/*
 * Checks the process's master GL context and the device facts the graphics layer asks for: memory,
 * system version and device generation. The context depends on the selected rendering interface
 * and on what the shell offers through its slots: either the layer makes a context itself or it
 * borrows the shell's. Selection, context, slots and version number are all global, so each test
 * has to leave them as it found them. The text parsers are tested separately with fixed input, as
 * their live sources differ from machine to machine.
 */
#include "Runtime/iOS/MasterGLContext.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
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
        // Nothing may stay current when the context is released. Selecting None brings back the
        // default, so the next test starts on ES3 again.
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
    // Acquiring also makes the new context current.
    EXPECT_EQ(master, GetCurrentEAGLContext());
    EXPECT_EQ(EAGLContext::kAPIOpenGLES3, master->GetAPI());
    ClearCurrentGLContext();
    EXPECT_EQ(nullptr, GetCurrentEAGLContext());
    EXPECT_TRUE(MakeMasterGLContextCurrent());
    EXPECT_EQ(master, GetCurrentEAGLContext()) << "the same context again";
    ReleaseMasterGLContextObjects();
    EXPECT_EQ(nullptr, GetMasterGLContext());
    EXPECT_EQ(nullptr, GetCurrentEAGLContext());
    // Only checked for not being null: the new context may well get the address of the old one.
    EXPECT_TRUE(MakeMasterGLContextCurrent()) << "acquires a new one";
    EXPECT_NE(nullptr, GetCurrentEAGLContext());
}

TEST_F(MasterGLContext, NoContextForMetalOrNoAPI)
{
    SelectRenderingAPI(kRenderingAPIMetal);
    EXPECT_FALSE(AcquireMasterGLContext());
    EXPECT_EQ(nullptr, GetMasterGLContext());
    // The result does not tell whether a context is current; a caller who needs to know has to ask
    // for the current context.
    EXPECT_TRUE(MakeMasterGLContextCurrent()) << "answers true whatever happened";
    EXPECT_EQ(nullptr, GetCurrentEAGLContext());
}

TEST_F(MasterGLContext, ContextNeverLostAndDeviceUsable)
{
    // Starts as true, so false can only come from the query having written it.
    bool lost = true;
    EXPECT_TRUE(QueryGLContextLost(lost));
    EXPECT_FALSE(lost);
    EXPECT_TRUE(IsGLDeviceUsable());
}

TEST_F(MasterGLContext, PhysicalMemoryFromTheKernelReachesTheGLLayerAndTheDevice)
{
    struct sysinfo info;
    ASSERT_EQ(0, sysinfo(&info));
    // totalram counts units of mem_unit bytes; the product is taken in 64 bits because it can
    // exceed 32. Shifting it right by 20 gives whole megabytes, rounded down.
    const unsigned long long bytes = static_cast<unsigned long long>(info.totalram) * info.mem_unit;
    EXPECT_EQ(static_cast<int>(bytes >> 20), GetPhysicalMemoryMB());
    EXPECT_GT(GetPhysicalMemoryMB(), 0);
    // Installed by the platform layer's start-up record.
    EXPECT_EQ(GetPhysicalMemoryMB(), GetGLPlatformPhysicalMemoryMB());
    ASSERT_NE(nullptr, GetGfxDevicePlatformHooks().getPhysicalMemoryMB);
    EXPECT_EQ(GetPhysicalMemoryMB(), GetGfxDevicePlatformHooks().getPhysicalMemoryMB());
    // A quarter of the memory rounded up to a power of two.
    const int video = GetVideoMemoryMB();
    // The two bounds allow a single power of two. With 3000 MB a quarter is 750, rounded up to
    // 1024: 4096 is at least 3000, and 2048 is below it. A power of two shares no bit with the
    // number below it, hence the last check.
    EXPECT_GE(video * 4, GetPhysicalMemoryMB());
    EXPECT_LT(video * 2, GetPhysicalMemoryMB());
    EXPECT_EQ(video & (video - 1), 0) << video;
}

TEST(DeviceQueries, TheMeminfoFallbackSumsFreeActiveAndInactiveMemory)
{
    // Only MemFree, Active and Inactive count: 1048576 + 2097152 + 1048576 = 4194304 kB, or 4096
    // MB. "Active(anon)" must not match "Active", or its memory would be counted twice. A value
    // that cannot be read counts as 0, and a missing unit or line end does no harm.
    const struct
    {
        const char* what;
        const char* text;
        int megabytes;
    } cases[] = {
        {"a kernel's file",
         "MemTotal:       16384000 kB\nMemFree:         1048576 kB\nMemAvailable:    8000000 kB\n"
         "Buffers:          100000 kB\nActive:          2097152 kB\nInactive:        1048576 kB\n"
         "Active(anon):     512000 kB\nInactive(anon):   256000 kB\n",
         4096},
        {"the last line without its end", "MemFree: 2048 kB\nActive: 1024 kB\nInactive: 1024", 4},
        {"only some of the lines", "MemTotal: 999999 kB\nActive: 3072 kB\n", 3},
        {"none of the lines", "MemTotal: 999999 kB\nSwapFree: 4096 kB\n", 0},
        {"unreadable values", "MemFree: lots\nActive: -\n", 0},
        {"empty", "", 0},
        {"null", nullptr, 0},
    };
    for (const auto& c : cases)
        EXPECT_EQ(c.megabytes, PhysicalMemoryFromMeminfo(c.text)) << c.what;
}

TEST(DeviceQueries, VersionNumbersAndTheVideoMemoryEstimate)
{
    // The number is major * 10000 + minor * 100 + patch, with missing parts as 0: "10.3" gives
    // 100000 + 300, "9.0.2" gives 90000 + 2. Text without a leading number gives 0.
    const struct
    {
        const char* text;
        int number;
    } versions[] = {
        {"10.3", 100300}, {"9.0.2", 90002}, {"12", 120000}, {"8.1.3\n", 80103}, {"", 0}, {"beta", 0}, {nullptr, 0},
    };
    for (const auto& v : versions)
        EXPECT_EQ(v.number, ParseVersionNumber(v.text)) << (v.text != nullptr ? v.text : "(null)");
    // A quarter rounded up to a power of two: 2048 gives exactly 512, 1000 gives 250 and so 256.
    // No memory stays 0 and is not rounded up to 1.
    const struct
    {
        int systemMB;
        float videoMB;
    } memories[] = {{2048, 512.0f}, {1000, 256.0f}, {3000, 1024.0f}, {0, 0.0f}};
    for (const auto& m : memories)
        EXPECT_EQ(m.videoMB, VideoMemoryFromPhysical(m.systemMB)) << m.systemMB;
}

TEST_F(MasterGLContext, TheSystemVersionNumberComesFromTheShellsVersionTextOrTheDefault)
{
    // The slots are global, so the test changes a copy and installs the saved set again at the
    // end.
    const ShellSlots saved = GetShellSlots();
    ShellSlots slots = saved;
    slots.getSystemVersion = [] { return "9.3"; };
    InstallShellSlots(&slots);
    // Zero stands for "not computed yet" and makes the next query ask the shell again.
    SetOSVersionNumber(0);
    EXPECT_EQ(90300, GetOSVersionNumber());
    // Kept once computed.
    slots.getSystemVersion = [] { return "7.1"; };
    InstallShellSlots(&slots);
    EXPECT_EQ(90300, GetOSVersionNumber());
    // A test may put any version in place.
    SetOSVersionNumber(70100);
    EXPECT_EQ(70100, GetOSVersionNumber());
    // Without a version text the default allows every rendering interface (8.0 and later).
    for (const char* (*text)() : {+[]() -> const char* { return nullptr; }, +[]() -> const char* { return "beta"; }})
    {
        // A null text and an unreadable one both parse to 0, and both must lead to the default.
        slots.getSystemVersion = text;
        InstallShellSlots(&slots);
        SetOSVersionNumber(0);
        EXPECT_EQ(kDefaultOSVersionNumber, GetOSVersionNumber());
    }
    EXPECT_GE(kDefaultOSVersionNumber, 80000);
    InstallShellSlots(&saved);
    // Without this the default computed above would stay in place for later tests.
    SetOSVersionNumber(0);
}

// A shell that made its own context and a display context of its share group.
struct FakeShell
{
    // The slots are plain function pointers, so the lambdas filling them cannot capture anything
    // and need static state to work on.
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
    // The display context does not exist until the shell is asked to build it, so acquiring the
    // master context must call this slot before it can make the display's context current.
    slots.initMainDisplayRendering = []
    {
        ++FakeShell::displayBuilds;
        FakeShell::display = EAGLContext::Create(EAGLContext::kAPIOpenGLES3, FakeShell::main);
    };
    InstallShellSlots(&slots);

    ASSERT_TRUE(AcquireMasterGLContext());
    // Two contexts play different parts here: the shell's main one is the master, while the
    // display's is the one made current.
    EXPECT_EQ(FakeShell::main, GetMasterGLContext());
    EXPECT_EQ(1, FakeShell::displayBuilds) << "the shell builds the main display's surface";
    ASSERT_NE(nullptr, FakeShell::display);
    EXPECT_EQ(FakeShell::display, GetCurrentEAGLContext());
    ClearCurrentGLContext();
    EXPECT_TRUE(MakeMasterGLContextCurrent());
    EXPECT_EQ(FakeShell::display, GetCurrentEAGLContext());

    // Releasing only forgets contexts that belong to the shell; destroying them would leave the
    // shell with dead pointers.
    ReleaseMasterGLContextObjects();
    EXPECT_EQ(nullptr, GetMasterGLContext());
    // The shell's contexts are still usable: making one current succeeds.
    EXPECT_TRUE(EAGLContext::SetCurrent(FakeShell::main));
    // The contexts are about to be destroyed, so none may stay current and the slots that hand
    // them out are taken away first.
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
    // Unlike the version number, the generation is not kept, so a shell that fills the slot after
    // the first query is still heard.
    slots.getDeviceGeneration = [] { return 18; };
    InstallShellSlots(&slots);
    EXPECT_EQ(18, GetGLPlatformDeviceGeneration()) << "asked at each query, whenever the shell installed it";
    InstallShellSlots(&saved);
}
} // namespace
