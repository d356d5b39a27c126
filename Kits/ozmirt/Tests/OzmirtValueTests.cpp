/*
 * Tests weak references and the text forms of GUIDs. Objects that must be collected are made on a
 * thread that has ended by the time another one collects, so no live stack refers to them. The
 * GUID test gives accepted and refused texts to TryParseGuid, and sends the refused ones through
 * the managed method Parse as well, to see the exception raised. The suite setup declares that
 * method in s_ValueCalls.
 */
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/Tests/OzmirtTestSupport.h"

#include <gtest/gtest.h>

#include <string>
#include <thread>

namespace
{
using namespace ozmirt_test;

OzmirtClass* s_ValueCalls = nullptr;

// ParseGuid raises on bad text, so it is called through this method under ozmirt_runtime_invoke,
// which hands the exception back.
ozmirt::Guid Parse(OzmirtString* text)
{
    return ozmirt::ParseGuid(text);
}

class OzmirtValueTest : public testing::Test
{
protected:
    static void SetUpTestSuite()
    {
        OzmirtImage* image = NewImageOnce("ValueTest.dll");
        if (image == nullptr)
            return;
        s_ValueCalls =
            ozmirt::DeclareClass(image, "Kit.Values", "Calls", Corlib("System", "Object"), kOzmirtObjectHeaderSize);
        ozmirt::AddStaticMethod<&Parse>(s_ValueCalls, "Parse");
    }

