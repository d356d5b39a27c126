/*
 * Calls one managed method with up to 12 arguments and turns managed exceptions into log text.
 * CanInvoke checks the recorded arguments against the method, then Invoke or InvokeUnboxed passes
 * their pointers to the runtime. An exception that comes back goes through LogException, when
 * logging is on, and the unhandled-exception hook to TrapProgram. Its text comes from the
 * script-side StackTraceUtility helpers when they are found and from the runtime's own record
 * otherwise. LogStackTraceHook uses the same helpers to give log messages a managed stack trace.
 */
#include "Runtime/Scripting/ManagedCall.h"

#include "Runtime/Core/Containers/String.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Utilities/TrapProgram.h"
#include "Runtime/Scripting/ModuleClassCaches.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
// Fills the file field of exception entries, paired with line -1, because no source location is
// worked out for them.
const char kExceptionFileText[] = "currently not available on ozmirt";
constexpr int32_t kScriptingExceptionMode = 0x20100;

bool s_ProjectFolderSet = false;

// For these kinds the argument pointer itself is the value to pass on. For other kinds it points
// into the call's own m_Slots, which is why CopyArguments must tell them apart.
bool IsReferenceKind(int32_t kind)
{
    return kind == kManagedArgString || kind == kManagedArgObject || kind == kManagedArgStruct ||
           kind == kManagedArgArray || kind == kManagedArgOut;
}

// The engine declares its script classes into the core module; an umbrella image holding the
// helpers is still honoured.
ScriptingMethodPtr FindStackTraceUtilityMethod(const char* name, int parameterCount)
{
    ScriptingClassPtr klass = ManagedRuntime::FindClass(kCoreModuleAssembly, "VirelEngine", "StackTraceUtility");
    if (klass == nullptr)
        klass = ManagedRuntime::FindClass(kUmbrellaAssembly, "VirelEngine", "StackTraceUtility");
    // The umbrella image is tried only when the class is absent from the core module, not when the
    // class is there but lacks the method.
    return klass != nullptr ? ManagedRuntime::FindMethodWithFlags(klass, name, parameterCount, 0) : nullptr;
}
} // namespace

// The arguments can't be copied member by member: value arguments point into the other call's
// m_Slots, so CopyArguments rebuilds those pointers.
ManagedCall::ManagedCall(const ManagedCall& other)
{
    Reset();
    m_Method = other.m_Method;
    m_Target = other.m_Target;
    m_ValueTarget = other.m_ValueTarget;
    m_LogContext = other.m_LogContext;
    m_LogExceptions = other.m_LogExceptions;
    CopyArguments(other);
}

ManagedCall& ManagedCall::operator=(const ManagedCall& other)
{
    if (this == &other)
        return *this;
    m_Method = other.m_Method;
    m_Target = other.m_Target;
    m_ValueTarget = other.m_ValueTarget;
    m_LogContext = other.m_LogContext;
    m_LogExceptions = other.m_LogExceptions;
    CopyArguments(other);
    return *this;
}

// A null object gives a call without a method. That is not reported here but by CanInvoke, when
// the call is invoked.
ManagedCall ManagedCall::ManagedCallByName(ScriptingObjectPtr object, const char* methodName)
{
    ScriptingMethodPtr method = object != nullptr
                                    ? ManagedRuntime::FindMethod(ManagedRuntime::GetObjectClass(object), methodName, -1)
                                    : nullptr;
    return ManagedCall(object, method);
}

ManagedCall ManagedCall::ManagedCallByPath(const char* assembly, const char* nameSpace, const char* className,
                                           const char* methodName)
{
    return ManagedCall(ManagedRuntime::FindMethodByPath(assembly, nameSpace, className, methodName));
}

// The flag stays set after the error is logged, so CanInvoke refuses the whole call instead of
// running it with the first 12 arguments. ClearArguments resets it.
void ManagedCall::RefuseFurtherArguments()
{
    ErrorString("A managed call takes at most 12 arguments.");
    m_ArgumentsRefused = true;
}

// The managed string is made now, not at the invoke, and is stored as a reference kind, so copies
// of the call share the same string object.
void ManagedCall::AddString(const char* utf8)
{
    AddPointer(kManagedArgString, ManagedRuntime::NewString(utf8));
}

