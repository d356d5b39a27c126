/*
 * Tests the registry of known command-line switches: adding a table of names, looking them up,
 * printing the sorted help list, and reading switches from the current arguments. The fixture
 * registers its own table before each test and restores the process's command line afterwards. Log
 * output is captured to check the printed list and the message for a name that is read without
 * being registered.
 */
#include "Runtime/Core/Utilities/CommandLineSwitches.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Utilities/CommandLine.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
// The registry is the process's: these names are the tests' own.
const CommandLineSwitch kTestSwitches[] = {
    {"zz-test-flag", nullptr, "A plain test switch."},
    {"zz-test-value", "<file>", "A test switch with a value."},
    {"ZZ-TEST-FLAG", nullptr, "The same name again: left out."},
};

// Saves the command line and puts it back afterwards.
class CommandLineSwitches : public ::testing::Test
{
protected:
    // Runs before each test, so the same table is registered repeatedly in one process, and
    // repeats must be ignored. Only the pointer to the argument array is saved, not a copy of the
    // strings.
    void SetUp() override
    {
        m_SavedCount = GetCommandLineArgumentCount();
        m_Saved = GetCommandLineArguments();
        RegisterCommandLineSwitches(kTestSwitches);
    }
    // The cast is needed only because the getter returns a pointer to const pointers while
    // SetupCommandLine takes const char**.
    void TearDown() override { SetupCommandLine(m_SavedCount, const_cast<const char**>(m_Saved)); }

    int m_SavedCount = 0;
    const char* const* m_Saved = nullptr;
};

TEST_F(CommandLineSwitches, ANameIsRegisteredOnceAndFoundWithoutRegardToCase)
{
    const CommandLineSwitch* flag = FindCommandLineSwitch("Zz-Test-Flag");
    ASSERT_NE(nullptr, flag);
    // The third table row has the same name in capitals. Getting the first row's spelling and
    // description back shows that the earlier registration wins.
    EXPECT_STREQ("zz-test-flag", flag->name);
    EXPECT_STREQ("A plain test switch.", flag->description);
    EXPECT_EQ(nullptr, FindCommandLineSwitch("zz-test-missing"));
    // The core's switches are known before any registration.
    EXPECT_NE(nullptr, FindCommandLineSwitch("debugallocator"));

    size_t seen = 0;
    // This comparison is case-sensitive and counts the lower-case entry alone, which must stay
    // single however often SetUp has run.
    for (size_t i = 0; i < GetCommandLineSwitchCount(); ++i)
        if (std::string(GetCommandLineSwitch(i).name) == "zz-test-flag")
            ++seen;
    EXPECT_EQ(1u, seen);
}

TEST_F(CommandLineSwitches, TheListIsSortedAndEachLineHoldsItsValueAndDescription)
{
    ConsoleCapture console;
    PrintCommandLineSwitches();
    const std::string text = console.Text();
    // The trailing space makes this match the full name, not a longer name that begins with it.
    const size_t flag = text.find("  -zz-test-flag ");
    const size_t value = text.find("  -zz-test-value <file> ");
    ASSERT_NE(std::string::npos, flag) << text;
    ASSERT_NE(std::string::npos, value) << text;
    EXPECT_LT(flag, value);
    // The search starts at the switch's own position, so the description has to follow its name.
    // "left out" occurs only in the duplicate's description and must not be printed.
    EXPECT_NE(std::string::npos, text.find("A plain test switch.\n", flag));
    EXPECT_EQ(std::string::npos, text.find("left out")) << text;
    // Sorted by name, ignoring case: "batchmode" before "debugallocator" before the tests'.
    const size_t batch = text.find("  -batchmode ");
    const size_t debug = text.find("  -debugallocator ");
    ASSERT_NE(std::string::npos, batch);
    ASSERT_NE(std::string::npos, debug);
    EXPECT_LT(batch, debug);
    EXPECT_LT(debug, flag);
}

TEST_F(CommandLineSwitches, ReadsAnswerFromTheArgumentsAndAnUnregisteredNameIsReportedOnce)
{
    // The value switch is given in capitals and read in lower case below. The flag is followed by
    // another switch, so its value is the empty string.
    const char* arguments[] = {"player", "-zz-test-flag", "-ZZ-TEST-VALUE", "seeds.txt", "-zz-test-unregistered"};
    SetupCommandLine(5, arguments);
    EXPECT_TRUE(IsCommandLineSwitchSet("zz-test-flag"));
    EXPECT_EQ("seeds.txt", std::string(GetCommandLineSwitchValue("zz-test-value").c_str()));
    EXPECT_EQ("", std::string(GetCommandLineSwitchValue("zz-test-flag").c_str()));

    ConsoleCapture console;
    // Being unregistered does not change the answer: this name is among the arguments and reads as
    // true, while "zz-test-flag-too" is absent and reads as false. Both are reported, and the
    // second read of the same name adds no further message.
    EXPECT_TRUE(IsCommandLineSwitchSet("zz-test-unregistered"));
    EXPECT_TRUE(IsCommandLineSwitchSet("zz-test-unregistered"));
    EXPECT_FALSE(IsCommandLineSwitchSet("zz-test-flag-too"));
    const std::string text = console.Text();
    const std::string message = "The command-line switch -zz-test-unregistered is read but no library registered it";
    const size_t first = text.find(message);
    ASSERT_NE(std::string::npos, first) << text;
    EXPECT_EQ(std::string::npos, text.find(message, first + 1)) << "reported once:\n" << text;
    EXPECT_NE(std::string::npos, text.find("The command-line switch -zz-test-flag-too is read")) << text;
    EXPECT_EQ(std::string::npos, text.find("-zz-test-flag is read")) << text;
}
} // namespace
