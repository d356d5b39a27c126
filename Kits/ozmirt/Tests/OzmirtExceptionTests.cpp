/*
 * Exercises managed exceptions, the boxed and unboxed ways to invoke a method, and the reuse of
 * freed GC handles. Native functions are declared as methods of Kit.Calls, and most tests invoke
 * them by name through Call and Find. Three of them go on to call s_Inner, which throws for
 * negative values, so the sign of the argument decides whether an exception starts. It then either
 * leaves through the exception out parameter of the invoke or is caught on the way. SetUpTestSuite
 * must have filled s_Kit and s_Inner before any of this works.
 */
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace
{
OzmirtClass* s_Kit = nullptr;
OzmirtMethod* s_Inner = nullptr;

// Narrows each character to one char, so it suits ASCII text only.
std::string ExceptionText(OzmirtString* string)
{
    std::string text;
    for (int32_t i = 0; i < ozmirt_string_length(string); ++i)
        text += char(ozmirt_string_chars(string)[i]);
    return text;
}

void ThrowingInner(int32_t value)
{
    if (value < 0)
        ozmirt::RaiseManaged("System", "IndexOutOfRangeException", "negative");
}

// The addition is reached only if the inner call returns: 4 gives 5, while -1 leaves through
// CallManaged without a result.
int32_t ThrowingOuter(int32_t value)
{
    // Value arguments are passed by address, so the variable has to outlive the call.
    void* arguments[1] = {&value};
    ozmirt::CallManaged(s_Inner, nullptr, arguments);
    return value + 1;
}

// A nested native-to-managed call keeps its own boundary: its exception does not reach the caller.
int32_t CatchesNested(int32_t value)
{
    void* arguments[1] = {&value};
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(s_Inner, nullptr, arguments, &exception);
    // The exception ends here as plain data: -1 gives the ordinary result 1, and the outer invoke
    // reports nothing.
    return exception != nullptr ? 1 : 0;
}

// A protected block inside managed code: the exception stops there and the method goes on, or,
// for values below -1, raises it again.
int32_t CatchesInBlock(int32_t value)
{
    void* arguments[1] = {&value};
    // Gives the exception that left the block, or null if the block ran to its end.
    OzmirtObject* caught = ozmirt::CatchManaged([&] { ozmirt::CallManaged(s_Inner, nullptr, arguments); });
    // 4 gives 0 and -1 gives 1, but -2 raises the caught object again and doesn't reach the
    // return. As it is the same object, its message and the frames gathered so far go with it.
    if (caught != nullptr && value < -1)
        ozmirt_raise_exception(caught);
    return caught != nullptr ? 1 : 0;
}

// Results of every shape the unboxed invoke must agree on with the boxed one.
struct Wide
{
    // Two of these take 16 bytes, too many for the 8-byte slot of the unboxed invoke, so this
    // result has to come back boxed.
    int64_t a;
    int64_t b;
    static OzmirtClass* s_Class;
};
OzmirtClass* Wide::s_Class = nullptr;

bool IsEven(int32_t value)
{
    return value % 2 == 0;
}
double Half(int32_t value)
{
    return value / 2.0;
}
Wide Spread(int32_t value)
{
    // Widened before the negation, so that even the smallest int32_t has a valid negative. 9 gives
    // {9, -9}.
    return {value, -int64_t(value)};
}
// A reference result (a new string each call).
OzmirtString* Name(int32_t value)
{
    // Zero gives a null reference, a valid result that must not be mistaken for an exception.
    return value != 0 ? ozmirt_string_new("named") : nullptr;
}
void Discard(int32_t) {}
// Declared with a hand-written invoker, as a runtime without signatures would: it boxes itself.
OzmirtObject* HandWrittenSquare(OzmirtMethod*, void*, void** args)
{
    const int32_t value = *static_cast<int32_t*>(args[0]) * *static_cast<int32_t*>(args[0]);
    return ozmirt_value_box(ozmirt::CorlibClass("System", "Int32"), &value);
}

class OzmirtExceptionTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // The runtime is shared by the whole process, and an earlier suite may have started it
        // already.
        if (!ozmirt_is_running())
            ozmirt_init("Kit Test Domain");
        // Another suite may have restarted the runtime, which takes the image with it.
        if (ozmirt_image_loaded("KitTest.dll") != nullptr)
            return;
        OzmirtImage* image = ozmirt_image_create("KitTest.dll");
        s_Kit = ozmirt::DeclareClass(image, "Kit", "Calls", ozmirt::CorlibClass("System", "Object"),
                                     kOzmirtObjectHeaderSize);
        s_Inner = ozmirt::AddStaticMethod<&ThrowingInner>(s_Kit, "Inner");
        ozmirt::AddStaticMethod<&ThrowingOuter>(s_Kit, "Outer");
        ozmirt::AddStaticMethod<&CatchesNested>(s_Kit, "CatchesNested");
        ozmirt::AddStaticMethod<&CatchesInBlock>(s_Kit, "CatchesInBlock");
        // Set before Spread is added, whose result type this is.
        Wide::s_Class = ozmirt::DeclareValueType(image, "Kit", "Wide", int32_t(sizeof(Wide)));
        ozmirt::AddStaticMethod<&IsEven>(s_Kit, "IsEven");
        ozmirt::AddStaticMethod<&Half>(s_Kit, "Half");
        ozmirt::AddStaticMethod<&Spread>(s_Kit, "Spread");
        ozmirt::AddStaticMethod<&Name>(s_Kit, "Name");
        ozmirt::AddStaticMethod<&Discard>(s_Kit, "Discard");
        // The result type, parameter types and flags are spelled out here, because the invoker's
        // own C++ signature says nothing about them.
        ozmirt::AddMethod(s_Kit, "HandWrittenSquare", ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32")),
                          {ozmirt::TypeOf(ozmirt::CorlibClass("System", "Int32"))},
                          kOzmirtMethodAttrPublic | kOzmirtMethodAttrStatic, &HandWrittenSquare);
    }

    OzmirtObject* Call(const char* name, int32_t value, OzmirtObject** exception)
    {
        void* arguments[1] = {&value};
        return ozmirt_runtime_invoke(Find(name), nullptr, arguments, exception);
    }
    // The iterator starts as null and is moved on by each call until no method is left. The first
    // match wins, so overloads can't be told apart by this; an unknown name gives null.
    OzmirtMethod* Find(const char* name)
    {
        void* iter = nullptr;
        while (OzmirtMethod* method = ozmirt_class_get_methods(s_Kit, &iter))
            if (std::string(ozmirt_method_get_name(method)) == name)
                return method;
        return nullptr;
    }
};

