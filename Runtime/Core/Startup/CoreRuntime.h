#pragma once
// Brings the core runtime up and takes it down again: on the main thread, once per process.
// Start-up records the main thread, saves the command line, sets up the memory manager's
// allocators, registers the core library's records and runs the runtime-initialise records
// (the executable registers the libraries above first, see LibraryRegistration.h); shutdown
// runs the cleanup records in reverse and releases the allocators, after which allocation
// falls back to the bootstrap allocator. Failures are logged; the functions do not throw.

void InitializeCoreRuntime(int argc, const char** argv);
void ShutdownCoreRuntime();
bool IsCoreRuntimeInitialized();
