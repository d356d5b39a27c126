#pragma once
// Adds the start-up and cleanup records of the file systems, and first those of the libraries
// it builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterFilesLibrary();

// The records of the library's units; only RegisterFilesLibrary calls them.
void RegisterAsyncReadManagerRecords();
void RegisterRuntimeLifecycleCallbacksRecords();
void RegisterFileSystemRecords();
void RegisterFileCopyBufferRecords();
