#pragma once
// Adds the start-up and cleanup records of fonts and text, and first those of the libraries they
// build on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterTextLibrary();
