/*
 * Checks how the audio manager brings up FMOD, from its stored settings to a running system with
 * channel groups, a master DSP and a sound manager, and how it restarts and shuts down. Tests hand
 * Start() a function that changes the settings, may make chosen FMOD calls fail beforehand, and
 * then compare the manager's state, FMOD's own answers and the console text. Forced failures have
 * to be set up before Start(), because start-up is what uses them up. Two further tests run the
 * mixer, one to follow the shared plugin clock and one to measure volumes in the written samples.
 */
#include "Modules/Audio/Public/AudioManager.h"

#include "Modules/Audio/Public/AudioEffectDefinition.h"
#include "Modules/Audio/Public/AudioPluginWrapper.h"
#include "Modules/Audio/Tests/AudioTestSupport.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Objects/ManagerContext.h"
#include "Runtime/Persistent/Testing/ObjectTransferTestSupport.h"
#include "Runtime/Player/PlayerSettings.h"

#include <gtest/gtest.h>

#include <regex>
#include <string>

namespace
{
using AudioTesting::AudioManagerFixture;

// A null group and a failed query both give an empty string, so a missing group shows up as a name
// mismatch and not as a crash.
std::string GroupName(FMOD::ChannelGroup* group)
{
    char name[64] = {};
    if (group == nullptr || group->getName(name, sizeof(name)) != FMOD_OK)
        return "";
    return name;
}

FMOD::ChannelGroup* ParentOf(FMOD::ChannelGroup* group)
{
    FMOD::ChannelGroup* parent = nullptr;
    EXPECT_EQ(FMOD_OK, group->getParentGroup(&parent));
    return parent;
}

// Starts at -1, a value no test expects, so a failed query cannot pass for a real volume.
float VolumeOf(FMOD::ChannelGroup* group)
{
    float volume = -1.0f;
    EXPECT_EQ(FMOD_OK, group->getVolume(&volume));
    return volume;
}

// The system pointer alone is not enough: after a shutdown it is still set while the groups and
// the sound manager are gone, so all three are asked.
bool IsRunning(const AudioManager& manager)
{
    return manager.GetFMODSystem() != nullptr && manager.GetChannelGroup_FMODMaster() != nullptr &&
           manager.GetSoundManager() != nullptr;
}

// What a system that nobody configured answers: the platform's own buffer length and rate.
void FreshSystemDefaults(unsigned int& bufferLength, int& rate)
{
    // A separate system, released again below, so the manager under test is not touched. An
    // assertion that fails here only leaves this helper, and the caller's variables then keep
    // their zeros.
    FMOD::System* system = nullptr;
    ASSERT_EQ(FMOD_OK, FMOD::System_Create(&system));
    int buffers = 0;
    EXPECT_EQ(FMOD_OK, system->getDSPBufferSize(&bufferLength, &buffers));
    FMOD_SOUND_FORMAT format;
    int outputs = 0, inputs = 0, bits = 0;
    FMOD_DSP_RESAMPLER resampler;
    EXPECT_EQ(FMOD_OK, system->getSoftwareFormat(&rate, &format, &outputs, &inputs, &resampler, &bits));
    EXPECT_EQ(FMOD_OK, system->release());
}

int SoftwareRate(FMOD::System* system)
{
    int rate = 0, outputs = 0, inputs = 0, bits = 0;
    FMOD_SOUND_FORMAT format;
    FMOD_DSP_RESAMPLER resampler;
    EXPECT_EQ(FMOD_OK, system->getSoftwareFormat(&rate, &format, &outputs, &inputs, &resampler, &bits));
    return rate;
}

unsigned int BlockLength(FMOD::System* system)
{
    unsigned int length = 0;
    int buffers = 0;
    EXPECT_EQ(FMOD_OK, system->getDSPBufferSize(&length, &buffers));
    return length;
}

// FMOD returns the clock in two 32-bit halves. The high half is widened before the shift, as
// shifting a 32-bit value by 32 is undefined; high 1 and low 5 give 4294967301.
uint64_t DSPClock(FMOD::System* system)
{
    unsigned int high = 0, low = 0;
    EXPECT_EQ(FMOD_OK, system->getDSPClock(&high, &low));
    return (uint64_t(high) << 32) | low;
}

// Builds the text the manager logs when start-up fails: a fixed prefix followed by FMOD's own
// description of the result.
std::string Prefixed(const char* prefix, FMOD_RESULT result)
{
    return std::string(prefix) + FMOD_ErrorString(result);
}

using AudioManagerStartupTest = AudioManagerFixture;

TEST_F(AudioManagerStartupTest, DisabledAudioMakesNoSystem)
{
    AudioManager& manager = Start([](AudioManager& m) { m.SetAudioDisabled(true); });
    EXPECT_EQ(nullptr, manager.GetFMODSystem());
    // Asking for the system outright makes no difference while audio is disabled, and the reload
    // and shutdown further down must cope with there being none.
    EXPECT_FALSE(manager.StartSystem());
    EXPECT_EQ(nullptr, manager.GetFMODSystem());
    EXPECT_EQ(nullptr, manager.GetSoundManager());
    // Starts at -1 so that the 0 expected below shows the call wrote the count and did not just
    // return null.
    int32_t count = -1;
    EXPECT_EQ(nullptr, manager.GetAudioPlugins(count));
    EXPECT_EQ(0, count);
    manager.ReloadSystem();
    manager.ShutdownSystem();
    EXPECT_EQ(nullptr, manager.GetFMODSystem());
}

TEST_F(AudioManagerStartupTest, StartsTheOutputGroupsUnderTheMasterWithTheVolumeOnTheUseVolumeGroups)
{
    AudioManager& manager = Start(
        [](AudioManager& m)
        {
            m.SetVolume(0.5f);
            m.SetRolloffScale(3.0f);
        });
    ASSERT_TRUE(IsRunning(manager));
    FMOD::ChannelGroup* master = manager.GetChannelGroup_FMODMaster();
    FMOD::ChannelGroup* fxIgnore = manager.GetChannelGroup_FX_IgnoreVolume();
    FMOD::ChannelGroup* fxUse = manager.GetChannelGroup_FX_UseVolume();
    FMOD::ChannelGroup* noFxIgnore = manager.GetChannelGroup_NoFX_IgnoreVolume();
    FMOD::ChannelGroup* noFxUse = manager.GetChannelGroup_NoFX_UseVolume();
    EXPECT_EQ("FX_IgnoreVol", GroupName(fxIgnore));
    EXPECT_EQ("FX_UseVol", GroupName(fxUse));
    EXPECT_EQ("NoFX_IgnoreVol", GroupName(noFxIgnore));
    EXPECT_EQ("NoFX_UseVol", GroupName(noFxUse));
    EXPECT_EQ(master, ParentOf(fxIgnore));
    EXPECT_EQ(fxIgnore, ParentOf(fxUse));
    EXPECT_EQ(master, ParentOf(noFxIgnore));
    EXPECT_EQ(noFxIgnore, ParentOf(noFxUse));
    // Each UseVol group sits below an IgnoreVol group that stays at 1, so the volume applies once
    // on the way up: 0.5 * 1 = 0.5. Set on both levels it would come to 0.25.
    EXPECT_EQ(0.5f, VolumeOf(fxUse));
    EXPECT_EQ(0.5f, VolumeOf(noFxUse));
    EXPECT_EQ(1.0f, VolumeOf(fxIgnore));
    EXPECT_EQ(1.0f, VolumeOf(noFxIgnore));
    EXPECT_EQ(0.5f, manager.GetAppliedVolume());

    // The master DSP sits on the master group's chain, right above its head.
    FMOD::DSP* head = nullptr;
    ASSERT_EQ(FMOD_OK, master->getDSPHead(&head));
    FMOD::DSP* above = nullptr;
    ASSERT_EQ(FMOD_OK, head->getOutput(0, &above, nullptr));
    EXPECT_EQ(manager.GetMasterDSP(), above);
    char name[32] = {};
    ASSERT_EQ(FMOD_OK, manager.GetMasterDSP()->getInfo(name, nullptr, nullptr, nullptr, nullptr));
    EXPECT_STREQ("MasterDSP", name);

    // None of these start values is a legal setting, so every number compared below must have come
    // from the system.
    float doppler = -1.0f, distance = -1.0f, rolloff = -1.0f;
    ASSERT_EQ(FMOD_OK, manager.GetFMODSystem()->get3DSettings(&doppler, &distance, &rolloff));
    EXPECT_EQ(0.0f, doppler);
    EXPECT_EQ(1.0f, distance);
    EXPECT_EQ(3.0f, rolloff);
}

TEST_F(AudioManagerStartupTest, WithoutADriverAudioRunsOnTheNoSoundOutput)
{
    // Another output is chosen first, so that the no-sound type in the record shows the manager's
    // own switch on finding zero drivers.
    UseWavWriter();
    FMOD::Testing_SetDrivers(nullptr, 0);
    AudioManager& manager = Start();
    ASSERT_TRUE(IsRunning(manager));
    const FMOD::TestingInitRecord record = FMOD::Testing_GetInitRecord(manager.GetFMODSystem());
    EXPECT_TRUE(record.initialised);
    EXPECT_EQ(FMOD_OUTPUTTYPE_NOSOUND, record.output);
}

TEST_F(AudioManagerStartupTest, SpeakerModeIsLoweredToTheDevicesExceptTheMatrixMode)
{
    struct Case
    {
        int32_t setting;
        FMOD_SPEAKERMODE device;
        FMOD_SPEAKERMODE expected;
    };
    // Setting 5 on a stereo device drops to stereo, yet on a 7.1 device it stays 5.1, so the
    // device is an upper limit and not a target. Setting 1 remains mono for the same reason.
    // Setting 7 is kept on stereo because a matrix mode carries its surround within two channels.
    const Case cases[] = {
        {5, FMOD_SPEAKERMODE_STEREO, FMOD_SPEAKERMODE_STEREO},
        {7, FMOD_SPEAKERMODE_STEREO, FMOD_SPEAKERMODE_SRS5_1_MATRIX},
        {1, FMOD_SPEAKERMODE_STEREO, FMOD_SPEAKERMODE_MONO},
        {5, FMOD_SPEAKERMODE_7POINT1, FMOD_SPEAKERMODE_5POINT1},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.setting);
        SetDriver(c.device);
        AudioManager& manager = Start([&](AudioManager& m) { m.SetSpeakerModeSetting(c.setting); });
        ASSERT_TRUE(IsRunning(manager));
        FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_RAW;
        ASSERT_EQ(FMOD_OK, manager.GetFMODSystem()->getSpeakerMode(&mode));
        EXPECT_EQ(c.expected, mode);
        EXPECT_EQ(int32_t(c.device), manager.GetDriverSpeakerMode());
        // The applied configuration keeps the setting, so an unchanged setting does not reload.
        EXPECT_EQ(c.setting, manager.GetAppliedConfiguration().speakerMode);
    }
}

