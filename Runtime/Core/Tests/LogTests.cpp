/*
 * Checks what log calls send to the console and to registered callbacks: the text form, the
 * channel, the log type, the stack trace and the source position. The fixture captures console
 * writes, while LogCallbackRecord registers itself in the global callback table and copies what
 * arrives there. A typical test chooses the stack trace settings, logs, then compares the captured
 * text or the copied entries with literal values. Settings, provider and callback table are
 * process-wide, so the order is set, log, compare, restore: the fixture restores settings and
 * provider, and whoever registered a callback removes it.
 */
#include "Runtime/Core/Log/LogAssert.h"

#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Threads/CurrentThread.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

namespace
{
// Captures the console, and leaves the process-wide log settings as it found them.
class LogOutput : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // All slots are saved, because some tests change them all at once through
        // SetStackTraceLogTypeForAll.
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            m_SavedSettings[i] = GetStackTraceLogType(i);
    }
    void TearDown() override
    {
        // A provider left installed would be asked for traces by later tests, so it is removed
        // whether or not this test installed one.
        SetStackTraceProvider(nullptr);
        for (int i = 0; i < kStackTraceSettingCount; ++i)
            SetStackTraceLogType(i, m_SavedSettings[i]);
    }

    // Google Test builds a new fixture object for each test, so a test starts with its own capture
    // object.
    ConsoleCapture m_Console;
    StackTraceSetting m_SavedSettings[kStackTraceSettingCount];
};

// What the log callbacks are handed while the scope lives.
class LogCallbackRecord
{
public:
    // Holds strings by value, so a record can be read after the callback has returned and the log
    // entry is gone. Callback fills it by position, so the order of the fields must match the
    // order of its initializer.
    struct Seen
    {
        LogType type;
        bool mainThread;
        bool callCallbacks;
        int instanceId;
        int identifier;
        void* extra;
        std::string stackTrace;
        std::string strippedStackTrace;
        std::string file;
        int line;
    };

    // The table is given this object's address as user data. The object must therefore stay where
    // it is until the destructor unregisters the same function and address pair.
    LogCallbackRecord() { GetGlobalCallbackTable().logMessage.Register(&Callback, this); }
    ~LogCallbackRecord() { GetGlobalCallbackTable().logMessage.Unregister(&Callback, this); }

    std::vector<Seen> seen;

private:
    // Static, because the table stores a plain function with a user data pointer; the pointer
    // leads back to the record that is to receive the entry.
    static void Callback(void* userData, const LogEntry* entry, LogType type, bool mainThread)
    {
        static_cast<LogCallbackRecord*>(userData)->seen.push_back(
            {type, mainThread, entry->callCallbacks, entry->instanceId, entry->identifier, entry->extra,
             entry->stackTrace, entry->strippedStackTrace, entry->file, entry->line});
    }
};

void SetDefaultSettings()
{
    // The position in the array is the setting index. Only the fourth slot is off, and the plain
    // log entries tested with these settings print their message without a file part.
    const StackTraceSetting defaults[kStackTraceSettingCount] = {kStackTraceScriptOnly, kStackTraceScriptOnly,
                                                                 kStackTraceScriptOnly, kStackTraceNone,
                                                                 kStackTraceScriptOnly, kStackTraceScriptOnly};
    for (int i = 0; i < kStackTraceSettingCount; ++i)
        SetStackTraceLogType(i, defaults[i]);
}
} // namespace

