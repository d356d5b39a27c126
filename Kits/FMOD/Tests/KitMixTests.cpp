/*
 * Drives the kit's mixer one update at a time, reads back the WAV file it writes and compares
 * samples, frame counts, clock values and callback counts with exact expectations. The fixture
 * chooses the platform output and creates a configured but uninitialised system; each test then
 * calls init, builds its sounds, calls update and closes the system. The output choice is state
 * shared outside the system and takes effect at init, so a test that wants another one sets it
 * before init. A ramp whose first frame is 1 and which rises by 1 per frame is the usual source,
 * so a sample's value tells which source frame it came from.
 */
#include "Kits/FMOD/Tests/KitTestSupport.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <functional>
#include <thread>

namespace
{
using namespace FMOD;

// Three updates of one block give 192 frames. Cases that change something at frame 100 therefore
// do it 36 frames into the second block, which a mixer working only at block boundaries could not
// match.
const unsigned int kBlock = 64;
const int kRate = 48000;

// A system on the WAV writer with 64-frame stereo blocks, one block per update.
class FMODWavWriter : public ::testing::Test
{
protected:
    // The buffer size and software format are set once, before any init. Tests that close and
    // initialise the same system repeatedly rely on both settings surviving close.
    void SetUp() override
    {
        ASSERT_TRUE(m_Folder.Create("fmod-wav"));
        m_Path = m_Folder.PathOf("mix.wav");
        SetOutput(0.0);
        ASSERT_EQ(FMOD_OK, System_Create(&m_System));
        ASSERT_EQ(FMOD_OK, m_System->setDSPBufferSize(kBlock, 4));
        ASSERT_EQ(FMOD_OK,
                  m_System->setSoftwareFormat(kRate, FMOD_SOUND_FORMAT_PCMFLOAT, 0, 8, FMOD_DSP_RESAMPLER_LINEAR));
    }
    void TearDown() override
    {
        // TearDown also runs when an assertion ended SetUp early, so the system may not have been
        // created. Where the test has already closed the system, release still has to succeed.
        if (m_System != nullptr)
        {
            EXPECT_EQ(FMOD_OK, m_System->release());
        }
    }

    // A step of 0 means one block per update; a positive step is turned into samples at the output
    // rate. An assertion failing here leaves only this function, not its caller.
    void SetOutput(double secondsPerUpdate)
    {
        PlatformOutput output;
        output.output = FMOD_OUTPUTTYPE_WAVWRITER;
        // m_Path keeps its value after SetUp has filled it, so this pointer stays valid for as
        // long as the fixture exists.
        output.wavPath = m_Path.c_str();
        output.secondsPerUpdate = secondsPerUpdate;
        ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
    }

    // Closes the system and reads what it wrote.
    KitTest::WavFile Written()
    {
        // EXPECT is needed because a function that returns a value cannot use ASSERT. After this
        // call the system must be initialised again before it can mix, which the looping tests do
        // on their next pass.
        EXPECT_EQ(FMOD_OK, m_System->close());
        return KitTest::ReadWav(m_Path);
    }

