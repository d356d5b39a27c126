/*
 * Appends bytes, strings and padding to the caller's buffer. Each write asks Grow for its room and
 * fills it only if Grow returns an address, so a failed writer skips the copy.
 */
#include "Runtime/Core/Utilities/ByteWriter.h"

#include "Runtime/Core/Containers/String.h"

#include <cstring>

void ByteWriter::WriteBytes(const void* data, size_t count)
{
    if (count == 0)
        return;
    if (uint8_t* at = Grow(count))
        std::memcpy(at, data, count);
}

void ByteWriter::WriteCString(const char* text)
{
    WriteCString(text, text != nullptr ? std::strlen(text) : 0);
}

void ByteWriter::WriteCString(const char* text, size_t length)
{
    // Text and NUL are reserved in one step, so a failed growth never leaves a string without its
    // end.
    if (uint8_t* at = Grow(length + 1))
    {
        if (length != 0)
            std::memcpy(at, text, length);
        at[length] = 0;
    }
}

void ByteWriter::WriteCString(const core::string& text)
{
    WriteCString(text.c_str(), text.size());
}

void ByteWriter::WriteZeros(size_t count)
{
    if (count == 0)
        return;
    if (uint8_t* at = Grow(count))
        std::memset(at, 0, count);
}

void ByteWriter::Align(size_t alignment)
{
    if (alignment <= 1)
        return;
    // After 5 bytes with alignment 4, over is 1 and 3 zeros follow.
    const size_t over = Position() % alignment;
    WriteZeros(over == 0 ? 0 : alignment - over);
}