TEST(LogModes, TypeAndChannelFollowTheModeBits)
{
    struct Row
    {
        int mode;
        LogType type;
        int channel;
    };
    // The last three rows combine bits to fix which one wins. 0x80 alone is a warning on channel
    // 2; adding 0x2 turns the type into assert while the channel stays 2, so type and channel
    // follow separate orders of priority.
    const Row rows[] = {
        {kLogModeError, kLogTypeError, 0},
        {kLogModeErrorFile, kLogTypeError, 0},
        {kLogModeOutOfMemory, kLogTypeError, 0},
        {kLogModeScriptSetupError, kLogTypeError, 3},
        {kLogModeErrorNoStackTrace, kLogTypeError, 0},
        {kLogModeAssert, kLogTypeAssert, 1},
        {0x200000, kLogTypeAssert, 1},
        {kLogModeWarning, kLogTypeWarning, 2},
        {kLogModeWarningLogChannel, kLogTypeWarning, 3},
        {0x80, kLogTypeWarning, 2},
        {0x1000, kLogTypeWarning, 0},
        {kLogModeLog, kLogTypeLog, 3},
        {0x400, kLogTypeLog, 3},
        {0, kLogTypeLog, 0},
        {0x20000 | 0x1, kLogTypeException, 0},
        {0x100000 | 0x2, kLogTypeError, 1},
        {0x2 | 0x80, kLogTypeAssert, 2},
    };
    for (const Row& row : rows)
    {
        EXPECT_EQ(row.type, GetLogTypeForMode(row.mode)) << "mode 0x" << std::hex << row.mode;
        EXPECT_EQ(row.channel, GetConsoleChannelForMode(row.mode)) << "mode 0x" << std::hex << row.mode;
    }
}

TEST_F(LogOutput, ConsoleFormsWithDefaultSettings)
{
    SetDefaultSettings();
    struct Row
    {
        int mode;
        int errorNumber;
        int channel;
        const char* expected;
    };
    // The error number is printed only when it is not zero, negative values included: -3 gives
    // "Error: -3". The two log rows print the message alone, even with error number 5.
    const Row rows[] = {
        {kLogModeError, 0, 0, "msg\n \n(Filename: f.cpp Line: 7)\n\n"},
        {kLogModeError, 42, 0, "msg\n \n(Error: 42 Filename: f.cpp Line: 7)\n\n"},
        {kLogModeErrorNoStackTrace, 0, 0, "msg\n \n(Filename: f.cpp Line: 7)\n\n"},
        {kLogModeAssert, 0, 1, "msg\n \n(Filename: f.cpp Line: 7)\n\n"},
        {kLogModeWarning, -3, 2, "msg\n \n(Error: -3 Filename: f.cpp Line: 7)\n\n"},
        {kLogModeWarningLogChannel, 0, 3, "msg\n \n(Filename: f.cpp Line: 7)\n\n"},
        {kLogModeLog, 0, 3, "msg\n"},
        {kLogModeLog, 5, 3, "msg\n"},
    };
    for (const Row& row : rows)
    {
        // The capture keeps adding up writes, so without clearing it the count of one below would
        // fail from the second row on.
        m_Console.Clear();
        LogMessage("msg", row.errorNumber, "f.cpp", 7, row.mode);
        const std::vector<ConsoleCapture::Write> writes = m_Console.Writes();
        // An assertion that stops the test, because the next lines index the first write.
        ASSERT_EQ(1u, writes.size()) << "mode " << row.mode;
        EXPECT_EQ(row.expected, writes[0].text) << "mode " << row.mode;
        EXPECT_EQ(row.channel, writes[0].channel) << "mode " << row.mode;
    }
}

TEST_F(LogOutput, ModeBitsForceTheFileFormWhenTracesAreOff)
{
    // With all traces off an error shrinks to its message. The 0x100 bit brings the file part back
    // for the second entry, and the warning mode keeps it without that bit.
    SetStackTraceLogTypeForAll(kStackTraceNone);
    LogMessage("plain", 0, "f.cpp", 1, kLogModeError);
    LogMessage("forced", 0, "f.cpp", 2, kLogModeError | 0x100);
    LogMessage("warned", 0, "f.cpp", 3, kLogModeWarning);
    EXPECT_EQ("plain\nforced\n \n(Filename: f.cpp Line: 2)\n\nwarned\n \n(Filename: f.cpp Line: 3)\n\n",
              m_Console.Text());
}