TEST_F(AudioManagerStartupTest, VoiceCountsAreClampedBeforeTheKitGetsThem)
{
    struct Case
    {
        int32_t virtualVoices;
        int32_t realVoices;
        int expectedVirtual;
        int expectedReal;
    };
    // The rows touch both ends of both ranges: real voices 0 and 300 become 1 and 255, virtual
    // voices 0 and 5000 become 1 and 4095. Each row leaves the other count in range, except that
    // the first two vary only the real one.
    const Case cases[] = {{512, 0, 512, 1}, {512, 300, 512, 255}, {5000, 32, 4095, 32}, {0, 32, 1, 32}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.virtualVoices << " " << c.realVoices);
        AudioManager& manager = Start(
            [&](AudioManager& m)
            {
                m.SetVirtualVoiceCount(c.virtualVoices);
                m.SetRealVoiceCount(c.realVoices);
            });
        ASSERT_TRUE(IsRunning(manager));
        int software = 0;
        ASSERT_EQ(FMOD_OK, manager.GetFMODSystem()->getSoftwareChannels(&software));
        EXPECT_EQ(c.expectedReal, software);
        EXPECT_EQ(c.expectedVirtual, FMOD::Testing_GetInitRecord(manager.GetFMODSystem()).maxChannels);
    }
}

