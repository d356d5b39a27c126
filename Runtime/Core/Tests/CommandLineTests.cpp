/*
 * Tests how the process's arguments are split into keys and values, and which settings follow from
 * them: batch mode, interactive mode and the stack-trace type for each log type. Each test
 * installs its arguments with Use or SetupCommandLine and then queries the global functions. Since
 * that state is shared by the whole process, the fixture saves it before each test and restores it
 * afterwards.
 */
#include "Runtime/Core/Utilities/CommandLine.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
// Installs its own arguments and puts back the process's arguments and log settings afterwards.
class CommandLine : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_SavedCount = GetCommandLineArgumentCount();
        m_SavedArguments = GetCommandLineArguments();
        m_SavedBatchMode = IsBatchMode();
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            m_SavedSettings[i] = GetStackTraceLogType(i);
    }
    void TearDown() override
    {
        // The arguments go back first, because installing them also sets batch mode and may set
        // the stack-trace types. The saved values written after that have the last word.
        SetupCommandLine(m_SavedCount, const_cast<const char**>(m_SavedArguments));
        SetBatchMode(m_SavedBatchMode);
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            SetStackTraceLogType(i, m_SavedSettings[i]);
    }

    void Use(std::vector<const char*> arguments)
    {
        // Kept in the fixture so that the array of pointers handed to SetupCommandLine outlives
        // this call; the parameter itself is gone on return.
        m_Arguments = arguments;
        SetupCommandLine(static_cast<int>(m_Arguments.size()), m_Arguments.data());
    }

    // Converts to std::string so that the result can be compared directly with the expected
    // vectors in the tables.
    static std::vector<std::string> Values(const char* name)
    {
        std::vector<std::string> values;
        for (const core::string& value : GetCommandLineValues(name))
            values.push_back(value.c_str());
        return values;
    }

    std::vector<const char*> m_Arguments;
    int m_SavedCount = 0;
    const char* const* m_SavedArguments = nullptr;
    bool m_SavedBatchMode = false;
    StackTraceSetting m_SavedSettings[kStackTraceSettingCount];
};
} // namespace

TEST_F(CommandLine, KeysMatchWithoutRegardToCase)
{
    // Only one leading dash is removed, so "--double" has the key "-double". A word without a dash
    // is no key, and "batch" does not match as a prefix of "BatchMode".
    Use({"-programPath", "-BatchMode", "value", "--double"});
    EXPECT_TRUE(HasCommandLineArgument("batchmode"));
    EXPECT_TRUE(HasCommandLineArgument("BATCHMODE"));
    EXPECT_TRUE(HasCommandLineArgument("programpath")); // the program path is an argument too
    EXPECT_TRUE(HasCommandLineArgument("-double"));
    EXPECT_FALSE(HasCommandLineArgument("batch"));
    EXPECT_FALSE(HasCommandLineArgument("value"));
    EXPECT_FALSE(HasCommandLineArgument(nullptr));
}

TEST_F(CommandLine, ValuesRunUpToTheNextKey)
{
    // A dash followed by a digit, or standing alone, is a value: "-3" belongs to "-key" and "-" to
    // "-x". A dash followed by a non-ASCII byte still ends the run, leaving "-accent" empty. An
    // empty argument ends it too, so "after" belongs to no key. For a repeated key the first
    // occurrence counts.
    Use({"prog", "-key", "5", "-3", "-x", "7", "-", "-empty", "", "after", "-twice", "a", "-twice", "b", "-accent",
         "-\xc3\xa9", "-last"});
    struct Row
    {
        const char* name;
        std::vector<std::string> values;
    };
    const Row rows[] = {
        {"key", {"5", "-3"}}, {"x", {"7", "-"}}, {"empty", {}},   {"twice", {"a"}},
        {"accent", {}},       {"last", {}},      {"missing", {}}, {"KEY", {"5", "-3"}},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.values, Values(row.name)) << row.name;
        const core::string first = GetFirstCommandLineValue(row.name);
        // A missing key and a key without values both give an empty string; HasCommandLineArgument
        // is what tells them apart.
        EXPECT_STREQ(row.values.empty() ? "" : row.values[0].c_str(), first.c_str()) << row.name;
        EXPECT_EQ(kMemString, first.get_memory_label());
    }
}

