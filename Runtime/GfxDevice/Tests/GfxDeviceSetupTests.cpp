/*
 * Checks how a graphics device is chosen, created, published and taken down again. Options go
 * through a replaced command line, the interface comes from a platform hook, and a factory hands
 * out a test device that logs its calls by slot number. Callbacks and hooks write the startup
 * steps into one list, so their order can be compared as a whole. Much of this state is
 * process-wide, so the fixture sets it up before each test and clears or restores it afterwards; a
 * test that registers further callbacks removes them itself.
 */
#include "Runtime/GfxDevice/GfxDeviceSetup.h"

#include "Runtime/Core/Allocator/Allocation.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ErrorLogCounter.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/GfxDevice/CreateGfxDevice.h"
#include "Runtime/GfxDevice/DynamicVBO.h"
#include "Runtime/GfxDevice/GfxDeviceHooks.h"
#include "Runtime/GfxDevice/GfxDevicePlayerHooks.h"
#include "Runtime/GfxDevice/GfxDeviceResetCallbacks.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/GfxDevice/TextureHandleTable.h"
#include "Runtime/GfxDevice/Testing/GfxDeviceTestDevice.h"
#include "Runtime/GfxDevice/threaded/GfxDeviceClient.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
// The command line as the test found it, put back after every test that replaces it.
struct SavedCommandLine
{
    SavedCommandLine() : count(GetCommandLineArgumentCount()), arguments(GetCommandLineArguments()) {}
    // Puts back the pointers that were read at construction, not copies, so the original argument
    // array has to live as long as this object.
    ~SavedCommandLine() { SetupCommandLine(count, const_cast<const char**>(arguments)); }
    int count;
    const char* const* arguments;
};

// Arguments kept alive while the command line points at them.
class TestCommandLine
{
public:
    void Set(std::initializer_list<const char*> options)
    {
        // Index 0 stands for the program, so the options start at index 1. Refilling may move the
        // storage, which is why the new address is handed over each time, before anything parses
        // it.
        m_Arguments.assign(1, "player");
        m_Arguments.insert(m_Arguments.end(), options.begin(), options.end());
        SetupCommandLine(static_cast<int>(m_Arguments.size()), m_Arguments.data());
    }

private:
    std::vector<const char*> m_Arguments;
};

// Read by a hook without parameters, hence a static. Neither SetUp nor TearDown resets it, so a
// test sets it before it initialises a device.
int s_SelectedAPI = 0;
int SelectedAPI()
{
    return s_SelectedAPI;
}

// Points at the running test's m_Steps between SetUp and TearDown. It is null otherwise, and Step
// then drops the name.
std::vector<std::string>* s_Steps = nullptr;
void Step(const char* name)
{
    if (s_Steps != nullptr)
        s_Steps->push_back(name);
}
void BeforeCreation()
{
    Step("before creation");
}
void CapsReady()
{
    Step("caps ready");
}
void CreateBlit()
{
    Step("blit");
}
void DeviceCreated()
{
    // The text records whether the device was already the current one when this hook ran, which
    // separates a published device from a secondary one.
    Step(IsGfxDevicePresent() ? "created, published" : "created");
}

RenderSurfaceBase s_BackColor = {};
RenderSurfaceBase s_BackDepth = {};

// Keeps the render targets it was given.
class TargetsDevice : public TestDevice
{
public:
    void SetRenderTargetsImpl(const RenderTargetSetup& setup) override
    {
        TestDevice::SetRenderTargetsImpl(setup);
        targets.push_back(setup);
    }
    std::vector<RenderTargetSetup> targets;
};

TargetsDevice* s_LastDevice = nullptr;
// The factory behind the startup tests. It answers null for the null renderer, as a back end that
// cannot start would. Otherwise slots 108 and 109 stop passing through and answer with the back
// buffer's color and depth, which is how the startup finds its first render target. The device
// belongs to whoever asked for it; s_LastDevice just remembers it.
GfxDevice* MakeTestDevice(int rendererType, bool)
{
    if (rendererType == kGfxRendererNull)
        return nullptr;
    TargetsDevice* device = VIREL_NEW(TargetsDevice, kMemGfxDevice)();
    device->SetPassThrough(108, false);
    device->SetPassThrough(109, false);
    device->SetAnswer(108, &s_BackColor);
    device->SetAnswer(109, &s_BackDepth);
    s_LastDevice = device;
    return device;
}

