/*
 * Runs the built player as a child process and judges each run by its exit status and captured
 * output alone. Every test goes through RunPlayer, which joins an optional environment prefix, the
 * executable's path fixed at build time and the arguments into one command. The tests tell three
 * statuses apart: 0 for help, 1 for an engine start that fails and 2 for a wrong command line. The
 * runs meant to reach the engine name folders that do not exist, so they end by themselves instead
 * of playing.
 */
#include "Runtime/Core/Testing/ChildProcess.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#ifndef VIREL_PLAYER_EXECUTABLE
#error "the tests run the player executable"
#endif

namespace
{
CommandOutcome RunPlayer(const std::string& arguments, const std::string& environment = "")
{
    // The environment is put directly before the executable with nothing added between them, so a
    // caller's prefix must end in a space, as "CI=1 SDL_VIDEODRIVER=no-such-driver " does.
    return RunCommand(environment + std::string(VIREL_PLAYER_EXECUTABLE) + " " + arguments);
}

TEST(PlayerStartup, AFailingStartPrintsItsLineAndExitsWithOne)
{
    const CommandOutcome run = RunPlayer("/no/such/folder/Data 2 -batchmode");
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("-> applicationDidFinishLaunching()")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("   engine intialization failed\n")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("-> applicationDidBecomeActive()"))
        << "nothing runs after the failure";
    // The managed modules' line follows the engine's pre-initialisation, which warned of the
    // missing boot configuration.
    const size_t warning = run.output.find("no boot config - using default values");
    const size_t modules = run.output.find("-> registered mono modules 0x");
    ASSERT_NE(std::string::npos, warning) << run.output;
    ASSERT_NE(std::string::npos, modules) << run.output;
    // Both offsets are asserted first because find answers npos, the largest size_t, for a missing
    // text: without that, a missing modules line would pass as coming later than the warning.
    EXPECT_LT(warning, modules) << run.output;
}

// -help lists the switches each linked library registered where it registers, whatever else
// the command line holds, and exits with 0 before start-up.
TEST(PlayerStartup, HelpListsTheSwitchesOfEveryLinkedLibraryAndExitsWithZero)
{
    struct Row
    {
        const char* library;
        const char* line;
    };
    const Row rows[] = {
        {"core", "  -debugallocator [0|1]"},
        {"core", "  -batchmode "},
        {"foundation", "  -bundle <folder>"},
        {"gfx device", "  -force-gfx-mt "},
        {"gfx device, OpenGL ES", "  -force-clamped "},
        {"iOS", "  -metal "},
        {"iOS", "  -frames-png <folder>"},
        {"shell", "  -headless-events <swipe script>"},
        {"shell", "  -help "},
    };
    // The second command line would otherwise ask for a start, and has -help last, so the switch
    // must win wherever it stands.
    for (const char* arguments : {"-help", "Data 2 -batchmode -help"})
    {
        const CommandOutcome run = RunPlayer(arguments);
        EXPECT_EQ(0, run.status) << arguments << "\n" << run.output;
        const size_t usage = run.output.find("Usage: virel_player <data folder>");
        ASSERT_NE(std::string::npos, usage) << run.output;
        EXPECT_LT(usage, run.output.find("\nSwitches:\n")) << run.output;
        EXPECT_EQ(std::string::npos, run.output.find("applicationDidFinishLaunching")) << "help starts nothing";
        for (const Row& row : rows)
            EXPECT_NE(std::string::npos, run.output.find(row.line)) << row.library << ": " << row.line << "\n"
                                                                    << run.output;
        // Each switch once, with its description on its line.
        const size_t help = run.output.find("  -help ");
        ASSERT_NE(std::string::npos, help);
        // The search resumes one character past the first match, so only a second listing of -help
        // can be found.
        EXPECT_EQ(std::string::npos, run.output.find("  -help ", help + 1)) << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Prints the usage and these switches, and exits.\n", help))
            << run.output;
    }
}

// Every switch a start-up reads is registered: none is reported as read unregistered.
TEST(PlayerStartup, TheSwitchesAStartReadsAreRegistered)
{
    const CommandOutcome run = RunPlayer("/no/such/folder/Data 2 -frames-png /no/such/frames -force-gfx-st");
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("   engine intialization failed\n")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("no library registered")) << run.output;
}

TEST(PlayerStartup, WrongArgumentsAreAUsageError)
{
    // Either the folder is missing, or a number is malformed, negative, zero or too large, or a
    // switch lacks its value, or a word is left over. For example 4294967296 is 2^32, one more
    // than a 32-bit unsigned seed can hold, and "3x" starts as a number but does not end as one.
    for (const char* arguments : {"", "-batchmode", "Data 3x", "Data -5", "Data 1 extra", "Data 1000001", "Data -seed",
                                  "Data -seed x", "Data -seed -1", "Data -seed 4294967296", "Data -until-game-over",
                                  "Data -until-game-over 0", "Data -until-game-over 1s"})
    {
        const CommandOutcome run = RunPlayer(arguments);
        EXPECT_EQ(2, run.status) << arguments << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Usage: virel_player")) << arguments;
    }
}

TEST(PlayerStartup, AWindowWithoutADisplaySaysSoAndTheRunGoesOnHeadless)
{
    // CI in the environment makes runs headless by default; -window asks for the window anyway.
    // Headless, the missing data then ends the run as it would without -window.
    const CommandOutcome run = RunPlayer("/no/such/Data 2 -window", "CI=1 SDL_VIDEODRIVER=no-such-driver ");
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("-window: no display to open a window on")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("the game plays headless")) << run.output;
    // This line shows that the run got past the window and failed on its data; status 1 alone
    // could also come from giving up at the window.
    EXPECT_NE(std::string::npos, run.output.find("No GlobalGameManagers file was found")) << run.output;
}
} // namespace
