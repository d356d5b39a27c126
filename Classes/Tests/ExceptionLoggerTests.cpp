/*
 * Runs the uncaught-exception logger in child processes, because each case ends the process, and
 * judges it by the child's stderr and the way it ended. The fixture's children install a terminate
 * handler with a known exit status and put the logger on top, so that status shows control was
 * passed on. The parent then searches the captured text for the entry, the stack and the handler's
 * line, in that order. The last test uses the same child support to check that an engine trap ends
 * the process by signal.
 */
#include "Classes/Virel/ExceptionLogger.h"

#include "Classes/VirelAppController.h"
#include "Runtime/Core/Testing/ChildProcess.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"
#include "Runtime/Core/Utilities/TrapProgram.h"
#include "Runtime/iOS/ShellSlots.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <exception>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>

namespace
{
const int kEarlierHandlerStatus = 7;

[[noreturn]] void EarlierHandler()
{
    std::fputs("the earlier handler ran\n", stderr);
    // A terminate handler must not return; _exit leaves at once, without static destructors or
    // atexit handlers.
    _exit(kEarlierHandlerStatus);
}

// Its unnamed namespace must show in the logged type name, and its reason comes through the
// inherited what().
struct PinsetterFault : std::logic_error
{
    PinsetterFault() : std::logic_error("pinsetter stuck on lane 4") {}
};

size_t CountOf(const std::string& text, const std::string& part)
{
    size_t count = 0;
    // The search resumes one character after the last match began, so overlaps count: "aa" is
    // found twice in "aaa".
    for (size_t at = text.find(part); at != std::string::npos; at = text.find(part, at + 1))
        ++count;
    return count;
}

class ExceptionLoggerTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
#ifdef VIREL_THREAD_SANITIZER
        GTEST_SKIP() << "the child throws on a thread of its own, which ThreadSanitizer cannot follow after a fork";
#endif
        ASSERT_TRUE(m_Folder.Create("exception-logger"));
    }

    // In a child: the earlier handler, the logger installed twice, then the termination. The
    // test's own body catches exceptions, so they are thrown on a thread of their own.
    template <typename Terminate> ChildProcessResult Run(Terminate terminate)
    {
        return RunInChildProcess(m_Folder.PathOf("out"), m_Folder.PathOf("err"),
                                 [&]
                                 {
                                     // Must come before the logger is installed: set afterwards,
                                     // it would replace the logger and no entry would be written.
                                     std::set_terminate(&EarlierHandler);
                                     InstallUncaughtExceptionLogger();
                                     // The repeat must not make the logger its own earlier
                                     // handler; the test expects one entry, not two.
                                     InstallUncaughtExceptionLogger();
                                     std::thread(terminate).join();
                                 });
    }

    ScopedTempDirectory m_Folder;
};

TEST_F(ExceptionLoggerTest, AnUncaughtExceptionIsLoggedOnceWithItsStackThenTheEarlierHandlerEndsTheProgram)
{
    struct Case
    {
        const char* name;
        void (*thrower)();
        const char* entry;
    };
    const Case cases[] = {
        {"standard", [] { throw std::runtime_error("lane 4 jammed"); },
         "Uncaught exception: std::runtime_error: lane 4 jammed\n"},
        {"derived", [] { throw PinsetterFault(); },
         "Uncaught exception: (anonymous namespace)::PinsetterFault: pinsetter stuck on lane 4\n"},
        {"not a standard exception", [] { throw 42; }, "Uncaught exception: int: (no reason)\n"},
    };
    for (const Case& row : cases)
    {
        SCOPED_TRACE(row.name);
        const ChildProcessResult child = Run(row.thrower);
        ASSERT_TRUE(child.started);
        ASSERT_TRUE(child.exited) << "signal " << child.signal << "\n" << child.err;
        EXPECT_EQ(child.exitStatus, kEarlierHandlerStatus) << child.err;
        EXPECT_EQ(CountOf(child.err, "Uncaught exception: "), 1u) << child.err;
        const size_t entry = child.err.find(row.entry);
        ASSERT_NE(entry, std::string::npos) << child.err;
        // The call stack follows, one frame a line, before the earlier handler's line.
        const size_t earlier = child.err.find("the earlier handler ran\n");
        ASSERT_NE(earlier, std::string::npos) << child.err;
        // Takes the text between the entry and the handler's line. With the 37-character int entry
        // at 0 and that line at 200, it is 163 characters from position 37.
        const std::string stack =
            child.err.substr(entry + std::strlen(row.entry), earlier - entry - std::strlen(row.entry));
        EXPECT_GE(CountOf(stack, "\n"), 2u) << stack;
        EXPECT_NE(stack.find("[0x"), std::string::npos) << stack;
    }
}

TEST_F(ExceptionLoggerTest, ATerminateWithoutAnExceptionLogsNothingAndReachesTheEarlierHandler)
{
    const ChildProcessResult child = Run([] { std::terminate(); });
    ASSERT_TRUE(child.exited) << "signal " << child.signal;
    EXPECT_EQ(child.exitStatus, kEarlierHandlerStatus);
    // Compares the whole output, so even a stack printed without an entry would fail.
    EXPECT_EQ(child.err, "the earlier handler ran\n");
}

TEST(TrapProgramOfTheShell, TheShellEndsAnUnhandledManagedExceptionOnTheEngineTrap)
{
    // The slots are shared by the process, so this copy is put back at the end for later tests.
    const ShellSlots saved = GetShellSlots();
    InstallShellSlotsOfController();
    EXPECT_EQ(GetShellSlots().trapProgram, &TrapProgram);
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("shell-trap"));
    const ChildProcessResult child =
        RunInChildProcess(folder.PathOf("out"), folder.PathOf("err"), [] { TrapProgramFromEngine(); });
    ASSERT_TRUE(child.signaled) << "exit status " << child.exitStatus;
    EXPECT_EQ(child.signal, TrapProgramSignal());
    InstallShellSlots(&saved);
}
} // namespace
