/*
 * Runs the managed StackTraceUtility and UnhandledExceptionHandler through the script runtime and
 * compares the texts they produce, with one last check that goes through the engine's own
 * ManagedRuntime. GetMethods declares a few managed methods once, and stack frames built from them
 * feed the trace formatter. Arguments and results pass as managed objects through Call, which
 * hands back a raised exception as part of its result instead of throwing it. The project folder,
 * s_ToRaise and s_Native outlive a single test, so the tests that depend on them set or clear them
 * first.
 */
#include "Managed/VirelEngine/StackTraceUtility.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/ScriptLogging.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Scripting/ManagedRuntime.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine;

namespace
{
void Throw(int32_t, OzmirtString*) {}
// Raise has no parameters, so the exception travels through this variable. The test sets it just
// before the call and clears it right after.
OzmirtObject* s_ToRaise = nullptr;
void Raise()
{
    ozmirt_raise_exception(s_ToRaise);
}
void Run() {}

struct Methods
{
    OzmirtMethod* throwing; // Tests.Thrower:Throw(Int32, String)
    OzmirtMethod* run;      // Top:Run(), a class without namespace
    OzmirtMethod* raise;    // Tests.Thrower:Raise(), raises s_ToRaise
};

// The throwing member doubles as the mark that the declarations are done, so the image and its
// classes are made once and later calls return the same methods. StartRuntime comes before that
// check and therefore runs on each call.
const Methods& GetMethods()
{
    static Methods m = {};
    StartRuntime();
    if (m.throwing != nullptr)
        return m;
    OzmirtImage* image = ozmirt_image_create("TraceTests.dll");
    OzmirtClass* object = ozmirt::CorlibClass("System", "Object");
    // The instance size is the bare object header, because the class has static methods only and
    // no fields.
    OzmirtClass* thrower = ozmirt::DeclareClass(image, "Tests", "Thrower", object, kOzmirtObjectHeaderSize);
    // No parameter list is given, so the managed signature follows from the C++ one: int32_t and
    // OzmirtString* become the "Int32, String" of the expected trace line.
    m.throwing = ozmirt::AddStaticMethod<&Throw>(thrower, "Throw");
    m.raise = ozmirt::AddStaticMethod<&Raise>(thrower, "Raise");
    OzmirtClass* top = ozmirt::DeclareClass(image, "", "Top", object, kOzmirtObjectHeaderSize);
    m.run = ozmirt::AddStaticMethod<&Run>(top, "Run");
    return m;
}

// Wraps ready-made frames in a stack trace object, so the formatter sees chosen files and line
// numbers instead of those of a real call.
OzmirtObject* TraceOf(std::initializer_list<OzmirtObject*> frames)
{
    return ozmirt::NewStackTraceOf(ArrayOf(ozmirt::StackFrameClass(), frames));
}

OzmirtClass* Utility()
{
    return CoreClass("VirelEngine", "StackTraceUtility");
}

// The utility keeps the folder between calls, so it also applies to the formatting calls that come
// after this one.
void SetProjectFolder(const char* folder)
{
    Call(Utility(), "SetProjectFolder", nullptr, {ozmirt_string_new(folder)});
}

TEST(StackTraceUtility, FramesBecomeOneLineEachWithTheLocationShortenedByTheProjectFolder)
{
    const Methods& m = GetMethods();
    SetProjectFolder("C:\\game\\");
    OzmirtMethod* loggingFrame = FindMethod(ScriptLogger::s_Class, "Write", 3);
    // Five frames give four lines. The frame without a method is dropped although it has a file
    // and a line, and the frame without a file ends after its signature. The logging frame loses
    // its location although its file lies in the project folder, and a path outside that folder
    // stays whole.
    OzmirtObject* trace = TraceOf({
        ozmirt::NewStackFrame(m.throwing, "C:\\game\\Assets\\Thrower.cs", 12),
        ozmirt::NewStackFrame(nullptr, "C:/game/Lost.cs", 1),
        ozmirt::NewStackFrame(m.run, nullptr, 0),
        ozmirt::NewStackFrame(loggingFrame, "C:/game/Engine/Log.cs", 40),
        ozmirt::NewStackFrame(m.run, "/elsewhere/Run.cs", 7),
    });
    const CallResult text = Call(Utility(), "FormatStackTraceFrames", nullptr, {trace});
    ASSERT_EQ(nullptr, text.exception) << MessageOf(text.exception);
    EXPECT_EQ("Tests.Thrower:Throw(Int32, String) (at Assets\\Thrower.cs:12)\n"
              "Top:Run()\n"
              "VirelEngine.ScriptLogger:Write(LogType, Object, Object)\n"
              "Top:Run() (at /elsewhere/Run.cs:7)\n",
              Utf8(reinterpret_cast<OzmirtString*>(text.reference)));
}

OzmirtObject* NewException(const char* name, const char* message, OzmirtObject* inner = nullptr)
{
    OzmirtException* exception = ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System", name, message);
    // The creating call takes only a name and a message, so the inner exception is linked by
    // writing the field.
    exception->innerException = inner;
    return reinterpret_cast<OzmirtObject*>(exception);
}

TEST(StackTraceUtility, ExceptionTextsTakeTheInnermostMessageAndStackTheTracesInnerFirst)
{
    GetMethods();
    // None of these exceptions was thrown, so they have no frames and the expected traces hold
    // only separators. A blank message leaves the class name without a colon. With an inner
    // exception the message is the inner one's, and the outer name and message move into the
    // "Rethrow as" line.
    struct Row
    {
        const char* what;
        OzmirtObject* exception;
        const char* message;
        const char* trace;
    } rows[] = {
        {"one exception", NewException("ArgumentException", "bad pin"), "ArgumentException: bad pin", "\n"},
        {"a blank message", NewException("ArgumentException", "   "), "ArgumentException", "\n"},
        {"an inner exception",
         NewException("InvalidOperationException", "outer", NewException("ArgumentException", "inner")),
         "ArgumentException: inner", "\nRethrow as InvalidOperationException: outer\n\n"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        // Both are output parameters: the call gets their addresses and the texts are read from
        // them afterwards.
        OzmirtString* message = nullptr;
        OzmirtString* trace = nullptr;
        const CallResult result =
            Call(Utility(), "ExtractStringFromExceptionInternal", nullptr, {row.exception, &message, &trace});
        ASSERT_EQ(nullptr, result.exception) << MessageOf(result.exception);
        EXPECT_EQ(row.message, Utf8(message));
        EXPECT_EQ(row.trace, Utf8(trace));
    }
    OzmirtString* message = nullptr;
    OzmirtString* trace = nullptr;
    // A null reference and an object of another class are both refused with an exception, not
    // answered with empty texts.
    for (OzmirtObject* notAnException :
         {static_cast<OzmirtObject*>(nullptr), reinterpret_cast<OzmirtObject*>(ozmirt_string_new("text"))})
        EXPECT_EQ("System.ArgumentException", ClassNameOf(Call(Utility(), "ExtractStringFromExceptionInternal", nullptr,
                                                               {notAnException, &message, &trace})
                                                              .exception));
}

TEST(StackTraceUtility, PostprocessingCleansRuntimeTracesAndStripsEngineLinesOnlyWhenAsked)
{
    GetMethods();
    SetProjectFolder("C:\\game\\");
    // Each raw line exercises one rule. The first loses its "at" prefix, the bracketed offset, the
    // "in:" and the outer spaces, and its mixed slashes become forward ones before the folder is
    // cut off. The unknown-file line, the wrapper line and the blank line vanish in both rows. The
    // last raw line has no newline, yet it comes back with one.
    OzmirtString* raw = ozmirt_string_new("  at Game.Mover:Update () [0x00012] in: C:/game/Assets\\Mover.cs:10  \n"
                                          "(unknown file) Game.Hidden:Step ()\n"
                                          "(wrapper runtime-invoke) object:runtime_invoke ()\n"
                                          "\n"
                                          "[Bracketed line]\n"
                                          "VirelEngine.StackTraceUtility:ExtractStackTrace ()\n"
                                          "Game.After:Frame ()");
    // With strip set, nothing from the bracketed line onwards comes back, not even
    // Game.After:Frame, which follows the engine's own line.
    struct Row
    {
        bool strip;
        const char* expected;
    } rows[] = {
        {false, "Game.Mover:Update ()  (at Assets/Mover.cs:10)\n"
                "[Bracketed line]\n"
                "VirelEngine.StackTraceUtility:ExtractStackTrace ()\n"
                "Game.After:Frame ()\n"},
        {true, "Game.Mover:Update ()  (at Assets/Mover.cs:10)\n"},
    };
    for (const Row& row : rows)
    {
        // A value argument is passed by its address, and the row is const, so a local copy is
        // needed.
        bool strip = row.strip;
        const CallResult result = Call(Utility(), "PostprocessStacktrace", nullptr, {raw, &strip});
        ASSERT_EQ(nullptr, result.exception) << MessageOf(result.exception);
        EXPECT_EQ(row.expected, Utf8(reinterpret_cast<OzmirtString*>(result.reference))) << "strip " << row.strip;
    }
    bool strip = true;
    EXPECT_EQ("", Utf8(reinterpret_cast<OzmirtString*>(
                      Call(Utility(), "PostprocessStacktrace", nullptr, {nullptr, &strip}).reference)));
    SetProjectFolder("");
    EXPECT_EQ("System.ArgumentException",
              ClassNameOf(Call(Utility(), "PostprocessStacktrace", nullptr, {raw, &strip}).exception))
        << "an empty project folder cannot be removed from the lines";
    // The folder stays set in the utility, so the usual one is put back for whichever test runs
    // next.
    SetProjectFolder("C:\\game\\");
}

std::vector<std::string> s_Native;
// Adds exactly three entries per call, with "null" for a missing reference. The trace is recorded
// only as present or absent, so the test does not depend on its exact text.
void NativeUnhandled(OzmirtString* type, OzmirtString* message, OzmirtString* trace)
{
    s_Native.push_back(type == nullptr ? "null" : Utf8(type));
    s_Native.push_back(message == nullptr ? "null" : Utf8(message));
    s_Native.push_back(trace == nullptr ? "null" : "trace");
}
void LoggedException(OzmirtObject* exception, OzmirtObject*)
{
    // Logging writes to the same list as the native handler, so a single comparison also proves
    // the order of the two.
    s_Native.push_back("logged " + MessageOf(exception));
}

TEST(UnhandledExceptionHandler, HandsTypeMessageAndTraceToTheNativeSideAfterLoggingEachException)
{
    GetMethods();
    // Both internal calls are bound before the catcher is registered and the hook runs, so the
    // handler's calls end up in the recorders above.
    ozmirt_add_internal_call("VirelEngine.UnhandledExceptionHandler::NativeUnhandledExceptionHandler",
                             ozmirt::InternalCallEntry<&NativeUnhandled>());
    ozmirt_add_internal_call("VirelEngine.DebugLogHandler::Internal_LogException",
                             ozmirt::InternalCallEntry<&LoggedException>());
    ASSERT_EQ(nullptr,
              Call(CoreClass("VirelEngine", "UnhandledExceptionHandler"), "RegisterUECatcher", nullptr).exception);
    // Thrown through a managed frame, so that it carries a trace.
    s_ToRaise = NewException("InvalidOperationException", "outer", NewException("ArgumentException", "inner"));
    OzmirtObject* thrown = Call(GetMethods().raise, nullptr).exception;
    s_ToRaise = nullptr;
    ASSERT_NE(nullptr, thrown);
    s_Native.clear();
    ozmirt_invoke_unhandled_exception_hook(thrown);
    // The outer exception is logged before its inner one, followed by a single native call. That
    // call carries the outer type with its namespace and the outer message, unlike the helper
    // tested above, which picks the innermost message.
    EXPECT_EQ((std::vector<std::string>{"logged outer", "logged inner", "System.InvalidOperationException", "outer",
                                        "trace"}),
              s_Native);
    s_Native.clear();
    // An object that is not an exception logs nothing, but the native side is still called once,
    // with three nulls.
    ozmirt_invoke_unhandled_exception_hook(reinterpret_cast<OzmirtObject*>(ozmirt_string_new("not an exception")));
    EXPECT_EQ((std::vector<std::string>{"null", "null", "null"}), s_Native);
    // The handler is registered with the runtime and not with the test, so it is removed here to
    // keep it from acting in later tests.
    ozmirt::RemoveUnhandledExceptionHandler(*UnhandledExceptionHandler::RegisteredHandlerField());
}
} // namespace

namespace
{
// The bridge's exception logging finds the helpers where the engine declares them: the message
// has the helper's form (the class name without namespace), not the runtime's own record.
TEST(StackTraceUtility, TheBridgesExceptionTextComesFromTheHelpers)
{
    GetMethods();
    core::string message, processed, raw, file;
    int errorNumber = -1;
    int line = 0;
    ManagedRuntime::ExtractExceptionInfo(NewException("ArgumentException", "bad pin"), message, processed, raw,
                                         errorNumber, file, line);
    EXPECT_STREQ("ArgumentException: bad pin", message.c_str());
}
} // namespace