    // Members are destroyed in reverse order, so the folder goes before the kit state, and both go
    // after TearDown has released the system.
    KitTest::ScopedKitState m_Kit;
    ScopedTempDirectory m_Folder;
    std::string m_Path;
    System* m_System = nullptr;
};

// Multiplies its input by the parameter "gain" (0..10, 3 by default).
FMOD_RESULT GainRead(FMOD_DSP_STATE* state, float* in, float* out, unsigned int length, int inchannels, int)
{
    float gain = 0.0f;
    // The parameter is read on every call, so a value set between updates applies from the next
    // block. No text form of the value is wanted, hence the null buffer of length 0.
    FMOD_RESULT result = state->instance->getParameter(0, &gain, nullptr, 0);
    if (result != FMOD_OK)
        return result;
    // Samples are interleaved, so a block of 64 stereo frames is 128 values.
    for (unsigned int i = 0; i < length * static_cast<unsigned int>(inchannels); ++i)
        out[i] = in[i] * gain;
    return FMOD_OK;
}

// The default of 3 is what the case without a setParameter call expects: frame 0 gives 3 and frame
// 1 gives 6. The description carries only a pointer to this entry, so it lives at namespace scope
// rather than inside GainDescription.
FMOD_DSP_PARAMETERDESC g_GainParameter = {0.0f, 10.0f, 3.0f, "gain", "x", "how much louder"};

FMOD_DSP_DESCRIPTION GainDescription()
{
    FMOD_DSP_DESCRIPTION description;
    // Clearing the whole structure leaves every callback that is not set below null.
    std::memset(&description, 0, sizeof(description));
    std::strcpy(description.name, "Gain");
    description.read = &GainRead;
    description.numparameters = 1;
    description.paramdesc = &g_GainParameter;
    return description;
}

// The graph every mix case starts from: master <- outer <- inner, a ramp played on a channel in
// inner, and a gain effect made (not yet added).
struct Graph
{
    ChannelGroup* outer = nullptr;
    ChannelGroup* inner = nullptr;
    DSP* ramp = nullptr;
    Channel* channel = nullptr;
    DSP* gain = nullptr;
    // Each ramp unit gets its own state, so a second unit in the graph also starts at 1 instead of
    // continuing the first one's count. The descriptions are built from the addresses of these
    // states, so a Graph has to outlive the mixing that uses it.
    KitTest::RampState rampState;
    KitTest::RampState secondState;
};

// One row of the table: setup changes the finished graph before the first update, so its effect
// must hold from frame 0, and expected gives the value both stereo channels must have at a frame.
struct MixCase
{
    const char* name;
    std::function<void(System*, Graph&)> setup;
    std::function<float(unsigned int frame)> expected;
};

TEST_F(FMODWavWriter, ToneThroughTheGroupTreeGivesTheExpectedSamples)
{
    // Gains and rates are exact binary fractions and the ramp stays small, so the results are
    // exact floats and can be compared without a tolerance.
    const MixCase cases[] = {
        {"unchanged", [](System*, Graph&) {}, [](unsigned int f) { return 1.0f + f; }},
        {"group gains multiply down the tree",
         [](System*, Graph& g)
         {
             // 0.5 times 0.25 is 0.125, so frame 7, where the ramp is 8, must come out as 1.
             ASSERT_EQ(FMOD_OK, g.inner->setVolume(0.5f));
             ASSERT_EQ(FMOD_OK, g.outer->setVolume(0.25f));
         },
         [](unsigned int f) { return (1.0f + f) * 0.125f; }},
        {"channel volume on top of the group's",
         [](System*, Graph& g)
         {
             ASSERT_EQ(FMOD_OK, g.channel->setVolume(0.5f));
             ASSERT_EQ(FMOD_OK, g.outer->setVolume(0.5f));
         },
         [](unsigned int f) { return (1.0f + f) * 0.25f; }},
        {"an outer group's pitch resamples the channel",
         [](System*, Graph& g) { ASSERT_EQ(FMOD_OK, g.outer->setPitch(0.5f)); },
         [](unsigned int f) { return 1.0f + 0.5f * f; }},
        {"group pitches and the channel's frequency multiply",
         [](System*, Graph& g)
         {
             // The channel reads at 96000 / 48000 = 2 source frames per output frame, and the
             // group's pitch of 0.75 brings that to 1.5. Frame 1 then falls halfway between source
             // values 2 and 3, and linear interpolation gives 2.5.
             ASSERT_EQ(FMOD_OK, g.outer->setPitch(0.75f));
             ASSERT_EQ(FMOD_OK, g.channel->setFrequency(2.0f * kRate));
         },
         [](unsigned int f) { return 1.0f + 1.5f * f; }},
        {"a muted inner group is silent", [](System*, Graph& g) { ASSERT_EQ(FMOD_OK, g.inner->setMute(true)); },
         [](unsigned int) { return 0.0f; }},
        {"a muted outer group silences what is under it",
         [](System*, Graph& g) { ASSERT_EQ(FMOD_OK, g.outer->setMute(true)); }, [](unsigned int) { return 0.0f; }},
        {"an effect on a group processes its mix",
         [](System*, Graph& g) { ASSERT_EQ(FMOD_OK, g.outer->addDSP(g.gain, nullptr)); },
         [](unsigned int f) { return 3.0f * (1.0f + f); }},
        {"an effect follows its parameter",
         [](System*, Graph& g)
         {
             ASSERT_EQ(FMOD_OK, g.outer->addDSP(g.gain, nullptr));
             ASSERT_EQ(FMOD_OK, g.gain->setParameter(0, 0.5f));
         },
         [](unsigned int f) { return 0.5f * (1.0f + f); }},
        {"a bypassed effect passes its input dry",
         [](System*, Graph& g)
         {
             ASSERT_EQ(FMOD_OK, g.outer->addDSP(g.gain, nullptr));
             // Bypass and inactivity differ: a bypassed unit hands on its input, whereas the
             // inactive one in the next case cuts off everything that feeds it.
             ASSERT_EQ(FMOD_OK, g.gain->setBypass(true));
         },
         [](unsigned int f) { return 1.0f + f; }},
        {"an inactive effect gives silence",
         [](System*, Graph& g)
         {
             ASSERT_EQ(FMOD_OK, g.outer->addDSP(g.gain, nullptr));
             ASSERT_EQ(FMOD_OK, g.gain->setActive(false));
         },
         [](unsigned int) { return 0.0f; }},
        {"a unit added to a head is mixed at its connection's level",
         [](System* s, Graph& g)
         {
             DSP* second = nullptr;
             FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&g.secondState);
             ASSERT_EQ(FMOD_OK, s->createDSP(&description, &second));
             // A unit connected by hand has to be activated explicitly. The units started with
             // playDSP or inserted with addDSP are heard without such a call.
             ASSERT_EQ(FMOD_OK, second->setActive(true));
             DSP* head = nullptr;
             ASSERT_EQ(FMOD_OK, g.inner->getDSPHead(&head));
             DSPConnection* connection = nullptr;
             ASSERT_EQ(FMOD_OK, head->addInput(second, &connection));
             // The head sums its inputs: the channel's ramp at full level plus the second ramp at
             // half gives 1.5 times the ramp, so frame 1 is 2 + 1 = 3.
             ASSERT_EQ(FMOD_OK, connection->setMix(0.5f));
         },
         [](unsigned int f) { return 1.5f * (1.0f + f); }},
        {"a mono unit is heard on every channel of the mix",
         [](System* s, Graph& g)
         {
             // With the channel muted, the mono unit is the only thing left to hear. Both output
             // channels must carry it at full level, not split between them.
             ASSERT_EQ(FMOD_OK, g.channel->setMute(true));
             DSP* mono = nullptr;
             FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&g.secondState);
             description.channels = 1;
             ASSERT_EQ(FMOD_OK, s->createDSP(&description, &mono));
             ASSERT_EQ(FMOD_OK, mono->setActive(true));
             DSP* head = nullptr;
             ASSERT_EQ(FMOD_OK, g.inner->getDSPHead(&head));
             ASSERT_EQ(FMOD_OK, head->addInput(mono, nullptr));
         },
         [](unsigned int f) { return 1.0f + f; }},
        {"a paused channel is silent", [](System*, Graph& g) { ASSERT_EQ(FMOD_OK, g.channel->setPaused(true)); },
         [](unsigned int) { return 0.0f; }},
        {"a start delay on the DSP clock starts the channel at that sample",
         [](System*, Graph& g) { ASSERT_EQ(FMOD_OK, g.channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_START, 0, 100)); },
         [](unsigned int f) { return f < 100 ? 0.0f : 1.0f + (f - 100); }},
        {"a pause delay on the DSP clock pauses the channel at that sample",
         [](System*, Graph& g) { ASSERT_EQ(FMOD_OK, g.channel->setDelay(FMOD_DELAYTYPE_DSPCLOCK_PAUSE, 0, 100)); },
         [](unsigned int f) { return f < 100 ? 1.0f + f : 0.0f; }},
    };
    const int kUpdates = 3;
    for (const MixCase& c : cases)
    {
        SCOPED_TRACE(c.name);
        // Every case gets a fresh init, which puts the DSP clock back to 0. The delay cases depend
        // on that, because their 100 is an absolute clock value.
        ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
        Graph g;
        ASSERT_EQ(FMOD_OK, m_System->createChannelGroup("outer", &g.outer));
        ASSERT_EQ(FMOD_OK, m_System->createChannelGroup("inner", &g.inner));
        ASSERT_EQ(FMOD_OK, g.outer->addGroup(g.inner));
        FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&g.rampState);
        ASSERT_EQ(FMOD_OK, m_System->createDSP(&description, &g.ramp));
        ASSERT_EQ(FMOD_OK, m_System->playDSP(FMOD_CHANNEL_FREE, g.ramp, false, &g.channel));
        // The channel is already playing when it moves to the inner group, but this output mixes
        // only inside update, so no frame is mixed along the old route.
        ASSERT_EQ(FMOD_OK, g.channel->setChannelGroup(g.inner));
        FMOD_DSP_DESCRIPTION gain = GainDescription();
        ASSERT_EQ(FMOD_OK, m_System->createDSP(&gain, &g.gain));
        c.setup(m_System, g);
        // An assertion that fails inside a setup lambda returns from the lambda only, so the test
        // has to check for it here to avoid mixing a half-built graph.
        if (::testing::Test::HasFatalFailure())
            return;
        for (int u = 0; u < kUpdates; ++u)
            ASSERT_EQ(FMOD_OK, m_System->update());

        // The system is closed while g is still in scope, so the ramp states outlast the mixing.
        const KitTest::WavFile wav = Written();
        ASSERT_TRUE(wav.valid) << wav.problems;
        EXPECT_EQ(3, wav.format);
        EXPECT_EQ(32, wav.bits);
        EXPECT_EQ(kRate, wav.rate);
        ASSERT_EQ(2, wav.channels);
        // The size must be fatal when wrong, because the loop below indexes the samples without
        // further checks: 3 * 64 * 2 = 384.
        ASSERT_EQ(kUpdates * kBlock * 2, wav.samples.size());
        int wrong = 0;
        // The limit keeps one broken case from flooding the log. It is tested once per frame, so
        // both channels of the last frame are still reported and five messages are possible.
        for (unsigned int f = 0; f < kUpdates * kBlock && wrong < 4; ++f)
            for (int ch = 0; ch < 2; ++ch)
                if (wav.samples[f * 2 + ch] != c.expected(f))
                {
                    ADD_FAILURE() << "frame " << f << " channel " << ch << ": " << wav.samples[f * 2 + ch]
                                  << ", expected " << c.expected(f);
                    ++wrong;
                }
    }
}

