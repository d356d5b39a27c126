#pragma once

// Registers the materials library: its classes join the engine's class registration.
void RegisterMaterialsLibrary();