TEST_F(AudioManagerStartupTest, StoredVoiceCountsOutOfRangeAreClampedByTheAfterLoad)
{
    // The global managers' load reads the stored form and runs the after-load with no
    // consistency check in between.
    AudioTesting::StoredAudioSettings settings;
    settings.disable = false;
    settings.virtualVoices = 5000;
    settings.realVoices = 24340;
    // Writes the settings to bytes and reads them into the manager, so that the values get in
    // without passing through the setters.
    const std::vector<uint8_t> stored =
        SettingsTransfer::WriteWith([&](BinaryWriteTransfer& transfer) { settings.Transfer(transfer); });
    AudioManager& manager = Start([&](AudioManager& m) { ASSERT_TRUE(SettingsTransfer::Read(stored, m)); });
    ASSERT_TRUE(IsRunning(manager));
    // Here the manager's own settings are clamped and not just the numbers given to FMOD: 24340
    // becomes 255 and 5000 becomes 4095. The applied configuration holds the same clamped value,
    // so a later comparison finds no difference that would cause a restart.
    EXPECT_EQ(255, manager.GetRealVoiceCount());
    EXPECT_EQ(4095, manager.GetVirtualVoiceCount());
    int software = 0;
    ASSERT_EQ(FMOD_OK, manager.GetFMODSystem()->getSoftwareChannels(&software));
    EXPECT_EQ(255, software);
    EXPECT_EQ(4095, FMOD::Testing_GetInitRecord(manager.GetFMODSystem()).maxChannels);
    EXPECT_EQ(255, manager.GetAppliedConfiguration().realVoiceCount);
}

