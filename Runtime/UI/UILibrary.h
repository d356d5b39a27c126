#pragma once
// Adds the start-up and cleanup records of the UI canvas, and first those of the libraries it
// builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterUILibrary();
