/*
 * Runs ChooseShellAudioOutput over combinations of window and WAV path, comparing its return value
 * with the output it leaves set in the FMOD platform layer. A path that is neither null nor empty
 * wins over the window; an empty one counts as no path.
 */
#include "Classes/ShellAudioOutput.h"

#include "Kits/FMOD/FMODPlatform.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
TEST(ShellAudioOutput, AFileBeatsTheWindowAndNoWindowHasNoSound)
{
    struct Case
    {
        bool window;
        const char* wavPath;
        FMOD_OUTPUTTYPE expected;
    };
    const Case cases[] = {
        {true, nullptr, FMOD_OUTPUTTYPE_SDL},
        {false, nullptr, FMOD_OUTPUTTYPE_NOSOUND},
        {false, "", FMOD_OUTPUTTYPE_NOSOUND},
        {false, "/tmp/mix.wav", FMOD_OUTPUTTYPE_WAVWRITER},
        {true, "/tmp/mix.wav", FMOD_OUTPUTTYPE_WAVWRITER},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.window << " " << (c.wavPath != nullptr ? c.wavPath : "null"));
        EXPECT_EQ(c.expected, ChooseShellAudioOutput(c.window, c.wavPath));
        const FMOD::PlatformOutput chosen = FMOD::Platform_GetOutput();
        EXPECT_EQ(c.expected, chosen.output);
        if (c.expected == FMOD_OUTPUTTYPE_WAVWRITER)
        {
            ASSERT_NE(nullptr, chosen.wavPath);
            EXPECT_EQ(std::string(c.wavPath), chosen.wavPath);
        }
        // Without a device the sound follows the frames, into a file or not.
        EXPECT_EQ(c.expected == FMOD_OUTPUTTYPE_SDL ? 0.0 : kShellAudioSecondsPerUpdate, chosen.secondsPerUpdate);
    }
    // The output is shared by the whole process, so the default is put back for the tests that run
    // later in it.
    FMOD::Platform_SetOutput(FMOD::PlatformOutput());
}
} // namespace
