#pragma once
// Registers the game's script classes after the engine's and the UI library's.
void RegisterGameLibrary();
