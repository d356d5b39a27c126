/*
 * Checks the answers the engine gets about its platform: fonts, backup flags, the shell's facts,
 * clocks, the idle timer and the launch storyboard. The fixture installs a small set of shell
 * slots whose functions return fixed values or record their calls; tests remove the slots midway
 * to see the answers without a shell. The storyboard name is kept for the life of the process, so
 * its length limit is tested by running this executable again for each length.
 */
#include "Runtime/iOS/PlatformQueries.h"

#include "Kits/Foundation/Bundle.h"
#include "Runtime/Core/Testing/ChildProcess.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/CommandLine.h"
#include "Runtime/Player/TimeManager.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

namespace
{
TEST(SystemFonts, AFamilyIsFoundOnlyByItsOwnName)
{
    // This needs the DejaVu Sans fonts on the machine that runs the test.
    const SystemFontInfo bold = FindSystemFont("DejaVu Sans", true, false);
    EXPECT_NE(bold.path.find("DejaVuSans-Bold"), core::string::npos) << bold.path.c_str();
    EXPECT_STREQ(bold.familyName.c_str(), "DejaVu Sans");
    EXPECT_TRUE(bold.bold);
    EXPECT_FALSE(bold.italic);
    EXPECT_FALSE(bold.styleName.empty());

    const SystemFontInfo regular = FindSystemFont("dejavu sans", false, false);
    // The extension is part of the search because "DejaVuSans" alone would match the bold file
    // too.
    EXPECT_NE(regular.path.find("DejaVuSans.ttf"), core::string::npos) << regular.path.c_str();
    EXPECT_FALSE(regular.bold);

    // An unknown or empty family gets no substitute font. Bold and italic are asked for here, so
    // the false flags show that the request is not echoed back.
    for (const char* family : {"Helvetica Neue", "No Such Family", ""})
    {
        const SystemFontInfo missing = FindSystemFont(family, true, true);
        EXPECT_TRUE(missing.path.empty()) << family << ": " << missing.path.c_str();
        EXPECT_TRUE(missing.familyName.empty());
        EXPECT_FALSE(missing.bold);
        EXPECT_FALSE(missing.italic);
    }
    EXPECT_TRUE(FindSystemFont(nullptr, false, false).path.empty());
}

struct ShellRecord
{
    std::vector<std::string> backupCalls;
};
// The slots are plain functions without a context argument, so the recorder finds the running
// test's record through this pointer.
ShellRecord* s_Shell = nullptr;

// The list ends with a null entry and is static, so the returned pointer stays valid after the
// call.
const char* const* FallbackNames()
{
    static const char* const kNames[] = {"Heiti TC", ".LastResort", nullptr};
    return kNames;
}

// Logs the request as "set <path>" or "remove <path>" and fails for the path "refused", which lets
// a test see a shell's failure passed on.
bool RecordBackupExclusion(const char* path, bool exclude)
{
    s_Shell->backupCalls.push_back(std::string(exclude ? "set " : "remove ") + path);
    return std::string(path) != "refused";
}

const char* Vendor()
{
    return "6F1E...";
}

class PlatformQueriesTest : public testing::Test
{
protected:
    void SetUp() override
    {
        s_Shell = &m_Shell;
        // Slots not assigned below stay null, which the tests use to see the answer for a fact the
        // shell does not supply.
        ShellSlots slots = {};
        slots.getSystemFallbackFontNames = &FallbackNames;
        slots.setFileBackupExclusion = &RecordBackupExclusion;
        slots.getVendorIdentifier = &Vendor;
        InstallShellSlots(&slots);
    }
    void TearDown() override
    {
        // The slots go first, because RecordBackupExclusion dereferences s_Shell.
        InstallShellSlots(nullptr);
        s_Shell = nullptr;
    }