TEST_F(CommandLine, FlagsComeFromTheArguments)
{
    struct Row
    {
        std::vector<const char*> arguments;
        bool batchMode;
        bool interactive;
    };
    // Batch mode always means non-interactive here, but not the reverse: the test-run and
    // automated switches end interactive mode and leave batch mode off. "-nographics" affects
    // neither.
    const Row rows[] = {
        {{"prog"}, false, true},
        {{"prog", "-batchmode"}, true, false},
        {{"prog", "-runTests"}, false, false},
        {{"prog", "-runEditorTests"}, false, false},
        {{"prog", "-automated"}, false, false},
        {{"prog", "-nographics"}, false, true},
    };
    for (const Row& row : rows)
    {
        // Each call must work out the flags afresh: the "-runTests" row expects batch mode off
        // right after the "-batchmode" row turned it on.
        Use(row.arguments);
        EXPECT_EQ(row.batchMode, IsBatchMode()) << row.arguments.back();
        EXPECT_EQ(row.interactive, IsInteractiveRun()) << row.arguments.back();
    }
    Use({"prog"});
    // Batch mode can also be set without an argument, and the interactive answer must follow it.
    SetBatchMode(true);
    EXPECT_TRUE(IsBatchMode());
    EXPECT_FALSE(IsInteractiveRun());
}

TEST_F(CommandLine, StackTraceLogTypeSetsEveryLogType)
{
    struct Row
    {
        const char* value;
        StackTraceSetting expected;
    };
    const Row rows[] = {
        {"Full", kStackTraceFull},
        {"None", kStackTraceNone},
        {"ScriptOnly", kStackTraceScriptOnly},
    };
    for (const Row& row : rows)
    {
        // Starts from a setting other than the expected one, so an argument that has no effect
        // cannot pass.
        SetStackTraceLogTypeForAll(kStackTraceFull == row.expected ? kStackTraceNone : kStackTraceFull);
        Use({"prog", "-stackTraceLogType", row.value});
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            EXPECT_EQ(row.expected, GetStackTraceLogType(i)) << row.value << " type " << i;
    }

    // Other values, other letter case and a missing value change nothing.
    const char* ignored[] = {"full", "NONE", "Everything", "-x"};
    for (const char* value : ignored)
    {
        SetStackTraceLogTypeForAll(kStackTraceScriptOnly);
        // Two log types get different settings beforehand. A value wrongly applied to all types
        // would make them equal and fail at least one check; applying None, for example, would
        // break the error type. "-x" is read as the next key, which leaves the switch without a
        // value.
        SetStackTraceLogType(kLogTypeLog, kStackTraceNone);
        Use({"prog", "-stackTraceLogType", value});
        EXPECT_EQ(kStackTraceScriptOnly, GetStackTraceLogType(kLogTypeError)) << value;
        EXPECT_EQ(kStackTraceNone, GetStackTraceLogType(kLogTypeLog)) << value;
    }
}

TEST_F(CommandLine, NoArgumentsAtAll)
{
    // With a count of 0 the array pointer is null, so the lookups have to go by the count. No key
    // is found, and the run counts as interactive, the default.
    SetupCommandLine(0, static_cast<const char**>(nullptr));
    EXPECT_FALSE(HasCommandLineArgument("batchmode"));
    EXPECT_TRUE(Values("batchmode").empty());
    EXPECT_TRUE(GetFirstCommandLineValue("batchmode").empty());
    EXPECT_TRUE(IsInteractiveRun());
}
