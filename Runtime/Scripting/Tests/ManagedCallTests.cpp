/*
 * Exercises managed calls from argument storage to result, and the way script exceptions and stack
 * traces reach the log. The tests use classes of a shared test assembly: they fill a call with
 * typed arguments, invoke it and compare the answer, or count the messages of a refused call. An
 * exception that escapes a managed call ends the process, so those cases run in death-test
 * children that report through stderr. The stack-trace tests catch the exception below that layer
 * and inspect the captured log entries.
 */
#include "Runtime/Scripting/ManagedCall.h"

#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Runtime/Core/Callbacks/GlobalCallbacks.h"
#include "Runtime/Core/Log/LogAssert.h"
#include "Runtime/Core/Testing/ConsoleCapture.h"
#include "Runtime/Scripting/Tests/TestAssembly.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace
{
// Gives the tests the shared classes and a checked method lookup.
class ManagedCallTest : public testing::Test
{
protected:
    void SetUp() override { m_Classes = &testassembly::Get(); }
    const testassembly::Classes& C() const { return *m_Classes; }
    ScriptingMethodPtr Method(ScriptingClassPtr klass, const char* name, int count = -1) const
    {
        // A missing method is reported by name but still returned as null, since gtest's fatal
        // assertions cannot be used in a function that returns a value.
        ScriptingMethodPtr method = ManagedRuntime::FindMethod(klass, name, count);
        EXPECT_NE(nullptr, method) << name;
        return method;
    }

    const testassembly::Classes* m_Classes = nullptr;
};

TEST_F(ManagedCallTest, TypedArgumentsAndResults)
{
    ManagedCall add(Method(C().derived, "Add"));
    add.AddInt(40);
    add.AddInt(2);
    EXPECT_EQ(42, add.InvokeInt());

    ManagedCall negate(Method(C().derived, "Negate"));
    negate.AddBool(true);
    // The argument pointers lead to the stored values; a bool is kept as a single byte, here 1.
    EXPECT_EQ(1u, *static_cast<const uint8_t*>(negate.GetArgumentPointers()[0]));
    EXPECT_FALSE(negate.InvokeBool());

    ManagedCall scale(Method(C().derived, "Scale"));
    scale.AddFloat(1.5f);
    scale.AddFloat(4.0f);
    // The plain Invoke boxes a value result. The class is checked before unboxing, because reading
    // the box as a float is right only if it holds a Single: 1.5 times 4 gives 6.
    ScriptingObjectPtr scaled = scale.Invoke();
    ASSERT_NE(nullptr, scaled);
    EXPECT_EQ(ManagedRuntime::RequireCorlibClass("System", "Single"), ManagedRuntime::GetObjectClass(scaled));
    EXPECT_EQ(6.0f, *static_cast<float*>(ManagedRuntime::Unbox(scaled)));

    ManagedCall greet(Method(C().derived, "Greet"));
    greet.AddString("pins");
    EXPECT_STREQ("Hello, pins", ManagedRuntime::StringToEngineString(greet.InvokeString()).c_str());

    ManagedCall color(Method(C().derived, "ColorToInt"));
    color.AddEnum(5);
    // The call remembers that the value was added as an enum, although the method receives it as a
    // plain number and answers 105 for 5.
    EXPECT_EQ(kManagedArgEnum, color.GetArgumentKind(0));
    EXPECT_EQ(105, color.InvokeInt());

    int32_t out = 0;
    ManagedCall setOut(Method(C().derived, "SetOut"));
    // Passes the address of out itself, so the method writes straight into the local: 21 comes
    // back as 42. The method has no result, so Invoke answers null.
    setOut.AddOutArgument(&out);
    setOut.AddInt(21);
    EXPECT_EQ(nullptr, setOut.Invoke());
    EXPECT_EQ(42, out);

    testassembly::Vec2 a = {1.0f, 2.0f};
    testassembly::Vec2 b = {3.0f, 4.0f};
    ManagedCall dot(Method(C().vec2, "Dot"));
    // Structs are added by address; the result is 1*3 + 2*4 = 11.
    dot.AddStruct(&a);
    dot.AddStruct(&b);
    EXPECT_EQ(11.0f, *static_cast<float*>(ManagedRuntime::Unbox(dot.Invoke())));
}

TEST_F(ManagedCallTest, InstanceValueTargetAndVirtualDispatch)
{
    ScriptingObjectPtr derived = ManagedRuntime::NewObjectNoThrow(C().derived);
    // Writes the field through the native layout of the object, so GetHealth must read the same
    // memory to answer 7.
    reinterpret_cast<testassembly::Base*>(derived)->m_Health = 7;
    ManagedCall health(derived, Method(C().base, "GetHealth"));
    EXPECT_EQ(7, health.InvokeInt());

    ScriptingMethodPtr baseSpeak = Method(C().base, "Speak");
    // Resolution picks the override for the object's real class. The derived Speak answers 2 and
    // the base one 1, so the results show which body ran.
    ScriptingMethodPtr resolved = ManagedRuntime::ResolveVirtualMethod(derived, baseSpeak);
    EXPECT_EQ(C().derived, ManagedRuntime::GetMethodClass(resolved));
    EXPECT_EQ(2, ManagedCall(derived, resolved).InvokeInt());
    EXPECT_EQ(1, ManagedCall(ManagedRuntime::NewObjectNoThrow(C().base), baseSpeak).InvokeInt());
    // The interface's method leads to the same override as the base class's virtual method.
    ScriptingMethodPtr interfaceSpeak = Method(C().speaker, "Speak");
    EXPECT_EQ(resolved, ManagedRuntime::ResolveVirtualMethod(derived, interfaceSpeak));
    // A non-virtual method resolves to itself.
    ScriptingMethodPtr getHealth = Method(C().base, "GetHealth");
    EXPECT_EQ(getHealth, ManagedRuntime::ResolveVirtualMethod(derived, getHealth));

    testassembly::Vec2 value = {3.0f, 4.0f};
    ManagedCall length(Method(C().vec2, "Length2"));
    // An instance method of a value type runs on the address of the struct, with no boxed object:
    // 3*3 + 4*4 = 25.
    length.SetValueTarget(&value);
    EXPECT_EQ(25.0f, *static_cast<float*>(ManagedRuntime::Unbox(length.Invoke())));

    ManagedCall byName = ManagedCall::ManagedCallByName(derived, "Speak");
    EXPECT_EQ(2, byName.InvokeInt());
    // An unknown name gives a call whose method is null, which a caller can test before invoking.
    EXPECT_EQ(nullptr, ManagedCall::ManagedCallByName(derived, "Missing").GetMethod());
    // The path names the assembly, the namespace, the nested classes from the outside in with
    // slashes between them, and the method.
    ManagedCall byPath = ManagedCall::ManagedCallByPath("TestAssembly.dll", "Game.Util", "Outer/Inner/Deep", "Add");
    byPath.AddInt(1);
    byPath.AddInt(2);
    EXPECT_EQ(3, byPath.InvokeInt());
}

TEST_F(ManagedCallTest, ArgumentCountRulesAndCopies)
{
    // The requested Pick takes one parameter and is given two arguments. The strict invoke refuses
    // and answers null; after trimming, the first argument, 5, is the one that remains.
    ManagedCall pick(ManagedRuntime::NewObjectNoThrow(C().derived), Method(C().derived, "Pick", 1));
    pick.AddInt(5);
    pick.AddInt(6);
    EXPECT_EQ(nullptr, pick.InvokeIfArgumentCountMatches());
    EXPECT_EQ(1, pick.TrimArgumentsToMethod());
    EXPECT_EQ(1, pick.GetArgumentCount());
    EXPECT_EQ(5, *static_cast<int32_t*>(ManagedRuntime::Unbox(pick.InvokeIfArgumentCountMatches())));

    ManagedCall none(Method(C().base, "Choose"));
    none.AddInt(1);
    // One argument is dropped and the answer is 0, so the result is the number of arguments left,
    // not the number removed.
    EXPECT_EQ(0, none.TrimArgumentsToMethod());
    EXPECT_EQ(0, none.GetArgumentCount());

    ManagedCall source(Method(C().derived, "Add"));
    source.AddInt(30);
    source.AddInt(12);
    ManagedCall copy(source);
    // A copy must point into its own storage. If it kept the source's pointers, refilling the
    // source with zeros below would turn the copy's 30 + 12 into 0.
    EXPECT_NE(source.GetArgumentPointers()[0], copy.GetArgumentPointers()[0]);
    source.ClearArguments();
    source.AddInt(0);
    source.AddInt(0);
    EXPECT_EQ(42, copy.InvokeInt());
    ManagedCall assigned(Method(C().base, "Choose"));
    // Assignment replaces both the method and the arguments: assigned was made for Choose and now
    // answers for Add.
    assigned = copy;
    ManagedCall& alias = assigned;
    assigned = alias; // self-assignment keeps the arguments
    EXPECT_EQ(42, assigned.InvokeInt());
}

// Sends console text to stderr, where a death test can match it.
bool ConsoleToStderr(int, const char* format, va_list args)
{
    vfprintf(stderr, format, args);
    return false;
}

// Prints the class name of the escaping exception, which proves that the unhandled-exception hook
// was reached before the process ended.
void PrintUnhandled(OzmirtObject* exception, void*)
{
    fprintf(stderr, "unhandled event: %s\n", ozmirt_class_get_name(ozmirt_object_get_class(exception)));
}

// Makes the log entry's context id visible to the parent process, so the test can see that
// SetLogContext took effect.
void RecordInstanceId(const LogEntry* entry, LogType, bool)
{

    fprintf(stderr, "instance id %d\n", entry->instanceId);
}

// Takes one parameter more than a managed call can hold.
int32_t SumOfThirteen(int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f, int32_t g, int32_t h, int32_t i,
                      int32_t j, int32_t k, int32_t l, int32_t m)
{
    return a + b + c + d + e + f + g + h + i + j + k + l + m;
}

// A call that cannot hold every argument is not made with the ones that fitted: had it run, Add
// would have answered a boxed 1, and the wide method would have read a thirteenth slot.
TEST_F(ManagedCallTest, ArgumentListsOverTheLimitAreRefusedNotCut)
{
    ConsoleCapture console;
    ManagedCall add(Method(C().derived, "Add"));
    // Runs 13 times, for 0 to 12. The last value finds no room: it is refused with a message and
    // the count stays at 12.
    for (int i = 0; i <= ManagedCall::kMaxArguments; ++i)
        add.AddInt(i);
    EXPECT_EQ(ManagedCall::kMaxArguments, add.GetArgumentCount());
    EXPECT_EQ(nullptr, add.Invoke());
    // The copy carries over the fact that an argument was lost and is refused as well. That is why
    // the refusal is counted twice below, while the message about the limit came only once, from
    // the failed AddInt.
    ManagedCall copy(add);
    EXPECT_EQ(nullptr, copy.Invoke());
    EXPECT_EQ(1, console.Count("A managed call takes at most 12 arguments."));
    EXPECT_EQ(2, console.Count("The managed call of Add was given more than 12 arguments; it is not made."));

    // Clearing also forgets the overflow, so the same call object can be used again.
    add.ClearArguments();
    add.AddInt(40);
    add.AddInt(2);
    EXPECT_EQ(42, add.InvokeInt());

    // Classes stay declared for the life of the runtime, so a repeated run of this test finds the
    // class and must not declare it again.
    ScriptingClassPtr wideClass = ManagedRuntime::FindClassInImage(C().image, "Game", "Wide");
    if (wideClass == nullptr)
    {
        wideClass = ozmirt::DeclareClass(C().image, "Game", "Wide", ManagedRuntime::GetParentClass(C().base),
                                         kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&SumOfThirteen>(wideClass, "SumOfThirteen");
    }
    ManagedCall wide(Method(wideClass, "SumOfThirteen"));
    // Exactly 12 arguments fit, so nothing overflows here; the call is refused because the method
    // itself needs 13.
    for (int i = 0; i < ManagedCall::kMaxArguments; ++i)
        wide.AddInt(1);
    EXPECT_EQ(nullptr, wide.Invoke());
    EXPECT_EQ(1,
              console.Count("The managed method SumOfThirteen takes 13 parameters; a managed call passes at most 12."));
}

// A call given fewer arguments than the method reads is refused whole: run, the method would
// read a value parameter through an empty slot.
TEST_F(ManagedCallTest, TooFewArgumentsAreRefusedWithoutCalling)
{
    ConsoleCapture console;
    // A marker value: it is still 7 after the loop only if SetOut was never entered.
    int32_t out = 7;
    testassembly::Vec2 a = {1.0f, 2.0f};
    enum Given
    {
        kNothing,
        kOneInt,
        kOneOut,
        kOneStruct
    };
    // Covers int, out and struct parameters, and methods given nothing at all.
    struct Row
    {
        ScriptingClassPtr klass;
        const char* method;
        int parameterCount;
        Given given;
    };
    const Row rows[] = {{C().derived, "Add", 2, kNothing},
                        {C().derived, "Add", 2, kOneInt},
                        {C().derived, "SetOut", 2, kOneOut},
                        {C().vec2, "Dot", 2, kOneStruct},
                        {C().derived, "Pick", 1, kNothing}};
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.method) + " given " + std::to_string(int(row.given)));
        ScriptingMethodPtr method = Method(row.klass, row.method, row.parameterCount);
        ManagedCall call(ManagedRuntime::NewObjectNoThrow(C().derived), method);
        if (row.given == kOneInt)
            call.AddInt(40);
        else if (row.given == kOneOut)
            call.AddOutArgument(&out);
        else if (row.given == kOneStruct)
            call.AddStruct(&a);
        // Built from the real argument count, so the message differs for each row. The capture
        // lives across the whole loop, and equal messages would add up and break the count of
        // three.
        const std::string message = "The managed method " + std::string(row.method) + " takes " +
                                    std::to_string(row.parameterCount) + " parameters but the call was given " +
                                    std::to_string(call.GetArgumentCount()) + "; it is not made.";
        // Starts as a non-null dummy, so the null afterwards shows that even a refused call clears
        // the caller's slot.
        ScriptingObjectPtr exception = reinterpret_cast<ScriptingObjectPtr>(1);
        EXPECT_EQ(nullptr, call.Invoke(&exception));
        EXPECT_EQ(nullptr, exception);
        EXPECT_EQ(0, call.InvokeInt());
        EXPECT_FALSE(call.InvokeBool());
        // One message for each attempt: Invoke, InvokeInt and InvokeBool.
        EXPECT_EQ(3, console.Count(message.c_str()));
    }
    EXPECT_EQ(7, out); // SetOut never ran

    // With the missing argument added the same call runs.
    ManagedCall setOut(Method(C().derived, "SetOut"));
    setOut.AddOutArgument(&out);
    setOut.AddInt(21);
    setOut.Invoke();
    EXPECT_EQ(42, out);
}