// Starts each test with no forced threading mode, no texture table and an empty graphics-jobs slot
// in the player loop. The mode, the slot and the command line get their earlier values back; the
// factory and the platform hooks end up null.
class GfxDeviceSetupTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // Each test starts without the table, as a process does.
        TextureHandleTable::Destroy();
        m_SavedMode = GetGfxThreadingMode();
        SetGfxThreadingMode(kGfxThreadingNotForced);
        s_Steps = &m_Steps;
        s_BackColor.colorSurface = 1;
        s_BackColor.backBuffer = 1;
        s_BackDepth.backBuffer = 1;
        // Just the interface selection is hooked. A test that watches steps or supplies a memory
        // size installs its own table over this one and has to name SelectedAPI again.
        static const GfxDevicePlatformHooks kSelection = {&SelectedAPI, nullptr, nullptr, nullptr, nullptr};
        SetGfxDevicePlatformHooks(&kSelection);
        // Emptied so that a test can tell whether the startup filled the slot; the earlier
        // callback comes back in TearDown.
        m_SavedLoopSlot = GetPlayerLoopCallbacks().slots[kPlayerLoopGraphicsJobsFrameSlot];
        GetPlayerLoopCallbacks().slots[kPlayerLoopGraphicsJobsFrameSlot] = nullptr;
    }
    void TearDown() override
    {
        // The device goes first, while the hooks and callbacks it was created with are still
        // installed. The check is needed because some tests destroy their device themselves or
        // never publish one.
        if (IsGfxDevicePresent())
            DestroyGfxDevice();
        SetRealGfxDeviceFactory(nullptr);
        SetGfxDevicePlatformHooks(nullptr);
        GetPlayerLoopCallbacks().slots[kPlayerLoopGraphicsJobsFrameSlot] = m_SavedLoopSlot;
        GlobalCallbacks& callbacks = GetGlobalCallbackTable();
        // Runs for every test of the fixture, including those that never registered these
        // callbacks.
        callbacks.beforeGfxDeviceCreation.Unregister(&BeforeCreation);
        callbacks.initializedGfxDevice.Unregister(&CapsReady);
        TextureHandleTable::Destroy();
        SetGfxThreadingMode(m_SavedMode);
        s_Steps = nullptr;
        s_LastDevice = nullptr;
    }

    // Makes the startup write its steps into m_Steps, from two global callbacks and two platform
    // hooks. A full startup gives four entries, a failed one stops after "before creation", and a
    // secondary device skips the first and the blit.
    void WatchStartupSteps()
    {
        GlobalCallbacks& callbacks = GetGlobalCallbackTable();
        callbacks.beforeGfxDeviceCreation.Register(&BeforeCreation);
        callbacks.initializedGfxDevice.Register(&CapsReady);
        static const GfxDevicePlatformHooks kWatched = {&SelectedAPI, nullptr, &CreateBlit, &DeviceCreated, nullptr};
        SetGfxDevicePlatformHooks(&kWatched);
    }

    // Constructed with the fixture, before a test can call m_CommandLine.Set, so it holds the
    // arguments the process really had.
    SavedCommandLine m_SavedCommandLine;
    TestCommandLine m_CommandLine;
    GfxDeviceTestScope m_Scope;
    std::vector<std::string> m_Steps;
    PlayerLoopCallback m_SavedLoopSlot = nullptr;
    int m_SavedMode = kGfxThreadingNotForced;
};

