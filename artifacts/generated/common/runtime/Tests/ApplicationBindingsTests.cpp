// Application, log and unhandled-exception bindings called as scripts call them.
#include "Kits/Foundation/UserDefaults.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/TrapProgram.h"
#include "Runtime/Objects/GameObject.h"
#include "Runtime/ScriptComponents/ScriptManager.h"
#include "Runtime/iOS/CrashReport.h"
#include "Runtime/iOS/OpenURL.h"
#include "Runtime/iOS/Preferences.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"
#include "artifacts/generated/common/runtime/Tests/BindingTestSupport.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <sstream>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

using bindingstest::Resolve;

namespace
{
// The strings are copies, so an entry can be read after the log callback has returned.
struct LoggedEntry
{
    std::string message;
    std::string file;
    int32_t line;
    int32_t mode;
    int32_t instanceId;
    LogType type;
};

// Collects the log entries made while it lives.
class LogRecorder
{
public:
    // The table keeps a pointer to this object, so the recorder must stay at one address while
    // registered. The destructor passes the same function and pointer pair to take the
    // registration out again.
    LogRecorder() { GetGlobalCallbackTable().logMessage.Register(&Record, this); }
    ~LogRecorder() { GetGlobalCallbackTable().logMessage.Unregister(&Record, this); }
    std::vector<LoggedEntry> entries;

private:
    // A static function fits the callback table; self is the pointer handed to Register. A null
    // file is stored as an empty string, because a std::string cannot be built from a null
    // pointer.
    static void Record(void* self, const LogEntry* entry, LogType type, bool)
    {
        static_cast<LogRecorder*>(self)->entries.push_back(
            LoggedEntry{entry->message, entry->file != nullptr ? entry->file : "", entry->line, entry->mode,
                        entry->instanceId, type});
    }
};

typedef void (*LogFunction)(int32_t, ScriptingStringPtr, ScriptingObjectPtr);

class ApplicationBindingsTest : public bindingstest::BindingTest
{
};

TEST_F(ApplicationBindingsTest, FixedAnswersOfThisPlatform)
{
    EXPECT_FALSE(Resolve<bool (*)()>("VirelEngine.Application::get_isEditor()")());
    EXPECT_EQ(Resolve<int32_t (*)()>("VirelEngine.Application::get_platform()")(), 8);
    EXPECT_EQ(Resolve<int32_t (*)()>("VirelEngine.SystemInfo::get_operatingSystemFamily()")(), 0);
    // Unlike the three answers above, this one is compared with the engine's current state and not
    // with a constant.
    EXPECT_EQ(Resolve<bool (*)()>("VirelEngine.Application::get_isPlaying()")(), IsPlayModeActive());
}

TEST_F(ApplicationBindingsTest, LogTypesChooseTheModeBitsAndTheEntryNamesTheBindingsFile)
{
    GameObject* context = MakeGameObject("Lane");
    LogFunction log = Resolve<LogFunction>("VirelEngine.DebugLogHandler::Internal_Log(LogType,string,Object)");
    // Types 0 to 4 each have their own mode bit and entry type, and 0x4000 is set in each row.
    // Values outside that range, here 7 and -1, are logged as asserts: both expect 0x200000 |
    // 0x4000, the same as type 1.
    struct Case
    {
        int32_t logType;
        int32_t mode;
        LogType entryType;
    } cases[] = {
        {0, 0x100 | 0x4000, kLogTypeError},       {1, 0x200000 | 0x4000, kLogTypeAssert},
        {2, 0x200 | 0x4000, kLogTypeWarning},     {3, 0x400 | 0x4000, kLogTypeLog},
        {4, 0x20000 | 0x4000, kLogTypeException}, {7, 0x200000 | 0x4000, kLogTypeAssert},
        {-1, 0x200000 | 0x4000, kLogTypeAssert},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.logType);
        ConsoleCapture console;
        // A new recorder for each case keeps earlier entries out, so the size check below proves
        // that one call makes exactly one entry.
        LogRecorder recorder;
        log(c.logType, ManagedRuntime::NewString("ball thrown"), Managed(context));
        ASSERT_EQ(recorder.entries.size(), 1u);
        const LoggedEntry& entry = recorder.entries[0];
        EXPECT_EQ(entry.message, "ball thrown");
        EXPECT_EQ(entry.mode, c.mode);
        EXPECT_EQ(entry.type, c.entryType);
        EXPECT_EQ(entry.file, "artifacts/generated/common/runtime/DebugBindings.gen");
        // File and line are the same for each log type: they name a fixed place in the bindings,
        // not the script that called.
        EXPECT_EQ(entry.line, 51);
        EXPECT_EQ(entry.instanceId, context->GetInstanceID());
    }
}