// InvokeInt and InvokeBool take value results without boxing them; they must answer what
// unboxing the result of the plain Invoke answers, for every kind of result.
TEST_F(ManagedCallTest, UnboxedResultsAgreeWithTheBoxedInvoke)
{
    ScriptingObjectPtr derived = ManagedRuntime::NewObjectNoThrow(C().derived);
    reinterpret_cast<testassembly::Base*>(derived)->m_Health = 9;
    testassembly::Vec2 a = {1.0f, 2.0f};
    testassembly::Vec2 b = {3.0f, 4.0f};
    int32_t out = 0;
    // Growing the vector moves or copies the calls already in it, so the test also relies on each
    // call's argument pointers following its own storage.
    std::vector<ManagedCall> calls;
    calls.emplace_back(Method(C().derived, "Add"));
    calls.back().AddInt(40);
    calls.back().AddInt(2);
    calls.emplace_back(Method(C().derived, "Add"));
    calls.back().AddInt(-1);
    // The sum is -256, or 0xFFFFFF00. As an int it is not zero, but its first byte in
    // little-endian memory is, so the boxed reading as a bool is false. InvokeBool must look at
    // that one byte and not at the whole int.
    calls.back().AddInt(-255);
    for (bool value : {true, false})
    {
        calls.emplace_back(Method(C().derived, "Negate"));
        calls.back().AddBool(value);
    }
    calls.emplace_back(Method(C().derived, "Scale"));
    calls.back().AddFloat(1.5f);
    calls.back().AddFloat(4.0f);
    calls.emplace_back(Method(C().derived, "ColorToInt"));
    calls.back().AddEnum(5);
    calls.emplace_back(Method(C().derived, "Greet"));
    calls.back().AddString("pins");
    calls.emplace_back(derived, Method(C().base, "GetHealth"));
    calls.emplace_back(derived, ManagedRuntime::ResolveVirtualMethod(derived, Method(C().base, "Speak")));
    calls.emplace_back(Method(C().vec2, "Length2"));
    calls.back().SetValueTarget(&b);
    calls.emplace_back(Method(C().vec2, "Dot"));
    calls.back().AddStruct(&a);
    calls.back().AddStruct(&b);
    calls.emplace_back(Method(C().derived, "SetOut"));
    calls.back().AddOutArgument(&out);
    calls.back().AddInt(21);

    for (ManagedCall& call : calls)
    {
        SCOPED_TRACE(ManagedRuntime::GetMethodName(call.GetMethod()));
        ScriptingObjectPtr boxed = call.Invoke();
        // These stay 0 and false when Invoke returns null, as it does for SetOut, and the unboxed
        // forms must then answer the same.
        int32_t plainInt = 0;
        bool plainBool = false;
        if (boxed != nullptr)
        {
            // Copies raw bytes whatever the result type. For Scale the 6.0f is compared as its bit
            // pattern 0x40C00000, so InvokeInt is expected to reinterpret a float, not convert it.
            memcpy(&plainInt, ManagedRuntime::Unbox(boxed), sizeof(plainInt));
            plainBool = *static_cast<const uint8_t*>(ManagedRuntime::Unbox(boxed)) != 0;
        }
        ScriptingObjectPtr exception = reinterpret_cast<ScriptingObjectPtr>(1);
        EXPECT_EQ(plainInt, call.InvokeInt(&exception));
        EXPECT_EQ(nullptr, exception);
        EXPECT_EQ(plainBool, call.InvokeBool());
    }
    // SetOut ran three times, once per kind of invoke, and each run wrote the same 42.
    EXPECT_EQ(42, out);
}

