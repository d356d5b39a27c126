// The script log: entries with the type the script chose and its context object, exceptions,
// and plain text for the player's log.
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Threads/CurrentThread.h"
#include "artifacts/generated/common/runtime/BindingSupport.h"

namespace
{
// Every entry of a script carries this bit besides the bits of its type.
const int32_t kScriptEntryBit = 0x4000;
// The source file and line every script log entry names.
const char kLogSourceFile[] = "artifacts/generated/common/runtime/DebugBindings.gen";
const int kLogSourceLine = 51;

// Script log type (0 Error, 1 Assert, 2 Warning, 3 Log, 4 Exception) to mode bits; any other
// value is an assertion.
int32_t ModeForLogType(int32_t type)
{
    static const int32_t kModes[] = {0x100, 0x200000, 0x200, 0x400, 0x20000};
    const int32_t bits = type >= 0 && type < 5 ? kModes[type] : 0x200000;
    return bits | kScriptEntryBit;
}

// The context's instance id, only on the main thread: another thread must not read objects.
int32_t ContextInstanceId(ScriptingObjectPtr context)
{
    if (context == nullptr || !CurrentThread::IsMainThread())
        return 0;
    Object* object = Bindings::GetNativeOrNull<Object>(context);
    return object != nullptr ? object->GetInstanceID() : 0;
}

void InternalLog(int32_t type, ScriptingStringPtr message, ScriptingObjectPtr context)
{
    const int32_t mode = ModeForLogType(type);
    const int32_t instanceId = ContextInstanceId(context);
    const core::string text = Bindings::StringIn(message);
    LogMessage(text.c_str(), 0, kLogSourceFile, kLogSourceLine, mode, instanceId, 0, nullptr);
}

void InternalLogException(ScriptingObjectPtr exception, ScriptingObjectPtr context)
{
    ManagedRuntime::LogException(exception, ContextInstanceId(context), nullptr, true);
}

void WriteStringToVirelLog(ScriptingStringPtr text)
{
    if (text == nullptr)
        return;
    const core::string utf8 = Bindings::StringIn(text);
    PrintConsole("%s", utf8.c_str());
}

const Bindings::InternalCallBinding kCalls[] = {
    VIREL_BINDING("VirelEngine.DebugLogHandler::Internal_Log", InternalLog),
    VIREL_STATIC_BINDING("VirelEngine.DebugLogHandler::Internal_LogException", InternalLogException),
    VIREL_BINDING("VirelEngine.VirelLogWriter::WriteStringToVirelLog", WriteStringToVirelLog),
};
} // namespace

void RegisterDebugBindings()
{
    Bindings::RegisterInternalCalls(kCalls);
}
