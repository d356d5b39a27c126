/*
 * Runs tables of inputs and expected results through the rules that pace frames, pick a rendering
 * interface and compare version strings. The display link check needs a running shell, so its
 * fixture derives from ShellWindowTest; the others call one function directly. The interface check
 * also judges the order of attempts, which its callback logs.
 */
#include "Classes/ShellPlatform.h"
#include "Classes/Tests/ShellWindowTest.h"
#include "Classes/VirelAppController.h"
#include "Runtime/Player/PlayerLoop.h"

#include <gtest/gtest.h>

#include <vector>

namespace
{
// 60 / 7 is 8.57 and gives 8, while 60 / 120 would truncate to 0 and is raised to 1.
TEST(FrameDriver, TheFrameIntervalIsSixtyOverTheRateTruncatedAndAtLeastOne)
{
    const struct
    {
        int rate;
        int interval;
    } cases[] = {{60, 1}, {45, 1}, {40, 1}, {30, 2}, {24, 2}, {20, 3}, {15, 4}, {1, 60}, {61, 1}, {120, 1}, {7, 8}};
    for (const auto& c : cases)
        EXPECT_EQ(c.interval, FrameIntervalForFrameRate(c.rate)) << c.rate;
}

class FrameDriverLink : public ShellWindowTest
{
};

// A script's target frame rate reaches the display link, which the engine does not own.
TEST_F(FrameDriverLink, TheTargetFrameRateSetsTheDisplayLinksInterval)
{
    // Put back at the end, so that later tests start from the rate found here.
    const int saved = GetTargetFrameRate();
    StartShell();
    // Set before the link exists, so the first check sees the interval chosen at creation; the
    // loop below changes the rate under a live link.
    SetTargetFrameRate(-1);
    m_Controller.CreateDisplayLink();
    EXPECT_EQ(2, m_Controller.GetDisplayLink().GetFrameInterval()) << "30 frames a second without a target";
    const struct
    {
        int rate;
        int interval;
    } cases[] = {{60, 1}, {15, 4}, {120, 1}, {20, 3}, {0, 2}};
    for (const auto& c : cases)
    {
        SetTargetFrameRate(c.rate);
        EXPECT_EQ(c.interval, m_Controller.GetDisplayLink().GetFrameInterval()) << c.rate;
    }
    m_Controller.DestroyDisplayLink();
    StopShell();
    SetTargetFrameRate(saved);
}

struct Attempts
{
    std::vector<int> tried;
    std::vector<int> working;
};

bool Attempt(int code, void* user)
{
    Attempts& attempts = *static_cast<Attempts*>(user);
    // Logged before the verdict, so failed attempts are in the list too.
    attempts.tried.push_back(code);
    for (int working : attempts.working)
    {
        if (working == code)
            return true;
    }
    return false;
}

TEST(FrameDriver, TheFirstInterfaceThatWorksIsChosen)
{
    const struct
    {
        const char* name;
        std::vector<int> preferred;
        bool os7;
        bool os8;
        std::vector<int> working;
        int chosen;
        std::vector<int> tried;
    } cases[] = {
        {"Metal before 8.0 is skipped", {4, 3}, true, false, {4, 3, 2}, 3, {3}},
        {"Metal without a device: nothing", {4}, true, true, {3, 2}, 0, {4}},
        {"a Metal attempt that fails: the next one", {4, 3, 2}, true, true, {3, 2}, 3, {4, 3}},
        {"OpenGL ES 3 before 7.0 is skipped", {3, 2}, false, false, {3, 2}, 2, {2}},
        {"a failed level tries the next", {3, 2}, true, true, {2}, 2, {3, 2}},
        {"other codes are skipped", {0, 7, 2}, true, true, {2}, 2, {2}},
        {"nothing works", {3, 2}, true, true, {}, 0, {3, 2}},
    };
    for (const auto& c : cases)
    {
        Attempts attempts;
        attempts.working = c.working;
        EXPECT_EQ(c.chosen,
                  ChooseRenderingApi(c.preferred.data(), int(c.preferred.size()), c.os7, c.os8, &Attempt, &attempts))
            << c.name;
        // The log tells a skipped code from a failed one: Metal before 8.0 leaves {3}, a failing
        // Metal attempt {4, 3}.
        EXPECT_EQ(c.tried, attempts.tried) << c.name;
    }
}

// Parts compare as numbers, so 10.10 is above 10.9; a missing part counts as 0, so 7 equals 7.0.
TEST(ShellPlatform, VersionsCompareNumerically)
{
    const struct
    {
        const char* a;
        const char* b;
        int sign;
    } cases[] = {{"10.3", "9.1", 1}, {"9.1", "10.0", -1},  {"8.0", "8.0", 0}, {"8.0.1", "8.0", 1},
                 {"7", "7.0", 0},    {"10.10", "10.9", 1}, {"", "7.0", -1}};
    for (const auto& c : cases)
    {
        const int result = CompareVersions(c.a, c.b);
        EXPECT_EQ(c.sign, (result > 0) - (result < 0)) << c.a << " vs " << c.b;
    }
}
} // namespace
