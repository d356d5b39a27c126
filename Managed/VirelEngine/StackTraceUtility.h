#pragma once
// The managed runtime's diagnostics in the engine's terms, called by name from native code:
//   StackTraceUtility turns the runtime's stack traces into the engine's one-line-per-frame text
//     ("Namespace.Class:Method(ParamType, ParamType) (at file:line)") and cleans up traces the
//     runtime printed itself; it runs on whichever thread logs and touches only its project
//     folder, set once.
//   UnhandledExceptionHandler hands exceptions that escaped every script frame to the native
//     side with their type name, message and trace, after logging them and their inner ones.
//   VirelException is the engine's own exception; EngineStringFormat the composite formatting
//     the vector types use.
// Exceptions of the formatting propagate to the native caller, which reports them.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct StackTraceUtility
{
    static OzmirtClass* s_Class;

    static void SetProjectFolder(OzmirtString* folder);
    static OzmirtString* ExtractStackTrace();
    // trace: a System.Diagnostics.StackTrace.
    static OzmirtString* FormatStackTraceFrames(OzmirtObject* trace);
    static bool IsEngineFrameLine(OzmirtObject* name);
    static void ExtractStringFromExceptionInternal(OzmirtObject* exception, OzmirtString** message,
                                                   OzmirtString** stackTrace);
    static OzmirtString* PostprocessStacktrace(OzmirtString* text, bool stripEngineInternalInformation);
};

struct UnhandledExceptionHandler
{
    static OzmirtClass* s_Class;

    // Adds OnUnhandledException to the domain's unhandled-exception event; its delegate is made
    // on the first registration and kept in a static field (RegisteredHandlerField).
    static void RegisterUECatcher();
    static OzmirtObject** RegisteredHandlerField();
    // The event's handler; arguments: a System.UnhandledExceptionEventArgs.
    static void OnUnhandledException(OzmirtObject* sender, OzmirtObject* arguments);
};

// VirelEngine.VirelException: System.Exception with an HResult.
struct VirelException
{
    OzmirtException base;
    int32_t m_HResult;
    static OzmirtClass* s_Class;
};
} // namespace VirelEngine