TEST_F(LogOutput, NullMessageAndFilePrintAsEmpty)
{
    SetDefaultSettings();
    LogMessage(nullptr, 0, nullptr, 0, kLogModeError);
    EXPECT_EQ("\n \n(Filename:  Line: 0)\n\n", m_Console.Text());
}

TEST_F(LogOutput, LongMessagesAreNotCut)
{
    SetDefaultSettings();
    // 3000 characters is far above the 1023 at which PrintConsoleLines splits by default; this
    // path has to deliver them in one piece.
    const std::string message(3000, 'x');
    LogMessage(message.c_str(), 0, "f.cpp", 9, kLogModeError);
    EXPECT_EQ(message + "\n \n(Filename: f.cpp Line: 9)\n\n", m_Console.Text());
}

TEST_F(LogOutput, FormattedMessagesAreCutAtTheStackBuffer)
{
    SetDefaultSettings();
    LogMessageFormat(kLogModeLog, 0, "f.cpp", 1, "value %d of %s", 12, "twelve");
    const std::string huge(10000, 'y');
    // Of the 10000 characters 4095 remain, as in a 4096-byte buffer that keeps one byte for the
    // terminator. The newline is added after the cut, so the line still ends properly.
    LogMessageFormat(kLogModeLog, 0, "f.cpp", 1, "%s", huge.c_str());
    const std::vector<std::string> lines = m_Console.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_EQ("value 12 of twelve\n", lines[0]);
    EXPECT_EQ(std::string(4095, 'y') + "\n", lines[1]);
}

TEST_F(LogOutput, ObjectMessagesNameTheObjectAndTheCallersLine)
{
    SetDefaultSettings();
    std::vector<LogCallbackRecord::Seen> seen;
    int line = 0;
    {
        LogCallbackRecord record;
        // The call must stay on the very next line. Anything put between the two, even a comment,
        // makes the expected line number wrong.
        line = __LINE__ + 1;
        ErrorStringObjectMsg(41, "object %s has %d parts", "wheel", 3);
        // Copied inside the scope, because the record and its entries are gone after the closing
        // brace.
        seen = record.seen;
    }
    ASSERT_EQ(1u, seen.size());
    EXPECT_EQ(kLogTypeError, seen[0].type);
    EXPECT_EQ(41, seen[0].instanceId);
    EXPECT_EQ(__FILE__, seen[0].file);
    EXPECT_EQ(line, seen[0].line);
    // Position 0 means the output starts with the formatted message; the file part after it is
    // left unchecked, since it holds this file's own path.
    EXPECT_EQ(0u, m_Console.Text().find("object wheel has 3 parts\n"));
}

TEST_F(LogOutput, FullSettingAttachesTheUnsupportedText)
{
    SetStackTraceLogTypeForAll(kStackTraceFull);
    std::vector<std::string> traces;
    {
        LogCallbackRecord record;
        LogMessage("msg", 0, "f.cpp", 7, kLogModeLog);
        // The flag removes the trace text for this one entry although the setting asks for a full
        // trace. The file part is still printed.
        LogMessage("quiet", 0, "f.cpp", 8, kLogModeLog | kLogModeFlagNoStackTrace);
        for (const LogCallbackRecord::Seen& entry : record.seen)
        {
            traces.push_back(entry.stackTrace);
            traces.push_back(entry.strippedStackTrace);
        }
    }

    const std::string text = "Stacktrace is not supported on this platform.";
    EXPECT_EQ("msg\n" + text + " \n(Filename: f.cpp Line: 7)\n\nquiet\n \n(Filename: f.cpp Line: 8)\n\n",
              m_Console.Text());
    // The loop pushes two strings for each entry, so the first pair belongs to "msg" and the empty
    // pair to "quiet".
    const std::vector<std::string> expected = {text, text, "", ""};
    EXPECT_EQ(expected, traces);
}