// The pattern fixes the order of events: the log entry with its context id, then the message with
// both script frames, innermost first, and last the unhandled-exception hook. Passing an exception
// slot does not keep the process alive, and SetLogExceptions(true) makes the call log despite the
// slot.
TEST_F(ManagedCallTest, EscapingExceptionIsLoggedRaisedAndEndsTheProcess)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptingMethodPtr throws = Method(C().thrower, "CallsThrow");
    EXPECT_DEATH(
        {
            SetConsoleHook(ConsoleToStderr);
            GetGlobalCallbackTable().logMessage.Register(RecordInstanceId);
            ozmirt_install_unhandled_exception_hook(PrintUnhandled, nullptr);
            ManagedCall call(throws);
            call.AddString("gutter ball");
            call.SetLogContext(1234);
            ScriptingObjectPtr exception = nullptr;
            call.SetLogExceptions(true);
            call.Invoke(&exception);
        },
        "instance id 1234(.|\n)*System.InvalidOperationException: gutter ball\nGame.Thrower:ThrowInvalid "
        "\\(\\)\nGame.Thrower:CallsThrow \\(\\)(.|\n)*unhandled event: InvalidOperationException");
}

// Turning the logging off changes only the output; the exception still reaches the hook and ends
// the process.
TEST_F(ManagedCallTest, EscapingExceptionEndsTheProcessEvenUnlogged)
{
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ScriptingMethodPtr throws = Method(C().thrower, "ThrowInvalid");
    EXPECT_DEATH(
        {
            ozmirt_install_unhandled_exception_hook(PrintUnhandled, nullptr);
            ManagedCall call(throws);
            call.AddString("x");
            call.SetLogExceptions(false);
            ScriptingObjectPtr exception = nullptr;
            call.Invoke(&exception);
        },
        "unhandled event: InvalidOperationException");
}
} // namespace

