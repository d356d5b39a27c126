#pragma once
// The engine's side of the shell's rendering surfaces: what the shell asks when it builds a
// display's surface and the calls it makes around presenting. Main thread (the thread that
// owns the shell's rendering).

// The graphics device finishes the rendering it has queued; nothing without a device. The
// shell calls it before it changes the interface orientation.
void FinishRenderingFromShell();
