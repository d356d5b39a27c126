#pragma once
// Adds the start-up and cleanup records of the platform layer, and first those of the
// libraries it builds on, to the start-up registry (see
// Runtime/Core/Startup/LibraryRegistration.h).

void RegisterIOSLibrary();

// The records of the library's units; only RegisterIOSLibrary calls them.
void RegisterDeferredApplicationEventsRecords();
void RegisterPlatformKeyboardRecords();
void RegisterCrashReportRecords();
void RegisterOpenURLRecords();
void RegisterPreferencesRecords();
void RegisterPlatformQueriesRecords();
void RegisterGameCenterRecords();
// The shell hears of every target frame rate change.
void RegisterShellEntryRecords();
// Also adds the lower-resolution blit texture's class.
void RegisterScreenManagerRecords();