TEST_F(OzmirtExceptionTest, ExceptionCrossesManagedFramesAndStopsAtTheBoundary)
{
    // A non-null start value shows that a successful invoke clears the out parameter itself.
    OzmirtObject* exception = reinterpret_cast<OzmirtObject*>(1);
    OzmirtObject* result = Call("Outer", 4, &exception);
    EXPECT_EQ(nullptr, exception);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(5, *static_cast<int32_t*>(ozmirt_object_unbox(result)));

    result = Call("Outer", -1, &exception);
    EXPECT_EQ(nullptr, result);
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("IndexOutOfRangeException", ozmirt_class_get_name(ozmirt_object_get_class(exception)));
    EXPECT_EQ("negative", ExceptionText(ozmirt_exception_get_message(exception)));
    // Frames are listed from the innermost outwards, one per line.
    EXPECT_EQ("Kit.Calls:Inner ()\nKit.Calls:Outer ()\n", ExceptionText(ozmirt_exception_get_stack_trace(exception)));

    // The exception variable still holds the previous failure here, so the null expected next has
    // to come from this invoke.
    result = Call("CatchesNested", -1, &exception);
    EXPECT_EQ(nullptr, exception);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(1, *static_cast<int32_t*>(ozmirt_object_unbox(result)));
}

TEST_F(OzmirtExceptionTest, AProtectedBlockStopsTheExceptionOrRaisesItAgainUnchanged)
{
    struct Row
    {
        int32_t value;
        int32_t result; // -1: the exception reaches the boundary
    };
    for (const Row& row : {Row{4, 0}, Row{-1, 1}, Row{-2, -1}})
    {
        SCOPED_TRACE(row.value);
        OzmirtObject* exception = nullptr;
        OzmirtObject* result = Call("CatchesInBlock", row.value, &exception);
        if (row.result < 0)
        {
            ASSERT_NE(nullptr, exception);
            EXPECT_EQ(nullptr, result);
            EXPECT_EQ("negative", ToText(ozmirt_exception_get_message(exception)));
            EXPECT_EQ("Kit.Calls:Inner ()\nKit.Calls:CatchesInBlock ()\n",
                      ToText(ozmirt_exception_get_stack_trace(exception)));
            continue;
        }
        EXPECT_EQ(nullptr, exception);
        ASSERT_NE(nullptr, result);
        EXPECT_EQ(row.result, *static_cast<int32_t*>(ozmirt_object_unbox(result)));
    }
    // The frames inside the block were let go: a later exception names only its own.
    OzmirtObject* exception = nullptr;
    Call("Outer", -1, &exception);
    ASSERT_NE(nullptr, exception);
    EXPECT_EQ("Kit.Calls:Inner ()\nKit.Calls:Outer ()\n", ToText(ozmirt_exception_get_stack_trace(exception)));
}

