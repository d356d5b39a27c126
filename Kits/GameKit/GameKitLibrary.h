#pragma once
// Adds the start-up and cleanup records of the game-service kit, and first those of the
// libraries it builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterGameKitLibrary();

// The records of the library's units; only RegisterGameKitLibrary calls them.
void RegisterGameKitStateRecords();
