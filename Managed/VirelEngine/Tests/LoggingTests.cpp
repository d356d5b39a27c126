/*
 * Checks the logging path from the static facade through a ScriptLogger to its handler, and the
 * opposite path, on which log entries are delivered to script callbacks. The ScriptLogging fixture
 * binds the handler's two internal calls to native recorders, so s_Log holds what got past the
 * logger's filters. LogCallback builds on that fixture and has its tests put delegates into two
 * static handler fields of Application, which TearDown sets back to null. The recording vectors
 * outlive a test, so they are cleared before they are used again.
 */
#include "Managed/VirelEngine/Application.h"
#include "Managed/VirelEngine/ScriptLogging.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Object.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine;

namespace
{
// What reached the engine log: "<kind> <text>" (with " @context" when one was given), and
// "exception <class>" for exceptions.
std::vector<std::string> s_Log;

// The kind number is recorded as it arrives, so a warning with a context gives "2 gutter
// @context".
void InternalLog(int32_t kind, OzmirtString* text, Object* context)
{
    s_Log.push_back(std::to_string(kind) + " " + Utf8(text) + (context != nullptr ? " @context" : ""));
}
// Keeps the class name but not the message, so expectations do not depend on the exception's
// wording.
void InternalLogException(OzmirtObject* exception, Object* context)
{
    s_Log.push_back("exception " + ClassNameOf(exception) + (context != nullptr ? " @context" : ""));
}

OzmirtString* Text(const char* text)
{
    return ozmirt_string_new(text);
}

// The elements are object references, so a number has to be boxed before it can go in.
OzmirtArray* Arguments(std::initializer_list<OzmirtObject*> values)
{
    return ArrayOf(ozmirt::CorlibClass("System", "Object"), values);
}

// Looks the class up in the System namespace of the core library, so name is the bare class name,
// such as "ArgumentException".
OzmirtObject* NewException(const char* name, const char* message)
{
    return reinterpret_cast<OzmirtObject*>(
        ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System", name, message));
}

class ScriptLogging : public testing::Test
{
protected:
    void SetUp() override
    {
        StartRuntime();
        // Registration goes by the full managed name, so the handler's calls to Internal_Log land
        // in the recorder above. The runtime has to be started first.
        ozmirt_add_internal_call("VirelEngine.DebugLogHandler::Internal_Log",
                                 ozmirt::InternalCallEntry<&InternalLog>());
        ozmirt_add_internal_call("VirelEngine.DebugLogHandler::Internal_LogException",
                                 ozmirt::InternalCallEntry<&InternalLogException>());
        facade = CoreClass("VirelEngine", "ScriptLog");
        // The recorders only test this for null, so a bare object is enough as a context.
        context = reinterpret_cast<Object*>(ozmirt_object_new(Object::s_Class));
        s_Log.clear();
    }

    // A logger of its own over a DebugLogHandler, made through the constructors.
    OzmirtObject* NewLogger()
    {
        OzmirtObject* handler = ozmirt_object_new(DebugLogHandler::s_Class);
        OzmirtObject* logger = ozmirt_object_new(ScriptLogger::s_Class);
        // Allocation runs no constructor, so the one that takes the handler is called by name.
        Call(ScriptLogger::s_Class, ".ctor", logger, {handler});
        return logger;
    }

    OzmirtClass* facade = nullptr;
    Object* context = nullptr;
};

TEST_F(ScriptLogging, TheThresholdAndTheSwitchDecideWhatReachesTheLog)
{
    // A kind passes when its number is not above the threshold: 3 lets 3, 2 and 0 through, while 0
    // lets only 0 through. Threshold 4 breaks that order and admits exceptions alone. Exceptions
    // pass at each threshold tried here, and only the switch holds them back.
    struct Row
    {
        const char* what;
        int32_t threshold;
        bool enabled;
        std::vector<std::string> expected;
    } rows[] = {
        {"default threshold",
         3,
         true,
         {"3 message", "2 warning", "0 error", "exception System.InvalidOperationException"}},
        {"errors only", 0, true, {"0 error", "exception System.InvalidOperationException"}},
        {"exceptions only", 4, true, {"exception System.InvalidOperationException"}},
        {"switched off", 3, false, {}},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        s_Log.clear();
        // A new logger for each row keeps the threshold and switch of one row from carrying over
        // to the next.
        OzmirtObject* logger = NewLogger();
        // Value arguments go to Call by address, so the fields of the const row are copied into
        // locals.
        int32_t threshold = row.threshold;
        bool enabled = row.enabled;
        Call(ScriptLogger::s_Class, "set_threshold", logger, {&threshold});
        Call(ScriptLogger::s_Class, "set_enabled", logger, {&enabled});
        for (int32_t kind : {3, 2, 0})
        {
            const char* text = kind == 3 ? "message" : kind == 2 ? "warning" : "error";
            // A write that the filter drops must not raise either, so this holds for each row
            // whether or not the text is logged.
            ASSERT_EQ(nullptr, Call(ScriptLogger::s_Class, "Write", logger, {&kind, Text(text)}).exception);
        }
        Call(ScriptLogger::s_Class, "WriteException", logger,
             {NewException("InvalidOperationException", "failed"), nullptr});
        EXPECT_EQ(row.expected, s_Log);
    }
}

TEST_F(ScriptLogging, TheFacadeFormatsThroughTheSharedLoggerWithKindAndContext)
{
    // A null message is logged as the text "Null" and does not raise.
    Call(facade, "Message", nullptr, {nullptr});
    Call(facade, "Warning", nullptr, {Text("gutter"), context});
    Call(facade, "Error", nullptr, {Text("foul")});
    int32_t pins = 10;
    // The argument array holds references, so the number is boxed once; the ErrorFormat call below
    // uses the same box twice.
    OzmirtObject* boxedPins = ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &pins);
    // The format calls take the context first, before the format, whereas Warning takes it after
    // the message.
    Call(facade, "WarningFormat", nullptr, {context, Text("{0} pins down"), Arguments({boxedPins})});
    Call(facade, "ErrorFormat", nullptr, {nullptr, Text("frame {0} of {1}"), Arguments({boxedPins, boxedPins})});
    Call(facade, "ReportException", nullptr, {NewException("ArgumentException", "bad"), context});
    EXPECT_EQ((std::vector<std::string>{"3 Null", "2 gutter @context", "0 foul", "2 10 pins down @context",
                                        "0 frame 10 of 10", "exception System.ArgumentException @context"}),
              s_Log);
}

TEST_F(ScriptLogging, AMalformedFormatRaisesAndLogsNothingAndANullSinkRaisesOnlyWhenItAccepts)
{
    // The array has one entry, so index 0 is the only valid one and "{1}" is out of range. The
    // formatting fails before anything reaches the handler.
    const CallResult bad = Call(facade, "WarningFormat", nullptr, {nullptr, Text("{1}"), Arguments({nullptr})});
    EXPECT_EQ("System.FormatException", ClassNameOf(bad.exception));
    EXPECT_TRUE(s_Log.empty());

    OzmirtObject* logger = NewLogger();
    // With the sink gone, a NullReferenceException shows that the logger got as far as using it.
    Call(ScriptLogger::s_Class, "set_sink", logger, {nullptr});
    int32_t threshold = 0;
    Call(ScriptLogger::s_Class, "set_threshold", logger, {&threshold});
    int32_t warning = 2;
    // Warning is 2, above the threshold of 0, so the write ends at the filter and the null sink is
    // not touched. Error is 0, passes the filter and runs into the null.
    EXPECT_EQ(nullptr, Call(ScriptLogger::s_Class, "Write", logger, {&warning, Text("dropped")}).exception);
    int32_t error = 0;
    EXPECT_EQ("System.NullReferenceException",
              ClassNameOf(Call(ScriptLogger::s_Class, "Write", logger, {&error, Text("accepted")}).exception));
}

// A logger of the tests' own: what the facade hands it, by interface member.
std::vector<std::string> s_Replacement;
// The first parameter is the logger instance, which AddInstanceMethod's functions receive ahead of
// the managed arguments.
void ReplacementWrite(OzmirtObject*, int32_t kind, OzmirtObject*)
{
    s_Replacement.push_back("Write " + std::to_string(kind));
}
void ReplacementWriteWithContext(OzmirtObject*, int32_t kind, OzmirtObject*, Object*)
{
    s_Replacement.push_back("Write with context " + std::to_string(kind));
}
// Records the format as it came: "{0}" in the result shows that the facade leaves the formatting
// to the logger.
void ReplacementWriteFormat(OzmirtObject*, int32_t kind, Object*, OzmirtString* format, OzmirtArray*)
{
    s_Replacement.push_back("WriteFormat " + std::to_string(kind) + " " + Utf8(format));
}
void ReplacementWriteException(OzmirtObject*, OzmirtObject*, Object*)
{
    s_Replacement.push_back("WriteException");
}

TEST_F(ScriptLogging, AReplacementLoggerInstalledInTheStaticReceivesTheFacadesCalls)
{
    // Kept for the whole process, so running the test again does not declare the image and class a
    // second time.
    static OzmirtClass* replacement = nullptr;
    if (replacement == nullptr)
    {
        OzmirtImage* image = ozmirt_image_create("LoggingTests.dll");
        replacement = ozmirt::DeclareClass(image, "Tests", "RecordingLogger", ozmirt::CorlibClass("System", "Object"),
                                           kOzmirtObjectHeaderSize);
        // The facade reaches its logger through interface members, so the class has to carry the
        // interfaces as well as methods of the right names.
        ozmirt::AddInterface(replacement, CoreClass("VirelEngine", "IScriptLogger"));
        ozmirt::AddInterface(replacement, CoreClass("VirelEngine", "ILogSink"));
        ozmirt::AddInstanceMethod<&ReplacementWrite>(replacement, "Write");
        // Shares its managed name with the method above; the parameter list tells the two apart,
        // and this is the overload with a context.
        ozmirt::AddInstanceMethod<&ReplacementWriteWithContext>(replacement, "Write");
        ozmirt::AddInstanceMethod<&ReplacementWriteFormat>(replacement, "WriteFormat");
        ozmirt::AddInstanceMethod<&ReplacementWriteException>(replacement, "WriteException");
    }
    // Held so that the static can be set back below, since the field outlives this test and other
    // tests log through the facade.
    OzmirtObject* shared = Call(facade, "get_sharedLogger", nullptr).reference;
    ASSERT_NE(nullptr, shared);
    *ScriptLog::SharedLoggerField() = ozmirt_object_new(replacement);
    s_Replacement.clear();
    Call(facade, "Message", nullptr, {Text("a")});
    Call(facade, "Warning", nullptr, {Text("b"), context});
    Call(facade, "ErrorFormat", nullptr, {nullptr, Text("{0}"), Arguments({nullptr})});
    Call(facade, "ReportException", nullptr, {NewException("Exception", "c")});
    *ScriptLog::SharedLoggerField() = shared;
    EXPECT_EQ((std::vector<std::string>{"Write 3", "Write with context 2", "WriteFormat 0 {0}", "WriteException"}),
              s_Replacement);
    // Nothing came through the usual handler, so the replacement took the place of the shared
    // logger and was not merely called beside it.
    EXPECT_TRUE(s_Log.empty());
}

// Log receivers of the tests: each records its name; the one named "raises" raises after.
std::vector<std::string> s_Received;
void ReceiverA(OzmirtString* text, OzmirtString*, int32_t kind)
{
    s_Received.push_back("A " + Utf8(text) + " " + std::to_string(kind));
}
void ReceiverB(OzmirtString* text, OzmirtString*, int32_t)
{
    s_Received.push_back("B " + Utf8(text));
}
// Records the trace where ReceiverA records the kind, so between them all three callback
// parameters are checked.
void ReceiverThreaded(OzmirtString* text, OzmirtString* trace, int32_t)
{
    s_Received.push_back("T " + Utf8(text) + " " + Utf8(trace));
}
void ReceiverRaises(OzmirtString*, OzmirtString*, int32_t)
{
    // The entry is made before the raise, so the list shows that the handler ran.
    s_Received.push_back("raises");
    ozmirt::RaiseManaged("System", "InvalidOperationException", "the handler broke");
}

class LogCallback : public ScriptLogging
{
protected:
    void SetUp() override
    {
        // The base set-up comes first because it starts the runtime in which the receivers are
        // declared.
        ScriptLogging::SetUp();
        if (receivers == nullptr)
        {
            OzmirtImage* image = ozmirt_image_create("LogCallbackTests.dll");
            receivers = ozmirt::DeclareClass(image, "Tests", "Receivers", ozmirt::CorlibClass("System", "Object"),
                                             kOzmirtObjectHeaderSize);
            OzmirtType* text = ozmirt::TypeOf(ozmirt::CorlibClass("System", "String"));
            // Declared as the LogType enum, though the native receivers take its value as an
            // int32_t.
            OzmirtType* kind = ozmirt::TypeOf(CoreClass("VirelEngine", "LogType"));
            OzmirtType* none = ozmirt::TypeOf(ozmirt::CorlibClass("System", "Void"));
            a = ozmirt::AddStaticMethodTyped<&ReceiverA>(receivers, "A", none, {text, text, kind});
            b = ozmirt::AddStaticMethodTyped<&ReceiverB>(receivers, "B", none, {text, text, kind});
            threaded = ozmirt::AddStaticMethodTyped<&ReceiverThreaded>(receivers, "T", none, {text, text, kind});
            raises = ozmirt::AddStaticMethodTyped<&ReceiverRaises>(receivers, "Raises", none, {text, text, kind});
        }
        s_Received.clear();
    }
    // The handler fields are static, so a delegate left in them would also be called when a later
    // test delivers a log.
    void TearDown() override
    {
        *Application::MainThreadLogHandlersField() = nullptr;
        *Application::ThreadedLogHandlersField() = nullptr;
    }