namespace
{
// The arguments as the provider received them, copied to strings so that they can be checked after
// the log call has ended.
struct ProviderCall
{
    std::string message;
    std::string file;
    int line;
    int errorNumber;
    int mode;
    int instanceId;
};
// Shared by the tests that install FakeProvider and kept between them, so each of those tests
// clears it before logging.
std::vector<ProviderCall> s_ProviderCalls;

void FakeProvider(const core::string& message, core::string& strippedStackTrace, core::string& stackTrace,
                  int errorNumber, core::string& file, int& line, int mode, int instanceId)
{
    // Recorded before the assignments below: file and line are passed by reference and are about
    // to be overwritten, which would lose the position the caller gave.
    s_ProviderCalls.push_back({message.c_str(), file.c_str(), line, errorNumber, mode, instanceId});
    strippedStackTrace = "Game.Roll()";
    stackTrace = "Game.Roll () (at Game.cs:12)\n";
    file = "Game.cs";
    line = 12;
}
} // namespace

TEST_F(LogOutput, ProviderFillsTracesAndMayMoveTheSource)
{
    SetDefaultSettings();
    s_ProviderCalls.clear();
    SetStackTraceProvider(FakeProvider);

    std::vector<std::string> seen;
    {
        LogCallbackRecord record;
        LogMessage("bad pin", 3, "Pins.cpp", 40, kLogModeError, 77);
        for (const LogCallbackRecord::Seen& entry : record.seen)
        {
            seen.push_back(entry.strippedStackTrace);
            seen.push_back(entry.file);
            seen.push_back(std::to_string(entry.line));
        }
    }

    ASSERT_EQ(1u, s_ProviderCalls.size());
    EXPECT_EQ("bad pin", s_ProviderCalls[0].message);
    EXPECT_EQ("Pins.cpp", s_ProviderCalls[0].file);
    EXPECT_EQ(40, s_ProviderCalls[0].line);
    EXPECT_EQ(3, s_ProviderCalls[0].errorNumber);
    EXPECT_EQ(kLogModeError, s_ProviderCalls[0].mode);
    EXPECT_EQ(77, s_ProviderCalls[0].instanceId);
    // The trace text brings its own newline, so the usual space and newline follow on a line of
    // their own. The file part shows Game.cs and 12 from the provider, no longer Pins.cpp and 40.
    EXPECT_EQ("bad pin\nGame.Roll () (at Game.cs:12)\n \n(Error: 3 Filename: Game.cs Line: 12)\n\n", m_Console.Text());
    const std::vector<std::string> expected = {"Game.Roll()", "Game.cs", "12"};
    EXPECT_EQ(expected, seen);
}

TEST_F(LogOutput, ProviderIsNotAskedWithoutAScriptSetting)
{
    SetDefaultSettings();
    s_ProviderCalls.clear();
    SetStackTraceProvider(FakeProvider);
    // Three entries that must not reach the provider: one whose mode asks for no trace, one whose
    // type is set to none, and one whose type is set to full instead of script only.
    LogMessage("no trace flag", 0, "f.cpp", 1, kLogModeErrorNoStackTrace);
    LogMessage("plain log", 0, "f.cpp", 2, kLogModeLog);
    SetStackTraceLogType(kLogTypeWarning, kStackTraceFull);
    LogMessage("full warning", 0, "f.cpp", 3, kLogModeWarning);
    EXPECT_TRUE(s_ProviderCalls.empty());
    // The counter-check: with the script setting back, the same kind of entry reaches the provider
    // once, which proves it was installed all along.
    SetStackTraceLogType(kLogTypeWarning, kStackTraceScriptOnly);
    LogMessage("script warning", 0, "f.cpp", 4, kLogModeWarning);
    EXPECT_EQ(1u, s_ProviderCalls.size());
}