TEST_F(FMODWavWriter, DSPClockCountsTheOutputSamplesEachUpdateStandsFor)
{
    // 10 ms per update at 48 kHz: 480 frames, written in whole 64-frame blocks.
    SetOutput(0.01);
    ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
    // Both halves start at 1, so reading 0 proves that the call wrote them.
    unsigned int hi = 1, lo = 1;
    ASSERT_EQ(FMOD_OK, m_System->getDSPClock(&hi, &lo));
    EXPECT_EQ(0u, hi);
    EXPECT_EQ(0u, lo) << "the WAV writer mixes only inside update";
    ASSERT_EQ(FMOD_OK, m_System->update());
    ASSERT_EQ(FMOD_OK, m_System->getDSPClock(&hi, &lo));
    // 480 frames are seven and a half blocks. Seven are mixed, 448 frames, and the remaining 32
    // are carried into the next update, so after ten updates the total is exactly 75 blocks.
    EXPECT_EQ(7 * kBlock, lo);
    for (int u = 1; u < 10; ++u)
        ASSERT_EQ(FMOD_OK, m_System->update());
    ASSERT_EQ(FMOD_OK, m_System->getDSPClock(&hi, &lo));
    EXPECT_EQ(4800u, lo) << "ten updates of 10 ms are 4800 samples, none lost to rounding";
    const KitTest::WavFile wav = Written();
    ASSERT_TRUE(wav.valid) << wav.problems;
    EXPECT_EQ(4800u * 2, wav.samples.size());
}

