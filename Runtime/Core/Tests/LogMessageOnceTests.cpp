#include "Runtime/Core/Log/LogMessageOnce.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

namespace
{
// Gives each test the set in the state it asks for and puts the process's set back afterwards.
class LogMessageOnceTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        m_HadSet = GetLogMessageOnceSetHolder().IsCreated();
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            m_SavedSettings[i] = GetStackTraceLogType(i);
        SetStackTraceLogTypeForAll(kStackTraceNone);
    }
    void TearDown() override
    {
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            SetStackTraceLogType(i, m_SavedSettings[i]);
        if (m_HadSet)
            GetLogMessageOnceSetHolder().Create();
        else
            GetLogMessageOnceSetHolder().Destroy();
    }

    ConsoleCapture m_Console;
    bool m_HadSet = false;
    StackTraceSetting m_SavedSettings[kStackTraceSettingCount];
};
} // namespace

TEST_F(LogMessageOnceTest, EachKeyIsLoggedOnceUntilTheSetIsCleared)
{
    GetLogMessageOnceSetHolder().Create();
    ClearLogMessageOnceSet();
    LogMessageOnce("pin missing", kLogModeWarning, 1);
    LogMessageOnce("pin missing", kLogModeWarning, 1);
    LogMessageOnce("pin missing", kLogModeWarning, 2); // another object
    LogMessageOnce("pin missing", kLogModeError, 1);   // another mode
    LogMessageOnce("lane missing", kLogModeWarning, 1);
    LogMessageOnce("pin missing", kLogModeError, 1);
    EXPECT_EQ(4u, m_Console.Size());

    ClearLogMessageOnceSet();
    LogMessageOnce("pin missing", kLogModeWarning, 1);
    EXPECT_EQ(5u, m_Console.Size());
    EXPECT_EQ(0u, m_Console.Lines().back().find("pin missing\n"));
}

TEST_F(LogMessageOnceTest, EveryCallLogsBeforeTheSetExists)
{
    GetLogMessageOnceSetHolder().Destroy();
    LogMessageOnce("early", kLogModeLog, 0);
    LogMessageOnce("early", kLogModeLog, 0);
    ClearLogMessageOnceSet(); // nothing to clear, and no harm
    EXPECT_EQ(2u, m_Console.Size());
}

TEST_F(LogMessageOnceTest, TheSetLivesUnderTheUtilityLabel)
{
    StaticHeapHolderBase& holder = GetLogMessageOnceSetHolder();
    EXPECT_EQ(kMemUtility, holder.GetLabel());
    EXPECT_STREQ("LogMessages", holder.GetObjectName());
}