TEST_F(AudioManagerStartupTest, RateAndBufferOfZeroKeepTheDevicesOwn)
{
    unsigned int defaultLength = 0;
    int defaultRate = 0;
    FreshSystemDefaults(defaultLength, defaultRate);
    ASSERT_NE(0u, defaultLength);
    ASSERT_NE(0, defaultRate);
    struct Case
    {
        int32_t rate;
        int32_t buffer;
        int expectedRate;
        unsigned int expectedBuffer;
    };
    // The requested values must differ from the device's own, or an ignored setting would look
    // like an applied one. With a default rate of 22050 the test asks for 32000, otherwise for
    // 22050; the buffer switches between 256 and 512 in the same way.
    const int otherRate = defaultRate == 22050 ? 32000 : 22050;
    const unsigned int otherBuffer = defaultLength == 256 ? 512 : 256;
    // The last row mixes the two: a rate of 0 keeps the default while the buffer length is still
    // applied, so each zero is judged by itself.
    const Case cases[] = {{0, 0, defaultRate, defaultLength},
                          {otherRate, int32_t(otherBuffer), otherRate, otherBuffer},
                          {0, int32_t(otherBuffer), defaultRate, otherBuffer}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.rate << " " << c.buffer);
        AudioManager& manager = Start(
            [&](AudioManager& m)
            {
                m.SetSampleRateSetting(c.rate);
                m.SetDSPBufferSizeSetting(c.buffer);
            });
        ASSERT_TRUE(IsRunning(manager));
        EXPECT_EQ(c.expectedRate, SoftwareRate(manager.GetFMODSystem()));
        EXPECT_EQ(c.expectedBuffer, BlockLength(manager.GetFMODSystem()));
        // Plugins read their timing from here, so it has to carry the rate and length FMOD really
        // uses. For a setting of 0 that is the device's value and not the 0.
        const PluginSharedTiming& timing = GetPluginSharedTiming();
        EXPECT_EQ(uint32_t(c.expectedRate), timing.sampleRate);
        EXPECT_EQ(c.expectedBuffer, timing.blockLength);
    }
}

TEST_F(AudioManagerStartupTest, RefusedSettingsFallBackOnceWithTheirMessages)
{
    unsigned int defaultLength = 0;
    int defaultRate = 0;
    FreshSystemDefaults(defaultLength, defaultRate);
    {
        ConsoleCapture console;
        FMOD::Testing_FailCall("System::setSpeakerMode", FMOD_ERR_INVALID_SPEAKER);
        // Asks for mono, so that the stereo found below can only be the fallback and not the
        // setting.
        AudioManager& manager = Start([](AudioManager& m) { m.SetSpeakerModeSetting(1); });
        ASSERT_TRUE(IsRunning(manager));
        FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_RAW;
        ASSERT_EQ(FMOD_OK, manager.GetFMODSystem()->getSpeakerMode(&mode));
        EXPECT_EQ(FMOD_SPEAKERMODE_STEREO, mode);
        EXPECT_NE(std::string::npos, console.Text().find("FMOD could not set speaker mode to the one specified in the "
                                                         "project settings. Falling back to stereo."));
    }
    {
        FMOD::Testing_FailCall("System::setSoftwareFormat", FMOD_ERR_INVALID_PARAM);
        // A refused format gives up the requested rate and leaves the system at its default, and
        // start-up still completes.
        AudioManager& manager = Start([](AudioManager& m) { m.SetSampleRateSetting(22050); });
        ASSERT_TRUE(IsRunning(manager));
        EXPECT_EQ(defaultRate, SoftwareRate(manager.GetFMODSystem()));
    }
    {
        ConsoleCapture console;
        UseWavWriter();
        // Only the first init fails. The second attempt, on the null output, succeeds, which is
        // why the manager runs and the record shows no sound.
        FMOD::Testing_FailCall("System::init", FMOD_ERR_OUTPUT_INIT);
        AudioManager& manager = Start();
        ASSERT_TRUE(IsRunning(manager));
        EXPECT_EQ(FMOD_OUTPUTTYPE_NOSOUND, FMOD::Testing_GetInitRecord(manager.GetFMODSystem()).output);
        EXPECT_NE(std::string::npos,
                  console.Text().find("FMOD failed to initialize the output device, attempting to initialize the "
                                      "null output."));
    }
    {
        ConsoleCapture console;
        UseWavWriter();
        // A driver count that cannot be read is handled like a count of zero: the reason is logged
        // and start-up goes on with the no-sound output.
        FMOD::Testing_FailCall("System::getNumDrivers", FMOD_ERR_OUTPUT_ENUMERATION);
        AudioManager& manager = Start();
        ASSERT_TRUE(IsRunning(manager));
        EXPECT_EQ(FMOD_OUTPUTTYPE_NOSOUND, FMOD::Testing_GetInitRecord(manager.GetFMODSystem()).output);
        EXPECT_NE(std::string::npos, console.Text().find(Prefixed("FMOD failed to get number of drivers ... ",
                                                                  FMOD_ERR_OUTPUT_ENUMERATION)));
    }
}

