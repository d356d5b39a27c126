/*
 * Checks the functions the iOS shell calls into the engine and the hook record that the player's
 * start-up and shutdown go through. The early tests use tables of inputs or an engine that has not
 * started. The later ones take the record from GetShellStartupHooks, call a hook directly and look
 * at its effect on a probe object, a recording device or a global. Objects they put into the
 * process-wide manager table or device pointers are taken out again before they go away, except in
 * the last test, whose child process simply exits.
 */
#include "Modules/Audio/Public/AudioModule.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/GfxDevice/GraphicsCaps.h"
#include "Runtime/GfxDevice/MeshVertexFormat.h"
#include "Runtime/GfxDevice/RecordingGfxDevice.h"
#include "Runtime/Objects/GameManager.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Objects/Testing/ObjectTestSupport.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Player/PlayerSettings.h"
#include "Runtime/Player/PlayerStartup.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/Shaders/ShaderPassState.h"
#include "Runtime/Shaders/ShaderTimeParameters.h"
#include "Runtime/Textures/TempRenderTexturePool.h"
#include "Runtime/iOS/ShellEntry.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

// A manager of the legacy network slots that counts the quits it is told of.
class NetworkQuitProbe : public GlobalGameManager
{
    VIREL_DECLARE_OBJECT_CLASS(NetworkQuitProbe, GlobalGameManager)
    static constexpr int32_t kPersistentTypeID = 95310;
    NetworkQuitProbe(MemoryLabel label, ObjectCreationMode mode) : Super(label, mode) {}
    void NetworkOnApplicationQuit() override { ++quits; }
    int quits = 0;
};
// The id repeats kPersistentTypeID, which the registry lookup further down uses, so the two must
// change together.
VIREL_IMPLEMENT_OBJECT_CLASS(NetworkQuitProbe, "", 95310)

