/*
 * Drives the audio module through its interface and its player loop phases, against a testing
 * sound kit whose drivers, loading and failures the tests control. A frame updates the kit, then
 * the sound manager, and calls the script hook; configuration changes raised on the audio manager
 * are delivered to the scripts on the way. The fixture finds the module in its interface slot, and
 * tests that need a disabled system put another manager into the manager table. Script calls are
 * recorded in one shared list, which is cleared before the calls of interest.
 */
#include "Modules/Audio/Public/AudioModule.h"

#include "Modules/Audio/Public/AudioClip.h"
#include "Modules/Audio/Public/AudioEffectDefinition.h"
#include "Modules/Audio/Public/sound/SoundChannel.h"
#include "Modules/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Interfaces/ModuleInterfaces.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Player/BuildSettings.h"
#include "Runtime/Player/PlayerLoop.h"
#include "Runtime/Scripting/ManagedRuntime.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using AudioTesting::SoundManagerFixture;

using AudioTesting::DeclareScriptAudioSettings;

// The identifiers differ only in their first field, so selecting a device depends on that field
// being compared.
const FMOD_GUID kDeviceA = {0xA, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};
const FMOD_GUID kDeviceB = {0xB, 1, 2, {1, 2, 3, 4, 5, 6, 7, 8}};

// Views the identifier in place without copying, so the pointer is good only as long as the guid
// passed in.
const uint8_t* Bytes(const FMOD_GUID& guid)
{
    return reinterpret_cast<const uint8_t*>(&guid);
}

// Adds the module interface to the sound manager fixture. The module stays registered between
// tests, while the recorded script calls start empty in each.
class AudioModuleTest : public SoundManagerFixture
{
protected:
    void SetUp() override
    {
        SoundManagerFixture::SetUp();
        // Tear-down leaves the module in its slot, so it is set up only when the slot is empty.
        if (GetAudioInterface() == nullptr)
            InitializeAudioModulePhases();
        m_Module = GetAudioInterface();
        ASSERT_NE(nullptr, m_Module);
        AudioTesting::ScriptAudioCalls().clear();
    }

    void TearDown() override
    {
        // Both flags are dropped before the base fixture tears down, so no pause is still open at
        // that point.
        m_Manager->SetPlayerPause(false);
        m_Manager->SetListenerPause(false);
        SoundManagerFixture::TearDown();
    }

    // Device A gets driver index 0 and device B index 1; the checks on getDriver rely on this
    // order. With withB false, only A remains.
    void SetTwoDrivers(bool withB = true)
    {
        const FMOD::TestingDriver drivers[] = {{"Device A", kDeviceA, kDriverRate, FMOD_SPEAKERMODE_STEREO},
                                               {"Device B", kDeviceB, kDriverRate, FMOD_SPEAKERMODE_STEREO}};
        FMOD::Testing_SetDrivers(drivers, withB ? 2 : 1);
    }

    IAudio* m_Module = nullptr;
};

TEST_F(AudioModuleTest, StartUpFillsTheAudioSlotAndItsThreeFrameEntriesAndShutdownClearsThem)
{
    // Held by reference, so the same table shows the entries being cleared and filled again.
    PlayerLoopCallbacks& table = GetPlayerLoopCallbacks();
    EXPECT_EQ(&AudioFixedUpdatePhase, table.slots[41]);
    EXPECT_EQ(&AudioFrameUpdatePhase, table.slots[79]);
    EXPECT_EQ(&AudioRenderUpdatePhase, table.slots[92]);
    CleanupAudioModulePhases();
    EXPECT_EQ(nullptr, GetAudioInterface());
    EXPECT_EQ(nullptr, table.slots[41]);
    EXPECT_EQ(nullptr, table.slots[79]);
    EXPECT_EQ(nullptr, table.slots[92]);
    AudioFrameUpdatePhase(); // an empty slot: nothing to call
    InitializeAudioModulePhases();
    EXPECT_NE(nullptr, GetAudioInterface());
    EXPECT_EQ(&AudioFrameUpdatePhase, table.slots[79]);
}

TEST_F(AudioModuleTest, WithoutTheScriptAudioModuleTheFrameCallsNoScriptAndLogsNothing)
{
    // A declared assembly stays loaded for the rest of the process. If an earlier test declared
    // it, the case without scripts can no longer be produced, and the test is skipped.
    if (ManagedRuntime::FindLoadedImage(kAudioModuleAssembly) != nullptr)
        GTEST_SKIP() << "the stand-in audio module was declared earlier in this process";
    ConsoleCapture console;
    AudioFrameUpdatePhase();
    // The flag has to be consumed by the next frame even though there is no script to tell.
    m_Manager->RaiseConfigurationChanged(true);
    AudioFrameUpdatePhase();
    EXPECT_EQ(0u, console.Size()) << console.Text();
    EXPECT_FALSE(m_Manager->IsConfigurationChanged());
}