TEST_F(OzmirtExceptionTest, BadCallsBecomeManagedExceptions)
{
    struct Row
    {
        OzmirtMethod* method;
        void* instance;
        void** args;
        const char* exceptionClass;
    };
    OzmirtClass* exceptionClass = ozmirt::CorlibClass("System", "Exception");
    void* iter = nullptr;
    OzmirtMethod* getMessage = nullptr;
    while (OzmirtMethod* method = ozmirt_class_get_methods(exceptionClass, &iter))
        if (std::string(ozmirt_method_get_name(method)) == "get_Message")
            getMessage = method;
    // The first row calls an instance method without an instance; the second calls a method that
    // takes one argument without an argument array.
    const Row rows[] = {
        {getMessage, nullptr, nullptr, "NullReferenceException"},
        {Find("Outer"), nullptr, nullptr, "ArgumentException"},
    };
    for (const Row& row : rows)
    {
        ASSERT_NE(nullptr, row.method);
        OzmirtObject* exception = nullptr;
        EXPECT_EQ(nullptr, ozmirt_runtime_invoke(row.method, row.instance, row.args, &exception));
        ASSERT_NE(nullptr, exception) << row.exceptionClass;
        EXPECT_STREQ(row.exceptionClass, ozmirt_class_get_name(ozmirt_object_get_class(exception)));
    }
}

TEST_F(OzmirtExceptionTest, MethodWithoutBodyRaisesMissingMethod)
{
    OzmirtClass* enumerator = ozmirt::CorlibClass("System.Collections", "IEnumerator");
    ASSERT_NE(nullptr, enumerator);
    void* iter = nullptr;
    // A method of an interface has no body to run. The instance is null as well, yet the missing
    // body is what has to be reported, not a null reference.
    OzmirtMethod* moveNext = ozmirt_class_get_methods(enumerator, &iter);
    OzmirtObject* exception = nullptr;
    EXPECT_EQ(nullptr, ozmirt_runtime_invoke(moveNext, nullptr, nullptr, &exception));
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("MissingMethodException", ozmirt_class_get_name(ozmirt_object_get_class(exception)));
}

TEST_F(OzmirtExceptionTest, FreedHandlesAreReusedAndReadNull)
{
    OzmirtObject* object = ozmirt_object_new(s_Kit);
    const uint32_t strong = ozmirt_gchandle_new(object, 1);
    const uint32_t weak = ozmirt_gchandle_new_weak(object, 0);
    EXPECT_EQ(object, ozmirt_gchandle_get_target(strong));
    EXPECT_EQ(object, ozmirt_gchandle_get_target(weak));
    ozmirt_gchandle_free(strong);
    ozmirt_gchandle_free(weak);
    EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(strong));
    EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(weak));
    // The freed strong handle's number is given out again, so a stale copy of it would now reach
    // the new target.
    EXPECT_EQ(strong, ozmirt_gchandle_new(object, 1));
    // Zero stands for no handle, and reading it gives null.
    EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(0));
    ozmirt_gchandle_free(strong);
}

bool s_Logged = false;
// The text is ignored; that something was logged is all the test needs to know.
bool NoteConsole(int, const char*, va_list)
{
    s_Logged = true;
    return false;
}

