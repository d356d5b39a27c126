#pragma once
// The realtime-GI kit has no start-up or cleanup records; its registration registers the core it
// builds on (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterEnlightenLibrary();
