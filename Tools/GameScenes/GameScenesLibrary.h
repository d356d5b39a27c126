#pragma once
// Adds the start-up records of the libraries the game's scene routines build on (the game's
// script classes and those below them) to the start-up registry (see
// Runtime/Core/Startup/LibraryRegistration.h); the routines add none of their own.

void RegisterGameScenesLibrary();
