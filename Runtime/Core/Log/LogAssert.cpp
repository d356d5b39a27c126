/*
 * Builds log entries, gives them to the registered callbacks and writes them to the console.
 * LogMessage fills the entry and, where the settings ask for it, a stack trace; DispatchLogEntry
 * then calls the callbacks and formats the text, which goes through VConsoleWrite, where a hook
 * can keep it from the output file. PrintConsole and PrintConsoleLines go straight to that last
 * step, without an entry or callbacks. Hook, provider, file and settings are shared atomics, while
 * the nesting depth belongs to each thread.
 */
#include "Runtime/Core/Log/LogAssert.h"

#include "Runtime/Core/Allocator/LowLevelAllocator.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Threads/CurrentThread.h"

#include <atomic>
#include <cstdio>
#include <cstring>

namespace
{
const char kVersionString[] = "1.0.0f1";
const char kNoStackTraceText[] = "Stacktrace is not supported on this platform.";
// GetConsoleChannelForMode returns 0 to 3, so a hook can tell PrintConsole text from log entries
// by this 5.
const int kPrintConsoleChannel = 5;
const int kDefaultMaximumLineLength = 1023;

// Written on the main thread during start-up, read by every thread that logs.
std::atomic<int32_t> s_StackTraceSettings[kStackTraceSettingCount] = {
    {kStackTraceScriptOnly}, {kStackTraceScriptOnly}, {kStackTraceScriptOnly},
    {kStackTraceNone},       {kStackTraceScriptOnly}, {kStackTraceScriptOnly},
};
std::atomic<ConsoleHookFunction> s_ConsoleHook{nullptr};
std::atomic<StackTraceProviderFunction> s_StackTraceProvider{nullptr};
std::atomic<FILE*> s_OutputFile{nullptr};

// How deep the calling thread is inside log dispatch; bounds logging from log callbacks.
thread_local int t_LogNestingDepth = 0;

// Falls back to stdout on first use. Two threads that both find null store the same pointer, so no
// lock is needed.
FILE* GetOutputFile()
{
    FILE* file = s_OutputFile.load(std::memory_order_acquire);
    if (file == nullptr)
    {
        file = stdout;
        s_OutputFile.store(file, std::memory_order_release);
    }
    return file;
}

void VConsoleWrite(int channel, const char* format, va_list args)
{
    ConsoleHookFunction hook = s_ConsoleHook.load(std::memory_order_acquire);
    if (hook != nullptr)
    {
        // The hook may consume its list, and a va_list that has been read cannot be passed on to
        // vfprintf, hence the copy.
        va_list hookArgs;
        va_copy(hookArgs, args);
        bool keepGoing = hook(channel, format, hookArgs);
        va_end(hookArgs);
        if (!keepGoing)
            return;
    }
    FILE* file = GetOutputFile();
    if (file == nullptr)
        return;
    vfprintf(file, format, args);
    // Flushed after each write so the text does not sit in the stdio buffer if the process dies.
    fflush(file);
}

void ConsoleWrite(int channel, const char* format, ...) __attribute__((format(printf, 2, 3)));
void ConsoleWrite(int channel, const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VConsoleWrite(channel, format, args);
    va_end(args);
}

// Text that lives on the stack when it is short and on the platform heap otherwise, so the
// log never goes through the engine allocators (it is called from inside them).
class ScratchText
{
public:
    explicit ScratchText(size_t capacity)
    {
        // Up to 1024 bytes fit inline. A larger request may fail, and Get then returns null, which
        // callers have to check.
        m_Text = capacity <= sizeof(m_Inline) ? m_Inline : static_cast<char*>(LowLevelAllocator::Malloc(capacity));
    }
    ~ScratchText()
    {
        if (m_Text != m_Inline)
            LowLevelAllocator::Free(m_Text);
    }
    ScratchText(const ScratchText&) = delete;
    ScratchText& operator=(const ScratchText&) = delete;

