#pragma once
// Adds the start-up and cleanup records of the media kit, and first those of the libraries it
// builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterAVFoundationLibrary();

// The records of the library's units; only RegisterAVFoundationLibrary calls them.
void RegisterAVKitQueueRecords();
