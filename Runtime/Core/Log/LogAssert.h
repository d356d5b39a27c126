#pragma once
// Log and assertion output. Engine code reports failures through LogMessage and goes on;
// nothing here throws. Any thread may log. Entries reach the log callbacks of the global
// callback table and then the console (standard output, or the installed console hook).
// Logging works before the memory manager exists and from inside the allocators: nothing is
// taken from the engine allocators unless a stack-trace provider is installed (the script
// stack trace then travels in engine strings). A log call made while a log callback of the
// same thread runs is handled; one nested deeper is dropped. The settings, the hook and the
// provider are set on the main thread during start-up.

#include "Runtime/Core/Containers/StringFwd.h"

#include <cstdarg>
#include <cstdint>

enum LogType : int32_t
{
    kLogTypeError = 0,
    kLogTypeAssert = 1,
    kLogTypeWarning = 2,
    kLogTypeLog = 3,
    kLogTypeException = 4,
    kLogTypeCount = 5,
    kStackTraceSettingCount = 6, // one more setting than there are types
};

// Mode words used by engine code; see GetLogTypeForMode for how a mode picks its type.
enum LogMode : int32_t
{
    kLogModeError = 1,
    kLogModeErrorFile = 17,
    kLogModeAssert = 2,
    kLogModeLog = 4,
    kLogModeWarning = 512,
    kLogModeWarningLogChannel = 516,
    kLogModeScriptSetupError = 2052,
    kLogModeOutOfMemory = 0x8011,
    kLogModeClassRegistrationError = 0x8011,
    kLogModeErrorNoStackTrace = 0x40001,

    kLogModeFlagNoStackTrace = 0x40000,
    kLogModeFlagException = 0x20000,
};

enum StackTraceSetting : int32_t
{
    kStackTraceNone = 0,
    kStackTraceScriptOnly = 1,
    kStackTraceFull = 2,
};

struct LogEntry
{
    const char* message;
    const char* strippedStackTrace;
    const char* stackTrace;
    int32_t errorNumber;
    const char* file;
    int32_t line;
    int32_t mode;
    int32_t instanceId;
    int32_t identifier;
    void* extra;
    bool callCallbacks;
};

// Returns false to stop the text from reaching standard output as well.
typedef bool (*ConsoleHookFunction)(int channel, const char* format, va_list args);
typedef void (*StackTraceProviderFunction)(const core::string& message, core::string& strippedStackTrace,
                                           core::string& stackTrace, int errorNumber, core::string& file, int& line,
                                           int mode, int instanceId);

LogType GetLogTypeForMode(int32_t mode);
int GetConsoleChannelForMode(int32_t mode);

void LogMessage(const char* message, int errorNumber, const char* file, int line, int mode, int instanceId = 0,
                int identifier = 0, void* extra = nullptr);
// printf-style LogMessage; formats on the stack, so it is safe inside the allocators.
void LogMessageFormat(int mode, int instanceId, const char* file, int line, const char* format, ...)
    __attribute__((format(printf, 5, 6)));

void PrintConsole(const char* format, ...) __attribute__((format(printf, 1, 2)));
void PrintConsoleLines(const char* text, int maximumLineLength);

void SetConsoleHook(ConsoleHookFunction hook);
void SetStackTraceProvider(StackTraceProviderFunction provider);
void SetStackTraceLogType(int typeIndex, StackTraceSetting setting);
void SetStackTraceLogTypeForAll(StackTraceSetting setting);
StackTraceSetting GetStackTraceLogType(int typeIndex);

const char* GetVersionString();

#define ErrorString(message) LogMessage((message), 0, __FILE__, __LINE__, kLogModeError)
#define ErrorStringObject(message, instanceId) LogMessage((message), 0, __FILE__, __LINE__, kLogModeError, (instanceId))
#define WarningString(message) LogMessage((message), 0, __FILE__, __LINE__, kLogModeWarning)
#define WarningStringObject(message, instanceId)                                                                       \
    LogMessage((message), 0, __FILE__, __LINE__, kLogModeWarning, (instanceId))
#define LogString(message) LogMessage((message), 0, __FILE__, __LINE__, kLogModeLog)
#define ErrorStringMsg(...) LogMessageFormat(kLogModeError, 0, __FILE__, __LINE__, __VA_ARGS__)
// A formatted error that names its object: the instance id lets the log select the object.
// Formats as LogMessageFormat does, cut at its stack buffer.
#define ErrorStringObjectMsg(instanceId, ...)                                                                          \
    LogMessageFormat(kLogModeError, (instanceId), __FILE__, __LINE__, __VA_ARGS__)
#define WarningStringMsg(...) LogMessageFormat(kLogModeWarning, 0, __FILE__, __LINE__, __VA_ARGS__)
#define LogStringMsg(...) LogMessageFormat(kLogModeLog, 0, __FILE__, __LINE__, __VA_ARGS__)

#define AssertMsg(condition, message)                                                                                  \
    do                                                                                                                 \
    {                                                                                                                  \
        if (!(condition))                                                                                              \
            LogMessage((message), 0, __FILE__, __LINE__, kLogModeAssert);                                              \
    } while (0)
#define Assert(condition) AssertMsg(condition, "Assertion failed on expression: '" #condition "'")
