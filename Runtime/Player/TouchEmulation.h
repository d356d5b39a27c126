#pragma once
// The emulated mouse of a touch screen. Once per frame, after the platform has fixed the
// frame's touches, the platform layer's touch update calls EmulateMouseFromTouches(0): one
// finger holds mouse button 0, two also button 1, three also button 2 (input-manager keys 323
// to 325, released once when the finger count drops below them); the average position of the
// frame's touches becomes the mouse position and its movement since the last emulated
// position the mouse delta; the matching GUI events (move or drag, button 0 and 1 down and up)
// are pushed into the GUI event queue. Frames without touches leave the mouse where it was.
// The state between frames is per process. Without an input manager the keys and mouse are
// not set, and without a GUI event queue no event is pushed. Main thread only.

#include <cstdint>

void EmulateMouseFromTouches(int32_t display);
// Pushes the move or drag event and the button events for this frame's pressed state.
void PostEmulatedMouseEvents(int32_t display, const bool pressed[3]);

// Forgets the state carried between frames (last position, finger count, button states).
void ResetTouchEmulationState();
