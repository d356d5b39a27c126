#pragma once

// Registers the textures library: its classes join the engine's class registration.
void RegisterTexturesLibrary();
