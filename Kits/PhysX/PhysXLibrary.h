#pragma once
// Adds the start-up and cleanup records of the physics kit, and first those of the libraries it
// builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h). The kit
// itself starts nothing: its objects exist from PxCreateFoundation on.

void RegisterPhysXLibrary();