    static OzmirtObject* Receiver(OzmirtMethod* method)
    {
        return ozmirt::CreateDelegate(Application::s_LogReceiverClass, nullptr, method);
    }
    // Calls the managed method directly, so a handler's exception comes back in the result. The
    // kind is fixed at 2, which is why the entry of ReceiverA ends in 2.
    CallResult Deliver(const char* text, bool onMainThread)
    {
        int32_t kind = 2;
        return Call(Application::s_Class, "CallLogCallback", nullptr,
                    {Text(text), Text("trace"), &kind, &onMainThread});
    }

    // Static, because each test gets a new fixture object while the declared class lives on. A
    // non-null value here also means that the four methods below are set.
    static inline OzmirtClass* receivers = nullptr;
    static inline OzmirtMethod* a = nullptr;
    static inline OzmirtMethod* b = nullptr;
    static inline OzmirtMethod* threaded = nullptr;
    static inline OzmirtMethod* raises = nullptr;
};

TEST_F(LogCallback, MainThreadHandlersComeFirstInTheOrderAddedThenTheThreadedOnes)
{
    EXPECT_EQ(nullptr, Deliver("unheard", true).exception) << "no handler set";
    *Application::MainThreadLogHandlersField() = ozmirt::DelegateCombine(Receiver(a), Receiver(b));
    *Application::ThreadedLogHandlersField() = Receiver(threaded);
    // A main-thread log runs both lists, while one from another thread runs only the threaded
    // list. So A and B record once and T twice.
    EXPECT_EQ(nullptr, Deliver("on main", true).exception);
    EXPECT_EQ(nullptr, Deliver("off main", false).exception);
    EXPECT_EQ((std::vector<std::string>{"A on main 2", "B on main", "T on main trace", "T off main trace"}),
              s_Received);
}

TEST_F(LogCallback, AHandlersExceptionStopsTheRestAndTheNativeCallerLogsItAndGoesOn)
{
    *Application::MainThreadLogHandlersField() = ozmirt::DelegateCombine(Receiver(raises), Receiver(b));
    *Application::ThreadedLogHandlersField() = Receiver(threaded);
    // The exception leaves the combined delegate at its first entry, so B is skipped, and the
    // threaded handler is not reached either.
    EXPECT_EQ("System.InvalidOperationException", ClassNameOf(Deliver("first", true).exception));
    EXPECT_EQ(std::vector<std::string>{"raises"}, s_Received);

    s_Received.clear();
    ConsoleCapture console;
    // The native path meets the same raising handler, but reports the exception on the console and
    // returns normally, so the next call still goes through.
    DeliverLogToScripts("second", "", 3, true);
    // Off the main thread the raising handler is not called, so the threaded one gets its turn.
    DeliverLogToScripts("third", "", 3, false);
    EXPECT_NE(std::string::npos, console.Text().find("the handler broke"));
    EXPECT_EQ((std::vector<std::string>{"raises", "T third "}), s_Received) << "the caller went on";
}
} // namespace
