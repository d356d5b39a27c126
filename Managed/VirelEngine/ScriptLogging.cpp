/*
 * Carries log messages and exceptions from scripts to the engine's native log. The static
 * ScriptLog class holds one shared logger, made by its class constructor, and its methods call
 * that logger through interfaces. The logger filters by kind, turns a plain message into a format
 * with one argument, and passes it to its sink; the default sink formats the text and makes the
 * internal call. DeclareLoggingClasses has to run first, because it fills the class pointers and
 * the interface methods that these calls go through.
 */
#include "Managed/VirelEngine/ScriptLogging.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/RuntimeChecks.h"

#include <cstddef>

namespace VirelEngine
{
namespace
{
// What a null message is written as, and the format a plain message goes through.
constexpr const char kNullMessageText[] = "Null";
// A plain message is passed as the argument of this format rather than as the format itself, so
// that braces inside it are not taken for placeholders.
constexpr const char kPlainMessageFormat[] = "{0}";

const InternalCall<void(int32_t, OzmirtString*, Object*)>
    s_InternalLog("VirelEngine.DebugLogHandler::Internal_Log(VirelEngine.LogType,System.String,VirelEngine.Object)");
const InternalCall<void(OzmirtObject*, Object*)>
    s_InternalLogException("VirelEngine.DebugLogHandler::Internal_LogException(System.Exception,VirelEngine.Object)");

// The interface methods that CallThrough looks up on its target, filled in by
// DeclareLoggingClasses. The two Write overloads need separate entries because the lookup goes by
// method, not by name.
struct Interfaces
{
    OzmirtMethod* sinkWriteFormat;
    OzmirtMethod* sinkWriteException;
    OzmirtMethod* loggerWrite;
    OzmirtMethod* loggerWriteWithContext;
};
Interfaces s_Interfaces = {};

// The layout of ScriptLog's static data. Its size and the offset of the member are given to the
// runtime in DeclareLoggingClasses, so a new member needs a field declaration there as well.
struct ScriptLogStatics
{
    OzmirtObject* sharedLogger;
};

// A call through an interface: the target's own implementation, found by the runtime.
void CallThrough(OzmirtMethod* interfaceMethod, OzmirtObject* target, void** arguments)
{
    // Covers a logger whose sink was set to null: a message that passes the filter raises
    // NullReferenceException here, while a disabled logger returns before it gets this far.
    if (target == nullptr)
    {
        RaiseNullReference();
        return;
    }
    OzmirtMethod* implementation = ozmirt_object_get_virtual_method(target, interfaceMethod);
    // The target's class does not implement the interface, which is reported like a failed cast.
    if (implementation == nullptr)
    {
        ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
        return;
    }
    ozmirt::CallManaged(implementation, target, arguments);
}

// The array follows the parameter order of WriteFormat. The kind is a value and goes in by
// address, the references go in as they are. The target may be a logger as well, since
// ScriptLogger implements the sink interface too.
void WriteThroughSink(OzmirtObject* sink, int32_t kind, Object* context, OzmirtString* format, OzmirtArray* arguments)
{
    void* args[] = {&kind, context, format, arguments};
    CallThrough(s_Interfaces.sinkWriteFormat, sink, args);
}

// The overload without a context, registered under the same managed name as the longer one and
// ending in the same filter.
void LoggerWrite(ScriptLogger* self, int32_t kind, OzmirtObject* message)
{
    ScriptLogger::Write(self, kind, message, nullptr);
}

bool GetEnabled(ScriptLogger* self)
{
    return self->m_Enabled;
}
void SetEnabled(ScriptLogger* self, bool enabled)
{
    self->m_Enabled = enabled;
}
int32_t GetThreshold(ScriptLogger* self)
{
    return self->m_Threshold;
}
void SetThreshold(ScriptLogger* self, int32_t threshold)
{
    self->m_Threshold = threshold;
}
OzmirtObject* GetSink(ScriptLogger* self)
{
    return self->m_Sink;
}
void SetSink(ScriptLogger* self, OzmirtObject* sink)
{
    self->m_Sink = sink;
}

// The end of the path for messages. Here the placeholders are filled in; when no text results,
// nothing is logged. The internal call takes the text before the context, the reverse of the order
// in which they arrive.
void HandlerWriteFormat(DebugLogHandler*, int32_t kind, Object* context, OzmirtString* format, OzmirtArray* arguments)
{
    OzmirtString* text = ozmirt::FormatString(format, arguments);
    if (text == nullptr)
        return;
    s_InternalLog(kind, text, context);
}
void HandlerWriteException(DebugLogHandler*, OzmirtObject* exception, Object* context)
{
    s_InternalLogException(exception, context);
}
// The handler has no state to set up.
void ConstructPlain(OzmirtObject*) {}

// ScriptLog's class constructor. The handler needs no constructor call because its own does
// nothing, whereas the logger has to be given its sink and starting values.
void InitializeScriptLog()
{
    OzmirtObject* handler = ozmirt_object_new(DebugLogHandler::s_Class);
    ScriptLogger* logger = reinterpret_cast<ScriptLogger*>(ozmirt_object_new(ScriptLogger::s_Class));
    // Leaves the shared field unset, so no half-made logger can be seen through it.
    if (handler == nullptr || logger == nullptr)
    {
        ozmirt::RaiseManaged("System", "OutOfMemoryException", "The shared logger could not be made.");
        return;
    }
    // Comes before the store below, so that the field receives a logger that is ready for use.
    ScriptLogger::Construct(logger, handler);
    *ScriptLog::SharedLoggerField() = &logger->header;
}

// The way to the shared logger for the calls in this code. Native callers may arrive before a
// script has touched ScriptLog, and without the initialisation they would read a null field.
OzmirtObject* SharedLoggerOfInitializedClass()
{
    ozmirt::EnsureClassInitialized(ScriptLog::s_Class);
    return *ScriptLog::SharedLoggerField();
}

// The flag, not a null test, picks the overload: a warning given a null context still goes through
// the three-argument Write.
void FacadeWrite(int32_t kind, OzmirtObject* message, Object* context, bool withContext)
{
    OzmirtObject* logger = SharedLoggerOfInitializedClass();
    if (withContext)
    {
        void* args[] = {&kind, message, context};
        CallThrough(s_Interfaces.loggerWriteWithContext, logger, args);
    }
    else
    {
        void* args[] = {&kind, message};
        CallThrough(s_Interfaces.loggerWrite, logger, args);
    }
}

// Hands the shared logger itself over as the sink. Its WriteFormat applies the filter and then
// forwards to the sink it wraps, so formatted messages are filtered like plain ones.
void FacadeWriteFormat(int32_t kind, Object* context, OzmirtString* format, OzmirtArray* arguments)
{
    WriteThroughSink(SharedLoggerOfInitializedClass(), kind, context, format, arguments);
}

// This and the next three functions are the short overloads scripts see. They need names outside
// ScriptLog so that each registration refers to one particular function.
void Message(OzmirtObject* message)
{
    FacadeWrite(kLogTypeMessage, message, nullptr, false);
}
void Warning(OzmirtObject* message)
{
    FacadeWrite(kLogTypeWarning, message, nullptr, false);
}
void Error(OzmirtObject* message)
{
    FacadeWrite(kLogTypeError, message, nullptr, false);
}
void ReportExceptionWithoutContext(OzmirtObject* exception)
{
    ScriptLog::ReportException(exception, nullptr);
}
} // namespace

OzmirtClass* ScriptLogger::s_Class = nullptr;
OzmirtClass* ScriptLog::s_Class = nullptr;
OzmirtClass* DebugLogHandler::s_Class = nullptr;

// A new logger is enabled and its threshold is set to the plain message kind, which passes along
// with the kinds numbered below it.
void ScriptLogger::Construct(ScriptLogger* self, OzmirtObject* sink)
{
    self->m_Sink = sink;
    self->m_Enabled = true;
    self->m_Threshold = kLogTypeMessage;
}

// Decides whether a kind gets through. A lower number passes a higher threshold, and equality
// passes too: with threshold 2, kind 2 is accepted and kind 3 refused, if neither number is the
// exception kind.
bool ScriptLogger::Accepts(ScriptLogger* self, int32_t kind)
{
    if (!self->m_Enabled)
        return false;
    // Exceptions ignore the threshold and are stopped just by disabling the logger.
    if (kind == kLogTypeException)
        return true;
    // A threshold set to the exception kind means exceptions and nothing else; without the first
    // test its number would be compared like an ordinary one.
    return self->m_Threshold != kLogTypeException && self->m_Threshold >= kind;
}

OzmirtString* ScriptLogger::TextOf(ScriptLogger*, OzmirtObject* message)
{
    if (message == nullptr)
        return ozmirt_string_new(kNullMessageText);
    return ozmirt::ObjectToString(message, nullptr);
}

// Filters first, so that a refused message costs neither an array nor a call of the message's
// ToString.
void ScriptLogger::Write(ScriptLogger* self, int32_t kind, OzmirtObject* message, Object* context)
{
    if (!Accepts(self, kind))
        return;
    // One slot for the single placeholder of the plain format. A message "a {1} b" thus arrives in
    // the log unchanged, where using it as the format would ask for a second argument.
    OzmirtArray* arguments = ozmirt_array_new(ozmirt::CorlibClass("System", "Object"), 1);
    *static_cast<OzmirtString**>(ozmirt_array_addr(arguments, sizeof(void*), 0)) = TextOf(self, message);
    WriteThroughSink(self->m_Sink, kind, context, ozmirt_string_new(kPlainMessageFormat), arguments);
}

// The format and its arguments pass through untouched; filling in the placeholders is left to the
// sink.
void ScriptLogger::WriteFormat(ScriptLogger* self, int32_t kind, Object* context, OzmirtString* format,
                               OzmirtArray* arguments)
{
    if (Accepts(self, kind))
        WriteThroughSink(self->m_Sink, kind, context, format, arguments);
}

void ScriptLogger::WriteException(ScriptLogger* self, OzmirtObject* exception, Object* context)
{
    // Asks for the enabled flag alone, which matches Accepts: the exception kind passes at any
    // threshold.
    if (!self->m_Enabled)
        return;
    void* args[] = {exception, context};
    CallThrough(s_Interfaces.sinkWriteException, self->m_Sink, args);
}

// Gives the raw address without initialising the class, because the class constructor itself
// stores through it. Readers go through SharedLoggerOfInitializedClass instead.
OzmirtObject** ScriptLog::SharedLoggerField()
{
    return &static_cast<ScriptLogStatics*>(ozmirt_class_get_static_data(s_Class))->sharedLogger;
}

OzmirtObject* ScriptLog::GetSharedLogger()
{
    return SharedLoggerOfInitializedClass();
}

void ScriptLog::Message(OzmirtObject* message)
{
    FacadeWrite(kLogTypeMessage, message, nullptr, false);
}

void ScriptLog::Warning(OzmirtObject* message, Object* context)
{
    FacadeWrite(kLogTypeWarning, message, context, true);
}

void ScriptLog::Error(OzmirtObject* message, Object* context)
{
    FacadeWrite(kLogTypeError, message, context, true);
}

void ScriptLog::WarningFormat(Object* context, OzmirtString* format, OzmirtArray* arguments)
{
    FacadeWriteFormat(kLogTypeWarning, context, format, arguments);
}

void ScriptLog::ErrorFormat(Object* context, OzmirtString* format, OzmirtArray* arguments)
{
    FacadeWriteFormat(kLogTypeError, context, format, arguments);
}

// Calls the exception method of the sink interface on the shared logger, whose WriteException
// checks the enabled flag and passes the exception on to its own sink.
void ScriptLog::ReportException(OzmirtObject* exception, Object* context)
{
    void* args[] = {exception, context};
    CallThrough(s_Interfaces.sinkWriteException, SharedLoggerOfInitializedClass(), args);
}
} // namespace VirelEngine