    char* Get() { return m_Text; }

private:
    char m_Inline[1024];
    char* m_Text;
};

void WriteEntryToConsole(const LogEntry& entry, LogType type)
{
    const int channel = GetConsoleChannelForMode(entry.mode);
    // Modes with 0x100 or 0x200 get the long form even when the stack trace setting of their type
    // is none.
    const bool withFileAndLine = GetStackTraceLogType(type) != kStackTraceNone || (entry.mode & (0x100 | 0x200)) != 0;
    if (!withFileAndLine)
    {
        ConsoleWrite(channel, "%s\n", entry.message);
        return;
    }

    // The full text is the message, a newline and the stack trace, the newline even when the
    // trace is empty.
    const size_t messageLength = strlen(entry.message);
    const size_t traceLength = strlen(entry.stackTrace);
    // The 2 extra bytes hold the newline and the terminator: a message of 5 and a trace of 10
    // characters take 17.
    ScratchText fullText(messageLength + traceLength + 2);
    char* text = fullText.Get();
    if (text == nullptr)
    {
        ConsoleWrite(channel, "%s\n", entry.message);
        return;
    }
    memcpy(text, entry.message, messageLength);
    text[messageLength] = '\n';
    memcpy(text + messageLength + 1, entry.stackTrace, traceLength);
    text[messageLength + 1 + traceLength] = '\0';

    char errorText[32] = "";
    // At most 19 characters, "Error: " plus an 11-character number and a space, so 32 bytes are
    // enough.
    if (entry.errorNumber != 0)
        snprintf(errorText, sizeof(errorText), "Error: %i ", entry.errorNumber);

    // The full text always holds a newline, so the multi-line form is the one that applies.
    ConsoleWrite(channel, "%s %s(%sFilename: %s Line: %i)%s", text, "\n", errorText, entry.file, entry.line, "\n\n");
}

void DispatchLogEntry(const LogEntry& entry)
{
    // A message logged directly enters at depth 0 and one from its callback at depth 1; one from a
    // callback of that second message meets depth 2 and is dropped, which ends the recursion.
    if (t_LogNestingDepth > 1)
        return;
    ++t_LogNestingDepth;

    const LogType type = GetLogTypeForMode(entry.mode);
    if (entry.callCallbacks)
        GetGlobalCallbackTable().logMessage.Invoke(&entry, type, CurrentThread::IsMainThread());
    WriteEntryToConsole(entry, type);

    --t_LogNestingDepth;
}
} // namespace

// The first matching test wins, so a mode with both 0x1 and 0x20000 is an exception, not an error.
LogType GetLogTypeForMode(int32_t mode)
{
    if (mode & 0x20000)
        return kLogTypeException;
    if (mode & (0x1 | 0x10 | 0x40 | 0x100 | 0x800 | 0x2000 | 0x100000))
        return kLogTypeError;
    if (mode & (0x2 | 0x200000))
        return kLogTypeAssert;
    if (mode & (0x80 | 0x200 | 0x1000))
        return kLogTypeWarning;
    return kLogTypeLog;
}

// Tested in another order than the type: 0x80 with 0x2 is an assert by type but goes to channel 2.
// An error with only 0x1 set gets channel 0, like a plain message.
int GetConsoleChannelForMode(int32_t mode)
{
    if (mode & (0x4 | 0x400))
        return 3;
    if (mode & (0x80 | 0x200))
        return 2;
    if (mode & (0x2 | 0x200000))
        return 1;
    return 0;
}

void LogMessage(const char* message, int errorNumber, const char* file, int line, int mode, int instanceId,
                int identifier, void* extra)
{
    // An entry that dispatch would drop needs no stack trace either.
    if (t_LogNestingDepth > 1)
        return;

    LogEntry entry;
    entry.message = message != nullptr ? message : "";
    entry.strippedStackTrace = "";
    entry.stackTrace = "";
    entry.errorNumber = errorNumber;
    entry.file = file != nullptr ? file : "";
    entry.line = line;
    entry.mode = mode;
    entry.instanceId = instanceId;
    entry.identifier = identifier;
    entry.extra = extra;
    entry.callCallbacks = true;

    if ((mode & kLogModeFlagNoStackTrace) == 0)
    {
        const StackTraceSetting setting = GetStackTraceLogType(GetLogTypeForMode(mode));
        if (setting == kStackTraceFull)
        {
            entry.strippedStackTrace = kNoStackTraceText;
            entry.stackTrace = kNoStackTraceText;
        }
        else if (setting == kStackTraceScriptOnly)
        {
            StackTraceProviderFunction provider = s_StackTraceProvider.load(std::memory_order_acquire);
            // Without a provider the entry goes out below with an empty trace.
            if (provider != nullptr)
            {
                // Only a script stack trace needs engine strings; everything else stays off the heap.
                core::string messageText(entry.message);
                core::string strippedTrace(kMemString);
                core::string trace(kMemString);
                core::string fileText(entry.file);
                int providerLine = line;
                provider(messageText, strippedTrace, trace, errorNumber, fileText, providerLine, mode, instanceId);
                entry.strippedStackTrace = strippedTrace.c_str();
                entry.stackTrace = trace.c_str();
                entry.file = fileText.c_str();
                entry.line = providerLine;
                // Dispatched inside this block because the entry points into the local strings,
                // which are gone once it ends.
                DispatchLogEntry(entry);
                return;
            }
        }
    }
    DispatchLogEntry(entry);
}

