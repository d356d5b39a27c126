/*
 * Writes an uncaught C++ exception to the log before the process ends. Installing puts a handler
 * in the runtime's terminate slot and keeps the one it displaces. When the runtime terminates, the
 * handler formats type, reason and call stack into one buffer, logs it, then passes control to the
 * kept handler.
 */
#include "Classes/Virel/ExceptionLogger.h"

#include "Kits/Foundation/FoundationLog.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cxxabi.h>
#include <exception>
#include <execinfo.h>
#include <typeinfo>

namespace
{
const int kMaxFrames = 64;
// The console line holds 4096 bytes; the entry stays within it.
const size_t kEntrySize = 4000;

std::terminate_handler s_PreviousHandler = nullptr;
bool s_Installed = false;

// Returns the new end of the text, so calls chain through it. snprintf reports the length it
// wanted, not what fitted: with size 10, used 6 and 8 characters, end is 14 and the result is 9,
// the terminator's index.
size_t Append(char* buffer, size_t size, size_t used, const char* text)
{
    if (used + 1 >= size)
        return used;
    const int length = std::snprintf(buffer + used, size - used, "%s", text);
    if (length < 0)
        return used;
    const size_t end = used + static_cast<size_t>(length);
    return end < size ? end : size - 1;
}

// The reason of the exception being handled: what() of a standard exception, else null.
const char* CurrentExceptionReason(const std::exception_ptr& current)
{
    // Rethrowing is the way to reach the object behind an exception_ptr; the caller's pointer
    // keeps it, and so the returned text, alive.
    try
    {
        std::rethrow_exception(current);
    }
    catch (const std::exception& exception)
    {
        return exception.what();
    }
    catch (...)
    {
    }
    return nullptr;
}

// "Uncaught exception: <type>: <reason>" and the call-stack lines, cut to the buffer.
void FormatEntry(char* buffer, size_t size, const char* mangledType, const char* reason, const char* const* frames,
                 int frameCount)
{
    if (buffer == nullptr || size == 0)
        return;
    buffer[0] = '\0';
    int status = 0;
    char* demangled = abi::__cxa_demangle(mangledType, nullptr, nullptr, &status);
    const char* typeName = status == 0 && demangled != nullptr ? demangled : mangledType;
    size_t used = Append(buffer, size, 0, "Uncaught exception: ");
    used = Append(buffer, size, used, typeName);
    used = Append(buffer, size, used, ": ");
    used = Append(buffer, size, used, reason != nullptr ? reason : "(no reason)");
    used = Append(buffer, size, used, "\n");
    for (int i = 0; i < frameCount; ++i)
    {
        if (i > 0)
            used = Append(buffer, size, used, "\n");
        used = Append(buffer, size, used, frames[i]);
    }
    std::free(demangled);
}

void LogUncaughtException()
{
    const std::exception_ptr current = std::current_exception();
    const std::type_info* type = abi::__cxa_current_exception_type();
    // Terminate can also run with no exception in flight, in which case nothing is logged.
    if (current != nullptr && type != nullptr)
    {
        // The stack where the exception found no handler: the throw's, as nothing unwound yet.
        void* addresses[kMaxFrames];
        const int count = backtrace(addresses, kMaxFrames);
        char** frames = count > 0 ? backtrace_symbols(addresses, count) : nullptr;
        static char entry[kEntrySize];
        FormatEntry(entry, sizeof(entry), type->name(), CurrentExceptionReason(current), frames,
                    frames != nullptr ? count : 0);
        NSLog("%s", entry);
        // backtrace_symbols returns a single allocation holding the strings too, so one free is
        // enough.
        std::free(frames);
    }
    if (s_PreviousHandler != nullptr)
        s_PreviousHandler();
    // A terminate handler must not return.
    std::abort();
}
} // namespace

void InstallUncaughtExceptionLogger()
{
    // A second pass would save this handler as its own predecessor and recurse without end.
    if (s_Installed)
        return;
    s_Installed = true;
    s_PreviousHandler = std::set_terminate(&LogUncaughtException);
}
