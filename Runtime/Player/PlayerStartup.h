#pragma once
// The player's start-up and shutdown, in the order later steps rely on. All on the main thread.
//   InitializeRuntimeOnce: the library registrations, the memory manager, the file system and
//     the runtime-initialise records. A second call does nothing.
//   InitializeEngine: the native classes and their runtime type indices, the managed-attribute
//     manager and the asynchronous file reader, the manager table's names, the classes'
//     initialise callbacks, then the player's frame callbacks. Answers true.
//   CleanupEngine: undoes InitializeEngine in reverse.
//   ShutdownRuntime: the cleanup records in reverse, then the file system and the memory
//     manager. Does nothing unless InitializeRuntimeOnce ran.
// The steps that need the graphics device, the global managers and the first scene come with
// the layers that provide them.

void InitializeRuntimeOnce(int argc, const char** argv);
bool InitializeEngine();
void CleanupEngine();
void ShutdownRuntime();

bool IsRuntimeInitialized();
