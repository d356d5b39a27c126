#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/iOS/ShellEntry.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
TEST(ShellEntry, TheTargetFrameRateForTheShellIsCappedAtSixtyAndDefaultsToThirty)
{
    const struct
    {
        int stored;
        int answer;
    } cases[] = {{120, 60}, {60, 60}, {45, 45}, {1, 1}, {0, 30}, {-1, 30}};
    const int saved = GetTargetFrameRate();
    for (const auto& c : cases)
    {
        SetTargetFrameRate(c.stored);
        EXPECT_EQ(c.answer, GetTargetFrameRateForShell()) << c.stored;
    }
    SetTargetFrameRate(saved);
}

TEST(ShellEntry, ThePreferredInterfacesFollowTheBuildSettingsList)
{
    // Engine ids: 8 OpenGL ES 2, 11 OpenGL ES 3, 16 Metal.
    const struct
    {
        std::vector<int> list;
        int capacity;
        std::vector<int> codes;
    } cases[] = {
        {{16, 11, 8, 8}, 3, {4, 3, 2}}, {{11}, 3, {3}},          {{1, 2, 21}, 3, {2}},  {{}, 3, {2}},
        {{1, 2, 21, 16}, 3, {2}},       {{8, 1, 11}, 3, {2, 3}}, {{16, 11, 8}, 1, {4}},
    };
    for (const auto& c : cases)
    {
        int out[4] = {};
        const int count = PreferredRenderingApisFromList(c.list.data(), int(c.list.size()), c.capacity, out);
        EXPECT_EQ(c.codes, std::vector<int>(out, out + count)) << c.list.size() << " entries, capacity " << c.capacity;
    }
}

int SelectedThree()
{
    return 3;
}

TEST(ShellEntry, TheShellsRecordIsCopiedAndEmptiedWithNull)
{
    EXPECT_EQ(0, GetShellRenderingApi()) << "an empty slot answers no interface";
    ShellSlots slots = {};
    slots.selectedRenderingApi = &SelectedThree;
    InstallShellSlots(&slots);
    slots.selectedRenderingApi = nullptr;
    EXPECT_EQ(3, GetShellRenderingApi()) << "the record was copied";
    InstallShellSlots(nullptr);
    EXPECT_EQ(nullptr, GetShellSlots().selectedRenderingApi);
    EXPECT_EQ(0, GetShellRenderingApi());
}

TEST(ShellEntry, EntryPointsBeforeStartUpDoNothing)
{
    // None of these may touch an engine that does not run.
    RunFrame(true);
    UpdateShellInputForFrame();
    SetPausedFromShell(1);
    WillPauseFromShell();
    SetFocusFromShell(0);
    LowMemoryFromShell();
    ShutdownEngineFromShell();
    EXPECT_FALSE(IsEngineShutDownFromShell());
    EXPECT_FALSE(IsPausedFromShell());
}
} // namespace

namespace
{
TEST(ShellEntry, KeyCodesComeFromTheirNames)
{
    const struct
    {
        const char* name;
        int code;
    } cases[] = {{"joystick button 0", 330}, {"mouse 0", 323}, {"", 0}, {"no such key", 0}, {nullptr, 0}};
    for (const auto& c : cases)
        EXPECT_EQ(c.code, GetKeyCodeFromName(c.name)) << (c.name != nullptr ? c.name : "(null)");
    // Without the engine's input the controller calls change nothing and do not fail.
    SetJoystickAxisFromShell(0, 0, 1.0f);
    SetKeyStateFromShell(330, true);
}

// The player's shutdown finishes the device's rendering through the shell's record.
TEST(ShellEntry, TheStartUpRecordLetsTheShutdownFinishTheDevicesRendering)
{
    PlayerStartupHooks hooks;
    FillShellStartupHooks(hooks);
    ASSERT_NE(nullptr, hooks.finishRendering);
    hooks.finishRendering(); // no device: nothing to finish
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    hooks.finishRendering();
    SetGfxDevice(nullptr);
    EXPECT_EQ((std::vector<int>{153}), device.GetLog().Slots());
}
} // namespace
