#pragma once

// Registers the meshes library: its classes join the engine's class registration.
void RegisterMeshesLibrary();
