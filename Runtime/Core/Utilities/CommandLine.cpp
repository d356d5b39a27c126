/*
 * Keeps a pointer to the process arguments and answers questions about them by scanning the array
 * on each call. SetupCommandLine stores the array first and then derives the start-up flags
 * through the same lookups the other code uses. FindKey locates a key, and the value queries read
 * on from the argument after it.
 */
#include "Runtime/Core/Utilities/CommandLine.h"

#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Strings/StringUtility.h"

#include <cstring>

namespace
{
int s_ArgumentCount = 0;
const char* const* s_Arguments = nullptr;
bool s_BatchMode = false;
bool s_TestRun = false;
bool s_AutomatedRun = false;

// "-" followed by the name, without building a string.
bool IsKeyFor(const char* argument, const char* name)
{
    return argument != nullptr && argument[0] == '-' && CompareNoCase(argument + 1, name) == 0;
}

bool IsKey(const char* argument)
{
    if (argument[0] != '-')
        return false;
    // A lone "-" and "-3" are values, while "-x" and also "-.5" are keys. The argument must not be
    // null here, so callers test that first.
    const unsigned char next = static_cast<unsigned char>(argument[1]);
    return next != '\0' && !(next >= '0' && next <= '9');
}

int FindKey(const char* name)
{
    if (name == nullptr)
        return -1;
    // The first match wins: values given after a later repeat of the same key are not looked at.
    for (int i = 0; i < s_ArgumentCount; ++i)
    {
        if (IsKeyFor(s_Arguments[i], name))
            return i;
    }
    return -1;
}
} // namespace

void SetupCommandLine(int argc, const char** argv)
{
    // A null array or a count below 1 becomes 0 arguments, so the scans never touch the pointer.
    // Both variables must be set before the flag lookups below.
    s_ArgumentCount = argv != nullptr && argc > 0 ? argc : 0;
    s_Arguments = argv;

    s_BatchMode = HasCommandLineArgument("batchmode");
    s_TestRun = HasCommandLineArgument("runTests") || HasCommandLineArgument("runEditorTests");
    s_AutomatedRun = HasCommandLineArgument("automated");

    if (HasCommandLineArgument("stackTraceLogType"))
    {
        // A missing or unknown mode matches no branch and leaves the log types as they were.
        const core::string mode = GetFirstCommandLineValue("stackTraceLogType");
        if (mode == "None")
            SetStackTraceLogTypeForAll(kStackTraceNone);
        else if (mode == "ScriptOnly")
            SetStackTraceLogTypeForAll(kStackTraceScriptOnly);
        else if (mode == "Full")
            SetStackTraceLogTypeForAll(kStackTraceFull);
    }
}

void SetupCommandLine(int argc, char** argv)
{
    SetupCommandLine(argc, const_cast<const char**>(argv));
}

int GetCommandLineArgumentCount()
{
    return s_ArgumentCount;
}

const char* const* GetCommandLineArguments()
{
    return s_Arguments;
}

bool HasCommandLineArgument(const char* name)
{
    return FindKey(name) >= 0;
}

core::vector<core::string> GetCommandLineValues(const char* name)
{
    core::vector<core::string> values;
    const int key = FindKey(name);
    if (key < 0)
        return values;
    for (int i = key + 1; i < s_ArgumentCount; ++i)
    {
        const char* argument = s_Arguments[i];
        // The null test has to come before the others, which read the characters. For "-a x -3 -b
        // y", the key "a" yields x and -3 and stops at -b.
        if (argument == nullptr || argument[0] == '\0' || IsKey(argument))
            break;
        values.push_back(core::string(argument, strlen(argument), kMemString));
    }
    return values;
}

core::string GetFirstCommandLineValue(const char* name)
{
    const int key = FindKey(name);
    // A key that is the last argument has no value, and the test keeps the read below inside the
    // array.
    if (key < 0 || key + 1 >= s_ArgumentCount)
        return core::string(kMemString);
    const char* argument = s_Arguments[key + 1];
    if (argument == nullptr || argument[0] == '\0' || IsKey(argument))
        return core::string(kMemString);
    return core::string(argument, strlen(argument), kMemString);
}

bool IsBatchMode()
{
    return s_BatchMode;
}

void SetBatchMode(bool batchMode)
{
    s_BatchMode = batchMode;
}

bool IsInteractiveRun()
{
    return !s_BatchMode && !s_TestRun && !s_AutomatedRun;
}
