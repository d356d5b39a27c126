#pragma once
// Adds the start-up and cleanup records of the realtime-GI data (the kit allocator under label
// GI), and first those of the libraries they build on, to the start-up registry (see
// Runtime/Core/Startup/LibraryRegistration.h).

void RegisterRealtimeGILibrary();
