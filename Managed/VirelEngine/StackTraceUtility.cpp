/*
 * Converts runtime frames, exceptions and printed traces into engine text, working on UTF-8
 * strings between a conversion from managed text and one back to it. DeclareDiagnosticsClasses has
 * to run first, since it sets the class pointers through which static data is reached and the
 * method pointer RegisterUECatcher wraps in a delegate. Captured frames go through
 * FormatStackTraceFrames, both for a plain trace and for the part appended to an exception's text,
 * while traces that are already text go through PostprocessStacktrace line by line. Both paths
 * shorten file names with the project folder, which SetProjectFolder stores with forward slashes.
 * Escaped exceptions take a separate path, from the domain event through OnUnhandledException to
 * two internal calls.
 */
#include "Managed/VirelEngine/StackTraceUtility.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/CoreModule.h"
#include "Managed/VirelEngine/InternalCall.h"
#include "Managed/VirelEngine/Object.h"
#include "Runtime/Core/Containers/DynamicArray.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <cstddef>
#include <cstdio>

namespace VirelEngine
{
namespace
{
// The trace texts.
constexpr const char kNamespaceSeparator[] = ".";
constexpr const char kMethodSeparator[] = ":"; // also between file and line
constexpr const char kOpen[] = "(";
constexpr const char kClose[] = ")";
constexpr const char kParameterSeparator[] = ", ";
constexpr const char kLocationPrefix[] = " (at ";
constexpr const char kLineEnd[] = "\n";
constexpr const char kMessageSeparator[] = ": ";
constexpr const char kRethrowPrefix[] = "Rethrow as ";
// Frames of these type-name prefixes are the engine's and the class library's.
constexpr const char* kEngineFramePrefixes[] = {"VirelEngine.", "VirelEditor.", "System.",
                                                "Ozmirt.",      "Internal.",    "Microsoft."};
// The engine's logging frames: they end a frame line without location.
constexpr const char kLoggingNamespace[] = "VirelEngine";
constexpr const char kAssertionNamespace[] = "VirelEngine.Assertions";
// Matched against the whole type name, and only inside kLoggingNamespace, so a game class that
// happens to be called ScriptLog keeps its file and line.
constexpr const char* kLoggingTypes[] = {"ScriptLog", "ScriptLogger", "DebugLogHandler"};
constexpr const char kAssertionType[] = "Assert";
constexpr const char kLogCallbackType[] = "Application";
constexpr const char kLogCallbackMethod[] = "CallLogCallback";
// Post-processing of traces the runtime printed.
constexpr const char kNoFileInformationMarker[] = "(unknown file)";
// The trailing colon ties the match to this one class in the "Namespace.Class:Method" form; a
// class whose name merely begins the same way does not end the trace.
constexpr const char kStopMarker[] = "VirelEngine.StackTraceUtility:";
// Used for searching, whereas kLocationPrefix is the text that gets written.
constexpr const char kLocationMarkerVariant[] = " (at";
// Searched for anywhere in a line, and such lines are dropped whether or not stripping was asked
// for.
constexpr const char* kRuntimeFrameMarkers[] = {"(wrapper runtime-invoke)", "(wrapper delegate-invoke)",
                                                "(wrapper managed-to-native)"};
constexpr const char kBracketOpen[] = "[";
constexpr const char kBracketClose[] = "]";
constexpr const char kFramePrefix[] = "at ";
constexpr const char kInstructionOffsetStart[] = "[0x";
constexpr const char kRemovedEverywhere[] = " in <unknown>:0";
constexpr const char kFileMarker[] = " in: ";
constexpr const char kVirelExceptionMessage[] = "An engine operation failed.";
// The unsigned literal is above the int32_t maximum; the cast keeps its bit pattern, giving
// -2147467261.
constexpr int32_t kVirelExceptionHResult = int32_t(0x80004003u);

// The three strings are type name, message and stack trace, in that order. All three are null when
// the escaped object was no exception. The C++ signature and the parameter list in the name have
// to change together.
const InternalCall<void(OzmirtString*, OzmirtString*, OzmirtString*)> s_NativeUnhandledExceptionHandler(
    "VirelEngine.UnhandledExceptionHandler::NativeUnhandledExceptionHandler(System.String,System.String,System."
    "String)");
const InternalCall<void(OzmirtObject*, Object*)>
    s_LogException("VirelEngine.DebugLogHandler::Internal_LogException(System.Exception,VirelEngine.Object)");

// Laid over the class's static data block, so its size and field offset are what
// DeclareDiagnosticsClasses registers. A field added here also needs its own AddField there.
struct StackTraceUtilityStatics
{
    OzmirtString* projectFolder;
};

// Also an overlay on static data. Keeping the delegate here lets later registrations reuse the
// same object.
struct UnhandledExceptionHandlerStatics
{
    OzmirtObject* handler;
};

// Set while the classes are declared and read by RegisterUECatcher, so registration has to come
// after declaration.
OzmirtMethod* s_OnUnhandledException = nullptr;

// Null becomes the empty string, so callers need no null check but can no longer tell the two
// apart. PostprocessStacktrace therefore tests for null before it converts.
core::string Utf8(OzmirtString* text)
{
    return text != nullptr ? ManagedRuntime::StringToEngineString(text) : core::string();
}

// Passes the length explicitly, so the end of the text does not depend on a terminating zero.
OzmirtString* Managed(const core::string& text)
{
    return ozmirt_string_new_len(text.c_str(), uint32_t(text.size()));
}

// The length test comes first so that memcmp never reads past a shorter text. An empty prefix
// matches any text, which FormatStackTraceFrames relies on when there is no folder to cut off.
bool StartsWith(const core::string& text, const char* prefix)
{
    const size_t length = std::strlen(prefix);
    return text.size() >= length && std::memcmp(text.c_str(), prefix, length) == 0;
}

// The length test also keeps size minus length from wrapping around below zero.
bool EndsWith(const core::string& text, const char* suffix)
{
    const size_t length = std::strlen(suffix);
    return text.size() >= length && std::memcmp(text.c_str() + text.size() - length, suffix, length) == 0;
}

bool Contains(const core::string& text, const char* part)
{
    return text.find(part) != core::string::npos;
}

// Requires a non-empty search text: an empty one would be found at start again and again without
// start advancing, and the loop would not end. Replaced text is not searched again, because the
// search resumes behind the match in the source while the output is built separately.
void ReplaceAll(core::string& text, const char* from, const char* to)
{
    const size_t fromLength = std::strlen(from);
    core::string result(kMemString);
    size_t start = 0;
    for (size_t at = text.find(from); at != core::string::npos; at = text.find(from, start))
    {
        result += text.substr(start, at - start);
        result += to;
        start = at + fromLength;
    }
    result += text.substr(start);
    text = result;
}

// Removes ASCII blanks at both ends; a text of blanks alone becomes empty because first runs up to
// last. Bytes of multi-byte UTF-8 characters do not match the set, so no character is cut apart.
core::string Trimmed(const core::string& text)
{
    size_t first = 0;
    size_t last = text.size();
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n' || c == '\v' || c == '\f'; };
    while (first < last && blank(text[first]))
        ++first;
    while (last > first && blank(text[last - 1]))
        --last;
    return text.substr(first, last - first);
}

// Tests the beginning of the line only, so an engine type among the parameters of a game method
// does not make it an engine frame.
bool IsEngineFrame(const core::string& line)
{
    for (const char* prefix : kEngineFramePrefixes)
    {
        if (StartsWith(line, prefix))
            return true;
    }
    return false;
}

// Takes non-null texts, as strcmp needs them; the caller turns a missing namespace into "". The
// listed log types and the assertion type match with any method, but the callback type matches for
// one method alone, so its other methods keep their location.
bool IsLoggingFrame(const char* nameSpace, const char* typeName, const char* methodName)
{
    const bool loggingNamespace = std::strcmp(nameSpace, kLoggingNamespace) == 0;
    for (const char* type : kLoggingTypes)
    {
        if (loggingNamespace && std::strcmp(typeName, type) == 0)
            return true;
    }
    if (std::strcmp(nameSpace, kAssertionNamespace) == 0 && std::strcmp(typeName, kAssertionType) == 0)
        return true;
    return loggingNamespace && std::strcmp(typeName, kLogCallbackType) == 0 &&
           std::strcmp(methodName, kLogCallbackMethod) == 0;
}

// Returns a reference into the static data, so the same call serves for reading and assigning. It
// needs s_Class to be set.
OzmirtString*& ProjectFolder()
{
    return static_cast<StackTraceUtilityStatics*>(ozmirt_class_get_static_data(StackTraceUtility::s_Class))
        ->projectFolder;
}

// Registered as the class's static constructor (.cctor).
void InitializeStackTraceUtility()
{
    ProjectFolder() = ozmirt_string_new("");
}

// Guards the casts to OzmirtException elsewhere: callers read innerException only after this test
// has passed. Null gives false.
bool IsException(OzmirtObject* object)
{
    return object != nullptr &&
           ozmirt_class_is_subclass_of(ozmirt_object_get_class(object), ozmirt::CorlibClass("System", "Exception"), 0);
}

// Writes the message straight into the base part instead of calling a base constructor.
void ConstructVirelException(VirelException* self)
{
    self->base.message = ozmirt_string_new(kVirelExceptionMessage);
    self->m_HResult = kVirelExceptionHResult;
}
// Registered as a second .ctor, told apart from the first by its two parameters. It sets the
// result code, reads neither argument and does not write the message.
void ConstructVirelExceptionFromSerialization(VirelException* self, OzmirtObject*, OzmirtObject*)
{
    self->m_HResult = kVirelExceptionHResult;
}
OzmirtString* EngineStringFormat(OzmirtString* format, OzmirtArray* arguments)
{
    return ozmirt::FormatString(format, arguments);
}
} // namespace

OzmirtClass* StackTraceUtility::s_Class = nullptr;
OzmirtClass* UnhandledExceptionHandler::s_Class = nullptr;
OzmirtClass* VirelException::s_Class = nullptr;

// Slashes are unified here because FormatStackTraceFrames compares the folder with a file name
// converted the same way. No separator is added at the end: with "C:/Game", the file
// "C:/Game/Assets/A.cs" is shown as "/Assets/A.cs", with "C:/Game/" as "Assets/A.cs". Null is
// stored as an empty string.
void StackTraceUtility::SetProjectFolder(OzmirtString* folder)
{
    core::string text = Utf8(folder);
    ReplaceAll(text, "\\", "/");
    ProjectFolder() = Managed(text);
}

OzmirtString* StackTraceUtility::ExtractStackTrace()
{
    return FormatStackTraceFrames(ozmirt::NewStackTrace(1, true));
}

// Builds one line for each frame that has a method and a class, and skips the others without a
// trace in the output. Each written line ends with a line break, the last one included, so a trace
// without usable frames gives an empty string.
OzmirtString* StackTraceUtility::FormatStackTraceFrames(OzmirtObject* trace)
{
    core::string out(kMemString);
    out.reserve(255);
    const core::string folder = Utf8(ProjectFolder());
    for (int32_t i = 0; i < ozmirt::StackTraceFrameCount(trace); ++i)
    {
        OzmirtObject* frame = ozmirt::StackTraceGetFrame(trace, i);
        OzmirtMethod* method = ozmirt::StackFrameGetMethod(frame);
        if (method == nullptr)
            continue;
        OzmirtClass* type = ozmirt_method_get_class(method);
        if (type == nullptr)
            continue;
        const char* nameSpace = ozmirt_class_get_namespace(type);
        // Types in the global namespace start directly with the class name, without a leading
        // separator.
        if (nameSpace != nullptr && nameSpace[0] != '\0')
        {
            out += nameSpace;
            out += kNamespaceSeparator;
        }
        out += ozmirt_class_get_name(type);
        out += kMethodSeparator;
        out += ozmirt_method_get_name(method);
        out += kOpen;
        for (uint32_t p = 0; p < ozmirt_method_get_param_count(method); ++p)
        {
            if (p > 0)
                out += kParameterSeparator;
            OzmirtClass* parameterClass = ozmirt_type_get_class(ozmirt_method_get_param_type(method, p));
            // A parameter whose class cannot be resolved adds nothing, but its separator stays, so
            // the number of parameters can still be read from the line.
            out += parameterClass != nullptr ? ozmirt_class_get_name(parameterClass) : "";
        }
        out += kClose;
        OzmirtString* file = ozmirt::StackFrameGetFileName(frame);
        // Frames without file information and the engine's logging frames end after the closing
        // bracket. The namespace may be null here, and the comparison needs a text.
        if (file == nullptr || IsLoggingFrame(nameSpace != nullptr ? nameSpace : "", ozmirt_class_get_name(type),
                                              ozmirt_method_get_name(method)))
        {
            out += kLineEnd;
            continue;
        }
        out += kLocationPrefix;
        const core::string fileName = Utf8(file);
        // The converted copy serves the comparison alone. Replacing one character by one keeps the
        // length, so folder.size() is also the right cut in the original name: with folder
        // "C:/Game/" (8 characters), "C:\Game\Assets\A.cs" becomes "Assets\A.cs", keeping its own
        // slashes.
        core::string converted = fileName;
        ReplaceAll(converted, "\\", "/");
        out += StartsWith(converted, folder.c_str()) ? fileName.substr(folder.size()) : fileName;
        // Large enough for any int32_t: at most 11 characters with the sign, plus the terminating
        // zero.
        char line[16];
        snprintf(line, sizeof(line), "%d", ozmirt::StackFrameGetFileLineNumber(frame));
        out += kMethodSeparator;
        out += line;
        out += kClose;
        out += kLineEnd;
    }
    return Managed(out);
}

// Accepts an object and checks the class itself, raising the cast error for anything but a string.
// Null passes the check, converts to an empty text and gives false.
bool StackTraceUtility::IsEngineFrameLine(OzmirtObject* name)
{
    if (name != nullptr && ozmirt_object_get_class(name) != ozmirt::CorlibClass("System", "String"))
    {
        ozmirt::RaiseManaged("System", "InvalidCastException", "Specified cast is not valid.");
        return false;
    }
    return IsEngineFrame(Utf8(reinterpret_cast<OzmirtString*>(name)));
}

// Writes both results only at the end, so after either argument error message and stackTrace are
// left untouched. The message comes from the innermost exception, and the trace starts with the
// innermost one's frames.
void StackTraceUtility::ExtractStringFromExceptionInternal(OzmirtObject* exception, OzmirtString** message,
                                                           OzmirtString** stackTrace)
{
    if (exception == nullptr)
    {
        ozmirt::RaiseManaged("System", "ArgumentException",
                             "ExtractStringFromExceptionInternal called with null exception");
        return;
    }
    if (!IsException(exception))
    {
        ozmirt::RaiseManaged(
            "System", "ArgumentException",
            "ExtractStringFromExceptionInternal called with an exception that was not of type System.Exception");
        return;
    }
    core::string text(kMemString);
    core::string trace(kMemString);
    // Walks from the outer exception inwards and puts each step in front of what is already there.
    // For A wrapping B, the first pass gives "Rethrow as A: a" followed by A's trace; the second
    // puts B's trace and a line break before that and replaces the text with "B: b".
    for (OzmirtObject* current = exception; current != nullptr;
         current = reinterpret_cast<OzmirtException*>(current)->innerException)
    {
        const core::string ownTrace = Utf8(ozmirt_exception_get_stack_trace(current));
        // The line break is added only when there is something to separate, so the first non-empty
        // trace does not get one behind it.
        trace = trace.empty() ? ownTrace : ownTrace + kLineEnd + trace;
        core::string name = ozmirt_class_get_name(ozmirt_object_get_class(current));
        const core::string ownMessage = Utf8(ozmirt_exception_get_message(current));
        // A message of blanks alone counts as missing, leaving the bare class name without a
        // dangling separator. The message itself is appended untrimmed.
        if (!Trimmed(ownMessage).empty())
        {
            name += kMessageSeparator;
            name += ownMessage;
        }
        // Overwritten on each pass, so the innermost exception's name and message remain.
        text = name;
        // Added only for an exception that has an inner one, as the innermost was the one thrown
        // first. It has to follow the joining above, so that the line stands directly before this
        // exception's own trace.
        if (reinterpret_cast<OzmirtException*>(current)->innerException != nullptr)
            trace = core::string(kRethrowPrefix) + name + kLineEnd + trace;
    }
    core::string built(kMemString);
    // A capacity guess to save reallocations; the text may grow past it.
    built.reserve(trace.empty() ? 512 : trace.size() * 2);
    built += trace;
    built += kLineEnd;
    // Appends the stack of the current call, since an exception's own trace says nothing about who
    // reported it.
    built += Utf8(FormatStackTraceFrames(ozmirt::NewStackTrace(1, true)));
    *message = Managed(text);
    *stackTrace = Managed(built);
}

// Works in two passes: all lines are split and trimmed first, because deciding about one engine
// frame needs the line after it. Null gives an empty string. With strip false, engine frames and
// bracketed lines stay, but runtime wrapper frames, instruction offsets and the project folder are
// still removed.
OzmirtString* StackTraceUtility::PostprocessStacktrace(OzmirtString* text, bool strip)
{
    if (text == nullptr)
        return ozmirt_string_new("");
    const core::string whole = Utf8(text);
    dynamic_array<core::string> lines(kMemTempAlloc);
    size_t start = 0;
    for (;;)
    {
        const size_t end = whole.find('\n', start);
        // Trimming also removes the carriage return of Windows line ends. The last piece runs to
        // the end of the text, and a final line break produces one more, empty line that the
        // filter below skips.
        lines.push_back(Trimmed(whole.substr(start, end == core::string::npos ? core::string::npos : end - start)));
        if (end == core::string::npos)
            break;
        start = end + 1;
    }
    const core::string folder = Utf8(ProjectFolder());
    core::string out(kMemString);
    out.reserve(whole.size());
    for (size_t i = 0; i < lines.size(); ++i)
    {
        core::string line = lines[i];
        if (line.empty() || line[0] == '\n' || StartsWith(line, kNoFileInformationMarker))
            continue;
        // Drops this line and everything after it. It has to precede the engine-frame test, which
        // would match this line too and merely drop or shorten it.
        if (strip && StartsWith(line, kStopMarker))
            break;
        // In a run of engine frames only the last survives, showing which engine call the game
        // code entered, without its location. For "VirelEngine.A:F()", "VirelEngine.B:G() (at
        // x:1)", "Game.C:H()" the first is dropped, the second becomes "VirelEngine.B:G()" and the
        // third stays. An engine frame on the very last line has no successor to test and is kept
        // whole.
        if (strip && i + 1 < lines.size() && IsEngineFrame(line))
        {
            if (IsEngineFrame(lines[i + 1]))
                continue;
            const size_t location = line.find(kLocationMarkerVariant);
            if (location != core::string::npos)
                line = line.substr(0, location);
        }
        bool runtimeFrame = false;
        for (const char* marker : kRuntimeFrameMarkers)
            runtimeFrame = runtimeFrame || Contains(line, marker);
        if (runtimeFrame || (strip && StartsWith(line, kBracketOpen) && EndsWith(line, kBracketClose)))
            continue;
        if (StartsWith(line, kFramePrefix))
            line = line.substr(std::strlen(kFramePrefix));
        // Cuts from the opening bracket through the closing one, so "Game.C:H () [0x00012] in:
        // A.cs:7" loses "[0x00012]". Without a closing bracket the line stays as it is.
        const size_t offset = line.find(kInstructionOffsetStart);
        if (offset != core::string::npos)
        {
            const size_t close = line.find(kBracketClose, offset);
            if (close != core::string::npos && close > offset)
                line.erase(offset, close - offset + 1);
        }
        ReplaceAll(line, kRemovedEverywhere, "");
        // Tested inside the loop, so the error arises only once a line has survived the filters; a
        // text without such lines returns normally. It also keeps the empty search text away from
        // ReplaceAll below.
        if (folder.empty())
        {
            // Removing an empty text is the class library's argument error.
            ozmirt::RaiseManaged("System", "ArgumentException", "String cannot be of zero length.");
            return nullptr;
        }
        ReplaceAll(line, folder.c_str(), "");
        ReplaceAll(line, "\\", "/");
        // Rewrites the runtime's location into the engine's form: "Game.C:H () in: Assets/A.cs:7"
        // becomes "Game.C:H () (at Assets/A.cs:7)". The last marker is taken, so an earlier
        // occurrence in the line stays part of the frame text.
        const size_t file = line.rfind(kFileMarker);
        if (file != core::string::npos)
            line = line.substr(0, file) + kLocationPrefix + line.substr(file + std::strlen(kFileMarker)) + kClose;
        out += line;
        out += kLineEnd;
    }
    return Managed(out);
}

// Creates the delegate once, without a target because the method is static, but adds it to the
// event on each call. If no delegate could be made, nothing is added and a later call tries again.
void UnhandledExceptionHandler::RegisterUECatcher()
{
    OzmirtObject** handler = RegisteredHandlerField();
    if (*handler == nullptr)
        *handler =
            ozmirt::CreateDelegate(ozmirt::UnhandledExceptionEventHandlerClass(), nullptr, s_OnUnhandledException);
    if (*handler != nullptr)
        ozmirt::AddUnhandledExceptionHandler(*handler);
}

OzmirtObject** UnhandledExceptionHandler::RegisteredHandlerField()
{
    return &static_cast<UnhandledExceptionHandlerStatics*>(ozmirt_class_get_static_data(s_Class))->handler;
}

// Logs the whole chain from the outer exception inwards, then reports the outermost one alone to
// the native handler.
void UnhandledExceptionHandler::OnUnhandledException(OzmirtObject*, OzmirtObject* arguments)
{
    OzmirtObject* exceptionObject = ozmirt::UnhandledExceptionEventArgsGetException(arguments);
    if (!IsException(exceptionObject))
    {
        // An object that is no System.Exception has no message or trace to read, so the native
        // side is still told, with nulls.
        s_NativeUnhandledExceptionHandler(nullptr, nullptr, nullptr);
        return;
    }
    for (OzmirtObject* current = exceptionObject; current != nullptr;
         current = reinterpret_cast<OzmirtException*>(current)->innerException)
        s_LogException(current, nullptr);
    // The name is a buffer this method must free. The managed string is made from it beforehand,
    // and a null name becomes an empty string.
    char* typeName = ozmirt_type_get_name(ozmirt_class_get_type(ozmirt_object_get_class(exceptionObject)));
    OzmirtString* type = ozmirt_string_new(typeName != nullptr ? typeName : "");
    ozmirt_free(typeName);
    s_NativeUnhandledExceptionHandler(type, ozmirt_exception_get_message(exceptionObject),
                                      ozmirt_exception_get_stack_trace(exceptionObject));
}
} // namespace VirelEngine

