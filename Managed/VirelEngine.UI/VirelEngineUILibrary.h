#pragma once
// Registers the UI library's script classes after the engine's.
void RegisterVirelEngineUILibrary();