TEST_F(ApplicationBindingsTest, OnlyTheMainThreadLogsWithTheContextObject)
{
    GameObject* context = MakeGameObject("Pin");
    OzmirtObject* managed = Managed(context);
    LogFunction log = Resolve<LogFunction>("VirelEngine.DebugLogHandler::Internal_Log(LogType,string,Object)");
    typedef void (*ExceptionFunction)(ScriptingObjectPtr, ScriptingObjectPtr);
    ExceptionFunction logException =
        Resolve<ExceptionFunction>("VirelEngine.DebugLogHandler::Internal_LogException(Exception,Object)");
    // The exception object is created once on the main thread and logged from both threads, so the
    // two entries differ only in the thread that logged them.
    OzmirtObject* exception = reinterpret_cast<OzmirtObject*>(
        ozmirt_exception_from_name_msg(ManagedRuntime::GetCorlibImage(), "System", "Exception", "strike"));
    ASSERT_NE(exception, nullptr);

    ConsoleCapture console;
    LogRecorder recorder;
    std::thread worker(
        [&]
        {
            // The attachment lasts for the whole body, so the string is created and both calls are
            // made while the worker is known to the managed runtime.
            ManagedThreadAttachScope attach;
            log(3, ManagedRuntime::NewString("from a worker"), managed);
            logException(exception, managed);
        });
    // The recorder takes no lock. Joining before the main thread logs keeps the two threads from
    // adding entries at once and fixes the order: entries 0 and 1 are the worker's, 2 and 3 the
    // main thread's.
    worker.join();
    logException(exception, managed);
    log(3, ManagedRuntime::NewString("without context"), nullptr);
    ASSERT_EQ(recorder.entries.size(), 4u);
    EXPECT_EQ(recorder.entries[0].message, "from a worker");
    // The worker passed the same live context object as the main thread does below, yet its
    // entries carry id 0. Entry 3 has id 0 for another reason: no context was given.
    EXPECT_EQ(recorder.entries[0].instanceId, 0);
    EXPECT_NE(recorder.entries[1].message.find("strike"), std::string::npos);
    EXPECT_EQ(recorder.entries[1].type, kLogTypeException);
    EXPECT_EQ(recorder.entries[1].instanceId, 0);
    EXPECT_EQ(recorder.entries[2].instanceId, context->GetInstanceID());
    EXPECT_EQ(recorder.entries[3].instanceId, 0);
}

TEST_F(ApplicationBindingsTest, WriteStringToTheLogPrintsTheTextAndNothingForNull)
{
    typedef void (*WriteFunction)(ScriptingStringPtr);
    WriteFunction write = Resolve<WriteFunction>("VirelEngine.VirelLogWriter::WriteStringToVirelLog(string)");
    ConsoleCapture console;
    write(nullptr);
    EXPECT_EQ(console.Size(), 0u);
    // Used as a printf format, the "% s" in this text would be read as a conversion. Getting the
    // exact text back shows that it is printed as plain data.
    write(ManagedRuntime::NewString("100% strike\n"));
    EXPECT_EQ(console.Text(), "100% strike\n");
}

struct RecordingOpener
{
    std::vector<std::string> urls;
    static bool Open(const char* url, void* context)
    {
        // The context is the recorder whose address was given to SetURLOpener, so the test can see
        // exactly which URLs got through.
        static_cast<RecordingOpener*>(context)->urls.push_back(url);
        return true;
    }
};

TEST_F(ApplicationBindingsTest, OpenURLHandsOnlyWebAndMailURLsToTheOpener)
{
    typedef void (*OpenFunction)(ScriptingStringPtr);
    OpenFunction open = Resolve<OpenFunction>("VirelEngine.Application::OpenURL(string)");
    RecordingOpener opener;
    SetURLOpener(&RecordingOpener::Open, &opener);
    ConsoleCapture console;
    open(ManagedRuntime::NewString("https://example.org/scores"));
    open(ManagedRuntime::NewString("--help"));
    open(nullptr);
    // The opener is a local variable, so it is unhooked before it goes out of scope; otherwise the
    // engine would keep a dangling pointer to it.
    SetURLOpener(nullptr, nullptr);
    ASSERT_EQ(opener.urls.size(), 1u);
    EXPECT_EQ(opener.urls[0], "https://example.org/scores");
    // Three calls give one opened URL and two refusals: the text without a web or mail scheme and
    // the null string are each logged.
    EXPECT_EQ(console.Count("OpenURL refused"), 2);
}

