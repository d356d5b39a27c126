// Input and the notification handles as scripts reach them on the real engine: the script
// classes' members, the bindings registered at start-up, the input manager and touch source
// behind them.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Managed/VirelEngine/Testing/NativeBindingsTestSupport.h"
#include "Runtime/Player/InputManager.h"
#include "Runtime/Player/TouchSource.h"
#include "Runtime/ScriptComponents/Coroutine.h"
#include "Runtime/iOS/Notifications.h"
#include "Runtime/iOS/TouchInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::ClassNameOf;
using virelenginetest::CoreClass;
using virelenginetest::MessageOf;

// Calls the script class Input and the iOS notification handles through their registered bindings
// and compares the results with native state. The fixture starts the script runtime, then an input
// manager, then registers a fake touch source with two touches, and teardown undoes this in
// reverse. Tests set native state, call a script member by name and inspect the returned value,
// boxed struct or exception. The fake answers every index with a touch at x = 10 * (index + 1), so
// the rejection of index 2 or -1 cannot come from it.
class TwoTouches : public ITouchSource
{
public:
    int GetTouchCount() const override { return 2; }
    int GetActiveTouchCount() const override { return 2; }
    bool GetTouch(int index, TouchRecord& touch) const override
    {
        touch = TouchRecord{{10.0f * static_cast<float>(index + 1), 20.0f}, TouchRecord::kMoved, 0, 1};
        return true;
    }
    float GetScreenHeight() const override { return 100.0f; }
};

class InputScriptTest : public virelenginetest::NativeBindingsTest
{
protected:
    void SetUp() override
    {
        NativeBindingsTest::SetUp();
        m_InputManager.emplace();
        m_Input = m_InputManager->Get();
        ASSERT_NE(nullptr, m_Input);
        // The source is registered by address, so m_Touches has to outlive the registration.
        SetTouchSource(&m_Touches);
    }
    void TearDown() override
    {
        // Unregister first, while the manager and m_Touches still exist, so that nothing can reach
        // the fake once the fixture is gone.
        SetTouchSource(nullptr);
        m_InputManager.reset();
        NativeBindingsTest::TearDown();
    }

    // Optional, so that the manager is built after the base SetUp and destroyed before the base
    // TearDown; a plain member would live as long as the whole fixture object.
    std::optional<virelenginetest::ScopedInputManager> m_InputManager;
    InputManager* m_Input = nullptr;
    TwoTouches m_Touches;
};

TEST_F(InputScriptTest, BadKeyCodesButtonsAndTouchIndicesRaiseTheBindingsErrors)
{
    OzmirtClass* input = CoreClass("VirelEngine", "Input");
    const struct
    {
        const char* member;
        int32_t argument;
        const char* message;
    } cases[] = {
        {"GetKeyUp", -1, "Invalid KeyCode enum."},
        {"GetKeyUp", 670, "Invalid KeyCode enum."},
        {"GetMouseButton", 7, "Invalid mouse button index."},
        {"GetMouseButtonDown", -1, "Invalid mouse button index."},
        {"GetMouseButtonUp", 7, "Invalid mouse button index."},
        {"GetTouch", 2, "Index out of bounds."},
        {"GetTouch", -1, "Index out of bounds."},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.member << " " << c.argument);
        // Call takes value arguments by address as non-const pointers, hence a local copy of the
        // const table entry.
        int32_t argument = c.argument;
        const CallResult result = Call(input, c.member, nullptr, {&argument});
        EXPECT_EQ("System.ArgumentException", ClassNameOf(result.exception));
        EXPECT_EQ(c.message, MessageOf(result.exception));
    }
}

TEST_F(InputScriptTest, KeysMouseAndTouchesReadTheInputManagerAndTheTouchSource)
{
    OzmirtClass* input = CoreClass("VirelEngine", "Input");
    // Press and release follow each other with no frame step between them, and the key must still
    // read as released. Key 98 is never touched and shows that the state is kept per key.
    m_Input->SetKeyState(97, true);
    m_Input->SetKeyState(97, false);
    m_Input->SetMousePosition(12.5f, 40.0f);
    int32_t released = 97, untouched = 98;
    EXPECT_TRUE(Call(input, "GetKeyUp", nullptr, {&released}).AsBool());
    EXPECT_FALSE(Call(input, "GetKeyUp", nullptr, {&untouched}).AsBool());
    const CallResult position = Call(input, "get_mousePosition", nullptr);
    ASSERT_EQ(nullptr, position.exception) << MessageOf(position.exception);
    float xyz[3] = {-1.0f, -1.0f, -1.0f};
    // The boxed vector is read as three packed floats; the two-component mouse position must
    // arrive with z = 0.
    memcpy(xyz, ozmirt_object_unbox(position.reference), sizeof(xyz));
    EXPECT_EQ(12.5f, xyz[0]);
    EXPECT_EQ(40.0f, xyz[1]);
    EXPECT_EQ(0.0f, xyz[2]);

    EXPECT_EQ(2, Call(input, "get_touchCount", nullptr).AsInt32());
    PublicTouchRecord expected;
    // The native GetTouch supplies the expected record. Comparing it byte for byte with the
    // script's boxed struct also checks that both layouts agree.
    ASSERT_TRUE(GetTouch(1, expected));
    int32_t index = 1;
    const CallResult touch = Call(input, "GetTouch", nullptr, {&index});
    ASSERT_EQ(nullptr, touch.exception) << MessageOf(touch.exception);
    EXPECT_EQ(0, memcmp(&expected, ozmirt_object_unbox(touch.reference), sizeof(expected)));
    // Index 1 gives 10 * (1 + 1) = 20, so the second touch was fetched and not the first.
    EXPECT_EQ(20.0f, expected.position[0]);
}

TEST_F(InputScriptTest, ANotificationsFinalizerGivesItsRecordBackOnce)
{
    const struct
    {
        const char* name;
        void* record;
    } rows[] = {
        {"LocalNotification", CreateLocalNotificationRecord(CreatePlatformNotification("Bowl!", "pins.caf"))},
        {"RemoteNotification",
         CreateRemoteNotificationRecord(CreatePlatformNotification("Strike", ""), "Strike", "default")},
    };
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.name);
        OzmirtClass* klass = CoreClass("VirelEngine.iOS", row.name);
        // No constructor runs here, so the handle starts without a record and the test puts one in
        // by hand.
        OzmirtObject* handle = ozmirt_object_new(klass);
        ASSERT_NE(nullptr, handle);
        // The record pointer is the handle's first field, directly behind the object header.
        void** slot = reinterpret_cast<void**>(reinterpret_cast<char*>(handle) + kOzmirtObjectHeaderSize);
        *slot = row.record;
        const CallResult finalized = Call(klass, "Finalize", handle);
        EXPECT_EQ(nullptr, finalized.exception) << MessageOf(finalized.exception);
        // On the main thread the record is freed at once (the leak check sees it gone).
        EXPECT_EQ(nullptr, *slot);
        // Zero means that the finalizer queued nothing for later.
        EXPECT_EQ(0, RunPendingMainThreadReleases());
        // A second finalizer run finds nothing to give back.
        EXPECT_EQ(nullptr, Call(klass, "Finalize", handle).exception);
    }
}
} // namespace
