// Input, the cursor, asynchronous operations, polling yield instructions and the notification
// handles as scripts use them, over stand-ins registered under the full signatures of their
// internal calls.
#include "Kits/ozmirt/OzmirtClassLibrary.h"
#include "Kits/ozmirt/OzmirtDeclare.h"
#include "Kits/ozmirt/ozmirt.h"
#include "Managed/VirelEngine/EngineEventTyped.h"
#include "Managed/VirelEngine/SceneManagement.h"
#include "Managed/VirelEngine/Testing/VirelEngineTestSupport.h"
#include "Runtime/iOS/TouchInput.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace
{
using virelenginetest::Call;
using virelenginetest::CallResult;
using virelenginetest::CoreClass;
using virelenginetest::FindMethod;
using virelenginetest::MessageOf;
using virelenginetest::StandInFunction;
using virelenginetest::Utf8;

// What the stand-ins were called with, in order.
std::vector<std::string> s_Calls;

// True for 97 alone, so the answer as well as the log shows which key code arrived.
bool StandInKeyUp(int32_t key)
{
    s_Calls.push_back("key up " + std::to_string(key));
    return key == 97;
}
float StandInAxis(OzmirtString* name)
{
    s_Calls.push_back("axis " + Utf8(name));
    return 0.5f;
}
bool StandInMouseButton(int32_t button)
{
    s_Calls.push_back("button " + std::to_string(button));
    return true;
}
void StandInMousePosition(float* out)
{
    out[0] = 12.5f;
    out[1] = 40.0f;
    // z is left as the caller gave it.
}
// Writes nothing: the script gets the zero-filled local back.
void StandInCompositionCursor(float*) {}
void StandInSetCompositionCursor(const float* position)
{
    // std::to_string writes a float with six decimals, so 3.5 is logged as "3.500000", which the
    // test's expected text has to match.
    s_Calls.push_back("cursor " + std::to_string(position[0]) + " " + std::to_string(position[1]));
}
void StandInSetCompositionMode(int32_t mode)
{
    s_Calls.push_back("mode " + std::to_string(mode));
}
void StandInGetTouch(int32_t index, PublicTouchRecord* out)
{
    s_Calls.push_back("touch " + std::to_string(index));
    // The finger id is derived from the index, so index 1 gives 41 and a lost or changed index
    // would show in the result. The fields not written here keep what the caller put in them.
    out->fingerId = 40 + index;
    out->phase = 3;
    out->azimuthAngle = 1.25f;
}
int32_t StandInLockState()
{
    return 2;
}
float StandInProgress(OzmirtObject* self)
{
    // Logs whether an object arrived, not which one, so a call that lost its instance would read
    // "progress of null".
    s_Calls.push_back(std::string("progress of ") + (self != nullptr ? "the operation" : "null"));
    return 0.9f;
}
void StandInAllowActivation(OzmirtObject* self, bool allow)
{
    s_Calls.push_back(std::string("allow ") + (allow ? "true" : "false") + (self != nullptr ? "" : " on null"));
}

// The keys spell out the parameter types, and each function has to match its key: a by-reference
// structure arrives as a pointer, so Vector3& becomes float*. The AsyncOperation entries are
// instance calls, whose functions take the object first although the signature does not list it.
void RegisterStandIns()
{
    virelenginetest::AddStandIns({
        {"VirelEngine.Input::GetKeyUpInt(System.Int32)", StandInFunction<&StandInKeyUp>()},
        {"VirelEngine.Input::GetAxisRaw(System.String)", StandInFunction<&StandInAxis>()},
        {"VirelEngine.Input::GetMouseButtonUp(System.Int32)", StandInFunction<&StandInMouseButton>()},
        {"VirelEngine.Input::INTERNAL_get_mousePosition(VirelEngine.Vector3&)",
         StandInFunction<&StandInMousePosition>()},
        {"VirelEngine.Input::INTERNAL_get_compositionCursorPos(VirelEngine.Vector2&)",
         StandInFunction<&StandInCompositionCursor>()},
        {"VirelEngine.Input::INTERNAL_set_compositionCursorPos(VirelEngine.Vector2&)",
         StandInFunction<&StandInSetCompositionCursor>()},
        {"VirelEngine.Input::set_imeCompositionMode(VirelEngine.IMECompositionMode)",
         StandInFunction<&StandInSetCompositionMode>()},
        {"VirelEngine.Input::INTERNAL_CALL_GetTouch(System.Int32,VirelEngine.Touch&)",
         StandInFunction<&StandInGetTouch>()},
        {"VirelEngine.Cursor::get_lockState()", StandInFunction<&StandInLockState>()},
        {"VirelEngine.AsyncOperation::get_progress()", StandInFunction<&StandInProgress>()},
        {"VirelEngine.AsyncOperation::set_allowSceneActivation(System.Boolean)",
         StandInFunction<&StandInAllowActivation>()},
    });
}

class ScriptInputAndHandles : public testing::Test
{
protected:
    void SetUp() override
    {
        RegisterStandIns();
        s_Calls.clear();
    }
};

// Copies the bits instead of converting the number: 0.5f is held as 0x3F000000, which a numeric
// conversion would turn into 1056964608.
float FloatOf(const CallResult& result)
{
    float value = 0.0f;
    memcpy(&value, &result.value, sizeof(value));
    return value;
}

TEST_F(ScriptInputAndHandles, InputPassesKeyCodesNamesAndButtonsAsTheyAre)
{
    OzmirtClass* input = CoreClass("VirelEngine", "Input");
    int32_t released = 97, other = 98, button = 2;
    EXPECT_TRUE(Call(input, "GetKeyUp", nullptr, {&released}).AsBool());
    EXPECT_FALSE(Call(input, "GetKeyUp", nullptr, {&other}).AsBool());
    // The string is a reference and is passed itself, while the numbers around it are passed by
    // address.
    EXPECT_EQ(0.5f, FloatOf(Call(input, "GetAxisRaw", nullptr, {ozmirt_string_new("Horizontal")})));
    EXPECT_TRUE(Call(input, "GetMouseButtonUp", nullptr, {&button}).AsBool());
    int32_t mode = 2;
    EXPECT_EQ(nullptr, Call(input, "set_imeCompositionMode", nullptr, {&mode}).exception);
    EXPECT_EQ((std::vector<std::string>{"key up 97", "key up 98", "axis Horizontal", "button 2", "mode 2"}), s_Calls);
    // The key code parameter is the key code enumeration scripts pass.
    OzmirtMethod* getKeyUp = FindMethod(input, "GetKeyUp", 1);
    ASSERT_NE(nullptr, getKeyUp);
    // The internal call underneath is registered as GetKeyUpInt with System.Int32, so the
    // enumeration has to be found on the public method.
    EXPECT_EQ(CoreClass("VirelEngine", "KeyCode"), ozmirt_type_get_class(ozmirt_method_get_param_type(getKeyUp, 0)));
}

TEST_F(ScriptInputAndHandles, ValueResultsComeBackThroughAZeroFilledLocal)
{
    OzmirtClass* input = CoreClass("VirelEngine", "Input");
    const CallResult position = Call(input, "get_mousePosition", nullptr);
    ASSERT_EQ(nullptr, position.exception) << MessageOf(position.exception);
    ASSERT_NE(nullptr, position.reference);
    // Starts at -1 so that the zero expected in z can come from the returned value alone.
    float xyz[3] = {-1.0f, -1.0f, -1.0f};
    // The structure comes back boxed; unboxing gives the address of its fields, from which three
    // floats, 12 bytes, are copied.
    memcpy(xyz, ozmirt_object_unbox(position.reference), sizeof(xyz));
    EXPECT_EQ(12.5f, xyz[0]);
    EXPECT_EQ(40.0f, xyz[1]);
    EXPECT_EQ(0.0f, xyz[2]);

    const CallResult cursor = Call(input, "get_compositionCursorPos", nullptr);
    ASSERT_EQ(nullptr, cursor.exception);
    EXPECT_EQ(0u, cursor.value);

    // The array decays to the address of its first float, which is how a two-float structure is
    // passed by address. Neither getter above writes to the log, so this call's entry is the only
    // one expected.
    float newPosition[2] = {3.5f, -1.0f};
    EXPECT_EQ(nullptr, Call(input, "set_compositionCursorPos", nullptr, {newPosition}).exception);
    EXPECT_EQ(std::vector<std::string>{"cursor 3.500000 -1.000000"}, s_Calls);
}

// Follows one index to the native side and the filled record back, and checks the class of the box
// before reading its bytes.
TEST_F(ScriptInputAndHandles, GetTouchReturnsTheRecordTheNativeSideFilledForThatIndex)
{
    OzmirtClass* input = CoreClass("VirelEngine", "Input");
    OzmirtClass* touch = CoreClass("VirelEngine", "Touch");
    int32_t index = 1;
    const CallResult result = Call(input, "GetTouch", nullptr, {&index});
    ASSERT_EQ(nullptr, result.exception) << MessageOf(result.exception);
    ASSERT_NE(nullptr, result.reference);
    EXPECT_EQ(touch, ozmirt_object_get_class(result.reference));
    PublicTouchRecord record;
    // The 0x5a filling keeps the zeros checked below from being there by chance. The copy that
    // follows takes sizeof(PublicTouchRecord) bytes out of the boxed Touch, so the native and the
    // managed structure must agree in size and field order.
    memset(&record, 0x5a, sizeof(record));
    memcpy(&record, ozmirt_object_unbox(result.reference), sizeof(record));
    EXPECT_EQ(41, record.fingerId);
    EXPECT_EQ(3, record.phase);
    EXPECT_EQ(1.25f, record.azimuthAngle);
    // Whatever the native side did not write reads as zero.
    EXPECT_EQ(0.0f, record.position[0]);
    EXPECT_EQ(0, record.tapCount);
    EXPECT_EQ(std::vector<std::string>{"touch 1"}, s_Calls);
}

TEST_F(ScriptInputAndHandles, TheCursorsLockStateIsTheNativeValue)
{
    OzmirtClass* cursor = CoreClass("VirelEngine", "Cursor");
    OzmirtMethod* getLockState = FindMethod(cursor, "get_lockState", 0);
    ASSERT_NE(nullptr, getLockState);
    EXPECT_EQ(CoreClass("VirelEngine", "CursorLockState"),
              ozmirt_type_get_class(ozmirt_method_get_return_type(getLockState)));
    EXPECT_EQ(2, Call(getLockState, nullptr).AsInt32());
}

TEST_F(ScriptInputAndHandles, AnOperationsProgressAndActivationReachItsNativeOperation)
{
    OzmirtClass* operationClass = CoreClass("VirelEngine", "AsyncOperation");
    OzmirtObject* operation = ozmirt_object_new(operationClass);
    ASSERT_NE(nullptr, operation);
    EXPECT_EQ(0.9f, FloatOf(Call(operationClass, "get_progress", operation)));
    bool no = false;
    EXPECT_EQ(nullptr, Call(operationClass, "set_allowSceneActivation", operation, {&no}).exception);
    EXPECT_EQ((std::vector<std::string>{"progress of the operation", "allow false"}), s_Calls);
}

// A polling instruction of a script: pending while the test says so.
bool s_Pending = false;
// Ignores the object and reads the flag afresh on each call, so the test can change the answer
// between two MoveNext calls.
bool ScriptIsPending(OzmirtObject*)
{
    return s_Pending;
}

TEST_F(ScriptInputAndHandles, APollingInstructionWaitsWhileItIsPending)
{
    OzmirtClass* polling = CoreClass("VirelEngine", "PollingYieldInstruction");
    OzmirtImage* image = ozmirt_image_create("PollingTests.dll");
    OzmirtClass* script = ozmirt::DeclareClass(image, "PollingTests", "UntilLoaded", polling, kOzmirtObjectHeaderSize);
    ASSERT_NE(nullptr, script);
    // Supplies get_isPending under the base class's name as a virtual method. MoveNext can follow
    // s_Pending only by calling this one.
    ozmirt::AddInstanceMethod<&ScriptIsPending>(script, "get_isPending",
                                                kOzmirtMethodAttrPublic | kOzmirtMethodAttrVirtual);
    OzmirtObject* wait = ozmirt_object_new(script);
    ASSERT_NE(nullptr, wait);
    OzmirtClass* enumerator = ozmirt::CorlibClass("System.Collections", "IEnumerator");
    // The methods are looked up on the IEnumerator interface and then resolved for the object, so
    // the test calls whatever the class provides for that interface, without naming its methods
    // directly.
    OzmirtMethod* moveNext = ozmirt_object_get_virtual_method(wait, FindMethod(enumerator, "MoveNext", 0));
    OzmirtMethod* current = ozmirt_object_get_virtual_method(wait, FindMethod(enumerator, "get_Current", 0));
    OzmirtMethod* reset = ozmirt_object_get_virtual_method(wait, FindMethod(enumerator, "Reset", 0));
    ASSERT_NE(nullptr, moveNext);
    ASSERT_NE(nullptr, current);
    ASSERT_NE(nullptr, reset);
    // Pending twice in a row shows that MoveNext keeps answering true for as long as the flag
    // holds. The current element is null in every round, including the last, where the wait is
    // over.
    for (bool pending : {true, true, false})
    {
        s_Pending = pending;
        EXPECT_EQ(pending, Call(moveNext, wait).AsBool());
        const CallResult element = Call(current, wait);
        EXPECT_EQ(nullptr, element.exception);
        EXPECT_EQ(nullptr, element.reference);
    }
    // Reset must not raise, and it does not restart the wait: the flag is still false from the
    // last round, so MoveNext answers false again.
    EXPECT_EQ(nullptr, Call(reset, wait).exception);
    EXPECT_FALSE(Call(moveNext, wait).AsBool());
}

TEST_F(ScriptInputAndHandles, LocalNotificationsCountDatesFromTheFirstDayOf2001)
{
    OzmirtClass* local = CoreClass("VirelEngine.iOS", "LocalNotification");
    ASSERT_NE(nullptr, CoreClass("VirelEngine.iOS", "RemoteNotification"));
    // The static field gets its value from the class initializer, so that has to run before the
    // bytes are read.
    ozmirt::EnsureClassInitialized(local);
    OzmirtField* ticks = ozmirt_class_get_field_from_name(local, "referenceDateTicks");
    ASSERT_NE(nullptr, ticks);
    int64_t value = 0;
    // The field's offset counts from the start of the class's static data, not from an object.
    memcpy(&value, static_cast<char*>(ozmirt_class_get_static_data(local)) + ozmirt_field_get_offset(ticks),
           sizeof(value));
    // 730 485 days of 864 000 000 000 ticks each.
    EXPECT_EQ(631139040000000000LL, value);
}

// Checks three views of each delegate class against each other: the one built from the argument
// classes, the one SceneManager holds, and the type of the managed field.
TEST_F(ScriptInputAndHandles, TheSceneNotificationsDelegatesAreTheListenerDelegatesOverTheirArguments)
{
    using VirelEngine::SceneManagement::Scene;
    using VirelEngine::SceneManagement::SceneManager;
    OzmirtClass* scene = Scene::s_Class;
    // The order of the classes is the order of the delegate's arguments: the scene first, then the
    // load mode. The one-argument row below passes the address of scene as an array of length one.
    OzmirtClass* loaded[] = {scene, SceneManager::s_LoadSceneModeClass};
    OzmirtClass* changed[] = {scene, scene};
    const struct
    {
        const char* field;
        OzmirtClass* expected;
        OzmirtClass* declared;
    } rows[] = {
        {"sceneLoaded", VirelEngine::Events::ListenerDelegateOver(loaded, 2), SceneManager::s_SceneLoadedClass},
        {"sceneUnloaded", VirelEngine::Events::ListenerDelegateOver(&scene, 1), SceneManager::s_SceneUnloadedClass},
        {"activeSceneChanged", VirelEngine::Events::ListenerDelegateOver(changed, 2),
         SceneManager::s_ActiveSceneChangedClass},
    };
    OzmirtClass* manager = CoreClass("VirelEngine.SceneManagement", "SceneManager");
    for (const auto& row : rows)
    {
        SCOPED_TRACE(row.field);
        ASSERT_NE(nullptr, row.expected);
        // Compares class pointers, so building the delegate again over the same arguments has to
        // yield the same class; a second class of equal shape would fail.
        EXPECT_EQ(row.expected, row.declared);
        OzmirtField* field = ozmirt_class_get_field_from_name(manager, row.field);
        ASSERT_NE(nullptr, field);
        EXPECT_EQ(row.expected, ozmirt_type_get_class(ozmirt_field_get_type(field)));
    }
}
} // namespace