namespace
{
TEST(ShellEntry, TheTargetFrameRateForTheShellIsCappedAtSixtyAndDefaultsToThirty)
{
    // Above 60 the answer is 60, values such as 1 and 45 come back as stored, and 0 and -1 count
    // as no choice and give 30.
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
    // Engine ids: 8 OpenGL ES 2, 11 OpenGL ES 3, 16 Metal. With Metal asked for first it leads,
    // before the list's other entries, and stands only once.
    const struct
    {
        // The codes are 2, 3 and 4 for ids 8, 11 and 16. Other ids are passed over, a repeat is
        // written once, and an empty result becomes 2. Capacity bounds the entries read as well as
        // the codes written: with {1, 2, 21, 16} and capacity 3, the 16 is not reached and the
        // answer is 2.
        std::vector<int> list;
        int capacity;
        std::vector<int> codes;
        // Metal first puts 4 in front even when 16 is not in the list, so {11, 8} gives {4, 3, 2};
        // it also takes the place of the fallback, so an empty list gives {4}. It counts towards
        // the capacity: {11, 8, 16} with 2 gives {4, 3}.
        bool metalFirst;
    } cases[] = {
        {{16, 11, 8, 8}, 3, {4, 3, 2}, false},
        {{11}, 3, {3}, false},
        {{1, 2, 21}, 3, {2}, false},
        {{}, 3, {2}, false},
        {{1, 2, 21, 16}, 3, {2}, false},
        {{8, 1, 11}, 3, {2, 3}, false},
        {{16, 11, 8}, 1, {4}, false},
        {{11, 16, 8}, 3, {3, 4, 2}, false},
        {{11, 16, 8}, 3, {4, 3, 2}, true},
        {{11, 8}, 3, {4, 3, 2}, true},
        {{11, 8, 16}, 2, {4, 3}, true},
        {{}, 3, {4}, true},
        {{11, 16}, 1, {4}, true},
    };
    for (const auto& c : cases)
    {
        int out[4] = {};
        const int count =
            PreferredRenderingApisFromList(c.list.data(), int(c.list.size()), c.capacity, out, c.metalFirst);
        EXPECT_EQ(c.codes, std::vector<int>(out, out + count))
            << c.list.size() << " entries, capacity " << c.capacity << (c.metalFirst ? ", Metal first" : "");
    }
}

int SelectedThree()
{
    return 3;
}

TEST(ShellEntry, TheShellsRecordIsCopiedAndEmptiedWithNull)
{
    // Depends on the slot being empty when the test starts, so a test that runs before it must
    // leave it that way.
    EXPECT_EQ(0, GetShellRenderingApi()) << "an empty slot answers no interface";
    ShellSlots slots = {};
    slots.selectedRenderingApi = &SelectedThree;
    InstallShellSlots(&slots);
    // Changed after the installation: a record kept by pointer would now answer 0 and not 3.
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
    // Neither the shutdown nor the pause request above may leave a mark behind.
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

// The player's start-up makes the pool of temporary render textures with the engine and the
// global shader pass state with its graphics; its shutdown takes both away.
TEST(ShellEntry, TheStartUpRecordMakesTheTemporaryPoolAndTheGlobalPassState)
{
    const PlayerStartupHooks& hooks = GetShellStartupHooks();
    ASSERT_NE(nullptr, hooks.createTempRenderTexturePool);
    ASSERT_NE(nullptr, hooks.destroyTempRenderTexturePool);
    ASSERT_NE(nullptr, hooks.createShaderPropertyState);
    ASSERT_NE(nullptr, hooks.releaseShaderPropertyState);
    hooks.createTempRenderTexturePool();
    hooks.createShaderPropertyState();
    EXPECT_NE(nullptr, GetTempRenderTexturePool());
    ASSERT_NE(nullptr, GetGlobalShaderPassState());
    EXPECT_TRUE(GetGlobalShaderPassState()->GetApplyStencil());
    // Released in the reverse order of creation, with the pool going last.
    hooks.releaseShaderPropertyState();
    hooks.destroyTempRenderTexturePool();
    EXPECT_EQ(nullptr, GetGlobalShaderPassState());
    EXPECT_EQ(nullptr, GetTempRenderTexturePool());
}

// The player's graphics start-up resolves the modules' static vertex formats.
TEST(ShellEntry, TheStartUpRecordResolvesTheStaticVertexFormats)
{
    // The format is made before the hook runs; the hook is given no argument, so it finds the
    // format through shared state.
    StaticVertexFormat positions(0x01);
    const PlayerStartupHooks& hooks = GetShellStartupHooks();
    ASSERT_NE(nullptr, hooks.createVertexDeclarations);
    EXPECT_FALSE(positions.IsResolved());
    hooks.createVertexDeclarations();
    EXPECT_TRUE(positions.IsResolved());
    CleanupMeshVertexFormats();
}

// The player's shutdown finishes the device's rendering through the shell's record.
TEST(ShellEntry, TheStartUpRecordLetsTheShutdownFinishTheDevicesRendering)
{
    const PlayerStartupHooks& hooks = GetShellStartupHooks();
    ASSERT_NE(nullptr, hooks.finishRendering);
    hooks.finishRendering(); // no device: nothing to finish
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    hooks.finishRendering();
    SetGfxDevice(nullptr);
    // One entry: the hook made a single device call, and the earlier call without a device reached
    // nothing.
    EXPECT_EQ((std::vector<int>{153}), device.GetLog().Slots());
}

// The player's quit stops audio and the legacy network managers through the shell's record: the
// audio module hears of the quit, and each manager of the two network slots takes its quit.
TEST(ShellEntry, TheStartUpRecordTellsAudioAndTheNetworkManagersOfTheQuit)
{
    const PlayerStartupHooks& hooks = GetShellStartupHooks();
    ASSERT_NE(nullptr, hooks.stopAudio);
    ASSERT_NE(nullptr, hooks.stopNetwork);

    class QuitCountingAudio : public AudioModule
    {
    public:
        void AudioQuit() override { ++quits; }
        int quits = 0;
    };
    QuitCountingAudio audio;
    // The saved interface goes back before the local audio object leaves scope, since the global
    // pointer would otherwise outlive it.
    IAudio* const savedAudio = GetAudioInterface();
    SetAudioInterface(nullptr);
    hooks.stopAudio(); // no audio module: nothing to tell
    SetAudioInterface(&audio);
    hooks.stopAudio();
    SetAudioInterface(savedAudio);
    EXPECT_EQ(1, audio.quits);

    // The registry may already hold the class from an earlier run in this process, so it is looked
    // up before registering.
    ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(
                  [](TypeRegistry& registry)
                  {
                      if (registry.FindByPersistentId(NetworkQuitProbe::kPersistentTypeID) == nullptr)
                          NetworkQuitProbe::RegisterClassType(registry, TypeCallbacks());
                  }),
              nullptr);
    const int slots[] = {ManagerContext::kNetworkManager, ManagerContext::kMasterServerInterface};
    GameManager* saved[2] = {GetManagerFromTable(slots[0]), GetManagerFromTable(slots[1])};
    // Both slots are emptied first, so the hook is called once without managers, whatever the
    // table held.
    SetManagerInTable(slots[0], nullptr);
    SetManagerInTable(slots[1], nullptr);
    hooks.stopNetwork(); // a build without them: nothing to tell
    NetworkQuitProbe* network = Object::Produce<NetworkQuitProbe>();
    NetworkQuitProbe* masterServer = Object::Produce<NetworkQuitProbe>();
    ASSERT_NE(nullptr, network);
    ASSERT_NE(nullptr, masterServer);
    // Two separate probes, so that telling one manager twice would not pass for telling both.
    SetManagerInTable(slots[0], network);
    SetManagerInTable(slots[1], masterServer);
    hooks.stopNetwork();
    EXPECT_EQ(1, network->quits);
    EXPECT_EQ(1, masterServer->quits);
    // The table is restored before the probes are deleted, so it is not left with dangling
    // pointers.
    for (int i = 0; i < 2; ++i)
        SetManagerInTable(slots[i], saved[i]);
    Object::Delete(network);
    Object::Delete(masterServer);
}

// The player's graphics start-up gives shaders the time of the clock in the time manager's slot.
TEST(ShellEntry, TheStartUpRecordWritesTheShaderTimeFromTheTimeManager)
{
    ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(
                  [](TypeRegistry& registry)
                  {
                      if (registry.FindByPersistentId(TimeManager::kPersistentTypeID) == nullptr)
                          RegisterTimeManagerClasses(registry);
                  }),
              nullptr);
    const PlayerStartupHooks& hooks = GetShellStartupHooks();
    ASSERT_NE(nullptr, hooks.setShaderTime);
    GameManager* savedTime = GetManagerFromTable(ManagerContext::kTimeManager);
    TimeManager* time = Object::Produce<TimeManager>();
    ASSERT_NE(nullptr, time);
    SetManagerInTable(ManagerContext::kTimeManager, time);
    // A capture rate makes the clock advance by fixed steps, so the expected numbers do not depend
    // on how fast the test runs.
    time->SetCaptureRate(1);
    time->UpdateFrameTime();
    time->UpdateFrameTime();
    RecordingGfxDevice device;
    SetGfxDevice(&device);
    hooks.setShaderTime();
    SetGfxDevice(nullptr);
    SetManagerInTable(ManagerContext::kTimeManager, savedTime);
    Object::Delete(time);
    EXPECT_TRUE(device.GetBuiltinParams().dirty);
    EXPECT_FLOAT_EQ(2.0f, device.GetBuiltinParams().vectors[kShaderVecTime].y);
    EXPECT_FLOAT_EQ(0.2f, device.GetBuiltinParams().vectors[kShaderVecDeltaTime].x);
}
} // namespace

