#pragma once
// Script logging. Scripts log through the static facade VirelEngine.ScriptLog, which calls the
// shared logger (a VirelEngine.ScriptLogger unless a script installed another IScriptLogger)
// through its interfaces. The logger filters by kind and hands what passes to its sink; the
// default sink, VirelEngine.DebugLogHandler, formats the text with the class library's
// composite formatting and gives it to the engine's log ("Internal_Log", "Internal_LogException").
//
// Kinds (VirelEngine.LogType): 0 error, 1 assertion, 2 warning, 3 message, 4 exception; any
// other value passes on unchanged. A logger accepts nothing while disabled; otherwise it
// accepts exceptions always and another kind exactly when its threshold is not 4 and is at
// least the kind (the default threshold 3 takes everything but unknown kinds above it).
// Exceptions ignore the threshold, not the switch.
//
// In the other direction the native side hands log messages to scripts through
// VirelEngine.Application.CallLogCallback (Application.h).
//
// Failures: a sink that is null raises NullReferenceException on the first entry accepted; a
// malformed format raises the class library's FormatException and nothing reaches the log.
// The facade and the logger take no lock.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct Object;

enum LogType : int32_t
{
    kLogTypeError = 0,
    kLogTypeAssertion = 1,
    kLogTypeWarning = 2,
    kLogTypeMessage = 3,
    kLogTypeException = 4,
};

// VirelEngine.ScriptLogger.
struct ScriptLogger
{
    OzmirtObject header;
    OzmirtObject* m_Sink; // a VirelEngine.ILogSink
    bool m_Enabled;
    int32_t m_Threshold;
    static OzmirtClass* s_Class;

    static void Construct(ScriptLogger* self, OzmirtObject* sink);
    static bool Accepts(ScriptLogger* self, int32_t kind);
    static OzmirtString* TextOf(ScriptLogger* self, OzmirtObject* message);
    static void Write(ScriptLogger* self, int32_t kind, OzmirtObject* message, Object* context);
    static void WriteFormat(ScriptLogger* self, int32_t kind, Object* context, OzmirtString* format,
                            OzmirtArray* arguments);
    static void WriteException(ScriptLogger* self, OzmirtObject* exception, Object* context);
};

// VirelEngine.ScriptLog: the facade. Each member first makes sure the class is initialised
// (its initialiser makes the shared logger over a DebugLogHandler).
struct ScriptLog
{
    static OzmirtClass* s_Class;

    // The static holding the shared logger (an IScriptLogger); scripts may replace it.
    static OzmirtObject** SharedLoggerField();
    static OzmirtObject* GetSharedLogger();
    static void Message(OzmirtObject* message);
    static void Warning(OzmirtObject* message, Object* context);
    static void Error(OzmirtObject* message, Object* context);
    static void WarningFormat(Object* context, OzmirtString* format, OzmirtArray* arguments);
    static void ErrorFormat(Object* context, OzmirtString* format, OzmirtArray* arguments);
    static void ReportException(OzmirtObject* exception, Object* context);
};

struct DebugLogHandler
{
    OzmirtObject header;
    static OzmirtClass* s_Class;
};
} // namespace VirelEngine
