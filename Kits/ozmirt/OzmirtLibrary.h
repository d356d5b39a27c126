#pragma once
// Adds the start-up and cleanup records of the managed-code runtime kit, and first those of
// the libraries it builds on, to the start-up registry (see
// Runtime/Core/Startup/LibraryRegistration.h).

void RegisterOzmirtLibrary();

// The records of the library's units; only RegisterOzmirtLibrary calls them.
void RegisterOzmirtKitRecords();
