/*
 * Hooks the backend's key presses to the GUI event queue, turning each press into one input
 * record.
 */
#include "Classes/WindowKeys.h"

#include "Kits/UIKit/SDLBackend.h"
#include "Runtime/Player/GUIEventManager.h"

void ConnectWindowKeysToGUIEvents(SDLBackend& backend)
{
    backend.SetKeyHandler(&PushWindowKey);
}

void PushWindowKey(const UIKeyPress& press)
{
    GUIEventManager* queue = GetGUIEventManager();
    if (queue == nullptr)
        return;
    InputEventRecord record(0);
    record.rawType = press.down ? InputEventRecord::kKeyDown : InputEventRecord::kKeyUp;
    // The record takes a 16-bit key code, so higher bits of press.key are dropped.
    record.keyCode = uint16_t(press.key);
    record.character = press.character;
    record.modifiers = press.modifiers;
    queue->Push(record);
}
