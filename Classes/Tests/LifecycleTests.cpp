#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <sys/wait.h>

#ifndef VIREL_PLAYER_EXECUTABLE
#error "the tests run the player executable"
#endif

namespace
{
struct PlayerRun
{
    int status;
    std::string output;
};

PlayerRun RunPlayer(const std::string& arguments, const std::string& environment = "")
{
    const std::string command = environment + std::string(VIREL_PLAYER_EXECUTABLE) + " " + arguments + " 2>&1";
    PlayerRun run = {-1, ""};
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr)
        return run;
    char buffer[4096];
    size_t read = 0;
    while ((read = fread(buffer, 1, sizeof(buffer), pipe)) > 0)
        run.output.append(buffer, read);
    const int status = pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

TEST(PlayerStartup, AFailingStartPrintsItsLineAndExitsWithOne)
{
    const PlayerRun run = RunPlayer("/no/such/folder/Data 2 -batchmode");
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("-> applicationDidFinishLaunching()")) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("   engine intialization failed\n")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("-> applicationDidBecomeActive()")) << "nothing runs after the failure";
}

TEST(PlayerStartup, WrongArgumentsAreAUsageError)
{
    for (const char* arguments : {"", "-batchmode", "Data 3x", "Data -5", "Data 1 extra", "Data 1000001", "Data -seed",
                                  "Data -seed x", "Data -seed -1", "Data -seed 4294967296", "Data -until-game-over",
                                  "Data -until-game-over 0", "Data -until-game-over 1s"})
    {
        const PlayerRun run = RunPlayer(arguments);
        EXPECT_EQ(2, run.status) << arguments << "\n" << run.output;
        EXPECT_NE(std::string::npos, run.output.find("Usage: virel_player")) << arguments;
    }
}

TEST(PlayerStartup, AWindowWithoutADisplaySaysWhyAndExitsWithOne)
{
    // CI in the environment makes runs headless by default; -window asks for the window anyway.
    const PlayerRun run = RunPlayer("/no/such/Data 2 -window", "CI=1 SDL_VIDEODRIVER=no-such-driver ");
    EXPECT_EQ(1, run.status) << run.output;
    EXPECT_NE(std::string::npos, run.output.find("No usable display: SDL's video did not start")) << run.output;
    EXPECT_EQ(std::string::npos, run.output.find("-> applicationDidFinishLaunching()")) << run.output;
}
} // namespace