TEST_F(GfxDeviceSetupTest, ThreadingOptionsSettingsAndMachineDecideModeFlagsAndGraphicsJobs)
{
    // Becomes two flags in the inputs below: no settings gives false and false, threading allowed
    // gives true and true, threading off gives true and false.
    enum Settings
    {
        kNoSettings,
        kThreadingAllowed,
        kThreadingOff
    };
    const uint32_t kClient = 0;
    const uint32_t kThread = kGfxCreateThreaded;
    const uint32_t kReal = kGfxCreateRealDeviceOnly;
    struct Case
    {
        const char* what;
        std::initializer_list<const char*> options;
        Settings settings;
        int processors;
        int api;
        // The mode left after the decision: 0 direct, 1 multi-threaded, 2 single-threaded, 3 not
        // forced. The decision may change what the options set: with -force-gfx-mt parsing gives
        // 1, but settings that turn threading off bring it to 0.
        int mode;
        // Follows from the interface alone: 4 gives 16, 3 gives 11, 2 gives 8 and 0 gives 4.
        int renderer;
        // The two bits are independent. OpenGL ES 3 on four processors reports kReal | kThread
        // although it is direct, while OpenGL ES 2 with -force-gfx-st reports kReal alone. Neither
        // bit means a client without a render thread.
        uint32_t flags;
        bool jobs;
        int jobMode;
        int warnings;
    };
    // The settings start with graphics jobs off in mode 1 (legacy), so every change shows.
    const Case cases[] = {
        {"metal, several processors, interactive: render thread",
         {},
         kThreadingAllowed,
         4,
         4,
         3,
         16,
         kThread,
         false,
         1,
         0},
        {"metal without player settings", {}, kNoSettings, 4, 4, 3, 16, kThread, false, 1, 0},
        {"metal, one processor: client alone", {}, kThreadingAllowed, 1, 4, 3, 16, kClient, false, 1, 0},
        {"metal, batch mode", {"-batchmode"}, kThreadingAllowed, 4, 4, 3, 16, kClient, false, 1, 0},
        {"metal, test run", {"-runTests"}, kThreadingAllowed, 4, 4, 3, 16, kClient, false, 1, 0},
        {"metal, automated run", {"-automated"}, kThreadingAllowed, 4, 4, 3, 16, kClient, false, 1, 0},
        {"metal, forced single-threaded", {"-force-gfx-st"}, kThreadingAllowed, 4, 4, 2, 16, kClient, false, 1, 0},
        {"metal, forced multi-threaded beats batch mode and one processor",
         {"-batchmode", "-force-gfx-mt"},
         kThreadingAllowed,
         1,
         4,
         1,
         16,
         kThread,
         false,
         1,
         0},
        {"metal, settings turn threading off even when forced",
         {"-force-gfx-mt"},
         kThreadingOff,
         4,
         4,
         0,
         16,
         kReal,
         false,
         1,
         0},
        {"direct and multi-threaded: direct wins",
         {"-force-gfx-mt", "-force-gfx-direct"},
         kThreadingAllowed,
         4,
         4,
         0,
         16,
         kReal | kThread,
         false,
         1,
         0},
        {"option names ignore case",
         {"-FORCE-GFX-DIRECT"},
         kThreadingAllowed,
         4,
         4,
         0,
         16,
         kReal | kThread,
         false,
         1,
         0},
        {"opengl es 3 is always direct",
         {"-force-gfx-mt"},
         kThreadingAllowed,
         4,
         3,
         1,
         11,
         kReal | kThread,
         false,
         1,
         0},
        {"opengl es 2 is always direct", {"-force-gfx-st"}, kThreadingAllowed, 4, 2, 2, 8, kReal, false, 1, 0},
        {"no interface selected", {}, kThreadingAllowed, 4, 0, 3, 4, kThread, false, 1, 0},
        {"graphics jobs native",
         {"-force-gfx-jobs", "native"},
         kThreadingAllowed,
         4,
         3,
         3,
         11,
         kReal | kThread,
         true,
         0,
         0},
        {"graphics jobs legacy",
         {"-force-gfx-jobs", "legacy"},
         kThreadingAllowed,
         4,
         3,
         3,
         11,
         kReal | kThread,
         true,
         1,
         0},
        {"graphics jobs off", {"-force-gfx-jobs", "off"}, kThreadingOff, 4, 3, 0, 11, kReal, false, 1, 0},
        {"unknown graphics-jobs value: on, mode kept, warned",
         {"-force-gfx-jobs", "offline"},
         kThreadingAllowed,
         4,
         3,
         3,
         11,
         kReal | kThread,
         true,
         1,
         1},
        {"graphics-jobs values keep their case",
         {"-force-gfx-jobs", "Native"},
         kThreadingAllowed,
         4,
         3,
         3,
         11,
         kReal | kThread,
         true,
         1,
         1},
        {"graphics jobs without a value",
         {"-force-gfx-jobs"},
         kThreadingAllowed,
         4,
         3,
         3,
         11,
         kReal | kThread,
         true,
         1,
         1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // The order matters: the new arguments come first, then the process-wide mode is reset so
        // the previous case does not leak in, then the options are parsed, and the decision comes
        // last because it reads that mode.
        m_CommandLine.Set(c.options);
        bool jobs = false;
        int32_t jobMode = 1;
        SetGfxThreadingMode(kGfxThreadingNotForced);
        ParseGfxThreadingOptions();

        int warnings = 0;
        {
            // Captures just this one call and counts matching lines, so other console output
            // cannot disturb the result.
            ConsoleCapture console;
            ApplyForceGfxJobsOption(jobs, jobMode);
            for (const std::string& line : console.Lines())
                warnings += line.find("Unknown -force-gfx-jobs value") != std::string::npos ? 1 : 0;
        }
        // Whether the run is interactive is asked of the real function, so -batchmode, -runTests
        // and -automated take effect through the command line set above. Processors and interface
        // come from the table, which keeps the result independent of the machine.
        const GfxDeviceCreationInputs inputs = {c.settings != kNoSettings, c.settings == kThreadingAllowed,
                                                IsInteractiveRun(), c.processors, c.api};
        const GfxDeviceCreationChoice choice = DecideGfxDeviceCreation(inputs);

        EXPECT_EQ(c.mode, GetGfxThreadingMode());
        EXPECT_EQ(c.renderer, choice.rendererType);
        EXPECT_EQ(c.flags, choice.flags);
        EXPECT_EQ(c.jobs, jobs);
        EXPECT_EQ(c.jobMode, jobMode);
        EXPECT_EQ(c.warnings, warnings);
    }
}

TEST_F(GfxDeviceSetupTest, RenderersBehindTheClientFollowTheMask)
{
    std::vector<int> threadable;
    // Goes past both ends of a 32-bit mask. Shifting by -1 or by 32 and more is undefined in C++,
    // so such types have to be turned away before a bit is tested.
    for (int type = -1; type <= 40; ++type)
    {
        if (CanRendererUseDeviceClient(type))
            threadable.push_back(type);
    }
    // 16, the renderer for Metal, is in the list; 8 and 11, the OpenGL ES ones, are not, which is
    // why those stay direct even when threading is forced.
    EXPECT_EQ((std::vector<int>{1, 2, 4, 12, 13, 14, 16, 18, 20, 21, 22}), threadable);
    EXPECT_EQ(kGfxRendererNull, GetRendererTypeForRenderingAPI(1));
    EXPECT_EQ(kGfxRendererNull, GetRendererTypeForRenderingAPI(5));
}

TEST_F(GfxDeviceSetupTest, OpenGLESDeviceIsPublishedDirectAndFinishesTheStartup)
{
    SetRealGfxDeviceFactory(&MakeTestDevice);
    WatchStartupSteps();
    s_SelectedAPI = 3;
    m_CommandLine.Set({"-force-gfx-mt"});
    ParseGfxThreadingOptions();

    GfxDevice* device = InitializeGfxDeviceFromOptions(0);
    ASSERT_NE(nullptr, device);
    // The factory's own device comes back, with no client around it, so the current device and the
    // real device are the same object.
    ASSERT_EQ(s_LastDevice, device);
    EXPECT_EQ(device, &GetGfxDevice());
    EXPECT_EQ(device, &GetRealGfxDevice());
    EXPECT_FALSE(IsRealGfxDeviceOwnedByWorker());
    EXPECT_TRUE(IsRealGfxDeviceThread());
    EXPECT_TRUE(TextureHandleTable::IsCreated());
    // The last entry shows that the device is already published when the created hook runs, so
    // that hook may use the current device.
    EXPECT_EQ((std::vector<std::string>{"before creation", "caps ready", "blit", "created, published"}), m_Steps);
    EXPECT_EQ(&GraphicsJobsFrameSync, GetPlayerLoopCallbacks().slots[kPlayerLoopGraphicsJobsFrameSlot]);

    // The back buffer is the current target, mip 0, no face.
    ASSERT_EQ(1u, s_LastDevice->targets.size());
    const RenderTargetSetup& setup = s_LastDevice->targets[0];
    EXPECT_EQ(&s_BackColor, setup.color[0]);
    EXPECT_EQ(&s_BackDepth, setup.depth);
    EXPECT_EQ(1, setup.colorCount);
    EXPECT_EQ(0, setup.mipLevel);
    EXPECT_EQ(-1, setup.cubemapFace);

    // Shutdown takes the texture table with the device.
    DestroyGfxDevice();
    EXPECT_FALSE(IsGfxDevicePresent());
    EXPECT_FALSE(TextureHandleTable::IsCreated());
}

int s_SetupTestMemoryMB = 0;
// Reads the capability record at the moment of the announcement, so paths resolved too late would
// show up as forward only.
void CapsReadyWithPaths()
{
    Step(GetGraphicsCaps().supportsDeferredLighting ? "caps ready, deferred" : "caps ready, forward only");
}

// The back end fills the record, then the rendering-path step completes it with the platform's
// memory, before anyone hears that the capabilities are ready.
TEST_F(GfxDeviceSetupTest, TheRenderingPathsAreResolvedBeforeTheCapsAreAnnounced)
{
    const GraphicsCaps saved = GetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    // The record is filled as a capable back end would fill it, which leaves the memory size as
    // the one thing that differs between the two rounds. It is global, so the saved copy goes back
    // at the end.
    caps.shaderCapabilityBits |= 0x80;
    caps.supportsRenderTextureFormat[kRTFormatDepth] = true;
    caps.maxRenderTargets = 4;
    SetRealGfxDeviceFactory(&MakeTestDevice);
    s_SelectedAPI = 3;
    static const GfxDevicePlatformHooks kWithMemory = {&SelectedAPI, [] { return s_SetupTestMemoryMB; }, nullptr,
                                                       nullptr, nullptr};
    SetGfxDevicePlatformHooks(&kWithMemory);
    GetGlobalCallbackTable().initializedGfxDevice.Register(&CapsReadyWithPaths);
    // The two sides of the limit: 449 MB leaves forward rendering only, 450 MB turns on deferred
    // lighting and shading. The device is destroyed after each round, so the second one runs the
    // whole startup again.
    for (int memory : {449, 450})
    {
        s_SetupTestMemoryMB = memory;
        m_Steps.clear();
        ASSERT_NE(nullptr, InitializeGfxDeviceFromOptions(0));
        EXPECT_EQ(memory > 449, caps.supportsDeferredLighting) << memory;
        EXPECT_EQ(memory > 449, caps.supportsDeferredShading) << memory;
        EXPECT_EQ((std::vector<std::string>{memory > 449 ? "caps ready, deferred" : "caps ready, forward only"}),
                  m_Steps);
        DestroyGfxDevice();
    }
    // TearDown does not know this callback, so the test has to remove it.
    GetGlobalCallbackTable().initializedGfxDevice.Unregister(&CapsReadyWithPaths);
    GetGraphicsCaps() = saved;
}

// The player's frames reach the device from its creation on: a rendered and presented frame is
// the back buffer made the target, the device's begin, the back buffer cleared, each active
// display made current, the frame's geometry jobs finished, the back buffer made the target
// again, the device's end, the projection upright and the present, and the first display current
// again; the frame statistics start over. Once the device is gone the player renders nothing.
TEST_F(GfxDeviceSetupTest, ThePlayersFramesReachTheDeviceWhileItExists)
{
    SetRealGfxDeviceFactory(&MakeTestDevice);
    s_SelectedAPI = 3;
    EXPECT_FALSE(HasPlayerDeviceHooks());
    ASSERT_NE(nullptr, InitializeGfxDeviceFromOptions(0));
    ASSERT_TRUE(HasPlayerDeviceHooks());
    TargetsDevice& device = *s_LastDevice;
    device.SetAnswer(142, 1);    // present at the end of the frame
    device.SetAnswer(149, true); // valid
    // The startup has already made the back buffer the target, so its calls are dropped before
    // frames are counted.
    device.GetLog().Clear();
    device.targets.clear();

    // The frame's steps among the device's queries: target, begin, clear, display, geometry jobs,
    // target, end, projection, present, and the display put back when another one drew last.
    const auto frameSteps = [&device]
    {
        std::vector<int> steps;
        // The log also holds queries, so it is filtered. Slot 246 sets the target, 144 begins, 8
        // clears, 233 makes a display current, 78 finishes geometry jobs, 145 ends, 9 sets the
        // projection and 147 presents.
        for (int slot : device.GetLog().Slots())
            if (slot == 246 || slot == 144 || slot == 8 || slot == 233 || slot == 78 || slot == 145 || slot == 9 ||
                slot == 147)
                steps.push_back(slot);
        return steps;
    };
    const auto displaysMadeCurrent = [&device]
    {
        std::vector<int64_t> displays;
        for (const GfxCallRecord* call : device.GetLog().Calls(233))
            displays.push_back(call->arguments[0].integer);
        return displays;
    };
    RenderFrame(true);
    // With one display, 233 appears once and nothing follows the present, because display 0 is
    // still the current one.
    EXPECT_EQ((std::vector<int>{246, 144, 246, 8, 233, 78, 246, 145, 9, 147}), frameSteps());
    EXPECT_EQ((std::vector<int64_t>{0}), displaysMadeCurrent());
    ASSERT_EQ(3u, device.targets.size()) << "before the frame, for the clear and after the displays";
    for (const RenderTargetSetup& setup : device.targets)
    {
        EXPECT_EQ(&s_BackColor, setup.color[0]);
        EXPECT_EQ(&s_BackDepth, setup.depth);
    }
    const std::vector<const GfxCallRecord*> clear = device.GetLog().Calls(8);
    ASSERT_EQ(1u, clear.size());
    EXPECT_EQ(uint64_t(kGfxClearAll), clear[0]->arguments[0].unsignedValue);
    EXPECT_EQ(0u, device.GetLog().Calls(9)[0]->arguments[0].unsignedValue) << "the projection is not inverted";
    EXPECT_EQ(-1, device.GetLog().Calls(147)[0]->arguments[0].integer);

    // Two displays: each made current for its cameras, the first one again once the frame is out.
    static const PlayerScreenHooks kTwoDisplays = {nullptr, nullptr, nullptr,
                                                   [](int32_t display) { return display < 2; }};
    SetPlayerScreenHooks(&kTwoDisplays);
    device.GetLog().Clear();
    RenderFrame(true);
    SetPlayerScreenHooks(nullptr);
    // The hook reports displays 0 and 1 as active, hence two 233 entries before the geometry jobs.
    // Display 1 drew last, so a third one after the present brings display 0 back.
    EXPECT_EQ((std::vector<int>{246, 144, 246, 8, 233, 233, 78, 246, 145, 9, 147, 233}), frameSteps());
    EXPECT_EQ((std::vector<int64_t>{0, 1, 0}), displaysMadeCurrent());
    EXPECT_EQ(0, GetPlayerRenderingDisplay());

    device.GetLog().Clear();
    // The table is fetched while the device exists and used again after it is gone, so its
    // functions have to check for a device themselves; the present mode is -1 then.
    const PlayerDeviceHooks* hooks = &GetGfxDevicePlayerHooks();
    EXPECT_EQ(1, hooks->getPresentMode());
    hooks->frameStatistics();
    EXPECT_EQ((std::vector<int>{142, 172}), device.GetLog().Slots());

    DestroyGfxDevice();
    EXPECT_FALSE(HasPlayerDeviceHooks());
    RenderFrame(true);
    EXPECT_EQ(-1, hooks->getPresentMode()) << "no device, no present";
}

TEST_F(GfxDeviceSetupTest, MetalSitsBehindTheClientAndKeepsTheRealDeviceApart)
{
    SetRealGfxDeviceFactory(&MakeTestDevice);
    s_SelectedAPI = 4;
    m_CommandLine.Set({"-force-gfx-st"});
    ParseGfxThreadingOptions();

    GfxDevice* device = InitializeGfxDeviceFromOptions(0);
    ASSERT_NE(nullptr, device);
    ASSERT_NE(nullptr, s_LastDevice);
    EXPECT_NE(device, s_LastDevice);
    EXPECT_EQ(device, &GetGfxDevice());
    EXPECT_EQ(s_LastDevice, &GetRealGfxDevice());
    // The real device counts as the worker's even though -force-gfx-st leaves the client without a
    // thread, so this flag says nothing about threading.
    EXPECT_TRUE(IsRealGfxDeviceOwnedByWorker());
    EXPECT_FALSE(static_cast<GfxDeviceClient*>(device)->IsThreaded());
}

TEST_F(GfxDeviceSetupTest, NoDeviceLeavesNothingBehind)
{
    struct Case
    {
        const char* what;
        int api;
        bool testFactory;
    };
    // Without the shell's Metal device (no provider is installed) the Metal creator answers null.
    const Case cases[] = {{"no interface selected", 0, true}, {"metal, forced direct", 4, false}};
    WatchStartupSteps();
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        // With no interface selected, the test factory is asked for the null renderer and answers
        // null. The Metal case clears the factory so that the built-in creator runs. Both force
        // direct mode, so no client is there to be returned instead.
        SetRealGfxDeviceFactory(c.testFactory ? &MakeTestDevice : nullptr);
        m_Steps.clear();
        s_SelectedAPI = c.api;
        m_CommandLine.Set({"-force-gfx-direct"});
        ParseGfxThreadingOptions();
        ErrorLogCounter errors;
        EXPECT_EQ(nullptr, InitializeGfxDeviceFromOptions(0));
        EXPECT_FALSE(IsGfxDevicePresent());
        EXPECT_FALSE(IsRealGfxDevicePresent());
        EXPECT_FALSE(TextureHandleTable::IsCreated());
        EXPECT_EQ(nullptr, GetGfxDeviceTextureTableHooks().destroyTextureHandleTable);
        EXPECT_EQ(nullptr, GetPlayerLoopCallbacks().slots[kPlayerLoopGraphicsJobsFrameSlot]);
        EXPECT_EQ((std::vector<std::string>{"before creation"}), m_Steps);
        EXPECT_EQ(1, errors.Count());
    }
}