// Each class is declared before its static size, fields and methods are added, because those calls
// take the class pointer. The names and signatures given here are what lookups by name find, so
// renaming one affects callers outside C++.
void DeclareDiagnosticsClasses(OzmirtImage* image)
{
    using namespace ozmirt;
    using namespace VirelEngine;
    OzmirtClass* object = CorlibClass("System", "Object");
    OzmirtType* stringType = TypeOf(CorlibClass("System", "String"));
    // Abstract and sealed together are how metadata expresses a static class: it can be neither
    // instantiated nor derived from.
    constexpr uint32_t kStaticClass = kOzmirtTypeAttrPublic | kOzmirtTypeAttrAbstract | kOzmirtTypeAttrSealed;

    StackTraceUtility::s_Class =
        DeclareClass(image, "VirelEngine", "StackTraceUtility", object, kOzmirtObjectHeaderSize, kStaticClass);
    OzmirtClass* utility = StackTraceUtility::s_Class;
    SetStaticDataSize(utility, int32_t(sizeof(StackTraceUtilityStatics)));
    AddField(utility, "projectFolder", stringType, offsetof(StackTraceUtilityStatics, projectFolder),
             kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&InitializeStackTraceUtility>(utility, ".cctor", kOzmirtMethodAttrPrivate);
    AddStaticMethod<&StackTraceUtility::SetProjectFolder>(utility, "SetProjectFolder", kOzmirtMethodAttrAssembly);
    AddStaticMethod<&StackTraceUtility::ExtractStackTrace>(utility, "ExtractStackTrace");
    // The typed variant spells out the managed signature, since OzmirtObject* in the C++ function
    // does not say that a StackTrace is expected.
    AddStaticMethodTyped<&StackTraceUtility::FormatStackTraceFrames>(
        utility, "FormatStackTraceFrames", stringType, {TypeOf(CorlibClass("System.Diagnostics", "StackTrace"))},
        kOzmirtMethodAttrAssembly);
    AddStaticMethodTyped<&StackTraceUtility::IsEngineFrameLine>(utility, "IsEngineFrameLine",
                                                                TypeOf(CorlibClass("System", "Boolean")),
                                                                {TypeOf(object)}, kOzmirtMethodAttrPrivate);
    // The two string results are by-reference parameters, matching OzmirtString** on the C++ side.
    AddStaticMethodTyped<&StackTraceUtility::ExtractStringFromExceptionInternal>(
        utility, "ExtractStringFromExceptionInternal", TypeOf(CorlibClass("System", "Void")),
        {TypeOf(object), ByRefTypeOf(CorlibClass("System", "String")), ByRefTypeOf(CorlibClass("System", "String"))},
        kOzmirtMethodAttrAssembly);
    AddStaticMethod<&StackTraceUtility::PostprocessStacktrace>(utility, "PostprocessStacktrace",
                                                               kOzmirtMethodAttrAssembly);

    UnhandledExceptionHandler::s_Class =
        DeclareClass(image, "VirelEngine", "UnhandledExceptionHandler", object, kOzmirtObjectHeaderSize, kStaticClass);
    OzmirtClass* handler = UnhandledExceptionHandler::s_Class;
    SetStaticDataSize(handler, int32_t(sizeof(UnhandledExceptionHandlerStatics)));
    AddField(handler, "s_Handler", TypeOf(ozmirt::UnhandledExceptionEventHandlerClass()),
             offsetof(UnhandledExceptionHandlerStatics, handler), kOzmirtFieldAttrPrivate | kOzmirtFieldAttrStatic);
    AddStaticMethod<&UnhandledExceptionHandler::RegisterUECatcher>(handler, "RegisterUECatcher",
                                                                   kOzmirtMethodAttrPrivate);
    // The returned method is kept because RegisterUECatcher needs it to build the delegate.
    s_OnUnhandledException = AddStaticMethodTyped<&UnhandledExceptionHandler::OnUnhandledException>(
        handler, "OnUnhandledException", TypeOf(CorlibClass("System", "Void")),
        {TypeOf(object), TypeOf(CorlibClass("System", "UnhandledExceptionEventArgs"))}, kOzmirtMethodAttrPrivate);

    // The instance size covers the System.Exception part as well, as base is the first member; the
    // offset of m_HResult therefore counts from the start of the object.
    VirelException::s_Class = DeclareClass(image, "VirelEngine", "VirelException", CorlibClass("System", "Exception"),
                                           sizeof(VirelException));
    AddField(VirelException::s_Class, "m_HResult", TypeOf(CorlibClass("System", "Int32")),
             offsetof(VirelException, m_HResult), kOzmirtFieldAttrPrivate);
    AddInstanceMethod<&ConstructVirelException>(VirelException::s_Class, ".ctor");
    AddInstanceMethod<&ConstructVirelExceptionFromSerialization>(VirelException::s_Class, ".ctor",
                                                                 kOzmirtMethodAttrFamily);

    OzmirtClass* format =
        DeclareClass(image, "VirelEngine", "EngineStringFormat", object, kOzmirtObjectHeaderSize, kStaticClass);
    // The second parameter is a one-dimensional object array, so values of different types can be
    // passed to one format text.
    AddStaticMethodTyped<&EngineStringFormat>(format, "Format", stringType,
                                              {stringType, TypeOf(ozmirt_array_class_get(object, 1))},
                                              kOzmirtMethodAttrAssembly);
}
