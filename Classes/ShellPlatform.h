#pragma once
// The shell's process-wide values: the system-version flags, the state flags its parts share,
// and the early set-up of main. Main thread.

#include <cstdarg>

enum OSVersionFlag
{
    kOSAtLeast7_0,
    kOSAtLeast8_0,
    kOSAtLeast8_1,
    kOSAtLeast8_2,
    kOSAtLeast8_3,
    kOSAtLeast9_0,
    kOSAtLeast9_1,
    kOSAtLeast10_0,
    kOSAtLeast10_1,
    kOSAtLeast10_2,
    kOSAtLeast10_3,
    kOSVersionFlagCount,
};

struct ShellFlags
{
    // True when the running system version is the flag's version or later.
    bool osAtLeast[kOSVersionFlagCount];
    // The graphics device told the shell it is ready.
    bool gfxReady;
    // The game's interface shows: the first frames ran.
    bool appStarted;
    // Frames run but are not shown (the extra frames of start-up and of a surface rebuild).
    bool suppressPresent;
    // While inactive and after a quit: ticks and presents do nothing.
    bool framesHalted;
};
ShellFlags& GetShellFlags();

// The numeric comparison of two dotted version texts: negative, 0 or positive as a is older,
// equal or newer.
int CompareVersions(const char* a, const char* b);

// Sets the version flags from the device's system version, then writes one newline to standard
// output: when standard output is not a file (ftell fails), the engine's console lines also go
// to the system log (ConsoleToNSLogHook).
void InitShellPlatformFlags();
// The console hook that sends a line to the system log (standard error) instead of standard
// output, where nobody reads it.
bool ConsoleToNSLogHook(int channel, const char* format, va_list args);
