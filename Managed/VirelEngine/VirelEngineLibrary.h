#pragma once
// Adds the start-up and cleanup records of the engine's script-facing classes, and of the
// libraries they build on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterVirelEngineLibrary();