TEST_F(GfxDeviceSetupTest, SecondaryDeviceLeavesTheGlobalsAndStartupHooksAlone)
{
    SetRealGfxDeviceFactory(&MakeTestDevice);
    WatchStartupSteps();
    s_SelectedAPI = 3;
    GfxDevice* device = InitializeGfxDeviceFromOptions(kGfxCreateSecondary);
    ASSERT_NE(nullptr, device);
    EXPECT_FALSE(IsGfxDevicePresent());
    EXPECT_FALSE(TextureHandleTable::IsCreated());
    EXPECT_EQ(nullptr, GetPlayerLoopCallbacks().slots[kPlayerLoopGraphicsJobsFrameSlot]);
    // The hook reports "created" without "published", and the entries for the step before creation
    // and for the blit are missing: those belong to the main device.
    EXPECT_EQ((std::vector<std::string>{"caps ready", "created"}), m_Steps);
    EXPECT_TRUE(s_LastDevice->targets.empty());
    // CreateGfxDevice names the real device it made; the secondary device is the caller's.
    SetRealGfxDevice(nullptr);
    // TearDown destroys just a published device, so this one is deleted here, with the label the
    // factory allocated it with.
    VIREL_DELETE(device, kMemGfxDevice);
}

// The device lifetime lists: what each was handed, in order.
std::vector<std::pair<std::string, GfxDevice*>>* s_Lifetime = nullptr;
void RecordCreated(GfxDevice& device)
{
    s_Lifetime->emplace_back("created", &device);
}
void RecordReleasing(GfxDevice& device)
{
    // Still a whole device: its slots answer.
    device.GetRenderer();
    s_Lifetime->emplace_back("releasing", &device);
}

