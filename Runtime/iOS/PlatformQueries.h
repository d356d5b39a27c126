#pragma once
// The platform's answers to the engine's small questions: which font file backs a system font
// family, which fonts to fall back on, how long the system has been up, whether the screen may
// dim, which launch storyboard the Info file names, and the backup-exclusion flag of files,
// with the facts the shell keeps about the device (through its slots, Runtime/iOS/ShellSlots.h).
// Failures are answered with empty text, false or zero; nothing logs.
//
// Fonts are found through fontconfig: a family matches only when one of the matched font's
// family names is the requested one (letter case aside), so an unknown family is not answered
// with a substitute. Time since boot is CLOCK_BOOTTIME (the player's GetTimeSinceStartup is the
// monotonic clock since the first call).
//
// Main thread, except GetSecondsSinceBoot, which any thread may call.

#include "Runtime/Core/Containers/String.h"

struct SystemFontInfo
{
    core::string fontName;
    core::string familyName;
    core::string styleName;
    core::string path;
    bool bold = false;
    bool italic = false;
};

SystemFontInfo FindSystemFont(const char* familyName, bool bold, bool italic);
// The shell's null-terminated list of fallback font families; an empty list without the shell.
const char* const* GetFallbackFontNames();

double GetSecondsSinceBoot();

// The screen may dim while the player is idle; true until it is set otherwise. Only the setting
// is kept: nothing on this platform dims a window or a headless run.
bool IsIdleTimerEnabled();
void SetIdleTimerEnabled(bool enabled);

// The Info file's "UILaunchStoryboardName", kept from the first call; null when it sets none.
const char* GetLaunchStoryboardName();

// The local file system's file-flag request: it concerns backups when the mask has bit 0 or
// bit 3, and acts when the mask has bit 3 or the value has bit 0 or 3: the flag is set when the
// value has bit 0 or 3 and removed otherwise, the shell's answer is the result. Any other
// request does nothing and answers true.
bool SetBackupExclusionFlags(const char* path, int mask, int value);

// The shell's facts; empty without the shell.
core::string GetVendorIdentifierForEngine();
core::string GetSystemVersionForEngine();
core::string GetDocumentsPathForEngine();

// A script's request to open a URL: the safe opener of Runtime/iOS/OpenURL.h.
void OpenURLFromEngine(const char* url);
