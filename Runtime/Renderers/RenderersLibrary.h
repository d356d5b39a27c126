#pragma once
// Registers the renderers library (the sprite class and the sprite id pool's start-up record)
// after the libraries it builds on. Main thread, before the core runtime starts.
void RegisterRenderersLibrary();
