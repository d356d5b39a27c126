/*
 * Formats console lines in a fixed stack buffer and writes them to standard error. Both entry
 * points append text with AppendFormatted, which tracks the used length, and finish with
 * WriteLine; a failed assertion then aborts.
 */
#include "Kits/Foundation/FoundationLog.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

namespace
{
// Longer lines are cut here: the console line must not need the heap, which an assertion may
// find broken.
const size_t kMaximumLine = 4096;

void WriteAll(const char* text, size_t size)
{
    while (size > 0)
    {
        const ssize_t written = write(STDERR_FILENO, text, size);
        if (written <= 0)
            return;
        text += written;
        size -= static_cast<size_t>(written);
    }
}

// Appends the formatted text to line[used..]; answers the new length (cut at the buffer's end).
size_t AppendFormatted(char* line, size_t used, const char* format, va_list arguments)
{
    // Without room for a character and the terminator nothing is added, so a very long assertion
    // condition can push out the message.
    if (used + 1 >= kMaximumLine)
        return used;
    const int length = vsnprintf(line + used, kMaximumLine - used, format, arguments);
    if (length < 0)
        return used;
    // vsnprintf answers the length the full text would need, not what it stored. A text of 5000
    // characters gives 5000, which is cut to 4095.
    return used + static_cast<size_t>(length) < kMaximumLine ? used + static_cast<size_t>(length) : kMaximumLine - 1;
}

size_t AppendText(char* line, size_t used, const char* format, ...) __attribute__((format(printf, 3, 4)));
size_t AppendText(char* line, size_t used, const char* format, ...)
{
    va_list arguments;
    va_start(arguments, format);
    used = AppendFormatted(line, used, format, arguments);
    va_end(arguments);
    return used;
}

void WriteLine(char* line, size_t used)
{
    // The line end replaces the terminating NUL, so the text is no longer a C string afterwards.
    // At the longest, used is 4095 and the line end makes 4096 bytes, which fits the callers'
    // buffers.
    if (used == 0 || line[used - 1] != '\n')
        line[used++] = '\n';
    WriteAll(line, used);
}
} // namespace

void NSLog(const char* format, ...)
{
    char line[kMaximumLine + 1];
    va_list arguments;
    va_start(arguments, format);
    const size_t used = AppendFormatted(line, 0, format, arguments);
    va_end(arguments);
    WriteLine(line, used);
}

void HandleFailedAssertion(const char* function, const char* file, int line, const char* condition, const char* format,
                           ...)
{
    char text[kMaximumLine + 1];
    size_t used = AppendText(text, 0, "*** Assertion failure in %s, %s:%d: %s: ", function, file, line, condition);
    va_list arguments;
    va_start(arguments, format);
    used = AppendFormatted(text, used, format, arguments);
    va_end(arguments);
    WriteLine(text, used);
    abort();
}
