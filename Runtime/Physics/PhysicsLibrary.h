#pragma once

// Registers the physics library: the physics classes join the engine's class registration, after
// the meshes and the physics kit.
void RegisterPhysicsLibrary();
