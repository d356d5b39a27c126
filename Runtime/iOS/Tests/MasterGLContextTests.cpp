#include "Runtime/iOS/MasterGLContext.h"

#include "Kits/GLES/EAGLContext.h"
#include "Runtime/GfxDevice/opengles/GLPlatformServices.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <unistd.h>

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

TEST_F(MasterGLContext, PhysicalMemoryFromSysconfReachesTheGLLayer)
{
    const long long bytes = static_cast<long long>(sysconf(_SC_PHYS_PAGES)) * sysconf(_SC_PAGESIZE);
    EXPECT_EQ(static_cast<int>(bytes >> 20), GetPhysicalMemoryMB());
    EXPECT_GT(GetPhysicalMemoryMB(), 0);
    // Installed by the platform layer's start-up record.
    EXPECT_EQ(GetPhysicalMemoryMB(), GetGLPlatformPhysicalMemoryMB());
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