void LogMessageFormat(int mode, int instanceId, const char* file, int line, const char* format, ...)
{
    // Text beyond 4095 characters is cut; vsnprintf still adds the terminator.
    char buffer[4096];
    va_list args;
    va_start(args, format);
    vsnprintf(buffer, sizeof(buffer), format, args);
    va_end(args);
    LogMessage(buffer, 0, file, line, mode, instanceId);
}

void PrintConsole(const char* format, ...)
{
    va_list args;
    va_start(args, format);
    VConsoleWrite(kPrintConsoleChannel, format, args);
    va_end(args);
}

void PrintConsoleLines(const char* text, int maximumLineLength)
{
    if (text == nullptr)
        return;
    // Any length that could not make progress is taken as the default.
    const size_t maximum = maximumLineLength > 0 ? static_cast<size_t>(maximumLineLength) : kDefaultMaximumLineLength;
    // One byte more for the terminator; the default of 1023 thus just fits the inline buffer.
    ScratchText part(maximum + 1);
    char* buffer = part.Get();
    if (buffer == nullptr)
        return;

    const char* p = text;
    while (*p == '\r' || *p == '\n')
        ++p;
    // Each round starts on a character that is not a line break and maximum is at least 1, so p
    // always moves on. With a maximum of 3, "ab", two line breaks and "cdef" print as "ab", "cde"
    // and "f"; empty lines are dropped.
    while (*p != '\0')
    {
        size_t length = 0;
        while (length < maximum && p[length] != '\0' && p[length] != '\r' && p[length] != '\n')
            ++length;
        memcpy(buffer, p, length);
        buffer[length] = '\0';
        PrintConsole("%s\n", buffer);
        p += length;
        while (*p == '\r' || *p == '\n')
            ++p;
    }
}

void SetConsoleHook(ConsoleHookFunction hook)
{
    s_ConsoleHook.store(hook, std::memory_order_release);
}

void SetStackTraceProvider(StackTraceProviderFunction provider)
{
    s_StackTraceProvider.store(provider, std::memory_order_release);
}

void SetStackTraceLogType(int typeIndex, StackTraceSetting setting)
{
    if (typeIndex < 0 || typeIndex >= kStackTraceSettingCount)
    {
        ErrorStringMsg("Stack trace log type index %d is out of range (0 to %d).", typeIndex,
                       kStackTraceSettingCount - 1);
        return;
    }
    s_StackTraceSettings[typeIndex].store(setting, std::memory_order_relaxed);
}

void SetStackTraceLogTypeForAll(StackTraceSetting setting)
{
    // The types change one after the other, so a thread logging meanwhile may see old and new
    // settings mixed.
    for (int i = 0; i < kStackTraceSettingCount; ++i)
        s_StackTraceSettings[i].store(setting, std::memory_order_relaxed);
}

StackTraceSetting GetStackTraceLogType(int typeIndex)
{
    // No error is logged here, because LogMessage itself calls this and would come straight back.
    if (typeIndex < 0 || typeIndex >= kStackTraceSettingCount)
        return kStackTraceNone;
    return static_cast<StackTraceSetting>(s_StackTraceSettings[typeIndex].load(std::memory_order_relaxed));
}

const char* GetVersionString()
{
    return kVersionString;
}
