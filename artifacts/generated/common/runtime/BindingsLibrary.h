#pragma once
// The native side of the internal calls. RegisterBindingsLibrary adds the start-up record that
// installs RegisterAllInternalCalls as the managed runtime's registration step (so every
// ManagedRuntime::Initialize registers the whole table before the runtime starts) and checks
// where native objects keep their instance id; see Runtime/Core/Startup/LibraryRegistration.h.

void RegisterBindingsLibrary();

// Registers every internal call of every area, once each (main thread; again replaces).
void RegisterAllInternalCalls();