// With the platform's clock the file holds the clock's time since the output started: updates
// that come while the clock stands (a frame's loads, a release, the shutdown) mix nothing, and a
// clock that was already running when the output started counts from there.
TEST_F(FMODWavWriter, WithThePlatformsClockTheFileHoldsTheClocksTime)
{
    double now = 2.0;
    PlatformOutput output;
    output.output = FMOD_OUTPUTTYPE_WAVWRITER;
    output.wavPath = m_Path.c_str();
    // The step is set as well, but the clock decides. Were the step used, the 35 updates below
    // would give 16800 frames instead of 4800.
    output.secondsPerUpdate = 0.01;
    // A lambda without captures converts to a plain function pointer, so the time reaches it
    // through clockData. The variable now has to live until the system is closed.
    output.clock = [](void* data) { return *static_cast<double*>(data); };
    output.clockData = &now;
    ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
    ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
    unsigned int hi = 1, lo = 1;
    for (int u = 0; u < 5; ++u)
        ASSERT_EQ(FMOD_OK, m_System->update());
    ASSERT_EQ(FMOD_OK, m_System->getDSPClock(&hi, &lo));
    // The clock reads 2.0 at init, and that becomes the zero point. Counting from clock zero would
    // owe 96000 samples at once.
    EXPECT_EQ(0u, lo) << "updates while the clock stands mix nothing";
    for (int frame = 0; frame < 10; ++frame)
    {
        now += 0.01;
        // Each frame's own update and two more that only move the system along.
        for (int u = 0; u < 3; ++u)
            ASSERT_EQ(FMOD_OK, m_System->update());
    }
    ASSERT_EQ(FMOD_OK, m_System->getDSPClock(&hi, &lo));
    // Ten additions of 0.01 need not sum to exactly 0.1. A total one sample short, 4799, would
    // complete only 74 blocks, so this also checks that such rounding costs nothing.
    EXPECT_EQ(4800u, lo) << "0.1 s of the clock, 75 blocks, whatever the count of updates";
    const KitTest::WavFile wav = Written();
    ASSERT_TRUE(wav.valid) << wav.problems;
    EXPECT_EQ(4800u * 2, wav.samples.size());
}

