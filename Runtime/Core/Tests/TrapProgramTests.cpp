/*
 * Runs the trap in a child process whose two output streams go to files in a temporary folder,
 * then checks how the child ended and what it left behind. The child buffers text on both streams
 * and registers an exit handler that prints a line, so the captured text shows both that the
 * buffers were flushed and that normal exit processing was skipped.
 */
#include "Runtime/Core/Utilities/TrapProgram.h"

#include "Runtime/Core/Testing/ChildProcess.h"
#include "Runtime/Core/Testing/ScopedTempDirectory.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>

namespace
{
void NoteExit()
{
    std::fputs("exit handler ran\n", stdout);
}

TEST(TrapProgram, EndsTheProcessOnATrapAfterFlushingItsOutputAndRunsNoExitHandler)
{
    ScopedTempDirectory folder;
    ASSERT_TRUE(folder.Create("trap"));
    const ChildProcessResult child = RunInChildProcess(folder.PathOf("out"), folder.PathOf("err"),
                                                       []
                                                       {
                                                           std::atexit(&NoteExit);
                                                           // Unflushed on purpose: the trap flushes both streams first.
                                                           std::fputs("strike written", stdout);
                                                           std::fputs("spare written", stderr);
                                                           TrapProgram();
                                                       });
    ASSERT_TRUE(child.started);
    // The signal number means something only if a signal ended the child, so this stops the test
    // first.
    ASSERT_TRUE(child.signaled) << "exit status " << child.exitStatus;
    EXPECT_EQ(child.signal, TrapProgramSignal());
    // The exit handler would have added its line.
    EXPECT_EQ(child.out, "strike written");
    EXPECT_EQ(child.err, "spare written");
}
} // namespace
