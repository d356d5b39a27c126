#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"

#include "Runtime/Core/Log/LogAssert.h"

#include <gtest/gtest.h>

#include <string>

namespace
{
OzmirtClass* s_Kit = nullptr;
OzmirtMethod* s_Inner = nullptr;

std::string ToText(OzmirtString* string)
{
    std::string text;
    for (int32_t i = 0; i < ozmirt_string_length(string); ++i)
        text += char(ozmirt_string_chars(string)[i]);
    return text;
}

void Inner(int32_t value)
{
    if (value < 0)
        ozmirt::RaiseManaged("System", "IndexOutOfRangeException", "negative");
}

int32_t Outer(int32_t value)
{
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
    return exception != nullptr ? 1 : 0;
}

class OzmirtExceptionTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        if (!ozmirt_is_running())
            ozmirt_init("Kit Test Domain");
        // Another suite may have restarted the runtime, which takes the image with it.
        if (ozmirt_image_loaded("KitTest.dll") != nullptr)
            return;
        OzmirtImage* image = ozmirt_image_create("KitTest.dll");
        s_Kit = ozmirt::DeclareClass(image, "Kit", "Calls", ozmirt::CorlibClass("System", "Object"),
                                     kOzmirtObjectHeaderSize);
        s_Inner = ozmirt::AddStaticMethod<&Inner>(s_Kit, "Inner");
        ozmirt::AddStaticMethod<&Outer>(s_Kit, "Outer");
        ozmirt::AddStaticMethod<&CatchesNested>(s_Kit, "CatchesNested");
    }

    OzmirtObject* Call(const char* name, int32_t value, OzmirtObject** exception)
    {
        void* arguments[1] = {&value};
        return ozmirt_runtime_invoke(Find(name), nullptr, arguments, exception);
    }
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
    OzmirtObject* exception = reinterpret_cast<OzmirtObject*>(1);
    OzmirtObject* result = Call("Outer", 4, &exception);
    EXPECT_EQ(nullptr, exception);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(5, *static_cast<int32_t*>(ozmirt_object_unbox(result)));

    result = Call("Outer", -1, &exception);
    EXPECT_EQ(nullptr, result);
    ASSERT_NE(nullptr, exception);
    EXPECT_STREQ("IndexOutOfRangeException", ozmirt_class_get_name(ozmirt_object_get_class(exception)));
    EXPECT_EQ("negative", ToText(ozmirt_exception_get_message(exception)));
    EXPECT_EQ("Kit.Calls:Inner ()\nKit.Calls:Outer ()\n", ToText(ozmirt_exception_get_stack_trace(exception)));

    result = Call("CatchesNested", -1, &exception);
    EXPECT_EQ(nullptr, exception);
    ASSERT_NE(nullptr, result);
    EXPECT_EQ(1, *static_cast<int32_t*>(ozmirt_object_unbox(result)));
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
    EXPECT_EQ(strong, ozmirt_gchandle_new(object, 1));
    EXPECT_EQ(nullptr, ozmirt_gchandle_get_target(0));
    ozmirt_gchandle_free(strong);
}

bool s_Logged = false;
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
} // namespace
