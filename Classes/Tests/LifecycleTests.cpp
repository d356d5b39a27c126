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
    EXPECT_LT(warning, modules) << run.output;
}

TEST(PlayerStartup, WrongArgumentsAreAUsageError)
{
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
    EXPECT_NE(std::string::npos, run.output.find("No GlobalGameManagers file was found")) << run.output;
}
} // namespace