namespace
{
// Holds copies of an entry's texts, so a test can check them after the logging call has returned.
struct CapturedEntry
{
    std::string message;
    std::string stackTrace;
    std::string strippedStackTrace;
    int mode = 0;
    int instanceId = 0;
};
// Leads the log callback to the running fixture's list; null outside the fixture, when entries are
// ignored.
std::vector<CapturedEntry>* s_Entries = nullptr;

void CaptureEntry(const LogEntry* entry, LogType, bool)
{
    if (s_Entries != nullptr)
        s_Entries->push_back(
            {entry->message, entry->stackTrace, entry->strippedStackTrace, entry->mode, entry->instanceId});
}

bool SilentConsole(int, const char*, va_list)
{
    return false;
}

// Captures whole log entries and controls the script-side helpers that format exceptions and stack
// traces. Its switches can make a helper throw.
class ScriptStackTraceTest : public ManagedCallTest
{
protected:
    void SetUp() override
    {
        ManagedCallTest::SetUp();
        // The switches live outside the fixture, so they are reset here and again in TearDown; a
        // helper told to throw would otherwise go on throwing in the next test.
        m_Switches = &testassembly::DeclareEngineHelpers();
        *m_Switches = testassembly::EngineHelperSwitches();
        s_Entries = &m_Entries;
        GetGlobalCallbackTable().logMessage.Register(CaptureEntry);
        SetConsoleHook(SilentConsole);
    }
    void TearDown() override
    {
        SetConsoleHook(nullptr);
        GetGlobalCallbackTable().logMessage.Unregister(CaptureEntry);
        s_Entries = nullptr;
        *m_Switches = testassembly::EngineHelperSwitches();
    }
    // Calls InvokeMethod directly, because a ManagedCall would end the process when the exception
    // escapes. The returned object carries a real two-frame trace for the tests to format.
    ScriptingObjectPtr CaughtException()
    {
        // A reference argument goes into the array as the object pointer itself, not as the
        // address of a variable holding it.
        void* arguments[1] = {ManagedRuntime::NewString("strike")};
        ScriptingObjectPtr exception = nullptr;
        ManagedRuntime::InvokeMethod(Method(C().thrower, "CallsThrow"), nullptr, arguments, &exception);
        EXPECT_NE(nullptr, exception);
        return exception;
    }

