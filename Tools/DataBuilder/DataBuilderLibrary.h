#pragma once
// Adds the start-up records of the libraries the data builder builds on to the start-up
// registry (see Runtime/Core/Startup/LibraryRegistration.h); it has none of its own.

void RegisterDataBuilderLibrary();