    ShellRecord m_Shell;
};

TEST_F(PlatformQueriesTest, BackupFlagRequestsActOnlyWhenTheyConcernBackups)
{
    // In these cases a mask without bit 1 or 8 asks nothing. Otherwise a value with either bit
    // sets the exclusion, and a value with neither removes it if the mask has bit 8. So 8/0
    // removes, 1/0 does nothing, and 1/8 sets although mask and value share no bit.
    struct Case
    {
        int mask;
        int value;
        bool result;
        const char* call; // null: the shell is not asked
    } cases[] = {
        {1, 0, true, nullptr},       {0, 9, true, nullptr},    {2, 1, true, nullptr},    {1, 1, true, "set save"},
        {8, 0, true, "remove save"}, {9, 1, true, "set save"}, {1, 8, true, "set save"}, {8, 8, true, "set save"},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(std::to_string(c.mask) + "/" + std::to_string(c.value));
        m_Shell.backupCalls.clear();
        EXPECT_EQ(SetBackupExclusionFlags("save", c.mask, c.value), c.result);
        EXPECT_EQ(m_Shell.backupCalls,
                  c.call != nullptr ? std::vector<std::string>{c.call} : std::vector<std::string>{});
    }
    // A shell's refusal and a missing shell both give false, but 1/0 needs no shell call and so
    // succeeds even without one.
    EXPECT_FALSE(SetBackupExclusionFlags("refused", 9, 1));
    InstallShellSlots(nullptr);
    EXPECT_FALSE(SetBackupExclusionFlags("save", 9, 1));
    EXPECT_TRUE(SetBackupExclusionFlags("save", 1, 0));
}

TEST_F(PlatformQueriesTest, TheShellsFactsArePassedOnAndEmptyWithoutIt)
{
    const char* const* names = GetFallbackFontNames();
    ASSERT_NE(names[0], nullptr);
    EXPECT_STREQ(names[0], "Heiti TC");
    EXPECT_STREQ(GetVendorIdentifierForEngine().c_str(), "6F1E...");
    // SetUp assigns no slot for the version, so it is empty even while the shell is installed.
    EXPECT_TRUE(GetSystemVersionForEngine().empty());
    InstallShellSlots(nullptr);
    // Without a shell the list is still a valid pointer whose first entry is the null terminator,
    // so a caller can walk it without a null check.
    EXPECT_EQ(GetFallbackFontNames()[0], nullptr);
    EXPECT_TRUE(GetVendorIdentifierForEngine().empty());
    EXPECT_TRUE(GetDocumentsPathForEngine().empty());
}

TEST(PlatformClocks, TimeSinceBootAndSinceStartupOnlyGrow)
{
    const double boot = GetSecondsSinceBoot();
    const double startup = GetTimeSinceStartup();
    EXPECT_GT(boot, 0.0);
    EXPECT_GE(startup, 0.0);
    double lastBoot = boot;
    double lastStartup = startup;
    for (int i = 0; i < 1000; ++i)
    {
        const double nowBoot = GetSecondsSinceBoot();
        const double nowStartup = GetTimeSinceStartup();
        // Two readings may fall on the same clock tick, so equal values are accepted and just a
        // step back fails.
        EXPECT_GE(nowBoot, lastBoot);
        EXPECT_GE(nowStartup, lastStartup);
        lastBoot = nowBoot;
        lastStartup = nowStartup;
    }
}

TEST(PlatformQueries, TheIdleTimerSettingIsKept)
{
    EXPECT_TRUE(IsIdleTimerEnabled());
    SetIdleTimerEnabled(false);
    EXPECT_FALSE(IsIdleTimerEnabled());
    // The setting outlives the test, so it is left enabled, as it was found.
    SetIdleTimerEnabled(true);
    EXPECT_TRUE(IsIdleTimerEnabled());
}

TEST(PlatformQueries, TheLaunchStoryboardIsTheInfoFilesAndKept)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("launchstoryboard"));
    const std::string info = "UILaunchStoryboardName=LaunchScreen\n";
    folder.WriteFile("Info.txt", info.data(), info.size());
    // The command line is shared by the process and points at this test's locals, so the old one
    // is saved here and put back before they go out of scope.
    const int savedCount = GetCommandLineArgumentCount();
    const char* const* savedArguments = GetCommandLineArguments();
    const std::string path = folder.Path();
    const char* arguments[] = {"player", "-bundle", path.c_str()};
    SetupCommandLine(3, arguments);
    // Closing the bundle makes the next query open the one named by the new command line.
    CloseMainBundle();

    const char* name = GetLaunchStoryboardName();
    ASSERT_NE(name, nullptr);
    EXPECT_STREQ(name, "LaunchScreen");
    CloseMainBundle();
    // This compares addresses, not text: the name must stay in place after the bundle it came from
    // is closed, and not be read anew.
    EXPECT_EQ(GetLaunchStoryboardName(), name);

    SetupCommandLine(savedCount, const_cast<const char**>(savedArguments));
    CloseMainBundle();
}
TEST(PlatformQueries, ALaunchStoryboardNameTooLongToKeepIsLoggedAndLeavesNone)
{
    // The name is read once per process: each length is read by this test run again in a
    // process of its own, which finds the bundle folder in its environment.
    const char* kBundleVariable = "VIREL_TEST_LAUNCH_STORYBOARD_BUNDLE";
    // The child's branch: it prints the length of the name it got, 0 for none, and returns before
    // it could start children of its own.
    if (const char* bundle = std::getenv(kBundleVariable))
    {
        const char* arguments[] = {"player", "-bundle", bundle};
        SetupCommandLine(3, arguments);
        CloseMainBundle();
        const char* name = GetLaunchStoryboardName();
        std::printf("name: %zu bytes\n", name != nullptr ? std::strlen(name) : size_t(0));
        CloseMainBundle();
        return;
    }
    char executable[4096] = {};
    // readlink writes no terminator, so one byte of the zeroed buffer is held back for it.
    ASSERT_GT(readlink("/proc/self/exe", executable, sizeof(executable) - 1), 0);
    // 255 is the longest name kept, 256 the first one dropped, and 4000 lies far beyond the limit.
    for (const size_t length : {size_t(255), size_t(256), size_t(4000)})
    {
        SCOPED_TRACE(length);
        ScopedTempDirectory folder;
        ASSERT_TRUE(folder.Create("launchstoryboardlength"));
        const std::string info = "UILaunchStoryboardName=" + std::string(length, 'L') + "\n";
        folder.WriteFile("Info.txt", info.data(), info.size());
        // The filter has to repeat this test's own name. If the test is renamed and the string is
        // not, the child runs nothing and prints no length.
        const CommandOutcome run =
            RunCommand(std::string(kBundleVariable) + "='" + folder.Path() + "' '" + executable +
                       "' --gtest_filter=PlatformQueries.ALaunchStoryboardNameTooLongToKeepIsLoggedAndLeavesNone");
        ASSERT_EQ(0, run.status) << run.output;
        const bool tooLong = length > 255;
        EXPECT_NE(std::string::npos, run.output.find("name: " + std::to_string(tooLong ? 0 : length) + " bytes"))
            << run.output;
        // The comparison works both ways: 256 and 4000 must log the message, and 255 must not.
        EXPECT_EQ(tooLong, run.output.find("UILaunchStoryboardName is " + std::to_string(length) +
                                           " bytes long; names of at most 255 bytes are used") != std::string::npos)
            << run.output;
    }
}
} // namespace
