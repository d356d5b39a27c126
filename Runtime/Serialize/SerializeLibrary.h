#pragma once
// Adds the start-up and cleanup records of serialization, and first those of the libraries it
// builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterSerializeLibrary();

// The records of the library's units; only RegisterSerializeLibrary calls them.
void RegisterFieldConverterRecords();
void RegisterFieldRenameRegistryRecords();