TEST_F(OzmirtExceptionTest, FreeingAHandleTwiceIsLoggedAndLeavesTheTableSound)
{
    OzmirtObject* object = ozmirt_object_new(s_Kit);
    const uint32_t handle = ozmirt_gchandle_new(object, 1);
    ozmirt_gchandle_free(handle);
    // Installed after the valid free and removed right after the two bad ones, so that only their
    // logging is noted.
    SetConsoleHook(NoteConsole);
    s_Logged = false;
    ozmirt_gchandle_free(handle);
    ozmirt_gchandle_free(0xFFFFFFF0u);
    SetConsoleHook(nullptr);
    EXPECT_TRUE(s_Logged);
    // Had the second free queued the slot again, these two would share it.
    const uint32_t first = ozmirt_gchandle_new(object, 1);
    const uint32_t second = ozmirt_gchandle_new(object, 1);
    EXPECT_NE(first, second);
    ozmirt_gchandle_free(first);
    ozmirt_gchandle_free(second);
}
// The unboxed invoke is the fast path of the boxed one: for every result shape it must hand back
// the same value, without a box exactly where the value fits in 8 bytes and the method has a
// generated invoker.
TEST_F(OzmirtExceptionTest, UnboxedInvokeAgreesWithTheBoxedInvoke)
{
    struct Row
    {
        const char* method;
        int32_t argument;
        bool storesValue; // the result comes back in valueResult, not as an object
    };
    // Outer with -7 throws, so its storesValue isn't looked at. Discard has no result and counts
    // as stored, with a value of 0. HandWrittenSquare's four bytes would fit, but its invoker
    // makes the box itself, so an object comes back.
    const Row rows[] = {
        {"Outer", 4, true},
        {"Outer", -7, false},
        {"IsEven", 6, true},
        {"IsEven", 3, true},
        {"Half", 5, true},
        {"Spread", 9, false},
        {"Name", 1, false},
        {"Name", 0, false},
        {"Discard", 1, true},
        {"CatchesNested", -1, true},
        {"HandWrittenSquare", 12, false},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(std::string(row.method) + " " + std::to_string(row.argument));
        OzmirtObject* plainException = nullptr;
        OzmirtObject* plain = Call(row.method, row.argument, &plainException);
        int32_t argument = row.argument;
        void* arguments[1] = {&argument};
        // A nonzero start value shows that the slot is written in every case: with the result, or
        // with 0 when an object or an exception comes back.
        uint64_t value = 0xFEEDu;
        OzmirtObject* fastException = reinterpret_cast<OzmirtObject*>(1);
        OzmirtObject* fast =
            ozmirt_runtime_invoke_unboxed(Find(row.method), nullptr, arguments, &value, &fastException);

        // Both invokes must agree on whether the call failed before anything else can be compared.
        ASSERT_EQ(plainException == nullptr, fastException == nullptr);
        if (plainException != nullptr)
        {
            // The exception travels exactly as through the boxed invoke.
            EXPECT_EQ(nullptr, fast);
            EXPECT_EQ(0u, value);
            EXPECT_EQ(ozmirt_object_get_class(plainException), ozmirt_object_get_class(fastException));
            EXPECT_EQ(ExceptionText(ozmirt_exception_get_message(plainException)),
                      ExceptionText(ozmirt_exception_get_message(fastException)));
            EXPECT_EQ(ExceptionText(ozmirt_exception_get_stack_trace(plainException)),
                      ExceptionText(ozmirt_exception_get_stack_trace(fastException)));
            continue;
        }
        if (row.storesValue)
        {
            EXPECT_EQ(nullptr, fast);
            // Starts at zero because a short result fills only part of it: IsEven copies one byte,
            // and the rest of the slot has to be zero too. Half with 5 compares the eight bytes of
            // 2.5. For Discard there is no box, so the expected value stays 0.
            uint64_t expected = 0;
            if (plain != nullptr)
                memcpy(&expected, ozmirt_object_unbox(plain),
                       size_t(ozmirt_class_instance_size(ozmirt_object_get_class(plain)) - kOzmirtObjectHeaderSize));
            EXPECT_EQ(expected, value);
            continue;
        }
        EXPECT_EQ(0u, value);
        ASSERT_EQ(plain == nullptr, fast == nullptr);
        // Name with 0 ends here: null from both invokes, and no exception.
        if (plain == nullptr)
            continue;
        OzmirtClass* klass = ozmirt_object_get_class(plain);
        EXPECT_EQ(klass, ozmirt_object_get_class(fast));
        // Values are compared byte by byte without the object header: 16 bytes for Spread, 4 for
        // the square of 12, which is 144. Strings are compared by their text, as the two objects
        // differ.
        if (ozmirt_class_is_valuetype(klass))
            EXPECT_EQ(0, memcmp(ozmirt_object_unbox(plain), ozmirt_object_unbox(fast),
                                size_t(ozmirt_class_instance_size(klass) - kOzmirtObjectHeaderSize)));
        else // each call makes its own string
            EXPECT_EQ(ExceptionText(reinterpret_cast<OzmirtString*>(plain)),
                      ExceptionText(reinterpret_cast<OzmirtString*>(fast)));
    }
}
} // namespace
