/*
 * Exercises the FMOD kit's system object without an audio device: its result texts, its debug
 * level, and its life cycle from configuring through init, update and close. Most tests share a
 * fixture that selects the no-sound output, creates a system and releases it afterwards. The
 * Testing_ hooks stand in for conditions a machine can't produce on demand, such as a forced error
 * or a changed driver list. Those hooks and the platform output are shared by the whole process,
 * so a ScopedKitState around each test that touches them keeps one test from leaking into the
 * next.
 */
#include "Kits/FMOD/Tests/KitTestSupport.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <set>
#include <string>
#include <thread>

namespace
{
using namespace FMOD;

// The known codes run from 0 to 95. Collecting their texts in a set proves they differ: two codes
// with the same text would leave fewer than 96 entries. The values just outside the range, -1 and
// 96, must give the fallback text.
TEST(FMODResults, EveryCodeHasItsOwnTextAndOthersAreUnknown)
{
    std::set<std::string> texts;
    for (int code = 0; code <= 95; ++code)
    {
        const std::string text = FMOD_ErrorString(static_cast<FMOD_RESULT>(code));
        EXPECT_NE("Unknown error.", text) << code;
        EXPECT_FALSE(text.empty()) << code;
        texts.insert(text);
    }
    EXPECT_EQ(96u, texts.size());
    EXPECT_STREQ("No errors.", FMOD_ErrorString(FMOD_OK));
    EXPECT_STREQ("Unknown error.", FMOD_ErrorString(static_cast<FMOD_RESULT>(96)));
    EXPECT_STREQ("Unknown error.", FMOD_ErrorString(static_cast<FMOD_RESULT>(-1)));
}

TEST(FMODGlobals, DebugLevelQueryAnswersTheLevelSet)
{
    // Restores the kit when the scope ends, also when a failed ASSERT returns from the test early.
    KitTest::ScopedKitState kit;
    ASSERT_EQ(FMOD_OK, Debug_SetLevel(0x09000000));
    FMOD_DEBUGLEVEL level = 0;
    ASSERT_EQ(FMOD_OK, Debug_GetLevel(&level));
    EXPECT_EQ(0x09000000u, level);
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, Debug_GetLevel(nullptr));
    // A build without debug output is what a test can ask for.
    Testing_FailCall("Debug_SetLevel", FMOD_ERR_UNSUPPORTED);
    // A forced result is used up by one call, so the same call succeeds on the next line.
    EXPECT_EQ(FMOD_ERR_UNSUPPORTED, Debug_SetLevel(0));
    EXPECT_EQ(FMOD_OK, Debug_SetLevel(0));
}

// Gives each test a fresh system on the no-sound output. The system is left uninitialised, so a
// test can configure it first and choose its own init arguments.
class FMODNoSound : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformOutput output;
        output.output = FMOD_OUTPUTTYPE_NOSOUND;
        // The output is chosen before System_Create, so the system is created with no sound
        // already in effect.
        ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
        ASSERT_EQ(FMOD_OK, System_Create(&m_System));
    }
    void TearDown() override
    {
        // GoogleTest runs TearDown even after a fatal failure in SetUp, and then there may be no
        // system to release.
        if (m_System != nullptr)
        {
            EXPECT_EQ(FMOD_OK, m_System->release());
        }
    }

    // As a member it is built before SetUp changes the output and destroyed after TearDown, so the
    // system is released before the hooks and the output are put back.
    KitTest::ScopedKitState m_Kit;
    System* m_System = nullptr;
};

