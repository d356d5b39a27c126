/*
 * Keeps the shell's shared flags and fills the version flags by comparing the device's version
 * text with a table. The flags are all false until InitShellPlatformFlags has run.
 */
#include "Classes/ShellPlatform.h"

#include "Kits/Foundation/FoundationLog.h"
#include "Kits/UIKit/UIView.h"
#include "Runtime/Core/Log/LogAssert.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace
{
ShellFlags s_Flags;

// In the order of OSVersionFlag, since entry i sets flag i; a new flag needs its text at the same
// place.
const char* const kFlagVersions[kOSVersionFlagCount] = {"7.0", "8.0",  "8.1",  "8.2",  "8.3", "9.0",
                                                        "9.1", "10.0", "10.1", "10.2", "10.3"};

unsigned long ReadNumber(const char*& text)
{
    unsigned long value = 0;
    while (*text >= '0' && *text <= '9')
        value = value * 10 + unsigned(*text++ - '0');
    return value;
}
} // namespace

ShellFlags& GetShellFlags()
{
    return s_Flags;
}

// A part that is absent counts as 0, so "10" equals "10.0" and is older than "10.0.1". Text after
// the numbers ends the comparison as equal.
int CompareVersions(const char* a, const char* b)
{
    while (*a != '\0' || *b != '\0')
    {
        const unsigned long left = ReadNumber(a);
        const unsigned long right = ReadNumber(b);
        if (left != right)
            return left < right ? -1 : 1;
        if (*a == '.')
            ++a;
        if (*b == '.')
            ++b;
        if ((*a != '\0' && (*a < '0' || *a > '9')) || (*b != '\0' && (*b < '0' || *b > '9')))
            break;
    }
    return 0;
}

bool ConsoleToNSLogHook(int, const char* format, va_list args)
{
    // Longer lines are cut to 4095 characters.
    char line[4096];
    va_list copy;
    va_copy(copy, args);
    std::vsnprintf(line, sizeof(line), format, copy);
    va_end(copy);
    NSLog("%s", line);
    return false;
}

void InitShellPlatformFlags()
{
    const char* version = UIDevice::GetSystemVersion();
    for (int i = 0; i < kOSVersionFlagCount; ++i)
        s_Flags.osAtLeast[i] = CompareVersions(version, kFlagVersions[i]) >= 0;
    std::fputs("\n", stdout);
    if (std::ftell(stdout) < 0)
        SetConsoleHook(&ConsoleToNSLogHook);
}
