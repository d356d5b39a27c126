#pragma once

// Registers the shaders library: the tag registry starts after the graphics device library's
// property-name and keyword registries and stops before them.
void RegisterShadersLibrary();
