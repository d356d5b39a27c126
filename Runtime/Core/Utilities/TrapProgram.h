#pragma once
// The end of the program after a fault that nothing handled: a managed exception that no
// handler caught, or one that escaped a managed call. Standard output and standard error are
// flushed, then the process stops on a trap instruction, so that a debugger or a crash reporter
// sees where it stopped; no shutdown, no exit handler and no destructor runs. Any thread.

[[noreturn]] void TrapProgram();

// The signal the trap instruction raises on this processor (SIGILL on x86, SIGTRAP elsewhere),
// for whoever watches the process end.
int TrapProgramSignal();
