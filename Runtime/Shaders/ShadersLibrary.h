#pragma once

// Registers the shaders library: the tag registry starts after the graphics device library's
// property-name and keyword registries and stops before them; the global render-pipeline name
// (empty) is allocated with it and freed at shutdown. The Shader class is added to the engine's
// class registrations; the shader queues and the runtime form's asset hooks live from the
// runtime's initialisation to its cleanup.
void RegisterShadersLibrary();