TEST_F(LogOutput, SettingsAreSetOneByOneOrAllAtOnce)
{
    SetStackTraceLogTypeForAll(kStackTraceFull);
    SetStackTraceLogType(kLogTypeLog, kStackTraceNone);
    // Slots are independent: after the single change only the log slot reads none, and the rest
    // keep the value that was set for all.
    for (int i = 0; i < kStackTraceSettingCount; ++i)
        EXPECT_EQ(i == kLogTypeLog ? kStackTraceNone : kStackTraceFull, GetStackTraceLogType(i)) << i;

    // A wrong index is reported and changes nothing.
    SetStackTraceLogType(kStackTraceSettingCount, kStackTraceNone);
    // Together with the index one past the end this covers both sides of the range; each of the
    // two calls has to produce one console line.
    SetStackTraceLogType(-1, kStackTraceNone);
    // The first and last valid slots are the neighbours of the two wrong indexes, so they would
    // show a write that was clamped into range.
    EXPECT_EQ(kStackTraceFull, GetStackTraceLogType(kStackTraceSettingCount - 1));
    EXPECT_EQ(kStackTraceFull, GetStackTraceLogType(0));
    const std::vector<std::string> lines = m_Console.Lines();
    ASSERT_EQ(2u, lines.size());
    EXPECT_NE(std::string::npos, lines[0].find("out of range"));
}

namespace
{
// Counts the entries that reached LogAgain; a dropped entry does not raise it.
int s_NestingCalls = 0;

// Logs again from inside a callback, adding "+" for each level so that the output shows where a
// line came from. Without a depth limit in the log this would recurse without end.
void LogAgain(const LogEntry* entry, LogType, bool)
{
    ++s_NestingCalls;
    std::string nested = std::string(entry->message) + "+";
    LogMessage(nested.c_str(), 0, "", 0, kLogModeLog);
}
} // namespace

TEST_F(LogOutput, ANestedLogIsHandledAndTheNextLevelDropped)
{
    SetDefaultSettings();
    s_NestingCalls = 0;
    GetGlobalCallbackTable().logMessage.Register(&LogAgain);
    LogMessage("a", 0, "", 0, kLogModeLog);
    LogMessage("b", 0, "", 0, kLogModeLog);
    // The fixture does not clean the callback table, so the function must be removed here or it
    // would answer the logs of later tests.
    GetGlobalCallbackTable().logMessage.Unregister(&LogAgain);

    // Each top-level entry and the one it caused are dispatched; the third level is dropped,
    // and the depth is back to zero for the next top-level entry.
    EXPECT_EQ(4, s_NestingCalls);
    // The trace for "a": it is dispatched, LogAgain logs "a+", that is dispatched too, and "a++"
    // is dropped. Two calls for each top-level entry make four. "a+" stands before "a" because
    // callbacks run before the entry itself is printed.
    EXPECT_EQ("a+\na\nb+\nb\n", m_Console.Text());
}

TEST_F(LogOutput, CallbacksLearnTheTypeAndTheThread)
{
    SetDefaultSettings();
    std::vector<LogCallbackRecord::Seen> seen;
    int marker = 0;
    {
        LogCallbackRecord record;
        LogMessage("w", 0, "", 0, kLogModeWarning, 5, 6, &marker);
        // The join comes before the entries are read, as the callback adds to the vector from the
        // other thread.
        std::thread other([] { LogMessage("e", 0, "", 0, kLogModeError); });
        other.join();
        seen = record.seen;
    }

    ASSERT_EQ(2u, seen.size());
    EXPECT_EQ(kLogTypeWarning, seen[0].type);
    // Compared with the thread that runs the test, not with true, so the check also holds if the
    // tests are run off the main thread.
    EXPECT_EQ(CurrentThread::IsMainThread(), seen[0].mainThread);
    EXPECT_TRUE(seen[0].callCallbacks);
    EXPECT_EQ(5, seen[0].instanceId);
    EXPECT_EQ(6, seen[0].identifier);
    // Only the address has to come through; the value behind it is not read.
    EXPECT_EQ(&marker, seen[0].extra);
    EXPECT_EQ(kLogTypeError, seen[1].type);
    EXPECT_FALSE(seen[1].mainThread);
}