TEST_F(AudioManagerStartupTest, AnOutputThatCannotStartDisablesAudioForGood)
{
    ConsoleCapture console;
    // The count of 2 covers the first init and the retry on the null output. With a single failure
    // the retry would succeed and audio would stay enabled.
    FMOD::Testing_FailCall("System::init", FMOD_ERR_OUTPUT_INIT, 2);
    AudioManager& manager = Start();
    EXPECT_EQ(nullptr, manager.GetFMODSystem());
    EXPECT_TRUE(manager.IsAudioDisabled());
    EXPECT_NE(std::string::npos, console.Text().find(Prefixed("FMOD failed to initialize ... ", FMOD_ERR_OUTPUT_INIT)));
    // This after-load would normally bring the system up. The disabled flag set by the failed
    // start is what holds it back, so the manager does not try again.
    manager.AwakeFromLoad(kDidLoadFromDisk);
    EXPECT_EQ(nullptr, manager.GetFMODSystem());
}

TEST_F(AudioManagerStartupTest, DebugOutputTheKitCannotGiveIsReportedAndStartUpGoesOn)
{
    // Cleared first, so that the level found at the end must have been set by the second start and
    // is not left over from an earlier test.
    ASSERT_EQ(FMOD_OK, FMOD::Debug_SetLevel(0));
    ConsoleCapture console;
    FMOD::Testing_FailCall("Debug_SetLevel", FMOD_ERR_UNSUPPORTED);
    AudioManager& manager = Start();
    EXPECT_TRUE(IsRunning(manager));
    EXPECT_NE(std::string::npos,
              console.Text().find("This version of FMOD does not support debug output. Please rebuild Virel with the "
                                  "Debug (-D postfixed) version of the FMOD libraries, or turn off the FMOD logging "
                                  "switches."));
    FMOD_DEBUGLEVEL level = 0;
    ASSERT_EQ(FMOD_OK, FMOD::Debug_GetLevel(&level));
    // The forced failure was used up by the first start, so this manager gets through to FMOD and
    // its level sticks.
    AudioManager& next = Start();
    EXPECT_TRUE(IsRunning(next));
    ASSERT_EQ(FMOD_OK, FMOD::Debug_GetLevel(&level));
    EXPECT_EQ(AudioManager::kDebugLevel, level);
}

TEST_F(AudioManagerStartupTest, SessionValuesComeFromThePlayerSettings)
{
    PlayerSettings* settings = GetPlayerSettings();
    PlayerSettings* made = nullptr;
    // A process may run without player settings. In that case the test makes its own, and the
    // pointer in made records that it has to delete them at the end.
    if (settings == nullptr)
    {
        made = Object::Produce<PlayerSettings>();
        SetManagerInTable(ManagerContext::kPlayerSettings, made);
        settings = made;
    }
    // The settings object may be shared with other tests, so the three fields are written back
    // after the loop.
    const bool savedMute = settings->m_MuteOtherAudioSources;
    const bool savedRecording = settings->m_PrepareIOSForRecording;
    const bool savedSpeakers = settings->m_ForceIOSSpeakersWhenRecording;
    struct Case
    {
        bool recording;
        bool muteOthers;
        bool speakers;
        FMOD_IPHONE_SESSIONCATEGORY category;
        bool forceSpeaker;
        bool mixWithOthers;
    };
    // Recording alone decides for play-and-record; without it, muting others chooses solo ambient
    // over ambient. Mixing with others is the opposite of muting in every row, even when
    // recording, as the last two rows show. The speaker is forced in the row that asks for it
    // while recording.
    const Case cases[] = {
        {false, false, false, FMOD_IPHONE_SESSIONCATEGORY_AMBIENTSOUND, false, true},
        {false, true, false, FMOD_IPHONE_SESSIONCATEGORY_SOLOAMBIENTSOUND, false, false},
        {true, true, true, FMOD_IPHONE_SESSIONCATEGORY_PLAYANDRECORD, true, false},
        {true, false, false, FMOD_IPHONE_SESSIONCATEGORY_PLAYANDRECORD, false, true},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.recording << c.muteOthers << c.speakers);
        settings->m_PrepareIOSForRecording = c.recording;
        settings->m_MuteOtherAudioSources = c.muteOthers;
        settings->m_ForceIOSSpeakersWhenRecording = c.speakers;
        AudioManager& manager = Start();
        ASSERT_TRUE(IsRunning(manager));
        const FMOD::TestingInitRecord record = FMOD::Testing_GetInitRecord(manager.GetFMODSystem());
        ASSERT_TRUE(record.hasExtraDriverData);
        EXPECT_EQ(c.category, record.extraDriverData.sessionCategory);
        EXPECT_EQ(c.forceSpeaker, record.extraDriverData.forceSpeakerOutput);
        EXPECT_EQ(c.mixWithOthers, record.extraDriverData.forceMixWithOthers);
        EXPECT_EQ(FMOD_INIT_NORMAL, record.flags);
    }
    settings->m_MuteOtherAudioSources = savedMute;
    settings->m_PrepareIOSForRecording = savedRecording;
    settings->m_ForceIOSSpeakersWhenRecording = savedSpeakers;
    if (made != nullptr)
        Object::Delete(made);
}

