#pragma once

// Registers the shaders library. Its runtime record (InitializeShaderRuntime, order -1) brings up
// the keyword registry, then the tag registry, before the property names of the graphics device
// library (order 0), and its cleanup frees them, keywords first, after the property names are
// gone. The global render-pipeline name (empty) and "_GrabTexture" come at order 0, after the
// property names, and go before them. The Shader class is added to the engine's
// class registrations; the shader queues and the runtime form's asset hooks live from the
// runtime's initialisation to its cleanup.
void RegisterShadersLibrary();

// The runtime record's steps.
void InitializeShaderRuntime(void* userData);
void CleanupShaderRuntime(void* userData);