// The device the main thread draws with runs the created list once it is made and the releasing
// list once as it goes; the real device behind a client and a secondary device run neither.
TEST_F(GfxDeviceSetupTest, TheMainThreadDeviceRunsTheLifetimeListsOnceEach)
{
    struct Case
    {
        const char* name;
        uint32_t flags;
        bool runs;
    };
    const Case cases[] = {
        {"the real device alone", kGfxCreateRealDeviceOnly, true},
        {"a client without a render thread", 0, true},
        {"a client on the render thread", kGfxCreateThreaded, true},
        {"a secondary device", kGfxCreateRealDeviceOnly | kGfxCreateSecondary, false},
    };
    SetRealGfxDeviceFactory(&MakeTestDevice);
    std::vector<std::pair<std::string, GfxDevice*>> lifetime;
    s_Lifetime = &lifetime;
    GetGfxDeviceCreatedCallbacks().Register(&RecordCreated);
    GetGfxDeviceReleasingCallbacks().Register(&RecordReleasing);
    for (const Case& c : cases)
    {
        lifetime.clear();
        // Skips the option parsing and the interface selection, so the flags alone decide whether
        // a client is put in front of the real device.
        GfxDevice* device = CreateGfxDevice(kGfxRendererOpenGLES3x, c.flags);
        ASSERT_NE(nullptr, device) << c.name;
        EXPECT_EQ(c.runs, device->HasRunCreatedCallbacks()) << c.name;
        if (c.runs)
        {
            // A second request runs nothing more.
            device->RunCreatedCallbacks();
            // For the client cases, the one entry has to name the client; an entry from the real
            // device behind it would add a second pair or a different pointer.
            EXPECT_EQ((std::vector<std::pair<std::string, GfxDevice*>>{{"created", device}}), lifetime) << c.name;
        }
        else
            EXPECT_TRUE(lifetime.empty()) << c.name;
        lifetime.clear();
        // Published first, because DestroyGfxDevice takes down the current device.
        SetGfxDevice(device);
        DestroyGfxDevice();
        SetRealGfxDevice(nullptr);
        if (c.runs)
            EXPECT_EQ((std::vector<std::pair<std::string, GfxDevice*>>{{"releasing", device}}), lifetime) << c.name;
        else
            EXPECT_TRUE(lifetime.empty()) << c.name;
    }
    // Both recorders use s_Lifetime without a check, so they are removed before it is cleared and
    // the local list goes away.
    GetGfxDeviceCreatedCallbacks().Unregister(&RecordCreated);
    GetGfxDeviceReleasingCallbacks().Unregister(&RecordReleasing);
    s_Lifetime = nullptr;
}