TEST_F(AudioManagerStartupTest, AKitFailureOnTheStartUpPathLogsItsPrefixAndStopsThere)
{
    struct Case
    {
        const char* call;
        const char* prefix;
        bool disablesAudio;
    };
    // The rows follow start-up from creating the system to building the groups. The last column
    // tells whether the failure turns audio off: it does for driver capabilities, buffer size and
    // software channels, and does not for creation, callbacks and groups. Calls that serve the
    // same stage share a prefix.
    const Case cases[] = {
        {"System_Create", "FMOD failed to initialize ... ", false},
        {"System::setStreamBufferSize", "FMOD failed to initialize ... ", false},
        {"System::setCallback", "FMOD failed to setup system callbacks ... ", false},
        {"System::set3DRolloffCallback", "FMOD failed to setup channel callbacks ... ", false},
        {"System::getDriverCaps", "FMOD failed to get driver capabilities ... ", true},
        {"System::setDSPBufferSize", "FMOD failed to set DSP Buffer size ... ", true},
        {"System::setSoftwareChannels", "FMOD failed to set software channel count ... ", true},
        {"System::getMasterChannelGroup", "FMOD failed to setup channel groups ... ", false},
        {"System::createChannelGroup", "FMOD failed to setup channel groups ... ", false},
        {"ChannelGroup::addGroup", "FMOD failed to setup channel groups ... ", false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.call);
        ConsoleCapture console;
        FMOD::Testing_FailCall(c.call, FMOD_ERR_INTERNAL);
        AudioManager& manager = Start();
        EXPECT_NE(std::string::npos, console.Text().find(Prefixed(c.prefix, FMOD_ERR_INTERNAL))) << console.Text();
        // The sound manager exists after every complete start, so its absence shows that start-up
        // did not carry on past the failed call.
        EXPECT_EQ(nullptr, manager.GetSoundManager());
        EXPECT_EQ(c.disablesAudio, manager.IsAudioDisabled());
        // The pointer is checked only where audio was turned off; for the other rows the test
        // leaves open whether a system remains.
        if (c.disablesAudio)
        {
            EXPECT_EQ(nullptr, manager.GetFMODSystem());
        }
    }
}

TEST_F(AudioManagerStartupTest, KitFailuresOffTheStartUpPathAreLoggedInTheStandardFormAndPassedOver)
{
    ConsoleCapture console;
    // Both failures are set before the one start and wait for different calls, so a single run has
    // to get past each of them.
    FMOD::Testing_FailCall("ChannelGroup::addDSP", FMOD_ERR_INTERNAL);
    FMOD::Testing_FailCall("ChannelGroup::setVolume", FMOD_ERR_INVALID_HANDLE);
    AudioManager& manager = Start([](AudioManager& m) { m.SetRolloffScale(4.0f); });
    EXPECT_TRUE(IsRunning(manager));
    const std::string text = console.Text();
    // Each message starts its line with the path from Modules/Audio/Public, whatever folder the
    // project was built in (the log's own "Filename:" line after it keeps the full path).
    const auto logged = [&text](const std::string& call, FMOD_RESULT result)
    {
        // The call text is itself a pattern, so callers escape its parentheses. The line number is
        // matched by any digits, which lets the manager's source grow without breaking this test,
        // while the start-of-line part rejects a longer path in front.
        const std::string line = "(^|\\n)Modules/Audio/Public/AudioManager\\.cpp\\(\\d+\\) : Error executing " + call +
                                 " \\(" + FMOD_ErrorString(result) + "\\)";
        return std::regex_search(text, std::regex(line));
    };
    // The logged text repeats the source of the failing call, so renaming the members or arguments
    // in these two calls means changing the patterns as well.
    EXPECT_TRUE(logged("m_ChannelGroup_FMODMaster->addDSP\\(m_MasterDSP, nullptr\\)", FMOD_ERR_INTERNAL)) << text;
    EXPECT_TRUE(logged("m_ChannelGroup_FX_UseVolume->setVolume\\(m_Volume\\)", FMOD_ERR_INVALID_HANDLE)) << text;
    // The rolloff scale reaches FMOD even though adding the DSP and setting the volume failed, so
    // neither failure cut the remaining setup short.
    float doppler = 0.0f, distance = 0.0f, rolloff = 0.0f;
    ASSERT_EQ(FMOD_OK, manager.GetFMODSystem()->get3DSettings(&doppler, &distance, &rolloff));
    EXPECT_EQ(4.0f, rolloff);
}