TEST_F(AudioModuleTest, TheFramePhaseUpdatesTheKitThenTheSoundManagerAndCallsTheScriptsHook)
{
    DeclareScriptAudioSettings();
    const std::string name = WriteContainer("tone.clip", {RampEntry(4800)});
    // Keeps the non-blocking open pending, so the channel is created before its sound is ready and
    // has to wait for it.
    FMOD::Testing_HoldLoading(true);
    SoundHandle handle =
        Sounds().GetHandle(Resource(name), 0, FMOD_3D | FMOD_CREATESAMPLE | FMOD_NONBLOCKING, 0, nullptr, false);
    SoundChannel channel = handle.CreateChannel(false);
    FMOD::Testing_HoldLoading(false);
    const uint64_t before = m_Module->GetDSPClock();
    // One frame must do both steps: the kit's update completes the open, then the sound manager
    // starts the waiting channel. In the opposite order the kit channel would still be null after
    // this single call.
    AudioFrameUpdatePhase();
    // The kit's clock advances by one buffer per update, here 1024 ticks, so this also shows that
    // the frame updated the kit exactly once.
    EXPECT_EQ(before + static_cast<uint64_t>(m_Module->GetDSPBufferLength()), m_Module->GetDSPClock());
    ASSERT_TRUE(channel.IsValid());
    EXPECT_NE(nullptr, channel->GetFMODChannel()) << "the open finished in the kit's update, then the channel started";
    EXPECT_EQ(std::vector<std::string>{"update"}, AudioTesting::ScriptAudioCalls());
    EXPECT_NE(0u, GetPluginSharedTiming().status & PluginSharedTiming::kAudioUpdated);
}

TEST_F(AudioModuleTest, QueriesAnswerTheKitsValuesAndNothingWithoutASystem)
{
    EXPECT_EQ(48000, m_Module->GetOutputSampleRate());
    EXPECT_EQ(1024, m_Module->GetDSPBufferLength());
    EXPECT_FALSE(m_Module->IsAudioDisabled());
    AudioManager& off = Start([](AudioManager& manager) { manager.SetAudioDisabled(true); });
    // The module finds its manager through the table, so the disabled one has to be placed there
    // before the queries below can reach it.
    SetManagerInTable(ManagerContext::kAudioManager, &off);
    EXPECT_TRUE(m_Module->IsAudioDisabled());
    EXPECT_EQ(0u, m_Module->GetDSPClock());
    EXPECT_EQ(0, m_Module->GetOutputSampleRate());
    EXPECT_EQ(0, m_Module->GetDSPBufferLength());
    EXPECT_EQ(0, m_Module->GetNumOutputDrivers());
    // Unlike the other queries, the channel count does not fall to 0 without a system.
    EXPECT_EQ(2, off.GetOutputChannelCount());
    // Without a system, both updates must return without reaching for a kit.
    m_Module->Update();
    m_Module->FixedUpdate();
    EXPECT_FALSE(m_Module->SelectOutputDevice(nullptr));
}