// A main-thread device that leaves the dynamic VBO's frame to the frame callback, as the client
// does while graphics jobs run.
class GraphicsJobsDevice : public TestDevice
{
public:
    // The base version is still called, for the sake of its entry in the log, slot 237; its answer
    // is dropped in favor of the one the test chose.
    bool AdvancesDynamicVBOAtFrameEnd() override
    {
        TestDevice::AdvancesDynamicVBOAtFrameEnd();
        return advancesAtFrameEnd;
    }
    bool advancesAtFrameEnd = true;
};

TEST_F(GfxDeviceSetupTest, GraphicsJobsFrameSyncMovesTheFrameOnOnlyForAClientWithGraphicsJobs)
{
    GraphicsJobsFrameSync(); // no device: nothing to do
    GraphicsJobsDevice* device = VIREL_NEW(GraphicsJobsDevice, kMemGfxDevice)();
    device->SetPassThroughAll(false);
    SetGfxDevice(device);

    // The counter is static and other tests may have moved it, so the checks compare against its
    // value here.
    const uint32_t frame = DynamicVBO::GetMainThreadFrame();
    GraphicsJobsFrameSync();
    EXPECT_EQ(frame, DynamicVBO::GetMainThreadFrame());
    EXPECT_EQ((std::vector<int>{237}), device->GetLog().Slots());

    device->advancesAtFrameEnd = false;
    device->GetLog().Clear();
    GraphicsJobsFrameSync();
    EXPECT_EQ(frame + 1, DynamicVBO::GetMainThreadFrame());
    ASSERT_EQ((std::vector<int>{237, 79, 148}), device->GetLog().Slots());
    // Record 2 is slot 148, and it carries the new number: the counter is raised before the device
    // is told about the frame.
    EXPECT_EQ(static_cast<int64_t>(frame + 1), device->GetLog()[2].arguments[0].integer);
}
} // namespace
