/*
 * Drives real FMOD systems through the SDL output, choosing SDL's own audio driver with
 * environment variables. Each test sets the variable first, then creates its system, calls init,
 * pumps updates with MixUntil until the DSP clock has advanced far enough, and releases the
 * system. The cases cover a driver that opens, one that does not exist, and one that writes the
 * mix to a file whose samples are then checked.
 */
#include "Kits/FMOD/Tests/KitTestSupport.h"
#include "Runtime/Core/Testing/ScopedEnvironment.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <thread>
#include <vector>

namespace
{
using namespace FMOD;

// Runs update until the DSP clock reaches `samples` or 30 s pass; the clock reached.
unsigned int MixUntil(System* system, unsigned int samples)
{
    // Only the low word of the clock is compared and returned. On a timeout the value stays below
    // the target, so the caller's comparison fails instead of the test hanging.
    unsigned int hi = 0, lo = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (lo < samples && std::chrono::steady_clock::now() < deadline)
    {
        EXPECT_EQ(FMOD_OK, system->update());
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
        EXPECT_EQ(FMOD_OK, system->getDSPClock(&hi, &lo));
    }
    return lo;
}

class FMODSDLOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        PlatformOutput output;
        output.output = FMOD_OUTPUTTYPE_SDL;
        ASSERT_EQ(FMOD_OK, Platform_SetOutput(output));
    }

    KitTest::ScopedKitState m_Kit;
};

TEST_F(FMODSDLOutput, PlaysOnTheDummyDriverWithItsCallbackThreadAsTheMixer)
{
    ScopedEnvironment driver("SDL_AUDIODRIVER", "dummy");
    System* system = nullptr;
    ASSERT_EQ(FMOD_OK, System_Create(&system));
    int drivers = 0;
    ASSERT_EQ(FMOD_OK, system->getNumDrivers(&drivers));
    EXPECT_GE(drivers, 1);
    ASSERT_EQ(FMOD_OK, system->setDSPBufferSize(256, 4));
    ASSERT_EQ(FMOD_OK, system->init(8, FMOD_INIT_NORMAL, nullptr));
    FMOD_OUTPUTTYPE output = FMOD_OUTPUTTYPE_AUTODETECT;
    ASSERT_EQ(FMOD_OK, system->getOutput(&output));
    EXPECT_EQ(FMOD_OUTPUTTYPE_SDL, output);
    EXPECT_GE(MixUntil(system, 4 * 256), 4u * 256);
    EXPECT_EQ(FMOD_OK, system->release());
}

TEST_F(FMODSDLOutput, AnUnknownDriverFailsInitWithTheOutputInitCode)
{
    ScopedEnvironment driver("SDL_AUDIODRIVER", "no-such-driver");
    System* system = nullptr;
    ASSERT_EQ(FMOD_OK, System_Create(&system));
    // Starting at -1 shows that the 0 checked below was written by the call.
    int drivers = -1;
    ASSERT_EQ(FMOD_OK, system->getNumDrivers(&drivers));
    EXPECT_EQ(0, drivers);
    EXPECT_EQ(FMOD_ERR_OUTPUT_INIT, system->init(8, FMOD_INIT_NORMAL, nullptr));
    // The fallback the audio layer takes: no sound, on the same system.
    ASSERT_EQ(FMOD_OK, system->setOutput(FMOD_OUTPUTTYPE_NOSOUND));
    ASSERT_EQ(FMOD_OK, system->init(8, FMOD_INIT_NORMAL, nullptr));
    EXPECT_EQ(FMOD_OK, system->release());
}

TEST_F(FMODSDLOutput, WritesTheMixThroughTheDiskDriver)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("fmod-sdl-disk"));
    const std::string path = folder.PathOf("disk.raw");
    ScopedEnvironment driver("SDL_AUDIODRIVER", "disk");
    ScopedEnvironment file("SDL_DISKAUDIOFILE", path.c_str());

    System* system = nullptr;
    ASSERT_EQ(FMOD_OK, System_Create(&system));
    ASSERT_EQ(FMOD_OK, system->setDSPBufferSize(256, 4));
    ASSERT_EQ(FMOD_OK, system->init(8, FMOD_INIT_NORMAL, nullptr));
    ChannelGroup* group = nullptr;
    ASSERT_EQ(FMOD_OK, system->createChannelGroup("half", &group));
    ASSERT_EQ(FMOD_OK, group->setVolume(0.5f));
    KitTest::RampState state;
    FMOD_DSP_DESCRIPTION description = KitTest::RampDescription(&state);
    DSP* ramp = nullptr;
    ASSERT_EQ(FMOD_OK, system->createDSP(&description, &ramp));
    Channel* channel = nullptr;
    // The channel starts paused so that its first audible sample already goes through the
    // half-volume group. Unpausing before setChannelGroup could let full-volume blocks into the
    // file.
    ASSERT_EQ(FMOD_OK, system->playDSP(FMOD_CHANNEL_FREE, ramp, true, &channel));
    ASSERT_EQ(FMOD_OK, channel->setChannelGroup(group));
    ASSERT_EQ(FMOD_OK, channel->setPaused(false));
    ASSERT_GE(MixUntil(system, 16 * 256), 16u * 256);
    // The system is released before the file is opened, so the output has finished writing by the
    // time it is read.
    ASSERT_EQ(FMOD_OK, system->release());

    FILE* stream = std::fopen(path.c_str(), "rb");
    ASSERT_NE(nullptr, stream);
    std::vector<float> samples(1 << 16);
    samples.resize(std::fread(samples.data(), sizeof(float), samples.size(), stream));
    std::fclose(stream);
    // The blocks mixed before the channel was unpaused are silent; from the first sound on, the
    // file holds the ramp at half volume on both channels, sample for sample.
    size_t first = 0;
    // The ramp starts at 1, which is 0.5 after the group volume, so skipping zeros cannot swallow
    // any of it.
    while (first < samples.size() && samples[first] == 0.0f)
        ++first;
    ASSERT_LT(first + 2 * 1024, samples.size()) << "the disk driver wrote too little sound";
    EXPECT_EQ(0u, first % 2);
    for (size_t i = 0; i < 2 * 1024; ++i)
    {
        // Both samples of a frame share a value: i = 0 and 1 give 0.5, i = 2 and 3 give 1.0, and i
        // = 2047 gives 512. Floats hold these exactly, so the comparison needs no tolerance.
        const float expected = 0.5f * (1.0f + static_cast<float>(i / 2));
        ASSERT_EQ(expected, samples[first + i]) << "sample " << i;
    }
}
} // namespace
