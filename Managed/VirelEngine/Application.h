#pragma once
// VirelEngine.Application: quitting, the play and editor state, the platform, opening a URL and
// the target frame rate, each one internal call that the native side answers (the wrappers check
// nothing; the native bindings decide); and its log statics and CallLogCallback, by which the
// native side hands log messages to scripts. Scripts assign the two
// VirelEngine.Application/LogReceiver delegates (message text, stack-trace text, LogType);
// nothing in the engine does.
//
// CallLogCallback (text, trace, kind, on main thread): when the message was logged on the main
// thread and mainThreadLogHandlers is set, it is invoked first; then, whatever the thread, the
// threaded delegate when set. A combined delegate calls its members in the order they were
// added; an exception from one stops the rest and goes to the native caller, which logs it
// (DeliverLogToScripts). The threaded delegate runs on whatever thread logged.

#include "Kits/ozmirt/ozmirt.h"

#include <cstdint>

namespace VirelEngine
{
struct Application
{
    static OzmirtClass* s_Class;
    static OzmirtClass* s_LogReceiverClass;
    // VirelEngine.PlatformId, which carries the native side's platform codes.
    static OzmirtClass* s_PlatformIdClass;

    // The members scripts call, all static; main thread.
    static void Quit();
    static bool GetIsPlaying();
    static bool GetIsEditor();
    static int32_t GetPlatform();
    static void OpenURL(OzmirtString* url);
    static void SetTargetFrameRate(int32_t rate);

    // The static fields holding the two delegates (null when unset).
    static OzmirtObject** MainThreadLogHandlersField();
    static OzmirtObject** ThreadedLogHandlersField();
    // lowMemoryHandlers (Application/MemoryWarningHandler) and beforeRenderHandlers (a
    // ListenerDelegate), declared with the engine callbacks (EngineCallbacks.h), and their offsets
    // in the class's static data.
    static OzmirtObject** LowMemoryHandlersField();
    static OzmirtObject** BeforeRenderHandlersField();
    static int32_t LowMemoryHandlersOffset();
    static int32_t BeforeRenderHandlersOffset();
    static void CallLogCallback(OzmirtString* text, OzmirtString* stackTrace, int32_t kind, bool onMainThread);
};

// The native caller of CallLogCallback: an exception a script's log handler raised is logged (as
// an error line without stack trace, so it does not come back here) and delivery goes on; a
// delivery made while another runs on the same thread is dropped, so a handler that logs does
// not recurse. Any attached thread. Does nothing before the core module is declared.
void DeliverLogToScripts(const char* text, const char* stackTrace, int32_t kind, bool onMainThread);
} // namespace VirelEngine
