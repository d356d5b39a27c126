/*
 * Checks that ListenerDelegateOver builds a delegate class for a given list of argument classes,
 * and that the class can be instantiated, inspected and invoked. GetClasses declares a small
 * managed image whose static methods are backed by the native listeners here, and the tests bind
 * those methods to delegates. A listener writes what it received into s_Calls, so a comparison
 * covers the whole way from raw argument pointers through Invoke to native parameters. The second
 * test covers argument lists for which null comes back.
 */
#include "Managed/VirelEngine/EngineEventTyped.h"

#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

using namespace virelenginetest;
using namespace VirelEngine::Events;

namespace
{
// A handle value type and a mode enum as the scene notifications pass them.
struct Handle
{
    int32_t value;
};

// The listeners' only output. The table test clears it before each invocation, so one row's text
// cannot satisfy the next.
std::vector<std::string> s_Calls;

void OnHandle(Handle handle)
{
    s_Calls.push_back("handle " + std::to_string(handle.value));
}
// The mode arrives as a plain int32_t because the enum declared in GetClasses has Int32 as its
// underlying type.
void OnHandleAndMode(Handle handle, int32_t mode)
{
    s_Calls.push_back("handle " + std::to_string(handle.value) + " mode " + std::to_string(mode));
}
void OnTwoHandles(Handle previous, Handle next)
{
    s_Calls.push_back("from " + std::to_string(previous.value) + " to " + std::to_string(next.value));
}
void OnTwoTexts(OzmirtString* a, OzmirtString* b)
{
    s_Calls.push_back(Utf8(a) + " " + Utf8(b));
}

struct Classes
{
    OzmirtClass* handle = nullptr;
    OzmirtClass* mode = nullptr;
    OzmirtClass* listeners = nullptr;
};

const Classes& GetClasses()
{
    static Classes c;
    // Runs ahead of the early return and before the declarations, which need a running runtime for
    // the corlib lookups.
    StartRuntime();
    if (c.handle != nullptr)
        return c;
    using namespace ozmirt;
    OzmirtImage* image = ozmirt_image_create("ListenerDelegateTests.dll");
    c.handle = DeclareValueType(image, "Tests", "Handle", int32_t(sizeof(Handle)));
    // The offset counts the object header, although the class size above is that of the bare
    // four-byte value.
    AddField(c.handle, "m_Handle", TypeOf(CorlibClass("System", "Int32")), kOzmirtObjectHeaderSize);
    c.mode = DeclareEnum(image, "Tests", "Mode", CorlibClass("System", "Int32"));
    c.listeners =
        DeclareClass(image, "Tests", "Listeners", CorlibClass("System", "Object"), int32_t(sizeof(OzmirtObject)));
    OzmirtType* voidType = TypeOf(CorlibClass("System", "Void"));
    AddStaticMethodTyped<&OnHandle>(c.listeners, "OnHandle", voidType, {TypeOf(c.handle)});
    AddStaticMethodTyped<&OnHandleAndMode>(c.listeners, "OnHandleAndMode", voidType,
                                           {TypeOf(c.handle), TypeOf(c.mode)});
    AddStaticMethodTyped<&OnTwoHandles>(c.listeners, "OnTwoHandles", voidType, {TypeOf(c.handle), TypeOf(c.handle)});
    // Needs no type list, unlike the three above, whose Handle and Mode classes exist only in this
    // image.
    AddStaticMethod<&OnTwoTexts>(c.listeners, "OnTwoTexts");
    return c;
}
} // namespace

TEST(ListenerDelegates, TheSceneNotificationShapesGetDelegatesThatPassTheirValues)
{
    const Classes& c = GetClasses();
    OzmirtClass* text = ozmirt::CorlibClass("System", "String");
    Handle first = {7};
    Handle second = {-3};
    int32_t mode = 1;
    OzmirtString* a = ozmirt_string_new("gutter");
    OzmirtString* b = ozmirt_string_new("strike");
    struct Row
    {
        const char* what;
        std::vector<OzmirtClass*> arguments;
        const char* listener;
        // A value type is passed as the address of the value, a reference as the object pointer
        // itself; the last row shows the latter.
        std::vector<void*> values;
        std::string expected;
    };
    const Row rows[] = {
        {"a scene handle", {c.handle}, "OnHandle", {&first}, "handle 7"},
        {"a scene handle and a load mode", {c.handle, c.mode}, "OnHandleAndMode", {&first, &mode}, "handle 7 mode 1"},
        {"two scene handles", {c.handle, c.handle}, "OnTwoHandles", {&first, &second}, "from 7 to -3"},
        {"two references", {text, text}, "OnTwoTexts", {a, b}, "gutter strike"},
    };
    for (const Row& row : rows)
    {
        SCOPED_TRACE(row.what);
        const int32_t count = int32_t(row.arguments.size());
        OzmirtClass* delegateClass = ListenerDelegateOver(row.arguments.data(), count);
        ASSERT_NE(nullptr, delegateClass);
        // Definitions are indexed by argument count less one: one argument uses entry 0, two use
        // entry 1.
        EXPECT_EQ(GetTypedEventClasses().delegateDefinitions[count - 1],
                  ozmirt_class_get_generic_definition(delegateClass));
        // Asked again, the same class.
        EXPECT_EQ(delegateClass, ListenerDelegateOver(row.arguments.data(), count));
        OzmirtMethod* listener = FindMethod(c.listeners, row.listener, count);
        ASSERT_NE(nullptr, listener);
        // The target is null because the listeners are static methods.
        OzmirtObject* delegate = ozmirt::CreateDelegate(delegateClass, nullptr, listener);
        ASSERT_NE(nullptr, delegate);
        OzmirtMethod* invoke = FindMethod(delegateClass, "Invoke", count);
        ASSERT_NE(nullptr, invoke);
        // The asynchronous pair of every delegate: the arguments, a callback and a state.
        EXPECT_NE(nullptr, FindMethod(delegateClass, "BeginInvoke", count + 2));
        EXPECT_NE(nullptr, FindMethod(delegateClass, "EndInvoke", 1));
        // Invoke has to show the concrete classes here, not the type parameters of the generic
        // definition.
        for (int32_t i = 0; i < count; ++i)
            EXPECT_EQ(row.arguments[size_t(i)],
                      ozmirt_type_get_class(ozmirt_method_get_param_type(invoke, uint32_t(i))));
        s_Calls.clear();
        // The copy gives a mutable pointer array, which the const row cannot.
        std::vector<void*> values = row.values;
        uint64_t ignored = 0;
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke_unboxed(invoke, delegate, values.data(), &ignored, &exception);
        // The streamed message is evaluated only when the assertion fails, so MessageOf is not
        // called with null.
        ASSERT_EQ(nullptr, exception) << MessageOf(exception);
        EXPECT_EQ(std::vector<std::string>{row.expected}, s_Calls);
    }
}

TEST(ListenerDelegates, ShapesOutsideTheDefinitionsGetNone)
{
    const Classes& c = GetClasses();
    // Five entries keep a count of 5 within the array, so the count alone is the reason for the
    // refusal.
    OzmirtClass* five[] = {c.handle, c.handle, c.handle, c.handle, c.handle};
    EXPECT_EQ(nullptr, ListenerDelegateOver(five, 0));
    EXPECT_EQ(nullptr, ListenerDelegateOver(five, 5));
    OzmirtClass* withNull[] = {c.handle, nullptr};
    EXPECT_EQ(nullptr, ListenerDelegateOver(withNull, 2));
    EXPECT_EQ(nullptr, ListenerDelegateOver(nullptr, 1));
}