    // Runs fn on a thread of its own, attached for it, so nothing of it stays on this stack.
    template <typename Fn> static void OnExitedThread(Fn fn)
    {
        std::thread worker(
            [&]
            {
                OzmirtThread* thread = ozmirt_thread_attach(ozmirt_get_root_domain());
                fn();
                ozmirt_thread_detach(thread);
            });
        worker.join();
    }
};

TEST_F(OzmirtValueTest, WeakReferenceLetsItsTargetGoAndIsClearedAfterCollection)
{
    // Handles are plain numbers, so carrying them out of the worker puts no object address on the
    // main thread's stack.
    uint32_t kept = 0;
    uint32_t keptTarget = 0;
    OnExitedThread(
        [&]
        {
            OzmirtObject* target = &ozmirt_string_new("dropped")->header;
            OzmirtObject* weak = ozmirt::WeakReferenceNew(target, false);
            EXPECT_EQ(target, ozmirt::WeakReferenceGetTarget(weak));
            EXPECT_TRUE(ozmirt::WeakReferenceIsAlive(weak));
            // A strong handle on the weak reference, not on its target: the reference survives the
            // collection while "dropped" has nothing to keep it.
            kept = ozmirt_gchandle_new(weak, 0);
            // A second reference whose target is held elsewhere.
            OzmirtObject* held = &ozmirt_string_new("held")->header;
            keptTarget = ozmirt_gchandle_new(held, 0);
            ozmirt::WeakReferenceSetTarget(ozmirt::WeakReferenceNew(nullptr, false), held);
        });
    OnExitedThread(
        []
        {
            // The thread that made the objects has already been joined, and this one never saw
            // them.
            ozmirt_gc_collect();
            ozmirt_gc_collect();
        });
    OzmirtObject* weak = ozmirt_gchandle_get_target(kept);
    ASSERT_NE(nullptr, weak);
    EXPECT_EQ(nullptr, ozmirt::WeakReferenceGetTarget(weak));
    EXPECT_FALSE(ozmirt::WeakReferenceIsAlive(weak));

    // Setting it as a weak target did not harm "held", which its own strong handle kept.
    OzmirtObject* held = ozmirt_gchandle_get_target(keptTarget);
    OzmirtObject* again = ozmirt::WeakReferenceNew(held, true);
    ozmirt::WeakReferenceSetTarget(again, nullptr);
    EXPECT_EQ(nullptr, ozmirt::WeakReferenceGetTarget(again));
    // A reference whose target was collected can take a new one and answers with it again.
    ozmirt::WeakReferenceSetTarget(weak, held);
    EXPECT_EQ(held, ozmirt::WeakReferenceGetTarget(weak));
    ozmirt_gchandle_free(kept);
    ozmirt_gchandle_free(keptTarget);
}

TEST_F(OzmirtValueTest, GuidTextForms)
{
    // 0xd9cb is 55755, above the int16_t maximum of 32767, so the braces need the cast; it is
    // stored as -9781. The last eight bytes stand in the order of the text.
    const ozmirt::Guid expected = {
        0x0f8fad5b, int16_t(0xd9cb), 0x469f, {0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e}};
    const char* const good[] = {
        "0f8fad5b-d9cb-469f-a165-70867728950e",   "0F8FAD5B-D9CB-469F-A165-70867728950E",
        "0f8fad5bd9cb469fa16570867728950e",       "{0f8fad5b-d9cb-469f-a165-70867728950e}",
        "(0f8fad5b-d9cb-469f-a165-70867728950e)", "  0f8fad5b-d9cb-469f-a165-70867728950e\t",
    };
    for (const char* text : good)
    {
        SCOPED_TRACE(text);
        ozmirt::Guid guid;
        // A failed parse must stop the test here, since the checks below read guid.
        ASSERT_TRUE(ozmirt::TryParseGuid(ozmirt_string_new(text), &guid));
        EXPECT_TRUE(ozmirt::GuidEquals(expected, guid));
        // Upper case, missing dashes, brackets and surrounding white space all come back as the
        // same lower-case dashed text.
        EXPECT_EQ("0f8fad5b-d9cb-469f-a165-70867728950e", ToText(ozmirt::GuidToString(guid)));
    }
    const char* const bad[] = {
        "",
        "0f8fad5b-d9cb-469f-a165-70867728950",    // a digit short
        "0f8fad5b-d9cb-469f-a165-70867728950e0",  // a digit long
        "0f8fad5b-d9cb-469fa-165-70867728950e",   // a dash out of place
        "0f8fad5g-d9cb-469f-a165-70867728950e",   // not hexadecimal
        "{0f8fad5b-d9cb-469f-a165-70867728950e)", // unmatched brackets
        "{0f8fad5bd9cb469fa16570867728950e}",     // braces need dashes
    };
    for (const char* text : bad)
    {
        SCOPED_TRACE(text);
        // Starts as a non-zero value, so the zero GUID checked below shows that the failed parse
        // itself cleared it.
        ozmirt::Guid guid = expected;
        EXPECT_FALSE(ozmirt::TryParseGuid(ozmirt_string_new(text), &guid));
        EXPECT_TRUE(ozmirt::GuidEquals(ozmirt::Guid{}, guid));
        void* arguments[] = {ozmirt_string_new(text)};
        OzmirtObject* exception = nullptr;
        ozmirt_runtime_invoke(MethodNamed(s_ValueCalls, "Parse"), nullptr, arguments, &exception);
        EXPECT_EQ("FormatException", ClassNameOf(exception));
        EXPECT_EQ("Guid should contain 32 digits with 4 dashes (xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx).",
                  ToText(ozmirt_exception_get_message(exception)));
    }
    // Null is told apart from bad text: it raises ArgumentNullException, not FormatException.
    void* arguments[] = {nullptr};
    OzmirtObject* exception = nullptr;
    ozmirt_runtime_invoke(MethodNamed(s_ValueCalls, "Parse"), nullptr, arguments, &exception);
    EXPECT_EQ("ArgumentNullException", ClassNameOf(exception));

    // A boxed GUID formats as its "D" form.
    OzmirtArray* args = ozmirt_array_new(Corlib("System", "Object"), 1);
    *static_cast<OzmirtObject**>(ozmirt_array_addr(args, sizeof(void*), 0)) =
        ozmirt_value_box(ozmirt::Guid::s_Class, &expected);
    // Only the placeholder is replaced; the square brackets belong to the format and stay.
    EXPECT_EQ("[0f8fad5b-d9cb-469f-a165-70867728950e]", ToText(ozmirt::FormatString(ozmirt_string_new("[{0}]"), args)));
}
} // namespace