    testassembly::EngineHelperSwitches* m_Switches = nullptr;
    std::vector<CapturedEntry> m_Entries;
};

TEST_F(ScriptStackTraceTest, LogExceptionUsesTheScriptHelpers)
{
    // The prefix comes before the exception text in the message, and 77 arrives as the entry's
    // instance id.
    ManagedRuntime::LogException(CaughtException(), 77, "Prefix: ");
    ASSERT_EQ(1u, m_Entries.size());
    EXPECT_EQ("Prefix: System.InvalidOperationException: strike\nGame.Thrower:ThrowInvalid ()\n"
              "Game.Thrower:CallsThrow ()\n",
              m_Entries[0].message);
    EXPECT_EQ(0x20100, m_Entries[0].mode);
    EXPECT_EQ(77, m_Entries[0].instanceId);
    EXPECT_EQ(1, m_Switches->postprocessCalls);
}

TEST_F(ScriptStackTraceTest, FailingHelpersAreReportedWithoutRecursion)
{
    ScriptingObjectPtr exception = CaughtException();
    // Makes the extracting helper itself throw. The outputs must then keep what the caller put in,
    // and exactly one entry may be logged: formatting the second exception with the same failing
    // helper could go on forever.
    m_Switches->extractThrows = true;
    core::string message = "unchanged";
    core::string processed, raw, file;
    int errorNumber = 5;
    int line = 9;
    ManagedRuntime::ExtractExceptionInfo(exception, message, processed, raw, errorNumber, file, line);
    EXPECT_STREQ("unchanged", message.c_str());
    EXPECT_EQ(5, errorNumber);
    ASSERT_EQ(1u, m_Entries.size());
    EXPECT_EQ("Couldn't extract exception string from exception (another exception of class "
              "'NotSupportedException' was thrown while processing the stack trace)",
              m_Entries[0].message);

    m_Switches->extractThrows = false;
    // The other helper fails in the same way: the output string keeps its old content instead of
    // becoming empty or half written.
    m_Switches->postprocessThrows = true;
    core::string out = "kept";
    ManagedRuntime::PostprocessStackTrace("trace", out);
    EXPECT_STREQ("kept", out.c_str());
}

TEST_F(ScriptStackTraceTest, LogHookAddsTheScriptTraceOnAttachedThreadsOnly)
{
    // The setting belongs to the process, so the old value is kept and put back below.
    const StackTraceSetting previous = GetStackTraceLogType(kLogTypeLog);
    SetStackTraceLogType(kLogTypeLog, kStackTraceScriptOnly);
    SetStackTraceProvider(ManagedRuntime::LogStackTraceHook);
    LogMessage("from a script", 0, "Script.cs", 12, kLogModeLog);
    // A plain std::thread is not attached to the managed runtime, so the hook has no script stack
    // to walk and adds nothing. Joining before the next message keeps the entries in a fixed order
    // and stops two threads from writing to the list at once.
    std::thread worker([] { LogMessage("from a worker", 0, "Worker.cs", 3, kLogModeLog); });
    worker.join();
    LogMessage("no trace wanted", 0, "Script.cs", 13, kLogModeLog | kLogModeFlagNoStackTrace);
    // The provider and the setting are restored before the first assertion, since a failing ASSERT
    // leaves the test at once and would keep them installed for later tests.
    SetStackTraceProvider(nullptr);
    SetStackTraceLogType(kLogTypeLog, previous);

    ASSERT_EQ(3u, m_Entries.size());
    EXPECT_EQ("Game.Script:Update ()\n[Script.cs line 12]", m_Entries[0].stackTrace);
    // A script-only trace has no native frames to remove, so the stripped form is identical.
    EXPECT_EQ(m_Entries[0].stackTrace, m_Entries[0].strippedStackTrace);
    EXPECT_EQ("", m_Entries[1].stackTrace);
    EXPECT_EQ("", m_Entries[2].stackTrace);
}
} // namespace
