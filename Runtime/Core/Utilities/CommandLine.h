#pragma once
// The program arguments as the process received them (the program path included), their
// queries, and the start-up flags derived from them. SetupCommandLine is called once on the
// main thread before other threads start; the arguments are not copied, so the caller keeps
// them alive for the whole run (main's argv does). The queries may then be called from any
// thread. Keys are "-" followed by a name and match without regard to ASCII letter case.

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Containers/StlContainers.h"

// Saves the arguments and sets the flags: batch mode from "batchmode", tests from "runTests" or
// "runEditorTests", automated from "automated"; "stackTraceLogType" with None, ScriptOnly or
// Full (exact case) sets the stack-trace mode of every log type.
void SetupCommandLine(int argc, const char** argv);
void SetupCommandLine(int argc, char** argv);

int GetCommandLineArgumentCount();
const char* const* GetCommandLineArguments();

// True when an argument equals "-" + name.
bool HasCommandLineArgument(const char* name);
// The arguments after the first "-" + name, up to the first empty argument or key. A key is a
// "-" followed by anything but a decimal digit, so -3 is a value and -x is not.
core::vector<core::string> GetCommandLineValues(const char* name);
// The first of those values, or an empty string.
core::string GetFirstCommandLineValue(const char* name);

bool IsBatchMode();
void SetBatchMode(bool batchMode);
// True when none of batch mode, tests and automated is set.
bool IsInteractiveRun();