void ManagedCall::ClearArguments()
{
    // The two calls clear one half each and meet in the middle because kMaxArguments is even.
    // Kinds and slots keep their old contents, which is harmless to CopyArguments as it reads only
    // entries below m_Count.
    memset(static_cast<void*>(m_Arguments), 0, sizeof(m_Arguments) / 2);
    memset(static_cast<void*>(m_Arguments + kMaxArguments / 2), 0, sizeof(m_Arguments) / 2);
    m_Count = 0;
    m_ArgumentsRefused = false;
}

void ManagedCall::CopyArguments(const ManagedCall& other)
{
    // Without this test ClearArguments would wipe the source too, and the loop would then copy
    // nothing.
    if (this == &other)
        return;
    ClearArguments();
    for (int i = 0; i < other.m_Count; ++i)
    {
        const int32_t kind = other.m_Kinds[i];
        m_Kinds[i] = kind;
        if (IsReferenceKind(kind))
        {
            m_Slots[i] = 0;
            // Only the pointer is shared, so storage behind a struct or out argument must outlive
            // every copy that is invoked.
            m_Arguments[i] = other.m_Arguments[i];
        }
        else
        {
            // Value kinds and kinds this code does not know: the slot travels, the pointer is ours.
            m_Slots[i] = other.m_Slots[i];
            // Copying the other call's pointer would leave this one reading a slot that changes or
            // dies with the other call.
            m_Arguments[i] = &m_Slots[i];
        }
    }
    m_Count = other.m_Count;
    m_ArgumentsRefused = other.m_ArgumentsRefused;
}

// The method is tested first because the later reports read its name. Surplus arguments pass: for
// a method with two parameters, three arguments go through and one is refused.
bool ManagedCall::CanInvoke() const
{
    if (m_Method == nullptr)
    {
        ErrorString("A managed call was made without a method.");
        return false;
    }
    // Running with the arguments that fitted, or handing the method fewer argument slots than it
    // reads, would give it values nobody passed.
    if (m_ArgumentsRefused)
    {
        ReportRefusedArguments();
        return false;
    }
    const int parameterCount = ManagedRuntime::GetMethodParameterCount(m_Method);
    if (parameterCount > kMaxArguments || m_Count < parameterCount)
    {
        ReportParameterCount(parameterCount);
        return false;
    }
    return true;
}

void ManagedCall::ReportRefusedArguments() const
{
    ErrorStringMsg("The managed call of %s was given more than 12 arguments; it is not made.",
                   ManagedRuntime::GetMethodName(m_Method));
}

void ManagedCall::ReportParameterCount(int parameterCount) const
{
    // The limit is tested first, so a method with 13 parameters gets the limit message however
    // many arguments were given.
    if (parameterCount > kMaxArguments)
        ErrorStringMsg("The managed method %s takes %d parameters; a managed call passes at most 12.",
                       ManagedRuntime::GetMethodName(m_Method), parameterCount);
    else
        ErrorStringMsg("The managed method %s takes %d parameters but the call was given %d; it is not made.",
                       ManagedRuntime::GetMethodName(m_Method), parameterCount, m_Count);
}

// Logging comes before the hook, so the entry is written whatever the hook does. m_LogExceptions
// silences only the log entry; the hook and the trap still follow.
void ManagedCall::EndWithEscapedException(ScriptingObjectPtr exception) const
{
    if (m_LogExceptions)
        ManagedRuntime::LogException(exception, m_LogContext, nullptr, true);
    ManagedRuntime::InvokeUnhandledExceptionHook(exception);
    TrapProgram();
}

ScriptingObjectPtr ManagedCall::Invoke(ScriptingObjectPtr* exception, int flags)
{
    ScriptingObjectPtr localException = nullptr;
    // The runtime is handed a slot even when the caller passes none, so an exception is noticed
    // either way. Passing a slot does not make the exception the caller's to handle: it still goes
    // to EndWithEscapedException.
    ScriptingObjectPtr* slot = exception != nullptr ? exception : &localException;
    *slot = nullptr;
    if (!CanInvoke())
        return nullptr;
    if (flags != 0)
        WarningString("The converting invoke is not used by the engine; the call goes through the plain invoke.");
    ScriptingObjectPtr result = ManagedRuntime::InvokeMethod(m_Method, GetInstance(), m_Arguments, slot);
    if (*slot != nullptr)
        EndWithEscapedException(*slot);
    return result;
}