// The file is what a WAVE reader other than the kit's expects of float samples, whole after
// every update: format 3 with its extension size and a "fact" chunk up to two channels, the
// extensible format of float samples past them.
TEST_F(FMODWavWriter, AnotherReaderTakesTheFileWithoutComplaintAfterEveryUpdate)
{
    struct Case
    {
        FMOD_SPEAKERMODE mode;
        int channels;
        int format;
    };
    const Case cases[] = {{FMOD_SPEAKERMODE_MONO, 1, 3},
                          {FMOD_SPEAKERMODE_STEREO, 2, 3},
                          {FMOD_SPEAKERMODE_QUAD, 4, 0xFFFE},
                          {FMOD_SPEAKERMODE_5POINT1, 6, 0xFFFE},
                          {FMOD_SPEAKERMODE_7POINT1, 8, 0xFFFE}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.channels);
        // The speaker mode has to be chosen before init. Written closes the system at the end of
        // each pass, which makes the next change possible.
        ASSERT_EQ(FMOD_OK, m_System->setSpeakerMode(c.mode));
        ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
        KitTest::RampState state;
        FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&state);
        DSP* ramp = nullptr;
        ASSERT_EQ(FMOD_OK, m_System->createDSP(&description, &ramp));
        Channel* channel = nullptr;
        ASSERT_EQ(FMOD_OK, m_System->playDSP(FMOD_CHANNEL_FREE, ramp, false, &channel));
        for (unsigned int u = 1; u <= 3; ++u)
        {
            ASSERT_EQ(FMOD_OK, m_System->update());
            // The file is read while the system still has it open, so the sizes in its header must
            // be right after each update and not only after close.
            const KitTest::WavFile wav = KitTest::ReadWav(m_Path);
            ASSERT_TRUE(wav.valid) << wav.problems;
            EXPECT_EQ(c.format, wav.format);
            EXPECT_EQ(32, wav.bits);
            EXPECT_EQ(kRate, wav.rate);
            ASSERT_EQ(c.channels, wav.channels);
            // For six channels after the second update this is 2 * 64 * 6 = 768 samples.
            ASSERT_EQ(size_t(u * kBlock) * size_t(c.channels), wav.samples.size());
        }
        const KitTest::WavFile wav = Written();
        ASSERT_TRUE(wav.valid) << wav.problems;
        ASSERT_EQ(size_t(3 * kBlock) * size_t(c.channels), wav.samples.size());
        // The ramp counts frames from 1: where it is heard, each frame of the file says which.
        for (unsigned int f = 0; f < 3 * kBlock; ++f)
        {
            // The loudest channel is taken because the modes may place the ramp on different
            // speakers. A lost, repeated or swapped block would break the match with f + 1.
            float heard = 0.0f;
            for (int ch = 0; ch < c.channels; ++ch)
                heard = std::max(heard, wav.samples[f * c.channels + ch]);
            ASSERT_GT(heard, 0.0f) << "frame " << f;
            ASSERT_FLOAT_EQ(1.0f, heard / float(f + 1)) << "frame " << f;
        }
    }
}

