/*
 * Fills, copies and clears event records around one owned C string, the command name. Every path
 * that replaces the name goes through the two local helpers, which copy the text and free the old
 * buffer, so a record never shares its buffer with another.
 */
#include "Runtime/Player/InputEventRecord.h"

#include "Runtime/Core/Allocator/Allocation.h"

#include <cstring>

namespace
{
char* DuplicateName(const char* name)
{
    if (name == nullptr)
        return nullptr;
    // The size counts the terminating NUL: "Copy" takes 5 bytes.
    const size_t size = std::strlen(name) + 1;
    char* copy = static_cast<char*>(VIREL_MALLOC(kMemInput, size));
    // If the allocation yields null, the record simply ends up without a command.
    if (copy != nullptr)
        std::memcpy(copy, name, size);
    return copy;
}

void FreeName(char*& name)
{
    if (name != nullptr)
        VIREL_FREE(kMemInput, name);
    name = nullptr;
}
} // namespace

// The name must be null before Init runs, because Init frees whatever the pointer holds.
InputEventRecord::InputEventRecord() : commandName(nullptr)
{
    Init(0);
}

InputEventRecord::InputEventRecord(int32_t display) : commandName(nullptr)
{
    Init(display);
}

InputEventRecord::InputEventRecord(const InputEventRecord& other) : commandName(nullptr)
{
    *this = other;
}

InputEventRecord& InputEventRecord::operator=(const InputEventRecord& other)
{
    // Without this check, self-assignment would free the name before duplicating it.
    if (this == &other)
        return *this;
    FreeName(commandName);
    rawType = other.rawType;
    mousePosition[0] = other.mousePosition[0];
    mousePosition[1] = other.mousePosition[1];
    delta[0] = other.delta[0];
    delta[1] = other.delta[1];
    button = other.button;
    modifiers = other.modifiers;
    pressure = other.pressure;
    clickCount = other.clickCount;
    character = other.character;
    keyCode = other.keyCode;
    displayIndex = other.displayIndex;
    commandName = DuplicateName(other.commandName);
    reserved = other.reserved;
    return *this;
}

InputEventRecord::~InputEventRecord()
{
    FreeName(commandName);
}

void InputEventRecord::Init(int32_t display)
{
    FreeName(commandName);
    rawType = kIgnore;
    mousePosition[0] = mousePosition[1] = 0.0f;
    delta[0] = delta[1] = 0.0f;
    button = 0;
    modifiers = 0;
    pressure = 0.0f;
    clickCount = 0;
    character = 0;
    keyCode = 0;
    displayIndex = display;
    reserved = 0;
}

void InputEventRecord::SetCommandName(const char* name)
{
    // Copying before freeing lets the argument point into the record's own name.
    char* copy = DuplicateName(name);
    FreeName(commandName);
    commandName = copy;
}
