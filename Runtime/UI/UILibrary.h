#pragma once
// Adds the start-up and cleanup records of the UI canvas, and first those of the libraries it
// builds on, to the start-up registry (see Runtime/Core/Startup/LibraryRegistration.h).

void RegisterUILibrary();

// The same with the canvas and canvas-renderer classes alone, for the game's scene builders:
// the game keeps its own script component for canvas groups until this library's reaches
// scripts, and the two cannot both answer to the name. Either registration, not both.
void RegisterUICanvasLibrary();
