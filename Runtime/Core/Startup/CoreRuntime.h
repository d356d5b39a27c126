#pragma once
// Brings the core runtime up and takes it down again: on the main thread, once per process.
// Start-up records the main thread, saves the command line, sets up the memory manager's
// allocators, registers the core library's records and runs the runtime-initialise records
// (the executable registers the libraries above first, see LibraryRegistration.h); shutdown
// runs the cleanup records in reverse and releases the allocators, after which allocation
// falls back to the bootstrap allocator. Failures are logged; the functions do not throw.

// beforeRecords, when given, runs once the memory manager is up and before the records run;
// afterRecords once the cleanup records ran and before the allocators are released.
void InitializeCoreRuntime(int argc, const char** argv, void (*beforeRecords)() = nullptr);
void ShutdownCoreRuntime(void (*afterRecords)() = nullptr);
bool IsCoreRuntimeInitialized();