// The result arrives in one of two forms: a non-null return is a boxed object, and with a null
// return the raw bytes are in value. Clearing value first makes a refused call read as zero.
ScriptingObjectPtr ManagedCall::InvokeUnboxed(ScriptingObjectPtr* exception, uint64_t& value)
{
    value = 0;
    ScriptingObjectPtr localException = nullptr;
    ScriptingObjectPtr* slot = exception != nullptr ? exception : &localException;
    *slot = nullptr;
    if (!CanInvoke())
        return nullptr;
    ScriptingObjectPtr result = ManagedRuntime::InvokeMethodUnboxed(m_Method, GetInstance(), m_Arguments, &value, slot);
    if (*slot != nullptr)
        EndWithEscapedException(*slot);
    return result;
}

bool ManagedCall::InvokeBool(ScriptingObjectPtr* exception)
{
    uint64_t value = 0;
    ScriptingObjectPtr result = InvokeUnboxed(exception, value);
    uint8_t byte = 0;
    // Reads one byte, the size of a managed bool, so the other bytes of value have no say. A
    // refused call gives false.
    memcpy(&byte, result != nullptr ? ManagedRuntime::Unbox(result) : static_cast<void*>(&value), sizeof(byte));
    return byte != 0;
}

int32_t ManagedCall::InvokeInt(ScriptingObjectPtr* exception)
{
    uint64_t value = 0;
    ScriptingObjectPtr result = InvokeUnboxed(exception, value);
    int32_t number = 0;
    // Nothing is converted, so the method must return a 32-bit integer: a 64-bit 0x100000002 left
    // in value would read as 2 on a little-endian machine.
    memcpy(&number, result != nullptr ? ManagedRuntime::Unbox(result) : static_cast<void*>(&value), sizeof(number));
    return number;
}

// The cast is unchecked, so the method must be one that returns a string.
ScriptingStringPtr ManagedCall::InvokeString(ScriptingObjectPtr* exception)
{
    return reinterpret_cast<ScriptingStringPtr>(Invoke(exception));
}

// Unlike Invoke, a missing method or a differing count gives null without logging an error, and
// surplus arguments are not let through.
ScriptingObjectPtr ManagedCall::InvokeIfArgumentCountMatches(ScriptingObjectPtr* exception)
{
    if (m_Method == nullptr || ManagedRuntime::GetMethodParameterCount(m_Method) != m_Count)
        return nullptr;
    return Invoke(exception);
}

// Drops surplus arguments: with three given and one parameter, pointers 1 and 2 are nulled and
// m_Count becomes 1. Missing ones are not made up, so the returned count can exceed m_Count, and
// without a method all arguments go. A refusal flag stays set.
int ManagedCall::TrimArgumentsToMethod()
{
    const int parameterCount = m_Method != nullptr ? ManagedRuntime::GetMethodParameterCount(m_Method) : 0;
    if (m_Count > parameterCount)
    {
        for (int i = parameterCount; i < m_Count; ++i)
            m_Arguments[i] = nullptr;
        m_Count = parameterCount;
    }
    return parameterCount;
}