TEST_F(AudioManagerStartupTest, TheMasterDSPCountsEachMixedBlockIntoTheSharedClock)
{
    UseWavWriter();
    AudioManager& manager = Start();
    ASSERT_TRUE(IsRunning(manager));
    FMOD::System* system = manager.GetFMODSystem();
    // Held by reference, so every check below reads the current tick and not a copy from before
    // the updates.
    const PluginSharedTiming& timing = GetPluginSharedTiming();
    const uint32_t block = BlockLength(system);
    EXPECT_EQ(block, timing.blockLength);
    EXPECT_EQ(uint32_t(SoftwareRate(system)), timing.sampleRate);
    // The shared clock has to start level with FMOD's own. If it began at another value, the two
    // would stay apart by that amount for good.
    EXPECT_EQ(DSPClock(system), timing.dspTick);
    const uint64_t start = timing.dspTick;
    // With this output each update mixes one block. With a block of 1024 the ticks are start +
    // 1024, + 2048 and + 3072; a block missed or counted twice would show at once.
    for (int update = 1; update <= 3; ++update)
    {
        ASSERT_EQ(FMOD_OK, system->update());
        EXPECT_EQ(start + uint64_t(update) * block, timing.dspTick);
        EXPECT_EQ(DSPClock(system), timing.dspTick);
    }
}

// A unit that writes one value to every output sample.
FMOD_RESULT ConstantRead(FMOD_DSP_STATE*, float*, float* output, unsigned int length, int, int outputChannels)
{
    // Length counts frames and the output is interleaved, so there are length * channels values to
    // fill: 512 frames in stereo make 1024.
    for (unsigned int i = 0; i < length * unsigned(outputChannels); ++i)
        output[i] = 0.25f;
    return FMOD_OK;
}

TEST_F(AudioManagerStartupTest, AMixPassesTheMasterDSPUnchangedWithTheVolumeOnlyOnTheUseVolumeGroups)
{
    struct Case
    {
        FMOD::ChannelGroup* (AudioManager::*group)() const;
        float expected;
    };
    // The tone is 0.25 throughout. At a volume of 0.5 the UseVol groups give 0.25 * 0.5 = 0.125,
    // while the IgnoreVol groups leave it at 0.25. These numbers are exact in binary, so the
    // samples can be compared for equality.
    const Case cases[] = {{&AudioManager::GetChannelGroup_FX_UseVolume, 0.125f},
                          {&AudioManager::GetChannelGroup_NoFX_UseVolume, 0.125f},
                          {&AudioManager::GetChannelGroup_FX_IgnoreVolume, 0.25f},
                          {&AudioManager::GetChannelGroup_NoFX_IgnoreVolume, 0.25f}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.expected);
        UseWavWriter();
        AudioManager& manager = Start([](AudioManager& m) { m.SetVolume(0.5f); });
        ASSERT_TRUE(IsRunning(manager));
        FMOD::System* system = manager.GetFMODSystem();
        FMOD_DSP_DESCRIPTION description = {};
        std::strcpy(description.name, "Constant");
        description.read = &ConstantRead;
        FMOD::DSP* tone = nullptr;
        ASSERT_EQ(FMOD_OK, system->createDSP(&description, &tone));
        FMOD::Channel* channel = nullptr;
        // Started paused, so that the channel is in its group before anything is mixed. Otherwise
        // the first samples could go out at another group's volume and fail the check on every
        // sample.
        ASSERT_EQ(FMOD_OK, system->playDSP(FMOD_CHANNEL_FREE, tone, true, &channel));
        ASSERT_EQ(FMOD_OK, channel->setChannelGroup((manager.*c.group)()));
        ASSERT_EQ(FMOD_OK, channel->setPaused(false));
        for (int update = 0; update < 4; ++update)
            ASSERT_EQ(FMOD_OK, system->update());
        // Shut down before the file is read, so that the output has finished writing it. The
        // system pointer taken earlier can still be asked for its block length, because a shutdown
        // keeps the system.
        manager.ShutdownSystem();
        const std::vector<float> samples = AudioTesting::ReadWavSamples(m_WavPath);
        ASSERT_GE(samples.size(), size_t(BlockLength(system)));
        // The last sample must be the tone, which rules out a file of pure silence. The loop then
        // allows zeros, as before the tone begins, but no in-between value that a ramp or a second
        // gain would leave.
        EXPECT_EQ(c.expected, samples.back());
        for (float sample : samples)
            ASSERT_TRUE(sample == 0.0f || sample == c.expected) << sample;
        // The manager is deleted within the loop, so its entry, the latest in m_Made, has to go as
        // well or the fixture would be left holding a dead pointer.
        Object::Delete(&manager);
        m_Made.pop_back();
    }
}

// The callback is registered as a plain function without user data, so its count has to live
// outside the test.
int g_ConfigurationNotifications = 0;
void CountConfigurationNotification()
{
    ++g_ConfigurationNotifications;
}

