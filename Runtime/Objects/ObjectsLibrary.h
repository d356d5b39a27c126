#pragma once
// Adds the start-up and cleanup records of the object model, and first those of the libraries
// it builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterObjectsLibrary();

// The records of the library's units; only RegisterObjectsLibrary calls them.
void RegisterBootOptionsRecords();
void RegisterMessageDispatchRecords();
void RegisterObjectRuntimeRecords();
