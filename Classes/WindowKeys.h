#pragma once
// The window's keys for the immediate-mode GUI and the text entry fields edited in place: each
// key the SDL2 backend hands over (those the on-screen keyboard and the game service's screens
// leave) becomes a key-down or key-up record of the GUI event queue for display 0, with its key
// code, character and modifiers. Without a queue nothing is pushed. Main thread.

class SDLBackend;
struct UIKeyPress;

void ConnectWindowKeysToGUIEvents(SDLBackend& backend);
void PushWindowKey(const UIKeyPress& press);
