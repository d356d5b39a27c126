#pragma once
// Adds the start-up records of the immediate-mode GUI, and first those of the libraries it
// builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterIMGUILibrary();
