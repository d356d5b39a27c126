#pragma once
// Adds the start-up and cleanup records of the application shell, and first those of the
// libraries it builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterShellLibrary();

// What the player's main installs of the shell before the libraries register: the uncaught
// exception logger, the controller's shell slots, the display manager's seams, the periphery's
// parts and the platform flags. Main thread, once.
void InstallPlayerShellParts();