TEST_F(AudioModuleTest, PausedSpansAddUpOnceEachAndScheduledStartsKeepToTheClockWithoutThem)
{
    // Time here is counted in kit clock ticks, and each direct Kit()->update() adds one block.
    const uint64_t block = static_cast<uint64_t>(m_Module->GetDSPBufferLength());
    m_Module->SetListenerPause(true);
    m_Module->SetPlayerPause(true); // a second flag inside the same span
    for (int frame = 0; frame < 3; ++frame)
        Kit()->update();
    m_Module->SetListenerPause(false);
    Kit()->update(); // still paused by the player
    m_Module->SetPlayerPause(false);
    // The span lasts from the first flag set to the last one cleared: three blocks under both
    // flags plus one under the player's alone. Counting per flag would give 3 + 4 = 7 blocks
    // instead of 4.
    EXPECT_EQ(4 * block, m_Manager->GetPausedTicks());
    m_Module->SetPlayerPause(false); // unchanged: nothing
    EXPECT_EQ(4 * block, m_Manager->GetPausedTicks());

    const uint64_t rate = 48000;
    const uint64_t clock = m_Module->GetDSPClock();
    EXPECT_EQ(0u, m_Manager->ScheduledStartTick(0.0, clock)) << "at once";
    // A positive time is a point on the clock without pauses, so the paused ticks are added back:
    // 5 * 48000 + 4 * 1024 = 244096.
    EXPECT_EQ(5 * rate + 4 * block, m_Manager->ScheduledStartTick(5.0, clock));
    // A negative time is a delay from the given clock: half a second is 24000 ticks, and earlier
    // pauses play no part.
    EXPECT_EQ(rate / 2 + clock, m_Manager->ScheduledStartTick(-0.5, clock));

    // A clip's channel starts on that tick.
    const std::string name = WriteContainer("tone.clip", {RampEntry(4800)});
    AudioClip* clip = Object::Produce<AudioClip>();
    clip->SetResource(Resource(name));
    const uint64_t tick = m_Manager->ScheduledStartTick(5.0, clock);
    SoundChannel channel = clip->CreateChannel(true, tick);
    ASSERT_TRUE(channel.IsValid());
    // The kit returns the 64-bit tick as two 32-bit halves. The expected tick fits into the low
    // half, so starting high at 1 shows that the call really wrote it.
    unsigned int high = 1;
    unsigned int low = 0;
    EXPECT_EQ(FMOD_OK, channel->GetFMODChannel()->getDelay(FMOD_DELAYTYPE_DSPCLOCK_START, &high, &low));
    EXPECT_EQ(tick, (static_cast<uint64_t>(high) << 32) | low);
    // Stopped before the clip is deleted, so that the channel does not outlast its clip.
    channel->Stop();
    Object::Delete(clip);
}

TEST_F(AudioModuleTest, TheListenerPauseBeforeASystemRunsOnlyKeepsTheFlag)
{
    // A disabled manager has no running clock to measure a span with, so the flag is kept but the
    // paused ticks stay at 0.
    AudioManager& off = Start([](AudioManager& manager) { manager.SetAudioDisabled(true); });
    SetManagerInTable(ManagerContext::kAudioManager, &off);
    m_Module->SetListenerPause(true);
    EXPECT_TRUE(off.IsListenerPaused());
    m_Module->SetListenerPause(false);
    EXPECT_EQ(0u, off.GetPausedTicks());
}

TEST_F(AudioModuleTest, SelectingAnOutputDeviceByIdentifier)
{
    // A new system on the two devices.
    SetTwoDrivers();
    // Selection is tested on a system started after the driver list was replaced, so both devices
    // are known to it.
    m_Manager->ReloadSystem();
    ASSERT_NE(nullptr, Kit());
    // A reload raises the change flag itself. Clearing it here makes the later check prove that
    // the selection raised it.
    m_Manager->ClearConfigurationChanged();

    EXPECT_TRUE(m_Module->SelectOutputDevice(Bytes(kDeviceB)));
    int driver = -1;
    EXPECT_EQ(FMOD_OK, Kit()->getDriver(&driver));
    EXPECT_EQ(1, driver);
    EXPECT_TRUE(m_Manager->IsConfigurationChanged());
    EXPECT_EQ(0, std::memcmp(Bytes(kDeviceB), m_Manager->GetSelectedOutputDevice(), 16));

    // The current device again: true, and the kit's driver is not touched.
    m_Manager->ClearConfigurationChanged();
    // Any setDriver call would now run into this planted failure, so the true result shows that
    // none was made.
    FMOD::Testing_FailCall("System::setDriver", FMOD_ERR_INTERNAL, 1);
    EXPECT_TRUE(m_Module->SelectOutputDevice(Bytes(kDeviceB)));
    EXPECT_FALSE(m_Manager->IsConfigurationChanged());

    // A device that cannot be opened: the previous one is selected again.
    FMOD::Testing_FailCall("System::setDriver", FMOD_ERR_OUTPUT_INIT, 1);
    EXPECT_FALSE(m_Module->SelectOutputDevice(Bytes(kDeviceA)));
    EXPECT_EQ(FMOD_OK, Kit()->getDriver(&driver));
    EXPECT_EQ(1, driver);

    // Matches neither device, so the selection is refused and does not fall back to the default
    // one.
    const FMOD_GUID unknown = {0xC, 0, 0, {}};
    EXPECT_FALSE(m_Module->SelectOutputDevice(Bytes(unknown)));
    EXPECT_TRUE(m_Module->SelectOutputDevice(nullptr)) << "the default device";
    EXPECT_EQ(FMOD_OK, Kit()->getDriver(&driver));
    EXPECT_EQ(0, driver);
}