TEST_F(AudioManagerStartupTest, ChangingAStartUpSettingRestartsTheSystemAndNotifiesTheConfigurationChange)
{
    GetGlobalCallbackTable().audioManagerUpdate.Register(&CountConfigurationNotification);
    struct Case
    {
        const char* name;
        void (*change)(AudioManager&);
        bool restarts;
    };
    // The first five rows each change one field of the startup configuration, and each alone is
    // enough for a restart. Volume is not part of that configuration and can be applied to the
    // running groups.
    const Case cases[] = {
        {"speaker mode", [](AudioManager& m) { m.SetSpeakerModeSetting(1); }, true},
        {"sample rate", [](AudioManager& m) { m.SetSampleRateSetting(22050); }, true},
        {"buffer size", [](AudioManager& m) { m.SetDSPBufferSizeSetting(512); }, true},
        {"virtual voices", [](AudioManager& m) { m.SetVirtualVoiceCount(100); }, true},
        {"real voices", [](AudioManager& m) { m.SetRealVoiceCount(8); }, true},
        {"volume", [](AudioManager& m) { m.SetVolume(0.25f); }, false},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        // A new manager for each row, so that every change is measured against default settings
        // and not on top of the row before.
        AudioManager& manager = Start();
        ASSERT_TRUE(IsRunning(manager));
        EXPECT_FALSE(manager.IsConfigurationChanged());
        FMOD::ChannelGroup* before = manager.GetChannelGroup_FX_UseVolume();
        c.change(manager);
        // Reset after the first start and the change, so that only notifications from the
        // following after-load are counted.
        g_ConfigurationNotifications = 0;
        // The setter only stores the value. This after-load is the step that compares the settings
        // with the applied ones and restarts the system where they differ.
        manager.AwakeFromLoad(kDidLoadFromDisk);
        ASSERT_TRUE(IsRunning(manager));
        EXPECT_EQ(c.restarts ? 1 : 0, g_ConfigurationNotifications) << "delivered at the end of the restart";
        EXPECT_FALSE(manager.IsConfigurationChanged());
        // After the restart the applied copy must match every setting, not just the changed one; a
        // stale field would make the next after-load restart again.
        const AudioStartupConfiguration& applied = manager.GetAppliedConfiguration();
        EXPECT_EQ(manager.GetSpeakerModeSetting(), applied.speakerMode);
        EXPECT_EQ(manager.GetSampleRateSetting(), applied.sampleRate);
        EXPECT_EQ(manager.GetDSPBufferSizeSetting(), applied.dspBufferSize);
        EXPECT_EQ(manager.GetVirtualVoiceCount(), applied.virtualVoiceCount);
        EXPECT_EQ(manager.GetRealVoiceCount(), applied.realVoiceCount);
        EXPECT_EQ(manager.GetVirtualVoiceCount(), FMOD::Testing_GetInitRecord(manager.GetFMODSystem()).maxChannels);
        EXPECT_EQ(manager.GetVolume(), VolumeOf(manager.GetChannelGroup_FX_UseVolume()));
        // The same group pointer shows that the volume was changed in place. For a restart nothing
        // is asserted, since a new group may be given the old address.
        if (!c.restarts)
        {
            EXPECT_EQ(before, manager.GetChannelGroup_FX_UseVolume());
        }
    }
    // The callback table outlives this test, and without this later restarts would go on calling
    // the counter.
    GetGlobalCallbackTable().audioManagerUpdate.Unregister(&CountConfigurationNotification);
}

TEST_F(AudioManagerStartupTest, ShutdownReleasesWhatStartUpMadeAndKeepsTheSystemForTheNextStart)
{
    AudioManager& manager = Start();
    ASSERT_TRUE(IsRunning(manager));
    FMOD::System* system = manager.GetFMODSystem();
    manager.ShutdownSystem();
    // Shutdown drops the groups, the master DSP and the sound manager but keeps the system object.
    // A caller therefore cannot take a non-null system as a sign that audio is running.
    EXPECT_EQ(system, manager.GetFMODSystem());
    EXPECT_EQ(nullptr, manager.GetChannelGroup_FMODMaster());
    EXPECT_EQ(nullptr, manager.GetChannelGroup_FX_IgnoreVolume());
    EXPECT_EQ(nullptr, manager.GetChannelGroup_FX_UseVolume());
    EXPECT_EQ(nullptr, manager.GetChannelGroup_NoFX_IgnoreVolume());
    EXPECT_EQ(nullptr, manager.GetChannelGroup_NoFX_UseVolume());
    EXPECT_EQ(nullptr, manager.GetMasterDSP());
    EXPECT_EQ(nullptr, manager.GetSoundManager());
    // Starting again builds the groups and the DSP anew on the same system object, so the pointer
    // taken before the shutdown is still the current one.
    ASSERT_TRUE(manager.StartSystem());
    EXPECT_EQ(system, manager.GetFMODSystem());
    EXPECT_TRUE(IsRunning(manager));
    EXPECT_NE(nullptr, manager.GetMasterDSP());
}
} // namespace