// Written by CountEnd and read by the end callback test. The count is reset once there and then
// adds up over its three parts, so the expected values are 1, 2 and 3.
int g_Ends = 0;
std::thread::id g_EndThread;
Channel* g_EndedChannel = nullptr;
// Starts as an error, so a callback that never ran cannot pass for one that found its channel
// valid.
FMOD_RESULT g_UserDataInCallback = FMOD_ERR_INTERNAL;

FMOD_RESULT CountEnd(FMOD_CHANNEL* channel, FMOD_CHANNEL_CALLBACKTYPE type, void*, void*)
{
    // Channels report other events through the same callback; only ends are counted.
    if (type != FMOD_CHANNEL_CALLBACKTYPE_END)
        return FMOD_OK;
    ++g_Ends;
    g_EndThread = std::this_thread::get_id();
    g_EndedChannel = channel;
    void* data = nullptr;
    g_UserDataInCallback = channel->getUserData(&data);
    return FMOD_OK;
}

TEST_F(FMODWavWriter, EndCallbacksRunOnlyInsideStopAndUpdateOnTheCallingThread)
{
    ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
    KitTest::RampState state;
    FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&state);
    DSP* ramp = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->createDSP(&description, &ramp));

    // Ending on the DSP clock: the mixer ends it; the callback waits for the next update.
    Channel* timed = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->playDSP(FMOD_CHANNEL_FREE, ramp, false, &timed));
    ASSERT_EQ(FMOD_OK, timed->setCallback(&CountEnd));
    ASSERT_EQ(FMOD_OK, timed->setDelay(FMOD_DELAYTYPE_DSPCLOCK_END, 0, 100));
    g_Ends = 0;
    // This mixes frames 0 to 63. The end at 100 lies in the second block, so the channel must
    // still be playing.
    ASSERT_EQ(FMOD_OK, m_System->update());
    EXPECT_EQ(0, g_Ends);
    bool playing = false;
    ASSERT_EQ(FMOD_OK, timed->isPlaying(&playing));
    EXPECT_TRUE(playing);
    // The second update mixes past frame 100 and also delivers the callback before it returns.
    // Only then does the handle become invalid.
    ASSERT_EQ(FMOD_OK, m_System->update());
    EXPECT_EQ(1, g_Ends);
    EXPECT_EQ(std::this_thread::get_id(), g_EndThread);
    EXPECT_EQ(timed, g_EndedChannel);
    EXPECT_EQ(FMOD_OK, g_UserDataInCallback) << "the channel is still valid inside its end callback";
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, timed->isPlaying(&playing));

    // Stopping: the callback runs inside stop, and the handle is dead after it.
    Channel* stopped = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->playDSP(FMOD_CHANNEL_FREE, ramp, false, &stopped));
    ASSERT_EQ(FMOD_OK, stopped->setCallback(&CountEnd));
    ASSERT_EQ(FMOD_OK, stopped->stop());
    EXPECT_EQ(2, g_Ends);
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, stopped->stop());
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, stopped->setVolume(1.0f));
    // A further update must not deliver the stopped channel's end a second time.
    ASSERT_EQ(FMOD_OK, m_System->update());
    EXPECT_EQ(2, g_Ends);

    // A channel given up for reuse ends at the next update, not inside playDSP.
    Channel* reused = nullptr;
    ASSERT_EQ(FMOD_OK, m_System->playDSP(FMOD_CHANNEL_FREE, ramp, true, &reused));
    ASSERT_EQ(FMOD_OK, reused->setCallback(&CountEnd));
    // FMOD_CHANNEL_REUSE takes the channel to give up from the pointer it then overwrites, so the
    // old handle is saved first.
    Channel* old = reused;
    ASSERT_EQ(FMOD_OK, m_System->playDSP(FMOD_CHANNEL_REUSE, ramp, true, &reused));
    EXPECT_EQ(2, g_Ends);
    EXPECT_NE(old, reused);
    // Between being given up and the next update the old handle is still accepted but reports that
    // it is not playing. It turns invalid once its callback has run.
    ASSERT_EQ(FMOD_OK, old->isPlaying(&playing));
    EXPECT_FALSE(playing);
    ASSERT_EQ(FMOD_OK, m_System->update());
    EXPECT_EQ(3, g_Ends);
    EXPECT_EQ(old, g_EndedChannel);
    EXPECT_EQ(FMOD_ERR_INVALID_HANDLE, old->isPlaying(&playing));
    ASSERT_EQ(FMOD_OK, reused->isPlaying(&playing));
    EXPECT_TRUE(playing);

    const KitTest::WavFile wav = Written();
    ASSERT_TRUE(wav.valid) << wav.problems;
    // Four updates in the whole test make four blocks. The later channels add nothing: one was
    // stopped before any mixing and the other two were started paused.
    ASSERT_EQ(4 * kBlock * 2, wav.samples.size());
    EXPECT_EQ(100.0f, wav.samples[99 * 2]) << "the last frame before the end";
    EXPECT_EQ(0.0f, wav.samples[100 * 2]) << "nothing from the end on";
}
} // namespace

