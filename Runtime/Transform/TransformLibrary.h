#pragma once
// Adds the start-up and cleanup records of the transform hierarchy, and first those of the
// libraries it builds on, to the start-up registry (see
// Runtime/Core/Startup/LibraryRegistration.h).

void RegisterTransformLibrary();

// The records of the library's units; only RegisterTransformLibrary calls them.
void RegisterTransformChangeDispatchRecords();
