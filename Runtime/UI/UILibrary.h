#pragma once
// Adds the start-up and cleanup records of the UI canvas, and first those of the libraries it
// builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterUILibrary();

// The UI module's entries in the runtime lifecycle lists (registered, initialise and cleanup):
// the canvas does its setting up and tearing down in its class's own callbacks, so the module
// has nothing to do at those points but is listed among the modules. The registration above
// adds it; a second call adds nothing.
void RegisterUIModule();
void UIModuleLifecycleStep();