namespace
{
// An OpenGL ES 3 device for the GPU check.
class ShellCheckES3Device : public RecordingGfxDevice
{
public:
    ShellCheckES3Device() { SetRendererType(kGfxRendererOpenGLES3x); }
};

// The player's GPU check asks the capability record about the real device and the project's
// colour space.
TEST(ShellEntry, TheStartUpRecordChecksTheGpuAgainstTheProject)
{
    ASSERT_NE(ObjectTestSupport::PrepareTypeRegistry(
                  [](TypeRegistry& registry)
                  {
                      if (registry.FindByPersistentId(PlayerSettings::kPersistentTypeID) == nullptr)
                          RegisterPlayerSettingsClasses(registry);
                  }),
              nullptr);
    const PlayerStartupHooks& hooks = GetShellStartupHooks();
    ASSERT_NE(nullptr, hooks.checkGpuSupport);

    // This is a copy, while caps is a reference to the global record, so the writes below reach
    // the check and one assignment at the end undoes them.
    const GraphicsCaps saved = GetGraphicsCaps();
    GraphicsCaps& caps = GetGraphicsCaps();
    caps.rendererName = "Shell GPU";
    caps.hasSRGBTextures = false;
    caps.glContextLevel = 2;
    // Version 3.0 lets the version test pass, so the colour space alone decides here.
    caps.glMajorVersion = 3;
    caps.glMinorVersion = 0;
    ShellCheckES3Device device;
    SetRealGfxDevice(&device);
    EXPECT_STREQ("", hooks.checkGpuSupport()) << "no player settings: gamma";

    PlayerSettings* settings = Object::Produce<PlayerSettings>();
    ASSERT_NE(nullptr, settings);
    GameManager* previous = GetManagerFromTable(ManagerContext::kPlayerSettings);
    SetManagerInTable(ManagerContext::kPlayerSettings, settings);
    EXPECT_STREQ("", hooks.checkGpuSupport()) << "a gamma project";
    // 1 selects linear, which needs sRGB textures; with them missing the check returns its text,
    // and an empty string means the GPU will do.
    settings->m_ActiveColorSpace = 1;
    EXPECT_STREQ("Your GPU (Shell GPU) or driver doesn't support linear rendering", hooks.checkGpuSupport());
    caps.hasSRGBTextures = true;
    EXPECT_STREQ("", hooks.checkGpuSupport());

    SetManagerInTable(ManagerContext::kPlayerSettings, previous);
    Object::Delete(settings);
    SetRealGfxDevice(nullptr);
    GetGraphicsCaps() = saved;
}

// A device the project cannot run on stops the graphics start-up with the check's text, before
// any of the remaining managers load.
TEST(ShellEntry, AnUnsupportedGpuStopsThePlayersGraphicsStartUp)
{
    // The threadsafe style starts the test program anew for the child instead of continuing from a
    // fork of this process, which is unreliable once there are other threads.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The child may change hooks, capabilities and the device without putting them back, as it
    // ends in _Exit and the parent keeps its own. The device claims ES 3 but the version is 2.0,
    // so the start-up must answer false. The matcher reads the child's stderr, so the last
    // captured console line is printed there once the capture is over. Brackets and parentheses in
    // the pattern are escaped because it is a regular expression.
    EXPECT_EXIT(
        {
            const PlayerStartupHooks& hooks = GetShellStartupHooks();
            SetPlayerStartupHooks(&hooks);
            GraphicsCaps& caps = GetGraphicsCaps();
            caps.rendererName = "Shell GPU";
            caps.hasSRGBTextures = true;
            caps.glContextLevel = 2;
            caps.glMajorVersion = 2;
            caps.glMinorVersion = 0;
            ShellCheckES3Device device;
            SetRealGfxDevice(&device);
            std::string lastLine;
            bool started = true;
            {
                ConsoleCapture console;
                started = PlayerInitEngineGraphics();
                for (const auto& write : console.Writes())
                    lastLine = write.text;
            }
            std::fprintf(stderr, "started %d last [%s]\n", started ? 1 : 0, lastLine.c_str());
            std::fflush(stderr);
            std::_Exit(0);
        },
        testing::ExitedWithCode(0),
        "started 0 last \\[PlayerInitEngineGraphics: GPU not supported; OpenGL ES 3.0 is required. Your GPU \\(Shell "
        "GPU\\) or OpenGL ES drivers only supports OpenGL 2.0\n\\]");
}
} // namespace