namespace
{
TEST_F(FMODWavWriter, TheFileKeepsWhatWasWrittenAcrossADriverSwitchAndTakesThePlatformsLatestChoice)
{
    // Drivers listed under an earlier choice of the platform do not decide the output init opens.
    PlatformOutput none;
    none.output = FMOD_OUTPUTTYPE_NOSOUND;
    ASSERT_EQ(FMOD_OK, Platform_SetOutput(none));
    char name[32] = {};
    // Asking for a driver makes the system list drivers before init, while the silent output is
    // selected. The switch back to the WAV writer must still win when init opens the output.
    ASSERT_EQ(FMOD_OK, m_System->getDriverInfo(0, name, sizeof(name), nullptr));
    EXPECT_STREQ("No sound", name);
    SetOutput(0.0);

    const TestingDriver drivers[2] = {{"one", {1, 0, 0, {}}, kRate, FMOD_SPEAKERMODE_STEREO},
                                      {"two", {2, 0, 0, {}}, kRate, FMOD_SPEAKERMODE_STEREO}};
    Testing_SetDrivers(drivers, 2);
    ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
    EXPECT_EQ(FMOD_OUTPUTTYPE_WAVWRITER, Testing_GetInitRecord(m_System).output);
    ASSERT_EQ(FMOD_OK, m_System->update());
    // Changing driver between two updates must not restart the file. If it did, only the second
    // block, 128 samples, would remain instead of 256.
    ASSERT_EQ(FMOD_OK, m_System->setDriver(1));
    ASSERT_EQ(FMOD_OK, m_System->update());
    const KitTest::WavFile wav = Written();
    ASSERT_TRUE(wav.valid) << wav.problems;
    EXPECT_EQ(2 * kBlock * 2, wav.samples.size());
}
} // namespace

namespace
{
TEST_F(FMODWavWriter, NoSoundWithAStepMixesByUpdatesAndWritesNothing)
{
    struct Case
    {
        double secondsPerUpdate;
        int updates;
        uint64_t ticks;
    };
    // Two blocks an update, then a step of one and a half blocks whose remainder carries over.
    const Case cases[] = {{2.0 * kBlock / kRate, 3, 6 * kBlock}, {1.5 * kBlock / kRate, 4, 6 * kBlock}};
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.secondsPerUpdate);
        PlatformOutput none;
        none.output = FMOD_OUTPUTTYPE_NOSOUND;
        none.secondsPerUpdate = c.secondsPerUpdate;
        ASSERT_EQ(FMOD_OK, Platform_SetOutput(none));
        ASSERT_EQ(FMOD_OK, m_System->init(16, FMOD_INIT_NORMAL, nullptr));
        for (int i = 0; i < c.updates; ++i)
            ASSERT_EQ(FMOD_OK, m_System->update());
        unsigned int high = 0;
        unsigned int low = 0;
        ASSERT_EQ(FMOD_OK, m_System->getDSPClock(&high, &low));
        // The clock is a 64-bit count returned in two halves, so they are joined before comparing.
        EXPECT_EQ(c.ticks, (uint64_t(high) << 32) | low);
        ASSERT_EQ(FMOD_OK, m_System->close());
    }
    // The WAV path chosen in SetUp was replaced before the first init, so no output ever opened
    // it.
    EXPECT_FALSE(KitTest::ReadWav(m_Path).valid) << "no file";
}
} // namespace