TEST_F(FMODNoSound, InitsMixesInRealTimeUpdatesAndCloses)
{
    int drivers = 0;
    ASSERT_EQ(FMOD_OK, m_System->getNumDrivers(&drivers));
    EXPECT_EQ(1, drivers);
    FMOD_GUID guid{};
    char name[64] = {};
    ASSERT_EQ(FMOD_OK, m_System->getDriverInfo(0, name, sizeof(name), &guid));
    EXPECT_STREQ("No sound", name);
    // With one driver the only valid index is 0, so 1 is the first one refused.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, m_System->getDriverInfo(1, name, sizeof(name), &guid));

    // Drivers can be listed before init, but update needs a running system.
    EXPECT_EQ(FMOD_ERR_UNINITIALIZED, m_System->update());
    ASSERT_EQ(FMOD_OK, m_System->init(32, FMOD_INIT_NORMAL, nullptr));
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    ASSERT_EQ(FMOD_OK, m_System->getOutput(&output));
    EXPECT_EQ(FMOD_OUTPUTTYPE_NOSOUND, output);
    ChannelGroup* master = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->getMasterChannelGroup(&master));
    ASSERT_NE(nullptr, master);

    // The mixer thread runs without a device: the clock moves on by itself, in whole blocks.
    unsigned int hi = 0, lo = 0;
    // The loop normally ends as soon as the clock leaves 0. The deadline only keeps a mixer that
    // never advances from hanging the run; the check that lo is above 0 then fails.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (lo == 0 && std::chrono::steady_clock::now() < deadline)
    {
        ASSERT_EQ(FMOD_OK, m_System->update());
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_EQ(FMOD_OK, m_System->getDSPClock(&hi, &lo));
    }
    // The clock is one count split over two words, and hi stays 0 until lo overflows, which a wait
    // of seconds can't reach.
    EXPECT_EQ(0u, hi);
    EXPECT_GT(lo, 0u);
    // No buffer size was set before init, so this also pins the default block at 1024 frames: lo
    // may read 1024 or 2048, but not 1500.
    EXPECT_EQ(0u, lo % 1024);

    ASSERT_EQ(FMOD_OK, m_System->close());
    // The master group belongs to the running state, so after close the request is refused as it
    // would be before init.
    EXPECT_EQ(FMOD_ERR_UNINITIALIZED, m_System->getMasterChannelGroup(&master));
    // A closed system can be configured and started again.
    EXPECT_EQ(FMOD_OK, m_System->setDSPBufferSize(256, 4));
    ASSERT_EQ(FMOD_OK, m_System->init(32, FMOD_INIT_NORMAL, nullptr));
    EXPECT_EQ(FMOD_OK, m_System->update());
}

