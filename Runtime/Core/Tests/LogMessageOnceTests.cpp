#include "Runtime/Core/Log/LogMessageOnce.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Startup/StaticHeapHolder.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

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

// The render and loading threads log through it as the main thread does: each key is logged
// once in all, whichever threads ask for it at the same time, and the set stays whole.
TEST_F(LogMessageOnceTest, ThreadsLoggingTheSameKeysAtOnceLogEachOnce)
{
    GetLogMessageOnceSetHolder().Create();
    ClearLogMessageOnceSet();
    constexpr int kThreads = 3;
    constexpr int kKeys = 200;
    std::vector<std::string> texts;
    for (int key = 0; key < kKeys; ++key)
        texts.push_back("texture " + std::to_string(key) + " could not be uploaded");
    std::atomic<int> ready{0};
    auto logAll = [&](int first)
    {
        ready.fetch_add(1);
        while (ready.load() < kThreads)
        {
        }
        // Each thread walks the keys from its own start, so that they meet on every key.
        for (int i = 0; i < kKeys; ++i)
            LogMessageOnce(texts[size_t((first + i) % kKeys)].c_str(), kLogModeWarning, 7);
    };
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t)
        threads.emplace_back(logAll, t * kKeys / kThreads);
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(size_t(kKeys), m_Console.Size());
    // Nothing was lost from the set either: none of the keys is logged again.
    for (const std::string& text : texts)
        LogMessageOnce(text.c_str(), kLogModeWarning, 7);
    EXPECT_EQ(size_t(kKeys), m_Console.Size());
}
