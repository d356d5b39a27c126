#pragma once

// Registers the shaders library: the tag registry starts after the graphics device library's
// property-name and keyword registries and stops before them; the global render-pipeline name
// (empty) is allocated with it and freed at shutdown.
void RegisterShadersLibrary();
