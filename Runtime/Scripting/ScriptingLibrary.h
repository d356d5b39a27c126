#pragma once
// Adds the start-up and cleanup records of the scripting bridge, and first those of the
// libraries it builds on, to the start-up registry (see
// Runtime/Core/Startup/LibraryRegistration.h).

void RegisterScriptingLibrary();

// The records of the library's units; only RegisterScriptingLibrary calls them.
void RegisterManagedWrapperRecords();
void RegisterClassCacheRecords();
void RegisterMethodLookupCacheRecords();