TEST_F(AudioModuleTest, ADeviceListChangeThatLosesTheCurrentDeviceReloadsTheSystemAtTheNextFrame)
{
    DeclareScriptAudioSettings();
    SetTwoDrivers();
    m_Manager->ReloadSystem();
    ASSERT_TRUE(m_Module->SelectOutputDevice(Bytes(kDeviceB)));
    // Delivers the notification left over from the reload and the selection. The list is cleared
    // afterwards, so it holds only what the device loss causes.
    m_Module->Update();
    AudioTesting::ScriptAudioCalls().clear();

    ConsoleCapture console;
    SetTwoDrivers(false); // device B is gone
    // The kit reports the change in its update; the same frame reloads the system.
    m_Module->Update();
    EXPECT_TRUE(console.Contains("Default audio device was changed, but the audio system failed to initialize it "
                                 "(No errors.). Attempting to reset sound system."))
        << console.Text();
    // The request is raised and served within the same Update, so nothing is left for a later
    // frame.
    EXPECT_FALSE(m_Manager->IsResetRequested());
    ASSERT_NE(nullptr, Kit()) << console.Text();
    EXPECT_FALSE(m_Manager->IsAudioDisabled()) << "the restart opened the remaining device";
    int driver = -1;
    EXPECT_EQ(FMOD_OK, Kit()->getDriver(&driver));
    // B was driver 1; after the reload the only driver left is A, at index 0.
    EXPECT_EQ(0, driver);
    EXPECT_NE(nullptr, m_Manager->GetSoundManager());
    // The change reaches the scripts before the ordinary update hook of that frame, so a script
    // sees the new configuration first.
    const std::vector<std::string> expected = {"changed", "update"};
    EXPECT_EQ(expected, AudioTesting::ScriptAudioCalls()) << "the reload notifies the scripts";
}

// The callback is registered as a plain function and can hold no state of its own, so its count is
// global and the test resets it.
int g_ConfigurationCalls = 0;
// Starts a nested delivery from inside the current one. The first call leads to a second, and the
// delivery started by the second is refused, which ends the chain at two calls.
void RaiseAgainWhileDelivering()
{
    ++g_ConfigurationCalls;
    AudioManager* manager = GetAudioManager();
    manager->RaiseConfigurationChanged(false);
    manager->DeliverConfigurationChanged();
}

TEST_F(AudioModuleTest, ANotificationRaisedWhileOneIsDeliveredGoesTwoLevelsDeepAndTheThirdIsRefused)
{
    DeclareScriptAudioSettings();
    g_ConfigurationCalls = 0;
    GetGlobalCallbackTable().audioManagerUpdate.Register(&RaiseAgainWhileDelivering);
    ConsoleCapture console;
    m_Manager->RaiseConfigurationChanged(true);
    m_Manager->DeliverConfigurationChanged();
    // Removed before the checks, so that later deliveries in this process do not run into the
    // recursion.
    GetGlobalCallbackTable().audioManagerUpdate.Unregister(&RaiseAgainWhileDelivering);
    EXPECT_EQ(2, g_ConfigurationCalls);
    EXPECT_EQ(1, console.Count("It appears that OnAudioConfigurationChanged is being called recursively and "
                               "therefore the calls have been aborted after two recursions."));
    // The inner delivery reached the scripts first, without the device flag the outer one took.
    const std::vector<std::string> expected = {"changed", "changed(device)"};
    EXPECT_EQ(expected, AudioTesting::ScriptAudioCalls());
    EXPECT_FALSE(m_Manager->IsConfigurationChanged());
}

TEST_F(AudioModuleTest, ThePlayersPauseStateReachesTheAudioModule)
{
    // The player changes its pause state only once it has its build settings.
    BuildSettings* settings = Object::Produce<BuildSettings>();
    // The previous entry is put back at the end, as the table is shared with other tests.
    GameManager* previous = GetManagerFromTable(ManagerContext::kBuildSettings);
    SetManagerInTable(ManagerContext::kBuildSettings, settings);
    SetPlayerPauseState(1, false);
    EXPECT_TRUE(m_Manager->IsPlayerPaused());
    // States 1 and 2 both count as paused for audio; only the return to 0 lifts the pause.
    SetPlayerPauseState(2, false);
    EXPECT_TRUE(m_Manager->IsPlayerPaused());
    SetPlayerPauseState(0, false);
    EXPECT_FALSE(m_Manager->IsPlayerPaused());
    // Restored before the delete, so the table does not point at a deleted object.
    SetManagerInTable(ManagerContext::kBuildSettings, previous);
    Object::Delete(settings);
}
} // namespace
