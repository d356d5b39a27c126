/*
 * Follows an unhandled exception through the native hook and then the managed handlers in the
 * order they were subscribed. The hook and both handlers append a line to s_Seen, so one
 * comparison checks who ran, in what order and with what data. Handlers are created and subscribed
 * through static methods of a managed test class, invoked by the runtime. The hook and the
 * handlers outlive a single report, so the test removes each of them itself.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include "Runtime/Core/Testing/ConsoleCapture.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace
{
using namespace ozmirt_test;

OzmirtClass* s_Catcher = nullptr;
std::vector<std::string> s_Seen;

// Builds one line from everything a handler is given: for an exception "escaped" without a sender
// it is "null sender NotSupportedException escaped", with " terminating" added when the arguments
// say so.
void Catch(OzmirtObject* sender, OzmirtObject* args)
{
    OzmirtObject* exception = ozmirt::UnhandledExceptionEventArgsGetException(args);
    s_Seen.push_back(std::string(sender == nullptr ? "null sender " : "sender ") + ClassNameOf(exception) + " " +
                     ToText(ozmirt_exception_get_message(exception)) +
                     (ozmirt::UnhandledExceptionEventArgsIsTerminating(args) ? " terminating" : ""));
}
// Records itself before raising, as nothing after the raise could show that it was reached.
void CatchAndFail(OzmirtObject*, OzmirtObject*)
{
    s_Seen.push_back("failing handler");
    ozmirt::RaiseManaged("System", "InvalidOperationException", "handler failed");
}
void NativeHook(OzmirtObject* exception, void*)
{
    s_Seen.push_back("native " + ClassNameOf(exception));
}

// The target is null because the methods it binds, Catch and CatchAndFail, are static.
OzmirtObject* MakeHandler(OzmirtString* name)
{
    return ozmirt::CreateDelegate(ozmirt::UnhandledExceptionEventHandlerClass(), nullptr,
                                  MethodNamed(s_Catcher, ToText(name).c_str()));
}
void Subscribe(OzmirtObject* handler, bool add)
{
    if (add)
        ozmirt::AddUnhandledExceptionHandler(handler);
    else
        ozmirt::RemoveUnhandledExceptionHandler(handler);
}

// Delegates are made under a managed call, as managed code makes them.
OzmirtObject* Handler(const char* method)
{
    // Without a place for the exception a failed creation could not be told from a null handler;
    // the expectation below reports it.
    OzmirtObject* exception = nullptr;
    void* arguments[] = {ozmirt_string_new(method)};
    OzmirtObject* handler = ozmirt_runtime_invoke(MethodNamed(s_Catcher, "Make"), nullptr, arguments, &exception);
    EXPECT_EQ(nullptr, exception);
    return handler;
}

class OzmirtAppDomainTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        // Without an image nothing is declared, and s_Catcher keeps the value it had.
        OzmirtImage* image = NewImageOnce("AppDomainTest.dll");
        if (image == nullptr)
            return;
        s_Catcher =
            ozmirt::DeclareClass(image, "Kit.Domain", "Catcher", Corlib("System", "Object"), kOzmirtObjectHeaderSize);
        OzmirtType* voidType = ozmirt::TypeOf(Corlib("System", "Void"));
        OzmirtType* argsType = ozmirt::TypeOf(Corlib("System", "UnhandledExceptionEventArgs"));
        OzmirtType* objectType = ozmirt::TypeOf(Corlib("System", "Object"));
        // The C++ signatures show plain OzmirtObject pointers, so the managed parameter types are
        // given by hand to match the handler delegate. The two helpers below use the variant
        // without explicit types.
        ozmirt::AddStaticMethodTyped<&Catch>(s_Catcher, "Catch", voidType, {objectType, argsType});
        ozmirt::AddStaticMethodTyped<&CatchAndFail>(s_Catcher, "CatchAndFail", voidType, {objectType, argsType});
        ozmirt::AddStaticMethod<&MakeHandler>(s_Catcher, "Make");
        ozmirt::AddStaticMethod<&Subscribe>(s_Catcher, "Subscribe");
    }

    void Subscribed(OzmirtObject* handler, bool add)
    {
        OzmirtObject* exception = nullptr;
        // A reference argument is passed as the pointer itself, a value such as the bool by its
        // address.
        void* arguments[] = {handler, &add};
        ozmirt_runtime_invoke(MethodNamed(s_Catcher, "Subscribe"), nullptr, arguments, &exception);
        EXPECT_EQ(nullptr, exception);
    }
};

TEST_F(OzmirtAppDomainTest, ReportedExceptionsReachTheNativeHookThenTheManagedHandlers)
{
    OzmirtObject* exception = reinterpret_cast<OzmirtObject*>(
        ozmirt_exception_from_name_msg(ozmirt_get_corlib(), "System", "NotSupportedException", "escaped"));
    OzmirtObject* catcher = Handler("Catch");
    OzmirtObject* failing = Handler("CatchAndFail");
    ozmirt_install_unhandled_exception_hook(NativeHook, nullptr);
    // The failing handler goes first on purpose: only then does the missing line of the second one
    // show that the chain stopped.
    Subscribed(failing, true);
    Subscribed(catcher, true);
    s_Seen.clear();
    ConsoleCapture console;
    ozmirt_invoke_unhandled_exception_hook(exception);
    // The failing handler stops the ones after it; its exception is logged.
    EXPECT_EQ((std::vector<std::string>{"native NotSupportedException", "failing handler"}), s_Seen);
    EXPECT_TRUE(console.Contains("InvalidOperationException escaped a handler")) << console.Text();

    // With the failing handler gone, the same exception reaches the catcher, which shows it was
    // still subscribed.
    Subscribed(failing, false);
    s_Seen.clear();
    ozmirt_invoke_unhandled_exception_hook(exception);
    EXPECT_EQ((std::vector<std::string>{"native NotSupportedException", "null sender NotSupportedException escaped"}),
              s_Seen);

    // Takes away both remaining receivers. The empty list that follows also proves that no handler
    // or hook is left behind.
    Subscribed(catcher, false);
    ozmirt_install_unhandled_exception_hook(nullptr, nullptr);
    s_Seen.clear();
    ozmirt_invoke_unhandled_exception_hook(exception);
    EXPECT_TRUE(s_Seen.empty());
}
} // namespace