namespace ManagedRuntime
{
// The outputs are left as the caller set them when the exception is null or when the helper itself
// throws, so callers should initialise them.
void ExtractExceptionInfo(ScriptingObjectPtr exception, core::string& message, core::string& processedStackTrace,
                          core::string& stackTrace, int& errorNumber, core::string& file, int& line)
{
    if (exception == nullptr)
        return;
    if (ScriptingMethodPtr extract = FindStackTraceUtilityMethod("ExtractStringFromExceptionInternal", 3))
    {
        ScriptingStringPtr messageOut = nullptr;
        ScriptingStringPtr traceOut = nullptr;
        // The exception goes in as the object itself, while the two out parameters need the
        // addresses of the locals the helper fills.
        void* arguments[3] = {exception, &messageOut, &traceOut};
        ScriptingObjectPtr second = nullptr;
        InvokeMethod(extract, nullptr, arguments, &second);
        if (second != nullptr)
        {
            LogMessageFormat(kLogModeError, 0, "", 0,
                             "Couldn't extract exception string from exception (another exception of class '%s' was "
                             "thrown while processing the stack trace)",
                             GetClassName(GetObjectClass(second)));
            return;
        }
        if (messageOut != nullptr)
            message = StringToEngineString(messageOut);
        if (traceOut != nullptr)
            stackTrace = StringToEngineString(traceOut);
    }
    else
    {
        // Without the script helpers the runtime's own record gives "Class: message" and the frames.
        ScriptingClassPtr klass = GetObjectClass(exception);
        // Builds, for example, "System.Exception: bad index"; a class without a namespace drops
        // the leading part and the dot, and an empty message drops the colon.
        message = GetClassNamespace(klass);
        if (!message.empty())
            message += ".";
        message += GetClassName(klass);
        ScriptingStringPtr text = GetExceptionMessage(exception);
        if (text != nullptr && GetStringLength(text) > 0)
        {
            message += ": ";
            message += StringToEngineString(text);
        }
        stackTrace = StringToEngineString(GetExceptionStackTrace(exception));
    }
    PostprocessStackTrace(stackTrace.c_str(), processedStackTrace);
    errorNumber = 0;
    file = kExceptionFileText;
    line = -1;
}

void PostprocessStackTrace(const char* stackTrace, core::string& out)
{
    if (!s_ProjectFolderSet)
    {
        // Set before the lookup, so the folder call is tried once per process, even if the helper
        // is not found or throws.
        s_ProjectFolderSet = true;
        if (ScriptingMethodPtr setFolder = FindStackTraceUtilityMethod("SetProjectFolder", 1))
        {
            void* arguments[1] = {NewString("OZMIRTTOBEIMPLEMENTED")};
            ScriptingObjectPtr ignored = nullptr;
            InvokeMethod(setFolder, nullptr, arguments, &ignored);
        }
    }
    ScriptingMethodPtr postprocess = FindStackTraceUtilityMethod("PostprocessStacktrace", 2);
    // Leaving out untouched here and on failure lets LogException see an empty processed trace and
    // fall back to the raw one.
    if (postprocess == nullptr)
        return;
    // Value arguments are passed by address, and a managed bool is one byte wide, hence uint8_t.
    uint8_t stripEngineFrames = 1;
    void* arguments[2] = {NewString(stackTrace), &stripEngineFrames};
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = InvokeMethod(postprocess, nullptr, arguments, &exception);
    if (exception != nullptr)
    {
        // Goes to the console rather than the log, since LogStackTraceHook also comes through here
        // and a log entry could lead back into it.
        PrintConsole("Failed to postprocess stacktrace\n");
        return;
    }
    out = StringToEngineString(reinterpret_cast<ScriptingStringPtr>(result));
}

void LogException(ScriptingObjectPtr exception, int instanceId, const char* prefix, bool forward)
{
    core::string message(kMemString);
    core::string processed(kMemString);
    core::string raw(kMemString);
    core::string file(kMemString);
    int errorNumber = 0;
    int line = -1;
    ExtractExceptionInfo(exception, message, processed, raw, errorNumber, file, line);
    core::string text(kMemString);
    if (prefix != nullptr)
        text = prefix;
    // If the extraction gave up, message is empty and the entry holds just the prefix, if there is
    // one.
    text += message;
    // The log takes one text: the message, then the trace (the processed one when helpers made it).
    const core::string& trace = processed.empty() ? raw : processed;
    if (!trace.empty())
    {
        text += "\n";
        text += trace;
    }
    // Every entry reaches the log callbacks; the engine never asks for a console-only entry.
    (void)forward;
    LogMessage(text.c_str(), 0, kExceptionFileText, -1, kScriptingExceptionMode, instanceId);
}

// Needs an attached thread because it runs managed code. The stripped trace is written last and
// only through PostprocessStackTrace, so each early return leaves it as it was.
void LogStackTraceHook(const core::string&, core::string& strippedStackTrace, core::string& stackTrace, int,
                       core::string& file, int& line, int mode, int)
{
    if ((mode & kLogModeFlagNoStackTrace) != 0 || !IsThreadAttached())
        return;
    ScriptingMethodPtr extract = FindStackTraceUtilityMethod("ExtractStackTrace", 0);
    if (extract == nullptr)
        return;
    ScriptingObjectPtr exception = nullptr;
    ScriptingObjectPtr result = InvokeMethod(extract, nullptr, nullptr, &exception);
    if (exception != nullptr)
    {
        PrintConsole("Failed to extract ozmirt stacktrace from Log message\n");
        return;
    }
    stackTrace = StringToEngineString(reinterpret_cast<ScriptingStringPtr>(result));
    if (stackTrace.empty())
        return;
    if ((mode & 0x4000) == 0)
    {
        core::string withLocation(kMemString);
        withLocation = stackTrace;
        withLocation += "\n[";
        withLocation += file;
        withLocation += " line ";
        // The longest 32-bit value, "-2147483648", takes 12 characters with its terminator, so 16
        // are enough.
        char number[16];
        snprintf(number, sizeof(number), "%d", line);
        withLocation += number;
        withLocation += "]";
        stackTrace = withLocation;
    }
    PostprocessStackTrace(stackTrace.c_str(), strippedStackTrace);
}
} // namespace ManagedRuntime
