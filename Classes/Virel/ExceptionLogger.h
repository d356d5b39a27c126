#pragma once
// The logger of C++ exceptions that nothing catches. Installed once, from main before the
// application starts: it keeps the terminate handler that was in place and puts its own
// first. When the program terminates because of an exception, it writes one entry to the
// console ("Uncaught exception: <type>: <what>" and the call stack, one frame a line), then
// hands over to the kept handler, which ends the program; it does not stop the program itself
// (when the kept handler returns, the program aborts, as a terminate handler must not return).
// A terminate without an exception logs nothing. Installing again keeps the first installation.
// Any thread may terminate.

void InstallUncaughtExceptionLogger();
