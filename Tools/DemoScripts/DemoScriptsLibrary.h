#pragma once
// Adds the start-up records of the demo project's scripts, and of the libraries they build on,
// to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterDemoScriptsLibrary();
