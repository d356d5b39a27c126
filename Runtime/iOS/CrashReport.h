#pragma once
// The crash record of a managed exception that nothing caught, and the end of the process.
//
// RecordUnhandledException keeps copies of the three texts the managed handler passes, marks
// that a managed exception ended the program, and writes the report at once, since nothing
// runs after it: to the log (an error entry), to standard error and to the crash file
// GetCrashReportPath() (replaced each time; its folder is created when missing). Then it
// flushes the preferences, so that what the player saved before the exception survives.
// Failures to write the file are reported on standard error only; the rest still runs.
// Main thread (the binding checks it).

#include "Runtime/Core/Containers/String.h"

void RecordUnhandledException(const char* first, const char* second, const char* third);
bool WasEndedByUnhandledException();
// The recorded texts, 0 to 2; empty before a record.
core::string GetUnhandledExceptionText(int index);
// "crash-report.txt" in the user configuration folder; empty without one.
core::string GetCrashReportPath();