// Returns the bytes unchanged. A file that cannot be opened gives an empty string, so a report
// that was never written fails the comparison instead of stopping the test.
std::string ReadFile(const std::string& path)
{
    std::ifstream stream(path, std::ios::binary);
    std::ostringstream contents;
    contents << stream.rdbuf();
    return contents.str();
}

typedef void (*UnhandledFunction)(ScriptingStringPtr, ScriptingStringPtr, ScriptingStringPtr);

TEST_F(ApplicationBindingsTest, AnUnhandledExceptionOnAWorkerDoesNothing)
{
    UnhandledFunction handler = Resolve<UnhandledFunction>(
        "VirelEngine.UnhandledExceptionHandler::NativeUnhandledExceptionHandler(string,string,string)");
    ScriptingStringPtr text = ManagedRuntime::NewString("text");
    std::thread worker(
        [&]
        {
            // The worker is attached to the managed runtime, so what makes the handler do nothing
            // is that the call does not come from the main thread.
            ManagedThreadAttachScope attach;
            handler(text, text, text);
        });
    worker.join();
    // Still running, and nothing was recorded.
    EXPECT_FALSE(WasEndedByUnhandledException());
}

// The handler ends the process, so it runs in a child whose output goes to files. No shell is
// installed, so the program ends on the engine's own trap.
TEST_F(ApplicationBindingsTest, AnUnhandledExceptionIsReportedAndThePreferencesKeptBeforeTheEnd)
{
    // The child uses this directory as its home, so the report and preferences it writes stay
    // apart from those of the user running the tests.
    ScopedTempDirectory home;
    ASSERT_TRUE(home.Create("unhandled"));
    UnhandledFunction handler = Resolve<UnhandledFunction>(
        "VirelEngine.UnhandledExceptionHandler::NativeUnhandledExceptionHandler(string,string,string)");
    // The strings are made and the handler is resolved before the fork, so the child only has to
    // pass them on.
    ScriptingStringPtr texts[3] = {ManagedRuntime::NewString("System.InvalidOperationException"),
                                   ManagedRuntime::NewString("Lane is closed"),
                                   ManagedRuntime::NewString("at Lane.Open () [0x0000a]")};
    const std::string err = home.PathOf("stderr");
    // Text still buffered at the fork would be copied into the child and could be written a second
    // time from there.
    fflush(stdout);
    fflush(stderr);
    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0)
    {
        // Descriptor 2 now leads to the file, so whatever the child writes to standard error can
        // be read by the parent afterwards.
        const int errFile = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(errFile, 2);
        const int nothing = open("/dev/null", O_WRONLY);
        dup2(nothing, 1);
        setenv("HOME", home.Path().c_str(), 1);
        // By the XDG convention this variable takes precedence over HOME/.config, so it is removed
        // for the files to land under the temporary home.
        unsetenv("XDG_CONFIG_HOME");
        // The defaults are closed after the environment has changed and before the preference is
        // set, so that the value goes to the new home and not to a store opened earlier.
        CloseStandardUserDefaults(false);
        // The test never saves this value itself. Finding "i frame 10" in the file afterwards
        // shows that it outlived the abrupt end of the process.
        PreferencesSetInt(core::string("frame"), 10);
        handler(texts[0], texts[1], texts[2]);
        // If the handler did return, the child would exit normally with status 3, and the
        // WIFSIGNALED check would fail and print that number. _exit also keeps the child from
        // running the rest of the test program.
        _exit(3); // not reached: the handler ends the process
    }
    int status = 0;
    // Waits until the child has ended, so its files are complete before they are read below.
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status)) << "exit status " << WEXITSTATUS(status);
    EXPECT_EQ(WTERMSIG(status), TrapProgramSignal());
    const std::string report = "Unhandled managed exception; the program ends.\nSystem.InvalidOperationException\n"
                               "Lane is closed\nat Lane.Open () [0x0000a]\n";
    // Standard error may hold other output too, so the report is only searched for there; the
    // crash report file must equal it exactly.
    EXPECT_NE(ReadFile(err).find(report), std::string::npos) << ReadFile(err);
    EXPECT_EQ(ReadFile(home.PathOf(".config/virel3d/crash-report.txt")), report);
    EXPECT_NE(ReadFile(home.PathOf(".config/virel3d/preferences")).find("i frame 10\n"), std::string::npos);
}
} // namespace