// Runs one table of setter calls twice on the same system. Before init each row must give its own
// result; once running, each must give FMOD_ERR_INITIALIZED, whether its arguments are valid or
// not.
TEST_F(FMODNoSound, ConfigurationIsRefusedOutOfRangeAndOnceRunning)
{
    struct Case
    {
        const char* what;
        // A plain function pointer is enough because the lambdas capture nothing; the system is
        // passed in as the argument.
        FMOD_RESULT (*call)(System*);
        FMOD_RESULT beforeInit;
    };
    const Case cases[] = {
        {"rate below 8000",
         [](System* s)
         { return s->setSoftwareFormat(4000, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 8, FMOD_DSP_RESAMPLER_LINEAR); },
         FMOD_ERR_INVALID_PARAM},
        {"rate above 192000",
         [](System* s)
         { return s->setSoftwareFormat(200000, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 8, FMOD_DSP_RESAMPLER_LINEAR); },
         FMOD_ERR_INVALID_PARAM},
        {"nine output channels",
         [](System* s)
         { return s->setSoftwareFormat(48000, FMOD_SOUND_FORMAT_PCMFLOAT, 9, 8, FMOD_DSP_RESAMPLER_LINEAR); },
         FMOD_ERR_INVALID_PARAM},
        {"valid format",
         [](System* s)
         { return s->setSoftwareFormat(44100, FMOD_SOUND_FORMAT_PCM16, 0, 8, FMOD_DSP_RESAMPLER_LINEAR); },
         FMOD_OK},
        {"speaker mode past the last", [](System* s) { return s->setSpeakerMode(FMOD_SPEAKERMODE_MAX); },
         FMOD_ERR_INVALID_PARAM},
        {"speaker mode 5.1", [](System* s) { return s->setSpeakerMode(FMOD_SPEAKERMODE_5POINT1); }, FMOD_OK},
        {"block of 0 frames", [](System* s) { return s->setDSPBufferSize(0, 4); }, FMOD_ERR_INVALID_PARAM},
        {"one buffer", [](System* s) { return s->setDSPBufferSize(512, 1); }, FMOD_ERR_INVALID_PARAM},
        {"valid buffer", [](System* s) { return s->setDSPBufferSize(512, 4); }, FMOD_OK},
        {"unknown output", [](System* s) { return s->setOutput(FMOD_OUTPUTTYPE_UNKNOWN); }, FMOD_ERR_INVALID_PARAM},
        {"no-sound output", [](System* s) { return s->setOutput(FMOD_OUTPUTTYPE_NOSOUND); }, FMOD_OK},
        {"negative software channels", [](System* s) { return s->setSoftwareChannels(-1); }, FMOD_ERR_INVALID_PARAM},
        {"software channels", [](System* s) { return s->setSoftwareChannels(32); }, FMOD_OK},
    };
    // The rows run in order on one system, so the accepted ones leave their settings behind: 44100
    // Hz PCM16, 5.1 speakers and 4 buffers of 512 frames. The checks below and the init rely on
    // these, so changing an accepted row means changing them too.
    for (const Case& c : cases)
        EXPECT_EQ(c.beforeInit, c.call(m_System)) << c.what;

    // The variables start with values that differ from the expected ones, so a getter that writes
    // nothing is caught. That is why outputs starts at -1: 0 is the right answer here.
    int rate = 0, outputs = -1, inputs = 0;
    FMOD_SOUND_FORMAT format = FMOD_SOUND_FORMAT_NONE;
    FMOD_DSP_RESAMPLER resampler = FMOD_DSP_RESAMPLER_MAX;
    ASSERT_EQ(FMOD_OK, m_System->getSoftwareFormat(&rate, &format, &outputs, &inputs, &resampler, nullptr));
    EXPECT_EQ(44100, rate);
    EXPECT_EQ(FMOD_SOUND_FORMAT_PCM16, format);
    // The 0 given as the output channel count is reported unchanged until init settles the real
    // number.
    EXPECT_EQ(0, outputs);
    unsigned int length = 0;
    int buffers = 0;
    ASSERT_EQ(FMOD_OK, m_System->getDSPBufferSize(&length, &buffers));
    EXPECT_EQ(512u, length);
    EXPECT_EQ(4, buffers);

    ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
    // The mix follows the speaker mode: 5.1 mixes six channels.
    ASSERT_EQ(FMOD_OK, m_System->getSoftwareFormat(nullptr, nullptr, &outputs, nullptr, nullptr, nullptr));
    EXPECT_EQ(6, outputs);
    for (const Case& c : cases)
        EXPECT_EQ(FMOD_ERR_INITIALIZED, c.call(m_System)) << c.what << " while running";
    EXPECT_EQ(FMOD_ERR_INITIALIZED, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
}

// Checks through the init record that the arguments arrive intact, driver data included, and that
// a forced failure leaves the system uninitialised but able to start on the next try.
TEST_F(FMODNoSound, InitKeepsWhatItWasGivenAndForcedResultsStopIt)
{
    FMOD_IPHONE_EXTRADRIVERDATA session{};
    session.sessionCategory = FMOD_IPHONE_SESSIONCATEGORY_PLAYANDRECORD;
    session.forceSpeakerOutput = true;
    session.forceMixWithOthers = false;

    Testing_FailCall("System::init", FMOD_ERR_OUTPUT_INIT);
    EXPECT_EQ(FMOD_ERR_OUTPUT_INIT, m_System->init(512, FMOD_INIT_NORMAL, &session));
    // The failed init must not be recorded as a start.
    EXPECT_FALSE(Testing_GetInitRecord(m_System).initialised);

    ASSERT_EQ(FMOD_OK, m_System->init(512, FMOD_INIT_NORMAL, &session));
    const TestingInitRecord record = Testing_GetInitRecord(m_System);
    EXPECT_TRUE(record.initialised);
    EXPECT_EQ(512, record.maxChannels);
    EXPECT_EQ(FMOD_OUTPUTTYPE_NOSOUND, record.output);
    // Fatal, because the driver data compared below means nothing if none was recorded.
    ASSERT_TRUE(record.hasExtraDriverData);
    EXPECT_EQ(FMOD_IPHONE_SESSIONCATEGORY_PLAYANDRECORD, record.extraDriverData.sessionCategory);
    EXPECT_TRUE(record.extraDriverData.forceSpeakerOutput);
    EXPECT_FALSE(record.extraDriverData.forceMixWithOthers);
}

// Makes GUIDs that differ only in Data1, so a test can tell drivers apart by that one field.
FMOD_GUID GuidOf(unsigned char first)
{
    FMOD_GUID guid{};
    guid.Data1 = first;
    return guid;
}

// The callback is a free function with no object of its own, so it reports through these globals.
// They outlive a test, so the count has to be cleared before it is used.
FMOD_SYSTEM* g_ReportingSystem = nullptr;
int g_DeviceListChanges = 0;

// Other callback types are ignored, so the count covers device list changes alone.
FMOD_RESULT CountDeviceListChanges(FMOD_SYSTEM* system, FMOD_SYSTEM_CALLBACKTYPE type, void*, void*)
{
    if (type == FMOD_SYSTEM_CALLBACKTYPE_DEVICELISTCHANGED)
    {
        g_ReportingSystem = system;
        ++g_DeviceListChanges;
    }
    return FMOD_OK;
}

// Follows a driver list that shrinks from two to one to none, and checks that a running system
// reports a change from update, once for each change.
TEST_F(FMODNoSound, TestDriversReplaceTheOutputsAndTheirChangeIsReportedByUpdate)
{
    const TestingDriver drivers[2] = {
        {"Speaker", GuidOf(1), 44100, FMOD_SPEAKERMODE_STEREO},
        {"Headset", GuidOf(2), 22050, FMOD_SPEAKERMODE_MONO},
    };
    Testing_SetDrivers(drivers, 2);
    int count = 0;
    ASSERT_EQ(FMOD_OK, m_System->getNumDrivers(&count));
    ASSERT_EQ(2, count);
    FMOD_GUID guid{};
    char name[8] = {};
    // A room of 5 bytes holds four letters and the terminating NUL, so "Headset" becomes "Head".
    ASSERT_EQ(FMOD_OK, m_System->getDriverInfo(1, name, 5, &guid));
    EXPECT_STREQ("Head", name) << "the name is cut to the room given";
    EXPECT_EQ(2u, guid.Data1);
    int rate = 0;
    FMOD_SPEAKERMODE mode = FMOD_SPEAKERMODE_MAX;
    ASSERT_EQ(FMOD_OK, m_System->getDriverCaps(1, nullptr, &rate, &mode));
    EXPECT_EQ(22050, rate);
    EXPECT_EQ(FMOD_SPEAKERMODE_MONO, mode);

    ASSERT_EQ(FMOD_OK, m_System->setCallback(&CountDeviceListChanges));
    ASSERT_EQ(FMOD_OK, m_System->setDriver(1));
    ASSERT_EQ(FMOD_OK, m_System->init(8, FMOD_INIT_NORMAL, nullptr));
    EXPECT_EQ(1, Testing_GetInitRecord(m_System).driver);
    // Cleared after init so that only changes reported by the following updates are counted.
    g_DeviceListChanges = 0;
    ASSERT_EQ(FMOD_OK, m_System->update());
    EXPECT_EQ(0, g_DeviceListChanges);

    // Passing a count of 1 keeps "Speaker" and drops "Headset", the driver this system was started
    // on.
    Testing_SetDrivers(drivers, 1);
    ASSERT_EQ(FMOD_OK, m_System->update());
    EXPECT_EQ(1, g_DeviceListChanges);
    EXPECT_EQ(m_System, g_ReportingSystem);
    ASSERT_EQ(FMOD_OK, m_System->update());
    EXPECT_EQ(1, g_DeviceListChanges) << "one change is reported once";
    // Moving a running system to a driver it has.
    EXPECT_EQ(FMOD_ERR_INVALID_PARAM, m_System->setDriver(1));
    // After the change 0 is the only index left, so the running system can move there while 1 is
    // refused.
    EXPECT_EQ(FMOD_OK, m_System->setDriver(0));
    ASSERT_EQ(FMOD_OK, m_System->update());

    // An empty list really means no drivers; the built-in "No sound" entry does not come back in
    // its place.
    Testing_SetDrivers(nullptr, 0);
    ASSERT_EQ(FMOD_OK, m_System->getNumDrivers(&count));
    EXPECT_EQ(0, count);
}
} // namespace
