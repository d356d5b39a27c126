#pragma once
// Adds the start-up and cleanup records of the realtime-GI runtime (the kit allocator under label
// GI, the runtime manager as the IEnlighten, its frame update and its shutdown), and first those
// of the libraries they build on, to the start-up registry (see
// Runtime/Core/Startup/LibraryRegistration.h).

void RegisterRealtimeGILibrary();