// Declares the log kinds and interfaces first, then the classes that refer to them.
// VirelEngine.Object has to be declared beforehand, as the type of the context parameters is taken
// from it.
void DeclareLoggingClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    // Interface methods have no body, hence abstract here and a null function at each
    // registration.
    constexpr uint32_t kInterfaceMethod =
        kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual | kOzmirtMethodAttrAbstract;
    // A method has to be virtual to fill an interface slot; without this flag the lookup in
    // CallThrough would have no implementation to find.
    constexpr uint32_t kVirtual = kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual;
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    OzmirtType* objectType = TypeOf(CorlibClass("System", "Object"));
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    OzmirtType* objectArray = TypeOf(ozmirt_array_class_get(CorlibClass("System", "Object"), 1));
    OzmirtType* exceptionType = TypeOf(CorlibClass("System", "Exception"));
    OzmirtType* context = TypeOf(Object::s_Class);

    OzmirtClass* logType = DeclareEnum(image, "VirelEngine", "LogType", CorlibClass("System", "Int32"));
    OzmirtType* kind = TypeOf(logType);

    OzmirtClass* sink = DeclareInterface(image, "VirelEngine", "ILogSink");
    // The returned method is kept because it is the key by which CallThrough later finds the
    // implementation in a given object.
    s_Interfaces.sinkWriteFormat =
        AddMethod(sink, "WriteFormat", voidType, {kind, context, stringType, objectArray}, kInterfaceMethod, nullptr);
    s_Interfaces.sinkWriteException =
        AddMethod(sink, "WriteException", voidType, {exceptionType, context}, kInterfaceMethod, nullptr);
    OzmirtClass* scriptLogger = DeclareInterface(image, "VirelEngine", "IScriptLogger");
    AddInterface(scriptLogger, sink);
    s_Interfaces.loggerWrite =
        AddMethod(scriptLogger, "Write", voidType, {kind, objectType}, kInterfaceMethod, nullptr);
    s_Interfaces.loggerWriteWithContext =
        AddMethod(scriptLogger, "Write", voidType, {kind, objectType, context}, kInterfaceMethod, nullptr);

    // The fields declared below sit at the offsets of the C++ struct, so the managed object and
    // the C++ accessors work on the same memory.
    ScriptLogger::s_Class =
        DeclareClass(image, "VirelEngine", "ScriptLogger", CorlibClass("System", "Object"), sizeof(ScriptLogger));
    OzmirtClass* logger = ScriptLogger::s_Class;
    AddInterface(logger, scriptLogger);
    // Lets the logger stand in as a sink, which the formatted messages and the exception reports
    // of ScriptLog depend on.
    AddInterface(logger, sink);
    AddField(logger, "m_Sink", TypeOf(sink), offsetof(ScriptLogger, m_Sink), kOzmirtFieldAttrPrivate);
    AddField(logger, "m_Enabled", TypeOf(CorlibClass("System", "Boolean")), offsetof(ScriptLogger, m_Enabled),
             kOzmirtFieldAttrPrivate);
    AddField(logger, "m_Threshold", kind, offsetof(ScriptLogger, m_Threshold), kOzmirtFieldAttrPrivate);
    AddInstanceMethodTyped<&ScriptLogger::Construct>(logger, ".ctor", voidType, {TypeOf(sink)});
    AddInstanceMethodTyped<&GetSink>(logger, "get_sink", TypeOf(sink), {});
    AddInstanceMethodTyped<&SetSink>(logger, "set_sink", voidType, {TypeOf(sink)});
    AddInstanceMethod<&GetEnabled>(logger, "get_enabled");
    AddInstanceMethod<&SetEnabled>(logger, "set_enabled");
    AddInstanceMethodTyped<&GetThreshold>(logger, "get_threshold", kind, {});
    AddInstanceMethodTyped<&SetThreshold>(logger, "set_threshold", voidType, {kind});
    AddInstanceMethodTyped<&ScriptLogger::Accepts>(logger, "Accepts", TypeOf(CorlibClass("System", "Boolean")), {kind});
    AddInstanceMethodTyped<&ScriptLogger::TextOf>(logger, "TextOf", stringType, {objectType}, kOzmirtMethodAttrPrivate);
    // Both Write overloads are registered virtual, one for each Write of the logger interface;
    // their parameter lists have to equal those given there.
    AddInstanceMethodTyped<&LoggerWrite>(logger, "Write", voidType, {kind, objectType}, kVirtual);
    AddInstanceMethodTyped<&ScriptLogger::Write>(logger, "Write", voidType, {kind, objectType, context}, kVirtual);
    AddInstanceMethodTyped<&ScriptLogger::WriteFormat>(logger, "WriteFormat", voidType,
                                                       {kind, context, stringType, objectArray}, kVirtual);
    AddInstanceMethodTyped<&ScriptLogger::WriteException>(logger, "WriteException", voidType, {exceptionType, context},
                                                          kVirtual);

    DebugLogHandler::s_Class =
        DeclareClass(image, "VirelEngine", "DebugLogHandler", CorlibClass("System", "Object"), sizeof(DebugLogHandler));
    OzmirtClass* handler = DebugLogHandler::s_Class;
    AddInterface(handler, sink);
    AddInstanceMethod<&ConstructPlain>(handler, ".ctor");
    AddInstanceMethodTyped<&HandlerWriteFormat>(handler, "WriteFormat", voidType,
                                                {kind, context, stringType, objectArray}, kVirtual);
    AddInstanceMethodTyped<&HandlerWriteException>(handler, "WriteException", voidType, {exceptionType, context},
                                                   kVirtual);

    // Abstract and sealed, which makes it a static class: it has no instances, and its state is
    // the static data sized below.
    ScriptLog::s_Class =
        DeclareClass(image, "VirelEngine", "ScriptLog", CorlibClass("System", "Object"), kOzmirtObjectHeaderSize,
                     kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed);
    OzmirtClass* facade = ScriptLog::s_Class;
    // Reserves the room that SharedLoggerField points into; it has to cover the offset declared
    // for s_Logger.
    SetStaticDataSize(facade, int32_t(sizeof(ScriptLogStatics)));
    AddField(facade, "s_Logger", TypeOf(scriptLogger), offsetof(ScriptLogStatics, sharedLogger),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    // The name by which a runtime recognises a class constructor. It runs on initialisation, which
    // is what EnsureClassInitialized brings about.
    AddStaticMethod<&InitializeScriptLog>(facade, ".cctor", kOzmirtMethodAttrPrivate);
    AddStaticMethodTyped<&ScriptLog::GetSharedLogger>(facade, "get_sharedLogger", TypeOf(scriptLogger), {});
    // Message has one form, while warnings, errors and exceptions are registered twice under one
    // name, without and with a context object, and are told apart by their parameters.
    AddStaticMethod<&Message>(facade, "Message");
    AddStaticMethod<&Warning>(facade, "Warning");
    AddStaticMethod<&ScriptLog::Warning>(facade, "Warning");
    AddStaticMethod<&Error>(facade, "Error");
    AddStaticMethod<&ScriptLog::Error>(facade, "Error");
    AddStaticMethodTyped<&ScriptLog::WarningFormat>(facade, "WarningFormat", voidType,
                                                    {context, stringType, objectArray});
    AddStaticMethodTyped<&ScriptLog::ErrorFormat>(facade, "ErrorFormat", voidType, {context, stringType, objectArray});
    AddStaticMethodTyped<&ReportExceptionWithoutContext>(facade, "ReportException", voidType, {exceptionType});
    AddStaticMethodTyped<&ScriptLog::ReportException>(facade, "ReportException", voidType, {exceptionType, context});
}