TEST_F(LogOutput, PrintConsoleUsesChannelFive)
{
    PrintConsole("Initialize engine version: %s\n", GetVersionString());
    const std::vector<ConsoleCapture::Write> writes = m_Console.Writes();
    ASSERT_EQ(1u, writes.size());
    EXPECT_EQ(5, writes[0].channel);
    // The capture keeps the format apart from the finished text, so this shows that the format is
    // handed on unexpanded.
    EXPECT_EQ("Initialize engine version: %s\n", writes[0].format);
    EXPECT_EQ(std::string("Initialize engine version: ") + GetVersionString() + "\n", writes[0].text);
}

TEST_F(LogOutput, PrintConsoleLinesSplitsAtLineEndsAndLength)
{
    struct Row
    {
        std::string text;
        int maximum;
        std::vector<size_t> lengths;
        std::string joined;
    };
    // With the default limit 3000 characters become 1023 + 1023 + 954. That row leaves the joined
    // text empty, which skips the text comparison further down.
    const std::string longLine(3000, 'z');
    const Row rows[] = {
        {"a\r\n\r\nb", -1, {1, 1}, "a\nb\n"},
        {"\r\n\nfirst\nsecond\r\n", -1, {5, 6}, "first\nsecond\n"},
        {longLine, -1, {1023, 1023, 954}, ""},
        {"abcde", 2, {2, 2, 1}, "ab\ncd\ne\n"},
        {"abcd\nef", 2, {2, 2, 2}, "ab\ncd\nef\n"},
        {"xy", 0, {2}, "xy\n"},
        {"\r\n", -1, {}, ""},
        {"", -1, {}, ""},
    };
    for (const Row& row : rows)
    {
        m_Console.Clear();
        // A limit of -1 selects the default and 0 does not cut "xy" at all. In "abcd" with limit 2
        // the line end right after the second piece adds no empty line.
        PrintConsoleLines(row.text.c_str(), row.maximum);
        std::vector<size_t> lengths;
        for (const ConsoleCapture::Write& write : m_Console.Writes())
        {
            EXPECT_EQ(5, write.channel);
            // The text travels as an argument, not as the format, so percent signs in it are not
            // taken as conversions.
            EXPECT_EQ("%s\n", write.format);
            // Minus one for the newline that the format adds to each piece.
            lengths.push_back(write.text.size() - 1);
        }
        EXPECT_EQ(row.lengths, lengths) << "text of " << row.text.size() << " characters, maximum " << row.maximum;
        if (!row.joined.empty())
        {
            EXPECT_EQ(row.joined, m_Console.Text());
        }
    }
    m_Console.Clear();
    // Null is accepted and writes nothing, not even an empty line.
    PrintConsoleLines(nullptr, -1);
    EXPECT_EQ(0u, m_Console.Size());
}

TEST_F(LogOutput, AHookThatAnswersTruePassesTheTextOn)
{
    // The hook sees the text and lets it go on to standard output as well.
    m_Console.SetEcho(ConsoleCapture::kEchoStdout);
    // Standard output is redirected only around the one call, and fetching the captured text ends
    // the redirection, so output of the test runner is not swallowed.
    testing::internal::CaptureStdout();
    PrintConsole("%d pins\n", 10);
    const std::string printed = testing::internal::GetCapturedStdout();
    EXPECT_EQ("10 pins\n", printed);
    const std::vector<std::string> lines = m_Console.Lines();
    ASSERT_EQ(1u, lines.size());
    EXPECT_EQ("10 pins\n", lines[0]);
}
