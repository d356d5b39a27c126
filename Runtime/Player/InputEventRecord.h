#pragma once
// InputEventRecord: one event of the immediate-mode GUI (a mouse or key event, a layout pass,
// a command), as the touch emulation and other producers queue it in the GUIEventManager.
// A record owns its command name: copying duplicates it, assigning frees the old one first,
// destruction frees it. Main thread only; nothing fails.

#include <cstdint>

struct InputEventRecord
{
    enum Type : int32_t
    {
        kMouseDown = 0,
        kMouseUp = 1,
        kMouseMove = 2,
        kMouseDrag = 3,
        kKeyDown = 4,
        kKeyUp = 5,
        kLayout = 8,
        kIgnore = 11,
        kUsed = 12,
    };

    int32_t rawType;
    // Pixels, origin top-left.
    float mousePosition[2];
    float delta[2];
    int32_t button;
    int32_t modifiers;
    float pressure;
    int32_t clickCount;
    uint16_t character;
    uint16_t keyCode;
    int32_t displayIndex;
    // Owned, null when the event has no command.
    char* commandName;
    uint64_t reserved;

    // Initialised for display 0.
    InputEventRecord();
    explicit InputEventRecord(int32_t display);
    InputEventRecord(const InputEventRecord& other);
    InputEventRecord& operator=(const InputEventRecord& other);
    ~InputEventRecord();

    // Back to a fresh ignored event of the display (frees the command name).
    void Init(int32_t display);
    // Null clears the command name.
    void SetCommandName(const char* name);
};
